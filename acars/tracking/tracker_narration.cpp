// Narration of changes in the event log.
#include "acars/tracking/tracker.hpp"

namespace acars::tracking {

// To fill: refresh the flap lever names and the aircraft type in use.
void FlightTracker::step_flap_names(const Snapshot&) {}

// To fill: the narration of one sample against `last` (still the previous sample).
void FlightTracker::step_narration(Phase, const Snapshot&) {}

// To fill: the line and moment of a phase change from `before`.
void FlightTracker::narrate_phase_change(Phase, const Snapshot&) {}

// To fill: note the flap setting for a moment.
void FlightTracker::_note_flaps(std::string_view, const Snapshot&) {}

}  // namespace acars::tracking
