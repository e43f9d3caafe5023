#pragma once
// X-Plane's UDP packets (RREF, DREF, CMND, VEHX), its replies and beacons, and
// finding the simulator by its multicast beacon.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/udp.hpp>

namespace acars::sim {

using Bytes = std::vector<std::uint8_t>;

// Where packets go when no beacon named another address.
inline constexpr std::string_view kXplaneHost = "127.0.0.1";
inline constexpr std::uint16_t kXplanePort = 49000;

// The multicast group and port of X-Plane's beacon.
struct BeaconGroup {
  std::string_view group;
  std::uint16_t port;
};
inline constexpr BeaconGroup kXplaneBeacon{"239.255.1.1", 49707};

// The beacon role of the master simulator; any other role is not a master.
inline constexpr std::uint32_t kXplaneMaster = 1;
// Default RREF rate in replies per second.
inline constexpr std::int32_t kXpRate = 20;

// Packet sizes fixed by X-Plane.
inline constexpr std::size_t kRrefSize = 413;
inline constexpr std::size_t kRrefNameField = 400;
inline constexpr std::size_t kDrefSize = 509;
inline constexpr std::size_t kDrefNameField = 500;
inline constexpr std::size_t kVehxSize = 45;
// The largest UDP payload over IPv4; a CMND never grows past it.
inline constexpr std::size_t kUdpMaxPayload = 65507;
// The longest datagram find_xplane reads.
inline constexpr std::size_t kBeaconReadMax = 1024;

// RREF request subscribing dataref `name` under `index` at `rate` per second (0 stops it);
// throws BadValue when the name holds a NUL or has 400 bytes or more, since a cut name
// would subscribe some other dataref.
Bytes rref(std::int32_t index, std::string_view name, std::int32_t rate = kXpRate);
// DREF packet setting dataref `name` to `value`; throws BadValue when the name holds a
// NUL or has 500 bytes or more.
Bytes dref(std::string_view name, float value);
// CMND packet running command `path` once; throws BadValue when the path holds a NUL or
// would not fit one datagram.
Bytes cmnd(std::string_view path);
// VEHX packet placing the user's aircraft (index 0); never fails.
Bytes vehx(double lat_deg, double lon_deg, double elevation_m, float heading_deg, float pitch_deg,
           float roll_deg);

// One record of an RREF reply: the index given in the request and its value as sent
// (the value may be non-finite; the reader decides).
struct RrefValue {
  std::int32_t index = 0;
  float value = 0.0f;
};

// The records of an RREF reply; nullopt when the datagram is not a reply (shorter than
// 5 bytes or not tagged "RREF"). Trailing bytes short of a whole record are ignored.
std::optional<std::vector<RrefValue>> parse_rref(std::span<const std::uint8_t> datagram);

// What a BECN beacon says.
struct Beacon {
  std::uint32_t role = 0;
  std::uint16_t port = 0;
  // The computer name, UTF-8 with undecodable bytes replaced.
  std::string computer;
};

// The beacon in `datagram`; nullopt unless it starts with "BECN" and NUL and has at least
// 21 bytes. Never fails.
std::optional<Beacon> parse_beacon(std::span<const std::uint8_t> datagram);

// This computer as find_xplane recognises it.
struct ThisComputer {
  // 127.0.0.1, the host name's IPv4 addresses and the address used to reach 10.255.255.255.
  std::vector<std::string> addresses;
  // The host name up to its first dot, lower-cased; nullopt when unknown.
  std::optional<std::string> name;
};

// Looks up this computer's addresses and name; a failing step keeps what was found before it.
ThisComputer this_computer();

// The X-Plane to talk to.
struct FoundXplane {
  std::string address;
  std::uint16_t port = 0;
  std::string computer;
};

// Chooses among beacons as they are heard: a master on this computer at once, else the
// first master, else the first beacon of any role.
class BeaconChooser {
 public:
  explicit BeaconChooser(ThisComputer here);
  // Takes one datagram from `sender`; true when it settled the choice (a master on this
  // computer). Datagrams that are not beacons are skipped.
  bool offer(const std::string& sender, std::span<const std::uint8_t> datagram);
  // The choice so far; nullopt when no beacon was heard.
  std::optional<FoundXplane> result() const;

 private:
  bool is_here(const std::string& sender, const std::string& computer) const;

  ThisComputer here_;
  std::optional<FoundXplane> local_;
  std::optional<FoundXplane> master_;
  std::optional<FoundXplane> any_;
};

// Where find_xplane listens; tests point it at another port or the loopback interface.
struct BeaconListen {
  std::string group = std::string(kXplaneBeacon.group);
  std::uint16_t port = kXplaneBeacon.port;
  // The interface address the group is joined on; empty for the default interface.
  std::string interface_address;
  // This computer's identity; looked up once per call (this_computer) when unset.
  std::optional<ThisComputer> here;
};

// Listens for X-Plane's beacon for up to `timeout_s` seconds and gives the X-Plane to talk
// to, or nullopt. Returns as soon as a master on this computer is heard. Any operating-system
// error (opening, binding, joining, receiving) gives nullopt; never throws.
std::optional<FoundXplane> find_xplane(double timeout_s = 1.5, const BeaconListen& listen = {});

// Opens `sock` for IPv4 and binds it to `port` on all local addresses with address reuse (and
// port reuse where the system offers it), so several listeners can share an announcement port;
// false on any operating-system error (never throws).
bool bind_shared_udp(boost::asio::ip::udp::socket& sock, std::uint16_t port) noexcept;

// X-Plane's host (a dotted IPv4 address or a host name) and port as an IPv4 endpoint; nullopt
// with `error` set when the name cannot be resolved. Never throws.
std::optional<boost::asio::ip::udp::endpoint> resolve_v4(const std::string& host,
                                                         std::uint16_t port,
                                                         boost::system::error_code& error) noexcept;

// Sends one packet from `sock` to `to`; false on an operating-system error (never throws).
bool send_packet(boost::asio::ip::udp::socket& sock, const boost::asio::ip::udp::endpoint& to,
                 std::span<const std::uint8_t> packet);

}  // namespace acars::sim
