#pragma once
// The program's own FSUIPC client: request blocks of read and write records, handed to
// FSUIPC through a transport and decoded from its answer; the handshake; the link's
// health statistics; and the choice between this client and the FSUIPC client package.
#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "acars/common/clock.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/json.hpp"

namespace acars::sim {

// ---- constants ----

// Record identifiers of a request block.
inline constexpr std::uint32_t kRead = 1;
inline constexpr std::uint32_t kWrite = 2;
inline constexpr std::uint32_t kEnd = 0;
// FSUIPC's answer to the message when it processed the block.
inline constexpr std::int64_t kSuccess = 1;
// The largest byte-string field.
inline constexpr int kMaxSize = 0x7F00;
// The shared memory's size, and the largest request block.
inline constexpr std::size_t kBlock = kMaxSize + 256;
// Read-record header sizes the handshake tries, in this order.
inline constexpr std::array<int, 2> kHeaders{16, 24};
inline constexpr int kHandshakeTries = 3;
// The mark in the high 16 bits of offset 0x3308.
inline constexpr std::uint32_t kFade = 0xFADE;
// Message attempts per exchange, and each attempt's time-out.
inline constexpr int kTries = 10;
inline constexpr int kWaitMs = 2000;
// Seconds between comparisons of the own link with the backup.
inline constexpr double kCompareEvery = 30;
// Comparisons in a row in which one offset differs before the source takes the backup.
inline constexpr int kSwitchAfter = 3;
// The system's time-out error, after which a message is sent again.
inline constexpr std::uint32_t kErrorTimeout = 1460;
// Seconds between message attempts.
inline constexpr double kRetryPauseS = 0.1;

// Type letters and their sizes in bytes (all numbers little-endian): b u8, c s8, h s16,
// H u16, d s32, u u32, l s64, L u64, f double, F float.
inline constexpr std::array<std::pair<char, int>, 10> kFormats{{
    {'b', 1},
    {'c', 1},
    {'h', 2},
    {'H', 2},
    {'d', 4},
    {'u', 4},
    {'l', 8},
    {'L', 8},
    {'f', 8},
    {'F', 4},
}};

// A field's type: a FORMATS letter, or a whole number n for |n| raw bytes (a negative n
// cuts what is read at the first NUL).
using Kind = std::variant<char, int>;
// A value read or written: integers, floating-point numbers, or raw bytes.
using Value = std::variant<std::int64_t, std::uint64_t, double, std::string>;

// One field to read.
struct Field {
  int offset = 0;
  Kind kind;
};
using Request = std::vector<Field>;

// One value to write.
struct Put {
  int offset = 0;
  Kind kind;
  Value value;
};

// One record of an exchange: a read, or a write when it carries a value.
struct Record {
  int offset = 0;
  Kind kind;
  std::optional<Value> value;
};

// ---- errors ----

// A connection failure of the FSUIPC link, with a message for the pilot.
class UIPCError : public ConnectionFailure {
 public:
  explicit UIPCError(const std::string& message) : ConnectionFailure(message) {}
  const char* kind() const noexcept override { return "UIPCError"; }
};

// FSUIPC answered the block with something other than SUCCESS.
class Refused : public UIPCError {
 public:
  using UIPCError::UIPCError;
  const char* kind() const noexcept override { return "Refused"; }
};

// ---- the request block ----

// The size in bytes of a field of `kind`; BadValue "unknown type 'x'" or "bad string size n".
int field_size(const Kind& kind);

// Where one read's value lies in a block.
struct Slot {
  std::size_t at = 0;
  int size = 0;
  Kind kind;
};

// A request block and the places of its reads' values.
struct Layout {
  std::vector<std::uint8_t> block;
  std::vector<Slot> reads;
};

// The block of `records` with read headers of `header` bytes (16 or 24). BadValue for a bad
// offset, type or value, and for a block larger than BLOCK; nothing is sent then.
Layout build_block(std::span<const Record> records, int header);
// The values of the reads in `answer` (the block as FSUIPC gave it back); UIPCError when the
// answer is too short to hold them.
std::vector<Value> decode(std::span<const std::uint8_t> answer, const Layout& layout);

// A number of a decoded value; NaN for raw bytes.
double number(const Value& value) noexcept;

// ---- the transport ----

// One try at handing a block to FSUIPC: the message's result when it was delivered, else the
// system's error code.
struct Attempt {
  std::optional<std::int64_t> result;
  std::uint32_t error = 0;
};

// The retry rule: calls `send_once` up to `tries` times, waiting kRetryPauseS after every try
// that timed out (error 0 or kErrorTimeout); gives the first result. Any other error fails at
// once with "FSUIPC stopped answering (error n)"; no result at all with "FSUIPC didn't answer
// in time".
std::int64_t deliver(const std::function<Attempt()>& send_once, int tries,
                     const std::function<void(double)>& wait);

// The link between the client and the operating system: a shared block and a message that
// tells FSUIPC to process it. Subclasses give the three steps; `send` keeps the rules.
class Transport {
 public:
  explicit Transport(std::shared_ptr<Clock> clock = SystemClock::shared());
  virtual ~Transport() = default;
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Hands `block` to FSUIPC and gives the answer, as long as the block. UIPCError after
  // close or when FSUIPC does not answer; Refused when it answers other than SUCCESS.
  std::vector<std::uint8_t> send(std::span<const std::uint8_t> block);
  // Releases the link once; later calls do nothing.
  void close() noexcept;
  bool closed() const noexcept { return closed_; }
  // Message attempts per exchange (TRIES unless lowered).
  int tries() const noexcept { return tries_; }
  void set_tries(int tries) noexcept { tries_ = tries; }

