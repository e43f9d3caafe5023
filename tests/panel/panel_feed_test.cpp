#include "acars/panel/panel_feed.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "acars/base/lang.hpp"
#include "acars/panel/stream_overlay.hpp"
#include "tests/panel/http_client.hpp"

namespace acars::panel {
namespace {

using test::call;
using test::Reply;
using test::request;

// A bridge that answers fixed records and remembers the ticks it took.
class RecordingBridge final : public EfbBridge {
 public:
  void reset() override {}
  void close() override {}
  Json view() override {
    if (fail) throw std::runtime_error("crew centre down");
    return Json{{"state", "ok"}, {"booking_id", 4711}};
  }
  Json tick(std::int64_t booking_id, const std::vector<std::string>& keys, bool ticked) override {
    if (fail) throw std::runtime_error("crew centre down");
    std::lock_guard lock(mu);
    ticks.push_back(Tick{booking_id, keys, ticked});
    return Json{{"state", "ok"}, {"ticked", ticked}};
  }
  std::atomic<bool> fail{false};
  std::mutex mu;
  std::vector<Tick> ticks;
};

class PanelServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(feed.port()) << feed.error();
    port = *feed.port();
    feed.set_efb(bridge);
    feed.update(Json{{"state", "idle"}});
  }
  void TearDown() override { base::use("en"); }
  Reply get(const std::string& target, std::vector<std::string> lines = {"Host: 127.0.0.1"}) {
    return call(port, request("GET " + target + " HTTP/1.1", lines));
  }
  Reply post_tick(const std::string& body, std::vector<std::string> lines = {}) {
    lines.insert(lines.begin(), "Host: localhost:" + std::to_string(port));
    return call(port, request("POST /tick HTTP/1.1", lines, body));
  }
  static std::string length(std::size_t n) { return "Content-Length: " + std::to_string(n); }
  void overlay_on() {
    feed.set_overlay([] { return true; });
  }

  std::shared_ptr<RecordingBridge> bridge = std::make_shared<RecordingBridge>();
  PanelFeed feed{0};
  int port = 0;
};

TEST_F(PanelServer, RoutesAnswerTheirStatusBeforeAndAfterTheCallerChecks) {
  struct Case {
    std::string method, target;
    std::vector<std::string> lines;
    int status;
  };
  const std::string good = "Host: 127.0.0.1";
  const std::vector<Case> cases = {
      {"GET", "/status", {good}, 200},
      {"GET", "/status?since=5", {good}, 200},
      {"GET", "/status", {"Host: 127.0.0.1:39510"}, 200},
      {"GET", "/status", {"Host:  LOCALHOST:80 "}, 200},
      {"GET", "/status", {"Host: localhost:abc"}, 403},
      {"GET", "/status", {"Host: [::1]:39510"}, 403},
      {"GET", "/status", {"Host: panel.example"}, 403},
      {"GET", "/status", {"Host: 127.0.0.1:"}, 403},
      {"GET", "/status", {}, 403},
      {"GET", "/status", {good, "Origin: null"}, 403},
      {"GET", "/status", {good, "Origin: http://127.0.0.1:39510"}, 403},
      {"GET", "/efb", {good, "Origin: COUI://panel"}, 200},
      {"GET", "/status/", {good}, 404},
      {"GET", "/", {good}, 404},
      {"GET", "/status/", {"Host: panel.example"}, 404},
      {"GET", "/tick", {good}, 404},
      {"POST", "/status", {good}, 404},
      {"OPTIONS", "/status", {good, "Origin: coui://panel"}, 404},
      {"OPTIONS", "/tick", {good}, 403},
      {"OPTIONS", "/tick", {"Host: panel.example", "Origin: coui://panel"}, 403},
      {"OPTIONS", "/tick", {good, "Origin: coui://panel"}, 204},
      {"DELETE", "/status", {good}, 501},
      {"HEAD", "/status", {good}, 501},
  };
  for (const Case& c : cases) {
    const Reply r = call(port, request(c.method + " " + c.target + " HTTP/1.1", c.lines));
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target << " "
                                  << testing::PrintToString(c.lines);
  }
}

TEST_F(PanelServer, StatusInEnglishIsTheStoredTextWithPanelHeaders) {
  feed.update(Json{{"state", "flying"}, {"flight", "Zürich 1"}, {"altitude_ft", 1200}});
  const Reply r = get("/status");
  EXPECT_EQ(r.body, R"({"state":"flying","flight":"Z\u00fcrich 1","altitude_ft":1200})");
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.header("Cache-Control"), "no-store");
  EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
  EXPECT_FALSE(r.header("Access-Control-Allow-Origin"));
  EXPECT_FALSE(r.header("Vary"));

  const Reply from_panel = get("/status", {"Host: 127.0.0.1", "Origin:  coui://html_ui "});
  EXPECT_EQ(from_panel.header("Access-Control-Allow-Origin"), "coui://html_ui");
  EXPECT_EQ(from_panel.header("Vary"), "Origin");
}

