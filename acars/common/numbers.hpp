#pragma once
// Number helpers matching Python's round, "%g" and ","-grouped formats.
#include <cstdint>
#include <optional>
#include <string>

namespace acars {

// Python's round(x): the nearest whole value, halves to even, on the exact binary
// value; NaN and infinities come back unchanged; -0.5 gives -0.0.
double round_half_even(double x);
// Python's round(x, ndigits) (ndigits may be negative), correctly rounded on the
// exact binary value: round(2.675, 2) == 2.67; non-finite values unchanged.
double round_half_even(double x, int ndigits);

// x with a negative zero turned into +0.0 (so no text shows "-0").
double no_neg_zero(double x) noexcept;

// True for a finite double (not NaN, not an infinity).
bool is_finite_number(double x) noexcept;

// x as int64 when it is finite, whole-valued or not, and within int64's range
// after truncation toward zero; nullopt otherwise (never undefined behaviour).
std::optional<std::int64_t> to_int64_checked(double x) noexcept;
// round_half_even(x) as int64, nullopt when not finite or out of range.
std::optional<std::int64_t> round_to_int64(double x) noexcept;

// n with "," every three digits: 12345 -> "12,345", -1234 -> "-1,234".
std::string thousands(long long n);
// Python's f"{x:,.{decimals}f}": half-even on the exact value, "," grouping,
// never "-0" (a result that rounds to zero drops the sign); "nan"/"inf" for non-finite.
std::string thousands(double x, int decimals);
// Python's f"{x:.{decimals}f}" without grouping, never "-0".
std::string fmt_fixed(double x, int decimals);
// A number for texts: round half even to `decimals` places, "," grouping, never "-0".
std::string fmt_number(double x, int decimals = 0);

// Python's "%.{precision}g" % x (precision 0 counts as 1), e.g. 0.0001 -> "0.0001",
// 1e-05 -> "1e-05", 123456789 -> "1.23457e+08"; "nan", "inf", "-inf".
std::string format_g(double x, int precision = 6);

}  // namespace acars