 protected:
  // Copies the block to the start of the shared memory.
  virtual void put(std::span<const std::uint8_t> block) = 0;
  // Sends the message once, waiting at most kWaitMs.
  virtual Attempt ring() = 0;
  // Copies the first into.size() bytes of the shared memory into `into`.
  virtual void take(std::span<std::uint8_t> into) = 0;
  // Frees what the link holds; called once, by close.
  virtual void release() noexcept = 0;

 private:
  std::shared_ptr<Clock> clock_;
  int tries_ = kTries;
  bool closed_ = false;
};

// The start of every shared block's name.
inline constexpr std::string_view kMappingPrefix = "FsasmLib:IPC:";
// Names tried per link before giving up.
inline constexpr int kMappingNames = 5;

// The next shared-block name of process `pid`: the prefix, the id and a number (from 256,
// one more for every name any link of the process tried), both in upper-case hexadecimal.
std::string next_mapping_name(std::uint32_t pid);

// What the system said to one attempt at creating a named shared block.
struct Creation {
  enum Outcome { kMade = 1, kExists, kFailed };
  Outcome outcome = kFailed;
  std::uint32_t error = 0;
};
// Creates the shared block under the next free name, at most kMappingNames tries; gives the
// name. UIPCError "couldn't create the shared block for FSUIPC" when all names are taken, with
// " (error n)" when the creation itself failed.
std::string create_mapping(std::uint32_t pid,
                           const std::function<Creation(const std::string& name)>& create);

// The production link: FSUIPC's window, message and shared memory. It exists only on
// Windows and is not part of this build: UIPCError "FSUIPC runs on Windows only".
std::unique_ptr<Transport> open_windows_link();

// ---- clients ----

// A request made once: its sizes are fixed and checked when it is made.
class Prepared {
 public:
  virtual ~Prepared() = default;
  // The decoded values in request order.
  virtual std::vector<Value> read() = 0;
  // Writes `values` in request order.
  virtual void write(const std::vector<Value>& values) = 0;
};

// What the FSUIPC source and the pause use of a client: the own one or the client package.
class FsuipcClient {
 public:
  virtual ~FsuipcClient() = default;
  // Prepares `request` (the reading flag is accepted and ignored); a bad type fails now.
  // The result may be used while this client lives.
  virtual std::unique_ptr<Prepared> prepare_data(const Request& request,
                                                 bool for_reading = true) = 0;
  // The decoded values of `request`, in one exchange.
  virtual std::vector<Value> read(const Request& request) = 0;
  // Writes `puts` in one exchange.
  virtual void write(const std::vector<Put>& puts) = 0;
  // Ends the client once; later calls do nothing.
  virtual void close() = 0;
  // The simulator's number (13 MSFS 2020, 14 MSFS 2024); 0 when this client does not know.
  virtual int fs_version() const { return 0; }
};

// FSUIPC's version word as text: 0x70220005 gives "7.022e"; 0 gives ""; a high half that is
// not decimal digits gives the word in hexadecimal with 0x.
std::string version_text(std::uint32_t version);

// The program's own FSUIPC client over one link. Not for concurrent exchanges.
class UIPC final : public FsuipcClient {
 public:
  // Opens the production link and shakes hands.
  UIPC();
  // Shakes hands over `link`; a failure closes the link and passes on (UIPCError "FSUIPC
  // didn't understand the requests (...)" when neither header size worked).
  explicit UIPC(std::unique_ptr<Transport> link);
  ~UIPC() override;

  std::unique_ptr<Prepared> prepare_data(const Request& request, bool for_reading = true) override;
  std::vector<Value> read(const Request& request) override;
  void write(const std::vector<Put>& puts) override;
  // The answer bytes of each read record, in order, in one exchange.
  std::vector<std::string> exchange(const std::vector<Record>& records);
  void close() override;
  int fs_version() const override { return fs_version_; }

