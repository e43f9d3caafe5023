#include "acars/sim/sources_msfs.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "acars/common/clock.hpp"
#include "acars/common/errors.hpp"
#include "acars/tracking/readings_report.hpp"
#include "tests/sim/simconnect_fake_link.hpp"

namespace acars::sim {
namespace {

using testing::FakeLink;
constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

using Values = std::map<std::string, double>;

// An aircraft in the air with every core reading present.
Values airborne() {
  return {{"PLANE_LATITUDE", 50.1}, {"PLANE_LONGITUDE", 8.6},       {"PLANE_ALTITUDE", 12000},
          {"GROUND_VELOCITY", 250}, {"SIM_ON_GROUND", 0},           {"GENERAL_ENG_COMBUSTION:1", 1},
          {"NUMBER_OF_ENGINES", 2}, {"GENERAL_ENG_COMBUSTION:2", 1}};
}

struct Rig {
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::vector<std::shared_ptr<FakeLink>> links;
  bool fail_next = false;
  std::unique_ptr<MsfsSource> source;

  Rig() {
    MsfsOptions options;
    options.clock = clock;
    options.link_maker = [this]() -> std::shared_ptr<SimConnectLink> {
      if (fail_next) throw ConnectionFailure("MSFS isn't running");
      links.push_back(std::make_shared<FakeLink>());
      return links.back();
    };
    source = std::make_unique<MsfsSource>(options);
  }
  FakeLink& link() { return *links.back(); }
  std::optional<Snapshot> read(const Values& values,
                               const std::map<std::string, std::string>& texts = {}) {
    link().push(link().numbers(values));
    if (!texts.empty()) link().push(link().texts(texts));
    return source->read();
  }
};

Values with(Values base, const Values& more) {
  for (const auto& [k, v] : more) base[k] = v;
  return base;
}

TEST(MsfsSource, ReadingsBecomeTheSampleByTheTables) {
  Rig rig;
  const auto s = rig.read(with(airborne(), {{"PLANE_HEADING_DEGREES_TRUE", -std::numbers::pi / 2},
                                            {"PLANE_PITCH_DEGREES", 0.1},
                                            {"TOTAL_WEIGHT", 100000},
                                            {"FUEL_TOTAL_QUANTITY_WEIGHT", 10000},
                                            {"VERTICAL_SPEED", -1500},
                                            {"TRANSPONDER_STATE:1", 4.6},
                                            {"TRANSPONDER_CODE:1", 0x7000},
                                            {"AMBIENT_PRECIP_STATE", 12},
                                            {"KOHLSMAN_SETTING_MB:1", 1013.25},
                                            {"PLANE_TOUCHDOWN_NORMAL_VELOCITY", 2.5},
                                            {"PLANE_ALT_ABOVE_GROUND_MINUS_CG", kMissing},
                                            {"PLANE_ALT_ABOVE_GROUND", 11500},
                                            {"IS_GEAR_RETRACTABLE", 1},
                                            {"GEAR_HANDLE_POSITION", 0},
                                            {"FLAPS_NUM_HANDLE_POSITIONS", 0},
                                            {"APU_PCT_RPM", kMissing},
                                            {"EXIT_OPEN:2", 0.5},
                                            {"TURB_ENG_N1:1", 85},
                                            {"TURB_ENG_N1:2", 86},
                                            {"TURB_ENG_REVERSE_NOZZLE_PERCENT:1", 0},
                                            {"TURB_ENG_REVERSE_NOZZLE_PERCENT:2", 11},
                                            {"CG_PERCENT", 0.25},
                                            {"NAV_CDI:1", 127},
                                            {"PLANE_HEADING_DEGREES_MAGNETIC", kMissing}}));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->t, rig.clock->monotonic());
  EXPECT_DOUBLE_EQ(s->heading, 270);
  EXPECT_NEAR(*s->pitch_deg, -5.729578, 1e-6);
  EXPECT_EQ(s->weight_kg, 45359);
  EXPECT_DOUBLE_EQ(s->fuel_kg, 4535.9237);
  EXPECT_EQ(s->vs_fpm, -1500);
  EXPECT_EQ(s->transponder, std::nullopt) << "4.6 rounds to 5, ground";
  EXPECT_EQ(s->transponder_mode, "ground");
  EXPECT_EQ(s->squawk, "7000");
  EXPECT_EQ(s->precip, "snow");
  EXPECT_EQ(s->altimeter_hpa, 1013.2);
  EXPECT_EQ(s->touchdown_vs_fpm, -150);
  EXPECT_TRUE(s->touchdown_vs_exact);
  EXPECT_EQ(s->agl_ft, 11500);
  EXPECT_EQ(s->gear_down, false);
  EXPECT_EQ(s->flaps, std::nullopt);
  EXPECT_EQ(s->apu_running, std::nullopt);
  EXPECT_EQ(s->door_open, true);
  EXPECT_EQ(s->n1, (std::vector<double>{85, 86}));
  EXPECT_EQ(s->reversers, true);
  EXPECT_EQ(s->cg_pct, 25);
  EXPECT_EQ(s->loc_dots, 2.0);
  EXPECT_EQ(s->engines, (std::vector<bool>{true, true}));
  EXPECT_FALSE(s->heading_mag) << "empty when missing";

