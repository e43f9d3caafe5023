// The key custody against a real secret service: the test runs itself again
// inside a private D-Bus session with an unlocked gnome-keyring.
#include <cstdlib>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "acars/common/json.hpp"
#include "acars/common/process.hpp"
#include "acars/crewcentre/vault.hpp"
#include "key_test_support.hpp"

namespace acars::crewcentre {
namespace {

namespace fs = std::filesystem;

using test::mode_of;
using test::plain_system;
using test::slurp;
using test::TempDir;
using test::TestClock;

// Set for the inner run alone. Its presence picks the inner half of the test, and its value is the
// outer run's temporary home, where the inner run leaves its marker.
constexpr const char* kInner = "ACARS_KEYRING_SESSION";

std::string self_exe() {
  // readlink writes no closing null and returns the byte count, so the buffer is cut to that count
  // below. An empty result means the link could not be read.
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0) return {};
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

// Makes one shell word. A single quote can't be escaped inside single quotes, so the word is
// closed, an escaped quote added and the word reopened: it's becomes 'it'\''s'.
std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += (c == '\'') ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Asks secret-tool directly instead of going through the vault, so the check doesn't rest on the
// code under test. A failed call and a missing entry both give an empty string.
std::string lookup(const std::string& account) {
  ProcessSpec spec;
  spec.argv = {"secret-tool", "lookup", "app", "norvane-acars", "install", account};
  spec.timeout_s = 15;
  ProcessResult r = run_process(spec);
  return r.exit_code == 0 ? r.stdout_data : "";
}

TEST(SecretServiceReal, KeyLivesInTheKeyring) {
  const char* inner = std::getenv(kInner);
  if (inner == nullptr) {
    // A missing tool fails the test rather than skipping it.
    for (const char* tool : {"dbus-run-session", "gnome-keyring-daemon", "secret-tool"})
      ASSERT_EQ(std::system(("command -v " + std::string(tool) + " >/dev/null").c_str()), 0)
          << tool << " missing";
    TempDir home;
    fs::create_directories(home.path() / "run");
    // The runtime directory has to belong to its owner alone, mode 0700; replace also drops the
    // group and other bits that the umask let through.
    fs::permissions(home.path() / "run", fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(home.path() / "data");
    const std::string h = home.path().string();
    // The inherited bus address is dropped and home, data and runtime directories point into the
    // temporary home, which keeps the user's own keyring out of the test. The keyring takes its
    // password from stdin. In sh -c the word after the script is $0, so exec starts this same test
    // program, limited to this suite, and timeout ends a stuck session after 120 seconds.
    const std::string cmd =
        "env -u DBUS_SESSION_BUS_ADDRESS HOME=" + quoted(h) +
        " XDG_DATA_HOME=" + quoted(h + "/data") + " XDG_RUNTIME_DIR=" + quoted(h + "/run") + " " +
        kInner + "=" + quoted(h) +
        " timeout 120 dbus-run-session -- sh -c 'echo -n pw | gnome-keyring-daemon --unlock "
        "--components=secrets "
        ">/dev/null 2>&1; exec \"$0\" \"--gtest_filter=SecretServiceReal.*\"' " +
        quoted(self_exe()) + " > " + quoted(h + "/out.txt") + " 2>&1";
    int status = std::system(cmd.c_str());
    std::string out = slurp(home.path() / "out.txt");
    // system returns a wait status, whose exit code has meaning only after a normal exit.
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    // Exit code 0 could also come from a run whose filter matched no test. The marker proves that
    // the inner half reached its end.
    EXPECT_TRUE(fs::exists(home.path() / "inner-done")) << out;
    return;
  }

  // Inside the session: the real system, its real secret-tool and keyring.
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
  const VaultSystem& sys = VaultSystem::native();
  TempDir dir;
  TestClock clock;
  std::vector<unsigned> modes;
  // Notes the mode at the moment the vault reports a created file, so a file that starts out too
  // open is caught even if its mode is tightened later.
  vault_testing::set_created_hook([&](const fs::path& p) { modes.push_back(mode_of(p)); });

  InstallKey k = install_key(dir.path(), ".seal", clock, sys);
  KeyRecord rec = read_key(dir.path() / ".key", sys);
  EXPECT_EQ(rec.how, "secret-service");
  EXPECT_EQ(rec.secret.bytes(), k.secret.bytes());
  EXPECT_EQ(mode_of(dir.path() / ".key"), 0600u);
  const std::string file = slurp(dir.path() / ".key");
  auto json = parse_json(std::string_view(file).substr(kKeyMagic.size()));
  // For a keystore key, the file's "key" field holds the base64 of the account name, not of the
  // secret.
  const std::string account = *base64_decode(json["key"].get<std::string>());
  EXPECT_EQ(lookup(account), base64_encode(k.secret.view()));

  // A key kept in its file while no keystore served moves in at the next start.
  TempDir other;
  InstallKey plain = install_key(other.path(), ".seal", clock, plain_system());
  EXPECT_EQ(read_key(other.path() / ".key", plain_system()).how, "file");
  InstallKey moved = install_key(other.path(), ".seal", clock, sys);
  EXPECT_EQ(moved.secret.bytes(), plain.secret.bytes());
  KeyRecord moved_rec = read_key(other.path() / ".key", sys);
  EXPECT_EQ(moved_rec.how, "secret-service");
  // The move changes where the secret is kept, not its age.
  EXPECT_EQ(moved_rec.since, plain.since);
  EXPECT_EQ(mode_of(other.path() / ".key"), 0600u);

  // The entry gone from the keyring: unavailable, the key file untouched.
  ProcessSpec clear;
  clear.argv = {"secret-tool", "clear", "app", "norvane-acars", "install", account};
  ASSERT_EQ(run_process(clear).exit_code, 0);
  try {
    // This has to be KeyUnavailable. On KeyLost, install_key would set the file aside and make a
    // new key.
    read_key(dir.path() / ".key", sys);
    ADD_FAILURE() << "read after clear";
  } catch (const KeyUnavailable& e) {
    EXPECT_STREQ(e.what(), "not in the keychain now");
  }
  EXPECT_EQ(slurp(dir.path() / ".key"), file);

  for (unsigned m : modes) EXPECT_EQ(m, 0600u);
  // The loop above also passes when no mode was recorded, so the list must not be empty.
  EXPECT_FALSE(modes.empty());
  vault_testing::set_created_hook(nullptr);
  // A failed EXPECT doesn't end the test, so the marker is written only if none has failed.
  if (!HasFailure()) test::spit(fs::path(inner) / "inner-done", "ok");
}

}  // namespace
}  // namespace acars::crewcentre
