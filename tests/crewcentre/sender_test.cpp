// The live position sender against the development crew centre over HTTPS on
// loopback, with a fake clock: backlog, batches, refusals, back-off, halts,
// answers handed back, and closing.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "acars/common/clock.hpp"
#include "acars/crewcentre/sender.hpp"
#include "acars/tracking/tracker.hpp"
#include "tests/crewcentre/devcrew_fixture.hpp"

namespace acars::crewcentre::test {
namespace {

constexpr const char* kPosition = "/api/v1/bookings/4711/position";
constexpr const char* kPositions = "/api/v1/bookings/4711/positions";

// What the sender hands back, shared with its thread. With `hold` set, the
// sending thread stays inside on_report until it is released: the thread is busy.
struct Recorder {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<bool, std::string>> reports;
  std::vector<std::string> lines;
  std::vector<Json> messages;
  bool hold = false;
  bool holding = false;

  void on_report(bool good, const std::string& text) {
    std::unique_lock lk(mu);
    reports.emplace_back(good, text);
    cv.notify_all();
    if (hold) {
      holding = true;
      cv.notify_all();
      cv.wait(lk, [&] { return !hold; });
      holding = false;
    }
  }
  void line(const std::string& text) {
    {
      std::lock_guard lk(mu);
      lines.push_back(text);
    }
    cv.notify_all();
  }
  void message(const Json& m) {
    std::lock_guard lk(mu);
    messages.push_back(m);
  }
  // Waits (real time, generously) until `n` exchanges have ended.
  bool wait_reports(std::size_t n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(30), [&] { return reports.size() >= n; });
  }
  bool wait_line(const std::string& prefix) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(30), [&] {
      for (const auto& l : lines)
        if (l.rfind(prefix, 0) == 0) return true;
      return false;
    });
  }
  bool wait_holding() {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(30), [&] { return holding; });
  }
  void set_hold(bool on) {
    {
      std::lock_guard lk(mu);
      hold = on;
    }
    cv.notify_all();
  }
  std::size_t report_count() {
    std::lock_guard lk(mu);
    return reports.size();
  }
  std::pair<bool, std::string> report(std::size_t i) {
    std::lock_guard lk(mu);
    return reports.at(i);
  }
  std::vector<std::string> all_lines() {
    std::lock_guard lk(mu);
    return lines;
  }
  std::vector<Json> all_messages() {
    std::lock_guard lk(mu);
    return messages;
  }
  std::size_t count_lines(const std::string& prefix) {
    std::lock_guard lk(mu);
    std::size_t n = 0;
    for (const auto& l : lines) n += l.rfind(prefix, 0) == 0;
    return n;
  }
};

// A position report tagged by its latitude.
Json report(int n) {
  return Json{{"lat", n},      {"lon", 8.5},      {"vs_fpm", -300},
              {"ias_kt", 250}, {"fuel_kg", 5000}, {"phase", "cruise"}};
}

std::vector<int> lats_of(const Backlog& b) {
  std::vector<int> out;
  for (const auto& item : b) out.push_back(item.second.at("lat").get<int>());
  return out;
}

// The positions a post carried, oldest first.
Json items_of(const Json& rec) {
  if (rec["path"] == kPositions) return rec["body"]["positions"];
  return Json::array({rec["body"]});
}

std::vector<int> lats_of(const Json& items) {
  std::vector<int> out;
  for (const auto& p : items) out.push_back(p.at("lat").get<int>());
  return out;
}

std::shared_ptr<tracking::FlightTracker> tracker_with_events(int n, double wall = 1.7e9) {
  auto tr = std::make_shared<tracking::FlightTracker>();
  for (int i = 0; i < n; ++i) tr->log("phase", "event " + std::to_string(i), wall + i);
  return tr;
}

// How many threads of this process carry `name` (Linux: /proc/self/task/*/comm).
int threads_named(const std::string& name) {
  int n = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string got;
    if (std::getline(comm, got) && got == name) ++n;
  }
  return n;
}

class SenderTest : public CrewTest {
 protected:
  void TearDown() override {
    rec_->set_hold(false);
    if (sender_) {
      EXPECT_TRUE(sender_->close(10));
    }
    sender_.reset();
  }

