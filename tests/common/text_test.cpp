#include "acars/common/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "acars/common/errors.hpp"

namespace acars {
namespace {

// Expected texts: each invalid sequence (each maximal part of one) becomes one U+FFFD.
TEST(Text, ReplacesEachInvalidSequence) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"\x61\x62\x63", "\x61\x62\x63"},
      {"\xc3\xa9", "\xc3\xa9"},
      {"\xff", "\xef\xbf\xbd"},
      {"\xc3", "\xef\xbf\xbd"},
      {"\x61\xc3", "\x61\xef\xbf\xbd"},
      {"\xe2\x82", "\xef\xbf\xbd"},
      {"\xe2\x82\xac", "\xe2\x82\xac"},
      {"\xe2\x82\x78", "\xef\xbf\xbd\x78"},
      {"\xe0\x80\xaf", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xf0\x9f\x98", "\xef\xbf\xbd"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xf1\x80\x80\xe1\x80\xc2\x78", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\x78"},
      {"\xf8\x88\x80\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"\x61\xf0\x9f\x98\x80\xff\x62", "\x61\xf0\x9f\x98\x80\xef\xbf\xbd\x62"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_replace_invalid(c.in), c.want);
    EXPECT_EQ(utf8_valid(c.in), c.in == c.want);
    EXPECT_TRUE(utf8_valid(utf8_replace_invalid(c.in)));
  }
}

TEST(Text, DecodeAndAppendRoundTrip) {
  for (char32_t cp :
       {U'\0', U'A', U'\u00e9', U'\u07ff', U'\u0800', U'\uffff', U'\U00010000', U'\U0010ffff'}) {
    std::string s;
    utf8_append(s, cp);
    char32_t back = 0;
    EXPECT_EQ(utf8_decode(s, 0, back), s.size());
    EXPECT_EQ(back, cp);
  }
  std::string bad;
  utf8_append(bad, 0xD800);
  utf8_append(bad, 0x110000);
  EXPECT_EQ(bad, "\xef\xbf\xbd\xef\xbf\xbd");
  char32_t cp = 0;
  EXPECT_EQ(utf8_decode("", 0, cp), 0u);
  EXPECT_EQ(utf8_decode("\xe2\x82", 0, cp), 0u);
}

TEST(Text, LengthAndCutAtCodePoints) {
  const std::string s = "a\xc3\xa9\xe2\x86\x92\xf0\x9f\x98\x80z";  // a é → 😀 z
  EXPECT_EQ(utf8_length(s), 5u);
  const std::pair<std::size_t, std::string> cuts[] = {
      {0, ""},
      {1, "a"},
      {2, "a\xc3\xa9"},
      {3, "a\xc3\xa9\xe2\x86\x92"},
      {4, "a\xc3\xa9\xe2\x86\x92\xf0\x9f\x98\x80"},
      {5, s},
      {99, s},
  };
  for (const auto& [n, want] : cuts) EXPECT_EQ(utf8_cut(s, n), want) << n;
  EXPECT_EQ(utf8_length("\xff\xfe"), 2u);
  EXPECT_EQ(utf8_cut("\xffxy", 2), "\xffx");
}

TEST(Text, Latin1BothWays) {
  EXPECT_EQ(latin1_to_utf8("caf\xe9 \xff\x7f"), "caf\xc3\xa9 \xc3\xbf\x7f");
  EXPECT_EQ(utf8_to_latin1("caf\xc3\xa9 \xc3\xbf"), "caf\xe9 \xff");
  EXPECT_EQ(utf8_to_latin1("\xe2\x86\x92x\xf0\x9f\x98\x80"), "?x?");
  EXPECT_EQ(utf8_to_latin1("a\xe2\x82z"), "a?z");  // a broken sequence is one '?'
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(utf8_to_latin1(latin1_to_utf8(all)), all);
}

TEST(Text, PlainLineShowsControlsAsEscapes) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"Cleared to land, runway 25R.", "Cleared to land, runway 25R."},
      {"Caf\xc3\xa9 \xe2\x86\x92 EDDF\tgate A12", "Caf\xc3\xa9 \xe2\x86\x92 EDDF\tgate A12"},
      // Retitle the window, clear the screen, then ring the bell.
      {"\x1b]0;owned\x07\x1b[2J\x1b[H", "\\x1b]0;owned\\x07\\x1b[2J\\x1b[H"},
      {"two\nlines\r\nand\rback", "two\\nlines\\r\\nand\\rback"},
      {std::string("nul\0del\x7f", 8), "nul\\x00del\\x7f"},
      // CSI and NEL written as the C1 code points, and a lone CSI byte that is no UTF-8.
      {"\xc2\x9b"
       "31m\xc2\x85",
       "\\u009b31m\\u0085"},
      {"\x9b"
       "31m",
       "\xef\xbf\xbd"
       "31m"},
      {"\xc2\xa0no-break\xc2\xbf", "\xc2\xa0no-break\xc2\xbf"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(plain_line(c.in), c.want) << c.in;
}

TEST(Text, AsciiHelpers) {
  EXPECT_EQ(ascii_lower("EDDF Caf\xc3\x89"), "eddf caf\xc3\x89");
  EXPECT_EQ(ascii_upper("eddf caf\xc3\xa9"), "EDDF CAF\xc3\xa9");
  EXPECT_EQ(strip(" \t\n x y \r\f\v"), "x y");
  EXPECT_EQ(lstrip("  x "), "x ");
  EXPECT_EQ(rstrip("  x "), "  x");
  EXPECT_EQ(strip("   "), "");
  EXPECT_TRUE(iequals("KjFk", "kjfk"));
  EXPECT_FALSE(iequals("kjfk", "kjf"));
  EXPECT_FALSE(iequals("\xc3\xa9", "\xc3\x89"));
  const std::pair<char, int> digits[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'F', 15},
                                         {'g', -1}, {'/', -1}, {':', -1}};
  for (auto [c, v] : digits) EXPECT_EQ(hex_digit(c), v) << c;
}

TEST(Text, SplitKeepsEveryEmptyPart) {
  using V = std::vector<std::string>;
  EXPECT_EQ(split("a,b,,c", ","), (V{"a", "b", "", "c"}));
  EXPECT_EQ(split("", ","), (V{""}));
  EXPECT_EQ(split("a::b::", "::"), (V{"a", "b", ""}));
  EXPECT_THROW(split("a", ""), BadValue);
  EXPECT_EQ(split_whitespace("  a \t b\n"), (V{"a", "b"}));
  EXPECT_EQ(split_whitespace("   "), V{});
  EXPECT_EQ(join({"a", "b", "c"}, ", "), "a, b, c");
  EXPECT_EQ(join({}, ", "), "");
}

}  // namespace
}  // namespace acars
