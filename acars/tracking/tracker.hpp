#pragma once
// FlightTracker: follows one booked flight from gate to gate, one sample at a time.
//
// Shape: the flight record and what every part sees of it live in the core (tracker_core.hpp,
// a private base; what the program reads of it and the flags it sets are re-exported below, the
// tests reach the rest through their probe); each part
// (tracker_parts.hpp) is a class that owns its fields and has its step(s) over the sample. feed
// runs the steps in a fixed order; a step gets the core and the parts it reads.
//
// Threads: only the flight worker mutates the tracker. One mutex (`lock()`) guards it
// against the position sender and window threads. These public methods take it while
// they run: feed, log, use_booking, use_approach_rules, request_finish, finish_parked,
// events_from, event_count, add_message_seen, message_seen, messages_seen_copy,
// note_events_sent. Nothing inside the tracker takes it twice: code that runs inside
// feed (the steps below, the arrival watch, the recorder) logs with `log_held`, never `log`.
// Everything else (take_moments, take_alerts, done, can_finish, the read-only
// accessors of the flight) is for the worker thread, or for a caller that already holds `lock()`.
#include <atomic>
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
#include "acars/tracking/booking.hpp"
#include "acars/tracking/constants.hpp"
#include "acars/tracking/snapshot.hpp"
#include "acars/tracking/tracker_core.hpp"
#include "acars/tracking/tracker_parts.hpp"
#include "acars/tracking/tracker_resume.hpp"
#include "acars/tracking/tracker_types.hpp"

namespace acars::tracking {

struct StateCopy;  // tracker_state

class FlightTracker : private TrackerCore, public std::enable_shared_from_this<FlightTracker> {
 public:
  // What the program reads of the flight, the event log, the queues and the flags
  // (tracker_core.hpp).
  using TrackerCore::arrival;
  using TrackerCore::block_off;
  using TrackerCore::block_on;
  using TrackerCore::bounces;
  using TrackerCore::checks;
  using TrackerCore::cruised;
  using TrackerCore::cues_played;
  using TrackerCore::done;
  using TrackerCore::event_log;
  using TrackerCore::fuel_added;
  using TrackerCore::fuel_added_air;
  using TrackerCore::fuel_end;
  using TrackerCore::fuel_landing;
  using TrackerCore::fuel_start;
  using TrackerCore::fuel_takeoff;
  using TrackerCore::landing_g;
  using TrackerCore::landing_rate_fpm;
  using TrackerCore::last;
  using TrackerCore::online_seen;
  using TrackerCore::phase;
  using TrackerCore::phone_pause_id;
  using TrackerCore::played_cues;
  using TrackerCore::set_hold_block_off;
  using TrackerCore::set_jump_check;
  using TrackerCore::set_manual_finish;
  using TrackerCore::set_online_seen;
  using TrackerCore::set_phone_pause_id;
  using TrackerCore::set_speed_check_off;
  using TrackerCore::set_tod_paused;
  using TrackerCore::set_wallclock;
  using TrackerCore::take_alerts;
  using TrackerCore::take_moments;
  using TrackerCore::tod_paused;
  using TrackerCore::touchdown_speed_kt;
  using TrackerCore::track;
  using TrackerCore::wallclock;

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

  // ---- finishing

  // A finish by hand is possible now: landed or taxi in, or after a touchdown in
  // taxi out or takeoff with the last sample on the ground.
  bool can_finish() const noexcept;
  // The pilot pressed Finish flight: accepted (taxi in, unnarrated) or refused with
  // one warning per flight. Locks.
  void request_finish();
  // Arrives from the last sample while no data comes; true when it did. Locks.
  bool finish_parked();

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
  // Narration hooks: judge a pending top of descent (before the phase lines), and make one
  // pending when the phase went from cruise to descent.
  void judge_top_of_descent(const Snapshot& s);
  void pend_top_of_descent(const Snapshot& s);
  // The flight loop should sample every kFastSampleS now.
  bool wants_fast_samples() const noexcept;
  // The rule checks on switches are near; add-on readers refresh more often.
  bool switches_checked_soon() const noexcept;

  // ---- landing and approach analysis (tracker_landing.cpp)

  // The approach record: null when no gate is recorded, else {stable, gates}.
  Json approach() const;
  // The advice lines for the pilot after the flight, at most two; empty when none applies.
  std::vector<Said> feedback() const;

  // ---- statistics and the PIREP content (tracker_stats.cpp, tracker_pirep.cpp)

  // The PIREP record of the parked flight. Throws Failure "Flight not finished" before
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

