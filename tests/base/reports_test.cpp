/*
 * Checks what a crash report contains and what is removed from it first. An exception or a plain
 * text becomes an error line and a trace, which are scrubbed of home folders, mail addresses and
 * secrets and then cut to a fixed length. The scrubbing, cutting and system naming are tested
 * alone before build() is tested as a whole, and the last test covers the record's JSON forms for
 * keeping and for sending.
 */
#include "acars/base/reports.hpp"

#include <gtest/gtest.h>

#include "acars/base/app.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/regex.hpp"
#include "acars/common/text.hpp"
#include "base_fixture.hpp"

namespace acars::base {
namespace {

using test::EnvVar;

TEST(Identity, VersionAndBuildHaveTheirShapes) {
  // Needs at least two number groups: "2.8" matches, "2" does not.
  EXPECT_TRUE(Regex(R"(\d+(\.\d+)+)").fullmatch(kAppVersion));
  EXPECT_TRUE(Regex(R"([0-9a-f]{12}-[0-9]{11})").fullmatch(kBuild)) << kBuild;
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(kDefaultUrl.rfind("https://", 0), 0u);
  EXPECT_NE(kDefaultUrl.back(), '/');
  for (const auto old : kOldUrls) {
    EXPECT_TRUE(Regex(R"(https://[a-z0-9.-]+/[a-z0-9_-]+)").fullmatch(old)) << old;
  }
}

TEST(Scrub, Table) {
  const std::string home = "/home/pilot";
  // The user's own home becomes "~", while other home folders keep their path and lose only the
  // name. "/Users/" is matched with its capital, the Windows form in any case. A run of 32
  // characters is hidden and one of 31 is not; dashes count, so 20 + 1 + 20 = 41 is hidden too. A
  // quoted value is hidden up to its real closing quote, past an escaped one, and "declined_keys"
  // is not taken for "key".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/home/pilot/.config/norvane-acars/app.log", "~/.config/norvane-acars/app.log"},
      {"open '/home/other/file.txt'", "open '/home/…/file.txt'"},
      {"/Users/jane/Library/x", "/Users/…/Library/x"},
      {"/users/jane/x", "/users/jane/x"},
      {R"(C:\Users\Jane\AppData\Roaming)", R"(C:\Users\…\AppData\Roaming)"},
      {R"(c:\\USERS\\bob\\x.txt)", R"(c:\\USERS\\…\\x.txt)"},
      {R"(D:\Documents and Settings\bob\x)", R"(D:\Documents and Settings\…\x)"},
      {R"("C:\Users\Jane Doe\x")", R"("C:\Users\… Doe\x")"},
      {"write bob.smith+acars@mail.example.co.uk now", "write <email> now"},
      {"Authorization: Bearer abc.def-ghi more", "Authorization: Bearer <hidden> more"},
      {"bearer\tzzz", "bearer\t<hidden>"},
      {"token=abc123 rest", "token=<hidden> rest"},
      {"apikey: s3cret", "apikey: <hidden>"},
      {"PASSWORD=hunter2", "PASSWORD=<hidden>"},
      {R"({"key": "abc", "password": "p\"w x", "declined_keys": ["x"]})",
       R"({"key": "<hidden>", "password": "<hidden>", "declined_keys": ["x"]})"},
      {R"({'api_key': 'abc def'})", R"({'api_key': '<hidden>'})"},
      {std::string(31, 'a') + " x", std::string(31, 'a') + " x"},
      {std::string(32, 'a') + " x", "<hidden> x"},
      {"id " + std::string(20, 'b') + "-" + std::string(20, 'c'), "id <hidden>"},
      {"é" + std::string(32, 'a'), "é" + std::string(32, 'a')},
      {"nothing personal", "nothing personal"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(scrub(in, home), out) << in;
  EXPECT_EQ(scrub("/ab/x", "/ab"), "/ab/x") << "a home of 3 characters or fewer is left alone";
}

TEST(Scrub, SecretsOnlyLeavesPathsAndAddresses) {
  EXPECT_EQ(scrub_secrets("GET /home/bob with Bearer xyz for a@b.example"),
            "GET /home/bob with Bearer <hidden> for a@b.example");
}

TEST(HeadTail, CutsByCharacters) {
  std::string whole;
  // 16000 characters are 32000 bytes here, so a limit counted in bytes would cut this text.
  for (int i = 0; i < 16000; ++i) whole += "é";
  EXPECT_EQ(head_tail(whole), whole);
  // 4000 + 1 + 12000 = 16001 characters, one over the limit. The first 4000 and the last 12000
  // stay, and the two-byte "é" between them is reported as 1 character.
  std::string text;
  for (int i = 0; i < 4000; ++i) text += "h";
  text += "é";
  for (int i = 0; i < 12000; ++i) text += "t";
  const std::string cut = head_tail(text);
  EXPECT_EQ(cut, std::string(4000, 'h') + "\n[... 1 characters left out ...]\n" +
                     std::string(12000, 't'));
}

TEST(OsName, Table) {
  struct Case {
    const char* system;
    const char* release;
    long build;
    const char* expect;
  };
  // Windows 11 also calls itself release 10, so the build number decides, from 22000 on. A build
  // of 0 is left out, as is an empty release, without a trailing space.
  const std::vector<Case> cases = {
      {"Windows", "10", 22000, "Windows 11 (build 22000)"},
      {"Windows", "10", 21999, "Windows 10 (build 21999)"},
      {"Windows", "10", 19045, "Windows 10 (build 19045)"},
      {"Windows", "10", 0, "Windows 10"},
      {"Linux", "6.1.0-18-amd64", 0, "Linux 6.1.0-18-amd64"},
      {"Darwin", "", 0, "Darwin"},
  };
  for (const auto& c : cases) EXPECT_EQ(os_name(c.system, c.release, c.build), c.expect);
  EXPECT_FALSE(os_name().empty());
}

// An error kind whose text carries more than its message.
class WithStatus : public Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "WithStatus"; }
  std::string text() const override { return std::string("HTTP 409: ") + what(); }
};

