/*
 * Cleans text to plain ASCII, queues it and speaks it through one child process per sentence.
 * `say` puts each cleaned sentence in the queue under `mu_`; a single thread, started by the first
 * accepted sentence, drops expired items, takes the next, runs its optional chime and gives the
 * engine's command line to the runner. The engine is fixed at construction, while the volume is
 * atomic and read just before speaking. Both sides share `cut_`: callers set it to end the current
 * sentence, and the thread clears it when it takes the next item. After `close` no sentence is
 * accepted.
 */
#include "acars/cabin/voice_speaker.hpp"

#include <signal.h>
#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <fmt/format.h>

#include "acars/cabin/sound.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/process.hpp"
#include "acars/common/thread.hpp"

namespace acars::cabin {

// ---------------------------------------------------------------- settings

VoiceSettings voice_settings(const base::AppSettings* record) {
  return record ? record->voice() : VoiceSettings{};
}

bool with_voice_settings(base::AppSettings& record, const Json& changes) {
  // The merge starts from the record's present block, so keys absent from `changes` keep their
  // values, and a `changes` that is no object leaves the block as it was before it is read again.
  Json block = base::settings::to_json(record.voice());
  if (changes.is_object())
    for (const char* key : {"on", "volume", "captain", "weather_chime"})
      if (auto it = changes.find(key); it != changes.end()) block[key] = *it;
  return record.set_voice(base::settings::read_voice(block));
}

// ---------------------------------------------------------------- cleaning

namespace {

bool kept_mark(char c) {
  return c == '.' || c == ',' || c == ';' || c == ':' || c == '?' || c == '!' || c == '\'' ||
         c == '-';
}
bool letter_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The text decomposed by compatibility (NFKD) with everything outside ASCII dropped; invalid
// UTF-8 bytes are dropped too.
std::string ascii_of(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  utf8proc_int32_t decomposed[32];
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) {  // an invalid byte: skip it
      ++p;
      --left;
      continue;
    }
    p += n;
    left -= n;
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
      continue;
    }
    int last_class = 0;
    // An accented letter such as e-acute becomes "e" and a combining accent, of which only the "e"
    // is ASCII and survives.
    const utf8proc_ssize_t got = utf8proc_decompose_char(
        cp, decomposed, 32, static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT),
        &last_class);
    // The library gives a negative count on an error and the needed length when the buffer is too
    // small, so the loop is bounded by `got` and by the 32 entries.
    for (utf8proc_ssize_t i = 0; i < got && i < 32; ++i)
      if (decomposed[i] >= 0 && decomposed[i] < 0x80)
        out.push_back(static_cast<char>(decomposed[i]));
  }
  return out;
}

}  // namespace

std::string sanitise(std::string_view text, std::size_t limit) {
  const std::string ascii = ascii_of(text);
  // Steps 2 and 3: every other run becomes one blank, white space runs fold into one.
  std::string folded;
  folded.reserve(ascii.size());
  // "Gate (B12) / ok" becomes "Gate B12 ok": a bracket or slash turns into a blank, and a blank
  // after a blank is not added.
  for (char c : ascii) {
    const bool keep = letter_or_digit(c) || kept_mark(c);
    if (keep) {
      folded.push_back(c);
    } else if (folded.empty() || folded.back() != ' ') {
      folded.push_back(' ');
    }
  }
  // Skipping to the first letter or digit also means the result can't start with "-", which an
  // engine could read as an option on its command line.
  std::size_t start = 0;
  while (start < folded.size() && !letter_or_digit(folded[start])) ++start;
  std::size_t end = folded.size();
  while (end > start && folded[end - 1] == ' ') --end;
  std::string out = folded.substr(start, end - start);
  if (out.size() > limit) {
    // The last blank is searched after the cut, so the final word goes even when it ended right at
    // the limit: "ab cd ef" with limit 5 gives "ab". A text with no blank keeps its first `limit`
    // characters.
    out.resize(limit);
    if (const auto blank = out.rfind(' '); blank != std::string::npos) out.resize(blank);
    while (!out.empty() && out.back() == ' ') out.pop_back();
  }
  return out;
}

