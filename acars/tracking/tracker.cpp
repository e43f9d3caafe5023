#include "acars/tracking/tracker.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "acars/common/clock.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/numbers.hpp"
#include "acars/common/text.hpp"
#include "acars/tracking/tracker_helpers.hpp"

namespace acars::tracking {

// ---------------------------------------------------------------- events

Json event_to_json(const FlightEvent& e) {
  Json j = {{"at", e.at}, {"kind", e.kind}, {"text", e.text}};
  if (e.said) j["said"] = *e.said;
  return j;
}

FlightEvent event_from_json(const Json& j) {
  if (!j.is_object()) throw TypeError(std::string("an event must be an object, got ") + j.type_name());
  FlightEvent e;
  for (auto [key, out] : {std::pair{"at", &e.at}, std::pair{"kind", &e.kind}, std::pair{"text", &e.text}}) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) throw TypeError(std::string("event field ") + key + " must be a text");
    *out = it->get<std::string>();
  }
  if (auto it = j.find("said"); it != j.end() && !it->is_null()) e.said = *it;
  return e;
}

void to_json(Json& j, const FlightEvent& e) { j = event_to_json(e); }
void from_json(const Json& j, FlightEvent& e) { e = event_from_json(j); }

double system_wall_time() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// ---------------------------------------------------------------- construction

FlightTracker::FlightTracker() : FlightTracker(WallClock(system_wall_time)) {}

FlightTracker::FlightTracker(WallClock clock) : wallclock_(clock ? std::move(clock) : WallClock(system_wall_time)) {
  init_readings();
  init_arrival_watch();
  init_flight_data();
}

FlightTracker::~FlightTracker() = default;

void FlightTracker::set_wallclock(WallClock clock) {
  wallclock_ = clock ? std::move(clock) : WallClock(system_wall_time);
}

// ---------------------------------------------------------------- booking

void FlightTracker::use_approach_rules(const Json& rules) {
  if (!rules.is_object()) return;
  std::lock_guard lk(mu_);
  if (auto it = rules.find("gates"); it != rules.end() && it->is_array()) {
    std::vector<double> valid;
    for (const auto& g : *it) {
      auto x = finite_number(g);
      if (!x || *x <= 0 || *x > 3000) continue;
      double ft = std::trunc(*x);
      if (std::find(valid.begin(), valid.end(), ft) == valid.end()) valid.push_back(ft);
    }
    std::sort(valid.begin(), valid.end(), std::greater<>());
    if (valid.size() > 3) valid.resize(3);
    if (!valid.empty()) st_.gates = std::move(valid);
  }
  if (auto it = rules.find("max_sink_fpm"); it != rules.end()) {
    if (auto x = finite_number(*it); x && *x >= 300 && *x <= 3000) st_.max_sink_fpm = *x;
  }
  if (auto it = rules.find("min_flaps"); it != rules.end()) {
    if (auto x = finite_number(*it); x && *x >= 0 && *x <= 1) st_.min_flaps = *x;
  }
}

namespace {

// The tracker's arrival: the booked arrival's ICAO code (at most 8 characters) and position.
std::optional<Arrival> arrival_from(const Booking& booking) {
  const auto& arr = booking.arrival();
  if (!arr || !arr->on_globe()) return std::nullopt;
  return Arrival{arr->icao ? utf8_cut(*arr->icao, 8) : std::string(), *arr->lat, *arr->lon};
}

}  // namespace

void FlightTracker::use_booking(const Json& booking) { use_booking(Booking(booking)); }

void FlightTracker::use_booking(const Booking& booking) {
  std::lock_guard lk(mu_);
  if (auto x = booking.planned_level_ft()) st_.planned_level_ft = *x;
  if (auto x = booking.landing_vref_kt()) st_.landing_vref_kt = *x;
  if (auto x = booking.transition_alt_ft()) st_.transition_alt_ft = x;
  if (auto x = booking.transition_level_ft()) st_.transition_level_ft = x;
  if (auto a = arrival_from(booking)) st_.arrival = std::move(a);
  use_airports(booking);
}

