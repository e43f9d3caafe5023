#pragma once
// The controller's teaching part: what teaching an aircraft uses of the controller, for both
// windows, and a teaching session's own connection to the simulator. It reaches the rest only
// through the named members of Teaching::Needs: the settings, the client identity, the clock,
// whether a flight runs and the opening of a simulator source.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "acars/aircraft/teach.hpp"
#include "acars/base/settings.hpp"
#include "acars/common/clock.hpp"
#include "acars/crewcentre/crew_centre.hpp"
#include "acars/flight/controller/services.hpp"
#include "acars/sim/kind.hpp"
#include "acars/sim/sources.hpp"
#include "acars/tracking/booking.hpp"

namespace acars::flight {

class Teaching {
 public:
  using Open = std::function<std::shared_ptr<sim::Source>(
      sim::SimKind kind, const tracking::Booking& booking, const LogFn& log)>;
  struct Needs {
    std::shared_ptr<base::SettingsStore> cfg;
    crewcentre::ClientIdentity identity;
    std::shared_ptr<Clock> clock;
    // Whether the flight worker runs; the teaching threads end before the controller does.
    std::function<bool()> tracking;
    // Opens a source for `kind`, or throws ConnectionFailure with a text for the pilot.
    Open open;
  };

  explicit Teaching(Needs needs);
  Teaching(const Teaching&) = delete;
  Teaching& operator=(const Teaching&) = delete;

  // What teaching uses of the controller: its settings, a client per use, the clock, tracking.
  aircraft::TeachKit kit() const;
  // A teaching session's own connection to the simulator of `kind`; throws with a text for the
  // pilot.
  std::shared_ptr<aircraft::TeachSource> source(sim::SimKind kind) const;
  // Why teaching on the simulator of `kind` cannot open now, or nothing.
  static std::optional<std::string> blocked(const aircraft::TeachKit& kit, sim::SimKind kind);
  // A teaching session on the simulator of `kind`, not yet started.
  static std::shared_ptr<aircraft::Session> session(aircraft::TeachKit kit, sim::SimKind kind,
                                                    aircraft::Session::Opener open);
  // Whether to offer teaching after a flight filed on `sim`; a failure counts as not due.
  static bool offer_due(const aircraft::TeachKit& kit, std::string_view title,
                        std::optional<sim::SimKind> sim) noexcept;

 private:
  const Needs needs_;
};

}  // namespace acars::flight