  struct Case {
    double state, precip;
    std::optional<bool> transponder;
    const char* mode;
    std::optional<std::string> weather;
  };
  for (const auto& c : std::vector<Case>{{3.4, 6, true, "on", "rain"},
                                         {0, 1, false, "off", std::nullopt},
                                         {5, 2, std::nullopt, "ground", "none"}}) {
    auto t = rig.read(
        with(airborne(), {{"TRANSPONDER_STATE:1", c.state}, {"AMBIENT_PRECIP_STATE", c.precip}}));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->transponder, c.transponder) << c.state;
    EXPECT_EQ(t->transponder_mode, c.mode) << c.state;
    EXPECT_EQ(t->precip, c.weather) << c.precip;
  }
}

TEST(MsfsSource, MissingRequiredNumbersAreNotANumberAndOnTheGroundTheRateIsZero) {
  Rig rig;
  auto s = rig.read(with(airborne(), {{"PLANE_HEADING_DEGREES_TRUE", kMissing},
                                      {"VERTICAL_SPEED", kMissing},
                                      {"FUEL_TOTAL_QUANTITY_WEIGHT", kMissing}}));
  ASSERT_TRUE(s);
  EXPECT_TRUE(std::isnan(s->heading));
  EXPECT_TRUE(std::isnan(s->vs_fpm));
  EXPECT_TRUE(std::isnan(s->fuel_kg));
  s = rig.read(with(airborne(), {{"SIM_ON_GROUND", 1}, {"VERTICAL_SPEED", kMissing}}));
  EXPECT_EQ(s->vs_fpm, 0.0);
}

TEST(MsfsSource, AMissingEngineKeepsThePreviousListAndTheBrakeItsLastState) {
  Rig rig;
  auto s =
      rig.read(with(airborne(), {{"GENERAL_ENG_COMBUSTION:2", 0}, {"BRAKE_PARKING_POSITION", 1}}));
  EXPECT_EQ(s->engines, (std::vector<bool>{true, false}));
  EXPECT_TRUE(s->parking_brake);
  s = rig.read(with(airborne(), {{"GENERAL_ENG_COMBUSTION:1", 0},
                                 {"GENERAL_ENG_COMBUSTION:2", kMissing},
                                 {"BRAKE_PARKING_POSITION", kMissing}}));
  EXPECT_EQ(s->engines, (std::vector<bool>{true, false})) << "kept";
  EXPECT_TRUE(s->engines_running) << "a remembered engine runs";
  EXPECT_TRUE(s->parking_brake) << "last seen";
}

