#include "acars/shared_cockpit/cockpit.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "acars/common/errors.hpp"
#include "tests/crewcentre/devcrew_fixture.hpp"
#include "tests/shared_cockpit/fake_side.hpp"

namespace acars::cockpit {
namespace {

class FakeApp final : public CockpitApp {
 public:
  std::shared_ptr<const tracking::Booking> held;
  sim::SimKind kind = sim::SimKind::kXplane;
  std::optional<sim::SimKind> connected;
  bool flying = false;
  std::vector<std::string> told;
  std::vector<std::string> logged;
  // The crew centre the facade asks; nothing answers there unless a test points it elsewhere.
  std::string base = "https://127.0.0.1:1";
  crewcentre::ClientIdentity identity;
  std::shared_ptr<const tracking::Booking> booking() override { return held; }
  sim::SimKind sim_kind() override { return kind; }
  std::optional<sim::SimKind> flight_sim() override { return connected; }
  bool tracking() override { return flying; }
  void tell(const std::string& text) override { told.push_back(text); }
  std::shared_ptr<crewcentre::CrewCentre> api() override {
    return std::make_shared<crewcentre::CrewCentre>(base, "dev-token", identity, 5);
  }
  void log(const std::string& line) override { logged.push_back(line); }
  void book(const Json& cockpit, int id = 42) {
    Json record{{"id", id}, {"flight_number", "NV1"}};
    if (!cockpit.is_null()) record["cockpit"] = cockpit;
    held = std::make_shared<const tracking::Booking>(record);
  }
};

// A relay that hands over the entries it was given once, then stays quiet.
struct QuietRelay final : RelayPath {
  std::vector<ChannelEntry> entries;
  void send(std::string) override {}
  std::vector<ChannelEntry> drain() override { return std::exchange(entries, {}); }
  void close() override {}
};

struct CockpitRig {
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  int opened = 0;
  bool side_fails = false;
  // The aircraft the opened sides name; none keeps the runners preparing.
  std::string title;
  // What the next relay hands over, and the address functions the facade gave the relays.
  std::vector<ChannelEntry> relay_entries;
  std::vector<Channel::GetUrl> addresses;
  std::unique_ptr<Cockpit> cockpit;
  CockpitRig() {
    CockpitParts parts;
    parts.clock = clock;
    parts.platform = "linux";
    parts.open_side = [this](const std::string&) -> std::unique_ptr<SimSide> {
      ++opened;
      if (side_fails) throw ConnectionFailure("MSFS isn't running");
      auto side = std::make_unique<testing::FakeSide>();
      side->name = title;
      side->icao = title.empty() ? "" : "A320";
      return side;
    };
    parts.channel = [this](Channel::GetUrl get_url) {
      addresses.push_back(std::move(get_url));
      auto relay = std::make_unique<QuietRelay>();
      relay->entries = std::exchange(relay_entries, {});
      return relay;
    };
    parts.direct = []() -> std::unique_ptr<DirectPath> { throw SystemFailure("no socket"); };
    cockpit = std::make_unique<Cockpit>(app, std::move(parts));
  }
};

TEST(CockpitChoice, TheSimulatorIsChosenFromTheKindThePlatformAndTheConnectedOne) {
  struct Row {
    sim::SimKind kind;
    const char* platform;
    std::optional<sim::SimKind> connected;
    std::optional<std::string> want;
  };
  using sim::SimKind;
  const Row rows[] = {
      {SimKind::kMsfs, "linux", std::nullopt, "msfs"},
      {SimKind::kAuto, "windows", SimKind::kInfinite, std::nullopt},
      {SimKind::kAuto, "windows", std::nullopt, "msfs"},
      {SimKind::kAuto, "macos", std::nullopt, "xplane"},
      {SimKind::kAuto, "windows", SimKind::kXplane, "xplane"},
      {SimKind::kFsuipc, "windows", std::nullopt, std::nullopt},
  };
  for (const auto& r : rows)
    EXPECT_EQ(sim_for(r.kind, r.platform, r.connected), r.want)
        << sim::sim_text(r.kind) << " " << r.platform;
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
  rig.app->kind = sim::SimKind::kAuto;
  rig.app->connected = sim::SimKind::kInfinite;
  rig.cockpit->link();
  EXPECT_EQ(rig.cockpit->error(), "Choose MSFS or X-Plane in Simulator first.");
  rig.app->kind = sim::SimKind::kMsfs;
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
  rig.app->kind = sim::SimKind::kFsuipc;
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

// The roles of the runner's link once it is prepared, as the page shows them.
std::pair<Json, Json> prepared_roles(Cockpit& cockpit) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  Json page = cockpit.snapshot();
  while (page.contains("preparing") && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    page = cockpit.snapshot();
  }
  return {page["host"], page["control"]};
}

TEST(CockpitFacade, LinkingTheSameBookingAgainKeepsTheRolesAndAnotherStartsFromTheCaptain) {
  CockpitRig rig;
  rig.title = "Development A320";
  rig.app->book(Json{{"seat", "first_officer"}});
  // The captain's hello hands this first officer both seats.
  const SwitchList list = for_aircraft("xplane", "A320", nullptr);
  Hello captain = Link("captain", list.profile, nullptr).hello("xplane", "A320", "", "");
  captain.host = Seat::kFirstOfficer;
  captain.control = Seat::kFirstOfficer;
  captain.e = 3;
  rig.relay_entries = {{ChannelEntry::Kind::kState, "connected", ""},
                       {ChannelEntry::Kind::kText, dumps(Peer{true, "Ada", Seat::kCaptain}), ""},
                       {ChannelEntry::Kind::kText, dumps(captain), ""}};
  const std::pair<Json, Json> officer{"first_officer", "first_officer"};
  rig.cockpit->link();
  ASSERT_EQ(prepared_roles(*rig.cockpit), officer);
  rig.cockpit->unlink(5);
  ASSERT_FALSE(rig.cockpit->linked());

  // The relay stays quiet now: the roles come from the last link alone.
  rig.cockpit->link();
  EXPECT_EQ(prepared_roles(*rig.cockpit), officer);
  rig.cockpit->unlink(5);

  rig.app->book(Json{{"seat", "first_officer"}}, 43);
  rig.cockpit->link();
  EXPECT_EQ(prepared_roles(*rig.cockpit), (std::pair<Json, Json>{"captain", "captain"}));
  rig.cockpit->unlink(5);
}

TEST(CockpitFacade, EachConnectionAsksTheCrewCentreForAFreshTicketAndBuildsTheRelayAddress) {
  using crewcentre::test::devcrew;
  devcrew().reset();
  const std::string at = "wss://127.0.0.1:" + std::to_string(devcrew().https_port());
  struct Case {
    const char* what;
    Json block;
    bool watch;
    const char* api_path;
    Json answer;
    std::string want;
  };
  const Case cases[] = {
      {"the default relay", Json{{"seat", "captain"}}, false, "/api/v1/cockpit/ticket",
       Json{{"ticket", "a b/+"}}, at + "/cockpit/ws?ticket=a%20b%2F%2B"},
      {"the booking's relay", Json{{"seat", "captain"}, {"relay", "/crew/relay"}}, false,
       "/api/v1/cockpit/ticket", Json{{"ticket", "t1"}}, at + "/crew/relay?ticket=t1"},
      {"an observer's relay", Json(nullptr), true, "/api/v1/cockpit/watch",
       Json{{"ticket", "w1"}, {"relay", "/watch/relay"}}, at + "/watch/relay?ticket=w1"},
      {"an observer without a relay", Json(nullptr), true, "/api/v1/cockpit/watch",
       Json{{"ticket", "w2"}}, at + "/cockpit/ws?ticket=w2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    devcrew().reset();
    CockpitRig rig;
    rig.app->base = devcrew().https_base();
    rig.app->identity = crewcentre::test::test_identity();
    rig.app->book(c.block);
    if (c.watch) {
      rig.cockpit->watch(tracking::BookingId(42), "NV1");
    } else {
      rig.cockpit->link();
    }
    ASSERT_EQ(rig.addresses.size(), 1U);
    // Two connections, two tickets: each asked when its connection is made.
    for (int i = 0; i < 2; ++i) {
      devcrew().script(Json{{"path", c.api_path}}, Json{{"json", c.answer}});
      EXPECT_EQ(rig.addresses[0](), c.want);
    }
    int asked = 0;
    for (const auto& r : devcrew().requests()) {
      if (r["path"] != c.api_path) continue;
      ++asked;
      EXPECT_EQ(r["body"], (Json{{"booking_id", 42}}));
    }
    EXPECT_EQ(asked, 2);
    rig.cockpit->unlink(5);
    rig.cockpit->stop_watching(5);
  }
}

}  // namespace
}  // namespace acars::cockpit
