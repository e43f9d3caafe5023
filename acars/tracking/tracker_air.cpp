// Airborne phases, levels and top of descent.
#include <algorithm>
#include <cmath>
#include <limits>

#include "acars/common/numbers.hpp"
#include "acars/tracking/tracker_helpers.hpp"
#include "acars/tracking/tracker_parts.hpp"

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
  while (entries_.size() > 2 && t - entries_[1].t >= kLevelSettleS) drop_front();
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

void AirPart::shift_times(double shift_s) noexcept {
  if (candidate_since_) *candidate_since_ += shift_s;
  if (climb_from_) *climb_from_ += shift_s;
  if (low_hold_) low_hold_->t += shift_s;
  if (step_since_) step_since_->t += shift_s;
  // The window's times are not worth moving: it refills within a minute.
  alt_window_.clear();
}

// ---------------------------------------------------------------- altitudes

double AirPart::compared_alt(const Snapshot& s) const noexcept {
  if (on_pressure_) {
    if (auto p = sane_pressure(s)) return *p;
  }
  return s.altitude_ft;
}

std::optional<std::int64_t> AirPart::flight_level(const Snapshot& s) const noexcept {
  if (!shows_fl_) return std::nullopt;
  auto p = sane_pressure(s);
  if (!p) return std::nullopt;
  return round_to_int64(*p / 100.0);
}

bool AirPart::far_out(const TrackerCore& core, const Snapshot& s) const noexcept {
  const TrackerState& st = core.st();
  if (!st.arrival) return false;
  const double nm = distance_nm(s.lat, s.lon, st.arrival->lat, st.arrival->lon);
  return nm > std::max(0.0, compared_alt(s)) / 1000.0 * kTodNmPer1000Ft + kTodMarginNm;
}

// ---------------------------------------------------------------- latches

void AirPart::altitude_latches(TrackerCore& core, const Snapshot& s) {
  TrackerState& st = core.mutable_st();
  on_pressure_ = pressure_levels(s, on_pressure_);
  if (!s.on_ground) {
    const double alt = sane_pressure(s).value_or(s.altitude_ft);
    if (std::isfinite(alt)) peak_ft_ = std::max(peak_ft_.value_or(alt), alt);
  }
  const bool reached =
      st.planned_level_ft && peak_ft_ && *peak_ft_ >= *st.planned_level_ft - kPlanBandFt;
  bool at_cruise_level = false;
  if (st.phase == Phase::kCruise) {
    const double level = level_alt_.value_or(compared_alt(s));
    at_cruise_level = !st.planned_level_ft ||
                      std::fabs(level - *st.planned_level_ft) <= kPlanBandFt ||
                      (st.transition_level_ft && level >= *st.transition_level_ft);
  }
  st.cruised = st.cruised || at_cruise_level || reached;
  st.arriving = begun_arrival(st.arriving, st.phase, st.cruised);
  shows_fl_ =
      shows_flight_level(s, shows_fl_, st.arriving, st.transition_alt_ft, st.transition_level_ft);
}

// ---------------------------------------------------------------- the airborne branch

std::optional<double> AirPart::level_test(const Snapshot& s, double alt,
                                          std::optional<double> planned) {
  AltitudeWindow& w = alt_window_;
  w.push(s.t, alt);
  if (w.span() < kLevelSettleS) return std::nullopt;
  if (w.max() - w.min() > kHoldSpanFt) {
    low_hold_.reset();
    return std::nullopt;
  }
  const double recent = w.recent_mean();
  const double drift = (recent - w.earlier_mean()) * 60.0 / 30.0;
  if (std::fabs(drift) > kLevelDriftFpm) {
    low_hold_.reset();
    return std::nullopt;
  }
  const double level = round_half_even(recent, -2);
  if (w.min() > 10000) return level;
  if (s.agl_ft && *s.agl_ft < kLowLevelAglFt) {
    low_hold_.reset();
    return std::nullopt;
  }
  if (planned && std::fabs(level - *planned) <= kPlanBandFt) return level;
  if (!low_hold_ || std::fabs(low_hold_->level - level) > kHoldSpanFt)
    low_hold_ = TimedLevel{s.t, level};
  const double wait = planned ? kAtcLevelS : kLowLevelS;
  if (s.t >= low_hold_->t + wait - kLevelSettleS) return level;
  return std::nullopt;
}

