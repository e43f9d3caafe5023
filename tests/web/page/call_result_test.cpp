#include "acars/web/page/call_result.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "acars/base/lang.hpp"
#include "acars/common/errors.hpp"

namespace acars::web {
namespace {

TEST(CallResult, ASucceedingActionAnswersOkAlone) {
  int failures = 0;
  const CallResult r = run_call([] {}, [&](const std::string&) { ++failures; });
  EXPECT_EQ(to_json(r), parse_json(R"({"ok": true})"));
  EXPECT_EQ(failures, 0);
}

TEST(CallResult, AFailureAnswersItsKindAndMessage) {
  struct Case {
    std::function<void()> action;
    std::string error;
  };
  const Case cases[] = {
      {[] { throw MissingKey("'booking'"); }, "MissingKey: 'booking'"},
      {[] { throw WrongType("text expected"); }, "WrongType: text expected"},
      {[] { throw ConnectionFailure("refused", 111); }, "ConnectionFailure: refused"},
      {[] { throw std::runtime_error("odd"); }, "Error: odd"},
      {[] { (void)Json::object().at("booking"); },
       "MissingKey: [json.exception.out_of_range.403] key 'booking' not found"},
      {[] { (void)Json(3).get<std::string>(); },
       "WrongType: [json.exception.type_error.302] type must be string, but is number"},
  };
  for (const Case& c : cases) {
    std::string told;
    const CallResult r = run_call(c.action, [&](const std::string& e) { told = e; });
    EXPECT_EQ(to_json(r), (Json{{"ok", false}, {"error", c.error}}));
    EXPECT_EQ(told, c.error);
  }
}

TEST(CallResult, ThePilotIsToldTheErrorFoldedAndCut) {
  base::use("en");
  EXPECT_EQ(failure_message("BadValue: no\n\n  such\tthing "),
            "That didn't work (BadValue: no such thing ).");
  const std::string long_error = "Failure: " + std::string(300, 'x');
  EXPECT_EQ(failure_message(long_error), "That didn't work (" + long_error.substr(0, 160) + ").");
  // The cut counts characters, never splitting one.
  const std::string accents = "Failure: " + std::string(151, 'a') + "éé";
  EXPECT_EQ(failure_message(accents), "That didn't work (Failure: " + std::string(151, 'a') + ").");
}

}  // namespace
}  // namespace acars::web
