/*
 * Runs the web window's app around one loop. start_loop takes the app lock for each step, which
 * handles events, posted work and due timers, then releases it and runs the calls queued for the
 * window. The page reads the app through page_state, which gathers the fields under the same lock.
 * Two queues with their own mutexes bring work in: posted_ for work run inside a step,
 * window_calls_ for work run outside the lock. Setting closed_ ends the loop, and shutdown follows
 * on the closing path.
 */
#include "acars/web/web_app.hpp"

#include <spdlog/spdlog.h>

#include <ctime>
#include <exception>
#include <utility>

#include "acars/base/diagnostics.hpp"
#include "acars/base/lang.hpp"
#include "acars/base/reports.hpp"
#include "acars/common/clock.hpp"
#include "acars/crewcentre/updater.hpp"
#include "acars/flight/controller/front_schedule.hpp"
#include "acars/panel/panel_feed.hpp"
#include "acars/panel/stream_overlay.hpp"
#include "acars/web/page/page_state.hpp"
#include "acars/web/page_actions.hpp"

namespace acars::web {

// ---------------------------------------------------------------- the app lock

void AppLock::lock() {
  mu_.lock();
  // The same thread may lock again, as step does inside start_loop, and only the outermost level
  // records the owner. Two nested locks take depth_ through 1, 2, 1, 0. It is a plain counter
  // because it changes only while mu_ is held.
  if (depth_++ == 0) owner_.store(std::this_thread::get_id());
}

bool AppLock::try_lock() {
  if (!mu_.try_lock()) return false;
  // A successful try counts as a full lock and needs its own unlock.
  if (depth_++ == 0) owner_.store(std::this_thread::get_id());
  return true;
}

void AppLock::unlock() {
  // The owner is cleared before the mutex is released; afterwards this could wipe out the id of
  // the next holder.
  if (--depth_ == 0) owner_.store(std::thread::id());
  mu_.unlock();
}

// ---------------------------------------------------------------- the app

// What the shared cockpit asks of the window; it calls under the app lock.
class WebCockpitApp final : public cockpit::CockpitApp {
 public:
  explicit WebCockpitApp(WebApp& app) : app_(app) {}
  std::shared_ptr<const tracking::Booking> booking() override { return app_.booking(); }
  sim::SimKind sim_kind() override { return app_.simulators().sim_kind(); }
  std::optional<sim::SimKind> flight_sim() override { return app_.simulators().flight_sim(); }
  bool tracking() override { return app_.worker().tracking(); }
  void tell(const std::string& text) override { app_.tell(text); }
  std::shared_ptr<crewcentre::CrewCentre> api() override { return app_.api(); }
  void log(const std::string& line) override { app_.on_log(line); }

 private:
  WebApp& app_;
};

WebApp::WebApp(flight::ControllerServices services) {
  // The translations first: they offer more languages to the web window.
  base::use_web_view(true);
  // setup takes over the services, so the code below reaches them through accessors and not
  // through the moved-from argument.
  setup(std::move(services));
  page_ = std::make_unique<PageActions>(*this);
  simulators().set_sim_kind(simulators().saved_sim());
  const auto record = cfg().snapshot();
  // Without a saved record the sign-in view starts with the default site.
  sign_.url = record ? record->url() : site();
  cockpit_ = std::make_shared<cockpit::Cockpit>(std::make_shared<WebCockpitApp>(*this));
}

std::shared_ptr<flight::Cockpit> WebApp::cockpit() { return cockpit_; }

// Replaces the cockpit made by the constructor. A pointer handed out by cockpit() earlier still
// refers to the old one.
void WebApp::use_cockpit_parts(cockpit::CockpitParts parts) {
  cockpit_ =
      std::make_shared<cockpit::Cockpit>(std::make_shared<WebCockpitApp>(*this), std::move(parts));
}

Actions& WebApp::page() noexcept { return *page_; }

void WebApp::post(std::function<void()> work) { poster()(std::move(work)); }

std::function<void(std::function<void()>)> WebApp::poster() const {
  // The returned function holds the queue, not the app, and uses the queue's own mutex, so posting
  // does not wait for a running step.
  return [posted = posted_](std::function<void()> work) {
    std::lock_guard lock(posted->mu);
    posted->work.push_back(std::move(work));
  };
}

void WebApp::run_posted() {
  // Each piece is taken out under the mutex but run without it, so work may post more work. That
  // runs in this same call, so work that always posts itself again would keep the step from
  // ending.
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(posted_->mu);
      if (posted_->work.empty()) return;
      work = std::move(posted_->work.front());
      posted_->work.pop_front();
    }
    try {
      work();
    } catch (...) {
      // A failing piece is logged and reported, and the loop goes on with the next one.
      const std::string trace = base::describe_error(std::current_exception());
      base::log_with_trace(spdlog::level::err, "Error in the window", trace);
      account().report_error(std::current_exception(), trace);
    }
  }
}

