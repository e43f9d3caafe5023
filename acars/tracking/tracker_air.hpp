#pragma once
// Working fields of the airborne phases, levels and top of descent; the tracker holds one as `air_`.
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "acars/common/json.hpp"
#include "acars/tracking/snapshot.hpp"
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

struct AirWork {
  // Altitudes come from the pressure altitude; altitudes are shown as flight levels.
  bool on_pressure = false, shows_fl = false;
  // Highest altitude seen in the air (saved).
  std::optional<double> peak_ft;
  // The altitude of the current or last level segment taken as cruise (saved).
  std::optional<double> level_alt;
  // The phase wanted now, since when, and the altitude when it was first wanted.
  std::optional<Phase> phase_candidate;
  std::optional<double> candidate_since, candidate_alt;
  AltitudeWindow alt_window;
  // A level below 10,000 ft being timed; a level during an unconfirmed descent being timed.
  std::optional<TimedLevel> low_hold, step_since;
  // The lowest point of the current approach: altitude and height above ground.
  struct Low {
    double altitude_ft;
    std::optional<double> agl_ft;
  };
  std::optional<Low> approach_low;
  // Sample time since which the aircraft climbs faster than 300 ft/min.
  std::optional<double> climb_from;
  // The pending top of descent (saved); the top of descent was logged (saved).
  std::optional<PendingDescent> tod_pending;
  bool tod_logged = false;

  // Moves the stored sample times onto a new sample clock.
  void shift_times(double shift_s) noexcept;
};

}  // namespace acars::tracking
