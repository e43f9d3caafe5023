#pragma once
// Reading hygiene: which samples are fit for tracking, rounding for records, the value
// limits of records bound for the crew centre, and the repair of a PIREP after a 422.
// Everything here is pure and thread-free.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "acars/common/errors.hpp"
#include "acars/common/json.hpp"
#include "acars/tracking/snapshot.hpp"

namespace acars::tracking {

// One key of a limit table; both ends are inclusive.
struct Limit {
  std::string_view key;
  double low;
  double high;
};

// Limits of a position report.
inline constexpr std::array<Limit, 3> POSITION_LIMITS{{
    {"vs_fpm", -20000, 20000},
    {"ias_kt", 0, 1000},
    {"fuel_kg", 0, 1000000},
}};
// Limits of one PIREP track point.
inline constexpr std::array<Limit, 8> TRACK_LIMITS{{
    {"vs_fpm", -30000, 30000},
    {"ias_kt", 0, 5000},
    {"fuel_kg", 0, 10000000},
    {"pitch", -90, 90},
    {"bank", -180, 180},
    {"flaps", 0, 1},
    {"gear", 0, 1},
    {"agl_ft", -2000, 100000},
}};
// Limits of one PIREP touchdown record.
inline constexpr std::array<Limit, 4> TOUCHDOWN_LIMITS{{
    {"g", 0, 10},
    {"speed_kt", 0, 500},
    {"pitch", -90, 90},
    {"bank", -180, 180},
}};
// Limits of the PIREP's fuel block.
inline constexpr std::array<Limit, 8> FUEL_LIMITS{{
    {"out", 0, 1000000},
    {"off", 0, 1000000},
    {"on", 0, 1000000},
    {"in", 0, 1000000},
    {"added", 0, 1000000},
    {"added_air", 0, 1000000},
    {"weight_off", 0, 2000000},
    {"weight_on", 0, 2000000},
}};
// The PIREP's landing rate and each touchdown's vs_fpm are clamped to ± this.
inline constexpr double LANDING_RATE_LIMIT_FPM = 20000;

// Whether `value` is a number (never a boolean) that is neither NaN nor infinite.
bool finite(const Json& value) noexcept;
// Whether `value` is neither NaN nor infinite.
bool finite(double value) noexcept;

// Null when `value` is not a finite number; else rounded half to even at `digits`
// decimals, a whole number at 0 digits (a whole number given stays whole).
Json rnd(const Json& value, int digits = 0);
// The same for a plain or optional reading, as a Snapshot holds them.
Json rnd(double value, int digits = 0);
Json rnd(std::optional<double> value, int digits = 0);

// The sample fit for tracking, or nullopt: a non-finite position or sample time refuses it,
// a non-finite carried reading (ground speed, heading, vertical speed, fuel) takes `last`'s
// value or refuses it, and any other non-finite real becomes not reported. Pass the sample
// by move: it is mended in place and given back, so an unchanged sample is never copied.
std::optional<Snapshot> usable(std::optional<Snapshot> sample, const std::optional<Snapshot>& last);

// A copy of position report `report` with out-of-limit values null and a negative ground
// speed 0; anything that is not an object comes back unchanged.
Json clean_report(const Json& report);

// A copy of `pirep` with unusable track points and non-object touchdowns dropped, track,
// touchdown and fuel values outside their limits null, and the landing rates clamped
// and whole; every other key passes unchanged; a non-object comes back unchanged.
Json clean_pirep(const Json& pirep);

// The indexes of the items of list `list_name` that a 422 answer names, in the answer's
// order (an index may repeat or lie outside the list sent); empty when it names none.
std::vector<std::int64_t> refused_items(const ApiError& error, std::string_view list_name = "positions");

// Whether a 422 answer names the `events` of a report anywhere in its locations.
bool names_events(const ApiError& error);

// A copy of `pirep` (exactly as it was sent) without what a 422 answer refused: list
// items of top-level lists named by index as sent, other values by key; nullopt when the
// answer names no usable place or a place `pirep` does not have.
std::optional<Json> repair_pirep(const Json& pirep, const ApiError& error);

}  // namespace acars::tracking
