// POSIX child processes (Linux, with the few macOS differences marked). A Windows
// build needs its own CreateProcess version of run_process behind this same header;
// it is not built here.
#include "acars/common/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "acars/common/errors.hpp"
#include "acars/common/fd.hpp"
#include "acars/common/thread.hpp"

extern char** environ;

namespace acars {

namespace {

[[noreturn]] void throw_os(const std::string& what, int code) {
  throw SystemFailure(system_text(what, code), code);
}

// Both ends close-on-exec; the child gets its ends through dup2 alone.
struct Pipe {
  UniqueFd r, w;
  Pipe() {
    int fds[2];
#if defined(__APPLE__)
    if (::pipe(fds) != 0) throw_os("cannot create a pipe", errno);
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#else
    if (::pipe2(fds, O_CLOEXEC) != 0) throw_os("cannot create a pipe", errno);
#endif
    r.reset(fds[0]);
    w.reset(fds[1]);
  }
};

struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};

struct Attr {
  posix_spawnattr_t a;
  Attr() { posix_spawnattr_init(&a); }
  ~Attr() { posix_spawnattr_destroy(&a); }
};

std::vector<std::string> build_env(const std::optional<std::map<std::string, std::string>>& whole,
                                   const std::map<std::string, std::string>& added) {
  std::map<std::string, std::string> vars = whole ? *whole : inherited_env();
  for (const auto& [k, v] : added) vars[k] = v;
  std::vector<std::string> out;
  out.reserve(vars.size());
  for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

// The program's path: argv[0] as is when it holds a "/", else the first executable
// match in the PATH of the child's environment.
std::string resolve(const std::string& prog, const std::vector<std::string>& env) {
  if (prog.find('/') != std::string::npos) return prog;
  std::string path = "/usr/local/bin:/usr/bin:/bin";
  for (const auto& kv : env)
    if (kv.rfind("PATH=", 0) == 0) path = kv.substr(5);
  std::size_t pos = 0;
  for (;;) {
    auto colon = path.find(':', pos);
    std::string dir = path.substr(pos, colon - pos);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + prog;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string::npos) break;
    pos = colon + 1;
  }
  throw_os("program not found: " + prog, ENOENT);
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

void drain(UniqueFd& fd, std::string& out, std::size_t limit) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
      std::size_t keep =
          out.size() < limit ? std::min(limit - out.size(), static_cast<std::size_t>(n)) : 0;
      out.append(buf, keep);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    fd.reset();  // end of the stream or an error
    return;
  }
}

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1;
}

// Descriptors this program got without close-on-exec (from its own parent) stay out too.
void close_others_and_chdir(FileActions& fa, const std::string& cwd) {
#if !defined(__APPLE__)
  posix_spawn_file_actions_addclosefrom_np(&fa.fa, 3);
#endif
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa.fa, cwd.c_str());
}

// The child starts with no blocked signals and SIGPIPE at its default, whatever this
// thread or the program set; `flags` are added.
void clean_signals(Attr& attr, short flags) {
  sigset_t none, def;
  sigemptyset(&none);
  sigemptyset(&def);
  sigaddset(&def, SIGPIPE);
  posix_spawnattr_setsigmask(&attr.a, &none);
  posix_spawnattr_setsigdefault(&attr.a, &def);
  flags |= POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#if defined(__APPLE__)
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
  posix_spawnattr_setflags(&attr.a, flags);
}

