/*
 * Checks the translation layer from three sides: the compiled tables against the template, the
 * lookup and filling done by t(), and the rendering of structured texts, both stored as JSON and
 * live. The current language and the web view flag are shared by the whole process, so the tests
 * that switch them run on a fixture that puts both back. Where a test needs a translation, it
 * looks for the PO file on disk first and skips if there is none, while checks placed before that
 * point have already run in English. The helpers read the template and its placeholders on their
 * own, so that the module is not tested against itself.
 */
#include "acars/base/lang.hpp"
#include "acars/tracking/tracker_types.hpp"
#include "tests/support/test_paths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace acars::base {
namespace {

namespace fs = std::filesystem;

const fs::path kLangDir = fs::path(ACARS_SOURCE_DIR) / "acars" / "base" / "lang";
// Written out rather than taken from kLanguages. A new language has to be added here as well, or
// the table checks below do not run for it.
constexpr std::array<std::string_view, 5> kTranslated{"ar", "de", "fi", "fr", "it"};

// Takes what lies between the first and the last quote, so it serves both a line starting with
// msgid and a bare continuation line. The line must hold an opening and a closing quote. For
// example, msgid "say \"hi\"" gives say "hi".
std::string po_unquote(const std::string& line) {
  std::string out;
  const auto first = line.find('"');
  const auto last = line.rfind('"');
  for (std::size_t i = first + 1; i < last; ++i) {
    if (line[i] != '\\') {
      out += line[i];
      continue;
    }
    const char e = line[++i];
    // Other escaped characters stand for themselves, which covers \" and \\.
    out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
  }
  return out;
}

// The msgids of the translation template, header left out, in file order.
std::vector<std::string> template_keys() {
  std::ifstream in(kLangDir / "norvane.pot");
  // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function returning
  // void.
  EXPECT_TRUE(in) << "cannot read the template";
  std::vector<std::string> keys;
  std::string line;
  // True while quoted lines still belong to the last msgid. Without it the continuation lines of a
  // msgstr would be joined to the key before it.
  bool in_id = false;
  while (std::getline(in, line)) {
    if (line.rfind("msgid ", 0) == 0) {
      keys.push_back(po_unquote(line));
      in_id = true;
    } else if (line.rfind('"', 0) == 0 && in_id) {
      keys.back() += po_unquote(line);
    } else {
      in_id = false;
    }
  }
  // The PO header is an entry with an empty msgid at the top. It has to go, or each key would sit
  // one place behind its table entry.
  if (!keys.empty() && keys.front().empty()) keys.erase(keys.begin());
  return keys;
}

// The {name} placeholders of a text, written out here rather than taken
// from the module so that the two can be checked against each other.
std::multiset<std::string> placeholders(std::string_view text) {
  // The cast is needed because the bytes of UTF-8 text such as "…" can be negative as char, and
  // isalpha is undefined for those.
  auto start = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; };
  auto inner = [&](char c) { return start(c) || std::isdigit(static_cast<unsigned char>(c)); };
  std::multiset<std::string> names;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A name starts with a letter or underscore, so "{}" and "{1}" give nothing.
    if (text[i] != '{' || i + 1 >= text.size() || !start(text[i + 1])) continue;
    std::size_t end = i + 1;
    while (end < text.size() && inner(text[end])) ++end;
    // The name must run right up to the closing brace: "{a.b}" stops at the dot and is not
    // counted, while "{n} of {n}" gives two entries.
    if (end < text.size() && text[end] == '}')
      names.insert(std::string(text.substr(i + 1, end - i - 1)));
  }
  return names;
}

// Drops repeats, so a translation may use a placeholder more or less often than its key as long as
// the same names appear.
std::set<std::string> name_set(std::string_view text) {
  auto m = placeholders(text);
  return {m.begin(), m.end()};
}

// False for English too, which has no table because its keys are its texts.
bool has_table(std::string_view code) { return !texts(code).empty(); }

bool po_exists(std::string_view code) { return fs::exists(kLangDir / (std::string(code) + ".po")); }

