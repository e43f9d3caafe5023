// The refresh job against the development crew centre, and what the window makes of it.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "acars/base/lang.hpp"
#include "acars/crewcentre/store.hpp"
#include "acars/tracking/tracker.hpp"
#include "tests/crewcentre/devcrew_fixture.hpp"
#include "tests/flight/headless_controller.hpp"

namespace acars::flight::test {
namespace loading_test {

using crewcentre::test::devcrew;
using crewcentre::test::test_identity;

// The set is handed to the front ends built below. Some tests compare kinds() as a whole list, so
// a kind added or dropped here can change what they see, not just what they may ask for.
const KindSet kKinds =
    kinds_of<event::Log, event::Outbox, event::Loaded, event::SignedOut, event::Outdated,
             event::Error, event::WhatsNew, event::QuestionAnswered, event::QuestionFailed>();
// These kinds end a refresh. Log, Outbox and WhatsNew are left out because they may come before or
// after the answer without ending anything.
const std::vector<std::string> kTerminal =
    (names<event::Loaded, event::SignedOut, event::Outdated, event::Error>());

// The development crew centre is shared between tests, while the rig is built anew for each one,
// as GoogleTest makes a fresh fixture object per test. Tests script the server, run a refresh,
// then compare the drained events with the requests the server recorded and with what the rig
// saved.
class Loading : public ::testing::Test {
 protected:
  // State and recorded requests would otherwise carry over from the test before, and checks such
  // as requests_to(...).at(0) would look at the wrong request. Tests that loop over a table reset
  // again per row, since this runs once per test.
  void SetUp() override { devcrew().reset(); }

  // The URL matters beyond the connection: a saved flight counts as this server's own only when it
  // was saved with the same URL.
  Json record() const { return Json{{"url", devcrew().https_base()}, {"key", "dev-token"}}; }
  // A front end on the rig's folder, with `settings` as its saved record (none when null).
  std::unique_ptr<SimFrontEnd> front(const Json& settings) {
    // With null nothing is written, so the controller starts with neither a URL nor a key. Tests
    // that call text or board methods directly use that, as they need no server.
    if (!settings.is_null()) rig.settings(settings);
    return std::make_unique<SimFrontEnd>(rig.services(test_identity()), kKinds);
  }
  // The answer is used up after `times` requests, and the server's own behaviour returns after
  // that. Tests whose answer must last through several refreshes pass -1.
  static void script(const std::string& op, const Json& action, int times = 1) {
    devcrew().script(Json{{"path", "/api/v1/" + op}}, action, times);
  }
  // The whole path has to match, so asking for "bookings" does not also count "bookings/current".
  // The requests stay in the order in which the server recorded them.
  static std::vector<Json> requests_to(const std::string& op) {
    std::vector<Json> out;
    for (const Json& r : devcrew().requests())
      if (r["path"] == "/api/v1/" + op) out.push_back(r);
    return out;
  }
  // This is a copy of the first booking in the server's present state, so a test can change its id
  // or flight number without touching the server.
  static Json booking_4711() { return devcrew().state()["bookings"][0]; }
  // Order and repeats are kept, so the length of the result tells how many refreshes ended: four
  // loads give four entries.
  static std::vector<std::string> terminal_kinds(const SimFrontEnd& c) {
    std::vector<std::string> out;
    for (const auto& k : c.kinds())
      if (std::find(kTerminal.begin(), kTerminal.end(), k) != kTerminal.end()) out.push_back(k);
    return out;
  }
  // The tracker has recorded nothing; these tests depend only on the booking and the URL stored
  // beside its state. The flight is written through the rig's store, not through the controller,
  // so a refresh has to find it on disk.
  void save_flight(const Json& booking, const std::string& url) {
    tracking::FlightTracker tracker;
    rig.services().store->save_flight(booking, url, tracker.to_state());
  }

  // As a fixture member the rig outlives the front end a test holds in a local variable, so its
  // folder and clock are still there while the controller shuts down.
  Rig rig;
};

// ---------------------------------------------------------------- the order of a refresh

TEST_F(Loading, SendsTheOutboxThenLogsTheRefusalThenLoadsThenTellsWhatsNew) {
  Json settings = record();
  // This is older than the running 2.8.98, so the refresh has a reason to ask for the changes.
  settings["seen_version"] = "2.8.0";
  auto c = front(settings);
  c->store().queue_pirep(booking_4711(), devcrew().https_base(),
                         Json{{"landing_rate_fpm", -150.0}});
  // A 409 here refuses only the tracking of the booking. The list of bookings still loads, so the
  // refresh ends in Loaded, with `bookings` filled and `booking` empty.
  script("bookings/current",
         {{"status", 409}, {"json", {{"detail", "Dispatch holds this booking."}}}});
  script("acars/changes",
         {{"json", {{"versions", {{{"version", "2.8.98"}, {"items", {"Faster start"}}}}}}}});

  // load() does its work on the calling thread and has changed the controller's fields when it
  // returns. Its events are looked at only after drain() has collected them.
  c->bookings().load();
  c->drain();

  const auto kinds = c->kinds();
  const auto outbox = std::find(kinds.begin(), kinds.end(), kind_name<event::Outbox>());
  ASSERT_NE(outbox, kinds.end()) << ::testing::PrintToString(kinds);
  // Before the outbox only the flush's own lines; after it the refusal, the answer, the news.
  for (auto it = kinds.begin(); it != outbox; ++it) EXPECT_EQ(*it, kind_name<event::Log>());
  // The brackets around names<...>() are needed because the preprocessor would take the commas
  // between the template arguments for separators of macro arguments. The news comes last, so the
  // answer does not wait for it.
  EXPECT_EQ(std::vector<std::string>(outbox + 1, kinds.end()),
            (names<event::Log, event::Loaded, event::WhatsNew>()));
  const auto logs = c->texts<event::Log>();
  EXPECT_EQ(logs.back(), "Dispatch holds this booking.");

  const auto flushed = c->data_of<event::Outbox>();
  ASSERT_EQ(flushed.size(), 1u);
  // The report and the server are both checked: a PIREP counted as sent must also have arrived.
  EXPECT_EQ(flushed[0].report.sent.size(), 1u);
  EXPECT_EQ(devcrew().state()["pireps"].size(), 1u);

  const auto loaded = c->data_of<event::Loaded>();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].pilot.name(), "Dana Test");
  EXPECT_FALSE(loaded[0].booking);  // refused for tracking
  ASSERT_TRUE(loaded[0].bookings);
  EXPECT_EQ(loaded[0].bookings->size(), 1u);
  EXPECT_EQ(c->bookings().booking_refused(), "Dispatch holds this booking.");

