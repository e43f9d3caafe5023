#include "acars/tracking/arrival_watch.hpp"

#include <algorithm>
#include <cmath>

#include "acars/common/numbers.hpp"
#include "acars/common/text.hpp"
#include "acars/tracking/tracker_parts.hpp"
#include "acars/tracking/tracker_types.hpp"

namespace acars::tracking {

std::optional<Arrival> arrival_of(const Booking& booking) {
  const auto& arr = booking.arrival();
  if (!arr || !arr->on_globe()) return std::nullopt;
  return Arrival{arr->icao ? utf8_cut(*arr->icao, 8) : std::string(), *arr->lat, *arr->lon};
}

Json arrival_to_json(const Arrival& a) { return Json{{"icao", a.icao}, {"lat", a.lat}, {"lon", a.lon}}; }

// ---------------------------------------------------------------- the watch

double turn(double a, double b) noexcept { return floored_mod(b - a + 180.0, 360.0) - 180.0; }

namespace {

double num_or(const Json& obj, const char* key, double fallback) {
  auto it = obj.find(key);
  if (it == obj.end()) return fallback;
  return finite_number(*it).value_or(fallback);
}

template <typename E>
bool placed(const E& e) noexcept {
  return std::isfinite(e.lat) && std::isfinite(e.lon);
}

std::string place_of(const Arrival& a) { return a.icao.empty() ? std::string("the arrival") : a.icao; }

Json notice(const Arrival& a, double nm) {
  Json j = Json::object();
  j["icao"] = a.icao;
  j["nm"] = round_to_int64(nm).value_or(0);
  return j;
}

}  // namespace

ArrivalWatch::ArrivalWatch(Json state) : state_(std::move(state)) {
  if (!state_.is_object()) state_ = Json::object();
}

std::optional<Json> ArrivalWatch::cue() const {
  auto it = state_.find("cue");
  if (it == state_.end() || !it->is_object()) return std::nullopt;
  return *it;
}

std::optional<Json> ArrivalWatch::away() const {
  auto it = state_.find("away");
  if (it == state_.end() || !it->is_object()) return std::nullopt;
  return *it;
}

Json ArrivalWatch::holds() const {
  auto it = state_.find("holds");
  if (it == state_.end() || !it->is_array()) return Json::array();
  return *it;
}

void ArrivalWatch::feed(TrackerCore& core, Parts& parts, Phase, const Snapshot& s, PhaseSet airborne) {
  if (!state_.is_object()) state_ = Json::object();
  if (!core.block_off() || s.paused.value_or(false)) return;
  const bool flying = airborne.contains(core.phase()) && !s.on_ground;
  std::optional<double> agl;
  if (s.agl_ft && std::isfinite(*s.agl_ft)) {
    agl = s.agl_ft;
  } else {
    agl = core.field_height(s);
  }
  arrival_check(core, s, flying, agl);
  if (core.phase() == Phase::ARRIVED) return;
  if (!flying || core.go_around_ground() || (agl && *agl < HOLD_MIN_AGL_FT)) {
    leave_hold(core);
    clear_window();
    return;
  }
  if (!std::isfinite(s.heading)) return;
  if (state_.contains("hold")) {
    follow_hold(core, parts, s);
  } else {
    look_for_hold(core, parts, s);
  }
}

void ArrivalWatch::clear_window() noexcept {
  window_.clear();
  min_q_.clear();
  max_q_.clear();
  for (auto* q : {&lat_lo_, &lat_hi_, &lon_lo_, &lon_hi_}) q->clear();
  unplaced_ = 0;
  turning_starts_.clear();
  turned_ = 0;
}

void ArrivalWatch::pop_front() {
  const Entry e = window_.front();
  if (window_.size() > 1) turned_ -= turn(e.heading, window_[1].heading);
  window_.pop_front();
  if (!min_q_.empty() && min_q_.front().seq == e.seq) min_q_.pop_front();
  if (!max_q_.empty() && max_q_.front().seq == e.seq) max_q_.pop_front();
  for (auto* q : {&lat_lo_, &lat_hi_, &lon_lo_, &lon_hi_})
    if (!q->empty() && q->front().seq == e.seq) q->pop_front();
  if (!placed(e)) --unplaced_;
  if (!turning_starts_.empty() && turning_starts_.front().seq == e.seq) turning_starts_.pop_front();
  if (window_.empty()) clear_window();
}

void ArrivalWatch::look_for_hold(TrackerCore& core, Parts& parts, const Snapshot& s) {
  if (!window_.empty() && s.t - window_.back().t > MAX_GAP_S) clear_window();
  const Entry e{s.t, s.heading, parts.air.compared_alt(s), s.lat, s.lon, next_seq_++};
  if (!window_.empty()) {
    const Entry& prev = window_.back();
    const double turned = turn(prev.heading, e.heading);
    turned_ += turned;
    if (std::fabs(turned) >= TURNING_DEG_S * std::max(e.t - prev.t, 0.1)) turning_starts_.push_back(prev);
  }
  window_.push_back(e);
  while (!min_q_.empty() && min_q_.back().alt >= e.alt) min_q_.pop_back();
  min_q_.push_back(e);
  while (!max_q_.empty() && max_q_.back().alt <= e.alt) max_q_.pop_back();
  max_q_.push_back(e);
  if (!placed(e)) ++unplaced_;
  while (!lat_lo_.empty() && lat_lo_.back().lat >= e.lat) lat_lo_.pop_back();
  lat_lo_.push_back(e);
  while (!lat_hi_.empty() && lat_hi_.back().lat <= e.lat) lat_hi_.pop_back();
  lat_hi_.push_back(e);
  while (!lon_lo_.empty() && lon_lo_.back().lon >= e.lon) lon_lo_.pop_back();
  lon_lo_.push_back(e);
  while (!lon_hi_.empty() && lon_hi_.back().lon <= e.lon) lon_hi_.pop_back();
  lon_hi_.push_back(e);
  while (!window_.empty() && s.t - window_.front().t > HOLD_WINDOW_S) pop_front();

  if (window_.size() < 3 || window_.back().t - window_.front().t < HOLD_MIN_S) return;
  if (std::fabs(turned_) < HOLD_TURN_DEG) return;
  if (max_q_.front().alt - min_q_.front().alt > HOLD_LEVEL_FT) return;
  const double start = turning_starts_.empty() ? window_.front().t : turning_starts_.front().t;
  if (s.t - start < HOLD_MIN_S) return;
  if (!within_radius()) return;

  double alt_sum = 0, lat_sum = 0, lon_sum = 0;
  for (const auto& w : window_) {
    alt_sum += w.alt;
    lat_sum += w.lat;
    lon_sum += w.lon;
  }
  const double n = static_cast<double>(window_.size());
  const double level = round_half_even(alt_sum / n, -2);
  const double wall = core.wallclock() - (s.t - start);
  Json hold = Json::object();
  hold["start"] = start;
  hold["wall"] = wall;
  hold["level"] = level;
  hold["turned"] = std::fabs(turned_);
  hold["right"] = turned_ > 0;
  hold["last_turn"] = s.t;
  hold["step"] = 0.0;
  hold["lat"] = lat_sum / n;
  hold["lon"] = lon_sum / n;
  hold["heading"] = s.heading;
  hold["t"] = s.t;
  state_["hold"] = std::move(hold);
  clear_window();
  core.log_held("phase", "Holding at " + fl_text(level), wall);
}

bool ArrivalWatch::within_radius() const {
  // A position that is no number is never near.
  if (unplaced_ > 0) return false;
  const Entry& first = window_.front();
  auto near = [&](double lat, double lon) { return distance_nm(first.lat, first.lon, lat, lon) <= HOLD_RADIUS_NM; };
  // The extreme positions are entries themselves: one too far settles it.
  for (const auto* q : {&lat_lo_, &lat_hi_, &lon_lo_, &lon_hi_})
    if (!near(q->front().lat, q->front().lon)) return false;
  // Within a box narrower than half the globe the farthest point from any place is a corner,
  // so four near corners clear every entry without walking the window.
  const double south = lat_lo_.front().lat, north = lat_hi_.front().lat;
  const double west = lon_lo_.front().lon, east = lon_hi_.front().lon;
  if (east - west < 180 && near(south, west) && near(south, east) && near(north, west) && near(north, east))
    return true;
  for (const auto& w : window_)
    if (!near(w.lat, w.lon)) return false;
  return true;
}

void ArrivalWatch::follow_hold(TrackerCore& core, Parts& parts, const Snapshot& s) {
  Json& h = state_["hold"];
  if (!h.is_object()) {
    state_.erase("hold");
    return;
  }
  const double start = num_or(h, "start", s.t);
  const double last_turn = num_or(h, "last_turn", s.t);
  const double t = num_or(h, "t", s.t);
  const double gap = s.t - t;
  if (gap < 0 || gap > MAX_GAP_S) {
    // A break in the data or a new clock adds neither hold time nor straight-leg time.
    h["start"] = start + gap;
    h["last_turn"] = last_turn + gap;
  } else {
    const double step = turn(num_or(h, "heading", s.heading), s.heading);
    const bool right = h.value("right", true);
    const bool along = right ? step > 0 : step < 0;
    if (along && std::fabs(step) / std::max(gap, 0.1) >= TURNING_DEG_S) {
      h["turned"] = num_or(h, "turned", 0) + std::fabs(step);
      const double acc = num_or(h, "step", 0) + std::fabs(step);
      if (acc >= HOLD_TURN_STEP_DEG) {
        h["last_turn"] = s.t;
        h["step"] = 0.0;
      } else {
        h["step"] = acc;
      }
    }
  }
  h["heading"] = s.heading;
  h["t"] = s.t;
  const double centre_nm = distance_nm(s.lat, s.lon, num_or(h, "lat", s.lat), num_or(h, "lon", s.lon));
  const bool straight = s.t - num_or(h, "last_turn", s.t) > HOLD_STRAIGHT_S;
  const bool off_level = std::fabs(parts.air.compared_alt(s) - num_or(h, "level", parts.air.compared_alt(s))) > HOLD_LEAVE_FT;
  if (centre_nm > HOLD_LEAVE_NM || straight || off_level) leave_hold(core);
}

void ArrivalWatch::leave_hold(TrackerCore& core) {
  auto it = state_.find("hold");
  if (it == state_.end()) return;
  const Json h = std::move(*it);
  state_.erase("hold");
  if (!h.is_object()) return;
  const double start = num_or(h, "start", 0);
  const double last_turn = num_or(h, "last_turn", start);
  const std::int64_t minutes =
      std::max<std::int64_t>(1, round_to_int64((std::max(last_turn, start) - start) / 60.0).value_or(1));
  const std::int64_t laps = std::max<std::int64_t>(1, round_to_int64(num_or(h, "turned", 0) / 360.0).value_or(1));
  Json& list = state_["holds"];
  if (!list.is_array()) list = Json::array();
  if (list.size() < MAX_HOLDS) {
    Json rec = Json::object();
    rec["level_ft"] = round_to_int64(num_or(h, "level", 0)).value_or(0);
    rec["minutes"] = minutes;
    rec["laps"] = laps;
    rec["lat"] = rounded_json(num_or(h, "lat", 0), 4);
    rec["lon"] = rounded_json(num_or(h, "lon", 0), 4);
    list.push_back(std::move(rec));
  }
  core.log_held("phase", "Left the hold after " + std::to_string(minutes) + " min (" + std::to_string(laps) +
                       (laps == 1 ? " lap)" : " laps)"));
}

void ArrivalWatch::arrival_check(TrackerCore& core, const Snapshot& s, bool flying, std::optional<double> agl) {
  if (!core.arrival()) return;
  const Arrival& arr = *core.arrival();
  const double nm = distance_nm(s.lat, s.lon, arr.lat, arr.lon);
  if (flying) {
    const double vs = std::isfinite(s.vs_fpm) ? s.vs_fpm : 0;
    const double flaps = s.flaps && std::isfinite(*s.flaps) ? *s.flaps : 0;
    const bool coming_down = vs <= CUE_DESCENT_FPM || flaps > 0;
    const bool low = s.gear_down.value_or(false) && (!agl || *agl < CUE_AGL_FT) && coming_down;
    if (core.phase() == Phase::APPROACH && low && nm > CUE_NM) {
      if (!state_.contains("cue"))
        core.log_held("phase", "Approach away from " + place_of(arr) + " (" + fmt_number(nm, 0) +
                             " nm): landing here files a diversion");
      state_["cue"] = notice(arr, nm);
    } else if (state_.contains("cue") && (nm <= CUE_NM || (agl && *agl > CUE_AGL_FT + 2000))) {
      state_.erase("cue");
    }
    return;
  }
  if (core.phase() != Phase::TAXI_IN && core.phase() != Phase::ARRIVED) return;
  const TouchdownRecord* landing = nullptr;
  for (auto it = core.touchdowns().rbegin(); it != core.touchdowns().rend(); ++it) {
    if (it->kind_text() == "landing") {
      landing = &*it;
      break;
    }
  }
  if (!landing) return;
  const Json at = landing->at_json();
  if (auto stored = state_.find("landed"); stored != state_.end() && *stored == at) return;
  state_["landed"] = at;
  double far = nm;
  if (auto pos = landing->position()) far = distance_nm(arr.lat, arr.lon, pos->first, pos->second);
  state_.erase("cue");
  if (far > DIVERSION_NM) {
    state_["away"] = notice(arr, far);
    core.log_held("phase", "Landed " + fmt_number(far, 0) + " nm from " + place_of(arr) +
                         ": the PIREP is filed as a diversion");
  } else {
    state_.erase("away");
  }
}

}  // namespace acars::tracking
