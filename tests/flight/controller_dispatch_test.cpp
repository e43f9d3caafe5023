// Dispatch messages and connected flights through a window-free front end and the development
// crew centre.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <set>
#include <thread>

#include "tests/crewcentre/devcrew_fixture.hpp"
#include "tests/flight/headless_controller.hpp"
#include "tests/support/env_var.hpp"
#include "tests/tracking/tracker_probe.hpp"

namespace acars::flight::test {
namespace {

using crewcentre::test::devcrew;
using crewcentre::test::seconds_since;
using crewcentre::test::test_identity;
using tracking::FlightTracker;
using tracking::Phase;

// Drives a SimController without a window against the development crew centre and checks its
// Dispatching part. Messages go in through line() or a poll and come out as events once the
// controller is drained; requests are counted on the crew centre, which the fixture resets before
// each test. Time limits on reports and missing message lists are tested by moving the rig's fake
// clock, while the background poll and the connected-flight wait run in real time. A connected
// flight needs a filed PIREP and a yes, in either order, then a found booking and its loading
// before tracking starts.
Json crew_record() { return Json{{"url", devcrew().https_base()}, {"key", "dev-token"}}; }

// Carries no created_at, so next_bookings can judge such a record only by airport and id unless a
// test adds the time.
Json booking(long long id, const std::string& dep, const std::string& arr) {
  return Json{{"id", id},
              {"flight_number", "NVA" + std::to_string(id)},
              {"departure", {{"icao", dep}}},
              {"arrival", {{"icao", arr}}}};
}

// The id is a Json value so that tests can also pass booleans, strings and fractions.
Json message(Json id, const std::string& text) {
  return Json{{"id", std::move(id)}, {"from", "Dispatch"}, {"text", text}};
}

// Counts exact matches of path and method, so a message sent by POST to the same path doesn't
// count as a poll.
int requests_to(const std::string& path, const std::string& method = "GET") {
  int n = 0;
  for (const auto& r : devcrew().requests()) n += r["path"] == path && r["method"] == method;
  return n;
}

class ControllerDispatch : public ::testing::Test {
 protected:
  // The crew centre is shared between tests and must be reset first, and the settings have to be
  // in place before the controller is built from the rig's services.
  void SetUp() override {
    devcrew().reset();
    rig.settings(crew_record());
    c = std::make_unique<SimController>(
        rig.services(test_identity()),
        [](sim::SimKind, const tracking::Booking&) -> std::shared_ptr<sim::Source> {
          // No worker started here gets a simulator; tests see it through tracking() and the count
          // of openings.
          throw ConnectionFailure("no simulator here");
        });
    c->set_booking(booked(booking(4711, "EDDF", "EDDK")));
  }
  // Returns only the messages since the last call. Clearing seen also drops the other events
  // collected so far, log lines included, so read those first if a test needs them.
  std::vector<Json> messages() {
    c->drain();
    std::vector<Json> out;
    for (const auto& e : c->data_of<event::Message>()) out.push_back(e.message);
    c->seen.clear();
    return out;
  }
  // Declared before the controller, so it is destroyed after it.
  Rig rig;
  std::unique_ptr<SimController> c;
};

// ---------------------------------------------------------------- incoming messages

TEST_F(ControllerDispatch, EachMessageIdIsPassedOnOnceUntilTwoHundredNewerCame) {
  c->dispatching().line()->message(message(7, "Hello"));
  c->dispatching().line()->message(message(7, "Hello"));
  EXPECT_EQ(messages().size(), 1u);
  // Without a whole-number id (a boolean is none) a message always passes.
  for (const Json& odd : {message(true, "a"), message(true, "a"), message("7", "b"),
                          message(7.5, "c"), Json{{"from", "Norvane"}, {"text", "drill"}}})
    c->dispatching().line()->message(odd);
  EXPECT_EQ(messages().size(), 5u);
  // 199 new ids, 1000 to 1198, fill the list of 200 together with id 7. The five odd messages
  // above must not take places in it, or id 7 would already be gone and pass again.
  for (int id = 1000; id < 1199; ++id) c->dispatching().line()->message(message(id, "n"));
  c->dispatching().line()->message(message(7, "Hello"));
  EXPECT_EQ(messages().size(), 199u) << "id 7 is still among the last 200";
  // The 200th newer id pushes out id 7. The refused repeat just before must not have renewed its
  // place, or id 1000 would go instead and only one message would pass below.
  c->dispatching().line()->message(message(1199, "n"));
  c->dispatching().line()->message(message(7, "Hello"));
  EXPECT_EQ(messages().size(), 2u) << "200 newer ids pushed id 7 out";
}

TEST_F(ControllerDispatch, AMessageArrivingByBothRoadsAtOnceIsShownOnce) {
  constexpr int kIds = 200;  // all within the seen list
  std::atomic<bool> go{false};
  // Both threads spin until go is set, so their loops overlap and the same id reaches the seen
  // check from two sides. Looking an id up and adding it must be one step under a lock, or both
  // could pass it on.
  auto road = [&] {
    while (!go) std::this_thread::yield();
    for (int id = 0; id < kIds; ++id) c->dispatching().line()->message(message(id + 5000, "m"));
  };
  std::thread positions(road), poll(road);
  go = true;
  positions.join();
  poll.join();
  const auto got = messages();
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kIds));
  // The count alone would also fit one id shown twice and another lost; 200 different ids rule
  // that out.
  std::set<long long> ids;
  for (const auto& m : got) ids.insert(m["id"].get<long long>());
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kIds));
}