  const auto news = c->data_of<event::WhatsNew>();
  ASSERT_EQ(news.size(), 1u);
  EXPECT_EQ(news[0].versions[0]["version"], "2.8.98");
  // The range asked for runs from the version last seen, 2.8.0, to the running one, 2.8.98. Once
  // the news is told, the upper end is saved as the version seen, so the next start does not ask
  // for the same range.
  const auto asked = requests_to("acars/changes");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["args"]["since"], "2.8.0");
  EXPECT_EQ(asked[0]["args"]["upto"], "2.8.98");
  EXPECT_EQ(rig.saved()["seen_version"], "2.8.98");
}

// Refreshes 1 and 2 get the first refusal, refresh 3 the second, and refresh 4 the server's own
// answer. Three refusals therefore make two log lines, because a text equal to the one before is
// not logged again.
TEST_F(Loading, LogsEachDistinctRefusalOnce) {
  auto c = front(record());
  const Json a{{"status", 409}, {"json", {{"detail", "Dispatch holds this booking."}}}};
  const Json b{{"status", 409}, {"json", {{"detail", "The aircraft is elsewhere."}}}};
  devcrew().script(Json{{"path", "/api/v1/bookings/current"}}, a, 2);
  devcrew().script(Json{{"path", "/api/v1/bookings/current"}}, b, 1);
  for (int i = 0; i < 4; ++i) c->bookings().load();
  c->drain();
  EXPECT_EQ(c->texts<event::Log>(), (std::vector<std::string>{"Dispatch holds this booking.",
                                                              "The aircraft is elsewhere."}));
  // A refusal does not make the refresh fail: all four end in Loaded.
  EXPECT_EQ(terminal_kinds(*c),
            (std::vector<std::string>(4, std::string(kind_name<event::Loaded>()))));
  // The fourth refresh got the booking: the refusal is forgotten.
  EXPECT_EQ(c->bookings().booking_refused(), std::nullopt);
  // value_or gives an empty booking when there is none, so a missing booking shows as a wrong id
  // instead of an access to an empty optional.
  EXPECT_EQ(c->data_of<event::Loaded>().back().booking.value_or(tracking::Booking()).id(), 4711);
}

// The loop checks no values while the refresh runs. It is there to make both threads touch the
// same fields at once, so that a crash, a deadlock or a race reported by a thread sanitizer shows
// up.
TEST_F(Loading, RunsOnItsOwnThreadWhileTheWindowReadsAndPicks) {
  // Questions are asked for only when there is no current booking, so without this line the
  // question below would never be fetched.
  devcrew().set_state({{"current", nullptr}});
  script("pireps/questions",
         {{"json", {{"questions", {{{"pirep_id", 9001}, {"question", "Why?"}}}}}}}, -1);
  auto c = front(record());
  // The flag is read by one thread and written by the other. With a plain bool that would be a
  // data race, and the loop might never notice the change.
  std::atomic<bool> done{false};
  std::thread refresh([&] {
    for (int i = 0; i < 3; ++i) c->bookings().load();
    done = true;
  });
  // The window's own reads and writes of the fields the refresh writes, meanwhile.
  while (!done) {
    (void)c->bookings().pirep_questions();
    (void)c->bookings().cockpit_invites();
    (void)c->bookings().booking_refused();
    // This writes back the value just read, which exercises the setter without turning the flag
    // on.
    c->bookings().set_resume_offered(c->bookings().resume_offered());
    (void)c->bookings().picked_booking();
  }
  // The thread uses `c` and `done` by reference, so it has to end before they go. Destroying a
  // std::thread that was not joined would also terminate the program.
  refresh.join();
  c->drain();
  EXPECT_EQ(terminal_kinds(*c),
            (std::vector<std::string>(3, std::string(kind_name<event::Loaded>()))));
  ASSERT_EQ(c->bookings().pirep_questions().size(), 1u);
  EXPECT_EQ(c->bookings().pirep_questions()[0].id, 9001);
}

