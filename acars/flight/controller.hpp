#pragma once
// The window-free half of the application. Both front ends are controllers: each extends
// Controller and calls setup from its own constructor. Blocking work runs on threads of the
// controller's own, which report back only by putting events on the queue; the front end
// drains the queue on its own thread and calls the handler of each event's kind.
#include <any>
#include <array>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <thread>
#include <typeinfo>
#include <vector>

#include "acars/base/config.hpp"
#include "acars/base/settings.hpp"
#include "acars/cabin/soundpack.hpp"
#include "acars/cabin/voice.hpp"
#include "acars/common/clock.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/json.hpp"
#include "acars/crewcentre/api.hpp"
#include "acars/crewcentre/store.hpp"
#include "acars/flight/cockpit.hpp"
#include "acars/flight/status.hpp"
#include "acars/panel/discord_status.hpp"
#include "acars/panel/hotkey.hpp"
#include "acars/panel/panel_feed.hpp"
#include "acars/sim/sources.hpp"
#include "acars/tracking/tracker.hpp"

namespace acars::flight {

// ---------------------------------------------------------------- module tables

struct Choice {
  std::string_view value;
  std::string_view label;  // English; the front ends show it through t
};

// The simulator choice of both front ends.
inline constexpr std::array<Choice, 6> SIMS{{
    {"auto", "Detect automatically"},
    {"fsuipc", "MSFS / Prepar3D through FSUIPC"},
    {"msfs", "MSFS 2020 / 2024 (SimConnect)"},
    {"xplane", "X-Plane 11 / 12 (direct)"},
    {"infinite", "Infinite Flight (same Wi-Fi)"},
    {"demo", "Demo flight (no simulator)"},
}};
// Choices offered on Windows only.
inline constexpr std::array<std::string_view, 2> WINDOWS_ONLY{"fsuipc", "msfs"};
// The update channels the front ends offer.
inline constexpr std::array<Choice, 2> CHANNELS{{
    {"stable", "Stable (the normal version)"},
    {"beta", "Beta (new features first; may have rough edges)"},
}};
// How long shutdown waits for the flight worker.
inline constexpr double CLOSE_WAIT_SECONDS = 10;
// The tracker's airborne phases as their text values.
extern const std::vector<std::string> AIRBORNE_PHASES;
// Two sightings of the aircraft this close count as the same simulator session.
inline constexpr double SAME_SIM_NM = 2.0;
// Source kind (a SIM_NAMES code) to the name shown to the pilot; the kind itself when unknown.
std::string source_name(std::string_view simulator_code);

// ---------------------------------------------------------------- events

// One event of the queue: a kind and its one data value (nothing, a text, or a record of
// the kind's own type, see EventData below).
struct ControllerEvent {
  std::string kind;
  std::any data;
};

// The data of the `report` kind: whether the crew centre took the last position report.
struct ReportData {
  bool accepted = false;
  std::string detail;
};

// Unbounded, first in first out; putting never blocks, any thread may put, only the front
// end takes.
class EventQueue {
 public:
  void put(std::string kind, std::any data = {});
  // The oldest event, or nothing when empty.
  std::optional<ControllerEvent> take();
  // Waits up to `seconds` for an event; nothing when none came.
  std::optional<ControllerEvent> take_for(double seconds);
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<ControllerEvent> items_;
};

// A handler of one kind: called on the front end's thread with the event's data.
using Handler = std::function<void(const std::any& data)>;

// ---------------------------------------------------------------- services

// Gives a copy of the current settings record (nothing while signed out).
using SettingsGetter = std::function<std::optional<base::AppSettings>()>;
// Saves the current settings record.
using SettingsSave = std::function<void()>;
using LogFn = std::function<void(const std::string&)>;
// Opens an address or a folder with the system's opener; throws OSError when it cannot start.
using Opener = std::function<void(const std::string& target)>;

// The system's opener: the desktop's own program, started with an argument vector, never a shell.
void system_open(const std::string& target);

// What the composition root (or a test) hands to setup. Every factory may be left empty;
// the controller then uses the form of this build (the panel server, the presence and the
// cabin sounds serve nothing until they are built).
struct ControllerServices {
  // The user folder in use, and its settings files.
  std::filesystem::path folder;
  std::shared_ptr<base::SettingsFiles> files;
  std::shared_ptr<Clock> clock;
  // The running version, as confirm_installed and the crew centre see it.
  std::string version;
  crewcentre::ClientIdentity identity;
  Opener opener;
  // The outbox; made on `folder` when empty.
  std::shared_ptr<crewcentre::Store> store;
  std::function<std::shared_ptr<panel::Feed>()> make_feed;
  std::function<std::shared_ptr<panel::EfbBridge>(panel::ClientSource, panel::BookingSource)> make_efb;
  std::shared_ptr<panel::HotkeyRegistrar> hotkey_registrar;
  std::function<std::shared_ptr<cabin::Cabin>(SettingsGetter, LogFn, SettingsSave)> make_cabin;
  std::function<std::shared_ptr<cabin::Voice>(SettingsGetter, SettingsSave, LogFn)> make_voice;
  std::function<std::shared_ptr<panel::DiscordStatus>(SettingsGetter, SettingsSave)> make_discord;
};

// ---- events of the flight worker and live state
// The data of the `live` kind: the sample, the tracker's phase as its text value, the landing
// rate once one was measured, and the number of points in the track. `sim_connected`,
// `arrived`, `queued`, `queued_signed_out`, `queued_blocked` and `failed` carry a std::string;
// `done` a std::optional<Json>.
struct LiveUpdate {
  tracking::Snapshot sample;
  std::string phase;
  std::optional<double> landing_rate_fpm;
  std::size_t points = 0;
};

// ---- events of connected flights and dispatch messages
// `connected_found` carries a std::vector<Json> of bookings; `connected_none`,
// `message_sent` and `message_failed` a std::string; `message` the Json message.

// ---------------------------------------------------------------- the controller

class Controller {
 public:
  // Class constants.
  static constexpr std::array<std::string_view, 3> OPEN_SCHEMES{"https", "http", "ms-windows-store"};
  static constexpr std::string_view REMOVE_UNREADABLE =
      "Remove the saved PIREPs that can't be opened on this computer? They can never be sent from here. File "
      "those flights by hand on the crew centre website first if they are still open.";

