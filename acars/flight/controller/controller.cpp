/*
 * Builds the parts of a running controller, wires them to one another, takes them down again and
 * answers questions about their common state. Set-up makes one shared block with the queue,
 * settings, store, booking, pilot and status board, then gives each part callbacks of two kinds:
 * those holding shares or weak pointers, for threads that may outlive the window, and those
 * holding `this`, for the window's side. Threads report by queueing events; drain() passes each
 * one through base_event() and then on_event(). Board, booking, pilot and notes are read and
 * replaced under `shared_lock`. Set-up must come before the other calls, and shutdown ends the
 * flight worker before closing the services it uses.
 */
#include "acars/flight/controller/controller.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "acars/base/app.hpp"
#include "acars/base/lang.hpp"
#include "acars/cabin/cabin_front.hpp"
#include "acars/cabin/voice_front.hpp"
#include "acars/common/process.hpp"
#include "acars/common/text.hpp"
#include "acars/common/thread.hpp"
#include "acars/common/url.hpp"
#include "acars/crewcentre/flightlog.hpp"
#include "acars/crewcentre/updater.hpp"
#include "acars/flight/controller/start_installs.hpp"
#include "acars/sim/sources.hpp"
#include "acars/tracking/tracker_types.hpp"

namespace acars::flight {

namespace fs = std::filesystem;
using base::t;

namespace {
// How long shutdown gives the controller's short jobs to end.
constexpr double kDaemonWaitS = 3;
}  // namespace

// A code that sim_name() does not know comes back unchanged, so the caller has a text either way.
std::string source_name(std::string_view simulator_code) {
  return std::string(sim::sim_name(simulator_code).value_or(simulator_code));
}

// ---------------------------------------------------------------- set-up and shutdown

Controller::~Controller() { shutdown(); }

// The order of building follows what each part takes by value: the cabin before the voice that
// asks it, `account_` before the bookings part that takes its error hook, `dispatching_` and
// `simulators_` before the worker. Callbacks that reach `worker_` or `bookings_` through `this`
// are written before those members exist; they look the member up only when called, so none may be
// called until set-up has built it.
void Controller::setup(ControllerServices services) {
  services_ = std::move(services);
  if (!services_.clock) services_.clock = SystemClock::shared();
  if (services_.version.empty()) services_.version = std::string(base::kAppVersion);
  // Comes after the line above, so an identity without a version gets the resolved version, the
  // default included.
  if (services_.identity.version.empty()) services_.identity.version = services_.version;
  if (!services_.opener) services_.opener = system_open;
  if (!services_.files) services_.files = std::make_shared<base::SettingsFiles>(services_.folder);

  // The queue; no connected-flight wait runs yet; no worker.
  auto files = services_.files;
  // The save callback owns a share of `files`, not the controller, so whoever still holds the
  // block can save the settings after the controller is gone.
  shared_ =
      std::make_shared<Shared>([files](const base::AppSettings& record) { files->save(record); });

  // The settings record, and the language it asks for.
  std::optional<base::AppSettings> record = files->load();
  // Read before the record is moved into the store below. The panel's first picture and the
  // bookings part use it later.
  ran_before_ = record.has_value();
  // A copy, with the defaults when no record was read, so a language is chosen on a first run too.
  const base::AppSettings r = record.value_or(base::AppSettings());
  base::use(base::choose(r.lang(), r.site_lang()));
  // Asked while `record` still has its value, since the next line moves it away. Without a record
  // the answer is false.
  const bool confirmed = record && record->confirm_installed(services_.version);
  shared_->cfg.replace(std::move(record), confirmed);

  shared_->store = services_.store
                       ? services_.store
                       : std::make_shared<crewcentre::Store>(services_.folder, services_.clock);
  // Clearing old logs is not needed for flying, so a failure here is logged and set-up goes on.
  try {
    crewcentre::FlightLog::remove_plain_logs(*shared_->store);
  } catch (const std::exception& e) {
    spdlog::warn("Could not remove the old unsealed flight logs: {}", e.what());
  }

  {
    std::lock_guard lock(shared_->shared_lock);
    shared_->state = State{};
    shared_->state.sim_checking = true;
    shared_->state.start_flight = start_flight_button();
  }

  // The simulator part's probes and the worker's watched source hold its shares; its questions
  // are asked on the window's thread only.
  Simulators::Needs sims;
  // An aliasing pointer: it points at the queue but owns the whole `Shared` block, so a part that
  // keeps only this pointer keeps the block alive. The queue and the settings are handed to the
  // other parts in the same way.
  sims.events = std::shared_ptr<EventQueue>(shared_, &shared_->events);
  sims.cfg = std::shared_ptr<base::SettingsStore>(shared_, &shared_->cfg);
  sims.clock = services_.clock;
  sims.board = [shared = shared_] {
    std::lock_guard lock(shared->shared_lock);
    return shared->state;
  };
  // A source watched on the worker's thread may outlive the controller: it keeps no board alive.
  sims.update_board = [weak =
                           std::weak_ptr<Shared>(shared_)](const std::function<void(State&)>& fn) {
    auto shared = weak.lock();
    // A change that arrives after the block is gone is dropped.
    if (!shared) return;
    std::lock_guard lock(shared->shared_lock);
    fn(shared->state);
  };
  sims.booking = [this] { return booking(); };
  sims.tracking = [this] { return worker_->tracking(); };
  sims.saved_flight = [this] { return bookings_->saved_flight().has_value(); };
  // A null cockpit counts as no crew to wait for.
  sims.crew_waiting = [this] {
    auto crew = cockpit();
    return crew && crew->waiting_for_crew();
  };
  sims.start = [this] { start(); };
  simulators_ = std::make_unique<Simulators>(std::move(sims));

  // The updates part holds shares of the queue and the settings; its questions to the other
  // parts are asked on the window's thread only.
  Updates::Needs needs;
  needs.events = std::shared_ptr<EventQueue>(shared_, &shared_->events);
  needs.cfg = std::shared_ptr<base::SettingsStore>(shared_, &shared_->cfg);
  needs.files = services_.files;
  needs.identity = services_.identity;
  needs.version = services_.version;
  needs.opener = services_.opener;
  needs.running_copy = services_.running_copy;
  needs.manifest_keys = services_.manifest_keys;
  needs.efb_window = services_.efb_window;
  // Captures shares instead of `this`, so a client can be made on a thread with no controller
  // around. A record without an address or key makes the call throw MissingKey.
  needs.client_for = [shared = shared_, files = services_.files,
                      identity = services_.identity](const base::AppSettings& record) {
    return make_api(shared, files, identity, record);
  };
  needs.tracking = [this] { return worker_->tracking(); };
  needs.site = [this] { return site(); };
  needs.booking = [this] { return booking(); };
  updates_ = std::make_unique<Updates>(std::move(needs));

  // The dispatch part's threads hold its shares; its questions to the window's side are asked on
  // the window's thread only.
  const auto signed_in_client = [shared = shared_, files = services_.files,
                                 identity = services_.identity] {
    // The settings are read at each call, so a client made after a new sign-in uses the new
    // record.
    return signed_in_api(shared, files, identity);
  };
  // Copies the pointer under the lock and lets go at once. The booking behind it is const, so a
  // reader goes on with one consistent booking even when another is set meanwhile.
  const auto current_booking = [shared = shared_] {
    std::lock_guard lock(shared->shared_lock);
    return shared->booking;
  };
  Dispatching::Needs dispatch;
  dispatch.shares.events = std::shared_ptr<EventQueue>(shared_, &shared_->events);
  dispatch.shares.cfg = std::shared_ptr<base::SettingsStore>(shared_, &shared_->cfg);
  dispatch.shares.clock = services_.clock;
  dispatch.shares.client = signed_in_client;
  dispatch.shares.booking = current_booking;
  // Set-up does not create `flight_`: it must already point at a flight when this share is copied,
  // because the lambda dereferences it.
  dispatch.shares.gate_off = [shared = shared_, flight = flight_] {
    FlightWorker::end_drills(shared->cfg, *flight);
  };
  dispatch.tracking = [this] { return worker_->tracking(); };
  dispatch.start = [this] { start(); };
  dispatch.refresh = [this] { refresh(); };
  // A newly picked booking may have a saved flight of its own, so the mark that one was offered is
  // cleared with the pick.
  dispatch.pick = [this](const tracking::BookingId& booking_id) {
    bookings_->pick_booking(booking_id);
    bookings_->set_resume_offered(false);
  };
  dispatch.waiting = [this](const std::string& icao) { connected_waiting(icao); };
  dispatch.waited = [this] { connected_waited(); };
  dispatch.choose = [this](const std::vector<Json>& found) { connected_choose(found); };
  dispatching_ = std::make_unique<Dispatching>(std::move(dispatch));

  std::weak_ptr<Shared> weak = shared_;
  panel_ = services_.make_feed ? services_.make_feed() : std::make_shared<panel::PanelFeed>();
  // A factory may return null. NoFeed then takes its place, so the code below calls `panel_`
  // without a check. The bridge, cabin, voice and presence follow the same pattern.
  if (!panel_) panel_ = std::make_shared<panel::NoFeed>();
  panel_->update(panel::idle(ran_before_));
  // Holds the block weakly, so the feed does not keep the settings alive; once they are gone the
  // overlay reads as off.
  panel_->set_overlay([weak] {
    auto s = weak.lock();
    return s && s->cfg.read_or(&base::AppSettings::stream_overlay, false);
  });

  // The bridge's thread may outlive the window: its sources hold shares, never `this`.
  panel::ClientSource client_source = [weak, files = services_.files,
                                       identity = services_.identity] {
    // lock() keeps the block alive for the length of the call. With the block gone the bridge gets
    // a null client, the same answer as when nobody is signed in.
    auto s = weak.lock();
    return s ? panel_api(s, files, identity) : nullptr;
  };
  panel::BookingSource booking_source = [weak] {
    auto s = weak.lock();
    return s ? panel_booking(*s) : std::nullopt;
  };
  panel_efb_ = services_.make_efb
                   ? services_.make_efb(client_source, booking_source)
                   : std::make_shared<panel::CachedEfbBridge>(client_source, booking_source);
  if (!panel_efb_) panel_efb_ = std::make_shared<panel::NoEfbBridge>(client_source, booking_source);
  panel_->set_efb(panel_efb_);

  hotkey_ = std::make_unique<panel::Hotkey>(services_.hotkey_registrar);
  hotkey_note_.clear();
  // Must follow the making of `panel_` and `hotkey_`, which use_hotkey() both uses. A missing
  // setting goes in as an empty text.
  use_hotkey(shared_->cfg.read_or(&base::AppSettings::panel_hotkey, {}).value_or(""));

  // Each call hands out a copy of the record, so the cabin, voice and presence read without
  // holding the store's lock. Nothing comes back when there is no record or the block is gone.
  SettingsGetter getter = [weak]() -> std::optional<base::AppSettings> {
    auto s = weak.lock();
    return s ? s->cfg.snapshot() : std::nullopt;
  };
  SettingsSave save = [weak] {
    if (auto s = weak.lock()) s->cfg.save();
  };
  LogFn log_fn = [weak](const std::string& text) {
    if (auto s = weak.lock()) s->events.put(event::Log{text});
  };

  // The cabin and the voice change their own settings blocks through the store's lock.
  cabin::SettingsChange change = [weak](const std::function<bool(base::AppSettings&)>& fn) {
    // With the block gone `fn` is not run and the answer is false.
    auto s = weak.lock();
    return s && s->cfg.update(fn);
  };
  cabin_ = services_.make_cabin ? services_.make_cabin(getter, log_fn, save)
                                : std::make_shared<cabin::PackCabin>(getter, change, log_fn);
  if (!cabin_) cabin_ = std::make_shared<cabin::NoCabin>();
  // Queues an event instead of calling a front end, so the change is handled in drain() whichever
  // thread made it.
  cabin_->on_packs_change([weak] {
    if (auto s = weak.lock()) s->events.put(event::SoundStatus{});
  });

  voice_ = services_.make_voice ? services_.make_voice(getter, save, log_fn)
                                : std::make_shared<cabin::SpokenVoice>(
                                      getter, change,
                                      std::make_shared<cabin::Speaker>(
                                          std::nullopt, 80, nullptr, base::this_platform(), log_fn),
                                      log_fn, base::this_platform());
  if (!voice_) voice_ = std::make_shared<cabin::NoVoice>();
  // The voice asks the cabin through a weak pointer and so does not keep it alive. Without a cabin
  // there is no chime folder and the cabin counts as not busy.
  std::weak_ptr<cabin::Cabin> cabin_weak = cabin_;
  voice_->set_chime_dir([cabin_weak]() -> std::optional<fs::path> {
    auto c = cabin_weak.lock();
    return c ? c->chime_dir() : std::nullopt;
  });
  voice_->set_cabin_busy([cabin_weak] {
    auto c = cabin_weak.lock();
    return c && c->busy();
  });
  voice_->set_chime_home([cabin_weak]() -> std::optional<fs::path> {
    auto c = cabin_weak.lock();
    if (!c) return std::nullopt;
    auto root = c->packs_root();
    if (!root) return std::nullopt;
    // A packs root of `/sounds` gives `/sounds/.chime`; without a cabin or a root there is no
    // chime home.
    return *root / ".chime";
  });
  {
    std::lock_guard lock(shared_->shared_lock);
    shared_->weather_note.clear();
  }
  // True only when the verdict is kDifferent; every other verdict gives false. A booking without
  // an aircraft, or whose aircraft has no type, is compared with an empty type and whatever
  // aliases it carries.
  voice_->set_aircraft_check([](const std::optional<std::string>& icao,
                                const std::optional<std::string>& title,
                                const tracking::Booking& booking) {
    const auto& aircraft = booking.aircraft();
    const std::string type = aircraft ? aircraft->type.value_or("") : std::string();
    const auto aliases = aliases_of(booking.json());
    return aircraft_verdict(icao, title, type, &aliases) == Verdict::kDifferent;
  });
  // The note is stored before the event is queued, so a handler that asks for weather_note() finds
  // this text or a newer one, not the one before.
  voice_->set_weather_changed([weak](const std::string& text) {
    auto s = weak.lock();
    if (!s) return;
    {
      std::lock_guard lock(s->shared_lock);
      s->weather_note = text;
    }
    s->events.put(event::WeatherNote{text});
  });
  voice_note_.clear();

  discord_ = services_.make_discord ? services_.make_discord(getter, save)
                                    : panel::build_presence(getter, change);
  if (!discord_) discord_ = std::make_shared<panel::NoDiscordStatus>();

  // The account part's threads and the error hook hold its shares; its questions to the other
  // parts are asked on the caller's thread.
  Account::Needs account;
  account.shares.events = std::shared_ptr<EventQueue>(shared_, &shared_->events);
  account.shares.cfg = std::shared_ptr<base::SettingsStore>(shared_, &shared_->cfg);
  account.shares.files = services_.files;
  account.shares.store = shared_->store;
  account.shares.identity = services_.identity;
  account.shares.clock = services_.clock;
  account.shares.opener = services_.opener;
  account.shares.version = services_.version;
  account.shares.client_for = [shared = shared_, files = services_.files,
                               identity = services_.identity](const base::AppSettings& record,
                                                              std::optional<double> timeout_s) {
    // Without a timeout the shorter call leaves the choice to the default declared for make_api(),
    // which is thus written in one place only.
    return timeout_s ? make_api(shared, files, identity, record, *timeout_s)
                     : make_api(shared, files, identity, record);
  };
  // Calls kept() now and captures its result, so the account part's threads and the error hook can
  // ask for the simulator choice without touching `simulators_`.
  account.shares.sim_kind = [kept = simulators_->kept()] { return kept->choice(); };
  account.revoke_wait_s = services_.revoke_wait_s;
  // These five are copied shares, not lookups through `this`: they must exist by now, and a member
  // replaced later would not reach the account part.
  account.panel = panel_;
  account.panel_efb = panel_efb_;
  account.cabin = cabin_;
  account.voice = voice_;
  account.discord = discord_;
  account.site = [this] { return site(); };
  account.set_booking = [this](std::shared_ptr<const tracking::Booking> booking) {
    set_booking(std::move(booking));
  };
  account.set_me = [this](std::shared_ptr<const crewcentre::Pilot> pilot) {
    set_me(std::move(pilot));
  };
  account.update_state = [this](const std::function<void(State&)>& fn) { update_state(fn); };
  account.ask_for_update = [this] { updates_->ask_for_update(); };
  // Goes round the queue: the event is handled at once on the caller's thread, in the order
  // drain() uses. An exception from a handler reaches the caller here, whereas drain() catches it.
  account.tell = [this](const ControllerEvent& told) {
    base_event(told);
    on_event(told);
  };
  account_ = std::make_unique<Account>(std::move(account));

  // The bookings part's refresh holds its shares, never the controller; so do its questions
  // to the board, the booking and the pilot, but for the site language's.
  const auto update_board = [shared = shared_](const std::function<void(State&)>& fn) {
    std::lock_guard lock(shared->shared_lock);
    fn(shared->state);
  };
  Bookings::Needs loading;
  // A reference into `loading`, so the lines below fill its shares in place. It must not be used
  // after `loading` is moved into the part.
  Bookings::Shares& kept = loading.shares;
  kept.events = std::shared_ptr<EventQueue>(shared_, &shared_->events);
  kept.cfg = std::shared_ptr<base::SettingsStore>(shared_, &shared_->cfg);
  kept.store = shared_->store;
  kept.cabin = cabin_;
  kept.client = signed_in_client;
  kept.flying = [flight = flight_] { return flight->flying(); };
  // The hook is fetched from `account_` here and held by value, so the refresh can report a
  // failure without the controller. This needs the account part to be built first.
  kept.report_error = [hook = account_->error_hook()](std::exception_ptr error) {
    hook(std::move(error), "");
  };
  kept.version = services_.version;
  kept.ran_before = ran_before_;
  loading.clock = services_.clock;
  loading.client_for = [shared = shared_, files = services_.files,
                        identity = services_.identity](const base::AppSettings& record) {
    return make_api(shared, files, identity, record);
  };
  loading.booking = current_booking;
  loading.set_booking = [shared = shared_](std::shared_ptr<const tracking::Booking> booking) {
    std::lock_guard lock(shared->shared_lock);
    shared->booking = std::move(booking);
  };
  loading.set_me = [shared = shared_](std::shared_ptr<const crewcentre::Pilot> me) {
    std::lock_guard lock(shared->shared_lock);
    shared->me = std::move(me);
  };
  loading.site_language = [this](const Json& code) { account_->site_language(code); };
  loading.update_state = update_board;
  bookings_ = std::make_unique<Bookings>(std::move(loading));
  outbox_ = std::make_unique<Outbox>(Outbox::Needs{shared_->store, update_board});

  // Teaching's sessions end before the controller does.
  Teaching::Needs teach;
  teach.cfg = std::shared_ptr<base::SettingsStore>(shared_, &shared_->cfg);
  teach.identity = services_.identity;
  teach.clock = services_.clock;
  teach.tracking = [this] { return worker_->tracking(); };
  teach.open = [this](sim::SimKind kind, const tracking::Booking& booking, const LogFn& log) {
    return simulators_->open_source(kind, booking, log);
  };
  teaching_ = std::make_unique<Teaching>(std::move(teach));

  // The flight worker's threads hold its shares, never the controller; the window's questions
  // are asked when a flight starts.
  FlightWorker::Needs flying;
  FlightWorker::Shares& fly = flying.shares;
  fly.events = std::shared_ptr<EventQueue>(shared_, &shared_->events);
  fly.cfg = std::shared_ptr<base::SettingsStore>(shared_, &shared_->cfg);
  fly.store = shared_->store;
  fly.clock = services_.clock;
  fly.flight = flight_;
  // line(), and below it kept() and watcher(), are asked once, here. The worker's threads then
  // hold the results and not the parts they came from.
  fly.dispatching = dispatching_->line();
  fly.panel = panel_;
  fly.discord = discord_;
  fly.cabin = cabin_;
  fly.voice = voice_;
  fly.simulators = simulators_->kept();
  // Captures nothing and gets the simulator access as an argument, unlike teaching's opener, which
  // goes through `this`. The worker's thread can therefore open a source with no controller
  // around.
  fly.open = [](const SimAccess& sims, sim::SimKind kind, const tracking::Booking& booking,
                const LogFn& log) { return Simulators::open_with(sims, kind, booking, log); };
  fly.watch = simulators_->watcher();
  fly.client = signed_in_client;
  fly.booking = [shared = shared_] {
    std::lock_guard lock(shared->shared_lock);
    return shared->booking;
  };
  fly.pirep_notes = [shared = shared_] {
    std::lock_guard lock(shared->shared_lock);
    return shared->pirep_notes;
  };
  fly.board = [shared = shared_] {
    std::lock_guard lock(shared->shared_lock);
    return shared->state;
  };
  fly.change_board = [shared = shared_](const std::function<void(State&)>& fn) {
    std::lock_guard lock(shared->shared_lock);
    fn(shared->state);
  };
  flying.cockpit = [this] { return cockpit(); };
  flying.connected_reset = [this] { dispatching_->new_flight(); };
  // Clears the stored note without queueing a WeatherNote event, so a front end that shows the old
  // note is not told by this step.
  flying.weather_reset = [shared = shared_] {
    std::lock_guard lock(shared->shared_lock);
    shared->weather_note.clear();
  };
  flying.left_worker = services_.left_worker;
  // From here on each part that the callbacks above look up through `this` exists. The message
  // poll and the add-on job start only after it.
  worker_ = std::make_unique<FlightWorker>(std::move(flying));

  // ---- the set-up steps of the parts in files of their own, in the order of set-up:
  // the message poll (dispatching.cpp)
  dispatching_->start();
  // the simulator add-ons (start_installs.hpp)
  if (installs_at_start(base::this_platform()))
    start_daemon("acars-installs",
                 [log_fn] { install_sim_addons(panel::sim_panel::process_environment(), log_fn); });

  // Cleared as the last step, when the parts that shutdown() uses without a null check are all
  // there.
  shut_ = false;
}

// Does its work once per set-up: a second call, the destructor's among them, returns at `shut_`,
// and a controller that was never set up returns at `shared_`.
void Controller::shutdown() {
  if (!shared_ || shut_) return;
  shut_ = true;
  // The close wait bounds the whole shutdown: what is still running then ends on its shares.
  const auto until = close_began_.value_or(std::chrono::steady_clock::now()) +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(kCloseWaitS));
  // Seconds left until the common deadline, never below 0, worked out anew at each call. Time
  // spent on the worker thus shortens what the short jobs get: with 10 s left they get 3 s, with
  // 1.5 s left they get 1.5 s. If begin_close() ran 2 s ago, 2 s of the allowance are already
  // used.
  const auto left = [&until] {
    return std::max(
        0.0, std::chrono::duration<double>(until - std::chrono::steady_clock::now()).count());
  };
  // The worker goes first because its threads use the cabin, voice, presence and panel that are
  // closed further down.
  worker_->end(left());
  dispatching_->end();
  // Short jobs (a report, a sign-out, a check) get a moment to end with the window.
  wait_for_daemons(std::min(left(), kDaemonWaitS));
  // Wraps each close on its own, so one that throws is logged and the remaining ones still run.
  auto quietly = [](const char* what, const std::function<void()>& fn) {
    try {
      fn();
    } catch (const std::exception& e) {
      spdlog::warn("Closing the {} failed: {}", what, e.what());
    }
  };
  quietly("cabin sounds", [&] { cabin_->close(); });
  quietly("voice", [&] { voice_->close(); });
  quietly("chat presence", [&] { discord_->close(); });
  quietly("EFB bridge", [&] { panel_efb_->close(); });
  // Stopped before the feed is closed, because a key press toggles that feed.
  quietly("hotkey", [&] { hotkey_->stop(); });
  quietly("panel feed", [&] { panel_->close(); });
}

