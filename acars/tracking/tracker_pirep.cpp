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

using detail::opt_json;
using detail::whole_or_null;

namespace {

// A finite value, else 0 (a missing fuel figure counts as none).
double or_zero(std::optional<double> x) { return x && std::isfinite(*x) ? *x : 0.0; }

// A reading counts only when it is present and finite, so the fuel, time and telemetry steps treat
// a saved NaN or infinity just like a missing one.
bool known(std::optional<double> x) { return x && std::isfinite(*x); }

// Seconds from `from` to `to`, rounded; null when either is missing or the span is negative.
Json span(std::optional<double> from, std::optional<double> to) {
  if (!known(from) || !known(to)) return nullptr;
  const double d = *to - *from;
  // A zero span is kept, but a reversed one is not: take-off at 600 and touchdown at 500 give null
  // rather than -100.
  if (!(d >= 0)) return nullptr;
  return whole_or_null(d);
}

// Seconds of wall time `value` relative to `base`, rounded; null for a value that is no finite
// number.
Json relative(std::optional<double> value, double base) {
  if (!known(value)) return nullptr;
  // The result may be negative, as with any mark set before the base: a start at 1000 against a
  // block-off at 1060 gives -60.
  return whole_or_null(*value - base);
}

Json relative(const Json& value, double base) { return relative(finite_number(value), base); }

// Valid UTF-8 everywhere and no non-finite numbers: the record must survive any JSON writer.
void make_sendable(Json& v) {
  // Works in place and recurses through arrays and objects; nulls, booleans and integers fall to
  // the default branch unchanged.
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
      // A key cannot be changed through the iterator, so this loop repairs the values and only
      // notes a bad key; the object is rebuilt below only when one was found.
      bool keys_ok = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        make_sendable(it.value());
        keys_ok = keys_ok && utf8_valid(it.key());
      }
      if (!keys_ok) {
        // Values are moved out of `v`, which is then replaced as a whole. Two keys that become
        // equal after the repair share one entry, and the later one wins.
        Json fixed = Json::object();
        for (auto it = v.begin(); it != v.end(); ++it)
          fixed[utf8_replace_invalid(it.key())] = std::move(it.value());
        v = std::move(fixed);
      }
      break;
    }
    default:
      break;
  }
}

// A point made by the program: its keys and phase are ASCII and its numbers finite unless a
// real is not (a saved point may bring one), so it needs no pass of make_sendable.
bool sendable(const TrackPoint& p) noexcept {
  // An absent optional passes, since it holds no number that could be non-finite.
  auto finite = [](const std::optional<double>& x) { return !x || std::isfinite(*x); };
  return !p.other && (!p.at || utf8_valid(*p.at)) && std::isfinite(p.lat) && std::isfinite(p.lon) &&
         finite(p.pitch) && finite(p.bank) && finite(p.flaps);
}

// The aircraft record with its texts cut to what the crew centre stores; null when never named.
Json aircraft_record(const std::optional<AircraftRecord>& aircraft) {
  if (!aircraft) return nullptr;
  Json out = aircraft->to_json();
  if (!out.is_object()) return out;
  // Invalid sequences are replaced before the cut, so the limit applies to the text as it will be
  // sent. A missing or non-text entry stays as it is.
  for (auto [key, limit] :
       {std::pair{"title", std::size_t{128}}, std::pair{"icao", std::size_t{8}}}) {
    auto it = out.find(key);
    if (it == out.end() || !it->is_string()) continue;
    *it = utf8_cut(utf8_replace_invalid(it->get<std::string>()), limit);
  }
  return out;
}

// The flight-data summary of the recorder (an empty one when none was built).
Json flight_data_summary(const FlightTracker& tr) { return tr.flight_data().out(); }

}  // namespace

// ---------------------------------------------------------------- fuel and times