WebApp::~WebApp() {
  // When closed_window ran before, shutdown is reached a second time here, so it must bear being
  // called twice.
  closed_.set();
  shutdown();
}

void WebApp::set_window(std::shared_ptr<Window> window) {
  std::lock_guard lock(lock_);
  window_ = std::move(window);
}

std::int64_t WebApp::ask(std::string text, std::vector<Button> buttons, OnAnswer on_answer,
                         std::string title, std::optional<Field> field) {
  std::lock_guard lock(lock_);
  // A prompt is shown on the program's own page.
  show_acars();
  return prompts_.ask(std::move(text), std::move(buttons), std::move(on_answer), std::move(title),
                      std::move(field));
}

std::int64_t WebApp::tell(std::string text, std::string title) {
  std::lock_guard lock(lock_);
  show_acars();
  return prompts_.tell(std::move(text), std::move(title));
}

void WebApp::answer(std::int64_t id, const std::string& choice, const std::string& value) {
  std::lock_guard lock(lock_);
  prompts_.answer(id, choice, value);
}

void WebApp::copy_text(std::string text) {
  std::lock_guard lock(lock_);
  one_shots_.copy_text(std::move(text));
}

void WebApp::copy_overlay_url() {
  // The overlay's address uses the panel's port, so nothing is copied while the panel reports an
  // error.
  if (!panel().error().empty()) return;
  copy_text(panel::overlay::url(panel::kPort));
}

// ---------------------------------------------------------------- the loop

void WebApp::start_loop() {
  loop_started_.store(true);
  // Due times are on the monotonic clock, so a change of the system time does not move them.
  const double now = services().clock->monotonic();
  {
    std::lock_guard lock(lock_);
    // "live" is left out on purpose: step takes its absence to mean that the map has not been
    // loaded yet.
    timers_ = {{"refresh", now + flight::schedule::kRefreshEveryS},
               {"probe", now + flight::schedule::kProbeFirstS},
               {"update", now + flight::schedule::kUpdateFirstS},
               {"cleanup", now + flight::schedule::kCleanupAgainS},
               {"quiet", now + flight::schedule::kQuietEveryS},
               {"other", now + flight::schedule::kOtherSignInS},
               {"crash", now + flight::schedule::kCrashOfferS}};
  }
  update_cleanup();
  {
    std::lock_guard lock(lock_);
    if (cfg().snapshot()) refresh();
  }
  while (!closed_.is_set()) {
    {
      std::lock_guard lock(lock_);
      step(services().clock->monotonic());
    }
    // Runs after the lock is released, so a window call that waits for another thread does not
    // keep that thread from the app.
    run_window_calls();
    // Setting closed_ is what ends the loop; the wait only paces the steps.
    closed_.wait_for(kLoopWaitS);
  }
}

bool WebApp::due(const std::string& timer, double now) const {
  const auto at = timers_.find(timer);
  // A timer missing from the map is never due, which is how step turns a one-time timer off by
  // erasing it.
  return at != timers_.end() && now >= at->second;
}

void WebApp::update_cleanup() const {
  crewcentre::updater::cleanup(
      services().running_copy.value_or(crewcentre::updater::RunningCopy::current()));
}

