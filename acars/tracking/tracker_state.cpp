// The tracker's saved state: the copy under the mutex, its JSON form, and the rebuild.
#include "acars/tracking/tracker_state.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "acars/common/errors.hpp"
#include "acars/tracking/flight_data.hpp"
#include "acars/tracking/tracker_helpers.hpp"

namespace acars::tracking {

using detail::opt_json;

// ---------------------------------------------------------------- copy and JSON form

StateCopy copy_state(const FlightTracker& tr, double wall_now) {
  StateCopy c;
  c.st = tr.st_;
  c.last_wall = tr.st_.last_wall ? *tr.st_.last_wall : wall_now;
  c.flight_data = tr.parts_.recorder->state();
  c.arrival_state = tr.parts_.watch->state();
  c.push_since = tr.parts_.ground.push_since_;
  c.taxi_since = tr.parts_.ground.taxi_since_;
  c.stopped_since = tr.parts_.ground.stopped_since_;
  c.ground_slow_since = tr.parts_.ground.ground_slow_since_;
  c.airborne_since_touchdown = tr.parts_.ground.airborne_since_touchdown_;
  c.left_ground = tr.parts_.ground.left_ground_;
  c.brake_ignored = tr.parts_.ground.brake_ignored_;
  c.level_alt = tr.parts_.air.level_alt_;
  c.peak_ft = tr.parts_.air.peak_ft_;
  c.tod_logged = tr.parts_.air.tod_logged_;
  c.tod_pending = tr.parts_.air.tod_pending_;
  c.narration = tr.parts_.narration;
  c.sim_td_before = tr.parts_.landing.sim_td_before_;
  c.sim_td_taken = tr.parts_.landing.sim_td_taken_;
  c.rules = tr.parts_.rules;
  c.track_t = tr.parts_.track.track_t_;
  c.roll_logged = tr.parts_.watchers.roll_logged_;
  c.stats = tr.parts_.stats;
  if (tr.parts_.readings.motion_) c.motion = *tr.parts_.readings.motion_;
  c.readings_seen.assign(tr.parts_.readings.readings_seen_.begin(), tr.parts_.readings.readings_seen_.end());
  return c;
}

namespace {


Json texts(std::vector<std::string>&& v) {
  Json a = Json::array();
  auto& arr = a.get_ref<Json::array_t&>();
  arr.reserve(v.size());
  for (auto& s : v) arr.emplace_back(std::move(s));
  return a;
}

// The records of a typed list, each in its own JSON form.
template <class Record>
Json record_list(const std::vector<Record>& list) {
  Json a = Json::array();
  auto& arr = a.get_ref<Json::array_t&>();
  arr.reserve(list.size());
  for (const Record& r : list) arr.push_back(r.to_json());
  return a;
}

Json sample(std::optional<Snapshot>&& s) { return s ? snapshot_to_json(*s) : Json(nullptr); }

Json field_json(const AirportField& f) {
  Json runways = Json::array();
  for (const Runway& r : f.runways) runways.push_back(Json::array({r.lat, r.lon, r.heading, opt_json(r.elevation_ft)}));
  return Json{{"lat", f.lat}, {"lon", f.lon}, {"elev", opt_json(f.elev)}, {"runways", std::move(runways)}};
}

Json take_key(Json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? Json(nullptr) : std::move(*it);
}

}  // namespace

Json state_json(StateCopy&& c) {
  // Every key is written once, so entries go straight to the end. Reserved up front: a
  // growing object copies (not moves) its entries, the whole event log and track with them.
  Json j = Json::object();
  auto& entries = j.get_ref<Json::object_t&>();
  entries.reserve(STATE_FIELDS.size() + STATE_EXTRA_KEYS.size());
  auto put = [&entries](std::string_view key, Json value) { entries.emplace_back(key, std::move(value)); };
  put("block_off", opt_json(c.st.block_off));
  put("block_on", opt_json(c.st.block_on));
  put("_touchdown_t", opt_json(c.st.touchdown_t));
  put("_airborne_t", c.st.airborne_t);
  put("_stopped_since", opt_json(c.stopped_since));
  Json rules = c.rules;
  const Json& window = rules["taxi_window"];
  put("_fast_taxi_since", window.is_array() ? window[0] : Json(nullptr));
  put("_ground_slow_since", opt_json(c.ground_slow_since));
  put("_track_t", opt_json(c.track_t));
  put("_takeoff_t", opt_json(c.st.takeoff_t));
  put("_first_t", opt_json(c.st.first_t));
  put("_push_since", start_mark_to_json(c.push_since));
  put("_taxi_since", start_mark_to_json(c.taxi_since));

  put("fuel_start", opt_json(c.st.fuel_start));
  put("fuel_end", opt_json(c.st.fuel_end));
  put("fuel_takeoff", opt_json(c.st.fuel_takeoff));
  put("fuel_landing", opt_json(c.st.fuel_landing));
  put("fuel_roll", opt_json(c.st.fuel_roll));
  put("weight_takeoff", opt_json(c.st.weight_takeoff));
  put("weight_landing", opt_json(c.st.weight_landing));
  put("fuel_added", c.st.fuel_added);
  put("fuel_added_air", c.st.fuel_added_air);
  put("landing_rate_fpm", opt_json(c.st.landing_rate_fpm));
  put("landing_g", opt_json(c.st.landing_g));
  put("touchdown_speed_kt", opt_json(c.st.touchdown_speed_kt));
  put("touchdown_pitch_deg", opt_json(c.st.touchdown_pitch_deg));
  put("bounces", c.st.bounces);
  put("landing_rate_source", std::move(c.st.landing_rate_source));
  put("touchdowns", record_list(c.st.touchdowns));
  put("approach_gates", record_list(c.st.approach_gates));
  put("gates", c.st.gates);
  put("max_sink_fpm", c.st.max_sink_fpm);
  put("min_flaps", c.st.min_flaps);
  put("finish_requested", c.st.finish_requested);
  {
    Json events = Json::array();
    auto& arr = events.get_ref<Json::array_t&>();
    arr.reserve(c.st.events.size());
    for (FlightEvent& e : c.st.events) {
      Json ev = Json::object();
      auto& fields = ev.get_ref<Json::object_t&>();
      fields.reserve(e.said ? 4 : 3);
      fields.emplace_back("at", std::move(e.at));
      fields.emplace_back("kind", std::move(e.kind));
      fields.emplace_back("text", std::move(e.text));
      if (e.said) fields.emplace_back("said", std::move(*e.said));
      arr.push_back(std::move(ev));
    }
    put("events", std::move(events));
  }
  put("events_sent", c.st.events_sent);
  put("messages_seen", c.st.messages_seen);
  put("overspeed_events", c.st.overspeed_events);
  put("checks", c.st.checks.to_json());
  put("track", record_list(c.st.track));
  put("paused_seconds", c.st.paused_seconds);
  put("paused_air_seconds", c.st.paused_air_seconds);
  put("untracked_seconds", c.st.untracked_seconds);
  put("untracked_air_seconds", c.st.untracked_air_seconds);
  put("aircraft", std::move(c.st.aircraft));
  put("engine_events", std::move(c.st.engine_events));
  put("engines_at_start", std::move(c.st.engines_at_start));
  put("flaps_at", std::move(c.st.flaps_at));
  put("flaps_positions", opt_json(c.st.flaps_positions));
  put("flaps_names", c.st.flaps_names ? texts(std::move(*c.st.flaps_names)) : Json(nullptr));
  put("flaps_labels", std::move(c.st.flaps_labels));
  put("max_sim_rate", c.st.max_sim_rate);
  put("sim_rate_seconds", c.st.sim_rate_seconds);
  put("planned_level_ft", opt_json(c.st.planned_level_ft));
  put("landing_vref_kt", opt_json(c.st.landing_vref_kt));
  put("transition_alt_ft", opt_json(c.st.transition_alt_ft));
  put("transition_level_ft", opt_json(c.st.transition_level_ft));
  put("arrival", c.st.arrival ? arrival_to_json(*c.st.arrival) : Json(nullptr));
  put("arriving", c.st.arriving);
  put("cruised", c.st.cruised);
  put("agl_ground_ft", opt_json(c.st.agl_ground_ft));
  put("facts", std::move(c.st.facts));
  put("flight_data", std::move(c.flight_data));
  put("arrival_state", std::move(c.arrival_state));
  put("cues_played", c.st.cues_played ? texts(std::move(*c.st.cues_played)) : Json(nullptr));
  put("tod_paused", c.st.tod_paused);
  put("online_seen", c.st.online_seen);
  put("phone_pause_id", opt_json(c.st.phone_pause_id));

  put("_wall", std::move(c.st.wall));

  put("_airborne_since_touchdown", c.airborne_since_touchdown);
  put("_last_airborne_vs", c.st.last_airborne_vs);
  put("_left_ground", c.left_ground);
  put("_brake_ignored", c.brake_ignored);

  put("_level_alt", opt_json(c.level_alt));
  put("_tod_logged", c.tod_logged);
  put("_tod_pending", pending_descent_to_json(c.tod_pending));
  put("_peak_ft", opt_json(c.peak_ft));
  put("_go_around_ground", opt_json(c.st.go_around_ground));
  {
    Json airports = Json::array();
    for (const AirportPos& a : c.st.airports) airports.push_back(Json::array({a.lat, a.lon}));
    put("_airports", std::move(airports));
    Json fields = Json::array();
    for (const AirportField& f : c.st.fields) fields.push_back(field_json(f));
    put("_fields", std::move(fields));
  }

  {
    Json narration = c.narration;
    for (const char* key : {"_flaps_reported", "_flap_label_reported", "_spoilers_reported", "_overspeed",
                            "_settled", "_switches", "_final_logged", "_toc_logged"})
      put(key, take_key(narration, key));
    // The rule checks keep their own "brake seen set" flag; saved as one, it means the same to both.
    put("_brake_set_seen", c.narration.brake_set_seen() || c.rules.brake_seen());
  }
  put("_icao", opt_json(c.st.icao));

  put("_sim_td_before", opt_json(c.sim_td_before));
  put("_sim_td_taken", c.sim_td_taken);

  put("_tripped", take_key(rules, "tripped"));
  put("_fast_taxi_kt", window.is_array() ? window[1] : Json(nullptr));
  put("_fuel_low", take_key(rules, "fuel_low"));
  put("_sim_rate_top", take_key(rules, "sim_rate_memory"));
  put("_fuel_ground_rise", take_key(rules, "ground_rise"));
  put("_taxi_in_slow", take_key(rules, "taxi_in_judged"));
  put("_roll_logged", c.roll_logged);
  put("_burn", c.stats);

  put("phase", std::string(phase_text(c.st.phase)));
  put("last", sample(std::move(c.st.last)));
  put("_last_airborne", sample(std::move(c.st.last_airborne)));
  put("last_wall", c.last_wall);
  if (c.motion) put("motion_check", c.motion->to_state());
  put("readings_seen", texts(std::move(c.readings_seen)));
  return j;
}

Json FlightTracker::to_state() const {
  StateCopy copy;
  {
    std::lock_guard lk(mu_);
    copy = copy_state(*this, st_.last_wall ? *st_.last_wall : wallclock());
  }
  return state_json(std::move(copy));
}

// ---------------------------------------------------------------- rebuild

namespace {

// Type-checked reading of one saved state: every mismatch is a TypeError naming the key.
class Restore {
 public:
  explicit Restore(const Json& state) : st_(state) {}

