#pragma once
// The web app under test: the controller's stand-in services, a window that records what it is
// asked and whether the app lock was held then, and handlers a test scripts.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "acars/common/thread.hpp"
#include "acars/web/bridge.hpp"
#include "acars/web/web_app.hpp"
#include "tests/flight/headless_controller.hpp"

namespace acars::web::test {

class ScriptedWebApp final : public WebApp {
 public:
  using WebApp::connected_waited;
  using WebApp::connected_waiting;
  using WebApp::WebApp;
  // Runs for every event instead of the window's own handlers; may throw.
  std::function<void(const flight::ControllerEvent&)> handler;

 protected:
  void handle(const flight::ControllerEvent& event) override {
    if (handler) {
      handler(event);
    } else {
      WebApp::handle(event);
    }
  }
};

// A window that only records; any call made while the calling thread holds the app lock is
// counted as a fault.
class RecordingWindow final : public Window {
 public:
  explicit RecordingWindow(const AppLock& lock) : lock_(lock) {}
  void resize(Size size, bool on_top) override {
    note();
    std::lock_guard lock(mu_);
    sizes.push_back({size, on_top});
  }
  void destroy() override {
    note();
    destroyed.fetch_add(1);
  }
  void run_script(const std::string& script) override {
    note();
    std::lock_guard lock(mu_);
    scripts.push_back(script);
  }
  void load(const std::string& url) override {
    note();
    std::lock_guard lock(mu_);
    loads.push_back(url);
  }
  void load_html(const std::string& html) override {
    note();
    std::lock_guard lock(mu_);
    htmls.push_back(html);
  }
  std::vector<std::string> scripts_copy() const {
    std::lock_guard lock(mu_);
    return scripts;
  }
  std::vector<std::string> loads_copy() const {
    std::lock_guard lock(mu_);
    return loads;
  }
  std::vector<std::string> htmls_copy() const {
    std::lock_guard lock(mu_);
    return htmls;
  }
  struct Resize {
    Size size;
    bool on_top;
  };
  std::vector<Resize> sizes_copy() const {
    std::lock_guard lock(mu_);
    return sizes;
  }
  std::atomic<int> destroyed{0};
  std::atomic<int> under_lock{0};
  std::atomic<int> calls{0};

 private:
  void note() {
    calls.fetch_add(1);
    if (lock_.held_here()) under_lock.fetch_add(1);
  }
  const AppLock& lock_;
  mutable std::mutex mu_;
  std::vector<Resize> sizes;
  std::vector<std::string> scripts;
  std::vector<std::string> loads;
  std::vector<std::string> htmls;
};

// An app over stand-in services with a recording window; the page calls' threads are joined
// before it goes. The controller is shut down first: its dispatch poll runs until then.
struct WebRig {
  ~WebRig() {
    if (app) app->shutdown();
    wait_for_daemons(10);
  }
  flight::test::Rig rig;
  std::unique_ptr<ScriptedWebApp> app;
  std::shared_ptr<RecordingWindow> window;

  ScriptedWebApp& open(std::optional<flight::ControllerServices> services = std::nullopt) {
    app = std::make_unique<ScriptedWebApp>(services ? std::move(*services) : rig.services());
    window = std::make_shared<RecordingWindow>(app->lock());
    app->set_window(window);
    return *app;
  }
};

// Polls the page state (as the page does) until `ok` holds or `seconds` pass.
template <class F>
bool state_until(Bridge& bridge, F ok, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    const Json state = bridge.run("state", Json::array());
    if (ok(state)) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The page over a running app: the loop on a thread of its own and the bridge the page calls;
// the loop ends and the bridge detaches when it goes.
class OpenPage {
 public:
  explicit OpenPage(WebApp& app) : app_(app), bridge_(app), loop_([&app] { app.start_loop(); }) {}
  ~OpenPage() {
    app_.closed().set();
    loop_.join();
    bridge_.detach();
  }
  OpenPage(const OpenPage&) = delete;
  OpenPage& operator=(const OpenPage&) = delete;

  Bridge& bridge() noexcept { return bridge_; }
  Json call(const std::string& name, const Json& args = Json::array()) {
    return bridge_.run(name, args);
  }
  Json state() { return call("state"); }
  template <class F>
  bool state_until(F ok, double seconds) {
    return test::state_until(bridge_, ok, seconds);
  }
  // The shown prompt once its text holds `words`; null when none did within `seconds`.
  Json prompt_saying(std::string_view words, double seconds) {
    Json found;
    state_until(
        [&](const Json& s) {
          const Json& shown = s["prompt"];
          if (!shown.is_object() ||
              shown["text"].get<std::string>().find(words) == std::string::npos)
            return false;
          found = shown;
          return true;
        },
        seconds);
    return found;
  }
  // The pilot presses `button` of `prompt`.
  Json answer(const Json& prompt, const std::string& button) {
    return call("answer", Json::array({prompt["id"], button}));
  }

 private:
  WebApp& app_;
  Bridge bridge_;
  std::thread loop_;
};

}  // namespace acars::web::test
