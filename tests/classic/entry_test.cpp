// The start-up's order, with every step a stand-in that records it ran.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acars/classic/entry.hpp"

namespace acars::classic::test {
namespace {

struct StartRun {
  std::vector<std::string> steps;
  int code = -1;
};

StartRun start_with(const std::vector<std::string>& args, bool lock_free = true) {
  StartRun run;
  auto& s = run.steps;
  StartSteps steps;
  steps.selftest_update = [&s](const std::string& build, const std::string& report) {
    s.push_back("selftest_update " + build + " " + report);
    return 11;
  };
  steps.selftest = [&s](const std::optional<std::string>& report) {
    s.push_back("selftest " + report.value_or("<stdout>"));
    return 12;
  };
  steps.efb = [&s] {
    s.push_back("efb");
    return 13;
  };
  // Never here: the web window is not wanted in this build.
  steps.web_program = [&s] { s.push_back("web program"); };
  steps.move_folder = [&s] {
    s.push_back("move");
    return base::FolderInUse{"/users/pilot/norvane-acars", "Your ACARS settings moved."};
  };
  steps.lock = [&s, lock_free](const std::filesystem::path& folder, double wait_s) {
    s.push_back("lock " + folder.string() + " " + std::to_string(static_cast<int>(wait_s)));
    return lock_free;
  };
  steps.tell_running = [&s] { s.push_back("already running"); };
  steps.diagnostics = [&s](const std::filesystem::path& logs, FrontEnds&) {
    s.push_back("diagnostics " + logs.string());
  };
  steps.dpi_aware = [&s] { s.push_back("dpi"); };
  steps.web = [&s](const base::FolderInUse&, FrontEnds&) {
    s.push_back("web");
    return std::optional<int>(14);
  };
  steps.classic = [&s](const base::FolderInUse& folder, FrontEnds&) {
    s.push_back("classic " + folder.note);
    return 0;
  };
  FrontEnds fronts;
  run.code = start(args, steps, fronts);
  return run;
}

const std::vector<std::string> kWindowRoad = {"move", "lock /users/pilot/norvane-acars 2",
                                              "diagnostics /users/pilot/norvane-acars/logs", "dpi",
                                              "classic Your ACARS settings moved."};

TEST(StartUp, EachCommandLineEndsInItsStep) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> steps;
    int code;
  };
  const std::vector<Case> cases = {
      {{"--selftest-update", "new", "r.txt"}, {"selftest_update new r.txt"}, 11},
      // Both self-tests: only the update one runs.
      {{"--selftest", "--selftest-update", "new", "r.txt"}, {"selftest_update new r.txt"}, 11},
      // One argument after it: ignored, the plain self-test runs.
      {{"--selftest", "r.txt", "--selftest-update", "new"}, {"selftest r.txt"}, 12},
      // The two arguments after it are taken by position, whatever they are.
      {{"--selftest-update", "--selftest", "r.txt"}, {"selftest_update --selftest r.txt"}, 11},
      {{"--selftest", "r.txt"}, {"selftest r.txt"}, 12},
      {{"--selftest"}, {"selftest <stdout>"}, 12},
      // Whatever follows is the report path.
      {{"--selftest", "--efb"}, {"selftest --efb"}, 12},
      {{"--efb", "--selftest"}, {"selftest <stdout>"}, 12},
      {{"--efb"}, {"efb"}, 13},
      {{}, kWindowRoad, 0},
      // One argument after --selftest-update and nothing else: the window starts.
      {{"--selftest-update", "new"}, kWindowRoad, 0},
      // Flags count only as whole arguments.
      {{"--selftest=r.txt", "--efb-window"}, kWindowRoad, 0},
      // The web window is not wanted here, so --classic changes nothing.
      {{"--classic"}, kWindowRoad, 0},
  };
  for (const auto& c : cases) {
    const StartRun run = start_with(c.args);
    EXPECT_EQ(run.steps, c.steps) << ::testing::PrintToString(c.args);
    EXPECT_EQ(run.code, c.code) << ::testing::PrintToString(c.args);
  }
}

TEST(StartUp, AnotherInstanceIsToldAndEndsWithZero) {
  const StartRun run = start_with({"--after-update"}, /*lock_free=*/false);
  EXPECT_EQ(run.steps, (std::vector<std::string>{"move", "lock /users/pilot/norvane-acars 60",
                                                 "already running"}));
  EXPECT_EQ(run.code, 0);
}

TEST(StartUp, TheWebWindowIsNotWantedInThisBuild) {
  EXPECT_FALSE(web_wanted({}));
  EXPECT_FALSE(web_wanted({"--classic"}));
}

TEST(CommandLine, OnlyThisProgramsAndTheToolkitsOptionsAreTaken) {
  struct Case {
    std::vector<std::string> args;
    bool go_on;
    int code;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{}, true, 0, ""},
      {{"--classic", "--after-update"}, true, 0, ""},
      {{"-platform", "offscreen", "--style=Fusion", "-reverse", "--display", ":1"}, true, 0, ""},
      // The diagnostic modes and the EFB window read their arguments themselves.
      {{"--selftest", "--bogus"}, true, 0, ""},
      {{"--efb", "--bogus"}, true, 0, ""},
      // Ignored with its one argument, as the start-up ignores it.
      {{"--classic", "--selftest-update", "new"}, true, 0, ""},
      {{"--version"}, false, 0, ""},
      {{"--classic", "--help"}, false, 0, ""},
      {{"--bogus", "--help"}, false, 0, ""},
      {{"--bogus", "--other"}, false, 2, "unknown option: --bogus\n"},
      {{"-style"}, false, 2, "-style needs a value\n"},
      {{"--efb-window"}, false, 2, "unknown option: --efb-window\n"},
      {{"report.txt"}, false, 2, "unexpected argument: report.txt\n"},
  };
  for (const Case& c : cases) {
    const CommandLine answer = read_command_line(c.args);
    EXPECT_EQ(answer.go_on, c.go_on) << ::testing::PrintToString(c.args);
    EXPECT_EQ(answer.exit_code, c.code) << ::testing::PrintToString(c.args);
    EXPECT_TRUE(answer.err.ends_with(c.err)) << answer.err;
    if (!c.go_on && c.code == 0) {
      EXPECT_FALSE(answer.out.empty());
    }
  }
}

TEST(CommandLine, TheToolkitsPlatformOptionNamesADisplay) {
  EXPECT_TRUE(display_named({"-platform", "offscreen"}));
  EXPECT_TRUE(display_named({"--platform=xcb"}));
}

TEST(FrontEnds, WithoutAFrontEndAnErrorIsOnlyLogged) {
  FrontEnds fronts;
  EXPECT_TRUE(fronts.empty());
  // Nothing to hand it to: no failure either.
  fronts.report(std::make_exception_ptr(std::runtime_error("x")), "trace");
  EXPECT_TRUE(fronts.empty());
}

}  // namespace
}  // namespace acars::classic::test
