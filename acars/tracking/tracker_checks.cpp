// Flight rule checks.
#include "acars/tracking/tracker.hpp"

namespace acars::tracking {

// To fill: the per-sample quality checks.
void FlightTracker::step_rule_checks(Phase, const Snapshot&) {}

}  // namespace acars::tracking
