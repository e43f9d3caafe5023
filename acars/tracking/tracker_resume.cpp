// Saved state, late join and resume: the rebase onto a new run's clock, data gaps, late joins.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "acars/tracking/cue_table.hpp"
#include "acars/common/numbers.hpp"
#include "acars/tracking/tracker.hpp"
#include "acars/tracking/tracker_helpers.hpp"

namespace acars::tracking {

std::string minutes_seconds(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  // Clamped so that a huge gap cannot overflow the whole-minute count.
  const double whole = std::floor(std::min(seconds, 1e15));
  const auto minutes = static_cast<long long>(whole / 60);
  const auto rest = static_cast<long long>(whole - static_cast<double>(minutes) * 60);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%lld:%02lld", minutes, rest);
  return buf;
}

namespace {

// The cabin cues a late-joined flight has already passed.
std::vector<std::string> passed_cues(Phase phase) {
  std::vector<std::string> out;
  for (const auto& c : CUES)
    if (c.phase && *c.phase < phase) out.emplace_back(c.cue);
  return out;
}

bool in_air(const std::optional<Snapshot>& s) noexcept { return s && !s->on_ground; }

}  // namespace

void FlightTracker::step_rebase(const Snapshot& s) {
  if (!resume_.from) return;
  const ResumeFrom from = *resume_.from;
  resume_.from.reset();
  const double now = wallclock();
  const double gap = std::max(0.0, now - from.wall);
  // Moves a stored sample time onto the new clock as if it had run on through the break.
  const double shift = s.t - (from.t + gap);

  if (st_.block_off) *st_.block_off += shift;
  if (st_.block_on) *st_.block_on += shift;
  if (st_.touchdown_t) *st_.touchdown_t += shift;
  st_.airborne_t += shift;
  if (st_.takeoff_t) *st_.takeoff_t += shift;
  if (st_.first_t) *st_.first_t += shift;
  if (st_.last) st_.last->t += shift;
  // The last sample in the air is often the last sample itself: moved once either way.
  if (st_.last_airborne) st_.last_airborne->t += shift;
  parts_.ground.shift_times(shift);
  parts_.air.shift_times(shift);
  parts_.narration.shift_times(shift);
  parts_.rules.shift_times(shift);
  parts_.track.shift_times(shift);
  // The aircraft watchers keep sample times too (alive across a hold after a gap).
  parts_.watchers.shift_times(shift);

  const bool air = in_air(st_.last);
  if (resume_.untracked && gap > DISCONNECT_SECONDS && st_.block_off && !done()) {
    st_.untracked_seconds += gap;
    if (air) st_.untracked_air_seconds += gap;
  }
  resume_.untracked = false;
  if (resume_.held_wall) {
    const double wait = std::max(0.0, now - *resume_.held_wall);
    resume_.held_wall.reset();
    if (st_.block_off && !done()) {
      st_.paused_seconds += wait;
      if (air) st_.paused_air_seconds += wait;
    }
  }
  log_held("resume", "Tracking resumed after " + fmt_fixed(round_half_even(gap / 60), 0) + " min without ACARS");
}

std::optional<ResumePoint> FlightTracker::resume_point() const {
  std::lock_guard lk(mu_);
  if (!resume_.from || !st_.last) return std::nullopt;
  return ResumePoint{st_.last->lat, st_.last->lon, std::max(0.0, wallclock() - resume_.from->wall)};
}

void FlightTracker::sim_gap(double seconds) {
  std::lock_guard lk(mu_);
  if (!(seconds > DISCONNECT_SECONDS) || !st_.block_off || done()) return;
  st_.paused_seconds += seconds;
  if (in_air(st_.last)) st_.paused_air_seconds += seconds;
  log_held("check", Said("No data from the simulator for {time}: counted as paused", {{"time", minutes_seconds(seconds)}}));
}

void FlightTracker::hold_after_gap(double seconds) {
  std::lock_guard lk(mu_);
  if (!st_.last || done()) return;
  const double now = wallclock();
  resume_.from = ResumeFrom{st_.last->t, now - seconds};
  resume_.untracked = false;
  resume_.held_wall = now;
  log_held("check", Said("The simulator came back somewhere else: waiting for the aircraft where it was"));
}

namespace {

// Block off, lift-off, take-off and the start fuel of a flight joined in progress.
void join_common(TrackerState& st, double wall_now, const Snapshot& s) {
  st.block_off = s.t;
  st.airborne_t = s.t;
  st.takeoff_t = s.t;
  st.fuel_start = detail::fuel_of(s);
  st.fuel_takeoff = st.fuel_start;
  // No block-off wall time: the PIREP's telemetry then carries no times.
  if (!st.wall.is_object()) st.wall = Json::object();
  if (!st.wall.contains("start")) st.wall["start"] = wall_now;
}

Phase joined_phase(const Snapshot& s) {
  if (s.agl_ft && *s.agl_ft < APPROACH_AGL_FT && s.vs_fpm < 0) return Phase::APPROACH;
  if (s.vs_fpm > 300) return Phase::CLIMB;
  if (s.vs_fpm < -300) return Phase::DESCENT;
  return s.altitude_ft > 10000 ? Phase::CRUISE : Phase::CLIMB;
}

}  // namespace

void FlightTracker::join_in_flight(const Snapshot& s) {
  std::lock_guard lk(mu_);
  join_common(st_, wallclock(), s);
  st_.phase = joined_phase(s);
  st_.cruised = st_.phase == Phase::CRUISE || st_.phase == Phase::DESCENT || st_.phase == Phase::APPROACH;
  st_.last_airborne = s;
  st_.last_airborne_vs = s.vs_fpm;
  st_.cues_played = passed_cues(st_.phase);
}

void FlightTracker::join_on_arrival(const Snapshot& s) {
  std::lock_guard lk(mu_);
  join_common(st_, wallclock(), s);
  st_.phase = Phase::TAXI_IN;
  st_.cruised = true;
  st_.cues_played = passed_cues(st_.phase);
}

}  // namespace acars::tracking
