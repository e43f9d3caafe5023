#pragma once
// The cabin's cues in table order with the flight phase each belongs to. Kept here, below
// the cabin library, because the tracker backfills the cues a late-joined flight passed.
#include <array>
#include <optional>
#include <string_view>

#include "acars/tracking/tracker_types.hpp"

namespace acars::tracking {

// One cue of the table and the phase it belongs to (none for the go-around).
struct CuePhase {
  std::string_view cue;
  std::optional<tracking::Phase> phase;
};

// The cues in table order (also the tie-break order) with their phases.
inline constexpr std::array<CuePhase, 13> kCues = {{
    {"boarding", tracking::Phase::kBoarding},
    {"doors_closed", tracking::Phase::kPushback},
    {"pushback", tracking::Phase::kPushback},
    {"safety", tracking::Phase::kTaxiOut},
    {"takeoff_seats", tracking::Phase::kTakeoff},
    {"after_takeoff", tracking::Phase::kClimb},
    {"cruise", tracking::Phase::kCruise},
    {"top_of_descent", tracking::Phase::kDescent},
    {"descent_10k", tracking::Phase::kDescent},
    {"approach", tracking::Phase::kApproach},
    {"go_around", std::nullopt},
    {"arrival", tracking::Phase::kTaxiIn},
    {"gate", tracking::Phase::kArrived},
}};

}  // namespace acars::tracking
