// The data cross-check in the flight loop: set up only for MSFS with FSUIPC beside it when the
// crew centre asks for it, fed every tick, and its result in the filed PIREP's setup block.
#include "acars/flight/loop/data_check.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "acars/common/clock.hpp"
#include "acars/crewcentre/crew_centre.hpp"
#include "acars/crewcentre/store.hpp"
#include "acars/flight/cli/cli.hpp"
#include "acars/sim/fsuipc_source.hpp"
#include "tests/crewcentre/devcrew_fixture.hpp"
#include "tests/crewcentre/key_test_support.hpp"
#include "tools/fsuipc/fake_fsuipc.hpp"

namespace acars::flight::data_check_test {
namespace {

using crewcentre::Store;
using crewcentre::test::CrewTest;
using crewcentre::test::plain_system;
using crewcentre::test::TempDir;

// The booking's arrival, arriving() and parked_in() all use this position, so the simulator, the
// fake FSUIPC and the planned field agree. Change it in one place only and the position readings
// stop matching.
constexpr double kArrLat = 50.8659, kArrLon = 7.1427;

Json cologne_booking() {
  return Json::parse(R"({"id": 4711, "flight_number": "NVA123",
    "departure": {"icao": "EDDF", "lat": 50.0333, "lon": 8.5706},
    "arrival": {"icao": "EDDK", "lat": 50.8659, "lon": 7.1427},
    "distance_nm": 75, "block_minutes": 24, "aircraft": {"type": "A320"}})");
}

// Taxiing in at Cologne for 5 s, then parked with the engines off and the brake set.
Snapshot arriving(double e) {
  Snapshot s;
  s.t = e;
  s.lat = kArrLat;
  // Starts 0.01 degrees east of the field and moves west by 0.00005 degrees a second. The min()
  // freezes it after 5 s, at 7.1427 + 0.01 - 0.00025 = 7.15245.
  s.lon = kArrLon + 0.01 - std::min(e, 5.0) * 0.00005;
  s.altitude_ft = 300;
  s.on_ground = true;
  s.fuel_kg = 5000;
  s.heading = 250;
  s.paused = false;
  s.sim_rate = 1;
  s.aircraft_title = "Airbus A320 Norvane";
  // At e = 5 exactly the aircraft already counts as parked, so speed, brake and engines change on
  // the same tick as the position stops.
  const bool moving = e < 5;
  s.groundspeed_kt = moving ? 10 : 0;
  s.parking_brake = !moving;
  s.engines_running = moving;
  s.engines = std::vector<bool>{moving, moving};
  return s;
}

// A source whose aircraft moves with the shared fake clock: each read gives the state for the
// seconds passed since construction. It has no end of its own, so the loop has to finish through
// the tracker or should_stop.
class Arrival final : public sim::Source {
 public:
  Arrival(std::shared_ptr<FakeClock> clock, std::string code)
      : clock_(std::move(clock)), start_(clock_->monotonic()), code_(std::move(code)) {}
  std::optional<Snapshot> read() override { return arriving(clock_->monotonic() - start_); }
  void close() override {}
  std::string simulator_code() const override { return code_; }

 private:
  std::shared_ptr<FakeClock> clock_;
  double start_;
  std::string code_;
};

// The same aircraft parked at Cologne in the fake FSUIPC, in its raw units; no fuel.
void parked_in(sim::fake::FakeFsuipcState& image) {
  // Looks the offset up by name and writes the raw value without converting it. A name that is not
  // in kOffsets writes nothing and raises no error, so a misspelt one would only show up as a
  // mismatch.
  auto put = [&](std::string_view name, double raw) {
    for (const auto& e : sim::kOffsets)
      if (e.name == name) image.set(e.offset, e.type, raw);
  };
  // Scales degrees so that 90 gives 10001750 times 2^32. For 50.8659 that is about 5652756 times
  // 2^32.
  put("lat", kArrLat * 10001750.0 * 4294967296.0 / 90);
  // A full circle is 2^64, so the longitude goes in as a fraction of 360 degrees. The 5 * 0.00005
  // is the distance arriving() has taxied when it stops; both must change together.
  put("lon", (kArrLon + 0.01 - 5 * 0.00005) / 360 * 18446744073709551616.0);
  put("on_ground", 1);
  put("num_engines", 2);
  // Raw 256 has to read as normal speed, since the comparison test expects it to agree with the
  // sim_rate of 1 in arriving().
  put("sim_rate", 256);
}

class DataCheckFlight : public CrewTest {
 protected:
  // Also called by hand between the cases of OtherFlightsCarryNone. It replaces the clock, folder
  // and store, but the hooks object and the fsuipc state live on, so a case has to set again
  // whatever it depends on there.
  void SetUp() override {
    CrewTest::SetUp();
    clock = std::make_shared<FakeClock>(1000.0, 1.7e9);
    dir = std::make_unique<TempDir>();
    store = std::make_shared<Store>(dir->path(), clock, plain_system());
    hooks.clock = clock;
    hooks.store = store;
    // Sleeping only advances the fake clock. That is also what moves the aircraft, so the flight
    // needs no real waiting.
    hooks.sleep = [this](double s) { clock->advance(s); };
    hooks.pilot.log = [this](const std::string& l) { lines.push_back(l); };
    // Ends a flight that does not finish by itself after 600 fake seconds. The 1000.0 is the
    // clock's starting value from above and must stay equal to it.
    hooks.flags.should_stop = [this] { return clock->monotonic() - 1000.0 > 600; };
    parked_in(*fsuipc);
  }

