#pragma once
// The window-free half of the application. Both front ends are controllers: each extends
// Controller and calls setup from its own constructor. Blocking work runs on threads of the
// controller's own, which report back only by putting events on the queue; the front end
// drains the queue on its own thread and calls the handler of each event's kind.
#include <any>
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

#include "acars/flight/controller_types.hpp"

namespace acars::flight {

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
  std::shared_ptr<const tracking::Booking> booking() const;
  std::shared_ptr<const Json> me() const;
  void set_booking(std::shared_ptr<const tracking::Booking> booking);
  void set_me(std::shared_ptr<const Json> me);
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
  // Signs out after the crew centre refused the saved sign-in; the booking stays. Gives the address.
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
  // Adopts a `loaded` answer; window thread.
  void apply_loaded(const Json& pilot, const std::optional<tracking::Booking>& booking);
  // The resumable saved flight of the current booking, or nothing; reads only the disk.
  std::optional<Json> saved_flight();
  // A text when the booking is no longer open, else empty; blocks on one crew-centre request.
  std::string booking_closed(const Json& booking_id);
  // Sends the pilot's answer to a kept question on a thread; gives whether it started.
  virtual bool answer_question(std::int64_t pirep_id, std::string_view text);
  // The kept questions and invitations.
  std::vector<PirepQuestion> pirep_questions() const;
  std::vector<CockpitInvite> cockpit_invites() const;
  // The booking the pilot picked (asked for instead of the current one), or nothing.
  std::optional<Json> picked_booking() const;
  void pick_booking(std::optional<Json> booking_id);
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

  // ---- simulator opening, probing and automatic start (controller_sim.cpp)
  // The pilot's stored choice when this platform offers it (never demo), else auto.
  std::string saved_sim() const;
  // Stores the choice (demo counts as auto, auto removes the key); nothing while signed out.
  void save_sim(std::string_view kind);
  // The SIM_NAMES code of the board's sim_name, or nothing.
  std::optional<std::string> flight_sim() const;
  // Starts one background probe; false without starting one when a probe or opening runs.
  bool look_for_sim(const std::string& kind);
  // The first sample of a source opened for the kind, or nothing; the source is closed.
  std::optional<tracking::Snapshot> where_now(const std::string& kind, const tracking::Booking& booking);
  // `lost`, `back` or nothing; the front ends call it once a second.
  std::optional<std::string> quiet_change(double now);
  static std::string quiet_text(std::string_view change);
  // What the last departure probe saw for the current booking, or nothing.
  std::optional<Json> pre_seen() const;
  // Opens a source for `kind` and `booking`, or throws ConnectionError with a text for the
  // pilot; `log` gets one translated line when the connection is made. Virtual, so a test
  // front end can hand in its own simulator.
  virtual std::shared_ptr<sim::Source> open_source(const std::string& kind, const tracking::Booking& booking,
                                                   const LogFn& log);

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
  void connected_loaded(const tracking::Booking* booking);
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
  // The Store offer the front ends ask (through t) when store_offer_due answers true.
  static constexpr std::string_view STORE_QUESTION =
      "Norvane is now in the Microsoft Store. The Store version installs like any other app and updates by "
      "itself, and it keeps your sign-in, settings and saved flights. Open the Store page now?\n\nThis copy "
      "keeps working until you delete it. Don't run both at the same time.";
  // A check by hand on a thread; false while one runs.
  bool check_for_update();
  // Takes an `update_answer` (window): stores its sequence numbers, never lowering one;
  // stale when the pilot changed the channel while the check ran.
  AnswerTaken update_answer(const UpdateAnswer& answer);
  // Takes an `update_checked` (window): the text that answers a check by hand, or nothing
  // when an offer (new_build) is to be shown.
  std::optional<std::string> update_checked(const std::optional<std::string>& problem);
  // The offer of a build, and the confirmation the front end asks before start_update.
  OfferText update_offer(const crewcentre::updater::BuildInfo& build) const;
  std::string update_question(const crewcentre::updater::BuildInfo& build) const;
  // Why an update cannot start now, or nothing. A copy that cannot update itself also gets
  // the crew centre's ACARS page opened.
  std::optional<std::string> update_blocked();
  // Downloads and installs `build` on a thread: `update_progress` events, then
  // `update_ready` (the front end closes) or `update_failed`.
  void start_update(const crewcentre::updater::BuildInfo& build);
  // The status texts of an install.
  std::string update_progress_text(const UpdateProgress& progress) const;
  static std::string update_failed_text(std::string_view failure);
  // Takes a `store_update` (window): the Store version to announce, or nothing.
  std::optional<std::string> store_update(const StoreUpdate& update);
  std::string store_update_text(std::string_view version) const;
  // Opens the program's Store app page.
  bool open_store_app();
  // Whether the Store offer may be shown now; true at most once.
  bool store_offer_due();
  // The crew centre's EFB page, for the current booking's airline.
  std::string efb_address() const;
  // A one-time signed-in EFB address for `record`; `address` on any failure.
  std::string efb_link(const std::optional<base::AppSettings>& record, const std::string& address) const;
  // Starts the EFB window on a thread and answers true (`efb_started` follows); false when
  // it cannot run here: the front end then opens efb_address in the browser.
  bool start_efb();
  // The offered build, set and cleared by the front end from update_answer (window).
  const std::optional<crewcentre::updater::BuildInfo>& new_build() const noexcept { return new_build_; }
  void set_new_build(std::optional<crewcentre::updater::BuildInfo> build) { new_build_ = std::move(build); }
  // Whether a check by hand runs (window).
  bool update_checking() const noexcept { return update_checking_; }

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
  std::atomic<int>& browser_attempt() noexcept { return shared_->browser_attempt; }
  // Revokes the token on a thread of its own, waiting for it at most `wait_s`.
  void sign_out_briefly(double wait_s = 3);
  // Stores the site's language (text, or nothing to remove it) when it changed.
  void site_language(const Json& code);