  virtual ~Controller();
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // Builds the controller; the front end calls it from its constructor. No failure path of
  // its own: each service handles its own start-up failures.
  void setup(ControllerServices services);
  // Ends it when the window closes: keeps or files a running flight (waiting up to
  // CLOSE_WAIT_SECONDS), then closes the services. Puts no event, writes no settings.
  void shutdown();

  // ---- events
  EventQueue& events() noexcept { return shared_->events; }
  // Puts (`log`, text); any thread. Texts are already translated.
  void log(const std::string& text);
  // Replaces the handler of a kind (a front end's own, or over a base handler).
  void handle(std::string kind, Handler handler);
  // The handler of a kind now (empty when none).
  Handler handler_of(const std::string& kind) const;
  // As handle, with the data cast to T; data of another type throws TypeError.
  template <class T, class F>
  void handle_as(std::string kind, F&& fn);
  // Takes every queued event and calls its kind's handler, on the calling (front end's)
  // thread; a kind without a handler is skipped. Gives how many were handled.
  std::size_t drain();

  // ---- state
  // True while the flight worker runs.
  bool tracking() const;
  // The settings record behind its lock.
  base::SettingsStore& cfg() noexcept { return shared_->cfg; }
  const base::SettingsStore& cfg() const noexcept { return shared_->cfg; }
  // A copy of the status board, taken under the shared lock.
  State state() const;
  // Changes the status board under the shared lock; `fn` must not call out.
  void update_state(const std::function<void(State&)>& fn);
  crewcentre::Store& store() const noexcept { return *shared_->store; }
  // The current booking and pilot, replaced whole (null when none).
  std::shared_ptr<const Json> booking() const;
  std::shared_ptr<const Json> me() const;
  void set_booking(std::shared_ptr<const Json> booking);
  void set_me(std::shared_ptr<const Json> me);
  // The worker's flags.
  StopFlag& stop_flag() noexcept { return shared_->stop; }
  StopFlag& finish_flag() noexcept { return shared_->finish; }
  StopFlag& file_now_flag() noexcept { return shared_->file_now; }
  StopFlag& keep_flag() noexcept { return shared_->keep; }
  // Whether a settings record was read at start.
  bool ran_before() const noexcept { return ran_before_; }

