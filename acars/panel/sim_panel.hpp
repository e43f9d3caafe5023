#pragma once
// The toolbar panel package the simulator loads from its Community folders: its files (the page,
// the icons, the compiled panel file and the two JSON files), where the Community folders are,
// and the install and uninstall that touch only the program's own package.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace acars::panel::sim_panel {

// The package's folder name.
inline constexpr std::string_view kPackage = "norvane-acars-panel";
// Written into the manifest and compared at install.
inline constexpr std::string_view kVersion = "1.1.5";
inline constexpr std::string_view kPanelId = "PANEL_NORVANE_ACARS";
inline constexpr std::string_view kIcon = "ICON_TOOLBAR_NORVANE_ACARS";
inline constexpr std::string_view kPage = "html_ui/InGamePanels/NorvaneAcars/NorvaneAcars.html";
// The manifest's creator; uninstall removes only packages that name it.
inline constexpr std::string_view kCreator = "Norvane";
// Seconds from 1601-01-01 to 1970-01-01.
inline constexpr std::int64_t kFiletimeEpoch = 11644473600;
// The log line of an install that wrote a package.
inline constexpr std::string_view kAddedLine =
    "Added the Norvane panel to MSFS's toolbar. It appears the next time you start the simulator.";

// Path inside the package (forward slashes) to bytes, in the order they are written.
using Package = std::vector<std::pair<std::string, std::string>>;
// Environment variables by name; only LOCALAPPDATA and APPDATA are read.
using Environment = std::map<std::string, std::string>;
using Log = std::function<void(const std::string&)>;

// The page's three files as they stand in the tree (the script with the port 39510).
struct PageFiles {
  std::string_view html, js, css, icon;
};
PageFiles page_files();

// The package for a feed on `port` (0: 39510), dated `now_s` (unix seconds) in layout.json.
Package files(int port, double now_s);
// The same, dated now.
Package files(int port = 0);
// The compiled panel file.
std::string spb();

// LOCALAPPDATA and APPDATA of this process, where set.
Environment process_environment();
// The simulator settings files to look in, in order; each only where its variable is set.
std::vector<std::filesystem::path> user_cfgs(const Environment& env = process_environment());
// The Community folders the settings files name that exist, without repeats, in their order.
std::vector<std::filesystem::path> community_folders(
    const Environment& env = process_environment());
// The package_version of the package's manifest there; nothing when unreadable, not JSON or not
// an object.
std::optional<std::string> installed_version(const std::filesystem::path& community);

// Writes the package where another version (or none) is installed, the manifest last; answers
// the problems ("<Community folder>: <error kind>", at most 120 characters).
std::vector<std::string> install(const Environment& env, const Log& log, int port = 0);

// What uninstall removed and the problems met.
struct Removed {
  int removed = 0;
  std::vector<std::string> problems;
};
// Deletes the package folders whose manifest names the program as creator.
Removed uninstall(const Environment& env = process_environment());

namespace detail {
// The byte k(i) the panel file format masks text byte i with.
std::uint8_t mask_byte(std::size_t i);
// A GUID written as text, in the byte order the panel file stores it.
std::string guid_bytes(std::string_view guid);
// The InstalledPackagesPath of a settings file's text, or nothing.
std::optional<std::string> installed_packages_path(std::string_view text);
}  // namespace detail

}  // namespace acars::panel::sim_panel
