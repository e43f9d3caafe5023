#include "acars/cabin/voice_front.hpp"

#include <system_error>

#include "acars/base/lang.hpp"
#include "acars/cabin/chime.hpp"
#include "acars/common/thread.hpp"

namespace acars::cabin {

namespace fs = std::filesystem;

SpokenVoice::SpokenVoice(SettingsRead read, SettingsChange change, std::shared_ptr<Speaker> speaker,
                         Log log, base::Platform platform, std::shared_ptr<Backend> chime_backend)
    : read_(std::move(read)),
      change_(std::move(change)),
      speaker_(std::move(speaker)),
      log_(std::move(log)),
      platform_(platform),
      chime_backend_(std::move(chime_backend)) {
  use_config();
}

SpokenVoice::~SpokenVoice() { speaker_->close(); }

VoiceSettings SpokenVoice::settings() const {
  const auto record = read_ ? read_() : std::nullopt;
  return voice_settings(record ? &*record : nullptr);
}

bool SpokenVoice::enabled() const {
  const auto s = settings();
  return s.on && s.volume > 0 && available();
}

bool SpokenVoice::captain_enabled() const {
  const auto s = settings();
  return s.captain && s.volume > 0 && available();
}

bool SpokenVoice::weather_chime_enabled() const {
  const auto s = settings();
  return s.weather_chime && s.volume > 0;
}

bool SpokenVoice::say(std::string_view sentence, std::string_view key, double ttl_s) {
  return enabled() && speaker_->say(sentence, key, ttl_s);
}

bool SpokenVoice::announce(std::string_view text) {
  if (!captain_enabled()) return false;
  // The chime plays on the speaking thread, so a stop cuts it together with the sentence.
  return speaker_->say(
      text, speech::kCaptainCue, speech::kCaptainTtl, false,
      [this](StopFlag& cut) { play_chime(cut); }, speech::kCaptainMaxChars);
}

std::shared_ptr<Backend> SpokenVoice::chime_player() {
  std::lock_guard lock(mu_);
  if (!chime_backend_) chime_backend_ = choose_backend(platform_);
  return chime_backend_;
}

std::optional<fs::path> SpokenVoice::chime_in(const fs::path& folder) {
  auto file = chime::path(folder);
  if (!file) return std::nullopt;
  const auto backend = chime_player();
  if (!backend->needs_scaled_copy()) return file;
  return scaled_copy(*file, speaker_->volume(), folder);
}

void SpokenVoice::play_chime(StopFlag& cut) {
  FolderHook hook;
  {
    std::lock_guard lock(mu_);
    hook = chime_dir_;
  }
  const auto folder = hook ? hook() : std::nullopt;
  if (!folder) return;
  try {
    if (const auto file = chime_in(*folder)) chime_player()->play(*file, speaker_->volume(), cut);
  } catch (...) {
    // The sentence is spoken without its chime.
  }
}

void SpokenVoice::ring() {
  FolderHook hook;
  {
    std::lock_guard lock(mu_);
    hook = chime_home_;
  }
  const auto folder = hook ? hook() : std::nullopt;
  if (!folder) return;
  std::optional<fs::path> file;
  try {
    file = chime_in(*folder);
  } catch (...) {
    return;
  }
  if (!file) return;
  // The thread holds what it plays, not the voice, which may be closed before it ends.
  start_daemon("acars-weather-chime",
               [backend = chime_player(), file = *file, volume = speaker_->volume()] {
                 try {
                   StopFlag never;
                   backend->play(file, volume, never);
                 } catch (...) {
                 }
               });
}

VoiceSettings SpokenVoice::change(const Json& changes) {
  if (change_) {
    change_([&](base::AppSettings& record) { return with_voice_settings(record, changes); });
  }
  const auto now = settings();
  speaker_->set_volume(now.volume);
  if (!now.on) speaker_->stop();
  return now;
}

std::string SpokenVoice::test() {
  if (!available()) return base::t("Not available on this computer.");
  speaker_->say(speech::kTestPhrase, "test", 30, true);
  return base::t("Speaking a test sentence.");
}

std::string SpokenVoice::note() const {
  return available() ? "" : base::t("Not available on this computer.");
}

void SpokenVoice::set_chime_dir(FolderHook hook) {
  std::lock_guard lock(mu_);
  chime_dir_ = std::move(hook);
}
void SpokenVoice::set_cabin_busy(std::function<bool()> hook) {
  std::lock_guard lock(mu_);
  cabin_busy_ = std::move(hook);
}
void SpokenVoice::set_chime_home(FolderHook hook) {
  std::lock_guard lock(mu_);
  chime_home_ = std::move(hook);
}
void SpokenVoice::set_weather_changed(std::function<void(const std::string&)> callback) {
  std::lock_guard lock(mu_);
  weather_changed_ = std::move(callback);
}

bool SpokenVoice::cabin_busy() const {
  std::function<bool()> hook;
  {
    std::lock_guard lock(mu_);
    hook = cabin_busy_;
  }
  return hook && hook();
}

void SpokenVoice::weather_changed(const std::string& text) const {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(mu_);
    hook = weather_changed_;
  }
  if (hook) hook(text);
}

void SpokenVoice::use_config() { speaker_->set_volume(settings().volume); }

void SpokenVoice::set_aircraft_check(const AircraftCheck& check) {
  std::lock_guard lock(mu_);
  aircraft_check_ = check;
}

std::unique_ptr<FlightVoice> SpokenVoice::flight(const Json& booking, WeatherFetch fetch) {
  const auto record = read_ ? read_() : std::nullopt;
  if (record && !record->voice_told() && enabled() && change_) {
    bool told = false;
    change_([&](base::AppSettings& r) {
      told = r.set_voice_told();
      return told;
    });
    if (told && log_)
      log_(base::t(
          "The voice reads the arrival weather and alerts aloud during this flight. Turn it off "
          "or change the volume in Settings \u203a Voice."));
  }
  AircraftCheck check;
  {
    std::lock_guard lock(mu_);
    check = aircraft_check_;
  }
  return std::make_unique<SpokenFlightVoice>(shared_from_this(), tracking::Booking(booking),
                                             std::move(fetch), std::move(check), nullptr);
}

}  // namespace acars::cabin
