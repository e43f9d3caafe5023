// The controller's simulator side.
#include <gtest/gtest.h>

namespace acars::flight::test {
}  // namespace acars::flight::test
