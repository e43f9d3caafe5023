// Two links back to back through the simulated network, for each network condition.
#include <gtest/gtest.h>

#include <string>

#include "acars/shared_cockpit/link.hpp"
#include "tests/shared_cockpit/link_network.hpp"

namespace acars::cockpit {
namespace {

using linknet::Conditions;
using linknet::kConditions;
using linknet::LinkedPair;
using linknet::Pilot;
using linknet::test_profile;

using linknet::kC;
using linknet::kF;

std::string last_log(const Pilot& p) {
  return p.link.log().empty() ? "" : p.link.log().back().text;
}

// Both links agree on the roles; whoever does not host follows, and the host does not.
void expect_settled(const LinkedPair& pair, RolesNow want) {
  EXPECT_EQ(pair.captain.link.roles_now(), want);
  EXPECT_EQ(pair.first_officer.link.roles_now(), want);
  EXPECT_EQ(pair.captain.following, want.host != kC);
  EXPECT_EQ(pair.first_officer.following, want.host != kF);
}

struct RoleRow {
  const char* name;
  Seat asker;
  const char* what;
  bool accept;
  RolesNow want;
  const char* captain_log;
  const char* first_officer_log;
};

TEST(LinkPair, RolesSettleOnBothSides) {
  const RoleRow rows[] = {
      {"fo asks to fly",
       kF,
       "fly",
       true,
       {kF, kF, 1},
       "Bob is now pilot flying",
       "You are now pilot flying"},
      {"fo asks for control",
       kF,
       "control",
       true,
       {kC, kF, 1},
       "Bob took control",
       "You took control"},
      {"fo asks to host, refused",
       kF,
       "host",
       false,
       {kC, kC, 0},
       "Linked with Bob",
       "Anna said not now"},
      {"captain offers the host seat",
       kC,
       "host",
       true,
       {kF, kC, 1},
       "Bob became host",
       "You became host"},
      {"captain offers to let fly",
       kC,
       "fly",
       true,
       {kF, kF, 1},
       "Bob is now pilot flying",
       "You are now pilot flying"},
  };
  for (const Conditions& net : kConditions) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(net.name) + ": " + row.name);
      LinkedPair pair(test_profile(), net);
      pair.connect();
      pair.run(1.0);
      expect_settled(pair, {kC, kC, 0});
      Pilot& asker = row.asker == kC ? pair.captain : pair.first_officer;
      Pilot& answerer = row.asker == kC ? pair.first_officer : pair.captain;
      auto request = asker.link.request(row.what);
      ASSERT_TRUE(request.has_value());
      asker.outbox.push_back(*request);
      pair.send_from(asker);
      pair.run(1.0);
      ASSERT_TRUE(answerer.link.question().has_value());
      answerer.apply(answerer.link.answer(row.accept));
      pair.send_from(answerer);
      pair.run(2.0);
      expect_settled(pair, row.want);
      EXPECT_EQ(last_log(pair.captain), row.captain_log);
      EXPECT_EQ(last_log(pair.first_officer), row.first_officer_log);
      EXPECT_FALSE(asker.link.asked().has_value());
      EXPECT_FALSE(answerer.link.question().has_value());
    }
  }
}

TEST(LinkPair, CrossingRequestsAreBothRefused) {
  for (const Conditions& net : kConditions) {
    SCOPED_TRACE(net.name);
    LinkedPair pair(test_profile(), net);
    pair.connect();
    pair.run(1.0);
    for (Pilot* p : {&pair.captain, &pair.first_officer}) {
      auto m = p->link.request("host");
      ASSERT_TRUE(m.has_value());
      p->outbox.push_back(*m);
      pair.send_from(*p);
    }
    pair.run(2.0);
    expect_settled(pair, {kC, kC, 0});
    EXPECT_EQ(last_log(pair.captain), "Bob said not now");
    EXPECT_EQ(last_log(pair.first_officer), "Anna said not now");
    EXPECT_FALSE(pair.captain.link.question().has_value());
    EXPECT_FALSE(pair.first_officer.link.question().has_value());
  }
}

TEST(LinkPair, TheNewHostsSwitchesReachTheFollowerAfterARoleChange) {
  for (const Conditions& net : kConditions) {
    SCOPED_TRACE(net.name);
    LinkedPair pair(test_profile(), net);
    pair.first_officer.move(0, 2);
    pair.first_officer.move(2, 1);
    pair.connect();
    pair.run(1.0);
    // Until the roles move, the captain's switches lead.
    EXPECT_EQ(pair.first_officer.sim, pair.captain.sim);
    pair.first_officer.move(1, 0.5);
    pair.run(1.0);
    EXPECT_EQ(pair.captain.sim[1], Slot(0.5));
    auto m = pair.first_officer.link.request("fly");
    ASSERT_TRUE(m.has_value());
    pair.first_officer.outbox.push_back(*m);
    pair.send_from(pair.first_officer);
    pair.run(1.0);
    pair.captain.apply(pair.captain.link.answer(true));
    pair.send_from(pair.captain);
    pair.run(2.0);
    expect_settled(pair, {kF, kF, 1});
    EXPECT_EQ(pair.captain.sim, pair.first_officer.sim);
    EXPECT_EQ(pair.captain.link.differing(), 0u);
    EXPECT_EQ(pair.first_officer.link.differing(), 0u);
  }
}

