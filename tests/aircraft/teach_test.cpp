// Teaching's kept proposals and progress, its hidden readers and the session, against the
// development crew centre.
#include "acars/aircraft/teach.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <thread>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "acars/base/diagnostics.hpp"
#include "acars/common/thread.hpp"
#include "tests/crewcentre/devcrew_fixture.hpp"

namespace acars::aircraft {
namespace {

using crewcentre::test::devcrew;
using crewcentre::test::test_identity;
using F = FieldId;

// Waits up to 10 s for `done`.
template <class P>
bool eventually(P done) {
  // The steady clock measures real time here, independent of the fake clock that a kit carries.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last look after the deadline, so a condition that came true during the final sleep still
  // counts.
  return done();
}

// The title and the beacon are the only parts that vary, so two proposals can share a title and
// still differ in content.
Json proposal(const std::string& title, bool beacon = true) {
  return Json{{"title", title},
              {"icao", "A320"},
              {"sim", "msfs"},
              {"flaps", Json::array()},
              {"switches", {{"beacon", beacon}}}};
}

// Each test starts from a reset crew centre and must end with its background threads gone. The
// state a kit shares with those threads sits behind shared pointers that its functions copy, so
// nothing they use depends on the fixture still being alive.
class Teach : public ::testing::Test {
 protected:
  // One crew centre serves all the tests here, so without the reset a count such as posts().size()
  // would include what earlier tests sent.
  void SetUp() override { devcrew().reset(); }
  // No posting, fetch or reader thread outlives its test (nor reaches the process's end).
  void TearDown() override { EXPECT_TRUE(wait_for_daemons(15)); }

  // A kit signed in to the development crew centre (or to `url`), its saves counted.
  TeachKit kit(const std::string& url = devcrew().https_base()) {
    // The save callback copies the shared pointer instead of capturing the fixture, because a save
    // may come from a thread that is still running when the test body is over.
    auto store = std::make_shared<base::SettingsStore>(
        base::AppSettings::signed_in(url, "dev-token"),
        [saves = saves](const base::AppSettings&) { ++*saves; });
    // In order: the settings, a function that makes a new crew centre client at each call, the
    // clock and the tracking check. The client function copies the address, since the default
    // argument is a temporary that is gone once kit() has returned and its full expression ends.
    return TeachKit{store,
                    [url] {
                      return std::make_unique<crewcentre::CrewCentre>(url, "dev-token",
                                                                      test_identity(), 5);
                    },
                    clock, [tracking = tracking] { return tracking->load(); }};
  }
  // Before the first posting the state may have no such key, so the empty array makes size() give
  // 0 instead of failing.
  static Json posts() { return devcrew().state().value("profile_posts", Json::array()); }
  static Json pending(const TeachKit& k) { return k.settings->snapshot()->teach_pending(); }
  // An address where nothing listens.
  static std::string dead_url() { return "https://127.0.0.1:9"; }

  // The second number is the wall time in seconds. It stands still unless a test calls set_wall,
  // which is why expiry times can be compared exactly.
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(1000.0, 1.8e9);
  // Shares, since the session's threads may still save after a test ends.
  std::shared_ptr<std::atomic<int>> saves = std::make_shared<std::atomic<int>>(0);
  // Read again at each check, so a test can start "tracking" after its kit was made.
  std::shared_ptr<std::atomic<bool>> tracking = std::make_shared<std::atomic<bool>>(false);
};

// Titles 0 to 5 make six, so Aircraft 0 falls out and 1 to 5 remain. Keeping Aircraft 3 again
// removes its older entry and appends the new one, which gives 1, 2, 4, 5, 3: still five, with the
// changed proposal last.
TEST_F(Teach, KeepsOneProposalPerTitleAndTheNewestFive) {
  auto k = kit();
  for (int i = 0; i < 6; ++i) keep_pending(k, proposal("Aircraft " + std::to_string(i)));
  keep_pending(k, proposal("Aircraft 3", false));
  const Json list = pending(k);
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0]["title"], "Aircraft 1");
  EXPECT_EQ(list[4], proposal("Aircraft 3", false));
}

