// The classic window's texts and rules that need no toolkit.
#include "acars/classic/window_rules.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace acars::classic::test {
namespace {

TEST(LiveValues, AltitudeSpeedAndVerticalSpeedTexts) {
  EXPECT_EQ(altitude_text(50, 4990), "FL050");
  EXPECT_EQ(altitude_text(350, 35010), "FL350");
  EXPECT_EQ(altitude_text(5, 480), "FL005");
  EXPECT_EQ(altitude_text(std::nullopt, 12345.6), "12,346 ft");
  EXPECT_EQ(altitude_text(std::nullopt, 999.4), "999 ft");
  EXPECT_EQ(altitude_text(std::nullopt, 1234567), "1,234,567 ft");
  EXPECT_EQ(altitude_text(std::nullopt, -40), "-40 ft");
  EXPECT_EQ(speed_text(251.6), "252 kt");

  struct Case {
    double vs;
    bool ground;
    const char* shown;
  };
  for (const Case& c : std::vector<Case>{{1200, false, "+1200 fpm"},
                                         {-850.4, false, "-850 fpm"},
                                         {49, false, "0 fpm"},
                                         {-49.9, false, "0 fpm"},
                                         {-50, false, "-50 fpm"},
                                         {50, false, "+50 fpm"},
                                         {900, true, "0 fpm"},
                                         {0, false, "0 fpm"}}) {
    EXPECT_EQ(vertical_speed_text(c.vs, c.ground), c.shown) << c.vs << " " << c.ground;
  }
}

TEST(LiveValues, ALandingRateAboveMinusThreeHundredIsGood) {
  EXPECT_EQ(landing_text(-299).text, "-299 fpm");
  EXPECT_EQ(landing_text(-299).colour, kOk);
  EXPECT_EQ(landing_text(-300).colour, kBad);
  EXPECT_EQ(landing_text(-612.7).text, "-613 fpm");
  EXPECT_EQ(landing_text(-612.7).colour, kBad);
}

TEST(LiveValues, PhaseWordsAreCapitalised) {
  EXPECT_EQ(phase_text("taxi out"), "Taxi Out");
  EXPECT_EQ(phase_text("cruise"), "Cruise");
}

TEST(Mood, TheThresholdsDecideTheWord) {
  struct Case {
    std::optional<double> max_g, min_g;
    std::optional<std::string> word;
  };
  const std::vector<Case> cases{
      {1.2, 0.8, "Calm"},  // the calm bounds themselves are calm
      {1.0, 1.0, "Calm"},
      {1.21, 0.9, "A few bumps"},
      {1.1, 0.79, "A few bumps"},
      {1.4, 0.6, "A few bumps"},  // so are the bumpy bounds a few bumps
      // The rule holds over the edge-case line that calls 1.4 with 0.8 calm: 1.4 is above the
      // calm bound, so it is a few bumps.
      {1.4, 0.8, "A few bumps"},
      {1.41, 0.9, "Rough"},
      {1.0, 0.59, "Rough"},
      {std::nullopt, 0.7, "A few bumps"},  // the missing one counts as 1 g
      {1.5, std::nullopt, "Rough"},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mood(c.max_g, c.min_g), c.word)
        << c.max_g.value_or(-1) << " " << c.min_g.value_or(-1);
  }
}

TEST(Mood, ShownOnlyForABookingWithPassengersAndTheSettingOn) {
  base::settings::SoundSettings on;
  base::settings::SoundSettings off;
  off.mood = false;
  const Json with = {{"passengers", {{"count", 150}}}};
  const Json empty_map = {{"passengers", Json::object()}};
  const Json number = {{"passengers", 150}};
  const Json without = {{"id", 1}};
  EXPECT_TRUE(mood_shown(&with, on));
  EXPECT_TRUE(mood_shown(&empty_map, on));
  EXPECT_FALSE(mood_shown(&with, off));
  EXPECT_FALSE(mood_shown(&number, on));
  EXPECT_FALSE(mood_shown(&without, on));
  EXPECT_FALSE(mood_shown(nullptr, on));
}

TEST(ServerPrompt, HttpsOrPlainHttpToThisComputerOnly) {
  using Kind = ServerAnswer::Kind;
  struct Case {
    std::optional<std::string> typed;
    Kind kind;
    std::string address;
  };
  const std::vector<Case> cases{
      {std::nullopt, Kind::kUnchanged, ""},
      {"   ", Kind::kUnchanged, ""},
      {"  https://crew.example.com/  ", Kind::kAccepted, "https://crew.example.com"},
      {"http://localhost:8080/", Kind::kAccepted, "http://localhost:8080"},
      {"http://127.0.0.1:5000", Kind::kAccepted, "http://127.0.0.1:5000"},
      {"http://crew.example.com", Kind::kRefused, ""},
      {"http://user:pw@localhost:8080", Kind::kRefused, ""},
      {"https://", Kind::kRefused, ""},
      {"crew.example.com", Kind::kRefused, ""},
  };
  for (const Case& c : cases) {
    const ServerAnswer a = server_answer(c.typed);
    EXPECT_EQ(a.kind, c.kind) << c.typed.value_or("(cancel)");
    EXPECT_EQ(a.address, c.address) << c.typed.value_or("(cancel)");
  }
}

TEST(CrashQuestion, QuotesTheFirst120CharactersOrUnknownError) {
  const std::string long_error = std::string(119, 'x') + "é" + "tail";
  const std::string q = crash_question(long_error);
  EXPECT_NE(q.find("(" + std::string(119, 'x') + "é)."), std::string::npos) << q;
  EXPECT_EQ(q.find("tail"), std::string::npos);
  EXPECT_NE(crash_question("").find("(unknown error)"), std::string::npos);
}

class CountingScheduler final : public Scheduler {
 public:
  void after(int ms, std::function<void()> fn) override { timers.emplace_back(ms, std::move(fn)); }
  void run_all() {
    auto due = std::move(timers);
    timers.clear();
    for (auto& [ms, fn] : due) fn();
  }
  std::vector<std::pair<int, std::function<void()>>> timers;
};

TEST(Debounce, OnlyTheLastArmedRunHappens) {
  CountingScheduler clock;
  int runs = 0;
  int saved = -1;
  {
    Debounce save(clock);
    for (int v = 0; v < 30; ++v) save.arm(kSliderSaveMs, [&runs, &saved, v] { ++runs, saved = v; });
    EXPECT_TRUE(save.pending());
    clock.run_all();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(saved, 29);
    EXPECT_FALSE(save.pending());
    save.arm(kSliderSaveMs, [&runs] { ++runs; });
    save.cancel();
    clock.run_all();
    EXPECT_EQ(runs, 1);
    save.arm(kSliderSaveMs, [&runs] { ++runs; });
  }
  // A timer that outlives its debounce still runs safely.
  clock.run_all();
  EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace acars::classic::test