  // The flight loop's gate hold waits before filing; the controller reads it to offer filing now.
  void set_gate_hold(bool on) noexcept { gate_hold_ = on; }
  bool gate_hold() const noexcept { return gate_hold_; }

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
  // ---- saved state, late join and resume (tracker_state.cpp, tracker_resume.cpp)

  // The TrackerState now: a full copy taken under the mutex, turned into JSON after it. Locks.
  Json to_state() const;
  // A new tracker rebuilt from a TrackerState on `clock` (empty: the computer's wall clock).
  // Throws MissingKey without `phase`, BadValue when it is no phase value, WrongType when a
  // stored value has the wrong type or a stored sample lacks a required field.
  static std::unique_ptr<FlightTracker> from_state(const Json& state, WallClock clock = {});
  // A pending rebase's last position and wall seconds since that sample; else empty. Locks.
  std::optional<ResumePoint> resume_point() const;
  // A stretch of `seconds` without simulator data has just ended. Locks.
  void sim_gap(double seconds);
  // After such a gap the aircraft came back elsewhere: wait for it where it was. Locks.
  void hold_after_gap(double seconds);
  // Starts a fresh tracker (after use_booking) on a flight in the air / landed at the arrival.
  // Locks.
  void join_in_flight(const Snapshot& s);
  void join_on_arrival(const Snapshot& s);

  // A parked flight waits for the pilot's Finish flight.
  bool waiting_for_finish() const noexcept { return parts_.ground.waiting_for_finish(); }
  // Names of the optional readings reported at least once.
  const std::set<std::string, std::less<>>& readings_seen() const noexcept {
    return parts_.readings.seen();
  }
  // The readings plausibility check; nullptr once it failed.
  const MotionCheck* motion() const noexcept { return parts_.readings.motion(); }
  // The arrival watch and the flight-data recorder.
  const ArrivalWatch& arrival_watch() const noexcept { return *parts_.watch; }
  const FlightData& flight_data() const noexcept { return *parts_.recorder; }
  // Flap lever helpers of the narration, also read by the placard check.
  // The lever's names for this sample: its own list, else the type's; refreshes the type in
  // use and stores the names found in `flaps_names`. Empty when no names are known.
  LeverView lever_names(const Snapshot& s);
  // The lever stands where no named detent (and no simulator detent) explains it.
  bool lever_unclear(const Snapshot& s) const;
  // The lever's label now ("1+F", "UP", ...); "" when unclear or unknown.
  std::string flap_label(const Snapshot& s) const;

  // The aircraft the simulator named; empty until it names one.
  const std::optional<AircraftRecord>& aircraft() const noexcept {
    return parts_.watchers.aircraft();
  }
  // Engine changes, and the running flags when the engines were first listed.
  const std::vector<EngineEvent>& engine_events() const noexcept {
    return parts_.stats.engine_events();
  }
  const std::optional<EngineStart>& engines_at_start() const noexcept {
    return parts_.stats.engines_at_start();
  }
  // Moment (takeoff, landing, parked) to the flap index and to the lever's label.
  const SavedMap<std::int64_t>& flaps_at() const noexcept { return parts_.narration.flaps_at(); }
  const SavedMap<std::string>& flaps_labels() const noexcept {
    return parts_.narration.flaps_labels();
  }
  // The statistics (without the open burn segment).
  const FlightFacts& facts() const noexcept { return parts_.stats.facts(); }

  // The parts, read-only.
  const GroundPart& ground_work() const noexcept { return parts_.ground; }
  const AirPart& air_work() const noexcept { return parts_.air; }
  const NarrationPart& narration_work() const noexcept { return parts_.narration; }
  const LandingPart& landing_work() const noexcept { return parts_.landing; }
  const ChecksPart& checks_work() const noexcept { return parts_.rules; }
  const StatsPart& stats_work() const noexcept { return parts_.stats; }
  const TrackPart& track_work() const noexcept { return parts_.track; }
  const AircraftPart& watchers_work() const noexcept { return parts_.watchers; }

 private:
  // Fuel changes at the gate; fuel_start follows the fuel until block off.
  void step_gate_fuel(const Snapshot& s);

  void use_airports(const Booking& booking);

  // The saved state reads the fields below under the mutex it already holds.
  friend struct StateTable;
  // Set-ups of the tests' part rigs (tests/tracking/tracker_probe.hpp); nothing else defines it.
  friend struct TrackerProbe;

  mutable std::mutex mu_;
  // The parts, each with its own fields; feed runs their steps in order.
  Parts parts_;
  // The one refusal warning of request_finish was written.
  bool finish_refused_ = false;
  // Read by the window threads while the flight loop sets it.
  std::atomic<bool> gate_hold_{false};
};

}  // namespace acars::tracking
