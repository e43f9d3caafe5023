// The window's parts without the toolkit: the right-to-left mirror of a placement, its
// installation, the level colours and the style sheet.
#include <gtest/gtest.h>

#include "acars/classic/window_parts.hpp"

namespace acars::classic::test {
namespace {

TEST(Mirrored, SwapsSidesAnchorsStickyAndPaddingPairsOnly) {
  using P = std::pair<int, int>;
  struct Case {
    Placement in;
    Placement out;
  };
  const std::vector<Case> cases = {
      {{.side = "left"}, {.side = "right"}},
      {{.side = "right"}, {.side = "left"}},
      {{.side = "top", .anchor = "nw"}, {.side = "top", .anchor = "ne"}},
      {{.anchor = "w"}, {.anchor = "e"}},
      {{.anchor = "se"}, {.anchor = "sw"}},
      {{.anchor = "n"}, {.anchor = "n"}},
      // "center" names no side: swapping its letters would make a word no toolkit knows.
      {{.anchor = "center"}, {.anchor = "center"}},
      {{.sticky = "nsew"}, {.sticky = "nswe"}},
      {{.sticky = "w"}, {.sticky = "e"}},
      {{.padx = P{0, 6}}, {.padx = P{6, 0}}},
      {{.padx = 6}, {.padx = 6}},
      {{.pady = P{0, 6}}, {.pady = P{0, 6}}},
      {{.side = "bottom", .fill = true, .expand = true},
       {.side = "bottom", .fill = true, .expand = true}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mirrored(c.in), c.out) << c.in.side << "/" << c.in.anchor << "/" << c.in.sticky;
    // Mirroring twice gives the placement back.
    EXPECT_EQ(mirrored(mirrored(c.in)), c.in);
  }
}

TEST(Mirrored, InstalledOnceAndThenEveryPlacementPassesThroughIt) {
  const Placement p{.side = "left", .anchor = "nw", .padx = std::pair{0, 6}};
  ASSERT_FALSE(mirroring());
  EXPECT_EQ(applied(p), p);
  EXPECT_TRUE(mirror_layout());
  EXPECT_FALSE(mirror_layout());  // a second install acts no more: no double swap
  EXPECT_TRUE(mirroring());
  EXPECT_EQ(applied(p), mirrored(p));
}

TEST(Palette, LevelColours) {
  EXPECT_EQ(level_colour(flight::Level::kOk), "#22c55e");
  EXPECT_EQ(level_colour(flight::Level::kWarn), "#fbbf24");
  EXPECT_EQ(level_colour(flight::Level::kBad), "#f87171");
  EXPECT_EQ(level_colour(flight::Level::kIdle), "#8391a7");
}

TEST(Palette, TheStyleSheetNamesTheFontsAndPutsAccentRulesAfterPlainButtons) {
  const std::string sheet = style_sheet(Fonts{"DejaVu Sans", "DejaVu Sans Mono"});
  EXPECT_NE(sheet.find(R"(* { background: #0b1220; color: #e5e9f0; font-family: "DejaVu Sans")"),
            std::string::npos);
  EXPECT_NE(sheet.find(R"(font-family: "DejaVu Sans Mono")"), std::string::npos);
  // Equal weight: the later rule wins, so an accent button keeps its colour when hovered.
  EXPECT_LT(sheet.find("QPushButton:hover"), sheet.find(R"(QPushButton[cls="Accent"]:hover)"));
  EXPECT_EQ(sheet.find('{' + std::string("{")), std::string::npos);
}

}  // namespace
}  // namespace acars::classic::test
