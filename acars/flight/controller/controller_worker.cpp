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
#include "acars/flight/controller/controller.hpp"
#include "acars/flight/loop/filing_errors.hpp"
#include "acars/flight/loop/flight_loop.hpp"
#include "acars/flight/loop/gate_fault.hpp"
#include "acars/flight/loop/source_wrappers.hpp"
#include "acars/tracking/tracker_types.hpp"

namespace acars::flight {

using base::t;
using tracking::FlightTracker;
using tracking::Snapshot;

namespace {

constexpr double kLiveIntervalS = 0.25;
constexpr double kRetryWaitS = 5;
constexpr double kFaultFloorFt = 10000;
// Longer than a crew-centre call may take, so a system fault asked late is undone on an open
// source.
constexpr double kFaultThreadWaitS = 20;
// How often the opening looks at the stop flag while a probe holds the simulator.
constexpr auto kProbeLockStep = std::chrono::milliseconds(200);

// A copy of the settings record for the fault drills, whose saves write back one key only: the
// drills talk to the crew centre and the simulator, which never happens under the record's lock.
struct DrillSettings {
  explicit DrillSettings(base::SettingsStore& cfg) : cfg(cfg), copy(cfg.snapshot()) {}
  base::AppSettings* record() { return copy ? &*copy : nullptr; }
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

void Controller::start() { start_worker(simulators_->sim_kind()); }

std::shared_ptr<const Controller::FlightKit> Controller::flight_kit() const {
  auto kit = std::make_shared<FlightKit>();
  kit->shared = shared_;
  kit->flight = flight_;
  kit->dispatching = dispatching_->line();
  kit->clock = services_.clock;
  kit->files = services_.files;
  kit->identity = services_.identity;
  kit->panel = panel_;
  kit->discord = discord_;
  kit->cabin = cabin_;
  kit->voice = voice_;
  kit->sims = simulators_->kept()->access();
  kit->simulators = simulators_->kept();
  kit->watch = simulators_->watcher();
  kit->version = services_.version;
  kit->ran_before = ran_before_;
  return kit;
}

std::unique_ptr<crewcentre::CrewCentre> Controller::kit_api(const FlightKit& kit) {
  return signed_in_api(kit.shared, kit.files, kit.identity);
}

bool Controller::start_worker(sim::SimKind kind, std::shared_ptr<FlightTracker> resume) {
  if (tracking() || shut_) return false;
  const auto current = booking();
  if (!current) return false;
  Shared& sh = *shared_;
  sh.stop.clear();
  sh.finish.clear();
  sh.file_now.clear();
  sh.keep.clear();
  {
    std::lock_guard lock(sh.shared_lock);
    sh.state.tracking = true;
    sh.state.sim_seen.reset();
    sh.state.points = 0;
    sh.state.phase.reset();
    sh.state.sim_connected_at.reset();
  }
  flight_->new_flight();
  dispatching_->line()->new_flight();
  simulators_->clear_quiet_warning();
  dispatching_->new_flight();
  cabin_->prepare_flight(&current->json());
  {
    std::lock_guard lock(sh.shared_lock);
    sh.weather_note.clear();
  }
  auto kit = std::const_pointer_cast<FlightKit>(flight_kit());
  kit->cockpit = cockpit();
  std::shared_ptr<const FlightKit> held = kit;
  const bool started =
      launch([held, kind, booking = *current, resume = std::move(resume)](
                 std::atomic<bool>& running) { track(held, kind, booking, resume, running); });
  if (!started) update_state([](State& s) { s.tracking = false; });
  return started;
}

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

// The first read of a new source: one that throws has not answered yet (X-Plane not started),
// and is closed so that the next try opens afresh.
void first_answer(sim::Source& source) {
  try {
    (void)source.read();
  } catch (const SystemFailure&) {
    try {
      source.close();
    } catch (const std::exception&) {
    }
    throw;
  }
}

// The source of `kind`, opened under the probe lock and read once, as often as it takes; null
// when the pilot stopped first.
template <class Open>
std::shared_ptr<sim::Source> open_until_answered(StopFlag& stop, Simulators::Kept& sims,
                                                 const LogFn& log, Open&& open) {
  bool told = false;
  for (;;) {
    if (stop.is_set()) return nullptr;
    while (!sims.take_turn_within(kProbeLockStep))
      if (stop.is_set()) return nullptr;
    try {
      std::shared_ptr<sim::Source> source;
      try {
        source = open();
      } catch (...) {
        sims.give_turn();
        throw;
      }
      sims.give_turn();
      if (!source) return nullptr;
      // A demo flight always answers, and its first read starts it: at the gate, engines off,
      // where the departure wait must find it.
      if (sim::sim_kind_of(source->simulator_code()) != sim::SimKind::kDemo) first_answer(*source);
      return source;
    } catch (const SystemFailure& e) {
      if (!told) {
        told = true;
        log(e.text() + " " +
            t("ACARS keeps trying: start the simulator and tracking begins by itself."));
      }
    }
    if (stop.wait_for(kRetryWaitS)) return nullptr;
  }
}

}  // namespace

namespace {

// The final event of a flight that ended in `error`.
ControllerEvent ending_of(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const PirepQueued& e) {
    if (e.signed_out()) return event::QueuedSignedOut{e.what()};
    if (e.blocked()) return event::QueuedBlocked{e.what()};
    return event::Queued{e.what()};
  } catch (const SystemFailure& e) {
    return event::Failed{e.text()};
  } catch (const std::exception& e) {
    // Sent as an error report when the pilot allows them: the process-wide hook decides.
    report_thread_error(current_thread_name(), std::current_exception());
    return event::Failed{error_kind(e) + ": " + e.what()};
  } catch (...) {
    report_thread_error(current_thread_name(), std::current_exception());
    return event::Failed{"Error: unknown failure"};
  }
}

// The first lines of a tracked or followed flight.
void tell_start(const tracking::Booking& booking, const LogFn& log) {
  const auto& captain = booking.captain();
  const std::string flight = plain_text(member(booking.json(), "flight_number"),
                                        {.null_text = "?", .texts_and_numbers = true});
  if (captain) {
    log(
        t("Following {flight} as co-pilot: the cabin sounds play from your simulator. "
          "{captain}'s ACARS "
          "records the flight and files the PIREP.",
          {{"flight", flight}, {"captain", *captain}}));
  } else {
    log(
        t("Tracking {flight}. At the gate, shut down the engines and set the parking brake, or "
          "press Finish "
          "flight, to end the flight and send your PIREP.",
          {{"flight", flight}}));
  }
}

}  // namespace

void Controller::track(const std::shared_ptr<const FlightKit>& kit, sim::SimKind kind,
                       const tracking::Booking& booking, std::shared_ptr<FlightTracker> resume,
                       std::atomic<bool>& running) {
  const std::shared_ptr<Shared> shp = kit->shared;
  const LogFn log = [shp](const std::string& text) { shp->events.put(event::Log{text}); };
  kit->flight->begin(booking.id());
  log(t("Connecting to the simulator..."));

  // The worker's one final event.
  ControllerEvent ending = event::Done{};
  std::shared_ptr<sim::Source> source;
  try {
    std::shared_ptr<SerialSource> serial;
    source = open_flight(*kit, kind, booking, log, serial);
    if (!source) {
      log(t("Tracking stopped. Your booking is still open."));
    } else {
      tell_start(booking, log);
      // A co-pilot's and a demo flight get no drills.
      if (!booking.captain() && kind != sim::SimKind::kDemo)
        start_drills(kit, booking, *source, serial, resume != nullptr, log);
      ending = event::Done{
          run(kit_api(*kit), booking, source, flight_hooks(kit, booking, std::move(resume), log))};
    }
  } catch (...) {
    ending = ending_of(std::current_exception());
  }
  end_steps(*kit, source);
  // The final event comes last, so that its handlers see no worker.
  running.store(false);
  shp->events.put(std::move(ending));
}

std::shared_ptr<sim::Source> Controller::open_flight(const FlightKit& kit, sim::SimKind kind,
                                                     const tracking::Booking& booking,
                                                     const LogFn& log,
                                                     std::shared_ptr<SerialSource>& serial) {
  const std::shared_ptr<Shared>& shp = kit.shared;
  std::shared_ptr<sim::Source> source =
      open_until_answered(shp->stop, *kit.simulators, log, [&]() -> std::shared_ptr<sim::Source> {
        auto opened = Simulators::open_with(*kit.sims, kind, booking, log);
        return opened ? maybe_record(std::move(opened), log) : nullptr;
      });
  if (!source) return nullptr;
  // The drills reach the source from other threads: between the flight's reads only.
  serial = std::make_shared<SerialSource>(source);
  source = serial;
  if (kit.cockpit && kind != sim::SimKind::kDemo && kit.cockpit->offer())
    source = std::make_shared<FollowingSource>(source, kit.cockpit);
  // Every sample the flight reads feeds the status board first.
  source = kit.watch(source);
  const std::string code = simulator(*source).simulator_code();
  shp->events.put(event::SimConnected{code.empty() ? std::string("simulator") : source_name(code)});
  return source;
}

void Controller::start_drills(const std::shared_ptr<const FlightKit>& kit,
                              const tracking::Booking& booking, sim::Source& source,
                              const std::shared_ptr<SerialSource>& serial, bool resumed,
                              const LogFn& log) {
  Shared& sh = *kit->shared;
  const gate_fault::Show show = [kit](const Json& m) { kit->dispatching->message(m); };
  const gate_fault::AskFault ask = [kit](const tracking::BookingId& id) {
    return kit_api(*kit)->gate_fault(id);
  };
  DrillSettings gate(sh.cfg);
  const bool ask_now = sh.cfg.read_or(&base::AppSettings::gate_faults, false) && !resumed;
  auto gate_code = gate_fault::start(gate.record(), gate.save_of(gate_fault::kLive), ask, booking,
                                     source, log, show, ask_now, resumed);
  kit->flight->applied_gate({serial, gate_code});
  // A system fault left from before a restart is applied again; else one is asked in cruise.
  DrillSettings system(sh.cfg);
  auto left = gate_fault::left_over(system.record(), system.save_of(gate_fault::kSystemLive),
                                    gate_fault::kSystemLive, booking, source, resumed);
  const bool wanted = sh.cfg.read_or(&base::AppSettings::system_faults, false);
  if (left) {
    kit->flight->applied_system({serial, left});
  } else if (wanted) {
    kit->flight->want_system_fault({serial, booking, std::nullopt});
  }
}

RunHooks Controller::flight_hooks(const std::shared_ptr<const FlightKit>& kit,
                                  const tracking::Booking& booking,
                                  std::shared_ptr<FlightTracker> resume, const LogFn& log) {
  const std::shared_ptr<Shared> shp = kit->shared;
  RunHooks hooks;
  hooks.store = shp->store;
  hooks.resume = std::move(resume);
  hooks.record = !booking.captain();
  hooks.manual_finish = true;
  hooks.pilot.log = log;
  hooks.pilot.on_filed = [shp](const std::string& text) {
    shp->events.put(event::Log{.text = text, .kind = event::LogKind::kFiled});
  };
  hooks.pilot.notes = [shp] {
    std::lock_guard lock(shp->shared_lock);
    return shp->pirep_notes;
  };
  hooks.pilot.on_update = [kit](const Snapshot& s, FlightTracker& tr) { update_hook(kit, s, tr); };
  hooks.pilot.on_message = [kit](const Json& m) { kit->dispatching->message(m); };
  hooks.pilot.on_report = [kit](bool ok, const std::string& detail) {
    kit->dispatching->report(ok, detail);
  };
  hooks.pilot.on_cue = [cabin = kit->cabin](const cabin::Cue& cue, FlightTracker& tr) {
    cabin->on_cue(cue, tr);
  };
  hooks.pilot.cue_delays = kit->cabin->pack_delays();
  std::shared_ptr<cabin::FlightVoice> voice = kit->voice->flight(
      booking.json(),
      [kit](const Json& id) { return kit_api(*kit)->arrival_weather(tracking::BookingId(id)); });
  if (voice) {
    hooks.pilot.on_voice = [voice](const Snapshot& s, const std::vector<std::string>& moments,
                                   const std::vector<std::string>& alerts,
                                   FlightTracker& tr) { voice->update(s, moments, alerts, tr); };
  }
  hooks.flags.should_stop = [shp] { return shp->stop.is_set(); };
  hooks.flags.keep_on_stop = [shp] { return shp->keep.is_set(); };
  hooks.flags.finish_requested = [shp] { return shp->finish.is_set(); };
  hooks.flags.file_now = [shp] { return shp->file_now.is_set(); };
  hooks.flags.tod_pause = [shp] { return shp->cfg.read_or(&base::AppSettings::tod_pause, false); };
  hooks.flags.phone_pause = [shp] {
    return shp->cfg.read_or(&base::AppSettings::phone_pause, false);
  };
  return hooks;
}

void Controller::end_steps(const FlightKit& kit, const std::shared_ptr<sim::Source>& source) {
  Shared& sh = *kit.shared;
  try {
    kit.panel->update(panel::idle(sh.cfg.signed_in()));
  } catch (const std::exception&) {
  }
  // A system fault asked late is undone while the source is still open.
  const std::shared_ptr<StopFlag> fault_thread = kit.flight->end();
  if (fault_thread) fault_thread->wait_for(kFaultThreadWaitS);
  end_drills(sh.cfg, *kit.flight);
  // A failure to close goes to the thread's error hook; the final event still follows.
  try {
    if (source) source->close();
  } catch (const std::exception&) {
    report_thread_error(current_thread_name(), std::current_exception());
  }
}

// ---------------------------------------------------------------- the fault drills' end

namespace {

// The gate-fault settings key or the system one, repaired on `slot`'s source and forgotten;
// remembered still when the repair did not reach the simulator, for the next flight to repair.
void repair(base::SettingsStore& cfg, const std::optional<std::string>& code,
            const std::shared_ptr<SerialSource>& source, base::settings::Drill drill) {
  if (!code || !source) return;
  bool cleared = false;
  source->with_inner([&](sim::Source& inner) { cleared = gate_fault::clear(inner, code); });
  if (cleared)
    cfg.update([drill](base::AppSettings& record) { return record.forget_live_fault(drill); });
}

}  // namespace

void Controller::gate_off() {
  // On shares: the window may close meanwhile.
  const std::shared_ptr<Shared> shared = shared_;
  const std::shared_ptr<FlightState> flight = flight_;
  end_drills(shared->cfg, *flight);
}

void Controller::end_drills(base::SettingsStore& cfg, FlightState& flight) {
  const auto [gate, system] = flight.take_faults();
  repair(cfg, gate.code, gate.source, gate_fault::kLive);
  repair(cfg, system.code, system.source, gate_fault::kSystemLive);
}

void Controller::system_fault(const std::shared_ptr<const FlightKit>& kit,
                              FlightState::FaultRequest request) {
  Shared& sh = *kit->shared;
  if (!request.source) return;
  const std::shared_ptr<Shared> shp = kit->shared;
  const LogFn log = [shp](const std::string& text) { shp->events.put(event::Log{text}); };
  const gate_fault::Show show = [kit](const Json& m) { kit->dispatching->message(m); };
  // Asked before the source's turn is taken, so the flight's reads never wait on the network.
  std::optional<Json> answer;
  std::exception_ptr refused;
  if (request.booking.has_id()) {
    try {
      answer = kit_api(*kit)->system_fault(request.booking.id());
    } catch (...) {
      refused = std::current_exception();
    }
  }
  const gate_fault::AskFault ask = [&](const tracking::BookingId&) {
    if (refused) std::rethrow_exception(refused);
    return answer;
  };
  std::optional<base::AppSettings> copy = sh.cfg.snapshot();
  const gate_fault::Save save = [&sh, &copy] {
    if (!copy) return;
    sh.cfg.update([&](base::AppSettings& record) {
      return record.take_live_fault(gate_fault::kSystemLive, *copy);
    });
  };
  std::optional<std::string> code;
  request.source->with_inner([&](sim::Source& inner) {
    code = gate_fault::in_flight(copy ? &*copy : nullptr, save, ask, request.booking, inner, log,
                                 show);
  });
  if (!code) return;
  if (!kit->flight->applied_late(request.booking.id(), {request.source, code}))
    repair(sh.cfg, code, request.source, gate_fault::kSystemLive);
}

// ---------------------------------------------------------------- the update hook

void Controller::on_update(const Snapshot& sample, FlightTracker& tracker) {
  update_hook(flight_kit(), sample, tracker);
}

void Controller::update_hook(const std::shared_ptr<const FlightKit>& kit, const Snapshot& sample,
                             FlightTracker& tracker) {
  Shared& sh = *kit->shared;
  const double now = kit->clock->monotonic();
  std::shared_ptr<const tracking::Booking> current;
  {
    std::lock_guard lock(sh.shared_lock);
    current = sh.booking;
  }
  const double altitude = std::isfinite(sample.altitude_ft) ? sample.altitude_ft : 0.0;
  const bool climbed = tracker.phase() == tracking::Phase::kCruise && altitude > kFaultFloorFt;
  FlightState::Step step =
      kit->flight->saw(tracker.weak_from_this().lock(), sample, now, climbed, kLiveIntervalS,
                       kSystemFaultAfterMinS, kSystemFaultAfterMaxS);
  tracker.set_speed_check_off(step.slats);

  // The arrival is announced once per flight, never to a co-pilot.
  if (tracker.done() && !(current && current->has_copilot())) {
    const auto* arrival = current && current->arrival() ? &*current->arrival() : nullptr;
    Dispatching::Arrival where{current ? current->id() : tracking::BookingId(),
                               arrival ? arrival->icao.value_or("") : std::string(),
                               tracker.wallclock()};
    const std::string icao = where.icao;
    if (kit->dispatching->arrived(std::move(where))) sh.events.put(event::Arrived{icao});
  }
  if (step.ask) {
    start_daemon("acars-fault", [kit, request = std::move(*step.ask), done = step.fault_done] {
      struct Ended {
        std::shared_ptr<StopFlag> flag;
        ~Ended() { flag->set(); }
      } ended{done};
      system_fault(kit, request);
    });
  }
  if (!step.live) return;
  const tracking::Phase phase = tracker.phase();
  const tracking::FlightFacts& facts = tracker.facts();
  sh.events.put(event::Live{sample, phase, tracker.landing_rate_fpm(), tracker.track().size(),
                            tracker.flight_level(sample), tracker.landing_g(),
                            facts.number("max_g"), facts.number("min_g")});
  const Json none = Json::object();
  try {
    kit->discord->show(current ? current->json() : none, std::string(tracking::phase_text(phase)));
  } catch (const std::exception&) {
  }
  try {
    kit->panel->update(panel::state(current.get(), tracker, &sample));
  } catch (const std::exception&) {
  }
}

// ---------------------------------------------------------------- what the front ends ask

bool Controller::holding() const {
  if (!tracking()) return false;
  const std::shared_ptr<FlightTracker> tracker = flight_->tracker();
  return tracker && tracker->gate_hold() && !shared_->file_now.is_set();
}

bool Controller::finish_allowed() const {
  if (!tracking()) return false;
  const std::optional<tracking::Phase> phase = state().phase;
  const bool down = phase == tracking::Phase::kLanded || phase == tracking::Phase::kTaxiIn;
  if (down && !shared_->finish.is_set()) return true;
  return holding();
}

void Controller::finish_state() {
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

void Controller::apply_live(const event::Live& live) {
  update_state([&](State& s) {
    s.phase = live.phase;
    s.points = static_cast<long long>(live.points);
  });
}

std::shared_ptr<FlightTracker> Controller::live_tracker() const { return flight_->tracker(); }

std::optional<Snapshot> Controller::last_sample() const { return flight_->sample(); }

}  // namespace acars::flight
