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
#include "acars/flight/controller/account.hpp"
#include "acars/flight/controller/bookings.hpp"
#include "acars/flight/controller/controller_types.hpp"
#include "acars/flight/controller/dispatching.hpp"
#include "acars/flight/controller/flight_state.hpp"
#include "acars/flight/controller/serial_source.hpp"
#include "acars/flight/controller/simulators.hpp"
#include "acars/flight/controller/updates.hpp"

namespace acars::flight {

struct RunHooks;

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
  // The window goes on draining until tracking() is false or it gives up; shutdown() then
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
  std::shared_ptr<const tracking::Booking> booking() const;
  std::shared_ptr<const crewcentre::Pilot> me() const;
  void set_booking(std::shared_ptr<const tracking::Booking> booking);
  void set_me(std::shared_ptr<const crewcentre::Pilot> me);
  // The pilot's notes for the PIREP; the worker reads them when it files.
  std::string pirep_notes() const;
  void set_pirep_notes(std::string notes);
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

  // ---- sign-in, account, reports and removal (controller_signin.cpp)
  // What remove_core answers: the text to show, and whether the program's data is gone.
  struct Removed {
    std::string text;
    bool removed = false;
  };
  // Adopts the record of a `signed_in` event: saved, re-read by the services, the panel idle.
  void apply_sign_in(base::AppSettings record);
  // Signs out by the pilot's wish (the token is revoked on a thread of its own); gives the
  // crew-centre address for the sign-in form.
  std::string sign_out_core();
  // Signs out after the crew centre refused the saved sign-in; the booking stays. Gives the
  // address.
  std::string signed_out_core();
  // What removal reaches outside the user folder (the composition root's); unset parts do nothing.
  void use_removal(removal::Parts parts);
  // Removes the program's data from this computer unless PIREPs would be lost (then nothing
  // is revoked and the pilot stays signed in).
  Removed remove_core();
  // The pilot's options; each does nothing while signed out.
  void save_options(std::string_view channel, bool error_reports);
  void save_language(std::string_view code);
  // When the stored channel is `dev`: tells the pilot, goes back to `stable` and gives true.
  bool channel_gone(const Json& allowed_channels);
  // The error hook of the whole program (any thread): sends an error report when the pilot
  // allows them; one that cannot be sent is kept for the next start.
  void report_error(std::exception_ptr error, const std::string& trace);
  // Sends a crash kept from an earlier run; kept again when sending fails.
  void send_crash_report(base::CrashReport record);
  // Sends the pilot's problem description (posts `problem_sent`); false when there is no
  // text or no sign-in.
  bool send_problem(std::string_view text);

  // ---- loading, bookings and questions (controller_loading.cpp)
  // Starts the refresh job on a thread of the controller's own; false while one runs. The
  // front end's refresh() calls it once its own conditions hold.
  bool start_refresh();
  // Adopts a `loaded` answer; window thread.
  void apply_loaded(const crewcentre::Pilot& pilot,
                    const std::optional<tracking::Booking>& booking);
  // The resumable saved flight of the current booking, or nothing; reads only the disk.
  std::optional<Json> saved_flight();
  // A text when the booking is no longer open, else empty; blocks on one crew-centre request.
  std::string booking_closed(const tracking::BookingId& booking_id);
  // Sends the pilot's answer to a kept question on a thread; gives whether it started.
  virtual bool answer_question(std::int64_t pirep_id, std::string_view text);
  // The kept questions and invitations.
  std::vector<PirepQuestion> pirep_questions() const;
  std::vector<CockpitInvite> cockpit_invites() const;
  // The booking the pilot picked (asked for instead of the current one), or nothing.
  std::optional<tracking::BookingId> picked_booking() const;
  void pick_booking(std::optional<tracking::BookingId> booking_id);
  // Whether the saved flight was offered in this run; the front ends set and clear it.
  bool resume_offered() const;
  void set_resume_offered(bool offered);
  // The crew centre's last refusal of the booking, or nothing.
  std::optional<std::string> booking_refused() const;
  // The title and body that show the version entries of `versions` (what's new in this version).
  WhatsNewText whats_new_text(const Json& versions) const;
  // The outbox status lines (also setting the board's saved_pireps) and detail lines.
  OutboxLines outbox_lines();
  std::vector<std::string> outbox_details();

