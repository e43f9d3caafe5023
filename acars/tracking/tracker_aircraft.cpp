// Impact, take-off roll and aircraft record.
#include <algorithm>
#include <cmath>
#include <utility>

#include "acars/common/numbers.hpp"
#include "acars/common/text.hpp"
#include "acars/tracking/aircraft_types.hpp"
#include "acars/tracking/tracker_helpers.hpp"
#include "acars/tracking/tracker_parts.hpp"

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

bool crash_counted(const TrackerCore& core) {
  return check_count(core, Check::kCrash).value_or(0) > 0;
}

bool finite_motion(const Snapshot& s) noexcept {
  return std::isfinite(s.t) && std::isfinite(s.groundspeed_kt) && std::isfinite(s.lat) &&
         std::isfinite(s.lon);
}

}  // namespace

void AircraftPart::shift_times(double shift_s) noexcept {
  // The aircraft watchers keep sample times too (alive across a hold after a gap).
  if (change_since_) *change_since_ += shift_s;
  for (auto& p : ground_run_) p.t += shift_s;
}

// ---------------------------------------------------------------- impact

void AircraftPart::note_impact(TrackerCore& core, const Snapshot& s, const Snapshot* prev) {
  // An impact of the previous sample holds when the aircraft stays stopped.
  if (const auto pending = std::exchange(impact_, std::nullopt)) {
    if (s.on_ground && s.groundspeed_kt <= pending->to_kt + kImpactConfirmKt &&
        !crash_counted(core)) {
      const double secs = std::max(1.0, round_half_even(pending->seconds));
      trip(core, Check::kCrash,
           Said("Stopped from {speed} kt in {seconds} s: counted as a crash",
                {{"speed", whole_value(pending->from_kt)}, {"seconds", whole_value(secs)}}));
    }
  }
  // Only a steady chain of samples can show a stop.
  const double dt = prev ? s.t - prev->t : 0;
  const bool steady = prev && core.st().block_off && !core.done() && prev->paused != true &&
                      s.paused != true && prev->slew != true && s.slew != true &&
                      finite_motion(s) && finite_motion(*prev) && dt > 0 && dt <= kImpactGapS;
  const AircraftPart::RunPoint here{s.t, s.groundspeed_kt, s.lat, s.lon, s.on_ground};
  if (!steady) {
    ground_run_.clear();
    if (s.on_ground && finite_motion(s)) ground_run_.push_back(here);
    return;
  }
  // The last 5 s on the ground.
  while (!ground_run_.empty() && s.t - ground_run_.front().t > kImpactGapS) ground_run_.pop_front();
  const bool ground_seen =
      s.on_ground || std::any_of(ground_run_.begin(), ground_run_.end(),
                                 [](const AircraftPart::RunPoint& p) { return p.on_ground; });
  if (!ground_seen) ground_run_.clear();
  ground_run_.push_back(here);
  if (!s.on_ground) return;
  // The newest entry at least 0.9 s old.
  const AircraftPart::RunPoint* ref = nullptr;
  for (auto it = ground_run_.rbegin(); it != ground_run_.rend(); ++it) {
    if (s.t - it->t >= kImpactWindowS) {
      ref = &*it;
      break;
    }
  }
  if (!ref || ref->kt < kImpactMinKt || crash_counted(core)) return;
  // Deceleration per second of simulated time.
  const double rate = std::max({rate_or_one(s), rate_or_one(*prev), 1.0});
  const double seconds = s.t - ref->t;
  if ((ref->kt - s.groundspeed_kt) / seconds / rate <= kImpactDecelKtS) return;
  // A stop that went farther than the speed allows is the simulator moving the aircraft.
  const double reach = ref->kt * rate * seconds / 3600 * 1.5 + kImpactMoveMarginNm;
  if (distance_nm(ref->lat, ref->lon, s.lat, s.lon) > reach) {
    jump_stop_ = true;
    return;
  }
  // A hard stop, confirmed or dropped by the next sample.
  jump_stop_ = false;
  impact_ = AircraftPart::Impact{ref->kt, seconds, s.groundspeed_kt};
}

// ---------------------------------------------------------------- take-off roll

std::optional<double> AircraftPart::roll_start_fuel() const {
  const auto& start = roll_start_;
  return start ? std::optional<double>(start->fuel_kg) : std::nullopt;
}

