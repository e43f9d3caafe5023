// Development host of the toolbar panel page: the program's real panel server on loopback with
// an EFB that a test sets, and the panel package's files written for that server's port, so a
// browser can load the page as the simulator would. One line per event goes to standard output:
//   {"port": 39510}                  first, once the server runs and the files are written
//   tick <json>                      a tick the page posted, as the server read it
// Lines on standard input change what the server serves:
//   status <json>                    the status record
//   efb <json>                       the EFB view (ticks change its checklist items)
//   hidden on|off                    the hidden flag
//   hotkey <label>                   the hotkey's display label
//   lang <code>                      the language the answers carry (en, ar, ...)
// The program ends when standard input closes.
#include <CLI/CLI.hpp>

#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "acars/base/lang.hpp"
#include "acars/common/files.hpp"
#include "acars/common/json.hpp"
#include "acars/panel/panel_feed.hpp"
#include "acars/panel/sim_panel.hpp"

namespace {

using acars::Json;
namespace fs = std::filesystem;

// An EFB that answers the view it was given and lays each tick onto its checklist, as the
// crew centre would once the tick is through.
class SetEfb final : public acars::panel::EfbBridge {
 public:
  void reset() override {}
  void close() override {}
  Json view() override {
    std::lock_guard lock(mu_);
    return view_;
  }
  Json tick(std::int64_t booking_id, const std::vector<std::string>& keys, bool ticked) override {
    std::lock_guard lock(mu_);
    Json told{{"booking_id", booking_id}, {"keys", keys}, {"ticked", ticked}};
    std::cout << "tick " << acars::to_text(told) << std::endl;
    if (acars::int_value(acars::member(view_, "booking_id")) != booking_id) return view_;
    Json& checklist = view_["checklist"];
    if (!checklist.is_object() || !checklist["phases"].is_array()) return view_;
    int done = 0;
    for (Json& phase : checklist["phases"]) {
      bool all = true;
      for (Json& item : phase["items"]) {
        for (const auto& key : keys)
          if (item["key"] == key) item["ticked"] = ticked;
        all = all && item["ticked"] == true;
      }
      phase["done"] = all;
      done += all ? 1 : 0;
    }
    checklist["done"] = done;
    return view_;
  }
  void set(Json view) {
    std::lock_guard lock(mu_);
    view_ = std::move(view);
  }

 private:
  std::mutex mu_;
  Json view_ = Json{{"state", "signed out"}};
};

int run(int port, const std::string& out) {
  acars::panel::PanelFeed feed(port);
  if (!feed.port()) {
    std::cerr << "panel_host: " << feed.error() << '\n';
    return 1;
  }
  auto efb = std::make_shared<SetEfb>();
  feed.set_efb(efb);
  for (const auto& [path, bytes] : acars::panel::sim_panel::files(*feed.port())) {
    const fs::path target = fs::path(out) / path;
    fs::create_directories(target.parent_path());
    acars::atomic_write(target, bytes, {.sync = false});
  }
  std::cout << acars::to_text(Json{{"port", *feed.port()}}) << std::endl;

  std::string line;
  while (std::getline(std::cin, line)) {
    const auto blank = line.find(' ');
    const std::string word = line.substr(0, blank);
    const std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
    try {
      if (word == "status") {
        feed.update(acars::parse_json(rest));
      } else if (word == "efb") {
        efb->set(acars::parse_json(rest));
      } else if (word == "hidden") {
        feed.set_hidden(rest == "on");
      } else if (word == "hotkey") {
        feed.set_hotkey_label(rest);
      } else if (word == "lang") {
        acars::base::use(rest);
      } else {
        std::cerr << "panel_host: unknown line: " << word << '\n';
      }
    } catch (const std::exception& e) {
      std::cerr << "panel_host: " << e.what() << '\n';
    }
  }
  feed.close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    CLI::App app{"Development host of the toolbar panel page"};
    int port = 0;
    std::string out;
    app.add_option("--port", port, "The panel server's port (0: a free one)");
    app.add_option("--out", out, "The folder the panel package's files are written to")->required();
    CLI11_PARSE(app, argc, argv);
    return run(port, out);
  } catch (const std::exception& e) {
    std::cerr << "panel_host: " << e.what() << '\n';
  } catch (...) {
    std::cerr << "panel_host: failed\n";
  }
  return 1;
}
