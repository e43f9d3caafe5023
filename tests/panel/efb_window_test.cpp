// The EFB window process seam: what it is started with and what it reads.
#include <gtest/gtest.h>

#include <filesystem>

#include "acars/common/errors.hpp"
#include "acars/panel/efb_window.hpp"

namespace acars::panel {
namespace {

TEST(EfbWindow, TheProgramItselfWithTheEfbOptionOnly) {
  const EfbWindow own;
  EXPECT_FALSE(own.available()) << "no embedded browser on this system";
  EXPECT_EQ(own.command(),
            (std::vector<std::string>{std::filesystem::read_symlink("/proc/self/exe").string(), "--efb"}));
  EXPECT_EQ(EfbWindow("/opt/norvane/acars").command(), (std::vector<std::string>{"/opt/norvane/acars", "--efb"}));
}

TEST(EfbWindow, HandOverLines) {
  EXPECT_EQ(hand_over("https://c.example/efb/app?t=1", "https://c.example/efb", "de"),
            "https://c.example/efb/app?t=1\n{\"fallback\": \"https://c.example/efb\", \"lang\": \"de\"}\n");
  EXPECT_EQ(hand_over("https://c.example/efb", "", "en"),
            "https://c.example/efb\n{\"fallback\": \"https://c.example/efb\", \"lang\": \"en\"}\n")
      << "no fallback: the address itself";
  // A line break would let the address write the process's second line.
  EXPECT_THROW(hand_over("https://c.example/efb\n{\"fallback\": \"https://x.example\"}", "", "en"), ValueError);
  EXPECT_THROW(hand_over("https://c.example/efb", "https://c.example/\refb", "en"), ValueError);
}

}  // namespace
}  // namespace acars::panel