  // ---- loading, bookings and questions (controller_loading.cpp)
  // The refresh job; runs on the caller's thread (a new one that refresh starts) and reports
  // only through events: possibly `outbox` and a `log` line, then exactly one of `loaded`,
  // `signed_out`, `outdated` or `error`, then what's new.
  void load();

  // ---- simulator opening, probing and automatic start (controller_sim.cpp)
  // Base handlers of `sim_found` and `departure_seen`.
  virtual void on_sim_found(const SimFound& found);
  virtual void on_departure_seen(const DepartureSeen& seen);
  // Starts the departure probe when a simulator was found and a booking waits.
  void auto_start_check(const std::string& kind, const std::optional<std::string>& found_name);
  // The source, with every sample it gives feeding the status board first.
  std::shared_ptr<sim::Source> watch_source(std::shared_ptr<sim::Source> source);
  // Takes the quiet warning back; a flight start calls it.
  void clear_quiet_warning();
  // Replaces how the simulators are reached (tests point them at development peers).
  void use_simulators(SimOpeners openers);
  const SimOpeners& simulators() const noexcept { return sim_openers_; }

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
  // Checks for a new build on a thread (the front end's timers, and check_for_update):
  // `update_answer`, then `update_checked` when asked by hand, and `store_offer` when the
  // Store copy was not offered yet. A Store copy takes ask_store_update instead.
  void ask_for_update(bool by_hand = false);
  // A Store copy's check: `store_update` with the Store's newer version or nothing.
  void ask_store_update(const std::string& address, const std::string& token, bool by_hand);
  // Opens the EFB address in the system browser.
  bool open_efb_in_browser(const std::string& address);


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
    std::shared_ptr<const Json> me;
    std::string pirep_notes;
    std::string weather_note;
    // Taken on one thread and given back on another: probes take it without waiting and
    // skip when it is held; the worker waits for it while it opens the simulator.
    std::binary_semaphore probe_lock{1};

