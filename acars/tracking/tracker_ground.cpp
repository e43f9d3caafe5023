// Ground phases and the landing sequence.
#include <algorithm>
#include <cmath>

#include "acars/tracking/tracker_helpers.hpp"
#include "acars/tracking/tracker_parts.hpp"

namespace acars::tracking {

// ---------------------------------------------------------------- start marks and work fields

Json start_mark_to_json(const std::optional<StartMark>& m) {
  // The array order is time, wall clock, latitude, longitude, and start_mark_from_json reads the
  // same positions back. An unset mark becomes null, which the reader turns into unset again.
  if (!m) return nullptr;
  return Json::array({m->t, m->wall, m->lat, m->lon});
}

std::optional<StartMark> start_mark_from_json(const Json& j) {
  // All or nothing: a wrong length or a single element that is not a finite number discards the
  // whole mark, so no half-filled mark is ever restored.
  if (!j.is_array() || j.size() != 4) return std::nullopt;
  std::array<double, 4> v{};
  for (std::size_t i = 0; i < 4; ++i) {
    auto x = finite_number(j[i]);
    if (!x) return std::nullopt;
    v[i] = *x;
  }
  return StartMark{v[0], v[1], v[2], v[3]};
}

void GroundPart::shift_times(double shift_s) noexcept {
  // The saved marks and times move with the saved state's table (StateTable::shift_clock).
  if (brake_moving_) brake_moving_->t += shift_s;
  // Marks that are unset stay unset; the shift moves only times already running, so the durations
  // measured from them stay the same.
  for (auto* t : {&hover_since_, &bounce_t_, &bounce_since_, &lift_since_})
    if (*t) **t += shift_s;
}

// Decides whether a ground contact below the usual touchdown speed still counts as a landing. The
// last airborne sample must be low, recent and not much faster than this one. The negated
// comparisons also reject a NaN height or age, and a missing sample or height gives false.
bool slow_touchdown(const std::optional<Snapshot>& b, const Snapshot& s) noexcept {
  if (!b || !b->agl_ft || !(*b->agl_ft < kSlowTouchdownAglFt)) return false;
  const double age = s.t - b->t;
  if (!(age >= 0 && age <= kSlowTouchdownAgeS)) return false;
  return b->groundspeed_kt - s.groundspeed_kt <= kSlowTouchdownSlowedKt;
}

namespace {

constexpr double kMetresPerNm = 1852.0;

double metres_between(double lat1, double lon1, double lat2, double lon2) noexcept {
  return distance_nm(lat1, lon1, lat2, lon2) * kMetresPerNm;
}

}  // namespace

// A hop counts as a bounce once it has lasted kBounceMinS and, if any height was seen, reached
// kBounceMinFt. Without height readings the duration alone decides.
bool GroundPart::bounce_holds(double t) const noexcept {
  if (!bounce_since_) return false;
  return t - *bounce_since_ >= kBounceMinS && (!bounce_high_ || *bounce_high_ >= kBounceMinFt);
}

// Clears what an earlier landing's bounces left behind. With bounce_t_ unset, landing_figures
// measures its contact window from the touchdown itself, and the new landing starts with no hop in
// progress.
void GroundPart::new_touchdown(bool missed) noexcept {
  left_ground_ = false;
  bounce_t_.reset();
  bounce_since_.reset();
  bounce_high_.reset();
  airborne_since_touchdown_ = false;
  missed_ = missed;
}

// ---------------------------------------------------------------- wheel height

const Snapshot& GroundPart::wheel_height(TrackerCore& core, const Snapshot& s) {
  TrackerState& st = core.mutable_st();
  // Without a height there is nothing to learn or correct, so the sample passes through unchanged.
  if (!s.agl_ft) return s;
  const double agl = *s.agl_ft;
  // The reading of a nearly stationary aircraft before take-off is taken as the height shown with
  // wheels on the ground. Once takeoff_t is set the offset is frozen, so a landing cannot alter
  // it.
  if (s.on_ground && s.groundspeed_kt < 5 && !st.takeoff_t && agl >= 0 && agl <= kAglOffsetMaxFt)
    st.agl_ground_ft = agl;
  if (!st.agl_ground_ft || *st.agl_ground_ft == 0) return s;
  assign_sample(corrected_, s);
  // With 12 ft learned on the ground, a reading of 50 becomes 38 and a reading of 10 becomes 0,
  // not negative. The returned reference points at corrected_, which the next corrected sample
  // overwrites.
  corrected_.agl_ft = std::max(0.0, agl - *st.agl_ground_ft);
  return corrected_;
}

// ---------------------------------------------------------------- movement tests and the chain

void GroundPart::phase_chain(TrackerCore& core, Parts& parts, const Snapshot& s) {
  // Runs on every sample, even when no transition uses the result, because it starts and clears
  // the timing marks that pushback, taxi_out and takeoff test.
  const Movement moving = movement(core, s);
  // One transition a sample, tried in this order.
  if (boarding(core, s) || pushback(core, s, moving) || taxi_out(core, s) ||
      takeoff(core, parts, s, moving) || airborne(core, parts, s) || bounce(core, s) ||
      touch_and_go(core, parts, s) || hop_ended(core, s) || bounce_ended(core, s) ||
      roll_out(core, s))
    return;
  // Reached only when no transition above claimed the sample, so an aircraft that has just entered
  // taxi-in starts its parked timer on a later sample at the earliest.
  parking(core, parts, s);
}

GroundPart::Movement GroundPart::movement(TrackerCore& core, const Snapshot& s) {
  const TrackerState& st = core.st();
  const bool engines = s.engines_running;

  // Moving backwards: the track over the ground points away from the nose.
  if (!st.last || !s.on_ground || s.groundspeed_kt < 0.5) {
    backwards_ = false;
  } else if (metres_between(st.last->lat, st.last->lon, s.lat, s.lon) >= 0.5) {
    // Below half a metre of movement the direction is too uncertain, so the previous answer
    // stands. A track of 270 with a heading of 90 is 180 degrees off and counts as backwards; a 90
    // degree difference does not.
    const double track = bearing(st.last->lat, st.last->lon, s.lat, s.lon);
    backwards_ = off_by(track, s.heading) > 120;
  }
  const bool backwards = backwards_;

  // Pushing needs engines off or backward motion, while taxiing needs engines on and no backward
  // motion, so one sample can never be both.
  bool pushing = s.on_ground && s.groundspeed_kt > 0.5 && (!engines || backwards);
  const StartMark mark{s.t, core.sample_wall(), s.lat, s.lon};

  // Candidate for a parking brake reading that contradicts the motion. It is no longer considered
  // once brake_ignored_ is set, so the warning below is not logged on each sample.
  const bool brake_moving = s.on_ground && s.groundspeed_kt > kBrakeStuckKt && engines &&
                            s.parking_brake && !backwards && kBeforeTaxi.contains(st.phase) &&
                            !brake_ignored_ && !core.hold_block_off();
  if (!brake_moving) {
    brake_moving_.reset();
  } else if (!brake_moving_) {
    brake_moving_ = mark;
  }
  if (brake_moving_ && s.t - brake_moving_->t >= kBrakeStuckS &&
      metres_between(brake_moving_->lat, brake_moving_->lon, s.lat, s.lon) > kMoveMinM) {
    // Must come before taxiing is computed, which reads brake_ignored_. Taking over the earlier
    // mark dates the taxi from when the movement began, not from when the brake reading was
    // rejected.
    brake_ignored_ = true;
    taxi_since_ = brake_moving_;
    core.log_held("warning", "Parking brake reading ignored: the aircraft is moving");
  }

  bool taxiing = s.on_ground && s.groundspeed_kt > 3 && engines &&
                 (!s.parking_brake || brake_ignored_) && !backwards;
  // While block-off is held, both flags drop and their marks are cleared, so motion during the
  // hold does not count towards a later pushback or taxi.
  if (core.hold_block_off()) pushing = taxiing = false;
  if (!pushing) {
    push_since_.reset();
  } else if (!push_since_) {
    push_since_ = mark;
  }
  if (!taxiing) {
    taxi_since_.reset();
  } else if (!taxi_since_) {
    taxi_since_ = mark;
  }

  // A lift-off too slow for the speed test, as a helicopter makes. Height must stay within the
  // band for kHoverTakeoffS; one sample outside it restarts the timer.
  const bool hovering = (kBeforeTaxi.contains(st.phase) || st.phase == Phase::kTaxiOut) &&
                        !s.on_ground && engines && s.agl_ft && *s.agl_ft >= kHoverTakeoffAglFt &&
                        *s.agl_ft <= kHoverTakeoffMaxAglFt && !core.hold_block_off();
  if (!hovering) {
    hover_since_.reset();
  } else if (!hover_since_) {
    hover_since_ = s.t;
  }
  const bool lifted = hover_since_ && s.t - *hover_since_ >= kHoverTakeoffS;
  return {pushing, lifted};
}

// ---------------------------------------------------------------- the transitions

bool GroundPart::boarding(TrackerCore& core, const Snapshot& s) {
  TrackerState& st = core.mutable_st();
  if (!(st.phase == Phase::kPreflight && s.on_ground && s.groundspeed_kt < 1 && !s.engines_running))
    return false;
  st.phase = Phase::kBoarding;
  return true;
}

bool GroundPart::pushback(TrackerCore& core, const Snapshot& s, const Movement& moving) {
  TrackerState& st = core.mutable_st();
  if (!((st.phase == Phase::kPreflight || st.phase == Phase::kBoarding) && moving.pushing &&
        push_since_ && s.t - push_since_->t >= kPushStartS &&
        metres_between(push_since_->lat, push_since_->lon, s.lat, s.lon) > kMoveMinM))
    return false;
  // Block-off is dated from the start of the push, not from the sample that confirmed it. If
  // pushing began at t=100 and is confirmed at t=105, block-off is 100.
  core.mark_block_off(s, push_since_->t, push_since_->wall);
  st.phase = Phase::kPushback;
  return true;
}

bool GroundPart::taxi_out(TrackerCore& core, const Snapshot& s) {
  TrackerState& st = core.mutable_st();
  if (!(kBeforeTaxi.contains(st.phase) && taxi_since_ && s.t - taxi_since_->t >= kTaxiStartS))
    return false;
  // A pushback has already set block-off; this covers an aircraft that taxies straight off its
  // stand.
  if (!st.block_off) core.mark_block_off(s, taxi_since_->t, taxi_since_->wall);
  st.phase = Phase::kTaxiOut;
  if (!st.wall.contains(WallMark::kTaxi)) st.wall.set(WallMark::kTaxi, taxi_since_->wall);
  return true;
}

bool GroundPart::takeoff(TrackerCore& core, Parts& parts, const Snapshot& s,
                         const Movement& moving) {
  TrackerState& st = core.mutable_st();
  if (!((kBeforeTaxi.contains(st.phase) || st.phase == Phase::kTaxiOut) && !s.on_ground &&
        (s.groundspeed_kt >= kTakeoffMinSpeedKt || moving.lifted)))
    return false;
  // A slow hover take-off is dated from the start of the hover, since it was confirmed only later.
  // Once the speed test is met, the current sample's time is used.
  const double up = moving.lifted && s.groundspeed_kt < kTakeoffMinSpeedKt ? *hover_since_ : s.t;
  const double wall_now = core.sample_wall();
  // Wall time is moved back by the same amount: with the hover starting at t=200 and confirmed at
  // t=210, block-off gets the wall clock less 10 seconds.
  if (!st.block_off) core.mark_block_off(s, up, wall_now - (s.t - up));
  st.phase = Phase::kTakeoff;
  st.airborne_t = up;
  if (!st.takeoff_t) {
    st.takeoff_t = up;
    // Preference order for take-off fuel: the figure stored at the roll, then the one the watchers
    // hold for the roll start, and only then this sample, which is already airborne.
    if (st.fuel_roll) {
      st.fuel_takeoff = st.fuel_roll;
    } else if (auto roll = parts.watchers.roll_start_fuel()) {
      st.fuel_takeoff = roll;
    } else {
      st.fuel_takeoff = detail::fuel_of(s);
    }
    st.weight_takeoff = s.weight_kg;
    st.wall.set(WallMark::kTakeoff, wall_now);
    // Flaps are read from the last sample on the ground where there is one, because this sample is
    // taken after lift-off.
    parts.narration.note_flaps(core, "takeoff", st.last && st.last->on_ground ? *st.last : s);
  }
  return true;
}

bool GroundPart::airborne(TrackerCore& core, Parts& parts, const Snapshot& s) {
  TrackerState& st = core.mutable_st();
  if (!kAirborne.contains(st.phase)) return false;
  // Tested before any landing check, so a brief hop after lift-off is undone and not recorded as a
  // landing, whatever its speed.
  if (s.on_ground && s.t - st.airborne_t < kMinAirborneS) {
    back_on_ground(core, parts);
    return true;
  }
  if (s.on_ground &&
      (s.groundspeed_kt >= kTouchdownMinSpeedKt || slow_touchdown(st.last_airborne, s))) {
    // If the last airborne sample is too old, the moment of contact was not observed. The landing
    // still counts but is marked missed, which keeps landing_figures from recording contact g for
    // it.
    const bool stale = st.last_airborne && s.t - st.last_airborne->t > kTouchdownMaxAgeS;
    touchdown(core, parts, s, stale);
    if (stale) log_missed_landing(core);
    return true;
  }
  if (s.on_ground) {
    // On the ground but too slow for a credible touchdown. The phase is left as it is until this
    // has lasted kMissedLandingS, and then the landing is recorded as missed.
    if (!ground_slow_since_) ground_slow_since_ = s.t;
    if (s.t - *ground_slow_since_ >= kMissedLandingS) {
      touchdown(core, parts, s, true);
      ground_slow_since_.reset();
      log_missed_landing(core);
    }
    return true;
  }
  parts.air.airborne_branch(core, parts, s);
  return true;
}

void GroundPart::back_on_ground(TrackerCore& core, Parts& parts) {
  TrackerState& st = core.mutable_st();
  // An existing touchdown means this lift-off followed a landing, so that landing is restored as
  // the final one. Otherwise the take-off itself is undone below.
  if (st.touchdown_t) {
    st.phase = Phase::kLanded;
    relabel_touchdown(core, "touch_and_go", "landing");
    core.log_held("warning",
                  "Back on the ground straight after lift-off; the "
                  "earlier landing counts");
    return;
  }
  st.phase = Phase::kTaxiOut;
  // Clearing takeoff_t lets takeoff() record a fresh time, fuel and weight next time. Block-off is
  // left alone, since the aircraft really did leave its stand.
  st.takeoff_t.reset();
  st.fuel_takeoff.reset();
  st.weight_takeoff.reset();
  st.fuel_roll.reset();
  st.wall.erase(WallMark::kTakeoff);
  parts.narration.forget_flaps("takeoff");
  // Without this line the pilot would wait at the gate for a flight that never ends.
  core.log_held("warning",
                "Back on the ground less than a minute after lift-off: too short to count "
                "as a flight. Tracking waits for the next take-off.");
}

void GroundPart::touchdown(TrackerCore& core, Parts& parts, const Snapshot& s, bool missed) {
  TrackerState& st = core.mutable_st();
  // After a touch-and-go this replaces the earlier touchdown time, so the bounce and g windows run
  // from the latest landing.
  st.touchdown_t = s.t;
  st.go_around_ground.reset();
  new_touchdown(missed);
  st.bounces = 0;
  parts.landing.note_touchdown(core, parts, s, missed);
  st.phase = Phase::kLanded;
}

bool GroundPart::bounce(TrackerCore& core, const Snapshot& s) {
  TrackerState& st = core.mutable_st();
  const bool in_bounce_window = st.touchdown_t && s.t - *st.touchdown_t <= kBounceS;
  if (!(st.phase == Phase::kLanded && !s.on_ground && in_bounce_window)) return false;
  left_ground_ = true;
  // Once a hop has been counted, later airborne samples of the same hop skip this block, so it
  // cannot be counted twice.
  if (!airborne_since_touchdown_) {
    if (!bounce_since_) {
      bounce_since_ = s.t;
      bounce_high_.reset();
    }
    if (s.agl_ft) bounce_high_ = std::max(bounce_high_.value_or(0.0), *s.agl_ft);
    if (bounce_holds(s.t)) {
      ++st.bounces;
      airborne_since_touchdown_ = true;
      bounce_since_.reset();
    }
  }
  return true;
}

bool GroundPart::touch_and_go(TrackerCore& core, Parts& parts, const Snapshot& s) {
  TrackerState& st = core.mutable_st();
  if (!((st.phase == Phase::kLanded || st.phase == Phase::kTaxiIn) && !s.on_ground)) return false;
  if (!lift_since_) lift_since_ = s.t;
  // Lift-off after the bounce window, or during taxi-in, needs enough height or enough time before
  // it becomes a climb. Until then the phase is held, and the later airborne time is still dated
  // from the first sample off the ground.
  if ((s.agl_ft && *s.agl_ft >= kBounceMinFt) || s.t - *lift_since_ >= kBounceMinS) {
    const double up = *lift_since_;
    lift_since_.reset();
    relabel_touchdown(core, "landing", "touch_and_go");
    st.phase = Phase::kClimb;
    st.go_around_ground = TrackerCore::ground_below(s);
    new_approach(core);
    parts.rules.refuel_at_lift_off(core);
    st.airborne_t = up;
    st.last_airborne_vs = s.vs_fpm;
    st.last_airborne = s;
  }
  return true;
}

bool GroundPart::hop_ended(TrackerCore& core, const Snapshot& s) {
  // Drops a hop too short or too low to be a bounce. It must run before bounce_ended, which would
  // otherwise count any hop with bounce_since_ set.
  if (!(core.st().phase == Phase::kLanded && s.on_ground && bounce_since_ && !bounce_holds(s.t)))
    return false;
  bounce_since_.reset();
  return true;
}

bool GroundPart::bounce_ended(TrackerCore& core, const Snapshot& s) {
  TrackerState& st = core.mutable_st();
  if (!(st.phase == Phase::kLanded && s.on_ground && (airborne_since_touchdown_ || bounce_since_)))
    return false;
  // The hop may reach the minimum duration only on this ground sample, with bounce() never having
  // counted it in the air, so it is counted here.
  if (!airborne_since_touchdown_) ++st.bounces;
  bounce_since_.reset();
  airborne_since_touchdown_ = false;
  bounce_t_ = s.t;
  // The previous sample is included because the rate may already have levelled out on contact.
  // Rates of -180 and then -20 give -180; two positive rates give 0.
  const double vs = std::min({st.last ? st.last->vs_fpm : s.vs_fpm, s.vs_fpm, 0.0});
  note_bounce(core, s, vs, st.last ? *st.last : s);
  return true;
}

bool GroundPart::roll_out(TrackerCore& core, const Snapshot& s) {
  TrackerState& st = core.mutable_st();
  // No ground test is needed: bounce or touch_and_go has already claimed any landed sample that is
  // off the ground.
  if (!(st.phase == Phase::kLanded && s.groundspeed_kt < kTaxiInKt)) return false;
  st.phase = Phase::kTaxiIn;
  return true;
}

void GroundPart::parking(TrackerCore& core, Parts& parts, const Snapshot& s) {
  const TrackerState& st = core.st();
  if (!(st.phase == Phase::kTaxiIn && s.on_ground && s.groundspeed_kt < 1 &&
        (!s.engines_running || st.finish_requested)))
    return;
  if (!stopped_since_) stopped_since_ = s.t;
  const bool parked = s.t - *stopped_since_ >= kParkedS;
  if (core.manual_finish() && parked && !s.parking_brake) waiting_for_finish_ = true;
  // A finish request arrives at once, even with engines running. Otherwise the aircraft must have
  // been stopped for kParkedS, and in manual mode the parking brake must be set too.
  if (st.finish_requested || (parked && (!core.manual_finish() || s.parking_brake)))
    arrive(core, parts, s);
}

void GroundPart::after_chain(TrackerCore& core, const Snapshot& s) {
  TrackerState& st = core.mutable_st();
  if (s.on_ground) lift_since_.reset();
  // Moving or restarting the engines sets the parked timer back to zero, so separate short stops
  // do not add up. After a finish request, running engines no longer do so.
  if (st.phase == Phase::kTaxiIn &&
      (s.groundspeed_kt >= 1 || (s.engines_running && !st.finish_requested))) {
    stopped_since_.reset();
    waiting_for_finish_ = false;
  }
}

void GroundPart::arrive(TrackerCore& core, Parts& parts, const Snapshot& s) {
  TrackerState& st = core.mutable_st();
  st.phase = Phase::kArrived;
  st.block_on = s.t;
  st.fuel_end = detail::fuel_of(s);
  st.wall.set(WallMark::kBlockOn, st.last_wall ? *st.last_wall : core.wallclock());
  parts.narration.note_flaps(core, "parked", s);
}

// ---------------------------------------------------------------- contact g, simulator figures,
// pauses

void GroundPart::landing_figures(TrackerCore& core, Parts& parts, const Snapshot& s) {
  TrackerState& st = core.mutable_st();
  if (st.phase != Phase::kLanded || !st.touchdown_t) return;
  // The contact window restarts at the latest bounce, so a second contact gets its own peak g.
  const double contact = bounce_t_.value_or(*st.touchdown_t);
  if (s.g_force && std::isfinite(*s.g_force) && s.on_ground && s.t - contact <= kContactGS &&
      !st.touchdowns.empty() && !missed_ &&
      (!st.touchdowns.back().other || st.touchdowns.back().other->is_object())) {
    TouchdownRecord& entry = st.touchdowns.back();
    const bool is_bounce = entry.kind_text() == "bounce";
    if (bounce_t_) {
      if (is_bounce) {
        const double was = entry.g_value().value_or(0.0);
        entry.set_g(rounded(std::max(was, *s.g_force), 2));
      }
    } else if (!airborne_since_touchdown_) {
      // Keeps the highest g seen: 1.2 followed by 1.456 leaves 1.456 here, while the touchdown
      // entry shows 1.46.
      st.landing_g = std::max(st.landing_g.value_or(0.0), *s.g_force);
      if (!is_bounce) entry.set_g(rounded(st.landing_g, 2));
    }
  }
  if (s.t - *st.touchdown_t <= kGWindowS) {
    parts.landing.sim_touchdown_rate(core, parts, s, s.t > *st.touchdown_t);
    if (parts.landing.sim_touchdown_figures(core, parts, s)) check_tail_strike(core, parts, s);
  }
}

void GroundPart::paused_time(TrackerCore& core, const Snapshot& s) {
  TrackerState& st = core.mutable_st();
  if (!s.paused.value_or(false) || !st.last || !st.block_off || core.done()) return;
  // A gap of 300 seconds adds only 60, and a clock that steps back adds nothing. NaN passes
  // through the clamp, hence the check that follows.
  const double dt = std::clamp(s.t - st.last->t, 0.0, 60.0);
  if (!std::isfinite(dt)) return;
  st.paused_seconds += dt;
  // Airborne pauses are added to both totals, so the air figure is a part of paused_seconds, not
  // an addition to it.
  if (!s.on_ground) st.paused_air_seconds += dt;
}

}  // namespace acars::tracking
