/*
 * Builds X-Plane's request packets byte by byte, parses its replies and beacons, and listens on a
 * multicast group to find a running simulator. find_xplane binds a shared port, joins the group
 * and feeds the beacons it hears to a BeaconChooser, which ranks them against the addresses and
 * name gathered by this_computer. The packet builders share put_tag, so the tag format lives in
 * one place. Failures take two forms: an unusable name or path throws BadValue, while socket and
 * resolver errors come back as an empty result or false.
 */
#include "acars/sim/xplane_udp.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/host_name.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>

#include "acars/common/bytes.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/text.hpp"

namespace acars::sim {

namespace {

namespace asio = boost::asio;
using asio::ip::udp;

constexpr std::size_t kTagSize = 5;
// The tag takes bytes 0..4, the role bytes 15..18 and the port bytes 19..20, so the name starts at
// byte 21 and may be empty.
constexpr std::size_t kBeaconFixed = 21;
constexpr std::size_t kBeaconNameEnd = 521;  // bytes 21..520 hold the name

void put_tag(Bytes& out, std::string_view tag) {
  out.insert(out.end(), tag.begin(), tag.end());
  out.push_back(0);
}

// Tests the prefix alone, so the tag passed decides how strict the match is: parse_rref passes
// four letters and accepts whatever fifth byte follows, while parse_beacon passes five bytes
// including the NUL.
bool has_tag(std::span<const std::uint8_t> d, std::string_view tag) {
  if (d.size() < tag.size()) return false;
  return std::equal(tag.begin(), tag.end(), d.begin(),
                    [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; });
}

// A name written into a NUL-padded field of `field` bytes, refused when it would not keep
// its terminating NUL or holds a NUL of its own (X-Plane would read another name).
void put_name(Bytes& out, std::string_view name, std::size_t field, const char* packet) {
  if (name.find('\0') != std::string_view::npos) {
    throw BadValue(std::string(packet) + " name holds a NUL byte");
  }
  if (name.size() >= field) {
    throw BadValue(std::string(packet) + " name of " + std::to_string(name.size()) +
                   " bytes is too long (at most " + std::to_string(field - 1) + ")");
  }
  out.insert(out.end(), name.begin(), name.end());
  // The length check above leaves at least one byte to pad: a 399-byte name in a 400-byte field
  // gets exactly one NUL.
  out.resize(out.size() + (field - name.size()), 0);
}

std::string lowered_host(std::string_view name) {
  // Without a dot, find gives npos and substr keeps the whole name, so "SimPC.lan" and "simpc"
  // compare equal.
  auto dot = name.find('.');
  return ascii_lower(name.substr(0, dot));
}

void add_unique(std::vector<std::string>& list, std::string value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
}

}  // namespace

// The rate goes before the index on the wire, the reverse of the parameter order. Sizes add up to
// 5 + 4 + 4 + 400 = 413 bytes.
Bytes rref(std::int32_t index, std::string_view name, std::int32_t rate) {
  Bytes out;
  out.reserve(kRrefSize);
  put_tag(out, "RREF");
  put_le<std::int32_t>(out, rate);
  put_le<std::int32_t>(out, index);
  put_name(out, name, kRrefNameField, "RREF");
  return out;
}

Bytes dref(std::string_view name, float value) {
  Bytes out;
  out.reserve(kDrefSize);
  put_tag(out, "DREF");
  put_le<float>(out, value);
  put_name(out, name, kDrefNameField, "DREF");
  return out;
}

Bytes cmnd(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) throw BadValue("CMND path holds a NUL byte");
  if (path.size() > kUdpMaxPayload - kTagSize) throw BadValue("CMND path does not fit a datagram");
  Bytes out;
  out.reserve(kTagSize + path.size());
  put_tag(out, "CMND");
  // The path is sent without padding or a closing NUL, so the datagram's length marks its end.
  // That leaves room for 65507 - 5 = 65502 bytes.
  out.insert(out.end(), path.begin(), path.end());
  return out;
}

// The order of the put_le calls is the wire layout: 5 + 4 + 3 * 8 + 3 * 4 = 45 bytes.
Bytes vehx(double lat_deg, double lon_deg, double elevation_m, float heading_deg, float pitch_deg,
           float roll_deg) {
  Bytes out;
  out.reserve(kVehxSize);
  put_tag(out, "VEHX");
  put_le<std::int32_t>(out, 0);
  put_le<double>(out, lat_deg);
  put_le<double>(out, lon_deg);
  put_le<double>(out, elevation_m);
  put_le<float>(out, heading_deg);
  put_le<float>(out, pitch_deg);
  put_le<float>(out, roll_deg);
  return out;
}

