// Readings seen and the readings plausibility check, as the tracker drives them.
#include "acars/tracking/tracker_readings.hpp"

namespace acars::tracking {

void ReadingsPart::motion_check(const Snapshot& s) {
  if (!motion_) return;
  try {
    motion_->feed(s);
  } catch (...) {
    motion_.reset();
  }
}

void ReadingsPart::readings_seen(const Snapshot& s) {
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