// Fixes the moment from which shutdown() measures its deadline and asks a tracking worker to stop.
// Only the first call counts, so closing twice does not lengthen the allowance. Before set-up or
// after shutdown it does nothing.
void Controller::begin_close() {
  if (!shared_ || shut_ || close_began_) return;
  close_began_ = std::chrono::steady_clock::now();
  if (worker_->tracking()) worker_->request_stop(true);
}

// ---------------------------------------------------------------- events

void Controller::log(const std::string& text) { shared_->events.put(event::Log{text}); }

// Gives the number of events taken, counting those whose handlers failed. With 3 events queued and
// a handler that puts a fourth, this call gives 3 and the fourth stays queued.
std::size_t Controller::drain() {
  std::size_t taken = 0;
  // Only what is queued now: a handler that puts an event leaves it for the next drain.
  for (std::size_t n = shared_->events.size(); n > 0; --n) {
    auto e = shared_->events.take();
    // An empty answer ends the pass early, whatever the count read at the start said.
    if (!e) break;
    ++taken;
    // A failing handler is reported and the drain goes on: the front end's still sees the event.
    for (const bool base : {true, false}) {
      try {
        if (base)
          base_event(*e);
        else
          on_event(*e);
      } catch (...) {
        spdlog::warn("The handler of a '{}' event failed", kind_name(*e));
        // std::current_exception() has the failure only while it is being handled, so the report
        // is made inside the catch block.
        report_thread_error(current_thread_name(), std::current_exception());
      }
    }
  }
  return taken;
}

