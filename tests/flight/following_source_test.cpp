#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "acars/flight/loop/cockpit_seam.hpp"

namespace acars::flight {
namespace {

using sim::Snapshot;

class ScriptedSamples final : public sim::Source {
 public:
  std::deque<Snapshot> next;
  std::optional<Snapshot> read() override {
    if (next.empty()) return std::nullopt;
    Snapshot s = next.front();
    next.pop_front();
    return s;
  }
  void close() override {}
  std::string simulator_code() const override { return "xplane"; }
};

class ScriptedCockpit final : public Cockpit {
 public:
  std::optional<std::vector<double>> figures;
  bool extras = false;
  int asked = 0;
  std::optional<std::vector<double>> following_flight() override {
    ++asked;
    return figures;
  }
  bool extras_on() override { return extras; }
};

struct Follow {
  std::shared_ptr<ScriptedSamples> source = std::make_shared<ScriptedSamples>();
  std::shared_ptr<ScriptedCockpit> cockpit = std::make_shared<ScriptedCockpit>();
  // Built from the two members above, so it has to stay declared after them.
  FollowingSource following{source, cockpit};
  Snapshot own(double t, double lat = 50.0) {
    Snapshot s;
    s.t = t;
    s.lat = lat;
    s.lon = 8.0;
    s.vs_fpm = 7;
    s.groundspeed_kt = 5;
    return s;
  }
  // One sample read while the host flies `vs` with the ground flag `ground`.
  Snapshot host(double t, double vs, bool ground, double touchdown = 0, double lat = 50.0) {
    // Eight figures only: the ninth, which the first test uses for running engines, is left out
    // here.
    cockpit->figures =
        std::vector<double>{vs, 140, 138, 1.1, 20, touchdown, 900, ground ? 1.0 : 0.0};
    source->next.push_back(own(t, lat));
    return *following.read();
  }
};

TEST(FollowingSource, TheHostsFiguresReplaceTheOwnAndPositionStaysOwn) {
  Follow f;
  f.cockpit->figures = std::vector<double>{-500, 140, 138, 1.1, 20, 0, 900, 0, 1};
  f.source->next.push_back(f.own(1, 47.0));
  const Snapshot s = *f.following.read();
  EXPECT_EQ(s.vs_fpm, -500);
  EXPECT_EQ(s.ias_kt, 140);
  EXPECT_EQ(s.groundspeed_kt, 138);
  EXPECT_EQ(s.agl_ft, 20);
  EXPECT_EQ(s.pressure_alt_ft, 900);
  EXPECT_FALSE(s.on_ground);
  EXPECT_TRUE(s.engines_running);
  EXPECT_EQ(s.touchdown_vs_fpm, std::nullopt);
  EXPECT_EQ(s.lat, 47.0);
}

TEST(FollowingSource, WithoutATouchdownRateTheLastAirborneDescentIsTheLanding) {
  Follow f;
  f.host(1, -180, false);
  const Snapshot down = f.host(2, -20, true);
  EXPECT_EQ(down.touchdown_vs_fpm, -180);
  EXPECT_EQ(down.vs_fpm, 0.0);
  Follow climbing;
  // A climb of 50 ft/min before the ground flag gives a landing rate of 0, not a positive one.
  climbing.host(1, 50, false);
  EXPECT_EQ(climbing.host(2, 0, true).touchdown_vs_fpm, 0.0);
  Follow exact;
  // The host's touchdown rate comes as a positive number and is stored as a descent: 3.5 becomes
  // -3.5. It wins over the -100 of the same figures.
  EXPECT_EQ(exact.host(1, -100, true, 3.5).touchdown_vs_fpm, -3.5);
}

TEST(FollowingSource, WithExtrasAJumpOntoTheHostIsMarkedPlacedInTheFirstSecondsOnly) {
  for (const bool extras : {true, false}) {
    Follow f;
    f.cockpit->extras = extras;
    // The seconds count from this first read at t = 100. Reads at 101 and 103 are still early
    // enough to be marked; the one at 106 is not, although it jumps another 44 nm.
    EXPECT_FALSE(f.host(100, 0, true, 0, 50.0).placed);
    // 40 nm north, then staying there.
    EXPECT_EQ(f.host(101, 0, true, 0, 50.6667).placed, extras);
    EXPECT_EQ(f.host(103, 0, true, 0, 50.6667).placed, extras);
    EXPECT_FALSE(f.host(106, 0, true, 0, 51.4).placed);
  }
}

TEST(FollowingSource, NothingReadAsksNothingAndNoFiguresPassTheSampleUnchanged) {
  Follow f;
  EXPECT_EQ(f.following.read(), std::nullopt);
  EXPECT_EQ(f.cockpit->asked, 0);
  f.source->next.push_back(f.own(1));
  // The cockpit has no figures here, so even the own speeds of 7 and 5 must survive.
  EXPECT_EQ(f.following.read(), f.own(1));
}

}  // namespace
}  // namespace acars::flight
