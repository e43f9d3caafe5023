// Readings plausibility: units named from scripted flights, steady pairs and breaks, the result,
// and the saved state read defensively.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "acars/tracking/motion_check.hpp"
#include "acars/tracking/tracker.hpp"
#include "tests/tracking/scripted_flight.hpp"

namespace acars::tracking {
namespace {

using testing::ahead;
using testing::Field;
using testing::kFrom;
using testing::Replay;
using testing::ScriptedFlight;

// Drives MotionCheck with sequences of Snapshot samples and reads back the counts of compared and
// disagreed windows, the ratios kept, the breaks and the result JSON. Whole flights come from
// stepped_flight, whose tweak falsifies a reading, and mostly pass through fed and entry. Short
// runs are made by hand with motion_sample, so a test sets the exact second at which something
// changes. Other tests build a check from JSON with from_state to pin the result rules and the
// handling of damaged state. Samples must go in by time, since neighbouring samples are judged as
// pairs.
const Field kMotionTo = ahead(kFrom, 90, 40, 1000);

// Positions in kMotionReadings, passed to count() and ratios(). The first three keep ratios;
// kEngines has counts alone, which is why the saved state holds four counts but three ratio lists.
constexpr std::size_t kVs = 0, kGs = 1, kFuel = 2, kEngines = 3;

using Tweak = std::function<void(Snapshot&)>;

// A flight that climbs and descends in steps: many vertical-speed, ground-speed and fuel windows.
ScriptedFlight stepped_flight(const Tweak& tweak = {}) {
  ScriptedFlight f(kFrom, 90);
  // An empty std::function tests false, so the default argument leaves the samples as the script
  // makes them.
  if (tweak) f.with(tweak);
  // UnitTest reads the "airborne" mark back with at() to cut off the ground part, so the name must
  // match there.
  f.wait(5).brake(false).push(20).engines(true).wait(10).taxi(30).takeoff().mark("airborne");
  f.climb_to(6000)
      .level(130)
      .descend_to(5000)
      .level(30)
      .descend_to(4000)
      .level(30)
      .descend_to(3000)
      .level(130);
  f.final_to(kMotionTo).land().roll_out().taxi(30).park();
  return f;
}

// The samples from `from` (a sample time) to `until`.
std::vector<Snapshot> samples_between(const ScriptedFlight& f, double from, double until = 1e18) {
  std::vector<Snapshot> out;
  // Both ends are inclusive, and the default `until` of 1e18 leaves the end open.
  for (const auto& s : f.samples())
    if (s.t >= from && s.t <= until) out.push_back(s);
  return out;
}

// Feeds one fresh check in list order, without a tracker around it. The list has to run forward in
// time: a sample that doesn't advance the clock counts as a break, as TimeStandsStill shows.
MotionCheck fed(const std::vector<Snapshot>& samples) {
  MotionCheck m;
  for (const auto& s : samples) m.feed(s);
  return m;
}

// Gives null both when the check has no result at all and when this reading was not compared, so
// tests ask is_object() for "was it judged". Looking the key up with find matters: operator[] on a
// const Json must not be used with an absent key.
Json entry(const MotionCheck& m, std::string_view reading) {
  const auto r = m.result();
  if (!r) return nullptr;
  const Json& readings = (*r)["readings"];
  const auto it = readings.find(std::string(reading));
  return it == readings.end() ? Json(nullptr) : *it;
}

// A hand-made sample: standing or moving east at `kt`, airborne at `alt` when `air`.
Snapshot motion_sample(double t, double kt = 0, bool air = false, double alt = 1000,
                       double fuel = 5000) {
  Snapshot s{};
  s.t = t;
  s.lat = 50;
  // Turns the distance flown since t = 0 into degrees of longitude: knots times hours gives
  // nautical miles, 60 of them make a degree of latitude, and the cosine widens that for 50°
  // north. At 200 kt and t = 10 that is 0.556 nm, or 0.0144°. Position and speed agree between
  // samples as long as `kt` stays the same for the whole run.
  s.lon = 8 + kt * t / 3600 / 60 / std::cos(50 * std::numbers::pi / 180);
  s.altitude_ft = alt;
  s.groundspeed_kt = kt;
  s.on_ground = !air;
  s.fuel_kg = fuel;
  // With the engines running, a steady run of two minutes gets its fuel judged; tests about
  // engines that are off must clear this after the call.
  s.engines_running = true;
  return s;
}

// ---------------------------------------------------------------- module functions

TEST(MotionCheck, Agree) {
  struct Case {
    double reported, measured, margin;
    bool agree;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The cases with margin 0 sit around a tolerance of 30 %: 142.8 against 100 differs by 42.8,
  // just inside 30 % of 142.8 (42.84), while 150 differs by 50 and 30 % of it is 45. The margin
  // helps small values, where 0 against 40 passes with 50 and 0 against 60 does not. A flipped
  // sign is a real difference, and a NaN or infinite reading disagrees whatever the margin.
  for (const Case& c : std::vector<Case>{{100, 100, 1, true},
                                         {130, 100, 0, true},
                                         {100, 150, 0, false},
                                         {100, 142.8, 0, true},
                                         {0, 40, 50, true},
                                         {0, 60, 50, false},
                                         {-100, 100, 0, false},
                                         {nan, 1, 100, false},
                                         {std::numeric_limits<double>::infinity(), 1, 100, false}})
    EXPECT_EQ(agree(c.reported, c.measured, c.margin), c.agree) << c.reported << " " << c.measured;
}

// The ratio is the reported value over the measured one, so feet per second in a feet-per-minute
// field gives 1/60 and the name "/60". Names are matched with a small tolerance: 1/61.5 still
// reads as "/60" and -1.03 as "-1", but 70 and -1.05 name nothing. Which factors are tried depends
// on the reading: 1.852 is a speed unit and means nothing for fuel.
TEST(MotionCheck, UnitOf) {
  struct Case {
    const char* reading;
    std::optional<double> ratio;
    // Empty when the ratio must name no unit, which includes 1.0, the right unit.
    std::optional<std::string> unit;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Case& c : std::vector<Case>{
           {"vs_fpm", 60, "x60"},
           {"vs_fpm", 1 / 60.0, "/60"},
           {"vs_fpm", 1 / 61.5, "/60"},
           {"vs_fpm", 3.28084, "x3.28"},
           {"vs_fpm", 1 / 196.85, "/196.85"},
           {"vs_fpm", 0.0101, "/100"},
           {"vs_fpm", 1.0, std::nullopt},
           {"vs_fpm", 70, std::nullopt},
           {"groundspeed_kt", 0.514444, "/1.94"},
           {"groundspeed_kt", 1.852, "x1.85"},
           {"groundspeed_kt", 1.87, "x1.85"},
           {"groundspeed_kt", 1.92, "x1.94"},
           {"groundspeed_kt", 1 / 1.15078, "/1.15"},
           {"groundspeed_kt", 1.68781, "x1.69"},
           {"groundspeed_kt", 3.28084, "x3.28"},
           {"fuel_kg", 2.2, "x2.2"},
           {"fuel_kg", 1 / 2.20462, "/2.2"},
           {"fuel_kg", 1.852, std::nullopt},
           {"engines_running", 2.2, std::nullopt},
           {"vs_fpm", -1, "-1"},
           {"fuel_kg", -1.03, "-1"},
           {"vs_fpm", -1.05, std::nullopt},
           {"vs_fpm", -60, std::nullopt},
           {"vs_fpm", 0, std::nullopt},
           {"vs_fpm", nan, std::nullopt},
           {"vs_fpm", std::numeric_limits<double>::infinity(), std::nullopt},
           {"vs_fpm", std::nullopt, std::nullopt},
       })
    EXPECT_EQ(unit_of(c.reading, c.ratio), c.unit) << c.reading << " " << c.ratio.value_or(-999);
}

// Input need not be sorted. An even count gives the mean of the two middle values: {4, 1, 3, 2}
// sorts to 1, 2, 3, 4 and yields 2.5. NaN entries don't count, so {nan, 1, 3} gives 2 and a list
// of nothing but NaN gives no median, like an empty one.
TEST(MotionCheck, Median) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(median({}), std::nullopt);
  EXPECT_EQ(median({3}), 3);
  EXPECT_EQ(median({3, 1, 2}), 2);
  EXPECT_EQ(median({4, 1, 3, 2}), 2.5);
  EXPECT_EQ(median({-1, -3}), -2);
  EXPECT_EQ(median({nan, 1, 3}), 2);
  EXPECT_EQ(median({nan}), std::nullopt);
}

// ---------------------------------------------------------------- units from whole flights

struct UnitCase {
  // Becomes part of the gtest test name, so it must be unique in the suite and hold letters and
  // digits without spaces.
  const char* name;
  std::size_t reading;
  Tweak tweak;
  // Feed only the samples from the lift-off on.
  bool airborne_only;
  // Reported over measured, with its sign; compared within 3 %.
  double ratio;
  const char* unit;
};

// gtest prints the case by its name, not as raw bytes.
void PrintTo(const UnitCase& c, std::ostream* os) { *os << c.name; }

class UnitTest : public ::testing::TestWithParam<UnitCase> {};

TEST_P(UnitTest, NamesTheFactor) {
  const UnitCase& c = GetParam();
  const ScriptedFlight f = stepped_flight(c.tweak);
  // The airborne slice starts 5 s after the mark and stops at "final", which keeps the ground run,
  // the final approach and the landing out of the comparison.
  const MotionCheck m =
      fed(c.airborne_only ? samples_between(f, f.at("airborne") + 5, f.at("final")) : f.samples());
  const std::string_view name = kMotionReadings[c.reading];
  const Json e = entry(m, name);
  // An assertion that stops the test, because the lines below index into `e` and would fail on a
  // null.
  ASSERT_TRUE(e.is_object()) << m.result().value_or(Json()).dump();
  // Three is the least number of disagreements, and of ratios, at which the result gives a ratio
  // and can name a unit; UnitNeedsMostComparisonsToDisagree pins the lower side.
  EXPECT_GE(e["disagreed"].get<std::int64_t>(), 3) << e.dump();
  EXPECT_GE(m.ratios(c.reading).size(), 3u);
  ASSERT_TRUE(e.contains("ratio")) << e.dump();
  // fabs keeps the tolerance positive for the wrong-sign case, where 3 % of -1 would be a negative
  // bound that nothing can meet. For 1/60 the bound is 0.0005.
  EXPECT_NEAR(e["ratio"].get<double>(), c.ratio, std::fabs(c.ratio) * 0.03) << e.dump();
  // value() turns a missing unit into an empty text, so the failure shows the mismatch instead of
  // an exception.
  EXPECT_EQ(e.value("unit", ""), c.unit) << e.dump();
}

INSTANTIATE_TEST_SUITE_P(
    MotionCheck, UnitTest,
    ::testing::Values(
        UnitCase{"VsInFeetPerSecond", kVs, [](Snapshot& s) { s.vs_fpm /= 60; }, false, 1 / 60.0,
                 "/60"},
        UnitCase{"VsInMetresPerSecond", kVs, [](Snapshot& s) { s.vs_fpm /= 196.85; }, false,
                 1 / 196.85, "/196.85"},
        UnitCase{"VsWrongSign", kVs, [](Snapshot& s) { s.vs_fpm = -s.vs_fpm; }, false, -1, "-1"},
        UnitCase{"GsInMetresPerSecond", kGs, [](Snapshot& s) { s.groundspeed_kt *= 0.514444; },
                 false, 0.5144, "/1.94"},
        UnitCase{"GsInKmPerHour", kGs, [](Snapshot& s) { s.groundspeed_kt *= 1.852; }, false, 1.852,
                 "x1.85"},
        UnitCase{"FuelInPounds", kFuel,
                 [](Snapshot& s) {
                   // The weight falls with the fuel burnt (in kg); the fuel reads in pounds.
                   s.weight_kg = 55000 + s.fuel_kg;
                   // Must come after the weight is set. For 100 kg burnt the weight falls by 100
                   // and the fuel reading by 220.5, a ratio of 2.205; scaling first would make
                   // both fall by the same number and hide the wrong unit.
                   s.fuel_kg *= 2.20462;
                 },
                 true, 2.205, "x2.2"}),
    [](const auto& info) { return std::string(info.param.name); });

// The same flight in the right units: everything compared, nothing disagrees, no unit named.
TEST(MotionCheck, RightUnitsAgreeThroughTheTracker) {
  // The weight is tied to the fuel here as well, so both tell of the same burn in kilograms.
  const ScriptedFlight f = stepped_flight([](Snapshot& s) { s.weight_kg = 55000 + s.fuel_kg; });
  // Goes through a tracker rather than fed(), which also proves that the tracker hands its samples
  // to the check.
  Replay r;
  r.feed_all(f.samples());
  ASSERT_TRUE(r.tr.motion());
  const auto result = r.tr.motion()->result();
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["breaks"], 0) << result->dump();
  const Json& readings = (*result)["readings"];
  for (const char* name : {"vs_fpm", "groundspeed_kt", "fuel_kg"}) {
    ASSERT_TRUE(readings.contains(name)) << name << " " << result->dump();
    EXPECT_GE(readings[name]["compared"].get<std::int64_t>(), 3) << name;
    EXPECT_EQ(readings[name]["disagreed"], 0) << name << " " << result->dump();
    EXPECT_FALSE(readings[name].contains("unit"));
  }
  // A reading without a comparison is left out of the result altogether, instead of appearing with
  // zero counts.
  EXPECT_FALSE(readings.contains("engines_running"))
      << "the engines never stood off for two minutes";
}

// A fuel quantity that never moves while the engines run disagrees in every window, without a
// ratio.
TEST(MotionCheck, FrozenFuelDisagreesWithoutRatio) {
  // The reported change is 0 in each window, which disagrees with running engines but gives no
  // usable factor. The counts alone then have to show the fault, and the list of ratios stays
  // empty.
  const ScriptedFlight f = stepped_flight([](Snapshot& s) { s.fuel_kg = 5000; });
  const MotionCheck m = fed(f.samples());
  const Json e = entry(m, "fuel_kg");
  ASSERT_TRUE(e.is_object());
  EXPECT_GE(e["compared"].get<std::int64_t>(), 5);
  EXPECT_EQ(e["disagreed"], e["compared"]);
  EXPECT_FALSE(e.contains("ratio"));
  EXPECT_FALSE(e.contains("unit"));
  EXPECT_TRUE(m.ratios(kFuel).empty());
}

// Engines reported off while fuel goes: 30 kg in two minutes disagrees, 10 kg agrees.
TEST(MotionCheck, EnginesOffMustNotBurn) {
  for (const auto& [burn_kg, disagreed] : {std::pair{30.0, 1}, std::pair{10.0, 0}}) {
    MotionCheck m;
    // Samples 0 to 121 cover one window of two minutes and leave a second one barely begun, hence
    // exactly one comparison.
    for (int i = 0; i <= 121; ++i) {
      // Burns evenly: with burn_kg = 30 the fuel is 4985 at i = 60 and 4970 at i = 120.
      Snapshot s = motion_sample(i, 0, false, 364, 5000 - burn_kg * i / 120.0);
      s.engines_running = false;
      m.feed(s);
    }
    const Json e = entry(m, "engines_running");
    ASSERT_TRUE(e.is_object()) << burn_kg;
    EXPECT_EQ(e["compared"], 1) << burn_kg;
    EXPECT_EQ(e["disagreed"], disagreed) << burn_kg;
    EXPECT_FALSE(entry(m, "fuel_kg").is_object())
        << "fuel_kg is judged only with the engines running";
  }
}

// A refuel, a change of engines and unlimited fuel close the fuel window without a judgement.
TEST(MotionCheck, FuelWindowsClosedWithoutJudgement) {
  // In the first two cases the change comes at i = 60: fuel goes from 4994.1 up to 5994, or the
  // engines stop. The last case has no single big jump, as the fuel climbs by 4 kg a second
  // throughout, and must still be taken as refuelling.
  const std::vector<std::pair<const char*, std::function<void(Snapshot&, int)>>> cases = {
      {"refuel", [](Snapshot& s, int i) { s.fuel_kg = i < 60 ? 5000 - i * 0.1 : 6000 - i * 0.1; }},
      {"engines", [](Snapshot& s, int i) { s.engines_running = i < 60; }},
      {"unlimited", [](Snapshot& s, int) { s.unlimited_fuel = true; }},
      {"refuel_in_steps", [](Snapshot& s, int i) { s.fuel_kg = 5000 + i * 4.0; }},
  };
  for (const auto& [name, tweak] : cases) {
    MotionCheck m;
    // Ends at 170 on purpose: after a change at i = 60 there are 110 s left, too few for a new
    // two-minute window. A longer run would judge the fresh window and break the expectation.
    for (int i = 0; i <= 170; ++i) {
      Snapshot s = motion_sample(i, 0, false, 364, 5000 - i * 0.1);
      tweak(s, i);
      m.feed(s);
    }
    EXPECT_FALSE(entry(m, "fuel_kg").is_object()) << name;
    EXPECT_FALSE(entry(m, "engines_running").is_object()) << name;
  }
}

// ---------------------------------------------------------------- steady pairs and breaks

struct BreakCase {
  const char* name;
  // Applied to sample i of a level flight at 200 kt, one sample a second.
  std::function<void(Snapshot&, int)> tweak;
  // Counts runs, not pairs: neighbouring unsteady pairs belong to one break.
  std::int64_t breaks;
};

void PrintTo(const BreakCase& c, std::ostream* os) { *os << c.name; }

class BreakTest : public ::testing::TestWithParam<BreakCase> {};

// A pair is two neighbouring samples, and one bad sample spoils the pair on each side of it. A
// slew from i = 10 to 13 makes the pairs 9-10 to 13-14 unsteady, five in a row and so one break.
// Pauses at 10 and at 20 spoil 9-10, 10-11, 19-20 and 20-21, which are two separate runs and count
// 2.
TEST_P(BreakTest, CountsRunsOfUnsteadyPairs) {
  const BreakCase& c = GetParam();
  MotionCheck m;
  for (int i = 0; i < 40; ++i) {
    Snapshot s = motion_sample(i, 200, true, 5000);
    c.tweak(s, i);
    m.feed(s);
  }
  EXPECT_EQ(m.breaks(), c.breaks);
}

// Where the aircraft is at i = 10. The frozen cases copy this position into later samples while
// their time and speed go on.
const Snapshot kFrozenAt = motion_sample(10, 200, true, 5000);

INSTANTIATE_TEST_SUITE_P(
    MotionCheck, BreakTest,
    ::testing::Values(
        BreakCase{"Steady", [](Snapshot&, int) {}, 0},
        BreakCase{"LongPause", [](Snapshot& s, int i) { s.paused = i >= 10 && i < 30; }, 1},
        BreakCase{"ShortPause", [](Snapshot& s, int i) { s.paused = i == 10; }, 1},
        BreakCase{"TwoPauses", [](Snapshot& s, int i) { s.paused = i == 10 || i == 20; }, 2},
        BreakCase{"FiveUnsteadyPairs", [](Snapshot& s, int i) { s.slew = i >= 10 && i < 14; }, 1},
        BreakCase{"Crashed", [](Snapshot& s, int i) { s.crashed = i == 5; }, 1},
        BreakCase{"Gap", [](Snapshot& s, int i) { s.t += i >= 20 ? 20 : 0; }, 1},
        BreakCase{"TimeStandsStill", [](Snapshot& s, int i) { s.t = i == 20 ? 19 : s.t; }, 1},
        BreakCase{"RateChange", [](Snapshot& s, int i) { s.sim_rate = i < 20 ? 1.0 : 2.0; }, 1},
        BreakCase{"RateJitter", [](Snapshot& s, int i) { s.sim_rate = i % 2 ? 1.01 : 1.0; }, 0},
        BreakCase{"BadRateIsOne", [](Snapshot& s, int i) { s.sim_rate = i % 2 ? 0.0 : 1.0; }, 0},
        BreakCase{"PositionJump", [](Snapshot& s, int i) { s.lat += i >= 20 ? 1 : 0; }, 1},
        BreakCase{"AltitudeJump", [](Snapshot& s, int i) { s.altitude_ft += i >= 20 ? 1000 : 0; },
                  1},
        // The same position for 4 s at 200 kt: unsteady once more than 3 s passed.
        BreakCase{"Frozen4s",
                  [](Snapshot& s, int i) {
                    // Sample 14 is the first one more than 3 s after the position last changed,
                    // which makes the run unsteady.
                    if (i < 10 || i > 14) return;
                    s.lat = kFrozenAt.lat;
                    s.lon = kFrozenAt.lon;
                  },
                  1},
        BreakCase{"Frozen3s",
                  [](Snapshot& s, int i) {
                    // Sample 13 is exactly 3 s after sample 10, still within the limit. Sample 14
                    // then makes up four seconds of travel in one, about 0.22 nm, and that
                    // catching up must not count as a jump either.
                    if (i < 10 || i > 13) return;
                    s.lat = kFrozenAt.lat;
                    s.lon = kFrozenAt.lon;
                  },
                  0},
        BreakCase{"NotANumber",
                  [](Snapshot& s, int i) {
                    // Spoils the pairs 14-15 and 15-16, which touch and therefore make one break.
                    if (i == 15) s.groundspeed_kt = std::numeric_limits<double>::quiet_NaN();
                  },
                  1}),
    [](const auto& info) { return std::string(info.param.name); });

// Unsteady data closes the windows: a pause in every 9th sample leaves no 10 s window to judge.
TEST(MotionCheck, UnsteadyDataNeverJudges) {
  const ScriptedFlight f = stepped_flight([](Snapshot& s) {
    // The wrong unit stays in, so silence about vs_fpm comes from the missing windows and not from
    // correct data.
    s.vs_fpm /= 60;
    // Counts half seconds: the remainder is 0 for t from 0 to 0.5, from 9 to 9.5 and so on. Pauses
    // 9 s apart leave less than 10 s of steady data between them.
    if (static_cast<long long>(std::floor(s.t * 2)) % 18 == 0) s.paused = true;
  });
  const MotionCheck m = fed(f.samples());
  EXPECT_FALSE(entry(m, "vs_fpm").is_object());
  EXPECT_FALSE(entry(m, "groundspeed_kt").is_object());
  EXPECT_GT(m.breaks(), 10);
}

TEST(MotionCheck, NothingComparedGivesNoResult) {
  MotionCheck m;
  EXPECT_FALSE(m.result());
  for (int i = 0; i < 50; ++i) m.feed(motion_sample(i));
  EXPECT_FALSE(m.result()) << "50 s standing still judges nothing yet";
  // By t = 199 one two-minute window has closed, and the next would need until about 240, so
  // `compared` is exactly 1.
  for (int i = 50; i < 200; ++i) m.feed(motion_sample(i));
  // Standing 2 minutes with the engines running and no fuel used: only fuel_kg was compared.
  const auto r = m.result();
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["readings"].size(), 1u) << r->dump();
  // No fuel used with running engines disagrees, and a change of 0 leaves no ratio to show.
  EXPECT_EQ((*r)["readings"]["fuel_kg"], (Json{{"compared", 1}, {"disagreed", 1}}));
  EXPECT_EQ((*r)["breaks"], 0);
}

