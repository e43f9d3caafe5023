// Airborne phases, levels, step downs, go-arounds and the top of descent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "acars/common/clock.hpp"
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

Json booking_to(const Field& to, std::optional<double> plan_ft) {
  Json b = {
      {"departure",
       {{"icao", "EDDF"}, {"lat", kFrom.lat}, {"lon", kFrom.lon}, {"elevation_ft", 364}}},
      {"arrival",
       {{"icao", "LSZH"}, {"lat", to.lat}, {"lon", to.lon}, {"elevation_ft", to.elevation_ft}}}};
  if (plan_ft) b["flight_plan"] = {{"cruise_ft", *plan_ft}};
  return b;
}

// Lined up on the runway with the engines running.
ScriptedFlight lined_up() {
  ScriptedFlight f(kFrom, 135);
  f.engines(true).wait(5).brake(false).taxi(20);
  return f;
}

std::vector<FlightEvent> starting(const FlightTracker& tr, std::string_view prefix) {
  std::vector<FlightEvent> out;
  for (const auto& e : tr.event_log())
    if (e.text.rfind(prefix, 0) == 0) out.push_back(e);
  return out;
}

std::string wall_at(double t) { return iso_utc(kScriptWall + t); }

// ---------------------------------------------------------------- climb and level

TEST(AirPhases, ClimbLeavesTakeoffOnTheFirstSample) {
  ScriptedFlight f = lined_up();
  f.takeoff().climb_to(8000, 1500);
  Replay r;
  r.feed_all(f.samples());
  ASSERT_TRUE(r.entered(P::kClimb));
  // The lift-off sample takes off; the next one already climbs.
  EXPECT_NEAR(*r.entered(P::kClimb), *r.entered(P::kTakeoff) + kFastSampleS, 1e-6);
}

struct LevelCase {
  const char* name;
  double level_ft;
  std::optional<double> plan_ft;
  double from_s, to_s;  // cruise entered this long after levelling; from < 0: never
};

