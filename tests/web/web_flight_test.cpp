// One pilot's evening through the page calls alone, against the development crew centre: the
// server, e-mail and password with the two-step code, the booking, a demo flight to the filed
// PIREP and its summary.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "acars/common/clock.hpp"
#include "acars/web/bridge.hpp"
#include "tests/crewcentre/devcrew_fixture.hpp"
#include "tests/web/page_driver.hpp"

namespace acars::web {
namespace {

using crewcentre::test::devcrew;
using test::state_until;
using test::WebRig;

TEST(WebFlight, APilotSignsInLoadsTheBookingAndFliesTheDemoToAFiledPirepThroughThePage) {
  devcrew().reset();
  const Json booking = crewcentre::test::short_demo_booking();
  devcrew().set_state({{"two_step_code", "246810"}, {"bookings", Json::array({booking})}});

  WebRig w;
  auto services = w.rig.services(crewcentre::test::test_identity());
  services.clock = SystemClock::shared();
  auto& app = w.open(std::move(services));
  // Ends the loop however the test ends, so a failed assertion cannot leave it running.
  test::OpenPage page(app);
  Bridge& bridge = page.bridge();
  const auto state = [&] { return page.state(); };

  EXPECT_EQ(state()["screen"], "signin");
  EXPECT_EQ(bridge.run("set_server", Json::array({devcrew().https_base() + "/"}))["ok"], true);
  EXPECT_EQ(state()["sign"]["url"], devcrew().https_base());
  bridge.run("sign_in", Json::array({"pilot@example.com", "secret"}));
  ASSERT_TRUE(state_until(
      bridge, [](const Json& s) { return s["sign"]["need_code"] == true; }, 30))
      << state()["sign"];
  bridge.run("sign_in", Json::array({"pilot@example.com", "secret", " 246810 "}));
  ASSERT_TRUE(state_until(
      bridge, [](const Json& s) { return s["screen"] == "pre" && s["booking"].is_object(); }, 30))
      << state()["sign"] << state()["log"];
  const Json loaded = state();
  EXPECT_EQ(loaded["booking"]["flight"], "NVA123");
  EXPECT_EQ(loaded["booking"]["arr"]["icao"], "EDDK");
  EXPECT_EQ(loaded["signed_in"], true);

  bridge.run("set_sim", Json::array({"demo"}));
  EXPECT_EQ(state()["sim"], "demo");
  EXPECT_EQ(bridge.run("start", Json::array())["ok"], true);
  // Until the probe has seen the demo, the start asks first.
  Json asked;
  ASSERT_TRUE(state_until(
      bridge,
      [&](const Json& s) {
        asked = s["prompt"];
        return s["tracking"] == true ||
               (asked.is_object() && asked["text"].get<std::string>().find(
                                         "Start tracking anyway?") != std::string::npos);
      },
      30))
      << state()["prompt"];
  if (asked.is_object()) bridge.run("answer", Json::array({asked["id"], "yes"}));
  ASSERT_TRUE(state_until(
      bridge,
      [](const Json& s) {
        return s["screen"] == "live" && s["flight"].is_object() && s["flight"]["live"].is_object();
      },
      60))
      << state()["log"];
  bridge.run("set_notes", Json::array({"Smooth ride"}));
  ASSERT_TRUE(state_until(
      bridge,
      [](const Json& s) {
        // In the air: on a loaded machine the demo may be past the climb at the next poll.
        if (!s["flight"].is_object()) return false;
        const Json& phase = s["flight"]["phase"];
        return phase == "climb" || phase == "cruise" || phase == "descent" || phase == "approach";
      },
      120))
      << state()["log"];
  const Json climbing = state();
  EXPECT_EQ(climbing["flight"]["notes"], "Smooth ride");
  EXPECT_FALSE(climbing["flight"]["profile"].empty());

  ASSERT_TRUE(state_until(
      bridge, [](const Json& s) { return s["screen"] == "summary"; }, 300))
      << state()["log"];
  const Json done = state();
  EXPECT_EQ(done["summary"]["kind"], "filed");
  EXPECT_EQ(done["summary"]["flight"], "NVA123");
  EXPECT_EQ(done["summary"]["notes"], "Smooth ride");
  EXPECT_TRUE(done["summary"]["landing"].is_number()) << done["summary"];
  EXPECT_EQ(done["tracking"], false);
  const Json pireps = devcrew().state()["pireps"];
  ASSERT_EQ(pireps.size(), 1u);
  EXPECT_EQ(pireps[0]["booking_id"], 4711);
  bridge.run("done", Json::array());
  EXPECT_TRUE(state()["summary"].is_null());
}

}  // namespace
}  // namespace acars::web