// Non-finite readings never leave a non-finite number in the result or the state.
TEST(MotionCheck, NonFiniteReadingsStayOut) {
  const double nan = std::numeric_limits<double>::quiet_NaN(),
               inf = std::numeric_limits<double>::infinity();
  const ScriptedFlight f = stepped_flight([nan, inf](Snapshot& s) {
    // Half seconds again, so 400 is a period of 200 s. The bad values for vertical speed, ground
    // speed and fuel lie 50 s apart and don't fall on the same sample; the weight goes bad every
    // 20 s.
    const auto k = static_cast<long long>(std::floor(s.t * 2));
    if (k % 400 == 0) s.vs_fpm = nan;
    if (k % 400 == 100) s.groundspeed_kt = inf;
    if (k % 400 == 200) s.fuel_kg = -inf;
    if (k % 40 == 10) s.weight_kg = nan;
  });
  const MotionCheck m = fed(f.samples());
  ASSERT_TRUE(m.result());
  EXPECT_GE(m.breaks(), 3);
  const std::string text = m.to_state().dump() + m.result()->dump();
  // The JSON library writes NaN and infinity as null, so searching the text finds a non-finite
  // number wherever it sits.
  EXPECT_EQ(text.find("null"), std::string::npos) << text;
  for (std::size_t i = 0; i < kRatioReadings; ++i)
    for (double r : m.ratios(i)) EXPECT_TRUE(std::isfinite(r));
}

