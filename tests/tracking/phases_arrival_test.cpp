// The arrival watch: holds, the approach-away cue and the landed-away notice.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "acars/common/clock.hpp"
#include "tests/tracking/scripted_flight.hpp"

namespace acars::tracking {
namespace {

using testing::ahead;
using testing::between;
using testing::Field;
using testing::kScriptWall;
using testing::repeat;
using testing::ScriptedFlight;
using P = Phase;

const Field kCentre{47.0, 8.0, 0};

// An arrival watch over its own state, fed with a tracker whose phase the test sets.
struct Watch {
  double wall = kScriptWall;
  FlightTracker tr{[this] { return wall; }};
  std::unique_ptr<ArrivalWatch> w = std::make_unique<ArrivalWatch>();
  // Sample time at which a hold was first in progress, and when it was last left.
  std::optional<double> held_at, left_at;

  Watch() {
    state_of(tr).block_off = 0;
    state_of(tr).phase = P::kCruise;
  }
  // The watch's lasting values.
  Json state() const { return w->saved(); }
  // A new watch going on from `saved`, as after a resume.
  void restate(Json saved) { w = std::make_unique<ArrivalWatch>(std::move(saved)); }
  void feed(const Snapshot& s) {
    wall = kScriptWall + s.t;
    const bool before = w->hold().has_value();
    w->feed(core_of(tr), parts_of(tr), tr.phase(), s, kAirborne);
    const bool now = w->hold().has_value();
    if (!before && now && !held_at) held_at = s.t;
    if (before && !now) left_at = s.t;
  }
  void feed_all(const std::vector<Snapshot>& samples) {
    for (const auto& s : samples) feed(s);
  }
  std::vector<FlightEvent> lines(std::string_view prefix) const {
    std::vector<FlightEvent> out;
    for (const auto& e : tr.event_log())
      if (e.text.rfind(prefix, 0) == 0) out.push_back(e);
    return out;
  }
};

// Level at `alt_ft` over kCentre's ground (elevation 0), gear up, heading north. Slow enough
// that 300 s of straight flight stay within 15 nm of a hold's centre.
ScriptedFlight aloft(double alt_ft = 15000, double kt = 120) {
  ScriptedFlight f(kCentre, 0);
  f.engines(true).brake(false).gear(false).set([alt_ft, kt](Snapshot& s) {
    s.on_ground = false;
    s.altitude_ft = alt_ft;
    s.groundspeed_kt = kt;
  });
  return f;
}

// Straight for 60 s, one 360 deg right orbit at 3 deg/s (marked "orbit"), then straight.
ScriptedFlight orbit(double straight_after = 700, double alt_ft = 15000) {
  ScriptedFlight f = aloft(alt_ft);
  f.level(60).mark("orbit").level(120, 3).level(straight_after);
  return f;
}

// ---------------------------------------------------------------- holds

TEST(ArrivalWatchHolds, RacetrackOfThreeLaps) {
  ScriptedFlight f = aloft();
  f.level(60).hold(3).level(400);
  const double start = f.at("hold");
  Watch w;
  w.feed_all(f.samples());
  // Found once 200 s of turning and 340 deg are in the window, dated at the start of the turning.
  ASSERT_TRUE(w.held_at);
  EXPECT_DOUBLE_EQ(*w.held_at, start + kHoldMinS);
  const auto holding = w.lines("Holding at ");
  ASSERT_EQ(holding.size(), 1u);
  EXPECT_EQ(holding[0].text, "Holding at FL150");
  EXPECT_EQ(holding[0].at, iso_utc(kScriptWall + start));
  // The last 45 deg of turn end with the third lap's second turn, 660 s in; left 300 s later.
  ASSERT_TRUE(w.left_at);
  EXPECT_DOUBLE_EQ(*w.left_at, start + 660 + kHoldStraightS + 0.5);
  const auto left = w.lines("Left the hold");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].text, "Left the hold after 11 min (3 laps)");
  const Json holds = w.w->holds_json();
  ASSERT_EQ(holds.size(), 1u);
  EXPECT_EQ(holds[0]["level_ft"], 15000);
  EXPECT_EQ(holds[0]["minutes"], 11);
  EXPECT_EQ(holds[0]["laps"], 3);
  std::vector<std::string> keys;
  for (const auto& [k, v] : holds[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"level_ft", "minutes", "laps", "lat", "lon"}));
  // The centre lies within the racetrack, to 4 decimals.
  const double lat = holds[0]["lat"].get<double>(), lon = holds[0]["lon"].get<double>();
  EXPECT_EQ(lat, rounded(lat, 4));
  EXPECT_LT(distance_nm(lat, lon, kCentre.lat, kCentre.lon), 8);
  EXPECT_FALSE(w.w->hold());
  EXPECT_FALSE(w.state().contains("hold"));
}

