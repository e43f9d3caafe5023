#include "acars/shared_cockpit/link.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "acars/common/errors.hpp"
#include "tests/shared_cockpit/link_network.hpp"

namespace acars::cockpit {
namespace {

using linknet::kC;
using linknet::kF;

// One link driven by hand, with the other pilot present unless told otherwise.
struct OneLink {
  explicit OneLink(const char* seat = "captain", bool present = true, bool extras = false)
      : clock(std::make_shared<FakeClock>(1000.0, 1.7e9)),
        link(seat, linknet::test_profile(), clock) {
    link.set_extras(extras);
    if (present) link.receive(Peer{true, "Bob", std::nullopt});
  }
  std::shared_ptr<FakeClock> clock;
  Link link;

  std::vector<Message> tick_kind(std::string_view kind, const std::optional<Controls>& c = {}) {
    std::vector<Message> out;
    for (auto& m : link.tick(std::nullopt, c))
      if (kind_name(m) == kind) out.push_back(std::move(m));
    return out;
  }
  std::optional<Set> tick_set() {
    auto sets = tick_kind("set");
    if (sets.empty()) return std::nullopt;
    return std::get<Set>(sets.front());
  }
  std::string last_log() const { return link.log().empty() ? "" : link.log().back().text; }
};

std::vector<Slot> slots(std::initializer_list<Slot> v) { return v; }

TEST(Link, ALogLinesTimeIsTheUtcHourAndMinuteOfAnyWallTime) {
  struct Case {
    double wall_s;
    const char* time;
  };
  const Case cases[] = {
      {.wall_s = 0, .time = "00:00"},
      {.wall_s = 59.9, .time = "00:00"},
      {.wall_s = 3661, .time = "01:01"},
      {.wall_s = 1.7e9, .time = "22:13"},
      {.wall_s = 86400.0 * 3 + 23 * 3600 + 59 * 60 + 59.5, .time = "23:59"},
      {.wall_s = -60, .time = "23:59"},
  };
  for (const Case& c : cases) EXPECT_EQ(log_time(c.wall_s), c.time) << c.wall_s;
}

TEST(Link, ASeatOtherThanTheTwoIsRefusedByName) {
  auto clock = std::make_shared<FakeClock>();
  try {
    Link link("purser", linknet::test_profile(), clock);
    FAIL() << "no error";
  } catch (const BadValue& e) {
    EXPECT_NE(std::string(e.what()).find("purser"), std::string::npos);
  }
  Link fo("first_officer", linknet::test_profile(), clock);
  EXPECT_EQ(fo.other(), kC);
  EXPECT_FALSE(fo.hosting());
  EXPECT_EQ(fo.roles_now(), (RolesNow{kC, kC, 0}));
}

TEST(Link, HelloCarriesTheProfileKeyAndNoRoles) {
  OneLink one;
  const Hello h = one.link.hello("msfs", "Jet", "2.1", "OFP9");
  EXPECT_EQ(h.v, kProtocol);
  EXPECT_EQ(h.profile, linknet::test_profile().key());
  EXPECT_EQ(h.ofp, "OFP9");
  EXPECT_FALSE(h.host.has_value());
}

TEST(Link, RequestNumbersAreOddForTheCaptainAndEvenForTheFirstOfficer) {
  for (const auto& [seat, first] : {std::pair{"captain", 1}, std::pair{"first_officer", 2}}) {
    OneLink one(seat);
    auto m = one.link.request("host");
    ASSERT_TRUE(m.has_value());
    // The captain holds the host seat, so he offers it; the first officer asks.
    if (one.link.role() == kC)
      EXPECT_EQ(std::get<Offer>(*m), (Offer{first, What::kHost}));
    else
      EXPECT_EQ(std::get<Ask>(*m), (Ask{first, What::kHost}));
    EXPECT_EQ(one.link.request("fly"), std::nullopt) << "a request is open";
    one.link.receive(No{first});
    EXPECT_EQ(one.last_log(), "Bob said not now");
    m = one.link.request("control");
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(std::visit(
                  [](const auto& x) -> std::int64_t {
                    if constexpr (requires { x.n; }) return x.n;
                    return -1;
                  },
                  *m),
              first + 2);
  }
  OneLink alone("captain", /*present=*/false);
  EXPECT_EQ(alone.link.request("host"), std::nullopt);
  OneLink one;
  EXPECT_EQ(one.link.request("taxi"), std::nullopt);
}

TEST(Link, RolesWithAnEpochNotAboveTheCurrentChangeNothing) {
  OneLink one("first_officer");
  one.link.restore_roles(kC, kC, 3);
  auto m = one.link.request("fly");
  ASSERT_TRUE(m.has_value());
  const auto n = std::get<Ask>(*m).n;
  EXPECT_TRUE(one.link.receive(Roles{n, kF, kF, 3}).empty());
  EXPECT_EQ(one.link.roles_now(), (RolesNow{kC, kC, 3}));
  EXPECT_FALSE(one.link.asked().has_value());
  // The roles come from the own request, never from the message.
  m = one.link.request("control");
  const auto n2 = std::get<Ask>(*m).n;
  EXPECT_TRUE(one.link.receive(Roles{n2 + 2, kF, kF, 9}).empty()) << "another number";
  const Actions a = one.link.receive(Roles{n2, kF, kF, 4});
  EXPECT_EQ(one.link.roles_now(), (RolesNow{kC, kF, 4}));
  EXPECT_TRUE(a.empty()) << "the host stayed, so nothing to follow anew";
  EXPECT_EQ(one.last_log(), "You took control");
}

TEST(Link, AQuestionLeftAloneIsRefusedAfter30sAndTheAskerForgetsAfter35s) {
  OneLink captain("captain");
  EXPECT_TRUE(captain.link.receive(Ask{2, What::kFly}).empty());
  ASSERT_TRUE(captain.link.question().has_value());
  captain.clock->advance(30.0);
  EXPECT_TRUE(captain.tick_kind("no").empty());
  captain.clock->advance(0.05);
  const auto no = captain.tick_kind("no");
  ASSERT_EQ(no.size(), 1u);
  EXPECT_EQ(std::get<No>(no[0]).n, 2);
  EXPECT_FALSE(captain.link.question().has_value());

  OneLink fo("first_officer");
  ASSERT_TRUE(fo.link.request("fly").has_value());
  fo.clock->advance(35.0);
  fo.link.tick();
  EXPECT_TRUE(fo.link.asked().has_value());
  fo.clock->advance(0.05);
  const auto out = fo.link.tick();
  EXPECT_FALSE(fo.link.asked().has_value());
  for (const auto& m : out) EXPECT_NE(kind_name(m), "no");
}

TEST(Link, ARequestWhileAnotherIsOpenIsRefusedAndTheFirstStays) {
  OneLink one;
  one.link.receive(Ask{2, What::kHost});
  const Actions a = one.link.receive(Offer{4, What::kFly});
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(std::get<act::Send>(a[0]).message, Message(No{4}));
  EXPECT_EQ(one.link.question()->n, 2);
  // The asker withdrawing clears it.
  one.link.receive(No{2});
  EXPECT_FALSE(one.link.question().has_value());
  EXPECT_TRUE(one.link.answer(true).empty());
}

TEST(Link, AcceptingAFlyRequestMovesBothRolesAndStartsFollowing) {
  OneLink captain("captain");
  captain.link.receive(Ask{2, What::kFly});
  const Actions a = captain.link.answer(true);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(std::get<act::Send>(a[0]).message, Message(Roles{2, kF, kF, 1}));
  EXPECT_EQ(std::get<act::Follow>(a[1]).on, true);
  EXPECT_EQ(captain.last_log(), "Bob is now pilot flying");

  OneLink fo("first_officer");
  auto m = fo.link.request("fly");
  const Actions b = fo.link.receive(Roles{std::get<Ask>(*m).n, kC, kC, 1});
  EXPECT_EQ(fo.link.roles_now(), (RolesNow{kF, kF, 1}));
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(std::get<act::Follow>(b[0]).on, false);
  EXPECT_EQ(kind_name(std::get<act::Send>(b[1]).message), "full");
  EXPECT_EQ(fo.last_log(), "You are now pilot flying");
}

TEST(Link, OnlyTheFirstOfficerTakesRolesFromAHello) {
  Hello h;
  h.host = kF;
  h.control = kF;
  h.e = 2;
  OneLink fo("first_officer");
  fo.link.restore_roles(kC, kC, 5);
  Actions a = fo.link.adopt(h);
  EXPECT_EQ(fo.link.roles_now(), (RolesNow{kF, kF, 2})) << "whatever the epoch";
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(std::get<act::Follow>(a[0]).on, false);
  EXPECT_EQ(kind_name(std::get<act::Send>(a[1]).message), "full");

  OneLink captain("captain");
  a = captain.link.adopt(h);
  EXPECT_EQ(captain.link.roles_now(), (RolesNow{kC, kC, 0}));
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(std::get<act::Follow>(a[0]).on, false);

  Hello no_roles;
  OneLink fo2("first_officer");
  a = fo2.link.adopt(no_roles);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(std::get<act::Follow>(a[0]).on, true);
}

struct PresenceRow {
  const char* name;
  bool first_present;
  bool hosting;
  bool then_present;
  const char* log;
  std::size_t actions;
};

TEST(Link, PresenceMovesAsItsTableSays) {
  const PresenceRow rows[] = {
      {"arrives", false, true, true, "Linked with Bob", 0},
      {"comes back while present", true, true, true, "Bob paused", 0},
      {"lost while hosting", true, true, false, "The link to Bob was lost", 0},
      {"lost while following", true, false, false, "The link to Bob was lost", 2},
      {"absent again", false, false, false, "", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    OneLink one("first_officer", row.first_present, /*extras=*/true);
    if (row.hosting) one.link.restore_roles(kF, kF, 1);
    if (row.first_present) {
      one.link.receive(Ask{1, What::kHost});
      ASSERT_TRUE(one.link.question().has_value());
      one.link.receive(Pz{true});
    }
    const std::int64_t before = one.link.logged();
    const Actions a = one.link.receive(Peer{row.then_present, "Bob", std::nullopt});
    EXPECT_EQ(a.size(), row.actions);
    EXPECT_EQ(one.link.peer(), row.then_present);
    EXPECT_EQ(one.last_log(), row.log);
    if (row.first_present) {
      EXPECT_FALSE(one.link.question().has_value());
      EXPECT_EQ(one.link.paused(), row.then_present);
    } else if (!row.then_present) {
      EXPECT_EQ(one.link.logged(), before);
    }
    if (row.actions == 2) {
      EXPECT_EQ(std::get<act::Follow>(a[0]).on, false);
      EXPECT_TRUE(std::holds_alternative<act::Pause>(a[1]));
      EXPECT_TRUE(one.link.lost_pause());
    } else {
      EXPECT_FALSE(one.link.lost_pause());
    }
  }
  // A `bye` is the other pilot leaving, under the name already known.
  OneLink one;
  one.link.receive(Bye{});
  EXPECT_FALSE(one.link.peer());
  EXPECT_EQ(one.last_log(), "The link to Bob was lost");
  OneLink unnamed("captain", false);
  unnamed.link.receive(Peer{true, "", std::nullopt});
  EXPECT_EQ(unnamed.last_log(), "Linked with the first officer");
}

TEST(Link, TheHostQueuesEveryKnownItemAtFirstAndTheFollowerNone) {
  OneLink host("captain");
  host.link.sample(slots({1.0, std::nullopt, 5.0}));
  const auto set = host.tick_set();
  ASSERT_TRUE(set.has_value());
  // Clamped into the gear lever's range.
  EXPECT_EQ(set->i, (std::vector<std::pair<std::int64_t, double>>{{0, 1.0}, {2, 1.0}}));
  EXPECT_EQ(host.link.agreed()[0], Slot(1.0));

  OneLink follower("first_officer");
  follower.link.sample(slots({1.0, 0.2, 1.0}));
  EXPECT_FALSE(follower.tick_set().has_value());
}

TEST(Link, AReadingThatIsNoNumberCountsAsUnknown) {
  OneLink host("captain");
  host.link.sample(slots({std::nan(""), std::numeric_limits<double>::infinity(), 1.0}));
  const auto set = host.tick_set();
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(set->i, (std::vector<std::pair<std::int64_t, double>>{{2, 1.0}}));
  EXPECT_EQ(host.link.values()[0], std::nullopt);
  EXPECT_EQ(host.link.values()[1], std::nullopt);
}

TEST(Link, AStandingDifferenceIsPushedByTheHostOnly) {
  for (const char* seat : {"captain", "first_officer"}) {
    SCOPED_TRACE(seat);
    OneLink one(seat);
    one.link.sample(slots({0.0, 0.0, 0.0}));
    one.tick_set();
    if (!one.link.hosting()) one.link.receive(Full{slots({0.0, 0.0, 0.0}), 0});
    one.clock->advance(0.05);
    // The own switch stood at 2 before this sample already, and the agreed value is 0.
    one.link.sample(slots({2.0, 0.0, 0.0}));
    one.link.receive(Set{{{0, 0.0}}});
    one.clock->advance(3.0);
    one.link.sample(slots({2.0, 0.0, 0.0}));
    one.link.sample(slots({2.0, 0.0, 0.0}));
    const auto set = one.tick_set();
    if (one.link.hosting()) {
      ASSERT_TRUE(set.has_value());
      EXPECT_EQ(set->i, (std::vector<std::pair<std::int64_t, double>>{{0, 2.0}}));
    } else {
      EXPECT_FALSE(set.has_value());
    }
  }
}

TEST(Link, AnEchoWaitsTwoSecondsThenEndsSilentlyOrGivesWayToAThirdValue) {
  OneLink fo("first_officer");
  fo.link.sample(slots({0.0, 0.0, 0.0}));
  fo.link.receive(Full{slots({0.0, 0.0, 0.0}), 0});
  const Actions a = fo.link.receive(Set{{{0, 1.0}}});
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(std::get<act::Set>(a[0]), (act::Set{0, 1.0}));
  // The simulator still shows the old value: nothing is sent.
  for (int i = 0; i < 30; ++i) {
    fo.clock->advance(0.05);
    fo.link.sample(slots({0.0, 0.0, 0.0}));
    EXPECT_FALSE(fo.tick_set().has_value());
  }
  // Now it shows the new value: the echo ends without a message.
  fo.link.sample(slots({1.0, 0.0, 0.0}));
  EXPECT_FALSE(fo.tick_set().has_value());

  fo.link.receive(Set{{{0, 2.0}}});
  fo.clock->advance(0.05);
  fo.link.sample(slots({0.0, 0.0, 0.0}));
  const auto set = fo.tick_set();
  ASSERT_TRUE(set.has_value()) << "a third value is the pilot's own change";
  EXPECT_EQ(set->i, (std::vector<std::pair<std::int64_t, double>>{{0, 0.0}}));

  // After the 2 s, a simulator that never took the value only differs: a follower does not
  // push a difference that stood already.
  fo.link.receive(Set{{{2, 1.0}}});
  fo.clock->advance(2.1);
  fo.link.sample(slots({0.0, 0.0, 0.0}));
  EXPECT_FALSE(fo.tick_set().has_value());
  EXPECT_EQ(fo.link.differing(), 1u);
}

TEST(Link, TheHostWaitsForTheEchoBeforePushingHisOwnValueAgain) {
  OneLink host("captain");
  host.link.sample(slots({0.0, 0.0, 0.0}));
  host.tick_set();
  host.clock->advance(1.5);
  ASSERT_EQ(host.link.receive(Set{{{0, 1.0}}}).size(), 1u);
  for (int i = 0; i < 30; ++i) {
    host.clock->advance(0.06);
    host.link.sample(slots({0.0, 0.0, 0.0}));
    EXPECT_FALSE(host.tick_set().has_value()) << "the simulator has not shown it yet";
  }
  host.clock->advance(0.5);
  host.link.sample(slots({0.0, 0.0, 0.0}));
  const auto set = host.tick_set();
  ASSERT_TRUE(set.has_value()) << "after 2 s the host's differing value leads again";
  EXPECT_EQ(set->i, (std::vector<std::pair<std::int64_t, double>>{{0, 0.0}}));
}

TEST(Link, TheHostKeepsHisFreshChangeAgainstTheFollowersOldValue) {
  OneLink host("captain");
  host.link.sample(slots({0.0, 0.0, 0.0}));
  host.tick_set();
  host.clock->advance(0.06);
  host.link.sample(slots({1.0, 0.0, 0.0}));
  ASSERT_TRUE(host.tick_set().has_value());
  host.clock->advance(0.5);
  EXPECT_TRUE(host.link.receive(Set{{{0, 0.0}}}).empty());
  const auto again = host.tick_set();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->i, (std::vector<std::pair<std::int64_t, double>>{{0, 1.0}}));
  // A second later the follower's value would be taken.
  host.clock->advance(1.0);
  const Actions a = host.link.receive(Set{{{0, 0.0}, {7, 1.0}}});
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(std::get<act::Set>(a[0]), (act::Set{0, 0.0}));
}

TEST(Link, AFollowerSendsNothingWhileQuietAndFullIsTakenOnlyFromTheCurrentEpoch) {
  OneLink fo("first_officer");
  fo.link.restore_roles(kC, kC, 2);
  EXPECT_TRUE(fo.link.receive(Full{slots({1.0, 0.0, 0.0}), 1}).empty());
  const Actions a = fo.link.receive(Full{slots({1.0, std::nullopt, 0.0, 1.0}), 2});
  EXPECT_EQ(a.size(), 2u);
  fo.link.sample(slots({1.0, 0.0, 0.0}));
  fo.link.set_quiet_until(fo.clock->monotonic() + 30);
  fo.clock->advance(1.0);
  fo.link.sample(slots({2.0, 0.0, 0.0}));
  EXPECT_FALSE(fo.tick_set().has_value());

  OneLink host("captain");
  EXPECT_TRUE(host.link.receive(Full{slots({1.0, 1.0, 1.0}), 5}).empty());
}

TEST(Link, ControlsStreamEveryTickWithoutExtrasAndOnlyWhileMovedOrHeldWithThem) {
  for (bool extras : {false, true}) {
    SCOPED_TRACE(extras);
    OneLink fo("first_officer", true, extras);
    fo.link.restore_roles(kC, kF, 1);
    Controls c{};
    c[3] = c[4] = 0.8;
    EXPECT_EQ(fo.tick_kind("ctl", c).size(), 1u);
    fo.clock->advance(3.0);
    EXPECT_EQ(fo.tick_kind("ctl", c).size(), extras ? 0u : 1u) << "hands off, throttles set";
    c[7] = 0.06;
    EXPECT_EQ(fo.tick_kind("ctl", c).size(), 1u) << "a move";
    fo.clock->advance(3.0);
    EXPECT_EQ(fo.tick_kind("ctl", c).size(), 1u) << "a brake held";
    c[7] = 0.0;
    fo.clock->advance(0.5);
    EXPECT_EQ(fo.tick_kind("ctl", c).size(), 1u) << "the brake's release is a move";
    fo.clock->advance(3.0);
    EXPECT_EQ(fo.tick_kind("ctl", c).size(), extras ? 0u : 1u);
  }
  OneLink captain;
  EXPECT_TRUE(captain.tick_kind("ctl", Controls{}).empty()) << "the host sends no controls";
  EXPECT_TRUE(captain.link.receive(Ctl{}).empty()) << "the host flies himself";
  captain.link.restore_roles(kC, kF, 1);
  EXPECT_EQ(captain.link.receive(Ctl{}).size(), 1u);
}

TEST(Link, TheHostsFiguresAreUsedOnlyWhileFresh) {
  OneLink fo("first_officer");
  Pos pos{1, 1.7e9, Position{}, Flight{1, 2, 3, 4, 5, 6, 7}};
  pos.p[pos_index::kOnGround] = 1.0;
  St st;
  st.en = {1.0, std::nullopt, 0.0};
  fo.link.receive(st);
  fo.clock->advance(4.0);
  fo.link.receive(pos);
  auto f = fo.link.following_flight();
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(*f, (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 1, 1}));
  fo.clock->advance(1.5);
  EXPECT_EQ(fo.link.following_flight()->size(), 8u) << "the state is 5.5 s old";
  fo.clock->advance(1.0);
  EXPECT_EQ(fo.link.following_flight(), std::nullopt) << "the figures are 2.5 s old";
  OneLink host;
  host.link.receive(pos);
  EXPECT_EQ(host.link.following_flight(), std::nullopt);
}

struct ProblemRow {
  std::vector<Slot> host;
  std::optional<std::vector<Slot>> own;
  bool problem;
};

TEST(Link, TakingTheHostSeatNeedsEnginesThatRunAsTheHostsDo) {
  const ProblemRow rows[] = {
      {{1.0, 1.0}, std::vector<Slot>{1.0, 0.0}, true},
      {{1.0, 1.0}, std::vector<Slot>{1.0, 1.0, 1.0}, false},
      {{1.0, 1.0}, std::vector<Slot>{1.0}, true},
      {{0.0, std::nullopt}, std::vector<Slot>{0.2}, false},
      {{1.0}, std::nullopt, true},
  };
  for (const auto& row : rows) {
    OneLink fo("first_officer");
    EXPECT_EQ(fo.link.host_problem(row.own),
              "Wait a moment: the other aircraft hasn't been read yet.");
    St st;
    st.en = row.host;
    fo.link.receive(st);
    const auto problem = fo.link.host_problem(row.own);
    EXPECT_EQ(problem.has_value(), row.problem);
    if (problem) {
      EXPECT_EQ(problem->rfind("Start your engines first", 0), 0u);
    }
    fo.clock->advance(5.5);
    EXPECT_TRUE(fo.link.host_problem(row.own).has_value()) << "a stale state";
  }
  OneLink host;
  EXPECT_EQ(host.link.host_problem(std::nullopt), std::nullopt);
}

TEST(Link, TakingControlWithExtrasNeedsTheThrottlesWhereTheHostsAre) {
  OneLink fo("first_officer", true, true);
  St st;
  st.en = {1.0, 1.0};
  st.th = std::vector<Slot>{0.5, 0.6};
  fo.link.receive(st);
  Controls c{};
  c[3] = 0.5;
  c[4] = 0.72;
  EXPECT_EQ(fo.link.lever_problem(c),
            "Move your throttles to match the aircraft first: yours are at 72%, the aircraft's "
            "at 60%.");
  c[4] = 0.65;
  EXPECT_EQ(fo.link.lever_problem(c), std::nullopt);
  // Halves go to the even whole percent.
  c[3] = 0.125;
  c[4] = 0.6;
  EXPECT_EQ(fo.link.lever_problem(c),
            "Move your throttles to match the aircraft first: yours are at 12%, the aircraft's "
            "at 50%.");
  OneLink plain("first_officer");
  plain.link.receive(st);
  EXPECT_EQ(plain.link.lever_problem(c), std::nullopt) << "without extras";
}

TEST(Link, PingsMeasureTheRoundTripAndUnknownPongsAreIgnored) {
  OneLink one;
  auto pings = one.tick_kind("ping");
  ASSERT_EQ(pings.size(), 1u);
  const auto k = std::get<Ping>(pings[0]).k;
  EXPECT_EQ(k, 1);
  one.clock->advance(0.1234);
  one.link.receive(Pong{k + 5});
  EXPECT_EQ(one.link.delay_ms(), std::nullopt);
  one.link.receive(Pong{k});
  EXPECT_EQ(one.link.delay_ms(), 123);
  EXPECT_TRUE(one.tick_kind("ping").empty());
  one.clock->advance(5.0);
  EXPECT_EQ(one.tick_kind("ping").size(), 1u);
  const Actions a = one.link.receive(Ping{9});
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(std::get<act::Send>(a[0]).message, Message(Pong{9}));
  OneLink alone("captain", false);
  EXPECT_TRUE(alone.link.tick().empty());
}

TEST(Link, ObserversAreListedAndLogged) {
  OneLink one;
  one.link.receive(Watch{7, "Dana", true});
  one.link.receive(Watch{8, "", true});
  EXPECT_EQ(one.last_log(), "An instructor is watching");
  EXPECT_EQ(one.link.watchers().size(), 2u);
  one.link.receive(Watch{7, "", false});
  EXPECT_EQ(one.last_log(), "Dana stopped watching");
  EXPECT_EQ(one.link.watchers().count(7), 0u);
}

TEST(Link, TheLogKeepsTheLast300LinesWithTheirUtcTime) {
  OneLink one("captain", false);
  one.clock->set_wall(1700000000.0 + 59);  // 22:13:20 UTC plus 59 s
  for (int i = 0; i < 305; ++i) one.link.note("line " + std::to_string(i));
  EXPECT_EQ(one.link.log().size(), kLogKeep);
  EXPECT_EQ(one.link.logged(), 305);
  EXPECT_EQ(one.link.log().front(), (LogLine{"22:14", "line 5"}));
}

TEST(Link, SyncIsAnsweredByTheHostWithExtrasAtMostEvery5s) {
  OneLink host("captain", true, true);
  EXPECT_EQ(host.link.receive(Sync{}).size(), 1u);
  host.clock->advance(4.9);
  EXPECT_TRUE(host.link.receive(Sync{}).empty());
  host.clock->advance(0.2);
  EXPECT_EQ(host.link.receive(Sync{}).size(), 1u);
  OneLink plain;
  EXPECT_TRUE(plain.link.receive(Sync{}).empty());
}

TEST(Link, TheHostStreamsPositionEveryTickAndStateEverySecond) {
  OneLink host;
  St st;
  st.fu = {100.0};
  st.th = std::vector<Slot>{0.5};
  int pos = 0, state = 0;
  for (int i = 0; i < 40; ++i) {
    for (const auto& m : host.link.tick(Position{}, std::nullopt, Flight{}, st)) {
      if (const auto* p = std::get_if<Pos>(&m)) {
        EXPECT_EQ(p->k, ++pos);
      }
      if (const auto* s = std::get_if<St>(&m)) {
        ++state;
        EXPECT_FALSE(s->th.has_value()) << "throttles only with extras";
      }
    }
    host.clock->advance(0.05);
  }
  EXPECT_EQ(pos, 40);
  EXPECT_EQ(state, 2);
}

}  // namespace
}  // namespace acars::cockpit
