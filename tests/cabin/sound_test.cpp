/*
 * Checks cabin sound from stored settings through to running player programs: settings parsing,
 * volume scaling with its cache of copies, the choice of back end, the announcement queue and
 * process handling. The queue tests put a fake back end behind a real SoundPlayer, so two threads
 * meet: the test enqueues, holds or cancels, while the play blocks elsewhere until it is ended or
 * cut. Those tests follow one order: enqueue, wait until the back end has been asked for the nth
 * file, end that play, wait for idle, then compare the recorded names. Time limits in the queue
 * run on a fake clock, while waiting for threads uses real time. The last tests start real
 * programs to check stopping, the environment handed over and a failed start.
 */
#include "acars/cabin/sound.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <thread>

#include "acars/cabin/chime.hpp"
#include "acars/cabin/wav.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/fd.hpp"
#include "acars/common/files.hpp"
#include "acars/common/process.hpp"
#include "tests/crewcentre/key_test_support.hpp"

namespace acars::cabin {
namespace {

namespace fs = std::filesystem;
using crewcentre::test::TempDir;
using namespace std::chrono_literals;

// ---------------------------------------------------------------- settings and volume

TEST(SoundSettings, EveryKeyFallsBackToItsDefault) {
  // A value of the wrong type gives that key's default and leaves the others alone, so 0 for "on"
  // doesn't mean false. A volume is cut to a whole number and clamped: 55.9 gives 55, 250 gives
  // 100 and -3 gives 0. A language is lowercased, and "engl" or "e1" becomes empty.
  struct Case {
    const char* sounds;
    SoundSettings want;
  } cases[] = {
      {R"(null)", {}},
      {R"({"on": false, "volume": 55.9, "lang": "AR", "chime": false, "mood": false, "told": true})",
       {false, 55, "ar", false, false, true}},
      {R"({"on": 0, "volume": true, "lang": "engl", "chime": "no", "told": 1})", {}},
      {R"({"volume": 250, "lang": "e1"})", {true, 100, "", true, true, false}},
      {R"({"volume": -3, "lang": ""})", {true, 0, "", true, true, false}},
      {R"("loud")", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sounds);
    const base::AppSettings record(Json{{"sounds", Json::parse(c.sounds)}});
    EXPECT_EQ(settings(&record), c.want);
  }
  EXPECT_EQ(settings(nullptr), SoundSettings{});
}

TEST(SoundSettings, WithSettingsTakesOnlyKnownKeysAndStoresTheWholeBlock) {
  base::AppSettings record(Json{{"url", "https://crew.example"}, {"sounds", {{"volume", 40}}}});
  // Input passes through the same clean-up as stored settings: 120 is clamped to 100, "Fi" becomes
  // "fi", the unknown "colour" is dropped and the non-boolean "told" stays false. The result says
  // whether the record changed.
  EXPECT_TRUE(with_settings(
      record, Json{{"volume", 120}, {"lang", "Fi"}, {"colour", "red"}, {"told", "yes"}}));
  EXPECT_EQ(
      record.json(),
      Json::parse(
          R"({"url": "https://crew.example", "sounds": )"
          R"({"on": true, "volume": 100, "lang": "fi", "chime": true, "mood": true, "told": false}})"));
  // 100.7 comes down to 100, which is already stored, so the comparison must be made on the
  // cleaned value and not on the raw input.
  EXPECT_FALSE(with_settings(record, Json{{"volume", 100.7}}))
      << "the same block again is no change";
}

TEST(Volume, GainAndScaledSamples) {
  // The gain is the square of the volume fraction, 0.7 x 0.7 = 0.49, and a volume outside 0 to 100
  // is clamped first.
  EXPECT_DOUBLE_EQ(gain(70), 0.49);
  EXPECT_DOUBLE_EQ(gain(100), 1.0);
  EXPECT_DOUBLE_EQ(gain(0), 0.0);
  EXPECT_DOUBLE_EQ(gain(140), 1.0);
  EXPECT_DOUBLE_EQ(gain(-5), 0.0);
  // 1000, -1001, 32767, -32768 and an odd byte.
  const std::string in("\xe8\x03\x17\xfc\xff\x7f\x00\x80\x01", 9);
  // Halves are cut towards zero: -1001 x 0.5 = -500.5 gives -500. The ninth byte is no whole
  // sample and is left out, hence 8 bytes. The lengths are spelled out because the data holds zero
  // bytes, which would end a plain C string early.
  EXPECT_EQ(scale_samples(in, 0.5),
            std::string("\xf4\x01\x0c\xfe\xff\x3f\x00\xc0", 8));  // 500, -500, 16383, -16384
  // 1000 and -1001 double to 2000 and -2002, but the two extremes must stay at 32767 and -32768,
  // since wrapping round would turn a loud peak into a value of the opposite sign.
  EXPECT_EQ(scale_samples(in, 2.0), std::string("\xd0\x07\x2e\xf8\xff\x7f\x00\x80", 8));  // clamped
}

// A mono WAV of `seconds` at `rate` with every sample `value`.
fs::path make_wav(const fs::path& file, double seconds, std::uint32_t rate = 8000,
                  std::int16_t value = 1000, int width = 2) {
  const auto frames = static_cast<std::size_t>(seconds * rate);
  std::string data;
  for (std::size_t i = 0; i < frames; ++i) {
    if (width == 2) {
      // WAV samples are little-endian, so the low byte goes first.
      data.push_back(static_cast<char>(value & 0xff));
      data.push_back(static_cast<char>((value >> 8) & 0xff));
    } else {
      // 8-bit WAV samples are unsigned with 0x80 as the midpoint, so this width writes silence and
      // ignores `value`.
      data.push_back(static_cast<char>(0x80));
    }
  }
  // The stream is a temporary that closes at the end of this statement, so the file is complete on
  // disk before a caller reads it.
  std::ofstream(file, std::ios::binary) << wav_header(1, width, rate, data.size()) << data;
  return file;
}

TEST(ScaledCopy, MadeOnceNamedByKeyAndVolume) {
  TempDir dir;
  const fs::path src = make_wav(dir.path() / "a.wav", 0.5);
  const fs::path cache = dir.path() / ".volume";
  EXPECT_EQ(scaled_copy(src, 100, cache), src);
  EXPECT_FALSE(fs::exists(cache)) << "no copy at full volume";

  const fs::path copy = scaled_copy(src, 50, cache);
  EXPECT_EQ(copy.parent_path(), cache);
  const std::string name = copy.filename().string();
  // The name is a 16-character key followed by "-50g.wav", which is 8 characters. The volume is
  // part of it, so copies for 50 and 49 can lie side by side.
  ASSERT_EQ(name.size(), 16u + 8u) << name;
  EXPECT_TRUE(name.ends_with("-50g.wav")) << name;
  const std::string bytes = read_text(copy);
  const WavInfo info = read_wav_info(bytes);
  EXPECT_EQ(info.rate, 8000u);
  // 0.5 s at 8000 frames a second is 4000 frames: scaling changes the sample values and leaves the
  // length alone.
  EXPECT_EQ(info.frames(), 4000u);
  EXPECT_EQ(bytes.substr(info.data_offset, 4), std::string("\xfa\x00\xfa\x00", 4))
      << "1000 x 0.25 = 250";

  // Again at the same volume: the same copy, with its time refreshed for the trim.
  fs::last_write_time(copy, fs::file_time_type::clock::now() - 1h);
  // Read back from the file, as a file system may store times more coarsely than the clock gives
  // them.
  const auto before = fs::last_write_time(copy);
  EXPECT_EQ(scaled_copy(src, 50, cache), copy);
  EXPECT_GT(fs::last_write_time(copy), before);
  EXPECT_NE(scaled_copy(src, 49, cache), copy);

  // An 8-bit recording and a missing file play unscaled.
  const fs::path eight = make_wav(dir.path() / "b.wav", 0.1, 8000, 0, 1);
  EXPECT_EQ(scaled_copy(eight, 50, cache), eight);
  EXPECT_EQ(scaled_copy(dir.path() / "gone.wav", 50, cache), dir.path() / "gone.wav");
}

TEST(ScaledCopy, TheTrimDropsTheOldestAndKeepsTheNewCopy) {
  TempDir dir;
  const auto now = fs::file_time_type::clock::now();
  // Ages are set by hand from one shared `now`, so the order of removal doesn't depend on how fast
  // the files are written.
  auto put = [&](const std::string& name, std::size_t size, int hours_old) {
    fs::path p = dir.path() / name;
    std::ofstream(p, std::ios::binary) << std::string(size, 'x');
    fs::last_write_time(p, now - std::chrono::hours(hours_old));
    return p;
  };
  put("old-1g.wav", 300, 5);
  const fs::path keep = put("keep-1g.wav", 300, 4);  // the new copy, older by its clock
  put("mid-1g.wav.part", 200, 3);
  put("new-1g.wav", 100, 1);
  put("other.txt", 5000, 9);
  fs::create_symlink(dir.path() / "old-1g.wav", dir.path() / "link-1g.wav");
  // The four cache files hold 300 + 300 + 200 + 100 = 900 bytes against a limit of 500. Removing
  // the oldest leaves 600, the protected copy is passed over, and removing the .part file leaves
  // 400. other.txt must not count: its 5000 bytes would force new-1g.wav out as well.
  trim_cache(dir.path(), keep, 500);
  EXPECT_FALSE(fs::exists(dir.path() / "old-1g.wav"));
  EXPECT_TRUE(fs::exists(keep));
  EXPECT_FALSE(fs::exists(dir.path() / "mid-1g.wav.part"));
  EXPECT_TRUE(fs::exists(dir.path() / "new-1g.wav")) << "400 bytes fit; the trim stops there";
  EXPECT_TRUE(fs::exists(dir.path() / "other.txt"));
  trim_cache(dir.path() / "missing", keep, 0);  // no folder: nothing happens
}

TEST(Duration, FramesOverRateOrZero) {
  TempDir dir;
  EXPECT_DOUBLE_EQ(duration(make_wav(dir.path() / "a.wav", 2.5)), 2.5);
  // Unreadable content and a missing file both give 0 and don't throw, so a caller needs no error
  // handling but can't tell the two apart.
  std::ofstream(dir.path() / "b.wav") << "not a wav";
  EXPECT_EQ(duration(dir.path() / "b.wav"), 0.0);
  EXPECT_EQ(duration(dir.path() / "none.wav"), 0.0);
}

// ---------------------------------------------------------------- back-end choice

TEST(ChooseBackend, EachSystemsLine) {
  // `present` stands for the programs found on the path, and the expected choice follows a fixed
  // preference: pw-play, then paplay, then aplay on Linux, and afplay on macOS. A program
  // belonging to another platform is ignored even when it is there. pw-play and afplay get the
  // squared gain 0.49, while paplay gets the plain fraction of 65536: 0.7 x 65536 = 45875.2, cut
  // to 45875. aplay gets no volume at all, which is why it needs a scaled copy.
  struct Case {
    const char* name;
    Platform platform;
    std::set<std::string> present;
    std::string backend;
    bool scaled;
    std::vector<std::string> line;  // at volume 70 for "/x.wav"
  } cases[] = {
      {"linux, all",
       Platform::kOther,
       {"pw-play", "paplay", "aplay"},
       "pw-play",
       false,
       {"/bin/pw-play", "--volume=0.4900", "/x.wav"}},
      {"linux, paplay",
       Platform::kOther,
       {"paplay", "aplay"},
       "paplay",
       false,
       {"/bin/paplay", "--volume=45875", "/x.wav"}},
      {"linux, aplay",
       Platform::kOther,
       {"aplay", "afplay"},
       "aplay",
       true,
       {"/bin/aplay", "-q", "/x.wav"}},
      {"linux, none", Platform::kOther, {"afplay"}, "none", false, {}},
      {"macos",
       Platform::kMacos,
       {"afplay", "aplay"},
       "afplay",
       false,
       {"/bin/afplay", "-v", "0.4900", "/x.wav"}},
      {"macos, none", Platform::kMacos, {"aplay"}, "none", false, {}},
      {"windows", Platform::kWindows, {"aplay"}, "none", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = choose_backend(c.platform, [&](const std::string& n) -> std::optional<std::string> {
      if (c.present.contains(n)) return "/bin/" + n;
      return std::nullopt;
    });
    EXPECT_EQ(b->name(), c.backend);
    EXPECT_EQ(b->needs_scaled_copy(), c.scaled);
    // Just the process back end has a command line to compare. For "none" the cast gives null, and
    // the row must then expect an empty line.
    if (auto* p = dynamic_cast<ProcessBackend*>(b.get()))
      EXPECT_EQ(p->command("/x.wav", 70), c.line);
    else
      EXPECT_TRUE(c.line.empty());
  }
}

// ---------------------------------------------------------------- the queue

// Records every file it is asked to play; a play lasts until the test ends it or it is cut.
class FakeBackend final : public Backend {
 public:
  struct Play {
    std::string file;
    int volume;
    bool cut = false;
  };
  std::string name() const override { return "fake"; }
  // Blocks its caller as a real player would. The index is taken under the lock and names this
  // play from then on. The lock is let go before each wait, so the test can read the records or
  // end the play meanwhile.
  void play(const fs::path& file, int volume, StopFlag& stopped) override {
    std::size_t index;
    {
      std::lock_guard lock(mu);
      index = plays.size();
      plays.push_back({file.filename().string(), volume});
      // Thrown after the play is recorded, so a failed attempt still counts and a test can wait
      // for it.
      if (fail) throw SystemFailure("device gone", 5);
    }
    while (true) {
      if (stopped.wait_for(0.002)) {
        std::lock_guard lock(mu);
        plays[index].cut = true;
        return;
      }
      std::lock_guard lock(mu);
      if (ended > index) return;
    }
  }
  // Ends the play now running.
  void finish() {
    // Every play recorded so far counts as ended, and a later one doesn't: with one play recorded
    // `ended` becomes 1, which releases index 0 but not index 1. A test must therefore wait for a
    // play to start before ending it, or the call has no effect on it.
    std::lock_guard lock(mu);
    ended = plays.size();
  }
  std::vector<Play> seen() {
    // Hands out a copy, so the test can look through it without the lock while the player goes on
    // adding. files() and count() go through here and must not take the lock themselves, as it
    // isn't recursive.
    std::lock_guard lock(mu);
    return plays;
  }
  std::vector<std::string> files() {
    std::vector<std::string> out;
    for (const auto& p : seen()) out.push_back(p.file + (p.cut ? " (cut)" : ""));
    return out;
  }
  std::size_t count() { return seen().size(); }
  // Atomic because the test sets it without the lock while a play may be reading it.
  std::atomic<bool> fail = false;

 private:
  std::mutex mu;
  std::vector<Play> plays;
  std::size_t ended = 0;
};

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(2ms);
  }
  // One last look after the deadline, in case the condition came true during the final sleep.
  return pred();
}

using V = std::vector<std::string>;

// Members are destroyed in reverse order, so `player` stays last: its log callback uses `logs` and
// `log_mu`, and its recordings lie in `dir`. Moving it up would let those go while the player
// still exists.
class Queue : public ::testing::Test {
 protected:
  TempDir dir;
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::vector<std::string> logs;
  std::mutex log_mu;
  std::unique_ptr<SoundPlayer> player =
      std::make_unique<SoundPlayer>(backend, 70, std::nullopt, clock, [this](const std::string& l) {
        std::lock_guard lock(log_mu);
        logs.push_back(l);
      });

