/*
 * Plays announcement files one after another on a worker thread, through whichever command-line
 * player the system offers. enqueue() puts an item in the queue, run() takes the first playable
 * one, and play_item() adds the chime, makes a quieter copy if the back-end can't set a volume,
 * and blocks in Backend::play() until the sound ends or `stopped` is set. The queue, `current` and
 * `music` are guarded by the player's `mu`, and other threads cut a sound by setting the flag
 * under that lock. Scaled copies live in a size-limited cache folder.
 */
#include "acars/cabin/sound.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>

#include <fmt/format.h>

#include "acars/cabin/chime.hpp"
#include "acars/cabin/wav.hpp"
#include "acars/common/crypto.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/process.hpp"
#include "acars/common/text.hpp"
#include "acars/common/thread.hpp"

namespace acars::cabin {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- settings

SoundSettings settings(const base::AppSettings* record) {
  return record ? record->sounds() : SoundSettings{};
}

bool with_settings(base::AppSettings& record, const Json& changes) {
  Json block = base::settings::to_json(record.sounds());
  // Only these keys are taken over; others in the request are ignored. The merged block goes
  // through read_sounds() again, so changes take the same path as stored settings.
  if (changes.is_object())
    for (const char* key : {"on", "volume", "lang", "chime", "told", "mood"})
      if (auto it = changes.find(key); it != changes.end()) block[key] = *it;
  return record.set_sounds(base::settings::read_sounds(block));
}

// ---------------------------------------------------------------- volume and copies

double gain(double volume) {
  // The square makes the slider feel more even to the ear: 50 gives 0.25 and 10 gives 0.01.
  const double v = std::clamp(volume, 0.0, 100.0) / 100.0;
  return v * v;
}

std::string scale_samples(std::string_view bytes, double factor) {
  // Clearing the lowest bit drops an odd last byte, which can't form a sample.
  std::string out(bytes.size() & ~std::size_t{1}, '\0');
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto raw = static_cast<std::int16_t>(
        static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[i])) |
        static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[i + 1]) << 8));
    // Truncation goes towards zero, so -3 at factor 0.25 becomes 0, not -1.
    const double v = std::clamp(std::trunc(raw * factor), -32768.0, 32767.0);
    const auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
    out[i] = static_cast<char>(u & 0xff);
    out[i + 1] = static_cast<char>(u >> 8);
  }
  return out;
}

namespace {

struct FileStamp {
  std::uint64_t size;
  std::int64_t mtime_ns;
};

std::optional<FileStamp> stamp_of(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{
      static_cast<std::uint64_t>(st.st_size),
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

std::optional<WavInfo> open_wav(const fs::path& file, std::ifstream& in) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec) return std::nullopt;
  in.open(file, std::ios::binary);
  if (!in) return std::nullopt;
  return read_wav_info(in, size);
}

}  // namespace

// The cache name is a hash of path, size and modification time plus the volume, so an edited
// source or another volume gets a copy of its own. The source itself is returned at full volume,
// when it can't be examined, and when its samples aren't 16-bit, in which case it plays unscaled.
fs::path scaled_copy(const fs::path& file, int volume, const fs::path& cache) {
  if (volume >= 100) return file;
  const auto stamp = stamp_of(file);
  if (!stamp) return file;
  const std::string key = hex_encode(sha256(file.string() + "|" + std::to_string(stamp->size) +
                                            "|" + std::to_string(stamp->mtime_ns)))
                              .substr(0, 16);
  fs::path copy = cache / (key + "-" + std::to_string(volume) + "g.wav");
  std::error_code ec;
  if (fs::is_regular_file(copy, ec)) {
    // A fresh time marks the copy as recently used, because trim_cache() removes the oldest first.
    fs::last_write_time(copy, fs::file_time_type::clock::now(), ec);
    return copy;
  }
  fs::create_directories(cache, ec);
  if (ec) throw SystemFailure("can't make " + cache.string() + ": " + ec.message(), ec.value());
  std::ifstream in;
  const auto info = open_wav(file, in);
  if (!info) throw SystemFailure("can't open " + file.string(), ENOENT);
  if (info->width != 2) return file;

  // A name of this writer's own: the cabin player and the voice may scale one chime at once.
  static std::atomic<std::uint64_t> writers{0};
  const fs::path part = copy.string() + "." + std::to_string(::getpid()) + "-" +
                        std::to_string(writers.fetch_add(1)) + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << wav_header(info->channels, 2, info->rate, info->data_bytes);
    const double factor = gain(volume);
    // Whole frames of two-byte samples, so no sample is split between two chunks; scale_samples()
    // would drop the odd byte.
    const std::size_t chunk = kScaleChunkFrames * static_cast<std::size_t>(info->channels) * 2;
    std::string buf;
    std::uint64_t left = info->data_bytes;
    in.seekg(static_cast<std::streamoff>(info->data_offset));
    while (left > 0 && in) {
      buf.resize(static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk)));
      in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
      buf.resize(static_cast<std::size_t>(in.gcount()));
      if (buf.empty()) break;
      out << scale_samples(buf, factor);
      left -= buf.size();
    }
    finish_file(out, part);
  }
  // Only a finished file gets the final name, so a cache hit doesn't pick up a half-written copy.
  move_into_place(part, copy);
  trim_cache(cache, copy);
  return copy;
}

