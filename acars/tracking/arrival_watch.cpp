/*
 * Turns the stream of snapshots into records of holding patterns, a cue while an approach is flown
 * far from the booked arrival, and a diversion notice once a landing is found to be far from it.
 * Every snapshot enters through feed, which checks the arrival first and then either searches for
 * a hold or follows the one in progress. The search uses a sliding window kept only in memory,
 * while a hold in progress sits in the saved record, so a restored watch goes on with the hold but
 * starts its window afresh. Saved values of an unexpected shape are carried as raw JSON instead of
 * failing the load.
 */
#include "acars/tracking/arrival_watch.hpp"

#include <algorithm>
#include <cmath>

#include "acars/common/numbers.hpp"
#include "acars/common/text.hpp"
#include "acars/tracking/tracker_parts.hpp"
#include "acars/tracking/tracker_types.hpp"

namespace acars::tracking {

// The coordinates are dereferenced without a check of their own, so on_globe must be false
// whenever either is missing. A missing code becomes an empty string, which place_of later words
// as "the arrival".
std::optional<Arrival> arrival_of(const Booking& booking) {
  const auto& arr = booking.arrival();
  if (!arr || !arr->on_globe()) return std::nullopt;
  return Arrival{arr->icao ? utf8_cut(*arr->icao, 8) : std::string(), *arr->lat, *arr->lon};
}

Json arrival_to_json(const Arrival& a) {
  return Json{{"icao", a.icao}, {"lat", a.lat}, {"lon", a.lon}};
}

// ---------------------------------------------------------------- the saved records

namespace {

// The finite real of a map's member that is a real.
std::optional<double> watch_real(const Json& v) {
  // An integer is refused even though it is a number: 51.0 passes and 51 does not.
  return v.is_number_float() && std::isfinite(v.get<double>())
             ? std::optional<double>(v.get<double>())
             : std::nullopt;
}

// Whether `j` is a map of exactly these keys in this order.
bool watch_keys_are(const Json& j, std::initializer_list<const char*> keys) {
  // Comparing the sizes first keeps the iterator below from running past the end of the map.
  if (!j.is_object() || j.size() != keys.size()) return false;
  auto it = j.begin();
  for (const char* k : keys) {
    if (it.key() != k) return false;
    ++it;
  }
  return true;
}

constexpr SavedKind kWatchReal = SavedKind::kReal, kWatchFlag = SavedKind::kFlag,
                    kWatchOther = SavedKind::kOther;

}  // namespace

// The keys must be written in the order from_json asks for; changing one side alone would make
// every saved record come back as raw JSON.
Json HoldRecord::to_json() const {
  if (other) return *other;
  Json rec = Json::object();
  rec["level_ft"] = level_ft;
  rec["minutes"] = minutes;
  rec["laps"] = laps;
  rec["lat"] = lat;
  rec["lon"] = lon;
  return rec;
}

// The record is taken whole or not at all: if one member has the wrong type, for example a lat
// saved as the integer 51, the entire value goes into other and to_json returns it unchanged.
HoldRecord HoldRecord::from_json(const Json& j) {
  HoldRecord r;
  if (watch_keys_are(j, {"level_ft", "minutes", "laps", "lat", "lon"})) {
    const auto level = int_value(j["level_ft"]), minutes = int_value(j["minutes"]),
               laps = int_value(j["laps"]);
    const auto lat = watch_real(j["lat"]), lon = watch_real(j["lon"]);
    if (level && minutes && laps && lat && lon)
      return HoldRecord{*level, *minutes, *laps, *lat, *lon, std::nullopt};
  }
  r.other = j;
  return r;
}

Json ArrivalNotice::to_json() const {
  if (other) return *other;
  Json j = Json::object();
  j["icao"] = icao;
  j["nm"] = nm;
  return j;
}

ArrivalNotice ArrivalNotice::from_json(const Json& j) {
  if (watch_keys_are(j, {"icao", "nm"}) && j["icao"].is_string())
    if (const auto nm = int_value(j["nm"]))
      return ArrivalNotice{j["icao"].get<std::string>(), *nm, std::nullopt};
  ArrivalNotice n;
  n.other = j;
  return n;
}

namespace detail {

// Names and kinds are paired by position, so a new entry needs its partner at the same place in
// the other list. Only "right", the fifth, is a flag.
const HoldProgress::Names HoldProgress::kNames = {
    "start", "wall", "level", "turned", "right", "last_turn", "step", "lat", "lon", "heading", "t"};
const HoldProgress::Kinds HoldProgress::kKinds = {kWatchReal, kWatchReal, kWatchReal, kWatchReal,
                                                  kWatchFlag, kWatchReal, kWatchReal, kWatchReal,
                                                  kWatchReal, kWatchReal, kWatchReal};

HoldProgress HoldProgress::from_json(const Json& map) { return plain_record<HoldProgress>(map); }
Json HoldProgress::to_json() const { return plain_json(*this); }

const ArrivalRecord::Names ArrivalRecord::kNames = {"hold", "holds", "cue", "away", "landed"};
const ArrivalRecord::Kinds ArrivalRecord::kKinds = {kWatchOther, kWatchOther, kWatchOther,
                                                    kWatchOther, kWatchOther};

// The raw value wins over landed_at, so whoever stores a new landing has to reset both members
// first.
Json ArrivalRecord::landed_json() const {
  if (landed_other) return *landed_other;
  return landed_at ? Json(*landed_at) : Json(nullptr);
}

ArrivalRecord ArrivalRecord::from_json(const Json& map) {
  ArrivalRecord r;
  // Returning false refuses a value whose shape does not fit. The watch then still finds the key
  // with has but not with own, and the typed member stays at its default.
  r.read(kNames, kKinds, map, [&](std::size_t k, const Json& v) {
    switch (k) {
      case kHold:
        if (!v.is_object()) return false;
        r.hold_progress = HoldProgress::from_json(v);
        return true;
      case kHolds:
        if (!v.is_array()) return false;
        r.hold_list.reserve(v.size());
        for (const Json& x : v) r.hold_list.push_back(HoldRecord::from_json(x));
        return true;
      case kCue:
      case kAway:
        if (!v.is_object()) return false;
        (k == kCue ? r.cue_notice : r.away_notice) = ArrivalNotice::from_json(v);
        return true;
      // The landing accepts every value: a string is its usual form, null leaves both members
      // unset, and anything else is kept raw.
      default:
        if (v.is_string())
          r.landed_at = v.get<std::string>();
        else if (!v.is_null())
          r.landed_other = v;
        return true;
    }
  });
  return r;
}

Json ArrivalRecord::to_json() const {
  return write(kNames, kKinds, [&](std::size_t k) -> Json {
    switch (k) {
      case kHold:
        return hold_progress.to_json();
      case kHolds: {
        Json list = Json::array();
        for (const HoldRecord& h : hold_list) list.push_back(h.to_json());
        return list;
      }
      case kCue:
        return cue_notice.to_json();
      case kAway:
        return away_notice.to_json();
      default:
        return landed_json();
    }
  });
}

}  // namespace detail

// ---------------------------------------------------------------- the watch

double turn(double a, double b) noexcept { return floored_mod(b - a + 180.0, 360.0) - 180.0; }

namespace {

using detail::ArrivalRecord;
using detail::HoldProgress;

template <typename E>
bool placed(const E& e) noexcept {
  return std::isfinite(e.lat) && std::isfinite(e.lon);
}

std::string place_of(const Arrival& a) {
  return a.icao.empty() ? std::string("the arrival") : a.icao;
}

// A distance that cannot be turned into a whole number is recorded as 0.
ArrivalNotice notice(const Arrival& a, double nm) {
  return ArrivalNotice{a.icao, round_to_int64(nm).value_or(0), std::nullopt};
}

}  // namespace

ArrivalWatch::ArrivalWatch(const Json& saved) {
  if (saved.is_object()) rec_ = ArrivalRecord::from_json(saved);
}

std::optional<ArrivalNotice> ArrivalWatch::cue() const {
  if (!rec_.own(ArrivalRecord::kCue)) return std::nullopt;
  return rec_.cue_notice;
}

std::optional<ArrivalNotice> ArrivalWatch::away() const {
  if (!rec_.own(ArrivalRecord::kAway)) return std::nullopt;
  return rec_.away_notice;
}

std::optional<HoldProgress> ArrivalWatch::hold() const {
  if (!rec_.own(ArrivalRecord::kHold)) return std::nullopt;
  return rec_.hold_progress;
}

// Presence is enough here, unlike in the accessors above, because a landing may be recorded as
// null. A JSON null therefore means a landing without a time, and nullopt means no landing
// recorded.
std::optional<Json> ArrivalWatch::landed() const {
  if (!rec_.has(ArrivalRecord::kLanded)) return std::nullopt;
  return rec_.landed_json();
}

Json ArrivalWatch::holds_json() const {
  Json list = Json::array();
  if (!rec_.own(ArrivalRecord::kHolds)) return list;
  for (const HoldRecord& h : rec_.hold_list) list.push_back(h.to_json());
  return list;
}

void ArrivalWatch::feed(TrackerCore& core, Parts& parts, Phase, const Snapshot& s,
                        PhaseSet airborne) {
  // A paused snapshot is dropped whole, so the stored times stay at the last one used and a long
  // pause shows up afterwards as a gap.
  if (!core.block_off() || s.paused.value_or(false)) return;
  const bool flying = airborne.contains(core.phase()) && !s.on_ground;
  // The height may stay unknown. That does not stop the hold logic below, and arrival_check counts
  // it as low.
  std::optional<double> agl;
  if (s.agl_ft && std::isfinite(*s.agl_ft)) {
    agl = s.agl_ft;
  } else {
    agl = core.field_height(s);
  }
  // This runs before the return for the arrived phase because a landing may still have to be
  // judged then.
  arrival_check(core, s, flying, agl);
  if (core.phase() == Phase::kArrived) return;
  if (!flying || core.go_around_ground() || (agl && *agl < kHoldMinAglFt)) {
    leave_hold(core);
    clear_window();
    return;
  }
  // A single NaN heading added to the running turn sum would stay in it even after its entry had
  // left the window.
  if (!std::isfinite(s.heading)) return;
  // Testing has rather than own sends a malformed saved hold to follow_hold, which removes it.
  if (rec_.has(ArrivalRecord::kHold)) {
    follow_hold(core, parts, s);
  } else {
    look_for_hold(core, parts, s);
  }
}

// The queues and sums all describe the entries of window_, so they are emptied together. The
// sequence counter runs on, so numbers are not reused.
void ArrivalWatch::clear_window() noexcept {
  window_.clear();
  min_q_.clear();
  max_q_.clear();
  for (auto* q : {&lat_lo_, &lat_hi_, &lon_lo_, &lon_hi_}) q->clear();
  unplaced_ = 0;
  turning_starts_.clear();
  turned_ = 0;
}

// Needs a non-empty window. turned_ is the sum of the turns between neighbours, so dropping the
// oldest entry takes away the turn to the second: headings 350, 10, 40 sum to 50, and 30 is left
// without the first.
void ArrivalWatch::pop_front() {
  const Entry e = window_.front();
  if (window_.size() > 1) turned_ -= turn(e.heading, window_[1].heading);
  window_.pop_front();
  // The oldest entry may already have been pushed out of a queue by a later extreme, so the front
  // is removed only when the sequence numbers agree.
  if (!min_q_.empty() && min_q_.front().seq == e.seq) min_q_.pop_front();
  if (!max_q_.empty() && max_q_.front().seq == e.seq) max_q_.pop_front();
  for (auto* q : {&lat_lo_, &lat_hi_, &lon_lo_, &lon_hi_})
    if (!q->empty() && q->front().seq == e.seq) q->pop_front();
  if (!placed(e)) --unplaced_;
  if (!turning_starts_.empty() && turning_starts_.front().seq == e.seq) turning_starts_.pop_front();
  if (window_.empty()) clear_window();
}

// Adds the snapshot to the window and starts a hold when the net turn, the altitude spread, the
// duration and the radius all fit. Turns are summed with their sign, so 90 degrees right and 90
// left cancel out and weaving does not look like a hold.
void ArrivalWatch::look_for_hold(TrackerCore& core, Parts& parts, const Snapshot& s) {
  if (!window_.empty() && s.t - window_.back().t > kMaxGapS) clear_window();
  const Entry e{s.t, s.heading, parts.air.compared_alt(s), s.lat, s.lon, next_seq_++};
  if (!window_.empty()) {
    const Entry& prev = window_.back();
    // Right turns are positive and the short way round is taken: 350 to 10 gives 20, and 10 to 350
    // gives -20.
    const double turned = turn(prev.heading, e.heading);
    turned_ += turned;
    if (std::fabs(turned) >= kTurningDegS * std::max(e.t - prev.t, 0.1))
      turning_starts_.push_back(prev);
  }
  // Each queue drops the entries that can no longer become an extreme, so its front is the
  // window's minimum or maximum without a scan. After altitudes 5000, 5100 and 4900 the minimum
  // queue holds 4900 alone and the maximum queue holds 5100, 4900.
  window_.push_back(e);
  while (!min_q_.empty() && min_q_.back().alt >= e.alt) min_q_.pop_back();
  min_q_.push_back(e);
  while (!max_q_.empty() && max_q_.back().alt <= e.alt) max_q_.pop_back();
  max_q_.push_back(e);
  // Comparisons with NaN are false, so the position queues cannot order such an entry. The count
  // makes within_radius refuse until it has left the window.
  if (!placed(e)) ++unplaced_;
  while (!lat_lo_.empty() && lat_lo_.back().lat >= e.lat) lat_lo_.pop_back();
  lat_lo_.push_back(e);
  while (!lat_hi_.empty() && lat_hi_.back().lat <= e.lat) lat_hi_.pop_back();
  lat_hi_.push_back(e);
  while (!lon_lo_.empty() && lon_lo_.back().lon >= e.lon) lon_lo_.pop_back();
  lon_lo_.push_back(e);
  while (!lon_hi_.empty() && lon_hi_.back().lon <= e.lon) lon_hi_.pop_back();
  lon_hi_.push_back(e);
  while (!window_.empty() && s.t - window_.front().t > kHoldWindowS) pop_front();

  if (window_.size() < 3 || window_.back().t - window_.front().t < kHoldMinS) return;
  if (std::fabs(turned_) < kHoldTurnDeg) return;
  // Both queues have a front here, as the newest entry was just pushed onto each.
  if (max_q_.front().alt - min_q_.front().alt > kHoldLevelFt) return;
  // The hold begins at the first entry that was turning, so straight flight before it is not
  // counted. The duration must then be met again from that later start.
  const double start = turning_starts_.empty() ? window_.front().t : turning_starts_.front().t;
  if (s.t - start < kHoldMinS) return;
  if (!within_radius()) return;

  double alt_sum = 0, lat_sum = 0, lon_sum = 0;
  for (const auto& w : window_) {
    alt_sum += w.alt;
    lat_sum += w.lat;
    lon_sum += w.lon;
  }
  const double n = static_cast<double>(window_.size());
  // Rounded to whole hundreds: a mean of 5040 ft becomes 5000.
  const double level = round_half_even(alt_sum / n, -2);
  // The wall clock is moved back to the start: with the clock at 1000, s.t at 500 and start at
  // 260, the hold is logged at 760.
  const double wall = core.wallclock() - (s.t - start);
  HoldProgress hold;
  hold.set_real(HoldProgress::kStart, start);
  hold.set_real(HoldProgress::kWall, wall);
  hold.set_real(HoldProgress::kLevel, level);
  hold.set_real(HoldProgress::kTurned, std::fabs(turned_));
  hold.set_flag(HoldProgress::kRight, turned_ > 0);
  // The straight-leg timer starts from now, whatever the aircraft was doing when the hold was
  // recognised.
  hold.set_real(HoldProgress::kLastTurn, s.t);
  hold.set_real(HoldProgress::kStep, 0.0);
  hold.set_real(HoldProgress::kLat, lat_sum / n);
  hold.set_real(HoldProgress::kLon, lon_sum / n);
  hold.set_real(HoldProgress::kHeading, s.heading);
  hold.set_real(HoldProgress::kT, s.t);
  rec_.hold_progress = std::move(hold);
  rec_.put(ArrivalRecord::kHold);
  clear_window();
  core.log_held("phase", "Holding at " + fl_text(level), wall);
}

// Distances are measured from the oldest entry, not from a centre, and the window must not be
// empty.
bool ArrivalWatch::within_radius() const {
  // A position that is no number is never near.
  if (unplaced_ > 0) return false;
  const Entry& first = window_.front();
  auto near = [&](double lat, double lon) {
    return distance_nm(first.lat, first.lon, lat, lon) <= kHoldRadiusNm;
  };
  // The extreme positions are entries themselves: one too far settles it.
  for (const auto* q : {&lat_lo_, &lat_hi_, &lon_lo_, &lon_hi_})
    if (!near(q->front().lat, q->front().lon)) return false;
  // Within a box narrower than half the globe the farthest point from any place is a corner,
  // so four near corners clear every entry without walking the window.
  const double south = lat_lo_.front().lat, north = lat_hi_.front().lat;
  const double west = lon_lo_.front().lon, east = lon_hi_.front().lon;
  // Positions on both sides of the date line, such as 179.9 and -179.9, give a width of 359.8 and
  // so go on to the full walk.
  if (east - west < 180 && near(south, west) && near(south, east) && near(north, west) &&
      near(north, east))
    return true;
  // A far corner proves nothing by itself, since no entry need lie there, so each entry is
  // measured.
  for (const auto& w : window_)
    if (!near(w.lat, w.lon)) return false;
  return true;
}

void ArrivalWatch::follow_hold(TrackerCore& core, Parts& parts, const Snapshot& s) {
  // A saved hold that is not a map cannot be followed. It is dropped without a log line or a
  // record, and the search resumes with the next snapshot.
  if (!rec_.own(ArrivalRecord::kHold)) {
    rec_.erase(ArrivalRecord::kHold);
    return;
  }
  HoldProgress& h = rec_.hold_progress;
  // The fallbacks are mostly the current values, so a member missing from a saved hold reads as no
  // change and does not end the hold.
  auto num_or = [&h](HoldProgress::Key k, double fallback) { return h.real(k).value_or(fallback); };
  const double start = num_or(HoldProgress::kStart, s.t);
  const double last_turn = num_or(HoldProgress::kLastTurn, s.t);
  const double t = num_or(HoldProgress::kT, s.t);
  const double gap = s.t - t;
  // Moving both times by the gap keeps the elapsed time. If a jump from 400 to 1000 counts as a
  // break, a start of 100 becomes 700 and 300 s remain.
  if (gap < 0 || gap > kMaxGapS) {
    // A break in the data or a new clock adds neither hold time nor straight-leg time.
    h.set_real(HoldProgress::kStart, start + gap);
    h.set_real(HoldProgress::kLastTurn, last_turn + gap);
  } else {
    const double step = turn(num_or(HoldProgress::kHeading, s.heading), s.heading);
    // Only turning in the hold's own direction and at a sufficient rate counts, so small
    // corrections the other way neither add to nor reduce the total.
    const bool along = h.turns_right() ? step > 0 : step < 0;
    if (along && std::fabs(step) / std::max(gap, 0.1) >= kTurningDegS) {
      h.set_real(HoldProgress::kTurned, num_or(HoldProgress::kTurned, 0) + std::fabs(step));
      // Small steps are saved up until they reach the threshold, so a brief heading wobble does
      // not restart the straight-leg timer.
      const double acc = num_or(HoldProgress::kStep, 0) + std::fabs(step);
      if (acc >= kHoldTurnStepDeg) {
        h.set_real(HoldProgress::kLastTurn, s.t);
        h.set_real(HoldProgress::kStep, 0.0);
      } else {
        h.set_real(HoldProgress::kStep, acc);
      }
    }
  }
  h.set_real(HoldProgress::kHeading, s.heading);
  h.set_real(HoldProgress::kT, s.t);
  const double centre_nm = distance_nm(s.lat, s.lon, num_or(HoldProgress::kLat, s.lat),
                                       num_or(HoldProgress::kLon, s.lon));
  const bool straight = s.t - num_or(HoldProgress::kLastTurn, s.t) > kHoldStraightS;
  const double alt = parts.air.compared_alt(s);
  const bool off_level = std::fabs(alt - num_or(HoldProgress::kLevel, alt)) > kHoldLeaveFt;
  if (centre_nm > kHoldLeaveNm || straight || off_level) leave_hold(core);
}

// Closes the hold in progress, if there is one, and may be called on every snapshot. The hold is
// moved out first because its values are still needed after the record is cleared.
void ArrivalWatch::leave_hold(TrackerCore& core) {
  if (!rec_.has(ArrivalRecord::kHold)) return;
  const bool was_map = rec_.own(ArrivalRecord::kHold);
  const HoldProgress h = std::move(rec_.hold_progress);
  rec_.hold_progress = HoldProgress{};
  rec_.erase(ArrivalRecord::kHold);
  if (!was_map) return;
  auto num_or = [&h](HoldProgress::Key k, double fallback) { return h.real(k).value_or(fallback); };
  const double start = num_or(HoldProgress::kStart, 0);
  const double last_turn = num_or(HoldProgress::kLastTurn, start);
  // Time runs to the last turn, not to now, so the straight flight out is left out: 400 s gives 7
  // minutes, and 20 s is raised to 1. Laps work the same way: 800 degrees gives 2, and 150 is
  // raised to 1.
  const std::int64_t minutes = std::max<std::int64_t>(
      1, round_to_int64((std::max(last_turn, start) - start) / 60.0).value_or(1));
  const std::int64_t laps = std::max<std::int64_t>(
      1, round_to_int64(num_or(HoldProgress::kTurned, 0) / 360.0).value_or(1));
  // A saved value that was not a list is replaced by a fresh one.
  if (!rec_.own(ArrivalRecord::kHolds)) rec_.hold_list.clear();
  rec_.put(ArrivalRecord::kHolds);
  // Past the limit a hold is still logged but no longer recorded.
  if (rec_.hold_list.size() < kMaxHolds) {
    HoldRecord rec;
    rec.level_ft = round_to_int64(num_or(HoldProgress::kLevel, 0)).value_or(0);
    rec.minutes = minutes;
    rec.laps = laps;
    rec.lat = round_half_even(num_or(HoldProgress::kLat, 0), 4);
    rec.lon = round_half_even(num_or(HoldProgress::kLon, 0), 4);
    rec_.hold_list.push_back(std::move(rec));
  }
  core.log_held("phase", "Left the hold after " + std::to_string(minutes) + " min (" +
                             std::to_string(laps) + (laps == 1 ? " lap)" : " laps)"));
}

void ArrivalWatch::arrival_check(TrackerCore& core, const Snapshot& s, bool flying,
                                 std::optional<double> agl) {
  if (!core.arrival()) return;
  const Arrival& arr = *core.arrival();
  const double nm = distance_nm(s.lat, s.lon, arr.lat, arr.lon);
  if (flying) {
    const double vs = std::isfinite(s.vs_fpm) ? s.vs_fpm : 0;
    const double flaps = s.flaps && std::isfinite(*s.flaps) ? *s.flaps : 0;
    const bool coming_down = vs <= kCueDescentFpm || flaps > 0;
    // An unknown gear state counts as up, which prevents the cue.
    const bool low = s.gear_down.value_or(false) && (!agl || *agl < kCueAglFt) && coming_down;
    if (core.phase() == Phase::kApproach && low && nm > kCueNm) {
      // The message is logged once per cue, while the distance in the notice is refreshed with
      // each snapshot.
      if (!rec_.has(ArrivalRecord::kCue))
        core.log_held("phase", "Approach away from " + place_of(arr) + " (" + fmt_number(nm, 0) +
                                   " nm): landing here files a diversion");
      rec_.cue_notice = notice(arr, nm);
      rec_.put(ArrivalRecord::kCue);
    } else if (rec_.has(ArrivalRecord::kCue) &&
               (nm <= kCueNm || (agl && *agl > kCueAglFt + 2000))) {
      // Raising the gear or levelling off does not withdraw the cue. Only coming near the arrival
      // or climbing well above the cue height does, which keeps it from flickering and being
      // logged again.
      rec_.erase(ArrivalRecord::kCue);
      rec_.cue_notice = ArrivalNotice{};
    }
    return;
  }
  if (core.phase() != Phase::kTaxiIn && core.phase() != Phase::kArrived) return;
  const TouchdownRecord* landing = nullptr;
  // The search goes from the newest touchdown back, so the latest landing decides and touchdowns
  // of another kind are passed over.
  for (auto it = core.touchdowns().rbegin(); it != core.touchdowns().rend(); ++it) {
    if (it->kind_text() == "landing") {
      landing = &*it;
      break;
    }
  }
  if (!landing) return;
  const Json at = landing->at_json();
  // The recorded landing marks this one as already judged, so later snapshots, or a restored
  // watch, do not log it twice. A landing with a different time is judged anew.
  if (rec_.has(ArrivalRecord::kLanded) && rec_.landed_json() == at) return;
  rec_.landed_at.reset();
  rec_.landed_other.reset();
  if (at.is_string())
    rec_.landed_at = at.get<std::string>();
  else if (!at.is_null())
    rec_.landed_other = at;
  rec_.put(ArrivalRecord::kLanded);
  // The aircraft's present position stands in when the touchdown has none of its own.
  double far = nm;
  if (auto pos = landing->position()) far = distance_nm(arr.lat, arr.lon, pos->first, pos->second);
  rec_.erase(ArrivalRecord::kCue);
  rec_.cue_notice = ArrivalNotice{};
  if (far > kDiversionNm) {
    rec_.away_notice = notice(arr, far);
    rec_.put(ArrivalRecord::kAway);
    core.log_held("phase", "Landed " + fmt_number(far, 0) + " nm from " + place_of(arr) +
                               ": the PIREP is filed as a diversion");
  } else {
    // Clears the notice of an earlier landing elsewhere when the flight went on and then landed
    // near the arrival.
    rec_.erase(ArrivalRecord::kAway);
    rec_.away_notice = ArrivalNotice{};
  }
}

}  // namespace acars::tracking
