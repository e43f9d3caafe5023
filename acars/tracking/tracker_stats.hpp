#pragma once
// Working fields of the flight statistics; the tracker holds one as `stats_`.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "acars/common/json.hpp"
#include "acars/tracking/snapshot.hpp"
#include "acars/tracking/tracker_fwd.hpp"
#include "acars/tracking/tracker_types.hpp"

namespace acars::tracking {

// Engine changes kept for the telemetry.
inline constexpr std::size_t MAX_ENGINE_EVENTS = 60;
// The PIREP sends this many of the newest events and track points.
inline constexpr std::size_t PIREP_EVENTS = 1000;
inline constexpr std::size_t PIREP_TRACK = 5000;

// The open burn segment of one flight part: fuel at its start and the lowest since (kg).
struct BurnSegment {
  std::string part;
  double start_kg = 0;
  double lowest_kg = 0;
  friend bool operator==(const BurnSegment&, const BurnSegment&) = default;
};

class StatsPart {
 public:
  // Engine events for the telemetry (a step of feed, before the phase chain).
  void engine_events(TrackerCore& core, const Snapshot& s);
  // Statistics (a step of feed).
  void step(TrackerCore& core, Parts& parts, Phase before, const Snapshot& s);

  // ---- read by the other parts, the tracker and the tests
  const std::optional<BurnSegment>& burn() const noexcept { return burn_; }

 private:
  friend struct StateTable;
  friend class FlightTracker;
  friend struct TrackerProbe;
  friend void to_json(Json& j, const StatsPart& w);
  friend void from_json(const Json& j, StatsPart& w);

  // ---- saved with the tracker (as `_burn`)
  std::optional<BurnSegment> burn_;
};

// The saved form of `_burn`: [part, start_kg, lowest_kg], or null when no segment is open.
void to_json(Json& j, const StatsPart& w);
// Takes `_burn` from its saved form; null, or anything not of that shape, leaves no segment open.
void from_json(const Json& j, StatsPart& w);

// `facts` with the open segment's burn added to `burn_kg` of its part (rounded); `facts` is not changed.
Json facts_with_burn(const Json& facts, const std::optional<BurnSegment>& open);

}  // namespace acars::tracking
