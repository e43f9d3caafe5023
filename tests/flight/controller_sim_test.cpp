// The controller's simulator side: opening in order, the probes, the automatic start, the
// board fed from the samples and the quiet warnings.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <fstream>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "acars/common/thread.hpp"
#include "acars/flight/loop/source_wrappers.hpp"
#include "acars/sim/xplane_source.hpp"
#include "tests/crewcentre/devcrew_fixture.hpp"
#include "tests/flight/cli_support.hpp"
#include "tests/flight/headless_controller.hpp"
#include "tests/flight/xplane_flight.hpp"
#include "tests/support/test_paths.hpp"

namespace acars::flight::test {
namespace sim_test {

using tracking::Snapshot;

// Checks how the controller opens a simulator, probes for one, starts a flight by itself and keeps
// the board current. Where order and texts matter, the openers hand out FakeSim objects; other
// tests run the real X-Plane source against a silent port or the development X-Plane. A probe
// works in the background and answers with SimFound or DepartureSeen, which takes effect once the
// test drains the queue. The openers have to be replaced through use_simulators() before a probe
// or a flight starts. This path is null in a build without the development X-Plane, and the tests
// that need it then skip.
const char* const kPeer = acars::test_paths::built("xplane_peer");
const KindSet kKinds = kinds_of<event::Log, event::SimFound, event::DepartureSeen>();

// The kind a table names by its text; throws for a text that names none.
sim::SimKind kind_named(std::string_view text) { return sim::sim_kind_of(text).value(); }
// Has to agree with the departure in eddf_booking(), since the distance cases are measured from
// here.
constexpr double kLat = 50.0333, kLon = 8.5706;  // the departure, EDDF

// Degrees of latitude for `nm` nautical miles on the tracker's earth.
double degrees(double nm) { return nm / (3440.065 * std::numbers::pi / 180.0); }

// By default an aircraft that is ready to start: on the ground with the engines off. A test
// changes the one thing it is about; the other fields keep the defaults of Snapshot.
Snapshot sample(double lat, double lon, bool on_ground = true, bool engines = false) {
  Snapshot s;
  s.lat = lat;
  s.lon = lon;
  s.on_ground = on_ground;
  s.engines_running = engines;
  return s;
}

// The development crew centre's booking.
Json eddf_booking() {
  // start_checks is empty, so the usual conditions hold; the gate test fills it in to change them.
  // The id 4711 is the one the probes' answers are matched against.
  return Json::parse(R"({"id": 4711, "flight_number": "NVA123", "callsign": "NVA123",
      "departure": {"icao": "EDDF", "name": "Frankfurt", "lat": 50.0333, "lon": 8.5706, "elevation_ft": 364,
                    "runways": []},
      "arrival": {"icao": "EGLL", "name": "London Heathrow", "lat": 51.4706, "lon": -0.4619, "elevation_ft": 83,
                  "runways": []},
      "alternate": "EGKK", "distance_nm": 355, "block_minutes": 95, "scheduled_off": "2026-12-15T10:00:00Z",
      "route": "TOBAK UL607 KOK", "aircraft": {"type": "A320", "registration": "D-ANVA", "icao": "A320"},
      "aircraft_aliases": [], "airline": {"slug": "norvane-air", "icao": "NVA", "name": "Norvane Air"},
      "flight_plan": {"route": "TOBAK UL607 KOK", "cruise_ft": 36000, "block_fuel_kg": 7800},
      "start_checks": {}, "cruise_ft": 36000})");
}

// A simulator that answers its samples in turn (the last one again and again).
class FakeSim final : public sim::Source {
 public:
  FakeSim(std::string code, std::deque<std::optional<Snapshot>> samples)
      : code_(std::move(code)), samples_(std::move(samples)) {}
  // Takes samples from the front but leaves the last one in place: {A, B} answers A, B, B and so
  // on. An empty entry, or an empty list, is a read without data, and it counts in `reads` too.
  std::optional<Snapshot> read() override {
    ++reads;
    if (samples_.empty()) return std::nullopt;
    auto s = samples_.front();
    if (samples_.size() > 1) samples_.pop_front();
    return s;
  }
  // Raises the flag and nothing else; read() would still answer afterwards, so tests have to look
  // at `closed`.
  void close() override { closed = true; }
  std::string simulator_code() const override { return code_; }
  // Atomic because a probe's thread sets it while the test polls it. `reads` is a plain number;
  // the probe test reads it only after it has seen this flag set, which makes the earlier counts
  // visible.
  std::atomic<bool> closed{false};
  int reads = 0;

