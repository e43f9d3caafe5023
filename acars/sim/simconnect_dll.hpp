#pragma once
// Finding and loading the simulator's client library. Only a copy whose SHA-256 is
// accepted is ever taken; this build has no loader, so `load` always fails.
#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace acars::sim::simconnect_dll {

inline constexpr std::string_view kDll = "SimConnect.dll";
// Under the folder that holds the program's files.
inline constexpr std::string_view kVendor = "acars/vendor/simconnect";
inline constexpr std::array<std::string_view, 2> kSdkEnv{"MSFS2024_SDK", "MSFS_SDK"};
inline constexpr std::array<std::string_view, 2> kSdkDirs{"C:\\MSFS 2024 SDK", "C:\\MSFS SDK"};
inline constexpr std::array<std::string_view, 2> kSdkLib{"SimConnect SDK", "lib"};
inline constexpr std::array<std::string_view, 3> kInputEvents{"SimConnect_EnumerateInputEvents",
                                                              "SimConnect_GetInputEvent",
                                                              "SimConnect_SubscribeInputEvent"};

// The accepted SHA-256 digests (64 lower-case hex digits) of the SDK's build of the
// library, fixed when the program is built; empty when the build was given none.
const std::set<std::string, std::less<>>& MICROSOFT_SDK();

// Where the library may be, injected so a test can build the whole search in a folder.
struct Places {
  // The folder that holds the program's files.
  std::filesystem::path program_dir;
  // The environment; nullopt for an unset variable. Default: the process's.
  std::function<std::optional<std::string>(std::string_view)> env;
  std::vector<std::string> sdk_dirs{kSdkDirs.begin(), kSdkDirs.end()};
  std::set<std::string, std::less<>> accepted = MICROSOFT_SDK();
};

// Whether a folder value is absolute as a Windows path (drive and root, or a network
// path) or as a path of this system.
bool absolute_folder(std::string_view folder);
// The library path inside an SDK folder.
std::filesystem::path sdk_library(const std::filesystem::path& sdk_folder);
// The ordered candidate paths: the program's own copy, the SDKs the environment names,
// the SDK folders at the drive root.
std::vector<std::filesystem::path> candidates(const Places& places);
// The library to load: an environment SDK's copy when it is accepted and has input events,
// else the first candidate that is a file with an accepted digest; nullopt when none is.
std::optional<std::filesystem::path> find(const Places& places);
// Whether the file holds all three kInputEvents names; false when it can't be read.
bool reads_input_events(const std::filesystem::path& path);
// Whether the file's SHA-256 is in `accepted`; false when it can't be read.
bool microsofts(const std::filesystem::path& path,
                const std::set<std::string, std::less<>>& accepted = MICROSOFT_SDK());

// Loads the library. Throws ConnectionFailure "SimConnect.dll not found (...)" with the
// system's reason; on this system always "(SimConnect needs Windows)".
void load();

}  // namespace acars::sim::simconnect_dll