  // ---- services
  panel::Feed& panel() const noexcept { return *panel_; }
  panel::EfbBridge& panel_efb() const noexcept { return *panel_efb_; }
  panel::Hotkey& hotkey() const noexcept { return *hotkey_; }
  cabin::Cabin& cabin() const noexcept { return *cabin_; }
  cabin::Voice& voice() const noexcept { return *voice_; }
  panel::DiscordStatus& discord() const noexcept { return *discord_; }
  // The note beside the hotkey choice; window only.
  const std::string& hotkey_note() const noexcept { return hotkey_note_; }
  // The voice's last arrival-weather note.
  std::string weather_note() const;

  // ---- crew centre and addresses
  // The crew-centre address without trailing slashes: the record's, or DEFAULT_URL.
  std::string site() const;
  std::string terms_url() const;
  std::string booking_page_url() const;
  std::string my_aircraft_url() const;
  // Opens a web address in the system browser when its scheme is allowed; gives whether it did.
  static bool open_url(std::string_view url, const Opener& opener = system_open);
  // Opens the flight-log folder; nothing, or the text to show when the system refused.
  std::optional<std::string> open_logs();

  // ---- panel hotkey
  // Registers the panel hotkey (empty: none); gives whether it worked.
  bool use_hotkey(std::string_view value);
  // Hides or shows the panel; the hotkey calls it on its own thread.
  void toggle_panel();

  // ---- sign-in, account, reports and removal (controller_signin.cpp)

  // ---- loading, bookings and questions (controller_loading.cpp)

  // ---- simulator opening, probing and automatic start (controller_sim.cpp)
  // Opens a source for `kind` and `booking`, or throws ConnectionError with a text for the
  // pilot; `log` gets one translated line when the connection is made. Virtual, so a test
  // front end can hand in its own simulator.
  virtual std::shared_ptr<sim::Source> open_source(const std::string& kind, const Json& booking, const LogFn& log);

  // ---- flight worker and live state (controller_worker.cpp)
  // Starts tracking with the window's simulator kind: the automatic and the connected-flight
  // starts call it.
  virtual void start();
  // Starts tracking the current booking on the simulator `kind`, resuming `resume` when given;
  // false (and nothing done) when a worker runs or no booking is current.
  bool start_worker(const std::string& kind, std::shared_ptr<tracking::FlightTracker> resume = nullptr);
  // Asks the worker to end; with `keep` the flight stays saved for resuming.
  void request_stop(bool keep);
  // Whether the flight waits at the gate for the after-landing checklist.
  bool holding() const;
  // Whether Finish flight (or File PIREP now) may be offered.
  bool finish_allowed() const;
  // Resets the board's flight part and clears the chat presence; the front ends call it from
  // the handlers of the worker's final events.
  void finish_state();
  // Copies a `live` event's phase and point count onto the board.
  void apply_live(const LiveUpdate& live);
  // The flight's tracker and its last sample; they stay after the flight until the next start.
  std::shared_ptr<tracking::FlightTracker> live_tracker() const;
  std::optional<tracking::Snapshot> last_sample() const;
  // Seconds of cruise above the floor after which the system fault is asked, drawn per flight.
  static constexpr double SYSTEM_FAULT_AFTER_MIN = 60.0;
  static constexpr double SYSTEM_FAULT_AFTER_MAX = 1200.0;