void FlightTracker::use_airports(const Booking& booking) {
  std::vector<AirportPos> airports;
  std::vector<AirportField> fields;
  for (const auto* rec : {&booking.departure(), &booking.arrival()}) {
    if (!*rec || !(*rec)->on_globe()) continue;
    const BookedAirport& a = **rec;
    airports.push_back(AirportPos{*a.lat, *a.lon});
    AirportField f{*a.lat, *a.lon, a.elevation_ft, {}};
    const std::size_t kept = std::min(a.runways.size(), kMaxRunways);
    f.runways.assign(a.runways.begin(), a.runways.begin() + static_cast<std::ptrdiff_t>(kept));
    fields.push_back(std::move(f));
  }
  if (airports.empty()) return;
  st_.airports = std::move(airports);
  st_.fields = std::move(fields);
}

// ---------------------------------------------------------------- feed

std::optional<Phase> FlightTracker::feed(const Snapshot& in) {
  std::lock_guard lk(mu_);
  // A simulator still loading a flight gives nothing usable.
  if (in.ready.has_value() && !*in.ready) return std::nullopt;
  step_rebase(in);
  // Every later step and `last` use the corrected sample.
  const Snapshot s = step_wheel_height(in);
  step_altitude_latches(s);
  // The wall time of this sample.
  st_.last_wall = wallclock();
  // The plausibility check never stops tracking: any failure drops it quietly.
  if (motion_) {
    try {
      step_motion_check(s);
    } catch (...) {
      motion_.reset();
    }
  }
  step_readings_seen(s);
  // The phase before this sample's transitions.
  const Phase before = st_.phase;
  step_gate_fuel(s);
  // The tracking start, once.
  if (!st_.wall.contains("start")) st_.wall["start"] = *st_.last_wall;
  step_engine_events(s);
  step_flap_names(s);
  // The first sample time, once.
  if (!st_.first_t) st_.first_t = s.t;
  step_phase_chain(s);
  step_after_chain(s);
  step_landing_figures(s);
  step_paused_time(s);
  // The steps from here to the arrival watch still see the previous sample in `last`.
  step_aircraft(s);
  step_approach_check(s);
  step_narration(before, s);
  step_rule_checks(before, s);
  step_facts(before, s);
  step_flight_data(before, s);
  step_arrival_watch(before, s);
  st_.last = s;
  // A track point when due, and the new phase when it changed.
  const bool changed = st_.phase != before;
  step_track(s, changed);
  return changed ? std::optional<Phase>(st_.phase) : std::nullopt;
}

void FlightTracker::step_gate_fuel(const Snapshot& s) {
  if (!st_.block_off && st_.fuel_start) {
    const double threshold = std::max(REFUEL_KG, 0.03 * *st_.fuel_start);
    if (std::fabs(s.fuel_kg - *st_.fuel_start) > threshold)
      log_held("fuel", "Fuel on board changed at the gate from " + fmt_number(*st_.fuel_start) + " to " +
                       fmt_number(s.fuel_kg) + " kg");
  }
  if (auto fuel = detail::fuel_of(s); fuel && (!st_.fuel_start || !st_.block_off)) st_.fuel_start = fuel;
}

// ---------------------------------------------------------------- log and queues

namespace {
// The time text of an event; empty for a clock outside the calendar, so the event is still kept.
std::string event_time(double wall) {
  try {
    return iso_utc(wall);
  } catch (const Error&) {
    return {};
  }
}
}  // namespace

void FlightTracker::log_held(std::string_view kind, std::string text, std::optional<double> at) {
  const double wall = at ? *at : wallclock();
  st_.events.push_back(FlightEvent{event_time(wall), std::string(kind), std::move(text), std::nullopt});
}

void FlightTracker::log_held(std::string_view kind, const Said& text, std::optional<double> at) {
  const double wall = at ? *at : wallclock();
  st_.events.push_back(FlightEvent{event_time(wall), std::string(kind), text.str(), text.saved()});
}

void FlightTracker::log(std::string_view kind, std::string text, std::optional<double> at) {
  std::lock_guard lk(mu_);
  log_held(kind, std::move(text), at);
}

void FlightTracker::log(std::string_view kind, const Said& text, std::optional<double> at) {
  std::lock_guard lk(mu_);
  log_held(kind, text, at);
}

void FlightTracker::moment(std::string_view name) { moments_.emplace_back(name); }