 private:
  std::string code_;
  std::deque<std::optional<Snapshot>> samples_;
};

// ---------------------------------------------------------------- opening in order

struct Sims {
  // Off Windows the automatic choice goes straight to X-Plane and leaves the other two alone.
  bool windows = true;
  // Whether the two can be opened. When false, the opener notes the call and then throws
  // ConnectionFailure.
  bool msfs = false, fsuipc = false;
  int fs_version = 0;               // what the FSUIPC link reports
  bool beacon = false;              // an X-Plane beacon is heard
  std::optional<double> xplane_nm;  // X-Plane's aircraft this far north of FSUIPC's
};

// What the openers did, shared with them by pointer because copies of them live in the controller.
// `calls` lists the attempts in order, failed ones too; the sources are kept so that a test can
// see which were closed.
struct Opened {
  std::vector<std::string> calls;
  std::shared_ptr<FakeSim> fsuipc, xplane;
};

// Captures `sims` by value, so the openers don't depend on the caller's object. The call is noted
// before an opener throws, otherwise a failed attempt would be missing from the order.
SimOpeners fake_openers(const Sims& sims, const std::shared_ptr<Opened>& opened) {
  SimOpeners o;
  o.detect.windows = sims.windows;
  o.detect.msfs = [sims, opened]() -> std::shared_ptr<sim::Source> {
    opened->calls.push_back("msfs");
    if (!sims.msfs) throw ConnectionFailure("SimConnect is not running");
    return std::make_shared<FakeSim>("msfs",
                                     std::deque<std::optional<Snapshot>>{sample(kLat, kLon)});
  };
  o.detect.fsuipc = [sims, opened]() -> std::shared_ptr<sim::Source> {
    opened->calls.push_back("fsuipc");
    if (!sims.fsuipc) throw ConnectionFailure("FSUIPC isn't running");
    opened->fsuipc = std::make_shared<FakeSim>(
        "fsuipc", std::deque<std::optional<Snapshot>>{sample(kLat, kLon)});
    return opened->fsuipc;
  };
  o.detect.xplane = [sims, opened]() -> std::shared_ptr<sim::Source> {
    opened->calls.push_back("xplane");
    // The first read is empty and the position comes with the second, so the comparison has to
    // read more than once. Without xplane_nm the empty entry is the last one and repeats: a
    // position never comes.
    std::deque<std::optional<Snapshot>> samples{std::nullopt};
    // Straight north with the longitude unchanged, so degrees() alone sets the distance.
    if (sims.xplane_nm) samples.push_back(sample(kLat + degrees(*sims.xplane_nm), kLon));
    opened->xplane = std::make_shared<FakeSim>("xplane", samples);
    return opened->xplane;
  };
  o.detect.fs_version = [sims](sim::Source&) { return sims.fs_version; };
  // The check in front of X-Plane, with the beacon as the case says.
  o.xplane_behind = [sims](sim::Source&) {
    // True for a version that isn't one of MSFS when a beacon is heard. Version 0 with a beacon
    // therefore leads to the comparison with X-Plane; a version of MSFS doesn't, beacon or not.
    return std::find(sim::kFsMsfs.begin(), sim::kFsMsfs.end(), sims.fs_version) ==
               sim::kFsMsfs.end() &&
           sims.beacon;
  };
  // Fails unless a test replaces it. The controller is expected to give its own advice instead of
  // this text.
  o.infinite = [](const LogFn&) -> std::pair<std::shared_ptr<sim::Source>, std::string> {
    throw ConnectionFailure(
        "Infinite Flight wasn't found on the network. Turn on Infinite Flight Connect.");
  };
  // Pauses between tries cost no time here.
  o.sleep = [](double) {};
  return o;
}

// Ends in an open bracket: the opener's own reason and the closing bracket follow.
const std::string kAdmin =
    " Run ACARS, FSUIPC and the simulator all normally, or all as administrator. (";

// A row says what is running and what was chosen, and expects the simulator, the single log line
// or failure, and the openers called. The automatic choice on Windows tries MSFS, then FSUIPC,
// then X-Plane. XPUIPC offers X-Plane's data through the FSUIPC link, so such a link may give way
// to X-Plane itself.
TEST(ControllerSimOpen, OpensTheSimulatorsInOrder) {
  struct Case {
    std::string name;
    std::string kind;
    Sims sims;
    std::string code;  // the simulator answered; empty when the opening fails
    std::string text;  // the log line, or the failure's text
    std::vector<std::string> calls;
  };
  // In the XPUIPC rows the distance decides: 0.5 nm apart counts as the same aircraft and X-Plane
  // is taken, while at 3 nm, or without a sample from X-Plane, FSUIPC stays. A simulator chosen by
  // name is opened alone, even if another one is running.
  const std::vector<Case> cases{
      {"MSFS chosen, not running",
       "msfs",
       {.windows = false, .xplane_nm = {}},
       "",
       "Couldn't connect to MSFS. Is the simulator running?" + kAdmin +
           "SimConnect is not running)",
       {"msfs"}},
      {"FSUIPC chosen, not running",
       "fsuipc",
       {},
       "",
       "Couldn't connect through FSUIPC. Is the simulator running with FSUIPC (or XPUIPC for "
       "X-Plane)?" +
           kAdmin + "FSUIPC isn't running)",
       {"fsuipc"}},
      {"auto on Windows, nothing running",
       "auto",
       {},
       "xplane",
       "Connected to X-Plane.",
       {"msfs", "fsuipc", "xplane"}},
      {"auto on Windows, MSFS",
       "auto",
       {.msfs = true, .xplane_nm = {}},
       "msfs",
       "Connected to MSFS through SimConnect.",
       {"msfs"}},
      {"auto, FSUIPC inside MSFS never looks for X-Plane",
       "auto",
       {.fsuipc = true, .fs_version = 13, .beacon = true, .xplane_nm = 0.1},
       "fsuipc",
       "Connected through FSUIPC.",
       {"msfs", "fsuipc"}},
      {"auto, XPUIPC with an X-Plane 3 nm away",
       "auto",
       {.fsuipc = true, .beacon = true, .xplane_nm = 3.0},
       "fsuipc",
       "Connected through FSUIPC.",
       {"msfs", "fsuipc", "xplane"}},
      {"auto, XPUIPC in front of this X-Plane",
       "auto",
       {.fsuipc = true, .beacon = true, .xplane_nm = 0.5},
       "xplane",
       "Connected to X-Plane.",
       {"msfs", "fsuipc", "xplane"}},
      {"auto, XPUIPC without an X-Plane sample",
       "auto",
       {.fsuipc = true, .beacon = true, .xplane_nm = {}},
       "fsuipc",
       "Connected through FSUIPC.",
       {"msfs", "fsuipc", "xplane"}},
      {"FSUIPC chosen in front of X-Plane",
       "fsuipc",
       {.fsuipc = true, .beacon = true, .xplane_nm = 0.5},
       "fsuipc",
       "Connected through FSUIPC.",
       {"fsuipc"}},
      {"auto off Windows",
       "auto",
       {.windows = false, .msfs = true, .fsuipc = true, .xplane_nm = {}},
       "xplane",
       "Connected to X-Plane.",
       {"xplane"}},
      {"X-Plane chosen",
       "xplane",
       {.msfs = true, .xplane_nm = {}},
       "xplane",
       "Connected to X-Plane.",
       {"xplane"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // A fresh rig and front end for the row, so sources and settings of the row before don't carry
    // over.
    Rig rig;
    SimFrontEnd c(rig.services(), kKinds);
    auto opened = std::make_shared<Opened>();
    c.simulators().use_simulators(fake_openers(k.sims, opened));
    std::vector<std::string> lines;
    const LogFn log = [&lines](const std::string& line) { lines.push_back(line); };
    // An empty code marks a row that has to fail. The text then travels in the exception, and the
    // log has to stay empty, so the pilot isn't told twice.
    if (k.code.empty()) {
      try {
        c.simulators().open_source(kind_named(k.kind), tracking::Booking(eddf_booking()), log);
        ADD_FAILURE() << "opened";
      } catch (const ConnectionFailure& e) {
        EXPECT_EQ(std::string(e.what()), k.text);
      }
      EXPECT_TRUE(lines.empty());
    } else {
      auto source =
          c.simulators().open_source(kind_named(k.kind), tracking::Booking(eddf_booking()), log);
      ASSERT_TRUE(source);
      EXPECT_EQ(source->simulator_code(), k.code);
      EXPECT_EQ(lines, (std::vector<std::string>{k.text}));
    }
    // Checked for failures too: they must have asked the same openers in the same order.
    EXPECT_EQ(opened->calls, k.calls);
    // The source not answered is closed.
    if (opened->fsuipc && k.code == "xplane") {
      EXPECT_TRUE(opened->fsuipc->closed);
    }
    // X-Plane was opened merely to compare positions and wasn't taken. In rows that didn't open it
    // the pointer is null and there is nothing to check.
    if (opened->xplane && k.code == "fsuipc") {
      EXPECT_TRUE(opened->xplane->closed);
    }
  }
}

// use_simulators() isn't called, so the controller's own openers run. The reason in the brackets
// depends on the build, so the test compares the beginning of the text and the closing bracket.
TEST(ControllerSimOpen, WindowsSimulatorsFailWithTheirTextsOnThisBuild) {
  Rig rig;
  SimFrontEnd c(rig.services(), kKinds);
  // A failed opening mustn't log anything, so a line that arrives here is itself the failure.
  const LogFn log = [](const std::string& line) { ADD_FAILURE() << line; };
  for (const auto& [kind, first] : std::vector<std::pair<std::string, std::string>>{
           {"msfs", "Couldn't connect to MSFS. Is the simulator running?"},
           {"fsuipc",
            "Couldn't connect through FSUIPC. Is the simulator running with FSUIPC (or XPUIPC for "
            "X-Plane)?"}}) {
    try {
      c.simulators().open_source(kind_named(kind), tracking::Booking(eddf_booking()), log);
      ADD_FAILURE() << kind << " opened";
    } catch (const ConnectionFailure& e) {
      const std::string text = e.what();
      // With position 0 rfind() tests the beginning alone and returns 0 on a match.
      EXPECT_EQ(text.rfind(first + kAdmin, 0), 0u) << text;
      EXPECT_TRUE(text.ends_with(")")) << text;
    }
  }
}

TEST(ControllerSimOpen, InfiniteFlightAndTheDemoFlight) {
  Rig rig;
  SimFrontEnd c(rig.services(), kKinds);
  auto opened = std::make_shared<Opened>();
  c.simulators().use_simulators(fake_openers({}, opened));
  std::vector<std::string> lines;
  const LogFn log = [&lines](const std::string& line) { lines.push_back(line); };
  try {
    c.simulators().open_source(sim::SimKind::kInfinite, tracking::Booking(eddf_booking()), log);
    ADD_FAILURE() << "opened";
  } catch (const ConnectionFailure& e) {
    // The opener's "wasn't found on the network" doesn't reach the pilot; this advice takes its
    // place.
    EXPECT_EQ(std::string(e.what()),
              "Couldn't find Infinite Flight. Turn on Infinite Flight Connect in its settings, and "
              "keep the phone or "
              "tablet on the same Wi-Fi as this computer.");
  }
  // Starts from the openers in use and swaps one, so the fakes for the other simulators still note
  // their calls.
  SimOpeners o = c.simulators().openers();
  auto device = std::make_shared<FakeSim>("infinite", std::deque<std::optional<Snapshot>>{});
  // The source keeps the flight's log, to tell the pilot what the device lacks.
  LogFn kept;
  o.infinite = [device, &kept](const LogFn& tell) {
    kept = tell;
    return std::pair<std::shared_ptr<sim::Source>, std::string>{device, "192.168.1.20"};
  };
  c.simulators().use_simulators(o);
  // Compares pointers: the opened device itself comes back, not a wrapper around it.
  EXPECT_EQ(
      c.simulators().open_source(sim::SimKind::kInfinite, tracking::Booking(eddf_booking()), log),
      device);
  EXPECT_EQ(c.simulators()
                .open_source(sim::SimKind::kDemo, tracking::Booking(eddf_booking()), log)
                ->simulator_code(),
            "demo");
  ASSERT_TRUE(kept);
  // Called after open_source() has returned, so the function handed to the source has to go on
  // reaching the flight's log.
  kept("Infinite Flight doesn't send the heading; it counts as 0.");
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Connected to Infinite Flight (192.168.1.20).",
                       "Infinite Flight doesn't send the heading; it counts as 0."}));
  // Neither Infinite Flight nor the demo may try one of the other simulators on the way.
  EXPECT_TRUE(opened->calls.empty());
}