// Deletes the oldest copies until the total fits the limit. `keep` is spared even if it alone
// exceeds the limit, since the caller is about to play it. A folder that can't be read is left as
// it is.
void trim_cache(const fs::path& cache, const fs::path& keep, std::uint64_t limit) {
  struct Entry {
    fs::path path;
    fs::file_time_type mtime;
    std::uint64_t size;
  };
  std::vector<Entry> files;
  std::error_code ec;
  fs::directory_iterator it(cache, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) return;
    const std::string name = it->path().filename().string();
    // Part files count too, so leftovers of an interrupted write are cleared in time.
    if (!name.ends_with(".wav") && !name.ends_with(".wav.part")) continue;
    std::error_code e2;
    if (it->is_symlink(e2) || !it->is_regular_file(e2)) continue;
    const auto mtime = it->last_write_time(e2);
    const auto size = it->file_size(e2);
    if (e2) continue;
    files.push_back({it->path(), mtime, size});
  }
  std::uint64_t total = 0;
  for (const auto& f : files) total += f.size;
  std::stable_sort(files.begin(), files.end(),
                   [](const Entry& a, const Entry& b) { return a.mtime < b.mtime; });
  for (const auto& f : files) {
    if (total <= limit) break;
    if (f.path == keep) continue;
    std::error_code e3;
    if (fs::remove(f.path, e3)) total -= f.size;
  }
}

double duration(const fs::path& file) {
  try {
    std::ifstream in;
    const auto info = open_wav(file, in);
    if (!info) return 0.0;
    // A rate of zero divides by 1 instead. Failures give 0.0, which play_item() treats as too
    // short for music.
    return static_cast<double>(info->frames()) / (info->rate ? info->rate : 1);
  } catch (const std::exception&) {
    return 0.0;
  }
}

// ---------------------------------------------------------------- back-ends

void Backend::play(const fs::path&, int, StopFlag&) {}

ProcessBackend::ProcessBackend(std::string name, std::string program, VolumeArgs volume_args,
                               bool scaled)
    : name_(std::move(name)),
      program(std::move(program)),
      volume_args(std::move(volume_args)),
      scaled(scaled) {}

ProcessBackend::~ProcessBackend() { stop(); }

std::vector<std::string> ProcessBackend::command(const fs::path& file, int volume) const {
  std::vector<std::string> argv{program};
  if (volume_args)
    for (auto& a : volume_args(volume)) argv.push_back(std::move(a));
  // The file goes last, after the volume options, as in: pw-play --volume=0.2500 file.
  argv.push_back(file.string());
  return argv;
}

namespace {

// Starts argv with all three streams on the null device; nothing when it cannot start.
std::optional<pid_t> spawn_quiet(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  for (int fd : {0, 1, 2})
    posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  // Keeps the program's open files and sockets from leaking into the player process.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> vars;
  // The strings must all be in place before their pointers are taken below, because a growing
  // vector moves them.
  for (const auto& [name, value] : inherited_env()) vars.push_back(name + "=" + value);
  std::vector<char*> env;
  for (auto& v : vars) env.push_back(v.data());
  env.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so argv[0] has to be a usable path already.
  const int rc = ::posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return std::nullopt;
  return pid;
}

bool reaped(pid_t pid) {
  int status = 0;
  const pid_t r = ::waitpid(pid, &status, WNOHANG);
  // With WNOHANG, 0 means still running. ECHILD means there is no such child left to wait for,
  // which counts as finished.
  return r == pid || (r < 0 && errno == ECHILD);
}

}  // namespace

