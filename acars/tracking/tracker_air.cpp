// Airborne phases, levels and top of descent.
#include "acars/tracking/tracker.hpp"

namespace acars::tracking {

// To fill: pressure-altitude latch, peak altitude, cruised, arriving, flight-level latch.
void FlightTracker::step_altitude_latches(const Snapshot&) {}

// To fill: the branch of the transition chain taken in the air.
void FlightTracker::step_airborne_branch(const Snapshot&) {}

}  // namespace acars::tracking