// ---------------------------------------------------------------- at the gate

TEST(ControllerSimGate, StartsOnlyOnTheGroundNearTheDepartureWithTheEnginesOff) {
  struct Case {
    std::string name;
    std::optional<Snapshot> sample;
    Json booking;
    bool at_gate;
    // Json rather than a bool, because there are three answers: true, false, and null when the
    // departure has no position to measure from.
    Json near;
  };
  // Setting engines_off to false lifts the condition on the engines and no other.
  Json engines_allowed = eddf_booking();
  engines_allowed["start_checks"] = {{"engines_off", false}};
  // Only the flag false lets the engines run here (the flight loop's own wait also takes a 0).
  Json engines_zero = eddf_booking();
  engines_zero["start_checks"] = {{"engines_off", 0}};
  // Replaces the whole departure, so its position is missing rather than zero.
  Json nowhere = eddf_booking();
  nowhere["departure"] = {{"icao", "EDDF"}};
  // The limit is 5 nm; 4.9999 stays clear of rounding in the conversion to degrees, and 5.1 is
  // outside. `near` speaks of the distance alone, so it is true for an aircraft in the air or with
  // running engines although at_gate is false.
  const std::vector<Case> cases{
      {"at the gate", sample(kLat, kLon), eddf_booking(), true, true},
      {"5.0 nm away", sample(kLat + degrees(4.9999), kLon), eddf_booking(), true, true},
      {"5.1 nm away", sample(kLat + degrees(5.1), kLon), eddf_booking(), false, false},
      {"airborne", sample(kLat, kLon, false), eddf_booking(), false, true},
      {"engines running", sample(kLat, kLon, true, true), eddf_booking(), false, true},
      {"engines running, allowed", sample(kLat, kLon, true, true), engines_allowed, true, true},
      {"engines running, a 0 allows nothing", sample(kLat, kLon, true, true), engines_zero, false,
       true},
      {"a departure without a position", sample(kLat, kLon), nowhere, false, nullptr},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const tracking::Booking booking(k.booking);
    EXPECT_EQ(at_departure(k.sample, booking), k.at_gate);
    const auto seen = aircraft_seen(k.sample, booking);
    ASSERT_TRUE(seen);
    EXPECT_EQ((*seen)["near"], k.near);
  }
  const tracking::Booking eddf(eddf_booking());
  // Without a sample the aircraft isn't at the gate, and the second answer is nothing at all, not
  // an object with empty fields.
  EXPECT_FALSE(at_departure(std::nullopt, eddf));
  EXPECT_EQ(aircraft_seen(std::nullopt, eddf), std::nullopt);
  Snapshot titled = sample(kLat, kLon);
  titled.aircraft_title = "Airbus A320neo";
  // The sample has no type, so icao is there as null; the key isn't left out.
  EXPECT_EQ(*aircraft_seen(titled, eddf),
            (Json{{"title", "Airbus A320neo"}, {"icao", nullptr}, {"near", true}}));
}

