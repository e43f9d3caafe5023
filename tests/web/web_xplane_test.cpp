// A flight through the page calls alone with the development crew centre and the development
// X-Plane: a sign-in with a one-time code, a booking picked, X-Plane chosen, the live values and
// the altitude profile, dispatch messages both ways, the finish and the summary of the filed
// PIREP.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/web/dev_xplane.hpp"
#include "tests/web/page_driver.hpp"

namespace acars::web {
namespace {

using crewcentre::test::devcrew;
using test::button_ids;
using test::DevXplane;
using test::logged;
using test::PageDriver;
using test::prompt_text;
using test::WebRig;

// The kept dispatch message with `text` in the page's chat, or null.
Json chat_entry(const Json& state, const std::string& text) {
  for (const Json& entry : state["chat"])
    if (entry["text"] == text) return entry;
  return nullptr;
}

TEST(WebXplane, ACodeSignInFliesXplaneWithDispatchBothWaysToTheSummaryOfTheFiledPirep) {
  if (test::dev_xplane_program() == nullptr)
    GTEST_SKIP() << "the development X-Plane is not part of this build";
  devcrew().reset();
  Json second = devcrew().state()["bookings"][0];
  second["id"] = 4712;
  second["flight_number"] = "NVA457";
  second["callsign"] = "NVA457";
  devcrew().set_state(
      {{"bookings", Json::array({devcrew().state()["bookings"][0], second})}, {"current", 4711}});

  // X-Plane is reached at a port where it does not run yet.
  const std::uint16_t port = test::silent_port();
  ASSERT_NE(port, 0);
  WebRig w;
  PageDriver page(w, test::real_clock_services(w),
                  [port](test::ScriptedWebApp& app) { test::use_xplane_at(app, port); });

  // Signed in with the code the website shows, typed with blanks.
  EXPECT_EQ(page.state()["screen"], "signin");
  page.call("set_server", Json::array({devcrew().https_base()}));
  page.call("code_sign_in", Json::array({" 123 456 "}));
  ASSERT_TRUE(page.until(
      [](const Json& s) { return s["screen"] == "pre" && s["bookings"].size() == 2; }, 30))
      << page.state()["sign"] << page.state()["log"];
  EXPECT_EQ(devcrew().requests_to("POST", "/api/v1/auth/scan").at(0)["body"]["code"], "123456");
  EXPECT_EQ(page.state()["booking"]["flight"], "NVA123");
  page.call("pick_booking", Json::array({4712}));
  ASSERT_TRUE(page.until([](const Json& s) { return s["booking"]["flight"] == "NVA457"; }, 30))
      << page.state()["booking"];

  page.call("set_sim", Json::array({"xplane"}));
  EXPECT_EQ(page.state()["sim"], "xplane");
  page.call("start");
  Json asked = page.prompt_until("Start tracking anyway?", 30);
  ASSERT_TRUE(asked.is_object()) << page.state()["prompt"];
  EXPECT_EQ(asked["text"].get<std::string>().rfind("The simulator wasn't found yet.\n", 0), 0U)
      << asked["text"];
  page.answer(asked, "yes");
  ASSERT_TRUE(page.until([](const Json& s) { return s["tracking"] == true; }, 30));

  // X-Plane starts after the flight did; tracking begins once it answers.
  // The tracker times what it sees in real seconds, so only the simulated time between runs
  // faster: some 12 s at the gate and taxiing out, 12 s of climb and of final approach each at
  // the ground rate, about 50 s of cruise, then the roll-out and the taxi in.
  DevXplane xplane(second, port,
                   {"--speedup", "100", "--ground-speedup", "10", "--taxi-speedup", "30",
                    "--low-seconds", "120", "--landing-rate", "230"});
  ASSERT_EQ(xplane.port(), port) << xplane.out() << xplane.err();
  ASSERT_TRUE(page.until(
      [](const Json& s) { return s["flight"].is_object() && s["flight"]["live"].is_object(); }, 60))
      << page.state()["log"];
  Json state = page.state();
  const Json live = state["flight"]["live"];
  EXPECT_EQ(logged(state, "Aircraft is at EDDF. Tracking your flight."), 1) << state["log"];
  EXPECT_NEAR(live["lat"].get<double>(), 50.0333, 0.05) << live;
  EXPECT_NEAR(live["lon"].get<double>(), 8.5706, 0.05) << live;
  EXPECT_TRUE(live["alt"].is_number_integer()) << live;
  EXPECT_EQ(state["pills"]["sim"]["text"], "X-Plane");
  EXPECT_EQ(live["on_ground"], true);
  EXPECT_EQ(live["gs"], 0);
  ASSERT_TRUE(xplane.beacon_on());

  // The pilot's message goes to the crew centre and into the page's chat.
  EXPECT_EQ(page.call("send_message", Json::array({"  Boarding complete "})), (Json{{"ok", true}}));
  ASSERT_TRUE(
      page.until([](const Json& s) { return chat_entry(s, "Boarding complete").is_object(); }, 30))
      << page.state()["log"];
  EXPECT_EQ(chat_entry(page.state(), "Boarding complete")["from"], "You");
  EXPECT_EQ(chat_entry(page.state(), "Boarding complete")["me"], true);
  const Json sent = devcrew().requests_to("POST", "/api/v1/bookings/4712/messages");
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0]["body"], (Json{{"text", "Boarding complete"}}));

