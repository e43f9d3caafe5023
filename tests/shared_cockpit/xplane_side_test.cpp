#include "acars/shared_cockpit/xplane_side.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/address_v4.hpp>

#include "acars/common/bytes.hpp"
#include "acars/common/files.hpp"
#include "acars/common/process.hpp"
#include "acars/sim/xplane_udp.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_paths.hpp"

namespace acars::cockpit {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;

// One packet the side sent: its tag, its name (dataref or command) and its value.
struct Packet {
  std::string tag;
  std::string name;
  // For an RREF packet this is the requested rate per second, where 0 ends the subscription.
  double value = 0;
  // The whole packet, for what the other fields leave out, such as the index of an RREF at offset
  // 9.
  std::vector<std::uint8_t> bytes;
};

// A stand-in X-Plane on a loopback address: takes the side's packets and answers RREF.
struct XpStandIn {
  asio::io_context io;
  udp::socket sock{io};
  explicit XpStandIn(const std::string& address = "127.0.0.1", std::uint16_t port = 0) {
    sock.open(udp::v4());
    sock.bind(udp::endpoint(asio::ip::make_address_v4(address), port));
    // Lets take() stop when the queue is empty instead of blocking.
    sock.non_blocking(true);
  }
  std::uint16_t port() const { return sock.local_endpoint().port(); }
  // The packets waiting, in order.
  std::vector<Packet> take(udp::endpoint* from = nullptr) {
    std::vector<Packet> out;
    std::array<std::uint8_t, 2048> buf{};
    for (;;) {
      udp::endpoint sender;
      boost::system::error_code ec;
      const std::size_t n = sock.receive_from(asio::buffer(buf), sender, 0, ec);
      if (ec) break;
      if (from) *from = sender;
      Packet p;
      // The tag fills four bytes and one more separates it from the data, so the fields below
      // start at offset 5.
      p.tag.assign(buf.begin(), buf.begin() + 4);
      p.bytes.assign(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
      if (p.tag == "DREF") {
        // A float at 5, then the dataref's name from 9 up to its zero byte.
        p.value = get_le<float>(p.bytes, 5);
        p.name = reinterpret_cast<const char*>(buf.data() + 9);
      } else if (p.tag == "CMND") {
        // A command's name has no end mark and runs to the end of the packet.
        p.name.assign(buf.begin() + 5, buf.begin() + static_cast<std::ptrdiff_t>(n));
      } else if (p.tag == "RREF") {
        // Rate at 5, index at 9, name from 13 up to its zero byte.
        p.value = get_le<std::int32_t>(p.bytes, 5);
        p.name = reinterpret_cast<const char*>(buf.data() + 13);
      }
      out.push_back(std::move(p));
    }
    return out;
  }
  void answer(const udp::endpoint& to, const std::vector<std::pair<int, float>>& records,
              std::size_t extra = 0) {
    // A five-byte head, then eight bytes for each record: a little-endian index and a float.
    std::vector<std::uint8_t> out{'R', 'R', 'E', 'F', ','};
    for (const auto& [i, v] : records) {
      put_le<std::int32_t>(out, i);
      put_le<float>(out, v);
    }
    // Bytes that do not make up a whole record, for testing that the side leaves them alone.
    out.resize(out.size() + extra, 0xAB);
    sock.send_to(asio::buffer(out), to);
  }
};

struct XpSideRig {
  // Declared before the side because the side needs its port, and so also destroyed after it.
  XpStandIn xp;
  std::unique_ptr<XPlaneSide> side;
  udp::endpoint side_at;
  explicit XpSideRig(std::vector<Switch> switches = {}) {
    side = std::make_unique<XPlaneSide>(xplane_socket("127.0.0.1"), std::move(switches),
                                        sim::XplaneAddress{"127.0.0.1", xp.port()});
    side_at = udp::endpoint(asio::ip::address_v4::loopback(), side->port());
    settle();
    // Throws away the subscriptions sent by the constructor, so a test sees only what its own
    // calls caused.
    xp.take();
  }
  // Gives datagrams on the loopback time to arrive; without it a poll or take could come too early
  // and find nothing.
  void settle() const { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }
  // Answers `records` and lets the side read them.
  void feed(const std::vector<std::pair<int, float>>& records) {
    xp.answer(side_at, records);
    settle();
    side->poll();
  }
  std::vector<Packet> sent() {
    settle();
    return xp.take();
  }
  // Every fixed slot answered with 0 but those given.
  void feed_all(std::map<int, float> given) {
    std::vector<std::pair<int, float>> records;
    // Readings appear only when their whole group has been answered, so the slots a test does not
    // care about are filled with zeros.
    for (int i = 0; i < static_cast<int>(kFixedCount); ++i)
      records.emplace_back(i, given.contains(i) ? given[i] : 0.0f);
    feed(records);
  }
};

// For a command switch the two texts are the commands for on and off; a dataref switch is written
// under its own name and needs neither.
Switch xp_switch(std::string name, Method method, std::string on = {}, std::string off = {}) {
  Switch sw;
  sw.name = std::move(name);
  sw.write.method = method;
  sw.write.first = std::move(on);
  sw.write.second = std::move(off);
  return sw;
}

TEST(XplaneSide, SubscribesTheFixedDatarefsAndOnePerSwitchAndMovesThemOnUse) {
  XpStandIn xp;
  XPlaneSide side(xplane_socket("127.0.0.1"), {xp_switch("sim/a", Method::kDataref)},
                  sim::XplaneAddress{"127.0.0.1", xp.port()});
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto first = xp.take();
  ASSERT_EQ(fixed_datarefs().size(), kFixedCount);
  // The packets come in index order, so the position in this list is also the dataref's index, and
  // the one switch follows the fixed ones at 104.
  ASSERT_EQ(first.size(), kFixedCount + 1);
  EXPECT_EQ(first[47].name, "sim/time/paused");
  EXPECT_EQ(first[103].name, "sim/aircraft/view/acf_ICAO[7]");
  EXPECT_EQ(get_le<std::int32_t>(first[104].bytes, 9), 104);
  EXPECT_EQ(first[104].value, 20);
  side.use({xp_switch("sim/b", Method::kDataref), xp_switch("sim/c", Method::kDataref)});
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto moved = xp.take();
  // One subscription ended and two begun; the fixed datarefs are not sent again. The new switches
  // take over the indices from 104, which puts the second at 105.
  ASSERT_EQ(moved.size(), 3U);
  EXPECT_EQ(moved[0].name, "sim/a");
  EXPECT_EQ(moved[0].value, 0);  // unsubscribed
  EXPECT_EQ(moved[2].name, "sim/c");
  EXPECT_EQ(get_le<std::int32_t>(moved[2].bytes, 9), 105);
}

TEST(XplaneSide, ReadsWholeRecordsFromXplaneOnlyAndIgnoresTheRest) {
  XpSideRig rig({xp_switch("sim/a", Method::kDataref), xp_switch("sim/b", Method::kDataref)});
  // Two records and 4 bytes left over.
  rig.xp.answer(rig.side_at, {{104, 1.0f}, {105, 2.5f}}, 4);
  // The right port on another address.
  XpStandIn other("127.0.0.2", rig.xp.port());
  // The sender's address has to be compared as well as its port, or this 7.0 would replace the
  // 1.0.
  other.answer(rig.side_at, {{104, 7.0f}});
  rig.settle();
  rig.side->poll();
  EXPECT_EQ(rig.side->values(), (std::vector<Slot>{1.0, 2.5}));
  // Not a number, an index past the end and a negative index: none may change a value or reach
  // outside the list.
  rig.feed({{104, std::nanf("")}, {999, 3.0f}, {-1, 3.0f}});
  EXPECT_EQ(rig.side->values(), (std::vector<Slot>{1.0, 2.5}));
}

TEST(XplaneSide, ReadingsConvertUnitsAndWaitForTheirWholeGroup) {
  XpSideRig rig;
  // One answered slot of a group is not enough for a position or a state.
  rig.feed({{0, 50.0f}});
  EXPECT_EQ(rig.side->pos(), std::nullopt);
  EXPECT_EQ(rig.side->state(), std::nullopt);
  // The 'X' after the zero at 52 must not show up in the title, since the name ends at the first
  // zero.
  std::map<int, float> given{{0, 50.0f},     {5, 365.0f},  {6, 100.0f},  {11, 1.0f},   {21, -3.0f},
                             {22, 123.456f}, {31, 0.7f},   {36, 140.0f}, {37, 100.0f}, {42, 0.0f},
                             {43, 1.0f},     {44, 29.92f}, {46, 12.0f},  {47, 1.0f},   {48, 'A'},
                             {49, '3'},      {50, '2'},    {51, '0'},    {52, 0.0f},   {53, 'X'},
                             {96, 'A'},      {97, '3'},    {98, '2'},    {99, '0'},    {100, 0.0f}};
  rig.feed_all(given);
  const auto pos = rig.side->pos();
  ASSERT_TRUE(pos);
  // 365 degrees wraps round to 5.
  EXPECT_FLOAT_EQ((*pos)[pos_index::kHeading], 5.0);
  // 100 metres per second are 328.084 feet per second here and 194.3844 knots in the flight
  // reading below.
  EXPECT_NEAR((*pos)[pos_index::kVz], 328.084, 1e-9);
  EXPECT_EQ((*pos)[pos_index::kVx], 0.0);
  EXPECT_EQ((*pos)[pos_index::kOnGround], 1.0);
  const auto flight = rig.side->flight();
  ASSERT_TRUE(flight);
  EXPECT_NEAR((*flight)[2], 194.3844, 1e-9);
  EXPECT_EQ((*flight)[5], 0.0);
  const auto state = rig.side->state();
  ASSERT_TRUE(state);
  // A tank reading of -3 is raised to 0, and 123.456 is rounded to two decimals.
  EXPECT_EQ(state->fu[0], 0.0);
  EXPECT_EQ(state->fu[1], 123.46);
  EXPECT_EQ(state->en, (std::vector<Slot>{1.0, 0.0, 0.0, 0.0}));
  const Sky sky = rig.side->sky();
  ASSERT_TRUE(sky.tm);
  EXPECT_EQ((*sky.tm)[1], 1.0);
  ASSERT_TRUE(sky.wx);
  EXPECT_DOUBLE_EQ((*sky.wx)[0], static_cast<double>(29.92f) * kHpaPerInhg);
  EXPECT_EQ(rig.side->paused(), true);
  EXPECT_EQ(rig.side->title(), "A320");
  EXPECT_EQ(rig.side->model(), "A320");
  // A zero as the first letter cuts the name to nothing, although the later letters are still
  // stored.
  rig.feed({{48, 0.0f}});
  EXPECT_EQ(rig.side->title(), "");
}

// X-Plane answers each letter of a name on its own: the first letters alone are no name yet.
TEST(XplaneSide, ANameWaitsForItsLettersUpToItsEnd) {
  XpSideRig rig;
  // No zero has arrived yet, so the title stays empty instead of reading "A3".
  rig.feed({{48, 'A'}, {49, '3'}});
  EXPECT_EQ(rig.side->title(), "");
  rig.feed({{50, '2'}, {51, '0'}, {52, 0.0f}});
  EXPECT_EQ(rig.side->title(), "A320");
  rig.feed({{96, 'B'}, {97, '7'}});
  EXPECT_EQ(rig.side->model(), "");
  rig.feed({{98, '3'}, {99, '8'}, {100, 0.0f}});
  EXPECT_EQ(rig.side->model(), "B738");
}

// A side prepares once: a title whose model has not come would take another aircraft's list.
TEST(XplaneSide, TheNamesAreWholeOnlyOnceTheModelsLettersHaveComeToo) {
  XpSideRig rig;
  rig.feed({{48, 'A'}, {49, '3'}, {50, '2'}, {51, '0'}, {52, 0.0f}});
  EXPECT_EQ(rig.side->title(), "A320");
  EXPECT_FALSE(rig.side->names_whole());
  rig.feed({{96, 'A'}, {97, '3'}});
  EXPECT_FALSE(rig.side->names_whole());
  rig.feed({{98, '2'}, {99, '0'}, {100, 0.0f}});
  EXPECT_TRUE(rig.side->names_whole());
  XpSideRig no_model;
  // A zero in the first slot is a whole name that happens to be empty. An aircraft without a model
  // therefore does not hold up the preparing.
  no_model.feed({{48, 'A'}, {49, 0.0f}, {96, 0.0f}});
  EXPECT_TRUE(no_model.side->names_whole());
}

TEST(XplaneSide, PlacingWritesTheAircraftAndItsEarthSpeedsOnlyWhileFollowing) {
  XpSideRig rig;
  Position p{};
  p[pos_index::kLat] = 50;
  p[pos_index::kLon] = 8;
  p[pos_index::kAlt] = 3280.84;
  p[pos_index::kHeading] = 90;
  p[pos_index::kVz] = 100;
  // Not following yet, so both actions are dropped without a packet.
  rig.side->apply(side::Place{p});
  rig.side->apply(side::Load{{100.0}, {1000.0}});
  EXPECT_TRUE(rig.sent().empty());
  rig.side->apply(side::Follow{true});
  rig.side->apply(side::Place{p});
  const auto sent = rig.sent();
  // The override that stops X-Plane from moving the aircraft itself, the placement, and three
  // speeds.
  ASSERT_EQ(sent.size(), 5U);
  EXPECT_EQ(sent[0].name, "sim/operation/override/override_planepath[0]");
  EXPECT_EQ(sent[0].value, 1.0);
  EXPECT_EQ(sent[1].tag, "VEHX");
  // The altitude is converted from feet to metres: 3280.84 feet are 1000 metres.
  EXPECT_EQ(sent[1].bytes, sim::vehx(50, 8, 1000, 90, 0, 0));
  EXPECT_EQ(sent[2].name, "sim/flightmodel/position/local_vx");
  // 100 feet per second are 30.48 metres per second. With heading 90 the whole forward speed
  // points east, along X-Plane's local x axis, which leaves nothing for the last of the three
  // speeds.
  EXPECT_NEAR(sent[2].value, 30.48, 1e-4);
  EXPECT_NEAR(sent[4].value, 0.0, 1e-4);
}

TEST(XplaneSide, LoadingLeavesTanksWithinTheirToleranceAndWritesTheOthers) {
  XpSideRig rig;
  // Two tanks at 100 and the payload at 1000 are known; the other tanks have not been answered.
  rig.feed({{21, 100.0f}, {22, 100.0f}, {30, 1000.0f}});
  rig.side->apply(side::Follow{true});
  rig.sent();
  // Tank 0 is off by 1.5 and is left, tank 1 is off by 3 and is written, tank 2 has no target, and
  // tank 3 is written because its present level is unknown. The payload is off by 4, which is
  // tolerated, and the second payload value causes no write.
  rig.side->apply(side::Load{{101.5, 103.0, std::nullopt, 5.0}, {1004.0, 7.0}});
  const auto sent = rig.sent();
  ASSERT_EQ(sent.size(), 2U);
  EXPECT_EQ(sent[0].name, "sim/flightmodel/weight/m_fuel[1]");
  EXPECT_EQ(sent[1].name, "sim/flightmodel/weight/m_fuel[3]");
}

TEST(XplaneSide, ActionsBecomeTheirDatarefsAndCommands) {
  XpSideRig rig({xp_switch("sim/cockpit2/switches/beacon_on", Method::kDataref),
                 xp_switch("sim/ap", Method::kCommand, "sim/autopilot/servos_on",
                           "sim/autopilot/servos_off")});
  rig.side->apply(side::Set{0, 1.0});
  // A command switch has no value to write, so the number picks the command: 0.5 sends the on
  // command and 0.2 the off command.
  rig.side->apply(side::Set{1, 0.5});
  rig.side->apply(side::Set{1, 0.2});
  // X-Plane counts the days of the year from 0, so day 1 is written as 0. The year leads to no
  // packet.
  rig.side->apply(side::Time{3600, 1, 2024});
  rig.side->apply(side::Rate{1, 4});
  rig.side->apply(side::Pause{});
  rig.side->apply(side::Engines{false});
  // Takes the joystick override first and then writes the nine values, which makes ten packets, 8
  // to 17. The throttle at 12 is the fourth value. Release adds the last packet.
  rig.side->apply(side::Inputs{{0.1, 0, 0, 0.5, 0.5, 0, 0, 0, 0}});
  rig.side->apply(side::Release{});
  std::vector<std::string> got;
  for (const auto& p : rig.sent()) {
    std::ostringstream line;
    line << p.tag << " " << p.name;
    if (p.tag == "DREF") line << " " << p.value;
    got.push_back(line.str());
  }
  ASSERT_EQ(got.size(), 19U);
  EXPECT_EQ(got[0], "DREF sim/cockpit2/switches/beacon_on 1");
  EXPECT_EQ(got[1], "CMND sim/autopilot/servos_on");
  EXPECT_EQ(got[2], "CMND sim/autopilot/servos_off");
  EXPECT_EQ(got[3], "DREF sim/time/local_date_days 0");
  EXPECT_EQ(got[4], "DREF sim/time/zulu_time_sec 3600");
  EXPECT_EQ(got[5], "DREF sim/time/sim_speed 4");
  EXPECT_EQ(got[6], "CMND sim/operation/pause_on");
  EXPECT_EQ(got[7], "CMND sim/engines/mixture_min");
  EXPECT_EQ(got[8], "DREF sim/operation/override/override_joystick 1");
  EXPECT_EQ(got[12], "DREF sim/cockpit2/engine/actuators/throttle_ratio[0] 0.5");
  EXPECT_EQ(got[18], "DREF sim/operation/override/override_joystick 0");
}

TEST(XplaneSide, ClosingUnfollowsReleasesAndUnsubscribesEverything) {
  XpSideRig rig({xp_switch("sim/a", Method::kDataref)});
  rig.side->apply(side::Follow{true});
  rig.sent();
  rig.side->close();
  const auto sent = rig.sent();
  // Two overrides, then one RREF for each of the fixed datarefs and the single switch.
  ASSERT_EQ(sent.size(), 2 + kFixedCount + 1);
  EXPECT_EQ(sent[0].value, 0.0);
  // Released on closing even though no inputs were applied in this test.
  EXPECT_EQ(sent[1].name, "sim/operation/override/override_joystick");
  // A rate of 0 ends the subscription; one left running would keep X-Plane sending to a port that
  // is gone.
  for (std::size_t i = 2; i < sent.size(); ++i) EXPECT_EQ(sent[i].value, 0) << sent[i].name;
}

// The development X-Plane's lines recorded in a file.
std::string peer_record(const std::filesystem::path& file) {
  // A missing file gives an empty text, so the searches in it fail as ordinary expectations.
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(XplaneSidePeer, TheDevelopmentXplaneAnswersTheSideAndTakesItsWrites) {
  const char* peer = test_paths::built("xplane_peer");
  if (peer == nullptr) GTEST_SKIP() << "the development X-Plane is not part of this build";
  test::TempDir dir("xp-side");
  atomic_write(dir.path() / "booking.json", R"({"departure": {"icao": "EDDF", "lat": 50.0333,
      "lon": 8.5706}, "arrival": {"icao": "EGLL", "lat": 51.4706, "lon": -0.4619},
      "distance_nm": 355, "block_minutes": 95, "aircraft": {"type": "A320"}})");
  std::uint16_t port = 0;
  {
    // Binds once to learn a free port number. The inner scope closes the socket again, so the peer
    // can bind the same port.
    XpStandIn probe;
    port = probe.port();
  }
  DetachedSpec spec;
  spec.argv = {peer,
               "--bind",
               "127.0.0.1",
               "--port",
               std::to_string(port),
               "--booking",
               (dir.path() / "booking.json").string(),
               "--record",
               (dir.path() / "record.txt").string()};
  DetachedChild child = start_detached(spec);
  const std::string beacon = "sim/cockpit2/switches/beacon_on";
  const std::vector<Switch> switches{xp_switch(beacon, Method::kDataref)};
  // One deadline for the whole test; each wait below is also cut short by it.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::unique_ptr<XPlaneSide> opened;
  // Polls while it waits, because readings change only in poll(). The condition is checked once
  // more at the end so that the last poll still counts.
  auto wait = [&](auto done, double seconds) {
    const auto stop = std::min(
        until, std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000)));
    while (!done() && std::chrono::steady_clock::now() < stop) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      opened->poll();
    }
    return done();
  };
  // The peer may start after the first subscriptions: a side is opened again until it answers.
  bool named = false;
  while (!named && std::chrono::steady_clock::now() < until) {
    opened = std::make_unique<XPlaneSide>(xplane_socket("127.0.0.1"), switches,
                                          sim::XplaneAddress{"127.0.0.1", port});
    named = wait(
        [&] {
          return opened->pos() && opened->state() && opened->flight() &&
                 opened->title() == "Development A320";
        },
        2);
  }
  XPlaneSide& side = *opened;
  // Following has to come first, or the placement would be dropped.
  side.apply(side::Follow{true});
  Position p = *side.pos();
  // Half a degree is far more than the 0.001 allowed below, so the check cannot pass on the old
  // position.
  p[pos_index::kLat] += 0.5;
  side.apply(side::Place{p});
  side.apply(side::Set{0, 1.0});
  const bool read_back = wait([&] { return side.values()[0] == 1.0; }, 5);
  const bool placed = wait(
      [&] {
        const auto now = side.pos();
        return now && std::abs((*now)[pos_index::kLat] - p[pos_index::kLat]) < 1e-3;
      },
      5);
  // The side is closed and the peer ended before the first fatal assertion, so a failed test does
  // not leave the process running. Waiting for its end also comes before its record is read.
  side.close();
  ::kill(child.pid(), SIGTERM);
  child.wait_for(5);
  ASSERT_TRUE(named) << "the development X-Plane did not answer";
  EXPECT_EQ(side.title(), "Development A320");
  EXPECT_EQ(side.model(), "A320");
  EXPECT_TRUE(read_back);
  EXPECT_TRUE(placed);
  // The same writes seen from the other end: the override, the placement and the switch must have
  // reached the peer as packets.
  const std::string record = peer_record(dir.path() / "record.txt");
  EXPECT_NE(record.find("DREF sim/operation/override/override_planepath[0] 1"), std::string::npos);
  EXPECT_NE(record.find("VEHX "), std::string::npos);
  EXPECT_NE(record.find("DREF " + beacon + " 1"), std::string::npos);
}

}  // namespace
}  // namespace acars::cockpit