  // The stored value of `key`, or nullptr when absent.
  const Json* get(std::string_view key) const {
    auto it = st_.find(key);
    return it == st_.end() ? nullptr : &*it;
  }

  [[noreturn]] static void mismatch(std::string_view key, const char* want, const Json& v) {
    throw TypeError("saved field " + std::string(key) + " must be " + want + ", not " + v.type_name());
  }

  static double real(std::string_view key, const Json& v) {
    if (!is_number(v)) mismatch(key, "a number", v);
    return v.get<double>();
  }
  static std::int64_t integer(std::string_view key, const Json& v) {
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(v.get<std::uint64_t>());
    mismatch(key, "a whole number", v);
  }
  static bool flag(std::string_view key, const Json& v) {
    if (!v.is_boolean()) mismatch(key, "a flag", v);
    return v.get<bool>();
  }
  static std::string text(std::string_view key, const Json& v) {
    if (!v.is_string()) mismatch(key, "a text", v);
    return v.get<std::string>();
  }
  static const Json& object(std::string_view key, const Json& v) {
    if (!v.is_object()) mismatch(key, "a map", v);
    return v;
  }
  static const Json& array(std::string_view key, const Json& v) {
    if (!v.is_array()) mismatch(key, "a list", v);
    return v;
  }
  static std::vector<std::string> texts(std::string_view key, const Json& v) {
    std::vector<std::string> out;
    out.reserve(array(key, v).size());
    for (const auto& x : v) out.push_back(text(key, x));
    return out;
  }
  // A list of `n` numbers, the last `nullable` of which may be null.
  static void numbers(std::string_view key, const Json& v, std::size_t n, std::size_t nullable = 0) {
    if (!v.is_array() || v.size() != n) mismatch(key, "a list of numbers", v);
    for (std::size_t i = 0; i < n; ++i)
      if (!(is_number(v[i]) || (i >= n - nullable && v[i].is_null()))) mismatch(key, "a list of numbers", v[i]);
  }

