// The command-line client as a pilot runs it: the built "acars" program as its own process,
// flying the demo flight against the development crew centre over HTTPS with the test CA
// beside the program, one home and user folder per pilot. These tests run processes, not
// threads of this binary.
#include <poll.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>

#include "acars/base/machine.hpp"
#include "acars/common/clock.hpp"
#include "acars/common/json.hpp"
#include "acars/crewcentre/flightlog.hpp"
#include "acars/crewcentre/seal.hpp"
#include "acars/crewcentre/store.hpp"
#include "acars/sim/xplane_udp.hpp"
#include "tests/crewcentre/devcrew_fixture.hpp"
#include "tests/crewcentre/key_test_support.hpp"
#include "tests/flight/cli_support.hpp"
#include "tests/flight/xplane_flight.hpp"
#include "tests/sim/udp_peer.hpp"
#include "tests/support/test_paths.hpp"

namespace acars::flight {
namespace {

using crewcentre::test::CrewTest;
using crewcentre::test::devcrew;
using namespace acars::flight::test;

const char* const kBuiltProgram = acars::test_paths::built("acars");

constexpr const char* kTracking =
    "Tracking. Leave this window open until you are parked at the gate with engines off.";
constexpr const char* kStopped =
    "Stopped. The flight so far is saved: start ACARS again to carry on with it.";
constexpr const char* kAlreadyRunning =
    "ACARS is already running on this computer. Use the window that's already open.";
constexpr const char* kPirepPath = "/api/v1/bookings/4711/pirep";

// The program beside the crew centre's CA, made once per test binary.
const InstalledProgram& program() {
  static const InstalledProgram kInstalled(kBuiltProgram, devcrew().ca_file());
  return kInstalled;
}

double distance_nm(double lat1, double lon1, double lat2, double lon2) {
  constexpr double kRad = 3.14159265358979323846 / 180;
  const double a = std::pow(std::sin((lat2 - lat1) * kRad / 2), 2) +
                   std::cos(lat1 * kRad) * std::cos(lat2 * kRad) *
                       std::pow(std::sin((lon2 - lon1) * kRad / 2), 2);
  return 6880.13 * std::asin(std::sqrt(std::min(1.0, a)));
}

// Whether `text` holds `lines` in this order.
::testing::AssertionResult in_order(const std::string& text,
                                    const std::vector<std::string>& lines) {
  std::size_t at = 0;
  for (const auto& line : lines) {
    auto found = text.find(line, at);
    if (found == std::string::npos)
      return ::testing::AssertionFailure() << "missing (in order): " << line;
    at = found + line.size();
  }
  return ::testing::AssertionSuccess();
}

class Cli : public CrewTest {
 protected:
  void SetUp() override {
    if (kBuiltProgram == nullptr) GTEST_SKIP() << "the acars program is not part of this build";
    CrewTest::SetUp();
  }

  // Options of a demo flight against the development crew centre.
  std::vector<std::string> demo(double speedup, double interval_s = 1,
                                double landing_rate_fpm = -160) {
    return {"--sim",          "demo",
            "--url",          devcrew().https_base(),
            "--speedup",      std::to_string(speedup),
            "--interval",     std::to_string(interval_s),
            "--landing-rate", std::to_string(landing_rate_fpm)};
  }

  std::unique_ptr<Child> start(PilotHome& pilot, const std::vector<std::string>& args,
                               const std::optional<std::string>& key = std::string("dev-token")) {
    auto [out, err] = pilot.next_outputs();
    return std::make_unique<Child>(program().exe(), args, pilot_env(pilot, key), out, err);
  }

  // The requests of the crew centre's operations (not the control calls), oldest first.
  Json api_requests() {
    Json all = crew().requests();
    Json api = Json::array();
    for (const auto& r : all)
      if (r["path"].get<std::string>().rfind("/api/v1/", 0) == 0) api.push_back(r);
    return api;
  }

  // The PIREPs the crew centre holds for booking 4711.
  Json pireps_4711() {
    Json out = Json::array();
    const Json state = crew().state();
    for (const auto& p : state["pireps"])
      if (p["booking_id"] == 4711) out.push_back(p);
    return out;
  }