// Skips when a language's PO file is not written yet; a PO file that exists
// but is not compiled in is a fault.
#define REQUIRE_LANGUAGE(code)                                                     \
  do {                                                                             \
    if (!po_exists(code)) GTEST_SKIP() << (code) << ".po is not written yet";      \
    ASSERT_TRUE(has_table(code)) << (code) << ".po exists but is not compiled in"; \
  } while (0)

// Starts each test in English without a web view, whatever ran before it.
class Lang : public ::testing::Test {
 protected:
  void SetUp() override {
    use_web_view(false);
    use("en");
  }
  // Also runs after a skip or a failed assertion. Tests outside this fixture do not reset
  // anything, so they rely on this to find English.
  void TearDown() override {
    use_web_view(false);
    use("en");
  }
};

TEST(LangTemplate, HoldsTheKeysOfTheTables) {
  const auto keys = template_keys();
  // The counts are pinned: a text added to or removed from the template means changing 909 here,
  // in TablesLoadOnceAcrossThreads and in the completeness test. The 227 below counts the keys
  // with at least one placeholder.
  ASSERT_EQ(keys.size(), 909u);
  EXPECT_EQ(std::count_if(keys.begin(), keys.end(),
                          [](const auto& k) { return !placeholders(k).empty(); }),
            227);
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size()) << "duplicate key";
  // Shows that the header was dropped and the file order kept.
  EXPECT_EQ(keys.front(), "{span} ago");
}

class LangTable : public ::testing::TestWithParam<std::string_view> {};

// Compares table and template entry by entry, by position. It reads texts(code) directly and never
// switches the current language, so it needs no reset afterwards.
TEST_P(LangTable, HoldsEveryKeyInOrderWithSoundTranslations) {
  const std::string_view code = GetParam();
  REQUIRE_LANGUAGE(code);
  const auto keys = template_keys();
  const auto& table = texts(code);
  // Must be fatal, since the loop indexes the table by the template's positions.
  ASSERT_EQ(table.size(), keys.size());
  // Words that a translation has to carry over unchanged whenever the key contains them.
  static constexpr std::array<std::string_view, 5> kKept{"ACARS", "PIREP", "EFB", "TCAS",
                                                         "Norvane"};
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const auto& [key, value] = table[i];
    SCOPED_TRACE(testing::Message() << code << " entry " << i << ": " << keys[i]);
    // Fatal, because after one shifted entry the following ones would fail as well and bury the
    // cause.
    ASSERT_EQ(key, keys[i]) << "key differs from the template";
    EXPECT_FALSE(value.empty());
    EXPECT_EQ(name_set(value), name_set(key)) << value;
    for (std::string_view word : kKept) {
      if (key.find(word) != std::string_view::npos) {
        EXPECT_NE(value.find(word), std::string_view::npos) << word << " lost in " << value;
      }
    }
  }
  // The platform is passed in, so the result does not depend on the machine. macOS is used because
  // it lists Arabic even without a web view.
  const auto list = available(Platform::kMacos, false);
  EXPECT_TRUE(
      std::any_of(list.begin(), list.end(), [&](const Language& l) { return l.code == code; }));
}