// ---------------------------------------------------------------- the automatic start

class WaitingCockpit final : public Cockpit {
 public:
  // The captain is still waiting for the crew, which has to hold back the automatic start.
  bool waiting_for_crew() override { return true; }
};

// The first row fits in full and starts a flight. The others change one thing and must not start:
// gate, booking, simulator, crew or a flight already saved.
TEST(ControllerSimStart, StartsABookingByItselfOnceAndOnlyWhenEverythingFits) {
  struct Case {
    std::string name;
    // Runs when booking and answer are ready but not yet handled, so a row can alter either.
    std::function<void(SimFrontEnd&, event::DepartureSeen&)> change;
    int starts;
  };
  const std::vector<Case> cases{
      {"at the gate", [](SimFrontEnd&, event::DepartureSeen&) {}, 1},
      {"not at the gate", [](SimFrontEnd&, event::DepartureSeen& d) { d.at_gate = false; }, 0},
      {"an older booking's answer",
       [](SimFrontEnd&, event::DepartureSeen& d) { d.booking_id = 4700; }, 0},
      {"another simulator chosen since",
       [](SimFrontEnd&, event::DepartureSeen& d) { d.kind = sim::SimKind::kMsfs; }, 0},
      {"no booking", [](SimFrontEnd& c, event::DepartureSeen&) { c.set_booking(nullptr); }, 0},
      {"the captain waits for crew",
       [](SimFrontEnd& c, event::DepartureSeen&) { c.crew = std::make_shared<WaitingCockpit>(); },
       0},
      {"a saved flight of the booking",
       [](SimFrontEnd& c, event::DepartureSeen&) {
         // Signs in to the same address the flight is saved under below, so the saved flight
         // belongs to the current crew centre.
         c.cfg().replace(base::AppSettings::signed_in("https://crew.example.org", "k"));
         tracking::FlightTracker tracker;
         c.store().save_flight(eddf_booking(), "https://crew.example.org", tracker.to_state());
       },
       0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Rig rig;
    SimFrontEnd c(rig.services(), kKinds);
    c.set_booking(booked(eddf_booking()));
    // An answer that fits: 4711 is the id in eddf_booking(), and the aircraft is at the gate.
    event::DepartureSeen seen{sim::SimKind::kXplane, 4711, true,
                              Json{{"title", "A320"}, {"icao", "A320"}, {"near", true}}};
    k.change(c, seen);
    c.on_departure_seen(seen);
    c.on_departure_seen(seen);  // a second answer for the same booking
    // The line about the start is an event of its own and is recorded only when the queue is
    // drained.
    c.drain();
    // Counted after two equal answers, so 1 also says that the second one started nothing.
    EXPECT_EQ(c.starts, k.starts);
    const auto logs = c.texts<event::Log>();
    EXPECT_EQ(logs,
              k.starts
                  ? std::vector<
                        std::string>{"Your aircraft is at EDDF: tracking NVA123 started by itself."}
                  : std::vector<std::string>{});
    // What the probe saw is kept for the current booking only.
    const bool current = c.booking() && seen.booking_id == 4711;
    // Kept even where nothing starts, for example away from the gate. An answer for booking 4700,
    // or one without a current booking, leaves nothing behind.
    ASSERT_EQ(c.simulators().pre_seen().has_value(), current);
    if (current) {
      EXPECT_EQ((*c.simulators().pre_seen())["booking_id"], 4711);
      EXPECT_EQ((*c.simulators().pre_seen())["near"], true);
      // The time of the answer on the controller's clock. The rig's clock stands still in this
      // test, so equality holds.
      EXPECT_EQ((*c.simulators().pre_seen())["at"], rig.clock->monotonic());
    }
  }
}

// ---------------------------------------------------------------- the probes

// A loopback UDP port that nobody answers on.
std::uint16_t silent_port() {
  boost::asio::io_context io;
  // Port 0 lets the system choose a free port. The socket is closed on return, so nothing listens
  // there; the caller gets just the number.
  boost::asio::ip::udp::socket s(
      io, boost::asio::ip::udp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  return s.local_endpoint().port();
}

TEST(ControllerSimProbe, GivesUpWithoutASimulatorOnTimeAndGivesTheLockBack) {
  Rig rig;
  SimFrontEnd c(rig.services(), kKinds);
  // Keeps the real openers except for X-Plane's, which goes to the silent port through the real
  // UDP source.
  SimOpeners o = default_sim_openers();
  const std::uint16_t port = silent_port();
  o.detect.xplane = [port]() -> std::shared_ptr<sim::Source> {
    sim::XplaneOptions options;
    // Shortens the wait for the first packet, so a probe without an answer ends soon.
    options.first_wait_s = 1.0;
    return std::make_shared<sim::XPlaneSource>("127.0.0.1", port, options);
  };
  c.simulators().use_simulators(o);

  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(c.simulators().look_for_sim(sim::SimKind::kXplane));
  EXPECT_FALSE(c.simulators().look_for_sim(sim::SimKind::kXplane));  // one probe at a time
  // Draining also handles the event, which sets the name and ends the checking state looked at
  // below.
  ASSERT_TRUE(c.drain_until<event::SimFound>(20));
  // The 20 s above merely keep a broken test from hanging; the probe itself has to give up within
  // 8.
  EXPECT_LT(crewcentre::test::seconds_since(t0), 8.0);
  const auto found = c.data_of<event::SimFound>();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].kind, sim::SimKind::kXplane);
  // The event comes even when nothing was found, with no name in it; otherwise the front end would
  // go on showing that it is checking.
  EXPECT_EQ(found[0].name, std::nullopt);
  EXPECT_EQ(c.state().sim_name, std::nullopt);
  EXPECT_FALSE(c.state().sim_checking);

  // The departure probe gives up too, and starts nothing.
  c.set_booking(booked(eddf_booking()));
  // Told by hand that X-Plane was found, because the probe above didn't find it. This starts the
  // second kind of probe, which looks at the aircraft.
  c.simulators().auto_start_check(sim::SimKind::kXplane, std::string("X-Plane"));
  // The two kinds of probe share one lock, so the running departure probe keeps this one out.
  EXPECT_FALSE(c.simulators().look_for_sim(sim::SimKind::kXplane));
  ASSERT_TRUE(c.drain_until<event::DepartureSeen>(30));
  const auto seen = c.data_of<event::DepartureSeen>();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].at_gate);
  EXPECT_EQ(seen[0].seen, std::nullopt);
  EXPECT_EQ(c.starts, 0);
  ASSERT_TRUE(c.simulators().pre_seen());
  EXPECT_EQ((*c.simulators().pre_seen())["booking_id"], 4711);
  // The answer is remembered for the booking although nothing was seen: booking_id is there,
  // `near` isn't.
  EXPECT_FALSE(c.simulators().pre_seen()->contains("near"));

  // The lock is free again; the test ends with the probe's answer, not while it runs.
  EXPECT_TRUE(c.simulators().look_for_sim(sim::SimKind::kXplane));
  // Waits for the second SimFound, since the one from the first probe is already counted.
  EXPECT_TRUE(c.drain_until<event::SimFound>(20, 2));
}

