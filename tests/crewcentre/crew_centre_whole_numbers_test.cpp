// Ids in request bodies go out as JSON integers, whatever form the caller held
// them in. The recorded body text is compared byte for byte: a parsed body would
// compare 12 and 12.0 as equal and hide a fraction sent to the crew centre.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acars/crewcentre/crew_centre.hpp"
#include "tests/crewcentre/devcrew_fixture.hpp"

namespace acars::crewcentre::test {
namespace {

// Runs crew centre calls that carry ids and checks what reaches the shared development server. One
// test pairs each call with the exact body text the server should have recorded; the other passes
// ids with no whole-number reading and expects BadValue and an empty request log. Both rely on the
// reset in CrewTest's SetUp, since requests left by an earlier test would break the empty-log
// check.
struct BodyCase {
  const char* name;
  std::function<void(CrewCentre&)> call;
  std::string body_text;
};

TEST_F(CrewTest, IdsInBodiesAreSentAsIntegers) {
  const std::vector<BodyCase> cases = {
      {"ticket from text", [](CrewCentre& c) { c.cockpit_ticket(tracking::BookingId(Json("12"))); },
       R"({"booking_id": 12})"},
      {"code from a whole real",
       [](CrewCentre& c) { c.cockpit_code(tracking::BookingId(Json(12.0))); },
       R"({"booking_id": 12})"},
      {"watch from padded text",
       [](CrewCentre& c) { c.cockpit_watch(tracking::BookingId(Json(" 12 "))); },
       R"({"booking_id": 12})"},
      {"invite from text and real",
       [](CrewCentre& c) { c.cockpit_invite(tracking::BookingId(Json("12")), Json(34.0)); },
       R"({"booking_id": 12, "pilot_id": 34})"},
      {"cancel from a real",
       [](CrewCentre& c) { c.cockpit_invite_cancel(tracking::BookingId(Json(12.0))); },
       R"({"booking_id": 12})"},
      {"answer from text",
       [](CrewCentre& c) { c.cockpit_answer(tracking::BookingId(Json("12")), true); },
       R"({"booking_id": 12, "accept": true})"},
      {"tick from a real",
       [](CrewCentre& c) { c.efb_tick(tracking::BookingId(Json(5.0)), Json::array({"a"}), false); },
       R"({"booking_id": 5, "keys": ["a"], "ticked": false})"},
  };
  // Scripted once ahead of the loop, so this one rule has to cover every row, whichever endpoint
  // its call reaches.
  crew().script(Json{{"path_prefix", "/api/v1/"}}, Json{{"json", Json::object()}}, -1);
  auto cc = client();
  for (const auto& k : cases) {
    k.call(*cc);
    // Read straight after the call, before the next row's request becomes the last one. Key order
    // and the spaces after colons and commas count too, and 12.0 in place of 12 fails.
    EXPECT_EQ(crew().last_request()["body_text"], k.body_text) << k.name;
  }
}

TEST_F(CrewTest, IdsThatAreNoWholeNumberSendNothing) {
  auto cc = client();
  // Each BookingId is built inside its lambda, so a throw from the constructor counts as much as
  // one from the call. The invite row has a valid booking id, 12, which leaves the pilot id false
  // as the value to be refused.
  const std::vector<std::pair<const char*, std::function<void(CrewCentre&)>>> calls = {
      {"flag in a body", [](CrewCentre& c) { c.cockpit_ticket(tracking::BookingId(Json(true))); }},
      {"fraction in a body",
       [](CrewCentre& c) { c.cockpit_code(tracking::BookingId(Json(12.5))); }},
      {"second id a flag",
       [](CrewCentre& c) { c.cockpit_invite(tracking::BookingId(Json(12)), Json(false)); }},
      {"fraction in a path", [](CrewCentre& c) { c.messages(tracking::BookingId(Json(4711.5))); }},
      {"flag in a path",
       [](CrewCentre& c) { c.file_pirep(tracking::BookingId(Json(true)), Json::object()); }},
      {"path text in a path",
       [](CrewCentre& c) { c.arrival_weather(tracking::BookingId(Json("4711/../me"))); }},
  };
  for (const auto& [name, call] : calls) EXPECT_THROW(call(*cc), BadValue) << name;
  // Checked after all the calls, so a request sent before its call threw would still show up here.
  EXPECT_TRUE(crew().requests().empty());
}

}  // namespace
}  // namespace acars::crewcentre::test
