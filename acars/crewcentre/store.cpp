/*
 * Keeps flight reports and the state of a running flight on disk, sealed when a key is available,
 * and delivers waiting reports to the crew centre. A report enters through queue_pirep as one file
 * per booking in the outbox; flush reads the outbox oldest first, deletes what was filed and moves
 * what was refused to the failed folder. Writing and reading share one lazily loaded key, and a
 * file readable only with an older key is sealed again when loaded. The mutex mu_ guards that key,
 * the lists of unreadable files and the support key, and it is not held during network calls.
 * Where flush also needs mu_, it already holds g_flush_lock, so that order must be kept.
 */
#include "acars/crewcentre/store.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "acars/common/files.hpp"
#include "acars/crewcentre/crew_centre.hpp"
#include "acars/crewcentre/seal.hpp"
#include "acars/tracking/tracker_state.hpp"

namespace acars::crewcentre {

namespace fs = std::filesystem;

namespace {

// Fixed for the build: a store written under one salt cannot be read under another.
constexpr std::string_view kStoreSalt = "norvane-acars store salt v2.0";
// A change that alters the length stops the build. One that keeps the length compiles, yet still
// changes every derived key and leaves existing files unreadable.
static_assert(kStoreSalt.size() == 29);

// Shared by all Store objects of the process, so two stores on the same folder can't file one
// report twice at the same time. It stays held during the network calls of flush.
std::mutex g_flush_lock;
// Refused entries whose move to the failed folder failed; written under g_flush_lock.
std::map<std::string, std::string> g_refused_here;

// Swaps the trailing Z for a numeric offset, so a time ending in "12:00:00Z" ends in
// "12:00:00+00:00". Both forms mean UTC.
std::string iso_plus_offset(double epoch_s) {
  std::string z = iso_utc(epoch_s);  // "...Z"
  if (!z.empty() && z.back() == 'Z') z.pop_back();
  return z + "+00:00";
}

// Full timespec values, so that load can put the times back to the nanosecond; the double from
// mtime_of would round them.
struct FileTimes {
  struct timespec atime {};
  struct timespec mtime {};
};

std::optional<FileTimes> times_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return FileTimes{st.st_atim, st.st_mtim};
}

// Serves as a sort key only. A file that can't be examined gives 0 and sorts first. At present-day
// epoch values near 1.7e9 a double resolves about 0.24 microseconds, so closer times may compare
// equal and the path then decides.
double mtime_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

// Renames without ever replacing a file: `target`, else `target` with "-2", "-3" ...
bool rename_no_replace(const fs::path& from, const fs::path& target) {
  // For "42.json" the names tried are "42.json", "42-2.json", "42-3.json" and so on up to
  // "42-100.json". Only a name already taken leads to the next one; another error ends the search
  // with false.
  for (int n = 1; n <= 100; ++n) {
    fs::path to = target;
    if (n > 1)
      to = target.parent_path() /
           (target.stem().string() + "-" + std::to_string(n) + target.extension().string());
    // Creating a hard link fails with EEXIST when the name is taken, in one atomic step. Checking
    // first and renaming afterwards would leave a gap in which another file could appear and be
    // replaced.
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      return true;
    }
    if (errno == EEXIST) continue;
#ifdef __linux__
    // Some file systems have no hard links. This rename needs none and still fails with EEXIST
    // instead of replacing a file.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
      return true;
    if (errno == EEXIST) continue;
#endif
    return false;
  }
  return false;
}

// Lists the key files in base whose name is the prefix followed by at least one character. Sorting
// gives a fixed order, as directory order is unspecified. A folder that can't be opened yields an
// empty list.
std::vector<std::string> key_file_names(const fs::path& base, std::string_view prefix) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    // Only the settled names: digits, and "-n" for a second lost key of one second.
    if (!std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == '-'; }))
      continue;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The install secret itself never seals a store file; the salted HMAC does. Current, lost and