  // A short hop for the runs that are flown many times: Frankfurt to Stuttgart, 85 nm in 25
  // minutes of block time (about 27 simulated minutes from the gate to engines off).
  void short_booking() {
    Json state = crew().state();
    Json b = state["bookings"][0];
    b["arrival"] = {{"icao", "EDDS"}, {"name", "Stuttgart"},  {"lat", 48.6899},
                    {"lon", 9.2220},  {"elevation_ft", 1276}, {"runways", Json::array()}};
    b["distance_nm"] = 85;
    b["block_minutes"] = 25;
    b["flight_plan"] = {
        {"route", "SULUS Z74 TEDGO"}, {"cruise_ft", 17000}, {"block_fuel_kg", 3600}};
    crew().set_state({{"bookings", Json::array({b})}});
  }
};

// ---------------------------------------------------------------- the whole road

TEST_F(Cli, FliesTheBookingFromTheGateToTheFiledPirep) {
  // The first position exchange fails: the sender backs off for 15 s and the reports of
  // that time go out together in one batch afterwards.
  crew().script({{"method", "POST"}, {"path_prefix", "/api/v1/bookings/4711/position"}},
                {{"status", 503}, {"json", {{"detail", "Position service down for maintenance"}}}},
                1);
  // A dispatch message that would retitle and clear the terminal as it came.
  crew().set_state({{"messages", Json::array({{{"id", 1},
                                               {"from", "Dispatch\x1b[2J"},
                                               {"text", "Gate B4\x1b]0;owned\x07\nnew line"}}})}});
  PilotHome pilot;
  // 5,850 simulated seconds at 200 times: about 30 s, so the back-off ends well inside the flight.
  auto run = start(pilot, demo(200, 1, -210));
  Exit code = run->wait(150);
  const std::string out = run->out(), err = run->err();
  ASSERT_EQ(code, 0) << "stdout:\n" << out << "\nstderr:\n" << err;

  // The program's side: its lines, in order.
  EXPECT_TRUE(in_order(
      out, {"Hello Dana Test (NVA001, First Officer).", "Flight NVA123 EDDF -> EGLL on A320 D-ANVA",
            "Route: TOBAK UL607 KOK  (cruise 36000 ft, block fuel 7800 kg)", kTracking,
            "Aircraft is at EDDF. Tracking your flight.", "Position report failed, will retry",
            "Arrived. Block time ", "Filing PIREP...", "PIREP #9001 filed: accepted, 100 points."}))
      << out;
  const std::string plain_message =
      "Message from Dispatch\\x1b[2J: Gate B4\\x1b]0;owned\\x07\\nnew line";
  EXPECT_NE(out.find(plain_message), std::string::npos) << out;
  EXPECT_EQ(out.find_first_of("\x1b\x07"), std::string::npos) << "control bytes on the terminal";

  // The crew centre's side: who asked what, in which order.
  Json reqs = api_requests();
  auto first = [&](const std::string& method, const std::string& path_prefix) -> long {
    for (std::size_t i = 0; i < reqs.size(); ++i)
      if (reqs[i]["method"] == method &&
          reqs[i]["path"].get<std::string>().rfind(path_prefix, 0) == 0)
        return static_cast<long>(i);
    return -1;
  };
  const long me = first("GET", "/api/v1/me"), current = first("GET", "/api/v1/bookings/current"),
             position = first("POST", "/api/v1/bookings/4711/position");
  ASSERT_GE(me, 0);
  ASSERT_GT(current, me);
  ASSERT_GT(position, current);

  // Every request carries the client's identity and the key.
  const std::string machine = base::fingerprint(pilot.user());
  ASSERT_EQ(machine.size(), 64u);
  for (const auto& r : reqs) {
    const Json& h = r["headers"];
    EXPECT_EQ(h.value("user-agent", "").rfind("Norvane-ACARS/", 0), 0u) << r["target"];
    EXPECT_EQ(h.value("authorization", ""), "Bearer dev-token") << r["target"];
    EXPECT_EQ(h.value("x-norvane-machine", ""), machine) << r["target"];
  }

  // After the outage the waiting reports came in one batch, oldest first, each with its age.
  std::size_t largest = 0;
  Json batch;
  for (const auto& r : reqs)
    if (r["method"] == "POST" && r["path"] == "/api/v1/bookings/4711/positions" &&
        r["body"].is_object()) {
      const Json& items = r["body"]["positions"];
      if (items.size() > largest) largest = items.size(), batch = items;
    }
  // How many reports wait depends on how fast a busy machine runs the flight; a batch is more
  // than one, and its ages below show it waited through the back-off.
  ASSERT_GE(largest, 2u) << "no batch of waiting reports after the outage";
  for (std::size_t i = 0; i + 1 < batch.size(); ++i) {
    ASSERT_TRUE(batch[i].contains("seconds_ago")) << i;
    EXPECT_GE(batch[i]["seconds_ago"].get<double>(), batch[i + 1].value("seconds_ago", 0.0)) << i;
  }
  EXPECT_GE(batch[0]["seconds_ago"].get<double>(), 10)
      << "the oldest waited through most of the back-off";

  // Positions through the flight, the airborne phases among them.
  std::set<std::string> phases;
  const Json positions = crew().state()["positions"];
  for (const auto& p : positions) phases.insert(p.value("phase", ""));
  for (const char* phase : {"climb", "cruise", "descent"})
    EXPECT_TRUE(phases.count(phase)) << phase;
  EXPECT_GE(positions.size(), 20u);

  // Exactly one PIREP, and what it says fits the booked flight.
  Json filed = pireps_4711();
  ASSERT_EQ(filed.size(), 1u);
  const Json& p = filed[0]["pirep"];
  EXPECT_EQ(p.value("demo", false), true);
  EXPECT_NEAR(p["landing_rate_fpm"].get<double>(), -210, 25);
  // The demo source's block time for 95 booked minutes is 95 minutes from pushback to parked.
  EXPECT_GE(p["flight_minutes"].get<int>(), 85);
  EXPECT_LE(p["flight_minutes"].get<int>(), 100);
  // 2,500 + 12 kg per nm at the gate, 2,000 kg left at engines off; the trip fuel reported
  // leaves out the taxi's 450 kg or so.
  EXPECT_NEAR(p["fuel_used_kg"].get<double>(), 2500 + 12 * 355 - 2000, 600)
      << p["fuel"] << p["times"] << out;
  for (const char* part : {"taxi_out", "air", "taxi_in"})
    EXPECT_FALSE(p["times"][part].is_null()) << part;
  const Json& burn = p["telemetry"]["facts"]["burn_kg"];
  for (const char* part : {"climb", "cruise", "descent"})
    EXPECT_TRUE(burn.contains(part)) << part << burn;
  std::vector<std::string> narrated;
  for (const auto& e : p["events"]) narrated.push_back(e.value("text", ""));
  auto told = [&](const std::string& start) {
    return std::any_of(narrated.begin(), narrated.end(),
                       [&](const std::string& t) { return t.rfind(start, 0) == 0; });
  };
  for (const char* moment : {"Lift-off", "Top of climb", "Touchdown", "Parked (block on)"})
    EXPECT_TRUE(told(moment)) << moment;

  const Json& track = p["track"];
  ASSERT_GE(track.size(), 10u);
  double flown = 0;
  for (std::size_t i = 1; i < track.size(); ++i)
    flown += distance_nm(track[i - 1]["lat"].get<double>(), track[i - 1]["lon"].get<double>(),
                         track[i]["lat"].get<double>(), track[i]["lon"].get<double>());
  EXPECT_NEAR(flown, 355, 30) << "the track's length against the booked distance";
  EXPECT_LT(distance_nm(track.front()["lat"].get<double>(), track.front()["lon"].get<double>(),
                        50.0333, 8.5706),
            5);
  EXPECT_LT(distance_nm(track.back()["lat"].get<double>(), track.back()["lon"].get<double>(),
                        51.4706, -0.4619),
            5);

  // The large PIREP body travelled compressed.
  Json pirep_posts = Json::array();
  for (const auto& r : reqs)
    if (r["method"] == "POST" && r["path"] == kPirepPath) pirep_posts.push_back(r);
  ASSERT_EQ(pirep_posts.size(), 1u);
  // A body past the threshold travels compressed, a smaller one as it is.
  const bool large = pirep_posts[0].value("body_size", 0) > static_cast<int>(crewcentre::kGzipFrom);
  EXPECT_EQ(pirep_posts[0]["gzip"].get<bool>(), large) << pirep_posts[0].value("body_size", 0);
  if (large) {
    EXPECT_LT(pirep_posts[0]["raw_size"].get<int>(), pirep_posts[0]["body_size"].get<int>());
  }

  // Nothing left behind but a closed, sealed flight log.
  EXPECT_TRUE(files_below(pilot.outbox()).empty());
  EXPECT_FALSE(fs::exists(pilot.inflight()));
  std::vector<fs::path> logs;
  for (const auto& f : files_below(pilot.logs()))
    if (f.extension() == crewcentre::kSealedExt) logs.push_back(f);
  ASSERT_EQ(logs.size(), 1u);
  const std::string bytes = slurp(logs[0]);
  ASSERT_EQ(bytes.rfind(crewcentre::kLogMagic, 0), 0u);
  EXPECT_EQ(bytes.find("PIREP #9001"), std::string::npos) << "the log is sealed, not plain";
  auto system = crewcentre::test::plain_system();
  crewcentre::Store store(pilot.user(), SystemClock::shared(), system);
  auto key = store.seal_key();
  ASSERT_TRUE(key);
  auto text = crewcentre::read_log(bytes, key->view());
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->closed);
  EXPECT_EQ(text->problems, 0);
  std::string joined;
  for (const auto& l : text->lines) joined += l + "\n";
  // Lines from before the log opened (the wait at the gate) reach only the terminal.
  EXPECT_TRUE(in_order(joined, {"Tracking started", "Arrived. Block time ",
                                "PIREP #9001 filed: accepted, 100 points."}))
      << joined;
  // The log keeps a line break as its own line break; the controls are escaped.
  EXPECT_NE(joined.find(plain_message.substr(0, plain_message.find("\\n"))), std::string::npos)
      << joined;
  EXPECT_EQ(joined.find_first_of("\x1b\x07"), std::string::npos) << "control bytes in the log";
}

// ---------------------------------------------------------------- killed and started again

TEST_F(Cli, KilledAnywhereBetweenGateAndFilingTheBookingGetsExactlyOnePirep) {
  std::random_device entropy;
  const unsigned seed = std::getenv("ACARS_KILL_SEED")
                            ? static_cast<unsigned>(std::stoul(std::getenv("ACARS_KILL_SEED")))
                            : entropy();
  std::cout << "kill test seed: " << seed << " (ACARS_KILL_SEED=" << seed << " repeats it)"
            << std::endl;
  RecordProperty("kill_seed", std::to_string(seed));
  std::mt19937 rng(seed);

  // Where a kill lands, weighted towards the end of the flight: (stdout line that opens the
  // window, the window's length in seconds, weight).
  struct Stage {
    const char* name;
    const char* after;
    double window_s;
    int weight;
  };
  const std::vector<Stage> stages = {
      {"gate and taxi", "Aircraft is at EDDF. Tracking your flight.", 1.4, 1},
      {"in the air", "Lift-off", 3.0, 1},
      {"landing", "Touchdown", 0.4, 2},
      {"parking", "Runway roll-out complete", 0.6, 2},
      {"filing", "Filing PIREP...", 0, 3},
  };
  std::vector<int> weights;
  for (const auto& s : stages) weights.push_back(s.weight);
  std::discrete_distribution<int> pick(weights.begin(), weights.end());
  std::uniform_real_distribution<double> unit(0, 1);

  int kills = 0, rounds = 0;
  while (kills < 10 && rounds < 16) {
    ++rounds;
    crew().reset();
    short_booking();
    crew().set_state({{"close_on_pirep", true}});
    const Stage& stage = stages[static_cast<std::size_t>(pick(rng))];
    double window_s = stage.window_s;
    bool slow_accept = false;
    if (std::string(stage.name) == "filing") {
      // A slow answer, so the kill can land while the PIREP is on its way: either the crew
      // centre takes it after 1.5 s, or it answers busy after 1 s and the program waits 5 s
      // before its next attempt.
      slow_accept = unit(rng) < 0.5;
      Json action = slow_accept
                        ? Json{{"delay_s", 1.5}, {"passthrough", true}}
                        : Json{{"delay_s", 1.0}, {"status", 503}, {"json", {{"detail", "Busy"}}}};
      crew().script({{"method", "POST"}, {"path", kPirepPath}}, action, 1);
      window_s = slow_accept ? 1.6 : 6.0;
    }
    const double delay_s = unit(rng) * window_s;
    SCOPED_TRACE(std::string("round ") + std::to_string(rounds) + ": kill " + stage.name + " +" +
                 std::to_string(delay_s) + " s");

    PilotHome pilot;
    auto first = start(pilot, demo(300, 1));
    ASSERT_TRUE(first->wait_for_output(stage.after, 40)) << first->out() << first->err();
    std::this_thread::sleep_for(std::chrono::duration<double>(delay_s));
    Exit ended = first->poll();
    // The program may end on its own between the look and the kill.
    if (!ended) ended = first->kill_now();
    ASSERT_TRUE(ended.has_value());
    if (*ended == -SIGKILL) {
      ++kills;
      // A slow answer still on its way: the crew centre takes that PIREP after the kill.
      if (slow_accept) std::this_thread::sleep_for(std::chrono::milliseconds(1800));
    } else {
      // It finished before the kill came; the round still has to end with one PIREP.
      ASSERT_EQ(ended, 0) << first->out() << first->err();
    }
    std::cout << "round " << rounds << ": " << stage.name << " +" << delay_s
              << " s: " << (*ended == -SIGKILL ? "killed" : "ended first") << ", crew centre holds "
              << pireps_4711().size() << std::endl;
    ASSERT_LE(pireps_4711().size(), 1u);

    // Like the airline's service, the development crew centre closes the booking once it has
    // its PIREP and refuses a second one (set before the first start, below).
    const bool taken_before_restart = pireps_4711().size() == 1 && *ended != 0;

    // Start again until the flight is filed, or the booking is closed because the outbox copy
    // (or the copy taken before the kill) got there first.
    Exit last = ended;
    std::string last_out, last_err;
    bool closed = false;
    for (int again = 0; again < 4 && *last != 0 && !closed; ++again) {
      auto next = start(pilot, demo(300, 1));
      last = next->wait(60);
      last_out = next->out();
      last_err = next->err();
      ASSERT_TRUE(last) << "a restart hung\n" << last_out << last_err;
      closed = *last == 1 && last_err.find("You have no active booking.") != std::string::npos;
    }
    EXPECT_TRUE(*last == 0 || closed) << "stdout:\n" << last_out << "\nstderr:\n" << last_err;
    if (taken_before_restart && !files_below(pilot.outbox() / "failed").empty()) {
      // The outbox copy went again and was refused: the pilot is told and it is set aside.
      EXPECT_NE(last_out.find("File it by hand from the crew centre website"), std::string::npos)
          << last_out;
    }
    for (const auto& f : files_below(pilot.outbox()))
      EXPECT_NE(f.parent_path(), pilot.outbox()) << "left in the outbox: " << f;
    ASSERT_EQ(pireps_4711().size(), 1u) << "never zero and never two";
    EXPECT_FALSE(fs::exists(pilot.inflight()));
  }
  EXPECT_GE(kills, 10) << "too few kills landed before the program ended by itself";
}

// ---------------------------------------------------------------- X-Plane over UDP

class CliXplane : public Cli {
 protected:
  void SetUp() override {
    Cli::SetUp();
    if (xplane_peer_program() == nullptr)
      GTEST_SKIP() << "the development X-Plane is not part of this build";
  }

