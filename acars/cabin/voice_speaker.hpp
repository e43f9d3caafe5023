#pragma once
// Speech output: the voice settings, the cleaning of every sentence, the speech engine of each
// system with its command line, and `Speaker`, the short queue of sentences spoken one at a
// time by child processes on the thread "acars-voice".
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "acars/base/lang.hpp"
#include "acars/base/settings.hpp"
#include "acars/common/clock.hpp"
#include "acars/common/json.hpp"

namespace acars::cabin {

namespace speech {

inline constexpr std::size_t kMaxChars = 400;
inline constexpr std::size_t kMaxWaiting = 4;
inline constexpr double kMaxS = 60;
inline constexpr double kAlertTtl = 20;
inline constexpr double kCaptainTtl = 600;
inline constexpr std::size_t kCaptainMaxChars = 700;
inline constexpr std::string_view kCaptainCue = "captain_weather";
inline constexpr std::string_view kTextVariable = "NORVANE_SPEAK";
inline constexpr std::string_view kTestPhrase =
    "Norvane voice check. Wind two seven zero at twelve knots. QNH one zero one three.";
// How long a speech process has to end after it was asked to, before it is killed.
inline constexpr double kEndGraceS = 2;

}  // namespace speech

// The voice settings, every key with its default; the settings record reads them.
using VoiceSettings = base::settings::VoiceSettings;

// The `voice` block of a settings record; the defaults for no record.
VoiceSettings voice_settings(const base::AppSettings* record);
// Applies the known keys of `changes` (`on`, `volume`, `captain`, `weather_chime`) to the
// record's `voice` block, read again through the same rules; does not save. Gives whether the
// block changed.
bool with_voice_settings(base::AppSettings& record, const Json& changes);

// The sentence as an engine may be given it: compatibility-decomposed to ASCII, only letters,
// digits, blanks and . , ; : ? ! ' - kept, white space folded, no leading punctuation, and cut
// at `limit` characters without cutting a word in half.
std::string sanitise(std::string_view text, std::size_t limit = speech::kMaxChars);

// The speech engines; 0 is never an engine.
enum class EngineKind : std::uint8_t { kSapi = 1, kSay, kSpdSay, kEspeakNg, kEspeak };

// One speech engine: its kind and the path of its program.
struct Engine {
  EngineKind kind = EngineKind::kEspeakNg;
  std::string program;
  // "sapi", "say", "spd-say", "espeak-ng" or "espeak".
  std::string_view name() const noexcept;
  friend bool operator==(const Engine&, const Engine&) = default;
};

// Where the engine search looks: programs on the search path, environment variables and files.
struct EngineSearch {
  std::function<std::optional<std::string>(const std::string& name)> on_path;
  std::function<std::optional<std::string>(const std::string& name)> env;
  std::function<bool(const std::string& path)> exists;
  // The process's own search path, environment and file system.
  static EngineSearch system();
};

// The engine of a system, or nothing when none is installed.
std::optional<Engine> find_engine(base::Platform platform,
                                  const EngineSearch& search = EngineSearch::system());

// One sentence's command line and the variables added to the process environment.
struct SpeechCommand {
  std::vector<std::string> argv;
  std::map<std::string, std::string> env;
  friend bool operator==(const SpeechCommand&, const SpeechCommand&) = default;
};

// The command that speaks `sentence` at `volume` (clamped to 0-100). The sentence is one
// argument of its own, or for the Windows engine only an environment variable, never part of
// a script or a shell line.
SpeechCommand command(const Engine& engine, std::string_view sentence, int volume);

// Runs one speech command until it ends or `cut` is set; the speaker's seam for tests.
class SpeechRunner {
 public:
  virtual ~SpeechRunner() = default;
  // Speaks; returns when the process ended, was cut, or ran past `max_s` on `clock` (then it
  // is asked to end and killed kEndGraceS later). Throws when it cannot be started.
  virtual void run(const SpeechCommand& cmd, StopFlag& cut, const Clock& clock, double max_s);
};

// The queue of sentences; every member may be called from any thread.
class Speaker {
 public:
  using Log = std::function<void(const std::string& line)>;
  // Called on the speaking thread before its sentence, with the cut flag (the captain's chime).
  using Before = std::function<void(StopFlag& cut)>;

  // No engine: `find_engine` of `platform` chooses it. A null clock is the system clock, a
  // null runner starts real processes.
  Speaker(std::optional<Engine> engine, int volume, std::shared_ptr<Clock> clock,
          base::Platform platform, Log log, std::shared_ptr<SpeechRunner> runner = nullptr);
  // With an engine search instead of the system's.
  Speaker(const EngineSearch& search, int volume, std::shared_ptr<Clock> clock,
          base::Platform platform, Log log, std::shared_ptr<SpeechRunner> runner = nullptr);
  ~Speaker();
  Speaker(const Speaker&) = delete;
  Speaker& operator=(const Speaker&) = delete;

  bool available() const { return engine_.has_value(); }
  const std::optional<Engine>& engine() const { return engine_; }
  // Queues a sentence; false when it cleans to nothing, there is no engine or the speaker is
  // closed. A non-empty key replaces waiting sentences of that key; `front` goes first and
  // cuts the one being spoken. At most kMaxWaiting wait: the oldest others are dropped.
  bool say(std::string_view sentence, std::string_view key, double ttl_s = speech::kAlertTtl,
           bool front = false, Before before = {}, std::size_t limit = speech::kMaxChars);
  // Truncated and clamped to 0-100; used from the next sentence.
  void set_volume(double volume);
  int volume() const { return volume_.load(); }
  // Empties the queue and cuts the sentence being spoken.
  void stop();
  // Ends the speaker for good; waits for the speaking thread.
  void close();
  // While a sentence is spoken or any waits.
  bool busy() const;
  // The keys of the waiting sentences, first to speak first.
  std::vector<std::string> waiting() const;

 private:
  // The engine as chosen, none included.
  struct Found {
    std::optional<Engine> engine;
  };
  Speaker(Found found, int volume, std::shared_ptr<Clock> clock, Log log,
          std::shared_ptr<SpeechRunner> runner);

  struct Item {
    std::string key;
    std::string sentence;
    double expiry;
    Before before;
  };
  void run(std::stop_token stop);
  void speak(const Item& item);

  std::optional<Engine> engine_;
  std::atomic<int> volume_;
  std::shared_ptr<Clock> clock_;
  Log log_;
  std::shared_ptr<SpeechRunner> runner_;

  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::deque<Item> queue_;
  std::optional<std::string> speaking_;
  bool closed_ = false;
  bool failure_logged_ = false;
  StopFlag cut_;
  std::jthread thread_;
};

}  // namespace acars::cabin
