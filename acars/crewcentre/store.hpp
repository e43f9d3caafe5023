#pragma once
// The PIREP outbox, the refused PIREPs and the saved flight in progress, all
// sealed with the store key derived from the install key.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "acars/common/clock.hpp"
#include "acars/common/crypto.hpp"
#include "acars/common/json.hpp"
#include "acars/crewcentre/errors.hpp"
#include "acars/crewcentre/pilot.hpp"
#include "acars/crewcentre/vault.hpp"
#include "acars/tracking/booking.hpp"

namespace acars::tracking {
struct StateCopy;
}  // namespace acars::tracking

namespace acars::crewcentre {

inline constexpr double kInflightMaxAgeS = 86400.0;
inline constexpr std::string_view kSealKeyName = ".seal";
inline constexpr std::string_view kSupportKeyName = "support.pub";

// True for a final refusal by the crew centre (413, or a 4xx with an error body
// other than 401, 403, 408, 429); every other error is worth retrying.
bool is_refusal(const std::exception& error);

// "NVA 12 (EFHK→ESSA)", or "booking #" and the id ("?" without one).
std::string flight_name(const tracking::Booking& booking);
std::string flight_name(const Json& booking);

// A booking id as a file name: a whole number, or a text of at most 64 letters, digits,
// "-" and "_"; BadValue for anything that could reach outside its folder.
std::string id_stem(const Json& id);

// The saved flight's record: the booking, the crew centre's address, the time of the save,
// the tracker's saved state and the unsent positions (a list, else an empty one).
Json flight_record(const tracking::Booking& booking, std::string_view url, double saved_at,
                   Json tracker_state, const Json& backlog);
// Its text in `form`, the tracker's part written straight from its copy: byte for byte
// to_text(flight_record(..., StateTable::to_json(copy), ...), form). Consumes the copy.
std::string flight_record_text(const tracking::Booking& booking, std::string_view url,
                               double saved_at, tracking::StateCopy&& tracker, const Json& backlog,
                               const DumpOptions& form);

// One saved PIREP read back, with the file it came from.
struct OutboxEntry {
  Json record;
  std::filesystem::path path;
};

// What one sending of the outbox achieved.
struct FlushReport {
  std::vector<std::pair<OutboxEntry, Json>> sent;
  std::vector<OutboxEntry> refused;
  int waiting = 0;
};

// What flush needs of the crew centre.
class PirepFiler {
 public:
  virtual ~PirepFiler() = default;
  // Whether `url` names this client's server.
  virtual bool same_server(std::string_view url) const = 0;
  // Files the (cleaned) PIREP; `sent` (when given) gets the exact copy that went out, even
  // when the filing then fails. Throws ApiError, ConnectionFailure, ...
  virtual Json file_pirep(const tracking::BookingId& booking_id, const Json& pirep, Json* sent) = 0;
  // The signed-in pilot (its memberships, each with the airline's slug and its pilot id).
  virtual Pilot me() = 0;
  // The support key answer, or nullopt when the server has none; throws on failure.
  virtual std::optional<Json> support_key() = 0;
};

class CrewCentre;
// The crew-centre client behind the PirepFiler seam (it must outlive the filer).
std::unique_ptr<PirepFiler> filer_for(CrewCentre& api);

// The PIREP preparation of the flight tracking side: the copy that is sent and
// the repair after a 422 refusal (nullopt when it cannot mend it).
struct PirepCleaning {
  std::function<Json(const Json& pirep)> clean;
  std::function<std::optional<Json>(const Json& pirep, const ApiError& refusal)> repair;
};

class Store {
 public:
  // `base` is the user folder; nothing is read or made until first use.
  Store(std::filesystem::path base, std::shared_ptr<const Clock> wallclock,
        const VaultSystem& system = VaultSystem::native());

  // The 32-byte store key, or nullopt when no key can be had now (tried again next call).
  std::optional<SecretBytes> seal_key();
  // True once the install key had to be replaced because it could never open again.
  bool key_lost() const;

  // The support public key (32 bytes), from the crew centre or its cached copy; never throws,
  // and the store stays usable by other threads while the crew centre is asked.
  std::optional<std::string> support_public(PirepFiler* api);

