#include "acars/tracking/tracker.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "acars/common/clock.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/numbers.hpp"
#include "acars/common/text.hpp"
#include "acars/tracking/tracker_helpers.hpp"
#include "acars/tracking/tracker_state.hpp"

namespace acars::tracking {

// ---------------------------------------------------------------- construction

FlightTracker::FlightTracker() : FlightTracker(WallClock(system_wall_time)) {}

FlightTracker::FlightTracker(WallClock clock) : TrackerCore(std::move(clock)) {}

FlightTracker::~FlightTracker() = default;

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

void FlightTracker::use_booking(const Json& booking) { use_booking(Booking(booking)); }

void FlightTracker::use_booking(const Booking& booking) {
  std::lock_guard lk(mu_);
  if (auto x = booking.planned_level_ft()) st_.planned_level_ft = *x;
  if (auto x = booking.landing_vref_kt()) st_.landing_vref_kt = *x;
  if (auto x = booking.transition_alt_ft()) st_.transition_alt_ft = x;
  if (auto x = booking.transition_level_ft()) st_.transition_level_ft = x;
  if (auto a = arrival_of(booking)) st_.arrival = std::move(a);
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
  Parts& p = parts_;
  // A resumed flight's stored times move onto the new run's clock at its first sample.
  if (const auto shift = p.resume.step(*this, in)) StateTable::shift_clock(*this, *shift);
  // Every later step and `last` use the corrected sample.
  const Snapshot& s = p.ground.wheel_height(*this, in);
  p.air.altitude_latches(*this, s);
  // The wall time of this sample.
  st_.last_wall = wallclock();
  // The plausibility check never stops tracking: any failure drops it quietly.
  p.readings.motion_check(s);
  p.readings.readings_seen(s);
  // The phase before this sample's transitions.
  const Phase before = st_.phase;
  step_gate_fuel(s);
  // The tracking start, once.
  if (!st_.wall.contains(WallMark::kStart)) st_.wall.set(WallMark::kStart, *st_.last_wall);
  p.stats.note_engines(*this, s);
  p.narration.flap_names(*this, s);
  // The first sample time, once.
  if (!st_.first_t) st_.first_t = s.t;
  p.ground.phase_chain(*this, p, s);
  p.ground.after_chain(*this, s);
  p.ground.landing_figures(*this, p, s);
  p.ground.paused_time(*this, s);
  // The steps from here to the arrival watch still see the previous sample in `last`.
  p.watchers.step(*this, p, s);
  p.landing.step(*this, s);
  p.narration.step(*this, p, before, s);
  p.rules.step(*this, p, before, s);
  p.stats.step(*this, p, before, s);
  p.recorder->feed(*this, p, before, s, kAirborne);
  p.watch->feed(*this, p, before, s, kAirborne);
  assign_sample(st_.last, s);
  // A track point when due, and the new phase when it changed.
  const bool changed = st_.phase != before;
  p.track.step(*this, s, changed);
  return changed ? std::optional<Phase>(st_.phase) : std::nullopt;
}

void FlightTracker::step_gate_fuel(const Snapshot& s) {
  if (!st_.block_off && st_.fuel_start) {
    const double threshold = std::max(kRefuelKg, 0.03 * *st_.fuel_start);
    if (std::fabs(s.fuel_kg - *st_.fuel_start) > threshold)
      log_held("fuel", "Fuel on board changed at the gate from " + fmt_number(*st_.fuel_start) +
                           " to " + fmt_number(s.fuel_kg) + " kg");
  }
  if (auto fuel = detail::fuel_of(s); fuel && (!st_.fuel_start || !st_.block_off))
    st_.fuel_start = fuel;
}

// ---------------------------------------------------------------- log

void FlightTracker::log(std::string_view kind, std::string text, std::optional<double> at) {
  std::lock_guard lk(mu_);
  log_held(kind, std::move(text), at);
}

void FlightTracker::log(std::string_view kind, const Said& text, std::optional<double> at) {
  std::lock_guard lk(mu_);
  log_held(kind, text, at);
}

// ---------------------------------------------------------------- finishing

bool FlightTracker::can_finish() const noexcept {
  if (st_.phase == Phase::kLanded || st_.phase == Phase::kTaxiIn) return true;
  return st_.touchdown_t.has_value() &&
         (st_.phase == Phase::kTaxiOut || st_.phase == Phase::kTakeoff) && st_.last &&
         st_.last->on_ground;
}

void FlightTracker::request_finish() {
  std::lock_guard lk(mu_);
  if (can_finish()) {
    st_.finish_requested = true;
    // Straight to taxi in, unnarrated: the next sample arrives once the aircraft stands still.
    if (st_.phase != Phase::kTaxiIn) st_.phase = Phase::kTaxiIn;
    return;
  }
  if (finish_refused_) return;
  finish_refused_ = true;
  log_held("warning", "Finish flight works once you have landed and are on the ground");
}

bool FlightTracker::finish_parked() {
  std::lock_guard lk(mu_);
  if (!parts_.ground.waiting_for_finish() || !st_.finish_requested || !st_.last || done())
    return false;
  const Phase before = st_.phase;
  const Snapshot s = *st_.last;
  parts_.ground.arrive(*this, parts_, s);
  parts_.narration.narrate_phase_change(*this, parts_, before, s);
  return true;
}

void FlightTracker::arrive(const Snapshot& s) { parts_.ground.arrive(*this, parts_, s); }

// ---------------------------------------------------------------- the parts' queries

double FlightTracker::compared_alt(const Snapshot& s) const noexcept {
  return parts_.air.compared_alt(s);
}

std::optional<std::int64_t> FlightTracker::flight_level(const Snapshot& s) const noexcept {
  return parts_.air.flight_level(s);
}

bool FlightTracker::far_out(const Snapshot& s) const noexcept {
  return parts_.air.far_out(*this, s);
}

void FlightTracker::judge_top_of_descent(const Snapshot& s) {
  parts_.air.judge_top_of_descent(*this, s);
}

void FlightTracker::pend_top_of_descent(const Snapshot& s) {
  parts_.air.pend_top_of_descent(*this, s);
}

bool FlightTracker::wants_fast_samples() const noexcept {
  return parts_.track.wants_fast_samples(*this, parts_);
}

bool FlightTracker::switches_checked_soon() const noexcept {
  return parts_.track.switches_checked_soon(*this);
}

Json FlightTracker::approach() const { return approach_record(*this); }

std::vector<Said> FlightTracker::feedback() const { return feedback_lines(*this, parts_); }

LeverView FlightTracker::lever_names(const Snapshot& s) {
  return parts_.narration.lever_names(*this, s);
}

bool FlightTracker::lever_unclear(const Snapshot& s) const {
  return tracking::lever_unclear(*this, s);
}

std::string FlightTracker::flap_label(const Snapshot& s) const {
  return tracking::flap_label(*this, s);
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
  if (std::find(st_.messages_seen.begin(), st_.messages_seen.end(), id) != st_.messages_seen.end())
    return false;
  st_.messages_seen.push_back(id);
  if (st_.messages_seen.size() > keep)
    st_.messages_seen.erase(
        st_.messages_seen.begin(),
        st_.messages_seen.begin() + static_cast<std::ptrdiff_t>(st_.messages_seen.size() - keep));
  return true;
}

bool FlightTracker::message_seen(std::int64_t id) const {
  std::lock_guard lk(mu_);
  return std::find(st_.messages_seen.begin(), st_.messages_seen.end(), id) !=
         st_.messages_seen.end();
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
