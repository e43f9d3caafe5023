/*
 * Turns failures into log lines and crash records that outlive the process. Exceptions reach
 * thread_error() or main_thread_error(), which log them; the latter also keeps a record in the
 * logs folder. Fatal signals reach on_fault(), which writes raw text to a descriptor opened
 * beforehand. setup() ties this together and has to read the previous run's dump before emptying
 * that file. At a normal exit exit_step() clears the dump, so text found at the next start points
 * to a run that did not end normally. The hooks and the logs folder sit in one state behind a
 * mutex.
 */
#include "acars/base/diagnostics.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "acars/base/app.hpp"
#include "acars/base/lang.hpp"
#include "acars/common/clock.hpp"
#include "acars/common/files.hpp"
#include "acars/common/text.hpp"
#include "acars/common/thread.hpp"

namespace acars::base {

namespace fs = std::filesystem;

namespace {

// ---- log line layout ----

class ThreadNameFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg&, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    // This names the thread doing the formatting, which is also the logging thread because the
    // logger is synchronous and calls its sinks directly.
    const std::string name = current_thread_name();
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<ThreadNameFlag>();
  }
};

class LevelNameFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    std::string_view name;
    switch (msg.level) {
      case spdlog::level::trace:
      case spdlog::level::debug:
        name = "DEBUG";
        break;
      case spdlog::level::info:
        name = "INFO";
        break;
      case spdlog::level::warn:
        name = "WARNING";
        break;
      case spdlog::level::err:
        name = "ERROR";
        break;
      case spdlog::level::critical:
        name = "CRITICAL";
        break;
      default:
        name = "NOTSET";
        break;
    }
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelNameFlag>();
  }
};

// ---- module state ----

struct DiagState {
  // Not recursive: code that runs while setup() holds it must not call the hook setters,
  // thread_error() or main_thread_error().
  std::mutex mu;
  ErrorCallback on_error;
  PageGoneTest page_gone;
  std::optional<fs::path> logs;
  bool file_attached = false;
  bool dump_started = false;
};

DiagState& state() {
  static DiagState s;
  return s;
}

// ---- native fault dump (async-signal-safe parts) ----

std::atomic<int> g_dump_fd{-1};
alignas(16) char g_alt_stack[128 * 1024];
constexpr int kFaultSignals[] = {SIGSEGV, SIGILL, SIGFPE, SIGABRT, SIGBUS};

// Needs nothing but write(), so both the signal handler and the log sink can use it. A short write
// continues with the rest, an interrupted one is retried, and another error ends it silently.
void safe_write(int fd, const char* s, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, s, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    s += w;
    n -= static_cast<std::size_t>(w);
  }
}

void safe_write(int fd, const char* s) { safe_write(fd, s, std::strlen(s)); }

void safe_write_number(int fd, unsigned long long v, unsigned base) {
  char buf[32];
  int i = static_cast<int>(sizeof buf);
  // Digits are filled in from the end of the buffer: 255 in base 16 gives 'f', then 'f'. The body
  // runs once even for 0, which prints "0"; a 64-bit number needs at most 20 decimal digits.
  do {
    const unsigned d = static_cast<unsigned>(v % base);
    buf[--i] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
    v /= base;
  } while (v != 0 && i > 0);
  safe_write(fd, buf + i, sizeof buf - static_cast<std::size_t>(i));
}

const char* fault_name(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "Segmentation fault";
    case SIGILL:
      return "Illegal instruction";
    case SIGFPE:
      return "Floating-point exception";
    case SIGABRT:
      return "Aborted";
    case SIGBUS:
      return "Bus error";
    default:
      return "Fatal signal";
  }
}

