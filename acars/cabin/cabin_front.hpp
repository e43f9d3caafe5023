#pragma once
// The cabin sounds as the controller and the front ends hold them: the sound settings, the one
// sound player, the airline's packs, the flight's pack and aircraft type fixed at its start,
// the cue scheduler's instructions carried out, mute and test.
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "acars/cabin/sound.hpp"
#include "acars/cabin/soundpack.hpp"
#include "acars/cabin/soundpack_sync.hpp"

namespace acars::cabin {

class PackCabin final : public Cabin {
 public:
  using Log = std::function<void(const std::string& line)>;
  // A null back-end is the system's own, a null clock the system clock; no base folder is the
  // user folder's sound-pack folder.
  PackCabin(SettingsRead read, SettingsChange change, Log log,
            std::shared_ptr<Backend> backend = nullptr, std::shared_ptr<Clock> clock = nullptr,
            std::optional<std::filesystem::path> base = std::nullopt);
  ~PackCabin() override;

  SoundSettings settings() const override;
  SoundSettings change(const Json& changes) override;
  void mute(bool muted) override;
  bool muted() const override { return muted_.load(); }
  std::vector<std::string> languages() const override;
  std::string test() override;
  std::vector<std::string> lines() const override { return packs_.lines(); }
  void stop() override { player_.stop(); }
  void set_volume(int volume) override { player_.set_volume(volume); }

  void on_packs_change(std::function<void()> callback) override;
  void start_packs(std::shared_ptr<crewcentre::CrewCentre> client, const Json& pilot,
                   const Json* booking) override;
  std::optional<std::filesystem::path> packs_root() const override { return packs_.folder(); }
  std::optional<std::filesystem::path> chime_dir() const override { return player_.chime_dir(); }
  bool busy() const override { return player_.busy(); }
  void use_config() override;
  CueDelays prepare_flight(const Json* booking) override;
  std::optional<CueDelays> pack_delays() const override;
  std::optional<Json> flight_booking() const override;
  void on_cue(const Cue& cue, tracking::FlightTracker& tracker) override;
  void close() override { player_.close(); }

  SoundPacks& packs() { return packs_; }
  SoundPlayer& player() { return player_; }

 private:
  // The chime folder the `chime` setting asks for.
  std::optional<std::filesystem::path> chime_folder(const SoundSettings& s) const;

  SettingsRead read_;
  SettingsChange change_;
  Log log_;
  SoundPacks packs_;
  SoundPlayer player_;
  std::atomic<bool> muted_{false};

  // The flight's choices, made on the worker at its start and read by the window's test.
  mutable std::mutex mu_;
  std::optional<Pack> pack_;
  std::optional<Json> flight_booking_;
  std::string aircraft_type_;
};

}  // namespace acars::cabin
