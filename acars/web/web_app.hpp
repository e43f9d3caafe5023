#pragma once
// The web window's controller: the page reaches it only through the bridge and learns
// everything by polling the page state. Its loop runs on a thread of its own and holds the
// app lock for each step; calls into the browser window are queued and run after the lock is
// released, so the window thread never waits for the lock and a holder of the lock never waits
// for the window.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "acars/common/clock.hpp"
#include "acars/flight/controller/controller.hpp"
#include "acars/web/page/prompts.hpp"
#include "acars/web/shell.hpp"

namespace acars::web {

// The app lock: re-entrant, and it knows whether the calling thread holds it.
class AppLock {
 public:
  void lock();
  void unlock();
  bool try_lock();
  bool held_here() const noexcept { return owner_.load() == std::this_thread::get_id(); }

 private:
  std::recursive_mutex mu_;
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;  // under mu_
};

// What the app asks of the browser window. The loop calls these outside the app lock; the
// window hands each to its own thread without waiting.
class Window {
 public:
  virtual ~Window() = default;
  virtual void resize(Size size, bool on_top) = 0;
  // Closes the window without asking.
  virtual void destroy() = 0;
  virtual void run_script(const std::string& script) = 0;
};

// One line of the window's log: the local time of day ("14:03:07") and the text.
struct LogLine {
  std::string time;
  std::string text;
};

class WebApp : public flight::Controller {
 public:
  static constexpr double kLoopWaitS = 0.1;
  static constexpr std::size_t kLogLines = 400;
  static constexpr std::string_view kCloseQuestion =
      "A flight is being tracked. Close anyway? Nothing is filed now; the flight so far is kept "
      "on this computer, and starting ACARS again offers to continue it.";

  explicit WebApp(flight::ControllerServices services);
  ~WebApp() override;

  AppLock& lock() noexcept { return lock_; }
  // Set by the window's start before the loop runs.
  void set_window(std::shared_ptr<Window> window);

  // ---- prompts and one-shot counters (under the app lock)
  std::int64_t ask(std::string text, std::vector<Button> buttons, OnAnswer on_answer = {},
                   std::string title = {}, std::optional<Field> field = std::nullopt);
  std::int64_t tell(std::string text, std::string title = {});
  void answer(std::int64_t id, const std::string& choice, const std::string& value = {});
  const Prompts& prompts() const noexcept { return prompts_; }
  OneShots& one_shots() noexcept { return one_shots_; }
  void copy_text(std::string text);
  // The stream overlay's address, when the panel server runs.
  void copy_overlay_url();

  // An outside (EFB) page fills the window: page calls then do nothing and answer nothing.
  bool outside_page_shown() const noexcept { return outside_page_.load(); }
  void set_outside_page_shown(bool shown) noexcept { outside_page_.store(shown); }

  // ---- the loop
  // Runs until `closed` is set; on a thread of its own.
  void start_loop();
  bool loop_started() const noexcept { return loop_started_.load(); }
  // One round under the app lock: the drain, then the timers in their order.
  void step(double now);
  // Queues a call into the window; the loop runs it once it has released the app lock.
  void call_window(std::function<void()> work);
  // Runs the queued window calls in order, a failing one ignored; never under the app lock.
  void run_window_calls();
  StopFlag& closed() noexcept { return closed_; }

  // ---- size and closing
  double text_scale() const;
  Size full_size() const;
  void set_compact(bool on);
  bool compact() const noexcept { return compact_; }
  void close_window(bool force);
  bool close_forced() const noexcept { return force_close_.load(); }
  // The pilot asked to close (the window thread, which never waits for the lock): the loop's
  // next round decides with `closing`.
  void ask_close() noexcept { close_asked_.store(true); }
  // Whether the window may close; while a flight is tracked it asks first and refuses.
  bool closing();
  // The window has gone: ends the loop, then shuts the controller down.
  void closed_window();

  const std::deque<LogLine>& log_lines() const noexcept { return log_lines_; }
  // The page state this shell owns: the shown prompt, the one-shot counters and the size.
  Json page_state() const;
  int alerts() const noexcept { return alerts_; }

  // ---- controller hooks
  void refresh() override;
  bool start_flight_button() const override { return true; }
  void on_log(const std::string& text) override;

 protected:
  // Guards the web window's handlers: a failing one is logged as "Error in the window" and
  // reported, and the drain goes on with the next event.
  void on_event(const flight::ControllerEvent& event) final;
  // The web window's handlers of each kind; kinds without one are skipped.
  virtual void handle(const flight::ControllerEvent& event);
  // What later parts of the window fill in: the simulator probe, the offers of another
  // sign-in and of the kept crash report.
  virtual void probe_sim() {}
  virtual void offer_other_sign_in() {}
  virtual void offer_crash_report() {}

 private:
  bool due(const std::string& timer, double now) const;
  void update_cleanup() const;

  mutable AppLock lock_;
  std::shared_ptr<Window> window_;
  StopFlag closed_;
  std::mutex calls_mu_;
  std::deque<std::function<void()>> window_calls_;
  std::map<std::string, double> timers_;
  bool compact_ = false;
  std::deque<LogLine> log_lines_;
  Prompts prompts_;
  OneShots one_shots_;
  int alerts_ = 0;
  std::atomic<bool> loop_started_{false};
  std::atomic<bool> outside_page_{false};
  std::atomic<bool> force_close_{false};
  std::atomic<bool> close_asked_{false};
};

}  // namespace acars::web
