#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>

#include "acars/shared_cockpit/runner.hpp"
#include "acars/shared_cockpit/step_loop.hpp"
#include "acars/shared_cockpit/switches.hpp"
#include "tests/shared_cockpit/fake_side.hpp"

namespace acars::cockpit {
namespace {

struct SilentRelay final : RelayPath {
  void send(std::string) override {}
  std::vector<ChannelEntry> drain() override { return {}; }
  void close() override {}
};

TEST(RunnerThread, TheLoopPreparesOnItsThreadAndClosesWhenStopped) {
  auto side = std::make_unique<testing::FakeSide>();
  testing::FakeSide* fake = side.get();
  fake->name = "Development A320";
  auto runner = std::make_shared<Runner>(
      std::move(side), std::make_unique<SilentRelay>(), [](const std::string&, const std::string&) {
        const SwitchList list = for_aircraft("xplane", "a320", nullptr);
        Prepared p;
        p.link = std::make_unique<Link>("captain", list.profile, nullptr);
        p.hello = p.link->hello("xplane", "a320", "", "");
        p.switches = list.switches;
        return p;
      });
  runner->start();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (runner->state().preparing && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(runner->state().preparing);
  runner->stop();
  ASSERT_TRUE(runner->wait_closed(5));
  EXPECT_EQ(fake->closes, 1);
}

// A core that counts its steps and closes, fails its first `failing` steps and notes the threads
// it stepped on.
struct CountingCore final : StepCore {
  explicit CountingCore(int failing = 0) : StepCore(SystemClock::shared()), failing(failing) {}
  void step() override {
    threads.insert(std::this_thread::get_id());
    if (steps++ < failing) throw std::runtime_error("a bad message");
  }
  void close() override { ++closes; }
  int failing;
  std::atomic<int> steps{0};
  std::atomic<int> closes{0};
  std::set<std::thread::id> threads;
};

bool wait_until(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return done();
}

TEST(StepLoop, FailingStepsAreLoggedAndTheLoopGoesOnOnOneThreadUntilStopped) {
  auto core = std::make_shared<CountingCore>(2);
  StepLoop loop(core, "step-loop-test", "test step");
  loop.start();
  loop.start();
  EXPECT_TRUE(wait_until([&] { return core->steps.load() >= 4; }));
  EXPECT_FALSE(loop.stopped());
  EXPECT_EQ(core->closes.load(), 0);
  loop.stop();
  EXPECT_TRUE(loop.stopped());
  ASSERT_TRUE(loop.wait_closed(5));
  EXPECT_EQ(core->closes.load(), 1);
  const std::lock_guard<std::mutex> hold(core->lock);
  ASSERT_EQ(core->threads.size(), 1U);
  EXPECT_NE(*core->threads.begin(), std::this_thread::get_id());
}

TEST(StepLoop, ADroppedShellEndsItsLoopWhichStillClosesTheCore) {
  auto core = std::make_shared<CountingCore>();
  {
    StepLoop loop(core, "step-loop-test", "test step");
    loop.start();
    EXPECT_TRUE(wait_until([&] { return core->steps.load() >= 1; }));
  }
  ASSERT_TRUE(core->closed.wait_for(5));
  EXPECT_EQ(core->closes.load(), 1);
}

TEST(StepLoop, WithoutItsThreadTheOwnerStepsAndClosesOnItsOwnThread) {
  auto core = std::make_shared<CountingCore>();
  StepLoop loop(core, "step-loop-test", "test step");
  loop.step();
  loop.step();
  EXPECT_EQ(core->steps.load(), 2);
  EXPECT_FALSE(loop.wait_closed(0));
  loop.close();
  EXPECT_TRUE(loop.wait_closed(0));
  EXPECT_EQ(core->closes.load(), 1);
  ASSERT_EQ(core->threads.size(), 1U);
  EXPECT_EQ(*core->threads.begin(), std::this_thread::get_id());
}

}  // namespace
}  // namespace acars::cockpit
