#pragma once
// Working fields of the track and the sampling hints; the tracker holds one as `track_`.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "acars/common/json.hpp"
#include "acars/tracking/snapshot.hpp"
#include "acars/tracking/tracker_fwd.hpp"
#include "acars/tracking/tracker_types.hpp"

namespace acars::tracking {

class TrackPart {
 public:
  // Moves the stored sample time onto a new sample clock.
  void shift_times(double shift_s) noexcept {
    if (track_t_) *track_t_ += shift_s;
  }

  // A track point when due (a step of feed); `changed`: the phase changed in this feed.
  void step(TrackerCore& core, const Snapshot& s, bool changed);
  // The flight loop should sample every kFastSampleS now.
  bool wants_fast_samples(const TrackerCore& core, const Parts& parts) const noexcept;
  // The rule checks on switches are near; add-on readers refresh more often.
  bool switches_checked_soon(const TrackerCore& core) const noexcept;

  // ---- read by the other parts, the tracker and the tests
  const std::optional<double>& track_t() const noexcept { return track_t_; }

 private:
  friend struct StateTable;
  friend class FlightTracker;
  friend struct TrackerProbe;

  // Sample time of the last recorded point (saved; moves on a resume).
  std::optional<double> track_t_;
};

// One point of the flight's track, as the PIREP and the saved state carry it.
struct TrackPoint {
  // Wall time, ISO 8601 UTC; empty when the clock was outside the calendar.
  std::optional<std::string> at;
  // Degrees to 5 decimals.
  double lat = 0, lon = 0;
  std::int64_t altitude_ft = 0;
  // 0 when the ground speed was not read.
  std::int64_t groundspeed_kt = 0;
  std::optional<std::int64_t> vs_fpm, ias_kt, fuel_kg;
  Phase phase = Phase::kPreflight;
  // Degrees to 1 decimal; flap ratio to 2 decimals.
  std::optional<double> pitch, bank, flaps;
  // 1 gear down, 0 gear up.
  std::optional<std::int64_t> gear;
  std::optional<std::int64_t> agl_ft, heading;
  // A saved point of another shape (an older file, a hand-made state), kept and written back as it
  // came.
  std::optional<Json> other;

  // The record: the 15 keys at, lat, lon, altitude_ft, groundspeed_kt, vs_fpm, ias_kt, fuel_kg,
  // phase, pitch, bank, flaps, gear, agl_ft, heading in this order; empty values as null.
  Json to_json() const&;
  // The same, the texts moved into the record (the saved state's copy of the track).
  Json to_json() &&;
  // The record's text, byte for byte to_json's, written straight.
  void write(JsonWriter& w) const;
  // The point of a record in that shape, numbers in the forms to_json writes; any other
  // record is kept in `other`.
  static TrackPoint from_json(const Json& j);
  friend bool operator==(const TrackPoint&, const TrackPoint&) = default;
};

// The track point of sample `s` in `phase`, recorded at wall time `wall`. Empty when the
// position or altitude is not finite.
std::optional<TrackPoint> track_point(const Snapshot& s, Phase phase, double wall);

// The thinned list: a point stays when it is the first, changes phase, has no readable time
// (or follows a kept one without), or comes 30 s after the last kept one; when that keeps
// more than three quarters, every other point plus every phase change instead. The same
// rule over track records in JSON.
std::vector<TrackPoint> thin_points(const std::vector<TrackPoint>& points);
std::vector<Json> thin_points(const std::vector<Json>& points);

}  // namespace acars::tracking
