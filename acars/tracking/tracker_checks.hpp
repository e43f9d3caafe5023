#pragma once
// Working fields of the flight rule checks; the tracker holds one as `_rules`.
#include <optional>
#include <string>
#include <vector>

#include "acars/common/json.hpp"
#include "acars/tracking/snapshot.hpp"
#include "acars/tracking/tracker_types.hpp"

namespace acars::tracking {

struct ChecksWork {};

class FlightTracker;

// Called by the landing sequence at a touch-and-go lift-off: a fuel rise noted on the ground
// after the landing trips `refuel`, is added to `fuel_added_air` and is forgotten.
void _refuel_at_lift_off(FlightTracker& tr);

}  // namespace acars::tracking
