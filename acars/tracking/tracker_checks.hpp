#pragma once
// Working fields of the flight rule checks; the tracker holds one as `parts.rules`. Also the check
// codes and the three check functions every part of the tracker counts breaches with.
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "acars/common/json.hpp"
#include "acars/tracking/snapshot.hpp"
#include "acars/tracking/tracker_fwd.hpp"
#include "acars/tracking/tracker_types.hpp"

namespace acars::tracking {

// The 31 rule checks; 0 is never a check.
enum class Check : std::uint8_t {
  kStall = 1,
  kUnlimitedFuel,
  kOverspeed,
  kFlapsOverspeed,
  kGearOverspeed,
  kBank,
  kTailstrike,
  kTaxiSpeed,
  kSpeedbrakesLow,
  kBeaconStart,
  kBeaconOffEngines,
  kShutdownBrake,
  kLandingLightsTakeoff,
  kStrobesTakeoff,
  kNavLightsTakeoff,
  kPitotHeatTakeoff,
  kTransponderTakeoff,
  kLandingLightsLanding,
  kLandingLightsHigh,
  kCrash,
  kSlew,
  kSimRate,
  kPause,
  kTeleport,
  kRefuel,
  kRejectedTakeoff,
  kTouchdownSpeed,
  kAircraftChange,
  kCabinClimb,
  kDoorMoving,
  kIcing,
};
inline constexpr std::size_t kCheckCount = 31;

// The placard checks: a table breach counts once it held this long (s), beyond this margin (kt).
inline constexpr double kPlacardHoldS = 3;
inline constexpr double kPlacardMarginKt = 5;

// The check codes, in the order of `Check` (kCheckCodes[0] is STALL).
inline constexpr std::array<std::string_view, kCheckCount> kCheckCodes = {
    "stall",
    "unlimited_fuel",
    "overspeed",
    "flaps_overspeed",
    "gear_overspeed",
    "bank",
    "tailstrike",
    "taxi_speed",
    "speedbrakes_low",
    "beacon_start",
    "beacon_off_engines",
    "shutdown_brake",
    "landing_lights_takeoff",
    "strobes_takeoff",
    "nav_lights_takeoff",
    "pitot_heat_takeoff",
    "transponder_takeoff",
    "landing_lights_landing",
    "landing_lights_high",
    "crash",
    "slew",
    "sim_rate",
    "pause",
    "teleport",
    "refuel",
    "rejected_takeoff",
    "touchdown_speed",
    "aircraft_change",
    "cabin_climb",
    "door_moving",
    "icing",
};
static_assert(static_cast<std::size_t>(Check::kIcing) == kCheckCount);
static_assert(kCheckCodes[static_cast<std::size_t>(Check::kCrash) - 1] == "crash");
static_assert(kCheckCodes[static_cast<std::size_t>(Check::kAircraftChange) - 1] ==
              "aircraft_change");

constexpr std::size_t check_index(Check c) noexcept { return static_cast<std::size_t>(c) - 1; }
// The code of a check ("stall", ...).
constexpr std::string_view check_code(Check c) noexcept { return kCheckCodes[check_index(c)]; }
// The check of a code; nothing for a text that is no check code.
std::optional<Check> check_of(std::string_view code) noexcept;

// The count of every check code measured in this flight, in the order the codes were first
// measured (the PIREP's `checks` object keeps that order). Codes of a saved state that are no
// check code are kept as they came.
class CheckCounts {
 public:
  CheckCounts() { known_.fill(kAbsent); }
  // The code's count; empty when it was never measurable.
  std::optional<std::int64_t> count(std::string_view code) const noexcept;
  std::optional<std::int64_t> count(Check code) const noexcept;
  bool contains(std::string_view code) const noexcept { return count(code).has_value(); }
  bool contains(Check code) const noexcept { return known_[check_index(code)] != kAbsent; }
  // Adds the code with 0 unless present.
  void measure(Check code);
  // Adds one to the code's count (adding the code when new); the new count.
  std::int64_t add_one(Check code);
  // Sets the code's count, adding the code at the end when new.
  void set(std::string_view code, std::int64_t count);
  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  // The codes and counts in order.
  const std::vector<std::pair<std::string, std::int64_t>>& entries() const noexcept {
    return entries_;
  }
  // The JSON object {code: count, ...} in order.
  Json to_json() const;
  // From such an object; throws WrongType when it is no object or a count no whole number.
  static CheckCounts from_json(const Json& j);
  friend bool operator==(const CheckCounts& a, const CheckCounts& b) {
    return a.entries_ == b.entries_;
  }