// A single orbit holds 200 s after it began; with no further turn the straight-leg timer runs
// from the moment the hold was found, so it is left 300 s after that.
TEST(ArrivalWatchHolds, SingleOrbit) {
  ScriptedFlight f = orbit();
  Watch w;
  w.feed_all(f.samples());
  const double o = f.at("orbit");
  ASSERT_TRUE(w.held_at);
  EXPECT_DOUBLE_EQ(*w.held_at, o + kHoldMinS);
  ASSERT_TRUE(w.left_at);
  EXPECT_DOUBLE_EQ(*w.left_at, o + kHoldMinS + kHoldStraightS + 0.5);
  ASSERT_EQ(w.lines("Left the hold").size(), 1u);
  EXPECT_EQ(w.lines("Left the hold")[0].text, "Left the hold after 3 min (1 lap)");
  EXPECT_EQ(w.w->holds()[0].laps, 1);
}

TEST(ArrivalWatchHolds, SlowTurningIsNoHold) {
  ScriptedFlight f = aloft();
  f.level(900, 0.3);
  Watch w;
  w.feed_all(f.samples());
  EXPECT_FALSE(w.held_at);
  EXPECT_TRUE(w.lines("Holding").empty());
}

// A gap of more than 10 s empties the detection window; a gap of exactly 10 s does not.
TEST(ArrivalWatchHolds, GapWhileLooking) {
  for (double gap : {10.0, 11.0}) {
    SCOPED_TRACE(gap);
    ScriptedFlight f = orbit();
    const double o = f.at("orbit");
    std::vector<Snapshot> samples = between(f.samples(), 0, o + 50);
    const std::vector<Snapshot> rest = between(f.samples(), o + 50 + gap - 0.5, 1e18);
    samples.insert(samples.end(), rest.begin(), rest.end());
    Watch w;
    w.feed_all(samples);
    EXPECT_EQ(w.held_at.has_value(), gap <= kMaxGapS);
  }
}

// A gap of more than 10 s moves the hold's times by the gap, so it adds no hold time.
TEST(ArrivalWatchHolds, GapWhileHolding) {
  for (double gap : {10.0, 15.0}) {
    SCOPED_TRACE(gap);
    ScriptedFlight f = orbit();
    const double o = f.at("orbit");
    const double cut = o + 250;
    std::vector<Snapshot> samples = between(f.samples(), 0, cut);
    const std::vector<Snapshot> rest = between(f.samples(), cut + gap - 0.5, 1e18);
    samples.insert(samples.end(), rest.begin(), rest.end());
    Watch w;
    w.feed_all(between(samples, 0, cut + gap));
    const auto hold = w.w->hold();
    ASSERT_TRUE(hold);
    const double shift = gap > kMaxGapS ? gap : 0;
    EXPECT_DOUBLE_EQ(hold->real(detail::HoldProgress::kStart).value_or(0), o + shift);
    EXPECT_DOUBLE_EQ(hold->real(detail::HoldProgress::kLastTurn).value_or(0),
                     o + kHoldMinS + shift);
    w.feed_all(between(samples, cut + gap, 1e18));
    ASSERT_TRUE(w.left_at);
    EXPECT_DOUBLE_EQ(*w.left_at, o + kHoldMinS + kHoldStraightS + 0.5 + shift);
  }
}

