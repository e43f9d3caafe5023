// Readings seen and the readings plausibility check, as the tracker drives them.
#include "acars/tracking/motion_check.hpp"
#include "acars/tracking/tracker.hpp"

namespace acars::tracking {

void FlightTracker::init_readings() { motion_ = std::make_shared<MotionCheck>(); }

// feed drops the check when this throws.
void FlightTracker::step_motion_check(const Snapshot& s) {
  if (motion_) motion_->feed(s);
}

void FlightTracker::step_readings_seen(const Snapshot& s) {
  static constexpr std::size_t kReadings = [] {
    std::size_t n = 0;
    for (const auto& f : kSnapshotFields) n += f.reading ? 1 : 0;
    return n;
  }();
  // Once every reading was seen there is nothing left to look for.
  if (readings_seen_.size() >= kReadings) return;
  for (std::size_t i = 0; i < kSnapshotFieldCount; ++i) {
    const FieldInfo& info = kSnapshotFields[i];
    if (!info.reading || seen_ids_.test(i) || !field_present(s, static_cast<FieldId>(i))) continue;
    seen_ids_.set(i);
    readings_seen_.emplace(info.name);
  }
}

}  // namespace acars::tracking
