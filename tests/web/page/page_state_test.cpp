#include "acars/web/page/page_state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>

#include "acars/base/lang.hpp"
#include "tests/flight/headless_controller.hpp"
#include "tests/support/test_paths.hpp"

namespace acars::web {
namespace {

using flight::test::HeadlessController;
using flight::test::Rig;

// Each key's JSON type, one level deep, and the settings block's the same way: what the page
// may rely on in every screen.
Json shape_of(const Json& state) {
  const auto type = [](const Json& v) { return std::string(v.type_name()); };
  Json out = Json::object();
  for (const auto& [key, value] : state.items()) out[key] = type(value);
  Json settings = Json::object();
  for (const auto& [key, value] : state.at("settings").items()) settings[key] = type(value);
  out["settings"] = std::move(settings);
  return out;
}

Json golden(const std::string& screen) {
  std::ifstream in(std::string(test_paths::test_data()) + "/state_" + screen + ".json");
  std::stringstream text;
  text << in.rdbuf();
  return parse_json(text.str());
}

const Json kBooking = parse_json(R"({"id": 4711, "flight_number": "NVA123",
  "airline": {"name": "Norvane Air", "slug": "norvane-air"}, "pilot_id": "NVA001",
  "departure": {"icao": "EDDF", "name": "Frankfurt", "lat": 50.0333, "lon": 8.5706},
  "arrival": {"icao": "EGLL", "name": "London Heathrow", "lat": 51.4706, "lon": -0.4619},
  "aircraft": {"type": "A320", "registration": "D-ANVA"}, "weight_unit": "lb"})");

class PageState : public ::testing::Test {
 protected:
  void SetUp() override {
    base::use("en");
    w.prompts = &prompts;
    w.shots = &shots;
    w.platform = "linux";
  }

  void sign_in() { rig.settings(Json{{"url", "https://crew.example"}, {"key", "dev-token"}}); }
  Json state(HeadlessController& c) { return snapshot(c, w, 100.0, 1797336000.0); }

