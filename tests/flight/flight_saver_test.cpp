/*
 * Checks that a flight saver leaves the right flight in the store, whether it writes inside `save`
 * or on its own thread. The threaded cases replace the file write function with one that blocks
 * its first call, so a test can act while a write is known to be in progress. They share one order
 * of calls: arm the hold, save, wait until the write is held, act, then release. Results are read
 * back through the store and compared with the tracker's own state.
 */
#include "acars/flight/loop/flight_saver.hpp"

#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "acars/common/files.hpp"
#include "acars/crewcentre/store.hpp"
#include "acars/tracking/tracker.hpp"
#include "acars/tracking/tracker_state.hpp"
#include "tests/crewcentre/key_test_support.hpp"

namespace acars::flight {
namespace {

using crewcentre::test::plain_system;
using crewcentre::test::TempDir;
using crewcentre::test::TestClock;
using tracking::FlightTracker;
using tracking::StateTable;

constexpr const char* kUrl = "https://crew.example";

tracking::Booking saver_booking() {
  return tracking::Booking(Json{{"id", 31},
                                {"flight_number", "NVA31"},
                                {"departure", {{"icao", "EFHK"}, {"lat", 60.0}, {"lon", 25.0}}},
                                {"arrival", {{"icao", "ESSA"}, {"lat", 59.65}, {"lon", 17.92}}}});
}

// The saved flight's tracker state, or null when there is none.
Json saved_tracker(crewcentre::Store& store) {
  auto saved = store.load_flight();
  return saved ? (*saved)["tracker"] : Json();
}

class FlightSaverTest : public ::testing::Test {
 protected:
  // The hook is global and captures `this`, so it must be gone before the fixture is destroyed.
  void TearDown() override { test_hooks::set_write_fn(nullptr); }

  // Holds the next write of a file until `release` is called; `held` is ready once it waits.
  void hold_next_write() {
    // The flag sits behind a shared pointer so that copies of the callable share it, and so that
    // the non-mutable lambda can change it. It is cleared before blocking: later writes pass
    // straight through, and neither promise is used twice. For the same reason a test can hold
    // only one write.
    test_hooks::set_write_fn(
        [this, armed = std::make_shared<bool>(true)](int fd, const void* data, std::size_t n) {
          if (*armed) {
            *armed = false;
            held_.set_value();
            release_.get_future().wait();
          }
          return ::write(fd, data, n);
        });
  }
  void wait_until_held() {
    // The time limit turns a write that never starts into a failure instead of a hang.
    ASSERT_EQ(held_.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
  void release() { release_.set_value(); }

  TempDir dir;
  std::shared_ptr<TestClock> clock = std::make_shared<TestClock>(1.8e9);
  std::shared_ptr<crewcentre::Store> store =
      std::make_shared<crewcentre::Store>(dir.path(), clock, plain_system());
  FlightTracker tracker{[] { return 1.8e9; }};

 private:
  std::promise<void> held_, release_;
};

TEST_F(FlightSaverTest, BothFormsWriteTheFileASaveOfToStateWrites) {
  tracker.log("lights", "Landing lights on", 1.8e9);
  tracker.log("phase", "Level at FL350", 1.8e9 + 60);
  const Json backlog = Json::array({Json{{"lat", 60.1}}});

  TempDir other_dir;
  crewcentre::Store direct(other_dir.path(), clock, plain_system());
  ASSERT_TRUE(direct.save_flight(saver_booking(), kUrl, tracker.to_state(), backlog));
  const auto expected = direct.load_flight();
  // Without this, two empty results would compare equal below.
  ASSERT_TRUE(expected);

  for (const bool background : {false, true}) {
    SCOPED_TRACE(background ? "on its thread" : "at once");
    // Removes the first pass's file, so the second pass cannot succeed on it.
    store->clear_flight();
    FlightSaver saver(store, saver_booking(), background);
    saver.save(StateTable::take(tracker), kUrl, backlog);
    if (!background) {
      EXPECT_EQ(saver.written(), 1u) << "written before save returns";
    }
    saver.finish();
    EXPECT_EQ(saver.written(), 1u);
    EXPECT_EQ(store->load_flight(), expected);
  }
}

TEST_F(FlightSaverTest, SavesHandedOverDuringAWriteEndAsTheLastOne) {
  FlightSaver saver(store, saver_booking(), true);
  hold_next_write();
  tracker.log("phase", "Climbing", 1.8e9);
  saver.save(StateTable::take(tracker), kUrl, Json::array());
  // The first save must already be in its write; one still waiting could be replaced by the next.
  wait_until_held();
  // While the first is written, three more come; only the last of them is written after it.
  for (const char* text : {"Level", "Descending", "Approach"}) {
    tracker.log("phase", text, 1.8e9);
    saver.save(StateTable::take(tracker), kUrl, Json::array());
  }
  release();
  saver.finish();
  // Four saves make two writes: "Climbing", which was held, and "Approach", which replaced "Level"
  // and "Descending" while they waited.
  EXPECT_EQ(saver.written(), 2u);
  EXPECT_EQ(saved_tracker(*store), tracker.to_state());
}

TEST_F(FlightSaverTest, FinishWaitsForTheWriteInProgressSoThatAClearStaysLast) {
  FlightSaver saver(store, saver_booking(), true);
  hold_next_write();
  saver.save(StateTable::take(tracker), kUrl, Json::array());
  wait_until_held();
  // `finish` blocks this thread, so the release has to come from another. The delay gives `finish`
  // time to start waiting first.
  std::jthread releaser([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release();
  });
  saver.finish();
  EXPECT_EQ(saver.written(), 1u);
  store->clear_flight();
  // Nothing of the saver's lands after the clear.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(store->load_flight());
}

TEST_F(FlightSaverTest, ASaveWaitingWhenTheSaverEndsIsWritten) {
  tracker.log("phase", "Climbing", 1.8e9);
  {
    // Joined after the saver's end, which so begins while the first write is held.
    std::jthread releaser;
    FlightSaver saver(store, saver_booking(), true);
    hold_next_write();
    saver.save(StateTable::take(tracker), kUrl, Json::array());
    wait_until_held();
    tracker.log("phase", "Parked", 1.8e9 + 600);
    saver.save(StateTable::take(tracker), kUrl, Json::array());
    releaser = std::jthread([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      release();
    });
  }
  // Holds only if the second save, with "Parked" in its log, was written during the saver's
  // destruction, as `finish` is not called here.
  EXPECT_EQ(saved_tracker(*store), tracker.to_state());
}

}  // namespace
}  // namespace acars::flight
