// The built program acars-desktop: its self-test on this machine and a second start.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "acars/base/app.hpp"
#include "acars/base/instance.hpp"
#include "acars/common/process.hpp"
#include "tests/crewcentre/devcrew_fixture.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_paths.hpp"

namespace acars::classic::test {
namespace {

namespace fs = std::filesystem;
using crewcentre::test::devcrew;

// The program copied beside the test CA: it trusts the bundle beside itself, so TLS
// verification stays on.
class ProgramTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so the program, the CA bundle and the config
  // folder set up here are not shared between tests. A failed ASSERT here also keeps the test body
  // from running.
  void SetUp() override {
    devcrew().reset();
    const char* built = test_paths::built("acars-desktop");
    ASSERT_NE(built, nullptr);
    program = dir.path() / "acars-desktop";
    std::error_code ec;
    // A hard link cannot cross file systems, so the temporary folder may refuse one. The error
    // code overload reports that without throwing, and the next line copies the program instead.
    fs::create_hard_link(built, program, ec);
    if (ec) fs::copy_file(built, program);
    fs::copy_file(devcrew().ca_file(), dir.path() / "ca-bundle.pem");
    // Only the parent folder is made. The program's own norvane-acars folder stays absent, so a
    // test can check that a run did not create it.
    fs::create_directories(dir.path() / "config");
  }
  // Runs the program to its end in an environment built in layers: the inherited one, minus the
  // display variables, plus the fixture's values, then `add`. With `display` false the program
  // finds no display variable at all.
  ProcessResult run(const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& add = {}, bool display = true) const {
    ProcessSpec spec;
    spec.argv = {program.string()};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    auto env = inherited_env();
    // Removed in both modes: a desktop session on the test machine would otherwise give the
    // program a real display, and the tests that need none would depend on where they run.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.erase(name);
    if (display) env["QT_QPA_PLATFORM"] = "offscreen";
    env["XDG_CONFIG_HOME"] = (dir.path() / "config").string();
    env["NORVANE_SELFTEST_URL"] = devcrew().https_base() + "/generate_204";
    // Applied last, so a test's value replaces the fixture's. The offline test relies on this to
    // swap the self-test address.
    for (const auto& [k, v] : add) env[k] = v;
    spec.env = env;
    spec.timeout_s = 60;
    return run_process(spec);
  }
  // A file that cannot be opened reads as an empty text, not as an error. A check that something
  // is absent therefore needs another beside it that finds an expected line.
  std::string read(const fs::path& path) const {
    std::stringstream s;
    s << std::ifstream(path).rdbuf();
    return s.str();
  }
  acars::test::TempDir dir;
  fs::path program;
};

TEST_F(ProgramTest, TheSelftestPassesWithTheLinesOfThisSystem) {
  // Scripted before the program starts, because the self-test makes its request while run() is
  // waiting for it to end.
  devcrew().script({{"path", "/generate_204"}}, {{"status", 204}});
  const fs::path report = dir.path() / "r.txt";
  const ProcessResult r = run({"--selftest", report.string()});
  EXPECT_EQ(r.exit_code, 0) << r.stderr_data;
  const std::string text = read(report);
  // The searched text spans several lines, so it pins the order of the checks and that nothing
  // stands between them, as well as each result. It stops at the bracket, leaving the rest of that
  // line open.
  EXPECT_NE(text.find("\nmodules: ok\nMSFS panel: ok\ncabin sounds: ok ("), std::string::npos)
      << text;
  EXPECT_NE(text.find("\nencryption: ok\nwindow toolkit: ok\nhttps: ok (204)\n"), std::string::npos)
      << text;
  for (const char* windows_only : {"EFB window", "web window", "SimConnect", "FSUIPC"}) {
    EXPECT_EQ(text.find(windows_only), std::string::npos) << windows_only;
  }
  // No user folder is made by a self-test.
  EXPECT_FALSE(fs::exists(dir.path() / "config" / "norvane-acars"));
}

TEST_F(ProgramTest, WhereTheWebWindowRunsTheSelftestChecksTheProgramsOfTheBrowser) {
  const char* web = test_paths::built("acars-desktop-web");
  const char* efb = test_paths::built("acars-efb");
  if (web == nullptr || efb == nullptr) GTEST_SKIP() << "this build has no Qt WebEngine";
  devcrew().script({{"path", "/generate_204"}}, {{"status", 204}});
  // The recursive option matters: without it, copying a folder takes only the files directly
  // inside it and leaves out its subfolders.
  fs::copy(fs::path(test_paths::built("acars-desktop")).parent_path() / "webui",
           dir.path() / "webui", fs::copy_options::recursive);
  // Puts a built program beside the one under test under its own file name, the name by which the
  // report refers to it.
  auto place = [this](const char* built) {
    const fs::path to = dir.path() / fs::path(built).filename();
    std::error_code ec;
    fs::create_hard_link(built, to, ec);
    if (ec) fs::copy_file(built, to);
  };
  place(web);
  const fs::path report = dir.path() / "r.txt";
  // Without the EFB window's program beside it the check fails and names that program.
  ProcessResult r = run({"--selftest", report.string()}, {{"NORVANE_WEB_WINDOW", "1"}});
  EXPECT_EQ(r.exit_code, 1) << r.stderr_data;
  std::string text = read(report);
  // The web window's own check passes in this same run, which leaves the missing program as the
  // reason for the exit code of 1.
  EXPECT_NE(text.find("\nweb window: ok (19 files)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("acars-efb does not start"), std::string::npos) << text;
  place(efb);
  // Each self-test asks the crew centre once.
  devcrew().script({{"path", "/generate_204"}}, {{"status", 204}});
  r = run({"--selftest", report.string()}, {{"NORVANE_WEB_WINDOW", "1"}});
  EXPECT_EQ(r.exit_code, 0) << r.stderr_data;
  text = read(report);
  EXPECT_TRUE(text.ends_with(
      "\nweb window: ok (19 files)\nweb window programs: ok (acars-desktop-web, acars-efb)\n"))
      << text;
}

TEST_F(ProgramTest, TheSelftestWithoutAPathPrintsTheReportAndAFailureGivesOne) {
  devcrew().script({{"path", "/generate_204"}}, {{"status", 500}});
  const ProcessResult r = run({"--selftest"});
  EXPECT_EQ(r.exit_code, 1);
  // Searching backwards from position 0 can match only at the very start, so this checks that the
  // output begins with the title.
  EXPECT_EQ(r.stdout_data.rfind("Norvane ACARS ", 0), 0u) << r.stdout_data;
  EXPECT_NE(r.stdout_data.find("500"), std::string::npos) << r.stdout_data;
}

TEST_F(ProgramTest, AnUpdateSelftestFlagWithOneArgumentIsIgnored) {
  devcrew().script({{"path", "/generate_204"}}, {{"status", 204}});
  const fs::path report = dir.path() / "r.txt";
  // The update flag needs two arguments after it and gets only "new-build", so the plain self-test
  // runs. The report at r.txt shows which of the two ran.
  const ProcessResult r = run({"--selftest", report.string(), "--selftest-update", "new-build"});
  EXPECT_EQ(r.exit_code, 0) << r.stderr_data;
  EXPECT_NE(read(report).find("https: ok (204)"), std::string::npos);
}

TEST_F(ProgramTest, ASecondStartIsToldTheProgramRunsAndEndsWithZero) {
  const fs::path folder = dir.path() / "config" / "norvane-acars";
  fs::create_directories(folder);
  // The test itself plays the first instance. The folder must be the one the program derives from
  // XDG_CONFIG_HOME, and `held` must outlive the run, or the program would find the lock free and
  // go on starting.
  auto held = base::InstanceLock::acquire(folder, 0);
  ASSERT_TRUE(held && held->held());
  // No display: the text goes to standard error.
  const ProcessResult r = run({}, {}, /*display=*/false);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.stderr_data.find(
                "ACARS is already running on this computer. Use the window that's already open."),
            std::string::npos)
      << r.stderr_data;
  // It gave up before logging started.
  EXPECT_FALSE(fs::exists(folder / "logs" / "app.log"));
}

TEST_F(ProgramTest, HelpVersionAndAnUnknownOptionAnswerWithoutAWindow) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string err;
  };
  // Built from the program's version constant, so a new version needs no change here.
  const std::string version = "acars-desktop (Norvane ACARS) " + std::string(base::kAppVersion);
  const std::vector<Case> cases = {
      {{"--help"}, 0, "Usage: acars-desktop [OPTIONS]", ""},
      {{"-h"}, 0, "--selftest [REPORT]", ""},
      {{"--version"}, 0, version + "\n", ""},
      // The toolkit's own option and its value are taken.
      {{"-platform", "offscreen", "--version"}, 0, version, ""},
      {{"--classic", "--bogus"}, 2, "", "acars-desktop: error: unknown option: --bogus\n"},
      {{"flight.json"}, 2, "", "acars-desktop: error: unexpected argument: flight.json\n"},
  };
  for (const Case& c : cases) {
    // No display: none of these needs one.
    const ProcessResult r = run(c.args, {}, /*display=*/false);
    EXPECT_EQ(r.exit_code, c.code) << ::testing::PrintToString(c.args) << r.stderr_data;
    EXPECT_NE(r.stdout_data.find(c.out), std::string::npos) << r.stdout_data;
    // An answer uses one stream only: help and version leave standard error empty, and a refused
    // command line leaves standard output empty.
    if (c.err.empty()) {
      EXPECT_EQ(r.stderr_data, "");
    } else {
      EXPECT_NE(r.stderr_data.find(c.err), std::string::npos) << r.stderr_data;
      EXPECT_EQ(r.stdout_data, "");
    }
  }
  EXPECT_FALSE(fs::exists(dir.path() / "config" / "norvane-acars"));
}

