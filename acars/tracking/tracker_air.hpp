#pragma once
// Working fields of the airborne phases, levels and top of descent; the tracker holds one as
// `air_`.
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "acars/common/json.hpp"
#include "acars/tracking/snapshot.hpp"
#include "acars/tracking/tracker_fwd.hpp"
#include "acars/tracking/tracker_types.hpp"

namespace acars::tracking {

// The altitudes of the last 60-odd seconds in the air, with running sums so that the level
// test costs the same at 40 samples a second as at two.
class AltitudeWindow {
 public:
  // Appends (t, alt) and drops the oldest entries while the second one is 60 s old or more.
  void push(double t, double alt);
  void clear() noexcept;
  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  // Newest minus oldest time; 0 when empty.
  double span() const noexcept;
  double min() const noexcept;
  double max() const noexcept;
  // Means of the altitudes from `now` - 30 s on and of the older ones, as of the last push;
  // each falls back to the mean of all when its part is empty.
  double recent_mean() const noexcept;
  double earlier_mean() const noexcept;

 private:
  struct Entry {
    double t, alt;
  };
  void drop_front();
  std::deque<Entry> entries_;
  // Index (from the front) of the first recent entry; sums of all and of the recent part.
  std::size_t recent_begin_ = 0;
  double sum_all_ = 0, sum_recent_ = 0;
  // Monotonic queues for the extremes.
  std::deque<Entry> min_q_, max_q_;
};

// A timed level: since when, at which level (ft).
struct TimedLevel {
  double t = 0;
  double level = 0;
  friend bool operator==(const TimedLevel&, const TimedLevel&) = default;
};

// A descent from cruise not yet confirmed as the top of descent: its level and wall time.
struct PendingDescent {
  double level = 0;
  double wall = 0;
  friend bool operator==(const PendingDescent&, const PendingDescent&) = default;
};
// The saved form [level, wall] or null.
Json pending_descent_to_json(const std::optional<PendingDescent>& p);
// Empty for null or anything else than two numbers.
std::optional<PendingDescent> pending_descent_from_json(const Json& j);

class AirPart {
 public:
  // The lowest point of the current approach: altitude and height above ground.
  struct Low {
    double altitude_ft;
    std::optional<double> agl_ft;
  };

  // Moves the stored sample times onto a new sample clock.
  void shift_times(double shift_s) noexcept;

  // Pressure latch, peak altitude, cruised, arriving, flight-level latch (a step of feed).
  void altitude_latches(TrackerCore& core, const Snapshot& s);
  // The branch of the phase chain taken in the air; called by GroundPart::phase_chain.
  void airborne_branch(TrackerCore& core, Parts& parts, const Snapshot& s);
  // Narration hooks: judge a pending top of descent (before the phase lines), and make one
  // pending when the phase went from cruise to descent.
  void judge_top_of_descent(TrackerCore& core, const Snapshot& s);
  void pend_top_of_descent(TrackerCore& core, const Snapshot& s);

  // The altitude of every comparison: the pressure altitude while flight levels are in use
  // and it is sane (within 3,000 ft of altitude_ft), else altitude_ft.
  double compared_alt(const Snapshot& s) const noexcept;
  // The flight level to show (pressure altitude / 100, rounded); empty while altitudes are
  // not shown as levels or the pressure altitude is not sane.
  std::optional<std::int64_t> flight_level(const Snapshot& s) const noexcept;
  // Too far from the booked arrival for the top of descent; false without an arrival.
  bool far_out(const TrackerCore& core, const Snapshot& s) const noexcept;

  // ---- read by the other parts, the tracker and the tests
  const std::optional<double>& level_alt() const noexcept { return level_alt_; }
  const std::optional<Low>& approach_low() const noexcept { return approach_low_; }
  const std::optional<PendingDescent>& tod_pending() const noexcept { return tod_pending_; }
  bool tod_logged() const noexcept { return tod_logged_; }

 private:
  friend struct StateTable;
  friend class FlightTracker;
  friend struct TrackerProbe;
  // The level test: a level (ft) once the altitude has held long enough, else empty.
  std::optional<double> level_test(const Snapshot& s, double alt, std::optional<double> planned);

  // Altitudes come from the pressure altitude; altitudes are shown as flight levels.
  bool on_pressure_ = false, shows_fl_ = false;
  // Highest altitude seen in the air (saved).
  std::optional<double> peak_ft_;
  // The altitude of the current or last level segment taken as cruise (saved).
  std::optional<double> level_alt_;
  // The phase wanted now, since when, and the altitude when it was first wanted.
  std::optional<Phase> phase_candidate_;
  std::optional<double> candidate_since_, candidate_alt_;
  AltitudeWindow alt_window_;
  // A level below 10,000 ft being timed; a level during an unconfirmed descent being timed.
  std::optional<TimedLevel> low_hold_, step_since_;
  std::optional<Low> approach_low_;
  // Sample time since which the aircraft climbs faster than 300 ft/min.
  std::optional<double> climb_from_;
  // The pending top of descent (saved); the top of descent was logged (saved).
  std::optional<PendingDescent> tod_pending_;
  bool tod_logged_ = false;
};

}  // namespace acars::tracking
