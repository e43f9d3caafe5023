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

inline constexpr std::string_view LOCK_NAME = "acars.lock";
inline constexpr std::string_view AFTER_UPDATE = "--after-update";
inline constexpr double START_WAIT_SECONDS = 2.0;
inline constexpr double UPDATE_WAIT_SECONDS = 60.0;
inline constexpr double POLL_SECONDS = 0.25;
inline constexpr std::string_view MOVE_LOCK_SUFFIX = ".moving.lock";
inline constexpr double MOVE_WAIT_SECONDS = 30.0;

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
  // Tries every POLL_SECONDS until held or `wait_s` passed on `clock`'s monotonic clock.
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

// Takes the single-instance lock on acars.lock in `folder` (default: the folder in use),
// trying every 0.25 s for `wait_s`; true when held, also when the lock file cannot be made
// (then logged as a warning and the program runs without it); false when another process holds it.
bool acquire(std::optional<std::filesystem::path> folder = std::nullopt, double wait_s = START_WAIT_SECONDS);
bool acquire(std::optional<std::filesystem::path> folder, double wait_s, Clock& clock);
// Gives up the lock and closes the file; nothing when none is held.
void release() noexcept;
// Whether this process holds the single-instance lock.
bool holding() noexcept;

// UPDATE_WAIT_SECONDS when the arguments hold "--after-update", else START_WAIT_SECONDS.
double start_wait(const std::vector<std::string>& args);

// The already-running text in the pilot's language.
std::string already_running_text();
// Shows `text` in an information box titled `title`; false when no window can be shown.
using MessageBoxFn = std::function<bool(std::string_view title, std::string_view text)>;
// Installs the front end's message box (empty: none, standard error only).
void set_message_box(MessageBoxFn fn);
// Shows the already-running text titled "Norvane", or writes it to standard error.
void tell_already_running() noexcept;

// Runs `body(locked)` under the folder-move lock "<user folder>.moving.lock", waiting up to
// `wait_s` for it; the body runs with locked=false when the lock was not had. The lock
// file is kept afterwards.
void folder_move_lock(const std::filesystem::path& user_folder, const std::function<void(bool locked)>& body,
                      double wait_s = MOVE_WAIT_SECONDS);
void folder_move_lock(const std::filesystem::path& user_folder, const std::function<void(bool locked)>& body,
                      double wait_s, Clock& clock);

}  // namespace acars::base
