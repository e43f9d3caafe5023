// Landing measurement, the simulator's touchdown figures, touchdown records, approach gates
// and advice lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acars/tracking/feedback.hpp"
#include "acars/tracking/tracker.hpp"
#include "scripted_flight.hpp"
#include "tests/tracking/tracker_probe.hpp"

namespace acars::tracking {
namespace {

using testing::kWall;

// Builds a level, engines-running sample with the gear down, and the tests then change just the
// fields they are about. Its fixed values come back in the expectations: pitch 4.0, fuel 3000,
// weight 58000, latitude 48.35. Altitude is 1487 plus `agl`, so the two heights agree unless a
// test overwrites one of them; changing a default here shifts results in many tests.
Snapshot sample(double t, bool on_ground, double vs_fpm, double agl = 0) {
  Snapshot s{};
  s.t = t;
  s.lat = 48.35;
  s.lon = 11.78;
  s.altitude_ft = 1487 + agl;
  s.groundspeed_kt = 140;
  s.heading = 260;
  s.vs_fpm = vs_fpm;
  s.on_ground = on_ground;
  s.fuel_kg = 3000;
  s.engines_running = true;
  s.agl_ft = agl;
  s.ias_kt = 138;
  s.pitch_deg = 4.0;
  s.bank_deg = 0.5;
  s.gear_down = true;
  s.weight_kg = 58000;
  return s;
}

// Puts a tracker straight into the state around a touchdown, so that measuring functions can be
// called without flying there. The clock lambda captures `this` and reads `wall` when it is
// called, so a `Landing` has to stay where it was constructed: a copied or moved one would carry a
// clock that reads the old object.
struct Landing {
  // Declared before `tr`, so it already has its value if the tracker's constructor asks for the
  // time.
  double wall = kWall;
  FlightTracker tr{[this] { return wall; }};