std::vector<char*> c_strings(const std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (const auto& s : items) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Reaps `pid` when it ends, on a thread that holds nothing but the number.
void reap_later(pid_t pid) noexcept {
  try {
    std::thread([pid] {
      set_current_thread_name("acars-reaper");
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
    // No thread to be had: the ended program stays a zombie until this process ends.
  }
}

}  // namespace

std::map<std::string, std::string> inherited_env() {
  std::map<std::string, std::string> vars;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view kv(*e);
    const auto eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = kv.substr(0, eq);
    if (std::find(std::begin(kSecretVariables), std::end(kSecretVariables), name) !=
        std::end(kSecretVariables))
      continue;
    vars.emplace(std::string(name), std::string(kv.substr(eq + 1)));
  }
  return vars;
}

void drop_secret_variables() {
  std::vector<char*> texts;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view kv(*e);
    const auto eq = kv.find('=');
    if (eq != std::string_view::npos &&
        std::find(std::begin(kSecretVariables), std::end(kSecretVariables), kv.substr(0, eq)) !=
            std::end(kSecretVariables))
      texts.push_back(*e);
  }
  for (const std::string_view name : kSecretVariables) ::unsetenv(std::string(name).c_str());
  // The texts stay where they were (the start-up block that /proc shows), so they are wiped.
  for (char* text : texts) std::memset(text, 0, std::strlen(text));
}

