// The flight-data recorder.
//
// Every value that must survive a resume lives in the typed saved record, in the key order its
// saved form was written in; a saved value of the wrong type (a damaged saved flight) counts as
// absent and is written back as it came until the recorder writes that key.
#include "acars/tracking/flight_data.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "acars/common/numbers.hpp"
#include "acars/tracking/tracker_helpers.hpp"
#include "acars/tracking/tracker_landing.hpp"
#include "acars/tracking/tracker_parts.hpp"

namespace acars::tracking {

using detail::finite_or_empty;
using detail::kDeg;
using detail::signed_grouped;

// ---------------------------------------------------------------- sun and localizer

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) noexcept {
  // The year is counted from March, so that a leap day falls at its end and January and February
  // belong to the year before. Eras are blocks of 400 years, 146,097 days each, with the quotient
  // rounded down for negative years as well.
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year, from 0; the months from March run in groups of five with 153
  // days. For 1 May 2026 this is (153 * 2 + 2) / 5 + 0 = 61.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1 May 2026, era 5 gives 730,485 days and year 26 of the era 9,557 more; taking off
  // 719,468, the days from 0000-03-01 to 1970-01-01, leaves 20,574.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The civil year of a day count since 1970-01-01.
constexpr std::int64_t year_of_days(std::int64_t z) noexcept {
  // Runs days_from_civil backwards on the same March-based count and returns just the year. Day -1
  // becomes 719,467, which lies in era 4, year 369, month index 9, so December 1969.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return y + (m <= 2 ? 1 : 0);
}

static_assert(days_from_civil(1970, 1, 1) == 0);
static_assert(days_from_civil(2026, 5, 1) == 20574);
static_assert(year_of_days(20574) == 2026 && year_of_days(-1) == 1969);

// 0001-01-01T00:00:00Z and 10000-01-01T00:00:00Z in seconds since 1970.
constexpr double kFirstUtc = -62135596800.0;
constexpr double kEndUtc = 253402300800.0;
static_assert(days_from_civil(1, 1, 1) * 86400.0 == kFirstUtc);
static_assert(days_from_civil(10000, 1, 1) * 86400.0 == kEndUtc);

}  // namespace

// Height of the sun above the horizon in degrees, negative below it, from a short Fourier series
// for the date and the local hour angle. East longitude is positive. Empty for a value that is not
// finite or a time outside the years 1 to 9999.
std::optional<double> sun_elevation(double lat_deg, double lon_deg, double utc_s) noexcept {
  if (!std::isfinite(lat_deg) || !std::isfinite(lon_deg) || !std::isfinite(utc_s))
    return std::nullopt;
  if (utc_s < kFirstUtc || utc_s >= kEndUtc) return std::nullopt;
  // The range check above keeps the day count well inside int64.
  const double day_start = std::floor(utc_s / 86400.0);
  const auto days = static_cast<std::int64_t>(day_start);
  const double hour = (utc_s - day_start * 86400.0) / 3600.0;
  const double day_of_year =
      static_cast<double>(days - days_from_civil(year_of_days(days), 1, 1) + 1);

  // Angle of the year in radians, 0 at noon UTC on 1 January; the divisor stays 365 in a leap year
  // too.
  const double g = 2 * std::numbers::pi / 365 * (day_of_year - 1 + (hour - 12) / 24);
  // Each taken once: the library calls may set errno, so the compiler does not share them.
  const double cos_g = std::cos(g), sin_g = std::sin(g);
  const double cos_2g = std::cos(2 * g), sin_2g = std::sin(2 * g);
  const double decl = 0.006918 - 0.399912 * cos_g + 0.070257 * sin_g - 0.006758 * cos_2g +
                      0.000907 * sin_2g - 0.002697 * std::cos(3 * g) + 0.00148 * std::sin(3 * g);
  const double eqtime = 229.18 * (0.000075 + 0.001868 * cos_g - 0.032077 * sin_g -
                                  0.014615 * cos_2g - 0.040849 * sin_2g);
  // True solar time in minutes, 4 to a degree of longitude, becomes an angle that is 0 at solar
  // noon. At longitude 0 and 12:00 UTC it is 720 / 4 - 180 = 0, apart from eqtime. It may leave
  // the range of -180 to 180, which the cosine does not mind.
  const double hour_angle = (60 * hour + eqtime + 4 * lon_deg) / 4 - 180;
  const double lat = lat_deg * kDeg;
  // Rounding can push the sum just past 1 or -1, for which acos would return NaN; the clamp
  // prevents that.
  const double cos_zenith = std::clamp(
      std::sin(lat) * std::sin(decl) + std::cos(lat) * std::cos(decl) * std::cos(hour_angle * kDeg),
      -1.0, 1.0);
  return 90 - std::acos(cos_zenith) / kDeg;
}

