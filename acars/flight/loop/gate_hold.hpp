#pragma once
// The gate hold: the PIREP waits at the gate while the EFB after-landing checklist is open.
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acars/common/clock.hpp"
#include "acars/common/json.hpp"
#include "acars/flight/loop/loop_support.hpp"

namespace acars::crewcentre {
class CrewCentre;
}

namespace acars::flight {

// Longest gate hold, and the seconds between checks of the EFB checklist during it.
inline constexpr double kGateHoldS = 600;
inline constexpr double kChecklistPollS = 15;
// Keys of the EFB checklist phases the gate hold waits for.
inline constexpr std::array<std::string_view, 3> kAfterLandingPhases = {"after_landing", "shutdown",
                                                                        "secure"};

// The EFB checklist answer for a booking id, or nothing; may throw.
using ChecklistFn = std::function<std::optional<Json>(const tracking::BookingId& booking_id)>;

// Keeps the PIREP at the gate while the EFB after-landing checklist is open, for at most
// kGateHoldS. Used on the flight loop's thread only.
class GateHold {
 public:
  GateHold(ChecklistFn checklist, tracking::Booking booking, std::shared_ptr<Clock> clock, Log log,
           std::function<bool()> file_now, bool enabled = true);
  GateHold(std::shared_ptr<crewcentre::CrewCentre> client, tracking::Booking booking,
           std::shared_ptr<Clock> clock, Log log, std::function<bool()> file_now,
           bool enabled = true);

  // True while the PIREP must wait at the gate; ends the hold for good once it is over.
  bool waiting();
  // Ends the hold for good, logging `why` when not empty; gives false.
  bool stop(const std::string& why = {});
  // The titles (or keys) of the open after-landing phases; empty on any failure.
  std::vector<std::string> open_phases();

  bool enabled() const noexcept { return enabled_; }
  bool active() const noexcept { return active_; }

 private:
  ChecklistFn checklist_;
  tracking::Booking booking_;
  std::shared_ptr<Clock> clock_;
  Log log_;
  std::function<bool()> file_now_;
  bool enabled_;
  bool active_ = false;
  std::optional<double> began_;
  std::optional<double> checked_;
};

}  // namespace acars::flight
