#pragma once
// The machine fingerprint: a stable, anonymous identifier of this computer.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace acars::base {

// Hashed in front of every fingerprint; fixed for the product so a computer keeps its value.
inline constexpr std::string_view kFingerprintPrefix = "norvane-acars:";
static_assert(kFingerprintPrefix.size() == 14);
// The file in the user folder that keeps the value.
inline constexpr std::string_view kMachineIdName = "machine-id";

// The hardware identifier of this computer, trimmed; nothing when there is none.
std::optional<std::string> hardware_id();
// The first non-empty file of `files`, trimmed (how Linux keeps the identifier); nothing when none.
std::optional<std::string> hardware_id_in(const std::vector<std::filesystem::path>& files);
// Gives a hardware identifier or nothing.
using HardwareIdFn = std::function<std::optional<std::string>()>;

// 64 lower-case hex digits: SHA-256 of the prefix and "hw:" with the hardware identifier in
// lower case; without one the value kept in `folder`/machine-id, else one made from a random
// UUID and kept there. Never throws; a value that cannot be kept is still given. The
// composition root computes it once for the user folder and hands the value on.
std::string fingerprint(const std::filesystem::path& folder,
                        const HardwareIdFn& hardware = hardware_id);

}  // namespace acars::base
