// Landing and approach analysis.
#include "acars/tracking/tracker.hpp"

namespace acars::tracking {

// To fill: judge the stabilised-approach gates.
void FlightTracker::step_approach_check(const Snapshot&) {}

}  // namespace acars::tracking
