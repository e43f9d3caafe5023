#include "acars/sim/simconnect_block.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "acars/common/clock.hpp"
#include "acars/common/errors.hpp"
#include "tests/sim/simconnect_fake_link.hpp"

namespace acars::sim {
namespace {

using testing::FakeLink;

struct BlockRig {
  std::shared_ptr<FakeLink> link = std::make_shared<FakeLink>();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::unique_ptr<Block> block;

  explicit BlockRig(BlockOptions options = {}) {
    options.clock = clock;
    block = std::make_unique<Block>(link, std::move(options));
  }
  void feed(const std::map<std::string, double>& values) {
    link->push(link->numbers(values));
    block->pump();
  }
};

TEST(SimconnectBlock, DefinesEveryReadingWithItsUnitExactlyAndSubscribes) {
  BlockRig rig;
  const auto& link = *rig.link;
  auto subs = link.of("subscribe");
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_EQ(subs[0].id, 1u);
  EXPECT_EQ(subs[0].name, "Pause_EX1");

  auto listens = link.of("listen");
  ASSERT_EQ(listens.size(), 26u);
  EXPECT_EQ(listens[0].name, "SPOILERS_ARM_ON");
  EXPECT_EQ(listens[0].arg, kArmGroup);
  EXPECT_EQ(listens[4].id, 40u);
  EXPECT_EQ(listens[4].name, "TOGGLE_BEACON_LIGHTS");
  EXPECT_EQ(listens[25].arg, kHeardGroup);

  std::vector<FakeLink::Call> numbers, strings;
  for (const auto& c : link.of("add")) (c.id == kNumbersId ? numbers : strings).push_back(c);
  ASSERT_EQ(numbers.size(), 118u);
  auto unit_of_var = [&](const std::string& var) {
    for (const auto& c : numbers) {
      if (c.name == var) return c.unit;
    }
    return std::string("(none)");
  };
  EXPECT_EQ(numbers[0].name, "PLANE LATITUDE");
  EXPECT_EQ(numbers[0].arg, kFloat64);
  EXPECT_EQ(unit_of_var("VERTICAL SPEED"), "feet/minute");
  EXPECT_EQ(unit_of_var("AUTOPILOT VERTICAL HOLD VAR"), "Feet/minute");
  EXPECT_EQ(unit_of_var("APU PCT RPM"), "Percent over 100");
  EXPECT_EQ(unit_of_var("FLAPS HANDLE PERCENT"), "Percent Over 100");
  EXPECT_EQ(unit_of_var("TRANSPONDER STATE:1"), "Enum");
  EXPECT_EQ(unit_of_var("HYDRAULIC PRESSURE:1"), "Pound force per square inch");
  EXPECT_EQ(numbers.back().name, "COM ACTIVE FREQUENCY:2");

  ASSERT_EQ(strings.size(), 5u);
  EXPECT_EQ(strings[1].name, "ATC MODEL");
  EXPECT_EQ(strings[1].unit, "");
  EXPECT_EQ(strings[1].arg, kString256);

  auto requests = link.of("request");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].id, kNumbersId);
  EXPECT_EQ(requests[0].arg, kPeriodVisualFrame);
  EXPECT_EQ(requests[1].id, kStringsId);
  EXPECT_EQ(requests[1].arg, kPeriodSecond);
}

