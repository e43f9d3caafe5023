#pragma once
// The one owner of a POSIX file descriptor: it is closed exactly once, when the
// holder goes, is reset or is closed, unless released first.
#include <signal.h>

namespace acars {

class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  // Takes `fd` (a negative value holds nothing, so ::open's result can go straight in).
  explicit UniqueFd(int fd) noexcept : fd_(fd < 0 ? -1 : fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  // The descriptor, or -1 when nothing is held; it stays owned here.
  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  // Gives the descriptor up without closing it; the holder is empty afterwards.
  int release() noexcept;
  // Closes what is held (its close error is dropped, errno is left as it was) and takes
  // `fd` instead.
  void reset(int fd = -1) noexcept;
  // Closes now and, as ::close, returns 0 or -1 with errno set: a delayed write error
  // shows here. Never retried: the descriptor is gone even after EINTR. Empty: 0.
  int close() noexcept;

 private:
  int fd_ = -1;
};

// Blocks SIGPIPE in this thread while it lives, so that a write into a pipe or socket
// whose reader has gone gives EPIPE instead of ending the whole program (a write
// made by a library, such as TLS over a socket, cannot ask for MSG_NOSIGNAL). A
// SIGPIPE raised meanwhile is taken off the thread before the old mask returns.
class SigpipeBlock {
 public:
  SigpipeBlock() noexcept;
  ~SigpipeBlock();
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t old_{};
};

}  // namespace acars