TEST(ArrivalWatchHolds, NoHoldLowInAGoAroundOrOnTheGround) {
  struct Case {
    const char* name;
    double alt_ft;
    bool go_around;
    bool on_ground;
  };
  const Case cases[] = {
      {"1,500 ft above ground", 1500, false, false},
      {"in a go-around", 15000, true, false},
      {"on the ground", 15000, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedFlight f = orbit(300, c.alt_ft);
    std::vector<Snapshot> samples = f.samples();
    for (auto& s : samples) s.on_ground = c.on_ground;
    Watch w;
    if (c.go_around) state_of(w.tr).go_around_ground = 0;
    w.feed_all(samples);
    EXPECT_FALSE(w.held_at);
  }
  // The control: the same orbit at 15,000 ft holds.
  Watch w;
  w.feed_all(orbit(300).samples());
  EXPECT_TRUE(w.held_at);
}

// Flying straight on at 220 kt leaves the hold by distance before the straight-leg timer runs out.
TEST(ArrivalWatchHolds, LeftFifteenMilesFromItsCentre) {
  ScriptedFlight f = aloft(15000, 220);
  f.level(60).mark("orbit").level(120, 3).level(400);
  Watch w;
  w.feed_all(f.samples());
  const double o = f.at("orbit");
  ASSERT_TRUE(w.held_at && w.left_at);
  EXPECT_LT(*w.left_at, o + kHoldMinS + kHoldStraightS);
  const Json centre = w.w->holds_json()[0];
  Snapshot at_leaving;
  for (const auto& s : f.samples())
    if (s.t == *w.left_at) at_leaving = s;
  EXPECT_GT(distance_nm(at_leaving.lat, at_leaving.lon, centre["lat"].get<double>(),
                        centre["lon"].get<double>()),
            kHoldLeaveNm - 0.01);
}

// A slow orbit 10.6 nm across is a hold; 14 nm across reaches beyond 12 nm of the window's start.
TEST(ArrivalWatchHolds, WideOrbitBeyondTheRadius) {
  for (const auto& [kt, held] : {std::pair{300.0, true}, std::pair{400.0, false}}) {
    SCOPED_TRACE(kt);
    ScriptedFlight f = aloft(15000, kt);
    f.level(60).level(420, 0.9).level(60);
    Watch w;
    w.feed_all(f.samples());
    EXPECT_EQ(w.held_at.has_value(), held);
  }
}

TEST(ArrivalWatchHolds, LeftWhenDescendingBelowTwoThousandFeet) {
  ScriptedFlight f = orbit();
  const double o = f.at("orbit");
  std::vector<Snapshot> samples = f.samples();
  for (auto& s : samples)
    if (s.t >= o + 260) s.agl_ft = 1900;
  Watch w;
  w.feed_all(samples);
  ASSERT_TRUE(w.left_at);
  EXPECT_DOUBLE_EQ(*w.left_at, o + 260);
  EXPECT_EQ(w.w->holds().size(), 1u);
  EXPECT_EQ(w.lines("Left the hold").size(), 1u);
}

// Ten holds are recorded; the eleventh is narrated only.
TEST(ArrivalWatchHolds, AtMostTenRecords) {
  ScriptedFlight f = aloft();
  for (int i = 0; i < 11; ++i) f.level(60).level(120, 3).level(500);
  Watch w;
  w.feed_all(f.samples());
  EXPECT_EQ(w.w->holds().size(), kMaxHolds);
  EXPECT_EQ(w.lines("Holding at ").size(), 11u);
  EXPECT_EQ(w.lines("Left the hold").size(), 11u);
}

TEST(ArrivalWatchHolds, NothingBeforeBlockOffOrWhilePaused) {
  ScriptedFlight f = orbit(300);
  Watch before;
  state_of(before.tr).block_off.reset();
  before.feed_all(f.samples());
  EXPECT_FALSE(before.held_at);
  std::vector<Snapshot> samples = f.samples();
  for (auto& s : samples) s.paused = true;
  Watch paused;
  paused.feed_all(samples);
  EXPECT_FALSE(paused.held_at);
}

// ---------------------------------------------------------------- away from the arrival

Snapshot approaching(double t, const Field& at) {
  Snapshot s;
  s.t = t;
  s.lat = at.lat;
  s.lon = at.lon;
  s.altitude_ft = 2000;
  s.agl_ft = 2000;
  s.heading = 0;
  s.vs_fpm = -700;
  s.groundspeed_kt = 140;
  s.engines_running = true;
  s.gear_down = true;
  s.flaps = 0;
  s.fuel_kg = 2000;
  return s;
}

TEST(ArrivalWatchAway, ApproachAwayCue) {
  struct Case {
    const char* name;
    Phase phase;
    double nm;
    void (*change)(Snapshot&);
    bool cue;
  };
  const Case cases[] = {
      {"gear down, -700 ft/min, 20 nm", P::kApproach, 20, nullptr, true},
      {"16 nm", P::kApproach, 16, nullptr, true},
      {"15 nm", P::kApproach, 15, nullptr, false},
      {"gear up", P::kApproach, 20, [](Snapshot& s) { s.gear_down = false; }, false},
      {"level, flaps out", P::kApproach, 20,
       [](Snapshot& s) {
         s.vs_fpm = 0;
         s.flaps = 0.3;
       },
       true},
      {"level, flaps up", P::kApproach, 20, [](Snapshot& s) { s.vs_fpm = -299; }, false},
      {"3,000 ft above ground", P::kApproach, 20, [](Snapshot& s) { s.agl_ft = 3000; }, false},
      {"in descent", P::kDescent, 20, nullptr, false},
  };
  const Field arr = kCentre;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Watch w;
    state_of(w.tr).arrival = Arrival{"LSZH", arr.lat, arr.lon};
    state_of(w.tr).phase = c.phase;
    Snapshot s = approaching(100, ahead(arr, 180, c.nm, 0));
    if (c.change) c.change(s);
    w.feed(s);
    EXPECT_EQ(w.w->cue().has_value(), c.cue);
    EXPECT_EQ(w.lines("Approach away from ").size(), c.cue ? 1u : 0u);
  }
}

