// The classic window's controls under the offscreen platform: starting and stopping a flight,
// the live values and results, the sign-in panel, the settings' delayed saves, removal, the
// update bar, the EFB button and closing.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "acars/base/diagnostics.hpp"
#include "acars/common/clock.hpp"
#include "tests/classic/window_fixture.hpp"

namespace acars::classic::test {
namespace {

namespace ev = flight::event;

// The id also goes into the flight number, so booking 71 is NVA71, which the resume question and
// the log are searched for. The passenger count matters as well: without passengers the window
// shows no mood.
Json demo_booking(int id) {
  return {{"id", id},
          {"flight_number", "NVA" + std::to_string(id)},
          {"departure", {{"icao", "EDDF"}, {"name", "Frankfurt"}, {"lat", 50.03}, {"lon", 8.57}}},
          {"arrival", {{"icao", "EDDM"}, {"name", "Munich"}, {"lat", 48.35}, {"lon", 11.79}}},
          {"distance_nm", 160},
          {"block_minutes", 60},
          {"aircraft", {{"type", "A320"}, {"registration", "D-ANVA"}}},
          {"passengers", {{"count", 150}}}};
}

// A cabin that counts the volume previews and the saved changes.
class CountingCabin final : public cabin::Cabin {
 public:
  void on_packs_change(std::function<void()>) override {}
  void start_packs(std::shared_ptr<crewcentre::CrewCentre>, const Json&, const Json*) override {}
  // There are no packs and no chimes, so the window runs without sound files.
  std::optional<std::filesystem::path> packs_root() const override { return std::nullopt; }
  std::optional<std::filesystem::path> chime_dir() const override { return std::nullopt; }
  bool busy() const override { return false; }
  // Returns `current` as it is now, so a test that flips `current.mood` changes what the next live
  // update shows.
  base::settings::SoundSettings settings() const override { return current; }
  // Records the change as it came, then applies the volume and the mood; other keys are recorded
  // but leave `current` as it is.
  base::settings::SoundSettings change(const Json& changes) override {
    saved.push_back(changes);
    if (changes.contains("volume")) current.volume = changes["volume"].get<int>();
    if (changes.contains("mood")) current.mood = changes["mood"].get<bool>();
    return current;
  }
  void mute(bool on) override { mutes.push_back(on); }
  // Kept apart from `saved`, so a test can tell a volume that was merely tried from one that was
  // stored.
  void set_volume(int v) override { previews.push_back(v); }
  void use_config() override {}
  cabin::CueDelays prepare_flight(const Json*) override { return {}; }
  std::optional<cabin::CueDelays> pack_delays() const override { return std::nullopt; }
  std::optional<Json> flight_booking() const override { return std::nullopt; }
  void on_cue(const cabin::Cue&, tracking::FlightTracker&) override {}
  void close() override {}

