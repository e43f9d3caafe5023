/*
 * Finds, moves and keeps the user's settings on disk. At start migrate_user_folder() picks the
 * folder for the run, copying the former one when the new one does not exist yet, and
 * SettingsFiles then works over that folder. load() weighs config.json against files shipped
 * beside the program and files found in the download folders by modification time, and may leave a
 * pending offer that adopt_other() or decline_other() consumes. The mutex guards that offer and
 * the read-and-raise of update-seq.json; config.json itself is replaced atomically.
 */
#include "acars/base/config.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <system_error>
#include <vector>

#include "acars/base/app.hpp"
#include "acars/base/diagnostics.hpp"
#include "acars/base/instance.hpp"
#include "acars/common/crypto.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/fd.hpp"
#include "acars/common/files.hpp"
#include "acars/common/text.hpp"

namespace acars::base {

namespace fs = std::filesystem;

namespace {

// A variable set to the empty string counts as unset, so an empty HOME falls through to the
// password database in home_folder().
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

[[noreturn]] void throw_os(const std::string& what, int code) { throw SystemFailure(what, code); }

// Copies one regular file with its mode and times; every descriptor close-on-exec. Neither a
// link nor anything that could block an open (a FIFO) is opened: only a regular file is read.
void copy_file_with_times(const fs::path& from, const fs::path& to) {
  const UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!in) throw_os("open " + from.string(), errno);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) throw_os("stat " + from.string(), errno);
  if (!S_ISREG(st.st_mode)) throw_os("copy " + from.string(), EINVAL);
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777));
  if (!out) throw_os("create " + to.string(), errno);
  char buf[64 * 1024];
  int failure = 0;
  for (;;) {
    const ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      break;
    }
    if (n == 0) break;
    ssize_t off = 0;
    while (off < n) {
      const ssize_t w = ::write(out.get(), buf + off, static_cast<std::size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        failure = errno;
        break;
      }
      off += w;
    }
    if (failure != 0) break;
  }
  if (failure == 0) {
    // Set after the last write, which would itself move the modification time. load() compares
    // these times, so a config.json copied with a fresh time would wrongly beat a newer shipped
    // file.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(out.get(), times) != 0) failure = errno;
  }
  // Some file systems report a write error only at close, so its result counts too, unless an
  // earlier error is already held.
  if (out.close() != 0 && failure == 0) failure = errno;
  if (failure != 0) throw_os("copy " + from.string(), failure);
}

// A link copied as the link itself, with its times; where it points is never read.
void copy_link(const fs::path& from, const fs::path& to, const struct stat& st) {
  // Some file systems report size 0 for a link, hence the 4095 fallback. A 10-byte target gets 11
  // bytes of room; readlink() adds no terminator, so the string is cut to the n bytes returned.
  std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4095) + 1, '\0');
  const ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
  if (n < 0) throw_os("read link " + from.string(), errno);
  target.resize(static_cast<std::size_t>(n));
  if (::symlink(target.c_str(), to.c_str()) != 0) throw_os("create " + to.string(), errno);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// The whole tree of `from` into the new folder `to`, keeping modes and times. Links are copied
