#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "acars/common/thread.hpp"
#include "acars/panel/panel_feed.hpp"
#include "tests/crewcentre/devcrew_fixture.hpp"

namespace acars::panel {
namespace {

using crewcentre::test::devcrew;

const char* const kTickPath = "/api/v1/efb/checklist/tick";

// A checklist of the crew centre: one open phase of two items, one phase of one item.
Json crew_checklist(bool filed = false) {
  return Json{{"state", "ok"},
              {"title", "A320 normal"},
              {"type", "A320"},
              {"filed", filed},
              {"finish_until", filed ? "2026-12-15T12:00:00Z" : ""},
              {"phases", Json::array({Json{{"key", "before_start"},
                                           {"title", "Before start"},
                                           {"open", false},
                                           {"items", Json::array({Json{{"key", "before_start:1"},
                                                                       {"id", "it-1"},
                                                                       {"c", "Doors"},
                                                                       {"r", "Closed"},
                                                                       {"ticked", false}},
                                                                  Json{{"key", "before_start:2"},
                                                                       {"c", "Beacon"},
                                                                       {"r", "On"},
                                                                       {"ticked", true}}})}},
                                      Json{{"key", "after_landing"},
                                           {"title", "After landing"},
                                           {"open", true},
                                           {"items", Json::array({Json{{"key", "after_landing:1"},
                                                                       {"id", "it-9"},
                                                                       {"c", "Flaps"},
                                                                       {"r", "Up"},
                                                                       {"ticked", false}}})}}})}};
}

// Jobs the bridge starts, held until the test runs them.
class HeldJobs {
 public:
  Spawn spawn() {
    return [this](std::string name, std::function<void()> job) {
      std::lock_guard lock(mu_);
      jobs_.emplace_back(std::move(name), std::move(job));
    };
  }
  // Runs the oldest job of that name; false when there is none.
  bool run(const std::string& name) {
    std::function<void()> job;
    {
      std::lock_guard lock(mu_);
      auto it = std::find_if(jobs_.begin(), jobs_.end(), [&](auto& j) { return j.first == name; });
      if (it == jobs_.end()) return false;
      job = std::move(it->second);
      jobs_.erase(it);
    }
    job();
    return true;
  }
  std::size_t count(const std::string& name) {
    std::lock_guard lock(mu_);
    return std::count_if(jobs_.begin(), jobs_.end(), [&](auto& j) { return j.first == name; });
  }

 private:
  std::mutex mu_;
  std::deque<std::pair<std::string, std::function<void()>>> jobs_;
};

class EfbBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    devcrew().reset();
    devcrew().set_state(Json{{"checklist", crew_checklist()}});
  }
  // A bridge on real threads ends them by itself; they are joined here, not at exit.
  void TearDown() override { EXPECT_TRUE(wait_for_daemons(10)); }
  ClientSource client_source() {
    return [this]() -> std::shared_ptr<crewcentre::CrewCentre> {
      if (!signed_in) return nullptr;
      return std::make_shared<crewcentre::CrewCentre>(devcrew().https_base(), token,
                                                      crewcentre::test::test_identity(), 5.0);
    };
  }
  BookingSource booking_source() {
    return [this]() -> std::optional<long long> {
      const long long b = booking.load();
      if (b == 0) return std::nullopt;
      return b;
    };
  }
  std::unique_ptr<CachedEfbBridge> make(Spawn spawn) {
    return std::make_unique<CachedEfbBridge>(client_source(), booking_source(), clock, EfbTiming{},
                                             std::move(spawn));
  }
  // The bridge, fetched once.
  std::unique_ptr<CachedEfbBridge> loaded() {
    auto b = make(jobs.spawn());
    b->view();
    b->refresh();
    return b;
  }
  static bool item_ticked(const Json& view, std::string_view key) {
    for (const Json& ph : view["checklist"]["phases"])
      for (const Json& it : ph["items"])
        if (it["key"] == key) return it["ticked"].get<bool>();
    throw std::runtime_error("no item " + std::string(key));
  }
  static Json crew_item(std::string_view key) {
    const Json state = devcrew().state();
    for (const Json& ph : state["checklist"]["phases"])
      for (const Json& it : ph["items"])
        if (it["key"] == key) return it;
    throw std::runtime_error("no item " + std::string(key));
  }
  static std::vector<Json> tick_bodies() {
    std::vector<Json> out;
    const Json all = devcrew().requests();
    for (const Json& r : all)
      if (r["path"] == kTickPath) out.push_back(r["body"]);
    return out;
  }

  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  HeldJobs jobs;
  std::atomic<bool> signed_in{true};
  std::string token = "dev-token";
  std::atomic<long long> booking{4711};
};

