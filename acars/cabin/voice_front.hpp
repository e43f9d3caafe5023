#pragma once
// The program's voice as the controller and the front ends hold it: its settings, the test
// sentence, the one-time notice, and the chimes before the captain's announcement and on a
// change of the arrival weather.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "acars/cabin/sound.hpp"
#include "acars/cabin/voice.hpp"
#include "acars/cabin/voice_flight.hpp"
#include "acars/cabin/voice_speaker.hpp"

namespace acars::cabin {

class SpokenVoice final : public Voice, public std::enable_shared_from_this<SpokenVoice> {
 public:
  using Log = std::function<void(const std::string& line)>;
  // A null chime back-end is chosen for `platform` on the first chime.
  SpokenVoice(SettingsRead read, SettingsChange change, std::shared_ptr<Speaker> speaker, Log log,
              base::Platform platform, std::shared_ptr<Backend> chime_backend = nullptr);
  ~SpokenVoice() override;

  VoiceSettings settings() const override;
  bool available() const override { return speaker_->available(); }
  // `on`, a volume above 0 and an engine.
  bool enabled() const;
  // `captain`, a volume above 0 and an engine.
  bool captain_enabled() const;
  // `weather_chime` and a volume above 0; needs no engine.
  bool weather_chime_enabled() const;

  // The speaker's `say` when enabled, else false.
  bool say(std::string_view sentence, std::string_view key, double ttl_s = speech::kAlertTtl);
  // The captain's announcement, after the cabin chime; gives whether it was queued.
  bool announce(std::string_view text);
  // Plays the chime of the cabin chime folder, when there is one, until it ends or `cut`.
  void play_chime(StopFlag& cut);
  // Plays the chime of the sound-pack folder on its own thread, whatever the cabin chime
  // setting; errors are ignored.
  void ring();

  VoiceSettings change(const Json& changes) override;
  std::string test() override;
  std::string note() const override;
  void stop() override { speaker_->stop(); }
  void set_volume(double volume) override { speaker_->set_volume(volume); }
  Speaker& speaker() { return *speaker_; }

  void set_chime_dir(FolderHook hook) override;
  void set_cabin_busy(std::function<bool()> hook) override;
  void set_chime_home(FolderHook hook) override;
  void set_weather_changed(std::function<void(const std::string&)> callback) override;
  // Whether the cabin player is busy (false until the hook is set).
  bool cabin_busy() const;
  // Passes an arrival-weather change on (nothing until the hook is set).
  void weather_changed(const std::string& text) const;
  void use_config() override;
  // Logs the one-time notice when due; gives the voice of the flight (which holds this voice).
  std::unique_ptr<FlightVoice> flight(const Json& booking, WeatherFetch fetch) override;
  // How a flight's voice asks whether the loaded aircraft is another type than the booked one.
  void set_aircraft_check(const AircraftCheck& check) override;
  // A line for the controller's log.
  void log(const std::string& line) const {
    if (log_) log_(line);
  }
  void close() override { speaker_->close(); }

 private:
  std::shared_ptr<Backend> chime_player();
  // The chime file of `folder` at the voice's volume, or nothing.
  std::optional<std::filesystem::path> chime_in(const std::filesystem::path& folder);

  SettingsRead read_;
  SettingsChange change_;
  std::shared_ptr<Speaker> speaker_;
  Log log_;
  base::Platform platform_;

  mutable std::mutex mu_;
  std::shared_ptr<Backend> chime_backend_;
  FolderHook chime_dir_;
  std::function<bool()> cabin_busy_;
  FolderHook chime_home_;
  std::function<void(const std::string&)> weather_changed_;
  AircraftCheck aircraft_check_;
};

}  // namespace acars::cabin
