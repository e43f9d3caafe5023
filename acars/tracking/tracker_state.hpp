#pragma once
// The tracker's saved state (`TrackerState`): one table of its keys drives the JSON form, the
// type checks of a rebuild and the clock shift of a resume. FlightTracker::to_state,
// from_state and the rebase build on it.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acars/common/json.hpp"
#include "acars/tracking/arrival_watch.hpp"
#include "acars/tracking/flight_data.hpp"
#include "acars/tracking/motion_check.hpp"
#include "acars/tracking/tracker.hpp"

namespace acars::tracking {

// What a saved state holds besides the tracker's record and the parts' work structs: the
// values of the tracker's own objects.
struct StateExtras {
  // The flight-data recorder's and the arrival watch's saved records.
  detail::FlightRecord flight_data;
  detail::ArrivalRecord arrival_state;
  // The plausibility check; empty while the tracker has none (or a state brought none).
  std::optional<MotionCheck> motion;
  // Names of the optional readings reported at least once.
  std::vector<std::string> readings_seen;
};

// The holders of every saved value, whole: the tracker's record and the parts' work structs.
// Taken under the tracker's mutex (plain copies), turned into JSON after it is released.
struct StateCopy {
  TrackerState st;
  SavedParts parts;
  StateExtras extras;
};

// The holders one walk of the table works on: a copy's, or a tracker's own (`extras` then
// points at a stand-in the rebuild installs afterwards, or is null while the clock shifts).
struct StateParts {
  TrackerState& st;
  GroundPart& ground;
  AirPart& air;
  NarrationPart& narration;
  LandingPart& landing;
  ChecksPart& rules;
  StatsPart& stats;
  TrackPart& track;
  AircraftPart& watchers;
  StateExtras* extras;
};

// What a resume does to a saved value: nothing, move a sample-clock time, move the first
// element (`t`) of a start mark [t, wall, lat, lon], or move a sample's `t`.
enum class StateClock { kNone, kTime, kMark, kSample };

// One key of the saved state.
struct StateEntry {
  std::string_view key;
  StateClock clock = StateClock::kNone;
  // The value's JSON form; may move the value out (it runs on a copy). A discarded value
  // leaves the key out.
  Json (*save)(const StateParts&) = nullptr;
  // Type-checks a stored value (WrongType naming the key) and stores it.
  void (*load)(std::string_view key, const Json& value, const StateParts&) = nullptr;
  // What a rebuild does when the key is missing; null: the tracker's own start value stays.
  void (*absent)(const StateParts&) = nullptr;
  // Moves the value by `shift_s` seconds on the sample clock; null off the clock.
  void (*shift)(const StateParts&, double shift_s) = nullptr;
  // Writes the same value's text straight from the holders, for the values too large to build
  // as JSON first (the event log, the track); null: the text of `save`'s form is written.
  void (*write)(const StateParts&, JsonWriter&) = nullptr;
};

// The saved state's keys and what each does, in one place. The parts befriend it: each saved
// field of theirs is reached by the accessor of its entry here and nowhere else in the saved
// state (the narration's switch slots and flap label, and the open burn segment, through the
// part's own saved form of them).
struct StateTable {
  // The 99 saved fields, each under its own name, then the six further keys (phase, last,
  // _last_airborne, last_wall, motion_check, readings_seen), in the order they are written.
  static constexpr std::size_t kSavedFields = 99;
  static const std::array<StateEntry, kSavedFields + 6> kEntries;

  // The holders of `tr`; the caller holds tr.lock(). `wall_now` stands in for `last_wall`
  // when no sample was fed yet. Never fails on the tracker's own values.
  static StateCopy copy(const FlightTracker& tr, double wall_now);
  // The copy to_state writes, taken under tr's mutex (which the caller must not hold): what a
  // save hands to another thread to turn into JSON.
  static StateCopy take(const FlightTracker& tr);
  // The TrackerState of a copy: every key of the table in its order (motion_check only with
  // a check). Consumes the copy.
  static Json to_json(StateCopy&& copy);
  // The text of to_json's record, written straight from the copy: byte for byte
  // to_text(to_json(copy), opts) at the writer's place. Consumes the copy.
  static void write(StateCopy&& copy, JsonWriter& out);
  static std::string to_text(StateCopy&& copy, const DumpOptions& opts = {});
  // A new tracker from a TrackerState (see FlightTracker::from_state).
  static std::unique_ptr<FlightTracker> rebuild(const Json& state, WallClock clock);
  // Moves every stored sample time of `tr` by `shift_s` seconds: the table's clock entries,
  // and the parts' working times that are not saved. The caller holds the mutex.
  static void shift_clock(FlightTracker& tr, double shift_s);

 private:
  static StateParts parts_of(FlightTracker& tr, StateExtras* extras);
};

}  // namespace acars::tracking
