// Flight rule checks: the check functions and the per-sample rules.
#include <algorithm>
#include <cmath>
#include <limits>

#include "acars/common/errors.hpp"
#include "acars/common/numbers.hpp"
#include "acars/tracking/aircraft_types.hpp"
#include "acars/tracking/tracker_parts.hpp"
#include "acars/tracking/tracker_helpers.hpp"

namespace acars::tracking {

using detail::finite_or_empty;
using detail::grouped;
using detail::opt_json;
using detail::signed_grouped;
using detail::whole_value;

std::optional<Check> check_of(std::string_view code) noexcept {
  for (std::size_t i = 0; i < kCheckCount; ++i)
    if (CHECK_CODES[i] == code) return static_cast<Check>(i + 1);
  return std::nullopt;
}

// ---------------------------------------------------------------- check counts

std::optional<std::int64_t> CheckCounts::count(Check code) const noexcept {
  const std::size_t i = known_[check_index(code)];
  if (i == kAbsent) return std::nullopt;
  return entries_[i].second;
}

std::optional<std::int64_t> CheckCounts::count(std::string_view code) const noexcept {
  if (auto c = check_of(code)) return count(*c);
  for (const auto& [name, n] : entries_)
    if (name == code) return n;
  return std::nullopt;
}

std::size_t CheckCounts::slot(std::string_view code) {
  const auto c = check_of(code);
  if (c && known_[check_index(*c)] != kAbsent) return known_[check_index(*c)];
  if (!c) {
    for (std::size_t i = 0; i < entries_.size(); ++i)
      if (entries_[i].first == code) return i;
  }
  entries_.emplace_back(std::string(code), 0);
  if (c) known_[check_index(*c)] = entries_.size() - 1;
  return entries_.size() - 1;
}

void CheckCounts::measure(Check code) {
  if (known_[check_index(code)] == kAbsent) slot(check_code(code));
}

std::int64_t CheckCounts::add_one(Check code) { return ++entries_[slot(check_code(code))].second; }

void CheckCounts::set(std::string_view code, std::int64_t count) { entries_[slot(code)].second = count; }

Json CheckCounts::to_json() const {
  Json j = Json::object();
  for (const auto& [code, n] : entries_) j[code] = n;
  return j;
}

CheckCounts CheckCounts::from_json(const Json& j) {
  if (!j.is_object()) throw TypeError(std::string("checks must be an object, got ") + j.type_name());
  CheckCounts out;
  for (const auto& [code, n] : j.items()) {
    if (n.is_number_integer() && !n.is_number_unsigned()) {
      out.set(code, n.get<std::int64_t>());
    } else if (n.is_number_unsigned() &&
               n.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      out.set(code, static_cast<std::int64_t>(n.get<std::uint64_t>()));
    } else {
      throw TypeError("check " + code + " must be a whole number");
    }
  }
  return out;
}

// ---------------------------------------------------------------- saved form

namespace {


Json pair_json(const std::optional<std::pair<double, double>>& p) {
  return p ? Json::array({p->first, p->second}) : Json(nullptr);
}

void take_opt(const Json& j, const char* key, std::optional<double>& out) {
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
    auto a = finite_number((*it)[0]), b = finite_number((*it)[1]);
    if (a && b) out = std::pair{*a, *b};
  }
}

}  // namespace

void to_json(Json& j, const ChecksPart& w) {
  Json flags = Json::object();
  for (std::size_t i = 0; i < kCheckCount; ++i)
    if (w.tripped_[i]) flags[std::string(CHECK_CODES[i])] = true;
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
    w.tripped_ = {};
    for (const auto& [code, on] : it->items())
      if (auto c = check_of(code); c && on.is_boolean()) w.tripped_[check_index(*c)] = on.get<bool>();
  }
  take_opt(j, "fuel_low", w.fuel_low_);
  take_pair(j, "ground_rise", w.ground_rise_);
  take_pair(j, "taxi_window", w.taxi_window_);
  if (auto it = j.find("taxi_in_judged"); it != j.end() && it->is_boolean()) w.taxi_in_judged_ = it->get<bool>();
  take_opt(j, "taxi_touchdown_t", w.taxi_touchdown_t_);
  take_opt(j, "sim_rate_memory", w.sim_rate_memory_);
  if (auto it = j.find("brake_seen"); it != j.end() && it->is_boolean()) w.brake_seen_ = it->get<bool>();
}

