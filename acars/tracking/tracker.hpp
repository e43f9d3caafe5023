#pragma once
// FlightTracker: follows one booked flight from gate to gate, one sample at a time.
//
// Threads: only the flight worker mutates the tracker. One mutex (`lock()`) guards it
// against the position sender and window threads. These public methods take it while
// they run: feed, log, use_booking, use_approach_rules, request_finish, finish_parked,
// events_from, event_count, add_message_seen, message_seen, messages_seen_copy,
// note_events_sent. Nothing inside the tracker takes it twice: code that runs inside
// feed (the steps below, the arrival watch, the recorder) logs with `log_held`, never `log`.
// Everything else (moment, alert, take_moments, take_alerts, done, can_finish, the read-only
// accessors of the flight) is for the worker thread, or for a caller that already holds `lock()`.
#include <atomic>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "acars/common/json.hpp"
#include "acars/tracking/arrival_watch.hpp"
#include "acars/tracking/booking.hpp"
#include "acars/tracking/constants.hpp"
#include "acars/tracking/snapshot.hpp"
#include "acars/tracking/tracker_air.hpp"
#include "acars/tracking/tracker_aircraft.hpp"
#include "acars/tracking/tracker_checks.hpp"
#include "acars/tracking/tracker_ground.hpp"
#include "acars/tracking/tracker_landing.hpp"
#include "acars/tracking/tracker_narration.hpp"
#include "acars/tracking/tracker_resume.hpp"
#include "acars/tracking/tracker_stats.hpp"
#include "acars/tracking/tracker_track.hpp"
#include "acars/tracking/tracker_types.hpp"

namespace acars::tracking {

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
// The entry of a JSON record; throws TypeError when at, kind or text is not a text.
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

// Seconds since 1970-01-01 UTC.
using WallClock = std::function<double()>;
// The computer's wall clock.
double system_wall_time();

class ArrivalWatch;  // arrival_watch
class MotionCheck;   // readings plausibility
class FlightData;    // flight-data recorder
struct StateTable;   // tracker_state

// The tracker's saved values (its `TrackerState` apart from the parts' own and the readings),
// held by the tracker as one record so that a saved state is one copy of it.
struct TrackerState {
  Phase phase = Phase::PREFLIGHT;
  std::optional<Snapshot> last, last_airborne;
  // Wall time of the latest sample.
  std::optional<double> last_wall;
  // Names start, block_off, taxi, takeoff, touchdown, block_on to wall times.
  Json wall = Json::object();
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
  std::vector<double> gates{APPROACH_GATES.begin(), APPROACH_GATES.end()};
  double max_sink_fpm = MAX_SINK_FPM;
  double min_flaps = MIN_LANDING_FLAPS;
  double last_airborne_vs = 0;
  std::optional<double> go_around_ground;
  std::int64_t overspeed_events = 0;
  CheckCounts checks;
  std::vector<TrackPoint> track;
  double paused_seconds = 0, paused_air_seconds = 0;
  double untracked_seconds = 0, untracked_air_seconds = 0;
  Json aircraft = nullptr;
  std::optional<std::string> icao;
  Json engine_events = Json::array();
  Json engines_at_start = nullptr;
  Json flaps_at = Json::object(), flaps_labels = Json::object();
  std::optional<std::int64_t> flaps_positions;
  std::optional<std::vector<std::string>> flaps_names;
  double max_sim_rate = 1.0, sim_rate_seconds = 0;
  std::optional<double> planned_level_ft, landing_vref_kt, transition_alt_ft, transition_level_ft;
  std::optional<Arrival> arrival;
  std::vector<AirportPos> airports;
  std::vector<AirportField> fields;
  bool arriving = false, cruised = false;
  std::optional<double> agl_ground_ft;
  Json facts = Json::object();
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

class FlightTracker : public std::enable_shared_from_this<FlightTracker> {
 public:
  static constexpr double PLACARD_HOLD_SECONDS = 3;
  static constexpr double PLACARD_MARGIN_KT = 5;