TEST_F(Teach, APostingKeepsWhatTheCrewCentreCannotTakeYetAndDropsWhatItRefuses) {
  // Only 429 and 409 count as "not yet". A 500 is treated like a refusal, so the proposal is
  // dropped after a single attempt.
  const struct {
    int status;
    bool stays;
  } cases[] = {{200, false}, {429, true}, {409, true}, {400, false}, {500, false}};
  for (const auto& c : cases) {
    // Reset and a fresh kit for each status, so neither a posting nor a kept proposal from the
    // previous case is counted in this one.
    devcrew().reset();
    devcrew().set_state({{"profile_status", c.status}});
    auto k = kit();
    keep_pending(k, proposal("Airbus A320 Test"));
    post_pending(k);
    EXPECT_EQ(posts().size(), 1u) << c.status;
    EXPECT_EQ(pending(k).size(), c.stays ? 1u : 0u) << c.status;
    // Only an accepted proposal puts the offer off for 120 days.
    const auto offers = k.settings->snapshot()->wizard_offers();
    // The offer memory is keyed by the title in lower case, while the proposal keeps its original
    // spelling.
    EXPECT_EQ(offers.contains("airbus a320 test"), c.status == 200) << c.status;
    if (c.status == 200) {
      // 120 days are 10,368,000 seconds, so the offer rests until 1,810,368,000 on the fake wall
      // clock.
      EXPECT_EQ(offers.at("airbus a320 test"), 1.8e9 + 120 * 86400.0);
    }
  }
  // A network error keeps it too.
  auto k = kit(dead_url());
  // There is no answer to judge here, so the failure to connect must be handled like "not yet" and
  // not like a refusal.
  keep_pending(k, proposal("Airbus A320 Test"));
  post_pending(k);
  EXPECT_EQ(pending(k).size(), 1u);
}

TEST_F(Teach, SendPendingNeedsABookingAndKeptProposalsAndPostsOnItsOwnThread) {
  auto k = kit();
  EXPECT_FALSE(send_pending(k, true));  // nothing kept
  // A 429 lets the posting arrive yet leaves the proposal kept, so there is something left for the
  // second refresh to send.
  devcrew().set_state({{"profile_status", 429}});
  keep_pending(k, proposal("Airbus A320 Test"));
  EXPECT_FALSE(send_pending(k, false));
  // True means that a posting was started, not that it was taken; the result has to be waited for.
  ASSERT_TRUE(send_pending(k, true));
  ASSERT_TRUE(eventually([] { return posts().size() == 1; }));
  EXPECT_EQ(pending(k).size(), 1u);

  // The next refresh with a booking posts it again; this time it is taken.
  devcrew().set_state({{"profile_status", 200}});
  // While the first posting thread is still finishing, send_pending returns false, hence the
  // retry. The first true ends the wait at once, so this loop starts just one more posting.
  ASSERT_TRUE(eventually([&] { return send_pending(k, true); }));
  ASSERT_TRUE(eventually([&] { return pending(k).empty(); }));
  EXPECT_EQ(posts().size(), 2u);
}

// Removing the taken proposal by title alone would lose the newer one, and comparing content alone
// would lose the identical one. Both rounds must therefore end with one proposal still kept.
TEST_F(Teach, AProposalKeptWhilePostingIsNotRemovedWithTheOneThatWasTaken) {
  // Kept again while the first is on its way: the same content or a newer one.
  for (bool beacon : {true, false}) {
    devcrew().reset();
    auto k = kit();
    keep_pending(k, proposal("Airbus A320 Test"));
    // Holding the answer back for a second leaves a window in which the proposal can be kept again
    // while its posting is under way.
    devcrew().script(Json{{"path", "/api/v1/acars/profiles"}},
                     Json{{"delay_s", 1.0}, {"passthrough", true}});
    // post_pending blocks until the answer is in, so it needs its own thread here for the test to
    // act in the meantime.
    std::thread posting([&] { post_pending(k); });
    // A request seen by the crew centre proves that the first proposal has already been read and
    // sent, so the next keep_pending really comes in between.
    ASSERT_TRUE(eventually([] { return !devcrew().requests().empty(); }));
    keep_pending(k, proposal("Airbus A320 Test", beacon));
    // The clean-up after the answer happens inside post_pending, so the kept list may be judged
    // only after the join.
    posting.join();
    ASSERT_EQ(pending(k).size(), 1u) << beacon;
    EXPECT_EQ(pending(k)[0], proposal("Airbus A320 Test", beacon));
  }
}

TEST_F(Teach, TwoRefreshesInARowPostAKeptProposalOnce) {
  auto k = kit();
  keep_pending(k, proposal("Airbus A320 Test"));
  // The delay keeps the first posting busy while the second refresh comes. Without it the first
  // could be over already, and the second call would be refused only because nothing was left.
  devcrew().script(Json{{"path", "/api/v1/acars/profiles"}},
                   Json{{"delay_s", 1.0}, {"passthrough", true}});
  ASSERT_TRUE(send_pending(k, true));
  // The proposal is still in the kept list at this point, so it is the running posting that makes
  // this return false.
  EXPECT_FALSE(send_pending(k, true));
  ASSERT_TRUE(eventually([&] { return pending(k).empty(); }));
  // Gives a wrongly started second posting time to arrive before the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(posts().size(), 1u);
}

