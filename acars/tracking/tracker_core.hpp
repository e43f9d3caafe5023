#pragma once
// What every part of the tracker sees of the flight: the flight record (`TrackerState`), the wall
// clock, the flags the flight loop sets, the moment and alert queues, and the event log.
//
// Threads: the core takes no lock. Everything here runs on the flight worker inside the tracker's
// feed, or for a caller that already holds the tracker's `lock()`.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acars/common/json.hpp"
#include "acars/tracking/arrival_watch.hpp"
#include "acars/tracking/booking.hpp"
#include "acars/tracking/constants.hpp"
#include "acars/tracking/saved_order.hpp"
#include "acars/tracking/snapshot.hpp"
#include "acars/tracking/tracker_checks.hpp"
#include "acars/tracking/tracker_landing.hpp"
#include "acars/tracking/tracker_track.hpp"
#include "acars/tracking/tracker_types.hpp"

namespace acars::tracking {

// The saved-state field table (tracker_state.cpp); it reaches the parts' saved fields.
struct StateTable;

// One entry of the event log, exchanged unchanged with the crew centre.
struct FlightEvent {
  // Wall time, ISO 8601 UTC, whole seconds, "Z".
  std::string at;
  std::string kind;
  // The English text as rendered.
  std::string text;
  // The stored form of a structured text; empty for a plain text.
  std::optional<Json> said;
  friend bool operator==(const FlightEvent&, const FlightEvent&) = default;
};
// {"at", "kind", "text"[, "said"]}.
Json event_to_json(const FlightEvent& e);
// The entry of a JSON record; throws WrongType when at, kind or text is not a text.
FlightEvent event_from_json(const Json& j);
void to_json(Json& j, const FlightEvent& e);
void from_json(const Json& j, FlightEvent& e);

// A booked airport's position.
struct AirportPos {
  double lat = 0;
  double lon = 0;
  friend bool operator==(const AirportPos&, const AirportPos&) = default;
};
// A booked airport with its field elevation and runways (at most 40).
struct AirportField {
  double lat = 0;
  double lon = 0;
  std::optional<double> elev;
  std::vector<Runway> runways;
  friend bool operator==(const AirportField&, const AirportField&) = default;
};
inline constexpr std::size_t kMaxRunways = 40;

// The flight's moments that get a wall time.
enum class WallMark : std::uint8_t { kStart, kBlockOff, kTaxi, kTakeoff, kTouchdown, kBlockOn };
// "start", "block_off", "taxi", "takeoff", "touchdown", "block_on".
std::string_view wall_mark_name(WallMark m) noexcept;

// Wall times (seconds since 1970) of the flight's moments, in the order they were first set,
// as the saved state's `_wall` map holds them.
class WallTimes {
 public:
  bool empty() const noexcept { return times_.empty(); }
  bool contains(WallMark m) const noexcept { return times_.contains(wall_mark_name(m)); }
  // The time of a moment; a saved whole number as a real; empty when not set (or not a number).
  std::optional<double> at(WallMark m) const noexcept;
  void set(WallMark m, double wall) { times_.set(wall_mark_name(m), wall); }
  void erase(WallMark m) { times_.erase(wall_mark_name(m)); }
  // {name: seconds}.
  Json to_json() const;
  // The times of a map; a name of another program or a whole number is kept as it came.
  static WallTimes from_json(const Json& j);
  friend bool operator==(const WallTimes&, const WallTimes&) = default;

