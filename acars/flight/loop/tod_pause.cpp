/*
 * Pauses the simulator once at the top of descent on flights booked as offline. due judges each
 * sample against the tracker's phase and the distance to the arrival, and marks the tracker the
 * moment it says yes; pause then sends the command in the way the connected simulator needs. The
 * result of pause does not change that mark, so a failed pause is not tried again by due.
 */
#include "acars/flight/loop/tod_pause.hpp"

#include <algorithm>

#include "acars/common/text.hpp"
#include "acars/flight/loop/source_wrappers.hpp"
#include "acars/sim/simconnect_block.hpp"
#include "acars/sim/uipc.hpp"
#include "acars/sim/xplane_link.hpp"
#include "acars/sim/xplane_udp.hpp"
#include "acars/tracking/constants.hpp"
#include "acars/tracking/tracker_types.hpp"

namespace acars::flight::tod_pause {

using tracking::Phase;

bool offline(const tracking::Booking& booking) {
  // A booking without a network does not count as offline. The word is trimmed and lower-cased
  // first, so the entries of kOffline must be lower case to match.
  if (!booking.network()) return false;
  const std::string word = ascii_lower(strip(*booking.network()));
  return std::find(kOffline.begin(), kOffline.end(), word) != kOffline.end();
}

namespace {

// The arrival's elevation, 0 without a finite one.
double arrival_elevation(const tracking::Booking& booking) {
  return booking.arrival() ? booking.arrival()->elevation_ft.value_or(0) : 0;
}

}  // namespace

bool due(tracking::FlightTracker& tr, const tracking::Snapshot& s,
         const tracking::Booking& booking) {
  if (tr.tod_paused() || tr.online_seen() || !offline(booking)) return false;
  if (s.on_ground || s.paused.value_or(false)) return false;
  bool now = false;
  // Catches a descent begun before the cruise test below was met. Requiring an earlier cruise
  // keeps out a descent during the climb.
  if (tr.phase() == Phase::kDescent && tr.cruised()) {
    now = !tr.far_out(s);
  } else if (tr.phase() == Phase::kCruise && tr.arrival()) {
    const double nm = tracking::distance_nm(s.lat, s.lon, tr.arrival()->lat, tr.arrival()->lon);
    // At 36,000 ft with the arrival at 1,000 ft the height is 35,000 ft, so the limit is 35 times
    // kTodNmPer1000Ft. Below the arrival's elevation the height counts as 0, not negative.
    const double height = std::max(0.0, s.altitude_ft - arrival_elevation(booking));
    now = nm <= height / 1000.0 * tracking::kTodNmPer1000Ft;
  }
  if (now) tr.set_tod_paused(true);
  return now;
}

// True means the command was handed over without an error, not that the simulator was seen to
// pause. An unsupported simulator, a missing link and an exception all give false.
bool pause(sim::Source& source) {
  try {
    sim::Source& inner = simulator(source);
    const std::string code = inner.simulator_code();
    if (code == "xplane") {
      sim::XplaneLink* link = inner.xplane_link();
      return link && sim::send_to_xplane(*link, sim::cmnd("sim/operation/pause_on"));
    }
    if (code == "fsuipc") {
      // Only through the program's own client: the package is a backup, never written to.
      sim::FsuipcLink* link = inner.fsuipc_link();
      // The cast fails for any other FSUIPC client, and then nothing is written.
      auto* own = link ? dynamic_cast<sim::UIPC*>(&link->ipc()) : nullptr;
      if (!own) return false;
      own->write({{kPauseOffset, 'H', sim::Value{std::int64_t{1}}}});
      return true;
    }
    if (code == "msfs") {
      sim::SimconnectView* link = inner.simconnect_view();
      return link != nullptr && link->aq().pause();
    }
    return false;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace acars::flight::tod_pause
