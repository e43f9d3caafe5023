#include "acars/shared_cockpit/runner.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>

#include "acars/shared_cockpit/switches.hpp"
#include "tests/shared_cockpit/fake_side.hpp"

namespace acars::cockpit {
namespace {

using testing::FakeSide;

// One end of an in-memory relay: what the runner sent, and its inbox.
struct RunnerRelay final : RelayPath {
  std::shared_ptr<std::deque<ChannelEntry>> inbox = std::make_shared<std::deque<ChannelEntry>>();
  std::shared_ptr<std::deque<ChannelEntry>> peer_inbox;
  std::shared_ptr<std::vector<std::string>> sent = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<bool> closed = std::make_shared<bool>(false);
  void send(std::string text) override {
    sent->push_back(text);
    if (peer_inbox) peer_inbox->push_back({ChannelEntry::Kind::kText, text, ""});
  }
  std::vector<ChannelEntry> drain() override {
    std::vector<ChannelEntry> out(inbox->begin(), inbox->end());
    inbox->clear();
    return out;
  }
  void close() override { *closed = true; }
};

struct RunnerDirect final : DirectPath {
  bool is_up = true;
  std::vector<std::string> incoming;
  std::vector<std::string> sent;
  void ask_public() override {}
  void tick() override {}
  std::vector<std::string> poll() override { return std::exchange(incoming, {}); }
  DirectOffer offer() const override { return {"nonce", {{"192.0.2.1", 4000}}}; }
  void accept(const DirectOffer&) override {}
  bool up() const override { return is_up; }
  bool send(std::string_view text) override {
    if (!is_up) return false;
    sent.emplace_back(text);
    return true;
  }
  void close() override {}
};

const SwitchList& runner_list() {
  static const SwitchList kList = for_aircraft("xplane", "a320", nullptr);
  return kList;
}

// One pilot: a fake side, an in-memory relay and a runner on a fake clock.
struct RunnerPilot {
  std::shared_ptr<FakeClock> clock;
  FakeSide* side = nullptr;
  RunnerRelay* relay = nullptr;
  std::unique_ptr<Runner> runner;
  int prepared = 0;
  bool extras = false;
  std::string aircraft = "a320";