// spare keys must all pass through here, or files sealed under them would no longer open.
SecretBytes store_key_of(std::string_view secret) {
  return SecretBytes(hmac_sha256(kStoreSalt, secret));
}

}  // namespace

namespace {
// Adapts the full client to the narrow interface flush and support_public work with. It holds only
// a reference, so the CrewCentre must outlive the filer.
class CrewCentreFiler final : public PirepFiler {
 public:
  explicit CrewCentreFiler(CrewCentre& api) : api_(api) {}
  bool same_server(std::string_view url) const override { return api_.same_server(url); }
  Json file_pirep(const tracking::BookingId& booking_id, const Json& pirep, Json* sent) override {
    return api_.file_pirep(booking_id, pirep, sent);
  }
  Pilot me() override { return api_.me(); }
  std::optional<Json> support_key() override { return api_.support_key(); }

 private:
  CrewCentre& api_;
};
}  // namespace

std::unique_ptr<PirepFiler> filer_for(CrewCentre& api) {
  return std::make_unique<CrewCentreFiler>(api);
}

// Separates a final no to this report from trouble that may pass; flush moves the first kind to
// the failed folder and leaves the second waiting. Blocked is ruled out although it may also be an
// ApiError. Statuses 401, 403, 408 and 429 concern the login, the access or the timing, not the
// report.
bool is_refusal(const std::exception& error) {
  const auto* api = dynamic_cast<const ApiError*>(&error);
  if (api == nullptr || dynamic_cast<const Blocked*>(&error) != nullptr) return false;
  int status = api->status();
  // Too large is final even without a readable body, since sending the same bytes again can't
  // succeed.
  if (status == 413) return true;
  if (status < 400 || status > 499 || status == 401 || status == 403 || status == 408 ||
      status == 429)
    return false;
  // Requires the API's own error object. A 404 with {"detail": ...} counts as a refusal, while a
  // 404 with an HTML page, as a proxy might send, does not.
  return api->data().is_object() && api->data().contains("detail");
}

// Needs the number and both airports for the long form, such as "AB12 (EDDF→EGLL)". If one of them
// is absent it falls back to the booking id, and without an id to "#?".
std::string flight_name(const tracking::Booking& booking) {
  auto icao = [](const std::optional<tracking::BookedAirport>& a) {
    return a ? a->icao : std::nullopt;
  };
  const auto& number = booking.flight_number();
  auto dep = icao(booking.departure());
  auto arr = icao(booking.arrival());
  if (number && dep && arr) return *number + " (" + *dep + "\u2192" + *arr + ")";
  if (const Json& id = booking.id().json(); !id.is_null()) return "booking #" + plain_text(id);
  return "booking #?";
}

std::string flight_name(const Json& booking) { return flight_name(tracking::Booking(booking)); }

// The id becomes part of a path, so only integers and strings of 1 to 64 ASCII letters, digits,
// "-" and "_" pass. The number 42 gives "42" and "ab_7" stays as it is; "../x" throws BadValue,
// which keeps a slash or dot from leading out of the folder.
std::string id_stem(const Json& id) {
  if (id.is_number_integer() || id.is_number_unsigned()) return id.dump();
  if (id.is_string()) {
    const auto& s = id.get_ref<const std::string&>();
    bool safe = !s.empty() && s.size() <= 64 && std::all_of(s.begin(), s.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
             c == '-' || c == '_';
    });
    if (safe) return s;
  }
  throw BadValue("booking id not usable as a file name: " + id.dump());
}

Store::Store(fs::path base, std::shared_ptr<const Clock> wallclock, const VaultSystem& system)
    : base_(std::move(base)), clock_(std::move(wallclock)), system_(system) {}