 private:
  SavedMap<double> times_;
};

// Seconds since 1970-01-01 UTC.
using WallClock = std::function<double()>;
// The computer's wall clock.
double system_wall_time();

// The tracker's saved values (its `TrackerState` apart from the parts' own and the readings),
// held by the tracker as one record so that a saved state is one copy of it.
struct TrackerState {
  Phase phase = Phase::kPreflight;
  std::optional<Snapshot> last, last_airborne;
  // Wall time of the latest sample.
  std::optional<double> last_wall;
  WallTimes wall;
  std::optional<double> block_off, block_on, first_t, takeoff_t, touchdown_t;
  double airborne_t = 0;
  std::optional<double> fuel_start, fuel_takeoff, fuel_landing, fuel_end;
  std::optional<double> fuel_roll, weight_takeoff, weight_landing;
  double fuel_added = 0, fuel_added_air = 0;
  std::optional<double> landing_rate_fpm, landing_g, touchdown_speed_kt, touchdown_pitch_deg;
  std::string landing_rate_source = "samples";
  std::vector<TouchdownRecord> touchdowns;
  std::vector<ApproachGate> approach_gates;
  std::int64_t bounces = 0;
  std::vector<double> gates{kApproachGates.begin(), kApproachGates.end()};
  double max_sink_fpm = kMaxSinkFpm;
  double min_flaps = kMinLandingFlaps;
  double last_airborne_vs = 0;
  std::optional<double> go_around_ground;
  std::int64_t overspeed_events = 0;
  CheckCounts checks;
  std::vector<TrackPoint> track;
  double paused_seconds = 0, paused_air_seconds = 0;
  double untracked_seconds = 0, untracked_air_seconds = 0;
  std::optional<std::string> icao;
  std::optional<std::int64_t> flaps_positions;
  std::optional<std::vector<std::string>> flaps_names;
  double max_sim_rate = 1.0, sim_rate_seconds = 0;
  std::optional<double> planned_level_ft, landing_vref_kt, transition_alt_ft, transition_level_ft;
  std::optional<Arrival> arrival;
  std::vector<AirportPos> airports;
  std::vector<AirportField> fields;
  bool arriving = false, cruised = false;
  std::optional<double> agl_ground_ft;
  std::optional<std::vector<std::string>> cues_played = std::vector<std::string>{};
  bool finish_requested = false;
  // The event log (no length limit here, readers take slices), the leading events already
  // delivered to the crew centre, and the dispatch messages already shown.
  std::vector<FlightEvent> events;
  std::int64_t events_sent = 0;
  std::vector<std::int64_t> messages_seen;
  // The flags the flight loop sets that are saved with the flight.
  bool online_seen = false;
  std::optional<std::int64_t> phone_pause_id;
  bool tod_paused = false;
};

class TrackerCore {
 public:
  // A core in preflight on `clock` (empty: the computer's wall clock).
  explicit TrackerCore(WallClock clock);

  // ---- the event log and the queues

  // Appends an event at wall time `at` (default: wallclock()); the caller holds the tracker's
  // mutex.
  void log_held(std::string_view kind, std::string text, std::optional<double> at = std::nullopt);
  // Same with a structured text, stored with its template and values.
  void log_held(std::string_view kind, const Said& text, std::optional<double> at = std::nullopt);
  // The event log itself, without a copy: for the worker thread, or a caller holding lock().
  const std::vector<FlightEvent>& event_log() const noexcept { return st_.events; }

  // Queues a moment for the cue scheduler, voice and data cross-check.
  void moment(std::string_view name);
  // The moments raised since the last call, in order; empties the queue.
  std::vector<std::string> take_moments();
  // Queues an alert code for the voice.
  void alert(std::string_view code);
  // The alerts raised since the last call, in order; empties the queue.
  std::vector<std::string> take_alerts();
  // The moments and alerts raised and not yet taken.
  const std::vector<std::string>& moments() const noexcept { return moments_; }
  const std::vector<std::string>& alerts() const noexcept { return alerts_; }

  // ---- shared queries and the block-off mark

  // The phase is arrived.
  bool done() const noexcept { return st_.phase == Phase::kArrived; }
  // Block off at sample time `at` (default the sample's t) and wall time `wall`
  // (default sample_wall()).
  void mark_block_off(const Snapshot& s, std::optional<double> at = std::nullopt,
                      std::optional<double> wall = std::nullopt);
  // Height above the nearest booked field with an elevation within 10 nm; empty when none.
  std::optional<double> field_height(const Snapshot& s) const noexcept;
  // Near a booked airport: always without positions or with the gear down, else within 30 nm.
  bool near_airport(const Snapshot& s) const noexcept;
  // Ground elevation below the aircraft: altitude_ft - agl_ft (altitude_ft without agl_ft).
  static double ground_below(const Snapshot& s) noexcept;
  // distance_nm from the sample to (lat, lon), remembered for the sample's position: several
  // steps of one sample ask for the same field. Only feed's steps call it (under the mutex).
  double distance_from(const Snapshot& s, double lat, double lon) noexcept;
  // distance_nm with the cosines of latitudes met lately kept: the fields' stay the same, and
  // this sample's latitude is the next one's previous. Under the mutex, as distance_from.
  double distance_between(double lat1, double lon1, double lat2, double lon2) noexcept;

  // ---- what the flight loop and the controller set (worker thread, no lock)

