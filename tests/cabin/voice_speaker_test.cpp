#include "acars/cabin/voice_speaker.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "acars/cabin/wav.hpp"
#include "acars/common/files.hpp"
#include "acars/common/process.hpp"
#include "tests/crewcentre/key_test_support.hpp"

namespace acars::cabin {
namespace {

namespace fs = std::filesystem;
using crewcentre::test::TempDir;
using V = std::vector<std::string>;
using base::Platform;

TEST(VoiceSettingsBlock, ReadAndChangedByItsRules) {
  EXPECT_EQ(voice_settings(nullptr), VoiceSettings{});
  base::AppSettings record(Json::parse(
      R"({"key": "k", "voice": {"on": 1, "volume": 55.9, "captain": true, "weather_chime": "x"}})"));
  const VoiceSettings read = voice_settings(&record);
  EXPECT_TRUE(read.on) << "a number is no flag";
  EXPECT_EQ(read.volume, 55) << "truncated";
  EXPECT_TRUE(read.captain);
  EXPECT_TRUE(read.weather_chime);

  EXPECT_TRUE(with_voice_settings(record, Json{{"volume", 250}, {"on", false}, {"other", 1}}));
  EXPECT_EQ(record.json()["voice"],
            Json::parse(R"({"on": false, "volume": 100, "captain": true, "weather_chime": true})"));
  EXPECT_FALSE(with_voice_settings(record, Json{{"volume", 100}})) << "nothing changed";
  EXPECT_TRUE(with_voice_settings(record, Json{{"volume", true}}));
  EXPECT_EQ(record.voice().volume, 80) << "a flag is no volume: the default";
}

TEST(Sanitise, Cases) {
  struct Case {
    std::string in;
    std::size_t limit;
    std::string out;
  };
  const std::string long_words = [] {
    std::string s;
    while (s.size() < 450) s += "abcdefghi ";
    return s.substr(0, 450);
  }();
  const Case cases[] = {
      {"Fran\xC3\xA7ois at the gate", 400, "Francois at the gate"},
      {"Wind <calm> now!", 400, "Wind calm now!"},
      {"Ready? Go!", 400, "Ready? Go!"},
      {"...  -- Runway   two\tseven", 400, "Runway two seven"},
      {"QNH 1013; FL350, o'clock - ok", 400, "QNH 1013; FL350, o'clock - ok"},
      {"\xEF\xBC\xA1\xEF\xBC\xA2 \xE2\x84\x96 5", 400,
       "AB No 5"},  // full-width and the numero sign
      {"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC end", 400, "cafe end"},
      {"\xFF\xFE broken bytes", 400, "broken bytes"},
      {"", 400, ""},
      {"!!!", 400, ""},
      {"one two three", 9, "one two"},
      {"unbroken", 4, "unbr"},
      {long_words, 400, long_words.substr(0, 399)},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitise(c.in, c.limit), c.out) << c.in;
}

TEST(FindEngine, EachSystemsSearch) {
  const auto search = [](const std::set<std::string>& on_path,
                         const std::optional<std::string>& root,
                         const std::set<std::string>& files) {
    return EngineSearch{[on_path](const std::string& n) -> std::optional<std::string> {
                          if (on_path.contains(n)) return "/bin/" + n;
                          return std::nullopt;
                        },
                        [root](const std::string& n) -> std::optional<std::string> {
                          return n == "SystemRoot" ? root : std::nullopt;
                        },
                        [files](const std::string& p) { return files.contains(p); }};
  };
  const std::string system_ps = "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
  struct Case {
    Platform platform;
    EngineSearch search;
    std::optional<Engine> want;
  };
  const Case cases[] = {
      {Platform::kWindows, search({"powershell", "say"}, {}, {}),
       Engine{EngineKind::kSapi, "/bin/powershell"}},
      {Platform::kWindows, search({}, {}, {system_ps}), Engine{EngineKind::kSapi, system_ps}},
      {Platform::kWindows,
       search({}, "D:\\Win", {"D:\\Win\\System32\\WindowsPowerShell\\v1.0\\powershell.exe"}),
       Engine{EngineKind::kSapi, "D:\\Win\\System32\\WindowsPowerShell\\v1.0\\powershell.exe"}},
      {Platform::kWindows, search({}, "D:\\Win", {system_ps}), std::nullopt},
      {Platform::kMacos, search({"say", "espeak"}, {}, {}), Engine{EngineKind::kSay, "/bin/say"}},
      {Platform::kMacos, search({"espeak"}, {}, {}), std::nullopt},
      {Platform::kOther, search({"espeak", "espeak-ng", "spd-say"}, {}, {}),
       Engine{EngineKind::kSpdSay, "/bin/spd-say"}},
      {Platform::kOther, search({"espeak", "espeak-ng"}, {}, {}),
       Engine{EngineKind::kEspeakNg, "/bin/espeak-ng"}},
      {Platform::kOther, search({"espeak"}, {}, {}), Engine{EngineKind::kEspeak, "/bin/espeak"}},
      {Platform::kOther, search({"say", "powershell"}, {}, {}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_engine(c.platform, c.search), c.want);
}

TEST(SpeechCommand, EachEnginesLine) {
  const std::string s = "Wind calm";
  EXPECT_EQ(command({EngineKind::kSpdSay, "/u/spd-say"}, s, 80).argv,
            (V{"/u/spd-say", "-w", "-l", "en", "-i", "60", s}));
  EXPECT_EQ(command({EngineKind::kSpdSay, "spd-say"}, s, 0).argv[5], "-100");
  EXPECT_EQ(command({EngineKind::kEspeak, "espeak"}, s, 80).argv,
            (V{"espeak", "-v", "en", "-a", "128", s}));
  EXPECT_EQ(command({EngineKind::kEspeakNg, "e"}, s, 5).argv[4], "1") << "never silent above 0";
  EXPECT_EQ(command({EngineKind::kEspeakNg, "e"}, s, 0).argv[4], "0");
  EXPECT_EQ(command({EngineKind::kEspeakNg, "e"}, s, 150).argv[4], "200") << "clamped";
  EXPECT_EQ(command({EngineKind::kSay, "say"}, s, 80).argv, (V{"say", "[[volm 0.6400]] " + s}));

  const auto sapi = command({EngineKind::kSapi, "ps.exe"}, "$(rm -rf); 'quoted'", 80);
  ASSERT_EQ(sapi.argv.size(), 5u);
  EXPECT_EQ((V{sapi.argv.begin(), sapi.argv.begin() + 4}),
            (V{"ps.exe", "-NoProfile", "-NonInteractive", "-Command"}));
  EXPECT_NE(sapi.argv[4].find("$s.Volume = 64;"), std::string::npos) << sapi.argv[4];
  EXPECT_NE(sapi.argv[4].find("$env:NORVANE_SPEAK"), std::string::npos);
  EXPECT_EQ(sapi.argv[4].find("rm -rf"), std::string::npos) << "the sentence is never script";
  EXPECT_EQ(sapi.env,
            (std::map<std::string, std::string>{{"NORVANE_SPEAK", "$(rm -rf); 'quoted'"}}));
  EXPECT_NE(command({EngineKind::kSapi, "p"}, s, 5).argv[4].find("$s.Volume = 1;"),
            std::string::npos);
  EXPECT_NE(command({EngineKind::kSapi, "p"}, s, 0).argv[4].find("$s.Volume = 0;"),
            std::string::npos);
}

// Records every sentence and speaks until told to end it or cut.
class RecordingRunner final : public SpeechRunner {
 public:
  void run(const SpeechCommand& cmd, StopFlag& cut, const Clock&, double) override {
    {
      std::lock_guard lock(mu);
      spoken.push_back(cmd.argv.back());
      started.notify_all();
    }
    while (!cut.wait_for(0.005)) {
      std::lock_guard lock(mu);
      if (ended >= spoken.size()) return;
    }
    std::lock_guard lock(mu);
    cuts.push_back(cmd.argv.back());
  }
  // Waits until `n` sentences have started.
  bool wait_started(std::size_t n) {
    std::unique_lock lock(mu);
    return started.wait_for(lock, std::chrono::seconds(10), [&] { return spoken.size() >= n; });
  }
  void end_current() {
    std::lock_guard lock(mu);
    ended = spoken.size();
  }
  V said() {
    std::lock_guard lock(mu);
    return spoken;
  }
  V cut_ones() {
    std::lock_guard lock(mu);
    return cuts;
  }

 private:
  std::mutex mu;
  std::condition_variable started;
  V spoken, cuts;
  std::size_t ended = 0;
};

struct SpeakerRig {
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<RecordingRunner> runner = std::make_shared<RecordingRunner>();
  V logs;
  std::unique_ptr<Speaker> speaker = std::make_unique<Speaker>(
      Engine{EngineKind::kEspeakNg, "espeak-ng"}, 80, clock, Platform::kOther,
      [this](const std::string& l) { logs.push_back(l); }, runner);
};

bool voice_soon(const std::function<bool()>& ok) {
  for (int i = 0; i < 2000 && !ok(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return ok();
}

TEST(Speaker, QueueKeepsFourReplacesByKeyAndPutsATestInFront) {
  SpeakerRig rig;
  ASSERT_TRUE(rig.speaker->say("first", "a1"));
  ASSERT_TRUE(rig.runner->wait_started(1));
  for (const char* k : {"a2", "a3", "a4", "a5", "a6"}) EXPECT_TRUE(rig.speaker->say(k, k));
  EXPECT_EQ(rig.speaker->waiting(), (V{"a3", "a4", "a5", "a6"})) << "the oldest waiting dropped";
  EXPECT_TRUE(rig.speaker->say("newer four", "a4"));
  EXPECT_EQ(rig.speaker->waiting(), (V{"a3", "a5", "a6", "a4"})) << "same key replaces";

  // The test sentence cuts the one being spoken at once, so it may already have left the queue.
  EXPECT_TRUE(rig.speaker->say("check", "test", 30, true));
  ASSERT_TRUE(rig.runner->wait_started(2));
  EXPECT_EQ(rig.speaker->waiting(), (V{"a5", "a6", "a4"}))
      << "the test went in front and made room";
  EXPECT_EQ(rig.runner->cut_ones(), V{"first"}) << "the sentence being spoken is cut";
  EXPECT_EQ(rig.runner->said(), (V{"first", "check"}));
  EXPECT_TRUE(rig.speaker->busy());

  rig.speaker->stop();
  EXPECT_TRUE(voice_soon([&] { return !rig.speaker->busy(); }));
  EXPECT_EQ(rig.runner->said().size(), 2u) << "stop empties the queue";
  EXPECT_FALSE(rig.speaker->say("  !! ", "x")) << "nothing left to say";
  rig.speaker->close();
  EXPECT_FALSE(rig.speaker->say("later", "x"));
}

TEST(Speaker, ASentenceWhoseLifeRanOutIsDroppedUnspoken) {
  SpeakerRig rig;
  ASSERT_TRUE(rig.speaker->say("long one", "a", 20));
  ASSERT_TRUE(rig.runner->wait_started(1));
  ASSERT_TRUE(rig.speaker->say("alert", "b", 20));
  ASSERT_TRUE(rig.speaker->say("weather", "c", 60));
  rig.clock->advance(21);
  rig.runner->end_current();
  ASSERT_TRUE(rig.runner->wait_started(2));
  rig.runner->end_current();
  EXPECT_TRUE(voice_soon([&] { return !rig.speaker->busy(); }));
  EXPECT_EQ(rig.runner->said(), (V{"long one", "weather"}));
}

TEST(Speaker, VolumeZeroSpeaksNothingAndNoEngineQueuesNothing) {
  SpeakerRig rig;
  rig.speaker->set_volume(-3);
  EXPECT_EQ(rig.speaker->volume(), 0);
  ASSERT_TRUE(rig.speaker->say("quiet", "a"));
  EXPECT_TRUE(voice_soon([&] { return !rig.speaker->busy(); }));
  EXPECT_EQ(rig.runner->said(), V{});

  Speaker none(EngineSearch{}, 80, rig.clock, Platform::kOther, {}, rig.runner);
  EXPECT_FALSE(none.available());
  EXPECT_FALSE(none.say("hello", "a"));
}

TEST(Speaker, AFailureToSpeakIsLoggedOnce) {
  TempDir dir;
  std::vector<std::string> logs;
  std::mutex mu;
  Speaker speaker(Engine{EngineKind::kEspeakNg, (dir.path() / "missing").string()}, 80, nullptr,
                  Platform::kOther, [&](const std::string& l) {
                    std::lock_guard lock(mu);
                    logs.push_back(l);
                  });
  ASSERT_TRUE(speaker.say("one", "a"));
  EXPECT_TRUE(voice_soon([&] { return !speaker.busy(); }));
  ASSERT_TRUE(speaker.say("two", "b"));
  EXPECT_TRUE(voice_soon([&] { return !speaker.busy(); }));
  std::lock_guard lock(mu);
  EXPECT_EQ(logs, V{"The voice couldn't speak (SystemFailure)."});
}

// A fake engine program that writes its arguments, one a line, into `record`; with `hang` it
// then ignores the request to end and sleeps.
fs::path fake_engine(const fs::path& folder, const std::string& name, const fs::path& record,
                     bool hang) {
  fs::create_directories(folder);
  fs::path p = folder / name;
  std::ofstream(p) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '"
                   << record.string() << "'\nprintf 'ENV=%s\\n' \"$NORVANE_SPEAK\" >> '"
                   << record.string() << "'\n"
                   << (hang ? "trap '' TERM\nwhile :; do sleep 0.05; done\n" : "");
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

TEST(SpeechRunner, RealProcessesGetTheirArgumentVectorsAndTheSentenceIsNeverAShellLine) {
  TempDir dir;
  const std::string sentence = "Wind $(touch pwned) two; seven";
  for (const auto kind : {EngineKind::kSapi, EngineKind::kSay, EngineKind::kSpdSay,
                          EngineKind::kEspeakNg, EngineKind::kEspeak}) {
    const fs::path record = dir.path() / "record.txt";
    fs::remove(record);
    const Engine engine{kind, fake_engine(dir.path() / "bin", "engine", record, false).string()};
    const SpeechCommand cmd = command(engine, sentence, 80);
    StopFlag cut;
    SystemClock clock;
    SpeechRunner{}.run(cmd, cut, clock, 60);
    V want(cmd.argv.begin() + 1, cmd.argv.end());
    want.push_back("ENV=" + (kind == EngineKind::kSapi ? sentence : std::string()));
    std::string lines = read_text(record);
    V got;
    for (std::size_t at = 0; at < lines.size();) {
      const auto nl = lines.find('\n', at);
      got.push_back(lines.substr(at, nl - at));
      at = nl + 1;
    }
    EXPECT_EQ(got, want) << engine.name();
  }
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists(dir.path() / "bin" / "pwned"));
}

TEST(SpeechRunner, AHangingEngineIsEndedAtTheCapAndKilledTwoSecondsAfterACut) {
  TempDir dir;
  const fs::path record = dir.path() / "record.txt";
  const Engine engine{EngineKind::kEspeakNg,
                      fake_engine(dir.path() / "bin", "espeak-ng", record, true).string()};
  // The cap: on a fake clock already past 60 s the engine is asked to end at once.
  {
    auto clock = std::make_shared<FakeClock>();
    StopFlag cut;
    std::thread later([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      clock->advance(61);
    });
    const auto t0 = std::chrono::steady_clock::now();
    SpeechRunner{}.run(command(engine, "hang", 80), cut, *clock, 60);
    later.join();
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GT(took, 2.0) << "it ignored the request, so it was killed after the grace";
    EXPECT_LT(took, 5.0);
  }
  // A cut: a speaker's stop ends the process within the grace.
  Speaker speaker(engine, 80, nullptr, Platform::kOther, {});
  ASSERT_TRUE(speaker.say("hang on", "a"));
  ASSERT_TRUE(voice_soon([&] {
    return fs::exists(record) && read_text(record).find("hang on") != std::string::npos;
  }));
  const auto t0 = std::chrono::steady_clock::now();
  speaker.stop();
  ASSERT_TRUE(voice_soon([&] { return !speaker.busy(); }));
  // The two seconds' grace, with the same room for a loaded machine as the cap above.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 5.0);
}

TEST(SpeechRunner, RealEspeakWritesAWavTheWavReaderAccepts) {
  const auto espeak = find_on_path("espeak-ng");
  ASSERT_TRUE(espeak) << "scripts/setup installs espeak-ng";
  TempDir dir;
  const fs::path out = dir.path() / "said.wav";
  SpeechCommand cmd = command({EngineKind::kEspeakNg, *espeak}, sanitise(speech::kTestPhrase), 80);
  cmd.argv.insert(cmd.argv.end() - 1, {"-w", out.string()});
  StopFlag cut;
  SystemClock clock;
  SpeechRunner{}.run(cmd, cut, clock, 60);
  const std::string bytes = read_text(out);
  const WavInfo info = read_wav_info(bytes);
  EXPECT_EQ(info.format, 1);
  EXPECT_EQ(info.width, 2);
  EXPECT_GT(info.data_bytes, 10'000u) << "a second of speech at least";
}

}  // namespace
}  // namespace acars::cabin