TEST_F(Teach, ASettingsSaveThatFailsNeverReachesTheCaller) {
  // This store throws on each save, as a full disk would. The teaching functions must catch that,
  // log it and carry on.
  auto store = std::make_shared<base::SettingsStore>(
      base::AppSettings::signed_in(devcrew().https_base(), "dev-token"),
      [](const base::AppSettings&) { throw SystemFailure("disk full"); });
  // The client function and the tracking check stay empty, as keeping a proposal and remembering
  // "later" need neither.
  TeachKit k{store, {}, clock, {}};
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
  // The logger is shared by the whole process, so the sink is taken off again below; otherwise
  // later tests would keep writing to it.
  base::logger()->sinks().push_back(sink);
  EXPECT_NO_THROW(keep_pending(k, proposal("Airbus A320 Test")));
  EXPECT_NO_THROW(remember_later(k, "Airbus A320 Test"));
  base::logger()->sinks().pop_back();
  // The failed save loses nothing in memory: the proposal is in the current settings and only the
  // write is missing.
  EXPECT_EQ(store->snapshot()->teach_pending().size(), 1u);
  const auto lines = sink->last_formatted();
  // One line for each of the two failed saves.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("Couldn't save the teaching settings: disk full"), std::string::npos);
}

TEST_F(Teach, ProgressComesBackForSevenDaysForItsOwnSimulatorOnly) {
  auto k = kit();
  Wizard taught("Airbus A320 Test", "A320", "msfs", nullptr);
  taught.mark(F::pitot_heat, false);
  save_progress(k, taught);

  Wizard xplane("Airbus A320 Test", "A320", "xplane", nullptr);
  xplane.mark(F::beacon, true);
  // Same title, other simulator: this must be stored beside the first entry and not replace it.
  save_progress(k, xplane);
  EXPECT_EQ(k.settings->snapshot()->teach_progress().size(), 2u);

  // Six days are inside the limit. The loaded marks hold only pitot heat, which shows that the
  // X-Plane beacon mark did not leak in.
  clock->set_wall(1.8e9 + 6 * 86400);
  Wizard back("Airbus A320 Test", "A320", "msfs", nullptr);
  ASSERT_TRUE(load_progress(k, back));
  EXPECT_EQ(back.marks(), (std::map<FieldId, bool>{{F::pitot_heat, false}}));

  // On day eight the entry is too old: loading reports false and leaves the wizard untouched.
  clock->set_wall(1.8e9 + 8 * 86400);
  Wizard late("Airbus A320 Test", "A320", "msfs", nullptr);
  EXPECT_FALSE(load_progress(k, late));
  EXPECT_TRUE(late.marks().empty());

  // Counts from here, since the two save_progress calls above have saved already.
  const int before = *saves;
  forget_progress(k, "Someone else");
  EXPECT_EQ(*saves, before);  // nothing removed, nothing saved
  // Forgetting goes by title alone, so it removes the entries of both simulators at once.
  forget_progress(k, "Airbus A320 Test");
  EXPECT_TRUE(k.settings->snapshot()->teach_progress().empty());
}

TEST_F(Teach, TeachingOpensOnlyWhenSignedInNotTrackingAndNotOnTheDemoFlight) {
  auto k = kit();
  // No value means nothing stands in the way; otherwise the text is the reason shown to the user.
  EXPECT_EQ(blocked(k, "msfs"), std::nullopt);
  EXPECT_EQ(blocked(k, "demo"),
            "Choose your simulator (not the demo flight), load the aircraft, "
            "then open this again.");
  *tracking = true;
  EXPECT_EQ(blocked(k, "msfs"),
            "Stop tracking first: record the aircraft before or after a flight.");
  // A store without settings is what being signed out looks like.
  TeachKit out{std::make_shared<base::SettingsStore>(std::nullopt, nullptr), {}, clock, {}};
  EXPECT_EQ(blocked(out, "msfs"), "Sign in first.");
}

