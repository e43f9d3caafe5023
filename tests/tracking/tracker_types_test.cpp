/*
 * Checks the tracker's basic building blocks by calling them directly with fixed values: phase
 * names and sets, message templates, distances and bearings, rounding and the wording of
 * altitudes. No tracker is built and no state passes from one test to the next, so the tests can
 * run in any order. Several walk a table of inputs and wanted results, with rows placed just on
 * either side of a limit. Missing, non-finite or wrongly typed input gives an empty result or
 * false, while parse_phase throws on an unknown name.
 */
#include "acars/tracking/tracker_types.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "acars/common/errors.hpp"
#include "tests/tracking/non_finite.hpp"

namespace acars::tracking {
namespace {

using testing::kInf;
using testing::kNaN;

TEST(Phase, TextValuesRoundTripAndZeroIsNoPhase) {
  EXPECT_EQ(phase_text(Phase::kTaxiOut), "taxi out");
  EXPECT_EQ(phase_text(Phase::kTaxiIn), "taxi in");
  EXPECT_EQ(phase_text(Phase::kPreflight), "preflight");
  EXPECT_EQ(phase_text(Phase::kArrived), "arrived");
  for (Phase p : kPhases) EXPECT_EQ(phase_from_text(phase_text(p)), p);
  // Zero lies outside the named phases and gives empty text instead of failing.
  EXPECT_EQ(phase_text(static_cast<Phase>(0)), "");
  // Matching is exact: an underscore for the space or a capital letter is enough to find no phase.
  EXPECT_FALSE(phase_from_text("taxi_out"));
  EXPECT_FALSE(phase_from_text("Cruise"));
  EXPECT_THROW(parse_phase("parked"), BadValue);
  EXPECT_LT(Phase::kCruise, Phase::kDescent);  // flight order
}

TEST(Phase, SetsAndFuelParts) {
  EXPECT_TRUE(kAirborne.contains(Phase::kTakeoff));
  EXPECT_FALSE(kAirborne.contains(Phase::kLanded));
  EXPECT_TRUE(kArriving.contains(Phase::kDescent));
  // Descent is missing from this set because it counts as arriving only after a cruise;
  // begun_arrival adds that condition.
  EXPECT_FALSE(kArrivingAlways.contains(Phase::kDescent));
  EXPECT_TRUE(kBeforeTaxi.contains("pushback"));
  EXPECT_FALSE(kBeforeTaxi.contains("nonsense"));
  EXPECT_EQ(fuel_part(Phase::kPushback), "taxi_out");
  EXPECT_EQ(fuel_part(Phase::kApproach), "descent");
  EXPECT_EQ(fuel_part(Phase::kTaxiIn), "taxi_in");
  EXPECT_FALSE(fuel_part(Phase::kPreflight));
  EXPECT_FALSE(fuel_part(Phase::kBoarding));
  EXPECT_FALSE(fuel_part(Phase::kArrived));
}

TEST(Phase, BegunArrival) {
  struct Case {
    bool arriving;
    Phase phase;
    bool cruised;
    bool want;
  };
  // An arrival once begun stays begun, even in a climb. Otherwise descent needs an earlier cruise,
  // while approach and landed count without one. Having cruised is not enough while the phase is
  // still cruise.
  const Case cases[] = {
      {false, Phase::kDescent, false, false}, {false, Phase::kDescent, true, true},
      {false, Phase::kLanded, false, true},   {true, Phase::kClimb, false, true},
      {false, Phase::kCruise, true, false},   {false, Phase::kApproach, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(begun_arrival(c.arriving, c.phase, c.cruised), c.want) << phase_text(c.phase);
    EXPECT_EQ(begun_arrival(c.arriving, phase_text(c.phase), c.cruised), c.want)
        << phase_text(c.phase);
  }
  // Text that names no phase gives false here, even after a cruise, and does not throw.
  EXPECT_FALSE(begun_arrival(false, std::string_view("landing"), true));
}

TEST(Said, RendersNestedValuesAndStoresNestedForms) {
  Said where("at {alt}", {{"alt", "FL350"}});
  Said detail("{speed} kt", {{"speed", 212}});
  // The inner messages are passed as values, not as finished text, so saved() can keep their
  // templates and values apart as nested [template, values] pairs.
  Said msg("Stall warning {where} ({detail})", {{"where", where}, {"detail", detail}});
  EXPECT_EQ(msg.str(), "Stall warning at FL350 (212 kt)");
  EXPECT_EQ(
      msg.saved().dump(),
      R"j(["Stall warning {where} ({detail})",{"where":["at {alt}",{"alt":"FL350"}],"detail":["{speed} kt",{"speed":212}]}])j");
  Said plain("Gear {down}", {{"down", "down"}, {"x", 2.5}});
  // A value that no placeholder uses is still saved, and it stays a number.
  EXPECT_EQ(plain.saved()[1]["x"], 2.5);
}

TEST(Said, NoValuesKeepsBracesAndValuesAreNotRescanned) {
  EXPECT_EQ(Said("Speed {speed} kt").str(), "Speed {speed} kt");
  EXPECT_EQ(Said("Speed {speed} kt").saved().dump(), R"(["Speed {speed} kt",{}])");
  // A value holding a placeholder is not filled again; unknown placeholders stay.
  EXPECT_EQ(Said("{a} {b} {c}", {{"a", "{b}"}, {"b", 1.0}}).str(), "{b} 1.0 {c}");
  // A brace that is never closed is copied as it stands, although a value named "open" exists.
  EXPECT_EQ(Said("{open", {{"open", 1}}).str(), "{open");
}

TEST(Said, Join) {
  Said j = Said::join({"fuel 4,000 kg", Said("on: {list}", {{"list", "Beacon"}})});
  // Joining builds a template of numbered placeholders and stores the parts as values p0 and p1,
  // so a nested part keeps its own template when saved.
  EXPECT_EQ(j.text(), "{p0}, {p1}");
  EXPECT_EQ(j.str(), "fuel 4,000 kg, on: Beacon");
  EXPECT_EQ(j.saved()[1]["p1"].dump(), R"(["on: {list}",{"list":"Beacon"}])");
  EXPECT_EQ(Said::join({"a", "b"}, "; ").str(), "a; b");
  Said empty = Said::join({});
  EXPECT_EQ(empty.text(), "");
  EXPECT_EQ(empty.str(), "");
}

TEST(Geometry, Distances) {
  EXPECT_DOUBLE_EQ(distance_nm(51.5, -0.45, 51.5, -0.45), 0.0);
  // One degree of latitude is 3440.065 * pi / 180, about 60.04 nm.
  EXPECT_NEAR(distance_nm(50, 8, 51, 8), 60.04, 0.005);
  // Opposite points of the globe, here and in the next check, lie half a circumference apart: pi
  // times the radius, about 10,807 nm.
  EXPECT_DOUBLE_EQ(distance_nm(0, 0, 0, 180), 3440.065 * std::numbers::pi);
  EXPECT_DOUBLE_EQ(distance_nm(45, 10, -45, -170), 3440.065 * std::numbers::pi);
  EXPECT_NEAR(distance_nm(0, 0, 0, 1) * 1852, 111195, 5);
}

TEST(Geometry, BearingsAndAngleDifferences) {
  struct Case {
    double lat1, lon1, lat2, lon2, want;
  };
  // The last row is not exactly 225: the cosine of 1 degree latitude makes it about 224.996, which
  // the tolerance of 0.01 allows.
  const Case bearings[] = {
      {0, 0, 1, 0, 0},   {0, 0, 0, 1, 90},      {1, 0, 0, 0, 180},
      {0, 1, 0, 0, 270}, {0, 0, -1, -1, 225.0},
  };
  for (const auto& c : bearings) {
    double b = bearing(c.lat1, c.lon1, c.lat2, c.lon2);
    EXPECT_NEAR(b, c.want, 0.01);
    EXPECT_GE(b, 0.0);
    // 360 itself is outside the range; due north has to come out as 0.
    EXPECT_LT(b, 360.0);
  }
  struct Off {
    double a, b, want;
  };
  // The smaller angle counts, so 350 and 10 are 20 apart, not 340. Angles below 0 or above 360 are
  // accepted.
  const Off offs[] = {{350, 10, 20}, {10, 350, 20}, {0, 180, 180},
                      {90, 90, 0},   {-10, 10, 20}, {720, 0, 0}};
  for (const auto& c : offs) EXPECT_DOUBLE_EQ(off_by(c.a, c.b), c.want) << c.a << " " << c.b;
}

TEST(Numbers, RoundingHalfEvenAndScreening) {
  struct Case {
    std::optional<double> in;
    int digits;
    std::optional<double> want;
  };
  // Ties go to the even digit: 2.5 gives 2 and 3.5 gives 4. 2.675 is no tie, as its double lies
  // slightly below, so it gives 2.67. Negative digits round left of the point.
  const Case cases[] = {
      {2.5, 0, 2.0},           {3.5, 0, 4.0},           {-2.5, 0, -2.0},
      {0.125, 2, 0.12},        {2.675, 2, 2.67},        {1234.5, -2, 1200.0},
      {kNaN, 0, std::nullopt}, {kInf, 1, std::nullopt}, {std::nullopt, 0, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(rounded(c.in, c.digits), c.want);
  // Without digits the JSON value is written as a whole number, "2" and not "2.0".
  EXPECT_EQ(rounded_json(2.5).dump(), "2");
  EXPECT_EQ(rounded_json(2.25, 1).dump(), "2.2");
  EXPECT_TRUE(rounded_json(kNaN).is_null());

  EXPECT_EQ(finite_number(Json(3)), 3.0);
  EXPECT_EQ(finite_number(Json(2.5)), 2.5);
  // A boolean or a numeric string is not taken as a number.
  EXPECT_FALSE(finite_number(Json(true)));
  EXPECT_FALSE(finite_number(Json("3")));
  EXPECT_FALSE(finite_number(Json(kNaN)));
  EXPECT_FALSE(finite_number(Json(-kInf)));
  EXPECT_FALSE(finite_number(Json(nullptr)));
}

TEST(AltitudeText, Fl) {
  struct Case {
    double feet;
    const char* want;
  };
  // The raw feet choose the unit before rounding: 9960 is below 10,000 and so reads "10,000 ft",
  // not FL100. Hundreds round half to even, so 850 gives 800 and 950 gives 1,000. Small negative
  // heights show as 0.
  const Case cases[] = {
      {9960, "10,000 ft"}, {10000, "FL100"},   {35049, "FL350"},   {35040, "FL350"},
      {-40, "0 ft"},       {5000, "5,000 ft"}, {800, "800 ft"},    {850, "800 ft"},
      {950, "1,000 ft"},   {41000, "FL410"},   {9949, "9,900 ft"},
  };
  for (const auto& c : cases) EXPECT_EQ(fl_text(c.feet), c.want) << c.feet;
}

Snapshot at(double alt, std::optional<double> pressure) {
  Snapshot s;
  s.altitude_ft = alt;
  s.pressure_alt_ft = pressure;
  return s;
}

TEST(AltitudeText, PressureLevelsAndTransitions) {
  // The second argument tells whether flight levels are shown now. At 9,600 ft they stay if
  // already shown but do not start, which stops flicker around 10,000 ft.
  EXPECT_FALSE(pressure_levels(at(12000, std::nullopt), false));
  EXPECT_FALSE(pressure_levels(at(12000, kNaN), true));
  EXPECT_TRUE(pressure_levels(at(10000, 10000), false));
  EXPECT_FALSE(pressure_levels(at(9600, 9600), false));
  EXPECT_TRUE(pressure_levels(at(9600, 9600), true));
  EXPECT_FALSE(pressure_levels(at(9400, 9400), true));

  // 3,001 ft away from the altitude: false whatever the rule.
  EXPECT_FALSE(shows_flight_level(at(20000, 23001), true, false, 5000.0, 6000.0));
  EXPECT_FALSE(shows_flight_level(at(20000, 23001), true, true, 5000.0, 6000.0));
  // A difference of exactly 3,000 ft is still accepted, and without transitions the pressure rule
  // decides.
  EXPECT_TRUE(shows_flight_level(at(20000, 23000), false, false, std::nullopt, std::nullopt));

  // Arriving with a transition level: from level - 100 up, no hysteresis.
  EXPECT_TRUE(shows_flight_level(at(5900, 5900), false, true, 5000.0, 6000.0));
  // The limit is 6000 - 100 = 5900, so 5899 fails even though levels are shown already.
  EXPECT_FALSE(shows_flight_level(at(5899, 5899), true, true, 5000.0, 6000.0));
  // Not arriving with a transition altitude: from it, or 500 ft below while shown.
  EXPECT_TRUE(shows_flight_level(at(5000, 5000), false, false, 5000.0, std::nullopt));
  EXPECT_FALSE(shows_flight_level(at(4600, 4600), false, false, 5000.0, std::nullopt));
  EXPECT_TRUE(shows_flight_level(at(4600, 4600), true, false, 5000.0, std::nullopt));
  // Arriving without a level falls back to the pressure rule.
  EXPECT_FALSE(shows_flight_level(at(6000, 6000), true, true, 5000.0, std::nullopt));

  EXPECT_EQ(transitions_of(Json(nullptr)),
            std::make_pair(std::optional<double>{}, std::optional<double>{}));
  EXPECT_EQ(transitions_of(Json::object()).first, std::nullopt);
  struct Case {
    Json value;
    std::optional<double> want;
  };
  // Values from 1,000 to 25,000 ft pass, both ends included. Others are dropped, as are booleans
  // and text, and both fields get the same screening.
  const Case cases[] = {{500, std::nullopt},    {30000, std::nullopt}, {true, std::nullopt},
                        {"6000", std::nullopt}, {1000, 1000.0},        {25000, 25000.0},
                        {6000.5, 6000.5}};
  for (const auto& c : cases) {
    Json booking = {
        {"flight_plan", {{"transition_alt_ft", c.value}, {"transition_level_ft", c.value}}}};
    auto [ta, tl] = transitions_of(booking);
    EXPECT_EQ(ta, c.want) << c.value.dump();
    EXPECT_EQ(tl, c.want) << c.value.dump();
  }
}

}  // namespace
}  // namespace acars::tracking