// as links, never followed; a FIFO, socket or device is left out: no settings live there, and
// opening one could block the start.
void copy_tree(const fs::path& from, const fs::path& to) {
  struct stat top {};
  // stat() follows a link here, so a former folder that is itself a link is copied by its
  // contents; the entries below are looked at with lstat() instead.
  if (::stat(from.c_str(), &top) != 0) throw_os("stat " + from.string(), errno);
  // Owner-only until the copy is whole; then the mode of the original, never a wider one.
  if (::mkdir(to.c_str(), 0700) != 0) throw_os("create " + to.string(), errno);
  std::error_code ec;
  fs::directory_iterator it(from, ec);
  if (ec) throw_os("list " + from.string(), ec.value());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) throw_os("list " + from.string(), ec.value());
    const fs::path src = it->path();
    const fs::path dst = to / src.filename();
    struct stat st {};
    if (::lstat(src.c_str(), &st) != 0) throw_os("stat " + src.string(), errno);
    if (S_ISDIR(st.st_mode)) {
      copy_tree(src, dst);
    } else if (S_ISLNK(st.st_mode)) {
      copy_link(src, dst, st);
    } else if (S_ISREG(st.st_mode)) {
      copy_file_with_times(src, dst);
    }
  }
  // A failed increment(ec) turns the iterator into the end iterator, so the loop stops before its
  // own test can see the error. Without this line a half-listed folder would pass as a whole copy.
  if (ec) throw_os("list " + from.string(), ec.value());
  // Mode and times come last: a mode without write permission would block creating the entries,
  // and each new entry would move the folder's times.
  if (::chmod(to.c_str(), top.st_mode & 07777) != 0) throw_os("protect " + to.string(), errno);
  const struct timespec times[2] = {top.st_atim, top.st_mtim};
  ::utimensat(AT_FDCWD, to.c_str(), times, 0);
}

bool later_than(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// Whether anything under `folder` other than the note changed more than 1 s after the
// note; any error counts as a change so that the folder is kept. Links are judged by their own
// times, not by what they point to.
bool changed_after_note(const fs::path& folder) {
  try {
    const fs::path note = folder / kMovedNote;
    struct stat note_st {};
    if (::lstat(note.c_str(), &note_st) != 0) return true;
    struct timespec limit = note_st.st_mtim;
    // With a note from second 100.2 the limit is 101.2: a file from 101.0 counts as unchanged, one
    // from 101.3 keeps the folder.
    limit.tv_sec += 1;
    for (auto it = fs::recursive_directory_iterator(folder);
         it != fs::recursive_directory_iterator(); ++it) {
      if (it->path() == note) continue;
      struct stat st {};
      if (::lstat(it->path().c_str(), &st) != 0) return true;
      if (later_than(st.st_mtim, limit)) return true;
    }
    return false;
  } catch (...) {
    return true;
  }
}

// Empties the former folder after a completed move, but only while no copy of the program
// holds its instance lock; the lock file itself stays, since deleting a held advisory lock
// would let two holders coexist.
void remove_old_folder(const fs::path& old) {
  FileLock lock;
  const fs::path lock_path = old / kLockName;
  std::error_code ec;
  if (fs::exists(lock_path, ec)) {
    if (!lock.open(lock_path, false) || !lock.try_lock()) return;
  }
  fs::directory_iterator it(old, ec);
  if (ec) return;
  // Paths are gathered first because it is unspecified whether a directory iterator notices
  // entries removed while it runs.
  std::vector<fs::path> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  for (const auto& p : entries) {
    if (p.filename() == kLockName) continue;
    fs::remove_all(p, ec);
  }
}

// Left-over copies of an interrupted move: "<folder>.moving" and "<folder>.moving.<pid>".
void remove_stale_copies(const fs::path& folder) {
  // Call this only under the folder-move lock: otherwise it could delete the copy that another
  // start is still filling.
  std::error_code ec;
  const std::string base = folder.filename().string() + ".moving";
  fs::directory_iterator it(folder.parent_path(), ec);
  if (ec) return;
  std::vector<fs::path> stale;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name == base) {
      stale.push_back(it->path());
    } else if (name.size() > base.size() + 1 && name.compare(0, base.size() + 1, base + ".") == 0) {
      const std::string rest = name.substr(base.size() + 1);
      // Digits only, and at least one: "X.moving.4711" goes, while "X.moving.old" and "X.moving."
      // stay. The size test above is needed because all_of() is true for an empty string.
      if (std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        stale.push_back(it->path());
      }
    }
  }
  for (const auto& p : stale) fs::remove_all(p, ec);
}

std::string local_minute_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

std::string failure_note(const fs::path& folder, const fs::path& old, const std::string& kind) {
  return "Couldn't move your ACARS settings to the " + folder.filename().string() + " folder (" +
         kind + "); still using " + old.filename().string() + ".";
}

