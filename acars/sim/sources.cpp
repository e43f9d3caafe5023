/*
 * Holds the behaviour shared by simulator sources, the conversions from raw simulator values to
 * checked ones, and a synthetic flight. A source shows its abilities through pointer accessors;
 * the capability set is derived from those, and a wrapper forwards them to the source it holds.
 * Conversions that refuse a value give nullopt, so a bad reading counts as not reported. The demo
 * flight fixes its timetable in the constructor; read() then adds up clamped real time, maps it to
 * simulated time and lets fill() compute the snapshot from that time and the fixed settings.
 */
#include "acars/sim/sources.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

#include "acars/common/errors.hpp"
#include "acars/common/numbers.hpp"
#include "acars/common/regex.hpp"
#include "acars/common/text.hpp"
#include "acars/sim/xplane_udp.hpp"

namespace acars::sim {

// ---- the contract ----

Capabilities Source::capabilities() {
  // A non-null accessor is what grants a capability, so a source that overrides an accessor needs
  // no second list to keep in step. The set is built anew on each call.
  Capabilities caps;
  if (addon_variables()) caps.emplace(capability::kAddonVariables);
  if (profile_variables()) caps.emplace(capability::kProfileVariables);
  if (input_event_listing()) caps.emplace(capability::kInputEventListing);
  if (xplane_link()) caps.emplace(capability::kXplaneLink);
  if (fsuipc_link()) caps.emplace(capability::kFsuipcLink);
  if (simconnect_view()) caps.emplace(capability::kSimconnectLink);
  return caps;
}

bool Source::has(std::string_view name) { return capabilities().contains(name); }

SourceWrapper::SourceWrapper(std::shared_ptr<Source> inner) : inner_(std::move(inner)) {
  // The forwarding methods below dereference the inner source without a check, so null has to be
  // refused here.
  if (!inner_) throw BadValue("a source wrapper needs a source to wrap");
}

std::optional<Snapshot> SourceWrapper::read() { return inner_->read(); }
void SourceWrapper::close() { inner_->close(); }
std::string SourceWrapper::simulator_code() const { return inner_->simulator_code(); }
AddonVariables* SourceWrapper::addon_variables() { return inner_->addon_variables(); }
ProfileVariables* SourceWrapper::profile_variables() { return inner_->profile_variables(); }
InputEventListing* SourceWrapper::input_event_listing() { return inner_->input_event_listing(); }
XplaneLink* SourceWrapper::xplane_link() { return inner_->xplane_link(); }
FsuipcLink* SourceWrapper::fsuipc_link() { return inner_->fsuipc_link(); }
SimconnectView* SourceWrapper::simconnect_view() { return inner_->simconnect_view(); }
// The pointer is borrowed: the wrapper keeps shared ownership of the source.
Source* SourceWrapper::wrapped() { return inner_.get(); }

std::optional<std::string_view> sim_name(std::string_view code) noexcept {
  const auto kind = sim_kind_of(code);
  for (const auto& [k, name] : kSimNames) {
    if (k == kind) return name;
  }
  return std::nullopt;
}

std::optional<std::string_view> sim_code_of_name(std::string_view name) noexcept {
  // The match is exact, including case; a name that isn't in the table gives nullopt.
  for (const auto& [kind, n] : kSimNames) {
    if (n == name) return sim_text(kind);
  }
  return std::nullopt;
}

// ---- value conversions ----

namespace {

// Whether code point `cp` is white space: the ASCII blanks and separators U+001C..U+001F, and
// the Unicode spaces and line breaks (U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, ...).
bool is_unicode_space(char32_t cp) {
  // Settles the whole range up to U+0020, so other control characters, NUL among them, don't count
  // as space.
  if (cp <= 0x20) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x1F);
  switch (cp) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// UTF-8 `s` without white space (in the wide sense of is_unicode_space) at both ends.
std::string strip_unicode_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    // Decodes with a copy of the position, so the first code point that isn't space stays in the
    // result.
    std::size_t pos = begin;
    if (!is_unicode_space(utf8_next(s, pos))) break;
    begin = pos;
  }
  // UTF-8 is decoded forwards, so the end is found by remembering where the last non-space code
  // point stopped. For " A B " begin is 1 and end becomes 4, giving "A B"; a text of spaces alone
  // leaves end at begin and gives an empty string.
  std::size_t end = begin;
  std::size_t pos = begin;
  while (pos < s.size()) {
    char32_t cp = utf8_next(s, pos);
    if (!is_unicode_space(cp)) end = pos;
  }
  return std::string(s.substr(begin, end - begin));
}