// ---------------------------------------------------------------- result rules

TEST(MotionCheck, UnitNeedsMostComparisonsToDisagree) {
  // Ratios all at 1/60, but only 3 of 10 comparisons disagree: the ratio is shown, no unit.
  Json state = {{"counts", {{"vs_fpm", {10, 3}}}},
                {"ratios", {{"vs_fpm", {1 / 60.0, 1 / 60.0, 1 / 59.0}}}}};
  Json e = (*MotionCheck::from_state(state).result())["readings"]["vs_fpm"];
  // A counts pair is compared, then disagreed. The ratio is rounded to four significant digits:
  // the median 1/60 becomes 0.01667.
  EXPECT_EQ(e, (Json{{"compared", 10}, {"disagreed", 3}, {"ratio", 0.01667}}));
  // Half the comparisons disagree, and half the ratios share the median's unit.
  state = {{"counts", {{"vs_fpm", {6, 3}}}},
           {"ratios", {{"vs_fpm", {1 / 60.0, 1 / 60.0, 0.5, 0.4}}}}};
  e = (*MotionCheck::from_state(state).result())["readings"]["vs_fpm"];
  // The two middle values of the four are 1/60 and 0.4, and their mean is 0.20833.
  EXPECT_EQ(e["ratio"], 0.2083);
  EXPECT_FALSE(e.contains("unit")) << "the median 0.208 names no unit";
  state = {{"counts", {{"vs_fpm", {6, 3}}}},
           {"ratios", {{"vs_fpm", {1 / 60.0, 1 / 60.0, 1 / 60.0, 0.5, 0.4}}}}};
  e = (*MotionCheck::from_state(state).result())["readings"]["vs_fpm"];
  // Sorted, the middle one of five ratios is 1/60, and three of the five share its unit. Three
  // disagreements out of six are just enough, where three out of ten were not.
  EXPECT_EQ(e["unit"], "/60");
  // Fewer than 3 ratios or disagreements: counts only.
  state = {{"counts", {{"groundspeed_kt", {4, 4}}}},
           {"ratios", {{"groundspeed_kt", {1.852, 1.852}}}}};
  e = (*MotionCheck::from_state(state).result())["readings"]["groundspeed_kt"];
  EXPECT_EQ(e, (Json{{"compared", 4}, {"disagreed", 4}}));
  state = {{"counts", {{"groundspeed_kt", {2, 2}}}},
           {"ratios", {{"groundspeed_kt", {1.852, 1.852, 1.852}}}}};
  e = (*MotionCheck::from_state(state).result())["readings"]["groundspeed_kt"];
  EXPECT_EQ(e, (Json{{"compared", 2}, {"disagreed", 2}}));
}