  // The wall clock of every event and record (seconds since 1970); empty: the computer's.
  void set_wallclock(WallClock clock);
  // Wall seconds now on that clock.
  double wallclock() const { return wallclock_(); }
  // A parked flight waits for the pilot's Finish flight (or the parking brake) before arriving.
  void set_manual_finish(bool on) noexcept { manual_finish_ = on; }
  bool manual_finish() const noexcept { return manual_finish_; }
  // The teleport check runs (off for the demo simulator and replays, whose positions jump).
  void set_jump_check(bool on) noexcept { jump_check_ = on; }
  bool jump_check() const noexcept { return jump_check_; }
  // The aircraft is away from the departure: no push or taxi may start the flight.
  void set_hold_block_off(bool on) noexcept { hold_block_off_ = on; }
  bool hold_block_off() const noexcept { return hold_block_off_; }
  // The position sender was online at least once in this flight (saved).
  void set_online_seen(bool on) noexcept { st_.online_seen = on; }
  bool online_seen() const noexcept { return st_.online_seen; }
  // The id of the last pause asked from the phone, so each is applied once (saved).
  void set_phone_pause_id(std::optional<std::int64_t> id) noexcept { st_.phone_pause_id = id; }
  std::optional<std::int64_t> phone_pause_id() const noexcept { return st_.phone_pause_id; }
  // The simulator was paused at the top of descent once in this flight (saved).
  void set_tod_paused(bool on) noexcept { st_.tod_paused = on; }
  bool tod_paused() const noexcept { return st_.tod_paused; }
  // The approach and touchdown speed checks are off (a fault drill that calls for a faster
  // approach).
  void set_speed_check_off(bool on) noexcept { speed_check_off_ = on; }
  bool speed_check_off() const noexcept { return speed_check_off_; }

  // ---- what the flight is now: read-only, for the worker thread or a caller holding lock()

  Phase phase() const noexcept { return st_.phase; }
  // The last sample fed, after the wheel-height correction.
  const std::optional<Snapshot>& last() const noexcept { return st_.last; }
  // Sample times of block off and block on.
  std::optional<double> block_off() const noexcept { return st_.block_off; }
  std::optional<double> block_on() const noexcept { return st_.block_on; }
  // Sample times of the first sample, the first take-off, the latest lift-off and the last
  // touchdown.
  std::optional<double> first_t() const noexcept { return st_.first_t; }
  std::optional<double> takeoff_t() const noexcept { return st_.takeoff_t; }
  double airborne_t() const noexcept { return st_.airborne_t; }
  std::optional<double> touchdown_t() const noexcept { return st_.touchdown_t; }
  // Wall time of the latest sample; sample_wall() falls back to wallclock() before the first.
  std::optional<double> last_wall() const noexcept { return st_.last_wall; }
  double sample_wall() const { return st_.last_wall ? *st_.last_wall : wallclock(); }
  // Wall times of start, block_off, taxi, takeoff, touchdown, block_on.
  const WallTimes& wall_times() const noexcept { return st_.wall; }
  // Fuel (kg) at block off (follows the fuel until then), take-off, touchdown, block on; at the
  // start of the take-off roll; weights (kg) at take-off and landing; fuel added on the ground
  // after block off and in flight.
  std::optional<double> fuel_start() const noexcept { return st_.fuel_start; }
  std::optional<double> fuel_takeoff() const noexcept { return st_.fuel_takeoff; }
  std::optional<double> fuel_landing() const noexcept { return st_.fuel_landing; }
  std::optional<double> fuel_end() const noexcept { return st_.fuel_end; }
  std::optional<double> fuel_roll() const noexcept { return st_.fuel_roll; }
  std::optional<double> weight_takeoff() const noexcept { return st_.weight_takeoff; }
  std::optional<double> weight_landing() const noexcept { return st_.weight_landing; }
  double fuel_added() const noexcept { return st_.fuel_added; }
  double fuel_added_air() const noexcept { return st_.fuel_added_air; }
  // Figures of the last landing; the source is "samples", "simulator" or "missed".
  std::optional<double> landing_rate_fpm() const noexcept { return st_.landing_rate_fpm; }
  std::optional<double> landing_g() const noexcept { return st_.landing_g; }
  std::optional<double> touchdown_speed_kt() const noexcept { return st_.touchdown_speed_kt; }
  std::optional<double> touchdown_pitch_deg() const noexcept { return st_.touchdown_pitch_deg; }
  const std::string& landing_rate_source() const noexcept { return st_.landing_rate_source; }
  std::int64_t bounces() const noexcept { return st_.bounces; }
  const std::vector<TouchdownRecord>& touchdowns() const noexcept { return st_.touchdowns; }
  const std::vector<ApproachGate>& approach_gates() const noexcept { return st_.approach_gates; }
  // Stabilised-approach rules: gate heights (ft, highest first), sink limit, least flaps.
  const std::vector<double>& gates() const noexcept { return st_.gates; }
  double max_sink_fpm() const noexcept { return st_.max_sink_fpm; }
  double min_flaps() const noexcept { return st_.min_flaps; }
  // The last airborne sample, its vertical speed, and the ground elevation below a go-around
  // or touch-and-go in progress.
  const std::optional<Snapshot>& last_airborne() const noexcept { return st_.last_airborne; }
  double last_airborne_vs() const noexcept { return st_.last_airborne_vs; }
  std::optional<double> go_around_ground() const noexcept { return st_.go_around_ground; }
  std::int64_t overspeed_events() const noexcept { return st_.overspeed_events; }
  // Check code to count; a missing code was never measurable.
  const CheckCounts& checks() const noexcept { return st_.checks; }
  const std::vector<TrackPoint>& track() const noexcept { return st_.track; }
  double paused_seconds() const noexcept { return st_.paused_seconds; }
  double paused_air_seconds() const noexcept { return st_.paused_air_seconds; }
  double untracked_seconds() const noexcept { return st_.untracked_seconds; }
  double untracked_air_seconds() const noexcept { return st_.untracked_air_seconds; }
  // The aircraft type in use.
  const std::optional<std::string>& icao() const noexcept { return st_.icao; }
  std::optional<std::int64_t> flaps_positions() const noexcept { return st_.flaps_positions; }
  const std::optional<std::vector<std::string>>& flaps_names() const noexcept {
    return st_.flaps_names;
  }
  double max_sim_rate() const noexcept { return st_.max_sim_rate; }
  double sim_rate_seconds() const noexcept { return st_.sim_rate_seconds; }
  // From the booking.
  std::optional<double> planned_level_ft() const noexcept { return st_.planned_level_ft; }
  std::optional<double> landing_vref_kt() const noexcept { return st_.landing_vref_kt; }
  std::optional<double> transition_alt_ft() const noexcept { return st_.transition_alt_ft; }
  std::optional<double> transition_level_ft() const noexcept { return st_.transition_level_ft; }
  const std::optional<Arrival>& arrival() const noexcept { return st_.arrival; }
  const std::vector<AirportPos>& airports() const noexcept { return st_.airports; }
  const std::vector<AirportField>& fields() const noexcept { return st_.fields; }
  // Latched: the flight is arriving; the flight has reached its cruise.
  bool arriving() const noexcept { return st_.arriving; }
  bool cruised() const noexcept { return st_.cruised; }
  // Height-above-ground offset measured on the ground.
  std::optional<double> agl_ground_ft() const noexcept { return st_.agl_ground_ft; }
  bool finish_requested() const noexcept { return st_.finish_requested; }
  // Cues counted as played; empty (absent) until the cue scheduler fills it from the phase.
  const std::optional<std::vector<std::string>>& cues_played() const noexcept {
    return st_.cues_played;
  }
  // The list the cue scheduler and the voice append played cues to; an absent list is first
  // filled by `backfill` from the phase.
  std::vector<std::string>& played_cues(
      const std::function<std::vector<std::string>(Phase)>& backfill);

