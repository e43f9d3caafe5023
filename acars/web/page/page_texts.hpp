// The page's own vocabulary: every English text the web page shows, and its map into the
// current language.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "acars/common/json.hpp"

namespace acars::web {

inline constexpr std::size_t kPageTextCount = 353;

// Every page text in the page's order; two stand twice.
extern const std::array<std::string_view, kPageTextCount> kPageTexts;

// Each distinct page text mapped to its text in the current language (the English text where
// the language's table lacks it); placeholders stay for the page to fill.
Json texts();

}  // namespace acars::web
