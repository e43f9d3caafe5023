#include "acars/common/numbers.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace acars {

double round_half_even(double x) {
  // nearbyint under the default rounding mode takes halves to even and keeps the sign.
  return std::nearbyint(x);
}

namespace {

// The exact decimal text of a whole-valued double (printf prints it digit for digit).
std::string exact_integer_digits(double whole) {
  char buf[400];
  int n = std::snprintf(buf, sizeof buf, "%.0f", std::fabs(whole));
  return std::string(buf, static_cast<std::size_t>(n));
}

// Adds one to a string of decimal digits.
void increment(std::string& digits) {
  for (std::size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return;
    }
    digits[i] = '0';
  }
  digits.insert(digits.begin(), '1');
}

// 10^k, exact as doubles up to 10^22.
constexpr std::array<double, 23> kPowersOfTen = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                 1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// round_half_even(x, ndigits) in plain double steps, empty where they might differ from the
// exact decimal rounding. Below 2^40 the scaled value is off by at most 2^-14, so its nearest
// whole number is the exact one unless it lies within 2^-10 of a half; the whole number and the
// power of ten are exact, and dividing or multiplying them rounds once, as strtod does.
std::optional<double> quick_round(double x, int ndigits) {
  const int k = ndigits >= 0 ? ndigits : -ndigits;
  if (k >= static_cast<int>(kPowersOfTen.size())) return std::nullopt;
  const double p = kPowersOfTen[static_cast<std::size_t>(k)];
  const double scaled = ndigits >= 0 ? x * p : x / p;
  if (!(std::fabs(scaled) < 0x1p40)) return std::nullopt;
  const double whole = std::nearbyint(scaled);
  if (std::fabs(scaled - whole) > 0.5 - 0x1p-10) return std::nullopt;
  // A zero keeps x's sign, as the printed "-0.00" does.
  return ndigits >= 0 ? whole / p : whole * p;
}

}  // namespace

double round_half_even(double x, int ndigits) {
  if (!std::isfinite(x) || x == 0.0) return x;
  // Beyond these limits rounding gives x itself, or a zero of x's sign.
  if (ndigits > 323) return x;
  if (ndigits < -308) return 0.0 * x;
  if (const auto quick = quick_round(x, ndigits)) return *quick;
  if (ndigits >= 0) {
    // glibc prints the exact binary value correctly rounded, ties to even.
    char buf[800];
    int n = std::snprintf(buf, sizeof buf, "%.*f", ndigits, x);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return x;
    return std::strtod(buf, nullptr);
  }
  // Rounding to tens, hundreds, ...: decide on the exact integer digits, with the
  // fraction only as a tie breaker (no double rounding).
  double whole = 0;
  double frac = std::modf(x, &whole);
  std::string digits = exact_integer_digits(whole);
  auto k = static_cast<std::size_t>(-ndigits);
  std::string kept, dropped;
  if (digits.size() <= k) {
    dropped = std::string(k - digits.size(), '0') + digits;
  } else {
    kept = digits.substr(0, digits.size() - k);
    dropped = digits.substr(digits.size() - k);
  }
  std::string half = "5" + std::string(k - 1, '0');
  int cmp = dropped.compare(half);
  bool up = cmp > 0 || (cmp == 0 && frac != 0.0);
  if (cmp == 0 && frac == 0.0) {
    int last = kept.empty() ? 0 : kept.back() - '0';
    up = (last % 2) == 1;
  }
  if (kept.empty()) kept = "0";
  if (up) increment(kept);
  std::string text = (std::signbit(x) ? "-" : "") + kept + "e" + std::to_string(k);
  return std::strtod(text.c_str(), nullptr);
}

double no_neg_zero(double x) noexcept { return x == 0.0 ? 0.0 : x; }

bool is_finite_number(double x) noexcept { return std::isfinite(x); }

std::optional<std::int64_t> to_int64_checked(double x) noexcept {
  if (!std::isfinite(x)) return std::nullopt;
  double t = std::trunc(x);
  // -2^63 is exact as a double; 2^63 is the first value out of range.
  if (t < -9223372036854775808.0 || t >= 9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

std::optional<std::int64_t> round_to_int64(double x) noexcept {
  return to_int64_checked(round_half_even(x));
}

namespace {

std::string group(std::string_view digits) {
  std::string out;
  std::size_t n = digits.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string non_finite(double x) {
  if (std::isnan(x)) return "nan";
  return x > 0 ? "inf" : "-inf";
}

std::string fixed(double x, int decimals, bool grouped) {
  if (!std::isfinite(x)) return non_finite(x);
  if (decimals < 0) decimals = 0;
  if (decimals > 340) decimals = 340;  // beyond every digit a double has
  char buf[800];
  int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, x);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return non_finite(x);
  std::string_view s(buf, static_cast<std::size_t>(n));
  bool neg = !s.empty() && s[0] == '-';
  if (neg) s.remove_prefix(1);
  // A value that rounds to zero is shown without its sign.
  if (neg && s.find_first_not_of("0.") == std::string_view::npos) neg = false;
  auto dot = s.find('.');
  std::string_view int_part = s.substr(0, dot);
  std::string out = neg ? "-" : "";
  out += grouped ? group(int_part) : std::string(int_part);
  if (dot != std::string_view::npos) out += s.substr(dot);
  return out;
}

}  // namespace

std::string thousands(long long n) {
  std::string digits = std::to_string(n);
  if (digits[0] == '-') return "-" + group(std::string_view(digits).substr(1));
  return group(digits);
}

std::string fmt_number(double x, int decimals) { return fixed(x, decimals, true); }

std::string fmt_fixed(double x, int decimals) { return fixed(x, decimals, false); }

std::string format_g(double x, int precision) {
  if (!std::isfinite(x)) return non_finite(x);
  if (precision < 1) precision = 1;
  if (precision > 400) precision = 400;
  char buf[512];
  int n = std::snprintf(buf, sizeof buf, "%.*g", precision, x);
  return std::string(buf, static_cast<std::size_t>(n > 0 ? n : 0));
}

}  // namespace acars