// ---------------------------------------------------------------- saved state

TEST(MotionCheck, StateRoundTrips) {
  const ScriptedFlight f = stepped_flight([](Snapshot& s) {
    s.vs_fpm /= 60;
    if (std::fabs(s.t - 1300) < 0.3) s.paused = true;
  });
  const MotionCheck m = fed(f.samples());
  const Json state = m.to_state();
  EXPECT_EQ(state["counts"].size(), 4u);
  EXPECT_EQ(state["ratios"].size(), 3u);
  const MotionCheck back = MotionCheck::from_state(state);
  // Compares saved forms, because open windows are not part of the state and start afresh in the
  // copy.
  EXPECT_EQ(back.to_state(), state);
  EXPECT_EQ(back.result(), m.result());
  // Also goes through text, as a file would: doubles are written with enough digits to read back
  // as the same value.
  EXPECT_EQ(Json::parse(state.dump()), state);
}

TEST(MotionCheck, MalformedStateIsReadDefensively) {
  const Json fresh = MotionCheck().to_state();
  // Wrong types at the top and wrong types inside the right keys both end as an untouched check,
  // not as an exception.
  for (const Json& bad : {Json(nullptr), Json::array({1, 2}), Json("counts"), Json(5),
                          Json::object(), Json{{"counts", "x"}, {"ratios", 3}, {"breaks", "7"}}}) {
    EXPECT_EQ(MotionCheck::from_state(bad).to_state(), fresh) << bad.dump();
    EXPECT_FALSE(MotionCheck::from_state(bad).result()) << bad.dump();
  }
  struct Case {
    Json counts;
    MotionCheck::Count vs;
  };
  // Takes Json rather than numbers, so that texts, booleans and fractions can be put in either
  // place.
  const auto pair = [](Json a, Json b) {
    return Json{{"vs_fpm", Json::array({std::move(a), std::move(b)})}};
  };
  // Too many disagreements are cut down to the comparisons, 9 to 5. A pair with one bad number is
  // dropped whole: keeping the 5 of (5, -1) would claim comparisons that may not have happened.
  // The largest unsigned value doesn't fit a signed count and is dropped too, and names must match
  // in case.
  const std::vector<Case> counts = {
      {pair(5, 2), {5, 2}},
      {pair(5, 9), {5, 5}},
      {Json{{"vs_fpm", Json::array({5})}}, {0, 0}},
      {Json{{"vs_fpm", Json::array({5, 2, 1})}}, {0, 0}},
      {pair(-1, 0), {0, 0}},
      {pair(5, -1), {0, 0}},
      {pair(1.5, 0), {0, 0}},
      {pair(true, false), {0, 0}},
      {pair("5", "2"), {0, 0}},
      {pair(std::numeric_limits<std::uint64_t>::max(), 0), {0, 0}},
      {Json{{"vs_fpm", Json{{"compared", 5}, {"disagreed", 2}}}}, {0, 0}},
      {Json{{"VS_FPM", Json::array({5, 2})}, {"other", Json::array({1, 1})}}, {0, 0}},
  };
  for (const Case& c : counts) {
    // The valid breaks beside each bad count show that one damaged part does not cost the others.
    const MotionCheck m = MotionCheck::from_state(Json{{"counts", c.counts}, {"breaks", 3}});
    EXPECT_EQ(m.count(kVs), c.vs) << c.counts.dump();
    EXPECT_EQ(m.breaks(), 3) << c.counts.dump();
  }
  // Ratios: finite numbers only, at most 200; anything but a list is dropped.
  Json many = Json::array();
  for (int i = 0; i < 250; ++i) many.push_back(i + 1);
  const MotionCheck r =
      MotionCheck::from_state(Json{{"ratios",
                                    {{"vs_fpm", {0.5, "x", nullptr, true, Json::array(), 2}},
                                     {"groundspeed_kt", many},
                                     {"fuel_kg", "1.5"},
                                     {"engines_running", {1, 2}}}}});
  EXPECT_EQ(r.ratios(kVs), (std::vector<double>{0.5, 2}));
  ASSERT_EQ(r.ratios(kGs).size(), 200u);
  // The list counts up from 1, so a last value of 200 proves that the first 200 are kept and the
  // tail is cut.
  EXPECT_EQ(r.ratios(kGs).back(), 200);
  EXPECT_TRUE(r.ratios(kFuel).empty());
  EXPECT_EQ(r.count(kEngines), (MotionCheck::Count{0, 0}));
  // Breaks: whole numbers not below 0.
  for (const auto& [value, breaks] : std::vector<std::pair<Json, std::int64_t>>{
           {7, 7}, {0, 0}, {-1, 0}, {2.5, 0}, {"3", 0}, {true, 0}, {nullptr, 0}})
    EXPECT_EQ(MotionCheck::from_state(Json{{"breaks", value}}).breaks(), breaks) << value.dump();
}

