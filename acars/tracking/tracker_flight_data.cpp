// The flight-data recorder as the tracker drives it.
#include "acars/tracking/flight_data.hpp"
#include "acars/tracking/tracker.hpp"

namespace acars::tracking {

void FlightTracker::init_flight_data() { recorder_ = std::make_shared<FlightData>(); }

void FlightTracker::step_flight_data(Phase before, const Snapshot& s) {
  if (!recorder_) init_flight_data();
  recorder_->feed(*this, before, s, AIRBORNE);
}

}  // namespace acars::tracking