std::string lower_hex(std::uint64_t v, int min_digits) {
  // A 64-bit value takes at most 16 hex digits. min_digits only pads with zeros; it doesn't cut a
  // longer value.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*llx", min_digits, static_cast<unsigned long long>(v));
  return buf;
}

bool all_of_digits(std::string_view s, char lo, char hi) {
  return std::all_of(s.begin(), s.end(), [&](char c) { return c >= lo && c <= hi; });
}

// Days from 1970-01-01 to 1 January of `year` (proleptic Gregorian).
std::int64_t days_to_year(std::int64_t year) {
  // Counts the leap years before y. For 2000 that is 484 against 477 for 1970, so the result is 30
  // * 365 + 7 = 10957 days.
  auto leaps_before = [](std::int64_t y) { return (y - 1) / 4 - (y - 1) / 100 + (y - 1) / 400; };
  return (year - 1970) * 365 + (leaps_before(year) - leaps_before(1970));
}

}  // namespace

std::optional<bool> detail::flag(std::optional<double> value) noexcept {
  if (!value) return std::nullopt;
  return *value >= 0.5;
}

std::optional<double> detail::number(std::optional<double> value) noexcept {
  if (!value) return std::nullopt;
  return detail::number(*value);
}

std::optional<double> detail::number(double value) noexcept {
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<double> detail::number(const Json& value) noexcept {
  // The function is noexcept, yet copying the text may throw; the catch turns that into nullopt
  // instead of ending the program.
  try {
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number()) return detail::number(value.get<double>());
    if (value.is_string()) {
      std::string text = strip_unicode_space(value.get_ref<const std::string&>());
      // from_chars refuses a leading "+"; a number text may have one.
      std::string_view digits = text;
      // "+12" becomes "12", but "+-5" keeps its plus so that from_chars refuses it.
      if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-') digits.remove_prefix(1);
      double v = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
      // The whole text must be used up, so "12 ft" is refused instead of being read as 12.
      if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
      // from_chars accepts "inf" and "nan"; this last step drops them.
      return detail::number(v);
    }
  } catch (...) {
  }
  return std::nullopt;
}

double degrees(double radians) noexcept { return radians * 180.0 / std::numbers::pi; }

double compass(double deg) noexcept {
  // fmod keeps the sign of its input, so -90 stays -90 and becomes 270 below.
  double out = std::fmod(deg, 360.0);
  if (out < 0) out += 360.0;
  // A tiny negative angle such as -1e-20 rounds to exactly 360 when 360 is added; this keeps the
  // result below 360.
  if (out >= 360.0) out = 0;
  return out;
}

std::optional<double> detail::hpa(std::optional<double> value) noexcept {
  auto n = detail::number(value);
  // Both bounds are allowed. A pressure in inches of mercury, such as 29.92, falls outside and
  // counts as not reported.
  if (!n || *n < 800 || *n > 1100) return std::nullopt;
  return round_half_even(*n, 1);
}

std::optional<double> sim_utc(std::optional<double> year, std::optional<double> day_of_year,
                              std::optional<double> seconds_of_day) noexcept {
  if (!year || !day_of_year || !seconds_of_day) return std::nullopt;
  // The ranges are written as negated tests so that NaN, which fails every comparison, is refused
  // too. They also keep the casts and the day arithmetic far from overflow.
  if (!(*year >= 1900 && *year <= 2200)) return std::nullopt;
  if (!(*day_of_year >= 1 && *day_of_year <= 366)) return std::nullopt;
  // Second 86400 is accepted and falls on the next midnight.
  if (!(*seconds_of_day >= 0 && *seconds_of_day < 86401)) return std::nullopt;
  const auto y = static_cast<std::int64_t>(std::trunc(*year));
  const auto d = static_cast<std::int64_t>(std::trunc(*day_of_year));
  // Day 1 is 1 January, hence the minus one. Year 2000, day 1, second 0 gives 10957 * 86400 =
  // 946684800.
  return static_cast<double>((days_to_year(y) + d - 1) * 86400) + *seconds_of_day;
}