// ---------------------------------------------------------------- engines

std::string_view Engine::name() const noexcept {
  switch (kind) {
    case EngineKind::kSapi:
      return "sapi";
    case EngineKind::kSay:
      return "say";
    case EngineKind::kSpdSay:
      return "spd-say";
    case EngineKind::kEspeakNg:
      return "espeak-ng";
    case EngineKind::kEspeak:
      return "espeak";
  }
  return "";
}

EngineSearch EngineSearch::system() {
  return {[](const std::string& name) { return find_on_path(name); },
          [](const std::string& name) -> std::optional<std::string> {
            if (const char* v = std::getenv(name.c_str())) return std::string(v);
            return std::nullopt;
          },
          [](const std::string& path) {
            std::error_code ec;
            return std::filesystem::is_regular_file(path, ec);
          }};
}

std::optional<Engine> find_engine(base::Platform platform, const EngineSearch& search) {
  const auto look = [&](const std::string& name) -> std::optional<std::string> {
    // The hooks of a search may be unset; an unset one counts as finding nothing, since calling an
    // empty std::function would throw.
    return search.on_path ? search.on_path(name) : std::nullopt;
  };
  switch (platform) {
    case base::Platform::kWindows: {
      for (const char* name : {"powershell.exe", "powershell"})
        if (auto p = look(name)) return Engine{EngineKind::kSapi, *p};
      // The search path comes first, then the fixed place under the system folder. With SystemRoot
      // set to D:\Win the file tried is D:\Win\System32\WindowsPowerShell\v1.0\powershell.exe; an
      // unset or empty variable keeps the default root.
      std::string root = "C:\\Windows";
      if (search.env)
        if (auto v = search.env("SystemRoot"); v && !v->empty()) root = *v;
      const std::string file = root + "\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
      if (search.exists && search.exists(file)) return Engine{EngineKind::kSapi, file};
      return std::nullopt;
    }
    case base::Platform::kMacos:
      if (auto p = look("say")) return Engine{EngineKind::kSay, *p};
      return std::nullopt;
    case base::Platform::kOther:
      break;
  }
  // The order is the preference: the first program found is taken and the later ones are not
  // looked for.
  const std::pair<const char*, EngineKind> linux_engines[] = {{"spd-say", EngineKind::kSpdSay},
                                                              {"espeak-ng", EngineKind::kEspeakNg},
                                                              {"espeak", EngineKind::kEspeak}};
  for (const auto& [name, kind] : linux_engines)
    if (auto p = look(name)) return Engine{kind, *p};
  return std::nullopt;
}

SpeechCommand command(const Engine& engine, std::string_view sentence, int volume) {
  const int v = std::clamp(volume, 0, 100);
  const double g = gain(v);
  const std::string text(sentence);
  // The amplitude of a gain scaled to `full`: rounded, at least 1, 0 only when silent.
  const auto scaled = [&](double full) {
    // The floor of 1 keeps a quiet setting audible: a gain of 0.001 on a scale of 200 rounds to 0
    // and is raised to 1.
    return v == 0 ? 0 : std::max(1, static_cast<int>(std::lround(g * full)));
  };
  switch (engine.kind) {
    case EngineKind::kSapi: {
      // The sentence travels only in the environment, so no text can become script.
      const std::string script = fmt::format(
          "Add-Type -AssemblyName System.Speech; "
          "$s = New-Object System.Speech.Synthesis.SpeechSynthesizer; "
          "try {{ $v = $s.GetInstalledVoices() | Where-Object {{ $_.Enabled -and "
          "$_.VoiceInfo.Culture.Name -like 'en*' }} | Select-Object -First 1; "
          "if ($v) {{ $s.SelectVoice($v.VoiceInfo.Name) }} }} catch {{}}; "
          "$s.Volume = {}; $s.Speak($env:{})",
          scaled(100), speech::kTextVariable);
      return {{engine.program, "-NoProfile", "-NonInteractive", "-Command", script},
              {{std::string(speech::kTextVariable), text}}};
    }
    case EngineKind::kSay:
      // Text between "[[" and "]]" is a command to this engine, so `sentence` has to be cleaned
      // first; `sanitise` drops brackets.
      return {{engine.program, fmt::format("[[volm {:.4f}]] {}", g, text)}, {}};
    case EngineKind::kSpdSay:
      // This engine takes -100 to 100, so the volume is stretched linearly and not through the
      // gain: 75 gives 50. With "-w" the process lasts until the sentence is spoken, which the
      // runner's wait and the one-at-a-time queue depend on.
      return {{engine.program, "-w", "-l", "en", "-i", std::to_string(2 * v - 100), text}, {}};
    case EngineKind::kEspeakNg:
    case EngineKind::kEspeak:
      return {{engine.program, "-v", "en", "-a", std::to_string(scaled(200)), text}, {}};
  }
  throw BadValue("unknown speech engine");
}

