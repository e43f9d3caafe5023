// Impact, take-off roll and aircraft record.
#include "acars/tracking/tracker.hpp"

namespace acars::tracking {

// To fill: note the loaded aircraft and judge a change of aircraft.
void FlightTracker::step_aircraft(const Snapshot&) {}

}  // namespace acars::tracking
