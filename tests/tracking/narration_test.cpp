// The event narration: fed sample sequences and the lines they leave in the event log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "acars/tracking/tracker.hpp"
#include "tests/tracking/scripted_flight.hpp"
#include "tests/tracking/tracker_probe.hpp"

namespace acars::tracking {
namespace {

using testing::kWall;

// Feeds a FlightTracker hand-made samples and checks which lines its event log gains, together
// with the moments, alerts and working fields behind them. Most tests take a parked or flying
// Snapshot, feed it once so that its values become the baseline, then change fields and move the
// sample time on to see when a line appears and what it says. Time comes from the samples, since
// the wall clock is a constant. The helpers filter the log by kind or by prefix. The last test
// runs a scripted flight from gate to gate and compares the phase lines in order.
Snapshot parked(double t) { return testing::gate(t); }

// Built on the parked sample, with ground speed and airspeed set to the same value. The height
// above ground is not set here, so tests whose lines show it set agl_ft themselves.
Snapshot flying(double t, double altitude_ft, double ias_kt) {
  Snapshot s = parked(t);
  s.on_ground = false;
  s.parking_brake = false;
  s.engines_running = true;
  s.altitude_ft = altitude_ft;
  s.groundspeed_kt = ias_kt;
  s.ias_kt = ias_kt;
  s.vs_fpm = 0;
  return s;
}

// Feeds `s` at sample time `t`.
void feed_at(FlightTracker& tr, Snapshot& s, double t) {
  // Writes the time into the caller's sample, so later changes to `s` go on from there.
  s.t = t;
  tr.feed(s);
}

// The texts a tracker logged with `kind`, from event `from` on.
std::vector<std::string> kind_lines(const FlightTracker& tr, std::string_view kind,
                                    std::size_t from = 0) {
  // `from` is an index into the log; taking the log size before a step and passing it here hides
  // the older lines.
  std::vector<std::string> out;
  for (std::size_t i = from; i < tr.event_log().size(); ++i)
    if (tr.event_log()[i].kind == kind) out.push_back(tr.event_log()[i].text);
  return out;
}

// Each test gets a fresh tracker. Tests that go through several cases build their own inside the
// loop, because baselines and reported values would carry over from one case to the next.
struct NarrationTest : ::testing::Test {
  // The wall clock stands still, so waits such as the two seconds of a switch can only come from
  // the sample times.
  FlightTracker tr{[] { return kWall; }};

