#pragma once
// Working fields of the ground phases and the landing sequence; the tracker holds one as `ground_`.
#include <optional>
#include <string>
#include <vector>

#include "acars/common/json.hpp"
#include "acars/tracking/snapshot.hpp"
#include "acars/tracking/tracker_fwd.hpp"
#include "acars/tracking/tracker_types.hpp"

namespace acars::tracking {

// When and where a movement began: sample time, wall time, position.
struct StartMark {
  double t = 0;
  double wall = 0;
  double lat = 0;
  double lon = 0;
  friend bool operator==(const StartMark&, const StartMark&) = default;
};
// The saved form [t, wall, lat, lon].
Json start_mark_to_json(const std::optional<StartMark>& m);
// A mark from [t, wall, lat, lon]; empty for null or anything else.
std::optional<StartMark> start_mark_from_json(const Json& j);

class GroundPart {
 public:
  // Moves every stored sample time onto a new sample clock.
  void shift_times(double shift_s) noexcept;

  // ---- steps of feed, in feed's order
  // The sample with the ground offset taken off agl_ft: `s` itself when there is none to take,
  // else a corrected copy held until the next call.
  const Snapshot& wheel_height(TrackerCore& core, const Snapshot& s);
  // Ground movement tests and the transition chain; at most one branch applies (the branch in
  // the air is AirPart::airborne_branch).
  void phase_chain(TrackerCore& core, Parts& parts, const Snapshot& s);
  // Lift-off and parking timers reset after the chain.
  void after_chain(TrackerCore& core, const Snapshot& s);
  // Landing load factor and the simulator's touchdown figures while landed.
  void landing_figures(TrackerCore& core, Parts& parts, const Snapshot& s);
  // Paused time.
  void paused_time(TrackerCore& core, const Snapshot& s);

  // Arrival at the gate from sample `s`.
  void arrive(TrackerCore& core, Parts& parts, const Snapshot& s);
  // ---- for the other parts
  // In the air: the aircraft is not slow on the ground.
  void clear_ground_slow() noexcept { ground_slow_since_.reset(); }
  // A touchdown (the landing analysis): the bounce state starts over; `missed`: not seen.
  void new_touchdown(bool missed) noexcept;

  // ---- read by the other parts, the tracker and the tests
  bool brake_ignored() const noexcept { return brake_ignored_; }
  const std::optional<StartMark>& push_since() const noexcept { return push_since_; }
  const std::optional<double>& ground_slow_since() const noexcept { return ground_slow_since_; }
  const std::optional<double>& bounce_t() const noexcept { return bounce_t_; }
  const std::optional<double>& bounce_since() const noexcept { return bounce_since_; }
  bool airborne_since_touchdown() const noexcept { return airborne_since_touchdown_; }
  bool left_ground() const noexcept { return left_ground_; }
  bool missed() const noexcept { return missed_; }
  bool waiting_for_finish() const noexcept { return waiting_for_finish_; }

 private:
  friend struct StateTable;
  friend class FlightTracker;
  friend struct TrackerProbe;
  // A hop after the touchdown is a bounce: it lasted 0.5 s and reached 1.5 ft (or no height was
  // read).
  bool bounce_holds(double t) const noexcept;

  // The movement tests of a sample, after their timers moved.
  struct Movement {
    bool pushing = false;
    // Held in a hover long enough for a take-off.
    bool lifted = false;
  };
  Movement movement(TrackerCore& core, const Snapshot& s);
  // The chain's transitions: each answers whether it claimed the sample.
  bool boarding(TrackerCore& core, const Snapshot& s);
  bool pushback(TrackerCore& core, const Snapshot& s, const Movement& moving);
  bool taxi_out(TrackerCore& core, const Snapshot& s);
  bool takeoff(TrackerCore& core, Parts& parts, const Snapshot& s, const Movement& moving);
  // Every sample of an airborne phase: a touchdown, a missed one, or the airborne phases' own.
  bool airborne(TrackerCore& core, Parts& parts, const Snapshot& s);
  bool bounce(TrackerCore& core, const Snapshot& s);
  // Lift-off after the landing.
  bool touch_and_go(TrackerCore& core, Parts& parts, const Snapshot& s);
  // A hop on the runway too short or too low to be a bounce.
  bool hop_ended(TrackerCore& core, const Snapshot& s);
  // Back on the ground after a bounce.
  bool bounce_ended(TrackerCore& core, const Snapshot& s);
  bool roll_out(TrackerCore& core, const Snapshot& s);
  void parking(TrackerCore& core, Parts& parts, const Snapshot& s);
  // Down again straight after a lift-off: back to the landing, or the take-off undone.
  void back_on_ground(TrackerCore& core, Parts& parts);
  void touchdown(TrackerCore& core, Parts& parts, const Snapshot& s, bool missed);

  // The last answer of the backwards test.
  bool backwards_ = false;
  // Moving with the parking brake reading set, since this mark.
  std::optional<StartMark> brake_moving_;
  // The parking-brake reading is ignored for the rest of the flight (saved).
  bool brake_ignored_ = false;
  // Pushing and taxiing since these marks (saved; their `t` moves on a resume).
  std::optional<StartMark> push_since_, taxi_since_;
  // Sample time hovering began.
  std::optional<double> hover_since_;
  // Sample time since which an airborne phase sees the aircraft slow on the ground (saved).
  std::optional<double> ground_slow_since_;
  // Sample time of the last bounce contact.
  std::optional<double> bounce_t_;
  // When the aircraft left the ground after the touchdown, and its highest height since.
  std::optional<double> bounce_since_, bounce_high_;
  // A bounce is counted and the aircraft is not yet back down (saved).
  bool airborne_since_touchdown_ = false;
  // The aircraft left the ground after the touchdown (saved; read by the landing analysis).
  bool left_ground_ = false;
  // Sample time since which a landed aircraft is in the air beyond the bounce window.
  std::optional<double> lift_since_;
  // Sample time since which the aircraft stands still in taxi in (saved).
  std::optional<double> stopped_since_;
  // The last touchdown was not seen (the landing analysis refines it).
  bool missed_ = false;
  // A parked flight waits for the pilot's Finish flight.
  bool waiting_for_finish_ = false;
  // Not saved: the last corrected sample, whose room the next one reuses.
  Snapshot corrected_;
};

// A slow touchdown: the last airborne sample `b` was below 50 ft above ground, at most
// 1.5 s older than `s` (never newer), and the ground speed dropped by at most 15 kt since.
bool slow_touchdown(const std::optional<Snapshot>& b, const Snapshot& s) noexcept;

}  // namespace acars::tracking