// ---------------------------------------------------------------- the poll

TEST_F(ControllerDispatch, ThePollIsQuietWhileReportsAreAcceptedAndDeliversEachMessageOnce) {
  devcrew().set_state(
      Json{{"messages", Json::array({message(1, "Climb FL340"), message(2, "Gate B12")})}});
  const std::string path = "/api/v1/bookings/4711/messages";
  // The request is finished when ask() returns, which is why messages() can be read without
  // waiting.
  c->dispatching().line()->ask();
  EXPECT_EQ(messages().size(), 2u);
  c->dispatching().line()->ask();
  EXPECT_EQ(messages().size(), 0u) << "the same ids again";
  // Repeats are dropped by id after the answer arrives; the second request itself is still sent.
  EXPECT_EQ(requests_to(path), 2);

  c->dispatching().line()->report(true, "ok");
  c->drain();
  EXPECT_TRUE(c->state().server_ok);
  rig.clock->advance(44);
  c->dispatching().line()->ask();
  EXPECT_EQ(requests_to(path), 2) << "an accepted report within 45 s carries the messages";
  c->dispatching().line()->report(false, "offline");  // a refused one does not count
  // Now 46 s after the accepted report but only 2 s after the refused one. If the refused report
  // counted, this poll would be skipped.
  rig.clock->advance(2);
  c->dispatching().line()->ask();
  EXPECT_EQ(requests_to(path), 3);

  // Signed out or without a booking: no poll.
  c->set_booking(nullptr);
  c->dispatching().line()->ask();
  EXPECT_EQ(requests_to(path), 3);
}