// The caller must hold mu_. A key once found is kept for the life of the store; a failure is not
// remembered, so the next call tries again. key_lost_ and real_key_ are set here as side effects
// and are meaningful only after a call.
std::optional<Store::Keyed> Store::key_locked() {
  if (key_) return key_;
  std::optional<SecretBytes> secret;
  std::optional<double> since;
  try {
    InstallKey ik = install_key(base_, kSealKeyName, *clock_, system_);
    if (ik.note == "lost") key_lost_ = true;
    secret = std::move(ik.secret);
    since = ik.since;
    real_key_ = true;
  } catch (const KeyUnavailable&) {
  } catch (const SystemFailure&) {
  }
  // The spare key is used only if its file already exists. With neither key the result is empty
  // and the callers write without sealing. A spare key has no since value and leaves real_key_
  // false, which blocks discard_unreadable.
  if (!secret) {
    std::error_code ec;
    if (!fs::exists(base_ / kKeyName, ec)) return std::nullopt;
    try {
      secret = spare_key(base_, *clock_, system_);
      real_key_ = false;
    } catch (const KeyUnavailable&) {
      return std::nullopt;
    }
  }
  key_ = Keyed{store_key_of(secret->view()), since};
  return key_;
}

std::optional<SecretBytes> Store::seal_key() {
  std::lock_guard lock(mu_);
  auto k = key_locked();
  if (!k) return std::nullopt;
  return k->key;
}

bool Store::key_lost() const {
  std::lock_guard lock(mu_);
  return key_lost_;
}

// The caller must hold mu_, also while using the returned reference. The lost and spare key files
// are read once and then cached; one that can't be read is skipped so that the others still get
// their chance.
const std::vector<SecretBytes>& Store::extra_keys_locked() {
  if (!extra_keys_) {
    std::vector<SecretBytes> keys;
    for (auto prefix : {kLostPrefix, kSparePrefix}) {
      for (const auto& name : key_file_names(base_, prefix)) {
        try {
          keys.push_back(store_key_of(read_key(base_ / name, system_).secret.view()));
        } catch (const Error&) {
        }
      }
    }
    extra_keys_ = std::move(keys);
  }
  return *extra_keys_;
}

// Takes the lock only to copy the key, so a slow disk doesn't block other threads. The local copy
// also keeps the bytes alive that the view points to.
void Store::write(const fs::path& path, const Json& record) {
  std::optional<Keyed> k;
  {
    std::lock_guard lock(mu_);
    k = key_locked();
  }
  write_store_file(path, record, k ? std::optional<std::string_view>(k->key.view()) : std::nullopt);
}

// Returns nothing when the file can't be read or no key opens it. The lock is held throughout, so
// callers must not hold mu_.
std::optional<Json> Store::load(const fs::path& path) {
  std::lock_guard lock(mu_);
  auto k = key_locked();
  auto key_view = k ? std::optional<std::string_view>(k->key.view()) : std::nullopt;
  auto got = read_any(path, key_view, k ? k->since : std::nullopt);
  if (!got) return std::nullopt;
  std::optional<Json> record = std::move(got->record);
  bool old = got->old;
  // The older keys are tried only when a current key exists and failed on this file. A hit is
  // marked old so that the next step seals the file under the current key.
  if (k && !record) {
    for (const auto& extra : extra_keys_locked()) {
      auto other = read_any(path, std::string_view(extra.view()), std::nullopt);
      if (other && other->record) {
        record = std::move(other->record);
        old = true;
        break;
      }
    }
  }
  // The times have to be read before the write, which gives the file new ones. Without restoring
  // them a resealed report would jump to the end of the outbox order. A failed write is ignored,
  // because the record itself has been read.
  if (record && old && k) {
    // Sealed again under the current key, keeping the times that order the outbox.
    auto times = times_of(path);
    try {
      write_store_file(path, *record, key_view);
      if (times) {
        struct timespec ts[2] = {times->atime, times->mtime};
        ::utimensat(AT_FDCWD, path.c_str(), ts, 0);
      }
    } catch (const Error&) {
    }
  }
  return record;
}

