/*
 * Wires the services together, carries events from other threads to the front end, runs one flight
 * worker at a time and opens web addresses. setup must come first, because it fills the shared
 * state and service pointers that the other methods use. Threads and callbacks put events on the
 * queue, and drain passes them to the handler of their kind on its caller's thread. State used by
 * several threads sits in one shared block, which callbacks reach through weak pointers, so they
 * may outlive the controller. shutdown ends the worker first, then the helper threads, and closes
 * the services last.
 */
#include "acars/flight/controller.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "acars/base/app.hpp"
#include "acars/base/lang.hpp"
#include "acars/common/process.hpp"
#include "acars/common/text.hpp"
#include "acars/common/thread.hpp"
#include "acars/common/url.hpp"
#include "acars/crewcentre/flightlog.hpp"
#include "acars/crewcentre/updater.hpp"
#include "acars/sim/sources.hpp"
#include "acars/tracking/tracker_types.hpp"

namespace acars::flight {

namespace fs = std::filesystem;
using base::t;

namespace {
// How long shutdown gives the controller's short jobs to end.
constexpr double DAEMON_WAIT_S = 3;
}  // namespace

// Built once at program start by filtering the full phase list, so the texts keep the order of
// that list.
const std::vector<std::string> AIRBORNE_PHASES = [] {
  std::vector<std::string> out;
  for (tracking::Phase p : tracking::kPhases)
    if (tracking::AIRBORNE.contains(p)) out.emplace_back(tracking::phase_text(p));
  return out;
}();

// The first matching entry wins. A code missing from the table comes back as it is, so the result
// is empty only for an empty code or an empty table name.
std::string source_name(std::string_view simulator_code) {
  for (const auto& [code, name] : sim::SIM_NAMES)
    if (code == simulator_code) return std::string(name);
  return std::string(simulator_code);
}

// ---------------------------------------------------------------- the event queue

void EventQueue::put(std::string kind, std::any data) {
  {
    // The lock ends with this block, before the notify, so a thread woken in take_for does not at
    // once block on the same mutex.
    std::lock_guard lock(mu_);
    items_.push_back(ControllerEvent{std::move(kind), std::move(data)});
  }
  cv_.notify_one();
}

// Does not wait: an empty queue gives nothing at once. Events leave in the order they were put.
std::optional<ControllerEvent> EventQueue::take() {
  std::lock_guard lock(mu_);
  if (items_.empty()) return std::nullopt;
  ControllerEvent e = std::move(items_.front());
  items_.pop_front();
  return e;
}

std::optional<ControllerEvent> EventQueue::take_for(double seconds) {
  std::unique_lock lock(mu_);
  // The predicate is checked before sleeping and after each wake-up, so a queued event returns at
  // once and a spurious wake-up does not end the wait early. A negative time counts as 0 and only
  // looks at the queue.
  cv_.wait_for(lock, std::chrono::duration<double>(std::max(0.0, seconds)), [&] { return !items_.empty(); });
  if (items_.empty()) return std::nullopt;
  ControllerEvent e = std::move(items_.front());
  items_.pop_front();
  return e;
}

// The count is true only while the lock is held; other threads may change it before the caller
// uses it.
std::size_t EventQueue::size() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

// ---------------------------------------------------------------- the system's opener

void system_open(const std::string& target) {
#if defined(__APPLE__)
  const char* program = "open";
#else
  const char* program = "xdg-open";
#endif
  // The target is a separate entry of the argument list, not joined to the program's name, so a
  // path with blanks stays one argument.
  start_detached(DetachedSpec{{program, target}, std::nullopt, {}});
}

// ---------------------------------------------------------------- set-up and shutdown

Controller::~Controller() { shutdown(); }

// Fills the gaps in the services first, because the steps below use the clock, version and files
// without checking them. The order matters further down too: the shared state comes before the
// callbacks that point to it, and the panel before the bridge and hotkey that use it.
void Controller::setup(ControllerServices services) {
  services_ = std::move(services);
  if (!services_.clock) services_.clock = SystemClock::shared();
  if (services_.version.empty()) services_.version = std::string(base::APP_VERSION);
  if (services_.identity.version.empty()) services_.identity.version = services_.version;
  if (!services_.opener) services_.opener = system_open;
  if (!services_.files) services_.files = std::make_shared<base::SettingsFiles>(services_.folder);

  // The queue and the worker's flags; no connected-flight wait runs yet; no worker.
  auto files = services_.files;
  // The save function holds its own share of the files and not the controller, since the shared
  // state may outlive the controller on a thread left running.
  shared_ = std::make_shared<Shared>([files](const base::AppSettings& record) { files->save(record); });

  // The settings record, and the language it asks for.
  std::optional<base::AppSettings> record = files->load();
  ran_before_ = record.has_value();
  const base::AppSettings r = record.value_or(base::AppSettings());
  // The language is set before any text is translated; use_hotkey below may already produce a
  // translated note.
  base::use(base::choose(r.lang(), r.site_lang()));
  // Must run before the next line moves the record away. Without a record it is false.
  const bool confirmed = record && record->confirm_installed(services_.version);
  shared_->cfg.replace(std::move(record), confirmed);

  shared_->store = services_.store
                       ? services_.store
                       : std::make_shared<crewcentre::Store>(services_.folder, services_.clock);
  // A failed clean-up is only logged, so it does not keep the program from starting.
  try {
    crewcentre::FlightLog::remove_plain_logs(*shared_->store);
  } catch (const std::exception& e) {
    spdlog::warn("Could not remove the old unsealed flight logs: {}", e.what());
  }

  {
    std::lock_guard lock(shared_->shared_lock);
    shared_->state = State{};
    shared_->state.sim_checking = true;
    // A virtual call: it reaches the front end's override because setup is called from the front
    // end's constructor, not from the base's. It runs under shared_lock, so an override must not
    // call state() or booking(), which take the same lock.
    shared_->state.start_flight = start_flight_button();
  }

  // The callbacks below hold this weak pointer. Once the shared state is gone they answer with
  // nothing or false, or do nothing, instead of keeping it alive.
  std::weak_ptr<Shared> weak = shared_;
  panel_ = services_.make_feed ? services_.make_feed() : nullptr;
  if (!panel_) panel_ = std::make_shared<panel::NoFeed>();
  panel_->update(panel::idle(ran_before_));
  panel_->set_overlay([weak] {
    auto s = weak.lock();
    return s && s->cfg.read_or(&base::AppSettings::stream_overlay, false);
  });

  // The bridge's thread may outlive the window: its sources hold shares, never `this`.
  panel::ClientSource client_source = [weak, files = services_.files, identity = services_.identity] {
    auto s = weak.lock();
    return s ? panel_api(s, files, identity) : nullptr;
  };
  panel::BookingSource booking_source = [weak] {
    auto s = weak.lock();
    return s ? panel_booking(*s) : std::nullopt;
  };
  panel_efb_ = services_.make_efb ? services_.make_efb(client_source, booking_source) : nullptr;
  if (!panel_efb_) panel_efb_ = std::make_shared<panel::NoEfbBridge>(client_source, booking_source);
  panel_->set_efb(panel_efb_);

  hotkey_ = std::make_unique<panel::Hotkey>(services_.hotkey_registrar);
  hotkey_note_.clear();
  // Needs both panel_ and hotkey_, as it updates the panel's label and visibility. With no stored
  // shortcut it passes an empty value.
  use_hotkey(shared_->cfg.read_or(&base::AppSettings::panel_hotkey, {}).value_or(""));

  SettingsGetter getter = [weak]() -> std::optional<base::AppSettings> {
    auto s = weak.lock();
    return s ? s->cfg.snapshot() : std::nullopt;
  };
  SettingsSave save = [weak] {
    if (auto s = weak.lock()) s->cfg.save();
  };
  // Only queues the text, so a service may call it from its own thread; the handler runs later in
  // drain.
  LogFn log_fn = [weak](const std::string& text) {
    if (auto s = weak.lock()) s->events.put("log", text);
  };

  cabin_ = services_.make_cabin ? services_.make_cabin(getter, log_fn, save) : nullptr;
  if (!cabin_) cabin_ = std::make_shared<cabin::NoCabin>();
  cabin_->on_packs_change([weak] {
    if (auto s = weak.lock()) s->events.put("sound_status");
  });

  voice_ = services_.make_voice ? services_.make_voice(getter, save, log_fn) : nullptr;
  if (!voice_) voice_ = std::make_shared<cabin::NoVoice>();
  // The voice asks the cabin through a weak pointer and so does not keep it alive. With the cabin
  // gone it gets no folder and a busy answer of false.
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
    return *root / ".chime";
  });
  {
    std::lock_guard lock(shared_->shared_lock);
    shared_->weather_note.clear();
  }
  // The note is stored before the event is put, so a handler that reads weather_note() finds this
  // text or a newer one. The lock is released first, which keeps it from being held while the
  // queue's lock is taken.
  voice_->set_weather_changed([weak](const std::string& text) {
    auto s = weak.lock();
    if (!s) return;
    {
      std::lock_guard lock(s->shared_lock);
      s->weather_note = text;
    }
    s->events.put("weather_note", text);
  });
  voice_note_.clear();

  discord_ = services_.make_discord ? services_.make_discord(getter, save) : nullptr;
  if (!discord_) discord_ = std::make_shared<panel::NoDiscordStatus>();

  // ---- the set-up steps of the parts in files of their own, in the order of set-up:
  // connected-flight fields (controller_dispatch.cpp)
  init_connected();
  // probe fields (controller_sim.cpp)
  init_probes();
  // dispatch thread (controller_dispatch.cpp)
  start_dispatch();

  // Registering replaces what is there, so a front end that wants its own handler for one of these
  // kinds must set it after setup.
  register_base_handlers();
  shut_ = false;
}