// Within the localizer range, ILS channels have an odd first decimal: 110.35 MHz gives 11035
// hundredths, digit 3, so true; 110.20 gives digit 2, so false. Rounding to hundredths first
// matters, as a product just under 11030 would otherwise be cut to 11029 and read as even.
bool is_ils(double mhz) noexcept {
  if (!std::isfinite(mhz) || mhz < kLocMinMhz || mhz > kLocMaxMhz) return false;
  // In range, so the hundredths fit an int64 comfortably.
  const auto hundredths = static_cast<std::int64_t>(round_half_even(mhz * 100));
  return (hundredths / 10) % 10 % 2 == 1;
}

// ---------------------------------------------------------------- text helpers

namespace {

using detail::FlightRecord;

// The highest finite value of a per-engine list.
std::optional<double> highest(const std::optional<std::vector<double>>& values) {
  if (!values) return std::nullopt;
  std::optional<double> best;
  for (double x : *values)
    if (std::isfinite(x) && (!best || x > *best)) best = x;
  return best;
}

// Copies the number under `key` rounded to `digits` (a whole number at 0), when there is one.
void put_rounded(Json& out, const char* key, const std::optional<double>& x, int digits) {
  if (auto r = rounded(x, digits)) out[key] = rounded_json(r, digits);
}

// Copies the real `k` of `rec` under its own name, rounded.
template <typename Rec>
void copy_rounded(Json& out, const Rec& rec, std::size_t k, int digits) {
  put_rounded(out, Rec::kNames[k].data(), rec.real(k), digits);
}

// Copies the flag `k` of `rec` when it is one.
template <typename Rec>
void copy_flag(Json& out, const Rec& rec, std::size_t k) {
  if (rec.own(k)) out[Rec::kNames[k].data()] = rec.flag(k);
}

// Copies a whole number: the record's own, or a saved one too large for it.
template <typename Rec>
void copy_whole(Json& out, const Rec& rec, std::size_t k, const std::optional<std::int64_t>& own) {
  // A kept saved value takes precedence; one that is not an integer is left out rather than
  // replaced by own.
  if (const Json* kept = rec.kept(k)) {
    if (kept->is_number_integer()) out[Rec::kNames[k].data()] = *kept;
  } else if (rec.has(k) && own) {
    out[Rec::kNames[k].data()] = *own;
  }
}

// A whole-number text of three digits at least ("090", "350").
std::string three_digits(double x) {
  std::string digits = fmt_fixed(x, 0);
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  return digits;
}

// A whole number as a message value; the text of the number when it does not fit an integer.
Said::Value whole_or_text(double x) {
  if (auto n = round_to_int64(x)) return Said::Value(static_cast<long long>(*n));
  return Said::Value(fmt_fixed(x, 0));
}

// "at FL350", "at 5,000 ft", or "on the ground".
std::string where_text(const Parts& parts, const Snapshot& s) {
  if (s.on_ground) return "on the ground";
  return "at " + fl_text(parts.air.compared_alt(s));
}

// " (ALT FL350, HDG 090, SPD 250 kt, VS +1,500 fpm)" with what was read; "" when nothing.
std::string selected_values(const Snapshot& s) {
  std::vector<std::string> parts;
  if (auto alt = finite_or_empty(s.ap_alt_ft))
    parts.push_back(*alt >= 10000 ? "ALT FL" + three_digits(round_half_even(*alt / 100))
                                  : "ALT " + fmt_number(*alt, 0) + " ft");
  if (auto hdg = finite_or_empty(s.ap_hdg)) {
    // Rounded before the modulo, so 359.7 becomes 360, then 0, and is shown as 360 like a heading
    // of 0.
    double h = floored_mod(round_half_even(*hdg), 360.0);
    if (h == 0) h = 360;
    parts.push_back("HDG " + three_digits(h));
  }
  if (auto spd = finite_or_empty(s.ap_spd_kt); spd && *spd >= kApSpdMinKt)
    parts.push_back("SPD " + fmt_fixed(*spd, 0) + " kt");
  if (auto vs = finite_or_empty(s.ap_vs_fpm); vs && std::fabs(*vs) >= kApVsMinFpm)
    parts.push_back("VS " + signed_grouped(*vs) + " fpm");
  if (parts.empty()) return {};
  std::string out = " (";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ", ";
    out += parts[i];
  }
  out += ")";
  return out;
}

