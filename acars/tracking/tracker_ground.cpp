// Ground phases and the landing sequence.
#include <algorithm>
#include <cmath>

#include "acars/tracking/tracker.hpp"
#include "acars/tracking/tracker_helpers.hpp"

namespace acars::tracking {

// ---------------------------------------------------------------- start marks and work fields

Json start_mark_to_json(const std::optional<StartMark>& m) {
  if (!m) return nullptr;
  return Json::array({m->t, m->wall, m->lat, m->lon});
}

std::optional<StartMark> start_mark_from_json(const Json& j) {
  if (!j.is_array() || j.size() != 4) return std::nullopt;
  std::array<double, 4> v{};
  for (std::size_t i = 0; i < 4; ++i) {
    auto x = finite_number(j[i]);
    if (!x) return std::nullopt;
    v[i] = *x;
  }
  return StartMark{v[0], v[1], v[2], v[3]};
}

void GroundWork::shift_times(double shift_s) noexcept {
  // The saved marks and times move with the saved state's table (StateTable::shift_clock).
  if (brake_moving) brake_moving->t += shift_s;
  for (auto* t : {&hover_since, &bounce_t, &bounce_since, &lift_since})
    if (*t) **t += shift_s;
}

bool slow_touchdown(const std::optional<Snapshot>& b, const Snapshot& s) noexcept {
  if (!b || !b->agl_ft || !(*b->agl_ft < SLOW_TOUCHDOWN_AGL_FT)) return false;
  const double age = s.t - b->t;
  if (!(age >= 0 && age <= SLOW_TOUCHDOWN_AGE_S)) return false;
  return b->groundspeed_kt - s.groundspeed_kt <= SLOW_TOUCHDOWN_SLOWED_KT;
}

namespace {

constexpr double kMetresPerNm = 1852.0;

double metres_between(double lat1, double lon1, double lat2, double lon2) noexcept {
  return distance_nm(lat1, lon1, lat2, lon2) * kMetresPerNm;
}

// A hop after the touchdown is a bounce: it lasted 0.5 s and reached 1.5 ft (or no height was read).
bool bounce_holds(const GroundWork& g, double t) noexcept {
  if (!g.bounce_since) return false;
  return t - *g.bounce_since >= BOUNCE_MIN_SECONDS && (!g.bounce_high || *g.bounce_high >= BOUNCE_MIN_FT);
}

}  // namespace

// ---------------------------------------------------------------- wheel height

Snapshot FlightTracker::step_wheel_height(const Snapshot& s) {
  if (!s.agl_ft) return s;
  const double agl = *s.agl_ft;
  if (s.on_ground && s.groundspeed_kt < 5 && !st_.takeoff_t && agl >= 0 && agl <= AGL_OFFSET_MAX_FT)
    st_.agl_ground_ft = agl;
  if (!st_.agl_ground_ft || *st_.agl_ground_ft == 0) return s;
  Snapshot out = s;
  out.agl_ft = std::max(0.0, agl - *st_.agl_ground_ft);
  return out;
}

// ---------------------------------------------------------------- movement tests and the chain

void FlightTracker::step_phase_chain(const Snapshot& s) {
  GroundWork& g = ground_;
  const bool engines = s.engines_running;

  // Moving backwards: the track over the ground points away from the nose.
  if (!st_.last || !s.on_ground || s.groundspeed_kt < 0.5) {
    g.backwards = false;
  } else if (metres_between(st_.last->lat, st_.last->lon, s.lat, s.lon) >= 0.5) {
    const double track = bearing(st_.last->lat, st_.last->lon, s.lat, s.lon);
    g.backwards = off_by(track, s.heading) > 120;
  }
  const bool backwards = g.backwards;

  bool pushing = s.on_ground && s.groundspeed_kt > 0.5 && (!engines || backwards);
  const StartMark mark{s.t, st_.last_wall.value_or(wallclock()), s.lat, s.lon};

  const bool brake_moving = s.on_ground && s.groundspeed_kt > BRAKE_STUCK_KT && engines && s.parking_brake &&
                            !backwards && BEFORE_TAXI.contains(st_.phase) && !g.brake_ignored && !hold_block_off_;
  if (!brake_moving) {
    g.brake_moving.reset();
  } else if (!g.brake_moving) {
    g.brake_moving = mark;
  }
  if (g.brake_moving && s.t - g.brake_moving->t >= BRAKE_STUCK_SECONDS &&
      metres_between(g.brake_moving->lat, g.brake_moving->lon, s.lat, s.lon) > MOVE_MIN_M) {
    g.brake_ignored = true;
    g.taxi_since = g.brake_moving;
    log_held("warning", "Parking brake reading ignored: the aircraft is moving");
  }

  bool taxiing = s.on_ground && s.groundspeed_kt > 3 && engines && (!s.parking_brake || g.brake_ignored) && !backwards;
  if (hold_block_off_) pushing = taxiing = false;
  if (!pushing) {
    g.push_since.reset();
  } else if (!g.push_since) {
    g.push_since = mark;
  }
  if (!taxiing) {
    g.taxi_since.reset();
  } else if (!g.taxi_since) {
    g.taxi_since = mark;
  }

  const bool hovering = (BEFORE_TAXI.contains(st_.phase) || st_.phase == Phase::TAXI_OUT) && !s.on_ground && engines &&
                        s.agl_ft && *s.agl_ft >= HOVER_TAKEOFF_AGL_FT && *s.agl_ft <= HOVER_TAKEOFF_MAX_AGL_FT &&
                        !hold_block_off_;
  if (!hovering) {
    g.hover_since.reset();
  } else if (!g.hover_since) {
    g.hover_since = s.t;
  }
  const bool lifted = g.hover_since && s.t - *g.hover_since >= HOVER_TAKEOFF_SECONDS;

  // Boarding.
  if (st_.phase == Phase::PREFLIGHT && s.on_ground && s.groundspeed_kt < 1 && !engines) {
    st_.phase = Phase::BOARDING;
    return;
  }
  // Pushback.
  if ((st_.phase == Phase::PREFLIGHT || st_.phase == Phase::BOARDING) && pushing && g.push_since &&
      s.t - g.push_since->t >= PUSH_START_SECONDS &&
      metres_between(g.push_since->lat, g.push_since->lon, s.lat, s.lon) > MOVE_MIN_M) {
    mark_block_off(s, g.push_since->t, g.push_since->wall);
    st_.phase = Phase::PUSHBACK;
    return;
  }
  // Taxi out.
  if (BEFORE_TAXI.contains(st_.phase) && g.taxi_since && s.t - g.taxi_since->t >= TAXI_START_SECONDS) {
    if (!st_.block_off) mark_block_off(s, g.taxi_since->t, g.taxi_since->wall);
    st_.phase = Phase::TAXI_OUT;
    if (!st_.wall.contains("taxi")) st_.wall["taxi"] = g.taxi_since->wall;
    return;
  }
  // Take-off.
  if ((BEFORE_TAXI.contains(st_.phase) || st_.phase == Phase::TAXI_OUT) && !s.on_ground &&
      (s.groundspeed_kt >= TAKEOFF_MIN_SPEED_KT || lifted)) {
    const double up = lifted && s.groundspeed_kt < TAKEOFF_MIN_SPEED_KT ? *g.hover_since : s.t;
    const double wall_now = st_.last_wall.value_or(wallclock());
    if (!st_.block_off) mark_block_off(s, up, wall_now - (s.t - up));
    st_.phase = Phase::TAKEOFF;
    st_.airborne_t = up;
    if (!st_.takeoff_t) {
      st_.takeoff_t = up;
      if (st_.fuel_roll) {
        st_.fuel_takeoff = st_.fuel_roll;
      } else if (auto roll = roll_start_fuel(*this)) {
        st_.fuel_takeoff = roll;
      } else {
        st_.fuel_takeoff = detail::fuel_of(s);
      }
      st_.weight_takeoff = s.weight_kg;
      st_.wall["takeoff"] = wall_now;
      note_flaps("takeoff", st_.last && st_.last->on_ground ? *st_.last : s);
    }
    return;
  }
  // Airborne phases.
  if (AIRBORNE.contains(st_.phase)) {
    if (s.on_ground && s.t - st_.airborne_t < MIN_AIRBORNE_SECONDS) {
      if (st_.touchdown_t) {
        st_.phase = Phase::LANDED;
        relabel_touchdown(*this, "touch_and_go", "landing");
        log_held("warning", "Back on the ground straight after lift-off; the earlier landing counts");
      } else {
        st_.phase = Phase::TAXI_OUT;
        st_.takeoff_t.reset();
        st_.fuel_takeoff.reset();
        st_.weight_takeoff.reset();
        st_.fuel_roll.reset();
        st_.wall.erase("takeoff");
        st_.flaps_at.erase("takeoff");
        st_.flaps_labels.erase("takeoff");
      }
      return;
    }
    auto touchdown = [&](bool missed) {
      st_.touchdown_t = s.t;
      st_.go_around_ground.reset();
      g.bounce_t.reset();
      g.bounce_since.reset();
      g.bounce_high.reset();
      g.airborne_since_touchdown = false;
      g.left_ground = false;
      g.missed = missed;
      st_.bounces = 0;
      note_touchdown(*this, s, missed);
      st_.phase = Phase::LANDED;
    };
    if (s.on_ground && (s.groundspeed_kt >= TOUCHDOWN_MIN_SPEED_KT || slow_touchdown(st_.last_airborne, s))) {
      const bool stale = st_.last_airborne && s.t - st_.last_airborne->t > TOUCHDOWN_MAX_AGE_S;
      touchdown(stale);
      if (stale) log_missed_landing(*this);
      return;
    }
    if (s.on_ground) {
      if (!g.ground_slow_since) g.ground_slow_since = s.t;
      if (s.t - *g.ground_slow_since >= MISSED_LANDING_SECONDS) {
        touchdown(true);
        g.ground_slow_since.reset();
        log_missed_landing(*this);
      }
      return;
    }
    step_airborne_branch(s);
    return;
  }
  // Bounce.
  const bool in_bounce_window = st_.touchdown_t && s.t - *st_.touchdown_t <= BOUNCE_SECONDS;
  if (st_.phase == Phase::LANDED && !s.on_ground && in_bounce_window) {
    g.left_ground = true;
    if (!g.airborne_since_touchdown) {
      if (!g.bounce_since) {
        g.bounce_since = s.t;
        g.bounce_high.reset();
      }
      if (s.agl_ft) g.bounce_high = std::max(g.bounce_high.value_or(0.0), *s.agl_ft);
      if (bounce_holds(g, s.t)) {
        ++st_.bounces;
        g.airborne_since_touchdown = true;
        g.bounce_since.reset();
      }
    }
    return;
  }
  // Lift-off after the landing: a touch-and-go.
  if ((st_.phase == Phase::LANDED || st_.phase == Phase::TAXI_IN) && !s.on_ground) {
    if (!g.lift_since) g.lift_since = s.t;
    if ((s.agl_ft && *s.agl_ft >= BOUNCE_MIN_FT) || s.t - *g.lift_since >= BOUNCE_MIN_SECONDS) {
      const double up = *g.lift_since;
      g.lift_since.reset();
      relabel_touchdown(*this, "landing", "touch_and_go");
      st_.phase = Phase::CLIMB;
      st_.go_around_ground = ground_below(s);
      new_approach(*this);
      refuel_at_lift_off(*this);
      st_.airborne_t = up;
      st_.last_airborne_vs = s.vs_fpm;
      st_.last_airborne = s;
    }
    return;
  }
  // A hop that was no bounce.
  if (st_.phase == Phase::LANDED && s.on_ground && g.bounce_since && !bounce_holds(g, s.t)) {
    g.bounce_since.reset();
    return;
  }
  // Back on the ground after a bounce.
  if (st_.phase == Phase::LANDED && s.on_ground && (g.airborne_since_touchdown || g.bounce_since)) {
    if (!g.airborne_since_touchdown) ++st_.bounces;
    g.bounce_since.reset();
    g.airborne_since_touchdown = false;
    g.bounce_t = s.t;
    const double vs = std::min({st_.last ? st_.last->vs_fpm : s.vs_fpm, s.vs_fpm, 0.0});
    note_bounce(*this, s, vs, st_.last ? *st_.last : s);
    return;
  }
  // Roll-out.
  if (st_.phase == Phase::LANDED && s.groundspeed_kt < TAXI_IN_KT) {
    st_.phase = Phase::TAXI_IN;
    return;
  }
  // Parking.
  if (st_.phase == Phase::TAXI_IN && s.on_ground && s.groundspeed_kt < 1 && (!engines || st_.finish_requested)) {
    if (!g.stopped_since) g.stopped_since = s.t;
    const bool parked = s.t - *g.stopped_since >= PARKED_SECONDS;
    if (manual_finish_ && parked && !s.parking_brake) waiting_for_finish_ = true;
    if (st_.finish_requested || (parked && (!manual_finish_ || s.parking_brake))) arrive(s);
  }
}

void FlightTracker::step_after_chain(const Snapshot& s) {
  if (s.on_ground) ground_.lift_since.reset();
  if (st_.phase == Phase::TAXI_IN && (s.groundspeed_kt >= 1 || (s.engines_running && !st_.finish_requested))) {
    ground_.stopped_since.reset();
    waiting_for_finish_ = false;
  }
}

// ---------------------------------------------------------------- contact g, simulator figures, pauses

void FlightTracker::step_landing_figures(const Snapshot& s) {
  if (st_.phase != Phase::LANDED || !st_.touchdown_t) return;
  const GroundWork& g = ground_;
  const double contact = g.bounce_t.value_or(*st_.touchdown_t);
  if (s.g_force && std::isfinite(*s.g_force) && s.on_ground && s.t - contact <= CONTACT_G_SECONDS &&
      !st_.touchdowns.empty() && !g.missed &&
      (!st_.touchdowns.back().other || st_.touchdowns.back().other->is_object())) {
    TouchdownRecord& entry = st_.touchdowns.back();
    const bool is_bounce = entry.kind_text() == "bounce";
    if (g.bounce_t) {
      if (is_bounce) {
        const double was = entry.g_value().value_or(0.0);
        entry.set_g(rounded(std::max(was, *s.g_force), 2));
      }
    } else if (!g.airborne_since_touchdown) {
      st_.landing_g = std::max(st_.landing_g.value_or(0.0), *s.g_force);
      if (!is_bounce) entry.set_g(rounded(st_.landing_g, 2));
    }
  }
  if (s.t - *st_.touchdown_t <= G_WINDOW_SECONDS) {
    sim_touchdown_rate(*this, s, s.t > *st_.touchdown_t);
    if (sim_touchdown_figures(*this, s)) check_tail_strike(*this, s);
  }
}

void FlightTracker::step_paused_time(const Snapshot& s) {
  if (!s.paused.value_or(false) || !st_.last || !st_.block_off || done()) return;
  const double dt = std::clamp(s.t - st_.last->t, 0.0, 60.0);
  if (!std::isfinite(dt)) return;
  st_.paused_seconds += dt;
  if (!s.on_ground) st_.paused_air_seconds += dt;
}

}  // namespace acars::tracking
