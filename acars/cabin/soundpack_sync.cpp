/*
 * Keeps the sound pack of one airline on disk and tells the rest of the program what state it is
 * in. A sync, run on a daemon thread or directly in the caller, learns airline names, settles
 * which airline counts, fetches its pack when the folder lacks a manifest, and records that
 * airline in a small JSON file for later runs without a booking. The thread and the query methods
 * share one State: its mutex is taken briefly around each access, while a second mutex lets syncs
 * run one after another. Queries never download; they combine the remembered block with what is on
 * disk.
 */
#include "acars/cabin/soundpack_sync.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <system_error>

#include "acars/base/lang.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/fd.hpp"
#include "acars/common/files.hpp"
#include "acars/common/numbers.hpp"
#include "acars/common/text.hpp"
#include "acars/common/thread.hpp"
#include "acars/crewcentre/errors.hpp"

namespace acars::cabin {

namespace fs = std::filesystem;
using namespace soundpack;

// Held by shared pointer, so a sync thread can go on using it after its SoundPacks object is gone.
// The log, clock, base and fetch members are set in the constructor and only read afterwards, so
// they need no lock.
struct SoundPacks::State {
  Log log;
  std::shared_ptr<Clock> clock;
  std::optional<fs::path> base;
  Fetch fetch;

  // Guards the fields below; held only while they are read or changed, never in a download.
  mutable std::mutex mu;
  std::function<void()> on_change;
  // Slug to its last known block; null means the airline has no pack.
  std::map<std::string, Json, std::less<>> blocks;
  // Slug to the line shown for that airline; forget_others cuts it down to the airline in use.
  std::map<std::string, StatusLine, std::less<>> status;
  // The airline whose pack is in use. The flag below tells whether it comes from a booking (true)
  // or from the remembered last airline (false).
  std::optional<std::string> current;
  bool booked = false;
  // Slug to display name. Entries outlive a change of airline, and name_of falls back to the slug
  // itself.
  std::map<std::string, std::string, std::less<>> names;
  // Slug to the version key and clock time of its last download attempt.
  std::map<std::string, std::pair<std::string, double>, std::less<>> attempts;
  // Slug to the version key last found to be a web page.
  std::map<std::string, std::string, std::less<>> web_pages;
  // Slug and version key pairs whose failure has been logged, so that retries of the same version
  // stay quiet.
  std::set<std::pair<std::string, std::string>> logged;

  // Serialises whole syncs.
  std::mutex sync_mu;
  std::atomic<bool> running{false};