// One settings file: a JSON object with a non-empty `url` passing the address rule and a
// non-empty `key`; its url normalised. Anything else (or a file over 1 MiB) gives nothing.
std::optional<AppSettings> read_settings_file(const fs::path& path) {
  try {
    const auto bytes = read_bounded(path, kSettingsMaxBytes);
    if (!bytes || !utf8_valid(*bytes)) return std::nullopt;
    Json record = parse_json(*bytes);
    if (!record.is_object()) return std::nullopt;
    const auto url = opt_string(record, "url");
    const auto key = opt_string(record, "key");
    if (!url || url->empty() || !key || key->empty()) return std::nullopt;
    if (!local_or_https(*url)) return std::nullopt;
    AppSettings out(std::move(record));
    // After this a former address already reads as kDefaultUrl, so load() can compare url()
    // directly; SettingsFiles::move_to() needs url_as_stored() for the same reason.
    out.move_to(current_url(*url));
    return out;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<fs::file_time_type> mtime(const fs::path& path) {
  std::error_code ec;
  const auto t = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return t;
}

// A usable settings file with the time that ranks it. load() fills `record` without the updater
// keys, so those are never taken from a handed-out file.
struct Candidate {
  fs::path path;
  AppSettings record;
  fs::file_time_type time;
};

// The newest candidate; of equal times the first in search order.
const Candidate* newest(const std::vector<const Candidate*>& list) {
  const Candidate* best = nullptr;
  for (const Candidate* c : list) {
    if (best == nullptr || c->time > best->time) best = c;
  }
  return best;
}

// Only direct subfolders are searched. In Downloads, then in Desktop, kConfigName is listed for
// the folder and its subfolders before kOldConfigName: two subfolders give six paths. The order
// matters, since newest() keeps the first of equal times. The paths need not exist; reading them
// settles that.
std::vector<fs::path> downloaded_paths() {
  std::vector<fs::path> out;
  const fs::path home = home_folder();
  if (home.empty()) return out;
  for (const char* folder_name : {"Downloads", "Desktop"}) {
    const fs::path folder = home / folder_name;
    std::vector<fs::path> subfolders;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (!ec) {
      for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code sec;
        if (it->is_directory(sec)) subfolders.push_back(it->path());
      }
    }
    for (const std::string_view name : {kConfigName, kOldConfigName}) {
      out.push_back(folder / name);
      for (const auto& sub : subfolders) out.push_back(sub / name);
    }
  }
  return out;
}

}  // namespace

fs::path home_folder() {
#ifdef _WIN32
  if (auto p = env("USERPROFILE")) return fs::path(*p);
#endif
  if (auto p = env("HOME")) return fs::path(*p);
#ifndef _WIN32
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr)
    return fs::path(pw->pw_dir);
#endif
  return {};
}

namespace {

fs::path user_parent(Platform system) {
  switch (system) {
    case Platform::kWindows:
      if (auto p = env("APPDATA")) return fs::path(*p);
      return home_folder() / "AppData" / "Roaming";
    case Platform::kMacos:
      return home_folder() / "Library" / "Application Support";
    case Platform::kOther:
      break;
  }
  if (auto p = env("XDG_CONFIG_HOME")) return fs::path(*p);
  return home_folder() / ".config";
}

}  // namespace

fs::path new_user_folder(Platform system) {
  return user_parent(system) / (system == Platform::kOther ? "norvane-acars" : "NorvaneACARS");
}

fs::path old_user_folder(Platform system) {
  return user_parent(system) / (system == Platform::kOther ? "quorvant-acars" : "QuorvantACARS");
}

fs::path user_folder() { return new_user_folder(); }

fs::path user_config_path() { return user_folder() / kSettingsName; }

