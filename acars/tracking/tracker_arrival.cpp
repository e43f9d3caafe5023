// The arrival watch as the tracker drives it.
#include "acars/tracking/tracker.hpp"

namespace acars::tracking {

// To fill: build `_watch` over `arrival_state`.
void FlightTracker::init_arrival_watch() {}

// To fill: feed `_watch` with the tracker, `before`, the sample and AIRBORNE.
void FlightTracker::step_arrival_watch(Phase, const Snapshot&) {}

}  // namespace acars::tracking
