#pragma once
// Working fields of the saved state, late join and resume; the tracker holds one as `_resume`.
#include <optional>
#include <string>
#include <vector>

#include "acars/common/json.hpp"
#include "acars/tracking/snapshot.hpp"
#include "acars/tracking/tracker_types.hpp"

namespace acars::tracking {

struct ResumeWork {};

}  // namespace acars::tracking