  // The value of `key` into `out` when present.
  void real(std::string_view key, double& out) const {
    if (auto* v = get(key)) out = real(key, *v);
  }
  void real(std::string_view key, std::optional<double>& out) const {
    if (auto* v = get(key)) out = v->is_null() ? std::nullopt : std::optional<double>(real(key, *v));
  }
  void integer(std::string_view key, std::int64_t& out) const {
    if (auto* v = get(key)) out = integer(key, *v);
  }
  void integer(std::string_view key, std::optional<std::int64_t>& out) const {
    if (auto* v = get(key)) out = v->is_null() ? std::nullopt : std::optional<std::int64_t>(integer(key, *v));
  }
  void flag(std::string_view key, bool& out) const {
    if (auto* v = get(key)) out = flag(key, *v);
  }
  void text(std::string_view key, std::string& out) const {
    if (auto* v = get(key)) out = text(key, *v);
  }
  void text(std::string_view key, std::optional<std::string>& out) const {
    if (auto* v = get(key)) out = v->is_null() ? std::nullopt : std::optional<std::string>(text(key, *v));
  }
  void object(std::string_view key, Json& out) const {
    if (auto* v = get(key)) out = object(key, *v);
  }
  void object_or_null(std::string_view key, Json& out) const {
    if (auto* v = get(key)) out = v->is_null() ? Json(nullptr) : object(key, *v);
  }
  void array_or_null(std::string_view key, Json& out) const {
    if (auto* v = get(key)) out = v->is_null() ? Json(nullptr) : array(key, *v);
  }
  // A list of maps read as typed records; a map of another shape than the program's own is
  // kept in the record as it came.
  template <class Record>
  void typed_records(std::string_view key, std::vector<Record>& out) const {
    if (auto* v = get(key)) {
      std::vector<Record> list;
      list.reserve(array(key, *v).size());
      for (const auto& x : *v) list.push_back(Record::from_json(object(key, x)));
      out = std::move(list);
    }
  }
  // A map whose values all pass `check`.
  template <class Check>
  void map_of(std::string_view key, Json& out, Check check) const {
    if (auto* v = get(key)) {
      for (const auto& [name, x] : object(key, *v).items()) check(key, x);
      out = *v;
    }
  }
  void mark(std::string_view key, std::optional<StartMark>& out) const {
    if (auto* v = get(key)) {
      if (v->is_null()) {
        out.reset();
        return;
      }
      numbers(key, *v, 4);
      out = start_mark_from_json(*v);
    }
  }
  // A sample: null or {} is none; a map lacking a required field is a TypeError.
  void sample(std::string_view key, std::optional<Snapshot>& out) const {
    if (auto* v = get(key)) {
      if (v->is_null() || (v->is_object() && v->empty())) {
        out.reset();
        return;
      }
      if (!v->is_object()) mismatch(key, "a sample", *v);
      out = snapshot_from_json(*v);
    }
  }

