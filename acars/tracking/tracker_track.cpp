// The track and the sampling hints.
#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <type_traits>
#include <utility>

#include "acars/common/clock.hpp"
#include "acars/common/numbers.hpp"
#include "acars/tracking/tracker_helpers.hpp"
#include "acars/tracking/tracker_parts.hpp"

namespace acars::tracking {

using detail::whole_or_empty;

namespace {

// Only an object with a text under "at" has a time; anything else gives empty, and thin then keeps
// the point because it can't judge its age.
std::optional<double> point_time(const Json& p) {
  if (!p.is_object()) return std::nullopt;
  auto it = p.find("at");
  if (it == p.end() || !it->is_string()) return std::nullopt;
  return parse_iso_utc(it->get_ref<const std::string&>());
}

// The static null gives the returned reference something that outlives the call. A record without
// a phase therefore equals another without one, and also one whose phase is an explicit null.
// Otherwise the reference points into `p`, which must stay alive while it is used.
const Json& point_phase(const Json& p) {
  static const Json kNull = nullptr;
  if (!p.is_object()) return kNull;
  auto it = p.find("phase");
  return it == p.end() ? kNull : *it;
}

// With `other` set, the typed fields hold only their defaults, so the time has to come from the
// kept JSON.
std::optional<double> point_time(const TrackPoint& p) {
  if (p.other) return point_time(*p.other);
  return p.at ? parse_iso_utc(*p.at) : std::nullopt;
}

bool same_phase(const Json& a, const Json& b) { return point_phase(a) == point_phase(b); }

// A kept record compares by its JSON phase value, as the same record in JSON would.
bool same_phase(const TrackPoint& a, const TrackPoint& b) {
  if (!a.other && !b.other) return a.phase == b.phase;
  // For a mixed pair the typed phase is turned into its text, so a kept record with "climb" equals
  // a typed point in Phase::kClimb.
  auto value = [](const TrackPoint& p) {
    return p.other ? point_phase(*p.other) : Json(std::string(phase_text(p.phase)));
  };
  return value(a) == value(b);
}

// Collects the indexes the time rule would keep, then decides whether that shrinks the list
// enough; points are copied only for the rule that wins. Both rules keep index 0, so the first
// point of a track survives repeated thinning.
template <class Point>
std::vector<Point> thin(const std::vector<Point>& points) {
  const std::size_t n = points.size();
  std::vector<std::size_t> kept;
  kept.reserve(n);
  std::optional<double> last_kept;
  bool last_had_time = true;
  for (std::size_t i = 0; i < n; ++i) {
    const auto at = point_time(points[i]);
    // The phase is compared with the direct neighbour, not with the last kept point, so the first
    // point of a new phase stays even when the points before it were dropped. With points 10 s
    // apart in one phase, those at 0, 30 and 60 s stay.
    const bool keep = i == 0 || !same_phase(points[i], points[i - 1]) || !at || !last_had_time ||
                      (last_kept && *at - *last_kept >= kThinS);
    if (!keep) continue;
    kept.push_back(i);
    // A kept point without a time clears `last_kept`, leaving no base for measuring the gap; the
    // flag below makes the next point stay and start a new base.
    last_kept = at;
    last_had_time = at.has_value();
  }
  std::vector<Point> out;
  // Whole-number form of kept <= 3/4 of n: of 100 points, 75 kept passes (300 <= 300) and 76 does
  // not. An empty list passes too and returns empty.
  if (kept.size() * 4 <= n * 3) {
    out.reserve(kept.size());
    for (std::size_t i : kept) out.push_back(points[i]);
    return out;
  }
  out.reserve(n / 2 + 1);
  // Reached when the points are already far apart. Ten points 40 s apart in one phase all pass the
  // time rule (40 > 30), so this keeps indexes 0, 2, 4, 6 and 8 and the list still shrinks.
  for (std::size_t i = 0; i < n; ++i)
    if (i % 2 == 0 || (i > 0 && !same_phase(points[i], points[i - 1]))) out.push_back(points[i]);
  return out;
}

template <class T>
Json opt_value(const std::optional<T>& x) {
  return x ? Json(*x) : Json(nullptr);
}

// The order is part of the saved form: typed_point compares keys by position and to_json appends
// them in this order.
constexpr std::array<std::string_view, 15> kPointKeys = {
    "at",    "lat",   "lon",  "altitude_ft", "groundspeed_kt", "vs_fpm", "ias_kt",  "fuel_kg",
    "phase", "pitch", "bank", "flaps",       "gear",           "agl_ft", "heading",
};

// Each member of a point's record with its key's place in kPointKeys, in that order: the one
// list the reader, the record and its text walk.
template <class Point, class Put>
void each_value(Point& p, Put&& put) {
  // The number alone ties a member to its key, so a new member needs its key at the same index in
  // kPointKeys. `Point` may be const, which lets the same walk fill a point, move from it or only
  // read it.
  put(0, p.at);
  put(1, p.lat);
  put(2, p.lon);
  put(3, p.altitude_ft);
  put(4, p.groundspeed_kt);
  put(5, p.vs_fpm);
  put(6, p.ias_kt);
  put(7, p.fuel_kg);
  put(8, p.phase);
  put(9, p.pitch);
  put(10, p.bank);
  put(11, p.flaps);
  put(12, p.gear);
  put(13, p.agl_ft);
  put(14, p.heading);
}

// The typed point of a record in the shape to_json writes; empty for anything else.
std::optional<TrackPoint> typed_point(const Json& j) {
  // The size check comes first because `entry` below indexes by position and would otherwise run
  // past the end of a shorter record.
  if (!j.is_object() || j.size() != kPointKeys.size()) return std::nullopt;
  const auto& fields = j.get_ref<const Json::object_t&>();
  auto entry = [&](std::size_t i) -> const auto& {
    return *(fields.begin() + static_cast<std::ptrdiff_t>(i));
  };
  // The same keys in another order are refused, since writing the typed point back would reorder
  // the record.
  for (std::size_t i = 0; i < kPointKeys.size(); ++i)
    if (entry(i).first != kPointKeys[i]) return std::nullopt;
  TrackPoint p;
  // The walk can't stop early, so a mismatch is noted here and the half-filled point is dropped at
  // the end.
  bool ok = true;
  each_value(p, [&](std::size_t i, auto& out) {
    using M = std::decay_t<decltype(out)>;
    const Json& v = entry(i).second;
    if constexpr (std::is_same_v<M, std::optional<std::string>>) {
      if (v.is_string())
        out = v.get<std::string>();
      else if (!v.is_null())
        ok = false;
    } else if constexpr (std::is_same_v<M, Phase>) {
      const auto phase =
          v.is_string() ? phase_from_text(v.get_ref<const std::string&>()) : std::nullopt;
      if (phase)
        out = *phase;
      else
        ok = false;
    } else if constexpr (std::is_same_v<M, double> || std::is_same_v<M, std::optional<double>>) {
      // A whole number such as 5 in a real field is refused: as a double it would no longer be
      // written back in the form it came in. Null passes only for the optional members, so `lat`
      // and `lon` need a value.
      if (v.is_number_float())
        out = v.get<double>();
      else if (!(std::is_same_v<M, std::optional<double>> && v.is_null()))
        ok = false;
    } else {
      // A member of a new type stops the build here until it gets a branch of its own.
      static_assert(std::is_same_v<M, std::int64_t> ||
                    std::is_same_v<M, std::optional<std::int64_t>>);
      if (auto n = opt_int(j, kPointKeys[i]))
        out = *n;
      else if (!(std::is_same_v<M, std::optional<std::int64_t>> && v.is_null()))
        ok = false;
    }
  });
  if (!ok) return std::nullopt;
  return p;
}

}  // namespace

// The copy is a temporary, so this picks the && overload below, which may then move the texts out
// without touching the original.
Json TrackPoint::to_json() const& { return TrackPoint(*this).to_json(); }

Json TrackPoint::to_json() && {
  if (other) return std::move(*other);
  Json j = Json::object();
  // Appending straight to the object's storage does no search for an existing key, which works
  // because the names in kPointKeys are distinct.
  auto& f = j.get_ref<Json::object_t&>();
  f.reserve(kPointKeys.size());
  each_value(*this, [&f](std::size_t i, auto&& v) {
    using V = std::decay_t<decltype(v)>;
    const std::string key(kPointKeys[i]);
    if constexpr (std::is_same_v<V, std::optional<std::string>>)
      f.emplace_back(key, v ? Json(std::move(*v)) : Json(nullptr));
    else if constexpr (std::is_same_v<V, Phase>)
      f.emplace_back(key, std::string(phase_text(v)));
    else if constexpr (std::is_same_v<V, std::optional<double>> ||
                       std::is_same_v<V, std::optional<std::int64_t>>)
      f.emplace_back(key, opt_value(v));
    else
      f.emplace_back(key, v);
  });
  return j;
}

void TrackPoint::write(JsonWriter& w) const {
  if (other) {
    w.value(*other);
    return;
  }
  w.begin_object();
  // The branches mirror those of to_json, with reals and whole numbers written by separate calls.
  // A change to one function needs the same change in the other, or the two texts drift apart.
  each_value(*this, [&w](std::size_t i, const auto& v) {
    using V = std::decay_t<decltype(v)>;
    w.key(kPointKeys[i]);
    if constexpr (std::is_same_v<V, std::optional<std::string>>) {
      if (v)
        w.text(*v);
      else
        w.null();
    } else if constexpr (std::is_same_v<V, Phase>) {
      w.text(phase_text(v));
    } else if constexpr (std::is_same_v<V, std::optional<double>>) {
      if (v)
        w.real(*v);
      else
        w.null();
    } else if constexpr (std::is_same_v<V, std::optional<std::int64_t>>) {
      if (v)
        w.whole(*v);
      else
        w.null();
    } else if constexpr (std::is_same_v<V, double>) {
      w.real(v);
    } else {
      static_assert(std::is_same_v<V, std::int64_t>);
      w.whole(v);
    }
  });
  w.end_object();
}

TrackPoint TrackPoint::from_json(const Json& j) {
  if (auto p = typed_point(j)) return std::move(*p);
  // The typed fields stay at their defaults here, so code reading a point must look at `other`
  // first.
  TrackPoint kept;
  kept.other = j;
  return kept;
}

std::optional<TrackPoint> track_point(const Snapshot& s, Phase phase, double wall) {
  // `rounded` gives empty for a value that is not finite, so one check below covers position and
  // altitude.
  auto lat = rounded(s.lat, 5), lon = rounded(s.lon, 5);
  const auto altitude = whole_or_empty(s.altitude_ft);
  if (!lat || !lon || !altitude) return std::nullopt;
  TrackPoint p;
  if (std::isfinite(wall)) {
    try {
      p.at = iso_utc(wall);
    } catch (...) {
      // A clock far outside the calendar leaves the point without its time.
    }
  }
  p.lat = *lat;
  p.lon = *lon;
  p.altitude_ft = *altitude;
  p.groundspeed_kt = whole_or_empty(s.groundspeed_kt).value_or(0);
  p.vs_fpm = whole_or_empty(s.vs_fpm);
  p.ias_kt = whole_or_empty(s.ias_kt);
  p.fuel_kg = whole_or_empty(s.fuel_kg);
  p.phase = phase;
  p.pitch = rounded(s.pitch_deg, 1);
  p.bank = rounded(s.bank_deg, 1);
  p.flaps = rounded(s.flaps, 2);
  if (s.gear_down) p.gear = *s.gear_down ? 1 : 0;
  p.agl_ft = whole_or_empty(s.agl_ft);
  // Rounding comes before the modulo so that 359.6 becomes 360 and then 0, never 360; -10 becomes
  // 350. A reading of 1e15 or more leaves the heading empty.
  if (auto h = rounded(s.heading); h && std::fabs(*h) < 1e15)
    p.heading = static_cast<std::int64_t>(floored_mod(*h, 360.0));
  return p;
}

// Both overloads run the same template; the element type selects the matching point_time and
// same_phase.
std::vector<TrackPoint> thin_points(const std::vector<TrackPoint>& points) { return thin(points); }
std::vector<Json> thin_points(const std::vector<Json>& points) { return thin(points); }

void TrackPart::step(TrackerCore& core, const Snapshot& s, bool changed) {
  TrackerState& st = core.mutable_st();
  // At the gate no points are added, except for the one marking a phase change or while the core's
  // hold_block_off is true.
  if ((st.phase == Phase::kPreflight || st.phase == Phase::kBoarding) && !changed &&
      !core.hold_block_off())
    return;
  // In the air a missing height above ground does not count as low; then only the phase can select
  // kTrackIntervalLow.
  const bool low = st.phase == Phase::kTakeoff || st.phase == Phase::kLanded ||
                   (s.on_ground && s.groundspeed_kt > kRollStartKt) ||
                   (!s.on_ground && s.agl_ft && *s.agl_ft < kLowAglFt);
  const double interval = low ? kTrackIntervalLow : kTrackInterval;
  // A phase change is recorded whatever the interval, and so is the first point, when no sample
  // time is stored yet.
  if (!changed && track_t_ && s.t - *track_t_ < interval) return;
  auto p = track_point(s, st.phase, core.sample_wall());
  if (!p) return;
  // Set only once a point exists, so a sample without a usable position doesn't use up the
  // interval and the next sample tries again.
  track_t_ = s.t;
  st.track.push_back(std::move(*p));
  if (st.track.size() > static_cast<std::size_t>(kMaxTrack)) {
    // Only the older half is thinned and the newer half keeps its full detail: of 11 points, the
    // oldest 5 go through thin_points and the newest 6 stay as they are.
    const std::size_t half = st.track.size() / 2;
    // The points are moved out, so the first half of `st.track` must not be read again before the
    // track is replaced below.
    std::vector<TrackPoint> older(
        std::make_move_iterator(st.track.begin()),
        std::make_move_iterator(st.track.begin() + static_cast<std::ptrdiff_t>(half)));
    std::vector<TrackPoint> thinned = thin_points(older);
    thinned.reserve(thinned.size() + st.track.size() - half);
    thinned.insert(thinned.end(),
                   std::make_move_iterator(st.track.begin() + static_cast<std::ptrdiff_t>(half)),
                   std::make_move_iterator(st.track.end()));
    st.track = std::move(thinned);
  }
}

bool TrackPart::wants_fast_samples(const TrackerCore& core, const Parts& parts) const noexcept {
  const TrackerState& st = core.st();
  if (!st.last) return false;
  if (st.phase == Phase::kLanded && st.touchdown_t) {
    // A bounce time, when there is one, replaces the touchdown time and so restarts the window of
    // kGWindowS.
    const double contact = parts.ground.bounce_t().value_or(*st.touchdown_t);
    if (st.last->t - contact <= kGWindowS) return true;
    // An aircraft still off the ground after its touchdown keeps fast sampling even when the
    // window has run out.
    if (parts.ground.airborne_since_touchdown() && !st.last->on_ground) return true;
  }
  if (!kAirborne.contains(st.phase) || st.last->on_ground) return false;
  if (!(st.phase == Phase::kApproach || st.phase == Phase::kDescent || st.last->vs_fpm < 0))
    return false;
  // The measured height above ground goes first, with the core's field height as fallback. With
  // neither, the answer is false.
  const std::optional<double> height =
      st.last->agl_ft ? st.last->agl_ft : core.field_height(*st.last);
  return height && *height < kFastSampleAglFt;
}

bool TrackPart::switches_checked_soon(const TrackerCore& core) const noexcept {
  const TrackerState& st = core.st();
  if (!st.last || core.done()) return false;
  switch (st.phase) {
    case Phase::kTaxiOut:
    case Phase::kLanded:
      return st.last->groundspeed_kt >= kRollStartKt;
    case Phase::kApproach:
      // An unknown height counts as near here, unlike in wants_fast_samples, where it turns the
      // fast rate off.
      return !st.last->agl_ft || *st.last->agl_ft < kSwitchCheckAglFt;
    case Phase::kTakeoff:
      return true;
    default:
      return false;
  }
}

}  // namespace acars::tracking