  // ---- simulator choice, opening, probing and automatic start (simulators.cpp)
  Simulators& simulators() noexcept { return *simulators_; }
  const Simulators& simulators() const noexcept { return *simulators_; }

  // ---- flight worker and live state (controller_worker.cpp)
  // Starts tracking with the window's simulator kind: the automatic and the connected-flight
  // starts call it.
  virtual void start();
  // Starts tracking the current booking on the simulator `kind`, resuming `resume` when given;
  // false (and nothing done) when a worker runs or no booking is current.
  bool start_worker(sim::SimKind kind, std::shared_ptr<tracking::FlightTracker> resume = nullptr);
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
  void apply_live(const event::Live& live);
  // The flight's tracker and its last sample; they stay after the flight until the next start.
  std::shared_ptr<tracking::FlightTracker> live_tracker() const;
  std::optional<tracking::Snapshot> last_sample() const;
  // Seconds of cruise above the floor after which the system fault is asked, drawn per flight.
  static constexpr double kSystemFaultAfterMinS = 60.0;
  static constexpr double kSystemFaultAfterMaxS = 1200.0;

  // ---- connected flights and dispatch messages (the Dispatching part)
  // The window's calls of the part.
  std::string connected_question(std::string_view icao) const {
    return dispatching_->connected_question(icao);
  }
  void answer_connected(bool yes) { dispatching_->answer_connected(yes); }
  void connected_done(const std::optional<Json>& result) { dispatching_->connected_done(result); }
  void stop_connected() { dispatching_->stop_connected(); }
  void connected_pick(const tracking::BookingId& booking_id) {
    dispatching_->connected_pick(booking_id);
  }
  void connected_loaded(const tracking::Booking* booking) {
    dispatching_->connected_loaded(booking);
  }
  std::optional<bool> connected() const noexcept { return dispatching_->connected(); }
  bool send_message(std::string_view text) { return dispatching_->send_message(text); }
  // One poll of the booking's message list (acars-dispatch runs it every kDispatchPollS).
  void ask_dispatch() { dispatching_->line()->ask(); }
  static std::vector<Json> next_bookings(const Json& bookings, const tracking::BookingId& finished,
                                         std::string_view icao, std::optional<double> arrival) {
    return Dispatching::next_bookings(bookings, finished, icao, arrival);
  }
  static constexpr double kDispatchPollS = Dispatching::kPollS;

  // ---- teaching an aircraft (controller_teach.cpp)
  // What teaching uses of the controller: its settings, a client per use, the clock, tracking.
  // The teaching threads end before the controller does.
  aircraft::TeachKit teach_kit();
  // A teaching session's own connection to the simulator of `kind`; throws with a text for the
  // pilot.
  std::shared_ptr<aircraft::TeachSource> teach_source(sim::SimKind kind);
  // Why teaching on the simulator of `kind` cannot open now, or nothing.
  static std::optional<std::string> teach_blocked(const aircraft::TeachKit& kit, sim::SimKind kind);
  // A teaching session on the simulator of `kind`, not yet started.
  static std::shared_ptr<aircraft::Session> teach_session(aircraft::TeachKit kit, sim::SimKind kind,
                                                          aircraft::Session::Opener open);
  // Whether to offer teaching after a flight filed on `sim`; a failure counts as not due.
  static bool teach_offer_due(const aircraft::TeachKit& kit, std::string_view title,
                              std::optional<sim::SimKind> sim) noexcept;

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
  // Starts `body` as the flight worker thread; nothing when one is alive.
  bool launch_worker(std::function<void()> body);
  // Waits up to `seconds` for the worker to end; true when none runs then.
  bool wait_worker(double seconds);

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

