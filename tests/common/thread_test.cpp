#include "acars/common/thread.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "acars/common/clock.hpp"
#include "acars/common/errors.hpp"

namespace acars {
namespace {

// Collects what reaches the error hook; restores the default hook afterwards.
struct HookRecorder {
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> seen;
  HookRecorder() {
    set_thread_error_hook([this](const std::string& name, std::exception_ptr e) {
      std::string what;
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        what = ex.what();
      } catch (...) {
        what = "?";
      }
      std::lock_guard lock(mu);
      seen.emplace_back(name, what);
    });
  }
  ~HookRecorder() { set_thread_error_hook(nullptr); }
};

std::string os_name() {
  char buf[32] = {};
  pthread_getname_np(pthread_self(), buf, sizeof buf);
  return buf;
}

TEST(Thread, MainThreadName) { EXPECT_EQ(current_thread_name(), "MainThread"); }

TEST(Thread, NamesRecordedAndGivenToTheOs) {
  struct Case {
    std::string name, os;
  };
  const Case cases[] = {
      {"acars-positions", "acars-positions"},
      {"acars-time", "acars-time"},
      {"a-very-long-thread-name", "a-very-long-thr"},
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
       "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"},
  };
  for (const auto& c : cases) {
    std::string seen_name, seen_os;
    start_thread(c.name, [&] {
      seen_name = current_thread_name();
      seen_os = os_name();
    }).join();
    EXPECT_EQ(seen_name, c.name);
    EXPECT_EQ(seen_os, c.os);
  }
}

TEST(Thread, UnnamedThreadGetsAName) {
  std::string name;
  std::thread([&] { name = current_thread_name(); }).join();
  EXPECT_EQ(name.rfind("Thread-", 0), 0u);
}

TEST(Thread, EscapingErrorsReachTheHook) {
  HookRecorder rec;
  start_thread("acars-fail", [] { throw BadValue("bad value"); }).join();
  start_thread("acars-int", [] { throw 42; }).join();
  start_thread("acars-ok", [] {}).join();
  std::lock_guard lock(rec.mu);
  ASSERT_EQ(rec.seen.size(), 2u);
  EXPECT_EQ(rec.seen[0], (std::pair<std::string, std::string>{"acars-fail", "bad value"}));
  EXPECT_EQ(rec.seen[1], (std::pair<std::string, std::string>{"acars-int", "?"}));
}

TEST(Thread, DaemonsAreCountedUntilTheyEndAndTheirErrorsReachTheHook) {
  HookRecorder rec;
  auto release = std::make_shared<StopFlag>();
  start_daemon("acars-daemon", [release] {
    release->wait();
    throw BadValue("late");
  });
  EXPECT_FALSE(wait_for_daemons(0.2));
  release->set();
  EXPECT_TRUE(wait_for_daemons(5));
  std::lock_guard lock(rec.mu);
  ASSERT_EQ(rec.seen.size(), 1u);
  EXPECT_EQ(rec.seen[0], (std::pair<std::string, std::string>{"acars-daemon", "late"}));
}

// A daemon's per-thread state is released before it is counted out, so nothing of it runs
// in a thread exit that the process may no longer wait for.
TEST(Thread, ADaemonsEndHooksRunBeforeItIsCountedOut) {
  auto order = std::make_shared<std::vector<std::string>>();
  auto mu = std::make_shared<std::mutex>();
  start_daemon("acars-hooks", [order, mu] {
    const auto note = [order, mu](std::string what) {
      std::lock_guard lock(*mu);
      order->push_back(std::move(what));
    };
    // Slow enough that a hook run after the count would miss the check below.
    before_thread_end([note] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      note("first");
    });
    before_thread_end([note] {
      note("second");
      throw BadValue("ignored");
    });
    before_thread_end([note] { note("third"); });
  });
  ASSERT_TRUE(wait_for_daemons(5));
  std::lock_guard lock(*mu);
  EXPECT_EQ(*order, (std::vector<std::string>{"first", "second", "third"}));
}

TEST(Thread, ThrowingHookDoesNotEndTheProcess) {
  set_thread_error_hook(
      [](const std::string&, std::exception_ptr) { throw std::runtime_error("hook"); });
  start_thread("acars-x", [] { throw std::runtime_error("body"); }).join();
  set_thread_error_hook(nullptr);
  SUCCEED();
}

TEST(Thread, DefaultHookWritesToStderr) {
  testing::internal::CaptureStderr();
  start_thread("acars-default", [] { throw BadValue("shown text"); }).join();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Exception in thread acars-default: BadValue: shown text\n");
}

TEST(Thread, StopTokenEndsTheLoopOnDestruction) {
  auto ticks = std::make_shared<std::atomic<int>>(0);
  {
    auto t = start_thread("acars-loop", [ticks](std::stop_token st) {
      while (!st.stop_requested()) {
        ++*ticks;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    while (ticks->load() == 0) std::this_thread::yield();
  }  // the jthread asks stop and joins here
  int after = ticks->load();
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ticks->load(), after);
}

TEST(Thread, StateSharedWithADetachedThreadOutlivesItsOwner) {
  // The thread holds its own share of the state, so the owner may go first.
  auto done = std::make_shared<StopFlag>();
  {
    auto state = std::make_shared<std::vector<int>>(1000, 1);
    start_thread("acars-detached", [state, done] {
      int sum = 0;
      for (int v : *state) sum += v;
      if (sum == 1000) done->set();
    }).detach();
  }
  EXPECT_TRUE(done->wait_for(10));
}

}  // namespace
}  // namespace acars
