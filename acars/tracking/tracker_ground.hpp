#pragma once
// Working fields of the ground phases and the landing sequence; the tracker holds one as `_ground`.
#include <optional>
#include <string>
#include <vector>

#include "acars/common/json.hpp"
#include "acars/tracking/snapshot.hpp"
#include "acars/tracking/tracker_types.hpp"

namespace acars::tracking {

struct GroundWork {};

}  // namespace acars::tracking
