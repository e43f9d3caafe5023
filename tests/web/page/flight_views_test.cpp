#include "acars/web/page/flight_views.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "acars/base/lang.hpp"
#include "tests/support/env_var.hpp"

namespace acars::web {
namespace {

class FlightViews : public ::testing::Test {
 protected:
  void SetUp() override {
    base::use("en");
    ::tzset();
  }
  void TearDown() override { ::tzset(); }
  test::EnvVar tz_{"TZ", "Europe/Helsinki"};
};

tracking::Booking frankfurt_london() {
  return tracking::Booking(parse_json(R"({"id": 4711, "flight_number": "NVA123",
    "airline": {"name": "Norvane Air", "slug": "norvane-air"},
    "departure": {"icao": "EDDF", "lat": 50.0333, "lon": 8.5706},
    "arrival": {"icao": "EGLL", "lat": 51.4706, "lon": -0.4619}})"));
}

FlightInput cruising() {
  FlightInput in;
  in.phase = tracking::Phase::kTaxiOut;
  in.points = 42;
  in.sim_row = flight::StatusRow{"Simulator", flight::Level::kWarn, "No data for 8 s"};
  in.live = Json{{"alt", 35000}};
  in.lat = 51.0;
  in.lon = 3.0;
  in.fuel_kg = 6000.4;
  in.booking = frankfurt_london();
  in.figures =
      TrackerFigures{100.0, 7500.0, 200.0, 0.0, tracking::ArrivalNotice{"EGKK", 23, std::nullopt}};
  in.started_wall = 1797336000;  // 14:00 in Helsinki
  in.elapsed_s = 1800.5;
  in.weather_note = "Rain at EGLL";
  in.finish_allowed = true;
  in.notes = "Late by ten";
  in.profile = {{0, 0}, {60, 1500}};
  return in;
}

TEST_F(FlightViews, TheFlightViewShowsPositionFuelAndTheBoard) {
  EXPECT_EQ(flight_view(cruising()), parse_json(R"({
    "phase": "taxi out", "phase_label": "Taxi Out", "step": 1, "live": {"alt": 35000},
    "togo_nm": 133, "progress": 0.623353948498959, "fuel_used": 1700, "since": "14:00",
    "elapsed": 1800, "points": 42, "weather_note": "Rain at EGLL", "paused": false,
    "away": "23 nm from EGKK: landing here files the flight as a diversion.",
    "sim_level": "warn", "sim_words": "No data for 8 s", "finish_allowed": true,
    "finishing": false, "holding": false, "muted": false, "notes": "Late by ten",
    "profile": [[0.0, 0.0], [60.0, 1500.0]]})"));
}

TEST_F(FlightViews, EdgeCasesOfTheFlightView) {
  struct Case {
    const char* name;
    std::function<void(FlightInput&)> change;
    const char* key;
    Json want;
  };
  const Case cases[] = {
      {"no phase yet", [](FlightInput& in) { in.phase.reset(); }, "phase_label",
       "Waiting for the simulator…"},
      {"no phase yet", [](FlightInput& in) { in.phase.reset(); }, "step", -1},
      {"same airport",
       [](FlightInput& in) {
         in.booking = tracking::Booking(parse_json(R"({"departure": {"lat": 50.0, "lon": 8.0},
                                                      "arrival": {"lat": 50.005, "lon": 8.0}})"));
       },
       "progress", nullptr},
      {"past the arrival", [](FlightInput& in) { in.lat = 60.0, in.lon = 20.0; }, "progress", 0.0},
      {"no position", [](FlightInput& in) { in.lat.reset(); }, "togo_nm", nullptr},
      {"at the gate", [](FlightInput& in) { in.figures->block_off.reset(); }, "fuel_used", nullptr},
      {"refuelled above the start", [](FlightInput& in) { in.fuel_kg = 9000; }, "fuel_used",
       nullptr},
      {"no start fuel", [](FlightInput& in) { in.figures->fuel_start.reset(); }, "fuel_used",
       nullptr},
      {"simulator fine", [](FlightInput& in) { in.sim_row->level = flight::Level::kOk; },
       "sim_words", ""},
      {"no simulator row", [](FlightInput& in) { in.sim_row.reset(); }, "sim_level", "ok"},
      {"not started", [](FlightInput& in) { in.started_wall.reset(); }, "since", ""},
      {"not started", [](FlightInput& in) { in.started_wall.reset(); }, "elapsed", 0},
      {"no notice", [](FlightInput& in) { in.figures->cue.reset(); }, "away", ""},
      {"long notes", [](FlightInput& in) { in.notes = std::string(2100, 'n'); }, "notes",
       std::string(2000, 'n')},
  };
  for (const Case& c : cases) {
    FlightInput in = cruising();
    c.change(in);
    EXPECT_EQ(flight_view(in)[c.key], c.want) << c.name;
  }
  FlightInput in = cruising();
  in.profile.clear();
  for (int i = 0; i < 700; ++i) in.profile.emplace_back(i, 100.0 * i);
  const Json profile = flight_view(in)["profile"];
  ASSERT_EQ(profile.size(), 600u);
  EXPECT_EQ(profile[0], parse_json("[100.0, 10000.0]"));
}

}  // namespace
}  // namespace acars::web

