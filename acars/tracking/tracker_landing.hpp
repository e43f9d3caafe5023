#pragma once
// Working fields of the landing and approach analysis; the tracker holds one as `_landing`.
#include <optional>
#include <string>
#include <vector>

#include "acars/common/json.hpp"
#include "acars/tracking/snapshot.hpp"
#include "acars/tracking/tracker_types.hpp"

namespace acars::tracking {

struct LandingWork {};

}  // namespace acars::tracking
