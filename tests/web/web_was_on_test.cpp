// The switch follow-up question through the page alone: a flight in the development X-Plane
// whose beacon the pilot left reading off, filed on the development crew centre; the question
// after the filed PIREP, and the pilot's yes reaching the crew centre against that PIREP.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "acars/sim/xplane_source.hpp"
#include "acars/sim/xplane_udp.hpp"
#include "tests/crewcentre/devcrew_fixture.hpp"
#include "tests/flight/cli_support.hpp"
#include "tests/support/test_paths.hpp"
#include "tests/web/web_test_support.hpp"

namespace acars::web {
namespace {

namespace fs = std::filesystem;
using crewcentre::test::devcrew;
using test::OpenPage;
using test::WebRig;

const char* const kPeer = test_paths::built("xplane_peer");
const std::string kBeacon = "sim/cockpit2/switches/beacon_on";
const std::string kNavLights = "sim/cockpit2/switches/navigation_lights_on";

// The development X-Plane at the booking's gate with the engines off; its flight begins when
// the pilot switches the nav lights on.
class GateXplane {
 public:
  explicit GateXplane(const Json& booking) {
    const fs::path file = dir_.path() / "booking.json";
    std::ofstream(file) << booking.dump();
    child_ = std::make_unique<flight::test::Child>(
        kPeer,
        // The first and last 450 s of the air at ten times real time: the tracker counts a flight
        // only after a minute in the air in real seconds, which the peer's default only just
        // reaches.
        std::vector<std::string>{"--bind", "127.0.0.1", "--port", "0", "--booking", file.string(),
                                 "--start-on", kNavLights, "--low-seconds", "450"},
        std::map<std::string, std::string>{}, dir_.path() / "out.txt", dir_.path() / "err.txt");
    if (!child_->wait_for_output("}\n", 30)) return;
    const std::string out = child_->out();
    port_ = parse_json(out.substr(0, out.find('\n'))).at("port").get<std::uint16_t>();
  }
  std::uint16_t port() const { return port_; }
  std::string err() const { return child_->err(); }
  // A pilot's hand on a switch.
  void flip(const std::string& dataref, float value) const {
    boost::asio::io_context io;
    boost::asio::ip::udp::socket sock(io, {boost::asio::ip::udp::v4(), 0});
    const auto packet = sim::dref(dataref, value);
    sock.send_to(boost::asio::buffer(packet), {boost::asio::ip::address_v4::loopback(), port_});
  }

 private:
  crewcentre::test::TempDir dir_{"web-xplane"};
  std::unique_ptr<flight::test::Child> child_;
  std::uint16_t port_ = 0;
};

TEST(WebWasOn, TheBeaconReadAsOffIsAskedAfterTheFiledFlightAndTheYesReachesTheCrewCentre) {
  if (kPeer == nullptr) GTEST_SKIP() << "the development X-Plane is not part of this build";
  devcrew().reset();
  const Json booking = crewcentre::test::short_demo_booking();
  devcrew().set_state({{"bookings", Json::array({booking})}});
  GateXplane xplane(booking);
  ASSERT_NE(xplane.port(), 0) << xplane.err();
  // The beacon reads off through the whole flight, engine start included.
  xplane.flip(kBeacon, 0);

  WebRig w;
  w.rig.settings({{"url", devcrew().https_base()}, {"key", "dev-token"}});
  auto services = w.rig.services(crewcentre::test::test_identity());
  services.clock = SystemClock::shared();
  auto& app = w.open(std::move(services));
  flight::SimOpeners openers = flight::default_sim_openers();
  openers.detect.xplane = [port = xplane.port()]() -> std::shared_ptr<sim::Source> {
    return std::make_shared<sim::XPlaneSource>("127.0.0.1", port);
  };
  app.simulators().use_simulators(openers);
  OpenPage page(app);

  ASSERT_TRUE(page.state_until([](const Json& s) { return s["screen"] == "pre"; }, 30))
      << page.state()["log"];
  page.call("set_sim", Json::array({"xplane"}));
  // Found at the gate, the flight starts by itself; a press of Start does no harm.
  ASSERT_TRUE(page.state_until(
      [](const Json& s) { return s["tracking"] == true || s["pills"]["sim"]["level"] == "ok"; },
      60))
      << page.state()["log"];
  page.call("start");
  ASSERT_TRUE(page.state_until([](const Json& s) { return s["screen"] == "live"; }, 30))
      << page.state()["prompt"] << page.state()["log"];
  xplane.flip(kNavLights, 1);

  // At the gate the pilot declines a connected flight; the PIREP goes.
  bool declined = false;
  ASSERT_TRUE(page.state_until(
      [&](const Json& s) {
        const Json& shown = s["prompt"];
        if (!declined && shown.is_object() &&
            shown["text"].get<std::string>().find("Fly a connected flight next?") !=
                std::string::npos) {
          declined = page.answer(shown, "no")["ok"] == true;
        }
        return s["screen"] == "summary";
      },
      300))
      << page.state()["log"];
  const Json pireps = devcrew().state()["pireps"];
  ASSERT_EQ(pireps.size(), 1u);
  EXPECT_EQ(pireps[0]["pirep"]["checks"]["beacon_start"], 1) << pireps[0]["pirep"]["checks"];

  const Json asked =
      page.prompt_saying("Norvane read the beacon as off when the engines started. Was it on?", 10);
  ASSERT_TRUE(asked.is_object()) << page.state()["prompt"];
  EXPECT_EQ(asked["buttons"],
            (Json{{{"id", "yes"}, {"label", "Yes, it was on"}, {"style", "primary"}},
                  {{"id", "no"}, {"label", "No"}, {"style", "ghost"}},
                  {{"id", "unsure"}, {"label", "Not sure"}, {"style", "ghost"}}}));
  EXPECT_TRUE(w.rig.saved()["was_on_asked"].contains("development a320|beacon_start"))
      << w.rig.saved()["was_on_asked"];
  EXPECT_EQ(page.answer(asked, "yes")["ok"], true);

  const Json sent = Json::array(
      {{{"pirep", std::to_string(pireps[0]["id"].get<std::int64_t>())}, {"code", "beacon_start"}}});
  const auto t0 = std::chrono::steady_clock::now();
  while (devcrew().state()["was_on"] != sent && crewcentre::test::seconds_since(t0) < 20)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(devcrew().state()["was_on"], sent);
}

}  // namespace
}  // namespace acars::web