// A level counts as cruise once 60 s of it are in the window; below 10,000 ft only after a
// hold of 300 s (600 s with a planned level elsewhere), and never below 3,000 ft above ground.
TEST(AirPhases, LevelOffs) {
  const LevelCase cases[] = {
      {"FL350, planned", 35000, 35000, 45, 61},
      {"FL350, no plan", 35000, std::nullopt, 45, 61},
      {"5,000 ft, planned FL350", 5000, 35000, 575, 601},
      {"5,000 ft, planned 5,000 ft", 5000, 5000, 45, 61},
      {"5,000 ft, no plan", 5000, std::nullopt, 275, 301},
      {"2,800 ft (2,436 ft above ground)", 2800, std::nullopt, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedFlight f = lined_up();
    f.takeoff().climb_to(c.level_ft).mark("level").level(900);
    Replay r;
    r.tr.use_booking(booking_to(ahead(kFrom, 135, 400, 1487), c.plan_ft));
    r.feed_all(f.samples());
    const auto cruise = r.entered(P::kCruise);
    if (c.from_s < 0) {
      EXPECT_FALSE(cruise);
      EXPECT_EQ(r.tr.phase(), P::kClimb);
      continue;
    }
    ASSERT_TRUE(cruise);
    EXPECT_GE(*cruise - f.at("level"), c.from_s);
    EXPECT_LE(*cruise - f.at("level"), c.to_s);
    EXPECT_EQ(r.tr.air_work().level_alt(), c.level_ft);
    EXPECT_EQ(r.phases(), (std::vector<Phase>{P::kTaxiOut, P::kTakeoff, P::kClimb, P::kCruise}));
  }
}

// In cruise at FL350, a 200 ft oscillation with moments of -600 ft/min stays cruise.
TEST(AirPhases, CruiseRidesOutAnOscillation) {
  ScriptedFlight f = lined_up();
  f.takeoff().climb_to(35000).level(120).mark("wave");
  const double from = f.at("wave");
  f.with([from](Snapshot& s) {
    const double w = 2 * std::numbers::pi / 120;
    s.altitude_ft += 200 * std::sin(w * (s.t - from));
    s.pressure_alt_ft = s.altitude_ft;
    s.vs_fpm = 200 * w * 60 * std::cos(w * (s.t - from));
  });
  f.level(1200);
  Replay r;
  r.tr.use_booking(booking_to(ahead(kFrom, 135, 600, 1487), 35000));
  r.feed_all(f.samples());
  EXPECT_EQ(r.phases().back(), P::kCruise);
  EXPECT_LT(*r.entered(P::kCruise), from);
  EXPECT_EQ(r.tr.air_work().level_alt(), 35000);
}

// ---------------------------------------------------------------- descent and the top of descent

struct DescentCase {
  const char* name;
  double fpm;
  double arrival_nm;  // from the level-off point
  bool logged;
};

// The top of descent waits until 5,000 ft are lost or 600 s have passed, and never while far
// out; its line carries the time the descent began.
TEST(AirPhases, TopOfDescentIsConfirmedLateAndStampedEarly) {
  const DescentCase cases[] = {
      {"5,000 ft lost", 1800, 100, true},
      {"600 s passed", 400, 100, true},
      {"far out", 1800, 400, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedFlight f = lined_up();
    f.takeoff().climb_to(35000).level(300, 0).mark("cruise");
    const Field to =
        ahead(Field{f.state().lat, f.state().lon, 0}, f.state().heading, c.arrival_nm, 1487);
    f.descend_to(20000, c.fpm, 280);
    Replay r;
    r.tr.use_booking(booking_to(to, 35000));
    std::optional<double> confirmed;
    r.after_feed = [&](FlightTracker& tr, Phase, const Snapshot& s) {
      if (!confirmed && tr.air_work().tod_logged()) confirmed = s.t;
    };
    r.feed_all(f.samples());
    const auto descent = r.entered(P::kDescent);
    ASSERT_TRUE(descent);
    // Descending faster than 300 ft/min and 400 ft under the level, wanted for 20 s.
    const double below_400 = f.at("cruise") + 400.0 / c.fpm * 60;
    EXPECT_NEAR(*descent, below_400 + kPhaseSettleS, 1.0);
    const auto tod = starting(r.tr, "Top of descent from ");
    const auto moments = std::count(core_of(r.tr).moments().begin(), core_of(r.tr).moments().end(),
                                    "top_of_descent");
    if (!c.logged) {
      EXPECT_TRUE(tod.empty());
      EXPECT_TRUE(r.tr.air_work().tod_pending());
      EXPECT_EQ(moments, 0);
      continue;
    }
    ASSERT_EQ(tod.size(), 1u);
    EXPECT_EQ(tod[0].text, "Top of descent from FL350");
    EXPECT_EQ(tod[0].at, wall_at(*descent));
    EXPECT_EQ(moments, 1);
    ASSERT_TRUE(confirmed);
    const double lost_5000 = f.at("cruise") + kTodConfirmFt / c.fpm * 60;
    EXPECT_NEAR(*confirmed, std::min(lost_5000, *descent + kTodConfirmS), 1.0);
  }
}

// Far out the top of descent stays pending however far the descent goes; reaching the approach
// confirms it, dated at the start of the descent.
TEST(AirPhases, TopOfDescentConfirmedByTheApproachWhenFarOut) {
  ScriptedFlight f = lined_up();
  f.takeoff().climb_to(35000).level(300);
  const Field to = ahead(Field{f.state().lat, f.state().lon, 0}, f.state().heading, 600, 1487);
  f.descend_to(9000).gear(true).descend_to(3000).level(30);
  Replay r;
  r.tr.use_booking(booking_to(to, 35000));
  std::optional<double> confirmed;
  r.after_feed = [&](FlightTracker& tr, Phase, const Snapshot& s) {
    if (!confirmed && tr.air_work().tod_logged()) confirmed = s.t;
  };
  r.feed_all(f.samples());
  ASSERT_EQ(r.tr.phase(), P::kApproach);
  ASSERT_TRUE(confirmed);
  EXPECT_EQ(*confirmed, *r.entered(P::kApproach));
  const auto tod = starting(r.tr, "Top of descent from ");
  ASSERT_EQ(tod.size(), 1u);
  EXPECT_EQ(tod[0].at, wall_at(*r.entered(P::kDescent)));
}

// A level held 200 s during an unconfirmed descent far from the arrival is a step down: cruise
// again, with its own line, and no top of descent.
TEST(AirPhases, StepDownFarFromTheArrival) {
  ScriptedFlight f = lined_up();
  f.takeoff().climb_to(35000).level(300);
  const Field to = ahead(Field{f.state().lat, f.state().lon, 0}, f.state().heading, 200 + 80, 1487);
  f.descend_to(25000).mark("fl250").level(200).mark("end");
  Replay r;
  r.tr.use_booking(booking_to(to, 35000));
  r.feed_all(f.samples());
  EXPECT_EQ(r.phases(), (std::vector<Phase>{P::kTaxiOut, P::kTakeoff, P::kClimb, P::kCruise,
                                            P::kDescent, P::kCruise}));
  const auto steps = starting(r.tr, "Step down to ");
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].text, "Step down to FL250");
  // The level test needs 60 s, the step down 120 s more.
  const double back = r.changes.back().first;
  EXPECT_GE(back - f.at("fl250"), kStepDownS + 40);
  EXPECT_LE(back - f.at("fl250"), kStepDownS + 61);
  EXPECT_TRUE(starting(r.tr, "Top of descent").empty());
  EXPECT_FALSE(r.tr.air_work().tod_pending());
  EXPECT_EQ(r.tr.air_work().level_alt(), 25000);
  EXPECT_TRUE(std::find(core_of(r.tr).moments().begin(), core_of(r.tr).moments().end(),
                        "top_of_descent") == core_of(r.tr).moments().end());
}

