#pragma once
// The page's side of a web app under test: the app's loop on a thread of its own, and every
// call and state poll through the bridge, as the page makes them.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "acars/common/clock.hpp"
#include "acars/crewcentre/store.hpp"
#include "acars/web/bridge.hpp"
#include "tests/crewcentre/devcrew_fixture.hpp"
#include "tests/web/web_test_support.hpp"

namespace acars::web::test {

// The text of the prompt the page shows in `state`, or "" without one.
inline std::string prompt_text(const Json& state) {
  const Json& prompt = state["prompt"];
  return prompt.is_object() ? prompt["text"].get<std::string>() : std::string();
}

// How many lines of the window's log in `state` begin with `text`.
inline int logged(const Json& state, std::string_view text) {
  int n = 0;
  for (const Json& line : state["log"]) n += line[1].get<std::string>().starts_with(text) ? 1 : 0;
  return n;
}

// The ids of a prompt's buttons, in order.
inline std::vector<std::string> button_ids(const Json& prompt) {
  std::vector<std::string> ids;
  for (const Json& b : prompt["buttons"]) ids.push_back(b["id"].get<std::string>());
  return ids;
}

// Services of an app that trusts the development crew centre, its store too on the real clock.
inline flight::ControllerServices real_clock_services(WebRig& w) {
  auto services = w.rig.services(crewcentre::test::test_identity());
  services.clock = SystemClock::shared();
  services.store = std::make_shared<crewcentre::Store>(w.rig.dir.path(), services.clock,
                                                       crewcentre::test::plain_system());
  return services;
}

// The same, signed in to it over plain HTTP (allowed to a server on this computer), which
// spares a loaded machine a TLS handshake for each of the many calls.
inline flight::ControllerServices crew_services(WebRig& w) {
  w.rig.settings({{"url", crewcentre::test::devcrew().http_base()}, {"key", "dev-token"}});
  return real_clock_services(w);
}

// A web app of `w` over `services`, its loop running, reached only through its bridge.
class PageDriver {
 public:
  // `before_loop` gets the app before its loop starts.
  PageDriver(WebRig& w, flight::ControllerServices services,
             const std::function<void(ScriptedWebApp&)>& before_loop = {})
      : app_(w.open(std::move(services))), bridge_(app_) {
    if (before_loop) before_loop(app_);
    loop_ = std::thread([this] { app_.start_loop(); });
  }
  ~PageDriver() { close(); }
  PageDriver(const PageDriver&) = delete;
  PageDriver& operator=(const PageDriver&) = delete;

  // Ends the loop; the page's calls end first.
  void close() {
    if (!loop_.joinable()) return;
    app_.closed().set();
    loop_.join();
    bridge_.detach();
  }
  Json state() { return bridge_.run("state", Json::array()); }
  Json call(const std::string& name, const Json& args = Json::array()) {
    return bridge_.run(name, args);
  }
  template <class F>
  bool until(F ok, double seconds) {
    return state_until(bridge_, ok, seconds);
  }
  // The prompt the page shows once its text holds `text`, or null when none came in time.
  Json prompt_until(std::string_view text, double seconds) {
    Json shown;
    const bool came = until(
        [&](const Json& s) {
          shown = s["prompt"];
          return prompt_text(s).find(text) != std::string::npos;
        },
        seconds);
    return came ? shown : Json();
  }
  void answer(const Json& prompt, const std::string& choice, const std::string& value = "") {
    call("answer", Json::array({prompt["id"], choice, value}));
  }
  ScriptedWebApp& app() noexcept { return app_; }

 private:
  ScriptedWebApp& app_;
  Bridge bridge_;
  std::thread loop_;
};

}  // namespace acars::web::test
