// A shared flight through the web window's page calls alone: three web apps (captain, first
// officer, observer), each on a development X-Plane of its own, meet through the development
// crew centre's relay. The captain shares a code and invites, the first officer joins with the
// code and flies the captain's flight to a filed PIREP, the observer watches.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/shared_cockpit/shared_flight_setup.hpp"
#include "tests/web/dev_xplane.hpp"
#include "tests/web/page_driver.hpp"

namespace acars::web {
namespace {

using cockpit::test::booking_for;
using cockpit::test::relay_only_parts;
using crewcentre::test::devcrew;
using test::DevXplane;
using test::PageDriver;
using test::WebRig;

// Services of an app signed in with `token` over plain HTTP, on the real clock.
flight::ControllerServices signed_in(WebRig& w, const std::string& token) {
  w.rig.settings({{"url", devcrew().http_base()}, {"key", token}});
  return test::real_clock_services(w);
}

// The page of an app on the development X-Plane at `port`, for its flights and its cockpit.
PageDriver on_xplane(WebRig& w, const std::string& token, std::uint16_t port) {
  return PageDriver(w, signed_in(w, token), [port](test::ScriptedWebApp& app) {
    test::use_xplane_at(app, port);
    app.use_cockpit_parts(relay_only_parts(port));
  });
}

bool linked_up(const Json& state) {
  const Json& c = state["cockpit"];
  return c.is_object() && c["connection"] == "connected" && c["peer"] == true &&
         c["problems"].empty();
}

// Answers what the page asks at the end of a flight until the summary shows.
bool finish_to_summary(PageDriver& page, const std::string& notes) {
  if (page.state()["screen"] != "summary") page.call("finish", Json::array({notes}));
  return page.until(
      [&](const Json& s) {
        const std::string asked = test::prompt_text(s);
        if (asked.find("parked at the gate") != std::string::npos) {
          page.answer(s["prompt"], "finish", notes);
        } else if (asked.find("connected flight") != std::string::npos) {
          page.answer(s["prompt"], "no");
        } else if (s["prompt"].is_object()) {
          page.answer(s["prompt"], "ok");
        }
        return s["screen"] == "summary";
      },
      60);
}

TEST(WebSharedFlight, TheFirstOfficerJoinsByTheCaptainsCodeAndFilesTheCaptainsLanding) {
  if (test::dev_xplane_program() == nullptr)
    GTEST_SKIP() << "the development X-Plane is not part of this build";
  devcrew().reset();
  Json captains = booking_for("captain");
  captains["cockpit_invite"] = {{"pending", nullptr}};
  Json state = cockpit::test::crew_of_three();
  state["bookings"] = Json::array({captains});
  state["bookings_of"] = {{"fo-token", Json::array()}, {"obs-token", Json::array()}};
  state["cockpit_code"] = "K7Q2";
  state["cockpit_join"] = {
      {"flight", "NVA123"}, {"captain", "Dana Captain"}, {"booking", booking_for("first_officer")}};
  state["cockpit_pilots"] = Json::parse(R"([{"id": 21, "name": "Fay Officer", "code": "NVA021"}])");
  devcrew().set_state(state);

  // The follower's tracker times the flight in real seconds and counts a leg only after a
  // minute in the air: the captain's leg flies some 24 s low at each end and 30 s between.
  const auto leg = [](int rate) { return cockpit::test::leg_args(rate, 240, 20); };
  DevXplane host_xp(captains, 0, leg(230));
  DevXplane follower_xp(booking_for("first_officer"), 0, leg(90));
  DevXplane observer_xp(captains, 0, leg(90));
  ASSERT_NE(host_xp.port(), 0) << host_xp.err();
  ASSERT_NE(follower_xp.port(), 0) << follower_xp.err();
  ASSERT_NE(observer_xp.port(), 0) << observer_xp.err();

  WebRig cw, fw, ow;
  PageDriver captain = on_xplane(cw, "dev-token", host_xp.port());
  PageDriver officer = on_xplane(fw, "fo-token", follower_xp.port());
  PageDriver observer = on_xplane(ow, "obs-token", observer_xp.port());
  for (PageDriver* page : {&captain, &officer, &observer})
    page->call("set_sim", Json::array({"xplane"}));

  // The captain shares his code and invites the first officer by name.
  ASSERT_TRUE(captain.until([](const Json& s) { return s["booking"].is_object(); }, 30))
      << captain.state()["log"];
  captain.call("cockpit_share_code");
  Json asked = captain.prompt_until("K7Q2", 30);
  ASSERT_TRUE(asked.is_object()) << captain.state()["prompt"];
  captain.answer(asked, "ok");
  captain.call("cockpit_invite_pilot");
  captain.answer(captain.state()["prompt"], "go", "fay");
  asked = captain.prompt_until("Who should fly with you?", 30);
  ASSERT_TRUE(asked.is_object()) << captain.state()["prompt"];
  captain.answer(asked, "21");
  asked = captain.prompt_until("is invited", 30);
  ASSERT_TRUE(asked.is_object()) << captain.state()["prompt"];
  captain.answer(asked, "ok");

  // The first officer types the code: the shared booking comes with his next load.
  officer.call("cockpit_join_code");
  officer.answer(officer.state()["prompt"], "go", " K7Q2 ");
  asked = officer.prompt_until("You're the co-pilot on NVA123 with Dana Captain", 30);
  ASSERT_TRUE(asked.is_object()) << officer.state()["prompt"] << officer.state()["log"];
  officer.answer(asked, "ok");
  ASSERT_TRUE(officer.until(
      [](const Json& s) { return s["booking"].is_object() && s["cockpit"]["seat"].is_string(); },
      30))
      << officer.state()["booking"] << officer.state()["cockpit"];

  captain.call("cockpit_link");
  officer.call("cockpit_link");
  // A loaded machine takes its time to link three apps through the relay.
  ASSERT_TRUE(captain.until(linked_up, 120)) << captain.state()["cockpit"];
  ASSERT_TRUE(officer.until(linked_up, 120)) << officer.state()["cockpit"];
  observer.call("cockpit_watch", Json::array({"4711|NVA123"}));
  ASSERT_TRUE(observer.until(
      [](const Json& s) {
        const Json& c = s["cockpit"];
        return c.is_object() && c["seat"] == "watcher" && c["pilots"].size() == 2 &&
               c["problems"].empty();
      },
      120))
      << observer.state()["cockpit"];
  ASSERT_TRUE(captain.until(
      [](const Json& s) {
        return s["cockpit"]["watchers"] == Json::parse(R"([[7, "Olga Observer"]])");
      },
      30))
      << captain.state()["cockpit"];

  // The first officer starts his flight at the gate; the captain's beacon begins the leg.
  officer.call("start");
  ASSERT_TRUE(officer.until(
      [&](const Json& s) {
        if (test::prompt_text(s).find("Start tracking anyway?") != std::string::npos)
          officer.answer(s["prompt"], "yes");
        return s["tracking"] == true;
      },
      30))
      << officer.state()["log"];
  ASSERT_TRUE(host_xp.beacon_on());

  ASSERT_TRUE(officer.until(
      [](const Json& s) {
        return s["flight"].is_object() && s["flight"]["finish_allowed"] == true;
      },
      180))
      << officer.state()["log"] << host_xp.out();
  ASSERT_TRUE(finish_to_summary(officer, "Flown with the captain"))
      << officer.state()["prompt"] << officer.state()["log"];

  // The first officer's PIREP carries the captain's landing, not his own X-Plane's.
  const Json pireps = devcrew().state()["pireps"];
  ASSERT_EQ(pireps.size(), 1U) << pireps;
  EXPECT_EQ(pireps[0]["booking_id"], 4711);
  const Json& pirep = pireps[0]["pirep"];
  EXPECT_NEAR(pirep["landing_rate_fpm"].get<double>(), -230, 20) << "the captain's, not -90";

  // The observer watched to the end.
  EXPECT_EQ(observer.state()["cockpit"]["ended"], "") << observer.state()["cockpit"];
  observer.call("cockpit_stop_watching");
  officer.call("cockpit_unlink");
  captain.call("cockpit_unlink");
}

}  // namespace
}  // namespace acars::web
