#pragma once
// The web app under test: the controller's stand-in services, a window that records what it is
// asked and whether the app lock was held then, and handlers a test scripts.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "acars/common/thread.hpp"
#include "acars/web/web_app.hpp"
#include "tests/flight/headless_controller.hpp"

namespace acars::web::test {

class ScriptedWebApp final : public WebApp {
 public:
  using Controller::launch_worker;
  using Controller::use_simulators;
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

}  // namespace acars::web::test