std::vector<std::string> FlightTracker::take_moments() { return std::exchange(moments_, {}); }

std::vector<std::string>& FlightTracker::played_cues(const std::function<std::vector<std::string>(Phase)>& backfill) {
  if (!st_.cues_played) st_.cues_played = backfill(st_.phase);
  return *st_.cues_played;
}

void FlightTracker::alert(std::string_view code) { alerts_.emplace_back(code); }

std::vector<std::string> FlightTracker::take_alerts() { return std::exchange(alerts_, {}); }

// ---------------------------------------------------------------- finishing

bool FlightTracker::can_finish() const noexcept {
  if (st_.phase == Phase::LANDED || st_.phase == Phase::TAXI_IN) return true;
  return st_.touchdown_t.has_value() && (st_.phase == Phase::TAXI_OUT || st_.phase == Phase::TAKEOFF) && st_.last &&
         st_.last->on_ground;
}

void FlightTracker::request_finish() {
  std::lock_guard lk(mu_);
  if (can_finish()) {
    st_.finish_requested = true;
    // Straight to taxi in, unnarrated: the next sample arrives once the aircraft stands still.
    if (st_.phase != Phase::TAXI_IN) st_.phase = Phase::TAXI_IN;
    return;
  }
  if (finish_refused_) return;
  finish_refused_ = true;
  log_held("warning", "Finish flight works once you have landed and are on the ground");
}

bool FlightTracker::finish_parked() {
  std::lock_guard lk(mu_);
  if (!waiting_for_finish_ || !st_.finish_requested || !st_.last || done()) return false;
  const Phase before = st_.phase;
  const Snapshot s = *st_.last;
  arrive(s);
  narrate_phase_change(before, s);
  return true;
}

void FlightTracker::arrive(const Snapshot& s) {
  st_.phase = Phase::ARRIVED;
  st_.block_on = s.t;
  st_.fuel_end = detail::fuel_of(s);
  st_.wall["block_on"] = st_.last_wall ? *st_.last_wall : wallclock();
  note_flaps("parked", s);
}

void FlightTracker::mark_block_off(const Snapshot& s, std::optional<double> at, std::optional<double> wall) {
  st_.block_off = at ? *at : s.t;
  st_.fuel_start = detail::fuel_of(s);
  st_.wall["block_off"] = wall ? *wall : st_.last_wall ? *st_.last_wall : wallclock();
}

// ---------------------------------------------------------------- other threads

std::vector<FlightEvent> FlightTracker::events_from(std::size_t first, std::size_t most) const {
  std::lock_guard lk(mu_);
  if (first >= st_.events.size()) return {};
  const std::size_t n = std::min(most, st_.events.size() - first);
  const auto from = st_.events.begin() + static_cast<std::ptrdiff_t>(first);
  return {from, from + static_cast<std::ptrdiff_t>(n)};
}

std::size_t FlightTracker::event_count() const {
  std::lock_guard lk(mu_);
  return st_.events.size();
}

bool FlightTracker::add_message_seen(std::int64_t id, std::size_t keep) {
  std::lock_guard lk(mu_);
  if (std::find(st_.messages_seen.begin(), st_.messages_seen.end(), id) != st_.messages_seen.end()) return false;
  st_.messages_seen.push_back(id);
  if (st_.messages_seen.size() > keep)
    st_.messages_seen.erase(st_.messages_seen.begin(),
                        st_.messages_seen.begin() + static_cast<std::ptrdiff_t>(st_.messages_seen.size() - keep));
  return true;
}

bool FlightTracker::message_seen(std::int64_t id) const {
  std::lock_guard lk(mu_);
  return std::find(st_.messages_seen.begin(), st_.messages_seen.end(), id) != st_.messages_seen.end();
}

std::vector<std::int64_t> FlightTracker::messages_seen_copy() const {
  std::lock_guard lk(mu_);
  return st_.messages_seen;
}

void FlightTracker::note_events_sent(std::int64_t count) {
  std::lock_guard lk(mu_);
  st_.events_sent = count;
}

std::int64_t FlightTracker::events_sent() const {
  std::lock_guard lk(mu_);
  return st_.events_sent;
}

}  // namespace acars::tracking
