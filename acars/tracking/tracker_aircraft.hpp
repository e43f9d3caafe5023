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

}  // namespace acars::tracking