  std::shared_ptr<CrewCentre> api(const std::string& token = "dev-token",
                                  const std::string& base = {}) {
    return std::make_shared<CrewCentre>(base.empty() ? crew().https_base() : base, token,
                                        test_identity());
  }

  // A sender on the fake clock that reports into rec_; `messages` routes dispatch messages to rec_.
  PositionSender& start(SenderOptions o = {},
                        std::shared_ptr<tracking::FlightTracker> tracker = nullptr,
                        const std::shared_ptr<CrewCentre>& client = nullptr, bool messages = true) {
    o.clock = clock_;
    auto rec = rec_;
    o.log = [rec](const std::string& l) { rec->line(l); };
    o.on_report = [rec](bool good, const std::string& text) { rec->on_report(good, text); };
    if (messages) o.on_message = [rec](const Json& m) { rec->message(m); };
    sender_ = std::make_unique<PositionSender>(client ? client : api(), 4711, std::move(tracker),
                                               std::move(o));
    return *sender_;
  }

  // Offers and waits for the exchange to end.
  void send(int n) {
    std::size_t before = rec_->report_count();
    sender_->offer(report(n));
    ASSERT_TRUE(rec_->wait_reports(before + 1));
  }

  // Every position post received, oldest first.
  std::vector<Json> posts() {
    std::vector<Json> out;
    for (const auto& r : crew().requests())
      if (r["path"] == kPosition || r["path"] == kPositions) out.push_back(r);
    return out;
  }

  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>(1000.0);
  std::shared_ptr<Recorder> rec_ = std::make_shared<Recorder>();
  std::unique_ptr<PositionSender> sender_;
};

Json failure(int status, const std::string& detail) {
  return Json{{"status", status}, {"json", {{"detail", detail}}}};
}

Json refusal(const Json& locs) {
  Json detail = Json::array();
  for (const auto& loc : locs)
    detail.push_back({{"loc", loc}, {"type", "value_error"}, {"msg", "refused"}});
  return Json{{"status", 422}, {"json", {{"detail", detail}}}};
}

TEST_F(SenderTest, BackingOffKeepsTheNewest299InOrderAndSendsThemInOneBatch) {
  crew().script(Json{{"path", kPosition}}, failure(503, "down"));
  auto& s = start();
  send(0);
  EXPECT_EQ(rec_->report(0), std::make_pair(false, std::string("HTTP 503: down")));
  EXPECT_EQ(rec_->count_lines("Position report failed, will retry: HTTP 503: down"), 1u);
  EXPECT_EQ(lats_of(s.saved_backlog()), std::vector<int>{0});

  for (int i = 1; i <= 400; ++i) {
    clock_->advance(0.01);
    s.offer(report(i));
  }
  EXPECT_EQ(posts().size(), 1u);  // nothing goes out while backing off
  std::vector<int> want;
  for (int i = 102; i <= 400; ++i) want.push_back(i);
  EXPECT_EQ(lats_of(s.saved_backlog()), want);

  clock_->advance(15);
  send(401);
  EXPECT_TRUE(rec_->report(1).first);
  auto all = posts();
  ASSERT_EQ(all.size(), 2u);
  ASSERT_EQ(all[1]["path"], kPositions);
  Json items = items_of(all[1]);
  want.push_back(401);
  EXPECT_EQ(lats_of(items), want);
  EXPECT_EQ(items[0]["seconds_ago"], 18);  // offered at 1001.02, sent at 1019
  EXPECT_EQ(items[298]["seconds_ago"], 15);
  EXPECT_FALSE(items[299].contains("seconds_ago"));
  EXPECT_EQ(items[299]["events"], Json::array());
  EXPECT_TRUE(s.saved_backlog().empty());
}