// Blocks until the player process ends, looking every 0.1 s for a stop request or the exit. A
// program that can't start is passed over without an error.
void ProcessBackend::play(const fs::path& file, int volume, StopFlag& stopped) {
  pid_t pid = 0;
  {
    std::lock_guard lock(mu);
    auto started = spawn_quiet(command(file, volume));
    if (!started) return;
    pid = *started;
    child = pid;
  }
  while (true) {
    // Checked before the lock is taken, because stop() locks `mu` itself.
    if (stopped.wait_for(0.1)) {
      stop();
      return;
    }
    std::lock_guard lock(mu);
    // stop() from another thread took the handle and reaps it itself.
    if (child != pid) return;
    if (reaped(pid)) {
      child.reset();
      return;
    }
  }
}

void ProcessBackend::stop() {
  std::optional<pid_t> pid;
  {
    std::lock_guard lock(mu);
    // Taking the handle out under the lock gives one caller alone the right to signal and reap the
    // process; a pid that was already reaped could belong to another program.
    pid.swap(child);
  }
  if (!pid || reaped(*pid)) return;
  ::kill(*pid, SIGTERM);
  // The process has 2 s to end by itself before it is killed; the last waitpid() then leaves no
  // zombie.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < until) {
    if (reaped(*pid)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(*pid, SIGKILL);
  int status = 0;
  ::waitpid(*pid, &status, 0);
}

std::shared_ptr<Backend> choose_backend(Platform platform, const ProgramFinder& find) {
  const ProgramFinder look =
      find ? find : ProgramFinder([](const std::string& n) { return find_on_path(n); });
  const auto gain4 = [](int v) { return fmt::format("{:.4f}", gain(v)); };
  switch (platform) {
    case Platform::kWindows:
      // The Windows sound interface is not part of this build.
      return std::make_shared<Backend>();
    case Platform::kMacos:
      if (auto p = look("afplay"))
        return std::make_shared<ProcessBackend>(
            "afplay", *p,
            [gain4](int v) {
              return std::vector<std::string>{"-v", gain4(v)};
            },
            false);
      return std::make_shared<Backend>();
    case Platform::kOther:
      break;
  }
  if (auto p = look("pw-play"))
    return std::make_shared<ProcessBackend>(
        "pw-play", *p, [gain4](int v) { return std::vector<std::string>{"--volume=" + gain4(v)}; },
        false);
  if (auto p = look("paplay"))
    return std::make_shared<ProcessBackend>(
        "paplay", *p,
        [](int v) {
          // paplay counts 65,536 as full volume on a scale that already follows the ear, so the
          // percentage goes in without gain(): 50 becomes 32,768.
          const double linear = std::clamp(v, 0, 100) / 100.0 * 65536;
          return std::vector<std::string>{
              "--volume=" + std::to_string(static_cast<long long>(std::nearbyint(linear)))};
        },
        false);
  // aplay has no volume option, so it is the one back-end here that asks for scaled copies.
  if (auto p = look("aplay"))
    return std::make_shared<ProcessBackend>(
        "aplay", *p, [](int) { return std::vector<std::string>{"-q"}; }, true);
  return std::make_shared<Backend>();
}

// ---------------------------------------------------------------- player

SoundPlayer::SoundPlayer(std::shared_ptr<Backend> backend, int volume,
                         std::optional<fs::path> cache, std::shared_ptr<Clock> clock, Log log)
    : backend_(backend ? std::move(backend) : choose_backend(base::this_platform())),
      volume_(std::clamp(volume, 0, 100)),
      cache(std::move(cache)),
      clock(clock ? std::move(clock) : SystemClock::shared()),
      log(std::move(log)) {}

SoundPlayer::~SoundPlayer() { close(); }

// Adds an item that lapses if it hasn't started within its time to live. An interrupting item goes
// to the front and cuts the current sound, but the rest of the queue stays. `force` lets it play
// during a hold.
void SoundPlayer::enqueue(const std::string& cue, std::vector<fs::path> paths,
                          std::optional<double> ttl_s, bool interrupt, bool force) {
  std::lock_guard lock(mu);
  Item item{cue, std::move(paths), clock->monotonic() + ttl_s.value_or(kDefaultLifeS), force};
  if (interrupt) {
    queue.push_front(std::move(item));
    if (current) stopped.set();
  } else {
    queue.push_back(std::move(item));
    // Music gives way to any other announcement.
    if (music && current != cue) stopped.set();
  }
  // The worker starts with the first item, and not again after close().
  if (!closed && !thread.joinable()) thread = start_thread("acars-sound", [this] { run(); });
  wake.notify_all();
}

void SoundPlayer::cancel(const std::string& cue, bool stop) {
  std::lock_guard lock(mu);
  std::erase_if(queue, [&](const Item& i) { return i.cue == cue; });
  if (stop && current == cue) stopped.set();
  wake.notify_all();
}

void SoundPlayer::hold(bool h) {
  std::lock_guard lock(mu);
  held = h;
  // The sound that is cut is not put back in the queue. Waiting items stay, but their time keeps
  // running.
  if (h && current) stopped.set();
  wake.notify_all();
}

void SoundPlayer::stop() {
  std::lock_guard lock(mu);
  queue.clear();
  // With nothing playing the flag does no harm, because run() clears it when it takes the next
  // item.
  stopped.set();
  wake.notify_all();
}

void SoundPlayer::set_volume(int v) { volume_.store(std::clamp(v, 0, 100)); }

void SoundPlayer::test(std::vector<fs::path> paths, const std::string& cue) {
  enqueue(cue, std::move(paths), 60.0, true, true);
}

void SoundPlayer::close() {
  {
    std::lock_guard lock(mu);
    closed = true;
    queue.clear();
    stopped.set();
    wake.notify_all();
  }
  // Joined outside the lock, since the worker needs `mu` to see `closed`. The id check keeps the
  // worker from joining itself.
  if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
}

bool SoundPlayer::busy() const {
  std::lock_guard lock(mu);
  return current.has_value() || !queue.empty();
}

void SoundPlayer::set_chime_dir(std::optional<fs::path> folder) {
  std::lock_guard lock(chime_mu);
  chime_folder = std::move(folder);
}

std::optional<fs::path> SoundPlayer::chime_dir() const {
  std::lock_guard lock(chime_mu);
  return chime_folder;
}

// The caller must hold `mu`.
bool SoundPlayer::any_ready() const {
  return std::any_of(queue.begin(), queue.end(),
                     [this](const Item& i) { return i.force || !held; });
}

void SoundPlayer::run() {
  while (true) {
    Item item;
    {
      std::unique_lock lock(mu);
      while (true) {
        if (closed) return;
        const double now = clock->monotonic();
        std::erase_if(queue, [now](const Item& i) { return i.expiry < now; });
        auto it = std::find_if(queue.begin(), queue.end(),
                               [this](const Item& i) { return i.force || !held; });
        if (it != queue.end()) {
          item = std::move(*it);
          queue.erase(it);
          current = item.cue;
          // Cleared under the same lock that sets `current`, so a stop meant for the previous
          // sound can't cut this one, and one that comes later isn't lost.
          stopped.clear();
          break;
        }
        // Waking each second lets items expire even when nobody signals.
        wake.wait_for(lock, std::chrono::seconds(1));
      }
    }
    play_item(item);
    std::lock_guard lock(mu);
    current.reset();
    music = false;
  }
}

void SoundPlayer::logged(const std::exception& e) {
  const std::string kind = error_kind(e);
  bool first = false;
  {
    std::lock_guard lock(mu);
    // Each kind of error is reported once, so a missing device doesn't fill the log. The callback
    // runs after the lock is released.
    first = kinds_logged.insert(kind).second;
  }
  if (first && log) log("Cabin sound couldn't be played (" + kind + ").");
}

void SoundPlayer::play_item(const Item& item) {
  try {
    std::vector<fs::path> files = item.paths;
    // The chime leads the item's files; an item without files gets none, and a chime that can't be
    // made is left out.
    if (auto folder = chime_dir(); folder && !files.empty())
      if (auto c = chime::path(*folder)) files.insert(files.begin(), *c);
    for (const fs::path& f : files) {
      if (stopped.is_set()) return;
      // Read anew for each file, so a volume change takes effect from the next file on; 0 skips
      // the file.
      const int v = volume_.load();
      std::error_code ec;
      if (v == 0 || !fs::exists(f, ec)) continue;
      const fs::path sound = backend_->needs_scaled_copy() && cache ? scaled_copy(f, v, *cache) : f;
      // Both the cue and the length decide, so a short recording under a music cue is treated as
      // an ordinary announcement.
      const bool is_music =
          std::ranges::find(kMusic, item.cue) != kMusic.end() && duration(sound) >= kMusicMinS;
      {
        std::lock_guard lock(mu);
        // Long music never starts while an announcement waits; what sounded before it stays.
        if (is_music && any_ready()) return;
        // Set under the same lock as the check above: an announcement queued earlier is seen by
        // any_ready(), and one queued later finds `music` set and stops it.
        music = is_music;
      }
      backend_->play(sound, v, stopped);
      std::lock_guard lock(mu);
      music = false;
    }
  } catch (const std::exception& e) {
    logged(e);
  }
}

}  // namespace acars::cabin
