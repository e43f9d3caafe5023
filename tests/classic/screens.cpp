// The classic window drawn on an X server (run under xvfb-run): screenshots of the sign-in
// panel of a fresh user folder and of a loaded booking, kept in the build folder under
// test-artefacts/classic for a person to look at.
#include <QAbstractButton>
#include <QComboBox>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "acars/aircraft/profiles.hpp"
#include "acars/common/clock.hpp"
#include "tests/crewcentre/devcrew_fixture.hpp"

#include "tests/classic/window_fixture.hpp"
#include "tests/support/test_paths.hpp"

ACARS_FONT_CACHE_SUPPRESSION

namespace acars::classic::test {
namespace {

namespace fs = std::filesystem;

void run_events_for(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) event_turn(20);
}

// Runs the window's events until `done` holds or `ms` passed; gives whether it held.
bool run_until(const std::function<bool()>& done, int ms) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    event_turn(20);
  }
  return true;
}

// Boxes answered by what their text holds, the way a pilot would; every other question is No.
class AnsweringDialogs final : public Dialogs {
 public:
  std::vector<std::pair<std::string, Choice>> rules;
  std::vector<std::string> shown;
  void tell(BoxIcon, const std::string&, const std::string& text) override {
    shown.push_back(text);
  }
  bool ask(BoxIcon, const std::string&, const std::string& text, bool) override {
    return answer(text) == Choice::kYes;
  }
  Choice choose(BoxIcon, const std::string&, const std::string& text) override {
    return answer(text);
  }
  std::optional<std::string> prompt(const std::string&, const std::string& label,
                                    const std::string&) override {
    shown.push_back(label);
    return typed;
  }
  void bell() override {}
  std::optional<std::string> typed;
  bool asked(const std::string& part) const {
    return std::any_of(shown.begin(), shown.end(),
                       [&](const std::string& s) { return s.find(part) != std::string::npos; });
  }

 private:
  Choice answer(const std::string& text) {
    shown.push_back(text);
    for (const auto& [part, choice] : rules) {
      if (text.find(part) != std::string::npos) return choice;
    }
    return Choice::kNo;
  }
};

// The window as the X server shows it, kept as test-artefacts/classic/<name>.png.
QImage screenshot(QWidget& window, const std::string& name) {
  const QPixmap shot = window.screen()->grabWindow(window.winId());
  const fs::path folder = fs::path(ACARS_BINARY_DIR) / "test-artefacts" / "classic";
  fs::create_directories(folder);
  EXPECT_TRUE(shot.save(QString::fromStdString((folder / (name + ".png")).string()), "PNG"));
  return shot.toImage();
}

QColor colour(std::string_view hex) {
  return QColor(QString::fromUtf8(hex.data(), static_cast<qsizetype>(hex.size())));
}

// The widget's top-left corner inside the window, plus `dx`, `dy`.
QPoint inside(QWidget& window, const QWidget& w, int dx = 2, int dy = 2) {
  return w.mapTo(&window, QPoint(dx, dy));
}

// The window signed in, with the pilot's booking loaded.
void sign_in_with_booking(App& app) {
  app.events().put(
      flight::event::SignedIn{base::AppSettings::signed_in("https://127.0.0.1:9", "k")});
  flight::event::Loaded loaded;
  loaded.pilot = crewcentre::Pilot(Json{
      {"name", "Dana Test"}, {"memberships", Json::array({{{"airline", {{"icao", "NVA"}}}}})}});
  loaded.booking.emplace(Json{{"id", 4711},
                              {"flight_number", "NVA123"},
                              {"departure", {{"icao", "EDDF"}, {"name", "Frankfurt"}}},
                              {"arrival", {{"icao", "EGLL"}, {"name", "London Heathrow"}}},
                              {"distance_nm", 355},
                              {"aircraft", {{"type", "A320"}, {"registration", "D-ANVA"}}},
                              {"airline", {{"name", "Norvane Air"}}},
                              {"pilot_id", "NVA001"},
                              {"flight_plan", {{"route", "TOBAK UL607 KOK"}}}});
  app.events().put(loaded);
}

