#pragma once
// Infinite Flight through its Connect API version 2: finding the device by its UDP
// announcements, the TCP exchange of state requests and answers, and the source built on it,
// which learns the units of the vertical and ground speeds from the aircraft's movement.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "acars/common/clock.hpp"
#include "acars/sim/sources.hpp"

namespace acars::sim {

inline constexpr std::uint16_t kDiscoveryPort = 15000;
inline constexpr std::uint16_t kApiPort = 10112;
inline constexpr std::int32_t kManifestId = -1;
// The largest answer payload (and string) accepted.
inline constexpr std::int32_t kMaxData = 4194304;
inline constexpr double kMsToFpm = 196.85;
inline constexpr double kFtPerNm = 6076.12;
inline constexpr int kMaxEngines = 4;
// Seconds between reads of the aircraft name and livery.
inline constexpr double kNamesEvery = 10;
// Seconds every receive (and the connection itself) may take.
inline constexpr double kIfTimeoutS = 3.0;
// Seconds between reconnections after one found the position missing from the manifest.
inline constexpr double kIfReconnectEveryS = 5.0;
// The longest announcement read.
inline constexpr std::size_t kDiscoveryReadMax = 4096;
// The most answers for other ids the manifest request skips before giving up on the device.
inline constexpr int kManifestSkipMax = 1000;

// Value type codes of the manifest.
enum class StateType : std::uint8_t {
  kBoolean = 0,
  kInt32 = 1,
  kFloat32 = 2,
  kFloat64 = 3,
  kString = 4,
  kInt64 = 5
};

// One decoded state value.
using StateValue = std::variant<bool, std::int64_t, double, std::string>;

// The value as a number (a boolean counts 1 or 0); nullopt for a string.
std::optional<double> state_number(const StateValue& value) noexcept;
// The value's truth: a non-zero number, true, or a non-empty string.
bool state_truth(const StateValue& value) noexcept;

// A type-4 string: a signed 32-bit length, then that many bytes of UTF-8 (undecodable bytes
// replaced). Fewer than 4 bytes give an empty text and a negative length counts as 0; a length
// beyond the bytes present throws ConnectionFailure "Not an answer from Infinite Flight".
std::string decode_string(std::span<const std::uint8_t> payload);
// The value of a payload of `type`: nullopt when shorter than the type's size or a non-finite
// float; a string as decode_string (and its error).
std::optional<StateValue> decode_value(StateType type, std::span<const std::uint8_t> payload);

// What the manifest offers.
struct Manifest {
  // The type of every offered state id.
  std::map<std::int32_t, StateType> types;
  // The state id of every offered (trimmed) path; a later line with the same path wins.
  std::map<std::string, std::int32_t> ids;
};

// The manifest from the payload of the answer to kManifestId: one "id,type,path" line per state;
// lines without three parts, with an id or type that is no whole number, or of an unknown type are
// skipped. Throws ConnectionFailure as decode_string.
Manifest parse_manifest(std::span<const std::uint8_t> payload);

// The head of an answer: its state id and payload length.
struct AnswerHead {
  std::int32_t id = 0;
  std::int32_t length = 0;
};
// The head in the first 8 bytes of `bytes` (which must hold them); a length below 0 or above
// kMaxData throws ConnectionFailure "Not an answer from Infinite Flight".
AnswerHead parse_answer_head(std::span<const std::uint8_t> bytes);

// The 5-byte read request for `id`.
std::vector<std::uint8_t> state_request(std::int32_t id);

// ---- discovery ----

// The IPv4 addresses (four dot-separated parts) an announcement lists under "Addresses", in
// order; bad UTF-8, bad JSON or a top-level value that is no object give an empty list.
std::vector<std::string> parse_discovery(std::span<const std::uint8_t> datagram);

// The device to talk to from one announcement of `sender`: the sender when it is listed, else the
// first listed address; nullopt when none is listed.
std::optional<std::string> choose_address(const std::string& sender,
                                          std::span<const std::uint8_t> datagram);

// Listens on UDP `port` (all local addresses, address and port reuse) for up to `timeout_s`
// seconds in total and gives the address the first announcement listing one decides, or nullopt.
// Any socket error gives nullopt; never throws.
std::optional<std::string> find_infinite_flight(double timeout_s = 1.5,
                                                std::uint16_t port = kDiscoveryPort) noexcept;

// ---- the connection ----

// The byte stream under a Connection; tests put a scripted device here.
class Stream {
 public:
  virtual ~Stream() = default;
  // Writes all of `bytes`; throws SystemFailure.
  virtual void write(std::span<const std::uint8_t> bytes) = 0;
  // Fills all of `out`; throws SystemFailure on a time-out and ConnectionFailure "Infinite Flight
  // closed the connection" when the stream ends first.
  virtual void read_exact(std::span<std::uint8_t> out) = 0;
  // Closes the stream; never fails.
  virtual void close() noexcept = 0;
};

// Opens a stream to `address`:`port`; the time-out bounds the connecting and every later
// receive and send. Throws SystemFailure with the socket's error.
using StreamOpener = std::function<std::unique_ptr<Stream>(const std::string& address,
                                                           std::uint16_t port, double timeout_s)>;
// The TCP stream opener.
std::unique_ptr<Stream> open_tcp_stream(const std::string& address, std::uint16_t port,
                                        double timeout_s);

// One Connect API connection.
class Connection {
 public:
  // Connects over TCP; throws SystemFailure with the socket's error.
  explicit Connection(const std::string& address, std::uint16_t port = kApiPort,
                      double timeout_s = kIfTimeoutS);
  // Works over an open stream; `timeout_s` bounds each exchange as a whole.
  explicit Connection(std::unique_ptr<Stream> stream, double timeout_s = kIfTimeoutS);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Asks for and reads the manifest (up to kManifestSkipMax answers for other ids are
  // skipped); gives path to state id. Throws SystemFailure (time-outs, also when the exchange takes
  // longer than the time-out; closed connection, bad lengths and too many other answers as
  // ConnectionFailure).
  std::map<std::string, std::int32_t> manifest();
  // The decoded values of the asked ids the manifest typed, in one exchange: every request in
  // one write, then at most twice as many answers as ids, ending once every id was answered.
  // An answer that decodes to nothing counts as answered but gives no value. Throws as manifest.
  std::map<std::int32_t, StateValue> values(const std::vector<std::int32_t>& ids);
  // Closes the connection; a failure is ignored.
  void close() noexcept;

  // The type of every state id the manifest offered.
  const std::map<std::int32_t, StateType>& types() const noexcept { return types_; }

 private:
  AnswerHead read_answer(std::vector<std::uint8_t>& payload);

  std::unique_ptr<Stream> sock_;
  double timeout_s_ = kIfTimeoutS;
  std::map<std::int32_t, StateType> types_;
  std::map<std::string, std::int32_t> ids_;
};

// ---- the source ----

// The source's keys and the manifest paths tried for each, in order.
struct StatePaths {
  std::string_view key;
  std::string_view first;
  std::string_view second;  // empty when there is none
};
inline constexpr std::array<StatePaths, 20> kStates{{
    {"lat", "aircraft/0/latitude", ""},
    {"lon", "aircraft/0/longitude", ""},
    {"alt", "aircraft/0/altitude_msl", ""},
    {"agl", "aircraft/0/altitude_agl", ""},
    {"gs", "aircraft/0/groundspeed", ""},
    {"ias", "aircraft/0/indicated_airspeed", ""},
    {"vs", "aircraft/0/vertical_speed", ""},
    {"hdg", "aircraft/0/heading_true", "aircraft/0/heading_magnetic"},
    {"hdg_mag", "aircraft/0/heading_magnetic", ""},
    {"ground", "aircraft/0/is_on_ground", ""},
    {"pitch", "aircraft/0/pitch", ""},
    {"bank", "aircraft/0/bank", ""},
    {"gear", "aircraft/0/systems/landing_gear/lever_state", ""},
    {"flaps", "aircraft/0/systems/flaps/state", ""},
    {"flaps_max", "aircraft/0/systems/flaps/max_state", ""},
    {"brake", "aircraft/0/systems/parking_brake/state", ""},
    {"spoilers", "aircraft/0/systems/spoilers/state", ""},
    {"paused", "infiniteflight/is_paused", "simulator/is_paused"},
    {"name", "aircraft/0/name", ""},
    {"livery", "aircraft/0/livery", ""},
}};

// The N1 and state paths of engine `n` (0-based).
std::pair<std::string, std::string> engine_paths(int n);

// Whether an engine runs: N1 above 15 (a percentage) or above 0.15 and at most 1.5 (a
// fraction); without N1, its state's truth.
bool engine_running(std::optional<double> n1, std::optional<bool> state) noexcept;

namespace detail {

// The great-circle distance in feet between two positions in degrees.
double distance_ft(double lat1, double lon1, double lat2, double lon2) noexcept;

// One unit factor learnt by votes: the candidate whose product with the raw value comes closest
// in magnitude to the measured value gets a vote; the first to reach the votes needed settles.
class Unit {
 public:
  Unit(std::string name, std::vector<double> factors, double least, int needed = 5);
  // One comparison; nothing once settled, for a raw value missing or 0, or a measured value
  // missing or below the least magnitude.
  void check(std::optional<double> raw, std::optional<double> measured);
  // The raw value times the current factor; nothing stays nothing.
  std::optional<double> apply(std::optional<double> raw) const noexcept;

