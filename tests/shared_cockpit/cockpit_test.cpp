#include "acars/shared_cockpit/cockpit.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "acars/common/errors.hpp"
#include "tests/shared_cockpit/fake_side.hpp"

namespace acars::cockpit {
namespace {

class FakeApp final : public CockpitApp {
 public:
  std::shared_ptr<const tracking::Booking> held;
  std::string kind = "xplane";
  std::optional<std::string> connected;
  bool flying = false;
  std::vector<std::string> told;
  std::vector<std::string> logged;
  std::shared_ptr<const tracking::Booking> booking() override { return held; }
  std::string sim_kind() override { return kind; }
  std::optional<std::string> flight_sim() override { return connected; }
  bool tracking() override { return flying; }
  void tell(const std::string& text) override { told.push_back(text); }
  std::shared_ptr<crewcentre::CrewCentre> api() override {
    return std::make_shared<crewcentre::CrewCentre>("https://127.0.0.1:1", "key",
                                                    crewcentre::ClientIdentity{});
  }
  void log(const std::string& line) override { logged.push_back(line); }
  void book(const Json& cockpit) {
    Json record{{"id", 42}, {"flight_number", "NV1"}};
    if (!cockpit.is_null()) record["cockpit"] = cockpit;
    held = std::make_shared<const tracking::Booking>(record);
  }
};

struct QuietRelay final : RelayPath {
  void send(std::string) override {}
  std::vector<ChannelEntry> drain() override { return {}; }
  void close() override {}
};

struct CockpitRig {
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  int opened = 0;
  bool side_fails = false;
  std::unique_ptr<Cockpit> cockpit;
  CockpitRig() {
    CockpitParts parts;
    parts.clock = clock;
    parts.platform = "linux";
    parts.open_side = [this](const std::string&) -> std::unique_ptr<SimSide> {
      ++opened;
      if (side_fails) throw ConnectionFailure("MSFS isn't running");
      return std::make_unique<testing::FakeSide>();
    };
    parts.channel = [](Channel::GetUrl) { return std::make_unique<QuietRelay>(); };
    parts.direct = []() -> std::unique_ptr<DirectPath> { throw SystemFailure("no socket"); };
    cockpit = std::make_unique<Cockpit>(app, std::move(parts));
  }
};

TEST(CockpitChoice, TheSimulatorIsChosenFromTheKindThePlatformAndTheConnectedOne) {
  struct Row {
    const char* kind;
    const char* platform;
    std::optional<std::string_view> connected;
    std::optional<std::string> want;
  };
  const Row rows[] = {
      {"msfs", "linux", std::nullopt, "msfs"},   {"auto", "windows", "infinite", std::nullopt},
      {"auto", "windows", std::nullopt, "msfs"}, {"auto", "macos", std::nullopt, "xplane"},
      {"auto", "windows", "xplane", "xplane"},   {"fsuipc", "windows", std::nullopt, std::nullopt},
  };
  for (const auto& r : rows)
    EXPECT_EQ(sim_for(r.kind, r.platform, r.connected), r.want) << r.kind << " " << r.platform;
}

TEST(CockpitChoice, AnAircraftIsNamedByItsTypeCodeElseByItsCleanTitle) {
  const auto typed = cockpit_for("xplane", "Some Jet", "a320", {});
  EXPECT_EQ(typed.name, "A320");
  EXPECT_EQ(typed.list.profile.aircraft(), "xplane:A320");
  const auto untyped = cockpit_for("xplane", "  My   Lovely  Glider ", "", {});
  EXPECT_EQ(untyped.name, "my lovely glider");
  EXPECT_FALSE(untyped.matched);
}

TEST(CockpitFacade, ABookingWithoutASeatOffersNothingAndLinksNothing) {
  CockpitRig rig;
  rig.app->book(Json{{"seat", "observer"}});
  EXPECT_EQ(rig.cockpit->offer(), std::nullopt);
  EXPECT_TRUE(rig.cockpit->snapshot().is_null());
  rig.cockpit->link();
  EXPECT_EQ(rig.opened, 0);
  EXPECT_FALSE(rig.cockpit->linked());
}

TEST(CockpitFacade, LinkingTellsWhyItCannotStart) {
  CockpitRig rig;
  rig.app->book(Json{{"seat", "captain"}});
  rig.app->kind = "auto";
  rig.app->connected = "infinite";
  rig.cockpit->link();
  EXPECT_EQ(rig.cockpit->error(), "Choose MSFS or X-Plane in Simulator first.");
  rig.app->kind = "msfs";
  rig.side_fails = true;
  rig.cockpit->link();
  EXPECT_EQ(rig.cockpit->error(), "The simulator didn't answer: MSFS isn't running");
  EXPECT_FALSE(rig.cockpit->linked());
}

TEST(CockpitFacade, OnlyACaptainWithAChosenSimulatorWaitsForTheCrew) {
  CockpitRig rig;
  rig.app->book(Json{{"seat", "first_officer"}});
  EXPECT_FALSE(rig.cockpit->waiting_for_crew());
  rig.app->book(Json{{"seat", "captain"}});
  EXPECT_TRUE(rig.cockpit->waiting_for_crew());
  rig.app->kind = "fsuipc";
  EXPECT_FALSE(rig.cockpit->waiting_for_crew());
}

TEST(CockpitFacade, ALinkOutlivesAMissingCockpitBlockForThirtySeconds) {
  CockpitRig rig;
  rig.app->book(Json{{"seat", "captain"}, {"other", "Fiona"}});
  rig.cockpit->link();
  ASSERT_TRUE(rig.cockpit->linked());
  EXPECT_EQ(rig.cockpit->snapshot()["other"], "Fiona");
  rig.app->book(nullptr);
  rig.cockpit->step();
  rig.clock->advance(20);
  rig.cockpit->step();
  rig.app->book(Json{{"seat", "captain"}});
  rig.cockpit->step();
  rig.app->book(nullptr);
  rig.cockpit->step();
  rig.clock->advance(29);
  rig.cockpit->step();
  EXPECT_TRUE(rig.cockpit->linked()) << "the absence counts from 0 again";
  rig.clock->advance(1);
  rig.cockpit->step();
  EXPECT_FALSE(rig.cockpit->linked());
}

TEST(CockpitFacade, WatchingIsRefusedWhileAFlightIsTracked) {
  CockpitRig rig;
  rig.app->flying = true;
  rig.cockpit->watch(tracking::BookingId(7), "NV7");
  EXPECT_EQ(rig.app->told,
            (std::vector<std::string>{"Finish your own flight first. Then you can watch."}));
  EXPECT_FALSE(rig.cockpit->watching());
}

}  // namespace
}  // namespace acars::cockpit