class Screens : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("QT_QPA_PLATFORM", "xcb", 0);
    ensure_toolkit();
    ASSERT_EQ(QGuiApplication::platformName().toStdString(), "xcb");
  }
  flight::test::Rig rig;
};

TEST_F(Screens, AFreshFolderOpensOnTheSignInPanelAndALoadShowsTheBooking) {
  auto dialogs = std::make_shared<ScriptedDialogs>();
  WindowParts parts;
  parts.dialogs = dialogs;
  App app(rig.services(), parts);
  app.window().resize(560, 820);
  app.window().show();
  run_events_for(1500);

  QImage first = screenshot(app.window(), "sign-in");
  ASSERT_FALSE(first.isNull());
  EXPECT_EQ(first.pixelColor(3, 3), colour(kBg));
  QWidget* sign_in = app.window().findChild<QWidget*>("sign_in_panel");
  ASSERT_TRUE(sign_in->isVisible());
  EXPECT_EQ(first.pixelColor(inside(app.window(), *sign_in)), colour(kPanel));
  EXPECT_FALSE(app.window().findChild<QWidget*>("main")->isVisible());

  sign_in_with_booking(app);
  app.log("Tracking starts by itself at the gate.");
  run_events_for(2500);

  QImage second = screenshot(app.window(), "loaded");
  QLabel* route = app.window().findChild<QLabel*>("route");
  ASSERT_TRUE(route->isVisible());
  EXPECT_EQ(route->text().toStdString(), "NVA123   EDDF → EGLL");
  EXPECT_FALSE(sign_in->isVisible());
  QLabel* first_row = app.window().findChild<QLabel*>("status_text_0");
  EXPECT_TRUE(first_row->isVisible());
  EXPECT_FALSE(first_row->text().isEmpty());
  QWidget* board = app.window().findChild<QWidget*>("status_panel");
  EXPECT_EQ(second.pixelColor(inside(app.window(), *board, 4, board->height() - 3)),
            colour(kPanel));
  EXPECT_EQ(second.pixelColor(3, 3), colour(kBg));

  // The Settings tab with its cabin and voice panels.
  auto* tabs = app.window().findChild<QTabWidget*>("tabs");
  tabs->setCurrentIndex(2);
  run_events_for(500);
  screenshot(app.window(), "settings");
  QWidget* volume = app.window().findChild<QWidget*>("volume");
  ASSERT_NE(volume, nullptr);
  EXPECT_TRUE(volume->isVisible());
  EXPECT_TRUE(app.window().findChild<QWidget*>("voice_status")->isVisible());
}

// The visible controls of `window` that are drawn narrower than their text needs, or cut off
// by the window's right edge (what scrolls inside a scroll area is left to the scroll area).
std::vector<std::string> clipped(QWidget& window) {
  std::vector<std::string> out;
  const auto name = [](const QWidget* w, const QString& text) {
    return (w->objectName().isEmpty() ? std::string(w->metaObject()->className())
                                      : w->objectName().toStdString()) +
           " \"" + text.toStdString() + "\"";
  };
  for (QWidget* w : window.findChildren<QWidget*>()) {
    if (!w->isVisible() || w->window() != &window) continue;
    QString text;
    bool short_of_room = false;
    if (auto* label = qobject_cast<QLabel*>(w)) {
      if (label->text().isEmpty()) continue;
      text = label->text();
      short_of_room = label->wordWrap()
                          ? label->heightForWidth(label->width()) > label->height() + 1
                          : label->sizeHint().width() > label->width() + 1;
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      if (qobject_cast<QScrollBar*>(w->parentWidget()) != nullptr) continue;
      text = button->text();
      short_of_room = button->sizeHint().width() > button->width() + 1;
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
      text = combo->currentText();
      short_of_room = combo->sizeHint().width() > combo->width() + 1;
    } else {
      continue;
    }
    // Inside a scroll area (which scrolls only up and down) the viewport is the edge.
    QWidget* frame = &window;
    for (QWidget* up = w->parentWidget(); up != nullptr; up = up->parentWidget()) {
      if (auto* scroll = qobject_cast<QScrollArea*>(up)) {
        frame = scroll->viewport();
        break;
      }
    }
    const QRect inside(w->mapTo(frame, QPoint(0, 0)), w->size());
    if (short_of_room) out.push_back(name(w, text) + " is narrower than its text");
    if (inside.right() >= frame->width() ||
        (frame == &window && inside.bottom() >= window.height()))
      out.push_back(name(w, text) + " runs past the edge");
  }
  return out;
}

