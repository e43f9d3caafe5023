#pragma once
// The controller's simulator part: the window's choice and the pilot's stored one, opening a
// source for a kind, the background probe `acars-probe` and the departure probe
// `acars-departure` with the automatic start, the board fed from the samples and the quiet
// warning. Its probes are detached and hold shares of its `Kept` and of its needs, never the
// part or the controller. It reaches the rest only through Simulators::Needs: the queue, the
// settings, the clock, the board, the booking, whether a flight runs, the saved flight, the
// crew's wait and the start of tracking.
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "acars/common/json.hpp"
#include "acars/flight/controller/controller_events.hpp"
#include "acars/flight/controller/event_queue.hpp"
#include "acars/flight/controller/status.hpp"
#include "acars/sim/detect.hpp"
#include "acars/sim/sources.hpp"
#include "acars/tracking/booking.hpp"
#include "acars/tracking/snapshot.hpp"

namespace acars::flight {

struct SimChoice {
  sim::SimKind kind;
  std::string_view label;  // English; the front ends show it through t
};

// The simulator choice of both front ends.
inline constexpr std::array<SimChoice, 6> kSims{{
    {sim::SimKind::kAuto, "Detect automatically"},
    {sim::SimKind::kFsuipc, "MSFS / Prepar3D through FSUIPC"},
    {sim::SimKind::kMsfs, "MSFS 2020 / 2024 (SimConnect)"},
    {sim::SimKind::kXplane, "X-Plane 11 / 12 (direct)"},
    {sim::SimKind::kInfinite, "Infinite Flight (same Wi-Fi)"},
    {sim::SimKind::kDemo, "Demo flight (no simulator)"},
}};
// Choices offered on Windows only.
inline constexpr std::array<sim::SimKind, 2> kWindowsOnly{sim::SimKind::kFsuipc,
                                                          sim::SimKind::kMsfs};
// Two sightings of the aircraft this close count as the same simulator session.
inline constexpr double kSameSimNm = 2.0;
// Source kind (a kSimNames code) to the name shown to the pilot; the kind itself when unknown.
std::string source_name(std::string_view simulator_code);

// How the controller reaches each simulator. Each opener throws (or gives nullptr) when its
// simulator is not there; the defaults open the real ones of this build.
struct SimOpeners {
  // MSFS, FSUIPC and X-Plane without a host, the Windows flag and the beacon; detection uses
  // the same.
  sim::DetectOpeners detect;
  // A connected Infinite Flight source and the device's address; `tell` takes what the source
  // has to tell the pilot while it is read.
  std::function<std::pair<std::shared_ptr<sim::Source>, std::string>(const LogFn& tell)> infinite;
  // Whether an open FSUIPC source may be XPUIPC in front of an X-Plane on the network.
  std::function<bool(sim::Source& fsuipc)> xplane_behind;
  // Waits between the reads of a first sample.
  std::function<void(double seconds)> sleep;
};
// The openers of this build.
SimOpeners default_sim_openers();
// An opening of a source for a kind and a booking, as Simulators::open_source does it.
using OpenHook = std::function<std::shared_ptr<sim::Source>(
    sim::SimKind kind, const tracking::Booking& booking, const LogFn& log)>;

// The SIMS rows offered on `platform` ("win32" offers them all).
std::vector<SimChoice> sims_for(std::string_view platform);
// Whether tracking may start by itself: on the ground within kStartRadiusNm of the departure,
// engines off unless the booking's start checks allow them.
bool at_departure(const std::optional<tracking::Snapshot>& sample,
                  const tracking::Booking& booking);
// The record behind pre_seen (`title`, `icao`, `near`), or nothing without a sample.
std::optional<AircraftSeen> aircraft_seen(const std::optional<tracking::Snapshot>& sample,
                                          const tracking::Booking& booking);

// The quiet-simulator warning's changes: no data for too long, and data again.
enum class SimQuiet { kLost, kBack };

class Simulators {
 public:
  // How the simulators are reached, replaced whole: an opening that outlasts the controller
  // holds its own share.
  struct Access {
    SimOpeners openers;
    OpenHook own;
  };

  // A change of the status board under its lock; `fn` must not call out.
  using BoardUpdate = std::function<void(const std::function<void(State&)>& fn)>;
  // A source wrapped so that its samples feed the board; any thread.
  using Watch = std::function<std::shared_ptr<sim::Source>(std::shared_ptr<sim::Source> source)>;

  // What the part needs of the controller. The shares may be held by the probes and the
  // worker, which may outlive the controller.
  struct Needs {
    std::shared_ptr<EventQueue> events;
    std::shared_ptr<base::SettingsStore> cfg;
    std::shared_ptr<Clock> clock;
    // The status board: a copy, and a change; any thread, holding no controller.
    std::function<State()> board;
    BoardUpdate update_board;
    // Questions asked on the window's thread. The current booking (null when none).
    std::function<std::shared_ptr<const tracking::Booking>()> booking;
    // Whether the flight worker runs.
    std::function<bool()> tracking;
    // Whether the current booking has a resumable saved flight.
    std::function<bool()> saved_flight;
    // Whether the front end's shared cockpit waits for the crew.
    std::function<bool()> crew_waiting;
    // Starts tracking with the window's kind: the automatic start.
    std::function<void()> start;
  };

  // What the probes, the worker's opening and the window's thread share, under a lock of its
  // own: how the simulators are reached, the window's choice, the probe turn, what the
  // departure probe saw and the quiet warning.
  class Kept {
   public:
    Kept();
    Kept(const Kept&) = delete;
    Kept& operator=(const Kept&) = delete;