// The first of an event's two steps: updates the board or passes the event to the part that deals
// with it. Kinds not listed, such as event::Moved and event::SoundStatus, have no base step and
// are left to on_event().
void Controller::base_event(const ControllerEvent& e) {
  visit_event(
      e, Handlers{
             [this](const event::Log& r) { on_log_line(r); },
             [this](const event::SimConnected& r) { on_sim_connected(r.name); },
             [this](const event::Report& r) { on_report(r); },
             [this](const event::WeatherNote& r) { on_weather_note(r.text); },
             [this](const event::SimFound& r) { on_sim_found(r); },
             [this](const event::DepartureSeen& r) { on_departure_seen(r); },
             [this](const event::ConnectedFound& r) { dispatching_->connected_found(r.bookings); },
             [this](const event::ConnectedNone& r) { dispatching_->connected_none(r.icao); },
         });
}

// The second step of an event, empty here. It comes after base_event(), so a front end's version
// finds the board already up to date unless the base step failed.
void Controller::on_event(const ControllerEvent&) {}

void Controller::on_log(const std::string&) {}

void Controller::on_log_line(const event::Log& line) { on_log(line.text); }

// The clock is read before the lock is taken. Monotonic time keeps the age of the connection right
// when the system's wall clock is changed.
void Controller::on_sim_connected(const std::string& name) {
  const double now = services_.clock->monotonic();
  update_state([&](State& s) {
    s.sim_name = name;
    s.sim_connected_at = now;
  });
}

