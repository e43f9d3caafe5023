#pragma once
// Test-only access to a tracker's private state, for the set-ups of part tests that no sample
// sequence or saved state reaches (a phase held still while one part is driven, a context for
// a recorder fed by hand). Production code never defines TrackerProbe.
#include <memory>

#include "acars/tracking/tracker.hpp"

namespace acars::tracking {

struct TrackerProbe {
  static TrackerState& state(FlightTracker& tr) noexcept { return tr.st_; }
  static GroundWork& ground(FlightTracker& tr) noexcept { return tr.ground_; }
  static TrackWork& track(FlightTracker& tr) noexcept { return tr.track_; }
  static StatsWork& stats(FlightTracker& tr) noexcept { return tr.stats_; }
  static std::shared_ptr<ArrivalWatch>& watch(FlightTracker& tr) noexcept { return tr.watch_; }
  static bool& waiting_for_finish(FlightTracker& tr) noexcept { return tr.waiting_for_finish_; }
};

inline TrackerState& state_of(FlightTracker& tr) noexcept { return TrackerProbe::state(tr); }

}  // namespace acars::tracking
