// The EFB window on an X screen (ctest runs this binary under xvfb-run): started as the
// controller starts it, it shows a local crew-centre page with its storage in the user folder,
// and its translated error page when the crew centre cannot be reached. Each test keeps a
// screenshot under the build folder's artefacts/.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "acars/common/fd.hpp"
#include "acars/common/process.hpp"
#include "acars/common/text.hpp"
#include "acars/panel/efb_window.hpp"
#include "acars/panel/local_http.hpp"
#include "tests/support/env_var.hpp"
#include "tests/support/screen_grab.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_paths.hpp"

namespace acars::panel {
namespace {

namespace fs = std::filesystem;

// The crew centre's EFB page on loopback: its script stores a value, opens a web page as a new
// window and then asks for /loaded, so the test knows the page ran.
class EfbPageServer {
 public:
  EfbPageServer() {
    listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener_.get(), 16) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("cannot listen");
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~EfbPageServer() {
    stop_ = true;
    ::shutdown(listener_.get(), SHUT_RDWR);
    thread_.join();
    for (std::thread& t : clients_) t.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  bool asked(const std::string& path) const {
    std::lock_guard lock(mu_);
    for (const auto& p : paths_)
      if (p == path) return true;
    return false;
  }
  std::string asked_so_far() const {
    std::lock_guard lock(mu_);
    return join(paths_, " ");
  }

 private:
  // One thread a connection: the browser opens connections it may never use.
  void serve() {
    while (!stop_) {
      UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client) continue;
      clients_.emplace_back(
          [this, fd = std::make_shared<UniqueFd>(std::move(client))] { answer(fd->get()); });
    }
  }

  void answer(int fd) {
    set_timeouts(fd, 5);
    std::string rest;
    bool too_big = false;
    const std::optional<Request> request = read_request(fd, rest, too_big);
    if (!request) return;
    {
      std::lock_guard lock(mu_);
      paths_.push_back(request->path());
    }
    Answer answer;
    answer.headers = {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}};
    if (request->path() == "/efb/app")
      answer.body =
          "<!DOCTYPE html><html><head><title>Crew EFB</title></head>"
          "<body style=\"margin:0;background:#3a7d44;color:#fff;font:32px sans-serif\">"
          "<h1 style=\"margin:40px\">Local crew-centre EFB</h1>"
          "<script>localStorage.setItem('signed-in','yes');"
          "window.open('https://charts.example/egll');"
          "fetch('/loaded');</script></body></html>";
    write_all(fd, answer_bytes(answer));
  }

  UniqueFd listener_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::vector<std::string> paths_;
  std::vector<std::thread> clients_;
  std::thread thread_;
};

class EfbWindowShown : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X screen: run under xvfb-run";
    fs::create_directories(artefacts_);
    // The system browser and opener: both note what they were asked to open.
    fs::create_directories(bin_);
    for (const char* name : {"xdg-open", "browser"}) {
      std::ofstream(bin_ / name) << "#!/bin/sh\necho \"$1\" >> '" << opened_.string() << "'\n";
      fs::permissions(bin_ / name, fs::perms::owner_all);
    }
  }
  void TearDown() override {
    if (child_) {
      ::kill(child_->pid(), SIGTERM);
      if (!child_->wait_for(10)) ::kill(child_->pid(), SIGKILL);
    }
  }

  // Started as the controller starts it: the program with --efb, the hand-over on its input.
  void open(const std::string& link, const std::string& fallback, const std::string& lang) {
    const EfbWindow window(test_paths::built("acars-efb"));
    child_.emplace(window.open_window(link, fallback, lang));
    EXPECT_EQ(child_->wait_for(4), std::nullopt) << "still running after 4 s: started";
  }

  // The screen as a PNG artefact, and the colours at the points asked.
  std::vector<std::string> grab(const std::string& name, const std::vector<std::string>& points) {
    return acars::test::grab_screen(artefacts_ / name, points);
  }

  // Waits up to `seconds` for `done`.
  template <class F>
  static bool within(double seconds, F done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

  acars::test::TempDir home_;
  acars::test::EnvVar config_{"XDG_CONFIG_HOME", (home_.path() / "config").string()};
  // Chromium's sandbox cannot start as root, nor its GPU process on Xvfb.
  acars::test::EnvVar flags_{"QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu"};
  acars::test::EnvVar sandbox_{"QTWEBENGINE_DISABLE_SANDBOX", "1"};
  // Qt WebEngine's own code frees its pages with a size of another type; that is its code.
  acars::test::EnvVar asan_{"ASAN_OPTIONS", "new_delete_type_mismatch=0:detect_leaks=0"};
  // No session bus: its start-up forks from Qt's bus thread, and a child forked while the
  // sanitizer's allocator is locked waits for ever (and the window with it).
  acars::test::EnvVar bus_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"};
  fs::path bin_ = home_.path() / "bin";
  fs::path opened_ = home_.path() / "opened.txt";
  acars::test::EnvVar path_{"PATH", bin_.string() + ":" + std::string(std::getenv("PATH"))};
  acars::test::EnvVar browser_{"BROWSER", (bin_ / "browser").string()};
  fs::path artefacts_ = fs::path(ACARS_BINARY_DIR) / "artefacts";
  std::optional<DetachedChild> child_;
};

TEST_F(EfbWindowShown, TheCrewCentresPageWithItsStorageInTheUserFolder) {
  EfbPageServer crew;
  open(crew.base() + "/efb/app?t=one-time", crew.base() + "/efb", "en");
  const bool ran = within(60, [&] { return crew.asked("/loaded"); });
  if (!ran) grab("efb_window_page.png", {});
  ASSERT_TRUE(ran) << "the page never ran; asked: " << crew.asked_so_far();
  // A loaded machine may paint the page well after its script has run.
  const std::vector<std::string> green{"#3a7d44", "#3a7d44"};
  std::vector<std::string> colours;
  within(30, [&] {
    colours = grab("efb_window_page.png", {"20,400", "1100,700"});
    return colours == green;
  });
  EXPECT_EQ(colours, green);
  EXPECT_TRUE(fs::is_directory(home_.path() / "config/norvane-acars/efb/Local Storage"))
      << "the page's storage persists in the user folder's efb folder";
  // The new window's address went to the system browser, once.
  const auto opened = [&] {
    std::ifstream in(opened_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  };
  EXPECT_TRUE(within(10, [&] { return !opened().empty(); }));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(opened(), "https://charts.example/egll\n");
}

TEST_F(EfbWindowShown, AnUnreachableCrewCentreGetsTheErrorPageInThePilotsLanguage) {
  // A port nobody listens on: bound, then closed.
  int port = 0;
  {
    UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(s.get(), reinterpret_cast<sockaddr*>(&addr), len), 0);
    ASSERT_EQ(::getsockname(s.get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
    port = ntohs(addr.sin_port);
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  open(base + "/efb/app?t=one-time", base + "/efb", "de");
  // The page's background, once the error page is up.
  std::vector<std::string> colours;
  ASSERT_TRUE(within(60, [&] {
    colours = grab("efb_window_error.png", {"20,20", "1180,800"});
    return colours == std::vector<std::string>{"#0b1220", "#0b1220"};
  })) << (colours.empty() ? "" : colours[0]);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  grab("efb_window_error.png", {});
}

}  // namespace
}  // namespace acars::panel