TEST_F(SenderTest, AnOutageEndsInOneBatchOldestFirstWithTheNewestCarryingTheEvents) {
  crew().script(Json{{"path", kPosition}}, failure(503, "down"));
  auto tracker = tracker_with_events(3);
  auto& s = start({}, tracker);
  Json wild = report(1);
  wild["vs_fpm"] = 25000;
  wild["groundspeed_kt"] = -1;
  s.offer(wild);
  ASSERT_TRUE(rec_->wait_reports(1));
  EXPECT_EQ(s.events_sent(), 0);
  clock_->advance(10);
  s.offer(report(2));
  clock_->advance(10.5);
  send(3);

  auto all = posts();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1]["path"], kPositions);
  Json items = items_of(all[1]);
  EXPECT_EQ(lats_of(items), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(items[0]["seconds_ago"], 20);  // 20.5 s: halves go to even
  EXPECT_EQ(items[1]["seconds_ago"], 10);  // 10.5 s
  EXPECT_FALSE(items[2].contains("seconds_ago"));
  EXPECT_TRUE(items[0]["vs_fpm"].is_null());  // cleaned when offered
  EXPECT_EQ(items[0]["groundspeed_kt"], 0);
  EXPECT_FALSE(items[0].contains("events"));
  ASSERT_EQ(items[2]["events"].size(), 3u);
  EXPECT_EQ(items[2]["events"][0]["text"], "event 0");
  EXPECT_EQ(items[2]["events"][0]["at"], "2023-11-14T22:13:20Z");
  EXPECT_EQ(s.events_sent(), 3);
  EXPECT_TRUE(s.saved_backlog().empty());
}

TEST_F(SenderTest, ANetworkFailureKeepsTheNewestReportAndBacksOff) {
  // A loopback port that nobody listens on.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  std::string base = "https://127.0.0.1:" + std::to_string(ntohs(a.sin_port));

  auto& s = start({}, nullptr, api("dev-token", base));
  send(7);
  EXPECT_FALSE(rec_->report(0).first);
  EXPECT_EQ(rec_->count_lines("Position report failed, will retry: "), 1u);
  EXPECT_EQ(lats_of(s.saved_backlog()), std::vector<int>{7});
  clock_->advance(14.9);
  s.offer(report(8));  // still backing off: kept, not sent
  EXPECT_EQ(rec_->report_count(), 1u);
  EXPECT_EQ(lats_of(s.saved_backlog()), (std::vector<int>{7, 8}));
}

TEST_F(SenderTest, AReportOfferedWhileTheFailingExchangeWasOnItsWayWaitsOutTheBackOff) {
  // The refusal comes seconds after the post arrives: the second offer falls inside it.
  Json slow = failure(503, "down");
  slow["delay_s"] = 3;
  crew().script(Json{{"method", "POST"}, {"path_prefix", kPosition}}, slow);
  auto& s = start();
  s.offer(report(1));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (posts().empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(posts().size(), 1u);
  s.offer(report(2));
  ASSERT_TRUE(rec_->wait_reports(1));
  EXPECT_FALSE(rec_->report(0).first);
  // Closing in the back-off sends nothing more; both wait for the next exchange.
  EXPECT_TRUE(s.close(10));
  EXPECT_EQ(posts().size(), 1u);
  EXPECT_EQ(lats_of(s.saved_backlog()), (std::vector<int>{1, 2}));
}

TEST_F(SenderTest, TwoOffersWhileTheThreadIsBusyGoOutTogether) {
  auto tracker = tracker_with_events(2);
  auto& s = start({}, tracker);
  rec_->set_hold(true);
  s.offer(report(1));
  ASSERT_TRUE(rec_->wait_holding());
  s.offer(report(2));
  s.offer(report(3));
  EXPECT_EQ(lats_of(s.saved_backlog()), (std::vector<int>{2, 3}));
  clock_->advance(2.5);
  rec_->set_hold(false);
  ASSERT_TRUE(rec_->wait_reports(2));

  auto all = posts();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["path"], kPosition);
  EXPECT_EQ(items_of(all[0])[0]["events"].size(), 2u);
  EXPECT_EQ(all[1]["path"], kPositions);
  Json items = items_of(all[1]);
  EXPECT_EQ(lats_of(items), (std::vector<int>{2, 3}));
  EXPECT_EQ(items[0]["seconds_ago"], 2);
  EXPECT_EQ(items[1]["seconds_ago"], 2);         // the newest, 2.5 s old
  EXPECT_EQ(items[1]["events"], Json::array());  // its events went with report 1
  EXPECT_EQ(s.events_sent(), 2);
}