void ChecksPart::shift_times(double shift_s) noexcept {
  // The saved taxi window's start moves with the saved state's table (StateTable::shift_clock).
  for (auto* t : {&taxi_touchdown_t_, &flaps_since_, &gear_since_, &speedbrakes_since_})
    if (*t) **t += shift_s;
}

// ---------------------------------------------------------------- check functions

bool measurable(TrackerCore& core, Check code, bool has_value) {
  if (!has_value) return false;
  core.st().checks.measure(code);
  return true;
}

void trip(TrackerCore& core, Check code, const Said& text) {
  core.st().checks.add_one(code);
  core.log_held("check", text);
  // The aircraft record fires once per flight and the voice has nothing to say about it.
  if (code != Check::AIRCRAFT_CHANGE) core.alert(check_code(code));
}

std::optional<std::int64_t> check_count(const TrackerCore& core, Check code) { return core.checks().count(code); }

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
  if (rate == std::trunc(rate) && std::fabs(rate) < 1e15) return Said::Value(static_cast<long long>(rate));
  return Said::Value(rate);
}

Said where_said(const Parts& parts, const Snapshot& s) { return Said("at {altitude}", {{"altitude", fl_text(parts.air.compared_alt(s))}}); }

// The simulation rate of a sample: 1 when missing or 0.
double nonzero_rate_or_one(const Snapshot& s) noexcept {
  return s.sim_rate && std::isfinite(*s.sim_rate) && *s.sim_rate != 0 ? *s.sim_rate : 1.0;
}

// A switch's steady state: the value last narrated, or the current reading before any baseline.
std::optional<bool> steady(const Parts& parts, std::size_t slot, const std::optional<bool>& reading) noexcept {
  const SwitchSlot& sl = parts.narration.switches()[slot];
  if (sl.seen && sl.logged.is_flag) return sl.logged.on;
  return reading;
}

// Off by both the reading and the steady state; empty without a reading.
std::optional<bool> off_both(const Parts& parts, std::size_t slot, const std::optional<bool>& reading) noexcept {
  if (!reading) return std::nullopt;
  return !*reading && steady(parts, slot, reading) == false;
}

// Transponder modes that count as on.
bool mode_on(std::string_view mode) noexcept { return mode == "on" || mode == "alt" || mode == "ta" || mode == "tara"; }

constexpr std::size_t kBeaconSlot = switch_index("beacon");
constexpr std::size_t kStrobesSlot = switch_index("strobes");
constexpr std::size_t kLandingLightsSlot = switch_index("landing_lights");
constexpr std::size_t kNavLightsSlot = switch_index("nav_lights");
constexpr std::size_t kPitotSlot = switch_index("pitot_heat");
constexpr std::size_t kTransponderSlot = switch_index("transponder");
static_assert(kBeaconSlot < SWITCH_NAMES.size() && kLandingLightsSlot < SWITCH_NAMES.size() &&
              kNavLightsSlot < SWITCH_NAMES.size() && kPitotSlot < SWITCH_NAMES.size() &&
              kStrobesSlot < SWITCH_NAMES.size() && kTransponderSlot < SWITCH_NAMES.size());

TypeCode type_of(const TrackerCore& core) noexcept {
  return core.icao() ? TypeCode(std::string_view(*core.icao())) : std::nullopt;
}

// One placard's judgement for this sample.
struct Placard {
  // A value to judge: a table result or the simulator's warning as read.
  bool has_value = false;
  bool breached = false;
  // ": gear down at 276 kt (limit 270 kt)", or "" for the simulator's own warning.
  Said::Value info = "";
};

