/*
 * Runs the install key through its life: made, adopted from a former raw file, moved into a
 * keystore, set aside when lost, kept as a spare and derived from. Substitute VaultSystem values
 * and a test clock stand for the platform, so Linux, macOS and Windows paths run on one machine. A
 * key file is a magic line and a JSON object whose "how" field decides whether "key" holds the
 * secret, a DPAPI blob or a keystore account name. Two failures are kept apart throughout:
 * KeyUnavailable reaches the caller and leaves the file, while KeyLost makes install_key set it
 * aside and start anew.
 */
#include "acars/crewcentre/vault.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include "acars/common/json.hpp"
#include "key_test_support.hpp"

namespace acars::crewcentre {
namespace {

namespace fs = std::filesystem;

using test::FakeKeystore;
using test::mode_of;
using test::names_in;
using test::plain_system;
using test::set_mtime;
using test::slurp;
using test::spit;
using test::TempDir;
using test::TestClock;

// Builds a key file byte for byte. Field order, blanks and the closing newline matter, because a
// test compares the whole file with this text. The stored value goes in unescaped, which lets a
// case slip a JSON escape into it.
std::string key_file(double since, const std::string& how, const std::string& stored_b64) {
  return std::string(kKeyMagic) + "{\"since\": " + float_repr(since) + ", \"how\": \"" + how +
         "\", \"key\": \"" + stored_b64 + "\"}\n";
}

// The creation hook and the record of lines already logged belong to the process, not to one test,
// so the fixture resets them around each test.
class VaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The keystore warning is written once per process. Without this reset, an earlier test that
    // caused it would leave a later one waiting for a line that doesn't come.
    vault_testing::reset_log_once();
    // The mode is read while the file is being made, not at the end of the test. Name and mode are
    // pushed together, so the two lists share their indexes.
    vault_testing::set_created_hook([this](const fs::path& p) {
      created.push_back(p.filename().string());
      created_modes.push_back(mode_of(p));
    });
  }
  // The hook holds this fixture's address and has to go before the fixture does.
  void TearDown() override { vault_testing::set_created_hook(nullptr); }

  void expect_all_created_owner_only() {
    // With no files recorded the loop would pass without checking one, so an empty list is a
    // failure.
    ASSERT_FALSE(created.empty());
    for (std::size_t i = 0; i < created.size(); ++i)
      EXPECT_EQ(created_modes[i], 0600u) << created[i];
  }

  TempDir dir;
  TestClock clock;
  // Receives the log lines of those systems that were built with its address.
  std::vector<std::string> log;
  std::vector<std::string> created;
  std::vector<unsigned> created_modes;
};

// With no keystore at hand the secret goes into the file itself, and nothing is logged about it.
// The second start has to return the same secret and the same date.
TEST_F(VaultTest, FirstStartMakesAnOwnerOnlyFileKey) {
  VaultSystem sys = plain_system(&log);
  InstallKey k = install_key(dir.path(), ".seal", clock, sys);
  EXPECT_EQ(k.secret.size(), 32u);
  EXPECT_EQ(k.since, clock.wall());
  EXPECT_EQ(k.note, "");
  const fs::path key = dir.path() / ".key";
  // The whole file is compared, so a change to the layout shows up here even if the vault could
  // still read its own output.
  EXPECT_EQ(slurp(key), key_file(clock.wall(), "file", base64_encode(k.secret.view())));
  EXPECT_EQ(mode_of(key), 0600u);
  expect_all_created_owner_only();
  // Only the key itself is left.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{".key"});

  InstallKey again = install_key(dir.path(), ".seal", clock, sys);
  EXPECT_EQ(again.secret.bytes(), k.secret.bytes());
  EXPECT_EQ(again.since, k.since);
  EXPECT_TRUE(log.empty());
}

