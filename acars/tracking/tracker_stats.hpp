#pragma once
// Working fields of the flight statistics; the tracker holds one as `_stats`.
#include <optional>
#include <string>
#include <vector>

#include "acars/common/json.hpp"
#include "acars/tracking/snapshot.hpp"
#include "acars/tracking/tracker_types.hpp"

namespace acars::tracking {

struct StatsWork {};

}  // namespace acars::tracking
