#pragma once
// The settings record: the file's record kept as it came, a typed reader for each key
// with its default and type check, a typed setter for each key the program writes, the
// keys kept when a shipped sign-in is adopted, and the store that owns the controller's
// record behind one lock.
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

#include "acars/common/json.hpp"

namespace acars::base {

// Keys that survive when a shipped or downloaded file's sign-in is adopted.
inline constexpr std::array<std::string_view, 20> kKeptKeys{
    "channel",          "error_reports",  "declined_keys",    "lang",
    "site_lang",        "stream_overlay", "gate_faults",      "system_faults",
    "tod_pause",        "phone_pause",    "sounds",           "voice",
    "voice_told",       "discord_status", "installing",       "installed_channel",
    "installed_sha256", "manifest_seq",   "store_offer_seen", "store_update_seen",
};

// The updater's own keys: never taken from a shipped or downloaded file.
inline constexpr std::array<std::string_view, 4> kUpdaterKeys{"installing", "installed_channel",
                                                              "installed_sha256", "manifest_seq"};

// At most this many fingerprints in `declined_keys`.
inline constexpr std::size_t kMaxDeclined = 10;

// Raises each entry of `into` to the number `by` gives its channel, adding the missing ones (a
// number is never lowered); true when one rose or was added.
bool raise_each(std::map<std::string, std::int64_t>& into,
                const std::map<std::string, std::int64_t>& by);

// Whether `key` is one of kKeptKeys.
bool is_kept_key(std::string_view key) noexcept;

// The update channels a record may name.
inline constexpr std::array<std::string_view, 3> kChannels{"stable", "beta", "dev"};
// Whether `channel` is one of CHANNELS.
bool known_channel(std::string_view channel) noexcept;

namespace settings {

// The cabin sound settings block.
struct SoundSettings {
  bool on = true;
  int volume = 70;   // 0..100
  std::string lang;  // at most three lower-case letters, empty for the pack's order
  bool chime = true;
  bool mood = true;
  bool told = false;
  friend bool operator==(const SoundSettings&, const SoundSettings&) = default;
};
// The block as stored.
Json to_json(const SoundSettings& s);
// A `sounds` block read field by field, a missing or wrong value as its default: the volume a
// finite number truncated and clamped to 0-100, the language 1 to 3 letters lower-cased.
SoundSettings read_sounds(const Json& block);

// The voice settings block.
struct VoiceSettings {
  bool on = true;
  int volume = 80;  // 0..100
  bool captain = false;
  bool weather_chime = true;
  friend bool operator==(const VoiceSettings&, const VoiceSettings&) = default;
};
// The block as stored.
Json to_json(const VoiceSettings& v);
// A `voice` block read field by field, a missing or wrong value as its default: the volume a
// finite number truncated and clamped to 0-100.
VoiceSettings read_voice(const Json& block);

// The build being installed (`installing`).
struct Installing {
  std::string version;
  std::string channel;
  std::string sha256;
  friend bool operator==(const Installing&, const Installing&) = default;
};

// The two fault drills, each remembered under its own key while its fault is live.
enum class Drill { kGate = 1, kSystem };

// A remembered fault drill as stored: a record or some other value; from a record its
// `booking` (the booking's id as the crew centre gave it, whole number or text) and its
// `code` when a text.
struct LiveFault {
  bool is_record = false;
  std::optional<Json> booking;
  std::optional<std::string> code;
  friend bool operator==(const LiveFault&, const LiveFault&) = default;
};

}  // namespace settings

// The settings record. It keeps the file's record as it came (key order, number forms and
// keys this build does not know), so that saving it writes back what was read with only the
// changed keys changed in place (new keys at the end). Readers give each key's default when
// it is absent or has the wrong type; setters change one key and say whether anything changed.
// The sign-in key is a secret: it is read only through key() and never printed.
class AppSettings {
 public:
  // An empty record.
  AppSettings();
  // The record of a settings file as it came; a value that is not an object gives an empty record.
  explicit AppSettings(Json record);
  // The record a sign-in starts: the address and the key, nothing else.
  static AppSettings signed_in(std::string_view url, std::string_view key);