std::optional<std::int64_t> FlightTracker::fuel_used() const {
  // One known figure is enough to go on; the result is empty only when all four are missing or
  // non-finite.
  if (!known(st_.fuel_start) && !known(st_.fuel_end) && !known(st_.fuel_takeoff) &&
      !known(st_.fuel_landing))
    return std::nullopt;
  const double air = std::isfinite(st_.fuel_added_air) ? st_.fuel_added_air : 0.0;
  const double added = std::isfinite(st_.fuel_added) ? st_.fuel_added : 0.0;
  // Rounds to whole kilograms with a floor of 0; a value that cannot be rounded also gives 0.
  auto not_negative = [](double x) {
    return std::max<std::int64_t>(0, round_to_int64(x).value_or(0));
  };
  // Start 8000, 500 added on the ground, none in the air and 3000 at the end give 5500. A missing
  // end figure counts as 0, so the whole start load would then appear as burnt.
  const std::int64_t block =
      not_negative(or_zero(st_.fuel_start) + added + air - or_zero(st_.fuel_end));
  // The trip figure needs both readings, and the dereferences below rely on this check.
  if (!known(st_.fuel_takeoff) || !known(st_.fuel_landing)) return block;

  // Only fuel added in the air belongs here: 7800 at take-off and 3200 at landing with 500 added
  // in between give 5100.
  const std::int64_t trip = not_negative(*st_.fuel_takeoff + air - *st_.fuel_landing);
  // Time flown faster than real time burns more fuel per minute of the sample clock.
  const double rate = std::isfinite(st_.max_sim_rate) ? std::max(1.0, st_.max_sim_rate) : 1.0;
  auto looks_wrong = [rate](std::optional<double> from_kg, std::optional<double> to_kg,
                            std::optional<double> t0, std::optional<double> t1) {
    // Without both figures and both times in order there is nothing to judge, so the trip figure
    // is not rejected on that account.
    if (!known(from_kg) || !known(to_kg) || !known(t0) || !known(t1) || *t1 < *t0) return false;
    // Ten minutes on the sample clock at a maximum rate of 2 allow for twenty minutes of burn. The
    // highest rate of the flight is applied to the whole span, which makes the limit lenient.
    const double minutes = (*t1 - *t0) / 60.0 * rate;
    return *from_kg - *to_kg > kTaxiBurnMarginKg + kTaxiBurnKgMin * minutes;
  };
  const bool taxi_out_wrong =
      looks_wrong(st_.fuel_start, *st_.fuel_takeoff + added, st_.block_off, st_.takeoff_t);
  const bool taxi_in_wrong =
      looks_wrong(st_.fuel_landing, st_.fuel_end, st_.touchdown_t, st_.block_on);
  // One implausible taxi burn is enough to distrust the take-off or landing reading, and the block
  // figure, which uses neither, is returned instead.
  return taxi_out_wrong || taxi_in_wrong ? block : trip;
}

Json FlightTracker::times() const {
  Json t = Json::object();
  t["taxi_out"] = span(st_.block_off, st_.takeoff_t);
  t["air"] = span(st_.takeoff_t, st_.touchdown_t);
  t["taxi_in"] = span(st_.touchdown_t, st_.block_on);
  t["paused"] = whole_or_null(st_.paused_seconds);
  t["paused_air"] = whole_or_null(st_.paused_air_seconds);
  // These two keys appear only when some time went untracked; readers must accept their absence.
  if (std::isfinite(st_.untracked_seconds) && st_.untracked_seconds > 0) {
    t["untracked"] = whole_or_null(st_.untracked_seconds);
    t["untracked_air"] = whole_or_null(st_.untracked_air_seconds);
  }
  return t;
}

Json FlightTracker::facts_out() const { return parts_.stats.facts_with_burn().to_json(); }

// ---------------------------------------------------------------- telemetry

