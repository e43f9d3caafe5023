/*
 * Checks the flight log from file name to contents: which name a booking gets, when an existing
 * file is carried on, and what a reader gets back. The fixture makes logs in a temporary folder on
 * a clock the tests move by hand, so names and time stamps are exact. Several tests make one log,
 * let it go and make another on the same folder to play a restart; with a key, the second has to
 * open the first before it may continue it.
 */
#include "acars/crewcentre/flightlog.hpp"

#include <string>
#include <vector>

#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include "acars/crewcentre/seal.hpp"
#include "acars/crewcentre/store.hpp"
#include "key_test_support.hpp"

namespace acars::crewcentre {
namespace {

namespace fs = std::filesystem;
using test::mode_of;
using test::names_in;
using test::plain_system;
using test::slurp;
using test::spit;
using test::TempDir;
using test::TestClock;

Json booking(const std::string& number = "NVA12") {
  return Json{{"id", 77},
              {"flight_number", number},
              {"departure", {{"icao", "EFHK"}}},
              {"arrival", {{"icao", "ESSA"}}},
              {"aircraft", {{"registration", "OH-LXA"}, {"icao", "A320"}}}};
}

class FlightLogTest : public ::testing::Test {
 protected:
  // A key gives a sealed log, nullopt a plain one. Two calls with the same key on the same day
  // arrive at the same file.
  FlightLog make(std::optional<SecretBytes> k, std::optional<std::string> support = std::nullopt) {
    return FlightLog(dir.path() / "logs", booking(), clock, std::move(k), std::move(support),
                     "1.2.3");
  }
  TempDir dir;
  // Shared with the logs, so moving it also moves the time of logs already made.
  std::shared_ptr<TestClock> clock =
      std::make_shared<TestClock>(1765782000.0);  // 2025-12-15 07:00:00Z
  SecretBytes key{std::string(32, 'K')};
};

// The slug keeps letters and digits, is cut at 20 characters and falls back to "flight" when the
// number is empty or absent.
TEST(FlightSlug, Cases) {
  EXPECT_EQ(flight_slug(Json{{"flight_number", "VA 123/A"}}), "VA123A");
  EXPECT_EQ(flight_slug(Json{{"flight_number", ""}}), "flight");
  EXPECT_EQ(flight_slug(Json::object()), "flight");
  EXPECT_EQ(flight_slug(Json{{"flight_number", std::string(30, 'X')}}), std::string(20, 'X'));
  EXPECT_TRUE(is_plain_log_name("2026-01-02_VA123_77.txt"));
  EXPECT_TRUE(is_plain_log_name("2026-01-02_VA123_77-2.txt"));
  EXPECT_FALSE(is_plain_log_name("notes.txt"));
  EXPECT_FALSE(is_plain_log_name("2026-01-02_VA123_77.flog"));
  EXPECT_FALSE(is_plain_log_name("2026-01-02_VA_123_x.txt"));
}

TEST_F(FlightLogTest, SealedLogResumesAfterTheEndMark) {
  {
    FlightLog log = make(key);
    ASSERT_TRUE(log.path().has_value());
    EXPECT_EQ(log.path()->filename(), "2025-12-15_NVA12_77.flog");
    log.start(booking());
    // One call with a line break makes two rows, each with its own stamp.
    log.write("two\nlines");
    log.close();
    EXPECT_EQ(mode_of(*log.path()), 0600u);
  }
  // An hour on but still the same day, so the name is unchanged and the Resumed line reads 08:00.
  clock->sleep(3600);
  FlightLog again = make(key);
  ASSERT_TRUE(again.path().has_value());
  EXPECT_EQ(again.path()->filename(), "2025-12-15_NVA12_77.flog");
  again.start(booking(), true);
  std::string bytes = slurp(*again.path());
  auto text = read_log(bytes, key.view());
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->problems, 0);
  // The first log's end mark is now followed by a row, so it no longer closes the file.
  EXPECT_FALSE(text->closed);
  EXPECT_EQ(text->lines,
            (std::vector<std::string>{"2025-12-15 07:00:00Z  --- Started: NVA12 EFHK-ESSA, OH-LXA "
                                      "(booking 77, ACARS 1.2.3) ---",
                                      "2025-12-15 07:00:00Z  two", "2025-12-15 07:00:00Z  lines",
                                      "2025-12-15 08:00:00Z  --- Resumed: NVA12 EFHK-ESSA, OH-LXA "
                                      "(booking 77, ACARS 1.2.3) ---"}));
  EXPECT_EQ(FlightLog::read(*again.path(), key.view()), text->lines);
  EXPECT_TRUE(FlightLog::read(*again.path(), std::nullopt).empty());
}

TEST_F(FlightLogTest, TornLastLineIsEndedBeforeCarryingOn) {
  fs::path path;
  {
    // No close() here, as after a crash: no end mark is written and "two" is the last row.
    FlightLog log = make(key);
    log.write("one");
    log.write("two");
    path = *log.path();
  }
  std::string bytes = slurp(path);
  spit(path, bytes.substr(0, bytes.size() - 7));  // the crash cut the last row
  FlightLog again = make(key);
  // The torn row has lost its line end. Unless one is added first, "three" would run on from it
  // and be lost with it. Its number is 2, after "one" as 0 and the torn row as 1, hence the gap.
  again.write("three");
  auto text = read_log(slurp(path), key.view());
  ASSERT_TRUE(text.has_value());
  // The torn row and the gap it leaves; the new line itself opens.
  EXPECT_EQ(text->problems, 2);
  ASSERT_EQ(text->lines.size(), 2u);
  EXPECT_EQ(text->lines[0], "2025-12-15 07:00:00Z  one");
  EXPECT_EQ(text->lines[1], "2025-12-15 07:00:00Z  three");
}

TEST_F(FlightLogTest, ForeignLogIsNeverWrittenAndNewNamesNeverCollide) {
  fs::create_directories(dir.path() / "logs");
  fs::path foreign;
  {
    FlightLog other = make(SecretBytes(std::string(32, 'O')));
    other.write("someone else");
    foreign = *other.path();
  }
  const std::string before = slurp(foreign);
  // A numbered name already taken, as a second foreign log.
  fs::copy_file(foreign, dir.path() / "logs" / "2025-12-15_NVA12_77-3.flog");
  // This key cannot open the unnumbered file, so a new name is needed. -2 is free, yet the number
  // goes past the highest one taken, -3, and gives -4.
  FlightLog log = make(key);
  ASSERT_TRUE(log.path().has_value());
  EXPECT_EQ(log.path()->filename(), "2025-12-15_NVA12_77-4.flog");
  log.write("mine");
  EXPECT_EQ(slurp(foreign), before);
  EXPECT_EQ(FlightLog::read(*log.path(), key.view()),
            std::vector<std::string>{"2025-12-15 07:00:00Z  mine"});
}

TEST_F(FlightLogTest, PruningKeepsTheNewest29AndOnlyTouchesFlightLogs) {
  fs::path logs = dir.path() / "logs";
  fs::create_directories(logs);
  // Times rise with i while the day in the name starts again after 28. The newest 29 are i = 11 to
  // 39, so 2025-11-11_X_1010 goes, though sorting by name would have kept it.
  for (int i = 0; i < 40; ++i) {
    char day[3];
    std::snprintf(day, sizeof day, "%02d", i % 28 + 1);
    fs::path p = logs / ("2025-11-" + std::string(day) + "_X_" + std::to_string(1000 + i) +
                         (i % 2 ? ".txt" : ".flog"));
    spit(p, "x");
    struct utimbuf t {};
    t.actime = t.modtime = 1700000000 + i;
    ::utime(p.c_str(), &t);
  }
  spit(logs / "notes.txt", "keep");
  spit(logs / "app.log", "keep");
  struct utimbuf old {};
  old.actime = old.modtime = 1600000000;
  ::utime((logs / "notes.txt").c_str(), &old);
  // Making the log prunes the folder and adds the new file: 29 kept, 1 new and 2 that are no
  // flight logs.
  FlightLog log = make(key);
  auto names = names_in(logs);
  EXPECT_EQ(names.size(), 29u + 1u + 2u);
  EXPECT_TRUE(std::count(names.begin(), names.end(), "notes.txt"));
  EXPECT_TRUE(std::count(names.begin(), names.end(), "app.log"));
  EXPECT_TRUE(std::count(names.begin(), names.end(), "2025-11-12_X_1039.txt"));
  EXPECT_FALSE(std::count(names.begin(), names.end(), "2025-11-11_X_1010.flog"));
}

TEST_F(FlightLogTest, PositionLinesEverySixtySeconds) {
  FlightLog log = make(std::nullopt);
  tracking::Snapshot s{};
  s.lat = 60.31724;
  s.lon = 24.96333;
  s.altitude_ft = 35000.4;
  // 450.5 prints as 450 and the heading 271.5 as 272: halves go to the even number. The small
  // negative climb below prints as 0, not -0.
  s.groundspeed_kt = 450.5;
  s.vs_fpm = -0.4;
  s.heading = 271.5;
  s.fuel_kg = 5000.2;
  s.on_ground = false;
  log.position(s, "cruise");
  // 59 seconds after the first line is too soon; the call at 60 is written.
  clock->sleep(59);
  log.position(s, "cruise");
  clock->sleep(1);
  s.on_ground = true;
  log.position(s, "taxi in");
  auto lines = FlightLog::read(*log.path(), std::nullopt);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "2025-12-15 07:00:00Z  [cruise] 60.3172 24.9633  35000 ft  GS 450 kt  VS 0 fpm  HDG "
            "272  fuel 5000 kg");
  EXPECT_EQ(lines[1].substr(20),
            "  [taxi in] 60.3172 24.9633  35000 ft  GS 450 kt  VS 0 fpm  HDG 272  fuel 5000 kg  on "
            "ground");
}

