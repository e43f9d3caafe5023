#pragma once
// Working fields of the impact, take-off roll and aircraft watchers; the tracker holds one as `watchers_`.
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "acars/common/json.hpp"
#include "acars/tracking/snapshot.hpp"
#include "acars/tracking/tracker_types.hpp"

namespace acars::tracking {

struct AircraftWork {
  // ---- saved with the tracker (state key `_roll_logged`)
  // A take-off roll was confirmed (50 kt and accelerating in taxi out) and not yet ended.
  bool roll_logged = false;

  // ---- not saved: empty after a resume
  // An abrupt stop on the ground, confirmed or dropped on the next sample.
  struct Impact {
    double from_kt = 0;
    double seconds = 0;
    double to_kt = 0;
  };
  std::optional<Impact> impact;
  // One sample of the ground run the impact watcher looks back on.
  struct RunPoint {
    double t = 0;
    double kt = 0;
    double lat = 0;
    double lon = 0;
    bool on_ground = false;
  };
  // The last 5 s of steady samples.
  std::deque<RunPoint> ground_run;
  // The last hard stop was a position jump, not a stop of the aircraft.
  bool jump_stop = false;
  // Fuel and weight (kg) noted when the roll passed 30 kt.
  struct RollStart {
    double fuel_kg = 0;
    std::optional<double> weight_kg;
  };
  std::optional<RollStart> roll_start;
  // The highest ground speed of the confirmed roll.
  double roll_top_kt = 0;
  // A differing aircraft seen after block off: sample time of its first read and reads so far.
  std::optional<double> change_since;
  int change_reads = 0;
};

class FlightTracker;

// The fuel noted at the start of the take-off roll (30 kt in taxi out); empty when none.
std::optional<double> roll_start_fuel(const FlightTracker& tr);

// The impact watcher: an abrupt stop on the ground (over 25 kt/s from 40 kt or more), confirmed by
// the next sample, counts as one crash per flight. `prev` is the previous sample, or nullptr.
void note_impact(FlightTracker& tr, const Snapshot& s, const Snapshot* prev);
// The take-off roll watcher: confirms a roll in taxi out, notes its fuel, and judges a stop
// from 60 kt or more as a rejected take-off. Run after _note_impact on the same sample.
void note_roll(FlightTracker& tr, const Snapshot& s, const Snapshot* prev);
// The aircraft recorder: keeps `aircraft` and counts a lasting change after block off once.
void note_aircraft(FlightTracker& tr, const Snapshot& s);

}  // namespace acars::tracking
