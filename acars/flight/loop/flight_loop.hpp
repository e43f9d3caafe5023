#pragma once
// The flight loop: one booked flight from the departure gate to the parked aircraft, then
// completion and filing; and the hooks a front end binds it with.
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "acars/cabin/cues.hpp"
#include "acars/common/clock.hpp"
#include "acars/common/json.hpp"
#include "acars/flight/loop/addon_parts.hpp"
#include "acars/flight/loop/data_check.hpp"
#include "acars/flight/loop/loop_support.hpp"
#include "acars/sim/sources.hpp"
#include "acars/tracking/tracker.hpp"

namespace acars::crewcentre {
class CrewCentre;
class FlightLog;
class Store;
}  // namespace acars::crewcentre

namespace acars::flight {

class FlightSaver;
class GateHold;
class ServerClock;

// Takes one sample and the tracker once in every tick that has a usable sample.
using OnUpdate = std::function<void(const Snapshot& sample, FlightTracker& tracker)>;
// Takes one cabin cue with the tracker.
using OnCue = std::function<void(const cabin::Cue& cue, FlightTracker& tracker)>;
// Takes (sample, moments, alerts, tracker) in every tick that has a usable sample.
using OnVoice = std::function<void(const Snapshot& sample, const std::vector<std::string>& moments,
                                   const std::vector<std::string>& alerts, FlightTracker& tracker)>;
// A yes/no question the loop asks every tick (a flag another thread sets).
using Flag = std::function<bool()>;

// The loop's hooks; every one has a default, so a caller sets only what it binds.
struct RunHooks {
  // ---- how the loop runs: timing, storage and the flight's kind
  // Seconds between routine position reports, and between samples.
  double position_interval = 10;
  double poll_interval = 0.5;
  // Monotonic seconds; null is the system clock.
  std::shared_ptr<Clock> clock;
  // Waits a number of seconds; empty is a real wait on `clock`.
  Sleep sleep;
  // Null: a new store on the user folder.
  std::shared_ptr<crewcentre::Store> store;
  // The sender, the server clock and the data cross-check on their own threads; none
  // means exactly when `clock` is the system clock.
  std::optional<bool> background;
  // A tracker rebuilt from the saved flight, or null for a new flight.
  std::shared_ptr<FlightTracker> resume;
  // False for a co-pilot: nothing is reported, saved or filed.
  bool record = true;
  // The tracker waits for the parking brake or Finish flight before it counts as parked.
  bool manual_finish = false;

  // ---- the pilot's interface: what the loop tells and asks the front end
  struct Pilot {
    // Takes one line for the pilot; empty writes it to standard output.
    Log log;
    // Takes the line of the filed PIREP, which the filing's answer also tells; empty gives it
    // to `log`. The flight log has it either way.
    Log on_filed;
    OnUpdate on_update;
    // Takes one dispatch message from a position answer; empty lets the sender log it.
    std::function<void(const Json& message)> on_message;
    // Takes (delivered, detail) after each position exchange.
    std::function<void(bool delivered, const std::string& detail)> on_report;
    // The cabin's cues, with the sound pack's delays.
    OnCue on_cue;
    std::optional<cabin::CueDelays> cue_delays;
    OnVoice on_voice;
    // The pilot's PIREP notes.
    std::function<std::string()> notes;
  } pilot;

  // ---- stop and pause flags, asked every tick
  struct Flags {
    Flag should_stop;
    // On a stop, keep the flight for resuming (or, at the gate, file it) instead of dropping it.
    Flag keep_on_stop;
    Flag finish_requested;
    // The pilot allows the top-of-descent pause and the pause asked from the phone.
    Flag tod_pause;
    Flag phone_pause;
    // Ends the gate hold and files now.
    Flag file_now;
    // Wakes the filing waits when set; may be null.
    StopFlag* filing_stop = nullptr;
  } flags;

  // ---- the add-on parts the program has
  LoopParts parts;
};

// One flight, driven by its caller: `set_up` once, `tick` until it gives `over` or
// `stopped`, then `end` after `over`. Destroyed before `end` (a stop, or a failure thrown
// out of a tick), it ends the sender at once and closes the add-on parts. Used on one thread.
class FlightLoop {
 public:
  enum class Tick {
    // Call tick again.
    kMore,
    // The aircraft is parked (and the gate hold over): call end.
    kOver,
    // Tracking stopped; the flight was saved or dropped as the flags said.
    kStopped,
  };