// The three fields change in one locked step, so a reader of state() cannot see the result of one
// report with the detail of another.
void Controller::on_report(const event::Report& report) {
  const double now = services_.clock->monotonic();
  update_state([&](State& s) {
    s.server_ok = report.accepted;
    s.server_at = now;
    s.server_detail = report.detail;
  });
}

void Controller::on_weather_note(const std::string&) {}

void Controller::on_sim_found(const event::SimFound& found) { simulators_->sim_found(found); }

void Controller::on_departure_seen(const event::DepartureSeen& seen) {
  simulators_->departure_seen(seen);
}

// The dispatch part's `waiting` and `waited` callbacks end here. The empty bodies mean that the
// base controller shows nothing for them.
void Controller::connected_waiting(const std::string&) {}
void Controller::connected_waited() {}

// Leaves the choice to the pilot: stops the dispatch part's connected step, then logs what to do.
// The list of bookings is not used here. The button named in the text follows
// start_flight_button(), which also sets `start_flight` on the board, so the two agree.
void Controller::connected_choose(const std::vector<Json>&) {
  dispatching_->stop_connected();
  log(start_flight_button()
          ? t("Several new bookings: pick the next flight and press Start flight.")
          : t("Several new bookings: pick the next flight and press Start tracking."));
}

// Stores first and queues second, outside the lock, as the voice's own weather callback does in
// set-up.
void Controller::weather_changed(const std::string& text) {
  {
    std::lock_guard lock(shared_->shared_lock);
    shared_->weather_note = text;
  }
  shared_->events.put(event::WeatherNote{text});
}

