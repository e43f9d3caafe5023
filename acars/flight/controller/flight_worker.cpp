// The flight worker: opening the simulator, the fault drills, the flight loop with its hooks
// bound, the one final event, and the live state the update hook keeps.
#include "acars/flight/controller/flight_worker.hpp"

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

FlightWorker::FlightWorker(Needs needs)
    : shares_(std::make_shared<const Shares>(std::move(needs.shares))), needs_(std::move(needs)) {}

bool FlightWorker::start(sim::SimKind kind, std::shared_ptr<FlightTracker> resume) {
  if (tracking() || ended_) return false;
  const Shares& sh = *shares_;
  const auto current = sh.booking();
  if (!current) return false;
  flags_->stop.clear();
  flags_->finish.clear();
  flags_->file_now.clear();
  flags_->keep.clear();
  sh.change_board([](State& s) {
    s.tracking = true;
    s.sim_seen.reset();
    s.points = 0;
    s.phase.reset();
    s.sim_connected_at.reset();
  });
  sh.flight->new_flight();
  sh.dispatching->new_flight();
  sh.simulators->clear_quiet();
  needs_.connected_reset();
  sh.cabin->prepare_flight(&current->json());
  needs_.weather_reset();
  const Run run{shares_, flags_, needs_.cockpit(), sh.simulators->access()};
  const bool started = launch_running(
      [run, kind, booking = *current, resume = std::move(resume)](std::atomic<bool>& running) {
        track(run, kind, booking, resume, running);
      });
  if (!started) sh.change_board([](State& s) { s.tracking = false; });
  return started;
}

void FlightWorker::request_stop(bool keep) {
  if (keep) {
    flags_->keep.set();
  } else {
    flags_->keep.clear();
  }
  flags_->stop.set();
}

bool FlightWorker::tracking() const {
  std::lock_guard lock(mu_);
  return thread_ && thread_->running->load();
}

bool FlightWorker::launch(std::function<void()> body) {
  return launch_running([body = std::move(body)](std::atomic<bool>&) { body(); });
}

bool FlightWorker::launch_running(std::function<void(std::atomic<bool>& running)> body) {
  std::lock_guard lock(mu_);
  if (thread_ && thread_->running->load()) return false;
  // A worker no longer running only puts its final event: it ends at once.
  if (thread_ && thread_->thread.joinable()) thread_->thread.join();
  auto running = std::make_shared<std::atomic<bool>>(true);
  auto done = std::make_shared<StopFlag>();
  std::thread thread([running, done, body = std::move(body)] {
    acars::detail::run_named("acars-flight", [&] { body(*running); });
    running->store(false);
    done->set();
  });
  thread_ = Thread{running, done, std::move(thread)};
  shares_->flight->running_as(running);
  return true;
}

bool FlightWorker::wait(double seconds) {
  std::shared_ptr<StopFlag> done;
  {
    std::lock_guard lock(mu_);
    if (!thread_) return true;
    done = thread_->done;
  }
  return done->wait_for(seconds);
}