TEST(SimconnectBlock, ARefusalDropsMismatchedDataAndRebuildsAtMostOnceASecond) {
  BlockRig rig;
  rig.feed({{"PLANE_LATITUDE", 50.5}, {"VERTICAL_SPEED", -700}});
  EXPECT_EQ(rig.block->get("PLANE_LATITUDE"), 50.5);

  // The simulator drops the refused item at once; the block still expects 118.
  auto old_shape = rig.link->numbers({{"PLANE_LATITUDE", 49.0}});
  rig.link->refuse("VERTICAL_SPEED");
  auto short_shape = rig.link->numbers({{"PLANE_LATITUDE", 51.0}});
  rig.link->push(short_shape);
  rig.block->pump();
  EXPECT_TRUE(rig.block->unknown.count("VERTICAL_SPEED"));
  EXPECT_EQ(rig.block->get("PLANE_LATITUDE"), 50.5) << "the mismatched record must not be read";
  EXPECT_EQ(rig.block->get("VERTICAL_SPEED"), std::nullopt)
      << "a refused reading's last value is not current";

  // Less than a second after the first build: no rebuild yet.
  const auto adds_before = rig.link->of("add").size();
  rig.clock->advance(0.5);
  rig.block->pump();
  EXPECT_EQ(rig.link->of("add").size(), adds_before);
  rig.clock->advance(0.5);
  rig.block->pump();
  EXPECT_EQ(rig.link->definition(kNumbersId).size(), 117u);
  EXPECT_EQ(rig.block->active().size(), 117u);

  // A record of the old shape is dropped now; the new shape flows.
  rig.link->push(old_shape);
  rig.block->pump();
  EXPECT_EQ(rig.block->get("PLANE_LATITUDE"), 50.5);
  rig.feed({{"PLANE_LATITUDE", 52.0}, {"VERTICAL_SPEED", -700}});
  EXPECT_EQ(rig.block->get("PLANE_LATITUDE"), 52.0);
  EXPECT_EQ(rig.block->get("VERTICAL_SPEED"), std::nullopt);
}

TEST(SimconnectBlock, ValuesGoStaleAfterThreeSecondsWhileTextsStay) {
  BlockRig rig;
  rig.feed({{"GROUND_VELOCITY", 12}});
  rig.link->push(rig.link->texts({{"TITLE", "Airbus A320neo"}, {"ATC_ID", "D-AINA"}}));
  rig.block->pump();
  rig.clock->advance(3.0);
  EXPECT_EQ(rig.block->get("GROUND_VELOCITY"), 12);
  rig.clock->advance(0.01);
  EXPECT_EQ(rig.block->get("GROUND_VELOCITY"), std::nullopt);
  auto id = rig.block->get_text("ATC_ID");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->size(), kStringBytes);
  EXPECT_EQ(id->substr(0, 6), "D-AINA");
  EXPECT_EQ(rig.block->get("NOT_A_READING"), std::nullopt);
}

TEST(SimconnectBlock, GForceIsThePeakSinceTheLastRead) {
  BlockRig rig;
  for (double g : {1.2, 1.8, 1.4}) rig.feed({{"G_FORCE", g}});
  EXPECT_EQ(rig.block->get("G_FORCE"), 1.8);
  EXPECT_EQ(rig.block->get("G_FORCE"), 1.4) << "without new data the last value";
  rig.feed({{"G_FORCE", 1.1}});
  EXPECT_EQ(rig.block->get("G_FORCE"), 1.1);
}

TEST(SimconnectBlock, NonFiniteValuesAreNotReported) {
  BlockRig rig;
  rig.feed({{"PLANE_ALTITUDE", 1200}, {"G_FORCE", 1.3}});
  rig.feed({{"PLANE_ALTITUDE", std::numeric_limits<double>::quiet_NaN()},
            {"G_FORCE", std::numeric_limits<double>::infinity()}});
  EXPECT_EQ(rig.block->get("PLANE_ALTITUDE"), std::nullopt);
  EXPECT_EQ(rig.block->get("G_FORCE"), std::nullopt);
}

TEST(SimconnectBlock, APauseBetweenTwoCallsIsReportedOnce) {
  BlockRig rig;
  EXPECT_EQ(rig.block->paused(), std::nullopt);
  for (std::uint32_t flags : {0u, 4u, 0u}) rig.link->push(EventMessage{kPauseEventId, flags});
  rig.block->pump();
  EXPECT_EQ(rig.block->paused(), true);
  EXPECT_EQ(rig.block->paused(), false);
  rig.link->push(EventMessage{kPauseEventId, 8});
  rig.block->pump();
  EXPECT_EQ(rig.block->paused(), true);
  EXPECT_EQ(rig.block->paused(), true);
}