fs::path Store::queue_pirep(const Json& booking, std::string_view url, const Json& pirep,
                            const std::optional<std::string>& failed) {
  return queue_pirep(tracking::Booking(booking), url, pirep, failed);
}

// Without a refusal reason the entry goes to the outbox under the booking's own name, so a later
// report for the same booking uses the same path. An unusable id throws from id_stem before
// anything is written.
fs::path Store::queue_pirep(const tracking::Booking& booking, std::string_view url,
                            const Json& pirep, const std::optional<std::string>& failed) {
  const Json& id = booking.id().json();
  std::string stem = id_stem(id);
  // The airline's slug and the pilot go into the entry as the crew centre wrote them.
  const Json& record = booking.json();
  const Json& airline = member(record, "airline");
  // A pair of slug and pilot id, null where the booking has no slug. flush compares it with the
  // account's memberships after a 404, so the order and the JSON types must stay as they are.
  Json pilot =
      Json::array({airline.is_object() && airline.contains("slug") ? airline["slug"] : Json(),
                   member(record, "pilot_id")});
  Json entry = Json::object();
  entry["booking_id"] = id;
  entry["url"] = std::string(url);
  entry["flight"] = flight_name(booking);
  entry["pirep"] = pirep;
  entry["pilot"] = pilot;
  entry["saved_at"] = iso_plus_offset(clock_->wall());
  fs::path path;
  if (failed) {
    entry["refused"] = *failed;
    // An earlier refused copy of this booking is kept: the new one takes a name of its own.
    std::error_code ec;
    // For booking 42 the first refused copy is "42.json", the next "42-2.json", then "42-3.json".
    path = failed_dir() / (stem + ".json");
    for (int n = 2; fs::exists(path, ec) && n < 10000; ++n)
      path = failed_dir() / (stem + "-" + std::to_string(n) + ".json");
  } else {
    path = outbox() / (stem + ".json");
  }
  write(path, entry);
  return path;
}

// Reads one folder oldest first and replaces its list of unreadable files. A failed listing
// returns early and leaves the previous list in place. load locks mu_ itself, so the lock is taken
// only at the end to store the result.
std::vector<OutboxEntry> Store::entries(const fs::path& folder, bool failed_folder) {
  std::vector<std::pair<double, fs::path>> files;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return {};
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return {};
    const fs::path& p = it->path();
    if (p.extension() != ".json" || !it->is_regular_file(ec)) continue;
    files.emplace_back(mtime_of(p), p);
  }
  std::sort(files.begin(), files.end());
  std::vector<OutboxEntry> out;
  std::vector<fs::path> bad;
  for (const auto& [mtime, path] : files) {
    auto record = load(path);
    // flush indexes "pirep" and "booking_id" directly and relies on this check. A file that
    // vanished since the listing is not counted as unreadable.
    if (record && record->is_object() && !record->empty() && record->contains("pirep") &&
        record->contains("booking_id")) {
      out.push_back(OutboxEntry{std::move(*record), path});
    } else if (fs::exists(path, ec)) {
      bad.push_back(path);
    }
  }
  std::lock_guard lock(mu_);
  (failed_folder ? unreadable_failed_ : unreadable_outbox_) = std::move(bad);
  return out;
}

std::vector<OutboxEntry> Store::pending() { return entries(outbox(), false); }
std::vector<OutboxEntry> Store::failed() { return entries(failed_dir(), true); }