  // A tracker in preflight on the computer's wall clock.
  FlightTracker();
  // A tracker in preflight on `clock` (wall seconds).
  explicit FlightTracker(WallClock clock);
  ~FlightTracker();
  FlightTracker(const FlightTracker&) = delete;
  FlightTracker& operator=(const FlightTracker&) = delete;

  // ---- set-up, before the first sample

  // Takes gates, max_sink_fpm and min_flaps from the booking's approach_rules object;
  // anything invalid keeps the defaults. Locks.
  void use_approach_rules(const Json& rules);
  // Takes planned level, reference speed, transitions, arrival, airports and runways
  // from a booking record (null or a non-object is an empty booking); values out of
  // range or of the wrong type are skipped one by one. Locks.
  void use_booking(const Booking& booking);
  // The same from the booking's record.
  void use_booking(const Json& booking);

  // ---- per sample

  // Processes one sample; returns the new phase when it changed in this call.
  // A sample whose `ready` is present and false changes nothing. Locks.
  std::optional<Phase> feed(const Snapshot& s);

  // Appends an event at wall time `at` (default: wallclock()). Locks.
  void log(std::string_view kind, std::string text, std::optional<double> at = std::nullopt);
  // Same with a structured text, stored with its template and values. Locks.
  void log(std::string_view kind, const Said& text, std::optional<double> at = std::nullopt);
  // The same appends for callers that already hold the mutex (code inside feed).
  void log_held(std::string_view kind, std::string text, std::optional<double> at = std::nullopt);
  void log_held(std::string_view kind, const Said& text, std::optional<double> at = std::nullopt);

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

  // ---- finishing

  // The phase is arrived.
  bool done() const noexcept { return st_.phase == Phase::ARRIVED; }
  // A finish by hand is possible now: landed or taxi in, or after a touchdown in
  // taxi out or takeoff with the last sample on the ground.
  bool can_finish() const noexcept;
  // The pilot pressed Finish flight: accepted (taxi in, unnarrated) or refused with
  // one warning per flight. Locks.
  void request_finish();
  // Arrives from the last sample while no data comes; true when it did. Locks.
  bool finish_parked();

  // Block off at sample time `at` (default the sample's t) and wall time `wall`
  // (default sample_wall()).
  void mark_block_off(const Snapshot& s, std::optional<double> at = std::nullopt,
                  std::optional<double> wall = std::nullopt);
  // Arrival at the gate from sample `s`.
  void arrive(const Snapshot& s);

  // ---- altitudes, top of descent and sampling hints (tracker_air.cpp, tracker_track.cpp)

  // The altitude of every comparison: the pressure altitude while flight levels are in use
  // and it is sane (within 3,000 ft of altitude_ft), else altitude_ft.
  double compared_alt(const Snapshot& s) const noexcept;
  // The flight level to show (pressure altitude / 100, rounded); empty while altitudes are
  // not shown as levels or the pressure altitude is not sane.
  std::optional<std::int64_t> flight_level(const Snapshot& s) const noexcept;
  // Too far from the booked arrival for the top of descent; false without an arrival.
  bool far_out(const Snapshot& s) const noexcept;
  // Height above the nearest booked field with an elevation within 10 nm; empty when none.
  std::optional<double> field_height(const Snapshot& s) const noexcept;
  // Near a booked airport: always without positions or with the gear down, else within 30 nm.
  bool near_airport(const Snapshot& s) const noexcept;
  // Ground elevation below the aircraft: altitude_ft - agl_ft (altitude_ft without agl_ft).
  static double ground_below(const Snapshot& s) noexcept;
  // Narration hooks: judge a pending top of descent (before the phase lines), and make one
  // pending when the phase went from cruise to descent.
  void judge_top_of_descent(const Snapshot& s);
  void pend_top_of_descent(const Snapshot& s);
  // The flight loop should sample every FAST_SAMPLE_SECONDS now.
  bool wants_fast_samples() const noexcept;
  // The rule checks on switches are near; add-on readers refresh more often.
  bool switches_checked_soon() const noexcept;