TEST_F(VaultTest, KeyFileIsOwnerOnlyWhateverTheUmask) {
  // A umask can only take bits away. Under 0277 a file asked for with mode 0600 comes out as 0400,
  // so passing the mode at creation is not enough to end at 0600. Under 0 the creation itself must
  // ask for no more than 0600.
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
    // A fresh directory for each mask makes the key be created again instead of read.
    TempDir d;
    created.clear();
    created_modes.clear();
    // The umask holds for the whole process, so the old one is put back before the checks.
    mode_t old = ::umask(mask);
    install_key(d.path(), ".seal", clock, plain_system());
    spare_key(d.path(), clock, plain_system());
    ::umask(old);
    EXPECT_EQ(mode_of(d.path() / ".key"), 0600u) << "umask " << mask;
    expect_all_created_owner_only();
  }
}

// A raw key file has no date field, so its modification time becomes the key's date. The raw file
// goes once .key holds the same 32 bytes.
TEST_F(VaultTest, AdoptsTheFormerRawKeyOnce) {
  std::string former = random_bytes(32);
  spit(dir.path() / ".seal", former);
  set_mtime(dir.path() / ".seal", 1700000000);
  InstallKey k = install_key(dir.path(), ".seal", clock, plain_system());
  EXPECT_EQ(k.secret.bytes(), former);
  EXPECT_EQ(k.since, 1700000000.0);
  EXPECT_FALSE(fs::exists(dir.path() / ".seal"));
  EXPECT_EQ(read_key(dir.path() / ".key", plain_system()).secret.bytes(), former);
}

// An existing .key wins over a raw file. A raw file with another secret may be the sole copy of
// it, so it stays; one with the same secret is a mere duplicate.
TEST_F(VaultTest, FormerRawKeyOfAnotherSecretStays) {
  InstallKey k = install_key(dir.path(), ".seal", clock, plain_system());
  std::string other = random_bytes(32);
  spit(dir.path() / ".seal", other);
  EXPECT_EQ(install_key(dir.path(), ".seal", clock, plain_system()).secret.bytes(),
            k.secret.bytes());
  EXPECT_EQ(slurp(dir.path() / ".seal"), other);
  // The same secret left behind by an interrupted adoption is removed.
  spit(dir.path() / ".seal", k.secret.bytes());
  install_key(dir.path(), ".seal", clock, plain_system());
  EXPECT_FALSE(fs::exists(dir.path() / ".seal"));
}

TEST_F(VaultTest, ShortFormerRawKeyIsUnavailableAndMakesNoKey) {
  // One byte short of the 32 that a raw key needs.
  spit(dir.path() / ".seal", std::string(31, 's'));
  try {
    install_key(dir.path(), ".seal", clock, plain_system());
    FAIL() << "no error";
  } catch (const KeyUnavailable& e) {
    EXPECT_STREQ(e.what(), "damaged .seal key");
  }
  // Had a new .key been made here, the next start would use it and pass over the damaged file
  // without a word.
  EXPECT_FALSE(fs::exists(dir.path() / ".key"));
}

struct DamagedCase {
  std::string name;
  // The exact bytes of the key file, which must be unchanged after the refusal.
  std::string content;
  // Compared with the whole text of the exception, not with a part of it.
  std::string message;
};

TEST_F(VaultTest, DamagedKeyFilesAreUnavailableAndKept) {
  // A valid 32-byte secret, so that a case using it fails for the one defect named and not for the
  // key.
  std::string good = base64_encode(std::string(32, 'k'));
  // The messages tell the layers apart. A wrong start gives "not a key file", bad JSON or fields
  // give "damaged key file", and a well-formed file whose secret has 31 bytes gives "damaged key".
  const std::vector<DamagedCase> cases = {
      {"no magic", "NORVANE-KEY-1\n{}", "not a key file"},
      {"empty", "", "not a key file"},
      {"not json", std::string(kKeyMagic) + "{since", "damaged key file"},
      {"not an object", std::string(kKeyMagic) + "[1, 2]\n", "damaged key file"},
      {"since is text",
       std::string(kKeyMagic) + "{\"since\": \"1\", \"how\": \"file\", \"key\": \"" + good +
           "\"}\n",
       "damaged key file"},
      {"how missing", std::string(kKeyMagic) + "{\"since\": 1, \"key\": \"" + good + "\"}\n",
       "damaged key file"},
      {"key not strict base64", key_file(1, "file", good + "\\n"), "damaged key file"},
      {"short secret", key_file(1, "file", base64_encode(std::string(31, 'k'))), "damaged key"},
      {"unknown form", key_file(1, "weird", good), "unknown key form \"weird\""},
      {"bad account", key_file(1, "secret-service", base64_encode("install-XYZ")),
       "damaged key file"},
  };
  for (const auto& c : cases) {
    spit(dir.path() / ".key", c.content);
    try {
      install_key(dir.path(), ".seal", clock, plain_system());
      ADD_FAILURE() << c.name << ": no error";
    } catch (const KeyUnavailable& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.name;
    }
    // Refusing a file must not rewrite it, since it may still be repaired by hand.
    EXPECT_EQ(slurp(dir.path() / ".key"), c.content) << c.name;
  }
  // read_key treats an absent file as unavailable, while install_key makes a key in that case.
  EXPECT_THROW(read_key(dir.path() / "missing", plain_system()), KeyUnavailable);
}