// Walks through the reasons for an offer: no profile is due, a complete profile is not, a recent
// "later" is not, and a crew centre that can't be reached is not.
TEST_F(Teach, TheOfferAfterAFlightWeighsTheMemoryAndTheCrewCentresProfiles) {
  auto k = kit();
  EXPECT_TRUE(offer_due(k, "Airbus A320 Test"));
  Json full = proposal("Airbus A320 Test");
  full["pattern"] = "airbus a320 test";
  // The profile must cover every switch in the table as well as flap positions to count as
  // complete; the plain proposal has just the beacon and no flaps.
  for (const auto& sw : kSwitches) full["switches"][std::string(key_name(sw.key))] = true;
  full["flaps"] = {{{"at", 0}, {"label", "0"}}, {{"at", 1}, {"label", "FULL"}}};
  // The same kit gave true a moment ago, so offer_due has to take the new profiles into account
  // and not stick to its earlier answer.
  devcrew().set_state({{"profiles", {full}}});
  EXPECT_FALSE(offer_due(k, "Airbus A320 Test"));
  EXPECT_FALSE(offer_due(k, "Airbus A320 Test", "msfs"));
  EXPECT_TRUE(offer_due(k, "Boeing 737 Test"));
  remember_later(k, "Boeing 737 Test");
  EXPECT_FALSE(offer_due(k, "Boeing 737 Test"));
  // Thirty days after "later" the offer is due again.
  clock->set_wall(1.8e9 + 30 * 86400);
  EXPECT_TRUE(offer_due(k, "Boeing 737 Test"));
  // If the profiles can't be fetched, it is unknown whether the aircraft is covered, so no offer
  // is made.
  EXPECT_FALSE(offer_due(kit(dead_url()), "Boeing 737 Test"));
}

TEST(TeachTexts, TheSwitchLeverAndRecordedLines) {
  Wizard w("Airbus A320 Test", "A320", "msfs", nullptr);
  Snapshot s;
  s.flaps = 0.254;
  // All switches start as reported and off; the beacon is then cleared, so it is the one switch
  // the simulator does not report.
  for (const auto& sw : kSwitches) tracking::set_field(s, sw.key, false);
  s.beacon.reset();
  w.feed(s);
  EXPECT_EQ(lever_text(w, &s), "Hands off: 3 s");
  EXPECT_EQ(switch_text(w, &s, F::strobes), "watching...");
  EXPECT_EQ(switch_text(w, &s, F::beacon), "not reported");
  // The wizard first asks for hands off for three seconds to learn the resting state. Samples up
  // to second 4 get past that, and the texts change from waiting to the live values.
  for (int t = 1; t <= 4; ++t) {
    s.t = t;
    w.feed(s);
  }
  EXPECT_EQ(lever_text(w, &s), "Lever: 25%");
  // Without a sample there is no lever position, so a dash is shown instead of a number.
  EXPECT_EQ(lever_text(w, nullptr), "Lever: —");
  EXPECT_EQ(switch_text(w, &s, F::strobes), "off");
  s.t = 5;
  // A change from the learnt resting state is what proves a switch; the wizard then marks it true
  // by itself.
  s.strobes = true;
  w.feed(s);
  EXPECT_EQ(switch_text(w, &s, F::strobes), "✓ works");
  EXPECT_EQ(w.marks().at(F::strobes), true);
  // A mark set by hand wins over what the sample says, both for a switch that reads off and for
  // one that is not reported.
  w.mark(F::pitot_heat, false);
  w.mark(F::beacon, false);
  EXPECT_EQ(switch_text(w, &s, F::pitot_heat), "doesn't show");
  EXPECT_EQ(switch_text(w, &s, F::beacon), "doesn't show");
  EXPECT_EQ(recorded_text(w), "Recorded: none yet");
  // No value means the position was recorded. The lever at 0.254 is shown as 25% beside its label.
  ASSERT_EQ(w.record_flap("1"), std::nullopt);
  EXPECT_EQ(recorded_text(w), "Recorded: 1 (25%)");
  EXPECT_EQ(flap_note(&w), "");
  EXPECT_EQ(flap_note(nullptr), "");

  // The label is cut at the first bracket together with the blank before it. "(only)" stays whole,
  // since cutting it would leave nothing to show.
  const struct {
    const char* label;
    const char* shown;
  } labels[] = {{"Transponder (standby, then on)", "Transponder"},
                {"Beacon", "Beacon"},
                {"(only)", "(only)"},
                {"Gear(x)", "Gear"}};
  for (const auto& l : labels) EXPECT_EQ(short_label(l.label), l.shown) << l.label;
  EXPECT_EQ(built_in("", "", "msfs", true), std::nullopt);
  // Takes whichever built-in profile comes first and looks it up by its own values, so the test
  // does not depend on a particular aircraft.
  const AircraftProfile& first = built_in_profiles().front();
  const auto found = built_in(first.pattern, first.icao, first.sim, true);
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->built_in);
  EXPECT_EQ(offer_text("Test Jet"),
            "Norvane doesn't know the switches and flap lever of Test Jet yet, so some checks "
            "can't be judged for it. Teach it now? It takes about five minutes at the gate.");
}

// ---------------------------------------------------------------- hidden readers

