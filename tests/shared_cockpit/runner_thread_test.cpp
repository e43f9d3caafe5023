#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "acars/shared_cockpit/runner.hpp"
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

}  // namespace
}  // namespace acars::cockpit
