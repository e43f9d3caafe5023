// What the classic window takes from Qt: message boxes, timers, the self-test's window check
// and the program's road into the window.
#include <QApplication>
#include <QFontDatabase>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QStyleFactory>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "acars/base/app.hpp"
#include "acars/base/config.hpp"
#include "acars/base/lang.hpp"
#include "acars/classic/app.hpp"
#include "acars/classic/entry.hpp"
#include "acars/common/errors.hpp"
#include "acars/flight/controller/program_services.hpp"

namespace acars::classic {

namespace {

QString utf8(const std::string& text) { return QString::fromStdString(text); }

// Modal boxes over one parent: each exec blocks the caller until the pilot answers. The parent is
// held through a QPointer, so once that widget is destroyed the boxes open without a parent
// instead of using a dangling pointer. Texts are set as plain because QMessageBox would otherwise
// detect markup and render it.
class ToolkitDialogs final : public Dialogs {
 public:
  explicit ToolkitDialogs(QWidget* parent) : parent_(parent) {}
  void tell(BoxIcon icon, const std::string& title, const std::string& text) override {
    QMessageBox box(icon_of(icon), utf8(title), utf8(text), QMessageBox::Ok, parent_.data());
    box.setTextFormat(Qt::PlainText);
    box.exec();
  }
  bool ask(BoxIcon icon, const std::string& title, const std::string& text,
           bool yes_by_default) override {
    QMessageBox box(icon_of(icon), utf8(title), utf8(text), QMessageBox::Yes | QMessageBox::No,
                    parent_.data());
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(yes_by_default ? QMessageBox::Yes : QMessageBox::No);
    // Anything but Yes is a no, closing the box included.
    return box.exec() == QMessageBox::Yes;
  }
  Choice choose(BoxIcon icon, const std::string& title, const std::string& text) override {
    QMessageBox box(icon_of(icon), utf8(title), utf8(text),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, parent_.data());
    box.setTextFormat(Qt::PlainText);
    // Escape and the window's close button count as Cancel, which the default branch below
    // returns.
    box.setEscapeButton(QMessageBox::Cancel);
    switch (box.exec()) {
      case QMessageBox::Yes:
        return Choice::kYes;
      case QMessageBox::No:
        return Choice::kNo;
      default:
        return Choice::kCancel;
    }
  }
  std::optional<std::string> prompt(const std::string& title, const std::string& label,
                                    const std::string& initial) override {
    bool ok = false;
    const QString answer = QInputDialog::getText(parent_.data(), utf8(title), utf8(label),
                                                 QLineEdit::Normal, utf8(initial), &ok);
    // Tells a dismissed prompt from an empty answer: cancelling gives nullopt, while confirming an
    // empty field gives an empty string.
    if (!ok) return std::nullopt;
    return answer.toStdString();
  }
  void bell() override { QApplication::beep(); }

 private:
  static QMessageBox::Icon icon_of(BoxIcon icon) {
    switch (icon) {
      case BoxIcon::kWarning:
        return QMessageBox::Warning;
      case BoxIcon::kError:
        return QMessageBox::Critical;
      case BoxIcon::kInfo:
        break;
    }
    // Reached for kInfo, and for a value outside the listed ones.
    return QMessageBox::Information;
  }
  QPointer<QWidget> parent_;
};

// Delayed calls tied to a widget's life. The timer has the widget as its context, so a call still
// pending when the widget is destroyed is dropped, and one asked for after that is never
// scheduled. A callback may therefore rely on the context widget, but not on being run at all.
class ToolkitScheduler final : public Scheduler {
 public:
  explicit ToolkitScheduler(QWidget* context) : context_(context) {}
  void after(int ms, std::function<void()> fn) override {
    if (context_) QTimer::singleShot(ms, context_.data(), std::move(fn));
  }

 private:
  QPointer<QWidget> context_;
};

QtMessageHandler earlier_handler = nullptr;

// A display that is named but cannot be reached ends the toolkit with a fatal message; the
// pilot gets that message and code 1, not a crash report.
void toolkit_messages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) {
    std::cerr << "acars-desktop: the window can't open: " << text.toStdString() << std::endl;
    // Qt aborts the process once a handler returns from a fatal message, so the process must end
    // here. _Exit does so without running static destructors or exit handlers.
    std::_Exit(1);
  }
  if (earlier_handler != nullptr) earlier_handler(type, context, text);
}

void watch_toolkit_failures() {
  // The static's initializer runs once per process, however often this is called. A second
  // installation would get toolkit_messages back as the earlier handler, and forwarding a message
  // would then recurse without end.
  static const bool kInstalled = [] {
    earlier_handler = qInstallMessageHandler(toolkit_messages);
    return true;
  }();
  (void)kInstalled;
}

}  // namespace

// Needs a running QApplication, since the font database belongs to it. A family the system leaves
// empty keeps the default from Fonts.
Fonts toolkit_fonts() {
  Fonts fonts;
  const QString ui = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
  const QString mono = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
  if (!ui.isEmpty()) fonts.ui = ui.toStdString();
  if (!mono.isEmpty()) fonts.mono = mono.toStdString();
  return fonts;
}

std::shared_ptr<Dialogs> toolkit_dialogs(QWidget* parent) {
  return std::make_shared<ToolkitDialogs>(parent);
}

std::shared_ptr<Scheduler> toolkit_scheduler(QWidget* context) {
  return std::make_shared<ToolkitScheduler>(context);
}

void toolkit_check() {
  // The self-test runs before any window; a toolkit of its own is made for the check.
  std::unique_ptr<QApplication> own;
  // Qt allows one application object per process, so an existing one is reused.
  if (QApplication::instance() == nullptr) {
    if (!display_named({})) {
      throw Failure("no display to open a window on (DISPLAY and WAYLAND_DISPLAY are not set)");
    }
    // Installed before the QApplication is made, because its constructor is where an unreachable
    // display ends the toolkit.
    watch_toolkit_failures();
    // Static because QApplication keeps references to argc and argv as long as it lives.
    static int argc = 1;
    static char name[] = "acars-desktop";
    static char* argv[] = {name, nullptr};
    own = std::make_unique<QApplication>(argc, argv);
  }
  // Declared after `own`, so the widget goes before the application even when something throws. It
  // is never shown; handling the pending events is the check.
  auto window = std::make_unique<QWidget>();
  window->hide();
  window->update();
  QApplication::processEvents();
  window.reset();
}

int run_classic(const base::FolderInUse& folder, FrontEnds& fronts, int& argc, char** argv) {
  watch_toolkit_failures();
  // Made before the App and so destroyed after it, as widgets need a living application. argc
  // comes by reference because Qt keeps that reference and removes the options it recognises.
  QApplication toolkit(argc, argv);
  QApplication::setStyle(QStyleFactory::create("Fusion"));

  WindowParts parts;
  parts.program_dir = base::program_dir();
  App app(flight::program_services(folder), std::move(parts));
  // FrontEnds keeps a plain pointer, so the App has to be removed again before it goes out of
  // scope below. From here on, errors caught by the hooks can reach it.
  fronts.add(app);
  if (!folder.note.empty()) app.on_log(folder.note);
  app.window().resize(560, 760);
  app.window().show();
  QApplication::exec();
  fronts.remove(app);
  return 0;
}

}  // namespace acars::classic