TEST(BuildReport, FieldsAreScrubbedAndCut) {
  // Must stay in scope while build() runs, since the home folder replaced by "~" comes from HOME.
  EnvVar home("HOME", "/home/pilot");
  const auto r = build(
      std::make_exception_ptr(BadValue("no file /home/pilot/x for bob@example.com")), {}, "msfs");
  EXPECT_EQ(r.error, "BadValue: no file ~/x for <email>");
  EXPECT_EQ(r.traceback, "Norvane ACARS " + std::string(kAppVersion) + " build " +
                             std::string(kBuild) + "\nBadValue: no file ~/x for <email>");
  EXPECT_EQ(r.version, kAppVersion);
  EXPECT_EQ(r.build, kBuild);
  EXPECT_EQ(r.os, os_name());
  EXPECT_EQ(r.sim, "msfs");
  EXPECT_FALSE(r.native);
  EXPECT_FALSE(r.kept_at);

  // A kind that adds to its message (the crew centre's status) is reported with the addition.
  const auto added =
      build(std::make_exception_ptr(WithStatus("This booking already has a PIREP.")));
  EXPECT_EQ(added.error, "WithStatus: HTTP 409: This booking already has a PIREP.");

  // A standard exception has no kind of its own, so its C++ type name takes that place.
  const auto std_error = build(std::make_exception_ptr(std::out_of_range("index 4")));
  EXPECT_EQ(std_error.error, "std::out_of_range: index 4");

  std::string words, trace;
  // Short words keep the text clear of the rule for long runs, which would shrink it before the
  // cut. 600 characters are cut to 300, and 20003 to 16000 with the end kept.
  for (int i = 0; i < 200; ++i) words += "ab ";
  for (int i = 0; i < 10000; ++i) trace += "z ";
  const auto long_one = build(words, trace + "END", std::string(50, 's'));
  EXPECT_EQ(utf8_length(long_one.error), 300u);
  EXPECT_EQ(utf8_length(long_one.traceback), 16000u);
  EXPECT_EQ(long_one.traceback.substr(long_one.traceback.size() - 3), "END");
  // The 50 letters come back as 40 and not as "<hidden>", so this field is cut but not scrubbed of
  // long runs.
  EXPECT_EQ(long_one.sim.size(), 40u);
}

TEST(CrashReportRecord, JsonRoundTripAndPendingRule) {
  CrashReport r{"Failure: x", "tb", "2.8.98", "b", "Linux", "", true, 1.5};
  const Json j = r.to_json();
  EXPECT_EQ(j["native"], true);
  EXPECT_EQ(j["kept_at"], 1.5);
  EXPECT_EQ(CrashReport::from_json(j), r);
  const Json sent = r.to_send();
  // Of the eight fields, native and kept_at stay on this computer. The empty sim is still sent,
  // which makes six.
  EXPECT_EQ(sent.size(), 6u);
  EXPECT_FALSE(sent.contains("native"));
  EXPECT_FALSE(sent.contains("kept_at"));
  // A record is accepted only if it is an object whose "error" is a non-empty string. Anything
  // else gives no report instead of an exception.
  for (const Json& bad :
       {Json::array(), Json{{"error", ""}}, Json{{"error", 3}}, Json{{"traceback", "x"}}}) {
    EXPECT_FALSE(CrashReport::from_json(bad)) << bad.dump();
  }
}

}  // namespace
}  // namespace acars::base