  // The texts logged with `kind` from event `from` on.
  std::vector<std::string> lines(std::string_view kind, std::size_t from = 0) const {
    return kind_lines(tr, kind, from);
  }
  // The texts starting with `prefix`.
  std::vector<std::string> starting(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const auto& e : tr.event_log())
      if (e.text.starts_with(prefix)) out.push_back(e.text);
    return out;
  }
};

using Lines = std::vector<std::string>;

TEST_F(NarrationTest, StartsAndNarratesTheAircraftOnceSettled) {
  Snapshot s = parked(100);
  s.beacon = true;
  s.nav_lights = true;
  // Reported but off, so the ready line leaves the strobes out of its list.
  s.strobes = false;
  s.weight_kg = 60500;
  tr.feed(s);
  ASSERT_FALSE(tr.event_log().empty());
  EXPECT_EQ(tr.event_log()[0].kind, "start");
  EXPECT_EQ(tr.event_log()[0].text, "Tracking started");
  EXPECT_EQ(lines("start"), Lines{"Tracking started"});

  // The tracker settles 30 s after its first sample: at 129.5 only 29.5 s have passed, and 130 is
  // exactly enough. The sample at 200 shows that the line is not repeated.
  feed_at(tr, s, 129.5);
  EXPECT_EQ(lines("start").size(), 1u);
  feed_at(tr, s, 130);
  feed_at(tr, s, 200);
  EXPECT_EQ(lines("start"), (Lines{"Tracking started",
                                   "Aircraft ready: fuel 4,000 kg; weight 60,500 kg; on: Beacon, "
                                   "Nav lights; parking brake set"}));
  // The beacon on from the first sample is the baseline: no line of its own.
  EXPECT_TRUE(lines("lights").empty());
  EXPECT_EQ(tr.narration_work().steady_switch("beacon"), true);
  // A switch that was not reported has no steady value, which is different from one known to be
  // off.
  EXPECT_EQ(tr.narration_work().steady_switch("landing_lights"), std::nullopt);
}

TEST_F(NarrationTest, AircraftReadyWithoutLightsOn) {
  struct Case {
    std::optional<bool> strobes;
    std::optional<bool> pitot;
    double weight;
    bool brake;
    const char* text;
  };
  // The optionals tell "off" from "not reported". Strobes known to be off give "lights off". With
  // pitot heat as the one reading, and off, the line says "lights not reported", because pitot
  // heat is no light; when on, it is listed all the same. A weight of 0 means unknown and is left
  // out.
  const Case cases[] = {
      {false, std::nullopt, 0, false,
       "Aircraft ready: fuel 4,000 kg; lights off; parking brake released"},
      {std::nullopt, false, 0, true,
       "Aircraft ready: fuel 4,000 kg; lights not reported; parking brake set"},
      {std::nullopt, true, 41000, true,
       "Aircraft ready: fuel 4,000 kg; weight 41,000 kg; on: Pitot heat; parking brake set"},
  };
  for (const auto& c : cases) {
    FlightTracker t([] { return kWall; });
    Snapshot s = parked(0);
    s.strobes = c.strobes;
    s.pitot_heat = c.pitot;
    s.weight_kg = c.weight;
    s.parking_brake = c.brake;
    t.feed(s);
    // Exactly 30 s after the first sample, which settles the tracker and writes the ready line.
    feed_at(t, s, 30);
    const std::vector<std::string> got = kind_lines(t, "start");
    EXPECT_EQ(got, (Lines{"Tracking started", c.text}));
    EXPECT_TRUE(t.narration_work().settled());
  }
}

TEST_F(NarrationTest, EnginesTogetherOrOneByOne) {
  Snapshot s = parked(0);
  s.engines = std::vector<bool>{false, false};
  tr.feed(s);
  // Empties the moments of the first sample, so the counts below cover the engine changes alone.
  tr.take_moments();

  // The first of two engines alone: its own line and the moment.
  s.t = 1;
  s.engines = std::vector<bool>{true, false};
  s.engines_running = true;
  tr.feed(s);
  EXPECT_EQ(lines("engines"), Lines{"Engine 1 started on the ground"});
  // take_moments hands the moments over and clears them, so each call sees those since the one
  // before.
  auto moments = tr.take_moments();
  EXPECT_EQ(std::count(moments.begin(), moments.end(), "engines_started"), 1);

  // The second one: its line only.
  s.t = 2;
  s.engines = std::vector<bool>{true, true};
  tr.feed(s);
  EXPECT_EQ(lines("engines"),
            (Lines{"Engine 1 started on the ground", "Engine 2 started on the ground"}));
  moments = tr.take_moments();
  EXPECT_EQ(std::count(moments.begin(), moments.end(), "engines_started"), 0);

  // Both together: one line.
  const std::size_t mark = tr.event_log().size();
  s.t = 3;
  s.engines = std::vector<bool>{false, false};
  // The flag and the list are separate fields of the sample and have to be changed together here.
  s.engines_running = false;
  tr.feed(s);
  s.t = 4;
  s.engines = std::vector<bool>{true, true};
  s.engines_running = true;
  tr.feed(s);
  EXPECT_EQ(lines("engines", mark), (Lines{"Engines shut down", "Engines started"}));
  moments = tr.take_moments();
  // Starting again after a full shutdown gives the moment once more; it is not limited to once per
  // flight.
  EXPECT_EQ(std::count(moments.begin(), moments.end(), "engines_started"), 1);
}

TEST_F(NarrationTest, OneEngineInTheAirAndSingleEngineAircraft) {
  // One of two shut down in flight: the place is the altitude.
  Snapshot s = flying(0, 12000, 280);
  s.engines = std::vector<bool>{true, true};
  tr.feed(s);
  s.t = 1;
  s.engines = std::vector<bool>{true, false};
  tr.feed(s);
  // At 12,000 ft the altitude is written as a flight level; the tests at 5,000 ft expect feet.
  EXPECT_EQ(lines("engines"), Lines{"Engine 2 shut down at FL120"});

  // A single engine never gets a line of its own.
  FlightTracker t([] { return kWall; });
  // With a list of one engine, the general line replaces "Engine 1 started", even though the
  // change looks the same in the data.
  Snapshot p = parked(0);
  p.engines = std::vector<bool>{false};
  t.feed(p);
  p.t = 1;
  p.engines = std::vector<bool>{true};
  p.engines_running = true;
  t.feed(p);
  const std::vector<std::string> got = kind_lines(t, "engines");
  EXPECT_EQ(got, Lines{"Engines started"});
}

TEST_F(NarrationTest, ParkingBrake) {
  Snapshot s = parked(0);
  tr.feed(s);
  // The brake is set in the first sample, but that is the baseline; the flag waits for the brake
  // to be seen going on.
  EXPECT_FALSE(tr.narration_work().brake_set_seen());
  s.t = 1;
  s.parking_brake = false;
  tr.feed(s);
  EXPECT_EQ(lines("brakes"), Lines{"Parking brake released"});
  // The slower of the two speeds counts, from 2 kt.
  s.t = 2;
  s.groundspeed_kt = 3;
  tr.feed(s);
  s.t = 3;
  // Rounded to whole knots in the line, so 3.4 also reads as 3 kt.
  s.groundspeed_kt = 3.4;
  s.parking_brake = true;
  tr.feed(s);
  s.t = 4;
  // Below 2 kt the aircraft counts as standing, and the line leaves the speed out.
  s.groundspeed_kt = 1.9;
  s.parking_brake = false;
  tr.feed(s);
  EXPECT_EQ(lines("brakes"), (Lines{"Parking brake released", "Parking brake set at 3 kt",
                                    "Parking brake released"}));
  EXPECT_TRUE(tr.narration_work().brake_set_seen());
}

TEST_F(NarrationTest, BeaconMustHoldTwoSeconds) {
  Snapshot s = parked(0);
  s.beacon = false;
  tr.feed(s);
  // On for one second and back: nothing.
  s.t = 10;
  s.beacon = true;
  tr.feed(s);
  feed_at(tr, s, 11);
  // The beacon went on at 10 and is off again after 1.5 s, short of the two seconds. The sample at
  // 14 proves that no late line follows.
  s.t = 11.5;
  s.beacon = false;
  tr.feed(s);
  feed_at(tr, s, 14);
  EXPECT_TRUE(lines("lights").empty());
  EXPECT_EQ(tr.narration_work().steady_switch("beacon"), false);

  // On and left on: one line 2 s later, with the place where it was switched.
  s.t = 20;
  s.beacon = true;
  tr.feed(s);
  // At 21.9 the change is 1.9 s old and still pending; 22 makes it exactly 2 s, which is enough.
  // The sample at 25 must add nothing.
  feed_at(tr, s, 21.9);
  EXPECT_TRUE(lines("lights").empty());
  feed_at(tr, s, 22);
  feed_at(tr, s, 25);
  EXPECT_EQ(lines("lights"), Lines{"Beacon on (on the ground)"});
  EXPECT_EQ(tr.narration_work().steady_switch("beacon"), true);
  const SwitchSlot* slot = tr.narration_work().switch_state("beacon");
  ASSERT_NE(slot, nullptr);
  // The slot keeps the time and place of the switching itself, not of the moment two seconds later
  // when the line was written.
  EXPECT_EQ(slot->since, 20);
  EXPECT_EQ(slot->where, "on the ground");
}

// All changes fall on one sample, at 5,000 ft, and are confirmed two seconds later at 6,000 ft.
// The lines must show the first altitude, taken when the change was noticed. The comparison is by
// order as well, so it also fixes the sequence in which changes of the same sample are written.
TEST_F(NarrationTest, SwitchLinesTellWhereTheChangeBegan) {
  Snapshot s = flying(0, 5000, 220);
  s.landing_lights = true;
  s.apu_running = true;
  s.hydraulics = true;
  s.doors_open = true;
  s.altimeter_std = false;
  s.transponder = true;
  s.transponder_mode = "alt";
  s.seatbelts_mode = "on";
  tr.feed(s);
  // Switched at 5,000 ft, still climbing when it has held long enough.
  s.t = 1;
  s.landing_lights = false;
  s.apu_running = false;
  s.hydraulics = false;
  s.doors_open = false;
  s.altimeter_std = true;
  // The transponder flag stays on the whole time; with a known mode, it is the mode that gets the
  // line.
  s.transponder_mode = "tara";
  s.seatbelts_mode = "auto";
  tr.feed(s);
  s.t = 3;
  s.altitude_ft = 6000;
  tr.feed(s);
  EXPECT_EQ(lines("lights"), Lines{"Landing lights off at 5,000 ft"});
  EXPECT_EQ(lines("systems"),
            (Lines{"APU off at 5,000 ft", "Hydraulic pressure low at 5,000 ft",
                   "Doors closed at 5,000 ft", "Altimeter STD at 5,000 ft",
                   "Transponder TA/RA at 5,000 ft", "Seat belt sign AUTO at 5,000 ft"}));
}

TEST_F(NarrationTest, TransponderFlagWithoutAModeAndOtherOnOffWords) {
  Snapshot s = parked(0);
  s.transponder = false;
  s.apu_running = false;
  s.taxi_lights = false;
  s.seatbelts = false;
  s.seatbelts_mode = "bogus";  // not a mode: the flag is narrated
  // The first sample sets everything to off as the baseline, so the changes at t = 1 are real
  // ones.
  tr.feed(s);
  s.t = 1;
  s.transponder = true;
  s.apu_running = true;
  s.taxi_lights = true;
  s.seatbelts = true;
  tr.feed(s);
  feed_at(tr, s, 3);
  s.t = 4;
  // A flag without a mode can't tell standby from off, and the line says so.
  s.transponder = false;
  tr.feed(s);
  feed_at(tr, s, 6);
  EXPECT_EQ(lines("lights"), Lines{"Taxi lights on (on the ground)"});
  EXPECT_EQ(
      lines("systems"),
      (Lines{"Transponder on (on the ground)", "Seat belt sign on (on the ground)",
             "APU running (on the ground)", "Transponder to standby or off (on the ground)"}));
}

TEST_F(NarrationTest, EmergencySquawks) {
  // 7700 on the first sample logs at once.
  Snapshot s = parked(0);
  // An exception to the baseline rule: other switches stay silent on the first sample, but an
  // emergency code is logged without waiting.
  s.squawk = "7700";
  tr.feed(s);
  EXPECT_EQ(lines("systems"), Lines{"Squawk 7700 (emergency) on the ground"});

  // A change to 7700 later logs after 2 s; a normal code without a meaning.
  FlightTracker t([] { return kWall; });
  Snapshot f = flying(0, 35000, 280);
  // An ordinary first code is just the baseline and gives no line.
  f.squawk = "2000";
  t.feed(f);
  f.t = 1;
  f.squawk = "7700";
  t.feed(f);
  // One second after the change the code is still pending; the sample at t = 3 completes the two
  // seconds.
  feed_at(t, f, 2);
  feed_at(t, f, 3);
  f.t = 4;
  // A code without a special meaning is written with its number and place alone, after the same
  // wait.
  f.squawk = "1234";
  t.feed(f);
  feed_at(t, f, 7);
  const std::vector<std::string> got = kind_lines(t, "systems");
  EXPECT_EQ(got, (Lines{"Squawk 7700 (emergency) at FL350", "Squawk 1234 at FL350"}));
}

TEST_F(NarrationTest, FlapsLogOnceTheLeverStops) {
  Snapshot s = parked(0);
  s.aircraft_icao = "B738";
  s.flaps = 0;
  tr.feed(s);
  feed_at(tr, s, 1);  // the first steady reading is the baseline
  EXPECT_EQ(tr.narration_work().flaps_reported(), 0);
  EXPECT_EQ(tr.narration_work().flap_label_reported(), "UP");
  double t = 1;
  // Samples run from t = 2, one a second. The lever moves until it reaches 0.5 and must then
  // repeat that value before a line is written, so the settings passed on the way leave no lines.
  // On this lever 0.5 times 8 steps is step 4, counting UP as 0, and that step is named "10".
  for (double f : {0.1, 0.2, 0.3, 0.4, 0.5, 0.5, 0.5}) {
    s.t = ++t;
    s.flaps = f;
    tr.feed(s);
  }
  EXPECT_EQ(lines("flaps"), Lines{"Flaps 10 on the ground"});
  // A change of 0.03 logs nothing.
  s.t = ++t;
  // Only 0.03 from the reported setting, too little to count as a new one even once it is steady.
  s.flaps = 0.53;
  tr.feed(s);
  feed_at(tr, s, ++t);
  EXPECT_EQ(lines("flaps").size(), 1u);
  // The sample brings no names; they come from the aircraft type.
  EXPECT_EQ(core_of(tr).flaps_names(),
            (std::vector<std::string>{"UP", "1", "2", "5", "10", "15", "25", "30", "40"}));
}

TEST_F(NarrationTest, FlapSettingsWithoutNamesOrBetweenDetents) {
  struct Case {
    std::optional<std::string> icao;
    std::optional<std::int64_t> positions;
    double flaps;
    const char* line;
  };
  // With eight steps, 0.3 lies at 2.4, between two named detents, so the line says "out" rather
  // than guess. A reported count of 8 fits the nine names, as it leaves out the zero position. A
  // count of 10 does not fit them, and the nearest name is taken instead: 2.4 rounds to step 2,
  // named "2". With neither type nor count, a percentage is all that can be said.
  const Case cases[] = {
      {std::nullopt, std::nullopt, 0.5, "Flaps 50% on the ground"},  // no lever known
      {"B738", std::nullopt, 0.3, "Flaps out on the ground"},        // between the named detents
      {"B738", 8, 0.3, "Flaps out on the ground"},
      {"B738", 10, 0.3, "Flaps 2 on the ground"},  // the type's lever, nearest name
      {"C172", std::nullopt, 1.0 / 3, "Flaps 10 on the ground"},
  };
  for (const auto& c : cases) {
    // A fresh tracker for each case, as the names and the last reported setting are kept in it.
    FlightTracker t([] { return kWall; });
    Snapshot s = parked(0);
    s.aircraft_icao = c.icao;
    s.flaps_positions = c.positions;
    s.flaps = 0;
    t.feed(s);
    feed_at(t, s, 1);
    s.flaps = c.flaps;
    feed_at(t, s, 2);
    // Repeats the value one second later; a single sample would still count as moving.
    feed_at(t, s, 3);
    // Nearly zero counts as retracted, so a lever that stops a little short of the end still reads
    // as up.
    s.flaps = 0.01;
    feed_at(t, s, 4);
    feed_at(t, s, 5);
    const std::vector<std::string> got = kind_lines(t, "flaps");
    // "UP" is the name from the type's lever, "up" the plain word when no names are known.
    const std::string up = c.icao ? "Flaps UP on the ground" : "Flaps up on the ground";
    EXPECT_EQ(got, (Lines{c.line, up})) << c.line;
  }
}

TEST_F(NarrationTest, FlapsInTheAirGiveHeightAndSpeed) {
  Snapshot s = flying(0, 2500, 210);
  s.aircraft_icao = "A320";
  // Written rounded: 1,504 ft appears as 1,500.
  s.agl_ft = 1504;
  s.flaps = 0;
  s.flaps_te = 0;
  s.gear_down = false;
  tr.feed(s);
  feed_at(tr, s, 1);
  s.t = 2;
  // Half of a lever with four steps is step 2, hence "Flaps 2".
  s.flaps = 0.5;
  s.flaps_te = 0.4;
  s.gear_down = true;
  tr.feed(s);
  // The second sample is there for the flaps, which need a steady reading before their line.
  feed_at(tr, s, 3);
  EXPECT_EQ(lines("gear"), Lines{"Gear down at 1,500 ft above ground, 210 kt"});
  EXPECT_EQ(lines("flaps"), Lines{"Flaps 2 at 1,500 ft above ground, 210 kt"});
}

TEST_F(NarrationTest, AirbusOneOrOnePlusFOnceTheFlapsStop) {
  struct Case {
    // Trailing-edge readings, one a second from t = 2, while the lever stands at the same place.
    std::vector<double> te;
    const char* line;
  };
  // Both cases have the lever at 0.25; the trailing edge alone decides the name. Settling at 0.10
  // means the flaps are out as well, 1+F, while 0.04 still counts as slats only, plain 1.
  const Case cases[] = {
      {{0.0, 0.02, 0.06, 0.10, 0.10, 0.10}, "Flaps 1+F on the ground"},
      {{0.0, 0.01, 0.03, 0.04, 0.04, 0.04}, "Flaps 1 on the ground"},
  };
  for (const auto& c : cases) {
    FlightTracker t([] { return kWall; });
    Snapshot s = parked(0);
    s.aircraft_icao = "A320";
    s.flaps = 0;
    s.flaps_te = 0;
    t.feed(s);
    feed_at(t, s, 1);
    std::vector<std::size_t> counts;
    for (std::size_t i = 0; i < c.te.size(); ++i) {
      s.t = 2.0 + static_cast<double>(i);
      s.flaps = 0.25;
      s.flaps_te = c.te[i];
      t.feed(s);
      std::size_t n = 0;
      for (const auto& e : t.event_log()) n += e.kind == "flaps" ? 1 : 0;
      counts.push_back(n);
    }
    // Nothing while the trailing edge moves; one line once it has stopped.
    EXPECT_EQ(counts, (std::vector<std::size_t>{0, 0, 0, 0, 1, 1})) << c.line;
    EXPECT_EQ(t.event_log().back().kind, "flaps");
    EXPECT_EQ(t.event_log().back().text, c.line);
  }
}

TEST_F(NarrationTest, SpeedLimitBelowTenThousandFeet) {
  double t = 0;
  // Moves the time on by one second per call, so the calls below must stay in this order.
  auto fly = [&](double alt, double ias) { tr.feed(flying(t++, alt, ias)); };
  auto speed_alerts = [&] {
    // Takes the alerts out of the tracker, so each count covers those since the last call.
    auto a = tr.take_alerts();
    return std::count(a.begin(), a.end(), "speed_limit");
  };
  fly(5000, 240);
  fly(5000, 270);
  EXPECT_EQ(starting("Over 250"), Lines{"Over 250 kt below 10,000 ft: 270 kt at 5,000 ft"});
  EXPECT_EQ(speed_alerts(), 1);
  fly(5000, 275);
  // Above the limit but below the speed that raised the warning. The excursion stays open, and
  // going back to 270 must not warn again.
  fly(5000, 255);  // still above the limit: the excursion goes on
  fly(5000, 270);
  EXPECT_EQ(starting("Over 250").size(), 1u);
  EXPECT_EQ(speed_alerts(), 0);
  // Exactly 250 is not over the limit and closes the excursion, so the next 270 is a second one
  // with its own line and alert.
  fly(5000, 250);
  fly(5000, 270);
  EXPECT_EQ(starting("Over 250").size(), 2u);
  EXPECT_EQ(speed_alerts(), 1);
  EXPECT_EQ(core_of(tr).overspeed_events(), 2);
  for (const auto& e : tr.event_log()) {
    if (e.text.starts_with("Over 250")) {
      EXPECT_EQ(e.kind, "warning");
    }
  }

  FlightTracker high([] { return kWall; });
  high.feed(flying(0, 9900, 240));
  // Well over 250 kt and just under 10,000 ft, yet no event: the warning leaves a margin below
  // that altitude.
  high.feed(flying(1, 9900, 290));
  EXPECT_EQ(core_of(high).overspeed_events(), 0);
}

TEST_F(NarrationTest, SpoilersArmedDeployedAndStowed) {
  Snapshot s = parked(0);
  s.spoilers = 0;
  s.spoilers_armed = false;
  tr.feed(s);
  s.t = 1;
  s.spoilers_armed = true;
  tr.feed(s);
  s.t = 2;
  s.spoilers = 1.0;
  // Deployment and the end of arming come in one sample, as when the spoilers come out by
  // themselves on landing. The line can say "automatically" because they were armed the sample
  // before.
  s.spoilers_armed = false;
  tr.feed(s);
  s.t = 3;
  // A partial setting has to repeat first, at t = 4, while the full deployment before it and the
  // stowing after it are logged on their first sample.
  s.spoilers = 0.5;
  tr.feed(s);
  feed_at(tr, s, 4);  // steady at 50 %
  s.t = 5;
  s.spoilers = 0;
  tr.feed(s);
  EXPECT_EQ(lines("spoilers"),
            (Lines{"Spoilers armed on the ground", "Ground spoilers deployed automatically (100%)",
                   "Spoilers 50% on the ground", "Spoilers stowed on the ground"}));
  // Stowing clears the reported state, so a later deployment gets its line again.
  EXPECT_FALSE(tr.narration_work().spoilers_reported());

  // Without an armed reading the pilot's controls tell.
  FlightTracker t([] { return kWall; });
  Snapshot f = flying(0, 3000, 200);
  f.agl_ft = 2600;
  t.feed(f);
  f.t = 1;
  // Stands in for the missing armed reading; the line names the controls as its source.
  f.spoilers_arm_heard = true;
  t.feed(f);
  const std::vector<std::string> got = kind_lines(t, "spoilers");
  EXPECT_EQ(got, Lines{"Spoilers armed from your controls at 2,600 ft above ground"});
}

TEST_F(NarrationTest, ParkedLineAndFlapsNotedAtTheGate) {
  Snapshot s = parked(0);
  s.aircraft_icao = "A320";
  s.flaps = 0.25;
  s.flaps_index = 1;
  s.flaps_positions = 4;
  // Makes the label "1+F" rather than "1" while the lever index stays 1. Both forms are kept
  // below, the number in flaps_at and the name in flaps_labels.
  s.flaps_te = 0.1;
  s.fuel_kg = 3210.4;
  tr.feed(s);
  // Sets the working state for finishing by hand instead of flying to the gate. finish_parked()
  // below relies on these two fields.
  TrackerProbe::waiting_for_finish(tr) = true;
  state_of(tr).finish_requested = true;
  tr.take_moments();
  ASSERT_TRUE(tr.finish_parked());
  EXPECT_EQ(tr.event_log().back().kind, "phase");
  EXPECT_EQ(tr.event_log().back().text, "Parked (block on). Fuel remaining 3,210 kg.");
  auto moments = tr.take_moments();
  EXPECT_EQ(std::count(moments.begin(), moments.end(), "parked"), 1);
  // Asserts first, because the next line dereferences the entry.
  ASSERT_TRUE(tr.flaps_at().get("parked"));
  EXPECT_EQ(*tr.flaps_at().get("parked"), 1);
  ASSERT_TRUE(tr.flaps_labels().get("parked"));
  EXPECT_EQ(*tr.flaps_labels().get("parked"), "1+F");
  EXPECT_EQ(core_of(tr).flaps_positions(), 4);
}

TEST_F(NarrationTest, FinalApproachOncePerApproach) {
  Snapshot s = flying(0, 2600, 150);
  s.agl_ft = 2100;
  s.vs_fpm = -700;
  s.gear_down = true;
  tr.feed(s);
  // Put into the approach by hand after the first sample, which is still at 2,100 ft above ground.
  state_of(tr).phase = Phase::kApproach;
  s.t = 1;
  s.altitude_ft = 2400;
  // The first sample under 2,000 ft writes the line, rounded to 1,950. The one at 1,900 must stay
  // silent, as the approach already has its line.
  s.agl_ft = 1950.4;
  tr.feed(s);
  s.t = 2;
  s.agl_ft = 1900;
  tr.feed(s);
  EXPECT_EQ(starting("Final approach"), Lines{"Final approach, 1,950 ft above ground, 150 kt"});
  EXPECT_TRUE(tr.narration_work().final_logged());
}

TEST_F(NarrationTest, OutsideTextsOfAnyLengthOrEncoding) {
  // Bytes that are not valid UTF-8, a pattern in braces, and a length far beyond normal names. The
  // JSON library throws when it writes invalid UTF-8, so text kept unrepaired shows up in the dump
  // checks at the end.
  const std::string junk = std::string("\xff\xfe{speed}\xc3") + std::string(100000, 'x');
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Snapshot s = parked(0);
  s.squawk = "2000";
  s.flaps = 0;
  s.flaps_names = std::vector<std::string>{"UP", "{speed}"};
  tr.feed(s);
  feed_at(tr, s, 1);
  s.t = 2;
  s.flaps = 1;
  tr.feed(s);
  feed_at(tr, s, 3);
  // A name is written as it is: never read again as a pattern.
  EXPECT_EQ(lines("flaps"), Lines{"Flaps {speed} on the ground"});

  s.aircraft_icao = junk;
  s.aircraft_title = junk;
  s.transponder_mode = junk;
  s.seatbelts_mode = junk;
  s.flaps_names = std::vector<std::string>{junk, "", junk};
  // The extremes of the integer range, where even adding one or turning the sign would overflow if
  // used unchecked.
  s.flaps_index = std::numeric_limits<std::int64_t>::max();
  s.flaps_positions = std::numeric_limits<std::int64_t>::min();
  s.flaps_te = nan;
  s.ias_kt = nan;
  s.agl_ft = -std::numeric_limits<double>::infinity();
  s.spoilers = nan;
  s.weight_kg = nan;
  s.engines = std::vector<bool>(1000, true);
  for (int i = 0; i < 8; ++i) {
    // Steps of 3 s, longer than the two seconds a switch must hold, so the changing codes have
    // time to be logged. Each sample is fed twice with the same time, which also covers steady
    // readings and a clock that stands still.
    s.t = 10 + 3 * i;
    s.squawk = i % 2 ? junk : std::string("\x80") + junk;
    s.flaps = i % 3 ? 0.0 : 0.7;
    s.on_ground = i % 2 == 0;
    // From here on there are no names from outside, so the tracker must manage with the type text,
    // which is junk too.
    if (i == 4) s.flaps_names.reset();
    if (i == 6) s.flaps_index = -3;
    tr.feed(s);
    tr.feed(s);
  }
  TrackerProbe::waiting_for_finish(tr) = true;
  state_of(tr).finish_requested = true;
  // The return value is left aside on purpose: whether it parks or not, what it stores and logs
  // must be writable.
  tr.finish_parked();
  // Everything kept or logged can be written out as JSON.
  for (const auto& e : tr.event_log()) EXPECT_NO_THROW((void)event_to_json(e).dump()) << e.kind;
  // Converting the working fields copies their texts unchecked; it is the dump that would throw.
  Json work = tr.narration_work();
  EXPECT_NO_THROW((void)work.dump());
  if (core_of(tr).flaps_names()) {
    EXPECT_NO_THROW((void)Json(*core_of(tr).flaps_names()).dump());
  }
  EXPECT_NO_THROW((void)tr.to_state()["flaps_labels"].dump());
  ASSERT_TRUE(core_of(tr).icao());
  // The stored type is cut to 32 bytes, and the log lines below to 200, whatever came in.
  EXPECT_LE(core_of(tr).icao()->size(), 32u);
  for (const auto& e : tr.event_log()) EXPECT_LE(e.text.size(), 200u) << e.text.substr(0, 80);
}

TEST_F(NarrationTest, WorkingFieldsSaveAndMoveOntoANewClock) {
  Snapshot s = parked(0);
  s.beacon = false;
  s.squawk = "7000";
  s.transponder_mode = "standby";
  s.flaps = 0;
  tr.feed(s);
  s.t = 1;
  s.beacon = true;
  tr.feed(s);
  const NarrationPart& w = tr.narration_work();
  Json saved = w;
  // A slot is saved as the steady value, the current value, the time of the change and its place.
  // The beacon went on at t = 1 and is still pending, so the first two differ; for the squawk they
  // are equal.
  EXPECT_EQ(saved["_switches"]["beacon"], Json::array({false, true, 1.0, "on the ground"}));
  EXPECT_EQ(saved["_switches"]["squawk"], Json::array({"7000", "7000", 0.0, "on the ground"}));
  EXPECT_EQ(saved["_switches"]["transponder_mode"],
            Json::array({"standby", "standby", 0.0, "on the ground"}));
  EXPECT_EQ(saved["_flaps_reported"], 0.0);

  NarrationPart back;
  from_json(saved, back);
  EXPECT_EQ(back.switches(), w.switches());
  EXPECT_EQ(back.flaps_reported(), w.flaps_reported());
  EXPECT_EQ(back.flap_label_reported(), w.flap_label_reported());

  // A pending change keeps its age across a rebase of the sample clock.
  back.shift_times(500);
  EXPECT_EQ(back.switch_state("beacon")->since, 501);
  // Sets the field to true first, so that the bad "yes" in the next call has a value it could
  // spoil.
  from_json(Json{{"_settled", true}}, back);
  from_json(
      Json{{"_switches", {{"beacon", {1, 2}}, {"nope", {true, true, 0, ""}}}}, {"_settled", "yes"}},
      back);
  // A slot with two entries instead of four is ignored, and so is an unknown switch name; the
  // values already held stay as they are.
  EXPECT_EQ(back.switch_state("beacon")->since, 501);
  EXPECT_TRUE(back.settled());
}

// A whole flight: the phase lines and their moments, as the other parts of the tracker move it.
TEST(NarrationFlight, PhaseLinesFromGateToGate) {
  const testing::Field from{50.0333, 8.5706, 364};
  // The elevation has to match the booking below, since the heights above ground in the expected
  // lines are measured from it.
  const testing::Field to = testing::ahead(from, 135, 215, 1487);
  testing::ScriptedFlight f(from, 135);
  f.wait(60)
      .brake(false)
      .push(40)
      .engines(true)
      .wait(30)
      .taxi(120)
      .takeoff()
      .climb_to(35000)
      .level(600)
      .descend_to(4000)
      .final_to(to)
      .go_around(1500)
      .final_to(to)
      .land()
      .roll_out()
      .taxi(90)
      .park(30);
  testing::Replay r;
  // Gives the tracker the fields and the cruise level to compare with. The approach line shows the
  // use: level at 4,000 ft over a field at 1487 ft makes 2,513 ft above the ground.
  r.tr.use_booking(
      Json{{"departure", {{"lat", from.lat}, {"lon", from.lon}, {"elevation_ft", 364}}},
           {"arrival", {{"lat", to.lat}, {"lon", to.lon}, {"elevation_ft", 1487}}},
           {"flight_plan", {{"cruise_ft", 35000}}}});
  r.feed_all(f.samples());
  // The lines of this part (holds, diversions, the top of descent and unstable gates are others').
  const std::string_view ours[] = {
      "Boarding",     "Pushback",        "Taxi out",  "Lift-off",          "Over 250",
      "Top of climb", "Step climb",      "Approach,", "Final approach",    "Go-around",
      "Touchdown",    "Runway roll-out", "Parked",    "Back on the ground"};
  std::vector<std::string> got;
  // Keeps the lines that start with one of the listed prefixes. "Approach," has its comma so that
  // other lines beginning with that word stay out, and the bare "Approach" is allowed for
  // separately.
  for (const auto& e : r.tr.event_log())
    if (std::ranges::any_of(ours, [&](std::string_view p) { return e.text.starts_with(p); }) ||
        e.text == "Approach")
      got.push_back(e.kind + ": " + e.text);
  // The order is part of the check. The go-around makes the final and approach lines appear a
  // second time, since a new approach may be announced again.
  EXPECT_EQ(got, (Lines{
                     "phase: Boarding at the gate",
                     "phase: Pushback (block off)",
                     "phase: Taxi out",
                     "phase: Lift-off: 150 kt, pitch 8.0°, heading 135°",
                     "warning: Over 250 kt below 10,000 ft: 260 kt at 5,000 ft",
                     "phase: Top of climb, FL350",
                     "phase: Approach, 2,513 ft above the ground",
                     "phase: Final approach, 2,000 ft above ground, 140 kt",
                     "phase: Go-around, 198 ft above the ground",
                     // Back into approach below 2,000 ft: the final line (step 9) comes first.
                     "phase: Final approach, 1,500 ft above ground, 140 kt",
                     "phase: Approach, 1,500 ft above the ground",
                     "landing: Touchdown: -300 fpm, 140 kt, pitch 8.0°",
                     "phase: Runway roll-out complete",
                     "phase: Parked (block on). Fuel remaining 2,136 kg.",
                 }));
  std::vector<std::string> moments = r.tr.take_moments();
  // Taken out before the comparison, so the list below doesn't depend on whether or when that
  // moment comes.
  std::erase(moments, "takeoff_roll");
  // Moments and lines don't match one to one: "engines_started" and "top_of_descent" have no line
  // in the filtered list above, and the final approach has a line but no moment.
  EXPECT_EQ(moments,
            (std::vector<std::string>{"boarding", "pushback", "engines_started", "taxi_out",
                                      "liftoff", "top_of_climb", "top_of_descent", "approach",
                                      "go_around", "approach", "touchdown", "vacated", "parked"}));
}

}  // namespace
}  // namespace acars::tracking
