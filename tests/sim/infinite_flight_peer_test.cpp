// The Infinite Flight source against the development device (tools/ifpeer) on 127.0.0.1:
// discovery, answer lengths, time-outs, unit learning across a reconnection and a whole flight.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "acars/common/json.hpp"
#include "acars/common/numbers.hpp"
#include "acars/sim/infinite_flight.hpp"
#include "acars/tracking/readings.hpp"
#include "tests/sim/udp_peer.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/tracking/scripted_flight.hpp"

namespace acars::sim {
namespace {

using testing::free_udp_port;
using testing::UdpPeer;

const std::string kScript = std::string(ACARS_SOURCE_DIR) + "/tools/ifpeer/ifpeer.py";

// The device as a child process; its first line names its TCP port.
class PeerDevice {
 public:
  explicit PeerDevice(const std::vector<std::string>& args) : proc_(args, kScript) {
    auto first = proc_.line(30);
    if (!first) throw std::runtime_error("the development device did not start");
    port_ = static_cast<std::uint16_t>(parse_json(*first).at("port").get<int>());
  }
  std::uint16_t port() const { return port_; }
  // Waits for the device's event line {"event": kind, "n": n}, skipping others.
  bool saw(const std::string& kind, int n, double timeout_s = 20) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    while (std::chrono::steady_clock::now() < until) {
      auto line = proc_.line(timeout_s);
      if (!line) return false;
      Json j = parse_json(*line);
      if (j.value("event", "") == kind && j.value("n", 0) == n) return true;
    }
    return false;
  }

 private:
  UdpPeer proc_;
  std::uint16_t port_ = 0;
};

struct Reader {
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(1000.0);
  InfiniteFlightOptions options(const PeerDevice& d) {
    InfiniteFlightOptions o;
    o.api_port = d.port();
    o.clock = clock;
    return o;
  }
};

using acars::test::TempDir;

TEST(InfiniteFlightPeer, DiscoveryPicksTheSenderOrTheFirstListedAddress) {
  struct Case {
    const char* from;
    const char* want;
  };
  for (const Case c : {Case{"127.0.0.1", "127.0.0.1"}, Case{"127.0.0.2", "10.9.8.7"}}) {
    const auto port = free_udp_port();
    PeerDevice d({"--announce-port", std::to_string(port), "--announce-from", c.from,
                  "--announce-addresses", "fe80::1,10.9.8.7,127.0.0.1"});
    EXPECT_EQ(find_infinite_flight(15, port), c.want) << c.from;
  }
  EXPECT_EQ(find_infinite_flight(0.3, free_udp_port()), std::nullopt);
}

TEST(InfiniteFlightPeer, FoundByItsAnnouncement) {
  const auto port = free_udp_port();
  PeerDevice d({"--announce-port", std::to_string(port)});
  Reader r;
  auto o = r.options(d);
  o.discovery_port = port;
  o.discovery_timeout_s = 15;
  InfiniteFlightSource src(std::nullopt, o);
  EXPECT_EQ(src.host(), "127.0.0.1");
  auto s = src.read();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->lat, 50.0333);
  EXPECT_EQ(s->aircraft_title, "Airbus A320");
}

TEST(InfiniteFlightPeer, AnswerLengthAtTheLimitIsReadAndOverItReconnects) {
  PeerDevice d({"--fault", "1:length:4194304", "--fault", "2:length:4194305"});
  Reader r;
  InfiniteFlightSource src(std::string("127.0.0.1"), r.options(d));
  auto s = src.read();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->lat, 50.0333);
  r.clock->advance(1);
  EXPECT_FALSE(src.read());
  EXPECT_TRUE(d.saw("connect", 2));
  r.clock->advance(1);
  EXPECT_TRUE(src.read());
}

TEST(InfiniteFlightPeer, MissingAnswerGivesNothingAfterTheTimeOutThenReconnects) {
  PeerDevice d({"--fault", "1:drop"});
  Reader r;
  InfiniteFlightSource src(std::string("127.0.0.1"), r.options(d));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(src.read());
  const double waited =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(waited, 2.9);
  EXPECT_LT(waited, 30);
  EXPECT_TRUE(d.saw("connect", 2));
  r.clock->advance(1);
  EXPECT_TRUE(src.read());
}

TEST(InfiniteFlightPeer, ADeviceWithoutGroundSpeedOrHeadingIsStillTracked) {
  PeerDevice d({"--omit", "aircraft/0/groundspeed", "--omit", "aircraft/0/heading_true", "--omit",
                "aircraft/0/heading_magnetic"});
  Reader r;
  auto o = r.options(d);
  std::vector<std::string> told;
  o.tell = [&told](const std::string& line) { told.push_back(line); };
  InfiniteFlightSource src(std::string("127.0.0.1"), o);
  std::optional<Snapshot> last;
  for (int i = 0; i < 3; ++i) {
    if (i) r.clock->advance(1);
    auto s = tracking::usable(src.read(), last);
    ASSERT_TRUE(s) << "read " << i;
    EXPECT_EQ(s->lat, 50.0333);
    EXPECT_EQ(s->groundspeed_kt, 0.0);
    EXPECT_EQ(s->heading, 0.0);
    last = s;
  }
  EXPECT_EQ(told, (std::vector<std::string>{
                      "Infinite Flight doesn't send the ground speed; it counts as 0.",
                      "Infinite Flight doesn't send the heading; it counts as 0."}));
}

