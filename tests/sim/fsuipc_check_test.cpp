/*
 * Checks the companion that reads FSUIPC alongside the main connection and feeds both samples to
 * the cross-check. A fake FSUIPC, shared by the test, the opener and the sources it makes, counts
 * calls and can fail or hang on request. The first tests run the check without a thread, so a
 * result is there as soon as sample() returns; the FsuipcCheckThread tests use its worker thread
 * and must wait for results. Time for the check comes from a fake clock, while waiting for the
 * thread takes real time.
 */
#include "acars/sim/fsuipc_check.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "acars/common/clock.hpp"
#include "acars/common/errors.hpp"

namespace acars::sim {
namespace {

using namespace std::chrono_literals;

// The tests offer -150 as the main rate while the fake answers -200, so the touchdown rate is the
// one reading that disagrees.
Snapshot landing(double touchdown_fpm) {
  Snapshot s;
  s.lat = 50.0333;
  s.lon = 8.5706;
  s.altitude_ft = 364;
  s.groundspeed_kt = 130;
  s.on_ground = true;
  s.fuel_kg = 5000;
  s.touchdown_vs_fpm = touchdown_fpm;
  s.sim_td_g = 1.2;
  return s;
}

// What a fake FSUIPC connection does and what happened to it; shared with its sources.
struct FakeFsuipc {
  // Guards `sample` and `fail` during a read. The test that switches `fail` runs without a thread
  // and so writes it without the lock.
  std::mutex mu;
  Snapshot sample = landing(-200);
  bool fail = false;
  // The counters are atomic because the worker thread raises them while the test polls them.
  std::atomic<int> reads{0};
  std::atomic<int> opens{0};
  std::atomic<int> closes{0};
  // When set, a read tells `entered` and waits for `release`.
  std::atomic<bool> hang{false};
  StopFlag entered, release;

  std::optional<Snapshot> read() {
    ++reads;
    // Waits before taking the lock, so a hung read does not hold the mutex.
    if (hang.load()) {
      entered.set();
      release.wait();
    }
    std::lock_guard lk(mu);
    if (fail) throw ConnectionFailure("FSUIPC went away");
    return sample;
  }
};

class FakeSource final : public Source {
 public:
  explicit FakeSource(std::shared_ptr<FakeFsuipc> fake) : fake_(std::move(fake)) {}
  std::optional<Snapshot> read() override { return fake_->read(); }
  void close() override { ++fake_->closes; }
  std::string simulator_code() const override { return "fsuipc"; }

