// Flight statistics: the flight facts, burn per flight part and the engine changes.
#include "acars/tracking/tracker_stats.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "acars/common/numbers.hpp"
#include "acars/tracking/tracker_helpers.hpp"
#include "acars/tracking/tracker_parts.hpp"

namespace acars::tracking {

namespace {

using Fact = FlightFacts::Fact;
using BurnByPart = SavedMap<std::int64_t>;

// The value rounded for a fact: a whole number, or a real with `digits` decimals. Empty for
// a reading that is not finite or whose whole number does not fit.
std::optional<Fact> fact_value(double x, int digits) {
  if (!std::isfinite(x)) return std::nullopt;
  if (digits == 0) {
    auto n = round_to_int64(x);
    if (!n) return std::nullopt;
    return Fact(std::in_place_type<std::int64_t>, *n);
  }
  return Fact(std::in_place_type<double>, round_half_even(x, digits));
}

// A saved number of any form as a real.
std::optional<double> number_of(const Json& v) noexcept {
  return is_number(v) ? std::optional<double>(v.get<double>()) : std::nullopt;
}

std::optional<double> number_of(const SavedMap<Fact>::Value& v) noexcept {
  if (const Fact* f = std::get_if<0>(&v)) {
    if (const auto* n = std::get_if<std::int64_t>(f)) return static_cast<double>(*n);
    if (const auto* x = std::get_if<double>(f)) return *x;
    return std::nullopt;
  }
  return number_of(std::get<1>(v));
}

Json fact_json(const Fact& f) {
  return std::visit(
      [](const auto& v) -> Json {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, TouchdownWind>)
          return wind_json(v);
        else if constexpr (std::is_same_v<V, BurnByPart>)
          return v.to_json([](std::int64_t kg) { return Json(kg); });
        else
          return Json(v);
      },
      f);
}

// The wind map the program writes: four whole numbers a real holds exactly, in its key order.
std::optional<TouchdownWind> wind_from(const Json& j) {
  constexpr std::array<const char*, 4> kKeys = {"wind_dir", "wind_kt", "crosswind_kt",
                                                "headwind_kt"};
  if (!j.is_object() || j.size() != kKeys.size()) return std::nullopt;
  std::array<double, 4> v{};
  std::size_t i = 0;
  for (const auto& [key, x] : j.items()) {
    const auto n = int_value(x);
    if (key != kKeys[i] || !n || *n > (std::int64_t{1} << 53) || *n < -(std::int64_t{1} << 53))
      return std::nullopt;
    v[i++] = static_cast<double>(*n);
  }
  return TouchdownWind{v[0], v[1], v[2], v[3]};
}

// The program's own form of each fact: the wind map, the burn map, the g extremes as reals,
// every other fact it writes as a whole number.
std::optional<Fact> fact_from(const std::string& key, const Json& v) {
  if (key == "takeoff_wind") {
    auto w = wind_from(v);
    return w ? std::optional<Fact>(std::in_place, std::in_place_type<TouchdownWind>, *w)
             : std::nullopt;
  }
  if (key == "burn_kg") {
    if (!v.is_object()) return std::nullopt;
    return Fact(
        std::in_place_type<BurnByPart>,
        BurnByPart::from_json(v, [](const std::string&, const Json& kg) { return int_value(kg); }));
  }
  if (key == "max_g" || key == "min_g") {
    return v.is_number_float()
               ? std::optional<Fact>(std::in_place, std::in_place_type<double>, v.get<double>())
               : std::nullopt;
  }
  constexpr std::array<std::string_view, 7> kWhole = {
      "max_alt_ft",   "max_ias_kt",  "max_climb_fpm",           "max_descent_fpm",
      "max_bank_deg", "min_fuel_kg", "landing_rate_samples_fpm"};
  if (std::find(kWhole.begin(), kWhole.end(), key) == kWhole.end()) return std::nullopt;
  const auto n = int_value(v);
  return n ? std::optional<Fact>(std::in_place, std::in_place_type<std::int64_t>, *n)
           : std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------- facts

std::optional<double> FlightFacts::number(std::string_view key) const noexcept {
  const auto* v = facts_.find(key);
  return v ? number_of(*v) : std::nullopt;
}

void FlightFacts::keep_extreme(std::string_view key, double x, int digits, bool higher) {
  // Compared before rounding: most samples set no new extreme.
  auto* stored = facts_.find(key, hint_);
  if (stored)
    if (const auto n = number_of(*stored); n && (higher ? !(x > *n) : !(x < *n))) return;
  auto v = fact_value(x, digits);
  if (!v) return;
  // The entry found above is the one set would find again.
  if (stored)
    stored->emplace<0>(std::move(*v));
  else
    facts_.set(key, std::move(*v));
}

void FlightFacts::set_takeoff_wind(const TouchdownWind& wind) {
  facts_.set("takeoff_wind", Fact(wind));
}

void FlightFacts::add_burn(const BurnSegment& seg) {
  // A saved value of another form starts the map afresh in its place.
  auto* v = facts_.find("burn_kg");
  BurnByPart* burn = v && v->index() == 0 ? std::get_if<BurnByPart>(&std::get<0>(*v)) : nullptr;
  if (!burn) {
    facts_.set("burn_kg", Fact(std::in_place_type<BurnByPart>));
    burn = &std::get<BurnByPart>(std::get<0>(*facts_.find("burn_kg")));
  }
  double before = 0.0;
  if (const auto* kg = burn->find(seg.part)) {
    if (const auto* n = std::get_if<0>(kg))
      before = static_cast<double>(*n);
    else
      before = number_of(std::get<1>(*kg)).value_or(0.0);
  }
  const double burnt = std::max(0.0, seg.start_kg - seg.lowest_kg);
  if (auto total = round_to_int64(before + burnt)) burn->set(seg.part, *total);
}

void FlightFacts::set_samples_rate(std::int64_t fpm) {
  facts_.set("landing_rate_samples_fpm", Fact(fpm));
}

void FlightFacts::drop_samples_rate() { facts_.erase("landing_rate_samples_fpm"); }

Json FlightFacts::to_json() const { return facts_.to_json(fact_json); }

FlightFacts FlightFacts::from_json(const Json& j) {
  FlightFacts f;
  f.facts_ = SavedMap<Fact>::from_json(j, fact_from);
  return f;
}

// ---------------------------------------------------------------- engines

Json EngineEvent::to_json() const {
  if (other) return *other;
  return Json::array({engine, on ? "on" : "off", wall});
}

EngineEvent EngineEvent::from_json(const Json& j) {
  EngineEvent e;
  if (j.is_array() && j.size() == 3 && j[1].is_string() && j[2].is_number_float()) {
    const auto n = int_value(j[0]);
    const auto& state = j[1].get_ref<const std::string&>();
    if (n && (state == "on" || state == "off")) {
      e.engine = *n;
      e.on = state == "on";
      e.wall = j[2].get<double>();
      return e;
    }
  }
  e.other = j;
  return e;
}

Json EngineStart::to_json() const {
  if (other) return *other;
  Json a = Json::array();
  for (bool on : running) a.push_back(on);
  return a;
}

EngineStart EngineStart::from_json(const Json& j) {
  EngineStart e;
  if (j.is_array() &&
      std::all_of(j.begin(), j.end(), [](const Json& x) { return x.is_boolean(); })) {
    for (const auto& x : j) e.running.push_back(x.get<bool>());
  } else {
    e.other = j;
  }
  return e;
}

// ---------------------------------------------------------------- saved form

void to_json(Json& j, const StatsPart& w) {
  if (!w.burn_) {
    j = nullptr;
    return;
  }
  j = Json::array({w.burn_->part, w.burn_->start_kg, w.burn_->lowest_kg});
}

void from_json(const Json& j, StatsPart& w) {
  w.burn_.reset();
  if (!j.is_array() || j.size() != 3 || !j[0].is_string()) return;
  auto start = finite_number(j[1]);
  auto lowest = finite_number(j[2]);
  if (!start || !lowest) return;
  w.burn_ = BurnSegment{j[0].get<std::string>(), *start, *lowest};
}

FlightFacts StatsPart::facts_with_burn() const {
  FlightFacts out = facts_;
  if (burn_) out.add_burn(*burn_);
  return out;
}

// ---------------------------------------------------------------- per sample

void StatsPart::note_engines(TrackerCore& core, const Snapshot& s) {
  TrackerState& st = core.mutable_st();
  // Only a simulator that lists the engines one by one says which engine changed.
  if (!s.engines || s.engines->empty()) return;
  if (!engines_at_start_) {
    engines_at_start_ =
        EngineStart{std::vector<bool>(s.engines->begin(), s.engines->end()), std::nullopt};
    return;
  }
  if (!st.last || !st.last->engines || st.last->engines->size() != s.engines->size()) return;
  const double wall = st.last_wall ? *st.last_wall : core.wallclock();
  for (std::size_t i = 0; i < s.engines->size(); ++i) {
    const bool now = (*s.engines)[i];
    if (now == (*st.last->engines)[i]) continue;
    if (engine_events_.size() >= kMaxEngineEvents) return;
    engine_events_.push_back(
        EngineEvent{static_cast<std::int64_t>(i + 1), now, wall, std::nullopt});
  }
}

void StatsPart::step(TrackerCore& core, Parts& parts, Phase, const Snapshot& s) {
  TrackerState& st = core.mutable_st();
  if (!st.block_off || st.phase == Phase::kArrived || s.paused.value_or(false)) return;
  FlightFacts& f = facts_;

  // The wind of the first take-off sample that reads it.
  if (st.phase == Phase::kTakeoff && !f.contains("takeoff_wind")) {
    if (auto wind = wind_of(s)) f.set_takeoff_wind(*wind);
  }

  // Extremes in the air.
  if (kAirborne.contains(st.phase) && !s.on_ground) {
    f.keep_extreme("max_alt_ft", parts.air.compared_alt(s), 0, true);
    if (s.ias_kt) f.keep_extreme("max_ias_kt", *s.ias_kt, 0, true);
    f.keep_extreme("max_climb_fpm", s.vs_fpm, 0, true);
    f.keep_extreme("max_descent_fpm", s.vs_fpm, 0, false);
    if (s.g_force) {
      f.keep_extreme("max_g", *s.g_force, 2, true);
      f.keep_extreme("min_g", *s.g_force, 2, false);
    }
    if (s.bank_deg) f.keep_extreme("max_bank_deg", std::fabs(*s.bank_deg), 0, true);
  }

  // Fuel, taken over two samples so that a one-sample dip or spike counts for nothing.
  if (!std::isfinite(s.fuel_kg)) return;
  const double prev = st.last && std::isfinite(st.last->fuel_kg) ? st.last->fuel_kg : s.fuel_kg;
  const double low = std::max(s.fuel_kg, prev);
  const double high = std::min(s.fuel_kg, prev);
  f.keep_extreme("min_fuel_kg", low, 0, false);

  // BurnByPart per flight part; a refuel closes the segment so it is not counted as negative burn.
  const auto part = fuel_part(st.phase);
  auto& seg = burn_;
  if (seg) {
    const bool refuel = high > seg->lowest_kg + std::max(kRefuelKg, 0.03 * seg->lowest_kg);
    if (!part || seg->part != *part || refuel) {
      f.add_burn(*seg);
      seg.reset();
    }
  }
  if (!part) return;
  if (!seg) {
    seg = BurnSegment{std::string(*part), low, low};
  } else if (low < seg->lowest_kg) {
    seg->lowest_kg = low;
  }
}

}  // namespace acars::tracking
