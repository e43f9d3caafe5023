// The hotkey's message loop over an in-process stand-in of the system's key calls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "acars/common/thread.hpp"
#include "acars/panel/hotkey.hpp"

namespace acars::panel {
namespace {

using Keys = std::pair<unsigned, unsigned>;  // modifiers without the no-repeat bit, key

// A system with one message queue per thread and global keys held by threads. Keys in
// `taken` belong to another program. While `answer_late` is set, registrations wait;
// while `deaf` is set, a loop never sees its quit message.
class StandInSystem final : public HotkeyCalls {
 public:
  std::uint32_t current_thread() override {
    std::lock_guard lock(mu_);
    return id_locked();
  }
  bool register_hotkey(unsigned id, unsigned modifiers, unsigned key) override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !answer_late; });
    const Keys keys{modifiers & ~kModNorepeat, key};
    if (taken.count(keys) != 0 || held_by_.count(keys) != 0) return false;
    held_by_[keys] = Holder{id_locked(), id, (modifiers & kModNorepeat) != 0};
    return true;
  }
  void unregister_hotkey(unsigned id) override {
    std::lock_guard lock(mu_);
    const std::uint32_t me = id_locked();
    std::erase_if(held_by_,
                  [&](const auto& e) { return e.second.thread == me && e.second.id == id; });
  }
  int get_message(HotkeyMessage& out) override {
    std::unique_lock lock(mu_);
    const std::uint32_t me = id_locked();
    ++waiting_;
    cv_.wait(lock, [&] {
      return !queues_[me].empty() && !(deaf && queues_[me].front().message == kWmQuit);
    });
    --waiting_;
    out = queues_[me].front();
    queues_[me].pop_front();
    return out.message == kWmQuit ? 0 : 1;
  }
  bool post_thread_message(std::uint32_t thread, unsigned message) override {
    std::lock_guard lock(mu_);
    queues_[thread].push_back(HotkeyMessage{message, 0});
    cv_.notify_all();
    return true;
  }

  // The pilot holds the keys down for `repeats` key repeats: one message without the no-repeat
  // bit's help, one per repeat with it.
  void hold_down(Keys keys, int repeats = 1) {
    std::lock_guard lock(mu_);
    const auto it = held_by_.find(keys);
    if (it == held_by_.end()) return;
    for (int i = 0; i < (it->second.no_repeat ? 1 : repeats); ++i)
      queues_[it->second.thread].push_back(HotkeyMessage{kWmHotkey, it->second.id});
    cv_.notify_all();
  }
  // The keys held by this program's threads.
  std::set<Keys> held() const {
    std::lock_guard lock(mu_);
    std::set<Keys> out;
    for (const auto& [keys, holder] : held_by_) out.insert(keys);
    return out;
  }
  // Threads waiting for a message.
  int loops() const {
    std::lock_guard lock(mu_);
    return waiting_;
  }
  void set_answer_late(bool on) {
    std::lock_guard lock(mu_);
    answer_late = on;
    cv_.notify_all();
  }
  void set_deaf(bool on) {
    std::lock_guard lock(mu_);
    deaf = on;
    cv_.notify_all();
  }
  // Waits up to 3 s until `done` holds.
  template <class F>
  bool settles(F done) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  std::set<Keys> taken;

 private:
  struct Holder {
    std::uint32_t thread;
    unsigned id;
    bool no_repeat;
  };
  std::uint32_t id_locked() {
    auto [it, added] = ids_.try_emplace(std::this_thread::get_id(), next_id_);
    if (added) ++next_id_;
    return it->second;
  }
  bool answer_late = false;
  bool deaf = false;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::thread::id, std::uint32_t> ids_;
  std::uint32_t next_id_ = 100;
  std::map<std::uint32_t, std::deque<HotkeyMessage>> queues_;
  std::map<Keys, Holder> held_by_;
  int waiting_ = 0;
};

// Presses counted, with the thread each arrived on.
struct Presses {
  void operator()() {
    std::lock_guard lock(mu);
    ++count;
    thread = current_thread_name();
  }
  int seen() {
    std::lock_guard lock(mu);
    return count;
  }
  std::mutex mu;
  int count = 0;
  std::string thread;
};

const Keys kCtrlAltV{3, 86};
const Keys kCtrlShiftV{6, 86};
const Keys kCtrlAltF12{3, 123};

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