 private:
  // A share, not a reference: a hung worker can still be using the source after the check itself
  // is gone.
  std::shared_ptr<FakeFsuipc> fake_;
};

// Opens a source on the fake, reading once first as open_fsuipc does; null while `absent`.
FsuipcCheck::Opener opener(std::shared_ptr<FakeFsuipc> fake,
                           std::shared_ptr<std::atomic<bool>> absent = nullptr) {
  return [fake, absent]() -> std::shared_ptr<Source> {
    // Counted before the absence check, so `opens` is the number of attempts and not of successes.
    ++fake->opens;
    if (absent && absent->load()) return nullptr;
    // This first read is what lets a test hang or fail the opening itself, through the same
    // switches as an ordinary read.
    auto source = std::make_shared<FakeSource>(fake);
    if (!source->read()) return nullptr;
    return source;
  };
}

// Waits up to five seconds for `done`.
bool eventually(const std::function<bool()>& done) {
  // 500 rounds of 10 ms make the five seconds, and the last call after the loop catches a
  // condition met during the final sleep.
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

std::int64_t pairs(const FsuipcCheck& check) {
  auto r = check.result();
  // No result yet counts as 0 pairs, so the tests can poll this before the source has been opened.
  return r ? (*r)["pairs"].get<std::int64_t>() : 0;
}

TEST(FsuipcCheck, OffersAtMostTwiceASecondAndComparesTheTouchdownAfterItSettles) {
  auto clock = std::make_shared<FakeClock>();
  auto fake = std::make_shared<FakeFsuipc>();
  FsuipcCheck check(opener(fake), false, clock);
  const std::vector<std::string> none, touchdown{"touchdown"};
  const Snapshot main = landing(-150);

  // The touchdown event only starts the settling time; its comparison comes with a sample about
  // 1.5 s later.
  check.sample(main, "approach", touchdown);
  EXPECT_EQ(pairs(check), 1) << "the first sample is ordinary: no touchdown comparison is due yet";
  int settled_at = -1;
  for (int i = 1; i <= 20; ++i) {
    clock->advance(0.1);
    const std::int64_t before = pairs(check);
    check.sample(main, "landed", none);
    // A sample that is both an ordinary pair and the touchdown comparison adds two pairs at once,
    // which tells it apart from the others. Adding 0.1 repeatedly is inexact, so 1.5 s may be
    // reached at step 15 or 16.
    if (pairs(check) - before == 2) settled_at = settled_at < 0 ? i : settled_at;
  }
  // 2 s at ten samples a second: about four ordinary pairs, plus the touchdown comparison.
  EXPECT_GE(settled_at, 15);
  EXPECT_LE(settled_at, 16);
  const Json result = *check.result();
  // Ordinary pairs at about 0, 0.5, 1.0, 1.5 and 2.0 s plus the touchdown comparison make 6; the
  // bounds allow one either way for rounding.
  EXPECT_GE(result["pairs"], 5);
  EXPECT_LE(result["pairs"], 7);
  const Json& rate = result["readings"]["touchdown_vs_fpm"];
  ASSERT_TRUE(rate.contains("mismatches")) << to_text(result);
  ASSERT_EQ(rate["mismatches"].size(), 1u) << "held values are recorded once";
  const Json& record = rate["mismatches"][0];
  // The rates differ from the first sample on, but at 1.5 s the 2 s hold has not passed, so it is
  // the touchdown comparison that makes the record.
  EXPECT_EQ(record["touchdown"], true);
  EXPECT_EQ(record["phase"], "landed");
  EXPECT_EQ(record["simconnect"], -150.0);
  EXPECT_EQ(record["fsuipc"], -200.0);
  EXPECT_GE(record["t"].get<double>(), 1.5);
  EXPECT_EQ(result["readings"]["sim_td_g"]["source"], "both");
  EXPECT_EQ(result["readings"]["groundspeed_kt"]["source"], "both");
}

TEST(FsuipcCheck, WithoutFsuipcThereIsNoResultAndOpeningIsRetriedEveryThirtySeconds) {
  auto clock = std::make_shared<FakeClock>();
  auto fake = std::make_shared<FakeFsuipc>();
  auto absent = std::make_shared<std::atomic<bool>>(true);
  FsuipcCheck check(opener(fake, absent), false, clock);
  // The samples run from 0 to 59.5 s, which stops just short of a third attempt at 60 s.
  for (int i = 0; i < 120; ++i) {
    check.sample(landing(-150), "cruise", {});
    clock->advance(0.5);
  }
  EXPECT_EQ(fake->opens, 2) << "at 0 s and 30 s";
  EXPECT_FALSE(check.result());

  absent->store(false);
  clock->advance(30);
  check.sample(landing(-150), "cruise", {});
  EXPECT_EQ(fake->opens, 3);
  EXPECT_EQ(pairs(check), 1);
  EXPECT_TRUE(check.close());
  EXPECT_EQ(fake->closes, 1);
  check.sample(landing(-150), "cruise", {});
  EXPECT_EQ(pairs(check), 1) << "a closed check takes no samples";
}

TEST(FsuipcCheck, AFailedReadLosesThatPairOnly) {
  auto clock = std::make_shared<FakeClock>();
  auto fake = std::make_shared<FakeFsuipc>();
  FsuipcCheck check(opener(fake), false, clock);
  check.sample(landing(-150), "taxi in", {});
  // The failing read costs the middle one of three pairs. The source stays open, so no second
  // opening is counted.
  fake->fail = true;
  clock->advance(0.5);
  check.sample(landing(-150), "taxi in", {});
  fake->fail = false;
  clock->advance(0.5);
  check.sample(landing(-150), "taxi in", {});
  EXPECT_EQ(pairs(check), 2);
  EXPECT_EQ(fake->opens, 1);
}

TEST(FsuipcCheckThread, ComparesATouchdownOnItsThread) {
  auto clock = std::make_shared<FakeClock>();
  auto fake = std::make_shared<FakeFsuipc>();
  FsuipcCheck check(opener(fake), true, clock);
  check.sample(landing(-150), "approach", {"touchdown"});
  // The clock may move only once the worker has dealt with the first sample; otherwise the timing
  // of the pairs would depend on the scheduler.
  ASSERT_TRUE(eventually([&] { return pairs(check) == 1; }));
  clock->advance(1.5);
  check.sample(landing(-150), "landed", {});
  // One pair from the approach, then two from this sample: the ordinary one and the touchdown
  // comparison.
  ASSERT_TRUE(eventually([&] { return pairs(check) == 3; })) << pairs(check);
  const Json result = *check.result();
  EXPECT_EQ(result["readings"]["touchdown_vs_fpm"]["mismatches"][0]["touchdown"], true);
  EXPECT_TRUE(result["mismatch"]);
  EXPECT_TRUE(check.close(2.0));
  EXPECT_EQ(fake->closes, 1) << "the source is closed once the thread has ended";
}

TEST(FsuipcCheckThread, AnOrdinarySampleNeverTakesThePlaceOfAPendingTouchdown) {
  auto clock = std::make_shared<FakeClock>();
  auto fake = std::make_shared<FakeFsuipc>();
  FsuipcCheck check(opener(fake), true, clock);
  check.sample(landing(-150), "approach", {"touchdown"});
  ASSERT_TRUE(eventually([&] { return pairs(check) == 1; }));

  // The thread hangs in its next FSUIPC read while the touchdown sample and then an
  // ordinary one are offered.
  fake->hang = true;
  clock->advance(0.5);
  check.sample(landing(-150), "rollout", {});
  // Makes sure the worker has already taken the rollout sample, so that the next one offered is
  // left waiting instead of replacing it.
  ASSERT_TRUE(fake->entered.wait_for(5));
  clock->advance(1.0);
  check.sample(landing(-150), "landed", {});  // the touchdown sample
  clock->advance(0.5);
  check.sample(landing(-150), "taxi in", {});  // ordinary, dropped
  // Cleared before the release, so that the read for the waiting touchdown sample does not hang
  // again.
  fake->hang = false;
  fake->release.set();

  // One pair from the approach, one from the rollout and two from the touchdown sample make 4; a
  // queued "taxi in" sample would make 5.
  ASSERT_TRUE(eventually([&] { return pairs(check) == 4; })) << pairs(check);
  const Json result = *check.result();
  const Json& record = result["readings"]["touchdown_vs_fpm"]["mismatches"][0];
  EXPECT_EQ(record["touchdown"], true);
  EXPECT_EQ(record["phase"], "landed");
  // Gives the worker time to process a sample that was wrongly queued, which would then show as a
  // fifth pair.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(pairs(check), 4) << "the ordinary sample was dropped, not queued";
}

TEST(FsuipcCheckThread, CloseStopsWaitingForAHungOpenerAfterTwoSeconds) {
  auto clock = std::make_shared<FakeClock>();
  auto fake = std::make_shared<FakeFsuipc>();
  // Set before the check exists, so the worker hangs in the opener's first read and never gets a
  // source to hand over.
  fake->hang = true;
  {
    FsuipcCheck check(opener(fake), true, clock);
    check.sample(landing(-150), "cruise", {});
    ASSERT_TRUE(fake->entered.wait_for(5));
    const auto began = std::chrono::steady_clock::now();
    // False means that the wait ran out with the thread still busy. The time is measured in real
    // seconds, as the fake clock does not move here.
    EXPECT_FALSE(check.close(2.0));
    const double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_GE(waited, 1.9);
    EXPECT_LT(waited, 10.0);
    EXPECT_EQ(fake->closes, 0) << "the hung thread still holds the source";
    EXPECT_FALSE(check.result());
  }
  // The check is gone; the read finishes on the thread's own share and the thread closes
  // the source it opened.
  fake->release.set();
  // The block above has ended, so this close can only come from the abandoned worker, after its
  // read was released.
  EXPECT_TRUE(eventually([&] { return fake->closes == 1; }));
  EXPECT_TRUE(eventually([&] { return fake.use_count() == 1; }))
      << "the thread's share is freed when it ends";
}

}  // namespace
}  // namespace acars::sim
