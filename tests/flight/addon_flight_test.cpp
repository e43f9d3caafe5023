// A recorded add-on aircraft flight replayed through the flight loop with a fake add-on source
// and a stand-in MobiFlight module: the filed PIREP's set-up tells what was read, and a flight
// that ends without a PIREP only closes the add-on parts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "acars/flight/loop/flight_loop.hpp"
#include "tests/crewcentre/devcrew_fixture.hpp"
#include "tests/crewcentre/key_test_support.hpp"
#include "tests/support/fake_mobiflight.hpp"
#include "tests/tracking/scripted_flight.hpp"

namespace acars::flight {
namespace {

using crewcentre::Store;
using crewcentre::test::CrewTest;
using crewcentre::test::plain_system;
using crewcentre::test::TempDir;
using tracking::testing::Field;
using tracking::testing::ScriptedFlight;

const Field kEddf{50.0333, 8.5706, 364};
const Field kEddk{50.8659, 7.1427, 302};

Json addon_booking() {
  return Json::parse(R"({"id": 4711, "flight_number": "NVA123",
    "departure": {"icao": "EDDF", "lat": 50.0333, "lon": 8.5706},
    "arrival": {"icao": "EDDK", "lat": 50.8659, "lon": 7.1427},
    "distance_nm": 75, "block_minutes": 24, "aircraft": {"type": "A320"}})");
}

// The recorded samples as an MSFS connection whose add-on channel gives the beacon as on.
class AddonPlayback final : public sim::Source, public sim::AddonVariables {
 public:
  explicit AddonPlayback(Recording samples) : samples_(std::move(samples)) {}
  std::optional<Snapshot> read() override {
    if (next_ >= samples_.size()) return std::nullopt;
    return samples_[next_++].second;
  }
  void close() override {}
  std::string simulator_code() const override { return "msfs"; }
  sim::AddonVariables* addon_variables() override { return this; }

  bool watch_lvars(const std::vector<std::string>& names) override {
    watched = names;
    return !names.empty();
  }
  std::map<std::string, double> lvar_values() override { return {{"S_OH_EXT_LT_BEACON", 1}}; }
  std::map<std::string, double> addon_values() override { return lvar_values(); }
  bool reads_lvars() override { return true; }
  std::vector<std::string> lvars_refused() override { return {}; }
  std::vector<std::string> addon() override { return watched; }

  std::vector<std::string> watched;

 private:
  Recording samples_;
  std::size_t next_ = 0;
};

// The probe watcher: answers nothing, records being closed.
class QuietWatcher final : public aircraft::Watcher {
 public:
  explicit QuietWatcher(std::atomic<bool>* closed) : closed_(closed) {}
  std::int64_t samples() const override { return passes; }
  void sample() override { ++passes; }
  void last_reading() override {}
  Json report() const override { return Json{{"aircraft", "probe"}, {"samples", passes}}; }
  void close() override { *closed_ = true; }
  std::int64_t passes = 0;

