/*
 * Keeps an install secret on disk, guarded by DPAPI on Windows, by a keystore command on a Mac or
 * Linux desktop, or as plain bytes in an owner-only file. A key file is a magic prefix and JSON
 * giving the form, a time and the stored bytes, which for a keystore are just the account to look
 * up. install_key reads that file or makes it, going through unprotect and protect. KeyLost leads
 * it to set the file aside and start afresh; KeyUnavailable stops it with the file left in place.
 * The log-once flag and the created hook are shared by all calls.
 */
#include "acars/crewcentre/vault.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include "acars/common/fd.hpp"
#include "acars/common/files.hpp"
#include "acars/common/json.hpp"
#include "acars/common/text.hpp"

#ifdef _WIN32
#include <dpapi.h>
#include <windows.h>
#pragma comment(lib, "crypt32.lib")
#endif

namespace acars::crewcentre {

namespace fs = std::filesystem;

namespace {

// Fixed for the build: changing either makes existing keys unreadable.
constexpr std::string_view kPurposeLabel = "norvane-acars-v2:";
// Both directions must pass the same bytes: DPAPI takes them as entropy, standin_dpapi as the
// associated data of its cipher.
constexpr std::string_view kDpapiEntropy = "norvane-acars-dpapi-2026!";
// Stops the build when an edit changes the length of either text.
static_assert(kPurposeLabel.size() == 17);
static_assert(kDpapiEntropy.size() == 25);

// Applies to the key file and to the former raw file alike, so a wrong file under either name
// can't fill memory.
constexpr std::size_t kMaxKeyFileBytes = 64 * 1024;

// Set by the first report of keystore trouble and kept for the life of the process, unless
// reset_log_once clears it.
std::atomic<bool> g_logged{false};
std::mutex g_hook_mu;
std::function<void(const fs::path&)> g_created_hook;

// The hook is copied under the lock and called after it is released, so a hook may itself call
// set_created_hook without a deadlock.
void created(const fs::path& path) {
  std::function<void(const fs::path&)> hook;
  {
    std::lock_guard lock(g_hook_mu);
    hook = g_created_hook;
  }
  if (hook) hook(path);
}

std::string sys_message(int err) { return std::strerror(err); }

[[noreturn]] void throw_os(const std::string& what, int err) {
  throw SystemFailure(what + ": " + sys_message(err), err);
}

// The whole file; SystemFailure with errno on any failure (EFBIG past `limit`).
std::string read_all(const fs::path& path, std::size_t limit) {
  // O_CLOEXEC keeps the descriptor out of the keystore commands that this process starts.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw SystemFailure(sys_message(errno), errno);
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      throw SystemFailure(sys_message(err), err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // Checked after each block, so the text may pass the limit by less than one buffer before the
    // throw. With a limit of 65536, a file of exactly that size is still accepted.
    if (out.size() > limit) throw SystemFailure(sys_message(EFBIG), EFBIG);
  }
  return out;
}

// A write may take fewer bytes than asked, so the loop drops what was taken and goes on with the
// rest; an interrupted call is simply repeated.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw SystemFailure(sys_message(errno), errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Makes a new or renamed entry in the folder durable; syncing the file covers its content, not its
// name. Failures are ignored, since the file is already in place by then.
void sync_folder(const fs::path& folder) {
  const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return;
  ::fsync(fd.get());
}

// Creates `path` exclusively with mode 0600 before any byte is written, writes
// and syncs `content`. False when the name exists; SystemFailure on any other failure,
// after which no file of that name is left behind.
bool write_new_secret_file(const fs::path& path, std::string_view content) {
  // O_EXCL makes the existence test and the creation one step, so two processes can't both believe
  // they made the file. An existing symbolic link also counts as an existing name.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) {
    if (errno == EEXIST) return false;
    throw_os("creating " + path.filename().string(), errno);
  }
  try {
    // The umask may have taken bits off; a secret is owner-only or not written.
    if (::fchmod(fd.get(), 0600) != 0) throw_os("restricting " + path.filename().string(), errno);
    // At this point the file exists, has its final mode and is still empty.
    created(path);
    write_all(fd.get(), content);
    if (::fsync(fd.get()) != 0) throw_os("syncing " + path.filename().string(), errno);
  } catch (...) {
    fd.reset();
    ::unlink(path.c_str());
    throw;
  }
  // Some file systems report a failed write only at close, so its result counts as part of the
  // write.
  if (fd.close() != 0) {
    int err = errno;
    ::unlink(path.c_str());
    throw_os("closing " + path.filename().string(), err);
  }
  return true;
}

// A temporary secret file beside its target, made afresh even if a dead
// process of the same id left one behind.
void write_temp_secret_file(const fs::path& tmp, std::string_view content) {
  if (write_new_secret_file(tmp, content)) return;
  ::unlink(tmp.c_str());
  // A second refusal means that the name came back after the unlink, so it is reported instead of
  // tried again.
  if (!write_new_secret_file(tmp, content)) throw_os("creating " + tmp.filename().string(), EEXIST);
}

std::string pid_text() { return std::to_string(static_cast<long long>(::getpid())); }

// Exclusive creation through a hard link of a finished temporary file, so that
// the target never exists half-written.
bool create_exclusive(const fs::path& path, std::string_view content) {
  // The process id keeps the temporary names of two running copies apart, for example "x.4711.tmp"
  // beside "x".
  fs::path tmp = path;
  tmp += "." + pid_text() + ".tmp";
  // Removes the temporary name on each way out, exceptions included. After a successful link the
  // content lives on under the target name.
  struct TempGone {
    const fs::path& p;
    ~TempGone() { ::unlink(p.c_str()); }
  } gone{tmp};
  write_temp_secret_file(tmp, content);
  // link fails when the target exists, where rename would replace it, and that refusal is what
  // makes the creation exclusive.
  if (::link(tmp.c_str(), path.c_str()) == 0) {
    sync_folder(path.parent_path());
    return true;
  }
  if (errno == EEXIST) return false;
  // No hard links on this file system: exclusive creation of the target itself.
  bool made = write_new_secret_file(path, content);
  if (made) sync_folder(path.parent_path());
  return made;
}

// For the "file" form `stored` is the secret itself, so the returned text is then as secret as the
// key and the caller has to wipe it.
std::string key_file_content(double since, std::string_view how, std::string_view stored) {
  Json doc = Json::object();
  doc["since"] = since;
  doc["how"] = std::string(how);
  doc["key"] = base64_encode(stored);
  std::string body = to_text(doc);
  std::string out;
  // Reserving the full length, prefix plus body plus newline, keeps the appends from reallocating
  // and leaving an unwiped copy on the heap.
  out.reserve(kKeyMagic.size() + body.size() + 1);
  out.append(kKeyMagic);
  out.append(body);
  out.push_back('\n');
  secure_zero(body);
  return out;
}

// Accepts just the shape that protect makes: "install-" and the 16 hex digits of 8 random bytes,
// 24 characters in all. The account comes from a file and goes into a keystore command, so quotes,
// blanks and line ends must not get through.
bool valid_account(std::string_view s) {
  constexpr std::string_view kPrefix = "install-";
  if (s.size() != kPrefix.size() + 16 || s.substr(0, kPrefix.size()) != kPrefix) return false;
  return std::all_of(s.begin() + kPrefix.size(), s.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The bytes as ASCII, anything else replaced, for the account check.
std::string as_ascii(std::string_view bytes) {
  std::string out;
  for (char c : bytes) out += (static_cast<unsigned char>(c) < 128) ? c : '?';
  return out;
}

// The exchange sets the flag and reads its old value in one step, so of several threads one gets
// to log. The flag is set even when there is no log function.
void log_once(const VaultSystem& sys, const std::string& reason) {
  if (g_logged.exchange(true)) return;
  if (sys.log)
    sys.log("ACARS key: the keychain can't be used (" + reason + "); the key stays in its file");
}

// ---- keystores ----

constexpr std::string_view kKeychain = "keychain";
constexpr std::string_view kSecretService = "secret-service";

// Which keystore serves here, if any.
std::optional<std::string> choose_keystore(const VaultSystem& sys) {
  if (sys.os == KeyOs::kMacos) {
    if (sys.find_program && sys.find_program(std::string(kSecurityCommand)))
      return std::string(kKeychain);
    return std::nullopt;
  }
  // Without an environment to ask, no session bus can be found, and the key goes into a file.
  if (sys.os != KeyOs::kLinuxDesktop || !sys.env) return std::nullopt;
  bool bus = false;
  if (auto addr = sys.env("DBUS_SESSION_BUS_ADDRESS"); addr && !addr->empty()) bus = true;
  if (!bus) {
    if (auto run = sys.env("XDG_RUNTIME_DIR"); run && !run->empty()) {
      std::error_code ec;
      // With no address in the environment, a "bus" entry in the runtime folder is taken as the
      // sign of a session bus.
      bus = fs::exists(fs::path(*run) / "bus", ec);
    }
  }
  if (bus && sys.find_program && sys.find_program("secret-tool"))
    return std::string(kSecretService);
  return std::nullopt;
}

// One keystore command; nullopt when it could not start, timed out or was refused.
std::optional<ProcessResult> run_command(const VaultSystem& sys, std::vector<std::string> argv,
                                         std::string input) {
  // Each way to fail ends as nullopt, so callers need not tell a missing runner from a timeout or
  // an exception. A command that ran and returned an error code still gives a result.
  if (!sys.run) return std::nullopt;
  ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.stdin_data = std::move(input);
  spec.timeout_s = kKeychainTimeoutS;
  spec.max_output_bytes = 64 * 1024;
  std::optional<ProcessResult> out;
  try {
    ProcessResult r = sys.run(spec);
    if (!r.timed_out) out = std::move(r);
  } catch (const Error&) {
  } catch (const std::exception&) {
  }
  // Wipes the copy handed to the runner, also after an exception; the caller wipes its own.
  secure_zero(spec.stdin_data);
  return out;
}

std::optional<std::string> secret_tool(const VaultSystem& sys) {
  return sys.find_program ? sys.find_program("secret-tool") : std::nullopt;
}

// Stores the base64 of `secret` under `account`; the secret travels on standard input only.
std::optional<std::string> keystore_put(const VaultSystem& sys, std::string_view kind,
                                        const std::string& account, std::string_view secret) {
  std::string b64 = base64_encode(secret);
  std::optional<ProcessResult> r;
  if (kind == kKeychain) {
    // With -i the tool reads its commands from standard input, which keeps the secret out of the
    // argument list that other processes can see. The account and the base64 stand unquoted, which
    // works because neither holds a blank or a quote.
    std::string line = "add-generic-password -U -s \"" + std::string(kKeychainService) +
                       "\" -l \"" + std::string(kKeychainService) + "\" -a " + account + " -w " +
                       b64 + "\n";
    r = run_command(sys, {std::string(kSecurityCommand), "-i"}, line);
    secure_zero(line);
  } else {
    auto tool = secret_tool(sys);
    if (!tool) {
      secure_zero(b64);
      return "secret-tool isn't installed now";
    }
    // The two attribute pairs, app and install, form the lookup key; keystore_get and
    // keystore_delete must give the same pairs.
    r = run_command(sys,
                    {*tool, "store", "--label", std::string(kKeychainService), "app",
                     std::string(kSecretApp), "install", account},
                    b64);
  }
  secure_zero(b64);
  if (!r) return "the keychain didn't answer";
  if (r->exit_code != 0) return "the keychain answered " + std::to_string(r->exit_code);
  return std::nullopt;
}

// The outcome is ignored: this is clean-up, and the entry may not exist at all.
void keystore_delete(const VaultSystem& sys, std::string_view kind, const std::string& account) {
  if (kind == kKeychain) {
    run_command(sys,
                {std::string(kSecurityCommand), "delete-generic-password", "-s",
                 std::string(kKeychainService), "-a", account},
                "");
  } else if (auto tool = secret_tool(sys)) {
    run_command(sys, {*tool, "clear", "app", std::string(kSecretApp), "install", account}, "");
  }
}

SecretBytes keystore_get(const VaultSystem& sys, std::string_view kind,
                         const std::string& account) {
  // A key file copied from another kind of system can't be opened here later either, hence
  // KeyLost, which lets install_key make a new key. The failures further down may pass, so they
  // are KeyUnavailable.
  if ((kind == kKeychain && sys.os != KeyOs::kMacos) ||
      (kind == kSecretService && sys.os != KeyOs::kLinuxDesktop))
    throw KeyLost("a " + std::string(kind) + " key from another system");
  std::optional<ProcessResult> r;
  bool missing = false;
  if (kind == kKeychain) {
    r = run_command(sys,
                    {std::string(kSecurityCommand), "find-generic-password", "-s",
                     std::string(kKeychainService), "-a", account, "-w"},
                    "");
    missing = r && r->exit_code == 44;
  } else {
    auto tool = secret_tool(sys);
    if (!tool) throw KeyUnavailable("secret-tool isn't installed now");
    r = run_command(sys, {*tool, "lookup", "app", std::string(kSecretApp), "install", account}, "");
    // An exit code of 1 means a missing entry only when nothing was printed; with any output it is
    // reported as an error code below.
    missing = r && r->exit_code == 1 && r->stdout_data.empty() && r->stderr_data.empty();
  }
  if (missing) throw KeyUnavailable("not in the keychain now");
  if (!r) throw KeyUnavailable("the keychain didn't answer");
  if (r->exit_code != 0)
    throw KeyUnavailable("the keychain answered " + std::to_string(r->exit_code));
  // The tools may end their output with a newline, which strip removes before decoding.
  auto decoded = base64_decode(strip(r->stdout_data));
  secure_zero(r->stdout_data);
  if (!decoded) throw KeyUnavailable("damaged keychain entry");
  return SecretBytes(std::move(*decoded));
}

struct Protected {
  std::string how;
  std::string stored;
};

// The form and stored bytes of `secret`: DPAPI on Windows, a keystore that reads
// the secret back, or the secret itself.
Protected protect(std::string_view secret, const VaultSystem& sys) {
  // Windows has no fallback to the file form: when DPAPI is absent or fails, the exception goes to
  // the caller and no key is written.
  if (sys.os == KeyOs::kWindows) {
    if (!sys.dpapi) throw SystemFailure("Windows data protection isn't available here", ENOSYS);
    return {"dpapi", sys.dpapi(secret, true)};
  }
  if (auto kind = choose_keystore(sys)) {
    // A fresh random account for each attempt keeps this entry from overwriting that of another
    // install.
    std::string account = "install-" + hex_encode(random_bytes(8));
    std::string reason;
    if (auto failed = keystore_put(sys, *kind, account, secret)) {
      reason = *kind + ": " + *failed;
    } else {
      try {
        // A store that reports success is not enough. The key file will hold just the account
        // name, so a secret that can't be read back now would be lost.
        SecretBytes back = keystore_get(sys, *kind, account);
        if (constant_time_equal(back.view(), secret)) return {*kind, account};
        reason = *kind + ": read back different";
      } catch (const Error& e) {
        reason = *kind + ": " + e.what();
      }
    }
    // Runs after a failed store as well, because a command that timed out may have stored the
    // entry all the same.
    keystore_delete(sys, *kind, account);
    log_once(sys, reason);
  }
  return {"file", std::string(secret)};
}

// Forgets a keystore entry made for a key file that was not kept.
void drop_entry(const Protected& p, const VaultSystem& sys) {
  // The other forms leave nothing outside the key file, so there is nothing to forget.
  if (p.how == kKeychain || p.how == kSecretService) keystore_delete(sys, p.how, p.stored);
}

SecretBytes unprotect(std::string_view how, std::string_view stored, const VaultSystem& sys) {
  if (how == "dpapi") {
    if (!sys.dpapi) throw KeyLost("DPAPI doesn't exist on this system");
    try {
      return SecretBytes(sys.dpapi(stored, false));
    } catch (const SystemFailure& e) {
      // The code went through an int, so large values arrive negative: -2146893819 becomes
      // 2148073477 again and can be compared with the list.
      auto code = static_cast<std::uint32_t>(e.code());
      if (std::find(kDpapiNeverHere.begin(), kDpapiNeverHere.end(), code) != kDpapiNeverHere.end())
        throw KeyLost(std::string("DPAPI refused the key: ") + e.what());
      throw KeyUnavailable(std::string("DPAPI failed: ") + e.what());
    }
  }
  if (how == kKeychain || how == kSecretService) {
    std::string account = as_ascii(stored);
    if (!valid_account(account)) throw KeyUnavailable("damaged key file");
    return keystore_get(sys, how, account);
  }
  if (how == "file") return SecretBytes(std::string(stored));
  // An unknown form is not treated as lost, so the file stays where it is and no new key takes its
  // place.
  throw KeyUnavailable("unknown key form \"" + std::string(how) + "\"");
}

double file_mtime(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw SystemFailure(sys_message(errno), errno);
  // Whole seconds plus the fraction: 10 s and 500000000 ns give 10.5.
  return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

// Deletes the former raw key file when it holds exactly `secret`.
void drop_former(const fs::path& former, std::string_view secret) {
  // The comparison keeps a former file with a different secret from being deleted. A missing file
  // makes read_all throw, which ends here quietly.
  try {
    std::string bytes = read_all(former, kMaxKeyFileBytes);
    bool same = constant_time_equal(bytes, secret);
    secure_zero(bytes);
    if (same) ::unlink(former.c_str());
  } catch (const SystemFailure&) {
  }
}

// Puts a file-form ".key" into a keystore when one serves now; on any trouble
// the key simply stays in its file.
void move_into_keystore(const fs::path& key_path, const KeyRecord& rec, const VaultSystem& sys) {
  Protected p = protect(rec.secret.view(), sys);
  // No keystore took the secret, so the file already has the right form and stays untouched.
  if (p.how == "file") {
    secure_zero(p.stored);
    return;
  }
  fs::path tmp = key_path;
  tmp += "." + pid_text() + ".moving";
  try {
    write_temp_secret_file(tmp, key_file_content(rec.since, p.how, p.stored));
    // Reads the key file again just before replacing it, since another process may have changed it
    // while the keystore commands ran. A difference in secret or time abandons the move.
    KeyRecord now = read_key(key_path, sys);
    if (!constant_time_equal(now.secret.view(), rec.secret.view()) || now.since != rec.since)
      throw KeyUnavailable("changed meanwhile");
    // The rename swaps the files in one step, so a reader finds either the old form or the new
    // one, both complete.
    if (::rename(tmp.c_str(), key_path.c_str()) != 0) throw_os("renaming", errno);
    sync_folder(key_path.parent_path());
  } catch (const Error& e) {
    // The key file doesn't name this entry yet, so dropping it loses nothing: the old file still
    // holds the secret.
    drop_entry(p, sys);
    log_once(sys, std::string("moving the key file: ") + e.kind() + ": " + e.what());
    ::unlink(tmp.c_str());
  }
}

// Sets a lost ".key" aside under a name of its own; never replaces a file.
void set_aside(const fs::path& key_path, const Clock& wallclock) {
  // The name carries the wall clock in whole seconds, so 1700000000.9 gives 1700000000. Later
  // tries add "-2" up to "-100".
  std::string stem = std::string(kLostPrefix) +
                     std::to_string(static_cast<long long>(std::floor(wallclock.wall())));
  int last_err = 0;
  for (int n = 1; n <= 100; ++n) {
    fs::path target = key_path.parent_path() / (n == 1 ? stem : stem + "-" + std::to_string(n));
    // Linking first and unlinking after means that the key has at least one name at each moment,
    // and an existing target makes the link fail.
    if (::link(key_path.c_str(), target.c_str()) == 0) {
      if (::unlink(key_path.c_str()) != 0) {
        // With the old name still there, the new one is taken back, so that the key doesn't end up
        // under two names.
        int err = errno;
        ::unlink(target.c_str());
        throw KeyUnavailable(sys_message(err));
      }
      sync_folder(key_path.parent_path());
      return;
    }
    last_err = errno;
    if (last_err == EEXIST) continue;
#ifdef __linux__
    // No hard links here: a rename that refuses to replace.
    if (::renameat2(AT_FDCWD, key_path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      sync_folder(key_path.parent_path());
      return;
    }
    last_err = errno;
    if (last_err == EEXIST) continue;
#endif
    // A failure other than a taken name would recur with the next number too, so the search ends.
    break;
  }
  throw KeyUnavailable(sys_message(last_err));
}

std::optional<std::string> getenv_value(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

}  // namespace

const VaultSystem& VaultSystem::native() {
  // Built on the first call and shared from then on; the language makes this initialisation
  // thread-safe. Off Windows dpapi stays empty, which protect and unprotect test for.
  static const VaultSystem kSys = [] {
    VaultSystem s;
#if defined(_WIN32)
    s.os = KeyOs::kWindows;
    // The full name is needed because a plain dpapi would find the member of VaultSystem first.
    s.dpapi = [](std::string_view bytes, bool protect) {
      return acars::crewcentre::dpapi(bytes, protect);
    };
#elif defined(__APPLE__)
    s.os = KeyOs::kMacos;
#else
    s.os = KeyOs::kLinuxDesktop;
#endif
    s.run = [](const ProcessSpec& spec) { return run_process(spec); };
    s.env = getenv_value;
    s.find_program = find_on_path;
    s.log = [](const std::string& line) { spdlog::info("{}", line); };
    return s;
  }();
  return kSys;
}

std::string dpapi(std::string_view bytes, bool protect) {
#ifdef _WIN32
  DATA_BLOB in{static_cast<DWORD>(bytes.size()),
               reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
  DATA_BLOB entropy{static_cast<DWORD>(kDpapiEntropy.size()),
                    reinterpret_cast<BYTE*>(const_cast<char*>(kDpapiEntropy.data()))};
  DATA_BLOB out{};
  // CRYPTPROTECT_UI_FORBIDDEN makes the call fail where it would otherwise show a prompt.
  BOOL ok = protect ? CryptProtectData(&in, nullptr, &entropy, nullptr, nullptr,
                                       CRYPTPROTECT_UI_FORBIDDEN, &out)
                    : CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr,
                                         CRYPTPROTECT_UI_FORBIDDEN, &out);
  if (!ok) throw SystemFailure("Windows data protection failed", static_cast<int>(GetLastError()));
  std::string result(reinterpret_cast<const char*>(out.pbData), out.cbData);
  // The system allocated this buffer and it holds the plain secret after unprotecting, so it is
  // wiped before LocalFree returns it.
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return result;
#else
  (void)bytes;
  (void)protect;
  throw SystemFailure("Windows data protection isn't available on this system", ENOSYS);
#endif
}

// Imitates DPAPI with AES-GCM under a key hashed from `account`: functions made for the same
// account open each other's data, and another account gets a failure. Copies of the returned
// function share one key.
std::function<std::string(std::string_view, bool)> standin_dpapi(std::string account) {
  auto key = std::make_shared<SecretBytes>(sha256(std::string("standin-dpapi:") + account));
  return [key](std::string_view bytes, bool protect) -> std::string {
    if (protect) {
      std::string nonce = random_bytes(kGcmNonceSize);
      // The nonce is stored in front of the sealed bytes, where opening cuts it off again. Being
      // random, it makes two protections of the same bytes differ.
      return nonce + aes256gcm_seal(key->view(), nonce, bytes, kDpapiEntropy);
    }
    if (bytes.size() < kGcmNonceSize) throw SystemFailure("Windows data protection failed", 13);
    auto opened = aes256gcm_open(key->view(), bytes.substr(0, kGcmNonceSize),
                                 bytes.substr(kGcmNonceSize), kDpapiEntropy);
    if (!opened)
      throw SystemFailure("Windows data protection failed", static_cast<int>(2148073477u));
    return *opened;
  };
}

// Takes an HMAC under `master` of the fixed label followed by the purpose. Different purposes give
// unrelated keys, and the same pair gives the same key again.
SecretBytes derive(std::string_view master, std::string_view purpose) {
  std::string message(kPurposeLabel);
  message.append(purpose);
  return SecretBytes(hmac_sha256(master, message));
}

KeyRecord read_key(const fs::path& path, const VaultSystem& system) {
  std::string bytes;
  try {
    bytes = read_all(path, kMaxKeyFileBytes);
  } catch (const SystemFailure& e) {
    if (e.code() == EFBIG) throw KeyUnavailable("not a key file");
    throw KeyUnavailable(e.what());
  }
  // Wipes the raw text on each way out, including the throws below.
  struct Wipe {
    std::string& s;
    ~Wipe() { secure_zero(s); }
  } wipe{bytes};
  // A file shorter than the prefix compares unequal and ends here, so the substr that follows
  // stays within the text.
  if (std::string_view(bytes).substr(0, kKeyMagic.size()) != kKeyMagic)
    throw KeyUnavailable("not a key file");
  Json doc;
  try {
    doc = parse_json(std::string_view(bytes).substr(kKeyMagic.size()));
  } catch (const Error&) {
    throw KeyUnavailable("damaged key file");
  }
  std::optional<std::string> stored;
  if (doc.is_object()) {
    if (auto text = opt_string(doc, "key")) {
      stored = base64_decode(*text);
      secure_zero(*text);
    }
  }
  auto since = doc.is_object() ? opt_real(doc, "since") : std::nullopt;
  auto how = doc.is_object() ? opt_string(doc, "how") : std::nullopt;
  // opt_string gave a separate text, so the document's own copy is wiped as well.
  if (doc.is_object() && doc.contains("key") && doc["key"].is_string()) {
    auto& s = doc["key"].get_ref<std::string&>();
    secure_zero(s);
  }
  // A missing field, a wrong type and bad base64 all end here, before any keystore is asked.
  if (!stored || !since || !how) throw KeyUnavailable("damaged key file");
  KeyRecord rec;
  // KeyLost and KeyUnavailable pass through unchanged, because install_key treats them
  // differently.
  rec.secret = unprotect(*how, *stored, system);
  secure_zero(*stored);
  if (rec.secret.size() != kInstallSecretSize) throw KeyUnavailable("damaged key");
  rec.since = *since;
  rec.how = *how;
  return rec;
}

InstallKey install_key(const fs::path& base, std::string_view former_name, const Clock& wallclock,
                       const VaultSystem& system) {
  const fs::path key_path = base / kKeyName;
  const fs::path former = base / std::string(former_name);
  InstallKey out;
  bool lost = false;

  std::error_code ec;
  // symlink_status doesn't follow links, so a dangling link counts as an existing key instead of
  // an absent one.
  auto status = fs::symlink_status(key_path, ec);
  // Any error but a missing file stops here. Going on would treat a key that can't be seen as one
  // that doesn't exist.
  if (ec && ec != std::errc::no_such_file_or_directory) throw KeyUnavailable(ec.message());
  if (!ec && fs::exists(status)) {
    try {
      KeyRecord rec = read_key(key_path, system);
      // A key kept in its file for want of a keystore gets another try on each call. The secret
      // stays the same whether the move works or not.
      if (rec.how == "file" && system.os != KeyOs::kWindows)
        move_into_keystore(key_path, rec, system);
      drop_former(former, rec.secret.view());
      out.secret = std::move(rec.secret);
      out.since = rec.since;
      return out;
    } catch (const KeyLost&) {
      // Frees the name for the exclusive creation below. If it throws, no new key is made.
      set_aside(key_path, wallclock);
      out.note = "lost";
      lost = true;
    }
  }

  try {
    create_private_folder(base);
  } catch (const SystemFailure& e) {
    throw KeyUnavailable(e.what());
  }

  std::optional<std::string> former_secret;
  double former_time = 0;
  // After a loss the former file is neither read nor, further down, deleted, so the new key is
  // always a random one.
  if (!lost) {
    try {
      former_secret = read_all(former, kMaxKeyFileBytes);
      former_time = file_mtime(former);
    } catch (const SystemFailure& e) {
      if (e.code() != ENOENT) throw KeyUnavailable(e.what());
      former_secret.reset();
    }
    if (former_secret && former_secret->size() != kInstallSecretSize) {
      secure_zero(*former_secret);
      throw KeyUnavailable("damaged .seal key");
    }
  }

  if (former_secret) {
    out.secret = SecretBytes(std::move(*former_secret));
    // The key keeps its age: the former file's modification time becomes its "since".
    out.since = former_time;
  } else {
    out.secret = SecretBytes(random_bytes(kInstallSecretSize));
    out.since = wallclock.wall();
  }

  Protected p = protect(out.secret.view(), system);
  bool made = false;
  try {
    std::string content = key_file_content(out.since, p.how, p.stored);
    made = create_exclusive(key_path, content);
    secure_zero(content);
  } catch (...) {
    // The entry's account name was to live in the file that could not be made, so nothing would
    // find the entry again.
    drop_entry(p, system);
    secure_zero(p.stored);
    throw;
  }
  // Another process created the file first. Its key stands, and a later call will read it.
  if (!made) {
    drop_entry(p, system);
    secure_zero(p.stored);
    throw KeyUnavailable("made by another copy meanwhile");
  }
  secure_zero(p.stored);
  // Comes after the new file is in place, so the secret is on disk in one form or the other
  // throughout.
  if (!lost) drop_former(former, out.secret.view());
  return out;
}

SecretBytes spare_key(const fs::path& base, const Clock& wallclock, const VaultSystem& system) {
  std::vector<std::string> names;
  std::error_code ec;
  // A folder that can't be listed ends the loop at once, and the search goes on with the names
  // found so far.
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // The name must be longer than the prefix, as all_of would accept an empty run of digits.
    if (name.size() > kSparePrefix.size() &&
        name.compare(0, kSparePrefix.size(), kSparePrefix) == 0 &&
        std::all_of(name.begin() + static_cast<std::ptrdiff_t>(kSparePrefix.size()), name.end(),
                    [](char c) { return c >= '0' && c <= '9'; }))
      names.push_back(name);
  }
  // Sorting through reverse iterators puts the largest name first, which is the newest spare while
  // the time stamps have the same number of digits.
  std::sort(names.rbegin(), names.rend());
  // The first spare that reads wins; one that fails for whatever reason is passed over in favour
  // of the next.
  for (const auto& name : names) {
    try {
      return read_key(base / name, system).secret;
    } catch (const Error&) {
    }
  }
  try {
    create_private_folder(base);
  } catch (const SystemFailure& e) {
    throw KeyUnavailable(e.what());
  }
  double now = wallclock.wall();
  SecretBytes secret(random_bytes(kInstallSecretSize));
  fs::path path =
      base / (std::string(kSparePrefix) + std::to_string(static_cast<long long>(std::floor(now))));
  // Uses the "file" form directly, so that a spare doesn't depend on DPAPI or a keystore.
  std::string content = key_file_content(now, "file", secret.view());
  bool made = false;
  try {
    made = create_exclusive(path, content);
  } catch (const SystemFailure& e) {
    secure_zero(content);
    throw KeyUnavailable(e.what());
  }
  secure_zero(content);
  // The name has a resolution of one second, so two copies making a spare within the same second
  // meet here.
  if (!made) throw KeyUnavailable("a spare was made by another copy meanwhile");
  return secret;
}

namespace vault_testing {
// An empty function switches the hook off, since created tests it before the call.
void set_created_hook(std::function<void(const fs::path&)> hook) {
  std::lock_guard lock(g_hook_mu);
  g_created_hook = std::move(hook);
}
void reset_log_once() { g_logged = false; }
}  // namespace vault_testing

}  // namespace acars::crewcentre
