// The classic teach window over a scripted simulator and the development crew centre.
#include <QLabel>
#include <QPushButton>

#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "acars/aircraft/profiles.hpp"
#include "tests/classic/window_fixture.hpp"
#include "tests/crewcentre/devcrew_fixture.hpp"

namespace acars::classic::test {
namespace {

using crewcentre::test::devcrew;

// A simulator that gives the same aircraft every read.
class ScriptedTeachSource final : public aircraft::TeachSource {
 public:
  explicit ScriptedTeachSource(aircraft::Snapshot sample) : sample_(std::move(sample)) {}
  std::optional<aircraft::Snapshot> read() override {
    std::lock_guard lock(mu_);
    sample_.t += 1;
    return sample_;
  }
  void close() override { ++closed; }
  std::string sim_code() override { return sim; }
  std::string profile_sim() override { return sim; }
  bool input_events() override { return false; }
  bool xplane() override { return sim == "xplane"; }
  std::string sim = "xplane";
  std::atomic<int> closed{0};

 private:
  std::mutex mu_;
  aircraft::Snapshot sample_;
};

class TeachWindowTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    devcrew().reset();
    rig.settings({{"url", devcrew().https_base()}, {"key", "dev-token"}});
    WindowParts parts;
    parts.dialogs = dialogs;
    parts.scheduler = clock;
    app = std::make_unique<App>(rig.services(crewcentre::test::test_identity()), parts);
  }
  // Opens the teach window over a simulator showing `profile`'s aircraft.
  WizardWindow& open_over(const aircraft::AircraftProfile& profile) {
    aircraft::Snapshot sample;
    sample.aircraft_title = profile.pattern;
    if (!profile.icao.empty()) sample.aircraft_icao = profile.icao;
    auto source = std::make_shared<ScriptedTeachSource>(sample);
    source->sim = profile.sim.empty() ? "xplane" : profile.sim;
    app->use_teach_source([source] { return source; });
    app->sim_choice_changed(sim::SimKind::kXplane);
    app->open_wizard();
    EXPECT_NE(app->wizard_window(), nullptr);
    return *app->wizard_window();
  }
  bool settle(const std::function<bool()>& done, double seconds = 20) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      clock->advance(WizardWindow::kDrainMs);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  template <class W>
  W* in(WizardWindow& w, const std::string& name) const {
    return w.window().findChild<W*>(QString::fromStdString(name));
  }
};

TEST_F(TeachWindowTest, TheDemoFlightShowsWhyAndOpensNoWindow) {
  app->sim_choice_changed(sim::SimKind::kDemo);
  app->open_wizard();
  EXPECT_EQ(app->wizard_window(), nullptr);
  ASSERT_EQ(dialogs->shown.size(), 1u);
  EXPECT_EQ(dialogs->shown[0].text,
            "Choose your simulator (not the demo flight), load the aircraft, then open this "
            "again.");
}

TEST_F(TeachWindowTest, TheRowsOfTheSwitchesABuiltInProfileKnowsAreAbsent) {
  const aircraft::AircraftProfile& profile = aircraft::built_in_profiles().front();
  WizardWindow& w = open_over(profile);
  auto* send = in<QPushButton>(w, "teach_send");
  EXPECT_FALSE(send->isEnabled());
  ASSERT_TRUE(settle([send] { return send->isEnabled(); }));
  const std::string shown = in<QLabel>(w, "teach_aircraft")->text().toStdString();
  EXPECT_EQ(shown.rfind(profile.pattern, 0), 0u) << shown;
  const auto covered = aircraft::covered(&profile);
  int absent = 0;
  for (const auto& sw : aircraft::kSwitches) {
    const bool row = in<QWidget>(w, "teach_row_" + std::string(aircraft::key_name(sw.key)));
    EXPECT_EQ(row, !covered.contains(sw.key)) << aircraft::key_name(sw.key);
    absent += row ? 0 : 1;
  }
  // No built-in profile knows every switch, and this one knows some.
  EXPECT_GT(absent, 0);
  EXPECT_LT(absent, static_cast<int>(aircraft::kSwitches.size()));
  w.close();
  EXPECT_TRUE(w.closed());
}

