// The controller's side of the simulator: the choice, opening a source for a chosen kind,
// the background and departure probes, the automatic start, the board fed from the samples
// and the quiet-simulator warnings.
#include <algorithm>
#include <chrono>
#include <memory>
#include <system_error>
#include <thread>

#include "acars/base/lang.hpp"
#include "acars/base/settings.hpp"
#include "acars/common/thread.hpp"
#include "acars/flight/controller/controller.hpp"
#include "acars/flight/loop/loop_support.hpp"
#include "acars/sim/fsuipc_source.hpp"
#include "acars/sim/infinite_flight.hpp"
#include "acars/sim/sources_msfs.hpp"
#include "acars/sim/xplane_link.hpp"
#include "acars/sim/xplane_source.hpp"

namespace acars::flight {

using base::t;

namespace {

// The demo flight runs this much faster than real time, a sample every half second.
constexpr double kDemoSpeedup = 120;
constexpr double kDemoIntervalS = 0.5;
// A first sample: this many reads, this far apart.
constexpr int kFirstTries = 10;
// Waits fall only between reads, so ten empty reads give up after nine waits: about 2.7 seconds,
// plus whatever the reads themselves take.
constexpr double kFirstWaitS = 0.3;

#ifdef _WIN32
// sims_for compares with exactly this text, so the two must stay the same for the Windows-only
// choices to be offered.
constexpr std::string_view kPlatform = "win32";
#else
constexpr std::string_view kPlatform = "linux";
#endif

// Meant for clean-up paths: a close that throws inside a catch block would otherwise replace the
// error being reported.
void close_quietly(sim::Source& source) {
  try {
    source.close();
  } catch (const std::exception&) {
    // A source that fails to close is given up all the same.
  }
}

// A source whose every sample sets the board's simulator fields before it goes on.
class WatchedSource final : public sim::SourceWrapper {
 public:
  using Board = std::function<void(const tracking::Snapshot&)>;
  WatchedSource(std::shared_ptr<sim::Source> inner, Board board)
      : SourceWrapper(std::move(inner)), board_(std::move(board)) {}
  // The board is updated on the thread that reads, before the caller has the sample. An empty read
  // leaves the board alone, so its last-seen time ages and quiet_change can notice the silence.
  std::optional<tracking::Snapshot> read() override {
    auto sample = SourceWrapper::read();
    if (sample) board_(*sample);
    return sample;
  }

