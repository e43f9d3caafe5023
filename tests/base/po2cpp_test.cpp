// The table generator refuses every PO file that would give a wrong table.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_paths.hpp"

namespace {

namespace fs = std::filesystem;

// What one run left behind. The status is -1 if the process did not exit normally, and out is
// empty if no table was written.
struct Generated {
  int status;
  std::string err;
  std::string out;
};

// Binary mode keeps the bytes as written, without newline conversion.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the generator on one fixture folder holding xx.po.
Generated generate(const std::string& fixture) {
  const fs::path dir = fs::path(ACARS_TEST_DATA) / "po";
  const acars::test::TempDir tmp("po2cpp-" + fixture);
  const fs::path& work = tmp.path();
  const fs::path out = work / "tables.cpp";
  const fs::path err = work / "stderr.txt";
  // The single quotes keep paths with spaces in one piece. The error output goes to a file so that
  // the tests can look for the message.
  const std::string cmd =
      "/usr/bin/python3 '" + (fs::path(ACARS_SOURCE_DIR) / "acars/base/lang/po2cpp.py").string() +
      "' --template '" + (dir / "template.pot").string() + "' --dir '" + (dir / fixture).string() +
      "' --out '" + out.string() + "' xx 2>'" + err.string() + "'";
  // system() returns a wait status, not the exit code, and WEXITSTATUS is meaningful only after a
  // normal exit.
  const int raw = std::system(cmd.c_str());
  // Both files are read here, while the temporary folder is still in scope.
  Generated run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(err),
                fs::exists(out) ? slurp(out) : ""};
  return run;
}

TEST(Po2Cpp, CompilesASoundFile) {
  const Generated run = generate("good");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find(R"("vor {span}"sv)"), std::string::npos);
  // Continued strings join and line breaks are kept.
  EXPECT_NE(run.out.find(R"("Zeile eins\nZeile zwei"sv)"), std::string::npos);
  // The entry that ties the language code to its values.
  EXPECT_NE(run.out.find(R"({"xx"sv, values_xx})"), std::string::npos);
}

// A language without a PO file is no error: the run succeeds with a note on the error output and a
// table list of size 0.
TEST(Po2Cpp, LeavesOutALanguageWithoutFile) {
  const Generated run = generate("no_file");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("not there yet"), std::string::npos);
  EXPECT_NE(run.out.find("std::array<CompiledTable, 0>"), std::string::npos);
  EXPECT_EQ(run.out.find("values_xx"), std::string::npos);
}

TEST(Po2Cpp, RefusesFaultyFiles) {
  // Pairs each fixture folder with a part of the message it must cause, so that a run failing for
  // another reason does not pass.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"missing_key", "missing key"},        {"extra_key", "extra key"},
      {"reordered", "out of order"},         {"changed_key", "not in the template"},
      {"empty_msgstr", "empty translation"}, {"placeholder_lost", "placeholders"},
      {"placeholder_added", "placeholders"},
  };
  for (const auto& [fixture, message] : cases) {
    const Generated run = generate(fixture);
    EXPECT_NE(run.status, 0) << fixture;
    EXPECT_NE(run.err.find(message), std::string::npos) << fixture << ": " << run.err;
    // A refused file must leave no partial table that a later build step could pick up.
    EXPECT_EQ(run.out, "") << fixture << " wrote a table";
  }
}

}  // namespace
