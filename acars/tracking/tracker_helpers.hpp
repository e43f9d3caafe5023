#pragma once
// Small number and text helpers shared by the tracker's parts (tracking-internal).
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <string>

#include "acars/common/json.hpp"
#include "acars/common/numbers.hpp"
#include "acars/tracking/snapshot.hpp"
#include "acars/tracking/tracker_types.hpp"

namespace acars::tracking::detail {

// Radians per degree.
inline constexpr double kDeg = std::numbers::pi / 180;

// The value when present and finite, else empty.
inline std::optional<double> finite_or_empty(const std::optional<double>& x) noexcept {
  return x && std::isfinite(*x) ? x : std::nullopt;
}

// The sample's fuel (kg); empty when the source did not report it (not-a-number).
inline std::optional<double> fuel_of(const Snapshot& s) noexcept {
  return finite_or_empty(s.fuel_kg);
}

// The value, or null when empty.
template <class T>
Json opt_json(const std::optional<T>& x) {
  return x ? Json(*x) : Json(nullptr);
}

// The value rounded half-even to a whole number; empty when empty, not finite or beyond int64.
inline std::optional<std::int64_t> whole_or_empty(const std::optional<double>& x) noexcept {
  return x ? round_to_int64(*x) : std::nullopt;
}

// The same as JSON: null for empty.
inline Json whole_or_null(const std::optional<double>& x) {
  auto n = whole_or_empty(x);
  return n ? Json(*n) : Json(nullptr);
}

// The value rounded half-even to a whole number as a message value; 0 when no int64 holds it.
inline Said::Value whole_value(double x) {
  return Said::Value(static_cast<long long>(round_to_int64(x).value_or(0)));
}

// The value rounded half-even with thousands separators ("12,345"; never "-0").
inline std::string grouped(double x) { return fmt_number(x, 0); }

// The same with its sign always written ("+1,200", "-300").
inline std::string signed_grouped(double x) {
  std::string text = fmt_number(x, 0);
  if (!text.empty() && text.front() != '-') text.insert(0, 1, '+');
  return text;
}

// The pressure altitude when present, finite and within kPressureSaneFt of the altitude.
std::optional<double> sane_pressure(const Snapshot& s) noexcept;

}  // namespace acars::tracking::detail
