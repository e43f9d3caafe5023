#include "acars/base/app.hpp"

#include "acars/base/build_id.hpp"

namespace acars::base {

// Kept out of the header so that a new revision recompiles this file alone.
const std::string_view kBuild = ACARS_BUILD_ID;

}  // namespace acars::base
