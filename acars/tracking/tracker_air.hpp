#pragma once
// Working fields of the airborne phases, levels and top of descent; the tracker holds one as `_air`.
#include <optional>
#include <string>
#include <vector>

#include "acars/common/json.hpp"
#include "acars/tracking/snapshot.hpp"
#include "acars/tracking/tracker_types.hpp"

namespace acars::tracking {

struct AirWork {};

}  // namespace acars::tracking