// ---------------------------------------------------------------- state

State Controller::state() const {
  // Returns a copy made under the lock: its fields belong together, and later changes to the board
  // do not reach it.
  std::lock_guard lock(shared_->shared_lock);
  return shared_->state;
}

// `fn` runs while `shared_lock` is held, so it should only change the board. Work out values such
// as the time beforehand, as on_report() does.
void Controller::update_state(const std::function<void(State&)>& fn) {
  std::lock_guard lock(shared_->shared_lock);
  fn(shared_->state);
}

// Null while no booking is set. Test and use one returned copy instead of calling twice, since the
// booking can be replaced between two calls.
std::shared_ptr<const tracking::Booking> Controller::booking() const {
  std::lock_guard lock(shared_->shared_lock);
  return shared_->booking;
}

std::shared_ptr<const crewcentre::Pilot> Controller::me() const {
  std::lock_guard lock(shared_->shared_lock);
  return shared_->me;
}

void Controller::set_booking(std::shared_ptr<const tracking::Booking> booking) {
  std::lock_guard lock(shared_->shared_lock);
  shared_->booking = std::move(booking);
}

void Controller::set_me(std::shared_ptr<const crewcentre::Pilot> me) {
  std::lock_guard lock(shared_->shared_lock);
  shared_->me = std::move(me);
}

