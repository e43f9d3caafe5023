#include "acars/common/process.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "acars/common/errors.hpp"
#include "acars/common/fd.hpp"
#include "tests/support/temp_dir.hpp"

namespace acars {
namespace {

ProcessResult sh(const std::string& script, std::string stdin_data = {}, double timeout_s = 10) {
  ProcessSpec spec;
  spec.argv = {"/bin/sh", "-c", script};
  spec.stdin_data = std::move(stdin_data);
  spec.timeout_s = timeout_s;
  return run_process(spec);
}

TEST(Process, ExitCodesAndStreams) {
  struct Case {
    const char* script;
    int code;
    const char* out;
    const char* err;
  };
  const Case cases[] = {
      {"echo hello", 0, "hello\n", ""},  {"echo oops >&2; exit 3", 3, "", "oops\n"},
      {"printf 'a\\0b'", 0, "a\0b", ""}, {"kill -TERM $$", -SIGTERM, "", ""},
      {"exit 255", 255, "", ""},
  };
  for (const auto& c : cases) {
    auto r = sh(c.script);
    EXPECT_EQ(r.exit_code, c.code) << c.script;
    EXPECT_EQ(
        r.stdout_data,
        std::string(c.out, c.script == std::string("printf 'a\\0b'") ? 3 : std::strlen(c.out)))
        << c.script;
    EXPECT_EQ(r.stderr_data, c.err) << c.script;
    EXPECT_FALSE(r.timed_out);
  }
}

TEST(Process, ArgvPassedAsIsWithoutAShell) {
  ProcessSpec spec;
  spec.argv = {"printf", "%s|", "a b", "$HOME", "'q'", ";", "`x`", ""};
  auto r = run_process(spec);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.stdout_data, "a b|$HOME|'q'|;|`x`||");
}

TEST(Process, StdinThroughAPipe) {
  auto r = sh("cat", "the secret\nline two");
  EXPECT_EQ(r.stdout_data, "the secret\nline two");
  std::string big(1 << 20, 'z');  // more than a pipe buffer: written while output is read
  r = sh("cat", big);
  EXPECT_EQ(r.stdout_data, big);
  sigset_t before, after;
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  r = sh("exec 0<&-; echo closed", big);  // a child that never reads: EPIPE, not SIGPIPE
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.stdout_data, "closed\n");
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  EXPECT_EQ(sigismember(&before, SIGPIPE), sigismember(&after, SIGPIPE));
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  r = sh("read x; echo \"[$x]\"");  // no input: end of file at once
  EXPECT_EQ(r.stdout_data, "[]\n");
}