// Steps 2 to 4 of the placard rule after the simulator's warning: `over` and the detail come
// from the table, `since` is the placard's timer.
Placard judge_table(const Snapshot& s, std::optional<double>& since, bool over, const Said& detail, double ias,
                    int limit) {
  Placard p{true, false, ""};
  if (!over) {
    since.reset();
    return p;
  }
  if (!since) since = s.t;
  if (s.t - *since >= PLACARD_HOLD_SECONDS) {
    p.breached = true;
    p.info = Said(": {detail} at {speed} kt (limit {limit} kt)",
                  {{"detail", detail}, {"speed", fmt_fixed(ias, 0)}, {"limit", limit}});
  }
  return p;
}

Placard gear_placard(const TrackerCore& core, std::optional<double>& since, const Snapshot& s) {
  if (s.gear_overspeed == true) return Placard{true, true, ""};
  const auto ias = finite_or_empty(s.ias_kt);
  const auto limit = ias ? vle(type_of(core)) : std::nullopt;
  if (!ias || !limit || !s.gear_down) return Placard{s.gear_overspeed.has_value(), false, ""};
  const bool over = *s.gear_down && *ias > *limit + PLACARD_MARGIN_KT;
  return judge_table(s, since, over, Said("gear down"), *ias, *limit);
}

Placard flaps_placard(TrackerCore& core, Parts& parts, std::optional<double>& since, const Snapshot& s) {
  if (s.flaps_overspeed == true) return Placard{true, true, ""};
  const auto ias = finite_or_empty(s.ias_kt);
  const auto ratio = finite_or_empty(s.flaps);
  const TypeCode type = type_of(core);
  if (!ias || !ratio || !vle(type)) return Placard{s.flaps_overspeed.has_value(), false, ""};
  const LeverView names = parts.narration.lever_names(core, s);
  std::optional<std::int64_t> index;
  if (s.flaps_index && s.flaps_positions && !names.empty() &&
      static_cast<std::int64_t>(names.size()) == *s.flaps_positions + 1) {
    index = *s.flaps_index;
  } else if (auto i = names.index_of(ratio)) {
    index = *i;
  }
  const auto limit = names.airbus_six() ? vfe(type, index, Lever(AIRBUS_SIX)) : vfe(type, index);
  const bool over = limit && *ias > *limit + PLACARD_MARGIN_KT;
  if (!over) return judge_table(s, since, false, Said(""), *ias, 0);
  const bool named = index && *index >= 0 && static_cast<std::size_t>(*index) < names.size();
  const Said detail = named ? Said("flaps {setting}", {{"setting", names[static_cast<std::size_t>(*index)]}})
                            : Said("flaps");
  return judge_table(s, since, true, detail, *ias, *limit);
}

// The stall detail: "{speed} kt, pitch {degrees}°, {vs} fpm" with what was read.
Said stall_detail(const Snapshot& s) {
  std::vector<Said::Value> parts;
  if (auto ias = finite_or_empty(s.ias_kt)) parts.emplace_back(fmt_fixed(*ias, 0) + " kt");
  if (auto pitch = finite_or_empty(s.pitch_deg)) parts.emplace_back(Said("pitch {degrees}°", {{"degrees", with_sign(fmt_fixed(*pitch, 0))}}));
  parts.emplace_back(signed_grouped(s.vs_fpm) + " fpm");
  return Said::join(parts);
}

}  // namespace

// ---------------------------------------------------------------- the per-sample rules

