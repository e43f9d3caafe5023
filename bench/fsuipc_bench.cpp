// The FSUIPC source's 40 Hz path: the full offset table built into one block and decoded from
// FSUIPC's answer, and a whole read into a Snapshot over the fake FSUIPC.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "acars/common/clock.hpp"
#include "acars/sim/fsuipc_source.hpp"
#include "tools/fsuipc/fake_fsuipc.hpp"

namespace {

using namespace acars::sim;

std::vector<Record> table_records() {
  std::vector<Record> records;
  for (const auto& f : offsets_request()) records.push_back({f.offset, f.kind, std::nullopt});
  return records;
}

void BM_FsuipcTableBlock(benchmark::State& state) {
  const auto records = table_records();
  const Layout answer = build_block(records, 16);
  for (auto _ : state) {
    Layout layout = build_block(records, 16);
    benchmark::DoNotOptimize(layout.block.data());
    auto values = decode(answer.block, layout);
    benchmark::DoNotOptimize(values.data());
  }
}
BENCHMARK(BM_FsuipcTableBlock);

void BM_FsuipcSourceRead(benchmark::State& state) {
  auto fsuipc = std::make_shared<fake::FakeFsuipcState>();
  fsuipc->set_int(0x0560, 'l', 23883194834525444);
  fsuipc->set_int(0x0568, 'l', 438735311410877568);
  fsuipc->set_int(0x0AEC, 'H', 2);
  fsuipc->set_bytes(0x3D00, "Airbus A320 Norvane");
  auto clock = std::make_shared<acars::FakeClock>();
  FsuipcSource source({fake::links_to(fsuipc, clock), nullptr}, clock);
  for (auto _ : state) {
    auto s = source.read();
    benchmark::DoNotOptimize(s);
    clock->advance(0.025);
  }
}
BENCHMARK(BM_FsuipcSourceRead);

}  // namespace

BENCHMARK_MAIN();
