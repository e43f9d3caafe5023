// The controller core driven by a window-free front end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>

#include "acars/base/app.hpp"
#include "acars/common/text.hpp"
#include "acars/common/thread.hpp"
#include "tests/crewcentre/devcrew_fixture.hpp"
#include "tests/flight/headless_controller.hpp"

namespace acars::flight::test {
namespace {

using crewcentre::test::devcrew;
using crewcentre::test::seconds_since;
using crewcentre::test::test_identity;

// The rig's services with the do-nothing EFB bridge, which keeps its sources for the checks.
ControllerServices with_plain_bridge(const Rig& rig) {
  // Only the bridge factory is replaced. The two sources are handed on to the bridge, so a test
  // can fetch them through rig.feed->efb() and call them itself.
  ControllerServices s = rig.services();
  s.make_efb = [](const panel::ClientSource& client, const panel::BookingSource& booking) {
    return std::make_shared<panel::NoEfbBridge>(client, booking);
  };
  return s;
}

// An address and a key are enough for cfg().signed_in() to hold; tests add further fields to their
// copy of the record.
Json signed_in_record(std::string url = "https://crew.example.org") {
  return Json{{"url", std::move(url)}, {"key", "k-123"}};
}

// ---------------------------------------------------------------- set-up

TEST(ControllerSetup, WiresTheServicesOfASignedInPilot) {
  Rig rig;
  Json record = signed_in_record();
  record["stream_overlay"] = true;
  record["panel_hotkey"] = "ctrl+alt+v";
  rig.settings(record);
  HeadlessController c(with_plain_bridge(rig), /*start_flight=*/true);

  EXPECT_TRUE(c.ran_before());
  EXPECT_TRUE(c.cfg().signed_in());
  const State s = c.state();
  EXPECT_TRUE(s.sim_checking);
  EXPECT_TRUE(s.start_flight);
  EXPECT_FALSE(s.signed_in);  // the refresh signs the board in, not set-up
  EXPECT_FALSE(c.worker().tracking());

  // The panel serves the idle state and reads the overlay switch from the record each time.
  EXPECT_EQ(rig.feed->status(), (Json{{"state", "idle"}}));
  EXPECT_TRUE(rig.feed->overlay_on());
  record["stream_overlay"] = false;
  // Nothing is wired again after the record is replaced: the same feed has to answer false now
  // because it asks the record at each call.
  c.cfg().replace(base::AppSettings(record));
  EXPECT_FALSE(rig.feed->overlay_on());

  // This system has no global keys: the saved hotkey is refused with its note, the panel shown.
  EXPECT_EQ(c.hotkey_note(), "The shortcut works on Windows only.");
  EXPECT_EQ(rig.feed->hotkey_label(), "");
  EXPECT_FALSE(rig.feed->hidden());

  // The EFB bridge's sources: a client for the record, the booking's whole-number id.
  auto* bridge = dynamic_cast<panel::NoEfbBridge*>(rig.feed->efb().get());
  // The cast gives null when the feed holds another kind of bridge, so this stops the test before
  // the pointer is used.
  ASSERT_NE(bridge, nullptr);
  auto client = bridge->client_source()();
  ASSERT_TRUE(client);
  EXPECT_EQ(client->base_url(), "https://crew.example.org");
  EXPECT_EQ(client->api_key(), "k-123");
  EXPECT_EQ(bridge->booking_source()(), std::nullopt);
  c.set_booking(booked(Json{{"id", 4711}}));
  EXPECT_EQ(bridge->booking_source()(), 4711);
  // The same digits as a string give no id: the source takes a whole number and does not parse
  // text. So no booking and a booking with a text id look alike to the bridge.
  c.set_booking(booked(Json{{"id", "4711"}}));
  EXPECT_EQ(bridge->booking_source()(), std::nullopt);

  // The voice reaches the cabin player through the hooks it was given.
  ASSERT_TRUE(rig.voice->chime_dir && rig.voice->cabin_busy && rig.voice->chime_home);
  EXPECT_EQ(rig.voice->chime_dir(), rig.dir.path() / "packs" / "chime-on");
  EXPECT_EQ(rig.voice->chime_home(), rig.dir.path() / "packs" / ".chime");
  EXPECT_FALSE(rig.voice->cabin_busy());
  // The hook was false a line ago and turns true with the player's flag, so it asks the player at
  // each call and keeps no copy of the answer.
  rig.cabin->busy_now = true;
  EXPECT_TRUE(rig.voice->cabin_busy());

  // Services report through the queue only; the front end sees it all in order when it drains.
  EXPECT_EQ(c.events().size(), 0u);
  // One report each from the cabin player, the voice and the controller itself. All three stay
  // queued, with nothing in seen, until the drain takes them in the order they were put.
  rig.cabin->changed();
  rig.voice->weather_changed("EGLL wind 250 at 12");
  c.log("Hello");
  EXPECT_TRUE(c.seen.empty());
  EXPECT_EQ(c.drain(), 3u);
  EXPECT_EQ(c.kinds(), (names<event::SoundStatus, event::WeatherNote, event::Log>()));
  EXPECT_EQ(c.texts<event::WeatherNote>(), std::vector<std::string>{"EGLL wind 250 at 12"});
  EXPECT_EQ(c.weather_note(), "EGLL wind 250 at 12");
}

TEST(ControllerSetup, ASignedOutStartServesTheSignedOutPanelAndNoClient) {
  Rig rig;
  HeadlessController c(with_plain_bridge(rig));
  // No settings were written to this rig, which is what ran_before() tells apart: it was true in
  // the test above, where a record was there before the controller.
  EXPECT_FALSE(c.ran_before());
  EXPECT_FALSE(c.cfg().signed_in());
  EXPECT_FALSE(c.state().start_flight);
  EXPECT_EQ(rig.feed->status(), (Json{{"state", "signed out"}}));
  auto* bridge = dynamic_cast<panel::NoEfbBridge*>(rig.feed->efb().get());
  ASSERT_NE(bridge, nullptr);
  // Signed out, the client source answers null while api() throws. Code that goes through the
  // source has to test the pointer; code that calls api() has to expect MissingKey.
  EXPECT_EQ(bridge->client_source()(), nullptr);
  EXPECT_THROW(c.api(), MissingKey);
  EXPECT_EQ(c.site(), base::kDefaultUrl);
  EXPECT_EQ(c.hotkey_note(), "");
}

TEST(ControllerSetup, ARecordedInstallIsConfirmedAndSaved) {
  Rig rig;
  Json record = signed_in_record();
  // This is the entry an install writes before it replaces the program. Making the controller is
  // all it takes to settle it: the entry leaves the saved record and its channel becomes
  // installed_channel.
  record["installing"] =
      Json{{"version", "2.8.98"}, {"channel", "beta"}, {"sha256", std::string(64, 'c')}};
  rig.settings(record);
  HeadlessController c(rig.services());
  const Json saved = rig.saved();
  EXPECT_FALSE(saved.contains("installing")) << saved.dump();
  EXPECT_EQ(saved.value("installed_channel", ""), "beta");
}

// ---------------------------------------------------------------- events

TEST(ControllerEvents, AVisitorTakesItsKindsSkipsTheOthersAndADrainTakesWhatIsQueued) {
  Rig rig;
  HeadlessController c(rig.services(), false, {});
  std::vector<std::string> got;
  // Runs for each event a drain takes. The handlers are picked by the event's type, and the
  // lambdas refer to c and got, so they must not run after this test's locals are gone.
  c.also = [&](const ControllerEvent& e) {
    visit_event(e, Handlers{[&](const event::Log& r) {
                              got.push_back(r.text);
                              c.log("put by a handler");  // waits for the next drain
                            },
                            [&](const event::Error& r) { got.push_back("error " + r.text); }});
  };
  c.events().put(event::NeedCode{});  // no handler takes it
  c.log("one");
  // Both events count as taken, the one without a handler too. The line put by the Log handler is
  // not part of this drain; if it were, a handler that puts an event each time it runs would keep
  // the drain going for ever.
  EXPECT_EQ(c.drain(), 2u);
  EXPECT_EQ(got, (std::vector<std::string>{"one"}));
  EXPECT_EQ(c.events().size(), 1u);
  // The line taken here makes the same handler put one more. That one is still queued when the
  // second half begins and is the first of the three counted there.
  EXPECT_EQ(c.drain(), 1u);
  EXPECT_EQ(got.back(), "put by a handler");

  // A failing handler is reported and the drain goes on.
  std::vector<std::string> reported;
  set_thread_error_hook([&](const std::string&, const std::exception_ptr& error) {
    try {
      // An exception_ptr shows its type only when it is thrown again. The last catch keeps any
      // other type from leaving the hook and makes the comparison at the end fail.
      std::rethrow_exception(error);
    } catch (const BadValue& e) {
      reported.push_back(e.what());
    } catch (...) {
      reported.push_back("another error");
    }
  });
  c.also = [&](const ControllerEvent& e) {
    // The Error handler throws in the middle of a drain that still has a line to deliver, so the
    // drain has to catch for each event and not once around them all.
    visit_event(e, Handlers{[&](const event::Error&) { throw BadValue("the window broke"); },
                            [&](const event::Log& r) { got.push_back(r.text); }});
  };
  c.events().put(event::Error{"boom"});
  c.log("after the failure");
  const std::size_t taken = c.drain();
  // The hook is set through a free function and is not tied to the controller, and it refers to
  // the local list. It is taken out right after the drain, before the list goes away.
  set_thread_error_hook({});
  EXPECT_EQ(taken, 3u);  // the line the last handler put, the failing one, the line after it
  EXPECT_EQ(got.back(), "after the failure");
  EXPECT_EQ(reported, std::vector<std::string>{"the window broke"});
}

TEST(ControllerEvents, EachKindHasOneNameAndTheVisitorSeesItsRecord) {
  // A set drops duplicates, so equal sizes mean that no two kinds share a name.
  std::set<std::string_view> unique(kEventKinds.begin(), kEventKinds.end());
  EXPECT_EQ(unique.size(), kEventKinds.size());
  EXPECT_EQ(kind_name<event::Live>(), "live");
  // The name can be asked for by type, as above, or from an event held in the variant, which gives
  // the name of the kind it holds at that moment.
  EXPECT_EQ(kind_name(ControllerEvent(event::QueuedBlocked{"x"})), "queued_blocked");
  EXPECT_EQ(page_json(event::QuestionFailed{9001, "Gone."}),
            (Json{{"kind", "question_failed"}, {"id", 9001}, {"text", "Gone."}}));
}

// Every kind filled with the secrets it could carry: no page form holds one.
TEST(ControllerEvents, NoPageFormCarriesTheKeyATokenOrADeviceCode) {
  // Three different texts, so that a failing search tells which of them got into the page form.
  const std::string key = "key-4f1c9e", token = "token-77ab", device = "device-5d0e";
  const Json secretive{{"api_key", key}, {"token", token}};
  // The fold below makes one event for each index of the variant, so a kind added later joins the
  // check by itself. It has to be default constructible for that.
  std::vector<ControllerEvent> all;
  // One of each kind, default made.
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (all.emplace_back(std::in_place_index<I>), ...);
  }
  (std::make_index_sequence<std::variant_size_v<ControllerEvent>>());
  // An event made by default holds nothing that could leak, so the kinds that can carry one of the
  // three texts are filled here. A new kind that carries one needs a branch of its own, or the
  // searches below pass without having tested it.
  for (auto& e : all) {
    if (auto* r = std::get_if<event::SignedIn>(&e))
      r->record = base::AppSettings::signed_in("https://crew.example.org", key);
    if (auto* r = std::get_if<event::BrowserWaiting>(&e)) {
      // Of the two codes only the user code is meant for the page, since the pilot reads it there.
      // The device code must stay inside the program.
      r->device_code = device;
      r->user_code = "WDJB-MJHT";
      r->verify_url = "https://crew.example.org/device";
    }
    if (auto* r = std::get_if<event::Loaded>(&e)) {
      Json pilot = secretive;
      pilot["name"] = "Dana Test";
      r->pilot = crewcentre::Pilot(pilot);
    }
  }
  for (const auto& e : all) {
    // The search runs over the whole dumped text, so a value is found at any depth and under any
    // field name.
    const std::string text = page_json(e).dump();
    EXPECT_EQ(text.find(key), std::string::npos) << text;
    EXPECT_EQ(text.find(token), std::string::npos) << text;
    EXPECT_EQ(text.find(device), std::string::npos) << text;
    EXPECT_EQ(page_json(e)["kind"], kind_name(e));
  }
  // What the page is for is there.
  const ControllerEvent signed_in =
      event::SignedIn{base::AppSettings::signed_in("https://crew.example.org", key)};
  EXPECT_EQ(page_json(signed_in)["url"], "https://crew.example.org");
  const ControllerEvent loaded =
      event::Loaded{crewcentre::Pilot(Json{{"name", "Dana Test"}, {"token", token}}), std::nullopt,
                    std::nullopt, std::nullopt};
  // The whole object is compared, so the token is gone and no other field has been added beside
  // the name.
  EXPECT_EQ(page_json(loaded)["pilot"], (Json{{"name", "Dana Test"}}));
  // The event has five values and its page form has four besides the kind: the device code, the
  // first one, is left out.
  event::BrowserWaiting waiting{device, "WDJB-MJHT", "https://crew.example.org/device", 5, 600};
  EXPECT_EQ(page_json(waiting), (Json{{"kind", "browser_waiting"},
                                      {"user_code", "WDJB-MJHT"},
                                      {"verify_url", "https://crew.example.org/device"},
                                      {"interval", 5.0},
                                      {"expires_in", 600.0}}));
}

TEST(ControllerEvents, EveryPutWakesTheWindowFromTheThreadThatPuts) {
  Rig rig;
  HeadlessController c(rig.services(), false, {});
  // Atomics, because the hook runs on the producer's thread while this thread reads the results.
  std::atomic<int> wakes{0};
  std::atomic<bool> queued_then{false};
  c.events().on_put([&] {
    queued_then = c.events().size() > 0;  // the event is there when the window wakes
    ++wakes;
  });
  std::thread producer([&] { c.log("from a worker"); });
  producer.join();
  EXPECT_EQ(wakes, 1);
  EXPECT_TRUE(queued_then);
  // The hook refers to wakes and queued_then, which are declared after the controller and so end
  // before it. Clearing the hook keeps a late put from touching them.
  c.events().on_put({});
  c.log("no wake");
  EXPECT_EQ(wakes, 1);
}

TEST(ControllerEvents, BaseHandlersKeepTheBoard) {
  Rig rig;
  HeadlessController c(rig.services());
  c.events().put(event::SimConnected{"X-Plane"});
  c.events().put(event::Report{false, "HTTP 503"});
  c.drain();
  State s = c.state();
  EXPECT_EQ(s.sim_name, "X-Plane");
  // The rig's clock is moved by hand, so the stored time can be compared exactly instead of within
  // a tolerance.
  EXPECT_EQ(s.sim_connected_at, rig.clock->monotonic());
  EXPECT_EQ(s.server_ok, false);
  EXPECT_EQ(s.server_detail, "HTTP 503");
  // Five seconds pass between the two reports, so the check of server_at below fails if the second
  // report left the time of the first in place.
  rig.clock->advance(5);
  c.events().put(event::Report{true, ""});
  c.drain();
  s = c.state();
  EXPECT_EQ(s.server_ok, true);
  EXPECT_EQ(s.server_at, rig.clock->monotonic());
  EXPECT_EQ(c.kinds(), (names<event::SimConnected, event::Report, event::Report>()));
}

// ---------------------------------------------------------------- addresses

TEST(ControllerAddresses, OpenUrlOpensOnlyWebAndStoreAddresses) {
  const struct {
    const char* url;
    bool opened;
  } cases[] = {
      {"https://crew.example.org/va/x", true},
      {"  HTTPS://crew.example.org  ", true},
      {"http://127.0.0.1:8080/", true},
      {"ms-windows-store://pdp/?productid=9N", true},
      {"ms-windows-store:", true},
      {"https:///no-host", false},
      {"http:/path-only", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"mailto:ops@example.org", false},
      {"", false},
      {"   ", false},
      {"crew.example.org/no-scheme", false},
      {"https://crew.example.org/a b", false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> opened;
    const bool ok = open_url(c.url, [&](const std::string& u) { opened.push_back(u); });
    EXPECT_EQ(ok, c.opened) << c.url;
    EXPECT_EQ(opened.size(), c.opened ? 1u : 0u) << c.url;
    if (c.opened) {
      EXPECT_EQ(opened[0], std::string(acars::strip(c.url))) << c.url;
    }
  }
  // The browser's own failure is not reported.
  EXPECT_TRUE(open_url("https://x.example",
                       [](const std::string&) { throw SystemFailure("no browser", 2); }));
}

TEST(ControllerAddresses, SiteAndCrewCentrePages) {
  Rig rig;
  // Both slashes at the end are dropped, so that "/terms" and the other paths join with a single
  // one.
  rig.settings(signed_in_record("https://crew.example.org//"));
  HeadlessController c(rig.services());
  EXPECT_EQ(c.site(), "https://crew.example.org");
  EXPECT_EQ(c.terms_url(), "https://crew.example.org/terms");
  EXPECT_EQ(c.booking_page_url(), "https://crew.example.org/dashboard");
  EXPECT_EQ(c.my_aircraft_url(), "https://crew.example.org/help/my-aircraft");

  // With exactly one usable airline the booking page is its routes page; with two the choice is
  // left to the dashboard, while the aircraft page takes the first. A null airline and an empty
  // slug do not count, so the third case has one. Its slug is percent-encoded with the slash kept:
  // "a b/c?" becomes "a%20b/c%3F".
  const struct {
    Json memberships;
    std::string booking_page, aircraft_page;
  } cases[] = {
      {Json::array({Json{{"airline", Json{{"slug", "nva"}}}}}), "/va/nva/routes",
       "/va/nva/my-aircraft"},
      {Json::array(
           {Json{{"airline", Json{{"slug", "nva"}}}}, Json{{"airline", Json{{"slug", "sky"}}}}}),
       "/dashboard", "/va/nva/my-aircraft"},
      {Json::array({Json{{"airline", nullptr}}, Json{{"airline", Json{{"slug", ""}}}},
                    Json{{"airline", Json{{"slug", "a b/c?"}}}}}),
       "/va/a%20b/c%3F/routes", "/va/a%20b/c%3F/my-aircraft"},
      {Json::array(), "/dashboard", "/help/my-aircraft"},
  };
  for (const auto& k : cases) {
    c.set_me(std::make_shared<const crewcentre::Pilot>(Json{{"memberships", k.memberships}}));
    EXPECT_EQ(c.booking_page_url(), "https://crew.example.org" + k.booking_page)
        << k.memberships.dump();
    EXPECT_EQ(c.my_aircraft_url(), "https://crew.example.org" + k.aircraft_page)
        << k.memberships.dump();
  }
}

TEST(ControllerAddresses, OpenLogsMakesTheFolderOrSaysWhereItIs) {
  Rig rig;
  HeadlessController c(rig.services());
  // No text means success. A returned text, as in the second half, is the message to show to the
  // pilot.
  EXPECT_EQ(c.open_logs(), std::nullopt);
  ASSERT_EQ(rig.opened->size(), 1u);
  EXPECT_TRUE(fs::is_directory(rig.opened->front()));

  Rig refused;
  ControllerServices s = refused.services();
  // The opener throws here, and open_logs() has to turn that into a text with the folder and the
  // reason instead of letting the exception reach the window.
  s.opener = [](const std::string&) { throw SystemFailure("No such file or directory", ENOENT); };
  HeadlessController d(std::move(s));
  const auto text = d.open_logs();
  ASSERT_TRUE(text);
  // rfind with position 0 looks at the start only, so this is a test of how the text begins.
  EXPECT_EQ(text->rfind("The flight logs are in ", 0), 0u) << *text;
  EXPECT_NE(text->find("(No such file or directory)."), std::string::npos) << *text;
}

// ---------------------------------------------------------------- hotkey

TEST(ControllerHotkey, RegistersRefusesAndShowsThePanelWithoutAKey) {
  Rig rig;
  rig.registrar = std::make_shared<FakeRegistrar>();
  HeadlessController c(rig.services());

  EXPECT_TRUE(c.use_hotkey("ctrl+alt+v"));
  EXPECT_EQ(rig.feed->hotkey_label(), "Ctrl+Alt+V");
  EXPECT_EQ(c.hotkey_note(), "");
  ASSERT_TRUE(rig.registrar->registered);
  // These are the codes Windows uses: Alt is 1 and Ctrl is 2, together 3, and the key code of V is
  // the letter's own code, 86.
  EXPECT_EQ(rig.registrar->registered->first, 3u | panel::kModNorepeat);
  EXPECT_EQ(rig.registrar->registered->second, 86u);
  rig.registrar->press();
  EXPECT_TRUE(rig.feed->hidden());

  // An empty value succeeds, clears the note and shows the hidden panel again.
  EXPECT_TRUE(c.use_hotkey(""));
  EXPECT_FALSE(rig.feed->hidden());
  EXPECT_EQ(rig.feed->hotkey_label(), "");
  EXPECT_FALSE(rig.registrar->registered);

  // A key that is not accepted at all is refused without a note. The note is kept for a key that
  // could be chosen but that the system would not register.
  EXPECT_FALSE(c.use_hotkey("ctrl+alt+q"));
  EXPECT_EQ(c.hotkey_note(), "");

  rig.registrar->refuse = true;
  // Hidden on purpose before the refusal. With no working shortcut to bring it back, the panel has
  // to be shown again, and the checks below see that it is.
  rig.feed->set_hidden(true);
  EXPECT_FALSE(c.use_hotkey("ctrl+shift+f12"));
  EXPECT_EQ(c.hotkey_note(),
            "Windows refused Ctrl+Shift+F12: another program uses it. Pick another.");
  EXPECT_EQ(rig.feed->hotkey_label(), "");
  EXPECT_FALSE(rig.feed->hidden());

  // The panel can still be hidden through the controller while no shortcut is registered.
  c.toggle_panel();
  EXPECT_TRUE(rig.feed->hidden());
}

TEST(ControllerHotkey, ThisSystemAnswersUnsupportedForAListedKeyOnly) {
  Rig rig;
  HeadlessController c(rig.services());
  EXPECT_FALSE(c.use_hotkey("ctrl+shift+v"));
  EXPECT_EQ(c.hotkey_note(), "The shortcut works on Windows only.");
  // This key is not in the list of choices. The refusal also clears the note the line above left,
  // so an old reason does not stay beside a new choice.
  EXPECT_FALSE(c.use_hotkey("alt+f4"));
  EXPECT_EQ(c.hotkey_note(), "");
  EXPECT_TRUE(c.use_hotkey(""));
}

// ---------------------------------------------------------------- crew centre

TEST(ControllerCrewCentre, AServerMoveRewritesTheAddressAndTellsTheWindow) {
  devcrew().reset();
  Rig rig;
  Json record = signed_in_record(devcrew().https_base());
  record["key"] = "dev-token";
  rig.settings(record);
  HeadlessController c(rig.services(test_identity()));
  // The new address comes as a header on the answer to an ordinary request, so the move is noticed
  // during normal work and not by a call of its own.
  devcrew().script(Json{{"path", "/api/v1/me"}},
                   Json{{"passthrough", true},
                        {"headers", Json{{"X-Norvane-Address", "https://crew.norvane.app"}}}});
  c.api()->me();
  EXPECT_EQ(c.cfg().read_or(&base::AppSettings::url_as_stored, {}), "https://crew.norvane.app");
  EXPECT_EQ(rig.saved()["url"], "https://crew.norvane.app");
  // Only the address changes. The key has to stay in the saved record, or the pilot would be
  // signed out by the move.
  EXPECT_EQ(rig.saved()["key"], "dev-token");
  c.drain();
  ASSERT_EQ(c.kinds(), names<event::Moved>());
  EXPECT_EQ(c.texts<event::Moved>(), std::vector<std::string>{"https://crew.norvane.app"});
}

TEST(ControllerCrewCentre, TheDefaultAddressKnowsItsFormerAddresses) {
  Rig rig;
  rig.settings(signed_in_record(std::string(base::kDefaultUrl)));
  HeadlessController c(rig.services());
  auto client = c.api();
  for (std::string_view old : base::kOldUrls) EXPECT_TRUE(client->same_server(old)) << old;

  Rig other;
  other.settings(signed_in_record());
  HeadlessController d(other.services());
  // The former addresses belong to the default address alone. A client for any other crew centre
  // must not treat them as the same server.
  EXPECT_TRUE(d.api()->old_urls().empty());
}

// ---------------------------------------------------------------- shutdown

TEST(ControllerShutdown, WithoutAWorkerReturnsAtOnceAndClosesTheServices) {
  Rig rig;
  // Signed in, so that a save at shutdown would have something to write.
  rig.settings(Json{{"url", "https://crew.example"}, {"key", "k-1"}, {"sim", "xplane"}});
  HeadlessController c(rig.services());
  ASSERT_TRUE(c.cfg().signed_in());
  const fs::path file = rig.dir.path() / "config.json";
  // Time and content are both compared: the time could miss a write within one step of the file
  // system's clock, and the content would miss a rewrite of the same text.
  const auto written = fs::last_write_time(file);
  const std::string before = rig.saved().dump();
  const auto t0 = std::chrono::steady_clock::now();
  c.shutdown();
  EXPECT_LT(seconds_since(t0), 1.0);
  EXPECT_TRUE(rig.cabin->closed);
  EXPECT_TRUE(rig.voice->closed);
  EXPECT_TRUE(rig.discord->closed);
  EXPECT_EQ(c.events().size(), 0u);
  EXPECT_EQ(fs::last_write_time(file), written);
  EXPECT_EQ(rig.saved().dump(), before);
}

TEST(ControllerShutdown, AWorkerIsAskedToKeepTheFlightAndWaitedFor) {
  Rig rig;
  HeadlessController c(rig.services());
  std::atomic<bool> kept{false};
  StopFlag& stop = c.worker().stop_flag();
  StopFlag& keep = c.worker().keep_flag();
  ASSERT_TRUE(c.worker().launch([&] {
    stop.wait();
    // The result is written only after this pause, so the check of kept fails if shutdown()
    // returns without waiting for the worker.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // saving the flight
    kept = keep.is_set();
  }));
  EXPECT_TRUE(c.worker().tracking());
  // The refused launch reports false and leaves the running worker as it is.
  EXPECT_FALSE(c.worker().launch([] {}));  // one worker at a time
  const auto t0 = std::chrono::steady_clock::now();
  c.shutdown();
  // The worker ends after about 200 ms, so shutdown() has to return when the worker does and not
  // sit out the whole close wait.
  EXPECT_LT(seconds_since(t0), kCloseWaitS);
  EXPECT_TRUE(kept);
  EXPECT_FALSE(c.worker().tracking());
  EXPECT_EQ(c.events().size(), 0u);
}

TEST(ControllerShutdown, ACloseBegunWithoutWaitingCountsTheCloseWaitFromItsStart) {
  Rig rig;
  ControllerServices services = rig.services();
  // Declared before the controller, so it is still there when shutdown hands the thread over. It
  // has to be joined at the end: destroying a std::thread that is still joinable ends the program.
  std::thread left;
  services.left_worker = [&left](std::thread worker) { left = std::move(worker); };
  HeadlessController c(std::move(services));
  // The flags are shared and captured by value because this worker runs on after shutdown has
  // given up on it. It uses the controller's stop and keep flags only before it sets stopped.
  auto release = std::make_shared<StopFlag>();
  auto stopped = std::make_shared<StopFlag>();
  std::atomic<bool> kept{false};
  StopFlag& stop = c.worker().stop_flag();
  StopFlag& keep = c.worker().keep_flag();
  ASSERT_TRUE(c.worker().launch([&stop, &keep, &kept, release, stopped] {
    stop.wait();
    // Read right after the stop flag wakes the worker, with no pause between. So the keep flag has
    // to be set before the stop flag, or a worker could see the stop and drop the flight.
    kept = keep.is_set();
    stopped->set();
    release->wait();  // keeping the flight takes a while
  }));
  const auto t0 = std::chrono::steady_clock::now();
  c.begin_close();
  EXPECT_LT(seconds_since(t0), 0.5) << "the window thread goes on drawing";
  EXPECT_TRUE(stopped->wait_for(5)) << "the worker was asked to stop";
  EXPECT_TRUE(kept);
  EXPECT_TRUE(c.worker().tracking());
  // Uses up two seconds of the close wait before shutdown() is called. A wait that began anew
  // there would bring the total to kCloseWaitS + 2, which is over the limit of kCloseWaitS + 1
  // below.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  c.shutdown();
  const double took = seconds_since(t0);
  // The worker is still held by release, so shutdown has to use the full wait before it leaves the
  // thread. The 0.1 s allows for small differences in timing.
  EXPECT_GE(took, kCloseWaitS - 0.1);
  EXPECT_LT(took, kCloseWaitS + 1) << "the wait counts from the close's start";
  release->set();
  ASSERT_TRUE(left.joinable()) << "the worker was left behind";
  left.join();
  // The short jobs shutdown had no time left for end on their own.
  EXPECT_TRUE(wait_for_daemons(10));
}

TEST(ControllerShutdown, AWorkerPastTheCloseWaitIsLeftBehind) {
  Rig rig;
  ControllerServices services = rig.services();
  std::thread left;
  services.left_worker = [&left](std::thread worker) { left = std::move(worker); };
  // Held by pointer so that the controller can be destroyed in the middle of the test while its
  // worker still runs.
  auto c = std::make_unique<HeadlessController>(std::move(services));
  auto release = std::make_shared<StopFlag>();
  auto finished = std::make_shared<StopFlag>();
  // Unlike the workers above, this one does not look at the stop flag. It captures nothing of the
  // controller, since it has to finish after the controller is gone.
  c->worker().launch([release, finished] {
    release->wait();  // a network call that cannot be interrupted
    finished->set();
  });
  const auto t0 = std::chrono::steady_clock::now();
  c->shutdown();
  const double took = seconds_since(t0);
  EXPECT_GE(took, kCloseWaitS - 0.1);
  EXPECT_LT(took, kCloseWaitS + 2);
  // Destroyed before release is set, so the worker's last steps run without a controller. The
  // thread itself is now held by left.
  c.reset();  // the window is gone; the worker runs on
  release->set();
  EXPECT_TRUE(finished->wait_for(5));
  ASSERT_TRUE(left.joinable()) << "the worker was left behind";
  left.join();
  // The short jobs shutdown had no time left for end on their own.
  EXPECT_TRUE(wait_for_daemons(10));
}

// ---------------------------------------------------------------- threads

TEST(ControllerThreads, ProducersNeverBlockAndNothingIsLostOrReordered) {
  Rig rig;
  HeadlessController c(rig.services(), false, {});
  constexpr int kThreads = 6, kEach = 500;
  std::vector<std::vector<int>> got(kThreads);
  // The event only serves as a carrier here: received holds the producer's number and total its
  // count. The lists need no lock, because handlers run on the thread that drains.
  c.also = [&](const ControllerEvent& e) {
    visit_event(e, [&](const event::UpdateProgress& v) {
      got[v.received].push_back(static_cast<int>(v.total));
    });
  };
  std::atomic<int> running{kThreads};
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t)
    producers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) c.events().put(event::UpdateProgress{t, i});
      --running;
    });
  while (running > 0) c.drain();
  for (auto& p : producers) p.join();
  // A producer counts itself off after its last put, so the loop above can end with events still
  // queued. This drain, after the joins, takes what is left.
  c.drain();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(got[t].size(), static_cast<std::size_t>(kEach));
    // Order is checked within each producer only. How the six streams mix in the queue is left
    // open.
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(got[t][i], i);
  }
}

TEST(ControllerThreads, SettingsWritersNeverOverwriteEachOther) {
  Rig rig;
  rig.settings(signed_in_record());
  HeadlessController c(rig.services());
  constexpr int kThreads = 4, kEach = 50;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Each writer raises a sequence of its own: a lost update would leave one behind.
        c.cfg().update([&](base::AppSettings& rec) {
          rec.raise_manifest_seq({{"w" + std::to_string(t), i}});
          // True for 0, 10, 20, 30 and 40 only, so changes with and without a request to save are
          // mixed. The last number, 49, is certain to be in the file only after the save() that
          // follows the joins.
          return i % 10 == 0;
        });
        // The change is made inside update_state() so that reading and writing the counter are one
        // step. With a separate read and write, two threads could both go from 7 to 8 and a point
        // would be lost.
        c.update_state([&](State& s) { ++s.points; });
        (void)c.state();
      }
    });
  for (auto& w : writers) w.join();
  c.cfg().save();
  const Json saved = rig.saved();
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(saved["manifest_seq"]["w" + std::to_string(t)], kEach - 1);
  // Four threads with 50 additions each have to give exactly 200.
  EXPECT_EQ(c.state().points, kThreads * kEach);
}

}  // namespace
}  // namespace acars::flight::test
