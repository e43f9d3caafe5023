// The shared cockpit end to end on loopback: three development X-Planes (captain, first
// officer, observer), the facades' runners and the development crew centre's relay. The first
// officer follows the captain and tracks the flight through FollowingSource to a filed PIREP.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "acars/common/errors.hpp"
#include "acars/crewcentre/store.hpp"
#include "acars/flight/loop/cockpit_seam.hpp"
#include "acars/flight/loop/flight_loop.hpp"
#include "acars/shared_cockpit/cockpit.hpp"
#include "acars/shared_cockpit/xplane_side.hpp"
#include "acars/sim/xplane_source.hpp"
#include "acars/sim/xplane_udp.hpp"
#include "acars/tracking/tracker_types.hpp"
#include "tests/crewcentre/devcrew_fixture.hpp"
#include "tests/crewcentre/key_test_support.hpp"
#include "tests/flight/cli_support.hpp"
#include "tests/shared_cockpit/shared_flight_setup.hpp"
#include "tests/sim/udp_peer.hpp"

namespace acars::cockpit {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using crewcentre::test::devcrew;
using flight::test::Child;
using flight::test::ScratchDir;
using flight::test::slurp;
using Steady = std::chrono::steady_clock;
using test::booking_for;
using test::kBeacon;
namespace fs = std::filesystem;

const char* const kPeer = test_paths::built("xplane_peer");
const std::string kPlanePath = "sim/operation/override/override_planepath[0]";

// The development X-Plane on a port the system chose, its output and the writes it took in
// files.
class DevXplane {
 public:
  DevXplane(const std::string& name, std::vector<std::string> args) : dir_(name) {
    const auto booking = dir_.path() / "booking.json";
    std::ofstream(booking) << booking_for("captain").dump();
    record_ = dir_.path() / "record.txt";
    args.insert(args.begin(), {"--bind", "127.0.0.1", "--port", "0", "--booking", booking.string(),
                               "--record", record_.string()});
    std::map<std::string, std::string> env{{"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}};
    for (const char* v : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
      if (const char* value = std::getenv(v)) env[v] = value;
    child_ =
        std::make_unique<Child>(kPeer, args, env, dir_.path() / "out.txt", dir_.path() / "err.txt");
    if (!child_->wait_for_output("}\n", 30)) return;
    const std::string out = child_->out();
    port_ = parse_json(out.substr(0, out.find('\n'))).at("port").get<std::uint16_t>();
  }
  std::uint16_t port() const { return port_; }
  std::string out() const { return child_->out(); }
  // The DREF, CMND and VEHX lines it took, in order.
  std::vector<std::string> writes() const {
    std::vector<std::string> lines;
    std::istringstream in(slurp(record_));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Where `line` is among the writes from `from` on; nothing when it is not.
  std::optional<std::size_t> took(const std::string& line, std::size_t from = 0) const {
    const auto all = writes();
    for (std::size_t i = from; i < all.size(); ++i)
      if (all[i] == line) return i;
    return std::nullopt;
  }
  // Where `dataref` was written with `value` from write `from` on; nothing when it was not.
  std::optional<std::size_t> wrote(const std::string& dataref, double value,
                                   std::size_t from = 0) const {
    const auto all = writes();
    const std::string head = "DREF " + dataref + " ";
    for (std::size_t i = from; i < all.size(); ++i)
      if (all[i].rfind(head, 0) == 0 && std::stod(all[i].substr(head.size())) == value) return i;
    return std::nullopt;
  }
  // The last placement: latitude and longitude.
  std::optional<std::pair<double, double>> placed() const {
    std::optional<std::pair<double, double>> last;
    for (const auto& line : writes()) {
      std::istringstream words(line);
      std::string tag;
      double lat = 0, lon = 0;
      if (words >> tag >> lat >> lon && tag == "VEHX") last = {lat, lon};
    }
    return last;
  }
  // The vertical speed it printed for its touchdown.
  std::optional<double> touchdown() const {
    std::istringstream lines(out());
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("touchdown ", 0) == 0) return std::stod(line.substr(10));
    return std::nullopt;
  }
  // A pilot's hand on a switch: the dataref written in this X-Plane.
  void flip(const std::string& dataref, float value) {
    asio::io_context io;
    udp::socket sock(io, udp::endpoint(udp::v4(), 0));
    const auto packet = sim::dref(dataref, value);
    sock.send_to(asio::buffer(packet), udp::endpoint(asio::ip::address_v4::loopback(), port_));
  }

 private:
  ScratchDir dir_;
  fs::path record_;
  std::unique_ptr<Child> child_;
  std::uint16_t port_ = 0;
};

// One pilot's or the observer's front end: a booking and a crew-centre client of his own.
class CrewApp final : public CockpitApp {
 public:
  CrewApp(std::string token, const Json& booking)
      : token_(std::move(token)),
        booking_(booking.is_null() ? nullptr : std::make_shared<const tracking::Booking>(booking)) {
  }
  std::shared_ptr<const tracking::Booking> booking() override { return booking_; }
  sim::SimKind sim_kind() override { return sim::SimKind::kXplane; }
  std::optional<sim::SimKind> flight_sim() override { return std::nullopt; }
  bool tracking() override { return false; }
  void tell(const std::string&) override {}
  std::shared_ptr<crewcentre::CrewCentre> api() override {
    return std::make_shared<crewcentre::CrewCentre>(devcrew().https_base(), token_,
                                                    crewcentre::test::test_identity(), 10);
  }
  // The link's notes are the page's business here.
  void log(const std::string&) override {}

 private:
  std::string token_;
  std::shared_ptr<const tracking::Booking> booking_;
};

// The facade on `xplane`'s development X-Plane, by the relay alone.
std::shared_ptr<Cockpit> cockpit_on(const std::shared_ptr<CrewApp>& app, const DevXplane& xplane) {
  return std::make_shared<Cockpit>(app, test::relay_only_parts(xplane.port()));
}

// A clock for the follower's tracking that runs twice as fast as real time, so that the
// tracker's minute in the air passes in half a minute of the development X-Plane's flight.
class PacedClock final : public Clock {
 public:
  double monotonic() const override { return 1000 + since() * kPace; }
  double wall() const override { return wall0_ + since() * kPace; }
  void sleep(double seconds) override {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds / kPace));
  }

 private:
  static constexpr double kPace = 2;
  double since() const { return std::chrono::duration<double>(Steady::now() - t0_).count(); }
  Steady::time_point t0_ = Steady::now();
  double wall0_ = SystemClock().wall();
};

class SharedFlight : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kPeer == nullptr) GTEST_SKIP() << "the development X-Plane is not part of this build";
    devcrew().reset();
    devcrew().set_state(test::crew_of_three());
  }

  // Waits up to `seconds` for `done`, stepping the facades as the front end's loop does.
  bool until(const std::function<bool()>& done, double seconds = 30) {
    const auto end = Steady::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
      if (Steady::now() >= end) return false;
      for (auto* c : {captain.get(), officer.get(), observer.get()})
        if (c) c->step();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }
  static bool linked_up(Cockpit& c) {
    const Json page = c.snapshot();
    return page.value("connection", "") == "connected" && page.value("peer", false) &&
           page["problems"].empty();
  }

  std::shared_ptr<Cockpit> captain, officer, observer;
};