TEST_F(ControllerDispatch, ABookingWithoutAMessageListIsNotAskedAgainForTenMinutes) {
  const std::string path = "/api/v1/bookings/4711/messages";
  devcrew().script(Json{{"path", path}}, Json{{"status", 404}, {"json", {{"detail", "Not Found"}}}},
                   -1);
  c->dispatching().line()->ask();
  // One second short of the ten minutes, so the 404 still holds the poll back.
  rig.clock->advance(599);
  c->dispatching().line()->ask();
  EXPECT_EQ(requests_to(path), 1);
  // Another booking is asked meanwhile.
  c->set_booking(booked(booking(4712, "EDDK", "EGLL")));
  c->dispatching().line()->ask();
  EXPECT_EQ(requests_to("/api/v1/bookings/4712/messages"), 1);
  c->set_booking(booked(booking(4711, "EDDF", "EDDK")));
  // 599 + 2 = 601 s after the 404, just past the pause.
  rig.clock->advance(2);
  c->dispatching().line()->ask();
  EXPECT_EQ(requests_to(path), 2);
  // A failed poll (the crew centre down) is silent and leaves no skip note.
  devcrew().script(Json{{"path", path}}, Json{{"status", 500}, {"json", {{"detail", "down"}}}}, 1);
  EXPECT_NO_THROW(c->dispatching().line()->ask());
  EXPECT_TRUE(messages().empty());
}

TEST_F(ControllerDispatch, AcarsDispatchPollsTwentySecondsAfterSetUpAndEndsWithShutdown) {
  devcrew().set_state(Json{{"messages", Json::array({message(3, "Expect runway 25")})}});
  // Taken after SetUp has already built the controller, so the measured wait can come out a little
  // short; the check below allows one second for that.
  const auto t0 = std::chrono::steady_clock::now();
  const std::string path = "/api/v1/bookings/4711/messages";
  // This wait takes real seconds: the fake clock isn't moved here, and the poll comes from the
  // controller's own background work, not from a call to ask().
  ASSERT_TRUE(c->drain_until<event::Message>(Dispatching::kPollS + 10));
  const double first = seconds_since(t0);
  EXPECT_GE(first, Dispatching::kPollS - 1);
  EXPECT_EQ(requests_to(path), 1);
  EXPECT_EQ(std::get<event::Message>(c->seen.back()).message["text"], "Expect runway 25");
  const auto t1 = std::chrono::steady_clock::now();
  c->shutdown();
  // The next poll is many seconds away, so shutdown has to wake the waiting poll and can't let it
  // sleep out its period.
  EXPECT_LT(seconds_since(t1), 1.0);
}

// ---------------------------------------------------------------- sending

TEST_F(ControllerDispatch, SendingAMessageTellsWhetherItWent) {
  EXPECT_FALSE(c->dispatching().send_message("   "));
  // True only means the text was taken for sending. Whether it arrived is told later by a
  // MessageSent or MessageFailed event, with the text trimmed.
  ASSERT_TRUE(c->dispatching().send_message("  Request higher  "));
  ASSERT_TRUE(c->drain_until<event::MessageSent>(15));
  EXPECT_EQ(c->texts<event::MessageSent>(), std::vector<std::string>{"Request higher"});
  EXPECT_EQ(c->texts<event::Log>().back(), "You: Request higher");
  const Json sent = devcrew().last_request();
  EXPECT_EQ(sent["path"], "/api/v1/bookings/4711/messages");
  EXPECT_EQ(sent["body"]["text"], "Request higher");

  devcrew().script(Json{{"path", "/api/v1/bookings/4711/messages"}},
                   Json{{"status", 503}, {"json", {{"detail", "Dispatch is away"}}}});
  ASSERT_TRUE(c->dispatching().send_message("Hello?"));
  ASSERT_TRUE(c->drain_until<event::MessageFailed>(15));
  // The failure event carries the text, while the status and the crew centre's detail go to the
  // log.
  EXPECT_EQ(c->texts<event::MessageFailed>(), std::vector<std::string>{"Hello?"});
  EXPECT_EQ(c->texts<event::Log>().back(), "Message not sent (HTTP 503: Dispatch is away).");

  c->set_booking(nullptr);
  EXPECT_FALSE(c->dispatching().send_message("Anyone?"));
  // The booking is put back first, so the refusal below can only come from the removed sign-in
  // record.
  c->set_booking(booked(booking(4711, "EDDF", "EDDK")));
  c->cfg().replace(std::nullopt, false);
  EXPECT_FALSE(c->dispatching().send_message("Anyone?"));
}