// ---------------------------------------------------------------- running one sentence

void SpeechRunner::run(const SpeechCommand& cmd, StopFlag& cut, const Clock& clock, double max_s) {
  DetachedSpec spec;
  spec.argv = cmd.argv;
  if (!cmd.env.empty()) {
    // The process environment is copied first and the command's variables are written over it, so
    // the child keeps the inherited ones and the sentence wins over an inherited variable of the
    // same name.
    std::map<std::string, std::string> env;
    for (char** e = environ; e && *e; ++e) {
      const std::string_view entry(*e);
      const auto eq = entry.find('=');
      if (eq != std::string_view::npos)
        env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
    for (const auto& [k, val] : cmd.env) env[k] = val;
    spec.env = std::move(env);
  }
  DetachedChild child = start_detached(spec);
  const double started = clock.monotonic();
  // Waiting in steps of 0.1 s is what lets a cut or the time limit be noticed while the child
  // still speaks.
  while (!child.wait_for(0.1)) {
    if (cut.is_set() || clock.monotonic() - started >= max_s) {
      ::kill(child.pid(), SIGTERM);
      // The second wait has the same limit, so a cut holds the caller for about two grace times at
      // the most, 4 s in all.
      if (!child.wait_for(speech::kEndGraceS)) {
        ::kill(child.pid(), SIGKILL);
        child.wait_for(speech::kEndGraceS);
      }
      return;
    }
  }
}

// ---------------------------------------------------------------- the speaker

Speaker::Speaker(std::optional<Engine> engine, int volume, std::shared_ptr<Clock> clock,
                 base::Platform platform, Log log, std::shared_ptr<SpeechRunner> runner)
    : Speaker(Found{engine ? std::move(engine) : find_engine(platform)}, volume, std::move(clock),
              std::move(log), std::move(runner)) {}

Speaker::Speaker(const EngineSearch& search, int volume, std::shared_ptr<Clock> clock,
                 base::Platform platform, Log log, std::shared_ptr<SpeechRunner> runner)
    : Speaker(Found{find_engine(platform, search)}, volume, std::move(clock), std::move(log),
              std::move(runner)) {}

// Both public constructors end here. Wrapping the engine in `Found` lets an empty result stay
// empty, where an empty optional given to the first constructor asks for a search.
Speaker::Speaker(Found found, int volume, std::shared_ptr<Clock> clock, Log log,
                 std::shared_ptr<SpeechRunner> runner)
    : engine_(std::move(found.engine)),
      volume_(std::clamp(volume, 0, 100)),
      clock_(clock ? std::move(clock) : SystemClock::shared()),
      log_(std::move(log)),
      runner_(runner ? std::move(runner) : std::make_shared<SpeechRunner>()) {}

Speaker::~Speaker() { close(); }

bool Speaker::say(std::string_view sentence, std::string_view key, double ttl_s, bool front,
                  Before before, std::size_t limit) {
  std::string text = sanitise(sentence, limit);
  if (text.empty() || !engine_) return false;
  // The time to live counts from queueing, so time spent waiting behind other sentences uses it
  // up.
  Item item{std::string(key), std::move(text), clock_->monotonic() + ttl_s, std::move(before)};
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    if (!item.key.empty())
      std::erase_if(queue_, [&](const Item& waiting) { return waiting.key == item.key; });
    // The cut is needed only while a sentence is being spoken; otherwise the thread takes the new
    // front item next anyway. Setting the flag under the lock keeps it from hitting the new item,
    // because the thread clears it under the same lock.
    if (front) {
      queue_.push_front(std::move(item));
      if (speaking_) cut_.set();
    } else {
      queue_.push_back(std::move(item));
    }
    while (queue_.size() > speech::kMaxWaiting) {
      // The oldest waiting item goes; one just put in front never does.
      queue_.erase(front ? queue_.begin() + 1 : queue_.begin());
    }
    // The thread starts with the first sentence, under the lock and after the `closed_` check, so
    // two callers can't start two and none starts after `close`.
    if (!thread_.joinable())
      thread_ = start_thread("acars-voice", [this](std::stop_token st) { run(st); });
  }
  wake_.notify_all();
  return true;
}

