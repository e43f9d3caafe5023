// Filing a finished flight against the development crew centre: what is on disk after each
// way the filing can end.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "acars/common/errors.hpp"
#include "acars/common/files.hpp"
#include "acars/flight/loop/pirep_filing.hpp"
#include "tests/crewcentre/devcrew_fixture.hpp"
#include "tests/crewcentre/key_test_support.hpp"
#include "tests/tracking/tracker_probe.hpp"

namespace acars::flight {
namespace {

namespace fs = std::filesystem;
using crewcentre::Store;
using crewcentre::test::CrewTest;
using crewcentre::test::plain_system;
using crewcentre::test::TempDir;
using crewcentre::test::TestClock;

// The path carries booking id 4711, the same id filing_booking() gives. The scripted answers and
// the count of tries both match on this method and path, so the two ids have to change together.
const Json kPirepPost = {{"method", "POST"}, {"path", "/api/v1/bookings/4711/pirep"}};

Json filing_booking() {
  return {{"id", 4711},
          {"flight_number", "NVN123"},
          {"departure", {{"icao", "EDDF"}}},
          {"arrival", {{"icao", "EGLL"}}}};
}

// Three track points at latitudes 50, 51 and 52, with altitudes 0, 1000 and 2000. The repair test
// tells them apart by latitude: with index 1 taken out, 50 and 52 are left.
Json a_pirep() {
  Json track = Json::array();
  for (int i = 0; i < 3; ++i) track.push_back({{"lat", 50.0 + i}, {"lon", 8.0}, {"alt", 1000 * i}});
  return {
      {"flight_minutes", 61}, {"landing_rate_fpm", -160}, {"fuel_used_kg", 2100}, {"track", track}};
}

// Starts with a flight saved on disk and a stop flag that runs on a fake clock, so the retry waits
// pass in fake time and waited() can add them up. Members are built in the order they are
// declared, so wall and dir have to come before store, and fake before stop.
class Filing : public CrewTest {
 protected:
  void SetUp() override {
    CrewTest::SetUp();
    store.save_flight(filing_booking(), "https://crew", Json{{"phase", "arrived"}});
    ASSERT_TRUE(store.load_flight());
    hooks.log = [this](const std::string& l) { lines.push_back(l); };
    hooks.close_log = [this] { ++closed; };
    hooks.stop = &stop;
  }
  // The write hook is set through a free function and not held by the fixture, so it would outlive
  // a test that leaves early. Clearing it here keeps later tests able to write.
  void TearDown() override { test_hooks::set_write_fn({}); }

  Json file() {
    auto api = client(5);
    return file_flight(store, *api, tracking::Booking(filing_booking()), a_pirep(), hooks);
  }
  // Files against a busy crew centre; another thread calls `stop` 300 ms into the wait before
  // the second try (however long the first took on a busy machine). The filing ends at once
  // with the PIREP queued: after one try, and soon after the stop, with most of the 5 s left.
  void expect_stopped_soon(const std::function<void()>& stop) {
    crew().script(kPirepPost, {{"status", 503}, {"json", {{"detail", "down"}}}}, -1);
    // Not on the fake clock, unlike the fixture's stop flag. It carries the news of the first
    // retry line from the filing thread to the stopper thread.
    StopFlag waiting;
    hooks.log = [this, &waiting](const std::string& l) {
      lines.push_back(l);
      if (l.find("retrying (1/5)") != std::string::npos) waiting.set();
    };
    std::chrono::steady_clock::time_point stopped_at;
    std::thread stopper([&] {
      // The limit of 60 s lets the stopper thread end, and join() return, even if the retry line
      // never comes.
      waiting.wait_for(60);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      // Taken before stop() so that the measured time covers the whole reaction. The main thread
      // reads it after join(), which puts the two accesses in order.
      stopped_at = std::chrono::steady_clock::now();
      stop();
    });
    EXPECT_THROW(file(), PirepQueued);
    const auto back = std::chrono::steady_clock::now();
    stopper.join();
    // The hook set above refers to the local flag `waiting`, so it is replaced before that flag
    // goes out of scope.
    hooks.log = [this](const std::string& l) { lines.push_back(l); };
    // The first wait is 5 s and the stop comes about 0.3 s into it. A filing that slept the wait
    // out would come back some 4.7 s after the stop, well over the 2.5 s allowed here.
    EXPECT_LT(std::chrono::duration<double>(back - stopped_at).count(), 2.5);
    int tries = 0;
    for (const auto& r : crew().requests())
      tries += r["method"] == kPirepPost["method"] && r["path"] == kPirepPost["path"];
    EXPECT_EQ(tries, 1);
    EXPECT_EQ(store.pending().size(), 1u);
  }
  // The PIREPs the crew centre took.
  Json filed() { return crew().state()["pireps"]; }
  // Takes 1000 as the fake clock's first reading, so the result is the number of seconds the waits
  // have added.
  double waited() const { return fake->monotonic() - 1000.0; }