// A straight climb at 250 kt and 1,500 ft/min, one sample a second.
std::filesystem::path write_climb(const TempDir& dir, int n) {
  const tracking::testing::Field start{50.0, 8.0, 5000};
  auto path = dir.path() / "climb.jsonl";
  std::ofstream out(path);
  for (int i = 0; i < n; ++i) {
    auto p = tracking::testing::ahead(start, 90, 250.0 / 3600 * i, 0);
    Json s{{"lat", p.lat},
           {"lon", p.lon},
           {"altitude_ft", 5000 + 25.0 * i},
           {"groundspeed_kt", 250.0},
           {"heading", 90.0},
           {"vs_fpm", 1500.0},
           {"on_ground", false},
           {"engines_running", true}};
    out << to_text(Json{{"t", i}, {"s", s}}) << "\n";
  }
  return path;
}

TEST(InfiniteFlightPeer, UnitsSettleAfterFiveVotesAndSurviveAReconnect) {
  TempDir dir;
  PeerDevice d({"--flight", write_climb(dir, 12).string(), "--gs-unit", "kt", "--vs-unit", "fpm",
                "--fault", "8:close"});
  Reader r;
  InfiniteFlightSource src(std::string("127.0.0.1"), r.options(d));
  std::vector<std::optional<Snapshot>> got;
  for (int i = 0; i < 9; ++i) {
    if (i) r.clock->advance(1);
    got.push_back(src.read());
  }
  // Reads 1 to 5 give four comparisons: still the defaults.
  ASSERT_TRUE(got[4]);
  EXPECT_NEAR(got[4]->vs_fpm, 1500 * kMsToFpm, 0.01);
  EXPECT_NEAR(got[4]->groundspeed_kt, 250 * kKtPerMs, 0.01);
  EXPECT_TRUE(got[4]->vs_unsure);
  // The fifth comparison settles both.
  ASSERT_TRUE(got[5]);
  EXPECT_NEAR(got[5]->vs_fpm, 1500, 0.01);
  EXPECT_NEAR(got[5]->groundspeed_kt, 250, 0.01);
  EXPECT_FALSE(got[5]->vs_unsure);
  EXPECT_EQ(src.vertical_unit().votes(), (std::vector<int>{0, 5, 0}));
  // The device closed in the middle of an answer: nothing, a reconnection, the units kept.
  EXPECT_FALSE(got[7]);
  EXPECT_TRUE(d.saw("connect", 2));
  ASSERT_TRUE(got[8]);
  EXPECT_NEAR(got[8]->vs_fpm, 1500, 0.01);
  EXPECT_TRUE(src.ground_unit().settled());
  EXPECT_EQ(src.ground_unit().factor(), 1.0);
}

TEST(InfiniteFlightPeer, ScriptedFlightEndsParkedWithTheDevicesTouchdownRate) {
  const tracking::testing::Field from{50.0333, 8.5706, 364};
  const tracking::testing::Field to = tracking::testing::ahead(from, 250, 60, 1487);
  tracking::testing::ScriptedFlight f(from, 250);
  f.with([](Snapshot& s) { s.aircraft_title = "Airbus A320"; });
  f.engines(true).wait(20).brake(false).taxi(60).takeoff().climb_to(9000).level(60).descend_to(
      3500);
  f.final_to(to).land(480).roll_out().taxi(30).park();
  TempDir dir;
  const auto path = dir.path() / "flight.jsonl";
  f.write_recording(path.string());

  PeerDevice d({"--flight", path.string()});
  Reader r;
  r.clock = std::make_shared<FakeClock>(f.samples().front().t);
  InfiniteFlightSource src(std::string("127.0.0.1"), r.options(d));
  tracking::testing::Replay replay;
  replay.tr.use_booking(
      Json{{"departure", {{"lat", from.lat}, {"lon", from.lon}, {"elevation_ft", 364}}},
           {"arrival", {{"lat", to.lat}, {"lon", to.lon}, {"elevation_ft", 1487}}}});
  std::optional<Snapshot> last;
  int fed = 0;
  for (const Snapshot& want : f.samples()) {
    r.clock->advance(want.t - r.clock->monotonic());
    auto s = tracking::usable(src.read(), last);
    ASSERT_TRUE(s) << "at " << want.t;
    ASSERT_NEAR(s->lat, want.lat, 1e-9);
    replay.feed(*s);
    last = s;
    ++fed;
  }
  EXPECT_EQ(fed, static_cast<int>(f.samples().size()));
  EXPECT_TRUE(replay.tr.done());
  const Json p = replay.tr.pirep();
  EXPECT_EQ(p["landing_rate_fpm"], -480);
  EXPECT_EQ(p["landing_rate_source"], "samples");
  EXPECT_EQ(p["aircraft"]["title"], "Airbus A320");
  // The script burns fuel, but the device never tells it: no figure may stand for it.
  EXPECT_TRUE(p["fuel_used_kg"].is_null());
  for (const char* k : {"out", "off", "on", "in"}) EXPECT_TRUE(p["fuel"][k].is_null()) << k;
  EXPECT_EQ(tracking::testing::fuel_figures(p), std::vector<std::string>{});
}

}  // namespace
}  // namespace acars::sim