  // ---- sign-in, account, reports and removal (controller_signin.cpp)
  // The three sign-in flows: each runs on the calling thread (one the front end starts),
  // reports only through events and touches no controller field but the attempt number.
  // Password sign-in: `signed_in`, `need_code` or `sign_in_failed`.
  void do_sign_in(const std::string& address, const std::string& email, const std::string& password,
                  const std::string& code = {});
  // One-time code sign-in: `signed_in` or `sign_in_failed`.
  void do_code_sign_in(const std::string& address, const std::string& code);
  // Browser sign-in: `browser_waiting`, then `signed_in` or `browser_failed`; an attempt whose
  // number is no longer browser_attempt() ends without an event.
  void do_browser_sign_in(const std::string& address, std::optional<int> attempt = std::nullopt);
  // The number of the current browser sign-in attempt; the front end raises it on a new
  // attempt and on cancel.
  std::atomic<int>& browser_attempt() noexcept { return account_->browser_attempt(); }
  // Revokes the token on a thread of its own, waiting for it at most `wait_s`.
  void sign_out_briefly(double wait_s = 3);
  // Stores the site's language (text, or nothing to remove it) when it changed.
  void site_language(const Json& code);

  // ---- loading, bookings and questions (controller_loading.cpp)
  // The refresh job; runs on the caller's thread (a new one that refresh starts) and reports
  // only through events: possibly `outbox` and a `log` line, then exactly one of `loaded`,
  // `signed_out`, `outdated` or `error`, then what's new.
  void load();

  // ---- simulator opening, probing and automatic start (the Simulators part)
  // Base handlers of `sim_found` and `departure_seen`: the part's handling.
  virtual void on_sim_found(const event::SimFound& found);
  virtual void on_departure_seen(const event::DepartureSeen& seen);

  // ---- flight worker and live state (controller_worker.cpp)
  // The flight loop's update hook; runs on the worker thread.
  void on_update(const tracking::Snapshot& sample, tracking::FlightTracker& tracker);

  // Ends the fault drills: repairs the gate and the system fault still applied.
  void gate_off();

  // ---- connected flights and dispatch messages (the Dispatching part)
  // The position sender's report callback (its thread).
  void report_event(bool accepted, const std::string& detail) {
    dispatching_->line()->report(accepted, detail);
  }
  // A dispatch message from any road: passed on once per id; "gate_fault_off" ends the drills.
  void incoming_message(const Json& message) { dispatching_->line()->message(message); }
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
    StopFlag stop, finish, file_now, keep;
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
  // The worker thread: `running` is cleared before the final event is put, `done` is set by the
  // thread itself as its last act.
  struct Worker {
    std::shared_ptr<std::atomic<bool>> running;
    std::shared_ptr<StopFlag> done;
    std::thread thread;
  };
  bool launch(std::function<void(std::atomic<bool>& running)> body);
  using SimAccess = Simulators::Access;
  // What the flight worker and its helper threads hold: shares, never the controller.
  struct FlightKit {
    std::shared_ptr<Shared> shared;
    std::shared_ptr<FlightState> flight;
    std::shared_ptr<Dispatching::Line> dispatching;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<base::SettingsFiles> files;
    crewcentre::ClientIdentity identity;
    std::shared_ptr<panel::Feed> panel;
    std::shared_ptr<panel::DiscordStatus> discord;
    std::shared_ptr<cabin::Cabin> cabin;
    std::shared_ptr<cabin::Voice> voice;
    std::shared_ptr<Cockpit> cockpit;
    std::shared_ptr<const SimAccess> sims;
    std::shared_ptr<Simulators::Kept> simulators;
    Simulators::Watch watch;
    std::string version;
    bool ran_before = false;
  };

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
  mutable std::mutex worker_mu_;
  std::optional<Worker> worker_;
  bool shut_ = false;
  std::optional<std::chrono::steady_clock::time_point> close_began_;

