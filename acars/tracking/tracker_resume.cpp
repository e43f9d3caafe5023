// Saved state, late join and resume.
#include "acars/tracking/tracker.hpp"

namespace acars::tracking {

// To fill: when a rebase is pending, move every stored sample time onto the new clock
// and count the time without the program.
void FlightTracker::step_rebase(const Snapshot&) {}

}  // namespace acars::tracking
