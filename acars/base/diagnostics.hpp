#pragma once
// The application log app.log, the hooks for errors that escape a thread, the native
// fault dump and the crash record kept for the next start.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include "acars/base/reports.hpp"
#include "acars/common/fd.hpp"

namespace acars::base {

inline constexpr std::string_view kLogName = "app.log";
inline constexpr std::string_view kNativeName = "crash-native.log";
inline constexpr std::string_view kCrashName = "crash.json";
inline constexpr std::uint64_t kLogBytes = 1048576;
inline constexpr int kLogFiles = 3;
inline constexpr std::string_view kLogger = "norvane.acars";
inline constexpr std::size_t kTailLines = 200;
inline constexpr std::size_t kTailChars = 16000;

// The application logger "norvane.acars" (also spdlog's default logger once setup ran).
// Before setup its lines go to standard error; setup puts app.log in their place.
std::shared_ptr<spdlog::logger> logger();

// Receives an error that escaped a thread: the thread's name, the error and its trace text.
using ErrorCallback = std::function<void(const std::string& thread, std::exception_ptr error,
                                         const std::string& trace)>;
// Tells the embedded browser's "page went away during a script call" error from real ones.
using PageGoneTest = std::function<bool(std::exception_ptr error)>;

// Starts logging into `logs` (created when missing) with app.log, the native fault dump and
// the error hooks; gives the pending crash record of the previous run (a native crash
// first, else crash.json). Disk errors leave the program without a log or dump, nothing more.
// Runs once at start-up, before other threads log.
std::optional<CrashReport> setup(const std::filesystem::path& logs, ErrorCallback on_error = {});
// Replaces the callback that errors of other threads are passed to (empty: none).
void set_error_callback(ErrorCallback on_error);
// Installs the browser's page-gone test (empty: every error is passed on).
void set_page_gone_test(PageGoneTest test);

// Writes `record` with kept_at = now to crash.json atomically; errors ignored.
void keep_crash(const std::filesystem::path& logs, CrashReport record) noexcept;
// The kept record when crash.json is an object with a non-empty `error`, else nothing.
std::optional<CrashReport> pending_crash(const std::filesystem::path& logs) noexcept;
// Deletes crash.json (call it only once the record was sent or refused); errors ignored.
void clear_crash(const std::filesystem::path& logs) noexcept;
// The question that offers to send the report of the last crash, quoting at most
// kCrashTextChars of its error.
inline constexpr std::size_t kCrashTextChars = 120;
std::string crash_question(std::string_view error);
// The previous run's native fault dump as a native record, kept in crash.json; nothing when
// crash-native.log is missing, empty or unreadable.
std::optional<CrashReport> native_crash(const std::filesystem::path& logs) noexcept;

// The scrubbed end of app.log and app.log.1 for a problem report.
std::string log_tail(const std::filesystem::path& logs, std::size_t lines = kTailLines,
                     std::size_t chars = kTailChars);

// Logs `message` at `level` with `trace` on the following lines.
void log_with_trace(spdlog::level::level_enum level, std::string_view message,
                    std::string_view trace) noexcept;

// What the thread hook does with an error that escaped thread `thread`: logs "Error in …"
// and hands it to the callback unless it is the page-gone error. Never throws.
void thread_error(const std::string& thread, std::exception_ptr error) noexcept;
// What the main hook does with an error that escaped the main thread: logs "ACARS stopped
// on an error", keeps it in crash.json and writes it to standard error. Never throws.
void main_thread_error(std::exception_ptr error) noexcept;
// Runs the main body: an error escaping it goes to main_thread_error and gives exit code 1.
int run_main(const std::function<int()>& body);

// The rotating log file: UTF-8 lines, rotated before a line would bring the file to
// `max_bytes`; backups "<name>.1" (newest) to "<name>.<backups>". Secrets in lines are
// hidden before they reach the disk. Write errors are ignored.
class RotatingLogSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  RotatingLogSink(std::filesystem::path path, std::uint64_t max_bytes = kLogBytes,
                  int backups = kLogFiles);
  ~RotatingLogSink() override;
  const std::filesystem::path& path() const noexcept { return path_; }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}

 private:
  void open_();
  void rotate_();
  std::filesystem::path path_;
  std::uint64_t max_bytes_;
  int backups_;
  UniqueFd fd_;
  std::uint64_t size_ = 0;
};

// The log line layout: "2026-12-15 07:03:52,123 WARNING MainThread: message".
std::unique_ptr<spdlog::formatter> make_log_formatter();

namespace test_hooks {
// Runs the exit step now: a non-empty dump of this run is logged as survived and emptied.
void run_exit_step() noexcept;
}  // namespace test_hooks

}  // namespace acars::base
