// Flight rule checks: the check functions and the per-sample rules.
#include <algorithm>
#include <cmath>
#include <limits>

#include "acars/common/errors.hpp"
#include "acars/common/numbers.hpp"
#include "acars/tracking/aircraft_types.hpp"
#include "acars/tracking/tracker_helpers.hpp"
#include "acars/tracking/tracker_parts.hpp"

namespace acars::tracking {

using detail::finite_or_empty;
using detail::grouped;
using detail::opt_json;
using detail::signed_grouped;
using detail::whole_value;

// Judges each sample of a flight against a set of rules and keeps the count of breaches per check.
// ChecksPart::step packs the sample, the one before and the phase facts into a Sample and passes
// it through the rules in turn. Most rules hand a "was it read" flag and a "is it breached" flag
// to edge; one-off events go through measurable and trip, which write into the CheckCounts of the
// tracker's state and the log. Timers, latches and tripped flags live in ChecksPart between
// samples, and some of them are saved as JSON. The landing sequence calls the lift-off and
// touchdown functions at the end separately from step.
std::optional<Check> check_of(std::string_view code) noexcept {
  // The cast relies on Check numbering its values from 1 in the order of kCheckCodes: a code found
  // at index 0 becomes value 1. Reordering one without the other would give results to the wrong
  // check.
  for (std::size_t i = 0; i < kCheckCount; ++i)
    if (kCheckCodes[i] == code) return static_cast<Check>(i + 1);
  return std::nullopt;
}

// ---------------------------------------------------------------- check counts

std::optional<std::int64_t> CheckCounts::count(Check code) const noexcept {
  // known_ maps a check to its position in entries_. Empty and 0 mean different things here: empty
  // is a check that was never measured, 0 one that was measured and never tripped.
  const std::size_t i = known_[check_index(code)];
  if (i == kAbsent) return std::nullopt;
  return entries_[i].second;
}

std::optional<std::int64_t> CheckCounts::count(std::string_view code) const noexcept {
  // A known code goes through the position table; other codes, which set accepts and a saved state
  // can bring in, are found by scanning the entries.
  if (auto c = check_of(code)) return count(*c);
  for (const auto& [name, n] : entries_)
    if (name == code) return n;
  return std::nullopt;
}

std::size_t CheckCounts::slot(std::string_view code) {
  // Finds the entry of a code or appends one with count 0. known_ stores positions, so entries
  // must not be erased or reordered without rebuilding it.
  const auto c = check_of(code);
  if (c && known_[check_index(*c)] != kAbsent) return known_[check_index(*c)];
  // Only a code outside the table needs the scan. A known code still marked kAbsent has no entry
  // yet, because its position is noted below when it is appended.
  if (!c) {
    for (std::size_t i = 0; i < entries_.size(); ++i)
      if (entries_[i].first == code) return i;
  }
  entries_.emplace_back(std::string(code), 0);
  if (c) known_[check_index(*c)] = entries_.size() - 1;
  return entries_.size() - 1;
}

void CheckCounts::measure(Check code) {
  // Adds the check with count 0 and leaves a count that is already there alone, so it may run on
  // every sample.
  if (known_[check_index(code)] == kAbsent) slot(check_code(code));
}

// Works without an earlier measure: slot creates the entry at 0 and the first trip makes it 1.
std::int64_t CheckCounts::add_one(Check code) { return ++entries_[slot(check_code(code))].second; }

void CheckCounts::set(std::string_view code, std::int64_t count) {
  entries_[slot(code)].second = count;
}

Json CheckCounts::to_json() const {
  Json j = Json::object();
  for (const auto& [code, n] : entries_) j[code] = n;
  return j;
}

CheckCounts CheckCounts::from_json(const Json& j) {
  // Stricter than the reading of ChecksPart below: a wrong shape or a count that is not whole
  // throws WrongType instead of being skipped.
  if (!j.is_object())
    throw WrongType(std::string("checks must be an object, got ") + j.type_name());
  CheckCounts out;
  for (const auto& [code, n] : j.items()) {
    // is_number_integer is also true for unsigned numbers, so those are sent to the next branch.
    // There a value up to 9223372036854775807 is taken, and a larger one throws rather than
    // wrapping to a negative count.
    if (n.is_number_integer() && !n.is_number_unsigned()) {
      out.set(code, n.get<std::int64_t>());
    } else if (n.is_number_unsigned() &&
               n.get<std::uint64_t>() <=
                   static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      out.set(code, static_cast<std::int64_t>(n.get<std::uint64_t>()));
    } else {
      throw WrongType("check " + code + " must be a whole number");
    }
  }
  return out;
}

// ---------------------------------------------------------------- saved form

namespace {

// An empty pair is written as null, which take_pair reads back as a reset.
Json pair_json(const std::optional<std::pair<double, double>>& p) {
  return p ? Json::array({p->first, p->second}) : Json(nullptr);
}

void take_opt(const Json& j, const char* key, std::optional<double>& out) {
  // Three outcomes: a missing key or a value that is no finite number leaves `out` as it was, null
  // empties it, and a finite number replaces it.
  auto it = j.find(key);
  if (it == j.end()) return;
  if (it->is_null()) {
    out.reset();
  } else if (auto x = finite_number(*it)) {
    out = *x;
  }
}

void take_pair(const Json& j, const char* key, std::optional<std::pair<double, double>>& out) {
  auto it = j.find(key);
  if (it == j.end()) return;
  if (it->is_null()) {
    out.reset();
  } else if (it->is_array() && it->size() == 2) {
    // Both halves must be finite, otherwise the old pair stays; a pair is never half replaced.
    auto a = finite_number((*it)[0]), b = finite_number((*it)[1]);
    if (a && b) out = std::pair{*a, *b};
  }
}

}  // namespace

void to_json(Json& j, const ChecksPart& w) {
  // Only the flags that are set are written. The placard and speed brake timers, the running stall
  // and the last beacon state are not part of the saved form, so a hold that was running starts
  // again after a load.
  Json flags = Json::object();
  for (std::size_t i = 0; i < kCheckCount; ++i)
    if (w.tripped_[i]) flags[std::string(kCheckCodes[i])] = true;
  j = Json{{"tripped", std::move(flags)},
           {"fuel_low", opt_json(w.fuel_low_)},
           {"ground_rise", pair_json(w.ground_rise_)},
           {"taxi_window", pair_json(w.taxi_window_)},
           {"taxi_in_judged", w.taxi_in_judged_},
           {"taxi_touchdown_t", opt_json(w.taxi_touchdown_t_)},
           {"sim_rate_memory", opt_json(w.sim_rate_memory_)},
           {"brake_seen", w.brake_seen_}};
}

void from_json(const Json& j, ChecksPart& w) {
  if (!j.is_object()) return;
  if (auto it = j.find("tripped"); it != j.end() && it->is_object()) {
    // Cleared first because the saved form lists only set flags: a code that is missing from the
    // object means not tripped. Without a "tripped" object the present flags stay, and unknown
    // codes are skipped.
    w.tripped_ = {};
    for (const auto& [code, on] : it->items())
      if (auto c = check_of(code); c && on.is_boolean())
        w.tripped_[check_index(*c)] = on.get<bool>();
  }
  take_opt(j, "fuel_low", w.fuel_low_);
  take_pair(j, "ground_rise", w.ground_rise_);
  take_pair(j, "taxi_window", w.taxi_window_);
  if (auto it = j.find("taxi_in_judged"); it != j.end() && it->is_boolean())
    w.taxi_in_judged_ = it->get<bool>();
  take_opt(j, "taxi_touchdown_t", w.taxi_touchdown_t_);
  take_opt(j, "sim_rate_memory", w.sim_rate_memory_);
  if (auto it = j.find("brake_seen"); it != j.end() && it->is_boolean())
    w.brake_seen_ = it->get<bool>();
}

void ChecksPart::shift_times(double shift_s) noexcept {
  // The saved taxi window's start moves with the saved state's table (StateTable::shift_clock).
  for (auto* t : {&taxi_touchdown_t_, &flaps_since_, &gear_since_, &speedbrakes_since_})
    if (*t) **t += shift_s;
}

// ---------------------------------------------------------------- check functions

bool measurable(TrackerCore& core, Check code, bool has_value) {
  // Without a reading the check stays out of the counts, so "not measured" can be told from
  // "measured, no breach". With one, the check is entered at 0 even if no trip follows.
  if (!has_value) return false;
  core.mutable_st().checks.measure(code);
  return true;
}

void trip(TrackerCore& core, Check code, const Said& text) {
  // Counts on every call and does not look at the tripped flags, so a caller with a lasting
  // condition has to keep it from repeating.
  core.mutable_st().checks.add_one(code);
  core.log_held("check", text);
  // The aircraft record fires once per flight and the voice has nothing to say about it.
  if (code != Check::kAircraftChange) core.alert(check_code(code));
}

std::optional<std::int64_t> check_count(const TrackerCore& core, Check code) {
  return core.checks().count(code);
}

// ---------------------------------------------------------------- helpers of the rules

namespace {

// A number text with its sign always written ("+3", "-2").
std::string with_sign(std::string text) {
  if (!text.empty() && text.front() == '-') return text;
  std::string out(1, '+');
  out += text;
  return out;
}
// The shortest decimal form of a rate: 2, 4, 0.5, 1.25.
Said::Value rate_value(double rate) {
  // A whole rate is written without decimals. The bound keeps the cast within the range of long
  // long and also turns away infinity, which equals its own trunc.
  if (rate == std::trunc(rate) && std::fabs(rate) < 1e15)
    return Said::Value(static_cast<long long>(rate));
  return Said::Value(rate);
}

Said where_said(const Parts& parts, const Snapshot& s) {
  return Said("at {altitude}", {{"altitude", fl_text(parts.air.compared_alt(s))}});
}

// The simulation rate of a sample: 1 when missing or 0.
double nonzero_rate_or_one(const Snapshot& s) noexcept {
  // NaN and infinity count as 1 too, so the callers can multiply and compare without further
  // tests.
  return s.sim_rate && std::isfinite(*s.sim_rate) && *s.sim_rate != 0 ? *s.sim_rate : 1.0;
}

// A switch's steady state: the value last narrated, or the current reading before any baseline.
std::optional<bool> steady(const Parts& parts, std::size_t slot,
                           const std::optional<bool>& reading) noexcept {
  // A slot whose last narrated value is a text carries no on/off state, so the reading stands in
  // for it.
  const SwitchSlot& sl = parts.narration.switches()[slot];
  if (sl.seen && sl.logged.is_flag) return sl.logged.on;
  return reading;
}

// Off by both the reading and the steady state; empty without a reading.
std::optional<bool> off_both(const Parts& parts, std::size_t slot,
                             const std::optional<bool>& reading) noexcept {
  // Asks for two agreeing sources, so a one-sample flicker is not held against the pilot: a switch
  // that reads off while it was last narrated on gives false, not true.
  if (!reading) return std::nullopt;
  return !*reading && steady(parts, slot, reading) == false;
}

// Transponder modes that count as on.
bool mode_on(std::string_view mode) noexcept {
  return mode == "on" || mode == "alt" || mode == "ta" || mode == "tara";
}

constexpr std::size_t kBeaconSlot = switch_index("beacon");
constexpr std::size_t kStrobesSlot = switch_index("strobes");
constexpr std::size_t kLandingLightsSlot = switch_index("landing_lights");
constexpr std::size_t kNavLightsSlot = switch_index("nav_lights");
constexpr std::size_t kPitotSlot = switch_index("pitot_heat");
constexpr std::size_t kTransponderSlot = switch_index("transponder");
// An index past the end of kSwitchNames stops the build here, before steady can use it to index
// the narration's switches.
static_assert(kBeaconSlot < kSwitchNames.size() && kLandingLightsSlot < kSwitchNames.size() &&
              kNavLightsSlot < kSwitchNames.size() && kPitotSlot < kSwitchNames.size() &&
              kStrobesSlot < kSwitchNames.size() && kTransponderSlot < kSwitchNames.size());

TypeCode type_of(const TrackerCore& core) noexcept {
  return core.icao() ? TypeCode(std::string_view(*core.icao())) : std::nullopt;
}

// One placard's judgement for this sample.
struct Placard {
  // A value to judge: a table result or the simulator's warning as read.
  bool has_value = false;
  // Set by the simulator's own warning at once, or by the table limit after it was exceeded for
  // kPlacardHoldS.
  bool breached = false;
  // ": gear down at 276 kt (limit 270 kt)", or "" for the simulator's own warning.
  Said::Value info = "";
};

// Steps 2 to 4 of the placard rule after the simulator's warning: `over` and the detail come
// from the table, `since` is the placard's timer. The detail is made only for a breach: most
// samples are within the placard.
template <class Detail>
Placard judge_table(const Snapshot& s, std::optional<double>& since, bool over,
                    const Detail& detail, double ias, int limit) {
  Placard p{true, false, ""};
  if (!over) {
    // One sample within the limit ends the hold, so separate short excursions do not add up to a
    // breach.
    since.reset();
    return p;
  }
  // The first sample over the limit starts the timer and so has 0 s elapsed. With a start at t =
  // 100, a sample at t = 103 has held for 3 s.
  if (!since) since = s.t;
  if (s.t - *since >= kPlacardHoldS) {
    p.breached = true;
    p.info = Said(": {detail} at {speed} kt (limit {limit} kt)",
                  {{"detail", detail()}, {"speed", fmt_fixed(ias, 0)}, {"limit", limit}});
  }
  return p;
}

// The type's gear placard speed, looked up at most once for both placards of a sample: nothing
// between them changes the type in use.
class GearLimit {
 public:
  explicit GearLimit(const TrackerCore& core) : core_(core) {}
  std::optional<int> operator()() {
    if (!kt_) kt_ = vle(type_of(core_));
    return *kt_;
  }

