#pragma once
// A front end without a window: it records every event it drains, so the controller is
// tested the way a window drives it. Stand-in services record what the controller does
// with them.
#include <any>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "acars/flight/controller.hpp"
#include "tests/crewcentre/key_test_support.hpp"

namespace acars::flight::test {

namespace fs = std::filesystem;

// The current booking a test hands the controller, read from a crew-centre record.
inline std::shared_ptr<const tracking::Booking> booked(Json record) {
  return std::make_shared<const tracking::Booking>(std::move(record));
}

// A cabin whose pack changes the test fires, and whose close is seen.
class RecordingCabin final : public cabin::Cabin {
 public:
  explicit RecordingCabin(fs::path root) : root_(std::move(root)) {}
  void on_packs_change(std::function<void()> callback) override { changed = std::move(callback); }
  void start_packs(std::shared_ptr<crewcentre::CrewCentre>, const Json&, const Json*) override {}
  std::optional<fs::path> packs_root() const override { return root_; }
  std::optional<fs::path> chime_dir() const override { return root_ / "chime-on"; }
  bool busy() const override { return busy_now.load(); }
  void use_config() override {}
  cabin::CueDelays prepare_flight(const Json*) override { return {}; }
  std::optional<cabin::CueDelays> pack_delays() const override { return std::nullopt; }
  std::optional<Json> flight_booking() const override { return std::nullopt; }
  void on_cue(const cabin::Cue&, tracking::FlightTracker&) override {}
  void close() override { closed = true; }

  std::function<void()> changed;
  std::atomic<bool> busy_now{false};
  std::atomic<bool> closed{false};

 private:
  fs::path root_;
};

// A voice that keeps the hooks the controller gives it.
class RecordingVoice final : public cabin::Voice {
 public:
  void set_chime_dir(cabin::FolderHook hook) override { chime_dir = std::move(hook); }
  void set_cabin_busy(std::function<bool()> hook) override { cabin_busy = std::move(hook); }
  void set_chime_home(cabin::FolderHook hook) override { chime_home = std::move(hook); }
  void set_weather_changed(std::function<void(const std::string&)> callback) override {
    weather_changed = std::move(callback);
  }
  void use_config() override {}
  std::unique_ptr<cabin::FlightVoice> flight(const Json&, cabin::WeatherFetch) override {
    return std::make_unique<cabin::NoFlightVoice>();
  }
  void close() override { closed = true; }

  cabin::FolderHook chime_dir, chime_home;
  std::function<bool()> cabin_busy;
  std::function<void(const std::string&)> weather_changed;
  std::atomic<bool> closed{false};
};

class RecordingDiscord final : public panel::DiscordStatus {
 public:
  void show(const Json&, const std::string&) override {}
  void clear() override {}
  void close() override { closed = true; }
  std::atomic<bool> closed{false};
};

// A registrar that answers as a system with global keys would.
class FakeRegistrar final : public panel::HotkeyRegistrar {
 public:
  bool supported() const override { return true; }
  bool register_key(unsigned modifiers, unsigned key, std::function<void()> pressed, double) override {
    if (refuse) return false;
    registered = {modifiers, key};
    press = std::move(pressed);
    return true;
  }
  void unregister() override {
    registered.reset();
    press = nullptr;
  }
  bool refuse = false;
  std::optional<std::pair<unsigned, unsigned>> registered;
  std::function<void()> press;
};

// The front end: records each drained event as (kind, data).
class HeadlessController final : public Controller {
 public:
  explicit HeadlessController(ControllerServices services, bool start_flight = false,
                              std::vector<std::string> kinds = {"log", "moved", "sound_status", "weather_note",
                                                                "sim_connected", "report"})
      : start_flight_(start_flight) {
    setup(std::move(services));
    // The front end's own handlers, over the base ones where a kind has one.
    for (const auto& kind : kinds) {
      Handler base = handler_of(kind);
      handle(kind, [this, kind, base](const std::any& data) {
        seen.push_back({kind, data});
        if (base) base(data);
      });
    }
  }
  ~HeadlessController() override { shutdown(); }

  void refresh() override { ++refreshes; }
  bool start_flight_button() const override { return start_flight_; }

