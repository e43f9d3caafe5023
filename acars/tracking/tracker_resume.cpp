// Saved state, late join and resume: the rebase onto a new run's clock, data gaps, late joins.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "acars/common/numbers.hpp"
#include "acars/tracking/cue_table.hpp"
#include "acars/tracking/tracker.hpp"
#include "acars/tracking/tracker_helpers.hpp"
#include "acars/tracking/tracker_state.hpp"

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
  for (const auto& c : kCues)
    if (c.phase && *c.phase < phase) out.emplace_back(c.cue);
  return out;
}

bool in_air(const std::optional<Snapshot>& s) noexcept { return s && !s->on_ground; }

}  // namespace

std::optional<double> ResumePart::step(TrackerCore& core, const Snapshot& s) {
  if (!from_) return std::nullopt;
  const ResumeFrom from = *from_;
  from_.reset();
  TrackerState& st = core.mutable_st();
  const double now = core.wallclock();
  const double gap = std::max(0.0, now - from.wall);
  const bool air = in_air(st.last);
  if (untracked_ && gap > kDisconnectS && st.block_off && !core.done()) {
    st.untracked_seconds += gap;
    if (air) st.untracked_air_seconds += gap;
  }
  untracked_ = false;
  if (held_wall_) {
    const double wait = std::max(0.0, now - *held_wall_);
    held_wall_.reset();
    if (st.block_off && !core.done()) {
      st.paused_seconds += wait;
      if (air) st.paused_air_seconds += wait;
    }
  }
  core.log_held("resume", "Tracking resumed after " + fmt_fixed(round_half_even(gap / 60), 0) +
                              " min without ACARS");
  return s.t - (from.t + gap);
}

std::optional<ResumePoint> ResumePart::point(const TrackerCore& core) const {
  const auto& last = core.st().last;
  if (!from_ || !last) return std::nullopt;
  return ResumePoint{last->lat, last->lon, std::max(0.0, core.wallclock() - from_->wall)};
}

void ResumePart::after_restart(double t, double wall) noexcept {
  from_ = ResumeFrom{t, wall};
  untracked_ = true;
}

void ResumePart::hold(double t, double seconds, double now) noexcept {
  from_ = ResumeFrom{t, now - seconds};
  untracked_ = false;
  held_wall_ = now;
}

std::optional<ResumePoint> FlightTracker::resume_point() const {
  std::lock_guard lk(mu_);
  return parts_.resume.point(*this);
}

void FlightTracker::sim_gap(double seconds) {
  std::lock_guard lk(mu_);
  if (!(seconds > kDisconnectS) || !st_.block_off || done()) return;
  st_.paused_seconds += seconds;
  if (in_air(st_.last)) st_.paused_air_seconds += seconds;
  log_held("check", Said("No data from the simulator for {time}: counted as paused",
                         {{"time", minutes_seconds(seconds)}}));
}

void FlightTracker::hold_after_gap(double seconds) {
  std::lock_guard lk(mu_);
  if (!st_.last || done()) return;
  parts_.resume.hold(st_.last->t, seconds, wallclock());
  log_held("check",
           Said("The simulator came back somewhere else: waiting for the aircraft where it was"));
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
  if (!st.wall.contains(WallMark::kStart)) st.wall.set(WallMark::kStart, wall_now);
}

Phase joined_phase(const Snapshot& s) {
  if (s.agl_ft && *s.agl_ft < kApproachAglFt && s.vs_fpm < 0) return Phase::kApproach;
  if (s.vs_fpm > 300) return Phase::kClimb;
  if (s.vs_fpm < -300) return Phase::kDescent;
  return s.altitude_ft > 10000 ? Phase::kCruise : Phase::kClimb;
}

}  // namespace

void FlightTracker::join_in_flight(const Snapshot& s) {
  std::lock_guard lk(mu_);
  join_common(st_, wallclock(), s);
  st_.phase = joined_phase(s);
  st_.cruised =
      st_.phase == Phase::kCruise || st_.phase == Phase::kDescent || st_.phase == Phase::kApproach;
  st_.last_airborne = s;
  st_.last_airborne_vs = s.vs_fpm;
  st_.cues_played = passed_cues(st_.phase);
}

void FlightTracker::join_on_arrival(const Snapshot& s) {
  std::lock_guard lk(mu_);
  join_common(st_, wallclock(), s);
  st_.phase = Phase::kTaxiIn;
  st_.cruised = true;
  st_.cues_played = passed_cues(st_.phase);
}

}  // namespace acars::tracking