std::optional<double> bcd_mhz(std::optional<double> value, double base_mhz) noexcept {
  if (!value || !(*value > 0)) return std::nullopt;
  auto w = to_int64_checked(*value);
  if (!w) return std::nullopt;
  // Each hex digit of the value stands for one decimal digit. 9296 is 0x2450, so the text is
  // "2450"; with a base of 100 the result is 100 + 24 + 50 / 100 = 124.5.
  std::string digits = lower_hex(static_cast<std::uint64_t>(*w), 4);
  // Refuses a to f, which are not decimal digits. It also leaves stod only digits to parse, so it
  // can't throw out of this noexcept function.
  if (!all_of_digits(digits, '0', '9')) return std::nullopt;
  const double head = std::stod(digits.substr(0, 2));
  const double rest = std::stod(digits.substr(2));
  return base_mhz + head + rest / 100;
}

std::optional<std::string> squawk_bcd(std::optional<double> value) {
  // Zero counts as not reported, so code 0000 can't be told from a missing one.
  if (!value || *value == 0) return std::nullopt;
  auto w = to_int64_checked(*value);
  if (!w) return std::nullopt;
  // Only the low 16 bits hold the four digits: 4608 is 0x1200 and gives "1200". A digit of 8 or
  // more is refused, since transponder codes are octal.
  std::string digits = lower_hex(static_cast<std::uint64_t>(*w) & 0xFFFF, 4);
  if (!all_of_digits(digits, '0', '7')) return std::nullopt;
  return digits;
}

std::optional<std::string_view> xpdr_mode(std::optional<double> value, ModeTable table) noexcept {
  if (!value) return std::nullopt;
  // Rounding lets a number that arrives slightly off, such as 2.9999, still match its table entry.
  auto n = round_to_int64(*value);
  if (!n) return std::nullopt;
  for (const auto& [number, word] : table) {
    if (number == *n) return word;
  }
  return std::nullopt;
}

std::optional<std::string> squawk_digits(std::optional<double> value) {
  if (!value || *value == 0) return std::nullopt;
  auto w = to_int64_checked(*value);
  if (!w) return std::nullopt;
  char buf[32];
  // Here the decimal digits are the code itself: 1200 gives "1200" and 21 gives "0021". The test
  // below refuses 12345 for its length, 1280 for its 8 and -123 for its sign.
  std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(*w));
  std::string text = buf;
  if (text.size() != 4 || !all_of_digits(text, '0', '7')) return std::nullopt;
  return text;
}

std::optional<std::string> detail::text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string out = strip_unicode_space(*text);
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> detail::text(std::span<const std::uint8_t> bytes) {
  // Without a NUL the whole field is taken. Each byte is a Latin-1 character, so it is converted
  // to UTF-8 before the trimming, which decodes UTF-8.
  auto nul = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  std::string raw(bytes.begin(), nul);
  return detail::text(std::optional<std::string>(latin1_to_utf8(raw)));
}

std::optional<std::string> aircraft_icao(std::optional<std::string_view> text) {
  // Upper-cased first, so the patterns need only capitals.
  static const Regex kModel(R"(AC_MODEL[_ ]?([A-Z0-9]{2,4})\b)");
  static const Regex kAtc(R"(\$\$:\s*([A-Z][A-Z0-9]{1,3}))");
  static const Regex kPlain(R"([A-Z][A-Z0-9]{1,3})");
  std::string t = ascii_upper(strip_unicode_space(text.value_or("")));
  // The model key may stand anywhere in the text: "ATCCOM.AC_MODEL_B738.0.TEXT" gives B738. The
  // other two patterns must match the whole text, so "$$: A320" and "b738" give a type but a
  // longer word such as "BOEING" doesn't.
  if (auto m = kModel.search(t)) return std::string(m->group(1));
  if (auto m = kAtc.fullmatch(t)) return std::string(m->group(1));
  if (kPlain.fullmatch(t)) return t;
  return std::nullopt;
}

std::string by_size(std::string_view type, std::optional<double> max_weight_kg) {
  // An unknown weight, or one exactly at the limit, keeps the type as given, as does a type
  // without an entry in the table.
  if (max_weight_kg && *max_weight_kg > kA321MinKg) {
    for (const auto& [from, to] : kA321Sized) {
      if (from == type) return std::string(to);
    }
  }
  return std::string(type);
}

// ---- the demo flight ----