TEST_F(FlightLogTest, PlainLogIsContinuedAndAFailedWriteSwitchesItOff) {
  fs::path path;
  {
    FlightLog log = make(std::nullopt);
    log.write("");
    log.write("a\r\nb");
    path = *log.path();
  }
  FlightLog again = make(std::nullopt);
  EXPECT_EQ(again.path(), path);
  again.write("c");
  // Control characters are written as visible \x escapes, so a terminal showing the log does not
  // obey them.
  again.write("Message from Dispatch: \x1b]0;owned\x07\x1b[2Jgate B4");
  EXPECT_EQ(FlightLog::read(path, std::nullopt),
            (std::vector<std::string>{
                "2025-12-15 07:00:00Z  ", "2025-12-15 07:00:00Z  a", "2025-12-15 07:00:00Z  b",
                "2025-12-15 07:00:00Z  c",
                "2025-12-15 07:00:00Z  Message from Dispatch: \\x1b]0;owned\\x07\\x1b[2Jgate B4"}));
  fs::remove(path);
  // A folder under the log's name makes the next write fail. The log then drops its path and
  // ignores later writes, without throwing.
  fs::create_directory(path);  // the file is gone and cannot be written
  EXPECT_NO_THROW(again.write("lost"));
  EXPECT_FALSE(again.path().has_value());
  EXPECT_NO_THROW(again.write("ignored"));
  FlightLog off(dir.path() / "logs", Json{{"flight_number", "X"}}, clock);
  EXPECT_FALSE(off.path().has_value());
}

