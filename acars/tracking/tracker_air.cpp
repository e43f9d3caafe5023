// Airborne phases, levels and top of descent.
#include <algorithm>
#include <cmath>
#include <limits>

#include "acars/common/numbers.hpp"
#include "acars/tracking/tracker.hpp"
#include "acars/tracking/tracker_helpers.hpp"

namespace acars::tracking {

using detail::sane_pressure;

// ---------------------------------------------------------------- altitude window

void AltitudeWindow::push(double t, double alt) {
  entries_.push_back({t, alt});
  sum_all_ += alt;
  sum_recent_ += alt;
  while (!min_q_.empty() && min_q_.back().alt >= alt) min_q_.pop_back();
  min_q_.push_back({t, alt});
  while (!max_q_.empty() && max_q_.back().alt <= alt) max_q_.pop_back();
  max_q_.push_back({t, alt});
  while (entries_.size() > 2 && t - entries_[1].t >= LEVEL_SETTLE_SECONDS) drop_front();
  // Entries older than 30 s leave the recent part.
  while (recent_begin_ < entries_.size() && entries_[recent_begin_].t < t - 30) {
    sum_recent_ -= entries_[recent_begin_].alt;
    ++recent_begin_;
  }
}

void AltitudeWindow::drop_front() {
  const Entry e = entries_.front();
  entries_.pop_front();
  sum_all_ -= e.alt;
  if (recent_begin_ > 0) {
    --recent_begin_;
  } else {
    sum_recent_ -= e.alt;
  }
  // Times only grow within a window, so the front of each queue is the oldest it holds.
  if (!min_q_.empty() && min_q_.front().t <= e.t) min_q_.pop_front();
  if (!max_q_.empty() && max_q_.front().t <= e.t) max_q_.pop_front();
  if (entries_.empty()) clear();
}

void AltitudeWindow::clear() noexcept {
  entries_.clear();
  min_q_.clear();
  max_q_.clear();
  recent_begin_ = 0;
  sum_all_ = sum_recent_ = 0;
}

double AltitudeWindow::span() const noexcept {
  return entries_.empty() ? 0 : entries_.back().t - entries_.front().t;
}
double AltitudeWindow::min() const noexcept { return min_q_.empty() ? 0 : min_q_.front().alt; }
double AltitudeWindow::max() const noexcept { return max_q_.empty() ? 0 : max_q_.front().alt; }

double AltitudeWindow::recent_mean() const noexcept {
  const std::size_t n = entries_.size() - recent_begin_;
  if (n == 0) return entries_.empty() ? 0 : sum_all_ / static_cast<double>(entries_.size());
  return sum_recent_ / static_cast<double>(n);
}

double AltitudeWindow::earlier_mean() const noexcept {
  const std::size_t n = recent_begin_;
  if (n == 0) return entries_.empty() ? 0 : sum_all_ / static_cast<double>(entries_.size());
  return (sum_all_ - sum_recent_) / static_cast<double>(n);
}

// ---------------------------------------------------------------- saved forms

Json pending_descent_to_json(const std::optional<PendingDescent>& p) {
  if (!p) return nullptr;
  return Json::array({p->level, p->wall});
}

std::optional<PendingDescent> pending_descent_from_json(const Json& j) {
  if (!j.is_array() || j.size() != 2) return std::nullopt;
  auto level = finite_number(j[0]), wall = finite_number(j[1]);
  if (!level || !wall) return std::nullopt;
  return PendingDescent{*level, *wall};
}

void AirWork::shift_times(double shift_s) noexcept {
  if (candidate_since) *candidate_since += shift_s;
  if (climb_from) *climb_from += shift_s;
  if (low_hold) low_hold->t += shift_s;
  if (step_since) step_since->t += shift_s;
  // The window's times are not worth moving: it refills within a minute.
  alt_window.clear();
}

// ---------------------------------------------------------------- altitudes


double FlightTracker::compared_alt(const Snapshot& s) const noexcept {
  if (air_.on_pressure) {
    if (auto p = sane_pressure(s)) return *p;
  }
  return s.altitude_ft;
}

std::optional<std::int64_t> FlightTracker::flight_level(const Snapshot& s) const noexcept {
  if (!air_.shows_fl) return std::nullopt;
  auto p = sane_pressure(s);
  if (!p) return std::nullopt;
  return round_to_int64(*p / 100.0);
}

bool FlightTracker::far_out(const Snapshot& s) const noexcept {
  if (!st_.arrival) return false;
  const double nm = distance_nm(s.lat, s.lon, st_.arrival->lat, st_.arrival->lon);
  return nm > std::max(0.0, compared_alt(s)) / 1000.0 * TOD_NM_PER_1000_FT + TOD_MARGIN_NM;
}

std::optional<double> FlightTracker::field_height(const Snapshot& s) const noexcept {
  const AirportField* best = nullptr;
  double best_nm = 0;
  for (const auto& f : st_.fields) {
    if (!f.elev) continue;
    const double nm = distance_nm(s.lat, s.lon, f.lat, f.lon);
    if (!(nm <= GATE_RANGE_NM)) continue;
    if (!best || nm < best_nm || (nm == best_nm && *f.elev < *best->elev)) {
      best = &f;
      best_nm = nm;
    }
  }
  if (!best) return std::nullopt;
  return s.altitude_ft - *best->elev;
}

bool FlightTracker::near_airport(const Snapshot& s) const noexcept {
  if (st_.airports.empty() || s.gear_down.value_or(false)) return true;
  return std::any_of(st_.airports.begin(), st_.airports.end(), [&](const AirportPos& a) {
    return distance_nm(s.lat, s.lon, a.lat, a.lon) <= APPROACH_RANGE_NM;
  });
}

double FlightTracker::ground_below(const Snapshot& s) noexcept {
  return s.agl_ft ? s.altitude_ft - *s.agl_ft : s.altitude_ft;
}

// ---------------------------------------------------------------- latches

void FlightTracker::step_altitude_latches(const Snapshot& s) {
  AirWork& a = air_;
  a.on_pressure = pressure_levels(s, a.on_pressure);
  if (!s.on_ground) {
    const double alt = sane_pressure(s).value_or(s.altitude_ft);
    if (std::isfinite(alt)) a.peak_ft = std::max(a.peak_ft.value_or(alt), alt);
  }
  const bool reached = st_.planned_level_ft && a.peak_ft && *a.peak_ft >= *st_.planned_level_ft - PLAN_BAND_FT;
  bool at_cruise_level = false;
  if (st_.phase == Phase::CRUISE) {
    const double level = a.level_alt.value_or(compared_alt(s));
    at_cruise_level = !st_.planned_level_ft || std::fabs(level - *st_.planned_level_ft) <= PLAN_BAND_FT ||
                      (st_.transition_level_ft && level >= *st_.transition_level_ft);
  }
  st_.cruised = st_.cruised || at_cruise_level || reached;
  st_.arriving = begun_arrival(st_.arriving, st_.phase, st_.cruised);
  a.shows_fl = shows_flight_level(s, a.shows_fl, st_.arriving, st_.transition_alt_ft, st_.transition_level_ft);
}

// ---------------------------------------------------------------- the airborne branch

namespace {

// The level test: a level (ft) once the altitude has held long enough, else empty.
std::optional<double> level_test(AirWork& a, const Snapshot& s, double alt, std::optional<double> planned) {
  AltitudeWindow& w = a.alt_window;
  w.push(s.t, alt);
  if (w.span() < LEVEL_SETTLE_SECONDS) return std::nullopt;
  if (w.max() - w.min() > HOLD_SPAN_FT) {
    a.low_hold.reset();
    return std::nullopt;
  }
  const double recent = w.recent_mean();
  const double drift = (recent - w.earlier_mean()) * 60.0 / 30.0;
  if (std::fabs(drift) > LEVEL_DRIFT_FPM) {
    a.low_hold.reset();
    return std::nullopt;
  }
  const double level = round_half_even(recent, -2);
  if (w.min() > 10000) return level;
  if (s.agl_ft && *s.agl_ft < LOW_LEVEL_AGL_FT) {
    a.low_hold.reset();
    return std::nullopt;
  }
  if (planned && std::fabs(level - *planned) <= PLAN_BAND_FT) return level;
  if (!a.low_hold || std::fabs(a.low_hold->level - level) > HOLD_SPAN_FT) a.low_hold = TimedLevel{s.t, level};
  const double wait = planned ? ATC_LEVEL_SECONDS : LOW_LEVEL_SECONDS;
  if (s.t >= a.low_hold->t + wait - LEVEL_SETTLE_SECONDS) return level;
  return std::nullopt;
}

}  // namespace

void FlightTracker::step_airborne_branch(const Snapshot& s) {
  AirWork& a = air_;
  ground_.ground_slow_since.reset();
  st_.last_airborne_vs = s.vs_fpm;
  // Only the previous sample's time is needed: a copy of the whole sample costs allocations.
  // (A plain double: GCC's TSan build misreads an optional here as maybe uninitialised.)
  const double previous_t = st_.last ? st_.last->t : s.t;
  st_.last_airborne = s;

  Phase target = st_.phase;
  const bool descending = st_.phase == Phase::DESCENT || st_.phase == Phase::APPROACH;
  const bool paused = s.paused.value_or(false);
  const double alt = compared_alt(s);
  std::optional<double> held;
  if (paused) {
    a.alt_window.clear();
    a.low_hold.reset();
  } else {
    held = level_test(a, s, alt, st_.planned_level_ft);
  }
  if (st_.phase != Phase::APPROACH) a.approach_low.reset();
  if (s.vs_fpm <= 300) {
    a.climb_from.reset();
  } else if (!a.climb_from) {
    a.climb_from = previous_t;
  }
  if (st_.go_around_ground && alt - *st_.go_around_ground > GO_AROUND_CLEAR_FT) st_.go_around_ground.reset();

  auto climb_holds = [&] {
    const double from = a.climb_from.value_or(s.t);
    const double low = a.approach_low ? a.approach_low->altitude_ft : s.altitude_ft;
    return s.t - from >= GO_AROUND_SECONDS && s.altitude_ft >= low + GO_AROUND_GAIN_FT;
  };
  // A step down: a level held during an unconfirmed descent above 10,000 ft.
  auto step_down = [&] {
    if (!(st_.phase == Phase::DESCENT && a.tod_pending && held && s.altitude_ft > SPEED_LIMIT_BELOW_FT)) {
      a.step_since.reset();
      return false;
    }
    if (!a.step_since || std::fabs(a.step_since->level - *held) > HOLD_SPAN_FT) {
      a.step_since = TimedLevel{s.t, *held};
      return false;
    }
    if (s.t - a.step_since->t < STEP_DOWN_SECONDS) return false;
    a.step_since.reset();
    a.tod_pending.reset();
    a.level_alt = held;
    st_.phase = Phase::CRUISE;
    a.phase_candidate.reset();
    log_held("phase", "Step down to " + fl_text(*held));
    return true;
  };

  if (st_.go_around_ground) {
    const bool climbing = s.vs_fpm > 300 && (st_.phase != Phase::APPROACH || climb_holds());
    target = climbing ? Phase::CLIMB : Phase::APPROACH;
    if (climbing && st_.phase == Phase::APPROACH) new_approach(*this);
  } else if (st_.phase == Phase::CRUISE && a.level_alt && std::fabs(alt - *a.level_alt) <= DESCENT_HYSTERESIS_FT) {
    target = Phase::CRUISE;
  } else if (held && (st_.phase == Phase::CLIMB || st_.phase == Phase::TAKEOFF)) {
    a.level_alt = held;
    target = Phase::CRUISE;
    st_.phase = Phase::CRUISE;
    a.phase_candidate.reset();
  } else if (step_down()) {
    target = Phase::CRUISE;
  } else if (s.vs_fpm > 300 && st_.phase != Phase::DESCENT) {
    target = Phase::CLIMB;
    if (st_.phase == Phase::APPROACH) {
      if (climb_holds()) {
        st_.go_around_ground = ground_below(s);
        new_approach(*this);
      } else {
        target = Phase::APPROACH;
      }
    }
  } else if (descending && s.agl_ft && *s.agl_ft < APPROACH_AGL_FT && near_airport(s)) {
    target = Phase::APPROACH;
  } else if (s.vs_fpm < -300 &&
             !(st_.phase == Phase::CRUISE && a.level_alt && alt > *a.level_alt - DESCENT_HYSTERESIS_FT)) {
    target = Phase::DESCENT;
  } else {
    double highest = 0;
    bool any = false;
    for (const auto& f : st_.fields) {
      if (!f.elev || !(distance_nm(s.lat, s.lon, f.lat, f.lon) <= HIGH_FIELD_RANGE_NM)) continue;
      highest = any ? std::max(highest, *f.elev) : *f.elev;
      any = true;
    }
    if (alt > std::max(10000.0, highest + HIGH_FIELD_CLEAR_FT) && !descending && st_.phase != Phase::CLIMB)
      target = Phase::CRUISE;
  }

  // Settling: a new phase must be wanted without a break, except the changes that cannot wait.
  if (paused) target = st_.phase;
  if (target == st_.phase) {
    a.phase_candidate.reset();
  } else if (st_.phase == Phase::TAKEOFF || target == Phase::APPROACH ||
             (st_.phase == Phase::APPROACH && target == Phase::CLIMB)) {
    st_.phase = target;
    a.phase_candidate.reset();
  } else if (a.phase_candidate != target ||
             (target == Phase::CRUISE && a.candidate_alt && std::fabs(alt - *a.candidate_alt) > LEVEL_BAND_FT)) {
    a.phase_candidate = target;
    a.candidate_since = s.t;
    a.candidate_alt = alt;
  } else {
    const double wait = target == Phase::CRUISE ? LEVEL_SETTLE_SECONDS : PHASE_SETTLE_SECONDS;
    if (s.t - a.candidate_since.value_or(s.t) >= wait) {
      if (target == Phase::CRUISE) a.level_alt = alt;
      st_.phase = target;
      a.phase_candidate.reset();
    }
  }

  if (st_.phase == Phase::APPROACH && (!a.approach_low || s.altitude_ft < a.approach_low->altitude_ft))
    a.approach_low = AirWork::Low{s.altitude_ft, s.agl_ft};
}

// ---------------------------------------------------------------- top of descent

void FlightTracker::pend_top_of_descent(const Snapshot& s) {
  AirWork& a = air_;
  if (a.tod_logged) return;
  const double level = a.level_alt ? *a.level_alt : a.candidate_alt ? *a.candidate_alt : compared_alt(s);
  a.tod_pending = PendingDescent{level, st_.last_wall.value_or(wallclock())};
}

void FlightTracker::judge_top_of_descent(const Snapshot& s) {
  AirWork& a = air_;
  if (!a.tod_pending) return;
  const PendingDescent p = *a.tod_pending;
  if (st_.phase == Phase::DESCENT) {
    const double now = st_.last_wall.value_or(wallclock());
    const bool young = compared_alt(s) > p.level - TOD_CONFIRM_FT && now - p.wall < TOD_CONFIRM_SECONDS;
    if (young || far_out(s)) return;
  }
  a.tod_pending.reset();
  if (st_.phase == Phase::CRUISE) return;
  a.tod_logged = true;
  log_held("phase", "Top of descent from " + fl_text(p.level), p.wall);
  moment("top_of_descent");
}

}  // namespace acars::tracking
