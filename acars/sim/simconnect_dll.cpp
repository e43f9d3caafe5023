// The search for the SimConnect library and its digest check.
#include "acars/sim/simconnect_dll.hpp"

#include <cctype>
#include <cstdlib>
#include <system_error>

#include "acars/common/crypto.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/files.hpp"
#include "acars/common/text.hpp"

#ifndef ACARS_SIMCONNECT_SHA256
#define ACARS_SIMCONNECT_SHA256 ""
#endif

namespace acars::sim::simconnect_dll {

namespace {

// The library is a few megabytes; anything far larger is not it.
constexpr std::size_t kMaxLibraryBytes = std::size_t{64} << 20;

std::optional<std::string> process_env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The file's bytes; nullopt when it can't be read.
std::optional<std::string> file_bytes(const std::filesystem::path& path) {
  try {
    return read_bounded(path, kMaxLibraryBytes);
  } catch (const Error&) {
    return std::nullopt;
  }
}

bool is_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// The SDK folders the environment names, in kSdkEnv order, when set and absolute.
std::vector<std::filesystem::path> env_sdks(const Places& places) {
  std::vector<std::filesystem::path> out;
  auto env = places.env ? places.env : process_env;
  for (auto name : kSdkEnv) {
    auto value = env(name);
    if (value && !value->empty() && absolute_folder(*value)) out.push_back(sdk_library(*value));
  }
  return out;
}

}  // namespace

const std::set<std::string, std::less<>>& MICROSOFT_SDK() {
  static const std::set<std::string, std::less<>> kDigests = [] {
    std::set<std::string, std::less<>> out;
    const std::string digest = ascii_lower(strip(ACARS_SIMCONNECT_SHA256));
    if (!digest.empty()) out.insert(digest);
    return out;
  }();
  return kDigests;
}

bool absolute_folder(std::string_view folder) {
  const bool drive = folder.size() >= 3 && std::isalpha(static_cast<unsigned char>(folder[0])) &&
                     folder[1] == ':' && (folder[2] == '\\' || folder[2] == '/');
  const bool network = folder.starts_with("\\\\") || folder.starts_with("//");
  return drive || network || std::filesystem::path(folder).is_absolute();
}

std::filesystem::path sdk_library(const std::filesystem::path& sdk_folder) {
  return sdk_folder / kSdkLib[0] / kSdkLib[1] / kDll;
}

std::vector<std::filesystem::path> candidates(const Places& places) {
  std::vector<std::filesystem::path> out;
  out.push_back(places.program_dir / kVendor / kDll);
  for (auto& path : env_sdks(places)) out.push_back(std::move(path));
  for (const auto& dir : places.sdk_dirs) out.push_back(sdk_library(dir));
  return out;
}

std::optional<std::filesystem::path> find(const Places& places) {
  for (const auto& path : env_sdks(places)) {
    if (is_file(path) && microsofts(path, places.accepted) && reads_input_events(path)) return path;
  }
  // A copy the program cannot vouch for is never loaded, wherever it lies.
  for (const auto& path : candidates(places)) {
    if (is_file(path) && microsofts(path, places.accepted)) return path;
  }
  return std::nullopt;
}

bool reads_input_events(const std::filesystem::path& path) {
  auto bytes = file_bytes(path);
  if (!bytes) return false;
  for (auto name : kInputEvents) {
    if (bytes->find(name) == std::string::npos) return false;
  }
  return true;
}

bool microsofts(const std::filesystem::path& path,
                const std::set<std::string, std::less<>>& accepted) {
  if (accepted.empty()) return false;
  auto bytes = file_bytes(path);
  if (!bytes) return false;
  return accepted.count(hex_encode(sha256(*bytes))) > 0;
}

void load() {
  // The library is a Windows DLL called through its exports; no other system can load it.
  throw ConnectionFailure("SimConnect.dll not found (SimConnect needs Windows)");
}

}  // namespace acars::sim::simconnect_dll
