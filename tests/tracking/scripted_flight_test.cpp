// A whole scripted flight through the tracker: phases, block times, levels, the hold and the
// go-around.
#include <gtest/gtest.h>

#include <algorithm>

#include "acars/common/clock.hpp"
#include "tests/tracking/scripted_flight.hpp"
#include "tests/tracking/tracker_probe.hpp"

namespace acars::tracking {
namespace {

using testing::ahead;
using testing::Field;
using testing::kFrom;
using testing::Replay;
using testing::ScriptedFlight;

const Field kScriptTo = ahead(kFrom, 135, 215, 1487);

Json script_booking() {
  return Json{
      {"departure",
       {{"icao", "EDDF"}, {"lat", kFrom.lat}, {"lon", kFrom.lon}, {"elevation_ft", 364}}},
      {"arrival",
       {{"icao", "LSZH"}, {"lat", kScriptTo.lat}, {"lon", kScriptTo.lon}, {"elevation_ft", 1487}}},
      {"flight_plan", {{"cruise_ft", 35000}}}};
}

// Gate to gate: push, taxi, FL350, two laps of a hold, a go-around, landing, taxi in, park.
ScriptedFlight whole_flight() {
  ScriptedFlight f(kFrom, 135);
  f.wait(60)
      .brake(false)
      .mark("push")
      .push(40)
      .engines(true)
      .wait(30)
      .mark("taxi")
      .taxi(120)
      .takeoff()
      .climb_to(35000)
      .level(600)
      .hold(2)
      .mark("hold_end")
      .descend_to(4000)
      .final_to(kScriptTo)
      .go_around(1500)
      .final_to(kScriptTo)
      .land()
      .roll_out()
      .taxi(90)
      .mark("stop")
      .park(30);
  return f;
}

// The narration makes the top of descent pending and judges it; it runs inside feed once it
// exists. Calling both hooks again after feed is harmless: they are idempotent per sample.
void narrate_top_of_descent(FlightTracker& tr, Phase before, const Snapshot& s) {
  tr.judge_top_of_descent(s);
  if (before == Phase::kCruise && tr.phase() == Phase::kDescent) tr.pend_top_of_descent(s);
}

TEST(ScriptedFlight, GateToGate) {
  const ScriptedFlight f = whole_flight();
  Replay r;
  r.tr.use_booking(script_booking());
  r.after_feed = narrate_top_of_descent;
  r.feed_all(f.samples());
  const FlightTracker& tr = r.tr;

  using P = Phase;
  EXPECT_EQ(r.phases(),
            (std::vector<Phase>{P::kBoarding, P::kPushback, P::kTaxiOut, P::kTakeoff, P::kClimb,
                                P::kCruise, P::kDescent, P::kApproach, P::kClimb, P::kApproach,
                                P::kLanded, P::kTaxiIn, P::kArrived}));
  ASSERT_TRUE(tr.done());
  // Block off at the start of the push (its first moving sample), block on 10 s after the engines
  // stopped.
  ASSERT_TRUE(tr.block_off() && core_of(tr).block_on());
  EXPECT_NEAR(*tr.block_off(), f.at("push") + 0.5, 1e-6);
  EXPECT_EQ(core_of(tr).wall_times().at(WallMark::kBlockOff),
            testing::kScriptWall + *tr.block_off());
  EXPECT_GT(*core_of(tr).block_on(), f.at("stop") + 10);
  EXPECT_LT(*core_of(tr).block_on(), f.at("stop") + 16);
  EXPECT_EQ(*core_of(tr).takeoff_t(), *r.entered(P::kTakeoff));
  EXPECT_NEAR(*core_of(tr).takeoff_t(), f.at("liftoff") + 0.025, 1e-6);
  EXPECT_EQ(core_of(tr).bounces(), 0);
  EXPECT_TRUE(tr.cruised());
  EXPECT_TRUE(core_of(tr).arriving());

  // One level-off at FL350 and one top of descent from it, stamped when the descent began.
  auto lines = [&](std::string_view prefix) {
    std::vector<FlightEvent> out;
    for (const auto& e : tr.event_log())
      if (e.text.rfind(prefix, 0) == 0) out.push_back(e);
    return out;
  };
  ASSERT_EQ(tr.air_work().level_alt(), 35000);
  const auto tod = lines("Top of descent from ");
  ASSERT_EQ(tod.size(), 1u);
  EXPECT_EQ(tod[0].text, "Top of descent from FL350");
  EXPECT_EQ(tod[0].at, iso_utc(testing::kScriptWall + *r.entered(P::kDescent)));

  // The hold: two laps at FL350, left when the descent took the aircraft 500 ft off its level.
  const Json holds = tr.arrival_watch().holds_json();
  ASSERT_EQ(holds.size(), 1u);
  EXPECT_EQ(holds[0]["level_ft"], 35000);
  EXPECT_EQ(holds[0]["laps"], 2);
  EXPECT_EQ(holds[0]["minutes"], 7);
  ASSERT_EQ(lines("Holding at ").size(), 1u);
  EXPECT_EQ(lines("Holding at ")[0].at, iso_utc(testing::kScriptWall + f.at("hold")));
  ASSERT_EQ(lines("Left the hold").size(), 1u);
  EXPECT_EQ(lines("Left the hold")[0].text, "Left the hold after 7 min (2 laps)");

  // The go-around climbs out of the approach and returns to it once level.
  EXPECT_GT(*r.entered(P::kClimb, 1), f.at("go_around"));
  EXPECT_LT(*r.entered(P::kClimb, 1), f.at("go_around") + 10);
  EXPECT_FALSE(core_of(tr).go_around_ground()) << "cleared at the touchdown";
  EXPECT_NEAR(*core_of(tr).touchdown_t(), f.at("touchdown") + 0.025, 1e-6);

  // The track keeps every phase change.
  for (const auto& [t, p] : r.changes) {
    const auto n = std::count_if(
        tr.track().begin(), tr.track().end(), [&, t = t, p = p](const TrackPoint& pt) {
          return pt.phase == p && pt.at == iso_utc(testing::kScriptWall + t);
        });
    EXPECT_EQ(n, 1) << phase_text(p) << " at " << t;
  }
}

// The recorded-samples form: one {"t", "s"} object a line, read back into the same samples.
TEST(ScriptedFlight, WritesARecording) {
  ScriptedFlight f(kFrom, 90);
  f.wait(2).engines(true).taxi(3);
  const std::string text = f.recording();
  std::vector<Snapshot> back;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const Json line = Json::parse(text.substr(start, end - start));
    EXPECT_EQ(line.size(), 2u);
    back.push_back(snapshot_from_json(line["s"]));
    EXPECT_DOUBLE_EQ(line["t"].get<double>(), back.back().t - f.samples().front().t);
    start = end + 1;
  }
  EXPECT_EQ(back, f.samples());
  EXPECT_EQ(back.size(), 10u);
  EXPECT_TRUE(back.back().engines_running);
  EXPECT_GT(back.back().groundspeed_kt, 0);
}

}  // namespace
}  // namespace acars::tracking
