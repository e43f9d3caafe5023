// The PIREP content of a parked flight: figures, fuel, times, telemetry, track and events.
#include <algorithm>
#include <cmath>
#include <string>

#include "acars/common/errors.hpp"
#include "acars/common/numbers.hpp"
#include "acars/common/text.hpp"
#include "acars/tracking/flight_data.hpp"
#include "acars/tracking/tracker.hpp"
#include "acars/tracking/tracker_helpers.hpp"

namespace acars::tracking {

using detail::whole_or_null;
using detail::opt_json;

namespace {


// A finite value, else 0 (a missing fuel figure counts as none).
double or_zero(std::optional<double> x) { return x && std::isfinite(*x) ? *x : 0.0; }

bool known(std::optional<double> x) { return x && std::isfinite(*x); }

// Seconds from `from` to `to`, rounded; null when either is missing or the span is negative.
Json span(std::optional<double> from, std::optional<double> to) {
  if (!known(from) || !known(to)) return nullptr;
  const double d = *to - *from;
  if (!(d >= 0)) return nullptr;
  return whole_or_null(d);
}

// Seconds of wall time `value` relative to `base`, rounded; null for a value that is no number.
Json relative(const Json& value, double base) {
  auto w = _num(value);
  if (!w) return nullptr;
  return whole_or_null(*w - base);
}

// Valid UTF-8 everywhere and no non-finite numbers: the record must survive any JSON writer.
void make_sendable(Json& v) {
  switch (v.type()) {
    case Json::value_t::string: {
      auto& s = v.get_ref<std::string&>();
      if (!utf8_valid(s)) s = utf8_replace_invalid(s);
      break;
    }
    case Json::value_t::number_float:
      if (!std::isfinite(v.get<double>())) v = nullptr;
      break;
    case Json::value_t::array:
      for (auto& item : v) make_sendable(item);
      break;
    case Json::value_t::object: {
      bool keys_ok = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        make_sendable(it.value());
        keys_ok = keys_ok && utf8_valid(it.key());
      }
      if (!keys_ok) {
        Json fixed = Json::object();
        for (auto it = v.begin(); it != v.end(); ++it) fixed[utf8_replace_invalid(it.key())] = std::move(it.value());
        v = std::move(fixed);
      }
      break;
    }
    default:
      break;
  }
}

// The aircraft record with its texts cut to what the crew centre stores; null when never named.
Json aircraft_record(const Json& aircraft) {
  if (!aircraft.is_object()) return nullptr;
  Json out = aircraft;
  for (auto [key, limit] : {std::pair{"title", std::size_t{128}}, std::pair{"icao", std::size_t{8}}}) {
    auto it = out.find(key);
    if (it == out.end() || !it->is_string()) continue;
    *it = utf8_cut(utf8_replace_invalid(it->get<std::string>()), limit);
  }
  return out;
}

// The flight-data summary of the recorder (an empty one when none was built).
Json flight_data_summary(const FlightTracker& tr) {
  if (tr._recorder) return tr._recorder->out();
  return FlightData().out();
}

}  // namespace

// ---------------------------------------------------------------- fuel and times

std::optional<std::int64_t> FlightTracker::fuel_used() const {
  if (!known(fuel_start) && !known(fuel_end) && !known(fuel_takeoff) && !known(fuel_landing)) return std::nullopt;
  const double air = std::isfinite(fuel_added_air) ? fuel_added_air : 0.0;
  const double added = std::isfinite(fuel_added) ? fuel_added : 0.0;
  auto not_negative = [](double x) { return std::max<std::int64_t>(0, round_to_int64(x).value_or(0)); };
  const std::int64_t block = not_negative(or_zero(fuel_start) + added + air - or_zero(fuel_end));
  if (!known(fuel_takeoff) || !known(fuel_landing)) return block;

  const std::int64_t trip = not_negative(*fuel_takeoff + air - *fuel_landing);
  // Time flown faster than real time burns more fuel per minute of the sample clock.
  const double rate = std::isfinite(max_sim_rate) ? std::max(1.0, max_sim_rate) : 1.0;
  auto looks_wrong = [rate](std::optional<double> from_kg, std::optional<double> to_kg, std::optional<double> t0,
                            std::optional<double> t1) {
    if (!known(from_kg) || !known(to_kg) || !known(t0) || !known(t1) || *t1 < *t0) return false;
    const double minutes = (*t1 - *t0) / 60.0 * rate;
    return *from_kg - *to_kg > TAXI_BURN_MARGIN_KG + TAXI_BURN_KG_MIN * minutes;
  };
  const bool taxi_out_wrong = looks_wrong(fuel_start, *fuel_takeoff + added, block_off, _takeoff_t);
  const bool taxi_in_wrong = looks_wrong(fuel_landing, fuel_end, _touchdown_t, block_on);
  return taxi_out_wrong || taxi_in_wrong ? block : trip;
}

Json FlightTracker::times() const {
  Json t = Json::object();
  t["taxi_out"] = span(block_off, _takeoff_t);
  t["air"] = span(_takeoff_t, _touchdown_t);
  t["taxi_in"] = span(_touchdown_t, block_on);
  t["paused"] = whole_or_null(paused_seconds);
  t["paused_air"] = whole_or_null(paused_air_seconds);
  if (std::isfinite(untracked_seconds) && untracked_seconds > 0) {
    t["untracked"] = whole_or_null(untracked_seconds);
    t["untracked_air"] = whole_or_null(untracked_air_seconds);
  }
  return t;
}

Json FlightTracker::facts_out() const { return facts_with_burn(facts, _stats._burn); }

// ---------------------------------------------------------------- telemetry

