#pragma once
// The classic window under test: a scripted clock for its timers, scripted message boxes and
// the stand-in services of the controller's tests.
#include <QApplication>
#include <QLabel>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "acars/classic/app.hpp"
#include "tests/flight/headless_controller.hpp"

// The font library keeps a cache it never frees; the leak checker is told once per test binary
// (ACARS_FONT_CACHE_SUPPRESSION in one file of each).
#define ACARS_FONT_CACHE_SUPPRESSION \
  extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
// A long run on a real X screen: now and then the leak check also finds the data of a thread
// that the toolkit's own code started and ended (allocated in its core library, nothing of
// ours on the stack), so that library's own allocations are not counted there.
#define ACARS_FONT_CACHE_AND_TOOLKIT_THREAD_SUPPRESSION   \
  extern "C" const char* __lsan_default_suppressions() {  \
    return "leak:libfontconfig.so\nleak:libQt6Core.so\n"; \
  }

namespace acars::classic::test {

// Timers on a clock the test moves: each timer runs when its time is reached, in time order.
class ManualScheduler final : public Scheduler {
 public:
  struct Timer {
    long long due = 0;
    long long seq = 0;
    int ms = 0;
    std::function<void()> fn;
  };
  void after(int ms, std::function<void()> fn) override {
    timers.push_back({now + ms, seq++, ms, std::move(fn)});
  }
  // Moves the clock `ms` on, running every timer due on the way.
  void advance(long long ms) {
    const long long until = now + ms;
    for (;;) {
      auto next =
          std::min_element(timers.begin(), timers.end(), [](const Timer& a, const Timer& b) {
            return a.due != b.due ? a.due < b.due : a.seq < b.seq;
          });
      if (next == timers.end() || next->due > until) break;
      Timer t = std::move(*next);
      timers.erase(next);
      now = t.due;
      t.fn();
    }
    now = until;
  }
  // How many timers are armed with `ms`.
  long count(int ms) const {
    return std::count_if(timers.begin(), timers.end(), [ms](const Timer& t) { return t.ms == ms; });
  }
  long long now = 0;
  long long seq = 0;
  std::vector<Timer> timers;
};

// Boxes that record what they showed and answer from a script (No when it runs out).
class ScriptedDialogs final : public Dialogs {
 public:
  struct Box {
    BoxIcon icon;
    std::string title;
    std::string text;
    bool question = false;
  };
  void tell(BoxIcon icon, const std::string& title, const std::string& text) override {
    shown.push_back({icon, title, text, false});
    opened();
  }
  bool ask(BoxIcon icon, const std::string& title, const std::string& text, bool) override {
    shown.push_back({icon, title, text, true});
    opened();
    if (answers.empty()) return false;
    const bool a = answers.front();
    answers.pop_front();
    return a;
  }
  Choice choose(BoxIcon icon, const std::string& title, const std::string& text) override {
    shown.push_back({icon, title, text, true});
    opened();
    if (choices.empty()) return Choice::kCancel;
    const Choice c = choices.front();
    choices.pop_front();
    return c;
  }
  std::optional<std::string> prompt(const std::string& title, const std::string& label,
                                    const std::string& initial) override {
    shown.push_back({BoxIcon::kInfo, title, label + "\n" + initial, true});
    opened();
    if (typed.empty()) return std::nullopt;
    auto answer = typed.front();
    typed.pop_front();
    return answer;
  }
  void bell() override { ++bells; }
  // What happens while a box is open (a modal box runs the toolkit's loop), and whether
  // showing it fails.
  std::function<void()> while_open;
  bool fail = false;
  std::vector<Box> shown;
  std::deque<bool> answers;
  // Cancel when they run out.
  std::deque<Choice> choices;
  std::deque<std::optional<std::string>> typed;
  int bells = 0;

 private:
  void opened() {
    if (while_open) while_open();
    if (fail) throw std::runtime_error("the box broke");
  }
};

// One toolkit for the whole test binary; offscreen unless the run chose a platform.
// One turn of the window's events, then a short pause: a test waiting on the window leaves
// the cores to the program and to the tests beside it instead of spinning.
inline void event_turn(int max_ms = 5) {
  QApplication::processEvents(QEventLoop::AllEvents, max_ms);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

inline void ensure_toolkit() {
  if (QApplication::instance() != nullptr) return;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static int argc = 1;
  static char name[] = "test_classic";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);  // lives until the process ends
  QApplication::setStyle("Fusion");
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override { ensure_toolkit(); }
  void TearDown() override { app.reset(); }
  App& open(bool signed_in = false) {
    if (signed_in) rig.settings({{"url", "https://127.0.0.1:9"}, {"key", "k"}});
    WindowParts parts;
    parts.dialogs = dialogs;
    parts.scheduler = clock;
    app = std::make_unique<App>(rig.services(), parts);
    return *app;
  }
  template <class W>
  W* find(const char* name) const {
    return app->window().findChild<W*>(name);
  }
  QLabel* label(const char* name) const { return find<QLabel>(name); }
  std::string text_of(const char* name) const { return label(name)->text().toStdString(); }

  flight::test::Rig rig;
  std::shared_ptr<ManualScheduler> clock = std::make_shared<ManualScheduler>();
  std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
  std::unique_ptr<App> app;
};

}  // namespace acars::classic::test