TEST_F(ProgramTest, AStartWithoutADisplaySaysSoAndEndsWithOne) {
  const ProcessResult r = run({}, {}, /*display=*/false);
  EXPECT_EQ(r.exit_code, 1) << r.stderr_data;
  EXPECT_NE(r.stderr_data.find("there is no display to show the window on"), std::string::npos)
      << r.stderr_data;
  // Reinstalling would not bring a display, so the message must not suggest it.
  EXPECT_EQ(r.stderr_data.find("Reinstalling"), std::string::npos) << r.stderr_data;
}

TEST_F(ProgramTest, TheSelftestWithoutADisplayWritesItsFailedCheck) {
  devcrew().script({{"path", "/generate_204"}}, {{"status", 204}});
  const fs::path report = dir.path() / "r.txt";
  const ProcessResult r = run({"--selftest", report.string()}, {}, /*display=*/false);
  EXPECT_EQ(r.exit_code, 1) << r.stderr_data;
  const std::string text = read(report);
  // The failure follows directly after the encryption line, so the checks before it are still
  // reported and the failed one reaches the file despite the exit code of 1.
  EXPECT_NE(text.find("\nencryption: ok\nFailure: no display to open a window on"),
            std::string::npos)
      << text;
}

TEST_F(ProgramTest, AnOffLineSelftestEndsWithTheReportsOwnFailureLine) {
  // A local port nobody listens on.
  const ProcessResult r =
      run({"--selftest"}, {{"NORVANE_SELFTEST_URL", "https://127.0.0.1:1/generate_204"}});
  EXPECT_EQ(r.exit_code, 1);
  const std::string& text = r.stdout_data;
  // The toolkit check still passes offline; only the request fails. `at` is the newline before the
  // toolkit line, and the search below starts there to reach the https line.
  const std::size_t at = text.find("\nwindow toolkit: ok\nhttps: failed (");
  ASSERT_NE(at, std::string::npos) << text;
  // The failure line is the report's last line, whole.
  const std::string last = text.substr(text.find("https: failed (", at));
  // The first newline must also be the last character. For "https: failed (x)\n", 18 characters
  // long, it is found at 17, which is the size minus one; any further line would make the size
  // larger.
  EXPECT_EQ(last.find('\n'), last.size() - 1) << last;
  EXPECT_TRUE(last.ends_with(")\n")) << last;
  // The report is meant for people, so the name of an error type must not show up in it.
  EXPECT_EQ(text.find("ConnectionFailure"), std::string::npos) << text;
}

}  // namespace
}  // namespace acars::classic::test
