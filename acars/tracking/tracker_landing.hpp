#pragma once
// Working fields of the landing and approach analysis; the tracker holds one as `parts.landing`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "acars/common/json.hpp"
#include "acars/tracking/snapshot.hpp"
#include "acars/tracking/tracker_fwd.hpp"
#include "acars/tracking/tracker_types.hpp"

namespace acars::tracking {

// The touchdown figures the simulator measured itself (pitch, bank, position, g).
struct SimTouchdownFigures {
  std::optional<double> pitch, bank, lat, lon, g;
};

// The wind at a touchdown: direction, speed and its cross and head parts, whole degrees and knots.
struct TouchdownWind {
  double dir = 0, kt = 0, crosswind_kt = 0, headwind_kt = 0;
  friend bool operator==(const TouchdownWind&, const TouchdownWind&) = default;
};

// One touchdown of the flight (a landing, a bounce, a touch-and-go), as the PIREP and the saved
// state carry it.
struct TouchdownRecord {
  // Wall time, ISO 8601 UTC; empty for a clock outside the calendar.
  std::optional<std::string> at;
  // "landing", "bounce" or "touch_and_go".
  std::string kind;
  std::optional<std::int64_t> vs_fpm;
  // g to 2 decimals, speed in whole knots, pitch and bank to 1 decimal, position to 5.
  std::optional<double> g, speed_kt, pitch, bank, lat, lon;
  // Written only when read.
  std::optional<bool> gear_down;
  std::optional<TouchdownWind> wind;
  // A saved record of another shape (an older file, a hand-made state), kept and written back as
  // it came; the setters below write into it.
  std::optional<Json> other;

  // {at, kind, vs_fpm, g, speed_kt, pitch, bank, lat, lon[, gear_down][, wind_dir, wind_kt,
  // crosswind_kt, headwind_kt]}; empty values as null.
  Json to_json() const;
  // The record of a map in that shape; any other map is kept in `other`.
  static TouchdownRecord from_json(const Json& j);
  // The kind when it is a text; a kept record's `at` and position as they are there.
  std::optional<std::string> kind_text() const;
  Json at_json() const;
  std::optional<double> g_value() const;
  std::optional<std::pair<double, double>> position() const;
  void set_kind(std::string_view k);
  void set_vs_fpm(std::optional<std::int64_t> v);
  void set_g(std::optional<double> v);
  void set_pitch(std::optional<double> v);
  void set_bank(std::optional<double> v);
  void set_position(std::optional<double> lat_deg, std::optional<double> lon_deg);
  friend bool operator==(const TouchdownRecord&, const TouchdownRecord&) = default;
};

// The aircraft's state at one stable-approach gate, as the PIREP and the saved state carry it.
struct ApproachGate {
  // The gate height (ft) and the indicated airspeed (kt), rounded half-even to whole numbers.
  std::optional<double> ft, ias;
  // Vertical speed, whole fpm.
  std::optional<std::int64_t> vs;
  std::optional<bool> gear;
  std::optional<double> flaps;
  // No issue at this gate.
  bool ok = false;
  std::vector<std::string> issues;
  // A saved record of another shape (an older file, a hand-made state), kept and written back as it
  // came.
  std::optional<Json> other;

  // The record {ft, ias, vs, gear, flaps, ok, issues}; empty values as null, ft and ias as
  // whole numbers while int64 holds them.
  Json to_json() const;
  // The gate of a record in that shape; any other record is kept in `other`.
  static ApproachGate from_json(const Json& j);
  // The gate height, and whether the gate was stable (a kept record: its `ft`, its `ok` flag).
  std::optional<double> height() const;
  bool stable() const;
  friend bool operator==(const ApproachGate&, const ApproachGate&) = default;
};

class LandingPart {
 public:
  // Stabilised-approach gates (a step of feed).
  void step(TrackerCore& core, const Snapshot& s);
  // ---- called by the landing sequence (tracker_ground.cpp). Before note_touchdown the sequence
  // has already set the touchdown time, `bounces` = 0, the ground part's missed flag, cleared the
  // go-around ground and the bounce state.
  // Measures a touchdown on `s` (the last airborne sample is `last_airborne()`); `missed`: stale
  // data.
  void note_touchdown(TrackerCore& core, Parts& parts, const Snapshot& s, bool missed);
  // Considers the simulator's touchdown rate on `s`; `after`: `s` is later than the touchdown
  // sample.
  void sim_touchdown_rate(TrackerCore& core, Parts& parts, const Snapshot& s, bool after);
  // Takes the simulator's touchdown figures on `s`; true when they supplied the pitch.
  bool sim_touchdown_figures(TrackerCore& core, Parts& parts, const Snapshot& s);

