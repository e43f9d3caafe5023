#pragma once
// The shared cockpit's messages: one typed record per kind, the check every
// received text goes through (`parse`), the compact text every sent message is
// written as (`dumps`), the comparison of two `hello` records and the item list
// of one aircraft with its key.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace acars::cockpit {

inline constexpr std::int64_t kProtocol = 4;
// Longest accepted message text, in characters.
inline constexpr std::size_t kMaxMessage = 16384;
// Item count `parse` assumes when the caller names none.
inline constexpr std::size_t kMaxSwitches = 2000;
inline constexpr std::size_t kMaxTanks = 16;
inline constexpr std::size_t kMaxStations = 24;
inline constexpr std::size_t kMaxEngines = 8;
inline constexpr std::size_t kMaxCandidates = 4;

enum class Seat { kCaptain = 1, kFirstOfficer = 2 };
enum class What { kHost = 1, kControl = 2, kFly = 3 };

// "captain" / "first_officer"; nullopt for any other text.
std::optional<Seat> seat_from(std::string_view text) noexcept;
std::string_view seat_name(Seat seat) noexcept;
// "host" / "control" / "fly".
std::optional<What> what_from(std::string_view text) noexcept;
std::string_view what_name(What what) noexcept;

// The host's aircraft: lat, lon, alt_ft, pitch, bank, heading, vx, vy, vz, rx, ry, rz, on_ground.
using Position = std::array<double, 13>;
// The pilot flying's inputs: elevator, aileron, rudder, throttle1..4, brake_left, brake_right.
using Controls = std::array<double, 9>;
// The host's flight figures: vs_fpm, ias_kt, gs_kt, g, agl_ft, td_vs_fpm, pressure_alt_ft.
using Flight = std::array<double, 7>;

namespace pos_index {
inline constexpr std::size_t kLat = 0, kLon = 1, kAlt = 2, kPitch = 3, kBank = 4, kHeading = 5,
                             kVx = 6, kVy = 7, kVz = 8, kRx = 9, kRy = 10, kRz = 11, kOnGround = 12;
}

// The range a received or read vector entry must lie in.
struct Bound {
  double low;
  double high;
};

inline constexpr std::array<Bound, 13> kPositionBounds{{{-90, 90},
                                                        {-180, 180},
                                                        {-2000, 100000},
                                                        {-90, 90},
                                                        {-180, 180},
                                                        {0, 360},
                                                        {-2000, 2000},
                                                        {-2000, 2000},
                                                        {-2000, 2000},
                                                        {-360, 360},
                                                        {-360, 360},
                                                        {-360, 360},
                                                        {0, 1}}};
inline constexpr std::array<Bound, 9> kControlBounds{
    {{-1, 1}, {-1, 1}, {-1, 1}, {-1, 1}, {-1, 1}, {-1, 1}, {-1, 1}, {0, 1}, {0, 1}}};
inline constexpr std::array<Bound, 7> kFlightBounds{{{-30000, 30000},
                                                     {0, 1500},
                                                     {0, 3000},
                                                     {-15, 15},
                                                     {-2000, 100000},
                                                     {-10000, 10000},
                                                     {-2000, 100000}}};
// One list entry that may be empty (a null on the wire).
using Slot = std::optional<double>;