TEST_F(Loading, TheControllerRunsOneRefreshAtATime) {
  // The delay holds the first refresh open long enough for the second start to meet it. With
  // passthrough the server still gives its real answer, so the refresh ends in Loaded.
  script("me", {{"delay_s", 1}, {"passthrough", true}});
  auto c = front(record());
  ASSERT_TRUE(c->bookings().start_refresh());
  EXPECT_FALSE(c->bookings().start_refresh()) << "a second one while the first runs";
  // The refresh runs on its own thread here, so a single drain() could look before the event is
  // there.
  ASSERT_TRUE(c->drain_until<event::Loaded>(20));
  EXPECT_EQ(terminal_kinds(*c), names<event::Loaded>());
  // The job is over once its answer is out: the next one may start.
  const auto t0 = std::chrono::steady_clock::now();
  // Loaded is sent shortly before the job counts as finished, so a start right after it may still
  // be turned down. The call that succeeds ends the loop and is itself the second refresh; after
  // ten seconds the loop gives up and the wait below fails.
  while (!c->bookings().start_refresh() && crewcentre::test::seconds_since(t0) < 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The first Loaded must go, or the wait would be satisfied at once and the second refresh would
  // not be tested.
  c->seen.clear();
  ASSERT_TRUE(c->drain_until<event::Loaded>(20));
  EXPECT_EQ(terminal_kinds(*c), names<event::Loaded>());
}

// ---------------------------------------------------------------- one terminal event

TEST_F(Loading, EndsAFailedRefreshWithItsOneEvent) {
  // Each row gives the saved record, the server's scripted answer, the one terminal kind expected
  // and a check of that event. The first two are functions so that they run after the reset in the
  // loop, not while the table is built.
  struct Case {
    std::string name;
    // Without a record the refresh ends in Error with MissingKey, not in SignedOut. SignedOut is
    // the answer to a key the server does not know.
    std::function<Json()> settings;  // null: signed out
    std::function<void()> prepare;
    std::string_view kind;
    std::function<void(const ControllerEvent&)> check;
  };
  // `want` is captured by value because the string passed in is a temporary that is gone by the
  // time the check runs.
  const auto text_is = [](const std::string& want) {
    return [want](const ControllerEvent& e) { EXPECT_EQ(text_of_event(e), want); };
  };
  const std::vector<Case> cases{
      {"unknown token",
       [&] {
         return Json{{"url", devcrew().https_base()}, {"key", "nope"}};
       },
       [] {}, kind_name<event::SignedOut>(), text_is("Not signed in.")},
      {"outdated with a body", [&] { return record(); },
       [] {
         script("me",
                {{"status", 426}, {"json", {{"detail", "Update ACARS."}, {"minimum", "3.0.0"}}}});
       },
       kind_name<event::Outdated>(),
       [](const ControllerEvent& e) {
         EXPECT_EQ(std::get<event::Outdated>(e).body,
                   (Json{{"detail", "Update ACARS."}, {"minimum", "3.0.0"}}));
       }},
      {"outdated with an empty body", [&] { return record(); },
       [] {
         // With nothing in the body to show, the HTTP reason becomes its detail, so whoever reads
         // the event finds a text in both cases.
         script("me", {{"status", 426}, {"json", Json::object()}, {"reason", "Upgrade Required"}});
       },
       kind_name<event::Outdated>(),
       [](const ControllerEvent& e) {
         const Json body = std::get<event::Outdated>(e).body;
         // An ASSERT inside a lambda leaves only the lambda, not the test, and needs it to return
         // void.
         ASSERT_EQ(body.size(), 1u) << body.dump();
         EXPECT_EQ(body["detail"], "Upgrade Required");
       }},
      {"server error", [&] { return record(); },
       [] {
         // Only the list of bookings fails, and a 500 there ends the whole refresh. A 404 on the
         // same path does not: it counts as having no list.
         script("bookings", {{"status", 500}, {"json", {{"detail", "Broken."}}}});
       },
       kind_name<event::Error>(), text_is("HTTP 500: Broken.")},
      {"unreachable",
       [] {
         return Json{{"url", "https://127.0.0.1:9"}, {"key", "dev-token"}};
       },
       [] {}, kind_name<event::Error>(),
       [](const ControllerEvent& e) {
         // The part in brackets is the network error, whose wording depends on the platform, so
         // only the beginning and the end of the sentence are compared.
         const auto text = std::get<event::Error>(e).text;
         EXPECT_EQ(text.rfind("Can't reach the crew centre (", 0), 0u) << text;
         EXPECT_TRUE(text.ends_with("). Check your internet connection.")) << text;
       }},
      {"signed out", nullptr, [] {}, kind_name<event::Error>(),
       text_is("The crew centre's answer wasn't understood (MissingKey). ACARS tries again in a "
               "minute.")},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    devcrew().reset();
    // The fixture's own rig would carry the saved record of one row into the next, and the row
    // without a record would then be signed in.
    Rig fresh;
    if (k.settings) fresh.settings(k.settings());
    SimFrontEnd c(fresh.services(test_identity()), kKinds);
    k.prepare();
    c.bookings().load();
    c.drain();
    ASSERT_EQ(terminal_kinds(c), (std::vector<std::string>{std::string(k.kind)}))
        << ::testing::PrintToString(c.kinds());
    // What's new belongs to a refresh that loaded, so a failed one must end without it.
    EXPECT_EQ(c.data_of<event::WhatsNew>().size(), 0u);
    // The assertion above has shown that exactly one terminal event came, so the check runs once
    // and cannot be skipped unnoticed.
    for (const auto& e : c.seen)
      if (kind_name(e) == k.kind) k.check(e);
  }
}

// ---------------------------------------------------------------- the pick and the saved flight

TEST_F(Loading, ASavedFlightOfThisServerBringsItsBookingBack) {
  devcrew().set_state({{"current", nullptr}});  // only a pick finds the booking
  auto c = front(record());
  // The flight is saved after the front end was built, so the refresh has to read the store itself
  // and cannot rely on what was there at the start.
  save_flight(booking_4711(), devcrew().https_base());
  c->bookings().load();
  c->drain();
  const auto asked = requests_to("bookings/current");
  ASSERT_EQ(asked.size(), 1u);
  // The id travels as a query argument and therefore arrives as text.
  EXPECT_EQ(asked[0]["args"]["booking_id"], "4711");
  EXPECT_EQ(c->bookings().picked_booking(), tracking::BookingId(4711));
  const auto loaded = c->data_of<event::Loaded>();
  ASSERT_EQ(loaded.size(), 1u);
  ASSERT_TRUE(loaded[0].booking);
  EXPECT_EQ(loaded[0].booking->id(), 4711);
  ASSERT_TRUE(loaded[0].saved);
  EXPECT_EQ((*loaded[0].saved)["booking_id"], 4711);

  // Once offered, the saved flight is neither offered nor picked again.
  c->bookings().pick_booking(std::nullopt);
  // The pick is cleared first because a pick left from the refresh before would still fetch the
  // booking and hide what the flag does. With no current booking on the server and no pick, the
  // answer has neither a booking nor a saved flight.
  c->bookings().set_resume_offered(true);
  c->bookings().load();
  c->drain();
  EXPECT_EQ(c->bookings().picked_booking(), std::nullopt);
  EXPECT_FALSE(c->data_of<event::Loaded>().back().saved);
  EXPECT_FALSE(c->data_of<event::Loaded>().back().booking);
}

// The saved URL differs from the one signed in to, so the flight leads to no booking_id and is not
// offered. It also stays on disk, unlike a flight of this server whose booking has closed.
TEST_F(Loading, ASavedFlightOfAnotherServerIsKeptButNeverPicked) {
  devcrew().set_state({{"current", nullptr}});
  auto c = front(record());
  save_flight(booking_4711(), "https://other.example.org");
  c->bookings().load();
  c->drain();
  // at() throws when no request was recorded, so a missing request fails the test instead of
  // reading past the end of the list.
  EXPECT_FALSE(requests_to("bookings/current").at(0)["args"].contains("booking_id"));
  EXPECT_EQ(c->bookings().picked_booking(), std::nullopt);
  EXPECT_FALSE(c->data_of<event::Loaded>().at(0).saved);
  EXPECT_TRUE(c->store().load_flight());
}

TEST_F(Loading, ASavedFlightWhoseBookingClosedIsDeleted) {
  auto c = front(record());
  Json closed = booking_4711();
  // The server's list has no booking 5000, so the flight saved for it can no longer be continued.
  // The URL is this server's, which is why the list may decide and the file is deleted.
  closed["id"] = 5000;
  save_flight(closed, devcrew().https_base());
  c->bookings().load();
  c->drain();
  EXPECT_FALSE(c->data_of<event::Loaded>().at(0).saved);
  EXPECT_FALSE(c->store().load_flight());
}

TEST_F(Loading, APickLeavesWithItsBookingAndWithoutAListNothingIsPicked) {
  auto c = front(record());
  // 999 is not in the list. The pick is dropped before the current booking is asked for, so the
  // request goes out without a booking_id.
  c->bookings().pick_booking(tracking::BookingId(999));
  c->bookings().load();
  EXPECT_EQ(c->bookings().picked_booking(), std::nullopt);
  EXPECT_FALSE(requests_to("bookings/current").at(0)["args"].contains("booking_id"));

  // No list at all: the pick goes, a saved flight is not picked, the crew centre's current booking
  // serves.
  devcrew().reset();
  // A server without this path is not a failure: Loaded still comes, with `bookings` empty as an
  // optional and not as an empty list.
  script("bookings", {{"status", 404}, {"json", {{"detail", "Not Found"}}}}, -1);
  save_flight(booking_4711(), devcrew().https_base());
  // This id would be valid, but without a list nothing confirms it, so it goes the same way as 999
  // did.
  c->bookings().pick_booking(tracking::BookingId(4711));
  c->bookings().load();
  c->drain();
  EXPECT_EQ(c->bookings().picked_booking(), std::nullopt);
  EXPECT_FALSE(requests_to("bookings/current").at(0)["args"].contains("booking_id"));
  const auto loaded = c->data_of<event::Loaded>();
  // The first refresh was not drained on its own, so its Loaded is at index 0 and the one under
  // test at index 1.
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_FALSE(loaded[1].bookings);
  ASSERT_TRUE(loaded[1].booking);
  EXPECT_EQ(loaded[1].booking->id(), 4711);
}

// ---------------------------------------------------------------- questions and invitations

TEST_F(Loading, KeepsTheFirstQuestionsAndInvitationsWithWholeNumberIds) {
  devcrew().set_state({{"current", nullptr}});
  Json questions = Json::array();
  // Entries whose id is not a whole number are skipped and take none of the five places.
  questions.push_back({{"pirep_id", true}, {"question", "a boolean is no id"}});
  questions.push_back({{"pirep_id", "12"}, {"question", "nor is a text"}});
  questions.push_back({{"pirep_id", 1},
                       {"flight_number", "NVA1"},
                       {"airline", {{"name", "Norvane Air"}}},
                       {"departure", "EDDF"},
                       {"arrival", "EGLL"},
                       {"question", "Why the go-around?"},
                       {"blocks", true},
                       {"url", "https://crew.example.org/pireps/1"}});
  // A number as flight number becomes text, and a missing arrival leaves just "EDDF" without the
  // arrow. The airline and the URL become empty, and `blocks` becomes false.
  questions.push_back(
      {{"pirep_id", 2}, {"flight_number", 123}, {"departure", "EDDF"}, {"question", "?"}});
  // Ids 1 to 6 are usable but five questions are kept, so 5 is the last one and 6 is dropped.
  for (int id = 3; id <= 6; ++id) questions.push_back({{"pirep_id", id}});
  script("pireps/questions", {{"json", {{"questions", questions}}}});
  Json invites = Json::array();
  invites.push_back({{"booking_id", "7"}, {"captain", "text id"}});
  // Long texts are cut: the captain from 100 characters to 80, the flight from 20 to 16, and the
  // airport code from "EDDFX" to "EDDF".
  invites.push_back({{"booking_id", 71},
                     {"captain", std::string(100, 'c')},
                     {"flight", std::string(20, 'f')},
                     {"dep", "EDDFX"}});
  // Ids 71 to 74 are usable and three invitations are kept, so the last one is 73.
  for (int id = 72; id <= 74; ++id) invites.push_back({{"booking_id", id}, {"captain", "Kim"}});
  script("cockpit/invites", {{"json", {{"invites", invites}}}});

  auto c = front(record());
  c->bookings().load();
  const auto kept = c->bookings().pirep_questions();
  ASSERT_EQ(kept.size(), 5u);
  EXPECT_EQ(kept[0], (PirepQuestion{1, "NVA1", "Norvane Air", "EDDF → EGLL", "Why the go-around?",
                                    true, "https://crew.example.org/pireps/1"}));
  EXPECT_EQ(kept[1], (PirepQuestion{2, "123", "", "EDDF", "?", false, ""}));
  EXPECT_EQ(kept[4].id, 5);
  const auto asked = c->bookings().cockpit_invites();
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0], (CockpitInvite{71, std::string(80, 'c'), std::string(16, 'f'), "EDDF", ""}));
  EXPECT_EQ(asked[2].id, 73);
}

