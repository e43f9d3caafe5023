// The web app without its browser: the drain, prompts, window calls, sizes and closing.
#include "acars/web/web_app.hpp"

#include <spdlog/sinks/ringbuffer_sink.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "acars/base/diagnostics.hpp"
#include "acars/common/clock.hpp"
#include "tests/web/web_test_support.hpp"

namespace acars::web {
namespace {

namespace ev = flight::event;
using test::WebRig;

// The logger's lines while the object lives.
class WebLogCapture {
 public:
  // The destructor takes off whichever sink is last, so a sink added during this object's life
  // must be gone again before it ends. Nested captures have to end in reverse order.
  WebLogCapture() { base::logger()->sinks().push_back(sink_); }
  ~WebLogCapture() { base::logger()->sinks().pop_back(); }
  std::string text() const {
    std::string out;
    for (const auto& line : sink_->last_formatted()) out += line;
    return out;
  }

 private:
  // The ring holds the latest 32 messages and drops older ones, so text() suits short tests. The
  // member is built before the constructor's body hands it to the logger.
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ =
      std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(32);
};

TEST(WebApp, AFailingHandlerIsLoggedAndReportedAndTheNextEventOfTheDrainIsHandled) {
  WebRig w;
  // Error reports allowed; the crew centre cannot be reached, so the report is kept.
  w.rig.settings({{"url", "https://127.0.0.1:9"}, {"key", "k"}, {"error_reports", true}});
  auto& app = w.open();
  std::vector<std::string> handled;
  app.handler = [&](const flight::ControllerEvent& e) {
    if (const auto* log = std::get_if<ev::Log>(&e)) {
      // Thrown before the push_back, so "breaks" is missing from `handled` while the window's own
      // log, checked at the end, still has it.
      if (log->text == "breaks") throw BadValue("the handler broke");
      handled.push_back(log->text);
    }
  };
  WebLogCapture logged;
  app.events().put(ev::Log{"before"});
  app.events().put(ev::Log{"breaks"});
  app.events().put(ev::EfbStarted{""});  // a kind the window leaves unhandled
  app.events().put(ev::Log{"after"});
  // One step drains all four queued events, and the zero keeps it from waiting for more.
  app.step(0);
  EXPECT_EQ(handled, (std::vector<std::string>{"before", "after"}));
  EXPECT_NE(logged.text().find("Error in the window"), std::string::npos) << logged.text();
  EXPECT_NE(logged.text().find("the handler broke"), std::string::npos) << logged.text();
  std::optional<base::CrashReport> kept;
  // The report may be stored after step has returned, so the folder is polled for up to 500 * 20
  // ms, about ten seconds. The loop ends as soon as a report is found.
  for (int i = 0; i < 500 && !kept; ++i) {
    kept = base::pending_crash(w.rig.dir.path() / "logs");
    if (!kept) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(kept);
  EXPECT_NE(kept->traceback.find("the handler broke"), std::string::npos);
  // Every line reached the window's log, the broken one too.
  ASSERT_EQ(app.log_lines().size(), 3U);
  EXPECT_EQ(app.log_lines()[2].text, "after");
  EXPECT_EQ(app.log_lines()[2].time.size(), 8U);
}

TEST(WebApp, TheLogKeepsTheNewest400Lines) {
  WebRig w;
  auto& app = w.open();
  for (int i = 1; i <= 401; ++i) app.on_log("line " + std::to_string(i));
  ASSERT_EQ(app.log_lines().size(), 400U);
  EXPECT_EQ(app.log_lines().front().text, "line 2");
  EXPECT_EQ(app.log_lines().back().text, "line 401");
}

TEST(WebApp, PromptsShowOneAtATimeAndTheAnswerRunsItsCallbackOnce) {
  WebRig w;
  auto& app = w.open();
  std::vector<std::string> answers;
  const auto first =
      app.ask("First?", {{"yes", "Yes", ButtonStyle::kPrimary}},
              [&](const std::string& c, const std::string& v) { answers.push_back(c + "/" + v); });
  // Asked while the first prompt is still open, so it waits. The page state goes on showing the
  // first one.
  const auto second = app.tell("Second.");
  EXPECT_EQ(app.page_state()["prompt"]["id"], first);
  app.answer(first, "yes", "typed");
  // By now the second prompt is showing. An answer with the old id must neither run the first
  // callback again nor close the second prompt.
  app.answer(first, "yes", "again");
  EXPECT_EQ(answers, (std::vector<std::string>{"yes/typed"}));
  EXPECT_EQ(app.page_state()["prompt"]["id"], second);
  EXPECT_EQ(app.page_state()["prompt"]["buttons"][0]["label"], "OK");
  app.answer(second, "ok");
  EXPECT_TRUE(app.page_state()["prompt"].is_null());
}

TEST(WebApp, CopiedTextsCountUp) {
  WebRig w;
  auto& app = w.open();
  EXPECT_TRUE(app.page_state()["clipboard"].is_null());
  app.copy_text("one");
  app.copy_text("two");
  // Only the newest text is kept, with n as the number of copies so far. The count lets a reader
  // of the state tell a repeated copy of the same text from no copy.
  EXPECT_EQ(app.page_state()["clipboard"], (Json{{"text", "two"}, {"n", 2}}));
  // The stand-in panel server runs on the panel port: its overlay address is copied.
  app.copy_overlay_url();
  EXPECT_EQ(app.page_state()["clipboard"]["text"], "http://127.0.0.1:39510/overlay");
}

TEST(WebApp, CompactAndFullSizesAreWindowCallsMadeOutsideTheLock) {
  WebRig w;
  w.rig.settings({{"url", "https://127.0.0.1:9"}, {"key", "k"}, {"text_size", "larger"}});
  auto& app = w.open();
  // The "larger" text size scales by 1.3: 1000 by 680 becomes 1300 by 884.
  EXPECT_EQ(app.full_size(), (Size{1300, 884}));
  // Both changes are queued and neither replaces the other, so two sizes arrive in this order. The
  // second also has to take back the on-top state that the first one set.
  app.set_compact(true);
  app.set_compact(false);
  EXPECT_EQ(w.window->calls.load(), 0);  // queued, not made
  app.run_window_calls();
  const auto sizes = w.window->sizes_copy();
  ASSERT_EQ(sizes.size(), 2U);
  EXPECT_EQ(sizes[0].size, kCompactSize);
  EXPECT_TRUE(sizes[0].on_top);
  EXPECT_EQ(sizes[1].size, (Size{1300, 884}));
  EXPECT_FALSE(sizes[1].on_top);
  EXPECT_EQ(w.window->under_lock.load(), 0);
}

TEST(WebApp, AFailingWindowCallIsSkippedAndTheNextOneRuns) {
  WebRig w;
  auto& app = w.open();
  int ran = 0;
  // run_window_calls must swallow this exception itself, or the call queued behind it would be
  // lost.
  app.call_window([] { throw Failure("the window broke"); });
  app.call_window([&] { ++ran; });
  app.run_window_calls();
  EXPECT_EQ(ran, 1);
}

TEST(WebApp, ClosingWhileTrackingAsksAndCloseThenClosesWithoutAskingAgain) {
  // Made before the rig, so that it outlives the worker the rig's end waits for.
  StopFlag release;
  WebRig w;
  auto& app = w.open();
  // Not tracking: the close is allowed at once.
  EXPECT_TRUE(app.closing());
  EXPECT_TRUE(app.page_state()["prompt"].is_null());

  // The job keeps the worker tracking until `release` is set. The limit of 30 bounds the wait if
  // an assertion ends the test before that.
  ASSERT_TRUE(app.worker().launch([&release] { release.wait_for(30); }));
  ASSERT_TRUE(app.worker().tracking());
  app.ask_close();
  app.step(0);
  // A copy, so its id can still be compared after the prompt has been answered and replaced.
  const Json prompt = app.page_state()["prompt"];
  ASSERT_TRUE(prompt.is_object());
  EXPECT_EQ(prompt["text"], std::string(WebApp::kCloseQuestion));
  EXPECT_EQ(prompt["buttons"], Json::parse(R"([{"id":"yes","label":"Close","style":"danger"},
                                               {"id":"no","label":"Cancel","style":"ghost"}])"));
  app.run_window_calls();
  // Asking alone must not queue the window's end, so running the queued calls here destroys
  // nothing.
  EXPECT_EQ(w.window->destroyed.load(), 0);
  // Cancel keeps the window; asking again asks again.
  app.answer(prompt["id"].get<std::int64_t>(), "no");
  app.ask_close();
  app.step(0);
  const auto again = app.page_state()["prompt"]["id"].get<std::int64_t>();
  // Ids grow from one question to the next, so a late answer to the cancelled question can't match
  // the new one.
  EXPECT_GT(again, prompt["id"].get<std::int64_t>());
  // "yes" marks the close as forced and queues the window's end. The window is destroyed only when
  // run_window_calls runs, with the app's lock not held.
  app.answer(again, "yes");
  EXPECT_TRUE(app.close_forced());
  EXPECT_TRUE(app.closing());  // forced: no second question
  app.run_window_calls();
  EXPECT_EQ(w.window->destroyed.load(), 1);
  EXPECT_EQ(w.window->under_lock.load(), 0);
  // Lets the worker finish now, so the rig's end doesn't have to wait out the job's limit.
  release.set();
}

TEST(WebApp, TheLoopRunsStepsUntilClosedAndItsWindowCallsAfterEachStep) {
  WebRig w;
  auto& app = w.open();
  // Atomic because the loop's thread counts while the test's thread reads.
  std::atomic<int> logged{0};
  app.handler = [&](const flight::ControllerEvent& e) {
    if (std::holds_alternative<ev::Log>(e)) {
      // Queued during the step and made after it. Once the window has seen a call, the handler has
      // therefore finished and `logged` is already 1, which the checks below rely on.
      app.set_compact(true);
      logged.fetch_add(1);
    }
  };
  std::thread loop([&app] { app.start_loop(); });
  app.events().put(ev::Log{"hello"});
  // Waits at most about two seconds for the call to come through, and stops at the first one.
  for (int i = 0; i < 100 && w.window->calls.load() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(app.loop_started());
  EXPECT_EQ(logged.load(), 1);
  EXPECT_EQ(w.window->calls.load(), 1);
  EXPECT_EQ(w.window->under_lock.load(), 0);
  // Setting the flag is what ends start_loop, so it has to come before the join, which would
  // otherwise not return. The join in turn comes before the locals the handler refers to are
  // destroyed.
  app.closed().set();
  loop.join();
}

}  // namespace
}  // namespace acars::web