  std::shared_ptr<TestClock> wall = std::make_shared<TestClock>(1765782000.0);
  TempDir dir;
  Store store{dir.path(), wall, plain_system()};
  std::shared_ptr<FakeClock> fake = std::make_shared<FakeClock>();
  StopFlag stop{fake};
  FilingHooks hooks;
  std::vector<std::string> lines;
  int closed = 0;
};

TEST_F(Filing, FiledAtOnceLeavesNothingOnDisk) {
  Json answer = file();
  EXPECT_EQ(answer["id"], 9001);
  EXPECT_EQ(filed().size(), 1u);
  EXPECT_TRUE(store.pending().empty());
  EXPECT_FALSE(store.load_flight());
  EXPECT_EQ(lines.back(), "PIREP #9001 filed: accepted, 100 points.");
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(waited(), 0);
}

TEST_F(Filing, BusyAnswersAreRetriedWithGrowingWaits) {
  crew().script(kPirepPost, {{"status", 503}, {"json", {{"detail", "maintenance"}}}}, 2);
  Json answer = file();
  EXPECT_EQ(answer["id"], 9001);
  // The wait grows by 5 s with each failure: 5 s after the first 503, 10 s after the second, and
  // then the third try is accepted.
  EXPECT_EQ(waited(), 5 + 10);
  EXPECT_EQ(lines[0], "The crew centre is busy (HTTP 503: maintenance); retrying (1/5)...");
  EXPECT_TRUE(store.pending().empty());
  EXPECT_FALSE(store.load_flight());
}

TEST_F(Filing, FiveFailuresQueueThePirepSealedInTheOutbox) {
  crew().script(kPirepPost, {{"status", 503}, {"json", {{"detail", "down"}}}}, -1);
  try {
    file();
    FAIL() << "no PirepQueued";
  } catch (const PirepQueued& e) {
    EXPECT_STREQ(
        e.what(),
        "PIREP saved on this computer; it will be sent automatically when the connection is back.");
    EXPECT_FALSE(e.signed_out());
    EXPECT_FALSE(e.blocked());
  }
  EXPECT_EQ(waited(), 5 + 10 + 15 + 20 + 25);
  auto pending = store.pending();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].record["pirep"]["fuel_used_kg"], 2100);
  // Sealed: the file on disk does not show the PIREP's values.
  EXPECT_EQ(crewcentre::test::slurp(pending[0].path).find("fuel_used_kg"), std::string::npos);
  EXPECT_FALSE(store.load_flight());
  EXPECT_EQ(closed, 1);
}

