// The controller's flight worker: opening the simulator, the fault drills, the flight loop with
// its hooks bound, the one final event, and the live state the update hook keeps.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <memory>
#include <random>
#include <string>

#include "acars/base/lang.hpp"
#include "acars/common/thread.hpp"
#include "acars/crewcentre/errors.hpp"
#include "acars/flight/client_sources.hpp"
#include "acars/flight/controller.hpp"
#include "acars/flight/filing_errors.hpp"
#include "acars/flight/flight_loop.hpp"
#include "acars/flight/gate_fault.hpp"
#include "acars/tracking/tracker_types.hpp"

namespace acars::flight {

using base::t;
using tracking::FlightTracker;
using tracking::Snapshot;

namespace {

// Shortest time between two live updates. The Discord and panel refreshes share this limit because
// they come after the same early return in update_hook.
constexpr double LIVE_INTERVAL_S = 0.25;
constexpr double RETRY_WAIT_S = 5;
// The altitude must be strictly above this, so a sample at exactly 10000 ft does not start the
// countdown to a system fault.
constexpr double FAULT_FLOOR_FT = 10000;
// Longer than a crew-centre call may take, so a system fault asked late is undone on an open source.
constexpr double FAULT_THREAD_WAIT_S = 20;
// How often the opening looks at the stop flag while a probe holds the simulator.
constexpr auto PROBE_LOCK_STEP = std::chrono::milliseconds(200);

// A flight number may arrive as text or as a JSON number: "123" and 123 both show as 123. Null, a
// boolean, a list or an object gives the fallback.
std::string shown_text(const Json& value, std::string_view fallback) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number()) return dumps(value);
  return std::string(fallback);
}

// A copy of the settings record for the fault drills, whose saves write back one key only: the
// drills talk to the crew centre and the simulator, which never happens under the record's lock.
struct DrillSettings {
  // The copy is taken once, here. While signed out there is none, so record() gives null and the
  // save callbacks do nothing.
  explicit DrillSettings(base::SettingsStore& cfg) : cfg(cfg), copy(cfg.snapshot()) {}
  base::AppSettings* record() { return copy ? &*copy : nullptr; }
  // The callback holds a pointer to this object, so the object must outlive every call of it. The
  // drill edits the private copy, and only the final transfer of its key runs inside cfg.update.
  gate_fault::Save save_of(base::settings::Drill drill) {
    return [this, drill] {
      if (!copy) return;
      cfg.update([&](base::AppSettings& record) { return record.take_live_fault(drill, *copy); });
    };
  }
  base::SettingsStore& cfg;
  std::optional<base::AppSettings> copy;
};

}  // namespace

// ---------------------------------------------------------------- starting and stopping

void Controller::start() { start_worker(sim_kind()); }

// Gathers what a flight uses as shared pointers and copies, so a running worker keeps these alive
// by itself and needs no pointer to the controller for them.
std::shared_ptr<const Controller::FlightKit> Controller::flight_kit() const {
  auto kit = std::make_shared<FlightKit>();
  kit->shared = shared_;
  kit->clock = services_.clock;
  kit->files = services_.files;
  kit->identity = services_.identity;
  kit->panel = panel_;
  kit->discord = discord_;
  kit->cabin = cabin_;
  kit->voice = voice_;
  return kit;
}

// Builds a new client from the settings as they are at this moment, so each call uses the current
// sign-in. Throws KeyError when signed out, which callers on the worker have to expect.
std::unique_ptr<crewcentre::CrewCentre> Controller::kit_api(const FlightKit& kit) {
  const auto record = kit.shared->cfg.snapshot();
  if (!record) throw KeyError("not signed in: no crew-centre address and key");
  return make_api(kit.shared, kit.files, kit.identity, *record);
}

