/*
 * Pins the X-Plane UDP code from both ends: small byte helpers build expected packets by hand, so
 * the builders and parsers are checked against an independent encoding. The beacon tests go from
 * parsing one datagram, to choosing among several with BeaconChooser, to find_xplane listening on
 * a real multicast socket. Those socket tests and the send test talk to a UdpPeer, and its first
 * line has to be read before traffic is expected. Each of them asks for its own port, so no state
 * is shared between tests.
 */
#include "acars/sim/xplane_udp.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>

#include "acars/common/errors.hpp"
#include "acars/sim/xplane_link.hpp"
#include "tests/sim/udp_peer.hpp"

namespace acars::sim {
namespace {

using acars::sim::testing::free_udp_port;
using acars::sim::testing::hex;
using acars::sim::testing::UdpPeer;
namespace asio = boost::asio;
using asio::ip::udp;

// Takes a view so that a tag's NUL survives: a view built with an explicit length of 5 keeps it,
// whereas a bare literal would end before it.
Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Shifts instead of copying memory, so the result is little-endian whatever the host's byte order:
// 20 gives 14 00 00 00 in hex.
Bytes le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

// Encodes the float's bit pattern, not its rounded value: 6.0f is 0x40C00000 and comes out as 00
// 00 C0 40.
Bytes lef(float v) { return le32(std::bit_cast<std::uint32_t>(v)); }

// The index is unchecked, so the caller must first assert that at + 8 bytes exist. Each byte is
// widened to 64 bits before the shift, because shifting a promoted int by 32 or more is undefined.
double f64_at(const Bytes& b, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(b[at + i]) << (8 * i);
  return std::bit_cast<double>(v);
}

float f32_at(const Bytes& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(b[at + i]) << (8 * i);
  return std::bit_cast<float>(v);
}

// A BECN datagram with the given fields; `name` goes in raw, followed by `tail`.
Bytes beacon_bytes(std::uint32_t role, std::uint16_t port, std::string_view name,
                   Bytes tail = {0}) {
  // The fixed part is 5 tag bytes, 2 version bytes, three 4-byte integers and a 2-byte port, 21 in
  // all, so the name starts at offset 21.
  Bytes b = bytes_of(std::string_view("BECN\0", 5));
  b.push_back(1);  // major
  b.push_back(2);  // minor
  auto host = le32(1);
  auto version = le32(120001);
  b.insert(b.end(), host.begin(), host.end());
  b.insert(b.end(), version.begin(), version.end());
  auto r = le32(role);
  b.insert(b.end(), r.begin(), r.end());
  // Low byte first: 49000 is 0xBF68 and is written as 68 BF.
  b.push_back(static_cast<std::uint8_t>(port));
  b.push_back(static_cast<std::uint8_t>(port >> 8));
  b.insert(b.end(), name.begin(), name.end());
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

// ---- builders ----

TEST(XplaneBuilders, RrefIsByteExact) {
  // The rate precedes the index on the wire although it is the last argument of rref. The name is
  // 15 bytes, padded with 385 zeros to a 400-byte field, which gives 5 + 4 + 4 + 400 = 413.
  Bytes expected = concat({bytes_of(std::string_view("RREF\0", 5)), Bytes{0, 0, 0, 0},
                           Bytes{3, 0, 0, 0}, bytes_of("sim/time/paused"), Bytes(385, 0)});
  Bytes got = rref(3, "sim/time/paused", 0);
  ASSERT_EQ(got.size(), 413u);
  EXPECT_EQ(got, expected);
}

// Leaving out the rate must give 20. The index is signed and travels in two's complement, so -2 is
// FE FF FF FF.
TEST(XplaneBuilders, RrefDefaultRateAndNegativeIndex) {
  Bytes got = rref(-2, "sim/flightmodel/position/elevation");
  ASSERT_EQ(got.size(), kRrefSize);
  EXPECT_EQ(Bytes(got.begin() + 5, got.begin() + 9), le32(20));
  EXPECT_EQ(Bytes(got.begin() + 9, got.begin() + 13), (Bytes{0xFE, 0xFF, 0xFF, 0xFF}));
}

// The value comes before the name here, and the name field is 500 bytes: 5 + 4 + 500 = 509. The
// last check covers the padding, so stale bytes after the name would be caught.
TEST(XplaneBuilders, DrefIsByteExact) {
  const std::string name = "sim/operation/failures/rel_apu";
  Bytes got = dref(name, 6.0f);
  ASSERT_EQ(got.size(), 509u);
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 5), bytes_of(std::string_view("DREF\0", 5)));
  EXPECT_EQ(Bytes(got.begin() + 5, got.begin() + 9), (Bytes{0x00, 0x00, 0xC0, 0x40}));
  EXPECT_EQ(Bytes(got.begin() + 9, got.begin() + 9 + name.size()), bytes_of(name));
  EXPECT_EQ(Bytes(got.begin() + 9 + name.size(), got.end()), Bytes(500 - name.size(), 0));
}

// Unlike the other name-carrying packets this one is neither padded nor terminated; its length
// alone ends the name: 5 + 22 = 27.
TEST(XplaneBuilders, CmndHasNoTerminator) {
  Bytes got = cmnd("sim/operation/pause_on");
  EXPECT_EQ(got.size(), 27u);
  EXPECT_EQ(got, bytes_of(std::string_view("CMND\0sim/operation/pause_on", 27)));
}

// After the tag and a zero 32-bit integer come three doubles and then three floats, with no
// alignment padding: 9 + 3 × 8 + 3 × 4 = 45. The values are compared exactly because encoding only
// moves bits and does no arithmetic.
TEST(XplaneBuilders, VehxLayout) {
  struct Case {
    double lat, lon, elev;
    float hdg, pitch, roll;
  };
  const Case cases[] = {
      {51.4775, -0.461389, 25.3, 270.5f, 2.5f, -1.25f},
      {0, 0, 0, 0, 0, 0},
      {-33.9, 151.2, -10.0, 359.9f, -5.0f, 30.0f},
  };
  for (const auto& c : cases) {
    Bytes got = vehx(c.lat, c.lon, c.elev, c.hdg, c.pitch, c.roll);
    ASSERT_EQ(got.size(), 45u);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 9),
              concat({bytes_of(std::string_view("VEHX\0", 5)), le32(0)}));
    EXPECT_EQ(f64_at(got, 9), c.lat);
    EXPECT_EQ(f64_at(got, 17), c.lon);
    EXPECT_EQ(f64_at(got, 25), c.elev);
    EXPECT_EQ(f32_at(got, 33), c.hdg);
    EXPECT_EQ(f32_at(got, 37), c.pitch);
    EXPECT_EQ(f32_at(got, 41), c.roll);
  }
  // Non-finite and huge values are encoded, not refused. Only the size is compared, since a NaN
  // never equals itself.
  EXPECT_EQ(vehx(std::nan(""), INFINITY, 1e300, NAN, 0, 0).size(), 45u);
}