Json FlightTracker::telemetry() const {
  Json tel = {{"v", 1}};
  // Event times are sent relative to block-off, so without that mark the result is just the
  // version, with no engines, flaps, facts or data either.
  const auto base_opt = st_.wall.at(WallMark::kBlockOff);
  if (!known(base_opt)) return tel;
  const double base = *base_opt;

  Json when = Json::object();
  // Block-off is not listed because it is the base and would be 0. A mark that is set but not
  // finite is sent as null.
  for (WallMark m : {WallMark::kStart, WallMark::kTaxi, WallMark::kTakeoff, WallMark::kTouchdown,
                     WallMark::kBlockOn}) {
    if (st_.wall.contains(m)) when[std::string(wall_mark_name(m))] = relative(st_.wall.at(m), base);
  }
  tel["times"] = std::move(when);

  if (std::isfinite(st_.max_sim_rate) && st_.max_sim_rate > 1.05) {
    tel["max_sim_rate"] = round_half_even(st_.max_sim_rate, 2);
    tel["sim_rate_seconds"] = whole_or_null(st_.sim_rate_seconds);
  }

  if (const auto& at_start = parts_.stats.engines_at_start()) {
    Json events_out = Json::array();
    for (const EngineEvent& e : parts_.stats.engine_events()) {
      if (!e.other) {
        events_out.push_back(Json::array(
            {e.engine, e.on ? "on" : "off", relative(std::optional<double>(e.wall), base)}));
        continue;
      }
      const Json& k = *e.other;
      // An entry kept in raw form must be an array of three with an integer and a text in front;
      // otherwise it is dropped. An unusable time does not drop it but becomes null.
      if (!k.is_array() || k.size() != 3 || !is_int(k[0]) || !k[1].is_string()) continue;
      events_out.push_back(Json::array({k[0], k[1], relative(k[2], base)}));
    }
    tel["engines"] = {{"count", static_cast<std::int64_t>(at_start->count())},
                      {"running_at_start", at_start->to_json()},
                      {"events", std::move(events_out)}};
  }

  // Lever positions and names are sent only along with at least one noted flap setting.
  if (const auto& flaps_at = parts_.narration.flaps_at(); !flaps_at.empty()) {
    Json flaps = flaps_at.to_json([](std::int64_t index) { return Json(index); });
    if (st_.flaps_positions) flaps["positions"] = *st_.flaps_positions;
    if (st_.flaps_names) flaps["names"] = *st_.flaps_names;
    if (const auto& labels = parts_.narration.flaps_labels(); !labels.empty())
      flaps["labels"] = labels.to_json([](const std::string& label) { return Json(label); });
    tel["flaps"] = std::move(flaps);
  }

  Json f = facts_out();
  if (!f.empty()) tel["facts"] = std::move(f);

  Json data = flight_data_summary(*this);
  // Holds are added by key below, which needs an object even when the summary is something else.
  if (!data.is_object()) data = Json::object();
  if (parts_.watch) {
    Json holds = parts_.watch->holds_json();
    if (!holds.empty()) data["holds"] = std::move(holds);
  }
  if (!data.empty()) tel["data"] = std::move(data);
  return tel;
}

// ---------------------------------------------------------------- the record

