#include "acars/tracking/readings.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <span>
#include <type_traits>
#include <utility>

#include "acars/common/numbers.hpp"

namespace acars::tracking {

namespace {

// Each value of `table` present in `obj` stays when finite and within its limits, else
// becomes null; then a finite negative ground speed becomes 0.
void clean_against(Json& obj, std::span<const Limit> table) {
  for (const Limit& limit : table) {
    auto it = obj.find(limit.key);
    if (it == obj.end()) continue;
    Json& value = *it;
    if (finite(value)) {
      const double x = value.get<double>();
      if (x >= limit.low && x <= limit.high) continue;
    }
    value = nullptr;
  }
  auto gs = obj.find("groundspeed_kt");
  if (gs != obj.end() && finite(*gs) && gs->get<double>() < 0) *gs = 0;
}

// A finite value clamped to ± kLandingRateLimitFpm as a whole number.
Json clamped_rate(const Json& value) {
  const double x = std::clamp(value.get<double>(), -kLandingRateLimitFpm, kLandingRateLimitFpm);
  return *round_to_int64(x);
}

// The `loc` lists of the answer's `detail` entries; empty for any other shape.
std::vector<const Json*> locations(const Json& body) {
  std::vector<const Json*> out;
  if (!body.is_object()) return out;
  auto detail = body.find("detail");
  if (detail == body.end() || !detail->is_array()) return out;
  for (const Json& entry : *detail) {
    if (!entry.is_object()) continue;
    auto loc = entry.find("loc");
    if (loc != entry.end() && loc->is_array()) out.push_back(&*loc);
  }
  return out;
}

bool is_body_step(const Json& step) {
  return step.is_string() && step.get_ref<const std::string&>() == "body";
}

constexpr std::array<double Snapshot::*, 3> kCarried{&Snapshot::groundspeed_kt, &Snapshot::heading,
                                                     &Snapshot::vs_fpm};

}  // namespace

bool finite(double value) noexcept { return std::isfinite(value); }

bool finite(const Json& value) noexcept {
  if (value.is_number_float()) return std::isfinite(value.get<double>());
  return value.is_number_integer();  // nlohmann never calls a boolean a number
}

Json rnd(double value, int digits) {
  if (!std::isfinite(value)) return nullptr;
  if (digits > 0) return round_half_even(value, digits);
  const double r = digits == 0 ? round_half_even(value) : round_half_even(value, digits);
  if (auto n = round_to_int64(r)) return *n;
  return r;  // beyond int64: already whole, keep it as a real
}

Json rnd(std::optional<double> value, int digits) {
  if (!value) return nullptr;
  return rnd(*value, digits);
}

Json rnd(const Json& value, int digits) {
  if (!finite(value)) return nullptr;
  // A whole number is already as round as it gets at 0 or more decimals.
  if (value.is_number_integer() && digits >= 0) return value;
  return rnd(value.get<double>(), digits);
}

// A non-finite position or time refuses the sample; a non-finite carried reading takes the
// last sample's value, or refuses it when that has none; a non-finite fuel takes the last
// sample's, else stays not reported; any other non-finite real is dropped.
std::optional<Snapshot> usable(std::optional<Snapshot> sample,
                               const std::optional<Snapshot>& last) {
  if (!sample) return std::nullopt;
  Snapshot& s = *sample;
  // Without a position (or a time) the sample cannot be placed on the flight at all.
  if (!finite(s.lat) || !finite(s.lon) || !finite(s.altitude_ft) || !finite(s.t))
    return std::nullopt;
  for (double Snapshot::*field : kCarried) {
    if (finite(s.*field)) continue;
    if (!last || !finite((*last).*field)) return std::nullopt;
    s.*field = (*last).*field;
  }
  if (!finite(s.fuel_kg))
    s.fuel_kg = last ? last->fuel_kg : std::numeric_limits<double>::quiet_NaN();
  for_each_field(s, [](const FieldInfo&, auto& member) {
    using T = std::remove_cvref_t<decltype(member)>;
    if constexpr (std::is_same_v<T, std::optional<double>>) {
      if (member && !std::isfinite(*member)) member.reset();
    }
  });
  return sample;
}

Json clean_report(const Json& report) {
  Json out = report;
  if (out.is_object()) clean_against(out, kPositionLimits);
  return out;
}

Json clean_pirep(const Json& pirep) {
  Json out = pirep;
  if (!out.is_object()) return out;

  auto track = out.find("track");
  if (track != out.end() && track->is_array()) {
    Json kept = Json::array();
    for (Json& point : *track) {
      if (!point.is_object()) continue;
      auto lat = point.find("lat");
      auto lon = point.find("lon");
      if (lat == point.end() || lon == point.end() || !finite(*lat) || !finite(*lon)) continue;
      clean_against(point, kTrackLimits);
      kept.push_back(std::move(point));
    }
    *track = std::move(kept);
  }

  auto touchdowns = out.find("touchdowns");
  if (touchdowns != out.end() && touchdowns->is_array()) {
    Json kept = Json::array();
    for (Json& td : *touchdowns) {
      if (!td.is_object()) continue;
      clean_against(td, kTouchdownLimits);
      auto vs = td.find("vs_fpm");
      if (vs != td.end() && finite(*vs)) *vs = clamped_rate(*vs);
      kept.push_back(std::move(td));
    }
    *touchdowns = std::move(kept);
  }

  auto fuel = out.find("fuel");
  if (fuel != out.end() && fuel->is_object()) clean_against(*fuel, kFuelLimits);

  auto rate = out.find("landing_rate_fpm");
  if (rate != out.end() && finite(*rate)) *rate = clamped_rate(*rate);
  return out;
}

std::vector<std::int64_t> refused_items(const Json& refusal, std::string_view list_name) {
  std::vector<std::int64_t> out;
  for (const Json* loc : locations(refusal)) {
    if (loc->size() < 3 || !is_body_step((*loc)[0])) continue;
    const Json& list = (*loc)[1];
    if (!list.is_string() || list.get_ref<const std::string&>() != list_name) continue;
    if (auto index = int_value((*loc)[2])) out.push_back(*index);
  }
  return out;
}

bool names_events(const Json& refusal) {
  for (const Json* loc : locations(refusal)) {
    for (const Json& step : *loc) {
      if (step.is_string() && step.get_ref<const std::string&>() == "events") return true;
    }
  }
  return false;
}

std::optional<Json> repair_pirep(const Json& pirep, const Json& refusal) {
  // Paths below "body", each at least two steps; an answer may name one place twice
  // (one entry per broken rule), and the second must not find the value already gone.
  std::vector<Json> paths;
  for (const Json* loc : locations(refusal)) {
    if (loc->size() < 3 || !is_body_step((*loc)[0])) continue;
    Json path(loc->begin() + 1, loc->end());
    if (std::find(paths.begin(), paths.end(), path) == paths.end())
      paths.push_back(std::move(path));
  }
  if (paths.empty() || !pirep.is_object()) return std::nullopt;

  Json copy = pirep;
  // Top-level list name → indexes to drop, counted on the list as sent.
  std::map<std::string, std::set<std::int64_t>> drop;
  for (const Json& path : paths) {
    if (!path[0].is_string()) return std::nullopt;
    const std::string& key = path[0].get_ref<const std::string&>();
    auto top = copy.find(key);
    if (top == copy.end()) return std::nullopt;
    if (top->is_array()) {
      if (auto index = int_value(path[1])) {
        // An index past the list names nothing the PIREP has.
        if (*index < 0 || static_cast<std::uint64_t>(*index) >= top->size()) return std::nullopt;
        drop[key].insert(*index);
        continue;
      }
    }
    Json* at = &*top;
    for (std::size_t i = 1; i + 1 < path.size(); ++i) {
      const Json& step = path[i];
      if (at->is_object() && step.is_string()) {
        auto next = at->find(step.get_ref<const std::string&>());
        if (next == at->end()) return std::nullopt;
        at = &*next;
      } else if (auto index = int_value(step); at->is_array() && index) {
        if (*index < 0 || static_cast<std::uint64_t>(*index) >= at->size()) return std::nullopt;
        at = &(*at)[static_cast<std::size_t>(*index)];
      } else {
        return std::nullopt;
      }
    }
    const Json& last = path.back();
    if (!at->is_object() || !last.is_string()) return std::nullopt;
    if (at->erase(last.get_ref<const std::string&>()) == 0) return std::nullopt;
  }

  for (const auto& [key, indexes] : drop) {
    Json& list = copy[key];
    Json kept = Json::array();
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (!indexes.contains(static_cast<std::int64_t>(i))) kept.push_back(std::move(list[i]));
    }
    list = std::move(kept);
  }
  return copy;
}

}  // namespace acars::tracking