  // Flies the current booking through a development X-Plane started with `peer_args` that
  // touches down at `landing_rate_fpm`, the program finding it by `--xplane-host host` (its
  // printed address and port when empty), and follows it from the gate to the filed PIREP.
  void fly(std::vector<std::string> peer_args, const std::string& host, double landing_rate_fpm) {
    const Json state = crew().state();
    Json booking;
    for (const auto& b : state["bookings"])
      if (b["id"] == state["current"]) booking = b;
    ASSERT_TRUE(booking.is_object()) << state.dump();

    const std::vector<std::string> flight = quick_flight(landing_rate_fpm);
    peer_args.insert(peer_args.end(), flight.begin(), flight.end());
    PilotHome pilot;
    XplanePeer peer(booking, peer_args, pilot_env(pilot, std::nullopt));
    ASSERT_TRUE(peer.bound().is_object()) << peer.out() << peer.err();
    const std::string address = peer.bound()["address"].get<std::string>() + ":" +
                                std::to_string(peer.bound()["port"].get<int>());

    auto run = start(pilot, {"--sim", "xplane", "--xplane-host", host.empty() ? address : host,
                             "--url", devcrew().https_base()});
    Exit code = run->wait(300);
    const std::string out = run->out(), err = run->err();
    ASSERT_EQ(code, 0) << "stdout:\n" << out << "\nstderr:\n" << err << "\npeer:\n" << peer.err();
    EXPECT_TRUE(in_order(out, {"Flight NVA123 EDDF -> EGLL on A320 D-ANVA", kTracking,
                               "Aircraft is at EDDF. Tracking your flight.", "Lift-off",
                               "Touchdown", "Arrived. Block time ", "Filing PIREP...",
                               "PIREP #9001 filed: accepted, 100 points."}))
        << out;

    // The flight the crew centre holds is the one this peer flew.
    const auto touchdown = peer.touchdown();
    ASSERT_TRUE(touchdown) << "the peer never touched down\n" << peer.out();
    EXPECT_NEAR(*touchdown, -std::fabs(landing_rate_fpm), 1);
    Json filed = pireps_4711();
    ASSERT_EQ(filed.size(), 1u);
    const Json& p = filed[0]["pirep"];
    EXPECT_FALSE(p.contains("demo"));
    EXPECT_NEAR(p["landing_rate_fpm"].get<double>(), *touchdown, 20);
    EXPECT_EQ(p.value("bounces", -1), 0);
    for (const char* part : {"taxi_out", "air", "taxi_in"})
      EXPECT_FALSE(p["times"][part].is_null()) << part;
    const Json& track = p["track"];
    ASSERT_GE(track.size(), 10u);
    EXPECT_LT(distance_nm(track.front()["lat"].get<double>(), track.front()["lon"].get<double>(),
                          50.0333, 8.5706),
              5);
    EXPECT_LT(distance_nm(track.back()["lat"].get<double>(), track.back()["lon"].get<double>(),
                          51.4706, -0.4619),
              5);

    // Its subscriptions were stopped when the program ended.
    auto [asked, stopped] = peer.subscriptions();
    for (int i = 0; i < 100 && stopped < asked; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::tie(asked, stopped) = peer.subscriptions();
    }
    EXPECT_GT(asked, 100);
    EXPECT_EQ(stopped, asked);
    EXPECT_TRUE(files_below(pilot.outbox()).empty());
  }
};

TEST_F(CliXplane, FliesTheBookingThroughXplaneAtItsAddress) {
  // The first free loopback address at port 49000 past 127.0.0.1, where tests that expect
  // nobody at the default address send their subscriptions and stops.
  fly({"--bind", "auto-spare"}, "", -230);
}

TEST_F(CliXplane, FindsXplaneByItsBeaconAndFliesTheBooking) {
  if (!sim::testing::loopback_carries_multicast())
    GTEST_SKIP() << "multicast sent out of the loopback interface does not reach the beacon's "
                    "listener on this "
                    "machine, so the beacon cannot be heard";
  // On a port of the system's choosing, which only the beacon tells: without it the program
  // would look on port 49000.
  fly({"--bind", "127.0.0.1", "--port", "0", "--beacon", std::string(sim::kXplaneBeacon.group),
       "--beacon-port", std::to_string(sim::kXplaneBeacon.port)},
      "auto", -120);
}

TEST_F(CliXplane, LearnsTheAircraftsOwnDatarefsAndFilesThemWithThePirep) {
  crew().set_state(learning_candidates());
  ASSERT_TRUE(port_free_within(8086, 240)) << "another development X-Plane keeps port 8086";
  fly(learning_peer(), "", -200);
  if (HasFatalFailure()) return;

  const Json filed = pireps_4711();
  ASSERT_EQ(filed.size(), 1u);
  expect_learned(filed[0]["pirep"]["setup"]);
}

// ---------------------------------------------------------------- Ctrl-C

TEST_F(Cli, KeyboardInterruptKeepsTheSavedFlightAndTheNextStartCarriesOn) {
  PilotHome pilot;
  auto run = start(pilot, demo(200, 1));
  ASSERT_TRUE(run->wait_for_output("Top of climb", 60)) << run->out() << run->err();
  ASSERT_TRUE(fs::exists(pilot.inflight()));
  run->signal(SIGINT);
  Exit code = run->wait(15);
  const std::string out = run->out();
  ASSERT_EQ(code, 130) << out << run->err();
  EXPECT_NE(out.find(std::string("\n\n") + kStopped), std::string::npos)
      << "a blank line, then the stop line\n"
      << out;
  ASSERT_TRUE(fs::exists(pilot.inflight()));
  EXPECT_TRUE(pireps_4711().empty());

  // The next start finds the flight where it was left.
  auto again = start(pilot, demo(200, 1));
  ASSERT_TRUE(again->wait_for_output("Resuming flight NVA123", 30)) << again->out() << again->err();
  {
    // "... saved at HH:MM (phase)." on the local clock.
    const std::string said = again->out(), head = "Carrying on with the flight saved at ";
    const auto at = said.find(head);
    ASSERT_NE(at, std::string::npos) << said;
    const std::string rest = said.substr(at + head.size(), 20);
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(rest[0])) &&
                std::isdigit(static_cast<unsigned char>(rest[1])) && rest[2] == ':' &&
                std::isdigit(static_cast<unsigned char>(rest[3])) &&
                std::isdigit(static_cast<unsigned char>(rest[4])))
        << rest;
    EXPECT_TRUE(rest.substr(5).rfind(" (climb).", 0) == 0 ||
                rest.substr(5).rfind(" (cruise).", 0) == 0)
        << rest;
  }
  EXPECT_TRUE(in_order(
      again->out(), {"Carrying on with the flight saved at ", kTracking, "Resuming flight NVA123"}))
      << again->out();
  again->signal(SIGINT);
  EXPECT_EQ(again->wait(15), 130) << again->out() << again->err();
  EXPECT_TRUE(fs::exists(pilot.inflight()));
}