  fs::path folder() const { return base ? *base : root(); }
  // Takes mu itself, and the mutex is not recursive, so neither this nor set_status may be called
  // with mu held.
  std::string name_of(std::string_view slug) const {
    std::lock_guard lock(mu);
    const auto it = names.find(slug);
    return it != names.end() ? it->second : std::string(slug);
  }
  void set_status(std::string_view slug, StatusLine line) {
    std::lock_guard lock(mu);
    status.insert_or_assign(std::string(slug), std::move(line));
  }
  void changed() const {
    std::function<void()> callback;
    {
      std::lock_guard lock(mu);
      // Copied under the lock but called outside it, because the callback may well ask for lines()
      // or a pack, which lock mu again.
      callback = on_change;
    }
    if (callback) callback();
  }
};

namespace {

// A block value that says the airline has no pack.
bool no_pack(const Json& block) {
  return block.is_null() || (block.is_object() && block.empty()) ||
         (block.is_string() && block.get<std::string>().empty()) ||
         (block.is_boolean() && !block.get<bool>());
}

// Identifies one pack version: version 3 with hash "AB12..." gives "3:ab12...". Lower case keeps
// the same hash in other letter case from counting as a new version. The block must have passed
// valid_block, since at() throws on a missing key.
std::string version_key(const Json& block) {
  return std::to_string(block.at("version").get<std::int64_t>()) + ":" +
         ascii_lower(block.at("sha256").get<std::string>());
}

// From 1,048,576 bytes up the size is given in whole MB, with halves going to the even number:
// 1,572,864 bytes (1.5) and 2,621,440 bytes (2.5) both show 2 MB. Below that it is KB rounded
// down, but at least 1, so 500 bytes show 1 KB rather than 0.
StatusLine ready_line(const std::string& name, const Json& block) {
  const auto version = block.at("version").get<std::int64_t>();
  const auto size = block.at("size").get<std::int64_t>();
  if (size >= 1'048'576) {
    const auto mb =
        static_cast<std::int64_t>(round_half_even(static_cast<double>(size) / 1'048'576));
    return StatusLine("{name}, version {version}, {size} MB, ready",
                      {{"name", name}, {"version", version}, {"size", mb}});
  }
  return StatusLine(
      "{name}, version {version}, {size} KB, ready",
      {{"name", name}, {"version", version}, {"size", std::max<std::int64_t>(1, size / 1024)}});
}

// The block as `last-airline.json` keeps it: never the link.
Json stored_block(const Json& block) {
  Json out = Json::object();
  // read_last runs valid_block on what is stored here, so a key that valid_block requires has to
  // be in this list or the file would be ignored.
  for (const char* key : {"id", "version", "sha256", "size", "name"})
    if (auto it = block.find(key); it != block.end()) out[key] = *it;
  return out;
}

// The airline of `last-airline.json` and its block: only a regular file (no link, no FIFO) of at
// most kMaxLastBytes with a valid slug and block.
std::optional<std::pair<std::string, Json>> read_last(const fs::path& file) {
  // O_NOFOLLOW refuses a symbolic link and O_NONBLOCK keeps the open from hanging on a FIFO
  // without a writer. The type and size are then checked on the open descriptor, so they belong to
  // the very file that is read.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size > static_cast<off_t>(kMaxLastBytes))
    return std::nullopt;
  // One byte more than allowed, so a file that grew after the size check still shows up as too
  // long.
  std::string bytes(kMaxLastBytes + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kMaxLastBytes) return std::nullopt;
  bytes.resize(got);
  try {
    const Json j = Json::parse(bytes);
    if (!j.is_object()) return std::nullopt;
    const auto slug = j.find("slug");
    const auto pack = j.find("pack");
    if (slug == j.end() || !slug->is_string() || !valid_slug(slug->get<std::string>()) ||
        pack == j.end() || !valid_block(*pack))
      return std::nullopt;
    return std::pair{slug->get<std::string>(), *pack};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void write_last(const fs::path& file, const std::string& slug, const Json& block) {
  const Json record{{"slug", slug}, {"pack", stored_block(block)}};
  // Leaves the file alone when it already holds the same record. The comparison uses the stripped
  // block, so a new link alone causes no write.
  if (const auto now = read_last(file); now && now->first == slug && now->second == record["pack"])
    return;
  // The temporary file sits in the same folder, so the rename swaps it in as one step and a reader
  // sees either the old record or the new one.
  const fs::path tmp = file.parent_path() / ("." + file.filename().string() + ".tmp");
  std::error_code ec;
  try {
    fs::create_directories(file.parent_path(), ec);
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out << record.dump();
      // Flushing here turns a full disk into an exception before the rename, so a cut-off record
      // cannot replace a good one. The inner scope also closes the stream first.
      if (!out.flush()) throw SystemFailure("can't write " + tmp.string());
    }
    fs::rename(tmp, file);
  } catch (const std::exception&) {
    // The memory of the last airline is a convenience; a failed write loses nothing else.
    fs::remove(tmp, ec);
  }
}

void forget_last_of(const fs::path& file, std::string_view slug) {
  // Another airline's record stays: only the airline now known to have no pack is forgotten.
  if (const auto last = read_last(file); last && last->first == slug) {
    std::error_code ec;
    fs::remove(file, ec);
  }
}

}  // namespace

SoundPacks::SoundPacks(Log log, std::shared_ptr<Clock> clock, std::optional<fs::path> base,
                       Fetch fetch)
    : state_(std::make_shared<State>()) {
  // An empty fetch means the real download through ensure; a caller can pass its own to replace
  // it.
  state_->fetch = fetch ? std::move(fetch) : Fetch(&ensure);
  state_->log = std::move(log);
  state_->clock = clock ? std::move(clock) : SystemClock::shared();
  state_->base = std::move(base);
}

SoundPacks::~SoundPacks() = default;

void SoundPacks::set_on_change(std::function<void()> callback) {
  std::lock_guard lock(state_->mu);
  state_->on_change = std::move(callback);
}

fs::path SoundPacks::folder() const { return state_->folder(); }

bool SoundPacks::syncing() const { return state_->running.load(); }

bool SoundPacks::start(std::shared_ptr<crewcentre::CrewCentre> client, const Json& pilot,
                       const Json& booking) {
  if (!client) return false;
  bool idle = false;
  // Only the caller that turns the flag from false to true starts a thread. A call during a
  // running sync gives false and its pilot and booking are not queued.
  if (!state_->running.compare_exchange_strong(idle, true)) return false;
  // The thread holds the state and the client: the packs or a sign-out may go before it ends.
  start_daemon("acars-soundpacks", [state = state_, client = std::move(client), pilot, booking] {
    // Clears the flag in a destructor, so it is also reset when the sync leaves by an exception;
    // otherwise no later start would succeed.
    struct Done {
      State& s;
      ~Done() { s.running.store(false); }
    } done{*state};
    run_sync(*state, *client, pilot, booking);
  });
  return true;
}

namespace {

// The work of one sync. It only borrows the state and the client, so both must outlive the run.
struct Sync {
  SoundPacks::State& s;
  crewcentre::CrewCentre& client;