Json FlightTracker::telemetry() const {
  Json tel = {{"v", 1}};
  auto base_it = _wall.find("block_off");
  if (base_it == _wall.end()) return tel;
  auto base_opt = _num(*base_it);
  if (!base_opt) return tel;
  const double base = *base_opt;

  Json when = Json::object();
  for (const char* name : {"start", "taxi", "takeoff", "touchdown", "block_on"}) {
    if (auto it = _wall.find(name); it != _wall.end()) when[name] = relative(*it, base);
  }
  tel["times"] = std::move(when);

  if (std::isfinite(max_sim_rate) && max_sim_rate > 1.05) {
    tel["max_sim_rate"] = round_half_even(max_sim_rate, 2);
    tel["sim_rate_seconds"] = whole_or_null(sim_rate_seconds);
  }

  if (engines_at_start.is_array()) {
    Json events_out = Json::array();
    if (engine_events.is_array()) {
      for (const auto& e : engine_events) {
        if (!e.is_array() || e.size() != 3 || !is_int(e[0]) || !e[1].is_string()) continue;
        events_out.push_back(Json::array({e[0], e[1], relative(e[2], base)}));
      }
    }
    tel["engines"] = {{"count", static_cast<std::int64_t>(engines_at_start.size())},
                      {"running_at_start", engines_at_start},
                      {"events", std::move(events_out)}};
  }

  if (flaps_at.is_object() && !flaps_at.empty()) {
    Json flaps = flaps_at;
    if (flaps_positions) flaps["positions"] = *flaps_positions;
    if (flaps_names) flaps["names"] = *flaps_names;
    if (flaps_labels.is_object() && !flaps_labels.empty()) flaps["labels"] = flaps_labels;
    tel["flaps"] = std::move(flaps);
  }

  Json f = facts_out();
  if (!f.empty()) tel["facts"] = std::move(f);

  Json data = flight_data_summary(*this);
  if (!data.is_object()) data = Json::object();
  if (_watch) {
    Json holds = _watch->holds();
    if (holds.is_array() && !holds.empty()) data["holds"] = std::move(holds);
  }
  if (!data.empty()) tel["data"] = std::move(data);
  return tel;
}

// ---------------------------------------------------------------- the record

Json FlightTracker::pirep() const {
  std::lock_guard lk(mu_);
  if (phase != Phase::ARRIVED) throw RuntimeError("Flight not finished");

  std::int64_t minutes = 1;
  if (known(block_off) && known(block_on)) minutes = round_to_int64((*block_on - *block_off) / 60.0).value_or(1);

  Json p = Json::object();
  p["flight_minutes"] = std::max<std::int64_t>(1, minutes);
  p["landing_rate_fpm"] = reported_landing_rate(*this);
  p["fuel_used_kg"] = opt_json(fuel_used());
  p["landing_g"] = _r_json(landing_g, 2);
  p["touchdown_speed_kt"] = whole_or_null(touchdown_speed_kt);
  p["touchdown_pitch_deg"] = _r_json(touchdown_pitch_deg, 1);
  p["bounces"] = bounces;
  p["overspeed_10k"] = overspeed_events;
  p["landing_rate_source"] = reported_landing_source(*this);
  p["approach"] = approach();
  p["checks"] = checks.to_json();

  Json ev = Json::array();
  const std::size_t first_event = events.size() > PIREP_EVENTS ? events.size() - PIREP_EVENTS : 0;
  ev.get_ref<Json::array_t&>().reserve(events.size() - first_event);
  for (std::size_t i = first_event; i < events.size(); ++i) {
    // Built key by key: an initializer list would copy every entry twice.
    const FlightEvent& e = events[i];
    Json& j = ev.emplace_back(Json::object());
    j["at"] = e.at;
    j["kind"] = e.kind;
    j["text"] = e.text;
    if (e.said) j["said"] = *e.said;
  }
  p["events"] = std::move(ev);

  Json tr = Json::array();
  const std::size_t first_point = track.size() > PIREP_TRACK ? track.size() - PIREP_TRACK : 0;
  tr.get_ref<Json::array_t&>().assign(track.begin() + static_cast<std::ptrdiff_t>(first_point), track.end());
  p["track"] = std::move(tr);

  // The first landing always stays, as the landing analysis keeps it.
  Json td = Json::array();
  const auto max_td = static_cast<std::size_t>(MAX_TOUCHDOWNS);
  for (std::size_t i = 0; i < touchdowns.size(); ++i) {
    if (touchdowns.size() > max_td && i > 0 && i < touchdowns.size() - (max_td - 1)) continue;
    td.push_back(touchdowns[i]);
  }
  p["touchdowns"] = std::move(td);

  Json fuel = Json::object();
  fuel["out"] = whole_or_null(fuel_start);
  fuel["off"] = whole_or_null(fuel_roll ? fuel_roll : fuel_takeoff);
  fuel["on"] = whole_or_null(fuel_landing);
  fuel["in"] = whole_or_null(fuel_end);
  for (auto [key, value] : {std::pair{"added", std::optional<double>(fuel_added)},
                            std::pair{"added_air", std::optional<double>(fuel_added_air)},
                            std::pair{"weight_off", weight_takeoff}, std::pair{"weight_on", weight_landing}}) {
    Json v = whole_or_null(value);
    if (v.is_number() && v.get<std::int64_t>() != 0) fuel[key] = std::move(v);
  }
  p["fuel"] = std::move(fuel);

  p["times"] = times();
  p["aircraft"] = aircraft_record(aircraft);
  p["telemetry"] = telemetry();
  make_sendable(p);
  return p;
}

}  // namespace acars::tracking
