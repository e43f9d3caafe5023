#pragma once
// The readings a faulty simulator sends where a number belongs.
#include <limits>

namespace acars::tracking::testing {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace acars::tracking::testing