bool in_approach_phase(Phase p) noexcept { return p == Phase::kDescent || p == Phase::kApproach; }

// Runs a hold timer: cleared while `on` is false, started on its first true sample, left as it
// is while the reading is missing (`on` empty); answers whether the condition has held `hold_s`.
bool hold_for(std::optional<double>& since, std::optional<bool> on, double t, double hold_s) {
  // A missing reading answers false but keeps the start time, so the next true sample counts the
  // unread stretch as held.
  if (!on) return false;
  if (!*on) {
    since.reset();
    return false;
  }
  if (!since) since = t;
  return t - *since >= hold_s;
}

}  // namespace

// ---------------------------------------------------------------- the recorder

FlightData::FlightData(const Json& saved) {
  // Anything but an object, such as null, leaves the default-constructed record.
  if (saved.is_object()) rec_ = FlightRecord::from_json(saved);
}

// Starts the waiting time anew whenever the value differs from the pending one. True means a
// change, the moment at which callers store the text for a later log line; an unchanged value
// keeps its since.
bool FlightData::restart(Pending& p, double value, double t) {
  if (p.value && *p.value == value) return false;
  p.value = value;
  p.since = t;
  return true;
}

// Takes one sample; before is compared with core.phase() to find phase changes. core.last() must
// still be the previous sample here, since the step is the difference to it. The order of the
// calls matters: cabin sets the live and dead flags that checks reads for the same sample.
void FlightData::feed(TrackerCore& core, Parts& parts, Phase before, const Snapshot& s,
                      PhaseSet airborne) {
  // The door rule trusts the door reading only once it has read closed.
  if (s.door_open == false) rec_.set_flag(FlightRecord::kDoorClosedSeen, true);
  // Recorded between block off and arrival, never while paused.
  if (!core.block_off() || core.phase() == Phase::kArrived || s.paused == true) return;
  // In the air, and the step since the last sample (0 across a gap).
  const bool flying = airborne.contains(core.phase()) && !s.on_ground;
  double step = core.last() ? s.t - core.last()->t : 0;
  // Written as a negation so that a NaN step fails as well. A step of 0 turns off the time sums,
  // while the extremes and switches still see the sample.
  if (!(step > 0 && step <= kMaxStepS)) step = 0;

  times(core, s, flying, step);
  extremes(core, parts, s, flying, step);
  takeoff(core, before, s, flying, airborne);
  autopilot(core, parts, s, flying);
  selected_altitude(core, parts, s);
  landing(core, before, s, airborne);
  ils(core, s, flying);
  cabin(parts, s, flying);
  checks(core, parts, s, flying);
  radios(core, parts, s);
}

// Air, night, cloud and autopilot time.
void FlightData::times(TrackerCore& core, const Snapshot& s, bool flying, double step) {
  if (!flying || step <= 0) return;
  rec_.add(FlightRecord::kAirS, step);
  const auto sim_utc = finite_or_empty(s.sim_utc);
  // Without a simulator clock the night is judged by the wall time of the sample, and the record
  // notes which clock the latest step used.
  const double utc = sim_utc ? *sim_utc : core.sample_wall();
  rec_.set_clock(sim_utc ? "sim" : "computer");
  if (auto sun = sun_elevation(s.lat, s.lon, utc); sun && *sun < kNightSunDeg)
    rec_.add(FlightRecord::kNightS, step);
  const auto visibility = finite_or_empty(s.visibility_m);
  // Cloud or visibility alone is enough to judge this; kImcRead lets out() tell a flight with 0
  // minutes from one without readings.
  if (s.in_cloud || visibility) {
    rec_.set_flag(FlightRecord::kImcRead, true);
    if (s.in_cloud == true || (visibility && *visibility < kImcVisibilityM))
      rec_.add(FlightRecord::kImcS, step);
  }
  // Only the time with a reading forms the base for ap_pct, so samples without one do not lower
  // the share.
  if (s.ap_on) {
    rec_.add(FlightRecord::kApReadS, step);
    if (*s.ap_on) rec_.add(FlightRecord::kApS, step);
  }
}

