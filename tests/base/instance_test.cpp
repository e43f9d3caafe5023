/*
 * Checks the lock that keeps a second copy of the program from running on the same user folder,
 * and the similar lock around moving that folder. Who holds a lock is judged from outside, by the
 * flock tool or a probe process, as well as by the lock object itself. An empty result from
 * acquire means another holder kept the lock for the whole wait. A result whose held() is false
 * means the lock file could not be made and the program may run without it. Timing is measured in
 * real seconds where a probe is involved and on a fake clock elsewhere.
 */
#include "acars/base/instance.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "acars/base/diagnostics.hpp"
#include "acars/common/process.hpp"
#include "acars/common/text.hpp"
#include "base_fixture.hpp"

namespace acars::base {
namespace {

using test::BaseEnv;
namespace fs = std::filesystem;

// Whether util-linux flock can take the lock right now (exit 0) or not (exit 1).
int flock_now(const fs::path& file) {
  ProcessSpec spec;
  // With -n the tool gives up at once instead of waiting. When it does get the lock it keeps it
  // just while "true" runs, so asking does not disturb the next check.
  spec.argv = {"flock", "-n", file.string(), "true"};
  return run_process(spec).exit_code;
}

ProcessResult probe(std::vector<std::string> args, double timeout_s = 90) {
  ProcessSpec spec;
  spec.argv = {acars::base::test::base_probe()};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.timeout_s = timeout_s;
  return run_process(spec);
}

class SingleInstance : public BaseEnv {};

// The flag counts at any position but must match exactly, so "--after-update=1" gets the ordinary
// 2 seconds.
TEST(StartWait, AfterUpdateWaitsLonger) {
  EXPECT_EQ(start_wait({}), kStartWaitS);
  EXPECT_EQ(start_wait({"--classic"}), 2.0);
  EXPECT_EQ(start_wait({"--classic", "--after-update"}), 60.0);
  EXPECT_EQ(start_wait({"--after-update=1"}), 2.0);
}

TEST_F(SingleInstance, HeldLockIsSeenByFlockAndHoldsThePid) {
  const fs::path dir = root_ / "user";
  auto lock = InstanceLock::acquire(dir, 0);
  ASSERT_TRUE(lock);
  EXPECT_TRUE(lock->held());
  // The lock belongs to the open file, not to the process, so a second attempt fails even from the
  // process that already holds it.
  EXPECT_FALSE(InstanceLock::acquire(dir, 0)) << "a second lock on the folder waits for the first";
  EXPECT_EQ(read(dir / kLockName), std::to_string(::getpid()) + "\n");
  EXPECT_EQ(flock_now(dir / kLockName), 1);
  InstanceLock moved = std::move(*lock);
  // Destroying the moved-from object must not release the lock, which now belongs to the new one.
  lock.reset();
  EXPECT_TRUE(moved.held()) << "a moved lock is still held";
  EXPECT_EQ(flock_now(dir / kLockName), 1);
  moved.release();
  EXPECT_FALSE(moved.held());
  EXPECT_EQ(flock_now(dir / kLockName), 0);
  {
    auto again = InstanceLock::acquire(dir, 0);
    ASSERT_TRUE(again && again->held());
    EXPECT_EQ(flock_now(dir / kLockName), 1);
  }
  EXPECT_EQ(flock_now(dir / kLockName), 0) << "released when the object goes";
  EXPECT_TRUE(fs::exists(dir / kLockName)) << "the lock file stays";
}

TEST_F(SingleInstance, TheFolderInUseHoldsTheLockFile) {
  auto lock = InstanceLock::acquire(user_folder());
  ASSERT_TRUE(lock && lock->held());
  EXPECT_TRUE(fs::exists(user_folder() / kLockName));
}

TEST_F(SingleInstance, SecondCopyIsToldAndEnds) {
  const fs::path dir = root_ / "user";
  auto lock = InstanceLock::acquire(dir, 0);
  ASSERT_TRUE(lock);
  const auto start = std::chrono::steady_clock::now();
  const auto r = probe({"lock", dir.string()});
  const double waited =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.stdout_data, "busy\n");
  EXPECT_EQ(r.stderr_data,
            "ACARS is already running on this computer. Use the window that's already open.\n");
  // The second copy gives up after the ordinary 2-second wait. The lower bound leaves a little
  // slack, and the upper one allows for a slow process start.
  EXPECT_GE(waited, 1.9);
  EXPECT_LT(waited, 10.0);
}

TEST_F(SingleInstance, StartAfterUpdateWaitsForTheOldCopy) {
  const fs::path dir = root_ / "user";
  auto lock = InstanceLock::acquire(dir, 0);
  ASSERT_TRUE(lock);
  // The async policy starts the probe right away. A deferred task would not run until get(), after
  // the lock is already free, and would prove nothing.
  auto later = std::async(std::launch::async, [&] {
    return probe({"lock", dir.string(), "--after-update"});
  });
  // The 2.8 seconds are longer than the ordinary 2-second wait and far below the 60 given after an
  // update, so a probe that ignored the flag would normally have printed "busy" by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(2800));
  lock.reset();
  const auto r = later.get();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.stdout_data, "held\n");
}

