// The web window on an X screen (ctest runs this binary under xvfb-run with the web window's
// switch set): the page reaches the program through the bridge, answers a prompt the program
// asks, and closing while a flight is tracked asks first. Screenshots go to the build folder's
// artefacts/.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "acars/base/app.hpp"
#include "acars/common/fd.hpp"
#include "acars/common/files.hpp"
#include "acars/common/process.hpp"
#include "acars/common/text.hpp"
#include "acars/web/page_server.hpp"
#include "acars/web/window/web_window.hpp"
#include "tests/crewcentre/devcrew_fixture.hpp"
#include "tests/support/env_var.hpp"
#include "tests/support/temp_dir.hpp"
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

// What the page told the test through its `seen` call.
class PageReports {
 public:
  void put(const Json& args) {
    std::lock_guard lock(mu_);
    reports_.push_back(args);
    cv_.notify_all();
  }
  // The first report `what` from `from` on, within `seconds`.
  std::optional<Json> wait(const std::string& what, std::size_t from, double seconds,
                           std::size_t* at = nullptr) {
    std::unique_lock lock(mu_);
    std::optional<Json> found;
    cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
      for (std::size_t i = from; i < reports_.size(); ++i) {
        if (reports_[i].is_array() && !reports_[i].empty() && reports_[i][0] == what) {
          found = reports_[i].size() > 1 ? reports_[i][1] : Json();
          if (at != nullptr) *at = i + 1;
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Json> reports_;
};

class WebWindowShown : public test::ShownWindowTest {
 protected:
  void SetUp() override {
    test::ShownWindowTest::SetUp();
    if (IsSkipped()) return;
    fs::create_directories(page_.path());
    fs::copy_file(fs::path(ACARS_SOURCE_DIR) / "tests/web/window/fixture/index.html",
                  page_.path() / "index.html");
    fs::copy_file(fs::path(ACARS_SOURCE_DIR) / "acars/webui/bridge.js", page_.path() / "bridge.js");
    fs::copy_file(fs::path(ACARS_SOURCE_DIR) / "acars/webui/efb_rail.js",
                  page_.path() / "efb_rail.js");
  }

  acars::test::TempDir page_;
};

TEST_F(WebWindowShown, ThePageCallsTheBridgeAnswersAPromptAndClosingWhileTrackingAsks) {
  test::WebRig w;
  PageReports reports;
  StopFlag release_worker;
  std::thread driver;
  std::optional<Json> texts_seen;
  std::string answered;
  std::mutex answered_mu;
  bool asked_before_close = false;
  bool open_while_asking = false;

  WindowSetup setup;
  setup.assets = page_.path();
  setup.port = 0;
  setup.services = [&w](const base::FolderInUse&) { return w.rig.services(); };
  setup.make_app = [](flight::ControllerServices services) {
    return std::make_unique<test::ScriptedWebApp>(std::move(services));
  };
  setup.opened = [&](WebApp& app, Bridge& bridge, const WindowControls& controls) {
    bridge.add("seen", [&reports](WebApp&, const Json& args) { reports.put(args); });
    auto& scripted = static_cast<test::ScriptedWebApp&>(app);
    driver = std::thread([&, close = controls.close] {
      std::size_t at = 0;
      texts_seen = reports.wait("texts", 0, 90, &at);
      if (!texts_seen) {
        close();
        return;
      }
      scripted.ask("Which gate?", {{"b12", "Gate B12", ButtonStyle::kPrimary}},
                   [&](const std::string& choice, const std::string& value) {
                     std::lock_guard lock(answered_mu);
                     answered = choice + "/" + value;
                   });
      reports.wait("prompt", at, 30, &at);
      grab("web_window_prompt.png");
      test::web_within(10, [&] {
        std::lock_guard lock(answered_mu);
        return !answered.empty();
      });
      // A flight is tracked: the pilot's close asks first and keeps the window.
      scripted.worker().launch([&release_worker] { release_worker.wait_for(120); });
      close();
      asked_before_close = reports.wait("prompt", at, 30, &at).has_value();
      open_while_asking = !scripted.closed().is_set();
      grab("web_window_closing.png");
      // The page answers "Close": the window goes; the flight is let go with it.
      test::web_within(30, [&] { return scripted.closed().is_set(); });
      release_worker.set();
    });
  };
  const std::optional<int> code = web_main({home_.path() / "user", ""}, {}, setup);
  release_worker.set();
  if (driver.joinable()) driver.join();

  EXPECT_EQ(code, 0);
  ASSERT_TRUE(texts_seen);
  EXPECT_EQ(*texts_seen, "Flight");
  EXPECT_EQ(answered, "b12/from the page");
  EXPECT_TRUE(asked_before_close);
  EXPECT_TRUE(open_while_asking);
}

TEST_F(WebWindowShown, AWindowThatCannotStartLeavesNoAppOnTheListAndAnswersNothing) {
  test::WebRig w;
  // The page server's port is taken, so the window cannot start.
  PageServer holder(page_.path(), 0);
  ASSERT_TRUE(holder.port());
  std::vector<const flight::Controller*> added;
  std::vector<const flight::Controller*> removed;
  Reported reported;
  reported.add = [&added](flight::Controller& app) { added.push_back(&app); };
  reported.remove = [&removed](const flight::Controller& app) { removed.push_back(&app); };
  WindowSetup setup;
  setup.assets = page_.path();
  setup.port = *holder.port();
  setup.services = [&w](const base::FolderInUse&) { return w.rig.services(); };
  bool opened = false;
  setup.opened = [&opened](WebApp&, Bridge&, const WindowControls&) { opened = true; };
  EXPECT_EQ(web_main({home_.path() / "user", ""}, reported, setup), std::nullopt);
  EXPECT_FALSE(opened);
  ASSERT_EQ(added.size(), 1U);
  EXPECT_EQ(removed, added);
}

// The crew centre's EFB inside the window: its one-time link signs in through its form, the
// rail lies over it, a link elsewhere goes to the system's opener instead, and the rail leads
// back to the program's page, whose bridge then answers again.
TEST_F(WebWindowShown, TheEfbOpensInsideWithTheRailAndLinksElsewhereGoToTheBrowser) {
  using crewcentre::test::devcrew;
  devcrew().reset();
  test::WebRig w;
  // Plain http to this computer: the window's browser does not know the test CA.
  w.rig.settings({{"url", devcrew().http_base()}, {"key", "dev-token"}});
  PageReports reports;
  std::thread driver;
  bool efb_offered = false, rail_drawn = false, shut_while_shown = false, kept_page = false;
  bool back_home = false;
  Json confirmed;
  std::vector<std::string> opened;

  WindowSetup setup;
  setup.assets = page_.path();
  setup.port = 0;
  setup.services = [&w](const base::FolderInUse&) { return w.rig.services(); };
  setup.opened = [&](WebApp& app, Bridge& bridge, const WindowControls& controls) {
    bridge.add("seen", [&reports](WebApp&, const Json& args) { reports.put(args); });
    driver = std::thread([&, controls] {
      std::size_t at = 0;
      const auto done = [&] { controls.close(); };
      if (!reports.wait("texts", 0, 90, &at)) return done();
      // The start's refresh reads the pilot, whose airline keeps the EFB on.
      efb_offered =
          test::web_within(60, [&] { return bridge.run("state", Json::array())["efb"] == true; });
      if (!efb_offered) return done();
      bridge.run("open_efb", Json::array());
      // The rail's dark strip over the EFB's white page, at the window's left edge.
      rail_drawn = test::web_within(60, [&] {
        const auto colours = grab("web_window_efb.png", {"30,400", "400,400"});
        return colours.size() == 2 && colours[0] == "#060a13" && colours[1] == "#ffffff";
      });
      confirmed = devcrew().state()["efb_confirmed"];
      shut_while_shown = app.outside_page_shown() && bridge.run("state", Json::array()).is_null();
      // The rail and a white page can show before the EFB's page has its link: the click
      // waits in the page until the link is there.
      const auto click_when_there = [&](const std::string& element) {
        controls.run_script("(function click() { const e = " + element +
                            "; if (e) e.click(); else setTimeout(click, 100); })()");
      };
      click_when_there("document.getElementById('away')");
      test::web_within(30, [&] { return !w.rig.opened->empty(); });
      opened = *w.rig.opened;
      // The window kept the EFB and its rail.
      kept_page = test::web_within(5, [&] {
        const auto colours = grab("web_window_efb_kept.png", {"30,400", "400,400"});
        return colours.size() == 2 && colours[0] == "#060a13" && colours[1] == "#ffffff";
      });
      click_when_there("document.getElementById('norvane-rail')?.shadowRoot?.querySelector('a')");
      back_home = reports.wait("texts", at, 60, &at).has_value() && !app.outside_page_shown();
      grab("web_window_efb_back.png");
      done();
    });
  };
  const std::optional<int> code = web_main({home_.path() / "user", ""}, {}, setup);
  if (driver.joinable()) driver.join();

  EXPECT_EQ(code, 0);
  ASSERT_TRUE(efb_offered);
  EXPECT_TRUE(rail_drawn);
  EXPECT_EQ(confirmed, Json::array({"efb-1"})) << "the form with the link's code, once";
  EXPECT_TRUE(shut_while_shown);
  EXPECT_EQ(opened, std::vector<std::string>{"https://elsewhere.example/page"});
  EXPECT_TRUE(kept_page);
  EXPECT_TRUE(back_home);
}

// A crew centre whose certificate comes from a private CA that the crew-centre requests trust
// (the test CA in their bundle): its EFB opens inside the window over https, though the window's
// browser has never heard of that CA.
TEST_F(WebWindowShown, TheEfbOfACrewCentreWithItsOwnCaOpensInside) {
  using crewcentre::test::devcrew;
  devcrew().reset();
  test::WebRig w;
  w.rig.settings({{"url", devcrew().https_base()}, {"key", "dev-token"}});
  PageReports reports;
  std::thread driver;
  bool efb_offered = false, rail_drawn = false, shown = false;
  Json confirmed;

  WindowSetup setup;
  setup.assets = page_.path();
  setup.port = 0;
  setup.services = [&w](const base::FolderInUse&) {
    return w.rig.services(crewcentre::test::test_identity());
  };
  setup.opened = [&](WebApp& app, Bridge& bridge, const WindowControls& controls) {
    bridge.add("seen", [&reports](WebApp&, const Json& args) { reports.put(args); });
    driver = std::thread([&, controls] {
      std::size_t at = 0;
      const auto done = [&] { controls.close(); };
      if (!reports.wait("texts", 0, 90, &at)) return done();
      efb_offered =
          test::web_within(60, [&] { return bridge.run("state", Json::array())["efb"] == true; });
      if (!efb_offered) return done();
      bridge.run("open_efb", Json::array());
      // The rail over the EFB's white page: the page loaded, not the error page.
      rail_drawn = test::web_within(60, [&] {
        const auto colours = grab("web_window_efb_own_ca.png", {"30,400", "400,400"});
        return colours.size() == 2 && colours[0] == "#060a13" && colours[1] == "#ffffff";
      });
      shown = app.outside_page_shown();
      confirmed = devcrew().state()["efb_confirmed"];
      done();
    });
  };
  const std::optional<int> code = web_main({home_.path() / "user", ""}, {}, setup);
  if (driver.joinable()) driver.join();

  EXPECT_EQ(code, 0);
  ASSERT_TRUE(efb_offered);
  EXPECT_TRUE(rail_drawn);
  EXPECT_TRUE(shown);
  EXPECT_EQ(confirmed, Json::array({"efb-1"})) << "the EFB's own form went through over https";
}

// The whole answer of the page server to a GET of `target`.
std::string web_fetch(int port, const std::string& target) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A listener that never answers must not hold the test past its time.
  const timeval wait{.tv_sec = 10, .tv_usec = 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return "";
  const std::string request =
      "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  if (::write(fd.get(), request.data(), request.size()) < 0) return "";
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd.get(), buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// The loopback TCP ports that process `pid` listens on: its sockets' inodes among the
// listening entries of /proc/net/tcp. The program binds its page port itself, so only it knows.
std::set<int> listening_ports(pid_t pid) {
  std::set<std::string> inodes;
  std::error_code ec;
  for (const auto& fd :
       fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "fd", ec)) {
    const std::string link = fs::read_symlink(fd.path(), ec).string();
    if (!ec && link.starts_with("socket:[")) inodes.insert(link.substr(8, link.size() - 9));
  }
  std::set<int> ports;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, st, queues, timer, retr, uid, timeout, inode;
    fields >> slot >> local >> remote >> st >> queues >> timer >> retr >> uid >> timeout >> inode;
    // 0A: listening; 0100007F: 127.0.0.1.
    if (st != "0A" || !inodes.count(inode) || !local.starts_with("0100007F:")) continue;
    ports.insert(std::stoi(local.substr(9), nullptr, 16));
  }
  return ports;
}

// The desktop program's environment under test: its sanitizers write their reports to files
// beside `home`, since its own output goes nowhere.
std::map<std::string, std::string> desktop_env(const fs::path& home) {
  auto env = inherited_env();
  env["HOME"] = home.string();
  const std::string log = (home.parent_path() / "sanitizer").string();
  env["ASAN_OPTIONS"] = "new_delete_type_mismatch=0:detect_leaks=0:log_path=" + log;
  env["UBSAN_OPTIONS"] = "print_stacktrace=1:log_path=" + log;
  env.erase(kClassicVariable);
  return env;
}

// The sanitizer reports of the desktop programs started with desktop_env(home), whole.
std::string sanitizer_reports(const fs::path& home) {
  std::string all;
  for (const auto& entry : fs::directory_iterator(home.parent_path()))
    if (entry.path().filename().string().starts_with("sanitizer."))
      all += read_text(entry.path()) + "\n";
  return all;
}

// The end of the program's own log, to say what it did when a test of it fails.
std::string log_end(const fs::path& config) {
  std::string text;
  try {
    text = read_text(config / "norvane-acars" / "logs" / "app.log");
  } catch (const std::exception& e) {
    return e.what();
  }
  return text.substr(text.size() > 4000 ? text.size() - 4000 : 0);
}

TEST_F(WebWindowShown, TheDesktopProgramOpensTheWebWindowOnlyWithTheSwitch) {
  const fs::path user = home_.path() / "home";
  fs::create_directories(user);
  const char* program = test_paths::built("acars-desktop");
  ASSERT_NE(program, nullptr);
  for (const bool with_switch : {true, false}) {
    DetachedSpec spec;
    spec.argv = {program};
    auto env = desktop_env(user);
    env.erase(kWebWindowVariable);
    if (with_switch) env[kWebWindowVariable] = "1";
    spec.env = env;
    DetachedChild child = start_detached(spec);
    const std::string png = with_switch ? "web_window_program.png" : "classic_window_program.png";
    // A window of either kind covers this point once it is drawn; the web window in its page's
    // colour once the page is drawn (its view may show another colour first). It lies below
    // anything the page's screens draw, which come and go as the page learns the state.
    std::string corner;
    const bool drawn = test::web_within(90, [&] {
      const auto colours = grab(png, {"300,670"});
      corner = colours.empty() ? "" : colours.front();
      if (with_switch) return corner == "#070b16";
      return !corner.empty() && corner != "#000000";
    });
    EXPECT_TRUE(drawn) << corner;
    EXPECT_EQ(corner == "#070b16", with_switch) << corner;
    if (with_switch) {
      // The page's heading along one line of its text: some point leaves the background.
      std::vector<std::string> line;
      for (int x = 26; x < 130; x += 3) line.push_back(std::to_string(x) + ",52");
      // As long as the window's own start may take: on two busy cores the page's first screen
      // took more than 30 s after its background.
      EXPECT_TRUE(test::web_within(90, [&] {
        for (const std::string& colour : grab(png, line))
          if (colour != "#070b16") return true;
        return false;
      }));
    }
    // The page is served on one of the program's own ports, whichever candidate was free.
    bool served = false;
    for (const int port : listening_ports(child.pid()))
      served = served || web_fetch(port, "/bridge.js").find("window.acars") != std::string::npos;
    ::kill(child.pid(), SIGTERM);
    EXPECT_TRUE(child.wait_for(20).has_value());
    EXPECT_EQ(served, with_switch);
    if (HasFailure())
      ADD_FAILURE() << "the program's log ends:\n" << log_end(home_.path() / "config");
  }
  EXPECT_EQ(sanitizer_reports(user), "");
}

// A file of /proc whole, or empty once the process has gone.
std::string proc_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The process `root` and all below it, by their parents as /proc tells them.
std::vector<int> process_tree(int root) {
  std::vector<std::pair<int, int>> parents;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = proc_text(entry.path() / "stat");
    // "pid (comm) state ppid ...": the name may hold blanks and parentheses.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %*c %d", &ppid) != 1) continue;
    parents.emplace_back(std::stoi(name), ppid);
  }
  std::vector<int> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i)
    for (const auto& [pid, ppid] : parents)
      if (ppid == tree[i]) tree.push_back(pid);
  return tree;
}