TEST(ControllerSimProbe, AWindowClosedDuringADepartureProbeIsNeitherWaitedForNorReached) {
  // An opening of seconds: the window closes while the probe waits for the simulator.
  Rig rig;
  auto c = std::make_unique<SimFrontEnd>(rig.services(), kKinds);
  auto release = std::make_shared<StopFlag>();
  auto opened = std::make_shared<Opened>();
  SimOpeners o = fake_openers({}, opened);
  auto quiet = std::make_shared<FakeSim>("xplane", std::deque<std::optional<Snapshot>>{});
  // Holds the opening until the test releases it, 12 s at most. Both pointers are captured by
  // value because the opener goes on after the front end and its openers are gone.
  o.detect.xplane = [release, quiet]() -> std::shared_ptr<sim::Source> {
    release->wait_for(12);
    return quiet;
  };
  c->simulators().use_simulators(o);
  c->set_booking(booked(eddf_booking()));
  c->simulators().auto_start_check(sim::SimKind::kXplane, std::string("X-Plane"));
  // Time for the probe's thread to get into the opener before the window closes.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  const auto t0 = std::chrono::steady_clock::now();
  c.reset();
  // Far below the 12 s the opener might take, so a close that waited for the probe would fail
  // here.
  EXPECT_LT(crewcentre::test::seconds_since(t0), 1.0);
  // The probe goes on after the window is gone: it reads and closes on its own shares.
  release->set();
  const auto t1 = std::chrono::steady_clock::now();
  while (!quiet->closed && crewcentre::test::seconds_since(t1) < 20)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(quiet->closed);
  // The source has no samples, so the probe asks ten times, gives up and then closes it. The count
  // shows that it ran to its end although the window was gone.
  EXPECT_EQ(quiet->reads, 10);
}

// The development X-Plane flying `booking` from its gate, on a spare loopback address.
class PeerAtTheGate {
 public:
  // Writes the booking to a file, starts the program and waits up to 30 s for its first line, a
  // JSON object with the address and port it got. If that doesn't come, bound() stays null; a
  // constructor can't use gtest's ASSERT macros, so the tests check bound() before they go on.
  explicit PeerAtTheGate(const Json& booking,
                         std::vector<std::string> bind = {"--bind", "auto-spare"})
      : dir_("xplane-peer") {
    const fs::path file = dir_.path() / "booking.json";
    std::ofstream(file) << booking.dump();
    std::vector<std::string> args = std::move(bind);
    args.insert(args.end(), {"--booking", file.string(), "--taxi-speedup", "1"});
    child_ = std::make_unique<Child>(kPeer, args, std::map<std::string, std::string>{},
                                     dir_.path() / "peer.out", dir_.path() / "peer.err");
    if (!child_->wait_for_output("}\n", 30)) return;
    const std::string out = child_->out();
    // Takes the first line alone, since more output may already have followed it.
    bound_ = parse_json(out.substr(0, out.find('\n')));
  }
  const Json& bound() const { return bound_; }
  std::string err() const { return child_->err(); }

