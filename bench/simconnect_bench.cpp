// Cost of one Block::pump that drains a full numeric record (118 readings and 64 L-vars),
// and of one MsfsSource::read built from it.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "acars/common/clock.hpp"
#include "acars/sim/simconnect_block.hpp"
#include "acars/sim/sources_msfs.hpp"
#include "tests/sim/simconnect_fake_link.hpp"

namespace {

using acars::sim::testing::FakeLink;

// Feeds a fake SimConnect link with one prepared record and times how it is taken in, first by a
// Block alone and then by a whole MsfsSource. The record is encoded once before each loop; every
// pass queues a copy and consumes it, so the queue does not grow and the copy is part of the time.
std::map<std::string, double> full_record() {
  std::map<std::string, double> values;
  double v = 1;
  for (auto name : acars::sim::kNumbers) values[std::string(name)] = v++;
  for (int i = 0; i < 64; ++i) values["L:ADDON_" + std::to_string(i)] = i;
  return values;
}

void BM_PumpFullRecord(benchmark::State& state) {
  auto link = std::make_shared<FakeLink>();
  auto clock = std::make_shared<acars::FakeClock>();
  acars::sim::BlockOptions options;
  options.clock = clock;
  // Options name the variables without the "L:" that the record's keys carry.
  for (int i = 0; i < 64; ++i) options.lvars.push_back("ADDON_" + std::to_string(i));
  acars::sim::Block block(link, options);
  const auto record = link->numbers(full_record());
  for (auto _ : state) {
    link->queue.push_back(record);
    block.pump();
    benchmark::DoNotOptimize(block.get("G_FORCE"));
  }
}
BENCHMARK(BM_PumpFullRecord);

void BM_MsfsRead(benchmark::State& state) {
  auto clock = std::make_shared<acars::FakeClock>();
  std::shared_ptr<FakeLink> link;
  acars::sim::MsfsOptions options;
  options.clock = clock;
  // `link` stays null until the source calls this, and it is used right after the source is built,
  // so the constructor must already have made the link.
  options.link_maker = [&] { return link = std::make_shared<FakeLink>(); };
  acars::sim::MsfsSource source(options);
  auto values = full_record();
  // Replaces the running numbers from full_record with chosen values for these two readings.
  values["SIM_ON_GROUND"] = 0;
  values["CAMERA_STATE"] = 2;
  const auto record = link->numbers(values);
  for (auto _ : state) {
    link->queue.push_back(record);
    // Fake time moves 25 ms per read, which is 40 reads a second.
    clock->advance(0.025);
    benchmark::DoNotOptimize(source.read());
  }
}
BENCHMARK(BM_MsfsRead);

}  // namespace

BENCHMARK_MAIN();