  // The outbox texts as made from one reading of the store, with the store's mark of the files
  // read (nothing: not to be kept) and the language they are in.
  struct OutboxTexts {
    std::optional<std::string> mark;
    std::string lang;
    std::size_t waiting = 0;
    OutboxLines lines;
    std::vector<std::string> details;
  };
  // The outbox texts, read again only when the store's files, its key or the language changed.
  OutboxTexts outbox_texts();
  std::mutex outbox_mu_;
  OutboxTexts outbox_kept_;  // guarded by outbox_mu_

  // ---- sign-in, account, reports and removal (controller_signin.cpp)
  std::shared_ptr<Account> account_ = std::make_shared<Account>();
  // A client for the record now, or nothing while signed out or without a key.
  std::shared_ptr<crewcentre::CrewCentre> api_or_none() const;
  // A client whose every wait ends within `timeout_s`, or nothing while signed out; a token is
  // revoked with it so that the thread ends within shutdown's wait for short jobs.
  std::shared_ptr<crewcentre::CrewCentre> revoker(double timeout_s) const;
  // Both sign-outs: the settings file and record gone, no pilot, the panel and board signed out.
  void forget_sign_in();

  // ---- loading, bookings and questions (controller_loading.cpp)
  std::unique_ptr<Bookings> bookings_;
  // report_error on shares.
  static void report_error_in(const std::shared_ptr<Shared>& shared,
                              const std::shared_ptr<base::SettingsFiles>& files,
                              const crewcentre::ClientIdentity& identity,
                              const Simulators::Kept& simulators, std::exception_ptr error,
                              const std::string& trace);

  // ---- simulator opening, probing and automatic start (simulators.cpp)
  std::unique_ptr<Simulators> simulators_;

  // ---- flight worker and live state (controller_worker.cpp)
  std::shared_ptr<const FlightKit> flight_kit() const;
  static std::unique_ptr<crewcentre::CrewCentre> kit_api(const FlightKit& kit);
  static void track(const std::shared_ptr<const FlightKit>& kit, sim::SimKind kind,
                    const tracking::Booking& booking,
                    std::shared_ptr<tracking::FlightTracker> resume, std::atomic<bool>& running);
  // The steps of track: the source opened, serialised, followed and watched (null when the
  // pilot stopped first); the fault drills; the flight loop's hooks; the end steps.
  static std::shared_ptr<sim::Source> open_flight(const FlightKit& kit, sim::SimKind kind,
                                                  const tracking::Booking& booking,
                                                  const LogFn& log,
                                                  std::shared_ptr<SerialSource>& serial);
  static void start_drills(const std::shared_ptr<const FlightKit>& kit,
                           const tracking::Booking& booking, sim::Source& source,
                           const std::shared_ptr<SerialSource>& serial, bool resumed,
                           const LogFn& log);
  static RunHooks flight_hooks(const std::shared_ptr<const FlightKit>& kit,
                               const tracking::Booking& booking,
                               std::shared_ptr<tracking::FlightTracker> resume, const LogFn& log);
  static void end_steps(const FlightKit& kit, const std::shared_ptr<sim::Source>& source);
  static void update_hook(const std::shared_ptr<const FlightKit>& kit,
                          const tracking::Snapshot& sample, tracking::FlightTracker& tracker);
  static void system_fault(const std::shared_ptr<const FlightKit>& kit,
                           FlightState::FaultRequest request);
  // Ends the fault drills on shares: repairs the gate and the system fault still applied.
  static void end_drills(base::SettingsStore& cfg, FlightState& flight);

  std::shared_ptr<FlightState> flight_ = std::make_shared<FlightState>();

  // ---- connected flights and dispatch messages (dispatching.cpp)
  std::unique_ptr<Dispatching> dispatching_;

  // ---- updates and the EFB window (updates.cpp)
  std::unique_ptr<Updates> updates_;
};

}  // namespace acars::flight
