// The simulator add-ons the controller installs at start-up: the toolbar panel package and the
// MobiFlight module into a Community folder that UserCfg.opt names, and no start-up install off
// Windows.
#include "acars/flight/controller/start_installs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "acars/common/files.hpp"
#include "acars/common/json.hpp"
#include "acars/common/thread.hpp"
#include "tests/flight/headless_controller.hpp"
#include "tests/support/env_var.hpp"
#include "tests/support/temp_dir.hpp"

namespace acars::flight {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// One simulator whose UserCfg.opt names a Community folder, and a carried MobiFlight module.
struct Simulator {
  acars::test::TempDir dir{"start-installs"};
  fs::path roaming = dir.path() / "roaming";
  fs::path community = dir.path() / "msfs" / "Community";
  fs::path vendor = dir.path() / "vendor";
  panel::sim_panel::Environment env{{"APPDATA", roaming.string()}};

  Simulator() {
    fs::create_directories(community);
    write(roaming / "Microsoft Flight Simulator" / "UserCfg.opt",
          "  InstalledPackagesPath \"" + community.parent_path().string() + "\"\n");
    const fs::path module = vendor / panel::wasm_module::kPackage;
    write(module / "manifest.json", R"({"package_version": "1.0.2"})");
    write(module / "layout.json", R"({"content": []})");
    write(module / "modules" / "StandaloneModule.wasm", std::string("\0asm", 4));
    write(vendor / panel::wasm_module::kLicense, "licence text");
  }
  fs::path panel() const { return community / panel::sim_panel::kPackage; }
  fs::path module() const { return community / panel::wasm_module::kPackage; }
};

TEST(StartInstalls, PutThePanelAndTheModuleIntoTheCommunityFolderOnce) {
  Simulator sim;
  std::vector<std::string> lines;
  install_sim_addons(
      sim.env, [&](const std::string& l) { lines.push_back(l); }, sim.vendor);
  EXPECT_EQ(lines, std::vector<std::string>{std::string(panel::sim_panel::kAddedLine)});
  EXPECT_EQ(parse_json(read_text(sim.panel() / "manifest.json"))["package_version"],
            panel::sim_panel::kVersion);
  EXPECT_EQ(panel::wasm_module::ours_unchanged(sim.module()), "1.0.2");
  EXPECT_EQ(read_text(sim.module() / "modules" / "StandaloneModule.wasm"), std::string("\0asm", 4));
  EXPECT_TRUE(fs::exists(sim.module() / panel::wasm_module::kLicense));

  // At the next start both are there already: nothing is written and nothing told.
  const auto panel_written = fs::last_write_time(sim.panel() / "manifest.json");
  const auto module_written = fs::last_write_time(sim.module() / panel::wasm_module::kMarker);
  lines.clear();
  install_sim_addons(
      sim.env, [&](const std::string& l) { lines.push_back(l); }, sim.vendor);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(fs::last_write_time(sim.panel() / "manifest.json"), panel_written);
  EXPECT_EQ(fs::last_write_time(sim.module() / panel::wasm_module::kMarker), module_written);
}

TEST(StartInstalls, AFailingPanelStillInstallsTheModule) {
  Simulator sim;
  // A file where the panel's folder would go: the panel cannot be written, the module still is.
  write(sim.panel(), "in the way");
  std::vector<std::string> lines;
  install_sim_addons(
      sim.env, [&](const std::string& l) { lines.push_back(l); }, sim.vendor);
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(fs::is_regular_file(sim.panel()));
  EXPECT_EQ(panel::wasm_module::ours_unchanged(sim.module()), "1.0.2");
}

TEST(StartInstalls, OnlyWindowsInstallsAtStartUp) {
  EXPECT_TRUE(installs_at_start(base::Platform::kWindows));
  EXPECT_FALSE(installs_at_start(base::Platform::kMacos));
  EXPECT_FALSE(installs_at_start(base::Platform::kOther));

  // This program's controller leaves the Community folder alone.
  Simulator sim;
  acars::test::EnvVar appdata("APPDATA", sim.roaming.string());
  {
    test::Rig rig;
    test::HeadlessController c(rig.services());
    c.drain();
    EXPECT_EQ(c.count<event::Log>(), 0);
  }
  // An install started by the set-up would have ended by now.
  EXPECT_TRUE(wait_for_daemons(15));
  EXPECT_TRUE(fs::is_empty(sim.community));
}

}  // namespace
}  // namespace acars::flight
