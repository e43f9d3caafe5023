// Flight statistics: the flight facts, burn per flight part and the engine changes.
#include "acars/tracking/tracker_stats.hpp"

#include <algorithm>
#include <cmath>

#include "acars/common/numbers.hpp"
#include "acars/tracking/tracker_parts.hpp"

namespace acars::tracking {

namespace {

// The facts map as an object (a restored map of another type starts afresh).
Json& facts_object(Json& facts) {
  if (!facts.is_object()) facts = Json::object();
  return facts;
}

// The value rounded for a fact: a whole number, or a real with `digits` decimals. Empty for
// a reading that is not finite or whose whole number does not fit.
std::optional<Json> fact_value(double x, int digits) {
  if (!std::isfinite(x)) return std::nullopt;
  if (digits == 0) {
    auto n = round_to_int64(x);
    if (!n) return std::nullopt;
    return Json(*n);
  }
  return Json(round_half_even(x, digits));
}

// Keeps the highest (`higher`) or lowest reading: replaced only by a reading beyond the stored
// rounded value.
void keep_extreme(Json& facts, const char* key, double x, int digits, bool higher) {
  auto v = fact_value(x, digits);
  if (!v) return;
  auto it = facts.find(key);
  if (it != facts.end() && it->is_number()) {
    const double stored = it->get<double>();
    if (higher ? !(x > stored) : !(x < stored)) return;
  }
  facts[key] = std::move(*v);
}

void add_burn(Json& facts, const BurnSegment& seg) {
  Json& burn = facts["burn_kg"];
  if (!burn.is_object()) burn = Json::object();
  const double before = burn.contains(seg.part) && burn[seg.part].is_number() ? burn[seg.part].get<double>() : 0.0;
  const double burnt = std::max(0.0, seg.start_kg - seg.lowest_kg);
  if (auto total = round_to_int64(before + burnt)) burn[seg.part] = *total;
}

}  // namespace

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

Json facts_with_burn(const Json& facts, const std::optional<BurnSegment>& open) {
  Json out = facts.is_object() ? facts : Json::object();
  if (open) add_burn(out, *open);
  return out;
}

// ---------------------------------------------------------------- per sample

void StatsPart::engine_events(TrackerCore& core, const Snapshot& s) {
  TrackerState& st = core.st();
  // Only a simulator that lists the engines one by one says which engine changed.
  if (!s.engines || s.engines->empty()) return;
  if (!st.engines_at_start.is_array()) {
    st.engines_at_start = Json::array();
    for (bool on : *s.engines) st.engines_at_start.push_back(on);
    return;
  }
  if (!st.last || !st.last->engines || st.last->engines->size() != s.engines->size()) return;
  if (!st.engine_events.is_array()) st.engine_events = Json::array();
  const double wall = st.last_wall ? *st.last_wall : core.wallclock();
  for (std::size_t i = 0; i < s.engines->size(); ++i) {
    const bool now = (*s.engines)[i];
    if (now == (*st.last->engines)[i]) continue;
    if (st.engine_events.size() >= MAX_ENGINE_EVENTS) return;
    st.engine_events.push_back(Json::array({static_cast<std::int64_t>(i + 1), now ? "on" : "off", wall}));
  }
}

void StatsPart::step(TrackerCore& core, Parts& parts, Phase, const Snapshot& s) {
  TrackerState& st = core.st();
  if (!st.block_off || st.phase == Phase::ARRIVED || s.paused.value_or(false)) return;
  Json& f = facts_object(st.facts);

  // The wind of the first take-off sample that reads it.
  if (st.phase == Phase::TAKEOFF && !f.contains("takeoff_wind")) {
    if (auto wind = wind_record(s)) f["takeoff_wind"] = std::move(*wind);
  }

  // Extremes in the air.
  if (AIRBORNE.contains(st.phase) && !s.on_ground) {
    keep_extreme(f, "max_alt_ft", parts.air.compared_alt(s), 0, true);
    if (s.ias_kt) keep_extreme(f, "max_ias_kt", *s.ias_kt, 0, true);
    keep_extreme(f, "max_climb_fpm", s.vs_fpm, 0, true);
    keep_extreme(f, "max_descent_fpm", s.vs_fpm, 0, false);
    if (s.g_force) {
      keep_extreme(f, "max_g", *s.g_force, 2, true);
      keep_extreme(f, "min_g", *s.g_force, 2, false);
    }
    if (s.bank_deg) keep_extreme(f, "max_bank_deg", std::fabs(*s.bank_deg), 0, true);
  }

  // Fuel, taken over two samples so that a one-sample dip or spike counts for nothing.
  if (!std::isfinite(s.fuel_kg)) return;
  const double prev = st.last && std::isfinite(st.last->fuel_kg) ? st.last->fuel_kg : s.fuel_kg;
  const double low = std::max(s.fuel_kg, prev);
  const double high = std::min(s.fuel_kg, prev);
  keep_extreme(f, "min_fuel_kg", low, 0, false);

  // Burn per flight part; a refuel closes the segment so it is not counted as negative burn.
  const auto part = fuel_part(st.phase);
  auto& seg = burn_;
  if (seg) {
    const bool refuel = high > seg->lowest_kg + std::max(REFUEL_KG, 0.03 * seg->lowest_kg);
    if (!part || seg->part != *part || refuel) {
      add_burn(f, *seg);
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