std::string Controller::pirep_notes() const {
  std::lock_guard lock(shared_->shared_lock);
  return shared_->pirep_notes;
}

void Controller::set_pirep_notes(std::string notes) {
  std::lock_guard lock(shared_->shared_lock);
  shared_->pirep_notes = std::move(notes);
}

std::string Controller::weather_note() const {
  std::lock_guard lock(shared_->shared_lock);
  return shared_->weather_note;
}

// ---------------------------------------------------------------- the worker

void Controller::start() { worker_->start(simulators_->sim_kind()); }

// ---------------------------------------------------------------- crew centre

std::string Controller::site() const {
  // The default address is used only when none is stored. Trailing slashes are then removed, two
  // as well as one, so that adding "/terms" and the like gives a single slash.
  std::string url = shared_->cfg.read_or(&base::AppSettings::url_as_stored, {})
                        .value_or(std::string(base::kDefaultUrl));
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::unique_ptr<crewcentre::CrewCentre> Controller::api() const {
  return signed_in_api(shared_, services_.files, services_.identity);
}

// Needs only shares, so any part's thread can call it without the controller. The client is built
// from one snapshot, so its address and key come from the same record even if the settings change
// meanwhile.
std::unique_ptr<crewcentre::CrewCentre> Controller::signed_in_api(
    const std::shared_ptr<Shared>& shared, const std::shared_ptr<base::SettingsFiles>& files,
    const crewcentre::ClientIdentity& identity) {
  const auto record = shared->cfg.snapshot();
  if (!record) throw MissingKey("not signed in: no crew-centre address and key");
  return make_api(shared, files, identity, *record);
}

// Builds a client from `record`, which need not be the one in the settings. When the client
// reports a server move, the record in memory changes first, then the file, and the Moved event
// comes last, so its handler finds the new address in place.
std::unique_ptr<crewcentre::CrewCentre> Controller::make_api(
    const std::shared_ptr<Shared>& shared, const std::shared_ptr<base::SettingsFiles>& files,
    const crewcentre::ClientIdentity& identity, const base::AppSettings& record, double timeout_s) {
  const auto url = record.url_as_stored();
  const auto key = record.key();
  if (!url || !key) throw MissingKey("the settings lack url or key");
  // Held weakly, so a client does not keep the block alive. A move reported after the block is
  // gone changes nothing, the settings file included.
  std::weak_ptr<Shared> weak = shared;
  auto client = std::make_unique<crewcentre::CrewCentre>(
      *url, *key, identity, timeout_s, [weak, files](const std::string& moved_to) {
        auto s = weak.lock();
        if (!s) return;
        s->cfg.update([&](base::AppSettings& rec) {
          rec.move_to(moved_to);
          return false;  // the file is rewritten below; the next save writes the whole record
        });
        files->move_to(moved_to);
        s->events.put(event::Moved{moved_to});
      });
  // Only a client of the default address is told the old ones; a client of another site gets none.
  // The test asks the client for its address instead of using the stored text, so it compares the
  // form the client really holds.
  if (client->base_url() == base::kDefaultUrl)
    for (std::string_view old : base::kOldUrls) client->add_old_url(old);
  return client;
}

// Gives null both when there is no record and when the record lacks an address or key, so the
// bridge has one case to check. Other exceptions still reach the caller.
std::shared_ptr<crewcentre::CrewCentre> Controller::panel_api(
    const std::shared_ptr<Shared>& shared, const std::shared_ptr<base::SettingsFiles>& files,
    const crewcentre::ClientIdentity& identity) {
  const auto record = shared->cfg.snapshot();
  if (!record) return nullptr;
  try {
    return make_api(shared, files, identity, *record);
  } catch (const MissingKey&) {
    return nullptr;
  }
}

// Gives the id only when the booking's JSON holds a whole number: 4711 gives 4711, while the text
// "4711" gives nothing. The lock is held just long enough to copy the pointer; the copy keeps the
// booking alive while its id is read.
std::optional<long long> Controller::panel_booking(const Shared& shared) {
  std::shared_ptr<const tracking::Booking> b;
  {
    std::lock_guard lock(shared.shared_lock);
    b = shared.booking;
  }
  if (!b) return std::nullopt;
  const Json& id = b->id().json();
  if (id.is_number_integer() || id.is_number_unsigned()) return id.get<long long>();
  return std::nullopt;
}

// ---------------------------------------------------------------- addresses

namespace {

// The slugs of the pilot's memberships that name an airline.
std::vector<std::string> membership_slugs(const crewcentre::Pilot* pilot) {
  // A null pilot, as before sign-in, counts as having no memberships.
  return pilot == nullptr ? std::vector<std::string>{} : pilot->airline_slugs();
}

}  // namespace

std::string Controller::terms_url() const { return site() + "/terms"; }

// With exactly one membership, say `abc`, the page is that airline's `/va/abc/routes`. With none
// or several there is no single airline to choose, so it is the dashboard. The local `pilot` keeps
// the record alive while its raw pointer is read.
std::string Controller::booking_page_url() const {
  const auto pilot = me();
  const auto slugs = membership_slugs(pilot.get());
  if (slugs.size() == 1) return site() + "/va/" + percent_encode(slugs.front()) + "/routes";
  return site() + "/dashboard";
}

// Unlike booking_page_url(), several memberships do not lead to a general page: the first slug is
// taken. Only a pilot without any gets the help page.
std::string Controller::my_aircraft_url() const {
  const auto pilot = me();
  const auto slugs = membership_slugs(pilot.get());
  if (!slugs.empty()) return site() + "/va/" + percent_encode(slugs.front()) + "/my-aircraft";
  return site() + "/help/my-aircraft";
}

// Gives nothing on success, else a text with the folder's path so the pilot can open it by hand.
// create_directories() reports through `ec` and accepts a folder that already exists; its error is
// rethrown as a SystemFailure, so a failed folder and a failed opener end in the same message.
std::optional<std::string> Controller::open_logs() {
  const fs::path folder = crewcentre::FlightLog::folder(*shared_->store);
  try {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw SystemFailure(ec.message(), ec.value());
    services_.opener(folder.string());
  } catch (const SystemFailure& e) {
    return t("The flight logs are in {path} ({error}).",
             {{"path", folder.string()}, {"error", e.text()}});
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- panel hotkey

bool Controller::use_hotkey(std::string_view value) {
  // Weak, so the shortcut's callback does not keep the feed alive and does nothing once it is
  // gone.
  std::weak_ptr<panel::Feed> feed = panel_;
  const bool ok = hotkey_->start(value, [feed] {
    if (auto f = feed.lock()) f->toggle_hidden();
  });
  // The label shows the value the hotkey holds after start(), not the text asked for. The refusal
  // note below names the text asked for.
  panel_->set_hotkey_label(panel::label(hotkey_->value()));
  // Emptied on each try, so a success, or an error with no text of its own below, leaves no note
  // from an earlier try.
  hotkey_note_.clear();
  if (!ok && hotkey_->error() == "unsupported") {
    hotkey_note_ = t("The shortcut works on Windows only.");
  } else if (!ok && hotkey_->error() == "taken") {
    hotkey_note_ = t("Windows refused {keys}: another program uses it. Pick another.",
                     {{"keys", panel::label(value)}});
  }
  // With no shortcut held, a panel hidden by key could not be brought back by key, so it is shown
  // again.
  if (hotkey_->value().empty()) panel_->set_hidden(false);
  return ok;
}

void Controller::toggle_panel() { panel_->toggle_hidden(); }

}  // namespace acars::flight
