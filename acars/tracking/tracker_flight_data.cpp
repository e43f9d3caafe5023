// The flight-data recorder as the tracker drives it.
#include "acars/tracking/tracker.hpp"

namespace acars::tracking {

// To fill: build `_recorder` over `flight_data`.
void FlightTracker::init_flight_data() {}

// To fill: feed `_recorder` with the tracker, `before`, the sample and AIRBORNE.
void FlightTracker::step_flight_data(Phase, const Snapshot&) {}

}  // namespace acars::tracking