  // The kinds seen, in order.
  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const auto& e : seen) out.push_back(e.kind);
    return out;
  }

  using Controller::api;
  using Controller::launch_worker;
  using Controller::services;
  using Controller::wait_worker;
  using Controller::weather_changed;
  // updates and the EFB window
  using Controller::ask_for_update;
  using Controller::ask_store_update;
  using Controller::open_efb_in_browser;

  std::vector<ControllerEvent> seen;
  int refreshes = 0;

 private:
  bool start_flight_;
};

// A user folder with stand-in services around it.
struct Rig {
  crewcentre::test::TempDir dir;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<panel::NoFeed> feed = std::make_shared<panel::NoFeed>();
  std::shared_ptr<RecordingCabin> cabin = std::make_shared<RecordingCabin>(dir.path() / "packs");
  std::shared_ptr<RecordingVoice> voice = std::make_shared<RecordingVoice>();
  std::shared_ptr<RecordingDiscord> discord = std::make_shared<RecordingDiscord>();
  std::shared_ptr<FakeRegistrar> registrar;  // none: this system's (no global keys)
  std::shared_ptr<std::vector<std::string>> opened = std::make_shared<std::vector<std::string>>();

  // Writes config.json in the folder.
  void settings(const Json& record) const {
    std::ofstream(dir.path() / "config.json") << record.dump();
  }
  Json saved() const {
    std::ifstream in(dir.path() / "config.json");
    return Json::parse(in);
  }

  ControllerServices services(crewcentre::ClientIdentity identity = {}) const {
    ControllerServices s;
    s.folder = dir.path();
    s.files = std::make_shared<base::SettingsFiles>(dir.path(), dir.path() / "program");
    s.clock = clock;
    s.version = "2.8.98";
    s.identity = std::move(identity);
    auto opened_to = opened;
    s.opener = [opened_to](const std::string& target) { opened_to->push_back(target); };
    s.store = std::make_shared<crewcentre::Store>(dir.path(), clock, crewcentre::test::plain_system());
    auto feed_made = feed;
    s.make_feed = [feed_made] { return feed_made; };
    s.hotkey_registrar = registrar;
    auto cabin_made = cabin;
    s.make_cabin = [cabin_made](SettingsGetter, LogFn, SettingsSave) { return cabin_made; };
    auto voice_made = voice;
    s.make_voice = [voice_made](SettingsGetter, SettingsSave, LogFn) { return voice_made; };
    auto discord_made = discord;
    s.make_discord = [discord_made](SettingsGetter, SettingsSave) { return discord_made; };
    return s;
  }
};

// ---- updates and the EFB window (controller_updates_test.cpp)
}  // namespace acars::flight::test

#include <chrono>
#include <optional>
#include <thread>

