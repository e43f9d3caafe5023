// The teaching connection over a simulator source: the flight loop's simulator codes, and the
// hidden reader on the development X-Plane that lists the add-on's datarefs through X-Plane's
// web API and finds the one a switch moves.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include "acars/aircraft/teach.hpp"
#include "acars/base/settings.hpp"
#include "acars/common/clock.hpp"
#include "acars/common/json.hpp"
#include "acars/common/thread.hpp"
#include "acars/flight/controller/teach_source.hpp"
#include "acars/sim/fsuipc_source.hpp"
#include "acars/sim/xplane_source.hpp"
#include "tests/crewcentre/devcrew_fixture.hpp"
#include "tests/flight/cli_support.hpp"
#include "tests/support/test_paths.hpp"
#include "tools/fsuipc/fake_fsuipc.hpp"

namespace acars::flight {
namespace {

using crewcentre::test::devcrew;
using crewcentre::test::test_identity;
using namespace acars::flight::test;

const char* const kXplanePeer = acars::test_paths::built("xplane_peer");

bool within(double seconds, const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

TEST(TeachSource, TheSimulatorCodesAreTheFlightLoops) {
  struct Case {
    const char* name;
    int fs_version;
    const char* sim;
    const char* profile;
  };
  const Case cases[] = {
      {"FSUIPC on MSFS 2020", 13, "msfs", "msfs"},
      {"FSUIPC on MSFS 2024", 14, "msfs", "msfs"},
      {"FSUIPC on Prepar3D", 10, "fsuipc", "p3d"},
      {"FSUIPC naming no simulator", 0, "fsuipc", "fsuipc"},
  };
  for (const Case& c : cases) {
    auto fsuipc = std::make_shared<sim::fake::FakeFsuipcState>();
    fsuipc->fs_version = c.fs_version;
    auto inner =
        std::make_shared<sim::FsuipcSource>(sim::Connector{sim::fake::links_to(fsuipc), nullptr});
    // Wrapped, as the controller opens it.
    auto teach = sim_teach_source(std::make_shared<sim::SourceWrapper>(inner));
    EXPECT_EQ(teach->sim_code(), c.sim) << c.name;
    EXPECT_EQ(teach->profile_sim(), c.profile) << c.name;
    EXPECT_FALSE(teach->xplane()) << c.name;
    EXPECT_FALSE(teach->input_events()) << c.name;
    EXPECT_NE(teach->channels(), nullptr) << c.name;
    teach->close();
  }
}

// Waits until nothing listens on 127.0.0.1 at `port`; false after `seconds`.
bool port_free_within(std::uint16_t port, double seconds) {
  return within(seconds, [port] {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor probe(io);
    boost::system::error_code ec;
    probe.open(boost::asio::ip::tcp::v4(), ec);
    if (!ec) probe.bind({boost::asio::ip::address_v4::loopback(), port}, ec);
    return !ec;
  });
}

// Writes a dataref of the development X-Plane as a cockpit switch would.
void write_dataref(const std::string& host, int port, const std::string& name, float value) {
  std::vector<char> packet(509, '\0');
  std::memcpy(packet.data(), "DREF", 4);
  std::memcpy(packet.data() + 5, &value, sizeof value);
  std::memcpy(packet.data() + 9, name.data(), name.size());
  boost::asio::io_context io;
  boost::asio::ip::udp::socket socket(io, boost::asio::ip::udp::v4());
  socket.send_to(boost::asio::buffer(packet),
                 {boost::asio::ip::make_address(host), static_cast<unsigned short>(port)});
}

class TeachXplane : public crewcentre::test::CrewTest {
 protected:
  void SetUp() override {
    if (kXplanePeer == nullptr) GTEST_SKIP() << "the development X-Plane is not part of this build";
    CrewTest::SetUp();
  }
  void TearDown() override { EXPECT_TRUE(wait_for_daemons(15)); }

  aircraft::TeachKit kit() const {
    const std::string url = devcrew().https_base();
    return aircraft::TeachKit{std::make_shared<base::SettingsStore>(
                                  base::AppSettings::signed_in(url, "dev-token"), nullptr),
                              [url] {
                                return std::make_unique<crewcentre::CrewCentre>(url, "dev-token",
                                                                                test_identity(), 5);
                              },
                              SystemClock::shared(), [] { return false; }};
  }
};

TEST_F(TeachXplane, TheHiddenReaderListsTheAddonsDatarefsAndFindsTheTaxiLightSwitch) {
  ASSERT_TRUE(port_free_within(8086, 240)) << "another development X-Plane keeps port 8086";
  ScratchDir dir("teach-xplane");
  const auto booking = dir.path() / "booking.json";
  std::ofstream(booking) << devcrew().state()["bookings"][0].dump();
  // Held at the gate: nothing writes the dataref that starts its flight.
  Child peer(kXplanePeer,
             {"--bind", "127.0.0.1", "--port", "0", "--web-port", "8086", "--start-on",
              "dev/test/hold", "--booking", booking.string()},
             {{"HOME", dir.path().string()}}, dir.path() / "peer.out", dir.path() / "peer.err");
  ASSERT_TRUE(peer.wait_for_output("}\n", 30)) << peer.err();
  const std::string first = peer.out().substr(0, peer.out().find('\n'));
  const Json bound = parse_json(first);
  ASSERT_EQ(bound["web_port"], 8086) << first;
  const std::string host = bound["address"].get<std::string>();
  const int port = bound["port"].get<int>();

  auto session = aircraft::Session::make(kit(), "xplane", [&](const std::string&) {
    return sim_teach_source(
        std::make_shared<sim::XPlaneSource>(host, static_cast<std::uint16_t>(port)));
  });
  session->start();
  ASSERT_TRUE(within(30, [&] { return session->snapshot().ready; }))
      << session->snapshot().aircraft;
  EXPECT_EQ(session->snapshot().aircraft.rfind("Development A320", 0), 0u);

  // The listed datarefs answer: the reader tells how many it reads.
  ASSERT_TRUE(within(30, [&] { return session->snapshot().hidden.rfind("Reading ", 0) == 0; }))
      << session->snapshot().hidden;
  const std::string hidden = session->snapshot().hidden;
  const int count = std::stoi(hidden.substr(8));
  EXPECT_GE(count, 4) << hidden;

  std::optional<std::string> answer;
  ASSERT_TRUE(within(10, [&] {
    answer = session->find(tracking::FieldId::taxi_lights);
    return !answer;
  })) << *answer;
  auto taxi = [&] {
    for (const auto& sw : session->snapshot().switches)
      if (sw.name == "taxi_lights") return sw;
    return aircraft::TeachSwitch{};
  };
  EXPECT_EQ(taxi().state, "now turn it on, then off");
  write_dataref(host, port, "dev/cockpit/lights/taxi_light_toggle", 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  write_dataref(host, port, "dev/cockpit/lights/taxi_light_toggle", 0);
  ASSERT_TRUE(within(20, [&] { return taxi().found.has_value(); })) << taxi().state;
  EXPECT_EQ(taxi().found, "dev/cockpit/lights/taxi_light_toggle");
  EXPECT_EQ(taxi().state, "✓ found");
  session->close();
}

}  // namespace
}  // namespace acars::flight
