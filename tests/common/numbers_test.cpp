#include "acars/common/numbers.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/fixture_lines.hpp"

namespace acars {
namespace {

using fixtures::from_bits;

// The fixture printed by tools/gen_number_fixtures.py, with arithmetic independent of ours.
std::vector<fixtures::FixtureLine> number_cases(const std::string& kind) {
  return fixtures::fixture_lines("numbers.txt", kind);
}

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

TEST(Numbers, RoundMatchesTheReferenceTable) {
  auto rows = number_cases("round");
  ASSERT_GT(rows.size(), 1000u);
  for (const auto& [line, cols, n] : rows) {
    std::istringstream in(line);
    std::string x, nd, want;
    in >> x >> nd >> want;
    if (nd == "-") {
      // Rounding to a whole number gives an integer, which has no negative zero: compare values.
      EXPECT_EQ(round_half_even(from_bits(x)), from_bits(want)) << "fixture line " << n;
      continue;
    }
    double got = round_half_even(from_bits(x), std::stoi(nd));
    // Compared bit for bit, so the sign of a zero counts too.
    EXPECT_EQ(bits(got), bits(from_bits(want)))
        << "fixture line " << n << ": round(" << from_bits(x) << ", " << nd << ") gave " << got
        << " want " << from_bits(want);
  }
}

// Decimals against glibc's exact printing, on values near halves and far from them, small and
// large: the double steps that serve most values must agree with the digit-exact way to the bit.
TEST(Numbers, RoundToDecimalsMatchesExactPrinting) {
  std::mt19937_64 rnd(72);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-12, 50);
  for (int i = 0; i < 20000; ++i) {
    const int nd = i % 7;
    double x = std::ldexp(unit(rnd), exponent(rnd));
    // Every third value sits on a half at nd decimals, or a few units in the last place off it.
    if (i % 3 == 0) {
      const double half = (std::trunc(x * std::pow(10.0, nd)) + 0.5) / std::pow(10.0, nd);
      x = half;
      for (int step = i % 5 - 2; step != 0; step += step > 0 ? -1 : 1)
        x = std::nextafter(x, step > 0 ? 1e300 : -1e300);
    }
    char buf[800];
    std::snprintf(buf, sizeof buf, "%.*f", nd, x);
    const double want = std::strtod(buf, nullptr);
    EXPECT_EQ(bits(round_half_even(x, nd)), bits(want))
        << "round(" << buf << " from " << x << ", " << nd << ")";
  }
}

TEST(Numbers, FormatGMatchesTheReferenceTable) {
  auto rows = number_cases("g");
  ASSERT_GT(rows.size(), 500u);
  for (const auto& [line, cols, n] : rows) {
    std::istringstream in(cols[0]);
    std::string x;
    int p = 0;
    in >> x >> p;
    EXPECT_EQ(format_g(from_bits(x), p), cols[1]) << "fixture line " << n;
  }
}

TEST(Numbers, FixedAndGroupedMatchTheReferenceTable) {
  auto rows = number_cases("fixed");
  ASSERT_GT(rows.size(), 500u);
  for (const auto& [line, cols, n] : rows) {
    std::istringstream in(cols[0]);
    std::string x;
    int d = 0;
    in >> x >> d;
    EXPECT_EQ(fmt_fixed(from_bits(x), d), cols[1]) << "fixture line " << n;
    EXPECT_EQ(fmt_number(from_bits(x), d), cols[2]) << "fixture line " << n;
  }
}

TEST(Numbers, Int64ConversionMatchesTheReferenceTable) {
  auto rows = number_cases("int");
  ASSERT_GT(rows.size(), 100u);
  for (const auto& [line, cols, n] : rows) {
    auto got = to_int64_checked(from_bits(cols[0]));
    if (cols[1] == "none") {
      EXPECT_FALSE(got.has_value()) << "fixture line " << n;
    } else {
      ASSERT_TRUE(got.has_value()) << "fixture line " << n;
      EXPECT_EQ(*got, std::stoll(cols[1])) << "fixture line " << n;
    }
  }
}

TEST(Numbers, HalfEvenExamples) {
  EXPECT_EQ(round_half_even(2.5), 2.0);
  EXPECT_EQ(round_half_even(3.5), 4.0);
  EXPECT_TRUE(std::signbit(round_half_even(-0.5)));
  EXPECT_EQ(round_half_even(2.675, 2), 2.67);
  EXPECT_EQ(round_half_even(0.125, 2), 0.12);
  EXPECT_EQ(round_half_even(149.5, -2), 100.0);  // no double rounding through 150
  EXPECT_EQ(round_half_even(250.0, -2), 200.0);
  EXPECT_EQ(round_half_even(350.0, -2), 400.0);
  EXPECT_TRUE(std::isnan(round_half_even(std::nan(""), 2)));
  EXPECT_EQ(round_half_even(std::numeric_limits<double>::infinity(), -2),
            std::numeric_limits<double>::infinity());
  EXPECT_EQ(round_to_int64(2.5), 2);
  EXPECT_EQ(round_to_int64(-3.5), -4);
  EXPECT_FALSE(round_to_int64(std::nan("")).has_value());
  EXPECT_FALSE(round_to_int64(1e19).has_value());
}

TEST(Numbers, TextsNeverShowMinusZero) {
  EXPECT_EQ(fmt_number(-0.0), "0");
  EXPECT_EQ(fmt_number(-0.4), "0");
  EXPECT_EQ(fmt_number(-0.004, 2), "0.00");
  EXPECT_EQ(fmt_number(round_half_even(-40.0, -2)), "0");
  EXPECT_EQ(fmt_number(-0.6), "-1");
  EXPECT_EQ(no_neg_zero(-0.0), 0.0);
  EXPECT_FALSE(std::signbit(no_neg_zero(-0.0)));
  EXPECT_EQ(no_neg_zero(-1.5), -1.5);
}

TEST(Numbers, Thousands) {
  const std::pair<long long, const char*> cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {12345, "12,345"},
      {-1234, "-1,234"},
      {-100, "-100"},
      {1234567, "1,234,567"},
      {std::numeric_limits<long long>::min(), "-9,223,372,036,854,775,808"},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(thousands(n), want) << n;
  EXPECT_EQ(fmt_number(35040.0), "35,040");
  EXPECT_EQ(fmt_number(1234.5), "1,234");
  EXPECT_EQ(fmt_number(1e300).substr(0, 6), "1,000,");
}

TEST(Numbers, Finiteness) {
  EXPECT_TRUE(is_finite_number(0.0));
  EXPECT_TRUE(is_finite_number(-1e308));
  EXPECT_FALSE(is_finite_number(std::nan("")));
  EXPECT_FALSE(is_finite_number(-std::numeric_limits<double>::infinity()));
  EXPECT_EQ(format_g(-std::nan(""), 6), "nan");
}

}  // namespace
}  // namespace acars
