// Shared-cockpit invitations through the page calls alone, against the development crew centre:
// the pilot's own invitations asked once each with the answer sent, and the captain's code,
// invitation and its cancelling on a booking that may be shared, and joining with a code.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/web/page_driver.hpp"

namespace acars::web {
namespace {

using crewcentre::test::devcrew;
using crewcentre::test::seconds_since;
using test::button_ids;
using test::crew_services;
using test::PageDriver;
using test::WebRig;

const std::string kApi = "/api/v1/";

// The sequence number of the last request for `path` with `method`, 0 before any.
long last_seq(const std::string& method, const std::string& path) {
  const Json found = devcrew().requests_to(method, kApi + path);
  return found.empty() ? 0 : found.back()["seq"].get<long>();
}

// Waits until a load that began after the crew centre's request `seq` has been shown: the load
// asks for the invitations, and the page no longer shows it loading.
bool loaded_after(PageDriver& page, long seq) {
  const auto t0 = std::chrono::steady_clock::now();
  while (last_seq("GET", "cockpit/invites") <= seq) {
    if (seconds_since(t0) > 30) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return page.until([](const Json& s) { return s["loading"] == false; }, 30);
}

// Waits until the crew centre holds `n` invitation answers; gives them.
Json answers_when(std::size_t n) {
  const auto t0 = std::chrono::steady_clock::now();
  for (;;) {
    Json answers = devcrew().state().value("cockpit_answers", Json::array());
    if (answers.size() >= n || seconds_since(t0) > 30) return answers;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

Json invite(int booking_id, const std::string& captain, const std::string& flight,
            const std::string& dep, const std::string& arr) {
  return {{"booking_id", booking_id},
          {"captain", captain},
          {"flight", flight},
          {"dep", dep},
          {"arr", arr}};
}

TEST(WebCockpitInvites, EachInvitationIsAskedOnceAndItsAnswerReachesTheCrewCentre) {
  devcrew().reset();
  const Json kim = invite(5101, "Kim Captain", "NVA900", "EDDF", "LEPA");
  const Json lee = invite(5102, "Lee Other", "NVA901", "EDDM", "EGLL");
  devcrew().set_state({{"bookings", Json::array()},
                       {"current", nullptr},
                       {"cockpit_invites", Json::array({kim, lee})}});
  WebRig w;
  PageDriver page(w, crew_services(w));

  // Both come with the first load and are asked in turn.
  Json asked = page.prompt_until("invites you", 30);
  ASSERT_TRUE(asked.is_object()) << page.state()["prompt"] << page.state()["log"];
  EXPECT_EQ(asked["text"], "Kim Captain invites you to fly NVA900 (EDDF to LEPA) as co-pilot.");
  EXPECT_EQ(asked["title"], "Shared cockpit");
  EXPECT_EQ(button_ids(asked), (std::vector<std::string>{"yes", "no"}));
  page.answer(asked, "yes");
  ASSERT_EQ(answers_when(1), Json::parse(R"([{"booking_id": 5101, "accept": true}])"));
  // The load after the answer still brings Lee's invitation: it is not asked a second time.
  ASSERT_TRUE(loaded_after(page, last_seq("POST", "cockpit/answer")));
  asked = page.state()["prompt"];
  ASSERT_TRUE(asked.is_object());
  EXPECT_EQ(asked["text"], "Lee Other invites you to fly NVA901 (EDDM to EGLL) as co-pilot.");
  page.answer(asked, "no");
  ASSERT_EQ(answers_when(2).back(), Json::parse(R"({"booking_id": 5102, "accept": false})"));
  ASSERT_TRUE(loaded_after(page, last_seq("POST", "cockpit/answer")));
  EXPECT_TRUE(page.state()["prompt"].is_null()) << page.state()["prompt"];

  // Lee's invitation pending again beside a new one: only the new one is asked.
  const Json sam = invite(5103, "Sam Third", "NVA902", "LOWW", "EDDF");
  devcrew().set_state({{"cockpit_invites", Json::array({lee, sam})}});
  const long before = last_seq("GET", "cockpit/invites");
  page.call("refresh");
  ASSERT_TRUE(loaded_after(page, before));
  asked = page.state()["prompt"];
  ASSERT_TRUE(asked.is_object());
  EXPECT_EQ(asked["text"], "Sam Third invites you to fly NVA902 (LOWW to EDDF) as co-pilot.");
  page.answer(asked, "no");
  ASSERT_EQ(answers_when(3).back(), Json::parse(R"({"booking_id": 5103, "accept": false})"));
  ASSERT_TRUE(loaded_after(page, last_seq("POST", "cockpit/answer")));
  EXPECT_TRUE(page.state()["prompt"].is_null()) << page.state()["prompt"];
  EXPECT_EQ(devcrew().state()["cockpit_invites"], Json::array({lee}));
}

TEST(WebCockpitInvites, TheCaptainSharesACodeInvitesAPilotAndCancelsTheInvitation) {
  devcrew().reset();
  Json booking = devcrew().state()["bookings"][0];
  booking["cockpit_invite"] = {{"pending", nullptr}};
  devcrew().set_state({{"bookings", Json::array({booking})},
                       {"cockpit_code", "K7Q2"},
                       {"cockpit_pilots", Json::parse(R"([
                           {"id": 21, "name": "Sam Second", "code": "NVA002"},
                           {"id": "x7", "name": "Sam Textid", "code": "NVA099"},
                           {"id": 22, "name": "Alex Third", "code": "NVA003"}])")}});
  WebRig w;
  PageDriver page(w, crew_services(w));
  ASSERT_TRUE(page.until([](const Json& s) { return s["booking"].is_object(); }, 30))
      << page.state()["log"];
  EXPECT_EQ(page.state()["booking"]["invite"], (Json{{"pending", ""}}));

  // The code and its link, each kept whole inside a right-to-left text.
  page.call("cockpit_share_code");
  Json asked = page.prompt_until("Code: ", 30);
  ASSERT_TRUE(asked.is_object()) << page.state()["prompt"];
  const std::string link = "https://crew.norvane.app/cockpit/join/K7Q2";
  EXPECT_EQ(asked["text"],
            "Code: \u2066K7Q2\u2069\n\nYour co-pilot types it in their Norvane app (Join with a "
            "code), or opens this link: \u2066" +
                link + "\u2069\n\nIt works for up to 30 minutes, for pilots of your airline only.");
  EXPECT_EQ(asked["title"], "Share a code");
  EXPECT_EQ(button_ids(asked), (std::vector<std::string>{"copy", "ok"}));
  page.answer(asked, "copy");
  EXPECT_EQ(page.state()["clipboard"]["text"], link);

  // A search that finds nobody is told.
  page.call("cockpit_invite_pilot");
  asked = page.state()["prompt"];
  ASSERT_TRUE(asked.is_object());
  EXPECT_EQ(asked["text"],
            "Type a name or pilot number, or leave it empty to see the first pilots.");
  EXPECT_EQ(asked["title"], "Invite a pilot");
  EXPECT_EQ(asked["field"]["label"], "Name or pilot number");
  EXPECT_EQ(asked["field"]["max"], 60);
  page.answer(asked, "go", "  zz  ");
  asked = page.prompt_until("No pilot", 30);
  ASSERT_TRUE(asked.is_object()) << page.state()["prompt"];
  EXPECT_EQ(asked["text"], "No pilot of your airline matches that.");
  page.answer(asked, "ok");

  // The pilots found with a whole-number id are offered; the one picked is invited.
  page.call("cockpit_invite_pilot");
  page.answer(page.state()["prompt"], "go", " sam ");
  asked = page.prompt_until("Who should fly with you?", 30);
  ASSERT_TRUE(asked.is_object()) << page.state()["prompt"];
  EXPECT_EQ(button_ids(asked), (std::vector<std::string>{"21", "no"}));
  EXPECT_EQ(asked["buttons"][0]["label"], "Sam Second · NVA002");
  const Json searched = devcrew().requests_to("GET", kApi + "cockpit/pilots").back()["args"];
  EXPECT_EQ(searched, (Json{{"booking_id", "4711"}, {"q", "sam"}}));
  page.answer(asked, "21");
  asked = page.prompt_until("is invited", 30);
  ASSERT_TRUE(asked.is_object()) << page.state()["prompt"];
  EXPECT_EQ(asked["text"],
            "Sam Second is invited. They accept in their Norvane app or on the crew centre.");
  EXPECT_EQ(devcrew().requests_to("POST", kApi + "cockpit/invite").back()["body"],
            (Json{{"booking_id", 4711}, {"pilot_id", 21}}));
  page.answer(asked, "ok");
  ASSERT_TRUE(page.until(
      [](const Json& s) { return s["booking"]["invite"]["pending"] == "Sam Second"; }, 30))
      << page.state()["booking"];

  page.call("cockpit_cancel_invite");
  ASSERT_TRUE(page.until([](const Json& s) { return s["booking"]["invite"]["pending"] == ""; }, 30))
      << page.state()["booking"];
  EXPECT_EQ(devcrew().requests_to("POST", kApi + "cockpit/invite/cancel").size(), 1U);
  EXPECT_TRUE(page.state()["prompt"].is_null()) << page.state()["prompt"];
}

TEST(WebCockpitInvites, AJoinCodeReachesTheCrewCentreAndTheCaptainsCallsNeedASharedBooking) {
  devcrew().reset();
  devcrew().set_state({{"cockpit_code", "K7Q2"},
                       {"cockpit_join", {{"flight", "NVA900"}, {"captain", "Kim Captain"}}}});
  WebRig w;
  PageDriver page(w, crew_services(w));
  ASSERT_TRUE(page.until([](const Json& s) { return s["booking"].is_object(); }, 30))
      << page.state()["log"];

  // The booking carries no invitation record: the captain's calls ask and send nothing.
  for (const char* call : {"cockpit_share_code", "cockpit_invite_pilot", "cockpit_cancel_invite"})
    page.call(call);
  EXPECT_TRUE(page.state()["prompt"].is_null()) << page.state()["prompt"];

  // A blank code sends nothing; a wrong one is told with the crew centre's words.
  page.call("cockpit_join_code");
  Json asked = page.state()["prompt"];
  ASSERT_TRUE(asked.is_object());
  EXPECT_EQ(asked["text"], "Type the code the captain shared.");
  EXPECT_EQ(asked["title"], "Join with a code");
  EXPECT_EQ(asked["field"]["label"], "Code");
  EXPECT_EQ(asked["field"]["max"], 40);
  page.answer(asked, "go", "  \n ");
  EXPECT_TRUE(page.state()["prompt"].is_null());
  page.call("cockpit_join_code");
  page.answer(page.state()["prompt"], "go", " K7Q2-OLD ");
  asked = page.prompt_until("valid", 30);
  ASSERT_TRUE(asked.is_object()) << page.state()["prompt"];
  EXPECT_EQ(asked["text"], "That code isn't valid.");
  page.answer(asked, "ok");

  page.call("cockpit_join_code");
  page.answer(page.state()["prompt"], "go", "  K7Q2 ");
  asked = page.prompt_until("co-pilot", 30);
  ASSERT_TRUE(asked.is_object()) << page.state()["prompt"];
  EXPECT_EQ(asked["text"],
            "You're the co-pilot on NVA900 with Kim Captain. The Cockpit tab links your "
            "simulators.");
  page.answer(asked, "ok");

  // Any request of the captain's calls would have been sent before the joins were answered.
  const Json joins = devcrew().requests_to("POST", kApi + "cockpit/join");
  ASSERT_EQ(joins.size(), 2U);
  EXPECT_EQ(joins[0]["body"], (Json{{"code", "K7Q2-OLD"}}));
  EXPECT_EQ(joins[1]["body"], (Json{{"code", "K7Q2"}}));
  for (const char* path : {"cockpit/code", "cockpit/invite/cancel"})
    EXPECT_TRUE(devcrew().requests_to("POST", kApi + path).empty()) << path;
  EXPECT_TRUE(devcrew().requests_to("GET", kApi + "cockpit/pilots").empty());
}

}  // namespace
}  // namespace acars::web
