#pragma once
// The built "acars" program run as a real process: a copy beside the development crew
// centre's test CA (the program trusts only the bundle beside itself), a pilot's own home
// and user folder per run, and a child process whose output goes to files.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.hpp"
#include "tests/support/test_paths.hpp"

extern char** environ;

namespace acars::flight::test {

namespace fs = std::filesystem;

// The whole content of a file; empty when it cannot be read.
inline std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A fresh folder under the build tree (same file system as the built program, so a hard
// link works), removed when the object goes.
class ScratchDir : public acars::test::TempDir {
 public:
  explicit ScratchDir(const std::string& stem)
      : TempDir(stem, fs::path(ACARS_BINARY_DIR) / "cli-test-runs") {}
};

// The program linked (or copied) into a folder of its own, with `ca_file` beside it as
// ca-bundle.pem.
class InstalledProgram {
 public:
  InstalledProgram(const fs::path& built, const fs::path& ca_file) : dir_("acars-bin") {
    exe_ = dir_.path() / "acars";
    std::error_code ec;
    fs::create_hard_link(built, exe_, ec);
    if (ec) fs::copy_file(built, exe_, fs::copy_options::overwrite_existing);
    fs::copy_file(ca_file, dir_.path() / "ca-bundle.pem", fs::copy_options::overwrite_existing);
  }
  const fs::path& exe() const { return exe_; }

 private:
  ScratchDir dir_;
  fs::path exe_;
};

// One pilot's computer: a home folder and an XDG config folder that holds the user folder.
class PilotHome {
 public:
  PilotHome() : dir_("pilot") {
    fs::create_directories(home());
    fs::create_directories(config());
  }
  fs::path home() const { return dir_.path() / "home"; }
  fs::path config() const { return dir_.path() / "config"; }
  // The program's user folder on this computer.
  fs::path user() const { return config() / "norvane-acars"; }
  fs::path inflight() const { return user() / "inflight.json"; }
  fs::path outbox() const { return user() / "outbox"; }
  fs::path logs() const { return user() / "logs"; }
  // A new pair of output files for the next run.
  std::pair<fs::path, fs::path> next_outputs() {
    ++runs_;
    return {dir_.path() / ("run" + std::to_string(runs_) + ".out"),
            dir_.path() / ("run" + std::to_string(runs_) + ".err")};
  }

 private:
  ScratchDir dir_;
  int runs_ = 0;
};

// The exit of a child: its code, or minus the signal that ended it; nullopt while it runs.
using Exit = std::optional<int>;

// A running program with standard input from /dev/null and its output in two files. A child
// still running when the object goes is killed.
class Child {
 public:
  Child(const fs::path& exe, const std::vector<std::string>& args,
        const std::map<std::string, std::string>& env, fs::path out, fs::path err)
      : out_(std::move(out)), err_(std::move(err)) {
    std::vector<std::string> argv_s{exe.string()};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s;
    for (const auto& [k, v] : env) env_s.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A group of its own: a Ctrl-C in the test's terminal does not reach it.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    int rc = posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
      throw std::system_error(rc, std::generic_category(), "posix_spawn " + exe.string());
    started_ = std::chrono::steady_clock::now();
  }
  ~Child() {
    if (!exit_) {
      ::kill(pid_, SIGKILL);
      reap(true);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // The exit when the child has ended; does not wait.
  Exit poll() {
    if (!exit_) reap(false);
    return exit_;
  }
  // Waits up to `timeout_s` for the end; a child still running then is killed and nullopt
  // is given, so a hung program fails its test instead of hanging it.
  Exit wait(double timeout_s) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    while (!poll()) {
      if (std::chrono::steady_clock::now() >= until) {
        ::kill(pid_, SIGKILL);
        reap(true);
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return exit_;
  }
  void signal(int sig) const {
    if (!exit_) ::kill(pid_, sig);
  }
  // SIGKILL and wait for it; gives the exit (minus SIGKILL unless it had ended already).
  Exit kill_now() {
    signal(SIGKILL);
    reap(true);
    return exit_;
  }
  double seconds_running() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  }
  std::string out() const { return slurp(out_); }
  std::string err() const { return slurp(err_); }
  // Waits until standard output holds `text`; false when the child ended or `timeout_s` passed
  // first.
  bool wait_for_output(const std::string& text, double timeout_s) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    for (;;) {
      if (out().find(text) != std::string::npos) return true;
      if (poll() || std::chrono::steady_clock::now() >= until)
        return out().find(text) != std::string::npos;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  void reap(bool block) {
    int status = 0;
    pid_t got;
    do {
      got = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got != pid_) return;
    if (WIFEXITED(status))
      exit_ = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
      exit_ = -WTERMSIG(status);
    else
      exit_ = -1000;
  }

  fs::path out_, err_;
  pid_t pid_ = 0;
  Exit exit_;
  std::chrono::steady_clock::time_point started_;
};

// The environment of one run on `pilot`'s computer: a small fixed set, the key when given,
// and the sanitizers' settings of the test run. No session bus, so the install key lives in
// the user folder's key file.
inline std::map<std::string, std::string> pilot_env(const PilotHome& pilot,
                                                    const std::optional<std::string>& key) {
  std::map<std::string, std::string> env{{"PATH", "/usr/bin:/bin"},
                                         {"HOME", pilot.home().string()},
                                         {"XDG_CONFIG_HOME", pilot.config().string()},
                                         {"LANG", "C.UTF-8"},
                                         {"TZ", "UTC"}};
  if (key) env["NORVANE_API_KEY"] = *key;
  for (const char* name :
       {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "ASAN_SYMBOLIZER_PATH"})
    if (const char* v = std::getenv(name)) env[name] = v;
  return env;
}

// The regular files below `folder` (none when it does not exist).
inline std::vector<fs::path> files_below(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  if (!fs::exists(folder, ec)) return found;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file()) found.push_back(it->path());
  return found;
}

}  // namespace acars::flight::test
