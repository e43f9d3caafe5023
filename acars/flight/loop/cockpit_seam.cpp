/*
 * Overlays the host's flight figures on this pilot's own samples while the cockpit follows a
 * flight. Each read keeps a little state for the next: the last airborne vertical speed, the
 * ground state, and the last position not marked as placed.
 */
#include "acars/flight/loop/cockpit_seam.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "acars/tracking/constants.hpp"
#include "acars/tracking/tracker_types.hpp"

namespace acars::flight {

FollowingSource::FollowingSource(std::shared_ptr<sim::Source> source,
                                 std::shared_ptr<Cockpit> cockpit)
    : SourceWrapper(std::move(source)), cockpit_(std::move(cockpit)) {}

std::optional<sim::Snapshot> FollowingSource::read() {
  auto sample = SourceWrapper::read();
  if (!sample) return sample;
  const auto host = cockpit_ ? cockpit_->following_flight() : std::nullopt;
  // Without a full set of eight figures the sample passes unchanged. Clearing these two makes the
  // next following start a new placement window and keeps an old ground state from looking like a
  // landing.
  if (!host || host->size() < 8) {
    host_on_ground_.reset();
    started_.reset();
    return sample;
  }
  if (!started_) started_ = sample->t;
  const std::vector<double>& f = *host;
  const bool on_ground = f[7] >= 0.5;
  // X-Plane gives no touchdown rate: the last airborne vertical speed stands in for it.
  if (f[5] != 0) {
    // The sign is normalised: 180 and -180 both give -180.
    touchdown_ = -std::abs(f[5]);
  } else if (!on_ground) {
    airborne_vs_ = f[0];
  } else if (host_on_ground_ == false) {
    // Runs only on the change from air to ground, as an unset state does not equal false. A last
    // speed of -240 gives -240; a climb or no value gives 0.
    touchdown_ = airborne_vs_ && *airborne_vs_ < 0 ? *airborne_vs_ : 0.0;
  }
  host_on_ground_ = on_ground;

  sim::Snapshot out = *sample;
  out.vs_fpm = on_ground ? 0.0 : f[0];
  out.ias_kt = f[1];
  out.groundspeed_kt = f[2];
  out.g_force = f[3];
  out.agl_ft = f[4];
  out.pressure_alt_ft = f[6];
  out.on_ground = on_ground;
  out.touchdown_vs_fpm = touchdown_;
  if (f.size() > 8) out.engines_running = f[8] >= 0.5;

  // A host record exists only if cockpit_ is not null, so the call needs no check.
  if (out.t - *started_ < kPlacedS && last_unplaced_ && cockpit_->extras_on()) {
    const Unplaced& last = *last_unplaced_;
    const double speed =
        std::max({last.groundspeed_kt, out.groundspeed_kt, tracking::kJumpMinSpeedKt});
    // Knots times seconds over 3600 gives nautical miles: 360 kt for 2 s is 0.2, before the factor
    // and margin. Gaps under a second count as one.
    const double reach = speed * tracking::kJumpFactor * std::max(out.t - last.t, 1.0) / 3600.0 +
                         tracking::kJumpMarginNm;
    out.placed = tracking::distance_nm(last.lat, last.lon, out.lat, out.lon) > reach;
  }
  // A placed sample is not stored, so the following ones are still measured from the position
  // before the jump.
  if (!out.placed) last_unplaced_ = Unplaced{out.t, out.lat, out.lon, out.groundspeed_kt};
  return out;
}

}  // namespace acars::flight