  // The stored form, for the file and where the record leaves the program.
  const Json& json() const noexcept { return record_; }

  // `url`, normalised; kDefaultUrl when absent or empty.
  std::string url() const;
  // `url` exactly as stored when a non-empty text.
  std::optional<std::string> url_as_stored() const;
  // `key`; nothing when absent or empty.
  std::optional<std::string> key() const;
  // `channel`: "stable", "beta" or "dev"; anything else reads as "stable".
  std::string channel() const;
  // `error_reports`, false by default.
  bool error_reports() const;
  // `declined_keys`: the text entries, oldest first.
  std::vector<std::string> declined_keys() const;
  // `lang`: the pilot's language choice; nothing means follow the site.
  std::optional<std::string> lang() const;
  // `site_lang`: the crew-centre site's language.
  std::optional<std::string> site_lang() const;
  // `sim`: "fsuipc", "msfs", "xplane" or "infinite"; anything else (also "demo") reads as "auto".
  std::string sim() const;
  // `panel_hotkey`: one of the four offered combinations, else nothing.
  std::optional<std::string> panel_hotkey() const;
  // The scale of `text_size`: 1.15 for "large", 1.3 for "larger", else 1.0.
  double text_scale() const;
  // The true/false preferences, false by default.
  bool stream_overlay() const;
  bool gate_faults() const;
  bool system_faults() const;
  bool tod_pause() const;
  bool phone_pause() const;
  bool voice_told() const;
  bool discord_status() const;
  // `discord_app_id`: the chat service's identifier of this deployment, when it is a text of
  // decimal digits (at most 32), else nothing.
  std::optional<std::string> discord_app_id() const;
  bool store_offer_seen() const;
  // `sounds`, read by settings::read_sounds.
  settings::SoundSettings sounds() const;
  // `voice`, field by field.
  settings::VoiceSettings voice() const;
  // `installing` when it is a record of three texts, else nothing.
  std::optional<settings::Installing> installing() const;
  // `installed_channel`, else the `channel` value.
  std::string installed_channel() const;
  // `installed_sha256`.
  std::optional<std::string> installed_sha256() const;
  // `manifest_seq`: channel to the highest signed-list sequence seen (entries that are not whole
  // numbers dropped).
  std::map<std::string, std::int64_t> manifest_seq() const;
  // `store_update_seen`, `seen_version`: version texts.
  std::optional<std::string> store_update_seen() const;
  std::optional<std::string> seen_version() const;
  // `wizard_offers`: title pattern to the wall-clock time (s) before which no new offer is made.
  std::map<std::string, double> wizard_offers() const;
  // `teach_pending`, `teach_progress`: the lists as stored (only object entries), empty by default.
  Json teach_pending() const;
  Json teach_progress() const;
  // `was_on_asked`: question key to the Unix time (whole seconds) it was asked.
  std::map<std::string, std::int64_t> was_on_asked() const;
  // The drill's entry (`gate_fault_live`, `system_fault_live`); nothing when absent or null.
  std::optional<settings::LiveFault> live_fault(settings::Drill drill) const;