TEST(HotkeyLoop, APressReachesTheCallbackOnTheLoopThreadOncePerHold) {
  auto system = std::make_shared<StandInSystem>();
  Hotkey hotkey(loop_registrar(system));
  auto presses = std::make_shared<Presses>();
  ASSERT_TRUE(hotkey.start("ctrl+alt+v", [presses] {
    (*presses)();
    throw std::runtime_error("the panel is gone");
  }));
  EXPECT_EQ(hotkey.value(), "ctrl+alt+v");
  EXPECT_EQ(system->held(), std::set<Keys>{kCtrlAltV});

  system->hold_down(kCtrlAltV, 5);
  ASSERT_TRUE(system->settles([&] { return presses->seen() == 1 && system->loops() == 1; }));
  EXPECT_EQ(presses->thread, "acars-hotkey");
  // The callback failed, and the loop still delivers the next press.
  system->hold_down(kCtrlAltV);
  ASSERT_TRUE(system->settles([&] { return presses->seen() == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(presses->seen(), 2) << "a held key repeats nothing";

  hotkey.stop();
  EXPECT_TRUE(system->held().empty());
  EXPECT_EQ(system->loops(), 0);
  EXPECT_EQ(hotkey.value(), "");
}

TEST(HotkeyLoop, AReplacedKeyLeavesOneLoop) {
  auto system = std::make_shared<StandInSystem>();
  Hotkey hotkey(loop_registrar(system));
  auto first = std::make_shared<Presses>();
  auto second = std::make_shared<Presses>();
  ASSERT_TRUE(hotkey.start("ctrl+shift+v", [first] { (*first)(); }));
  ASSERT_TRUE(system->settles([&] { return system->loops() == 1; }));
  ASSERT_TRUE(hotkey.start("ctrl+alt+v", [second] { (*second)(); }));
  EXPECT_EQ(system->held(), std::set<Keys>{kCtrlAltV}) << "the first key was given back";
  ASSERT_TRUE(system->settles([&] { return system->loops() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(system->loops(), 1);

  system->hold_down(kCtrlShiftV);
  system->hold_down(kCtrlAltV);
  ASSERT_TRUE(system->settles([&] { return second->seen() == 1; }));
  EXPECT_EQ(first->seen(), 0);

  // No key wanted: none held, no loop, and the answer is yes.
  EXPECT_TRUE(hotkey.start("", [] {}));
  EXPECT_TRUE(system->held().empty());
  EXPECT_EQ(system->loops(), 0);
}

TEST(HotkeyLoop, AKeyAnotherProgramHoldsIsTakenAndTheOldOneIsGone) {
  auto system = std::make_shared<StandInSystem>();
  system->taken = {kCtrlAltF12};
  Hotkey hotkey(loop_registrar(system));
  ASSERT_TRUE(hotkey.start("ctrl+alt+v", [] {}));
  EXPECT_FALSE(hotkey.start("ctrl+alt+f12", [] {}));
  EXPECT_EQ(hotkey.error(), "taken");
  EXPECT_EQ(hotkey.value(), "");
  EXPECT_TRUE(system->held().empty());
  EXPECT_EQ(system->loops(), 0);
  EXPECT_FALSE(hotkey.start("ctrl+alt+x", [] {}));
  EXPECT_EQ(hotkey.error(), "unknown");
}

TEST(HotkeyLoop, NoAnswerWithinTwoSecondsIsTakenAndALateKeyIsGivenBack) {
  auto system = std::make_shared<StandInSystem>();
  system->set_answer_late(true);
  Hotkey hotkey(loop_registrar(system));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(hotkey.start("ctrl+alt+v", [] {}));
  const double took = seconds_since(t0);
  EXPECT_GE(took, 2.0);
  EXPECT_LT(took, 4.0) << "two seconds for the answer, one for the loop's end";
  EXPECT_EQ(hotkey.error(), "taken");

  // The system answers after all: the loop that was let go gives the key back and ends.
  system->set_answer_late(false);
  EXPECT_TRUE(system->settles([&] { return system->held().empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(system->held().empty());
  EXPECT_EQ(system->loops(), 0);
}

TEST(HotkeyLoop, StopWaitsOneSecondForALoopThatDoesNotEnd) {
  auto system = std::make_shared<StandInSystem>();
  Hotkey hotkey(loop_registrar(system));
  ASSERT_TRUE(hotkey.start("ctrl+alt+v", [] {}));
  ASSERT_TRUE(system->settles([&] { return system->loops() == 1; }));
  system->set_deaf(true);
  const auto t0 = std::chrono::steady_clock::now();
  hotkey.stop();
  const double took = seconds_since(t0);
  EXPECT_GE(took, 0.9);
  EXPECT_LT(took, 2.0);
  EXPECT_EQ(hotkey.value(), "");

  // The loop that was let go ends once it hears its quit; a new key works as before.
  auto presses = std::make_shared<Presses>();
  system->set_deaf(false);
  ASSERT_TRUE(system->settles([&] { return system->loops() == 0; }));
  ASSERT_TRUE(hotkey.start("ctrl+shift+v", [presses] { (*presses)(); }));
  system->hold_down(kCtrlShiftV);
  EXPECT_TRUE(system->settles([&] { return presses->seen() == 1; }));
}

}  // namespace
}  // namespace acars::panel