std::optional<std::vector<RrefValue>> parse_rref(std::span<const std::uint8_t> datagram) {
  if (datagram.size() < kTagSize || !has_tag(datagram, "RREF")) return std::nullopt;
  std::vector<RrefValue> records;
  // Integer division drops a partial record: 22 bytes give (22 - 5) / 8 = 2 records and one
  // ignored byte. A bare tag gives an empty list, which is not the same as nullopt.
  const std::size_t count = (datagram.size() - kTagSize) / 8;
  records.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = kTagSize + 8 * i;
    records.push_back({get_le<std::int32_t>(datagram, at), get_le<float>(datagram, at + 4)});
  }
  return records;
}

std::optional<Beacon> parse_beacon(std::span<const std::uint8_t> datagram) {
  // The explicit length 5 keeps the NUL inside the view; built from the literal alone, the view
  // would stop at "BECN".
  if (datagram.size() < kBeaconFixed || !has_tag(datagram, std::string_view("BECN\0", 5))) {
    return std::nullopt;
  }
  Beacon b;
  b.role = get_le<std::uint32_t>(datagram, 15);
  b.port = get_le<std::uint16_t>(datagram, 19);
  // The size check above keeps this subtraction from wrapping below zero. A name field without a
  // NUL is taken up to byte 520 or the datagram's end.
  auto name =
      datagram.subspan(kBeaconFixed, std::min(datagram.size(), kBeaconNameEnd) - kBeaconFixed);
  auto nul = std::find(name.begin(), name.end(), std::uint8_t{0});
  std::string raw(name.begin(), nul);
  b.computer = utf8_replace_invalid(raw);
  return b;
}

ThisComputer this_computer() {
  ThisComputer here;
  here.addresses.push_back("127.0.0.1");
  boost::system::error_code ec;
  std::string host = asio::ip::host_name(ec);
  if (ec) return here;
  asio::io_context io;
  udp::resolver resolver(io);
  auto found = resolver.resolve(udp::v4(), host, "", ec);
  if (!ec) {
    for (const auto& entry : found)
      add_unique(here.addresses, entry.endpoint().address().to_string());
  }
  // The address this computer would use to reach the wider network; connecting a UDP
  // socket sends nothing.
  udp::socket probe(io);
  probe.open(udp::v4(), ec);
  // Connecting makes the system pick a route, and with it the local address that local_endpoint
  // then reports.
  if (!ec) probe.connect(udp::endpoint(asio::ip::make_address_v4("10.255.255.255"), 1), ec);
  if (!ec) {
    auto local = probe.local_endpoint(ec);
    if (!ec) add_unique(here.addresses, local.address().to_string());
  }
  auto name = lowered_host(host);
  if (!name.empty()) here.name = std::move(name);
  return here;
}

BeaconChooser::BeaconChooser(ThisComputer here) : here_(std::move(here)) {}

bool BeaconChooser::is_here(const std::string& sender, const std::string& computer) const {
  if (sender.rfind("127.", 0) == 0) return true;
  if (std::find(here_.addresses.begin(), here_.addresses.end(), sender) != here_.addresses.end())
    return true;
  // The name comparison catches a beacon sent from an address this_computer did not list. An
  // unknown own name matches nothing.
  return here_.name.has_value() && lowered_host(computer) == *here_.name;
}

bool BeaconChooser::offer(const std::string& sender, std::span<const std::uint8_t> datagram) {
  // A local master is final: later datagrams are not even parsed.
  if (local_) return true;
  auto beacon = parse_beacon(datagram);
  if (!beacon) return false;
  FoundXplane found{sender, beacon->port, beacon->computer};
  if (beacon->role == kXplaneMaster) {
    if (is_here(sender, beacon->computer)) {
      local_ = std::move(found);
      return true;
    }
    // Copied rather than moved, because the same beacon may still have to fill any_ below.
    if (!master_) master_ = found;
  }
  if (!any_) any_ = std::move(found);
  return false;
}

std::optional<FoundXplane> BeaconChooser::result() const {
  if (local_) return local_;
  if (master_) return master_;
  return any_;
}