TEST_F(PanelServer, StatusAddsLanguageThenHiddenMembers) {
  feed.set_hotkey_label("Ctrl+Alt+V");
  feed.set_hidden(true);
  EXPECT_EQ(get("/status").body, R"({"state":"idle","hidden":true,"hotkey":"Ctrl+Alt+V"})");
  feed.set_hidden(false);

  base::use("de");
  ASSERT_EQ(base::current(), "de");
  const Json got = parse_json(get("/status").body);
  ASSERT_EQ(got.size(), 3u);
  auto it = got.begin();
  EXPECT_EQ(it.key(), "state");
  EXPECT_EQ((++it).key(), "dir");
  EXPECT_EQ(got["dir"], "ltr");
  const Json& labels = got["labels"];
  ASSERT_EQ(labels.size(), kPanelTexts.size());
  std::size_t i = 0;
  for (const auto& [key, value] : labels.items()) {
    EXPECT_EQ(key, kPanelTexts[i++]);
    EXPECT_EQ(value, base::t(key));
  }
  EXPECT_NE(labels["Checklist"], "Checklist");
  const std::string with_keys = labels["Norvane is hidden. Press {keys} to show it."];
  EXPECT_NE(with_keys.find("{keys}"), std::string::npos) << "placeholders stay unfilled";
}

TEST_F(PanelServer, EfbAnswersTheBridgeOrOfflineOrSignedOut) {
  feed.set_hidden(true);
  feed.set_hotkey_label("F9");
  EXPECT_EQ(get("/efb").body, R"({"state":"ok","booking_id":4711,"hidden":true,"hotkey":"F9"})");
  bridge->fail = true;
  EXPECT_EQ(get("/efb").body, R"({"state":"offline","hidden":true,"hotkey":"F9"})");
  feed.set_hidden(false);
  feed.set_efb(nullptr);
  const Reply r = get("/efb");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"state":"signed out"})");
}

TEST_F(PanelServer, OptionsOnTickAllowsThePanelsCalls) {
  const Reply r =
      call(port, request("OPTIONS /tick HTTP/1.1", {"Host: 127.0.0.1", "Origin: coui://panel"}));
  ASSERT_EQ(r.status, 204);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(r.header("Access-Control-Allow-Methods"), "GET, POST");
  EXPECT_EQ(r.header("Access-Control-Allow-Headers"), "Content-Type");
  EXPECT_EQ(r.header("Access-Control-Max-Age"), "600");
  EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "coui://panel");
}

TEST_F(PanelServer, TickLengthAndBodyChecks) {
  const std::string tick = R"({"booking_id":4711,"keys":["before_start:1"],"ticked":true})";
  const std::string padded = tick + std::string(2048 - tick.size(), ' ');
  std::string many = R"({"booking_id":1,"ticked":false,"keys":[)";
  for (int i = 0; i < 41; ++i)
    many += std::string(i ? "," : "") + "\"k:" + std::to_string(i) + "\"";
  many += "]}";
  struct Case {
    std::vector<std::string> lines;
    std::string body;
    int status;
  };
  const std::vector<Case> cases = {
      {{}, tick, 411},
      {{"Content-Length: ten"}, tick, 411},
      {{"Content-Length: 1.5"}, tick, 411},
      {{"Content-Length: -1"}, tick, 413},
      {{"Content-Length: 2049"}, std::string(2049, ' '), 413},
      {{"Content-Length: 99999999999999999999"}, tick, 413},
      {{length(0)}, "", 400},
      {{length(many.size())}, many, 400},
      {{length(padded.size())}, padded, 200},
      {{length(tick.size()), "Origin: null"}, tick, 403},
  };
  for (const Case& c : cases) {
    const Reply r = post_tick(c.body, c.lines);
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.lines);
    if (c.status == 400) {
      EXPECT_EQ(r.body, R"({"error":"Not a tick."})");
    }
  }
  std::lock_guard lock(bridge->mu);
  ASSERT_EQ(bridge->ticks.size(), 1u);
  EXPECT_EQ(bridge->ticks[0].booking_id, 4711);
  EXPECT_EQ(bridge->ticks[0].keys, std::vector<std::string>{"before_start:1"});
  EXPECT_TRUE(bridge->ticks[0].ticked);
}