// A check rebuilt from its state only opens windows on the first sample: nothing is judged across
// it.
TEST(MotionCheck, RebuiltCheckStartsWithFreshWindows) {
  MotionCheck m;
  for (int i = 0; i < 8; ++i) m.feed(motion_sample(i, 200, true, 5000));
  // Eight samples, t = 0 to 7, stay behind in the old check. Had its windows been saved, the
  // samples up to t = 11 would fill 10 s and give a comparison below.
  MotionCheck back = MotionCheck::from_state(m.to_state());
  for (int i = 8; i < 12; ++i) back.feed(motion_sample(i, 200, true, 5000));
  EXPECT_FALSE(back.result()) << "only 4 s since the rebuild";
  EXPECT_EQ(back.breaks(), 0);
  // The fresh window opened at t = 8 is full by 18, so the run to 19 gives one comparison.
  for (int i = 12; i < 20; ++i) back.feed(motion_sample(i, 200, true, 5000));
  const Json e = entry(back, "groundspeed_kt");
  ASSERT_TRUE(e.is_object());
  EXPECT_EQ(e, (Json{{"compared", 1}, {"disagreed", 0}}));
}

// The counts never overflow, even from a state at the limit.
TEST(MotionCheck, CountsSaturate) {
  // Adding one to this value would overflow a signed integer, which is undefined behaviour, so the
  // counts have to stop here.
  const std::int64_t top = std::numeric_limits<std::int64_t>::max();
  MotionCheck m =
      MotionCheck::from_state(Json{{"counts", {{"groundspeed_kt", {top, top}}}}, {"breaks", top}});
  for (int i = 0; i < 30; ++i) m.feed(motion_sample(i, 200, true, 5000));
  // Comes 71 s after the sample at t = 29, a gap that counts as a break while the breaks are
  // already at the top.
  m.feed(motion_sample(100, 200, true, 5000));
  EXPECT_EQ(m.count(kGs).compared, top);
  EXPECT_LE(m.count(kGs).disagreed, m.count(kGs).compared);
  EXPECT_EQ(m.breaks(), top);
}

}  // namespace
}  // namespace acars::tracking