TEST_F(Loading, WithABookingNoQuestionsAreAskedAndBrokenListsCountAsNone) {
  // Invitations are an extra: when their request fails the list is empty and the refresh still
  // ends in Loaded.
  script("cockpit/invites", {{"status", 500}, {"json", {{"detail", "Broken."}}}});
  auto c = front(record());
  c->bookings().load();
  c->drain();
  EXPECT_TRUE(requests_to("pireps/questions").empty());
  EXPECT_TRUE(c->bookings().pirep_questions().empty());
  EXPECT_TRUE(c->bookings().cockpit_invites().empty());
  EXPECT_EQ(terminal_kinds(*c), names<event::Loaded>());

  // Without a current booking the questions are asked for, and their failure is treated just like
  // that of the invitations. The recorded requests were not reset, so the single one counted below
  // comes from this second refresh.
  devcrew().set_state({{"current", nullptr}});
  script("pireps/questions", {{"status", 500}, {"json", {{"detail", "Broken."}}}});
  c->bookings().load();
  c->drain();
  EXPECT_EQ(requests_to("pireps/questions").size(), 1u);
  EXPECT_EQ(terminal_kinds(*c), (names<event::Loaded, event::Loaded>()));
}

TEST_F(Loading, AnswersAKeptQuestionOnAThread) {
  devcrew().set_state({{"current", nullptr}});
  script("pireps/questions",
         {{"json", {{"questions", {{{"pirep_id", 9001}, {"question", "Why?"}}}}}}}, -1);
  auto c = front(record());
  // An answer is accepted only for a question that a refresh has kept, so this has to come first.
  // An unknown id or a text of nothing but spaces returns false and starts no thread.
  c->bookings().load();
  EXPECT_FALSE(c->bookings().answer_question(9002, "Because."));
  EXPECT_FALSE(c->bookings().answer_question(9001, "   "));

  script("pireps/9001/answer", {{"json", {{"ok", true}}}});
  ASSERT_TRUE(c->bookings().answer_question(9001, "  Because of the wind.  "));
  ASSERT_TRUE(c->drain_until<event::QuestionAnswered>(20));
  const auto answered = c->data_of<event::QuestionAnswered>();
  ASSERT_EQ(answered.size(), 1u);
  EXPECT_EQ(answered[0].id, 9001);
  // Spaces at both ends are removed before the text is sent.
  EXPECT_EQ(requests_to("pireps/9001/answer").at(0)["body"]["text"], "Because of the wind.");

  // The id is accepted again after a successful answer. The server's detail is passed on as it
  // stands, without the "HTTP 422:" that an Error event would put in front.
  script("pireps/9001/answer", {{"status", 422}, {"json", {{"detail", "The PIREP is closed."}}}});
  ASSERT_TRUE(c->bookings().answer_question(9001, "Again."));
  ASSERT_TRUE(c->drain_until<event::QuestionFailed>(20));
  const auto failed = c->data_of<event::QuestionFailed>();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].id, 9001);
  EXPECT_EQ(failed[0].text, "The PIREP is closed.");
}