  ASSERT_TRUE(page.until([](const Json& s) { return s["flight"]["phase"] == "climb"; }, 90))
      << page.state()["log"];
  const std::size_t climbing = page.state()["flight"]["profile"].size();

  // Dispatch answers through the position reports; a message shown as a prompt is closed.
  devcrew().set_state({{"messages", Json::parse(
                                        R"([{"id": 31, "from": "", "text": "Climb to FL360",
                                             "kind": "text"}])")}});
  const auto tend = [&page](const Json& s) {
    if (s["prompt"].is_object() && s["prompt"]["title"] == "Message from Dispatch")
      page.answer(s["prompt"], "ok");
  };
  ASSERT_TRUE(page.until(
      [&](const Json& s) {
        tend(s);
        return chat_entry(s, "Climb to FL360").is_object();
      },
      60))
      << page.state()["log"];
  state = page.state();
  EXPECT_EQ(chat_entry(state, "Climb to FL360")["from"], "Dispatch");
  EXPECT_EQ(chat_entry(state, "Climb to FL360")["me"], false);
  EXPECT_EQ(state["last_dispatch"]["text"], "Climb to FL360");
  EXPECT_GE(state["unread"].get<int>(), 1);
  page.call("read_messages");
  EXPECT_EQ(page.state()["unread"], 0);

  // Finished on the taxi in, with notes for staff.
  ASSERT_TRUE(page.until(
      [&](const Json& s) {
        tend(s);
        return s["flight"].is_object() && s["flight"]["finish_allowed"] == true;
      },
      150))
      << page.state()["log"];
  state = page.state();
  const Json profile = state["flight"]["profile"];
  EXPECT_GT(profile.size(), climbing);
  // It covers the whole flight: from the gate up to the cruise and back down.
  double highest = 0;
  for (const Json& point : profile) highest = std::max(highest, point[1].get<double>());
  EXPECT_GT(highest, 20000) << profile;
  EXPECT_LT(profile.front()[1].get<double>(), 1000) << profile;
  EXPECT_LT(profile.back()[1].get<double>(), 1000) << profile;
  page.call("finish", Json::array({"Smooth ride"}));
  asked = page.prompt_until("Are you parked at the gate?", 30);
  ASSERT_TRUE(asked.is_object()) << page.state()["prompt"];
  EXPECT_EQ(asked["field"]["value"], "Smooth ride");
  page.answer(asked, "finish", "Smooth ride, thanks");

  asked = page.prompt_until("Fly a connected flight next?", 60);
  ASSERT_TRUE(asked.is_object()) << page.state()["prompt"] << page.state()["log"];
  page.answer(asked, "no");
  ASSERT_TRUE(page.until([](const Json& s) { return s["screen"] == "summary"; }, 60))
      << page.state()["log"];
  state = page.state();
  EXPECT_EQ(logged(state, "Finishing: the PIREP is filed once the aircraft stands still."), 1);
  const Json summary = state["summary"];
  EXPECT_EQ(summary["kind"], "filed");
  EXPECT_EQ(summary["flight"], "NVA457");
  EXPECT_EQ(summary["notes"], "Smooth ride, thanks");

  // The landing the summary shows is the one filed, and the one X-Plane flew: its flare is
  // flown at one rate, so every sample the tracker reads there gives it within rounding.
  const std::string flown = xplane.out();
  const auto said = flown.find("\ntouchdown ");
  ASSERT_NE(said, std::string::npos) << flown;
  const double touchdown = std::stod(flown.substr(said + 11));
  const Json pireps = devcrew().state()["pireps"];
  ASSERT_EQ(pireps.size(), 1U);
  EXPECT_EQ(pireps[0]["booking_id"], 4712);
  const double filed = pireps[0]["pirep"]["landing_rate_fpm"].get<double>();
  ASSERT_TRUE(summary["landing"].is_number()) << summary;
  EXPECT_NEAR(summary["landing"].get<double>(), filed, 1);
  EXPECT_NEAR(filed, touchdown, 20);
  EXPECT_NEAR(touchdown, -230, 1);

  page.call("done");
  EXPECT_TRUE(page.state()["summary"].is_null());
}

}  // namespace
}  // namespace acars::web
