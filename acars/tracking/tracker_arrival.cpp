// The arrival watch as the tracker drives it.
#include "acars/tracking/tracker.hpp"

namespace acars::tracking {

void FlightTracker::init_arrival_watch() { watch_ = std::make_shared<ArrivalWatch>(); }

void FlightTracker::step_arrival_watch(Phase before, const Snapshot& s) {
  if (!watch_) init_arrival_watch();
  watch_->feed(*this, before, s, AIRBORNE);
}

}  // namespace acars::tracking