TEST_F(VaultTest, KeychainKeyOnLinuxIsLostAndSetAside) {
  // The account name is well formed, so the refusal comes from the system it belongs to and not
  // from damage.
  std::string old = key_file(5, "keychain", base64_encode("install-0123456789abcdef"));
  spit(dir.path() / ".key", old);
  spit(dir.path() / ".seal", random_bytes(32));  // never adopted after a loss
  EXPECT_THROW(read_key(dir.path() / ".key", plain_system()), KeyLost);

  // The name ends in the clock's whole seconds, rounded down.
  const std::string lost_name =
      ".key.lost-" + std::to_string(static_cast<long long>(std::floor(clock.wall())));
  // Taking the expected name beforehand forces the vault to find another. The older file must
  // survive, and the new one gets "-2" at its end.
  spit(dir.path() / lost_name, "an earlier lost key of the same second");
  InstallKey k = install_key(dir.path(), ".seal", clock, plain_system());
  EXPECT_EQ(k.note, "lost");
  EXPECT_EQ(k.since, clock.wall());
  EXPECT_EQ(slurp(dir.path() / lost_name), "an earlier lost key of the same second");
  EXPECT_EQ(slurp(dir.path() / (lost_name + "-2")), old);
  EXPECT_TRUE(fs::exists(dir.path() / ".seal"));
  // The raw file was there to be adopted, yet the new secret differs from it: after a loss a fresh
  // key is made.
  EXPECT_NE(k.secret.bytes(), slurp(dir.path() / ".seal"));
  EXPECT_EQ(read_key(dir.path() / ".key", plain_system()).secret.bytes(), k.secret.bytes());
  // The note belongs to the start that found the loss. The next start reads a sound key and
  // reports nothing.
  EXPECT_EQ(install_key(dir.path(), ".seal", clock, plain_system()).note, "");
}

TEST_F(VaultTest, DpapiKeyOfAnotherAccountIsLost) {
  VaultSystem alice = plain_system();
  alice.os = KeyOs::kWindows;
  alice.dpapi = standin_dpapi("alice");
  InstallKey a = install_key(dir.path(), ".seal", clock, alice);
  KeyRecord rec = read_key(dir.path() / ".key", alice);
  EXPECT_EQ(rec.how, "dpapi");
  EXPECT_EQ(rec.secret.bytes(), a.secret.bytes());
  std::string alice_file = slurp(dir.path() / ".key");
  // The file must hold the protected blob, not the plain secret.
  EXPECT_EQ(alice_file.find(base64_encode(a.secret.view())), std::string::npos);

  // A copy that differs from alice in the protection function alone, so the account is the one
  // cause of the failure.
  VaultSystem bob = alice;
  bob.dpapi = standin_dpapi("bob");
  EXPECT_THROW(read_key(dir.path() / ".key", bob), KeyLost);
  // Sets a known second, so the name of the file set aside can be written out below.
  clock.set_wall(1765790000);
  InstallKey b = install_key(dir.path(), ".seal", clock, bob);
  EXPECT_EQ(b.note, "lost");
  EXPECT_NE(b.secret.bytes(), a.secret.bytes());
  EXPECT_EQ(slurp(dir.path() / ".key.lost-1765790000"), alice_file);
  EXPECT_EQ(mode_of(dir.path() / ".key.lost-1765790000"), 0600u);
}