TEST_F(EfbBridgeTest, FirstViewIsLoadingThenTheFetchedCopy) {
  auto bridge = make(jobs.spawn());
  EXPECT_EQ(bridge->view(), (Json{{"state", "loading"}}));
  EXPECT_EQ(jobs.count("panel-efb"), 1u);
  EXPECT_TRUE(bridge->refreshing());
  bridge->refresh();
  const Json v = bridge->view();
  EXPECT_EQ(jobs.count("panel-efb"), 1u) << "a running thread is woken, not started again";
  ASSERT_EQ(v["state"], "ok");
  EXPECT_EQ(v["booking_id"], 4711);
  EXPECT_EQ(v["plan"]["departure"], "EDDF");
  EXPECT_EQ(v["plan"]["aircraft"], "A320 D-ANVA");
  EXPECT_EQ(v["checklist"]["total"], 2);
  EXPECT_EQ(v["checklist"]["done"], 0);
  EXPECT_FALSE(v.contains("stale"));
  EXPECT_EQ(devcrew().last_request()["target"], "/api/v1/efb/current?booking_id=4711");
}

TEST_F(EfbBridgeTest, RefusedTicksLeaveTheViewAlone) {
  auto fresh = make(jobs.spawn());
  const Json early = fresh->tick(4711, {"before_start:1"}, true);
  EXPECT_EQ(early, (Json{{"state", "loading"}, {"error", "This checklist can't change now."}}));

  devcrew().set_state(Json{{"checklist", crew_checklist(true)}});
  auto bridge = loaded();
  const Json before = bridge->view();
  const std::uint64_t generation = bridge->generation();
  for (const auto& [booking_id, key] : std::vector<std::pair<std::int64_t, std::string>>{
           {4712, "after_landing:1"}, {4711, "before_start:1"}}) {
    Json answer = bridge->tick(booking_id, {key}, true);
    EXPECT_EQ(answer["error"], "This checklist can't change now.") << key;
    answer.erase("error");
    EXPECT_EQ(answer, before);
  }
  EXPECT_EQ(bridge->view(), before);
  EXPECT_EQ(bridge->generation(), generation);
  EXPECT_EQ(jobs.count("panel-efb-tick"), 0u);
  // After filing only the phase the crew centre keeps open takes ticks.
  EXPECT_TRUE(item_ticked(bridge->tick(4711, {"after_landing:1"}, true), "after_landing:1"));
}

TEST_F(EfbBridgeTest, ATickShowsAtOnceAndIsSentWithItemIds) {
  auto bridge = loaded();
  const std::uint64_t generation = bridge->generation();
  const Json answer = bridge->tick(4711, {"before_start:1", "no_such:1"}, true);
  EXPECT_TRUE(item_ticked(answer, "before_start:1"));
  EXPECT_EQ(answer["checklist"]["phases"][0]["done"], true);
  EXPECT_EQ(answer["checklist"]["done"], 1);
  EXPECT_GT(bridge->generation(), generation);
  EXPECT_EQ(bridge->pending().size(), 2u);
  EXPECT_EQ(bridge->pending_booking(), 4711);
  EXPECT_TRUE(tick_bodies().empty()) << "the answer comes before the call";

  ASSERT_TRUE(jobs.run("panel-efb-tick"));
  const auto sent = tick_bodies();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(
      sent[0],
      (Json{{"booking_id", 4711}, {"keys", Json::array({"it-1", "no_such:1"})}, {"ticked", true}}));
  EXPECT_TRUE(bridge->pending().empty());
  EXPECT_FALSE(bridge->pending_booking());
  bridge->refresh();
  EXPECT_TRUE(item_ticked(bridge->view(), "before_start:1"));
  EXPECT_FALSE(bridge->view().contains("stale"));
}