TEST_F(SenderTest, TheNewestCarriesAtMost50EventsFromTheSavedCount) {
  auto tracker = tracker_with_events(60);
  SenderOptions o;
  o.events_sent = 5;
  auto& s = start(std::move(o), tracker);
  send(1);
  EXPECT_EQ(s.events_sent(), 55);
  send(2);
  EXPECT_EQ(s.events_sent(), 60);
  send(3);
  auto all = posts();
  ASSERT_EQ(all.size(), 3u);
  Json first = all[0]["body"]["events"];
  ASSERT_EQ(first.size(), 50u);
  EXPECT_EQ(first[0]["text"], "event 5");
  EXPECT_EQ(first[49]["text"], "event 54");
  Json second = all[1]["body"]["events"];
  ASSERT_EQ(second.size(), 5u);
  EXPECT_EQ(second[0]["text"], "event 55");
  EXPECT_EQ(all[2]["body"]["events"], Json::array());
  EXPECT_EQ(s.events_sent(), 60);
}

TEST_F(SenderTest, WithoutTheBatchPathTheThirdMissStopsBatches) {
  crew().script(Json{{"path", kPositions}}, failure(404, "Not Found"), -1);
  SenderOptions o;
  o.backlog = {{990, report(90)}, {995, report(95)}};
  auto& s = start(std::move(o));
  send(1);
  EXPECT_EQ(lats_of(s.saved_backlog()), (std::vector<int>{90, 95}));
  send(2);
  EXPECT_EQ(lats_of(s.saved_backlog()), (std::vector<int>{90, 95}));
  send(3);  // third miss: batches stop, the single report counts for all
  EXPECT_TRUE(s.saved_backlog().empty());
  send(4);

  std::vector<std::string> paths;
  std::vector<int> singles;
  for (const auto& r : posts()) {
    paths.push_back(r["path"]);
    if (r["path"] == kPosition) singles.push_back(r["body"]["lat"]);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{kPositions, kPosition, kPositions, kPosition,
                                             kPositions, kPosition, kPosition}));
  EXPECT_EQ(singles, (std::vector<int>{1, 2, 3, 4}));
  for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(rec_->report(i).first) << i;
}