void WebApp::step(double now) {
  // start_loop already holds the lock; taking it again is allowed and covers a direct call of
  // step.
  std::lock_guard lock(lock_);
  drain();
  run_posted();
  cockpit_->step();
  // The close the window asked for, decided here under the lock.
  if (close_asked_.exchange(false) && closing()) close_window(false);
  if (due("quiet", now)) {
    // The next time counts from now, not from the missed due time, so a late loop does not run the
    // timer several times to catch up.
    timers_["quiet"] = now + flight::schedule::kQuietEveryS;
    if (const auto change = simulators().quiet_change(now)) {
      // Only a lost simulator raises the alert count; other changes are just logged.
      if (*change == flight::SimQuiet::kLost) ++alerts_;
      on_log(flight::Simulators::quiet_text(*change));
    }
  }
  if (due("probe", now)) {
    timers_["probe"] = now + flight::schedule::kProbeEveryS;
    probe_sim();
  }
  if (due("refresh", now)) {
    // The timer moves on even when the refresh is skipped, so the next try comes a full period
    // later.
    timers_["refresh"] = now + flight::schedule::kRefreshEveryS;
    if (cfg().snapshot() && !loading_) refresh();
  }
  // The first load happens at once, because "live" has no entry yet; later ones wait kLiveEveryS.
  // No load starts while one is busy or an outside page is shown.
  if (live_watch_ && cfg().snapshot() && !outside_page_shown() && !live_busy_ &&
      (!timers_.contains("live") || due("live", now))) {
    timers_["live"] = now + kLiveEveryS;
    load_live_map();
  }
  if (due("update", now)) {
    timers_["update"] = now + flight::schedule::kUpdateEveryS;
    updates().ask_for_update();
  }
  efb_step(now);
  if (due("cleanup", now)) {
    timers_.erase("cleanup");
    update_cleanup();
  }
  if (due("other", now)) {
    // Three outcomes: nothing to offer drops the timer, a running load puts it off, and otherwise
    // the offer is made once.
    if (!services().files || !services().files->other_sign_in() || !cfg().snapshot()) {
      timers_.erase("other");
    } else if (loading_) {
      timers_["other"] = now + flight::schedule::kOtherSignInS;
    } else {
      timers_.erase("other");
      offer_other_sign_in();
    }
  }
  if (due("crash", now)) {
    timers_.erase("crash");
    if (base::pending_crash(services().folder / "logs")) offer_crash_report();
  }
}

// Only queues the work; the loop runs it in run_window_calls. The separate mutex lets this be
// called with the app lock held, as set_compact does.
void WebApp::call_window(std::function<void()> work) {
  std::lock_guard lock(calls_mu_);
  window_calls_.push_back(std::move(work));
}

void WebApp::run_window_calls() {
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(calls_mu_);
      if (window_calls_.empty()) return;
      work = std::move(window_calls_.front());
      window_calls_.pop_front();
    }
    try {
      work();
    } catch (...) {
      // A window call that fails changes nothing the loop relies on.
    }
  }
}

// ---------------------------------------------------------------- events

void WebApp::on_event(const flight::ControllerEvent& event) {
  // Exceptions stop here, so a failing handler does not reach whoever delivered the event.
  try {
    handle(event);
  } catch (...) {
    const std::string trace = base::describe_error(std::current_exception());
    base::log_with_trace(spdlog::level::err, "Error in the window", trace);
    account().report_error(std::current_exception(), trace);
  }
}

void WebApp::on_log(const std::string& text) {
  std::lock_guard lock(lock_);
  log_lines_.push_back(
      {time_of_day(static_cast<double>(std::time(nullptr)), {.seconds = true}), text});
  // One line is added and at most one removed, so the log stays within kLogLines, oldest out
  // first.
  if (log_lines_.size() > kLogLines) log_lines_.pop_front();
}

void WebApp::refresh() {
  std::lock_guard lock(lock_);
  // Checked here again because callers other than the timer, such as start_loop, do not look at
  // tracking or loading_.
  if (!cfg().snapshot() || worker().tracking() || loading_) return;
  // loading_ is set only when a refresh really started; otherwise later refreshes would be blocked
  // for nothing.
  if (bookings().start_refresh()) loading_ = true;
}

// ---------------------------------------------------------------- size and closing

double WebApp::text_scale() const {
  const auto record = cfg().snapshot();
  return record ? record->text_scale() : 1.0;
}

Size WebApp::full_size() const { return web::full_size(text_scale()); }

void WebApp::set_compact(bool on) {
  std::lock_guard lock(lock_);
  compact_ = on;
  const Size size = on ? kCompactSize : full_size();
  // The window and the values are copied into the call, since it runs later and without the app
  // lock. The window may be null.
  call_window([window = window_, size, on] {
    if (window) window->resize(size, on);
  });
}

void WebApp::close_window(bool force) {
  std::lock_guard lock(lock_);
  // Set before the destroy is queued, so a closing() that the destroy leads to already sees it.
  force_close_.store(force);
  call_window([window = window_] {
    if (window) window->destroy();
  });
}