// 399 characters and one NUL fill the 400-byte field exactly: the last letter sits at offset 411
// and the NUL at 412. The 500-byte field works the same way, with offsets 507 and 508.
TEST(XplaneBuilders, LongestNamesThatFitKeepTheirTerminator) {
  Bytes r = rref(1, std::string(399, 'a'), 1);
  ASSERT_EQ(r.size(), kRrefSize);
  EXPECT_EQ(r[13 + 398], 'a');
  EXPECT_EQ(r.back(), 0);
  Bytes d = dref(std::string(499, 'b'), 1.0f);
  ASSERT_EQ(d.size(), kDrefSize);
  EXPECT_EQ(d[9 + 498], 'b');
  EXPECT_EQ(d.back(), 0);
}

// One character more than the longest accepted name leaves no room for the NUL, so it must throw
// instead of being cut to the name of something else.
TEST(XplaneBuilders, NamesThatDoNotFitAreRefused) {
  EXPECT_THROW(rref(1, std::string(400, 'a')), BadValue);
  EXPECT_THROW(rref(1, std::string(1000, 'a')), BadValue);
  EXPECT_THROW(dref(std::string(500, 'b'), 1.0f), BadValue);
  // A NUL would make X-Plane read a shorter, different name.
  EXPECT_THROW(rref(1, std::string_view("sim/a\0b", 7)), BadValue);
  EXPECT_THROW(dref(std::string_view("sim/a\0b", 7), 0.0f), BadValue);
  EXPECT_THROW(cmnd(std::string_view("sim/operation/pause_on\0x", 24)), BadValue);
  // A command has no fixed field, so its limit is the UDP payload less the 5-byte tag; this pair
  // checks both sides of that limit.
  EXPECT_THROW(cmnd(std::string(kUdpMaxPayload, 'c')), BadValue);
  EXPECT_EQ(cmnd(std::string(kUdpMaxPayload - 5, 'c')).size(), kUdpMaxPayload);
}

