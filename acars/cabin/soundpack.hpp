#pragma once
// Cabin sounds: the seam through which the controller and the flight loop use the sound
// packs, the cabin sound player and the flight's announcements.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "acars/cabin/cues.hpp"
#include "acars/common/json.hpp"

namespace acars::crewcentre {
class CrewCentre;
}
namespace acars::tracking {
class FlightTracker;
}

namespace acars::cabin {

// The cabin sounds of the program: one per controller.
class Cabin {
 public:
  virtual ~Cabin() = default;

  // ---- sound packs
  // Sets the callback called whenever the packs change.
  virtual void on_packs_change(std::function<void()> callback) = 0;
  // Starts the pack download thread unless one runs; returns at once. The thread holds the
  // client, so a sign-out that drops the controller's copy cannot pull it from under it.
  virtual void start_packs(std::shared_ptr<crewcentre::CrewCentre> client, const Json& pilot,
                           const Json* booking) = 0;
  // The sound-pack root folder (the voice's chime folder is its sub-folder ".chime"), or nothing.
  virtual std::optional<std::filesystem::path> packs_root() const = 0;

  // ---- player
  // The folder of the cabin chime, or nothing when the chime is off.
  virtual std::optional<std::filesystem::path> chime_dir() const = 0;
  // Whether a cabin sound plays now.
  virtual bool busy() const = 0;

  // ---- flight
  // Reads the volume and chime settings again.
  virtual void use_config() = 0;
  // Picks the pack for the booking, clears the mute and gives the pack's cue delays.
  virtual CueDelays prepare_flight(const Json* booking) = 0;
  // The flight's pack's cue delays; nothing without a pack.
  virtual std::optional<CueDelays> pack_delays() const = 0;
  // The booking prepared for, or nothing.
  virtual std::optional<Json> flight_booking() const = 0;
  // Plays, cancels, holds or releases an announcement; a missing pack is no failure.
  virtual void on_cue(const Cue& cue, tracking::FlightTracker& tracker) = 0;
  // Closes the sound player.
  virtual void close() = 0;
};

// Cabin sounds that are switched out: no packs, no player, silence. Stateless, so any
// thread may call it.
class NoCabin final : public Cabin {
 public:
  void on_packs_change(std::function<void()>) override {}
  void start_packs(std::shared_ptr<crewcentre::CrewCentre>, const Json&, const Json*) override {}
  std::optional<std::filesystem::path> packs_root() const override { return std::nullopt; }
  std::optional<std::filesystem::path> chime_dir() const override { return std::nullopt; }
  bool busy() const override { return false; }
  void use_config() override {}
  CueDelays prepare_flight(const Json*) override { return {}; }
  std::optional<CueDelays> pack_delays() const override { return std::nullopt; }
  std::optional<Json> flight_booking() const override { return std::nullopt; }
  void on_cue(const Cue&, tracking::FlightTracker&) override {}
  void close() override {}
};

}  // namespace acars::cabin