namespace {

const Json& need(const Json& obj, std::string_view key) {
  // Checked apart from the lookup so that a value of the wrong shape is told as WrongType, not as
  // a missing key. The reference returned points into obj and lives no longer than it.
  if (!obj.is_object())
    throw WrongType("the booking's " + std::string(key) + " is not inside a record");
  auto it = obj.find(key);
  if (it == obj.end()) throw MissingKey(std::string(key));
  return *it;
}

double need_number(const Json& obj, std::string_view key) {
  const Json& v = need(obj, key);
  if (!is_number(v)) throw WrongType("the booking's " + std::string(key) + " is not a number");
  return v.get<double>();
}

// The numbers the demo flies by.
struct DemoRoute {
  double dep_lat, dep_lon, arr_lat, arr_lon, distance_nm, block_minutes;
};

// The route from the record itself, in the order the failures are told: MissingKey for a
// missing key, WrongType for one that is not a number; a non-finite number is taken as it is.
DemoRoute route_of(const Json& booking) {
  const Json& dep = need(booking, "departure");
  const Json& arr = need(booking, "arrival");
  const double distance = need_number(booking, "distance_nm");
  const double block_min = need_number(booking, "block_minutes");
  const double dep_lat = need_number(dep, "lat"), dep_lon = need_number(dep, "lon");
  // Braced initialisers are evaluated left to right, so a bad arrival latitude is told before a
  // bad longitude.
  return {dep_lat, dep_lon, need_number(arr, "lat"), need_number(arr, "lon"), distance, block_min};
}

DemoRoute route_of(const tracking::Booking& booking) {
  const auto& dep = booking.departure();
  const auto& arr = booking.arrival();
  // When a parsed field is missing, the raw record is read instead, which either supplies the
  // number or throws the error that names the key.
  if (!dep || !dep->placed() || !arr || !arr->placed() || !booking.distance_nm() ||
      !booking.block_minutes())
    return route_of(booking.json());
  return {
      *dep->lat, *dep->lon, *arr->lat, *arr->lon, *booking.distance_nm(), *booking.block_minutes()};
}

constexpr double kPi = 3.14159265358979323846;

}  // namespace

DemoSource::DemoSource(const Json& booking, double speedup, double landing_rate_fpm,
                       double sample_interval_s, std::shared_ptr<Clock> clock)
    : DemoSource(tracking::Booking(booking), speedup, landing_rate_fpm, sample_interval_s,
                 std::move(clock)) {}

DemoSource::DemoSource(const tracking::Booking& booking, double speedup, double landing_rate_fpm,
                       double sample_interval_s, std::shared_ptr<Clock> clock)
    : speedup_(speedup), clock_(std::move(clock)) {
  // Tests the member, because the parameter has already been moved from.
  if (!clock_) throw BadValue("the demo flight needs a clock");
  const DemoRoute route = route_of(booking);
  const double distance = route.distance_nm;
  const double block_min = route.block_minutes;
  DemoPlan& p = plan_;
  p.dep_lat = route.dep_lat;
  p.dep_lon = route.dep_lon;
  p.arr_lat = route.arr_lat;
  p.arr_lon = route.arr_lon;
  p.distance_nm = distance;

  // Flying time is the block time less both taxi phases, with ten minutes as the least.
  p.air_s = std::max(600.0, block_min * 60 - kDemoTaxiOutS - kDemoTaxiInS);
  // A 200 nm flight aims for 3000 + 60 * 200 = 15000 ft; the cap is reached at about 533 nm.
  const double c0 = std::min(35000.0, 3000 + 60 * distance);
  const double profile_s = c0 / kDemoClimbFpm * 60 + c0 / kDemoDescentFpm * 60;
  // Lowers the cruise altitude until climb and descent fill at most nine tenths of the flying
  // time, so a level stretch remains. If they need 1200 s of a 600 s flight, the scale is 0.45 and
  // they take 540 s.
  const double scale = std::min(1.0, 0.9 * p.air_s / profile_s);
  p.cruise_ft = c0 * scale;
  p.fuel_start_kg = 2500 + 12 * distance;
  // Spreads the burn from the start of taxi to parking, so the fuel reaches kDemoFuelAtGateKg at
  // parked_s.
  p.burn_kg_s = (p.fuel_start_kg - kDemoFuelAtGateKg) / (kDemoTaxiOutS + p.air_s + kDemoTaxiInS);
  // The flare lasts at least two samples at full speed-up: at 100 times and 0.5 s it is 100
  // simulated seconds.
  p.flare_s = std::max(60.0, 2 * speedup * sample_interval_s);
  // Either sign is accepted: 150 and -150 both become -150.
  p.landing_rate_fpm = -std::fabs(landing_rate_fpm);
  p.takeoff_s = kDemoPreflightS + kDemoTaxiOutS;
  p.landing_s = p.takeoff_s + p.air_s;
  p.parked_s = p.landing_s + kDemoTaxiInS;
  p.groundspeed_kt = distance / (p.air_s / 3600);
  // The angle is clockwise from north along the straight line in latitude and longitude that
  // fill() follows. Due west gives -90, turned into 270 below.
  double hdg =
      std::fmod(std::atan2(p.arr_lon - p.dep_lon, p.arr_lat - p.dep_lat) * 180 / kPi, 360.0);
  if (hdg < 0) hdg += 360;
  p.heading = hdg;

  if (booking.aircraft() && booking.aircraft()->type)
    p.type = aircraft_icao(*booking.aircraft()->type);
  // A second of simulated time per sample interval leaves room for ticks three times as slow
  // as asked before the touchdown counts as unseen; four samples fall on each side of it.
  const double interval =
      std::isfinite(sample_interval_s) && sample_interval_s > 0 ? sample_interval_s : 0.5;
  // With a speed-up of 60 and a 0.5 s interval the rate is 2, the half width 4 simulated seconds
  // and the longest tick 2 real seconds. The half width can't exceed 4 s, so the stretches around
  // takeoff and landing, at least 600 s apart, don't overlap.
  p.slow_rate = std::min(speedup, 1 / interval);
  p.slow_half_s = 4 * interval * p.slow_rate;
  p.longest_tick_s = 4 * interval;
}

