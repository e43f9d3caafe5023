// Landing and approach analysis.
#include "acars/tracking/tracker.hpp"

namespace acars::tracking {

// To fill: judge the stabilised-approach gates.
void FlightTracker::step_approach_check(const Snapshot&) {}

// To fill: the measurement of a touchdown.
void _note_touchdown(FlightTracker&, const Snapshot&, bool) {}
// To fill: the line of a landing that was not seen.
void _log_missed_landing(FlightTracker&) {}
// To fill: relabel the newest touchdown record.
void _relabel_touchdown(FlightTracker&, std::string_view, std::string_view) {}
// To fill: the record of a bounce contact.
void _note_bounce(FlightTracker&, const Snapshot&, double, const Snapshot&) {}
// To fill: forget the gates of the approach.
void _new_approach(FlightTracker&) {}
// To fill: the simulator's touchdown rate.
void _sim_touchdown_rate(FlightTracker&, const Snapshot&, bool) {}
// To fill: the simulator's touchdown figures.
bool _sim_touchdown_figures(FlightTracker&, const Snapshot&) { return false; }
// To fill: the tail-strike check at the touchdown.
void _check_tail_strike(FlightTracker&, const Snapshot&) {}

}  // namespace acars::tracking
