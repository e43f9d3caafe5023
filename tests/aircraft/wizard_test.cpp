/*
 * Feeds made-up samples and variable values to a Wizard and checks what it learns about an
 * aircraft: which switches work, where the flap lever stops and which variables stand in for
 * readings. Samples go in through feed() and variables through feed_lvars(), each with its own
 * time, so the tests control every wait without sleeping. A wizard must first watch the aircraft
 * untouched for 3 s; searches and flap recordings are refused until then, so most tests start from
 * taught(). Results come out as row states, marks, found variables and the Json proposal. The last
 * test covers the separate memory of when an offer is due again.
 */
#include "acars/aircraft/wizard.hpp"

#include <gtest/gtest.h>

#include <string>

namespace acars::aircraft {
namespace {

using F = FieldId;

// A sample at the gate at time t: every switch reported off, flaps up.
Snapshot gate(double t) {
  Snapshot s;
  s.t = t;
  s.aircraft_title = "Airbus A320 Test";
  s.aircraft_icao = "A320";
  s.flaps = 0.0;
  // Each switch is set to false instead of being left unset, so the wizard counts it as reported.
  // The totals of 12 in the progress checks depend on this: 11 switches plus the flap lever.
  for (const auto& sw : kSwitches) tracking::set_field(s, sw.key, false);
  return s;
}

// A wizard for an A320 that has fed 4 s of untouched samples (past the learning phase).
Wizard taught(double until = 4) {
  Wizard w("Airbus A320 Test", "A320", "msfs", nullptr);
  // Feeds one sample a second from 0 up to and including `until`, so the default gives five
  // samples. Tests continue from t = 5 to keep time moving forward.
  for (int t = 0; t <= static_cast<int>(until); ++t) w.feed(gate(t));
  return w;
}

TEST(Wizard, ABeaconFlippingInTheFirstSecondsIsNoisyAfterwardsItIsAChange) {
  Wizard w("Airbus A320 Test", "A320", "msfs", nullptr);
  EXPECT_TRUE(w.learning());
  // The full 3 s are due before any sample has arrived. Time is counted between samples, so those
  // at 0 and 1 leave 2.
  EXPECT_EQ(w.learning_left(), 3);
  Snapshot s = gate(0);
  w.feed(s);
  s.t = 1;
  s.beacon = true;
  w.feed(s);
  EXPECT_EQ(w.learning_left(), 2);
  // The flip at t = 1 falls inside the untouched phase, when nobody should be moving switches, so
  // it counts against the reading. The same flip at t = 5 below counts as the pilot's.
  EXPECT_EQ(w.row(F::beacon), RowState::kNoisy);

  Wizard later = taught();
  Snapshot on = gate(5);
  on.beacon = true;
  later.feed(on);
  EXPECT_EQ(later.row(F::beacon), RowState::kSeen);  // seen on and off: it works
  EXPECT_EQ(later.marks().at(F::beacon), true);
}

TEST(Wizard, SixTaxiLightFlipsWithinTenSecondsMakeItNoisyAndDropItsMarkFiveDoNot) {
  // The flips come one second apart from t = 6, so six of them span 5 s and fit well inside the
  // ten-second window. Five and six are the two sides of the limit.
  for (int flips : {5, 6}) {
    Wizard w = taught();
    Snapshot s = gate(5);
    for (int i = 1; i <= flips; ++i) {
      s.t = 5 + i;
      s.taxi_lights = i % 2 == 1;
      w.feed(s);
      // On and off again already earns the switch its mark. The sixth flip therefore has to take
      // back something granted, not just withhold it.
      if (i == 2) {
        EXPECT_EQ(w.row(F::taxi_lights), RowState::kSeen);
      }
    }
    EXPECT_EQ(w.row(F::taxi_lights), flips == 6 ? RowState::kNoisy : RowState::kSeen) << flips;
    EXPECT_EQ(w.marks().contains(F::taxi_lights), flips == 5) << flips;
  }
}

TEST(Wizard, RecordingRefusesInOrderAndKeepsPositionsSorted) {
  Wizard fresh("Airbus A320 Test", "A320", "msfs", nullptr);
  // With no sample fed there is no flap reading at all, and that is reported ahead of the
  // unfinished learning phase.
  EXPECT_EQ(fresh.record_flap("0"),
            "The simulator doesn't report the flap lever for this aircraft.");
  fresh.feed(gate(0));
  EXPECT_EQ(fresh.record_flap("0"), "Still watching the aircraft untouched: wait 3 s more.");

  Wizard w = taught();
  Snapshot s = gate(5);
  s.paused = true;
  w.feed(s);
  EXPECT_EQ(w.record_flap("0"), "Unpause the simulator first: nothing moves while it's paused.");
  s.paused = false;
  // The ratio jumps to 0.5 at t = 6, so a recording on that same sample is too early. By t = 8 the
  // lever has rested for 2 s and the recording gets as far as the name check.
  s.t = 6;
  s.flaps = 0.5;
  w.feed(s);
  EXPECT_EQ(w.record_flap("2"), "Wait for the flaps to stop moving, then record.");
  s.t = 8;
  w.feed(s);
  // The name has 13 characters against a limit of 8. The refusal records nothing, so the same
  // position can be recorded right after as "  2 ", which is trimmed to "2".
  EXPECT_EQ(w.record_flap("TOO LONG NAME"),
            "Name the position as on the lever, e.g. UP, 1, 1+F or FULL (up to 8 characters).");
  EXPECT_EQ(w.record_flap("  2 "), std::nullopt);
  s.t = 9;
  s.flaps = 0.0;
  w.feed(s);
  s.t = 12;
  w.feed(s);
  EXPECT_EQ(w.record_flap("0"), std::nullopt);
  ASSERT_EQ(w.flaps().size(), 2u);
  // flaps() is sorted by ratio, so 0.0 comes first although it was recorded second. detents()
  // keeps the order of recording and still starts with "2".
  EXPECT_EQ(w.flaps()[0], (FlapPosition{0.0, "0"}));
  EXPECT_EQ(w.flaps()[1], (FlapPosition{0.5, "2"}));
  EXPECT_EQ(w.detents()[0].label, "2");
}

// Lever at `ratio` with the simulator's detent `index`, rested, at time t.
Snapshot lever(double t, double ratio, std::int64_t index) {
  Snapshot s = gate(t);
  s.flaps = ratio;
  s.flaps_index = index;
  // The trailing edge stays at 0.0 in each of these samples, so only the ratio and the detent
  // index can tell two positions apart.
  s.flaps_te = 0.0;
  return s;
}

TEST(Wizard, OnePlusFSharesTheRatioOfOneAndNeedsADetentIndexOrAVariable) {
  Wizard w = taught();
  // taught() has held the lever at 0.0 since t = 0, so it counts as rested and can be recorded at
  // once. The later positions need a second sample 3 s after the move.
  w.feed(lever(5, 0.0, 0));
  ASSERT_EQ(w.record_flap("0"), std::nullopt);
  w.feed(lever(6, 0.25, 1));
  w.feed(lever(9, 0.25, 1));
  ASSERT_EQ(w.record_flap("1"), std::nullopt);
  // 0.004 away, the same detent index and trailing edge, no variables: the same position.
  w.feed(lever(10, 0.254, 1));
  w.feed(lever(13, 0.254, 1));
  EXPECT_EQ(w.record_flap("1+F"),
            "That position is already recorded. Move the lever to the next one.");
  EXPECT_EQ(w.detents().size(), 2u);
  // Another detent index at that ratio is another position.
  w.feed(lever(14, 0.254, 2));
  // Only the index changes on this sample, from 1 to 2. The recording succeeds at once, so an
  // index change alone does not restart the wait for the lever to rest.
  EXPECT_EQ(w.record_flap("1+F"), std::nullopt);
  EXPECT_EQ(w.detents().size(), 3u);
  // 0.25 and 0.254 count as one ratio, so three detents give only two flap positions. Without a
  // variable to separate them the flaps are unclear, and the proposal sends an empty list rather
  // than an ambiguous one.
  EXPECT_EQ(w.flaps().size(), 2u);
  EXPECT_TRUE(w.flaps_unclear());
  EXPECT_EQ(w.submission()["flaps"], Json::array());
}

TEST(Wizard, AFlapVariableTellsTheSharedRatiosApartAndJoinsTheProposal) {
  Wizard w = taught();
  // Gives both variables a resting value before the lever moves, so that later feeds can show
  // which one follows it.
  w.feed_lvars({{"A32NX_FLAPS_HANDLE", 0}, {"OTHER", 5}}, 4);
  const struct {
    double t, ratio;
    double handle;
    const char* label;
  } steps[] = {{5, 0.0, 0, "0"}, {8, 0.25, 1, "1"}, {11, 0.254, 2, "1+F"}};
  for (const auto& st : steps) {
    Snapshot s = gate(st.t);
    s.flaps = st.ratio;
    w.feed(s);
    w.feed_lvars({{"A32NX_FLAPS_HANDLE", st.handle}, {"OTHER", 5}}, st.t);
    // Each step holds the lever for 2.5 s before recording, for example from 8 to 10.5, and the
    // next step starts at 11. The variable is fed in between, so its value is current when the
    // name is recorded.
    s.t += 2.5;
    w.feed(s);
    ASSERT_EQ(w.record_flap(st.label), std::nullopt) << st.label;
  }
  const auto fv = w.flap_lvar();
  ASSERT_TRUE(fv);
  EXPECT_EQ(fv->name, "A32NX_FLAPS_HANDLE");  // OTHER never moves: no candidate
  EXPECT_EQ(fv->positions, (std::vector<FlapStop>{{0, "0"}, {1, "1"}, {2, "1+F"}}));
  EXPECT_FALSE(w.flaps_unclear());
  const Json sub = w.submission();
  // The ratios still give only two positions, but they are sent this time because the variable's
  // three values settle which is which.
  EXPECT_EQ(sub["flaps"].size(), 2u);
  EXPECT_EQ(sub["flap_lvar"]["name"], "A32NX_FLAPS_HANDLE");
  EXPECT_EQ(sub["flap_lvar"]["positions"][2], (Json{{"value", 2.0}, {"label", "1+F"}}));
}

TEST(Wizard, AutomaticFlapsNeedTheTypesNamesToFitTheReportedPositions) {
  // A reported 4 fits the five names "0" to "FULL" shown in the chips, while 5 does not. In that
  // case there are no automatic flaps, chips or recorded detents, and the pilot has to name the
  // positions.
  for (std::int64_t positions : {4, 5}) {
    Wizard w = taught();
    // Four samples from t = 5 to 8 leave the lever at rest. "0" is then recorded without any call
    // to record_flap().
    for (int t = 5; t < 9; ++t) {
      Snapshot s = lever(t, 0.0, 0);
      s.flaps_positions = positions;
      w.feed(s);
    }
    if (positions == 5) {
      EXPECT_FALSE(w.auto_flaps());
      EXPECT_TRUE(w.flap_chips().empty());
      EXPECT_TRUE(w.detents().empty());
      continue;
    }
    ASSERT_TRUE(w.auto_flaps());
    ASSERT_EQ(w.detents().size(), 1u);
    EXPECT_EQ(w.detents()[0].label, "0");
    const auto chips = w.flap_chips();
    ASSERT_EQ(chips.size(), 5u);
    EXPECT_EQ(chips[0], (FlapChip{"0", true}));
    EXPECT_EQ(chips[4], (FlapChip{"FULL", false}));
    // The lever counts once every name is recorded; the switches are still to move.
    EXPECT_EQ(w.progress(), (Progress{0, 12}));
  }
}

// Values of one variable fed one per second from t0.
void feed_trail(Wizard& w, const std::string& name, const std::vector<double>& values, double t0) {
  // t0 is a copy, so the caller's time does not move: a trail of three values from t0 = 6 is fed
  // at 6, 7 and 8.
  for (double v : values) w.feed_lvars({{name, v}}, t0++);
}

// Each variable starts at 0 and must return there. {1, 0} gives off 0 and on 1; {1, 2, 0} gives
// off 0, on 2 and the value 1 in between. The rejected trails move by only 0.02, never come back,
// or pass through four different values on the way.
TEST(Wizard, SearchesAnswerOnlyForSwitchLikeTrailsThatComeBack) {
  struct Case {
    FieldId key;
    std::string name;
    std::vector<double> trail;
    std::optional<VariableEntry> found;
  } cases[] = {
      {F::beacon, "SW_A", {1, 0}, VariableEntry{"SW_A", 0, 1, std::nullopt}},
      {F::strobes, "SW_B", {1, 2, 0}, VariableEntry{"SW_B", 0, 2, 1.0}},
      {F::strobes, "SW_C", {0.02, 0}, std::nullopt},
      {F::beacon, "SW_D", {1}, std::nullopt},
      {F::beacon, "SW_E", {1, 2, 3, 4, 0}, std::nullopt},
  };
  for (const auto& c : cases) {
    Wizard w = taught();
    w.feed_lvars({{c.name, 0}}, 4);
    // A nullopt from find() means that no problem stood in the way and the search has started.
    ASSERT_EQ(w.find(c.key, 5), std::nullopt);
    EXPECT_EQ(w.finding(), c.key);
    feed_trail(w, c.name, c.trail, 6);
    if (c.found) {
      ASSERT_TRUE(w.found().contains(c.key)) << c.name;
      EXPECT_EQ(w.found().at(c.key), *c.found) << c.name;
      EXPECT_EQ(w.finding(), std::nullopt);
      EXPECT_EQ(w.row(c.key), RowState::kSeen);
    } else {
      EXPECT_FALSE(w.found().contains(c.key)) << c.name;
      // An unsuitable trail doesn't end the search. It stays open for another variable until it
      // times out.
      EXPECT_EQ(w.finding(), c.key) << c.name;
    }
  }
}

TEST(Wizard, ASearchGivesUpAfterSixtySecondsAndOnlyThePilotsMarksNotFound) {
  Wizard w = taught();
  // taught() feeds samples but no variables, so there is nothing to search in. The wizard `early`
  // has the opposite trouble: a variable, but only one sample.
  EXPECT_EQ(w.find(F::landing_lights, 4), FindProblem::kNoVariables);
  Wizard early("Airbus A320 Test", "A320", "msfs", nullptr);
  early.feed(gate(0));
  early.feed_lvars({{"X", 0}}, 0);
  EXPECT_EQ(early.find(F::landing_lights, 0), FindProblem::kLearning);

  w.feed_lvars({{"X", 0}}, 4);
  ASSERT_EQ(w.find(F::landing_lights, 5), std::nullopt);
  // The search began at 5, so at 65 exactly 60 s have passed and it is still open. At 65.5 it
  // ends, and the reading is marked not found because the pilot asked for it.
  w.feed_lvars({{"X", 0}}, 65);
  EXPECT_EQ(w.finding(), F::landing_lights);
  w.feed_lvars({{"X", 0}}, 65.5);
  EXPECT_EQ(w.finding(), std::nullopt);
  EXPECT_TRUE(w.not_found(F::landing_lights));

  // An automatic search for the beacon (hinted by the name) times out without a mark.
  Wizard a = taught();
  a.feed_lvars({{"BCN_SW", 0}}, 4);
  // The change from 0 to 1 starts the search for the beacon without a find() call. At 66, which is
  // 61 s later, it has ended.
  a.feed_lvars({{"BCN_SW", 1}}, 5);
  EXPECT_EQ(a.finding(), F::beacon);
  a.feed_lvars({{"BCN_SW", 1}}, 66);
  EXPECT_EQ(a.finding(), std::nullopt);
  EXPECT_FALSE(a.not_found(F::beacon));
}

TEST(Wizard, AHintedVariableChangingOutsideASearchFindsItsSwitchByItself) {
  Wizard w = taught();
  w.feed_lvars({{"LIGHT_LOGO_SW", 0}, {"BCN_SW", 0}}, 4);
  feed_trail(w, "LIGHT_LOGO_SW", {1, 0}, 5);
  ASSERT_TRUE(w.found().contains(F::nav_lights));
  EXPECT_EQ(w.found().at(F::nav_lights).name, "LIGHT_LOGO_SW");
  // A variable already found for one reading that answers another's search is dropped from both.
  ASSERT_EQ(w.find(F::beacon, 8), std::nullopt);
  feed_trail(w, "LIGHT_LOGO_SW", {1, 0}, 9);
  EXPECT_FALSE(w.found().contains(F::nav_lights));
  EXPECT_FALSE(w.found().contains(F::beacon));
  EXPECT_TRUE(w.lvar_noisy("LIGHT_LOGO_SW"));
}

TEST(Wizard, HintedSwitchTakesTheLongestMatchAndSkipsShownOnlyReadings) {
  const struct {
    const char* name;
    std::optional<FieldId> key;
  } cases[] = {
      {"LIGHT_LOGO_SW", F::nav_lights},           {"XMLVAR_STROBE_MODE", F::strobes},
      {"A32NX_TRANSPONDER_MODE", F::transponder}, {"AP_1_PUSH", F::ap_on},
      {"ENG_1_ANTI_ICE", std::nullopt},           {"CABIN_TEMP", std::nullopt},
      {"sim/cockpit/beacon_on", F::beacon},
  };
  // hinted_switch() is static and works from the name alone, whether that is a plain variable or
  // an X-Plane path. A name without a usable hint gives nullopt.
  for (const auto& c : cases) EXPECT_EQ(Wizard::hinted_switch(c.name), c.key) << c.name;
}

TEST(Wizard, TheProposalLeavesOutWhatTheProfileKnowsAndMarksFoundReadingsFalse) {
  // The profile already covers beacon, gear and flaps. Samples or marks for these must not reach
  // the proposal again.
  AircraftProfile known;
  known.switches = {{F::beacon, true}, {F::gear_down, true}};
  known.flaps = {{0, "0"}, {1, "FULL"}};
  Wizard w("Airbus A320 Test", "A320", "msfs", &known);
  for (int t = 0; t <= 4; ++t) w.feed(gate(t));
  Snapshot s = gate(5);
  s.beacon = true;
  s.strobes = true;
  w.feed(s);
  w.mark(F::beacon, false);  // known: ignored
  w.mark(F::pitot_heat, false);
  w.feed_lvars({{"AP_ENGAGED", 0}, {"LDG_LT", 0}}, 6);
  ASSERT_EQ(w.find(F::landing_lights, 7), std::nullopt);
  feed_trail(w, "LDG_LT", {1, 0}, 8);
  ASSERT_TRUE(w.found().contains(F::landing_lights));

  EXPECT_EQ(w.row(F::beacon), RowState::kKnown);
  EXPECT_EQ(w.row(F::strobes), RowState::kSeen);
  EXPECT_EQ(w.row(F::pitot_heat), RowState::kSkip);
  // Removing the mark puts the switch back among those still to move. It is marked again straight
  // after because the proposal below expects pitot_heat as false.
  w.unmark(F::pitot_heat);
  EXPECT_EQ(w.row(F::pitot_heat), RowState::kMove);
  w.mark(F::pitot_heat, false);
  EXPECT_TRUE(w.news());

  const Json sub = w.submission();
  EXPECT_EQ(sub["title"], "Airbus A320 Test");
  EXPECT_EQ(sub["icao"], "A320");
  EXPECT_EQ(sub["sim"], "msfs");
  EXPECT_EQ(sub["flaps"], Json::array());
  EXPECT_FALSE(sub.contains("flap_lvar"));
  // Landing lights are false here because the simulator's own reading is not the one to use; the
  // variable found for them goes into "lvars" instead. The beacon was moved and marked but is
  // absent, since the profile knows it.
  EXPECT_EQ(sub["switches"],
            (Json{{"landing_lights", false}, {"strobes", true}, {"pitot_heat", false}}));
  EXPECT_EQ(sub["lvars"],
            (Json{{"landing_lights", {{"name", "LDG_LT"}, {"off", 0.0}, {"on", 1.0}}}}));
  // 11 switches reported: beacon and gear known, strobes and landing lights seen, pitot
  // skipped; the known flap lever counts once.
  EXPECT_EQ(w.progress(), (Progress{6, 12}));
}

TEST(Wizard, SavedStateComesBackOnlyForTheSameTitleAndSimulator) {
  Wizard w = taught();
  w.mark(F::pitot_heat, false);
  w.feed(lever(5, 0.5, 2));
  w.feed(lever(8, 0.5, 2));
  ASSERT_EQ(w.record_flap("2"), std::nullopt);
  const Json kept = w.saved();

  Wizard other("Airbus A320 Test", "A320", "xplane", nullptr);
  EXPECT_FALSE(other.restore(kept));
  EXPECT_FALSE(other.restore(Json::array()));

  Wizard back("Airbus A320 Test", "A320", "msfs", nullptr);
  // Spoils the saved state with an unknown switch, a number in place of a boolean, a boolean as a
  // flap ratio and a detent without a label. restore() still succeeds and drops just these
  // entries, so saving again gives exactly the original state.
  Json odd = kept;
  odd["switches"]["not_a_switch"] = true;
  odd["switches"]["beacon"] = 1;
  odd["flaps"].push_back({{"at", true}, {"label", "X"}});
  odd["detents"].push_back({{"at", 0.7}});
  ASSERT_TRUE(back.restore(odd));
  EXPECT_EQ(back.saved(), kept);
  EXPECT_EQ(back.submission(), w.submission());
}

// The memory holds the time from which an offer is due again, not the time it was made. One day
// from 1000 gives 87400: at 87399 the offer is still held back, at 87400 it is due.
TEST(OfferMemory, DueAfterItsTimeForKeysOfThreeCharactersAndAtMostTwoHundred) {
  OfferMemory m;
  EXPECT_TRUE(offer_due(m, "Airbus A320", 1000));
  EXPECT_FALSE(offer_due(m, "A3", 1000));
  remember_offer(m, "  Airbus   A320 ", 1000, 1);
  EXPECT_EQ(m.at("airbus a320"), 1000 + 86400);
  EXPECT_FALSE(offer_due(m, "AIRBUS A320", 1000 + 86399));
  EXPECT_TRUE(offer_due(m, "airbus a320", 1000 + 86400));
  // A two-character title is neither due nor remembered, so the size stays 1.
  remember_offer(m, "A3", 1000, 1);
  EXPECT_EQ(m.size(), 1u);

  OfferMemory full;
  // With 0 days the stored times are 5000 to 5199. The 201st title pushes out "title 0", which has
  // the earliest time, and the size stays at 200.
  for (int i = 0; i < 200; ++i) remember_offer(full, "title " + std::to_string(i), 5000 + i, 0);
  remember_offer(full, "title new", 9000, 0);
  EXPECT_EQ(full.size(), 200u);
  EXPECT_FALSE(full.contains("title 0"));
  EXPECT_TRUE(full.contains("title 1"));
  EXPECT_TRUE(full.contains("title new"));
}

}  // namespace
}  // namespace acars::aircraft
