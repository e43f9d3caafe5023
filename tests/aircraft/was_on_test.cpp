// The switch follow-up question, its memory and the answer sent to the development crew centre.
#include "acars/aircraft/was_on.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "acars/common/thread.hpp"
#include "tests/crewcentre/devcrew_fixture.hpp"

namespace acars::aircraft {
namespace {

using crewcentre::test::devcrew;
using crewcentre::test::test_identity;

// Fills the counts one pair at a time through set(), so a code given with 0 is set too. The pick
// test uses this to show that a zero count is not a trip.
tracking::CheckCounts counts(std::initializer_list<std::pair<std::string_view, std::int64_t>> c) {
  tracking::CheckCounts out;
  for (const auto& [code, n] : c) out.set(code, n);
  return out;
}

// The strobes are passed first and have the higher count, yet the beacon is picked: neither the
// caller's order nor the size of a count decides.
TEST(WasOn, PickTakesTheTableOrderAndSkipsWhatWasAskedOrDidNotTrip) {
  base::AppSettings rec;
  const auto checks = counts({{"strobes_takeoff", 2}, {"beacon_start", 1}});
  EXPECT_EQ(pick(&rec, "A320", checks), "beacon_start");
  EXPECT_EQ(pick(nullptr, "A320", checks), std::nullopt);
  EXPECT_EQ(pick(&rec, "", checks), std::nullopt);
  // Neither entry qualifies: the beacon's count is 0, and "stall" leads to no question even with a
  // count of 3.
  EXPECT_EQ(pick(&rec, "A320", counts({{"beacon_start", 0}, {"stall", 3}})), std::nullopt);

  // The aircraft title is trimmed, its inner spaces are collapsed and it is lowercased before it
  // becomes a key. That is why "AIRBUS A320" below finds the beacon already asked and moves on to
  // the strobes.
  base::AppSettings asked(
      Json{{"was_on_asked", {{asked_key("  Airbus   A320 ", "beacon_start"), 1}}}});
  EXPECT_EQ(asked_key("  Airbus   A320 ", "beacon_start"), "airbus a320|beacon_start");
  EXPECT_EQ(pick(&asked, "AIRBUS A320", checks), "strobes_takeoff");
  EXPECT_EQ(pick(&asked, "AIRBUS A320", counts({{"beacon_start", 1}})), std::nullopt);
}

// Times 100 to 159 fill the memory to its limit of 60. The next key then drops "aircraft 0", which
// holds the earliest time, and the new time 500.7 is kept as the whole number 500.
TEST(WasOn, TheSixtyFirstAskedKeyPushesOutTheOldest) {
  base::SettingsStore store(base::AppSettings::signed_in("https://x.example", "k"), nullptr);
  for (int i = 0; i < 60; ++i)
    remember(store, "Aircraft " + std::to_string(i), "beacon_start", 100 + i);
  EXPECT_EQ(store.snapshot()->was_on_asked().size(), 60u);
  remember(store, "Aircraft new", "beacon_start", 500.7);
  const auto asked = store.snapshot()->was_on_asked();
  EXPECT_EQ(asked.size(), 60u);
  EXPECT_FALSE(asked.contains("aircraft 0|beacon_start"));
  EXPECT_TRUE(asked.contains("aircraft 1|beacon_start"));
  EXPECT_EQ(asked.at("aircraft new|beacon_start"), 500);
}

class WasOnAsk : public crewcentre::test::CrewTest {
 protected:
  // Background threads must have ended before the fixture's members and the crew centre are torn
  // down.
  void TearDown() override { EXPECT_TRUE(wait_for_daemons(15)); }
  // Nothing is answered when the question is shown: the callback stores text, choices and reply
  // function in the fixture, and the test calls reply() when it wants. The callback holds `this`,
  // so a kit must not outlive its fixture.
  AskKit kit() {
    const std::string url = crew().https_base();
    return AskKit{store,
                  [url] {
                    return std::make_unique<crewcentre::CrewCentre>(url, "dev-token",
                                                                    test_identity(), 5);
                  },
                  std::make_shared<FakeClock>(0, 1.8e9),
                  [this](const std::string& text, const std::vector<Choice>& choices,
                         std::function<void(const std::string&)> answer) {
                    asked.push_back(text);
                    offered = choices;
                    reply = std::move(answer);
                  }};
  }
  std::shared_ptr<base::SettingsStore> store = std::make_shared<base::SettingsStore>(
      base::AppSettings::signed_in("https://x.example", "k"), nullptr);
  std::vector<std::string> asked;
  std::vector<Choice> offered;
  std::function<void(const std::string&)> reply;
};

TEST_F(WasOnAsk, AYesGoesToTheCrewCentreAndTheQuestionIsRememberedBeforeItIsShown) {
  const auto checks = counts({{"strobes_takeoff", 2}, {"beacon_start", 1}});
  ASSERT_TRUE(ask(kit(), "Airbus A320", checks, 9001));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], "Norvane read the beacon as off when the engines started. Was it on?");
  EXPECT_EQ(offered, (std::vector<Choice>{{"yes", "Yes, it was on", "primary"},
                                          {"no", "No", "ghost"},
                                          {"unsure", "Not sure", "ghost"}}));
  // Checked before reply() runs, so the memory cannot depend on the pilot answering. The value is
  // the fake clock's wall time, 1.8e9.
  EXPECT_EQ(store->snapshot()->was_on_asked().at("airbus a320|beacon_start"), 1800000000);
  reply("yes");
  Json answers;
  // The answer arrives asynchronously, so the crew centre is polled up to 500 times at 20 ms,
  // about 10 s, ending at the first answer.
  for (int i = 0; i < 500 && answers.empty(); ++i) {
    answers = crew().state().value("was_on", Json::array());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]["pirep"], "9001");
  EXPECT_EQ(answers[0]["code"], "beacon_start");

  // The next flight in that aircraft asks about the strobes; a "no" sends nothing.
  ASSERT_TRUE(ask(kit(), "airbus  a320", checks, 9002));
  EXPECT_EQ(asked[1], "Norvane read the strobe lights as off at take-off. Were they on?");
  reply("no");
  // Beacon and strobes have both been asked by now, so nothing is left for this aircraft although
  // both checks tripped again.
  EXPECT_FALSE(ask(kit(), "Airbus A320", checks, 9003));
  // A missing answer can't be polled for. The pause gives a wrongly sent "no" time to arrive
  // before the count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(crew().state()["was_on"].size(), 1u);
}

TEST_F(WasOnAsk, AnAnswerWithoutAWholeNumberIdAsksAndRecordsNothing) {
  const auto checks = counts({{"beacon_start", 1}});
  // Null, a boolean, a numeric string and a fraction are all refused, though the beacon check did
  // trip. The memory stays empty too, so the question is still open for a later flight with a
  // usable id.
  for (const Json& id : {Json(nullptr), Json(true), Json("9001"), Json(9001.5)})
    EXPECT_FALSE(ask(kit(), "Airbus A320", checks, id)) << to_text(id);
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(store->snapshot()->was_on_asked().empty());
}

}  // namespace
}  // namespace acars::aircraft