  fs::path wav(const std::string& name, double seconds = 0.1) {
    return make_wav(dir.path() / name, seconds);
  }
  // Waits until the fake has been asked for `n` files.
  void plays(std::size_t n) {
    // A failed ASSERT leaves just this helper, not the calling test, which carries on. The count
    // is printed to show how far the queue got.
    ASSERT_TRUE(eventually([&] { return backend->count() >= n; })) << backend->count();
  }
  void idle() {
    ASSERT_TRUE(eventually([&] { return !player->busy(); }));
  }
  // Gives the thread time to do something it must not.
  static void settle() { std::this_thread::sleep_for(50ms); }
};

TEST_F(Queue, HeldItemsWaitATestGoesFirstAndTheRestPlayInOrderUnlessExpired) {
  player->hold(true);
  player->enqueue("pushback", {wav("a.wav")});
  player->enqueue("safety", {wav("b.wav")});
  settle();
  EXPECT_EQ(backend->count(), 0u);
  // Waiting items make the player busy even while it is held, so idle() would time out here.
  EXPECT_TRUE(player->busy());
  player->test({wav("t.wav")});
  plays(1);
  backend->finish();
  settle();
  EXPECT_EQ(backend->files(), V{"t.wav"}) << "still held";
  player->hold(false);
  plays(2);
  backend->finish();
  plays(3);
  backend->finish();
  idle();
  EXPECT_EQ(backend->files(), (V{"t.wav", "a.wav", "b.wav"}));

  // Items keep expiring while held; one that expires exactly now still plays.
  player->hold(true);
  player->enqueue("pushback", {wav("c.wav")});
  player->enqueue("safety", {wav("d.wav")}, 1000.0);
  player->enqueue("gate", {wav("e.wav")}, 10.0);
  // At 900 the item with limit 10 has gone, the one with limit 1000 still has 100 left, and c.wav
  // shows that the default limit reaches this far.
  clock->advance(900);
  player->hold(false);
  plays(4);
  backend->finish();
  plays(5);
  backend->finish();
  idle();
  EXPECT_EQ(backend->files(), (V{"t.wav", "a.wav", "b.wav", "c.wav", "d.wav"}));
}

TEST_F(Queue, AnInterruptCutsWhatPlaysForGood) {
  player->enqueue("approach", {wav("a.wav"), wav("a2.wav")});
  plays(1);
  player->enqueue("pushback", {wav("p.wav")});
  // The last argument makes this an interrupt. It goes ahead of the waiting p.wav and ends the
  // whole approach item, so a2.wav isn't played either.
  player->enqueue("go_around", {wav("g.wav")}, 180.0, true);
  plays(2);
  backend->finish();
  plays(3);
  backend->finish();
  idle();
  EXPECT_EQ(backend->files(), (V{"a.wav (cut)", "g.wav", "p.wav"}));
}

TEST_F(Queue, HoldingCutsTheItemPlaying) {
  player->enqueue("cruise", {wav("a.wav")});
  plays(1);
  player->hold(true);
  // The cut is awaited before the release, so that the hold is known to have taken effect and the
  // check below really tests whether the item returns.
  ASSERT_TRUE(eventually([&] { return backend->seen()[0].cut; }));
  player->hold(false);
  settle();
  EXPECT_EQ(backend->files(), V{"a.wav (cut)"}) << "not put back";
}

TEST_F(Queue, CancelWithStopCutsAndWithoutLetsItFinish) {
  player->enqueue("boarding", {wav("b.wav")});
  player->enqueue("boarding", {wav("b2.wav")});
  plays(1);
  // Without stop, cancelling removes b2.wav from the queue and leaves b.wav playing. With stop,
  // the play is cut too, but just when its cue is the one named.
  player->cancel("boarding", false);
  settle();
  EXPECT_FALSE(backend->seen()[0].cut);
  backend->finish();
  idle();
  EXPECT_EQ(backend->files(), V{"b.wav"}) << "the waiting copy went";

  player->enqueue("safety", {wav("s.wav")});
  plays(2);
  player->cancel("boarding", true);
  settle();
  EXPECT_FALSE(backend->seen()[1].cut) << "another cue plays";
  player->cancel("safety", true);
  idle();
  EXPECT_EQ(backend->files(), (V{"b.wav", "s.wav (cut)"}));
}

TEST_F(Queue, MusicGivesWayToAnyOtherAnnouncement) {
  // The recording's length decides whether it counts as music, so the file really holds 180 s of
  // samples: 180 x 8000 x 2 = 2,880,000 bytes.
  player->enqueue("cruise", {wav("music.wav", 180)});
  plays(1);
  player->enqueue("cruise", {wav("again.wav")});
  settle();
  EXPECT_FALSE(backend->seen()[0].cut) << "the same cue waits";
  // Takes again.wav out of the queue without stopping the music, so the cut that follows can come
  // just from the new cue.
  player->cancel("cruise", false);
  player->enqueue("top_of_descent", {wav("tod.wav")});
  plays(2);
  backend->finish();
  idle();
  EXPECT_EQ(backend->files(), (V{"music.wav (cut)", "tod.wav"}));
  // A short recording of a music cue is no music.
  player->enqueue("boarding", {wav("short.wav", 60)});
  plays(3);
  player->enqueue("pushback", {wav("p.wav")});
  settle();
  EXPECT_FALSE(backend->seen()[2].cut);
}

TEST_F(Queue, LongMusicIsDroppedAfterItsChimeWhileAnotherItemWaits) {
  player->set_chime_dir(dir.path() / ".chime");
  player->enqueue("pushback", {wav("p.wav")});
  plays(1);  // the chime
  backend->finish();
  plays(2);
  // At 130 s this counts as music, where 60 s of the same cue did not. It gives way even before it
  // starts: its chime sounds, then the waiting safety item makes the player pass over the
  // recording. That is why three chimes surround just two recordings.
  player->enqueue("boarding", {wav("music.wav", 130)});
  player->enqueue("safety", {wav("s.wav")});
  backend->finish();
  plays(3);  // the boarding chime
  backend->finish();
  plays(4);  // the safety chime
  backend->finish();
  plays(5);
  backend->finish();
  player->set_chime_dir(std::nullopt);
  idle();
  EXPECT_EQ(backend->files(), (V{"chime-1.wav", "p.wav", "chime-1.wav", "chime-1.wav", "s.wav"}));
}

TEST_F(Queue, AtVolumeZeroEverythingIsSkippedAndTheItemLeaves) {
  player->set_chime_dir(dir.path() / ".chime");
  player->set_volume(-20);
  EXPECT_EQ(player->volume(), 0);
  // At zero nothing reaches the back end, not even the chime, yet the item must leave the queue,
  // or idle() would never succeed.
  player->enqueue("gate", {wav("g.wav"), dir.path() / "missing.wav"});
  idle();
  EXPECT_EQ(backend->count(), 0u);
  player->set_volume(250);
  EXPECT_EQ(player->volume(), 100);
  player->set_chime_dir(std::nullopt);
  player->enqueue("gate", {dir.path() / "missing.wav", wav("g.wav")});
  plays(1);
  backend->finish();
  idle();
  EXPECT_EQ(backend->seen()[0].volume, 100);
  EXPECT_EQ(backend->files(), V{"g.wav"}) << "a missing file is skipped";
}

TEST_F(Queue, TheSameErrorIsLoggedOnce) {
  backend->fail = true;
  for (const char* cue : {"pushback", "safety", "gate"}) player->enqueue(cue, {wav("x.wav")});
  // Three attempts show that a failing device doesn't stop the queue: each item is tried and
  // dropped. The log names the error's type and leaves out its message.
  plays(3);
  idle();
  std::lock_guard lock(log_mu);
  EXPECT_EQ(logs, V{"Cabin sound couldn't be played (SystemFailure)."});
}

TEST_F(Queue, StopEmptiesAndCutsAndCloseEndsForGood) {
  player->enqueue("pushback", {wav("p.wav")});
  player->enqueue("safety", {wav("s.wav")});
  plays(1);
  player->stop();
  idle();
  // stop() drops s.wav along with the play, but the player remains usable, as the next item shows.
  EXPECT_EQ(backend->files(), V{"p.wav (cut)"});
  player->enqueue("gate", {wav("g.wav")});
  plays(2);
  player->close();
  // Checked with no wait in between: by the time close() returns, the running play must already
  // have been cut.
  EXPECT_EQ(backend->files(), (V{"p.wav (cut)", "g.wav (cut)"}));
  player->enqueue("arrival", {wav("a.wav")});
  settle();
  EXPECT_EQ(backend->count(), 2u);
  EXPECT_TRUE(player->busy()) << "it stays in the queue unplayed";
}

// A real player program on an endless recording, fed through a pipe, stopped by `stop`.
TEST(RealPlayer, AplayIsStoppedWithinTwoSeconds) {
  const auto aplay = find_on_path("aplay");
  if (!aplay) GTEST_SKIP() << "aplay is not installed (scripts/setup installs it)";
  TempDir dir;
  const fs::path fifo = dir.path() / "endless.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Only the sound device differs from the program's own command line: ALSA's null device.
  auto backend = std::make_shared<ProcessBackend>(
      "aplay", *aplay,
      [](int) {
        return std::vector<std::string>{"-q", "-D", "null"};
      },
      true);
  // Holding both ends, the pipe opens at once for the player and never ends; sound trickles in
  // as a live stream would.
  const UniqueFd held(::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(held);
  const int fd = held.get();
  // The header promises 4,800,000 bytes, which is 300 s of 16-bit mono at 8000 Hz. At most 50
  // writes of 1600 bytes a second take at least a minute to deliver that, so the program can't
  // reach the end by itself during the test.
  const std::string header = wav_header(1, 2, 8000, std::uint64_t{8000} * 600);
  ASSERT_EQ(::write(fd, header.data(), header.size()), static_cast<ssize_t>(header.size()));
  // Declared after `held`, so on an early return the thread is stopped and joined before the
  // descriptor it writes to is closed.
  std::jthread feed([fd](const std::stop_token& st) {
    const std::string silence(1600, '\0');
    while (!st.stop_requested()) {
      // The result is ignored on purpose: if the pipe is full the write fails at once and that
      // piece of silence is simply lost.
      [[maybe_unused]] auto n = ::write(fd, silence.data(), silence.size());
      std::this_thread::sleep_for(20ms);
    }
  });
  SoundPlayer player(backend, 70, std::nullopt);
  player.enqueue("pushback", {fifo});
  ASSERT_TRUE(player.busy());
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(player.busy()) << "the player waits for sound that never comes";
  const auto asked = std::chrono::steady_clock::now();
  player.stop();
  // Waits well past the 2 s allowed, so a slow stop is reported by the time check below and a stop
  // that fails altogether is reported here.
  ASSERT_TRUE(eventually([&] { return !player.busy(); }, 10s));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
  player.close();
  feed.request_stop();
  feed.join();
}

TEST(RealPlayer, ThePlayerNeverSeesTheKey) {
  TempDir dir;
  const char* old = std::getenv("NORVANE_API_KEY");
  // Copied into a string because setenv may invalidate the pointer that getenv returned.
  const std::optional<std::string> kept = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("NORVANE_API_KEY", "secret-key", 1);
  // "sh -c 'env > \"$0\"' <file>": the player writes its environment where the sound would be.
  ProcessBackend player(
      "env", "/bin/sh",
      [](int) {
        return std::vector<std::string>{"-c", "env > \"$0\""};
      },
      false);
  StopFlag stopped;
  const fs::path out = dir.path() / "env.txt";
  // Called directly, without a SoundPlayer. It returns after the shell has ended, so the file is
  // complete when it is read.
  player.play(out, 70, stopped);
  // Restored before the checks, so later tests in this process see the environment as it was.
  if (kept) {
    ::setenv("NORVANE_API_KEY", kept->c_str(), 1);
  } else {
    ::unsetenv("NORVANE_API_KEY");
  }
  const std::string env = read_text(out);
  // Finding PATH proves that the program ran and wrote its environment. Without this, an empty
  // file would pass the check for the key.
  EXPECT_NE(env.find("PATH="), std::string::npos) << env;
  EXPECT_EQ(env.find("secret-key"), std::string::npos) << env;
}

TEST(RealPlayer, AProgramThatCannotStartPlaysNothing) {
  ProcessBackend missing("aplay", "/nonexistent/aplay", nullptr, true);
  StopFlag stopped;
  const auto t0 = std::chrono::steady_clock::now();
  // A failed start must neither throw nor wait for a program that isn't there. The stop()
  // afterwards covers the case where nothing is running.
  missing.play("/x.wav", 70, stopped);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  missing.stop();
}

}  // namespace
}  // namespace acars::cabin