TEST_F(TeachWindowTest, A409KeepsTheProposalWithSendDisabledAndA500LetsThePilotTryAgain) {
  const aircraft::AircraftProfile& profile = aircraft::built_in_profiles().front();
  WizardWindow& w = open_over(profile);
  auto* send = in<QPushButton>(w, "teach_send");
  ASSERT_TRUE(settle([send] { return send->isEnabled(); }));
  for (const auto& sw : aircraft::kSwitches) {
    if (!aircraft::covered(&profile).contains(sw.key)) w.not_shown(sw.key);
  }
  auto* line = in<QLabel>(w, "teach_aircraft");

  devcrew().script({{"method", "POST"}, {"path", "/api/v1/acars/profiles"}},
                   {{"status", 500}, {"json", {{"detail", "broken"}}}});
  w.send();
  EXPECT_FALSE(send->isEnabled());
  ASSERT_TRUE(settle([send] { return send->isEnabled(); })) << line->text().toStdString();
  EXPECT_EQ(line->text().toStdString().rfind("Couldn't send it: ", 0), 0u)
      << line->text().toStdString();

  devcrew().script({{"method", "POST"}, {"path", "/api/v1/acars/profiles"}},
                   {{"status", 409}, {"json", {{"detail", "busy"}}}});
  w.send();
  ASSERT_TRUE(settle([line] {
    return line->text() == "Saved. It goes to Norvane with your next booked flight.";
  })) << line->text().toStdString();
  // A while later Send is still disabled.
  settle([] { return false; }, 0.5);
  EXPECT_FALSE(send->isEnabled());
  EXPECT_TRUE(dialogs->shown.empty()) << dialogs->shown.front().text;
}

TEST_F(TeachWindowTest, TheOfferAfterAFiledFlightWaitsForTheProfilesOffTheWindowThread) {
  devcrew().script({{"method", "GET"}, {"path", "/api/v1/acars/profiles"}},
                   {{"passthrough", true}, {"delay_s", 1.5}});
  app->sim_choice_changed(sim::SimKind::kXplane);
  app->update_state([](flight::State& s) { s.aircraft_title = "Test Jet 900"; });
  const auto offers = [this] {
    return std::count_if(dialogs->shown.begin(), dialogs->shown.end(), [](const auto& b) {
      return b.text.find("Teach it now?") != std::string::npos;
    });
  };
  app->events().put(flight::event::Done{Json{{"status", "accepted"}, {"points", 1}}});
  clock->advance(App::kDrainMs);
  // The drain is over while the crew centre still holds its answer.
  EXPECT_EQ(offers(), 0);
  ASSERT_TRUE(settle([&] { return offers() == 1; }));
  EXPECT_EQ(dialogs->shown.back().text, aircraft::offer_text("Test Jet 900"));
  EXPECT_EQ(app->wizard_window(), nullptr);  // answered No
  // Not offered again for that aircraft.
  app->events().put(flight::event::Done{Json{{"status", "accepted"}, {"points", 1}}});
  clock->advance(App::kDrainMs);
  settle([] { return false; }, 1);
  EXPECT_EQ(offers(), 1);
}

TEST_F(TeachWindowTest, ADemoFlightThatFilesMakesNoOffer) {
  app->sim_choice_changed(sim::SimKind::kDemo);
  app->update_state([](flight::State& s) { s.aircraft_title = "Test Jet 900"; });
  app->events().put(flight::event::Done{Json{{"status", "accepted"}, {"points", 1}}});
  clock->advance(App::kDrainMs);
  settle([] { return false; }, 1);
  // The filing is told; nothing is asked.
  ASSERT_EQ(dialogs->shown.size(), 1u);
  EXPECT_EQ(dialogs->shown[0].text, "PIREP filed: accepted, 1 points.");
  EXPECT_FALSE(dialogs->shown[0].question);
  for (const auto& r : devcrew().requests()) {
    EXPECT_NE(r["path"].get<std::string>(), "/api/v1/acars/profiles") << "no profiles fetched";
  }
}

}  // namespace
}  // namespace acars::classic::test
