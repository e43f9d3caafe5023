// Ground phases and the landing sequence, driven by scripted and hand-made samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/tracking/scripted_flight.hpp"
#include "tests/tracking/tracker_probe.hpp"

namespace acars::tracking {
namespace {

using testing::ahead;
using testing::between;
using testing::Field;
using testing::kFrom;
using testing::kScriptWall;
using testing::repeat;
using testing::Replay;
using testing::ScriptedFlight;
using P = Phase;

// A field 30 nm on, for short hops.
const Field kNear = ahead(kFrom, 90, 30, 364);

Snapshot parked_at(double t, bool engines = false) {
  Snapshot s;
  s.t = t;
  s.lat = kFrom.lat;
  s.lon = kFrom.lon;
  s.altitude_ft = kFrom.elevation_ft;
  s.heading = 0;
  s.on_ground = true;
  s.fuel_kg = 5000;
  s.engines_running = engines;
  s.parking_brake = true;
  s.agl_ft = 0;
  return s;
}

// Moves `s` by `metres` along `bearing`.
void move(Snapshot& s, double metres, double bearing) {
  const Field to = ahead(Field{s.lat, s.lon, 0}, bearing, metres / 1852.0, 0);
  s.lat = to.lat;
  s.lon = to.lon;
}

std::size_t count_text(const FlightTracker& tr, std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(tr.event_log().begin(), tr.event_log().end(),
                    [&](const FlightEvent& e) { return e.text == text; }));
}

std::vector<std::string> touchdown_kinds(const FlightTracker& tr) {
  std::vector<std::string> out;
  for (const auto& r : core_of(tr).touchdowns()) out.push_back(r.to_json().value("kind", ""));
  return out;
}

// Engines started, brake off, taxi, take-off, a 4,000 ft cruise and a final to kNear.
ScriptedFlight to_final(double taxi_s = 60) {
  ScriptedFlight f(kFrom, 90);
  f.wait(10)
      .engines(true)
      .wait(20)
      .brake(false)
      .mark("taxi")
      .taxi(taxi_s)
      .takeoff()
      .climb_to(4000)
      .level(60)
      .final_to(kNear);
  return f;
}

// ---------------------------------------------------------------- gate to runway

TEST(GroundPhases, EnginesRunningAtTheFirstSampleTaxiStraightOut) {
  ScriptedFlight f(kFrom, 90);
  f.engines(true).wait(10).brake(false).mark("taxi").taxi(40).takeoff().climb_to(3000);
  Replay r;
  r.feed_all(f.samples());
  EXPECT_EQ(r.phases(), (std::vector<Phase>{P::kTaxiOut, P::kTakeoff, P::kClimb}));
  // Block off once, back-dated to the first taxiing sample, with its wall time.
  const double first_taxi = f.at("taxi") + 0.5;
  ASSERT_TRUE(r.tr.block_off());
  EXPECT_DOUBLE_EQ(*r.tr.block_off(), first_taxi);
  EXPECT_DOUBLE_EQ(*r.entered(P::kTaxiOut), first_taxi + kTaxiStartS);
  EXPECT_EQ(core_of(r.tr).wall_times().at(WallMark::kBlockOff), kScriptWall + first_taxi);
  EXPECT_EQ(core_of(r.tr).wall_times().at(WallMark::kTaxi), kScriptWall + first_taxi);
  EXPECT_EQ(core_of(r.tr).wall_times().at(WallMark::kTakeoff),
            kScriptWall + *core_of(r.tr).takeoff_t());
  EXPECT_NEAR(*core_of(r.tr).takeoff_t(), f.at("liftoff") + kFastSampleS, 1e-6);
  EXPECT_EQ(core_of(r.tr).airborne_t(), *core_of(r.tr).takeoff_t());
  EXPECT_TRUE(r.tr.fuel_takeoff());
  EXPECT_EQ(core_of(r.tr).weight_takeoff(), 60000);
}

struct PushCase {
  const char* name;
  bool engines;
  double step_m;   // per 1 s sample
  double bearing;  // of the movement; the nose points north
  double kt;
  Phase expect;
  double block_off_after;  // seconds after the first moving sample; < 0 for none
};

// Pushing needs 3 s and more than 5 m from the push start; a powered pushback counts as
// pushing, not taxiing.
TEST(GroundPhases, PushbackNeedsTimeAndDistance) {
  const PushCase cases[] = {
      {"engines off, 4 m", false, 0.5, 180, 2, P::kBoarding, -1},
      {"engines off, 6 m", false, 0.75, 180, 2, P::kPushback, 0},
      {"powered pushback", true, 0.75, 180, 2, P::kPushback, 0},
      {"creeping forward with engines", true, 0.75, 0, 2, P::kPreflight, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Replay r;
    Snapshot s = parked_at(100, c.engines);
    r.feed(s);
    s.parking_brake = false;
    r.feed_all(repeat(s, 9, 1.0, [&](Snapshot& x, int) {
      x.groundspeed_kt = c.kt;
      move(x, c.step_m, c.bearing);
    }));
    EXPECT_EQ(r.tr.phase(), c.expect);
    if (c.block_off_after < 0) {
      EXPECT_FALSE(r.tr.block_off());
      continue;
    }
    ASSERT_TRUE(r.tr.block_off());
    EXPECT_DOUBLE_EQ(*r.tr.block_off(), 101 + c.block_off_after);
    EXPECT_EQ(core_of(r.tr).wall_times().at(WallMark::kBlockOff), kScriptWall + 101);
    // 0.75 m a sample from the start mark at 101: more than 5 m at 108.
    EXPECT_DOUBLE_EQ(*r.entered(P::kPushback), 108);
  }
}

// A parking-brake reading stuck on while the aircraft taxis at 8 kt: after 10 s the reading is
// ignored with one warning, and taxi out starts in that sample with block off at the start.
TEST(GroundPhases, StuckParkingBrakeIsIgnoredAfterTenSeconds) {
  Replay r;
  Snapshot s = parked_at(100, true);
  r.feed(s);
  s.heading = 90;
  r.feed_all(repeat(s, 80, 0.5, [](Snapshot& x, int) {
    x.groundspeed_kt = 8;
    move(x, 8 * 1852.0 / 3600 * 0.5, 90);
  }));
  EXPECT_EQ(count_text(r.tr, "Parking brake reading ignored: the aircraft is moving"), 1u);
  EXPECT_TRUE(r.tr.ground_work().brake_ignored());
  EXPECT_EQ(r.phases(), std::vector<Phase>{P::kTaxiOut});
  EXPECT_DOUBLE_EQ(*r.entered(P::kTaxiOut), 100.5 + kBrakeStuckS);
  EXPECT_DOUBLE_EQ(*r.tr.block_off(), 100.5);
  EXPECT_EQ(core_of(r.tr).wall_times().at(WallMark::kTaxi), kScriptWall + 100.5);
}

// Lifting off slowly and hovering 5 s between 20 and 2,000 ft is a take-off, dated at the
// start of the hover; 19 ft is no hover.
TEST(GroundPhases, HoverTakeOff) {
  for (double agl : {30.0, 19.0}) {
    SCOPED_TRACE(agl);
    Replay r;
    Snapshot s = parked_at(100, true);
    r.feed(s);
    s.parking_brake = false;
    r.feed_all(repeat(s, 14, 0.5, [&](Snapshot& x, int) {
      x.on_ground = false;
      x.groundspeed_kt = 10;
      x.agl_ft = agl;
      x.altitude_ft = kFrom.elevation_ft + agl;
    }));
    if (agl < kHoverTakeoffAglFt) {
      EXPECT_EQ(r.tr.phase(), P::kPreflight);
      EXPECT_FALSE(r.tr.block_off());
      continue;
    }
    EXPECT_EQ(r.phases().front(), P::kTakeoff);
    EXPECT_DOUBLE_EQ(*r.entered(P::kTakeoff), 105.5);
    EXPECT_DOUBLE_EQ(*r.tr.block_off(), 100.5);
    EXPECT_EQ(core_of(r.tr).wall_times().at(WallMark::kBlockOff), kScriptWall + 100.5);
    EXPECT_DOUBLE_EQ(*core_of(r.tr).takeoff_t(), 100.5);
    EXPECT_DOUBLE_EQ(core_of(r.tr).airborne_t(), 100.5);
  }
}

// Away from the departure airport nothing starts on the ground, but a fast take-off counts with
// block off at the lift-off.
TEST(GroundPhases, HoldBlockOffAllowsOnlyAFastTakeOff) {
  ScriptedFlight f(kFrom, 90);
  f.engines(true).wait(5).brake(false).taxi(60).takeoff().climb_to(3000);
  Replay r;
  r.tr.set_hold_block_off(true);
  r.feed_all(f.samples());
  EXPECT_EQ(r.phases(), (std::vector<Phase>{P::kTakeoff, P::kClimb}));
  EXPECT_NEAR(*r.tr.block_off(), f.at("liftoff") + kFastSampleS, 1e-6);
  EXPECT_FALSE(core_of(r.tr).wall_times().contains(WallMark::kTaxi));
}

// ---------------------------------------------------------------- wheel height

TEST(GroundPhases, WheelHeightOffset) {
  Replay r;
  Snapshot s = parked_at(100, true);
  s.agl_ft = 35;  // beyond a sensor offset
  r.feed(s);
  EXPECT_FALSE(core_of(r.tr).agl_ground_ft());
  s.t += 1;
  s.agl_ft = 4;
  r.feed(s);
  EXPECT_EQ(core_of(r.tr).agl_ground_ft(), 4);
  EXPECT_EQ(r.tr.last()->agl_ft, 0);
  struct Case {
    double raw, shown;
  };
  s.on_ground = false;
  s.groundspeed_kt = 150;
  for (const Case c : {Case{54, 50}, Case{2, 0}, Case{4, 0}}) {
    s.t += 1;
    s.agl_ft = c.raw;
    r.feed(s);
    EXPECT_EQ(r.tr.last()->agl_ft, c.shown) << c.raw;
  }
  EXPECT_EQ(r.tr.phase(), P::kTakeoff);
  // After the take-off a low reading on the ground no longer moves the offset.
  s.on_ground = true;
  s.groundspeed_kt = 0;
  s.agl_ft = 1;
  r.feed(s);
  EXPECT_EQ(core_of(r.tr).agl_ground_ft(), 4);
}

// ---------------------------------------------------------------- back on the ground

// Back on the ground 50 s after the first lift-off: the take-off does not count.
TEST(GroundPhases, BackOnTheGroundStraightAfterTheFirstLiftOff) {
  ScriptedFlight f(kFrom, 90);
  f.engines(true).wait(5).brake(false).taxi(30).takeoff();  // about 30 s to 1,000 ft
  const double up = f.at("liftoff");
  f.level(50 - (f.state().t - up)).set([](Snapshot& s) {
    s.on_ground = true;
    s.altitude_ft = kFrom.elevation_ft;
    s.vs_fpm = 0;
  });
  f.taxi(20, 60).roll_out(20);
  Replay r;
  r.feed_all(f.samples());
  const FlightTracker& tr = r.tr;
  EXPECT_EQ(r.phases(), (std::vector<Phase>{P::kTaxiOut, P::kTakeoff, P::kClimb, P::kTaxiOut}));
  EXPECT_FALSE(core_of(tr).takeoff_t());
  EXPECT_FALSE(tr.fuel_takeoff());
  EXPECT_FALSE(core_of(tr).weight_takeoff());
  EXPECT_FALSE(core_of(tr).wall_times().contains(WallMark::kTakeoff));
  EXPECT_FALSE(tr.flaps_at().contains("takeoff"));
  EXPECT_TRUE(core_of(tr).touchdowns().empty());
  // The pilot is told why the flight does not end.
  EXPECT_EQ(count_text(tr,
                       "Back on the ground less than a minute after lift-off: too short to "
                       "count as a flight. Tracking waits for the next take-off."),
            1u);
  const double block_off = *tr.block_off();

  // The next take-off is the first one, and block off stays where it was.
  ScriptedFlight g = f;
  g.takeoff(150).climb_to(3000);
  Replay r2;
  r2.feed_all(g.samples());
  EXPECT_EQ(r2.phases(), (std::vector<Phase>{P::kTaxiOut, P::kTakeoff, P::kClimb, P::kTaxiOut,
                                             P::kTakeoff, P::kClimb}));
  EXPECT_NEAR(*core_of(r2.tr).takeoff_t(), g.at("liftoff") + kFastSampleS, 1e-6);
  EXPECT_DOUBLE_EQ(*r2.tr.block_off(), block_off);
}

// A touch-and-go, then back on the ground 40 s later: the earlier landing counts again.
TEST(GroundPhases, BackOnTheGroundStraightAfterATouchAndGo) {
  ScriptedFlight f = to_final();
  f.land().taxi(12, 130).mark("roll").takeoff(140);
  const double up = f.at("liftoff");
  Replay r;
  r.feed_all(f.samples());
  ASSERT_EQ(r.tr.phase(), P::kClimb);
  EXPECT_EQ(touchdown_kinds(r.tr), std::vector<std::string>{"touch_and_go"});
  const double first_takeoff = *core_of(r.tr).takeoff_t();
  EXPECT_LT(first_takeoff, f.at("touchdown"));
  EXPECT_NEAR(core_of(r.tr).airborne_t(), up + kFastSampleS, 1e-6);
  ASSERT_TRUE(core_of(r.tr).go_around_ground());
  EXPECT_NEAR(*core_of(r.tr).go_around_ground(), kNear.elevation_ft, 1);

  f.level(40 - (f.state().t - up)).set([](Snapshot& s) {
    s.on_ground = true;
    s.altitude_ft = kNear.elevation_ft;
    s.vs_fpm = 0;
  });
  const double back = f.state().t;
  f.roll_out(15);
  r.feed_all(between(f.samples(), back, 1e18));
  EXPECT_EQ(r.tr.phase(), P::kTaxiIn);
  EXPECT_EQ(r.changes.at(r.changes.size() - 2).second, P::kLanded);
  EXPECT_EQ(touchdown_kinds(r.tr), std::vector<std::string>{"landing"});
  EXPECT_EQ(
      count_text(r.tr, "Back on the ground straight after lift-off; the earlier landing counts"),
      1u);
  EXPECT_DOUBLE_EQ(*core_of(r.tr).takeoff_t(), first_takeoff);
}

// ---------------------------------------------------------------- touchdowns

// A touchdown whose last airborne sample is more than 3 s old is not seen.
TEST(GroundPhases, StaleTouchdownIsRecordedAsNotSeen) {
  for (double gap : {4.0, 2.0}) {
    SCOPED_TRACE(gap);
    ScriptedFlight f = to_final();
    f.land().roll_out(20).taxi(10, 20);
    const double td = f.at("touchdown") + kFastSampleS;
    std::vector<Snapshot> samples = between(f.samples(), 0, td - gap);
    for (const auto& s : between(f.samples(), td, 1e18)) samples.push_back(s);
    Replay r;
    r.feed_all(samples);
    ASSERT_TRUE(r.entered(P::kLanded));
    EXPECT_DOUBLE_EQ(*r.entered(P::kLanded), td);
    ASSERT_EQ(core_of(r.tr).touchdowns().size(), 1u);
    const bool stale = gap > kTouchdownMaxAgeS;
    EXPECT_EQ(r.tr.ground_work().missed(), stale);
    EXPECT_EQ(core_of(r.tr).landing_rate_source(), stale ? "missed" : "samples");
    EXPECT_EQ(r.tr.landing_rate_fpm().has_value(), !stale);
    const std::size_t lines = count_text(r.tr,
                                         "Landing not seen (no data during the touchdown): landed "
                                         "now, the landing rate is not measured");
    EXPECT_EQ(lines, stale ? 1u : 0u);
  }
}

// An airborne phase with the aircraft slow on the ground for 20 s: a landing that was not seen.
TEST(GroundPhases, SlowOnTheGroundInAnAirbornePhase) {
  ScriptedFlight f = to_final();
  std::vector<Snapshot> samples = f.samples();
  Replay r;
  r.feed_all(samples);
  ASSERT_EQ(r.tr.phase(), P::kApproach);
  Snapshot s = samples.back();
  s.t += 30;
  s.on_ground = true;
  s.altitude_ft = kNear.elevation_ft;
  s.agl_ft = 0;
  s.vs_fpm = 0;
  s.groundspeed_kt = 10;
  r.feed(s);
  r.feed_all(repeat(s, 44, 0.5));
  ASSERT_TRUE(r.entered(P::kLanded));
  EXPECT_DOUBLE_EQ(*r.entered(P::kLanded), s.t + kMissedLandingS);
  EXPECT_EQ(r.tr.phase(), P::kTaxiIn);
  EXPECT_TRUE(r.tr.ground_work().missed());
  EXPECT_FALSE(r.tr.ground_work().ground_slow_since());
  EXPECT_EQ(core_of(r.tr).landing_rate_source(), "missed");
}

struct BounceCase {
  const char* name;
  std::vector<std::pair<double, double>> hops;  // seconds in the air, peak ft
  bool heights;                                 // agl_ft is read during the hops
  int bounces;
};

// Hops after the touchdown: 0.5 s and 1.5 ft make a bounce, counted once, with one bounce
// record at its contact; the contact's load factor goes to the bounce record.
TEST(GroundPhases, Bounces) {
  const BounceCase cases[] = {
      {"0.6 s at 3 ft", {{0.6, 3}}, true, 1},
      {"0.3 s at 1 ft", {{0.3, 1}}, true, 0},
      {"0.4 s at 3 ft", {{0.4, 3}}, true, 0},
      {"0.6 s at 1 ft", {{0.6, 1}}, true, 0},
      {"0.6 s, no height read", {{0.6, 3}}, false, 1},
      {"two bounces", {{0.6, 3}, {1.5, 6}}, true, 2},
      {"a bounce and a short hop", {{0.6, 3}, {0.3, 1}}, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedFlight f = to_final();
    f.land().taxi(1, 135);
    std::vector<std::pair<double, double>> contacts;  // (contact time, hop start)
    for (const auto& [seconds, peak] : c.hops) {
      const double start = f.state().t;
      f.hop(seconds, peak);
      contacts.emplace_back(f.state().t, start);
      f.taxi(1, 130);
    }
    f.roll_out(20).taxi(10, 20);
    const double td = f.at("touchdown") + kFastSampleS;
    std::vector<Snapshot> samples = f.samples();
    for (auto& s : samples) {
      if (!c.heights && !s.on_ground && s.t > td) s.agl_ft.reset();
      s.g_force = 1.0;
      if (s.t >= td && s.t < td + 0.5) s.g_force = 1.3;
      for (const auto& [contact, start] : contacts)
        if (s.on_ground && s.t >= contact && s.t < contact + 0.5) s.g_force = 1.7;
    }
    Replay r;
    r.feed_all(samples);
    const FlightTracker& tr = r.tr;
    EXPECT_EQ(core_of(tr).bounces(), c.bounces);
    const std::vector<Phase> phases = r.phases();
    EXPECT_EQ(phases.back(), P::kTaxiIn);
    EXPECT_EQ(std::count(phases.begin(), phases.end(), P::kLanded), 1);
    std::vector<std::string> kinds{"landing"};
    for (int i = 0; i < c.bounces; ++i) kinds.push_back("bounce");
    EXPECT_EQ(touchdown_kinds(tr), kinds);
    EXPECT_EQ(core_of(tr).landing_g(), 1.3);
    EXPECT_EQ(core_of(tr).touchdowns()[0].to_json()["g"], 1.3);
    for (std::size_t i = 1; i < core_of(tr).touchdowns().size(); ++i)
      EXPECT_EQ(core_of(tr).touchdowns()[i].to_json()["g"], 1.7);
    EXPECT_FALSE(tr.ground_work().airborne_since_touchdown());
    EXPECT_FALSE(tr.ground_work().bounce_since());
    // The roll-out line tells the same count.
    const std::string counted = c.bounces == 0   ? ""
                                : c.bounces == 1 ? " (1 bounce)"
                                                 : " (" + std::to_string(c.bounces) + " bounces)";
    EXPECT_EQ(count_text(tr, "Runway roll-out complete" + counted + ", 1.30 G"), 1u);
  }
}

// ---------------------------------------------------------------- parking

struct ParkCase {
  const char* name;
  bool manual_finish;
  bool engines_off;
  bool brake;
  bool finish;
  bool arrived;
  bool waiting;
};

TEST(GroundPhases, Parking) {
  const ParkCase cases[] = {
      {"engines off", false, true, false, false, true, false},
      {"manual finish, brake set", true, true, true, false, true, false},
      {"manual finish, brake released", true, true, false, false, false, true},
      {"engines running", false, false, true, false, false, false},
      {"engines running, finish requested", false, false, false, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedFlight f = to_final();
    f.land()
        .roll_out(20)
        .taxi(20, 15)
        .wait(1)
        .brake(c.brake)
        .engines(!c.engines_off)
        .mark("stop")
        .wait(600);
    Replay r;
    r.tr.set_manual_finish(c.manual_finish);
    const auto& samples = f.samples();
    r.feed_all(between(samples, 0, f.at("stop")));
    ASSERT_EQ(r.tr.phase(), P::kTaxiIn);
    if (c.finish) r.tr.request_finish();
    r.feed_all(between(samples, f.at("stop"), 1e18));
    EXPECT_EQ(r.tr.done(), c.arrived);
    EXPECT_EQ(r.tr.waiting_for_finish(), c.waiting);
    // Engines off: parked 10 s after the first sample without them; a finish request
    // arrives on the first stopped sample after it.
    if (c.arrived) {
      const double stop = f.at("stop");
      EXPECT_DOUBLE_EQ(*core_of(r.tr).block_on(), c.finish ? stop : stop + 0.5 + kParkedS);
    }
  }
}

// Waiting for a finish ends when the brake is set, and moving again clears the wait.
TEST(GroundPhases, WaitingForAFinishByHand) {
  ScriptedFlight f = to_final();
  f.land().roll_out(20).taxi(20, 15).wait(1).brake(false).engines(false).wait(30).mark("waited");
  f.taxi(5, 5).mark("moved").wait(30).brake(true).mark("braked").wait(12);
  Replay r;
  r.tr.set_manual_finish(true);
  const auto& all = f.samples();
  r.feed_all(between(all, 0, f.at("waited")));
  EXPECT_TRUE(r.tr.waiting_for_finish());
  r.feed_all(between(all, f.at("waited"), f.at("moved")));
  EXPECT_FALSE(r.tr.waiting_for_finish());
  r.feed_all(between(all, f.at("moved"), f.at("braked")));
  EXPECT_TRUE(r.tr.waiting_for_finish());
  EXPECT_FALSE(r.tr.done());
  r.feed_all(between(all, f.at("braked"), 1e18));
  EXPECT_TRUE(r.tr.done());
}

// ---------------------------------------------------------------- paused time

TEST(GroundPhases, PausedTimeCountsAfterBlockOffOnly) {
  Replay r;
  Snapshot s = parked_at(100, true);
  s.paused = true;
  r.feed(s);
  r.feed_all(repeat(s, 10, 0.5));
  EXPECT_EQ(core_of(r.tr).paused_seconds(), 0);

  ScriptedFlight f(kFrom, 90);
  f.engines(true)
      .wait(5)
      .brake(false)
      .taxi(20)
      .mark("paused_taxi")
      .taxi(5)
      .mark("go")
      .taxi(20)
      .takeoff()
      .climb_to(5000)
      .mark("paused_air")
      .level(30)
      .mark("air_end")
      .level(100)
      .mark("gap")
      .level(10);
  std::vector<Snapshot> samples = f.samples();
  for (auto& x : samples) {
    const bool ground = x.t >= f.at("paused_taxi") && x.t < f.at("go");
    const bool air = x.t >= f.at("paused_air") && x.t < f.at("air_end");
    x.paused = ground || air;
  }
  // A paused sample after 100 s without data counts 60 s.
  std::vector<Snapshot> fed = between(samples, 0, f.at("gap"));
  Snapshot late = samples.back();
  late.t += 100;
  late.paused = true;
  fed.push_back(late);
  Replay r2;
  r2.feed_all(fed);
  EXPECT_NEAR(core_of(r2.tr).paused_seconds(), 5 + 30 + 60, 1e-6);
  EXPECT_NEAR(core_of(r2.tr).paused_air_seconds(), 30 + 60, 1e-6);
}

}  // namespace
}  // namespace acars::tracking