ProcessResult run_process(const ProcessSpec& spec) {
  if (spec.argv.empty()) throw BadValue("empty argv");
  std::vector<std::string> env = build_env(spec.env, spec.env_add);
  std::string program = resolve(spec.argv[0], env);

  Pipe in, out, err;
  FileActions fa;
  posix_spawn_file_actions_adddup2(&fa.fa, in.r.get(), 0);
  posix_spawn_file_actions_adddup2(&fa.fa, out.w.get(), 1);
  posix_spawn_file_actions_adddup2(&fa.fa, err.w.get(), 2);
  close_others_and_chdir(fa, spec.cwd);

  // In a group of its own so a time-out can end everything it started.
  Attr attr;
  posix_spawnattr_setpgroup(&attr.a, 0);
  clean_signals(attr, POSIX_SPAWN_SETPGROUP);

  std::vector<char*> argv = c_strings(spec.argv);
  std::vector<char*> envp = c_strings(env);

  SigpipeBlock sigpipe;
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &fa.fa, &attr.a, argv.data(), envp.data());
  if (rc != 0) throw_os("cannot start " + spec.argv[0], rc);
  in.r.reset();
  out.w.reset();
  err.w.reset();

  using clock = std::chrono::steady_clock;
  const bool limited = spec.timeout_s > 0;
  const auto deadline =
      limited ? clock::now() + std::chrono::duration_cast<clock::duration>(
                                   std::chrono::duration<double>(std::min(spec.timeout_s, 1e9)))
              : clock::time_point::max();

  ProcessResult res;
  std::size_t written = 0;
  if (spec.stdin_data.empty()) {
    in.w.reset();
  } else {
    set_nonblocking(in.w.get());
  }
  set_nonblocking(out.r.get());
  set_nonblocking(err.r.get());

  bool timed_out = false;
  while (out.r || err.r || in.w) {
    int wait_ms = -1;
    if (limited) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
      if (left <= 0) {
        timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(std::min<long long>(left, 1000));
    }
    pollfd fds[3];
    nfds_t n = 0;
    int idx_in = -1, idx_out = -1, idx_err = -1;
    if (in.w) {
      idx_in = static_cast<int>(n);
      fds[n++] = {in.w.get(), POLLOUT, 0};
    }
    if (out.r) {
      idx_out = static_cast<int>(n);
      fds[n++] = {out.r.get(), POLLIN, 0};
    }
    if (err.r) {
      idx_err = static_cast<int>(n);
      fds[n++] = {err.r.get(), POLLIN, 0};
    }
    int pr = ::poll(fds, n, wait_ms);
    if (pr < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      throw_os("poll failed", e);
    }
    if (idx_in >= 0 && fds[idx_in].revents != 0) {
      ssize_t w =
          ::write(in.w.get(), spec.stdin_data.data() + written, spec.stdin_data.size() - written);
      if (w > 0) written += static_cast<std::size_t>(w);
      // A child that stops reading (EPIPE) simply gets no more input.
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == spec.stdin_data.size())
        in.w.reset();
    }
    if (idx_out >= 0 && fds[idx_out].revents != 0)
      drain(out.r, res.stdout_data, spec.max_output_bytes);
    if (idx_err >= 0 && fds[idx_err].revents != 0)
      drain(err.r, res.stderr_data, spec.max_output_bytes);
  }

  // Killed before it is reaped, while its process group surely still exists.
  if (timed_out) ::kill(-pid, SIGKILL);
  int status = 0;
  for (;;) {
    pid_t w = ::waitpid(pid, &status, timed_out ? 0 : WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      status = 0;
      break;
    }
    // Output closed but the child still runs: wait for it up to the deadline.
    if (limited && clock::now() >= deadline) {
      timed_out = true;
      ::kill(-pid, SIGKILL);
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  res.timed_out = timed_out;
  res.exit_code = decode_status(status);
  return res;
}

DetachedChild::DetachedChild(DetachedChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(other.status_) {}

DetachedChild& DetachedChild::operator=(DetachedChild&& other) noexcept {
  if (this != &other) {
    if (pid_ > 0 && !status_) reap_later(pid_);
    pid_ = std::exchange(other.pid_, -1);
    status_ = other.status_;
  }
  return *this;
}

DetachedChild::~DetachedChild() {
  if (pid_ > 0 && !status_) reap_later(pid_);
}

std::optional<int> DetachedChild::wait_for(double seconds) {
  using clock = std::chrono::steady_clock;
  const auto deadline =
      clock::now() + std::chrono::duration_cast<clock::duration>(
                         std::chrono::duration<double>(std::clamp(seconds, 0.0, 1e9)));
  while (!status_) {
    int status = 0;
    const pid_t w = ::waitpid(pid_, &status, WNOHANG);
    if (w == pid_) {
      status_ = decode_status(status);
      break;
    }
    if (w < 0 && errno == EINTR) continue;
    // Reaped elsewhere (or never ours): nothing more can be learnt about it.
    if (w < 0) {
      status_ = -1;
      break;
    }
    if (clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

DetachedChild start_detached(const DetachedSpec& spec) {
  if (spec.argv.empty()) throw BadValue("empty argv");
  std::vector<std::string> env = build_env(spec.env, {});
  std::string program = resolve(spec.argv[0], env);

  std::optional<Pipe> in;
  if (!spec.stdin_data.empty()) in.emplace();
  FileActions fa;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fd == 0 && in) {
      posix_spawn_file_actions_adddup2(&fa.fa, in->r.get(), 0);
    } else {
      posix_spawn_file_actions_addopen(&fa.fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
  close_others_and_chdir(fa, spec.cwd);
  Attr attr;
  clean_signals(attr, POSIX_SPAWN_SETSID);

  std::vector<char*> argv = c_strings(spec.argv);
  std::vector<char*> envp = c_strings(env);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &fa.fa, &attr.a, argv.data(), envp.data());
  if (rc != 0) throw_os("cannot start " + spec.argv[0], rc);
  if (in) {
    in->r.reset();
    SigpipeBlock sigpipe;
    std::size_t written = 0;
    while (written < spec.stdin_data.size()) {
      const ssize_t w =
          ::write(in->w.get(), spec.stdin_data.data() + written, spec.stdin_data.size() - written);
      if (w > 0) {
        written += static_cast<std::size_t>(w);
      } else if (w < 0 && errno == EINTR) {
        continue;
      } else {
        break;  // a program that ended or closed its input simply gets no more
      }
    }
    in->w.reset();
  }
  return DetachedChild(pid);
}

int replace_process(const std::vector<std::string>& argv) {
  if (argv.empty()) throw BadValue("replace_process: empty argv");
  std::vector<char*> list;
  list.reserve(argv.size() + 1);
  for (const std::string& arg : argv) list.push_back(const_cast<char*>(arg.c_str()));
  list.push_back(nullptr);
  ::execv(list.front(), list.data());
  return errno;
}

std::optional<std::string> find_on_path(const std::string& name) {
  auto runnable = [](const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
  };
  if (name.find('/') != std::string::npos)
    return runnable(name) ? std::optional<std::string>(name) : std::nullopt;
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest = path;
  while (true) {
    auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (!dir.empty()) {
      std::string candidate = dir + "/" + name;
      if (runnable(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace acars
