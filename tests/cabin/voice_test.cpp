/*
 * Holds NoVoice to doing nothing when it is used through the Voice interface: it takes the hooks,
 * hands out a flight and accepts updates, but must call no hook, fetch nothing and play no cue.
 * The callbacks count into locals captured by reference, so a stray call shows up in the
 * expectations at the end.
 */
#include "acars/cabin/voice.hpp"

#include <gtest/gtest.h>

#include "acars/tracking/tracker.hpp"

namespace acars::cabin {
namespace {

TEST(NoVoice, TakesHooksAndStaysSilent) {
  NoVoice none;
  Voice& voice = none;
  int hook_calls = 0;
  voice.set_chime_dir([&hook_calls] {
    ++hook_calls;
    return std::optional<std::filesystem::path>("/tmp");
  });
  voice.set_cabin_busy([&hook_calls] {
    ++hook_calls;
    return false;
  });
  voice.set_chime_home([&hook_calls] {
    ++hook_calls;
    return std::optional<std::filesystem::path>();
  });
  voice.set_weather_changed([&hook_calls](const std::string&) { ++hook_calls; });
  voice.use_config();

  int fetches = 0;
  const Json booking = Json::parse(R"({"id": 42})");
  auto flight = voice.flight(booking, [&fetches](const Json&) {
    ++fetches;
    return std::optional<Json>();
  });
  ASSERT_NE(flight, nullptr);
  tracking::FlightTracker tracker;
  tracking::Snapshot s;
  s.on_ground = false;
  flight->update(s, {"touchdown"}, {"overspeed", "wrong_aircraft"}, tracker);
  flight->update(s, {}, {}, tracker);
  // A null booking without a fetcher must still give a flight object.
  ASSERT_NE(voice.flight(Json(), nullptr), nullptr);
  // Closing a second time must be harmless.
  voice.close();
  voice.close();
  EXPECT_EQ(hook_calls, 0);
  EXPECT_EQ(fetches, 0);
  EXPECT_EQ(tracker.cues_played(), std::vector<std::string>{});
}

}  // namespace
}  // namespace acars::cabin