struct RefusalCase {
  const char* name;
  int backlog;             // backlog reports 0..n-1 before the newest (100)
  Json locs;               // the 422's locations
  std::vector<int> again;  // what the second post carries; empty: no second post
};
// gtest prints the case by its name, not as raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Refusals : public SenderTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusals, RefusedItemsAreLeftOutForGood) {
  const RefusalCase& k = GetParam();
  crew().script(Json{{"method", "POST"}, {"path_prefix", kPosition}}, refusal(k.locs));
  SenderOptions o;
  for (int i = 0; i < k.backlog; ++i) o.backlog.push_back({990.0 + i, report(i)});
  auto& s = start(std::move(o));
  const std::string left_out =
      "A position report the crew centre couldn't take was left out; the others are sent.";
  s.offer(report(100));
  // With nothing left to send the exchange ends without a report.
  ASSERT_TRUE(k.again.empty() ? rec_->wait_line(left_out) : rec_->wait_reports(1));
  auto all = posts();
  ASSERT_EQ(all.size(), k.again.empty() ? 1u : 2u);
  if (!k.again.empty()) {
    EXPECT_EQ(lats_of(items_of(all[1])), k.again);
  }
  EXPECT_TRUE(s.saved_backlog().empty());
  EXPECT_EQ(rec_->count_lines(left_out), 1u);

  // Later refusals say nothing more.
  crew().script(Json{{"method", "POST"}, {"path_prefix", kPosition}},
                refusal(Json::array({{"body", "lat"}})));
  s.offer(report(101));
  EXPECT_TRUE(s.close(10));
  EXPECT_EQ(posts().size(), all.size() + 1);
  EXPECT_TRUE(s.saved_backlog().empty());
  EXPECT_EQ(rec_->count_lines(left_out), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refusals,
    ::testing::Values(
        RefusalCase{"Item2Of4", 3, Json::array({{"body", "positions", 2, "vs_fpm"}}), {0, 1, 100}},
        RefusalCase{"NoItemNamedDropsTheOldest", 3, Json::array({{"body", "foo"}}), {1, 2, 100}},
        RefusalCase{"TheNewestAndAnIndexOutside",
                    3,
                    Json::array({{"body", "positions", 3, "lat"},
                                 {"body", "positions", 9},
                                 {"body", "positions", 0}}),
                    {1, 2}},
        RefusalCase{"ASingleReport", 0, Json::array({{"body", "lat"}}), {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SenderTest, RefusedEventsAreSentAgainWithoutThemAndSkippedForGood) {
  crew().script(Json{{"path", kPosition}}, refusal(Json::array({{"body", "events", 1, "text"}})));
  auto tracker = tracker_with_events(3);
  auto& s = start({}, tracker);
  send(1);
  EXPECT_TRUE(rec_->report(0).first);
  auto all = posts();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["body"]["events"].size(), 3u);
  EXPECT_EQ(all[1]["body"]["events"], Json::array());
  EXPECT_EQ(all[1]["body"]["lat"], 1);
  EXPECT_EQ(s.events_sent(), 3);
  EXPECT_EQ(rec_->count_lines("A position report the crew centre couldn't take"), 0u);

  tracker->log("phase", "event 3");
  send(2);
  all = posts();
  ASSERT_EQ(all.size(), 3u);
  ASSERT_EQ(all[2]["body"]["events"].size(), 1u);
  EXPECT_EQ(all[2]["body"]["events"][0]["text"], "event 3");
  EXPECT_EQ(s.events_sent(), 4);
}

TEST_F(SenderTest, FiveRefusalsPutTheNewestBackAndClearTheBackOff) {
  crew().script(Json{{"path", kPositions}}, failure(503, "down"));
  // Names the events first, then (the events gone) the oldest item each time.
  crew().script(Json{{"method", "POST"}, {"path_prefix", kPosition}},
                refusal(Json::array({{"body", "positions", 0, "events", 0}})), 5);
  SenderOptions o;
  for (int i = 0; i < 4; ++i) o.backlog.push_back({990.0 + i, report(i)});
  auto& s = start(std::move(o), tracker_with_events(2));
  send(50);  // a failure first, so that there is a back-off to clear
  clock_->advance(15);
  send(100);
  ASSERT_EQ(posts().size(), 6u);
  EXPECT_EQ(lats_of(s.saved_backlog()), (std::vector<int>{50, 100}));
  EXPECT_EQ(s.events_sent(), 2);  // the refused events are never sent again

  send(101);  // no back-off: out at once
  auto all = posts();
  ASSERT_EQ(all.size(), 7u);
  EXPECT_EQ(lats_of(items_of(all[6])), (std::vector<int>{50, 100, 101}));
}

TEST_F(SenderTest, BackOffGrows15To120AndResetsAfterSuccess) {
  crew().script(Json{{"method", "POST"}, {"path_prefix", kPosition}}, failure(503, "down"), 5);
  auto& s = start();
  send(0);
  int n = 1;
  for (double wait : {15.0, 30.0, 60.0, 120.0, 120.0}) {
    std::size_t before = posts().size();
    clock_->advance(wait - 0.5);
    s.offer(report(n++));
    EXPECT_EQ(posts().size(), before) << "sent before the back-off of " << wait << " s ended";
    clock_->advance(0.5);
    send(n++);
    EXPECT_EQ(posts().size(), before + 1) << wait;
  }
  EXPECT_TRUE(rec_->report(5).first);
  EXPECT_TRUE(s.saved_backlog().empty());
  EXPECT_EQ(rec_->count_lines("Position report failed, will retry: "), 1u);

  crew().script(Json{{"method", "POST"}, {"path_prefix", kPosition}}, failure(503, "down"), 1);
  send(n++);
  EXPECT_FALSE(rec_->report(6).first);
  std::size_t before = posts().size();
  clock_->advance(14.5);
  s.offer(report(n++));
  EXPECT_EQ(posts().size(), before);
  clock_->advance(0.5);
  send(n++);
  EXPECT_TRUE(rec_->report(7).first);
  EXPECT_EQ(rec_->count_lines("Position report failed, will retry: "), 2u);
}

TEST_F(SenderTest, ARefusedSignInBacksOff120AtOnceAndSaysSoOnce) {
  auto& s = start({}, nullptr, api("not-a-token"));
  send(1);
  EXPECT_EQ(rec_->report(0), std::make_pair(false, std::string("HTTP 401: Not signed in.")));
  clock_->advance(119.5);
  s.offer(report(2));
  EXPECT_EQ(posts().size(), 1u);
  clock_->advance(0.5);
  send(3);
  EXPECT_EQ(posts().size(), 2u);
  EXPECT_EQ(
      rec_->count_lines(
          "The crew centre refused your sign-in for position reports. The flight is still "
          "recorded and its PIREP kept on this computer: after the flight, sign in again from "
          "the main window."),
      1u);
  EXPECT_EQ(rec_->count_lines("Position report failed"), 0u);
  EXPECT_EQ(lats_of(s.saved_backlog()), (std::vector<int>{1, 2, 3}));
}

TEST_F(SenderTest, A409HaltsTheSenderForTheRestOfTheFlight) {
  crew().script(Json{{"method", "POST"}, {"path_prefix", kPosition}},
                failure(409, "Booking closed"));
  SenderOptions o;
  o.backlog = {{990, report(90)}};
  auto& s = start(std::move(o));
  send(1);
  EXPECT_EQ(rec_->report(0), std::make_pair(false, std::string("Booking closed")));
  EXPECT_TRUE(s.saved_backlog().empty());
  EXPECT_EQ(rec_->all_lines(),
            std::vector<std::string>{
                "The crew centre no longer takes position reports for this flight (Booking "
                "closed). The flight is still recorded on this computer; check your booking on "
                "the crew centre website."});
  clock_->advance(600);
  s.offer(report(2));
  EXPECT_TRUE(s.saved_backlog().empty());
  EXPECT_TRUE(s.close(10));
  EXPECT_EQ(posts().size(), 1u);
}

// The answer is read after on_report; sending on the caller's thread makes each offer one whole
// exchange.
SenderOptions in_caller() {
  SenderOptions o;
  o.background = false;
  return o;
}

TEST_F(SenderTest, AnswersHandBackOnlineThePauseRequestAndNewMessagesOnce) {
  auto tracker = std::make_shared<tracking::FlightTracker>();
  auto& s = start(in_caller(), tracker);
  EXPECT_FALSE(s.online());
  EXPECT_EQ(s.pause_asked(), std::nullopt);
  Json msgs = Json::array({Json{{"id", 1}, {"from", "Ops"}, {"text", "Hello"}, {"kind", "note"}},
                           "junk", Json{{"id", "x"}, {"from", ""}, {"text", "no id"}},
                           Json{{"id", true}, {"from", ""}, {"text", "flag id"}}});
  crew().set_state(Json{{"online", false}, {"pause", true}, {"messages", msgs}});
  send(1);
  EXPECT_FALSE(s.online());
  EXPECT_EQ(s.pause_asked(), std::nullopt);
  auto got = rec_->all_messages();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], msgs[0]);
  EXPECT_EQ(got[1]["text"], "no id");
  EXPECT_EQ(got[2]["text"], "flag id");
  EXPECT_EQ(tracker->messages_seen_copy(), std::vector<std::int64_t>{1});

  crew().set_state(Json{{"online", true}, {"pause", 77}});
  send(2);
  EXPECT_TRUE(s.online());
  EXPECT_EQ(s.pause_asked(), 77);
  got = rec_->all_messages();
  ASSERT_EQ(got.size(), 5u);  // the two without a whole-number id, again
  EXPECT_EQ(got[3]["text"], "no id");
  EXPECT_EQ(got[4]["text"], "flag id");

  crew().set_state(Json{{"online", false}, {"pause", 3.5}, {"messages", "none"}});
  send(3);
  EXPECT_TRUE(s.online());
  EXPECT_EQ(s.pause_asked(), 77);
  crew().set_state(Json{{"pause", 0}});
  send(4);
  EXPECT_EQ(s.pause_asked(), 0);
  EXPECT_EQ(rec_->all_messages().size(), 5u);
}