  RunnerPilot(std::string seat, std::shared_ptr<FakeClock> c) : clock(std::move(c)) {
    auto s = std::make_unique<FakeSide>();
    auto r = std::make_unique<RunnerRelay>();
    side = s.get();
    relay = r.get();
    runner = std::make_unique<Runner>(
        std::move(s), std::move(r),
        [this, seat](const std::string&, const std::string&) {
          ++prepared;
          Prepared p;
          p.link = std::make_unique<Link>(seat, runner_list().profile, clock);
          p.link->set_extras(extras);
          p.hello = p.link->hello("xplane", aircraft, "", "");
          p.switches = runner_list().switches;
          return p;
        },
        Runner::Options{clock});
  }
  void inject(const Message& m) {
    relay->inbox->push_back({ChannelEntry::Kind::kText, dumps(m), ""});
  }
  void state_word(const std::string& word) {
    relay->inbox->push_back({ChannelEntry::Kind::kState, word, ""});
  }
  std::vector<std::string> kinds_sent() {
    std::vector<std::string> out;
    for (const auto& text : *relay->sent) {
      if (auto m = parse(text)) out.emplace_back(kind_name(*m));
    }
    relay->sent->clear();
    return out;
  }
};

Position runner_at(double lat) {
  Position p{};
  p[pos_index::kLat] = lat;
  p[pos_index::kLon] = 8;
  p[pos_index::kAlt] = 3000;
  return p;
}

// Two pilots whose relays meet; both connected and told of each other.
struct RunnerCrew {
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  RunnerPilot captain{"captain", clock};
  RunnerPilot first{"first_officer", clock};
  RunnerCrew() {
    captain.relay->peer_inbox = first.relay->inbox;
    first.relay->peer_inbox = captain.relay->inbox;
    captain.side->name = first.side->name = "Development A320";
    captain.side->position = runner_at(50);
    captain.side->figures = Flight{-200, 140, 138, 1, 500, 0, 3000};
    captain.side->aircraft = AircraftState{{1000.0}, {500.0}, {1.0, 1.0}};
    first.side->position = runner_at(40);
    first.side->aircraft = AircraftState{{1000.0}, {500.0}, {1.0, 1.0}};
  }
  void connect() {
    captain.state_word("connected");
    first.state_word("connected");
    captain.inject(Peer{true, "Fiona", Seat::kFirstOfficer});
    first.inject(Peer{true, "Carl", Seat::kCaptain});
  }
  void run(double seconds) {
    for (double t = 0; t < seconds; t += 0.05) {
      captain.runner->step();
      first.runner->step();
      clock->advance(0.05);
    }
  }
};

TEST(Runner, BeforeTheAircraftIsNamedNothingIsPreparedOrSentEvenWhenConnected) {
  auto clock = std::make_shared<FakeClock>();
  RunnerPilot p("captain", clock);
  p.state_word("connected");
  p.runner->step();
  p.runner->step();
  EXPECT_EQ(p.prepared, 0);
  EXPECT_TRUE(p.runner->state().preparing);
  EXPECT_TRUE(p.relay->sent->empty());
  EXPECT_EQ(p.side->polls, 2);
  p.side->name = "Development A320";
  p.runner->step();
  p.runner->step();
  EXPECT_EQ(p.prepared, 1);
  ASSERT_EQ(p.side->used.size(), 1U);
  EXPECT_EQ(p.side->used[0], runner_list().switches);
  EXPECT_EQ(p.side->take<side::Follow>(), (std::vector<side::Follow>{{false}}));
  // The connection word waited in the inbox: the hello goes out with the roles.
  const auto sent = *p.relay->sent;
  ASSERT_EQ(sent.size(), 1U);
  const auto hello = parse(sent[0]);
  ASSERT_TRUE(hello && std::holds_alternative<Hello>(*hello));
  EXPECT_EQ(std::get<Hello>(*hello).host, Seat::kCaptain);
  EXPECT_FALSE(p.runner->state().preparing);
}

TEST(Runner, TheHostsPositionAndASwitchFlipReachTheFollower) {
  RunnerCrew crew;
  crew.connect();
  crew.run(1);
  ASSERT_TRUE(crew.first.runner->state().peer);
  EXPECT_TRUE(crew.first.runner->state().problems.empty());
  crew.first.side->take<side::Place>();
  crew.run(1);
  const auto placed = crew.first.side->take<side::Place>();
  ASSERT_FALSE(placed.empty());
  EXPECT_NEAR(placed.back().p[pos_index::kLat], 50, 1e-6);
  EXPECT_TRUE(crew.captain.side->take<side::Place>().empty());
  // The host flips the first switch.
  crew.captain.side->readings[0] = 1.0;
  crew.run(0.5);
  const auto sets = crew.first.side->take<side::Set>();
  ASSERT_FALSE(sets.empty());
  EXPECT_EQ(sets.back(), (side::Set{0, 1.0}));
  // The follower's tracking takes the host's figures.
  const auto figures = crew.first.runner->following_flight();
  ASSERT_TRUE(figures);
  EXPECT_EQ((*figures)[0], -200);
  EXPECT_EQ(crew.captain.runner->following_flight(), std::nullopt);
}

TEST(Runner, AHandOverOfTheHostSeatSwapsWhoFollows) {
  RunnerCrew crew;
  crew.connect();
  crew.run(2);
  ASSERT_TRUE(crew.first.runner->press("host"));
  crew.run(0.2);
  ASSERT_TRUE(crew.captain.runner->state().question);
  crew.captain.runner->answer(true);
  crew.run(1);
  EXPECT_EQ(crew.first.runner->state().host, Seat::kFirstOfficer);
  EXPECT_EQ(crew.captain.runner->state().host, Seat::kFirstOfficer);
  crew.captain.side->take<side::Place>();
  crew.first.side->take<side::Place>();
  crew.run(0.5);
  ASSERT_FALSE(crew.captain.side->take<side::Place>().empty());
  EXPECT_TRUE(crew.first.side->take<side::Place>().empty());
}

TEST(Runner, AHelloOfAnotherAircraftSilencesTheItemsUntilAMatchingOne) {
  RunnerCrew crew;
  crew.first.aircraft = "b738";
  crew.connect();
  crew.run(1);
  const auto state = crew.first.runner->state();
  ASSERT_FALSE(state.problems.empty());
  EXPECT_EQ(state.problems[0], "aircraft");
  crew.first.side->take<side::Place>();
  crew.captain.side->readings[0] = 1.0;
  crew.captain.kinds_sent();
  crew.first.kinds_sent();
  crew.run(1);
  EXPECT_TRUE(crew.first.side->take<side::Place>().empty());
  EXPECT_TRUE(crew.first.side->take<side::Set>().empty());
  for (const auto& kind : crew.first.kinds_sent()) {
    EXPECT_NE(kind, "set");
    EXPECT_NE(kind, "ctl");
  }
  // Pings still pass: the round trip is measured.
  crew.run(6);
  EXPECT_TRUE(crew.captain.runner->state().delay_ms);
}

TEST(Runner, FastMessagesTakeTheDirectPathAndTheRelayToo_WhenObserversListen) {
  RunnerCrew crew;
  auto direct = std::make_unique<RunnerDirect>();
  RunnerDirect* path = direct.get();
  crew.captain.runner->set_direct(std::move(direct));
  crew.connect();
  crew.run(1);
  // The offer went by the relay.
  bool offered = false;
  for (const auto& text : *crew.captain.relay->sent)
    offered = offered || text.find("\"direct\"") != std::string::npos;
  EXPECT_TRUE(offered);
  crew.captain.kinds_sent();
  path->sent.clear();
  crew.run(0.5);
  auto relayed = crew.captain.kinds_sent();
  EXPECT_EQ(std::count(relayed.begin(), relayed.end(), "pos"), 0);
  EXPECT_GT(path->sent.size(), 5U);
  crew.captain.inject(Watch{7, "Olga", true});
  crew.run(0.5);
  relayed = crew.captain.kinds_sent();
  EXPECT_GT(std::count(relayed.begin(), relayed.end(), "pos"), 5);
}

TEST(Runner, OnlyFastKindsAreTakenFromTheDirectPath) {
  RunnerCrew crew;
  auto direct = std::make_unique<RunnerDirect>();
  RunnerDirect* path = direct.get();
  crew.first.runner->set_direct(std::move(direct));
  crew.connect();
  crew.run(1);
  crew.first.side->take<side::Set>();
  Set set;
  set.i = {{0, 1.0}};
  path->incoming = {dumps(Message{set})};
  crew.first.runner->step();
  EXPECT_TRUE(crew.first.side->take<side::Set>().empty());
  crew.first.side->take<side::Place>();
  path->incoming = {dumps(Message{Pos{100000, 1.7e9 + 10, runner_at(45), std::nullopt}})};
  crew.run(0.3);
  EXPECT_FALSE(crew.first.side->take<side::Place>().empty());
}

TEST(Runner, AFollowerWithoutTheHostsEnginesIsRefusedTheSeatAndSendsNothing) {
  RunnerCrew crew;
  crew.first.side->aircraft = AircraftState{{1000.0}, {500.0}, {0.0, 0.0}};
  crew.connect();
  crew.run(2);
  crew.first.kinds_sent();
  EXPECT_FALSE(crew.first.runner->press("fly"));
  EXPECT_NE(crew.first.runner->state().refused.find("Start your engines"), std::string::npos);
  auto sent = crew.first.kinds_sent();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "ask"), 0);
  crew.first.side->aircraft = AircraftState{{1000.0}, {500.0}, {1.0, 1.0}};
  EXPECT_TRUE(crew.first.runner->press("fly"));
  sent = crew.first.kinds_sent();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "ask"), 1);
}

