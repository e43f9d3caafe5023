#include "acars/web/page/views.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "acars/base/lang.hpp"
#include "tests/support/env_var.hpp"

namespace acars::web {
namespace {

// Local times in these tests are Helsinki's (UTC+2 in winter).
class Views : public ::testing::Test {
 protected:
  void SetUp() override {
    base::use("en");
    ::tzset();
  }
  void TearDown() override { ::tzset(); }
  test::EnvVar tz_{"TZ", "Europe/Helsinki"};
};

TEST_F(Views, NumConvertsFiniteValuesAndRoundsHalfToEven) {
  struct Case {
    const char* value;
    int digits;
    Json want;
  };
  const Case cases[] = {
      {"2.5", 0, 2},
      {"3.5", 0, 4},
      {"-2.5", 0, -2},
      {"\"7.25\"", 1, 7.2},
      {"\" 12 \"", 0, 12},
      {"true", 0, 1},
      {"1.23456789", 5, 1.23457},
      {"\"abc\"", 0, nullptr},
      {"null", 0, nullptr},
      {"NaN", 0, nullptr},
      {"Infinity", 0, nullptr},
      {"[1]", 0, nullptr},
      {"\"1e400\"", 0, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(num_json(parse_json(c.value), c.digits), c.want) << c.value;
  }
}

TEST_F(Views, MilesIsTheHaversineDistance) {
  // One degree of longitude on the equator: 6880.13 / 2 * pi / 180.
  EXPECT_NEAR(*miles(0.0, 0.0, 0.0, 1.0), 60.0405, 1e-3);
  EXPECT_NEAR(*miles(50.0333, 8.5706, 51.4706, -0.4619), 353.5426, 1e-3);
  EXPECT_EQ(miles(std::nullopt, 0.0, 0.0, 1.0), std::nullopt);
}

TEST_F(Views, ShortTextFoldsTrimsAndCuts) {
  EXPECT_EQ(short_text(Json("  Norvane \n\t Air  ")), "Norvane Air");
  EXPECT_EQ(short_text(Json(4711)), "4711");
  EXPECT_EQ(short_text(Json(true)), "");
  EXPECT_EQ(short_text(Json(1.5)), "");
  EXPECT_EQ(short_text(Json("ÄÖÜabc"), 4), "ÄÖÜa");
}

TEST_F(Views, NotamRowsKeepTheKnownRolesKindsAndSources) {
  const Json rows = parse_json(R"([
    {"icao": "EDDFX", "role": "Arrival", "source": "plan", "kind": "closed", "title": "RWY",
     "text": "closed", "from": "2026-12-15T10:00:00Z+", "to": 5},
    "not a record",
    {"role": "Enroute", "source": "someone", "kind": "urgent"}])");
  EXPECT_EQ(notams(rows), parse_json(R"([
    {"icao": "EDDF", "role": "Arrival", "source": "plan", "kind": "closed", "title": "RWY",
     "text": "closed", "from": "2026-12-15T10:00:00Z", "to": "5"},
    {"icao": "", "role": "Departure", "source": "airline", "kind": "info", "title": "",
     "text": "", "from": "", "to": ""}])"));
  Json many = Json::array();
  for (int i = 0; i < 61; ++i) many.push_back({{"title", std::to_string(i)}});
  const Json cut = notams(many);
  ASSERT_EQ(cut.size(), 60u);
  EXPECT_EQ(cut.back()["title"], "59");
  EXPECT_EQ(notams(Json("x")), Json::array());
}

TEST_F(Views, UtcSecondsTakesAFinalZOrNineteenCharacters) {
  const double noon = 1797336000;  // 2026-12-15T12:00:00Z
  struct Case {
    Json value;
    std::optional<double> want;
  };
  const Case cases[] = {
      {"2026-12-15T12:00:00Z", noon},
      {"2026-12-15T12:00:00", noon},
      {"2026-12-15T12:00:00ZZ", noon},
      {"2026-12-15T12:00:00.5Z", noon},
      {"2026-12-15T12:00:00+00:00", std::nullopt},
      {"2026-12-15 12:00:00", std::nullopt},
      {"2026-13-15T12:00:00Z", std::nullopt},
      {"12:00Z", std::nullopt},
      {1797336000, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(utc_seconds(c.value), c.want) << c.value;
}

TEST_F(Views, NextDepartureIsDueWithinFiveMinutesEitherWay) {
  const double off = 1797336000;
  const Json booking{{"scheduled_off", "2026-12-15T12:00:00Z"}};
  struct Case {
    double now;
    const char* state;
    int minutes;
  };
  const Case cases[] = {
      {off + 4 * 60, "now", 4}, {off + 6 * 60, "late", 6}, {off - 6 * 60, "ahead", 6},
      {off - 150, "now", 2},    {off - 210, "now", 4},     {off - 330, "ahead", 6},
  };
  for (const Case& c : cases) {
    const auto next = next_departure(booking, c.now);
    ASSERT_TRUE(next);
    EXPECT_EQ((*next)["state"], c.state) << c.now - off;
    EXPECT_EQ((*next)["minutes"], c.minutes) << c.now - off;
    EXPECT_EQ((*next)["local"], "14:00");
    EXPECT_EQ((*next)["utc"], "12:00");
  }
  EXPECT_EQ(next_departure(Json{{"scheduled_off", "2026-12-15T12:00:00+00:00"}}, off),
            parse_json(R"({"state": "unset", "minutes": null, "local": "", "utc": ""})"));
  EXPECT_EQ(next_departure(Json{{"scheduled_off", nullptr}}, off).value()["state"], "unset");
  EXPECT_EQ(next_departure(Json{{"id", 1}}, off), std::nullopt);
}

TEST_F(Views, InitialsTakeTheFirstTwoWordsThatBeginWithALetter) {
  const std::pair<const char*, const char*> cases[] = {
      {"jean-luc picard", "JP"}, {"737 Dana", "D"},     {"", "·"}, {"42", "·"},
      {"dana a. test", "DA"},    {"élise öberg", "ÉÖ"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(initials(name), want) << name;
}

TEST_F(Views, PhaseStepsCoverTheTrackerPhases) {
  const std::pair<const char*, int> cases[] = {
      {"preflight", 0}, {"pushback", 0}, {"taxi out", 1}, {"takeoff", 2}, {"cruise", 4},
      {"approach", 6},  {"taxi in", 7},  {"arrived", 7},  {"", -1},       {"diverted", -1},
  };
  for (const auto& [phase, want] : cases)
    EXPECT_EQ(phase_step(tracking::phase_from_text(phase)), want) << phase;
}

TEST_F(Views, AMapNeedsAnHttpsPmtilesAddressAndAPlacedAirport) {
  const auto with = [](Json file) {
    return Json{{"map_file", std::move(file)},
                {"departure", {{"icao", "EDDF"}, {"lat", 50.03}, {"lon", 8.57}}},
                {"arrival", {{"icao", "EGLL"}, {"lat", 91}, {"lon", 0}}},
                {"alternate", {{"icao", "EGKK"}, {"lat", true}, {"lon", 0}}}};
  };
  const auto map = airport_map(with("https://maps.example/a.pmtiles"));
  ASSERT_TRUE(map);
  EXPECT_EQ(*map, parse_json(R"({"file": "https://maps.example/a.pmtiles", "places": [
      {"role": "Departure", "icao": "EDDF", "lat": 50.03, "lon": 8.57}]})"));
  for (const char* bad :
       {"http://maps.example/a.pmtiles", "https://maps.example/a.pmtiles.png",
        "https://maps.example/a b.pmtiles", "https://x/\"a.pmtiles", "https://.pmtiles"}) {
    EXPECT_EQ(airport_map(with(bad)), std::nullopt) << bad;
  }
  EXPECT_EQ(airport_map(Json{{"map_file", "https://maps.example/a.pmtiles"}}), std::nullopt);
}

TEST_F(Views, TheDiversionWarningNamesTheAirportAndGroupsThousands) {
  EXPECT_EQ(away(std::nullopt), "");
  EXPECT_EQ(away(tracking::ArrivalNotice{"EGKK", 1234, std::nullopt}),
            "1,234 nm from EGKK: landing here files the flight as a diversion.");
  EXPECT_EQ(away(tracking::ArrivalNotice{"", 12, std::nullopt}),
            "12 nm from the arrival: landing here files the flight as a diversion.");
}

TEST_F(Views, TheLiveViewDropsUnplacedFlightsAndTurnsHeadings) {
  Json flights = parse_json(R"([
    {"id": 7, "flight": "NVA123456789012", "callsign": " NVA  1 ", "pilot": "Dana", "dep": "EDDF",
     "arr": "EGLL", "type": "A320", "lat": 50.1234567, "lon": "8.5", "alt": 35000.5, "gs": 451,
     "hdg": -10, "phase": "taxi out", "age_s": 12.4},
    {"lat": 91, "lon": 0},
    {"lat": true, "lon": 0},
    {"lat": "north", "lon": 0},
    3,
    {"id": "x", "lat": -89.999999, "lon": 180, "hdg": 725}])");
  const auto view = live_view(Json{{"airline", {{"name", " Norvane   Air "}}},
                                   {"flights", flights},
                                   {"map_file", "http://maps.example/live.pmtiles"}});
  ASSERT_TRUE(view);
  EXPECT_EQ(*view, parse_json(R"({"airline": "Norvane Air", "flights": [
    {"id": 7, "flight": "NVA123456789", "callsign": "NVA 1", "pilot": "Dana", "dep": "EDDF",
     "arr": "EGLL", "type": "A320", "lat": 50.12346, "lon": 8.5, "alt": 35000, "gs": 451,
     "hdg": 350, "phase": "Taxi Out", "age_s": 12},
    {"id": null, "flight": "", "callsign": "", "pilot": "", "dep": "", "arr": "", "type": "",
     "lat": -90.0, "lon": 180.0, "alt": null, "gs": null, "hdg": 5, "phase": "", "age_s": 0}],
    "map": null})"));
  Json many = Json::array();
  for (int i = 0; i < 301; ++i) many.push_back({{"id", i}, {"lat", 1}, {"lon", 2}});
  EXPECT_EQ(live_view(Json{{"flights", many}})->at("flights").size(), 300u);
  EXPECT_EQ(live_view(Json{{"flights", "none"}}), std::nullopt);
  EXPECT_EQ(live_view(Json::array()), std::nullopt);
}

// The kept view never outlives its input: another answer, even at the address of one gone, or
// another language makes it again at once.
TEST_F(Views, TheKeptLiveViewFollowsEachNewAnswerAndTheLanguage) {
  auto answer_at = [](double lat) {
    return std::make_shared<const Json>(Json{
        {"airline", "Norvane Air"},
        {"flights", Json::array({{{"id", 1}, {"lat", lat}, {"lon", 8}, {"phase", "cruise"}}})}});
  };
  const auto lat_of = [](const std::optional<Json>& view) {
    return view->at("flights")[0].at("lat").get<double>();
  };
  LiveViews views;
  auto first = answer_at(50);
  ASSERT_TRUE(views.of(first));
  EXPECT_EQ(*views.of(first), *live_view(*first));
  for (double lat : {51.0, 52.0, 53.0}) {
    first.reset();  // unless the views keep it, the next answer is likely made where it was
    first = answer_at(lat);
    EXPECT_EQ(lat_of(views.of(first)), lat);
  }
  base::use("de");
  EXPECT_EQ(views.of(first)->at("flights")[0].at("phase"), "Reiseflug");
  base::use("en");
  EXPECT_EQ(views.of(first)->at("flights")[0].at("phase"), "Cruise");
  EXPECT_EQ(views.of(std::make_shared<const Json>(Json::array())), std::nullopt);
  EXPECT_EQ(views.of(nullptr), std::nullopt);
  EXPECT_EQ(lat_of(views.of(first)), 53.0);
}

TEST_F(Views, TheBookingViewReadsTheRecordWithItsDefaults) {
  const tracking::Booking booking(parse_json(R"({
    "id": 4711, "flight_number": "NVA123", "airline": {"name": "Norvane Air", "slug": "nva"},
    "pilot_id": "NVA001", "copilot": {"captain": "Sam Lee"},
    "departure": {"icao": "EDDF", "name": "Frankfurt", "lat": 50.0333, "lon": 8.5706},
    "arrival": {"icao": "EGLL", "name": "London Heathrow"},
    "aircraft": {"type": "A320", "registration": "D-ANVA"},
    "distance_nm": 355.5, "block_minutes": 94.5, "cruise_ft": 34950.9,
    "flight_plan": {"route": "TOBAK UL607 KOK", "cruise_ft": 36000, "block_fuel_kg": 7800.5,
                    "block_fuel_lb": "17197", "enroute_minutes": 80},
    "notams": [{"icao": "EDDF", "kind": "caution", "title": "Crane"}],
    "scheduled_off": "2026-12-15T12:00:00Z",
    "map_file": "https://maps.example/nva.pmtiles",
    "cockpit_invite": {"pending": "Kim"}})"));
  EXPECT_EQ(booking_view(booking, 1797336000 - 3600), parse_json(R"({
    "flight": "NVA123", "airline": "Norvane Air", "pilot_id": "NVA001", "id": 4711,
    "captain": "Sam Lee",
    "dep": {"icao": "EDDF", "name": "Frankfurt"}, "arr": {"icao": "EGLL", "name": "London Heathrow"},
    "map": {"file": "https://maps.example/nva.pmtiles", "places": [
      {"role": "Departure", "icao": "EDDF", "lat": 50.0333, "lon": 8.5706}]},
    "type": "A320", "reg": "D-ANVA", "distance_nm": 356, "block_minutes": 94, "cruise_fl": 349,
    "route": "TOBAK UL607 KOK", "block_fuel_kg": 7800, "block_fuel_lb": 17197,
    "enroute_minutes": 80,
    "notams": [{"icao": "EDDF", "role": "Departure", "source": "airline", "kind": "caution",
                "title": "Crane", "text": "", "from": "", "to": ""}],
    "next": {"state": "ahead", "minutes": 60, "local": "14:00", "utc": "12:00"},
    "invite": {"pending": "Kim"}})"));

  const tracking::Booking bare(parse_json(R"({"id": "B7"})"));
  EXPECT_EQ(booking_view(bare, 0), parse_json(R"({
    "flight": "", "airline": "", "pilot_id": "", "id": "B7", "captain": "",
    "dep": {"icao": "", "name": ""}, "arr": {"icao": "", "name": ""}, "map": null,
    "type": "", "reg": "", "distance_nm": null, "block_minutes": null, "cruise_fl": null,
    "route": "", "block_fuel_kg": null, "block_fuel_lb": null, "enroute_minutes": null,
    "notams": [], "next": null, "invite": null})"));
}

TEST_F(Views, ThePlannedCruiseIsAPositiveNumberOfFeet) {
  struct Case {
    const char* record;
    Json want;
  };
  const Case cases[] = {
      {R"({"cruise_ft": 35000})", 350},    {R"({"flight_plan": {"cruise_ft": 36000}})", 360},
      {R"({"cruise_ft": 0})", nullptr},    {R"({"cruise_ft": "35000"})", nullptr},
      {R"({"cruise_ft": -100})", nullptr}, {R"({"cruise_ft": true})", nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(booking_view(tracking::Booking(parse_json(c.record)), 0)["cruise_fl"], c.want)
        << c.record;
  }
}

}  // namespace
}  // namespace acars::web