TEST(MsfsSource, AReplayGivesNothingAndClearsTheMissingTime) {
  Rig rig;
  EXPECT_FALSE(rig.read(with(airborne(), {{"PLANE_LATITUDE", kMissing}})));
  rig.clock->advance(80);
  EXPECT_FALSE(rig.read(with(airborne(), {{"CAMERA_STATE", kMsfsReplayCamera}})));
  rig.clock->advance(80);
  EXPECT_FALSE(rig.read(with(airborne(), {{"PLANE_LATITUDE", kMissing}})));
  EXPECT_EQ(rig.links.size(), 1u) << "the 90 s began again after the replay";
}

TEST(MsfsSource, ReconnectsAfterNinetyQuietSecondsAtMostEveryTwenty) {
  Rig rig;
  const Values quiet = with(airborne(), {{"GROUND_VELOCITY", kMissing}});
  EXPECT_FALSE(rig.read(quiet));
  rig.clock->advance(89);
  EXPECT_FALSE(rig.read(quiet));
  EXPECT_EQ(rig.links.size(), 1u);
  rig.clock->advance(1.5);
  EXPECT_FALSE(rig.read(quiet));
  ASSERT_EQ(rig.links.size(), 2u) << "past 90 s a new connection";
  EXPECT_EQ(rig.links[0]->closes, 1);

  // The new block starts the 90 s anew.
  rig.clock->advance(60);
  EXPECT_FALSE(rig.read(quiet));
  rig.clock->advance(31);
  EXPECT_FALSE(rig.read(quiet));
  EXPECT_EQ(rig.links.size(), 2u);

  // A failed reopening leaves the closed block: reads fail at once, the next try is 20 s on.
  rig.clock->advance(60);
  rig.fail_next = true;
  EXPECT_FALSE(rig.read(quiet));
  EXPECT_EQ(rig.links[1]->closes, 1);
  rig.fail_next = false;
  rig.clock->advance(19);
  EXPECT_FALSE(rig.source->read());
  EXPECT_EQ(rig.links.size(), 2u);
  rig.clock->advance(1);
  EXPECT_FALSE(rig.source->read());
  ASSERT_EQ(rig.links.size(), 3u);
  EXPECT_TRUE(rig.read(airborne()));
}

TEST(MsfsSource, AQuitReconnectsAndTheMemoriesSurvive) {
  Rig rig;
  auto s =
      rig.read(with(airborne(), {{"BRAKE_PARKING_POSITION", 1}, {"GENERAL_ENG_COMBUSTION:2", 0}}),
               {{"TITLE", "Airbus A320 Neo"}, {"ATC_MODEL", "A20N"}});
  rig.source->watch_lvars({"A32NX_LT", "IE:AIRLINER_LT_TAXI"});
  rig.source->list_input_events();
  ASSERT_TRUE(s);
  rig.link().push(QuitMessage{});
  EXPECT_FALSE(rig.source->read());
  ASSERT_EQ(rig.links.size(), 2u);
  EXPECT_EQ(rig.link().definition(kNumbersId).back(), "L:A32NX_LT")
      << "the L-vars are watched again";
  EXPECT_EQ(rig.link().of("enumerate_inputs").size(), 1u) << "the asked listing is asked again";

  s = rig.read(
      with(airborne(), {{"BRAKE_PARKING_POSITION", kMissing}, {"NUMBER_OF_ENGINES", kMissing}}));
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->parking_brake);
  EXPECT_EQ(s->engines, (std::vector<bool>{true, false}));
  EXPECT_EQ(s->aircraft_title, "Airbus A320 Neo");
}

