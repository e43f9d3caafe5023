#pragma once
// Custody of the per-install secret: the key file ".key" in the user folder,
// protected by DPAPI, the macOS keychain, the Linux secret service or, when
// none serves, by owner-only permissions alone.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "acars/common/clock.hpp"
#include "acars/common/crypto.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/process.hpp"

namespace acars::crewcentre {

inline constexpr std::string_view kKeyName = ".key";
inline constexpr std::string_view kLostPrefix = ".key.lost-";
inline constexpr std::string_view kSparePrefix = ".key.spare-";
inline constexpr std::string_view kKeyMagic = "NORVANE-KEY-2\n";
inline constexpr std::string_view kKeychainService = "Norvane ACARS";
inline constexpr std::string_view kSecretApp = "norvane-acars";
inline constexpr double kKeychainTimeoutS = 15.0;
inline constexpr std::string_view kSecurityCommand = "/usr/bin/security";
// Windows errors that mean a DPAPI blob belongs to another account or computer:
// NTE_BAD_DATA, NTE_BAD_KEY_STATE, ERROR_INVALID_DATA.
inline constexpr std::array<std::uint32_t, 3> kDpapiNeverHere = {2148073477u, 2148073483u, 13u};
inline constexpr std::size_t kInstallSecretSize = 32;
static_assert(kKeyMagic.size() == 14);

// The key cannot be read now; a later attempt may succeed.
class KeyUnavailable : public Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "KeyUnavailable"; }
};

// The key can never be read on this computer and account.
class KeyLost : public Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "KeyLost"; }
};

// The systems whose key stores the custody knows.
enum class KeyOs { kLinuxDesktop = 1, kMacos, kWindows };

// What the custody needs of the system; tests replace parts of it.
struct VaultSystem {
  KeyOs os = KeyOs::kLinuxDesktop;
  // Starts a keystore command (the child-process seam).
  std::function<ProcessResult(const ProcessSpec&)> run;
  // An environment variable, or nullopt when unset.
  std::function<std::optional<std::string>(const std::string&)> env;
  // The full path of a program found on the search path, or nullopt.
  std::function<std::optional<std::string>(const std::string&)> find_program;
  // Protects (true) or opens (false) bytes with DPAPI; throws SystemFailure carrying
  // Windows' error code. Empty when the system has no DPAPI.
  std::function<std::string(std::string_view, bool)> dpapi;
  // Receives the custody's one info line for the program log.
  std::function<void(const std::string&)> log;

  // The running system: its own OS, run_process, the real environment and search
  // path, DPAPI only on Windows, and the program log.
  static const VaultSystem& native();
};

// A key file read back.
struct KeyRecord {
  SecretBytes secret;
  // Unix seconds when the secret was made (or the former raw file's time).
  double since = 0;
  // The form: "dpapi", "keychain", "secret-service" or "file".
  std::string how;
};

// The install key and what happened getting it.
struct InstallKey {
  SecretBytes secret;
  double since = 0;
  // "lost" when a key that can never be opened was just set aside, else empty.
  std::string note;
};

// The 32-byte install secret of `base` (made, adopted from `former_name` or read);
// throws KeyUnavailable, or SystemFailure from DPAPI.
InstallKey install_key(const std::filesystem::path& base, std::string_view former_name,
                       const Clock& wallclock, const VaultSystem& system = VaultSystem::native());

// A spare secret for a run whose ".key" cannot be read; throws KeyUnavailable.
SecretBytes spare_key(const std::filesystem::path& base, const Clock& wallclock,
                      const VaultSystem& system = VaultSystem::native());

// The secret of any key file; throws KeyUnavailable or KeyLost.
KeyRecord read_key(const std::filesystem::path& path,
                   const VaultSystem& system = VaultSystem::native());

// Protects (true) or opens (false) bytes with Windows DPAPI for this account;
// throws SystemFailure "Windows data protection failed" with the Windows error code,
// or SystemFailure (ENOSYS) on systems without DPAPI.
std::string dpapi(std::string_view bytes, bool protect);

// The purpose key: HMAC-SHA256 under `master` of a fixed label and `purpose`.
SecretBytes derive(std::string_view master, std::string_view purpose);

// A DPAPI look-alike for systems without it: blobs open only under the same
// `account` secret, and another account's blob fails with NTE_BAD_DATA.
std::function<std::string(std::string_view, bool)> standin_dpapi(std::string account);

namespace vault_testing {
// Called with each secret-holding file right after it is created, before its
// first byte is written; tests check its permissions there.
void set_created_hook(std::function<void(const std::filesystem::path&)> hook);
// Lets the once-per-process keychain log line be written again.
void reset_log_once();
}  // namespace vault_testing

}  // namespace acars::crewcentre
