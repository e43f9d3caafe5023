#pragma once
// Working fields of the event narration; the tracker holds one as `_narration`.
#include <optional>
#include <string>
#include <vector>

#include "acars/common/json.hpp"
#include "acars/tracking/snapshot.hpp"
#include "acars/tracking/tracker_types.hpp"

namespace acars::tracking {

struct NarrationWork {};

}  // namespace acars::tracking
