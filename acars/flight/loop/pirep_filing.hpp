#pragma once
// The PIREP's way from the finished flight to the crew centre: written to the outbox before
// the first attempt, filed in up to five attempts, and the outbox sent again later.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "acars/aircraft/addon_reads.hpp"
#include "acars/aircraft/lvars.hpp"
#include "acars/aircraft/mobiflight.hpp"
#include "acars/aircraft/pmdg.hpp"
#include "acars/aircraft/xplane_learning.hpp"
#include "acars/common/clock.hpp"
#include "acars/common/json.hpp"
#include "acars/crewcentre/crew_centre.hpp"
#include "acars/crewcentre/store.hpp"
#include "acars/flight/loop/filing_errors.hpp"
#include "acars/sim/sources.hpp"
#include "acars/tracking/tracker.hpp"

namespace acars::flight {

// One English line for the pilot (the flight loop's log).
using LineLog = std::function<void(const std::string& line)>;

// Attempts at filing, and the wait before attempt n + 1 (n x kFilingWaitS).
inline constexpr int kFilingAttempts = 5;
inline constexpr double kFilingWaitS = 5;
inline constexpr std::size_t kNotesMaxChars = 2000;

namespace detail {
// Writes the PIREP into the outbox (into the failed folder when `failed` gives the reason)
// under the client's address; a successful write clears the saved flight. Gives the file's
// path, or nothing after a failed write, whose reason the store keeps as its keep_problem.
std::optional<std::filesystem::path> keep(crewcentre::Store& store,
                                          const tracking::Booking& booking,
                                          const crewcentre::CrewCentre& client, const Json& pirep,
                                          const std::optional<std::string>& failed = std::nullopt);

// The reason of the last failed write as a short text ("the disk is full", "SystemFailure: ...",
// "unknown error"), at most 200 characters.
std::string keep_problem(const crewcentre::Store& store);
}  // namespace detail

// Sends the PIREPs saved earlier and tells the pilot what is left to do by hand.
crewcentre::FlushReport send_saved_pireps(crewcentre::Store& store, crewcentre::CrewCentre& client,
                                          const LineLog& log = {});

namespace detail {
// " (take-off 12,345, landing 9,876, block on 9,500 kg)" from the fuel figures known; "" when none.
std::string fuel_readings(const tracking::FlightTracker& tracker);
}  // namespace detail

// The pilot's notes as they go into the PIREP: trimmed and cut; empty when there are none.
std::string pirep_notes(const std::string& notes);

// The flight's readers and reports that completion takes into the PIREP's `setup` block; each
// reader it takes a block from is closed right after. Absent parts are simply not there.
struct CompletionParts {
  aircraft::Feed* pmdg = nullptr;
  aircraft::Runner* runner = nullptr;
  // The X-Plane or FSUIPC learning, and the MSFS input-event learning.
  aircraft::Learning* learning = nullptr;
  aircraft::Learning* input_learning = nullptr;
  // The aircraft package's version for an MSFS discovery; may be empty.
  std::function<std::string(const std::string& aircraft)> version_for;
  // Heard switch events [switch, word, phase word], at most 60.
  Json heard = Json::array();
  aircraft::Readers* readers = nullptr;
  // The data cross-check's result, when one ran and gave one.
  std::optional<Json> datacheck;
  aircraft::Watcher* lvars = nullptr;
  // The pilot's notes.
  std::function<std::string()> notes;
};

// The complete PIREP of the parked flight on `source`: the tracker's record, the `setup`
// block, `demo`, cleaned, then the notes. Logs the arrival line.
Json complete_pirep(const tracking::FlightTracker& tracker, sim::Source& source,
                    CompletionParts& parts, const LineLog& log);

// What filing needs of the flight loop.
struct FilingHooks {
  LineLog log;
  // Takes the line of the filed PIREP ("PIREP #9001 filed: accepted, 100 points."); empty
  // gives it to `log`.
  LineLog filed;
  // Closes the flight's log once the outcome is known.
  std::function<void()> close_log;
  // Set to stop between attempts; the waits wake on it. May be null (waits on `clock`).
  StopFlag* stop = nullptr;
  // The front end's own stop question, asked between attempts and through the waits.
  std::function<bool()> should_stop;
};

// Files the completed PIREP of `booking`. Gives the crew centre's answer; throws the crew
// centre's ApiError for a refusal (the PIREP then sits in the failed folder), PirepQueued when
// it waits in the outbox, and Failure when it could neither be filed nor saved.
Json file_flight(crewcentre::Store& store, crewcentre::CrewCentre& client,
                 const tracking::Booking& booking, Json pirep, const FilingHooks& hooks);

}  // namespace acars::flight