class FakeVariables final : public VariableSource {
 public:
  void watch_lvars(const std::vector<std::string>& names) override {
    // Thrown before the names are stored, so a failed call leaves the watched list as it was.
    if (fail) throw ConnectionFailure("the link is down");
    watched = names;
  }
  AddonValues addon_values() override { return values; }
  std::vector<std::string> watched;
  AddonValues values;
  bool fail = false;
};

// An empty optional means that the list is not ready yet, which differs from a list that is ready
// but has no names.
class FakeListing final : public NameListing {
 public:
  std::optional<std::vector<std::string>> names() override { return listed; }
  std::vector<std::string> axes() override { return {}; }
  std::optional<std::vector<std::string>> listed;
};

// Counts its close calls instead of keeping a flag, so closing twice would show.
class FakeReader final : public HiddenReader {
 public:
  AddonValues values() override { return vals; }
  std::string phase() const override { return phase_; }
  void set_phase(std::string_view p) override { phase_ = p; }
  std::string error() const override { return {}; }
  void close() override { ++closed; }
  AddonValues vals;
  std::string phase_;
  int closed = 0;
};

TEST(Teaching, WatchesAtMostSixtyFourNamesAndAddsTheListedOnesWhenReady) {
  auto vars = std::make_shared<FakeVariables>();
  auto listing = std::make_shared<FakeListing>();
  std::vector<std::string> names;
  // Seventy entries but only sixty different ones: the last ten repeat a/b/0 to a/b/9.
  for (int i = 0; i < 70; ++i) names.push_back("a/b/" + std::to_string(i % 60));
  Teaching reader(vars, names, listing);
  EXPECT_EQ(vars->watched.size(), 60u);  // the repeats go
  EXPECT_EQ(reader.phase(), "teach");
  // other/x is delivered without having been asked for, so values() must filter it out.
  vars->values = {{"a/b/1", 1.0}, {"other/x", 2.0}};
  EXPECT_EQ(reader.values(), (AddonValues{{"a/b/1", 1.0}}));
  // Sixty names are watched, so four places are free. a/b/1 is watched already and takes none,
  // c/d/1 to c/d/4 fill them, and c/d/5 is left out.
  listing->listed = std::vector<std::string>{"a/b/1", "c/d/1", "c/d/2", "c/d/3", "c/d/4", "c/d/5"};
  vars->values["c/d/1"] = 3.0;
  // The values() call that finds the list ready also extends the watch, so c/d/1 shows up in the
  // same result.
  EXPECT_EQ(reader.values(), (AddonValues{{"a/b/1", 1.0}, {"c/d/1", 3.0}}));
  EXPECT_EQ(vars->watched.size(), 64u);
  EXPECT_EQ(vars->watched.back(), "c/d/4");

  auto broken = std::make_shared<FakeVariables>();
  broken->fail = true;
  // The constructor does not throw when watching fails; the reader exists and carries the failure
  // as text in error().
  Teaching failed(broken, {"a/b/c"});
  EXPECT_EQ(failed.error(), "ConnectionFailure: the link is down");
}

TEST(Teaching, BothGivesTheInputEventsValueOverTheRunnersAndClosesBoth) {
  auto runner = std::make_shared<FakeReader>();
  auto inputs = std::make_shared<FakeReader>();
  // IE:X comes from both readers with different values, so the joined result shows which one wins;
  // L:A comes from the runner alone.
  runner->vals = {{"L:A", 1.0}, {"IE:X", 0.0}};
  inputs->vals = {{"IE:X", 1.0}};
  TeachingBoth both(runner, inputs);
  EXPECT_EQ(both.values(), (AddonValues{{"IE:X", 1.0}, {"L:A", 1.0}}));
  both.set_phase("teach");
  EXPECT_EQ(runner->phase_, "teach");
  both.close();
  EXPECT_EQ(runner->closed, 1);
  EXPECT_EQ(inputs->closed, 1);
}

// Each field sets what one channel offers, so a test can switch channels on and off between two
// start_hidden calls.
class FakeChannels final : public HiddenChannels {
 public:
  std::optional<Json> learning_list(crewcentre::CrewCentre&) override { return list; }
  std::vector<std::string> names_for(const Json&, std::string_view) override { return names; }
  std::optional<std::string> local_host() override { return host; }
  std::shared_ptr<VariableSource> variables() override { return vars; }
  std::shared_ptr<NameListing> xplane_listing(const std::string&) override { return listing; }
  std::pair<std::shared_ptr<VariableSource>, std::shared_ptr<NameListing>> input_events() override {
    if (inputs_fail) throw ConnectionFailure("no input events");
    return {inputs, nullptr};
  }
  bool discovers() override { return discovery; }
  std::shared_ptr<HiddenReader> mobiflight(std::string_view) override {
    // A missing runner is reported by an exception and not by a null pointer, so start_hidden has
    // to catch it.
    if (!runner) throw ConnectionFailure("MobiFlight isn't there");
    return runner;
  }
  std::optional<Json> list;
  std::vector<std::string> names;
  std::optional<std::string> host;
  std::shared_ptr<FakeVariables> vars = std::make_shared<FakeVariables>();
  std::shared_ptr<FakeListing> listing = std::make_shared<FakeListing>();
  std::shared_ptr<FakeVariables> inputs;
  bool inputs_fail = false;
  bool discovery = false;
  std::shared_ptr<FakeReader> runner;
};

