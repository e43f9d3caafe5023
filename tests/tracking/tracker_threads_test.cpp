// The tracker's tests that start threads: only these run again under TSan.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "acars/tracking/aircraft_types.hpp"
#include "acars/tracking/tracker.hpp"
#include "tests/tracking/scripted_flight.hpp"
#include "tests/tracking/state_flight.hpp"

namespace acars::tracking {
namespace {

TEST(StateThreads, SavingWhileFeeding) {
  const testing::ScriptedFlight f = testing::long_flight();
  FlightTracker tr([] { return testing::kScriptWall; });
  tr.use_booking(testing::state_booking());
  std::atomic<bool> stop{false};
  std::size_t saves = 0;
  std::thread saver([&] {
    while (!stop) {
      const Json state = tr.to_state();
      EXPECT_TRUE(state.contains("phase"));
      ++saves;
    }
  });
  const auto n = std::min<std::size_t>(f.samples().size(), 3000);
  for (std::size_t i = 0; i < n; ++i) {
    // The wall clock is read by both threads.
    tr.feed(f.samples()[i]);
  }
  stop = true;
  saver.join();
  EXPECT_GT(saves, 0u);
}

// The position sender copies new events and adds message ids while the worker feeds.
TEST(TrackerThreads, SenderCopiesEventsWhileFeedRuns) {
  FlightTracker tr([] { return testing::kWall; });
  std::atomic<bool> stop{false};
  std::vector<FlightEvent> copied;
  std::thread sender([&] {
    std::int64_t id = 0;
    // At least one full round of ids, however the threads are scheduled.
    while (!stop.load() || id < 50) {
      auto fresh = tr.events_from(copied.size());
      copied.insert(copied.end(), fresh.begin(), fresh.end());
      tr.add_message_seen(++id % 50);
    }
    auto rest = tr.events_from(copied.size());
    copied.insert(copied.end(), rest.begin(), rest.end());
  });
  constexpr int kSamples = 4000;
  for (int i = 0; i < kSamples; ++i) {
    // Fuel jumps by 500 kg every sample at the gate: one event each time after the first.
    tr.feed(testing::gate(i, i % 2 ? 4500 : 4000));
    tr.note_events_sent(static_cast<std::int64_t>(i));
  }
  stop = true;
  sender.join();
  // Every entry arrives once, complete and in order.
  EXPECT_EQ(copied, tr.events_from(0));
  EXPECT_EQ(testing::of_kind(tr, "fuel").size(), static_cast<std::size_t>(kSamples - 1));
  EXPECT_EQ(tr.messages_seen_copy().size(), 50u);
  EXPECT_TRUE(tr.message_seen(0));
}

TEST(AircraftTypes, GuessTypeFromSeveralThreads) {
  std::vector<std::jthread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < 150; ++i) {
        if (guess_type("ATR 72-600 c" + std::to_string((i + t) % 80)) != "AT76") ++wrong[t];
        if (guess_type("Airbus A340-600") != "A346") ++wrong[t];
      }
    });
  threads.clear();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace acars::tracking