void FlightWorker::end(double wait_s) {
  ended_ = true;
  if (tracking()) {
    request_stop(true);
    wait(wait_s);
  }
  // A worker still running is left behind on its own shares.
  std::lock_guard lock(mu_);
  if (thread_ && thread_->thread.joinable()) {
    if (thread_->done->is_set()) {
      thread_->thread.join();
    } else if (needs_.left_worker) {
      needs_.left_worker(std::move(thread_->thread));
    } else {
      thread_->thread.detach();
    }
  }
  thread_.reset();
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

void FlightWorker::track(const Run& run, sim::SimKind kind, const tracking::Booking& booking,
                         std::shared_ptr<FlightTracker> resume, std::atomic<bool>& running) {
  const std::shared_ptr<EventQueue> events = run.shares->events;
  const LogFn log = [events](const std::string& text) { events->put(event::Log{text}); };
  run.shares->flight->begin(booking.id());
  log(t("Connecting to the simulator..."));

  // The worker's one final event.
  ControllerEvent ending = event::Done{};
  std::shared_ptr<sim::Source> source;
  try {
    std::shared_ptr<SerialSource> serial;
    source = open_flight(run, kind, booking, log, serial);
    if (!source) {
      log(t("Tracking stopped. Your booking is still open."));
    } else {
      tell_start(booking, log);
      // A co-pilot's and a demo flight get no drills.
      if (!booking.captain() && kind != sim::SimKind::kDemo)
        start_drills(run.shares, booking, *source, serial, resume != nullptr, log);
      ending = event::Done{flight::run(run.shares->client(), booking, source,
                                       flight_hooks(run, booking, std::move(resume), log))};
    }
  } catch (...) {
    ending = ending_of(std::current_exception());
  }
  end_steps(*run.shares, source);
  // The final event comes last, so that its handlers see no worker.
  running.store(false);
  events->put(std::move(ending));
}

std::shared_ptr<sim::Source> FlightWorker::open_flight(const Run& run, sim::SimKind kind,
                                                       const tracking::Booking& booking,
                                                       const LogFn& log,
                                                       std::shared_ptr<SerialSource>& serial) {
  const Shares& sh = *run.shares;
  std::shared_ptr<sim::Source> source = open_until_answered(
      run.flags->stop, *sh.simulators, log, [&]() -> std::shared_ptr<sim::Source> {
        auto opened = sh.open(*run.sims, kind, booking, log);
        return opened ? maybe_record(std::move(opened), log) : nullptr;
      });
  if (!source) return nullptr;
  // The drills reach the source from other threads: between the flight's reads only.
  serial = std::make_shared<SerialSource>(source);
  source = serial;
  if (run.cockpit && kind != sim::SimKind::kDemo && run.cockpit->offer())
    source = std::make_shared<FollowingSource>(source, run.cockpit);
  // Every sample the flight reads feeds the status board first.
  source = sh.watch(source);
  const std::string code = simulator(*source).simulator_code();
  sh.events->put(event::SimConnected{code.empty() ? std::string("simulator") : source_name(code)});
  return source;
}

void FlightWorker::start_drills(const std::shared_ptr<const Shares>& shares,
                                const tracking::Booking& booking, sim::Source& source,
                                const std::shared_ptr<SerialSource>& serial, bool resumed,
                                const LogFn& log) {
  const Shares& sh = *shares;
  const gate_fault::Show show = [shares](const Json& m) { shares->dispatching->message(m); };
  const gate_fault::AskFault ask = [shares](const tracking::BookingId& id) {
    return shares->client()->gate_fault(id);
  };
  DrillSettings gate(*sh.cfg);
  const bool ask_now = sh.cfg->read_or(&base::AppSettings::gate_faults, false) && !resumed;
  auto gate_code = gate_fault::start(gate.record(), gate.save_of(gate_fault::kLive), ask, booking,
                                     source, log, show, ask_now, resumed);
  sh.flight->applied_gate({serial, gate_code});
  // A system fault left from before a restart is applied again; else one is asked in cruise.
  DrillSettings system(*sh.cfg);
  auto left = gate_fault::left_over(system.record(), system.save_of(gate_fault::kSystemLive),
                                    gate_fault::kSystemLive, booking, source, resumed);
  const bool wanted = sh.cfg->read_or(&base::AppSettings::system_faults, false);
  if (left) {
    sh.flight->applied_system({serial, left});
  } else if (wanted) {
    sh.flight->want_system_fault({serial, booking, std::nullopt});
  }
}

RunHooks FlightWorker::flight_hooks(const Run& run, const tracking::Booking& booking,
                                    std::shared_ptr<FlightTracker> resume, const LogFn& log) {
  const std::shared_ptr<const Shares>& shares = run.shares;
  const std::shared_ptr<Flags>& flags = run.flags;
  RunHooks hooks;
  hooks.store = shares->store;
  hooks.resume = std::move(resume);
  hooks.record = !booking.captain();
  hooks.manual_finish = true;
  hooks.pilot.log = log;
  hooks.pilot.on_filed = [events = shares->events](const std::string& text) {
    events->put(event::Log{.text = text, .kind = event::LogKind::kFiled});
  };
  hooks.pilot.notes = [shares] { return shares->pirep_notes(); };
  hooks.pilot.on_update = [shares](const Snapshot& s, FlightTracker& tr) {
    update_hook(shares, s, tr);
  };
  hooks.pilot.on_message = [shares](const Json& m) { shares->dispatching->message(m); };
  hooks.pilot.on_report = [shares](bool ok, const std::string& detail) {
    shares->dispatching->report(ok, detail);
  };
  hooks.pilot.on_cue = [cabin = shares->cabin](const cabin::Cue& cue, FlightTracker& tr) {
    cabin->on_cue(cue, tr);
  };
  hooks.pilot.cue_delays = shares->cabin->pack_delays();
  std::shared_ptr<cabin::FlightVoice> voice =
      shares->voice->flight(booking.json(), [shares](const Json& id) {
        return shares->client()->arrival_weather(tracking::BookingId(id));
      });
  if (voice) {
    hooks.pilot.on_voice = [voice](const Snapshot& s, const std::vector<std::string>& moments,
                                   const std::vector<std::string>& alerts,
                                   FlightTracker& tr) { voice->update(s, moments, alerts, tr); };
  }
  hooks.flags.should_stop = [flags] { return flags->stop.is_set(); };
  hooks.flags.keep_on_stop = [flags] { return flags->keep.is_set(); };
  hooks.flags.finish_requested = [flags] { return flags->finish.is_set(); };
  hooks.flags.file_now = [flags] { return flags->file_now.is_set(); };
  hooks.flags.tod_pause = [cfg = shares->cfg] {
    return cfg->read_or(&base::AppSettings::tod_pause, false);
  };
  hooks.flags.phone_pause = [cfg = shares->cfg] {
    return cfg->read_or(&base::AppSettings::phone_pause, false);
  };
  return hooks;
}

void FlightWorker::end_steps(const Shares& shares, const std::shared_ptr<sim::Source>& source) {
  try {
    shares.panel->update(panel::idle(shares.cfg->signed_in()));
  } catch (const std::exception&) {
  }
  // A system fault asked late is undone while the source is still open.
  const std::shared_ptr<StopFlag> fault_thread = shares.flight->end();
  if (fault_thread) fault_thread->wait_for(kFaultThreadWaitS);
  end_drills(*shares.cfg, *shares.flight);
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

void FlightWorker::gate_off() {
  // On shares: the window may close meanwhile.
  const std::shared_ptr<const Shares> shares = shares_;
  end_drills(*shares->cfg, *shares->flight);
}

void FlightWorker::end_drills(base::SettingsStore& cfg, FlightState& flight) {
  const auto [gate, system] = flight.take_faults();
  repair(cfg, gate.code, gate.source, gate_fault::kLive);
  repair(cfg, system.code, system.source, gate_fault::kSystemLive);
}

void FlightWorker::system_fault(const std::shared_ptr<const Shares>& shares,
                                FlightState::FaultRequest request) {
  base::SettingsStore& cfg = *shares->cfg;
  if (!request.source) return;
  const LogFn log = [events = shares->events](const std::string& text) {
    events->put(event::Log{text});
  };
  const gate_fault::Show show = [shares](const Json& m) { shares->dispatching->message(m); };
  // Asked before the source's turn is taken, so the flight's reads never wait on the network.
  std::optional<Json> answer;
  std::exception_ptr refused;
  if (request.booking.has_id()) {
    try {
      answer = shares->client()->system_fault(request.booking.id());
    } catch (...) {
      refused = std::current_exception();
    }
  }
  const gate_fault::AskFault ask = [&](const tracking::BookingId&) {
    if (refused) std::rethrow_exception(refused);
    return answer;
  };
  std::optional<base::AppSettings> copy = cfg.snapshot();
  const gate_fault::Save save = [&cfg, &copy] {
    if (!copy) return;
    cfg.update([&](base::AppSettings& record) {
      return record.take_live_fault(gate_fault::kSystemLive, *copy);
    });
  };
  std::optional<std::string> code;
  request.source->with_inner([&](sim::Source& inner) {
    code = gate_fault::in_flight(copy ? &*copy : nullptr, save, ask, request.booking, inner, log,
                                 show);
  });
  if (!code) return;
  if (!shares->flight->applied_late(request.booking.id(), {request.source, code}))
    repair(cfg, code, request.source, gate_fault::kSystemLive);
}

// ---------------------------------------------------------------- the update hook

void FlightWorker::on_update(const Snapshot& sample, FlightTracker& tracker) {
  update_hook(shares_, sample, tracker);
}

void FlightWorker::update_hook(const std::shared_ptr<const Shares>& shares, const Snapshot& sample,
                               FlightTracker& tracker) {
  const Shares& sh = *shares;
  const double now = sh.clock->monotonic();
  const std::shared_ptr<const tracking::Booking> current = sh.booking();
  const double altitude = std::isfinite(sample.altitude_ft) ? sample.altitude_ft : 0.0;
  const bool climbed = tracker.phase() == tracking::Phase::kCruise && altitude > kFaultFloorFt;
  FlightState::Step step =
      sh.flight->saw(tracker.weak_from_this().lock(), sample, now, climbed, kLiveIntervalS,
                     kSystemFaultAfterMinS, kSystemFaultAfterMaxS);
  tracker.set_speed_check_off(step.slats);

  // The arrival is announced once per flight, never to a co-pilot.
  if (tracker.done() && !(current && current->has_copilot())) {
    const auto* arrival = current && current->arrival() ? &*current->arrival() : nullptr;
    Dispatching::Arrival where{current ? current->id() : tracking::BookingId(),
                               arrival ? arrival->icao.value_or("") : std::string(),
                               tracker.wallclock()};
    const std::string icao = where.icao;
    if (sh.dispatching->arrived(std::move(where))) sh.events->put(event::Arrived{icao});
  }
  if (step.ask) {
    start_daemon("acars-fault", [shares, request = std::move(*step.ask), done = step.fault_done] {
      struct Ended {
        std::shared_ptr<StopFlag> flag;
        ~Ended() { flag->set(); }
      } ended{done};
      system_fault(shares, request);
    });
  }
  if (!step.live) return;
  const tracking::Phase phase = tracker.phase();
  const tracking::FlightFacts& facts = tracker.facts();
  sh.events->put(event::Live{sample, phase, tracker.landing_rate_fpm(), tracker.track().size(),
                             tracker.flight_level(sample), tracker.landing_g(),
                             facts.number("max_g"), facts.number("min_g")});
  const Json none = Json::object();
  try {
    sh.discord->show(current ? current->json() : none, std::string(tracking::phase_text(phase)));
  } catch (const std::exception&) {
  }
  try {
    sh.panel->update(panel::state(current.get(), tracker, &sample));
  } catch (const std::exception&) {
  }
}

// ---------------------------------------------------------------- what the front ends ask

bool FlightWorker::holding() const {
  if (!tracking()) return false;
  const std::shared_ptr<FlightTracker> tracker = shares_->flight->tracker();
  return tracker && tracker->gate_hold() && !flags_->file_now.is_set();
}

bool FlightWorker::finish_allowed() const {
  if (!tracking()) return false;
  const std::optional<tracking::Phase> phase = shares_->board().phase;
  const bool down = phase == tracking::Phase::kLanded || phase == tracking::Phase::kTaxiIn;
  if (down && !flags_->finish.is_set()) return true;
  return holding();
}

void FlightWorker::finish_state() {
  shares_->change_board([](State& s) {
    s.tracking = false;
    s.sim_seen.reset();
    s.sim_paused = false;
    s.aircraft_title.reset();
    s.aircraft_icao.reset();
  });
  try {
    shares_->discord->clear();
  } catch (const std::exception&) {
  }
}

void FlightWorker::apply_live(const event::Live& live) {
  shares_->change_board([&](State& s) {
    s.phase = live.phase;
    s.points = static_cast<long long>(live.points);
  });
}

std::shared_ptr<FlightTracker> FlightWorker::live_tracker() const {
  return shares_->flight->tracker();
}

std::optional<Snapshot> FlightWorker::last_sample() const { return shares_->flight->sample(); }

}  // namespace acars::flight