TEST_F(PanelServer, TickAnswerCarriesLanguageButNotHidden) {
  feed.set_hidden(true);
  const std::string tick = R"({"booking_id":7,"keys":["after_landing:12"],"ticked":false})";
  EXPECT_EQ(post_tick(tick, {length(tick.size())}).body, R"({"state":"ok","ticked":false})");
  base::use("fr");
  const Json got = parse_json(post_tick(tick, {length(tick.size())}).body);
  EXPECT_EQ(got["dir"], "ltr");
  EXPECT_EQ(got["labels"].size(), 40u);
  EXPECT_FALSE(got.contains("hidden"));
}

TEST(ParseTick, TakesOnlyWellFormedTicks) {
  struct Case {
    std::string body;
    bool ok;
  };
  const std::vector<Case> cases = {
      {R"({"booking_id":5,"keys":["a:1"],"ticked":true,"extra":[1]})", true},
      {R"({"booking_id":-5,"keys":["before_start_checklist_items_abc:999"],"ticked":false})", true},
      {"", false},
      {"\xff\xfe", false},
      {"[1]", false},
      {R"({"booking_id":true,"keys":["a:1"],"ticked":true})", false},
      {R"({"booking_id":5.0,"keys":["a:1"],"ticked":true})", false},
      {R"({"booking_id":"5","keys":["a:1"],"ticked":true})", false},
      {R"({"booking_id":5,"keys":["a:1"],"ticked":1})", false},
      {R"({"booking_id":5,"keys":[],"ticked":true})", false},
      {R"({"booking_id":5,"keys":"a:1","ticked":true})", false},
      {R"({"booking_id":5,"keys":["A:1"],"ticked":true})", false},
      {R"({"booking_id":5,"keys":["a:1234"],"ticked":true})", false},
      {R"({"booking_id":5,"keys":["a:"],"ticked":true})", false},
      {R"({"booking_id":5,"keys":[":1"],"ticked":true})", false},
      {R"({"booking_id":5,"keys":["a:1:2"],"ticked":true})", false},
      {R"({"booking_id":5,"keys":["a-b:1"],"ticked":true})", false},
      {R"({"booking_id":5,"keys":["abcdefghijklmnopqrstuvwxyzabcdefg:1"],"ticked":true})", false},
      {R"({"booking_id":5,"keys":[1],"ticked":true})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_tick(c.body).has_value(), c.ok) << c.body;
  std::string forty = R"({"booking_id":1,"ticked":true,"keys":[)";
  for (int i = 0; i < 40; ++i)
    forty += std::string(i ? "," : "") + "\"k:" + std::to_string(i) + "\"";
  const auto taken = parse_tick(forty + "]}");
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->keys.size(), 40u);
  EXPECT_EQ(taken->keys.back(), "k:39");
}

TEST_F(PanelServer, OverlayIsAbsentUntilSwitchedOn) {
  EXPECT_EQ(get("/overlay", {"Host: panel.example"}).status, 404);
  EXPECT_EQ(get("/overlay.json").status, 404);
  overlay_on();
  const std::string own = "Origin: http://localhost:" + std::to_string(port);
  EXPECT_EQ(get("/overlay", {"Host: panel.example"}).status, 403);
  EXPECT_EQ(get("/overlay.json", {"Host: 127.0.0.1", "Origin: coui://panel"}).status, 403);
  EXPECT_EQ(get("/overlay.json", {"Host: 127.0.0.1", "Origin: http://localhost:1"}).status, 403);
  const Reply r = get("/overlay.json", {"Host: 127.0.0.1", own});
  EXPECT_EQ(r.status, 200);
  EXPECT_FALSE(r.header("Access-Control-Allow-Origin"));
  EXPECT_EQ(r.body, R"({"state":"idle"})");
}

TEST_F(PanelServer, OverlayAnswersCarryTheFixedPolicyHeaders) {
  overlay_on();
  const std::vector<std::pair<std::string, std::string>> types = {
      {"/overlay", "text/html; charset=utf-8"},
      {"/overlay.js", "text/javascript; charset=utf-8"},
      {"/overlay.json?x", "application/json"}};
  for (const auto& [path, type] : types) {
    const Reply r = get(path);
    ASSERT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.header("Content-Type"), type);
    EXPECT_EQ(r.header("Cache-Control"), "no-store");
    EXPECT_EQ(r.header("Content-Security-Policy"), std::string(overlay::kCsp));
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r.header("Referrer-Policy"), "no-referrer");
  }
  EXPECT_NE(get("/overlay").body.find("<script src=\"/overlay.js\"></script>"), std::string::npos);
  const std::string js = get("/overlay.js").body;
  EXPECT_NE(js.find("textContent"), std::string::npos);
  EXPECT_EQ(js.find("innerHTML"), std::string::npos);
}

