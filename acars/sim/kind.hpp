#pragma once
// The simulator kinds a pilot chooses from and a source is of, and their one text form: the
// settings file, the page, the command line and the logs carry these words.
#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace acars::sim {

// kAuto is a choice only (detect whichever answers); no source is of that kind.
enum class SimKind { kAuto = 1, kFsuipc, kMsfs, kXplane, kInfinite, kDemo };

namespace detail {
inline constexpr std::array<std::pair<SimKind, std::string_view>, 6> kKindTexts{{
    {SimKind::kAuto, "auto"},
    {SimKind::kFsuipc, "fsuipc"},
    {SimKind::kMsfs, "msfs"},
    {SimKind::kXplane, "xplane"},
    {SimKind::kInfinite, "infinite"},
    {SimKind::kDemo, "demo"},
}};
}  // namespace detail

// The text of `kind` ("auto", "fsuipc", "msfs", "xplane", "infinite", "demo").
constexpr std::string_view sim_text(SimKind kind) noexcept {
  for (const auto& [k, text] : detail::kKindTexts)
    if (k == kind) return text;
  return {};
}

// The kind whose text is `text` exactly; nullopt for any other text.
constexpr std::optional<SimKind> sim_kind_of(std::string_view text) noexcept {
  for (const auto& [k, word] : detail::kKindTexts)
    if (word == text) return k;
  return std::nullopt;
}

}  // namespace acars::sim
