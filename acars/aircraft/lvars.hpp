#pragma once
// L-vars through FSUIPC: one request at a time for the whole process into four rotating
// result slots, the probe names of an aircraft, the command-line check, and the watcher that
// samples a list of L-var names in passes on short-lived threads of its own.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "acars/common/clock.hpp"
#include "acars/common/json.hpp"

namespace acars::aircraft {

// ---- the FSUIPC L-var request ----

// The request word: value format in the high 16 bits, the result offset in the low 16.
inline constexpr int kLvarRequest = 0x0D6C;
// The name field and its size.
inline constexpr int kLvarNameField = 0x0D70;
inline constexpr int kLvarNameBytes = 40;
// The four 8-byte result slots, in the order they take turns.
inline constexpr std::array<int, 4> kLvarSlots{0x67F8, 0x67F0, 0x67E8, 0x67E0};
// The value format asked for: a 64-bit float.
inline constexpr std::uint32_t kLvarDouble = 0;
// Written into the slot before each request; a slot still holding it has no answer.
inline constexpr double kLvarMarker = -123456.789;
// Pause between reads of the slot, and how long one request waits for its answer.
inline constexpr double kLvarPollS = 0.02;
inline constexpr double kLvarWaitS = 0.3;
// How long a slot rests after an unanswered request.
inline constexpr double kLvarLateS = 5.0;
// The longest name after an optional "L:".
inline constexpr std::size_t kLvarMaxName = 38;
// Most probe names per flight, and most distinct values kept per name.
inline constexpr std::size_t kMaxProbeNames = 20;
inline constexpr std::size_t kMaxProbeValues = 8;
// Pause after a failed pass.
inline constexpr double kLvarRetryS = 20;

// One value of an exchange: a 64-bit float, a 32-bit unsigned word, or a byte field of the
// text's length.
struct LvarPut {
  int offset = 0;
  std::variant<double, std::uint32_t, std::string> value;
};

// One FSUIPC connection as the L-var requests use it; every call is one exchange. Errors of
// the connection pass up as they are.
class LvarLink {
 public:
  virtual ~LvarLink() = default;
  // Writes `puts` in order.
  virtual void write(const std::vector<LvarPut>& puts) = 0;
  // The 64-bit float at `offset`.
  virtual double read_double(int offset) = 0;
  // FSUIPC's version as text; empty when it gave none.
  virtual std::string version_text() const = 0;
  // Ends the connection; later calls do nothing.
  virtual void close() = 0;
};

// An opened connection and how it was reached ("direct" or "package"; empty when unknown).
struct OpenedLvarLink {
  std::unique_ptr<LvarLink> link;
  std::string transport;
};
// Opens a connection; throws when FSUIPC cannot be reached.
using LvarOpener = std::function<OpenedLvarLink()>;

// The L-var requests of one FSUIPC request field: one at a time, and the rest time of each
// result slot. The program has one (`process`); tests make their own over a fake clock.
class LvarRequests {
 public:
  explicit LvarRequests(std::shared_ptr<Clock> clock = SystemClock::shared());
  LvarRequests(const LvarRequests&) = delete;
  LvarRequests& operator=(const LvarRequests&) = delete;

  // The one every connection and thread of the process goes through.
  static std::shared_ptr<LvarRequests> process();

  // The L-var's value, or nothing when FSUIPC gave none within `wait_s`. BadValue "not an
  // L-var name: 'NAME'" for a name that breaks the rule; errors of the link pass up.
  std::optional<double> read(LvarLink& link, std::string_view name, double wait_s = kLvarWaitS);

  Clock& clock() const noexcept { return *clock_; }

 private:
  // The slot of the next request; under mu_.
  int choose_slot();

