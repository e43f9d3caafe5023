// A flight stopped to continue later, through the page calls alone: the next app over the same
// user folder offers it after its first load and again at Start, continues it where it stopped,
// and throws it away only after asking when the pilot starts a new flight instead. The aircraft
// waits at the gate of the development X-Plane throughout, so the flight stays where it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "acars/common/clock.hpp"
#include "acars/web/page/views.hpp"
#include "tests/web/dev_xplane.hpp"
#include "tests/web/page_driver.hpp"

namespace acars::web {
namespace {

using crewcentre::test::devcrew;
using test::button_ids;
using test::crew_services;
using test::DevXplane;
using test::logged;
using test::PageDriver;
using test::prompt_text;
using test::WebRig;

const std::string kTracking = "Aircraft is at EDDF. Tracking your flight.";
const std::string kResumed = "Tracking resumed after ";

// The local time of day now, as the page shows it.
std::string local_hh_mm() { return time_of_day(SystemClock::shared()->wall()); }

// A web app of `w` signed in to the development crew centre that reaches X-Plane at `port`.
std::unique_ptr<PageDriver> open_app(WebRig& w, std::uint16_t port) {
  return std::make_unique<PageDriver>(
      w, crew_services(w), [port](test::ScriptedWebApp& app) { test::use_xplane_at(app, port); });
}

// Presses Start with X-Plane chosen, as the page does, saying yes when X-Plane was not seen
// yet; gives the page state once a flight is tracked or the saved flight is offered (null when
// neither came). X-Plane at the gate may also have started the flight by itself.
Json press_start(PageDriver& page) {
  page.call("set_sim", Json::array({"xplane"}));
  page.call("start");
  Json seen;
  const bool came = page.until(
      [&](const Json& s) {
        if (prompt_text(s).find("Start tracking anyway?") != std::string::npos)
          page.answer(s["prompt"], "yes");
        seen = s;
        return s["tracking"] == true || prompt_text(s).starts_with("Continue flight");
      },
      30);
  return came ? seen : Json();
}

// Waits until the flight is tracked and shows its live values; gives that page state (null when
// it did not come).
Json live(PageDriver& page) {
  Json seen;
  const bool came = page.until(
      [&](const Json& s) {
        seen = s;
        return s["tracking"] == true && s["flight"].is_object() && s["flight"]["live"].is_object();
      },
      60);
  return came ? seen : Json();
}

// Stops the flight, keeping it or throwing it away; gives whether tracking ended.
bool stop(PageDriver& page, const std::string& choice) {
  page.call("stop");
  Json asked = page.prompt_until("Stop tracking this flight?", 30);
  if (!asked.is_object()) return false;
  page.answer(asked, choice);
  if (choice == "throw") {
    asked = page.prompt_until("Throw flight", 30);
    if (!asked.is_object()) return false;
    page.answer(asked, "throw");
  }
  return page.until([](const Json& s) { return s["tracking"] == false; }, 30);
}

TEST(WebResume, AFlightKeptAtStopIsOfferedByTheNextAppAndGoesOnWhereItStopped) {
  if (test::dev_xplane_program() == nullptr)
    GTEST_SKIP() << "the development X-Plane is not part of this build";
  devcrew().reset();
  const Json booking = crewcentre::test::short_demo_booking();
  devcrew().set_state({{"bookings", Json::array({booking})}});
  const DevXplane xplane(booking, 0, {});
  ASSERT_NE(xplane.port(), 0) << xplane.out() << xplane.err();

  WebRig w;
  std::vector<std::string> saved_between;  // the local time before and after the stop
  std::string phase;
  {
    const auto page = open_app(w, xplane.port());
    ASSERT_TRUE(page->until([](const Json& s) { return s["screen"] == "pre"; }, 30))
        << page->state()["log"];
    ASSERT_TRUE(press_start(*page).is_object()) << page->state()["prompt"];
    const Json tracked = live(*page);
    ASSERT_TRUE(tracked.is_object()) << page->state()["log"];
    EXPECT_EQ(logged(tracked, kTracking), 1) << tracked["log"];
    phase = tracked["flight"]["phase"].get<std::string>();
    saved_between.push_back(local_hh_mm());
    ASSERT_TRUE(stop(*page, "keep")) << page->state()["prompt"];
    saved_between.push_back(local_hh_mm());
    const Json stopped = page->state();
    EXPECT_TRUE(stopped["summary"].is_null()) << stopped["summary"];
    EXPECT_EQ(stopped["screen"], "pre");
  }
  w.app.reset();
  EXPECT_EQ(phase, "boarding");

  // The next start of the window offers it after the first load; deciding later keeps it.
  const auto page = open_app(w, xplane.port());
  Json asked = page->prompt_until("Continue flight", 30);
  ASSERT_TRUE(asked.is_object()) << page->state()["prompt"] << page->state()["log"];
  const auto offer = [](const std::string& at) {
    return "Continue flight NVA123 (EDDF→EDDK)? It was saved on this computer at " + at +
           " during Boarding.";
  };
  EXPECT_TRUE(asked["text"] == offer(saved_between.front()) ||
              asked["text"] == offer(saved_between.back()))
      << asked["text"];
  EXPECT_EQ(button_ids(asked), (std::vector<std::string>{"continue", "fresh", "later"}));
  page->answer(asked, "later");
  EXPECT_TRUE(page->state()["prompt"].is_null());

  // Start offers it again, and goes on with the flight kept.
  Json shown = press_start(*page);
  ASSERT_TRUE(prompt_text(shown).starts_with("Continue flight")) << shown["prompt"];
  page->answer(shown["prompt"], "continue");
  ASSERT_TRUE(page->until([](const Json& s) { return logged(s, kResumed) == 1; }, 60))
      << page->state()["log"];
  shown = live(*page);
  ASSERT_TRUE(shown.is_object()) << page->state()["log"];
  EXPECT_EQ(logged(shown, "Resuming NVA123 (EDDF→EDDK)."), 1) << shown["log"];
  EXPECT_EQ(logged(shown, "Resuming flight NVA123 (EDDF→EDDK) (boarding)."), 1) << shown["log"];
  EXPECT_EQ(logged(shown, kTracking), 0) << shown["log"];
  ASSERT_TRUE(stop(*page, "keep"));

  // A new flight instead throws the kept one away after asking, and starts afresh.
  shown = press_start(*page);
  ASSERT_TRUE(prompt_text(shown).starts_with("Continue flight")) << shown["prompt"];
  page->answer(shown["prompt"], "fresh");
  asked = page->prompt_until("Throw flight", 30);
  ASSERT_TRUE(asked.is_object()) << page->state()["prompt"];
  EXPECT_EQ(asked["text"],
            "Throw flight NVA123 (EDDF→EDDK) away? It is deleted from this computer and can't be "
            "brought back.");
  EXPECT_EQ(button_ids(asked), (std::vector<std::string>{"keep", "throw"}));
  page->answer(asked, "throw");
  ASSERT_TRUE(page->until([](const Json& s) { return logged(s, kTracking) == 1; }, 60))
      << page->state()["log"];
  shown = live(*page);
  ASSERT_TRUE(shown.is_object()) << page->state()["log"];
  EXPECT_EQ(logged(shown, kResumed), 1) << shown["log"];
  ASSERT_TRUE(stop(*page, "throw"));

  // Nothing is kept now: Start tracks a new flight without offering one.
  shown = press_start(*page);
  EXPECT_EQ(shown["tracking"], true) << shown["prompt"];
  EXPECT_TRUE(stop(*page, "throw"));
  EXPECT_TRUE(devcrew().state()["pireps"].empty());
}

}  // namespace
}  // namespace acars::web