TEST_F(EfbBridgeTest, ATickLostOnTheWayStaysPendingAndStaleUntilItGetsThrough) {
  auto bridge = loaded();
  devcrew().script(Json{{"path", kTickPath}}, Json{{"drop", true}}, 2);
  bridge->tick(4711, {"after_landing:1"}, true);
  ASSERT_TRUE(jobs.run("panel-efb-tick"));
  EXPECT_EQ(bridge->pending(),
            (std::vector<std::pair<std::string, bool>>{{"after_landing:1", true}}));

  clock->advance(61);  // a full fetch, which brings the crew centre's unticked copy
  bridge->refresh();
  Json v = bridge->view();
  EXPECT_EQ(v["stale"], true);
  EXPECT_TRUE(item_ticked(v, "after_landing:1"));
  EXPECT_FALSE(crew_item("after_landing:1")["ticked"].get<bool>());
  EXPECT_EQ(tick_bodies().size(), 2u) << "sent again before the refresh";

  bridge->refresh();
  v = bridge->view();
  EXPECT_EQ(tick_bodies().size(), 3u);
  EXPECT_TRUE(bridge->pending().empty());
  EXPECT_FALSE(v.contains("stale"));
  EXPECT_TRUE(item_ticked(v, "after_landing:1"));
  EXPECT_TRUE(crew_item("after_landing:1")["ticked"].get<bool>());
}

TEST_F(EfbBridgeTest, ATickTheCrewCentreRefusesIsDroppedAndItsValueComesBack) {
  auto bridge = loaded();
  devcrew().script(Json{{"path", kTickPath}}, Json{{"status", 422}, {"json", {{"detail", "no"}}}});
  EXPECT_TRUE(item_ticked(bridge->tick(4711, {"after_landing:1"}, true), "after_landing:1"));
  ASSERT_TRUE(jobs.run("panel-efb-tick"));
  EXPECT_TRUE(bridge->pending().empty());
  bridge->refresh();
  EXPECT_FALSE(item_ticked(bridge->view(), "after_landing:1"));
  EXPECT_FALSE(bridge->view().contains("stale"));
}

TEST_F(EfbBridgeTest, ALaterOppositeTickSurvivesTheEarlierSettle) {
  auto bridge = loaded();
  bridge->tick(4711, {"after_landing:1"}, true);
  EXPECT_FALSE(item_ticked(bridge->tick(4711, {"after_landing:1"}, false), "after_landing:1"));
  ASSERT_TRUE(jobs.run("panel-efb-tick"));  // the first, ticked, is taken
  EXPECT_EQ(bridge->pending(),
            (std::vector<std::pair<std::string, bool>>{{"after_landing:1", false}}));
  ASSERT_TRUE(jobs.run("panel-efb-tick"));
  EXPECT_TRUE(bridge->pending().empty());
  EXPECT_FALSE(crew_item("after_landing:1")["ticked"].get<bool>());
}

