/*
 * Drives the watching side of a shared cockpit twice over: first a bare Watcher fed with crew
 * messages by hand, then a WatchRunner that joins a fake side to an in-memory relay. In the first
 * half a message or a tick goes in, and the returned side actions, the log, the host and the
 * position are checked. In the second half state words and dumped messages are queued in an inbox,
 * the runner handles them when stepped, and the effects show in its state and on the fake side.
 * Time comes from a fake clock that the tests advance themselves.
 */
#include "acars/shared_cockpit/watch.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "acars/shared_cockpit/switches.hpp"
#include "tests/shared_cockpit/fake_side.hpp"

namespace acars::cockpit {
namespace {

const SwitchList& watch_list() {
  // Built once and kept for the whole run, so the reference stays valid and the watcher and the
  // runner's prepared switches come from the same list.
  static const SwitchList kList = for_aircraft("xplane", "a320", nullptr);
  return kList;
}

// Lets a captain's Link compose the hello from the aircraft's own profile, then fills in the
// captain as host and control. Passing "b738" therefore gives a hello whose profile is not the one
// the watcher was built with, as the mismatch test needs.
Hello crew_hello(const std::string& aircraft = "a320", std::int64_t e = 0) {
  Link link("captain", for_aircraft("xplane", aircraft, nullptr).profile, nullptr);
  Hello h = link.hello("xplane", aircraft, "", "");
  h.host = Seat::kCaptain;
  h.control = Seat::kCaptain;
  h.e = e;
  return h;
}

struct WatchFixture : ::testing::Test {
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  Watcher w{watch_list().profile, clock};
  WatchFixture() {
    // The watcher's own hello names the same aircraft but no seats, since a watcher is neither
    // host nor in control.
    Hello mine = crew_hello();
    mine.host.reset();
    mine.control.reset();
    w.set_mine(mine);
  }
  // Brings the watcher to the point where it follows: a captain present and a hello for the same
  // aircraft. A failed assertion in here returns from this helper only, not from the test that
  // called it.
  void match() {
    w.receive(Peer{true, "Carl", Seat::kCaptain});
    ASSERT_EQ(w.receive(crew_hello()), (std::vector<SideAction>{side::Follow{true}}));
  }
};
using WatcherTest = WatchFixture;

Pos watch_frame(std::int64_t k, double ts, double lat) {
  Position p{};
  p[pos_index::kLat] = lat;
  return Pos{k, ts, p, std::nullopt};
}

TEST_F(WatcherTest, PilotsComeAndGoByTheirSeatOnly) {
  // A peer without a seat is not a pilot, so it causes no action and no entry in the list.
  EXPECT_TRUE(w.receive(Peer{true, "Olga", std::nullopt}).empty());
  EXPECT_TRUE(w.pilots().empty());
  // With an empty name the log falls back to the seat's name.
  w.receive(Peer{true, "", Seat::kCaptain});
  ASSERT_EQ(w.log().size(), 1U);
  EXPECT_EQ(w.log().back().text, "captain is in the cockpit");
  // The same seat reported again is no arrival, so the log stays at one line.
  w.receive(Peer{true, "", Seat::kCaptain});
  EXPECT_EQ(w.log().size(), 1U);
  EXPECT_EQ(w.receive(crew_hello()), (std::vector<SideAction>{side::Follow{true}}));
  // The hello made the captain the host, so losing that seat ends the following.
  EXPECT_EQ(w.receive(Peer{false, "", Seat::kCaptain}),
            (std::vector<SideAction>{side::Follow{false}}));
  EXPECT_EQ(w.log().back().text, "captain left the cockpit");
}

TEST_F(WatcherTest, AnotherAircraftsHelloStopsFollowingAndSilencesTheCrew) {
  w.receive(Peer{true, "Carl", Seat::kCaptain});
  // The refusal is an explicit Follow{false}, even though following had not begun.
  EXPECT_EQ(w.receive(crew_hello("b738")), (std::vector<SideAction>{side::Follow{false}}));
  ASSERT_FALSE(w.problems().empty());
  EXPECT_EQ(w.problems()[0], "aircraft");
  Set set;
  set.i = {{0, 1.0}};
  // While the aircraft differ, switch changes, states and positions are dropped without an action.
  // The same Set is sent again after a matching hello and then goes through, which shows that the
  // mismatch alone held it back.
  EXPECT_TRUE(w.receive(set).empty());
  EXPECT_TRUE(w.receive(St{{1.0}, {}, {}, {}, {}, {}, {}}).empty());
  w.receive(watch_frame(1, clock->wall(), 50));
  EXPECT_EQ(w.position_now(), std::nullopt);
  w.receive(crew_hello());
  EXPECT_EQ(w.receive(set), (std::vector<SideAction>{side::Set{0, 1.0}}));
}

TEST_F(WatcherTest, OnlyANewerEpochMovesTheHostAndAnotherHostStartsAFreshPicture) {
  match();
  w.receive(watch_frame(1, clock->wall(), 50));
  clock->advance(0.5);
  ASSERT_TRUE(w.position_now());
  // The hello carried epoch 0, so roles with epoch 0 are not newer and change nothing. Epoch 1
  // moves the host, and the position built from the old host's frames goes with it.
  w.receive(Roles{1, Seat::kFirstOfficer, Seat::kFirstOfficer, 0});
  EXPECT_EQ(w.host(), Seat::kCaptain);
  EXPECT_TRUE(w.position_now());
  w.receive(Roles{1, Seat::kFirstOfficer, Seat::kFirstOfficer, 1});
  EXPECT_EQ(w.host(), Seat::kFirstOfficer);
  EXPECT_EQ(w.position_now(), std::nullopt);
}

TEST_F(WatcherTest, AFullSetsTheKnownItemsWhateverItsEpochAndTheOwnValuesThatDiffer) {
  match();
  std::vector<Slot> own(watch_list().switches.size());
  own[1] = 1.0;
  w.set_values(own);
  Full full;
  // Item 0 is unknown on the own side and gets set, item 1 already matches, and item 2 is unknown
  // to the crew and is left alone. The epoch of -5 is older than the hello's 0, yet the values are
  // taken.
  full.v = {1.0, 1.0, std::nullopt};
  full.e = -5;
  EXPECT_EQ(w.receive(full), (std::vector<SideAction>{side::Set{0, 1.0}}));
  // An own value that has not been read does not count as differing; once item 0 reads 0.0 against
  // the crew's 1.0, it does.
  EXPECT_EQ(w.differ(), 0U);
  own[0] = 0.0;
  w.set_values(own);
  EXPECT_EQ(w.differ(), 1U);
}

TEST_F(WatcherTest, SyncIsAskedEveryTenSecondsUntilAFullArrives) {
  match();
  w.receive(Peer{true, "Fiona", Seat::kFirstOfficer});
  EXPECT_EQ(w.tick().size(), 1U);
  // At 9.9 seconds the interval is still running; the next 0.1 completes the ten seconds.
  clock->advance(9.9);
  EXPECT_TRUE(w.tick().empty());
  clock->advance(0.1);
  EXPECT_EQ(w.tick().size(), 1U);
  w.receive(Full{{1.0}, 0});
  clock->advance(20);
  EXPECT_TRUE(w.tick().empty());
  // A pilot who leaves and returns makes the watcher ask again, although a full had already
  // arrived.
  w.receive(Peer{false, "", Seat::kFirstOfficer});
  w.receive(Peer{true, "Fiona", Seat::kFirstOfficer});
  EXPECT_EQ(w.tick().size(), 1U);
}

TEST_F(WatcherTest, TheCrewsPauseIsAppliedAndRemembered) {
  match();
  EXPECT_EQ(w.receive(Pz{true}), (std::vector<SideAction>{side::Pause{}}));
  EXPECT_TRUE(w.paused());
  EXPECT_EQ(w.receive(Pz{false}), (std::vector<SideAction>{side::Unpause{}}));
}

struct WatchRelay final : RelayPath {
  // Both queues are shared pointers so that a test can keep hold of them after the relay itself
  // has moved into the runner.
  std::shared_ptr<std::deque<ChannelEntry>> inbox = std::make_shared<std::deque<ChannelEntry>>();
  std::shared_ptr<std::vector<std::string>> sent = std::make_shared<std::vector<std::string>>();
  void send(std::string text) override { sent->push_back(std::move(text)); }
  std::vector<ChannelEntry> drain() override {
    std::vector<ChannelEntry> out(inbox->begin(), inbox->end());
    inbox->clear();
    return out;
  }
  void close() override {}
};

struct WatchRig {
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  // The runner owns the side, so this pointer is good only while the runner lives.
  testing::FakeSide* side = nullptr;
  std::shared_ptr<std::deque<ChannelEntry>> inbox;
  std::unique_ptr<WatchRunner> runner;
  WatchRig() {
    auto s = std::make_unique<testing::FakeSide>();
    side = s.get();
    side->name = "Development A320";
    auto r = std::make_unique<WatchRelay>();
    // Taken before the relay is moved away on the next line.
    inbox = r->inbox;
    runner = std::make_unique<WatchRunner>(
        std::move(s), std::move(r),
        [c = clock](const std::string&, const std::string&) {
          // Ignores the names it is given and prepares the A320 list, with the seats cleared as in
          // the fixture above. The watcher gets the rig's clock, so advancing it moves the runner
          // and the watcher together.
          WatchPrepared p;
          p.watcher = std::make_unique<Watcher>(watch_list().profile, c);
          p.hello = crew_hello();
          p.hello.host.reset();
          p.hello.control.reset();
          p.switches = watch_list().switches;
          return p;
        },
        clock);
  }
  void word(const std::string& w) { inbox->push_back({ChannelEntry::Kind::kState, w, ""}); }
  // Messages go in as serialized text, so the runner's parsing is exercised too.
  void text(const Message& m) { inbox->push_back({ChannelEntry::Kind::kText, dumps(m), ""}); }
  // Plays one connection of the given length. Each word gets its own step, because the runner must
  // see the connection start before the clock moves and end after it.
  void connection(double seconds) {
    word("connected");
    runner->step();
    clock->advance(seconds);
    word("waiting");
    runner->step();
  }
};

TEST(WatchRunner, ThreeShortConnectionsInARowEndWatching) {
  WatchRig rig;
  rig.connection(2);
  rig.connection(2);
  // Six seconds is long enough to break the row: the count goes 1, 2, back to 0, 1, 2, and only
  // the last short connection makes three.
  rig.connection(6);
  rig.connection(2);
  rig.connection(2);
  EXPECT_FALSE(rig.runner->stopped());
  EXPECT_EQ(rig.runner->state().ended, "");
  rig.connection(2);
  EXPECT_TRUE(rig.runner->stopped());
  EXPECT_EQ(rig.runner->state().ended, "The crew removed you, or two people are already watching.");
}

TEST(WatchRunner, ALostRelayLetsBothPilotsGoAndStopsFollowing) {
  WatchRig rig;
  rig.word("connected");
  rig.text(Peer{true, "Carl", Seat::kCaptain});
  rig.text(Peer{true, "Fiona", Seat::kFirstOfficer});
  rig.text(crew_hello());
  rig.runner->step();
  EXPECT_EQ(rig.runner->state().pilots.size(), 2U);
  // Takes away the Follow that the hello caused, so the check at the end sees only what the lost
  // relay did.
  rig.side->take<side::Follow>();
  rig.word("waiting");
  rig.runner->step();
  const auto state = rig.runner->state();
  // No Peer message announces the departures; the loss of the relay alone empties the list and
  // logs both, captain first.
  EXPECT_TRUE(state.pilots.empty());
  ASSERT_GE(state.log.size(), 2U);
  EXPECT_EQ(state.log[state.log.size() - 2].text, "Carl left the cockpit");
  EXPECT_EQ(state.log.back().text, "Fiona left the cockpit");
  EXPECT_EQ(rig.side->take<side::Follow>(), (std::vector<side::Follow>{{false}}));
}

TEST(WatchRunner, BeforeTheAircraftIsNamedTheInboxWaitsAndEndingResumesTheCrewsPause) {
  WatchRig rig;
  // Without an aircraft name nothing can be prepared, so the queued messages must survive the
  // first step and take effect in the second.
  rig.side->name.clear();
  rig.word("connected");
  rig.text(Peer{true, "Carl", Seat::kCaptain});
  rig.text(crew_hello());
  rig.text(Pz{true});
  rig.runner->step();
  EXPECT_TRUE(rig.runner->state().preparing);
  EXPECT_TRUE(rig.side->done.empty());
  rig.side->name = "Development A320";
  rig.runner->step();
  EXPECT_EQ(rig.side->take<side::Pause>().size(), 1U);
  // The crew's pause is still in force here, so closing has to lift it or the simulator would stay
  // paused. The side is read after this call, so the runner must keep it alive past close().
  rig.runner->close();
  EXPECT_EQ(rig.side->take<side::Unpause>().size(), 1U);
  EXPECT_EQ(rig.side->closes, 1);
}

}  // namespace
}  // namespace acars::cockpit