void AircraftPart::note_roll(TrackerCore& core, const Snapshot& s, const Snapshot* prev) {
  TrackerState& st = core.mutable_st();
  if (st.phase != Phase::kTaxiOut || !s.on_ground || !s.engines_running) return;
  // A speed no comparison can use changes nothing.
  if (!std::isfinite(s.groundspeed_kt)) return;
  const double kt = s.groundspeed_kt;
  // The roll ends: judged when it was a real roll that stopped by itself.
  if (kt < kRollRearmKt) {
    if (roll_logged_ && roll_top_kt_ >= kRtoMinKt && !impact_ && !crash_counted(core) &&
        !jump_stop_) {
      if (roll_top_kt_ >= kRtoCheckKt) {
        trip(core, Check::kRejectedTakeoff,
             Said("Rejected take-off: stopped from {speed} kt",
                  {{"speed", whole_value(roll_top_kt_)}}));
      } else {
        Said text("Rejected take-off: stopped from {speed} kt",
                  {{"speed", whole_value(roll_top_kt_)}});
        core.log_held("warning", text.str());
        core.alert("rejected_takeoff");
      }
    }
    roll_logged_ = false;
    roll_start_.reset();
    roll_top_kt_ = 0;
    jump_stop_ = false;
    return;
  }
  // The roll starts at 30 kt.
  if (kt >= kRollStartKt && !roll_start_ && std::isfinite(s.fuel_kg)) {
    std::optional<double> weight;
    if (s.weight_kg && std::isfinite(*s.weight_kg)) weight = s.weight_kg;
    roll_start_ = AircraftPart::RollStart{s.fuel_kg, weight};
  }
  // A confirmed roll: its top speed.
  if (roll_logged_) {
    roll_top_kt_ = std::max(roll_top_kt_, kt);
    return;
  }
  // 50 kt and still accelerating: a take-off roll.
  if (roll_start_ && kt >= kRollConfirmKt && prev && kt > prev->groundspeed_kt) {
    roll_logged_ = true;
    roll_top_kt_ = kt;
    measurable(core, Check::kRejectedTakeoff, true);
    st.fuel_roll = roll_start_->fuel_kg;
    std::string text = "Take-off roll, fuel " + fmt_number(roll_start_->fuel_kg) + " kg";
    if (roll_start_->weight_kg) text += ", weight " + fmt_number(*roll_start_->weight_kg) + " kg";
    core.log_held("phase", std::move(text));
    core.moment("takeoff_roll");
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

// A livery worth recording: read, not empty and not just the title again.
std::optional<std::string> livery_of(const Snapshot& s, const std::optional<std::string>& title) {
  // The raw comparison first: it spares the clean-up on every sample of such a simulator.
  if (s.aircraft_livery && s.aircraft_title && *s.aircraft_livery == *s.aircraft_title)
    return std::nullopt;
  auto livery = name_of(s.aircraft_livery, kTitleChars);
  if (!livery) return std::nullopt;
  if (title && *livery == *title) return std::nullopt;
  return livery;
}

std::optional<std::string> registration_of(const Snapshot& s) {
  return name_of(s.aircraft_reg, kTitleChars);
}

// Writes the record from the sample and logs it.
void write_record(TrackerCore& core, std::optional<AircraftRecord>& record, const Snapshot& s,
                  const std::optional<std::string>& title, const std::optional<std::string>& icao) {
  AircraftRecord rec(title, icao);
  const auto livery = livery_of(s, title);
  const auto registration = registration_of(s);
  if (registration) rec.set_registration(*registration);
  if (livery) rec.set_livery(*livery);
  std::string text = "Aircraft: " + (title ? *title : *icao);
  if (livery) text += ", " + *livery;
  if (registration) text += " (" + *registration + ")";
  record = std::move(rec);
  core.log_held("aircraft", std::move(text));
}

// name_of(value, max), worked out again only when the value read changed.
template <class Name>
const std::optional<std::string>& kept_name(Name& kept, const std::optional<std::string>& value,
                                            std::size_t max) {
  if (kept.read != value) {
    kept.clean = name_of(value, max);
    kept.read = value;
  }
  return kept.clean;
}

std::optional<std::string> text_of(const std::string* v) {
  return v ? std::optional<std::string>(*v) : std::nullopt;
}

}  // namespace

void AircraftPart::note_aircraft(TrackerCore& core, Parts& parts, const Snapshot& s) {
  TrackerState& st = core.mutable_st();
  // The names the simulator gives.
  const auto& title = kept_name(title_, s.aircraft_title, kTitleChars);
  const auto& icao = kept_name(icao_, s.aircraft_icao, kIcaoChars);
  if (!title && !icao) return;
  // The first aircraft.
  if (!aircraft_) {
    write_record(core, aircraft_, s, title, icao);
    return;
  }
  const std::string* kept_title = aircraft_->title();
  const std::string* kept_icao = aircraft_->icao();
  const bool differs =
      (title && kept_title && *title != *kept_title) || (icao && kept_icao && *icao != *kept_icao);
  const bool had_title = kept_title != nullptr, had_icao = kept_icao != nullptr;
  // The same aircraft: complete what the record lacks.
  if (!differs) {
    change_since_.reset();
    change_reads_ = 0;
    AircraftRecord& rec = *aircraft_;
    if (title && !had_title) rec.set_title(*title);
    if (icao && !had_icao) rec.set_icao(*icao);
    if (!rec.registration())
      if (const auto registration = registration_of(s)) rec.set_registration(*registration);
    if (!rec.livery())
      if (const auto livery = livery_of(s, text_of(rec.title()))) rec.set_livery(*livery);
    return;
  }
  // At the gate the pilot may still load another aircraft.
  if (!st.block_off) {
    write_record(core, aircraft_, s, title, icao);
    change_since_.reset();
    change_reads_ = 0;
    if (!icao) {
      const auto guess = guess_type(title);
      st.icao = guess ? std::optional<std::string>(std::string(*guess)) : std::nullopt;
    }
    return;
  }
  // No change counts once arrived.
  if (core.done()) return;
  // A change that lasts 3 reads and 20 s counts once per flight.
  if (!change_since_) {
    change_since_ = s.t;
    change_reads_ = 0;
  }
  if (change_reads_ < kAircraftChangeReads) ++change_reads_;
  if (change_reads_ >= kAircraftChangeReads && s.t - *change_since_ >= kAircraftChangeS &&
      !parts.rules.tripped(Check::kAircraftChange)) {
    parts.rules.set_tripped(Check::kAircraftChange, true);
    st.checks.set(check_code(Check::kAircraftChange), 1);
    core.log_held("check", Said("Aircraft changed during the flight to {aircraft}",
                                {{"aircraft", title ? *title : *icao}}));
  }
}

void AircraftPart::step(TrackerCore& core, Parts& parts, const Snapshot& s) {
  note_aircraft(core, parts, s);
}

// ---------------------------------------------------------------- the record's forms

const std::string* AircraftRecord::text(const char* key,
                                        const std::optional<std::string>& own) const noexcept {
  if (!other_) return own ? &*own : nullptr;
  const Json& v = member(*other_, key);
  return v.is_string() ? v.get_ptr<const std::string*>() : nullptr;
}

namespace {
// Writes `value` under `key` of a kept map.
void keep_text(Json& other, const char* key, std::string value) {
  if (other.is_object()) other[key] = std::move(value);
}
}  // namespace

void AircraftRecord::set_title(std::string v) {
  if (other_)
    keep_text(*other_, "title", std::move(v));
  else
    title_ = std::move(v);
}

void AircraftRecord::set_icao(std::string v) {
  if (other_)
    keep_text(*other_, "icao", std::move(v));
  else
    icao_ = std::move(v);
}

void AircraftRecord::set_registration(std::string v) {
  if (other_) return keep_text(*other_, "registration", std::move(v));
  if (!registration_) livery_first_ = livery_.has_value();
  registration_ = std::move(v);
}

void AircraftRecord::set_livery(std::string v) {
  if (other_) return keep_text(*other_, "livery", std::move(v));
  if (!livery_) livery_first_ = !registration_;
  livery_ = std::move(v);
}

Json AircraftRecord::to_json() const {
  if (other_) return *other_;
  Json j = Json::object();
  auto& f = j.get_ref<Json::object_t&>();
  f.reserve(4);
  f.emplace_back("title", opt_json(title_));
  f.emplace_back("icao", opt_json(icao_));
  auto registration = [&] {
    if (registration_) f.emplace_back("registration", *registration_);
  };
  if (!livery_first_) registration();
  if (livery_) f.emplace_back("livery", *livery_);
  if (livery_first_) registration();
  return j;
}

AircraftRecord AircraftRecord::from_json(const Json& j) {
  AircraftRecord r;
  r.other_ = j;
  if (!j.is_object() || j.size() < 2 || j.size() > 4) return r;
  const auto& fields = j.get_ref<const Json::object_t&>();
  const auto& [title_key, title] = *fields.begin();
  const auto& [icao_key, icao] = *(fields.begin() + 1);
  auto text_or_null = [](const Json& v) { return v.is_null() || v.is_string(); };
  if (title_key != "title" || icao_key != "icao" || !text_or_null(title) || !text_or_null(icao))
    return r;
  auto own = [](const Json& v) {
    return v.is_string() ? std::optional<std::string>(v.get<std::string>()) : std::nullopt;
  };
  AircraftRecord typed(own(title), own(icao));
  for (auto it = fields.begin() + 2; it != fields.end(); ++it) {
    const auto& [key, v] = *it;
    if (!v.is_string()) return r;
    if (key == "registration" && !typed.registration_) {
      typed.set_registration(v.get<std::string>());
    } else if (key == "livery" && !typed.livery_) {
      typed.set_livery(v.get<std::string>());
    } else {
      return r;
    }
  }
  return typed;
}

}  // namespace acars::tracking