 private:
  std::atomic<bool>* closed_;
};

template <class F>
bool addon_soon(F f) {
  for (int i = 0; i < 500 && !f(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return f();
}

class AddonFlight : public CrewTest {
 protected:
  void SetUp() override {
    CrewTest::SetUp();
    crew().set_state({{"pause", nullptr},
                      {"lvar_probes",
                       {{"probes", Json::array({{{"pattern", "fenix"}, {"names", {"L:PROBE"}}}})},
                        {"xplane", Json::array()},
                        {"fsuipc", Json::array()},
                        {"addon_reading", true},
                        {"datacheck", false}}}});
    clock = std::make_shared<FakeClock>(1000.0, 1.7e9);
    store = std::make_shared<Store>(dir.path(), clock, plain_system());
    hooks.clock = clock;
    hooks.store = store;
    hooks.sleep = [this](double s) { clock->advance(s); };
    hooks.pilot.log = [this](const std::string& l) { lines.push_back(l); };
    hooks.parts.kit.watch = [this](const Json&, std::string_view) {
      return std::make_shared<QuietWatcher>(&watcher_closed);
    };
    hooks.parts.runner = [this](const std::string& title, const std::vector<std::string>& extra) {
      aircraft::RunnerOptions o;
      o.make_link = testing::module_links(module);
      o.period_s = 0.01;
      o.extra = extra;
      o.cache = cache;
      auto r = std::make_shared<aircraft::ModuleRunner>(title, o);
      runner = r;
      // The module answers at once; the replay goes on once the runner subscribed.
      addon_soon([&] { return r->discovery() && r->discovery()->ready(); });
      return r;
    };
  }

  std::shared_ptr<AddonPlayback> source() {
    ScriptedFlight f(kEddf, 300);
    f.with([](Snapshot& s) {
      s.aircraft_title = "FenixA320 Airbus A320 CFM";
      s.aircraft_icao = "A320";
    });
    f.wait(5)
        .brake(false)
        .push(20)
        .engines(true)
        .wait(10)
        .taxi(30)
        .takeoff()
        .climb_to(5000)
        .final_to(kEddk)
        .land()
        .roll_out()
        .taxi(30)
        .park();
    return std::make_shared<AddonPlayback>(parse_recording(f.recording()));
  }

  std::shared_ptr<FakeClock> clock;
  TempDir dir;
  std::shared_ptr<Store> store;
  RunHooks hooks;
  std::vector<std::string> lines;
  std::shared_ptr<testing::FakeModule> module = std::make_shared<testing::FakeModule>(
      std::vector<std::string>{"S_OH_EXT_LT_BEACON", "S_OH_EXT_LT_STROBE", "OTHER_LIGHT"});
  std::shared_ptr<aircraft::ListCache> cache = std::make_shared<aircraft::ListCache>();
  std::shared_ptr<aircraft::ModuleRunner> runner;
  std::atomic<bool> watcher_closed = false;
};

TEST_F(AddonFlight, AFiledPirepCarriesTheAddonBlocks) {
  auto src = source();
  const std::optional<Json> answer = run(std::shared_ptr<crewcentre::CrewCentre>(client(10)),
                                         tracking::Booking(addon_booking()), src, hooks);
  ASSERT_TRUE(answer);
  const Json pireps = crew().state()["pireps"];
  ASSERT_EQ(pireps.size(), 1u);
  const Json& setup = pireps[0]["pirep"]["setup"];
  ASSERT_TRUE(setup.contains("addon")) << setup.dump(1);
  EXPECT_EQ(setup["addon"]["on"], true);
  EXPECT_EQ(setup["addon"]["readers"], (Json{{"SimConnect", "ok"}, {"MobiFlight", "ok"}}));
  EXPECT_EQ(setup["addon"]["switches"]["beacon"], "SimConnect");
  ASSERT_TRUE(setup.contains("discovery"));
  EXPECT_EQ(setup["discovery"]["aircraft"], "FenixA320 Airbus A320 CFM");
  EXPECT_EQ(setup["discovery"]["listed"], 3);
  EXPECT_FALSE(setup["discovery"].contains("error")) << setup["discovery"];
  ASSERT_TRUE(setup.contains("lvars"));
  EXPECT_EQ(setup["lvars"]["aircraft"], "probe");
  // The profile's names reached the source's channel, and the extra ones the module.
  EXPECT_FALSE(src->watched.empty());
  EXPECT_EQ(module->adds().empty(), true) << "cleared when the runner closed";
  EXPECT_TRUE(watcher_closed);
  ASSERT_TRUE(runner);
  EXPECT_TRUE(addon_soon([&] { return runner->ended() && module->closed(); }));
}

TEST_F(AddonFlight, AFlightWithoutAPirepOnlyClosesThem) {
  int ticks = 0;
  hooks.pilot.on_update = [&](const Snapshot&, FlightTracker&) { ++ticks; };
  hooks.flags.should_stop = [&] { return ticks > 40; };
  const std::optional<Json> answer = run(std::shared_ptr<crewcentre::CrewCentre>(client(10)),
                                         tracking::Booking(addon_booking()), source(), hooks);
  EXPECT_FALSE(answer);
  EXPECT_TRUE(crew().state()["pireps"].empty());
  EXPECT_TRUE(watcher_closed);
  ASSERT_TRUE(runner);
  EXPECT_TRUE(addon_soon([&] { return runner->ended() && module->closed(); }));
  EXPECT_EQ(module->commands().back(), "MF.SimVars.Clear");
}

}  // namespace
}  // namespace acars::flight