Json FlightTracker::pirep() const {
  // Held until the record is complete, so all sections describe the same state; fuel_used, times
  // and telemetry read that state without locking it themselves.
  std::lock_guard lk(mu_);
  if (st_.phase != Phase::kArrived) throw Failure("Flight not finished");

  std::int64_t minutes = 1;
  if (known(st_.block_off) && known(st_.block_on))
    minutes = round_to_int64((*st_.block_on - *st_.block_off) / 60.0).value_or(1);

  Json p = Json::object();
  // Never below 1: a block time of 20 seconds rounds to 0, and a reversed one is negative, yet
  // both are sent as 1.
  p["flight_minutes"] = std::max<std::int64_t>(1, minutes);
  p["landing_rate_fpm"] = reported_landing_rate(*this);
  p["fuel_used_kg"] = opt_json(fuel_used());
  p["landing_g"] = rounded_json(st_.landing_g, 2);
  p["touchdown_speed_kt"] = whole_or_null(st_.touchdown_speed_kt);
  p["touchdown_pitch_deg"] = rounded_json(st_.touchdown_pitch_deg, 1);
  p["bounces"] = st_.bounces;
  p["overspeed_10k"] = st_.overspeed_events;
  p["landing_rate_source"] = reported_landing_source(*this);
  p["approach"] = approach();
  p["checks"] = st_.checks.to_json();

  Json ev = Json::array();
  // Keeps the newest events. The size is compared first because the unsigned subtraction would
  // wrap around for a short list.
  const std::size_t first_event =
      st_.events.size() > kPirepEvents ? st_.events.size() - kPirepEvents : 0;
  ev.get_ref<Json::array_t&>().reserve(st_.events.size() - first_event);
  for (std::size_t i = first_event; i < st_.events.size(); ++i) {
    // Built key by key: an initializer list would copy every entry twice.
    const FlightEvent& e = st_.events[i];
    Json& j = ev.emplace_back(Json::object());
    j["at"] = e.at;
    j["kind"] = e.kind;
    j["text"] = e.text;
    if (e.said) j["said"] = *e.said;
  }
  p["events"] = std::move(ev);

  // The track goes in after the pass over the rest: most of its points need none.
  p["track"] = nullptr;

  // The first landing always stays, as the landing analysis keeps it.
  Json td = Json::array();
  const auto max_td = static_cast<std::size_t>(kMaxTouchdowns);
  for (std::size_t i = 0; i < st_.touchdowns.size(); ++i) {
    // Keeps the first touchdown and the last `max_td - 1`. With a limit of 10 and 12 touchdowns,
    // indexes 1 and 2 are skipped, leaving 0 and 3 to 11.
    if (st_.touchdowns.size() > max_td && i > 0 && i < st_.touchdowns.size() - (max_td - 1))
      continue;
    td.push_back(st_.touchdowns[i].to_json());
  }
  p["touchdowns"] = std::move(td);

  Json fuel = Json::object();
  fuel["out"] = whole_or_null(st_.fuel_start);
  // The roll figure is preferred here while fuel_used works from the take-off figure, so "off"
  // minus "on" need not equal the reported fuel used.
  fuel["off"] = whole_or_null(st_.fuel_roll ? st_.fuel_roll : st_.fuel_takeoff);
  fuel["on"] = whole_or_null(st_.fuel_landing);
  fuel["in"] = whole_or_null(st_.fuel_end);
  for (auto [key, value] :
       {std::pair{"added", std::optional<double>(st_.fuel_added)},
        std::pair{"added_air", std::optional<double>(st_.fuel_added_air)},
        std::pair{"weight_off", st_.weight_takeoff}, std::pair{"weight_on", st_.weight_landing}}) {
    Json v = whole_or_null(value);
    // Tested after rounding, so a missing value and one that rounds to 0 both leave their key out.
    if (v.is_number() && v.get<std::int64_t>() != 0) fuel[key] = std::move(v);
  }
  p["fuel"] = std::move(fuel);

  p["times"] = times();
  p["aircraft"] = aircraft_record(parts_.watchers.aircraft());
  p["telemetry"] = telemetry();
  // Must come after every section above is in place; the track is still null here and costs
  // nothing.
  make_sendable(p);

  Json tr = Json::array();
  const std::size_t first_point =
      st_.track.size() > kPirepTrack ? st_.track.size() - kPirepTrack : 0;
  auto& points = tr.get_ref<Json::array_t&>();
  points.reserve(st_.track.size() - first_point);
  for (std::size_t i = first_point; i < st_.track.size(); ++i) {
    Json& point = points.emplace_back(st_.track[i].to_json());
    // Checked on the point itself, which is cheaper than walking its JSON; only points that fail
    // get the full pass.
    if (!sendable(st_.track[i])) make_sendable(point);
  }
  p["track"] = std::move(tr);
  return p;
}

}  // namespace acars::tracking