TEST(OverlayView, WritesTheValuesTheStripShows) {
  const Json base_status = {{"state", "flying"},    {"flight", "NRV1234567890X"},
                            {"departure", "EDDFX"}, {"arrival", "EGLL"},
                            {"phase", "taxi out"},  {"groundspeed_kt", 18}};
  struct Case {
    Json extra;
    std::string altitude, landing;
  };
  const std::vector<Case> cases = {
      {{{"flight_level", 350}, {"altitude_ft", 35000}}, "FL350", ""},
      {{{"flight_level", 45}}, "FL045", ""},
      {{{"altitude_ft", 2500}, {"landing_fpm", -142}}, "2,500 ft", "-142 fpm"},
      {{{"altitude_ft", 1234567}}, "1,234,567 ft", ""},
      {{{"altitude_ft", 900}}, "900 ft", ""},
      {Json::object(), "", ""},
  };
  for (const Case& c : cases) {
    Json status = base_status;
    for (const auto& [k, v] : c.extra.items()) status[k] = v;
    const Json v = overlay::view(status, false);
    EXPECT_EQ(v["altitude"], c.altitude) << c.extra;
    EXPECT_EQ(v["landing"], c.landing) << c.extra;
    EXPECT_EQ(v["groundspeed"], "18 kt");
    EXPECT_EQ(v["phase"], "Taxi Out");
    EXPECT_EQ(v["flight"], "NRV123456789");
    EXPECT_EQ(v["departure"], "EDDF");
    EXPECT_EQ(v["dir"], "ltr");
    EXPECT_EQ(
        v["labels"],
        (Json{{"Altitude", "Altitude"}, {"Ground speed", "Ground speed"}, {"Landing", "Landing"}}));
  }
  EXPECT_EQ(overlay::view(base_status, true), (Json{{"state", "hidden"}}));
  EXPECT_EQ(overlay::view(Json{{"state", "idle"}}, false), (Json{{"state", "idle"}}));
  EXPECT_EQ(overlay::view(Json::array(), false), (Json{{"state", "idle"}}));
  EXPECT_EQ(overlay::url(4321), "http://127.0.0.1:4321/overlay");
}

TEST_F(PanelServer, OverlayRecordFollowsTheStoredStatusAndHiddenFlag) {
  overlay_on();
  feed.update(Json{{"state", "flying"}, {"phase", "cruise"}, {"flight_level", 350}});
  const Json got = parse_json(get("/overlay.json").body);
  EXPECT_EQ(got["altitude"], "FL350");
  EXPECT_EQ(got["phase"], "Cruise");
  feed.toggle_hidden();
  EXPECT_EQ(get("/overlay.json").body, R"({"state":"hidden"})");
}

TEST_F(PanelServer, BadOrOversizedHeadsAreRefused) {
  EXPECT_EQ(call(port, "NONSENSE\r\n\r\n").status, 400);
  const std::string huge =
      request("GET /status HTTP/1.1", {"Host: 127.0.0.1", "X-Pad: " + std::string(9000, 'a')});
  EXPECT_EQ(call(port, huge).status, 431);
}

TEST_F(PanelServer, ASilentClientHoldsOnlyItsOwnThread) {
  UniqueFd silent = test::connect_to(port);
  UniqueFd half = test::connect_to(port);
  const std::string start = "POST /tick HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 50\r\n\r\n{";
  ASSERT_GT(::send(half.get(), start.data(), start.size(), MSG_NOSIGNAL), 0);
  EXPECT_EQ(get("/status").body, R"({"state":"idle"})");
}

TEST(PanelFeedBind, ATakenPortLeavesAnErrorAndAWorkingFeed) {
  PanelFeed first(0);
  ASSERT_TRUE(first.port());
  PanelFeed second(*first.port());
  EXPECT_FALSE(second.port());
  EXPECT_TRUE(second.error().starts_with("SystemFailure: ")) << second.error();
  EXPECT_LE(second.error().size(), 120u);
  second.update(Json{{"state", "idle"}});
  EXPECT_EQ(second.status_text(), R"({"state":"idle"})");
  EXPECT_EQ(second.efb_view(), (Json{{"state", "signed out"}}));
  second.close();
  EXPECT_EQ(first.error(), "");
  EXPECT_EQ(call(*first.port(), "GET /status HTTP/1.0\r\nHost: localhost\r\n\r\n").body,
            R"({"state":"signed out"})");
}

TEST(PanelFeedBind, CloseStopsAnswering) {
  PanelFeed feed(0);
  const int port = *feed.port();
  feed.close();
  EXPECT_FALSE(feed.port());
  EXPECT_THROW(test::connect_to(port), std::runtime_error);
  feed.close();
}

}  // namespace
}  // namespace acars::panel
