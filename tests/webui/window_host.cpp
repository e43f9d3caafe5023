// The real web window for the page tests: the program's window (web_main) with the page folder
// of the sources and its own bridge over Qt WebChannel, over the controller's stand-in services
// and the development crew centre, as the web window's tests run it. The node test sets the
// window's remote debugging (QTWEBENGINE_REMOTE_DEBUGGING) and drives the page through it; the
// window closes when the test closes this program's input. Its settings and storage go to HOME,
// a folder the test makes and removes (also when it has to end this program).
//   webui-window-host HOME
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include "acars/common/clock.hpp"
#include "acars/web/window/web_window.hpp"
#include "tests/crewcentre/devcrew_fixture.hpp"
#include "tests/support/env_var.hpp"
#include "tests/support/test_paths.hpp"
#include "tests/web/web_test_support.hpp"

// Qt WebEngine's own code frees its pages with a size of another type, and keeps what it never
// frees; that is its code.
extern "C" const char* __asan_default_options() {  // NOLINT(bugprone-reserved-identifier)
  return "new_delete_type_mismatch=0:detect_leaks=0";
}

int main(int argc, char** argv) {
  using namespace acars;
  namespace fs = std::filesystem;
  if (argc != 2) {
    std::cerr << "usage: webui-window-host HOME\n";
    return 2;
  }
  const fs::path home = argv[1];
  const acars::test::EnvVar config{"XDG_CONFIG_HOME", (home / "config").string()};
  const acars::test::EnvVar data{"XDG_DATA_HOME", (home / "data").string()};
  crewcentre::test::devcrew().reset();

  web::test::WebRig w;
  web::WindowSetup setup;
  setup.assets = fs::path(ACARS_SOURCE_DIR) / "acars/webui";
  setup.port = 0;
  setup.services = [&w](const base::FolderInUse&) {
    auto services = w.rig.services(crewcentre::test::test_identity());
    services.clock = SystemClock::shared();
    return services;
  };
  // The open window's app while it runs: the input's end closes the loop, the window with it.
  // Static: the thread that waits for that end outlives main.
  static std::mutex held;
  static web::WebApp* open = nullptr;
  static bool ended = false;
  setup.opened = [](web::WebApp& app, web::Bridge&, const web::WindowControls&) {
    std::lock_guard lock(held);
    open = &app;
    if (ended) app.closed().set();
  };
  std::thread input([] {
    char c = 0;
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
    std::lock_guard lock(held);
    ended = true;
    if (open != nullptr) open->closed().set();
  });
  input.detach();
  const std::optional<int> code = web::web_main({home / "user", ""}, {}, setup);
  {
    std::lock_guard lock(held);
    open = nullptr;
  }
  if (!code) std::cerr << "webui-window-host: the web window didn't start\n";
  return code.value_or(1);
}
