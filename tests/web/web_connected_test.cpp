// A connected flight through the page calls alone, against the development crew centre: the
// question at the gate, the wait for the next booking, the choice between the new bookings
// from the arrival airport and the start of the one picked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/web/page_driver.hpp"

namespace acars::web {
namespace {

using crewcentre::test::devcrew;
using test::button_ids;
using test::crew_services;
using test::PageDriver;
using test::prompt_text;
using test::WebRig;

// A demo leg back from the short booking's arrival, booked after it (it has no booking time, so
// only its id says so).
Json next_leg(const Json& first, int id, const std::string& number, const Json& arrival) {
  Json leg = first;
  leg["id"] = id;
  leg["flight_number"] = number;
  leg["callsign"] = number;
  leg["departure"] = first["arrival"];
  leg["arrival"] = arrival;
  leg.erase("created_at");
  return leg;
}

TEST(WebConnected, AtTheGateThePilotFliesAConnectedFlightPickedAmongTheNewBookings) {
  devcrew().reset();
  const Json first = crewcentre::test::short_demo_booking();
  devcrew().set_state({{"bookings", Json::array({first})}});
  WebRig w;
  PageDriver page(w, crew_services(w));
  ASSERT_TRUE(page.until([](const Json& s) { return s["screen"] == "pre"; }, 30))
      << page.state()["log"];

  page.call("set_sim", Json::array({"demo"}));
  page.call("start");
  Json asked;
  ASSERT_TRUE(page.until(
      [&](const Json& s) {
        asked = s["prompt"];
        return s["tracking"] == true ||
               prompt_text(s).find("Start tracking anyway?") != std::string::npos;
      },
      30))
      << page.state()["prompt"];
  if (asked.is_object()) page.answer(asked, "yes");

  asked = page.prompt_until("Fly a connected flight next?", 120);
  ASSERT_TRUE(asked.is_object()) << page.state()["prompt"] << page.state()["log"];
  EXPECT_EQ(asked["text"],
            "You're at the gate. Fly a connected flight next? This PIREP is sent now; book your "
            "next flight from EDDK and ACARS starts tracking it as a new PIREP.");
  EXPECT_EQ(button_ids(asked), (std::vector<std::string>{"yes", "no"}));
  page.answer(asked, "yes");

  // Once the PIREP is filed the wait shows until a new booking from the arrival airport exists.
  asked = page.prompt_until("Waiting for your next booking", 60);
  ASSERT_TRUE(asked.is_object()) << page.state()["prompt"] << page.state()["log"];
  EXPECT_EQ(asked["text"],
            "Waiting for your next booking from EDDK. Book it on the crew centre and ACARS starts "
            "tracking it.");
  EXPECT_EQ(button_ids(asked), (std::vector<std::string>{"stop"}));
  EXPECT_EQ(page.state()["summary"]["kind"], "filed");
  // A new booking from elsewhere is no connected flight.
  Json elsewhere = next_leg(first, 4714, "NVA130", first["arrival"]);
  elsewhere["departure"] = first["departure"];
  devcrew().set_state(
      {{"bookings",
        Json::array({first, next_leg(first, 4712, "NVA124", first["departure"]),
                     next_leg(first, 4713, "NVA126", first["departure"]), elsewhere})}});

  // Both new legs from EDDK are offered; the waiting is over, so it no longer hides the choice.
  asked = page.prompt_until("You have several new bookings.", 60);
  ASSERT_TRUE(asked.is_object()) << page.state()["prompt"] << page.state()["log"];
  EXPECT_EQ(asked["text"], "You have several new bookings. Which one is your connected flight?");
  EXPECT_EQ(button_ids(asked), (std::vector<std::string>{"4712", "4713", "stop"}));
  EXPECT_EQ(asked["buttons"][1]["label"], "NVA126  EDDK → EDDF  ·  Norvane Air");
  page.answer(asked, "4713");

  ASSERT_TRUE(page.until(
      [](const Json& s) {
        return s["tracking"] == true && s["booking"]["flight"] == "NVA126" && s["prompt"].is_null();
      },
      60))
      << page.state()["prompt"] << page.state()["log"];
  const Json current = devcrew().requests_to("GET", "/api/v1/bookings/current").back();
  EXPECT_EQ(current["args"]["booking_id"], "4713");

  page.call("stop");
  asked = page.prompt_until("Stop tracking this flight?", 30);
  ASSERT_TRUE(asked.is_object()) << page.state()["prompt"];
  page.answer(asked, "throw");
  asked = page.prompt_until("Throw flight", 30);
  ASSERT_TRUE(asked.is_object()) << page.state()["prompt"];
  page.answer(asked, "throw");
  EXPECT_TRUE(page.until([](const Json& s) { return s["tracking"] == false; }, 30));
  EXPECT_EQ(devcrew().state()["pireps"].size(), 1U);
}

}  // namespace
}  // namespace acars::web
