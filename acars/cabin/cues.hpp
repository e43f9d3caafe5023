#pragma once
// The cabin-announcement cues: the cue table's phases, the backfill of cues a late-joined
// flight has already passed, and the seam of the scheduler that decides which cue is due.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acars/tracking/cue_table.hpp"
#include "acars/tracking/snapshot.hpp"
#include "acars/tracking/tracker_types.hpp"

namespace acars::cabin {

// What the cabin front does with one cue; 0 is never an action.
enum class CueAction : std::uint8_t {
  play = 1,
  cancel,
  hold,
  release,
};

// The word of an action: "play", "cancel", "hold", "release"; "" for no action.
std::string_view cue_action_text(CueAction action) noexcept;

// One instruction for the cabin front.
struct Cue {
  CueAction action = CueAction::play;
  // The cue name; empty for hold and release.
  std::string name;
  // For play: the seconds within which the player must start it, or none.
  std::optional<double> ttl_s;
  // For play: cut what plays and go first.
  bool interrupt = false;
  // For cancel: also cut the cue if it is playing now.
  bool stop = false;
  friend bool operator==(const Cue&, const Cue&) = default;
};

// A sound pack's delays, cue name to seconds.
using CueDelays = std::map<std::string, double, std::less<>>;

// The cue table lives with the tracker, which backfills the cues of a late-joined flight.
using tracking::CuePhase;
using tracking::CUES;

// The cues, in table order, whose phase lies strictly before `phase`; the go-around never.
// Empty for preflight. Never fails.
std::vector<std::string> backfill(tracking::Phase phase);

// The scheduler of one tracked flight.
class CueTracker {
 public:
  virtual ~CueTracker() = default;
  // The cues due now for this sample and its moments; reads and extends the tracker's
  // `cues_played`. Throws only on a fault of its own.
  virtual std::vector<Cue> update(const tracking::Snapshot& sample,
                                  const std::vector<std::string>& moments) = 0;
};

// A scheduler for a flight without cabin sounds: no cue is ever due.
class NoCueTracker final : public CueTracker {
 public:
  std::vector<Cue> update(const tracking::Snapshot&, const std::vector<std::string>&) override {
    return {};
  }
};

}  // namespace acars::cabin
