// The flight loop's uses of an FSUIPC link: the pause through offset 0x0262, the simulator's
// number and the link's health for the PIREP's set-up.
#include <gtest/gtest.h>

#include <memory>

#include "acars/flight/loop/source_wrappers.hpp"
#include "acars/flight/loop/tod_pause.hpp"
#include "acars/sim/fsuipc_source.hpp"
#include "tools/fsuipc/fake_fsuipc.hpp"

namespace acars::flight {
namespace {

using sim::fake::FakeFsuipcState;
using sim::fake::FakePackageState;

struct FsuipcLinkTest : ::testing::Test {
  std::shared_ptr<FakeFsuipcState> fsuipc = std::make_shared<FakeFsuipcState>();
  std::shared_ptr<FakePackageState> package = std::make_shared<FakePackageState>();

  // The source inside a wrapper, as the flight loop holds it.
  std::shared_ptr<sim::Source> wrapped(sim::Connector via) {
    // The tests hold only the wrapper, so whatever needs the FSUIPC source itself has to get it
    // through simulator().
    auto inner = std::make_shared<sim::FsuipcSource>(std::move(via));
    return std::make_shared<sim::SourceWrapper>(inner);
  }
};

TEST_F(FsuipcLinkTest, TheOwnClientPausesThroughOffset0262) {
  auto source = wrapped({sim::fake::links_to(fsuipc), sim::fake::package_of(package)});
  EXPECT_EQ(fsuipc->bytes(0x0262, 2), (std::vector<std::uint8_t>{0, 0}));
  EXPECT_TRUE(tod_pause::pause(*source));
  // The offset is two bytes with the low byte first, so the value 1 reads as {1, 0}.
  EXPECT_EQ(fsuipc->bytes(0x0262, 2), (std::vector<std::uint8_t>{1, 0}));
  EXPECT_EQ(package->writes, 0) << "never through the backup";

  // The state is shared with the open source, so the failure hits a link that has just worked.
  fsuipc->mode = FakeFsuipcState::kFail;
  EXPECT_FALSE(tod_pause::pause(*source)) << "a connection error gives false";
}

TEST_F(FsuipcLinkTest, ASourceOnThePackageDoesNotPause) {
  auto source = wrapped({sim::open_windows_link, sim::fake::package_of(package)});
  EXPECT_FALSE(tod_pause::pause(*source));
  EXPECT_EQ(package->writes, 0);
  // The package has an FSUIPC state of its own, apart from the fixture's, so its pause offset is
  // checked there.
  EXPECT_EQ(package->fsuipc->bytes(0x0262, 2), (std::vector<std::uint8_t>{0, 0}));
}

TEST_F(FsuipcLinkTest, SimulatorNumberAndHealthComeFromTheLink) {
  fsuipc->fs_version = 14;
  auto source = wrapped({sim::fake::links_to(fsuipc), nullptr});
  // The version and the link's health are asked of the inner source, while sim_code and
  // profile_sim are given the wrapper and must see through it.
  sim::Source& inner = simulator(*source);
  EXPECT_EQ(fsuipc_version(inner), 14);
  EXPECT_EQ(sim_code(*source), "msfs");
  const auto health = link_health(inner);
  ASSERT_TRUE(health.has_value());
  EXPECT_EQ(health->transport, "direct");
  EXPECT_EQ(health->report["fsuipc"], "7.022e");
  EXPECT_EQ(health->report["header"], 16);
  // The health report goes into the set-up block unchanged, under "link".
  EXPECT_EQ(detail::setup_block("fsuipc", health, std::nullopt)["link"], health->report);

  // Changed before the second source is made, so that source meets 10 from its first read: 14 gave
  // "msfs", 10 gives "p3d".
  fsuipc->fs_version = 10;
  auto p3d = wrapped({sim::fake::links_to(fsuipc), nullptr});
  EXPECT_EQ(profile_sim(*p3d), "p3d");
}

}  // namespace
}  // namespace acars::flight