  // ---- landing and approach analysis (tracker_landing.cpp)

  // The approach record: null when no gate is recorded, else {stable, gates}.
  Json approach() const;
  // The advice lines for the pilot after the flight, at most two; empty when none applies.
  std::vector<Said> feedback() const;

  // ---- statistics and the PIREP content (tracker_stats.cpp, tracker_pirep.cpp)

  // The PIREP record of the parked flight. Throws RuntimeError "Flight not finished" before
  // arrival. Changes nothing, so a retried filing sends the same content. Locks.
  Json pirep() const;
  // Fuel used (kg): the trip burn when neither taxi leg looks wrong, else the block burn;
  // empty when no fuel figure was ever reported.
  std::optional<std::int64_t> fuel_used() const;
  // The times record: taxi_out, air, taxi_in, paused, paused_air[, untracked, untracked_air].
  Json times() const;
  // The telemetry block; only {v} while the block-off wall time is unknown.
  Json telemetry() const;
  // A copy of the facts with the open burn segment added to burn_kg, without closing it.
  Json facts_out() const;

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
  // The flight loop's gate hold waits before filing; the controller reads it to offer filing now.
  void set_gate_hold(bool on) noexcept { gate_hold_ = on; }
  bool gate_hold() const noexcept { return gate_hold_; }
  // The position sender was online at least once in this flight (saved).
  void set_online_seen(bool on) noexcept { st_.online_seen = on; }
  bool online_seen() const noexcept { return st_.online_seen; }
  // The id of the last pause asked from the phone, so each is applied once (saved).
  void set_phone_pause_id(std::optional<std::int64_t> id) noexcept { st_.phone_pause_id = id; }
  std::optional<std::int64_t> phone_pause_id() const noexcept { return st_.phone_pause_id; }
  // The simulator was paused at the top of descent once in this flight (saved).
  void set_tod_paused(bool on) noexcept { st_.tod_paused = on; }
  bool tod_paused() const noexcept { return st_.tod_paused; }
  // The approach and touchdown speed checks are off (a fault drill that calls for a faster approach).
  void set_speed_check_off(bool on) noexcept { speed_check_off_ = on; }
  bool speed_check_off() const noexcept { return speed_check_off_; }

  // ---- other threads

  // Holds the tracker's mutex; for readers of the accessors below on other threads.
  std::unique_lock<std::mutex> lock() const { return std::unique_lock<std::mutex>(mu_); }
  // A copy of at most `most` events from index `first` on (empty when past the end). Locks.
  std::vector<FlightEvent> events_from(std::size_t first, std::size_t most = SIZE_MAX) const;
  // The number of events. Locks.
  std::size_t event_count() const;
  // Notes a dispatch message as shown (once per id), keeping the newest `keep` ids; true when
  // the id is new. Locks.
  bool add_message_seen(std::int64_t id, std::size_t keep = SIZE_MAX);
  // Whether a dispatch message was shown. Locks.
  bool message_seen(std::int64_t id) const;
  // A copy of the shown message ids. Locks.
  std::vector<std::int64_t> messages_seen_copy() const;
  // Stores the position sender's count of delivered events. Locks.
  void note_events_sent(std::int64_t count);
  // The count stored last (saved with the flight). Locks.
  std::int64_t events_sent() const;
  // The event log itself, without a copy: for the worker thread, or a caller holding lock().
  const std::vector<FlightEvent>& event_log() const noexcept { return st_.events; }

  // ---- saved state, late join and resume (tracker_state.cpp, tracker_resume.cpp)