TEST(Process, TimeoutKillsTheChildAndItsGroup) {
  auto t0 = std::chrono::steady_clock::now();
  auto r = sh("echo started; sleep 30 & sleep 30; echo never", {}, 0.3);
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.exit_code, -SIGKILL);
  EXPECT_EQ(r.stdout_data, "started\n");
  EXPECT_LT(took, std::chrono::seconds(5));
  // A child that closed its output but keeps running is also ended.
  t0 = std::chrono::steady_clock::now();
  r = sh("exec >&- 2>&-; sleep 30", {}, 0.3);
  EXPECT_TRUE(r.timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

TEST(Process, EnvironmentReplacedOrExtended) {
  ProcessSpec spec;
  spec.argv = {"/usr/bin/env"};
  spec.env = std::map<std::string, std::string>{{"ONLY", "1"}};
  spec.env_add = {{"ADDED", "x=y"}};
  auto r = run_process(spec);
  EXPECT_EQ(r.stdout_data, "ADDED=x=y\nONLY=1\n");
  spec.env.reset();
  spec.env_add = {{"HOME", "/nowhere"}};
  r = run_process(spec);
  EXPECT_NE(r.stdout_data.find("HOME=/nowhere\n"), std::string::npos);
  EXPECT_NE(r.stdout_data.find("PATH="), std::string::npos);
}

TEST(Process, WorkingFolder) {
  ProcessSpec spec;
  spec.argv = {"/bin/pwd"};
  spec.cwd = "/tmp";
  EXPECT_EQ(run_process(spec).stdout_data, std::filesystem::canonical("/tmp").string() + "\n");
}

TEST(Process, StartFailures) {
  ProcessSpec spec;
  EXPECT_THROW(run_process(spec), BadValue);
  spec.argv = {"no-such-program-anywhere"};
  try {
    run_process(spec);
    ADD_FAILURE();
  } catch (const SystemFailure& e) {
    EXPECT_EQ(e.code(), ENOENT);
  }
  spec.argv = {"/no/such/program"};
  try {
    run_process(spec);
    ADD_FAILURE();
  } catch (const SystemFailure& e) {
    EXPECT_EQ(e.code(), ENOENT);
  }
}

TEST(Process, OnlyTheStandardStreamsAreInherited) {
  auto r = sh("ls /proc/self/fd");
  // 0, 1, 2 and the descriptor ls opens for the listing itself.
  EXPECT_EQ(r.stdout_data, "0\n1\n2\n3\n");
}

TEST(Process, OutputIsBounded) {
  ProcessSpec spec;
  spec.argv = {"/bin/sh", "-c", "head -c 100000 /dev/zero"};
  spec.max_output_bytes = 1000;
  auto r = run_process(spec);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.stdout_data.size(), 1000u);
}

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Detached, OwnSessionNoInheritedDescriptorsChosenFolderAndEnvironment) {
  const acars::test::TempDir tmp("acars-detached");
  const std::filesystem::path& dir = tmp.path();
  // A descriptor this process leaves inheritable must still not reach the child.
  UniqueFd leak(::dup2(1, 57));
  ASSERT_EQ(leak.get(), 57);
  DetachedSpec spec;
  spec.argv = {"/bin/sh", "-c",
               "read -r pid comm state ppid pgrp sess rest < /proc/self/stat; echo \"$$ $sess\" > "
               "out/session;"
               "ls /proc/self/fd > out/fds; readlink /proc/self/fd/0 > out/stdin; pwd > out/cwd;"
               "echo \"$MARK $1\" > out/env; exit 7",
               "sh", "arg one"};
  spec.env = std::map<std::string, std::string>{{"MARK", "marked"}, {"PATH", "/usr/bin:/bin"}};
  spec.cwd = dir.string();
  std::filesystem::create_directory(dir / "out");
  DetachedChild child = start_detached(spec);
  leak.reset();
  EXPECT_EQ(child.wait_for(10), 7);
  EXPECT_EQ(child.wait_for(0), 7);  // reaped once, remembered
  std::istringstream session(read_all(dir / "out/session"));
  long pid = 0, sid = -1;
  session >> pid >> sid;
  EXPECT_EQ(pid, child.pid());
  EXPECT_EQ(sid, child.pid()) << "a session leader has its own id as session id";
  EXPECT_EQ(read_all(dir / "out/fds"), "0\n1\n2\n3\n");
  EXPECT_EQ(read_all(dir / "out/stdin"), "/dev/null\n");
  EXPECT_EQ(read_all(dir / "out/cwd"), dir.string() + "\n");
  EXPECT_EQ(read_all(dir / "out/env"), "marked arg one\n");
}

TEST(Detached, WaitGivesNothingWhileItRunsAndTheSignalWhenKilled) {
  DetachedSpec spec;
  spec.argv = {"sleep", "30"};
  DetachedChild child = start_detached(spec);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(child.wait_for(0.2), std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200));
  ASSERT_EQ(::kill(child.pid(), SIGKILL), 0);
  EXPECT_EQ(child.wait_for(10), -SIGKILL);
}

TEST(Detached, InputHandedOverOnAPipeThenClosed) {
  const acars::test::TempDir tmp("acars-detached");
  const std::filesystem::path& dir = tmp.path();
  DetachedSpec spec;
  spec.argv = {"/bin/sh", "-c", "cat > got; ls /proc/self/fd > fds"};
  spec.cwd = dir.string();
  spec.stdin_data = "https://crew.example.org/efb/app?t=secret\n{\"lang\": \"de\"}\n";
  DetachedChild child = start_detached(spec);
  EXPECT_EQ(child.wait_for(10), 0) << "cat saw the end of its input";
  EXPECT_EQ(read_all(dir / "got"), spec.stdin_data);
  EXPECT_EQ(read_all(dir / "fds"), "0\n1\n2\n3\n");

  // A program that never reads: more than a pipe holds is cut off when it ends, not waited on
  // forever.
  spec.argv = {"/bin/sh", "-c", "exit 3"};
  spec.stdin_data = std::string(std::size_t{1} << 20, 'x');
  DetachedChild quitter = start_detached(spec);
  EXPECT_EQ(quitter.wait_for(10), 3);
}

