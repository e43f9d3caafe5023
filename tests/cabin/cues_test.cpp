#include "acars/cabin/cues.hpp"

#include <gtest/gtest.h>

namespace acars::cabin {
namespace {

using tracking::Phase;
using V = std::vector<std::string>;

TEST(Cues, BackfillTakesTheCuesOfEarlierPhases) {
  struct Case {
    Phase phase;
    V cues;
  } cases[] = {
      {Phase::PREFLIGHT, {}},
      {Phase::BOARDING, {}},
      {Phase::PUSHBACK, {"boarding"}},
      {Phase::TAXI_OUT, {"boarding", "doors_closed", "pushback"}},
      {Phase::CLIMB, {"boarding", "doors_closed", "pushback", "safety", "takeoff_seats"}},
      {Phase::APPROACH,
       {"boarding", "doors_closed", "pushback", "safety", "takeoff_seats", "after_takeoff",
        "cruise", "top_of_descent", "descent_10k"}},
      {Phase::LANDED,
       {"boarding", "doors_closed", "pushback", "safety", "takeoff_seats", "after_takeoff",
        "cruise", "top_of_descent", "descent_10k", "approach"}},
      {Phase::ARRIVED,
       {"boarding", "doors_closed", "pushback", "safety", "takeoff_seats", "after_takeoff",
        "cruise", "top_of_descent", "descent_10k", "approach", "arrival"}},
  };
  for (const auto& c : cases) EXPECT_EQ(backfill(c.phase), c.cues) << tracking::phase_text(c.phase);
  // A value that is no phase still answers.
  EXPECT_EQ(backfill(static_cast<Phase>(0)), V{});
  EXPECT_EQ(backfill(static_cast<Phase>(200)).size(), 12u);  // every cue but the go-around
}

TEST(Cues, ActionWords) {
  EXPECT_EQ(cue_action_text(CueAction::play), "play");
  EXPECT_EQ(cue_action_text(CueAction::cancel), "cancel");
  EXPECT_EQ(cue_action_text(CueAction::hold), "hold");
  EXPECT_EQ(cue_action_text(CueAction::release), "release");
  EXPECT_EQ(cue_action_text(static_cast<CueAction>(0)), "");
}

TEST(NoCueTracker, NoCueIsEverDue) {
  NoCueTracker none;
  CueTracker& cues = none;
  tracking::Snapshot s;
  for (const V& moments : {V{}, V{"block_off", "takeoff_roll"}, V{"touchdown", "go_around"}})
    EXPECT_TRUE(cues.update(s, moments).empty());
}

}  // namespace
}  // namespace acars::cabin