  // Sets the last airborne sample and measures a touchdown on `s` the way the landing sequence
  // does.
  void touch(const std::optional<Snapshot>& b, const Snapshot& s, bool missed = false) {
    // These fields are the inputs of the measurement and must be in place before note_touchdown().
    // With an empty `b` the airborne rate is not written at all, which is how the tests get a
    // touchdown measured from the ground sample alone.
    state_of(tr).last_airborne = b;
    if (b) state_of(tr).last_airborne_vs = b->vs_fpm;
    // Sim figures are judged by the seconds since this time, so a later sample at 100.5 counts as
    // half a second after a touchdown at 100.
    state_of(tr).touchdown_t = s.t;
    // Every touch() starts the bounce count from zero, so a test that needs bounces has to set
    // them after the call.
    state_of(tr).bounces = 0;
    TrackerProbe::ground(tr).missed = missed;
    state_of(tr).last_wall = wall;
    note_touchdown(tr, s, missed);
    // The line has two wordings, one that gives the simulator's rate and one that says nothing was
    // measured, so it is logged after the touchdown has been noted.
    if (missed) log_missed_landing(tr);
    state_of(tr).phase = Phase::kLanded;
  }
  // Returns the texts of one event kind in log order. Comparing the whole vector also proves that
  // no extra event of that kind was written.
  std::vector<std::string> texts(std::string_view kind) const {
    std::vector<std::string> out;
    for (const auto& e : tr.event_log())
      if (e.kind == kind) out.push_back(e.text);
    return out;
  }
};

// ---------------------------------------------------------------- measurement

TEST(LandingMeasure, FiguresOfTheTouchdown) {
  // `want_vs` is a Json and not a number so that null can stand for a rate that was not measured,
  // which differs from a measured 0.
  struct Case {
    const char* name;
    bool with_air;
    double air_vs, ground_vs;
    bool unsure, missed;
    Json want_vs;
    const char* want_source;
  };
  // The rate is the harder of the last airborne and the touchdown sample: -480 and -510 give -510,
  // -610 and -200 give -610. A climbing +20 against 0 gives 0, and a lone -333.5 is filed as -334.
  // Stale data or an uncertain unit gives no rate at all, even though both samples carry numbers.
  const Case cases[] = {
      {"harder on the ground", true, -480, -510, false, false, -510, "samples"},
      {"harder in the air", true, -610, -200, false, false, -610, "samples"},
      {"climbing samples give 0, not -0", true, 20, 0, false, false, 0, "samples"},
      {"no airborne sample", false, 0, -333.5, false, false, -334, "samples"},
      {"beyond any whole number: held at the limit, not 0", true, -480, -1e300, false, false,
       -20000, "samples"},
      {"stale data", true, -480, -510, false, true, nullptr, "missed"},
      {"vertical speed unit unsure", true, -480, -510, true, false, nullptr, "missed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Landing l;
    Snapshot b = sample(99.9, false, c.air_vs, 1);
    b.g_force = 1.1;
    b.ias_kt = 137.6;
    b.pitch_deg = 5.25;
    b.weight_kg = 57000;
    // Set on the airborne sample alone. That case passes `missed` as false, so the missed flag
    // checked further down has to be raised by the measurement itself.
    b.vs_unsure = c.unsure;
    Snapshot s = sample(100, true, c.ground_vs);
    s.g_force = 1.42;
    s.wind_dir = 290;
    s.wind_kt = 12;
    l.touch(c.with_air ? std::optional<Snapshot>(b) : std::nullopt, s, c.missed);

    ASSERT_EQ(core_of(l.tr).touchdowns().size(), 1u);
    const Json rec = core_of(l.tr).touchdowns()[0].to_json();
    EXPECT_EQ(rec["kind"], "landing");
    // The time comes from the fixture's wall clock, not from the sample time of 100.
    EXPECT_EQ(rec["at"], "2026-05-01T12:34:56Z");
    EXPECT_EQ(rec["vs_fpm"], c.want_vs);
    // Equality of numbers would let -0.0 pass for 0; the written text tells them apart, and whole
    // numbers from floating ones too.
    EXPECT_EQ(rec["vs_fpm"].dump(), c.want_vs.dump());
    EXPECT_EQ(core_of(l.tr).landing_rate_source(), c.want_source);
    EXPECT_EQ(l.tr.ground_work().missed(), c.want_vs.is_null());
    // Fuel, position, gear, wind and the wall time are checked before the branch below because
    // they are kept even when the landing itself was missed.
    EXPECT_EQ(l.tr.fuel_landing(), 3000);
    EXPECT_EQ(rec["lat"], 48.35);
    EXPECT_EQ(rec["gear_down"], true);
    EXPECT_EQ(rec["wind_dir"], 290);
    EXPECT_EQ(rec["crosswind_kt"], 6);  // 12 x sin 30
    EXPECT_EQ(rec["headwind_kt"], 10);  // 12 x cos 30
    EXPECT_TRUE(core_of(l.tr).wall_times().contains(WallMark::kTouchdown));
    // Without a rate, the g, speed, pitch and bank are left out as well, although the samples
    // supply them: figures from around a gap in the data do not describe the touchdown.
    if (c.want_vs.is_null()) {
      EXPECT_FALSE(l.tr.landing_rate_fpm());
      EXPECT_FALSE(core_of(l.tr).landing_g());
      EXPECT_FALSE(core_of(l.tr).touchdown_speed_kt());
      EXPECT_FALSE(core_of(l.tr).touchdown_pitch_deg());
      for (const char* key : {"g", "speed_kt", "pitch", "bank"})
        EXPECT_TRUE(rec[key].is_null()) << key;
      EXPECT_EQ(l.texts("landing"),
                std::vector<std::string>{"Landing not seen (no data during the touchdown): "
                                         "landed now, the landing rate is not measured"});
      // The reported rate is a plain number, so an unmeasured landing goes out as 0. The source
      // "missed" is what distinguishes it from a real 0 fpm touchdown, so the two must be read
      // together.
      EXPECT_EQ(reported_landing_source(l.tr), "missed");
      EXPECT_EQ(reported_landing_rate(l.tr), 0);
      continue;
    }
    EXPECT_EQ(reported_landing_rate(l.tr), c.want_vs.get<std::int64_t>());
    EXPECT_EQ(rec["g"], 1.42);  // the touchdown sample's own g
    EXPECT_EQ(core_of(l.tr).landing_g(), c.with_air ? 1.42 : 1.42);
    // The figures come from the last airborne sample, else the touchdown sample.
    EXPECT_EQ(rec["speed_kt"], c.with_air ? 138 : 138);
    // The core keeps the speed unrounded while the record holds whole knots: 137.6 here, 138 in
    // the record.
    EXPECT_EQ(core_of(l.tr).touchdown_speed_kt(), c.with_air ? 137.6 : 138);
    EXPECT_EQ(rec["pitch"], c.with_air ? 5.2 : 4.0);  // 5.25 to even
    // The landing weight follows the same choice of sample as the speed and pitch: 57000 from the
    // airborne one, 58000 from the touchdown one when there is no other.
    EXPECT_EQ(core_of(l.tr).weight_landing(), c.with_air ? 57000 : 58000);
  }
}

TEST(LandingMeasure, NothingMeasuredIsReportedAsMissed) {
  Landing l;  // as after joining on the ground: no touchdown, no rate
  // The core's source is "samples" from the start, before anything was measured. The reported
  // source must therefore look at whether a rate exists and not pass this value on.
  EXPECT_EQ(core_of(l.tr).landing_rate_source(), "samples");
  EXPECT_EQ(reported_landing_source(l.tr), "missed");
  EXPECT_EQ(reported_landing_rate(l.tr), 0);
  EXPECT_TRUE(l.tr.approach().is_null());
  EXPECT_TRUE(l.tr.feedback().empty());
}

// ---------------------------------------------------------------- the simulator's rate

TEST(LandingSimRate, AgreementRules) {
  // A `dt` of 0 puts the simulator's figure on the touchdown sample itself; any other value
  // delivers it on a later sample. A null `want_fact` means that no sample rate was kept beside
  // the simulator's.
  struct Case {
    const char* name;
    double air_vs, ground_vs;
    bool missed;
    std::optional<double> held;  // carried by the last airborne sample
    double dt;                   // seconds after the touchdown
    double sim;
    bool exact, left_ground;
    double want_rate;
    const char* want_source;
    Json want_fact;  // landing_rate_samples_fpm
    std::vector<std::string> want_landing_events;
  };
  const std::string missed_line =
      "Landing not seen (no data during the touchdown): landed now, the landing rate is not "
      "measured";
  // The simulator's figure is compared with the harder sample rate. Harder by 50 fpm is accepted,
  // by 100 refused. Softer is allowed up to 30 %, capped at 100 fpm: for -300 that is 90, so -210
  // passes; for -500 it would be 150, so the cap applies and -390, 110 softer, fails. An exact
  // figure may be 140 softer. The softer allowances hold at 0.5 s but not at 1.5 s, and the
  // ordinary one ends once the aircraft has left the ground again.
  const Case cases[] = {
      {"20 fpm harder wins",
       -480,
       -510,
       false,
       {},
       0.025,
       -530,
       false,
       false,
       -530,
       "simulator",
       -510,
       {"Touchdown rate (simulator): -530 fpm, 1.30 G"}},
      {"sign of the figure is ignored",
       -480,
       -510,
       false,
       {},
       0.025,
       530,
       false,
       false,
       -530,
       "simulator",
       -510,
       {"Touchdown rate (simulator): -530 fpm, 1.30 G"}},
      {"50 fpm harder still agrees",
       -300,
       -300,
       false,
       {},
       0.5,
       -350,
       false,
       false,
       -350,
       "simulator",
       -300,
       {"Touchdown rate (simulator): -350 fpm, 1.30 G"}},
      {"100 fpm harder is refused",
       -300,
       -300,
       false,
       {},
       0.5,
       -400,
       false,
       false,
       -300,
       "samples",
       nullptr,
       {}},
      {"80 softer within 30 % early",
       -300,
       -300,
       false,
       {},
       0.5,
       -220,
       false,
       false,
       -220,
       "simulator",
       -300,
       {"Touchdown rate (simulator): -220 fpm, 1.30 G"}},
      {"90 softer is the 30 % edge",
       -300,
       -300,
       false,
       {},
       0.5,
       -210,
       false,
       false,
       -210,
       "simulator",
       -300,
       {"Touchdown rate (simulator): -210 fpm, 1.30 G"}},
      {"80 softer late is refused",
       -300,
       -300,
       false,
       {},
       1.5,
       -220,
       false,
       false,
       -300,
       "samples",
       nullptr,
       {}},
      {"80 softer after leaving the ground",
       -300,
       -300,
       false,
       {},
       0.5,
       -220,
       false,
       true,
       -300,
       "samples",
       nullptr,
       {}},
      {"softer allowance capped at 100",
       -500,
       -500,
       false,
       {},
       0.5,
       -390,
       false,
       false,
       -500,
       "samples",
       nullptr,
       {}},
      {"exact 140 softer early",
       -300,
       -300,
       false,
       {},
       0.5,
       -160,
       true,
       false,
       -160,
       "simulator",
       -300,
       {"Touchdown rate (simulator): -160 fpm, 1.30 G"}},
      {"exact 140 softer late",
       -300,
       -300,
       false,
       {},
       1.5,
       -160,
       true,
       false,
       -300,
       "samples",
       nullptr,
       {}},
      {"the same rate after rounding keeps no fact",
       -300,
       -300.4,
       false,
       {},
       0.5,
       -300,
       false,
       false,
       -300,
       "simulator",
       nullptr,
       {"Touchdown rate (simulator): -300 fpm, 1.30 G"}},
      {"a figure left from the last landing",
       -300,
       -300,
       false,
       -220,
       0.5,
       -220,
       false,
       false,
       -300,
       "samples",
       nullptr,
       {}},
      {"on the touchdown sample: no event",
       -480,
       -510,
       false,
       {},
       0,
       -530,
       false,
       false,
       -530,
       "simulator",
       -510,
       {}},
      {"missed, later: taken without a test",
       -480,
       -510,
       true,
       {},
       2.0,
       -900,
       false,
       false,
       -900,
       "simulator",
       nullptr,
       {missed_line, "Touchdown rate (simulator): -900 fpm"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Landing l;
    Snapshot b = sample(99.9, false, c.air_vs, 1);
    // A figure already present in the air belongs to an earlier landing. In the held case the same
    // -220 shows up after the touchdown; it would pass as 80 softer than -300, and is refused
    // because it has not changed.
    b.touchdown_vs_fpm = c.held;
    Snapshot s = sample(100, true, c.ground_vs);
    s.g_force = 1.3;
    Snapshot later = sample(100 + c.dt, true, -100);
    later.touchdown_vs_fpm = c.sim;
    later.touchdown_vs_exact = c.exact;
    // On the touchdown sample the figure is taken while the touchdown is noted, so
    // sim_touchdown_rate() is not called and no separate rate event is logged.
    if (c.dt == 0) {
      s.touchdown_vs_fpm = c.sim;
      l.touch(b, s, c.missed);
    } else {
      l.touch(b, s, c.missed);
      // Set after touch(), since it describes what happened between the touchdown and the later
      // sample. From then on a softer figure could belong to another contact.
      TrackerProbe::ground(l.tr).left_ground = c.left_ground;
      sim_touchdown_rate(l.tr, later, true);
    }
    EXPECT_EQ(l.tr.landing_rate_fpm(), c.want_rate);
    EXPECT_EQ(core_of(l.tr).landing_rate_source(), c.want_source);
    // The fact is written only if the replaced sample rate differs after rounding: -510 is kept
    // beside -530, but -300.4 against -300 leaves nothing to tell. A missing key reads as null
    // here.
    EXPECT_EQ(l.tr.facts().to_json().value("landing_rate_samples_fpm", Json()), c.want_fact);
    EXPECT_EQ(core_of(l.tr).touchdowns().back().to_json()["vs_fpm"],
              Json(static_cast<std::int64_t>(c.want_rate)));
    EXPECT_EQ(l.texts("landing"), c.want_landing_events);
    // Considered once per touchdown: a later figure that would agree is not asked again.
    if (c.held) continue;
    Snapshot again = sample(100 + c.dt + 0.1, true, -100);
    // Lies close enough to the sample rate to be accepted on its own: for samples of -300 it is
    // -310, just 10 harder. If the tracker asked again, the rate would change and the check below
    // would fail.
    again.touchdown_vs_fpm = c.air_vs - 10;
    sim_touchdown_rate(l.tr, again, true);
    EXPECT_EQ(l.tr.landing_rate_fpm(), c.want_rate);
  }
}

TEST(LandingSimRate, MissedTouchdownSampleNamesTheSimulatorRate) {
  Landing l;
  // Four seconds lie between the last airborne sample and this one, and its -50 fpm is a rolling
  // aircraft's. The simulator's -642.4 is taken although it is far from both -400 and -50, because
  // after a gap the samples are no yardstick.
  Snapshot s = sample(104, true, -50);
  s.touchdown_vs_fpm = -642.4;
  l.touch(sample(100, false, -400, 5), s, true);
  EXPECT_EQ(core_of(l.tr).landing_rate_source(), "simulator");
  // The tracker keeps the fraction; the record and the event line show the rounded -642.
  EXPECT_EQ(l.tr.landing_rate_fpm(), -642.4);
  EXPECT_EQ(core_of(l.tr).touchdowns()[0].to_json()["vs_fpm"], -642);
  EXPECT_EQ(
      l.texts("landing"),
      std::vector<std::string>{
          "Landing not seen (no data during the touchdown); the simulator measured -642 fpm"});
  EXPECT_EQ(reported_landing_source(l.tr), "simulator");
}

// ---------------------------------------------------------------- the simulator's figures

TEST(LandingSimFigures, FreshPlausibleAndNearTheSamples) {
  Landing l;
  Snapshot b = sample(99.9, false, -300, 1);
  b.pitch_deg = 5.0;
  b.bank_deg = 1.0;
  // Remembered as the old value, so that the same 1.9 seen after the touchdown is not taken for a
  // figure of this landing.
  b.sim_td_g = 1.9;  // left from the last landing
  l.touch(b, sample(100, true, -300));
  ASSERT_EQ(core_of(l.tr).touchdowns().back().to_json()["pitch"], 5.0);

  Snapshot s = sample(100.5, true, -50);
  s.sim_td_pitch_deg = 7.44;  // within 3 of the air pitch 5.0
  s.sim_td_bank_deg = 10;     // too far from 1.0 and 0.5
  s.sim_td_lat = 48.351234;
  s.sim_td_lon = 11.781234;
  s.sim_td_g = 1.9;  // not fresh
  // True because pitch and position are taken, even though the same call refuses the bank and the
  // g.
  EXPECT_TRUE(sim_touchdown_figures(l.tr, s));
  const Json rec = core_of(l.tr).touchdowns().back().to_json();
  EXPECT_EQ(core_of(l.tr).touchdown_pitch_deg(), 7.44);
  EXPECT_EQ(rec["pitch"], 7.4);
  EXPECT_EQ(rec["bank"], 1.0);  // the last airborne bank stays
  // Positions are rounded to five decimals in the record, so 48.351234 becomes 48.35123.
  EXPECT_EQ(rec["lat"], 48.35123);
  EXPECT_EQ(rec["lon"], 11.78123);
  EXPECT_EQ(rec["g"], nullptr);

  // Each figure is taken once per touchdown, even the refused bank.
  s.t = 101;
  s.sim_td_pitch_deg = 6.0;
  s.sim_td_bank_deg = 1.2;
  // Differs from the 1.9 held before the touchdown and so counts as fresh. The stale 1.9 had not
  // used up the single chance for the g, whereas the refused bank of 10 did use up the one for the
  // bank.
  s.sim_td_g = 2.46;
  // False although this very call stores the g, as the checks below show. A false result therefore
  // does not mean that nothing changed.
  EXPECT_FALSE(sim_touchdown_figures(l.tr, s));
  const Json again = core_of(l.tr).touchdowns().back().to_json();
  EXPECT_EQ(again["pitch"], 7.4);
  EXPECT_EQ(again["bank"], 1.0);
  EXPECT_EQ(core_of(l.tr).landing_g(), 2.46);
  EXPECT_EQ(again["g"], 2.46);
}

TEST(LandingSimFigures, ImplausibleFiguresAreIgnored) {
  Landing l;
  l.touch(sample(99.9, false, -300, 1), sample(100, true, -300));
  Snapshot s = sample(100.5, true, -50);
  // None of these figures may displace what the samples gave: pitch stays 4.0 and latitude 48.35,
  // and the g, which the samples did not have, stays absent. The position at 0/0 is the usual sign
  // of a value that was never filled in.
  s.sim_td_pitch_deg = 31;
  s.sim_td_lat = 0;
  s.sim_td_lon = 0;
  s.sim_td_g = 10;
  EXPECT_FALSE(sim_touchdown_figures(l.tr, s));
  const Json rec = core_of(l.tr).touchdowns().back().to_json();
  EXPECT_EQ(rec["pitch"], 4.0);
  EXPECT_EQ(rec["lat"], 48.35);
  EXPECT_FALSE(core_of(l.tr).landing_g());
  EXPECT_EQ(core_of(l.tr).touchdown_pitch_deg(), 4.0);
}

// ---------------------------------------------------------------- records

TEST(LandingRecords, TheTwentyFirstDropsTheSecond) {
  Landing l;
  l.touch(sample(99.9, false, -300, 1), sample(100, true, -300));
  // One landing and twenty bounces make 21 records, one over the 20 that are kept. The landing at
  // index 0 must survive because it describes the flight's touchdown, so the oldest bounce gives
  // way and the list then runs from -2 to -20.
  for (int i = 1; i <= 20; ++i) {
    Snapshot s = sample(100 + i, true, -i);
    note_bounce(l.tr, s, -i, s);
  }
  ASSERT_EQ(core_of(l.tr).touchdowns().size(), 20u);
  EXPECT_EQ(core_of(l.tr).touchdowns()[0].to_json()["kind"], "landing");
  EXPECT_EQ(core_of(l.tr).touchdowns()[1].to_json()["vs_fpm"], -2);  // the bounce of -1 went
  EXPECT_EQ(core_of(l.tr).touchdowns()[19].to_json()["vs_fpm"], -20);
  EXPECT_EQ(core_of(l.tr).touchdowns()[19].to_json()["kind"], "bounce");
}

TEST(LandingRecords, BounceRecordAndRelabelling) {
  Landing l;
  l.touch(sample(99.9, false, -300, 1), sample(100, true, -300));
  // Speed and pitch of a bounce come from the sample before the contact, and the g from the
  // contact itself. The two samples differ in these fields, so a mix-up would show: 131.4 gives
  // 131, where the contact would give 138.
  Snapshot before = sample(100.6, false, 120, 2);
  before.ias_kt = 131.4;
  before.pitch_deg = 6.04;
  Snapshot contact = sample(100.7, true, 0);
  contact.g_force = 1.234;
  // The rate is passed in by the caller and not read from `before`, which is still climbing at 120
  // fpm.
  note_bounce(l.tr, contact, 0, before);
  const Json bounce = core_of(l.tr).touchdowns().back().to_json();
  EXPECT_EQ(bounce["kind"], "bounce");
  EXPECT_EQ(bounce["vs_fpm"].dump(), "0");
  EXPECT_EQ(bounce["g"], 1.23);
  EXPECT_EQ(bounce["speed_kt"], 131);
  EXPECT_EQ(bounce["pitch"], 6.0);
  // A rate beyond any whole number is held at the limit, not filed as 0.
  note_bounce(l.tr, contact, -1e300, before);
  ASSERT_EQ(core_of(l.tr).touchdowns().size(), 3u);
  EXPECT_EQ(core_of(l.tr).touchdowns().back().to_json()["vs_fpm"], -20000);

  struct Step {
    const char* from;
    const char* to;
    const char* want_first;
  };
  // The steps share one tracker, so each starts from the label the previous one left, and their
  // order matters. The repeated step finds no "landing" any more and must leave "touch_and_go"
  // alone.
  const Step steps[] = {
      {"touch_and_go", "landing", "landing"},  // not the kind asked for: nothing changes
      {"landing", "touch_and_go", "touch_and_go"},
      {"landing", "touch_and_go", "touch_and_go"},
      {"touch_and_go", "landing", "landing"},
  };
  for (const auto& st : steps) {
    relabel_touchdown(l.tr, st.from, st.to);
    EXPECT_EQ(core_of(l.tr).touchdowns()[0].to_json()["kind"], st.want_first)
        << st.from << " -> " << st.to;
    // The bounce is never the kind asked for, so no step may touch it.
    EXPECT_EQ(core_of(l.tr).touchdowns()[1].to_json()["kind"], "bounce");
  }
}

// ---------------------------------------------------------------- wind

TEST(LandingWind, WindRecord) {
  struct Case {
    std::optional<double> dir, kt;
    double heading;
    Json want;
  };
  // A direction of 359.6 rounds to 360 and is written as 0. Wind from 270 on heading 90 is a
  // tailwind and gives a headwind of -10. The speed must be at least 0 and below 250, tested
  // before rounding: 249.9 passes and is written as 250, while 250 itself is refused. A missing or
  // NaN direction gives no record.
  const Case cases[] = {
      {359.6,
       10.4,
       0,
       {{"wind_dir", 0}, {"wind_kt", 10}, {"crosswind_kt", 0}, {"headwind_kt", 10}}},
      {90, 20, 0, {{"wind_dir", 90}, {"wind_kt", 20}, {"crosswind_kt", 20}, {"headwind_kt", 0}}},
      {270,
       10,
       90,
       {{"wind_dir", 270}, {"wind_kt", 10}, {"crosswind_kt", 0}, {"headwind_kt", -10}}},
      {0, 249.9, 0, {{"wind_dir", 0}, {"wind_kt", 250}, {"crosswind_kt", 0}, {"headwind_kt", 250}}},
      {0, 250, 0, nullptr},
      {0, -1, 0, nullptr},
      {std::nullopt, 5, 0, nullptr},
      {std::nan(""), 5, 0, nullptr},
  };
  for (const auto& c : cases) {
    Snapshot s = sample(1, true, 0);
    s.wind_dir = c.dir;
    s.wind_kt = c.kt;
    s.heading = c.heading;
    auto w = wind_record(s);
    if (c.want.is_null()) {
      EXPECT_FALSE(w) << c.kt.value_or(-99);
    } else {
      ASSERT_TRUE(w);
      // The sine and cosine of right angles come out as tiny values of either sign, which can
      // round to -0. Comparing the text catches that, where a numeric comparison would not.
      EXPECT_EQ(w->dump(), c.want.dump());  // no "-0" anywhere
    }
  }
}

// ---------------------------------------------------------------- gate height

TEST(LandingGateHeight, RunwayAheadFieldOrGround) {
  // Runway 26 at the arrival: threshold 3 nm east of the aircraft's later positions.
  const testing::Field field{48.3538, 11.7861, 1487};
  // The threshold lies 2 nm from the field on bearing 80, the side from which a runway with
  // heading 260 is approached. Its elevation of 1480 differs from the field's 1487 on purpose for
  // the test: 3000 - 1480 = 1520 can come only from the threshold, since the field would give
  // 1513.
  const testing::Field threshold = testing::ahead(field, 80, 2, 1480);
  const Json booking = {{"departure", {{"lat", 50.0333}, {"lon", 8.5706}, {"elevation_ft", 364}}},
                        {"arrival",
                         {{"lat", field.lat},
                          {"lon", field.lon},
                          {"elevation_ft", field.elevation_ft},
                          {"runways", Json::array({{{"lat", threshold.lat},
                                                    {"lon", threshold.lon},
                                                    {"heading", 260},
                                                    {"elevation_ft", 1480}}})}}}};
  struct Case {
    const char* name;
    double bearing_from_threshold, nm, heading;
    bool gear;
    std::optional<double> want;
  };
  // Being lined up needs the right side of the threshold, a limited distance and a heading near
  // the runway's: 25 degrees off passes, 40 does not. The gear plays no part there. At 12 nm there
  // is no height even with the gear down, while 200 nm away from the booked fields a lowered gear
  // is enough to fall back on the height above ground.
  const Case cases[] = {
      {"lined up, 5 nm out", 80, 5, 260, true, 3000 - 1480},
      {"lined up, heading 25 off", 80, 5, 285, false, 3000 - 1480},
      {"heading 40 off", 80, 5, 300, true, std::nullopt},
      {"beside the runway", 170, 5, 260, true, std::nullopt},
      {"past the threshold", 260, 2, 260, true, std::nullopt},
      {"too far out", 80, 12, 260, true, std::nullopt},
      {"far from every field, gear down", 80, 200, 260, true, 700},
      {"far from every field, gear up", 80, 200, 260, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Landing l;
    l.tr.use_booking(booking);
    const testing::Field at = testing::ahead(threshold, c.bearing_from_threshold, c.nm, 0);
    // The height above ground is 700 while the altitude set below gives 1520 over the threshold,
    // so the result shows which of the two sources was used.
    Snapshot s = sample(1, false, -700, 700);
    s.lat = at.lat;
    s.lon = at.lon;
    s.altitude_ft = 3000;
    s.heading = c.heading;
    s.gear_down = c.gear;
    auto h = gate_height(l.tr, s);
    // Must stop the test on a mismatch, because the comparison below dereferences both optionals.
    ASSERT_EQ(h.has_value(), c.want.has_value());
    if (h) {
      EXPECT_NEAR(*h, *c.want, 1e-6);
    }
  }
  // Without booked airports: the height above ground (always near an airport then).
  Landing none;
  EXPECT_EQ(gate_height(none.tr, sample(1, false, -700, 640)), 640);
}

// ---------------------------------------------------------------- approach gates

struct GateCase {
  const char* name;
  // No airports are booked in this test, so the height above ground fed to the tracker is the gate
  // height.
  std::vector<double> heights;                  // gate heights of successive descending samples
  std::vector<std::pair<double, double>> want;  // (gate, height when recorded)
};

TEST(LandingGates, GatesRecordedInOrder) {
  // A gate is recorded by the first sample at or below it: 501 does not trigger the 500 gate, 500
  // does. Starting at 800 still records the 1000 gate, late, at 800. Starting at 400 leaves the
  // 1000 gate out, but a drop from 1100 to 450 records both, since the aircraft was seen above
  // them.
  const GateCase cases[] = {
      {"passing both", {1200, 1100, 1000, 800, 501, 500, 300}, {{1000, 1000}, {500, 500}}},
      {"first lined up at 800", {800, 700, 499, 400}, {{1000, 800}, {500, 499}}},
      {"first lined up at 400", {400, 300}, {{500, 400}}},
      {"one sample through both", {1100, 450}, {{1000, 450}, {500, 450}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Landing l;
    // The phase is set by hand, so gates can be recorded without flying the earlier part of the
    // flight.
    state_of(l.tr).phase = Phase::kApproach;
    double t = 100;
    std::vector<std::pair<double, double>> got;
    for (double h : c.heights) {
      Snapshot s = sample(t += 1, false, -700, h);
      s.flaps = 0.8;
      // The count before the feed separates the gates this sample added, so they can be paired
      // with its height. A loop is needed because one sample can add two.
      const std::size_t before = core_of(l.tr).approach_gates().size();
      l.tr.feed(s);
      for (std::size_t i = before; i < core_of(l.tr).approach_gates().size(); ++i)
        got.emplace_back(*core_of(l.tr).approach_gates()[i].ft, h);
    }
    EXPECT_EQ(got, c.want);
    const Json a = l.tr.approach();
    ASSERT_FALSE(a.is_null());
    EXPECT_EQ(a["stable"], true);
    EXPECT_EQ(a["gates"].size(), c.want.size());
  }
}

TEST(LandingGates, IssuesAlertAndNewApproach) {
  Landing l;
  // The limit is 20 kt above the target, so the 160 kt used below is too fast. The booking names
  // no airports, which leaves the height above ground as the gate height.
  l.tr.use_booking(Json{{"flight_plan", {{"landing_vref_kt", 130}}}});  // target 135, limit 155
  state_of(l.tr).phase = Phase::kApproach;
  // Starts one foot above the gate, so that the next sample at 999 passes it. The sink of 1200.4
  // is over the default limit of 1000 and is recorded as -1200.
  Snapshot s = sample(100, false, -1200.4, 1001);
  s.gear_down = false;
  s.flaps = 0.1;
  s.ias_kt = 160;
  l.tr.feed(s);
  s.t = 101;
  s.agl_ft = 999;
  s.altitude_ft = 1487 + 999;
  l.tr.feed(s);
  ASSERT_EQ(core_of(l.tr).approach_gates().size(), 1u);
  const Json g = core_of(l.tr).approach_gates()[0].to_json();
  EXPECT_EQ(g["ft"], 1000);
  EXPECT_EQ(g["ias"], 160);
  EXPECT_EQ(g["vs"], -1200);
  EXPECT_EQ(g["gear"], false);
  EXPECT_EQ(g["flaps"], 0.1);
  EXPECT_EQ(g["ok"], false);
  // The order is fixed as gear, flaps, sink, speed, and the warning joins the same texts in the
  // same order.
  EXPECT_EQ(g["issues"], Json::array({"gear up", "flaps not set", "sinking 1200 fpm",
                                      "too fast 160 kt (limit 155 kt)"}));
  EXPECT_EQ(l.texts("warning").back(),
            "Unstable at 1000 ft: gear up, flaps not set, sinking 1200 fpm, too fast 160 kt (limit "
            "155 kt)");
  const auto alerts = l.tr.take_alerts();
  EXPECT_NE(std::find(alerts.begin(), alerts.end(), "unstable_approach"), alerts.end());
  EXPECT_EQ(l.tr.approach()["stable"], false);

  // Advice: the gear line, then the flaps line; the rest never shows.
  TrackerProbe::ground(l.tr).missed = false;
  const auto advice = l.tr.feedback();
  // All four checks failed at the gate, but the advice is limited to two lines and the gear and
  // flaps come first.
  ASSERT_EQ(advice.size(), 2u);
  EXPECT_EQ(advice[0].str(), "Have the gear down by 1,000 ft above the runway");
  EXPECT_EQ(advice[1].str(), "Set the landing flaps by 1,000 ft above the runway");

  // Climbing more than 500 ft over the highest gate starts a new approach.
  s.t = 102;
  s.vs_fpm = 1500;
  // One foot more than 500 over the 1000 ft gate. The recorded gates are dropped, so the next
  // descent is judged afresh and not by the abandoned approach.
  s.agl_ft = 1501;
  s.altitude_ft = 1487 + 1501;
  l.tr.feed(s);
  EXPECT_TRUE(core_of(l.tr).approach_gates().empty());
}

TEST(LandingGates, SpeedChecksOffDropTheSpeedIssue) {
  Landing l;
  l.tr.use_booking(Json{{"flight_plan", {{"landing_vref_kt", 130}}}});
  l.tr.set_speed_check_off(true);
  state_of(l.tr).phase = Phase::kApproach;
  Snapshot s = sample(100, false, -700, 990);
  s.flaps = 0.8;
  // Well over the 155 kt limit that a reference speed of 130 gives, so the gate can only be ok if
  // the speed check is really off.
  s.ias_kt = 170;
  l.tr.feed(s);
  ASSERT_EQ(core_of(l.tr).approach_gates().size(), 1u);
  EXPECT_TRUE(core_of(l.tr).approach_gates()[0].ok);
  EXPECT_EQ(l.texts("approach"), std::vector<std::string>{"Stable at 1000 ft"});
}

TEST(LandingGates, ApproachRulesFromTheBooking) {
  struct Case {
    Json rules;
    std::vector<double> gates;
    double sink, flaps;
  };
  // Gates are cut to whole feet, lose duplicates and unusable values and end up highest first:
  // 1500, 1000.7, 1000, 0 and 4000 leave 1500 and 1000. If none is left, 1000 and 500 apply. Sink
  // and flap limits fall back separately to 1000 and 0.3 when absent or out of range, such as 200
  // fpm or 1.5. Rules that are not an object change nothing.
  const Case cases[] = {
      {{{"gates", {1500, 1000.7, 1000, 0, 4000}}}, {1500, 1000}, 1000, 0.3},
      {{{"gates", {200, 300, 100, 400}}, {"max_sink_fpm", 1200}, {"min_flaps", 0.5}},
       {400, 300, 200},
       1200,
       0.5},
      {{{"gates", {0, -5, true}}, {"max_sink_fpm", 200}, {"min_flaps", 1.5}},
       {1000, 500},
       1000,
       0.3},
      {Json::array({1, 2}), {1000, 500}, 1000, 0.3},
  };
  for (const auto& c : cases) {
    Landing l;
    l.tr.use_approach_rules(c.rules);
    EXPECT_EQ(core_of(l.tr).gates(), c.gates) << c.rules.dump();
    EXPECT_EQ(core_of(l.tr).max_sink_fpm(), c.sink);
    EXPECT_EQ(core_of(l.tr).min_flaps(), c.flaps);
  }
}

// ---------------------------------------------------------------- advice

Json saved_gate(double ft, double ias, double vs, std::vector<std::string> issues) {
  // Starts as an explicit array so that a gate without issues gets [] and not null. `ok` follows
  // from the issues, while gear and flaps stay at fixed good values even when an issue says
  // otherwise: the advice goes by the issue texts.
  Json list = Json::array();
  for (auto& i : issues) list.push_back(i);
  return {{"ft", ft},     {"ias", ias},           {"vs", vs},      {"gear", true},
          {"flaps", 0.8}, {"ok", issues.empty()}, {"issues", list}};
}

// A saved gate record in the program's own shape reads back typed; any other shape is kept as it
// came, written back byte for byte and still judged by its `ok` flag.
TEST(LandingGates, SavedRecordsOfOtherShapesAreKept) {
  const Json own = parse_json(
      R"({"ft":1000,"ias":140,"vs":-700,"gear":true,"flaps":0.5,"ok":true,"issues":[]})");
  const ApproachGate typed = ApproachGate::from_json(own);
  EXPECT_FALSE(typed.other);
  EXPECT_EQ(typed.ft, 1000);
  EXPECT_EQ(to_text(typed.to_json()), to_text(own));
  // The first two differ from the own shape only in how a number is written, 1000.0 for 1000 and a
  // whole 1 for the flaps. Read as typed values they would be written back differently, so they
  // must be kept as raw records. The last two lack most or all keys.
  const std::vector<Json> others = {
      parse_json(
          R"({"ft":1000.0,"ias":140,"vs":-700,"gear":true,"flaps":0.5,"ok":false,"issues":[]})"),
      parse_json(R"({"ft":500,"ias":140,"vs":-700,"gear":true,"flaps":1,"ok":true,"issues":[]})"),
      parse_json(R"({"ok":true,"ft":300})"),
      Json::object(),
  };
  // A new tracker's state serves as a complete, loadable base in which just the list under test is
  // replaced.
  Json state = FlightTracker().to_state();
  state["approach_gates"] = Json::array({own});
  for (const Json& j : others) {
    SCOPED_TRACE(j.dump());
    EXPECT_TRUE(ApproachGate::from_json(j).other);
    state["approach_gates"].push_back(j);
  }
  const auto tr = FlightTracker::from_state(state);
  // The whole list is compared as text, which covers the order of the records as well as their
  // exact spelling.
  EXPECT_EQ(to_text(tr->to_state()["approach_gates"]), to_text(state["approach_gates"]));
  EXPECT_EQ(tr->approach()["stable"], false) << "the first kept record is not ok";
  // Index 0 is the typed record, so the kept ones are at 1 to 4: the empty object has no height,
  // and the one before it still yields its 300.
  EXPECT_EQ(core_of(*tr).approach_gates()[4].height(), std::nullopt);
  EXPECT_EQ(core_of(*tr).approach_gates()[3].height(), 300);
}

// A saved touchdown record in the program's own shape (with or without gear and wind) reads back
// typed; any other shape is kept as it came, written back byte for byte, and still relabelled.
TEST(LandingRecords, SavedRecordsOfOtherShapesAreKept) {
  // One record has all optional fields, the other leaves out gear and wind and has null for
  // everything not measured. Both have to count as the own shape.
  const std::vector<Json> own = {
      parse_json(
          R"({"at":"2026-05-01T12:00:00Z","kind":"landing","vs_fpm":-150,"g":1.3,"speed_kt":135,)"
          R"("pitch":4.5,"bank":null,"lat":48.35,"lon":11.78,"gear_down":true,"wind_dir":270,"wind_kt":10,)"
          R"("crosswind_kt":-3,"headwind_kt":9})"),
      parse_json(
          R"({"at":null,"kind":"bounce","vs_fpm":null,"g":null,"speed_kt":null,"pitch":null,"bank":null,)"
          R"("lat":null,"lon":null})"),
  };
  // Three ways to miss the own shape: a rate written as -150.0, a wind direction without the other
  // three wind fields, and a record with most keys missing.
  const std::vector<Json> others = {
      parse_json(
          R"({"at":"2026-05-01T12:00:00Z","kind":"landing","vs_fpm":-150.0,"g":1.3,"speed_kt":135,)"
          R"("pitch":4.5,"bank":null,"lat":48.35,"lon":11.78})"),
      parse_json(
          R"({"at":"2026-05-01T12:00:00Z","kind":"landing","vs_fpm":-150,"g":1.3,"speed_kt":135,)"
          R"("pitch":4.5,"bank":null,"lat":48.35,"lon":11.78,"wind_dir":270})"),
      parse_json(R"({"kind":"landing","lat":48.35,"lon":11.78})"),
  };
  Json state = FlightTracker().to_state();
  state["touchdowns"] = Json::array();
  for (const Json& j : own) {
    SCOPED_TRACE(j.dump());
    EXPECT_FALSE(TouchdownRecord::from_json(j).other);
    EXPECT_EQ(to_text(TouchdownRecord::from_json(j).to_json()), to_text(j));
    state["touchdowns"].push_back(j);
  }
  for (const Json& j : others) {
    SCOPED_TRACE(j.dump());
    EXPECT_TRUE(TouchdownRecord::from_json(j).other);
    state["touchdowns"].push_back(j);
  }
  const auto tr = FlightTracker::from_state(state);
  EXPECT_EQ(to_text(tr->to_state()["touchdowns"]), to_text(state["touchdowns"]));
  // Position is still readable from a record kept in raw form, so code that needs the landing
  // place works with it too.
  EXPECT_EQ(core_of(*tr).touchdowns().back().position(), (std::pair{48.35, 11.78}));
  // A copy, so the new label does not reach the tracker. Relabelling changes the kind inside the
  // raw record and adds none of the missing keys.
  TouchdownRecord kept = core_of(*tr).touchdowns().back();
  kept.set_kind("touch_and_go");
  EXPECT_EQ(kept.to_json(), parse_json(R"({"kind":"touch_and_go","lat":48.35,"lon":11.78})"));
}

TEST(LandingAdvice, FirstTwoThatApply) {
  struct Case {
    const char* name;
    feedback::AdviceInput in;
    std::vector<std::string> want;
  };
  // Gives each case the same target of 135 kt, the base for all the speed differences below.
  const auto input = [](Json gates) {
    feedback::AdviceInput in;
    in.gates = std::move(gates);
    in.target_kt = 135;
    return in;
  };
  std::vector<Case> cases;
  {
    // Three lines apply here, gear, sink and the firm 650 fpm, and the last one is cut off by the
    // limit of two.
    auto in = input(Json::array({saved_gate(1000, 140, -1500, {"gear up", "sinking 1500 fpm"}),
                                 saved_gate(500, 140, -700, {})}));
    in.landing_rate_fpm = -650;
    cases.push_back({"gear, sink and firm: gear and sink",
                     in,
                     {"Have the gear down by 1,000 ft above the runway",
                      "Sinking 1,500 fpm at 1,000 ft: set up the descent earlier"}});
  }
  {
    // The excess is 160 - 135 = 25 kt. The 500 ft gate is also 15 over, but there is one speed
    // line at most and it speaks of the higher gate.
    auto in = input(Json::array({saved_gate(1000, 160, -700, {"too fast 160 kt (limit 155 kt)"}),
                                 saved_gate(500, 150, -700, {})}));
    cases.push_back({"fast at 1,000 ft",
                     in,
                     {"You were 25 kt over the target speed at 1,000 ft (160 kt, target about 135 "
                      "kt): be on speed by "
                      "1,000 ft"}});
  }
  {
    // The 65 kt excess at 1500 ft is ignored. At 500 ft 141 kt is 6 over and earns a line, while
    // the 140 kt used in other cases, 5 over, does not.
    auto in = input(Json::array({saved_gate(1500, 200, -700, {}), saved_gate(500, 141, -700, {})}));
    cases.push_back({"only gates at or below 1,000 ft count for speed",
                     in,
                     {"You were 6 kt over the target speed at 500 ft (141 kt, target about 135 "
                      "kt): be on speed by "
                      "1,000 ft"}});
  }
  {
    auto in = input(Json::array({saved_gate(1000, 140, -700, {}), saved_gate(500, 140, -700, {})}));
    in.speedbrakes_low = true;
    in.landing_rate_fpm = -399.9;
    cases.push_back({"speed brakes; 399.9 fpm is not firm",
                     in,
                     {"Stow the speed brakes before 1,000 ft above the runway"}});
  }
  {
    auto in = input(Json::array());
    // The difference of 10.6 kt is over the limit of 10 and is shown rounded as 11. The rate of
    // exactly 400 is already firm, in contrast to 399.9 in the case before.
    in.touchdown_speed_kt = 145.6;
    in.landing_rate_fpm = -400;
    cases.push_back({"fast touchdown and firm at 400",
                     in,
                     {"You touched down 11 kt over the target approach speed: fly the final at the "
                      "target speed and "
                      "let it bleed off in the flare",
                      "Firm touchdown (400 fpm): fly a stable approach and start a small flare at "
                      "about 30 ft"}});
  }
  {
    auto in = input(Json::array());
    in.touchdown_speed_kt = 145;  // exactly 10 over: no line
    in.landing_rate_fpm = -1400;
    in.bounces = 2;
    // The pitch is over its limit as well, but firm and bounced rank before it and fill the two
    // places.
    in.touchdown_pitch_deg = 12.25;
    in.pitch_limit_deg = 11;
    cases.push_back({"firm and bounced",
                     in,
                     {"Firm touchdown (1,400 fpm): fly a stable approach and start a small flare "
                      "at about 30 ft",
                      "Bounced on landing (2×): after the touchdown, hold the attitude and lower "
                      "the nose gently"}});
  }
  {
    auto in = input(Json::array());
    // With nothing ranking higher, the pitch line finally shows. 12.25 is an exact tie and is
    // rounded to the even digit, 12.2.
    in.touchdown_pitch_deg = 12.25;
    in.pitch_limit_deg = 11;
    cases.push_back(
        {"pitch", in, {"Pitch 12.2° at the touchdown: flare less to keep the tail clear"}});
  }
  {
    // A boolean or missing height must not be taken for a number, or "gear up" would give a line.
    // The usable gates are listed lowest first, so the text naming 1,000 ft proves that the
    // highest is searched for and not simply the first taken.
    auto in = input(Json::array({Json{{"ft", true}, {"issues", {"gear up"}}},
                                 Json{{"issues", {"flaps not set"}}},
                                 saved_gate(500, 140, -700, {"flaps not set"}),
                                 saved_gate(1000, 140, -700, {"flaps not set"})}));
    cases.push_back({"non-numeric gates ignored; the highest flaps gate",
                     in,
                     {"Set the landing flaps by 1,000 ft above the runway"}});
  }
  {
    auto in = input(Json::array({saved_gate(1000, 140, -700, {}), saved_gate(500, 138, -650, {})}));
    in.landing_rate_fpm = 0;
    in.touchdown_pitch_deg = 5;
    in.pitch_limit_deg = 11;
    cases.push_back({"a good landing", in, {}});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got;
    // Each line comes as a text with placeholders plus its values; `Said` joins them, so the
    // comparison is made on what the reader sees.
    for (const auto& [text, values] : feedback::lines(c.in))
      got.push_back(Said(text, values).str());
    EXPECT_EQ(got, c.want);
  }
}

TEST(LandingAdvice, MissedLandingLeavesOutSpeedAndRate) {
  Landing l;
  l.tr.use_booking(Json{{"flight_plan", {{"landing_vref_kt", 130}}}});
  // At 170 kt and -900 fpm a measured landing would earn both the speed and the firm line. The
  // missed flag has to suppress the two, leaving the bounce line alone.
  Snapshot b = sample(95, false, -900, 1);
  b.ias_kt = 170;
  l.touch(b, sample(100, true, -900), true);
  // Has to follow touch(), which sets the count back to 0.
  state_of(l.tr).bounces = 1;
  auto advice = l.tr.feedback();
  ASSERT_EQ(advice.size(), 1u);
  // text() still holds the {n} placeholder; the number is kept apart from it, and the saved form
  // must contain both.
  EXPECT_EQ(advice[0].text(),
            "Bounced on landing ({n}×): after the touchdown, hold the attitude and lower the nose "
            "gently");
  ASSERT_EQ(advice[0].saved().dump(), Said(advice[0].text(), {{"n", 1}}).saved().dump());
}

// ---------------------------------------------------------------- a whole flight

TEST(LandingFlight, ScriptedLandingIsMeasured) {
  // Runs the normal path from engine start to parking, with nothing set by hand in the tracker's
  // state. It shows that feeding samples alone leads to the same records, gates and advice that
  // the tests above reach directly.
  const testing::Field from{50.0333, 8.5706, 364};
  const testing::Field to = testing::ahead(from, 250, 60, 1487);
  testing::ScriptedFlight f(from, 250);
  f.engines(true).wait(20).brake(false).taxi(60).takeoff().climb_to(9000).level(60).descend_to(
      3500);
  // The script lands at 480 fpm, and that figure has to come out unchanged as the rate, with
  // "samples" as its source.
  f.final_to(to).land(480).roll_out().taxi(30).park();
  testing::Replay r;
  r.tr.use_booking(
      Json{{"departure", {{"lat", from.lat}, {"lon", from.lon}, {"elevation_ft", 364}}},
           {"arrival", {{"lat", to.lat}, {"lon", to.lon}, {"elevation_ft", 1487}}}});
  r.feed_all(f.samples());
  ASSERT_EQ(core_of(r.tr).touchdowns().size(), 1u);
  const Json rec = core_of(r.tr).touchdowns()[0].to_json();
  EXPECT_EQ(rec["kind"], "landing");
  EXPECT_EQ(rec["vs_fpm"], -480);
  EXPECT_EQ(core_of(r.tr).landing_rate_source(), "samples");
  EXPECT_EQ(reported_landing_rate(r.tr), -480);
  EXPECT_EQ(reported_landing_source(r.tr), "samples");
  // The roll-out must not be mistaken for further contacts with the runway.
  EXPECT_EQ(core_of(r.tr).bounces(), 0);
  const Json a = r.tr.approach();
  ASSERT_FALSE(a.is_null());
  EXPECT_EQ(a["stable"], true);
  // The booking brings no approach rules, so the default gates at 1000 and 500 ft apply, listed
  // highest first.
  ASSERT_EQ(a["gates"].size(), 2u);
  EXPECT_EQ(a["gates"][0]["ft"], 1000);
  EXPECT_EQ(a["gates"][1]["ft"], 500);
  // 480 fpm is firm; nothing else applies.
  const auto advice = r.tr.feedback();
  ASSERT_EQ(advice.size(), 1u);
  EXPECT_EQ(
      advice[0].str(),
      "Firm touchdown (480 fpm): fly a stable approach and start a small flare at about 30 ft");
}

}  // namespace
}  // namespace acars::tracking
