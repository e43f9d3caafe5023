#pragma once
// The classic window's parts that need no toolkit: the palette, the style sheet, the
// placement record with its right-to-left mirror, and the seams to the toolkit's timers and
// message boxes, which tests replace.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "acars/flight/controller/status.hpp"

namespace acars::classic {

// ---- palette
inline constexpr std::string_view kBg = "#0b1220";
inline constexpr std::string_view kPanel = "#111a2e";
inline constexpr std::string_view kText = "#e5e9f0";
inline constexpr std::string_view kMuted = "#8391a7";
inline constexpr std::string_view kAccent = "#3b82f6";
inline constexpr std::string_view kOk = "#22c55e";
inline constexpr std::string_view kBad = "#f87171";
inline constexpr std::string_view kWarn = "#fbbf24";

// The colour of a status row's level.
std::string_view level_colour(flight::Level level) noexcept;

// The window's font families; the system's own replace them off Windows.
struct Fonts {
  std::string ui = "Segoe UI";
  std::string mono = "Consolas";
};

// The style table as a style sheet for the Fusion style. A widget takes a row of the table
// through its "cls" property (Panel, Muted, Title, Sub, Big, Value, Accent).
std::string style_sheet(const Fonts& fonts);

// ---- placement
// Padding as one number for both sides, or a (before, after) pair.
using Pad = std::variant<std::monostate, int, std::pair<int, int>>;

// Where a widget goes in its parent: packed against a side with an anchor, or in a grid cell
// with the sides it sticks to; sides and anchors as compass letters.
struct Placement {
  std::string side{};    // "top", "bottom", "left" or "right" (packed); empty in a grid
  std::string anchor{};  // "n", "ne", ..., "nw" or "center"
  std::string sticky{};  // grid: any of "nesw"
  Pad padx{};
  Pad pady{};
  bool fill = false;    // takes the whole width of its row (packed)
  bool expand = false;  // takes the space left over
  friend bool operator==(const Placement&, const Placement&) = default;
};

// The placement for a right-to-left layout: sides left and right swapped, "w" and "e" swapped
// in the anchor and the sticky letters, a padx pair reversed. Everything else, pady, a single
// padx number and the grid column, stays.
Placement mirrored(Placement placement);

// Makes every later placement pass through mirrored(); acts once per process. Gives whether
// this call installed it.
bool mirror_layout() noexcept;
// Whether mirroring is installed.
bool mirroring() noexcept;
// The placement as it is applied now.
Placement applied(const Placement& placement);

// The two numbers of a padding.
std::pair<int, int> pad_pair(const Pad& pad) noexcept;

// ---- seams to the toolkit
// Timers on the window thread.
class Scheduler {
 public:
  virtual ~Scheduler() = default;
  // Runs `fn` once on the window thread `ms` milliseconds from now.
  virtual void after(int ms, std::function<void()> fn) = 0;
};

enum class BoxIcon { kInfo = 1, kWarning, kError };
enum class Choice { kYes = 1, kNo, kCancel };

// Message boxes; every text is shown as plain text, never as markup.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual void tell(BoxIcon icon, const std::string& title, const std::string& text) = 0;
  // A Yes/No question; true for Yes.
  virtual bool ask(BoxIcon icon, const std::string& title, const std::string& text,
                   bool yes_by_default) = 0;
  // A Yes/No/Cancel question; closing the box is Cancel.
  virtual Choice choose(BoxIcon icon, const std::string& title, const std::string& text) = 0;
  // A line of text, pre-filled with `initial`; nothing on Cancel.
  virtual std::optional<std::string> prompt(const std::string& title, const std::string& label,
                                            const std::string& initial) = 0;
  // Rings the window's bell.
  virtual void bell() = 0;
};

}  // namespace acars::classic