void Controller::shutdown() {
  // Does nothing before setup or on a second call. The destructor calls it again after a front end
  // has already closed, and relies on this.
  if (!shared_ || shut_) return;
  shut_ = true;
  if (tracking()) {
    // Set before stop, so a worker that wakes on stop already finds the wish to keep the flight.
    shared_->keep.set();
    shared_->stop.set();
    wait_worker(CLOSE_WAIT_SECONDS);
  }
  {
    // A worker still running is left behind on its own share of the state.
    std::lock_guard lock(worker_mu_);
    if (worker_ && worker_->thread.joinable()) {
      // The flag is the thread's last act, so this join is short. A worker still busy is detached,
      // because joining could block the closing window without limit and destroying a joinable
      // std::thread ends the program.
      if (worker_->done->is_set()) {
        worker_->thread.join();
      } else {
        worker_->thread.detach();
      }
    }
    worker_.reset();
  }
  wait_for_probes();
  end_threads();
  // Short jobs (a report, a sign-out, a check) get a moment to end with the window.
  wait_for_daemons(DAEMON_WAIT_S);
  // Each close has its own guard, so an exception from one service is logged and the remaining
  // ones are still closed.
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
  quietly("hotkey", [&] { hotkey_->stop(); });
  quietly("panel feed", [&] { panel_->close(); });
}

