// The flight record every part sees: events, queues, the wall clock and shared queries.
#include "acars/tracking/tracker_core.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "acars/common/clock.hpp"
#include "acars/common/errors.hpp"
#include "acars/tracking/tracker_helpers.hpp"

namespace acars::tracking {

// ---------------------------------------------------------------- events

Json event_to_json(const FlightEvent& e) {
  Json j = {{"at", e.at}, {"kind", e.kind}, {"text", e.text}};
  // The key is written only for a structured text, so a plain event has no "said" at all and reads
  // back with an empty one.
  if (e.said) j["said"] = *e.said;
  return j;
}

FlightEvent event_from_json(const Json& j) {
  if (!j.is_object())
    throw WrongType(std::string("an event must be an object, got ") + j.type_name());
  FlightEvent e;
  // Each pair ties a JSON key to the member it fills. The first key that is missing or no text
  // throws, so a half-filled event never reaches the caller.
  for (auto [key, out] :
       {std::pair{"at", &e.at}, std::pair{"kind", &e.kind}, std::pair{"text", &e.text}}) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string())
      throw WrongType(std::string("event field ") + key + " must be a text");
    *out = it->get<std::string>();
  }
  // A null counts the same as a missing key, whereas any other value is taken unchecked.
  if (auto it = j.find("said"); it != j.end() && !it->is_null()) e.said = *it;
  return e;
}

void to_json(Json& j, const FlightEvent& e) { j = event_to_json(e); }
// The assignment happens only after the whole entry was read, so a throw leaves `e` as it was.
void from_json(const Json& j, FlightEvent& e) { e = event_from_json(j); }

// ---------------------------------------------------------------- wall times

