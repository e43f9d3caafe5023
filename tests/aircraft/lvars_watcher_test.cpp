/*
 * Checks that LvarWatcher reads its names in passes, keeps the answers and holds back after a
 * failure, all against an in-memory FSUIPC. The fixture owns the clock, the fake state, the shared
 * LvarRequests and a count of openings, and the openers it builds share these with the test.
 * sample() hands a pass to another thread, so tests poll with soon() before they look at results,
 * while checks follow sample_now() directly. The watcher's 20 s wait runs on the fake clock;
 * soon(), the gate and the pausing link use real time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "acars/aircraft/lvars.hpp"
#include "acars/common/clock.hpp"
#include "acars/common/thread.hpp"
#include "acars/sim/fsuipc_lvars.hpp"
#include "tools/fsuipc/fake_fsuipc.hpp"

namespace acars::aircraft {
namespace {

using sim::fake::FakeFsuipcState;

// Waits up to 10 s of real time for `done`.
template <class F>
bool soon(F done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One more look after the last sleep, so a condition met during the final 10 ms still counts.
  return done();
}

// A gate a connection factory waits at until the test opens it.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false;
  bool open = false;
  // Announces the arrival under the lock, then parks. The wait gives up mu, so was_entered() and
  // release() can get in meanwhile; if release() came first, the predicate is already true and the
  // thread goes straight through.
  void pass() {
    std::unique_lock lock(mu);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
  }
  void release() {
    // Setting open under mu keeps a thread in pass() from testing the old value and then sleeping
    // through the notification.
    const std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
  bool was_entered() {
    const std::lock_guard lock(mu);
    return entered;
  }
};

// A link that pauses before each exchange, so that threads without a common lock would take
// turns in the middle of their requests.
class PausingLink final : public LvarLink {
 public:
  explicit PausingLink(std::unique_ptr<LvarLink> inner) : inner_(std::move(inner)) {}
  void write(const std::vector<LvarPut>& puts) override {
    pause();
    inner_->write(puts);
  }
  double read_double(int offset) override {
    pause();
    return inner_->read_double(offset);
  }
  std::string version_text() const override { return inner_->version_text(); }
  void close() override { inner_->close(); }

 private:
  // Real time, not the fake clock: the thread really has to yield for the other watcher to get a
  // turn.
  static void pause() { std::this_thread::sleep_for(std::chrono::microseconds(200)); }
  std::unique_ptr<LvarLink> inner_;
};

struct WatcherOverFake : ::testing::Test {
  // The members are built in this order, and requests takes clock, so clock has to stay above it.
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<FakeFsuipcState> fsuipc = std::make_shared<FakeFsuipcState>();
  std::shared_ptr<LvarRequests> requests = std::make_shared<LvarRequests>(clock);
  std::shared_ptr<std::atomic<int>> opens = std::make_shared<std::atomic<int>>(0);

  LvarOpener opener() {
    // Captures copies of the shared pointers and not the fixture, so a pass still running on
    // another thread keeps what it uses alive.
    return [fsuipc = fsuipc, clock = clock, opens = opens] {
      ++*opens;
      return sim::open_lvar_link(sim::Connector{sim::fake::links_to(fsuipc, clock), {}});
    };
  }
  // Opens pausing links; the first `together` openings wait for each other, so their passes
  // begin at the same moment.
  LvarOpener pausing_opener(const std::shared_ptr<std::latch>& together) {
    return [inner = opener(), together] {
      OpenedLvarLink opened = inner();
      // Each opening counts the latch down by one and blocks until it reaches zero. With a latch
      // of 2, a lone opening would hang, so the count has to match the number of openings the test
      // brings about.
      together->arrive_and_wait();
      opened.link = std::make_unique<PausingLink>(std::move(opened.link));
      return opened;
    };
  }
  std::unique_ptr<LvarWatcher> watcher(std::vector<std::string> names,
                                       const std::string& title = "FlyByWire A320neo") {
    return std::make_unique<LvarWatcher>(std::move(names), title, opener(), kLvarWaitS, requests);
  }
  // Lets background passes end before the next test starts, so none of them runs on into it.
  void TearDown() override { wait_for_daemons(10); }
};

TEST_F(WatcherOverFake, TwentyNamesInOnePassOnItsOwnThread) {
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) {
    names.push_back("N" + std::to_string(i));
    // Leaves out N9 and N19, so 18 of the 20 names have an answer while all 20 are asked for.
    if (i % 10 != 9) fsuipc->set_lvar(names.back(), i);
  }
  // Longer than the 128 characters the report keeps of a title.
  const std::string title(140, 'T');
  auto w = watcher(names, title);
  w->sample();
  ASSERT_TRUE(soon([&] { return w->samples() == 1; }));
  EXPECT_EQ(fsuipc->lvar_requests.size(), 20u);
  const auto values = w->values();
  EXPECT_EQ(values.size(), 18u);
  EXPECT_EQ(values.at("N3"), 3);
  EXPECT_FALSE(values.contains("N9"));
  const Json report = w->report();
  EXPECT_EQ(report["aircraft"], std::string(128, 'T'));
  EXPECT_EQ(report["samples"], 1);
  EXPECT_EQ(report["names"]["N3"], (Json{{"answered", 1}, {"values", {3.0}}}));
  EXPECT_EQ(report["names"]["N19"], (Json{{"answered", 0}, {"values", Json::array()}}));
  EXPECT_FALSE(report.contains("error"));
  EXPECT_EQ(*opens, 1);
  w->close();
  EXPECT_EQ(fsuipc->closes, 1);
}

TEST_F(WatcherOverFake, ValuesAreDistinctInOrderAndAtMostEight) {
  auto w = watcher({"FLAPS"});
  for (int pass = 0; pass < 12; ++pass) {
    // The passes read 0, 1, 0, 3, 0, 5, 0, 7, 0, 9, 0, 11: twelve answers but seven distinct
    // values, as the returning 0 is listed once.
    fsuipc->set_lvar("FLAPS", pass % 2 == 0 ? 0 : pass);
    w->sample_now();
  }
  const Json report = w->report();
  EXPECT_EQ(report["samples"], 12);
  EXPECT_EQ(report["names"]["FLAPS"]["answered"], 12);
  EXPECT_EQ(report["names"]["FLAPS"]["values"], (Json{0.0, 1.0, 3.0, 5.0, 7.0, 9.0, 11.0}));
  // 13 takes the eighth and last place in the list; 15 then finds it full and reaches values()
  // alone.
  fsuipc->set_lvar("FLAPS", 13);
  w->sample_now();
  fsuipc->set_lvar("FLAPS", 15);
  w->sample_now();
  EXPECT_EQ(w->report()["names"]["FLAPS"]["values"].size(), 8u);
  EXPECT_EQ(w->report()["names"]["FLAPS"]["values"].back(), 13.0);
  EXPECT_EQ(w->values().at("FLAPS"), 15) << "the latest value is kept all the same";
  EXPECT_EQ(*opens, 1) << "one connection kept between passes";
}

TEST_F(WatcherOverFake, AFailureWaitsTwentySecondsAndAGoodPassClearsIt) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto works = std::make_shared<std::atomic<bool>>(false);
  fsuipc->set_lvar("A", 1);
  LvarWatcher w(
      {"A"}, "A320",
      [=, inner = opener()] {
        // Counted before the throw, so failed attempts show up in calls too.
        ++*calls;
        if (!*works) throw sim::UIPCError("FSUIPC runs on Windows only");
        return inner();
      },
      kLvarWaitS, requests);
  w.sample_now();
  EXPECT_EQ(w.failed(), "UIPCError: FSUIPC runs on Windows only");
  EXPECT_EQ(w.samples(), 0);
  EXPECT_EQ(w.report()["error"], "UIPCError: FSUIPC runs on Windows only");

  *works = true;
  // The opener would succeed from here on, so only the wait can hold a pass back: 19.9 s is just
  // short of 20, and the 0.2 s added below makes 20.1.
  clock->advance(19.9);
  w.sample();
  w.last_reading();
  // A pass started by mistake would run on its own thread, so it gets some real time to show
  // itself before the count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(*calls, 1) << "no pass within 20 s of the failure";

  clock->advance(0.2);
  w.sample();
  ASSERT_TRUE(soon([&] { return w.samples() == 1; }));
  EXPECT_EQ(*calls, 2);
  EXPECT_EQ(w.failed(), "");
  EXPECT_FALSE(w.report().contains("error"));
}

TEST_F(WatcherOverFake, AReadErrorDropsTheConnectionAndTheNextPassOpensANewOne) {
  fsuipc->set_lvar("A", 1);
  auto w = watcher({"A"});
  w->sample_now();
  EXPECT_EQ(w->samples(), 1);
  // The link is already open, so this failure hits a read and not the opening.
  fsuipc->mode = FakeFsuipcState::kFail;
  w->sample_now();
  EXPECT_EQ(w->failed(), "UIPCError: FSUIPC stopped answering (error 5)");
  EXPECT_EQ(w->samples(), 1);
  EXPECT_EQ(fsuipc->closes, 1);
  fsuipc->mode = FakeFsuipcState::kAnswer;
  clock->advance(20);
  w->sample_now();
  EXPECT_EQ(w->samples(), 2);
  EXPECT_EQ(w->failed(), "");
  EXPECT_EQ(*opens, 2);
}

TEST_F(WatcherOverFake, TwoWatchersSamplingAtOnceNeverInterleaveTheirRequests) {
  std::vector<std::string> a, b;
  for (int i = 0; i < 10; ++i) {
    a.push_back("A" + std::to_string(i));
    b.push_back("B" + std::to_string(i));
    // Every other name stays silent, so requests poll and take long.
    if (i % 2 == 0) {
      fsuipc->set_lvar(a.back(), i);
      // B values lie 100 above the A values, so an answer that went to the wrong watcher would be
      // noticed.
      fsuipc->set_lvar(b.back(), 100 + i);
    }
  }
  auto together = std::make_shared<std::latch>(2);
  auto first =
      std::make_unique<LvarWatcher>(a, "A320", pausing_opener(together), kLvarWaitS, requests);
  auto second =
      std::make_unique<LvarWatcher>(b, "B737", pausing_opener(together), kLvarWaitS, requests);
  // Switched on before either watcher starts, so the record holds every exchange of both passes.
  fsuipc->record = true;
  first->sample();
  second->sample();
  ASSERT_TRUE(soon([&] { return first->samples() == 1 && second->samples() == 1; }));
  EXPECT_EQ(first->values().at("A4"), 4);
  EXPECT_EQ(second->values().at("B4"), 104);

  // Each request is its marker, its request word and name, then reads of its slot alone (the
  // handshakes' exchanges aside).
  const auto is_slot = [](int offset) {
    return std::find(kLvarSlots.begin(), kLvarSlots.end(), offset) != kLvarSlots.end();
  };
  int requests_seen = 0;
  // Holds the slot named by the latest marker; -1 is no slot, so a request before the first marker
  // fails the comparison. If the two watchers interleaved, one's marker could fall between the
  // other's marker and its request, and the word or the read would no longer match.
  int slot = -1;
  for (const auto& exchange : fsuipc->exchanges) {
    ASSERT_FALSE(exchange.empty());
    const auto& first_item = exchange.front();
    if (first_item.write && exchange.size() == 1 && is_slot(first_item.offset)) {
      slot = first_item.offset;
      ++requests_seen;
    } else if (first_item.write && first_item.offset == kLvarRequest) {
      ASSERT_EQ(exchange.size(), 2u);
      std::uint32_t word = 0;
      // Copied out and not cast, since a byte buffer need not be aligned for a 32-bit read.
      std::memcpy(&word, first_item.bytes.data(), 4);
      EXPECT_EQ(static_cast<int>(word), slot);
    } else if (!first_item.write && is_slot(first_item.offset)) {
      EXPECT_EQ(first_item.offset, slot);
    }
  }
  // Ten names for each of two watchers; the silent names are requested as well.
  EXPECT_EQ(requests_seen, 20);
}

TEST_F(WatcherOverFake, APassThatOutlivesCloseEndsOnItsOwnShare) {
  fsuipc->set_lvar("A", 1);
  auto gate = std::make_shared<Gate>();
  auto w = std::make_unique<LvarWatcher>(
      std::vector<std::string>{"A", "B"}, "A320",
      [gate, inner = opener()] {
        gate->pass();
        return inner();
      },
      kLvarWaitS, requests);
  w->sample();
  // The pass has to be inside the opener before close(), or it might never open the connection
  // whose closing is checked at the end.
  ASSERT_TRUE(soon([&] { return gate->was_entered(); }));
  const auto started = std::chrono::steady_clock::now();
  // The gate is still shut, so the pass cannot finish and close() has to give up after its 0.05 s
  // limit. The bound of 2 s leaves room for a slow machine.
  w->close(0.05);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  // The watcher is destroyed while its pass is still parked in the opener; the lambda's own
  // pointer keeps the gate alive.
  w.reset();
  gate->release();
  // The fake's records are read only after the pass has ended, so nothing still writes to them.
  ASSERT_TRUE(wait_for_daemons(10));
  EXPECT_TRUE(fsuipc->lvar_requests.empty()) << "a closed watcher asks nothing";
  EXPECT_EQ(fsuipc->closes, 1) << "the pass dropped the connection it opened";
}

TEST_F(WatcherOverFake, LastReadingWaitsForItsPassAndSkipsAFailedWatcher) {
  fsuipc->set_lvar("A", 2);
  auto w = watcher({"A"});
  // No soon() follows, because the pass has to be complete when last_reading() returns.
  w->last_reading();
  EXPECT_EQ(w->samples(), 1);
  EXPECT_EQ(w->values().at("A"), 2);

  auto broken = std::make_unique<LvarWatcher>(
      std::vector<std::string>{"A"}, "A320",
      []() -> OpenedLvarLink { throw sim::UIPCError("no FSUIPC"); }, kLvarWaitS, requests);
  broken->sample_now();
  // 60 s is well past the 20 s wait, so it is the earlier failure, and not the wait, that makes
  // last_reading() skip this watcher.
  clock->advance(60);
  broken->last_reading();
  EXPECT_EQ(broken->samples(), 0);
  EXPECT_EQ(broken->failed(), "UIPCError: no FSUIPC");
}

}  // namespace
}  // namespace acars::aircraft
