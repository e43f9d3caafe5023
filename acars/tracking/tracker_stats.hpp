#pragma once
// Working fields of the flight statistics; the tracker holds one as `stats_`.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "acars/common/json.hpp"
#include "acars/tracking/saved_order.hpp"
#include "acars/tracking/snapshot.hpp"
#include "acars/tracking/tracker_fwd.hpp"
#include "acars/tracking/tracker_landing.hpp"
#include "acars/tracking/tracker_types.hpp"

namespace acars::tracking {

// Engine changes kept for the telemetry.
inline constexpr std::size_t kMaxEngineEvents = 60;
// The PIREP sends this many of the newest events and track points.
inline constexpr std::size_t kPirepEvents = 1000;
inline constexpr std::size_t kPirepTrack = 5000;

// The open burn segment of one flight part: fuel at its start and the lowest since (kg).
struct BurnSegment {
  std::string part;
  double start_kg = 0;
  double lowest_kg = 0;
  friend bool operator==(const BurnSegment&, const BurnSegment&) = default;
};

// One change of one engine, as the saved state keeps it: [engine from 1, "on" | "off", wall time].
struct EngineEvent {
  std::int64_t engine = 0;
  bool on = false;
  double wall = 0;
  // A saved entry of another shape, kept and written back as it came.
  std::optional<Json> other;

  Json to_json() const;
  // The event of an entry in that shape (a real wall time); any other entry is kept in `other`.
  static EngineEvent from_json(const Json& j);
  friend bool operator==(const EngineEvent&, const EngineEvent&) = default;
};

// The engines' running flags when the simulator first listed them, one flag per engine.
struct EngineStart {
  std::vector<bool> running;
  // A saved list of another shape, kept and written back as it came.
  std::optional<Json> other;

  // The number of engines (of a kept list, its length).
  std::size_t count() const noexcept { return other ? other->size() : running.size(); }
  Json to_json() const;
  // The flags of a list of flags; any other list is kept in `other`.
  static EngineStart from_json(const Json& j);
  friend bool operator==(const EngineStart&, const EngineStart&) = default;
};

// The flight's statistics, keys in the order they were first set: the extremes in the air
// (max_alt_ft, max_ias_kt, max_climb_fpm, max_descent_fpm, max_g, min_g, max_bank_deg), the
// least fuel (min_fuel_kg), the take-off wind, the burn per flight part (burn_kg) and the
// samples' own landing rate when the simulator's differs (landing_rate_samples_fpm).
class FlightFacts {
 public:
  // A whole number, a real (the g extremes), the wind, or the burn per part (kg).
  using Fact = std::variant<std::int64_t, double, TouchdownWind, SavedMap<std::int64_t>>;

  bool empty() const noexcept { return facts_.empty(); }
  bool contains(std::string_view key) const noexcept { return facts_.contains(key); }
  // The value under `key` when it is a number (a saved number of another form too).
  std::optional<double> number(std::string_view key) const noexcept;
  // Keeps the highest (`higher`) or lowest reading, rounded to `digits` decimals (a whole
  // number at 0): replaced only by a reading beyond the stored value. A reading that is not
  // finite, or whose whole number int64 does not hold, changes nothing.
  void keep_extreme(std::string_view key, double x, int digits, bool higher);
  void set_takeoff_wind(const TouchdownWind& wind);
  // Adds a closed segment's burn to its part (rounded).
  void add_burn(const BurnSegment& seg);
  void set_samples_rate(std::int64_t fpm);
  void drop_samples_rate();
  Json to_json() const;
  // The facts of a map; a key or a value in another form than the program's is kept as it came.
  static FlightFacts from_json(const Json& j);
  // The facts alone: the look-up hint is no part of them.
  friend bool operator==(const FlightFacts& a, const FlightFacts& b) {
    return a.facts_ == b.facts_;
  }

 private:
  SavedMap<Fact> facts_;
  // Where keep_extreme looks first: the extremes are kept in the same order every sample.
  std::size_t hint_ = 0;
};

class StatsPart {
 public:
  // Engine events for the telemetry (a step of feed, before the phase chain).
  void note_engines(TrackerCore& core, const Snapshot& s);
  // Statistics (a step of feed).
  void step(TrackerCore& core, Parts& parts, Phase before, const Snapshot& s);
  // The landing's own rate differs from the simulator's (whole fpm); a new touchdown drops it.
  void set_samples_rate(std::int64_t fpm) { facts_.set_samples_rate(fpm); }
  void drop_samples_rate() { facts_.drop_samples_rate(); }

  // ---- read by the other parts, the tracker and the tests
  const std::optional<BurnSegment>& burn() const noexcept { return burn_; }
  // Engine changes (at most kMaxEngineEvents), and the running flags when first listed
  // (empty until then).
  const std::vector<EngineEvent>& engine_events() const noexcept { return engine_events_; }
  const std::optional<EngineStart>& engines_at_start() const noexcept { return engines_at_start_; }
  const FlightFacts& facts() const noexcept { return facts_; }
  // The facts with the open segment's burn added to its part.
  FlightFacts facts_with_burn() const;

 private:
  friend struct StateTable;
  friend class FlightTracker;
  friend struct TrackerProbe;
  friend void to_json(Json& j, const StatsPart& w);
  friend void from_json(const Json& j, StatsPart& w);

  // ---- saved with the tracker (as `_burn`, `engine_events`, `engines_at_start`, `facts`)
  std::optional<BurnSegment> burn_;
  std::vector<EngineEvent> engine_events_;
  std::optional<EngineStart> engines_at_start_;
  FlightFacts facts_;
};

// The saved form of `_burn`: [part, start_kg, lowest_kg], or null when no segment is open.
void to_json(Json& j, const StatsPart& w);
// Takes `_burn` from its saved form; null, or anything not of that shape, leaves no segment open.
void from_json(const Json& j, StatsPart& w);

}  // namespace acars::tracking
