// The self-test's checks against the development crew centre standing in for the public
// endpoint that answers 204.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "acars/base/app.hpp"
#include "acars/cabin/sound.hpp"
#include "acars/classic/selftest.hpp"
#include "tests/crewcentre/devcrew_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace acars::classic::test {
namespace {

using crewcentre::test::devcrew;

class SelftestTest : public ::testing::Test {
 protected:
  void SetUp() override { devcrew().reset(); }
  SelftestSettings settings() const {
    SelftestSettings s;
    s.https_url = devcrew().https_base() + "/generate_204";
    s.tls = crewcentre::Tls::with_bundle(devcrew().ca_file());
    s.timeout_s = 5;
    s.window_toolkit = [this] { ++toolkit_checks; };
    return s;
  }
  mutable int toolkit_checks = 0;
};

TEST_F(SelftestTest, EveryCheckOfThisSystemPassesInItsOrder) {
  devcrew().script({{"path", "/generate_204"}}, {{"status", 204}});
  const SelftestReport report = run_selftest(settings());
  ASSERT_TRUE(report.passed) << report.text();
  const std::string backend = cabin::choose_backend(base::this_platform())->name();
  ASSERT_EQ(report.lines.size(), 8u) << report.text();
  EXPECT_EQ(report.lines[0], "Norvane ACARS " + std::string(base::kAppVersion) + " build " +
                                 std::string(base::kBuild));
  EXPECT_EQ(report.lines[1], "modules: ok");
  EXPECT_EQ(report.lines[2], "MSFS panel: ok");
  EXPECT_EQ(report.lines[3], "cabin sounds: ok (" + backend + ")");
  EXPECT_EQ(report.lines[4].rfind("Ogg Vorbis: ok (", 0), 0u);
  // 800 samples of 16 bits after a 44-byte header.
  EXPECT_EQ(report.lines[4], "Ogg Vorbis: ok (1644 bytes of WAV)");
  EXPECT_EQ(report.lines[5], "encryption: ok");
  EXPECT_EQ(report.lines[6], "window toolkit: ok");
  EXPECT_EQ(report.lines[7], "https: ok (204)");
  EXPECT_EQ(toolkit_checks, 1);
  EXPECT_EQ(report.text().back(), '\n');
  EXPECT_EQ(report.text().find("\n\n"), std::string::npos);
}

TEST_F(SelftestTest, AnErrorStatusFailsTheRunWithItsDescriptionLast) {
  devcrew().script({{"path", "/generate_204"}}, {{"status", 503}});
  const SelftestReport report = run_selftest(settings());
  EXPECT_FALSE(report.passed);
  ASSERT_EQ(report.lines.size(), 8u);
  EXPECT_NE(report.lines.back().find("503"), std::string::npos) << report.lines.back();
}

TEST_F(SelftestTest, AnUntrustedCertificateFailsTheRun) {
  SelftestSettings s = settings();
  s.tls = crewcentre::Tls::system_only();
  const SelftestReport report = run_selftest(s);
  EXPECT_FALSE(report.passed);
  EXPECT_EQ(report.lines.size(), 8u);
  EXPECT_EQ(report.lines[6], "window toolkit: ok");
}

TEST_F(SelftestTest, AFailedCheckStopsTheRun) {
  devcrew().script({{"path", "/generate_204"}}, {{"status", 204}});
  SelftestSettings s = settings();
  s.window_toolkit = [] { throw Failure("no display"); };
  const SelftestReport report = run_selftest(s);
  EXPECT_FALSE(report.passed);
  ASSERT_EQ(report.lines.size(), 7u);
  EXPECT_EQ(report.lines.back(), "Failure: no display");
  // The HTTPS check never ran.
  EXPECT_EQ(devcrew().requests().size(), 0u);
}

TEST_F(SelftestTest, TheReportGoesToItsFileAndTheCodeTellsTheResult) {
  acars::test::TempDir dir;
  const std::string path = (dir.path() / "r.txt").string();
  std::ofstream(path) << "an older report that is longer than the new one\n\n\n\n\n\n\n\n\n\n";
  devcrew().script({{"path", "/generate_204"}}, {{"status", 204}});
  EXPECT_EQ(selftest(path, settings()), 0);
  std::stringstream written;
  written << std::ifstream(path).rdbuf();
  EXPECT_EQ(written.str().rfind("Norvane ACARS ", 0), 0u);
  EXPECT_NE(written.str().find("https: ok (204)\n"), std::string::npos);
  EXPECT_EQ(written.str().find("older"), std::string::npos);
  devcrew().script({{"path", "/generate_204"}}, {{"status", 404}});
  EXPECT_EQ(selftest(path, settings()), 1);
}

TEST_F(SelftestTest, AnUpdateSelftestThatCannotStartWritesUpdateFailed) {
  acars::test::TempDir dir;
  const std::string report = (dir.path() / "u.txt").string();
  // The test binary is no packaged copy: the updater refuses, and says why.
  EXPECT_EQ(selftest_update((dir.path() / "missing-build").string(), report), 1);
  std::stringstream written;
  written << std::ifstream(report).rdbuf();
  EXPECT_EQ(written.str().rfind("update failed\n", 0), 0u) << written.str();
  EXPECT_GT(written.str().size(), std::string("update failed\n").size());
}

}  // namespace
}  // namespace acars::classic::test