TEST(SimconnectBlock, PauseSendsThePauseSetEventUnlessTheLinkCannot) {
  BlockRig rig;
  EXPECT_TRUE(rig.block->pause());
  auto sent = rig.link->of("send_event");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].id, kPauseSetId);
  EXPECT_EQ(sent[0].name, "PAUSE_SET");
  EXPECT_EQ(sent[0].value, 1);

  auto link = std::make_shared<FakeLink>();
  link->off = {LinkOp::kSendEvent, LinkOp::kSubscribe, LinkOp::kListen};
  Block bare(link);
  EXPECT_FALSE(bare.pause());
  EXPECT_TRUE(link->of("subscribe").empty());
  EXPECT_TRUE(link->of("listen").empty());
}

TEST(SimconnectBlock, SpoilerArmEvents) {
  struct Step {
    std::uint32_t id;
    std::uint32_t data;
    std::optional<bool> after;
  };
  const std::vector<Step> steps = {
      {32, 0, true},   // toggle from nothing
      {32, 0, false},  // toggle from true
      {32, 0, true},   // toggle from false
      {33, 0, false},  // set 0
      {33, 5, true},   // set non-zero
      {31, 0, false},  // off
      {30, 0, true},   // on
  };
  BlockRig rig;
  EXPECT_EQ(rig.block->arm_heard(), std::nullopt);
  for (const auto& step : steps) {
    rig.link->push(EventMessage{step.id, step.data});
    rig.block->pump();
    EXPECT_EQ(rig.block->arm_heard(), step.after) << "event " << step.id << " data " << step.data;
  }
}

TEST(SimconnectBlock, HeardSwitchEventsStopAtTwoHundred) {
  BlockRig rig;
  rig.link->push(EventMessage{41, 1});  // beacon set on
  rig.link->push(EventMessage{45, 0});  // landing lights set off
  rig.link->push(EventMessage{46, 0});  // strobes toggle
  for (int i = 0; i < 198; ++i) rig.link->push(EventMessage{55, 0});
  rig.link->push(EventMessage{60, 0});  // the 202nd: dropped
  rig.block->pump();
  auto heard = rig.block->take_heard();
  ASSERT_EQ(heard.size(), kMaxHeard);
  EXPECT_EQ(heard[0], (HeardPair{"beacon", "on"}));
  EXPECT_EQ(heard[1], (HeardPair{"landing_lights", "off"}));
  EXPECT_EQ(heard[2], (HeardPair{"strobes", "toggle"}));
  EXPECT_EQ(heard.back(), (HeardPair{"pitot_heat", "on"}));
  EXPECT_TRUE(rig.block->take_heard().empty());
  rig.link->push(EventMessage{60, 0});
  rig.block->pump();
  EXPECT_EQ(rig.block->take_heard(), (std::vector<HeardPair>{{"anti_ice", "off"}}));
}