  Rig rig;
  Prompts prompts;
  OneShots shots;
  WindowFields w;
};

void expect_keys(const Json& state) {
  ASSERT_EQ(state.size(), kPageStateKeys.size());
  std::size_t i = 0;
  for (const auto& [key, value] : state.items()) EXPECT_EQ(key, kPageStateKeys[i++]);
}

TEST_F(PageState, SignedOutShowsTheSignInWithNothingToCheck) {
  HeadlessController c(rig.services());
  const Json s = state(c);
  expect_keys(s);
  EXPECT_EQ(s["screen"], "signin");
  EXPECT_EQ(s["signed_in"], false);
  EXPECT_EQ(s["checklist"], Json::array());
  EXPECT_EQ(s["ready"], false);
  EXPECT_EQ(s["airline_live"], nullptr);
  EXPECT_EQ(s["weight_unit"], "kg");
  EXPECT_EQ(shape_of(s), golden("signin"));
}

TEST_F(PageState, BeforeTheFirstLoadAnswersTheScreenIsLoading) {
  sign_in();
  HeadlessController c(rig.services());
  const Json s = state(c);
  EXPECT_EQ(s["screen"], "loading");
  EXPECT_EQ(s["signed_in"], true);
  EXPECT_EQ(s["checklist"], Json::array());
  EXPECT_EQ(s["settings"]["server"], "https://crew.example");
  EXPECT_EQ(shape_of(s), golden("loading"));
}

TEST_F(PageState, WithoutABookingTheScreenIsNoneAndTheChecklistHasItsThreeRows) {
  sign_in();
  HeadlessController c(rig.services());
  c.update_state([](flight::State& st) {
    st.signed_in = true;
    st.name = "Dana Test";
    st.server_ok = true;
    st.sim_checking = false;
  });
  w.live_answer =
      std::make_shared<const Json>(parse_json(R"({"airline": "Norvane Air", "flights": []})"));
  const Json s = state(c);
  EXPECT_EQ(s["screen"], "none");
  ASSERT_EQ(s["checklist"].size(), 3u);
  EXPECT_EQ(s["checklist"][0], parse_json(R"({"ok": true, "title": "Signed in",
                                               "detail": "Dana Test"})"));
  EXPECT_EQ(s["checklist"][2]["title"], "Not found yet: start the simulator");
  EXPECT_EQ(s["ready"], false);
  EXPECT_EQ(s["me"], parse_json(R"({"name": "Dana Test", "initials": "DT", "airlines": []})"));
  EXPECT_EQ(s["airline_live"], parse_json(R"({"airline": "Norvane Air", "flights": [],
                                               "map": null})"));
  EXPECT_EQ(shape_of(s), golden("none"));
}

TEST_F(PageState, ABookingWithoutAFlightPlanIsStillReady) {
  sign_in();
  HeadlessController c(rig.services());
  c.update_state([](flight::State& st) {
    st.signed_in = true;
    st.name = "Dana Test";
    st.sim_name = "X-Plane";
  });
  c.set_booking(flight::test::booked(kBooking));
  const auto id = prompts.tell("Saved.");
  prompts.ask("Second?", {});
  w.text_size = "large";
  w.text_scale = 1.15;
  const Json s = state(c);
  EXPECT_EQ(s["screen"], "pre");
  EXPECT_EQ(s["weight_unit"], "lb");
  EXPECT_EQ(s["checklist"][0]["detail"], "Dana Test · Norvane Air · NVA001");
  EXPECT_EQ(s["checklist"][2], parse_json(R"({"ok": true, "title": "Simulator found",
                                               "detail": "X-Plane"})"));
  EXPECT_EQ(s["checklist"][3], parse_json(R"({"ok": true,
      "title": "Flight loaded from your booking", "detail": "NVA123 · A320 D-ANVA"})"));
  EXPECT_EQ(s["checklist"].back()["optional"], true);
  EXPECT_EQ(s["ready"], true);
  EXPECT_EQ(s["prompt"]["id"], id);
  EXPECT_EQ(s["settings"]["text_size"], "large");
  EXPECT_EQ(s["text_scale"], 1.15);
  EXPECT_EQ(s["pills"]["sim"]["text"], "X-Plane");
  EXPECT_EQ(shape_of(s), golden("pre"));
}

TEST_F(PageState, TheSummaryShowsUntilTheNextFlightIsTracked) {
  sign_in();
  HeadlessController c(rig.services());
  c.update_state([](flight::State& st) { st.signed_in = true; });
  c.set_booking(flight::test::booked(kBooking));
  w.summary = parse_json(R"({"kind": "queued", "text": "Saved"})");
  Json s = state(c);
  EXPECT_EQ(s["screen"], "summary");
  EXPECT_EQ(s["summary"]["kind"], "queued");
  EXPECT_EQ(s["flight"], nullptr);
  EXPECT_EQ(shape_of(s), golden("summary"));

  StopFlag& stop = c.worker().stop_flag();
  ASSERT_TRUE(c.worker().launch([&stop] { stop.wait(); }));
  w.started_mono = 40.0;
  w.started_wall = 1797336000.0;
  s = state(c);
  stop.set();
  EXPECT_EQ(s["screen"], "live");
  EXPECT_EQ(s["tracking"], true);
  EXPECT_EQ(s["summary"], nullptr);
  EXPECT_EQ(s["pills"]["rec"], 60);
  EXPECT_EQ(s["flight"]["elapsed"], 60);
  EXPECT_EQ(s["flight"]["phase_label"], "Waiting for the simulator…");
  EXPECT_EQ(shape_of(s), golden("live"));
}

// The text the window sends is byte for byte the page state's compact text: signed out, and
// signed in with a booking, a live map (kept views and fresh ones), a chat and a log longer than
// the page shows.
TEST_F(PageState, TheStateTextIsTheSnapshotsCompactText) {
  const auto same = [&](HeadlessController& c) {
    const std::string text = snapshot_text(c, w, 100.0, 1797336000.0);
    EXPECT_EQ(text, to_text(state(c), {.compact = true}));
    EXPECT_EQ(parse_json(text), state(c));
  };
  {
    HeadlessController c(rig.services());
    same(c);
  }
  sign_in();
  HeadlessController c(rig.services());
  c.update_state([](flight::State& st) {
    st.signed_in = true;
    st.name = "Dana Test";
    st.sim_name = "X-Plane";
  });
  c.set_booking(flight::test::booked(kBooking));
  same(c);
  for (int i = 0; i < 130; ++i) {
    w.chat.push_back(
        {{"id", i}, {"from", "Dispatch \"ops\""}, {"text", "Gr\u00fc\u00df " + std::to_string(i)}});
  }
  for (int i = 0; i < 320; ++i)
    w.log.emplace_back("12:00:0" + std::to_string(i % 10), "Line \n" + std::to_string(i));
  w.live_answer = std::make_shared<const Json>(parse_json(R"({"airline": {"name": "Norvane Air"},
    "flights": [{"id": 1, "flight": "NVA1", "lat": 50.1, "lon": 8.2, "phase": "cruise"},
                {"id": 2, "flight": "NVA2", "lat": "x", "lon": 8.2}],
    "map_file": "https://maps.example/a.pmtiles"})"));
  same(c);
  LiveViews views;
  w.live_views = &views;
  same(c);
  same(c);
  EXPECT_FALSE(state(c)["airline_live"].is_null());
  w.live_answer = std::make_shared<const Json>(parse_json(R"({"flights": "none"})"));
  same(c);
  EXPECT_TRUE(state(c)["airline_live"].is_null());
}

}  // namespace
}  // namespace acars::web