  void log_failure_once(const std::string& slug, const std::string& vkey, const std::string& line) {
    {
      std::lock_guard lock(s.mu);
      // insert reports false for a pair already present, which makes the check and the marking one
      // step under the lock. The log itself is called after the lock is released.
      if (!s.logged.insert({slug, vkey}).second) return;
    }
    if (s.log) s.log(line);
  }

  // The status line shows the short reason each time, while the log gets one line per version. A
  // given message replaces the general "couldn't be downloaded" sentence in the log.
  void fail(const std::string& slug, const std::string& vkey, const std::string& reason,
            const std::optional<std::string>& message) {
    s.set_status(slug, StatusLine("Download failed: {reason}", {{"reason", reason}}));
    const std::string name = s.name_of(slug);
    log_failure_once(
        slug, vkey,
        message ? "Cabin sound pack for " + name + ": " + *message + " Flights go on without it."
                : "Cabin sound pack for " + name + " couldn't be downloaded (" + reason +
                      "). Flights go on without it.");
  }

  // Keeps this version and one older, and shows it ready; gives the English line.
  std::string ready(const std::string& slug, const Json& block) {
    const fs::path base = s.folder();
    // Passes this version's folder name as the one to keep, so it survives even when newer ones
    // lie beside it.
    prune(slug, folder_name(block), base);
    const Pack pack(pack_path(slug, block, base), block);
    StatusLine line = ready_line(pack.name(), block);
    std::string english = line.str();
    s.set_status(slug, std::move(line));
    return english;
  }

  // Brings one airline's pack to disk and sets its status. The cheap answers come first: no pack,
  // invalid details, already unpacked; only then do the retry limits and the download follow.
  void one(const std::string& slug, const Json& block) {
    if (no_pack(block)) {
      s.set_status(slug, StatusLine("No sound pack for this airline"));
      return;
    }
    if (!valid_block(block)) {
      fail(slug, "invalid", "the crew centre's details aren't valid", std::nullopt);
      return;
    }
    const fs::path base = s.folder();
    std::error_code ec;
    // Checked before the retry limits, so a pack that is already there is shown ready even right
    // after a failed attempt.
    if (fs::is_regular_file(pack_path(slug, block, base) / "manifest.json", ec)) {
      ready(slug, block);
      return;
    }
    const std::string vkey = version_key(block);
    // A monotonic clock, so setting the computer's time neither shortens nor stretches the wait
    // between attempts.
    const double now = s.clock->monotonic();
    {
      std::lock_guard lock(s.mu);
      // A link that gave a web page is not tried again for the same version key, however much time
      // passes; a new version or hash lifts this.
      if (auto it = s.web_pages.find(slug); it != s.web_pages.end() && it->second == vkey) return;
      // The same version key waits kRetryS seconds after its last attempt, while a new key is
      // tried at once. The attempt is noted before the download, so a failed one counts too.
      if (auto it = s.attempts.find(slug);
          it != s.attempts.end() && it->second.first == vkey && now - it->second.second < kRetryS)
        return;
      s.attempts.insert_or_assign(slug, std::pair{vkey, now});
    }
    s.set_status(slug, StatusLine("Downloading..."));
    // Announced here because the download may take long, and the next call to changed() comes only
    // at the end of the run.
    s.changed();
    // Only chooses the wording when the checksum differs: staff can recheck an outside link.
    const bool external = block.contains("url") && block["url"].is_string() &&
                          is_external(block["url"].get<std::string>());
    try {
      s.fetch(client, slug, block, base);
    } catch (const WebPageNotFile&) {
      {
        std::lock_guard lock(s.mu);
        s.web_pages.insert_or_assign(slug, vkey);
      }
      fail(slug, vkey, "the link opens a web page, not the file",
           "The sound pack link opens a web page, not the file; ask your airline's staff to "
           "check its sharing settings.");
      return;
    } catch (const ChecksumChanged& e) {
      if (external) {
        fail(slug, vkey, "the pack at its link has changed since staff checked it",
             "The sound pack at its link has changed since staff checked it; ask your "
             "airline's staff to check the link again.");
      } else {
        fail(slug, vkey, utf8_cut(e.what(), 160), std::nullopt);
      }
      return;
    } catch (const PackError& e) {
      fail(slug, vkey, utf8_cut(e.what(), 160), std::nullopt);
      return;
    } catch (const std::exception& e) {
      // Errors from the client or the file system carry their kind in front, as their text alone
      // was not written for this status line.
      fail(slug, vkey, utf8_cut(error_kind(e) + ": " + e.what(), 160), std::nullopt);
      return;
    }
    const std::string line = ready(slug, block);
    if (s.log) s.log("Cabin sound pack for " + s.name_of(slug) + " downloaded (" + line + ").");
  }

