#pragma once
// The resume of a flight on a new run's clock and the wait for the aircraft after a gap.
#include <optional>
#include <string>
#include <vector>

#include "acars/common/json.hpp"
#include "acars/tracking/snapshot.hpp"
#include "acars/tracking/tracker_fwd.hpp"
#include "acars/tracking/tracker_types.hpp"

namespace acars::tracking {

// A rebase waiting for the next sample: the sample time of the last stored sample and the
// wall time that belongs to it.
struct ResumeFrom {
  double t = 0;
  double wall = 0;
  friend bool operator==(const ResumeFrom&, const ResumeFrom&) = default;
};

// Where a resumed flight waits for the aircraft: the last sample's position and the wall
// seconds since that sample.
struct ResumePoint {
  double lat = 0;
  double lon = 0;
  double seconds = 0;
  friend bool operator==(const ResumePoint&, const ResumePoint&) = default;
};

// The pending rebase of a resumed flight and the wait for the aircraft after a gap. Nothing of
// it is saved: a rebuilt tracker starts a rebase of its own.
class ResumePart {
 public:
  // At the first sample on the new run's clock: counts the break as untracked (after a
  // restart) and the wait for the aircraft as paused, and logs the resume. Gives how far the
  // stored sample times move (as if the clock had run on through the break); empty, and
  // nothing done, while no rebase is pending.
  std::optional<double> step(TrackerCore& core, const Snapshot& s);
  // Where a resumed flight waits for the aircraft; empty while no rebase is pending or
  // without a last sample.
  std::optional<ResumePoint> point(const TrackerCore& core) const;
  // A rebuilt flight whose last sample was at sample time `t`, wall time `wall`: the rebase
  // waits for the next sample, and its gap counts as untracked.
  void after_restart(double t, double wall) noexcept;
  // The simulator came back elsewhere `seconds` after the last sample (at `t`): the rebase
  // waits for the aircraft, and the wait from `now` on counts as paused.
  void hold(double t, double seconds, double now) noexcept;

 private:
  friend struct TrackerProbe;

  std::optional<ResumeFrom> from_;
  bool untracked_ = false;
  // When the tracker began to wait for the aircraft to come back to where it was.
  std::optional<double> held_wall_;
};

// "m:ss" of a duration: whole minutes, a colon, the remaining whole seconds with two digits
// (125.7 s gives "2:05"); negative or non-finite durations give "0:00".
std::string minutes_seconds(double seconds);

}  // namespace acars::tracking