// The failure that ended the filing decides the text and the flags. In the first case a 401 comes
// first, but the tries end on dropped connections, so the pilot is not told to sign in. A 403 with
// an HTML body counts as blocked and the PIREP is queued, not refused.
TEST_F(Filing, FlagsFollowTheLastFailureOnly) {
  const Json unsigned_in = Json::parse(R"({"status": 401, "json": {"detail": "Not signed in."}})");
  const Json busy = Json::parse(R"({"status": 503, "json": {"detail": "x"}})");
  const Json dropped = Json::parse(R"({"drop": true})");
  const Json proxy = Json::parse(R"({"status": 403, "body": "<html>Blocked</html>"})");
  struct Case {
    std::vector<Json> answers;
    bool signed_out, blocked;
    std::string text;
  };
  const std::vector<Case> cases{
      {std::vector<Json>{unsigned_in, busy, dropped}, false, false,
       "PIREP saved on this computer; it will be sent automatically when the connection is back."},
      {std::vector<Json>{unsigned_in}, true, false,
       "PIREP saved on this computer; it will be sent automatically once you sign in again."},
      {std::vector<Json>{proxy}, false, true,
       "PIREP saved on this computer; it will be sent again automatically."},
  };
  for (const auto& c : cases) {
    // Clears the previous case's last answer, which was scripted with -1 and would otherwise go on
    // answering.
    crew().reset();
    // The last answer stands for every attempt after the listed ones.
    for (std::size_t i = 0; i + 1 < c.answers.size(); ++i)
      crew().script(kPirepPost, c.answers[i], 1);
    crew().script(kPirepPost, c.answers.back(), -1);
    try {
      file();
      ADD_FAILURE() << c.text;
    } catch (const PirepQueued& e) {
      EXPECT_EQ(e.what(), c.text);
      EXPECT_EQ(e.signed_out(), c.signed_out) << c.text;
      EXPECT_EQ(e.blocked(), c.blocked) << c.text;
    }
    // The store is shared by the three cases, so a count of 1 after each means that filing the
    // same booking again does not pile up entries in the outbox.
    EXPECT_EQ(store.pending().size(), 1u);
  }
}

// The error's loc names track index 1, so that point is dropped and the PIREP goes out again at
// once. The 422 is scripted for one request, which lets the second try through.
TEST_F(Filing, A422IsRepairedOnceAndFiledWithoutAWait) {
  crew().script(kPirepPost,
                {{"status", 422},
                 {"json",
                  {{"detail",
                    {{{"loc", {"body", "track", 1, "lat"}},
                      {"msg", "not a number"},
                      {"type", "float_parsing"}}}}}}},
                1);
  Json answer = file();
  EXPECT_EQ(answer["id"], 9001);
  EXPECT_EQ(waited(), 0);
  Json taken = filed();
  ASSERT_EQ(taken.size(), 1u);
  const Json& track = taken[0]["pirep"]["track"];
  ASSERT_EQ(track.size(), 2u);
  EXPECT_EQ(track[0]["lat"], 50.0);
  EXPECT_EQ(track[1]["lat"], 52.0);
  EXPECT_EQ(
      lines[0],
      "The crew centre couldn't take some readings in the PIREP; filing it again without them...");
  EXPECT_TRUE(store.pending().empty());
}

TEST_F(Filing, RefusalsMoveThePirepToTheFailedFolder) {
  // The 422 is scripted without end, so the repaired filing is refused as well and the repair is
  // not tried over and over. The 400 names no reading that could be taken out.
  const Json refusals[] = {
      {{"status", 422},
       {"json",
        {{"detail", {{{"loc", {"body", "track", 0, "lat"}}, {"msg", "bad"}, {"type", "x"}}}}}}},
      {{"status", 400}, {"json", {{"detail", "Booking already closed"}}}},
  };
  for (const auto& refusal : refusals) {
    crew().reset();
    crew().script(kPirepPost, refusal, -1);
    EXPECT_THROW(file(), ApiError);
    EXPECT_TRUE(store.pending().empty());
    EXPECT_FALSE(store.load_flight());
    EXPECT_EQ(waited(), 0);
    EXPECT_TRUE(lines.back().starts_with("The PIREP was refused; its values are saved in "))
        << lines.back();
  }
  auto failed = store.failed();
  // Both refusals land in the same store, so there are two records; index 1 is the later one, the
  // 400, with its detail text kept as the reason.
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[1].record["refused"], "Booking already closed");
}

