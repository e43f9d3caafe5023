// Cost of FlightTracker::pirep for the largest record it sends: 5,000 track points, 1,000
// events (many of them structured texts), 20 touchdowns, engines, flaps, facts and holds.
// Target: under 10 ms.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>

#include "acars/tracking/tracker.hpp"

namespace {

using acars::Json;
using acars::tracking::FlightTracker;
using acars::tracking::Phase;
using acars::tracking::Said;
using acars::tracking::Snapshot;

// Times FlightTracker::pirep on a flight filled beyond the record's limits. A first tracker only
// logs the events; its saved state is then taken as JSON, the track, touchdowns, times and other
// facts are written into it, and from_state turns the result into the tracker that is measured.
// This avoids flying the whole flight sample by sample. All wall times are offsets from this
// constant, and the clock always returns it, so runs get the same input.
constexpr double kWall = 1777636800.0;

// Built through the saved state: the events logged, the rest of the flight written in.
std::unique_ptr<FlightTracker> maximal_flight() {
  const auto clock = [] { return kWall; };
  FlightTracker tr(clock);
  Json track = Json::array();
  Snapshot s{};
  s.altitude_ft = 35000;
  s.groundspeed_kt = 450;
  s.vs_fpm = 0;
  s.fuel_kg = 8000;
  s.ias_kt = 280;
  s.pitch_deg = 2.5;
  s.bank_deg = 0.3;
  s.flaps = 0;
  s.gear_down = false;
  s.agl_ft = 34000;
  // More points than the record takes, so the slice is part of the cost.
  for (int i = 0; i < 6000; ++i) {
    s.t = i * 10.0;
    s.lat = 50 + i * 0.001;
    s.lon = 8 + i * 0.0015;
    s.heading = std::fmod(i * 0.7, 360.0);
    // 6000 steps of 1.3 kg take 8000 kg down to about 200, so the fuel never goes negative.
    s.fuel_kg -= 1.3;
    // Every 97th point, starting with the first, is marked as descent, so the phase changes along
    // the track. A sample for which track_point returns nothing is skipped.
    if (auto p = acars::tracking::track_point(s, i % 97 == 0 ? Phase::kDescent : Phase::kCruise,
                                              kWall + s.t))
      track.push_back(p->to_json());
  }
  // 1500 events are more than the 1000 named in the label. Even ones are structured texts with
  // values to fill in, odd ones plain strings, 750 of each.
  for (int i = 0; i < 1500; ++i) {
    if (i % 2 == 0)
      tr.log(
          "check",
          Said("Bank angle {bank} degrees at {where}", {{"bank", 35 + i % 10}, {"where", "FL350"}}),
          kWall + i);
    else
      tr.log("lights", "Landing lights on at " + std::to_string(i) + " ft", kWall + i);
  }
  // Taken only after the logging, because the events reach the final tracker through this state.
  Json state = tr.to_state();
  state["track"] = std::move(track);
  Json touchdowns = Json::array();
  for (int i = 0; i < 20; ++i)
    touchdowns.push_back(Json{{"at", "2026-05-01T12:00:00Z"},
                              {"kind", i == 0 ? "landing" : "bounce"},
                              {"vs_fpm", -120 - i},
                              {"g", 1.21},
                              {"speed_kt", 131},
                              {"pitch", 4.1},
                              {"bank", 0.4},
                              {"lat", 50.1},
                              {"lon", 8.5}});
  state["touchdowns"] = std::move(touchdowns);
  state["phase"] = "arrived";
  // These times use the same seconds as the track: its last point is at 59990, just before
  // block-on at 60000.
  state["block_off"] = 0.0;
  state["block_on"] = 60000.0;
  state["_takeoff_t"] = 600.0;
  state["_touchdown_t"] = 59400.0;
  state["fuel_start"] = 9000.0;
  state["fuel_takeoff"] = 8800.0;
  state["fuel_landing"] = 1200.0;
  state["fuel_end"] = 1100.0;
  // The wall times match the flight times above plus kWall: takeoff at 600 becomes kWall + 600.
  // Change both together.
  state["_wall"] = {{"start", kWall - 600},       {"block_off", kWall},
                    {"taxi", kWall + 100},        {"takeoff", kWall + 600},
                    {"touchdown", kWall + 59400}, {"block_on", kWall + 60000}};
  state["engines_at_start"] = Json::array({false, false});
  Json engines = Json::array();
  // The pattern repeats every four entries: engine 1 on, engine 2 on, engine 1 off, engine 2 off.
  for (int i = 0; i < 60; ++i)
    engines.push_back(Json::array({1 + i % 2, i % 4 < 2 ? "on" : "off", kWall + i}));
  state["engine_events"] = std::move(engines);
  state["flaps_at"] = {{"takeoff", 1}, {"landing", 4}, {"parked", 0}};
  state["facts"] = {
      {"max_alt_ft", 35000}, {"max_g", 1.31}, {"burn_kg", {{"climb", 1800}, {"cruise", 5000}}}};
  // The 750 for bank equals the number of check events logged above.
  state["checks"] = {{"overspeed", 3}, {"bank", 750}, {"lights", 0}};
  Json holds = Json::array();
  for (int i = 0; i < 10; ++i)
    holds.push_back(Json{{"level_ft", 9000}, {"minutes", 8}, {"laps", 2}, {"lat", 50}, {"lon", 8}});
  state["arrival_state"] = Json{{"holds", std::move(holds)}};
  return FlightTracker::from_state(state, clock);
}

void BM_PirepMaximalFlight(benchmark::State& state) {
  const auto tr = maximal_flight();
  for (auto _ : state) {
    // The record is also destroyed inside the loop, so freeing it is part of the measured time.
    Json p = tr->pirep();
    benchmark::DoNotOptimize(p);
  }
  // Fixed text, not counted from the record.
  state.SetLabel("5000 track points, 1000 events");
}
BENCHMARK(BM_PirepMaximalFlight)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
