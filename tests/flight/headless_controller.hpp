#pragma once
// A front end without a window: it records every event it drains, so the controller is
// tested the way a window drives it. Stand-in services record what the controller does
// with them.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "acars/flight/controller/controller.hpp"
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
  bool register_key(unsigned modifiers, unsigned key, std::function<void()> pressed,
                    double) override {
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

// The kinds a recording front end keeps, by their records.
using KindSet = std::vector<std::size_t>;
template <EventRecord... E>
KindSet kinds_of() {
  return {kEventIndex<E>...};
}
// The kinds' names, as the recorders give them for comparing and printing.
template <EventRecord... E>
std::vector<std::string> names() {
  return {std::string(kind_name<E>())...};
}

// The one text of the records that carry one.
inline const std::string& text_of(const event::Log& e) { return e.text; }
inline const std::string& text_of(const event::Moved& e) { return e.address; }
inline const std::string& text_of(const event::WeatherNote& e) { return e.text; }
inline const std::string& text_of(const event::SignInFailed& e) { return e.text; }
inline const std::string& text_of(const event::BrowserFailed& e) { return e.text; }
inline const std::string& text_of(const event::SignedOut& e) { return e.text; }
inline const std::string& text_of(const event::Error& e) { return e.text; }
inline const std::string& text_of(const event::SimConnected& e) { return e.name; }
inline const std::string& text_of(const event::Arrived& e) { return e.icao; }
inline const std::string& text_of(const event::Queued& e) { return e.text; }
inline const std::string& text_of(const event::QueuedSignedOut& e) { return e.text; }
inline const std::string& text_of(const event::QueuedBlocked& e) { return e.text; }
inline const std::string& text_of(const event::Failed& e) { return e.text; }
inline const std::string& text_of(const event::MessageSent& e) { return e.text; }
inline const std::string& text_of(const event::MessageFailed& e) { return e.text; }
inline const std::string& text_of(const event::ConnectedNone& e) { return e.icao; }
inline const std::string& text_of(const event::StoreOffer& e) { return e.page; }
inline const std::string& text_of(const event::UpdateFailed& e) { return e.text; }
inline const std::string& text_of(const event::EfbStarted& e) { return e.fallback; }

// The text of an event of a kind that carries one; WrongType for the others.
inline std::string text_of_event(const ControllerEvent& e) {
  return std::visit(
      [](const auto& r) -> std::string {
        if constexpr (requires { text_of(r); })
          return text_of(r);
        else
          throw WrongType(std::string(kind_name<std::remove_cvref_t<decltype(r)>>()) +
                          " carries no text");
      },
      e);
}

// What a recording front end keeps: the drained events of its kinds, in order.
class Recorder {
 public:
  explicit Recorder(KindSet kinds) : kinds_(std::move(kinds)) {}

  // Called by the front end's on_event with every drained event.
  void record(const ControllerEvent& e) {
    if (std::find(kinds_.begin(), kinds_.end(), e.index()) != kinds_.end()) seen.push_back(e);
    if (also) also(e);
  }
  // The kinds seen, in order, by name.
  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const auto& e : seen) out.emplace_back(kind_name(e));
    return out;
  }
  // The records of kind E seen, in order.
  template <EventRecord E>
  std::vector<E> data_of() const {
    std::vector<E> out;
    for (const auto& e : seen)
      if (const E* r = std::get_if<E>(&e)) out.push_back(*r);
    return out;
  }
  template <EventRecord E>
  int count() const {
    return static_cast<int>(data_of<E>().size());
  }
  // The texts of the records of kind E seen.
  template <EventRecord E>
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const E& r : data_of<E>()) out.push_back(text_of(r));
    return out;
  }
  // The record at `i` of those seen, which must be of kind E.
  template <EventRecord E>
  E at(std::size_t i) const {
    return std::get<E>(seen.at(i));
  }
  // The text of the record at `i`, which must be of a kind that carries one.
  std::string text_at(std::size_t i) const { return text_of_event(seen.at(i)); }
  // The last record of kind E seen, or nothing.
  template <EventRecord E>
  std::optional<E> last() const {
    for (auto it = seen.rbegin(); it != seen.rend(); ++it)
      if (const E* r = std::get_if<E>(&*it)) return *r;
    return std::nullopt;
  }

  std::vector<ControllerEvent> seen;
  // A test's own handling of every drained event, after the record.
  std::function<void(const ControllerEvent&)> also;

 private:
  KindSet kinds_;
};

// Drains `c` until `count` events of kind E were seen (true), or `seconds` passed (false).
template <EventRecord E, class Front>
bool drain_until(Front& c, double seconds = 20, int count = 1) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    c.drain();
    if (c.template count<E>() >= count) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The last drained record of kind E; nothing when none came.
template <EventRecord E>
std::optional<E> last_of(const Recorder& c) {
  return c.last<E>();
}

// The text of the last drained record of kind E; nothing when none came.
template <EventRecord E>
std::optional<std::string> last_text(const Recorder& c) {
  const auto r = c.last<E>();
  return r ? std::optional<std::string>(text_of(*r)) : std::nullopt;
}