// ---------------------------------------------------------------- approach and go-arounds

TEST(AirPhases, ApproachNeedsAnAirportOrTheGear) {
  struct Case {
    const char* name;
    double nm;
    bool gear;
    double agl;
    Phase expect;
  };
  const Case cases[] = {
      {"40 nm, gear up", 40, false, 2500, P::kDescent},
      {"40 nm, gear down", 40, true, 2500, P::kApproach},
      {"20 nm, gear up", 20, false, 2500, P::kApproach},
      {"20 nm, gear up, 3,000 ft above ground", 20, false, 3000, P::kDescent},
  };
  const Field to = ahead(kFrom, 135, 300, 1487);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Replay r;
    r.tr.use_booking(booking_to(to, std::nullopt));
    state_of(r.tr).phase = P::kDescent;
    const Field at = ahead(to, 315, c.nm, 0);
    Snapshot s;
    s.t = 100;
    s.lat = at.lat;
    s.lon = at.lon;
    s.altitude_ft = to.elevation_ft + c.agl;
    s.agl_ft = c.agl;
    s.vs_fpm = -800;
    s.groundspeed_kt = 180;
    s.heading = 135;
    s.fuel_kg = 3000;
    s.engines_running = true;
    s.gear_down = c.gear;
    r.feed(s);
    EXPECT_EQ(r.tr.phase(), c.expect);
  }
}

struct GoAroundCase {
  const char* name;
  double fpm;
  double seconds;  // of climbing
  bool go_around;
};

// A climb out of the approach is a go-around once it held 5 s and gained 150 ft.
TEST(AirPhases, GoAroundNeedsFiveSecondsAndHundredFiftyFeet) {
  const GoAroundCase cases[] = {
      {"1,500 ft/min for 10 s", 1500, 10, true},
      {"1,500 ft/min for 4 s", 1500, 4, false},
      {"600 ft/min for 12 s (120 ft)", 600, 12, false},
      {"600 ft/min for 20 s", 600, 20, true},
  };
  const Field to = ahead(kFrom, 135, 60, 364);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedFlight f = lined_up();
    f.takeoff().climb_to(5000).final_to(to).mark("climb");
    f.climb_to(f.state().altitude_ft + c.fpm * c.seconds / 60, c.fpm, 140);
    f.level(30);
    Replay r;
    r.tr.use_booking(booking_to(to, std::nullopt));
    r.feed_all(f.samples());
    const auto phases = r.phases();
    EXPECT_EQ(std::count(phases.begin(), phases.end(), P::kClimb), c.go_around ? 2 : 1);
    EXPECT_EQ(r.tr.phase(), P::kApproach);
    EXPECT_EQ(core_of(r.tr).go_around_ground().has_value(), c.go_around);
    if (c.go_around) {
      // Back to the approach at once when the climb stops.
      EXPECT_EQ(phases.back(), P::kApproach);
      EXPECT_EQ(phases[phases.size() - 2], P::kClimb);
      EXPECT_NEAR(r.changes.back().first, f.at("climb") + c.seconds, 1.0);
    }
  }
}

