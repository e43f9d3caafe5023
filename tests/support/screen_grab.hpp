#pragma once
// The X screen as a PNG file through the screen-grab tool, and the colours ("#rrggbb") at the
// points ("x,y") asked, for the tests of windows shown under xvfb-run.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "acars/common/process.hpp"
#include "acars/common/text.hpp"
#include "tests/support/test_paths.hpp"

namespace acars::test {

inline std::vector<std::string> grab_screen(const std::filesystem::path& png,
                                            const std::vector<std::string>& points = {}) {
  ProcessSpec spec;
  spec.argv = {test_paths::built("screen-grab"), png.string()};
  spec.argv.insert(spec.argv.end(), points.begin(), points.end());
  const ProcessResult result = run_process(spec);
  EXPECT_EQ(result.exit_code, 0) << result.stderr_data;
  return split_whitespace(result.stdout_data);
}

}  // namespace acars::test