// Extremes and the cruise sums.
void FlightData::extremes(TrackerCore& core, Parts& parts, const Snapshot& s, bool flying,
                          double step) {
  if (flying) {
    if (auto x = finite_or_empty(s.tas_kt)) rec_.keep_max(FlightRecord::kMaxTasKt, *x);
    if (auto x = finite_or_empty(s.mach)) rec_.keep_max(FlightRecord::kMaxMach, *x);
    if (auto x = finite_or_empty(s.oat_c)) rec_.keep_min(FlightRecord::kMinOatC, *x);
  }
  // Outside the flying test, so the temperatures on the ground after block off count too.
  if (auto egt = highest(s.egt_c)) rec_.keep_max(FlightRecord::kMaxEgtC, *egt);
  if (core.phase() != Phase::kCruise || !flying || step <= 0) return;
  using detail::CruiseSums;
  CruiseSums& sums = rec_.cruise_at();
  sums.add(CruiseSums::kS, step);
  auto add_weighted = [&](CruiseSums::Key k, const std::optional<double>& x) {
    if (x) sums.add_weighted(k, *x, step);
  };
  const double alt = parts.air.compared_alt(s);
  add_weighted(CruiseSums::kLevel, std::isfinite(alt) ? std::optional<double>(alt) : std::nullopt);
  add_weighted(CruiseSums::kTas, finite_or_empty(s.tas_kt));
  add_weighted(CruiseSums::kMach, finite_or_empty(s.mach));
  add_weighted(CruiseSums::kOat, finite_or_empty(s.oat_c));
}

// The take-off roll's N1 and the take-off record.
void FlightData::takeoff(TrackerCore& core, Phase before, const Snapshot& s, bool flying,
                         PhaseSet airborne) {
  using detail::TakeoffData;
  const auto n1 = highest(s.n1);
  if (core.phase() == Phase::kTaxiOut && s.on_ground) {
    // Collects the highest N1 of the current roll. Slowing below kRollN1ForgetKt drops it, so an
    // aborted roll does not feed the next take-off; at speeds that meet neither test it stays.
    if (s.groundspeed_kt >= kRollN1Kt) {
      if (n1) rec_.keep_max(FlightRecord::kRollN1, *n1);
    } else if (s.groundspeed_kt < kRollN1ForgetKt) {
      rec_.erase(FlightRecord::kRollN1);
    }
  }
  // Only on entering the take-off from a phase on the ground; a change to it from an airborne
  // phase keeps the first record.
  if (core.phase() == Phase::kTakeoff && before != Phase::kTakeoff && !airborne.contains(before)) {
    // A fresh record replaces the former one whole, so a reading missing now cannot leave an older
    // value behind.
    TakeoffData rec;
    auto put = [&](TakeoffData::Key k, const std::optional<double>& x) {
      if (auto v = finite_or_empty(x)) rec.set_real(k, *v);
    };
    put(TakeoffData::kWeightKg, s.weight_kg);
    put(TakeoffData::kFuelKg, s.fuel_kg);
    put(TakeoffData::kCgPct, s.cg_pct);
    put(TakeoffData::kTrim, s.trim);
    put(TakeoffData::kOatC, s.oat_c);
    put(TakeoffData::kVisibilityM, s.visibility_m);
    if (s.autobrake) rec.set_autobrake(*s.autobrake);
    put(TakeoffData::kN1Pct, rec_.real(FlightRecord::kRollN1));
    rec_.erase(FlightRecord::kRollN1);
    rec_.takeoff_data = std::move(rec);
    rec_.put(FlightRecord::kTakeoff);
  }
  // The thrust set just after the lift-off counts too (a rolling take-off reaches it late).
  if (flying && n1 && core.takeoff_t() && s.t >= *core.takeoff_t() &&
      s.t - *core.takeoff_t() <= kLiftoffN1S && rec_.own(FlightRecord::kTakeoff))
    rec_.takeoff_data.keep_max(TakeoffData::kN1Pct, *n1);
}

