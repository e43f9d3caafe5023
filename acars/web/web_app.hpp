#pragma once
// The web window's controller: the page reaches it only through the bridge and learns
// everything by polling the page state. Its loop runs on a thread of its own and holds the
// app lock for each step; calls into the browser window are queued and run after the lock is
// released, so the window thread never waits for the lock and a holder of the lock never waits
// for the window.
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "acars/aircraft/teach.hpp"
#include "acars/common/clock.hpp"
#include "acars/flight/controller/controller.hpp"
#include "acars/shared_cockpit/cockpit.hpp"
#include "acars/web/page/page_calls.hpp"
#include "acars/web/page/page_state.hpp"
#include "acars/web/page/prompts.hpp"
#include "acars/web/page/views.hpp"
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
  // Shows the page at `url` in place of the current one.
  virtual void load(const std::string& url) = 0;
  // Shows `html` as the page.
  virtual void load_html(const std::string& html) = 0;
};

// One line of the window's log: the local time of day ("14:03:07") and the text.
struct LogLine {
  std::string time;
  std::string text;
};

// The sign-in view: the stage of a browser sign-in, its code, and the form's progress.
struct SignInView {
  enum class Stage { kIdle = 1, kOpening, kWaiting };
  Stage stage = Stage::kIdle;
  std::string code;
  std::string verify_url;
  std::string note;
  std::string error;
  bool need_code = false;
  bool busy = false;
  std::string url;  // the crew-centre address sign-in uses
};
Json to_json(const SignInView& sign);

// One kept dispatch message.
struct ChatEntry {
  bool me = false;
  std::string from;
  std::string text;
  std::string at;  // local "HH:MM"
};
Json to_json(const ChatEntry& entry);

// The update offer shown above the page.
struct UpdateBar {
  std::string text;
  std::string button;
  bool busy = false;
};

class PageActions;
class WebCockpitApp;

// The page's name of this system: "win32", "darwin" or "linux".
std::string platform_code();

class WebApp : public flight::Controller {
 public:
  friend class PageActions;
  friend class WebCockpitApp;
  static constexpr double kLoopWaitS = 0.1;
  static constexpr std::size_t kLogLines = 400;
  static constexpr std::string_view kCloseQuestion =
      "A flight is being tracked. Close anyway? Nothing is filed now; the flight so far is kept "
      "on this computer, and starting ACARS again offers to continue it.";

  static constexpr std::size_t kChatKept = 200;
  static constexpr double kProfileEveryS = 5.0;
  static constexpr std::size_t kProfileMax = 1500;
  static constexpr std::size_t kNotesMax = 2000;
  static constexpr double kLiveEveryS = 15;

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

  // ---- the EFB inside the window (web_efb.cpp)
  // The program's pages that the home address carries as its fragment.
  static constexpr std::array<std::string_view, 7> kPages{"flight", "map",     "dispatch", "log",
                                                          "sim",    "cockpit", "settings"};
  // Whether the EFB is offered: an airline of the pilot's keeps it on, and it is the booking's
  // airline when the booking names one.
  bool efb_on() const;
  bool efb_busy() const noexcept { return efb_busy_; }
  // Fetches a signed-in EFB link on a thread; the window then shows it.
  void open_efb();
  // Brings the home page back at one of kPages (another name: `flight`) while an outside page
  // is shown.
  void show_acars(const std::string& page = "flight");
  // The record the rail script draws from.
  Json efb_rail() const;
  // The window has loaded a page; `address` is what it shows now. Runs the EFB's one-time code
  // form and lays the rail over an outside page, outside the app lock.
  void page_loaded(const std::string& address);
  // Whether `address` leads away from the program and the crew centre.
  bool leaves_app(const std::string& address) const;
  // The window is about to show `target` in place of its page: false when it must not (the
  // address went to the system browser instead).
  bool navigation_starting(const std::string& target);
  // The window could not show an outside page; `code` is the browser's name of the failure.
  void navigation_failed(const std::string& code);
  // Where the rail script lies: the page files' folder.
  void set_page_folder(std::filesystem::path folder);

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
  // The page state, built afresh under the app lock.
  Json page_state();
  // page_state's compact JSON text, written without copying its bulk.
  std::string page_state_text();
  int alerts() const noexcept { return alerts_; }
  // The page calls' side of the window.
  Actions& page() noexcept;