  std::shared_ptr<Clock> clock_;
  std::mutex mu_;
  // When each slot's last request went unanswered.
  std::array<std::optional<double>, 4> unanswered_{};
  std::uint64_t turn_ = 0;
};

namespace lvars {

// The name trimmed, without a leading "L:", when it keeps to the L-var rule (1 to 38 letters,
// digits, underscores, blanks, dots and colons after the optional "L:"); else nothing.
std::optional<std::string> clean(std::string_view name);

// LvarRequests::read through the process's requests.
std::optional<double> read(LvarLink& link, std::string_view name, double wait_s = kLvarWaitS);

// The probe names for an aircraft title: the cleaned names of every probe whose `pattern`
// occurs in the title (both lower-cased), in list order, without repeats, at most 20.
// Anything in `probes` that is not of the expected kind gives nothing.
std::vector<std::string> probes_for(const Json& probes, std::string_view title);

// What the check reads and prints.
struct LvarReport {
  std::vector<std::string> lines;
  int answered = 0;
};

// The check's lines for `names` over `link` reached through `transport` (empty counts as
// "direct"): the heading, one line per name, and the count answered. Never throws for a name.
LvarReport report(const std::vector<std::string>& names, LvarLink& link,
                  std::string_view transport = {}, double wait_s = kLvarWaitS,
                  LvarRequests& requests = *LvarRequests::process());

// The command-line check: opens FSUIPC through `open`, reads each name once and prints every
// line through `out`; 0 when every name answered, else 1. Nothing leaves `check` but errors
// of `out`.
int check(const std::vector<std::string>& names, const LvarOpener& open,
          const std::function<void(const std::string& line)>& out,
          LvarRequests& requests = *LvarRequests::process());

}  // namespace lvars

// ---- the watcher ----

// Samples named L-vars of one aircraft.
class Watcher {
 public:
  virtual ~Watcher() = default;
  // The number of completed sampling passes.
  virtual std::int64_t samples() const = 0;
  // Starts one pass unless one runs or a failure is less than 20 s old.
  virtual void sample() = 0;
  // Takes one last pass, waiting at most 5 s.
  virtual void last_reading() = 0;
  // The latest value of each name that answered.
  virtual std::map<std::string, double> values() const { return {}; }
  // The last pass's failure ("Kind: message", at most 120 characters); empty after a good one.
  virtual std::string failed() const { return {}; }
  // The `lvars` record: `aircraft`, `samples`, `names` (name -> `answered`, `values`), `error`.
  virtual Json report() const = 0;
  // Ends the watcher, waiting at most 2 s.
  virtual void close() = 0;
};

// A watcher that never samples: no passes, and every name reported unanswered.
class NoWatcher final : public Watcher {
 public:
  NoWatcher(std::vector<std::string> names, std::string title)
      : names_(std::move(names)), title_(std::move(title)) {}
  std::int64_t samples() const override { return 0; }
  void sample() override {}
  void last_reading() override {}
  // {"aircraft": title, "samples": 0, "names": {name: {"answered": false, "values": []}}}.
  Json report() const override;
  void close() override {}

 private:
  std::vector<std::string> names_;
  std::string title_;
};

// The watcher over FSUIPC: its own connection (opened by the first pass, kept between passes,
// dropped after an error and at close), one pass at a time on a thread of its own, a pause of
// 20 s after a failure. A pass still running after close ends on its own share of the state
// at the next name.
class LvarWatcher final : public Watcher {
 public:
  // `names` are cleaned names; `title` is cut to 128 characters; `open` makes the connection.
  LvarWatcher(std::vector<std::string> names, std::string_view title, LvarOpener open,
              double wait_s = kLvarWaitS,
              std::shared_ptr<LvarRequests> requests = LvarRequests::process());
  ~LvarWatcher() override;
  LvarWatcher(const LvarWatcher&) = delete;
  LvarWatcher& operator=(const LvarWatcher&) = delete;

  std::int64_t samples() const override;
  void sample() override;
  // Nothing while a pass runs or a failure stands; else a pass with a deadline of `limit_s`,
  // waited for at most that long.
  void last_reading() override { last_reading(5.0); }
  void last_reading(double limit_s);
  // One pass on the calling thread; stops at `deadline` (monotonic seconds) when given.
  void sample_now(std::optional<double> deadline = std::nullopt);
  std::map<std::string, double> values() const override;
  std::string failed() const override;
  Json report() const override;
  void close() override { close(2.0); }
  void close(double wait_s);

  struct State;

 private:
  std::shared_ptr<State> st_;
};

}  // namespace acars::aircraft