TEST(SimconnectBlock, ARefusedStringShortensTheTextRecordAtOnce) {
  BlockRig rig;
  rig.link->refuse("ATC_MODEL");
  rig.block->pump();
  // The simulator now sends four texts back to back.
  DataMessage four;
  four.request_id = kStringsId;
  four.items = 4;
  for (std::string text : {"Cessna 172", "N172SP", "C172", "Blue"}) {
    text.resize(kStringBytes, '\0');
    four.payload.insert(four.payload.end(), text.begin(), text.end());
  }
  rig.link->push(four);
  rig.block->pump();
  EXPECT_EQ(rig.block->get_text("ATC_ID")->substr(0, 6), "N172SP");
  EXPECT_EQ(rig.block->get_text("LIVERY_NAME")->substr(0, 4), "Blue");
  EXPECT_EQ(rig.block->get_text("ATC_MODEL"), std::nullopt);

  // Texts go by their place and length alone, whatever item count the record carries.
  for (std::uint32_t items : {0u, 1u, 4u, 5u, 7u}) {
    DataMessage again = four;
    again.items = items;
    std::string title = "Piper " + std::to_string(items);
    title.resize(kStringBytes, '\0');
    std::copy(title.begin(), title.end(), again.payload.begin());
    rig.link->push(again);
    rig.block->pump();
    EXPECT_EQ(rig.block->get_text("TITLE")->substr(0, 7), "Piper " + std::to_string(items));
  }

  // A record too short for a text leaves that text as it was.
  DataMessage cut = four;
  cut.payload.resize(kStringBytes + kStringBytes / 2);
  std::copy_n("Robin", 5, cut.payload.begin());
  rig.link->push(cut);
  rig.block->pump();
  EXPECT_EQ(rig.block->get_text("TITLE")->substr(0, 5), "Robin");
  EXPECT_EQ(rig.block->get_text("ATC_ID")->substr(0, 6), "N172SP");
}

TEST(SimconnectBlock, RequestsAgainAfterTenSecondsWithoutData) {
  BlockRig rig;
  rig.clock->advance(9.9);
  rig.block->pump();
  EXPECT_EQ(rig.link->of("request").size(), 2u);
  rig.clock->advance(0.1);
  rig.block->pump();
  EXPECT_EQ(rig.link->of("request").size(), 4u);
  rig.feed({});
  rig.clock->advance(10.0);
  rig.block->pump();
  EXPECT_EQ(rig.link->of("request").size(), 4u) << "data came 10 s ago, not more";
}

TEST(SimconnectBlock, LvarsKeepTheFirstSixtyFourDistinctAndOnlyMovedOnesReport) {
  BlockRig rig;
  std::vector<std::string> names;
  for (int i = 0; i < 70; ++i) names.push_back("VAR" + std::to_string(i));
  names.insert(names.begin() + 1, "");
  names.insert(names.begin() + 3, "VAR0");
  rig.block->watch_lvars(names);
  rig.clock->advance(1.0);
  rig.block->pump();
  const auto& def = rig.link->definition(kNumbersId);
  ASSERT_EQ(def.size(), 118u + 64u);
  EXPECT_EQ(def[118], "L:VAR0");
  EXPECT_EQ(def[118 + 63], "L:VAR63");
  for (const auto& c : rig.link->of("add")) {
    if (c.name.starts_with("L:")) {
      EXPECT_EQ(c.unit, "number");
    }
  }

  rig.feed({{"L:VAR0", 1}, {"L:VAR1", 0}});
  auto values = rig.block->lvar_values();
  EXPECT_EQ(values, (std::map<std::string, double>{{"VAR0", 1}}));
  rig.feed({{"L:VAR0", 0}, {"L:VAR1", 0}});
  EXPECT_EQ(rig.block->lvar_values(), (std::map<std::string, double>{{"VAR0", 0}}))
      << "seen moving once";

  rig.link->refuse("L:VAR3");
  rig.block->pump();
  EXPECT_EQ(rig.block->lvars_refused(), std::vector<std::string>{"VAR3"});
}

InputsMessage page(std::uint32_t number, std::uint32_t count, std::vector<InputDescriptor> items) {
  return InputsMessage{kInputsListId, number, count, std::move(items)};
}

TEST(SimconnectBlock, AnEmptyInputListingIsAskedAgainEveryThirtySecondsFiveTimesInAll) {
  BlockRig rig;
  rig.block->watch_inputs({"AIRLINER_LT_TAXI"});
  EXPECT_EQ(rig.link->of("enumerate_inputs").size(), 1u);
  EXPECT_TRUE(rig.block->listing());
  for (int i = 0; i < 10; ++i) {
    rig.clock->advance(30.0);
    rig.block->pump();
  }
  EXPECT_EQ(rig.link->of("enumerate_inputs").size(), 5u);
  EXPECT_EQ(rig.block->input_events(), std::nullopt);
}