// Returns false and changes nothing when a flight is running, the controller is shut or no booking
// is chosen. Otherwise all state of the last flight is reset before the thread starts, because the
// worker reads it from its first step.
bool Controller::start_worker(const std::string& kind, std::shared_ptr<FlightTracker> resume) {
  if (tracking() || shut_) return false;
  const auto current = booking();
  if (!current) return false;
  Shared& sh = *shared_;
  // A stop flag left over from the last flight would end open_until_answered at its first check.
  sh.stop.clear();
  sh.finish.clear();
  sh.file_now.clear();
  sh.keep.clear();
  {
    std::lock_guard lock(sh.shared_lock);
    // Set before the launch, so a second start is refused even while the new thread has not run
    // yet. A failed launch takes it back below.
    sh.state.tracking = true;
    sh.state.sim_seen.reset();
    sh.state.points = 0;
    sh.state.phase.clear();
    sh.state.sim_connected_at.reset();
    sh.tracker.reset();
    sh.snap.reset();
    // Far enough in the past that the first sample passes the interval test whatever the clock
    // reads.
    sh.last_live = -1e300;
    sh.connected_asked = false;
  }
  clear_quiet_warning();
  connected_ = std::nullopt;
  connected_result_ = std::nullopt;
  stop_connected();
  cabin_->prepare_flight(&current->json());
  {
    std::lock_guard lock(sh.shared_lock);
    sh.weather_note.clear();
  }
  {
    std::lock_guard lock(sh.opening_mu);
    // The worker reaches the controller only through this pointer and under opening_mu, and it
    // treats null as the controller being gone.
    sh.opening = this;
  }
  // The cast is valid because flight_kit creates a non-const object. The cockpit is filled in
  // before the worker gets its const view, so the kit no longer changes once two threads share it.
  auto kit = std::const_pointer_cast<FlightKit>(flight_kit());
  kit->cockpit = cockpit();
  std::shared_ptr<const FlightKit> held = kit;
  // Everything is captured by value and `this` is left out, so the thread depends on the kit and
  // not on the controller's lifetime.
  const bool started = launch_worker([held, kind, booking = *current, resume] { track(held, kind, booking, resume); });
  if (!started) update_state([](State& s) { s.tracking = false; });
  return started;
}

// The keep flag is settled before the stop flag is raised. In the other order the worker could see
// the stop and read an outdated keep choice.
void Controller::request_stop(bool keep) {
  if (keep) {
    shared_->keep.set();
  } else {
    shared_->keep.clear();
  }
  shared_->stop.set();
}

// ---------------------------------------------------------------- the worker

namespace {

// The source of `kind`, opened under the probe lock as often as it takes; null when the pilot
// stopped first. `open` is the controller's opening, or null once the controller is gone.
template <class Open>
std::shared_ptr<sim::Source> open_until_answered(StopFlag& stop, std::binary_semaphore& probe_lock,
                                                 const LogFn& log, Open&& open) {
  // Keeps the retry notice to one log line per flight, however many attempts fail.
  bool told = false;
  for (;;) {
    if (stop.is_set()) return nullptr;
    // Waiting in short steps lets a stop take effect within about 200 ms even if a probe holds the
    // lock much longer.
    while (!probe_lock.try_acquire_for(PROBE_LOCK_STEP))
      if (stop.is_set()) return nullptr;
    try {
      std::shared_ptr<sim::Source> source;
      try {
        source = open();
      } catch (...) {
        // A semaphore has no owner that frees it on unwinding. Without this release the next
        // attempt, and every probe, would wait for a permit that never comes back.
        probe_lock.release();
        throw;
      }
      probe_lock.release();
      // A null source ends the loop just like a stop. Only an OSError leads to another attempt;
      // other exceptions go up to track.
      if (!source) return nullptr;
      return source;
    } catch (const OSError& e) {
      if (!told) {
        told = true;
        log(e.text() + " " + t("ACARS keeps trying: start the simulator and tracking begins by itself."));
      }
    }
    // The pause is a wait on the stop flag, so a stop cuts it short instead of lasting the full
    // five seconds.
    if (stop.wait_for(RETRY_WAIT_S)) return nullptr;
  }
}

}  // namespace