  // FSUIPC's version word from offset 0x3304.
  std::uint32_t version() const noexcept { return version_; }
  std::string version_text() const { return sim::version_text(version_); }
  // The read header size the handshake chose; 0 before.
  int header() const noexcept { return header_; }

  // Sends a built block and decodes its reads (used by prepared reads).
  std::vector<Value> run(const Layout& layout);

 private:
  void handshake();

  std::unique_ptr<Transport> link_;
  int header_ = 0;
  std::uint32_t version_ = 0;
  int fs_version_ = 0;
};

// ---- comparing and health ----

// Offsets whose readings must be equal on both links.
inline constexpr std::array<std::string_view, 19> kExact{
    "eng1",      "eng2",      "eng3",        "eng4",        "slew",         "xpdr",    "pitot",
    "stall",     "lights",    "paused",      "squawk",      "crashed",      "loading", "on_ground",
    "overspeed", "seatbelts", "num_engines", "spoiler_arm", "flap_detents",
};
// Allowed differences in raw units.
inline constexpr double kRawPerDegree = 4294967296.0 / 360;
inline constexpr double kRawPerFpm = 256 / 196.8504;
inline constexpr std::array<std::pair<std::string_view, double>, 7> kTolerances{{
    {"vs", 200 * kRawPerFpm},
    {"td_vs", 200 * kRawPerFpm},
    {"g", 62.4},
    {"pitch", kRawPerDegree},
    {"bank", kRawPerDegree},
    {"heading", kRawPerDegree},
    {"radio_alt", 50 * 65536 / 3.28084},
}};

// Whether two readings of offset `name` agree.
bool same(std::string_view name, const Value& a, const Value& b);

// Statistics of one FSUIPC connection, kept across reconnections.
class Health {
 public:
  // Records an opening over `transport` ("direct" or "package"); `own` is the own client when
  // it opened; `failure` is the own client's failure when the package had to be used.
  void opened(std::string_view transport, const UIPC* own = nullptr,
              const std::exception* failure = nullptr);
  // Records a read that took `seconds`.
  void took(double seconds);
  // Records a read that failed.
  void failed() { ++failures_; }
  // Records a failure of the backup link.
  void backup_failed() { ++backup_errors_; }
  // Records one comparison of the two links' readings of `names`; true when an offset has
  // differed in kSwitchAfter comparisons in a row.
  bool compare(std::span<const std::string_view> names, std::span<const Value> own,
               std::span<const Value> backup);
  // The source took the package for good.
  void switch_to_package();
  // The `link` record of the PIREP's set-up.
  Json report() const;

  const std::string& transport() const noexcept { return transport_; }
  bool switched() const noexcept { return switched_; }
  std::int64_t reads() const noexcept { return reads_; }
  std::int64_t failures() const noexcept { return failures_; }
  std::int64_t opens() const noexcept { return opens_; }
  std::int64_t reconnects() const noexcept { return reconnects_; }
  std::int64_t compared() const noexcept { return compared_; }
  std::int64_t mismatched() const noexcept { return mismatched_; }
  std::int64_t backup_errors() const noexcept { return backup_errors_; }
  const std::map<std::string, std::int64_t, std::less<>>& streak() const noexcept {
    return streak_;
  }

 private:
  std::string transport_;
  std::string fsuipc_;
  int header_ = 0;
  std::string direct_error_;
  std::int64_t reads_ = 0, failures_ = 0, opens_ = 0, reconnects_ = 0;
  double total_ms_ = 0, max_ms_ = 0;
  std::int64_t compared_ = 0, mismatched_ = 0;
  std::map<std::string, std::int64_t, std::less<>> fields_;
  std::map<std::string, std::int64_t, std::less<>> streak_;
  std::int64_t backup_errors_ = 0;
  bool switched_ = false;
};

// ---- connecting ----

// How `connect` reaches FSUIPC.
struct Connector {
  // The own client's link.
  std::function<std::unique_ptr<Transport>()> link = open_windows_link;
  // Opens the FSUIPC client package; empty where none is available.
  std::function<std::unique_ptr<FsuipcClient>()> package;
};

// The client to read through, and the backup to compare it with (or nothing).
struct Connected {
  std::unique_ptr<FsuipcClient> client;
  std::unique_ptr<FsuipcClient> backup;
};

// Opens the own client with the package as backup, or the package alone after a switch or
// when the own client cannot connect; records the opening in `health`. UIPCError with the own
// client's message when neither opens.
Connected connect(Health& health, const Connector& via = {});

}  // namespace acars::sim