// ---- parsers ----

TEST(XplaneParsers, RrefReplies) {
  // 5 + 8 × 3 + 5: three records, the trailing five bytes ignored.
  Bytes reply = concat({bytes_of("RREF"), Bytes{'O'}, le32(7), lef(1.5f),
                        le32(static_cast<std::uint32_t>(-1)), lef(-2.25f), le32(300), lef(NAN),
                        Bytes{1, 2, 3, 4, 5}});
  // The fifth byte is 'O' here and 0 in the table below, and both are accepted: only the four
  // letters identify the reply.
  auto got = parse_rref(reply);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ((*got)[0].index, 7);
  EXPECT_EQ((*got)[0].value, 1.5f);
  EXPECT_EQ((*got)[1].index, -1);
  EXPECT_EQ((*got)[1].value, -2.25f);
  EXPECT_EQ((*got)[2].index, 300);
  EXPECT_TRUE(std::isnan((*got)[2].value));

  // An empty optional means the datagram is not a reply at all, while 0 means a valid reply
  // holding no whole record. Seven bytes after the head therefore give 0, and eight give 1.
  struct Case {
    const char* what;
    Bytes data;
    std::optional<std::size_t> records;
  };
  const Case cases[] = {
      {"empty", {}, std::nullopt},
      {"tag only", bytes_of("RREF"), std::nullopt},
      {"head only", concat({bytes_of("RREF"), Bytes{0}}), 0},
      {"head and 7 bytes", concat({bytes_of("RREF"), Bytes{0}, Bytes(7, 9)}), 0},
      {"exact record", concat({bytes_of("RREF"), Bytes{0}, Bytes(8, 9)}), 1},
      {"other tag", concat({bytes_of("RREX"), Bytes{0}, Bytes(8, 9)}), std::nullopt},
      {"lower case", concat({bytes_of("rref"), Bytes{0}, Bytes(8, 9)}), std::nullopt},
      {"beacon", beacon_bytes(1, 49000, "pc"), std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = parse_rref(c.data);
    // Comparing presence first, with an ASSERT, guarantees that the expected count exists when it
    // is dereferenced below.
    ASSERT_EQ(r.has_value(), c.records.has_value()) << c.what;
    if (r) {
      EXPECT_EQ(r->size(), *c.records) << c.what;
    }
  }
}

TEST(XplaneParsers, BeaconFields) {
  auto b = parse_beacon(beacon_bytes(1, 49010, "Sim-PC.local"));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->role, 1u);
  EXPECT_EQ(b->port, 49010);
  EXPECT_EQ(b->computer, "Sim-PC.local");
  // Role and port are unsigned: the high bit does not make them negative.
  auto high = parse_beacon(beacon_bytes(0x80000002u, 0xFFFF, "x"));
  ASSERT_TRUE(high);
  EXPECT_EQ(high->role, 0x80000002u);
  EXPECT_EQ(high->port, 0xFFFF);
}

TEST(XplaneParsers, BeaconTable) {
  Bytes exact21 = beacon_bytes(1, 49000, "", {});
  ASSERT_EQ(exact21.size(), 21u);
  // One byte short of the fixed part, which must be refused; the full 21 bytes are accepted with
  // an empty name.
  Bytes twenty(exact21.begin(), exact21.end() - 1);
  // For a beacon the fifth byte does count: changing the NUL alone makes the datagram foreign.
  Bytes bad_nul = exact21;
  bad_nul[4] = 'X';
  // 600 name bytes and no NUL: only bytes 21..520 count.
  Bytes long_name = beacon_bytes(1, 49000, std::string(500, 'n') + std::string(100, 'z'), {});
  // The name ends at its first NUL, so whatever a sender leaves in the rest of the buffer must not
  // reach it.
  Bytes after_nul = beacon_bytes(1, 49000, "pc", Bytes{0, 'j', 'u', 'n', 'k'});
  // Neither 0xFF nor 0xFE can occur in UTF-8, so each becomes its own U+FFFD, the bytes EF BF BD,
  // and the text around them is kept.
  Bytes invalid = beacon_bytes(1, 49000, "pc\xff\xfe!", {0});

  struct Case {
    const char* what;
    Bytes data;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"empty", {}, std::nullopt},
      {"twenty bytes", twenty, std::nullopt},
      {"tag without NUL", bad_nul, std::nullopt},
      {"tag only", bytes_of(std::string_view("BECN\0", 5)), std::nullopt},
      {"other tag", concat({bytes_of(std::string_view("RREF\0", 5)), Bytes(30, 0)}), std::nullopt},
      {"fixed part only", exact21, ""},
      {"name cut at byte 520", long_name, std::string(500, 'n')},
      {"bytes after the NUL ignored", after_nul, "pc"},
      {"undecodable bytes replaced", invalid, "pc\xEF\xBF\xBD\xEF\xBF\xBD!"},
  };
  for (const auto& c : cases) {
    auto b = parse_beacon(c.data);
    ASSERT_EQ(b.has_value(), c.name.has_value()) << c.what;
    if (b) {
      EXPECT_EQ(b->computer, *c.name) << c.what;
    }
  }
}