// Builds a fingerprint of both folders and the key state, so that a caller can tell from two equal
// marks that reading again would bring nothing new. Nothing is returned before a key is loaded or
// when a folder can't be listed completely.
std::optional<std::string> Store::files_mark() {
  std::lock_guard lock(mu_);
  if (!key_) return std::nullopt;
  std::string mark{key_lost_ ? 'L' : '-', real_key_ ? 'R' : '-'};
  for (const fs::path& folder : {outbox(), failed_dir()}) {
    std::vector<std::string> files;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec == std::errc::no_such_file_or_directory) ec.clear();  // read as empty
    if (ec) return std::nullopt;
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
      // Followed like the reading follows them; the change time moves with every write.
      struct ::stat st {};
      if (::stat(it->path().c_str(), &st) != 0) {
        if (errno == ENOENT) continue;
        return std::nullopt;
      }
      // A file name can't contain a zero byte, so it separates name and numbers unambiguously. The
      // inode and change time also reveal a replacement with the same size and a restored
      // modification time, as load produces.
      files.push_back(it->path().filename().string() + '\0' + std::to_string(st.st_ino) + ' ' +
                      std::to_string(st.st_size) + ' ' + std::to_string(st.st_mtim.tv_sec) + '.' +
                      std::to_string(st.st_mtim.tv_nsec) + ' ' + std::to_string(st.st_ctim.tv_sec) +
                      '.' + std::to_string(st.st_ctim.tv_nsec));
    }
    if (ec) return std::nullopt;
    // The system may list the same files in a different order each time; unsorted, an unchanged
    // folder could give a different mark.
    std::sort(files.begin(), files.end());
    mark += '\1';
    for (const auto& f : files) (mark += f) += '\n';
  }
  return mark;
}

int Store::unreadable() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(unreadable_outbox_.size() + unreadable_failed_.size());
}

std::vector<fs::path> Store::unreadable_files() const {
  std::lock_guard lock(mu_);
  std::vector<fs::path> all = unreadable_outbox_;
  all.insert(all.end(), unreadable_failed_.begin(), unreadable_failed_.end());
  return all;
}

// Demands the real key: under a spare one, files may be unreadable merely because the real key
// can't be reached at the moment. May load the key, hence not const.
bool Store::removable() {
  std::lock_guard lock(mu_);
  return key_locked().has_value() && real_key_ &&
         (!unreadable_outbox_.empty() || !unreadable_failed_.empty());
}

// Moves the files aside instead of deleting them and returns how many were moved. removable and
// load lock mu_ themselves, so the lists are copied under a short lock and worked through without
// it.
int Store::discard_unreadable() {
  if (!removable()) return 0;
  std::vector<std::pair<std::string, fs::path>> files;
  {
    std::lock_guard lock(mu_);
    for (const auto& p : unreadable_outbox_) files.emplace_back("outbox", p);
    for (const auto& p : unreadable_failed_) files.emplace_back("failed", p);
  }
  const fs::path removed = outbox() / "removed";
  std::error_code ec;
  fs::create_directories(removed, ec);
  int moved = 0;
  const std::string secs = std::to_string(static_cast<long long>(std::floor(clock_->wall())));
  for (const auto& [from, path] : files) {
    // The lists stem from an earlier reading, so each file is tried once more and left alone if it
    // opens now. A moved one is named like "outbox-1700000000-42.json", which tells the folder it
    // came from and the time.
    if (!fs::exists(path, ec) || load(path)) continue;
    if (rename_no_replace(path, removed / (from + "-" + secs + "-" + path.filename().string())))
      ++moved;
  }
  // Both folders are read again to rebuild the lists of unreadable files, which still name the
  // moved ones.
  pending();
  failed();
  return moved;
}

void Store::remove(const fs::path& path) {
  ::unlink(path.c_str());
  // A program killed halfway through writing this file left its temporary beside it.
  remove_write_leftovers(path);
}

// Runs under g_flush_lock, which guards g_refused_here. On success the entry is changed to the new
// record and path, so the caller reports where the file is now; on a failed write it stays
// unchanged.
void Store::move_refused(OutboxEntry& entry, const std::string& reason,
                         const std::function<void(const std::string&)>& log) {
  const std::string flight = get_string(entry.record, "flight", "?");
  Json refused = entry.record;
  refused["refused"] = reason;
  std::error_code ec;
  std::string stem = entry.path.stem().string();
  fs::path target = failed_dir() / entry.path.filename();
  for (int n = 2; fs::exists(target, ec) && n < 10000; ++n)
    target = failed_dir() / (stem + "-" + std::to_string(n) + ".json");
  try {
    // Written before the original is removed: a crash between the two steps leaves two copies,
    // never none.
    write(target, refused);
  } catch (const SystemFailure& e) {
    g_refused_here[entry.path.string()] = reason;
    log("The crew centre refused the saved PIREP for " + flight + ": " + reason + ". It stays in " +
        entry.path.string() + " (the failed folder couldn't be written: " + e.what() + ").");
    return;
  }
  remove(entry.path);
  entry.record = std::move(refused);
  entry.path = target;
  log("The crew centre refused the saved PIREP for " + flight + ": " + reason);
}

