#include "acars/web/page/prompts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acars/base/lang.hpp"

namespace acars::web {
namespace {

std::vector<Button> yes_no() {
  return {{"yes", "Yes", ButtonStyle::kPrimary}, {"no", "No", ButtonStyle::kGhost}};
}

TEST(Prompts, OnlyTheOldestIsShownAndTheNextFollowsItsAnswer) {
  Prompts prompts;
  EXPECT_EQ(prompts.first(), nullptr);
  const auto a = prompts.ask("First?", yes_no());
  const auto b = prompts.ask("Second?", yes_no());
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  ASSERT_NE(prompts.first(), nullptr);
  EXPECT_EQ(prompts.first()->text, "First?");
  prompts.answer(a, "yes");
  ASSERT_NE(prompts.first(), nullptr);
  EXPECT_EQ(prompts.first()->id, b);
  prompts.answer(b, "no");
  EXPECT_EQ(prompts.first(), nullptr);
  // Ids never go back, so a late answer to an old prompt cannot meet a new one.
  EXPECT_EQ(prompts.ask("Third?", yes_no()), 3);
}

TEST(Prompts, AnswerRunsTheCallbackOnceWithChoiceAndValue) {
  Prompts prompts;
  std::vector<std::string> got;
  const auto id =
      prompts.ask("Notes?", yes_no(), [&](const std::string& choice, const std::string& value) {
        got.push_back(choice + "|" + value);
      });
  prompts.answer(id, "yes", "late by ten");
  prompts.answer(id, "no", "again");
  EXPECT_EQ(got, std::vector<std::string>{"yes|late by ten"});
  EXPECT_EQ(prompts.size(), 0u);
}

TEST(Prompts, AnUnknownIdChangesNothing) {
  Prompts prompts;
  int runs = 0;
  prompts.ask("Q", yes_no(), [&](const std::string&, const std::string&) { ++runs; });
  prompts.answer(7, "yes");
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(prompts.size(), 1u);
}

TEST(Prompts, TakenAwayLeavesWithoutItsCallback) {
  Prompts prompts;
  int runs = 0;
  const auto id =
      prompts.ask("Waiting", yes_no(), [&](const std::string&, const std::string&) { ++runs; });
  const auto later = prompts.tell("After");
  EXPECT_TRUE(prompts.take_away(id));
  EXPECT_FALSE(prompts.take_away(id));
  prompts.answer(id, "yes");
  EXPECT_EQ(runs, 0);
  ASSERT_NE(prompts.first(), nullptr);
  EXPECT_EQ(prompts.first()->id, later);
}

TEST(Prompts, ACallbackMayAskAndItsPromptQueuesBehindTheWaitingOnes) {
  Prompts prompts;
  std::int64_t asked = 0;
  const auto id = prompts.ask("One", yes_no(), [&](const std::string&, const std::string&) {
    asked = prompts.ask("From the answer", yes_no());
  });
  const auto two = prompts.ask("Two", yes_no());
  prompts.answer(id, "yes");
  EXPECT_EQ(asked, 3);
  ASSERT_NE(prompts.first(), nullptr);
  EXPECT_EQ(prompts.first()->id, two);
  EXPECT_TRUE(prompts.waiting(asked));
}

TEST(Prompts, TheHookRunsBeforeThePromptJoins) {
  std::vector<std::size_t> seen;
  Prompts* self = nullptr;
  Prompts prompts([&] { seen.push_back(self->size()); });
  self = &prompts;
  prompts.tell("Hello");
  prompts.ask("Q", yes_no());
  EXPECT_EQ(seen, (std::vector<std::size_t>{0, 1}));
}

TEST(Prompts, TellOffersOneOkButtonAndThePageFormCarriesEveryField) {
  base::use("en");
  Prompts prompts;
  const auto id = prompts.tell("Saved.", "Norvane");
  ASSERT_NE(prompts.first(), nullptr);
  EXPECT_EQ(to_json(*prompts.first()),
            parse_json(R"({"id": 1, "title": "Norvane", "text": "Saved.", "field": null,
                           "buttons": [{"id": "ok", "label": "OK", "style": "primary"}]})"));
  prompts.answer(id, "ok");
  prompts.ask("Why?",
              {{"send", "Send", ButtonStyle::kGo}, {"drop", "Throw it away", ButtonStyle::kDanger}},
              {}, "", Field{"Your answer…", "first", 60});
  EXPECT_EQ(to_json(*prompts.first()), parse_json(R"({"id": 2, "title": "", "text": "Why?",
                           "field": {"kind": "textarea", "label": "Your answer…", "value": "first",
                                     "max": 60},
                           "buttons": [{"id": "send", "label": "Send", "style": "go"},
                                       {"id": "drop", "label": "Throw it away",
                                        "style": "danger"}]})"));
}

TEST(OneShots, CountersRiseWithEachRequest) {
  OneShots shots;
  EXPECT_EQ(shots.texts_version(), 0);
  EXPECT_EQ(to_json(shots.go()), parse_json(R"([0, ""])"));
  EXPECT_EQ(to_json(shots.clipboard()), Json(nullptr));
  shots.texts_changed();
  shots.go_to("sim");
  shots.copy_text("code 1");
  shots.copy_text("code 1");
  EXPECT_EQ(shots.texts_version(), 1);
  EXPECT_EQ(to_json(shots.go()), parse_json(R"([1, "sim"])"));
  // The same text twice is two copies: the page copies on every new n.
  EXPECT_EQ(to_json(shots.clipboard()), parse_json(R"({"text": "code 1", "n": 2})"));
}

}  // namespace
}  // namespace acars::web