TEST(SimconnectBlock, InputValuesByRequestIdAndByHash) {
  BlockRig rig;
  rig.link->push(rig.link->texts({{"TITLE", "A320"}}));
  rig.block->pump();
  rig.block->watch_inputs({"LT_TAXI", "LT_LAND", "LT_NAV", "LT_TAXI"});
  rig.link->push(page(0, 2, {{"LT_NAV", 30, 0}, {"LT_TAXI", 10, 0}}));
  rig.link->push(page(1, 2, {{"LT_LAND", 20, 1}, {"", 99, 0}}));
  rig.block->pump();
  EXPECT_EQ(rig.block->input_events(), (std::vector<std::string>{"LT_NAV", "LT_TAXI", "LT_LAND"}));

  // Value requests go out at once for the double-typed wanted names, with a subscription each.
  auto gets = rig.link->of("get_input");
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_EQ(gets[0].id, 1000u);
  EXPECT_EQ(gets[0].hash, 10u);
  EXPECT_EQ(gets[1].id, 1002u);
  EXPECT_EQ(rig.link->of("subscribe_input").size(), 2u);

  rig.feed({});
  rig.link->push(InputMessage{1000u, std::nullopt, 0, 1.0});
  rig.link->push(InputMessage{std::nullopt, 30u, 0, 2.0});
  rig.link->push(InputMessage{1001u, std::nullopt, 1, std::nullopt});  // not a double
  rig.link->push(InputMessage{1003u, std::nullopt, 0, 9.0});           // not wanted
  rig.link->push(InputMessage{std::nullopt, 77u, 0, 9.0});             // unknown hash
  rig.block->pump();
  EXPECT_EQ(rig.block->inputs_read(),
            (std::map<std::string, double>{{"LT_TAXI", 1.0}, {"LT_NAV", 2.0}}));

  // A refused value request marks that input event refused and it is not asked again.
  rig.link->push(ExceptionMessage{gets[1].packet});
  rig.block->pump();
  EXPECT_TRUE(rig.block->inputs_refused().count("LT_NAV"));
  rig.clock->advance(15.0);
  rig.feed({});
  auto again = rig.link->of("get_input");
  ASSERT_EQ(again.size(), 3u);
  EXPECT_EQ(again.back().id, 1000u);
  EXPECT_EQ(rig.link->of("subscribe_input").size(), 2u) << "subscribed once";

  // Another aircraft: the listing starts over.
  rig.link->push(rig.link->texts({{"TITLE", "B738"}}));
  rig.block->pump();
  EXPECT_EQ(rig.block->input_events(), std::nullopt);
  EXPECT_TRUE(rig.block->inputs_refused().empty());
  EXPECT_EQ(rig.link->of("enumerate_inputs").size(), 2u);
}

TEST(SimconnectBlock, TheInputPacketMapKeepsOnlyItsNewestEntries) {
  BlockRig rig;
  rig.link->off = {LinkOp::kSubscribeInput};
  std::vector<std::string> wanted;
  std::vector<InputDescriptor> listed;
  for (std::uint64_t i = 0; i < kMaxInputs; ++i) {
    wanted.push_back("EV" + std::to_string(i));
    listed.push_back({wanted.back(), i + 1, 0});
  }
  rig.block->watch_inputs(wanted);
  rig.link->push(page(0, 1, listed));
  rig.block->pump();  // 48 value requests
  const std::uint32_t oldest = rig.link->of("get_input").front().packet;
  for (int round = 0; round < 4; ++round) {  // 240 in all: more than 192, so 96 stay
    rig.clock->advance(kInputsAskAgain);
    rig.block->pump();
  }
  const auto gets = rig.link->of("get_input");
  ASSERT_EQ(gets.size(), 5 * kMaxInputs);
  rig.link->push(ExceptionMessage{oldest});
  rig.link->push(ExceptionMessage{gets[gets.size() - 2 * kMaxInputs].packet});
  rig.block->pump();
  EXPECT_EQ(rig.block->inputs_refused(), (std::set<std::string, std::less<>>{"EV0"}))
      << "the oldest packet was trimmed away; the oldest kept one still matches";
}