double DemoSource::simulated_s(double real_s) const noexcept {
  const DemoPlan& p = plan_;
  // When the speed-up is no faster than the slow rate, time runs evenly and there is nothing to
  // slow.
  if (!(p.slow_rate < speedup_)) return real_s * speedup_;
  // Where the previous slow stretch ended, in simulated and in real seconds.
  double sim_at = 0, real_at = 0;
  for (const double moment : {p.takeoff_s, p.landing_s}) {
    const double slow_from = moment - p.slow_half_s;
    // Each stretch starts where the last one ended, so simulated time neither jumps nor runs back.
    // With a speed-up of 60, a slow rate of 2 and a half width of 4 s, the 8 simulated seconds
    // around a moment take 4 real ones.
    const double slow_from_real = real_at + (slow_from - sim_at) / speedup_;
    if (real_s <= slow_from_real) return sim_at + (real_s - real_at) * speedup_;
    const double slow_to_real = slow_from_real + 2 * p.slow_half_s / p.slow_rate;
    if (real_s <= slow_to_real) return slow_from + (real_s - slow_from_real) * p.slow_rate;
    sim_at = moment + p.slow_half_s;
    real_at = slow_to_real;
  }
  return sim_at + (real_s - real_at) * speedup_;
}

std::optional<Snapshot> DemoSource::read() {
  const double now = clock_->monotonic();
  // The first read adds nothing, so the flight starts then and not at construction. A long gap
  // between reads counts as longest_tick_s at most, so it can't skip the touchdown; a clock that
  // steps back adds zero.
  if (last_read_) flown_s_ += std::clamp(now - *last_read_, 0.0, plan_.longest_tick_s);
  last_read_ = now;
  // Made in place: a moved sample still costs a pass over every field.
  std::optional<Snapshot> out(std::in_place);
  fill(*out, simulated_s(flown_s_));
  return out;
}

// Here t is simulated seconds from the start of the flight. Neither the clock nor the time flown
// is touched, so moments can be asked for in any order.
Snapshot DemoSource::at(double t) const {
  Snapshot s;
  fill(s, t);
  return s;
}

