// The track and the sampling hints.
#include <cmath>
#include <cstdint>
#include <iterator>

#include "acars/common/clock.hpp"
#include "acars/common/numbers.hpp"
#include "acars/tracking/tracker.hpp"
#include "acars/tracking/tracker_helpers.hpp"

namespace acars::tracking {

using detail::whole_or_null;

namespace {


std::optional<double> point_time(const Json& p) {
  if (!p.is_object()) return std::nullopt;
  auto it = p.find("at");
  if (it == p.end() || !it->is_string()) return std::nullopt;
  return parse_iso_utc(it->get_ref<const std::string&>());
}

const Json& point_phase(const Json& p) {
  static const Json kNull = nullptr;
  if (!p.is_object()) return kNull;
  auto it = p.find("phase");
  return it == p.end() ? kNull : *it;
}

}  // namespace

std::optional<Json> track_point(const Snapshot& s, Phase phase, double wall) {
  auto lat = _r(s.lat, 5), lon = _r(s.lon, 5);
  Json altitude = whole_or_null(s.altitude_ft);
  if (!lat || !lon || altitude.is_null()) return std::nullopt;
  Json gs = whole_or_null(s.groundspeed_kt);
  Json heading = nullptr;
  if (auto h = _r(s.heading); h && std::fabs(*h) < 1e15) heading = static_cast<std::int64_t>(py_mod(*h, 360.0));
  Json at = nullptr;
  if (std::isfinite(wall)) {
    try {
      at = iso_utc(wall);
    } catch (...) {
      // A clock far outside the calendar leaves the point without its time.
    }
  }
  Json p = Json::object();
  p["at"] = std::move(at);
  p["lat"] = *lat;
  p["lon"] = *lon;
  p["altitude_ft"] = std::move(altitude);
  p["groundspeed_kt"] = gs.is_null() ? Json(0) : std::move(gs);
  p["vs_fpm"] = whole_or_null(s.vs_fpm);
  p["ias_kt"] = whole_or_null(s.ias_kt);
  p["fuel_kg"] = whole_or_null(s.fuel_kg);
  p["phase"] = std::string(phase_text(phase));
  p["pitch"] = _r_json(s.pitch_deg, 1);
  p["bank"] = _r_json(s.bank_deg, 1);
  p["flaps"] = _r_json(s.flaps, 2);
  p["gear"] = s.gear_down ? Json(*s.gear_down ? 1 : 0) : Json(nullptr);
  p["agl_ft"] = whole_or_null(s.agl_ft);
  p["heading"] = std::move(heading);
  return p;
}

std::vector<Json> thin_points(const std::vector<Json>& points) {
  const std::size_t n = points.size();
  std::vector<std::size_t> kept;
  kept.reserve(n);
  std::optional<double> last_kept;
  bool last_had_time = true;
  for (std::size_t i = 0; i < n; ++i) {
    const auto at = point_time(points[i]);
    const bool keep = i == 0 || point_phase(points[i]) != point_phase(points[i - 1]) || !at || !last_had_time ||
                      (last_kept && *at - *last_kept >= THIN_SECONDS);
    if (!keep) continue;
    kept.push_back(i);
    last_kept = at;
    last_had_time = at.has_value();
  }
  std::vector<Json> out;
  if (kept.size() * 4 <= n * 3) {
    out.reserve(kept.size());
    for (std::size_t i : kept) out.push_back(points[i]);
    return out;
  }
  out.reserve(n / 2 + 1);
  for (std::size_t i = 0; i < n; ++i)
    if (i % 2 == 0 || (i > 0 && point_phase(points[i]) != point_phase(points[i - 1]))) out.push_back(points[i]);
  return out;
}

void FlightTracker::step_track(const Snapshot& s, bool changed) {
  if ((st_.phase == Phase::PREFLIGHT || st_.phase == Phase::BOARDING) && !changed && !hold_block_off_) return;
  const bool low = st_.phase == Phase::TAKEOFF || st_.phase == Phase::LANDED ||
                   (s.on_ground && s.groundspeed_kt > ROLL_START_KT) ||
                   (!s.on_ground && s.agl_ft && *s.agl_ft < LOW_AGL_FT);
  const double interval = low ? TRACK_INTERVAL_LOW : TRACK_INTERVAL;
  if (!changed && track_._track_t && s.t - *track_._track_t < interval) return;
  auto p = track_point(s, st_.phase, st_.last_wall.value_or(wallclock()));
  if (!p) return;
  track_._track_t = s.t;
  st_.track.push_back(std::move(*p));
  if (st_.track.size() > static_cast<std::size_t>(MAX_TRACK)) {
    const std::size_t half = st_.track.size() / 2;
    std::vector<Json> older(std::make_move_iterator(st_.track.begin()),
                            std::make_move_iterator(st_.track.begin() + static_cast<std::ptrdiff_t>(half)));
    std::vector<Json> thinned = thin_points(older);
    thinned.reserve(thinned.size() + st_.track.size() - half);
    thinned.insert(thinned.end(), std::make_move_iterator(st_.track.begin() + static_cast<std::ptrdiff_t>(half)),
                   std::make_move_iterator(st_.track.end()));
    st_.track = std::move(thinned);
  }
}

bool FlightTracker::wants_fast_samples() const noexcept {
  if (!st_.last) return false;
  if (st_.phase == Phase::LANDED && st_.touchdown_t) {
    const double contact = ground_._bounce_t.value_or(*st_.touchdown_t);
    if (st_.last->t - contact <= G_WINDOW_SECONDS) return true;
    if (ground_._airborne_since_touchdown && !st_.last->on_ground) return true;
  }
  if (!AIRBORNE.contains(st_.phase) || st_.last->on_ground) return false;
  if (!(st_.phase == Phase::APPROACH || st_.phase == Phase::DESCENT || st_.last->vs_fpm < 0)) return false;
  const std::optional<double> height = st_.last->agl_ft ? st_.last->agl_ft : field_height(*st_.last);
  return height && *height < FAST_SAMPLE_AGL_FT;
}

bool FlightTracker::switches_checked_soon() const noexcept {
  if (!st_.last || done()) return false;
  switch (st_.phase) {
    case Phase::TAXI_OUT:
    case Phase::LANDED:
      return st_.last->groundspeed_kt >= ROLL_START_KT;
    case Phase::APPROACH:
      return !st_.last->agl_ft || *st_.last->agl_ft < SWITCH_CHECK_AGL_FT;
    case Phase::TAKEOFF:
      return true;
    default:
      return false;
  }
}

}  // namespace acars::tracking
