#pragma once
// A temporary user environment for the base tests: its own HOME and XDG_CONFIG_HOME, and a
// program folder of its own for the shipped settings files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "acars/base/config.hpp"
#include "acars/base/machine.hpp"
#include "tests/support/env_var.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_paths.hpp"

namespace acars::base::test {

namespace fs = std::filesystem;

// The helper program the lock, crash and save-loop tests run as a second process.
inline const char* base_probe() { return acars::test_paths::built("base_probe"); }

using acars::test::EnvVar;

class BaseEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = root_ / "home";
    xdg_ = root_ / "xdg";
    prog_ = root_ / "prog";
    fs::create_directories(home_);
    fs::create_directories(xdg_);
    fs::create_directories(prog_);
    home_var_.emplace("HOME", home_.string());
    xdg_var_.emplace("XDG_CONFIG_HOME", xdg_.string());
  }
  void TearDown() override {
    files_.reset();
    xdg_var_.reset();
    home_var_.reset();
  }

  static void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Sets the file's modification time `seconds` away from now.
  static void age(const fs::path& p, int seconds) {
    fs::last_write_time(p, fs::file_time_type::clock::now() + std::chrono::seconds(seconds));
  }

  // The settings files of the user folder, the shipped files in the test's program folder;
  // made at the first use, over the user folder as the environment gives it then.
  SettingsFiles& files() {
    if (!files_) files_ = std::make_unique<SettingsFiles>(user_folder(), prog_);
    return *files_;
  }

  acars::test::TempDir dir_{"acars-base"};
  fs::path root_ = dir_.path();
  fs::path home_, xdg_, prog_;
  std::optional<EnvVar> home_var_, xdg_var_;
  std::unique_ptr<SettingsFiles> files_;
};

}  // namespace acars::base::test
