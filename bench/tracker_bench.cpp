// Cost of FlightTracker::feed: one full sample (median and p99 while another thread
// takes the tracker's mutex every 10 ms), and a whole demo flight fed at full speed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "acars/common/clock.hpp"
#include "acars/sim/sources.hpp"
#include "acars/tracking/tracker.hpp"

namespace {

using acars::Json;
using acars::tracking::FieldInfo;
using acars::tracking::FlightTracker;
using acars::tracking::Snapshot;

const Json& booking() {
  static const Json kB = {
      {"id", 1},
      {"departure", {{"icao", "EDDF"}, {"lat", 50.0333}, {"lon", 8.5706}, {"elevation_ft", 364}}},
      {"arrival", {{"icao", "EDDM"}, {"lat", 48.3538}, {"lon", 11.7861}, {"elevation_ft", 1487}}},
      {"distance_nm", 300},
      {"block_minutes", 75},
      {"flight_plan",
       {{"cruise_ft", 32000}, {"transition_alt_ft", 5000}, {"transition_level_ft", 7000}}},
      {"aircraft", {{"type", "A320"}}},
  };
  return kB;
}

// A sample in cruise with every optional field present.
Snapshot full_sample() {
  Snapshot s{.t = 0,
             .lat = 49.5,
             .lon = 9.8,
             .altitude_ft = 32000,
             .groundspeed_kt = 450,
             .heading = 125,
             .vs_fpm = 0,
             .on_ground = false,
             .fuel_kg = 5200,
             .engines_running = true,
             .parking_brake = false};
  acars::tracking::for_each_field(s, [](const FieldInfo&, auto& m) {
    using M = std::decay_t<decltype(m)>;
    if constexpr (std::is_same_v<M, std::optional<double>>)
      m = 0.5;
    else if constexpr (std::is_same_v<M, std::optional<bool>>)
      m = true;
    else if constexpr (std::is_same_v<M, std::optional<std::string>>)
      m = "on";
    else if constexpr (std::is_same_v<M, std::optional<std::int64_t>>)
      m = 2;
    else if constexpr (std::is_same_v<M, std::optional<std::vector<bool>>>)
      m = std::vector<bool>{true, true};
    else if constexpr (std::is_same_v<M, std::optional<std::vector<std::string>>>)
      m = std::vector<std::string>{"UP", "1", "2", "3", "FULL"};
    else if constexpr (std::is_same_v<M, std::optional<std::vector<double>>>)
      m = std::vector<double>{85.2, 85.4};
  });
  s.pressure_alt_ft = 32000;
  s.agl_ft = 30500;
  s.ias_kt = 270;
  s.squawk = "2000";
  s.transponder_mode = "alt";
  return s;
}

void BM_FeedFullSample(benchmark::State& state) {
  FlightTracker tr;
  tr.use_booking(booking());
  Snapshot s = full_sample();

  // The position sender: takes the mutex every 10 ms and copies new events.
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    std::size_t seen = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      seen += tr.events_from(seen).size();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });

  std::vector<double> ns;
  ns.reserve(1 << 20);
  for (auto _ : state) {
    s.t += 0.025;
    s.lat -= 0.00005;
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(tr.feed(s));
    const auto t1 = std::chrono::steady_clock::now();
    if (ns.size() < ns.capacity())
      ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
  }
  stop = true;
  sender.join();

  if (!ns.empty()) {
    std::sort(ns.begin(), ns.end());
    state.counters["median_us"] = ns[ns.size() / 2] / 1000.0;
    state.counters["p99_us"] = ns[std::min(ns.size() - 1, ns.size() * 99 / 100)] / 1000.0;
  }
}
BENCHMARK(BM_FeedFullSample)->UseRealTime();

// A 300 nm, 75 min demo flight sampled every 0.5 s of flight time (about 10,000 samples).
void BM_DemoFlight(benchmark::State& state) {
  std::size_t samples = 0;
  for (auto _ : state) {
    auto clock = std::make_shared<acars::FakeClock>();
    acars::sim::DemoSource demo(booking(), 1.0, -160, 0.5, clock);
    FlightTracker tr([clock] { return clock->wall(); });
    tr.use_booking(booking());
    tr.set_jump_check(false);
    const double end_s = demo.plan().parked_s + 120;
    samples = 0;
    for (;;) {
      auto s = demo.read();
      if (!s) break;
      tr.feed(*s);
      ++samples;
      if (tr.done() || s->t > end_s) break;
      clock->advance(0.5);
    }
    benchmark::DoNotOptimize(tr.event_log().size());
  }
  state.counters["samples"] = static_cast<double>(samples);
}
BENCHMARK(BM_DemoFlight)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
