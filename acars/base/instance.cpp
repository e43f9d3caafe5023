/*
 * Two locks are built on one advisory flock wrapper: one held for the life of an object, one held
 * around a callback. Both open their file, then poll try_lock until a deadline, and both carry on
 * unlocked when the file can't be opened. They differ when another holder outlasts the wait:
 * acquire gives nothing, while folder_move_lock still runs its body. What keeps others out is the
 * lock on the open descriptor, not the file's existence.
 */
#include "acars/base/instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <utility>

#include "acars/base/config.hpp"
#include "acars/base/diagnostics.hpp"
#include "acars/base/lang.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/files.hpp"

namespace acars::base {

namespace fs = std::filesystem;

FileLock::~FileLock() { close(); }

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::move(other.fd_)), locked_(std::exchange(other.locked_, false)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    // This object's own lock goes first, since its descriptor and flag are overwritten next.
    close();
    fd_ = std::move(other.fd_);
    locked_ = std::exchange(other.locked_, false);
  }
  return *this;
}

bool FileLock::open(const fs::path& path, bool create) {
  close();
  // Without O_TRUNC, a second start that opens the file leaves the holder's process id in place.
  int flags = O_RDWR | O_CLOEXEC;
  if (create) flags |= O_CREAT;
  do {
    fd_.reset(::open(path.c_str(), flags, 0600));
  } while (!fd_ && errno == EINTR);
  return static_cast<bool>(fd_);
}

bool FileLock::try_lock() {
  if (!fd_) return false;
  if (locked_) return true;
  int rc;
  do {
    // LOCK_NB returns at once when the lock is taken; that and other failures except EINTR count
    // as not held.
    rc = ::flock(fd_.get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  locked_ = rc == 0;
  return locked_;
}

// The try comes before the deadline check, so a zero or negative wait still gets one try. With a
// wait of 2.0 and kPollS 0.25, tries fall at about 0, 0.25 and so on to 2.0, nine in all.
bool FileLock::lock_within(double wait_s, Clock& clock) {
  if (wait_s < 0) wait_s = 0;
  const double deadline = clock.monotonic() + wait_s;
  for (;;) {
    if (try_lock()) return true;
    if (!fd_ || clock.monotonic() >= deadline) return false;
    clock.sleep(kPollS);
  }
}

void FileLock::write_content(std::string_view text) noexcept {
  if (!fd_) return;
  if (::ftruncate(fd_.get(), 0) != 0) return;
  std::size_t off = 0;
  while (off < text.size()) {
    const ssize_t n =
        ::pwrite(fd_.get(), text.data() + off, text.size() - off, static_cast<off_t>(off));
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes also ends the loop, which would otherwise spin without progress.
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

void FileLock::close() noexcept {
  if (!fd_) return;
  // Unlocking explicitly frees the lock even if a forked child still has a copy of the descriptor.
  if (locked_) ::flock(fd_.get(), LOCK_UN);
  fd_.reset();
  locked_ = false;
}

std::optional<InstanceLock> InstanceLock::acquire(const fs::path& folder, double wait_s) {
  return acquire(folder, wait_s, *SystemClock::shared());
}

std::optional<InstanceLock> InstanceLock::acquire(const fs::path& dir, double wait_s,
                                                  Clock& clock) {
  std::error_code ec;
  try {
    create_private_folder(dir);
  } catch (const SystemFailure& e) {
    ec = std::error_code(e.code(), std::generic_category());
  }
  InstanceLock lock;
  if (ec || !lock.file_.open(dir / kLockName)) {
    // errno is saved before logging can overwrite it.
    const int err = ec ? ec.value() : errno;
    try {
      logger()->warn("Couldn't open the instance lock in {} ({}); running without it", dir.string(),
                     std::generic_category().message(err));
    } catch (...) {
    }
    lock.file_.close();
    return lock;
  }
  if (!lock.file_.lock_within(wait_s, clock)) return std::nullopt;
  // Written only once the lock is held, so the id is the holder's.
  lock.file_.write_content(std::to_string(::getpid()) + "\n");
  return lock;
}

double start_wait(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (a == kAfterUpdate) return kUpdateWaitS;
  }
  return kStartWaitS;
}

std::string already_running_text() {
  return t("ACARS is already running on this computer. Use the window that's already open.");
}

void tell_already_running(const MessageBoxFn& box) noexcept {
  try {
    const std::string text = already_running_text();
    bool shown = false;
    // No box, a box that returns false and one that throws all end at standard error.
    if (box) {
      try {
        shown = box("Norvane", text);
      } catch (...) {
        shown = false;
      }
    }
    if (!shown) {
      std::fprintf(stderr, "%s\n", text.c_str());
      std::fflush(stderr);
    }
  } catch (...) {
  }
}

void folder_move_lock(const fs::path& user_folder, const std::function<void(bool locked)>& body,
                      double wait_s) {
  folder_move_lock(user_folder, body, wait_s, *SystemClock::shared());
}

void folder_move_lock(const fs::path& user_folder, const std::function<void(bool locked)>& body,
                      double wait_s, Clock& clock) {
  // The suffix extends the folder's name, so "/data/user" is locked by "/data/user.moving.lock"
  // beside it, and the folder itself can move meanwhile.
  const fs::path path = user_folder.string() + std::string(kMoveLockSuffix);
  std::error_code ec;
  if (!path.parent_path().empty()) fs::create_directories(path.parent_path(), ec);
  FileLock file;
  bool locked = false;
  if (file.open(path)) locked = file.lock_within(wait_s, clock);
  // If the body throws, the destructor of `file` releases the lock.
  body(locked);
  // The file stays: deleting it while another start waits on it would give two holders.
  file.close();
}

}  // namespace acars::base