 private:
  static constexpr std::size_t kAbsent = static_cast<std::size_t>(-1);
  std::size_t slot(std::string_view code);
  std::vector<std::pair<std::string, std::int64_t>> entries_;
  // The index into entries_ of each check code, kAbsent when not there.
  std::array<std::size_t, kCheckCount> known_{};
};

class ChecksPart {
 public:
  // Moves the stored sample times onto a new sample clock (a resume).
  void shift_times(double shift_s) noexcept;

  // Rule checks (a step of feed).
  void step(TrackerCore& core, Parts& parts, Phase before, const Snapshot& s);
  // Whether the code's tripped flag is set.
  bool tripped(Check code) const noexcept { return tripped_[check_index(code)]; }
  // Sets the code's tripped flag (for rules with a flag of their own making).
  void set_tripped(Check code, bool on) noexcept { tripped_[check_index(code)] = on; }

  // ---- called by the landing sequence
  // At a touch-and-go lift-off: a fuel rise noted on the ground after the landing trips `refuel`,
  // is added to `fuel_added_air` and is forgotten.
  void refuel_at_lift_off(TrackerCore& core);
  // At the touchdown and when the simulator's touchdown pitch arrives later: the touchdown pitch
  // above the type's touchdown limit trips `tailstrike` while its flag is clear.
  void touchdown_tail_strike_check(TrackerCore& core, const Snapshot& s);
  // At each touchdown: the touchdown speed against the type's limit (unless the speed checks are
  // off), and a touchdown with the gear up or above 250 kt counted as a crash. `figures` is the
  // sample the touchdown speed came from.
  void touchdown_checks(TrackerCore& core, const Snapshot& figures);
  // A new touchdown: the taxi-in judgement waits again for 25 kt or 60 s. The checks also see a
  // new touchdown time by themselves, so calling this is optional.
  void restart_taxi_in_check(TrackerCore& core);

  // ---- read by the other parts, the tracker and the tests
  const std::array<bool, kCheckCount>& tripped() const noexcept { return tripped_; }
  const std::optional<double>& fuel_low() const noexcept { return fuel_low_; }
  const std::optional<std::pair<double, double>>& ground_rise() const noexcept {
    return ground_rise_;
  }
  const std::optional<std::pair<double, double>>& taxi_window() const noexcept {
    return taxi_window_;
  }
  bool taxi_in_judged() const noexcept { return taxi_in_judged_; }
  const std::optional<double>& sim_rate_memory() const noexcept { return sim_rate_memory_; }
  bool brake_seen() const noexcept { return brake_seen_; }

 private:
  friend struct StateTable;
  friend class FlightTracker;
  friend struct TrackerProbe;
  friend void to_json(Json& j, const ChecksPart& w);
  friend void from_json(const Json& j, ChecksPart& w);

  // The rules of step, one each, in the order step runs them.
  struct Sample;
  void stall_rule(TrackerCore& core, Parts& parts, const Sample& x);
  void warning_rules(TrackerCore& core, Parts& parts, const Sample& x);
  void placard_rules(TrackerCore& core, Parts& parts, const Sample& x);
  void bank_rule(TrackerCore& core, Parts& parts, const Sample& x);
  void tail_strike_rule(TrackerCore& core, Parts& parts, const Sample& x);
  void taxi_speed_rule(TrackerCore& core, Parts& parts, const Sample& x);
  void speedbrake_rule(TrackerCore& core, Parts& parts, const Sample& x);
  void beacon_rules(TrackerCore& core, Parts& parts, const Sample& x);
  void shutdown_brake_rule(TrackerCore& core, Parts& parts, const Sample& x);
  void takeoff_switch_rules(TrackerCore& core, Parts& parts, const Sample& x);
  void landing_lights_landing_rule(TrackerCore& core, Parts& parts, const Sample& x);
  void landing_lights_high_rule(TrackerCore& core, Parts& parts, const Sample& x);
  void crash_and_slew_rules(TrackerCore& core, Parts& parts, const Sample& x);
  void sim_rate_rule(TrackerCore& core, Parts& parts, const Sample& x);
  void pause_rule(TrackerCore& core, Parts& parts, const Sample& x);
  void teleport_rule(TrackerCore& core, Parts& parts, const Sample& x);
  void refuel_rule(TrackerCore& core, const Sample& x);