// Autopilot and autothrottle.
void FlightData::autopilot(TrackerCore& core, Parts& parts, const Snapshot& s, bool flying) {
  using detail::Switches;
  // Binds one switch to its reading and its pending state by reference, so changes to item.pending
  // go into ap_ or at_ and last until the next sample.
  struct Item {
    Switches::Key key;
    const char* name;
    const std::optional<bool>& reading;
    Pending& pending;
    bool is_ap;
  };
  for (const Item& item : {Item{Switches::kApOn, "Autopilot", s.ap_on, ap_, true},
                           Item{Switches::kAtOn, "Autothrottle", s.at_on, at_, false}}) {
    if (!item.reading) continue;
    const bool on = *item.reading;
    Pending& p = item.pending;
    if (restart(p, on ? 1 : 0, s.t)) {
      // The text and the landing note describe where the switch moved, not where it settled.
      const auto gate = flying ? finite_or_empty(gate_height(core, s)) : std::nullopt;
      p.gate_ft = gate;
      p.in_approach = flying && in_approach_phase(core.phase());
      p.at = gate && *gate < kApHeightTextFt ? fmt_number(*gate, 0) + " ft above the runway"
                                             : where_text(parts, s);
      p.selected = item.is_ap && on ? selected_values(s) : std::string();
    }
    // Only a position held for kApSteadyS counts. A switch flicked and put back within that time
    // ends on the logged value and is passed over below.
    if (s.t - p.since < kApSteadyS) continue;
    Switches& switches = rec_.switches_at();
    const bool was_logged = switches.own(item.key);
    if (was_logged && switches.flag(item.key) == on) continue;
    switches.set_flag(item.key, on);
    // The first settled position is only noted as the baseline; with no earlier one there is no
    // change to log.
    if (!was_logged) continue;
    std::string text = item.name;
    text += on ? " on " : " off ";
    text += p.at;
    if (on) text += p.selected;
    core.log_held("autopilot", std::move(text));
    // A disconnection low on the approach also goes into the landing record, with a negative gate
    // height raised to 0.
    if (item.is_ap && !on && p.in_approach && p.gate_ft && *p.gate_ft < kApOffNoteFt)
      rec_.landing_at().set_ap_off(std::max(0.0, *p.gate_ft), false);
  }
}

// The selected altitude.
void FlightData::selected_altitude(TrackerCore& core, Parts& parts, const Snapshot& s) {
  const auto alt = finite_or_empty(s.ap_alt_ft);
  if (!alt) return;
  const double value = round_half_even(*alt);
  if (restart(alt_, value, s.t)) alt_.at = where_text(parts, s);
  // A knob still turning restarts the wait, and the stored place moves along with it, so the log
  // names where the final value was set.
  if (s.t - alt_.since < kAltSteadyS) return;
  const auto shown = rec_.real(FlightRecord::kApAlt);
  // Measured against the last noted altitude, not the last sample, so small steps add up until
  // they reach kAltChangeFt.
  if (shown && std::fabs(value - *shown) < kAltChangeFt) return;
  rec_.set_real(FlightRecord::kApAlt, value);
  if (shown) core.log_held("autopilot", "Selected altitude " + fl_text(value) + " " + alt_.at);
}

// The landing record.
void FlightData::landing(TrackerCore& core, Phase before, const Snapshot& s, PhaseSet airborne) {
  using detail::LandingData;
  // Each change from an airborne phase to landed clears the reverser note, so the last landing is
  // the one described.
  if (core.phase() == Phase::kLanded && airborne.contains(before)) {
    LandingData& rec = rec_.landing_at();
    rec.erase(LandingData::kReversers);
    if (s.autobrake) rec.set_autobrake(*s.autobrake);
    // An autopilot still engaged at the touchdown is stored as height 0 with the second argument
    // set, unlike the disconnection in autopilot().
    if (s.ap_on == true) rec.set_ap_off(0, true);
  }
  if ((core.phase() != Phase::kLanded && core.phase() != Phase::kTaxiIn) || !s.on_ground ||
      !s.reversers || !core.touchdown_t())
    return;
  const double since = s.t - *core.touchdown_t();
  if (!(since >= 0 && since <= kReversersS)) return;
  LandingData& rec = rec_.landing_at();
  const bool has = rec.own(LandingData::kReversers);
  if (*s.reversers) {
    if (has && rec.flag(LandingData::kReversers)) return;
    rec.set_flag(LandingData::kReversers, true);
    core.log_held("landing", "Reverse thrust used at " + fmt_fixed(s.groundspeed_kt, 0) + " kt");
  } else if (!has) {
    // A provisional no, which a true reading inside the window can still turn to yes.
    rec.set_flag(LandingData::kReversers, false);
  }
}