TEST_F(FlightLogTest, BookingIdThatCouldLeaveTheFolderMakesNoLog) {
  const fs::path logs = dir.path() / "a" / "logs";
  // With this folder present, "/../../escaped" would land in the user folder's parent.
  fs::create_directories(logs / "2025-12-15_NVA12_");
  // An id becomes part of the file name, so separators, dots and values that are neither text nor
  // a whole number are refused.
  for (const Json& id :
       {Json("/../../escaped"), Json("x/y"), Json(".."), Json(1.5), Json::object()}) {
    Json b = booking();
    b["id"] = id;
    FlightLog log(logs, b, clock);
    EXPECT_FALSE(log.path().has_value()) << id.dump();
    log.write("line");
  }
  // Even after write() nothing but folders may exist, at any depth.
  for (const auto& e : fs::recursive_directory_iterator(dir.path()))
    EXPECT_TRUE(e.is_directory()) << e.path();
  Json b = booking();
  b["id"] = "AB-12_c";
  EXPECT_TRUE(FlightLog(logs, b, clock).path().has_value());
}

TEST_F(FlightLogTest, RemovePlainLogsOnceAKeyExists) {
  fs::path logs = dir.path() / "logs";
  fs::create_directories(logs);
  for (const char* name :
       {"2026-01-02_VA123_77.txt", "2026-01-02_VA123_77-2.txt", "notes.txt", "app.log"})
    spit(logs / name, "x");
  // 31 bytes is one short of a key, so this Store has none and the plain logs have to stay.
  spit(dir.path() / ".seal", std::string(31, 's'));  // no key yet
  {
    Store store(dir.path(), clock, plain_system());
    EXPECT_EQ(FlightLog::remove_plain_logs(store), 0);
  }
  fs::remove(dir.path() / ".seal");
  // With the short file gone the new Store has a key, and the two plain flight logs go.
  Store store(dir.path(), clock, plain_system());
  EXPECT_EQ(FlightLog::folder(store), logs);
  EXPECT_EQ(FlightLog::remove_plain_logs(store), 2);
  EXPECT_EQ(names_in(logs), (std::vector<std::string>{"app.log", "notes.txt"}));
  std::string marker = slurp(dir.path() / ".plain-logs-removed");
  EXPECT_EQ(marker.substr(marker.size() - 11), " 2 removed\n");
  spit(logs / "2026-01-03_VA1_5.txt", "x");
  // The marker makes this a one-time step: a plain log that appears later stays.
  EXPECT_EQ(FlightLog::remove_plain_logs(store), 0);
  EXPECT_TRUE(fs::exists(logs / "2026-01-03_VA1_5.txt"));
}

}  // namespace
}  // namespace acars::crewcentre