// A full disk: the saved flight is claimed only when it is there, and the PIREP is printed in
// full for filing by hand.
TEST_F(Filing, AFullDiskSaysWhatIsSavedAndPrintsThePirep) {
  // The order matters: the flight saved in SetUp is still there for the first pass, and the second
  // pass removes it.
  for (const bool flight_on_disk : {true, false}) {
    SCOPED_TRACE(flight_on_disk ? "with the flight saved earlier" : "with nothing saved");
    crew().reset();
    lines.clear();
    if (!flight_on_disk) store.clear_flight();
    crew().script(kPirepPost, {{"status", 503}, {"json", {{"detail", "down"}}}}, -1);
    // Acts like write(2) on a full disk: -1 reports the failure and errno tells the cause, which
    // the message gives as "(the disk is full)".
    test_hooks::set_write_fn([](int, const void*, std::size_t) -> ssize_t {
      errno = ENOSPC;
      return -1;
    });
    try {
      file();
      ADD_FAILURE() << "no error";
    } catch (const PirepQueued&) {
      ADD_FAILURE() << "queued although nothing could be written";
    } catch (const Failure& e) {
      const std::string text = e.what();
      EXPECT_NE(text.find("(the disk is full)"), std::string::npos) << text;
      EXPECT_EQ(text.find("The flight stays saved") != std::string::npos, flight_on_disk) << text;
      EXPECT_EQ(text.find("Nothing of it could be saved") != std::string::npos, !flight_on_disk)
          << text;
    }
    test_hooks::set_write_fn({});
    EXPECT_TRUE(store.pending().empty());
    EXPECT_EQ(store.load_flight().has_value(), flight_on_disk);
    EXPECT_EQ(
        std::count(lines.begin(), lines.end(),
                   "The PIREP, to file by hand on the crew centre website: " + to_text(a_pirep())),
        1)
        << testing::PrintToString(lines);
  }
}

TEST_F(Filing, AStopDuringTheWaitsEndsAtOnceWithThePirepQueued) {
  StopFlag real_stop;
  // The fixture's fake flag would pass the 5 s wait in an instant and leave the stopper thread
  // nothing to interrupt, so this test brings a flag without the fake clock.
  hooks.stop = &real_stop;
  expect_stopped_soon([&] { real_stop.set(); });
}

TEST_F(Filing, TheFrontEndsStopQuestionEndsTheWaitsToo) {
  // Stays unset for the whole test, so the should_stop question alone can end the wait.
  StopFlag never_set;
  hooks.stop = &never_set;
  // Atomic because the stopper thread sets it while the filing thread asks.
  std::atomic<bool> closing{false};
  hooks.should_stop = [&closing] { return closing.load(); };
  expect_stopped_soon([&] { closing = true; });
}

// Readings that are missing are left out of the list, and with none at all the text is empty
// instead of a pair of empty brackets. Notes are trimmed at both ends and cut at 2,000 characters,
// so 2,500 give 2,000.
TEST(FilingTexts, FuelReadingsAndNotes) {
  tracking::FlightTracker tr([] { return 1.8e9; });
  EXPECT_EQ(detail::fuel_readings(tr), "");
  state_of(tr).fuel_takeoff = 12345;
  state_of(tr).fuel_landing = 9876;
  state_of(tr).fuel_end = 9500;
  EXPECT_EQ(detail::fuel_readings(tr), " (take-off 12,345, landing 9,876, block on 9,500 kg)");
  state_of(tr).fuel_takeoff.reset();
  state_of(tr).fuel_end.reset();
  EXPECT_EQ(detail::fuel_readings(tr), " (landing 9,876 kg)");
  EXPECT_EQ(pirep_notes(std::string(2500, 'n')).size(), 2000u);
  EXPECT_EQ(pirep_notes("   \n "), "");
  EXPECT_EQ(pirep_notes("  smooth ride "), "smooth ride");
}

}  // namespace
}  // namespace acars::flight