TEST_F(VaultTest, DpapiFailuresSortIntoLostAndUnavailable) {
  // The blob's content doesn't matter, because the functions set below throw without looking at
  // it.
  spit(dir.path() / ".key", key_file(1, "dpapi", base64_encode("blob")));
  VaultSystem sys = plain_system();
  sys.os = KeyOs::kWindows;
  // The codes in this list mean that the blob can't be opened here, so each must come out as
  // KeyLost. A code outside it, such as the 5 used below, leaves the key unavailable and its file
  // in place.
  for (std::uint32_t code : kDpapiNeverHere) {
    sys.dpapi = [code](std::string_view, bool) -> std::string {
      throw SystemFailure("Windows data protection failed", static_cast<int>(code));
    };
    EXPECT_THROW(read_key(dir.path() / ".key", sys), KeyLost) << code;
  }
  sys.dpapi = [](std::string_view, bool) -> std::string {
    throw SystemFailure("Windows data protection failed", 5);
  };
  EXPECT_THROW(read_key(dir.path() / ".key", sys), KeyUnavailable);
  // No DPAPI on this system at all.
  EXPECT_THROW(read_key(dir.path() / ".key", plain_system()), KeyLost);
  // Called directly on a system without DPAPI, the function reports a failure rather than handing
  // the data back unprotected.
  EXPECT_THROW(dpapi("x", true), SystemFailure);
}