  base::settings::SoundSettings current;
  std::vector<Json> saved;
  std::vector<int> previews;
  std::vector<bool> mutes;
};

// Two clocks are at work. The window's timers run on the scripted `clock` and fire when a test
// advances it, while the demo flight runs on the system clock in its worker. A test that waits for
// the flight therefore has to move the first and let real time pass for the second, which is what
// settle does.
class ControlsTest : public WindowTest {
 protected:
  // Opens the window on the real clock (the demo flight runs on it) with a counting cabin.
  App& open_real(bool signed_in = true) {
    // The stored key is what makes the window open signed in. With false nothing is written, so
    // settings that a test stored beforehand are kept.
    if (signed_in) rig.settings({{"url", "https://127.0.0.1:9"}, {"key", "k"}});
    auto services = rig.services();
    services.clock = SystemClock::shared();
    // Hands the same cabin to each window that is opened, so the test can read its records through
    // `counting` even after a window was destroyed.
    services.make_cabin = [c = counting](const flight::SettingsGetter&, const flight::LogFn&,
                                         const flight::SettingsSave&) { return c; };
    WindowParts parts;
    parts.dialogs = dialogs;
    // The window's delays follow the scripted clock, unlike the service clock set above.
    parts.scheduler = clock;
    app = std::make_unique<App>(std::move(services), parts);
    // The first load (of a crew centre that is not there) has answered.
    EXPECT_TRUE(settle([this] { return find<QPushButton>("refresh_btn")->isEnabled(); }));
    return *app;
  }
  // Moves the scripted clock on until `done` holds or `seconds` of real time passed.
  bool settle(const std::function<bool()>& done, double seconds = 20) {
    // The limit is in real time, so a condition that never comes true gives false instead of
    // hanging the run.
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The condition is looked at before the first step, so one that already holds moves no timer.
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      // One step is one drain interval, so events that a worker has put on the queue reach the
      // window; the short sleep below gives that worker real time to run.
      clock->advance(App::kDrainMs);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  // Starts the demo flight of booking `id` through the Start button; the not-ready question
  // is answered Yes.
  void start_demo(App& a, int id) {
    a.set_booking(flight::test::booked(demo_booking(id)));
    a.sim_choice_changed(sim::SimKind::kDemo);
    // Queued before the press because the question comes up while settle runs, when the test can
    // no longer step in.
    dialogs->answers.push_back(true);
    a.toggle();
    // A failed ASSERT in this helper leaves the helper but not the test that called it, so later
    // failures in that test may merely follow from this one.
    ASSERT_TRUE(settle([&] { return !a.checking_start(); }));
    ASSERT_TRUE(a.worker().tracking());
  }
  std::string log_text() const {
    return find<QPlainTextEdit>("log_box")->toPlainText().toStdString();
  }
  // Counts over the whole test so far, not since the last press.
  long questions_with(const std::string& part) const {
    return std::count_if(dialogs->shown.begin(), dialogs->shown.end(),
                         [&](const auto& b) { return b.text.find(part) != std::string::npos; });
  }
  // Made together with the fixture, so it is fresh for each test and shared by the windows opened
  // within one.
  std::shared_ptr<CountingCabin> counting = std::make_shared<CountingCabin>();
};

TEST_F(ControlsTest, StartPressedTwiceRunsOneCheckAndStartsOneFlight) {
  App& a = open_real();
  a.set_booking(flight::test::booked(demo_booking(71)));
  a.sim_choice_changed(sim::SimKind::kDemo);
  dialogs->answers.push_back(true);
  a.toggle();
  // The clock has not moved since the first press, so the check is still running and this press
  // must be ignored, neither starting a second check nor cancelling the first.
  a.toggle();
  EXPECT_TRUE(a.checking_start());
  ASSERT_TRUE(settle([&] { return !a.checking_start(); }));
  EXPECT_TRUE(a.worker().tracking());
  // One question means that one check ran; a second check would have asked again.
  EXPECT_EQ(questions_with("Start tracking anyway?"), 1);
  EXPECT_EQ(find<QPushButton>("start_btn")->text().toStdString(), "Stop tracking");
  EXPECT_FALSE(find<QPushButton>("refresh_btn")->isEnabled());
  EXPECT_FALSE(find<QPushButton>("finish_btn")->isEnabled());
}

TEST_F(ControlsTest, ABookingChangedWhileTheCheckRunsStartsNothing) {
  App& a = open_real();
  a.set_booking(flight::test::booked(demo_booking(71)));
  a.sim_choice_changed(sim::SimKind::kDemo);
  a.toggle();
  // Changed before the clock moves again, so the check finishes for booking 71 while 72 is
  // selected. Its result must be dropped, and no answer is queued because the question must not
  // come up.
  a.set_booking(flight::test::booked(demo_booking(72)));
  ASSERT_TRUE(settle([&] { return !a.checking_start(); }));
  EXPECT_FALSE(a.worker().tracking());
  EXPECT_EQ(questions_with("Start tracking anyway?"), 0);
}

TEST_F(ControlsTest, WithoutABookingStartTellsToBookFirst) {
  App& a = open_real();
  a.toggle();
  // The refusal comes at once, before any check begins, so nothing needs to settle here.
  EXPECT_FALSE(a.checking_start());
  ASSERT_EQ(dialogs->shown.size(), 1u);
  EXPECT_EQ(dialogs->shown[0].text, "Book a flight on the crew centre first, then press Refresh.");
}

TEST_F(ControlsTest, StopAnsweredNoTwiceKeepsTrackingAndStopKeepingOffersToResumeNextTime) {
  App& a = open_real();
  start_demo(a, 71);
  // No, then No to throwing it away: the flight goes on.
  dialogs->choices = {Choice::kNo};
  // Two queues feed the dialogs: `choices` answers the questions with Yes, No and Cancel, and
  // `answers` the plain yes-or-no ones. Here No is the choice at the stop question and false
  // declines to throw the flight away.
  dialogs->answers = {false};
  a.toggle();
  EXPECT_EQ(questions_with("Throw flight"), 1);
  // Real time for a worker that was wrongly told to stop to end; without the pause the check below
  // could pass too early.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(a.worker().tracking());
  // Cancel does nothing either.
  dialogs->choices = {Choice::kCancel};
  a.toggle();
  EXPECT_TRUE(a.worker().tracking());
  // Let the demo flight move, so there is a flight to keep.
  ASSERT_TRUE(settle([&] { return a.state().points > 0; }));
  // Yes: the worker stops and keeps the flight; the window stays in tracking until its end.
  dialogs->choices = {Choice::kYes};
  a.toggle();
  // Stopping is not immediate: the button keeps its text until the worker's end has come through
  // the queue.
  EXPECT_EQ(find<QPushButton>("start_btn")->text().toStdString(), "Stop tracking");
  // Both are needed, since the worker may have ended while the window has not yet drained the
  // event that says so.
  ASSERT_TRUE(settle([&] {
    return !a.worker().tracking() && find<QPushButton>("start_btn")->text() == "Start tracking";
  }));
  ASSERT_TRUE(a.bookings().saved_flight().has_value());

  // Started again: the resume offer; Cancel decides later and starts nothing.
  dialogs->answers = {true};
  // The true in `answers` takes the not-ready question, so the start gets as far as the resume
  // offer, which this choice answers.
  dialogs->choices = {Choice::kCancel};
  a.toggle();
  ASSERT_TRUE(settle([&] { return !a.checking_start(); }));
  EXPECT_EQ(questions_with("Continue flight NVA71 (EDDF→EDDM)?"), 1);
  EXPECT_FALSE(a.worker().tracking());
  // The offer must outlive Cancel, or the next press would have nothing to resume.
  EXPECT_TRUE(a.bookings().resume_offered());
  // No, and No to throwing it away: nothing starts and the saved flight stays.
  dialogs->answers = {true, false};
  // No at the offer leads to the question about throwing the flight away; the false queued above
  // declines it, so the saved flight must still be there for the Yes that follows.
  dialogs->choices = {Choice::kNo};
  a.toggle();
  ASSERT_TRUE(settle([&] { return !a.checking_start(); }));
  EXPECT_FALSE(a.worker().tracking());
  EXPECT_TRUE(a.bookings().saved_flight().has_value());
  // Yes resumes it.
  dialogs->answers = {true};
  dialogs->choices = {Choice::kYes};
  a.toggle();
  ASSERT_TRUE(settle([&] { return !a.checking_start(); }));
  EXPECT_TRUE(a.worker().tracking());
  // Tracking alone would not tell a resumed flight from a new one; the log line does.
  EXPECT_NE(log_text().find("Resuming NVA71 (EDDF→EDDM)."), std::string::npos) << log_text();
}

TEST_F(ControlsTest, ClosingAsksOnlyDuringAFlightAndKeepsItForTheNextStart) {
  {
    // An idle window closes without a question.
    App& idle = open_real();
    EXPECT_TRUE(idle.close());
    EXPECT_TRUE(dialogs->shown.empty());
    app.reset();
    // Drops the timers left by the destroyed window, so that the next advance of the clock cannot
    // run a callback into it.
    clock->timers.clear();
  }
  App& a = open_real();
  start_demo(a, 71);
  ASSERT_TRUE(settle([&] { return a.state().points > 0; }));
  // Starting has already shown the not-ready question, so the closing question is counted from
  // here.
  const std::size_t before = dialogs->shown.size();
  dialogs->answers = {false};
  EXPECT_FALSE(a.close());
  ASSERT_EQ(dialogs->shown.size(), before + 1);
  // rfind with position 0 tests whether the text starts with this sentence; more may follow it.
  EXPECT_EQ(dialogs->shown.back().text.rfind("A flight is being tracked. Close anyway?", 0), 0u);
  EXPECT_TRUE(a.worker().tracking());
  dialogs->answers = {true};
  EXPECT_TRUE(a.close());
  // Checked without settling: close must not return before the worker has stopped and the flight
  // is saved.
  EXPECT_FALSE(a.worker().tracking());
  EXPECT_TRUE(a.bookings().saved_flight().has_value());
}

TEST_F(ControlsTest, LiveValuesTheLandingColourAndTheMood) {
  App& a = open_real();
  a.set_booking(flight::test::booked(demo_booking(71)));
  // No flight is started. The events go straight onto the window's queue and a single drain
  // interval must show them.
  ev::Live live;
  live.sample.altitude_ft = 12345.6;
  live.sample.groundspeed_kt = 251.4;
  live.sample.vs_fpm = 1200;
  live.phase = tracking::Phase::kClimb;
  // This peak is enough for "A few bumps"; the next test uses 1.5, which gives "Rough".
  live.max_g = 1.3;
  a.events().put(live);
  clock->advance(App::kDrainMs);
  EXPECT_EQ(text_of("value_phase"), "Climb");
  EXPECT_EQ(text_of("value_alt"), "12,346 ft");
  EXPECT_EQ(text_of("value_gs"), "251 kt");
  EXPECT_EQ(text_of("value_vs"), "+1200 fpm");
  EXPECT_EQ(text_of("value_landing"), "—");
  EXPECT_EQ(text_of("cabin_mood"), "Passengers: A few bumps");

  // A flight level replaces the altitude in feet and is padded to three digits, so 50 becomes
  // FL050 although the sample still holds 12345.6.
  live.flight_level = 50;
  // On the ground the vertical speed reads 0, although the sample still carries 1200.
  live.sample.on_ground = true;
  // Exactly -300 is already shown in the bad colour, and -299 below is still fine, which fixes the
  // limit to the foot.
  live.landing_rate_fpm = -300;
  a.events().put(live);
  clock->advance(App::kDrainMs);
  EXPECT_EQ(text_of("value_alt"), "FL050");
  EXPECT_EQ(text_of("value_vs"), "0 fpm");
  EXPECT_EQ(text_of("value_landing"), "-300 fpm");
  EXPECT_NE(label("value_landing")->styleSheet().toStdString().find(kBad), std::string::npos);
  live.landing_rate_fpm = -299;
  a.events().put(live);
  clock->advance(App::kDrainMs);
  EXPECT_NE(label("value_landing")->styleSheet().toStdString().find(kOk), std::string::npos);

  // The mood setting off, or a booking without passengers: no mood.
  counting->current.mood = false;
  // The same values are sent again because the mood is worked out when a live update arrives, not
  // when the setting changes.
  a.events().put(live);
  clock->advance(App::kDrainMs);
  EXPECT_EQ(text_of("cabin_mood"), "");
  counting->current.mood = true;
  Json no_passengers = demo_booking(71);
  // Removes the whole key, the case of a booking that says nothing about passengers.
  no_passengers.erase("passengers");
  a.set_booking(flight::test::booked(no_passengers));
  a.events().put(live);
  clock->advance(App::kDrainMs);
  EXPECT_EQ(text_of("cabin_mood"), "");
}

TEST_F(ControlsTest, TheNextFlightShowsNoValueOfTheOneBefore) {
  App& a = open_real();
  start_demo(a, 71);
  // Waits for a sample of the flight itself, so that there are real values to clear later.
  ASSERT_TRUE(settle([&] { return text_of("value_gs") != "—"; }));
  // The first flight's landing, as its worker would report it.
  ev::Live landed;
  landed.phase = tracking::Phase::kTaxiIn;
  landed.sample.on_ground = true;
  landed.landing_rate_fpm = -160;
  landed.max_g = 1.5;
  a.events().put(landed);
  clock->advance(App::kDrainMs);
  ASSERT_EQ(text_of("value_landing"), "-160 fpm");
  ASSERT_EQ(text_of("cabin_mood"), "Passengers: Rough");
  // Stopped and thrown away; the window is idle again.
  dialogs->choices = {Choice::kNo};
  // Confirms throwing the flight away, so no saved flight can lead to a resume offer at the next
  // start.
  dialogs->answers = {true};
  a.toggle();
  ASSERT_TRUE(settle([&] {
    return !a.worker().tracking() && find<QPushButton>("start_btn")->text() == "Start tracking";
  }));

  a.set_booking(flight::test::booked(demo_booking(72)));
  // Calls start directly and so passes by the check and its question. The clock is not advanced
  // before the checks below, so the dashes must come from start itself and not from a first
  // sample.
  a.start();
  ASSERT_TRUE(a.worker().tracking());
  // Before the second flight's first sample is drained.
  for (const char* key : {"value_phase", "value_alt", "value_gs", "value_vs", "value_landing"})
    EXPECT_EQ(text_of(key), "—") << key;
  EXPECT_TRUE(label("value_landing")->styleSheet().isEmpty());
  EXPECT_EQ(text_of("cabin_mood"), "");
  // Its own samples fill them; the first flight's landing rate never comes back.
  ASSERT_TRUE(settle([&] { return text_of("value_gs") != "—"; }));
  EXPECT_EQ(text_of("value_landing"), "—");
  // The mood may be back by now, but a "Rough" would mean that the 1.5 g of the first flight was
  // carried over.
  EXPECT_NE(text_of("cabin_mood"), "Passengers: Rough");
}

TEST_F(ControlsTest, TheShownPhaseFollowsTheTrackersWithinOneRefresh) {
  App& a = open_real();
  start_demo(a, 71);
  std::set<std::string> shown;
  // The tracker's phase that the window did not show at the last look, if any.
  std::optional<std::string> missed;
  // Forty real seconds at most; the loop ends earlier once the window has shown the climb.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  while (std::chrono::steady_clock::now() < until && !shown.contains("Climb")) {
    clock->advance(App::kDrainMs);
    // The demo flight runs in real time, so the pause matches the scripted step and the window
    // refreshes at about the rate a pilot would see.
    std::this_thread::sleep_for(std::chrono::milliseconds(App::kDrainMs));
    const auto tracker = a.worker().live_tracker();
    // Before the flight is up or after it has ended there is nothing to compare.
    if (!tracker || !a.worker().tracking()) continue;
    std::string tracked;
    {
      // The phase is read under the tracker's lock because the worker changes it meanwhile. The
      // scope ends before the clock moves, so the lock is not held while the window refreshes.
      const auto held = tracker->lock();
      // The inner call gives the tracker's own text for the phase, the outer one the wording of
      // the window, so both sides can be compared as strings.
      tracked = phase_text(tracking::phase_text(tracker->phase()));
    }
    // A drain and a live update may lie between a change and the window: one look, no more.
    clock->advance(App::kDrainMs);
    const std::string on_screen = text_of("value_phase");
    if (on_screen == "—") continue;
    // Collects the distinct phases seen. The count at the end keeps the test from passing when the
    // window stayed on one phase or showed none.
    shown.insert(on_screen);
    if (on_screen != tracked) {
      // One late look is allowed. If the tracker is in a new phase and the window still shows the
      // old one, the new one is noted in `missed`; finding it unshown at the next look as well is
      // the failure. A match clears the note.
      EXPECT_NE(missed, std::optional<std::string>(tracked))
          << "the window still shows " << on_screen << " while the tracker is in " << tracked;
      missed = tracked;
    } else {
      missed.reset();
    }
  }
  // The demo flight went through its ground phases into the climb.
  EXPECT_GE(shown.size(), 3u) << ::testing::PrintToString(shown);
}

TEST_F(ControlsTest, ResultsTellWhatHappenedAndReturnToIdle) {
  App& a = open_real();
  // The flight loop's own line of the filing comes before the result, which tells it once.
  a.events().put(ev::Log{"Arrived. Block time 52 min. Filing PIREP..."});
  a.events().put(
      ev::Log{.text = "PIREP #9001 filed: accepted, 120 points.", .kind = ev::LogKind::kFiled});
  // The server's answer is what makes the window write its own line, without the number 9001 that
  // the worker's line carried.
  a.events().put(ev::Done{Json{{"id", 9001}, {"status", "accepted"}, {"points", 120}}});
  clock->advance(App::kDrainMs);
  const std::string log = log_text();
  EXPECT_NE(log.find("  Arrived. Block time 52 min. Filing PIREP..."), std::string::npos) << log;
  std::size_t filed_lines = 0;
  // "Filing" does not contain "filed", so the arrival line is not counted. The worker's kFiled
  // line must be held back, or the count would be two.
  for (std::size_t at = log.find("filed"); at != std::string::npos; at = log.find("filed", at + 1))
    ++filed_lines;
  EXPECT_EQ(filed_lines, 1u) << log;
  EXPECT_NE(log.find("  PIREP filed: accepted, 120 points."), std::string::npos) << log;
  // A filing that was answered also proves that the crew centre can be reached.
  EXPECT_EQ(a.state().server_ok, std::optional<bool>(true));
  // The filing is also told in a box of its own.
  ASSERT_EQ(dialogs->shown.size(), 1u);
  EXPECT_EQ(dialogs->shown[0].icon, BoxIcon::kInfo);
  EXPECT_EQ(dialogs->shown[0].title, "Norvane");
  EXPECT_EQ(dialogs->shown[0].text, "PIREP filed: accepted, 120 points.");
  EXPECT_FALSE(dialogs->shown[0].question);
  // Without an answer no box.
  a.events().put(ev::Done{std::nullopt});
  clock->advance(App::kDrainMs);
  // Still the one box from the answer before.
  EXPECT_EQ(dialogs->shown.size(), 1u);

  // A report that could not be sent is told together with its cause: first no connection, then a
  // refused sign-in, each followed by the text that the event brings.
  a.events().put(ev::Queued{"Saved on this computer."});
  clock->advance(App::kDrainMs);
  ASSERT_EQ(dialogs->shown.size(), 2u);
  EXPECT_EQ(dialogs->shown[1].text, "No connection to the crew centre.\n\nSaved on this computer.");
  a.events().put(ev::QueuedSignedOut{"Saved."});
  clock->advance(App::kDrainMs);
  EXPECT_EQ(dialogs->shown.back().text,
            "Your saved sign-in was refused (expired). Please sign in again.\n\nSaved.");
  a.events().put(ev::Failed{"The simulator closed."});
  clock->advance(App::kDrainMs);
  EXPECT_EQ(dialogs->shown.back().icon, BoxIcon::kError);
  EXPECT_EQ(dialogs->shown.back().text, "The simulator closed.");
  // The end of a flight by failure must leave the window ready for a new start.
  EXPECT_EQ(find<QPushButton>("start_btn")->text().toStdString(), "Start tracking");
  EXPECT_FALSE(find<QPushButton>("finish_btn")->isEnabled());
}

TEST_F(ControlsTest, PasswordSignInNeedsBothAndTheCodeEntryKeepsWhatWasTyped) {
  App& a = open_real(/*signed_in=*/false);
  find<QLineEdit>("email")->setText("  dana@example.com ");
  // The password is still empty, so this must stop at the message and leave the button enabled for
  // another try.
  a.sign_in();
  ASSERT_EQ(dialogs->shown.size(), 1u);
  EXPECT_EQ(dialogs->shown[0].text,
            "Enter your email and password, or use “Sign in with your browser”.");
  EXPECT_TRUE(find<QPushButton>("sign_in_btn")->isEnabled());

  find<QLineEdit>("password")->setText("secret");
  a.events().put(ev::NeedCode{});
  clock->advance(App::kDrainMs);
  // isHidden looks at the widget's own flag, so the result does not depend on whether the window
  // around it is on screen.
  EXPECT_FALSE(find<QLineEdit>("code_entry")->isHidden());
  EXPECT_FALSE(label("code_label")->isHidden());
  // Kept with its surrounding spaces: the fields must not be rewritten while the pilot goes to
  // look up the code.
  EXPECT_EQ(find<QLineEdit>("email")->text().toStdString(), "  dana@example.com ");
  EXPECT_EQ(find<QLineEdit>("password")->text().toStdString(), "secret");

  a.events().put(ev::SignInFailed{"wrong password"});
  clock->advance(App::kDrainMs);
  EXPECT_EQ(dialogs->shown.back().text, "Couldn't sign in: wrong password");

  ev::BrowserWaiting waiting;
  waiting.user_code = "ABCD-1234";
  waiting.verify_url = "https://crew.example.com/device";
  a.events().put(waiting);
  clock->advance(App::kDrainMs);
  EXPECT_EQ(text_of("browser_note"),
            "In your browser, type this code, then press Allow: ABCD-1234\nBrowser didn't open? "
            "Go to https://crew.example.com/device");
}

TEST_F(ControlsTest, TheServerPromptTakesOnlyAcceptedAddresses) {
  App& a = open_real(/*signed_in=*/false);
  const std::string before = text_of("server_link");
  // One entry for each of the four prompts below: cancelled, blank, plain http to another host,
  // and plain http to this computer.
  dialogs->typed = {std::nullopt, std::string("  "), std::string("http://crew.example.com"),
                    std::string("http://localhost:8080/")};
  a.change_server();
  a.change_server();
  EXPECT_EQ(text_of("server_link"), before);
  EXPECT_EQ(dialogs->shown.size(), 2u);  // the two prompts, no error
  a.change_server();
  EXPECT_EQ(dialogs->shown.back().text,
            "Use an https address (plain http only for a server on this computer).");
  // A refused address must leave the old server in place.
  EXPECT_EQ(text_of("server_link"), before);
  a.change_server();
  // The slash at the end of the typed address is dropped.
  EXPECT_EQ(text_of("server_link"), "Server: http://localhost:8080");
}

TEST_F(ControlsTest, ABurstOfVolumeMovesPreviewsEachAndSavesOnce) {
  open_real();
  auto* slider = find<QSlider>("volume");
  // Forgets anything saved while the window opened, so the counts below belong to the slider
  // alone.
  counting->saved.clear();
  for (int v = 10; v <= 40; ++v) {
    // QSlider signals a value only when it differs from the one before, so 31 previews for 10 to
    // 40 also need a starting volume other than 10.
    slider->setValue(v);
    clock->advance(100);
  }
  EXPECT_EQ(counting->previews.size(), 31u);
  EXPECT_TRUE(counting->saved.empty());
  EXPECT_TRUE(app->volume_save_pending());
  // The loop already let 100 ms pass after the last move. This step brings it to 1 ms short of the
  // delay and the next one completes it, so a save that comes early or late fails.
  clock->advance(kSliderSaveMs - 101);
  EXPECT_TRUE(counting->saved.empty());
  clock->advance(1);
  ASSERT_EQ(counting->saved.size(), 1u);
  // Just the last value is stored, not the thirty before it.
  EXPECT_EQ(counting->saved[0], (Json{{"volume", 40}}));
  EXPECT_FALSE(app->volume_save_pending());
}

TEST_F(ControlsTest, RemovalIsRefusedWhileTrackingAndClosesTheWindowOnceDone) {
  App& a = open_real();
  start_demo(a, 71);
  a.remove_from_computer();
  EXPECT_EQ(dialogs->shown.back().text, "Stop tracking first.");
  // Stops the worker directly, without the questions that the button would ask.
  a.worker().request_stop(true);
  ASSERT_TRUE(settle([&] { return !a.worker().tracking(); }));
  dialogs->answers = {true};
  a.remove_from_computer();
  // The window has ended but its object is still alive, so its state can be read here. Removal
  // must have signed out and deleted the settings file.
  EXPECT_TRUE(a.ended());
  EXPECT_FALSE(a.cfg().signed_in());
  EXPECT_FALSE(std::filesystem::exists(rig.dir.path() / "config.json"));
}

TEST_F(ControlsTest, TheUpdateBarOffersWithdrawsAndSurvivesARunningUpdate) {
  App& a = open_real();
  crewcentre::updater::BuildInfo build;
  build.version = "9.9.9";
  build.channel = "stable";
  auto* bar = find<QWidget>("update_bar");
  auto* button = find<QPushButton>("update_btn");
  EXPECT_TRUE(bar->isHidden());
  // The first automatic check finds no build (there is no crew centre) and withdraws an offer;
  // taken now, it cannot withdraw one below however slowly the steps run.
  a.events().put(ev::UpdateAnswer{"stable", build, {}});
  clock->advance(App::kDrainMs);
  ASSERT_FALSE(bar->isHidden());
  // Runs the first automatic check now, while an offer is showing, so that it cannot take away a
  // later one.
  clock->advance(App::timer_ms(flight::schedule::kUpdateFirstS));
  ASSERT_TRUE(settle([&] { return bar->isHidden(); }));
  // An answer for a channel the pilot is not on changes nothing.
  a.events().put(ev::UpdateAnswer{"beta", build, {}});
  clock->advance(App::kDrainMs);
  EXPECT_TRUE(bar->isHidden());
  a.events().put(ev::UpdateAnswer{"stable", build, {}});
  clock->advance(App::kDrainMs);
  ASSERT_FALSE(bar->isHidden());
  EXPECT_TRUE(button->isEnabled());
  EXPECT_NE(text_of("update_text").find("9.9.9"), std::string::npos) << text_of("update_text");
  // None now: the offer goes.
  a.events().put(ev::UpdateAnswer{"stable", std::nullopt, {}});
  clock->advance(App::kDrainMs);
  EXPECT_TRUE(bar->isHidden());
  // The stored offer must go along with the bar, or Update now could still act on a build that was
  // withdrawn.
  EXPECT_FALSE(a.updates().new_build().has_value());

  // While tracking, Update now tells the refusal and downloads nothing.
  a.events().put(ev::UpdateAnswer{"stable", build, {}});
  clock->advance(App::kDrainMs);
  start_demo(a, 71);
  const std::size_t before = dialogs->shown.size();
  a.update();
  ASSERT_EQ(dialogs->shown.size(), before + 1);
  // A plain message and not a question: there is nothing to confirm while a flight is being
  // tracked.
  EXPECT_FALSE(dialogs->shown.back().question);
  EXPECT_TRUE(button->isEnabled());
  a.worker().request_stop(true);
  ASSERT_TRUE(settle([&] { return !a.worker().tracking(); }));

  // A running update (button disabled) keeps the bar through an answer without a build.
  button->setEnabled(false);
  a.events().put(ev::UpdateAnswer{"stable", std::nullopt, {}});
  clock->advance(App::kDrainMs);
  EXPECT_FALSE(bar->isHidden());
  a.events().put(ev::UpdateFailed{"disk full"});
  clock->advance(App::kDrainMs);
  // After a failure the pilot must be able to try again.
  EXPECT_TRUE(button->isEnabled());
  EXPECT_EQ(text_of("update_text"), flight::Updates::update_failed_text("disk full"));
  EXPECT_NE(log_text().find("Update failed: disk full"), std::string::npos);
}

TEST_F(ControlsTest, OnLinuxTheEfbButtonOpensTheBrowser) {
  App& a = open_real();
  a.open_efb();
  // The rig notes the addresses to be opened, so no browser starts.
  ASSERT_EQ(rig.opened->size(), 1u);
  EXPECT_EQ(rig.opened->front(), a.updates().efb_address());
  EXPECT_TRUE(find<QPushButton>("efb_btn")->isEnabled());
}

TEST_F(ControlsTest, AnOutdatedVersionOffersOnlyAWebDownloadAddress) {
  App& a = open_real();
  // Both questions are answered Yes, so an address that is not opened was refused by the window
  // and not by the pilot.
  dialogs->answers = {true, true};
  a.events().put(ev::Outdated{Json{{"detail", "Too old."}, {"download", "file:///etc/passwd"}}});
  clock->advance(App::kDrainMs);
  EXPECT_EQ(dialogs->shown.back().text, "Too old.\n\nOpen the download page now?");
  EXPECT_TRUE(rig.opened->empty());
  // With neither a text nor an address in the event, the window falls back to its own message and
  // to the /acars page of the configured server.
  a.events().put(ev::Outdated{Json::object()});
  clock->advance(App::kDrainMs);
  EXPECT_EQ(dialogs->shown.back().text, "Please update ACARS.\n\nOpen the download page now?");
  ASSERT_EQ(rig.opened->size(), 1u);
  EXPECT_EQ(rig.opened->front(), "https://127.0.0.1:9/acars");
}

TEST_F(ControlsTest, ACrashReportIsOfferedThreeSecondsInOnlyWhileSignedIn) {
  base::CrashReport crash;
  // Longer than the question can show. "Failure: " has 9 characters and 111 x follow it in the
  // expected text, so the error is cut to 120.
  crash.error = "Failure: " + std::string(200, 'x');
  base::keep_crash(rig.dir.path() / "logs", crash);
  {
    // Signed out: nothing is asked and the report stays.
    open_real(/*signed_in=*/false);
    clock->advance(App::timer_ms(flight::schedule::kCrashOfferS));
    EXPECT_TRUE(dialogs->shown.empty());
    app.reset();
    clock->timers.clear();
  }
  // The signed-out window must not have used up the report, or the second one would have nothing
  // to offer.
  ASSERT_TRUE(base::pending_crash(rig.dir.path() / "logs"));
  open_real();
  dialogs->answers = {false};
  clock->advance(App::timer_ms(flight::schedule::kCrashOfferS));
  ASSERT_EQ(dialogs->shown.size(), 1u);
  EXPECT_NE(dialogs->shown[0].text.find("(Failure: " + std::string(111, 'x') + ")."),
            std::string::npos)
      << dialogs->shown[0].text;
  // No deletes the kept report.
  EXPECT_FALSE(base::pending_crash(rig.dir.path() / "logs"));
}

TEST_F(ControlsTest, ADevChannelGoesBackToStableAtTheFirstLoadOnly) {
  // Stored by the test itself, and open_real is then called with false so that it does not
  // overwrite the channel. The key is there, so the window is signed in all the same.
  rig.settings({{"url", "https://127.0.0.1:9"}, {"key", "k"}, {"channel", "dev"}});
  App& a = open_real(/*signed_in=*/false);
  ev::Loaded loaded;
  loaded.pilot = crewcentre::Pilot(Json{{"name", "Dana"}, {"acars_channels", {"stable"}}});
  a.events().put(loaded);
  // Queued twice to show that the second load finds the channel already changed and says nothing
  // more.
  a.events().put(loaded);
  clock->advance(App::kDrainMs);
  EXPECT_EQ(a.cfg().snapshot()->channel(), "stable");
  const std::string text = log_text();
  const std::string line = "Development builds are no longer available to this account";
  ASSERT_NE(text.find(line), std::string::npos) << text;
  // Searches on from one character past the first hit; finding the line again would mean that it
  // was logged for both loads.
  EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos) << text;
  EXPECT_TRUE(find<QRadioButton>("channel_stable")->isChecked());
}

TEST_F(ControlsTest, SignOutAsksAndShowsTheSignInPanelAlone) {
  App& a = open_real();
  // No at the question must leave the sign-in untouched.
  dialogs->answers = {false};
  a.sign_out();
  EXPECT_TRUE(a.cfg().signed_in());
  dialogs->answers = {true};
  a.sign_out();
  EXPECT_FALSE(a.cfg().signed_in());
  EXPECT_FALSE(find<QWidget>("sign_in_panel")->isHidden());
  EXPECT_TRUE(find<QWidget>("main")->isHidden());
  EXPECT_EQ(text_of("route"), "—");
  // Signing out removes the key but keeps the server, so the pilot need not type the address
  // again.
  EXPECT_EQ(text_of("server_link"), "Server: https://127.0.0.1:9");
}

}  // namespace
}  // namespace acars::classic::test
