// Cost of saving a 10-hour flight (5,000 track points, 5,000 events): the copy taken under
// the tracker's mutex alone, the saved state's text, and what a save costs the flight
// loop's thread when it writes the file itself and when it hands the copy to the saver.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "acars/common/clock.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/json.hpp"
#include "acars/crewcentre/store.hpp"
#include "acars/flight/loop/flight_saver.hpp"
#include "acars/tracking/tracker_state.hpp"

namespace {

using acars::Json;
using acars::tracking::FlightTracker;
using acars::tracking::Phase;
using acars::tracking::Said;
using acars::tracking::Snapshot;

constexpr double kWall = 1777636800.0;

// Built through the saved state: the events logged, the track and the flight's times written in.
std::unique_ptr<FlightTracker> long_flight() {
  const auto clock = [] { return kWall + 36000; };
  auto tr = std::make_unique<FlightTracker>(clock);
  Json track = Json::array();
  Snapshot s{.t = 0,
             .lat = 50.0,
             .lon = 8.5,
             .altitude_ft = 35000,
             .groundspeed_kt = 460,
             .heading = 135,
             .vs_fpm = 0,
             .on_ground = false,
             .fuel_kg = 20000,
             .engines_running = true,
             .parking_brake = false};
  s.pitch_deg = 2.5;
  s.bank_deg = 0.3;
  s.flaps = 0;
  s.gear_down = false;
  s.agl_ft = 34000;
  s.ias_kt = 270;
  for (int i = 0; i < 5000; ++i) {
    s.t = i * 7.2;
    s.lat += 0.001;
    s.fuel_kg -= 1.5;
    if (auto p = acars::tracking::track_point(s, Phase::kCruise, kWall + s.t))
      track.push_back(p->to_json());
    const double at = kWall + s.t;
    switch (i % 4) {
      case 0:
        tr->log("check", Said("Bank {degrees}° beyond the limit", {{"degrees", 31}}), at);
        break;
      case 1:
        tr->log("lights", "Landing lights on at FL350", at);
        break;
      case 2:
        tr->log("phase", Said("Level at {level}", {{"level", "FL350"}}), at);
        break;
      default:
        tr->log("systems", "Squawk 2000 at FL350", at);
        break;
    }
  }
  Json state = tr->to_state();
  state["track"] = std::move(track);
  state["phase"] = "cruise";
  state["last"] = acars::tracking::snapshot_to_json(s);
  state["_last_airborne"] = state["last"];
  state["block_off"] = 0;
  state["_takeoff_t"] = 600;
  return FlightTracker::from_state(state, clock);
}

void BM_StateCopyUnderLock(benchmark::State& state) {
  const auto tr = long_flight();
  for (auto _ : state) {
    auto lk = tr->lock();
    auto copy = acars::tracking::StateTable::copy(*tr, kWall);
    lk.unlock();
    benchmark::DoNotOptimize(copy.st.events.data());
    // Freeing the copy is not part of the time under the mutex.
    state.PauseTiming();
    { auto gone = std::move(copy); }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StateCopyUnderLock)->Unit(benchmark::kMillisecond);

// The saved state's text as a save makes it: written straight from the copy, the same bytes as
// to_text(to_state()).
void BM_ToStateText(benchmark::State& state) {
  const auto tr = long_flight();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text =
        acars::tracking::StateTable::to_text(acars::tracking::StateTable::take(*tr));
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ToStateText)->Unit(benchmark::kMillisecond);

// The way through the record: the record alone, and the text of a ready record.
void BM_ToStateRecord(benchmark::State& state) {
  const auto tr = long_flight();
  for (auto _ : state) {
    Json j = tr->to_state();
    benchmark::DoNotOptimize(j);
  }
}
BENCHMARK(BM_ToStateRecord)->Unit(benchmark::kMillisecond);

void BM_StateText(benchmark::State& state) {
  const Json j = long_flight()->to_state();
  for (auto _ : state) {
    const std::string text = acars::to_text(j);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_StateText)->Unit(benchmark::kMillisecond);

// A store in a folder of its own under the temporary folder, with its key in a file there.
struct BenchStore {
  BenchStore()
      : dir(std::filesystem::temp_directory_path() /
            ("acars-state-bench-" + std::to_string(::getpid()))) {
    acars::crewcentre::VaultSystem system;
    system.run = [](const acars::ProcessSpec&) -> acars::ProcessResult {
      throw acars::SystemFailure("no keystore commands here", ENOENT);
    };
    system.env = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
    system.find_program = [](const std::string&) -> std::optional<std::string> {
      return std::nullopt;
    };
    store = std::make_shared<acars::crewcentre::Store>(dir, acars::SystemClock::shared(), system);
  }
  ~BenchStore() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path dir;
  std::shared_ptr<acars::crewcentre::Store> store;
};

const acars::tracking::Booking& bench_booking() {
  static const acars::tracking::Booking kB(Json{{"id", 1}, {"flight_number", "NVA1"}});
  return kB;
}

// The loop's thread making the record and writing the sealed file itself.
void BM_LoopSaveWritten(benchmark::State& state) {
  const auto tr = long_flight();
  BenchStore bs;
  for (auto _ : state)
    bs.store->save_flight(bench_booking(), "https://crew.example", tr->to_state(), Json::array());
}
BENCHMARK(BM_LoopSaveWritten)->Unit(benchmark::kMillisecond);

// The loop's thread handing the copy to the saver's thread (each save finished before the next).
void BM_LoopSaveHandedOver(benchmark::State& state) {
  const auto tr = long_flight();
  BenchStore bs;
  acars::flight::FlightSaver saver(bs.store, bench_booking(), true);
  for (auto _ : state) {
    saver.save(acars::tracking::StateTable::take(*tr), "https://crew.example", Json::array());
    state.PauseTiming();
    saver.finish();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LoopSaveHandedOver)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