  // ---- connected flights and dispatch messages (controller_dispatch.cpp)
  // The connected-flight question for the arrival airport.
  std::string connected_question(std::string_view icao) const;
  // The pilot's answer to it.
  void answer_connected(bool yes);
  // The flight's result: the crew centre's answer to the filed PIREP, or nothing.
  void connected_done(const std::optional<Json>& result);
  // Ends a running wait or a pending start.
  void stop_connected();
  // Starts the chosen booking as the connected flight: it is loaded by the next refresh.
  void connected_pick(const Json& booking_id);
  // What a refresh loaded; the front ends call it from their `loaded` handler.
  void connected_loaded(const Json* booking);
  // The pilot's answer to the question, nothing while unanswered.
  std::optional<bool> connected() const noexcept { return connected_; }
  // The bookings that may follow the finished one from `icao`, lowest id first.
  static std::vector<Json> next_bookings(const Json& bookings, const Json& finished_id, std::string_view icao,
                                         std::optional<double> arrival);
  // Sends the pilot's message to dispatch on a thread; false when it cannot start.
  bool send_message(std::string_view text);
  // One poll of the booking's message list (acars-dispatch runs it every DISPATCH_POLL).
  void ask_dispatch();
  static constexpr double DISPATCH_POLL = 20.0;
  static constexpr double DISPATCH_RECHECK = 600.0;
  static constexpr double REPORTS_FRESH = 45.0;
  static constexpr double CONNECT_POLL = 15;
  static constexpr double CONNECT_WAIT = 1800;
  static constexpr int CONNECT_LOAD_TRIES = 3;

  // ---- updates and the EFB window (controller_updates.cpp)

  // ---- hooks a front end supplies
  // Starts the refresh job on a new thread when signed in and no flight runs, one at a time.
  virtual void refresh() = 0;
  // The simulator kind chosen in the window.
  virtual std::string sim_kind() { return "auto"; }
  // The front end's shared cockpit, or nothing.
  virtual std::shared_ptr<Cockpit> cockpit() { return nullptr; }
  // Whether the front end's start button reads "Start flight".
  virtual bool start_flight_button() const { return false; }

 protected:
  Controller() = default;

  // A new crew-centre client for the signed-in record, telling `moved` of a server move;
  // throws KeyError while signed out. Built for each use, never shared between threads.
  std::unique_ptr<crewcentre::CrewCentre> api() const;
  // Starts `body` as the flight worker thread; nothing when one is alive.
  bool launch_worker(std::function<void()> body);
  // Waits up to `seconds` for the worker to end; true when none runs then.
  bool wait_worker(double seconds);

  // Base handlers.
  virtual void on_log(const std::string& text);
  virtual void on_sim_connected(const std::string& name);
  virtual void on_report(const ReportData& report);
  virtual void on_weather_note(const std::string& text);
  // The voice's weather callback; runs on the voice's thread.
  void weather_changed(const std::string& text);

  const ControllerServices& services() const noexcept { return services_; }

  // ---- sign-in, account, reports and removal (controller_signin.cpp)

  // ---- loading, bookings and questions (controller_loading.cpp)

  // ---- simulator opening, probing and automatic start (controller_sim.cpp)

  // ---- flight worker and live state (controller_worker.cpp)
  // The flight loop's update hook; runs on the worker thread.
  void on_update(const tracking::Snapshot& sample, tracking::FlightTracker& tracker);

  // ---- connected flights and dispatch messages (controller_dispatch.cpp)
  // The position sender's report callback (its thread).
  void report_event(bool accepted, const std::string& detail);
  // A dispatch message from any road: passed on once per id; "gate_fault_off" ends the drills.
  void incoming_message(const Json& message);
  // Ends the fault drills: repairs the gate and the system fault still applied.
  void gate_off();
  // Hooks of the connected-flight wait.
  virtual void connected_waiting(const std::string& icao);
  virtual void connected_waited();
  virtual void connected_choose(const std::vector<Json>& found);
  // Base handlers.
  virtual void on_connected_found(const std::vector<Json>& found);
  virtual void on_connected_none(const std::string& icao);
  virtual void on_message_sent(const std::string& text);
  virtual void on_message_failed(const std::string& text);