// ---------------------------------------------------------------- what's new

TEST(LoadingPrevious, DropsPartsThatAreNotDigitsAndLowersTheLast) {
  // "3.10b.4" loses "10b" and leaves 3 and 4, hence "3.3". The last part is lowered as a number,
  // so 10 becomes 9 and 100 becomes 99, and a last part of 0 stays 0. An empty version stays
  // empty.
  const std::vector<std::pair<std::string, std::string>> cases{{"3.2.1", "3.2.0"},
                                                               {"3.2.0", "3.2.0"},
                                                               {"3.10b.4", "3.3"},
                                                               {"2.9.10", "2.9.9"},
                                                               {"1.0.100", "1.0.99"},
                                                               {"7", "6"},
                                                               {"", ""}};
  for (const auto& [version, before] : cases)
    EXPECT_EQ(detail::previous(version), before) << version;
}

TEST_F(Loading, WhatsNewOnlyForANewerVersionThanTheOneSeen) {
  // Whatever the row, the version seen ends at the running 2.8.98, even when 9.0.0 was stored
  // before. What differs is whether the changes are asked for and from which version.
  struct Case {
    std::string name;
    std::optional<std::string> seen;  // nothing: no seen_version
    bool ran_before;
    std::optional<std::string> since;  // the changes asked for; nothing: none asked
  };
  // Two rows have no version seen. On a first start nothing is asked; with a record from an
  // earlier run the version just before the running one stands in, so 2.8.98 gives 2.8.97.
  const std::vector<Case> cases{
      {"first start ever", std::nullopt, false, std::nullopt},
      {"an older version than the one seen", "9.0.0", true, std::nullopt},
      {"the version seen", "2.8.98", true, std::nullopt},
      {"a record without the version seen", std::nullopt, true, "2.8.97"},
      {"a newer version", "2.8.9", true, "2.8.9"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    devcrew().reset();
    script("acars/changes",
           {{"json", {{"versions", {{{"version", "2.8.98"}, {"items", {"New"}}}}}}}}, -1);
    Rig fresh;
    Json settings = record();
    if (k.seen) settings["seen_version"] = *k.seen;
    if (k.ran_before) fresh.settings(settings);
    SimFrontEnd c(fresh.services(test_identity()), kKinds);
    // Whether a record was there when the front end was built is all that separates a first start
    // from a record without a version seen, so this must stay after the construction.
    if (!k.ran_before) c.cfg().replace(base::AppSettings(settings));  // signed in after the start
    c.bookings().load();
    c.bookings().load();  // once per run
    c.drain();
    const auto asked = requests_to("acars/changes");
    ASSERT_EQ(asked.size(), k.since ? 1u : 0u);
    if (k.since) {
      EXPECT_EQ(asked[0]["args"]["since"], *k.since);
    }
    EXPECT_EQ(c.data_of<event::WhatsNew>().size(), k.since ? 1u : 0u);
    EXPECT_EQ(fresh.saved()["seen_version"], "2.8.98");
  }
}

TEST_F(Loading, AFailedWhatsNewIsLoggedAfterTheAnswerAndTriedAgain) {
  Json settings = record();
  settings["seen_version"] = "2.8.0";
  auto c = front(settings);
  // This fails once only, and the refresh has already sent its answer by then, so the failure
  // shows as a log line after Loaded and not as an Error.
  script("acars/changes", {{"status", 500}, {"json", {{"detail", "Broken."}}}});
  c->bookings().load();
  c->drain();
  EXPECT_EQ(c->kinds(), (names<event::Loaded, event::Log>()));
  EXPECT_EQ(c->texts<event::Log>().at(0),
            "Couldn't load what's new in this version: HTTP 500: Broken.");
  // The version seen moves only after the changes were fetched. If it moved here, the news of this
  // version would be lost.
  EXPECT_EQ(rig.saved()["seen_version"], "2.8.0");

  script("acars/changes",
         {{"json", {{"versions", {{{"version", "2.8.98"}, {"items", {"New"}}}}}}}});
  // Of the three refreshes in this test the first fails to get the news, the second gets it and
  // the third no longer asks, which makes two requests and one WhatsNew.
  c->bookings().load();
  c->bookings().load();
  c->drain();
  EXPECT_EQ(requests_to("acars/changes").size(), 2u);
  EXPECT_EQ(c->data_of<event::WhatsNew>().size(), 1u);
  EXPECT_EQ(rig.saved()["seen_version"], "2.8.98");
}

// With one version the title carries its number and the body is just the bullets. With two, each
// gets its number as a heading and a blank line divides them, in the order given.
TEST_F(Loading, WhatsNewTextNamesTheVersionsOnlyWhenSeveral) {
  auto c = front(Json());
  const Json one = Json::parse(R"([{"version": "2.8.98", "items": ["Faster", "Quieter"]}])");
  const Json two = Json::parse(
      R"([{"version": "2.8.98", "items": ["Faster"]}, {"version": "2.8.97", "items": ["Fix"]}])");
  EXPECT_EQ(c->bookings().whats_new_text(one).title, "What's new in ACARS 2.8.98");
  EXPECT_EQ(c->bookings().whats_new_text(one).body, "• Faster\n• Quieter");
  EXPECT_EQ(c->bookings().whats_new_text(two).body, "2.8.98\n• Faster\n\n2.8.97\n• Fix");
}

// ---------------------------------------------------------------- the window's side

TEST_F(Loading, AppliesTheAnswerToTheBoard) {
  // No refresh runs here: apply_loaded() is called directly with a made-up answer, so no record is
  // needed.
  auto c = front(Json());
  const crewcentre::Pilot pilot(Json{{"name", "Dana Test"}});
  // Only aliases that are lists of exactly two entries count. The single "A21N", the bare text
  // "A319" and the list of three are skipped, which leaves two of the five.
  const Json booking = Json::parse(R"({"id": 4711, "flight_number": "NVA123",
      "departure": {"icao": "EDDF"}, "arrival": {"icao": "EGLL"}, "aircraft": {"type": "A320"},
      "copilot": {"captain": "Kim Lee"},
      "aircraft_aliases": [["A20N", "A320"], ["A21N"], "A319", ["A318", "A320", "x"], ["B738", "B737"]]})");
  c->bookings().apply_loaded(pilot, tracking::Booking(booking));
  State s = c->state();
  EXPECT_TRUE(s.signed_in);
  EXPECT_EQ(s.name, "Dana Test");
  EXPECT_EQ(s.server_ok, true);
  // Exact equality works because the rig's clock does not move between the two readings.
  EXPECT_EQ(s.server_at, rig.clock->monotonic());
  EXPECT_EQ(s.booking, "NVA123 EDDF → EGLL  ·  co-pilot for Kim Lee");
  EXPECT_EQ(s.booked_type, "A320");
  EXPECT_EQ(s.aliases, (std::vector<AircraftAlias>{{"A20N", "A320"}, {"B738", "B737"}}));
  ASSERT_TRUE(c->booking());
  EXPECT_EQ(c->booking()->id(), 4711);
  EXPECT_EQ(c->me()->name(), "Dana Test");

  c->bookings().apply_loaded(pilot, std::nullopt);
  // `s` is a copy of the state, so it has to be read again to show that an answer without a
  // booking empties the fields the one before had filled.
  s = c->state();
  EXPECT_EQ(s.booking, "");
  EXPECT_EQ(s.booked_type, "");
  EXPECT_TRUE(s.aliases.empty());
  EXPECT_EQ(c->booking(), nullptr);
}