// Runs inside a signal handler, so nothing here may allocate, lock or log; its text goes through
// safe_write() to the descriptor that setup() stored in g_dump_fd. While that is -1 nothing is
// written, but the process still ends.
void on_fault(int sig, siginfo_t* info, void*) {
  const int saved_errno = errno;
  const int fd = g_dump_fd.load();
  if (fd >= 0) {
    safe_write(fd, "Fatal fault: ");
    safe_write(fd, fault_name(sig));
    safe_write(fd, " (signal ");
    safe_write_number(fd, static_cast<unsigned>(sig), 10);
    safe_write(fd, ")");
    // si_addr is the fault address for these four signals; for SIGABRT the field carries no such
    // address.
    if (info != nullptr && (sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE)) {
      safe_write(fd, " at address 0x");
      safe_write_number(fd, reinterpret_cast<std::uintptr_t>(info->si_addr), 16);
    }
    safe_write(fd, "\n");
#ifdef __linux__
    char name[17] = "MainThread";
    // In the main thread the thread id equals the process id, the test stops there and the preset
    // name stands. In another thread prctl() overwrites it with up to 16 bytes, terminator
    // included.
    if (::gettid() == ::getpid() || ::prctl(PR_GET_NAME, name, 0, 0, 0) == 0) {
      safe_write(fd, "Thread ");
      safe_write(fd, name);
      safe_write(fd, " (most recent call first):\n");
    }
#endif
    void* frames[128];
    const int n = ::backtrace(frames, 128);
    ::backtrace_symbols_fd(frames, n, fd);
    safe_write(fd, "\n");
  }
  // Let the system end the process with the same signal (and a core when it is set up).
  struct sigaction dfl {};
  // The signal is blocked while its handler runs, so the raise() below stays pending and ends the
  // process once the handler returns, now that the default action is back.
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  errno = saved_errno;
  ::raise(sig);
}

void install_fault_handlers() {
  // backtrace() loads its unwinder on first use, which is not safe inside a handler.
  void* warm[2];
  ::backtrace(warm, 2);
  stack_t ss{};
  ss.ss_sp = g_alt_stack;
  ss.ss_size = sizeof g_alt_stack;
  ::sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  sa.sa_sigaction = on_fault;
  // SA_ONSTACK selects the alternate stack set above; without it an overflowed stack would fault
  // again on entering the handler.
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (const int sig : kFaultSignals) ::sigaction(sig, &sa, nullptr);
}

