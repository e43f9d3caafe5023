#pragma once
// One copy of the program per user folder, and the lock around the one-time folder move.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acars/common/clock.hpp"
#include "acars/common/fd.hpp"

namespace acars::base {

inline constexpr std::string_view kLockName = "acars.lock";
inline constexpr std::string_view kAfterUpdate = "--after-update";
inline constexpr double kStartWaitS = 2.0;
inline constexpr double kUpdateWaitS = 60.0;
inline constexpr double kPollS = 0.25;
inline constexpr std::string_view kMoveLockSuffix = ".moving.lock";
inline constexpr double kMoveWaitS = 30.0;

// An advisory whole-file lock (byte 0 on Windows) on a close-on-exec descriptor;
// released by the system when the process ends. Move-only.
class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Opens `path` for reading and writing (created 0600 when `create`); false on failure.
  bool open(const std::filesystem::path& path, bool create = true);
  // One non-blocking try; false when another open file holds the lock.
  bool try_lock();
  // Tries every kPollS until held or `wait_s` passed on `clock`'s monotonic clock.
  bool lock_within(double wait_s, Clock& clock);
  // Replaces the content with `text` (errors ignored).
  void write_content(std::string_view text) noexcept;
  // Unlocks and closes (errors ignored).
  void close() noexcept;
  bool is_open() const noexcept { return static_cast<bool>(fd_); }
  bool locked() const noexcept { return locked_; }

 private:
  UniqueFd fd_;
  bool locked_ = false;
};

// The single-instance lock on acars.lock in a user folder, held for the life of the object
// and released when it goes (move-only). Made by the program's composition root.
class InstanceLock {
 public:
  // Takes the lock in `folder`, trying every kPollS for `wait_s`; nothing when another
  // process holds it. When the lock file cannot be made, that is logged as a warning and the
  // lock given holds nothing: the program runs without it.
  static std::optional<InstanceLock> acquire(const std::filesystem::path& folder,
                                             double wait_s = kStartWaitS);
  static std::optional<InstanceLock> acquire(const std::filesystem::path& folder, double wait_s,
                                             Clock& clock);

  // Whether this object holds the lock file's lock.
  bool held() const noexcept { return file_.locked(); }
  // Gives up the lock and closes the file before the object goes; nothing when none is held.
  void release() noexcept { file_.close(); }

 private:
  InstanceLock() = default;
  FileLock file_;
};

// kUpdateWaitS when the arguments hold "--after-update", else kStartWaitS.
double start_wait(const std::vector<std::string>& args);

// The already-running text in the pilot's language.
std::string already_running_text();
// Shows `text` in an information box titled `title`; false when no window can be shown.
using MessageBoxFn = std::function<bool(std::string_view title, std::string_view text)>;
// Shows the already-running text titled "Norvane" in the front end's `box`, or writes it to
// standard error (also without a box, or when the box cannot show it).
void tell_already_running(const MessageBoxFn& box = {}) noexcept;

// Runs `body(locked)` under the folder-move lock "<user folder>.moving.lock", waiting up to
// `wait_s` for it; the body runs with locked=false when the lock was not had. The lock
// file is kept afterwards.
void folder_move_lock(const std::filesystem::path& user_folder,
                      const std::function<void(bool locked)>& body, double wait_s = kMoveWaitS);
void folder_move_lock(const std::filesystem::path& user_folder,
                      const std::function<void(bool locked)>& body, double wait_s, Clock& clock);

}  // namespace acars::base
