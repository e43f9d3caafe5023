/*
 * Checks how errors turn into words. Each listed type is thrown and caught through the base class
 * Error, so its kind must survive the loss of the static type; shown() then gives kind and message
 * in one line, and error_kind the kind alone. os_error_kind turns errno values into short phrases.
 */
#include "acars/common/errors.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

namespace acars {
namespace {

// The kind names the pilot reads in "Kind: message" lines.
TEST(Errors, EveryKindShowsItsOwnName) {
  struct Case {
    std::function<void()> raise;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {[] { throw Failure("stopped"); }, "Failure: stopped"},
      {[] { throw BadValue("odd"); }, "BadValue: odd"},
      {[] { throw WrongType("a text"); }, "WrongType: a text"},
      {[] { throw MissingKey("now"); }, "MissingKey: now"},
      {[] { throw SystemFailure("pipe gone", EPIPE); }, "SystemFailure: pipe gone"},
      {[] { throw ConnectionFailure("down"); }, "ConnectionFailure: down"},
  };
  for (const auto& c : cases) {
    try {
      c.raise();
      ADD_FAILURE() << "nothing thrown for " << c.shown;
    } catch (const Error& e) {
      EXPECT_EQ(e.shown(), c.shown);
      // The expected kind is the part before the colon: "BadValue: odd" gives BadValue.
      EXPECT_EQ(error_kind(e), c.shown.substr(0, c.shown.find(':')));
    }
  }
}

TEST(Errors, FileFailuresInPlainWords) {
  const std::vector<std::pair<int, std::string>> cases = {
      {ENOENT, "file not found"},   {EEXIST, "already exists"}, {EACCES, "permission denied"},
      {EPERM, "permission denied"}, {ENOTDIR, "not a folder"},  {EISDIR, "is a folder"},
      {EAGAIN, "in use"},           {ETIMEDOUT, "timed out"},   {ENOSPC, "system failure"},
      {0, "system failure"},
  };
  // ENOSPC and 0 have no words of their own and fall back to "system failure".
  for (const auto& [code, words] : cases) EXPECT_EQ(os_error_kind(code), words) << code;
}

}  // namespace
}  // namespace acars
