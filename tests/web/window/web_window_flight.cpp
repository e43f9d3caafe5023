// The real page in the real web window (ctest runs this binary under xvfb-run) flies a demo
// booking against the development crew centre, driven as a pilot's hands would through the
// window's remote debugging (tests/web/window/fly_the_demo.js): server, e-mail, password and
// two-step code, the demo simulator, Start, the landing and the finish, and the summary with
// the filed PIREP's landing rate. Screenshots go to the build folder's artefacts/. Only node is
// needed: Playwright cannot attach to this browser, so the script speaks its protocol itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "acars/common/clock.hpp"
#include "acars/common/json.hpp"
#include "acars/common/process.hpp"
#include "acars/common/text.hpp"
#include "acars/web/page_server.hpp"
#include "acars/web/shell.hpp"
#include "acars/web/window/web_window.hpp"
#include "tests/crewcentre/devcrew_fixture.hpp"
#include "tests/support/env_var.hpp"
#include "tests/support/test_paths.hpp"
#include "tests/web/web_test_support.hpp"
#include "tests/web/window/shown_window.hpp"

// Qt WebEngine's own code frees its pages with a size of another type, and keeps what it never
// frees; that is its code.
extern "C" const char* __asan_default_options() {  // NOLINT(bugprone-reserved-identifier)
  return "new_delete_type_mismatch=0:detect_leaks=0";
}

namespace acars::web {
namespace {

namespace fs = std::filesystem;
using crewcentre::test::devcrew;

// The number the page shows ("−160", "1,020") as a whole number.
std::optional<long> shown_number(const std::string& shown) {
  const std::string text = join(split(join(split(shown, "\u2212"), "-"), ","), "");
  try {
    std::size_t used = 0;
    const long n = std::stol(text, &used);
    return used == text.size() ? std::optional<long>(n) : std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

class WebWindowFlight : public test::ShownWindowTest {};

TEST_F(WebWindowFlight, APilotFliesTheDemoBookingFromSignInToTheFiledPirepThroughThePage) {
  const std::optional<std::string> node = find_on_path("node");
  if (!node) GTEST_SKIP() << "node is not on PATH: the pilot's clicks are a node script";
  ProcessSpec probe;
  probe.argv = {*node, "--experimental-websocket", "-e",
                "process.exit(typeof WebSocket === 'function' ? 0 : 3)"};
  if (const ProcessResult probed = run_process(probe); probed.exit_code != 0)
    GTEST_SKIP() << "this node has no WebSocket (node 20.10 or later has one): "
                 << probed.stderr_data;
  const fs::path page = fs::path(ACARS_SOURCE_DIR) / "acars/webui";
  ASSERT_EQ(missing_files(page), std::vector<std::string>{});
  const std::vector<fs::path> screens = {artefacts_ / "web_window_flight_signin.png",
                                         artefacts_ / "web_window_flight_flying.png",
                                         artefacts_ / "web_window_flight_summary.png"};
  for (const fs::path& png : screens) fs::remove(png);

  devcrew().reset();
  devcrew().set_state({{"two_step_code", "246810"},
                       {"bookings", Json::array({crewcentre::test::short_demo_booking()})}});
  // An unused loopback port for the window's remote debugging: one a page server was given.
  const int debug_port = *PageServer(page, 0).port();
  acars::test::EnvVar debugging{"QTWEBENGINE_REMOTE_DEBUGGING",
                                "127.0.0.1:" + std::to_string(debug_port)};
  // The page's blinking recording dot keeps Xvfb's software drawing busy on the window's
  // thread, which also carries the remote debugging: the page's reduced motion stills it.
  acars::test::EnvVar still{"QTWEBENGINE_CHROMIUM_FLAGS",
                            "--no-sandbox --disable-gpu --force-prefers-reduced-motion"};

  test::WebRig w;
  WindowSetup setup;
  setup.assets = page;
  setup.port = 0;
  setup.services = [&w](const base::FolderInUse&) {
    auto services = w.rig.services(crewcentre::test::test_identity());
    services.clock = SystemClock::shared();
    return services;
  };
  ProcessResult flown;
  std::thread driver;
  setup.opened = [&](WebApp& app, Bridge&, const WindowControls&) {
    driver = std::thread([&] {
      ProcessSpec spec;
      spec.argv = {*node,
                   "--experimental-websocket",
                   (fs::path(ACARS_SOURCE_DIR) / "tests/web/window/fly_the_demo.js").string(),
                   std::to_string(debug_port),
                   devcrew().https_base() + "/",
                   "pilot@example.com",
                   "secret",
                   "246810",
                   "Smooth ride",
                   test_paths::built("screen-grab"),
                   artefacts_.string()};
      spec.timeout_s = 200;
      flown = run_process(spec);
      // The loop ends before the window, as when it fails: the window goes with it.
      app.closed().set();
    });
  };
  const std::optional<int> code = web_main({home_.path() / "user", ""}, {}, setup);
  if (driver.joinable()) driver.join();

  // The script's steps with their times, and what went wrong.
  std::cout << flown.stderr_data;
  EXPECT_EQ(code, 0);
  ASSERT_EQ(flown.exit_code, 0);
  // The script's record is its last line out.
  const std::string out(strip(flown.stdout_data));
  const Json seen = parse_json(out.substr(out.rfind('\n') + 1));
  std::cout << to_text(seen) << "\n";
  EXPECT_EQ(seen["booking"], "NVA123");
  EXPECT_EQ(seen["errors"], Json::array()) << seen["errors"];
  EXPECT_NE(seen["summary"]["heading"].get<std::string>().find("PIREP filed"), std::string::npos)
      << seen["summary"];
  EXPECT_EQ(seen["summary"]["notes"], "Smooth ride");

  const Json pireps = devcrew().state()["pireps"];
  ASSERT_EQ(pireps.size(), 1u);
  EXPECT_EQ(pireps[0]["booking_id"], 4711);
  const Json& filed = pireps[0]["pirep"];
  EXPECT_EQ(filed["notes"], "Smooth ride");
  ASSERT_TRUE(filed["landing_rate_fpm"].is_number()) << filed["landing_rate_fpm"];
  EXPECT_EQ(shown_number(seen["summary"]["landing"].get<std::string>()),
            filed["landing_rate_fpm"].get<long>())
      << seen["summary"];
  for (const fs::path& png : screens) EXPECT_TRUE(fs::exists(png)) << png;
}

}  // namespace
}  // namespace acars::web