// Files the waiting reports one at a time. A problem with a single entry leaves it waiting and
// goes on; a problem likely to hit every entry stops the run.
FlushReport Store::flush(PirepFiler& api, const PirepCleaning& cleaning,
                         const std::function<void(const std::string&)>& log) {
  FlushReport report;
  // If another flush is running, this one doesn't wait for it but only reports how many entries
  // are in the outbox.
  std::unique_lock flush_lock(g_flush_lock, std::try_to_lock);
  if (!flush_lock.owns_lock()) {
    report.waiting = static_cast<int>(pending().size());
    return report;
  }
  std::vector<OutboxEntry> items = pending();
  const int n = static_cast<int>(items.size());
  std::optional<std::set<std::pair<std::string, std::string>>> memberships;
  for (int i = 0; i < n; ++i) {
    OutboxEntry& entry = items[static_cast<std::size_t>(i)];
    // The crew centre has already refused this entry and only the move failed. It is not sent
    // again while the process runs, and it isn't counted as waiting.
    if (g_refused_here.count(entry.path.string()) != 0) continue;
    if (!api.same_server(get_string(entry.record, "url", ""))) {
      ++report.waiting;
      continue;
    }
    const std::string flight = get_string(entry.record, "flight", "?");
    try {
      Json answer;
      const tracking::BookingId booking_id(entry.record["booking_id"]);
      const Json cleaned =
          cleaning.clean ? cleaning.clean(entry.record["pirep"]) : entry.record["pirep"];
      Json sent;
      try {
        answer = api.file_pirep(booking_id, cleaned, &sent);
      } catch (const ApiError& e) {
        // Only a 422 is worth a repair, and only once: a second failure leaves this inner block
        // and is judged by the handlers below like a first one.
        if (e.status() != 422 || !cleaning.repair) throw;
        // The crew centre's indexes count items of the copy it received.
        auto mended = cleaning.repair(sent.is_null() ? cleaned : sent, e);
        if (!mended) throw;
        answer = api.file_pirep(booking_id, *mended, nullptr);
      }
      // Removed straight after the answer, before logging, so that trouble in a later step can't
      // cause an accepted report to be filed again.
      remove(entry.path);
      if (!answer.is_object()) answer = Json::object();
      log("Saved PIREP for " + flight + " filed: " + plain_text(member(answer, "status")) + ", " +
          plain_text(member(answer, "points")) + " points.");
      report.sent.emplace_back(entry, answer);
    } catch (const ApiError& e) {
      // A 500 may be caused by this one report, so the later ones still get their turn. Other
      // passing answers, such as 401, 429 or 503, end the run.
      if (e.status() == 500 && !is_refusal(e)) {
        ++report.waiting;
        continue;
      }
      if (!is_refusal(e)) {
        // Counts this entry and all after it: with five entries and a stop at i = 2, three are
        // added.
        report.waiting += n - i;
        break;
      }
      const Json& pilot = entry.record.contains("pilot") ? entry.record["pilot"] : Json();
      // A 404 may only mean that the logged-in pilot doesn't belong to the airline of the booking.
      // It counts as a refusal only if the saved slug and pilot id are among the account's
      // memberships; otherwise the entry waits for the right login.
      if (e.status() == 404 && pilot.is_array() && pilot.size() == 2) {
        // Asked at most once per run when it succeeds. If the question fails, the entry waits and
        // the next 404 asks again.
        if (!memberships) {
          try {
            const Pilot me = api.me();
            std::set<std::pair<std::string, std::string>> pairs;
            // Compared as JSON text, so the number 7 and the string "7" are different ids.
            for (const Membership& m : me.memberships())
              pairs.emplace(m.slug_value.dump(), m.pilot_id.dump());
            memberships = std::move(pairs);
          } catch (const std::exception&) {
          }
        }
        if (!memberships || memberships->count({pilot[0].dump(), pilot[1].dump()}) == 0) {
          ++report.waiting;
          continue;
        }
      }
      move_refused(entry, e.what(), log);
      report.refused.push_back(entry);
    } catch (const SystemFailure& e) {
      // Network trouble: the crew centre is not reachable; everything waits in order.
      report.waiting += n - i;
      break;
    } catch (const std::exception& e) {
      log("Sending the saved PIREP for " + flight + " failed: " + e.what());
      report.waiting += n - i;
      break;
    }
  }
  return report;
}

