// The classic window under the offscreen platform: its start, its timers on a scripted clock,
// and the widget states the drained events leave.
#include <spdlog/sinks/ringbuffer_sink.h>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabWidget>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "acars/base/app.hpp"
#include "acars/base/diagnostics.hpp"

#include "tests/classic/window_fixture.hpp"
#include "tests/support/env_var.hpp"
#include "tests/support/temp_dir.hpp"

ACARS_FONT_CACHE_SUPPRESSION

namespace acars::classic::test {
namespace {

Json pilot() {
  return {{"name", "Dana Test"},
          {"pilot_id", "NVA001"},
          {"memberships", Json::array({{{"airline", {{"icao", "NVA"}, {"name", "Norvane Air"}}}},
                                       {{"airline", {{"icao", "QRV"}, {"name", "Quorvant"}}}}})},
          {"acars_channels", Json::array({"stable"})}};
}

Json booking(int id, const std::string& number) {
  return {{"id", id},
          {"flight_number", number},
          {"departure", {{"icao", "EDDF"}, {"name", "Frankfurt"}}},
          {"arrival", {{"icao", "EGLL"}, {"name", "London Heathrow"}}},
          {"distance_nm", 355},
          {"aircraft", {{"type", "A320"}, {"registration", "D-ANVA"}}},
          {"airline", {{"name", "Norvane Air"}}},
          {"pilot_id", "NVA001"},
          {"flight_plan", {{"route", "TOBAK UL607 KOK"}}}};
}

namespace ev = flight::event;

ev::Loaded loaded(std::optional<Json> current, std::optional<std::vector<Json>> all) {
  ev::Loaded d;
  d.pilot = crewcentre::Pilot(pilot());
  if (current) d.booking.emplace(*current);
  d.bookings = std::move(all);
  return d;
}

std::string log_text(App& app) {
  return app.window().findChild<QPlainTextEdit*>("log_box")->toPlainText().toStdString();
}

// A loopback port that takes connections and never answers: a load against it runs until the
// port is closed.
class SilentPort {
 public:
  SilentPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
        ::listen(fd_, 4) == 0 && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size) == 0)
      port_ = ntohs(at.sin_port);
  }
  ~SilentPort() { close(); }
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;
  // Where it listens; 0 when it could not.
  std::uint16_t port() const noexcept { return port_; }
  // The connections taken so far, after waiting up to `seconds` for one more than `known`.
  std::size_t taken(std::size_t known, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    do {
      for (int c; (c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) held_.push_back(c);
      if (held_.size() > known) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < until);
    return held_.size();
  }
  // Ends every connection: the loads on them fail.
  void close() {
    for (const int c : held_) ::close(c);
    held_.clear();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  std::uint16_t port_ = 0;
  std::vector<int> held_;
};

// Closes `port` and drains `app` until the load that hung on it has answered (Refresh enabled).
::testing::AssertionResult load_ends(SilentPort& port, ManualScheduler& clock, App& app) {
  port.close();
  auto* refresh = app.window().findChild<QPushButton*>("refresh_btn");
  for (int i = 0; i < 200 && !refresh->isEnabled(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    clock.advance(App::kDrainMs);
  }
  if (refresh->isEnabled()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the load did not answer within 10 s";
}

TEST_F(WindowTest, OpensOnTheSignInPanelAloneWithoutASavedSignIn) {
  App& a = open();
  EXPECT_FALSE(find<QWidget>("sign_in_panel")->isHidden());
  EXPECT_TRUE(find<QWidget>("main")->isHidden());
  EXPECT_EQ(text_of("title"), "✈  Norvane");
  EXPECT_EQ(a.window().windowTitle().toStdString(), "Norvane");
  EXPECT_EQ(a.window().minimumSize(), QSize(520, 560));
  // Every widget the behaviour drives is there under its name.
  for (const char* name :
       {"who",         "update_bar",    "status_panel", "browser_btn",   "sign_in_btn",
        "server_link", "refresh_btn",   "route",        "detail",        "pick_row",
        "pick_box",    "start_btn",     "finish_btn",   "stop_wait_btn", "outbox_panel",
        "tabs",        "dispatch_last", "reply_entry",  "log_box",       "cabin_mood"}) {
    EXPECT_NE(a.window().findChild<QWidget*>(name), nullptr) << name;
  }
  EXPECT_FALSE(find<QPushButton>("finish_btn")->isEnabled());
}

TEST_F(WindowTest, ASavedSignInShowsBothUntilTheFirstLoadAndThenTheMainAreaAlone) {
  App& a = open(/*signed_in=*/true);
  EXPECT_FALSE(find<QWidget>("sign_in_panel")->isHidden());
  EXPECT_FALSE(find<QWidget>("main")->isHidden());
  a.events().put(ev::Error{"The crew centre didn't answer."});
  clock->advance(App::kDrainMs);
  EXPECT_FALSE(find<QWidget>("sign_in_panel")->isHidden());
  EXPECT_TRUE(find<QPushButton>("refresh_btn")->isEnabled());
  EXPECT_EQ(a.state().server_ok, std::optional<bool>(false));
  EXPECT_NE(log_text(a).find("  The crew centre didn't answer."), std::string::npos);

  a.events().put(loaded(booking(4711, "NVA123"), std::nullopt));
  clock->advance(App::kDrainMs);
  EXPECT_TRUE(find<QWidget>("sign_in_panel")->isHidden());
  EXPECT_FALSE(find<QWidget>("main")->isHidden());
}

TEST_F(WindowTest, TheTimersRunAtTheirPeriods) {
  App& a = open();
  // One line before each drain: the lines count the drains that ran.
  for (int step = 0; step < 20; ++step) {
    a.events().put(ev::Log{"tick"});
    clock->advance(App::kDrainMs);
    EXPECT_EQ(a.window().findChild<QPlainTextEdit*>("log_box")->blockCount(), step + 1);
  }
  // One drain, status tick, probe and auto refresh armed at a time, at their periods.
  EXPECT_EQ(clock->count(App::kDrainMs), 1);
  EXPECT_EQ(clock->count(App::timer_ms(flight::schedule::kQuietEveryS)), 1);
  EXPECT_EQ(clock->count(App::timer_ms(flight::schedule::kProbeEveryS)),
            1);  // the first ran at 1.5 s
  EXPECT_EQ(clock->count(App::timer_ms(flight::schedule::kRefreshEveryS)), 1);
  clock->advance(App::timer_ms(flight::schedule::kRefreshEveryS));
  EXPECT_EQ(clock->count(App::kDrainMs), 1);
  EXPECT_EQ(clock->count(App::timer_ms(flight::schedule::kQuietEveryS)), 1);
  EXPECT_EQ(clock->count(App::timer_ms(flight::schedule::kProbeEveryS)), 1);
  EXPECT_EQ(clock->count(App::timer_ms(flight::schedule::kRefreshEveryS)), 1);
}

TEST_F(WindowTest, TheStatusBoardShowsItsRowsAndHidesTheSlotsBeyondThem) {
  App& a = open();
  clock->advance(App::timer_ms(flight::schedule::kQuietEveryS));
  const auto rows = flight::lines(a.state(), rig.clock->monotonic());
  ASSERT_GE(rows.size(), 3u);
  ASSERT_LT(rows.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    const std::string n = std::to_string(i);
    auto* text = label(("status_text_" + n).c_str());
    auto* dot = label(("status_dot_" + n).c_str());
    if (i < rows.size()) {
      EXPECT_FALSE(text->isHidden()) << i;
      EXPECT_EQ(text->text().toStdString(), rows[i].text);
      EXPECT_EQ(label(("status_label_" + n).c_str())->text().toStdString(), rows[i].label);
      EXPECT_NE(dot->styleSheet().toStdString().find(std::string(level_colour(rows[i].level))),
                std::string::npos);
    } else {
      EXPECT_TRUE(text->isHidden()) << i;
      EXPECT_TRUE(dot->isHidden()) << i;
    }
  }
}

TEST_F(WindowTest, ALoadShowsTheBookingAndThePickerOnlyWhenThereIsAChoice) {
  App& a = open(true);
  const Json first = booking(4711, "NVA123"), second = booking(4712, "NVA124"),
             third = booking(4713, "NVA125");
  a.events().put(loaded(second, std::vector<Json>{first, second, third}));
  clock->advance(App::kDrainMs);
  EXPECT_EQ(text_of("route"), "NVA124   EDDF → EGLL");
  EXPECT_EQ(text_of("who"), "Dana Test · Norvane Air · NVA001");
  EXPECT_EQ(text_of("detail"),
            "Frankfurt to London Heathrow · A320 D-ANVA · 355 nm\nRoute: TOBAK UL607 KOK");
  auto* box = find<QComboBox>("pick_box");
  EXPECT_FALSE(find<QWidget>("pick_row")->isHidden());
  ASSERT_EQ(box->count(), 3);
  EXPECT_EQ(box->currentIndex(), 1);
  EXPECT_EQ(box->itemText(0).toStdString(), flight::booking_label(first));
  EXPECT_EQ(a.pick_ids(), (std::vector<tracking::BookingId>{4711, 4712, 4713}));

  a.events().put(loaded(first, std::vector<Json>{first}));
  clock->advance(App::kDrainMs);
  EXPECT_TRUE(find<QWidget>("pick_row")->isHidden());
  EXPECT_TRUE(a.pick_ids().empty());

  a.events().put(loaded(std::nullopt, std::nullopt));
  clock->advance(App::kDrainMs);
  EXPECT_EQ(text_of("route"), "No booking");
  EXPECT_EQ(text_of("who"), "Dana Test · NVA, QRV");
  EXPECT_EQ(text_of("detail"),
            "Book a flight on the crew centre. It shows up here within a minute.");
}

TEST_F(WindowTest, PickingABookingAsksTheNextLoadForIt) {
  App& a = open(true);
  const Json first = booking(4711, "NVA123"), second = booking(4712, "NVA124");
  a.events().put(loaded(first, std::vector<Json>{first, second}));
  clock->advance(App::kDrainMs);
  a.bookings().set_resume_offered(true);
  a.picked(5);  // outside the list: nothing
  EXPECT_FALSE(a.bookings().picked_booking().has_value());
  a.picked(1);
  EXPECT_EQ(a.bookings().picked_booking(), std::optional<tracking::BookingId>(4712));
  EXPECT_FALSE(a.bookings().resume_offered());
}

TEST_F(WindowTest, ALoadWithASavedFlightOffersToContinueItOnceUntilTheNextPick) {
  App& a = open(true);
  const Json first = booking(4711, "NVA123"), second = booking(4712, "NVA124");
  auto with_saved = [&](const Json& current) {
    ev::Loaded d = loaded(current, std::vector<Json>{first, second});
    d.saved = Json{{"saved_at", 1.7e9}, {"tracker", {{"phase", "taxi out"}}}};
    return d;
  };
  auto offers = [this] {
    return std::count_if(dialogs->shown.begin(), dialogs->shown.end(), [](const auto& b) {
      return b.text.rfind("Continue flight NVA123", 0) == 0;
    });
  };
  a.events().put(with_saved(first));
  clock->advance(App::kDrainMs + App::kMessageBoxMs);
  ASSERT_EQ(offers(), 1);
  EXPECT_NE(dialogs->shown.back().text.find(" during Taxi Out."), std::string::npos)
      << dialogs->shown.back().text;
  EXPECT_TRUE(a.bookings().resume_offered());
  EXPECT_FALSE(a.worker().tracking());  // Cancel: decide later

  // Made once since the last pick.
  a.events().put(with_saved(first));
  clock->advance(App::kDrainMs + App::kMessageBoxMs);
  EXPECT_EQ(offers(), 1);
  // A pick makes it due again; a load without a saved flight offers nothing.
  a.picked(0);
  a.events().put(loaded(first, std::vector<Json>{first, second}));
  clock->advance(App::kDrainMs + App::kMessageBoxMs);
  EXPECT_EQ(offers(), 1);
  a.events().put(with_saved(first));
  clock->advance(App::kDrainMs + App::kMessageBoxMs);
  EXPECT_EQ(offers(), 2);
  // Without a booking there is nothing to continue.
  a.picked(0);
  ev::Loaded none = loaded(std::nullopt, std::nullopt);
  none.saved = Json{{"saved_at", 1.7e9}};
  a.events().put(none);
  clock->advance(App::kDrainMs + App::kMessageBoxMs);
  EXPECT_EQ(dialogs->shown.size(), 2u);
}

TEST_F(WindowTest, TheLanguageBoxShowsTheSavedChoiceInFull) {
  rig.settings({{"url", "https://127.0.0.1:9"}, {"key", "k"}, {"lang", "en"}});
  App& a = open();
  auto* box = find<QComboBox>("language");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->currentData().toString().toStdString(), "en");
  EXPECT_EQ(box->currentText().toStdString(), "English");
  a.window().resize(560, 760);
  a.window().show();
  find<QTabWidget>("tabs")->setCurrentIndex(2);
  QApplication::processEvents();
  // Every entry fits the box's text field.
  QStyleOptionComboBox option;
  option.initFrom(box);
  option.rect = box->rect();
  const int field =
      box->style()
          ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box)
          .width();
  for (int i = 0; i < box->count(); ++i) {
    EXPECT_LE(box->fontMetrics().horizontalAdvance(box->itemText(i)), field)
        << box->itemText(i).toStdString();
  }
}

TEST_F(WindowTest, TheOutboxLineTurnsToTheWarningColourForARefusedPirepAndGoesWhenEmpty) {
  App& a = open(true);
  EXPECT_TRUE(find<QWidget>("outbox_panel")->isHidden());
  a.store().queue_pirep(booking(4711, "NVA123"), "https://127.0.0.1:9", Json::object());
  a.update_outbox();
  EXPECT_FALSE(find<QWidget>("outbox_panel")->isHidden());
  EXPECT_NE(label("outbox_label")->styleSheet().toStdString().find(std::string(kText)),
            std::string::npos);
  a.store().queue_pirep(booking(4712, "NVA124"), "https://127.0.0.1:9", Json::object(),
                        "Duplicate flight");
  a.update_outbox();
  EXPECT_NE(label("outbox_label")->styleSheet().toStdString().find(std::string(kBad)),
            std::string::npos);
  EXPECT_NE(text_of("outbox_label").find("1 PIREP was refused by the crew centre: see Details."),
            std::string::npos);
  for (const auto& entry : a.store().pending()) a.store().remove(entry.path);
  for (const auto& entry : a.store().failed()) a.store().remove(entry.path);
  a.update_outbox();
  EXPECT_TRUE(find<QWidget>("outbox_panel")->isHidden());
}

TEST_F(WindowTest, RefusedPirepsAndWhatsNewOpenTheirBoxesAsPlainText) {
  App& a = open(true);
  crewcentre::FlushReport report;
  crewcentre::OutboxEntry refused;
  refused.record = {{"booking", booking(4712, "NVA124")}, {"refused", "<i>Duplicate</i> flight"}};
  refused.path = rig.dir.path() / "outbox" / "failed" / "x.json";
  report.refused.push_back(refused);
  a.events().put(ev::Outbox{report});
  a.events().put(ev::WhatsNew{Json::array({{{"version", "2.8.98"}, {"notes", {"Faster"}}}})});
  clock->advance(App::kDrainMs);
  ASSERT_EQ(dialogs->shown.size(), 2u);
  EXPECT_EQ(dialogs->shown[0].icon, BoxIcon::kWarning);
  EXPECT_EQ(dialogs->shown[0].text, flight::refused_text(refused));
  const flight::WhatsNewText note =
      a.bookings().whats_new_text(Json::array({{{"version", "2.8.98"}, {"notes", {"Faster"}}}}));
  EXPECT_EQ(dialogs->shown[1].title, note.title);
  EXPECT_EQ(dialogs->shown[1].text, note.body);
}

TEST_F(WindowTest, AFailingHandlerIsSkippedAndTheDrainGoesOn) {
  App& a = open();
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(32);
  base::logger()->sinks().push_back(sink);
  dialogs->fail = true;  // the what's-new box breaks
  a.events().put(ev::Log{"before"});
  a.events().put(ev::WhatsNew{Json::array()});
  a.events().put(ev::ProblemSent{});  // no handler: skipped
  a.events().put(ev::Log{"after"});
  clock->advance(App::kDrainMs);
  const std::string text = log_text(a);
  EXPECT_NE(text.find("  before"), std::string::npos);
  EXPECT_NE(text.find("  after"), std::string::npos);
  EXPECT_EQ(clock->count(App::kDrainMs), 1);
  a.events().put(ev::Log{"next drain"});
  clock->advance(App::kDrainMs);
  EXPECT_NE(log_text(a).find("  next drain"), std::string::npos);
  base::logger()->sinks().pop_back();
  std::string logged;
  for (const auto& line : sink->last_formatted()) logged += line;
  EXPECT_NE(logged.find("Error in the window"), std::string::npos) << logged;
  EXPECT_NE(logged.find("the box broke"), std::string::npos) << logged;
}

TEST_F(WindowTest, TheIconIsShrunkByAWholeFactorToAboutTwentyEightPixels) {
  for (const auto& [width, shown] : {std::pair{56, 28}, std::pair{55, 55}, std::pair{20, 20}}) {
    acars::test::TempDir program;
    QImage icon(width, width, QImage::Format_ARGB32);
    icon.fill(Qt::red);
    ASSERT_TRUE(icon.save(QString::fromStdString((program.path() / "icon.png").string())));
    WindowParts parts;
    parts.dialogs = dialogs;
    parts.scheduler = clock;
    parts.program_dir = program.path();
    app = std::make_unique<App>(rig.services(), parts);
    EXPECT_EQ(label("title")->pixmap().width(), shown) << width;
    EXPECT_EQ(text_of("title_text"), "  Norvane");
    app.reset();
  }
}

TEST_F(WindowTest, AMessageBoxCannotStartADrainInsideTheDrain) {
  App& a = open();
  // The box lets the clock run, as a modal box's own loop would, and an event comes meanwhile.
  dialogs->while_open = [this, &a] {
    dialogs->while_open = nullptr;
    a.events().put(ev::Log{"inner"});
    clock->advance(3LL * App::kDrainMs);
    // No drain ran inside the box.
    EXPECT_EQ(log_text(a).find("inner"), std::string::npos);
  };
  a.events().put(ev::WhatsNew{Json::array()});
  clock->advance(App::kDrainMs);
  // The inner event was handled by the same drain once the box closed, once.
  EXPECT_NE(log_text(a).find("  inner"), std::string::npos);
  EXPECT_EQ(a.window().findChild<QPlainTextEdit*>("log_box")->blockCount(), 1);
  EXPECT_EQ(clock->count(App::kDrainMs), 1);
}

TEST_F(WindowTest, TheGateQuestionHoldsNoEventAndLinesKeepTheTimeTheyWereSaid) {
  App& a = open();
  // The engines were shut down at 08:39:53 today; the pilot answers much later.
  std::time_t today = std::time(nullptr);
  std::tm shut{};
  localtime_r(&today, &shut);
  shut.tm_hour = 8;
  shut.tm_min = 39;
  shut.tm_sec = 53;
  const auto shut_down = std::chrono::system_clock::from_time_t(std::mktime(&shut));
  bool asked = false;
  dialogs->while_open = [&] {
    if (asked) return;
    asked = true;
    for (const char* line : {"Beacon off", "Parked"}) a.events().put(ev::Log{line, shut_down});
    // The box's own loop runs the timers.
    clock->advance(3LL * App::kDrainMs);
    // Shown while the question is still open.
    EXPECT_NE(log_text(a).find("08:39:53  Beacon off\n"), std::string::npos) << log_text(a);
    EXPECT_NE(log_text(a).find("08:39:53  Parked"), std::string::npos) << log_text(a);
  };
  a.events().put(ev::Arrived{"EGLL"});
  clock->advance(App::kDrainMs + App::kMessageBoxMs);
  ASSERT_TRUE(asked);
  ASSERT_EQ(dialogs->shown.size(), 1u);
  EXPECT_NE(dialogs->shown[0].text.find("You're at the gate."), std::string::npos);
  EXPECT_EQ(a.window().findChild<QPlainTextEdit*>("log_box")->blockCount(), 2);
  // A line of the window's own is stamped when it is written.
  a.on_log("Now");
  EXPECT_EQ(log_text(a).find("08:39:53  Now"), std::string::npos);
}

TEST_F(WindowTest, ADispatchMessageOpensABoxOnlyOnTheGround) {
  App& a = open();
  a.update_state([](flight::State& s) { s.phase = tracking::Phase::kCruise; });
  a.events().put(ev::Message{Json{{"from", ""}, {"text", "<b>Expect</b> delays"}}});
  clock->advance(App::kDrainMs + App::kMessageBoxMs);
  EXPECT_TRUE(dialogs->shown.empty());
  EXPECT_EQ(dialogs->bells, 1);
  EXPECT_EQ(text_of("dispatch_last"), "Dispatch: <b>Expect</b> delays");
  EXPECT_EQ(label("dispatch_last")->textFormat(), Qt::PlainText);
  EXPECT_NE(log_text(a).find("✉ Dispatch: <b>Expect</b> delays"), std::string::npos);

  a.update_state([](flight::State& s) { s.phase = tracking::Phase::kTaxiIn; });
  a.events().put(ev::Message{Json{{"from", "Ops"}, {"text", "Gate B12"}}});
  // To the next drain exactly (they run every 100 ms from the start).
  clock->advance(App::kDrainMs - App::kMessageBoxMs);
  EXPECT_TRUE(dialogs->shown.empty());  // 10 ms later, by a timer of its own
  clock->advance(App::kMessageBoxMs);
  ASSERT_EQ(dialogs->shown.size(), 1u);
  EXPECT_EQ(dialogs->shown[0].title, "Message from Ops");
  EXPECT_EQ(dialogs->shown[0].text, "Gate B12");
}

TEST_F(WindowTest, RefreshDoesNothingWhileSignedOutAndAutoRefreshWaitsForARunningLoad) {
  // The crew centre never answers, so the load runs until the test ends it; one that failed at
  // once could answer within the same drain and enable Refresh again.
  SilentPort crew;
  ASSERT_NE(crew.port(), 0);
  App& a = open();
  auto* refresh = find<QPushButton>("refresh_btn");
  a.refresh();
  EXPECT_TRUE(refresh->isEnabled());
  a.events().put(ev::SignedIn{
      base::AppSettings::signed_in("https://127.0.0.1:" + std::to_string(crew.port()), "k")});
  clock->advance(App::kDrainMs);
  // The load started at once: Refresh waits for its answer.
  EXPECT_TRUE(a.cfg().snapshot().has_value());
  EXPECT_FALSE(refresh->isEnabled());
  ASSERT_EQ(crew.taken(0, 20), 1u) << "the load never reached the crew centre";
  // The auto refresh comes round while the load still runs: no second load.
  clock->advance(App::timer_ms(flight::schedule::kRefreshEveryS));
  EXPECT_FALSE(refresh->isEnabled());
  EXPECT_EQ(crew.taken(1, 0.5), 1u);
  EXPECT_TRUE(load_ends(crew, *clock, a));
}

TEST_F(WindowTest, AnotherSimulatorChoiceLooksForItAgainAfterAFifthOfASecond) {
  App& a = open(true);
  a.update_state([](flight::State& s) { s.sim_name = "X-Plane"; });
  a.sim_choice_changed(sim::SimKind::kXplane);
  EXPECT_EQ(a.simulators().sim_kind(), sim::SimKind::kXplane);
  EXPECT_FALSE(a.state().sim_name.has_value());
  EXPECT_TRUE(a.state().sim_checking);
  EXPECT_EQ(clock->count(App::timer_ms(flight::schedule::kProbeAfterChoiceS)), 1);
  EXPECT_EQ(a.simulators().saved_sim(), sim::SimKind::kXplane);
}

TEST_F(WindowTest, AnotherSignInIsOfferedOnceNoLoadRunsAndADeclineIsKept) {
  acars::test::TempDir home;
  acars::test::EnvVar home_var("HOME", home.path().string());
  const std::string url(base::kDefaultUrl);
  rig.settings({{"url", url}, {"key", "mine"}});
  std::filesystem::create_directories(home.path() / "Downloads" / "airline");
  std::ofstream(home.path() / "Downloads" / "airline" / "norvane-acars.json")
      << Json{{"url", url}, {"key", "theirs"}}.dump();
  WindowParts parts;
  parts.dialogs = dialogs;
  parts.scheduler = clock;
  // The crew centre's host to a port that never answers, so the load at start runs until the
  // port is closed.
  SilentPort silent;
  ASSERT_NE(silent.port(), 0);
  crewcentre::ClientIdentity identity;
  identity.connect_to = {"crew.norvane.app:443:127.0.0.1:" + std::to_string(silent.port())};
  app = std::make_unique<App>(rig.services(identity), parts);
  auto* refresh = find<QPushButton>("refresh_btn");
  ASSERT_FALSE(refresh->isEnabled());  // the load runs
  clock->advance(App::timer_ms(flight::schedule::kOtherSignInS));
  EXPECT_TRUE(dialogs->shown.empty());  // tried again later
  ASSERT_TRUE(load_ends(silent, *clock, *app));
  clock->advance(App::timer_ms(flight::schedule::kOtherSignInS));
  ASSERT_EQ(dialogs->shown.size(), 1u);
  EXPECT_TRUE(dialogs->shown[0].question);
  EXPECT_EQ(dialogs->shown[0].text.rfind("A Norvane settings file was found in " +
                                             (home.path() / "Downloads" / "airline").string(),
                                         0),
            0u);
  EXPECT_EQ(app->cfg().snapshot()->key(), "mine");
  EXPECT_EQ(app->cfg().snapshot()->declined_keys().size(), 1u);
  EXPECT_NE(log_text(*app).find("Kept your sign-in; the settings file in"), std::string::npos);
  clock->advance(10LL * App::timer_ms(flight::schedule::kOtherSignInS));
  EXPECT_EQ(dialogs->shown.size(), 1u);
}

TEST_F(WindowTest, TheConnectedFlightWaitShowsStopWaitingBelowFinish) {
  App& a = open(true);
  a.connected_waiting("EGLL");
  EXPECT_FALSE(find<QWidget>("stop_wait_btn")->isHidden());
  a.connected_waited();
  EXPECT_TRUE(find<QWidget>("stop_wait_btn")->isHidden());
}

}  // namespace
}  // namespace acars::classic::test
