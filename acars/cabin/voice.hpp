#pragma once
// The voice: the seam through which the controller wires the spoken weather and alerts,
// and through which the flight loop feeds the per-flight voice every sample.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "acars/base/settings.hpp"
#include "acars/common/json.hpp"
#include "acars/tracking/booking.hpp"
#include "acars/tracking/snapshot.hpp"

namespace acars::tracking {
class FlightTracker;
}

namespace acars::cabin {

// A folder, or nothing.
using FolderHook = std::function<std::optional<std::filesystem::path>()>;
// Gives the `ArrivalWeather` record for a booking id, or nothing.
using WeatherFetch = std::function<std::optional<Json>(const Json& booking_id)>;

// Whether the loaded aircraft (ICAO type and title as the simulator names them) is another type
// than the booking's; the controller answers it with its aircraft verdict.
using AircraftCheck =
    std::function<bool(const std::optional<std::string>& icao,
                       const std::optional<std::string>& title, const tracking::Booking& booking)>;

// The voice of one flight.
class FlightVoice {
 public:
  virtual ~FlightVoice() = default;
  // The flight loop's hook for every usable sample; runs on the loop's thread and starts
  // threads of its own. A failure drops the voice for the rest of the flight.
  virtual void update(const tracking::Snapshot& sample, const std::vector<std::string>& moments,
                      const std::vector<std::string>& alerts, tracking::FlightTracker& tracker) = 0;
};

// The program's voice: one per controller.
class Voice {
 public:
  virtual ~Voice() = default;
  // ---- what the front ends use; the defaults are those of a voice that is switched out
  // The voice settings of the current record (the defaults while signed out).
  virtual base::settings::VoiceSettings settings() const { return {}; }
  // Whether a speech engine is installed.
  virtual bool available() const { return false; }
  // Applies `on`, `volume`, `captain` and `weather_chime` of `changes`; gives the settings.
  virtual base::settings::VoiceSettings change(const Json&) { return settings(); }
  // Speaks the test sentence; gives the text to show.
  virtual std::string test() { return ""; }
  // Empty when an engine is installed, else the text shown under the voice settings.
  virtual std::string note() const { return ""; }
  // Empties the queue and cuts what is spoken.
  virtual void stop() {}
  // The live preview of the volume slider.
  virtual void set_volume(double) {}

  // ---- what the controller uses
  // The hooks the controller sets.
  virtual void set_chime_dir(FolderHook hook) = 0;
  virtual void set_cabin_busy(std::function<bool()> hook) = 0;
  virtual void set_chime_home(FolderHook hook) = 0;
  // Called on the voice's own thread with a text when the arrival weather changes.
  virtual void set_weather_changed(std::function<void(const std::string&)> callback) = 0;
  // How a flight's voice asks whether the loaded aircraft is the booked type.
  virtual void set_aircraft_check(const AircraftCheck& /*check*/) {}
  // Reads the volume again.
  virtual void use_config() = 0;
  // The voice of one flight.
  virtual std::unique_ptr<FlightVoice> flight(const Json& booking, WeatherFetch fetch) = 0;
  // Closes the speaker.
  virtual void close() = 0;
};

// A flight voice that says nothing.
class NoFlightVoice final : public FlightVoice {
 public:
  void update(const tracking::Snapshot&, const std::vector<std::string>&,
              const std::vector<std::string>&, tracking::FlightTracker&) override {}
};

// A voice that is switched out: hooks are taken and never called, every flight is silent.
class NoVoice final : public Voice {
 public:
  void set_chime_dir(FolderHook) override {}
  void set_cabin_busy(std::function<bool()>) override {}
  void set_chime_home(FolderHook) override {}
  void set_weather_changed(std::function<void(const std::string&)>) override {}
  void use_config() override {}
  // Always a NoFlightVoice; the weather fetch is never called.
  std::unique_ptr<FlightVoice> flight(const Json&, WeatherFetch) override {
    return std::make_unique<NoFlightVoice>();
  }
  void close() override {}
};

}  // namespace acars::cabin