// The cue follows the distance with one line, and goes within 15 nm or 5,000 ft above ground.
TEST(ArrivalWatchAway, CueFollowsAndEnds) {
  const Field arr = kCentre;
  for (bool climb_away : {false, true}) {
    SCOPED_TRACE(climb_away);
    Watch w;
    state_of(w.tr).arrival = Arrival{"LSZH", arr.lat, arr.lon};
    state_of(w.tr).phase = P::kApproach;
    double t = 100;
    for (double nm : {20.0, 19.0, 17.6}) w.feed(approaching(t += 1, ahead(arr, 180, nm, 0)));
    ASSERT_TRUE(w.w->cue());
    EXPECT_EQ(w.w->cue()->to_json(), (Json{{"icao", "LSZH"}, {"nm", 18}}));
    const auto lines = w.lines("Approach away from ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "Approach away from LSZH (20 nm): landing here files a diversion");
    Snapshot s = approaching(t += 1, ahead(arr, 180, climb_away ? 17 : 14.9, 0));
    if (climb_away) {
      s.gear_down = false;
      s.agl_ft = 5001;
    }
    w.feed(s);
    EXPECT_FALSE(w.w->cue());
  }
}

TEST(ArrivalWatchAway, CueTextForAFarArrivalWithoutCode) {
  Watch w;
  state_of(w.tr).arrival = Arrival{"", kCentre.lat, kCentre.lon};
  state_of(w.tr).phase = P::kApproach;
  w.feed(approaching(100, ahead(kCentre, 180, 1234, 0)));
  ASSERT_EQ(w.lines("Approach away").size(), 1u);
  EXPECT_EQ(w.lines("Approach away")[0].text,
            "Approach away from the arrival (1,234 nm): landing here files a diversion");
  EXPECT_EQ(w.w->cue()->to_json(), (Json{{"icao", ""}, {"nm", 1234}}));
}

Json landing_at(const std::string& at, const Field& where, const char* kind = "landing") {
  return Json{{"at", at}, {"kind", kind}, {"vs_fpm", -150}, {"lat", where.lat}, {"lon", where.lon}};
}

Snapshot taxiing(double t) {
  Snapshot s = approaching(t, kCentre);
  s.on_ground = true;
  s.altitude_ft = 0;
  s.agl_ft = 0;
  s.vs_fpm = 0;
  s.groundspeed_kt = 15;
  return s;
}

// A landing more than 5 nm from the arrival is a diversion, judged once when taxi in is reached,
// at the landing's own position; a later landing is judged again.
TEST(ArrivalWatchAway, LandedAway) {
  for (double nm : {3.0, 8.0}) {
    SCOPED_TRACE(nm);
    Watch w;
    state_of(w.tr).arrival = Arrival{"LSZH", kCentre.lat, kCentre.lon};
    w.restate(Json{{"cue", {{"icao", "LSZH"}, {"nm", 20}}}});
    state_of(w.tr).touchdowns.push_back(
        TouchdownRecord::from_json(landing_at("2026-05-01T12:00:00Z", ahead(kCentre, 90, nm, 0))));
    state_of(w.tr).phase = P::kLanded;
    w.feed(taxiing(100));
    EXPECT_FALSE(w.w->away());
    EXPECT_FALSE(w.w->landed()) << "judged from taxi in on";
    state_of(w.tr).phase = P::kTaxiIn;
    for (double t : {101.0, 102.0, 103.0}) w.feed(taxiing(t));
    EXPECT_EQ(w.w->landed(), Json("2026-05-01T12:00:00Z"));
    EXPECT_FALSE(w.w->cue());
    const auto lines = w.lines("Landed ");
    if (nm < kDiversionNm) {
      EXPECT_FALSE(w.w->away());
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_TRUE(w.w->away());
      EXPECT_EQ(w.w->away()->to_json(), (Json{{"icao", "LSZH"}, {"nm", 8}}));
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].text, "Landed 8 nm from LSZH: the PIREP is filed as a diversion");
    }

    // A touch-and-go, and a landing 12 nm away.
    state_of(w.tr).touchdowns.back().set_kind("touch_and_go");
    state_of(w.tr).touchdowns.push_back(
        TouchdownRecord::from_json(landing_at("2026-05-01T12:20:00Z", ahead(kCentre, 0, 12, 0))));
    w.feed(taxiing(2000));
    ASSERT_TRUE(w.w->away());
    EXPECT_EQ(w.w->away()->nm, 12);
    EXPECT_EQ(w.lines("Landed ").size(), lines.size() + 1);
    // And back at the arrival: the notice goes.
    state_of(w.tr).touchdowns.push_back(
        TouchdownRecord::from_json(landing_at("2026-05-01T12:40:00Z", ahead(kCentre, 0, 1, 0))));
    w.feed(taxiing(3000));
    EXPECT_FALSE(w.w->away());
  }
}

