/*
 * Compares what a simulator reports with what its samples show, one pair of consecutive samples at
 * a time. feed reduces a sample to a Point, tests it against the previous one, and either drops
 * the open windows or extends them and reopens those that closed. A window that has run long
 * enough is judged, which adds to counts_ and, for a clear disagreement, to ratios_; result turns
 * these into a median ratio and a unit. Samples must arrive in time order, because a pair whose
 * time does not advance is a break. Windows and the previous sample are not saved, so a restored
 * check starts them anew.
 */
#include "acars/tracking/motion_check.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "acars/common/numbers.hpp"
#include "acars/tracking/tracker_types.hpp"

namespace acars::tracking {

namespace {

// Indexes into counts_ and ratios_, so they must follow the order of kMotionReadings. kEngines has
// no slot in ratios_ and must not be passed to judge.
constexpr std::size_t kVs = 0, kGs = 1, kFuel = 2, kEngines = 3;

// Steady pairs.
constexpr double kMaxPairStepS = 15;
constexpr double kRateSpread = 0.02;
constexpr double kMaxSpeedKt = 1200;
constexpr double kMaxClimbFpm = 30000;
constexpr double kFrozenMinKt = 30;
constexpr double kFrozenS = 3;
// Windows.
constexpr double kJudgeAfterS = 10;
constexpr double kGiveUpS = 60;
// The first value is the height change that makes a window worth judging, the second the absolute
// slack given to agree, the third the smallest measured change that yields a ratio. The 75 ft
// slack outweighs the 30 % rule only below 250 ft.
constexpr double kVsMinFt = 150, kVsMarginFt = 75, kVsFloorFt = 100;
constexpr double kGsMinNm = 0.3, kGsMarginNm = 0.05, kGsFloorNm = 0.3;
constexpr double kFuelWindowS = 120;
constexpr double kFuelRiseKg = 5;
constexpr double kRefuelDropKg = -5;
constexpr double kBurnSeenKg = 0.05;
constexpr double kWeightMinKg = 20, kWeightMarginKg = 15, kWeightFloorKg = 20;
constexpr double kEnginesOffBurnKg = 15;
// Units.
constexpr double kUnitDistance = 0.04;

constexpr std::int64_t kMaxCount = std::numeric_limits<std::int64_t>::max();

// The simulation rate of a sample: its rate when a finite number in (0, 128], else 1.
double rate_of(const Snapshot& s) noexcept {
  if (s.sim_rate && std::isfinite(*s.sim_rate) && *s.sim_rate > 0 && *s.sim_rate <= 128)
    return *s.sim_rate;
  return 1.0;
}

// x rounded to four significant digits, read back from its shortest "g" form.
double four_digits(double x) {
  if (x == 0 || !std::isfinite(x)) return x;
  const std::string text = format_g(x, 4);
  // Starting from x means a failed parse returns the input unchanged. 1.943841 becomes "1.944" and
  // then 1.944.
  double out = x;
  std::from_chars(text.data(), text.data() + text.size(), out);
  return out;
}

// A JSON whole number not below 0 that fits int64 (flags and reals refused).
std::optional<std::int64_t> whole_not_negative(const Json& v) noexcept {
  const auto n = int_value(v);
  return n && *n >= 0 ? n : std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------- module functions

bool agree(double reported, double measured, double margin) noexcept {
  if (!std::isfinite(reported) || !std::isfinite(measured)) return false;
  // With a margin of 75, 100 against 40 agrees (60 apart, 75 allowed), and so does 1000 against
  // 800 (200 apart, 300 allowed).
  const double allowed = std::max(margin, 0.3 * std::max(std::fabs(reported), std::fabs(measured)));
  return std::fabs(reported - measured) <= allowed;
}

std::optional<std::string> unit_of(std::string_view reading, std::optional<double> ratio) {
  if (!ratio || *ratio == 0 || !std::isfinite(*ratio)) return std::nullopt;
  // The logarithm needs a positive number, so wrong signs are handled apart. Only ratios from
  // about -1.04 to -0.96 give "-1"; -60 gives nothing.
  if (*ratio < 0) {
    if (std::fabs(std::log(-*ratio)) <= kUnitDistance) return std::string("-1");
    return std::nullopt;
  }
  const double lr = std::log(*ratio);
  std::optional<std::string> best;
  double best_distance = std::numeric_limits<double>::infinity();
  for (const UnitFactor& u : kUnits) {
    if (u.reading != reading) continue;
    const double lf = std::log(u.factor);
    // The log difference is near 0 when the ratio is the factor, the log sum when it is the
    // inverse: 0.5144 for ground speed gives "/1.94". Factors can overlap, as 1.90 lies within
    // reach of both 1.94 and 1.85, so the nearest is kept.
    for (const auto& [sign, distance] :
         {std::pair{"x", std::fabs(lr - lf)}, std::pair{"/", std::fabs(lr + lf)}}) {
      if (distance <= kUnitDistance && distance <= best_distance) {
        best_distance = distance;
        best = std::string(sign) + std::string(u.label);
      }
    }
  }
  return best;
}

std::optional<double> median(std::vector<double> values) {
  // NaN has no place in the ordering std::sort relies on, so it must go before the sort.
  std::erase_if(values, [](double x) { return std::isnan(x); });
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  if (n % 2 == 1) return values[n / 2];
  return (values[n / 2 - 1] + values[n / 2]) / 2;
}

// ---------------------------------------------------------------- steps

MotionCheck::Point MotionCheck::point_of(const Snapshot& s) noexcept {
  Point p;
  p.t = s.t;
  p.lat = s.lat;
  p.lon = s.lon;
  p.alt = s.altitude_ft;
  p.gs = s.groundspeed_kt;
  p.vs = s.vs_fpm;
  p.fuel = s.fuel_kg;
  p.rate = rate_of(s);
  // Weight is left out of the finite test below: a bad one costs only the weight comparison, not
  // the whole pair.
  if (s.weight_kg && std::isfinite(*s.weight_kg)) p.weight = *s.weight_kg;
  p.on_ground = s.on_ground;
  p.engines = s.engines_running;
  p.unsteady_flags = s.paused == true || s.slew == true || s.crashed == true;
  p.unlimited_fuel = s.unlimited_fuel == true;
  p.finite = std::isfinite(s.t) && std::isfinite(s.lat) && std::isfinite(s.lon) &&
             std::isfinite(s.altitude_ft) && std::isfinite(s.groundspeed_kt) &&
             std::isfinite(s.vs_fpm) && std::isfinite(s.fuel_kg);
  return p;
}

std::optional<double> MotionCheck::steady(const Point& a, const Point& b) {
  // Values no comparison can use break the chain like a jump.
  if (!a.finite || !b.finite) return std::nullopt;
  const double dt = b.t - a.t;
  if (!(dt > 0 && dt <= kMaxPairStepS)) return std::nullopt;
  if (a.unsteady_flags || b.unsteady_flags) return std::nullopt;
  // The later rate is applied to the whole interval, so a pair across a rate change would get the
  // wrong simulated time.
  if (std::fabs(a.rate - b.rate) > kRateSpread) return std::nullopt;
  // Speeds are tested in simulated time so that acceleration does not look like a jump: 5 nm in 10
  // s at rate 4 is 450 kt, not 1800. Time step and rate are both above 0 here, which the divisions
  // below need.
  const double sim_s = dt * b.rate;
  const double nm = distance_nm(a.lat, a.lon, b.lat, b.lon);
  if (nm / sim_s * 3600 > kMaxSpeedKt) return std::nullopt;
  if (std::fabs(b.alt - a.alt) / sim_s * 60 > kMaxClimbFpm) return std::nullopt;
  // A position that stands still while the speed says it moves: the simulator stopped sending it.
  if (a.lat == b.lat && a.lon == b.lon && a.alt == b.alt && std::max(a.gs, b.gs) > kFrozenMinKt) {
    // Counted from the first sample of the still stretch. If that was at 100 s, pairs ending up to
    // 103 s still pass with distance 0 and one ending at 104 s is refused.
    if (!frozen_since_) frozen_since_ = a.t;
    if (b.t - *frozen_since_ > kFrozenS) return std::nullopt;
  } else {
    frozen_since_.reset();
  }
  return nm;
}

// Fills only the empty slots, so it can run after every step without disturbing a window in
// progress. Height is followed only from an airborne start, fuel only when it can run down.
void MotionCheck::open(const Point& p) {
  if (!vs_ && !p.on_ground) vs_ = VsWindow{0, p.alt, 0};
  if (!gs_) gs_ = GsWindow{};
  if (!fuel_ && !p.unlimited_fuel) fuel_ = FuelWindow{0, p.fuel, p.weight, p.engines, !p.on_ground};
}

// A window that spanned a break would mix the jump into its totals, so all three are dropped,
// judged or not.
void MotionCheck::reset_at(const Point& p) {
  vs_.reset();
  gs_.reset();
  fuel_.reset();
  open(p);
}

void MotionCheck::feed(const Snapshot& s) {
  const Point b = point_of(s);
  // The new sample is stored before any test, so after a refused pair the next one starts from
  // here and not from before the jump.
  const std::optional<Point> a = std::exchange(prev_, b);
  if (!a) {
    reset_at(b);
    return;
  }
  const std::optional<double> path_nm = steady(*a, b);
  if (!path_nm) {
    reset_at(b);
    // A run of unsteady pairs is one break.
    if (!unsteady_ && breaks_ < kMaxCount) ++breaks_;
    unsteady_ = true;
    return;
  }
  unsteady_ = false;
  const double dt = b.t - a->t;
  const double sim_s = dt * b.rate;
  // The steps run before open, so a window closed at this sample is followed by one starting at
  // the same sample. Window length uses real time, the speed integrals simulated time.
  step_vs(*a, b, dt, sim_s);
  step_gs(*a, b, *path_nm, dt, sim_s);
  step_fuel(*a, b, dt);
  open(b);
}

void MotionCheck::step_vs(const Point& a, const Point& b, double dt, double sim_s) {
  if (!vs_) return;
  if (a.on_ground || b.on_ground) {
    vs_.reset();
    return;
  }
  VsWindow& w = *vs_;
  w.elapsed += dt;
  // Mean of both ends times minutes: 1200 and 1800 fpm over 2 simulated seconds add 50 ft.
  w.height += (a.vs + b.vs) / 2 * sim_s / 60;
  const double measured = b.alt - w.start_alt;
  const double reported = w.height;
  // Either side may reach the minimum, so a reading stuck at 0 during a real climb is still
  // judged.
  if (w.elapsed >= kJudgeAfterS && std::max(std::fabs(measured), std::fabs(reported)) >= kVsMinFt) {
    judge(kVs, reported, measured, kVsMarginFt, kVsFloorFt);
    vs_.reset();
  } else if (w.elapsed >= kGiveUpS) {
    // Level flight: nothing to compare.
    vs_.reset();
  }
}

void MotionCheck::step_gs(const Point& a, const Point& b, double path_nm, double dt, double sim_s) {
  if (!gs_) return;
  GsWindow& w = *gs_;
  w.elapsed += dt;
  w.path += path_nm;
  // Mean speed times hours: 360 kt over 10 simulated seconds adds 1 nm.
  w.integrated += (a.gs + b.gs) / 2 * sim_s / 3600;
  if (w.elapsed >= kJudgeAfterS && std::max(w.path, w.integrated) >= kGsMinNm) {
    judge(kGs, w.integrated, w.path, kGsMarginNm, kGsFloorNm);
    gs_.reset();
  } else if (w.elapsed >= kGiveUpS) {
    // Standing still.
    gs_.reset();
  }
}

void MotionCheck::step_fuel(const Point& a, const Point& b, double dt) {
  if (!fuel_) return;
  // A window must cover one engine state and no sudden refuel, or its burn could not be
  // attributed.
  if (b.unlimited_fuel || b.engines != fuel_->engines || b.fuel - a.fuel > kFuelRiseKg) {
    fuel_.reset();
    return;
  }
  FuelWindow& w = *fuel_;
  w.elapsed += dt;
  // Once false it stays false, so weight is compared only for windows flown wholly in the air.
  w.airborne = w.airborne && !b.on_ground;
  if (w.elapsed < kFuelWindowS) return;
  // w refers into fuel_, so the values are copied out before the reset.
  const FuelWindow done = w;
  fuel_.reset();
  // Negative when fuel crept up in steps too small for the test above.
  const double burnt = done.start_fuel - b.fuel;
  // A refuel says nothing about the reading.
  if (burnt < kRefuelDropKg) return;
  if (done.engines) {
    // Running engines burn fuel: a reading that does not go down is wrong.
    count_result(kFuel, burnt > kBurnSeenKg);
    // A second comparison on the same window, so it can count twice. A burn of 441 against 200
    // lost disagrees and keeps the ratio 2.205, which unit_of reads as "x2.2".
    if (done.airborne && done.start_weight && b.weight) {
      const double lost = *done.start_weight - *b.weight;
      if (std::fabs(lost) >= kWeightMinKg)
        judge(kFuel, burnt, lost, kWeightMarginKg, kWeightFloorKg);
    }
  } else {
    count_result(kEngines, burnt < kEnginesOffBurnKg);
  }
}

void MotionCheck::count_result(std::size_t reading, bool agreed) noexcept {
  Count& c = counts_[reading];
  // Both counts stop together at the limit, which avoids overflow and keeps disagreed from passing
  // compared.
  if (c.compared == kMaxCount) return;
  ++c.compared;
  if (!agreed) ++c.disagreed;
}

void MotionCheck::judge(std::size_t reading, double reported, double measured, double margin,
                        double floor) {
  const bool agreed = agree(reported, measured, margin);
  count_result(reading, agreed);
  // A disagreement over a small measured change is counted but leaves no ratio, since dividing by
  // a value near 0 would give a meaningless one.
  if (agreed || std::fabs(measured) < floor) return;
  const double ratio = reported / measured;
  std::vector<double>& kept = ratios_[reading];
  if (std::isfinite(ratio) && kept.size() < kMaxRatios) kept.push_back(ratio);
}

// ---------------------------------------------------------------- result and state

std::optional<Json> MotionCheck::result() const {
  Json readings = Json::object();
  for (std::size_t i = 0; i < kMotionReadings.size(); ++i) {
    const Count& c = counts_[i];
    if (c.compared < 1) continue;
    Json entry = {{"compared", c.compared}, {"disagreed", c.disagreed}};
    // Ratios can be fewer than disagreements, so both need at least three.
    if (i < kRatioReadings && c.disagreed >= 3 && ratios_[i].size() >= 3) {
      const std::vector<double>& kept = ratios_[i];
      if (const auto mid = median(kept)) {
        entry["ratio"] = four_digits(*mid);
        const std::string_view name = kMotionReadings[i];
        if (const auto unit = unit_of(name, *mid)) {
          // Counts the ratios that point at the median's unit on their own. The unit is named only
          // if they are at least half and at least half the comparisons disagreed: 3 of 10 gives a
          // ratio without a unit.
          const auto same = std::count_if(kept.begin(), kept.end(),
                                          [&](double r) { return unit_of(name, r) == unit; });
          // Whole numbers compared as doubles so that "at least half" needs no rounding.
          if (2.0 * static_cast<double>(same) >= static_cast<double>(kept.size()) &&
              2.0 * static_cast<double>(c.disagreed) >= static_cast<double>(c.compared))
            entry["unit"] = *unit;
        }
      }
    }
    readings[std::string(kMotionReadings[i])] = std::move(entry);
  }
  if (readings.empty()) return std::nullopt;
  return Json{{"breaks", breaks_}, {"readings", std::move(readings)}};
}

Json MotionCheck::to_state() const {
  Json counts = Json::object();
  for (std::size_t i = 0; i < kMotionReadings.size(); ++i)
    counts[std::string(kMotionReadings[i])] =
        Json::array({counts_[i].compared, counts_[i].disagreed});
  Json ratios = Json::object();
  for (std::size_t i = 0; i < kRatioReadings; ++i)
    ratios[std::string(kMotionReadings[i])] = ratios_[i];
  return Json{{"counts", std::move(counts)}, {"ratios", std::move(ratios)}, {"breaks", breaks_}};
}

MotionCheck MotionCheck::from_state(const Json& state) {
  MotionCheck m;
  if (!state.is_object()) return m;
  const auto counts = state.find("counts");
  const auto ratios = state.find("ratios");
  for (std::size_t i = 0; i < kMotionReadings.size(); ++i) {
    const std::string name(kMotionReadings[i]);
    if (counts != state.end() && counts->is_object()) {
      const auto it = counts->find(name);
      if (it != counts->end() && it->is_array() && it->size() == 2) {
        const auto compared = whole_not_negative((*it)[0]);
        const auto disagreed = whole_not_negative((*it)[1]);
        // The pair is taken whole or not at all, and a saved [3, 7] becomes 3 and 3 to keep
        // disagreed within compared.
        if (compared && disagreed) m.counts_[i] = Count{*compared, std::min(*disagreed, *compared)};
      }
    }
    // The index test comes first because ratios_ has no slot for the last reading.
    if (i >= kRatioReadings || ratios == state.end() || !ratios->is_object()) continue;
    const auto it = ratios->find(name);
    if (it == ratios->end() || !it->is_array()) continue;
    for (const Json& r : *it) {
      if (m.ratios_[i].size() >= kMaxRatios) break;
      if (auto x = finite_number(r)) m.ratios_[i].push_back(*x);
    }
  }
  if (const auto it = state.find("breaks"); it != state.end())
    if (const auto n = whole_not_negative(*it)) m.breaks_ = *n;
  return m;
}

}  // namespace acars::tracking