TEST(SimconnectBlock, ListingFailsWithoutTheLinksInputEvents) {
  BlockRig rig;
  rig.link->failing = {"enumerate"};
  EXPECT_FALSE(rig.block->list_inputs());
  EXPECT_FALSE(rig.block->listing());
  auto link = std::make_shared<FakeLink>();
  link->off = {LinkOp::kEnumerateInputs};
  Block bare(link);
  EXPECT_FALSE(bare.list_inputs());
}

TEST(SimconnectBlock, AQuitClosesTheBlock) {
  BlockRig rig;
  rig.link->push(QuitMessage{});
  rig.link->push(EventMessage{kPauseEventId, 1});
  EXPECT_THROW(rig.block->pump(), ConnectionFailure);
  EXPECT_TRUE(rig.block->closed());
  EXPECT_EQ(rig.block->paused(), std::nullopt) << "nothing after the quit is read";
  try {
    rig.block->get("PLANE_LATITUDE");
    ADD_FAILURE() << "get after quit";
  } catch (const ConnectionFailure& e) {
    EXPECT_STREQ(e.what(), "MSFS closed");
  }
  rig.block->close();
  EXPECT_EQ(rig.link->closes, 1);
  EXPECT_THROW(rig.block->pump(), ConnectionFailure);
}

TEST(SimconnectBlock, UnitOfLooksInUnitsThenTheCallersTableThenItsIndexedForm) {
  const UnitTable extra = {{"MY_VAR", {"MY VAR", "Number"}},
                           {"ENG_OIL:index", {"ENG OIL:index", "PSI"}},
                           {"PLANE_LATITUDE", {"X", "Y"}}};
  struct Case {
    const char* reading;
    std::optional<Unit> unit;
  };
  const std::vector<Case> cases = {
      {"PLANE_LATITUDE", Unit{"PLANE LATITUDE", "Degrees"}},
      {"TRANSPONDER_STATE:1", Unit{"TRANSPONDER STATE:1", "Enum"}},
      {"MY_VAR", Unit{"MY VAR", "Number"}},
      {"ENG_OIL:3", Unit{"ENG OIL:3", "PSI"}},
      {"ENG_OIL", std::nullopt},
      {"NOTHING:2", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(unit_of(c.reading, extra), c.unit) << c.reading;

  // A reading without a unit is known as unit-less and never defined.
  BlockOptions options;
  options.numbers = {"PLANE_LATITUDE", "MADE_UP"};
  auto link = std::make_shared<FakeLink>();
  Block block(link, options);
  ASSERT_TRUE(block.known.count("MADE_UP"));
  EXPECT_FALSE(block.known.at("MADE_UP"));
  EXPECT_EQ(link->definition(kNumbersId), std::vector<std::string>{"PLANE LATITUDE"});
}

TEST(SimconnectBlock, OpenBlockClosesTheLinkWhenTheBlockCannotBeBuilt) {
  auto link = std::make_shared<FakeLink>();
  link->failing = {"PLANE LATITUDE"};
  EXPECT_THROW(open_block([&] { return link; }, {}), SystemFailure);
  EXPECT_EQ(link->closes, 1);

  auto good = std::make_shared<FakeLink>();
  auto block = open_block([&] { return good; }, {"A32NX_LIGHT", "A32NX_LIGHT"});
  EXPECT_EQ(good->definition(kNumbersId).back(), "L:A32NX_LIGHT");
  EXPECT_EQ(good->closes, 0);

  try {
    open_block({}, {});
    ADD_FAILURE() << "the library's own link opened";
  } catch (const ConnectionFailure& e) {
    EXPECT_STREQ(e.what(), "SimConnect.dll not found (SimConnect needs Windows)");
  }
}

}  // namespace
}  // namespace acars::sim
