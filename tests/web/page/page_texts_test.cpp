#include "acars/web/page/page_texts.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "acars/base/lang.hpp"

namespace acars::web {
namespace {

TEST(PageTexts, TwoRepeatedTextsGiveOneKeyEach) {
  const std::set<std::string_view> distinct(kPageTexts.begin(), kPageTexts.end());
  EXPECT_EQ(distinct.size(), 351u);
  EXPECT_EQ(kPageTexts[3], "Simulator");
  EXPECT_EQ(kPageTexts[24], "Simulator");
  EXPECT_EQ(kPageTexts[316], "Remove");
  EXPECT_EQ(kPageTexts[350], "Remove");
  base::use("en");
  EXPECT_EQ(texts().size(), 351u);
}

TEST(PageTexts, EnglishMapsEachTextToItself) {
  base::use("en");
  const Json map = texts();
  for (const auto& [key, value] : map.items()) EXPECT_EQ(value, key);
}

TEST(PageTexts, AnotherLanguageComesFromItsTableWithPlaceholdersKept) {
  base::use("de");
  ASSERT_EQ(base::current(), "de");
  const Json map = texts();
  base::use("en");
  // Every page text is a key of the tables, so each has its own German text.
  for (std::string_view key : kPageTexts) {
    const std::string k(key);
    ASSERT_TRUE(map.contains(k)) << k;
    EXPECT_FALSE(map[k].get<std::string>().empty()) << k;
  }
  EXPECT_NE(map["Start flight"], "Start flight");
  EXPECT_NE(map["Sign in"], "Sign in");
  EXPECT_NE(map["{n} checks passed"].get<std::string>().find("{n}"), std::string::npos);
  EXPECT_NE(map["{n} checks passed"], "{n} checks passed");
}

}  // namespace
}  // namespace acars::web
