#pragma once
// The tracker's saved state (`TrackerState`): the key lists, the copy taken under the
// tracker's mutex and its JSON form. FlightTracker::to_state and from_state build on these.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acars/common/json.hpp"
#include "acars/tracking/motion_check.hpp"
#include "acars/tracking/tracker.hpp"

namespace acars::tracking {

// Sample times moved onto the new clock by a rebase.
inline constexpr std::array<std::string_view, 10> CLOCK_FIELDS = {
    "block_off",         "block_on",          "_touchdown_t", "_airborne_t", "_stopped_since",
    "_fast_taxi_since", "_ground_slow_since", "_track_t",     "_takeoff_t",  "_first_t",
};
// Start marks [t, wall, lat, lon] whose first element a rebase moves.
inline constexpr std::array<std::string_view, 2> CLOCK_PAIRS = {"_push_since", "_taxi_since"};

// The 99 saved fields of the tracker, each under its own name.
inline constexpr std::array<std::string_view, 99> STATE_FIELDS = {
    // sample-clock times
    "block_off", "block_on", "_touchdown_t", "_airborne_t", "_stopped_since", "_fast_taxi_since",
    "_ground_slow_since", "_track_t", "_takeoff_t", "_first_t",
    // start marks
    "_push_since", "_taxi_since",
    // public fields
    "fuel_start", "fuel_end", "fuel_takeoff", "fuel_landing", "fuel_roll", "weight_takeoff", "weight_landing",
    "fuel_added", "fuel_added_air", "landing_rate_fpm", "landing_g", "touchdown_speed_kt", "touchdown_pitch_deg",
    "bounces", "landing_rate_source", "touchdowns", "approach_gates", "gates", "max_sink_fpm", "min_flaps",
    "finish_requested", "events", "events_sent", "messages_seen", "overspeed_events", "checks", "track",
    "paused_seconds", "paused_air_seconds", "untracked_seconds", "untracked_air_seconds", "aircraft",
    "engine_events", "engines_at_start", "flaps_at", "flaps_positions", "flaps_names", "flaps_labels",
    "max_sim_rate", "sim_rate_seconds", "planned_level_ft", "landing_vref_kt", "transition_alt_ft",
    "transition_level_ft", "arrival", "arriving", "cruised", "agl_ground_ft", "facts", "flight_data",
    "arrival_state", "cues_played", "tod_paused", "online_seen", "phone_pause_id",
    // frame
    "_wall",
    // ground and landing
    "_airborne_since_touchdown", "_last_airborne_vs", "_left_ground", "_brake_ignored",
    // airborne
    "_level_alt", "_tod_logged", "_tod_pending", "_peak_ft", "_go_around_ground", "_airports", "_fields",
    // narration
    "_flaps_reported", "_flap_label_reported", "_spoilers_reported", "_overspeed", "_settled", "_switches",
    "_final_logged", "_toc_logged", "_brake_set_seen", "_icao",
    // landing analysis
    "_sim_td_before", "_sim_td_taken",
    // rule checks
    "_tripped", "_fast_taxi_kt", "_fuel_low", "_sim_rate_top", "_fuel_ground_rise", "_taxi_in_slow",
    // take-off roll
    "_roll_logged",
    // statistics
    "_burn",
};
// The keys besides the saved fields.
inline constexpr std::array<std::string_view, 6> STATE_EXTRA_KEYS = {
    "phase", "last", "_last_airborne", "last_wall", "motion_check", "readings_seen",
};

// Everything a saved state holds, copied out of a tracker. Taken under the tracker's mutex
// (cheap: plain copies), turned into JSON after the mutex is released.
struct StateCopy {
  // The tracker's own saved values.
  TrackerState st;
  // Their `last_wall`, or the wall time now before the first sample.
  double last_wall = 0;
  // The flight-data recorder's and the arrival watch's saved maps.
  Json flight_data, arrival_state;
  // The parts' saved fields.
  std::optional<StartMark> push_since, taxi_since;
  std::optional<double> stopped_since, ground_slow_since;
  bool airborne_since_touchdown = false, left_ground = false, brake_ignored = false;
  std::optional<double> level_alt, peak_ft;
  bool tod_logged = false;
  std::optional<PendingDescent> tod_pending;
  NarrationPart narration;
  std::optional<double> sim_td_before;
  bool sim_td_taken = false;
  ChecksPart rules;
  std::optional<double> track_t;
  bool roll_logged = false;
  StatsPart stats;
  // The plausibility check; empty while the tracker has none.
  std::optional<MotionCheck> motion;
  std::vector<std::string> readings_seen;
};

// The copy of `tr`'s saved fields; the caller holds tr.lock(). `wall_now` stands in for
// `last_wall` when no sample was fed yet. Never fails on the tracker's own values.
StateCopy copy_state(const FlightTracker& tr, double wall_now);
// The TrackerState of a copy: 99 fields and the six further keys (motion_check only with a
// check). Consumes the copy.
Json state_json(StateCopy&& copy);

}  // namespace acars::tracking
