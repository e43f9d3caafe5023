// Crew-centre client: a position report over HTTPS on loopback with a kept
// connection, and the PIREP size budget on a full track.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "acars/crewcentre/crew_centre.hpp"
#include "tests/crewcentre/devcrew_process.hpp"

namespace {

using acars::Json;
namespace cc = acars::crewcentre;

// Measures two separate costs of the crew-centre client: sending a position report, and shrinking
// a PIREP to a byte budget. The first starts a DevCrew and sends it the same JSON over one client
// again and again. The second builds a synthetic 5000-point record once, derives its budget from
// that record's own gzip size, and thins it afresh in each pass. The two share no state, and setup
// stays outside the timed loops.
void BM_PositionReport(benchmark::State& state) {
  cc::test::DevCrew crew;
  cc::ClientIdentity id;
  id.version = "2.8.98";
  id.machine = [] { return std::string(64, 'a'); };
  // The CA bundle comes from the DevCrew itself, so `crew` has to exist before the client is set
  // up.
  id.tls = cc::Tls::with_bundle(crew.ca_file());
  cc::CrewCentre client(crew.https_base(), "dev-token", id);
  const Json position = {{"lat", 50.03331},       {"lon", 8.57055},  {"altitude_ft", 36000},
                         {"groundspeed_kt", 452}, {"heading", 271},  {"vs_fpm", 0},
                         {"ias_kt", 265},         {"fuel_kg", 6400}, {"phase", "cruise"},
                         {"paused", false},       {"sim_rate", 1.0}};
  client.send_position(4711, position);  // opens the connection
  for (auto _ : state) benchmark::DoNotOptimize(client.send_position(4711, position));
}
// Real time is used because a request mostly waits on the other side, which CPU time would leave
// out.
BENCHMARK(BM_PositionReport)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

Json full_track_pirep() {
  Json track = Json::array();
  const char* phases[] = {"taxi out", "takeoff",  "climb", "cruise",
                          "descent",  "approach", "landed"};
  // Points lie 10 s apart: the last, i = 4999, is at t = 49990 s, written as 19:53:10, so the hour
  // never passes 23. The phase index i * 7 / 5000 runs from 0 to 6; for example 714 gives 0 and
  // 715 gives 1.
  for (int i = 0; i < 5000; ++i) {
    int t = i * 10;
    char at[32];
    std::snprintf(at, sizeof at, "2026-12-15T%02d:%02d:%02dZ", 6 + t / 3600, (t / 60) % 60, t % 60);
    track.push_back(Json{{"at", at},
                         {"lat", 50.0 + i * 0.00137},
                         {"lon", 8.5 - i * 0.00211},
                         {"altitude_ft", 1000 + (i * 37) % 35000},
                         {"groundspeed_kt", 250 + i % 200},
                         {"vs_fpm", (i % 40) * 50 - 1000},
                         {"ias_kt", 240 + i % 30},
                         {"fuel_kg", 8000 - i},
                         {"phase", phases[i * 7 / 5000]},
                         {"pitch", 2.5},
                         {"bank", (i % 20) * 0.5},
                         {"flaps", 0.0},
                         {"gear", 0},
                         {"agl_ft", 900 + (i * 37) % 35000},
                         {"heading", (i * 3) % 360}});
  }
  return Json{{"booking_id", 4711}, {"landing_rate", -142}, {"track", track}};
}

void BM_PirepWithinBudget(benchmark::State& state) {
  const Json pirep = full_track_pirep();
  // A budget the full track does not meet, so the thinning runs.
  const std::size_t budget = cc::gzip_size(pirep) * 3 / 4;
  for (auto _ : state) benchmark::DoNotOptimize(cc::pirep_within_budget(pirep, budget));
  // This is the size of the record before thinning, not of the result.
  state.counters["gzip_bytes"] = static_cast<double>(cc::gzip_size(pirep));
}
BENCHMARK(BM_PirepWithinBudget)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
