#pragma once
// Working fields of the saved state, late join and resume; the tracker holds one privately.
#include <optional>
#include <string>
#include <vector>

#include "acars/common/json.hpp"
#include "acars/tracking/snapshot.hpp"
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

struct ResumeWork {
  // Not saved: a rebase is pending.
  std::optional<ResumeFrom> from;
  // The pending rebase follows a restart: its gap counts as untracked time.
  bool untracked = false;
  // When the tracker began to wait for the aircraft to come back to where it was.
  std::optional<double> held_wall;
};

// "m:ss" of a duration: whole minutes, a colon, the remaining whole seconds with two digits
// (125.7 s gives "2:05"); negative or non-finite durations give "0:00".
std::string minutes_seconds(double seconds);

}  // namespace acars::tracking
