#pragma once
// The MobiFlight event module the program carries, copied into the simulator's Community
// folders where none is installed or where the program's own copy is unchanged since it wrote
// it; a marker in each copy records who wrote it and every file's digest and time.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "acars/panel/sim_panel.hpp"

namespace acars::panel::wasm_module {

// The package's folder name.
inline constexpr std::string_view kPackage = "mobiflight-event-module";
// The marker in a copy the program wrote.
inline constexpr std::string_view kMarker = "norvane-installed.json";
// The module's licence, copied into each copy.
inline constexpr std::string_view kLicense = "MOBIFLIGHT-LICENSE.md";
// The marker's `by`.
inline constexpr std::string_view kBy = "Norvane";

using Environment = sim_panel::Environment;

// A file's SHA-256 (64 lower-case hex digits) and modification time in nanoseconds since 1970.
struct FileStamp {
  std::string sha256;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
// Path inside the package (forward slashes) to its stamp; the marker and licence left out.
using FileList = std::map<std::string, FileStamp>;

// The carried package folder and its version (empty when its manifest names none).
struct Carried {
  std::filesystem::path folder;
  std::string version;
};

// The acars/vendor folder beside the program.
std::filesystem::path vendor_dir();
// The carried package: a manifest that is a JSON object and a layout.json; nothing otherwise.
std::optional<Carried> carried(const std::filesystem::path& vendor = vendor_dir());
// The file list of a package folder; SystemFailure when it cannot be read.
FileList file_list(const std::filesystem::path& folder);
// The copy in a Community folder: its first folder named kPackage in any letter case.
std::optional<std::filesystem::path> find_copy(const std::filesystem::path& community);
// Whether a copy was written by the program and is unchanged since; its marker's version.
std::optional<std::string> ours_unchanged(const std::filesystem::path& copy);

// Renames a folder; throws std::filesystem::filesystem_error. Tests put failures in.
using Rename =
    std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)>;

// Installs where no copy is, or where ours is unchanged and of another version, staged beside
// the Community folder; answers the problems ("<Community folder>: <error kind>").
std::vector<std::string> install(const Environment& env = sim_panel::process_environment(),
                                 const std::filesystem::path& vendor = vendor_dir(),
                                 const Rename& rename = {});

// Deletes the copies that are ours and unchanged.
sim_panel::Removed uninstall(const Environment& env = sim_panel::process_environment());

}  // namespace acars::panel::wasm_module