 private:
  Board board_;
};

// Gives nothing when the place or its coordinates are missing, so callers can tell "unknown" from
// "far away".
std::optional<double> distance_to(const tracking::Snapshot& sample,
                                  const std::optional<tracking::BookedAirport>& place) {
  if (!place || !place->placed()) return std::nullopt;
  return distance_nm(sample.lat, sample.lon, *place->lat, *place->lon);
}

}  // namespace

// ---------------------------------------------------------------- module operations

SimOpeners default_sim_openers() {
  SimOpeners o;
  // Detection's own openers are the base; only the MSFS and FSUIPC ones are replaced below, while
  // X-Plane and the Windows flag stay as they come.
  o.detect = sim::default_openers();
  // The sources themselves, so a failed opening says why.
  o.detect.msfs = [] { return std::make_shared<sim::MsfsSource>(); };
  o.detect.fsuipc = [] { return std::make_shared<sim::FsuipcSource>(); };
  o.infinite = [](const LogFn& tell) {
    sim::InfiniteFlightOptions options;
    options.tell = tell;
    auto source = std::make_shared<sim::InfiniteFlightSource>(std::nullopt, std::move(options));
    // The address is taken while the source still has its concrete type, because the pair hands it
    // on as a plain Source.
    const std::string address = source->host();
    return std::pair<std::shared_ptr<sim::Source>, std::string>{source, address};
  };
  // Copies detect as it stands here, after the two replacements above; later changes to o.detect
  // don't reach this opener.
  o.xplane_behind = [detect = o.detect](sim::Source& fsuipc) {
    return sim::detail::xplane_behind(fsuipc, detect);
  };
  o.sleep = [](double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  };
  return o;
}

// Keeps the order of kSims. Any platform text other than "win32" loses the two Windows-only rows,
// leaving four of the six.
std::vector<SimChoice> sims_for(std::string_view platform) {
  std::vector<SimChoice> out;
  for (const SimChoice& c : kSims) {
    const bool windows_only =
        std::find(kWindowsOnly.begin(), kWindowsOnly.end(), c.kind) != kWindowsOnly.end();
    if (!windows_only || platform == "win32") out.push_back(c);
  }
  return out;
}

bool at_departure(const std::optional<tracking::Snapshot>& sample,
                  const tracking::Booking& booking) {
  if (!sample) return false;
  const auto distance = distance_to(*sample, booking.departure());
  // An unknown distance counts as not being there, so a departure without coordinates never starts
  // tracking by itself.
  if (!distance || !sample->on_ground) return false;
  if (!booking.engines_allowed() && sample->engines_running) return false;
  // The radius itself still counts as at the departure.
  return *distance <= kStartRadiusNm;
}

std::optional<AircraftSeen> aircraft_seen(const std::optional<tracking::Snapshot>& sample,
                                          const tracking::Booking& booking) {
  if (!sample) return std::nullopt;
  const auto distance = distance_to(*sample, booking.departure());
  // All three keys are set whenever there is a sample. Null means unknown: "near" is null when the
  // departure has no position, which differs from false for an aircraft that is too far away.
  AircraftSeen seen = Json::object();
  seen["title"] = sample->aircraft_title ? Json(*sample->aircraft_title) : Json();
  seen["icao"] = sample->aircraft_icao ? Json(*sample->aircraft_icao) : Json();
  seen["near"] = distance ? Json(*distance <= kStartRadiusNm) : Json();
  return seen;
}

// ---------------------------------------------------------------- set-up

void Controller::use_simulators(SimOpeners openers) {
  simulators_->use_openers(std::move(openers));
}

void Controller::use_opening(OpenHook open) { simulators_->use_opening(std::move(open)); }

// Hands out a copy; changing it has no effect until it is passed to use_simulators.
SimOpeners Controller::simulators() const { return simulators_->access()->openers; }

// ---------------------------------------------------------------- the choice

sim::SimKind Controller::saved_sim() const {
  const auto kind = sim::sim_kind_of(shared_->cfg.read_or(&base::AppSettings::sim, std::string()));
  // Demo can be saved but is never given back as the saved choice, and unknown or empty text also
  // becomes automatic detection.
  if (!kind || *kind == sim::SimKind::kDemo) return sim::SimKind::kAuto;
  // A settings file may name a simulator this platform doesn't offer: a saved MSFS choice reads as
  // automatic on Linux. The stored text itself is not changed.
  const auto offered = sims_for(kPlatform);
  const bool here = std::any_of(offered.begin(), offered.end(),
                                [&](const SimChoice& c) { return c.kind == *kind; });
  return here ? *kind : sim::SimKind::kAuto;
}

void Controller::save_sim(sim::SimKind kind) {
  shared_->cfg.update(
      [&](base::AppSettings& record) { return record.set_sim(sim::sim_text(kind)); });
}

// Works back from the name shown on the board to its code and then to the kind. Without a name, or
// with one that has no code, there is no answer.
std::optional<sim::SimKind> Controller::flight_sim() const {
  const auto name = state().sim_name;
  if (!name) return std::nullopt;
  const auto code = sim::sim_code_of_name(*name);
  return code ? sim::sim_kind_of(*code) : std::nullopt;
}

// ---------------------------------------------------------------- opening

std::shared_ptr<sim::Source> Controller::open_source(sim::SimKind kind,
                                                     const tracking::Booking& booking,
                                                     const LogFn& log) {
  // The access is taken once and passed down, so one opening works with the same set of openers
  // from start to end.
  return open_with(*simulators_->access(), kind, booking, log);
}

std::shared_ptr<sim::Source> Controller::open_with(const SimAccess& sims, sim::SimKind kind,
                                                   const tracking::Booking& booking,
                                                   const LogFn& log) {
  // An opening of its own takes over every kind, the demo included; nothing below runs and its
  // result is returned unchecked.
  if (sims.own) return sims.own(kind, booking, log);
  if (kind == sim::SimKind::kDemo)
    return std::make_shared<sim::DemoSource>(booking, kDemoSpeedup, -160, kDemoIntervalS);
  if (kind == sim::SimKind::kInfinite) return open_infinite_flight(sims, log);

  const SimOpeners& o = sims.openers;
  for (const sim::SimKind code : {sim::SimKind::kMsfs, sim::SimKind::kFsuipc}) {
    // An explicit kind tries only its own opener, even off Windows. Automatic tries MSFS and then
    // FSUIPC, but only on Windows. For kXplane both rounds are skipped and control falls through
    // to the end.
    if (kind != code && !(kind == sim::SimKind::kAuto && o.detect.windows)) continue;
    const bool msfs = code == sim::SimKind::kMsfs;
    // Declared outside the try so that the catch block can close a source that was opened before
    // something failed.
    std::shared_ptr<sim::Source> source;
    try {
      source = msfs ? o.detect.msfs() : o.detect.fsuipc();
      // A null result is turned into an exception, so both ways an opener can fail share the
      // handling below.
      if (!source)
        throw ConnectionFailure(msfs ? "SimConnect isn't available" : "FSUIPC isn't available");
      if (!msfs && kind == sim::SimKind::kAuto) {
        // XPUIPC in front of X-Plane: X-Plane read directly is the better source.
        try {
          if (o.xplane_behind && o.xplane_behind(*source)) {
            // FSUIPC must stay open during this call, because open_xplane reads it to compare
            // positions. It is closed only once X-Plane has proved to be the same simulator; a
            // failure leaves it in use.
            auto xplane = open_xplane(sims, log, source.get());
            close_quietly(*source);
            return xplane;
          }
        } catch (const std::exception&) {
          // Not the same simulator, or no X-Plane after all: FSUIPC stays.
        }
      }
      log(msfs ? t("Connected to MSFS through SimConnect.") : t("Connected through FSUIPC."));
      return source;
    } catch (const std::exception& e) {
      // Still null when the opener itself threw, in which case there is nothing to close.
      if (source) close_quietly(*source);
      // The error is dropped without a log line here, since a missing simulator is an ordinary
      // result while searching.
      if (kind != code) continue;  // under auto the next simulator is tried
      const std::string first =
          msfs ? t("Couldn't connect to MSFS. Is the simulator running?")
               : t("Couldn't connect through FSUIPC. Is the simulator running with FSUIPC (or "
                   "XPUIPC for X-Plane)?");
      throw ConnectionFailure(
          first + " " +
          t("Run ACARS, FSUIPC and the simulator all normally, or all as administrator. ({error})",
            {{"error", crewcentre::error_text(e)}}));
    }
  }
  // Off Windows, and for every kind not named above, X-Plane is the simulator to open; it
  // answers a source even before X-Plane replies.
  return open_xplane(sims, log, nullptr);
}

// With a match, the X-Plane source is accepted only if both report nearly the same position;
// without one it is accepted before any sample arrives. The match stays the caller's to close.
std::shared_ptr<sim::Source> Controller::open_xplane(const SimAccess& sims, const LogFn& log,
                                                     sim::Source* match) {
  // An unset opener and one that gives nullptr end in the same failure.
  std::shared_ptr<sim::Source> source =
      sims.openers.detect.xplane ? sims.openers.detect.xplane() : nullptr;
  if (!source) throw ConnectionFailure(std::string(sim::kNoXplaneData));
  if (match != nullptr) {
    try {
      auto here = source->read();
      // The single read above lets an X-Plane that is already sending through at once; otherwise
      // up to ten more reads follow.
      if (!here) here = first(sims, *source);
      // The other simulator is not asked when X-Plane stayed silent, which saves a second round of
      // waiting.
      const auto there = here ? first(sims, *match) : std::nullopt;
      // Exactly kSameSimNm still passes: 1.4 nm apart is the same simulator, 2.5 nm is not. The
      // two samples are taken one after the other, so the margin also covers movement in between;
      // at 480 knots, 2 nm is 15 seconds of flight.
      if (!here || !there || distance_nm(here->lat, here->lon, there->lat, there->lon) > kSameSimNm)
        throw ConnectionFailure("The X-Plane on the network isn't the simulator FSUIPC reads");
    } catch (...) {
      // Only the X-Plane source opened here is closed, and the failure goes on to the caller, who
      // still holds the match.
      close_quietly(*source);
      throw;
    }
  }
  std::optional<std::string> computer;
  std::string address;
  if (sim::XplaneLink* link = source->xplane_link()) {
    computer = link->computer();
    address = link->addr().host;
  }
  // The computer is named only when X-Plane runs elsewhere. A local address, a missing name or a
  // source without a link gets the short message.
  if (computer && !computer->empty() && address != "127.0.0.1" && address != "localhost") {
    log(t("Connected to X-Plane on {computer} ({address}).",
          {{"computer", *computer}, {"address", address}}));
  } else {
    log(t("Connected to X-Plane."));
  }
  return source;
}

std::shared_ptr<sim::Source> Controller::open_infinite_flight(const SimAccess& sims,
                                                              const LogFn& log) {
  std::pair<std::shared_ptr<sim::Source>, std::string> opened;
  try {
    // A SystemFailure, an unset opener and a null source all lead to the same advice to the pilot;
    // exceptions of other types pass to the caller unchanged.
    if (sims.openers.infinite) opened = sims.openers.infinite(log);
  } catch (const SystemFailure&) {
    opened.first.reset();
  }
  if (!opened.first)
    throw ConnectionFailure(
        t("Couldn't find Infinite Flight. Turn on Infinite Flight Connect in its settings, and "
          "keep the phone or tablet on the same Wi-Fi as this computer."));
  log(t("Connected to Infinite Flight ({address}).", {{"address", opened.second}}));
  return opened.first;
}

// Retries only empty reads; an exception from read() ends the attempt and goes to the caller. It
// blocks its thread while waiting.
std::optional<tracking::Snapshot> Controller::first(const SimAccess& sims, sim::Source& source) {
  for (int i = 0; i < kFirstTries; ++i) {
    if (auto sample = source.read()) return sample;
    if (i + 1 < kFirstTries && sims.openers.sleep) sims.openers.sleep(kFirstWaitS);
  }
  return std::nullopt;
}

std::optional<tracking::Snapshot> Controller::where_now(sim::SimKind kind,
                                                        const tracking::Booking& booking) {
  return where_now_with(*simulators_->access(), kind, booking);
}

// Opens a source, takes one sample and closes the source again. Every standard exception on the
// way becomes an empty result, and the log lines of the opening are discarded.
std::optional<tracking::Snapshot> Controller::where_now_with(const SimAccess& sims,
                                                             sim::SimKind kind,
                                                             const tracking::Booking& booking) {
  std::shared_ptr<sim::Source> source;
  try {
    source = open_with(sims, kind, booking, [](const std::string&) {});
    if (!source) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::optional<tracking::Snapshot> sample;
  try {
    sample = first(sims, *source);
  } catch (const std::exception&) {
    sample.reset();
  }
  // Reached with or without a sample, so a probe doesn't leave its connection open.
  close_quietly(*source);
  return sample;
}

// ---------------------------------------------------------------- probes

bool Controller::look_for_sim(sim::SimKind kind) {
  // Departure probes take the same turn, so the two kinds don't overlap. False means no probe was
  // started; otherwise the answer arrives later as a SimFound event.
  if (!simulators_->try_take_turn()) return false;
  // The detached thread holds these shares instead of the controller, so it can finish after the
  // controller is gone.
  std::shared_ptr<Shared> shared = shared_;
  std::shared_ptr<Simulators> sims = simulators_;
  sim::DetectOpeners openers = sims->access()->openers.detect;
  try {
    std::thread([shared, sims, openers, kind] {
      std::optional<std::string> name;
      acars::detail::run_named("acars-probe", [&] { name = sim::detect(kind, openers); });
      // The turn goes back before the event is posted. Handling SimFound may start a departure
      // probe, which needs the turn and would be skipped if it were still taken.
      sims->give_turn();
      shared->events.put(event::SimFound{kind, name});
    }).detach();
  } catch (const std::system_error&) {
    // No thread exists to give the turn back, so it is done here; otherwise later probes would be
    // refused.
    simulators_->give_turn();
    return false;
  }
  return true;
}

void Controller::on_sim_found(const event::SimFound& found) {
  // The answer may be out of date: tracking began, or the pilot chose another simulator, while the
  // probe ran.
  if (state().tracking || found.kind != sim_kind()) return;
  update_state([&](State& s) {
    s.sim_name = found.name;
    s.sim_checking = false;
  });
  auto_start_check(found.kind, found.name);
}

void Controller::auto_start_check(sim::SimKind kind, const std::optional<std::string>& found_name) {
  if (!found_name || kind == sim::SimKind::kDemo || worker_->tracking()) return;
  const auto current = booking();
  if (!current) return;
  // Taken after the other checks, so none of the early returns above can leave with the turn held.
  if (!simulators_->try_take_turn()) return;
  std::shared_ptr<Shared> shared = shared_;
  std::shared_ptr<Simulators> sims = simulators_;
  // The lambda captures this by value, so the thread works on its own copy of the booking.
  const tracking::Booking& flight = *current;
  try {
    // The probe holds shares only: a window closed meanwhile is not waited for.
    std::thread([shared, sims, kind, flight] {
      std::optional<tracking::Snapshot> sample;
      acars::detail::run_named("acars-departure",
                               [&] { sample = where_now_with(*sims->access(), kind, flight); });
      // Without a sample this is false and `seen` is empty, but the event is still posted.
      const bool gate = at_departure(sample, flight);
      auto seen = aircraft_seen(sample, flight);
      sims->give_turn();
      shared->events.put(event::DepartureSeen{kind, flight.id(), gate, std::move(seen)});
    }).detach();
  } catch (const std::system_error&) {
    simulators_->give_turn();
  }
}

// First records what was seen for the current booking, then decides whether tracking starts by
// itself. The conditions are checked again because the booking, the simulator choice or the
// tracking state may have changed during the probe.
void Controller::on_departure_seen(const event::DepartureSeen& seen) {
  const auto current = booking();
  const bool same = current && current->id() == seen.booking_id;
  if (same) {
    // A probe without a sample still records the booking and the time, just without title, icao
    // and near.
    Json pre = seen.seen ? *seen.seen : Json::object();
    pre["booking_id"] = seen.booking_id.json();
    pre["at"] = services_.clock->monotonic();
    simulators_->saw(std::move(pre));
  }
  // A flight that already started by itself is not started again, and a saved flight holds back
  // the automatic start.
  if (current && (simulators_->started_by_itself(current->id()) || bookings_->saved_flight()))
    return;
  if (!seen.at_gate || !same || worker_->tracking()) return;
  if (simulators_->started_by_itself(seen.booking_id) || seen.kind != sim_kind()) return;
  if (auto crew = cockpit(); crew && crew->waiting_for_crew()) return;

  // Marked before start(), so the mark stands even if starting fails.
  simulators_->mark_started(seen.booking_id);
  const Json& number = member(current->json(), "flight_number");
  const auto& departure = current->departure();
  log(t("Your aircraft is at {airport}: tracking {flight} started by itself.",
        {{"airport", departure ? departure->icao.value_or("") : std::string()},
         {"flight", plain_text(number, {.null_text = "?"})}}));
  start();
}

std::optional<Json> Controller::pre_seen() const { return simulators_->seen(); }

// ---------------------------------------------------------------- the board from the samples

std::shared_ptr<sim::Source> Controller::watch_source(std::shared_ptr<sim::Source> source) {
  return watched(shared_, services_.clock, std::move(source));
}

std::shared_ptr<sim::Source> Controller::watched(const std::shared_ptr<Shared>& shared,
                                                 const std::shared_ptr<Clock>& clock,
                                                 std::shared_ptr<sim::Source> source) {
  // The source may live longer than the shared state and must not keep it alive. Once the state is
  // gone, samples still pass through but no board is updated.
  std::weak_ptr<Shared> weak = shared;
  return std::make_shared<WatchedSource>(std::move(source),
                                         [weak, clock](const tracking::Snapshot& sample) {
                                           auto shared = weak.lock();
                                           if (!shared) return;
                                           const double now = clock->monotonic();
                                           std::lock_guard lock(shared->shared_lock);
                                           State& s = shared->state;
                                           s.sim_seen = now;
                                           // A simulator that doesn't report pausing counts as
                                           // running.
                                           s.sim_paused = sample.paused.value_or(false);
                                           // Title and code are replaced as a pair: a sample with
                                           // only a code clears the old title, so two aircraft are
                                           // never mixed. A sample with neither keeps the last
                                           // known aircraft.
                                           if (sample.aircraft_title || sample.aircraft_icao) {
                                             s.aircraft_title = sample.aircraft_title;
                                             s.aircraft_icao = sample.aircraft_icao;
                                           }
                                         });
}

std::optional<SimQuiet> Controller::quiet_change(double now) {
  // Tracking and the last-seen time come from one copy of the state, so they are judged together.
  const State s = state();
  return simulators_->quiet_change(s.tracking, s.sim_seen, now, kSimQuietBadS, kSimQuietWarnS);
}

std::string Controller::quiet_text(SimQuiet change) {
  if (change == SimQuiet::kLost)
    return t(
        "No data from the simulator: nothing is recorded until it's back. Is it still running?");
  return t("The simulator is sending data again.");
}

void Controller::clear_quiet_warning() { simulators_->clear_quiet(); }

}  // namespace acars::flight
