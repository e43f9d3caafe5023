/*
 * Wraps the pilot's settings, held as one JSON record, in typed readers and setters, and guards
 * the live record with a lock. Readers check each value as they read it and fall back to a
 * default, so a damaged entry does not spoil the others, and keys unknown here survive because the
 * record is edited in place. Many setters return whether something changed.
 * SettingsStore::update() hands the record to a callback and saves when that returns true, so a
 * callback can pass a setter's result straight on. A store without a record counts as signed out.
 */
#include "acars/base/settings.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "acars/base/app.hpp"
#include "acars/base/config.hpp"
#include "acars/common/text.hpp"

namespace acars::base {

namespace {

// The comparison is exact, including case. Anything outside `allowed` reads as nothing, which lets
// the caller supply its default with value_or.
template <class Allowed>
std::optional<std::string> one_of(const Json& record, std::string_view key,
                                  const Allowed& allowed) {
  auto v = opt_string(record, key);
  if (!v) return std::nullopt;
  for (const auto a : allowed) {
    if (*v == a) return v;
  }
  return std::nullopt;
}

constexpr std::array<std::string_view, 4> kSims{"fsuipc", "msfs", "xplane", "infinite"};
constexpr std::array<std::string_view, 4> kHotkeys{"ctrl+alt+v", "ctrl+shift+v", "ctrl+alt+f12",
                                                   "ctrl+shift+f12"};

// A text value, with an empty text read as nothing.
std::optional<std::string> non_empty(const Json& record, std::string_view key) {
  auto v = opt_string(record, key);
  if (v && v->empty()) return std::nullopt;
  return v;
}

// A value that is not an array gives an empty list, and elements that are not objects are dropped;
// the rest keep their order.
Json object_list(const Json& record, std::string_view key) {
  Json out = Json::array();
  const Json& v = member(record, key);
  if (!v.is_array()) return out;
  for (const auto& e : v) {
    if (e.is_object()) out.push_back(e);
  }
  return out;
}

std::map<std::string, std::int64_t> whole_numbers(const Json& record, std::string_view key) {
  std::map<std::string, std::int64_t> out;
  const Json& b = member(record, key);
  if (!b.is_object()) return out;
  for (auto it = b.begin(); it != b.end(); ++it) {
    // An entry that is no whole number is skipped on its own, without discarding the block.
    if (const auto n = opt_int(b, it.key())) out[it.key()] = *n;
  }
  return out;
}

std::string drill_key(settings::Drill drill) {
  return drill == settings::Drill::kSystem ? "system_fault_live" : "gate_fault_live";
}

// Order-blind equality of two values, as the settings compare by content.
bool same_value(const Json& a, const Json& b) {
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    // With equal sizes, finding each key of `a` in `b` proves that both have the same keys, so `b`
    // need not be walked too.
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      const auto other = b.find(it.key());
      if (other == b.end() || !same_value(it.value(), *other)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    // Unlike object keys, array elements must match position by position.
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same_value(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace

// Numbers can go up but not down. {x: 5} raised by {x: 3, y: 7} becomes {x: 5, y: 7} and returns
// true because y is new; raised by {x: 3} alone it stays as it is and returns false.
bool raise_each(std::map<std::string, std::int64_t>& into,
                const std::map<std::string, std::int64_t>& by) {
  bool rose = false;
  for (const auto& [channel, number] : by) {
    auto [it, added] = into.emplace(channel, number);
    if (added || number > it->second) rose = true;
    if (!added) it->second = std::max(it->second, number);
  }
  return rose;
}

bool is_kept_key(std::string_view key) noexcept {
  return std::find(kKeptKeys.begin(), kKeptKeys.end(), key) != kKeptKeys.end();
}

bool known_channel(std::string_view channel) noexcept {
  return std::find(kChannels.begin(), kChannels.end(), channel) != kChannels.end();
}

namespace settings {

Json to_json(const SoundSettings& s) {
  return Json{{"on", s.on},       {"volume", s.volume}, {"lang", s.lang},
              {"chime", s.chime}, {"mood", s.mood},     {"told", s.told}};
}

// Starts from the struct's defaults, so a missing or unusable field keeps its default while the
// others are still read.
SoundSettings read_sounds(const Json& b) {
  SoundSettings s;
  if (!b.is_object()) return s;
  s.on = get_bool(b, "on", s.on);
  // The value is made finite and brought into range before the cast, since converting an
  // out-of-range double to int is undefined. 55.9 gives 55, 140 gives 100 and -3 gives 0.
  if (const Json& v = member(b, "volume"); v.is_number() && std::isfinite(v.get<double>()))
    s.volume = static_cast<int>(std::clamp(std::trunc(v.get<double>()), 0.0, 100.0));
  const auto lang = opt_string(b, "lang");
  // Accepts one to three letters and stores them in lower case: "EN" becomes "en", while "e1"
  // leaves the default. The unsigned char parameter matters because isalpha is undefined for
  // negative values.
  if (lang && !lang->empty() && lang->size() <= 3 &&
      std::all_of(lang->begin(), lang->end(),
                  [](unsigned char c) { return std::isalpha(c) != 0; })) {
    s.lang = ascii_lower(*lang);
  }
  s.chime = get_bool(b, "chime", s.chime);
  s.mood = get_bool(b, "mood", s.mood);
  s.told = get_bool(b, "told", s.told);
  return s;
}

Json to_json(const VoiceSettings& v) {
  return Json{{"on", v.on},
              {"volume", v.volume},
              {"captain", v.captain},
              {"weather_chime", v.weather_chime}};
}

VoiceSettings read_voice(const Json& b) {
  VoiceSettings v;
  if (!b.is_object()) return v;
  v.on = get_bool(b, "on", v.on);
  // Same rule as the sound volume: finite, fraction dropped, held to 0 to 100.
  if (const Json& n = member(b, "volume"); n.is_number() && std::isfinite(n.get<double>()))
    v.volume = static_cast<int>(std::clamp(std::trunc(n.get<double>()), 0.0, 100.0));
  v.captain = get_bool(b, "captain", v.captain);
  v.weather_chime = get_bool(b, "weather_chime", v.weather_chime);
  return v;
}

}  // namespace settings

// ---------------------------------------------------------------- the record

AppSettings::AppSettings() : record_(Json::object()) {}

// Anything but an object is replaced by an empty one, because the setters index the record by key
// and would fail on a list or a text.
AppSettings::AppSettings(Json record)
    : record_(record.is_object() ? std::move(record) : Json::object()) {}

AppSettings AppSettings::signed_in(std::string_view url, std::string_view key) {
  return AppSettings(Json{{"url", std::string(url)}, {"key", std::string(key)}});
}

// ---------------------------------------------------------------- readers

std::string AppSettings::url() const {
  const auto v = opt_string(record_, "url");
  if (!v || v->empty()) return std::string(kDefaultUrl);
  return current_url(*v);
}

// Gives the address as it stands in the record, without the default and without the current_url()
// step that url() applies.
std::optional<std::string> AppSettings::url_as_stored() const { return non_empty(record_, "url"); }

std::optional<std::string> AppSettings::key() const { return non_empty(record_, "key"); }

// An unknown stored channel reads as "stable" but is left in the record.
std::string AppSettings::channel() const {
  return one_of(record_, "channel", kChannels).value_or("stable");
}

bool AppSettings::error_reports() const { return get_bool(record_, "error_reports", false); }

std::vector<std::string> AppSettings::declined_keys() const {
  std::vector<std::string> out;
  const Json& v = member(record_, "declined_keys");
  if (!v.is_array()) return out;
  for (const auto& e : v) {
    if (e.is_string()) out.push_back(e.get<std::string>());
  }
  return out;
}

std::optional<std::string> AppSettings::lang() const { return non_empty(record_, "lang"); }

std::optional<std::string> AppSettings::site_lang() const {
  return non_empty(record_, "site_lang");
}

std::string AppSettings::sim() const { return one_of(record_, "sim", kSims).value_or("auto"); }

std::optional<std::string> AppSettings::panel_hotkey() const {
  return one_of(record_, "panel_hotkey", kHotkeys);
}

double AppSettings::text_scale() const {
  const auto v = opt_string(record_, "text_size");
  // An empty optional equals neither text, so a missing size ends at 1.0 like an unknown one.
  if (v == "large") return 1.15;
  if (v == "larger") return 1.3;
  return 1.0;
}

bool AppSettings::stream_overlay() const { return get_bool(record_, "stream_overlay", false); }
bool AppSettings::gate_faults() const { return get_bool(record_, "gate_faults", false); }
bool AppSettings::system_faults() const { return get_bool(record_, "system_faults", false); }
bool AppSettings::tod_pause() const { return get_bool(record_, "tod_pause", false); }
bool AppSettings::phone_pause() const { return get_bool(record_, "phone_pause", false); }
bool AppSettings::voice_told() const { return get_bool(record_, "voice_told", false); }
bool AppSettings::discord_status() const { return get_bool(record_, "discord_status", false); }

std::optional<std::string> AppSettings::discord_app_id() const {
  std::optional<std::string> id = non_empty(record_, "discord_app_id");
  // A single non-digit or more than 32 digits rejects the whole id; it is not trimmed to a usable
  // part.
  if (!id || id->size() > 32 ||
      !std::all_of(id->begin(), id->end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return id;
}
bool AppSettings::store_offer_seen() const { return get_bool(record_, "store_offer_seen", false); }

settings::SoundSettings AppSettings::sounds() const {
  return settings::read_sounds(member(record_, "sounds"));
}

settings::VoiceSettings AppSettings::voice() const {
  return settings::read_voice(member(record_, "voice"));
}

// Needs all three texts; a partly written block reads as no installation under way.
std::optional<settings::Installing> AppSettings::installing() const {
  const Json& b = member(record_, "installing");
  const auto version = opt_string(b, "version");
  const auto chan = opt_string(b, "channel");
  const auto sha = opt_string(b, "sha256");
  if (!version || !chan || !sha) return std::nullopt;
  return settings::Installing{*version, *chan, *sha};
}

std::string AppSettings::installed_channel() const {
  // Until confirm_installed() has recorded a channel, the chosen one stands in for it.
  if (auto v = non_empty(record_, "installed_channel")) return *v;
  return channel();
}

std::optional<std::string> AppSettings::installed_sha256() const {
  return non_empty(record_, "installed_sha256");
}

std::map<std::string, std::int64_t> AppSettings::manifest_seq() const {
  return whole_numbers(record_, "manifest_seq");
}

std::optional<std::string> AppSettings::store_update_seen() const {
  return opt_string(record_, "store_update_seen");
}
std::optional<std::string> AppSettings::seen_version() const {
  return opt_string(record_, "seen_version");
}

std::map<std::string, double> AppSettings::wizard_offers() const {
  std::map<std::string, double> out;
  const Json& b = member(record_, "wizard_offers");
  if (!b.is_object()) return out;
  for (auto it = b.begin(); it != b.end(); ++it) {
    const auto t = opt_real(b, it.key());
    // Infinite and not-a-number times are left out, so callers can compare the remaining ones
    // normally.
    if (t && std::isfinite(*t)) out[it.key()] = *t;
  }
  return out;
}

Json AppSettings::teach_pending() const { return object_list(record_, "teach_pending"); }
Json AppSettings::teach_progress() const { return object_list(record_, "teach_progress"); }

std::map<std::string, std::int64_t> AppSettings::was_on_asked() const {
  return whole_numbers(record_, "was_on_asked");
}

// Separates three cases: null gives nothing, a value of another type gives a fault with is_record
// false, and an object gives its booking and code. The booking is copied as raw JSON, whatever its
// type.
std::optional<settings::LiveFault> AppSettings::live_fault(settings::Drill drill) const {
  const Json& v = member(record_, drill_key(drill));
  if (v.is_null()) return std::nullopt;
  settings::LiveFault out;
  out.is_record = v.is_object();
  if (!out.is_record) return out;
  if (const auto b = v.find("booking"); b != v.end()) out.booking = *b;
  out.code = opt_string(v, "code");
  return out;
}

// ---------------------------------------------------------------- setters

bool AppSettings::set_wizard_offers(const std::map<std::string, double>& offers) {
  Json block = Json::object();
  for (const auto& [title, at] : offers) block[title] = at;
  // Compared before the move below, which empties `block`. The new block replaces the old one
  // whole, so titles absent from `offers` disappear.
  const bool changed = member(record_, "wizard_offers") != block;
  record_["wizard_offers"] = std::move(block);
  return changed;
}

namespace {
// A value that is not a list is stored as an empty list.
bool set_teach_list(Json& record, const char* key, const Json& list) {
  Json value = list.is_array() ? list : Json::array();
  const bool changed = member(record, key) != value;
  record[key] = std::move(value);
  return changed;
}
}  // namespace

bool AppSettings::set_teach_pending(const Json& list) {
  return set_teach_list(record_, "teach_pending", list);
}
bool AppSettings::set_teach_progress(const Json& list) {
  return set_teach_list(record_, "teach_progress", list);
}

bool AppSettings::set_was_on_asked(const std::vector<std::pair<std::string, std::int64_t>>& asked) {
  Json block = Json::object();
  // If a key occurs twice in `asked`, the later entry wins.
  for (const auto& [key, at] : asked) block[key] = at;
  const bool changed = member(record_, "was_on_asked") != block;
  record_["was_on_asked"] = std::move(block);
  return changed;
}

void AppSettings::move_to(std::string_view url) { record_["url"] = std::string(url); }

void AppSettings::set_options(std::string_view channel, bool error_reports) {
  // Unknown names are stored as "stable", the same answer channel() would give for them.
  record_["channel"] = known_channel(channel) ? std::string(channel) : std::string("stable");
  record_["error_reports"] = error_reports;
}

// Clearing returns true only if a value was there. Setting a code returns true even when the same
// code is already stored, unlike set_site_lang().
bool AppSettings::set_lang(const std::optional<std::string>& code) {
  if (!code || code->empty()) return record_.erase("lang") != 0;
  record_["lang"] = *code;
  return true;
}

bool AppSettings::set_site_lang(const std::optional<std::string>& code) {
  const auto stored = record_.find("site_lang");
  if (!code || code->empty()) {
    if (stored == record_.end()) return false;
    record_.erase(stored);
    return true;
  }
  // A stored value that is not text counts as different and is overwritten.
  if (stored != record_.end() && stored->is_string() && stored->get<std::string>() == *code)
    return false;
  record_["site_lang"] = *code;
  return true;
}

// "auto" is represented by the absence of the key, and "demo" is treated as "auto", so neither is
// written. With "msfs" stored, "auto" erases the key and returns true; with no key it returns
// false. Other names are not checked here; sim() filters them when reading.
bool AppSettings::set_sim(std::string_view kind) {
  const std::string wanted = kind == "demo" ? std::string("auto") : std::string(kind);
  const auto stored = record_.find("sim");
  const bool same = stored != record_.end()
                        ? stored->is_string() && stored->get<std::string>() == wanted
                        : wanted == "auto";
  if (same) return false;
  if (wanted == "auto") return record_.erase("sim") != 0;
  record_["sim"] = wanted;
  return true;
}

void AppSettings::set_seen_version(std::string_view version) {
  record_["seen_version"] = std::string(version);
}

bool AppSettings::set_store_update_seen(std::string_view version) {
  // An absent value equals no version, not even an empty one, so the first call writes.
  if (store_update_seen() == version) return false;
  record_["store_update_seen"] = std::string(version);
  return true;
}

// Works one way: the flag can be set here but not cleared, and later calls return false.
bool AppSettings::set_store_offer_seen() {
  if (store_offer_seen()) return false;
  record_["store_offer_seen"] = true;
  return true;
}

bool AppSettings::set_sounds(const settings::SoundSettings& sounds) {
  Json block = settings::to_json(sounds);
  // Compares the complete written form, so a stored block that lacks a field or has an extra one
  // is rewritten even if it reads the same.
  if (const auto it = record_.find("sounds"); it != record_.end() && *it == block) return false;
  record_["sounds"] = std::move(block);
  return true;
}

bool AppSettings::set_voice(const settings::VoiceSettings& voice) {
  Json block = settings::to_json(voice);
  if (const auto it = record_.find("voice"); it != record_.end() && *it == block) return false;
  record_["voice"] = std::move(block);
  return true;
}

bool AppSettings::set_voice_told() {
  if (voice_told()) return false;
  record_["voice_told"] = true;
  return true;
}

// Off is stored as a missing key, which discord_status() reads as false. A stored value other than
// true is replaced when switching on.
bool AppSettings::set_discord_status(bool on) {
  if (!on) return record_.erase("discord_status") > 0;
  const Json& now = member(record_, "discord_status");
  if (now.is_boolean() && now.get<bool>()) return false;
  record_["discord_status"] = true;
  return true;
}

bool AppSettings::set_preference(Preference preference, bool on) {
  std::string_view key;
  switch (preference) {
    case Preference::kStreamOverlay:
      key = "stream_overlay";
      break;
    case Preference::kGateFaults:
      key = "gate_faults";
      break;
    case Preference::kSystemFaults:
      key = "system_faults";
      break;
    case Preference::kTodPause:
      key = "tod_pause";
      break;
    case Preference::kPhonePause:
      key = "phone_pause";
      break;
  }
  const std::string name(key);
  const Json& now = member(record_, name);
  // Off is stored as an explicit false. A value that is not a boolean counts as different from
  // both states and is replaced.
  if (now.is_boolean() && now.get<bool>() == on) return false;
  record_[name] = on;
  return true;
}

bool AppSettings::set_text_size(std::string_view size) {
  // Any other size erases the key, and text_scale() then returns 1.0.
  if (size != "large" && size != "larger") return record_.erase("text_size") > 0;
  if (member(record_, "text_size") == size) return false;
  record_["text_size"] = std::string(size);
  return true;
}

// The text is stored without checking it against kHotkeys; panel_hotkey() ignores unknown ones
// when reading.
bool AppSettings::set_panel_hotkey(const std::optional<std::string>& value) {
  if (!value || value->empty()) return record_.erase("panel_hotkey") > 0;
  if (member(record_, "panel_hotkey") == *value) return false;
  record_["panel_hotkey"] = *value;
  return true;
}

// Merges into a copy and touches the record only if a number rose: with 12 stored, 11 changes
// nothing and returns false. A write rebuilds the block from its readable entries, so unreadable
// ones are dropped then.
bool AppSettings::raise_manifest_seq(const std::map<std::string, std::int64_t>& seq) {
  auto merged = manifest_seq();
  if (!raise_each(merged, seq)) return false;
  Json out = Json::object();
  for (const auto& [channel, number] : merged) out[channel] = number;
  record_["manifest_seq"] = std::move(out);
  return true;
}

// Leaves the note that confirm_installed() later compares with the running version. An earlier
// note is overwritten.
void AppSettings::set_installing(const settings::Installing& build) {
  record_["installing"] =
      Json{{"version", build.version}, {"channel", build.channel}, {"sha256", build.sha256}};
}

// Settles the note left by set_installing(). The installed channel and digest are taken from it
// only if the running version is the one noted and its channel is known. Returns whether the
// record changed and so needs saving.
bool AppSettings::confirm_installed(std::string_view running_version) {
  bool changed = false;
  if (auto it = record_.find("installing"); it != record_.end()) {
    // Copied first, because erasing the entry destroys the value `it` points to. The note goes
    // even if the version differs, so it cannot be matched by a later run.
    const Json was = *it;
    record_.erase(it);
    changed = true;
    const auto version = opt_string(was, "version");
    const auto chan = opt_string(was, "channel");
    if (version && *version == running_version && chan && known_channel(*chan)) {
      record_["installed_channel"] = *chan;
      const auto sha = opt_string(was, "sha256");
      if (sha && !sha->empty()) {
        record_["installed_sha256"] = *sha;
      } else {
        // Without a digest in the note, the stored one would describe a different build, so it is
        // removed.
        record_.erase("installed_sha256");
      }
    }
  }
  // Fixes the installed channel when none is recorded yet. From then on, changing the chosen
  // channel no longer alters what installed_channel() returns.
  if (!record_.contains("installed_channel")) {
    const auto chan = opt_string(record_, "channel");
    record_["installed_channel"] = chan && known_channel(*chan) ? *chan : std::string("stable");
    changed = true;
  }
  return changed;
}

void AppSettings::decline_key(std::string_view fingerprint) {
  auto declined = declined_keys();
  // Drops the oldest entries to leave room for one more. With a limit of 3 and four stored, the
  // two newest stay and the new one makes three. A fingerprint already in the list is added again.
  if (declined.size() > kMaxDeclined - 1)
    declined.erase(declined.begin(), declined.end() - (kMaxDeclined - 1));
  declined.emplace_back(fingerprint);
  record_["declined_keys"] = declined;
}

// Each drill has one slot, so a new fault replaces the earlier one of the same drill.
void AppSettings::set_live_fault(settings::Drill drill, const Json& booking_id,
                                 std::string_view code) {
  record_[drill_key(drill)] = Json{{"booking", booking_id}, {"code", std::string(code)}};
}

bool AppSettings::forget_live_fault(settings::Drill drill) {
  return record_.erase(drill_key(drill)) != 0;
}

// Makes this record's slot match the other's, including its absence; null counts as absent.
// Returns true whenever a fault was copied, even an equal one, and otherwise whether there was one
// to remove.
bool AppSettings::take_live_fault(settings::Drill drill, const AppSettings& other) {
  const std::string key = drill_key(drill);
  const auto it = other.record_.find(key);
  if (it != other.record_.end() && !it->is_null()) {
    record_[key] = *it;
    return true;
  }
  return record_.erase(key) != 0;
}

// ---------------------------------------------------------------- adoption

AppSettings AppSettings::kept_part(const std::optional<AppSettings>& record) {
  // No record gives an empty result. Keys not listed in kKeptKeys are left behind.
  AppSettings out;
  if (!record) return out;
  for (auto it = record->record_.begin(); it != record->record_.end(); ++it) {
    if (is_kept_key(it.key())) out.record_[it.key()] = it.value();
  }
  return out;
}

AppSettings AppSettings::adopting(const AppSettings& found) const {
  // Starts from this record's kept keys, then lays every key of `found` over them, so `found` wins
  // where both have one. Other keys of this record are lost unless `found` carries them. Neither
  // input is changed.
  AppSettings out = kept_part(*this);
  for (auto it = found.record_.begin(); it != found.record_.end(); ++it)
    out.record_[it.key()] = it.value();
  return out;
}

AppSettings AppSettings::without_updater_keys() const {
  // Works on a copy, so this record keeps its updater keys.
  AppSettings out = *this;
  for (const auto k : kUpdaterKeys) out.record_.erase(std::string(k));
  return out;
}

bool AppSettings::same_content(const AppSettings& other) const {
  return same_value(record_, other.record_);
}

// ---------------------------------------------------------------- the store

SettingsStore::SettingsStore(std::optional<AppSettings> record, SaveFn save_fn)
    : record_(std::move(record)), save_fn_(std::move(save_fn)) {}

// Returns a copy, which the caller can read without the lock but which does not follow later
// changes.
std::optional<AppSettings> SettingsStore::snapshot() const {
  std::lock_guard lock(mu_);
  return record_;
}

bool SettingsStore::signed_in() const {
  std::lock_guard lock(mu_);
  return record_.has_value();
}

// Returns whether there was a record to work on, not whether it changed. `fn` runs while mu_ is
// held, so it must work through its argument and not call back into the store. Returning false
// skips the save but does not undo edits already made.
bool SettingsStore::update(const std::function<bool(AppSettings& record)>& fn) {
  std::lock_guard lock(mu_);
  if (!record_) return false;
  if (fn(*record_)) save_locked();
  return true;
}

void SettingsStore::replace(std::optional<AppSettings> record, bool persist) {
  std::lock_guard lock(mu_);
  record_ = std::move(record);
  // Replacing the record with nothing saves nothing, even when `persist` is set.
  if (persist && record_) save_locked();
}

void SettingsStore::save() const {
  std::lock_guard lock(mu_);
  if (record_) save_locked();
}

// Saving under the lock keeps saves in the order of the changes they carry.
void SettingsStore::save_locked() const {
  // The caller must already hold mu_. The save function gets its own copy and runs under the lock,
  // so a slow save holds up other users of the store. Without a save function, changes stay in
  // memory.
  const AppSettings copy = *record_;
  if (save_fn_) save_fn_(copy);
}

}  // namespace acars::base