void AirPart::airborne_branch(TrackerCore& core, Parts& parts, const Snapshot& s) {
  TrackerState& st = core.mutable_st();
  parts.ground.clear_ground_slow();
  st.last_airborne_vs = s.vs_fpm;
  // Only the previous sample's time is needed: a copy of the whole sample costs allocations.
  // (A plain double: GCC's TSan build misreads an optional here as maybe uninitialised.)
  const double previous_t = st.last ? st.last->t : s.t;
  assign_sample(st.last_airborne, s);

  Phase target = st.phase;
  const bool descending = st.phase == Phase::kDescent || st.phase == Phase::kApproach;
  const bool paused = s.paused.value_or(false);
  const double alt = compared_alt(s);
  std::optional<double> held;
  if (paused) {
    alt_window_.clear();
    low_hold_.reset();
  } else {
    held = level_test(s, alt, st.planned_level_ft);
  }
  if (st.phase != Phase::kApproach) approach_low_.reset();
  if (s.vs_fpm <= 300) {
    climb_from_.reset();
  } else if (!climb_from_) {
    climb_from_ = previous_t;
  }
  if (st.go_around_ground && alt - *st.go_around_ground > kGoAroundClearFt)
    st.go_around_ground.reset();

  auto climb_holds = [&] {
    const double from = climb_from_.value_or(s.t);
    const double low = approach_low_ ? approach_low_->altitude_ft : s.altitude_ft;
    return s.t - from >= kGoAroundS && s.altitude_ft >= low + kGoAroundGainFt;
  };
  // A step down: a level held during an unconfirmed descent above 10,000 ft.
  auto step_down = [&] {
    if (!(st.phase == Phase::kDescent && tod_pending_ && held &&
          s.altitude_ft > kSpeedLimitBelowFt)) {
      step_since_.reset();
      return false;
    }
    if (!step_since_ || std::fabs(step_since_->level - *held) > kHoldSpanFt) {
      step_since_ = TimedLevel{s.t, *held};
      return false;
    }
    if (s.t - step_since_->t < kStepDownS) return false;
    step_since_.reset();
    tod_pending_.reset();
    level_alt_ = held;
    st.phase = Phase::kCruise;
    phase_candidate_.reset();
    core.log_held("phase", "Step down to " + fl_text(*held));
    return true;
  };

  if (st.go_around_ground) {
    const bool climbing = s.vs_fpm > 300 && (st.phase != Phase::kApproach || climb_holds());
    target = climbing ? Phase::kClimb : Phase::kApproach;
    if (climbing && st.phase == Phase::kApproach) new_approach(core);
  } else if (st.phase == Phase::kCruise && level_alt_ &&
             std::fabs(alt - *level_alt_) <= kDescentHysteresisFt) {
    target = Phase::kCruise;
  } else if (held && (st.phase == Phase::kClimb || st.phase == Phase::kTakeoff)) {
    level_alt_ = held;
    target = Phase::kCruise;
    st.phase = Phase::kCruise;
    phase_candidate_.reset();
  } else if (step_down()) {
    target = Phase::kCruise;
  } else if (s.vs_fpm > 300 && st.phase != Phase::kDescent) {
    target = Phase::kClimb;
    if (st.phase == Phase::kApproach) {
      if (climb_holds()) {
        st.go_around_ground = TrackerCore::ground_below(s);
        new_approach(core);
      } else {
        target = Phase::kApproach;
      }
    }
  } else if (descending && s.agl_ft && *s.agl_ft < kApproachAglFt && core.near_airport(s)) {
    target = Phase::kApproach;
  } else if (s.vs_fpm < -300 && !(st.phase == Phase::kCruise && level_alt_ &&
                                  alt > *level_alt_ - kDescentHysteresisFt)) {
    target = Phase::kDescent;
  } else {
    double highest = 0;
    bool any = false;
    for (const auto& f : st.fields) {
      if (!f.elev || !(core.distance_from(s, f.lat, f.lon) <= kHighFieldRangeNm)) continue;
      highest = any ? std::max(highest, *f.elev) : *f.elev;
      any = true;
    }
    if (alt > std::max(10000.0, highest + kHighFieldClearFt) && !descending &&
        st.phase != Phase::kClimb)
      target = Phase::kCruise;
  }

  // Settling: a new phase must be wanted without a break, except the changes that cannot wait.
  if (paused) target = st.phase;
  if (target == st.phase) {
    phase_candidate_.reset();
  } else if (st.phase == Phase::kTakeoff || target == Phase::kApproach ||
             (st.phase == Phase::kApproach && target == Phase::kClimb)) {
    st.phase = target;
    phase_candidate_.reset();
  } else if (phase_candidate_ != target || (target == Phase::kCruise && candidate_alt_ &&
                                            std::fabs(alt - *candidate_alt_) > kLevelBandFt)) {
    phase_candidate_ = target;
    candidate_since_ = s.t;
    candidate_alt_ = alt;
  } else {
    const double wait = target == Phase::kCruise ? kLevelSettleS : kPhaseSettleS;
    if (s.t - candidate_since_.value_or(s.t) >= wait) {
      if (target == Phase::kCruise) level_alt_ = alt;
      st.phase = target;
      phase_candidate_.reset();
    }
  }

  if (st.phase == Phase::kApproach &&
      (!approach_low_ || s.altitude_ft < approach_low_->altitude_ft))
    approach_low_ = AirPart::Low{s.altitude_ft, s.agl_ft};
}

// ---------------------------------------------------------------- top of descent

void AirPart::pend_top_of_descent(TrackerCore& core, const Snapshot& s) {
  if (tod_logged_) return;
  const double level = level_alt_       ? *level_alt_
                       : candidate_alt_ ? *candidate_alt_
                                        : compared_alt(s);
  tod_pending_ = PendingDescent{level, core.sample_wall()};
}

void AirPart::judge_top_of_descent(TrackerCore& core, const Snapshot& s) {
  TrackerState& st = core.mutable_st();
  if (!tod_pending_) return;
  const PendingDescent p = *tod_pending_;
  if (st.phase == Phase::kDescent) {
    const double now = core.sample_wall();
    const bool young = compared_alt(s) > p.level - kTodConfirmFt && now - p.wall < kTodConfirmS;
    if (young || far_out(core, s)) return;
  }
  tod_pending_.reset();
  if (st.phase == Phase::kCruise) return;
  tod_logged_ = true;
  core.log_held("phase", "Top of descent from " + fl_text(p.level), p.wall);
  core.moment("top_of_descent");
}

}  // namespace acars::tracking