TEST(Runner, WithExtrasTheFollowersEnginesAreMatchedAtMostThreeTimes) {
  RunnerCrew crew;
  crew.captain.extras = crew.first.extras = true;
  crew.first.side->aircraft = AircraftState{{1000.0}, {500.0}, {0.0, 0.0}};
  crew.connect();
  crew.run(9);
  EXPECT_TRUE(crew.first.side->take<side::Engines>().empty());
  crew.run(2);
  EXPECT_EQ(crew.first.side->take<side::Engines>(), (std::vector<side::Engines>{{true}}));
  bool noted = false;
  for (const auto& line : crew.first.runner->state().log)
    noted = noted || line.text == "Starting your engines to match the aircraft.";
  EXPECT_TRUE(noted);
  crew.run(58);
  EXPECT_TRUE(crew.first.side->take<side::Engines>().empty());
  crew.run(3);
  EXPECT_EQ(crew.first.side->take<side::Engines>().size(), 1U);
  crew.run(200);
  EXPECT_EQ(crew.first.side->take<side::Engines>().size(), 1U);
}

TEST(Runner, LosingTheRelayLosesTheOtherPilotAndTheObservers) {
  RunnerCrew crew;
  crew.connect();
  crew.first.inject(Watch{7, "Olga", true});
  crew.run(1);
  ASSERT_EQ(crew.first.runner->state().watchers.size(), 1U);
  crew.first.state_word("waiting");
  crew.first.runner->step();
  const auto state = crew.first.runner->state();
  EXPECT_FALSE(state.peer);
  EXPECT_TRUE(state.watchers.empty());
  EXPECT_EQ(state.connection, "waiting");
  EXPECT_EQ(crew.first.runner->following_flight(), std::nullopt);
}

