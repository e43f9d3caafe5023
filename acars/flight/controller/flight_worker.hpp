#pragma once
// The controller's flight-worker part: the tracking thread `acars-flight` (one at a time) that
// opens the simulator, runs the fault drills and the flight loop and puts the one final event,
// with its stop flags, its update hook and its shutdown. It needs the queue, the settings, the
// outbox, the clock, the flight's state, the dispatch line, the panel, the chat presence, the
// cabin, the voice, the simulators and their opening, a crew-centre client, the booking, the
// notes and the board: its threads hold them as shares in FlightWorker::Shares (with the part's
// flags), never the part or the controller. The window's side is asked through
// FlightWorker::Needs when a flight starts.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "acars/base/settings.hpp"
#include "acars/cabin/soundpack.hpp"
#include "acars/cabin/voice.hpp"
#include "acars/common/clock.hpp"
#include "acars/crewcentre/crew_centre.hpp"
#include "acars/crewcentre/store.hpp"
#include "acars/flight/controller/controller_events.hpp"
#include "acars/flight/controller/dispatching.hpp"
#include "acars/flight/controller/event_queue.hpp"
#include "acars/flight/controller/flight_state.hpp"
#include "acars/flight/controller/serial_source.hpp"
#include "acars/flight/controller/simulators.hpp"
#include "acars/flight/controller/status.hpp"
#include "acars/flight/loop/cockpit_seam.hpp"
#include "acars/panel/discord_status.hpp"
#include "acars/panel/panel_feed.hpp"
#include "acars/tracking/booking.hpp"
#include "acars/tracking/tracker.hpp"

namespace acars::flight {

// How long shutdown waits for the flight worker.
inline constexpr double kCloseWaitS = 10;

struct RunHooks;

class FlightWorker {
 public:
  // Seconds of cruise above the floor after which the system fault is asked, drawn per flight.
  static constexpr double kSystemFaultAfterMinS = 60.0;
  static constexpr double kSystemFaultAfterMaxS = 1200.0;

  // Opens a source for a kind and a booking through the simulators reached as given, or throws
  // ConnectionFailure; null when the opening gave none.
  using Open = std::function<std::shared_ptr<sim::Source>(
      const Simulators::Access& sims, sim::SimKind kind, const tracking::Booking& booking,
      const LogFn& log)>;

  // What the worker and its helper threads use of the rest: shares only, callable on any thread,
  // since a worker left running at shutdown outlives the controller.
  struct Shares {
    std::shared_ptr<EventQueue> events;
    std::shared_ptr<base::SettingsStore> cfg;
    std::shared_ptr<crewcentre::Store> store;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<FlightState> flight;
    std::shared_ptr<Dispatching::Line> dispatching;
    std::shared_ptr<panel::Feed> panel;
    std::shared_ptr<panel::DiscordStatus> discord;
    std::shared_ptr<cabin::Cabin> cabin;
    std::shared_ptr<cabin::Voice> voice;
    // The probe turn, how the simulators are reached and the quiet warning.
    std::shared_ptr<Simulators::Kept> simulators;
    Open open;
    // The source, with every sample it gives feeding the status board first.
    std::function<std::shared_ptr<sim::Source>(std::shared_ptr<sim::Source>)> watch;
    // A new client for the signed-in record; throws MissingKey while signed out.
    std::function<std::unique_ptr<crewcentre::CrewCentre>()> client;
    // The current booking (or null) and the pilot's notes for the PIREP.
    std::function<std::shared_ptr<const tracking::Booking>()> booking;
    std::function<std::string()> pirep_notes;
    // The status board: a copy, and a change that must not call out.
    std::function<State()> board;
    std::function<void(const std::function<void(State&)>&)> change_board;
  };
  // What the part needs of the controller: the shares, and what it asks the window's side on
  // the window's thread when a flight starts.
  struct Needs {
    Shares shares;
    // The front end's shared cockpit, or nothing.
    std::function<std::shared_ptr<Cockpit>()> cockpit;
    // The connected-flight question and a running wait are over.
    std::function<void()> connected_reset;
    // The voice's last arrival-weather note is forgotten.
    std::function<void()> weather_reset;
    // Takes a worker still running at shutdown; empty: it is detached.
    std::function<void(std::thread)> left_worker;
  };

