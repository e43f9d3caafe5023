// The track.
#include "acars/tracking/tracker.hpp"

namespace acars::tracking {

// To fill: record a track point when due.
void FlightTracker::step_track(const Snapshot&, bool) {}

}  // namespace acars::tracking
