// X-Plane source: one read draining a burst of 1,000 RREF replies over loopback UDP.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "acars/sim/xplane_source.hpp"
#include "tests/sim/scripted_xplane.hpp"

namespace {

namespace sim = acars::sim;
using sim::testing::ScriptedXplane;

constexpr int kBurst = 1000;

void BM_DrainBurst(benchmark::State& state) {
  ScriptedXplane xp;
  sim::XplaneOptions options;
  sim::XPlaneSource source("127.0.0.1", xp.port(), options);
  // Replies of ten readings each, like X-Plane's packing of the fast and base groups.
  std::vector<std::pair<std::int32_t, float>> records;
  for (std::int32_t i = 0; i < 10; ++i) records.emplace_back(i, 50.0f + static_cast<float>(i));
  const auto datagram = sim::testing::reply(records);
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < kBurst; ++i) xp.send(source.sock(), datagram);
    state.ResumeTiming();
    benchmark::DoNotOptimize(source.read());
  }
  state.counters["per_reply"] = benchmark::Counter(
      kBurst, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DrainBurst)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