void ChecksPart::step(TrackerCore& core, Parts& parts, Phase before, const Snapshot& s) {
  TrackerState& st = core.st();
  const Snapshot* prev = st.last ? &*st.last : nullptr;
  const bool started = st.block_off.has_value() && st.phase != Phase::ARRIVED;
  const bool flying = AIRBORNE.contains(st.phase) && !s.on_ground;
  const bool takeoff_now = st.phase == Phase::TAKEOFF && before != Phase::TAKEOFF;
  const bool landed_now = st.phase == Phase::LANDED && before != Phase::LANDED;
  auto where = [&] { return where_said(parts, s); };

  // Stall warning, and its recovery (narrated, not counted).
  edge(core, parts.rules, Check::STALL, s.stall_warning.has_value(), flying && s.stall_warning == true,
       [&] { return Said("Stall warning {where} ({detail})", {{"where", where()}, {"detail", stall_detail(s)}}); });
  if (flying && s.stall_warning == true) {
    const double alt = parts.air.compared_alt(s);
    if (!stall_) stall_ = std::pair{alt, alt};
    stall_->second = std::min(stall_->second, alt);
  } else if (s.stall_warning == false && stall_) {
    const double lost = std::max(0.0, stall_->first - stall_->second);
    std::string speed;
    if (auto ias = finite_or_empty(s.ias_kt)) speed = ", " + fmt_fixed(*ias, 0) + " kt";
    core.log_held("check", Said("Stall recovered at {altitude}: {feet} ft lost{speed}",
                       {{"altitude", fl_text(parts.air.compared_alt(s))}, {"feet", grouped(lost)}, {"speed", speed}}));
    stall_.reset();
  }

  edge(core, parts.rules, Check::UNLIMITED_FUEL, s.unlimited_fuel.has_value(), started && s.unlimited_fuel == true,
       [] { return Said("Unlimited fuel is on in the simulator"); });
  edge(core, parts.rules, Check::OVERSPEED, s.overspeed_warning.has_value(), flying && s.overspeed_warning == true,
       [&] { return Said("Overspeed warning {where}", {{"where", where()}}); });

  // Placards.
  {
    const Placard flaps = flaps_placard(core, parts, flaps_since_, s);
    edge(core, parts.rules, Check::FLAPS_OVERSPEED, flaps.has_value, flying && flaps.breached, [&] {
      return Said("Flaps overspeed{info} {where}", {{"info", flaps.info}, {"where", where()}});
    });
    const Placard gear = gear_placard(core, gear_since_, s);
    edge(core, parts.rules, Check::GEAR_OVERSPEED, gear.has_value, flying && gear.breached, [&] {
      return Said("Gear overspeed{info} {where}", {{"info", gear.info}, {"where", where()}});
    });
  }

  // Bank: breached above 35 degrees, and stays breached while above 30.
  if (const auto bank = finite_or_empty(s.bank_deg)) {
    const double abs_bank = std::fabs(*bank);
    const bool over = abs_bank > MAX_BANK_DEG || (tripped(Check::BANK) && abs_bank > BANK_RESET_DEG);
    edge(core, parts.rules, Check::BANK, true, flying && over,
         [&] { return Said("Bank {degrees}° {where}", {{"degrees", whole_value(abs_bank)}, {"where", where()}}); });
  }

  // Tail strike on the runway: lift-off limit in the take-off roll, touchdown limit in the landing roll.
  if (const auto pitch = finite_or_empty(s.pitch_deg)) {
    std::optional<double> limit;
    if (s.on_ground && s.groundspeed_kt > 40) {
      if (st.phase == Phase::TAXI_OUT) limit = tail_pitch(type_of(core), true);
      if (st.phase == Phase::LANDED) limit = tail_pitch(type_of(core), false);
    }
    edge(core, parts.rules, Check::TAILSTRIKE, true, limit && *pitch > *limit, [&] {
      return Said("Pitch {degrees}° on the runway: tail strike risk", {{"degrees", fmt_fixed(*pitch, 1)}});
    });
  }

  // Taxi speed.
  {
    if (st.touchdown_t != taxi_touchdown_t_) {
      taxi_touchdown_t_ = st.touchdown_t;
      taxi_in_judged_ = false;
    }
    const double gs = s.groundspeed_kt;
    if ((st.phase == Phase::LANDED || st.phase == Phase::TAXI_IN) &&
        (gs < TAXI_IN_SLOW_KT || (st.touchdown_t && s.t - *st.touchdown_t >= TAXI_IN_JUDGED_S)))
      taxi_in_judged_ = true;
    const bool taxiing = s.on_ground && (st.phase == Phase::TAXI_OUT || (st.phase == Phase::TAXI_IN && taxi_in_judged_)) &&
                         gs > TAXI_LIMIT_KT && gs < 60;
    bool accelerating = false;
    if (!taxiing) {
      taxi_window_.reset();
    } else if (!taxi_window_) {
      taxi_window_ = std::pair{s.t, gs};
    } else if (gs > taxi_window_->second + TAXI_ACCEL_KT) {
      // An aircraft speeding up (as at the start of a take-off roll) is not judged.
      taxi_window_ = std::pair{s.t, gs};
      accelerating = true;
    }
    const bool breached = taxiing && !accelerating && s.t - taxi_window_->first >= TAXI_SUSTAINED_S;
    edge(core, parts.rules, Check::TAXI_SPEED, started, breached,
         [&] { return Said("Taxiing at {speed} kt", {{"speed", whole_value(gs)}}); });
  }

  // Speed brakes out low on the approach.
  if (const auto spoilers = finite_or_empty(s.spoilers)) {
    const auto& aircraft = parts.watchers.aircraft();
    const std::string* title = aircraft ? aircraft->title() : nullptr;
    if (!title && s.aircraft_title) title = &*s.aircraft_title;
    const std::string_view title_v = title ? std::string_view(*title) : std::string_view("");
    const std::string_view icao_v = st.icao ? std::string_view(*st.icao) : std::string_view("");
    if (!exempt_asked_ || exempt_title_ != title_v || exempt_icao_ != icao_v) {
      exempt_asked_ = true;
      exempt_title_ = title_v;
      exempt_icao_ = icao_v;
      exempt_ = speedbrakes_on_approach(title ? std::optional<std::string_view>(title_v) : std::nullopt,
                                         type_of(core));
    }
    if (exempt_) {
      speedbrakes_since_.reset();
    } else {
      const bool approach = flying && (st.phase == Phase::DESCENT || st.phase == Phase::APPROACH);
      const auto gate = approach ? finite_or_empty(gate_height(core, s)) : std::nullopt;
      const bool out = gate && *gate < SPEEDBRAKE_LOW_FT && *spoilers >= SPEEDBRAKE_OUT;
      if (!out) {
        speedbrakes_since_.reset();
      } else if (!speedbrakes_since_) {
        speedbrakes_since_ = s.t;
      }
      const bool breached = out && s.t - *speedbrakes_since_ >= SPEEDBRAKE_HOLD_SECONDS;
      edge(core, parts.rules, Check::SPEEDBRAKES_LOW, true, breached, [&] {
        return Said("Speed brakes out at {height} ft above the runway ({percent}%)",
                    {{"height", grouped(std::max(0.0, *gate))}, {"percent", whole_value(*spoilers * 100)}});
      });
    }
  } else {
    speedbrakes_since_.reset();
  }

  // Beacon at an engine start, beacon off with the engines running.
  {
    const std::optional<bool> beacon_steady = steady(parts, kBeaconSlot, s.beacon);
    if (prev && s.engines_running && !prev->engines_running && measurable(core, Check::BEACON_START, s.beacon) &&
        off_both(parts, kBeaconSlot, s.beacon) == true)
      trip(core, Check::BEACON_START, Said("Engine started with the beacon off"));
    if (prev && s.engines_running && prev->engines_running && measurable(core, Check::BEACON_OFF_ENGINES, s.beacon) &&
        beacon_before_ == true && beacon_steady == false)
      trip(core, Check::BEACON_OFF_ENGINES, Said("Beacon switched off with the engines running"));
    if (beacon_steady) beacon_before_ = beacon_steady;
  }

  // Engines shut down after block off without the parking brake. Measurable once the brake was
  // narrated being set: a brake read as set from the first sample on tells nothing of this pilot.
  if (prev && st.block_off && s.on_ground && prev->engines_running && !s.engines_running &&
      measurable(core, Check::SHUTDOWN_BRAKE, parts.narration.brake_set_seen() || s.parking_brake) && !s.parking_brake)
    trip(core, Check::SHUTDOWN_BRAKE, Said("Engines shut down without the parking brake set"));

  // Switches at the take-off sample.
  if (takeoff_now) {
    auto took_off_with = [&](Check code, std::string_view what) {
      trip(core, code, Said("Took off with {what}", {{"what", Said(std::string(what))}}));
    };
    if (measurable(core, Check::LANDING_LIGHTS_TAKEOFF, s.landing_lights) &&
        off_both(parts, kLandingLightsSlot, s.landing_lights) == true)
      took_off_with(Check::LANDING_LIGHTS_TAKEOFF, "the landing lights off");
    const bool strobes_auto = s.strobes_mode == std::string_view("auto");
    if (measurable(core, Check::STROBES_TAKEOFF, s.strobes.has_value() || strobes_auto)) {
      if (strobes_auto) {
        trip(core, Check::STROBES_TAKEOFF, Said("Strobes on AUTO, not ON, for take-off"));
      } else if (off_both(parts, kStrobesSlot, s.strobes) == true) {
        took_off_with(Check::STROBES_TAKEOFF, "the strobes off");
      }
    }
    if (measurable(core, Check::NAV_LIGHTS_TAKEOFF, s.nav_lights) && off_both(parts, kNavLightsSlot, s.nav_lights) == true)
      took_off_with(Check::NAV_LIGHTS_TAKEOFF, "the nav lights off");
    if (measurable(core, Check::PITOT_HEAT_TAKEOFF, s.pitot_heat) && off_both(parts, kPitotSlot, s.pitot_heat) == true)
      took_off_with(Check::PITOT_HEAT_TAKEOFF, "the pitot heat off");
    // A mode switch read as one of the eight modes stands in for the on/off reading.
    const bool by_mode = s.transponder_mode && !mode_word(TRANSPONDER_MODES, *s.transponder_mode).empty();
    std::optional<bool> xpdr_off;
    if (by_mode) {
      const SwitchSlot& slot = parts.narration.switches()[kTransponderModeSlot];
      const bool steady_on = slot.seen && !slot.logged.is_flag ? mode_on(slot.logged.text) : mode_on(*s.transponder_mode);
      xpdr_off = !mode_on(*s.transponder_mode) && !steady_on;
    } else {
      xpdr_off = off_both(parts, kTransponderSlot, s.transponder);
    }
    if (measurable(core, Check::TRANSPONDER_TAKEOFF, xpdr_off) && *xpdr_off)
      took_off_with(Check::TRANSPONDER_TAKEOFF, "the transponder off or in standby");
  }

  // Landing lights at the touchdown sample.
  if (landed_now && measurable(core, Check::LANDING_LIGHTS_LANDING, s.landing_lights) &&
      off_both(parts, kLandingLightsSlot, s.landing_lights) == true)
    trip(core, Check::LANDING_LIGHTS_LANDING, Said("Landed with the landing lights off"));

  // Landing lights left on high up.
  if (s.landing_lights) {
    const bool on_both = *s.landing_lights && steady(parts, kLandingLightsSlot, s.landing_lights) == true;
    double high_ft = LIGHTS_HIGH_FT;
    bool active = false;
    if (flying && on_both) {
      for (const auto& f : st.fields)
        if (f.elev && distance_nm(s.lat, s.lon, f.lat, f.lon) <= HIGH_FIELD_RANGE_NM)
          high_ft = std::max(high_ft, *f.elev + HIGH_FIELD_CLEAR_FT);
      active = parts.air.compared_alt(s) > high_ft;
    }
    edge(core, parts.rules, Check::LANDING_LIGHTS_HIGH, true, active,
         [&] { return Said("Landing lights still on above {altitude}", {{"altitude", fl_text(high_ft)}}); });
  }

  // The simulator's own crash report.
  edge(core, parts.rules, Check::CRASH, s.crashed.has_value(), s.crashed == true,
       [] { return Said("The simulator reported a crash"); });

  edge(core, parts.rules, Check::SLEW, s.slew.has_value(), started && s.slew == true,
       [&] { return Said("Slew mode used {where}", {{"where", where()}}); });

  // Simulation rate: statistics, the check, and the rate changes while it stands.
  {
    const double rate = nonzero_rate_or_one(s);
    if (started || flying) st.max_sim_rate = std::max(st.max_sim_rate, rate);
    if (flying && rate > 1.05 && prev) st.sim_rate_seconds += std::clamp(s.t - prev->t, 0.0, 60.0);
    const bool now = edge(core, parts.rules, Check::SIM_RATE, s.sim_rate.has_value(), flying && rate > 1.05, [&] {
      return Said("Simulation rate {rate}× {where}", {{"rate", rate_value(rate)}, {"where", where()}});
    });
    if (now) {
      sim_rate_memory_ = rate;
    } else if (tripped(Check::SIM_RATE) && sim_rate_memory_ && std::fabs(rate - *sim_rate_memory_) > 0.05) {
      const bool raised = rate > *sim_rate_memory_;
      core.log_held("check", Said(raised ? "Simulation rate raised to {rate}× {where}" : "Simulation rate lowered to {rate}× {where}",
                         {{"rate", rate_value(rate)}, {"where", where()}}));
      sim_rate_memory_ = rate;
    } else if (!tripped(Check::SIM_RATE) && rate <= 1.05 && sim_rate_memory_) {
      core.log_held("check", Said("Simulation rate back to {rate}× {where}", {{"rate", rate_value(rate)}, {"where", where()}}));
      sim_rate_memory_.reset();
    }
  }

  // Pause: noted without counting on the ground after block off, counted in flight.
  if (s.paused) {
    if (*s.paused && started && !flying) {
      if (!tripped(Check::PAUSE)) {
        measurable(core, Check::PAUSE, true);
        core.log_held("check", Said("Paused {where}", {{"where", where()}}));
        set_tripped(Check::PAUSE, true);
      }
    } else {
      edge(core, parts.rules, Check::PAUSE, true, flying && *s.paused,
           [&] { return Said("Paused {where}", {{"where", where()}}); });
    }
    if (!*s.paused && prev && prev->paused == true)
      core.log_held("check", Said("Resumed after the pause {where}", {{"where", where()}}));
  }

  // Position jumps.
  if (started && core.jump_check()) {
    measurable(core, Check::TELEPORT, true);
    if (prev && st.phase != Phase::PREFLIGHT && !s.placed) {
      const double seconds = std::max(1.0, s.t - prev->t);
      const double speed = std::max({s.groundspeed_kt, prev->groundspeed_kt, JUMP_MIN_SPEED_KT}) *
                           std::max({nonzero_rate_or_one(s), nonzero_rate_or_one(*prev), 1.0});
      const double moved = distance_nm(prev->lat, prev->lon, s.lat, s.lon);
      if (moved > speed * JUMP_FACTOR * seconds / 3600 + JUMP_MARGIN_NM)
        trip(core, Check::TELEPORT,
             Said("Position jumped {miles} nm in {seconds} s {where}",
                  {{"miles", grouped(moved)}, {"seconds", grouped(seconds)}, {"where", where()}}));
    }
  }

  // Fuel added on the ground and in the air; nothing to measure while no fuel is reported.
  if (std::isfinite(s.fuel_kg)) {
    const double before_fuel = prev && std::isfinite(prev->fuel_kg) ? prev->fuel_kg : s.fuel_kg;
    // Swapped on purpose: a rise must hold over two samples, so a one-sample spike or dip never counts.
    const double low = std::max(s.fuel_kg, before_fuel);
    const double high = std::min(s.fuel_kg, before_fuel);
    auto rise = [&] { return high - *fuel_low_ > std::max(REFUEL_KG, 0.03 * *fuel_low_); };
    if (takeoff_now) fuel_low_.reset();
    if ((st.phase == Phase::PUSHBACK || st.phase == Phase::TAXI_OUT) && s.on_ground) {
      fuel_low_ = fuel_low_ ? std::min(*fuel_low_, low) : low;
      if (rise()) {
        core.log_held("fuel", "Fuel quantity increased from " + fmt_number(*fuel_low_) + " to " + fmt_number(high) + " kg");
        st.fuel_added += high - *fuel_low_;
        fuel_low_ = high;
      }
    } else if (AIRBORNE.contains(st.phase) || st.phase == Phase::LANDED || st.phase == Phase::TAXI_IN) {
      measurable(core, Check::REFUEL, true);
      if (!fuel_low_) fuel_low_ = s.fuel_kg;
      fuel_low_ = std::min(*fuel_low_, low);
      if (rise()) {
        const double from = *fuel_low_;
        if (AIRBORNE.contains(st.phase) || AIRBORNE.contains(before)) {
          trip(core, Check::REFUEL, Said("Fuel on board went up from {before} to {after} kg",
                                          {{"before", grouped(from)}, {"after", grouped(high)}}));
          st.fuel_added_air += high - from;
        } else {
          core.log_held("fuel", "Fuel quantity increased from " + fmt_number(from) + " to " + fmt_number(high) + " kg after landing");
          ground_rise_ = std::pair{ground_rise_ ? ground_rise_->first : from, high};
        }
        fuel_low_ = high;
      }
    }
  }
}

