// What the flight loop pays per tick for the data cross-check: `sample` only hands a copy
// to the check's thread (or ignores it between offers); FSUIPC is read on that thread.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "acars/common/clock.hpp"
#include "acars/sim/fsuipc_check.hpp"

namespace {

using acars::sim::FsuipcCheck;
using acars::sim::Snapshot;

Snapshot cruising() {
  Snapshot s;
  s.lat = 50.4;
  s.lon = 7.9;
  s.altitude_ft = 30000;
  s.groundspeed_kt = 450;
  s.fuel_kg = 9000;
  s.aircraft_title = "Airbus A320 Norvane";
  s.engines = std::vector<bool>{true, true};
  return s;
}

// `step_s` fake seconds between calls: 0.025 is fast sampling (most calls are ignored),
// 0.5 offers every sample to the thread.
void BM_FsuipcCheckSample(benchmark::State& state) {
  auto clock = std::make_shared<acars::FakeClock>();
  const double step_s = static_cast<double>(state.range(0)) / 1000;
  FsuipcCheck check([] { return std::shared_ptr<acars::sim::Source>(); }, true, clock);
  const Snapshot s = cruising();
  const std::optional<std::string> phase = "cruise";
  const std::vector<std::string> moments;
  for (auto _ : state) {
    check.sample(s, phase, moments);
    clock->advance(step_s);
  }
  check.close(2.0);
}
BENCHMARK(BM_FsuipcCheckSample)->Arg(25)->Arg(500);

}  // namespace

BENCHMARK_MAIN();
