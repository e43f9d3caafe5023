// The PMDG feed's thread over a scripted link: full and short blocks, the comparison and the
// report, a failing link, the bounded close, the start with the options files, and this
// system's SimConnect stand-in.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "acars/aircraft/pmdg.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/files.hpp"
#include "acars/common/thread.hpp"
#include "acars/sim/addon_links.hpp"
#include "tests/support/temp_dir.hpp"

namespace acars::aircraft::pmdg {
namespace {

// The feed's and listing's daemon threads are joined before the process ends.
class PmdgFeedDaemons final : public ::testing::Environment {
 public:
  // Runs once after the last test. A feed's bounded close may give up on a busy thread, as one
  // test below has it do on purpose, so a thread can outlive its test. If one is still running
  // when this wait ends, the run fails.
  void TearDown() override { EXPECT_TRUE(wait_for_daemons(10)); }
};
// GoogleTest owns the environment from here on, so nothing deletes it. The constant is there for
// its initialiser, which registers the environment before main starts the tests.
const ::testing::Environment* const kPmdgFeedDaemons =
    ::testing::AddGlobalTestEnvironment(new PmdgFeedDaemons);

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// What the scripted link hands out, shared with the test.
struct Script {
  // The feed's thread reaches these fields through the link while the test reads and changes them,
  // so both sides take this lock as long as the thread may be running.
  std::mutex mu;
  std::deque<Bytes> payloads;
  // Makes the next poll throw. Payloads still queued are then not handed out.
  bool quit = false;
  double poll_block_s = 0;
  // Counted on entry to poll, before it sleeps, so a value above zero tells a test that the thread
  // has reached the link.
  int polls = 0;
  int closes = 0;

  void push(Bytes b) {
    std::lock_guard lk(mu);
    payloads.push_back(std::move(b));
  }
};

// Shares ownership of the script, so a thread that runs on after its test has returned still has a
// live script to lock.
class ScriptedLink final : public Link {
 public:
  explicit ScriptedLink(std::shared_ptr<Script> s) : s_(std::move(s)) {}
  std::vector<Bytes> poll() override {
    double block_s = 0;
    {
      // A first short lock counts the poll and copies the delay. The sleep has to happen outside
      // the lock, or a test waiting to see the count would be held up for the whole delay.
      std::lock_guard lk(s_->mu);
      ++s_->polls;
      block_s = s_->poll_block_s;
    }
    if (block_s > 0) std::this_thread::sleep_for(std::chrono::duration<double>(block_s));
    // The lock is taken afresh after the sleep, so a quit or a payload that arrived meanwhile
    // counts in this same poll.
    std::lock_guard lk(s_->mu);
    if (s_->quit) throw ConnectionFailure("MSFS closed");
    std::vector<Bytes> out(s_->payloads.begin(), s_->payloads.end());
    s_->payloads.clear();
    return out;
  }
  void close() override {
    std::lock_guard lk(s_->mu);
    ++s_->closes;
  }