  // Flies the taxi-in of a flight joined on arrival and gives the filed PIREP's setup block.
  Json fly(const std::string& code) {
    auto tracker = std::make_shared<FlightTracker>([c = clock] { return c->wall(); });
    tracker->use_booking(cologne_booking());
    // The tracker joins with the first sample of the same taxi-in that Arrival then plays, so the
    // loop resumes a flight already on the ground at its destination.
    tracker->join_on_arrival(arriving(0));
    hooks.resume = tracker;
    auto answer =
        run(std::shared_ptr<crewcentre::CrewCentre>(client(10)),
            tracking::Booking(cologne_booking()), std::make_shared<Arrival>(clock, code), hooks);
    EXPECT_TRUE(answer);
    const Json pireps = crew().state()["pireps"];
    EXPECT_EQ(pireps.size(), 1u);
    // The size check above does not stop the function, so an empty list has to be caught before
    // indexing. The caller then gets a null Json, in which contains() finds nothing.
    return pireps.empty() ? Json() : pireps[0]["pirep"]["setup"];
  }

  // The opener of FSUIPC sources on the fake, counting its calls.
  std::function<std::shared_ptr<sim::Source>()> opener() {
    return [this] {
      // Counts attempts, not successes: a fake FSUIPC that does not answer still adds one.
      ++opens;
      return sim::open_fsuipc({sim::fake::links_to(fsuipc, clock), nullptr}, clock);
    };
  }

  void check_asked(bool on) {
    // Only the datacheck flag varies. The probe lists stay empty and addon_reading stays on, so
    // the flag alone decides what the crew centre asks for.
    crew().set_state({{"pause", nullptr},
                      {"lvar_probes",
                       {{"probes", Json::array()},
                        {"xplane", Json::array()},
                        {"fsuipc", Json::array()},
                        {"addon_reading", true},
                        {"datacheck", on}}}});
  }

