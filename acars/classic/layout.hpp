#pragma once
// The classic window's building blocks: plain-text labels and buttons, and the placements of
// window_parts (sides, anchors, padding, mirrored for right-to-left) on Qt's layouts.
#include <QBoxLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <string_view>

#include "acars/classic/window_parts.hpp"

namespace acars::classic {

QString qt_text(std::string_view text);

// A label of one style row; its text is always plain.
QLabel* styled_label(QWidget* parent, std::string_view text, const char* cls,
                     const char* name = nullptr);
QPushButton* button(QWidget* parent, std::string_view text, const char* name = nullptr,
                    const char* cls = nullptr);

// Packs `w` into a column, top to bottom, with the placement as mirroring makes it.
void pack(QBoxLayout* column, QWidget* w, const Placement& placement);

// A row that packs widgets against its left and right ends, as a side says.
class PackRow {
 public:
  explicit PackRow(QWidget* holder);
  QHBoxLayout* layout() const { return box_; }
  void add(QWidget* w, const Placement& placement);

 private:
  QHBoxLayout* box_;
  int left_ = 0;
};

// Places `w` in a grid cell; the column stays, only alignment and padding are mirrored.
void grid(QGridLayout* g, QWidget* w, int row, int column, const Placement& placement,
          int columns = 1);

QVBoxLayout* column_of(QWidget* w, int margin = 0);

// `text` broken between words so that no line is wider than `width` in `w`'s font: for the
// texts of check boxes, which do not wrap by themselves.
QString wrapped_to(QWidget* w, std::string_view text, int width);

// The width of `n` digits in `w`'s font: a field "n characters wide".
int chars_wide(const QWidget* w, int n);

Placement west_below(int below);

// Runs `clicked` when `w` is clicked with the left button.
void on_click(QWidget* w, std::function<void()> clicked);

}  // namespace acars::classic
