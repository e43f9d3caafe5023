#pragma once
// The X-Plane source's UDP socket and X-Plane's address, apart from the source contract so
// that the contract pulls in no socket library.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/ip/udp.hpp>

namespace acars::sim {

// X-Plane's address: a host (name or dotted address) and UDP port.
struct XplaneAddress {
  std::string host;
  std::uint16_t port = 0;
  friend bool operator==(const XplaneAddress&, const XplaneAddress&) = default;
};

// X-Plane's address as the pilot wrote it: a host name or an IPv4 address, with ":port" or
// without (then `port`). ConnectionFailure with a plain text for an empty host, a port that is
// not a number 1...65535, or an IPv6 address (X-Plane is reached over IPv4 here).
XplaneAddress xplane_address(std::string_view text, std::uint16_t port);

// The X-Plane source's socket and X-Plane's address, for sending the packets of xplane_udp.
class XplaneLink {
 public:
  virtual ~XplaneLink() = default;
  // The source's UDP socket (X-Plane answers to its port).
  virtual boost::asio::ip::udp::socket& sock() = 0;
  // Where X-Plane takes packets.
  virtual XplaneAddress addr() = 0;
  // The computer name X-Plane's beacon gave; nullopt when not found by beacon.
  virtual std::optional<std::string> computer() = 0;
  // addr() as an IPv4 endpoint; nullopt when it cannot be resolved. The X-Plane source
  // resolves a host name once, when it is opened; this default resolves addr() on each call.
  virtual std::optional<boost::asio::ip::udp::endpoint> endpoint();
};

// Sends `packet` from the link's socket to X-Plane; false when the address cannot be resolved
// or the system refuses the datagram. Never throws.
bool send_to_xplane(XplaneLink& link, std::span<const std::uint8_t> packet) noexcept;

}  // namespace acars::sim