 private:
  const TrackerCore& core_;
  // The outer optional tells whether the lookup was made, the inner one whether the type has a
  // limit. With a single optional, a type without a limit would be looked up again on each call.
  std::optional<std::optional<int>> kt_;
};

Placard gear_placard(GearLimit& vle_kt, std::optional<double>& since, const Snapshot& s) {
  // The simulator's warning needs neither the hold nor the table. A warning that reads false does
  // not end the matter: the table may still find a breach.
  if (s.gear_overspeed == true) return Placard{true, true, ""};
  const auto ias = finite_or_empty(s.ias_kt);
  const auto limit = ias ? vle_kt() : std::nullopt;
  // The table cannot judge here. The check still counts as measured if the simulator has a warning
  // to read, and the timer is neither started nor cleared.
  if (!ias || !limit || !s.gear_down) return Placard{s.gear_overspeed.has_value(), false, ""};
  const bool over = *s.gear_down && *ias > *limit + kPlacardMarginKt;
  return judge_table(
      s, since, over, [] { return Said("gear down"); }, *ias, *limit);
}

// A type without a gear placard has no flap placards either.
Placard flaps_placard(TrackerCore& core, Parts& parts, GearLimit& vle_kt,
                      std::optional<double>& since, const Snapshot& s) {
  if (s.flaps_overspeed == true) return Placard{true, true, ""};
  const auto ias = finite_or_empty(s.ias_kt);
  const auto ratio = finite_or_empty(s.flaps);
  const TypeCode type = type_of(core);
  if (!ias || !ratio || !vle_kt()) return Placard{s.flaps_overspeed.has_value(), false, ""};
  const LeverView names = parts.narration.sample_lever(core, s);
  std::optional<std::int64_t> index;
  // The simulator's lever index is used only when it fits the names: 5 positions need 6 names. If
  // they differ, the index is looked up from the flap ratio, and it may stay empty.
  if (s.flaps_index && s.flaps_positions && !names.empty() &&
      static_cast<std::int64_t>(names.size()) == *s.flaps_positions + 1) {
    index = *s.flaps_index;
  } else if (auto i = names.index_of(ratio)) {
    index = *i;
  }
  const auto limit = names.airbus_six() ? vfe(type, index, Lever(kAirbusSix)) : vfe(type, index);
  // A setting without a limit gives `over` false, so it counts as judged and within the placard,
  // and it clears the timer.
  const bool over = limit && *ias > *limit + kPlacardMarginKt;
  const auto detail = [&] {
    const bool named = index && *index >= 0 && static_cast<std::size_t>(*index) < names.size();
    return named ? Said("flaps {setting}", {{"setting", names[static_cast<std::size_t>(*index)]}})
                 : Said("flaps");
  };
  // The 0 never reaches the text: judge_table uses the limit only when `over` is true, and then
  // the limit exists.
  return judge_table(s, since, over, detail, *ias, over ? *limit : 0);
}

// The stall detail: "{speed} kt, pitch {degrees}°, {vs} fpm" with what was read.
Said stall_detail(const Snapshot& s) {
  std::vector<Said::Value> parts;
  if (auto ias = finite_or_empty(s.ias_kt)) parts.emplace_back(fmt_fixed(*ias, 0) + " kt");
  if (auto pitch = finite_or_empty(s.pitch_deg))
    parts.emplace_back(Said("pitch {degrees}°", {{"degrees", with_sign(fmt_fixed(*pitch, 0))}}));
  parts.emplace_back(signed_grouped(s.vs_fpm) + " fpm");
  return Said::join(parts);
}

}  // namespace

// ---------------------------------------------------------------- the per-sample rules

// The sample and what several rules judge it by.
struct ChecksPart::Sample {
  const Snapshot& s;
  // The sample before, when there is one.
  const Snapshot* prev;
  Phase before;
  // Block off and not yet arrived; in an airborne phase and off the ground; the first sample of
  // the take-off and of the landing.
  bool started, flying, takeoff_now, landed_now;
};

void ChecksPart::step(TrackerCore& core, Parts& parts, Phase before, const Snapshot& s) {
  const TrackerState& st = core.st();
  // Runs after the phase has been moved on for this sample and before the sample is stored as
  // st.last. Otherwise takeoff_now and landed_now would miss the change of phase, and prev would
  // be the current sample instead of the one before. prev points into the tracker's state, so it
  // must not be kept beyond this step.
  const Sample x{s,
                 st.last ? &*st.last : nullptr,
                 before,
                 st.block_off.has_value() && st.phase != Phase::kArrived,
                 kAirborne.contains(st.phase) && !s.on_ground,
                 st.phase == Phase::kTakeoff && before != Phase::kTakeoff,
                 st.phase == Phase::kLanded && before != Phase::kLanded};
  // The rules run on every sample and not just in their own phase, because the samples without a
  // breach are what clears the timers and closes a stall.
  stall_rule(core, parts, x);
  warning_rules(core, parts, x);
  placard_rules(core, parts, x);
  bank_rule(core, parts, x);
  tail_strike_rule(core, parts, x);
  taxi_speed_rule(core, parts, x);
  speedbrake_rule(core, parts, x);
  beacon_rules(core, parts, x);
  shutdown_brake_rule(core, parts, x);
  takeoff_switch_rules(core, parts, x);
  landing_lights_landing_rule(core, parts, x);
  landing_lights_high_rule(core, parts, x);
  crash_and_slew_rules(core, parts, x);
  sim_rate_rule(core, parts, x);
  pause_rule(core, parts, x);
  teleport_rule(core, parts, x);
  refuel_rule(core, x);
}

// Stall warning, and its recovery (narrated, not counted).
void ChecksPart::stall_rule(TrackerCore& core, Parts& parts, const Sample& x) {
  const Snapshot& s = x.s;
  const bool flying = x.flying;
  edge(core, parts.rules, Check::kStall, s.stall_warning.has_value(),
       flying && s.stall_warning == true, [&] {
         return Said("Stall warning {where} ({detail})",
                     {{"where", where_said(parts, s)}, {"detail", stall_detail(s)}});
       });
  // stall_ holds the altitude at the onset and the lowest one since. A first sample at 5000 ft and
  // a low of 4600 ft are reported as 400 ft lost. It stays open while the warning is not read;
  // only a warning read as false closes it.
  if (flying && s.stall_warning == true) {
    const double alt = parts.air.compared_alt(s);
    if (!stall_) stall_ = std::pair{alt, alt};
    stall_->second = std::min(stall_->second, alt);
  } else if (s.stall_warning == false && stall_) {
    const double lost = std::max(0.0, stall_->first - stall_->second);
    std::string speed;
    if (auto ias = finite_or_empty(s.ias_kt)) speed = ", " + fmt_fixed(*ias, 0) + " kt";
    core.log_held("check", Said("Stall recovered at {altitude}: {feet} ft lost{speed}",
                                {{"altitude", fl_text(parts.air.compared_alt(s))},
                                 {"feet", grouped(lost)},
                                 {"speed", speed}}));
    stall_.reset();
  }
}

// Unlimited fuel, and the overspeed warning in flight.
void ChecksPart::warning_rules(TrackerCore& core, Parts& parts, const Sample& x) {
  const Snapshot& s = x.s;
  const bool started = x.started;
  const bool flying = x.flying;
  // Judged from block off, so fuel that does not burn during the taxi counts as well.
  edge(core, parts.rules, Check::kUnlimitedFuel, s.unlimited_fuel.has_value(),
       started && s.unlimited_fuel == true,
       [] { return Said("Unlimited fuel is on in the simulator"); });
  edge(core, parts.rules, Check::kOverspeed, s.overspeed_warning.has_value(),
       flying && s.overspeed_warning == true, [&] {
         return Said("Overspeed warning {where}", {{"where", where_said(parts, s)}});
       });
}

// Placards.
void ChecksPart::placard_rules(TrackerCore& core, Parts& parts, const Sample& x) {
  const Snapshot& s = x.s;
  const bool flying = x.flying;
  // Made anew for each sample, so a changed type gets its own limit on the next one.
  GearLimit vle_kt(core);
  // The placard is worked out on the ground too; `flying` is applied only when the result is
  // handed to edge, so the timer follows the speed whatever the phase.
  const Placard flaps = flaps_placard(core, parts, vle_kt, flaps_since_, s);
  edge(core, parts.rules, Check::kFlapsOverspeed, flaps.has_value, flying && flaps.breached, [&] {
    return Said("Flaps overspeed{info} {where}",
                {{"info", flaps.info}, {"where", where_said(parts, s)}});
  });
  const Placard gear = gear_placard(vle_kt, gear_since_, s);
  edge(core, parts.rules, Check::kGearOverspeed, gear.has_value, flying && gear.breached, [&] {
    return Said("Gear overspeed{info} {where}",
                {{"info", gear.info}, {"where", where_said(parts, s)}});
  });
}

// Bank: breached above 35 degrees, and stays breached while above 30.
void ChecksPart::bank_rule(TrackerCore& core, Parts& parts, const Sample& x) {
  const Snapshot& s = x.s;
  const bool flying = x.flying;
  if (const auto bank = finite_or_empty(s.bank_deg)) {
    const double abs_bank = std::fabs(*bank);
    // The two limits keep a bank that wavers around 35 from counting again and again. At 36°
    // `over` becomes true, at 32° it stays true while the check is tripped, at 29° it ends, and a
    // later 33° does not start it again. The absolute value treats left and right alike.
    const bool over = abs_bank > kMaxBankDeg || (tripped(Check::kBank) && abs_bank > kBankResetDeg);
    edge(core, parts.rules, Check::kBank, true, flying && over, [&] {
      return Said("Bank {degrees}° {where}",
                  {{"degrees", whole_value(abs_bank)}, {"where", where_said(parts, s)}});
    });
  }
}

// Tail strike on the runway: lift-off limit in the take-off roll, touchdown limit in the landing
// roll.
void ChecksPart::tail_strike_rule(TrackerCore& core, Parts& parts, const Sample& x) {
  const Snapshot& s = x.s;
  const TrackerState& st = core.st();
  if (const auto pitch = finite_or_empty(s.pitch_deg)) {
    std::optional<double> limit;
    if (s.on_ground && s.groundspeed_kt > 40) {
      // The take-off roll is still in the taxi-out phase, and the speed test above separates it
      // from taxiing. In other phases the limit stays empty, which passes to edge as no breach.
      if (st.phase == Phase::kTaxiOut) limit = tail_pitch(type_of(core), true);
      if (st.phase == Phase::kLanded) limit = tail_pitch(type_of(core), false);
    }
    edge(core, parts.rules, Check::kTailstrike, true, limit && *pitch > *limit, [&] {
      return Said("Pitch {degrees}° on the runway: tail strike risk",
                  {{"degrees", fmt_fixed(*pitch, 1)}});
    });
  }
}

// Taxi speed.
void ChecksPart::taxi_speed_rule(TrackerCore& core, Parts& parts, const Sample& x) {
  const Snapshot& s = x.s;
  const TrackerState& st = core.st();
  const bool started = x.started;
  // A different touchdown time, also one that was cleared, means another landing, so the roll-out
  // has to end again before the taxi in is judged.
  if (st.touchdown_t != taxi_touchdown_t_) {
    taxi_touchdown_t_ = st.touchdown_t;
    taxi_in_judged_ = false;
  }
  const double gs = s.groundspeed_kt;
  // A latch that keeps the landing roll from counting as fast taxiing. It closes once the aircraft
  // has slowed below kTaxiInSlowKt or enough time has passed since the touchdown, and later
  // speeding up does not open it.
  if ((st.phase == Phase::kLanded || st.phase == Phase::kTaxiIn) &&
      (gs < kTaxiInSlowKt || (st.touchdown_t && s.t - *st.touchdown_t >= kTaxiInJudgedS)))
    taxi_in_judged_ = true;
  // At 60 kt and above the aircraft is taken to be rolling for take-off or from a landing, not
  // taxiing.
  const bool taxiing =
      s.on_ground &&
      (st.phase == Phase::kTaxiOut || (st.phase == Phase::kTaxiIn && taxi_in_judged_)) &&
      gs > kTaxiLimitKt && gs < 60;
  bool accelerating = false;
  if (!taxiing) {
    taxi_window_.reset();
  } else if (!taxi_window_) {
    // The window keeps its start time and the speed at that start. Later speeds are compared with
    // that speed and not with the sample before, so a slow steady increase also restarts the
    // window in time.
    taxi_window_ = std::pair{s.t, gs};
  } else if (gs > taxi_window_->second + kTaxiAccelKt) {
    // An aircraft speeding up (as at the start of a take-off roll) is not judged.
    taxi_window_ = std::pair{s.t, gs};
    accelerating = true;
  }
  // A taxiing aircraft has a window at this point, so it can be read; the order of the tests
  // matters because the window is empty otherwise.
  const bool breached = taxiing && !accelerating && s.t - taxi_window_->first >= kTaxiSustainedS;
  edge(core, parts.rules, Check::kTaxiSpeed, started, breached, [&] {
    return Said("Taxiing at {speed} kt", {{"speed", whole_value(gs)}});
  });
}

// Speed brakes out low on the approach.
void ChecksPart::speedbrake_rule(TrackerCore& core, Parts& parts, const Sample& x) {
  const Snapshot& s = x.s;
  const TrackerState& st = core.st();
  const bool flying = x.flying;
  if (const auto spoilers = finite_or_empty(s.spoilers)) {
    const auto& aircraft = parts.watchers.aircraft();
    const std::string* title = aircraft ? aircraft->title() : nullptr;
    // The recorded aircraft comes first, and the sample's own title serves until there is a record
    // with one.
    if (!title && s.aircraft_title) title = &*s.aircraft_title;
    const std::string_view title_v = title ? std::string_view(*title) : std::string_view("");
    const std::string_view icao_v = st.icao ? std::string_view(*st.icao) : std::string_view("");
    // The exemption is looked up again only when the title or the ICAO type changes. exempt_asked_
    // forces the first lookup, even for an aircraft that has neither.
    if (!exempt_asked_ || exempt_title_ != title_v || exempt_icao_ != icao_v) {
      exempt_asked_ = true;
      exempt_title_ = title_v;
      exempt_icao_ = icao_v;
      exempt_ = speedbrakes_on_approach(
          title ? std::optional<std::string_view>(title_v) : std::nullopt, type_of(core));
    }
    if (exempt_) {
      speedbrakes_since_.reset();
    } else {
      const bool approach = flying && (st.phase == Phase::kDescent || st.phase == Phase::kApproach);
      // Outside descent and approach, or with no known height above the runway, the gate is empty.
      // That makes `out` false and clears the timer.
      const auto gate = approach ? finite_or_empty(gate_height(core, s)) : std::nullopt;
      const bool out = gate && *gate < kSpeedbrakeLowFt && *spoilers >= kSpeedbrakeOut;
      if (!out) {
        speedbrakes_since_.reset();
      } else if (!speedbrakes_since_) {
        speedbrakes_since_ = s.t;
      }
      // `out` is tested first because the timer is set only while it is true.
      const bool breached = out && s.t - *speedbrakes_since_ >= kSpeedbrakeHoldS;
      edge(core, parts.rules, Check::kSpeedbrakesLow, true, breached, [&] {
        // A height below the runway is shown as 0, and the spoiler reading is a fraction: 0.5
        // becomes 50%.
        return Said(
            "Speed brakes out at {height} ft above the runway ({percent}%)",
            {{"height", grouped(std::max(0.0, *gate))}, {"percent", whole_value(*spoilers * 100)}});
      });
    }
  } else {
    speedbrakes_since_.reset();
  }
}

// Beacon at an engine start, beacon off with the engines running.
void ChecksPart::beacon_rules(TrackerCore& core, Parts& parts, const Sample& x) {
  const Snapshot& s = x.s;
  const Snapshot* prev = x.prev;
  const std::optional<bool> beacon_steady = steady(parts, kBeaconSlot, s.beacon);
  // An engine start needs two samples, so engines already running on the first one do not count.
  // measurable has an effect, which fixes its place: after the event, so that the check is entered
  // only when a start happens, and before the judgement, so that a start with the beacon on still
  // leaves a 0.
  if (prev && s.engines_running && !prev->engines_running &&
      measurable(core, Check::kBeaconStart, s.beacon) &&
      off_both(parts, kBeaconSlot, s.beacon) == true)
    trip(core, Check::kBeaconStart, Said("Engine started with the beacon off"));
  // Looks for a change from on to off, so it trips once per switching off: beacon_before_ becomes
  // false below, and the beacon must be on again before the next trip.
  if (prev && s.engines_running && prev->engines_running &&
      measurable(core, Check::kBeaconOffEngines, s.beacon) && beacon_before_ == true &&
      beacon_steady == false)
    trip(core, Check::kBeaconOffEngines, Said("Beacon switched off with the engines running"));
  // A missing state does not erase the last known one, so switching off across a gap in the
  // readings is still seen.
  if (beacon_steady) beacon_before_ = beacon_steady;
}

// Engines shut down after block off without the parking brake. Measurable once the brake was
// narrated being set: a brake read as set from the first sample on tells nothing of this pilot.
void ChecksPart::shutdown_brake_rule(TrackerCore& core, Parts& parts, const Sample& x) {
  const Snapshot& s = x.s;
  const TrackerState& st = core.st();
  const Snapshot* prev = x.prev;
  // With the brake set at the shutdown the check is measured and stays at 0. With it off, it trips
  // if it was narrated as set earlier; if it never was, the check is not entered at all.
  if (prev && st.block_off && s.on_ground && prev->engines_running && !s.engines_running &&
      measurable(core, Check::kShutdownBrake,
                 parts.narration.brake_set_seen() || s.parking_brake) &&
      !s.parking_brake)
    trip(core, Check::kShutdownBrake, Said("Engines shut down without the parking brake set"));
}

// Switches at the take-off sample.
void ChecksPart::takeoff_switch_rules(TrackerCore& core, Parts& parts, const Sample& x) {
  const Snapshot& s = x.s;
  const bool takeoff_now = x.takeoff_now;
  if (takeoff_now) {
    auto took_off_with = [&](Check code, std::string_view what) {
      trip(core, code, Said("Took off with {what}", {{"what", Said(std::string(what))}}));
    };
    if (measurable(core, Check::kLandingLightsTakeoff, s.landing_lights) &&
        off_both(parts, kLandingLightsSlot, s.landing_lights) == true)
      took_off_with(Check::kLandingLightsTakeoff, "the landing lights off");
    // AUTO is a finding by itself, whatever the on/off reading says, and it makes the check
    // measurable when that reading is missing.
    const bool strobes_auto = s.strobes_mode == std::string_view("auto");
    if (measurable(core, Check::kStrobesTakeoff, s.strobes.has_value() || strobes_auto)) {
      if (strobes_auto) {
        trip(core, Check::kStrobesTakeoff, Said("Strobes on AUTO, not ON, for take-off"));
      } else if (off_both(parts, kStrobesSlot, s.strobes) == true) {
        took_off_with(Check::kStrobesTakeoff, "the strobes off");
      }
    }
    if (measurable(core, Check::kNavLightsTakeoff, s.nav_lights) &&
        off_both(parts, kNavLightsSlot, s.nav_lights) == true)
      took_off_with(Check::kNavLightsTakeoff, "the nav lights off");
    if (measurable(core, Check::kPitotHeatTakeoff, s.pitot_heat) &&
        off_both(parts, kPitotSlot, s.pitot_heat) == true)
      took_off_with(Check::kPitotHeatTakeoff, "the pitot heat off");
    // A mode switch read as one of the eight modes stands in for the on/off reading.
    const bool by_mode =
        s.transponder_mode && !mode_word(kTransponderModes, *s.transponder_mode).empty();
    std::optional<bool> xpdr_off;
    if (by_mode) {
      // The same double test as off_both, made on modes: the transponder is off only if neither
      // the mode read now nor the mode last narrated counts as on. Before any narrated mode, the
      // current one is used for both.
      const SwitchSlot& slot = parts.narration.switches()[kTransponderModeSlot];
      const bool steady_on = slot.seen && !slot.logged.is_flag ? mode_on(slot.logged.text)
                                                               : mode_on(*s.transponder_mode);
      xpdr_off = !mode_on(*s.transponder_mode) && !steady_on;
    } else {
      xpdr_off = off_both(parts, kTransponderSlot, s.transponder);
    }
    if (measurable(core, Check::kTransponderTakeoff, xpdr_off) && *xpdr_off)
      took_off_with(Check::kTransponderTakeoff, "the transponder off or in standby");
  }
}

// Landing lights at the touchdown sample.
void ChecksPart::landing_lights_landing_rule(TrackerCore& core, Parts& parts, const Sample& x) {
  const Snapshot& s = x.s;
  const bool landed_now = x.landed_now;
  if (landed_now && measurable(core, Check::kLandingLightsLanding, s.landing_lights) &&
      off_both(parts, kLandingLightsSlot, s.landing_lights) == true)
    trip(core, Check::kLandingLightsLanding, Said("Landed with the landing lights off"));
}

// Landing lights left on high up.
void ChecksPart::landing_lights_high_rule(TrackerCore& core, Parts& parts, const Sample& x) {
  const Snapshot& s = x.s;
  const TrackerState& st = core.st();
  const bool flying = x.flying;
  if (s.landing_lights) {
    // The mirror of off_both: a single on reading does not count while the switch was last
    // narrated off.
    const bool on_both =
        *s.landing_lights && steady(parts, kLandingLightsSlot, s.landing_lights) == true;
    double high_ft = kLightsHighFt;
    bool active = false;
    if (flying && on_both) {
      // Near high fields the threshold goes up. With a field at 8000 ft in range it becomes 8000 +
      // kHighFieldClearFt if that exceeds kLightsHighFt, and the highest such field decides. The
      // distances are worked out only when the lights are on in flight.
      for (const auto& f : st.fields)
        if (f.elev && core.distance_from(s, f.lat, f.lon) <= kHighFieldRangeNm)
          high_ft = std::max(high_ft, *f.elev + kHighFieldClearFt);
      active = parts.air.compared_alt(s) > high_ft;
    }
    edge(core, parts.rules, Check::kLandingLightsHigh, true, active, [&] {
      return Said("Landing lights still on above {altitude}", {{"altitude", fl_text(high_ft)}});
    });
  }
}

// The simulator's own crash report.
void ChecksPart::crash_and_slew_rules(TrackerCore& core, Parts& parts, const Sample& x) {
  const Snapshot& s = x.s;
  const bool started = x.started;
  // Not tied to a phase or to block off, unlike the slew check below.
  edge(core, parts.rules, Check::kCrash, s.crashed.has_value(), s.crashed == true,
       [] { return Said("The simulator reported a crash"); });

  edge(core, parts.rules, Check::kSlew, s.slew.has_value(), started && s.slew == true, [&] {
    return Said("Slew mode used {where}", {{"where", where_said(parts, s)}});
  });
}

// Simulation rate: statistics, the check, and the rate changes while it stands.
void ChecksPart::sim_rate_rule(TrackerCore& core, Parts& parts, const Sample& x) {
  const Snapshot& s = x.s;
  TrackerState& st = core.mutable_st();
  const Snapshot* prev = x.prev;
  const bool started = x.started;
  const bool flying = x.flying;
  const double rate = nonzero_rate_or_one(s);
  if (started || flying) st.max_sim_rate = std::max(st.max_sim_rate, rate);
  // Adds the time between the samples, not multiplied by the rate. The clamp adds nothing when the
  // clock steps back and at most 60 s for a long gap.
  if (flying && rate > 1.05 && prev) st.sim_rate_seconds += std::clamp(s.t - prev->t, 0.0, 60.0);
  const bool now =
      edge(core, parts.rules, Check::kSimRate, s.sim_rate.has_value(), flying && rate > 1.05, [&] {
        return Said("Simulation rate {rate}× {where}",
                    {{"rate", rate_value(rate)}, {"where", where_said(parts, s)}});
      });
  if (now) {
    // The memory is the rate last written to the log. Going from 2 to 4 logs one raise and moves
    // the memory to 4; further samples at 4 differ by less than 0.05 and stay silent.
    sim_rate_memory_ = rate;
  } else if (tripped(Check::kSimRate) && sim_rate_memory_ &&
             std::fabs(rate - *sim_rate_memory_) > 0.05) {
    const bool raised = rate > *sim_rate_memory_;
    core.log_held("check", Said(raised ? "Simulation rate raised to {rate}× {where}"
                                       : "Simulation rate lowered to {rate}× {where}",
                                {{"rate", rate_value(rate)}, {"where", where_said(parts, s)}}));
    sim_rate_memory_ = rate;
  } else if (!tripped(Check::kSimRate) && rate <= 1.05 && sim_rate_memory_) {
    core.log_held("check", Said("Simulation rate back to {rate}× {where}",
                                {{"rate", rate_value(rate)}, {"where", where_said(parts, s)}}));
    // Emptied so that the return is logged once. If the check stops standing while the rate is
    // still above 1.05, the memory waits until the rate comes down.
    sim_rate_memory_.reset();
  }
}

// Pause: noted without counting on the ground after block off, counted in flight.
void ChecksPart::pause_rule(TrackerCore& core, Parts& parts, const Sample& x) {
  const Snapshot& s = x.s;
  const Snapshot* prev = x.prev;
  const bool started = x.started;
  const bool flying = x.flying;
  if (s.paused) {
    if (*s.paused && started && !flying) {
      // The flag is set by hand instead of through edge, which keeps a pause on the ground out of
      // the count and still logs it once, not on every paused sample.
      if (!tripped(Check::kPause)) {
        measurable(core, Check::kPause, true);
        core.log_held("check", Said("Paused {where}", {{"where", where_said(parts, s)}}));
        set_tripped(Check::kPause, true);
      }
    } else {
      // Also reached by samples that are not paused, where the false state is handed on, so a
      // later pause is taken as a new one.
      edge(core, parts.rules, Check::kPause, true, flying && *s.paused, [&] {
        return Said("Paused {where}", {{"where", where_said(parts, s)}});
      });
    }
    if (!*s.paused && prev && prev->paused == true)
      core.log_held("check",
                    Said("Resumed after the pause {where}", {{"where", where_said(parts, s)}}));
  }
}

// Position jumps.
void ChecksPart::teleport_rule(TrackerCore& core, Parts& parts, const Sample& x) {
  const Snapshot& s = x.s;
  const TrackerState& st = core.st();
  const Snapshot* prev = x.prev;
  const bool started = x.started;
  if (started && core.jump_check()) {
    measurable(core, Check::kTeleport, true);
    if (prev && st.phase != Phase::kPreflight && !s.placed) {
      // At least one second is assumed, so two samples very close together do not shrink the
      // allowed distance to almost nothing.
      const double seconds = std::max(1.0, s.t - prev->t);
      // Takes the more generous of both samples for speed and rate, with a floor for a slow
      // aircraft; a rate below 1 does not narrow the allowance.
      const double speed = std::max({s.groundspeed_kt, prev->groundspeed_kt, kJumpMinSpeedKt}) *
                           std::max({nonzero_rate_or_one(s), nonzero_rate_or_one(*prev), 1.0});
      const double moved = core.distance_between(prev->lat, prev->lon, s.lat, s.lon);
      // Knots times seconds over 3600 gives nautical miles. At 480 kt and 10 s that is 1.33 nm, or
      // 5.33 nm at rate 4, before the factor and the margin are applied.
      if (moved > speed * kJumpFactor * seconds / 3600 + kJumpMarginNm)
        trip(core, Check::kTeleport,
             Said("Position jumped {miles} nm in {seconds} s {where}",
                  {{"miles", grouped(moved)},
                   {"seconds", grouped(seconds)},
                   {"where", where_said(parts, s)}}));
    }
  }
}

// Fuel added on the ground and in the air; nothing to measure while no fuel is reported.
void ChecksPart::refuel_rule(TrackerCore& core, const Sample& x) {
  const Snapshot& s = x.s;
  TrackerState& st = core.mutable_st();
  const Snapshot* prev = x.prev;
  const bool takeoff_now = x.takeoff_now;
  const Phase before = x.before;
  if (std::isfinite(s.fuel_kg)) {
    // Without an earlier finite reading the sample is compared with itself, so the first reading
    // cannot show a rise.
    const double before_fuel = prev && std::isfinite(prev->fuel_kg) ? prev->fuel_kg : s.fuel_kg;
    // Swapped on purpose: a rise must hold over two samples, so a one-sample spike or dip never
    // counts.
    const double low = std::max(s.fuel_kg, before_fuel);
    const double high = std::min(s.fuel_kg, before_fuel);
    // The larger of kRefuelKg and 3% of the base has to be exceeded: 600 kg from a base of 20000
    // kg if kRefuelKg is less. Call it only when fuel_low_ is set.
    auto rise = [&] { return high - *fuel_low_ > std::max(kRefuelKg, 0.03 * *fuel_low_); };
    // The base from the taxi ends at take-off, and the air part starts from this sample's fuel.
    if (takeoff_now) fuel_low_.reset();
    if ((st.phase == Phase::kPushback || st.phase == Phase::kTaxiOut) && s.on_ground) {
      fuel_low_ = fuel_low_ ? std::min(*fuel_low_, low) : low;
      if (rise()) {
        core.log_held("fuel", "Fuel quantity increased from " + fmt_number(*fuel_low_) + " to " +
                                  fmt_number(high) + " kg");
        st.fuel_added += high - *fuel_low_;
        // The base moves up to the new level, so fuel added in steps is summed without counting
        // any of it twice.
        fuel_low_ = high;
      }
    } else if (kAirborne.contains(st.phase) || st.phase == Phase::kLanded ||
               st.phase == Phase::kTaxiIn) {
      measurable(core, Check::kRefuel, true);
      if (!fuel_low_) fuel_low_ = s.fuel_kg;
      fuel_low_ = std::min(*fuel_low_, low);
      if (rise()) {
        const double from = *fuel_low_;
        // The phase before is tested too: on the touchdown sample the phase has already changed,
        // but a rise found there still belongs to the flight.
        if (kAirborne.contains(st.phase) || kAirborne.contains(before)) {
          trip(core, Check::kRefuel,
               Said("Fuel on board went up from {before} to {after} kg",
                    {{"before", grouped(from)}, {"after", grouped(high)}}));
          st.fuel_added_air += high - from;
        } else {
          core.log_held("fuel", "Fuel quantity increased from " + fmt_number(from) + " to " +
                                    fmt_number(high) + " kg after landing");
          // A rise after landing is held back and not counted. The first start is kept and the end
          // moves on: 3000 to 4000 and then 4000 to 5000 leaves {3000, 5000}. It counts only if
          // refuel_at_lift_off finds it.
          ground_rise_ = std::pair{ground_rise_ ? ground_rise_->first : from, high};
        }
        fuel_low_ = high;
      }
    }
  }
}

// ---------------------------------------------------------------- called by the landing sequence

void ChecksPart::refuel_at_lift_off(TrackerCore& core) {
  // Lifting off again turns the fuel taken on after the landing into a counted rise, because the
  // flight went on with it.
  if (!ground_rise_) return;
  // The values are copied out before the reset, which also makes a second call do nothing.
  const auto [from, to] = *ground_rise_;
  ground_rise_.reset();
  measurable(core, Check::kRefuel, true);
  trip(core, Check::kRefuel,
       Said("Fuel on board went up from {before} to {after} kg",
            {{"before", grouped(from)}, {"after", grouped(to)}}));
  core.mutable_st().fuel_added_air += to - from;
}

void ChecksPart::touchdown_tail_strike_check(TrackerCore& core, const Snapshot&) {
  // Uses the pitch kept for the touchdown itself, which the per-sample rule may not have seen. It
  // needs both a pitch and a limit for the type to be measured.
  const auto pitch = finite_or_empty(core.st().touchdown_pitch_deg);
  const auto limit = tail_pitch(type_of(core), false);
  if (!measurable(core, Check::kTailstrike, pitch.has_value() && limit.has_value())) return;
  // Shares its flag with tail_strike_rule, so a strike already counted in the roll is not counted
  // again here, and one counted here is marked for the rule.
  if (*pitch > *limit && !tripped(Check::kTailstrike)) {
    trip(core, Check::kTailstrike,
         Said("Pitch {degrees}° at the touchdown: tail strike risk",
              {{"degrees", fmt_fixed(*pitch, 1)}}));
    set_tripped(Check::kTailstrike, true);
  }
}

void ChecksPart::touchdown_checks(TrackerCore& core, const Snapshot& figures) {
  TrackerState& st = core.mutable_st();
  // Touchdown speed against the type's limit.
  if (!core.speed_check_off()) {
    const auto limit = touchdown_limit(type_of(core), st.landing_vref_kt);
    const auto ias = finite_or_empty(figures.ias_kt);
    // A type without a limit is tested first and so stays unmeasured instead of getting a 0.
    if (limit && measurable(core, Check::kTouchdownSpeed, ias) && *ias > *limit)
      trip(core, Check::kTouchdownSpeed,
           Said("Touched down at {speed} kt, too fast for the type (limit {limit} kt)",
                {{"speed", whole_value(*ias)}, {"limit", *limit}}));
  }
  // A touchdown with the gear up or far too fast is a crash. Only the measured touchdown
  // speed counts: a missed touchdown has none, and the figures' speed may be long stale.
  const auto speed = finite_or_empty(st.touchdown_speed_kt);
  // Comes from the last airborne sample. Gear that was not read is no gear up: only a reading of
  // false counts.
  const bool gear_up = st.last_airborne && st.last_airborne->gear_down == false;
  // The speed is looked at only when the gear was not up, so one touchdown adds at most one crash
  // here.
  if (gear_up) {
    trip(core, Check::kCrash,
         Said("Touched down {why}: counted as a crash", {{"why", Said("with the gear up")}}));
  } else if (speed && *speed > kCrashTouchdownKt) {
    trip(core, Check::kCrash,
         Said("Touched down {why}: counted as a crash",
              {{"why", Said("at {speed} kt", {{"speed", whole_value(*speed)}})}}));
  }
}

void ChecksPart::restart_taxi_in_check(TrackerCore& core) {
  taxi_in_judged_ = false;
  // Noted together with the cleared latch, so that taxi_speed_rule does not take this touchdown
  // for another one on the next sample.
  taxi_touchdown_t_ = core.st().touchdown_t;
}

}  // namespace acars::tracking
