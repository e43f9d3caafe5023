#pragma once
// Working fields of the track and the sampling hints; the tracker holds one as `_track`.
#include <optional>
#include <string>
#include <vector>

#include "acars/common/json.hpp"
#include "acars/tracking/snapshot.hpp"
#include "acars/tracking/tracker_types.hpp"

namespace acars::tracking {

struct TrackWork {};

}  // namespace acars::tracking