// Runs a whole flight on the worker thread: open the source, wrap it, arrange the drills, bind the
// hooks, run the loop. Each outcome, thrown or returned, puts one closing event (`done`, `failed`
// or a `queued` kind), and then the end steps run.
void Controller::track(const std::shared_ptr<const FlightKit>& kit, const std::string& kind,
                       const tracking::Booking& booking, std::shared_ptr<FlightTracker> resume) {
  const std::shared_ptr<Shared> shp = kit->shared;
  Shared& sh = *shp;
  const LogFn log = [shp](const std::string& text) { shp->events.put("log", text); };
  {
    std::lock_guard lock(sh.shared_lock);
    sh.gate_slot = {};
    sh.system_slot = {};
    sh.fault_request.reset();
    sh.system_flight = booking.id();
  }
  log(t("Connecting to the simulator..."));

  std::shared_ptr<sim::Source> source;
  try {
    source = open_until_answered(sh.stop, sh.probe_lock, log, [&]() -> std::shared_ptr<sim::Source> {
      // Held for the whole attempt, so the controller behind the pointer cannot be swapped out
      // under this lock while open_source is using it.
      std::lock_guard lock(sh.opening_mu);
      if (sh.opening == nullptr) return nullptr;
      return maybe_record(sh.opening->open_source(kind, booking, log), log);
    });
    if (!source) {
      log(t("Tracking stopped. Your booking is still open."));
      // The data must be exactly std::optional<Json>, as after a finished flight, because std::any
      // gives a value back only under the type it was stored with.
      sh.events.put("done", std::optional<Json>());
    } else {
      // The follower goes on first and the status board's wrapper around it, so the board sees the
      // samples the flight gets, including what the follower supplies.
      if (kit->cockpit && kind != "demo" && kit->cockpit->offer())
        source = std::make_shared<FollowingSource>(source, kit->cockpit);
      {
        // Every sample the flight reads feeds the status board first.
        std::lock_guard lock(sh.opening_mu);
        if (sh.opening != nullptr) source = sh.opening->watch_source(source);
      }
      const std::string code = simulator(*source).simulator_code();
      sh.events.put("sim_connected", code.empty() ? std::string("simulator") : source_name(code));

      // A captain on the booking means this side is the co-pilot: the fault drills are skipped and
      // hooks.record is false.
      const auto& captain = booking.captain();
      const std::string flight = shown_text(member(booking.json(), "flight_number"), "?");
      if (captain) {
        log(t("Following {flight} as co-pilot: the cabin sounds play from your simulator. {captain}'s ACARS "
              "records the flight and files the PIREP.",
              {{"flight", flight}, {"captain", *captain}}));
      } else {
        log(t("Tracking {flight}. At the gate, shut down the engines and set the parking brake, or press Finish "
              "flight, to end the flight and send your PIREP.",
              {{"flight", flight}}));
      }

      const bool resumed = resume != nullptr;
      if (!captain && kind != "demo") {
        const gate_fault::Show show = [kit](const Json& m) { message_to(*kit, m); };
        const gate_fault::AskFault ask = [kit](const Json& id) { return kit_api(*kit)->gate_fault(id); };
        DrillSettings gate(sh.cfg);
        // A resumed flight does not ask for a new gate fault, even with the setting on; `resumed`
        // is still passed on to the start call.
        const bool ask_now = sh.cfg.read_or(&base::AppSettings::gate_faults, false) && !resumed;
        auto gate_code = gate_fault::start(gate.record(), gate.save_of(gate_fault::LIVE), ask, booking, *source, log,
                                           show, ask_now, resumed);
        {
          std::lock_guard lock(sh.shared_lock);
          sh.gate_slot = {source, gate_code};
        }
        DrillSettings system(sh.cfg);
        auto left = gate_fault::left_over(system.record(), system.save_of(gate_fault::SYSTEM_LIVE),
                                          gate_fault::SYSTEM_LIVE, booking, *source, resumed);
        const bool wanted = sh.cfg.read_or(&base::AppSettings::system_faults, false);
        std::lock_guard lock(sh.shared_lock);
        // A system fault left from before takes the slot and no new one is requested. Otherwise
        // the request waits without a due time until update_hook sees the cruise.
        if (left) {
          sh.system_slot = {source, left};
        } else if (wanted) {
          sh.fault_request = Shared::FaultRequest{source, booking, std::nullopt};
        }
      }

      RunHooks hooks;
      hooks.store = sh.store;
      hooks.resume = resume;
      hooks.record = !captain;
      hooks.manual_finish = true;
      hooks.pilot.log = log;
      // The notes are read when the hook is called, not copied now, so text entered during the
      // flight is included.
      hooks.pilot.notes = [shared = kit->shared] {
        std::lock_guard lock(shared->shared_lock);
        return shared->pirep_notes;
      };
      hooks.pilot.on_update = [kit](const Snapshot& s, FlightTracker& tr) { update_hook(kit, s, tr); };
      hooks.pilot.on_message = [kit](const Json& m) { message_to(*kit, m); };
      hooks.pilot.on_report = [kit](bool ok, const std::string& detail) { report_to(*kit, ok, detail); };
      hooks.pilot.on_cue = [cabin = kit->cabin](const cabin::Cue& cue, FlightTracker& tr) { cabin->on_cue(cue, tr); };
      hooks.pilot.cue_delays = kit->cabin->pack_delays();
      std::shared_ptr<cabin::FlightVoice> voice =
          kit->voice->flight(booking.json(), [kit](const Json& id) { return kit_api(*kit)->arrival_weather(id); });
      // Without a voice the hook stays empty.
      if (voice) {
        hooks.pilot.on_voice = [voice](const Snapshot& s, const std::vector<std::string>& moments,
                                       const std::vector<std::string>& alerts,
                                       FlightTracker& tr) { voice->update(s, moments, alerts, tr); };
      }
      // The flags are passed as functions, so the loop sees button presses and changed settings
      // during the flight.
      hooks.flags.should_stop = [shp] { return shp->stop.is_set(); };
      hooks.flags.keep_on_stop = [shp] { return shp->keep.is_set(); };
      hooks.flags.finish_requested = [shp] { return shp->finish.is_set(); };
      hooks.flags.file_now = [shp] { return shp->file_now.is_set(); };
      hooks.flags.tod_pause = [shp] { return shp->cfg.read_or(&base::AppSettings::tod_pause, false); };
      hooks.flags.phone_pause = [shp] { return shp->cfg.read_or(&base::AppSettings::phone_pause, false); };

      std::shared_ptr<crewcentre::CrewCentre> client = kit_api(*kit);
      std::optional<Json> answer = run(std::move(client), booking, source, std::move(hooks));
      sh.events.put("done", std::move(answer));
    }
  } catch (const PirepQueued& e) {
    // Signed out is tested first, so a PIREP that is both signed out and blocked is announced as
    // signed out.
    const char* kind_of = e.signed_out() ? "queued_signed_out" : e.blocked() ? "queued_blocked" : "queued";
    sh.events.put(kind_of, std::string(e.what()));
  } catch (const OSError& e) {
    sh.events.put("failed", e.text());
  } catch (const std::exception& e) {
    // Sent as an error report when the pilot allows them: the process-wide hook decides.
    report_thread_error(current_thread_name(), std::current_exception());
    sh.events.put("failed", error_kind(e) + ": " + e.what());
  } catch (...) {
    report_thread_error(current_thread_name(), std::current_exception());
    sh.events.put("failed", std::string("Error: unknown failure"));
  }

  // The end steps, after every outcome. A system fault asked late is undone while the source
  // is still open; a failure to close the source goes to the thread's error hook.
  try {
    kit->panel->update(panel::idle(sh.cfg.signed_in()));
  } catch (const std::exception&) {
  }
  std::shared_ptr<StopFlag> fault_thread;
  {
    // The flag is fetched under the same lock that guards its creation in update_hook. It is null
    // when no system fault was ever asked for.
    std::lock_guard lock(sh.shared_lock);
    sh.system_flight = nullptr;
    fault_thread = sh.fault_thread_done;
  }
  if (fault_thread) fault_thread->wait_for(FAULT_THREAD_WAIT_S);
  // This has to come before the close, since the slots hold the same source and undoing a fault
  // needs it open.
  gate_off_in(*kit);
  if (source) source->close();
}