TEST(LoadingLabels, LabelsABookingForThePicker) {
  // Missing parts show as "?", while a missing airline or co-pilot part is left out together with
  // its dot. An empty "copilot" object still counts as present, so its captain becomes "?".
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"({"flight_number": "NVA123", "departure": {"icao": "EDDF"}, "arrival": {"icao": "EGLL"},
           "airline": {"name": "Norvane Air"}})",
       "NVA123  EDDF → EGLL  ·  Norvane Air"},
      {R"({"id": 1})", "?  ? → ?"},
      {R"({"flight_number": "NVA9", "departure": {"icao": "EDDF"}, "copilot": {}})",
       "NVA9  EDDF → ?  ·  co-pilot for ?"},
      {R"({"flight_number": "NVA9", "copilot": {"captain": "Kim"}, "airline": {"name": "Norvane Air"}})",
       "NVA9  ? → ?  ·  Norvane Air  ·  co-pilot for Kim"},
  };
  for (const auto& [booking, label] : cases)
    EXPECT_EQ(booking_label(Json::parse(booking)), label) << booking;
}

TEST(LoadingLabels, OffersAPickerOnlyForAChoice) {
  // Just one entry has a whole-number id, and one booking is no choice, so the result is empty
  // rather than a list of one. The second list keeps 1 and 2 and drops the boolean.
  const std::vector<Json> one{Json{{"id", 1}}, Json{{"id", "2"}}, Json{{"id", true}}};
  EXPECT_TRUE(usable_bookings(one).empty());
  const std::vector<Json> two{Json{{"id", 1}}, Json{{"id", true}}, Json{{"id", 2}}};
  EXPECT_EQ(usable_bookings(two), (std::vector<Json>{Json{{"id", 1}}, Json{{"id", 2}}}));
  EXPECT_TRUE(usable_bookings(std::nullopt).empty());
}

