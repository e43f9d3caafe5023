#pragma once
// Pausing the simulator at the top of descent (and on the pilot's phone) for flights
// booked offline.
#include <array>
#include <string_view>

#include "acars/common/json.hpp"
#include "acars/sim/sources.hpp"
#include "acars/tracking/snapshot.hpp"
#include "acars/tracking/tracker.hpp"

namespace acars::flight::tod_pause {

// Network values of an offline booking (compared trimmed and in lower case).
inline constexpr std::array<std::string_view, 2> kOffline{"", "offline"};

// The FSUIPC offset that pauses the simulator when 1 is written to it (unsigned 16-bit).
inline constexpr int kPauseOffset = 0x0262;

// The booking flies offline: its `network` is a text in OFFLINE. A missing or non-text
// network is not offline.
bool offline(const tracking::Booking& booking);

// True once per flight at the top of descent of an offline flight that the crew centre has
// not seen online; sets the tracker's `tod_paused` when it answers true.
bool due(tracking::FlightTracker& tracker, const tracking::Snapshot& sample,
         const tracking::Booking& booking);

// Asks the simulator behind `source` to pause; false when it could not be asked (another
// simulator, or any operating-system or connection error). Never throws.
bool pause(sim::Source& source);

}  // namespace acars::flight::tod_pause
