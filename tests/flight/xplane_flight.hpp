#pragma once
// A booked flight through the development X-Plane (tools/xplane_peer) as the command line and the
// controller fly it: the peer with its output in files, the speed-ups that keep the flight near
// two minutes, and the aircraft whose own datarefs the crew centre's candidate list and X-Plane's
// web API let the flight learn.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "acars/common/json.hpp"
#include "acars/sim/xplane_udp.hpp"
#include "tests/flight/cli_support.hpp"
#include "tests/support/test_paths.hpp"

namespace acars::flight::test {

// The built development X-Plane, or null when this build has none.
inline const char* xplane_peer_program() { return test_paths::built("xplane_peer"); }

// The development X-Plane flying `booking`, its output in files, run with `env`.
class XplanePeer {
 public:
  XplanePeer(const Json& booking, std::vector<std::string> args,
             const std::map<std::string, std::string>& env)
      : dir_("xplane-peer") {
    const fs::path file = dir_.path() / "booking.json";
    std::ofstream(file) << booking.dump();
    args.insert(args.end(), {"--booking", file.string()});
    child_ = std::make_unique<Child>(xplane_peer_program(), args, env, dir_.path() / "peer.out",
                                     dir_.path() / "peer.err");
    // The first line says where it answers.
    if (!child_->wait_for_output("}\n", 30)) return;
    const std::string out = child_->out();
    bound_ = parse_json(out.substr(0, out.find('\n')));
  }
  // The address and port it answers on; null when it did not start.
  const Json& bound() const { return bound_; }
  // Writes `dataref` as a pilot's switch does; gives whether the packet was sent.
  bool write(const std::string& dataref, float value) const {
    if (!bound_.is_object()) return false;
    namespace ip = boost::asio::ip;
    boost::asio::io_context io;
    ip::udp::socket socket(io, ip::udp::v4());
    const sim::Bytes packet = sim::dref(dataref, value);
    boost::system::error_code error;
    socket.send_to(boost::asio::buffer(packet),
                   {ip::make_address_v4(bound_["address"].get<std::string>()),
                    bound_["port"].get<std::uint16_t>()},
                   0, error);
    return !error;
  }
  std::string out() const { return child_->out(); }
  std::string err() const { return child_->err(); }
  // The vertical speed it printed for its touchdown.
  std::optional<double> touchdown() const {
    std::istringstream lines(out());
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("touchdown ", 0) == 0) return std::stod(line.substr(10));
    return std::nullopt;
  }
  // How many readings were subscribed to, and how many of them the last word stopped (rate 0).
  // A reading that went quiet is asked for again, so one index may be asked for more than once.
  std::pair<int, int> subscriptions() const {
    std::istringstream lines(out());
    std::map<long, long> last_rate;
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string tag;
      long index = 0, rate = 0;
      if (!(words >> tag >> index >> rate) || tag != "RREF") continue;
      if (rate > 0 || last_rate.contains(index)) last_rate[index] = rate;
    }
    int stopped = 0;
    for (const auto& [index, rate] : last_rate) stopped += rate <= 0 ? 1 : 0;
    return {static_cast<int>(last_rate.size()), stopped};
  }

 private:
  ScratchDir dir_;
  std::unique_ptr<Child> child_;
  Json bound_;
};

// The peer's options for a flight the tracker follows in about two minutes: it times what it
// sees in real seconds, so only the simulated time in between runs faster: 12 s at the gate and
// taxiing out, 12 s of climb and 12 s of final approach at the ground rate, about 50 s of
// cruise, 6 s of roll-out, 7 s of taxi in, then 10 s parked. Airborne for some 73 s, past the
// 60 s the tracker needs between lift-off and touchdown.
inline std::vector<std::string> quick_flight(double landing_rate_fpm) {
  return {"--speedup",        "100",
          "--ground-speedup", "10",
          "--taxi-speedup",   "30",
          "--low-seconds",    "120",
          "--landing-rate",   std::to_string(landing_rate_fpm)};
}

// Where the learning flights' peer answers: this computer's own address, the only one whose web
// API a flight asks, at a port of the system's choosing, with the web API at X-Plane's port.
inline std::vector<std::string> learning_peer() {
  return {"--bind", "127.0.0.1", "--port", "0", "--web-port", "8086"};
}

// The crew centre's candidate list: two datarefs for the development aircraft and one for
// another. X-Plane's web API lists the aircraft's own, whose light switches follow the flight.
inline Json learning_candidates() {
  return {{"lvar_probes",
           {{"probes", Json::array()},
            {"xplane", Json::array({{{"words", {"Development", "a320"}},
                                     {"names",
                                      {"sim/cockpit2/switches/strobe_lights_on",
                                       "dev/cockpit/overhead/apu_master_sw"}}},
                                    {{"words", {"737"}}, {"names", {"dev/other/beacon_sw"}}}})},
            {"fsuipc", Json::array()},
            {"addon_reading", true},
            {"datacheck", false}}}};
}

// Waits until nothing listens on 127.0.0.1 at `port`, which only one development X-Plane web API
// of the tests on this machine can have at a time; false after `seconds`.
inline bool port_free_within(std::uint16_t port, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  do {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor probe(io);
    boost::system::error_code ec;
    probe.open(boost::asio::ip::tcp::v4(), ec);
    if (!ec) probe.bind({boost::asio::ip::address_v4::loopback(), port}, ec);
    if (!ec) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

// The `discovery` block of a filed PIREP's `setup` after a flight of the development aircraft
// with `learning_candidates`: both names of its entry, then what the web API listed, and the
// light switches seen on and off in the flight.
inline void expect_learned(const Json& setup) {
  ASSERT_TRUE(setup.contains("discovery")) << setup.dump(2);
  const Json& d = setup["discovery"];
  EXPECT_EQ(d["aircraft"], "Development A320");
  EXPECT_EQ(d["sim"], "xplane");
  EXPECT_EQ(d["axes"], Json({"pitch", "roll", "throttle", "yaw"}));
  const int from_xplane = d.value("from_xplane", 0);
  EXPECT_GE(from_xplane, 3) << d.dump(2);
  EXPECT_EQ(d["watched"], 2 + from_xplane);
  EXPECT_GE(d["listed"].get<int>(), 4);
  EXPECT_LE(d["listed"].get<int>(), d["watched"].get<int>());
  const Json& changed = d["changed"];
  for (const char* name :
       {"sim/cockpit2/switches/strobe_lights_on", "dev/cockpit/lights/beacon_sw",
        "dev/cockpit/lights/strobe_sw", "dev/cockpit/lights/landing_light_sw[0]"}) {
    ASSERT_TRUE(changed.contains(name)) << name << "\n" << d.dump(2);
    // Switched on and off again in the flight, each step naming its phase.
    std::set<double> values;
    for (const Json& step : changed[name]) {
      EXPECT_TRUE(step[0].is_string() && !step[0].get<std::string>().empty()) << step.dump();
      values.insert(step[1].get<double>());
    }
    EXPECT_EQ(values, (std::set<double>{0, 1})) << name << "\n" << changed[name].dump();
  }
  for (const char* name : {"dev/other/beacon_sw", "dev/cockpit/overhead/seatbelt_sign_pos",
                           "dev/cockpit/overhead/apu_master_sw"})
    EXPECT_FALSE(changed.contains(name)) << name;
}

}  // namespace acars::flight::test
