#pragma once
// The keys of the settings record: each key's reader with its default and type
// check, the keys kept when a shipped sign-in is adopted, and the store that owns
// the controller's record behind one lock.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "acars/base/config.hpp"
#include "acars/common/json.hpp"

namespace acars::base {

// Keys that survive when a shipped or downloaded file's sign-in is adopted.
inline constexpr std::array<std::string_view, 20> KEPT_KEYS{
    "channel",          "error_reports",     "declined_keys",    "lang",
    "site_lang",        "stream_overlay",    "gate_faults",      "system_faults",
    "tod_pause",        "phone_pause",       "sounds",           "voice",
    "voice_told",       "discord_status",    "installing",       "installed_channel",
    "installed_sha256", "manifest_seq",      "store_offer_seen", "store_update_seen",
};

// The updater's own keys: never taken from a shipped or downloaded file.
inline constexpr std::array<std::string_view, 4> UPDATER_KEYS{
    "installing", "installed_channel", "installed_sha256", "manifest_seq"};

// At most this many fingerprints in `declined_keys`.
inline constexpr std::size_t MAX_DECLINED = 10;

// Whether `key` is one of KEPT_KEYS.
bool is_kept_key(std::string_view key) noexcept;
// The kept keys of `record` (an empty object for nothing).
Json kept_part(const std::optional<AppSettings>& record);
// `record` without the updater's keys.
Json without_updater_keys(const Json& record);

// Readers: each gives the default when the key is absent or has the wrong type.
// `record` may be any JSON value (a non-object reads as empty).
namespace settings {

// `url`, normalised; DEFAULT_URL when absent.
std::string url(const Json& record);
// `key`; nothing when absent.
std::optional<std::string> key(const Json& record);
// `channel`: "stable", "beta" or "dev"; anything else reads as "stable".
std::string channel(const Json& record);
// `error_reports`, false by default.
bool error_reports(const Json& record);
// `declined_keys`: the text entries, oldest first.
std::vector<std::string> declined_keys(const Json& record);
// `lang`: the pilot's language choice; nothing means follow the site.
std::optional<std::string> lang(const Json& record);
// `site_lang`: the crew-centre site's language.
std::optional<std::string> site_lang(const Json& record);
// `sim`: "fsuipc", "msfs", "xplane" or "infinite"; anything else (also "demo") reads as "auto".
std::string sim(const Json& record);
// `panel_hotkey`: one of the four offered combinations, else nothing.
std::optional<std::string> panel_hotkey(const Json& record);
// The scale of `text_size`: 1.15 for "large", 1.3 for "larger", else 1.0.
double text_scale(const Json& record);
// The true/false preferences, false by default.
bool stream_overlay(const Json& record);
bool gate_faults(const Json& record);
bool system_faults(const Json& record);
bool tod_pause(const Json& record);
bool phone_pause(const Json& record);
bool voice_told(const Json& record);
bool discord_status(const Json& record);
bool store_offer_seen(const Json& record);

// The cabin sound settings block.
struct SoundSettings {
  bool on = true;
  int volume = 70;  // 0..100
  std::string lang;  // at most three lower-case letters, empty for none
  bool chime = true;
  bool mood = true;
  bool told = false;
  friend bool operator==(const SoundSettings&, const SoundSettings&) = default;
};
// `sounds`, field by field (a wrong field reads as its default).
SoundSettings sounds(const Json& record);
// The block as stored.
Json to_json(const SoundSettings& s);

// The voice settings block.
struct VoiceSettings {
  bool on = true;
  int volume = 80;  // 0..100
  bool captain = false;
  bool weather_chime = true;
  friend bool operator==(const VoiceSettings&, const VoiceSettings&) = default;
};
// `voice`, field by field.
VoiceSettings voice(const Json& record);
// The block as stored.
Json to_json(const VoiceSettings& v);

// The build being installed (`installing`).
struct Installing {
  std::string version;
  std::string channel;
  std::string sha256;
  friend bool operator==(const Installing&, const Installing&) = default;
};
// `installing` when it is a record of three texts, else nothing.
std::optional<Installing> installing(const Json& record);
// `installed_channel`, else the `channel` value.
std::string installed_channel(const Json& record);
// `installed_sha256`.
std::optional<std::string> installed_sha256(const Json& record);
// `manifest_seq`: channel to the highest signed-list sequence seen (entries that are not whole numbers dropped).
std::map<std::string, std::int64_t> manifest_seq(const Json& record);
// `store_update_seen`, `seen_version`: version texts.
std::optional<std::string> store_update_seen(const Json& record);
std::optional<std::string> seen_version(const Json& record);
// `wizard_offers`: title pattern to the wall-clock time (s) before which no new offer is made.
std::map<std::string, double> wizard_offers(const Json& record);
// `teach_pending`, `teach_progress`: the lists as stored (only object entries), empty by default.
Json teach_pending(const Json& record);
Json teach_progress(const Json& record);
// `was_on_asked`: question key to the Unix time (whole seconds) it was asked.
std::map<std::string, std::int64_t> was_on_asked(const Json& record);

// A fault drill in force (`gate_fault_live`, `system_fault_live`).
struct LiveFault {
  std::int64_t booking = 0;
  std::string code;
  friend bool operator==(const LiveFault&, const LiveFault&) = default;
};
std::optional<LiveFault> gate_fault_live(const Json& record);
std::optional<LiveFault> system_fault_live(const Json& record);

}  // namespace settings

// Owns the controller's settings record (or nothing while signed out) behind one lock:
// every read, write, replacement and save takes it, and a save writes a copy made under it.
class SettingsStore {
 public:
  // How a record reaches the disk: the composition root passes its SettingsFiles' save
  // (tests pass a recorder); empty keeps records in memory only.
  using SaveFn = std::function<void(const AppSettings&)>;

  SettingsStore(std::optional<AppSettings> record, SaveFn save_fn);

  // A copy of the whole record.
  std::optional<AppSettings> snapshot() const;
  // Whether a record exists (signed in).
  bool signed_in() const;
  // The value at `key`, or nothing (also while signed out).
  std::optional<Json> get(std::string_view key) const;
  // Runs `fn(record)` under the lock (the record may be nothing); gives what fn gives.
  template <class F>
  auto read(F&& fn) const {
    std::lock_guard lock(mu_);
    return std::forward<F>(fn)(static_cast<const std::optional<AppSettings>&>(record_));
  }
  // Sets `key` and saves; does nothing while signed out (preferences live only with a sign-in).
  // Gives whether the record was changed.
  bool set(std::string_view key, Json value);
  // Removes `key` and saves when it was there.
  bool erase(std::string_view key);
  // Changes the record under the lock with `fn(record)`; saves afterwards when fn gives true.
  void update(const std::function<bool(AppSettings& record)>& fn);
  // Replaces the whole record (sign-in, sign-out, adoption); saves a present record when `persist`.
  void replace(std::optional<AppSettings> record, bool persist = true);
  // Saves a copy of the current record (nothing happens while signed out).
  void save() const;

 private:
  void save_locked() const;
  mutable std::mutex mu_;
  std::optional<AppSettings> record_;
  SaveFn save_fn_;
};

}  // namespace acars::base
