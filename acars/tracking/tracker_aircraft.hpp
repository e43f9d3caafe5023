#pragma once
// Working fields of the impact, take-off roll and aircraft watchers; the tracker holds one as `_watchers`.
#include <optional>
#include <string>
#include <vector>

#include "acars/common/json.hpp"
#include "acars/tracking/snapshot.hpp"
#include "acars/tracking/tracker_types.hpp"

namespace acars::tracking {

struct AircraftWork {};

class FlightTracker;

// The fuel noted at the start of the take-off roll (30 kt in taxi out); empty when none.
std::optional<double> _roll_start_fuel(const FlightTracker& tr);

}  // namespace acars::tracking