struct ClashRow {
  const char* name;
  // Values each pilot moves item 0 to (negative: he leaves it), and when the first
  // officer moves it after the captain, s.
  double captain;
  double first_officer;
  double later_s;
  double want;
};

TEST(LinkPair, ASwitchClashEndsTheSameWayOnBothSides) {
  const ClashRow rows[] = {
      {"at the same moment, the host wins", 1, 2, 0.0, 1},
      {"the follower 0.3 s later, the host wins", 1, 2, 0.3, 1},
      {"the follower long after, his change stands", 1, 2, 3.0, 2},
      {"only the host", 1, -1, 0.0, 1},
      {"only the follower", -1, 2, 0.0, 2},
  };
  for (const Conditions& net : kConditions) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(net.name) + ": " + row.name);
      LinkedPair pair(test_profile(), net);
      pair.connect();
      pair.run(1.0);
      if (row.captain >= 0) pair.captain.move(0, row.captain);
      if (row.later_s > 0) pair.run(row.later_s);
      if (row.first_officer >= 0) pair.first_officer.move(0, row.first_officer);
      pair.run(3.0);
      EXPECT_EQ(pair.captain.sim[0], Slot(row.want));
      EXPECT_EQ(pair.first_officer.sim[0], Slot(row.want));
      EXPECT_EQ(pair.captain.link.agreed()[0], Slot(row.want));
      EXPECT_EQ(pair.first_officer.link.agreed()[0], Slot(row.want));
    }
  }
}

struct PauseRow {
  const char* name;
  // The captain's own pause changes: at these seconds, alternately paused and resumed.
  std::vector<double> changes;
  // The first officer's simulator at these seconds: paused or not.
  std::vector<std::pair<double, bool>> seen;
};

TEST(LinkPair, APauseIsSharedAndASecondOneSoonAfterIsDeferred) {
  const PauseRow rows[] = {
      {"pause and resume", {0, 2}, {{1, true}, {3, false}, {12, false}}},
      {"a second pause within 4 s waits for 10 s after the first",
       {0, 2, 4},
       {{1, true}, {3, false}, {5, false}, {9.5, false}, {11, true}}},
      {"a resume in between cancels the deferred pause",
       {0, 2, 4, 6},
       {{5, false}, {7, false}, {11, false}, {14, false}}},
      {"a pause 12 s after the first is taken at once", {0, 2, 12}, {{3, false}, {13, true}}},
  };
  for (const Conditions& net : kConditions) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(net.name) + ": " + row.name);
      LinkedPair pair(test_profile(), net, /*extras=*/true);
      pair.connect();
      pair.run(1.0);
      const double start = pair.clock->monotonic();
      std::size_t next_change = 0, next_check = 0;
      bool on = false;
      while (next_check < row.seen.size()) {
        const double t = pair.clock->monotonic() - start + 1e-6;
        if (next_change < row.changes.size() && t >= row.changes[next_change]) {
          on = !on;
          pair.captain.pause_by_hand(on);
          pair.send_from(pair.captain);
          ++next_change;
        }
        if (t >= row.seen[next_check].first) {
          EXPECT_EQ(pair.first_officer.paused, row.seen[next_check].second)
              << "at " << row.seen[next_check].first << " s";
          ++next_check;
        }
        pair.step();
      }
      EXPECT_EQ(pair.captain.paused, on);
    }
  }
}

TEST(LinkPair, WithoutExtrasNoPauseIsShared) {
  LinkedPair pair(test_profile(), kConditions[0]);
  pair.connect();
  pair.run(1.0);
  pair.captain.pause_by_hand(true);
  pair.send_from(pair.captain);
  pair.run(1.0);
  EXPECT_FALSE(pair.first_officer.paused);
  EXPECT_FALSE(pair.captain.link.paused());
}

TEST(LinkPair, TheFollowerSeesTheHostsFlightAndMeasuresTheRoundTrip) {
  for (const Conditions& net : kConditions) {
    SCOPED_TRACE(net.name);
    LinkedPair pair(test_profile(), net);
    pair.connect();
    // Long enough for a dozen pings, so that one round trip gets through a lossy path.
    pair.run(60.0);
    EXPECT_EQ(pair.lost > 0, net.fast_loss > 0);
    EXPECT_TRUE(pair.first_officer.link.following_now());
    const auto flight = pair.first_officer.link.following_flight();
    ASSERT_TRUE(flight.has_value());
    // The host's engines run.
    ASSERT_EQ(flight->size(), 9u);
    EXPECT_EQ(flight->back(), 1.0);
    const auto shown = pair.first_officer.link.position_now();
    ASSERT_TRUE(shown.has_value());
    EXPECT_NEAR((*shown)[pos_index::kLat], 50.0, 1e-9);
    EXPECT_EQ(pair.captain.link.position_now(), std::nullopt);
    ASSERT_TRUE(pair.captain.link.delay_ms().has_value());
    // Two crossings of at most delay plus jitter, and up to a step's wait on each side.
    EXPECT_LE(*pair.captain.link.delay_ms(), (2 * (net.delay_s + net.jitter_s) + 0.11) * 1000);
  }
}

}  // namespace
}  // namespace acars::cockpit