  // Throws BadValue without a client or a source.
  FlightLoop(std::shared_ptr<crewcentre::CrewCentre> client, tracking::Booking booking,
             std::shared_ptr<sim::Source> source, RunHooks hooks);
  ~FlightLoop();
  FlightLoop(const FlightLoop&) = delete;
  FlightLoop& operator=(const FlightLoop&) = delete;

  // Waits for the aircraft (at the departure, near where a resumed flight was left, or one
  // a co-pilot can join) and starts tracking; false when tracking stopped before it began.
  bool set_up();
  // One sample: read, screen, feed the tracker, then the per-tick steps.
  Tick tick();
  // Completion and filing after `over`: the crew centre's answer, or nothing for a co-pilot.
  std::optional<Json> end();

 private:
  // What the steps of one tick share.
  struct TickState {
    const Snapshot& sample;
    std::optional<tracking::Phase> changed;
    std::string word;
    std::vector<std::string> moments;
    // A cue played or the simulator paused: the state is saved now.
    bool cue_played = false;
  };

  std::shared_ptr<FlightTracker> new_tracker() const;
  bool keep_now() const;
  bool ask_stop() const;
  Json unsent();
  Tick stopped();
  void close_all(bool normal);
  void start_tracking();

  // The steps after the tracker was fed, in order; each takes what the tick shares.
  void steps(TickState& t);
  void tell_finish(TickState& t);
  void play_cues(TickState& t);
  void pause_at_top_of_descent(TickState& t);
  void pause_from_phone(TickState& t);
  void speak(TickState& t);
  void show_events(TickState& t);
  void save(TickState& t);
  void report(TickState& t);
  void rest();

  std::shared_ptr<crewcentre::CrewCentre> client_;
  tracking::Booking booking_;
  std::shared_ptr<sim::Source> source_;
  RunHooks hooks_;

  bool background_ = false;
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<crewcentre::Store> store_;
  Sleep sleep_;
  Log log_;
  ShouldStop should_stop_;
  std::string dep_icao_;
  std::string flight_;

  // The source the loop reads: the profile wrapper around `source_`, or `source_` for the demo.
  std::shared_ptr<sim::Source> src_;
  std::shared_ptr<ProfiledSource> profiled_;

  Backlog backlog_;
  std::shared_ptr<FlightTracker> tracker_;
  std::shared_ptr<crewcentre::FlightLog> flight_log_;
  // The pilot's log and the flight log.
  Log tee_;
  std::unique_ptr<ServerClock> server_clock_;
  std::unique_ptr<AddonParts> addons_;
  // The MSFS/FSUIPC cross-check; does nothing where none runs.
  DataCheck datacheck_;
  std::unique_ptr<PositionReports> sender_;
  // The saves of a flight that is recorded; on its own thread with `background_`.
  std::unique_ptr<FlightSaver> saver_;
  std::unique_ptr<cabin::CueScheduler> cues_;
  OnVoice voice_;
  std::unique_ptr<GateHold> hold_;

  bool told_to_finish_ = false;
  bool told_away_ = false;
  std::size_t shown_ = 0;
  static constexpr double kNever = -std::numeric_limits<double>::infinity();
  double last_sent_ = kNever;
  double last_saved_ = kNever;
  GroundTrack ground_track_;
  std::optional<double> sent_track_;
  bool sent_paused_ = false;
  bool save_due_ = false;
  // Monotonic time the data stopped; NaN while samples come (GCC misreads an optional here).
  double no_data_since_ = std::numeric_limits<double>::quiet_NaN();
  bool started_ = false;
  bool closed_ = false;
};

// Tracks the booked flight on `source` until the aircraft is parked, then completes and
// files the PIREP: a FlightLoop driven to its end on the caller's thread. Gives the crew
// centre's answer to the PIREP, or nothing when tracking stopped without one (and always
// for a co-pilot). Throws PirepQueued or Failure when the PIREP could not be filed, the
// crew centre's ApiError when it refused it, and the source's ConnectionFailure or SystemFailure
// unchanged. The caller keeps and closes the source.
std::optional<Json> run(std::shared_ptr<crewcentre::CrewCentre> client,
                        const tracking::Booking& booking, std::shared_ptr<sim::Source> source,
                        RunHooks hooks = {});

}  // namespace acars::flight