// ---------------------------------------------------------------- events

void Controller::log(const std::string& text) { shared_->events.put("log", text); }

void Controller::handle(std::string kind, Handler handler) { handlers_[std::move(kind)] = std::move(handler); }

Handler Controller::handler_of(const std::string& kind) const {
  const auto it = handlers_.find(kind);
  return it == handlers_.end() ? Handler{} : it->second;
}

// The count is taken once, before the first handler runs. With three events queued and a handler
// that puts a fourth, this call takes three and leaves the fourth, so handlers that keep putting
// events cannot hold the front end's thread here.
std::size_t Controller::drain() {
  std::size_t handled = 0;
  // Only what is queued now: a handler that puts an event leaves it for the next drain.
  for (std::size_t n = shared_->events.size(); n > 0; --n) {
    auto e = shared_->events.take();
    // The queue may be shorter than counted if another thread took an event meanwhile.
    if (!e) break;
    const auto it = handlers_.find(e->kind);
    // An event without a handler has already left the queue: it is dropped and not counted.
    if (it == handlers_.end() || !it->second) continue;
    // An exception from a handler passes to the caller. This event is then gone, while the later
    // ones stay queued for the next drain.
    it->second(e->data);
    ++handled;
  }
  return handled;
}

// The handlers call virtual methods, so a front end can override on_log and the others instead of
// replacing the handler. Data of another type than named here throws TypeError when drained.
void Controller::register_base_handlers() {
  handle_as<std::string>("log", [this](const std::string& text) { on_log(text); });
  handle_as<std::string>("sim_connected", [this](const std::string& name) { on_sim_connected(name); });
  handle_as<ReportData>("report", [this](const ReportData& r) { on_report(r); });
  handle_as<std::string>("weather_note", [this](const std::string& text) { on_weather_note(text); });
}

