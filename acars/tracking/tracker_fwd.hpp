#pragma once
// Names the tracker's part headers refer to without their definitions.
//
// Each part class befriends the saved state (StateTable), the tracker that runs it and the tests'
// rigs (TrackerProbe): they reach the saved fields.

namespace acars::tracking {

class TrackerCore;
struct Parts;
class FlightTracker;
struct StateTable;
struct StateCopy;
struct TrackerProbe;

}  // namespace acars::tracking
