// Cost of the flight voice's step on every sample in the cruise: the captain's wait, the
// weather watch's clock and the alert and aircraft checks, with nothing to say, as it runs on
// the tracking worker beside FlightTracker::feed (bench_tracker).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "acars/cabin/voice_flight.hpp"
#include "acars/cabin/voice_front.hpp"
#include "acars/common/clock.hpp"
#include "acars/tracking/tracker.hpp"

namespace {

using acars::Json;
using acars::tracking::Snapshot;
namespace cabin = acars::cabin;

// A speaker that never starts a process.
class Silent final : public cabin::SpeechRunner {
 public:
  void run(const cabin::SpeechCommand&, acars::StopFlag&, const acars::Clock&, double) override {}
};

void FlightVoiceUpdate(benchmark::State& state) {
  const auto record = acars::base::AppSettings(
      Json::parse(R"({"key": "k", "voice_told": true, "voice": {"on": true, "captain": true}})"));
  auto speaker = std::make_shared<cabin::Speaker>(
      cabin::Engine{cabin::EngineKind::kEspeakNg, "espeak-ng"}, 80, nullptr,
      acars::base::Platform::kOther, nullptr, std::make_shared<Silent>());
  auto voice = std::make_shared<cabin::SpokenVoice>(
      [record] { return std::optional<acars::base::AppSettings>(record); }, nullptr, speaker,
      nullptr, acars::base::Platform::kOther, std::make_shared<cabin::Backend>());
  const Json booking = {{"id", 1},
                        {"arrival", {{"icao", "EDDM"}, {"lat", 48.3538}, {"lon", 11.7861}}},
                        {"aircraft", {{"type", "A320"}}}};
  auto clock = std::make_shared<acars::FakeClock>();
  // The weather fetch answers nothing, so a due check costs only its own step.
  cabin::SpokenFlightVoice fv(
      voice, acars::tracking::Booking(booking), [](const Json&) { return std::optional<Json>(); },
      [](const auto&, const auto&, const auto&) { return false; }, clock, false);
  acars::tracking::FlightTracker tracker;
  Snapshot s;
  s.lat = 50.2;
  s.lon = 9.1;
  s.altitude_ft = 35000;
  s.groundspeed_kt = 450;
  s.on_ground = false;
  s.aircraft_icao = "A320";
  s.aircraft_title = "Airbus A320";
  const std::vector<std::string> none;
  for (auto _ : state) {
    clock->advance(0.25);
    s.t += 0.25;
    fv.update(s, none, none, tracker);
  }
  voice->close();
}
BENCHMARK(FlightVoiceUpdate);

}  // namespace

BENCHMARK_MAIN();
