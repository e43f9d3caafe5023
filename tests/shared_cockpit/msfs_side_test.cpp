/*
 * Checks, without a simulator, how MsfsSide turns shared cockpit commands into SimConnect events
 * and data writes, and simulator readings into records. A test scripts the fake link with data,
 * refusals or queued messages, and poll() must then run before the accessors show the result. In
 * the other direction, apply() takes a command at once and the test reads the outcome from the
 * calls the link has recorded. The side and the test share that one link. The pure value
 * conversions are tested first, on their own, and the setup done by the constructor last.
 */
#include "acars/shared_cockpit/msfs_side.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "acars/common/bytes.hpp"
#include "acars/common/errors.hpp"
#include "tests/shared_cockpit/fake_msfs_link.hpp"

namespace acars::cockpit {
namespace {

using testing::FakeMsfsLink;
using Sent = std::vector<std::pair<std::string, std::uint32_t>>;

// A switch of `method` with its event names and scale.
Switch msfs_switch(std::string name, Method method, std::string first = {}, std::string second = {},
                   std::int64_t scale = 1) {
  Switch sw;
  sw.name = std::move(name);
  sw.unit = "Number";
  sw.write.method = method;
  sw.write.first = std::move(first);
  sw.write.second = std::move(second);
  sw.write.scale = scale;
  return sw;
}

// The second event name stays empty, since a kEvent switch sends one event whose data carries the
// scaled value.
Switch msfs_event(std::string name, std::string event, std::int64_t scale) {
  return msfs_switch(std::move(name), Method::kEvent, std::move(event), {}, scale);
}

// The order matters: a switch's index here is its slot in values(), its index in side::Set and its
// offset from kWriteBase. One event switch and two simvar switches let a test refuse the middle
// one and see whether the last keeps its slot.
std::vector<Switch> msfs_three_switches() {
  return {msfs_event("LIGHT BEACON", "BEACON_LIGHTS_SET", 1),
          msfs_switch("L:A32NX_OVHD_SEAT", Method::kSimvar),
          msfs_switch("FLAPS HANDLE INDEX", Method::kSimvar)};
}

struct MsfsFixture : ::testing::Test {
  // Held by the fixture as well as by the side, so that a test can feed readings in and inspect
  // calls after the side has been built.
  std::shared_ptr<FakeMsfsLink> link = std::make_shared<FakeMsfsLink>();
  std::unique_ptr<MsfsSide> side;
  void open(std::vector<Switch> switches = {}) {
    side = std::make_unique<MsfsSide>(link, std::move(switches));
    // Constructing the side already defines and requests data on the link. Dropping those calls
    // lets a test count only what its own commands cause.
    link->calls.clear();
  }
};

using MsfsSideTest = MsfsFixture;

// The first argument is the control's index, and it selects the range. Controls 7 and 8 stretch
// 0..1 over the full axis, so 0.0 gives -16383 and 1.0 gives 16383, while control 4 stops at 0 for
// negative input. An input beyond the range, such as 7.0, ends at the limit.
TEST(MsfsValues, AxisEventsClampAndRoundHalvesToEven) {
  EXPECT_EQ(axis_value(0, -1.0), -16383);
  // 0.5 x 16383 lies halfway between 8191 and 8192.
  EXPECT_EQ(axis_value(3, 0.5), 8192);
  EXPECT_EQ(axis_value(4, -0.3), 0);  // reverse gives idle
  EXPECT_EQ(axis_value(7, 0.0), -16383);
  EXPECT_EQ(axis_value(8, 1.0), 16383);
  EXPECT_EQ(axis_value(2, 7.0), 16383);
  // Event data is an unsigned 32-bit word, so a negative value wraps: 4294967296 - 16383 =
  // 4294950913.
  EXPECT_EQ(event_bits(-16383), 4294950913U);
}

TEST(MsfsValues, SwitchEventsScaleAndKeepNegativesInTwosComplement) {
  // 1013.25 x 16 = 16212 exactly, so no rounding is involved here.
  EXPECT_EQ(event_value(msfs_event("KOHLSMAN SETTING MB:1", "KOHLSMAN_SET", 16), 1013.25), 16212U);
  // -8191.5 rounds to the even -8192.
  EXPECT_EQ(event_value(msfs_event("ELEVATOR TRIM PCT", "ELEVATOR_TRIM_SET", 16383), -0.5),
            static_cast<std::uint32_t>(std::int64_t{-8192}));
  // Infinity has no integer form, so there is no value to send, rather than a clamped one.
  EXPECT_EQ(event_value(msfs_event("X", "X_SET", 1), std::numeric_limits<double>::infinity()),
            std::nullopt);
}

TEST_F(MsfsSideTest, TheControlsGoOutAsTheirNineAxisEventsWhetherFollowingOrNot) {
  open();
  // No Follow has been applied, yet all nine events go out. The places in the array are the
  // indices axis_value takes: place 3 holds 0.5 and gives 8192, place 4 holds -0.3 and gives 0,
  // and the released brake at place 7 gives the wrapped -16383.
  side->apply(side::Inputs{{-1, 0, 0, 0.5, -0.3, 0, 0, 0, 1}});
  const Sent sent = link->take_sent();
  ASSERT_EQ(sent.size(), 9U);
  EXPECT_EQ(sent[0], (std::pair<std::string, std::uint32_t>{"AXIS_ELEVATOR_SET", 4294950913U}));
  EXPECT_EQ(sent[3].second, 8192U);
  EXPECT_EQ(sent[4].second, 0U);
  EXPECT_EQ(sent[7], (std::pair<std::string, std::uint32_t>{"AXIS_LEFT_BRAKE_SET", 4294950913U}));
  EXPECT_EQ(sent[8].second, 16383U);
}

TEST_F(MsfsSideTest, EventsAreMappedOnceFromFiveHundredWithoutTheirPrefix) {
  // The "K:" in the configured name must be gone by the time the event is mapped.
  open({msfs_event("A", "K:BEACON_LIGHTS_SET", 1)});
  side->apply(side::Set{0, 1});
  side->apply(side::Set{0, 0});
  side->apply(side::Pause{});
  const auto maps = link->of("map_event");
  // Three commands need two mappings: the second Set reuses the id of the first, and the pause
  // event takes the next free one.
  ASSERT_EQ(maps.size(), 2U);
  EXPECT_EQ(maps[0].id, kEventBase);
  EXPECT_EQ(maps[0].name, "BEACON_LIGHTS_SET");
  EXPECT_EQ(maps[1].id, kEventBase + 1);
  EXPECT_EQ(link->take_sent(),
            (Sent{{"BEACON_LIGHTS_SET", 1}, {"BEACON_LIGHTS_SET", 0}, {"PAUSE_SET", 1}}));
}

TEST_F(MsfsSideTest, AToggleIsSentOnlyWhenTheReadingIsUnknownOrOnTheOtherSide) {
  // A toggle event can only flip the switch, so sending it when the reading already agrees would
  // move the switch the wrong way. With the reading at 1.0, a wish of 0.7 counts as on and sends
  // nothing, while 0.2 counts as off and sends the toggle.
  open({msfs_switch("CABIN SEATBELTS ALERT SWITCH", Method::kToggle,
                    "CABIN_SEATBELTS_ALERT_SWITCH_TOGGLE")});
  side->apply(side::Set{0, 0.7});
  EXPECT_EQ(link->take_sent().size(), 1U) << "unknown reading";
  // Queued data reaches the side only through poll(), so the reading is still unknown until the
  // next line has run.
  link->data(kSwitchesId, {1.0});
  side->poll();
  side->apply(side::Set{0, 0.7});
  EXPECT_TRUE(link->take_sent().empty());
  side->apply(side::Set{0, 0.2});
  EXPECT_EQ(link->take_sent().size(), 1U);
}

TEST_F(MsfsSideTest, OnOffAndSimvarWritesTakeTheirOwnRoads) {
  open({msfs_switch("AUTOPILOT MASTER", Method::kOnOff, "AUTOPILOT_ON", "AUTOPILOT_OFF"),
        msfs_switch("FLAPS HANDLE INDEX", Method::kSimvar)});
  // One half is the lowest value that counts as on: 0.5 sends the first event and 0.4 the second,
  // both with data 0.
  side->apply(side::Set{0, 0.5});
  side->apply(side::Set{0, 0.4});
  side->apply(side::Set{1, 3});
  side->apply(side::Set{7, 3});  // no such switch
  const auto writes = link->of("set_data");
  ASSERT_EQ(writes.size(), 1U);
  // The definition id is kWriteBase plus the switch's index, and the data is one little-endian
  // double.
  EXPECT_EQ(writes[0].id, kWriteBase + 1);
  EXPECT_EQ(get_le<double>(writes[0].bytes, 0), 3.0);
  EXPECT_EQ(link->take_sent(), (Sent{{"AUTOPILOT_ON", 0}, {"AUTOPILOT_OFF", 0}}));
}

TEST_F(MsfsSideTest, FlightFiguresTurnTheTouchdownIntoFeetPerMinuteBelowZero) {
  open();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The sixth figure is the touchdown speed per second: 3.2 x 60 = 192, reported as -192. The
  // second round feeds -3.2 and expects the same -192, so the sign of the reading must not matter.
  link->data(kFlightId, {-500, 140, 138, 1.2, 50, 3.2, 1200});
  side->poll();
  EXPECT_EQ(side->flight(), (Flight{-500, 140, 138, 1.2, 50, -192, 1200}));
  // An unusable figure does not discard the whole record: the NaN becomes 0 and the last figure is
  // capped at 100000, while the others pass unchanged.
  link->data(kFlightId, {nan, 140, 138, 1.2, 50, -3.2, 99999999});
  side->poll();
  EXPECT_EQ(side->flight(), (Flight{0, 140, 138, 1.2, 50, -192, 100000}));
}

TEST_F(MsfsSideTest, APositionTakesItsHeadingRoundTheCircleAndItsBounds) {
  open();
  // 365 degrees wraps to 5, whereas the last entry, 2, is limited to 1.
  link->data(kPositionId, {50, 8, 1000, 2, -3, 365, 0, 0, 100, 0, 0, 0, 2});
  side->poll();
  ASSERT_TRUE(side->pos());
  EXPECT_DOUBLE_EQ((*side->pos())[pos_index::kHeading], 5.0);
  EXPECT_EQ((*side->pos())[pos_index::kOnGround], 1.0);
  // A position with a value that is no number is left out: the peer would refuse it.
  link->data(kPositionId, {std::nan(""), 9, 1000, 2, -3, 10, 0, 0, 100, 0, 0, 0, 0});
  side->poll();
  EXPECT_DOUBLE_EQ((*side->pos())[pos_index::kHeading], 5.0);
}

TEST_F(MsfsSideTest, ARefusedVariableIsLeftOutAndTheOldCountIsDropped) {
  open(msfs_three_switches());
  link->data(kSwitchesId, {1, 1, 2});
  side->poll();
  EXPECT_EQ(side->values(), (std::vector<Slot>{1.0, 1.0, 2.0}));
  // The refusal takes effect in the next poll(), which defines the switches again without the
  // refused name.
  link->refuse(kSwitchesId, "L:A32NX_OVHD_SEAT");
  side->poll();
  // Three numbers for a definition that now has two can't be matched to switches by position, so
  // the block is dropped and slots 0 and 2 keep their earlier 1.0 and 2.0.
  link->data(kSwitchesId, {0, 0, 3});  // still of the old size
  side->poll();
  EXPECT_EQ(side->values(), (std::vector<Slot>{1.0, std::nullopt, 2.0}));
  EXPECT_EQ(link->definition(kSwitchesId),
            (std::vector<std::string>{"LIGHT BEACON", "FLAPS HANDLE INDEX"}));
  // With two variables left, the second number belongs to switch 2. Slot 1 stays empty, so later
  // switches do not move up and indices keep their meaning.
  link->data(kSwitchesId, {0, 4});
  side->poll();
  EXPECT_EQ(side->values(), (std::vector<Slot>{0.0, std::nullopt, 4.0}));
  // A simvar write to the refused one is skipped.
  link->calls.clear();
  side->apply(side::Set{1, 1});
  EXPECT_TRUE(link->of("set_data").empty());
}

TEST_F(MsfsSideTest, ARefusedStateVariableRebuildsTheStateDefinitionWithoutIt) {
  open();
  // The refused tank is fu[5]. The state shrinks from 33 variables to 32, and the sixth number
  // received must now land in fu[6].
  link->refuse(kStateId, "FUEL TANK CENTER2 QUANTITY");
  side->poll();
  EXPECT_EQ(link->definition(kStateId).size(), 32U);
  std::vector<double> values(32, 10.0);
  values[0] = -4;  // a negative reading counts as empty
  link->data(kStateId, values);
  side->poll();
  const auto state = side->state();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->fu[0], 0.0);
  EXPECT_EQ(state->fu[5], std::nullopt);
  EXPECT_EQ(state->fu[6], 10.0);
  EXPECT_EQ(state->en.size(), 4U);
}

TEST_F(MsfsSideTest, PlacingAndLoadingWaitForFollowingAndLoadingKeepsItsTolerances) {
  open();
  // Neither command may write while the side is not following. They are dropped and not kept for
  // later: the writes counted below come only from the commands given after Follow.
  side->apply(side::Place{});
  side->apply(side::Load{{100.0}, {}});
  EXPECT_TRUE(link->of("set_data").empty());
  // The 33 state values are nine tanks (0 to 8), twenty payload stations (9 to 28) and four
  // engines. So own[9] is station 1.
  std::vector<double> own(33, 0.0);
  own[0] = 100;
  own[9] = 200;
  link->data(kStateId, own);
  // Load compares with the aircraft's own state, so that state has to be read in before the
  // command.
  side->poll();
  side->apply(side::Follow{true});
  EXPECT_EQ(link->take_sent(), (Sent{{"FREEZE_LATITUDE_LONGITUDE_SET", 1},
                                     {"FREEZE_ALTITUDE_SET", 1},
                                     {"FREEZE_ATTITUDE_SET", 1}}));
  side->apply(side::Place{});
  // Tank 0 within 2.0, tank 1 differs; station 1 within 5.0, station 2 differs.
  side->apply(side::Load{{101.9, 50.0}, {204.0, 10.0}});
  const auto writes = link->of("set_data");
  ASSERT_EQ(writes.size(), 3U);
  EXPECT_EQ(writes[0].id, kPositionId);
  EXPECT_EQ(writes[0].bytes.size(), 13U * 8);
  EXPECT_EQ(writes[1].id, kStateWriteBase + 1);
  EXPECT_EQ(writes[2].id, kStateWriteBase + 10);
  EXPECT_EQ(get_le<double>(writes[2].bytes, 0), 10.0);
}

TEST_F(MsfsSideTest, PauseNotificationsSetAndClearThePause) {
  open();
  EXPECT_EQ(side->paused(), std::nullopt);
  // The pause data is not a plain truth value: 4 sets the pause, but 2, although not zero, clears
  // it.
  link->queue.emplace_back(sim::EventMessage{kPauseId, 4});
  side->poll();
  EXPECT_EQ(side->paused(), true);
  link->queue.emplace_back(sim::EventMessage{kPauseId, 2});
  side->poll();
  EXPECT_EQ(side->paused(), false);
}

TEST_F(MsfsSideTest, TimeRateAndEnginesGoOutAsTheirEvents) {
  open();
  // The time is in seconds of the day: 45296.7 gives 12 hours and 34 minutes, and the remaining
  // 56.7 seconds are not sent.
  side->apply(side::Time{12 * 3600 + 34 * 60 + 56.7, 75, 2024});
  side->apply(side::Rate{-1, 1});
  side->apply(side::Engines{true});
  // Nothing was being followed, so the release adds no event to the list below.
  side->apply(side::Release{});
  EXPECT_EQ(link->take_sent(), (Sent{{"ZULU_YEAR_SET", 2024},
                                     {"ZULU_DAY_SET", 75},
                                     {"ZULU_HOURS_SET", 12},
                                     {"ZULU_MINUTES_SET", 34},
                                     {"SIM_RATE_DECR", 0},
                                     {"ENGINE_AUTO_START", 0}}));
}

TEST_F(MsfsSideTest, SkyReadingsMakeTheSkyRecord) {
  open();
  // Each reading has its own rule: 90000 seconds wraps past midnight to 3600, day 400 is limited
  // to 366, a rate of 200 is left out altogether, and a wind direction of -90 becomes 270.
  link->data(kSkyId, {90000, 400, 2024, 200, 1013, -90, 12});
  side->poll();
  const Sky sky = side->sky();
  EXPECT_EQ(sky.tm, (std::array<double, 3>{3600, 366, 2024}));
  EXPECT_EQ(sky.sr, std::nullopt);
  EXPECT_EQ(sky.wx, (std::array<double, 3>{1013, 270, 12}));
}

TEST_F(MsfsSideTest, TheTitleIsCutAtItsZeroByteTrimmedAndShortened) {
  open();
  link->texts("  Airbus A320neo  ", std::string(40, 'M'));
  side->poll();
  EXPECT_EQ(side->title(), "Airbus A320neo");
  EXPECT_EQ(side->model(), std::string(32, 'M'));
}

TEST_F(MsfsSideTest, ClosingWhileFollowingUnfreezesFirst) {
  open();
  side->apply(side::Follow{true});
  link->calls.clear();
  side->close();
  EXPECT_EQ(link->take_sent(), (Sent{{"FREEZE_LATITUDE_LONGITUDE_SET", 0},
                                     {"FREEZE_ALTITUDE_SET", 0},
                                     {"FREEZE_ATTITUDE_SET", 0}}));
  EXPECT_EQ(link->closes, 1);
}

TEST(MsfsSideSetup, DefinitionsAreRequestedAtTheirPeriodsAndAFailedPauseSubscriptionIsIgnored) {
  auto link = std::make_shared<FakeMsfsLink>();
  // Must be set before the side is built, because the subscription happens in the constructor.
  link->subscribe_fails = true;
  MsfsSide side(link, msfs_three_switches());
  EXPECT_EQ(side.paused(), std::nullopt);
  std::map<std::uint32_t, std::uint32_t> periods;
  for (const auto& c : link->of("request")) periods[c.id] = c.arg;
  EXPECT_EQ(periods, (std::map<std::uint32_t, std::uint32_t>{{kSwitchesId, 2},
                                                             {kPositionId, 2},
                                                             {kControlsId, 2},
                                                             {kStateId, 4},
                                                             {kFlightId, 2},
                                                             {kTitleId, 4},
                                                             {kSkyId, 4}}));
  // State index 28 is the last payload station. The engines from index 29 on are only read and get
  // no write definition.
  EXPECT_EQ(link->definition(kStateWriteBase + 28),
            (std::vector<std::string>{"PAYLOAD STATION WEIGHT:20"}));
  EXPECT_TRUE(link->definition(kStateWriteBase + 29).empty());
  EXPECT_EQ(link->definition(kWriteBase + 2), (std::vector<std::string>{"FLAPS HANDLE INDEX"}));
  // Switch 0 is written by event, so it has no data definition for writing; switch 2 is a simvar
  // and has one.
  EXPECT_TRUE(link->definition(kWriteBase).empty());
}

TEST(MsfsSideSetup, OpeningHereFailsWithTheLoadersText) {
  try {
    windows_msfs_link();
    // Reached only if no exception was thrown, so a link that opens can't pass unnoticed.
    FAIL() << "opened";
  } catch (const ConnectionFailure& e) {
    EXPECT_STREQ(e.what(), "SimConnect.dll not found (SimConnect needs Windows)");
  }
}

}  // namespace
}  // namespace acars::cockpit
