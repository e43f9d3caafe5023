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
inline constexpr std::array<CuePhase, 13> CUES = {{
    {"boarding", tracking::Phase::BOARDING},
    {"doors_closed", tracking::Phase::PUSHBACK},
    {"pushback", tracking::Phase::PUSHBACK},
    {"safety", tracking::Phase::TAXI_OUT},
    {"takeoff_seats", tracking::Phase::TAKEOFF},
    {"after_takeoff", tracking::Phase::CLIMB},
    {"cruise", tracking::Phase::CRUISE},
    {"top_of_descent", tracking::Phase::DESCENT},
    {"descent_10k", tracking::Phase::DESCENT},
    {"approach", tracking::Phase::APPROACH},
    {"go_around", std::nullopt},
    {"arrival", tracking::Phase::TAXI_IN},
    {"gate", tracking::Phase::ARRIVED},
}};

}  // namespace acars::tracking