// At most `max_bytes` from the start of the file (nothing when it cannot be read).
std::optional<std::string> read_head(const fs::path& path, std::size_t max_bytes) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string out;
  char buf[65536];
  while (out.size() < max_bytes) {
    const ssize_t n = ::read(fd.get(), buf, std::min(sizeof buf, max_bytes - out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// The last `max_bytes` of the file; nothing when it cannot be read.
std::optional<std::string> read_end(const fs::path& path, std::size_t max_bytes) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // A file of 1000 bytes with a limit of 400 is read from 600. A shorter file is read from 0,
  // which also keeps the unsigned subtraction from wrapping.
  const std::uint64_t start = size > max_bytes ? size - max_bytes : 0;
  std::string out;
  out.resize(static_cast<std::size_t>(size - start));
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n =
        ::pread(fd.get(), out.data() + got, out.size() - got, static_cast<off_t>(start + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || text[i] == '\r') {
      lines.emplace_back(text.substr(start, i - start));
      // A CR LF pair ends one line, not two: "a\r\nb\n" gives "a" and "b", with no empty line
      // after the last break.
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

// Registered with atexit() by setup(). Text in the dump file at a normal exit means the fault did
// not end the run, so it becomes a warning in the log.
void exit_step() noexcept {
  try {
    const int fd = g_dump_fd.load();
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size == 0) return;
    std::string head(2000, '\0');
    const ssize_t n = ::pread(fd, head.data(), head.size(), 0);
    if (n < 0) return;
    head.resize(static_cast<std::size_t>(n));
    // Emptied before logging, so the next start does not report it as a crash even if logging
    // fails.
    if (::ftruncate(fd, 0) != 0) return;
    ::lseek(fd, 0, SEEK_SET);
    const std::string text(strip(utf8_replace_invalid(head)));
    logger()->warn("Caught and survived during this run, not a crash:\n{}", scrub(text));
  } catch (...) {
  }
}

// _Exit() skips the atexit() functions and raises no signal, so an exception leaves just the
// record from main_thread_error(). Without an exception abort() raises SIGABRT, and on_fault()
// writes the dump once setup() has installed it.
void terminate_handler() {
  if (const auto error = std::current_exception()) {
    main_thread_error(error);
    std::_Exit(1);
  }
  std::abort();
}

}  // namespace

// ---- the log ----

std::unique_ptr<spdlog::formatter> make_log_formatter() {
  auto f = std::make_unique<spdlog::pattern_formatter>();
  f->add_flag<LevelNameFlag>('*');
  f->add_flag<ThreadNameFlag>('&');
  f->set_pattern("%Y-%m-%d %H:%M:%S,%e %* %&: %v");
  return f;
}

std::shared_ptr<spdlog::logger> logger() {
  static const std::shared_ptr<spdlog::logger> kInstance = [] {
    // Until setup() swaps the sink, lines go to stderr, so logging works before the logs folder is
    // known.
    auto l = std::make_shared<spdlog::logger>(std::string(kLogger),
                                              std::make_shared<spdlog::sinks::stderr_sink_mt>());
    l->set_formatter(make_log_formatter());
    l->set_level(spdlog::level::info);
    try {
      spdlog::register_logger(l);
    } catch (...) {
      // A logger of that name was made elsewhere first; ours still works.
    }
    return l;
  }();
  return kInstance;
}

RotatingLogSink::RotatingLogSink(fs::path path, std::uint64_t max_bytes, int backups)
    : path_(std::move(path)), max_bytes_(max_bytes), backups_(backups) {
  open_();
}

RotatingLogSink::~RotatingLogSink() = default;

void RotatingLogSink::open_() {
  fd_.reset(::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  // A log left open to others by an earlier build is narrowed before anything more goes in.
  if (fd_) ::fchmod(fd_.get(), 0600);
  size_ = 0;
  struct stat st {};
  // An existing log is appended to, so counting starts from its real size and the limit holds
  // across runs.
  if (fd_ && ::fstat(fd_.get(), &st) == 0) size_ = static_cast<std::uint64_t>(st.st_size);
}

void RotatingLogSink::rotate_() {
  fd_.reset();
  std::error_code ec;
  const std::string base = path_.string();
  // With three backups: .3 is deleted, .2 becomes .3, .1 becomes .2, then the live file becomes
  // .1. Going from the highest number down keeps a rename from overwriting a file not yet moved.
  fs::remove(base + "." + std::to_string(backups_), ec);
  for (int i = backups_ - 1; i >= 1; --i) {
    const fs::path from = base + "." + std::to_string(i);
    if (fs::exists(from, ec)) fs::rename(from, base + "." + std::to_string(i + 1), ec);
  }
  fs::rename(path_, base + ".1", ec);
  open_();
}

void RotatingLogSink::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t buf;
  formatter_->format(msg, buf);
  const std::string line =
      scrub_secrets(utf8_replace_invalid(std::string_view(buf.data(), buf.size())));
  // With a limit of 1000 and 900 bytes in the file, a line of 99 still fits and one of 100
  // rotates. An empty file is not rotated, so a line over the limit is written whole.
  if (size_ > 0 && size_ + line.size() >= max_bytes_) rotate_();
  if (!fd_) open_();
  if (!fd_) return;
  safe_write(fd_.get(), line.data(), line.size());
  size_ += line.size();
}

void log_with_trace(spdlog::level::level_enum level, std::string_view message,
                    std::string_view trace) noexcept {
  try {
    if (trace.empty()) {
      // The text is an argument, not the format string, so braces in an error message are not read
      // as placeholders.
      logger()->log(level, "{}", message);
    } else {
      logger()->log(level, "{}\n{}", message, trace);
    }
  } catch (...) {
  }
}

// ---- hooks ----

void set_error_callback(ErrorCallback on_error) {
  std::lock_guard lock(state().mu);
  state().on_error = std::move(on_error);
}

void set_page_gone_test(PageGoneTest test) {
  std::lock_guard lock(state().mu);
  state().page_gone = std::move(test);
}

// By value, as the thread error hook passes it.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void thread_error(const std::string& thread, std::exception_ptr error) noexcept {
  try {
    const std::string trace = describe_error(error);
    log_with_trace(spdlog::level::err,
                   "Error in " + (thread.empty() ? std::string("a thread") : thread), trace);
    // Copied under the lock and called outside it, so a hook may set hooks itself without blocking
    // forever.
    ErrorCallback callback;
    PageGoneTest page_gone;
    {
      std::lock_guard lock(state().mu);
      callback = state().on_error;
      page_gone = state().page_gone;
    }
    if (page_gone) {
      try {
        // The error is logged already; a true answer only keeps it from the callback. If the test
        // throws, the callback is called as usual.
        if (page_gone(error)) return;
      } catch (...) {
      }
    }
    if (callback) {
      try {
        callback(thread, error, trace);
      } catch (...) {
        // The failing thread must never see the callback's own failure.
      }
    }
  } catch (...) {
  }
}

// By value, as thread_error takes it.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void main_thread_error(std::exception_ptr error) noexcept {
  try {
    const std::string trace = describe_error(error);
    log_with_trace(spdlog::level::critical, "ACARS stopped on an error", trace);
    std::optional<fs::path> logs;
    {
      std::lock_guard lock(state().mu);
      logs = state().logs;
    }
    if (logs) keep_crash(*logs, build(error, trace, ""));
    std::fprintf(stderr, "%s\n", trace.c_str());
    std::fflush(stderr);
  } catch (...) {
  }
}

// An exception is recorded by main_thread_error() and becomes exit status 1. Returning it instead
// of terminating lets the caller finish a normal exit.
int run_main(const std::function<int()>& body) {
  try {
    return body();
  } catch (...) {
    main_thread_error(std::current_exception());
    return 1;
  }
}

// ---- crash records ----

void keep_crash(const fs::path& logs, CrashReport record) noexcept {
  try {
    record.kept_at = SystemClock().wall();
    const std::string text = to_text(
        record.to_json(), DumpOptions{.compact = false, .ensure_ascii = true, .allow_nan = false});
    create_private_folder(logs);
    atomic_write(logs / kCrashName, text, AtomicWriteOptions{.owner_only = true, .sync = true});
  } catch (...) {
  }
}

std::optional<CrashReport> pending_crash(const fs::path& logs) noexcept {
  try {
    const auto text = read_bounded(logs / kCrashName, std::size_t{4} << 20);
    if (!text) return std::nullopt;
    return CrashReport::from_json(parse_json(*text));
  } catch (...) {
    return std::nullopt;
  }
}

void clear_crash(const fs::path& logs) noexcept {
  std::error_code ec;
  fs::remove(logs / kCrashName, ec);
}

std::optional<CrashReport> native_crash(const fs::path& logs) noexcept {
  try {
    const auto raw = read_head(logs / kNativeName, std::size_t{8} << 20);
    if (!raw) return std::nullopt;
    const std::string dump(strip(utf8_replace_invalid(*raw)));
    if (dump.empty()) return std::nullopt;
    std::string first;
    for (const auto& line : split_lines(dump)) {
      if (!strip(line).empty()) {
        first = std::string(strip(line));
        break;
      }
    }
    CrashReport r;
    r.error = utf8_cut(scrub(first), kReportErrorChars);
    r.traceback = head_tail(scrub("Norvane ACARS " + std::string(kAppVersion) + " build " +
                                  std::string(kBuild) + "\n" + dump));
    r.version = std::string(kAppVersion);
    r.build = std::string(kBuild);
    r.os = utf8_cut(os_name(), kReportOsChars);
    r.native = true;
    // Kept as an ordinary record because setup() empties the dump right after this;
    // pending_crash() can then still find the crash at a later start.
    keep_crash(logs, r);
    return r;
  } catch (...) {
    return std::nullopt;
  }
}

std::string log_tail(const fs::path& logs, std::size_t lines, std::size_t chars) {
  std::vector<std::string> taken;
  for (const std::string_view name : {std::string_view("app.log"), std::string_view("app.log.1")}) {
    if (taken.size() >= lines) break;
    // A UTF-8 character takes at most 4 bytes, so for 1000 characters the 8000 bytes read hold at
    // least 2000. The surplus leaves room for text that scrub() shortens.
    const auto raw = read_end(logs / name, chars * 8);
    if (!raw) continue;
    const std::string text = last_chars(utf8_replace_invalid(*raw), chars * 2);
    auto file_lines = split_lines(text);
    const std::size_t missing = lines - taken.size();
    const std::size_t from = file_lines.size() > missing ? file_lines.size() - missing : 0;
    std::vector<std::string> merged(file_lines.begin() + static_cast<std::ptrdiff_t>(from),
                                    file_lines.end());
    // app.log is read first but holds the newest lines, so those of app.log.1 go in front: with 30
    // of 100 taken, the last 70 of the older file precede them.
    merged.insert(merged.end(), taken.begin(), taken.end());
    taken = std::move(merged);
  }
  return last_chars(scrub(join(taken, "\n")), chars);
}

// ---- start ----

std::optional<CrashReport> setup(const fs::path& logs, ErrorCallback on_error) {
  std::optional<CrashReport> pending;
  std::lock_guard lock(state().mu);
  state().logs = logs;
  if (on_error) state().on_error = std::move(on_error);
  try {
    try {
      create_private_folder(logs);
    } catch (...) {
    }
    auto log = logger();
    if (!state().file_attached) {
      auto sink = std::make_shared<RotatingLogSink>(logs / kLogName);
      sink->set_formatter(make_log_formatter());
      // Start-up runs this before any other thread logs, so the sink list may change here.
      log->sinks().clear();
      log->sinks().push_back(std::move(sink));
      state().file_attached = true;
      spdlog::set_default_logger(log);
    }
    log->set_level(spdlog::level::info);
  } catch (...) {
  }
  // A native dump wins over a stored record, and has to be read before the O_TRUNC below empties
  // the file.
  pending = native_crash(logs);
  if (!pending) pending = pending_crash(logs);
  if (!state().dump_started) {
    state().dump_started = true;
    const int fd =
        ::open((logs / kNativeName).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::fchmod(fd, 0600);
      // The descriptor is published before the handlers go in, so the first fault already has a
      // place to write. It stays open for the whole run.
      g_dump_fd.store(fd);
      install_fault_handlers();
      std::atexit(exit_step);
    }
  }
  set_thread_error_hook([](const std::string& thread, std::exception_ptr error) {
    thread_error(thread, std::move(error));
  });
  std::set_terminate(terminate_handler);
  return pending;
}

namespace test_hooks {
void run_exit_step() noexcept { exit_step(); }
}  // namespace test_hooks

std::string crash_question(std::string_view error) {
  // An empty error is shown as the translated "unknown error"; the cut keeps a long message from
  // filling the question.
  const std::string shown = utf8_cut(error.empty() ? t("unknown error") : error, kCrashTextChars);
  return t(
      "ACARS stopped on an error last time ({error}).\n\nSend the error report to Norvane? It "
      "holds the error, the app version and your system, never names, emails, file paths or "
      "keys.",
      {{"error", shown}});
}

}  // namespace acars::base
