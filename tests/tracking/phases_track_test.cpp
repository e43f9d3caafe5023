// The track, its thinning, and the sampling hints for the flight loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "acars/common/clock.hpp"
#include "tests/tracking/non_finite.hpp"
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

using testing::kNaN;

// A parked aircraft with its brake set, which the tracker takes as boarding. Callers change the
// time or the position of the result, so one base sample serves several steps of a test.
Snapshot standing_at(double t) {
  Snapshot s;
  s.t = t;
  s.lat = kFrom.lat;
  s.lon = kFrom.lon;
  s.altitude_ft = kFrom.elevation_ft;
  s.on_ground = true;
  s.fuel_kg = 5000;
  s.parking_brake = true;
  return s;
}

// ---------------------------------------------------------------- points

TEST(Track, PointHasItsKeysInOrder) {
  // Several readings lie exactly between two roundings to show that halves go to the even
  // neighbour: 1234.5 gives 1234, 151.5 gives 152, -702.5 gives -702 and 0.625 gives 0.62. The
  // heading 359.6 rounds to 360 and is written as 0, and the wall time loses its fraction of 0.9
  // s.
  Snapshot s;
  s.lat = 50.123456;
  s.lon = -8.5;
  s.altitude_ft = 1234.5;
  s.groundspeed_kt = 151.5;
  s.vs_fpm = -702.5;
  s.ias_kt = 140.4;
  s.fuel_kg = 4321.6;
  s.pitch_deg = 1.25;
  s.bank_deg = -3.04;
  s.flaps = 0.625;
  s.gear_down = true;
  s.agl_ft = 870.5;
  s.heading = 359.6;
  const auto p = track_point(s, P::kApproach, 1777636800.9);
  ASSERT_TRUE(p);
  const Json j = p->to_json();
  // The keys are gathered by walking the object, because their order is part of what is checked.
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"at", "lat", "lon", "altitude_ft", "groundspeed_kt",
                                            "vs_fpm", "ias_kt", "fuel_kg", "phase", "pitch", "bank",
                                            "flaps", "gear", "agl_ft", "heading"}));
  const Json want = {{"at", "2026-05-01T12:00:00Z"},
                     {"lat", 50.12346},
                     {"lon", -8.5},
                     {"altitude_ft", 1234},
                     {"groundspeed_kt", 152},
                     {"vs_fpm", -702},
                     {"ias_kt", 140},
                     {"fuel_kg", 4322},
                     {"phase", "approach"},
                     {"pitch", 1.2},
                     {"bank", -3.0},
                     {"flaps", 0.62},
                     {"gear", 1},
                     {"agl_ft", 870},
                     {"heading", 0}};
  EXPECT_EQ(j, want);
  // As Json values 152 and 152.0 compare equal. The text tells them apart, so it also checks that
  // whole numbers are written without a decimal point.
  EXPECT_EQ(j.dump(), want.dump());
  // The record reads back as the same point.
  EXPECT_EQ(TrackPoint::from_json(j), *p);
  EXPECT_FALSE(TrackPoint::from_json(j).other);
}

// A saved record in any other shape (an older file, a hand-made state) is kept as it came and
// written back byte for byte, through the saved state too.
TEST(Track, RecordsOfOtherShapesAreKeptAsTheyCame) {
  // The pattern for a record in the program's own shape: key order, whole numbers and reals as
  // written here, and null allowed for readings such as vs_fpm and flaps.
  const Json own = parse_json(
      R"({"at":"2026-05-01T12:00:00Z","lat":50.5,"lon":8.25,"altitude_ft":1000,)"
      R"("groundspeed_kt":0,"vs_fpm":null,"ias_kt":null,"fuel_kg":5000,"phase":"cruise",)"
      R"("pitch":null,"bank":1.0,"flaps":null,"gear":0,"agl_ft":null,"heading":90})");
  // If the pattern itself were not recognised, the changed copies below would be kept as foreign
  // records for the wrong reason.
  ASSERT_FALSE(TrackPoint::from_json(own).other);
  // Works on a fresh copy of the pattern, so a case differs from it by its own change alone.
  auto changed = [&](auto change) {
    Json j = own;
    change(j);
    return j;
  };
  const std::vector<Json> others = {
      changed([](Json& j) { j["lat"] = 50; }),  // a whole number where the program writes a real
      changed([](Json& j) { j["altitude_ft"] = 1000.0; }),  // a real where it writes a whole number
      changed([](Json& j) { j["phase"] = "hovering"; }),
      changed([](Json& j) { j["gear"] = true; }),
      changed([](Json& j) { j.erase("heading"); }),
      changed([](Json& j) { j["extra"] = 1; }),
      Json{{"lat", 50.5}, {"at", "2026-05-01T12:00:00Z"}},
      Json::object(),
  };
  // The track starts with a record of the own shape and then collects the foreign ones, so the
  // round trip at the end covers both kinds side by side.
  Json state = FlightTracker().to_state();
  state["track"] = Json::array({own});
  for (const Json& j : others) {
    SCOPED_TRACE(j.dump());
    const TrackPoint p = TrackPoint::from_json(j);
    ASSERT_TRUE(p.other);
    // Compared as text because Json equality would let 50 pass for 50.0, the very difference some
    // of these cases are about.
    EXPECT_EQ(to_text(p.to_json()), to_text(j));
    state["track"].push_back(j);
  }
  EXPECT_EQ(to_text(FlightTracker::from_state(state)->to_state()["track"]),
            to_text(state["track"]));
}