std::string_view wall_mark_name(WallMark m) noexcept {
  switch (m) {
    case WallMark::kStart:
      return "start";
    case WallMark::kBlockOff:
      return "block_off";
    case WallMark::kTaxi:
      return "taxi";
    case WallMark::kTakeoff:
      return "takeoff";
    case WallMark::kTouchdown:
      return "touchdown";
    case WallMark::kBlockOn:
      return "block_on";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "";
}

std::optional<double> WallTimes::at(WallMark m) const noexcept {
  const auto* v = times_.find(wall_mark_name(m));
  if (!v) return std::nullopt;
  // An entry holds either a real of our own or the JSON kept from a saved state. A kept whole
  // number such as 1700000000 is converted here, and a kept text gives empty.
  if (const double* own = std::get_if<0>(v)) return *own;
  const Json& kept = std::get<1>(*v);
  return is_number(kept) ? std::optional<double>(kept.get<double>()) : std::nullopt;
}

Json WallTimes::to_json() const {
  return times_.to_json([](double wall) { return Json(wall); });
}

WallTimes WallTimes::from_json(const Json& j) {
  WallTimes w;
  w.times_ = SavedMap<double>::from_json(j, [](const std::string&, const Json& v) {
    // Answering empty for a whole number leaves it in its JSON form, so saving again writes
    // 1700000000 and not 1700000000.0.
    return v.is_number_float() ? std::optional<double>(v.get<double>()) : std::nullopt;
  });
  return w;
}

double system_wall_time() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// ---------------------------------------------------------------- the core

TrackerCore::TrackerCore(WallClock clock)
    : wallclock_(clock ? std::move(clock) : WallClock(system_wall_time)) {}

void TrackerCore::set_wallclock(WallClock clock) {
  // An empty std::function would throw when called, so it is replaced here and wallclock() can
  // call the clock without testing it.
  wallclock_ = clock ? std::move(clock) : WallClock(system_wall_time);
}

namespace {
// The time text of an event; empty for a clock outside the calendar, so the event is still kept.
std::string event_time(double wall) {
  try {
    return iso_utc(wall);
  } catch (const Error&) {
    return {};
  }
}
}  // namespace

void TrackerCore::log_held(std::string_view kind, std::string text, std::optional<double> at) {
  const double wall = at ? *at : wallclock();
  st_.events.push_back(
      FlightEvent{event_time(wall), std::string(kind), std::move(text), std::nullopt});
}

void TrackerCore::log_held(std::string_view kind, const Said& text, std::optional<double> at) {
  const double wall = at ? *at : wallclock();
  st_.events.push_back(FlightEvent{event_time(wall), std::string(kind), text.str(), text.saved()});
}

void TrackerCore::moment(std::string_view name) { moments_.emplace_back(name); }

// The exchange hands over the queue and leaves an empty one, so each moment is delivered once.
std::vector<std::string> TrackerCore::take_moments() { return std::exchange(moments_, {}); }

void TrackerCore::alert(std::string_view code) { alerts_.emplace_back(code); }

std::vector<std::string> TrackerCore::take_alerts() { return std::exchange(alerts_, {}); }

std::vector<std::string>& TrackerCore::played_cues(
    const std::function<std::vector<std::string>(Phase)>& backfill) {
  // A list that is present but empty counts as filled, so `backfill` runs only while the list is
  // absent.
  if (!st_.cues_played) st_.cues_played = backfill(st_.phase);
  return *st_.cues_played;
}

void TrackerCore::mark_block_off(const Snapshot& s, std::optional<double> at,
                                 std::optional<double> wall) {
  st_.block_off = at ? *at : s.t;
  st_.fuel_start = detail::fuel_of(s);
  // The given time wins, then the latest sample's wall time, and the clock is read only when
  // neither exists.
  st_.wall.set(WallMark::kBlockOff, wall ? *wall : st_.last_wall ? *st_.last_wall : wallclock());
}

// ---------------------------------------------------------------- shared queries

std::optional<double> TrackerCore::field_height(const Snapshot& s) const noexcept {
  const AirportField* best = nullptr;
  double best_nm = 0;
  for (const auto& f : st_.fields) {
    if (!f.elev) continue;
    const double nm = distance_nm(s.lat, s.lon, f.lat, f.lon);
    // Written as a negated test so that a NaN distance is skipped too.
    if (!(nm <= kGateRangeNm)) continue;
    // At equal distance the lower field wins, which gives the greater height: at 1100 ft, fields
    // at 100 and 120 ft give 1000 ft. An earlier field stays on a full tie.
    if (!best || nm < best_nm || (nm == best_nm && *f.elev < *best->elev)) {
      best = &f;
      best_nm = nm;
    }
  }
  if (!best) return std::nullopt;
  return s.altitude_ft - *best->elev;
}

bool TrackerCore::near_airport(const Snapshot& s) const noexcept {
  // An unknown gear position counts as not down, so the distance then decides.
  if (st_.airports.empty() || s.gear_down.value_or(false)) return true;
  return std::any_of(st_.airports.begin(), st_.airports.end(), [&](const AirportPos& a) {
    return distance_nm(s.lat, s.lon, a.lat, a.lon) <= kApproachRangeNm;
  });
}

double TrackerCore::distance_from(const Snapshot& s, double lat, double lon) noexcept {
  for (const Leg& l : legs_)
    if (l.set && l.from_lat == s.lat && l.from_lon == s.lon && l.to_lat == lat && l.to_lon == lon)
      return l.nm;
  Leg& l = legs_[next_leg_];
  // The slots are overwritten in turn, so a fifth different leg replaces the first, however
  // recently that one was read.
  next_leg_ = (next_leg_ + 1) % legs_.size();
  l = Leg{s.lat, s.lon, lat, lon, distance_between(s.lat, s.lon, lat, lon), true};
  return l.nm;
}

double TrackerCore::distance_between(double lat1, double lon1, double lat2, double lon2) noexcept {
  const double cos1 = cos_of_lat(lat1);
  return distance_nm(lat1, lon1, lat2, lon2, cos1, cos_of_lat(lat2));
}

double TrackerCore::cos_of_lat(double lat) noexcept {
  // Counting up before the search makes the first stamp 1, which leaves 0 to mean a slot never
  // used.
  ++lat_cos_clock_;
  LatCos* oldest = &lat_cos_[0];
  for (LatCos& c : lat_cos_) {
    // Never-used slots (used 0) have no latitude; 0.0 and -0.0 share a cosine.
    if (c.used != 0 && c.lat == lat) {
      c.used = lat_cos_clock_;
      return c.cos;
    }
    // Unused slots go first because their stamp is 0: with stamps 5, 3, 0, 0, 0, 0 the third slot
    // is taken. Once all are used, the smallest stamp is the latitude unread for longest.
    if (c.used < oldest->used) oldest = &c;
  }
  *oldest = LatCos{lat, std::cos(lat * detail::kDeg), lat_cos_clock_};
  return oldest->cos;
}

double TrackerCore::ground_below(const Snapshot& s) noexcept {
  // At 1500 ft with 1200 ft above ground the result is 300 ft. Without that reading the aircraft
  // is taken to be at ground level.
  return s.agl_ft ? s.altitude_ft - *s.agl_ft : s.altitude_ft;
}

}  // namespace acars::tracking