void Controller::on_log(const std::string&) {}

void Controller::on_sim_connected(const std::string& name) {
  // Read before update_state, so no call to the clock is made while the lock is held.
  const double now = services_.clock->monotonic();
  update_state([&](State& s) {
    s.sim_name = name;
    s.sim_connected_at = now;
  });
}

void Controller::on_report(const ReportData& report) {
  const double now = services_.clock->monotonic();
  update_state([&](State& s) {
    s.server_ok = report.accepted;
    s.server_at = now;
    s.server_detail = report.detail;
  });
}

void Controller::on_weather_note(const std::string&) {}

void Controller::weather_changed(const std::string& text) {
  {
    std::lock_guard lock(shared_->shared_lock);
    shared_->weather_note = text;
  }
  shared_->events.put("weather_note", text);
}

// ---------------------------------------------------------------- state

State Controller::state() const {
  std::lock_guard lock(shared_->shared_lock);
  return shared_->state;
}

void Controller::update_state(const std::function<void(State&)>& fn) {
  // std::mutex is not recursive: an `fn` that calls state(), booking() or another method taking
  // this lock would block itself.
  std::lock_guard lock(shared_->shared_lock);
  fn(shared_->state);
}

std::shared_ptr<const tracking::Booking> Controller::booking() const {
  // Gives a share of an unchangeable booking. A reader can go on using it without the lock after
  // set_booking has put another in its place.
  std::lock_guard lock(shared_->shared_lock);
  return shared_->booking;
}

std::shared_ptr<const Json> Controller::me() const {
  std::lock_guard lock(shared_->shared_lock);
  return shared_->me;
}

void Controller::set_booking(std::shared_ptr<const tracking::Booking> booking) {
  std::lock_guard lock(shared_->shared_lock);
  shared_->booking = std::move(booking);
}

