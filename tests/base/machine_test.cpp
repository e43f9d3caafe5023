/*
 * Checks how a computer's fingerprint is derived and kept. A hardware identifier, if one can be
 * read, decides the value and replaces whatever was stored; otherwise a valid stored value is
 * used, and failing that a new random-based one is made and stored. The tests pass in their own
 * list of identifier files, except the first, which uses the real machine id and compares the
 * result with a separate shell calculation.
 */
#include "acars/base/machine.hpp"

#include <gtest/gtest.h>

#include "acars/common/crypto.hpp"
#include "acars/common/process.hpp"
#include "base_fixture.hpp"

namespace acars::base {
namespace {

using test::BaseEnv;
namespace fs = std::filesystem;

std::string shell_fingerprint_of(const std::string& id_file) {
  ProcessSpec spec;
  // Strips whitespace, lower-cases the id, adds the prefix and hashes the result. The second "sh"
  // fills $0, so that the file name arrives as $1.
  spec.argv = {"sh", "-c",
               "id=$(tr -d ' \\t\\r\\n' < \"$1\" | tr 'A-F' 'a-f'); printf '%s' "
               "\"norvane-acars:hw:$id\" | sha256sum "
               "| cut -c1-64",
               "sh", id_file};
  const auto r = run_process(spec);
  EXPECT_EQ(r.exit_code, 0) << r.stderr_data;
  // Drops the newline after the 64 digits.
  return std::string(r.stdout_data.substr(0, 64));
}

bool is_hex64(const std::string& s) {
  return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The hardware identifier as Linux would read it from `files`.
HardwareIdFn ids_in(std::vector<fs::path> files) {
  // The list is moved into the returned function, which therefore does not depend on the caller's
  // files.
  return [files = std::move(files)] { return hardware_id_in(files); };
}

class Fingerprint : public BaseEnv {};

TEST_F(Fingerprint, MatchesTheShellOverTheMachineId) {
  fs::path id_file;
  for (const fs::path p : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::error_code ec;
    // On an error file_size returns the largest possible value, which passes the size test, so ec
    // has to be checked too. A size of 1 or less means the file is empty or holds a single
    // character such as a newline.
    if (fs::file_size(p, ec) > 1 && !ec) {
      id_file = p;
      break;
    }
  }
  if (id_file.empty()) GTEST_SKIP() << "this computer has no machine id";
  const std::string expect = shell_fingerprint_of(id_file.string());
  EXPECT_EQ(fingerprint(root_ / "u"), expect);
  EXPECT_EQ(read(root_ / "u" / kMachineIdName), expect) << "written whatever was kept";
}

TEST_F(Fingerprint, HardwareIdIsLowerCasedAndRewritesTheKeptValue) {
  write(root_ / "id-upper", "  3D1219C7C4C5404AAA1F6D2A48ADFDA4\n");
  write(root_ / "id-lower", "3d1219c7c4c5404aaa1f6d2a48adfda4");
  // A well-formed stored value, to show that the hardware identifier still wins over it.
  write(root_ / "a" / kMachineIdName, std::string(64, 'a'));
  const std::string upper =
      fingerprint(root_ / "a", ids_in({root_ / "missing", root_ / "id-upper"}));
  EXPECT_EQ(fingerprint(root_ / "b", ids_in({root_ / "id-lower"})), upper);
  EXPECT_EQ(upper, shell_fingerprint_of((root_ / "id-lower").string()));
  EXPECT_EQ(read(root_ / "a" / kMachineIdName), upper);
}

TEST_F(Fingerprint, WithoutHardwareIdTheKeptValueDecides) {
  // An identifier file holding only whitespace counts as none.
  write(root_ / "empty-id", "   \n");
  const HardwareIdFn none = ids_in({root_ / "empty-id", root_ / "missing"});
  const std::string good(64, 'c');
  struct Case {
    std::optional<std::string> kept;
    bool kept_survives;
  };
  // A stored value survives only if it is exactly 64 lower-case hex digits after trimming: 63 or
  // 65 digits, capitals and "g" are all replaced.
  const std::vector<Case> cases = {
      {good, true},
      {" " + good + "\n", true},
      {std::string(64, 'C'), false},
      {std::string(63, 'c'), false},
      {std::string(65, 'c'), false},
      {std::string(64, 'g'), false},
      {std::nullopt, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path dir = root_ / ("k" + std::to_string(n++));
    if (c.kept) write(dir / kMachineIdName, *c.kept);
    const std::string value = fingerprint(dir, none);
    EXPECT_TRUE(is_hex64(value)) << value;
    if (c.kept_survives) {
      EXPECT_EQ(value, good);
    } else {
      EXPECT_NE(value, good);
      EXPECT_EQ(read(dir / kMachineIdName), value) << "the new value is kept";
      EXPECT_EQ(fingerprint(dir, none), value) << "and used next time";
    }
  }
  EXPECT_NE(fingerprint(root_ / "fresh1", none), fingerprint(root_ / "fresh2", none))
      << "random-based values differ";
}

TEST_F(Fingerprint, TheUserFolderKeepsTheValue) {
  const HardwareIdFn none = ids_in({});
  const std::string first = fingerprint(user_folder(), none);
  EXPECT_TRUE(is_hex64(first));
  EXPECT_EQ(read(user_folder() / kMachineIdName), first);
  EXPECT_EQ(fingerprint(user_folder(), none), first);
  fs::remove(user_folder() / kMachineIdName);
  EXPECT_NE(fingerprint(user_folder(), none), first) << "without the kept value, a new one";
}

TEST_F(Fingerprint, FolderThatCannotBeWrittenStillGivesAValue) {
  // A regular file in the folder's place stops the folder from being created even for root, whom
  // missing permissions would not stop.
  write(root_ / "blocker", "x");
  EXPECT_TRUE(is_hex64(fingerprint(root_ / "blocker" / "u", ids_in({}))));
}

}  // namespace
}  // namespace acars::base
