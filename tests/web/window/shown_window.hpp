#pragma once
// The base of the web window's tests on an X screen: a home of its own, the embedded browser's
// switches for a root user on Xvfb, and screenshots into the build folder's artefacts/.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/env_var.hpp"
#include "tests/support/screen_grab.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_paths.hpp"

namespace acars::web::test {

template <class F>
bool web_within(double seconds, F done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

class ShownWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X screen: run under xvfb-run";
    std::filesystem::create_directories(artefacts_);
  }

  // The screen as a PNG artefact, and the colours ("#rrggbb") at the points ("x,y") asked.
  std::vector<std::string> grab(const std::string& name,
                                const std::vector<std::string>& points = {}) {
    return acars::test::grab_screen(artefacts_ / name, points);
  }

  acars::test::TempDir home_;
  acars::test::EnvVar config_{"XDG_CONFIG_HOME", (home_.path() / "config").string()};
  acars::test::EnvVar data_{"XDG_DATA_HOME", (home_.path() / "data").string()};
  // Chromium's sandbox cannot start as root, nor its GPU process on Xvfb.
  acars::test::EnvVar flags_{"QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu"};
  acars::test::EnvVar sandbox_{"QTWEBENGINE_DISABLE_SANDBOX", "1"};
  // No session bus: its start-up forks from Qt's bus thread (see the EFB window's test).
  acars::test::EnvVar bus_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"};
  std::filesystem::path artefacts_ = std::filesystem::path(ACARS_BINARY_DIR) / "artefacts";
};

}  // namespace acars::web::test