// Whether `pid` is still a child of this process (running or ended and not reaped).
bool still_our_child(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  // "pid (comm) state ppid ...": the name may hold blanks, so read after its last ")".
  std::istringstream rest(line.substr(line.rfind(')') + 1));
  char state = 0;
  long ppid = 0;
  rest >> state >> ppid;
  return ppid == ::getpid();
}

bool gone_within(int pid, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (!still_our_child(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(Detached, AProgramLetGoIsReapedWhenItEnds) {
  DetachedSpec quick;
  quick.argv = {"/bin/true"};
  const int ended = start_detached(quick).pid();
  EXPECT_TRUE(gone_within(ended, std::chrono::seconds(10))) << "left as a zombie";

  // Still running when its owner stopped waiting for it, as a window may be.
  DetachedSpec slow;
  slow.argv = {"/bin/sleep", "0.5"};
  int running = 0;
  {
    DetachedChild child = start_detached(slow);
    running = child.pid();
    EXPECT_EQ(child.wait_for(0.05), std::nullopt);
  }
  EXPECT_TRUE(still_our_child(running));
  EXPECT_TRUE(gone_within(running, std::chrono::seconds(10))) << "left as a zombie";

  // A handle that is kept is never reaped from under it: its status stays its own to read.
  DetachedSpec three;
  three.argv = {"/bin/sh", "-c", "sleep 0.2; exit 3"};
  DetachedChild first = start_detached(three);
  DetachedChild kept = std::move(first);
  EXPECT_EQ(kept.wait_for(10), 3);
}

TEST(Process, ChildrenNeverInheritTheKeyVariables) {
  struct Saved {
    const char* name;
    std::optional<std::string> value;
  };
  std::vector<Saved> saved;
  for (const char* name : {"NORVANE_API_KEY", "QUORVANT_API_KEY", "ACARS_TEST_MARK"}) {
    const char* v = std::getenv(name);
    saved.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
  }
  ::setenv("NORVANE_API_KEY", "secret-new", 1);
  ::setenv("QUORVANT_API_KEY", "secret-old", 1);
  ::setenv("ACARS_TEST_MARK", "inherited", 1);

  const ProcessResult r = sh("env");
  EXPECT_NE(r.stdout_data.find("ACARS_TEST_MARK=inherited\n"), std::string::npos);
  EXPECT_EQ(r.stdout_data.find("secret-"), std::string::npos) << r.stdout_data;
  const auto vars = inherited_env();
  EXPECT_EQ(vars.count("NORVANE_API_KEY") + vars.count("QUORVANT_API_KEY"), 0u);
  EXPECT_EQ(vars.at("ACARS_TEST_MARK"), "inherited");

  char tmpl[] = "/tmp/acars-detached-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::filesystem::path dir = tmpl;
  DetachedSpec spec;
  spec.argv = {"/bin/sh", "-c", "env > env.txt"};
  spec.cwd = dir.string();
  EXPECT_EQ(start_detached(spec).wait_for(10), 0);
  const std::string detached = read_all(dir / "env.txt");
  EXPECT_NE(detached.find("ACARS_TEST_MARK=inherited\n"), std::string::npos);
  EXPECT_EQ(detached.find("secret-"), std::string::npos) << detached;
  std::filesystem::remove_all(dir);

  // An environment the caller hands over whole is the caller's to choose.
  ProcessSpec given;
  given.argv = {"/bin/sh", "-c", "echo \"$NORVANE_API_KEY\""};
  given.env = std::map<std::string, std::string>{{"NORVANE_API_KEY", "chosen"}};
  EXPECT_EQ(run_process(given).stdout_data, "chosen\n");

  for (const auto& [name, value] : saved) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
}

TEST(Detached, StartFailures) {
  DetachedSpec spec;
  EXPECT_THROW(start_detached(spec), BadValue);
  spec.argv = {"/no/such/program"};
  try {
    start_detached(spec);
    ADD_FAILURE();
  } catch (const SystemFailure& e) {
    EXPECT_EQ(e.code(), ENOENT);
  }
}

}  // namespace
}  // namespace acars
