// The EFB inside the web window without its browser: whether it is offered, the home page and
// outside pages as they load, the rail and its badge, the one-time code form, the load wait,
// addresses that leave the program and the error page.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "acars/common/clock.hpp"
#include "acars/web/bridge.hpp"
#include "tests/crewcentre/devcrew_fixture.hpp"
#include "tests/support/test_paths.hpp"
#include "tests/web/web_test_support.hpp"

namespace acars::web {
namespace {

using crewcentre::test::devcrew;
using test::WebRig;

// The local page's address without a fragment; the tests add "#flight" or "#map" to name a page
// inside it.
constexpr const char* kHome = "http://127.0.0.1:42001/index.html";
constexpr const char* kSite = "https://crew.example";

Json member(const std::string& slug, const Json& efb) {
  Json airline{{"slug", slug}};
  // A null leaves the switch out of the record altogether, which is a different case from a switch
  // that is false.
  if (!efb.is_null()) airline["efb"] = efb;
  return {{"airline", airline}, {"pilot_id", "P1"}};
}

// Takes the memberships by value and moves them into the record; an empty list makes a pilot
// without an airline.
std::shared_ptr<const crewcentre::Pilot> pilot_of(Json memberships) {
  return std::make_shared<const crewcentre::Pilot>(Json{{"memberships", std::move(memberships)}});
}

std::shared_ptr<const tracking::Booking> booking_of(const std::string& slug) {
  Json record{{"id", 4711}, {"flight_number", "NVA1"}};
  // Without a slug the booking has no airline record at all, not one with an empty name.
  if (!slug.empty()) record["airline"] = {{"slug", slug}};
  return std::make_shared<const tracking::Booking>(std::move(record));
}

std::filesystem::path page_files() {
  // Taken from the source tree through a build macro, so the tests use the current page files
  // whatever folder they are run from.
  return std::filesystem::path(ACARS_SOURCE_DIR) / "acars/webui";
}

// Whether some script the window ran holds `part`.
bool ran_with(const test::RecordingWindow& window, const std::string& part) {
  for (const auto& s : window.scripts_copy())
    if (s.find(part) != std::string::npos) return true;
  return false;
}

// An app signed in to kSite whose pilot flies for an airline with the EFB on, the home page
// loaded.
struct EfbRig {
  // The order matters: the settings come before the app is opened, and the home page is loaded
  // last, so that any later page is judged against it. The membership has no switch, which counts
  // as the EFB being on.
  EfbRig() {
    w.rig.settings({{"url", kSite}, {"key", "k"}});
    w.open();
    w.app->set_page_folder(page_files());
    w.app->set_me(pilot_of(Json::array({member("nva", Json())})));
    w.app->page_loaded(kHome);
  }
  WebRig w;
};

TEST(WebEfb, OfferedWhenAMembershipKeepsItOnAndIsTheBookingsAirline) {
  struct Case {
    const char* what;
    Json memberships;
    std::string booking_slug;  // empty: no booking
    bool on;
  };
  // Without a booking, one membership with the EFB on is enough. With a booking, its airline alone
  // decides, so having it on at "b" does not help a booking of "a", and a booking of "c", where
  // the pilot has no membership, gives no EFB.
  const Case cases[] = {
      {"a missing switch counts as on", Json::array({member("nva", Json())}), "", true},
      {"only false is off", Json::array({member("nva", 0)}), "", true},
      {"switched off", Json::array({member("nva", false)}), "", false},
      {"no airline at all", Json::array(), "", false},
      {"one of two on", Json::array({member("a", false), member("b", true)}), "", true},
      {"the booking's airline has it off", Json::array({member("a", false), member("b", true)}),
       "a", false},
      {"the booking's airline has it on", Json::array({member("a", false), member("b", true)}), "b",
       true},
      {"no membership of the booking's airline", Json::array({member("a", true)}), "c", false},
  };
  WebRig w;
  auto& app = w.open();
  EXPECT_FALSE(app.efb_on()) << "nobody signed in";
  for (const Case& c : cases) {
    app.set_me(pilot_of(c.memberships));
    // The null takes away the booking of the row before, which would otherwise decide this row
    // too.
    app.set_booking(c.booking_slug.empty() ? nullptr : booking_of(c.booking_slug));
    EXPECT_EQ(app.efb_on(), c.on) << c.what;
  }
}

TEST(WebEfb, AddressesOfTheProgramAndTheCrewCentreStayAndOthersLeave) {
  EfbRig r;
  struct Case {
    const char* address;
    bool leaves;
  };
  // Host names are compared without regard to case, and a subdomain belongs to the crew centre if
  // the match begins at a dot: "efb.crew.example" stays and "notcrew.example" leaves. Beginning
  // with the crew centre's name is not enough. This computer stays on any port, and addresses such
  // as mailto do not count as leaving.
  const Case cases[] = {
      {"https://crew.example/efb", false},      {"https://CREW.example/efb", false},
      {"https://efb.crew.example/page", false}, {"http://127.0.0.1:42001/index.html#map", false},
      {"http://localhost:8080/", false},        {"https://elsewhere.example/page", true},
      {"https://notcrew.example/", true},       {"https://crew.example.evil.example/", true},
      {"mailto:ops@elsewhere.example", false},  {"data:text/html,hello", false},
  };
  for (const Case& c : cases) EXPECT_EQ(r.w.app->leaves_app(c.address), c.leaves) << c.address;
}

TEST(WebEfb, TheFirstLocalPageIsHomeAndAnOutsidePageShutsTheBridgeAndGetsTheRail) {
  WebRig w;
  w.rig.settings({{"url", kSite}, {"key", "k"}});
  auto& app = w.open();
  app.set_page_folder(page_files());
  Bridge bridge(app);
  // True lets the window go on to the address. The first local page is remembered as home, which
  // the rail later gives as its way back.
  EXPECT_TRUE(app.navigation_starting(kHome)) << "the first local page";
  EXPECT_FALSE(app.outside_page_shown());
  // The fragment is ignored when the page is compared with home, so moving between the pages
  // inside it does not count as leaving.
  app.page_loaded(std::string(kHome) + "#flight");
  EXPECT_FALSE(app.outside_page_shown());
  EXPECT_TRUE(bridge.run("state", Json::array()).is_object());
  EXPECT_TRUE(w.window->scripts_copy().empty()) << "no rail on the home page";

  // A crew-centre page: marked at once, before it loads.
  EXPECT_TRUE(app.navigation_starting("https://crew.example/efb/briefing"));
  EXPECT_TRUE(app.outside_page_shown());
  // The bridge answers null as soon as the navigation starts, so no script of the outside page can
  // make a page call, not even while it loads.
  EXPECT_TRUE(bridge.run("state", Json::array()).is_null());
  app.page_loaded("https://crew.example/efb/briefing");
  EXPECT_TRUE(app.outside_page_shown());
  const Json rail = app.efb_rail();
  EXPECT_EQ(rail["home"], kHome);
  EXPECT_EQ(rail["rtl"], false);
  std::vector<std::string> names;
  // The first element of each rail item is its name and the second its label, as the script
  // checked below shows.
  for (const Json& item : rail["items"]) names.push_back(item[0].get<std::string>());
  EXPECT_EQ(names, (std::vector<std::string>{"flight", "map", "dispatch", "efb", "log", "sim",
                                             "settings"}))
      << "no cockpit without a shared cockpit";
  ASSERT_TRUE(ran_with(*w.window, "window.norvaneRail = function"));
  // The call stands on its own line after the function it needs and carries the rail's data as
  // JSON.
  EXPECT_TRUE(ran_with(*w.window, "\nnorvaneRail({\"items\":[[\"flight\",\"Flight\"]"));
  EXPECT_EQ(w.window->under_lock.load(), 0);

  // Back home through the rail.
  app.page_loaded(std::string(kHome) + "#dispatch");
  EXPECT_FALSE(app.outside_page_shown());
  // Loading the home page opens the bridge again, with no new bridge needed.
  EXPECT_TRUE(bridge.run("state", Json::array()).is_object());
}

TEST(WebEfb, ALinkThatLeavesGoesToTheBrowserAndTheWindowKeepsItsPage) {
  EfbRig r;
  auto& app = *r.w.app;
  // False stops the window from going there. The address reaches the browser whole, with its
  // fragment.
  EXPECT_FALSE(app.navigation_starting("https://elsewhere.example/page#top"));
  EXPECT_EQ(*r.w.rig.opened, std::vector<std::string>{"https://elsewhere.example/page#top"});
  EXPECT_FALSE(app.outside_page_shown()) << "the home page stays, and so does its bridge";
  // A mail address is left for the window to deal with, so the list of opened addresses does not
  // grow.
  EXPECT_TRUE(app.navigation_starting("mailto:ops@elsewhere.example"));
  EXPECT_EQ(r.w.rig.opened->size(), 1U);
}

// One round of the loop, then its window calls, as the loop runs them.
void web_round(WebApp& app, const FakeClock& clock) {
  {
    // The inner scope gives up the lock before the window calls run. A step changes the app's
    // state under the lock and leaves its window calls waiting, so without the second half a test
    // would see no page loaded.
    std::lock_guard lock(app.lock());
    app.step(clock.monotonic());
  }
  app.run_window_calls();
}

// An app signed in to the development crew centre, the home page loaded, the EFB opened: the
// link the crew centre gave is what the window was asked to load.
struct OpenedEfb {
  // Follows the whole opening: the request goes out, the crew centre answers, and a round of the
  // loop turns the answer into a load. If no load comes in time the link stays empty, so each test
  // has to check what it needs of it.
  OpenedEfb() {
    devcrew().reset();
    w.rig.settings({{"url", devcrew().https_base()}, {"key", "dev-token"}});
    w.open(w.rig.services(crewcentre::test::test_identity()));
    w.app->set_page_folder(page_files());
    w.app->set_me(pilot_of(Json::array({member("norvane-air", Json())})));
    w.app->set_booking(booking_of("norvane-air"));
    w.app->page_loaded(kHome);
    w.app->open_efb();
    // Busy from the moment of the call, before any answer. This is an expectation because a fatal
    // assertion cannot be used in a constructor.
    EXPECT_TRUE(w.app->efb_busy());
    // The limit is in real time because a real request is under way. The app itself sees the rig's
    // clock, which stands still here, so the load wait is not used up by a slow answer.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (w.window->loads_copy().empty() && std::chrono::steady_clock::now() < until) {
      web_round(*w.app, *w.rig.clock);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto loads = w.window->loads_copy();
    if (!loads.empty()) link = loads.front();
  }
  WebRig w;
  std::string link;
};

TEST(WebEfb, OpeningFetchesTheOneTimeLinkAndItsCodeFormIsSubmittedOnce) {
  OpenedEfb e;
  auto& app = *e.w.app;
  // The code in the link is what the form must later send, and the airline is the one of the
  // booking.
  ASSERT_EQ(e.link, devcrew().https_base() + "/efb/app?code=efb-1&airline=norvane-air");
  EXPECT_FALSE(app.efb_busy());
  EXPECT_TRUE(app.outside_page_shown()) << "shut before the page loads";

  // The fragment must not keep the page from being recognised as the link's own.
  app.page_loaded(e.link + "#top");
  std::vector<std::string> confirms;
  for (const auto& s : e.w.window->scripts_copy())
    if (s.find("HTMLFormElement.prototype.submit") != std::string::npos) confirms.push_back(s);
  ASSERT_EQ(confirms.size(), 1U);
  // The code is handed to the script as its argument, quoted as a text.
  EXPECT_NE(confirms[0].find(R"(})("efb-1");)"), std::string::npos) << confirms[0];
  // The crew centre's next page, and the link's page again: no second confirmation.
  app.page_loaded(devcrew().https_base() + "/efb");
  // The code works once, so sending the form again from the same page would fail. The count must
  // stay at one.
  app.page_loaded(e.link);
  int after = 0;
  for (const auto& s : e.w.window->scripts_copy())
    if (s.find("HTMLFormElement.prototype.submit") != std::string::npos) ++after;
  EXPECT_EQ(after, 1);
}

TEST(WebEfb, AnEfbPageThatDoesNotLoadIn30SecondsIsToldAndTheHomePageComesBack) {
  OpenedEfb e;
  auto& app = *e.w.app;
  ASSERT_FALSE(e.link.empty());
  // 29 seconds is still within the wait, and the 2 more below make 31, just past it. The clock is
  // moved by hand, so the test takes no such time.
  e.w.rig.clock->advance(29);
  web_round(app, *e.w.rig.clock);
  EXPECT_EQ(app.prompts().first(), nullptr);
  e.w.rig.clock->advance(2);
  web_round(app, *e.w.rig.clock);
  const Prompt* told = app.prompts().first();
  ASSERT_NE(told, nullptr);
  EXPECT_EQ(told->text, "The EFB didn't open. Check your internet connection and try again.");
  // The window is sent home at the flight page, where the prompt can be seen.
  EXPECT_EQ(e.w.window->loads_copy().back(), std::string(kHome) + "#flight");
  e.w.rig.clock->advance(60);
  web_round(app, *e.w.rig.clock);
  // The two loads are the link and the way home. Another minute adds none, so the wait must end
  // once it has been reported.
  EXPECT_EQ(e.w.window->loads_copy().size(), 2U) << "told once";
}

TEST(WebEfb, AFailedOutsidePageGetsTheErrorPageUnlessTheFailureIsIgnored) {
  OpenedEfb e;
  auto& app = *e.w.app;
  // A cancelled load and an unknown reason are passed over: the window stays as it is and no error
  // page replaces it.
  app.navigation_failed("OperationCanceled");
  app.navigation_failed("Unknown");
  EXPECT_TRUE(e.w.window->htmls_copy().empty());
  app.navigation_failed("ERR_CONNECTION_REFUSED");
  const auto pages = e.w.window->htmls_copy();
  ASSERT_EQ(pages.size(), 1U);
  EXPECT_NE(pages[0].find("ERR_CONNECTION_REFUSED"), std::string::npos);
  // The address on the error page has no one-time code, unlike the link that failed, so it can be
  // used again.
  EXPECT_NE(pages[0].find(devcrew().https_base() + "/efb?airline=norvane-air"), std::string::npos);
  // At home, a failure is the home page's own affair.
  app.page_loaded(kHome);
  app.navigation_failed("ERR_CONNECTION_REFUSED");
  EXPECT_EQ(e.w.window->htmls_copy().size(), 1U);
}

TEST(WebEfb, WithoutTheEfbOrAWindowNothingOpensInTheWindow) {
  EfbRig r;
  auto& app = *r.w.app;
  app.set_me(pilot_of(Json::array({member("nva", false)})));
  app.open_efb();
  EXPECT_FALSE(app.efb_busy());
  app.set_me(pilot_of(Json::array({member("nva", Json())})));
  // The membership allows the EFB again, so the missing window is now the one reason left. The
  // call has to return without using it or staying busy.
  app.set_window(nullptr);
  app.open_efb();
  EXPECT_FALSE(app.efb_busy());
  EXPECT_FALSE(app.outside_page_shown());
}

TEST(WebEfb, APromptWhileTheEfbIsShownBringsTheHomePageBackAtTheFlightPage) {
  EfbRig r;
  auto& app = *r.w.app;
  app.navigation_starting("https://crew.example/efb");
  app.page_loaded("https://crew.example/efb");
  app.tell("Dispatch: gate changed");
  // The prompt has only asked for the load; the window gets it when the waiting calls run.
  app.run_window_calls();
  EXPECT_EQ(r.w.window->loads_copy(), std::vector<std::string>{std::string(kHome) + "#flight"});
  // An unknown page name leads to the flight page, which is why "#flight" is in the list twice.
  // The window here reports no loaded page by itself, so the app still takes the outside page as
  // shown and loads again for each call.
  app.show_acars("nowhere");
  app.show_acars("map");
  app.run_window_calls();
  EXPECT_EQ(r.w.window->loads_copy(), (std::vector<std::string>{std::string(kHome) + "#flight",
                                                                std::string(kHome) + "#flight",
                                                                std::string(kHome) + "#map"}));
  // At home, nothing is loaded again.
  app.page_loaded(kHome);
  // The home page can change its own page, so loading it again would be needless, and the count
  // stays at three.
  app.show_acars("map");
  app.run_window_calls();
  EXPECT_EQ(r.w.window->loads_copy().size(), 3U);
}

TEST(WebEfb, AMessageOnTheGroundBringsTheHomePageBackAndTheRailsBadgeFollowsTheCount) {
  EfbRig r;
  auto& app = *r.w.app;
  const auto badges = [&] {
    std::vector<std::string> out;
    // Keeps the scripts that begin with the badge call, so the script that draws the rail is not
    // counted. The test for the function at its start makes the call harmless on a page without
    // the rail.
    for (const auto& s : r.w.window->scripts_copy())
      if (s.rfind("window.norvaneRailUnread && norvaneRailUnread(", 0) == 0) out.push_back(s);
    return out;
  };
  app.navigation_starting("https://crew.example/efb");
  app.page_loaded("https://crew.example/efb");
  web_round(app, *r.w.rig.clock);
  EXPECT_TRUE(badges().empty()) << "the rail was drawn with the count";
  app.events().put(flight::event::Message{Json{{"text", "Gate B12"}, {"from", "Ops"}}});
  web_round(app, *r.w.rig.clock);
  EXPECT_EQ(badges(), std::vector<std::string>{"window.norvaneRailUnread && norvaneRailUnread(1)"});
  // The message is also shown as a prompt, so the same event that moves the badge sends the window
  // home. No page load is reported yet, so the outside page still counts as shown in the next
  // round.
  EXPECT_EQ(r.w.window->loads_copy(), std::vector<std::string>{std::string(kHome) + "#flight"});
  web_round(app, *r.w.rig.clock);
  EXPECT_EQ(badges().size(), 1U) << "an unchanged count runs nothing";
  app.page_loaded(kHome);
  // The unread count rises again, but with the home page loaded the change must not run a script.
  app.events().put(flight::event::Message{Json{{"text", "Push approved"}, {"from", "Ops"}}});
  web_round(app, *r.w.rig.clock);
  EXPECT_EQ(badges().size(), 1U) << "no rail at home";
}

}  // namespace
}  // namespace acars::web
