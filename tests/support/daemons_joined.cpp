// Linked into every thread-test binary: the daemon threads a test leaves to end on their own
// are joined before the process exits, so none is still running (or unjoined) under exit.
#include <gtest/gtest.h>

#include "acars/common/thread.hpp"

namespace {

class JoinDaemonsAtExit final : public ::testing::Environment {
 public:
  void TearDown() override { acars::wait_for_daemons(15); }
};

const ::testing::Environment* const kJoinDaemonsAtExit =
    ::testing::AddGlobalTestEnvironment(new JoinDaemonsAtExit);

}  // namespace
