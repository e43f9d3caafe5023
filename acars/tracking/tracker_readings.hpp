#pragma once
// Readings seen and the readings plausibility check, as the tracker drives them.
#include <bitset>
#include <memory>
#include <set>
#include <string>

#include "acars/tracking/motion_check.hpp"
#include "acars/tracking/snapshot.hpp"
#include "acars/tracking/tracker_fwd.hpp"

namespace acars::tracking {

class ReadingsPart {
 public:
  // Feeds the plausibility check; a throw drops it, so it never stops the tracking.
  void motion_check(const Snapshot& s);
  // Feeds readings_seen.
  void readings_seen(const Snapshot& s);

  // Names of the optional readings reported at least once.
  const std::set<std::string, std::less<>>& seen() const noexcept { return readings_seen_; }
  // The readings plausibility check; nullptr once it failed.
  const MotionCheck* motion() const noexcept { return motion_.get(); }

 private:
  friend struct StateTable;
  friend class FlightTracker;

  // The readings plausibility check; empty once it failed.
  std::shared_ptr<MotionCheck> motion_ = std::make_shared<MotionCheck>();
  // Names of the optional readings reported at least once, and their field ids, so that a
  // sample costs no string work.
  std::set<std::string, std::less<>> readings_seen_;
  std::bitset<kSnapshotFieldCount> seen_ids_;
};

}  // namespace acars::tracking
