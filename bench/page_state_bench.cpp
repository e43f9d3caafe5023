// The page polls its state several times a second, each poll under the app lock: a snapshot of
// a signed-in pilot with a booking, a kept chat, a full log and a live map of 300 flights.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "acars/base/lang.hpp"
#include "acars/cabin/soundpack.hpp"
#include "acars/cabin/voice.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/process.hpp"
#include "acars/crewcentre/vault.hpp"
#include "acars/flight/controller/controller.hpp"
#include "acars/panel/discord_status.hpp"
#include "acars/panel/panel_feed.hpp"
#include "acars/web/page/page_state.hpp"
#include "acars/web/page/views.hpp"

namespace {

namespace fs = std::filesystem;
using namespace acars;

// A front end with do-nothing services in a folder of its own.
class BenchFront final : public flight::Controller {
 public:
  // Fills in each service and hands them all to setup() as the last step, because `s` is moved
  // from there. The feed, cabin, voice and Discord factories return the No... classes, so a
  // snapshot is measured without those parts at work.
  explicit BenchFront(const fs::path& folder) {
    flight::ControllerServices s;
    s.folder = folder;
    s.files = std::make_shared<base::SettingsFiles>(folder, folder / "program");
    // Nothing here advances this clock, so its time stands still for the whole run.
    s.clock = std::make_shared<FakeClock>();
    s.version = "2.8.98";
    s.opener = [](const std::string&) {};
    // The store's view of the system is replaced: commands fail, no environment variable is set
    // and no program is found. Through these hooks the result cannot depend on the keystore or
    // settings of the computer running it.
    crewcentre::VaultSystem plain;
    plain.os = crewcentre::KeyOs::kLinuxDesktop;
    plain.run = [](const ProcessSpec&) -> ProcessResult {
      // ENOENT is the error a missing command gives.
      throw SystemFailure("no commands here", ENOENT);
    };
    plain.env = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
    plain.find_program = [](const std::string&) -> std::optional<std::string> {
      return std::nullopt;
    };
    s.store = std::make_shared<crewcentre::Store>(folder, s.clock, plain);
    s.make_feed = [] { return std::make_shared<panel::NoFeed>(); };
    s.make_cabin = [](const flight::SettingsGetter&, const flight::LogFn&,
                      const flight::SettingsSave&) { return std::make_shared<cabin::NoCabin>(); };
    s.make_voice = [](const flight::SettingsGetter&, const flight::SettingsSave&,
                      const flight::LogFn&) { return std::make_shared<cabin::NoVoice>(); };
    s.make_discord = [](const flight::SettingsGetter&, const flight::SettingsSave&) {
      return std::make_shared<panel::NoDiscordStatus>();
    };
    setup(std::move(s));
  }
  // Shut down here and not left to the base class: once this destructor has ended, virtual calls
  // such as refresh() no longer reach BenchFront.
  ~BenchFront() override { shutdown(); }
  void refresh() override {}
};

// The record, or (`text`) the compact text the window sends the page.
void snapshot_signed_in_with_booking(benchmark::State& state, bool text) {
  // The language is set before the controller exists, so its setup and the snapshots run under the
  // same choice.
  base::use("en");
  char name[] = "/tmp/acars-bench-XXXXXX";
  // mkdtemp replaces the X characters in place, so `name` must be a writable array and not a
  // pointer to a literal.
  const fs::path folder = ::mkdtemp(name);
  {
    // The temporary stream is closed at the end of this statement, so the settings are on disk
    // before the next line builds the controller on the same folder.
    std::ofstream(folder / "config.json") << R"({"url": "https://crew.example", "key": "k"})";
    BenchFront c(folder);
    // The signed-in state is written directly, so no sign-in request is needed.
    c.update_state([](flight::State& st) {
      st.signed_in = true;
      st.name = "Dana Test";
      st.server_ok = true;
      st.sim_name = "X-Plane";
    });
    // The booking is shared as const: it is parsed once, before timing, and then stays the same
    // for all polls.
    c.set_booking(std::make_shared<const tracking::Booking>(parse_json(R"({"id": 4711,
      "flight_number": "NVA123", "airline": {"name": "Norvane Air"},
      "departure": {"icao": "EDDF", "lat": 50.03, "lon": 8.57},
      "arrival": {"icao": "EGLL", "lat": 51.47, "lon": -0.46},
      "flight_plan": {"route": "TOBAK UL607 KOK", "cruise_ft": 36000},
      "map_file": "https://maps.example/a.pmtiles"})")));
    web::Prompts prompts;
    web::OneShots shots;
    web::WindowFields w;
    // `w` holds bare pointers to `prompts` and `shots`. Both are declared before it and so outlive
    // it; keep that order.
    w.prompts = &prompts;
    w.shots = &shots;
    w.platform = "linux";
    for (int i = 0; i < 150; ++i) {
      w.chat.push_back({{"id", i}, {"from", "Dispatch"}, {"text", "Message " + std::to_string(i)}});
    }
    for (int i = 0; i < 400; ++i) w.log.emplace_back("12:00:00", "Log line " + std::to_string(i));
    // Latitudes run from 50.00 to 52.99 in steps of 0.01 on one meridian, so no two flights share
    // a position.
    Json flights = Json::array();
    for (int i = 0; i < 300; ++i) {
      flights.push_back({{"id", i},
                         {"flight", "NVA" + std::to_string(i)},
                         {"lat", 50.0 + i * 0.01},
                         {"lon", 8.0},
                         {"alt", 35000},
                         {"gs", 450},
                         {"hdg", 270},
                         {"phase", "cruise"},
                         {"age_s", 4}});
    }
    w.live_answer =
        std::make_shared<const Json>(Json{{"airline", "Norvane Air"}, {"flights", flights}});
    // The window keeps the views of an answer between polls.
    web::LiveViews views;
    // One LiveViews serves the whole loop; a new one in each pass would measure a first poll every
    // time.
    w.live_views = &views;
    // The choice is made outside the loops, so neither timing includes the branch. Both loops pass
    // the same arguments in every pass.
    if (text) {
      for (auto _ : state) {
        benchmark::DoNotOptimize(web::snapshot_text(c, w, 100.0, 1797336000.0));
      }
    } else {
      for (auto _ : state) benchmark::DoNotOptimize(web::snapshot(c, w, 100.0, 1797336000.0));
    }
  }
  // The inner block has ended by now, so the controller is shut down before its folder is deleted.
  fs::remove_all(folder);
}

// Times the record alone. The text variant below uses the same setup, so a difference between the
// two comes from the call being timed.
void BM_SnapshotSignedInWithBooking(benchmark::State& state) {
  snapshot_signed_in_with_booking(state, false);
}
BENCHMARK(BM_SnapshotSignedInWithBooking)->Unit(benchmark::kMillisecond);

// What a poll answers: the state's text, as the window hands it to the page.
void BM_StateTextSignedInWithBooking(benchmark::State& state) {
  snapshot_signed_in_with_booking(state, true);
}
BENCHMARK(BM_StateTextSignedInWithBooking)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
