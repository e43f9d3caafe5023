#pragma once
// The machine fingerprint: a stable, anonymous identifier of this computer.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace acars::base {

// Hashed in front of every fingerprint; fixed for the product so a computer keeps its value.
inline constexpr std::string_view FINGERPRINT_PREFIX = "norvane-acars:";
static_assert(FINGERPRINT_PREFIX.size() == 14);
// The file in the user folder that keeps the value.
inline constexpr std::string_view MACHINE_ID_NAME = "machine-id";

// 64 lower-case hex digits: SHA-256 of the prefix and "hw:" with the hardware identifier in
// lower case; without one the kept value, else one made from a random UUID and kept in
// `folder`/machine-id. For the default folder (nullopt: the folder in use) it is computed
// once per process. Never throws; a value that cannot be kept is still given.
std::string fingerprint(std::optional<std::filesystem::path> folder = std::nullopt);

// The hardware identifier of this computer, trimmed; nothing when there is none.
std::optional<std::string> hardware_id();

namespace test_hooks {
// Replaces the files hardware_id() reads on Linux (nullopt restores the system's).
void set_machine_id_files(std::optional<std::vector<std::filesystem::path>> files);
// Forgets the value computed for the default folder.
void forget_fingerprint();
}  // namespace test_hooks

}  // namespace acars::base