// ---------------------------------------------------------------- connected flights

// Sets TZ for the test's life, so a time without a zone reads as this zone's time.
class LocalZone {
 public:
  // The C library reads TZ when tzset() is called, so the variable must be set before it.
  explicit LocalZone(const char* tz) : tz_(std::in_place, "TZ", tz) { ::tzset(); }
  ~LocalZone() {
    // Restores TZ by hand before tzset(). Left to the member's own destructor, that would happen
    // only after this body, and the library would keep the test's zone.
    tz_.reset();
    ::tzset();
  }

 private:
  std::optional<acars::test::EnvVar> tz_;
};

TEST(ConnectedFlight, NextBookingsFollowTheArrivalAirportTheCreationTimeOrTheIds) {
  // POSIX zone strings count westwards, so the minus two means two hours ahead of UTC.
  LocalZone zone("EET-2");
  const double arrival = *parse_iso_utc("2026-12-15T10:00:00Z");
  auto made = [](Json b, const std::string& at) {
    b["created_at"] = at;
    return b;
  };
  struct Case {
    Json bookings;
    tracking::BookingId finished;
    std::string icao;
    // Without an arrival time the choice falls to the ids: only those above the finished one
    // count, and with no finished booking every whole-number id does.
    std::optional<double> arrival;
    std::vector<long long> ids;
  };
  // In the zone case 11:59:30 reads as 09:59:30 UTC, 30 s before the arrival, so 12 stays. Booking
  // 13's 09:59:30 reads as 07:59:30 UTC and drops out. Ids 10, 12 and 14 lie far below 4711 and
  // still count, because a readable creation time takes the place of the id rule.
  const Case cases[] = {
      // Another airport never; no arrival code: any airport.
      {Json::array({booking(4712, "EDDM", "EGLL"), booking(4713, "EDDK", "EGLL")}),
       4711,
       "EDDK",
       std::nullopt,
       {4713}},
      {Json::array({booking(4712, "EDDM", "EGLL"), booking(4713, "EDDK", "EGLL")}),
       4711,
       "",
       std::nullopt,
       {4712, 4713}},
      // The finished booking itself, records without a whole-number id and lower ids are skipped.
      {Json::array({booking(4711, "EDDK", "EGLL"), Json{{"id", "4714"}}, Json{{"id", true}},
                    Json(5), booking(17, "EDDK", "EGLL")}),
       4711,
       "EDDK",
       std::nullopt,
       {}},
      // Sorted by id.
      {Json::array({booking(42, "EDDK", "EGLL"), booking(17, "EDDK", "EGLL")}),
       {},
       "EDDK",
       std::nullopt,
       {17, 42}},
      // Created 59 s before the arrival counts, 61 s before does not (ids do not matter then).
      {Json::array({made(booking(10, "EDDK", "EGLL"), "2026-12-15T09:59:01Z"),
                    made(booking(11, "EDDK", "EGLL"), "2026-12-15T09:58:59Z")}),
       4711,
       "EDDK",
       arrival,
       {10}},
      // A time without a zone is local time (two hours ahead here); an offset is honoured.
      {Json::array({made(booking(12, "EDDK", "EGLL"), "2026-12-15T11:59:30"),
                    made(booking(13, "EDDK", "EGLL"), "2026-12-15T09:59:30"),
                    made(booking(14, "EDDK", "EGLL"), "2026-12-15T11:59:30+02:00")}),
       4711,
       "EDDK",
       arrival,
       {12, 14}},
      // An unreadable creation time falls back to the ids.
      {Json::array({made(booking(4715, "EDDK", "EGLL"), "soon"),
                    made(booking(15, "EDDK", "EGLL"), "soon")}),
       4711,
       "EDDK",
       arrival,
       {4715}},
  };
  for (const auto& k : cases) {
    std::vector<long long> got;
    for (const auto& b : Dispatching::next_bookings(k.bookings, k.finished, k.icao, k.arrival))
      got.push_back(b["id"].get<long long>());
    EXPECT_EQ(got, k.ids) << k.bookings.dump();
  }
}