  // ---- controller hooks
  void refresh() override;
  // Starts the worker without the page's checks: the automatic and connected-flight starts.
  void start() override;
  bool start_flight_button() const override { return true; }
  void on_log(const std::string& text) override;

  // ---- sign-in, bookings and questions
  // Sends the pilot's answer to a kept question and marks it as sending; gives whether it started.
  bool answer_question(std::int64_t pirep_id, std::string_view text);
  void browser_sign_in();
  void cancel_browser_sign_in();
  void sign_in(const std::string& email, const std::string& password, const std::string& code);
  void code_sign_in(const std::string& code);
  void set_server(const std::string& address);
  void sign_out();
  void refresh_by_hand();
  void pick_booking_by_hand(const tracking::BookingId& booking_id);
  const SignInView& sign() const noexcept { return sign_; }
  // The live values record of the last sample (null before one).
  const Json& live_record() const noexcept { return live_; }
  // Shared-cockpit invitations and codes through the crew centre.
  void cockpit_share_code();
  void cockpit_invite_pilot();
  void cockpit_cancel_invite();
  void cockpit_join_code();

  // ---- flight control, live data, chat, the live map and the simulator
  // The page's Start: the booking's checks first, on a thread.
  void press_start(bool alone = false);
  void stop_flight();
  void finish_flight(std::optional<std::string> notes);
  void set_notes(const std::string& text);
  bool send_chat(const std::string& text);
  void read_messages() { unread_ = 0; }
  void done_summary() { summary_.reset(); }
  void watch_live(bool on);
  void set_sim(sim::SimKind kind);
  void offer_resume(const Json& saved, std::function<void()> fresh = {});
  void confirm_discard(const std::string& flight, std::function<void()> then);

  // ---- settings, tests, housekeeping and updates
  void set_setting(const std::string& name, const Json& value);
  void test_sound();
  void stop_sound();
  void test_voice();
  void stop_voice();
  void logs_folder();
  void report_problem();
  void remove();
  void discard_unreadable();
  void update_now();
  void check_update();
  void open_store_update();
  void dismiss_store_update() { store_update_bar_.reset(); }
  // Teaching.
  void teach_open();
  void teach_record(const std::string& label);
  void teach_find(const std::string& name);
  void teach_not_shown(const std::string& name, bool shown);
  void teach_send();
  void teach_close();
  // The shared cockpit's facade (the page's cockpit calls reach it).
  std::shared_ptr<flight::Cockpit> cockpit() override;
  cockpit::Cockpit& shared_cockpit() noexcept { return *cockpit_; }
  // How a teaching session reaches the simulator; empty: the controller's own opening.
  void use_teach_opener(aircraft::Session::Opener open);
  // Before the loop starts: the shared cockpit's simulator side and paths (a test's own X-Plane
  // and relay); its default parts otherwise.
  void use_cockpit_parts(cockpit::CockpitParts parts);

 protected:
  // Guards the web window's handlers: a failing one is logged as "Error in the window" and
  // reported, and the drain goes on with the next event.
  void on_event(const flight::ControllerEvent& event) final;
  // The web window's handlers of each kind; kinds without one are skipped.
  virtual void handle(const flight::ControllerEvent& event);
  // What later parts of the window fill in: the simulator probe, the offers of another
  // sign-in and of the kept crash report.
  virtual void probe_sim();
  virtual void offer_other_sign_in();
  virtual void offer_crash_report();

  void connected_waiting(const std::string& icao) override;
  void connected_waited() override;
  void connected_choose(const std::vector<Json>& found) override;

  // Runs `work` on the loop under the app lock at its next step (the window's own threads
  // report this way).
  void post(std::function<void()> work);
  // A poster for a thread of the window's own: it holds a share, never the app.
  std::function<void(std::function<void()>)> poster() const;