// ---- choosing among beacons ----

ThisComputer here() {
  // A fixed identity keeps the choosing tests independent of the machine they run on.
  return ThisComputer{{"127.0.0.1", "192.168.1.20"}, std::string("flightdeck")};
}

// False from offer means the search should go on, because a master on this computer could still
// turn up. Until then the first master is held, and a later one does not replace it.
TEST(XplaneDiscovery, FirstForeignMasterWins) {
  BeaconChooser c(here());
  EXPECT_FALSE(c.offer("192.168.1.30", beacon_bytes(1, 49000, "alpha")));
  EXPECT_FALSE(c.offer("192.168.1.31", beacon_bytes(1, 49001, "bravo")));
  auto r = c.result();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->address, "192.168.1.30");
  EXPECT_EQ(r->port, 49000);
  EXPECT_EQ(r->computer, "alpha");
}

// True from offer means the choice is final. A foreign master is offered first in each case, which
// shows that the local one displaces it. The second sender is not among our listed addresses, so
// the loopback range has to be recognised as a whole.
TEST(XplaneDiscovery, MasterOnThisComputerWinsAtOnce) {
  struct Case {
    const char* what;
    std::string sender;
    std::string name;
  };
  const Case cases[] = {
      {"one of our addresses", "192.168.1.20", "other"},
      {"a loopback address", "127.0.0.5", "other"},
      {"our name, any case, up to the dot", "192.168.1.99", "FlightDeck.home.lan"},
  };
  for (const auto& c : cases) {
    BeaconChooser chooser(here());
    EXPECT_FALSE(chooser.offer("10.0.0.7", beacon_bytes(1, 49000, "foreign"))) << c.what;
    EXPECT_TRUE(chooser.offer(c.sender, beacon_bytes(1, 49005, c.name))) << c.what;
    auto r = chooser.result();
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->address, c.sender) << c.what;
    EXPECT_EQ(r->port, 49005) << c.what;
  }
}

// Both the address and the name match this computer, but role 2 is not the master. The foreign
// master that follows must therefore still win.
TEST(XplaneDiscovery, NonMasterOnThisComputerIsNotTakenAtOnce) {
  BeaconChooser c(here());
  EXPECT_FALSE(c.offer("127.0.0.1", beacon_bytes(2, 49000, "flightdeck")));
  EXPECT_FALSE(c.offer("10.0.0.8", beacon_bytes(1, 49002, "master")));
  EXPECT_EQ(c.result()->address, "10.0.0.8");
}

// Unparsable data leaves no trace, and the first readable non-master is kept as a fallback in case
// no master is heard.
TEST(XplaneDiscovery, OnlyAnExternalVisualHeard) {
  BeaconChooser c(here());
  EXPECT_FALSE(c.offer("10.0.0.9", bytes_of("garbage")));
  EXPECT_FALSE(c.offer("10.0.0.9", beacon_bytes(2, 49003, "visual")));
  EXPECT_FALSE(c.offer("10.0.0.10", beacon_bytes(3, 49004, "visual2")));
  auto r = c.result();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->address, "10.0.0.9");
  EXPECT_EQ(r->port, 49003);
}

// Having no name must not be treated as an empty name; otherwise a nameless beacon would match and
// end the search. With nothing offered there is no result.
TEST(XplaneDiscovery, UnknownNameMatchesNothing) {
  BeaconChooser c(ThisComputer{{"127.0.0.1"}, std::nullopt});
  EXPECT_FALSE(c.offer("10.0.0.11", beacon_bytes(1, 49000, "")));
  EXPECT_FALSE(BeaconChooser(ThisComputer{}).result());
}

