#pragma once
// The flight loop: one booked flight from the departure gate to the parked aircraft, then
// completion and filing. And the command-line client that flies a booking in a terminal.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "acars/aircraft/mobiflight.hpp"
#include "acars/aircraft/xplane_learning.hpp"
#include "acars/cabin/cues.hpp"
#include "acars/common/clock.hpp"
#include "acars/common/json.hpp"
#include "acars/flight/client_support.hpp"
#include "acars/sim/sources.hpp"
#include "acars/tracking/tracker.hpp"

namespace acars::crewcentre {
class CrewCentre;
class Store;
}  // namespace acars::crewcentre

namespace acars::flight {

// Takes one sample and the tracker once in every tick that has a usable sample.
using OnUpdate = std::function<void(const Snapshot& sample, FlightTracker& tracker)>;
// Takes one cabin cue with the tracker.
using OnCue = std::function<void(const cabin::Cue& cue, FlightTracker& tracker)>;
// Takes (sample, moments, alerts, tracker) in every tick that has a usable sample.
using OnVoice = std::function<void(const Snapshot& sample, const std::vector<std::string>& moments,
                                   const std::vector<std::string>& alerts, FlightTracker& tracker)>;
// A yes/no question the loop asks every tick (a flag another thread sets).
using Flag = std::function<bool()>;

// The add-on parts the loop starts during a flight when the program has them. An empty
// function is a part that is not there: the step that would start it does nothing.
struct LoopParts {
  // The cue scheduler over the tracker and the sound pack's delays; empty is the cabin's own.
  std::function<std::unique_ptr<cabin::CueScheduler>(FlightTracker& tracker,
                                                   const std::optional<cabin::CueDelays>& delays)>
      cues;
  // A MobiFlight discovery runner for a title with extra variable names.
  std::function<std::shared_ptr<aircraft::Runner>(const std::string& title, const std::vector<std::string>& extra)>
      runner;
  // The X-Plane or FSUIPC learning: (inner source, title, the crew centre's candidates, the
  // profile's names that fit the simulator, the simulator word "xplane" or "fsuipc").
  std::function<std::shared_ptr<aircraft::Learning>(sim::Source& inner, const std::string& title,
                                                    const Json& candidates, const std::vector<std::string>& extra,
                                                    const std::string& sim)>
      learning;
  // The MSFS input-event learning of a title.
  std::function<std::shared_ptr<aircraft::Learning>(sim::Source& source, const std::string& title)> input_learning;
  // Tells a learning the current phase word.
  std::function<void(aircraft::Learning& learning, const std::string& phase_word)> learning_update;
  // The package version of an MSFS aircraft, for the discovery record.
  std::function<std::string(const std::string& aircraft)> version_for;
  // Opens the data cross-check's FSUIPC source; empty is open_fsuipc where MSFS and FSUIPC
  // can both be read (Windows), and given it stands for such a computer.
  std::function<std::shared_ptr<sim::Source>()> open_fsuipc;
};

// The loop's hooks; every one has a default, so a caller sets only what it binds.
struct RunHooks {
  // Seconds between routine position reports, and between samples.
  double position_interval = 10;
  double poll_interval = 0.5;
  // Monotonic seconds; null is the system clock.
  std::shared_ptr<Clock> clock;
  // Waits a number of seconds; empty is a real wait on `clock`.
  Sleep sleep;
  // Takes one line for the pilot; empty writes it to standard output.
  Log log;
  OnUpdate on_update;
  Flag should_stop;
  Flag keep_on_stop;
  Flag finish_requested;
  // The tracker waits for the parking brake or Finish flight before it counts as parked.
  bool manual_finish = false;
  // Takes one dispatch message from a position answer; empty lets the sender log it.
  std::function<void(const Json& message)> on_message;
  // A tracker rebuilt from the saved flight, or null for a new flight.
  std::shared_ptr<FlightTracker> resume;
  // Null: a new store on the user folder.
  std::shared_ptr<crewcentre::Store> store;
  // Takes (delivered, detail) after each position exchange.
  std::function<void(bool delivered, const std::string& detail)> on_report;
  // The sender, the server clock and the data cross-check on their own threads; none
  // means exactly when `clock` is the system clock.
  std::optional<bool> background;
  OnCue on_cue;
  std::optional<cabin::CueDelays> cue_delays;
  // The pilot's PIREP notes.
  std::function<std::string()> notes;
  OnVoice on_voice;
  // False for a co-pilot: nothing is reported, saved or filed.
  bool record = true;
  Flag tod_pause;
  Flag phone_pause;
  Flag file_now;
  // Wakes the filing waits when set; may be null.
  StopFlag* filing_stop = nullptr;
  LoopParts parts;
};

// Tracks the booked flight on `source` until the aircraft is parked, then completes and
// files the PIREP. Gives the crew centre's answer to the PIREP, or nothing when tracking
// stopped without one (and always for a co-pilot). Throws PirepQueued or RuntimeError when
// the PIREP could not be filed, the crew centre's ApiError when it refused it, and the
// source's ConnectionError or OSError unchanged. The caller keeps and closes the source.
std::optional<Json> run(std::shared_ptr<crewcentre::CrewCentre> client, const Json& booking,
                        std::shared_ptr<sim::Source> source, RunHooks hooks = {});

// Thrown by a sleep hook when the pilot interrupted the program from the keyboard.
struct KeyboardInterrupt : std::exception {
  const char* what() const noexcept override { return "interrupted"; }
};

// The command-line client "acars": flies the current booking in a terminal. Gives the exit
// code: 0 done, 1 failure or queued PIREP, 2 option error, 130 interrupted.
int main(const std::vector<std::string>& args);

}  // namespace acars::flight
