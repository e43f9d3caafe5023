#pragma once
// Working fields of the ground phases and the landing sequence; the tracker holds one as `ground_`.
#include <optional>
#include <string>
#include <vector>

#include "acars/common/json.hpp"
#include "acars/tracking/snapshot.hpp"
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

struct GroundWork {
  // The last answer of the backwards test.
  bool backwards = false;
  // Moving with the parking brake reading set, since this mark.
  std::optional<StartMark> brake_moving;
  // The parking-brake reading is ignored for the rest of the flight (saved).
  bool brake_ignored = false;
  // Pushing and taxiing since these marks (saved; their `t` moves on a resume).
  std::optional<StartMark> push_since, taxi_since;
  // Sample time hovering began.
  std::optional<double> hover_since;
  // Sample time since which an airborne phase sees the aircraft slow on the ground (saved).
  std::optional<double> ground_slow_since;
  // Sample time of the last bounce contact.
  std::optional<double> bounce_t;
  // When the aircraft left the ground after the touchdown, and its highest height since.
  std::optional<double> bounce_since, bounce_high;
  // A bounce is counted and the aircraft is not yet back down (saved).
  bool airborne_since_touchdown = false;
  // The aircraft left the ground after the touchdown (saved; read by the landing analysis).
  bool left_ground = false;
  // Sample time since which a landed aircraft is in the air beyond the bounce window.
  std::optional<double> lift_since;
  // Sample time since which the aircraft stands still in taxi in (saved).
  std::optional<double> stopped_since;
  // The last touchdown was not seen (the landing analysis refines it).
  bool missed = false;

  // Moves every stored sample time onto a new sample clock.
  void shift_times(double shift_s) noexcept;
};

// A slow touchdown: the last airborne sample `b` was below 50 ft above ground, at most
// 1.5 s older than `s` (never newer), and the ground speed dropped by at most 15 kt since.
bool slow_touchdown(const std::optional<Snapshot>& b, const Snapshot& s) noexcept;

}  // namespace acars::tracking