  // The flight record, read-only.
  const TrackerState& st() const noexcept { return st_; }

 protected:
  // The flight record; the tracker changes it, the parts through mutable_st().
  TrackerState st_;

 private:
  // The flight record as the parts change it; no one else reaches it.
  TrackerState& mutable_st() noexcept { return st_; }
  friend class AirPart;
  friend class AircraftPart;
  friend class ChecksPart;
  friend class GroundPart;
  friend class LandingPart;
  friend class NarrationPart;
  friend class ResumePart;
  friend class StatsPart;
  friend class TrackPart;
  // The shared steps of the checks and the landing sequence.
  friend bool measurable(TrackerCore& core, Check code, bool has_value);
  friend void trip(TrackerCore& core, Check code, const Said& text);
  friend void log_missed_landing(TrackerCore& core);
  friend void relabel_touchdown(TrackerCore& core, std::string_view from, std::string_view to);
  friend void note_bounce(TrackerCore& core, const Snapshot& s, double vs_fpm,
                          const Snapshot& figures);
  friend void new_approach(TrackerCore& core);

  // Moments and alerts raised since they were last taken.
  std::vector<std::string> moments_, alerts_;
  // The last distances distance_from worked out, taken in turn.
  struct Leg {
    double from_lat = 0, from_lon = 0, to_lat = 0, to_lon = 0, nm = 0;
    bool set = false;
  };
  std::array<Leg, 4> legs_{};
  std::size_t next_leg_ = 0;
  // cos(lat * kDeg) by latitude; the one used longest ago makes room. A sample meets four (its
  // own, the previous one's, two fields'), and a new one comes each time: fewer slots thrash.
  struct LatCos {
    double lat = 0, cos = 1;
    std::uint64_t used = 0;
  };
  std::array<LatCos, 6> lat_cos_{};
  std::uint64_t lat_cos_clock_ = 0;
  double cos_of_lat(double lat) noexcept;
  // The flags above, by their accessors.
  WallClock wallclock_;
  bool manual_finish_ = false;
  bool jump_check_ = true;
  bool hold_block_off_ = false;
  bool speed_check_off_ = false;
};

}  // namespace acars::tracking