TEST_F(SenderTest, MessagesWithoutAHandlerAreLoggedAndOnlyTheNewest200IdsAreRemembered) {
  auto tracker = std::make_shared<tracking::FlightTracker>();
  for (std::int64_t i = 1; i <= 200; ++i) tracker->add_message_seen(i);
  start(in_caller(), tracker, nullptr, false);
  crew().set_state(
      Json{{"messages", Json::array({Json{{"id", 1}, {"from", "Ops"}, {"text", "old"}},
                                     Json{{"id", 201}, {"from", "Ops"}, {"text", "Gate B12"}}})}});
  send(1);
  EXPECT_EQ(rec_->all_lines(), std::vector<std::string>{"Message from Ops: Gate B12"});
  auto seen = tracker->messages_seen_copy();
  ASSERT_EQ(seen.size(), kMessagesSeenMax);
  EXPECT_EQ(seen.front(), 2);
  EXPECT_EQ(seen.back(), 201);

  crew().set_state(
      Json{{"messages", Json::array({Json{{"id", 1}, {"from", "Ops"}, {"text", "old"}}})}});
  send(2);  // id 1 fell out of the window: passed on again
  EXPECT_EQ(rec_->all_lines(),
            (std::vector<std::string>{"Message from Ops: Gate B12", "Message from Ops: old"}));
}

