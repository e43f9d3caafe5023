// The EFB process itself (acars-efb): what it refuses before any window, and how the launcher
// sees that. Its window is shown under Xvfb by tests/panel/window/.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "acars/common/process.hpp"
#include "acars/panel/efb_window.hpp"
#include "tests/support/test_paths.hpp"

namespace acars::panel {
namespace {

TEST(EfbProcess, AnAddressItMayNotShowEndsItWithTwoAndNoWindow) {
  const char* efb = test_paths::built("acars-efb");
  if (efb == nullptr) GTEST_SKIP() << "this build has no Qt WebEngine";
  // No display: a process that tried to open a window would fail otherwise.
  std::map<std::string, std::string> env = inherited_env();
  env.erase("DISPLAY");
  env.erase("WAYLAND_DISPLAY");
  for (const std::string input :
       {"http://evil.example/\n", "http://evil.example/",
        "https:///efb\n{\"fallback\": \"https://c.example/efb\"}\n", "javascript:alert(1)\n", ""}) {
    ProcessSpec spec;
    spec.argv = {efb, std::string(kEfbFlag)};
    spec.env = env;
    spec.stdin_data = input;
    spec.timeout_s = 30;
    const ProcessResult result = run_process(spec);
    EXPECT_EQ(result.exit_code, kEfbRefused) << input << result.stderr_data;
    EXPECT_EQ(result.stderr_data, "") << input;
  }
}

TEST(EfbProcess, TheLauncherSeesTheRefusalWithinFourSeconds) {
  const char* efb = test_paths::built("acars-efb");
  if (efb == nullptr) GTEST_SKIP() << "this build has no Qt WebEngine";
  const EfbWindow window(efb);
  // A loaded machine can hold one process start past the launcher's wait; three in a row are
  // not load but a refusal that comes too late.
  std::optional<int> code;
  for (int attempt = 0; attempt < 3 && code != kEfbRefused; ++attempt)
    code = window.open_window("http://evil.example/", "", "en").wait_for(4);
  EXPECT_EQ(code, kEfbRefused);
}

}  // namespace
}  // namespace acars::panel