TEST(ArrivalWatchAway, LandingWithoutPositionUsesTheSample) {
  Watch w;
  state_of(w.tr).arrival = Arrival{"LSZH", kCentre.lat, kCentre.lon};
  state_of(w.tr).touchdowns.push_back(
      TouchdownRecord::from_json(Json{{"at", "2026-05-01T12:00:00Z"}, {"kind", "landing"}}));
  state_of(w.tr).phase = P::kArrived;
  const Field there = ahead(kCentre, 45, 30, 0);
  Snapshot s = taxiing(100);
  s.lat = there.lat;
  s.lon = there.lon;
  w.feed(s);
  ASSERT_TRUE(w.w->away());
  EXPECT_EQ(w.w->away()->nm, 30);
}

// Without a booked arrival no notice is made, but holds are still found.
TEST(ArrivalWatchAway, NoArrivalNoNotices) {
  Watch w;
  state_of(w.tr).phase = P::kApproach;
  w.feed(approaching(100, ahead(kCentre, 180, 40, 0)));
  EXPECT_FALSE(w.w->cue());
  state_of(w.tr).phase = P::kTaxiIn;
  state_of(w.tr).touchdowns.push_back(
      TouchdownRecord::from_json(landing_at("2026-05-01T12:00:00Z", ahead(kCentre, 0, 40, 0))));
  w.feed(taxiing(200));
  EXPECT_FALSE(w.w->away());
  EXPECT_TRUE(w.tr.event_log().empty());
  Watch holds;
  holds.feed_all(orbit(600).samples());
  EXPECT_EQ(holds.w->holds().size(), 1u);
}

