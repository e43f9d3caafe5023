#pragma once
// The add-on parts of one flight: the L-var watcher, MobiFlight discovery, switch learning,
// the add-on readers and the PMDG feed, each started once a sample names the aircraft.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "acars/aircraft/addon_reads.hpp"
#include "acars/aircraft/lvars.hpp"
#include "acars/aircraft/mobiflight.hpp"
#include "acars/aircraft/pmdg.hpp"
#include "acars/aircraft/profiles.hpp"
#include "acars/aircraft/xplane_learning.hpp"
#include "acars/cabin/cues.hpp"
#include "acars/common/json.hpp"
#include "acars/flight/loop/addon_kit.hpp"
#include "acars/flight/loop/loop_support.hpp"
#include "acars/flight/loop/pirep_filing.hpp"
#include "acars/flight/loop/source_wrappers.hpp"
#include "acars/sim/sources.hpp"
#include "acars/tracking/tracker.hpp"

namespace acars::crewcentre {
class CrewCentre;
}

namespace acars::flight {

// The add-on parts the loop starts during a flight; an empty function is the program's own
// part named beside it, so a test replaces only what it fakes.
struct LoopParts {
  // The cue scheduler over the tracker and the sound pack's delays; empty is the cabin's own.
  std::function<std::unique_ptr<cabin::CueScheduler>(FlightTracker& tracker,
                                                     const std::optional<cabin::CueDelays>& delays)>
      cues;
  // The profile wrapper's add-on parts.
  AddonKit kit = standard_kit();
  // A MobiFlight discovery runner for a title with extra variable names; empty is
  // standard_runner where discovery runs (Windows), and given it stands for such a computer.
  std::function<std::shared_ptr<aircraft::Runner>(const std::string& title,
                                                  const std::vector<std::string>& extra)>
      runner;
  // The X-Plane or FSUIPC learning: (inner source, title, the crew centre's candidates, the
  // profile's names that fit the simulator, the simulator word "xplane" or "fsuipc"); empty is
  // standard_learning.
  std::function<std::shared_ptr<aircraft::Learning>(
      sim::Source& inner, const std::string& title, const Json& candidates,
      const std::vector<std::string>& extra, const std::string& sim)>
      learning;
  // The MSFS input-event learning of a title; empty is standard_input_learning.
  std::function<std::shared_ptr<aircraft::Learning>(sim::Source& source, const std::string& title)>
      input_learning;
  // Tells a learning the current phase word; empty is standard_learning_update.
  std::function<void(aircraft::Learning& learning, const std::string& phase_word)> learning_update;
  // The package version of an MSFS aircraft, for the discovery record; empty is
  // standard_version.
  std::function<std::string(const std::string& aircraft)> version_for;
  // Opens the data cross-check's FSUIPC source; empty is open_fsuipc where MSFS and FSUIPC
  // can both be read (Windows), and given it stands for such a computer.
  std::function<std::shared_ptr<sim::Source>()> open_fsuipc;
};

// The add-on parts of one flight. Asks the crew centre what applies when made; each part
// starts at most once, on the first sample with an aircraft title. Used by the flight
// loop's thread only.
class AddonParts {
 public:
  // `source` is the source the loop reads (the profile wrapper `profiled` when there is
  // one), `inner` the simulator connection inside it; `log` takes the parts' notices.
  AddonParts(crewcentre::CrewCentre* client, sim::Source& source, ProfiledSource* profiled,
             LoopParts parts, Log log);
  ~AddonParts();
  AddonParts(const AddonParts&) = delete;
  AddonParts& operator=(const AddonParts&) = delete;

  // One tick's steps: starts what the sample's title calls for, tells the running parts
  // the phase word and refreshes the readers (`switches_soon`: a switch check comes soon).
  void tick(const Snapshot& sample, bool phase_changed, const std::string& phase_word,
            bool switches_soon);
  // Closes every part that is open, ignoring failures.
  void close() noexcept;
  // The open parts for completion, with the pilot's `notes`; they stay owned here.
  CompletionParts completion(std::function<std::string()> notes) const;

 private:
  sim::Source& source_;
  sim::Source& inner_;
  ProfiledSource* profiled_;
  LoopParts parts_;
  Log log_;
  AddonKit kit_;
  std::string inner_code_;

  // What the crew centre and the simulator allow, each cleared once its part started.
  Json probes_;
  bool addon_on_ = false;
  bool discover_ = false;
  std::optional<Json> xp_candidates_;
  bool reads_inputs_ = false;
  bool reads_pmdg_ = false;

  std::shared_ptr<aircraft::Watcher> watcher_;
  std::shared_ptr<aircraft::Runner> runner_;
  std::shared_ptr<aircraft::Learning> learning_, input_learning_;
  std::string learning_title_, input_title_;
  std::shared_ptr<aircraft::Readers> readers_;
  bool readers_tried_ = false;
  std::optional<aircraft::AircraftProfile> readers_profile_;
  std::shared_ptr<aircraft::Feed> pmdg_;
  // Heard switch events come from a SimConnect block; no source here offers them yet.
  Json heard_ = Json::array();
  // The last aircraft title seen.
  std::optional<std::string> title_;
};

}  // namespace acars::flight