    std::shared_ptr<const Access> access() const;
    void use_openers(SimOpeners openers);
    void use_opening(OpenHook open);

    // The simulator kind chosen in the window.
    sim::SimKind choice() const;
    void choose(sim::SimKind kind);

    // The probe turn: taken on one thread and given back on another. Probes try it and skip
    // when it is held; the worker waits for it in steps while it opens the simulator.
    bool try_take_turn();
    bool take_turn_within(std::chrono::milliseconds wait);
    void give_turn();

    // What the last departure probe saw for the current booking.
    void saw(Json seen);
    std::optional<Json> seen() const;
    // The bookings whose tracking this run started by itself; only grows.
    bool started_by_itself(const tracking::BookingId& booking_id) const;
    void mark_started(const tracking::BookingId& booking_id);

    // The quiet-simulator warning when it changes at `now`, for a board that says whether a
    // flight runs and when the simulator was last seen.
    std::optional<SimQuiet> quiet_change(bool tracking, std::optional<double> seen, double now,
                                         double bad_after, double good_within);
    void clear_quiet();

   private:
    mutable std::mutex mu_;
    std::shared_ptr<const Access> access_;
    sim::SimKind choice_ = sim::SimKind::kAuto;
    std::binary_semaphore turn_{1};
    std::optional<Json> seen_;
    std::vector<tracking::BookingId> started_;
    bool warned_quiet_ = false;
  };

  explicit Simulators(Needs needs);
  Simulators(const Simulators&) = delete;
  Simulators& operator=(const Simulators&) = delete;

  // ---- how the simulators are reached
  // Replaces how the simulators are reached (tests point them at development peers).
  void use_simulators(SimOpeners openers);
  SimOpeners openers() const;
  // Replaces the whole opening (a test front end hands in its own simulator); empty: the
  // part's. It runs on the worker's and the probes' threads and may outlive the controller,
  // so it must hold only what it owns.
  void use_opening(OpenHook open);

  // ---- the choice
  // The simulator kind chosen in the window, held under the lock: the probes, the reports and
  // the automatic start read it on their threads.
  sim::SimKind sim_kind() const;
  void set_sim_kind(sim::SimKind kind);
  // The pilot's stored choice when this platform offers it (never demo), else auto.
  sim::SimKind saved_sim() const;
  // Stores the choice (demo counts as auto, auto removes the key); nothing while signed out.
  void save_sim(sim::SimKind kind);
  // The kind of the board's sim_name, or nothing.
  std::optional<sim::SimKind> flight_sim() const;

  // ---- opening
  // Opens a source for `kind` and `booking`, or throws ConnectionFailure with a text for the
  // pilot; `log` gets one translated line when the connection is made.
  std::shared_ptr<sim::Source> open_source(sim::SimKind kind, const tracking::Booking& booking,
                                           const LogFn& log) const;
  // The same on a share of the access; any thread.
  static std::shared_ptr<sim::Source> open_with(const Access& sims, sim::SimKind kind,
                                                const tracking::Booking& booking, const LogFn& log);
  // The first sample of a source opened for the kind, or nothing; the source is closed.
  std::optional<tracking::Snapshot> where_now(sim::SimKind kind,
                                              const tracking::Booking& booking) const;
  static std::optional<tracking::Snapshot> where_now_with(const Access& sims, sim::SimKind kind,
                                                          const tracking::Booking& booking);

  // ---- probes and the automatic start
  // Starts one background probe; false without starting one when a probe or opening runs.
  bool look_for_sim(sim::SimKind kind);
  // The base handling of `sim_found`: the board, then the departure probe.
  void sim_found(const event::SimFound& found);
  // Starts the departure probe when a simulator was found and a booking waits.
  void auto_start_check(sim::SimKind kind, const std::optional<std::string>& found_name);
  // The base handling of `departure_seen`: what was seen is kept, and tracking may start.
  void departure_seen(const event::DepartureSeen& seen);
  // What the last departure probe saw for the current booking, or nothing.
  std::optional<Json> pre_seen() const;

  // ---- the board from the samples
  // The source, with every sample it gives feeding the status board first.
  std::shared_ptr<sim::Source> watch_source(std::shared_ptr<sim::Source> source) const;
  // The same as work for the worker's thread, holding only shares.
  Watch watcher() const;
  static std::shared_ptr<sim::Source> watched(const BoardUpdate& board,
                                              const std::shared_ptr<Clock>& clock,
                                              std::shared_ptr<sim::Source> source);
  // `lost`, `back` or nothing; the front ends call it once a second.
  std::optional<SimQuiet> quiet_change(double now);
  static std::string quiet_text(SimQuiet change);
  // Takes the quiet warning back; a flight start calls it.
  void clear_quiet_warning();

  const std::shared_ptr<Kept>& kept() const noexcept { return kept_; }

 private:
  static std::shared_ptr<sim::Source> open_xplane(const Access& sims, const LogFn& log,
                                                  sim::Source* match);
  static std::shared_ptr<sim::Source> open_infinite_flight(const Access& sims, const LogFn& log);
  // The first non-empty sample of up to 10 reads, 0.3 s apart, or nothing.
  static std::optional<tracking::Snapshot> first(const Access& sims, sim::Source& source);

  const Needs needs_;
  const std::shared_ptr<Kept> kept_ = std::make_shared<Kept>();
};

}  // namespace acars::flight