TEST(MsfsSource, APauseIsInferredFromAFrozenPositionInTheAir) {
  Rig rig;
  EXPECT_EQ(rig.read(airborne())->paused, false);
  rig.clock->advance(2.9);
  EXPECT_EQ(rig.read(airborne())->paused, std::nullopt);
  rig.clock->advance(0.1);
  EXPECT_EQ(rig.read(airborne())->paused, true);
  EXPECT_EQ(rig.read(with(airborne(), {{"PLANE_ALTITUDE", 12001}}))->paused, false)
      << "moving again";

  rig.clock->advance(5);
  EXPECT_EQ(rig.read(with(airborne(), {{"SIM_ON_GROUND", 1}}))->paused, std::nullopt);
  EXPECT_EQ(rig.read(with(airborne(), {{"GROUND_VELOCITY", 29}}))->paused, std::nullopt);

  // The simulator's own report wins once it has spoken.
  rig.link().push(EventMessage{kPauseEventId, 0});
  EXPECT_EQ(rig.read(airborne())->paused, false);
  rig.clock->advance(10);
  EXPECT_EQ(rig.read(airborne())->paused, false);
}

TEST(MsfsSource, TheHeavyA320IsTheStretchedTypeAndIdentityIsReadEveryTenSeconds) {
  Rig rig;
  auto s = rig.read(with(airborne(), {{"MAX_GROSS_WEIGHT", 200000}}),
                    {{"TITLE", "Airliner 320 Longbody"},
                     {"ATC_MODEL", "ATCCOM.AC_MODEL_X.0.TEXT"},
                     {"ATC_TYPE", "A320"},
                     {"ATC_ID", "D-AIRLINER-REG"}});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->aircraft_icao, "A321");
  EXPECT_EQ(s->aircraft_reg, "D-AIRLINER-R");

  // Within 10 s the identity found is given again whatever the texts say.
  rig.clock->advance(5);
  s = rig.read(airborne(), {{"TITLE", "Other"}, {"ATC_MODEL", "B738"}});
  EXPECT_EQ(s->aircraft_icao, "A321");

  // The same title without a maximum weight keeps the stretched type; the registration stays.
  rig.clock->advance(5);
  s = rig.read(with(airborne(), {{"MAX_GROSS_WEIGHT", kMissing}}),
               {{"TITLE", "Airliner 320 Longbody"}, {"ATC_MODEL", "A320"}});
  EXPECT_EQ(s->aircraft_icao, "A321");
  EXPECT_EQ(s->aircraft_reg, "D-AIRLINER-R") << "laid over the identity last found";

  // Another aircraft: its values alone.
  rig.clock->advance(10);
  s = rig.read(with(airborne(), {{"MAX_GROSS_WEIGHT", 150000}}),
               {{"TITLE", "Small 320"}, {"ATC_MODEL", "A320"}});
  EXPECT_EQ(s->aircraft_icao, "A320");
  EXPECT_EQ(s->aircraft_reg, std::nullopt);
}

TEST(MsfsSource, WatchedInputEventsAreReadThroughTheBlock) {
  Rig rig;
  EXPECT_TRUE(rig.source->watch_lvars({"IE:AIRLINER_LT_TAXI", "A32NX_ELEC"}));
  rig.clock->advance(1);
  rig.read(airborne());
  const auto& def = rig.link().definition(kNumbersId);
  EXPECT_EQ(def.back(), "L:A32NX_ELEC");
  EXPECT_EQ(std::count(def.begin(), def.end(), "L:IE:AIRLINER_LT_TAXI"), 0);
  ASSERT_EQ(rig.link().of("enumerate_inputs").size(), 1u);

  rig.link().push(
      InputsMessage{kInputsListId, 0, 1, {{"AIRLINER_LT_TAXI", 5, 0}, {"BAD NAME", 6, 0}}});
  rig.read(airborne());
  EXPECT_EQ(rig.source->input_events(), (std::vector<std::string>{"IE:AIRLINER_LT_TAXI"}));
  rig.link().push(InputMessage{1000u, std::nullopt, 0, 1.0});
  rig.read(with(airborne(), {{"L:A32NX_ELEC", 28}}));
  EXPECT_EQ(rig.source->lvar_values(),
            (std::map<std::string, double>{{"A32NX_ELEC", 28}, {"IE:AIRLINER_LT_TAXI", 1}}));
  EXPECT_TRUE(rig.source->lvars_refused().empty());

  rig.source->watch_lvars({"IE:AIRLINER_LT_TAXI", "IE:NOT_LISTED"});
  EXPECT_EQ(rig.source->lvars_refused(), std::vector<std::string>{"IE:NOT_LISTED"});
}