void Controller::set_me(std::shared_ptr<const Json> me) {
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

bool Controller::tracking() const {
  std::lock_guard lock(worker_mu_);
  // A worker that has ended stays in worker_ until the next launch or shutdown, so the flag
  // decides and not the mere presence of a worker.
  return worker_ && !worker_->done->is_set();
}

// Checking and replacing happen under one lock, so two callers cannot both start a worker. When
// one is alive, `body` is dropped and the answer is false.
bool Controller::launch_worker(std::function<void()> body) {
  std::lock_guard lock(worker_mu_);
  if (worker_ && !worker_->done->is_set()) return false;
  // An ended thread is still joinable. It must be joined before worker_ is replaced, since
  // assigning over a joinable std::thread ends the program.
  if (worker_ && worker_->thread.joinable()) worker_->thread.join();
  // Shared by the thread and the Worker record, so a detached thread can still set it after the
  // record is gone.
  auto done = std::make_shared<StopFlag>();
  std::thread thread([done, body = std::move(body)] {
    acars::detail::run_named("acars-flight", body);
    done->set();
  });
  worker_ = Worker{done, std::move(thread)};
  return true;
}

bool Controller::wait_worker(double seconds) {
  std::shared_ptr<StopFlag> done;
  {
    std::lock_guard lock(worker_mu_);
    if (!worker_) return true;
    // Takes a share of the flag and waits without the lock; otherwise tracking() and launch_worker
    // would block for the whole wait.
    done = worker_->done;
  }
  return done->wait_for(seconds);
}

// ---------------------------------------------------------------- crew centre

std::string Controller::site() const {
  // The stored address is used when there is one, even an empty one. Trailing slashes go because
  // the callers append paths that begin with a slash.
  std::string url =
      shared_->cfg.read_or(&base::AppSettings::url_as_stored, {}).value_or(std::string(base::DEFAULT_URL));
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::unique_ptr<crewcentre::CrewCentre> Controller::api() const {
  const auto record = shared_->cfg.snapshot();
  if (!record) throw KeyError("not signed in: no crew-centre address and key");
  return make_api(shared_, services_.files, services_.identity, *record);
}

std::unique_ptr<crewcentre::CrewCentre> Controller::make_api(const std::shared_ptr<Shared>& shared,
                                                             const std::shared_ptr<base::SettingsFiles>& files,
                                                             const crewcentre::ClientIdentity& identity,
                                                             const base::AppSettings& record) {
  const auto url = record.url_as_stored();
  const auto key = record.key();
  // Both are required. Callers that cannot let this pass, such as panel_api, turn the KeyError
  // into nothing.
  if (!url || !key) throw KeyError("the settings lack url or key");
  std::weak_ptr<Shared> weak = shared;
  auto client = std::make_unique<crewcentre::CrewCentre>(
      *url, *key, identity, 15, [weak, files](const std::string& moved_to) {
        auto s = weak.lock();
        if (!s) return;
        // The move touches three places: the record in memory, the settings file, and then the
        // queue. The event comes last, so both are dealt with before a handler hears of it.
        s->cfg.update([&](base::AppSettings& rec) {
          rec.move_to(moved_to);
          return false;  // the file is rewritten below; the next save writes the whole record
        });
        files->move_to(moved_to);
        s->events.put("moved", moved_to);
      });
  // Only a client for the default address is told of the old ones; a crew centre at another
  // address gets none.
  if (client->base_url() == base::DEFAULT_URL)
    for (std::string_view old : base::OLD_URLS) client->add_old_url(old);
  return client;
}

std::shared_ptr<crewcentre::CrewCentre> Controller::panel_api(const std::shared_ptr<Shared>& shared,
                                                              const std::shared_ptr<base::SettingsFiles>& files,
                                                              const crewcentre::ClientIdentity& identity) {
  // Static and given its shares, because the bridge's thread may call it without a controller. No
  // record, no address and no key all give null.
  const auto record = shared->cfg.snapshot();
  if (!record) return nullptr;
  try {
    return make_api(shared, files, identity, *record);
  } catch (const KeyError&) {
    return nullptr;
  }
}

std::optional<long long> Controller::panel_booking(const Shared& shared) {
  std::shared_ptr<const tracking::Booking> b;
  {
    std::lock_guard lock(shared.shared_lock);
    // Only the pointer is copied under the lock; the booking itself does not change and can be
    // read after it.
    b = shared.booking;
  }
  if (!b) return std::nullopt;
  const Json& id = b->id();
  // Only whole numbers pass: 12 gives 12, while 12.5 or the text "12" gives nothing.
  if (id.is_number_integer() || id.is_number_unsigned()) return id.get<long long>();
  return std::nullopt;
}

// ---------------------------------------------------------------- addresses

namespace {

// The scheme before the first colon, when the text starts with one (a letter, then letters,
// digits, "+", "-" or "."); empty otherwise.
std::string scheme_of(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  const std::string_view s = text.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(s.front()))) return {};
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
  return ascii_lower(s);
}

// The scheme for the log line: quoted and cut to 20 characters in all.
std::string quoted_scheme(const std::string& scheme) {
  // The quotes go on before the cut and count towards the 20, so a scheme of 18 characters still
  // fits whole.
  std::string q = "'" + scheme + "'";
  return utf8_cut(q, 20);
}

// The slugs of the pilot's memberships that name an airline.
std::vector<std::string> membership_slugs(const Json* pilot) {
  // Entries of the wrong shape are skipped one by one, so a bad one does not hide the rest. The
  // order of the list is kept and repeated slugs are not merged.
  std::vector<std::string> out;
  if (pilot == nullptr) return out;
  const Json& list = member(*pilot, "memberships");
  if (!list.is_array()) return out;
  for (const Json& m : list) {
    if (!m.is_object()) continue;
    const Json& airline = member(m, "airline");
    if (!airline.is_object()) continue;
    const Json& slug = member(airline, "slug");
    if (slug.is_string() && !slug.get<std::string>().empty()) out.push_back(slug.get<std::string>());
  }
  return out;
}

}  // namespace