std::optional<FoundXplane> find_xplane(double timeout_s, const BeaconListen& listen) {
  using Clock = std::chrono::steady_clock;
  // A negative timeout becomes zero, so the loop below does not run and the result is nullopt.
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(std::max(0.0, timeout_s)));
  try {
    asio::io_context io;
    udp::socket sock(io);
    boost::system::error_code ec;
    const auto group = asio::ip::make_address_v4(listen.group, ec);
    if (ec) return std::nullopt;
    auto iface = asio::ip::address_v4::any();
    if (!listen.interface_address.empty()) {
      iface = asio::ip::make_address_v4(listen.interface_address, ec);
      if (ec) return std::nullopt;
    }
    if (!bind_shared_udp(sock, listen.port)) return std::nullopt;
    sock.set_option(asio::ip::multicast::join_group(group, iface), ec);
    if (ec) return std::nullopt;

    std::optional<BeaconChooser> chooser;
    std::array<std::uint8_t, kBeaconReadMax> buf{};
    while (Clock::now() < deadline) {
      udp::endpoint from;
      bool done = false;
      boost::system::error_code rec;
      std::size_t got = 0;
      // An asynchronous receive is used because run_until can give up at the deadline, which a
      // blocking receive could not.
      sock.async_receive_from(asio::buffer(buf), from,
                              [&](const boost::system::error_code& e, std::size_t n) {
                                done = true;
                                rec = e;
                                got = n;
                              });
      // The io_context stops when it runs out of work, so it needs a restart before it can run the
      // next receive.
      io.restart();
      io.run_until(deadline);
      // The handler holds references to this iteration's locals and to buf. Cancelling and running
      // the context again makes it finish before they go out of scope.
      if (!done) {
        sock.cancel(ec);
        io.restart();
        io.run();
      }
      // The deadline passed; what the chooser has heard so far still counts.
      if (rec == asio::error::operation_aborted) break;
      // A datagram longer than the buffer arrives cut (Windows says so); its head still parses.
      if (rec && rec != asio::error::message_size) return std::nullopt;
      auto datagram = std::span<const std::uint8_t>(buf.data(), std::min(got, buf.size()));
      if (!parse_beacon(datagram)) continue;
      // Identity is looked up at the first real beacon, so a silent network costs no host name
      // resolution.
      if (!chooser) chooser.emplace(listen.here ? *listen.here : this_computer());
      if (chooser->offer(from.address().to_string(), datagram)) break;
    }
    if (!chooser) return std::nullopt;
    return chooser->result();
  } catch (...) {
    // Asio and allocation failures give no X-Plane, like any other system error.
    return std::nullopt;
  }
}

bool bind_shared_udp(udp::socket& sock, std::uint16_t port) noexcept {
  boost::system::error_code ec;
  sock.open(udp::v4(), ec);
  if (ec) return false;
  // Address reuse has to be set before bind, which is where the system checks whether the port is
  // taken.
  sock.set_option(udp::socket::reuse_address(true), ec);
  if (ec) return false;
#ifdef SO_REUSEPORT
  // Lets a second search run beside this one where the system offers it; a refusal is harmless.
  sock.set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>(true), ec);
#endif
  sock.bind(udp::endpoint(asio::ip::address_v4::any(), port), ec);
  return !ec;
}

std::optional<udp::endpoint> resolve_v4(const std::string& host, std::uint16_t port,
                                        boost::system::error_code& error) noexcept {
  try {
    error.clear();
    // A dotted address is answered here without starting a resolver; failing to parse one just
    // means that host is a name.
    const auto address = asio::ip::make_address_v4(host, error);
    if (!error) return udp::endpoint(address, port);
    asio::io_context io;
    udp::resolver resolver(io);
    const auto found = resolver.resolve(udp::v4(), host, std::to_string(port), error);
    if (error) return std::nullopt;
    if (found.empty()) {
      error = asio::error::host_not_found;
      return std::nullopt;
    }
    // The resolver's first IPv4 answer is taken; further addresses are not tried.
    return found.begin()->endpoint();
  } catch (...) {
    error = asio::error::no_memory;
    return std::nullopt;
  }
}

bool send_packet(udp::socket& sock, const udp::endpoint& to, std::span<const std::uint8_t> packet) {
  boost::system::error_code ec;
  sock.send_to(asio::buffer(packet.data(), packet.size()), to, 0, ec);
  return !ec;
}

}  // namespace acars::sim