TEST(Runner, ClosingResumesASimulatorTheLinkHoldsPausedAndClosesEverything) {
  RunnerCrew crew;
  crew.captain.extras = crew.first.extras = true;
  crew.connect();
  crew.run(1);
  crew.first.state_word("waiting");
  crew.first.runner->step();
  ASSERT_EQ(crew.first.side->take<side::Pause>().size(), 1U) << "the lost pilot pauses";
  crew.first.runner->close();
  EXPECT_EQ(crew.first.side->take<side::Unpause>().size(), 1U);
  EXPECT_EQ(crew.first.side->closes, 1);
  EXPECT_TRUE(*crew.first.relay->closed);
}

struct SkyRow {
  const char* name;
  double own_s, own_day, host_s, host_day;
  bool allowed;
  bool set;
};

TEST(RunnerSky, TheClockIsSetOnlyWhenFarOffOnAnotherDayOrUnknown) {
  const SkyRow rows[] = {
      {"90 s off", 1000, 75, 1090, 75, true, false},
      {"150 s off", 1000, 75, 1150, 75, true, true},
      {"round midnight, another day", 86370, 75, 30, 76, true, true},
      {"round midnight, same day number", 86370, 75, 30, 75, true, false},
      {"not allowed now", 1000, 75, 5000, 75, false, false},
  };
  for (const auto& row : rows) {
    Sky own;
    own.tm = std::array<double, 3>{row.own_s, row.own_day, 2024};
    const auto out = sky_actions(own, std::array<double, 3>{row.host_s, row.host_day, 2024},
                                 std::nullopt, row.allowed);
    EXPECT_EQ(!out.empty(), row.set) << row.name;
  }
  EXPECT_EQ(sky_actions(Sky{}, std::array<double, 3>{10, 1, 2024}, std::nullopt, true),
            (std::vector<SideAction>{side::Time{10, 1, 2024}}));
  Sky own;
  own.sr = 2;
  EXPECT_EQ(sky_actions(own, std::nullopt, 4.0, true), (std::vector<SideAction>{side::Rate{1, 4}}));
  own.sr = 4.005;
  EXPECT_TRUE(sky_actions(own, std::nullopt, 4.0, true).empty());
}

TEST(RunnerSky, WeatherDiffersByPressureWindDirectionWhenWindyAndWindSpeed) {
  using Wx = std::optional<std::array<double, 3>>;
  EXPECT_FALSE(weather_differs(Wx{{1013, 90, 3}}, Wx{{1013, 270, 4}}));
  EXPECT_TRUE(weather_differs(Wx{{1013, 90, 6}}, Wx{{1013, 270, 4}}));
  EXPECT_FALSE(weather_differs(Wx{{1013, 350, 20}}, Wx{{1013, 20, 20}}));
  EXPECT_TRUE(weather_differs(Wx{{1013, 90, 5}}, Wx{{1015.5, 90, 5}}));
  EXPECT_TRUE(weather_differs(Wx{{1013, 90, 30}}, Wx{{1013, 90, 19}}));
  EXPECT_FALSE(weather_differs(std::nullopt, Wx{{1013, 90, 30}}));
}

}  // namespace
}  // namespace acars::cockpit
