#include "acars/cabin/voice_front.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "acars/common/thread.hpp"
#include "tests/crewcentre/key_test_support.hpp"

namespace acars::cabin {
namespace {

namespace fs = std::filesystem;
using crewcentre::test::TempDir;
using V = std::vector<std::string>;

// Speaks nothing; notes each sentence and returns at once.
class NotingRunner final : public SpeechRunner {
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

class ChimeRecorder final : public Backend {
 public:
  void play(const fs::path& file, int volume, StopFlag&) override {
    std::lock_guard lock(mu);
    plays.emplace_back(file.parent_path().filename().string(), volume);
  }
  std::vector<std::pair<std::string, int>> seen() {
    std::lock_guard lock(mu);
    return plays;
  }

 private:
  std::mutex mu;
  std::vector<std::pair<std::string, int>> plays;
};

bool settled(const std::function<bool()>& ok) {
  for (int i = 0; i < 2000 && !ok(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return ok();
}

struct VoiceRig {
  TempDir dir;
  std::optional<base::AppSettings> record =
      base::AppSettings(Json::parse(R"({"key": "k", "voice": {"volume": 50, "captain": true}})"));
  int saves = 0;
  V logs;
  std::shared_ptr<NotingRunner> runner = std::make_shared<NotingRunner>();
  std::shared_ptr<ChimeRecorder> chimes = std::make_shared<ChimeRecorder>();
  std::optional<Engine> engine = Engine{EngineKind::kEspeakNg, "espeak-ng"};
  std::shared_ptr<SpokenVoice> voice;

  void make() {
    auto speaker = engine ? std::make_shared<Speaker>(engine, 80, nullptr, base::Platform::kOther,
                                                      nullptr, runner)
                          : std::make_shared<Speaker>(EngineSearch{}, 80, nullptr,
                                                      base::Platform::kOther, nullptr, runner);
    voice =
        std::make_shared<SpokenVoice>([this] { return record; },
                                      [this](const std::function<bool(base::AppSettings&)>& fn) {
                                        if (!record) return false;
                                        if (fn(*record)) ++saves;
                                        return true;
                                      },
                                      speaker, [this](const std::string& l) { logs.push_back(l); },
                                      base::Platform::kOther, chimes);
  }
};

TEST(SpokenVoice, TestNoteAndTheOneTimeNotice) {
  VoiceRig rig;
  rig.make();
  EXPECT_EQ(rig.voice->speaker().volume(), 50) << "the settings' volume from the start";
  EXPECT_EQ(rig.voice->note(), "");
  EXPECT_EQ(rig.voice->test(), "Speaking a test sentence.");
  EXPECT_TRUE(settled([&] { return rig.runner->heard().size() == 1; }));
  EXPECT_EQ(rig.runner->heard()[0], sanitise(speech::kTestPhrase));

  rig.voice->flight(Json::object(), {});
  rig.voice->flight(Json::object(), {});
  EXPECT_EQ(rig.logs, V{"The voice reads the arrival weather and alerts aloud during this flight. "
                        "Turn it off or change the volume in Settings \u203a Voice."});
  EXPECT_TRUE(rig.record->voice_told());
  EXPECT_EQ(rig.saves, 1);

  rig.voice->change(Json{{"on", false}});
  EXPECT_FALSE(rig.voice->say("alert", "a")) << "off: nothing is queued";
  EXPECT_EQ(rig.voice->test(), "Speaking a test sentence.") << "the test speaks even when off";

  VoiceRig none;
  none.engine.reset();
  none.make();
  EXPECT_EQ(none.voice->test(), "Not available on this computer.");
  EXPECT_EQ(none.voice->note(), "Not available on this computer.");
  EXPECT_FALSE(none.voice->enabled());
  EXPECT_TRUE(none.voice->weather_chime_enabled()) << "the weather chime needs no engine";
}

TEST(SpokenVoice, TheCaptainsChimeFollowsTheCabinSettingAndTheWeatherChimeDoesNot) {
  VoiceRig rig;
  rig.make();
  const fs::path home = rig.dir.path() / ".chime";
  std::optional<fs::path> cabin_chime;  // off
  rig.voice->set_chime_dir([&] { return cabin_chime; });
  rig.voice->set_chime_home([&] { return std::optional<fs::path>(home); });

  EXPECT_TRUE(rig.voice->announce("Ladies and gentlemen, the weather at Cologne is fine."));
  EXPECT_TRUE(settled([&] { return rig.runner->heard().size() == 1; }));
  EXPECT_EQ(rig.chimes->seen().size(), 0u) << "cabin chime off: no chime before the captain";

  rig.voice->ring();
  EXPECT_TRUE(settled([&] { return rig.chimes->seen().size() == 1; }));
  EXPECT_EQ(rig.chimes->seen()[0], (std::pair<std::string, int>{".chime", 50}));
  EXPECT_TRUE(fs::exists(home / "chime-1.wav"));

  cabin_chime = home;
  EXPECT_TRUE(rig.voice->announce("Once more."));
  EXPECT_TRUE(settled([&] { return rig.chimes->seen().size() == 2; }));
  EXPECT_TRUE(settled([&] { return rig.runner->heard().size() == 2; }));

  rig.voice->change(Json{{"captain", false}});
  EXPECT_FALSE(rig.voice->announce("Not now."));
  rig.voice->change(Json{{"volume", 0}});
  EXPECT_FALSE(rig.voice->weather_chime_enabled());
  EXPECT_TRUE(wait_for_daemons(10)) << "the chime's thread is joined before the process ends";
}

}  // namespace
}  // namespace acars::cabin