  std::shared_ptr<FakeClock> clock;
  std::unique_ptr<TempDir> dir;
  std::shared_ptr<Store> store;
  std::shared_ptr<sim::fake::FakeFsuipcState> fsuipc =
      std::make_shared<sim::fake::FakeFsuipcState>();
  RunHooks hooks;
  std::vector<std::string> lines;
  int opens = 0;
};

TEST_F(DataCheckFlight, AnMsfsFlightWithFsuipcBesideItCarriesTheComparison) {
  check_asked(true);
  hooks.parts.open_fsuipc = opener();
  const Json setup = fly("msfs");
  ASSERT_TRUE(setup.contains("datacheck")) << to_text(setup);
  const Json& check = setup["datacheck"];
  EXPECT_GT(check["pairs"].get<int>(), 10);
  EXPECT_EQ(check["readings"].size(), 19u);
  EXPECT_EQ(check["readings"]["on_ground"]["source"], "both");
  EXPECT_EQ(check["readings"]["sim_rate"]["source"], "both");
  // The fake FSUIPC holds no fuel: a lasting disagreement, recorded once.
  EXPECT_EQ(check["readings"]["fuel_kg"]["source"], "mismatch");
  ASSERT_EQ(check["readings"]["fuel_kg"]["mismatches"].size(), 1u);
  // The 5000 is the fuel_kg of arriving(); parked_in() writes no fuel on the other side.
  EXPECT_EQ(check["readings"]["fuel_kg"]["mismatches"][0]["simconnect"], 5000.0);
  EXPECT_EQ(check["mismatch"], true);
  EXPECT_EQ(opens, 1);
  // After the add-on blocks, before the readings.
  std::vector<std::string> keys;
  for (const auto& [key, value] : setup.items()) keys.push_back(key);
  auto at = [&](const std::string& key) {
    // A key that is not found gets the index one past the last.
    return std::find(keys.begin(), keys.end(), key) - keys.begin();
  };
  EXPECT_LT(at("datacheck"), at("readings"));
  EXPECT_EQ(setup["sim"], "MSFS");
}

TEST_F(DataCheckFlight, OtherFlightsCarryNone) {
  struct Case {
    const char* name;
    const char* code;
    bool asked;
    bool with_opener;
    bool fsuipc_there;
    // Whether the opener must have been called. Just one case expects it: there the check is set
    // up, but nothing answers.
    bool opened;
  } cases[] = {
      {"the crew centre does not ask", "msfs", false, true, true, false},
      {"FSUIPC is not there", "msfs", true, true, false, true},
      {"X-Plane", "xplane", true, true, true, false},
      {"FSUIPC itself", "fsuipc", true, true, true, false},
      {"a computer that cannot read both", "msfs", true, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    crew().reset();
    // fly() expects exactly one PIREP, so each case needs the crew centre reset and a new store
    // before it flies.
    SetUp();
    opens = 0;
    check_asked(c.asked);
    fsuipc->mark = c.fsuipc_there;
    hooks.parts.open_fsuipc = c.with_opener ? opener() : nullptr;
    const Json setup = fly(c.code);
    EXPECT_FALSE(setup.contains("datacheck")) << to_text(setup);
    // The rest of the setup block must still be filed when the comparison is left out.
    EXPECT_TRUE(setup.contains("readings"));
    EXPECT_EQ(opens > 0, c.opened);
  }
}

// A clock that fails once armed, to make the check's sample fail.
class BrokenClock final : public Clock {
 public:
  double monotonic() const override {
    // Throws while armed and otherwise stands still at 5.0, so the test chooses which sample
    // fails.
    if (armed) throw std::runtime_error("clock gone");
    return 5.0;
  }
  double wall() const override { return 1.7e9; }
  void sleep(double) override {}
  std::atomic<bool> armed{false};
};

TEST(DataCheck, AFailingSampleDropsTheCheckSilently) {
  auto clock = std::make_shared<BrokenClock>();
  // Shared with the opener's lambda, which keeps its own pointer, so the count can be read here
  // after the check has taken the opener.
  auto reads = std::make_shared<int>(0);
  auto open = [reads]() -> std::shared_ptr<sim::Source> {
    ++*reads;
    return nullptr;
  };
  DataCheck check(std::make_unique<sim::FsuipcCheck>(open, false, clock));
  // The first sample tries the opener once. Getting no source from it does not end the check; the
  // exception further down does.
  check.sample(arriving(0), "taxi in", {});
  EXPECT_EQ(*reads, 1);
  EXPECT_TRUE(check.running());
  clock->armed = true;
  EXPECT_NO_THROW(check.sample(arriving(1), "taxi in", {}));
  EXPECT_FALSE(check.running());
  clock->armed = false;
  // The clock works again and the sample is 39 s later, yet the opener must not be tried: a
  // dropped check stays dropped.
  check.sample(arriving(40), "taxi in", {});
  EXPECT_EQ(*reads, 1) << "dropped for the rest of the flight";
  EXPECT_FALSE(check.result());
  check.close();
}

TEST(DataCheck, NoCheckWithoutACrewCentreOrForAnotherSimulator) {
  Arrival msfs(std::make_shared<FakeClock>(), "msfs");
  auto open = [] { return std::shared_ptr<sim::Source>(); };
  // Without a crew centre there is nobody to ask for the check, so even an MSFS source with an
  // opener gets none.
  EXPECT_FALSE(detail::data_check(nullptr, msfs, false, std::make_shared<FakeClock>(), open));
  EXPECT_FALSE(detail::data_check(nullptr, msfs, false, std::make_shared<FakeClock>()));
  // An empty check accepts the same calls as a running one and does nothing, so the loop need not
  // test for it at each tick.
  DataCheck none;
  EXPECT_FALSE(none.running());
  none.sample(arriving(0), "taxi in", {});
  none.close();
  EXPECT_FALSE(none.result());
}

}  // namespace
}  // namespace acars::flight::data_check_test
