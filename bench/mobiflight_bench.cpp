// The MobiFlight name choosers over a module list of 5000 names, as a large aircraft gives.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "acars/aircraft/mobiflight.hpp"

namespace {

// A list shaped like a real one: switches, systems, animation noise and plain values.
std::vector<std::string> listed_names() {
  static const char* const kStems[] = {"S_OH_EXT_LT_BEACON", "A_FC_FLAPS_ANIM", "PACK_%_VALVE",
                                       "ENG_%_N1_TIMER",     "CABIN_DOOR_%",    "FUEL_QTY_%",
                                       "LIGHT_DIM_%",        "XPDR_MODE_%"};
  std::vector<std::string> out;
  for (int i = 0; out.size() < 5000; ++i)
    for (const char* stem : kStems) out.push_back(std::string(stem) + "_" + std::to_string(i));
  out.resize(5000);
  return out;
}

void BM_ForFlight(benchmark::State& state) {
  const std::vector<std::string> listed = listed_names();
  const std::vector<std::string> extra{"S_OH_EXT_LT_BEACON_3", "PROFILE_ONLY"};
  for (auto _ : state) benchmark::DoNotOptimize(acars::aircraft::for_flight(listed, extra));
}
BENCHMARK(BM_ForFlight)->Unit(benchmark::kMillisecond);

void BM_ForTeaching(benchmark::State& state) {
  const std::vector<std::string> listed = listed_names();
  for (auto _ : state) benchmark::DoNotOptimize(acars::aircraft::for_teaching(listed));
}
BENCHMARK(BM_ForTeaching)->Unit(benchmark::kMillisecond);

void BM_Dropped(benchmark::State& state) {
  const std::vector<std::string> listed = listed_names();
  for (auto _ : state) benchmark::DoNotOptimize(acars::aircraft::dropped(listed));
}
BENCHMARK(BM_Dropped)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