  // ---- saved with the tracker (to_json below)
  // True while a rule counted once per breach is breached, or once a one-time rule fired.
  std::array<bool, kCheckCount> tripped_{};
  // The lowest fuel (kg) since the last rise; empty until the fuel accounting starts.
  std::optional<double> fuel_low_;
  // A fuel rise on the ground after a landing: first low value, latest high value (kg).
  std::optional<std::pair<double, double>> ground_rise_;
  // The open taxi-speed window: sample time and ground speed it started at.
  std::optional<std::pair<double, double>> taxi_window_;
  // Taxi-in speed is judged: the aircraft slowed below 25 kt or 60 s passed since the touchdown.
  bool taxi_in_judged_ = false;
  // The touchdown time the taxi-in judgement belongs to.
  std::optional<double> taxi_touchdown_t_;
  // The simulation rate remembered when `sim_rate` tripped.
  std::optional<double> sim_rate_memory_;
  // The parking brake has been read as set (its reading works on this aircraft).
  bool brake_seen_ = false;

  // ---- not saved
  // Placard and speed-brake timers: sample time the breach began.
  std::optional<double> flaps_since_, gear_since_, speedbrakes_since_;
  // Stall record: altitude where the warning began, lowest altitude since.
  std::optional<std::pair<double, double>> stall_;
  // The beacon's steady state in the previous sample.
  std::optional<bool> beacon_before_;
  // The speed-brake exemption, asked once per title and type.
  std::string exempt_title_, exempt_icao_;
  bool exempt_asked_ = false, exempt_ = false;
};

// The saved form: {tripped: {code: flag...}, fuel_low, ground_rise: [low, high],
// taxi_window: [t, kt], taxi_in_judged, taxi_touchdown_t, sim_rate_memory, brake_seen}; empty
// values as null.
void to_json(Json& j, const ChecksPart& w);
// Takes what it can from a saved form; keys missing or of the wrong type keep their value.
void from_json(const Json& j, ChecksPart& w);

// ---- the check functions, for every part of the tracker (landing, watchers, flight-data
// recorder). They run on the thread that feeds the tracker, under its lock.

// When `has_value` is false answers false and changes nothing; else makes sure `checks` holds
// the code (0 when new) and answers true.
bool measurable(TrackerCore& core, Check code, bool has_value);
template <class T>
bool measurable(TrackerCore& core, Check code, const std::optional<T>& value) {
  return measurable(core, code, value.has_value());
}
// Counts one breach: adds 1 to the code's count, writes a `check` event with `text` and raises
// the alert of the code (every code but aircraft_change).
void trip(TrackerCore& core, Check code, const Said& text);
// The count of a code in `checks`; empty when it was never measurable.
std::optional<std::int64_t> check_count(const TrackerCore& core, Check code);

// Once per breach: when measurable(code, has_value), trips with make_text() when `active` and the
// tripped flag is clear, then sets the flag to `active`. Without a value the flag stays as it
// was. The text is only built when the code trips. Answers whether it tripped now.
template <class MakeText>
bool edge(TrackerCore& core, ChecksPart& rules, Check code, bool has_value, bool active,
          MakeText&& make_text) {
  if (!measurable(core, code, has_value)) return false;
  const bool now = active && !rules.tripped(code);
  if (now) trip(core, code, make_text());
  rules.set_tripped(code, active);
  return now;
}

}  // namespace acars::tracking