// The development X-Plane's leg, begun by the captain's beacon.
std::vector<std::string> flight_args(int landing_rate_fpm) {
  auto args = test::leg_args(landing_rate_fpm);
  args.insert(args.end(), {"--start-on", kBeacon});
  return args;
}

TEST_F(SharedFlight, TwoPilotsAndAnObserverShareOneFlightAndTheFollowerFilesTheHostsLanding) {
  DevXplane host_xp("xp-captain", flight_args(230));
  DevXplane follower_xp("xp-officer", flight_args(90));
  DevXplane observer_xp("xp-observer", flight_args(90));
  ASSERT_NE(host_xp.port(), 0) << host_xp.out();
  ASSERT_NE(follower_xp.port(), 0) << follower_xp.out();
  ASSERT_NE(observer_xp.port(), 0) << observer_xp.out();

  captain = cockpit_on(std::make_shared<CrewApp>("dev-token", booking_for("captain")), host_xp);
  officer =
      cockpit_on(std::make_shared<CrewApp>("fo-token", booking_for("first_officer")), follower_xp);
  observer = cockpit_on(std::make_shared<CrewApp>("obs-token", Json(nullptr)), observer_xp);
  captain->link();
  officer->link();
  ASSERT_TRUE(captain->linked() && officer->linked())
      << captain->error() << " / " << officer->error();

  // The first officer's flight, tracked from his own X-Plane and the captain's figures.
  auto paced = std::make_shared<PacedClock>();
  acars::test::TempDir user("follower-user");
  flight::RunHooks hooks;
  hooks.clock = paced;
  hooks.store =
      std::make_shared<crewcentre::Store>(user.path(), paced, crewcentre::test::plain_system());
  std::mutex log_lock;
  std::vector<std::string> flight_log;
  hooks.pilot.log = [&](const std::string& line) {
    std::lock_guard hold(log_lock);
    flight_log.push_back(line);
  };
  std::atomic<bool> stop{false};
  hooks.flags.should_stop = [&] { return stop.load(); };
  std::atomic<bool> flown{false};
  std::optional<Json> filed;
  std::string failure;
  sim::XplaneOptions source_options;
  source_options.clock = paced;
  auto source = std::make_shared<flight::FollowingSource>(
      std::make_shared<sim::XPlaneSource>(std::string("127.0.0.1"), follower_xp.port(),
                                          source_options),
      officer);
  std::thread flight([&] {
    try {
      auto client = std::make_shared<crewcentre::CrewCentre>(devcrew().https_base(), "fo-token",
                                                             crewcentre::test::test_identity(), 15);
      filed = flight::run(client, tracking::Booking(booking_for("first_officer")), source, hooks);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    flown = true;
  });
  struct Joined {
    std::thread& t;
    std::atomic<bool>& stop;
    ~Joined() {
      stop = true;
      t.join();
    }
  } joined{flight, stop};

  ASSERT_TRUE(until([&] { return linked_up(*captain) && linked_up(*officer); }))
      << captain->snapshot().dump() << "\n"
      << officer->snapshot().dump();
  EXPECT_EQ(officer->snapshot()["host"], "captain");
  observer->watch(tracking::BookingId(4711), "NVA123");
  ASSERT_TRUE(observer->watching()) << observer->error();
  ASSERT_TRUE(until([&] {
    const Json page = observer->snapshot();
    return page["pilots"].size() == 2 && page["problems"].empty() &&
           captain->snapshot()["watchers"] == Json::parse(R"([[7, "Olga Observer"]])");
  })) << observer->snapshot().dump();

  // The captain's position reaches the first officer's X-Plane, which follows it.
  ASSERT_TRUE(until([&] { return follower_xp.wrote(kPlanePath, 1) && follower_xp.placed(); }))
      << officer->snapshot().dump();
  {
    XPlaneSide probe(xplane_socket("127.0.0.1"), {},
                     sim::XplaneAddress{"127.0.0.1", host_xp.port()});
    ASSERT_TRUE(until([&] {
      probe.poll();
      const auto at = probe.pos();
      const auto placed = follower_xp.placed();
      return at && placed &&
             tracking::distance_nm((*at)[pos_index::kLat], (*at)[pos_index::kLon], placed->first,
                                   placed->second) < 2;
    })) << "the follower is placed where the captain is";
    probe.close();
  }

  // The first officer tracks from the gate, where the engines are still off.
  ASSERT_TRUE(until([&] {
    std::lock_guard hold(log_lock);
    return std::find(flight_log.begin(), flight_log.end(),
                     "Aircraft is at EDDF. Tracking your flight.") != flight_log.end();
  })) <<
      [&] {
        std::lock_guard hold(log_lock);
        return ::testing::PrintToString(flight_log);
      }();

  // A switch flipped on the captain's side is set in both other X-Planes.
  host_xp.flip(kBeacon, 1);
  EXPECT_TRUE(until([&] { return follower_xp.wrote(kBeacon, 1) && observer_xp.wrote(kBeacon, 1); }))
      << officer->snapshot().dump();

  // The first officer takes the controls' seat and gives it back: the captain's X-Plane takes
  // his inputs meanwhile, and its own again afterwards.
  auto roles_are = [&](const char* control) {
    return captain->snapshot()["control"] == control && officer->snapshot()["control"] == control;
  };
  officer->press("take_control");
  ASSERT_TRUE(until([&] { return !captain->snapshot()["question"].is_null(); }))
      << officer->snapshot().dump();
  captain->answer(true);
  ASSERT_TRUE(until([&] { return roles_are("first_officer"); })) << captain->snapshot().dump();
  const std::string joystick = "sim/operation/override/override_joystick";
  std::optional<std::size_t> taken;
  EXPECT_TRUE(until([&] { return (taken = host_xp.wrote(joystick, 1)).has_value(); }));
  officer->press("give_control");
  ASSERT_TRUE(until([&] { return !captain->snapshot()["question"].is_null(); }))
      << officer->snapshot().dump();
  captain->answer(true);
  ASSERT_TRUE(until([&] { return roles_are("captain"); })) << captain->snapshot().dump();
  EXPECT_TRUE(until([&] { return taken && host_xp.wrote(joystick, 0, *taken); }));

  // The relay stops in the middle of the flight; a switch flipped meanwhile is not lost.
  const std::size_t before = follower_xp.writes().size();
  devcrew().control("POST", "relay", Json{{"on", false}});
  ASSERT_TRUE(until([&] {
    return captain->snapshot()["connection"] == "waiting" &&
           officer->snapshot()["connection"] == "waiting";
  }));
  const std::string nav = "sim/cockpit/electrical/nav_lights_on";
  host_xp.flip(nav, 1);
  devcrew().control("POST", "relay", Json{{"on", true}});
  ASSERT_TRUE(until([&] { return linked_up(*captain) && linked_up(*officer); }, 60))
      << captain->snapshot().dump() << "\n"
      << officer->snapshot().dump();
  EXPECT_TRUE(until([&] { return follower_xp.wrote(nav, 1, before) && observer_xp.wrote(nav, 1); }))
      << officer->snapshot().dump() << "\n"
      << observer->snapshot().dump();
  // The follower, paused while the captain was gone, follows and runs again.
  EXPECT_TRUE(until([&] {
    const auto paused = follower_xp.took("CMND sim/operation/pause_on", before);
    return paused && follower_xp.took("CMND sim/operation/pause_off", *paused) &&
           follower_xp.wrote(kPlanePath, 1, *paused);
  }));

  // The first officer's flight is filed with the captain's landing.
  ASSERT_TRUE(until([&] { return flown.load(); }, 150)) << [&] {
    std::lock_guard hold(log_lock);
    return ::testing::PrintToString(flight_log);
  }();
  ASSERT_TRUE(filed) << failure << "\n"
                     << [&] {
                          std::lock_guard hold(log_lock);
                          return ::testing::PrintToString(flight_log);
                        }();
  const auto touchdown = host_xp.touchdown();
  ASSERT_TRUE(touchdown) << host_xp.out();
  EXPECT_NEAR(*touchdown, -230, 1);
  const Json pireps = devcrew().state()["pireps"];
  ASSERT_EQ(pireps.size(), 1U);
  const Json& pirep = pireps[0]["pirep"];
  EXPECT_NEAR(pirep["landing_rate_fpm"].get<double>(), *touchdown, 20) << "the captain's, not -90";
  const Json& track = pirep["track"];
  ASSERT_GE(track.size(), 10U);
  EXPECT_LT(tracking::distance_nm(track.front()["lat"].get<double>(),
                                  track.front()["lon"].get<double>(), 50.0333, 8.5706),
            5);
  EXPECT_LT(tracking::distance_nm(track.back()["lat"].get<double>(),
                                  track.back()["lon"].get<double>(), 50.8659, 7.1427),
            5);

  // The observer was moved with the flight all along.
  EXPECT_TRUE(observer_xp.placed());
  EXPECT_TRUE(observer_xp.wrote(kPlanePath, 1));
  EXPECT_EQ(observer->snapshot()["ended"], "");

  observer->stop_watching(5);
  officer->unlink(5);
  captain->unlink(5);
}

TEST(CockpitXplane, TheAddressIsTheBeaconsElseTheDefault) {
  if (kPeer == nullptr) GTEST_SKIP() << "the development X-Plane is not part of this build";
  if (!sim::testing::loopback_carries_multicast())
    GTEST_SKIP() << "multicast sent out of the loopback interface does not come back here, so "
                    "no beacon can be heard";
  const std::uint16_t beacon_port = sim::testing::free_udp_port();
  DevXplane beaconing("xp-beacon",
                      {"--beacon", std::string(sim::kXplaneBeacon.group), "--beacon-port",
                       std::to_string(beacon_port), "--beacon-interface", "127.0.0.1"});
  ASSERT_NE(beaconing.port(), 0) << beaconing.out();
  auto listen = [](std::uint16_t port) {
    sim::BeaconListen l;
    l.port = port;
    l.interface_address = "127.0.0.1";
    return l;
  };
  struct Case {
    const char* what;
    std::uint16_t listen_port;
    sim::XplaneAddress want;
  };
  const Case cases[] = {
      {"a beacon heard", beacon_port, {"127.0.0.1", beaconing.port()}},
      {"no beacon", sim::testing::free_udp_port(), {"127.0.0.1", 49000}},
  };
  for (const auto& c : cases) {
    // One look listens for about a second, as long as the peer waits between beacons: on a
    // loaded machine a look may miss one, so a beacon counts as heard within a few looks.
    sim::XplaneAddress got = xplane_address(listen(c.listen_port));
    for (int look = 1; look < 10 && got != c.want && c.want.port != sim::kXplanePort; ++look)
      got = xplane_address(listen(c.listen_port));
    EXPECT_EQ(got, c.want) << c.what << ": " << got.host << ":" << got.port;
  }
}

}  // namespace
}  // namespace acars::cockpit
