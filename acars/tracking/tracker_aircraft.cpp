// Impact, take-off roll and aircraft record.
#include "acars/tracking/tracker.hpp"

namespace acars::tracking {

// To fill: note the loaded aircraft and judge a change of aircraft.
void FlightTracker::step_aircraft(const Snapshot&) {}

// To fill: the roll start's fuel.
std::optional<double> _roll_start_fuel(const FlightTracker&) { return std::nullopt; }

}  // namespace acars::tracking