TEST_F(SenderTest, CloseWithoutWaitLeavesThePendingReportUnsent) {
  auto& s = start();
  rec_->set_hold(true);
  s.offer(report(1));
  ASSERT_TRUE(rec_->wait_holding());
  s.offer(report(2));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(s.close(0));  // the thread is busy; close does not wait for it
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 1.0);
  rec_->set_hold(false);
  EXPECT_TRUE(s.close(10));
  EXPECT_EQ(posts().size(), 1u);
  EXPECT_EQ(lats_of(s.saved_backlog()), std::vector<int>{2});
}

TEST_F(SenderTest, CloseWithAWaitSendsThePendingReportFirst) {
  auto& s = start();
  rec_->set_hold(true);
  s.offer(report(1));
  ASSERT_TRUE(rec_->wait_holding());
  s.offer(report(2));
  bool closed = false;
  std::thread closer([&] { closed = s.close(10); });
  rec_->set_hold(false);
  closer.join();
  EXPECT_TRUE(closed);
  EXPECT_EQ(lats_of(items_of(posts().back())), std::vector<int>{2});
  EXPECT_TRUE(s.saved_backlog().empty());
}

TEST_F(SenderTest, ClosingAnIdleSenderEndsItsThreadAtOnce) {
  auto& s = start();
  send(1);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(s.close(5));
  // Well under the thread's one-second wait: close wakes it.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 0.9);
}

TEST_F(SenderTest, WithoutAThreadEveryOfferIsSentOnTheCallersThread) {
  auto& s = start(in_caller());
  s.offer(report(1));
  EXPECT_EQ(rec_->report_count(), 1u);
  EXPECT_EQ(posts().size(), 1u);
  EXPECT_TRUE(s.online());
  EXPECT_TRUE(s.close(0));
}

TEST_F(SenderTest, DestroyingABusySenderDoesNotWaitForItsThread) {
  auto rec = rec_;
  start();
  rec->set_hold(true);
  sender_->offer(report(1));
  ASSERT_TRUE(rec->wait_holding());
  auto t0 = std::chrono::steady_clock::now();
  sender_.reset();
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 1.0);
  rec->set_hold(false);  // the thread, which owns its state, ends on its own
  // Its state (and so its copies of the callbacks) goes with it. Wait for the thread
  // itself too, so that it never outlives the test binary.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((rec.use_count() > 2 || threads_named("acars-positions") > 0) &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(rec.use_count(), 2);
  EXPECT_EQ(threads_named("acars-positions"), 0);
}

}  // namespace
}  // namespace acars::crewcentre::test