TEST_F(Teach, TheHiddenReaderFollowsTheCrewCentreTheSourceAndMobiFlight) {
  auto api = kit().api();
  {
    FakeChannels ch;  // X-Plane with listed names
    ch.list = Json::array();
    ch.names = {"a/b/c"};
    auto r = start_hidden(ch, "Test", api.get());
    ASSERT_TRUE(r);
    EXPECT_EQ(ch.vars->watched, std::vector<std::string>{"a/b/c"});
    EXPECT_EQ(hidden_text(r.get(), nullptr), "Asking X-Plane for the add-on's own datarefs...");
    // With no names to watch and no host to list them from, there is nothing to read, so no reader
    // is made.
    ch.names.clear();  // neither names nor a local host
    EXPECT_FALSE(start_hidden(ch, "Test", api.get()));
  }
  {
    FakeChannels ch;  // MSFS on Windows: input events joined with the runner
    ch.inputs = std::make_shared<FakeVariables>();
    ch.discovery = true;
    ch.runner = std::make_shared<FakeReader>();
    // Both channels are there, so they are joined into one reader.
    EXPECT_TRUE(std::dynamic_pointer_cast<TeachingBoth>(start_hidden(ch, "Test", api.get())));
    // Losing MobiFlight must not cost the input events: they carry on alone as a plain Teaching
    // reader.
    ch.runner = nullptr;
    auto only = start_hidden(ch, "Test", api.get());
    ASSERT_TRUE(std::dynamic_pointer_cast<Teaching>(only));
    EXPECT_EQ(hidden_text(only.get(), nullptr),
              "Asking the simulator for the aircraft's own switches...");
    // Now both channels fail, and the outcome is no reader instead of an exception.
    ch.inputs_fail = true;
    EXPECT_FALSE(start_hidden(ch, "Test", api.get()));
    ch.runner = std::make_shared<FakeReader>();
    // With the input events failing, the runner is handed back itself, without a wrapper around
    // it.
    EXPECT_EQ(start_hidden(ch, "Test", api.get()), ch.runner);
    EXPECT_EQ(hidden_text(ch.runner.get(), nullptr),
              "Asking MobiFlight's module for the aircraft's own variables...");
  }
  {
    FakeChannels ch;  // the crew centre switched add-on reading off
    ch.inputs = std::make_shared<FakeVariables>();
    devcrew().set_state(
        {{"lvar_probes",
          {{"probes", Json::array()}, {"xplane", Json::array()}, {"addon_reading", false}}}});
    EXPECT_FALSE(start_hidden(ch, "Test", api.get()));
    // Without a client the crew centre's switch can't be asked, so it does not hold the reader
    // back.
    EXPECT_TRUE(start_hidden(ch, "Test", nullptr));
  }
}

// ---------------------------------------------------------------- the session

// A simulator connection that answers one scripted sample after another, then the last again.
class FakeSource final : public TeachSource {
 public:
  // Needs at least one sample, since front() on an empty deque is undefined. The last sample is
  // never removed: it repeats with its time one second later at each read, so simulated time
  // follows the number of reads and not the real clock.
  std::optional<Snapshot> read() override {
    std::lock_guard lock(mu);
    if (samples.size() > 1) {
      Snapshot s = samples.front();
      samples.pop_front();
      t = s.t;
      return s;
    }
    Snapshot s = samples.front();
    s.t = (t += 1);
    return s;
  }
  void close() override { ++closed; }
  std::string sim_code() override { return xplane_ ? "xplane" : "msfs"; }
  std::string profile_sim() override { return sim_code(); }
  bool input_events() override { return !xplane_; }
  bool xplane() override { return xplane_; }

  std::mutex mu;
  std::deque<Snapshot> samples;
  // Atomic because tests watch it without taking the lock while the session's thread reads.
  std::atomic<double> t{0};
  bool xplane_ = false;
  std::atomic<int> closed{0};
};

