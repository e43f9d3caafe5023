#pragma once
// Working fields of the landing and approach analysis; the tracker holds one as `_landing`.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acars/common/json.hpp"
#include "acars/tracking/snapshot.hpp"
#include "acars/tracking/tracker_types.hpp"

namespace acars::tracking {

struct LandingWork {};

class FlightTracker;

// ---- what the landing sequence (tracker_ground.cpp) and the airborne phases (tracker_air.cpp)
// call into the landing analysis. Before `_note_touchdown` the sequence has already set
// `_touchdown_t`, `bounces` = 0, `_ground._missed`, cleared `_go_around_ground` and the bounce state.

// Measures a touchdown on `s` (the last airborne sample is `_last_airborne`); `missed`: stale data.
void _note_touchdown(FlightTracker& tr, const Snapshot& s, bool missed);
// Logs the line of a landing that was not seen.
void _log_missed_landing(FlightTracker& tr);
// Relabels the newest touchdown record that is no bounce from `from` to `to`, when it has kind `from`.
void _relabel_touchdown(FlightTracker& tr, std::string_view from, std::string_view to);
// Adds a bounce record at the contact sample `s`, with rate `vs_fpm` and the figures of `figures`.
void _note_bounce(FlightTracker& tr, const Snapshot& s, double vs_fpm, const Snapshot& figures);
// A new approach starts (go-around, touch-and-go): the recorded gates are forgotten.
void _new_approach(FlightTracker& tr);
// Considers the simulator's touchdown rate on `s`; `after`: `s` is later than the touchdown sample.
void _sim_touchdown_rate(FlightTracker& tr, const Snapshot& s, bool after);
// Takes the simulator's touchdown figures on `s`; true when they supplied the pitch.
bool _sim_touchdown_figures(FlightTracker& tr, const Snapshot& s);
// The tail-strike check at the touchdown.
void _check_tail_strike(FlightTracker& tr, const Snapshot& s);

}  // namespace acars::tracking
