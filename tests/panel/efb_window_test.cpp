// The EFB window process seam: what it is started with and what it reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "acars/common/errors.hpp"
#include "acars/panel/efb_window.hpp"
#include "tests/support/env_var.hpp"
#include "tests/support/test_paths.hpp"

namespace acars::panel {
namespace {

TEST(EfbWindow, TheProgramItselfWithTheEfbOptionOnly) {
  const EfbWindow own;
  EXPECT_FALSE(own.available()) << "no embedded browser on this system";
  EXPECT_EQ(own.command(), (std::vector<std::string>{
                               std::filesystem::read_symlink("/proc/self/exe").string(), "--efb"}));
  EXPECT_EQ(EfbWindow("/opt/norvane/acars").command(),
            (std::vector<std::string>{"/opt/norvane/acars", "--efb"}));
}

TEST(EfbWindow, HandOverLines) {
  EXPECT_EQ(hand_over("https://c.example/efb/app?t=1", "https://c.example/efb", "de"),
            "https://c.example/efb/app?t=1\n{\"fallback\": \"https://c.example/efb\", \"lang\": "
            "\"de\"}\n");
  EXPECT_EQ(hand_over("https://c.example/efb", "", "en"),
            "https://c.example/efb\n{\"fallback\": \"https://c.example/efb\", \"lang\": \"en\"}\n")
      << "no fallback: the address itself";
  // A line break would let the address write the process's second line.
  EXPECT_THROW(hand_over("https://c.example/efb\n{\"fallback\": \"https://x.example\"}", "", "en"),
               BadValue);
  EXPECT_THROW(hand_over("https://c.example/efb", "https://c.example/\refb", "en"), BadValue);
}

TEST(EfbWindow, SafeAddresses) {
  struct Case {
    const char* url;
    bool safe;
  };
  for (const Case& c : std::vector<Case>{
           {"https://crew.norvane.app/efb/app?t=one&airline=x", true},
           {"https://crew.norvane.app:8443/efb#top", true},
           {"http://127.0.0.1:39510/efb", true},
           {"http://localhost/efb", true},
           {"http://evil.example/", false},
           {"http://user:pw@127.0.0.1/efb", false},
           {"https:///efb", false},
           {"https://crew.norvane.app/efb app", false},
           {"https://crew.norvane.app/efb\t", false},
           {"javascript:alert(1)", false},
           {"file:///etc/passwd", false},
           {"", false},
       })
    EXPECT_EQ(safe_url(c.url), c.safe) << c.url;
}

TEST(EfbWindow, OnlyWebAddressesLeaveForTheSystemBrowser) {
  EXPECT_TRUE(opens_in_browser("https://charts.example/egll?x=1"));
  EXPECT_TRUE(opens_in_browser("http://weather.example/"));
  for (const char* url : {"file:///etc/passwd", "steam://run/1", "mailto:ops@example.com",
                          "javascript:alert(1)", "data:text/html,hi", "https:///nohost", ""})
    EXPECT_FALSE(opens_in_browser(url)) << url;
}

TEST(EfbWindow, TheHandOverAsTheProcessReadsIt) {
  struct Case {
    std::string input;
    std::optional<EfbHandOver> read;
  };
  const std::string link = "https://c.example/efb/app?t=1";
  const std::vector<Case> cases{
      {link + "\n{\"fallback\": \"https://c.example/efb\", \"lang\": \"de\"}\n",
       EfbHandOver{link, "https://c.example/efb", "de"}},
      {"  " + link + " \r\n{\"lang\": \"ar\"}\r\n", EfbHandOver{link, link, "ar"}},
      // A missing, empty or broken second line, or one that is no object: no extras.
      {link, EfbHandOver{link, link, "en"}},
      {link + "\n\n", EfbHandOver{link, link, "en"}},
      {link + "\n{\"fallback\": \n", EfbHandOver{link, link, "en"}},
      {link + "\n[\"https://c.example/efb\", \"de\"]\n", EfbHandOver{link, link, "en"}},
      // Each extra on its own: an unsafe fallback and an unknown language are dropped.
      {link + "\n{\"fallback\": \"http://evil.example/\", \"lang\": \"fi\"}\n",
       EfbHandOver{link, link, "fi"}},
      {link + "\n{\"fallback\": \"https://c.example/efb\", \"lang\": \"xx\"}\n",
       EfbHandOver{link, "https://c.example/efb", "en"}},
      {link + "\n{\"fallback\": 7, \"lang\": null}\n", EfbHandOver{link, link, "en"}},
      // An address that may not be shown: nothing, whatever follows.
      {"http://evil.example/\n{\"fallback\": \"https://c.example/efb\"}\n", std::nullopt},
      {"https:///efb\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.input);
    const std::optional<EfbHandOver> got = read_hand_over(in);
    ASSERT_EQ(got.has_value(), c.read.has_value()) << c.input;
    if (!got) continue;
    EXPECT_EQ(got->address, c.read->address) << c.input;
    EXPECT_EQ(got->fallback, c.read->fallback) << c.input;
    EXPECT_EQ(got->lang, c.read->lang) << c.input;
  }
}

TEST(EfbWindow, TheStorageFolderIsTheUserFoldersEfb) {
  acars::test::EnvVar config("XDG_CONFIG_HOME", "/home/pilot/.config");
  EXPECT_EQ(storage_folder(), std::filesystem::path("/home/pilot/.config/norvane-acars/efb"));
}

TEST(EfbWindow, HelpOnTheCrewCentresHostWithTheLanguagesAnchor) {
  EXPECT_EQ(help_address("https://crew.example/efb?airline=x", "de"),
            "https://crew.example/help/acars-troubleshooting?hl=de#"
            "das-efb-fenster-verbindet-sich-nicht");
  EXPECT_EQ(help_address("https://crew.example/efb", "en"),
            "https://crew.example/help/acars-troubleshooting#the-efb-window-can-t-connect");
  EXPECT_EQ(help_address("http://127.0.0.1:8080/efb", "ar"),
            "http://127.0.0.1:8080/help/acars-troubleshooting?hl=ar#"
            "%D9%86%D8%A7%D9%81%D8%B0%D8%A9-%D8%A7%D9%84%D9%80-efb-%D9%84%D8%A7-"
            "%D8%AA%D8%AA%D8%B5%D9%84");
  EXPECT_EQ(help_address("https://crew.example/efb", "fr"),
            "https://crew.example/help/acars-troubleshooting?hl=fr#"
            "la-fen%C3%AAtre-efb-n-arrive-pas-%C3%A0-se-connecter");
  EXPECT_EQ(help_address("https:///efb", "de"), std::nullopt);
  EXPECT_EQ(help_address("not an address", "de"), std::nullopt);
}

std::string efb_golden(const std::string& name) {
  std::ifstream in(std::filesystem::path(ACARS_TEST_DATA) / name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(EfbWindow, TheErrorPageInEnglishGermanAndArabic) {
  const std::string retry = "https://crew.norvane.app/efb/app?t=one-time&airline=blue";
  const std::string fallback = "https://crew.norvane.app/efb?airline=blue";
  for (const char* lang : {"en", "de", "ar"}) {
    const std::string name = std::string("efb_error_") + lang + ".html";
    EXPECT_EQ(error_page(retry, fallback, "ERR_NAME_NOT_RESOLVED", lang), efb_golden(name)) << name;
  }
}

TEST(EfbWindow, MarkupInTheHostOrCodeIsShownAsText) {
  const std::string page =
      error_page("https://a.example/efb?x=\"><script>", "https://a<b>.example/efb",
                 "<img src=x onerror=alert(1)>", "en");
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_NE(page.find("<bdi>a&lt;b&gt;.example</bdi>"), std::string::npos);
  EXPECT_NE(page.find("<bdi><code>&lt;img src=x onerror=alert(1)&gt;</code></bdi>"),
            std::string::npos);
  EXPECT_NE(page.find("href=\"https://a.example/efb?x=&quot;&gt;&lt;script&gt;\""),
            std::string::npos);
  // No host: the crew centre in words, and no help link.
  const std::string hostless = error_page("https:///efb", "", "Timeout", "de");
  EXPECT_NE(hostless.find("<bdi>the crew centre</bdi>"), std::string::npos);
  EXPECT_EQ(hostless.find("acars-troubleshooting"), std::string::npos);
}

TEST(EfbWindow, TryAgainGoesToTheFallbackOnceAPageHasLoaded) {
  EfbNavigation navigation(
      EfbHandOver{"https://c.example/efb/app?t=once", "https://c.example/efb", "de"});
  EXPECT_EQ(navigation.finished(false, "OperationCanceled"), std::nullopt);
  EXPECT_EQ(navigation.finished(false, "Unknown"), std::nullopt);
  EXPECT_EQ(navigation.finished(false, "ERR_TIMED_OUT"),
            error_page("https://c.example/efb/app?t=once", "https://c.example/efb", "ERR_TIMED_OUT",
                       "de"));
  EXPECT_FALSE(navigation.loaded()) << "a failure is no page";
  EXPECT_EQ(navigation.finished(true, ""), std::nullopt);
  EXPECT_EQ(navigation.finished(false, "ERR_TIMED_OUT"),
            error_page("https://c.example/efb", "https://c.example/efb", "ERR_TIMED_OUT", "de"))
      << "a one-time link works once";
}

}  // namespace
}  // namespace acars::panel