// ---------------------------------------------------------------- the state outlives the watch

// A watch rebuilt over the same state goes on with the hold in progress and keeps the notices.
TEST(ArrivalWatchState, RebuiltWatchCarriesOn) {
  ScriptedFlight f = orbit();
  const double o = f.at("orbit");
  Watch w;
  w.feed_all(between(f.samples(), 0, o + 260));
  ASSERT_TRUE(w.w->hold());
  Json saved = w.state();
  saved["away"] = Json{{"icao", "LSZH"}, {"nm", 8}};
  w.restate(std::move(saved));
  EXPECT_EQ(w.w->away()->to_json(), (Json{{"icao", "LSZH"}, {"nm", 8}}));
  w.feed_all(between(f.samples(), o + 260, 1e18));
  ASSERT_TRUE(w.left_at);
  EXPECT_DOUBLE_EQ(*w.left_at, o + kHoldMinS + kHoldStraightS + 0.5);
  ASSERT_EQ(w.w->holds().size(), 1u);
  EXPECT_EQ(w.lines("Left the hold")[0].text, "Left the hold after 3 min (1 lap)");
}

// Saved values of another shape stay as they came, in their places; a finished hold is added to
// the list after them. A hold in progress whose turn direction is no flag turns right.
TEST(ArrivalWatchState, OddSavedValuesStayAsTheyCame) {
  const Json saved =
      Json::parse(R"({"zz":1,"holds":[{"level_ft":15000,"minutes":4},3],"cue":5,"landed":[1]})");
  ScriptedFlight f = orbit();
  Watch w;
  w.restate(saved);
  EXPECT_EQ(w.state().dump(), saved.dump());
  EXPECT_EQ(w.w->holds_json(), saved["holds"]);
  EXPECT_FALSE(w.w->cue());
  EXPECT_EQ(w.w->landed(), Json::array({1}));
  w.feed_all(f.samples());
  ASSERT_TRUE(w.left_at);
  const Json after = w.state();
  ASSERT_EQ(after["holds"].size(), 3u);
  Json expected = saved;
  expected["holds"].push_back(w.w->holds().back().to_json());
  EXPECT_EQ(after.dump(), expected.dump());
  EXPECT_EQ(w.w->holds().back().laps, 1);

  Watch odd;
  odd.restate(Json::parse(R"({"hold":{"start":100,"right":5,"t":100,"level":15000.0,"z":0}})"));
  const std::vector<Snapshot> later = between(f.samples(), f.at("orbit"), 1e18);
  for (const Snapshot& s : later) {
    Snapshot at = s;
    at.t -= f.at("orbit") - 100.5;
    odd.feed(at);
  }
  ASSERT_TRUE(odd.left_at);
  ASSERT_EQ(odd.w->holds().size(), 1u);
  EXPECT_EQ(odd.w->holds()[0].laps, 1);
}

// A rebuilt tracker's watch goes on from the saved arrival state, and saves it again unchanged.
TEST(ArrivalWatchState, TrackerWatchTakesSavedArrivalState) {
  Json state = FlightTracker().to_state();
  const Json holds = Json::array(
      {Json{{"level_ft", 15000}, {"minutes", 4}, {"laps", 1}, {"lat", 47.0}, {"lon", 8.0}}});
  state["arrival_state"] =
      Json{{"holds", holds}, {"away", {{"icao", "LSZH"}, {"nm", 8}}}, {"landed", "x"}};
  auto tr = FlightTracker::from_state(state);
  EXPECT_EQ(tr->arrival_watch().holds_json(), holds);
  EXPECT_EQ(tr->arrival_watch().away()->to_json(), (Json{{"icao", "LSZH"}, {"nm", 8}}));
  EXPECT_FALSE(tr->arrival_watch().cue());
  EXPECT_EQ(tr->to_state()["arrival_state"].dump(), state["arrival_state"].dump());
}

}  // namespace
}  // namespace acars::tracking
