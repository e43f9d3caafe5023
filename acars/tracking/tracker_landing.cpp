// Landing and approach analysis.
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string_view>
#include <utility>

#include "acars/common/clock.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/numbers.hpp"
#include "acars/tracking/aircraft_types.hpp"
#include "acars/tracking/feedback.hpp"
#include "acars/tracking/readings.hpp"
#include "acars/tracking/tracker_helpers.hpp"
#include "acars/tracking/tracker_parts.hpp"

namespace acars::tracking {

using detail::finite_or_empty;

namespace {

// The wall time of a touchdown record; empty for a clock outside the calendar, as a track point.
std::optional<std::string> record_time(const TrackerCore& core) {
  // The touchdown is still filed when its time can't be written: `at` stays empty and to_json
  // writes it as null. An exception of another type is not caught here and goes on to the caller.
  try {
    return iso_utc(core.sample_wall());
  } catch (const Error&) {
    return std::nullopt;
  }
}

// Leeway for limits compared after arithmetic on whole numbers (0.3 x 300 is not quite 90).
constexpr double kEps = 1e-9;
// Degrees of latitude within which a booked field can be near: the great-circle distance is
// never below the meridian distance, so a cheap test spares the trigonometry far away.
constexpr double kEarthNm = 3440.065;

// A rate as a whole number of fpm (never -0), held within the landing-rate limit first so
// that a rate beyond any whole number is not filed as 0; empty when not read.
std::optional<std::int64_t> whole_fpm_of(std::optional<double> rate) {
  if (!finite_or_empty(rate)) return std::nullopt;
  const double held = std::clamp(*rate, -kLandingRateLimitFpm, kLandingRateLimitFpm);
  // Ties go to the even number, so -312.5 becomes -312 and -313.5 becomes -314.
  return round_to_int64(no_neg_zero(round_half_even(held))).value_or(0);
}

Json whole_fpm(std::optional<double> rate) {
  auto n = whole_fpm_of(rate);
  return n ? Json(*n) : Json(nullptr);
}

// The value rounded half-even to `digits` decimals (never -0 before rounding); empty when not
// finite.
std::optional<double> rounded_signless(std::optional<double> x, int digits) {
  if (!finite_or_empty(x)) return std::nullopt;
  return rounded(no_neg_zero(*x), digits);
}

// The wind keys of a record, in their order.
void put_wind(Json::object_t& f, const TouchdownWind& w) {
  // The keys are appended without looking for ones already there, so a second call on the same map
  // would write them twice. TouchdownRecord::from_json accepts the four only in this order and
  // only at the end of the record.
  f.emplace_back("wind_dir", rounded_json(w.dir));
  f.emplace_back("wind_kt", rounded_json(w.kt));
  f.emplace_back("crosswind_kt", rounded_json(w.crosswind_kt));
  f.emplace_back("headwind_kt", rounded_json(w.headwind_kt));
}

// Indicated airspeed, else ground speed.
double speed_of(const Snapshot& s) noexcept {
  // The ground speed goes back unchecked, so a caller must drop a result that is not finite, as
  // rounded_signless does for the records and finite_or_empty does in feedback_lines.
  return s.ias_kt && std::isfinite(*s.ias_kt) ? *s.ias_kt : s.groundspeed_kt;
}

// -|min(a, b, 0)| over the finite ones.
double touchdown_rate(std::optional<double> a, double b) noexcept {
  // Starting from 0 makes a climbing sample count as no sink: -180 and -240 give -240, -300 and
  // +50 give -300, +20 and +50 give 0. It is also 0 when neither rate is finite, so the caller has
  // to decide beforehand whether the touchdown was measured at all.
  double low = 0;
  if (finite_or_empty(a)) low = std::min(low, *a);
  if (std::isfinite(b)) low = std::min(low, b);
  return no_neg_zero(-std::fabs(low));
}

bool newest_is(const TrackerCore& core, std::string_view kind) {
  // A kept record whose kind is not text has an empty kind_text, which equals no kind, so it never
  // passes for a landing.
  return !core.touchdowns().empty() && core.touchdowns().back().kind_text() == kind;
}

// The position, gear and wind of the contact sample.
void contact_fields(TouchdownRecord& rec, const Snapshot& s) {
  // These fields are filled for a missed touchdown too, where note_touchdown leaves speed, pitch,
  // bank and load factor empty.
  rec.lat = rounded_signless(s.lat, 5);
  rec.lon = rounded_signless(s.lon, 5);
  rec.gear_down = s.gear_down;
  rec.wind = wind_of(s);
}

// Adds a record; with kMaxTouchdowns present the second goes, so the first landing stays.
void add_record(std::vector<TouchdownRecord>& touchdowns, TouchdownRecord rec) {
  if (touchdowns.size() >= static_cast<std::size_t>(kMaxTouchdowns)) {
    // Removing the second entry needs two to be present, so kMaxTouchdowns must be at least 2.
    // With a limit of three, [A, B, C] plus D becomes [A, C, D]. References to records held from
    // before the call are no longer valid after it.
    touchdowns.erase(touchdowns.begin() + 1);
  }
  touchdowns.push_back(std::move(rec));
}

// Rounding comes before the sign is cleared, so that -0.3 reads "0" and not "-0".
std::string whole_text(double x) { return fmt_fixed(no_neg_zero(round_half_even(x)), 0); }

bool near(std::optional<double> x, std::optional<double> ref_a, std::optional<double> ref_b) {
  auto within = [&](std::optional<double> r) {
    // `x` is read without a test of its own. The callers run fresh() on it first, which refuses an
    // empty or not finite value.
    return finite_or_empty(r) && std::fabs(*x - *r) <= kSimFigNearDeg + kEps;
  };
  return within(ref_a) || within(ref_b);
}

// Fresh: read, finite, not the figure held from before the touchdown, not yet taken. Marks it
// taken.
bool fresh(std::optional<double> x, std::optional<double> held, bool& taken) {
  if (taken || !finite_or_empty(x) || (held && *held == *x)) return false;
  // The mark is set before the caller judges whether the figure is plausible. A new but
  // implausible figure therefore uses up the one chance of this touchdown, and later samples can't
  // replace it.
  taken = true;
  return true;
}

}  // namespace

// ---------------------------------------------------------------- the touchdown record

namespace {
Json opt_real_json(const std::optional<double>& x) { return x ? Json(*x) : Json(nullptr); }

// A kept record's member, when it is a map.
const Json& kept_member(const std::optional<Json>& other, const char* key) {
  // The function returns a reference, so the null it may hand out has to outlive the call.
  static const Json kNull = nullptr;
  return other && other->is_object() ? member(*other, key) : kNull;
}

// Writes `value` under `key` of a kept map.
void keep_set(std::optional<Json>& other, const char* key, Json value) {
  // `other` must hold a value here; the setters test that first. If the kept value is not a map,
  // the change is dropped and the value stays as it came.
  if (other->is_object()) (*other)[key] = std::move(value);
}
}  // namespace

Json TouchdownRecord::to_json() const {
  // A saved record that from_json could not take apart goes out again as it came, with just the
  // changes made through the setters.
  if (other) return *other;
  Json j = Json::object();
  auto& f = j.get_ref<Json::object_t&>();
  // Nine fixed keys, gear_down and four wind keys make at most 14, so the appends below never have
  // to move the entries. Their order must match kKeys in from_json, or a record written here would
  // be read back as a kept one.
  f.reserve(15);
  f.emplace_back("at", at ? Json(*at) : Json(nullptr));
  f.emplace_back("kind", kind);
  f.emplace_back("vs_fpm", vs_fpm ? Json(*vs_fpm) : Json(nullptr));
  f.emplace_back("g", opt_real_json(g));
  f.emplace_back("speed_kt", rounded_json(speed_kt));
  f.emplace_back("pitch", opt_real_json(pitch));
  f.emplace_back("bank", opt_real_json(bank));
  f.emplace_back("lat", opt_real_json(lat));
  f.emplace_back("lon", opt_real_json(lon));
  // Gear and wind are left out when unknown, unlike the keys above, which are written as null.
  // from_json relies on this when it looks at what follows the ninth key.
  if (gear_down) f.emplace_back("gear_down", *gear_down);
  if (wind) put_wind(f, *wind);
  return j;
}

TouchdownRecord TouchdownRecord::from_json(const Json& j) {
  TouchdownRecord r;
  // The raw value is stored first, so every early return below hands back a kept record with
  // nothing lost. It is cleared only at the very end, once each field has been checked and copied;
  // from then on the typed fields count.
  r.other = j;
  constexpr std::array<std::string_view, 9> kKeys = {"at",    "kind", "vs_fpm", "g",  "speed_kt",
                                                     "pitch", "bank", "lat",    "lon"};
  constexpr std::array<std::string_view, 4> kWindKeys = {"wind_dir", "wind_kt", "crosswind_kt",
                                                         "headwind_kt"};
  if (!j.is_object()) return r;
  const auto& fields = j.get_ref<const Json::object_t&>();
  auto it = fields.begin();
  // Keys must come in exactly the written order. A map with "kind" ahead of "at" is kept raw,
  // because writing it back from the fields would change its order.
  for (std::string_view key : kKeys)
    if (it == fields.end() || (it++)->first != key) return r;
  const bool gear = it != fields.end() && it->first == "gear_down";
  if (gear) ++it;
  const bool has_wind = it != fields.end();
  // Whatever remains after the optional gear key must be the whole wind group and nothing more.
  // Three wind keys, or one unknown key at the end, make the record a kept one.
  if (has_wind)
    for (std::string_view key : kWindKeys)
      if (it == fields.end() || (it++)->first != key) return r;
  if (it != fields.end()) return r;
  // A whole number such as 3 is refused for a real field: it would be written back as 3.0, so that
  // record stays raw instead.
  auto real_or_null = [&](const char* key) { return j[key].is_null() || j[key].is_number_float(); };
  auto whole_or_null = [&](const char* key) {
    return j[key].is_null() || opt_int(j, key).has_value();
  };
  if (!(j["at"].is_null() || j["at"].is_string()) || !j["kind"].is_string() ||
      !whole_or_null("vs_fpm") || !whole_or_null("speed_kt") ||
      (gear && !j["gear_down"].is_boolean()))
    return r;
  for (const char* key : {"g", "pitch", "bank", "lat", "lon"})
    if (!real_or_null(key)) return r;
  // Null is not accepted for a wind key, since the wind is present with all four numbers or absent
  // altogether.
  if (has_wind)
    for (std::string_view key : kWindKeys)
      if (!opt_int(j, key)) return r;
  auto real = [&](const char* key) {
    return j[key].is_null() ? std::nullopt : std::optional<double>(j[key].get<double>());
  };
  if (j["at"].is_string()) r.at = j["at"].get<std::string>();
  r.kind = j["kind"].get<std::string>();
  r.vs_fpm = opt_int(j, "vs_fpm");
  r.g = real("g");
  if (auto speed = opt_int(j, "speed_kt")) r.speed_kt = static_cast<double>(*speed);
  r.pitch = real("pitch");
  r.bank = real("bank");
  r.lat = real("lat");
  r.lon = real("lon");
  if (gear) r.gear_down = j["gear_down"].get<bool>();
  if (has_wind) {
    auto whole = [&](std::string_view key) { return static_cast<double>(*opt_int(j, key)); };
    r.wind = TouchdownWind{whole("wind_dir"), whole("wind_kt"), whole("crosswind_kt"),
                           whole("headwind_kt")};
  }
  r.other.reset();
  return r;
}

std::optional<std::string> TouchdownRecord::kind_text() const {
  if (!other) return kind;
  // For a kept record the kind counts only if it is text. An empty answer matches neither
  // "landing" nor "bounce" in the code that searches the records.
  const Json& k = kept_member(other, "kind");
  return k.is_string() ? std::optional<std::string>(k.get<std::string>()) : std::nullopt;
}

Json TouchdownRecord::at_json() const {
  if (!other) return at ? Json(*at) : Json(nullptr);
  // The kept value is returned whatever its type, so a caller can't count on text or null here.
  return kept_member(other, "at");
}

std::optional<double> TouchdownRecord::g_value() const {
  // finite_number reads the kept value, so a kept record can still supply a load factor, while one
  // that is missing or not a number gives empty.
  return other ? finite_number(kept_member(other, "g")) : g;
}

std::optional<std::pair<double, double>> TouchdownRecord::position() const {
  const auto la = other ? finite_number(kept_member(other, "lat")) : lat;
  const auto lo = other ? finite_number(kept_member(other, "lon")) : lon;
  // Half a position is no position: with either coordinate missing the answer is empty.
  if (!la || !lo) return std::nullopt;
  return std::pair{*la, *lo};
}

void TouchdownRecord::set_kind(std::string_view k) {
  // On a kept record the setters change one key of the raw map and leave the typed fields alone,
  // because to_json and the readers look only at `other` while it is present.
  if (other)
    keep_set(other, "kind", std::string(k));
  else
    kind = std::string(k);
}

void TouchdownRecord::set_vs_fpm(std::optional<std::int64_t> v) {
  if (other)
    keep_set(other, "vs_fpm", v ? Json(*v) : Json(nullptr));
  else
    vs_fpm = v;
}

void TouchdownRecord::set_g(std::optional<double> v) {
  if (other)
    keep_set(other, "g", opt_real_json(v));
  else
    g = v;
}

void TouchdownRecord::set_pitch(std::optional<double> v) {
  if (other)
    keep_set(other, "pitch", opt_real_json(v));
  else
    pitch = v;
}

void TouchdownRecord::set_bank(std::optional<double> v) {
  if (other)
    keep_set(other, "bank", opt_real_json(v));
  else
    bank = v;
}

void TouchdownRecord::set_position(std::optional<double> lat_deg, std::optional<double> lon_deg) {
  if (other) {
    keep_set(other, "lat", opt_real_json(lat_deg));
    keep_set(other, "lon", opt_real_json(lon_deg));
    return;
  }
  lat = lat_deg;
  lon = lon_deg;
}

// ---------------------------------------------------------------- the gate record

Json ApproachGate::to_json() const {
  if (other) return *other;
  Json list = Json::array();
  for (const auto& text : issues) list.push_back(text);
  auto opt = [](const auto& x) { return x ? Json(*x) : Json(nullptr); };
  return Json{{"ft", rounded_json(ft)},   {"ias", rounded_json(ias)}, {"vs", opt(vs)},
              {"gear", opt(gear)},        {"flaps", opt(flaps)},      {"ok", ok},
              {"issues", std::move(list)}};
}

ApproachGate ApproachGate::from_json(const Json& j) {
  ApproachGate g;
  // As with the touchdown record, the raw value is held until all checks have passed, so each
  // early return keeps the gate as it came.
  g.other = j;
  constexpr std::array<std::string_view, 7> kKeys = {"ft",    "ias", "vs",    "gear",
                                                     "flaps", "ok",  "issues"};
  // The size test comes before the loop below so that its index can't run past the end of kKeys.
  if (!j.is_object() || j.size() != kKeys.size()) return g;
  std::size_t i = 0;
  for (const auto& [key, value] : j.items())
    if (key != kKeys[i++]) return g;
  const Json& ft = j["ft"];
  const Json& ias = j["ias"];
  const Json& vs = j["vs"];
  const Json& gear = j["gear"];
  const Json& flaps = j["flaps"];
  const Json& issues = j["issues"];
  // Whole numbers where the program writes them; anything else stays as it came.
  auto whole = [&](const Json& v, const char* key) {
    return v.is_null() || opt_int(j, key).has_value();
  };
  if (!whole(ft, "ft") || !whole(ias, "ias") || !whole(vs, "vs") ||
      !(gear.is_null() || gear.is_boolean()) || !(flaps.is_null() || flaps.is_number_float()) ||
      !j["ok"].is_boolean() || !issues.is_array())
    return g;
  for (const auto& text : issues)
    if (!text.is_string()) return g;
  // The checks above let through only null or a whole number here, so opt_int has a value whenever
  // the field is not null.
  if (!ft.is_null()) g.ft = static_cast<double>(*opt_int(j, "ft"));
  if (!ias.is_null()) g.ias = static_cast<double>(*opt_int(j, "ias"));
  g.vs = opt_int(j, "vs");
  if (!gear.is_null()) g.gear = gear.get<bool>();
  if (!flaps.is_null()) g.flaps = flaps.get<double>();
  g.ok = j["ok"].get<bool>();
  for (const auto& text : issues) g.issues.push_back(text.get<std::string>());
  g.other.reset();
  return g;
}

std::optional<double> ApproachGate::height() const {
  if (!other) return ft;
  // The map test is needed because value() throws on anything but an object. A missing "ft" falls
  // back to null, which gives an empty height.
  return other->is_object() ? finite_number(other->value("ft", Json())) : std::nullopt;
}

bool ApproachGate::stable() const {
  if (!other) return ok;
  // For a value that is not a map the iterator equals end(), so the gate counts as not stable,
  // just as it does when "ok" is missing or not a boolean.
  auto it = other->is_object() ? other->find("ok") : other->end();
  return it != other->end() && it->is_boolean() && it->get<bool>();
}

// ---------------------------------------------------------------- helpers read by other parts

std::optional<TouchdownWind> wind_of(const Snapshot& s) {
  if (!finite_or_empty(s.wind_dir) || !finite_or_empty(s.wind_kt)) return std::nullopt;
  const double kt = *s.wind_kt;
  // Zero wind is accepted and 250 kt is not. Outside that range the whole wind is dropped rather
  // than held at a limit.
  if (!(kt >= 0 && kt < 250)) return std::nullopt;
  // The angle is the wind direction relative to the nose. Heading 90 with wind 120 at 20 kt gives
  // 30 degrees: crosswind 20 x 0.5 = 10 and headwind 20 x 0.866 = 17. A wind from the left gives a
  // negative crosswind, and a tailwind a negative headwind.
  const double a = (*s.wind_dir - s.heading) * std::numbers::pi / 180;
  // Rounding before the modulo turns 359.7 into 360 and then 0. The other way round would leave
  // 360. The components above use the unrounded direction.
  const double dir = floored_mod(round_half_even(*s.wind_dir), 360.0);
  return TouchdownWind{no_neg_zero(dir), no_neg_zero(kt),
                       no_neg_zero(round_half_even(kt * std::sin(a))),
                       no_neg_zero(round_half_even(kt * std::cos(a)))};
}

Json wind_json(const TouchdownWind& w) {
  Json j = Json::object();
  put_wind(j.get_ref<Json::object_t&>(), w);
  return j;
}

std::optional<Json> wind_record(const Snapshot& s) {
  auto w = wind_of(s);
  if (!w) return std::nullopt;
  return wind_json(*w);
}

std::optional<double> gate_height(const TrackerCore& core, const Snapshot& s) {
  const TrackerState& st = core.st();
  const std::optional<double> agl = finite_or_empty(s.agl_ft);
  // With no airports set for the flight there is no field elevation to work from, so the height
  // above ground stands in, and only near an airport.
  if (st.airports.empty()) return core.near_airport(s) ? agl : std::nullopt;
  bool any_within_30 = false;
  for (const auto& f : st.fields) {
    // One degree of latitude comes to 3440.065 x pi / 180, about 60.04 nm, so this skips only
    // fields that the exact distance would also find out of range.
    if (std::fabs(f.lat - s.lat) * std::numbers::pi / 180 * kEarthNm > kApproachRangeNm) continue;
    const double field_nm = distance_nm(s.lat, s.lon, f.lat, f.lon);
    // This is noted before the 13 nm test on purpose. A field farther out gives no height itself,
    // yet being within the approach range it must still rule out the gear-down answer at the end.
    if (field_nm <= kApproachRangeNm) any_within_30 = true;
    if (!(field_nm <= 13.0)) continue;
    std::optional<double> elev;
    bool counts = false;
    if (f.runways.empty()) {
      counts = field_nm <= kGateRangeNm;
      elev = f.elev;
    } else {
      const Runway* best = nullptr;
      double best_nm = 0;
      for (const auto& r : f.runways) {
        if (std::fabs(r.lat - s.lat) * std::numbers::pi / 180 * kEarthNm > kGateRangeNm) continue;
        // Heading alone would also accept a runway off to the side or already behind. The bearing
        // test further down asks that the runway's position lies ahead along its own direction as
        // well.
        if (off_by(s.heading, r.heading) > kFinalAlignDeg) continue;
        const double nm = distance_nm(s.lat, s.lon, r.lat, r.lon);
        if (!(nm <= kGateRangeNm)) continue;
        if (off_by(bearing(s.lat, s.lon, r.lat, r.lon), r.heading) > kFinalAlignDeg) continue;
        // The nearest matching runway wins; at equal distance the first in the list stays.
        if (!best || nm < best_nm) {
          best = &r;
          best_nm = nm;
        }
      }
      if (best) {
        counts = true;
        elev = best->elevation_ft ? best->elevation_ft : f.elev;
      }
    }
    // The first field in the list that counts decides, even if a later one is nearer. At 1,480 ft
    // over a runway at 480 ft the height is 1,000 ft; without a known elevation it falls back to
    // the height above ground.
    if (counts) return elev ? std::optional<double>(s.altitude_ft - *elev) : agl;
  }
  if (s.gear_down.value_or(false) && !any_within_30) {
    // The 30 nm test above skipped fields far away by latitude alone; those are not within 30 nm.
    return agl;
  }
  return std::nullopt;
}

std::int64_t reported_landing_rate(const TrackerCore& core) {
  const Json r = whole_fpm(core.landing_rate_fpm());
  // An unread rate is reported as 0, the same as a true zero. reported_landing_source is what
  // tells them apart, as note_touchdown sets the source to "missed" when it clears the rate.
  return r.is_number() ? r.get<std::int64_t>() : 0;
}

std::string reported_landing_source(const TrackerCore& core) {
  // Without a touchdown record or a rate, the stored source describes nothing, so it is not passed
  // on.
  if (core.touchdowns().empty() && !finite_or_empty(core.landing_rate_fpm())) return "missed";
  return core.landing_rate_source();
}

// ---------------------------------------------------------------- touchdown

void LandingPart::note_touchdown(TrackerCore& core, Parts& parts, const Snapshot& s,
                                 bool missed_in) {
  // The order of the steps matters. The samples' rate must exist before the simulator's is
  // compared with it, the counters must be reset before the simulator steps test them, and the
  // record must be added before sim_touchdown_figures writes into the newest one.
  TrackerState& st = core.mutable_st();
  const std::optional<Snapshot>& b = st.last_airborne;
  // A go-around in progress has ended.
  st.go_around_ground.reset();
  // A vertical speed in an unsettled unit gives no rate worth keeping.
  const bool missed = missed_in || s.vs_unsure || (b && b->vs_unsure);
  // The landing rate from the samples.
  if (missed) {
    // With the rate empty, sim_touchdown_rate has nothing to compare with, so a fresh simulator
    // figure is taken as it is and the source changes to "simulator".
    st.landing_rate_fpm.reset();
    st.landing_rate_source = "missed";
  } else {
    st.landing_rate_fpm =
        touchdown_rate(b ? std::optional<double>(b->vs_fpm) : std::nullopt, s.vs_fpm);
    st.landing_rate_source = "samples";
  }
  // A fresh touchdown: the simulator's rate left from the last airborne sample is no news.
  sim_td_before_ = b ? finite_or_empty(b->touchdown_vs_fpm) : std::nullopt;
  sim_td_taken_ = false;
  // The bounce state starts over (before the simulator's rate: it is refused while a bounce
  // counts).
  parts.ground.new_touchdown(missed);
  // The old samples' rate goes before sim_touchdown_rate runs, which may store a new one. Dropping
  // it later would erase that.
  parts.stats.drop_samples_rate();
  // sim_touchdown_rate refuses to work without a touchdown time or with bounces counted, so both
  // are set ahead of its call.
  st.touchdown_t = s.t;
  st.bounces = 0;
  // The simulator's own touchdown rate.
  sim_touchdown_rate(core, parts, s, false);
  parts.rules.restart_taxi_in_check(core);
  // The landing load factor.
  st.landing_g.reset();
  if (!missed) {
    // The greater finite reading of the two samples counts: 1.1 before and 1.4 at contact give
    // 1.4. If neither was read it stays empty.
    for (const auto& gx : {b ? b->g_force : std::nullopt, s.g_force})
      if (finite_or_empty(gx)) st.landing_g = std::max(st.landing_g.value_or(*gx), *gx);
  }
  // Speed, pitch, fuel and weight at the touchdown, from the last airborne sample where there is
  // one.
  const Snapshot& f = b ? *b : s;
  // `f` refers to the stored last airborne sample itself when there is one, so last_airborne must
  // not be replaced or cleared until touchdown_checks at the end has read it.
  if (missed) {
    st.touchdown_speed_kt.reset();
    st.touchdown_pitch_deg.reset();
  } else {
    st.touchdown_speed_kt = speed_of(f);
    st.touchdown_pitch_deg =
        finite_or_empty(f.pitch_deg) ? finite_or_empty(f.pitch_deg) : finite_or_empty(s.pitch_deg);
  }
  // Fuel is read from the contact sample, while the weight next to it comes from `f`.
  st.fuel_landing = detail::fuel_of(s);
  st.weight_landing = f.weight_kg;
  st.wall.set(WallMark::kTouchdown, st.last_wall ? *st.last_wall : core.wallclock());
  parts.narration.note_flaps(core, "landing", f);
  // The touchdown record.
  TouchdownRecord rec;
  rec.at = record_time(core);
  rec.kind = "landing";
  // By now sim_touchdown_rate may have replaced the samples' rate, so the record starts with
  // whichever rate was accepted.
  rec.vs_fpm = whole_fpm_of(st.landing_rate_fpm);
  if (!missed) {
    // The record starts with the contact sample's own load factor, not the greater of two held in
    // st.landing_g. Taking the simulator's figure later aligns them.
    rec.g = rounded_signless(s.g_force, 2);
    rec.speed_kt = rounded_signless(speed_of(f), 0);
    rec.pitch = rounded_signless(f.pitch_deg, 1);
    rec.bank = rounded_signless(f.bank_deg, 1);
  }
  contact_fields(rec, s);
  add_record(st.touchdowns, std::move(rec));
  // The simulator's touchdown figures.
  sim_fig_before_ =
      b ? SimTouchdownFigures{finite_or_empty(b->sim_td_pitch_deg),
                              finite_or_empty(b->sim_td_bank_deg), finite_or_empty(b->sim_td_lat),
                              finite_or_empty(b->sim_td_lon), finite_or_empty(b->sim_td_g)}
        : SimTouchdownFigures{};
  // Clearing the marks reopens each figure for this touchdown. Without a last airborne sample
  // nothing is held from before, so any finite figure counts as new.
  taken_pitch_ = taken_bank_ = taken_pos_ = taken_g_ = false;
  pitch_air_ = b ? finite_or_empty(b->pitch_deg) : std::nullopt;
  bank_air_ = b ? finite_or_empty(b->bank_deg) : std::nullopt;
  pitch_ground_ = finite_or_empty(s.pitch_deg);
  bank_ground_ = finite_or_empty(s.bank_deg);
  sim_touchdown_figures(core, parts, s);
  // The check follows the simulator's figures, so st.touchdown_pitch_deg already holds the
  // simulator's pitch if that was taken.
  check_tail_strike(core, parts, s);
  // The touchdown rule checks.
  parts.rules.touchdown_checks(core, f);
  // The landing sequence tells of stale data itself; an unsure unit is only known here.
  if (missed && !missed_in) log_missed_landing(core);
}

void log_missed_landing(TrackerCore& core) {
  TrackerState& st = core.mutable_st();
  // A touchdown without samples can still have a rate, when sim_touchdown_rate found a fresh
  // simulator figure. Only then does the second message apply.
  if (st.landing_rate_source == "missed" || !finite_or_empty(st.landing_rate_fpm)) {
    core.log_held("landing",
                  "Landing not seen (no data during the touchdown): landed now, the landing rate "
                  "is not measured");
  } else {
    core.log_held("landing",
                  "Landing not seen (no data during the touchdown); the simulator measured " +
                      whole_text(*st.landing_rate_fpm) + " fpm");
  }
}

void relabel_touchdown(TrackerCore& core, std::string_view from, std::string_view to) {
  TrackerState& st = core.mutable_st();
  // The search runs from the newest record back, passes over bounces and stops at the first other
  // record, changed or not. With [landing, landing, bounce] only the second landing is renamed; an
  // earlier one is never reached.
  for (auto it = st.touchdowns.rbegin(); it != st.touchdowns.rend(); ++it) {
    const auto kind = it->kind_text();
    if (kind == "bounce") continue;
    if (kind == from) it->set_kind(to);
    return;
  }
}

void note_bounce(TrackerCore& core, const Snapshot& s, double vs_fpm, const Snapshot& figures) {
  TouchdownRecord rec;
  rec.at = record_time(core);
  rec.kind = "bounce";
  // Passing one rate through touchdown_rate keeps the sign rule of the landings: -120 stays -120,
  // and +40 becomes 0.
  rec.vs_fpm = whole_fpm_of(touchdown_rate(std::nullopt, vs_fpm));
  rec.g = rounded_signless(s.g_force, 2);
  // Speed, pitch and bank come from `figures`, while load factor, position, gear and wind come
  // from the contact sample `s`.
  rec.speed_kt = rounded_signless(speed_of(figures), 0);
  rec.pitch = rounded_signless(figures.pitch_deg, 1);
  rec.bank = rounded_signless(figures.bank_deg, 1);
  contact_fields(rec, s);
  add_record(core.mutable_st().touchdowns, std::move(rec));
}

// Recorded gates are not judged again by LandingPart::step, so the list has to be emptied before
// another approach can be assessed.
void new_approach(TrackerCore& core) { core.mutable_st().approach_gates.clear(); }

// ---------------------------------------------------------------- the simulator's own figures

void LandingPart::sim_touchdown_rate(TrackerCore& core, Parts& parts, const Snapshot& s,
                                     bool after) {
  TrackerState& st = core.mutable_st();
  const auto value = finite_or_empty(s.touchdown_vs_fpm);
  // A figure equal to the one held from before the contact still belongs to an earlier touchdown.
  // After a bounce it could describe the second contact, so it is refused then too.
  if (!value || (sim_td_before_ && *sim_td_before_ == *value) || st.bounces != 0 || sim_td_taken_ ||
      !s.on_ground || !st.touchdown_t)
    return;
  // Marked as taken before the comparison, so a figure refused below is not tried again on the
  // next sample.
  sim_td_taken_ = true;
  // The sign in the source is ignored: 250 and -250 both become -250, which makes it comparable
  // with the samples' rate.
  const double sim = no_neg_zero(-std::fabs(*value));
  const std::optional<double> ours = finite_or_empty(st.landing_rate_fpm);
  const bool from_samples = ours && st.landing_rate_source == "samples";
  if (from_samples) {
    // A softer figure gets extra room only shortly after contact and while the aircraft has stayed
    // down.
    const bool softer_ok = !parts.ground.left_ground() && s.t - *st.touchdown_t <= kSimTdSofterS;
    const double ours_abs = std::fabs(*ours);
    bool agree;
    // Both rates are zero or below, so the smaller one is the harder landing. Against -300, a
    // simulator figure of -340 is 40 fpm harder and must fit within kSimTdAgreeFpm, with no wider
    // allowance on this side.
    if (sim < *ours) {
      agree = *ours - sim <= kSimTdAgreeFpm + kEps;
    } else if (s.touchdown_vs_exact && softer_ok) {
      agree = sim - *ours <= std::max(kSimTdAgreeFpm, kSimTdExactShare * ours_abs) + kEps;
    } else {
      // The share of our rate is capped by kSimTdSofterMaxFpm. Once the extra room has lapsed it
      // is 0, and the plain kSimTdAgreeFpm limit remains.
      const double allowance =
          softer_ok ? std::min(kSimTdSofterShare * ours_abs, kSimTdSofterMaxFpm) : 0.0;
      agree = sim - *ours <= std::max(kSimTdAgreeFpm, allowance) + kEps;
    }
    if (!agree) return;
    // The samples' rate is kept beside the simulator's only when the two differ as whole numbers:
    // -240.2 and -239.8 both read -240, so nothing is stored.
    if (round_half_even(*ours) != round_half_even(sim))
      parts.stats.set_samples_rate(whole_fpm_of(ours).value_or(0));
  }
  st.landing_rate_fpm = sim;
  st.landing_rate_source = "simulator";
  // During note_touchdown `after` is false because the new record is not in the list yet: the
  // newest landing there would be an earlier one, and its rate would be overwritten.
  if (after && (!ours || *ours != sim) && newest_is(core, "landing")) {
    st.touchdowns.back().set_vs_fpm(whole_fpm_of(sim));
    std::string text = "Touchdown rate (simulator): " + whole_text(sim) + " fpm";
    if (finite_or_empty(st.landing_g)) text += ", " + fmt_fixed(*st.landing_g, 2) + " G";
    core.log_held("landing", std::move(text));
  }
}

bool LandingPart::sim_touchdown_figures(TrackerCore& core, Parts& parts, const Snapshot& s) {
  TrackerState& st = core.mutable_st();
  // A bounce, or a newest record of another kind, closes the window for these figures, since they
  // could no longer be tied to the landing.
  if (st.bounces != 0 || !s.on_ground || !newest_is(core, "landing")) return false;
  TouchdownRecord& rec = st.touchdowns.back();
  const SimTouchdownFigures& held = sim_fig_before_;
  bool took_pitch = false;
  // Pitch: fresh, plausible and near the pitch of the last airborne or the touchdown sample.
  if (fresh(s.sim_td_pitch_deg, held.pitch, taken_pitch_) && std::fabs(*s.sim_td_pitch_deg) <= 30 &&
      near(s.sim_td_pitch_deg, pitch_air_, pitch_ground_)) {
    // The state keeps the full value; only the record is rounded.
    st.touchdown_pitch_deg = *s.sim_td_pitch_deg;
    rec.set_pitch(rounded_signless(s.sim_td_pitch_deg, 1));
    took_pitch = true;
  }
  // Bank, likewise.
  if (fresh(s.sim_td_bank_deg, held.bank, taken_bank_) && std::fabs(*s.sim_td_bank_deg) <= 90 &&
      near(s.sim_td_bank_deg, bank_air_, bank_ground_)) {
    rec.set_bank(rounded_signless(s.sim_td_bank_deg, 1));
  }
  // Position: fresh and within about a mile of the sample.
  if (!taken_pos_ && finite_or_empty(s.sim_td_lat) && finite_or_empty(s.sim_td_lon) &&
      !(held.lat && held.lon && *held.lat == *s.sim_td_lat && *held.lon == *s.sim_td_lon)) {
    // Taken before the distance test, so a new but distant position is not tried again. One
    // changed coordinate is enough to make the pair new.
    taken_pos_ = true;
    const double lat = *s.sim_td_lat, lon = *s.sim_td_lon;
    // A pair of exact zeros is treated as no position. In latitude 0.02 degrees is about 1.2 nm;
    // in longitude the distance shrinks towards the poles.
    if (!(lat == 0 && lon == 0) && std::fabs(lat - s.lat) <= 0.02 &&
        std::fabs(lon - s.lon) <= 0.02) {
      rec.set_position(rounded_signless(lat, 5), rounded_signless(lon, 5));
    }
  }
  // Load factor: fresh and plausible, for a touchdown that was seen.
  if (fresh(s.sim_td_g, held.g, taken_g_) && *s.sim_td_g > 0 && *s.sim_td_g < 10 &&
      !parts.ground.missed()) {
    // The simulator can raise the load factor but not lower it: with 1.52 from the samples and
    // 1.38 from the simulator, 1.52 stays and is also written to the record.
    st.landing_g = std::max(*s.sim_td_g, st.landing_g.value_or(*s.sim_td_g));
    rec.set_g(rounded_signless(st.landing_g, 2));
  }
  // True tells only of a newly taken pitch; bank, position and load factor don't affect the
  // answer.
  return took_pitch;
}

// ---------------------------------------------------------------- rule checks at a touchdown

void check_tail_strike(TrackerCore& core, Parts& parts, const Snapshot& s) {
  parts.rules.touchdown_tail_strike_check(core, s);
}

// ---------------------------------------------------------------- approach gates

void LandingPart::step(TrackerCore& core, const Snapshot& s) {
  TrackerState& st = core.mutable_st();
  if (!kAirborne.contains(st.phase) || s.on_ground || st.gates.empty()) {
    // Forgetting the height keeps the first sample after a break from looking like a crossing from
    // the old height.
    prev_gate_ft_.reset();
    return;
  }
  // Height above the runway, and the previous sample's.
  const std::optional<double> h = finite_or_empty(gate_height(core, s));
  // The exchange comes before the returns below so that the next call always compares with this
  // sample, even if this one is level, climbing or without a height.
  const std::optional<double> prev = std::exchange(prev_gate_ft_, h);
  const std::optional<double> above = h ? h : finite_or_empty(s.agl_ft);
  // Climbing well above the gates: a new approach.
  if (!st.approach_gates.empty() && above && *above > st.gates.front() + 500 && s.vs_fpm > 0) {
    // The first gate is taken as the highest: with gates at 1,000 and 500 ft, climbing through
    // 1,500 ft starts over. The height above ground serves for this test when no gate height is
    // known.
    st.approach_gates.clear();
    return;
  }
  // Gates are judged descending only.
  if (!h || !(s.vs_fpm < 0)) return;
  // The gates reached now and not yet recorded.
  for (std::size_t i = 0; i < st.gates.size(); ++i) {
    const double gate = st.gates[i];
    // The match is exact and record.ft holds rounded(gate), so gate heights must be values that
    // rounding leaves unchanged. Otherwise the same gate would be recorded on sample after sample.
    const bool recorded = std::any_of(st.approach_gates.begin(), st.approach_gates.end(),
                                      [gate](const ApproachGate& g) { return g.height() == gate; });
    if (recorded || *h > gate) continue;
    const bool passed = prev && *prev > gate;
    // A gate not seen being crossed is skipped once the next lower one is reached too. With gates
    // at 1,000 and 500 ft, a first height of 400 ft judges only the 500 ft gate, while a drop from
    // 1,100 to 450 ft between samples judges both from the same sample.
    if (!passed && i + 1 < st.gates.size() && *h <= st.gates[i + 1]) continue;
    // What makes the approach unstable at this gate.
    std::vector<std::string> issues;
    // An unread gear, flap or speed value raises no issue. The limits themselves still pass:
    // sinking at exactly max_sink_fpm is stable.
    if (s.gear_down && !*s.gear_down) issues.emplace_back("gear up");
    if (finite_or_empty(s.flaps) && *s.flaps < st.min_flaps) issues.emplace_back("flaps not set");
    if (s.vs_fpm < -st.max_sink_fpm)
      issues.push_back("sinking " + whole_text(std::fabs(s.vs_fpm)) + " fpm");
    if (gate <= kSpeedGateMaxFt && !core.speed_check_off() && finite_or_empty(s.ias_kt)) {
      const std::optional<std::string_view> type =
          st.icao ? std::optional<std::string_view>(*st.icao) : std::nullopt;
      // Without a limit for this type and reference speed, the speed is not judged.
      if (auto limit = vapp_limit(type, st.landing_vref_kt); limit && *s.ias_kt > *limit)
        issues.push_back("too fast " + whole_text(*s.ias_kt) + " kt (limit " +
                         std::to_string(*limit) + " kt)");
    }
    // The gate record and its line.
    ApproachGate record;
    record.ft = rounded(gate);
    record.ias = finite_or_empty(s.ias_kt) ? rounded(no_neg_zero(*s.ias_kt)) : std::nullopt;
    record.vs = whole_fpm_of(s.vs_fpm);
    record.gear = s.gear_down;
    record.flaps = finite_or_empty(s.flaps);
    record.ok = issues.empty();
    record.issues = issues;
    st.approach_gates.push_back(std::move(record));
    const std::string ft = whole_text(gate);
    if (issues.empty()) {
      core.log_held("approach", "Stable at " + ft + " ft");
    } else {
      std::string text = "Unstable at " + ft + " ft: ";
      for (std::size_t k = 0; k < issues.size(); ++k) text += (k ? ", " : "") + issues[k];
      core.log_held("warning", std::move(text));
      core.alert("unstable_approach");
    }
  }
}

// ---------------------------------------------------------------- results

Json approach_record(const TrackerCore& core) {
  const TrackerState& st = core.st();
  // This return must come first, because all_of is true for an empty list and would report an
  // unjudged approach as stable.
  if (st.approach_gates.empty()) return nullptr;
  const bool stable = std::all_of(st.approach_gates.begin(), st.approach_gates.end(),
                                  [](const ApproachGate& g) { return g.stable(); });
  Json list = Json::array();
  for (const auto& g : st.approach_gates) list.push_back(g.to_json());
  return Json{{"stable", stable}, {"gates", std::move(list)}};
}

std::vector<Said> feedback_lines(const TrackerCore& core, const Parts& parts) {
  const TrackerState& st = core.st();
  // Either sign of an unseen touchdown is enough to withhold speed and landing rate from the
  // advice.
  const bool missed = parts.ground.missed() || reported_landing_source(core) == "missed";
  const std::optional<std::string_view> type =
      st.icao ? std::optional<std::string_view>(*st.icao) : std::nullopt;
  feedback::AdviceInput in;
  for (const auto& g : st.approach_gates) in.gates.push_back(g.to_json());
  if (auto target = vapp(type, st.landing_vref_kt)) in.target_kt = *target;
  if (!missed) {
    in.touchdown_speed_kt = finite_or_empty(st.touchdown_speed_kt);
    in.landing_rate_fpm = finite_or_empty(st.landing_rate_fpm);
  }
  in.bounces = st.bounces;
  // The pitch is passed on even for a missed touchdown: note_touchdown emptied it there, and the
  // simulator's own figure may have filled it since.
  in.touchdown_pitch_deg = finite_or_empty(st.touchdown_pitch_deg);
  in.pitch_limit_deg = tail_pitch(type, false);
  in.speedbrakes_low = st.checks.count(Check::kSpeedbrakesLow).value_or(0) > 0;
  std::vector<Said> out;
  for (auto& [text, values] : feedback::lines(in))
    out.emplace_back(std::move(text), std::move(values));
  return out;
}

}  // namespace acars::tracking
