// The page calls as the page makes them, through the bridge: their refusals, their argument
// checks, the settings they change and the events they turn into page state.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "acars/web/bridge.hpp"
#include "acars/web/page_actions.hpp"
#include "tests/web/web_test_support.hpp"

namespace acars::web {
namespace {

namespace ev = flight::event;
using test::WebRig;

// The page's view of the oldest prompt's text, or "" without one.
std::string prompt_text(WebApp& app) {
  // Each call builds the page state afresh and the prompt is copied out of it, so a test has to
  // ask again after every call that may change it.
  const Json prompt = app.page_state()["prompt"];
  return prompt.is_object() ? prompt["text"].get<std::string>() : std::string();
}

// An app that starts with a server address and a key in its settings, driven through the bridge as
// the page drives it. The bridge is declared after the rig and so is destroyed before it, while
// the app it was made from still exists.
struct SignedInRig {
  SignedInRig() {
    // The settings must be written before the app is opened, or it would start signed out. The
    // address is a closed port on this computer, so no test depends on a real server.
    w.rig.settings({{"url", "https://127.0.0.1:9"}, {"key", "k"}});
    bridge.emplace(w.open());
  }
  WebApp& app() { return *w.app; }
  Json call(const std::string& name, const Json& args = Json::array()) {
    return bridge->run(name, args);
  }
  WebRig w;
  // Optional because a bridge needs the opened app, which exists only once the constructor body
  // has run.
  std::optional<Bridge> bridge;
};

// Runs the whole table with empty argument lists. A call may refuse to act here, for nobody is
// signed in, but the refusal must not be about an unknown name or a wrong type. A new call whose
// defaults do not pass its own argument checks fails this test.
TEST(WebCalls, EveryPageCallIsOfferedAndRunsWithItsDefaults) {
  WebRig w;
  Bridge bridge(w.open());
  for (const PageCall& c : page_calls()) {
    const Json answer = bridge.run(std::string(c.name), Json::array());
    // An assertion rather than an expectation, because reading the error below needs an object.
    ASSERT_TRUE(answer.is_object() && answer.contains("ok")) << c.name << ": " << answer;
    // An answer without an error gives the empty text, in which neither search finds anything, so
    // success and an ordinary refusal both pass.
    const std::string error = answer.value("error", "");
    EXPECT_EQ(error.find("no page call named"), std::string::npos) << c.name;
    EXPECT_EQ(error.find("WrongType"), std::string::npos) << c.name << ": " << error;
  }
  // The table holds two calls fewer than the constant says, so adding a call to one without the
  // other breaks this count.
  EXPECT_EQ(page_calls().size(), kPageCallCount - 2);
  EXPECT_TRUE(bridge.run("no_such_call", Json::array())["error"].get<std::string>().starts_with(
      "MissingKey: "));
}

// Arguments of a type the call cannot take are refused with the uniform record, never a crash.
TEST(WebCalls, BadArgumentsAnswerWrongType) {
  SignedInRig r;
  // Each row has the right number of arguments or fewer and one value of the wrong type: a number
  // for a text, a text for a switch, a list for an address. The row with true for voice_volume and
  // the one for pick_booking show that a boolean does not pass as a number.
  const std::vector<std::pair<std::string, Json>> cases = {
      {"sign_in", Json::array({5})},
      {"set_server", Json::array({Json::array()})},
      {"pick_booking", Json::array({true})},
      {"answer_question", Json::array({"seven"})},
      {"mute", Json::array({"yes"})},
      {"set_setting", Json::array({"volume", "loud"})},
      {"set_setting", Json::array({"voice_volume", true})},
      {"finish", Json::array({12})},
  };
  for (const auto& [name, args] : cases) {
    const Json answer = r.call(name, args);
    EXPECT_EQ(answer["ok"], false) << name << " " << args;
    // The comparison stops after the prefix, so the rest of the message may be worded freely.
    EXPECT_TRUE(answer["error"].get<std::string>().starts_with("WrongType: ")) << answer;
  }
}

// A refused form is not a failed call: the bridge still answers ok, and the reason appears in the
// sign block of the page state. That is why the tests read the state after each call instead of
// the answer.
TEST(WebCalls, SignInFormRefusals) {
  WebRig w;
  auto& app = w.open();
  Bridge bridge(app);
  // Two spaces count as no email, so the form is refused although a password was given.
  EXPECT_EQ(bridge.run("sign_in", Json::array({"  ", "secret"})), (Json{{"ok", true}}));
  Json sign = app.page_state()["sign"];
  EXPECT_EQ(sign["error"], "Enter your email and password, or use “Sign in with your browser”.");
  EXPECT_EQ(sign["busy"], false);
  bridge.run("code_sign_in", Json::array({" \t "}));
  EXPECT_EQ(app.page_state()["sign"]["error"], "Type the code the website shows.");

  // Kept to show that a refused address leaves the earlier one in place, rather than clearing it
  // or storing the bad one.
  const std::string before = app.page_state()["sign"]["url"];
  bridge.run("set_server", Json::array({"http://crew.example.com"}));
  sign = app.page_state()["sign"];
  EXPECT_EQ(sign["error"], "Use an https address (plain http only for a server on this computer).");
  EXPECT_EQ(sign["url"], before);
  bridge.run("set_server", Json::array({" http://127.0.0.1:8080/ "}));
  EXPECT_EQ(app.page_state()["sign"]["url"], "http://127.0.0.1:8080");
  // An empty address changes nothing, so the one just set must still be there.
  bridge.run("set_server", Json::array({""}));
  EXPECT_EQ(app.page_state()["sign"]["url"], "http://127.0.0.1:8080");
}

TEST(WebCalls, ACancelledBrowserSignInIsNotAppliedWhenItsAnswerComesLate) {
  WebRig w;
  auto& app = w.open();
  Bridge bridge(app);
  // The crew centre cannot be reached: the attempt ends in browser_failed unless cancelled.
  bridge.run("set_server", Json::array({"https://127.0.0.1:9"}));
  bridge.run("browser_sign_in", Json::array());
  EXPECT_EQ(app.page_state()["sign"]["stage"], "opening");
  bridge.run("browser_sign_in", Json::array());  // not idle: nothing new starts
  bridge.run("cancel_browser_sign_in", Json::array());
  EXPECT_EQ(app.page_state()["sign"]["stage"], "idle");
  // The old attempt fails at once on the closed port; what it reports is dropped.
  for (int i = 0; i < 100; ++i) {
    // Events the worker queued take effect in a step, so a late failure would show here. A hundred
    // rounds of 30 ms give the old attempt about three seconds to report, and every round must
    // still find the form idle and without an error.
    app.step(0);
    const Json sign = app.page_state()["sign"];
    ASSERT_EQ(sign["stage"], "idle");
    ASSERT_EQ(sign["error"], "");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
}

TEST(WebCalls, RefusedStartsAndActionsThatNeedAFlight) {
  SignedInRig r;
  r.call("start");
  EXPECT_EQ(prompt_text(r.app()), "Book a flight on the crew centre first, then press Refresh.");
  EXPECT_FALSE(r.app().page_state()["starting"].get<bool>());
  // Nothing tracked: stop and finish ask nothing.
  const auto waiting = r.app().prompts().size();
  r.call("stop");
  r.call("finish", Json::array({"notes"}));
  EXPECT_EQ(r.app().prompts().size(), waiting);
  // No summary: open_pirep opens nothing and still answers ok.
  EXPECT_EQ(r.call("open_pirep"), (Json{{"ok", true}}));
  EXPECT_TRUE(r.w.rig.opened->empty());
}

TEST(WebCalls, APickOfABookingNotOfferedChangesNothing) {
  SignedInRig r;
  // The answer is ok even for an id that was not offered, so the proof lies in the picked booking,
  // which must stay empty.
  EXPECT_EQ(r.call("pick_booking", Json::array({4711})), (Json{{"ok", true}}));
  EXPECT_FALSE(r.app().bookings().picked_booking().has_value());
}

TEST(WebCalls, SignOutWhileTrackingOnlySaysStopFirst) {
  // Made before the rig, so that it outlives the worker the rig's end waits for.
  StopFlag release;
  SignedInRig r;
  // A running worker job is what counts as tracking, so no real flight is needed. The wait has a
  // limit, so a test that fails before the release still ends.
  ASSERT_TRUE(r.w.app->worker().launch([&release] { release.wait_for(30); }));
  r.call("sign_out");
  EXPECT_EQ(prompt_text(r.app()), "Stop tracking first.");
  // The refusal must leave the sign-in as it was, not merely show a message.
  EXPECT_TRUE(r.app().cfg().snapshot().has_value());
  // Lets the job end now; otherwise the end of the rig would wait until the job's own limit ran
  // out.
  release.set();
}

TEST(WebCalls, SignOutAskedAndAnsweredForgetsTheSignIn) {
  SignedInRig r;
  r.call("sign_out");
  const Json prompt = r.app().page_state()["prompt"];
  ASSERT_EQ(prompt["text"], "Sign out of ACARS on this computer?");
  // An answer names the prompt it belongs to, so the id has to come from the state read just
  // before.
  r.call("answer", Json::array({prompt["id"], "yes"}));
  const Json state = r.app().page_state();
  EXPECT_EQ(state["screen"], "signin");
  EXPECT_EQ(state["signed_in"], false);
  // Signing out forgets the key but keeps the server address, so the form is already filled in for
  // the next sign-in.
  EXPECT_EQ(state["sign"]["url"], "https://127.0.0.1:9");
}

// Each setting that lives in the settings record round-trips; bad values are ignored.
TEST(WebCalls, SettingsRoundTripThroughTheSettingsBlock) {
  SignedInRig r;
  struct Case {
    std::string name;
    Json value;
    std::string key;  // in the settings block
    Json shown;
  };
  // The rows run in order on one app, and some rest on the row before. "huge" is ignored, so
  // "large" from the row above stays, while "nightly" after "beta" gives "stable". Switches take
  // any value by its truth: 1 is on, 0 and the empty text are off.
  const std::vector<Case> cases = {
      {"gate_faults", true, "gate_faults", true},
      {"system_faults", 1, "system_faults", true},
      {"stream_overlay", "", "stream_overlay", false},
      {"tod_pause", true, "tod_pause", true},
      {"phone_pause", 0, "phone_pause", false},
      {"channel", "beta", "channel", "beta"},
      {"channel", "nightly", "channel", "stable"},
      {"error_reports", true, "error_reports", true},
      {"text_size", "large", "text_size", "large"},
      {"text_size", "huge", "text_size", "large"},
      {"text_size", "", "text_size", ""},
      {"panel_hotkey", "ctrl+q", "panel_hotkey", Json{{"value", ""}}},
      {"no_such_setting", 5, "channel", "stable"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(r.call("set_setting", Json::array({c.name, c.value})), (Json{{"ok", true}}))
        << c.name;
    const Json block = r.app().page_state()["settings"];
    // Where an object is expected, just its value is compared, so other members of the setting's
    // block do not matter.
    if (c.shown.is_object()) {
      EXPECT_EQ(block[c.key]["value"], c.shown["value"]) << c.name;
    } else {
      EXPECT_EQ(block[c.key], c.shown) << c.name << " " << c.value;
    }
    if (c.name == "no_such_setting") continue;
  }
  const Json saved = r.w.rig.saved();
  EXPECT_EQ(saved["gate_faults"], true);
  EXPECT_EQ(saved["tod_pause"], true);
  // The last text_size row set the empty text, which removes the key from the saved settings
  // instead of storing an empty value.
  EXPECT_FALSE(saved.contains("text_size"));
}

TEST(WebCalls, TheLanguageChoiceRaisesTheTextsVersionOnlyForAnOfferedLanguage) {
  SignedInRig r;
  // Reads the version anew on each use, since a stored number would not follow the calls.
  const auto version = [&] { return r.app().page_state()["texts_version"].get<int>(); };
  r.call("set_setting", Json::array({"lang", "xx"}));
  EXPECT_EQ(version(), 0);
  r.call("set_setting", Json::array({"lang", "de"}));
  EXPECT_EQ(version(), 1);
  EXPECT_EQ(r.app().page_state()["lang"], "de");
  // The empty choice drops the saved language and the texts fall back to English here. That is a
  // change of texts too, so the version goes from 1 to 2.
  r.call("set_setting", Json::array({"lang", ""}));
  EXPECT_EQ(version(), 2);
  EXPECT_EQ(r.app().page_state()["lang"], "en");
  EXPECT_FALSE(r.w.rig.saved().contains("lang"));
}

TEST(WebCalls, TheSimulatorChoiceTakesOnlyKindsOfferedHere) {
  SignedInRig r;
  // The call is ignored, so the choice stays at "auto" and no error is expected.
  r.call("set_sim", Json::array({"msfs"}));  // Windows only
  EXPECT_EQ(r.app().page_state()["sim"], "auto");
  r.call("set_sim", Json::array({"xplane"}));
  EXPECT_EQ(r.app().page_state()["sim"], "xplane");
  EXPECT_EQ(r.w.rig.saved()["sim"], "xplane");
}

TEST(WebCalls, LiveValuesFollowTheVerticalSpeedRule) {
  SignedInRig r;
  struct Case {
    double vs;
    bool on_ground;
    Json shown;
  };
  // A slow sink of 40 in the air is shown as 0 while a climb of 60 is shown as it is, and on the
  // ground even 900 down is shown as 0. The last row checks rounding: -1234.5 must give -1234,
  // where rounding halves away from zero would give -1235.
  for (const Case& c : {Case{-40, false, 0}, Case{60, false, 60}, Case{-900, true, 0},
                        Case{-1234.5, false, -1234}}) {
    ev::Live live;
    live.sample.vs_fpm = c.vs;
    live.sample.on_ground = c.on_ground;
    live.sample.altitude_ft = 12345.5;
    live.points = 3;
    r.app().events().put(live);
    r.app().step(0);
    // Taken after the step and released at the end of each round, so the record is read under the
    // lock and the next step runs without it.
    std::lock_guard lock(r.app().lock());
    // The flight view shows only while tracking; the live record is the window's own.
    const Json shown = r.app().live_record();
    EXPECT_EQ(shown["vs"], c.shown) << c.vs;
    // 12345.5 is shown as 12346, so the altitude is rounded and not cut off.
    EXPECT_EQ(shown["alt"], 12346);
    EXPECT_EQ(shown["points"], 3);
  }
}

TEST(WebCalls, ADispatchMessageOnTheGroundIsShownAndInCruiseOnlyCounted) {
  SignedInRig r;
  // The phase decides how a message is announced, so it is set before the event is handled.
  r.app().update_state([](flight::State& s) { s.phase = tracking::Phase::kCruise; });
  r.app().events().put(ev::Message{Json{{"from", ""}, {"text", "Expect FL360"}}});
  r.app().step(0);
  Json state = r.app().page_state();
  EXPECT_TRUE(state["prompt"].is_null());
  EXPECT_EQ(state["unread"], 1);
  // An empty sender is shown as "Dispatch"; a given one, as in the second message, is kept.
  EXPECT_EQ(state["last_dispatch"]["from"], "Dispatch");
  r.app().update_state([](flight::State& s) { s.phase = tracking::Phase::kTaxiIn; });
  r.app().events().put(ev::Message{Json{{"from", "Ops"}, {"text", "Gate B12"}}});
  r.app().step(0);
  state = r.app().page_state();
  EXPECT_EQ(state["prompt"]["text"], "Gate B12");
  EXPECT_EQ(state["prompt"]["title"], "Message from Ops");
  // Showing a message as a prompt does not mark it read: both messages count until read_messages
  // sets the count back to zero.
  EXPECT_EQ(state["unread"], 2);
  EXPECT_EQ(state["alerts"], 2);
  r.call("read_messages");
  EXPECT_EQ(r.app().page_state()["unread"], 0);
}

TEST(WebCalls, StopKeepsTheFlightForResumingOrThrowsItAwayAfterTheConfirmation) {
  for (const std::string choice : {"keep", "throw"}) {
    SignedInRig r;
    WebApp& app = r.app();
    // The job waits on the worker's own stop flag, as a flight would, so the page's stop is what
    // ends it.
    ASSERT_TRUE(r.w.app->worker().launch([&app] { app.worker().stop_flag().wait_for(30); }));
    r.call("stop");
    Json prompt = app.page_state()["prompt"];
    ASSERT_EQ(prompt["text"], "Stop tracking this flight? Nothing is filed.");
    r.call("answer", Json::array({prompt["id"], choice}));
    if (choice == "throw") {
      EXPECT_FALSE(app.worker().stop_flag().is_set());  // not before the confirmation
      prompt = app.page_state()["prompt"];
      ASSERT_TRUE(prompt["text"].get<std::string>().starts_with("Throw flight ")) << prompt;
      r.call("answer", Json::array({prompt["id"], "throw"}));
    }
    EXPECT_TRUE(app.worker().stop_flag().is_set());
    // The stop flag is set either way; the keep flag alone tells the worker whether the flight is
    // to be resumed later.
    EXPECT_EQ(app.worker().keep_flag().is_set(), choice == "keep");
    // Waits up to five seconds for the job to end before the next choice gets its own rig.
    for (int i = 0; i < 500 && app.worker().tracking(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST(WebCalls, OnlyOneConnectedFlightWaitIsShownAndItGoesWhenTheWaitEnds) {
  SignedInRig r;
  r.w.app->connected_waiting("EDDK");
  // A second wait takes the place of the first instead of joining it, and an unknown airport is
  // written as "?".
  r.w.app->connected_waiting("");
  EXPECT_EQ(r.app().prompts().size(), 1U);
  EXPECT_EQ(prompt_text(r.app()),
            "Waiting for your next booking from ?. Book it on the crew centre and ACARS starts "
            "tracking it.");
  r.w.app->connected_waited();
  EXPECT_EQ(r.app().prompts().size(), 0U);
}

TEST(WebCalls, AnUpdateAnswerWhileAnInstallRunsLeavesTheBarBusy) {
  // Made before the rig, so that it outlives the worker the rig's end waits for.
  StopFlag release;
  SignedInRig r;
  crewcentre::updater::BuildInfo build;
  build.version = "9.9.9";
  build.sha256 = std::string(64, 'a');
  ev::UpdateAnswer offer;
  offer.channel = "stable";
  offer.build = build;
  // An offer reaches the page the way any other event does, through the queue and a step.
  r.app().events().put(offer);
  r.app().step(0);
  Json bar = r.app().page_state()["update"];
  ASSERT_TRUE(bar.is_object());
  EXPECT_EQ(bar["busy"], false);
  ASSERT_TRUE(r.w.app->worker().launch([&release] { release.wait_for(30); }));
  // Refused while the worker runs, so the bar must not be left busy with no install behind it.
  r.call("update_now");
  EXPECT_EQ(prompt_text(r.app()), "Finish or stop your flight first, then update.");
  EXPECT_EQ(r.app().page_state()["update"]["busy"], false);
  release.set();
  // Gives the job up to five seconds to end, so that the next answer is handled with nothing
  // tracked.
  for (int i = 0; i < 500 && r.app().worker().tracking(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Without a build for the channel the offer goes.
  ev::UpdateAnswer none;
  none.channel = "stable";
  r.app().events().put(none);
  r.app().step(0);
  EXPECT_TRUE(r.app().page_state()["update"].is_null());
}

}  // namespace
}  // namespace acars::web
