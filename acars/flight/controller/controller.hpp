#pragma once
// The window-free half of the application. Both front ends are controllers: each extends
// Controller and calls setup from its own constructor. Blocking work runs on threads of the
// controller's own, which report back only by putting events on the queue; the front end
// drains the queue on its own thread and calls the handler of each event's kind.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "acars/aircraft/teach.hpp"
#include "acars/base/config.hpp"
#include "acars/flight/controller/account.hpp"
#include "acars/flight/controller/bookings.hpp"
#include "acars/flight/controller/dispatching.hpp"
#include "acars/flight/controller/event_queue.hpp"
#include "acars/flight/controller/flight_state.hpp"
#include "acars/flight/controller/flight_worker.hpp"
#include "acars/flight/controller/outbox.hpp"
#include "acars/flight/controller/serial_source.hpp"
#include "acars/flight/controller/services.hpp"
#include "acars/flight/controller/simulators.hpp"
#include "acars/flight/controller/status.hpp"
#include "acars/flight/controller/teaching.hpp"
#include "acars/flight/controller/updates.hpp"
#include "acars/flight/loop/cockpit_seam.hpp"

namespace acars::flight {

// ---------------------------------------------------------------- the controller

class Controller {
 public:
  // Class constants.
  static constexpr std::string_view kRemoveUnreadable =
      "Remove the saved PIREPs that can't be opened on this computer? They can never be sent from "
      "here. File "
      "those flights by hand on the crew centre website first if they are still open.";

  virtual ~Controller();
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // Builds the controller; the front end calls it from its constructor. No failure path of
  // its own: each service handles its own start-up failures.
  void setup(ControllerServices services);
  // Ends it when the window closes: keeps or files a running flight (waiting up to
  // kCloseWaitS), then closes the services. Puts no event, writes no settings.
  void shutdown();
  // Starts the close without waiting: a running worker is asked to keep the flight and stop.
  // The window goes on draining until worker().tracking() is false or it gives up; shutdown() then
  // waits only for what is left of the close wait counted from here.
  void begin_close();

  // ---- events
  EventQueue& events() noexcept { return shared_->events; }
  // Puts (`log`, text); any thread. Texts are already translated.
  void log(const std::string& text);
  // Takes every queued event and hands each to the base handlers (the status board), then to
  // on_event, on the calling (front end's) thread; a handler that throws goes to the thread
  // error hook and the drain goes on. Events put meanwhile wait for the next drain. Gives how
  // many were taken.
  std::size_t drain();

  // ---- state
  // The settings record behind its lock.
  base::SettingsStore& cfg() noexcept { return shared_->cfg; }
  const base::SettingsStore& cfg() const noexcept { return shared_->cfg; }
  // A copy of the status board, taken under the shared lock.
  State state() const;
  // Changes the status board under the shared lock; `fn` must not call out.
  void update_state(const std::function<void(State&)>& fn);
  crewcentre::Store& store() const noexcept { return *shared_->store; }
  // The current booking and pilot, replaced whole (null when none).
  std::shared_ptr<const tracking::Booking> booking() const;
  std::shared_ptr<const crewcentre::Pilot> me() const;
  void set_booking(std::shared_ptr<const tracking::Booking> booking);
  void set_me(std::shared_ptr<const crewcentre::Pilot> me);
  // The pilot's notes for the PIREP; the worker reads them when it files.
  std::string pirep_notes() const;
  void set_pirep_notes(std::string notes);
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
  // The crew-centre address without trailing slashes: the record's, or kDefaultUrl.
  std::string site() const;
  std::string terms_url() const;
  std::string booking_page_url() const;
  std::string my_aircraft_url() const;
  // Opens the flight-log folder; nothing, or the text to show when the system refused.
  std::optional<std::string> open_logs();

  // ---- panel hotkey
  // Registers the panel hotkey (empty: none); gives whether it worked.
  bool use_hotkey(std::string_view value);
  // Hides or shows the panel; the hotkey calls it on its own thread.
  void toggle_panel();

  // ---- sign-in, account, reports and removal (account.cpp)
  Account& account() noexcept { return *account_; }
  const Account& account() const noexcept { return *account_; }

  // ---- loading, bookings and questions (the Bookings part), and the outbox texts
  Bookings& bookings() const noexcept { return *bookings_; }
  Outbox& outbox() const noexcept { return *outbox_; }

  // ---- simulator choice, opening, probing and automatic start (simulators.cpp)
  Simulators& simulators() noexcept { return *simulators_; }
  const Simulators& simulators() const noexcept { return *simulators_; }

  // ---- the flight worker and its live state (flight_worker.cpp)
  // Starts tracking with the window's simulator kind: the automatic and the connected-flight
  // starts call it.
  virtual void start();
  // The tracking thread and what the windows ask of the running flight.
  FlightWorker& worker() noexcept { return *worker_; }
  const FlightWorker& worker() const noexcept { return *worker_; }

  // ---- connected flights and dispatch messages (the Dispatching part)
  Dispatching& dispatching() const noexcept { return *dispatching_; }

  // ---- teaching an aircraft (the Teaching part)
  Teaching& teaching() const noexcept { return *teaching_; }

  // ---- updates and the EFB window (updates.cpp)
  Updates& updates() noexcept { return *updates_; }
  const Updates& updates() const noexcept { return *updates_; }

