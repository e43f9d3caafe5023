/*
 * Feeds numbered frames with their sender and arrival times into a Smoother and checks the
 * position it shows for a given local time. An estimated offset links the two clocks: add updates
 * it from arrival time minus sender time, and at goes back by it and by kDelay to pick the sender
 * time to show. The table tests interpolate on its own, and offset_after replays a path that turns
 * slower to follow the offset itself.
 */
#include "acars/shared_cockpit/smoother.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace acars::cockpit {
namespace {

using namespace pos_index;

// The velocities stay zero, so extrapolating from this position leaves it where it is.
Position at_rest(double lat = 50.0, double lon = 8.0) {
  Position p{};
  p[kLat] = lat;
  p[kLon] = lon;
  p[kAlt] = 1000;
  return p;
}

// A position whose latitude runs with the sender's clock, so a shown latitude tells the
// sender time shown.
Position on_track(double ts) {
  Position p = at_rest();
  p[kLat] = ts / 1000.0;
  return p;
}

struct AngleRow {
  const char* name;
  std::size_t index;
  double a;
  double b;
  double f;
  double want;
};

class AngleTable : public ::testing::TestWithParam<AngleRow> {};

// From 350 to 10 the short way is 20 degrees through north, so halfway gives 350 + 10 = 360, shown
// as 0. The on-ground flag is not blended: it switches from a's value to b's at a fraction of one
// half.
TEST_P(AngleTable, InterpolatesTheShortWayRound) {
  const AngleRow& row = GetParam();
  Position a = at_rest();
  Position b = at_rest();
  a[row.index] = row.a;
  b[row.index] = row.b;
  EXPECT_NEAR(interpolate(a, b, row.f)[row.index], row.want, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Wrap, AngleTable,
    ::testing::Values(AngleRow{"HeadingThroughNorth", kHeading, 350, 10, 0.5, 0},
                      AngleRow{"LongitudeThroughTheDateLine", kLon, 179, -179, 0.5, -180},
                      AngleRow{"BankThroughInverted", kBank, -170, 170, 0.25, -175},
                      AngleRow{"OnGroundJustBelowHalf", kOnGround, 0, 1, 0.49, 0},
                      AngleRow{"OnGroundAtHalf", kOnGround, 0, 1, 0.5, 1},
                      AngleRow{"AltitudeLinear", kAlt, 1000, 2000, 0.25, 1250}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Smoother, NothingBeforeTheFirstFrameThenThatFrameAtAnyTime) {
  Smoother s;
  EXPECT_FALSE(s.at(100).has_value());
  s.add(1, 100.0, at_rest(51), 100.2);
  for (double now : {0.0, 100.0, 100.32, 500.0}) {
    ASSERT_TRUE(s.at(now).has_value());
    EXPECT_EQ((*s.at(now))[kLat], 51);
  }
}

TEST(Smoother, RepeatedOrOlderFramesChangeNothing) {
  Smoother s;
  s.add(5, 100.0, at_rest(51), 100.2);
  // Taking this repeat would lower the offset from 0.2 to 0.1, and taking the older frame below
  // would lower it to 0.06.
  s.add(5, 100.0, at_rest(52), 100.1);
  s.add(4, 100.05, at_rest(53), 100.11);
  EXPECT_EQ(s.frame_count(), 1U);
  EXPECT_NEAR(*s.offset(), 0.2, 1e-12);
  EXPECT_EQ((*s.at(101))[kLat], 51);
}

TEST(Smoother, PlaysTheTrackAConstantGapAndTheDelayBehind) {
  Smoother s;
  const double gap = 0.3;
  for (int k = 1; k <= 40; ++k) {
    double ts = 1000.0 + k * 0.05;
    s.add(k, ts, on_track(ts), ts + gap);
  }
  double now = 1000.0 + 1.5 + gap;
  double shown_ts = (*s.at(now))[kLat] * 1000.0;
  // Now is 1001.8 and the gap 0.3, so the sender time shown is 1001.5 less kDelay, which lies
  // between received frames.
  EXPECT_NEAR(shown_ts, now - gap - kDelay, 1e-6);
}

TEST(Smoother, ExtrapolatesHalfASecondAlongTheVelocityThenStands) {
  Smoother s;
  Position p = at_rest(0.0, 0.0);
  p[kHeading] = 90;  // east
  p[kVz] = 100;      // ft/s forward
  p[kVy] = 10;       // ft/s up
  s.add(1, 1000.0, p, 1000.0);
  s.add(2, 1000.05, p, 1000.05);
  Position at_quarter = *s.at(1000.05 + kDelay + 0.25);
  // On the equator a degree of longitude is as long as one of latitude.
  EXPECT_NEAR(at_quarter[kLon], 100 * 0.25 / kFeetPerDegreeLat, 1e-9);
  EXPECT_NEAR(at_quarter[kLat], 0.0, 1e-9);
  EXPECT_NEAR(at_quarter[kAlt], 1000 + 2.5, 1e-9);
  Position later = *s.at(1000.05 + kDelay + 5);
  EXPECT_NEAR(later[kLon], 100 * 0.5 / kFeetPerDegreeLat, 1e-9);
  EXPECT_NEAR(later[kAlt], 1005, 1e-9);
}

TEST(Smoother, ExtrapolationNearThePoleStaysBounded) {
  Position p = at_rest(90.0, 10.0);
  p[kHeading] = 90;
  p[kVz] = 100;
  Position q = extrapolate(p, 0.5);
  // The cosine of the latitude is almost zero here; a floor of 0.01 keeps the division bounded.
  EXPECT_NEAR(q[kLon], 10.0 + 100 * 0.5 / (kFeetPerDegreeLat * 0.01), 1e-9);
  EXPECT_EQ(q[kLat], 90.0);
}

// Frames every 0.05 s with the gap `base` for 10 s, then `base + rise` for `seconds_after`.
double offset_after(double rise, double seconds_after) {
  Smoother s;
  const double base = 0.1;
  const int before = 200;
  const int after = static_cast<int>(std::lround(seconds_after / 0.05));
  for (int k = 1; k <= before + after; ++k) {
    double ts = 1000.0 + (k - 1) * 0.05;
    s.add(k, ts, on_track(ts), ts + (k <= before ? base : base + rise));
  }
  return *s.offset();
}

TEST(Smoother, ASlowerPathSlewsTheOffsetAfterTwoSeconds) {
  // Within the path window the old minimum holds.
  EXPECT_NEAR(offset_after(0.3, 1.5), 0.1, 1e-9);
  // Two seconds of arrivals after the old minimum's (1.65 s of sender time here) it goes,
  // and the estimate moves 0.1 s per second.
  EXPECT_NEAR(offset_after(0.3, 3.0), 0.1 + 0.1 * (3.0 - 1.65), 0.011);
  // Slewing for the whole time would pass 0.4, so the estimate must stop at the new gap.
  EXPECT_NEAR(offset_after(0.3, 6.0), 0.4, 1e-9);
}

TEST(Smoother, ARiseOverHalfASecondIsTakenAtOnce) {
  // Slewing alone would leave the offset below 0.2 by now.
  EXPECT_NEAR(offset_after(0.6, 2.2), 0.7, 1e-9);
}

}  // namespace
}  // namespace acars::cockpit
