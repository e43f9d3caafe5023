#pragma once
// The development X-Plane (tools/xplane_peer) beside a web app under test, and the opening that
// points the app at it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "acars/common/json.hpp"
#include "acars/sim/xplane_source.hpp"
#include "acars/sim/xplane_udp.hpp"
#include "tests/flight/cli_support.hpp"
#include "tests/support/test_paths.hpp"
#include "tests/web/web_test_support.hpp"

namespace acars::web::test {

// The built development X-Plane, or null when this build has none.
inline const char* dev_xplane_program() { return test_paths::built("xplane_peer"); }

// A loopback UDP port that nobody answers on (yet).
inline std::uint16_t silent_port() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  std::uint16_t port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) == 0) {
    port = ntohs(at.sin_port);
  }
  if (fd >= 0) ::close(fd);
  return port;
}

// Makes `app` reach X-Plane on 127.0.0.1 at `port` only, waiting a second for its first answer.
inline void use_xplane_at(ScriptedWebApp& app, std::uint16_t port) {
  flight::SimOpeners openers = flight::default_sim_openers();
  openers.detect.xplane = [port]() -> std::shared_ptr<sim::Source> {
    sim::XplaneOptions options;
    options.first_wait_s = 1.0;
    return std::make_shared<sim::XPlaneSource>("127.0.0.1", port, options);
  };
  app.simulators().use_simulators(openers);
}

// The development X-Plane with the aircraft of `booking` at its gate, answering on 127.0.0.1 at
// `port` (0: a port the system chooses). The pilot switches the beacon on before starting the
// engines, and the flight waits for it: it never begins before ACARS tracks it.
class DevXplane {
 public:
  static constexpr const char* kBeacon = "sim/cockpit/electrical/beacon_lights_on";

  // `flight` holds the peer's options for the flight itself (its speed-ups, the landing rate).
  DevXplane(const Json& booking, std::uint16_t port, std::vector<std::string> flight)
      : dir_("web-xplane") {
    const auto file = dir_.path() / "booking.json";
    std::ofstream(file) << booking.dump();
    std::vector<std::string> args{"--bind",    "127.0.0.1",   "--port",     std::to_string(port),
                                  "--booking", file.string(), "--start-on", kBeacon};
    args.insert(args.end(), flight.begin(), flight.end());
    std::map<std::string, std::string> env{{"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}};
    for (const char* v : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
      if (const char* value = std::getenv(v)) env[v] = value;
    child_ = std::make_unique<flight::test::Child>(
        dev_xplane_program(), args, env, dir_.path() / "out.txt", dir_.path() / "err.txt");
    if (!child_->wait_for_output("}\n", 30)) return;
    const std::string out = child_->out();
    port_ = parse_json(out.substr(0, out.find('\n'))).at("port").get<std::uint16_t>();
  }
  // Where it answers; 0 when it did not start.
  std::uint16_t port() const noexcept { return port_; }
  std::string out() const { return child_->out(); }
  std::string err() const { return child_->err(); }
  // Switches the beacon on, as the pilot does: the flight begins. Gives whether it was sent.
  bool beacon_on() const {
    const sim::Bytes packet = sim::dref(kBeacon, 1);
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port_);
    const auto sent = ::sendto(fd, packet.data(), packet.size(), 0,
                               reinterpret_cast<const sockaddr*>(&to), sizeof to);
    ::close(fd);
    return sent == static_cast<ssize_t>(packet.size());
  }

 private:
  flight::test::ScratchDir dir_;
  std::unique_ptr<flight::test::Child> child_;
  std::uint16_t port_ = 0;
};

}  // namespace acars::web::test