  // ---- hooks a front end supplies
  // Starts the refresh job on a new thread when signed in and no flight runs, one at a time.
  virtual void refresh() = 0;
  // The front end's shared cockpit, or nothing.
  virtual std::shared_ptr<Cockpit> cockpit() { return nullptr; }
  // Whether the front end's start button reads "Start flight".
  virtual bool start_flight_button() const { return false; }

 protected:
  Controller() = default;

  // A new crew-centre client for the signed-in record, telling `moved` of a server move;
  // throws MissingKey while signed out. Built for each use, never shared between threads.
  std::unique_ptr<crewcentre::CrewCentre> api() const;

  // The front end's handling of each drained event, after the base handlers: a window
  // handles the kinds it shows with visit_event and skips the others.
  virtual void on_event(const ControllerEvent& event);

  // Base handlers.
  virtual void on_log(const std::string& text);
  // A drained log line with the time it was said and its kind; on_log of its text unless a
  // front end shows the time or tells a kind in another way.
  virtual void on_log_line(const event::Log& line);
  virtual void on_sim_connected(const std::string& name);
  virtual void on_report(const event::Report& report);
  virtual void on_weather_note(const std::string& text);
  // The voice's weather callback; runs on the voice's thread.
  void weather_changed(const std::string& text);

  const ControllerServices& services() const noexcept { return services_; }

  // ---- simulator opening, probing and automatic start (the Simulators part)
  // Base handlers of `sim_found` and `departure_seen`: the part's handling.
  virtual void on_sim_found(const event::SimFound& found);
  virtual void on_departure_seen(const event::DepartureSeen& seen);

  // ---- connected flights and dispatch messages (the Dispatching part)
  // Hooks of the connected-flight wait.
  virtual void connected_waiting(const std::string& icao);
  virtual void connected_waited();
  virtual void connected_choose(const std::vector<Json>& found);

 private:
  // What the controller's threads share: a thread left running after shutdown (a worker
  // past the close wait) still holds its share when the controller is gone.
  struct Shared {
    explicit Shared(base::SettingsStore::SaveFn save) : cfg(std::nullopt, std::move(save)) {}
    EventQueue events;
    base::SettingsStore cfg;
    std::shared_ptr<crewcentre::Store> store;
    // Guards everything below and the fields named beside it; held only for a copy or a
    // short update, never across a network or simulator call, a wait or a callback.
    mutable std::mutex shared_lock;
    State state;
    std::shared_ptr<const tracking::Booking> booking;
    std::shared_ptr<const crewcentre::Pilot> me;
    std::string pirep_notes;
    std::string weather_note;
  };
  using SimAccess = Simulators::Access;

  // A client for `record`; a server move it sees rewrites the address and puts `moved`.
  static std::unique_ptr<crewcentre::CrewCentre> make_api(
      const std::shared_ptr<Shared>& shared, const std::shared_ptr<base::SettingsFiles>& files,
      const crewcentre::ClientIdentity& identity, const base::AppSettings& record,
      double timeout_s = 15);
  // A client for the signed-in record, as make_api; throws MissingKey while signed out.
  static std::unique_ptr<crewcentre::CrewCentre> signed_in_api(
      const std::shared_ptr<Shared>& shared, const std::shared_ptr<base::SettingsFiles>& files,
      const crewcentre::ClientIdentity& identity);
  // The EFB bridge's sources: a client or nothing while signed out; the booking's whole-number id.
  static std::shared_ptr<crewcentre::CrewCentre> panel_api(
      const std::shared_ptr<Shared>& shared, const std::shared_ptr<base::SettingsFiles>& files,
      const crewcentre::ClientIdentity& identity);
  static std::optional<long long> panel_booking(const Shared& shared);
  // The base handlers of the kinds the status board and the controller's parts follow.
  void base_event(const ControllerEvent& event);

  ControllerServices services_;
  std::shared_ptr<Shared> shared_;
  bool ran_before_ = false;
  std::shared_ptr<panel::Feed> panel_;
  std::shared_ptr<panel::EfbBridge> panel_efb_;
  std::unique_ptr<panel::Hotkey> hotkey_;
  std::string hotkey_note_;
  std::shared_ptr<cabin::Cabin> cabin_;
  std::shared_ptr<cabin::Voice> voice_;
  std::shared_ptr<panel::DiscordStatus> discord_;
  std::string voice_note_;
  bool shut_ = false;
  std::optional<std::chrono::steady_clock::time_point> close_began_;

  // ---- sign-in, account, reports and removal (account.cpp)
  std::unique_ptr<Account> account_;

  // ---- loading, bookings and questions (bookings.cpp, outbox.cpp)
  std::unique_ptr<Bookings> bookings_;
  std::unique_ptr<Outbox> outbox_;

  // ---- simulator opening, probing and automatic start (simulators.cpp)
  std::unique_ptr<Simulators> simulators_;

  // ---- the flight worker and its live state (flight_worker.cpp)
  std::shared_ptr<FlightState> flight_ = std::make_shared<FlightState>();
  std::unique_ptr<FlightWorker> worker_;

  // ---- connected flights and dispatch messages (dispatching.cpp)
  std::unique_ptr<Dispatching> dispatching_;

  // ---- teaching an aircraft (teaching.cpp)
  std::unique_ptr<Teaching> teaching_;

  // ---- updates and the EFB window (updates.cpp)
  std::unique_ptr<Updates> updates_;
};

}  // namespace acars::flight