// With the new folder present, or no former one to copy, the new path is returned without a note.
// A finished copy returns the new path and a note to show; a move that cannot be made returns the
// former path and the reason. The former folder is deleted by a later start at the earliest.
FolderInUse migrate_user_folder() {
  const fs::path folder = new_user_folder();
  try {
    const fs::path old = old_user_folder();
    std::error_code ec;
    // Existence alone means the move is done, which is why the copy below is built under another
    // name.
    if (fs::exists(folder, ec)) {
      if (fs::exists(old / kMovedNote, ec) && !changed_after_note(old)) remove_old_folder(old);
      return {folder, ""};
    }
    if (!fs::is_directory(old, ec)) return {folder, ""};

    std::string note;
    std::optional<fs::path> fallback;
    folder_move_lock(folder, [&](bool locked) {
      // Looked at again inside the lock: another start may have finished the move while this one
      // waited, and then the new folder is used without a note.
      if (fs::exists(folder, ec)) return;
      if (!locked) {
        // Copying without the lock could race another start; use the former folder as it is.
        fallback = old;
        note = failure_note(folder, old, os_error_kind(ETIMEDOUT));
        return;
      }
      // A copy of the program running in the former folder may be writing its outbox.
      FileLock old_lock;
      const fs::path old_lock_path = old / kLockName;
      if (fs::exists(old_lock_path, ec) &&
          (!old_lock.open(old_lock_path, false) || !old_lock.try_lock())) {
        fallback = old;
        note = failure_note(folder, old, os_error_kind(EAGAIN));
        return;
      }
      remove_stale_copies(folder);
      // A sibling of the target, so the rename below stays inside one directory and shows the
      // folder either whole or not at all.
      const fs::path copy = folder.string() + ".moving." + std::to_string(::getpid());
      try {
        copy_tree(old, copy);
        fs::rename(copy, folder);
      } catch (const std::exception& e) {
        int code = 0;
        if (const auto* os = dynamic_cast<const SystemFailure*>(&e)) code = os->code();
        if (const auto* fe = dynamic_cast<const fs::filesystem_error*>(&e))
          code = fe->code().value();
        std::error_code rec;
        fs::remove_all(copy, rec);
        // If the folder exists after all, `fallback` stays empty and this run uses it.
        if (fs::exists(folder, rec)) return;
        fallback = old;
        note = failure_note(folder, old, os_error_kind(code));
        return;
      }
      try {
        // Written only after the rename, so the copy does not contain it, and its time is the mark
        // that changed_after_note() measures against at the next start.
        const std::string text = "Norvane now keeps its settings in " + folder.string() +
                                 ".\nThis folder was copied there on " + local_minute_stamp() +
                                 " and is deleted the next time ACARS starts,\nunless something in "
                                 "it has changed since.\n";
        atomic_write(old / kMovedNote, text);
      } catch (...) {
        // Without the note the former folder is simply kept.
      }
      note = "Your ACARS settings moved to the " + folder.filename().string() + " folder.";
    });
    return {fallback.value_or(folder), note};
  } catch (...) {
    return {folder, ""};
  }
}

// Empty where the link to the running program cannot be read; load() then skips the files beside
// the program.
fs::path program_dir() {
  std::error_code ec;
#ifdef __linux__
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
#else
  const fs::path exe;
  ec = std::make_error_code(std::errc::not_supported);
#endif
  if (ec || exe.empty()) return {};
  fs::path dir = exe.parent_path();
  // Inside a macOS bundle (App.app/Contents/MacOS/prog) the files sit beside the bundle.
  if (dir.filename() == "MacOS" && dir.parent_path().filename() == "Contents") {
    return dir.parent_path().parent_path().parent_path();
  }
  return dir;
}

std::string current_url(std::string_view url) {
  std::string_view s = strip(url);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  // Lower case is for the comparison alone: an address that is no former one is returned with its
  // own capitals, since a path may depend on them.
  const std::string lower = ascii_lower(s);
  for (const auto old : kOldUrls) {
    if (lower == old) return std::string(kDefaultUrl);
  }
  return std::string(s);
}

// Half of the 64 hex digits, 128 bits: enough for load() to recognise a refused key without the
// key itself standing in `declined_keys`.
std::string key_fingerprint(std::string_view key) { return hex_encode(sha256(key)).substr(0, 32); }

SettingsFiles::SettingsFiles(fs::path folder, fs::path program_dir)
    : folder_(std::move(folder)), program_dir_(std::move(program_dir)) {}

