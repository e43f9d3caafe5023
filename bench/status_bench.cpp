// Both front ends build the status board every second, and the verdict also runs for their own
// aircraft checks: the verdict against a booking's full 200 aliases (no hit, and a hit only at
// the end of the list), and the rows of a tracked flight.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "acars/flight/controller/status.hpp"

namespace {

using acars::flight::AircraftAlias;
using acars::flight::State;

constexpr double kNow = 5000.0;
const std::string kTitle = "Airbus A320neo CFM LEAP-1A Norvane Airlines livery 2024 (D-AXYZ)";

// 200 aliases, none of which occurs in kTitle; with `late_hit` the last one does.
std::vector<AircraftAlias> aliases(bool late_hit) {
  std::vector<AircraftAlias> out;
  for (std::size_t i = 0; i < acars::flight::kMaxAliases; ++i) {
    out.push_back(
        {"norvane airlines livery " + std::to_string(1900 + i) + " pack", i % 2 ? "A20N" : "A320"});
  }
  if (late_hit) out.back() = {"norvane airlines livery 2024", "B738"};
  return out;
}

void BM_VerdictNoAliasHit(benchmark::State& state) {
  const auto list = aliases(false);
  for (auto _ : state)
    benchmark::DoNotOptimize(acars::flight::aircraft_verdict("ZZZZ", kTitle, "A320", &list));
}
BENCHMARK(BM_VerdictNoAliasHit)->Unit(benchmark::kMicrosecond);

void BM_VerdictLateAliasHit(benchmark::State& state) {
  const auto list = aliases(true);
  for (auto _ : state)
    benchmark::DoNotOptimize(acars::flight::aircraft_verdict("ZZZZ", kTitle, "A320", &list));
}
BENCHMARK(BM_VerdictLateAliasHit)->Unit(benchmark::kMicrosecond);

// Every row present: tracking with a known aircraft, saved PIREPs waiting.
void BM_LinesTracking(benchmark::State& state) {
  State s;
  s.signed_in = true;
  s.name = "Ann Example";
  s.server_ok = true;
  s.server_at = kNow - 12;
  s.tracking = true;
  s.sim_name = "X-Plane";
  s.sim_connected_at = kNow - 3600;
  s.sim_seen = kNow - 0.5;
  s.booking = "NV101 (EDDF→EGLL)";
  s.start_flight = true;
  s.booked_type = "A320";
  s.aliases = aliases(false);
  s.aircraft_title = kTitle;
  s.aircraft_icao = "ZZZZ";
  s.phase = acars::tracking::Phase::kCruise;
  s.points = 2400;
  s.saved_pireps = 2;
  for (auto _ : state) {
    auto rows = acars::flight::lines(s, kNow);
    benchmark::DoNotOptimize(rows.data());
    benchmark::DoNotOptimize(acars::flight::readiness(rows, true));
  }
}
BENCHMARK(BM_LinesTracking)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