TEST(MsfsSource, LearningGivesBackOnlyTheNamesThatFitAmongTheFirstFortyEight) {
  Rig rig;
  std::vector<std::string> watched, learn;
  for (int i = 0; i < 10; ++i) watched.push_back("IE:W" + std::to_string(i));
  for (int i = 0; i < 60; ++i) learn.push_back("IE:L" + std::to_string(i));
  learn.push_back("PLAIN_LVAR");
  learn.push_back("IE:L0");
  rig.source->watch_lvars(watched);
  auto fit = rig.source->learn_inputs(learn);
  ASSERT_EQ(fit.size(), 38u);
  EXPECT_EQ(fit.front(), "IE:L0");
  EXPECT_EQ(fit.back(), "IE:L37");
}

TEST(MsfsSource, TheReadingsReportSeesTheBlocksRefusals) {
  Rig rig;
  rig.source->watch_lvars({"A32NX_GONE"});
  rig.clock->advance(1);
  rig.read(airborne());
  rig.link().refuse("AMBIENT_VISIBILITY");
  rig.link().refuse("L:A32NX_GONE");
  rig.read(airborne());
  const auto readings = tracking::source_readings(*rig.source);
  EXPECT_EQ(readings.simulator_code, "msfs");
  ASSERT_TRUE(readings.block);
  EXPECT_EQ(readings.block->unknown,
            (std::vector<std::string>{"AMBIENT_VISIBILITY", "L:A32NX_GONE"}));
  EXPECT_TRUE(readings.block->unitless.empty());
  EXPECT_EQ(rig.source->lvars_refused(), std::vector<std::string>{"A32NX_GONE"});
}

TEST(MsfsSource, OpeningFailuresAreConnectionErrorsForThePilot) {
  struct Case {
    const char* what;
    LinkMaker maker;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"library", {}, "SimConnect.dll not found (SimConnect needs Windows)"},
      {"not running",
       []() -> std::shared_ptr<SimConnectLink> { throw ConnectionFailure("MSFS isn't running"); },
       "MSFS isn't running"},
      {"other", []() -> std::shared_ptr<SimConnectLink> { throw SystemFailure("handle"); },
       "SimConnect couldn't be set up (SystemFailure)"},
      {"no link", [] { return std::shared_ptr<SimConnectLink>(); },
       "SimConnect couldn't be set up (BadValue)"},
  };
  for (const auto& c : cases) {
    MsfsOptions options;
    options.link_maker = c.maker;
    try {
      MsfsSource source(options);
      ADD_FAILURE() << c.what << " opened";
    } catch (const ConnectionFailure& e) {
      EXPECT_STREQ(e.what(), c.text) << c.what;
    }
    EXPECT_EQ(open_msfs(options), nullptr) << c.what;
  }

  Rig rig;
  EXPECT_EQ(rig.source->simulator_code(), "msfs");
  EXPECT_EQ(rig.source->capabilities(),
            (Capabilities{"addon_variables", "input_event_listing", "simconnect_link"}));
  rig.source->close();
  EXPECT_EQ(rig.link().closes, 1);
  MsfsOptions good;
  good.link_maker = [] { return std::make_shared<FakeLink>(); };
  EXPECT_NE(open_msfs(good), nullptr);
}

}  // namespace
}  // namespace acars::sim