// A reading that was never set (ias_kt, pitch) and one that is NaN (vs_fpm, heading) both end as
// null. Groundspeed is the exception: its NaN becomes 0.
TEST(Track, PointWithMissingReadings) {
  Snapshot s;
  s.lat = 1;
  s.lon = 2;
  s.altitude_ft = 3;
  s.groundspeed_kt = kNaN;
  s.vs_fpm = kNaN;
  s.heading = kNaN;
  s.gear_down = false;
  const auto p = track_point(s, P::kCruise, kScriptWall);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->to_json()["groundspeed_kt"], 0);
  EXPECT_EQ(p->to_json()["gear"], 0);
  for (const char* key : {"vs_fpm", "ias_kt", "pitch", "bank", "flaps", "agl_ft", "heading"})
    EXPECT_TRUE(p->to_json()[key].is_null()) << key;
  EXPECT_EQ(p->to_json()["fuel_kg"], 0);
  // Without a position or an altitude there is no point at all, not one with nulls. The unary plus
  // turns the lambdas into function pointers of one type, which the braced list needs.
  for (auto change : {+[](Snapshot& x) { x.lat = kNaN; }, +[](Snapshot& x) { x.lon = kNaN; },
                      +[](Snapshot& x) { x.altitude_ft = kNaN; }}) {
    Snapshot bad = s;
    change(bad);
    EXPECT_FALSE(track_point(bad, P::kCruise, kScriptWall));
  }
}

// ---------------------------------------------------------------- when points are taken

TEST(Track, AtTheGateOnlyThePhaseChangeUnlessAwayFromTheDeparture) {
  // The 7,200 samples 0.5 s apart make one hour. Held away from the departure, the track gets its
  // first point and then one every 10 s, 1 + 360 = 361. At the gate the change to boarding stays
  // the single point.
  for (bool away : {false, true}) {
    SCOPED_TRACE(away);
    Replay r;
    r.tr.set_hold_block_off(away);
    Snapshot s = standing_at(100);
    r.feed(s);
    r.feed_all(repeat(s, 3600 * 2, 0.5));
    ASSERT_EQ(r.tr.phase(), P::kBoarding);
    EXPECT_EQ(r.tr.track().size(), away ? 361u : 1u);
    EXPECT_EQ(r.tr.track().front().to_json()["phase"], "boarding");
    EXPECT_EQ(r.tr.track().front().to_json()["at"], iso_utc(kScriptWall + 100));
  }
}