// Whether the writable memory of process `pid` holds `text`: the browser's helpers clear their
// start-up block (it carries their titles), but keep a copy of their environment.
bool memory_holds(int pid, const std::string& text) {
  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  std::ifstream maps(proc / "maps");
  const UniqueFd mem(::open((proc / "mem").c_str(), O_RDONLY | O_CLOEXEC));
  if (!mem) return false;
  std::string chunk(std::size_t{1} << 20, '\0');
  for (std::string line; std::getline(maps, line);) {
    unsigned long from = 0, to = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, perms) != 3 || perms[0] != 'r' ||
        perms[1] != 'w')
      continue;
    for (unsigned long at = from; at < to; at += chunk.size() - text.size()) {
      const auto size = std::min<unsigned long>(chunk.size(), to - at);
      const ssize_t n = ::pread(mem.get(), chunk.data(), size, static_cast<off_t>(at));
      if (n <= 0) break;
      if (std::string_view(chunk.data(), static_cast<std::size_t>(n)).find(text) !=
          std::string_view::npos)
        return true;
      if (static_cast<unsigned long>(n) < size) break;
    }
  }
  return false;
}

TEST_F(WebWindowShown, TheKeyReachesNoProcessOfTheDesktopProgram) {
  const fs::path user = home_.path() / "home";
  fs::create_directories(user);
  const char* program = test_paths::built("acars-desktop");
  ASSERT_NE(program, nullptr);
  const std::string canary = "canary-key-5c0f1e";
  DetachedSpec spec;
  spec.argv = {program};
  auto env = desktop_env(user);
  env[kWebWindowVariable] = "1";
  env["NORVANE_API_KEY"] = canary;
  env["QUORVANT_API_KEY"] = canary;
  // A variable every helper inherits, so the test sees where an inherited one would be.
  const std::string control = "control-value-93ad27";
  env["ACARS_TEST_CONTROL"] = control;
  spec.env = env;
  DetachedChild child = start_detached(spec);
  // The page drawn by a renderer: the browser's helpers all run by then. The port is whichever
  // candidate was free, and the program's build may not be this test's.
  std::vector<int> tree;
  int helpers = 0;
  const bool shown = test::web_within(90, [&] {
    bool served = false;
    for (const int port : listening_ports(child.pid()))
      served = served || web_fetch(port, "/bridge.js").find("window.acars") != std::string::npos;
    if (!served) return false;
    tree = process_tree(child.pid());
    helpers = 0;
    for (const int pid : tree)
      if (proc_text(fs::path("/proc") / std::to_string(pid) / "cmdline").find("--type=renderer") !=
          std::string::npos)
        ++helpers;
    return helpers > 0;
  });
  EXPECT_TRUE(shown) << tree.size() << " processes";
  int controls = 0;
  for (const int pid : tree) {
    const fs::path proc = fs::path("/proc") / std::to_string(pid);
    EXPECT_EQ(proc_text(proc / "environ").find(canary), std::string::npos)
        << pid << ": " << proc_text(proc / "cmdline");
    if (pid == child.pid()) continue;
    EXPECT_FALSE(memory_holds(pid, canary)) << pid << ": " << proc_text(proc / "cmdline");
    if (memory_holds(pid, control)) ++controls;
  }
  EXPECT_GT(controls, 0) << "no helper showed the variable it inherited";
  ::kill(child.pid(), SIGTERM);
  EXPECT_TRUE(child.wait_for(20).has_value());
  EXPECT_EQ(sanitizer_reports(user), "");
  if (HasFailure())
    ADD_FAILURE() << "the program's log ends:\n" << log_end(home_.path() / "config");
}

}  // namespace
}  // namespace acars::web
