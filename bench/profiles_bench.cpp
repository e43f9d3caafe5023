// The profile correction runs on every sample (up to 40 a second near the ground): apply with
// a built-in profile and the aircraft's variable values, and the not-measured pass after it.
#include <benchmark/benchmark.h>

#include "acars/aircraft/profiles.hpp"

namespace {

using namespace acars;

tracking::Snapshot sample() {
  tracking::Snapshot s;
  s.t = 100;
  s.on_ground = true;
  s.parking_brake = true;
  s.beacon = false;
  s.strobes = false;
  s.landing_lights = false;
  s.nav_lights = true;
  s.taxi_lights = true;
  s.transponder = true;
  s.transponder_mode = "alt";
  s.flaps = 0.25;
  s.flaps_index = 1;
  s.flaps_positions = 4;
  s.aircraft_title = "Fenix A320 CFM";
  s.aircraft_icao = "A320";
  return s;
}

const aircraft::AddonValues kValues = {
    {"S_OH_EXT_LT_BEACON", 1},   {"S_OH_EXT_LT_STROBE", 1}, {"S_OH_EXT_LT_LANDING_L", 2},
    {"S_OH_EXT_LT_NAV_LOGO", 1}, {"S_OH_EXT_LT_NOSE", 1},   {"S_XPDR_OPERATION", 2},
    {"S_FC_FLAPS", 1},           {"A_FC_SPEEDBRAKE", 2}};

void BM_ApplyFenix(benchmark::State& state) {
  const aircraft::AircraftProfile& fenix = aircraft::built_in_profiles()[0];
  const tracking::Snapshot s = sample();
  for (auto _ : state) benchmark::DoNotOptimize(aircraft::apply(s, &fenix, &kValues));
}
BENCHMARK(BM_ApplyFenix);

void BM_ApplyAndUnmeasured(benchmark::State& state) {
  const aircraft::AircraftProfile& fenix = aircraft::built_in_profiles()[0];
  const tracking::Snapshot s = sample();
  for (auto _ : state) {
    auto out = aircraft::apply(s, &fenix, &kValues);
    benchmark::DoNotOptimize(
        aircraft::unmeasured(std::move(out), "Fenix A320 CFM", nullptr, "msfs", "A320"));
  }
}
BENCHMARK(BM_ApplyAndUnmeasured);

}  // namespace

BENCHMARK_MAIN();
