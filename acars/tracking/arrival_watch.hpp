#pragma once
// The booked arrival airport as the tracker's arrival watch uses it.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "acars/common/json.hpp"
#include "acars/tracking/booking.hpp"
#include "acars/tracking/snapshot.hpp"
#include "acars/tracking/tracker_fwd.hpp"
#include "acars/tracking/tracker_types.hpp"

namespace acars::tracking {

// The booked arrival: ICAO code (at most 8 characters, "" when missing) and position.
struct Arrival {
  std::string icao;
  double lat = 0;
  double lon = 0;
  friend bool operator==(const Arrival&, const Arrival&) = default;
};

// The booking's arrival; empty when it is missing, or its latitude or longitude is not a
// finite number (flags are no numbers), or |lat| > 90. The code is the first 8 characters.
std::optional<Arrival> arrival_of(const Booking& booking);

// The arrival record as a JSON object: icao, lat, lon.
Json arrival_to_json(const Arrival& a);

// Degrees of turn within the window that make a hold, the window, and the least turning time (s).
inline constexpr double HOLD_TURN_DEG = 340;
inline constexpr double HOLD_WINDOW_S = 420;
inline constexpr double HOLD_MIN_S = 200;
// Largest altitude spread in the window; every entry within this of the first one.
inline constexpr double HOLD_LEVEL_FT = 300;
inline constexpr double HOLD_RADIUS_NM = 12;
// No holds below this height above ground.
inline constexpr double HOLD_MIN_AGL_FT = 2000;
// Leaving the hold: farther from its centre, farther from its level, or flying straight this long.
inline constexpr double HOLD_LEAVE_NM = 15;
inline constexpr double HOLD_LEAVE_FT = 500;
inline constexpr double HOLD_STRAIGHT_S = 300;
// A completed step of turn that restarts the straight-leg timer.
inline constexpr double HOLD_TURN_STEP_DEG = 45;
// Turning: at least this many degrees a second.
inline constexpr double TURNING_DEG_S = 0.5;
// A longer gap between samples breaks the window.
inline constexpr double MAX_GAP_S = 10;
inline constexpr std::size_t MAX_HOLDS = 10;
// An approach farther than this from the arrival is away from it, below this height, coming down.
inline constexpr double CUE_NM = 15;
inline constexpr double CUE_AGL_FT = 3000;
inline constexpr double CUE_DESCENT_FPM = -300;
// A landing farther than this from the arrival is a diversion.
inline constexpr double DIVERSION_NM = 5;

// The signed turn from heading a to heading b, -180 <= turn < 180; positive turns right.
double turn(double a, double b) noexcept;

// Finds holds and a flight ending away from the booked arrival. Its lasting values (hold, holds,
// cue, away, landed) are saved with the tracker, so a resumed flight keeps them; the detection
// window starts empty.
class ArrivalWatch {
 public:
  // A watch that goes on from saved values (anything but an object: none).
  explicit ArrivalWatch(Json state = Json::object());

  // One sample with the tracker (`before`, the phase before this sample's transitions, is unused).
  void feed(TrackerCore& core, Parts& parts, Phase before, const Snapshot& s, PhaseSet airborne);

  // The approach-away notice {icao, nm}, or empty.
  std::optional<Json> cue() const;
  // The landed-away notice {icao, nm}, or empty.
  std::optional<Json> away() const;
  // A copy of the finished holds (HoldRecord: level_ft, minutes, laps, lat, lon).
  Json holds() const;
  // The lasting values as saved with the tracker.
  const Json& state() const noexcept { return state_; }

 private:
  struct Entry {
    double t, heading, alt, lat, lon;
    std::uint64_t seq;
  };
  void arrival_check(TrackerCore& core, const Snapshot& s, bool flying, std::optional<double> agl);
  void look_for_hold(TrackerCore& core, Parts& parts, const Snapshot& s);
  void follow_hold(TrackerCore& core, Parts& parts, const Snapshot& s);
  void leave_hold(TrackerCore& core);
  void clear_window() noexcept;
  void pop_front();
  // Every window entry lies within HOLD_RADIUS_NM of the first one.
  bool within_radius() const;

  Json state_;
  // The detection window and its running figures: the signed turn between consecutive
  // entries, the extremes of the altitudes, and the entries that begin a turning pair.
  std::deque<Entry> window_;
  double turned_ = 0;
  std::deque<Entry> min_q_, max_q_;
  // The entries of the southern-, northern-, western- and easternmost positions, so that the
  // radius test rarely needs the whole window.
  std::deque<Entry> lat_lo_, lat_hi_, lon_lo_, lon_hi_;
  // Entries whose position is no number.
  std::size_t unplaced_ = 0;
  std::deque<Entry> turning_starts_;
  std::uint64_t next_seq_ = 0;
};

}  // namespace acars::tracking