// The name has to be cut at the first dot already, since beacon names are compared in that short
// form.
TEST(XplaneDiscovery, ThisComputerAlwaysKnowsLoopback) {
  auto me = this_computer();
  ASSERT_FALSE(me.addresses.empty());
  EXPECT_EQ(me.addresses.front(), "127.0.0.1");
  if (me.name) {
    EXPECT_EQ(me.name->find('.'), std::string::npos);
  }
}

// ---- the beacon on a real socket ----

BeaconListen loopback_listen(std::uint16_t port) {
  // Only the port and interface are changed. The default group must stay the one the peers send
  // to, or nothing is heard.
  BeaconListen l;
  l.port = port;
  l.interface_address = "127.0.0.1";
  return l;
}

// The steady clock is unaffected by changes to the system time, which would upset the bounds on
// waiting.
double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

TEST(XplaneDiscovery, FindsMasterBeaconOnLoopbackMulticast) {
  const auto port = free_udp_port();
  // The peer is given a datagram that is not a beacon as well, so the search has to skip it and
  // keep listening.
  UdpPeer peer({"beacon", "239.255.1.1", std::to_string(port), "127.0.0.1", "200", "0.02",
                hex(bytes_of("noise")), hex(beacon_bytes(1, 49123, "Sim Rig"))});
  ASSERT_EQ(peer.line(), "ready");
  const auto t0 = std::chrono::steady_clock::now();
  auto found = find_xplane(3.0, loopback_listen(port));
  const double took = seconds_since(t0);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->address, "127.0.0.1");
  EXPECT_EQ(found->port, 49123);
  EXPECT_EQ(found->computer, "Sim Rig");
  // A master on this computer ends the wait at once.
  EXPECT_LT(took, 1.5);
}

TEST(XplaneDiscovery, SharesThePortWithAnotherListener) {
  // Another search (or X-Plane tool) already listening with address reuse does not stop this one.
  const auto port = free_udp_port();
  asio::io_context io;
  udp::socket other(io, udp::v4());
  // Address reuse has to be set before bind; set afterwards it would not let find_xplane bind the
  // same port.
  other.set_option(udp::socket::reuse_address(true));
  other.bind(udp::endpoint(asio::ip::address_v4::any(), port));
  other.set_option(asio::ip::multicast::join_group(asio::ip::make_address_v4("239.255.1.1"),
                                                   asio::ip::make_address_v4("127.0.0.1")));
  UdpPeer peer({"beacon", "239.255.1.1", std::to_string(port), "127.0.0.1", "200", "0.02",
                hex(beacon_bytes(1, 49321, "shared"))});
  ASSERT_EQ(peer.line(), "ready");
  auto found = find_xplane(3.0, loopback_listen(port));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->port, 49321);
}

TEST(XplaneDiscovery, NonMasterIsReturnedWhenTheTimeIsUp) {
  const auto port = free_udp_port();
  UdpPeer peer({"beacon", "239.255.1.1", std::to_string(port), "127.0.0.1", "100", "0.02",
                hex(beacon_bytes(2, 49200, "visual"))});
  ASSERT_EQ(peer.line(), "ready");
  const auto t0 = std::chrono::steady_clock::now();
  auto found = find_xplane(0.6, loopback_listen(port));
  const double took = seconds_since(t0);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->port, 49200);
  EXPECT_GE(took, 0.55);
}

// The lower bound shows that the whole time is waited out, the upper one that silence on the
// socket does not block the search beyond its timeout.
TEST(XplaneDiscovery, NoBeaconGivesNothingAfterTheTimeout) {
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(find_xplane(0.3, loopback_listen(free_udp_port())));
  const double took = seconds_since(t0);
  EXPECT_GE(took, 0.28);
  EXPECT_LT(took, 2.0);
}

