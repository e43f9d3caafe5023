// Readings seen and the readings plausibility check, as the tracker drives them.
#include "acars/tracking/tracker_readings.hpp"

#include <cstddef>
#include <optional>
#include <type_traits>

namespace acars::tracking {

namespace {
template <class T>
constexpr bool is_optional = false;
template <class T>
constexpr bool is_optional<std::optional<T>> = true;
}  // namespace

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
  // Member by member rather than by field id: a sample's presence flags are read inline.
  for_each_field(s, [this](const FieldInfo& info, const auto& member) {
    if constexpr (is_optional<std::decay_t<decltype(member)>>) {
      const auto i = static_cast<std::size_t>(&info - kSnapshotFields.data());
      if (!info.reading || !member || seen_ids_.test(i)) return;
      seen_ids_.set(i);
      readings_seen_.emplace(info.name);
    }
  });
}

}  // namespace acars::tracking