// Adds the arrival that the connected-flight tests start from, on top of the fixture's controller
// and its booking 4711.
class ConnectedFlightRun : public ControllerDispatch {
 protected:
  // The arrival at EDDK, announced by the update hook, with booking 4712 from there on the crew
  // centre, made just now.
  void arrive(Json more = Json::array()) {
    Json next = booking(4712, "EDDK", "EGLL");
    next["created_at"] = iso_utc(SystemClock::shared()->wall());
    // The finished booking 4711 is listed too, as the search has to pass over it.
    Json list = Json::array({booking(4711, "EDDF", "EDDK"), next});
    for (auto& b : more) list.push_back(b);
    devcrew().set_state(Json{{"bookings", list}});
    auto tracker = std::make_shared<FlightTracker>();
    // Sets the phase directly, so no flight has to be flown; the update hook is then called as a
    // worker would call it.
    state_of(*tracker).phase = Phase::kArrived;
    c->worker().on_update(tracking::Snapshot{}, *tracker);
    c->drain();
    // A failed ASSERT leaves only this helper, not the calling test, which would run on and fail
    // further down.
    ASSERT_EQ(c->texts<event::Arrived>(), std::vector<std::string>{"EDDK"});
  }
  const std::string kWasntFiled =
      "This PIREP wasn't filed, so the connected flight doesn't start. Start the next flight by "
      "hand once it's sent.";
};