struct Hello {
  std::int64_t v = kProtocol;
  std::string sim;
  std::string aircraft;
  std::string version;
  std::string profile;
  std::string ofp;
  std::optional<Seat> host;
  std::optional<Seat> control;
  std::int64_t e = 0;
  bool operator==(const Hello&) const = default;
};
struct Roles {
  std::int64_t n = 0;
  Seat host = Seat::kCaptain;
  Seat control = Seat::kCaptain;
  std::int64_t e = 0;
  bool operator==(const Roles&) const = default;
};
struct Ask {
  std::int64_t n = 0;
  What what = What::kHost;
  bool operator==(const Ask&) const = default;
};
struct Offer {
  std::int64_t n = 0;
  What what = What::kHost;
  bool operator==(const Offer&) const = default;
};
struct No {
  std::int64_t n = 0;
  bool operator==(const No&) const = default;
};
struct Set {
  std::vector<std::pair<std::int64_t, double>> i;
  bool operator==(const Set&) const = default;
};
struct Full {
  std::vector<Slot> v;
  std::int64_t e = 0;
  bool operator==(const Full&) const = default;
};
struct Pos {
  std::int64_t k = 0;
  double ts = 0;
  Position p{};
  std::optional<Flight> f;
  bool operator==(const Pos&) const = default;
};
struct St {
  std::vector<Slot> fu;
  std::vector<Slot> pl;
  std::vector<Slot> en;
  std::optional<std::vector<Slot>> th;
  std::optional<std::array<double, 3>> tm;
  std::optional<double> sr;
  std::optional<std::array<double, 3>> wx;
  bool operator==(const St&) const = default;
};
struct Ctl {
  Controls a{};
  bool operator==(const Ctl&) const = default;
};
struct Pz {
  bool p = false;
  bool operator==(const Pz&) const = default;
};
struct Sync {
  bool operator==(const Sync&) const = default;
};
struct Ping {
  std::int64_t k = 0;
  bool operator==(const Ping&) const = default;
};
struct Pong {
  std::int64_t k = 0;
  bool operator==(const Pong&) const = default;
};
struct Peer {
  bool present = false;
  std::string name;
  std::optional<Seat> role;
  bool operator==(const Peer&) const = default;
};
struct Watch {
  std::int64_t u = 0;
  std::string name;
  bool present = false;
  bool operator==(const Watch&) const = default;
};
struct Bye {
  bool operator==(const Bye&) const = default;
};
// One address of a direct-path offer: an IPv4 text and a port.
struct Candidate {
  std::string address;
  int port = 0;
  bool operator==(const Candidate&) const = default;
};
// The `direct` offer: the sender's nonce and at most four candidates.
struct DirectOffer {
  std::string k;
  std::vector<Candidate> c;
  bool operator==(const DirectOffer&) const = default;
};

using Message = std::variant<Hello, Roles, Ask, Offer, No, Set, Full, Pos, St, Ctl, Pz, Sync, Ping,
                             Pong, Peer, Watch, Bye, DirectOffer>;

// The kind name of a message ("hello", "st", "direct", ...).
std::string_view kind_name(const Message& m) noexcept;
// Whether the kind may take the direct path (st, ctl, pos, ping, pong).
bool is_fast(const Message& m) noexcept;
bool is_fast_kind(std::string_view kind) noexcept;

// The cleaned message of a received text, or nullopt when it must be dropped
// (too long, not JSON, unknown kind, a failed check). `switches` is the
// receiver's item count. Never throws.
std::optional<Message> parse(std::string_view text, std::size_t switches = kMaxSwitches) noexcept;

// The compact text of a message: no blanks, fields in their list order, non-ASCII
// as \u escapes, numbers in their shortest round-trip form.
std::string dumps(const Message& m);

// The reasons why two `hello` records (own first) do not belong to one flight;
// empty when they do.
std::vector<std::string> mismatch(const Hello& own, const Hello& other);

// One synchronised cockpit item.
struct Item {
  std::string name;
  std::string label;
  double tol = 0.0;
  // The tolerance was given as a whole number; it is keyed as "10", not "10.0".
  bool tol_whole = false;
  double low = -1000000000.0;
  double high = 1000000000.0;
};

// The synchronised item list of one aircraft.
class Profile {
 public:
  Profile(std::string aircraft, std::vector<Item> items)
      : aircraft_(std::move(aircraft)), items_(std::move(items)) {}
  const std::string& aircraft() const noexcept { return aircraft_; }
  const std::vector<Item>& items() const noexcept { return items_; }
  // 16 lower-case hex digits of the SHA-256 of the aircraft and the item lines.
  std::string key() const;

 private:
  std::string aircraft_;
  std::vector<Item> items_;
};

// A tolerance as the key writes it.
std::string tolerance_text(const Item& item);

}  // namespace acars::cockpit
