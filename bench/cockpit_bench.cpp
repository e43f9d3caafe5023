// The follower shows the host's position 20 times a second and takes up to 20 frames a
// second: `at` between two frames, `at` past the last (extrapolating) and `add` on a full
// buffer; and the message check and text of a `pos`, which goes 20 times a second.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "acars/shared_cockpit/protocol.hpp"
#include "acars/shared_cockpit/smoother.hpp"

namespace {

using namespace acars::cockpit;

Position moving(double ts) {
  Position p{};
  p[pos_index::kLat] = 50 + ts * 1e-5;
  p[pos_index::kLon] = 179.99 + ts * 1e-5;
  p[pos_index::kAlt] = 3000;
  p[pos_index::kHeading] = 359.5;
  p[pos_index::kVz] = 250;
  return p;
}

Smoother filled() {
  Smoother s;
  for (std::int64_t k = 1; k <= 200; ++k) {
    double ts = 1000 + static_cast<double>(k) * 0.05;
    s.add(k, ts, moving(ts), ts + 0.08 + 0.01 * static_cast<double>(k % 5));
  }
  return s;
}

void BM_SmootherAtBetweenFrames(benchmark::State& state) {
  Smoother s = filled();
  double now = 1000 + 200 * 0.05;
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.at(now));
    now += 1e-6;
  }
}
BENCHMARK(BM_SmootherAtBetweenFrames);

void BM_SmootherAtExtrapolating(benchmark::State& state) {
  Smoother s = filled();
  double now = 1000 + 200 * 0.05 + 0.4;
  for (auto _ : state) benchmark::DoNotOptimize(s.at(now));
}
BENCHMARK(BM_SmootherAtExtrapolating);

void BM_SmootherAdd(benchmark::State& state) {
  Smoother s = filled();
  std::int64_t k = 1000;
  for (auto _ : state) {
    double ts = 1000 + static_cast<double>(k) * 0.05;
    s.add(++k, ts, moving(ts), ts + 0.09);
  }
}
BENCHMARK(BM_SmootherAdd);

void BM_PosParseAndDumps(benchmark::State& state) {
  Pos pos{12, 1700000000.125, moving(1), Flight{-700, 140, 138, 1.02, 850, 0, 1200}};
  std::string text = dumps(pos);
  for (auto _ : state) {
    auto m = parse(text);
    benchmark::DoNotOptimize(dumps(*m));
  }
}
BENCHMARK(BM_PosParseAndDumps);

}  // namespace

BENCHMARK_MAIN();