TEST_F(Loading, TellsWhetherABookingIsStillOpen) {
  auto c = front(record());
  // An empty text means that nothing is known against the booking. Ids that are a text or a
  // boolean get it too, even when the text reads like an open booking's number.
  EXPECT_EQ(c->bookings().booking_closed(tracking::BookingId(Json("4711"))), "");
  EXPECT_EQ(c->bookings().booking_closed(tracking::BookingId(Json(true))), "");
  EXPECT_EQ(c->bookings().booking_closed(4711), "");
  EXPECT_EQ(c->bookings().booking_closed(5000),
            "This booking is no longer open on the crew centre: it was cancelled, flown or "
            "expired. Book a flight "
            "there, then press Refresh.");
  script("bookings/current",
         {{"status", 409}, {"json", {{"detail", "Dispatch holds this booking."}}}});
  EXPECT_EQ(c->bookings().booking_closed(4711), "Dispatch holds this booking.");
  // A failed lookup does not show that the booking has closed, so it gives the empty text, whereas
  // the 409 before it passes on the server's reason.
  script("bookings/current", {{"status", 500}, {"json", {{"detail", "Broken."}}}});
  EXPECT_EQ(c->bookings().booking_closed(4711), "");
}

TEST_F(Loading, SavedFlightIsTheCurrentBookingsResumableFlight) {
  auto c = front(record());
  EXPECT_EQ(c->bookings().saved_flight(), std::nullopt);
  save_flight(booking_4711(), devcrew().https_base());
  EXPECT_EQ(c->bookings().saved_flight(), std::nullopt);  // no current booking yet
  // Both halves are needed, a flight on disk and a current booking. The booking is set directly
  // here, without a refresh.
  c->set_booking(booked(booking_4711()));
  ASSERT_TRUE(c->bookings().saved_flight());
  EXPECT_EQ((*c->bookings().saved_flight())["booking_id"], 4711);
}

// ---------------------------------------------------------------- the outbox texts

TEST_F(Loading, TellsWhatWaitsInTheOutboxAndWhatWasRefused) {
  auto c = front(record());
  Json second = booking_4711();
  // A different id gives the second PIREP a file of its own. With the same id it would replace the
  // first one.
  second["id"] = 4712;
  second["flight_number"] = "NVA124";
  c->store().queue_pirep(booking_4711(), devcrew().https_base(), Json::object());
  EXPECT_EQ(c->outbox().lines().lines,
            (std::vector<std::string>{"1 PIREP saved on this computer; it will be sent "
                                      "automatically when the connection is back."}));
  c->store().queue_pirep(second, devcrew().https_base(), Json::object());
  // The reason given as last argument files the PIREP as refused. The waiting copy of the same
  // booking stays, so two wait and one is refused.
  const auto refused =
      c->store().queue_pirep(second, devcrew().https_base(), Json::object(), "Duplicate flight");

  const OutboxLines lines = c->outbox().lines();
  EXPECT_EQ(lines.lines,
            (std::vector<std::string>{"2 PIREPs saved on this computer; they will be sent "
                                      "automatically when the connection is back.",
                                      "1 PIREP was refused by the crew centre: see Details."}));
  EXPECT_TRUE(lines.needs_attention);
  // Refused PIREPs are not part of this count; only those still to be sent are.
  EXPECT_EQ(c->state().saved_pireps, 2);

  const auto details = c->outbox().details();
  // The six are two waiting, one refused, an empty line, the folder and the hint about filing by
  // hand.
  ASSERT_EQ(details.size(), 6u) << ::testing::PrintToString(details);
  // rfind with position 0 can match only at the start, so this tests the beginning of the line.
  // The time of saving follows and is compared only in its first two digits.
  EXPECT_EQ(details[0].rfind("Waiting to be sent: NVA123 (EDDF→EGLL) (saved 20", 0), 0u)
      << details[0];
  EXPECT_EQ(details[2], "Refused: NVA124 (EDDF→EGLL): Duplicate flight");
  EXPECT_EQ(details[3], "");
  EXPECT_EQ(details[4], "Folder: " + c->store().outbox().string());
  EXPECT_EQ(details[5].rfind("File refused PIREPs by hand", 0), 0u);

  const auto entries = c->store().failed();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(refused_text(entries[0]),
            "The crew centre refused the saved PIREP for NVA124 (EDDF→EGLL): Duplicate "
            "flight.\n\nFile it by hand on the website; its values are in " +
                refused.string() + ".");
}

