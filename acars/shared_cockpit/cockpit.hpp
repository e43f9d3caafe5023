#pragma once
// The whole shared cockpit as the rest of the program sees it: the front end's buttons link,
// unlink, ask for seats, answer, re-sync, watch and stop watching; its loop calls `step` and
// shows `snapshot`; the controller asks `waiting_for_crew` and the following source reads the
// host's figures through `following_flight`. Called under the front end's lock, except
// `following_flight` and `extras_on`, which the flight worker calls on its own.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acars/aircraft/profiles.hpp"
#include "acars/common/clock.hpp"
#include "acars/common/json.hpp"
#include "acars/crewcentre/crew_centre.hpp"
#include "acars/flight/loop/cockpit_seam.hpp"
#include "acars/shared_cockpit/runner.hpp"
#include "acars/shared_cockpit/switches.hpp"
#include "acars/shared_cockpit/watch.hpp"
#include "acars/sim/kind.hpp"
#include "acars/sim/xplane_link.hpp"
#include "acars/sim/xplane_udp.hpp"
#include "acars/tracking/booking.hpp"

namespace acars::cockpit {

inline constexpr double kMissingS = 30.0;
inline constexpr std::string_view kDefaultRelay = "/cockpit/ws";
inline constexpr std::size_t kErrorText = 120;
inline constexpr std::size_t kWatchLabel = 12;

// The page's request word's seat ("host", "control", "fly"); nothing for another word.
std::optional<std::string_view> request_seat(std::string_view word) noexcept;

// "msfs" or "xplane" for the chosen kind on `platform` ("windows", "macos", "linux") with the
// connected simulator's kind; nothing when none can be chosen.
std::optional<std::string> sim_for(sim::SimKind kind, std::string_view platform,
                                   std::optional<sim::SimKind> connected);
// The platform this program runs on.
std::string_view this_platform() noexcept;

// The aircraft as the shared cockpit names it, its switch list and the matching profile.
struct CockpitAircraft {
  std::string name;
  SwitchList list;
  std::optional<aircraft::AircraftProfile> matched;
};
CockpitAircraft cockpit_for(std::string_view sim, std::string_view title, std::string_view model,
                            const std::vector<aircraft::AircraftProfile>& profiles);

// X-Plane's address by its beacon within a second, else 127.0.0.1:49000; `listen` is where the
// beacon is listened for.
sim::XplaneAddress xplane_address(const sim::BeaconListen& listen = {});
// The own simulator's side; raises when it cannot be opened.
std::unique_ptr<SimSide> open_side(const std::string& sim);

// What the facade needs of its front end.
class CockpitApp {
 public:
  virtual ~CockpitApp() = default;
  virtual std::shared_ptr<const tracking::Booking> booking() = 0;
  // The simulator kind chosen in the window.
  virtual sim::SimKind sim_kind() = 0;
  // The kind of the simulator the flight loop is connected to.
  virtual std::optional<sim::SimKind> flight_sim() = 0;
  virtual bool tracking() = 0;
  // Shows the pilot a message.
  virtual void tell(const std::string& text) = 0;
  // A new crew-centre client.
  virtual std::shared_ptr<crewcentre::CrewCentre> api() = 0;
  // Adds a line to the pilot's log.
  virtual void log(const std::string& line) = 0;
};

// How the facade makes its parts; empty members take this build's own.
struct CockpitParts {
  std::function<std::unique_ptr<SimSide>(const std::string& sim)> open_side;
  std::function<std::unique_ptr<RelayPath>(Channel::GetUrl get_url)> channel;
  std::function<std::unique_ptr<DirectPath>()> direct;
  // The facade's own timing (a missing cockpit block).
  std::shared_ptr<Clock> clock;
  // The runners' and links' clock.
  std::shared_ptr<Clock> loop_clock;
  std::string platform;
};

class Cockpit final : public flight::Cockpit {
 public:
  explicit Cockpit(std::shared_ptr<CockpitApp> app, CockpitParts parts = {});
  ~Cockpit() override;

  std::optional<Json> offer() override;
  bool waiting_for_crew() override;
  std::optional<std::vector<double>> following_flight() override;
  bool extras_on() override;

  void link();
  void unlink(double wait_s = 1.0);
  void press(std::string_view word);
  void sync();
  void answer(bool accept);
  void watch(const tracking::BookingId& booking, const std::string& label = {});
  void stop_watching(double wait_s = 1.0);
  void unwatch(std::int64_t user);
  void step();
  // The page record; null without an offer (unless watching).
  Json snapshot();

  const std::string& error() const noexcept { return error_; }
  bool linked() const;
  bool watching() const noexcept { return watching_ != nullptr; }

 private:
  struct Roles {
    std::string booking;
    RolesNow roles;
  };
  std::optional<std::string> chosen() const;
  std::unique_ptr<SimSide> opened(const std::string& sim);
  std::shared_ptr<Runner> current() const;

  std::shared_ptr<CockpitApp> app_;
  CockpitParts parts_;
  // Guards only the runner pointer, which the flight worker reads without the front end's lock.
  mutable std::mutex runner_lock_;
  std::shared_ptr<Runner> runner_;
  std::shared_ptr<WatchRunner> watching_;
  std::string watching_flight_;
  std::string error_;
  std::int64_t copied_ = 0;
  std::optional<double> missing_since_;
  std::optional<Roles> agreed_;
};

// The page forms of the two runners' records.
Json page_json(const RunnerState& state);
Json page_json(const WatchState& state);

}  // namespace acars::cockpit
