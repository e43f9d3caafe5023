#pragma once
// The web window itself: the page in an embedded browser window (Qt WebEngine), reached
// through one bridge object (Qt WebChannel), with the page server and the controller loop.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "acars/base/config.hpp"
#include "acars/web/bridge.hpp"
#include "acars/web/web_app.hpp"

namespace acars::web {

// The start-up's list of front ends that unhandled errors are reported to.
struct Reported {
  std::function<void(flight::Controller&)> add;
  std::function<void(const flight::Controller&)> remove;
};

// What a test may do with the shown window; each call returns at once.
struct WindowControls {
  // Closes the window as the pilot does (its closing veto applies).
  std::function<void()> close;
  // Runs a script in the page the window shows, as a pilot's click would.
  std::function<void(const std::string&)> run_script;
};

struct WindowSetup {
  // The folder the page server serves.
  std::filesystem::path assets = web::assets();
  // Empty: the first of page_ports for this build that is free when the server binds it.
  std::optional<int> port;
  // Empty: this program's own services over the folder in use.
  std::function<flight::ControllerServices(const base::FolderInUse&)> services;
  // Empty: a plain WebApp.
  std::function<std::unique_ptr<WebApp>(flight::ControllerServices)> make_app;
  // Runs once the window is shown, on the window thread.
  std::function<void(WebApp&, Bridge&, const WindowControls&)> opened;
};

// Runs the web window until it closes: 0 then, 1 for a failure after the loop started, and
// nothing when it could not start before its loop (the classic window runs instead; the app
// has left `reported` again).
std::optional<int> web_main(const base::FolderInUse& folder, const Reported& reported,
                            const WindowSetup& setup = {});

}  // namespace acars::web
