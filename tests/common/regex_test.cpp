#include "acars/common/regex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "acars/common/errors.hpp"

namespace acars {
namespace {

TEST(Regex, SearchMatchFullmatch) {
  struct Case {
    const char* pattern;
    const char* subject;
    const char* search;  // nullptr: no match
    const char* match;
    bool full;
  };
  const Case cases[] = {
      {"\\d+", "ab 123 45", "123", nullptr, false},
      {"\\d+", "123", "123", "123", true},
      {"[A-Z]{4}", "EDDF", "EDDF", "EDDF", true},
      {"[A-Z]{4}", "to EDDFX", "EDDF", nullptr, false},
      {"a|ab", "ab", "a", "a", true},  // fullmatch backtracks into the longer branch
      {"\\w+", "caf\xc3\xa9!", "caf\xc3\xa9", "caf\xc3\xa9", false},  // UCP: é is a word character
      {"^x$", "x\n", "x", "x", false},  // $ matches before a final newline too
      {"", "", "", "", true},
  };
  for (const auto& c : cases) {
    Regex re(c.pattern);
    auto s = re.search(c.subject);
    ASSERT_EQ(s.has_value(), c.search != nullptr) << c.pattern << " / " << c.subject;
    if (s) {
      EXPECT_EQ(s->group(), c.search) << c.pattern;
    }
    auto m = re.match(c.subject);
    ASSERT_EQ(m.has_value(), c.match != nullptr) << c.pattern << " / " << c.subject;
    if (m) {
      EXPECT_EQ(m->group(), c.match) << c.pattern;
    }
    EXPECT_EQ(re.fullmatch(c.subject).has_value(), c.full) << c.pattern << " / " << c.subject;
  }
}

TEST(Regex, OptionsAndPositions) {
  EXPECT_TRUE(Regex("eddf", {.ignore_case = true}).fullmatch("EdDf"));
  EXPECT_TRUE(Regex("\xc3\xa9t\xc3\xa9", {.ignore_case = true}).fullmatch("\xc3\x89T\xc3\x89"));
  EXPECT_TRUE(Regex("^b$", {.multiline = true}).search("a\nb\nc"));
  EXPECT_FALSE(Regex("^b$").search("a\nb\nc"));
  EXPECT_TRUE(Regex("a.b", {.dot_all = true}).fullmatch("a\nb"));
  EXPECT_FALSE(Regex("a.b").fullmatch("a\nb"));
  Regex re("\\d");
  auto m = re.search("a1b2", 2);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->start(), 3u);
  EXPECT_FALSE(re.match("a1b2", 2));
  EXPECT_TRUE(re.match("a1b2", 1));
  EXPECT_FALSE(re.search("a1", 5));
}

TEST(Regex, CapturesByIndexAndName) {
  Regex re(R"((?<icao>[A-Z]{4})(?:/(?<rwy>\d{2}[LRC]?))?( !)?)");
  EXPECT_EQ(re.group_count(), 3u);
  auto m = re.search("dep EDDF/25C arr");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->size(), 4u);
  EXPECT_EQ(m->group("icao"), "EDDF");
  EXPECT_EQ(m->group("rwy"), "25C");
  EXPECT_EQ(m->group(1), "EDDF");
  EXPECT_EQ(m->start(2), 9u);
  EXPECT_EQ(m->end(2), 12u);
  EXPECT_FALSE(m->matched(3));
  EXPECT_EQ(m->group(3), "");
  EXPECT_EQ(m->start(3), std::string_view::npos);
  EXPECT_EQ(m->group("nope"), "");
  EXPECT_FALSE(m->matched("nope"));
  EXPECT_EQ(m->group(99), "");
  auto n = re.search("KJFK");
  ASSERT_TRUE(n);
  EXPECT_TRUE(n->matched("icao"));
  EXPECT_FALSE(n->matched("rwy"));
}

