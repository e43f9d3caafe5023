// The flight-data recorder: sun and localizer functions, times and averages of a scripted flight,
// the take-off, landing and ILS records, the narration and the three checks it counts.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "acars/common/clock.hpp"
#include "acars/common/numbers.hpp"
#include "acars/tracking/flight_data.hpp"
#include "acars/tracking/tracker.hpp"
#include "tests/tracking/non_finite.hpp"
#include "tests/tracking/scripted_flight.hpp"
#include "tests/tracking/tracker_probe.hpp"

namespace acars::tracking {
namespace {

using testing::ahead;
using testing::Field;
using testing::kFrom;
using testing::kScriptWall;
using testing::ScriptedFlight;

using testing::kInf;
using testing::kNaN;

// Puts the aircraft at `ft`, the pressure altitude with it.
void at_alt(Snapshot& s, double ft) {
  s.altitude_ft = ft;
  s.pressure_alt_ft = ft;
}

// ---------------------------------------------------------------- sun elevation

// Expected values from a separate Python script (python3, math and datetime only):
//  - `noaa`: NOAA's general solar position approximation (Spencer's series, the fractional year
//    over 365 days, no refraction), with the day of year and hour taken from Python's datetime;
//  - `sheet`: NOAA's solar calculation spreadsheet (Meeus' equations, no refraction), the precise
//    method, which the approximation follows to within about 0.35 degrees.
struct SunCase {
  double lat, lon, utc_s;
  const char* when;
  double noaa, sheet;
};
const SunCase kSunCases[] = {
    {50.0333, 8.5706, 1777636800, "2026-05-01T12:00:00Z", 53.9889, 54.3281},
    {40.6413, -73.7781, 1797305400, "2026-12-15T03:30:00Z", -65.7736, -65.8138},
    {-33.9461, 151.1772, 1774044900, "2026-03-20T22:15:00Z", 26.9793, 26.8598},
    {64.13, -21.94, 1782000000, "2026-06-21T00:00:00Z", -0.7146, -0.7056},
    {1.35, 103.99, 1790160330, "2026-09-23T10:45:30Z", 2.7348, 2.7315},
    {51.47, -0.4543, 1768063200, "2026-01-10T16:40:00Z", -4.3512, -4.1122},
    {35.55, 139.78, 1709197800, "2024-02-29T09:10:00Z", -7.8776, -7.8565},
};

TEST(SunElevation, AgreesWithNoaa) {
  for (const auto& c : kSunCases) {
    SCOPED_TRACE(c.when);
    ASSERT_EQ(iso_utc(c.utc_s), c.when);
    const auto el = sun_elevation(c.lat, c.lon, c.utc_s);
    ASSERT_TRUE(el);
    EXPECT_NEAR(*el, c.noaa, 0.01);
    EXPECT_NEAR(*el, c.sheet, 0.5);
  }
}

TEST(SunElevation, RefusesWhatIsNoPlaceOrTime) {
  EXPECT_FALSE(sun_elevation(kNaN, 8, 1777636800));
  EXPECT_FALSE(sun_elevation(50, kInf, 1777636800));
  EXPECT_FALSE(sun_elevation(50, 8, kNaN));
  EXPECT_FALSE(sun_elevation(50, 8, -kInf));
  EXPECT_FALSE(sun_elevation(50, 8, 1e300));
  // 10000-01-01 has no date of the years 1 to 9999; the second before it has one.
  EXPECT_FALSE(sun_elevation(50, 8, 253402300800.0));
  EXPECT_TRUE(sun_elevation(50, 8, 253402300799.0));
  EXPECT_TRUE(sun_elevation(50, 8, -62135596800.0));
  EXPECT_FALSE(sun_elevation(50, 8, -62135596801.0));
}

// ---------------------------------------------------------------- localizer frequencies

TEST(IsIls, LocalizerFrequencies) {
  const struct {
    double mhz;
    bool ils;
  } cases[] = {
      {110.30, true},  {110.20, false}, {112.10, false}, {108.10, true},  {108.15, true},
      {108.05, false}, {108.00, false}, {111.95, true},  {111.96, true},  {111.97, false},
      {109.349, true}, {109.35, true},  {117.95, false}, {-110.3, false}, {kNaN, false},
      {kInf, false},   {-kInf, false},  {1e300, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_ils(c.mhz), c.ils) << c.mhz;
}

// ---------------------------------------------------------------- a recorder on its own

// A recorder over its own map, driven sample by sample with the tracker's fields set by hand.
// Without booked airports the gate height is the height above ground.
struct Rig {
  double wall = kScriptWall;
  FlightTracker tr{[this] { return wall; }};
  std::unique_ptr<FlightData> fd = std::make_unique<FlightData>();
  Snapshot s;

  // The recorder's lasting values.
  Json state() const { return fd->saved(); }
  // A new recorder going on from `saved`, as after a resume.
  void restate(Json saved) { fd = std::make_unique<FlightData>(std::move(saved)); }

  explicit Rig(Phase phase = Phase::kCruise) {
    state_of(tr).block_off = 0;
    state_of(tr).phase = phase;
    s.t = 100;
    s.lat = 50.0333;
    s.lon = 8.5706;
    s.altitude_ft = 35000;
    s.pressure_alt_ft = 35000;
    s.groundspeed_kt = 450;
    s.heading = 90;
    s.fuel_kg = 5000;
    s.engines_running = true;
  }
  // Feeds the current sample as it stands; `before` defaults to the current phase.
  void feed(std::optional<Phase> before = std::nullopt) {
    state_of(tr).last_wall = wall;
    fd->feed(core_of(tr), parts_of(tr), before.value_or(tr.phase()), s, kAirborne);
    state_of(tr).last = s;
  }
  // Feeds a sample every `dt` from now for `seconds`: the last one fed is at now + seconds - dt.
  void run(double seconds, double dt = 0.5) {
    const double end = s.t + seconds - 1e-9;
    while (s.t < end) {
      feed();
      s.t += dt;
      wall += dt;
    }
  }
  std::vector<std::string> texts(std::string_view kind) const {
    std::vector<std::string> out;
    for (const auto& e : tr.event_log())
      if (e.kind == kind) out.push_back(e.text);
    return out;
  }
  Json out() const { return fd->out(); }
};

TEST(FlightDataTimes, NightByTheSunAtTheSimulatorsTimeElseTheComputers) {
  // Sun elevations at 50.0333 N 8.5706 E by the Python script above: 2026-05-01T19:11:48Z -5.0008,
  // 19:26:30Z -7.0018, 12:00:00Z 53.9889.
  const struct {
    std::optional<double> sim_utc;
    double wall;
    double night_min;
    const char* clock;
  } cases[] = {
      {1777662708.0, kScriptWall, 0, "sim"},
      {1777663590.0, kScriptWall, 2, "sim"},
      {std::nullopt, 1777663590.0, 2, "computer"},
      {std::nullopt, 1777662708.0, 0, "computer"},
      // Daylight in the simulator at night on the computer's clock.
      {1777636800.0, 1777663590.0, 0, "sim"},
      // A time that is no date skips the night test.
      {kInf, 1777663590.0, 2, "computer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clock);
    Rig r;
    r.wall = c.wall;
    r.s.sim_utc = c.sim_utc;
    // The sun hardly moves in two minutes at a fixed place; hold the simulator's time still.
    r.run(120.5);
    const Json d = r.out();
    EXPECT_EQ(d["air_min"], 2);
    EXPECT_EQ(d["night_min"], c.night_min);
    EXPECT_EQ(d["clock"], c.clock);
    EXPECT_NEAR(r.state().at("air_s").get<double>(), 120, 1e-9);
  }
}

TEST(FlightDataTimes, GapsPausesGroundAndTheGateCountNothing) {
  Rig r;
  r.run(30.5);
  // A gap of more than 60 s, then a paused minute.
  r.s.t += 90;
  r.run(0.5);
  r.s.paused = true;
  r.run(60);
  r.s.paused = false;
  r.run(10);
  EXPECT_NEAR(r.state().at("air_s").get<double>(), 30 + 10, 1e-9);
  // On the ground in an airborne phase, and before block-off.
  r.s.on_ground = true;
  r.run(30);
  r.s.on_ground = false;
  state_of(r.tr).block_off.reset();
  r.run(30);
  EXPECT_NEAR(r.state().at("air_s").get<double>(), 40, 1e-9);
  // After arrival.
  state_of(r.tr).block_off = 0;
  state_of(r.tr).phase = Phase::kArrived;
  r.run(30);
  EXPECT_NEAR(r.state().at("air_s").get<double>(), 40, 1e-9);
  // Nothing in the air: no times at all.
  Rig ground(Phase::kTaxiOut);
  ground.s.on_ground = true;
  ground.run(60);
  EXPECT_FALSE(ground.out().contains("air_min"));
  EXPECT_FALSE(ground.out().contains("clock"));
}

TEST(FlightDataTimes, CloudAndAutopilotShares) {
  Rig r;
  // 60 s with neither reading, 60 s in clear air, 60 s in cloud, 60 s under 5,000 m visibility.
  r.run(60);
  r.s.in_cloud = false;
  r.s.visibility_m = 20000;
  r.s.ap_on = false;
  r.run(60);
  r.s.in_cloud = true;
  r.s.ap_on = true;
  r.run(60);
  r.s.in_cloud.reset();
  r.s.visibility_m = 4000;
  r.run(60);
  const Json d = r.out();
  EXPECT_EQ(d["imc_min"], 2);
  // 120 s on of the 180 s read.
  EXPECT_EQ(d["ap_pct"], 67);
  Rig never;
  never.run(60);
  EXPECT_FALSE(never.out().contains("imc_min"));
  EXPECT_FALSE(never.out().contains("ap_pct"));
}

TEST(FlightDataCruise, AveragesNeedAMinuteOfTheirReading) {
  Rig r;
  r.s.tas_kt = 450;
  r.s.oat_c = -50;
  // 5 minutes at FL350, then 5 at FL370 and colder; Mach read for 50 s only.
  r.run(300);
  at_alt(r.s, 37000);
  r.s.oat_c = -56;
  r.s.mach = 0.78;
  r.run(50);
  r.s.mach.reset();
  r.run(250);
  const Json d = r.out();
  ASSERT_TRUE(d.contains("cruise"));
  const Json& c = d["cruise"];
  EXPECT_EQ(c["minutes"], 10);
  EXPECT_EQ(c["level_ft"], 36000);
  EXPECT_EQ(c["tas_kt"], 450);
  EXPECT_EQ(c["oat_c"], -53);
  EXPECT_FALSE(c.contains("mach"));
  EXPECT_EQ(d["max_mach"], 0.78);
  EXPECT_EQ(d["min_oat_c"], -56);
  EXPECT_EQ(d["max_tas_kt"], 450);

  Rig brief;
  brief.run(59.5);
  EXPECT_FALSE(brief.out().contains("cruise"));
  // Climbing is no cruise.
  Rig climb(Phase::kClimb);
  climb.run(300);
  EXPECT_FALSE(climb.out().contains("cruise"));
}

TEST(FlightDataTakeoff, RollN1RaisedWithinAMinuteOfTheLiftOff) {
  Rig r(Phase::kTaxiOut);
  r.s.on_ground = true;
  at_alt(r.s, 364);
  r.s.groundspeed_kt = 10;
  // A run-up below 20 kt is forgotten.
  r.s.n1 = std::vector<double>{99, 99};
  r.run(5);
  r.s.groundspeed_kt = 25;
  r.s.n1 = std::vector<double>{60, 61};
  r.run(5);
  r.s.groundspeed_kt = 80;
  r.s.n1 = std::vector<double>{92, kNaN};
  r.s.weight_kg = 61234.6;
  r.s.cg_pct = 27.34;
  r.s.trim = 0.125;
  r.s.oat_c = 14.5;
  r.s.visibility_m = 9999.6;
  r.s.autobrake = 3;
  r.run(10);
  // Lift-off.
  r.s.on_ground = false;
  state_of(r.tr).phase = Phase::kTakeoff;
  state_of(r.tr).takeoff_t = r.s.t;
  r.s.n1 = std::vector<double>{90, 91};
  r.feed(Phase::kTaxiOut);
  const double up = r.s.t;
  r.s.t += 0.5;
  r.s.n1 = std::vector<double>{95, 94};
  r.run(10);
  state_of(r.tr).phase = Phase::kClimb;
  r.s.t = up + 61;
  r.s.n1 = std::vector<double>{97, 97};
  r.run(10);
  const Json t = r.out()["takeoff"];
  EXPECT_EQ(t["n1_pct"], 95.0);
  EXPECT_TRUE(t["n1_pct"].is_number_float());
  EXPECT_EQ(t["weight_kg"], 61235);
  EXPECT_EQ(t["fuel_kg"], 5000);
  EXPECT_EQ(t["cg_pct"], 27.3);
  EXPECT_EQ(t["trim"], 0.12);
  EXPECT_EQ(t["oat_c"], 14);
  EXPECT_EQ(t["visibility_m"], 10000);
  EXPECT_EQ(t["autobrake"], 3);
  EXPECT_FALSE(r.state().contains("roll_n1"));
}

TEST(FlightDataTakeoff, OnlyWhatWasRead) {
  Rig r(Phase::kTaxiOut);
  r.s.on_ground = true;
  r.s.groundspeed_kt = 100;
  r.run(5);
  r.s.on_ground = false;
  state_of(r.tr).phase = Phase::kTakeoff;
  state_of(r.tr).takeoff_t = r.s.t;
  r.feed(Phase::kTaxiOut);
  r.s.t += 0.5;
  r.run(5);
  const Json t = r.out()["takeoff"];
  EXPECT_EQ(t, (Json{{"fuel_kg", 5000}}));
}

// ---------------------------------------------------------------- landing record

TEST(FlightDataLanding, AutopilotOffHeightAndReversers) {
  const struct {
    const char* name;
    bool off_on_final;
    bool reversers;
    Json landing;
  } cases[] = {
      {"off at 180 ft", true, true,
       Json{{"ap_off_ft", 180}, {"autobrake", 2}, {"reversers", true}}},
      {"off after the touchdown", false, false,
       Json{{"ap_off_ft", 0}, {"autobrake", 2}, {"reversers", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r(Phase::kApproach);
    at_alt(r.s, 1800);
    r.s.agl_ft = 300;
    r.s.vs_fpm = -700;
    r.s.groundspeed_kt = 140;
    r.s.ap_on = true;
    r.s.autobrake = 2;
    r.s.reversers = false;
    r.run(5);
    if (c.off_on_final) {
      r.s.agl_ft = 180;
      r.s.ap_on = false;
    }
    for (double agl = *r.s.agl_ft; agl > 0; agl -= 6) {
      r.s.agl_ft = agl;
      r.run(0.5);
    }
    // The touchdown.
    r.s.agl_ft = 0;
    r.s.on_ground = true;
    state_of(r.tr).phase = Phase::kLanded;
    state_of(r.tr).touchdown_t = r.s.t;
    r.feed(Phase::kApproach);
    r.s.t += 0.5;
    r.s.ap_on = false;
    r.s.reversers = c.reversers;
    r.run(20);
    r.s.reversers = false;
    r.run(20);
    EXPECT_EQ(r.out()["landing"], c.landing);
    const auto events = r.texts("landing");
    if (c.reversers) {
      EXPECT_EQ(events, std::vector<std::string>{"Reverse thrust used at 140 kt"});
    } else {
      EXPECT_TRUE(events.empty());
    }
    // The switch-off on final is narrated by the height it happened at.
    const auto ap = r.texts("autopilot");
    ASSERT_EQ(ap.size(), 1u);
    EXPECT_EQ(ap[0], c.off_on_final ? "Autopilot off 180 ft above the runway"
                                    : "Autopilot off on the ground");
  }
}

TEST(FlightDataLanding, ReversersCountOnlyWithinNinetySecondsOfTheTouchdown) {
  Rig r(Phase::kTaxiIn);
  r.s.on_ground = true;
  r.s.groundspeed_kt = 20;
  state_of(r.tr).touchdown_t = r.s.t - 91;
  r.s.reversers = true;
  r.run(5);
  EXPECT_FALSE(r.out().contains("landing"));
  EXPECT_TRUE(r.texts("landing").empty());
}

// ---------------------------------------------------------------- ILS record

// An approach from 1,400 ft down to 150 ft above the runway, 20 ft per sample.
Json fly_ils(const std::function<void(Snapshot&, double agl)>& readings) {
  Rig r(Phase::kApproach);
  r.s.groundspeed_kt = 140;
  for (double agl = 1400; agl >= 150; agl -= 20) {
    r.s.agl_ft = agl;
    at_alt(r.s, 364 + agl);
    readings(r.s, agl);
    r.run(0.5);
  }
  return r.out();
}

TEST(FlightDataIls, TunedByTheReceiverOrTheFrequency) {
  const struct {
    const char* name;
    std::optional<double> mhz;
    std::optional<bool> loc;
    std::optional<bool> gs;
    Json ils;
  } cases[] = {
      {"110.30 without a flag", 110.30, std::nullopt, std::nullopt,
       Json{{"tuned", true},
            {"mhz", 110.3},
            {"loc_1000", 0.5},
            {"gs_1000", -0.25},
            {"max_loc", 0.5},
            {"max_gs", 1.25}}},
      {"110.20 without a flag", 110.20, std::nullopt, std::nullopt,
       Json{{"tuned", false}, {"mhz", 110.2}}},
      {"112.10 without a flag", 112.10, std::nullopt, std::nullopt,
       Json{{"tuned", false}, {"mhz", 112.1}}},
      {"the receiver's flag wins", 112.10, true, false,
       Json{{"tuned", true}, {"mhz", 112.1}, {"loc_1000", 0.5}, {"max_loc", 0.5}}},
      {"the receiver says no", 110.30, false, true, Json{{"tuned", false}, {"mhz", 110.3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json d = fly_ils([&](Snapshot& s, double agl) {
      s.nav1_mhz = c.mhz;
      s.nav1_loc = c.loc;
      s.nav1_gs = c.gs;
      // Deviations outside the window must not count.
      s.loc_dots = agl > 1000 ? 2.0 : agl >= 600 ? 0.5 : -0.25;
      s.gs_dots = agl > 1000 ? -2.0 : agl >= 600 ? -0.25 : 1.25;
      if (agl < 200) s.loc_dots = s.gs_dots = 3.0;
    });
    EXPECT_EQ(d["ils"], c.ils);
  }
}

TEST(FlightDataIls, NothingReadNoRecordAndANewApproachStartsAfresh) {
  const Json none = fly_ils([](Snapshot&, double) {});
  EXPECT_FALSE(none.contains("ils"));

  Rig r(Phase::kApproach);
  r.s.nav1_mhz = 110.30;
  r.s.loc_dots = 1.0;
  auto approach = [&](double dots) {
    r.s.loc_dots = dots;
    for (double agl : {1200.0, 900.0, 500.0}) {
      r.s.agl_ft = agl;
      r.run(0.5);
    }
  };
  approach(1.0);
  // A go-around above 1,500 ft forgets the approach; the next one writes its own record.
  r.s.agl_ft = 1600;
  r.run(0.5);
  approach(0.25);
  EXPECT_EQ(r.out()["ils"],
            (Json{{"tuned", true}, {"mhz", 110.3}, {"loc_1000", 0.25}, {"max_loc", 0.25}}));
  // Climbing between 1,000 and 1,500 ft keeps the approach.
  r.s.agl_ft = 1300;
  r.run(0.5);
  approach(0.75);
  EXPECT_EQ(r.out()["ils"],
            (Json{{"tuned", true}, {"mhz", 110.3}, {"loc_1000", 0.25}, {"max_loc", 0.75}}));
}

// ---------------------------------------------------------------- narration

TEST(FlightDataNarration, AutopilotChangesHoldTwoSeconds) {
  Rig r;
  r.s.ap_on = false;
  r.s.at_on = true;
  // The first steady state is only recorded.
  r.run(3);
  EXPECT_TRUE(r.texts("autopilot").empty());
  // On and off again within 1.5 s.
  r.s.ap_on = true;
  r.run(1.5);
  r.s.ap_on = false;
  r.run(3);
  EXPECT_TRUE(r.texts("autopilot").empty());
  // On with the selected values, after 2 s.
  r.s.ap_on = true;
  r.s.ap_alt_ft = 37000;
  r.s.ap_hdg = 359.7;
  r.s.ap_spd_kt = 280;
  r.s.ap_vs_fpm = 1234;
  r.run(2);
  EXPECT_TRUE(r.texts("autopilot").empty());
  r.run(0.5);
  r.s.at_on = false;
  r.run(2.5);
  EXPECT_EQ(r.texts("autopilot"),
            (std::vector<std::string>{
                "Autopilot on at FL350 (ALT FL370, HDG 360, SPD 280 kt, VS +1,234 fpm)",
                "Autothrottle off at FL350"}));
}

TEST(FlightDataNarration, SelectedValuesAndPlaces) {
  const struct {
    const char* name;
    std::function<void(Snapshot&)> set;
    const char* text;
  } cases[] = {
      {"nothing selected", [](Snapshot&) {}, "Autopilot on at FL350"},
      {"low and slow",
       [](Snapshot& s) {
         at_alt(s, 4960);
         s.ap_alt_ft = 5000;
         s.ap_hdg = 90.4;
         s.ap_spd_kt = 39;
         s.ap_vs_fpm = -49;
       },
       "Autopilot on at 5,000 ft (ALT 5,000 ft, HDG 090)"},
      {"descending, 9,000 ft selected",
       [](Snapshot& s) {
         s.ap_alt_ft = 9000;
         s.ap_vs_fpm = -1800;
         s.ap_spd_kt = 40;
       },
       "Autopilot on at FL350 (ALT 9,000 ft, SPD 40 kt, VS -1,800 fpm)"},
      {"height above the runway below 2,500 ft",
       [](Snapshot& s) {
         at_alt(s, 2850);
         s.agl_ft = 2450.4;
       },
       "Autopilot on 2,450 ft above the runway"},
      {"no height text from 2,500 ft",
       [](Snapshot& s) {
         at_alt(s, 2900);
         s.agl_ft = 2500;
       },
       "Autopilot on at 2,900 ft"},
      {"nonsense selections are no values",
       [](Snapshot& s) {
         s.ap_alt_ft = kNaN;
         s.ap_hdg = kInf;
         s.ap_spd_kt = -kInf;
       },
       "Autopilot on at FL350"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r(Phase::kDescent);
    r.s.ap_on = false;
    c.set(r.s);
    r.run(2.5);
    r.s.ap_on = true;
    r.run(2.5);
    EXPECT_EQ(r.texts("autopilot"), std::vector<std::string>{c.text});
  }
}

TEST(FlightDataNarration, SelectedAltitude) {
  Rig r;
  r.s.ap_alt_ft = 35000;
  r.run(3.5);
  // 50 ft is no change; 34,000 ft shown after 3 s.
  r.s.ap_alt_ft = 35050;
  r.run(5);
  r.s.ap_alt_ft = 34000;
  r.run(3);
  EXPECT_TRUE(r.texts("autopilot").empty());
  r.run(0.5);
  r.s.ap_alt_ft = 8000;
  at_alt(r.s, 34000);
  r.run(3.5);
  EXPECT_EQ(r.texts("autopilot"),
            (std::vector<std::string>{"Selected altitude FL340 at FL350",
                                      "Selected altitude 8,000 ft at FL340"}));
  EXPECT_EQ(r.state().at("ap_alt"), 8000);
}

TEST(FlightDataNarration, Radios) {
  Rig r;
  r.s.com1_mhz = 121.8;
  r.s.com2_mhz = 121.5;
  r.run(3.5);
  // Through a frequency briefly, then a steady one; nonsense and out-of-band values are no
  // frequency.
  r.s.com1_mhz = 124.35;
  r.run(2.5);
  for (double junk : {kNaN, kInf, 1e300, 117.999, 137.0, -121.0}) {
    r.s.com1_mhz = junk;
    r.run(0.5);
  }
  r.s.com1_mhz = 132.3549;
  r.s.com2_mhz = 136.975;
  r.run(3.5);
  r.s.on_ground = true;
  r.s.com1_mhz = 118.0;
  r.run(3.5);
  EXPECT_EQ(r.texts("radio"),
            (std::vector<std::string>{"COM1 132.355 at FL350", "COM2 136.975 at FL350",
                                      "COM1 118.000 on the ground"}));
}

TEST(FlightDataNarration, PendingChangesWaitAgainAfterAResume) {
  Rig r;
  r.s.ap_on = false;
  r.s.com1_mhz = 121.8;
  r.run(3.5);
  r.s.ap_on = true;
  r.s.com1_mhz = 122.8;
  r.run(1.5);
  // A resume: a new recorder over the saved map.
  r.restate(Json::parse(r.state().dump()));
  r.run(1.5);
  EXPECT_TRUE(r.texts("autopilot").empty());
  r.run(1.5);
  EXPECT_EQ(r.texts("autopilot"), std::vector<std::string>{"Autopilot on at FL350"});
  EXPECT_TRUE(r.texts("radio").empty());
  r.run(1);
  EXPECT_EQ(r.texts("radio"), std::vector<std::string>{"COM1 122.800 at FL350"});
}

// ---------------------------------------------------------------- the three checks

struct CheckCase {
  const char* name;
  Check code;
  // Sets the readings on the sample for a flight segment; `breach` asks for a breach.
  std::function<void(Rig&, bool breach)> fly;
  const char* text;
};

const CheckCase kCheckCases[] = {
    {"cabin_climb", Check::kCabinClimb,
     [](Rig& r, bool breach) {
       at_alt(r.s, 20000);
       r.s.cabin_alt_ft = 6000;
       r.s.cabin_vs_fpm = 500;
       r.run(5);
       r.s.cabin_vs_fpm = 2600;
       r.run(breach ? 10.5 : 9.5);
       r.s.cabin_vs_fpm = 500;
       r.run(5);
     },
     "Cabin climbing at 2,600 fpm at FL200"},
    {"door_moving", Check::kDoorMoving,
     [](Rig& r, bool breach) {
       state_of(r.tr).phase = Phase::kTaxiOut;
       r.s.on_ground = true;
       r.s.groundspeed_kt = 0;
       r.s.door_open = false;
       r.run(5);
       // Open while standing is fine; open while taxiing is not.
       r.s.door_open = true;
       r.run(10);
       r.s.groundspeed_kt = 12;
       r.run(breach ? 3.5 : 2.5);
       r.s.door_open = false;
       r.run(5);
     },
     "Door open while moving at 12 kt"},
    {"icing", Check::kIcing,
     [](Rig& r, bool breach) {
       r.s.ice = 0.05;
       r.s.anti_ice = false;
       r.run(60);
       r.s.ice = 0.126;
       r.run(breach ? 30.5 : 29.5);
       r.s.anti_ice = true;
       r.run(5);
     },
     "Ice building on the airframe (13%) with the anti-ice off"},
};

TEST(FlightDataChecks, AbsentPassedBreached) {
  for (const auto& c : kCheckCases) {
    SCOPED_TRACE(c.name);
    // Never read: absent.
    Rig absent;
    absent.run(60);
    EXPECT_FALSE(check_count(absent.tr, c.code));
    for (bool breach : {false, true}) {
      Rig r;
      c.fly(r, breach);
      EXPECT_EQ(check_count(r.tr, c.code), breach ? 1 : 0);
      const auto texts = r.texts("check");
      if (breach) {
        EXPECT_EQ(texts, std::vector<std::string>{c.text});
        EXPECT_EQ(core_of(r.tr).alerts(),
                  std::vector<std::string>{std::string(check_code(c.code))});
        ASSERT_FALSE(r.tr.event_log().empty());
        EXPECT_TRUE(r.tr.event_log().back().said.has_value());
      } else {
        EXPECT_TRUE(texts.empty());
        EXPECT_TRUE(core_of(r.tr).alerts().empty());
      }
    }
  }
}

TEST(FlightDataChecks, CabinTextKeepsItsPlaceAsAMessage) {
  Rig r;
  kCheckCases[0].fly(r, true);
  ASSERT_EQ(r.tr.event_log().size(), 1u);
  EXPECT_EQ(*r.tr.event_log()[0].said, Json::parse(R"(["Cabin climbing at {rate} fpm {where}",
      {"rate": "2,600", "where": ["at {altitude}", {"altitude": "FL200"}]}])"));
}

TEST(FlightDataChecks, AMissingReadingNeitherTripsNorClears) {
  Rig r;
  r.s.ice = 0.2;
  r.s.anti_ice = false;
  r.run(31);
  ASSERT_EQ(check_count(r.tr, Check::kIcing), 1);
  // The anti-ice reading drops out for a while, then the same breach goes on: still one.
  r.s.anti_ice.reset();
  r.run(60);
  r.s.anti_ice = false;
  r.run(60);
  EXPECT_EQ(check_count(r.tr, Check::kIcing), 1);
  // Cleared by a reading, then breached again: two.
  r.s.anti_ice = true;
  r.run(1);
  r.s.anti_ice = false;
  r.run(31);
  EXPECT_EQ(check_count(r.tr, Check::kIcing), 2);
  EXPECT_EQ(r.out()["max_ice_pct"], 20);
}

TEST(FlightDataChecks, DoorNeverSeenClosedAndNotWhilePaused) {
  Rig r(Phase::kTaxiOut);
  r.s.on_ground = true;
  r.s.groundspeed_kt = 15;
  r.s.door_open = true;
  r.run(30);
  EXPECT_FALSE(check_count(r.tr, Check::kDoorMoving));
  // Closed once, while paused: the door counts from then on, but a paused sample judges nothing.
  r.s.door_open = false;
  r.s.paused = true;
  r.run(0.5);
  r.s.door_open = true;
  r.run(30);
  EXPECT_TRUE(r.state().at("door_closed_seen").get<bool>());
  EXPECT_FALSE(check_count(r.tr, Check::kDoorMoving));
  r.s.paused = false;
  r.run(5);
  EXPECT_EQ(check_count(r.tr, Check::kDoorMoving), 1);
}

TEST(FlightDataCabin, RecordWhileLiveAndNoneFromACabinThatFollowsTheAircraft) {
  Rig r(Phase::kClimb);
  at_alt(r.s, 8000);
  r.s.cabin_alt_ft = 0;
  r.s.cabin_vs_fpm = 0;
  r.run(10);
  // A cabin reading of 0 is no live reading yet.
  EXPECT_FALSE(r.out().contains("cabin"));
  r.s.cabin_alt_ft = 2500;
  r.s.cabin_vs_fpm = 450;
  r.run(10);
  r.s.cabin_alt_ft = 3000;
  r.s.cabin_vs_fpm = -300;
  r.run(10);
  EXPECT_EQ(r.out()["cabin"],
            (Json{{"max_alt_ft", 3000}, {"max_climb_fpm", 450}, {"max_descent_fpm", -300}}));

  Rig same(Phase::kClimb);
  for (double alt = 8000; alt <= 16000; alt += 500) {
    at_alt(same.s, alt);
    same.s.cabin_alt_ft = alt;
    same.s.cabin_vs_fpm = 1500;
    same.run(1);
  }
  EXPECT_FALSE(same.out().contains("cabin"));
  EXPECT_TRUE(same.state().at("cabin_dead").get<bool>());
  // A dead cabin reading is never judged again.
  same.s.cabin_vs_fpm = 3000;
  same.s.cabin_alt_ft = 8000;
  same.run(30);
  EXPECT_EQ(check_count(same.tr, Check::kCabinClimb), 0);
  EXPECT_FALSE(same.out().contains("cabin"));
}

// ---------------------------------------------------------------- odd input

TEST(FlightDataRobustness, DamagedMapAndNonsenseReadings) {
  Rig r;
  r.restate(Json{{"air_s", "x"},
                 {"switches", 5},
                 {"cruise_sum", Json::array({1})},
                 {"takeoff", nullptr},
                 {"landing", "no"},
                 {"ils", Json::array()},
                 {"cabin", 3},
                 {"ap_alt", true},
                 {"max_tas_kt", kInf},
                 {"clock", 7}});
  r.s.tas_kt = kNaN;
  r.s.mach = kInf;
  r.s.oat_c = -kInf;
  r.s.n1 = std::vector<double>{kNaN, kInf};
  r.s.egt_c = std::vector<double>{kNaN};
  r.s.ap_on = true;
  r.s.ap_hdg = 1e300;
  r.s.ap_alt_ft = -1e300;
  r.s.nav1_mhz = kNaN;
  r.s.cabin_alt_ft = kInf;
  r.s.ice = kNaN;
  r.s.sim_utc = 1e300;
  r.s.agl_ft = 700;
  state_of(r.tr).phase = Phase::kApproach;
  r.run(120);
  const Json d = r.out();
  EXPECT_EQ(d["air_min"], 2);
  // A finite simulator time is the simulator's, even one that is no date (no night test then).
  EXPECT_EQ(d["clock"], "sim");
  EXPECT_EQ(d["night_min"], 0);
  EXPECT_FALSE(d.contains("max_tas_kt"));
  EXPECT_FALSE(d.contains("max_mach"));
  EXPECT_FALSE(d.contains("max_egt_c"));
  EXPECT_FALSE(d.contains("ils"));
  EXPECT_FALSE(d.contains("cabin"));
  // Switching on with nonsense selections.
  r.s.ap_on = false;
  r.run(2.5);
  r.s.ap_on = true;
  r.run(2.5);
  const auto ap = r.texts("autopilot");
  ASSERT_EQ(ap.size(), 2u);
  EXPECT_EQ(ap[0], "Autopilot off 700 ft above the runway");
  EXPECT_EQ(ap[1].rfind("Autopilot on 700 ft above the runway (ALT -1,000,000,", 0), 0u) << ap[1];
  EXPECT_NE(ap[1].find(" ft, HDG "), std::string::npos) << ap[1];
  EXPECT_EQ(r.out()["landing"], (Json{{"ap_off_ft", 700}}));
}

// A saved map comes back as it came: keys the recorder does not know, other number forms and
// damaged values stay in their places; a key the recorder writes takes its own form in its place,
// and a new key goes to the end.
TEST(FlightDataRobustness, SavedMapKeepsItsOrderAndWhatTheRecorderDoesNotWrite) {
  const Json saved =
      Json::parse(R"({"zz":{"b":1,"a":"x"},"air_s":5,"max_mach":"fast","clock":7,)"
                  R"("takeoff":{"n1_pct":3,"extra":null,"autobrake":1.5},"landing":"no",)"
                  R"("cabin":{"max_alt_ft":12,"q":1},"cruise_sum":{"s":"x","tas":[1,null],"u":2},)"
                  R"("door_closed_seen":1})");
  Rig r;
  r.restate(saved);
  EXPECT_EQ(r.state().dump(), saved.dump());
  r.feed();
  r.s.t += 1;
  r.s.mach = 0.8;
  r.feed();
  EXPECT_EQ(
      r.state().dump(),
      Json::parse(
          R"({"zz":{"b":1,"a":"x"},"air_s":6.0,"max_mach":0.8,"clock":"computer",)"
          R"("takeoff":{"n1_pct":3,"extra":null,"autobrake":1.5},"landing":"no",)"
          R"("cabin":{"max_alt_ft":12,"q":1},)"
          R"("cruise_sum":{"s":1.0,"tas":[1,null],"u":2,"level":[35000.0,1.0],"mach":[0.8,1.0]},)"
          R"("door_closed_seen":1})")
          .dump());
  // The summary reads what it can: a whole number as a number, a real autobrake setting as none.
  EXPECT_EQ(r.out().dump(),
            Json::parse(R"({"air_min":0,"night_min":0,"clock":"computer","max_mach":0.8,)"
                        R"("takeoff":{"n1_pct":3.0},"cabin":{"max_alt_ft":12}})")
                .dump());
  // A door flag that is no flag does not count as a closed door.
  r.s.door_open = true;
  r.s.groundspeed_kt = 450;
  r.run(10);
  EXPECT_FALSE(check_count(r.tr, Check::kDoorMoving));
}

// ---------------------------------------------------------------- a scripted flight

const Field kDataTo = ahead(kFrom, 135, 215, 1487);

Json data_booking() {
  return Json{
      {"departure",
       {{"icao", "EDDF"}, {"lat", kFrom.lat}, {"lon", kFrom.lon}, {"elevation_ft", 364}}},
      {"arrival",
       {{"icao", "LSZH"}, {"lat", kDataTo.lat}, {"lon", kDataTo.lon}, {"elevation_ft", 1487}}},
      {"flight_plan", {{"cruise_ft", 35000}}}};
}

// Gate to gate at FL350. The autopilot goes on passing 10,000 ft and off at 180 ft on final; the
// computer's clock may differ from the simulator's.
struct FlownAtFl350 {
  ScriptedFlight f{kFrom, 135};
  double wall_offset = 0;
  double wall = 0;
  FlightTracker tr{[this] { return wall; }};
  // The phase after each sample.
  std::vector<Phase> phases;

  explicit FlownAtFl350(bool sim_time, double computer_offset_s) : wall_offset(computer_offset_s) {
    f.set([](Snapshot& s) {
      s.ap_on = false;
      s.ap_alt_ft = 35000;
      s.com1_mhz = 121.8;
    });
    f.with([sim_time](Snapshot& s) {
      if (sim_time) s.sim_utc = kScriptWall + s.t;
      if (!s.on_ground) s.tas_kt = s.groundspeed_kt;
      s.oat_c = 15 - 2 * s.altitude_ft / 1000;
      s.n1 = std::vector<double>{s.on_ground && s.groundspeed_kt >= 30 ? 92.0
                                 : s.on_ground                         ? 25.0
                                                                       : 95.0};
      s.egt_c = std::vector<double>{s.t <= 1060 ? 900.0 : 610.0, 600.0};
      s.reversers = s.on_ground && s.groundspeed_kt > 60 && s.groundspeed_kt < 130;
      s.autobrake = 2;
    });
    f.with([engaged = false, off = false](Snapshot& s) mutable {
      if (!s.on_ground && s.altitude_ft >= 10000) engaged = true;
      if (engaged && !s.on_ground && s.vs_fpm < 0 && s.altitude_ft - kDataTo.elevation_ft <= 180)
        off = true;
      s.ap_on = engaged && !off;
    });
    f.wait(60)
        .brake(false)
        .push(40)
        .engines(true)
        .wait(30)
        .taxi(120)
        .takeoff()
        .climb_to(35000)
        .level(600);
    f.set([](Snapshot& s) { s.ap_alt_ft = 4000; });
    f.descend_to(4000).final_to(kDataTo).land().roll_out().taxi(90).park(30);
    tr.use_booking(data_booking());
    for (const Snapshot& s : f.samples()) {
      wall = kScriptWall + wall_offset + s.t;
      tr.feed(s);
      phases.push_back(tr.phase());
    }
  }
  // The first sample matching `pred` after sample time `from`.
  const Snapshot& first(double from, const std::function<bool(const Snapshot&)>& pred) const {
    for (const auto& s : f.samples())
      if (s.t > from && pred(s)) return s;
    throw std::runtime_error("no such sample");
  }
};

TEST(FlightDataScripted, TimesAveragesAndRecords) {
  // Noon in the simulator, the computer's clock 12 hours later: midnight at the departure.
  const FlownAtFl350 fl(true, 12 * 3600);
  const FlightTracker& tr = fl.tr;
  ASSERT_TRUE(tr.done());
  ASSERT_TRUE(core_of(tr).takeoff_t() && core_of(tr).touchdown_t());
  const Json& st = tr.flight_data().saved();

  const double air_s = st["air_s"].get<double>();
  EXPECT_NEAR(air_s, *core_of(tr).touchdown_t() - *core_of(tr).takeoff_t(), 0.5);
  const Json d = tr.flight_data().out();
  EXPECT_EQ(d["air_min"], round_half_even(air_s / 60));
  EXPECT_EQ(d["night_min"], 0);
  EXPECT_EQ(d["clock"], "sim");

  // The autopilot: on from the first sample at 10,000 ft to the first at 180 ft on final.
  const Snapshot& on =
      fl.first(*core_of(tr).takeoff_t(), [](const Snapshot& s) { return s.ap_on == true; });
  const Snapshot& off = fl.first(on.t, [](const Snapshot& s) { return s.ap_on == false; });
  EXPECT_NEAR(st["ap_s"].get<double>(), off.t - on.t, 0.5);
  EXPECT_NEAR(st["ap_read_s"].get<double>(), air_s, 1e-6);
  EXPECT_EQ(d["ap_pct"], round_half_even(100 * (off.t - on.t) / air_s));
  EXPECT_GT(d["ap_pct"].get<double>(), 50);

  // Cruise: the time in the cruise phase at FL350 and 280 kt; the temperature of FL350.
  const Json& cruise = d["cruise"];

  const double cruise_s = st["cruise_sum"]["s"].get<double>();
  EXPECT_GT(cruise_s, 500);
  EXPECT_LE(cruise_s, 600);
  EXPECT_EQ(cruise["minutes"], round_half_even(cruise_s / 60));
  EXPECT_EQ(cruise["level_ft"], 35000);
  // The cruise phase ends a little after the descent began, slowing from 280 kt: the average
  // of the samples in it, weighted by their steps.
  double tas_sum = 0, tas_s = 0;
  for (std::size_t i = 1; i < fl.f.samples().size(); ++i) {
    const Snapshot& s = fl.f.samples()[i];
    if (fl.phases[i] != Phase::kCruise || s.on_ground) continue;
    const double step = s.t - fl.f.samples()[i - 1].t;
    tas_sum += *s.tas_kt * step;
    tas_s += step;
  }
  EXPECT_NEAR(tas_s, cruise_s, 1e-6);
  EXPECT_EQ(cruise["tas_kt"], round_half_even(tas_sum / tas_s));
  EXPECT_NEAR(cruise["tas_kt"].get<double>(), 280, 1);
  EXPECT_EQ(cruise["oat_c"], -55);
  EXPECT_FALSE(cruise.contains("mach"));
  EXPECT_EQ(d["max_tas_kt"], 280);
  EXPECT_EQ(d["min_oat_c"], -55);
  // 900 degrees at the gate before block-off does not count.
  EXPECT_EQ(d["max_egt_c"], 610);

  const Json& to = d["takeoff"];
  const Snapshot& lift =
      fl.first(*core_of(tr).takeoff_t() - 1e-6, [](const Snapshot&) { return true; });
  EXPECT_EQ(to["n1_pct"], 95.0);
  EXPECT_EQ(to["weight_kg"], 60000);
  EXPECT_EQ(to["fuel_kg"], round_half_even(lift.fuel_kg));
  EXPECT_EQ(to["oat_c"], round_half_even(lift.oat_c.value()));
  EXPECT_EQ(to["autobrake"], 2);

  const double off_ft = round_half_even(off.altitude_ft - kDataTo.elevation_ft);
  EXPECT_EQ(d["landing"], (Json{{"ap_off_ft", off_ft}, {"autobrake", 2}, {"reversers", true}}));
  const Snapshot& rev =
      fl.first(*core_of(tr).touchdown_t(), [](const Snapshot& s) { return s.reversers == true; });

  std::vector<std::string> narrated;
  for (const auto& e : tr.event_log())
    if (e.kind == "autopilot" || e.kind == "radio" ||
        (e.kind == "landing" && e.text.rfind("Reverse", 0) == 0))
      narrated.push_back(e.text);
  EXPECT_EQ(narrated, (std::vector<std::string>{
                          "Autopilot on at FL100 (ALT FL350)",
                          "Selected altitude 4,000 ft at FL350",
                          "Autopilot off " + fmt_number(off_ft, 0) + " ft above the runway",
                          "Reverse thrust used at " + fmt_fixed(rev.groundspeed_kt, 0) + " kt",
                      }));
  // Nothing read for the ILS or the cabin; no door, cabin or ice check measured.
  EXPECT_FALSE(d.contains("ils"));
  EXPECT_FALSE(d.contains("cabin"));
  EXPECT_FALSE(d.contains("imc_min"));
  for (Check c : {Check::kCabinClimb, Check::kDoorMoving, Check::kIcing})
    EXPECT_FALSE(check_count(tr, c));
}

TEST(FlightDataScripted, NightOnTheComputersClock) {
  const FlownAtFl350 fl(false, 12 * 3600);
  const Json d = fl.tr.flight_data().out();
  EXPECT_EQ(d["clock"], "computer");
  EXPECT_GT(d["air_min"].get<double>(), 30);
  EXPECT_EQ(d["night_min"], d["air_min"]);
}

}  // namespace
}  // namespace acars::tracking