 private:
  // Declared before child_ and therefore destroyed after it: the folder holds the child's booking
  // and output files.
  ScratchDir dir_;
  std::unique_ptr<Child> child_;
  Json bound_;
};

// Goes the whole way from a found simulator to a started flight, then hands in the same departure
// answer twice to show that one flight is started.
TEST(ControllerSimProbe, FindsXplaneAndStartsOneFlightForTwoAnswersAtOnce) {
  if (kPeer == nullptr) GTEST_SKIP() << "the development X-Plane is not part of this build";
  PeerAtTheGate peer(eddf_booking());
  ASSERT_TRUE(peer.bound().is_object()) << peer.err();
  const std::string address = peer.bound()["address"].get<std::string>();
  const auto port = peer.bound()["port"].get<std::uint16_t>();

  Rig rig;
  SimFrontEnd c(rig.services(), kKinds);
  SimOpeners o = default_sim_openers();
  o.detect.xplane = [address, port]() -> std::shared_ptr<sim::Source> {
    return std::make_shared<sim::XPlaneSource>(address, port);
  };
  c.simulators().use_simulators(o);
  c.set_booking(booked(eddf_booking()));

  ASSERT_TRUE(c.simulators().look_for_sim(sim::SimKind::kXplane));
  ASSERT_TRUE(c.drain_until<event::SimFound>(30));
  EXPECT_EQ(c.data_of<event::SimFound>().at(0).name, "X-Plane");
  EXPECT_EQ(c.state().sim_name, "X-Plane");
  EXPECT_EQ(c.simulators().flight_sim(), sim::SimKind::kXplane);

  // The found simulator set off the departure probe; its answer comes twice at once.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Watches the queue's size without draining it. Draining would handle the answer before the test
  // could take it and put it in twice.
  while (c.events().size() == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto answer = c.events().take();
  ASSERT_TRUE(answer);
  const auto* seen = std::get_if<event::DepartureSeen>(&*answer);
  ASSERT_NE(seen, nullptr) << kind_name(*answer);
  // If this fails, the message shows what the probe saw, or that it saw nothing.
  EXPECT_TRUE(seen->at_gate) << (seen->seen ? seen->seen->dump() : "nothing seen");
  c.events().put(*answer);
  c.events().put(*answer);
  c.drain();
  c.drain();  // the log line the start put

  EXPECT_EQ(c.starts, 1);
  EXPECT_EQ(
      c.texts<event::Log>(),
      (std::vector<std::string>{"Your aircraft is at EDDF: tracking NVA123 started by itself."}));
  ASSERT_TRUE(c.simulators().pre_seen());
  EXPECT_EQ((*c.simulators().pre_seen())["near"], true);
  EXPECT_EQ((*c.simulators().pre_seen())["booking_id"], 4711);
  EXPECT_TRUE(
      c.simulators().look_for_sim(sim::SimKind::kXplane));  // both probes gave the lock back
  EXPECT_TRUE(c.drain_until<event::SimFound>(30, 2));
}

// The flight starts while nothing listens on the port, and X-Plane comes up there later. The
// flight has to go on trying without failing and without being started again.
TEST(ControllerSimStart, AFlightStartedBeforeXplaneRunsKeepsTryingAndTracksOnceItAnswers) {
  if (kPeer == nullptr) GTEST_SKIP() << "the development X-Plane is not part of this build";
  crewcentre::test::devcrew().reset();
  Rig rig;
  rig.settings(Json{{"url", crewcentre::test::devcrew().https_base()}, {"key", "dev-token"}});
  ControllerServices services = rig.services(crewcentre::test::test_identity());
  // Real time instead of the rig's clock, since the flight loop has to wait for another process.
  services.clock = SystemClock::shared();
  SimController c(std::move(services), {});
  const std::uint16_t port = silent_port();
  SimOpeners o = default_sim_openers();
  o.detect.xplane = [port]() -> std::shared_ptr<sim::Source> {
    sim::XplaneOptions options;
    options.first_wait_s = 1.0;
    return std::make_shared<sim::XPlaneSource>("127.0.0.1", port, options);
  };
  c.simulators().use_simulators(o);
  c.set_booking(booked(eddf_booking()));
  ASSERT_TRUE(c.worker().start(sim::SimKind::kXplane));

  // X-Plane starts 20 s after the flight.
  EXPECT_FALSE(c.drain_until<event::Failed>(20))
      << testing::PrintToString(c.texts<event::Failed>());
  // Bound to the very port the flight has been trying, not to a spare address as in the probe
  // test.
  PeerAtTheGate peer(eddf_booking(), {"--bind", "127.0.0.1", "--port", std::to_string(port)});
  ASSERT_TRUE(peer.bound().is_object()) << peer.err();
  const std::string tracking_line = "Aircraft is at EDDF. Tracking your flight.";
  const auto t0 = std::chrono::steady_clock::now();
  auto logs = c.texts<event::Log>();
  while (std::find(logs.begin(), logs.end(), tracking_line) == logs.end() &&
         crewcentre::test::seconds_since(t0) < 60) {
    // Serves as a short pause that also handles events. Whether a failure came doesn't matter
    // here; that is counted after the flight has ended.
    c.drain_until<event::Failed>(0.2);
    logs = c.texts<event::Log>();
  }
  EXPECT_NE(std::find(logs.begin(), logs.end(), tracking_line), logs.end())
      << testing::PrintToString(logs);
  // Ends the flight on request, so the test doesn't have to fly the booking to its end.
  c.worker().request_stop(true);
  ASSERT_TRUE(c.drain_until<event::Done>(30));
  EXPECT_EQ(c.count<event::Failed>(), 0);
  // A single entry: the tries before X-Plane was up mustn't have reported a connection.
  EXPECT_EQ(c.texts<event::SimConnected>(), std::vector<std::string>{"X-Plane"});
  const auto told = std::count_if(logs.begin(), logs.end(), [](const std::string& line) {
    return line.find("ACARS keeps trying") != std::string::npos;
  });
  // Said once, although the connection was tried for some 20 s; a line for each try would fill the
  // pilot's log.
  EXPECT_EQ(told, 1);
}

// A flight the controller runs on the development X-Plane, as a window starts it: the crew
// centre's candidate list and X-Plane's web API teach it the aircraft's own datarefs, and the
// filed PIREP carries what it learned.
TEST(ControllerXplane, LearnsTheAircraftsOwnDatarefsAndFilesThemWithThePirep) {
  if (kPeer == nullptr) GTEST_SKIP() << "the development X-Plane is not part of this build";
  auto& crew = crewcentre::test::devcrew();
  crew.reset();
  crew.set_state(learning_candidates());
  const Json state = crew.state();
  Json booking;
  // The booking to fly is the one whose id the state names as current. If none matches, `booking`
  // stays null and the assertion below stops the test.
  for (const auto& b : state["bookings"])
    if (b["id"] == state["current"]) booking = b;
  ASSERT_TRUE(booking.is_object()) << state.dump();
  // X-Plane's web API has this fixed port, so two development X-Planes can't run side by side.
  // Waits up to 240 s for another one to let go of it.
  ASSERT_TRUE(port_free_within(8086, 240)) << "another development X-Plane keeps port 8086";
  std::vector<std::string> peer_args = learning_peer();
  const std::vector<std::string> flight = quick_flight(-200);
  peer_args.insert(peer_args.end(), flight.begin(), flight.end());
  // Held at the gate until the beacon goes on: a slow machine's first sample may come after
  // the peer has taxied out, and a flight not seen at the gate never starts.
  const std::string beacon = "sim/cockpit/electrical/beacon_lights_on";
  peer_args.insert(peer_args.end(), {"--start-on", beacon});
  XplanePeer peer(booking, peer_args, {});
  ASSERT_TRUE(peer.bound().is_object()) << peer.out() << peer.err();
  const auto port = peer.bound()["port"].get<std::uint16_t>();

  Rig rig;
  rig.settings(Json{{"url", crew.https_base()}, {"key", "dev-token"}});
  ControllerServices services = rig.services(crewcentre::test::test_identity());
  services.clock = SystemClock::shared();
  SimController c(std::move(services), {});
  SimOpeners o = default_sim_openers();
  o.detect.xplane = [port]() -> std::shared_ptr<sim::Source> {
    return std::make_shared<sim::XPlaneSource>("127.0.0.1", port, sim::XplaneOptions{});
  };
  c.simulators().use_simulators(o);
  c.set_booking(booked(booking));
  ASSERT_TRUE(c.worker().start(sim::SimKind::kXplane));
  ASSERT_TRUE(c.drain_until<event::Live>(120)) << testing::PrintToString(c.texts<event::Log>());
  // This is the dataref named to --start-on, so the peer sets off now. Live has come by then,
  // which means the flight is under way and has seen the aircraft at the gate.
  ASSERT_TRUE(peer.write(beacon, 1));
  ASSERT_TRUE(c.drain_until<event::Done>(300))
      << testing::PrintToString(c.texts<event::Log>()) << "\npeer:\n"
      << peer.err();
  const auto done = c.data_of<event::Done>();
  ASSERT_EQ(done.size(), 1u);
  ASSERT_TRUE(done[0].result) << testing::PrintToString(c.texts<event::Log>());
  // Done is posted while the worker may still be finishing; it has to end before devcrew's state
  // is read.
  ASSERT_TRUE(c.worker().wait(5));
  ASSERT_TRUE(peer.touchdown()) << "the peer never touched down\n" << peer.out();

  const Json pireps = crew.state()["pireps"];
  Json filed = Json::array();
  // The state may hold other PIREPs, so only those of the booking flown count; more than one would
  // mean it was filed twice.
  for (const auto& p : pireps)
    if (p["booking_id"] == booking["id"]) filed.push_back(p);
  ASSERT_EQ(filed.size(), 1u) << pireps.dump() << "\n" << to_text(*done[0].result);
  EXPECT_FALSE(filed[0]["pirep"].contains("demo"));
  expect_learned(filed[0]["pirep"]["setup"]);
}

// ---------------------------------------------------------------- the board and the warnings

TEST(ControllerSimBoard, EverySampleOfTheWatchedSourceFeedsTheBoard) {
  Rig rig;
  SimFrontEnd c(rig.services(), kKinds);
  Snapshot paused = sample(kLat, kLon);
  paused.paused = true;
  paused.aircraft_title = "Airbus A320neo";
  Snapshot plain = sample(kLat, kLon);  // neither title nor type: the aircraft stays
  // Three reads in turn: paused and with a title, then no data, then neither paused nor titled.
  auto inner = std::make_shared<FakeSim>(
      "xplane", std::deque<std::optional<Snapshot>>{paused, std::nullopt, plain});
  // A wrapper around `inner`: a read passes through it and updates the board on the way.
  auto watched = c.simulators().watch_source(inner);

  ASSERT_TRUE(watched->read());
  State s = c.state();
  EXPECT_EQ(s.sim_seen, rig.clock->monotonic());
  EXPECT_TRUE(s.sim_paused);
  EXPECT_EQ(s.aircraft_title, "Airbus A320neo");
  EXPECT_EQ(s.aircraft_icao, std::nullopt);

  rig.clock->advance(3);
  EXPECT_FALSE(watched->read());  // an empty read changes nothing
  // The clock has gone on by 3 s, so the time of the last sample has to lie 3 s back. An empty
  // read that counted as data would hide a simulator gone quiet.
  EXPECT_EQ(c.state().sim_seen, rig.clock->monotonic() - 3);

  ASSERT_TRUE(watched->read());
  s = c.state();
  EXPECT_EQ(s.sim_seen, rig.clock->monotonic());
  // The pause follows the newest sample, while the title from the first one stays because this
  // sample brings none.
  EXPECT_FALSE(s.sim_paused);
  EXPECT_EQ(s.aircraft_title, "Airbus A320neo");

  // The simulator identification still finds the opened source.
  EXPECT_EQ(&simulator(*watched), inner.get());
  watched->close();
  // Closing goes through the wrapper to the source itself.
  EXPECT_TRUE(inner->closed);
}

TEST(ControllerSimBoard, WarnsOnceWhenTheSimulatorGoesQuietAndTakesItBack) {
  Rig rig;
  SimFrontEnd c(rig.services(), kKinds);
  // Written straight into the state, as no source is read here. quiet_change() compares sim_seen
  // with the time it is given.
  c.update_state([](State& s) {
    s.tracking = true;
    s.sim_seen = 100;
  });
  EXPECT_EQ(c.simulators().quiet_change(129.9), std::nullopt);
  // 30 s without data is the limit: 130 - 100 reaches it, 129.9 - 100 doesn't. The change is
  // reported once, so at 140 nothing is said although it is still quiet.
  EXPECT_EQ(c.simulators().quiet_change(130), SimQuiet::kLost);
  EXPECT_EQ(c.simulators().quiet_change(140), std::nullopt);
  c.update_state([](State& s) { s.sim_seen = 200; });
  EXPECT_EQ(c.simulators().quiet_change(205), std::nullopt);  // not yet fresh
  // Fresh means less than 5 s old: 205 - 200 is exactly 5 and doesn't count, 4.9 does. Between
  // this limit and the 30 s nothing changes, which keeps the warning from flickering.
  EXPECT_EQ(c.simulators().quiet_change(204.9), SimQuiet::kBack);
  EXPECT_EQ(c.simulators().quiet_change(204.9), std::nullopt);

  // A flight start takes a standing warning back without a `back`.
  EXPECT_EQ(c.simulators().quiet_change(240), SimQuiet::kLost);
  c.simulators().clear_quiet_warning();
  c.update_state([](State& s) { s.sim_seen = 241; });
  // Data at 241 is fresh and would give kBack if the warning still stood; having been cleared, it
  // gives nothing.
  EXPECT_EQ(c.simulators().quiet_change(241), std::nullopt);

  EXPECT_EQ(
      Simulators::quiet_text(SimQuiet::kLost),
      "No data from the simulator: nothing is recorded until it's back. Is it still running?");
  EXPECT_EQ(Simulators::quiet_text(SimQuiet::kBack), "The simulator is sending data again.");
}

// ---------------------------------------------------------------- the choice

TEST(ControllerSimChoice, OffersAndKeepsTheChoicesOfThisPlatform) {
  // Keeps the order of the rows, so the comparison fails for swapped choices as well as for
  // missing ones.
  auto values = [](const std::vector<SimChoice>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.emplace_back(sim::sim_text(r.kind));
    return out;
  };
  EXPECT_EQ(values(sims_for("linux")),
            (std::vector<std::string>{"auto", "xplane", "infinite", "demo"}));
  // The platform is an argument, so the list for Windows can be checked elsewhere. It adds fsuipc
  // and msfs to the four others.
  EXPECT_EQ(values(sims_for("win32")),
            (std::vector<std::string>{"auto", "fsuipc", "msfs", "xplane", "infinite", "demo"}));

  Rig rig;
  rig.settings(Json{{"url", "https://crew.example.org"}, {"key", "k"}, {"sim", "fsuipc"}});
  SimFrontEnd c(rig.services(), kKinds);
  EXPECT_EQ(c.simulators().saved_sim(), sim::SimKind::kAuto);  // not offered here
  c.simulators().save_sim(sim::SimKind::kXplane);
  EXPECT_EQ(rig.saved()["sim"], "xplane");
  EXPECT_EQ(c.simulators().saved_sim(), sim::SimKind::kXplane);
  c.simulators().save_sim(sim::SimKind::kAuto);
  // Auto is the default and is stored as no entry at all.
  EXPECT_FALSE(rig.saved().contains("sim"));
  EXPECT_EQ(c.simulators().saved_sim(), sim::SimKind::kAuto);

  // Demo while auto is stored writes nothing.
  std::filesystem::remove(rig.dir.path() / "config.json");
  // The file was deleted above, so a write would show by bringing it back.
  c.simulators().save_sim(sim::SimKind::kDemo);
  EXPECT_FALSE(std::filesystem::exists(rig.dir.path() / "config.json"));

  // Signed out nothing is stored.
  c.cfg().replace(std::nullopt, false);
  c.simulators().save_sim(sim::SimKind::kInfinite);
  // Without a sign-in there is no record to hold the choice, so it reads back as the default.
  EXPECT_EQ(c.simulators().saved_sim(), sim::SimKind::kAuto);
  EXPECT_FALSE(std::filesystem::exists(rig.dir.path() / "config.json"));
}

// flight_sim() goes from the name on the board back to the kind. No name and a name that isn't in
// the table both give nothing instead of a guess.
TEST(ControllerSimChoice, NamesTheSimulatorOfTheBoard) {
  Rig rig;
  SimFrontEnd c(rig.services(), kKinds);
  EXPECT_EQ(c.simulators().flight_sim(), std::nullopt);
  // Goes through the program's own table, so a simulator added there is checked here without a
  // change.
  for (const auto& [kind, name] : sim::kSimNames) {
    // The capture makes a variable of its own from the structured binding, which a C++17 lambda
    // can't capture by its bare name.
    c.update_state([name = name](State& s) { s.sim_name = std::string(name); });
    EXPECT_EQ(c.simulators().flight_sim(), kind);
  }
  c.update_state([](State& s) { s.sim_name = "Something else"; });
  EXPECT_EQ(c.simulators().flight_sim(), std::nullopt);
}

}  // namespace sim_test
}  // namespace acars::flight::test
