#pragma once
// The cabin-announcement cues: the cue table, the backfill of cues a late-joined flight has
// already passed, and the scheduler that decides for every sample which cue is due.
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

namespace acars::tracking {
class FlightTracker;
}

namespace acars::cabin {

// What the cabin front does with one cue; 0 is never an action.
enum class CueAction : std::uint8_t {
  kPlay = 1,
  kCancel,
  kHold,
  kRelease,
};

// The word of an action: "play", "cancel", "hold", "release"; "" for no action.
std::string_view cue_action_text(CueAction action) noexcept;

// The English caption of a cue name; an unknown name reads as its words, first letter capital.
std::string caption_of(std::string_view name);

// One instruction for the cabin front.
struct Cue {
  CueAction action = CueAction::kPlay;
  // The cue name; empty for hold and release.
  std::string name;
  // For play: the seconds within which the player must start it, or none.
  std::optional<double> ttl_s;
  // For play: cut what plays and go first.
  bool interrupt = false;
  // For cancel: also cut the cue if it is playing now.
  bool stop = false;
  std::string caption() const { return caption_of(name); }
  friend bool operator==(const Cue&, const Cue&) = default;
};

// A sound pack's delays, cue name to seconds.
using CueDelays = std::map<std::string, double, std::less<>>;

// The cue table lives with the tracker, which backfills the cues of a late-joined flight.
using tracking::CuePhase;
using tracking::kCues;

// The events that end cues.
enum class CueEvent : std::uint8_t {
  kBlockOff = 1,
  kTaxiOut,
  kTakeoffRoll,
  kTopOfDescent,
  kApproach,
  kTouchdown,
  kParked,
};

// The rest of a cue's row: caption, deadline after the due time, the event that ends it and
// whether that event also cuts it while it plays.
struct CueRule {
  std::string_view cue;
  std::string_view caption;
  std::optional<double> ttl_s;
  std::optional<CueEvent> until;
  bool stopped_at_until = false;
};

inline constexpr std::array<CueRule, 13> kCaptions = {{
    {"boarding", "Boarding announcement", std::nullopt, CueEvent::kBlockOff, true},
    {"doors_closed", "Doors closed", std::nullopt, std::nullopt, false},
    {"pushback", "Pushback", 120.0, std::nullopt, false},
    {"safety", "Safety demonstration", std::nullopt, CueEvent::kTakeoffRoll, true},
    {"takeoff_seats", "Cabin crew, seats for take-off", std::nullopt, std::nullopt, false},
    {"after_takeoff", "After take-off", 600.0, std::nullopt, false},
    {"cruise", "Welcome from the flight deck", std::nullopt, CueEvent::kTopOfDescent, true},
    {"top_of_descent", "Top of descent", 600.0, std::nullopt, false},
    {"descent_10k", "Prepare the cabin for landing", std::nullopt, CueEvent::kApproach, false},
    {"approach", "Cabin crew, seats for landing", std::nullopt, CueEvent::kTouchdown, false},
    {"go_around", "Go-around", 180.0, std::nullopt, false},
    {"arrival", "Welcome to your destination", std::nullopt, std::nullopt, false},
    {"gate", "Disembarking", 300.0, std::nullopt, false},
}};

constexpr bool same_cue_order() {
  for (std::size_t i = 0; i < kCues.size(); ++i)
    if (kCues[i].cue != kCaptions[i].cue) return false;
  return true;
}
static_assert(same_cue_order(), "the caption table follows the cue table's order");

inline constexpr double kMinGapS = 10;
inline constexpr int kMaxGoArounds = 2;
inline constexpr double kTenKFt = 10'000;
inline constexpr double kHysteresisFt = 300;
inline constexpr double kSeatsLandingAglFt = 2'000;
inline constexpr int kFrozenSamples = 3;
inline constexpr double kDefaultTtl = 900;
// A waiting cue must start this soon after the event that makes it late (taxi-out, lift-off,
// parking).
inline constexpr double kLateTtl = 60;

// The cues, in table order, whose phase lies strictly before `phase`; the go-around never.
// Empty for preflight. Never fails.
std::vector<std::string> backfill(tracking::Phase phase);

// What the flight loop asks of the cue scheduler of one flight.
class CueScheduler {
 public:
  virtual ~CueScheduler() = default;
  // The cues due now for this sample and its moments; reads and extends the tracker's
  // `cues_played`. Throws only on a fault of its own.
  virtual std::vector<Cue> update(const tracking::Snapshot& sample,
                                  const std::vector<std::string>& moments) = 0;
};

// A scheduler for a flight without cabin sounds: no cue is ever due.
class NoCueScheduler final : public CueScheduler {
 public:
  std::vector<Cue> update(const tracking::Snapshot&, const std::vector<std::string>&) override {
    return {};
  }
};

// The cue scheduler of one tracked flight, on the tracking worker's thread only. Keeps the
// played cues in the tracker's `cues_played`, so that they are saved with the flight.
class CueTracker final : public CueScheduler {
 public:
  // `delays`: the pack's cue delays; only values from 0 to 600 s are kept.
  CueTracker(tracking::FlightTracker& tracker, const std::optional<CueDelays>& delays);
  std::vector<Cue> update(const tracking::Snapshot& sample,
                          const std::vector<std::string>& moments) override;
  // The tracker's played list.
  const std::vector<std::string>& played() const;

 private:
  struct Pending {
    std::string name;
    double due;
    std::optional<double> deadline;
  };

  std::vector<std::string>& played_list();
  void trigger(std::string_view name, double now);
  void event(CueEvent what, double now, std::vector<Cue>& out);
  void late(std::string_view name, double now);
  void release(double now, bool flushing, std::vector<Cue>& out);
  void crossings(const tracking::Snapshot& s);
  bool done_already(std::string_view name);

  tracking::FlightTracker& tracker;
  CueDelays delays;
  std::vector<Pending> pending;
  std::optional<double> last_release;
  bool held = false;
  bool skipping = false;
  bool climb_armed = false;
  bool descent_armed = false;
  bool seats_armed = false;
  int frozen = 0;
  std::optional<tracking::Snapshot> previous;
  bool block_off_seen = false;
  bool fresh = false;
  bool first_handled = false;
};

}  // namespace acars::cabin