  const std::string& name() const noexcept { return name_; }
  double factor() const noexcept { return factor_; }
  bool settled() const noexcept { return settled_; }
  // Votes per candidate, in candidate order.
  const std::vector<int>& votes() const noexcept { return votes_; }

 private:
  std::string name_;
  std::vector<double> factors_;
  double factor_;
  double least_;
  int needed_;
  std::vector<int> votes_;
  bool settled_ = false;
};

}  // namespace detail

// Where and how the source reaches the device; tests shorten the waits and inject the clock.
struct InfiniteFlightOptions {
  std::uint16_t api_port = kApiPort;
  double timeout_s = kIfTimeoutS;
  std::uint16_t discovery_port = kDiscoveryPort;
  double discovery_timeout_s = 1.5;
  std::shared_ptr<Clock> clock = SystemClock::shared();
  // How the connection's stream is opened; TCP when empty.
  StreamOpener opener;
  // Where the pilot is told, once per reading, that the device gives no ground speed, heading
  // or vertical speed, which then count as 0; the app log when empty.
  std::function<void(const std::string&)> tell;
};

// Infinite Flight as a Source: one exchange per read, a reconnection after any transport failure.
class InfiniteFlightSource final : public Source {
 public:
  // Talks to `address`, else to the device find_infinite_flight finds (ConnectionFailure "Infinite
  // Flight wasn't found on the network. Turn on Infinite Flight Connect." when none). Connecting
  // throws SystemFailure with the socket's error; a manifest without the position throws
  // ConnectionFailure "Infinite Flight didn't offer the position: " and the missing keys.
  explicit InfiniteFlightSource(std::optional<std::string> address = std::nullopt,
                                InfiniteFlightOptions options = {});