// ---------------------------------------------------------------- called by the landing sequence

void ChecksPart::refuel_at_lift_off(TrackerCore& core) {
  if (!ground_rise_) return;
  const auto [from, to] = *ground_rise_;
  ground_rise_.reset();
  measurable(core, Check::REFUEL, true);
  trip(core, Check::REFUEL,
       Said("Fuel on board went up from {before} to {after} kg", {{"before", grouped(from)}, {"after", grouped(to)}}));
  core.st().fuel_added_air += to - from;
}

void ChecksPart::touchdown_tail_strike_check(TrackerCore& core, const Snapshot&) {
  const auto pitch = finite_or_empty(core.st().touchdown_pitch_deg);
  const auto limit = tail_pitch(type_of(core), false);
  if (!measurable(core, Check::TAILSTRIKE, pitch.has_value() && limit.has_value())) return;
  if (*pitch > *limit && !tripped(Check::TAILSTRIKE)) {
    trip(core, Check::TAILSTRIKE,
         Said("Pitch {degrees}° at the touchdown: tail strike risk", {{"degrees", fmt_fixed(*pitch, 1)}}));
    set_tripped(Check::TAILSTRIKE, true);
  }
}

void ChecksPart::touchdown_checks(TrackerCore& core, const Snapshot& figures) {
  TrackerState& st = core.st();
  // Touchdown speed against the type's limit.
  if (!core.speed_check_off()) {
    const auto limit = touchdown_limit(type_of(core), st.landing_vref_kt);
    const auto ias = finite_or_empty(figures.ias_kt);
    if (limit && measurable(core, Check::TOUCHDOWN_SPEED, ias) && *ias > *limit)
      trip(core, Check::TOUCHDOWN_SPEED, Said("Touched down at {speed} kt, too fast for the type (limit {limit} kt)",
                                            {{"speed", whole_value(*ias)}, {"limit", *limit}}));
  }
  // A touchdown with the gear up or far too fast is a crash. Only the measured touchdown
  // speed counts: a missed touchdown has none, and the figures' speed may be long stale.
  const auto speed = finite_or_empty(st.touchdown_speed_kt);
  const bool gear_up = st.last_airborne && st.last_airborne->gear_down == false;
  if (gear_up) {
    trip(core, Check::CRASH, Said("Touched down {why}: counted as a crash", {{"why", Said("with the gear up")}}));
  } else if (speed && *speed > CRASH_TOUCHDOWN_KT) {
    trip(core, Check::CRASH,
         Said("Touched down {why}: counted as a crash", {{"why", Said("at {speed} kt", {{"speed", whole_value(*speed)}})}}));
  }
}

void ChecksPart::restart_taxi_in_check(TrackerCore& core) {
  taxi_in_judged_ = false;
  taxi_touchdown_t_ = core.st().touchdown_t;
}

}  // namespace acars::tracking
