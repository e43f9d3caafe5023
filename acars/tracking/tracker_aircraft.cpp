// Impact, take-off roll and aircraft record.
#include <algorithm>
#include <cmath>
#include <utility>

#include "acars/common/numbers.hpp"
#include "acars/common/text.hpp"
#include "acars/tracking/aircraft_types.hpp"
#include "acars/tracking/tracker.hpp"
#include "acars/tracking/tracker_helpers.hpp"

namespace acars::tracking {

using detail::opt_json;
using detail::whole_value;

namespace {

constexpr std::size_t kTitleChars = 128;
constexpr std::size_t kIcaoChars = 8;

// The simulation rate of a sample: its rate when a finite number above 0, else 1.
double rate_or_one(const Snapshot& s) noexcept {
  return s.sim_rate && std::isfinite(*s.sim_rate) && *s.sim_rate > 0 ? *s.sim_rate : 1.0;
}


bool crash_counted(const FlightTracker& tr) { return check_count(tr, Check::CRASH).value_or(0) > 0; }

bool finite_motion(const Snapshot& s) noexcept {
  return std::isfinite(s.t) && std::isfinite(s.groundspeed_kt) && std::isfinite(s.lat) && std::isfinite(s.lon);
}

}  // namespace

// ---------------------------------------------------------------- impact

void note_impact(FlightTracker& tr, const Snapshot& s, const Snapshot* prev) {
  AircraftWork& w = tr.watchers_;
  // An impact of the previous sample holds when the aircraft stays stopped.
  if (const auto pending = std::exchange(w.impact, std::nullopt)) {
    if (s.on_ground && s.groundspeed_kt <= pending->to_kt + IMPACT_CONFIRM_KT && !crash_counted(tr)) {
      const double secs = std::max(1.0, round_half_even(pending->seconds));
      trip(tr, Check::CRASH, Said("Stopped from {speed} kt in {seconds} s: counted as a crash",
                                  {{"speed", whole_value(pending->from_kt)}, {"seconds", whole_value(secs)}}));
    }
  }
  // Only a steady chain of samples can show a stop.
  const double dt = prev ? s.t - prev->t : 0;
  const bool steady = prev && tr.st_.block_off && !tr.done() && prev->paused != true && s.paused != true &&
                      prev->slew != true && s.slew != true && finite_motion(s) && finite_motion(*prev) && dt > 0 &&
                      dt <= IMPACT_GAP_S;
  const AircraftWork::RunPoint here{s.t, s.groundspeed_kt, s.lat, s.lon, s.on_ground};
  if (!steady) {
    w.ground_run.clear();
    if (s.on_ground && finite_motion(s)) w.ground_run.push_back(here);
    return;
  }
  // The last 5 s on the ground.
  while (!w.ground_run.empty() && s.t - w.ground_run.front().t > IMPACT_GAP_S) w.ground_run.pop_front();
  const bool ground_seen = s.on_ground || std::any_of(w.ground_run.begin(), w.ground_run.end(),
                                                      [](const AircraftWork::RunPoint& p) { return p.on_ground; });
  if (!ground_seen) w.ground_run.clear();
  w.ground_run.push_back(here);
  if (!s.on_ground) return;
  // The newest entry at least 0.9 s old.
  const AircraftWork::RunPoint* ref = nullptr;
  for (auto it = w.ground_run.rbegin(); it != w.ground_run.rend(); ++it) {
    if (s.t - it->t >= IMPACT_WINDOW_S) {
      ref = &*it;
      break;
    }
  }
  if (!ref || ref->kt < IMPACT_MIN_KT || crash_counted(tr)) return;
  // Deceleration per second of simulated time.
  const double rate = std::max({rate_or_one(s), rate_or_one(*prev), 1.0});
  const double seconds = s.t - ref->t;
  if ((ref->kt - s.groundspeed_kt) / seconds / rate <= IMPACT_DECEL_KT_S) return;
  // A stop that went farther than the speed allows is the simulator moving the aircraft.
  const double reach = ref->kt * rate * seconds / 3600 * 1.5 + IMPACT_MOVE_MARGIN_NM;
  if (distance_nm(ref->lat, ref->lon, s.lat, s.lon) > reach) {
    w.jump_stop = true;
    return;
  }
  // A hard stop, confirmed or dropped by the next sample.
  w.jump_stop = false;
  w.impact = AircraftWork::Impact{ref->kt, seconds, s.groundspeed_kt};
}

// ---------------------------------------------------------------- take-off roll

std::optional<double> roll_start_fuel(const FlightTracker& tr) {
  const auto& start = tr.watchers_.roll_start;
  return start ? std::optional<double>(start->fuel_kg) : std::nullopt;
}

void note_roll(FlightTracker& tr, const Snapshot& s, const Snapshot* prev) {
  if (tr.st_.phase != Phase::TAXI_OUT || !s.on_ground || !s.engines_running) return;
  // A speed no comparison can use changes nothing.
  if (!std::isfinite(s.groundspeed_kt)) return;
  AircraftWork& w = tr.watchers_;
  const double kt = s.groundspeed_kt;
  // The roll ends: judged when it was a real roll that stopped by itself.
  if (kt < ROLL_REARM_KT) {
    if (w.roll_logged && w.roll_top_kt >= RTO_MIN_KT && !w.impact && !crash_counted(tr) && !w.jump_stop) {
      if (w.roll_top_kt >= RTO_CHECK_KT) {
        trip(tr, Check::REJECTED_TAKEOFF,
             Said("Rejected take-off: stopped from {speed} kt", {{"speed", whole_value(w.roll_top_kt)}}));
      } else {
        Said text("Rejected take-off: stopped from {speed} kt", {{"speed", whole_value(w.roll_top_kt)}});
        tr.log_held("warning", text.str());
        tr.alert("rejected_takeoff");
      }
    }
    w.roll_logged = false;
    w.roll_start.reset();
    w.roll_top_kt = 0;
    w.jump_stop = false;
    return;
  }
  // The roll starts at 30 kt.
  if (kt >= ROLL_START_KT && !w.roll_start && std::isfinite(s.fuel_kg)) {
    std::optional<double> weight;
    if (s.weight_kg && std::isfinite(*s.weight_kg)) weight = s.weight_kg;
    w.roll_start = AircraftWork::RollStart{s.fuel_kg, weight};
  }
  // A confirmed roll: its top speed.
  if (w.roll_logged) {
    w.roll_top_kt = std::max(w.roll_top_kt, kt);
    return;
  }
  // 50 kt and still accelerating: a take-off roll.
  if (w.roll_start && kt >= ROLL_CONFIRM_KT && prev && kt > prev->groundspeed_kt) {
    w.roll_logged = true;
    w.roll_top_kt = kt;
    measurable(tr, Check::REJECTED_TAKEOFF, true);
    tr.st_.fuel_roll = w.roll_start->fuel_kg;
    std::string text = "Take-off roll, fuel " + fmt_number(w.roll_start->fuel_kg) + " kg";
    if (w.roll_start->weight_kg) text += ", weight " + fmt_number(*w.roll_start->weight_kg) + " kg";
    tr.log_held("phase", std::move(text));
    tr.moment("takeoff_roll");
  }
}

// ---------------------------------------------------------------- aircraft record

namespace {

// A name of the sample as valid UTF-8 (the event log and the PIREP are JSON), cut to `max`
// characters; empty when not read or empty.
std::optional<std::string> name_of(const std::optional<std::string>& value, std::size_t max) {
  if (!value || value->empty()) return std::nullopt;
  return utf8_cut(utf8_replace_invalid(utf8_cut(*value, max)), max);
}

std::optional<std::string> text_at(const Json& rec, const char* key) {
  if (!rec.is_object()) return std::nullopt;
  const auto it = rec.find(key);
  if (it == rec.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}


// A livery worth recording: read, not empty and not just the title again.
std::optional<std::string> livery_of(const Snapshot& s, const std::optional<std::string>& title) {
  auto livery = name_of(s.aircraft_livery, kTitleChars);
  if (!livery) return std::nullopt;
  if (s.aircraft_title && *s.aircraft_livery == *s.aircraft_title) return std::nullopt;
  if (title && *livery == *title) return std::nullopt;
  return livery;
}

std::optional<std::string> registration_of(const Snapshot& s) { return name_of(s.aircraft_reg, kTitleChars); }

// Writes the record from the sample and logs it.
void write_record(FlightTracker& tr, Json& record, const Snapshot& s, const std::optional<std::string>& title,
                  const std::optional<std::string>& icao) {
  Json rec = {{"title", opt_json(title)}, {"icao", opt_json(icao)}};
  const auto livery = livery_of(s, title);
  const auto registration = registration_of(s);
  if (registration) rec["registration"] = *registration;
  if (livery) rec["livery"] = *livery;
  std::string text = "Aircraft: " + (title ? *title : *icao);
  if (livery) text += ", " + *livery;
  if (registration) text += " (" + *registration + ")";
  record = std::move(rec);
  tr.log_held("aircraft", std::move(text));
}

}  // namespace

void note_aircraft(FlightTracker& tr, const Snapshot& s) {
  AircraftWork& w = tr.watchers_;
  // The names the simulator gives.
  const auto title = name_of(s.aircraft_title, kTitleChars);
  const auto icao = name_of(s.aircraft_icao, kIcaoChars);
  if (!title && !icao) return;
  // The first aircraft.
  if (!tr.st_.aircraft.is_object()) {
    write_record(tr, tr.st_.aircraft, s, title, icao);
    return;
  }
  const auto kept_title = text_at(tr.st_.aircraft, "title");
  const auto kept_icao = text_at(tr.st_.aircraft, "icao");
  const bool differs = (title && kept_title && *title != *kept_title) || (icao && kept_icao && *icao != *kept_icao);
  // The same aircraft: complete what the record lacks.
  if (!differs) {
    w.change_since.reset();
    w.change_reads = 0;
    Json& rec = tr.st_.aircraft;
    if (title && !kept_title) rec["title"] = *title;
    if (icao && !kept_icao) rec["icao"] = *icao;
    if (!text_at(rec, "registration"))
      if (const auto registration = registration_of(s)) rec["registration"] = *registration;
    if (!text_at(rec, "livery"))
      if (const auto livery = livery_of(s, text_at(rec, "title"))) rec["livery"] = *livery;
    return;
  }
  // At the gate the pilot may still load another aircraft.
  if (!tr.st_.block_off) {
    write_record(tr, tr.st_.aircraft, s, title, icao);
    w.change_since.reset();
    w.change_reads = 0;
    if (!icao) {
      const auto guess = guess_type(title);
      tr.st_.icao = guess ? std::optional<std::string>(std::string(*guess)) : std::nullopt;
    }
    return;
  }
  // No change counts once arrived.
  if (tr.done()) return;
  // A change that lasts 3 reads and 20 s counts once per flight.
  if (!w.change_since) {
    w.change_since = s.t;
    w.change_reads = 0;
  }
  if (w.change_reads < AIRCRAFT_CHANGE_READS) ++w.change_reads;
  if (w.change_reads >= AIRCRAFT_CHANGE_READS && s.t - *w.change_since >= AIRCRAFT_CHANGE_SECONDS &&
      !tripped(tr, Check::AIRCRAFT_CHANGE)) {
    set_tripped(tr, Check::AIRCRAFT_CHANGE, true);
    tr.st_.checks.set(check_code(Check::AIRCRAFT_CHANGE), 1);
    tr.log_held("check", Said("Aircraft changed during the flight to {aircraft}", {{"aircraft", title ? *title : *icao}}));
  }
}

void FlightTracker::step_aircraft(const Snapshot& s) { note_aircraft(*this, s); }

}  // namespace acars::tracking
