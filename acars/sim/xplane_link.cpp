#include "acars/sim/xplane_link.hpp"

#include <algorithm>

#include "acars/common/errors.hpp"
#include "acars/common/text.hpp"
#include "acars/sim/xplane_udp.hpp"

namespace acars::sim {

XplaneAddress xplane_address(std::string_view text, std::uint16_t port) {
  const std::string written(strip(text));
  if (written.empty()) throw ConnectionFailure("X-Plane's address is empty");
  const auto colon = written.find(':');
  if (written.front() == '[' ||
      (colon != std::string::npos && written.find(':', colon + 1) != std::string::npos))
    throw ConnectionFailure("X-Plane's address " + written +
                            " is an IPv6 address; give its IPv4 address or host name instead "
                            "(127.0.0.1 for this computer)");
  if (colon == std::string::npos) return {written, port};
  const std::string host = written.substr(0, colon);
  const std::string number = written.substr(colon + 1);
  const bool digits =
      !number.empty() && number.size() <= 5 &&
      std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
  const int value = digits ? std::stoi(number) : 0;
  if (value < 1 || value > 65535)
    throw ConnectionFailure("X-Plane's address " + written +
                            " has no valid port (a number from 1 to 65535 after the colon)");
  if (host.empty()) throw ConnectionFailure("X-Plane's address " + written + " names no host");
  return {host, static_cast<std::uint16_t>(value)};
}

std::optional<boost::asio::ip::udp::endpoint> XplaneLink::endpoint() {
  const XplaneAddress to = addr();
  boost::system::error_code ignored;
  return resolve_v4(to.host, to.port, ignored);
}

bool send_to_xplane(XplaneLink& link, std::span<const std::uint8_t> packet) noexcept {
  try {
    if (!link.sock().is_open()) return false;
    const auto to = link.endpoint();
    return to && send_packet(link.sock(), *to, packet);
  } catch (...) {
    return false;
  }
}

}  // namespace acars::sim