// Every second on the roll above 30 kt and below 2,000 ft above ground, every 10 s higher up,
// and a point at every phase change in between.
TEST(Track, DenseNearTheGroundSparseAbove) {
  // The script passes through the sampling rates in turn: slow taxi, the fast roll and low climb,
  // then level flight high up. The marks and the lift-off time cut out the stretches measured
  // below.
  ScriptedFlight f(kFrom, 90);
  f.engines(true)
      .wait(5)
      .brake(false)
      .taxi(60)
      .mark("roll")
      .takeoff()
      .climb_to(20000)
      .level(300)
      .mark("end");
  Replay r;
  // The sample time of every point, as it is taken.
  std::vector<double> times;
  // A point's own time is text in whole seconds, too coarse for gaps at 0.5 s sampling, so the
  // sample time is noted whenever the track has grown. This works only while nothing is thinned,
  // which the size comparison after the flight confirms.
  r.after_feed = [&](FlightTracker& tr, Phase, const Snapshot& s) {
    if (tr.track().size() > times.size()) times.push_back(s.t);
  };
  r.feed_all(f.samples());
  ASSERT_EQ(times.size(), r.tr.track().size());
  // A gap counts when both of its ends lie in the window, so a gap that reaches into a stretch
  // with another rate is left out.
  auto gaps_within = [&](double from, double to) {
    std::vector<double> gaps;
    for (std::size_t i = 1; i < times.size(); ++i)
      if (times[i - 1] >= from && times[i] <= to) gaps.push_back(times[i] - times[i - 1]);
    return gaps;
  };
  // Taxiing slowly: 10 s.
  for (double g : gaps_within(f.at("roll") - 50, f.at("roll"))) EXPECT_NEAR(g, 10, 0.51);
  // Rolling above 30 kt (from 10 s after the roll began) to 2,000 ft: every second.
  const double above_2000 = f.at("liftoff") + (2000.0 - 1000) / 2000 * 60 + 30;
  // The upper limit is 60 s after lift-off: 30 s for 1,000 ft at 2,000 ft/min and 30 s more.
  // Stopping 2 s earlier keeps the change to the slower rate out of the window.
  const auto low = gaps_within(f.at("roll") + 10, above_2000 - 2);
  ASSERT_GT(low.size(), 40u);
  // (A point is due once a full second has passed: at 0.5 s sampling a sample time a hair
  // short of it waits for the next sample.)
  for (double g : low) EXPECT_LE(g, 1.5 + 1e-6);
  // Level at FL200: every 10 s.
  const auto high = gaps_within(f.at("end") - 250, f.at("end"));
  // 250 s at one point per 10 s hold about 24 gaps. Asking for more than 20 keeps the loop below
  // from passing on an empty list.
  ASSERT_GT(high.size(), 20u);
  for (double g : high) EXPECT_NEAR(g, 10, 0.51);
  // The change to cruise falls between two regular points.
  const double cruise = *r.entered(P::kCruise);
  EXPECT_EQ(std::count(times.begin(), times.end(), cruise), 1);
}

// At 111 a point is due but the latitude is missing, and the time of the last point stays 100. The
// next usable sample, at 111.5, is therefore 11.5 s late enough to give a point at once instead of
// waiting 10 s from the failed one.
TEST(Track, UnusablePositionTakesNoPointAndKeepsTheClock) {
  Replay r;
  r.tr.set_hold_block_off(true);
  Snapshot s = standing_at(100);
  r.feed(s);
  ASSERT_EQ(r.tr.track().size(), 1u);
  s.t = 111;
  s.lat = kNaN;
  r.feed(s);
  EXPECT_EQ(r.tr.track().size(), 1u);
  EXPECT_EQ(r.tr.track_work().track_t(), 100);
  s.t = 111.5;
  s.lat = kFrom.lat;
  r.feed(s);
  EXPECT_EQ(r.tr.track().size(), 2u);
  EXPECT_EQ(r.tr.track_work().track_t(), 111.5);
}

// ---------------------------------------------------------------- thinning

Json point_at(double t, const std::string& phase = "cruise") {
  // Holds just the time and the phase, the two things the thinning cases vary. TrackPoint keeps
  // such a short record as it came, so it can be compared after a trip through a tracker.
  return Json{{"at", iso_utc(kScriptWall + t)}, {"phase", phase}};
}

std::vector<Json> points_every(double step, int n, const std::string& phase = "cruise") {
  std::vector<Json> out;
  for (int i = 0; i < n; ++i) out.push_back(point_at(i * step, phase));
  return out;
}

// Walks both lists once and matches each kept point to the next equal input point. A point that
// was altered, invented or moved out of order leaves j short of the end, and the check after the
// loop fails. The input points must differ from one another.
std::vector<std::size_t> indices_in(const std::vector<Json>& from, const std::vector<Json>& kept) {
  std::vector<std::size_t> out;
  std::size_t j = 0;
  for (std::size_t i = 0; i < from.size() && j < kept.size(); ++i)
    if (from[i] == kept[j]) {
      out.push_back(i);
      ++j;
    }
  EXPECT_EQ(j, kept.size()) << "kept points are the input's, in order";
  return out;
}

