#include "acars/common/fd.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace acars {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

int UniqueFd::release() noexcept {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::reset(int fd) noexcept {
  const int old = fd_;
  fd_ = fd < 0 ? -1 : fd;
  if (old >= 0 && old != fd_) {
    const int saved = errno;
    ::close(old);
    errno = saved;
  }
}

int UniqueFd::close() noexcept {
  const int fd = release();
  return fd < 0 ? 0 : ::close(fd);
}

namespace {
sigset_t only_sigpipe() noexcept {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return set;
}
}  // namespace

SigpipeBlock::SigpipeBlock() noexcept {
  const sigset_t set = only_sigpipe();
  pthread_sigmask(SIG_BLOCK, &set, &old_);
}

SigpipeBlock::~SigpipeBlock() {
  const sigset_t set = only_sigpipe();
  sigset_t pending;
  sigemptyset(&pending);
  // sigwait returns at once here, as the signal is already pending.
  while (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
    int sig = 0;
    sigwait(&set, &sig);
    sigemptyset(&pending);
  }
  pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

}  // namespace acars