namespace acars::flight::test {

// Drains until an event of `kind` was seen (true), or `seconds` passed (false).
inline bool drain_until(HeadlessController& c, const std::string& kind, double seconds = 20) {
  const auto t0 = std::chrono::steady_clock::now();
  for (;;) {
    c.drain();
    for (const auto& e : c.seen)
      if (e.kind == kind) return true;
    if (std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() > seconds) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The data of the last drained event of `kind`; nothing when none came.
template <class T>
std::optional<T> last_of(const HeadlessController& c, const std::string& kind) {
  for (auto it = c.seen.rbegin(); it != c.seen.rend(); ++it)
    if (it->kind == kind) return std::any_cast<T>(it->data);
  return std::nullopt;
}

// ---- loading and the simulator (controller_loading_test.cpp, controller_sim_test.cpp)

// A front end that records the kinds it is told, counts the flights it is asked to start
// and reaches the protected operations of loading and the simulator.
class SimFrontEnd final : public Controller {
 public:
  explicit SimFrontEnd(ControllerServices services, std::vector<std::string> kinds, std::string kind = "xplane")
      : kind_(std::move(kind)) {
    setup(std::move(services));
    for (const auto& k : kinds) {
      Handler base = handler_of(k);
      handle(k, [this, k, base](const std::any& data) {
        seen.push_back({k, data});
        if (base) base(data);
      });
    }
  }
  ~SimFrontEnd() override { shutdown(); }

  void refresh() override {}
  std::string sim_kind() override { return kind_; }
  void start() override { ++starts; }
  std::shared_ptr<Cockpit> cockpit() override { return crew; }

  // Drains until an event of `kind` was seen or `seconds` passed; gives whether it came.
  bool drain_until(const std::string& kind, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      drain();
      for (const auto& e : seen)
        if (e.kind == kind) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const auto& e : seen) out.push_back(e.kind);
    return out;
  }
  // The data of every drained event of `kind`, as T.
  template <class T>
  std::vector<T> data_of(const std::string& kind) const {
    std::vector<T> out;
    for (const auto& e : seen)
      if (e.kind == kind) out.push_back(std::any_cast<T>(e.data));
    return out;
  }

  using Controller::auto_start_check;
  using Controller::clear_quiet_warning;
  using Controller::load;
  using Controller::on_departure_seen;
  using Controller::simulators;
  using Controller::use_simulators;
  using Controller::watch_source;

  std::vector<ControllerEvent> seen;
  int starts = 0;
  std::shared_ptr<Cockpit> crew;

 private:
  std::string kind_;
};

// ---- sign-in, account, reports and removal
// The operations a front end calls from its own threads, reached the way a front end reaches them.
struct SignInCalls : Controller {
  using Controller::browser_attempt;
  using Controller::do_browser_sign_in;
  using Controller::do_code_sign_in;
  using Controller::do_sign_in;
  using Controller::site_language;
};
inline void do_sign_in(HeadlessController& c, const std::string& address, const std::string& email,
                       const std::string& password, const std::string& code = {}) {
  (c.*&SignInCalls::do_sign_in)(address, email, password, code);
}
inline void do_code_sign_in(HeadlessController& c, const std::string& address, const std::string& code) {
  (c.*&SignInCalls::do_code_sign_in)(address, code);
}
inline void do_browser_sign_in(HeadlessController& c, const std::string& address,
                               std::optional<int> attempt = std::nullopt) {
  (c.*&SignInCalls::do_browser_sign_in)(address, attempt);
}
inline std::atomic<int>& browser_attempt(HeadlessController& c) { return (c.*&SignInCalls::browser_attempt)(); }
inline void site_language(HeadlessController& c, const Json& code) { (c.*&SignInCalls::site_language)(code); }

}  // namespace acars::flight::test

// ---- the flight worker's tests (controller_worker_test.cpp, controller_dispatch_test.cpp)
#include <chrono>
#include <functional>
#include <thread>

namespace acars::flight::test {

// A front end whose simulator the test hands in (`open` empty: the controller's own opening),
// recording every event it drains like HeadlessController.
class SimController final : public Controller {
 public:
  using Open = std::function<std::shared_ptr<sim::Source>(const std::string& kind, const tracking::Booking& booking)>;
  SimController(ControllerServices services, Open open) : open_(std::move(open)) {
    setup(std::move(services));
    for (const char* kind : {"log", "sim_connected", "report", "arrived", "live", "done", "queued",
                             "queued_signed_out", "queued_blocked", "failed", "message", "message_sent",
                             "message_failed", "connected_found", "connected_none"}) {
      Handler base = handler_of(kind);
      handle(kind, [this, kind = std::string(kind), base](const std::any& data) {
        seen.push_back({kind, data});
        if (base) base(data);
      });
    }
  }
  ~SimController() override { shutdown(); }

  void refresh() override { ++refreshes; }
  std::shared_ptr<sim::Source> open_source(const std::string& kind, const tracking::Booking& booking,
                                           const LogFn& log) override {
    ++openings;
    return open_ ? open_(kind, booking) : Controller::open_source(kind, booking, log);
  }
  std::shared_ptr<Cockpit> cockpit() override { return shared_cockpit; }
  void connected_waiting(const std::string& icao) override { hooks.push_back("waiting " + icao); }
  void connected_waited() override { hooks.push_back("waited"); }

  // Drains until an event of `kind` was seen (true) or `seconds` passed.
  bool drain_until(const std::string& kind, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      drain();
      if (count(kind) > 0) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  int count(const std::string& kind) const {
    int n = 0;
    for (const auto& e : seen) n += e.kind == kind;
    return n;
  }
  std::vector<std::string> texts(const std::string& kind) const {
    std::vector<std::string> out;
    for (const auto& e : seen)
      if (e.kind == kind) out.push_back(std::any_cast<std::string>(e.data));
    return out;
  }

  using Controller::gate_off;
  using Controller::launch_worker;
  using Controller::wait_worker;
  using Controller::incoming_message;
  using Controller::on_update;
  using Controller::report_event;

  std::vector<ControllerEvent> seen;
  std::vector<std::string> hooks;
  int refreshes = 0;
  std::atomic<int> openings{0};
  std::shared_ptr<Cockpit> shared_cockpit;

 private:
  Open open_;
};

}  // namespace acars::flight::test