  // The TrackerState now: a full copy taken under the mutex, turned into JSON after it. Locks.
  Json to_state() const;
  // A new tracker rebuilt from a TrackerState on `clock` (empty: the computer's wall clock).
  // Throws KeyError without `phase`, ValueError when it is no phase value, TypeError when a
  // stored value has the wrong type or a stored sample lacks a required field.
  static std::unique_ptr<FlightTracker> from_state(const Json& state, WallClock clock = {});
  // A pending rebase's last position and wall seconds since that sample; else empty. Locks.
  std::optional<ResumePoint> resume_point() const;
  // A stretch of `seconds` without simulator data has just ended. Locks.
  void sim_gap(double seconds);
  // After such a gap the aircraft came back elsewhere: wait for it where it was. Locks.
  void hold_after_gap(double seconds);
  // Starts a fresh tracker (after use_booking) on a flight in the air / landed at the arrival. Locks.
  void join_in_flight(const Snapshot& s);
  void join_on_arrival(const Snapshot& s);

  // ---- what the flight is now: read-only, for the worker thread or a caller holding lock()

  Phase phase() const noexcept { return st_.phase; }
  // The last sample fed, after the wheel-height correction.
  const std::optional<Snapshot>& last() const noexcept { return st_.last; }
  // Sample times of block off and block on.
  std::optional<double> block_off() const noexcept { return st_.block_off; }
  std::optional<double> block_on() const noexcept { return st_.block_on; }
  // Sample times of the first sample, the first take-off, the latest lift-off and the last touchdown.
  std::optional<double> first_t() const noexcept { return st_.first_t; }
  std::optional<double> takeoff_t() const noexcept { return st_.takeoff_t; }
  double airborne_t() const noexcept { return st_.airborne_t; }
  std::optional<double> touchdown_t() const noexcept { return st_.touchdown_t; }
  // Wall time of the latest sample; sample_wall() falls back to wallclock() before the first.
  std::optional<double> last_wall() const noexcept { return st_.last_wall; }
  double sample_wall() const { return st_.last_wall ? *st_.last_wall : wallclock(); }
  // Names start, block_off, taxi, takeoff, touchdown, block_on to wall times.
  const Json& wall_times() const noexcept { return st_.wall; }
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
  // title, icao[, registration, livery]; null until the simulator names an aircraft.
  const Json& aircraft() const noexcept { return st_.aircraft; }
  // The aircraft type in use.
  const std::optional<std::string>& icao() const noexcept { return st_.icao; }
  const Json& engine_events() const noexcept { return st_.engine_events; }
  // Per-engine running flags at block off; null until known.
  const Json& engines_at_start() const noexcept { return st_.engines_at_start; }
  // Moment name to flap index / label at takeoff, landing and parked.
  const Json& flaps_at() const noexcept { return st_.flaps_at; }
  const Json& flaps_labels() const noexcept { return st_.flaps_labels; }
  std::optional<std::int64_t> flaps_positions() const noexcept { return st_.flaps_positions; }
  const std::optional<std::vector<std::string>>& flaps_names() const noexcept { return st_.flaps_names; }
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
  // Statistics.
  const Json& facts() const noexcept { return st_.facts; }
  bool finish_requested() const noexcept { return st_.finish_requested; }
  // A parked flight waits for the pilot's Finish flight.
  bool waiting_for_finish() const noexcept { return waiting_for_finish_; }
  // Names of the optional readings reported at least once.
  const std::set<std::string, std::less<>>& readings_seen() const noexcept { return readings_seen_; }
  // The readings plausibility check; nullptr once it failed.
  const MotionCheck* motion() const noexcept { return motion_.get(); }
  // The arrival watch and the flight-data recorder.
  const ArrivalWatch& arrival_watch() const noexcept { return *watch_; }
  const FlightData& flight_data() const noexcept { return *recorder_; }
  // Cues counted as played; empty (absent) until the cue scheduler fills it from the phase.
  const std::optional<std::vector<std::string>>& cues_played() const noexcept { return st_.cues_played; }
  // The list the cue scheduler and the voice append played cues to; an absent list is first
  // filled by `backfill` from the phase.
  std::vector<std::string>& played_cues(const std::function<std::vector<std::string>(Phase)>& backfill);