// What `clipped` finds once the layout has caught up: a label whose text changed just now gets
// its height on a later layout pass.
std::vector<std::string> clipped_once_laid_out(QWidget& window) {
  std::vector<std::string> found = clipped(window);
  for (int i = 0; i < 30 && !found.empty(); ++i) {
    run_events_for(100);
    found = clipped(window);
  }
  return found;
}

TEST_F(Screens, EveryTabAtTheDefaultAndTheSmallestSizeShowsItsControlsWhole) {
  auto dialogs = std::make_shared<ScriptedDialogs>();
  WindowParts parts;
  parts.dialogs = dialogs;
  App app(rig.services(), parts);
  app.window().show();
  sign_in_with_booking(app);
  // More lines than the log shows: its scroll bar is drawn.
  for (int i = 1; i <= 30; ++i) app.log("Line " + std::to_string(i) + " of the flight's log.");
  auto* tabs = app.window().findChild<QTabWidget*>("tabs");
  auto* log = app.window().findChild<QPlainTextEdit*>("log_box");
  const QSize smallest = app.window().minimumSize();
  for (const auto& [size, tag] : {std::pair{QSize(560, 760), std::string("default")},
                                  std::pair{smallest, std::string("smallest")}}) {
    app.window().resize(size);
    for (int tab = 0; tab < tabs->count(); ++tab) {
      tabs->setCurrentIndex(tab);
      run_events_for(tab == 0 ? 2500 : 600);
      const std::string shot = "tab-" + std::to_string(tab + 1) + "-" + tag;
      ASSERT_FALSE(screenshot(app.window(), shot).isNull());
      EXPECT_EQ(clipped_once_laid_out(app.window()), std::vector<std::string>()) << shot;
      if (tab == 0) {
        // The log keeps room for a good part of a flight; the default window shows the whole
        // tab, a smaller one scrolls it.
        EXPECT_GE(log->height() / log->fontMetrics().lineSpacing(), tag == "default" ? 6 : 5)
            << shot;
        EXPECT_TRUE(log->verticalScrollBar()->isVisible()) << shot;
        auto* page = app.window().findChild<QScrollArea*>("flight_scroll");
        EXPECT_EQ(page->verticalScrollBar()->isVisible(), tag != "default") << shot;
        // The newest line is in view.
        EXPECT_EQ(log->verticalScrollBar()->value(), log->verticalScrollBar()->maximum()) << shot;
      }
      if (tab == 2) {
        // The voice panel at the end, with the longest check box text.
        auto* settings = app.window().findChild<QScrollArea*>("settings_scroll");
        settings->ensureWidgetVisible(app.window().findChild<QWidget*>("captain"));
        run_events_for(300);
        ASSERT_FALSE(screenshot(app.window(), shot + "-voice").isNull());
        EXPECT_EQ(clipped_once_laid_out(app.window()), std::vector<std::string>()) << shot;
      }
    }
  }
}