namespace acars::web {
namespace {

// A tracker left behind by an ended flight, rebuilt from a saved state.
std::unique_ptr<tracking::FlightTracker> landed_tracker() {
  tracking::FlightTracker fresh;
  Json state = fresh.to_state();
  const auto point = [](double lat, double lon) {
    tracking::TrackPoint p;
    p.at = "2026-12-15T12:00:00Z";
    p.lat = lat;
    p.lon = lon;
    return p.to_json();
  };
  state["phase"] = "arrived";
  state["block_off"] = 1000.0;
  state["block_on"] = 1020.0;
  state["landing_rate_fpm"] = -152.5;
  state["landing_g"] = 1.235;
  state["touchdown_speed_kt"] = 131.5;
  state["bounces"] = 1;
  state["checks"] = {{"taxi_speed", 0}, {"overspeed", 2}, {"lights", 0}};
  state["track"] = Json::array({point(0, 0), point(0, 1), point(0, 2)});
  Json events = Json::array();
  for (int i = 0; i < 10; ++i) {
    events.push_back({{"at", "2026-12-15T12:00:00Z"},
                      {"kind", "check"},
                      {"text", "Check " + std::to_string(i)}});
  }
  events.push_back({{"at", "2026-12-15T12:00:00Z"}, {"kind", "phase"}, {"text", "Cruise"}});
  state["events"] = events;
  state["arrival_state"] = {
      {"holds",
       Json::array(
           {{{"level_ft", 7000}, {"minutes", 4}, {"laps", 1}, {"lat", 51.0}, {"lon", 0.1}},
            {{"level_ft", 6000}, {"minutes", 3}, {"laps", 1}, {"lat", 51.0}, {"lon", 0.1}}})},
      {"away", {{"icao", "EGKK"}, {"nm", 1234}}}};
  return tracking::FlightTracker::from_state(state);
}

TEST_F(FlightViews, TheSummaryOfAFiledFlightJoinsTheAnswerAndTheTracker) {
  const auto tracker = landed_tracker();
  SummaryInput in;
  in.kind = "filed";
  in.result = parse_json(R"({"id": 9001, "status": "accepted", "points": 12.5,
    "note": "Nice", "feedback": {"costs": [{"text": "Fast taxi", "points": -5},
      "odd", {"text": "x", "points": 1.5}], "tip": "  Slow down  ",
      "better": ["", "Flare later", 3, "Use autobrake", "Third"]}})");
  in.booking = frankfurt_london();
  in.tracker = tracker.get();
  in.site = "https://crew.example";
  in.notes = "Late by ten";
  in.now_wall = 1797336000;
  const Json got = summary(in);
  EXPECT_EQ(got, parse_json(R"({"kind": "filed", "text": "", "flight": "NVA123",
    "dep": "EDDF", "arr": "EGLL", "arrived": "14:00", "notes": "Late by ten",
    "status": "accepted", "points": 12.5, "note": "Nice",
    "url": "https://crew.example/va/norvane-air/pireps/9001",
    "minutes": 1, "landing": -152, "g": 1.24, "touchdown_kt": 132, "bounces": 1,
    "flown_nm": 120, "checks_passed": 2,
    "remarks": ["Check 2", "Check 3", "Check 4", "Check 5", "Check 6", "Check 7", "Check 8",
                "Check 9"],
    "hold_minutes": 7,
    "diversion": "You landed 1,234 nm from EGKK: the PIREP is filed as a diversion.",
    "better": ["Flare later", "Use autobrake"],
    "costs": [{"text": "Fast taxi", "points": -5}], "tip": "Slow down"})"))
      << got.dump(1);
}

TEST_F(FlightViews, AQueuedSummaryWithoutAnswerOrTrackerHasOnlyItsBase) {
  SummaryInput in;
  in.kind = "queued";
  in.text = "Saved on this computer";
  in.now_wall = 1797336000;
  EXPECT_EQ(summary(in), parse_json(R"({"kind": "queued", "text": "Saved on this computer",
    "flight": "", "dep": "", "arr": "", "arrived": "14:00", "notes": ""})"));
  // An answer whose id is no whole number gives no address.
  in.kind = "filed";
  in.result = parse_json(R"({"id": "9001", "status": "odd"})");
  in.booking = frankfurt_london();
  const Json got = summary(in);
  EXPECT_EQ(got["text"], "");
  EXPECT_EQ(got["status"], "filed");
  EXPECT_FALSE(got.contains("url"));
  EXPECT_FALSE(got.contains("costs"));
}

// The altitude profile of a long flight: 1,500 points are kept as they came; the 1,501st leaves
// every other point from the first (751, the first and the newest among them), and the next 750
// do it again.
TEST(FlightProfile, PointOverTheLimitKeepsEveryOtherPoint) {
  constexpr std::size_t kMax = 1500;
  std::vector<std::pair<double, double>> profile;
  for (int i = 0; i < 1500; ++i) profile_add(profile, {i * 5.0, i * 20.0}, kMax);
  ASSERT_EQ(profile.size(), 1500U);
  EXPECT_EQ(profile.back(), (std::pair<double, double>{1499 * 5.0, 1499 * 20.0}));

  profile_add(profile, {1500 * 5.0, 1500 * 20.0}, kMax);
  ASSERT_EQ(profile.size(), 751U);
  for (std::size_t k = 0; k < profile.size(); ++k) {
    EXPECT_EQ(profile[k], (std::pair<double, double>{10.0 * k, 40.0 * k})) << k;
  }

  for (int i = 1501; i < 2250; ++i) profile_add(profile, {i * 5.0, 0.0}, kMax);
  EXPECT_EQ(profile.size(), 1500U);
  profile_add(profile, {2250 * 5.0, 0.0}, kMax);
  ASSERT_EQ(profile.size(), 751U);
  EXPECT_EQ(profile.front().first, 0.0);
  EXPECT_EQ(profile[1].first, 20.0);
  EXPECT_EQ(profile.back().first, 2250 * 5.0);
}

}  // namespace
}  // namespace acars::web