bool Store::save_flight(const Json& booking, std::string_view url, const Json& tracker_state,
                        const Json& backlog) {
  return save_flight(tracking::Booking(booking), url, tracker_state, backlog);
}

// Tries a real write in the base folder and the outbox, creating them if needed, and returns the
// first error text, or nothing when both work.
std::optional<std::string> Store::write_problem() const {
  for (const fs::path& folder : {base_, outbox()}) {
    const fs::path probe = folder / ".write-check";
    try {
      std::error_code ec;
      fs::create_directories(folder, ec);
      if (ec) throw SystemFailure("creating " + folder.string() + ": " + ec.message(), ec.value());
      AtomicWriteOptions opts;
      opts.owner_only = true;
      atomic_write(probe, "?", opts);  // a byte, so that a full disk shows
    } catch (const SystemFailure& e) {
      return std::string(e.what());
    }
    remove(probe);
  }
  return std::nullopt;
}

// Must have the same keys as flight_record_text, since load_flight reads the files of both. A
// backlog that isn't an array becomes an empty one.
Json flight_record(const tracking::Booking& booking, std::string_view url, double saved_at,
                   Json tracker_state, const Json& backlog) {
  Json state = Json::object();
  state["booking_id"] = booking.id().json();
  state["url"] = std::string(url);
  state["booking"] = booking.json();
  state["saved_at"] = saved_at;
  state["tracker"] = std::move(tracker_state);
  state["backlog"] = backlog.is_array() ? backlog : Json::array();
  return state;
}

// Writes the record straight into text, without first building a JSON tree of the tracker state.
// The tracker copy is used up by the call.
std::string flight_record_text(const tracking::Booking& booking, std::string_view url,
                               double saved_at, tracking::StateCopy&& tracker, const Json& backlog,
                               const DumpOptions& form) {
  std::string out;
  JsonWriter w(out, form);
  w.begin_object();
  w.key("booking_id");
  w.value(booking.id().json());
  w.key("url");
  w.text(url);
  w.key("booking");
  w.value(booking.json());
  w.key("saved_at");
  w.real(saved_at);
  w.key("tracker");
  tracking::StateTable::write(std::move(tracker), w);
  w.key("backlog");
  if (backlog.is_array())
    w.value(backlog);
  else
    w.value(Json::array());
  w.end_object();
  return out;
}

// Reports failure as false instead of throwing. The JSON exceptions matter too: the library
// throws, for instance, when a string to be written isn't valid UTF-8.
bool Store::save_flight(const tracking::Booking& booking, std::string_view url,
                        const Json& tracker_state, const Json& backlog) {
  try {
    write(inflight_path(), flight_record(booking, url, clock_->wall(), tracker_state, backlog));
    return true;
  } catch (const Error&) {
  } catch (const nlohmann::json::exception&) {
  }
  return false;
}