// Points less than 30 s after the last kept one are dropped, except at a phase change or around a
// missing time. If more than three quarters would remain, every other point is taken instead: 7 of
// 10 stays as it is, while 8 of 10 falls back to indices 0, 2, 4, 6 and 8.
TEST(Track, ThinCases) {
  struct Case {
    const char* name;
    std::vector<Json> points;
    std::vector<std::size_t> kept;
  };
  std::vector<Json> seven_of_ten;  // 7 points 30 s apart, then 3 close ones: 7 kept of 10
  for (int i = 0; i < 7; ++i) seven_of_ten.push_back(point_at(i * 30));
  for (int i = 1; i <= 3; ++i) seven_of_ten.push_back(point_at(180 + i * 5));
  std::vector<Json> eight_of_ten;  // 8 kept of 10: more than three quarters
  for (int i = 0; i < 8; ++i) eight_of_ten.push_back(point_at(i * 30));
  for (int i = 1; i <= 2; ++i) eight_of_ten.push_back(point_at(210 + i * 5));
  // Descent begins at index 5 and approach at 8. Index 5 stays though it is just 20 s after index
  // 3, and the 30 s then count from there: 50 s, 80 s, 110 s.
  std::vector<Json> phases = points_every(10, 12);
  for (int i = 5; i < 12; ++i) phases[i]["phase"] = i < 8 ? "descent" : "approach";
  // Index 2 has no time and index 6 has one that cannot be parsed. Both stay, and so do 3 and 7
  // after them, since no distance can be worked out; from 7 at 70 s the next is 10 at 100 s.
  std::vector<Json> timeless = points_every(10, 12);
  timeless[2].erase("at");
  timeless[6]["at"] = "yesterday";
  // One descent point among cruise points makes two changes, at index 3 and back at index 4. Index
  // 3 is the one that taking every other point would have lost.
  std::vector<Json> spread_phases = points_every(40, 10);
  spread_phases[3]["phase"] = "descent";

  const std::vector<Case> cases = {
      {"10 s apart: one in three", points_every(10, 30), {0, 3, 6, 9, 12, 15, 18, 21, 24, 27}},
      {"40 s apart: every other point", points_every(40, 10), {0, 2, 4, 6, 8}},
      {"7 kept of 10 stay", seven_of_ten, {0, 1, 2, 3, 4, 5, 6}},
      {"8 kept of 10: every other", eight_of_ten, {0, 2, 4, 6, 8}},
      {"phase changes stay", phases, {0, 3, 5, 8, 11}},
      {"no time, and the point after it", timeless, {0, 2, 3, 6, 7, 10}},
      {"every other point and the phase changes", spread_phases, {0, 2, 3, 4, 6, 8}},
      {"one point", points_every(10, 1), {0}},
      {"none", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(indices_in(c.points, thin_points(c.points)), c.kept);
  }
}

// The 5,001st point thins the older 2,500 and leaves the newer 2,501 as they were.
TEST(Track, FullTrackThinsItsOlderHalf) {
  // The full track is put straight into the state and the time of its last point set to 0, so the
  // sample at 20 s is due and brings the 5,001st point without flying for hours.
  Replay r;
  r.tr.set_hold_block_off(true);
  const std::vector<Json> before = points_every(10, kMaxTrack);
  for (const Json& point : before) state_of(r.tr).track.push_back(TrackPoint::from_json(point));
  TrackerProbe::track(r.tr).track_t = 0;
  Snapshot s = standing_at(20);
  r.feed(s);
  const std::vector<Json> older(before.begin(), before.begin() + kMaxTrack / 2);
  std::vector<Json> want = thin_points(older);
  // The older half holds indices 0 to 2,499 at 10 s steps. One in three stays, from 0 to 2,499,
  // which makes 833 + 1 = 834 points.
  ASSERT_EQ(want.size(), 834u);
  want.insert(want.end(), before.begin() + kMaxTrack / 2, before.end());
  ASSERT_EQ(r.tr.track().size(), want.size() + 1);
  EXPECT_TRUE(std::equal(want.begin(), want.end(), r.tr.track().begin(),
                         [](const Json& a, const TrackPoint& b) { return a == b.to_json(); }));
  EXPECT_EQ(r.tr.track().back().phase, P::kBoarding);
}

// Twelve hours, half an hour of it low: the track stays within kMaxTrack and keeps every
// phase change.
TEST(Track, LongFlightStaysBoundedAndKeepsPhaseChanges) {
  // Half an hour at 1,900 ft gives about 1,800 points at one per second, and the 41,400 s of
  // cruise about 4,140 at one per 10 s. Together they exceed 5,000, so thinning has to happen.
  ScriptedFlight f(kFrom, 90);
  f.interval(1.0);
  f.wait(10)
      .engines(true)
      .wait(10)
      .brake(false)
      .taxi(120)
      .takeoff()
      .climb_to(1900)
      .level(1800)
      .climb_to(35000)
      .level(12 * 3600 - 1800)
      .descend_to(4000);
  // The field is laid out from the position and heading at the end of the descent, so the earlier
  // legs must be scripted before this line.
  const Field to = ahead(Field{f.state().lat, f.state().lon, 0}, f.state().heading, 20, 364);
  f.final_to(to).land().roll_out().taxi(60).park();
  Replay r;
  std::size_t most = 0;
  bool thinned = false;
  // Points are otherwise just added, so a size below the largest seen so far shows that the track
  // was thinned.
  r.after_feed = [&](FlightTracker& tr, Phase, const Snapshot&) {
    thinned = thinned || tr.track().size() < most;
    most = std::max(most, tr.track().size());
  };
  r.feed_all(f.samples());
  ASSERT_TRUE(r.tr.done());
  EXPECT_TRUE(thinned);
  EXPECT_LE(most, static_cast<std::size_t>(kMaxTrack));
  EXPECT_GT(f.state().t - f.samples().front().t, 12 * 3600);
  for (const auto& [t, p] : r.changes) {
    // Exactly one point has to carry the phase and second of each change, even after thinning. The
    // names t and p are captured by initialisers because C++17 lambdas cannot capture structured
    // bindings directly.
    const auto n = std::count_if(r.tr.track().begin(), r.tr.track().end(),
                                 [&, t = t, p = p](const TrackPoint& pt) {
                                   return pt.phase == p && pt.at == iso_utc(kScriptWall + t);
                                 });
    EXPECT_EQ(n, 1) << phase_text(p) << " at " << t;
  }
  // The points stay in time order.
  for (std::size_t i = 1; i < r.tr.track().size(); ++i)
    EXPECT_LE(*parse_iso_utc(*r.tr.track()[i - 1].at), *parse_iso_utc(*r.tr.track()[i].at));
}

// ---------------------------------------------------------------- sampling hints

TEST(Track, FastSamplesNearTheGround) {
  // Below 100 ft descent and approach want fast samples whatever the vertical speed, while a climb
  // wants them only when sinking. 100 ft itself is already too high.
  struct Case {
    const char* name;
    Phase phase;
    double vs_fpm;
    std::optional<double> agl;
    bool fast;
  };
  const Case cases[] = {
      {"climb at 50 ft", P::kClimb, 1000, 50, false},
      {"climb at 50 ft, sinking", P::kClimb, -100, 50, true},
      {"approach at 90 ft", P::kApproach, 0, 90, true},
      {"approach at 100 ft", P::kApproach, -700, 100, false},
      {"descent at 90 ft", P::kDescent, 200, 90, true},
      {"approach, field height 80 ft", P::kApproach, -700, std::nullopt, true},
      {"taxi out", P::kTaxiOut, 0, 0, false},
  };
  const Field field = ahead(kFrom, 90, 20, 1000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FlightTracker tr;
    tr.use_booking(
        Json{{"arrival", {{"lat", field.lat}, {"lon", field.lon}, {"elevation_ft", 1000}}}});
    EXPECT_FALSE(tr.wants_fast_samples()) << "no sample yet";
    Snapshot s;
    s.lat = field.lat;
    s.lon = field.lon;
    // With no height above ground reported, the height over the booked field counts: 1,080 - 1,000
    // = 80 ft, which is below 100.
    s.altitude_ft = 1080;
    s.vs_fpm = c.vs_fpm;
    s.agl_ft = c.agl;
    s.on_ground = c.phase == P::kTaxiOut;
    // Phase and last sample are written into the state directly, so no phase logic can move the
    // tracker away from the case.
    state_of(tr).phase = c.phase;
    state_of(tr).last = s;
    EXPECT_EQ(tr.wants_fast_samples(), c.fast);
  }
}

// After the touchdown: fast for 3 s, again in the air after a counted bounce, and for 3 s after
// its contact.
TEST(Track, FastSamplesAfterTheTouchdown) {
  // The hop of 1.5 s is long enough to be counted as a bounce, and the taxi legs before and after
  // it leave time for the 3 s windows to run out.
  const Field to = ahead(kFrom, 90, 30, 364);
  ScriptedFlight f(kFrom, 90);
  f.engines(true)
      .wait(5)
      .brake(false)
      .taxi(20)
      .takeoff()
      .climb_to(3000)
      .final_to(to)
      .land()
      .taxi(4, 135)
      .mark("hop")
      .hop(1.5, 5)
      .mark("contact")
      .taxi(6, 130)
      .roll_out(20);
  // The 3 s windows are measured from one fast sampling step after the marks, for the touchdown
  // and for the contact after the hop alike.
  const double td = f.at("touchdown") + kFastSampleS;
  const double contact = f.at("contact") + kFastSampleS;
  Replay r;
  std::vector<std::pair<double, bool>> hints;
  r.after_feed = [&](FlightTracker& tr, Phase, const Snapshot& s) {
    hints.emplace_back(s.t, tr.wants_fast_samples());
  };
  r.feed_all(f.samples());
  ASSERT_EQ(core_of(r.tr).bounces(), 1);
  // Gives the hint of the first sample at or after t. The small tolerance accepts a sample time
  // that rounding has left a hair below t.
  auto hint_at = [&](double t) {
    for (const auto& [at, fast] : hints)
      if (at >= t - 1e-6) return fast;
    ADD_FAILURE() << "no sample at " << t;
    return false;
  };
  EXPECT_TRUE(hint_at(td));
  EXPECT_TRUE(hint_at(td + 2.9));
  EXPECT_FALSE(hint_at(td + 3.1)) << "on the runway, 3 s after the touchdown";
  EXPECT_FALSE(hint_at(f.at("hop") + 0.1)) << "in the air, no bounce counted yet";
  EXPECT_TRUE(hint_at(f.at("hop") + 1.0)) << "in the air after a counted bounce";
  EXPECT_TRUE(hint_at(contact + 2.9));
  EXPECT_FALSE(hint_at(contact + 3.1));
  EXPECT_FALSE(r.tr.wants_fast_samples());
}

// The limits are tested on both sides: 30 kt counts and 29 kt does not, 1,499 ft counts and 1,500
// ft does not. An approach without a height is treated as low, and speed plays no part in taxi in.
TEST(Track, SwitchesCheckedSoon) {
  struct Case {
    const char* name;
    Phase phase;
    double gs;
    std::optional<double> agl;
    bool soon;
  };
  const Case cases[] = {
      {"taxi out at 29 kt", P::kTaxiOut, 29, 0, false},
      {"taxi out at 30 kt", P::kTaxiOut, 30, 0, true},
      {"landed at 30 kt", P::kLanded, 30, 0, true},
      {"landed at 20 kt", P::kLanded, 20, 0, false},
      {"takeoff", P::kTakeoff, 150, 500, true},
      {"approach at 1,499 ft", P::kApproach, 140, 1499, true},
      {"approach at 1,500 ft", P::kApproach, 140, 1500, false},
      {"approach without a height", P::kApproach, 140, std::nullopt, true},
      {"cruise", P::kCruise, 450, 30000, false},
      {"taxi in at 35 kt", P::kTaxiIn, 35, 0, false},
      {"arrived", P::kArrived, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FlightTracker tr;
    state_of(tr).phase = c.phase;
    // Holds for takeoff too, which is checked soon once a sample is there: without a last sample
    // the answer is no in any phase.
    EXPECT_FALSE(tr.switches_checked_soon()) << "no sample yet";
    Snapshot s;
    s.groundspeed_kt = c.gs;
    s.agl_ft = c.agl;
    state_of(tr).last = s;
    EXPECT_EQ(tr.switches_checked_soon(), c.soon);
  }
}

}  // namespace
}  // namespace acars::tracking