  // The parts' working fields, read-only.
  const GroundWork& ground_work() const noexcept { return ground_; }
  const AirWork& air_work() const noexcept { return air_; }
  const NarrationWork& narration_work() const noexcept { return narration_; }
  const LandingWork& landing_work() const noexcept { return landing_; }
  const ChecksWork& checks_work() const noexcept { return rules_; }
  const StatsWork& stats_work() const noexcept { return stats_; }
  const TrackWork& track_work() const noexcept { return track_; }
  const AircraftWork& watchers_work() const noexcept { return watchers_; }

 private:
  // ---- steps of feed, in the order feed runs them; each lives in the file of its part (tracker_<part>.cpp)

  // Moves stored times onto a new clock when a resume is pending (tracker_resume.cpp).
  void step_rebase(const Snapshot& s);
  // The sample with the ground offset taken off agl_ft (tracker_ground.cpp).
  Snapshot step_wheel_height(const Snapshot& s);
  // Pressure latch, peak altitude, cruised, arriving, flight-level latch (tracker_air.cpp).
  void step_altitude_latches(const Snapshot& s);
  // Feeds the plausibility check; a throw drops it (tracker_readings.cpp).
  void step_motion_check(const Snapshot& s);
  // Feeds readings_seen (tracker_readings.cpp).
  void step_readings_seen(const Snapshot& s);
  // Fuel changes at the gate; fuel_start follows the fuel until block off (tracker.cpp).
  void step_gate_fuel(const Snapshot& s);
  // Engine events for the telemetry (tracker_stats.cpp).
  void step_engine_events(const Snapshot& s);
  // Flap lever names and the aircraft type in use (tracker_narration.cpp).
  void step_flap_names(const Snapshot& s);
  // Ground movement tests and the transition chain; at most one branch applies
  //     (tracker_ground.cpp; the branch in the air is step_airborne_branch).
  void step_phase_chain(const Snapshot& s);
  // The branch of the chain taken in the air (tracker_air.cpp); called by step_phase_chain.
  void step_airborne_branch(const Snapshot& s);
  // Lift-off and parking timers reset after the chain (tracker_ground.cpp).
  void step_after_chain(const Snapshot& s);
  // Landing load factor and the simulator's touchdown figures while landed (tracker_ground.cpp).
  void step_landing_figures(const Snapshot& s);
  // Paused time (tracker_ground.cpp).
  void step_paused_time(const Snapshot& s);
  // The loaded aircraft and a change of aircraft (tracker_aircraft.cpp).
  void step_aircraft(const Snapshot& s);
  // Stabilised-approach gates (tracker_landing.cpp).
  void step_approach_check(const Snapshot& s);
  // Narration of changes, top-of-descent confirmation, speed limit, impact and
  //     take-off roll watchers (tracker_narration.cpp). `last` still holds the previous sample.
  void step_narration(Phase before, const Snapshot& s);
  // Rule checks (tracker_checks.cpp).
  void step_rule_checks(Phase before, const Snapshot& s);
  // Statistics (tracker_stats.cpp).
  void step_facts(Phase before, const Snapshot& s);
  // The flight-data recorder, with AIRBORNE (tracker_flight_data.cpp).
  void step_flight_data(Phase before, const Snapshot& s);
  // The arrival watch, with AIRBORNE (tracker_arrival.cpp).
  void step_arrival_watch(Phase before, const Snapshot& s);
  // A track point when due; `changed`: the phase changed in this feed (tracker_track.cpp).
  void step_track(const Snapshot& s, bool changed);

  // Narrates a phase change from `before` to the current phase (tracker_narration.cpp).
  void narrate_phase_change(Phase before, const Snapshot& s);
  // Notes the flap setting for a moment (takeoff, landing, parked) (tracker_narration.cpp).
  void note_flaps(std::string_view moment, const Snapshot& s);

 public:
  // Flap lever helpers of the narration, also read by the placard check (tracker_narration.cpp).
  // The lever's names for this sample: its own list, else the type's; refreshes the type in
  // use and stores the names found in `flaps_names`. Empty when no names are known.
  LeverView lever_names(const Snapshot& s);
  // The lever stands where no named detent (and no simulator detent) explains it.
  bool lever_unclear(const Snapshot& s);
  // The lever's label now ("1+F", "UP", ...); "" when unclear or unknown.
  std::string flap_label(const Snapshot& s);