// ---------------------------------------------------------------- the update hook

void Controller::on_update(const Snapshot& sample, FlightTracker& tracker) { update_hook(flight_kit(), sample, tracker); }

// Called with each sample of the flight. Decisions and shared state are settled in one locked
// block; tracker calls, the fault thread and the displays follow after it, so slow work does not
// hold up other users of the lock.
void Controller::update_hook(const std::shared_ptr<const FlightKit>& kit, const Snapshot& sample,
                             FlightTracker& tracker) {
  Shared& sh = *kit->shared;
  const double now = kit->clock->monotonic();
  std::shared_ptr<const tracking::Booking> current;
  bool slats = false;
  bool announce = false;
  std::optional<Shared::FaultRequest> ask;
  bool live = false;
  {
    std::lock_guard lock(sh.shared_lock);
    // Gives null instead of throwing when the tracker is not owned by a shared_ptr.
    sh.tracker = tracker.weak_from_this().lock();
    sh.snap = sample;
    current = sh.booking;
    const auto& code = sh.system_slot.code;
    slats = code && std::find(gate_fault::FASTER_APPROACH.begin(), gate_fault::FASTER_APPROACH.end(), *code) !=
                        gate_fault::FASTER_APPROACH.end();

    const bool copilot = current && current->has_copilot();
    // connected_asked makes this happen once per flight, although done() may stay true for many
    // samples. Flights with a co-pilot are left out.
    if (tracker.done() && !sh.connected_asked && !copilot) {
      sh.connected_asked = true;
      announce = true;
      sh.connected_from_id = current ? current->id() : Json();
      const auto* arrival = current && current->arrival() ? &*current->arrival() : nullptr;
      sh.connected_from_icao = arrival ? arrival->icao.value_or("") : std::string();
      sh.connected_from_at = tracker.wallclock();
    }

    // NaN or infinity counts as 0 ft, which fails the floor test.
    const double altitude = std::isfinite(sample.altitude_ft) ? sample.altitude_ft : 0.0;
    if (sh.fault_request && tracker.phase() == tracking::Phase::CRUISE && altitude > FAULT_FLOOR_FT) {
      // The first qualifying sample only draws the due time; a later one fires. If the due moment
      // passes outside the cruise or too low, the fault waits for the next sample that meets both
      // conditions.
      if (!sh.fault_request->due) {
        thread_local std::mt19937_64 draw{std::random_device{}()};
        sh.fault_request->due =
            now + std::uniform_real_distribution<double>(SYSTEM_FAULT_AFTER_MIN, SYSTEM_FAULT_AFTER_MAX)(draw);
      } else if (now >= *sh.fault_request->due) {
        ask = std::move(sh.fault_request);
        // Moving from an optional leaves it holding a value, so without the reset the next sample
        // would find a request again.
        sh.fault_request.reset();
        // Created before the thread starts, so the end steps in track can wait for a fault thread
        // that has not begun to run.
        sh.fault_thread_done = std::make_shared<StopFlag>();
      }
    }

    // With the last update at 10.0 s, samples at 10.1 and 10.2 are skipped and one at 10.3 is
    // sent. The next is then due from 10.55, counted from the sample sent and not from a fixed
    // grid.
    if (now - sh.last_live >= LIVE_INTERVAL_S) {
      sh.last_live = now;
      live = true;
    }
  }
  tracker.set_speed_check_off(slats);
  if (announce) {
    std::lock_guard lock(sh.shared_lock);
    sh.events.put("arrived", sh.connected_from_icao);
  }
  if (ask) {
    std::shared_ptr<StopFlag> done;
    {
      std::lock_guard lock(sh.shared_lock);
      done = sh.fault_thread_done;
    }
    start_daemon("acars-fault", [kit, request = std::move(*ask), done] {
      // The destructor raises the flag on a normal return and on unwinding alike, so an exception
      // in system_fault does not cost track its full 20 second wait.
      struct Ended {
        std::shared_ptr<StopFlag> flag;
        ~Ended() { flag->set(); }
      } ended{done};
      system_fault(kit, request);
    });
  }
  if (!live) return;
  const std::string phase(tracking::phase_text(tracker.phase()));
  sh.events.put("live", LiveUpdate{sample, phase, tracker.landing_rate_fpm(), tracker.track().size()});
  const Json none = Json::object();
  try {
    // Discord and the panel are each guarded separately: an exception in one neither stops the
    // other nor ends the flight.
    kit->discord->show(current ? current->json() : none, phase);
  } catch (const std::exception&) {
  }
  try {
    kit->panel->update(panel::state(current.get(), tracker, &sample));
  } catch (const std::exception&) {
  }
}