  // ---- updates and the EFB window (controller_updates.cpp)


 private:
  // What the controller's threads share: a thread left running after shutdown (a worker
  // past the close wait) still holds its share when the controller is gone.
  struct Shared {
    explicit Shared(base::SettingsStore::SaveFn save) : cfg(std::nullopt, std::move(save)) {}
    EventQueue events;
    StopFlag stop, finish, file_now, keep;
    base::SettingsStore cfg;
    std::shared_ptr<crewcentre::Store> store;
    // Guards everything below and the fields named beside it; held only for a copy or a
    // short update, never across a network or simulator call, a wait or a callback.
    mutable std::mutex shared_lock;
    State state;
    std::shared_ptr<const Json> booking;
    std::shared_ptr<const Json> me;
    std::string weather_note;
    // Taken on one thread and given back on another: probes take it without waiting and
    // skip when it is held; the worker waits for it while it opens the simulator.
    std::binary_semaphore probe_lock{1};

    // ---- sign-in, account, reports and removal (controller_signin.cpp)

    // ---- loading, bookings and questions (controller_loading.cpp)

    // ---- simulator opening, probing and automatic start (controller_sim.cpp)

    // ---- flight worker and live state (controller_worker.cpp)
    // The flight's tracker and last sample; the time of the last `live` event.
    std::shared_ptr<tracking::FlightTracker> tracker;
    std::optional<tracking::Snapshot> snap;
    double last_live = -1e300;
    // A fault applied in the simulator: the source it went to and its code.
    struct FaultSlot {
      std::shared_ptr<sim::Source> source;
      std::optional<std::string> code;
    };
    // The system fault to ask in cruise: due on the monotonic clock once timed.
    struct FaultRequest {
      std::shared_ptr<sim::Source> source;
      Json booking;
      std::optional<double> due;
    };
    FaultSlot gate_slot, system_slot;
    std::optional<FaultRequest> fault_request;
    // The booking id whose worker runs; null when none.
    Json system_flight;
    // Set when the running system-fault thread has ended (null: none ran).
    std::shared_ptr<StopFlag> fault_thread_done;
    // The controller, for the virtual opening of the simulator; null once shut down.
    std::mutex opening_mu;
    Controller* opening = nullptr;

    // ---- connected flights and dispatch messages (controller_dispatch.cpp)
    // Whether the arrival was announced in this flight, and where it was: the booking id, the
    // arrival ICAO code (or empty) and the tracker's wall-clock time then.
    bool connected_asked = false;
    Json connected_from_id;
    std::string connected_from_icao;
    std::optional<double> connected_from_at;
    // The ids of messages passed on, oldest first.
    std::deque<long long> messages_seen;
    // The monotonic time of the last position report the crew centre took.
    double report_ok_at = -1e300;
    // A booking whose message list is not asked again before the time.
    std::optional<std::pair<Json, double>> dispatch_skip;
    // Ends acars-dispatch.
    StopFlag dispatch_poll;

    // ---- updates and the EFB window (controller_updates.cpp)

  };
  // The worker thread: `done` is set by the thread itself as its last act.
  struct Worker {
    std::shared_ptr<StopFlag> done;
    std::thread thread;
  };

  // A client for `record`; a server move it sees rewrites the address and puts `moved`.
  static std::unique_ptr<crewcentre::CrewCentre> make_api(const std::shared_ptr<Shared>& shared,
                                                          const std::shared_ptr<base::SettingsFiles>& files,
                                                          const crewcentre::ClientIdentity& identity,
                                                          const base::AppSettings& record);
  // The EFB bridge's sources: a client or nothing while signed out; the booking's whole-number id.
  static std::shared_ptr<crewcentre::CrewCentre> panel_api(const std::shared_ptr<Shared>& shared,
                                                           const std::shared_ptr<base::SettingsFiles>& files,
                                                           const crewcentre::ClientIdentity& identity);
  static std::optional<long long> panel_booking(const Shared& shared);
  void register_base_handlers();