TEST_F(EfbBridgeTest, ARefreshOverlappingATickIsThrownAway) {
  auto bridge = loaded();
  devcrew().script(Json{{"method", "GET"}, {"path", "/api/v1/efb/checklist"}},
                   Json{{"delay_s", 1.0}, {"passthrough", true}});
  Json changed = crew_checklist();
  changed["title"] = "Changed at the crew centre";
  devcrew().set_state(Json{{"checklist", changed}});
  std::thread slow([&] { bridge->refresh(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  bridge->tick(4711, {"after_landing:1"}, true);
  slow.join();
  const Json v = bridge->view();
  EXPECT_EQ(v["checklist"]["title"], "A320 normal");
  EXPECT_TRUE(item_ticked(v, "after_landing:1"));
  bridge->refresh();
  EXPECT_EQ(bridge->view()["checklist"]["title"], "Changed at the crew centre");
}

TEST_F(EfbBridgeTest, ANewBookingForcesAFullFetchAndDropsOldTicks) {
  const Json first = devcrew().state()["bookings"][0];
  Json second = first;
  second["id"] = 4712;
  second["flight_number"] = "NVA9";
  devcrew().set_state(Json{{"bookings", Json::array({first, second})}});
  auto bridge = loaded();
  devcrew().script(Json{{"path", kTickPath}}, Json{{"drop", true}}, 2);
  bridge->tick(4711, {"after_landing:1"}, true);
  ASSERT_TRUE(jobs.run("panel-efb-tick"));
  ASSERT_EQ(bridge->pending().size(), 1u);
  booking = 4712;
  bridge->refresh();
  const Json v = bridge->view();
  EXPECT_EQ(v["booking_id"], 4712);
  EXPECT_EQ(v["plan"]["flight"], "NVA9");
  EXPECT_FALSE(item_ticked(v, "after_landing:1"));
  EXPECT_TRUE(bridge->pending().empty());
  EXPECT_EQ(devcrew().last_request()["target"], "/api/v1/efb/current?booking_id=4712");
}

TEST_F(EfbBridgeTest, FailuresGiveOfflineStaleOrSignedOut) {
  auto bridge = make(jobs.spawn());
  const auto fail = [] {
    devcrew().script(Json{{"path_prefix", "/api/v1/efb/"}}, Json{{"drop", true}}, -1);
  };
  const auto heal = [] {
    devcrew().reset();
    devcrew().set_state(Json{{"checklist", crew_checklist()}});
  };
  fail();
  bridge->refresh();
  EXPECT_EQ(bridge->view(), (Json{{"state", "offline"}}));
  heal();
  bridge->refresh();
  ASSERT_EQ(bridge->view()["state"], "ok");
  fail();
  clock->advance(16);
  bridge->refresh();
  EXPECT_EQ(bridge->view()["stale"], true);
  EXPECT_EQ(bridge->view()["state"], "ok");
  heal();
  token = "revoked";
  bridge->refresh();
  EXPECT_EQ(bridge->view(), (Json{{"state", "signed out"}}));

  signed_in = false;
  EXPECT_EQ(bridge->view(), (Json{{"state", "signed out"}}));
  const std::uint64_t generation = bridge->generation();
  bridge->refresh();
  EXPECT_GT(bridge->generation(), generation);
  signed_in = true;
  EXPECT_EQ(bridge->view(), (Json{{"state", "loading"}}));
}

TEST_F(EfbBridgeTest, TheThreadEndsWhenNobodyAsksAndComesBackOnTheNextView) {
  auto bridge = make({});
  const auto wait_until = [](const std::function<bool()>& done) {
    const auto t0 = std::chrono::steady_clock::now();
    while (!done() && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return done();
  };
  bridge->view();
  EXPECT_TRUE(wait_until([&] { return bridge->view()["state"] == "ok"; }));
  const std::size_t fetches = devcrew().requests().size();
  clock->advance(29);  // a refresh is due, and the panel asked recently enough
  EXPECT_TRUE(wait_until([&] { return devcrew().requests().size() == fetches + 1; }));
  EXPECT_TRUE(bridge->refreshing());
  clock->advance(2);
  EXPECT_TRUE(wait_until([&] { return !bridge->refreshing(); }));
  EXPECT_EQ(devcrew().requests().size(), fetches + 1);
  bridge->view();
  EXPECT_TRUE(bridge->refreshing());
  bridge->close();
  EXPECT_TRUE(wait_until([&] { return !bridge->refreshing(); }));
}

TEST(EfbView, ShapesTheCrewCentresRecord) {
  Json snapshot = {{"efb", true},
                   {"weight_unit", "lb"},
                   {"booking",
                    {{"id", 12},
                     {"flight_number", 1234567890123456LL},
                     {"airline", {{"name", "Norvane Air"}}},
                     {"departure", {{"icao", "EDDFXX"}}},
                     {"aircraft", {{"registration", "D-ANVA"}}},
                     {"cruise_ft", true},
                     {"block_fuel_lb", 12.5},
                     {"distance_nm", "355"}}},
                   {"checklist", {{"state", "missing"}, {"type", "B738-MAXX"}}}};
  Json company = Json::array();
  Json datalink = Json::array();
  for (int i = 0; i < 11; ++i) {
    const std::string at =
        "2026-12-15T10:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ":00Z";
    company.push_back(
        {{"from", i == 0 ? "" : "Ops"}, {"text", "c" + std::to_string(i)}, {"at", at}});
    datalink.push_back(
        {{"station", "EDDF"}, {"kind", "ATIS"}, {"text", "d" + std::to_string(i)}, {"at", at}});
  }
  company.push_back(7);
  snapshot["messages"] = {{"company", company}, {"datalink", datalink}};
  const Json v = efb_view(snapshot);
  EXPECT_EQ(v["booking_id"], 12);
  EXPECT_EQ(v["plan"]["flight"], "123456789012");
  EXPECT_EQ(v["plan"]["departure"], "EDDF");
  EXPECT_EQ(v["plan"]["aircraft"], "D-ANVA");
  EXPECT_EQ(v["plan"]["cruise_ft"], nullptr);
  EXPECT_EQ(v["plan"]["block_fuel_lb"], 12.5);
  EXPECT_EQ(v["plan"]["distance_nm"], nullptr);
  EXPECT_EQ(v["plan"]["weight_unit"], "lb");
  EXPECT_EQ(v["checklist"], (Json{{"state", "missing"}, {"type", "B738-MAX"}}));
  const Json& m = v["messages"];
  ASSERT_EQ(m.size(), 20u);
  EXPECT_EQ(m[0]["text"], "c10");
  EXPECT_EQ(m[1]["text"], "d10");
  EXPECT_EQ(m[1]["from"], "EDDF ATIS");
  EXPECT_EQ(m[19]["text"], "d1");
  EXPECT_EQ(
      efb_view(
          Json{{"booking", Json::object()},
               {"efb", true},
               {"messages",
                {{"company", Json::array({{{"from", ""}, {"at", "x"}}})}}}})["messages"][0]["from"],
      "Dispatch");

  EXPECT_EQ(efb_view(Json::array()), (Json{{"state", "no efb"}}));
  EXPECT_EQ(efb_view(Json{{"efb", true}}), (Json{{"state", "no flight"}}));
  EXPECT_EQ(efb_view(Json{{"booking", {{"flight_number", "NVA1"}}}, {"efb", 1}}),
            (Json{{"state", "no efb"}, {"flight", "NVA1"}}));
}

TEST(EfbView, ChecklistOpenAndDoneFollowFiling) {
  const Json open = efb_checklist(crew_checklist(false));
  EXPECT_EQ(open["phases"][0]["open"], true);
  EXPECT_EQ(open["phases"][1]["open"], true);
  const Json filed = efb_checklist(crew_checklist(true));
  EXPECT_EQ(filed["phases"][0]["open"], false);
  EXPECT_EQ(filed["phases"][1]["open"], true);
  EXPECT_EQ(filed["finish_until"], "2026-12-15T12:00:00Z");
  EXPECT_EQ(filed["phases"][0]["items"][0]["id"], "it-1");
  EXPECT_FALSE(filed["phases"][0]["items"][1].contains("id"));
  Json empty_phase = crew_checklist();
  empty_phase["phases"][1]["items"] = Json::array();
  empty_phase["phases"][0]["items"][0]["ticked"] = true;
  const Json c = efb_checklist(empty_phase);
  EXPECT_EQ(c["phases"][0]["done"], true);
  EXPECT_EQ(c["phases"][1]["done"], false) << "a phase without items is never done";
  EXPECT_EQ(c["done"], 1);
  EXPECT_EQ(c["total"], 2);
  EXPECT_EQ(efb_checklist("x"), nullptr);
}

}  // namespace
}  // namespace acars::panel
