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
inline constexpr std::array<Limit, 3> kPositionLimits{{
    {"vs_fpm", -20000, 20000},
    {"ias_kt", 0, 1000},
    {"fuel_kg", 0, 1000000},
}};
// Limits of one PIREP track point.
inline constexpr std::array<Limit, 8> kTrackLimits{{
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
inline constexpr std::array<Limit, 4> kTouchdownLimits{{
    {"g", 0, 10},
    {"speed_kt", 0, 500},
    {"pitch", -90, 90},
    {"bank", -180, 180},
}};
// Limits of the PIREP's fuel block.
inline constexpr std::array<Limit, 8> kFuelLimits{{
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
inline constexpr double kLandingRateLimitFpm = 20000;

// Whether `value` is a number (never a boolean) that is neither NaN nor infinite.
bool finite(const Json& value) noexcept;
// Whether `value` is neither NaN nor infinite.
bool finite(double value) noexcept;

// Null unless a finite number; else rounded half to even at `digits` decimals, whole at 0.
Json rnd(const Json& value, int digits = 0);
// rnd of a plain reading, as a Snapshot holds it.
Json rnd(double value, int digits = 0);
// rnd of an optional reading; an empty one gives null.
Json rnd(std::optional<double> value, int digits = 0);

// The sample fit for tracking, mended in place (move it in: no copy), or nullopt.
std::optional<Snapshot> usable(std::optional<Snapshot> sample, const std::optional<Snapshot>& last);

// A copy of position report `report`: out-of-limit values null, a negative ground speed 0.
Json clean_report(const Json& report);

// A copy of `pirep`: unplaced track points gone, out-of-limit values null, rates clamped.
Json clean_pirep(const Json& pirep);

// The indexes under `list_name` that a 422 answer's body `refusal` names, in order, unchecked
// against the list.
std::vector<std::int64_t> refused_items(const Json& refusal,
                                        std::string_view list_name = "positions");

// Whether a 422 answer names the `events` of a report anywhere in its locations.
bool names_events(const Json& refusal);

// `pirep` as sent less what a 422 refused; nullopt when it names no place or one `pirep` lacks.
std::optional<Json> repair_pirep(const Json& pirep, const Json& refusal);

}  // namespace acars::tracking
