#include "acars/flight/controller/simulators.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <system_error>
#include <thread>

#include "acars/base/lang.hpp"
#include "acars/base/settings.hpp"
#include "acars/common/thread.hpp"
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
constexpr double kFirstWaitS = 0.3;

#ifdef _WIN32
constexpr std::string_view kPlatform = "win32";
#else
constexpr std::string_view kPlatform = "linux";
#endif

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
  std::optional<tracking::Snapshot> read() override {
    auto sample = SourceWrapper::read();
    if (sample) board_(*sample);
    return sample;
  }

 private:
  Board board_;
};

std::optional<double> distance_to(const tracking::Snapshot& sample,
                                  const std::optional<tracking::BookedAirport>& place) {
  if (!place || !place->placed()) return std::nullopt;
  return distance_nm(sample.lat, sample.lon, *place->lat, *place->lon);
}

}  // namespace

// ---------------------------------------------------------------- module operations

SimOpeners default_sim_openers() {
  SimOpeners o;
  o.detect = sim::default_openers();
  // The sources themselves, so a failed opening says why.
  o.detect.msfs = [] { return std::make_shared<sim::MsfsSource>(); };
  o.detect.fsuipc = [] { return std::make_shared<sim::FsuipcSource>(); };
  o.infinite = [](const LogFn& tell) {
    sim::InfiniteFlightOptions options;
    options.tell = tell;
    auto source = std::make_shared<sim::InfiniteFlightSource>(std::nullopt, std::move(options));
    const std::string address = source->host();
    return std::pair<std::shared_ptr<sim::Source>, std::string>{source, address};
  };
  o.xplane_behind = [detect = o.detect](sim::Source& fsuipc) {
    return sim::detail::xplane_behind(fsuipc, detect);
  };
  o.sleep = [](double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  };
  return o;
}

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
  if (!distance || !sample->on_ground) return false;
  if (!booking.engines_allowed() && sample->engines_running) return false;
  return *distance <= kStartRadiusNm;
}

std::optional<AircraftSeen> aircraft_seen(const std::optional<tracking::Snapshot>& sample,
                                          const tracking::Booking& booking) {
  if (!sample) return std::nullopt;
  const auto distance = distance_to(*sample, booking.departure());
  AircraftSeen seen = Json::object();
  seen["title"] = sample->aircraft_title ? Json(*sample->aircraft_title) : Json();
  seen["icao"] = sample->aircraft_icao ? Json(*sample->aircraft_icao) : Json();
  seen["near"] = distance ? Json(*distance <= kStartRadiusNm) : Json();
  return seen;
}

// ---------------------------------------------------------------- set-up

Simulators::Simulators(Needs needs) : needs_(std::move(needs)) {}

void Simulators::use_simulators(SimOpeners openers) { kept_->use_openers(std::move(openers)); }

void Simulators::use_opening(OpenHook open) { kept_->use_opening(std::move(open)); }

SimOpeners Simulators::openers() const { return kept_->access()->openers; }

// ---------------------------------------------------------------- the choice

sim::SimKind Simulators::sim_kind() const { return kept_->choice(); }

void Simulators::set_sim_kind(sim::SimKind kind) { kept_->choose(kind); }

sim::SimKind Simulators::saved_sim() const {
  const auto kind = sim::sim_kind_of(needs_.cfg->read_or(&base::AppSettings::sim, std::string()));
  if (!kind || *kind == sim::SimKind::kDemo) return sim::SimKind::kAuto;
  const auto offered = sims_for(kPlatform);
  const bool here = std::any_of(offered.begin(), offered.end(),
                                [&](const SimChoice& c) { return c.kind == *kind; });
  return here ? *kind : sim::SimKind::kAuto;
}

void Simulators::save_sim(sim::SimKind kind) {
  needs_.cfg->update(
      [&](base::AppSettings& record) { return record.set_sim(sim::sim_text(kind)); });
}

std::optional<sim::SimKind> Simulators::flight_sim() const {
  const auto name = needs_.board().sim_name;
  if (!name) return std::nullopt;
  const auto code = sim::sim_code_of_name(*name);
  return code ? sim::sim_kind_of(*code) : std::nullopt;
}

// ---------------------------------------------------------------- opening

std::shared_ptr<sim::Source> Simulators::open_source(sim::SimKind kind,
                                                     const tracking::Booking& booking,
                                                     const LogFn& log) const {
  return open_with(*kept_->access(), kind, booking, log);
}

