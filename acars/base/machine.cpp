/*
 * Gives the computer a 64-digit hex identifier that stays the same from run to run. compute()
 * takes the hardware id when the callback yields one, else the value kept in the folder, else a
 * random one, hashes it unless it is the kept value, and writes the result back when the file
 * holds something else. fingerprint() runs that under a process-wide lock and turns a failure into
 * a random value. hardware_id() has one branch per system and reports each failure as nothing.
 */
#include "acars/base/machine.hpp"

#include <mutex>

#ifdef _WIN32
#include <windows.h>
#endif
#include <system_error>

#include "acars/base/config.hpp"
#include "acars/common/crypto.hpp"
#include "acars/common/files.hpp"
#include "acars/common/process.hpp"
#include "acars/common/text.hpp"

namespace acars::base {

namespace fs = std::filesystem;

namespace {

bool is_fingerprint(std::string_view s) {
  if (s.size() != 64) return false;
  for (const char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Sixteen random bytes as 32 hex digits without dashes. The masks set the version 4 and variant
// bits of a UUID: a byte 6 of 0xab becomes 0x4b, a byte 8 of 0xff becomes 0xbf.
std::string random_uuid_hex() {
  std::string b = random_bytes(16);
  b[6] = static_cast<char>((static_cast<unsigned char>(b[6]) & 0x0f) | 0x40);
  b[8] = static_cast<char>((static_cast<unsigned char>(b[8]) & 0x3f) | 0x80);
  return hex_encode(b);
}

// The hardware id wins over a valid kept value. Its hash is kept as well, so a later run that
// cannot read the hardware id still gives the same fingerprint.
std::string compute(const fs::path& folder, const HardwareIdFn& hardware) {
  const std::optional<std::string> hw = hardware ? hardware() : std::nullopt;
  const fs::path kept_path = folder / kMachineIdName;
  std::string kept;
  // An unreadable file leaves `kept` empty, which is_fingerprint rejects, so it counts as no kept
  // value.
  try {
    if (const auto text = read_bounded(kept_path, 4096)) kept = std::string(strip(*text));
  } catch (...) {
  }
  std::string value;
  if (hw) {
    // "hw:" and "kept:" separate the two kinds of input. Lower case makes the same id hash alike
    // however the system spells it.
    value = hex_encode(sha256(std::string(kFingerprintPrefix) + "hw:" + ascii_lower(*hw)));
  } else if (is_fingerprint(kept)) {
    value = kept;
  } else {
    value = hex_encode(sha256(std::string(kFingerprintPrefix) + "kept:" + random_uuid_hex()));
  }
  if (value != kept) {
    try {
      create_private_folder(folder);
      atomic_write(kept_path, value, AtomicWriteOptions{.owner_only = true, .sync = true});
    } catch (...) {
      // Still this process's value; the next one makes another when there is no hardware id.
    }
  }
  return value;
}

}  // namespace

std::optional<std::string> hardware_id_in(const std::vector<fs::path>& files) {
  for (const auto& f : files) {
    // A missing, unreadable or blank file moves the search on to the next path.
    try {
      const auto text = read_bounded(f, 4096);
      if (!text) continue;
      const std::string v(strip(*text));
      if (!v.empty()) return v;
    } catch (...) {
    }
  }
  return std::nullopt;
}

std::optional<std::string> hardware_id() {
  try {
#if defined(_WIN32)
    // The registry value MachineGuid under HKLM\SOFTWARE\Microsoft\Cryptography (64-bit view).
    HKEY key = nullptr;
    // KEY_WOW64_64KEY makes a 32-bit build read the same key as a 64-bit one instead of the
    // redirected view.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", 0,
                      KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    char buf[256];
    DWORD size = sizeof buf;
    const LONG rc = RegGetValueA(key, nullptr, "MachineGuid", RRF_RT_REG_SZ, nullptr, buf, &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return std::nullopt;
    // RegGetValueA ends the string with a zero byte, so the buffer can be read as a C string.
    std::string v(strip(std::string_view(buf)));
    if (v.empty()) return std::nullopt;
    return v;
#elif defined(__APPLE__)
    ProcessSpec spec;
    spec.argv = {"/usr/sbin/ioreg", "-rd1", "-c", "IOPlatformExpertDevice"};
    spec.timeout_s = 5.0;
    const ProcessResult r = run_process(spec);
    for (const auto& line : split(r.stdout_data, "\n")) {
      if (line.find("IOPlatformUUID") == std::string::npos) continue;
      // A line such as "IOPlatformUUID" = "AB-12" is cut after the equals sign, then quotes and
      // blanks are trimmed from both ends, leaving AB-12.
      const auto eq = line.find('=');
      if (eq == std::string::npos) return std::nullopt;
      std::string_view v = line;
      v.remove_prefix(eq + 1);
      while (!v.empty() && (v.front() == '"' || v.front() == ' ' || v.front() == '\t'))
        v.remove_prefix(1);
      while (!v.empty() &&
             (v.back() == '"' || v.back() == ' ' || v.back() == '\t' || v.back() == '\r'))
        v.remove_suffix(1);
      if (v.empty()) return std::nullopt;
      return std::string(v);
    }
    return std::nullopt;
#else
    return hardware_id_in({"/etc/machine-id", "/var/lib/dbus/machine-id"});
#endif
  } catch (...) {
    return std::nullopt;
  }
}

std::string fingerprint(const fs::path& folder, const HardwareIdFn& hardware) {
  // One lock around the whole computation: two first requests never carry two random values.
  static std::mutex compute_mu;
  std::lock_guard compute_lock(compute_mu);
  try {
    return compute(folder, hardware);
  } catch (...) {
    // This value is not written to the folder, so a later call may give a different one.
    return hex_encode(sha256(std::string(kFingerprintPrefix) + "kept:" + random_uuid_hex()));
  }
}

}  // namespace acars::base