// The ILS record.
void FlightData::ils(TrackerCore& core, const Snapshot& s, bool flying) {
  using detail::IlsData;
  if (!flying) return;
  const auto gate =
      in_approach_phase(core.phase()) ? finite_or_empty(gate_height(core, s)) : std::nullopt;
  // Rising above kIlsForgetFt, leaving the approach phases or losing the gate height closes the
  // record, and the next entry into the band starts a new one. A height outside the band but not
  // above kIlsForgetFt leaves it open, so wavering around the top does not restart it.
  if (!gate || *gate > kIlsForgetFt) {
    ils_open_ = false;
    return;
  }
  if (*gate > kIlsTopFt || *gate < kIlsBottomFt) return;
  const auto mhz = finite_or_empty(s.nav1_mhz);
  const auto loc = finite_or_empty(s.loc_dots);
  const auto gs = finite_or_empty(s.gs_dots);
  if (!s.nav1_loc && !mhz && !loc) return;
  // The simulator's localizer flag decides when there is one, then the frequency; a deviation
  // alone counts as not tuned.
  const bool tuned = s.nav1_loc ? *s.nav1_loc : mhz ? is_ils(*mhz) : false;
  // True for a missing reading too: just an explicit false rules the glideslope out.
  const bool glideslope = s.nav1_gs != false;
  if (!ils_open_) {
    ils_open_ = true;
    // First sample in the band: the frequency and the deviations at this height are stored as the
    // entry values, replacing those of an earlier approach.
    IlsData rec;
    rec.set_flag(IlsData::kTuned, tuned);
    if (mhz) rec.set_real(IlsData::kMhz, *mhz);
    if (tuned && loc) rec.set_real(IlsData::kLoc1000, *loc);
    if (tuned && glideslope && gs) rec.set_real(IlsData::kGs1000, *gs);
    rec_.ils_data = std::move(rec);
    rec_.put(FlightRecord::kIls);
  }
  if (!tuned) return;
  IlsData& rec = rec_.ils_at();
  rec.set_flag(IlsData::kTuned, true);
  // Deviations carry a sign for the side, so the largest is sought by magnitude: -1.2 counts over
  // 0.8.
  if (loc) rec.keep_max(IlsData::kMaxLoc, std::fabs(*loc));
  if (glideslope && gs) rec.keep_max(IlsData::kMaxGs, std::fabs(*gs));
}

// The cabin record.
void FlightData::cabin(Parts& parts, const Snapshot& s, bool flying) {
  using detail::CabinData;
  if (rec_.flag(FlightRecord::kCabinDead)) return;
  const auto alt = finite_or_empty(s.cabin_alt_ft);
  // Comes before the flying test, so a reading on the ground can prove the cabin altitude live as
  // well. A source that stays near 0 does not become live.
  if (alt && std::fabs(*alt) > kCabinLiveFt) rec_.set_flag(FlightRecord::kCabinLive, true);
  if (!flying) return;
  if (alt) {
    // A simulator without pressurisation reports the aircraft's own altitude as the cabin's.
    const double tracked = parts.air.compared_alt(s);
    // Low down, a working cabin can match the aircraft's altitude too, so the test applies only
    // above kCabinDeadAboveFt. It looks at both the tracked and the reported altitude, as the
    // cabin value may copy either.
    if (tracked > kCabinDeadAboveFt && (std::fabs(*alt - tracked) <= kCabinDeadMarginFt ||
                                        std::fabs(*alt - s.altitude_ft) <= kCabinDeadMarginFt)) {
      rec_.set_flag(FlightRecord::kCabinDead, true);
      // What was collected before came from the same unusable reading, so key and data both go.
      rec_.erase(FlightRecord::kCabin);
      rec_.cabin_data = CabinData{};
      return;
    }
  }
  if (!rec_.flag(FlightRecord::kCabinLive)) return;
  const auto rate = finite_or_empty(s.cabin_vs_fpm);
  if (!alt && !rate) return;
  CabinData& rec = rec_.cabin_at();
  if (alt) rec.keep_max(CabinData::kMaxAltFt, *alt);
  if (rate) {
    rec.keep_max(CabinData::kMaxClimbFpm, *rate);
    rec.keep_min(CabinData::kMaxDescentFpm, *rate);
  }
}

