// Flight statistics.
#include "acars/tracking/tracker.hpp"

namespace acars::tracking {

// To fill: engine start and stop events for the telemetry.
void FlightTracker::step_engine_events(const Snapshot&) {}

// To fill: the flight facts (extremes, burn per flight part, take-off wind).
void FlightTracker::step_facts(Phase, const Snapshot&) {}

}  // namespace acars::tracking
