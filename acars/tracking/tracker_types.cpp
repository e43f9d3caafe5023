/*
 * Turns phases into text and back, renders message templates, and supplies the angle, distance,
 * rounding and altitude functions that tracking shares. A `Said` renders its text once, when it is
 * built, and keeps template and values beside it, so saving and comparing work on the structure
 * and not on the finished text. The altitude functions first check the pressure altitude against
 * the plain altitude, then apply thresholds that depend on the caller's previous answer. Nothing
 * here holds state between calls, so the caller has to carry that answer along.
 */
#include "acars/tracking/tracker_types.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "acars/common/errors.hpp"
#include "acars/common/numbers.hpp"
#include "acars/tracking/tracker_helpers.hpp"

namespace acars::tracking {

using detail::kDeg;
using detail::sane_pressure;

// ---------------------------------------------------------------- phases

namespace {
// The order must follow the Phase values: phase_text indexes this list by value minus one, and
// phase_from_text uses the same index into kPhases.
constexpr std::array<std::string_view, 12> kPhaseTexts = {
    "preflight", "boarding", "pushback", "taxi out", "takeoff", "climb",
    "cruise",    "descent",  "approach", "landed",   "taxi in", "arrived",
};
// This checks the count only; two texts swapped in the list would still build.
static_assert(kPhaseTexts.size() == kPhases.size());
}  // namespace

std::string_view phase_text(Phase p) noexcept {
  auto i = static_cast<std::size_t>(p);
  // Zero must be caught before the subtraction, which would wrap around. Phase::kTaxiOut is 4 and
  // reads index 3, "taxi out"; 13 gives an empty text.
  if (i < 1 || i > kPhaseTexts.size()) return {};
  return kPhaseTexts[i - 1];
}

std::optional<Phase> phase_from_text(std::string_view text) noexcept {
  for (std::size_t i = 0; i < kPhaseTexts.size(); ++i)
    if (kPhaseTexts[i] == text) return kPhases[i];
  return std::nullopt;
}

Phase parse_phase(std::string_view text) {
  auto p = phase_from_text(text);
  if (!p) throw BadValue("'" + std::string(text) + "' is not a valid Phase");
  return *p;
}

bool begun_arrival(bool arriving, std::string_view phase, bool cruised) noexcept {
  // A latched arrival answers before the text is read, so it holds even for a text that is no
  // phase.
  if (arriving) return true;
  auto p = phase_from_text(phase);
  return p && begun_arrival(false, *p, cruised);
}

// ---------------------------------------------------------------- Said

std::string Said::Value::text() const {
  if (auto* s = std::get_if<std::string>(&v_)) return *s;
  if (auto* n = std::get_if<std::int64_t>(&v_)) return std::to_string(*n);
  if (auto* x = std::get_if<double>(&v_)) return float_repr(*x);
  // The three other alternatives are ruled out above, so this is a nested message, already
  // rendered when it was built.
  return std::get<std::shared_ptr<const Said>>(v_)->str();
}

Json Said::Value::saved() const {
  if (auto* s = std::get_if<std::string>(&v_)) return *s;
  if (auto* n = std::get_if<std::int64_t>(&v_)) return *n;
  if (auto* x = std::get_if<double>(&v_)) return *x;
  return std::get<std::shared_ptr<const Said>>(v_)->saved();
}

const Said* Said::Value::said() const noexcept {
  auto* p = std::get_if<std::shared_ptr<const Said>>(&v_);
  return p ? p->get() : nullptr;
}

bool operator==(const Said::Value& a, const Said::Value& b) {
  // The kind counts as well as the value: the whole number 3 and the real 3.0 are different
  // values.
  if (a.v_.index() != b.v_.index()) return false;
  // Nested messages are compared by content; comparing the shared pointers would only tell whether
  // they are the same object.
  if (const Said* sa = a.said()) return *sa == *b.said();
  return a.v_ == b.v_;
}

// Both parameters are moved into the members, so the body must read `text_` and `values_`, not
// `tmpl` and `values`.
Said::Said(std::string tmpl, Values values) : text_(std::move(tmpl)), values_(std::move(values)) {
  if (values_.empty()) {
    rendered_ = text_;
    return;
  }
  std::string out;
  out.reserve(text_.size() + 16);
  std::size_t i = 0;
  // One pass from left to right, with filled text going only to `out`. For "{a} of {b}" with a =
  // "{b}" and b = 7 the result is "{b} of 7".
  while (i < text_.size()) {
    char c = text_[i];
    if (c == '{') {
      auto close = text_.find('}', i + 1);
      if (close != std::string::npos) {
        std::string_view name(text_.data() + i + 1, close - i - 1);
        auto it = std::find_if(values_.begin(), values_.end(),
                               [&](const auto& kv) { return kv.first == name; });
        if (it != values_.end()) {
          out += it->second.text();
          i = close + 1;
          continue;
        }
      }
    }
    // A brace without a matching value is copied as a plain character and the scan moves on by
    // one, so in "{x {a}" the inner "{a}" is still filled.
    out += c;
    ++i;
  }
  rendered_ = std::move(out);
}

Said Said::join(const std::vector<Value>& parts, std::string_view separator) {
  std::string tmpl;
  Values values;
  values.reserve(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Two parts with the default separator give the template "{p0}, {p1}", with the values named
    // p0 and p1.
    std::string name = "p";
    name += std::to_string(i);
    if (i) tmpl += separator;
    tmpl += '{';
    tmpl += name;
    tmpl += '}';
    values.emplace_back(std::move(name), parts[i]);
  }
  return Said(std::move(tmpl), std::move(values));
}

Json Said::saved() const {
  Json vals = Json::object();
  for (const auto& [name, value] : values_) vals[name] = value.saved();
  return Json::array({text_, vals});
}

// ---------------------------------------------------------------- geometry and numbers

double distance_nm(double lat1, double lon1, double lat2, double lon2) noexcept {
  return distance_nm(lat1, lon1, lat2, lon2, std::cos(lat1 * kDeg), std::cos(lat2 * kDeg));
}

double distance_nm(double lat1, double lon1, double lat2, double lon2, double cos1,
                   double cos2) noexcept {
  // The longitude difference needs no wrapping at the 180 degree meridian, because the squared
  // sine of half the angle is the same for 359 degrees and 1 degree.
  double dp = (lat2 - lat1) * kDeg, dl = (lon2 - lon1) * kDeg;
  // Each sine once: the calls are most of the cost, and the same value squared is the same.
  const double sp = std::sin(dp / 2), sl = std::sin(dl / 2);
  double a = sp * sp + cos1 * cos2 * sl * sl;
  // Rounding can push the root just above 1 for points on opposite sides of the earth, where asin
  // would return NaN; hence the cap. The factor is twice the earth radius, so one degree along the
  // equator gives about 60.04 nm.
  return 6880.13 * std::asin(std::min(1.0, std::sqrt(a)));
}

double floored_mod(double x, double m) noexcept {
  double r = std::fmod(x, m);
  // fmod takes the sign of `x`: for -1 and 360 it gives -1, and adding 360 makes 359. A zero
  // remainder is left alone, or it would become `m`.
  if (r != 0 && ((r < 0) != (m < 0))) r += m;
  return r;
}

double bearing(double lat1, double lon1, double lat2, double lon2) noexcept {
  double p1 = lat1 * kDeg, p2 = lat2 * kDeg, dl = (lon2 - lon1) * kDeg;
  double y = std::sin(dl) * std::cos(p2);
  double x = std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * std::cos(dl);
  double b = floored_mod(std::atan2(y, x) / kDeg, 360.0);
  // A tiny negative angle wraps to exactly 360.0; that is north.
  return b >= 360.0 ? 0.0 : b;
}

double off_by(double a, double b) noexcept {
  // Shifting by 180 before the modulo and back after it picks the shorter way round: 350 and 10
  // give 520, then 160, then -20, so 20.
  return std::fabs(floored_mod(a - b + 180.0, 360.0) - 180.0);
}

std::optional<double> rounded(std::optional<double> value, int digits) noexcept {
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return digits == 0 ? round_half_even(*value) : round_half_even(*value, digits);
}

Json rounded_json(std::optional<double> value, int digits) {
  auto r = rounded(value, digits);
  if (!r) return nullptr;
  if (digits == 0) {
    // A whole number that int64 can't hold falls through and is returned as a real.
    if (auto n = to_int64_checked(*r)) return *n;
  }
  return *r;
}

std::optional<double> finite_number(const Json& value) noexcept {
  if (value.is_boolean() || !value.is_number()) return std::nullopt;
  double x = value.get<double>();
  if (!std::isfinite(x)) return std::nullopt;
  return x;
}

// ---------------------------------------------------------------- altitude texts

std::optional<double> detail::sane_pressure(const Snapshot& s) noexcept {
  if (!s.pressure_alt_ft || !std::isfinite(*s.pressure_alt_ft)) return std::nullopt;
  // Written as a negated <= so that a NaN altitude, for which the comparison is false, is rejected
  // too.
  if (!(std::fabs(*s.pressure_alt_ft - s.altitude_ft) <= kPressureSaneFt)) return std::nullopt;
  return *s.pressure_alt_ft;
}

bool pressure_levels(const Snapshot& s, bool was_on) noexcept {
  auto p = sane_pressure(s);
  if (!p) return false;
  // The lower limit applies only while levels are already shown, which stops the display
  // flickering around the threshold: 9,700 ft stays on when it was on, but does not turn on.
  return *p >= kPressureLevelsFt || (was_on && *p >= kPressureLevelsFt - kPressureHysteresisFt);
}

std::pair<std::optional<double>, std::optional<double>> transitions_of(const Booking& booking) {
  return {booking.transition_alt_ft(), booking.transition_level_ft()};
}

std::pair<std::optional<double>, std::optional<double>> transitions_of(const Json& booking) {
  return transitions_of(Booking(booking));
}

bool shows_flight_level(const Snapshot& s, bool was_on, bool arriving,
                        std::optional<double> transition_alt_ft,
                        std::optional<double> transition_level_ft) noexcept {
  auto p = sane_pressure(s);
  if (!p) return false;
  // This branch ignores `was_on`. An arriving flight without a transition level skips the
  // transition altitude as well and ends at the general rule below.
  if (arriving && transition_level_ft) return *p >= *transition_level_ft - kTransitionLevelBandFt;
  if (!arriving && transition_alt_ft)
    return *p >= *transition_alt_ft || (was_on && *p >= *transition_alt_ft - kTransitionDropFt);
  return pressure_levels(s, was_on);
}

std::string fl_text(double feet) {
  // The unrounded value decides the form: 9,980 ft becomes "10,000 ft", not "FL100", while 35,049
  // ft becomes 350.49, then 350, and reads "FL350".
  if (feet >= 10000) {
    double hundreds = round_half_even(feet / 100.0);
    std::string digits = fmt_fixed(hundreds, 0);
    if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
    return "FL" + digits;
  }
  return fmt_number(round_half_even(feet, -2), 0) + " ft";
}

}  // namespace acars::tracking