// cabin_climb, door_moving and icing, and the highest ice.
void FlightData::checks(TrackerCore& core, Parts& parts, const Snapshot& s, bool flying) {
  const auto rate = finite_or_empty(s.cabin_vs_fpm);
  const bool live = rec_.flag(FlightRecord::kCabinLive) && !rec_.flag(FlightRecord::kCabinDead);
  const bool cabin_read = flying && live && rate;
  // Out of the rule's situation the timer stops; a reading missing in it leaves the timer running.
  auto judged = [](bool situation, bool read, bool active) -> std::optional<bool> {
    // Three answers for hold_for: false clears the timer, empty leaves it, and the active value
    // runs or clears it.
    if (!situation) return false;
    if (!read) return std::nullopt;
    return active;
  };
  const bool climbing = hold_for(
      cabin_since_, judged(flying && live, rate.has_value(), rate && *rate > kCabinClimbFpm), s.t,
      kCabinClimbS);
  // climbing is true only with a rate in hand, since hold_for answers false on a missing one; the
  // message relies on that for *rate.
  edge(core, parts.rules, Check::kCabinClimb, cabin_read, climbing, [&] {
    return Said(
        "Cabin climbing at {rate} fpm {where}",
        {{"rate", fmt_number(*rate, 0)},
         {"where", Said("at {altitude}", {{"altitude", fl_text(parts.air.compared_alt(s))}})}});
  });

  const bool closed_seen = rec_.flag(FlightRecord::kDoorClosedSeen);
  const bool door_read = s.door_open.has_value() && closed_seen;
  // Flying counts as moving at any speed, so a hover with an open door is included.
  const bool moving = flying || s.groundspeed_kt > kDoorMovingKt;
  const bool door_open = hold_for(
      door_since_, judged(closed_seen, s.door_open.has_value(), s.door_open == true && moving), s.t,
      kDoorOpenS);
  edge(core, parts.rules, Check::kDoorMoving, door_read, door_open, [&] {
    return Said("Door open while moving at {speed} kt",
                {{"speed", whole_or_text(s.groundspeed_kt)}});
  });

  const auto ice = finite_or_empty(s.ice);
  const bool ice_read = flying && ice && s.anti_ice;
  // ice is a fraction, so 0.25 is 25 percent. The order of the tests keeps *ice and *s.anti_ice
  // from being read when empty.
  const bool icing_now = ice_read && *ice * 100 >= kIcingPct && !*s.anti_ice;
  const bool icing =
      hold_for(ice_since_, judged(flying, ice && s.anti_ice, icing_now), s.t, kIcingS);
  edge(core, parts.rules, Check::kIcing, ice_read, icing, [&] {
    return Said("Ice building on the airframe ({percent}%) with the anti-ice off",
                {{"percent", whole_or_text(*ice * 100)}});
  });
  // Needs no anti-ice reading, so the maximum is kept even where the icing check cannot judge.
  if (flying && ice) rec_.keep_max(FlightRecord::kMaxIcePct, *ice * 100);
}

// COM1 and COM2.
void FlightData::radios(TrackerCore& core, Parts& parts, const Snapshot& s) {
  using detail::Switches;
  struct Item {
    Switches::Key key;
    const char* name;
    const std::optional<double>& reading;
    Pending& pending;
  };
  for (const Item& item : {Item{Switches::kCom1Mhz, "COM1", s.com1_mhz, com1_},
                           Item{Switches::kCom2Mhz, "COM2", s.com2_mhz, com2_}}) {
    const auto mhz = finite_or_empty(item.reading);
    if (!mhz || *mhz < kComMinMhz || *mhz >= kComMaxMhz) continue;
    // Three decimals even out noise in the double, so 118.2750001 and 118.275 are one frequency
    // and do not restart the wait.
    const double value = round_half_even(*mhz, 3);
    Pending& p = item.pending;
    if (restart(p, value, s.t)) p.at = where_text(parts, s);
    if (s.t - p.since < kComSteadyS) continue;
    Switches& switches = rec_.switches_at();
    const auto logged = switches.real(item.key);
    // An empty logged never equals a value, so the first steady frequency is stored, and the test
    // after that keeps it out of the log.
    if (logged == value) continue;
    switches.set_real(item.key, value);
    if (logged)
      core.log_held("radio", std::string(item.name) + " " + fmt_fixed(value, 3) + " " + p.at);
  }
}

// ---------------------------------------------------------------- the summary

