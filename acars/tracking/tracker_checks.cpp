// Flight rule checks.
#include "acars/tracking/tracker.hpp"

namespace acars::tracking {

// To fill: the per-sample quality checks.
void FlightTracker::step_rule_checks(Phase, const Snapshot&) {}

// To fill: judge a fuel rise noted after the landing.
void _refuel_at_lift_off(FlightTracker&) {}

}  // namespace acars::tracking
