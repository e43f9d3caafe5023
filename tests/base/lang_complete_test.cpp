// Every language of the list beyond English ships a table: a missing or
// uncompiled PO file fails here instead of letting the per-language tests skip.
#include "acars/base/lang.hpp"
#include "tests/support/test_paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace acars::base {
namespace {

namespace fs = std::filesystem;

TEST(LangComplete, EveryListedLanguageHasItsCompiledTable) {
  const fs::path dir = fs::path(ACARS_SOURCE_DIR) / "acars" / "base" / "lang";
  int translated = 0;
  for (const Language& l : kLanguages) {
    if (l.code == "en") continue;
    ++translated;
    EXPECT_TRUE(fs::exists(dir / (std::string(l.code) + ".po"))) << l.code;
    EXPECT_EQ(texts(l.code).size(), 909u) << l.code;
  }
  EXPECT_EQ(translated, 5);
  EXPECT_TRUE(texts("en").empty()) << "English is the keys themselves";
}

}  // namespace
}  // namespace acars::base
