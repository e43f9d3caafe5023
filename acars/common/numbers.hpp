#pragma once
// Half-even rounding of the exact binary value, and the number texts built on it.
#include <cstdint>
#include <optional>
#include <string>

namespace acars {

// Metres to feet and metres per second to knots, as the simulators' readings are converted.
inline constexpr double kFtPerM = 3.28084;
inline constexpr double kKtPerMs = 1.94384;

// The nearest whole value, halves to even, on the exact binary value; NaN and infinities come back
// unchanged; -0.5 gives -0.0.
double round_half_even(double x);
// `x` at `ndigits` decimals (ndigits may be negative), half-even rounding of the exact
// binary value: (2.675, 2) gives 2.67, as 2.675 is stored a little below; non-finite
// values unchanged.
double round_half_even(double x, int ndigits);

// x with a negative zero turned into +0.0 (so no text shows "-0").
double no_neg_zero(double x) noexcept;

// True for a finite double (not NaN, not an infinity).
bool is_finite_number(double x) noexcept;

// x truncated toward zero as int64; nullopt when x is not finite or
// outside int64's range (never undefined behaviour).
std::optional<std::int64_t> to_int64_checked(double x) noexcept;
// round_half_even(x) as int64, nullopt when not finite or out of range.
std::optional<std::int64_t> round_to_int64(double x) noexcept;

// n with "," every three digits: 12345 -> "12,345", -1234 -> "-1,234".
std::string thousands(long long n);
// A number for texts with `decimals` fixed decimals: half-even on the exact binary value,
// "," grouping, never "-0"; "nan", "inf", "-inf" for non-finite values.
std::string fmt_number(double x, int decimals = 0);
// The same without grouping.
std::string fmt_fixed(double x, int decimals);

// `x` to `precision` significant digits (0 counts as 1), trailing zeros dropped, in
// exponent form when the exponent is below -4 or at least `precision`: 0.0001 -> "0.0001",
// 1e-05 -> "1e-05", 123456789 -> "1.23457e+08"; "nan", "inf", "-inf".
std::string format_g(double x, int precision = 6);

}  // namespace acars