    // ---- sign-in, account, reports and removal (controller_signin.cpp)
    std::atomic<int> browser_attempt{0};

    // ---- loading, bookings and questions (controller_loading.cpp)
    std::optional<Json> picked_booking;
    bool resume_offered = false;
    std::optional<std::string> booking_refused;
    std::vector<PirepQuestion> pirep_questions;
    std::vector<CockpitInvite> cockpit_invites;
    bool whats_new_asked = false;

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
      tracking::Booking booking;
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
  removal::Parts removal_parts_;
  // A client for the record now, or nothing while signed out or without a key.
  std::shared_ptr<crewcentre::CrewCentre> api_or_none() const;
  // Both sign-outs: the settings file and record gone, no pilot, the panel and board signed out.
  void forget_sign_in();

  // ---- loading, bookings and questions (controller_loading.cpp)
  // The two lists, built from the crew centre's answers.
  std::vector<PirepQuestion> questions(crewcentre::CrewCentre& client);
  std::vector<CockpitInvite> invites(crewcentre::CrewCentre& client);
  // The what's-new step, once per run; a failure becomes a log line.
  void whats_new(crewcentre::CrewCentre& client);
  void ask_whats_new(crewcentre::CrewCentre& client);
  // Ends the refresh with its one failure event.
  void load_failed(const std::exception& error);

  // ---- simulator opening, probing and automatic start (controller_sim.cpp)
  // The set-up of the probe fields and the two base handlers.
  void init_probes();
  // Waits (bounded) for a running probe to give the lock back; shutdown calls it.
  void wait_for_probes();
  std::shared_ptr<sim::Source> open_xplane(const LogFn& log, sim::Source* match);
  std::shared_ptr<sim::Source> open_infinite_flight(const LogFn& log);
  // The first non-empty sample of up to 10 reads, 0.3 s apart, or nothing.
  std::optional<tracking::Snapshot> first(sim::Source& source);
  SimOpeners sim_openers_;
  // The bookings whose tracking this run started by itself; only grows.
  std::vector<Json> started_;
  std::optional<Json> pre_seen_;
  bool warned_quiet_ = false;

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
  static void track(const std::shared_ptr<const FlightKit>& kit, const std::string& kind,
                    const tracking::Booking& booking, std::shared_ptr<tracking::FlightTracker> resume);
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
  void init_connected();
  void start_dispatch();
  void wait_for_connected();
  // Asks the next refresh for `booking_id`.
  void pick_connected(const Json& booking_id);
  static void look_for_connected(const std::shared_ptr<const FlightKit>& kit, const Json& finished,
                                 const std::string& icao, std::optional<double> arrival,
                                 const std::shared_ptr<StopFlag>& stop);
  static void ask_dispatch_in(const FlightKit& kit);
  // Shutdown's step for both parts: the worker no longer reaches the controller, and
  // acars-dispatch ends.
  void end_threads();

  // ---- updates and the EFB window (controller_updates.cpp)
  // The running copy, the publisher keys and the EFB window of this controller.
  crewcentre::updater::RunningCopy running_copy() const;
  std::vector<std::string> manifest_keys() const;
  // Stores the sequence numbers of `seq` that are higher than the stored ones; saves when any were.
  void store_seq(const crewcentre::updater::SeqMap& seq);
  static std::string efb_link_for(const std::shared_ptr<Shared>& shared,
                                  const std::shared_ptr<base::SettingsFiles>& files,
                                  const crewcentre::ClientIdentity& identity,
                                  const std::optional<base::AppSettings>& record, const std::string& address,
                                  const std::string& airline_slug);
  // The percent-encoded slug of the current booking's airline, or empty.
  std::string booking_airline_slug() const;
  std::optional<crewcentre::updater::BuildInfo> new_build_;
  bool update_checking_ = false;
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