TEST_F(SingleInstance, ChildOfTheProgramDoesNotKeepTheLock) {
  const fs::path dir = root_ / "user";
  const auto r = probe({"lock-spawn", dir.string()});
  ASSERT_EQ(r.exit_code, 0) << r.stderr_data;
  const auto lines = split(std::string(strip(r.stdout_data)), "\n");
  ASSERT_EQ(lines.size(), 2u) << r.stdout_data;
  ASSERT_EQ(lines[0], "held");
  ASSERT_EQ(lines[1].rfind("child ", 0), 0u);
  const pid_t child = static_cast<pid_t>(std::stol(lines[1].substr(6)));
  // Signal 0 delivers nothing and just tests that the process exists. Without a living child, the
  // free lock checked next would not show that the child failed to inherit it.
  ASSERT_EQ(::kill(child, 0), 0) << "the child still runs";
  EXPECT_EQ(flock_now(dir / kLockName), 0);
  auto lock = InstanceLock::acquire(dir, 0);
  EXPECT_TRUE(lock && lock->held());
  ::kill(child, SIGKILL);
}

TEST_F(SingleInstance, LockFileThatCannotBeMadeLetsTheProgramRun) {
  // A regular file stands where a parent folder is needed, so creating the folder fails.
  write(root_ / "blocker", "a file, not a folder");
  auto lock = InstanceLock::acquire(root_ / "blocker" / "user", 0);
  ASSERT_TRUE(lock) << "the program runs without the lock";
  EXPECT_FALSE(lock->held());
}

TEST_F(SingleInstance, FolderMoveLockRunsTheBodyWithOrWithoutTheLock) {
  const fs::path folder = root_ / "cfg" / "norvane-acars";
  // The suffix is joined to the path as text, which puts the lock file beside the folder and not
  // inside it, where it would move along.
  const fs::path lock_file = folder.string() + std::string(kMoveLockSuffix);
  std::vector<bool> runs;
  folder_move_lock(folder, [&](bool locked) {
    runs.push_back(locked);
    EXPECT_EQ(flock_now(lock_file), 1);
  });
  EXPECT_TRUE(fs::exists(lock_file));
  EXPECT_EQ(flock_now(lock_file), 0) << "released afterwards";
  FileLock other;
  ASSERT_TRUE(other.open(lock_file));
  ASSERT_TRUE(other.try_lock());
  FakeClock clock;
  const double before = clock.monotonic();
  // With the lock taken elsewhere, the body still runs once the wait is over and is told false.
  folder_move_lock(
      folder, [&](bool locked) { runs.push_back(locked); }, kMoveWaitS, clock);
  EXPECT_EQ(runs, (std::vector<bool>{true, false}));
  EXPECT_GE(clock.monotonic() - before, kMoveWaitS);
  // The wait may run over by at most one poll interval.
  EXPECT_LE(clock.monotonic() - before, kMoveWaitS + kPollS);
}

TEST_F(SingleInstance, WaitPollsOnTheClock) {
  const fs::path dir = root_ / "user";
  FileLock other;
  fs::create_directories(dir);
  ASSERT_TRUE(other.open(dir / kLockName));
  ASSERT_TRUE(other.try_lock());
  // A negative wait behaves like zero: one try, no time spent. For 2.0 the clock must advance by
  // the full wait without overshooting.
  for (const double wait : {-1.0, 0.0, 2.0}) {
    FakeClock clock;
    const double before = clock.monotonic();
    EXPECT_FALSE(InstanceLock::acquire(dir, wait, clock));
    EXPECT_NEAR(clock.monotonic() - before, std::max(wait, 0.0), 1e-9) << wait;
  }
}

}  // namespace
}  // namespace acars::base