bool Store::save_flight_state(const tracking::Booking& booking, std::string_view url,
                              tracking::StateCopy&& tracker, const Json& backlog) {
  try {
    const double saved_at = clock_->wall();
    std::optional<Keyed> k;
    {
      std::lock_guard lock(mu_);
      k = key_locked();
    }
    // Without a key the file is the library's own indented text of the record.
    if (!k) {
      write_store_file(inflight_path(),
                       flight_record(booking, url, saved_at,
                                     tracking::StateTable::to_json(std::move(tracker)), backlog),
                       std::nullopt);
      return true;
    }
    // Building and encrypting the text happen outside the lock, on the local copy of the key, so
    // other threads can use the store meanwhile.
    std::string body =
        flight_record_text(booking, url, saved_at, std::move(tracker), backlog, kStoreTextForm);
    write_store_content(inflight_path(), encrypt_store_text(body, k->key.view()));
    return true;
  } catch (const Error&) {
  } catch (const nlohmann::json::exception&) {
  }
  return false;
}

// Returns the saved flight only if it has a tracker and a booking id and isn't too old. An expired
// file is deleted; an unreadable or incomplete one is left on disk.
std::optional<Json> Store::load_flight() {
  auto data = load(inflight_path());
  if (!data || !data->is_object() || !data->contains("tracker") || !data->contains("booking_id"))
    return std::nullopt;
  // Without a saved time the value 0.0 makes the age the whole time since the epoch. A time in the
  // future gives a negative age and passes.
  double saved = get_real(*data, "saved_at", 0.0);
  if (clock_->wall() - saved > kInflightMaxAgeS) {
    remove(inflight_path());
    return std::nullopt;
  }
  return data;
}

void Store::clear_flight() { remove(inflight_path()); }

// Prefers the key from the crew centre and falls back to the cached file when there was no
// decodable answer. The result is kept for the life of the store, also when there is none.
std::optional<std::string> Store::support_public(PirepFiler* api) {
  {
    std::lock_guard lock(mu_);
    if (support_known_) return support_;
  }
  // Asked without the lock: the crew centre may take seconds, and the store serves other
  // threads meanwhile. Two first callers may both ask; both reach the same answer.
  std::optional<std::string> decoded;
  bool answered = false;
  if (api != nullptr) {
    try {
      if (auto answer = api->support_key()) {
        if (auto text = opt_string(*answer, "public")) {
          decoded = base64_decode(*text);
          answered = decoded.has_value();
        }
      }
    } catch (const std::exception&) {
    }
  }
  const fs::path cached = base_ / kSupportKeyName;
  auto cached_bytes = [&]() -> std::optional<std::string> {
    try {
      return read_bounded(cached, 64);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  std::optional<std::string> key;
  // A decoded answer overrules the cache even if its length is wrong: then there is no key, and
  // the cached one is not used instead. The file is rewritten only when the bytes differ, and a
  // failed write doesn't prevent use of the key.
  if (answered) {
    if (decoded->size() == kX25519KeySize) {
      if (cached_bytes() != decoded) {
        try {
          atomic_write(cached, *decoded, AtomicWriteOptions{true, true});
        } catch (const Error&) {
        }
      }
      key = decoded;
    }
  } else if (auto bytes = cached_bytes(); bytes && bytes->size() == kX25519KeySize) {
    key = std::move(bytes);
  }
  std::lock_guard lock(mu_);
  // Another thread may have finished first. Its result stands, so that all callers get the same
  // key.
  if (!support_known_) {
    support_ = std::move(key);
    support_known_ = true;
  }
  return support_;
}

// Returns a copy, so the caller's text stays valid when another thread sets a new one.
std::string Store::keep_problem() const {
  std::lock_guard lock(mu_);
  return keep_problem_;
}

void Store::set_keep_problem(std::string text) {
  std::lock_guard lock(mu_);
  keep_problem_ = std::move(text);
}

}  // namespace acars::crewcentre