  std::filesystem::path outbox() const { return base_ / "outbox"; }
  std::filesystem::path failed_dir() const { return base_ / "outbox" / "failed"; }
  std::filesystem::path inflight_path() const { return base_ / "inflight.json"; }
  const std::filesystem::path& base() const { return base_; }
  // The wall clock the store stamps its files with.
  const Clock& wallclock() const { return *clock_; }

  // Writes the PIREP into the outbox (or, refused, into the failed folder, never
  // over an earlier refused copy); gives its path. SystemFailure or BadValue on failure.
  std::filesystem::path queue_pirep(const tracking::Booking& booking, std::string_view url,
                                    const Json& pirep,
                                    const std::optional<std::string>& failed = std::nullopt);
  std::filesystem::path queue_pirep(const Json& booking, std::string_view url, const Json& pirep,
                                    const std::optional<std::string>& failed = std::nullopt);

  // The readable entries of the outbox and of the failed folder, oldest first.
  std::vector<OutboxEntry> pending();
  std::vector<OutboxEntry> failed();

  // A mark of what pending() and failed() read: each file of both folders (name, inode, size and
  // times) and the key's state. An equal mark reads the same lists; nothing while no key is
  // had (each reading tries for one) or a folder cannot be listed.
  std::optional<std::string> files_mark();

  // The files found unreadable by the last reading of both folders.
  int unreadable() const;
  std::vector<std::filesystem::path> unreadable_files() const;
  // True when the real install key serves and there is something to discard.
  bool removable();
  // Moves the unreadable files into "outbox/removed"; gives how many moved.
  int discard_unreadable();

  // Sends the outbox; `log` gets one English line per event.
  FlushReport flush(PirepFiler& api, const PirepCleaning& cleaning,
                    const std::function<void(const std::string&)>& log);

  // Deletes a file and what killed writes of it left beside it, ignoring every failure.
  static void remove(const std::filesystem::path& path);

  // Saves the flight in progress; true when it was written. A failure leaves the previous file.
  bool save_flight(const tracking::Booking& booking, std::string_view url,
                   const Json& tracker_state, const Json& backlog = Json::array());
  bool save_flight(const Json& booking, std::string_view url, const Json& tracker_state,
                   const Json& backlog = Json::array());
  // The same file from a copy of the tracker's state (StateTable::take), its text written
  // without building its record first. Consumes the copy.
  bool save_flight_state(const tracking::Booking& booking, std::string_view url,
                         tracking::StateCopy&& tracker, const Json& backlog = Json::array());
  // Why nothing can be written in the store's folder or its outbox now (the failure's text), or
  // nothing when both take a file. Leaves no file behind.
  std::optional<std::string> write_problem() const;
  // The saved flight, or nullopt (a file older than a day is deleted).
  std::optional<Json> load_flight();
  // Deletes the saved flight.
  void clear_flight();

  // The last failure to write a PIREP, for the window.
  std::string keep_problem() const;
  void set_keep_problem(std::string text);

 private:
  struct Keyed {
    SecretBytes key;
    std::optional<double> since;
  };
  std::optional<Keyed> key_locked();
  std::optional<Json> load(const std::filesystem::path& path);
  std::vector<OutboxEntry> entries(const std::filesystem::path& folder, bool failed_folder);
  void write(const std::filesystem::path& path, const Json& record);
  const std::vector<SecretBytes>& extra_keys_locked();
  void move_refused(OutboxEntry& entry, const std::string& reason,
                    const std::function<void(const std::string&)>& log);

  std::filesystem::path base_;
  std::shared_ptr<const Clock> clock_;
  VaultSystem system_;

  mutable std::recursive_mutex mu_;
  std::optional<Keyed> key_;
  bool key_lost_ = false;
  bool real_key_ = false;
  std::optional<std::vector<SecretBytes>> extra_keys_;
  std::vector<std::filesystem::path> unreadable_outbox_;
  std::vector<std::filesystem::path> unreadable_failed_;
  bool support_known_ = false;
  std::optional<std::string> support_;
  std::string keep_problem_;
};

}  // namespace acars::crewcentre