void Speaker::set_volume(double volume) {
  // NaN and infinity leave the volume as it was; converting them to int would be undefined. Finite
  // values lose their fraction first, so 79.9 gives 79 and 0.9 gives 0, which is silence.
  if (!std::isfinite(volume)) return;
  volume_.store(static_cast<int>(std::clamp(std::trunc(volume), 0.0, 100.0)));
}

void Speaker::stop() {
  std::lock_guard lock(mu_);
  queue_.clear();
  // With nothing being spoken the flag stays set without effect, since the thread clears it when
  // it takes the next item.
  cut_.set();
}

void Speaker::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    queue_.clear();
    cut_.set();
  }
  wake_.notify_all();
  // The join comes after the lock is released, because the thread needs `mu_` to see `closed_` and
  // return. A call from the speaking thread itself skips the join, as a thread can't join itself.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool Speaker::busy() const {
  std::lock_guard lock(mu_);
  return speaking_.has_value() || !queue_.empty();
}

std::vector<std::string> Speaker::waiting() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> keys;
  for (const auto& item : queue_) keys.push_back(item.key);
  return keys;
}

void Speaker::run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    Item item;
    {
      std::unique_lock lock(mu_);
      if (closed_) return;
      const double now = clock_->monotonic();
      // Expiry is checked only before an item is taken; a sentence once started is not ended by
      // it.
      std::erase_if(queue_, [&](const Item& i) { return i.expiry < now; });
      if (queue_.empty()) {
        // A wake-up without a reason is harmless, as the loop checks everything again; the timeout
        // also bounds how long a stop request goes unseen.
        wake_.wait_for(lock, std::chrono::seconds(1));
        continue;
      }
      item = std::move(queue_.front());
      queue_.pop_front();
      // Set under the same lock as the removal from the queue, so `busy` never sees a gap between
      // waiting and speaking.
      speaking_ = item.sentence;
      cut_.clear();
    }
    speak(item);
    std::lock_guard lock(mu_);
    speaking_.reset();
  }
}

void Speaker::speak(const Item& item) {
  if (item.before) {
    try {
      item.before(cut_);
    } catch (...) {
      // A chime that fails never keeps the sentence from being spoken.
    }
  }
  // A cut during the chime also drops the sentence after it.
  if (cut_.is_set()) return;
  // Read after the chime, so a volume changed while it played already counts; 0 drops the sentence
  // without starting a process.
  const int volume = volume_.load();
  if (volume == 0) return;
  try {
    runner_->run(command(*engine_, item.sentence, volume), cut_, *clock_, speech::kMaxS);
  } catch (const std::exception& e) {
    // Only the first failure in the speaker's life is logged, so a broken engine doesn't fill the
    // log. The flag is taken under the lock, but the log is called outside it.
    bool first = false;
    {
      std::lock_guard lock(mu_);
      first = !failure_logged_;
      failure_logged_ = true;
    }
    if (first && log_) log_("The voice couldn't speak (" + error_kind(e) + ").");
  }
}

}  // namespace acars::cabin