bool Controller::open_url(std::string_view url, const Opener& opener) {
  // Blanks around the address are removed first, so only those inside it lead to a refusal.
  const std::string text(strip(url));
  // Blanks or control characters inside: not an address at all.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f || c == ' ') return false;
  const std::string scheme = scheme_of(text);
  bool allowed = std::find(OPEN_SCHEMES.begin(), OPEN_SCHEMES.end(), scheme) != OPEN_SCHEMES.end();
  // A web address must also name a host, so "https:" alone is refused. The Store scheme is let
  // through on its scheme alone.
  if (allowed && (scheme == "https" || scheme == "http")) {
    const UrlParts parts = split_url(text);
    allowed = parts.ok && !parts.host.empty();
  }
  if (!allowed) {
    spdlog::warn("Not opened: not a web address (scheme {})", quoted_scheme(scheme));
    return false;
  }
  try {
    opener(text);
  } catch (const std::exception& e) {
    // The browser's own failure is not the pilot's to see.
    spdlog::info("The browser did not start: {}", e.what());
  }
  // Also reached when the opener threw: true means the address was accepted and handed on, not
  // that a browser appeared.
  return true;
}

std::string Controller::terms_url() const { return site() + "/terms"; }

std::string Controller::booking_page_url() const {
  const auto pilot = me();
  const auto slugs = membership_slugs(pilot.get());
  // With exactly one airline the page is clear: slug "abc" gives "/va/abc/routes". With none or
  // several the pilot chooses on the dashboard.
  if (slugs.size() == 1) return site() + "/va/" + percent_encode(slugs.front()) + "/routes";
  return site() + "/dashboard";
}

std::string Controller::my_aircraft_url() const {
  const auto pilot = me();
  const auto slugs = membership_slugs(pilot.get());
  // Unlike the booking page, several airlines lead to the first one's page here, and none to the
  // help page.
  if (!slugs.empty()) return site() + "/va/" + percent_encode(slugs.front()) + "/my-aircraft";
  return site() + "/help/my-aircraft";
}

std::optional<std::string> Controller::open_logs() {
  const fs::path folder = crewcentre::FlightLog::folder(*shared_->store);
  try {
    std::error_code ec;
    // The folder is made first, so there is something to open before any log was written. The
    // error code is thrown as OSError so that one handler makes the text for this and for a
    // refused opening.
    fs::create_directories(folder, ec);
    if (ec) throw OSError(ec.message(), ec.value());
    services_.opener(folder.string());
  } catch (const OSError& e) {
    return t("The flight logs are in {path} ({error}).", {{"path", folder.string()}, {"error", e.text()}});
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- panel hotkey

bool Controller::use_hotkey(std::string_view value) {
  // The shortcut fires on the hotkey's own thread, so it holds the panel weakly and does nothing
  // once the panel is gone.
  std::weak_ptr<panel::Feed> feed = panel_;
  const bool ok = hotkey_->start(value, [feed] {
    if (auto f = feed.lock()) f->toggle_hidden();
  });
  // The label shows what the hotkey holds after the attempt, while the refusal note below names
  // the keys that were asked for.
  panel_->set_hotkey_label(panel::label(hotkey_->value()));
  if (ok) {
    hotkey_note_.clear();
  } else if (hotkey_->error() == "unsupported") {
    hotkey_note_ = t("The shortcut works on Windows only.");
  } else if (hotkey_->error() == "taken") {
    hotkey_note_ = t("Windows refused {keys}: another program uses it. Pick another.", {{"keys", panel::label(value)}});
  } else {
    hotkey_note_.clear();
  }
  // Without a shortcut the pilot could not bring a hidden panel back by key, so it is shown again.
  if (hotkey_->value().empty()) panel_->set_hidden(false);
  return ok;
}

void Controller::toggle_panel() { panel_->toggle_hidden(); }

}  // namespace acars::flight