fs::path SettingsFiles::config_path() const { return folder_ / kSettingsName; }

std::optional<AppSettings> SettingsFiles::load() {
  {
    // Cleared first, so an early return or an error below cannot leave the offer of an earlier
    // load. The lock is not held while files are read.
    std::lock_guard lock(mu_);
    offer_.reset();
  }
  try {
    std::vector<Candidate> all;
    std::vector<std::size_t> beside_idx;
    std::vector<std::size_t> downloaded_idx;
    const fs::path& dir = program_dir_;
    std::vector<fs::path> beside_paths;
    if (!dir.empty()) beside_paths = {dir / kConfigName, dir / kOldConfigName};
    const std::vector<fs::path> downloads = downloaded_paths();
    all.reserve(beside_paths.size() + downloads.size());
    for (const auto& p : beside_paths) {
      auto record = read_settings_file(p);
      if (!record) continue;
      const auto t = mtime(p);
      if (!t) continue;
      // Positions rather than pointers while `all` is still growing; the pointers taken below stay
      // good because nothing is added after them.
      beside_idx.push_back(all.size());
      all.push_back({p, record->without_updater_keys(), *t});
    }
    for (const auto& p : downloads) {
      auto record = read_settings_file(p);
      // A downloaded file counts only for the default crew centre, former addresses included since
      // reading rewrote them. A file beside the program may name any address that passes the rule.
      if (!record || record->url() != kDefaultUrl) continue;
      const auto t = mtime(p);
      if (!t) continue;
      downloaded_idx.push_back(all.size());
      all.push_back({p, record->without_updater_keys(), *t});
    }
    std::vector<const Candidate*> beside;
    std::vector<const Candidate*> downloaded;
    for (auto i : beside_idx) beside.push_back(&all[i]);
    for (auto i : downloaded_idx) downloaded.push_back(&all[i]);

    const fs::path config = config_path();
    // Saves cut short by a crash leave temporary copies that hold the token.
    remove_write_leftovers(config);
    auto saved = read_settings_file(config);
    if (!saved) {
      // No usable config.json, as on a first start: all candidates compete and the newest is
      // saved. Files beside the program come first, so they win equal times.
      std::vector<const Candidate*> both = beside;
      both.insert(both.end(), downloaded.begin(), downloaded.end());
      const Candidate* pick = newest(both);
      if (pick == nullptr) return std::nullopt;
      save(pick->record);
      return pick->record;
    }
    if (const Candidate* shipped = newest(beside)) {
      const auto saved_time = mtime(config);
      // A shipped file from 11:00 beats a config.json saved at 10:00. Once saved, config.json is
      // the newer one, so the next start does not adopt the same file again; same_content() avoids
      // a needless rewrite when both already agree.
      if ((!saved_time || *saved_time <= shipped->time) && !shipped->record.same_content(*saved)) {
        AppSettings record = saved->adopting(shipped->record);
        save(record);
        return record;
      }
    }
    // A downloaded file never replaces an existing sign-in here. It is only offered, and only when
    // its key differs and was not refused before.
    if (const Candidate* found = newest(downloaded)) {
      const auto found_key = found->record.key();
      const auto declined = saved->declined_keys();
      if (found_key && found_key != saved->key() &&
          std::find(declined.begin(), declined.end(), key_fingerprint(*found_key)) ==
              declined.end()) {
        std::lock_guard lock(mu_);
        offer_ = OtherSignIn{found->path, found->record};
      }
    }
    return saved;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<OtherSignIn> SettingsFiles::other_sign_in() const {
  std::lock_guard lock(mu_);
  return offer_;
}

void SettingsFiles::save(const AppSettings& record) const noexcept {
  try {
    const fs::path& folder = folder_;
    create_private_folder(folder);
    // The program's own writer: the library's would turn NaN and infinities into null.
    const std::string text = to_text(record.json(), {.indent = 2});
    atomic_write(folder / kSettingsName, text,
                 AtomicWriteOptions{.owner_only = true, .sync = true});
  } catch (const std::exception& e) {
    try {
      logger()->warn("Couldn't save the settings: {}", e.what());
    } catch (...) {
    }
  }
}

void SettingsFiles::forget() const noexcept {
  std::error_code ec;
  const fs::path& in_use = folder_;
  fs::remove(in_use / kSettingsName, ec);
  // A save cut short leaves a temporary copy, token and all.
  remove_write_leftovers(in_use / kSettingsName);
  // Until a later start empties the former folder, its config.json can hold the same sign-in, so
  // leaving it would keep the key on disk.
  const fs::path old = old_user_folder();
  if (old != in_use) {
    fs::remove(old / kSettingsName, ec);
    remove_write_leftovers(old / kSettingsName);
  }
}

namespace {

// The numbers of update-seq.json; entries that are no whole numbers are left out.
std::map<std::string, std::int64_t> read_seq(const fs::path& file) {
  std::map<std::string, std::int64_t> out;
  try {
    const auto text = read_bounded(file, kSettingsMaxBytes);
    if (!text) return out;
    const Json record = parse_json(*text);
    if (!record.is_object()) return out;
    for (auto it = record.begin(); it != record.end(); ++it)
      if (const auto n = opt_int(record, it.key())) out[it.key()] = *n;
  } catch (const std::exception&) {
    out.clear();
  }
  return out;
}

}  // namespace

std::map<std::string, std::int64_t> SettingsFiles::seq_seen() const {
  std::lock_guard lock(mu_);
  return read_seq(folder_ / kSeqSeenName);
}

void SettingsFiles::raise_seq_seen(const std::map<std::string, std::int64_t>& seq) const noexcept {
  try {
    std::lock_guard lock(mu_);
    // Read anew under the same lock as the write, so two threads cannot overwrite each other's
    // raise. Channels missing from `seq` keep their numbers, and a stored 7 stays 7 when `seq`
    // says 5.
    auto merged = read_seq(folder_ / kSeqSeenName);
    if (!raise_each(merged, seq)) return;
    Json out = Json::object();
    for (const auto& [channel, number] : merged) out[channel] = number;
    create_private_folder(folder_);
    atomic_write(folder_ / kSeqSeenName, to_text(out),
                 AtomicWriteOptions{.owner_only = true, .sync = true});
  } catch (const std::exception& e) {
    try {
      logger()->warn("Couldn't keep the update lists' numbers: {}", e.what());
    } catch (...) {
    }
  }
}

void SettingsFiles::move_to(std::string_view url) const noexcept {
  try {
    auto record = read_settings_file(config_path());
    if (!record) return;
    // The stored text is compared, not url(), which reading has already normalised: a file still
    // naming a former address would otherwise look moved to kDefaultUrl and never be rewritten.
    std::string stored = record->url_as_stored().value_or("");
    while (!stored.empty() && stored.back() == '/') stored.pop_back();
    if (stored == url) return;
    record->move_to(url);
    save(*record);
  } catch (...) {
  }
}

std::optional<AppSettings> SettingsFiles::adopt_other(const std::optional<AppSettings>& current) {
  std::optional<OtherSignIn> offer;
  {
    std::lock_guard lock(mu_);
    // Swapping empties the pending offer under the lock, so of two threads answering at once only
    // one acts on it.
    offer.swap(offer_);
  }
  if (!offer) return current;
  AppSettings record = current.value_or(AppSettings()).adopting(offer->record);
  save(record);
  return record;
}

std::optional<AppSettings> SettingsFiles::decline_other(const std::optional<AppSettings>& current) {
  std::optional<OtherSignIn> offer;
  {
    std::lock_guard lock(mu_);
    offer.swap(offer_);
  }
  if (!offer) return current;
  if (!current) return current;
  AppSettings record = *current;
  // load() looks for this same fingerprint, so the file is not offered again while the fingerprint
  // is kept.
  record.decline_key(key_fingerprint(offer->record.key().value_or("")));
  save(record);
  return record;
}

}  // namespace acars::base