// All switches are reported and off and the flaps are up, so nothing counts as taught until a test
// changes or marks something.
Snapshot at_gate(double t, std::string title = "Airbus A320 Test") {
  Snapshot s;
  s.t = t;
  s.aircraft_title = std::move(title);
  s.aircraft_icao = "A320";
  s.flaps = 0.0;
  for (const auto& sw : kSwitches) tracking::set_field(s, sw.key, false);
  return s;
}

TEST_F(Teach, ClosingWithAMarkUnsentPostsTheProposalOnceAndTheReaderClosesTheSource) {
  auto source = std::make_shared<FakeSource>();
  source->samples = {at_gate(0)};
  // The opening function shares ownership of the source, so the test can still look at its
  // counters after the session has closed it.
  auto session = Session::make(kit(), "msfs", [source](const std::string&) { return source; });
  session->start();
  ASSERT_TRUE(eventually([&] { return session->snapshot().ready; }));
  const TeachState state = session->snapshot();
  EXPECT_EQ(state.aircraft, "Airbus A320 Test  (A320)");
  EXPECT_EQ(state.tip, "");
  // Simulated seconds, one for each read, so this passes once the reader has got beyond second 4.
  ASSERT_TRUE(eventually([&] { return source->t > 4; }));
  EXPECT_EQ(session->find(F::beacon),
            "Finding a switch the simulator doesn't show needs MSFS on Windows.");
  session->not_shown(F::pitot_heat);
  // Row 5 is the pitot heat; the index follows the order of the switch rows.
  EXPECT_EQ(session->snapshot().switches[5].state, "doesn't show");
  // Closing does not wait for the posting or for the reader to stop, so each result below is
  // waited for.
  session->close();
  ASSERT_TRUE(eventually([] { return posts().size() == 1; }));
  EXPECT_EQ(posts()[0]["switches"]["pitot_heat"], false);
  ASSERT_TRUE(eventually([&] { return source->closed == 1; }));
  ASSERT_TRUE(eventually([&] { return !session->snapshot().sending; }));
  EXPECT_EQ(session->snapshot().result,
            "Sent. Thank you! Norvane checks it, then every copy of ACARS uses it.");
  // Closing again must neither post the proposal a second time nor close the source twice; the
  // pause gives either one time to show.
  session->close();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(posts().size(), 1u);
  EXPECT_EQ(source->closed, 1);
}

TEST_F(Teach, EverythingCountableTaughtSendsTheProposalByItselfOnce) {
  // Only the beacon and the parking brake are reported; both are flipped after the first seconds.
  Snapshot s;
  s.aircraft_title = "Test Jet";
  s.beacon = false;
  auto source = std::make_shared<FakeSource>();
  // Five samples at seconds 0 to 4 with the beacon off give the wizard its resting state before
  // anything moves.
  for (int t = 0; t < 5; ++t) {
    s.t = t;
    source->samples.push_back(s);
  }
  s.beacon = true;
  s.parking_brake = true;
  // This sample still carries second 4, but as the last one it is never returned as is: its time
  // is replaced, starting with 5.
  source->samples.push_back(s);
  auto session = Session::make(kit(), "msfs", [source](const std::string&) { return source; });
  session->start();
  ASSERT_TRUE(eventually([] { return posts().size() == 1; }));
  EXPECT_EQ(posts()[0]["switches"], (Json{{"parking_brake", true}, {"beacon", true}}));
  const TeachState state = session->snapshot();
  // The total covers only the switches this aircraft reports, which is why two are enough to
  // finish and send without a call to send().
  EXPECT_EQ(state.done, 2);
  EXPECT_EQ(state.total, 2);
  // Leaves time for several more reads while everything is still taught, then closes: neither may
  // send the proposal again.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  session->close();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(posts().size(), 1u);
}

TEST_F(Teach, ASendTheCrewCentreCannotTakeYetIsKeptForTheNextBookedFlight) {
  devcrew().set_state({{"profile_status", 429}});
  auto source = std::make_shared<FakeSource>();
  source->samples = {at_gate(0)};
  auto k = kit();
  auto session = Session::make(k, "msfs", [source](const std::string&) { return source; });
  session->start();
  ASSERT_TRUE(eventually([&] { return session->snapshot().ready; }));
  // send() returns the reason when it refuses and no value once a sending has started.
  EXPECT_EQ(session->send(),
            "Not ready to send: record at least two flap positions or one switch.");
  // A switch marked as not showing is a finding too, so this single mark is enough to make the
  // proposal ready.
  session->not_shown(F::pitot_heat);
  EXPECT_EQ(session->send(), std::nullopt);
  ASSERT_TRUE(eventually([&] { return !session->snapshot().sending; }));
  EXPECT_EQ(session->snapshot().result, "Saved. It goes to Norvane with your next booked flight.");
  // The kit and the session share one settings store, so the proposal the session kept can be read
  // through the kit.
  ASSERT_EQ(pending(k).size(), 1u);
  EXPECT_EQ(pending(k)[0]["switches"]["pitot_heat"], false);
  session->close();
}