TEST_F(Screens, APilotSignsInWithTheCodeFliesTheBookingResumesItAndSeesThePirepFiled) {
  using crewcentre::test::devcrew;
  devcrew().reset();
  const Json booking = crewcentre::test::short_demo_booking();
  devcrew().set_state({{"two_step_code", "246810"}, {"bookings", Json::array({booking})}});

  auto dialogs = std::make_shared<AnsweringDialogs>();
  dialogs->rules = {{"Start tracking anyway?", Choice::kYes},
                    {"Stop tracking this flight?", Choice::kYes},
                    {"Continue flight", Choice::kYes}};
  WindowParts parts;
  parts.dialogs = dialogs;
  auto services = rig.services(crewcentre::test::test_identity());
  services.clock = SystemClock::shared();
  App app(std::move(services), parts);
  app.window().resize(560, 900);
  app.window().show();
  run_events_for(500);
  auto* start = app.window().findChild<QPushButton*>("start_btn");
  auto* log = app.window().findChild<QPlainTextEdit*>("log_box");
  const auto logged = [log](const char* part) {
    return log->toPlainText().toStdString().find(part) != std::string::npos;
  };

  // The crew centre's address, then e-mail and password, then the two-step code.
  dialogs->typed = devcrew().https_base() + "/";
  app.change_server();
  EXPECT_EQ(app.window().findChild<QLabel*>("server_link")->text().toStdString(),
            "Server: " + devcrew().https_base());
  app.window().findChild<QLineEdit*>("email")->setText("pilot@example.com");
  app.window().findChild<QLineEdit*>("password")->setText("secret");
  app.window().findChild<QPushButton*>("sign_in_btn")->click();
  auto* code = app.window().findChild<QLineEdit*>("code_entry");
  ASSERT_TRUE(run_until([code] { return code->isVisible(); }, 20'000));
  code->setText("246810");
  app.window().findChild<QPushButton*>("sign_in_btn")->click();
  QLabel* route = app.window().findChild<QLabel*>("route");
  ASSERT_TRUE(run_until([route] { return route->text() == "NVA123   EDDF → EDDK"; }, 20'000))
      << log->toPlainText().toStdString();
  EXPECT_FALSE(app.window().findChild<QWidget*>("sign_in_panel")->isVisible());
  app.sim_choice_changed(sim::SimKind::kDemo);
  run_events_for(500);
  screenshot(app.window(), "at-the-gate");

  // Started, then stopped with the flight kept: the next start offers to resume it.
  start->click();
  ASSERT_TRUE(
      run_until([&app] { return app.worker().tracking() && app.state().points > 0; }, 30'000));
  EXPECT_EQ(start->text().toStdString(), "Stop tracking");
  start->click();
  ASSERT_TRUE(run_until(
      [&] { return !app.worker().tracking() && start->text() == "Start tracking"; }, 30'000));
  start->click();
  ASSERT_TRUE(run_until([&app] { return app.worker().tracking(); }, 30'000));
  EXPECT_TRUE(dialogs->asked("Continue flight NVA123"));
  EXPECT_TRUE(logged("Resuming NVA123"));

  auto* vs = app.window().findChild<QLabel*>("value_vs");
  ASSERT_TRUE(run_until([&app] { return app.state().phase == tracking::Phase::kClimb; }, 120'000))
      << log->toPlainText().toStdString();
  run_events_for(1500);
  screenshot(app.window(), "in-flight");
  EXPECT_TRUE(vs->text().endsWith(" fpm")) << vs->text().toStdString();
  const QString alt = app.window().findChild<QLabel*>("value_alt")->text();
  EXPECT_TRUE(alt.endsWith(" ft") || alt.startsWith("FL")) << alt.toStdString();
  EXPECT_EQ(app.window().findChild<QLabel*>("value_phase")->text().toStdString(), "Climb");

  ASSERT_TRUE(run_until([&] { return logged("PIREP filed: "); }, 240'000))
      << log->toPlainText().toStdString();
  // One filing, told once in the log and once in a box.
  const std::string told = log->toPlainText().toStdString();
  EXPECT_EQ(told.find(" filed"), told.rfind(" filed")) << told;
  EXPECT_EQ(std::count_if(dialogs->shown.begin(), dialogs->shown.end(),
                          [](const std::string& s) { return s.rfind("PIREP filed: ", 0) == 0; }),
            1);
  ASSERT_TRUE(run_until(
      [&] { return app.window().findChild<QPushButton*>("refresh_btn")->isEnabled(); }, 20'000));
  run_events_for(500);
  screenshot(app.window(), "after-filing");
  EXPECT_FALSE(app.worker().tracking());
  EXPECT_EQ(start->text().toStdString(), "Start tracking");
  EXPECT_FALSE(app.window().findChild<QPushButton*>("finish_btn")->isEnabled());
  const Json pireps = devcrew().state()["pireps"];
  ASSERT_EQ(pireps.size(), 1u);
  EXPECT_EQ(pireps[0]["booking_id"], 4711);
}

// A simulator that shows one aircraft, standing at the gate.
class StandingAircraft final : public aircraft::TeachSource {
 public:
  explicit StandingAircraft(aircraft::Snapshot sample) : sample_(std::move(sample)) {}
  std::optional<aircraft::Snapshot> read() override {
    std::lock_guard lock(mu_);
    sample_.t += 1;
    return sample_;
  }
  void close() override {}
  std::string sim_code() override { return sim; }
  std::string profile_sim() override { return sim; }
  bool input_events() override { return false; }
  bool xplane() override { return sim == "xplane"; }
  std::string sim = "xplane";

 private:
  std::mutex mu_;
  aircraft::Snapshot sample_;
};

TEST_F(Screens, TheTeachWindowShowsOnlyTheSwitchesTheBuiltInProfileLacks) {
  using crewcentre::test::devcrew;
  devcrew().reset();
  rig.settings({{"url", devcrew().https_base()}, {"key", "dev-token"}});
  auto dialogs = std::make_shared<AnsweringDialogs>();
  WindowParts parts;
  parts.dialogs = dialogs;
  App app(rig.services(crewcentre::test::test_identity()), parts);
  app.window().resize(560, 820);
  app.window().show();
  const aircraft::AircraftProfile& profile = aircraft::built_in_profiles().front();
  aircraft::Snapshot sample;
  sample.aircraft_title = profile.pattern;
  if (!profile.icao.empty()) sample.aircraft_icao = profile.icao;
  auto source = std::make_shared<StandingAircraft>(sample);
  source->sim = profile.sim.empty() ? "xplane" : profile.sim;
  app.use_teach_source([source] { return source; });
  app.sim_choice_changed(sim::SimKind::kXplane);
  app.open_wizard();
  ASSERT_NE(app.wizard_window(), nullptr);
  QWidget& teach = app.wizard_window()->window();
  auto* send = teach.findChild<QPushButton*>("teach_send");
  ASSERT_TRUE(run_until([send] { return send->isEnabled(); }, 20'000));
  run_events_for(800);
  QImage shot = screenshot(teach, "teach-window");
  EXPECT_EQ(shot.pixelColor(3, 3), colour(kBg));
  const auto covered = aircraft::covered(&profile);
  for (const auto& sw : aircraft::kSwitches) {
    QWidget* row = teach.findChild<QWidget*>(
        QString::fromStdString("teach_row_" + std::string(aircraft::key_name(sw.key))));
    EXPECT_EQ(row != nullptr, !covered.contains(sw.key)) << aircraft::key_name(sw.key);
    if (row != nullptr) {
      EXPECT_TRUE(row->isVisible());
    }
  }
  app.wizard_window()->close();
  EXPECT_FALSE(teach.isVisible());
}

}  // namespace
}  // namespace acars::classic::test