  ControllerServices services_;
  std::shared_ptr<Shared> shared_;
  bool ran_before_ = false;
  bool whats_new_asked_ = false;
  double last_live_ = 0;
  bool resume_offered_ = false;
  std::map<std::string, Handler> handlers_;
  std::shared_ptr<panel::Feed> panel_;
  std::shared_ptr<panel::EfbBridge> panel_efb_;
  std::unique_ptr<panel::Hotkey> hotkey_;
  std::string hotkey_note_;
  std::shared_ptr<cabin::Cabin> cabin_;
  std::shared_ptr<cabin::Voice> voice_;
  std::shared_ptr<panel::DiscordStatus> discord_;
  std::string voice_note_;
  mutable std::mutex worker_mu_;
  std::optional<Worker> worker_;
  bool shut_ = false;

  // ---- sign-in, account, reports and removal (controller_signin.cpp)

  // ---- loading, bookings and questions (controller_loading.cpp)

  // ---- simulator opening, probing and automatic start (controller_sim.cpp)

  // ---- flight worker and live state (controller_worker.cpp)
  // What the flight worker and its helper threads hold: shares, never the controller.
  struct FlightKit {
    std::shared_ptr<Shared> shared;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<base::SettingsFiles> files;
    crewcentre::ClientIdentity identity;
    std::shared_ptr<panel::Feed> panel;
    std::shared_ptr<panel::DiscordStatus> discord;
    std::shared_ptr<cabin::Cabin> cabin;
    std::shared_ptr<cabin::Voice> voice;
    std::shared_ptr<Cockpit> cockpit;
  };
  std::shared_ptr<const FlightKit> flight_kit() const;
  static std::unique_ptr<crewcentre::CrewCentre> kit_api(const FlightKit& kit);
  static void track(const std::shared_ptr<const FlightKit>& kit, const std::string& kind, const Json& booking,
                    std::shared_ptr<tracking::FlightTracker> resume);
  static void update_hook(const std::shared_ptr<const FlightKit>& kit, const tracking::Snapshot& sample,
                          tracking::FlightTracker& tracker);
  static void system_fault(const std::shared_ptr<const FlightKit>& kit, Shared::FaultRequest request);
  static void report_to(const FlightKit& kit, bool accepted, const std::string& detail);
  static void message_to(const FlightKit& kit, const Json& message);
  static void gate_off_in(const FlightKit& kit);

  // ---- connected flights and dispatch messages (controller_dispatch.cpp)
  std::optional<bool> connected_;
  std::optional<Json> connected_result_;
  // The running wait's flag; set when none runs.
  std::shared_ptr<StopFlag> connected_stop_;
  std::optional<Json> connected_pending_;
  int connected_tries_ = 0;
  std::jthread dispatch_thread_;
  void init_connected();
  void start_dispatch();
  void wait_for_connected();
  // Asks the next refresh for `booking_id`.
  void pick_booking(const Json& booking_id);
  static void look_for_connected(const std::shared_ptr<const FlightKit>& kit, const Json& finished,
                                 const std::string& icao, std::optional<double> arrival,
                                 const std::shared_ptr<StopFlag>& stop);
  static void ask_dispatch_in(const FlightKit& kit);
  // Shutdown's step for both parts: the worker no longer reaches the controller, and
  // acars-dispatch ends.
  void end_threads();

  // ---- updates and the EFB window (controller_updates.cpp)

};

template <class T, class F>
void Controller::handle_as(std::string kind, F&& fn) {
  handle(kind, [kind, fn = std::forward<F>(fn)](const std::any& data) {
    const T* value = std::any_cast<T>(&data);
    if (value == nullptr) throw TypeError("the data of '" + kind + "' is not " + typeid(T).name());
    fn(*value);
  });
}

}  // namespace acars::flight
