/*
 * Turns placements, given as side, anchor, padding and stickiness, into Qt layout calls, and makes
 * the labels, buttons and click handlers that go with them. A caller opens a column with column_of
 * or a row with PackRow, then adds widgets one by one. pack, PackRow::add and grid run the
 * placement through applied first and use its result, so mirroring takes effect there. Columns and
 * rows have zero spacing of their own; gaps come from margins and padding.
 */
#include "acars/classic/layout.hpp"

#include <QEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QObject>
#include <utility>

namespace acars::classic {

namespace {

// "w" and "e" together give no horizontal flag, which lets Qt fill the width: "w" aligns left,
// "we" fills. "center" is excluded by name because its e and n would otherwise read as right and
// top.
Qt::Alignment alignment_of(std::string_view letters) {
  Qt::Alignment a;
  const bool west = letters.find('w') != std::string_view::npos;
  const bool east = letters.find('e') != std::string_view::npos && letters != "center";
  if (west && !east) a |= Qt::AlignLeft;
  if (east && !west) a |= Qt::AlignRight;
  if (letters.find('n') != std::string_view::npos && letters != "center") a |= Qt::AlignTop;
  if (letters.find('s') != std::string_view::npos) a |= Qt::AlignBottom;
  return a;
}

// Runs `clicked` when the watched widget is clicked with the left button.
class ClickFilter final : public QObject {
 public:
  ClickFilter(QObject* parent, std::function<void()> clicked)
      : QObject(parent), clicked_(std::move(clicked)) {}

 protected:
  // Acts on the release and returns true, so the widget itself does not get that event.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
      clicked_();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> clicked_;
};

}  // namespace

QString qt_text(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QLabel* styled_label(QWidget* parent, std::string_view text, const char* cls, const char* name) {
  auto* label = new QLabel(qt_text(text), parent);
  label->setTextFormat(Qt::PlainText);
  label->setProperty("cls", cls);
  if (name != nullptr) label->setObjectName(name);
  return label;
}

QPushButton* button(QWidget* parent, std::string_view text, const char* name, const char* cls) {
  auto* b = new QPushButton(qt_text(text), parent);
  if (name != nullptr) b->setObjectName(name);
  if (cls != nullptr) b->setProperty("cls", cls);
  return b;
}

void pack(QBoxLayout* column, QWidget* w, const Placement& placement) {
  const Placement p = applied(placement);
  const auto [top, bottom] = pad_pair(p.pady);
  const auto [left, right] = pad_pair(p.padx);
  // Vertical padding becomes spacing in the column, horizontal padding margins on the widget: pady
  // (0, 8) leaves 8 pixels after it.
  if (top > 0) column->addSpacing(top);
  if (left > 0 || right > 0) w->setContentsMargins(left, 0, right, 0);
  column->addWidget(w, p.expand ? 1 : 0,
                    p.fill || p.expand ? Qt::Alignment() : alignment_of(p.anchor));
  if (bottom > 0) column->addSpacing(bottom);
}

// The stretch keeps the two ends apart; its index is always left_, the number of widgets packed on
// the left.
PackRow::PackRow(QWidget* holder) : box_(new QHBoxLayout(holder)) {
  box_->setContentsMargins(0, 0, 0, 0);
  box_->setSpacing(0);
  box_->addStretch(1);
}

void PackRow::add(QWidget* w, const Placement& placement) {
  const Placement p = applied(placement);
  const auto [before, after] = pad_pair(p.padx);
  QWidget* item = w;
  if (before > 0 || after > 0) {
    // The wrapper is made while w still has its old parent; pad->addWidget below moves w into the
    // wrapper.
    item = new QWidget(w->parentWidget());
    // The padding takes the row's background.
    item->setProperty("cls", w->parentWidget()->property("cls"));
    auto* pad = new QHBoxLayout(item);
    pad->setContentsMargins(before, 0, after, 0);
    pad->addWidget(w);
  }
  const int stretch = p.fill || p.expand ? 1 : 0;
  // A widget that fills takes the free space, so the middle stretch gives its share up. This must
  // run before the insertion, while left_ still points at the stretch.
  if (stretch > 0) box_->setStretch(left_, 0);
  if (p.side == "right") {
    // Each later one goes to the left of the ones packed before it.
    box_->insertWidget(left_ + 1, item, stretch);
  } else {
    // Packing A left, R1 right, R2 right, B left gives A, B, stretch, R2, R1.
    box_->insertWidget(left_, item, stretch);
    ++left_;
  }
}

void grid(QGridLayout* g, QWidget* w, int row, int column, const Placement& placement,
          int columns) {
  const Placement p = applied(placement);
  const auto [left, right] = pad_pair(p.padx);
  const auto [top, bottom] = pad_pair(p.pady);
  if (left > 0 || right > 0 || top > 0 || bottom > 0)
    w->setContentsMargins(left, top, right, bottom);
  g->addWidget(w, row, column, 1, columns, alignment_of(p.sticky));
}

QVBoxLayout* column_of(QWidget* w, int margin) {
  auto* col = new QVBoxLayout(w);
  col->setContentsMargins(margin, margin, margin, margin);
  col->setSpacing(0);
  return col;
}

QString wrapped_to(QWidget* w, std::string_view text, int width) {
  // Applies the style's font first; measuring before that could use another one.
  w->ensurePolished();
  const QFontMetrics metrics = w->fontMetrics();
  QString out, line;
  for (const QString& word : qt_text(text).split(' ')) {
    const QString longer = line.isEmpty() ? word : line + ' ' + word;
    // Breaks greedily, a newline replacing the space. A single word wider than the limit stays
    // whole on its own line.
    if (!line.isEmpty() && metrics.horizontalAdvance(longer) > width) {
      out += line + '\n';
      line = word;
    } else {
      line = longer;
    }
  }
  return out + line;
}

int chars_wide(const QWidget* w, int n) {
  return w->fontMetrics().horizontalAdvance(QString(n, '0'));
}

Placement west_below(int below) {
  return Placement{.side = "top", .anchor = "w", .pady = std::pair{0, below}};
}

void on_click(QWidget* w, std::function<void()> clicked) {
  // The widget is the filter's parent, so the filter is deleted with it.
  w->installEventFilter(new ClickFilter(w, std::move(clicked)));
}

}  // namespace acars::classic
