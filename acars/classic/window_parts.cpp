/*
 * Supplies the classic window's colours, style sheet and placement rules as plain values, without
 * calling the toolkit. Placements pass through applied(), which swaps left and right once
 * mirror_layout() has set a flag shared by the whole process. Nothing here clears that flag or
 * revisits earlier results, so mirroring has to be installed before the first widget is placed.
 */
#include "acars/classic/window_parts.hpp"

#include <atomic>

#include <fmt/format.h>

namespace acars::classic {

// kIdle leaves the switch and gets the muted colour, as would a value outside the enumeration.
std::string_view level_colour(flight::Level level) noexcept {
  switch (level) {
    case flight::Level::kOk:
      return kOk;
    case flight::Level::kWarn:
      return kWarn;
    case flight::Level::kBad:
      return kBad;
    case flight::Level::kIdle:
      break;
  }
  return kMuted;
}

// Doubled braces come out as single ones and named fields are filled in, so `{{ background: {bg};
// }}` becomes `{ background: #0b1220; }`. A literal brace added to the sheet must be doubled too.
// The `*` rule has the lowest weight, so rules naming a widget type override it. Qt evaluates
// `cls` when it styles a widget; changing the property afterwards needs a restyle to show.
std::string style_sheet(const Fonts& fonts) {
  // Later rules of equal weight win, so the accent button's rules follow the plain button's.
  return fmt::format(
      R"(* {{ background: {bg}; color: {text}; font-family: "{ui}"; font-size: 10pt; }}
QWidget[cls="Panel"] {{ background: {panel}; }}
QLabel[cls="Panel"] {{ background: {panel}; color: {text}; }}
QLabel[cls="Muted"] {{ background: {panel}; color: {muted}; font-size: 9pt; }}
QLabel[cls="Title"] {{ background: {bg}; color: {text}; font-size: 15pt; font-weight: bold; }}
QLabel[cls="Sub"] {{ background: {bg}; color: {muted}; }}
QLabel[cls="Big"] {{ background: {panel}; color: {text}; font-size: 18pt; font-weight: bold; }}
QLabel[cls="Value"] {{ background: {panel}; color: {text}; font-size: 13pt; font-weight: bold; }}
QTabWidget::pane {{ border: 0; background: {bg}; }}
QTabBar::tab {{ background: {panel}; color: {muted}; padding: 6px 16px; border: 0; margin-bottom: 6px; }}
QTabBar::tab:selected {{ background: {accent}; color: white; }}
QRadioButton, QCheckBox {{ background: {panel}; color: {text}; spacing: 8px; }}
QRadioButton::indicator, QCheckBox::indicator {{ width: 14px; height: 14px; background: #0f1729; border: 1px solid {muted}; }}
QRadioButton::indicator {{ border-radius: 8px; }}
QCheckBox::indicator {{ border-radius: 3px; }}
QRadioButton::indicator:hover, QCheckBox::indicator:hover {{ border-color: {accent}; }}
QCheckBox::indicator:checked {{ background: {accent}; border-color: {accent}; }}
QRadioButton::indicator:checked {{ background: qradialgradient(cx: 0.5, cy: 0.5, radius: 0.5, fx: 0.5, fy: 0.5, stop: 0 white, stop: 0.4 white, stop: 0.5 {accent}, stop: 1 {accent}); border-color: {accent}; }}
QRadioButton:disabled, QCheckBox:disabled {{ color: {muted}; }}
QRadioButton::indicator:disabled, QCheckBox::indicator:disabled {{ background: {panel}; border-color: #475569; }}
QScrollBar:vertical {{ background: {panel}; width: 10px; margin: 0; border: 0; }}
QScrollBar:horizontal {{ background: {panel}; height: 10px; margin: 0; border: 0; }}
QScrollBar::handle {{ background: #334155; border-radius: 4px; }}
QScrollBar::handle:vertical {{ min-height: 24px; }}
QScrollBar::handle:horizontal {{ min-width: 24px; }}
QScrollBar::handle:hover {{ background: #475569; }}
QScrollBar::add-line, QScrollBar::sub-line {{ width: 0; height: 0; border: 0; background: none; }}
QScrollBar::add-page, QScrollBar::sub-page {{ background: none; }}
QMessageBox, QInputDialog {{ background: {bg}; }}
QPushButton {{ padding: 6px 10px; background: #1b2640; color: {text}; border: 1px solid #2b3a5c; }}
QPushButton:hover {{ background: #26345a; color: white; }}
QPushButton:pressed {{ background: #0f1729; color: white; }}
QPushButton:focus {{ border-color: {accent}; }}
QPushButton:disabled {{ background: {panel}; color: {muted}; border-color: #1e2940; }}
QPushButton[cls="Accent"] {{ background: {accent}; color: white; font-size: 11pt; font-weight: bold; padding: 10px 16px; border: 0; }}
QPushButton[cls="Accent"]:hover {{ background: #2563eb; }}
QPushButton[cls="Accent"]:disabled {{ background: #334155; }}
QLineEdit {{ background: #0f1729; color: {text}; border: 1px solid #2b3a5c; selection-background-color: {accent}; selection-color: white; }}
QLineEdit:focus {{ border-color: {accent}; }}
QLineEdit:disabled {{ background: {panel}; color: {muted}; }}
QComboBox {{ background: #0f1729; color: {text}; border: 1px solid #2b3a5c; selection-background-color: #0f1729; selection-color: {text}; }}
QComboBox:focus {{ border-color: {accent}; }}
QComboBox:disabled {{ background: {panel}; color: {muted}; }}
QComboBox QAbstractItemView {{ background: #0f1729; color: {text}; selection-background-color: {accent}; selection-color: white; }}
QSlider {{ background: {panel}; }}
QPlainTextEdit {{ background: {panel}; color: {text}; border: 0; font-family: "{mono}"; font-size: 9pt; }}
)",
      fmt::arg("bg", kBg), fmt::arg("panel", kPanel), fmt::arg("text", kText),
      fmt::arg("muted", kMuted), fmt::arg("accent", kAccent), fmt::arg("ui", fonts.ui),
      fmt::arg("mono", fonts.mono));
}

namespace {

// Swaps the letters in place: "nw" becomes "ne", and "ew" becomes "we", which names the same sides
// but compares unequal as a string. Without the exception below, "center" would turn into
// "cwntwr".
std::string swap_west_east(std::string letters) {
  // "center" names no side: it stays as it is.
  if (letters == "center") return letters;
  // One pass with exclusive branches keeps a letter that was just swapped from being swapped back.
  for (char& c : letters) {
    if (c == 'w') {
      c = 'e';
    } else if (c == 'e') {
      c = 'w';
    }
  }
  return letters;
}

// Atomic, so it can be read and set from several threads without a lock.
std::atomic<bool> mirror_installed{false};

}  // namespace

// Works on its own copy. Side "left", anchor "w" and padx (4, 10) become "right", "e" and (10, 4);
// "top" and "bottom" stay. Mirroring a second time restores the original.
Placement mirrored(Placement placement) {
  if (placement.side == "left") {
    placement.side = "right";
  } else if (placement.side == "right") {
    placement.side = "left";
  }
  placement.anchor = swap_west_east(std::move(placement.anchor));
  placement.sticky = swap_west_east(std::move(placement.sticky));
  // Unset padding and a single number don't match and remain as they are. The new pair is complete
  // before the assignment overwrites the one `two` points into.
  if (const auto* two = std::get_if<std::pair<int, int>>(&placement.padx)) {
    placement.padx = std::pair<int, int>{two->second, two->first};
  }
  return placement;
}

// exchange() returns the previous value, so the first call gives true and later ones false. Of
// several simultaneous callers, exactly one gets true.
bool mirror_layout() noexcept { return !mirror_installed.exchange(true); }

bool mirroring() noexcept { return mirror_installed.load(); }

// Reads the flag at each call. Pass the left-to-right placement, not an earlier result: mirroring
// that again would undo it.
Placement applied(const Placement& placement) {
  return mirroring() ? mirrored(placement) : placement;
}

// A single 5 gives {5, 5}, a pair such as (4, 10) comes back unchanged, and unset padding counts
// as {0, 0}.
std::pair<int, int> pad_pair(const Pad& pad) noexcept {
  if (const auto* one = std::get_if<int>(&pad)) return {*one, *one};
  if (const auto* two = std::get_if<std::pair<int, int>>(&pad)) return *two;
  return {0, 0};
}

}  // namespace acars::classic
