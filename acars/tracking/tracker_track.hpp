#pragma once
// Working fields of the track and the sampling hints; the tracker holds one as `_track`.
#include <optional>
#include <string>
#include <vector>

#include "acars/common/json.hpp"
#include "acars/tracking/snapshot.hpp"
#include "acars/tracking/tracker_types.hpp"

namespace acars::tracking {

struct TrackWork {
  // Sample time of the last recorded point (saved; moves on a resume).
  std::optional<double> _track_t;

  void shift_times(double shift_s) noexcept {
    if (_track_t) *_track_t += shift_s;
  }
};

// The track point of sample `s` in `phase`, recorded at wall time `wall`: the 14 keys at,
// lat, lon, altitude_ft, groundspeed_kt, vs_fpm, ias_kt, fuel_kg, phase, pitch, bank, flaps,
// gear, agl_ft, heading in this order. Empty when the position or altitude is not finite.
std::optional<Json> track_point(const Snapshot& s, Phase phase, double wall);

// The thinned list: a point stays when it is the first, changes phase, has no readable time
// (or follows a kept one without), or comes 30 s after the last kept one; when that keeps
// more than three quarters, every other point plus every phase change instead.
std::vector<Json> thin_points(const std::vector<Json>& points);

}  // namespace acars::tracking