Json FlightData::out() const {
  using detail::CabinData;
  using detail::CruiseSums;
  using detail::IlsData;
  using detail::LandingData;
  using detail::TakeoffData;
  Json d = Json::object();
  // No time in the air leaves out the whole group, night and clock included.
  const double air_s = rec_.real(FlightRecord::kAirS).value_or(0);
  if (air_s > 0) {
    put_rounded(d, "air_min", air_s / 60, 0);
    put_rounded(d, "night_min", rec_.real(FlightRecord::kNightS).value_or(0) / 60, 0);
    d["clock"] = rec_.own(FlightRecord::kClock) && rec_.clock_name == "sim" ? "sim" : "computer";
  }
  if (rec_.flag(FlightRecord::kImcRead))
    put_rounded(d, "imc_min", rec_.real(FlightRecord::kImcS).value_or(0) / 60, 0);
  // Share of the time with a reading, not of the flight: 3,000 s on out of 4,000 s read is 75. The
  // test on *read also avoids a division by 0.
  if (auto read = rec_.real(FlightRecord::kApReadS); read && *read > 0)
    put_rounded(d, "ap_pct", 100 * rec_.real(FlightRecord::kApS).value_or(0) / *read, 0);
  copy_rounded(d, rec_, FlightRecord::kMaxTasKt, 0);
  copy_rounded(d, rec_, FlightRecord::kMaxMach, 3);
  copy_rounded(d, rec_, FlightRecord::kMinOatC, 0);
  copy_rounded(d, rec_, FlightRecord::kMaxEgtC, 0);
  copy_rounded(d, rec_, FlightRecord::kMaxIcePct, 0);

  if (rec_.own(FlightRecord::kCruiseSum)) {
    const CruiseSums& sums = rec_.cruise;
    const double cruise_s = sums.real(CruiseSums::kS).value_or(0);
    if (cruise_s >= kCruiseMinS) {
      Json cruise = Json::object();
      put_rounded(cruise, "minutes", cruise_s / 60, 0);
      // Digits of -2 round to the nearest hundred: an average of 35,040 ft becomes 35,000, written
      // as a whole number.
      put_rounded(cruise, "level_ft", rounded(sums.average(CruiseSums::kLevel), -2), 0);
      put_rounded(cruise, "tas_kt", sums.average(CruiseSums::kTas), 0);
      put_rounded(cruise, "mach", sums.average(CruiseSums::kMach), 3);
      put_rounded(cruise, "oat_c", sums.average(CruiseSums::kOat), 0);
      d["cruise"] = std::move(cruise);
    }
  }

  // A record only when the map holds one with a key at least.
  auto record = [&](FlightRecord::Key k, const auto& rec) { return rec_.own(k) && !rec.empty(); };
  // A record whose values were all unusable is left out instead of appearing as an empty object.
  auto add_record = [&](const char* key, Json rec) {
    if (!rec.empty()) d[key] = std::move(rec);
  };
  if (const TakeoffData& rec = rec_.takeoff_data; record(FlightRecord::kTakeoff, rec)) {
    Json t = Json::object();
    copy_rounded(t, rec, TakeoffData::kWeightKg, 0);
    copy_rounded(t, rec, TakeoffData::kFuelKg, 0);
    copy_rounded(t, rec, TakeoffData::kCgPct, 1);
    copy_rounded(t, rec, TakeoffData::kTrim, 2);
    copy_rounded(t, rec, TakeoffData::kOatC, 0);
    copy_rounded(t, rec, TakeoffData::kVisibilityM, 0);
    copy_whole(t, rec, TakeoffData::kAutobrake, rec.autobrake_setting);
    copy_rounded(t, rec, TakeoffData::kN1Pct, 1);
    add_record("takeoff", std::move(t));
  }
  if (const LandingData& rec = rec_.landing_data; record(FlightRecord::kLanding, rec)) {
    Json l = Json::object();
    put_rounded(l, "ap_off_ft", rec.has(LandingData::kApOffFt) ? rec.ap_off : std::nullopt, 0);
    copy_whole(l, rec, LandingData::kAutobrake, rec.autobrake_setting);
    // A false flag is copied too, so a landing without reverse thrust differs from one without a
    // reading.
    copy_flag(l, rec, LandingData::kReversers);
    add_record("landing", std::move(l));
  }
  if (const IlsData& rec = rec_.ils_data; record(FlightRecord::kIls, rec)) {
    Json i = Json::object();
    copy_flag(i, rec, IlsData::kTuned);
    for (IlsData::Key k :
         {IlsData::kMhz, IlsData::kLoc1000, IlsData::kGs1000, IlsData::kMaxLoc, IlsData::kMaxGs})
      copy_rounded(i, rec, k, 2);
    add_record("ils", std::move(i));
  }
  if (const CabinData& rec = rec_.cabin_data; record(FlightRecord::kCabin, rec)) {
    Json c = Json::object();
    for (CabinData::Key k :
         {CabinData::kMaxAltFt, CabinData::kMaxClimbFpm, CabinData::kMaxDescentFpm})
      copy_rounded(c, rec, k, 0);
    add_record("cabin", std::move(c));
  }
  return d;
}

}  // namespace acars::tracking
