/*
 * Checks conversion between seconds since 1970 and text, and the clocks and stop flag used for
 * waiting. FakeClock holds a monotonic and a wall reading that move together on advance and sleep,
 * while set_wall changes wall time alone; iso_utc_now formats the wall reading. StopFlag waits in
 * real time by default, but when built on a FakeClock a timed wait moves that clock and returns at
 * once.
 */
#include "acars/common/clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>

#include "acars/common/errors.hpp"

namespace acars {
namespace {

TEST(Clock, IsoUtcDropsFractions) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "1970-01-01T00:00:00Z"},
      {0.999, "1970-01-01T00:00:00Z"},
      {-0.5, "1969-12-31T23:59:59Z"},
      {-86400.0, "1969-12-31T00:00:00Z"},
      {951782400.0, "2000-02-29T00:00:00Z"},
      {1797318232.75, "2026-12-15T07:03:52Z"},
      {4102444799.0, "2099-12-31T23:59:59Z"},
      {-62135596800.0, "0001-01-01T00:00:00Z"},
      {253402300799.0, "9999-12-31T23:59:59Z"},
  };
  // Each time is floored, not cut toward zero: -0.5 becomes -1, one second before 1970, hence
  // 23:59:59. Parsing the text gives that whole second back.
  for (const auto& [t, want] : cases) {
    EXPECT_EQ(iso_utc(t), want) << t;
    auto back = parse_iso_utc(want);
    ASSERT_TRUE(back.has_value()) << want;
    EXPECT_EQ(*back, std::floor(t));
  }
  EXPECT_THROW(iso_utc(std::nan("")), BadValue);
  EXPECT_THROW(iso_utc(std::numeric_limits<double>::infinity()), BadValue);
  // One second past the last row of the table, where the year would need five digits.
  EXPECT_THROW(iso_utc(253402300800.0), BadValue);
  EXPECT_THROW(iso_utc(1e300), BadValue);
}

TEST(Clock, TimeOfDayInUtcAndInTheComputersZone) {
  EXPECT_EQ(time_of_day(1797318232.75, {.utc = true}), "07:03");
  EXPECT_EQ(time_of_day(1797318232.75, {.seconds = true, .utc = true}), "07:03:52");
  EXPECT_EQ(time_of_day(-0.5, {.seconds = true, .utc = true}), "23:59:59");
  // The computer's zone, whatever it is here: its form.
  EXPECT_EQ(time_of_day(1797318232.75).size(), 5u);
  // Unlike iso_utc, time_of_day answers a time it cannot show with empty text and does not throw.
  for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity(), 1e300})
    EXPECT_EQ(time_of_day(bad), "") << bad;
}

TEST(Clock, ParseIsoForms) {
  const std::pair<const char*, double> ok[] = {
      {"2026-12-15T07:03:52Z", 1797318232.0},      {"2026-12-15T07:03:52", 1797318232.0},
      {"2026-12-15 07:03:52Z", 1797318232.0},      {"2026-12-15T07:03:52.5Z", 1797318232.5},
      {"2026-12-15T08:03:52+01:00", 1797318232.0}, {"2026-12-15T02:03:52-05:00", 1797318232.0},
      {"2026-12-15T07:03:52+00:00", 1797318232.0},
  };
  // An offset is subtracted to reach UTC: 08:03:52+01:00 is 07:03:52Z. Without Z or an offset the
  // text is read as UTC.
  for (const auto& [text, want] : ok) {
    auto got = parse_iso_utc(text);
    ASSERT_TRUE(got.has_value()) << text;
    EXPECT_DOUBLE_EQ(*got, want) << text;
  }
  for (const char* bad :
       {"", "2026-12-15", "2026-13-01T00:00:00Z", "2026-02-29T00:00:00Z", "2026-12-15T24:00:00Z",
        "2026-12-15T07:03:52ZZ", "2026-12-15T07:03Z", "2026-12-15T07:03:52.Z", "26-12-15T07:03:52Z",
        "2026-12-15T07:03:52+0100", "2026-12-15x07:03:52Z", "0000-01-01T00:00:00Z"}) {
    EXPECT_FALSE(parse_iso_utc(bad).has_value()) << bad;
  }
  // The day that is refused for 2026 exists in 2024, a leap year.
  EXPECT_TRUE(parse_iso_utc("2024-02-29T00:00:00Z").has_value());
}

TEST(Clock, FakeClockMovesOnlyWhenTold) {
  FakeClock c(100.0, 1.7e9);
  EXPECT_EQ(c.monotonic(), 100.0);
  c.advance(2.5);
  EXPECT_EQ(c.monotonic(), 102.5);
  EXPECT_EQ(c.wall(), 1.7e9 + 2.5);
  c.sleep(10);
  EXPECT_EQ(c.monotonic(), 112.5);
  c.advance(-5);  // never backwards
  EXPECT_EQ(c.monotonic(), 112.5);
  c.set_wall(0);
  EXPECT_EQ(iso_utc_now(c), "1970-01-01T00:00:00Z");
  EXPECT_EQ(c.monotonic(), 112.5);
}

TEST(Clock, SystemClockAdvances) {
  SystemClock c;
  double a = c.monotonic();
  c.sleep(0.01);
  EXPECT_GE(c.monotonic() - a, 0.009);
  EXPECT_GT(c.wall(), 1.6e9);
}

TEST(StopFlag, SetClearAndTimedWait) {
  StopFlag f;
  EXPECT_FALSE(f.is_set());
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(f.wait_for(0.05));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(45));
  f.set();
  EXPECT_TRUE(f.is_set());
  EXPECT_TRUE(f.wait_for(10));  // returns at once
  f.wait();
  f.clear();
  EXPECT_FALSE(f.is_set());
  // Zero and negative timeouts only poll the flag.
  EXPECT_FALSE(f.wait_for(0));
  EXPECT_FALSE(f.wait_for(-1));
}

TEST(StopFlag, WakesAWaiterEarly) {
  StopFlag f;
  auto t0 = std::chrono::steady_clock::now();
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    f.set();
  });
  // EXPECT, not ASSERT: leaving the test before join would destroy a joinable thread, which ends
  // the whole program. The 5 s limit below tells a wake-up from the 20 s timeout.
  EXPECT_TRUE(f.wait_for(20.0));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  setter.join();
}

TEST(StopFlag, FakeClockWaitAdvancesTimeAtOnce) {
  auto clock = std::make_shared<FakeClock>(0.0, 0.0);
  StopFlag f(clock);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(f.wait_for(3600));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  EXPECT_EQ(clock->monotonic(), 3600.0);
  f.set();
  EXPECT_TRUE(f.wait_for(60));
  EXPECT_EQ(clock->monotonic(), 3600.0);  // a set flag does not pass time
}

}  // namespace
}  // namespace acars