TEST_F(ConnectedFlightRun, YesAfterTheFilingWaitsPicksTheNewBookingAndStartsASecondWorker) {
  arrive();
  EXPECT_EQ(c->dispatching().connected_question("EDDK"),
            "You're at the gate. Fly a connected flight next? This PIREP is sent now; book your "
            "next flight from "
            "EDDK and ACARS starts tracking it as a new PIREP.");
  // The filed result comes first here and is remembered; the wait begins only when the answer
  // joins it.
  c->dispatching().connected_done(Json{{"id", 9001}});
  EXPECT_TRUE(c->hooks.empty()) << "no answer yet, no wait";
  c->dispatching().answer_connected(true);
  EXPECT_EQ(c->hooks, std::vector<std::string>{"waiting EDDK"});
  ASSERT_TRUE(c->drain_until<event::ConnectedFound>(15));
  EXPECT_EQ(c->texts<event::Log>().front(),
            "Connected flight: book your next flight from EDDK on the crew centre. ACARS starts "
            "tracking it as soon "
            "as it's booked.");
  // One candidate: picked and loaded by a refresh.
  EXPECT_EQ(c->refreshes, 1);
  // The second hook shows that the wait ended once a booking was found.
  EXPECT_EQ(c->hooks, (std::vector<std::string>{"waiting EDDK", "waited"}));
  // Finding and picking a booking doesn't start tracking; that waits until the picked booking is
  // loaded.
  EXPECT_FALSE(c->worker().tracking());

  const auto loaded = booked(booking(4712, "EDDK", "EGLL"));
  c->set_booking(loaded);
  // The test plays the part of the refresh here: it sets the booking and then reports it as
  // loaded. The id matches the pick, so tracking starts.
  c->dispatching().connected_loaded(loaded.get());
  EXPECT_TRUE(c->worker().tracking());
  const auto t0 = std::chrono::steady_clock::now();
  // The worker opens its source on another thread. Stopping before the first attempt could leave
  // openings at 0, so the test waits for it, for at most 10 s.
  while (*c->openings < 1 && seconds_since(t0) < 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  c->worker().request_stop(true);
  ASSERT_TRUE(c->worker().wait(10));
  c->drain();
  EXPECT_GE(*c->openings, 1);
  EXPECT_EQ(c->texts<event::Log>()[1], "Connected flight: tracking NVA4712.");
  // Nothing starts again by itself.
  c->dispatching().connected_loaded(loaded.get());
  // The pick is used up by the first start, so loading the same booking again, as any later
  // refresh may do, starts nothing.
  EXPECT_FALSE(c->worker().tracking());
}

TEST_F(ConnectedFlightRun, YesBeforeAnUnfiledResultGivesTheLineAndNoWait) {
  arrive();
  c->dispatching().answer_connected(true);
  EXPECT_TRUE(c->hooks.empty());
  // No value stands for a PIREP that wasn't filed. The yes given before is dropped with it, so a
  // later filing can't set off a wait.
  c->dispatching().connected_done(std::nullopt);
  c->drain();
  EXPECT_EQ(c->texts<event::Log>(), std::vector<std::string>{kWasntFiled});
  EXPECT_EQ(c->dispatching().connected(), std::nullopt);
  EXPECT_TRUE(c->hooks.empty());
  // No and a filed result: nothing.
  c->dispatching().answer_connected(false);
  c->dispatching().connected_done(Json{{"id", 9001}});
  EXPECT_TRUE(c->hooks.empty());
}

TEST_F(ConnectedFlightRun, AWaitStoppedByHandPostsNothingEvenWhenTheAnswerComesAfter) {
  // Holds the booking list back for a second, so that the stop below comes while the request is
  // still under way.
  devcrew().script(Json{{"path", "/api/v1/bookings"}},
                   Json{{"passthrough", true}, {"delay_s", 1.0}});
  arrive();
  c->dispatching().connected_done(Json{{"id", 9001}});
  c->dispatching().answer_connected(true);
  c->dispatching().stop_connected();
  EXPECT_EQ(c->hooks, (std::vector<std::string>{"waiting EDDK", "waited"}));
  // Outlasts the delayed answer by 0.8 s, so a late result would have been posted by the time of
  // the checks.
  std::this_thread::sleep_for(std::chrono::milliseconds(1800));
  c->drain();
  EXPECT_EQ(c->count<event::ConnectedFound>(), 0);
  EXPECT_EQ(c->refreshes, 0);
}

TEST_F(ConnectedFlightRun,
       SeveralCandidatesAreLeftToThePilotAndAMissingLoadGivesUpAfterThreeTries) {
  // Booking 4713 has no creation time and counts by its id, which is above 4711; with 4712 that
  // makes two candidates.
  arrive(Json::array({booking(4713, "EDDK", "LFPG")}));
  c->dispatching().connected_done(Json{{"id", 9001}});
  c->dispatching().answer_connected(true);
  ASSERT_TRUE(c->drain_until<event::ConnectedFound>(15));
  c->drain();
  EXPECT_EQ(c->texts<event::Log>().back(),
            "Several new bookings: pick the next flight and press Start tracking.");
  // With more than one candidate nothing is picked, so no refresh is asked for either.
  EXPECT_EQ(c->refreshes, 0);

  c->dispatching().connected_pick(4713);
  const tracking::Booking other(booking(4712, "EDDK", "EGLL"));
  // The pick is 4713 but 4712 is loaded each time. The pick asked for the first refresh, the first
  // two wrong loads ask for one more each, and the third gives up, which makes three in all.
  for (int i = 0; i < 3; ++i) c->dispatching().connected_loaded(&other);
  EXPECT_EQ(c->refreshes, 3) << "the pick and two more loads";
  c->drain();
  EXPECT_EQ(c->texts<event::Log>().back(),
            "The connected flight didn't start: the crew centre didn't give that booking. See the "
            "message above, "
            "then start it by hand.");
  const tracking::Booking picked(booking(4713, "EDDK", "LFPG"));
  // Giving up also drops the pick, so even the right booking arriving late doesn't start tracking.
  c->dispatching().connected_loaded(&picked);
  EXPECT_FALSE(c->worker().tracking());
}

}  // namespace
}  // namespace acars::flight::test