// The texts are kept between readings, yet each change of the store or the language shows at
// the next asking: the store's own writes, a file written over in place from outside, a removal.
TEST_F(Loading, TheKeptOutboxTextsShowEachChangeAtOnce) {
  auto c = front(record());
  const std::string one =
      "1 PIREP saved on this computer; it will be sent automatically when the connection is back.";
  EXPECT_TRUE(c->outbox().lines().lines.empty());
  const fs::path saved =
      c->store().queue_pirep(booking_4711(), devcrew().https_base(), Json::object());
  EXPECT_EQ(c->outbox().lines().lines, std::vector<std::string>{one});
  EXPECT_EQ(c->outbox().details()[0].rfind("Waiting to be sent: NVA123 ", 0), 0u);

  // The booking keeps its id, so this replaces the waiting file. The number of files stays at one,
  // and only the flight number tells that the texts were made anew.
  Json renamed = booking_4711();
  renamed["flight_number"] = "NVA999";
  c->store().queue_pirep(renamed, devcrew().https_base(), Json::object());
  EXPECT_EQ(c->outbox().details()[0].rfind("Waiting to be sent: NVA999 ", 0), 0u);

  base::use("de");
  const std::string german = c->outbox().lines().lines.at(0);
  // The language is set back before anything is compared, and the German text is kept in a
  // variable until then, so the checks that follow run in English.
  base::use("en");
  EXPECT_NE(german, one);
  EXPECT_EQ(german.rfind("1 PIREP auf diesem Computer", 0), 0u) << german;
  EXPECT_EQ(c->outbox().lines().lines, std::vector<std::string>{one});

  // The temporary stream closes at the end of this statement, so the new content is on disk before
  // the texts are asked for. The path stays the same, which means a new file name cannot be what
  // gives the change away.
  std::ofstream(saved, std::ios::trunc) << "sealed elsewhere";
  EXPECT_EQ(
      c->outbox().lines().lines,
      (std::vector<std::string>{
          "1 saved PIREP can't be opened on this computer (saved with another key, or changed "
          "outside Norvane), so it won't be sent: see Details."}));
  // A PIREP that can't be opened won't be sent, so it no longer counts as saved.
  EXPECT_EQ(c->state().saved_pireps, 0);

  crewcentre::Store::remove(saved);
  EXPECT_TRUE(c->outbox().lines().lines.empty());
  // With no PIREP left to list, the folder line moves up to index 1.
  EXPECT_EQ(c->outbox().details()[1], "Folder: " + c->store().outbox().string());
}

TEST_F(Loading, TellsWhyUnreadableSavedPirepsCannotBeSent) {
  // With the real key: files of another key are named, one line each.
  {
    auto c = front(record());
    // Nothing has been queued yet, and an output stream does not create missing folders, so
    // without this the files below would silently not be written.
    fs::create_directories(c->store().outbox());
    // The file name without its ending is what details() shows as the booking number, since the
    // content can't be read: 101.json becomes "booking #101".
    for (const char* stem : {"101", "102", "103"})
      std::ofstream(c->store().outbox() / (std::string(stem) + ".json")) << "sealed elsewhere";
    EXPECT_EQ(c->outbox().lines().lines,
              (std::vector<std::string>{
                  "3 saved PIREPs can't be opened on this computer (saved with another key, or "
                  "changed outside Norvane), so they won't be sent: see Details."}));
    const auto details = c->outbox().details();
    ASSERT_EQ(details.size(), 5u) << ::testing::PrintToString(details);
    EXPECT_EQ(details[0].rfind(
                  "Can't be opened: booking #101 (101.json). If that flight is still open", 0),
              0u)
        << details[0];
    EXPECT_TRUE(c->outbox().lines().needs_attention);
  }
  // Without it: only the line that says it is tried again.
  crewcentre::test::FakeKeystore keys;
  Rig locked;
  auto services = locked.services(test_identity());
  {
    // These three are properly sealed with the key from the fake keystore. The block ends this
    // store before the keyring is emptied, so the one made afterwards has to look the key up again
    // and finds none.
    crewcentre::Store sealing(locked.dir.path(), locked.clock, keys.linux_system());
    for (int id : {201, 202, 203})
      sealing.queue_pirep(Json{{"id", id}}, devcrew().https_base(), Json::object());
  }
  keys.entries.clear();  // the keyring is locked: the install key can't be read
  // The store is exchanged before the front end is built from these services, so the controller
  // works with the one that has no key.
  services.store =
      std::make_shared<crewcentre::Store>(locked.dir.path(), locked.clock, keys.linux_system());
  SimFrontEnd c(services, kKinds);
  EXPECT_EQ(c.outbox().lines().lines,
            (std::vector<std::string>{
                "3 saved PIREPs can't be opened right now: this computer's encryption key "
                "couldn't be read. ACARS tries again at its next start."}));
  for (const auto& line : c.outbox().details())
    EXPECT_EQ(line.rfind("Can't be opened", 0), std::string::npos) << line;
}

}  // namespace loading_test
}  // namespace acars::flight::test