TEST(Regex, CompileErrorsGiveTheOffset) {
  for (const char* bad : {"(abc", "a{2,1}", "[z-a]", "(?<n>a)(?<n>b)", "\\"}) {
    try {
      Regex re(bad);
      ADD_FAILURE() << bad;
    } catch (const BadValue& e) {
      EXPECT_NE(std::string(e.what()).find("at offset"), std::string::npos) << e.what();
    }
  }
  try {
    Regex re("ab(cd");
  } catch (const BadValue& e) {
    EXPECT_NE(std::string(e.what()).find("at offset 5"), std::string::npos) << e.what();
  }
}

TEST(Regex, CatastrophicBacktrackingIsNoMatchNotAHang) {
  Regex re(R"(^(\w+\s?)*$)");
  std::string evil(64, 'a');
  evil += '!';
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(re.search(evil));
  EXPECT_EQ(re.sub(evil, "x"), evil);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  EXPECT_TRUE(re.search("aaaa bbb"));
}

TEST(Regex, HittingTheMatchLimitCountsAsNoMatch) {
  std::string subject;
  for (int i = 0; i < 200; ++i) subject += "ab";
  subject += "c";
  EXPECT_TRUE(Regex("(?:a|b)*c").fullmatch(subject));
  const Regex tight("(?:a|b)*c", {.match_limit = 5});
  EXPECT_FALSE(tight.fullmatch(subject));
  EXPECT_FALSE(tight.match(subject));
}

TEST(Regex, InvalidSubjectIsNoMatch) {
  Regex re("a");
  EXPECT_FALSE(
      re.search("\xff"
                "a"));
  EXPECT_FALSE(
      re.search("\xc3\xa9"
                "a",
                1));  // offset inside a character
}

TEST(Regex, FindAllAndSub) {
  Regex digits("\\d+");
  std::vector<std::string> got;
  for (const auto& m : digits.find_all("a1b22c333")) got.emplace_back(m.group());
  EXPECT_EQ(got, (std::vector<std::string>{"1", "22", "333"}));
  // Empty matches: \d* over "a1\xe9" finds '', '1', '' and ''.
  Regex star("\\d*");
  got.clear();
  for (const auto& m : star.find_all("a1\xc3\xa9")) got.emplace_back(m.group());
  EXPECT_EQ(got, (std::vector<std::string>{"", "1", "", ""}));
  EXPECT_EQ(digits.sub("a1b22", "#"), "a#b#");
  EXPECT_EQ(Regex("(\\w)(\\d)").sub("a1 b2", "$2$1"), "1a 2b");
  EXPECT_EQ(Regex("(?<x>\\d)").sub("a1", "<${x}>$$"), "a<1>$");
  EXPECT_EQ(Regex("(a)|b").sub("ab", "[$1]"), "[a][]");
  EXPECT_EQ(digits.sub("none", "#"), "none");
  EXPECT_THROW(digits.sub("1", "$9"), BadValue);
  EXPECT_EQ(
      digits.sub("a1b22", [](const RegexMatch& m) { return std::to_string(m.group().size()); }),
      "a1b2");
  std::string longer(5000, 'x');
  EXPECT_EQ(Regex("x").sub(longer, "yy"), std::string(10000, 'y'));
}

TEST(Regex, OnePatternManyThreads) {
  static const Regex kRe(R"((\d+)-(\d+))");
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        std::string s = "x" + std::to_string(t) + "-" + std::to_string(i) + "y";
        auto m = kRe.search(s);
        if (!m || m->group(1) != std::to_string(t) || m->group(2) != std::to_string(i)) ++bad;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST(Regex, MovedPatternStillWorks) {
  Regex a("b+");
  Regex b = std::move(a);
  EXPECT_EQ(b.search("abbbc")->group(), "bbb");
  EXPECT_EQ(b.pattern(), "b+");
}

}  // namespace
}  // namespace acars