// The code becomes the end of the test's name, so a failure shows its language.
INSTANTIATE_TEST_SUITE_P(AllLanguages, LangTable, ::testing::ValuesIn(kTranslated),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(Lang, TranslatesAndFillsPlaceholders) {
  struct Case {
    std::string_view lang;
    std::string key;
    std::vector<std::pair<std::string, std::string>> values;
    bool with_values;
    std::string want;
  };
  // In the case "{a}{b} {c" with a = "{b}" and b = "B", {a} becomes "{b}", {b} becomes "B", and
  // "{c" stays because nothing closes it. Filling the result again would give "BB {c" instead.
  const std::vector<Case> cases{
      {"en", "{span} ago", {{"span", "5 min"}}, true, "5 min ago"},
      {"de", "{span} ago", {{"span", "5 min"}}, true, "vor 5 min"},
      // Not in the table: English, still filled.
      {"de", "Tower says {what}", {{"what", "hello"}}, true, "Tower says hello"},
      // No values: the text as it stands, braces and all.
      {"en", "{span} ago", {}, false, "{span} ago"},
      {"de", "{span} ago", {}, false, "vor {span}"},
      // A placeholder without a value stays; an unnamed value is ignored.
      {"en", "Signed in as {name}", {{"other", "x"}}, true, "Signed in as {name}"},
      // Values are never scanned again, and odd braces are plain text.
      {"en",
       "Connected to {name}, waiting for data…",
       {{"name", "{name} {x}"}},
       true,
       "Connected to {name} {x}, waiting for data…"},
      {"en", "{a}{b} {c", {{"a", "{b}"}, {"b", "B"}}, true, "{b}B {c"},
      {"en", "{} {1} {a.b} {a", {{"a", "A"}}, true, "{} {1} {a.b} {a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " " + c.key);
    if (c.lang != "en") {
      // Leaves the whole test, not just this case, so the cases after the first German one do not
      // run either.
      if (!po_exists(c.lang)) GTEST_SKIP() << c.lang << ".po is not written yet";
      use(c.lang);
      ASSERT_EQ(current(), c.lang);
    } else {
      use("en");
    }
    std::string got;
    // Passing no values is a different call from passing an empty list, hence the separate flag.
    if (!c.with_values) {
      got = t(c.key);
    } else if (c.values.size() == 1) {
      got = t(c.key, {{c.values[0].first, c.values[0].second}});
    } else if (c.values.size() == 2) {
      // The pairs are written out as braced lists, one branch per count. A case with three pairs
      // would fall through to the empty list below, so it needs a branch of its own.
      got = t(c.key,
              {{c.values[0].first, c.values[0].second}, {c.values[1].first, c.values[1].second}});
    } else {
      got = t(c.key, {});
    }
    EXPECT_EQ(got, c.want);
  }
}

// Whole floating-point values keep their ".0", which tells 2.0 from 2. Exponents appear at 1e16
// and below 0.0001: 0.0001 is still written out, 0.00001 reads "1e-05".
TEST_F(Lang, NumbersReadAsTheirDecimalText) {
  EXPECT_EQ(t("{n} min", {{"n", 5}}), "5 min");
  EXPECT_EQ(t("{n} min", {{"n", -12L}}), "-12 min");
  EXPECT_EQ(t("{n} min", {{"n", 0.5}}), "0.5 min");
  EXPECT_EQ(t("{n} min", {{"n", 2.0}}), "2.0 min");
  EXPECT_EQ(t("{n} min", {{"n", 1e16}}), "1e+16 min");
  EXPECT_EQ(t("{n} min", {{"n", 0.0001}}), "0.0001 min");
  EXPECT_EQ(t("{n} min", {{"n", 0.00001}}), "1e-05 min");
  EXPECT_EQ(t("{n} min", {{"n", 123456789u}}), "123456789 min");
  // A flag would otherwise turn silently into "1.0".
  static_assert(!std::is_constructible_v<Arg, bool>);
  static_assert(!std::is_constructible_v<Arg, char>);
}

TEST_F(Lang, OutsideTextIsLookedUpNeverFilled) {
  // A crew-centre message goes through t() without values.
  EXPECT_EQ(t("Call {ops} now {"), "Call {ops} now {");
  if (!po_exists("de")) GTEST_SKIP() << "de.po is not written yet";
  use("de");
  const std::string msg = "That code didn't work.";
  // Text from outside is still looked up. If the German table lacked this message, t() would
  // return it unchanged and the check would fail.
  EXPECT_NE(t(msg), msg);
}

// The user's setting is tried first, then the site's language, then English, and a code counts
// only if the list holds it. With "it" set, no site language and a list without Italian, the
// result is "en"; an empty setting is passed over in the same way.
TEST_F(Lang, ChoosesTheFirstAvailableLanguage) {
  const std::vector<Language> without_ar{
      {"en", "English"}, {"fr", "Français (Beta)"}, {"de", "Deutsch (Beta)"}};
  const std::vector<Language> all(kLanguages.begin(), kLanguages.end());
  using O = std::optional<std::string>;
  struct Case {
    O lang, site;
    const std::vector<Language>* list;
    std::string want;
  };
  const std::vector<Case> cases{
      {"ar", "de", &without_ar, "de"},  // Arabic setting on Linux: the site's German
      {"ar", "de", &all, "ar"},         // on macOS: Arabic
      {std::nullopt, "xx", &all, "en"},
      {std::nullopt, std::nullopt, &all, "en"},
      {"", "fr", &without_ar, "fr"},
      {"de", "fr", &without_ar, "de"},
      {"it", std::nullopt, &without_ar, "en"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(choose(c.lang, c.site, *c.list), c.want) << c.lang.value_or("-");
}

// Arabic depends on platform and window: macOS shows it in both, Windows only with a web view,
// other systems not at all. The remaining languages depend on nothing but their table.
TEST_F(Lang, OffersArabicOnlyWhereItCanBeShown) {
  struct Case {
    Platform platform;
    bool web_view;
    bool arabic;
  };
  const std::vector<Case> cases{
      {Platform::kMacos, false, true},  {Platform::kMacos, true, true},
      {Platform::kWindows, true, true}, {Platform::kWindows, false, false},
      {Platform::kOther, true, false},  {Platform::kOther, false, false},
  };
  for (const auto& c : cases) {
    const auto list = available(c.platform, c.web_view);
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.front().code, "en");
    // Always in the order of LANGUAGES, and only languages with a table.
    auto pos = kLanguages.begin();
    for (const auto& l : list) {
      // The search resumes at the previous hit, so a language listed before its place in
      // kLanguages is not found and pos ends at end().
      pos = std::find(pos, kLanguages.end(), l);
      ASSERT_NE(pos, kLanguages.end()) << l.code << " out of order";
      if (l.code != "en") {
        EXPECT_TRUE(has_table(l.code)) << l.code;
      }
    }
    const bool has_ar =
        std::any_of(list.begin(), list.end(), [](const auto& l) { return l.code == "ar"; });
    // Even where Arabic can be shown, it is offered only if its table is compiled in.
    EXPECT_EQ(has_ar, c.arabic && has_table("ar")) << int(c.platform) << c.web_view;
    for (std::string_view code : kTranslated) {
      if (code == "ar") continue;
      const bool listed =
          std::any_of(list.begin(), list.end(), [&](const auto& l) { return l.code == code; });
      EXPECT_EQ(listed, has_table(code)) << code;
    }
  }
}

TEST_F(Lang, UseFallsBackToEnglishOutsideTheList) {
  // On this system Arabic is never in the list, whatever the window.
  ASSERT_EQ(this_platform(), Platform::kOther);
  use_web_view(true);
  use("ar");
  EXPECT_EQ(current(), "en");
  EXPECT_FALSE(rtl());
  use("xx");
  EXPECT_EQ(current(), "en");
  if (!po_exists("de")) GTEST_SKIP() << "de.po is not written yet";
  use("de");
  EXPECT_EQ(current(), "de");
  EXPECT_FALSE(rtl());
  // Called without a list, choose() goes by what is available here. Arabic is not, so the site's
  // German wins.
  EXPECT_EQ(choose(std::string("ar"), std::string("de")), "de");
  // An empty code goes back to English instead of keeping the German set before.
  use("");
  EXPECT_EQ(current(), "en");
}

// Unknown and empty states both read as "filed". A sender is trimmed, and a blank one becomes
// "Dispatch".
TEST_F(Lang, PirepStatusAndSenderWords) {
  EXPECT_EQ(pirep_status("needs_reply"), "waiting for your reply");
  EXPECT_EQ(pirep_status("scoring"), "scoring…");
  EXPECT_EQ(pirep_status(""), "filed");
  EXPECT_EQ(pirep_status("archived"), "filed");
  EXPECT_EQ(sender("  \t "), "Dispatch");
  EXPECT_EQ(sender(" Ops desk "), "Ops desk");
  EXPECT_EQ(sender("Norvane"), "Norvane");
  if (!po_exists("de")) GTEST_SKIP() << "de.po is not written yet";
  use("de");
  EXPECT_EQ(pirep_status("needs_reply"), "wartet auf deine Antwort");
  EXPECT_EQ(pirep_status("nonsense"), t("filed"));
  // Needed beside the line above, which would also hold if both sides had stayed English.
  EXPECT_NE(t("filed"), "filed");
  EXPECT_EQ(sender(""), t("Dispatch"));
  EXPECT_EQ(sender(" Chief Pilot "), "Chief Pilot");
}

// Builds a text with the given number of templates inside one another, the innermost counting as
// the first: nest(1) is just "end", nest(8) wraps it seven times. Eight levels still render and
// nine are refused.
Json nest(int depth) {
  Json stored = Json::array({"end", Json::object()});
  for (int i = 1; i < depth; ++i) stored = Json::array({"{v}", Json{{"v", stored}}});
  return stored;
}

// A stored text is a pair of template and value map under "said"; if it cannot be rendered, the
// event's "text" is used, and without that an empty string. This is stricter than t(): a
// placeholder without a value, a lone brace or a fault in a nested text rejects the whole, instead
// of leaving the braces in place.
TEST_F(Lang, RendersStoredStructuredTexts) {
  const Json stall =
      Json::array({"Stall warning {where} ({detail})",
                   Json{{"where", Json::array({"at {altitude}", Json{{"altitude", "FL350"}}})},
                        {"detail", "250 kt"}}});
  struct Case {
    std::string name;
    Json event;
    std::string want;
  };
  const std::vector<Case> cases{
      {"nested", Json{{"said", stall}, {"text", "plain"}}, "Stall warning at FL350 (250 kt)"},
      {"numbers", Json{{"said", Json::array({"{n} min", Json{{"n", 5}}})}}, "5 min"},
      {"float", Json{{"said", Json::array({"{n} min", Json{{"n", 2.5}}})}}, "2.5 min"},
      {"braces in a value stay",
       Json{{"said", Json::array({"at {altitude}", Json{{"altitude", "{altitude}"}}})},
            {"text", "plain"}},
       "at {altitude}"},
      {"missing value",
       Json{{"said", Json::array({"at {altitude}", Json::object()})}, {"text", "plain"}}, "plain"},
      {"nested missing value",
       Json{{"said", Json::array({"at {altitude}",
                                  Json{{"altitude", Json::array({"{x}", Json::object()})}}})},
            {"text", "plain"}},
       "plain"},
      {"wrong kind of value",
       Json{{"said", Json::array({"{n} min", Json{{"n", true}}})}, {"text", "plain"}}, "plain"},
      {"null value",
       Json{{"said", Json::array({"{n} min", Json{{"n", nullptr}}})}, {"text", "plain"}}, "plain"},
      {"three items",
       Json{{"said", Json::array({"{n} min", Json{{"n", 1}}, 3})}, {"text", "plain"}}, "plain"},
      {"values not a map",
       Json{{"said", Json::array({"{n} min", Json::array({1})})}, {"text", "plain"}}, "plain"},
      {"template not a text", Json{{"said", Json::array({7, Json::object()})}, {"text", "plain"}},
       "plain"},
      {"lone brace", Json{{"said", Json::array({"50 {", Json::object()})}, {"text", "plain"}},
       "plain"},
      {"lone closing brace",
       Json{{"said", Json::array({"50 }", Json::object()})}, {"text", "plain"}}, "plain"},
      {"format spec", Json{{"said", Json::array({"{n:3}", Json{{"n", 1}}})}, {"text", "plain"}},
       "plain"},
      {"empty map still fills",
       Json{{"said", Json::array({"{span} ago", Json::object()})}, {"text", "p"}}, "p"},
      {"no braces, empty map",
       Json{{"said", Json::array({"Signed in", Json::object()})}, {"text", "p"}}, "Signed in"},
      {"no said", Json{{"text", "plain"}}, "plain"},
      {"nothing", Json::object(), ""},
      {"not a record", Json::array({1, 2}), ""},
      {"depth 8", Json{{"said", nest(8)}, {"text", "plain"}}, "end"},
      {"depth 9", Json{{"said", nest(9)}, {"text", "plain"}}, "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(said(c.event), c.want) << c.name;
  EXPECT_EQ(render_said(stall), "Stall warning at FL350 (250 kt)");
  // The lower-level call reports a refusal as nullopt, since it has no "text" to fall back on.
  EXPECT_EQ(render_said(nest(9)), std::nullopt);
}

TEST_F(Lang, RendersStructuredTextsInTheCurrentLanguage) {
  if (!po_exists("de")) GTEST_SKIP() << "de.po is not written yet";
  use("de");
  const Json stall =
      Json::array({"Stall warning {where} ({detail})",
                   Json{{"where", Json::array({"at {altitude}", Json{{"altitude", "FL350"}}})},
                        {"detail", "250 kt"}}});
  // The inner text is translated first and then put into the outer one, which is what said() has
  // to match below.
  const std::string where = t("at {altitude}", {{"altitude", "FL350"}});
  EXPECT_NE(where, "at FL350");
  EXPECT_EQ(said(Json{{"said", stall}}),
            t("Stall warning {where} ({detail})", {{"where", where}, {"detail", "250 kt"}}));
  // Rules out that both sides of the comparison above were simply English.
  EXPECT_NE(said(Json{{"said", stall}}), "Stall warning at FL350 (250 kt)");
  EXPECT_EQ(said(Json{{"said", Json::array({"{span} ago", Json{{"span", "5 min"}}})}}),
            "vor 5 min");
}

TEST_F(Lang, RendersLiveStructuredTexts) {
  using tracking::Said;
  const Said stall(
      "Stall warning {where} ({detail})",
      {{"where", Said("at {altitude}", {{"altitude", "FL350"}})}, {"detail", "250 kt"}});
  EXPECT_EQ(said(stall), "Stall warning at FL350 (250 kt)");
  // Without values a template shows as it stands, braces and all.
  EXPECT_EQ(said(Said("{span} ago")), "{span} ago");
  // Joined parts are rendered one by one and separated by ", ".
  EXPECT_EQ(said(Said::join({Said("{n} min", {{"n", 5}}), "on time"})), "5 min, on time");
  if (!po_exists("de")) GTEST_SKIP() << "de.po is not written yet";
  use("de");
  EXPECT_EQ(said(Said("{span} ago", {{"span", Said("{n} min", {{"n", 5}})}})), "vor 5 min");
  // A live text and its saved form must read the same, or a message would change its wording once
  // stored.
  EXPECT_EQ(said(stall), said(Json{{"said", stall.saved()}}));
  // str() does not follow the current language, so it differs from the German rendering.
  EXPECT_NE(said(stall), stall.str());
}

// One thread keeps switching the language while all eight translate and read the German table.
// Each result must be wholly German or wholly English, and the table must be complete whenever it
// is seen.
TEST_F(Lang, TablesLoadOnceAcrossThreads) {
  if (!po_exists("de")) GTEST_SKIP() << "de.po is not written yet";
  std::vector<std::jthread> threads;
  std::atomic<int> bad{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int n = 0; n < 200; ++n) {
        if (i == 0) use(n % 2 ? "de" : "en");
        const std::string s = t("{span} ago", {{"span", "5 min"}});
        if (s != "vor 5 min" && s != "5 min ago") ++bad;
        if (texts("de").size() != 909) ++bad;
      }
    });
  }
  // Destroying a jthread joins it, so the workers are done before the count is read. This cannot
  // be left to the end of the scope: the vector is declared before bad and would outlive the
  // counter its threads write to.
  threads.clear();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace acars::base
