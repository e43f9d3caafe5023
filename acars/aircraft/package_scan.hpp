#pragma once
// The simulator package that holds an aircraft title, and what its files tell: the package's
// folder name, the L-var names its files mention, and its version. The three answers are kept
// per title for the life of the process.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace acars::aircraft::package_scan {

// Suffixes of the files searched for "L:" names, and of the modules searched for words.
inline constexpr std::string_view kScanTextFiles[] = {".js",  ".cfg",  ".htm",
                                                      ".xml", ".html", ".json"};
inline constexpr std::string_view kScanModuleFiles[] = {".wasm", ".dll"};
// Configuration files that name aircraft titles.
inline constexpr std::string_view kScanConfigs[] = {"aircraft.cfg", "livery.cfg"};

// How much a scan of one package reads.
struct ScanLimits {
  // Bytes read per package at most, whole files only.
  std::uintmax_t max_bytes = 419430400;  // 400 MiB
  // Larger files are skipped.
  std::uintmax_t max_file = 167772160;  // 160 MiB
  // The scan stops at this many names.
  std::size_t max_names = 3000;
  // Bytes read at a time.
  std::size_t chunk = 8388608;  // 8 MiB
  // Bytes carried from one chunk to the next; longer than any name.
  std::size_t overlap = 128;
};

// Whether a word found in a module may be a switch's variable; empty takes every word.
using SwitchLike = std::function<bool(std::string_view word)>;
// The simulator's Community folders, asked for only when a title is not known yet.
using FolderSource = std::function<std::vector<std::filesystem::path>()>;

// The package among the sub-folders of `folders` (folder by folder, sorted by name) whose
// aircraft or livery configuration names `title` (case and runs of white space aside); a livery
// that names a base container resolves to the other package that holds that base aircraft.
// Nothing when none does. Unreadable files and packages are skipped; symbolic links inside a
// package are not followed.
std::optional<std::filesystem::path> find_package(
    std::string_view title, const std::vector<std::filesystem::path>& folders);

// L-var names mentioned in the package's files: "L:" names in its text files, words with an
// underscore that `switch_like` takes in its modules; each once, in the order found.
std::vector<std::string> names(const std::filesystem::path& package,
                               const SwitchLike& switch_like = {}, const ScanLimits& limits = {});

// The names of one file's bytes, added to `out` (skipping those in it already) up to `max`.
// `module` picks the module rule. Reads `chunk` bytes at a time from `read`, which fills the
// buffer it is given and answers how many bytes it put there (0 at the end).
void scan_stream(const std::function<std::size_t(char* into, std::size_t size)>& read, bool module,
                 const SwitchLike& switch_like, std::vector<std::string>& out, std::size_t max,
                 std::size_t chunk, std::size_t overlap = 128);

// The folder name of the package holding `title`; empty when none. Kept per title.
std::string package_name(std::string_view title, const FolderSource& folders);
// The names of the package holding `title`; kept per title (whatever `switch_like` was).
std::vector<std::string> names_for(std::string_view title, const FolderSource& folders,
                                   const SwitchLike& switch_like = {});
// The package's `package_version` from its manifest.json, cut to 40 characters; empty when
// none or when the file is not a JSON record. Kept per title.
std::string version_for(std::string_view title, const FolderSource& folders);

}  // namespace acars::aircraft::package_scan