  explicit FlightWorker(Needs needs);
  FlightWorker(const FlightWorker&) = delete;
  FlightWorker& operator=(const FlightWorker&) = delete;

  // Starts tracking the current booking on the simulator `kind`, resuming `resume` when given;
  // false (and nothing done) when a worker runs, no booking is current or the part has ended.
  bool start(sim::SimKind kind, std::shared_ptr<tracking::FlightTracker> resume = nullptr);
  // Asks the worker to end; with `keep` the flight stays saved for resuming.
  void request_stop(bool keep);
  // True while the flight worker runs.
  bool tracking() const;
  // Starts `body` as the flight worker thread; nothing when one is alive.
  bool launch(std::function<void()> body);
  // Waits up to `seconds` for the worker to end; true when none runs then.
  bool wait(double seconds);
  // Shutdown's step: a running worker is asked to keep the flight and stop, and waited for up to
  // `wait_s`; one still running then is handed to left_worker (or detached) on its shares.
  void end(double wait_s);

  // The worker's flags.
  StopFlag& stop_flag() noexcept { return flags_->stop; }
  StopFlag& finish_flag() noexcept { return flags_->finish; }
  StopFlag& file_now_flag() noexcept { return flags_->file_now; }
  StopFlag& keep_flag() noexcept { return flags_->keep; }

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

  // The flight loop's update hook; runs on the worker thread.
  void on_update(const tracking::Snapshot& sample, tracking::FlightTracker& tracker);
  // Ends the fault drills: repairs the gate and the system fault still applied.
  void gate_off();
  // The same on shares, for a caller that may outlive the part.
  static void end_drills(base::SettingsStore& cfg, FlightState& flight);

 private:
  // What the worker's threads share with the window's: the stop, finish, file-now and keep
  // requests.
  struct Flags {
    StopFlag stop, finish, file_now, keep;
  };
  // What one flight's threads hold: the shares, the flags, the front end's cockpit and how the
  // simulators were reached when it started.
  struct Run {
    std::shared_ptr<const Shares> shares;
    std::shared_ptr<Flags> flags;
    std::shared_ptr<Cockpit> cockpit;
    std::shared_ptr<const Simulators::Access> sims;
  };
  // The worker thread: `running` is cleared before the final event is put, `done` is set by the
  // thread itself as its last act.
  struct Thread {
    std::shared_ptr<std::atomic<bool>> running;
    std::shared_ptr<StopFlag> done;
    std::thread thread;
  };
  bool launch_running(std::function<void(std::atomic<bool>& running)> body);

  static void track(const Run& run, sim::SimKind kind, const tracking::Booking& booking,
                    std::shared_ptr<tracking::FlightTracker> resume, std::atomic<bool>& running);
  // The steps of track: the source opened, serialised, followed and watched (null when the
  // pilot stopped first); the fault drills; the flight loop's hooks; the end steps.
  static std::shared_ptr<sim::Source> open_flight(const Run& run, sim::SimKind kind,
                                                  const tracking::Booking& booking,
                                                  const LogFn& log,
                                                  std::shared_ptr<SerialSource>& serial);
  static void start_drills(const std::shared_ptr<const Shares>& shares,
                           const tracking::Booking& booking, sim::Source& source,
                           const std::shared_ptr<SerialSource>& serial, bool resumed,
                           const LogFn& log);
  static RunHooks flight_hooks(const Run& run, const tracking::Booking& booking,
                               std::shared_ptr<tracking::FlightTracker> resume, const LogFn& log);
  static void end_steps(const Shares& shares, const std::shared_ptr<sim::Source>& source);
  static void update_hook(const std::shared_ptr<const Shares>& shares,
                          const tracking::Snapshot& sample, tracking::FlightTracker& tracker);
  static void system_fault(const std::shared_ptr<const Shares>& shares,
                           FlightState::FaultRequest request);

  const std::shared_ptr<const Shares> shares_;
  // The window's side; its shares were moved into shares_.
  const Needs needs_;
  const std::shared_ptr<Flags> flags_ = std::make_shared<Flags>();
  mutable std::mutex mu_;
  std::optional<Thread> thread_;  // guarded by mu_
  bool ended_ = false;
};

}  // namespace acars::flight
