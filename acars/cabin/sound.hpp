#pragma once
// Cabin sound playback: the `sounds` settings, the volume rule, volume-scaled copies of
// recordings, one playback back-end per system, and the queue of announcements that plays
// one after another on the thread "acars-sound".
#include <sys/types.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "acars/base/lang.hpp"
#include "acars/base/settings.hpp"
#include "acars/common/clock.hpp"
#include "acars/common/json.hpp"

namespace acars::cabin {

// The cabin sound settings, every key with its default (`SoundSettings{}`); the settings record
// reads them.
using SoundSettings = base::settings::SoundSettings;

// Gives a copy of the current settings record, or nothing while signed out.
using SettingsRead = std::function<std::optional<base::AppSettings>()>;
// Changes the current record with `fn` under its owner's lock, and saves it when fn gives true;
// gives false while signed out (there is no record to change).
using SettingsChange = std::function<bool(const std::function<bool(base::AppSettings&)>& fn)>;

// The `sounds` block of a settings record; the defaults for no record.
SoundSettings settings(const base::AppSettings* record);
// Applies the known keys of `changes` to the record's `sounds` block, read again through the
// same rules, and stores the whole block; does not save the file. Gives whether it changed.
bool with_settings(base::AppSettings& record, const Json& changes);

// Cues whose long recordings are music that gives way to any announcement.
inline constexpr std::array<std::string_view, 2> kMusic = {"boarding", "cruise"};
inline constexpr double kMusicMinS = 120;
inline constexpr std::uint64_t kVolumeCacheMaxBytes = 629'145'600;
inline constexpr std::size_t kScaleChunkFrames = 262'144;
inline constexpr double kDefaultLifeS = 900;

// The amplitude factor of a volume 0-100: (v / 100) squared.
double gain(double volume);
// 16-bit little-endian samples times `factor`, truncated toward zero and clamped; a trailing
// odd byte is dropped.
std::string scale_samples(std::string_view bytes, double factor);
// A copy of a 16-bit WAV file at `volume` in `cache`, made once and kept; the file itself at
// volume 100, or when it cannot be examined or is not 16-bit. Throws SystemFailure or BadValue
// when the copy cannot be written or the file is no WAV file.
std::filesystem::path scaled_copy(const std::filesystem::path& file, int volume,
                                  const std::filesystem::path& cache);
// Deletes the oldest copies until the folder holds at most `limit` bytes, never `keep`.
void trim_cache(const std::filesystem::path& cache, const std::filesystem::path& keep,
                std::uint64_t limit = kVolumeCacheMaxBytes);
// Seconds of sound in a WAV file; 0 when it cannot be read as one.
double duration(const std::filesystem::path& file);

// The silent back-end; the others play through it.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual std::string name() const { return "none"; }
  // True when every file must first be replaced by a volume-scaled copy.
  virtual bool needs_scaled_copy() const { return false; }
  // Plays one WAV file at a volume 0-100; returns when it ends or once `stopped` is set.
  virtual void play(const std::filesystem::path& file, int volume, StopFlag& stopped);
  // Cuts the sound now playing; harmless when none plays.
  virtual void stop() {}
};

// Turns a volume 0-100 into the player program's volume arguments.
using VolumeArgs = std::function<std::vector<std::string>(int volume)>;

// Plays through a player program started with an argument vector, never a shell.
class ProcessBackend final : public Backend {
 public:
  ProcessBackend(std::string name, std::string program, VolumeArgs volume_args, bool scaled);
  ~ProcessBackend() override;
  std::string name() const override { return name_; }
  bool needs_scaled_copy() const override { return scaled; }
  void play(const std::filesystem::path& file, int volume, StopFlag& stopped) override;
  // Asks the player to terminate, and kills it when it has not ended 2 s later.
  void stop() override;
  // The whole command line for a file at a volume.
  std::vector<std::string> command(const std::filesystem::path& file, int volume) const;

 private:
  std::string name_;
  std::string program;
  VolumeArgs volume_args;
  bool scaled;
  std::mutex mu;
  std::optional<pid_t> child;
};

using base::Platform;
// Finds a program on the search path.
using ProgramFinder = std::function<std::optional<std::string>(const std::string& name)>;
// The back-end for a system; `find` defaults to the process's PATH.
std::shared_ptr<Backend> choose_backend(Platform platform, const ProgramFinder& find = {});

// The queue of announcements; every operation may be called from any thread.
class SoundPlayer {
 public:
  using Log = std::function<void(const std::string& line)>;
  // A null back-end is the system's own; a null clock the system clock.
  SoundPlayer(std::shared_ptr<Backend> backend = nullptr, int volume = 70,
              std::optional<std::filesystem::path> cache = std::nullopt,
              std::shared_ptr<Clock> clock = nullptr, Log log = {});
  ~SoundPlayer();
  SoundPlayer(const SoundPlayer&) = delete;
  SoundPlayer& operator=(const SoundPlayer&) = delete;

  // Queues one announcement; `ttl_s` none is 900 s; `interrupt` goes first and cuts what
  // plays; `force` plays while the queue is held.
  void enqueue(const std::string& cue, std::vector<std::filesystem::path> paths,
               std::optional<double> ttl_s = {}, bool interrupt = false, bool force = false);
  // Drops the waiting items of a cue; with `stop` also cuts it while it plays.
  void cancel(const std::string& cue, bool stop);
  // Holds (and cuts what plays) or releases the queue.
  void hold(bool held);
  // Empties the queue and cuts what plays.
  void stop();
  void set_volume(int volume);
  int volume() const { return volume_.load(); }
  // Plays files at once for a test, even while held.
  void test(std::vector<std::filesystem::path> paths, const std::string& cue = "boarding");
  // Ends the player for good; later items stay unplayed.
  void close();
  // True while an item plays or waits.
  bool busy() const;
  // The folder of the chime before each item, or none for no chime.
  void set_chime_dir(std::optional<std::filesystem::path> folder);
  std::optional<std::filesystem::path> chime_dir() const;
  const Backend& backend() const { return *backend_; }

 private:
  struct Item {
    std::string cue;
    std::vector<std::filesystem::path> paths;
    double expiry;
    bool force;
  };

  void run();
  void play_item(const Item& item);
  bool any_ready() const;
  void logged(const std::exception& e);

  std::shared_ptr<Backend> backend_;
  std::atomic<int> volume_;
  std::optional<std::filesystem::path> cache;
  std::shared_ptr<Clock> clock;
  Log log;

  mutable std::mutex mu;
  std::condition_variable wake;
  std::deque<Item> queue;
  bool held = false;
  std::optional<std::string> current;
  bool music = false;
  bool closed = false;
  StopFlag stopped;
  std::jthread thread;
  std::set<std::string> kinds_logged;

  mutable std::mutex chime_mu;
  std::optional<std::filesystem::path> chime_folder;
};

}  // namespace acars::cabin