// ---------------------------------------------------------------- outside texts

TEST_F(Cli, CrewCentreTextsReachTheTerminalAsPlainText) {
  struct Case {
    const char* what;
    Json answer;  // to GET /api/v1/me
    const char* out;
    const char* err;
  };
  const Case cases[] = {
      {"the pilot record",
       {{"json",
         {{"name", "Dana\x1b]0;owned\x07"},
          {"pilot_id", "NVA\r001"},
          {"rank",
           "\xc2\x9b"
           "2J"}}}},
       "Hello Dana\\x1b]0;owned\\x07 (NVA\\r001, \\u009b2J).",
       "You have no active booking."},
      {"an error's message",
       {{"status", 500}, {"json", {{"detail", "Down\x1b[2J\x1b[H for a moment"}}}},
       "",
       "Could not talk to the crew centre: HTTP 500: Down\\x1b[2J\\x1b[H for a moment"},
  };
  crew().set_state({{"current", nullptr}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    crew().script({{"method", "GET"}, {"path", "/api/v1/me"}}, c.answer, 1);
    PilotHome pilot;
    auto run = start(pilot, demo(60));
    EXPECT_EQ(run->wait(30), 1) << run->out() << run->err();
    if (*c.out) {
      EXPECT_NE(run->out().find(c.out), std::string::npos) << run->out();
    }
    EXPECT_NE(run->err().find(c.err), std::string::npos) << run->err();
    const std::string both = run->out() + run->err();
    EXPECT_EQ(both.find_first_of("\x1b\x07\r"), std::string::npos) << both;
    EXPECT_EQ(both.find("\xc2\x9b"), std::string::npos) << both;
  }
}

// ---------------------------------------------------------------- a second copy

TEST_F(Cli, SecondCopyEndsBeforeItTalksToTheCrewCentre) {
  PilotHome pilot;
  auto flying = start(pilot, demo(60, 1));
  ASSERT_TRUE(flying->wait_for_output(kTracking, 30)) << flying->out() << flying->err();

  // Its own key, so its requests would stand out in the crew centre's log.
  auto second = start(pilot, demo(60, 1), std::string("second-copy-key"));
  Exit code = second->wait(20);
  EXPECT_EQ(code, 1) << second->out() << second->err();
  EXPECT_NE(second->err().find(kAlreadyRunning), std::string::npos) << second->err();
  EXPECT_EQ(second->out().find("Hello"), std::string::npos) << second->out();
  for (const auto& r : api_requests())
    EXPECT_NE(r["headers"].value("authorization", ""), "Bearer second-copy-key") << r["target"];

  EXPECT_FALSE(flying->poll()) << "the first copy flies on";
}

// ---------------------------------------------------------------- simulators that cannot run here

TEST_F(Cli, FsuipcOnThisSystemEndsWithOneAndSaysItIsNotRunning) {
  PilotHome pilot;
  std::vector<std::string> args = demo(60);
  args[1] = "fsuipc";
  auto run = start(pilot, args);
  EXPECT_EQ(run->wait(30), 1) << run->out() << run->err();
  EXPECT_NE(
      run->err().find(
          "FSUIPC isn't running (FSUIPC runs on Windows only). Start the simulator with FSUIPC or "
          "XPUIPC."),
      std::string::npos)
      << run->err();
  EXPECT_EQ(run->out().find(kTracking), std::string::npos) << run->out();
}

TEST_F(Cli, LvarCheckOnThisSystemSaysFsuipcIsNotRunningAndEndsWithOne) {
  PilotHome pilot;
  auto run = start(pilot, {"--lvar-check", "L:A32NX_BEACON", "--lvar-check", "L:XMLVAR_LT"});
  EXPECT_EQ(run->wait(30), 1) << run->out() << run->err();
  EXPECT_EQ(run->out(),
            "FSUIPC isn't running (FSUIPC runs on Windows only). Start the simulator with FSUIPC7 "
            "first.\n");
}

TEST_F(Cli, MsfsOnThisSystemEndsWithOneAndTheLibrarysText) {
  PilotHome pilot;
  std::vector<std::string> args = demo(60);
  args[1] = "msfs";
  auto run = start(pilot, args);
  EXPECT_EQ(run->wait(30), 1) << run->out() << run->err();
  EXPECT_NE(run->err().find("SimConnect.dll not found (SimConnect needs Windows)"),
            std::string::npos)
      << run->err();
  EXPECT_EQ(run->out().find(kTracking), std::string::npos) << run->out();
}

// ---------------------------------------------------------------- option errors

TEST_F(Cli, OptionErrorsEndWithTwoAndContactNobody) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::optional<std::string> key;
    const char* says;  // part of standard error, or empty
  };
  auto with = [&](std::vector<std::string> args, const std::string& option,
                  const std::string& value) {
    auto it = std::find(args.begin(), args.end(), option);
    if (it != args.end()) {
      *(it + 1) = value;
    } else {
      args.insert(args.end(), {option, value});
    }
    return args;
  };
  const std::vector<Case> cases = {
      {"no key", demo(60), std::nullopt, "an API key is required (--key or NORVANE_API_KEY)"},
      {"empty key", demo(60), std::string(""), "an API key is required (--key or NORVANE_API_KEY)"},
      {"remote plain http", with(demo(60), "--url", "http://example.com"), std::string("dev-token"),
       ""},
      {"port out of range", with(demo(60), "--url", "http://localhost:99999"),
       std::string("dev-token"), ""},
      {"address with a query", with(demo(60), "--url", devcrew().https_base() + "/?x=1"),
       std::string("dev-token"), ""},
      {"unknown simulator", with(demo(60), "--sim", "concorde"), std::string("dev-token"), ""},
      {"speed-up zero", with(demo(60), "--speedup", "0"), std::string("dev-token"), ""},
      {"interval not a number", with(demo(60), "--interval", "nan"), std::string("dev-token"), ""},
      {"landing rate not a number", with(demo(60), "--landing-rate", "soft"),
       std::string("dev-token"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PilotHome pilot;
    auto run = start(pilot, c.args, c.key);
    EXPECT_EQ(run->wait(20), 2) << run->out() << run->err();
    std::string err = run->err();
    std::string lower = err;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char ch) { return std::tolower(ch); });
    EXPECT_NE(lower.find("usage"), std::string::npos) << "the usage goes with the error\n" << err;
    if (*c.says) {
      EXPECT_NE(err.find(c.says), std::string::npos) << err;
    }
    EXPECT_TRUE(run->out().empty()) << run->out();
    EXPECT_FALSE(fs::exists(pilot.user() / "acars.lock"))
        << "no lock taken before the options are good";
  }
  EXPECT_TRUE(api_requests().empty());
}

}  // namespace
}  // namespace acars::flight
