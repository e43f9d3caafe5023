#include "acars/base/settings.hpp"

#include <algorithm>
#include <cmath>

#include "acars/base/app.hpp"

namespace acars::base {

namespace {

const Json& field(const Json& record, std::string_view key) {
  static const Json kNull;
  if (!record.is_object()) return kNull;
  const auto it = record.find(key);
  return it == record.end() ? kNull : *it;
}

std::optional<std::string> one_of(const Json& record, std::string_view key,
                                  std::initializer_list<std::string_view> allowed) {
  const auto v = opt_string(record, key);
  if (!v) return std::nullopt;
  for (const auto a : allowed) {
    if (*v == a) return v;
  }
  return std::nullopt;
}

int volume_of(const Json& block, std::string_view key, int fallback) {
  const auto v = opt_int(block, key);
  if (!v || *v < 0 || *v > 100) return fallback;
  return static_cast<int>(*v);
}

}  // namespace

bool is_kept_key(std::string_view key) noexcept {
  return std::find(KEPT_KEYS.begin(), KEPT_KEYS.end(), key) != KEPT_KEYS.end();
}

Json kept_part(const std::optional<AppSettings>& record) {
  Json out = Json::object();
  if (!record || !record->is_object()) return out;
  for (auto it = record->begin(); it != record->end(); ++it) {
    if (is_kept_key(it.key())) out[it.key()] = it.value();
  }
  return out;
}

Json without_updater_keys(const Json& record) {
  Json out = record;
  if (!out.is_object()) return out;
  for (const auto k : UPDATER_KEYS) out.erase(std::string(k));
  return out;
}

namespace settings {

std::string url(const Json& record) {
  const auto v = opt_string(record, "url");
  if (!v || v->empty()) return std::string(DEFAULT_URL);
  return current_url(*v);
}

std::optional<std::string> key(const Json& record) {
  auto v = opt_string(record, "key");
  if (v && v->empty()) return std::nullopt;
  return v;
}

std::string channel(const Json& record) {
  return one_of(record, "channel", {"stable", "beta", "dev"}).value_or("stable");
}

bool error_reports(const Json& record) { return get_bool(record, "error_reports", false); }

std::vector<std::string> declined_keys(const Json& record) {
  std::vector<std::string> out;
  const Json& v = field(record, "declined_keys");
  if (!v.is_array()) return out;
  for (const auto& e : v) {
    if (e.is_string()) out.push_back(e.get<std::string>());
  }
  return out;
}

std::optional<std::string> lang(const Json& record) {
  auto v = opt_string(record, "lang");
  if (v && v->empty()) return std::nullopt;
  return v;
}

std::optional<std::string> site_lang(const Json& record) {
  auto v = opt_string(record, "site_lang");
  if (v && v->empty()) return std::nullopt;
  return v;
}

std::string sim(const Json& record) {
  return one_of(record, "sim", {"fsuipc", "msfs", "xplane", "infinite"}).value_or("auto");
}

std::optional<std::string> panel_hotkey(const Json& record) {
  return one_of(record, "panel_hotkey", {"ctrl+alt+v", "ctrl+shift+v", "ctrl+alt+f12", "ctrl+shift+f12"});
}

double text_scale(const Json& record) {
  const auto v = opt_string(record, "text_size");
  if (v == "large") return 1.15;
  if (v == "larger") return 1.3;
  return 1.0;
}

bool stream_overlay(const Json& record) { return get_bool(record, "stream_overlay", false); }
bool gate_faults(const Json& record) { return get_bool(record, "gate_faults", false); }
bool system_faults(const Json& record) { return get_bool(record, "system_faults", false); }
bool tod_pause(const Json& record) { return get_bool(record, "tod_pause", false); }
bool phone_pause(const Json& record) { return get_bool(record, "phone_pause", false); }
bool voice_told(const Json& record) { return get_bool(record, "voice_told", false); }
bool discord_status(const Json& record) { return get_bool(record, "discord_status", false); }
bool store_offer_seen(const Json& record) { return get_bool(record, "store_offer_seen", false); }

SoundSettings sounds(const Json& record) {
  SoundSettings s;
  const Json& b = field(record, "sounds");
  if (!b.is_object()) return s;
  s.on = get_bool(b, "on", s.on);
  s.volume = volume_of(b, "volume", s.volume);
  const auto lang = opt_string(b, "lang");
  if (lang && lang->size() <= 3 &&
      std::all_of(lang->begin(), lang->end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
    s.lang = *lang;
  }
  s.chime = get_bool(b, "chime", s.chime);
  s.mood = get_bool(b, "mood", s.mood);
  s.told = get_bool(b, "told", s.told);
  return s;
}

Json to_json(const SoundSettings& s) {
  return Json{{"on", s.on}, {"volume", s.volume}, {"lang", s.lang},
              {"chime", s.chime}, {"mood", s.mood}, {"told", s.told}};
}

VoiceSettings voice(const Json& record) {
  VoiceSettings v;
  const Json& b = field(record, "voice");
  if (!b.is_object()) return v;
  v.on = get_bool(b, "on", v.on);
  v.volume = volume_of(b, "volume", v.volume);
  v.captain = get_bool(b, "captain", v.captain);
  v.weather_chime = get_bool(b, "weather_chime", v.weather_chime);
  return v;
}

Json to_json(const VoiceSettings& v) {
  return Json{{"on", v.on}, {"volume", v.volume}, {"captain", v.captain}, {"weather_chime", v.weather_chime}};
}

std::optional<Installing> installing(const Json& record) {
  const Json& b = field(record, "installing");
  const auto version = opt_string(b, "version");
  const auto chan = opt_string(b, "channel");
  const auto sha = opt_string(b, "sha256");
  if (!version || !chan || !sha) return std::nullopt;
  return Installing{*version, *chan, *sha};
}

std::string installed_channel(const Json& record) {
  const auto v = opt_string(record, "installed_channel");
  if (v && !v->empty()) return *v;
  return channel(record);
}

std::optional<std::string> installed_sha256(const Json& record) {
  auto v = opt_string(record, "installed_sha256");
  if (v && v->empty()) return std::nullopt;
  return v;
}

std::map<std::string, std::int64_t> manifest_seq(const Json& record) {
  std::map<std::string, std::int64_t> out;
  const Json& b = field(record, "manifest_seq");
  if (!b.is_object()) return out;
  for (auto it = b.begin(); it != b.end(); ++it) {
    if (const auto n = opt_int(b, it.key())) out[it.key()] = *n;
  }
  return out;
}

std::optional<std::string> store_update_seen(const Json& record) { return opt_string(record, "store_update_seen"); }
std::optional<std::string> seen_version(const Json& record) { return opt_string(record, "seen_version"); }

std::map<std::string, double> wizard_offers(const Json& record) {
  std::map<std::string, double> out;
  const Json& b = field(record, "wizard_offers");
  if (!b.is_object()) return out;
  for (auto it = b.begin(); it != b.end(); ++it) {
    const auto t = opt_real(b, it.key());
    if (t && std::isfinite(*t)) out[it.key()] = *t;
  }
  return out;
}

namespace {
Json object_list(const Json& record, std::string_view key) {
  Json out = Json::array();
  const Json& v = field(record, key);
  if (!v.is_array()) return out;
  for (const auto& e : v) {
    if (e.is_object()) out.push_back(e);
  }
  return out;
}

std::optional<LiveFault> live_fault(const Json& record, std::string_view key) {
  const Json& b = field(record, key);
  const auto booking = opt_int(b, "booking");
  const auto code = opt_string(b, "code");
  if (!booking || !code) return std::nullopt;
  return LiveFault{*booking, *code};
}
}  // namespace

Json teach_pending(const Json& record) { return object_list(record, "teach_pending"); }
Json teach_progress(const Json& record) { return object_list(record, "teach_progress"); }

std::map<std::string, std::int64_t> was_on_asked(const Json& record) {
  std::map<std::string, std::int64_t> out;
  const Json& b = field(record, "was_on_asked");
  if (!b.is_object()) return out;
  for (auto it = b.begin(); it != b.end(); ++it) {
    if (const auto n = opt_int(b, it.key())) out[it.key()] = *n;
  }
  return out;
}

std::optional<LiveFault> gate_fault_live(const Json& record) { return live_fault(record, "gate_fault_live"); }
std::optional<LiveFault> system_fault_live(const Json& record) { return live_fault(record, "system_fault_live"); }

}  // namespace settings

SettingsStore::SettingsStore(std::optional<AppSettings> record, SaveFn save_fn)
    : record_(std::move(record)), save_fn_(std::move(save_fn)) {}

std::optional<AppSettings> SettingsStore::snapshot() const {
  std::lock_guard lock(mu_);
  return record_;
}

bool SettingsStore::signed_in() const {
  std::lock_guard lock(mu_);
  return record_.has_value();
}

std::optional<Json> SettingsStore::get(std::string_view key) const {
  std::lock_guard lock(mu_);
  if (!record_ || !record_->is_object()) return std::nullopt;
  const auto it = record_->find(key);
  if (it == record_->end()) return std::nullopt;
  return *it;
}

bool SettingsStore::set(std::string_view key, Json value) {
  std::lock_guard lock(mu_);
  if (!record_) return false;
  (*record_)[std::string(key)] = std::move(value);
  save_locked();
  return true;
}

bool SettingsStore::erase(std::string_view key) {
  std::lock_guard lock(mu_);
  if (!record_ || record_->erase(std::string(key)) == 0) return false;
  save_locked();
  return true;
}

void SettingsStore::update(const std::function<bool(AppSettings& record)>& fn) {
  std::lock_guard lock(mu_);
  if (!record_) return;
  if (fn(*record_)) save_locked();
}

void SettingsStore::replace(std::optional<AppSettings> record, bool persist) {
  std::lock_guard lock(mu_);
  record_ = std::move(record);
  if (persist && record_) save_locked();
}

void SettingsStore::save() const {
  std::lock_guard lock(mu_);
  if (record_) save_locked();
}

// Saving under the lock keeps saves in the order of the changes they carry.
void SettingsStore::save_locked() const {
  const AppSettings copy = *record_;
  if (save_fn_) save_fn_(copy);
}

}  // namespace acars::base
