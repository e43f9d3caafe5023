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

}  // namespace acars::tracking