// A go-around that never lands again: climbing 5,000 ft above the field ends the go-around, and
// the flight goes on to a cruise and a descent elsewhere.
TEST(AirPhases, GoAroundThatDivertsClearsAtFiveThousandFeet) {
  const Field to = ahead(kFrom, 135, 60, 364);
  ScriptedFlight f = lined_up();
  f.takeoff().climb_to(5000).final_to(to).go_around(1500).mark("ga_level");
  f.climb_to(12000).level(300).descend_to(8000);
  Replay r;
  r.tr.use_booking(booking_to(to, std::nullopt));
  r.feed_all(f.samples());
  EXPECT_FALSE(core_of(r.tr).go_around_ground());
  EXPECT_EQ(r.phases(), (std::vector<Phase>{P::kTaxiOut, P::kTakeoff, P::kClimb, P::kCruise,
                                            P::kDescent, P::kApproach, P::kClimb, P::kApproach,
                                            P::kClimb, P::kCruise, P::kDescent}));
  EXPECT_TRUE(core_of(r.tr).touchdowns().empty());
}

// ---------------------------------------------------------------- pauses

TEST(AirPhases, PauseKeepsThePhaseAndRestartsTheLevelWindow) {
  ScriptedFlight f = lined_up();
  f.takeoff().climb_to(35000).mark("level").level(40).mark("pause").level(0.5).mark("resume").level(
      120);
  std::vector<Snapshot> samples = f.samples();
  for (auto& s : samples)
    if (s.t > f.at("pause") && s.t <= f.at("resume")) s.paused = true;
  Replay r;
  r.feed_all(samples);
  ASSERT_TRUE(r.entered(P::kCruise));
  EXPECT_GE(*r.entered(P::kCruise), f.at("resume") + kLevelSettleS);
  EXPECT_LE(*r.entered(P::kCruise), f.at("resume") + kLevelSettleS + 1);
}

// A paused sample drops a wanted descent: its 20 s start again after the pause.
TEST(AirPhases, PauseDropsTheCandidate) {
  ScriptedFlight f = lined_up();
  f.takeoff().climb_to(35000).level(200).mark("cruise").descend_to(30000);
  std::vector<Snapshot> all = f.samples();
  Replay plain;
  plain.feed_all(all);
  const double wanted_from = f.at("cruise") + 400.0 / 1800 * 60;
  ASSERT_NEAR(*plain.entered(P::kDescent), wanted_from + kPhaseSettleS, 1.0);
  const double pause_t = wanted_from + 10;
  for (auto& s : all)
    if (std::fabs(s.t - pause_t) < 0.26) s.paused = true;
  Replay paused;
  paused.feed_all(all);
  EXPECT_NEAR(*paused.entered(P::kDescent), pause_t + kPhaseSettleS, 1.0);
}

// ---------------------------------------------------------------- altitude helpers

TEST(AirPhases, FarOutAtFl350) {
  const Field to = ahead(kFrom, 0, 0, 0);
  FlightTracker tr;
  Snapshot s;
  s.altitude_ft = 35000;
  EXPECT_FALSE(tr.far_out(s)) << "no arrival";
  tr.use_booking(booking_to(to, std::nullopt));
  for (const auto& [nm, far] : {std::pair{144.0, false}, std::pair{146.0, true}}) {
    const Field at = ahead(to, 270, nm, 0);
    s.lat = at.lat;
    s.lon = at.lon;
    EXPECT_EQ(tr.far_out(s), far) << nm;
  }
  s.altitude_ft = -500;  // below sea level: the margin alone
  const Field at = ahead(to, 270, 41, 0);
  s.lat = at.lat;
  s.lon = at.lon;
  EXPECT_TRUE(tr.far_out(s));
}

TEST(AirPhases, FlightLevelShown) {
  struct Case {
    double altitude_ft, pressure_ft;
    std::optional<std::int64_t> level;
  };
  const Case cases[] = {
      {35000, 35040, 350},
      {8000, 8000, std::nullopt},
      {35000, 31000, std::nullopt},  // pressure altitude not sane
  };
  for (const auto& c : cases) {
    Replay r;
    Snapshot s;
    s.t = 10;
    s.altitude_ft = c.altitude_ft;
    s.pressure_alt_ft = c.pressure_ft;
    s.groundspeed_kt = 400;
    s.engines_running = true;
    r.feed(s);
    EXPECT_EQ(r.tr.flight_level(s), c.level) << c.altitude_ft << " " << c.pressure_ft;
  }
}

}  // namespace
}  // namespace acars::tracking