TEST(XplaneDiscovery, OperatingSystemErrorsGiveNothing) {
  // A port held without address reuse cannot be bound.
  asio::io_context io;
  // Port 0 lets the system pick a free port. The holder must stay in scope during the search,
  // since its destructor would release the port.
  udp::socket holder(io, udp::endpoint(asio::ip::address_v4::any(), 0));
  BeaconListen held = loopback_listen(holder.local_endpoint().port());
  EXPECT_FALSE(find_xplane(0.2, held));

  // This and the next two blocks each spoil one setting: a group that is not an address, a valid
  // address outside the multicast range, and an interface address this computer does not have.
  // Each must give an empty result, not an exception.
  BeaconListen bad_group = loopback_listen(free_udp_port());
  bad_group.group = "not-an-address";
  EXPECT_FALSE(find_xplane(0.2, bad_group));

  BeaconListen not_multicast = loopback_listen(free_udp_port());
  not_multicast.group = "10.1.2.3";
  EXPECT_FALSE(find_xplane(0.2, not_multicast));

  BeaconListen no_interface = loopback_listen(free_udp_port());
  no_interface.interface_address = "203.0.113.77";
  EXPECT_FALSE(find_xplane(0.2, no_interface));
}

// ---- packets read by an independent listener ----

TEST(XplaneAddressText, HostAndPortAreReadOrRefusedPlainly) {
  // Without a value in read the text must be refused, and says must then occur in the message.
  // When read is set, says is not looked at.
  struct Case {
    const char* written;
    std::optional<XplaneAddress> read;
    const char* says;  // part of the refusal
  };
  // 49000 is the default passed in, used when no port is written. Surrounding spaces are dropped,
  // and 65535 is the highest port accepted while 0 and 65536 are refused.
  const std::vector<Case> cases = {
      {"192.168.1.20", XplaneAddress{"192.168.1.20", 49000}, ""},
      {" sim-pc ", XplaneAddress{"sim-pc", 49000}, ""},
      {"127.0.0.1:49001", XplaneAddress{"127.0.0.1", 49001}, ""},
      {"sim-pc:65535", XplaneAddress{"sim-pc", 65535}, ""},
      {"::1", std::nullopt, "::1 is an IPv6 address"},
      {"[::1]:49000", std::nullopt, "[::1]:49000 is an IPv6 address"},
      {"fe80::1", std::nullopt, "is an IPv6 address"},
      {"127.0.0.1:", std::nullopt, "has no valid port"},
      {"127.0.0.1:0", std::nullopt, "has no valid port"},
      {"127.0.0.1:65536", std::nullopt, "has no valid port"},
      {"127.0.0.1:49k", std::nullopt, "has no valid port"},
      {":49000", std::nullopt, "names no host"},
      {"  ", std::nullopt, "X-Plane's address is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    if (c.read) {
      EXPECT_EQ(xplane_address(c.written, 49000), *c.read);
      continue;
    }
    try {
      (void)xplane_address(c.written, 49000);
      // Reached only if nothing was thrown. An exception of another type is not caught below and
      // fails the test as well.
      ADD_FAILURE() << "read";
    } catch (const ConnectionFailure& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
      // The refusal must concern the form of the text, not a failed host lookup.
      EXPECT_EQ(std::string(e.what()).find("could not be found"), std::string::npos) << e.what();
    }
  }
}

TEST(XplaneSend, PythonListenerReceivesCmndAndDref) {
  UdpPeer peer({"listen", "2"});
  // The peer reports its port first, and reading that line also ensures it is there before
  // anything is sent.
  auto port_line = peer.line();
  ASSERT_TRUE(port_line);
  const auto port = static_cast<std::uint16_t>(std::stoi(*port_line));

  asio::io_context io;
  udp::socket sock(io, udp::endpoint(udp::v4(), 0));
  const udp::endpoint to(asio::ip::make_address_v4("127.0.0.1"), port);
  const Bytes pause = cmnd("sim/operation/pause_on");
  const Bytes apu = dref("sim/operation/failures/rel_apu", 6.0f);
  ASSERT_TRUE(send_packet(sock, to, pause));
  ASSERT_TRUE(send_packet(sock, to, apu));

  // Each line holds the sender's address and the payload in hex, so the bytes are confirmed as
  // received, in the order they were sent.
  EXPECT_EQ(peer.line(), "127.0.0.1 " + hex(pause));
  EXPECT_EQ(peer.line(), "127.0.0.1 " + hex(apu));
  EXPECT_EQ(peer.wait(), 0);
}

TEST(XplaneSend, SendErrorGivesFalse) {
  asio::io_context io;
  // Never opened, so sending fails straight away without relying on the network. The error must
  // come back as false, not as an exception.
  udp::socket closed(io);
  EXPECT_FALSE(
      send_packet(closed, udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 9), cmnd("x")));
}

}  // namespace
}  // namespace acars::sim
