#include "acars/common/fd.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace acars {
namespace {

// A pipe whose read end tells whether the write end is still open anywhere: with
// the write end closed a read gives 0 (end of stream), with it open EAGAIN.
struct Probe {
  UniqueFd read_end;
  int write_end = -1;
  Probe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    read_end.reset(fds[0]);
    write_end = fds[1];
  }
  bool writer_open() const {
    char byte = 0;
    const ssize_t n = ::read(read_end.get(), &byte, 1);
    return n < 0 && errno == EAGAIN;
  }
};

TEST(UniqueFd, ClosesWhatItHoldsWhenItGoes) {
  Probe probe;
  {
    UniqueFd fd(probe.write_end);
    EXPECT_TRUE(fd);
    EXPECT_EQ(fd.get(), probe.write_end);
    EXPECT_TRUE(probe.writer_open());
  }
  EXPECT_FALSE(probe.writer_open());
}

TEST(UniqueFd, ANegativeValueHoldsNothing) {
  UniqueFd fd(-5);
  EXPECT_FALSE(fd);
  EXPECT_EQ(fd.get(), -1);
  EXPECT_EQ(fd.close(), 0);
  EXPECT_FALSE(UniqueFd());
}

TEST(UniqueFd, ReleaseGivesTheDescriptorUpOpen) {
  Probe probe;
  int kept = -1;
  {
    UniqueFd fd(probe.write_end);
    kept = fd.release();
    EXPECT_FALSE(fd);
  }
  EXPECT_EQ(kept, probe.write_end);
  EXPECT_TRUE(probe.writer_open());
  ::close(kept);
  EXPECT_FALSE(probe.writer_open());
}

TEST(UniqueFd, ResetClosesTheOldOneAndKeepsErrno) {
  Probe first, second;
  UniqueFd fd(first.write_end);
  errno = ENOSPC;
  fd.reset(second.write_end);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_FALSE(first.writer_open());
  EXPECT_TRUE(second.writer_open());
  // The same descriptor again is not closed under itself.
  fd.reset(second.write_end);
  EXPECT_TRUE(second.writer_open());
  fd.reset();
  EXPECT_FALSE(fd);
  EXPECT_FALSE(second.writer_open());
}

TEST(UniqueFd, AMoveHandsOwnershipOver) {
  Probe first, second;
  UniqueFd a(first.write_end);
  UniqueFd b(std::move(a));
  EXPECT_FALSE(a);
  EXPECT_EQ(b.get(), first.write_end);
  UniqueFd c(second.write_end);
  c = std::move(b);
  EXPECT_FALSE(second.writer_open());
  EXPECT_TRUE(first.writer_open());
  EXPECT_EQ(c.get(), first.write_end);
  c = UniqueFd();
  EXPECT_FALSE(first.writer_open());
}

TEST(UniqueFd, CloseReportsTheFailureAndEmptiesTheHolder) {
  Probe probe;
  UniqueFd fd(probe.write_end);
  EXPECT_EQ(fd.close(), 0);
  EXPECT_FALSE(fd);
  EXPECT_FALSE(probe.writer_open());
  // A number above any descriptor limit: close fails with EBADF and the holder lets it go.
  UniqueFd stale(1 << 30);
  errno = 0;
  EXPECT_EQ(stale.close(), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_FALSE(stale);
}

}  // namespace
}  // namespace acars