 private:
  friend struct StateTable;
  friend class FlightTracker;
  friend struct TrackerProbe;

  // ---- saved with the tracker
  // The simulator's touchdown rate carried by the last airborne sample: a figure left over
  // from an earlier landing, never fresh for this one.
  std::optional<double> sim_td_before_;
  // A simulator rate was considered for this touchdown.
  bool sim_td_taken_ = false;

  // ---- not saved
  // The simulator figures of the last airborne sample, and which of them this touchdown took.
  SimTouchdownFigures sim_fig_before_;
  bool taken_pitch_ = false, taken_bank_ = false, taken_pos_ = false, taken_g_ = false;
  // Pitch and bank of the last airborne and of the touchdown sample (simulator figures must be near
  // one).
  std::optional<double> pitch_air_, pitch_ground_, bank_air_, bank_ground_;
  // Gate height of the previous sample judged for the approach gates.
  std::optional<double> prev_gate_ft_;
};

// ---- what the landing sequence (tracker_ground.cpp) and the airborne phases (tracker_air.cpp)
// call into the landing analysis, besides LandingPart's members.

// Logs the line of a landing that was not seen.
void log_missed_landing(TrackerCore& core);
// Relabels the newest touchdown record that is no bounce from `from` to `to`, when it has kind
// `from`.
void relabel_touchdown(TrackerCore& core, std::string_view from, std::string_view to);
// Adds a bounce record at the contact sample `s`, with rate `vs_fpm` and the figures of `figures`.
void note_bounce(TrackerCore& core, const Snapshot& s, double vs_fpm, const Snapshot& figures);
// A new approach starts (go-around, touch-and-go): the recorded gates are forgotten.
void new_approach(TrackerCore& core);

// The tail-strike check at the touchdown (the rule checks' `touchdown_tail_strike_check`).
void check_tail_strike(TrackerCore& core, Parts& parts, const Snapshot& s);

// ---- read by the rule checks, the statistics and the PIREP

// Height above the runway the aircraft is lined up with (else above ground near an airport);
// empty when not known.
std::optional<double> gate_height(const TrackerCore& core, const Snapshot& s);
// The wind record {wind_dir, wind_kt, crosswind_kt, headwind_kt} of a sample, whole numbers;
// empty unless direction and speed are both read, finite and the speed is 0 up to 250 kt.
std::optional<Json> wind_record(const Snapshot& s);
// The same as a typed value.
std::optional<TouchdownWind> wind_of(const Snapshot& s);
// The wind record of a typed wind.
Json wind_json(const TouchdownWind& w);
// The PIREP's landing rate: the landing rate rounded, 0 when it was not measured.
std::int64_t reported_landing_rate(const TrackerCore& core);
// The PIREP's rate source: "missed" for a landing never measured (no touchdown record and no
// rate, as after joining on the ground), else `landing_rate_source`.
std::string reported_landing_source(const TrackerCore& core);

// ---- what the tracker reports (tracker_landing.cpp)
// The approach record: null when no gate is recorded, else {stable, gates}.
Json approach_record(const TrackerCore& core);
// The advice lines for the pilot after the flight, at most two; empty when none applies.
std::vector<Said> feedback_lines(const TrackerCore& core, const Parts& parts);

}  // namespace acars::tracking