// Command lines can be read by other processes, so the secret travels over stdin and must not
// appear in an argument of any recorded call.
TEST_F(VaultTest, SecretServiceHoldsTheSecretOffTheCommandLine) {
  FakeKeystore ks;
  VaultSystem sys = ks.linux_system(&log);
  InstallKey k = install_key(dir.path(), ".seal", clock, sys);
  KeyRecord rec = read_key(dir.path() / ".key", sys);
  EXPECT_EQ(rec.how, "secret-service");
  EXPECT_EQ(rec.secret.bytes(), k.secret.bytes());
  ASSERT_EQ(ks.entries.size(), 1u);
  const std::string account = ks.entries.begin()->first;
  // 24 characters are "install-" with its 8 and 16 hex digits after it.
  ASSERT_EQ(account.size(), 24u);
  EXPECT_EQ(account.substr(0, 8), "install-");
  EXPECT_EQ(account.substr(8).find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(ks.entries.begin()->second, base64_encode(k.secret.view()));
  EXPECT_EQ(slurp(dir.path() / ".key").find(base64_encode(k.secret.view())), std::string::npos);
  const std::string b64 = base64_encode(k.secret.view());
  for (const auto& call : ks.calls) {
    for (const auto& arg : call.argv) EXPECT_EQ(arg.find(b64), std::string::npos) << arg;
    EXPECT_EQ(call.timeout_s, 15.0);
  }
  // The first call is the store. It carries just the label and the attributes by which later calls
  // find the entry.
  EXPECT_EQ(ks.calls.front().argv,
            (std::vector<std::string>{"/usr/bin/secret-tool", "store", "--label", "Norvane ACARS",
                                      "app", "norvane-acars", "install", account}));
  EXPECT_EQ(ks.calls.front().stdin_data, b64);
  EXPECT_TRUE(log.empty());
}

TEST_F(VaultTest, SecretServiceReadFailures) {
  FakeKeystore ks;
  VaultSystem sys = ks.linux_system();
  install_key(dir.path(), ".seal", clock, sys);
  const fs::path key = dir.path() / ".key";
  // Turns each outcome into text, so one comparison checks both the kind and the wording. The
  // "lost: " prefix keeps KeyLost apart from KeyUnavailable.
  auto message = [&](const VaultSystem& s) -> std::string {
    try {
      read_key(key, s);
      return "read";
    } catch (const KeyUnavailable& e) {
      return e.what();
    } catch (const KeyLost& e) {
      return std::string("lost: ") + e.what();
    }
  };
  // Each fault is switched on alone and off again before the next, so that no message comes from
  // an earlier fault.
  ks.get_exit_code = 3;
  EXPECT_EQ(message(sys), "the keychain answered 3");
  ks.get_exit_code = 0;
  ks.no_answer_on_get = true;
  EXPECT_EQ(message(sys), "the keychain didn't answer");
  ks.no_answer_on_get = false;
  ks.damaged_entry = true;
  EXPECT_EQ(message(sys), "damaged keychain entry");
  ks.damaged_entry = false;
  VaultSystem no_tool = sys;
  no_tool.find_program = [](const std::string&) -> std::optional<std::string> {
    return std::nullopt;
  };
  EXPECT_EQ(message(no_tool), "secret-tool isn't installed now");
  // The same file and the same fake store seen from macOS: a secret-service key can't be opened
  // there, so this is a loss.
  VaultSystem mac = ks.mac_system();
  EXPECT_EQ(message(mac), "lost: a secret-service key from another system");
  // Comes last because it really removes the entry, and the cases above need it present.
  ks.entries.clear();
  EXPECT_EQ(message(sys), "not in the keychain now");
  // Unavailable passes to the caller and the key file stays.
  EXPECT_THROW(install_key(dir.path(), ".seal", clock, sys), KeyUnavailable);
  EXPECT_TRUE(fs::exists(key));
}

TEST_F(VaultTest, KeystoreThatReadsBackDifferentIsNotUsed) {
  FakeKeystore ks;
  // A keystore that takes the secret but returns another can't be relied on. The vault must notice
  // this by reading back, remove the entry it made and keep the secret in the file.
  ks.read_back_different = true;
  VaultSystem sys = ks.linux_system(&log);
  InstallKey k = install_key(dir.path(), ".seal", clock, sys);
  EXPECT_EQ(read_key(dir.path() / ".key", sys).how, "file");
  // The rejected entry must not stay behind in the keystore.
  EXPECT_TRUE(ks.entries.empty());
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0],
            "ACARS key: the keychain can't be used (secret-service: read back different); the key "
            "stays in its file");
  // The move is tried at every start, but the line is written once per process.
  install_key(dir.path(), ".seal", clock, sys);
  EXPECT_EQ(log.size(), 1u);
  EXPECT_TRUE(ks.entries.empty());
  EXPECT_EQ(read_key(dir.path() / ".key", sys).secret.bytes(), k.secret.bytes());
}

TEST_F(VaultTest, FileKeyMovesIntoAKeystoreOnceOneServes) {
  InstallKey k = install_key(dir.path(), ".seal", clock, plain_system());
  FakeKeystore ks;
  VaultSystem sys = ks.linux_system(&log);
  // Forgets the files of the first start, so the mode check below covers just those made by the
  // move.
  created.clear();
  created_modes.clear();
  InstallKey again = install_key(dir.path(), ".seal", clock, sys);
  EXPECT_EQ(again.secret.bytes(), k.secret.bytes());
  KeyRecord rec = read_key(dir.path() / ".key", sys);
  EXPECT_EQ(rec.how, "secret-service");
  // The key keeps its first date; moving it doesn't make it new.
  EXPECT_EQ(rec.since, k.since);
  EXPECT_EQ(rec.secret.bytes(), k.secret.bytes());
  EXPECT_EQ(mode_of(dir.path() / ".key"), 0600u);
  expect_all_created_owner_only();
  // No temporary file and no second copy of the plain secret may remain after the move.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{".key"});
  EXPECT_EQ(ks.entries.size(), 1u);
  EXPECT_TRUE(log.empty());
}