std::shared_ptr<sim::Source> Simulators::open_with(const Access& sims, sim::SimKind kind,
                                                   const tracking::Booking& booking,
                                                   const LogFn& log) {
  if (sims.own) return sims.own(kind, booking, log);
  if (kind == sim::SimKind::kDemo)
    return std::make_shared<sim::DemoSource>(booking, kDemoSpeedup, -160, kDemoIntervalS);
  if (kind == sim::SimKind::kInfinite) return open_infinite_flight(sims, log);

  const SimOpeners& o = sims.openers;
  for (const sim::SimKind code : {sim::SimKind::kMsfs, sim::SimKind::kFsuipc}) {
    if (kind != code && !(kind == sim::SimKind::kAuto && o.detect.windows)) continue;
    const bool msfs = code == sim::SimKind::kMsfs;
    std::shared_ptr<sim::Source> source;
    try {
      source = msfs ? o.detect.msfs() : o.detect.fsuipc();
      if (!source)
        throw ConnectionFailure(msfs ? "SimConnect isn't available" : "FSUIPC isn't available");
      if (!msfs && kind == sim::SimKind::kAuto) {
        // XPUIPC in front of X-Plane: X-Plane read directly is the better source.
        try {
          if (o.xplane_behind && o.xplane_behind(*source)) {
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
      if (source) close_quietly(*source);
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

std::shared_ptr<sim::Source> Simulators::open_xplane(const Access& sims, const LogFn& log,
                                                     sim::Source* match) {
  std::shared_ptr<sim::Source> source =
      sims.openers.detect.xplane ? sims.openers.detect.xplane() : nullptr;
  if (!source) throw ConnectionFailure(std::string(sim::kNoXplaneData));
  if (match != nullptr) {
    try {
      auto here = source->read();
      if (!here) here = first(sims, *source);
      const auto there = here ? first(sims, *match) : std::nullopt;
      if (!here || !there || distance_nm(here->lat, here->lon, there->lat, there->lon) > kSameSimNm)
        throw ConnectionFailure("The X-Plane on the network isn't the simulator FSUIPC reads");
    } catch (...) {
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
  if (computer && !computer->empty() && address != "127.0.0.1" && address != "localhost") {
    log(t("Connected to X-Plane on {computer} ({address}).",
          {{"computer", *computer}, {"address", address}}));
  } else {
    log(t("Connected to X-Plane."));
  }
  return source;
}

std::shared_ptr<sim::Source> Simulators::open_infinite_flight(const Access& sims,
                                                              const LogFn& log) {
  std::pair<std::shared_ptr<sim::Source>, std::string> opened;
  try {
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

std::optional<tracking::Snapshot> Simulators::first(const Access& sims, sim::Source& source) {
  for (int i = 0; i < kFirstTries; ++i) {
    if (auto sample = source.read()) return sample;
    if (i + 1 < kFirstTries && sims.openers.sleep) sims.openers.sleep(kFirstWaitS);
  }
  return std::nullopt;
}

std::optional<tracking::Snapshot> Simulators::where_now(sim::SimKind kind,
                                                        const tracking::Booking& booking) const {
  return where_now_with(*kept_->access(), kind, booking);
}

std::optional<tracking::Snapshot> Simulators::where_now_with(const Access& sims, sim::SimKind kind,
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
  close_quietly(*source);
  return sample;
}

// ---------------------------------------------------------------- probes

bool Simulators::look_for_sim(sim::SimKind kind) {
  if (!kept_->try_take_turn()) return false;
  std::shared_ptr<EventQueue> events = needs_.events;
  std::shared_ptr<Kept> sims = kept_;
  sim::DetectOpeners openers = sims->access()->openers.detect;
  try {
    std::thread([events, sims, openers, kind] {
      std::optional<std::string> name;
      acars::detail::run_named("acars-probe", [&] { name = sim::detect(kind, openers); });
      sims->give_turn();
      events->put(event::SimFound{kind, name});
    }).detach();
  } catch (const std::system_error&) {
    kept_->give_turn();
    return false;
  }
  return true;
}

void Simulators::sim_found(const event::SimFound& found) {
  if (needs_.board().tracking || found.kind != sim_kind()) return;
  needs_.update_board([&](State& s) {
    s.sim_name = found.name;
    s.sim_checking = false;
  });
  auto_start_check(found.kind, found.name);
}

void Simulators::auto_start_check(sim::SimKind kind, const std::optional<std::string>& found_name) {
  if (!found_name || kind == sim::SimKind::kDemo || needs_.tracking()) return;
  const auto current = needs_.booking();
  if (!current) return;
  if (!kept_->try_take_turn()) return;
  std::shared_ptr<EventQueue> events = needs_.events;
  std::shared_ptr<Kept> sims = kept_;
  const tracking::Booking& flight = *current;
  try {
    // The probe holds shares only: a window closed meanwhile is not waited for.
    std::thread([events, sims, kind, flight] {
      std::optional<tracking::Snapshot> sample;
      acars::detail::run_named("acars-departure",
                               [&] { sample = where_now_with(*sims->access(), kind, flight); });
      const bool gate = at_departure(sample, flight);
      auto seen = aircraft_seen(sample, flight);
      sims->give_turn();
      events->put(event::DepartureSeen{kind, flight.id(), gate, std::move(seen)});
    }).detach();
  } catch (const std::system_error&) {
    kept_->give_turn();
  }
}

void Simulators::departure_seen(const event::DepartureSeen& seen) {
  const auto current = needs_.booking();
  const bool same = current && current->id() == seen.booking_id;
  if (same) {
    Json pre = seen.seen ? *seen.seen : Json::object();
    pre["booking_id"] = seen.booking_id.json();
    pre["at"] = needs_.clock->monotonic();
    kept_->saw(std::move(pre));
  }
  if (current && (kept_->started_by_itself(current->id()) || needs_.saved_flight())) return;
  if (!seen.at_gate || !same || needs_.tracking()) return;
  if (kept_->started_by_itself(seen.booking_id) || seen.kind != sim_kind()) return;
  if (needs_.crew_waiting()) return;

  kept_->mark_started(seen.booking_id);
  const Json& number = member(current->json(), "flight_number");
  const auto& departure = current->departure();
  needs_.events->put(
      event::Log{t("Your aircraft is at {airport}: tracking {flight} started by itself.",
                   {{"airport", departure ? departure->icao.value_or("") : std::string()},
                    {"flight", plain_text(number, {.null_text = "?"})}})});
  needs_.start();
}

std::optional<Json> Simulators::pre_seen() const { return kept_->seen(); }

// ---------------------------------------------------------------- the board from the samples

std::shared_ptr<sim::Source> Simulators::watch_source(std::shared_ptr<sim::Source> source) const {
  return watched(needs_.update_board, needs_.clock, std::move(source));
}

Simulators::Watch Simulators::watcher() const {
  return [board = needs_.update_board, clock = needs_.clock](std::shared_ptr<sim::Source> source) {
    return watched(board, clock, std::move(source));
  };
}

std::shared_ptr<sim::Source> Simulators::watched(const BoardUpdate& board,
                                                 const std::shared_ptr<Clock>& clock,
                                                 std::shared_ptr<sim::Source> source) {
  return std::make_shared<WatchedSource>(std::move(source),
                                         [board, clock](const tracking::Snapshot& sample) {
                                           const double now = clock->monotonic();
                                           board([&](State& s) {
                                             s.sim_seen = now;
                                             s.sim_paused = sample.paused.value_or(false);
                                             if (sample.aircraft_title || sample.aircraft_icao) {
                                               s.aircraft_title = sample.aircraft_title;
                                               s.aircraft_icao = sample.aircraft_icao;
                                             }
                                           });
                                         });
}

std::optional<SimQuiet> Simulators::quiet_change(double now) {
  const State s = needs_.board();
  return kept_->quiet_change(s.tracking, s.sim_seen, now, kSimQuietBadS, kSimQuietWarnS);
}

std::string Simulators::quiet_text(SimQuiet change) {
  if (change == SimQuiet::kLost)
    return t(
        "No data from the simulator: nothing is recorded until it's back. Is it still running?");
  return t("The simulator is sending data again.");
}

void Simulators::clear_quiet_warning() { kept_->clear_quiet(); }

// ---------------------------------------------------------------- what the threads share

Simulators::Kept::Kept()
    : access_(std::make_shared<const Access>(Access{default_sim_openers(), {}})) {}

std::shared_ptr<const Simulators::Access> Simulators::Kept::access() const {
  std::lock_guard lock(mu_);
  return access_;
}

void Simulators::Kept::use_openers(SimOpeners openers) {
  std::lock_guard lock(mu_);
  access_ = std::make_shared<const Access>(Access{std::move(openers), access_->own});
}

void Simulators::Kept::use_opening(OpenHook open) {
  std::lock_guard lock(mu_);
  access_ = std::make_shared<const Access>(Access{access_->openers, std::move(open)});
}

sim::SimKind Simulators::Kept::choice() const {
  std::lock_guard lock(mu_);
  return choice_;
}

void Simulators::Kept::choose(sim::SimKind kind) {
  std::lock_guard lock(mu_);
  choice_ = kind;
}

bool Simulators::Kept::try_take_turn() { return turn_.try_acquire(); }

bool Simulators::Kept::take_turn_within(std::chrono::milliseconds wait) {
  return turn_.try_acquire_for(wait);
}

void Simulators::Kept::give_turn() { turn_.release(); }

void Simulators::Kept::saw(Json seen) {
  std::lock_guard lock(mu_);
  seen_ = std::move(seen);
}

std::optional<Json> Simulators::Kept::seen() const {
  std::lock_guard lock(mu_);
  return seen_;
}

bool Simulators::Kept::started_by_itself(const tracking::BookingId& booking_id) const {
  std::lock_guard lock(mu_);
  return std::find(started_.begin(), started_.end(), booking_id) != started_.end();
}

void Simulators::Kept::mark_started(const tracking::BookingId& booking_id) {
  std::lock_guard lock(mu_);
  started_.push_back(booking_id);
}

std::optional<SimQuiet> Simulators::Kept::quiet_change(bool tracking, std::optional<double> seen,
                                                       double now, double bad_after,
                                                       double good_within) {
  std::lock_guard lock(mu_);
  if (tracking && seen && now - *seen >= bad_after) {
    if (warned_quiet_) return std::nullopt;
    warned_quiet_ = true;
    return SimQuiet::kLost;
  }
  if (warned_quiet_ && seen && now - *seen < good_within) {
    warned_quiet_ = false;
    return SimQuiet::kBack;
  }
  return std::nullopt;
}

void Simulators::Kept::clear_quiet() {
  std::lock_guard lock(mu_);
  warned_quiet_ = false;
}

}  // namespace acars::flight
