#pragma once
// Pairs of samples of one simulator read through two connections (SimConnect and FSUIPC),
// compared reading by reading: which readings agree, and a record of each lasting
// disagreement. Single-threaded; the FSUIPC check feeds it under its own lock.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "acars/common/json.hpp"
#include "acars/tracking/snapshot.hpp"

namespace acars::sim::crosscheck {

using tracking::Snapshot;

// How two values of a reading are compared.
enum class Comparison : std::uint8_t { kMetres = 1, kAbs, kAngle, kFuel, kExact };

// One compared reading: its name, the comparison and its tolerance (unused for exact).
struct ReadingSpec {
  std::string_view name;
  Comparison kind;
  double tolerance;
};

// The readings compared, in this order; `position` is the pair of lat and lon, every other
// one the sample field of that name.
inline constexpr std::array<ReadingSpec, 19> kReadings{{
    {"position", Comparison::kMetres, 50.0},   {"pressure_alt_ft", Comparison::kAbs, 50.0},
    {"vs_fpm", Comparison::kAbs, 100.0},       {"touchdown_vs_fpm", Comparison::kAbs, 25.0},
    {"g_force", Comparison::kAbs, 0.05},       {"sim_td_g", Comparison::kAbs, 0.05},
    {"groundspeed_kt", Comparison::kAbs, 3.0}, {"ias_kt", Comparison::kAbs, 3.0},
    {"wind_dir", Comparison::kAngle, 10.0},    {"wind_kt", Comparison::kAbs, 3.0},
    {"on_ground", Comparison::kExact, 0.0},    {"paused", Comparison::kExact, 0.0},
    {"sim_rate", Comparison::kAbs, 0.01},      {"landing_lights", Comparison::kExact, 0.0},
    {"beacon", Comparison::kExact, 0.0},       {"strobes", Comparison::kExact, 0.0},
    {"nav_lights", Comparison::kExact, 0.0},   {"taxi_lights", Comparison::kExact, 0.0},
    {"fuel_kg", Comparison::kFuel, 20.0},
}};

// Touchdown values, which stay the same from one touchdown to the next.
inline constexpr std::array<std::string_view, 2> kHeld{"touchdown_vs_fpm", "sim_td_g"};
// Readings FSUIPC could supply where SimConnect lacks them (only counted).
inline constexpr std::array<std::string_view, 14> kFillable{
    "pressure_alt_ft", "touchdown_vs_fpm", "g_force",    "sim_td_g",   "ias_kt",
    "wind_dir",        "wind_kt",          "paused",     "sim_rate",   "landing_lights",
    "beacon",          "strobes",          "nav_lights", "taxi_lights"};
// The names of the two sides.
inline constexpr std::string_view kMain = "simconnect";
inline constexpr std::string_view kOther = "fsuipc";
// Seconds a disagreement must last before it counts as a mismatch.
inline constexpr double kHold = 2.0;
// Mismatch records kept per reading.
inline constexpr std::size_t kKeep = 20;

// A position in degrees.
struct Position {
  double lat = 0, lon = 0;
  friend bool operator==(const Position&, const Position&) = default;
};
// One reading of a sample: a flag, a number or a position.
using Value = std::variant<bool, double, Position>;
// The values of all kReadings of one side of a pair, in table order; empty where missing.
using Values = std::array<std::optional<Value>, kReadings.size()>;

// The reading `name` of `sample`: nothing without a sample, for an unknown name or a value
// that is missing or not finite; the position only when lat and lon are both finite.
std::optional<Value> value(const Snapshot* sample, std::string_view name);
// Every reading of `sample`.
Values values(const Snapshot& sample);
// Only the readings named in `names`; every other one is missing.
Values values(const Snapshot& sample, std::span<const std::string_view> names);
// Whether two values of reading `name` agree by its comparison; false for an unknown name
// and for values that cannot be compared.
bool agree(std::string_view name, const Value& a, const Value& b);
// A value as a mismatch record shows it: a position as [lat, lon] to 6 decimals, a number
// to 3 decimals, a flag as it is.
Json shown(const Value& value);

// The comparison of the pairs fed so far.
class CrossCheck {
 public:
  explicit CrossCheck(double hold_s = kHold, std::size_t keep = kKeep);

  // Compares one pair at `t` (seconds since the check began); `phase` is the flight phase
  // text at the sample. Nothing happens when both sides are missing.
  void feed(double t, const std::optional<Values>& main, const std::optional<Values>& other,
            bool touchdown, const std::optional<std::string>& phase);
  void feed(double t, const Snapshot* main, const Snapshot* other, bool touchdown,
            const std::optional<std::string>& phase);
  // Whether any reading has a mismatch, kept or dropped.
  bool mismatch() const;
  // {"pairs", "mismatch", "readings": {name: {"source", "compared", "confirmed", and when not
  // zero or empty "filled_from_fsuipc", "mismatches", "more_mismatches"}}}.
  Json result() const;
  // Pairs fed.
  std::int64_t pairs() const noexcept { return pairs_; }

 private:
  // The tally of one reading.
  struct Reading {
    std::int64_t main = 0, other = 0, compared = 0, confirmed = 0, filled = 0, dropped = 0;
    std::optional<double> since;
    bool open = false;
    std::vector<Json> mismatches;
    std::optional<std::pair<Value, Value>> last;
  };

  double hold_s_;
  std::size_t keep_;
  std::array<Reading, kReadings.size()> readings_{};
  std::int64_t pairs_ = 0;
};

}  // namespace acars::sim::crosscheck