 private:
  const Json& st_;
};

std::optional<Arrival> arrival_from(const Json& v) {
  constexpr std::string_view key = "arrival";
  if (v.is_null()) return std::nullopt;
  Restore::object(key, v);
  Arrival a;
  auto field = [&](const char* name) -> const Json& {
    auto it = v.find(name);
    if (it == v.end()) throw TypeError(std::string("saved field arrival lacks ") + name);
    return *it;
  };
  a.icao = Restore::text(key, field("icao"));
  a.lat = Restore::real(key, field("lat"));
  a.lon = Restore::real(key, field("lon"));
  return a;
}

std::vector<AirportField> fields_from(const Json& v) {
  constexpr std::string_view key = "_fields";
  std::vector<AirportField> out;
  for (const auto& f : Restore::array(key, v)) {
    Restore::object(key, f);
    auto member = [&](const char* name) -> const Json& {
      static const Json kNull = nullptr;
      auto it = f.find(name);
      return it == f.end() ? kNull : *it;
    };
    AirportField field;
    field.lat = Restore::real(key, member("lat"));
    field.lon = Restore::real(key, member("lon"));
    if (!member("elev").is_null()) field.elev = Restore::real(key, member("elev"));
    const Json& runways = member("runways");
    if (!runways.is_null()) {
      for (const auto& r : Restore::array(key, runways)) {
        Restore::numbers(key, r, 4, 1);
        Runway rw{r[0].get<double>(), r[1].get<double>(), r[2].get<double>(), std::nullopt};
        if (!r[3].is_null()) rw.elevation_ft = r[3].get<double>();
        field.runways.push_back(rw);
      }
    }
    out.push_back(std::move(field));
  }
  return out;
}

void check_switch(std::string_view key, const Json& entry) {
  auto value = [](const Json& x) { return x.is_boolean() || x.is_string(); };
  if (!entry.is_array() || entry.size() != 4 || !value(entry[0]) || !value(entry[1]) || !is_number(entry[2]) ||
      !entry[3].is_string())
    Restore::mismatch(key, "a map of [logged, pending, since, where]", entry);
}

}  // namespace

std::unique_ptr<FlightTracker> FlightTracker::from_state(const Json& state, WallClock clock) {
  if (!state.is_object()) throw TypeError(std::string("a saved tracker must be a map, not ") + state.type_name());
  auto it_phase = state.find("phase");
  if (it_phase == state.end()) throw KeyError("phase");
  const Phase restored_phase = parse_phase(Restore::text("phase", *it_phase));

  auto made = std::make_unique<FlightTracker>(std::move(clock));
  FlightTracker& tr = *made;
  const Restore r(state);

  // Sample-clock times and start marks.
  r.real("block_off", tr.st_.block_off);
  r.real("block_on", tr.st_.block_on);
  r.real("_touchdown_t", tr.st_.touchdown_t);
  r.real("_airborne_t", tr.st_.airborne_t);
  r.real("_stopped_since", tr.parts_.ground.stopped_since_);
  r.real("_ground_slow_since", tr.parts_.ground.ground_slow_since_);
  r.real("_track_t", tr.parts_.track.track_t_);
  r.real("_takeoff_t", tr.st_.takeoff_t);
  r.real("_first_t", tr.st_.first_t);
  r.mark("_push_since", tr.parts_.ground.push_since_);
  r.mark("_taxi_since", tr.parts_.ground.taxi_since_);

  // Public fields.
  r.real("fuel_start", tr.st_.fuel_start);
  r.real("fuel_end", tr.st_.fuel_end);
  r.real("fuel_takeoff", tr.st_.fuel_takeoff);
  r.real("fuel_landing", tr.st_.fuel_landing);
  r.real("fuel_roll", tr.st_.fuel_roll);
  r.real("weight_takeoff", tr.st_.weight_takeoff);
  r.real("weight_landing", tr.st_.weight_landing);
  r.real("fuel_added", tr.st_.fuel_added);
  r.real("fuel_added_air", tr.st_.fuel_added_air);
  r.real("landing_rate_fpm", tr.st_.landing_rate_fpm);
  r.real("landing_g", tr.st_.landing_g);
  r.real("touchdown_speed_kt", tr.st_.touchdown_speed_kt);
  r.real("touchdown_pitch_deg", tr.st_.touchdown_pitch_deg);
  r.integer("bounces", tr.st_.bounces);
  r.text("landing_rate_source", tr.st_.landing_rate_source);
  r.typed_records("touchdowns", tr.st_.touchdowns);
  r.typed_records("approach_gates", tr.st_.approach_gates);
  if (auto* v = r.get("gates")) {
    std::vector<double> gates;
    for (const auto& g : Restore::array("gates", *v)) gates.push_back(Restore::real("gates", g));
    tr.st_.gates = std::move(gates);
  }
  r.real("max_sink_fpm", tr.st_.max_sink_fpm);
  r.real("min_flaps", tr.st_.min_flaps);
  r.flag("finish_requested", tr.st_.finish_requested);
  if (auto* v = r.get("events")) {
    std::vector<FlightEvent> events;
    events.reserve(Restore::array("events", *v).size());
    for (const auto& e : *v) events.push_back(event_from_json(e));
    tr.st_.events = std::move(events);
  }
  r.integer("events_sent", tr.st_.events_sent);
  if (auto* v = r.get("messages_seen")) {
    std::vector<std::int64_t> ids;
    for (const auto& id : Restore::array("messages_seen", *v)) ids.push_back(Restore::integer("messages_seen", id));
    tr.st_.messages_seen = std::move(ids);
  }
  r.integer("overspeed_events", tr.st_.overspeed_events);
  if (r.get("checks")) {
    Json checks;
    r.map_of("checks", checks, [](std::string_view key, const Json& x) { Restore::integer(key, x); });
    tr.st_.checks = CheckCounts::from_json(checks);
  }
  r.typed_records("track", tr.st_.track);
  r.real("paused_seconds", tr.st_.paused_seconds);
  r.real("paused_air_seconds", tr.st_.paused_air_seconds);
  r.real("untracked_seconds", tr.st_.untracked_seconds);
  r.real("untracked_air_seconds", tr.st_.untracked_air_seconds);
  r.object_or_null("aircraft", tr.st_.aircraft);
  if (auto* v = r.get("engine_events")) tr.st_.engine_events = Restore::array("engine_events", *v);
  r.array_or_null("engines_at_start", tr.st_.engines_at_start);
  r.object("flaps_at", tr.st_.flaps_at);
  r.integer("flaps_positions", tr.st_.flaps_positions);
  if (auto* v = r.get("flaps_names"))
    tr.st_.flaps_names = v->is_null() ? std::nullopt : std::optional(Restore::texts("flaps_names", *v));
  r.object("flaps_labels", tr.st_.flaps_labels);
  r.real("max_sim_rate", tr.st_.max_sim_rate);
  r.real("sim_rate_seconds", tr.st_.sim_rate_seconds);
  r.real("planned_level_ft", tr.st_.planned_level_ft);
  r.real("landing_vref_kt", tr.st_.landing_vref_kt);
  r.real("transition_alt_ft", tr.st_.transition_alt_ft);
  r.real("transition_level_ft", tr.st_.transition_level_ft);
  if (auto* v = r.get("arrival")) tr.st_.arrival = arrival_from(*v);
  r.flag("arriving", tr.st_.arriving);
  r.flag("cruised", tr.st_.cruised);
  r.real("agl_ground_ft", tr.st_.agl_ground_ft);
  r.object("facts", tr.st_.facts);
  // Not a map: the recorder and the watch start over on an empty one.
  Json flight_data = Json::object(), arrival_state = Json::object();
  if (auto* v = r.get("flight_data"); v && v->is_object()) flight_data = *v;
  if (auto* v = r.get("arrival_state"); v && v->is_object()) arrival_state = *v;
  // Missing or not a list: absent, so the cue scheduler fills it from the phase.
  if (auto* v = r.get("cues_played"); v && v->is_array())
    tr.st_.cues_played = Restore::texts("cues_played", *v);
  else
    tr.st_.cues_played.reset();
  r.flag("tod_paused", tr.st_.tod_paused);
  r.flag("online_seen", tr.st_.online_seen);
  r.integer("phone_pause_id", tr.st_.phone_pause_id);

  r.map_of("_wall", tr.st_.wall, [](std::string_view key, const Json& x) { Restore::real(key, x); });

  r.flag("_airborne_since_touchdown", tr.parts_.ground.airborne_since_touchdown_);
  r.real("_last_airborne_vs", tr.st_.last_airborne_vs);
  r.flag("_left_ground", tr.parts_.ground.left_ground_);
  r.flag("_brake_ignored", tr.parts_.ground.brake_ignored_);

  r.real("_level_alt", tr.parts_.air.level_alt_);
  r.flag("_tod_logged", tr.parts_.air.tod_logged_);
  if (auto* v = r.get("_tod_pending")) {
    if (!v->is_null()) Restore::numbers("_tod_pending", *v, 2);
    tr.parts_.air.tod_pending_ = pending_descent_from_json(*v);
  }
  r.real("_peak_ft", tr.parts_.air.peak_ft_);
  r.real("_go_around_ground", tr.st_.go_around_ground);
  if (auto* v = r.get("_airports")) {
    std::vector<AirportPos> airports;
    for (const auto& a : Restore::array("_airports", *v)) {
      Restore::numbers("_airports", a, 2);
      airports.push_back(AirportPos{a[0].get<double>(), a[1].get<double>()});
    }
    tr.st_.airports = std::move(airports);
  }
  if (auto* v = r.get("_fields")) tr.st_.fields = fields_from(*v);

  {
    // Checked here, taken by the narration's own reader.
    Json narration = Json::object();
    auto keep = [&](const char* key, auto check) {
      if (auto* v = r.get(key)) {
        if (!v->is_null()) check(key, *v);
        narration[key] = *v;
      }
    };
    auto number = [](std::string_view key, const Json& v) { Restore::real(key, v); };
    auto flag = [](std::string_view key, const Json& v) { Restore::flag(key, v); };
    keep("_flaps_reported", number);
    keep("_flap_label_reported", [](std::string_view key, const Json& v) { Restore::text(key, v); });
    keep("_spoilers_reported", number);
    for (const char* key : {"_overspeed", "_settled", "_final_logged", "_toc_logged", "_brake_set_seen"}) {
      // A flag is never null.
      if (auto* v = r.get(key)) Restore::flag(key, *v);
      keep(key, flag);
    }
    if (auto* v = r.get("_switches")) {
      for (const auto& [name, entry] : Restore::object("_switches", *v).items()) check_switch("_switches", entry);
      narration["_switches"] = *v;
    }
    from_json(narration, tr.parts_.narration);
  }
  r.text("_icao", tr.st_.icao);

  r.real("_sim_td_before", tr.parts_.landing.sim_td_before_);
  r.flag("_sim_td_taken", tr.parts_.landing.sim_td_taken_);

  {
    Json rules = Json::object();
    if (auto* v = r.get("_tripped")) {
      for (const auto& [code, on] : Restore::object("_tripped", *v).items()) Restore::flag("_tripped", on);
      rules["tripped"] = *v;
    }
    std::optional<double> fast_since, fast_kt, fuel_low, rate_top;
    r.real("_fast_taxi_since", fast_since);
    r.real("_fast_taxi_kt", fast_kt);
    r.real("_fuel_low", fuel_low);
    r.real("_sim_rate_top", rate_top);
    if (fast_since && fast_kt) rules["taxi_window"] = Json::array({*fast_since, *fast_kt});
    if (r.get("_fuel_low")) rules["fuel_low"] = fuel_low ? Json(*fuel_low) : Json(nullptr);
    if (r.get("_sim_rate_top")) rules["sim_rate_memory"] = rate_top ? Json(*rate_top) : Json(nullptr);
    if (auto* v = r.get("_fuel_ground_rise")) {
      if (!v->is_null()) Restore::numbers("_fuel_ground_rise", *v, 2);
      rules["ground_rise"] = *v;
    }
    bool slow = false;
    if (r.get("_taxi_in_slow")) {
      r.flag("_taxi_in_slow", slow);
      rules["taxi_in_judged"] = slow;
    }
    // The taxi-in judgement belongs to the last touchdown; the checks keep the two in step.
    rules["taxi_touchdown_t"] = tr.st_.touchdown_t ? Json(*tr.st_.touchdown_t) : Json(nullptr);
    rules["brake_seen"] = tr.parts_.narration.brake_set_seen_;
    from_json(rules, tr.parts_.rules);
  }

  r.flag("_roll_logged", tr.parts_.watchers.roll_logged_);
  if (auto* v = r.get("_burn")) {
    if (!v->is_null() && !(v->is_array() && v->size() == 3 && (*v)[0].is_string() && is_number((*v)[1]) &&
                           is_number((*v)[2])))
      Restore::mismatch("_burn", "[part, start_kg, lowest_kg]", *v);
    from_json(*v, tr.parts_.stats);
  }

  // The further keys.
  tr.st_.phase = restored_phase;
  // Its own reader takes what it can; anything else gives a fresh check.
  if (auto* v = r.get("motion_check")) tr.parts_.readings.motion_ = std::make_shared<MotionCheck>(MotionCheck::from_state(*v));
  if (auto* v = r.get("readings_seen"); v && v->is_array()) {
    for (const auto& name : *v) {
      if (!name.is_string()) continue;
      auto id = field_id(name.get_ref<const std::string&>());
      if (!id || !field_info(*id).reading) continue;
      tr.parts_.readings.readings_seen_.emplace(field_info(*id).name);
      tr.parts_.readings.seen_ids_.set(static_cast<std::size_t>(*id));
    }
  }
  r.sample("last", tr.st_.last);
  r.sample("_last_airborne", tr.st_.last_airborne);
  std::optional<double> last_wall;
  r.real("last_wall", last_wall);

  // The recorder and the watch over the restored maps.
  tr.parts_.watch = std::make_shared<ArrivalWatch>(std::move(arrival_state));
  tr.parts_.recorder = std::make_shared<FlightData>(std::move(flight_data));

  if (tr.st_.last) {
    const double wall = last_wall && *last_wall != 0 ? *last_wall : tr.wallclock();
    tr.resume_.from = ResumeFrom{tr.st_.last->t, wall};
    tr.resume_.untracked = true;
    // The wall time of the last sample, so that a state saved again before the next sample
    // still counts the break from that sample.
    tr.st_.last_wall = wall;
  }
  return made;
}

}  // namespace acars::tracking
