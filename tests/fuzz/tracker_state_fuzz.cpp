// Feeds damaged and random saved flights to the tracker's rebuild: it either gives a whole
// tracker or declines with one of its three failures, never anything else.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "acars/common/errors.hpp"
#include "acars/common/json.hpp"
#include "acars/tracking/tracker.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using acars::tracking::FlightTracker;
  acars::Json state;
  try {
    state = acars::parse_json(std::string_view(reinterpret_cast<const char*>(data), size), 64);
  } catch (const acars::BadValue&) {
    return 0;
  }
  std::unique_ptr<FlightTracker> tr;
  try {
    tr = FlightTracker::from_state(state, [] { return 1777636800.0; });
  } catch (const acars::MissingKey&) {
    return 0;
  } catch (const acars::BadValue&) {
    return 0;
  } catch (const acars::WrongType&) {
    return 0;
  }
  // A rebuilt tracker saves again and takes its first sample (the rebase) without failing.
  (void)acars::to_text(tr->to_state());
  (void)tr->resume_point();
  if (tr->last()) {
    acars::tracking::Snapshot s = *tr->last();
    s.t += 1;
    tr->feed(s);
    (void)acars::to_text(tr->to_state());
  }
  return 0;
}