void DemoSource::fill(Snapshot& s, double t) const {
  const DemoPlan& p = plan_;
  const double P = kDemoPreflightS, T1 = p.takeoff_s, T2 = p.landing_s, T3 = p.parked_s,
               A = p.air_s;
  const double rate = std::fabs(p.landing_rate_fpm);

  // The burning time is clamped to the span from leaving the gate to parking, so the fuel stays
  // level before and after it.
  const double fuel = p.fuel_start_kg - p.burn_kg_s * std::min(std::max(t - P, 0.0), T3 - P);
  const bool engines = t >= 60 && t < T3 + 30;
  bool on_ground = true;
  double progress = 0, alt = 0, vs = 0, gs = 0;
  bool in_flare = false;

  if (t < P) {
    // standing at the gate
  } else if (t < T1) {
    gs = 15;
  } else if (t < T2) {
    on_ground = false;
    const double a = t - T1;
    progress = a / A;
    gs = p.groundspeed_kt;
    const double climb_s = p.cruise_ft / kDemoClimbFpm * 60;
    const double descent_s = p.cruise_ft / kDemoDescentFpm * 60;
    if (a < climb_s) {
      alt = a / 60 * kDemoClimbFpm;
      vs = kDemoClimbFpm;
    } else if (a < A - descent_s) {
      alt = p.cruise_ft;
    } else {
      // Altitude is worked out from the seconds left, so it reaches zero at the landing moment. In
      // the flare at 180 fpm, 30 s before touchdown gives 90 ft.
      const double r = A - a;
      if (r < p.flare_s) {
        in_flare = true;
        alt = r / 60 * rate;
        vs = -rate;
      } else {
        alt = r / 60 * kDemoDescentFpm;
        vs = alt < 1500 ? -700 : -kDemoDescentFpm;
      }
    }
  } else if (t < T3) {
    progress = 1;
    const double u = t - T2;
    // The roll-out loses 2.5 kt each second: 135 at touchdown, 85 after 20 s, and the taxi speed
    // of 12 after about 49 s.
    gs = u < 60 ? std::max(12.0, 135 - 2.5 * u) : 12;
    if (t >= T3 - 5) gs = 0;
  } else {
    progress = 1;
  }

  double flaps = 0;
  if (t < P || t >= T3) {
    flaps = 0;
  } else if (t < T1 + 60) {
    flaps = 0.25;
  } else if (T2 - t < 300 && t < T2 + 30) {
    // The difference turns negative after touchdown, so full flaps stay out for the first 30 s of
    // the roll-out.
    flaps = T2 - t < 150 ? 1.0 : 0.5;
  }

  const bool lights_span = t >= T1 - 30 && t < T2 + 60;
  // The window is two real seconds long at full speed-up, so it scales with it: 120 simulated
  // seconds at 60 times.
  const bool touchdown = t >= T2 && t < T2 + 2 * speedup_;

  double ias = gs;
  if (touchdown) {
    ias = std::min(gs, 140.0);
  } else if (!on_ground && alt < 10000) {
    // Needs the flaps and altitude set above: 250 kt clean, 180 with flaps, 140 with flaps below
    // 1500 ft. At 10000 ft and higher the airspeed simply equals the ground speed.
    const double limit = flaps > 0 ? (alt < 1500 ? 140.0 : 180.0) : 250.0;
    ias = std::min(gs, limit);
    // The ground speed slows with it: still at cruise speed over the threshold, the drop to the
    // roll-out speed at touchdown reads as an impact.
    gs = ias;
  }

  s.t = t;
  s.lat = p.dep_lat + (p.arr_lat - p.dep_lat) * progress;
  s.lon = p.dep_lon + (p.arr_lon - p.dep_lon) * progress;
  s.altitude_ft = alt;
  // The demo's ground lies at sea level throughout, so height above ground equals altitude.
  s.agl_ft = alt;
  s.groundspeed_kt = gs;
  s.heading = p.heading;
  s.vs_fpm = vs;
  s.on_ground = on_ground;
  s.fuel_kg = fuel;
  s.engines_running = engines;
  s.beacon = engines;
  s.engines = std::vector<bool>{engines, engines};
  s.parking_brake = t >= T3;
  // The landing rate sets the bump: 180 fpm gives 1 + 180 / 900 = 1.2 g for the touchdown window.
  s.g_force = round_half_even(touchdown ? 1 + rate / 900 : 1.0, 2);
  s.pitch_deg = on_ground ? 0.0 : (in_flare ? 4.5 : 2.0);
  s.ias_kt = ias;
  s.gear_down = !(t > T1 + 20 && t < T2 - 240);
  s.flaps = flaps;
  // The settings 0.25, 0.5 and 1.0 become detents 1, 2 and 4, so the factor has to agree with
  // flaps_positions.
  s.flaps_index = static_cast<std::int64_t>(round_half_even(flaps * 4));
  s.flaps_positions = 4;
  s.landing_lights = lights_span && (alt < 10000 || on_ground);
  s.strobes = lights_span;
  // Left unset until touchdown, then kept to the end of the flight.
  if (t >= T2) s.touchdown_vs_fpm = p.landing_rate_fpm;
  s.stall_warning = false;
  s.overspeed_warning = false;
  s.slew = false;
  s.paused = false;
  s.crashed = false;
  s.bank_deg = 0.0;
  s.sim_rate = 1.0;
  // Without a recognised type in the booking, both the title and the type stay unset.
  if (p.type) {
    s.aircraft_title = "Demo " + *p.type;
    s.aircraft_icao = *p.type;
  }
}

}  // namespace acars::sim
