#include "acars/web/web_app.hpp"

#include <spdlog/spdlog.h>

#include <ctime>
#include <exception>

#include "acars/base/diagnostics.hpp"
#include "acars/base/lang.hpp"
#include "acars/base/reports.hpp"
#include "acars/crewcentre/updater.hpp"
#include "acars/panel/panel_feed.hpp"
#include "acars/panel/stream_overlay.hpp"

namespace acars::web {

// ---------------------------------------------------------------- the app lock

void AppLock::lock() {
  mu_.lock();
  if (depth_++ == 0) owner_.store(std::this_thread::get_id());
}

bool AppLock::try_lock() {
  if (!mu_.try_lock()) return false;
  if (depth_++ == 0) owner_.store(std::this_thread::get_id());
  return true;
}

void AppLock::unlock() {
  if (--depth_ == 0) owner_.store(std::thread::id());
  mu_.unlock();
}

// ---------------------------------------------------------------- the app

namespace {

// The loop's timers, in seconds.
constexpr double kRefreshEveryS = 60;
constexpr double kProbeFirstS = 1.5;
constexpr double kProbeEveryS = 20;
constexpr double kUpdateFirstS = 4;
constexpr double kUpdateEveryS = 21600;
constexpr double kCleanupS = 30;
constexpr double kQuietEveryS = 1;
constexpr double kOtherFirstS = 0.5;
constexpr double kCrashS = 3;

std::string web_time_of_day() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

}  // namespace

WebApp::WebApp(flight::ControllerServices services) {
  // The translations first: they offer more languages to the web window.
  base::use_web_view(true);
  setup(std::move(services));
}

WebApp::~WebApp() {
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
  return prompts_.ask(std::move(text), std::move(buttons), std::move(on_answer), std::move(title),
                      std::move(field));
}

std::int64_t WebApp::tell(std::string text, std::string title) {
  std::lock_guard lock(lock_);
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
  if (!panel().error().empty()) return;
  copy_text(panel::overlay::url(panel::kPort));
}

// ---------------------------------------------------------------- the loop

void WebApp::start_loop() {
  loop_started_.store(true);
  const double now = services().clock->monotonic();
  {
    std::lock_guard lock(lock_);
    timers_ = {{"refresh", now + kRefreshEveryS}, {"probe", now + kProbeFirstS},
               {"update", now + kUpdateFirstS},   {"cleanup", now + kCleanupS},
               {"quiet", now + kQuietEveryS},     {"other", now + kOtherFirstS},
               {"crash", now + kCrashS}};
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
    run_window_calls();
    closed_.wait_for(kLoopWaitS);
  }
}

bool WebApp::due(const std::string& timer, double now) const {
  const auto at = timers_.find(timer);
  return at != timers_.end() && now >= at->second;
}

void WebApp::update_cleanup() const {
  crewcentre::updater::cleanup(
      services().running_copy.value_or(crewcentre::updater::RunningCopy::current()));
}

void WebApp::step(double now) {
  std::lock_guard lock(lock_);
  drain();
  // The close the window asked for, decided here under the lock.
  if (close_asked_.exchange(false) && closing()) close_window(false);
  if (due("quiet", now)) {
    timers_["quiet"] = now + kQuietEveryS;
    if (const auto change = quiet_change(now)) {
      if (*change == "lost") ++alerts_;
      on_log(quiet_text(*change));
    }
  }
  if (due("probe", now)) {
    timers_["probe"] = now + kProbeEveryS;
    probe_sim();
  }
  if (due("refresh", now)) {
    timers_["refresh"] = now + kRefreshEveryS;
    if (cfg().snapshot()) refresh();
  }
  if (due("update", now)) {
    timers_["update"] = now + kUpdateEveryS;
    updates().ask_for_update();
  }
  if (due("cleanup", now)) {
    timers_.erase("cleanup");
    update_cleanup();
  }
  if (due("other", now)) {
    timers_.erase("other");
    if (services().files && services().files->other_sign_in() && cfg().snapshot())
      offer_other_sign_in();
  }
  if (due("crash", now)) {
    timers_.erase("crash");
    if (base::pending_crash(services().folder / "logs")) offer_crash_report();
  }
}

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
  try {
    handle(event);
  } catch (...) {
    const std::string trace = base::describe_error(std::current_exception());
    base::log_with_trace(spdlog::level::err, "Error in the window", trace);
    report_error(std::current_exception(), trace);
  }
}

void WebApp::handle(const flight::ControllerEvent&) {}

void WebApp::on_log(const std::string& text) {
  std::lock_guard lock(lock_);
  log_lines_.push_back({web_time_of_day(), text});
  if (log_lines_.size() > kLogLines) log_lines_.pop_front();
}

void WebApp::refresh() {
  if (!cfg().snapshot() || tracking()) return;
  start_refresh();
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
  call_window([window = window_, size, on] {
    if (window) window->resize(size, on);
  });
}

void WebApp::close_window(bool force) {
  std::lock_guard lock(lock_);
  force_close_.store(force);
  call_window([window = window_] {
    if (window) window->destroy();
  });
}

bool WebApp::closing() {
  std::lock_guard lock(lock_);
  if (!tracking() || force_close_.load() || !window_) return true;
  ask(base::t(kCloseQuestion),
      {{"yes", base::t("Close"), ButtonStyle::kDanger},
       {"no", base::t("Cancel"), ButtonStyle::kGhost}},
      [this](const std::string& choice, const std::string&) {
        if (choice == "yes") close_window(true);
      });
  return false;
}

void WebApp::closed_window() {
  closed_.set();
  shutdown();
}

Json WebApp::page_state() const {
  std::lock_guard lock(lock_);
  const Prompt* first = prompts_.first();
  return Json{{"prompt", first != nullptr ? to_json(*first) : Json()},
              {"texts_version", one_shots_.texts_version()},
              {"goto", to_json(one_shots_.go())},
              {"clipboard", to_json(one_shots_.clipboard())},
              {"compact", compact_}};
}

}  // namespace acars::web