 private:
  // The handlers of the controller's events.
  void on_loaded(const flight::event::Loaded& data);
  void on_signed_in(const base::AppSettings& record);
  void on_signed_out(const std::string& reason);
  void on_outdated(const Json& body);
  void on_start_checked(const tracking::BookingId& booking_id, const std::string& refusal);
  void on_live(const flight::event::Live& live);
  void on_message(const Json& message);
  void on_done(const std::optional<Json>& result);
  void on_queued(const std::string& text, const std::string& headline);
  void on_failed(const std::string& text);
  void on_live_map(std::optional<Json> answer, bool failed);
  void on_update_answer(const flight::event::UpdateAnswer& answer);
  void on_update_checked(const std::optional<std::string>& problem);
  void on_store_update(const flight::event::StoreUpdate& update);
  void on_teach_offer(const std::string& title);
  void on_efb_url(const std::string& address);
  // The rail's badge and the EFB's load wait, each round of the loop.
  void efb_step(double now);
  void start_checked_ready();
  // Clears the flight's window state and starts the worker.
  void begin_flight(std::shared_ptr<tracking::FlightTracker> resume);
  void end_flight();
  // The summary of the flight that just ended.
  void make_summary(const std::string& kind, const std::optional<Json>& result,
                    const std::string& text);
  void refresh_outbox() { outbox().lines(); }
  void ask_switch_question(const std::string& title, const Json& pirep_id);
  void offer_teach_later(const std::string& title, std::optional<sim::SimKind> sim);
  void offer_invites();
  void run_posted();
  void load_live_map();
  void open_page_url(const std::string& url);
  // The booking whose captain may invite: the current one while it carries an invitation
  // record and nothing is tracked.
  std::optional<tracking::BookingId> inviting_booking() const;
  // Runs `work` with a fresh client on a thread; its answer reaches `then` on the loop, its
  // failure is told.
  void cockpit_call(std::function<Json(crewcentre::CrewCentre&)> work,
                    std::function<void(const Json&)> then = {});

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

  // What the window's own threads hand the loop; they hold a share, never the app.
  struct Posted {
    std::mutex mu;
    std::deque<std::function<void()>> work;
  };
  std::shared_ptr<Posted> posted_ = std::make_shared<Posted>();
  std::unique_ptr<PageActions> page_;

  // Sign-in and bookings.
  SignInView sign_;
  bool loading_ = false;
  std::vector<Json> bookings_;
  std::optional<std::int64_t> question_sending_;
  std::optional<std::int64_t> connected_prompt_;
  std::vector<std::int64_t> invites_asked_;
  // The flight.
  bool starting_ = false;
  std::optional<Json> summary_;
  Json live_;
  std::vector<std::pair<double, double>> profile_;
  std::optional<double> profile_at_;
  std::optional<double> started_wall_, started_mono_;
  std::vector<ChatEntry> chat_;
  std::int64_t unread_ = 0;
  // The airline live map.
  bool live_watch_ = false;
  bool live_busy_ = false;
  // Replaced, never changed in place: its view is kept by its address.
  std::shared_ptr<const Json> live_answer_;
  LiveViews live_views_;
  // The page state's fields from the window's own; under the app lock.
  WindowFields window_fields();
  std::string live_tag_;
  std::optional<double> live_at_;
  // Settings, updates and teaching.
  std::optional<UpdateBar> update_bar_;
  std::optional<std::string> store_update_bar_;
  std::string sound_note_, voice_note_;
  std::shared_ptr<aircraft::Session> teach_session_;
  aircraft::Session::Opener teach_open_;
  // The EFB inside the window.
  bool efb_busy_ = false;
  std::optional<double> efb_since_;
  std::string efb_link_;  // the EFB address last opened, without its fragment
  std::int64_t rail_unread_ = 0;
  std::string home_url_;  // the local start page, without fragment; '' until it loads
  std::filesystem::path page_folder_ = web::assets();
  // Made last, on an adapter that reaches back into the app.
  std::shared_ptr<cockpit::Cockpit> cockpit_;
};

}  // namespace acars::web
