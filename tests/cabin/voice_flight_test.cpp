#include "acars/cabin/voice_flight.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "acars/cabin/voice_front.hpp"
#include "acars/common/thread.hpp"
#include "acars/tracking/tracker.hpp"
#include "tests/crewcentre/key_test_support.hpp"
#include "tests/tracking/state_flight.hpp"
#include "tests/tracking/tracker_probe.hpp"

namespace acars::cabin {
namespace {

namespace fs = std::filesystem;
using crewcentre::test::TempDir;
using tracking::Snapshot;
using V = std::vector<std::string>;

// Speaks nothing; notes each sentence at once.
class HeardRunner final : public SpeechRunner {
 public:
  void run(const SpeechCommand& cmd, StopFlag&, const Clock&, double) override {
    std::lock_guard lock(mu);
    said.push_back(cmd.argv.back());
  }
  V heard() {
    std::lock_guard lock(mu);
    return said;
  }

 private:
  std::mutex mu;
  V said;
};

class Rings final : public Backend {
 public:
  void play(const fs::path&, int, StopFlag&) override { ++rung; }
  std::atomic<int> rung{0};
};

bool in_time(const std::function<bool()>& ok) {
  for (int i = 0; i < 2000 && !ok(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return ok();
}

std::size_t count_of(const V& heard, std::string_view start) {
  return static_cast<std::size_t>(std::count_if(
      heard.begin(), heard.end(), [&](const std::string& s) { return s.starts_with(start); }));
}

struct FlightRig {
  TempDir dir;
  std::optional<base::AppSettings> record = base::AppSettings(
      Json::parse(R"({"key": "k", "voice_told": true, "voice": {"on": true, "captain": true}})"));
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<HeardRunner> runner = std::make_shared<HeardRunner>();
  std::shared_ptr<Rings> rings = std::make_shared<Rings>();
  std::mutex mu;
  V logs, notes;
  std::shared_ptr<SpokenVoice> voice;
  bool wrong_type = false;

  FlightRig() {
    auto speaker = std::make_shared<Speaker>(Engine{EngineKind::kEspeakNg, "espeak-ng"}, 80,
                                             nullptr, base::Platform::kOther, nullptr, runner);
    voice = std::make_shared<SpokenVoice>(
        [this] { return record; },
        [this](const std::function<bool(base::AppSettings&)>& fn) { return record && fn(*record); },
        speaker,
        [this](const std::string& l) {
          std::lock_guard lock(mu);
          logs.push_back(l);
        },
        base::Platform::kOther, rings);
    voice->set_chime_home([this] { return std::optional<fs::path>(dir.path() / ".chime"); });
    voice->set_weather_changed([this](const std::string& n) {
      std::lock_guard lock(mu);
      notes.push_back(n);
    });
  }
  SpokenFlightVoice flight(const Json& booking, WeatherFetch fetch) {
    return SpokenFlightVoice(
        voice, tracking::Booking(booking), std::move(fetch),
        [this](const auto&, const auto&, const auto&) { return wrong_type; }, clock, false);
  }
  V logged() {
    std::lock_guard lock(mu);
    return logs;
  }
};

Snapshot still(double t) {
  Snapshot s = tracking::testing::gate(t);
  return s;
}

TEST(FlightVoice, AnAlertIsSpokenOncePerTwoMinutesAndNeverFromAPausedSample) {
  FlightRig rig;
  auto fv = rig.flight(Json::object(), {});
  tracking::FlightTracker tracker;
  Snapshot paused = still(0);
  paused.paused = true;
  fv.update(paused, {}, {"bank"}, tracker);
  for (int i = 0; i < 60; ++i) {
    rig.clock->advance(1);
    fv.update(still(i), {}, {"stall", "no_phrase"}, tracker);
    // Spoken before the test clock moves on, or its life could run out while it waits.
    if (i == 0) {
      ASSERT_TRUE(in_time([&] { return rig.runner->heard().size() == 1; }));
    }
  }
  rig.clock->advance(61);
  fv.update(still(200), {}, {"stall"}, tracker);
  ASSERT_TRUE(in_time([&] { return rig.runner->heard().size() >= 2; }));
  EXPECT_EQ(rig.runner->heard(), (V{"Stall warning.", "Stall warning."}));

  // The alerts of a voice that is off are dropped, but the captain still speaks (below).
  rig.record->set_voice(base::settings::VoiceSettings{false, 80, true, true});
  rig.clock->advance(500);
  fv.update(still(900), {}, {"stall"}, tracker);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(rig.runner->heard().size(), 2u);
}

TEST(FlightVoice, TheAircraftIsCheckedAtTheGateUntilBlockOff) {
  FlightRig rig;
  rig.wrong_type = true;
  auto fv = rig.flight(Json::object(), {});
  tracking::FlightTracker tracker;
  Snapshot s = still(0);
  fv.update(s, {}, {}, tracker);
  EXPECT_TRUE(rig.runner->heard().empty()) << "no aircraft named yet";
  s.aircraft_icao = "B738";
  fv.update(s, {}, {}, tracker);
  ASSERT_TRUE(in_time([&] { return rig.runner->heard().size() == 1; }));
  EXPECT_EQ(rig.runner->heard()[0], "This aircraft is not the booked type.");
  fv.update(s, {}, {}, tracker);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(rig.runner->heard().size(), 1u) << "checked once for one aircraft";
}

TEST(FlightVoice, ACaptainsAnnouncementTooCloseToTheArrivalIsNeverMade) {
  struct Case {
    double nm;
    std::optional<std::string> spoken;
  };
  // At 400 kt: 50 nm leaves 13.25 minutes (said as fifteen), 40 nm 11.6 (never made).
  const Case cases[] = {{50, "in about fifteen minutes."}, {40, std::nullopt}};
  for (const Case& c : cases) {
    FlightRig rig;
    rig.record->set_voice(base::settings::VoiceSettings{false, 80, true, false});
    const auto to = tracking::testing::ahead(tracking::testing::kFrom, 90, c.nm, 0);
    auto fv = rig.flight(
        Json{{"id", 9}, {"arrival", {{"icao", "EDDK"}, {"lat", to.lat}, {"lon", to.lon}}}}, {});
    tracking::FlightTracker tracker;
    tracking::TrackerProbe::state(tracker).phase = tracking::Phase::kCruise;
    Snapshot s = still(0);
    s.on_ground = false;
    s.altitude_ft = 35'000;
    s.groundspeed_kt = 400;
    fv.update(s, {"top_of_climb"}, {}, tracker);
    rig.clock->advance(179);
    fv.update(s, {}, {}, tracker);
    EXPECT_TRUE(rig.runner->heard().empty()) << "not before 180 s";
    rig.clock->advance(2);
    fv.update(s, {}, {}, tracker);
    const auto& played = tracker.cues_played();
    if (c.spoken) {
      ASSERT_TRUE(in_time([&] { return rig.runner->heard().size() == 1; }));
      EXPECT_TRUE(rig.runner->heard()[0].ends_with(
          "cruising at thirty five thousand feet, and we expect to land in E D D K " + *c.spoken +
          " Please keep your seat belt fastened while seated. Sit back and enjoy the flight."))
          << rig.runner->heard()[0];
      ASSERT_TRUE(played);
      EXPECT_EQ(std::count(played->begin(), played->end(), "captain_weather"), 1);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_TRUE(rig.runner->heard().empty());
    }
    rig.clock->advance(1000);
    fv.update(s, {}, {}, tracker);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_LE(rig.runner->heard().size(), 1u) << "at most once a flight";
  }
}

// A whole scripted flight, the voice fed after every sample as the flight loop feeds it.
TEST(FlightVoice, AScriptedFlightSpeaksEachThingOnce) {
  FlightRig rig;
  double now_t = 0;
  std::optional<double> first_fetch;
  int fetches = 0;
  const WeatherFetch fetch = [&](const Json& id) -> std::optional<Json> {
    EXPECT_EQ(id, 77);
    ++fetches;
    if (!first_fetch) first_fetch = now_t;
    const bool turned = now_t > *first_fetch + 300;
    return Json{{"icao", "LSZH"},
                {"name", "Zurich Airport"},
                {"runway", "14"},
                {"metar", turned ? "LSZH 121320Z 24012KT 9999 FEW030 15/05 Q1012"
                                 : "LSZH 121250Z 27012KT 9999 FEW030 15/05 Q1012"}};
  };
  Json booking = tracking::testing::state_booking();
  booking["id"] = 77;
  auto fv = rig.flight(booking, fetch);
  tracking::testing::Replay replay;
  double last_t = 0;
  const auto script = tracking::testing::long_flight();
  for (const Snapshot& s : script.samples()) {
    now_t = s.t;
    if (last_t > 0) rig.clock->advance(s.t - last_t);
    last_t = s.t;
    replay.feed(s);
    fv.update(s, replay.tr.take_moments(), replay.tr.take_alerts(), replay.tr);
  }
  ASSERT_TRUE(in_time([&] { return count_of(rig.runner->heard(), "Landing rate ") == 1; }));
  const V heard = rig.runner->heard();
  EXPECT_EQ(count_of(heard, "Ladies and gentlemen, this is your captain speaking."), 1u);
  EXPECT_EQ(count_of(heard, "Zurich weather. Wind "), 1u) << "the arrival briefing once";
  EXPECT_EQ(count_of(heard, "Strobes off."), 1u);
  for (const auto& line : heard) {
    if (!line.starts_with("Ladies")) continue;
    EXPECT_NE(line.find("we expect to land in Zurich in about "), std::string::npos) << line;
    EXPECT_NE(line.find("The weather in Zurich: a few clouds, a moderate wind from the"),
              std::string::npos);
  }
  const V logs = rig.logged();
  EXPECT_EQ(std::count(logs.begin(), logs.end(), "Runway to expect at LSZH: 14"), 1);
  EXPECT_NE(std::find(logs.begin(), logs.end(), "New weather at LSZH: wind 240/12 (was 270/12)"),
            logs.end());
  EXPECT_EQ(rig.notes, V{"LSZH: wind 240/12 (was 270/12)"});
  EXPECT_TRUE(in_time([&] { return rig.rings->rung.load() == 1; })) << "the weather chime rang";
  EXPECT_GE(fetches, 4);
  EXPECT_TRUE(wait_for_daemons(10)) << "the chime's thread is joined before the process ends";
}

}  // namespace
}  // namespace acars::cabin