 private:
  std::shared_ptr<Script> s_;
};

// The maker holds its own share of the script and ignores the model, so it serves the 737 and the
// 777 alike.
LinkMaker scripted(const std::shared_ptr<Script>& s) {
  return [s](const Model&) { return std::make_unique<ScriptedLink>(s); };
}

// Asks the condition again every 5 ms until it holds or the time is up. It asks before it looks at
// the clock, so a condition that already holds passes at once.
template <class F>
bool soon(F done, double seconds = 10) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

Bytes block737(std::initializer_list<std::pair<std::size_t, std::uint8_t>> set,
               std::size_t size = k737.size) {
  Bytes b(size, 0);
  // at() throws for an offset beyond the block, so a wrong offset ends the test rather than
  // writing outside the vector.
  for (const auto& [at, v] : set) b.at(at) = v;
  return b;
}

TEST(PmdgFeed, TakesFullBlocksIgnoresAShortOneAndReportsWhatItCompared) {
  auto script = std::make_shared<Script>();
  DataFeed feed(k737, scripted(script), 0.01);
  EXPECT_TRUE(feed.applied().empty());
  EXPECT_TRUE(feed.overrides().empty());

  script->push(block737({{385, 1}, {612, 1}, {506, 2}}));  // beacon, transponder, gear down
  ASSERT_TRUE(soon([&] { return feed.updates() == 1; }));
  const Json applied = feed.applied();
  EXPECT_EQ(applied["beacon"], true);
  EXPECT_FALSE(applied.contains("transponder")) << "the 737's transponder is not applied";
  EXPECT_EQ(feed.overrides().json()["transponder"], true);

  // No bytes are set, since the beacon's offset of 385 would be outside these 100 bytes. The block
  // is refused for its length: the error appears, while the count of updates and the earlier
  // values stay.
  script->push(block737({}, 100));
  ASSERT_TRUE(soon([&] { return !feed.error().empty(); }));
  EXPECT_EQ(feed.error(), "block of 100 bytes, expected 916");
  EXPECT_EQ(feed.updates(), 1);
  EXPECT_EQ(feed.applied()["beacon"], true) << "the last full block stays current";

  tracking::Snapshot s;
  s.beacon = true;      // agrees
  s.strobes = true;     // differs
  s.gear_down = false;  // differs
  // The block holds beacon on, strobes off (byte 384 is 0) and gear down. The first comparison
  // gives one agreement and two differences; in the second only the gear changes sides, which
  // leaves 2/0, 0/2 and 1/1.
  feed.compare(s);
  s.gear_down = true;
  feed.compare(s);
  const Json report = feed.report();
  EXPECT_EQ(report["aircraft"], "737");
  EXPECT_EQ(report["updates"], 1);
  EXPECT_EQ(report["turned_on"], 0);
  EXPECT_EQ(report["error"], "block of 100 bytes, expected 916");
  EXPECT_EQ(report["last"].size(), 10u) << "every reported key the 737 decodes";
  EXPECT_EQ(report["last"]["gear_down"], true);
  // In the order of first comparison; the 737 decodes no parking brake to compare.
  EXPECT_EQ(to_text(report["compared"]),
            to_text(Json::parse(R"({"beacon": {"agree": 2, "differ": 0},
              "strobes": {"agree": 0, "differ": 2}, "gear_down": {"agree": 1, "differ": 1}})")));
  feed.close();
  EXPECT_EQ(script->closes, 1);
}

TEST(PmdgFeed, AFailingLinkClearsTheBlockAndIsReported) {
  auto script = std::make_shared<Script>();
  DataFeed feed(k777, scripted(script), 0.01);
  Bytes b(k777.size, 0);
  b[112] = 1;
  script->push(b);
  ASSERT_TRUE(soon([&] { return feed.updates() == 1; }));
  {
    // The thread reads this flag inside poll, so it is set under the same lock.
    std::lock_guard lk(script->mu);
    script->quit = true;
  }
  ASSERT_TRUE(soon([&] { return !feed.error().empty(); }));
  EXPECT_EQ(feed.error(), "ConnectionFailure: MSFS closed");
  EXPECT_TRUE(feed.applied().empty()) << "after a thread error no values are applied";
  EXPECT_FALSE(feed.report().contains("last"));
  // The test doesn't call close on this feed; the thread closes the link itself after the failure.
  // The error can be seen before that has happened, so the count is waited for.
  ASSERT_TRUE(soon([&] {
    std::lock_guard lk(script->mu);
    return script->closes == 1;
  }));
  feed.set_error("options file: later");
  EXPECT_EQ(feed.error(), "ConnectionFailure: MSFS closed") << "the thread's error stands";
}

TEST(PmdgFeed, CloseWaitsAtMostASecondForABusyThread) {
  auto script = std::make_shared<Script>();
  // No lock is needed, as the thread doesn't exist yet. Two seconds is longer than the close may
  // wait, so the close has to give up.
  script->poll_block_s = 2;
  auto feed = std::make_unique<DataFeed>(k737, scripted(script), 0.01);
  ASSERT_TRUE(soon([&] {
    std::lock_guard lk(script->mu);
    return script->polls > 0;
  }));
  const auto t0 = std::chrono::steady_clock::now();
  feed->close();
  // The destructor is timed too. If it waited another second after the close had given up, the
  // total would be about 2 and break the upper limit of 1.9.
  feed.reset();
  const double waited =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(waited, 0.9);
  EXPECT_LT(waited, 1.9);
  // The thread ends on its own share and closes its link.
  ASSERT_TRUE(soon([&] {
    std::lock_guard lk(script->mu);
    return script->closes == 1;
  }));
}

TEST(PmdgFeed, OnThisSystemTheDataLinkFailsWithTheSimConnectText) {
  DataFeed feed(k737, sim::pmdg_links());
  ASSERT_TRUE(soon([&] { return !feed.error().empty(); }));
  EXPECT_EQ(feed.error(), "ConnectionFailure: SimConnect.dll not found (SimConnect needs Windows)");
  const Json report = feed.report();
  EXPECT_EQ(report["error"], feed.error());
  EXPECT_EQ(report["updates"], 0);
  EXPECT_TRUE(feed.applied().empty());
  // No block ever arrived, so there is nothing to set against the beacon and the comparison must
  // leave no entry in the report.
  tracking::Snapshot s;
  s.beacon = true;
  feed.compare(s);
  EXPECT_FALSE(feed.report().contains("compared"));
  feed.close();
}

TEST(PmdgStart, SwitchesTheOptionsOnTellsThePilotAndKeepsTheProblems) {
  test::TempDir dir("pmdg-start");
  // Must sit under the folder that the environment function below gives for LOCALAPPDATA, or start
  // finds no packages.
  const fs::path packages =
      dir.path() / "local/Packages/Microsoft.FlightSimulator_8wekyb3d8bbwe/LocalState/packages";
  for (const char* p : {"pmdg-aircraft-736", "pmdg-aircraft-738"}) {
    fs::create_directories(packages / p / "work");
    atomic_write(packages / p / "work" / "737_Options.ini", "[SDK]\nEnableDataBroadcast=0\n");
  }
  // A file far too large for an options file is not read.
  fs::create_directories(packages / "pmdg-aircraft-739/work");
  atomic_write(packages / "pmdg-aircraft-739/work/737NG3_Options.ini", "[SDK]\n");
  // 5 shifted left by 20 is 5,242,880 bytes. The file is left out of the count of 2 below and
  // shows up in the feed's error instead.
  fs::resize_file(packages / "pmdg-aircraft-739/work/737NG3_Options.ini", std::size_t{5} << 20);
  const Environment env = [&](std::string_view name) -> std::optional<std::string> {
    if (name == "LOCALAPPDATA") return (dir.path() / "local").string();
    return std::nullopt;
  };
  auto script = std::make_shared<Script>();
  std::vector<std::string> lines;
  const LogLine log = [&](const std::string& line) { lines.push_back(line); };

  auto feed = start("737-800 Norvane Air", log, env, scripted(script));
  ASSERT_TRUE(feed) << "a 737 package is installed";
  EXPECT_EQ(feed->family(), "737");
  EXPECT_EQ(feed->turned_on(), 2);
  EXPECT_EQ(lines, std::vector<std::string>{
                       "PMDG 737: switched on its data for Norvane (2 options files). It counts "
                       "from the next time you start the simulator."});
  EXPECT_EQ(feed->error(), "options file: 737NG3_Options.ini: system failure");
  feed->close();

  // The next flight finds them on.
  lines.clear();
  // Without the oversized file there is no problem left to report. The other two were rewritten by
  // the first start, so this one switches nothing on and has nothing to tell the pilot.
  fs::remove_all(packages / "pmdg-aircraft-739");
  auto next = start("PMDG 737-800", log, env, scripted(script));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->turned_on(), 0);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(next->report()["turned_on"], 0);
  next->close();
}

}  // namespace
}  // namespace acars::aircraft::pmdg