bool WebApp::closing() {
  std::lock_guard lock(lock_);
  // The window may close at once when no flight is tracked, the close is forced, or there is no
  // window to ask in. Otherwise the answer is false for now, and a "yes" to the question later
  // closes through close_window(true).
  if (!worker().tracking() || force_close_.load() || !window_) return true;
  ask(base::t(kCloseQuestion),
      {{"yes", base::t("Close"), ButtonStyle::kDanger},
       {"no", base::t("Cancel"), ButtonStyle::kGhost}},
      [this](const std::string& choice, const std::string&) {
        if (choice == "yes") close_window(true);
      });
  return false;
}

void WebApp::closed_window() {
  // Set first so the loop ends after its current round. The lock's block ends before shutdown,
  // which therefore runs without this hold on the lock.
  closed_.set();
  {
    std::lock_guard lock(lock_);
    teach_close();
    cockpit_->unlink();
    cockpit_->stop_watching();
  }
  shutdown();
}

std::string platform_code() {
#if defined(_WIN32)
  return "win32";
#elif defined(__APPLE__)
  return "darwin";
#else
  return "linux";
#endif
}

Json to_json(const SignInView& sign) {
  constexpr std::array<std::string_view, 3> kStages{"idle", "opening", "waiting"};
  // Stage values start at 1, so stage 3 gives kStages[2], "waiting". The names must keep the
  // enum's order, and a new stage needs a new name here.
  return {{"stage", kStages[static_cast<std::size_t>(sign.stage) - 1]},
          {"code", sign.code},
          {"verify_url", sign.verify_url},
          {"note", sign.note},
          {"error", sign.error},
          {"need_code", sign.need_code},
          {"busy", sign.busy},
          {"url", sign.url}};
}

Json to_json(const ChatEntry& entry) {
  return {{"me", entry.me}, {"from", entry.from}, {"text", entry.text}, {"at", entry.at}};
}

Json WebApp::page_state() {
  std::lock_guard lock(lock_);
  // The fields hold pointers into the app, such as prompts and live_views, so the lock must last
  // until the snapshot is built from them.
  const WindowFields w = window_fields();
  return snapshot(*this, w, services().clock->monotonic(), services().clock->wall());
}

std::string WebApp::page_state_text() {
  std::lock_guard lock(lock_);
  const WindowFields w = window_fields();
  return snapshot_text(*this, w, services().clock->monotonic(), services().clock->wall());
}

WindowFields WebApp::window_fields() {
  WindowFields w;
  w.prompts = &prompts_;
  w.shots = &one_shots_;
  w.platform = platform_code();
  w.loading = loading_;
  w.sign = to_json(sign_);
  w.bookings = bookings_;
  w.question_sending = question_sending_;
  w.summary = summary_;
  for (const auto& entry : chat_) {
    w.chat.push_back(to_json(entry));
    // Overwritten on each message from the other side, so the last one in chat_ remains.
    if (!entry.me) w.last_dispatch = w.chat.back();
  }
  w.unread = unread_;
  w.alerts = alerts_;
  for (const auto& line : log_lines_) w.log.emplace_back(line.time, line.text);
  if (update_bar_) {
    w.update_bar = Json{
        {"text", update_bar_->text}, {"button", update_bar_->button}, {"busy", update_bar_->busy}};
  }
  w.store_update = store_update_bar_;
  if (teach_session_) w.teach = aircraft::to_json(teach_session_->snapshot());
  w.starting = starting_;
  w.efb_busy = efb_busy_;
  w.efb = efb_on();
  w.compact = compact_;
  w.text_scale = text_scale();
  // Both limits are strict: 1.0 gives no name, 1.2 gives "large" and 1.25 gives "larger".
  w.text_size = w.text_scale > 1.2 ? "larger" : w.text_scale > 1.0 ? "large" : "";
  w.live_answer = live_answer_;
  w.live_views = &live_views_;
  w.live = live_;
  w.profile = profile_;
  w.started_mono = started_mono_;
  w.started_wall = started_wall_;
  w.sound_note = sound_note_;
  w.voice_note = voice_note_;
  w.store_copy = crewcentre::updater::store_copy();
  // A null snapshot leaves the field at its default.
  if (Json record = cockpit_->snapshot(); !record.is_null()) w.cockpit = std::move(record);
  return w;
}

}  // namespace acars::web
