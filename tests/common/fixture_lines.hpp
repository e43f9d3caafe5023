#pragma once
// Reading the fixtures that tools/gen_*_fixtures.py print: one case a line, "<kind> <text>",
// the text's columns separated by tabs; doubles written as the hex of their bits.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/test_paths.hpp"

namespace acars::fixtures {

struct FixtureLine {
  // The line after its kind and the blank.
  std::string text;
  // `text` cut at every tab.
  std::vector<std::string> cols;
  // Counted from 1, for failure messages.
  int line_no = 0;
};

// The lines of kind `kind` in `file` of this binary's data folder, in file order.
inline std::vector<FixtureLine> fixture_lines(const std::string& file, const std::string& kind) {
  std::ifstream in(std::string(ACARS_TEST_DATA) + "/" + file);
  EXPECT_TRUE(in.good()) << file;
  std::vector<FixtureLine> out;
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    if (line.rfind(kind + " ", 0) != 0) continue;
    FixtureLine f{line.substr(kind.size() + 1), {}, n};
    std::size_t pos = 0;
    for (;;) {
      const auto tab = f.text.find('\t', pos);
      f.cols.push_back(f.text.substr(pos, tab - pos));
      if (tab == std::string::npos) break;
      pos = tab + 1;
    }
    out.push_back(std::move(f));
  }
  return out;
}

// The double whose IEEE-754 bits the hex text gives.
inline double from_bits(const std::string& hex) {
  return std::bit_cast<double>(std::stoull(hex, nullptr, 16));
}

}  // namespace acars::fixtures
