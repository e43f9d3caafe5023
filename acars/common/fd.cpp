#include "acars/common/fd.hpp"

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

}  // namespace acars
