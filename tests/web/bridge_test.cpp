// The page bridge: its answers, its failures, its silence while an outside page is shown, and
// its calls on threads of their own beside the loop.
#include "acars/web/bridge.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "acars/common/clock.hpp"
#include "acars/common/errors.hpp"
#include "tests/web/web_test_support.hpp"

namespace acars::web {
namespace {

namespace ev = flight::event;
using test::WebRig;

TEST(WebBridge, ActionsAnswerTheResultRecordAndAFailureIsToldToThePilot) {
  WebRig w;
  auto& app = w.open();
  Bridge bridge(app);
  int ran = 0;
  bridge.add("fine", [&ran](WebApp&, const Json&) { ++ran; });
  bridge.add("breaks", [](WebApp&, const Json&) {
    throw MissingKey("'pirep'\n\n   is  missing " + std::string(200, 'x'));
  });
  EXPECT_EQ(bridge.run("fine", Json::array()), (Json{{"ok", true}}));
  EXPECT_EQ(ran, 1);

  const Json failed = bridge.run("breaks", Json::array());
  EXPECT_EQ(failed["ok"], false);
  const std::string error = failed["error"].get<std::string>();
  EXPECT_TRUE(error.starts_with("MissingKey: 'pirep'\n\n   is  missing")) << error;
  const Json told = app.page_state()["prompt"];
  ASSERT_TRUE(told.is_object());
  const std::string text = told["text"].get<std::string>();
  EXPECT_TRUE(text.starts_with("That didn't work (MissingKey: 'pirep' is missing xxx")) << text;
  EXPECT_TRUE(text.ends_with("x).")) << text;
  EXPECT_EQ(text.size(), std::string("That didn't work ().").size() + 160);

  const Json unknown = bridge.run("no_such_call", Json::array());
  EXPECT_EQ(unknown["ok"], false);
  EXPECT_TRUE(unknown["error"].get<std::string>().starts_with("MissingKey: ")) << unknown;
}

TEST(WebBridge, StateTextsAndAnswerReachTheApp) {
  WebRig w;
  auto& app = w.open();
  Bridge bridge(app);
  std::string got;
  const auto id = app.ask("Which?", {{"a", "A", ButtonStyle::kGo}},
                          [&got](const std::string& c, const std::string& v) { got = c + v; });
  EXPECT_EQ(bridge.run("state", Json::array())["prompt"]["id"], id);
  const Json texts = bridge.run("texts", Json::array());
  EXPECT_EQ(texts["Flight"], "Flight");
  EXPECT_EQ(bridge.run("answer", Json::array({id, "a", "typed"})), (Json{{"ok", true}}));
  EXPECT_EQ(got, "atyped");
  // The page's defaults for left-out arguments.
  EXPECT_EQ(bridge.run("compact", Json::array()), (Json{{"ok", true}}));
  EXPECT_TRUE(app.compact());
  EXPECT_EQ(bridge.run("compact", Json::array({false})), (Json{{"ok", true}}));
  EXPECT_FALSE(app.compact());
}

TEST(WebBridge, WhileAnOutsidePageIsShownEveryCallDoesNothingAndAnswersNull) {
  WebRig w;
  auto& app = w.open();
  Bridge bridge(app);
  int ran = 0;
  bridge.add("fine", [&ran](WebApp&, const Json&) { ++ran; });
  app.set_outside_page_shown(true);
  for (const std::string name : {"state", "texts", "fine", "answer", "no_such_call"})
    EXPECT_TRUE(bridge.run(name, Json::array()).is_null()) << name;
  EXPECT_EQ(ran, 0);
  EXPECT_TRUE(app.prompts().first() == nullptr);
  app.set_outside_page_shown(false);
  EXPECT_TRUE(bridge.run("state", Json::array()).is_object());
}

// Answers handed over by the bridge, as the window thread would take them.
class WebAnswers {
 public:
  void put(Json answer) {
    std::lock_guard lock(mu_);
    answers_.push_back(std::move(answer));
    cv_.notify_all();
  }
  bool wait_for(std::size_t n, double seconds) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::duration<double>(seconds),
                        [&] { return answers_.size() >= n; });
  }
  std::deque<Json> copy() const {
    std::lock_guard lock(mu_);
    return answers_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Json> answers_;
};

TEST(WebBridge, ACallReturnsAtOnceAndAnswersFromItsOwnThreadOnceTheActionEnds) {
  WebRig w;
  auto& app = w.open();
  Bridge bridge(app);
  StopFlag release;
  std::atomic<bool> started{false};
  bridge.add("slow", [&](WebApp&, const Json&) {
    started.store(true);
    release.wait_for(30);
  });
  WebAnswers answers;
  const auto caller = std::this_thread::get_id();
  std::atomic<bool> other_thread{false};
  bridge.call("slow", Json::array(), [&](const Json& a) {
    other_thread.store(std::this_thread::get_id() != caller && !app.lock().held_here());
    answers.put(a);
  });
  // Back before the action ended: the action holds the app lock meanwhile.
  EXPECT_FALSE(answers.wait_for(1, 0.2));
  EXPECT_TRUE(started.load());
  EXPECT_FALSE(app.lock().try_lock());
  release.set();
  ASSERT_TRUE(answers.wait_for(1, 10));
  EXPECT_EQ(answers.copy().front(), (Json{{"ok", true}}));
  EXPECT_TRUE(other_thread.load());
}

// The window's text answers are the records' compact texts: the state with a prompt and log
// lines, a result, and null while an outside page is shown.
TEST(WebBridge, TextAnswersAreTheAnswersCompactText) {
  WebRig w;
  auto& app = w.open();
  Bridge bridge(app);
  app.ask("Which?", {{"a", "A", ButtonStyle::kGo}}, [](const std::string&, const std::string&) {});
  app.on_log("A line with \"quotes\" and \u00e9");
  WebAnswers answers;
  const auto text_of = [&](const std::string& name) {
    const std::size_t n = answers.copy().size() + 1;
    bridge.call_text(name, Json::array(), [&](const std::string& text) { answers.put(text); });
    EXPECT_TRUE(answers.wait_for(n, 10)) << name;
    return answers.copy().back().get<std::string>();
  };
  const std::string state = text_of("state");
  EXPECT_EQ(state, to_text(app.page_state(), {.compact = true}));
  EXPECT_FALSE(parse_json(state)["prompt"].is_null());
  EXPECT_EQ(text_of("compact"), R"({"ok":true})");
  app.set_outside_page_shown(true);
  EXPECT_EQ(text_of("state"), "null");
  EXPECT_EQ(text_of("compact"), "null");
}

TEST(WebBridge, AStateTextThePageHoldsIsAnsweredAsTheSameAndAnyOtherWithANewSerial) {
  SentStates sent;
  struct Row {
    const char* text;
    std::int64_t held;
    std::int64_t serial;
    bool same;
  };
  // A page that holds nothing, an older text or another serial always gets the text.
  const Row rows[] = {
      {"{\"a\":1}", 0, 1, false}, {"{\"a\":1}", 1, 1, true},  {"{\"a\":1}", 0, 1, false},
      {"{\"a\":2}", 1, 2, false}, {"{\"a\":2}", 2, 2, true},  {"{\"a\":1}", 2, 3, false},
      {"{\"a\":1}", 1, 3, false}, {"{\"a\":1}", 3, 3, true},  {"null", 3, 4, false},
      {"null", 4, 4, true},       {"{\"a\":1}", 4, 5, false}, {"{\"a\":1}", 7, 5, false},
  };
  for (const Row& r : rows) {
    const SentStates::Sent got = sent.note(r.text, r.held);
    EXPECT_EQ(got.serial, r.serial) << r.text << " held " << r.held;
    EXPECT_EQ(got.same, r.same) << r.text << " held " << r.held;
  }
}

TEST(WebBridge, DetachWaitsForCallsInProgressAndLaterCallsAreNeverAnswered) {
  WebRig w;
  auto& app = w.open();
  Bridge bridge(app);
  StopFlag release;
  std::atomic<bool> started{false};
  bridge.add("slow", [&](WebApp&, const Json&) {
    started.store(true);
    release.wait_for(30);
  });
  WebAnswers answers;
  bridge.call("slow", Json::array(), [&](const Json& a) { answers.put(a); });
  while (!started.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::thread later([&release] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    release.set();
  });
  bridge.detach();
  // The call in progress had answered before detach came back.
  EXPECT_EQ(answers.copy().size(), 1U);
  bridge.call("state", Json::array(), [&](const Json& a) { answers.put(a); });
  EXPECT_FALSE(answers.wait_for(2, 0.3));
  later.join();
}

// Many page calls from many threads while the loop drains events: every call runs whole under
// the app lock (the shared counts have no lock of their own), no window call and no answer is
// made by a thread holding the lock, and every call is answered.
TEST(WebBridge, ManyPageCallsBesideTheLoopKeepTheLockAndWindowRules) {
  WebRig w;
  auto& app = w.open();
  Bridge bridge(app);
  long shared_count = 0;  // written by page calls and event handlers, under the app lock only
  std::atomic<int> handled{0};
  app.handler = [&](const flight::ControllerEvent& e) {
    if (std::holds_alternative<ev::Log>(e)) {
      ++shared_count;
      handled.fetch_add(1);
    }
  };
  bridge.add("bump", [&shared_count](WebApp& a, const Json&) {
    const long before = shared_count;
    std::this_thread::yield();
    shared_count = before + 1;
    a.set_compact(before % 2 == 0);
  });
  std::thread loop([&app] { app.start_loop(); });

  constexpr int kThreads = 8;
  constexpr int kCallsEach = 40;
  constexpr int kEvents = 200;
  WebAnswers answers;
  std::atomic<int> answered_under_lock{0};
  std::vector<std::thread> pages;
  for (int t = 0; t < kThreads; ++t) {
    pages.emplace_back([&, t] {
      for (int i = 0; i < kCallsEach; ++i) {
        const char* name = (i % 4 == 0) ? "state" : (i % 4 == 1 && t == 0) ? "texts" : "bump";
        bridge.call(name, Json::array(), [&](const Json& a) {
          if (app.lock().held_here()) answered_under_lock.fetch_add(1);
          answers.put(a);
        });
      }
    });
  }
  std::thread producer([&app] {
    for (int i = 0; i < kEvents; ++i) app.events().put(ev::Log{"event " + std::to_string(i)});
  });
  for (auto& p : pages) p.join();
  producer.join();
  ASSERT_TRUE(answers.wait_for(static_cast<std::size_t>(kThreads) * kCallsEach, 60));
  for (int i = 0; i < 500 && handled.load() < kEvents; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  app.closed().set();
  loop.join();
  bridge.detach();
  app.run_window_calls();

  int bumps = 0;
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kCallsEach; ++i)
      if (!((i % 4 == 0) || (i % 4 == 1 && t == 0))) ++bumps;
  EXPECT_EQ(handled.load(), kEvents);
  {
    std::lock_guard lock(app.lock());
    EXPECT_EQ(shared_count, bumps + kEvents);
  }
  EXPECT_EQ(answered_under_lock.load(), 0);
  EXPECT_EQ(w.window->calls.load(), bumps);
  EXPECT_EQ(w.window->under_lock.load(), 0);
}

}  // namespace
}  // namespace acars::web