  // `url` after the crew centre announced a move.
  void move_to(std::string_view url);
  // `channel` (a name other than "stable", "beta" or "dev" is stored as "stable") and
  // `error_reports`.
  void set_options(std::string_view channel, bool error_reports);
  // `lang`; nothing or an empty text removes it. True when written (a removal only when it was
  // there).
  bool set_lang(const std::optional<std::string>& code);
  // `site_lang`; nothing or an empty text removes it. True when the record changed (a stored
  // value of another type is replaced, and removed by nothing).
  bool set_site_lang(const std::optional<std::string>& code);
  // `sim`; "auto" and "demo" remove it. False when it already reads so (an absent or non-text
  // value counts as "auto" only when absent); true when written.
  bool set_sim(std::string_view kind);
  // `seen_version`.
  void set_seen_version(std::string_view version);
  // `store_update_seen`; false when it already names `version`.
  bool set_store_update_seen(std::string_view version);
  // `store_offer_seen`; false when it was already set.
  bool set_store_offer_seen();
  // Stores the whole `sounds` block; gives whether it changed.
  bool set_sounds(const settings::SoundSettings& sounds);
  // Stores the whole `voice` block; gives whether it changed.
  bool set_voice(const settings::VoiceSettings& voice);
  // Sets `voice_told`; gives whether it was not set before.
  bool set_voice_told();
  // `discord_status`: true when on; off removes the key. Gives whether the record changed.
  bool set_discord_status(bool on);
  // The true/false preferences the window's settings change; gives whether the record changed.
  enum class Preference { kStreamOverlay = 1, kGateFaults, kSystemFaults, kTodPause, kPhonePause };
  bool set_preference(Preference preference, bool on);
  // `text_size`: "large" or "larger"; any other value removes it. Gives whether it changed.
  bool set_text_size(std::string_view size);
  // `panel_hotkey`; nothing or an empty text removes it. Gives whether it changed.
  bool set_panel_hotkey(const std::optional<std::string>& value);
  // Raises `manifest_seq` to `seq` channel by channel (a stored number is never lowered);
  // false when nothing rose. The map is written whole, in channel order.
  bool raise_manifest_seq(const std::map<std::string, std::int64_t>& seq);
  // `installing`: the build being installed.
  void set_installing(const settings::Installing& build);
  // After a restart: settles `installing` into `installed_channel` / `installed_sha256` when the
  // running version is the one installed (with a known channel), and gives `installed_channel`
  // the `channel` (else "stable") when it has none. True when the record changed.
  bool confirm_installed(std::string_view running_version);
  // Adds a refused key's fingerprint to `declined_keys`, keeping the kMaxDeclined newest text
  // entries.
  void decline_key(std::string_view fingerprint);
  // `wizard_offers`, written whole; true when it changed.
  bool set_wizard_offers(const std::map<std::string, double>& offers);
  // `teach_pending`, `teach_progress`: the lists, written whole (a value that is not a list
  // stores an empty one); true when they changed.
  bool set_teach_pending(const Json& list);
  bool set_teach_progress(const Json& list);
  // `was_on_asked`: the asked keys with their times, in the order given; true when it changed.
  bool set_was_on_asked(const std::vector<std::pair<std::string, std::int64_t>>& asked);
  // Remembers a drill's live fault: {booking, code}.
  void set_live_fault(settings::Drill drill, const Json& booking_id, std::string_view code);
  // Removes the drill's entry (null included). True when there was one.
  bool forget_live_fault(settings::Drill drill);
  // Takes the drill's entry from `other`: copied when it holds a value other than null, else
  // removed. True when copied or removed.
  bool take_live_fault(settings::Drill drill, const AppSettings& other);

  // The kept keys of this record overlaid with every key of `found` (a shipped or downloaded
  // file taken up).
  AppSettings adopting(const AppSettings& found) const;
  // The kept keys of `record` (an empty record for nothing).
  static AppSettings kept_part(const std::optional<AppSettings>& record);
  // This record without the updater's keys.
  AppSettings without_updater_keys() const;
  // Equality of content whatever the key order.
  bool same_content(const AppSettings& other) const;

  // The stored forms are equal, key order included.
  friend bool operator==(const AppSettings& a, const AppSettings& b) {
    return a.record_ == b.record_;
  }

 private:
  Json record_;
};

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
  // Runs `fn(record)` under the lock (the record may be nothing); gives what fn gives.
  template <class F>
  auto read(F&& fn) const {
    std::lock_guard lock(mu_);
    return std::forward<F>(fn)(static_cast<const std::optional<AppSettings>&>(record_));
  }
  // `reader` of the record, or `fallback` while signed out.
  template <class T>
  T read_or(T (AppSettings::*reader)() const, T fallback) const {
    std::lock_guard lock(mu_);
    return record_ ? ((*record_).*reader)() : std::move(fallback);
  }
  // Changes the record under the lock with `fn(record)` through its setters; saves afterwards
  // when fn gives true. Does nothing while signed out (preferences live only with a sign-in);
  // gives whether there was a record.
  bool update(const std::function<bool(AppSettings& record)>& fn);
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