// The front end: records each drained event of its kinds.
class HeadlessController final : public Controller, public Recorder {
 public:
  explicit HeadlessController(
      ControllerServices services, bool start_flight = false,
      KindSet kinds = kinds_of<event::Log, event::Moved, event::SoundStatus, event::WeatherNote,
                               event::SimConnected, event::Report>())
      : Recorder(std::move(kinds)), start_flight_(start_flight) {
    setup(std::move(services));
  }
  ~HeadlessController() override { shutdown(); }

  void refresh() override { ++refreshes; }
  bool start_flight_button() const override { return start_flight_; }
  void on_event(const ControllerEvent& e) override { record(e); }

  using Controller::api;
  using Controller::services;
  using Controller::weather_changed;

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
    s.store =
        std::make_shared<crewcentre::Store>(dir.path(), clock, crewcentre::test::plain_system());
    auto feed_made = feed;
    s.make_feed = [feed_made] { return feed_made; };
    s.hotkey_registrar = registrar;
    auto cabin_made = cabin;
    s.make_cabin = [cabin_made](const SettingsGetter&, const LogFn&, const SettingsSave&) {
      return cabin_made;
    };
    auto voice_made = voice;
    s.make_voice = [voice_made](const SettingsGetter&, const SettingsSave&, const LogFn&) {
      return voice_made;
    };
    auto discord_made = discord;
    s.make_discord = [discord_made](const SettingsGetter&, const SettingsSave&) {
      return discord_made;
    };
    return s;
  }
};

// ---- loading and the simulator (controller_loading_test.cpp, controller_sim_test.cpp)

// A front end that records the kinds it is told, counts the flights it is asked to start
// and reaches the protected operations of loading and the simulator.
class SimFrontEnd final : public Controller, public Recorder {
 public:
  explicit SimFrontEnd(ControllerServices services, KindSet kinds,
                       sim::SimKind kind = sim::SimKind::kXplane)
      : Recorder(std::move(kinds)) {
    setup(std::move(services));
    simulators().set_sim_kind(kind);
  }
  ~SimFrontEnd() override { shutdown(); }

  void refresh() override {}
  void start() override { ++starts; }
  std::shared_ptr<Cockpit> cockpit() override { return crew; }
  void on_event(const ControllerEvent& e) override { record(e); }

  // Drains until `count` events of kind E were seen or `seconds` passed; gives whether they came.
  template <EventRecord E>
  bool drain_until(double seconds, int count = 1) {
    return test::drain_until<E>(*this, seconds, count);
  }

  using Controller::on_departure_seen;

  int starts = 0;
  std::shared_ptr<Cockpit> crew;
};

// ---- sign-in, account, reports and removal
// The operations a front end calls from its own threads, reached the way a front end reaches them.
inline void do_sign_in(HeadlessController& c, const std::string& address, const std::string& email,
                       const std::string& password, const std::string& code = {}) {
  c.account().do_sign_in(address, email, password, code);
}
inline void do_code_sign_in(HeadlessController& c, const std::string& address,
                            const std::string& code) {
  c.account().do_code_sign_in(address, code);
}
inline void do_browser_sign_in(HeadlessController& c, const std::string& address,
                               std::optional<int> attempt = std::nullopt) {
  c.account().do_browser_sign_in(address, attempt);
}
inline std::atomic<int>& browser_attempt(HeadlessController& c) {
  return c.account().browser_attempt();
}
inline void site_language(HeadlessController& c, const Json& code) {
  c.account().site_language(code);
}
inline void load(HeadlessController& c) { c.bookings().load(); }

// ---- the flight worker's tests (controller_worker_test.cpp, controller_dispatch_test.cpp)

// A front end whose simulator the test hands in (`open` empty: the controller's own opening),
// recording every event it drains like HeadlessController.
class SimController final : public Controller, public Recorder {
 public:
  using Open = std::function<std::shared_ptr<sim::Source>(sim::SimKind kind,
                                                          const tracking::Booking& booking)>;
  SimController(ControllerServices services, Open open)
      : Recorder(kinds_of<event::Log, event::SimConnected, event::Report, event::Arrived,
                          event::Live, event::Done, event::Queued, event::QueuedSignedOut,
                          event::QueuedBlocked, event::Failed, event::Message, event::MessageSent,
                          event::MessageFailed, event::ConnectedFound, event::ConnectedNone>()) {
    setup(std::move(services));
    // The opening may outlast this front end (a worker left behind): it holds shares only.
    if (open)
      simulators().use_opening(
          [open = std::move(open), openings = openings](
              sim::SimKind kind, const tracking::Booking& booking, const LogFn&) {
            ++*openings;
            return open(kind, booking);
          });
  }
  ~SimController() override { shutdown(); }

  void refresh() override { ++refreshes; }
  std::shared_ptr<Cockpit> cockpit() override { return shared_cockpit; }
  void connected_waiting(const std::string& icao) override { hooks.push_back("waiting " + icao); }
  void connected_waited() override { hooks.push_back("waited"); }
  void on_event(const ControllerEvent& e) override { record(e); }

  // Drains until an event of kind E was seen (true) or `seconds` passed.
  template <EventRecord E>
  bool drain_until(double seconds) {
    return test::drain_until<E>(*this, seconds);
  }

  std::vector<std::string> hooks;
  int refreshes = 0;
  // The openings of the simulator handed in (none counted without one).
  std::shared_ptr<std::atomic<int>> openings = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<Cockpit> shared_cockpit;
};

}  // namespace acars::flight::test