TEST_F(Teach, AnAutomaticSendAtCloseThatMeetsANetworkErrorKeepsTheProposal) {
  auto source = std::make_shared<FakeSource>();
  source->samples = {at_gate(0)};
  auto k = kit(dead_url());
  auto session = Session::make(k, "msfs", [source](const std::string&) { return source; });
  session->start();
  // The session becomes ready although the crew centre can't be reached, so missing profiles do
  // not block teaching.
  ASSERT_TRUE(eventually([&] { return session->snapshot().ready; }));
  session->not_shown(F::pitot_heat);
  session->close();
  ASSERT_TRUE(eventually([&] { return pending(k).size() == 1; }));
  EXPECT_EQ(pending(k)[0]["title"], "Airbus A320 Test");
}

TEST_F(Teach, AnAircraftTheProfilesFullyCoverHasNothingToTeach) {
  Json full = proposal("Airbus A320 Test");
  full["pattern"] = "airbus a320 test";
  for (const auto& sw : kSwitches) full["switches"][std::string(key_name(sw.key))] = true;
  full["flaps"] = {{{"at", 0}, {"label", "0"}}, {{"at", 1}, {"label", "FULL"}}};
  full["sim"] = "";
  devcrew().set_state({{"profiles", {full}}});
  auto source = std::make_shared<FakeSource>();
  source->xplane_ = true;
  // The aircraft's name comes once the crew centre's profiles are in.
  Snapshot nameless = at_gate(0);
  // If the first sample had a name, the aircraft could be judged before the profiles arrived, and
  // the session would start teaching it.
  nameless.aircraft_title.reset();
  source->samples = {nameless, at_gate(0)};
  // Opening the source is held back until the profiles have been requested, plus a second for the
  // answer to be taken in. This fixes the order that the test depends on.
  auto session = Session::make(kit(), "xplane", [source](const std::string&) {
    EXPECT_TRUE(eventually([] {
      for (const Json& r : devcrew().requests())
        if (r["path"] == "/api/v1/acars/profiles") return true;
      return false;
    }));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return source;
  });
  session->start();
  const std::string known =
      "Norvane already knows the switches of Airbus A320 Test, so there is nothing to teach.";
  ASSERT_TRUE(eventually([&] { return session->snapshot().aircraft == known; }));
  const TeachState state = session->snapshot();
  // Being fully covered is an end state of its own: the session never turns ready and offers no
  // rows to fill in.
  EXPECT_FALSE(state.ready);
  EXPECT_EQ(state.tip, "");
  EXPECT_TRUE(state.rows.empty());
  session->close();
}

TEST_F(Teach, ASourceThatCannotOpenOrStopsAnsweringIsTold) {
  auto session =
      Session::make(kit(), "xplane", [](const std::string&) -> std::shared_ptr<TeachSource> {
        throw ConnectionFailure("X-Plane isn't running");
      });
  // The opening function has not run yet, since start() comes later, so this is the text before
  // any attempt.
  EXPECT_EQ(session->snapshot().aircraft, "Connecting to the simulator...");
  session->start();
  // The exception is thrown on opening and has to end up as text in the state, with its message
  // after the colon.
  ASSERT_TRUE(eventually([&] {
    return session->snapshot().aircraft ==
           "Couldn't connect to the simulator: X-Plane isn't running";
  }));
  EXPECT_EQ(session->snapshot().tip,
            "Start your simulator and load the aircraft on the ground, engines off. This page "
            "fills in by itself.");
  session->close();
}

TEST_F(Teach, FindOnXplaneWithoutAHiddenReaderPointsToTheLearningPage) {
  auto source = std::make_shared<FakeSource>();
  source->xplane_ = true;
  source->samples = {at_gate(0, "Some Jet")};
  auto session = Session::make(kit(), "xplane", [source](const std::string&) { return source; });
  session->start();
  ASSERT_TRUE(eventually([&] { return session->snapshot().ready; }));
  // The session is ready and the switch exists; what is missing is a hidden reader, so find()
  // answers with a hint instead of starting a search.
  EXPECT_EQ(
      session->find(F::beacon),
      "On X-Plane, Find it works for the add-ons listed on Norvane's Aircraft learning page.");
  session->close();
}

}  // namespace
}  // namespace acars::aircraft