 private:

  // Construction of the parts' own objects, in this order.
  void init_readings();       // tracker_readings.cpp: `motion_`
  void init_arrival_watch();  // tracker_arrival.cpp: `watch_`
  void init_flight_data();    // tracker_flight_data.cpp: `recorder_`

  void use_airports(const Booking& booking);

  // The saved state's table reads and rebuilds the fields below (tracker_state.hpp).
  friend struct StateTable;
  // The parts' functions (tracker_<part>.hpp) work on the tracker's private state.
  friend void note_touchdown(FlightTracker& tr, const Snapshot& s, bool missed);
  friend void log_missed_landing(FlightTracker& tr);
  friend void relabel_touchdown(FlightTracker& tr, std::string_view from, std::string_view to);
  friend void note_bounce(FlightTracker& tr, const Snapshot& s, double vs_fpm, const Snapshot& figures);
  friend void new_approach(FlightTracker& tr);
  friend void sim_touchdown_rate(FlightTracker& tr, const Snapshot& s, bool after);
  friend bool sim_touchdown_figures(FlightTracker& tr, const Snapshot& s);
  friend std::optional<double> gate_height(const FlightTracker& tr, const Snapshot& s);
  friend bool measurable(FlightTracker& tr, Check code, bool has_value);
  friend void trip(FlightTracker& tr, Check code, const Said& text);
  friend bool tripped(const FlightTracker& tr, Check code) noexcept;
  friend void set_tripped(FlightTracker& tr, Check code, bool on) noexcept;
  friend void refuel_at_lift_off(FlightTracker& tr);
  friend void touchdown_tail_strike_check(FlightTracker& tr, const Snapshot& s);
  friend void touchdown_checks(FlightTracker& tr, const Snapshot& figures);
  friend void restart_taxi_in_check(FlightTracker& tr);
  friend std::optional<double> roll_start_fuel(const FlightTracker& tr);
  friend void note_impact(FlightTracker& tr, const Snapshot& s, const Snapshot* prev);
  friend void note_roll(FlightTracker& tr, const Snapshot& s, const Snapshot* prev);
  friend void note_aircraft(FlightTracker& tr, const Snapshot& s);

  // Set-ups of the tests' part rigs (tests/tracking/tracker_probe.hpp); nothing else defines it.
  friend struct TrackerProbe;

  mutable std::mutex mu_;
  TrackerState st_;
  // The parts' working fields.
  GroundWork ground_;
  AirWork air_;
  NarrationWork narration_;
  LandingWork landing_;
  ChecksWork rules_;
  StatsWork stats_;
  TrackWork track_;
  AircraftWork watchers_;
  // The pending rebase and the wait for the aircraft after a gap.
  ResumeWork resume_;
  // The arrival watch and the flight-data recorder, each with its saved values.
  std::shared_ptr<ArrivalWatch> watch_;
  std::shared_ptr<FlightData> recorder_;
  // The readings plausibility check; empty once it failed.
  std::shared_ptr<MotionCheck> motion_;
  // Names of the optional readings reported at least once, and their field ids, so that a
  // sample costs no string work.
  std::set<std::string, std::less<>> readings_seen_;
  std::bitset<kSnapshotFieldCount> seen_ids_;
  // Moments and alerts raised since they were last taken.
  std::vector<std::string> moments_, alerts_;
  bool waiting_for_finish_ = false;
  // The one refusal warning of request_finish was written.
  bool finish_refused_ = false;
  // The flags above, by their accessors.
  WallClock wallclock_;
  bool manual_finish_ = false;
  bool jump_check_ = true;
  bool hold_block_off_ = false;
  // Read by the window threads while the flight loop sets it.
  std::atomic<bool> gate_hold_{false};
  bool speed_check_off_ = false;
};

}  // namespace acars::tracking
