#pragma once
// What the voice says during one flight, sample by sample: spoken alerts, a warning when the
// loaded aircraft is not the booked type, the landing rate, the arrival briefing, the
// captain's announcement in the cruise, and a watch on the arrival weather.
#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "acars/cabin/voice.hpp"
#include "acars/cabin/voice_weather.hpp"
#include "acars/common/clock.hpp"
#include "acars/tracking/booking.hpp"

namespace acars::cabin {

class SpokenVoice;

namespace flight_voice {
inline constexpr double kAlertTtl = 20;
inline constexpr double kRepeatS = 120;
inline constexpr double kWeatherTtl = 300;
inline constexpr double kWeatherNm = 100;
inline constexpr double kCaptainDelay = 180;
inline constexpr double kCaptainMinLeft = 12;
inline constexpr double kWeatherCheckS = 600;

struct Phrase {
  std::string_view code;
  std::string_view text;
};
// The phrase of each alert code; codes without one are not spoken.
inline constexpr std::array<Phrase, 31> kAlertPhrases = {{
    {"stall", "Stall warning."},
    {"overspeed", "Overspeed."},
    {"flaps_overspeed", "Flap overspeed."},
    {"gear_overspeed", "Gear overspeed."},
    {"speed_limit", "Speed. Over two hundred fifty knots below ten thousand feet."},
    {"bank", "Bank angle."},
    {"tailstrike", "Pitch. Tail strike risk."},
    {"unstable_approach", "Unstable approach."},
    {"speedbrakes_low", "Speed brakes."},
    {"icing", "Ice. Anti-ice off."},
    {"cabin_climb", "Cabin altitude."},
    {"door_moving", "Door open."},
    {"rejected_takeoff", "Rejected take-off."},
    {"taxi_speed", "Taxi speed."},
    {"crash", "Crash."},
    {"slew", "Slew mode used."},
    {"sim_rate", "Simulation rate above normal."},
    {"unlimited_fuel", "Unlimited fuel is on."},
    {"teleport", "Position jump."},
    {"refuel", "Fuel on board went up."},
    {"beacon_start", "Engine started with the beacon off."},
    {"beacon_off_engines", "Beacon off with the engines running."},
    {"shutdown_brake", "Parking brake not set."},
    {"landing_lights_takeoff", "Landing lights off."},
    {"strobes_takeoff", "Strobes off."},
    {"nav_lights_takeoff", "Nav lights off."},
    {"pitot_heat_takeoff", "Pitot heat off."},
    {"transponder_takeoff", "Transponder off."},
    {"landing_lights_landing", "Landed with the landing lights off."},
    {"landing_lights_high", "Landing lights still on."},
    {"wrong_aircraft", "This aircraft is not the booked type."},
}};
// The phrase of an alert code, or nothing.
std::optional<std::string_view> phrase_of(std::string_view code) noexcept;
}  // namespace flight_voice

class SpokenFlightVoice final : public FlightVoice {
 public:
  // `threaded` false runs the briefing, the announcement and the weather checks on the caller's
  // thread (for tests). A null clock is the system clock.
  SpokenFlightVoice(std::shared_ptr<SpokenVoice> voice, tracking::Booking booking,
                    WeatherFetch fetch, AircraftCheck check, std::shared_ptr<Clock> clock,
                    bool threaded = true);

  void update(const tracking::Snapshot& sample, const std::vector<std::string>& moments,
              const std::vector<std::string>& alerts, tracking::FlightTracker& tracker) override;

 private:
  struct Watch;
  void captain_step(const tracking::Snapshot& s, const std::vector<std::string>& moments,
                    tracking::FlightTracker& tracker);
  void watch_step(const tracking::Snapshot& s, tracking::FlightTracker& tracker);
  void alert(std::string_view code);
  void aircraft_step(const tracking::Snapshot& s, tracking::FlightTracker& tracker);
  void briefing_step(const tracking::Snapshot& s, const std::vector<std::string>& moments,
                     tracking::FlightTracker& tracker);
  void run(std::string name, std::function<void()> work) const;
  std::optional<double> distance_to_arrival(const tracking::Snapshot& s) const;

  std::shared_ptr<SpokenVoice> voice_;
  tracking::Booking booking_;
  weather::ArrivalNames arrival_;
  WeatherFetch fetch_;
  AircraftCheck check_;
  std::shared_ptr<Clock> clock_;
  bool threaded_;

  bool briefing_asked_ = false;
  bool aircraft_checked_ = false;
  std::optional<std::pair<std::string, std::string>> aircraft_key_;
  std::map<std::string, double, std::less<>> spoken_at_;
  std::optional<double> captain_due_;
  bool captain_done_ = false;
  std::optional<double> next_check_;
  std::shared_ptr<Watch> watch_;
};

}  // namespace acars::cabin
