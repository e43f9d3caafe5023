// The shared test fixtures: a temporary folder leaves nothing behind, and an environment
// variable comes back as it was, set or absent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/support/env_var.hpp"
#include "tests/support/temp_dir.hpp"

namespace acars::test {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

TEST(TempDirFixture, FreshFolderPerObjectGoneWithEverythingInIt) {
  TempDir parent("fixture-parent");
  fs::path first, second;
  {
    TempDir a("same", parent.path() / "made" / "here");
    TempDir b("same", parent.path() / "made" / "here");
    first = a.path();
    second = b.path();
    ASSERT_NE(first, second);
    EXPECT_EQ(first.parent_path(), parent.path() / "made" / "here");
    EXPECT_EQ(first.filename().string().rfind("same-", 0), 0u) << first;
    ASSERT_TRUE(fs::is_directory(first));
    ASSERT_TRUE(fs::is_empty(first));
    // A test that locks its own folders away still leaves nothing behind.
    fs::create_directories(first / "locked" / "inner");
    std::ofstream(first / "locked" / "inner" / "file") << "x";
    fs::permissions(first / "locked" / "inner", fs::perms::owner_read | fs::perms::owner_exec);
    fs::permissions(first / "locked", fs::perms::none);
    fs::permissions(first, fs::perms::owner_read | fs::perms::owner_exec);
  }
  EXPECT_FALSE(fs::exists(first));
  EXPECT_FALSE(fs::exists(second));
  EXPECT_TRUE(fs::is_empty(parent.path() / "made" / "here"));
}

TEST(EnvVarGuard, ValueOrAbsenceComesBack) {
  const char* name = "ACARS_FIXTURE_PROBE";
  const std::optional<std::string> start = env(name);
  struct Case {
    std::optional<std::string> before, during;
  } cases[] = {
      {"outer", "inner"},           {"outer", std::nullopt}, {std::nullopt, "inner"},
      {std::nullopt, std::nullopt}, {"", "inner"},
  };
  for (const Case& c : cases) {
    EnvVar outer(name, c.before);
    {
      EnvVar guard(name, c.during);
      EXPECT_EQ(env(name), c.during);
      {
        EnvVar nested(name, "nested");
        EXPECT_EQ(env(name), "nested");
      }
      EXPECT_EQ(env(name), c.during);
    }
    EXPECT_EQ(env(name), c.before)
        << c.before.value_or("(absent)") << " / " << c.during.value_or("(absent)");
  }
  EXPECT_EQ(env(name), start);
}

}  // namespace
}  // namespace acars::test
