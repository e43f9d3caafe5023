#pragma once
// The status board: what the pilot should know at a glance, and the pure functions that
// turn it into rows, a headline, the warnings before a start and the aircraft verdict.
// The controller writes a State under its shared lock; the front ends read a copy.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "acars/base/lang.hpp"
#include "acars/tracking/tracker_types.hpp"

namespace acars::flight {

// Seconds without a sample before the simulator row warns, turns bad, or hints at a restart.
inline constexpr double kSimQuietWarnS = 5.0;
inline constexpr double kSimQuietBadS = 30.0;
inline constexpr double kSimNoDataHintS = 60.0;
// A booking carries at most this many aircraft aliases.
inline constexpr std::size_t kMaxAliases = 200;

// One alias of the booking: a text found in the loaded aircraft's title, and the type it means.
struct AircraftAlias {
  std::string pattern;
  std::string type;
  bool operator==(const AircraftAlias&) const = default;
};

// Times are seconds on the monotonic clock.
struct State {
  bool signed_in = false;
  std::string name;
  std::optional<bool> server_ok;  // nothing before the first exchange
  double server_at = 0.0;
  std::string server_detail;
  bool tracking = false;
  std::optional<std::string> sim_name;
  bool sim_checking = false;
  std::optional<double> sim_seen;
  std::optional<double> sim_connected_at;
  bool sim_paused = false;
  std::string booking;
  bool start_flight = false;  // the start button reads "Start flight" rather than "Start tracking"
  std::string booked_type;
  std::vector<AircraftAlias> aliases;
  std::optional<std::string> aircraft_title;
  std::optional<std::string> aircraft_icao;
  std::optional<tracking::Phase> phase;  // nothing before the first sample
  long long points = 0;
  long long saved_pireps = 0;
};

enum class Level { kOk = 1, kWarn, kBad, kIdle };
std::string_view level_name(Level level) noexcept;

// One row of the board. The label is a fixed English key the front ends look rows up by.
struct StatusRow {
  std::string label;
  Level level = Level::kIdle;
  std::string text;
  bool operator==(const StatusRow&) const = default;
};

struct Readiness {
  Level level = Level::kIdle;
  std::string headline;
  bool operator==(const Readiness&) const = default;
};

enum class Verdict { kMatch = 1, kDifferent, kUnknown };
std::string_view verdict_name(Verdict verdict) noexcept;

// ICAO types that count as the same aircraft for a booking.
extern const std::array<std::vector<std::string_view>, 17> kFamilies;

// The rows, in the order Account, Crew centre, Simulator, Aircraft, Flight, Saved (the last
// two only when they apply), their texts translated. The simulator hint names the system's
// simulators, so the system can be given.
std::vector<StatusRow> lines(const State& state, double now,
                             base::Platform platform = base::this_platform());
// The level and headline over every row but Saved.
Readiness readiness(const std::vector<StatusRow>& rows, bool flying = false);
// Whether the board's phase is an airborne one; not before the first sample.
bool airborne(const State& state) noexcept;
// The warnings to show before a flight is started (translated).
std::vector<std::string> ready_to_start(const State& state);
// Whether the loaded aircraft is the booked type. Aliases match as plain substrings of the
// lower-cased title and type, never as patterns.
Verdict aircraft_verdict(std::optional<std::string_view> icao,
                         std::optional<std::string_view> title, std::string_view booked,
                         const std::vector<AircraftAlias>* aliases);

namespace detail {
// "{n} s" below two minutes, else "{n} min"; negative counts as 0.
std::string span(double seconds);
// "{span} ago".
std::string ago(double seconds);
}  // namespace detail

}  // namespace acars::flight
