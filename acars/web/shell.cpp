/*
 * Settles the questions that come before a window opens: whether the page files are complete,
 * whether the web window is used, which ports to try and how large it opens. The choice runs from
 * built through available to wanted, and a request for the classic window overrides the rest.
 * Nothing is remembered between calls, so a changed environment variable or file counts at the
 * next call.
 */
#include "acars/web/shell.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "acars/base/config.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/fd.hpp"

namespace acars::web {

namespace fs = std::filesystem;

namespace {

// A variable that is set but empty counts as not set.
bool shell_env_set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

fs::path assets() { return base::program_dir() / "webui"; }

std::vector<std::string> missing_files(const fs::path& folder) {
  std::vector<std::string> missing;
  for (const std::string_view name : kPackaged) {
    std::error_code ec;
    // With the error code this does not throw on a file system error; a file that cannot be
    // examined is listed as missing.
    if (!fs::is_regular_file(folder / fs::path(name), ec)) missing.emplace_back(name);
  }
  return missing;
}

std::string files_check(const fs::path& folder) {
  const std::vector<std::string> missing = missing_files(folder);
  if (missing.empty()) return "web window: ok (" + std::to_string(kPackaged.size()) + " files)";
  std::string names;
  for (const std::string& name : missing) names += (names.empty() ? "" : ", ") + name;
  throw Failure("web window files missing: " + names);
}

bool built() noexcept { return ACARS_HAS_WEB_WINDOW != 0; }

bool available(bool built) {
#if defined(_WIN32) || defined(__APPLE__)
  return built;
#else
  return built && shell_env_set(kWebWindowVariable);
#endif
}

bool wanted(const std::vector<std::string>& args, bool available, const fs::path& folder) {
  if (std::find(args.begin(), args.end(), kClassicFlag) != args.end()) return false;
  if (shell_env_set(kClassicVariable)) return false;
  std::error_code ec;
  return available && fs::is_regular_file(folder / "index.html", ec);
}

bool wanted(const std::vector<std::string>& args) {
  return wanted(args, available(built()), assets());
}

bool loopback_binds(int port) {
  // The descriptor is closed on return, so the port is free again and another program may take it
  // before it is used.
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

std::vector<int> page_ports(std::string_view build) {
  const auto crc =
      ::crc32(0L, reinterpret_cast<const Bytef*>(build.data()), static_cast<uInt>(build.size()));
  // The remainder is 0 to 999, so the first port lies in 42001 to 43000 and the last candidate is
  // at most 43019. The same build text gives the same ports again.
  const int first = 42001 + static_cast<int>(crc % 1000);
  std::vector<int> ports;
  for (int port = first; port < first + 20; ++port) ports.push_back(port);
  return ports;
}

int page_port(std::string_view build, const std::function<bool(int)>& binds) {
  const std::vector<int> ports = page_ports(build);
  for (const int port : ports) {
    if (binds(port)) return port;
  }
  // This port has just failed the probe; the caller still gets a number, not a promise.
  return ports.front();
}

// At scale 1.25 the 1000 by 680 window becomes 1250 by 850.
Size full_size(double text_scale) {
  return {static_cast<int>(std::lround(kSize.width * text_scale)),
          static_cast<int>(std::lround(kSize.height * text_scale))};
}

}  // namespace acars::web