// ---------------------------------------------------------------- what the front ends ask

bool Controller::holding() const {
  // Holding means the tracker reports a gate hold and the pilot has not yet asked to file at once.
  // The shared pointer is copied under the lock, which keeps the tracker alive while it is queried
  // outside it.
  if (!tracking()) return false;
  std::shared_ptr<FlightTracker> tracker;
  {
    std::lock_guard lock(shared_->shared_lock);
    tracker = shared_->tracker;
  }
  return tracker && tracker->gate_hold() && !shared_->file_now.is_set();
}

bool Controller::finish_allowed() const {
  if (!tracking()) return false;
  // This is the phase last stored by apply_live, so it can trail the tracker by up to a live
  // interval plus the time the event waits in the queue.
  const std::string phase = state().phase;
  // After landing, Finish is allowed until it has been pressed; from then on only a gate hold
  // allows it.
  if ((phase == "landed" || phase == "taxi in") && !shared_->finish.is_set()) return true;
  return holding();
}

void Controller::finish_state() {
  // Phase and point count are left as they were; start_worker clears them for the next flight.
  update_state([](State& s) {
    s.tracking = false;
    s.sim_seen.reset();
    s.sim_paused = false;
    s.aircraft_title.reset();
    s.aircraft_icao.reset();
  });
  try {
    discord_->clear();
  } catch (const std::exception&) {
  }
}

void Controller::apply_live(const LiveUpdate& live) {
  // Carries the figures of a `live` event into the state, where finish_allowed reads the phase.
  update_state([&](State& s) {
    s.phase = live.phase;
    s.points = static_cast<long long>(live.points);
  });
}

std::shared_ptr<FlightTracker> Controller::live_tracker() const {
  // Null from the start of a flight until its first sample reaches update_hook.
  std::lock_guard lock(shared_->shared_lock);
  return shared_->tracker;
}

std::optional<Snapshot> Controller::last_sample() const {
  // Returns a copy, so the caller can use it without the lock while the worker stores newer
  // samples.
  std::lock_guard lock(shared_->shared_lock);
  return shared_->snap;
}

}  // namespace acars::flight