  bool on_disk(const std::string& slug, const Json& block) const {
    // The path is built from the slug and the block's version and hash, so both are checked before
    // pack_path sees them.
    if (!valid_slug(slug) || !valid_block(block)) return false;
    std::error_code ec;
    return fs::is_regular_file(pack_path(slug, block, s.folder()) / "manifest.json", ec);
  }

  // Names, attempts and web page marks stay, so switching airlines and back does not get round the
  // retry wait. An empty keep clears everything, since no valid slug is empty.
  void forget_others(const std::string& keep) {
    std::lock_guard lock(s.mu);
    std::erase_if(s.blocks, [&](const auto& e) { return e.first != keep; });
    std::erase_if(s.status, [&](const auto& e) { return e.first != keep; });
  }

  void run(const Json& pilot, const Json& booking) {
    const fs::path last_file = s.folder() / std::string(kLast);
    // 1. The display names of the pilot's airlines.
    if (pilot.is_object())
      if (const auto m = pilot.find("memberships"); m != pilot.end() && m->is_array())
        for (const Json& membership : *m) {
          if (!membership.is_object()) continue;
          const auto airline = membership.find("airline");
          if (airline == membership.end() || !airline->is_object()) continue;
          const auto slug = airline->find("slug");
          if (slug == airline->end() || !slug->is_string() || !valid_slug(slug->get<std::string>()))
            continue;
          std::string name = slug->get<std::string>();
          // Later keys win: the name beats the ICAO code, which beats the slug. Missing, empty or
          // non-text values leave the earlier choice in place.
          for (const char* key : {"icao", "name"})
            if (auto v = airline->find(key);
                v != airline->end() && v->is_string() && !v->get<std::string>().empty())
              name = v->get<std::string>();
          std::lock_guard lock(s.mu);
          s.names.insert_or_assign(slug->get<std::string>(), std::move(name));
        }

    // 2. The booked airline.
    const auto [slug, has_key, booked_block] = booked(booking);
    if (slug) {
      // 3. A booked airline: its pack is the one in use.
      {
        std::lock_guard lock(s.mu);
        // A name from the pilot's memberships has priority; the booking's own airline data only
        // fills a gap.
        if (!s.names.contains(*slug)) {
          const Json& airline = booking["airline"];
          for (const char* key : {"icao", "name"})
            if (auto v = airline.find(key);
                v != airline.end() && v->is_string() && !v->get<std::string>().empty())
              s.names.insert_or_assign(*slug, v->get<std::string>());
        }
        s.current = *slug;
        s.booked = true;
      }
      forget_others(*slug);
      Json block;
      {
        std::lock_guard lock(s.mu);
        // A booking that has the block key always decides, even with null. One without the key
        // keeps the block already known for this airline, and stores null only when there is none.
        if (has_key || !s.blocks.contains(*slug)) s.blocks.insert_or_assign(*slug, booked_block);
        block = s.blocks[*slug];
      }
      if (no_pack(block)) {
        s.set_status(*slug, StatusLine("No sound pack for this airline"));
        // Otherwise a later sync without a booking would bring back a pack the airline no longer
        // has.
        forget_last_of(last_file, *slug);
      } else {
        one(*slug, block);
        // Tells whether one() succeeded, as it returns nothing. After a failed download the
        // remembered airline and the other airlines' folders are left as they were.
        if (on_disk(*slug, block)) {
          write_last(last_file, *slug, block);
          remove_others(*slug, s.folder());
        }
      }
    } else {
      // 4. Nothing booked: the last booked airline, without downloading.
      const auto last = read_last(last_file);
      {
        std::lock_guard lock(s.mu);
        s.current = last ? std::optional<std::string>(last->first) : std::nullopt;
        s.booked = false;
      }
      // Drops what a former booking left behind, or everything when no last airline is known.
      forget_others(last ? last->first : "");
      if (last) {
        {
          std::lock_guard lock(s.mu);
          s.blocks.insert_or_assign(last->first, last->second);
        }
        // The remembered block has no link, and this branch never fetches: the pack is either
        // shown ready or reported as absent.
        if (on_disk(last->first, last->second)) {
          ready(last->first, last->second);
        } else {
          s.set_status(last->first, StatusLine("Not on this computer; fetched when you book a "
                                               "flight with this airline"));
        }
      }
    }
    s.changed();
  }
};

}  // namespace

void SoundPacks::run_sync(State& state, crewcentre::CrewCentre& client, const Json& pilot,
                          const Json& booking) {
  // Makes a direct sync() and the daemon's run wait for each other, so two runs never write the
  // same folders or last-airline file at once through this state.
  std::lock_guard whole(state.sync_mu);
  Sync{state, client}.run(pilot, booking);
}

// Runs in the calling thread and returns when done. It does not touch the running flag, so
// syncing() stays false for it.
void SoundPacks::sync(crewcentre::CrewCentre& client, const Json& pilot, const Json& booking) {
  run_sync(*state_, client, pilot, booking);
}

// A given block is used instead of the remembered one. An unknown airline, a null or invalid
// block, or a folder without manifest.json all give nothing. The lock is released before the disk
// is touched.
std::optional<Pack> SoundPacks::pack_for(std::string_view slug,
                                         const std::optional<Json>& block) const {
  Json chosen;
  if (block) {
    chosen = *block;
  } else {
    std::lock_guard lock(state_->mu);
    const auto it = state_->blocks.find(slug);
    if (it == state_->blocks.end()) return std::nullopt;
    chosen = it->second;
  }
  if (!valid_slug(slug) || !valid_block(chosen)) return std::nullopt;
  const fs::path folder = pack_path(slug, chosen, state_->folder());
  std::error_code ec;
  if (!fs::is_regular_file(folder / "manifest.json", ec)) return std::nullopt;
  return Pack(folder, chosen);
}

std::optional<Pack> SoundPacks::in_use() const {
  std::optional<std::string> current;
  {
    std::lock_guard lock(state_->mu);
    current = state_->current;
  }
  // Called after the lock is released, because pack_for locks mu again.
  return current ? pack_for(*current) : std::nullopt;
}

std::string SoundPacks::in_use_line() const {
  std::optional<std::string> current;
  bool booked_now = false;
  {
    std::lock_guard lock(state_->mu);
    current = state_->current;
    booked_now = state_->booked;
  }
  const auto pack = in_use();
  if (pack && current) {
    const std::string name = state_->name_of(*current);
    return booked_now ? base::t("Using the sound pack of {name}.", {{"name", name}})
                      : base::t("Using the sound pack of {name}, your last booked airline.",
                                {{"name", name}});
  }
  // Only a booked airline is named as lacking its pack. With a remembered airline whose pack is
  // gone, the general hint to book a flight follows instead.
  if (current && booked_now)
    return base::t("No sound pack in use: none from {name} on this computer.",
                   {{"name", state_->name_of(*current)}});
  return base::t("No sound pack in use. Book a flight to get your airline's pack.");
}

std::vector<std::string> SoundPacks::lines() const {
  std::vector<std::string> out{in_use_line()};
  std::map<std::string, StatusLine, std::less<>> status;
  {
    std::lock_guard lock(state_->mu);
    // Works on a copy, since name_of in the loop takes mu itself. The map's order lists airlines
    // by slug.
    status = state_->status;
  }
  for (const auto& [slug, line] : status)
    out.push_back(state_->name_of(slug) + ": " + base::said(line));
  return out;
}

// Gives nothing for an airline without a status, such as one dropped by forget_others.
std::optional<StatusLine> SoundPacks::status_of(std::string_view slug) const {
  std::lock_guard lock(state_->mu);
  const auto it = state_->status.find(slug);
  if (it == state_->status.end()) return std::nullopt;
  return it->second;
}

}  // namespace acars::cabin