  // The aircraft now, or nothing (no position, a transport failure, no connection); never throws
  // for a transport failure: it reconnects instead.
  std::optional<Snapshot> read() override;
  void close() override;
  std::string simulator_code() const override { return "infinite"; }

  // The device's address.
  const std::string& host() const noexcept { return host_; }
  const detail::Unit& vertical_unit() const noexcept { return vs_unit_; }
  const detail::Unit& ground_unit() const noexcept { return gs_unit_; }
  // The state id of each key the manifest offers.
  const std::map<std::string, std::int32_t, std::less<>>& state_ids() const noexcept {
    return ids_;
  }
  // The N1 and state ids of each engine the manifest offers (either may be missing).
  const std::vector<std::pair<std::optional<std::int32_t>, std::optional<std::int32_t>>>&
  engine_ids() const noexcept {
    return engines_;
  }

 private:
  struct Point {
    double t, lat, lon, alt;
  };

  void connect();
  void load();
  void reconnect();
  void calibrate(double now, double lat, double lon, double alt, bool on_ground,
                 std::optional<double> raw_vs, std::optional<double> raw_gs);
  // The number for a reading every sample must carry: the value, else not-a-number when it
  // came before, else 0 (the pilot told once).
  double needed(std::string_view reading, std::optional<double> value);

  std::string host_;
  InfiniteFlightOptions options_;
  std::unique_ptr<Connection> conn_;
  std::map<std::string, std::int32_t, std::less<>> ids_;
  std::vector<std::pair<std::optional<std::int32_t>, std::optional<std::int32_t>>> engines_;
  detail::Unit vs_unit_;
  detail::Unit gs_unit_;
  std::optional<Point> last_point_;
  std::optional<double> last_names_;
  std::optional<std::string> title_;
  std::optional<std::string> livery_;
  // The readings a number is needed for that the device has given at least once, and those
  // the pilot was told it lacks.
  std::set<std::string, std::less<>> answered_;
  std::set<std::string, std::less<>> told_;
  // No connection until this clock time (a reconnection without the position waits).
  std::optional<double> retry_at_;
  bool closed_ = false;
};

// For detection and the controller: a connected source, or nullptr when the device is not found
// or cannot be connected to; never throws.
std::shared_ptr<Source> open_infinite_flight(std::optional<std::string> address = std::nullopt,
                                             InfiniteFlightOptions options = {}) noexcept;

}  // namespace acars::sim