// With -i, security reads its commands from stdin, which keeps the secret out of the arguments, as
// on Linux.
TEST_F(VaultTest, MacKeychainThroughSecurityCommand) {
  FakeKeystore ks;
  VaultSystem sys = ks.mac_system();
  InstallKey k = install_key(dir.path(), ".seal", clock, sys);
  EXPECT_EQ(read_key(dir.path() / ".key", sys).how, "keychain");
  ASSERT_FALSE(ks.calls.empty());
  const auto& put = ks.calls.front();
  EXPECT_EQ(put.argv, (std::vector<std::string>{"/usr/bin/security", "-i"}));
  const std::string account = ks.entries.begin()->first;
  // The whole command line is fixed here, with its closing newline. The -U flag updates an entry
  // that already exists instead of failing on it.
  EXPECT_EQ(put.stdin_data,
            "add-generic-password -U -s \"Norvane ACARS\" -l \"Norvane ACARS\" -a " + account +
                " -w " + base64_encode(k.secret.view()) + "\n");
  // An emptied keychain leaves the key unavailable, since the entry belongs to this system. The
  // Linux read below is a loss instead.
  ks.entries.clear();
  try {
    read_key(dir.path() / ".key", sys);
    FAIL() << "read";
  } catch (const KeyUnavailable& e) {
    EXPECT_STREQ(e.what(), "not in the keychain now");
  }
  // The same file read on Linux can never open.
  EXPECT_THROW(read_key(dir.path() / ".key", plain_system()), KeyLost);
}

// Spares are tried from the newest name down, and one that can't be read is passed over. With the
// ...100 file damaged, the ...000 file answers. If there is none, a new one is made and then found
// again by the next call.
TEST_F(VaultTest, SparesReadNewestFirstAndAreMadeOwnerOnly) {
  std::string older = std::string(32, 'o'), newer = std::string(32, 'n');
  spit(dir.path() / ".key.spare-1700000000", key_file(1700000000, "file", base64_encode(older)));
  spit(dir.path() / ".key.spare-1700000100", key_file(1700000100, "file", base64_encode(newer)));
  EXPECT_EQ(spare_key(dir.path(), clock, plain_system()).bytes(), newer);
  spit(dir.path() / ".key.spare-1700000100", "damaged");
  EXPECT_EQ(spare_key(dir.path(), clock, plain_system()).bytes(), older);

  TempDir empty;
  SecretBytes made = spare_key(empty.path(), clock, plain_system());
  // The name ends in the test clock's time, which is also the spare's date.
  const fs::path spare = empty.path() / ".key.spare-1765782000";
  KeyRecord rec = read_key(spare, plain_system());
  EXPECT_EQ(rec.how, "file");
  EXPECT_EQ(rec.secret.bytes(), made.bytes());
  EXPECT_EQ(rec.since, clock.wall());
  EXPECT_EQ(mode_of(spare), 0600u);
  expect_all_created_owner_only();
  EXPECT_EQ(spare_key(empty.path(), clock, plain_system()).bytes(), made.bytes());

  // A spare of that name that cannot be read is never replaced.
  TempDir taken;
  // An unreadable file takes the very name a new spare would get. It is passed over when reading,
  // but creating over it must fail, as another copy of the program may still be writing it.
  spit(taken.path() / ".key.spare-1765782000", "half written");
  try {
    spare_key(taken.path(), clock, plain_system());
    FAIL() << "made";
  } catch (const KeyUnavailable& e) {
    EXPECT_STREQ(e.what(), "a spare was made by another copy meanwhile");
  }
  EXPECT_EQ(slurp(taken.path() / ".key.spare-1765782000"), "half written");
}

// Each purpose word gives its own 32-byte key from one master. The same master and word give the
// same key again, and another master gives another key, so derived keys need not be stored.
TEST(VaultDerive, PurposeKeysAreHmacOfLabelAndWord) {
  std::string master(32, 'm');
  SecretBytes store = derive(master, "store");
  SecretBytes log = derive(master, "log");
  EXPECT_EQ(store.size(), 32u);
  EXPECT_NE(store.bytes(), log.bytes());
  EXPECT_EQ(derive(master, "store").bytes(), store.bytes());
  EXPECT_NE(derive(std::string(32, 'n'), "store").bytes(), store.bytes());
}

}  // namespace
}  // namespace acars::crewcentre
