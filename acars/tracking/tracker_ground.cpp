// Ground phases and the landing sequence.
#include "acars/tracking/tracker.hpp"

namespace acars::tracking {

// To fill: take the parked height-above-ground offset and return the corrected copy.
Snapshot FlightTracker::step_wheel_height(const Snapshot& s) { return s; }

// To fill: the movement tests and the transition chain (block off, pushback, taxi,
// take-off, touchdown, bounces, taxi in, parking); the branch in the air is
// step_airborne_branch. At most one branch applies per sample.
void FlightTracker::step_phase_chain(const Snapshot&) {}

// To fill: reset the lift-off and parking timers after the chain.
void FlightTracker::step_after_chain(const Snapshot&) {}

// To fill: the landing load factor and the simulator's touchdown figures while landed.
void FlightTracker::step_landing_figures(const Snapshot&) {}

// To fill: count paused time after block off.
void FlightTracker::step_paused_time(const Snapshot&) {}

}  // namespace acars::tracking
