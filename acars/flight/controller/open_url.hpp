#pragma once
// Handing addresses and folders to the desktop's own opener.
#include <array>
#include <functional>
#include <string>
#include <string_view>

namespace acars::flight {

// Opens an address or a folder with the system's opener; throws SystemFailure when it cannot start.
using Opener = std::function<void(const std::string& target)>;

// The system's opener: the desktop's own program, started with an argument vector, never a shell.
void system_open(const std::string& target);

// The schemes open_url hands on.
inline constexpr std::array<std::string_view, 3> kOpenSchemes{"https", "http", "ms-windows-store"};

// Opens a web address in the system browser when its scheme is allowed; gives whether it did.
bool open_url(std::string_view url, const Opener& opener = system_open);

}  // namespace acars::flight
