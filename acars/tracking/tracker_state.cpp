// The tracker's saved state: the table of its keys, the copy under the mutex, its JSON form,
// the rebuild and the clock shift of a resume.
#include "acars/tracking/tracker_state.hpp"

#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

#include "acars/common/errors.hpp"
#include "acars/tracking/flight_data.hpp"
#include "acars/tracking/tracker_helpers.hpp"

namespace acars::tracking {

using detail::opt_json;

namespace {

// ---------------------------------------------------------------- type checks of a stored value

[[noreturn]] void mismatch(std::string_view key, const char* want, const Json& v) {
  throw WrongType("saved field " + std::string(key) + " must be " + want + ", not " +
                  v.type_name());
}

double real(std::string_view key, const Json& v) {
  if (!is_number(v)) mismatch(key, "a number", v);
  return v.get<double>();
}

std::int64_t integer(std::string_view key, const Json& v) {
  if (auto n = int_value(v)) return *n;
  mismatch(key, "a whole number", v);
}

bool flag(std::string_view key, const Json& v) {
  if (!v.is_boolean()) mismatch(key, "a flag", v);
  return v.get<bool>();
}

std::string text(std::string_view key, const Json& v) {
  if (!v.is_string()) mismatch(key, "a text", v);
  return v.get<std::string>();
}

const Json& object(std::string_view key, const Json& v) {
  if (!v.is_object()) mismatch(key, "a map", v);
  return v;
}

const Json& array(std::string_view key, const Json& v) {
  if (!v.is_array()) mismatch(key, "a list", v);
  return v;
}

std::vector<std::string> texts(std::string_view key, const Json& v) {
  std::vector<std::string> out;
  out.reserve(array(key, v).size());
  for (const auto& x : v) out.push_back(text(key, x));
  return out;
}

// A list of `n` numbers, the last `nullable` of which may be null.
void numbers(std::string_view key, const Json& v, std::size_t n, std::size_t nullable = 0) {
  if (!v.is_array() || v.size() != n) mismatch(key, "a list of numbers", v);
  for (std::size_t i = 0; i < n; ++i)
    if (!(is_number(v[i]) || (i >= n - nullable && v[i].is_null())))
      mismatch(key, "a list of numbers", v[i]);
}

// ---------------------------------------------------------------- value forms
//
// A form is the JSON form of one kind of value: save(value) writes it (moving out what it
// can: it runs on a copy), load(key, stored, value) type-checks and stores it, shift(value, s)
// moves it on the sample clock where the kind can be on it (kClock).

Json texts_json(std::vector<std::string>&& v) {
  Json a = Json::array();
  auto& arr = a.get_ref<Json::array_t&>();
  arr.reserve(v.size());
  for (auto& s : v) arr.emplace_back(std::move(s));
  return a;
}

struct Real {
  static constexpr StateClock kClock = StateClock::kTime;
  static Json save(double v) { return v; }
  static void load(std::string_view key, const Json& j, double& out) { out = real(key, j); }
  static void shift(double& v, double s) noexcept { v += s; }
};

struct OptReal {
  static constexpr StateClock kClock = StateClock::kTime;
  static Json save(const std::optional<double>& v) { return opt_json(v); }
  static void load(std::string_view key, const Json& j, std::optional<double>& out) {
    out = j.is_null() ? std::nullopt : std::optional<double>(real(key, j));
  }
  static void shift(std::optional<double>& v, double s) noexcept {
    if (v) *v += s;
  }
};

// A number a part keeps only when finite (any number passes the check).
struct OptFinite {
  static Json save(const std::optional<double>& v) { return opt_json(v); }
  static void load(std::string_view key, const Json& j, std::optional<double>& out) {
    if (j.is_null()) {
      out.reset();
    } else if (const double x = real(key, j); std::isfinite(x)) {
      out = x;
    }
  }
};

struct Int {
  static Json save(std::int64_t v) { return v; }
  static void load(std::string_view key, const Json& j, std::int64_t& out) {
    out = integer(key, j);
  }
};

struct OptInt {
  static Json save(const std::optional<std::int64_t>& v) { return opt_json(v); }
  static void load(std::string_view key, const Json& j, std::optional<std::int64_t>& out) {
    out = j.is_null() ? std::nullopt : std::optional<std::int64_t>(integer(key, j));
  }
};

struct Flag {
  static Json save(bool v) { return v; }
  static void load(std::string_view key, const Json& j, bool& out) { out = flag(key, j); }
};

struct Text {
  static Json save(std::string& v) { return std::move(v); }
  static void load(std::string_view key, const Json& j, std::string& out) { out = text(key, j); }
};

struct OptText {
  static Json save(const std::optional<std::string>& v) { return opt_json(v); }
  static void load(std::string_view key, const Json& j, std::optional<std::string>& out) {
    out = j.is_null() ? std::nullopt : std::optional<std::string>(text(key, j));
  }
};

// The saved record of one of the tracker's own objects, which reads its map itself: anything
// else starts it over empty.
template <class Record>
struct OwnMap {
  static Json save(const Record& r) { return r.to_json(); }
  static void load(std::string_view, const Json& j, Record& out) {
    if (j.is_object()) out = Record::from_json(j);
  }
};

// A typed record or null; `check` type-checks the stored value first.
template <class Record, const Json& (*Check)(std::string_view, const Json&)>
struct RecordOrNull {
  static Json save(const std::optional<Record>& r) { return r ? r->to_json() : Json(nullptr); }
  static void load(std::string_view key, const Json& j, std::optional<Record>& out) {
    if (j.is_null())
      out.reset();
    else
      out = Record::from_json(Check(key, j));
  }
};

// A map of whole numbers or of texts; a value of another form is kept as it came.
template <class T>
struct KeyedMap {
  static Json save(const SavedMap<T>& m) {
    return m.to_json([](const T& v) { return Json(v); });
  }
  static void load(std::string_view key, const Json& j, SavedMap<T>& out) {
    out = SavedMap<T>::from_json(
        object(key, j), [](const std::string&, const Json& v) -> std::optional<T> {
          if constexpr (std::is_same_v<T, std::string>)
            return v.is_string() ? std::optional<T>(v.get<std::string>()) : std::nullopt;
          else
            return int_value(v);
        });
  }
};

struct Facts {
  static Json save(const FlightFacts& f) { return f.to_json(); }
  static void load(std::string_view key, const Json& j, FlightFacts& out) {
    out = FlightFacts::from_json(object(key, j));
  }
};

// The wall times: a map of numbers.
struct Walls {
  static Json save(const WallTimes& w) { return w.to_json(); }
  static void load(std::string_view key, const Json& j, WallTimes& out) {
    for (const auto& [name, x] : object(key, j).items()) real(key, x);
    out = WallTimes::from_json(j);
  }
};

struct Reals {
  static Json save(const std::vector<double>& v) { return v; }
  static void load(std::string_view key, const Json& j, std::vector<double>& out) {
    std::vector<double> list;
    for (const auto& x : array(key, j)) list.push_back(real(key, x));
    out = std::move(list);
  }
};

struct Ints {
  static Json save(const std::vector<std::int64_t>& v) { return v; }
  static void load(std::string_view key, const Json& j, std::vector<std::int64_t>& out) {
    std::vector<std::int64_t> list;
    for (const auto& x : array(key, j)) list.push_back(integer(key, x));
    out = std::move(list);
  }
};

struct OptTexts {
  static Json save(std::optional<std::vector<std::string>>& v) {
    return v ? texts_json(std::move(*v)) : Json(nullptr);
  }
  static void load(std::string_view key, const Json& j,
                   std::optional<std::vector<std::string>>& out) {
    out = j.is_null() ? std::nullopt : std::optional(texts(key, j));
  }
};

// The cues played: missing or not a list, absent, so that the cue scheduler fills it from the
// phase.
struct Cues {
  static Json save(std::optional<std::vector<std::string>>& v) { return OptTexts::save(v); }
  static void load(std::string_view key, const Json& j,
                   std::optional<std::vector<std::string>>& out) {
    if (j.is_array())
      out = texts(key, j);
    else
      out.reset();
  }
  static void absent(std::optional<std::vector<std::string>>& out) noexcept { out.reset(); }
};

// Any value (an entry its record type-checks itself).
const Json& any_value(std::string_view, const Json& v) { return v; }

// A list of typed records, each entry checked by `Item` first (a map, unless the record takes
// anything); an entry of another shape than the program's own is kept in the record as it came.
template <class Record, const Json& (*Item)(std::string_view, const Json&) = object>
struct Records {
  // Written straight, for a record that writes its own text.
  static void write(const std::vector<Record>& list, JsonWriter& w) requires
      requires(const Record& r, JsonWriter& to) {
    r.write(to);
  }
  {
    w.begin_array();
    for (const Record& r : list) r.write(w);
    w.end_array();
  }
  // The list is the saved state's own copy: a record that can give up its texts does.
  static Json save(std::vector<Record>& list) {
    Json a = Json::array();
    auto& arr = a.get_ref<Json::array_t&>();
    arr.reserve(list.size());
    for (Record& r : list) arr.push_back(std::move(r).to_json());
    return a;
  }
  static void load(std::string_view key, const Json& j, std::vector<Record>& out) {
    std::vector<Record> list;
    list.reserve(array(key, j).size());
    for (const auto& x : j) list.push_back(Record::from_json(Item(key, x)));
    out = std::move(list);
  }
};

struct Events {
  static void write(const std::vector<FlightEvent>& list, JsonWriter& w) {
    w.begin_array();
    for (const FlightEvent& e : list) {
      w.begin_object();
      w.key("at");
      w.text(e.at);
      w.key("kind");
      w.text(e.kind);
      w.key("text");
      w.text(e.text);
      if (e.said) {
        w.key("said");
        w.value(*e.said);
      }
      w.end_object();
    }
    w.end_array();
  }
  static Json save(std::vector<FlightEvent>& list) {
    Json events = Json::array();
    auto& arr = events.get_ref<Json::array_t&>();
    arr.reserve(list.size());
    for (FlightEvent& e : list) {
      Json ev = Json::object();
      auto& fields = ev.get_ref<Json::object_t&>();
      fields.reserve(e.said ? 4 : 3);
      fields.emplace_back("at", std::move(e.at));
      fields.emplace_back("kind", std::move(e.kind));
      fields.emplace_back("text", std::move(e.text));
      if (e.said) fields.emplace_back("said", std::move(*e.said));
      arr.push_back(std::move(ev));
    }
    return events;
  }
  static void load(std::string_view key, const Json& j, std::vector<FlightEvent>& out) {
    std::vector<FlightEvent> list;
    list.reserve(array(key, j).size());
    for (const auto& e : j) list.push_back(event_from_json(e));
    out = std::move(list);
  }
};

struct Counts {
  static Json save(const CheckCounts& v) { return v.to_json(); }
  static void load(std::string_view key, const Json& j, CheckCounts& out) {
    for (const auto& [code, n] : object(key, j).items()) integer(key, n);
    out = CheckCounts::from_json(j);
  }
};

struct PhaseForm {
  static Json save(Phase p) { return std::string(phase_text(p)); }
  static void load(std::string_view key, const Json& j, Phase& out) {
    out = parse_phase(text(key, j));
  }
};

// A sample: null or {} is none; a map lacking a required field is a WrongType.
struct Sample {
  static constexpr StateClock kClock = StateClock::kSample;
  static Json save(const std::optional<Snapshot>& s) {
    return s ? snapshot_to_json(*s) : Json(nullptr);
  }
  static void load(std::string_view key, const Json& j, std::optional<Snapshot>& out) {
    if (j.is_null() || (j.is_object() && j.empty())) {
      out.reset();
      return;
    }
    if (!j.is_object()) mismatch(key, "a sample", j);
    out = snapshot_from_json(j);
  }
  static void shift(std::optional<Snapshot>& s, double by) noexcept {
    if (s) s->t += by;
  }
};

// A start mark [t, wall, lat, lon]: a resume moves its sample time, not its wall time.
struct Mark {
  static constexpr StateClock kClock = StateClock::kMark;
  static Json save(const std::optional<StartMark>& m) { return start_mark_to_json(m); }
  static void load(std::string_view key, const Json& j, std::optional<StartMark>& out) {
    if (j.is_null()) {
      out.reset();
      return;
    }
    numbers(key, j, 4);
    out = start_mark_from_json(j);
  }
  static void shift(std::optional<StartMark>& m, double s) noexcept {
    if (m) m->t += s;
  }
};

struct ArrivalForm {
  static Json save(const std::optional<Arrival>& a) {
    return a ? arrival_to_json(*a) : Json(nullptr);
  }
  static void load(std::string_view key, const Json& v, std::optional<Arrival>& out) {
    if (v.is_null()) {
      out.reset();
      return;
    }
    object(key, v);
    auto field = [&](const char* name) -> const Json& {
      auto it = v.find(name);
      if (it == v.end()) throw WrongType("saved field " + std::string(key) + " lacks " + name);
      return *it;
    };
    Arrival a;
    a.icao = text(key, field("icao"));
    a.lat = real(key, field("lat"));
    a.lon = real(key, field("lon"));
    out = std::move(a);
  }
};

struct Airports {
  static Json save(const std::vector<AirportPos>& list) {
    Json a = Json::array();
    for (const AirportPos& p : list) a.push_back(Json::array({p.lat, p.lon}));
    return a;
  }
  static void load(std::string_view key, const Json& j, std::vector<AirportPos>& out) {
    std::vector<AirportPos> list;
    for (const auto& a : array(key, j)) {
      numbers(key, a, 2);
      list.push_back(AirportPos{a[0].get<double>(), a[1].get<double>()});
    }
    out = std::move(list);
  }
};

// Booked airports with their elevations and runways [lat, lon, heading, elevation or null].
struct Fields {
  static Json save(const std::vector<AirportField>& list) {
    Json a = Json::array();
    for (const AirportField& f : list) {
      Json runways = Json::array();
      for (const Runway& r : f.runways)
        runways.push_back(Json::array({r.lat, r.lon, r.heading, opt_json(r.elevation_ft)}));
      a.push_back(Json{{"lat", f.lat},
                       {"lon", f.lon},
                       {"elev", opt_json(f.elev)},
                       {"runways", std::move(runways)}});
    }
    return a;
  }
  static void load(std::string_view key, const Json& j, std::vector<AirportField>& out) {
    std::vector<AirportField> list;
    for (const auto& f : array(key, j)) {
      object(key, f);
      auto member = [&](const char* name) -> const Json& {
        static const Json kNull = nullptr;
        auto it = f.find(name);
        return it == f.end() ? kNull : *it;
      };
      AirportField field;
      field.lat = real(key, member("lat"));
      field.lon = real(key, member("lon"));
      if (!member("elev").is_null()) field.elev = real(key, member("elev"));
      const Json& runways = member("runways");
      if (!runways.is_null()) {
        for (const auto& r : array(key, runways)) {
          numbers(key, r, 4, 1);
          Runway rw{r[0].get<double>(), r[1].get<double>(), r[2].get<double>(), std::nullopt};
          if (!r[3].is_null()) rw.elevation_ft = r[3].get<double>();
          field.runways.push_back(rw);
        }
      }
      list.push_back(std::move(field));
    }
    out = std::move(list);
  }
};

// The pending top of descent [level, wall].
struct Pending {
  static Json save(const std::optional<PendingDescent>& p) { return pending_descent_to_json(p); }
  static void load(std::string_view key, const Json& j, std::optional<PendingDescent>& out) {
    if (!j.is_null()) numbers(key, j, 2);
    out = pending_descent_from_json(j);
  }
};

// Two numbers [a, b]; kept only when both are finite.
struct Pair {
  static Json save(const std::optional<std::pair<double, double>>& p) {
    return p ? Json::array({p->first, p->second}) : Json(nullptr);
  }
  static void load(std::string_view key, const Json& j,
                   std::optional<std::pair<double, double>>& out) {
    if (j.is_null()) {
      out.reset();
      return;
    }
    numbers(key, j, 2);
    const double a = j[0].get<double>(), b = j[1].get<double>();
    if (std::isfinite(a) && std::isfinite(b)) out = std::pair{a, b};
  }
};

// One half of the open taxi-speed window (t, kt), saved under two keys. A half read on its
// own waits as not-a-number for the other; the rebuild keeps the window only when both came.
template <bool Second>
struct WindowHalf {
  static constexpr StateClock kClock = StateClock::kTime;
  static Json save(const std::optional<std::pair<double, double>>& w) {
    return w ? Json(Second ? w->second : w->first) : Json(nullptr);
  }
  static void load(std::string_view key, const Json& j,
                   std::optional<std::pair<double, double>>& out) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double x = j.is_null() ? nan : real(key, j);
    if (!out) out = std::pair{nan, nan};
    (Second ? out->second : out->first) = x;
  }
  static void shift(std::optional<std::pair<double, double>>& w, double s) noexcept {
    if (w && !Second) w->first += s;
  }
};

// The rule checks' tripped flags, as {code: flag} of the codes set.
struct Tripped {
  static Json save(const std::array<bool, kCheckCount>& flags) {
    Json j = Json::object();
    for (std::size_t i = 0; i < kCheckCount; ++i)
      if (flags[i]) j[std::string(kCheckCodes[i])] = true;
    return j;
  }
  static void load(std::string_view key, const Json& j, std::array<bool, kCheckCount>& out) {
    for (const auto& [code, on] : object(key, j).items()) flag(key, on);
    out = {};
    for (const auto& [code, on] : j.items())
      if (auto c = check_of(code)) out[check_index(*c)] = on.get<bool>();
  }
};

// The open burn segment [part, start_kg, lowest_kg]: the statistics' own saved form.
struct Burn {
  static Json save(const StatsPart& w) { return w; }
  static void load(std::string_view key, const Json& j, StatsPart& w) {
    if (!j.is_null() &&
        !(j.is_array() && j.size() == 3 && j[0].is_string() && is_number(j[1]) && is_number(j[2])))
      mismatch(key, "[part, start_kg, lowest_kg]", j);
    from_json(j, w);
  }
};

// Keys of the narration's own saved form, read by the narration's reader (it cleans the
// texts it takes).
Json narration_key(const NarrationPart& w, const char* key) {
  Json j = w;
  return std::move(j[key]);
}
void narration_take(const char* key, const Json& v, NarrationPart& w) {
  Json j = Json::object();
  j[key] = v;
  from_json(j, w);
}

struct FlapLabel {
  static Json save(const NarrationPart& w) { return narration_key(w, "_flap_label_reported"); }
  static void load(std::string_view key, const Json& j, NarrationPart& w) {
    if (!j.is_null()) text(key, j);
    narration_take("_flap_label_reported", j, w);
  }
};

// Field name to [logged, pending, since, where].
struct Switches {
  static Json save(const NarrationPart& w) { return narration_key(w, "_switches"); }
  static void load(std::string_view key, const Json& j, NarrationPart& w) {
    auto value = [](const Json& x) { return x.is_boolean() || x.is_string(); };
    for (const auto& [name, e] : object(key, j).items())
      if (!e.is_array() || e.size() != 4 || !value(e[0]) || !value(e[1]) || !is_number(e[2]) ||
          !e[3].is_string())
        mismatch(key, "a map of [logged, pending, since, where]", e);
    narration_take("_switches", j, w);
  }
};

// The readings reported at least once: names of optional readings only, anything else skipped.
struct ReadingsSeen {
  static Json save(std::vector<std::string>& v) { return texts_json(std::move(v)); }
  static void load(std::string_view, const Json& j, std::vector<std::string>& out) {
    if (!j.is_array()) return;
    for (const auto& name : j) {
      if (!name.is_string()) continue;
      auto id = field_id(name.get_ref<const std::string&>());
      if (id && field_info(*id).reading) out.emplace_back(field_info(*id).name);
    }
  }
};

// The plausibility check: written only while the tracker has one; its own reader takes what
// it can, anything else gives a fresh check.
struct Motion {
  static Json save(const std::optional<MotionCheck>& m) {
    return m ? m->to_state() : Json(Json::value_t::discarded);
  }
  static void load(std::string_view, const Json& j, std::optional<MotionCheck>& out) {
    out = MotionCheck::from_state(j);
  }
};

// ---------------------------------------------------------------- entries

// An entry of `Form` over the value `Get` reaches (a lambda without captures: one accessor
// per key, from the holders).
template <class Form, class Get>
constexpr StateEntry field(std::string_view key, Get) {
  static_assert(std::is_empty_v<Get>, "an accessor captures nothing");
  StateEntry e{key};
  e.save = [](const StateParts& p) -> Json { return Form::save(Get{}(p)); };
  e.load = [](std::string_view k, const Json& v, const StateParts& p) {
    Form::load(k, v, Get{}(p));
  };
  if constexpr (requires(const StateParts& p, JsonWriter& w) { Form::write(Get{}(p), w); })
    e.write = [](const StateParts& p, JsonWriter& w) { Form::write(Get{}(p), w); };
  if constexpr (requires(const StateParts& p) { Form::absent(Get{}(p)); })
    e.absent = [](const StateParts& p) { Form::absent(Get{}(p)); };
  return e;
}

// The same for a value a resume moves on the sample clock.
template <class Form, class Get>
constexpr StateEntry timed(std::string_view key, Get get) {
  StateEntry e = field<Form>(key, get);
  e.clock = Form::kClock;
  e.shift = [](const StateParts& p, double s) { Form::shift(Get{}(p), s); };
  return e;
}

}  // namespace

// ---------------------------------------------------------------- the table

namespace {
using P = const StateParts&;
}  // namespace

const std::array<StateEntry, StateTable::kSavedFields + 6> StateTable::kEntries = {
    // sample-clock times
    timed<OptReal>(
        "block_off", [](P p) -> auto& { return p.st.block_off; }),
    timed<OptReal>(
        "block_on", [](P p) -> auto& { return p.st.block_on; }),
    timed<OptReal>(
        "_touchdown_t", [](P p) -> auto& { return p.st.touchdown_t; }),
    timed<Real>(
        "_airborne_t", [](P p) -> auto& { return p.st.airborne_t; }),
    timed<OptReal>(
        "_stopped_since", [](P p) -> auto& { return p.ground.stopped_since_; }),
    timed<WindowHalf<false>>(
        "_fast_taxi_since", [](P p) -> auto& { return p.rules.taxi_window_; }),
    timed<OptReal>(
        "_ground_slow_since", [](P p) -> auto& { return p.ground.ground_slow_since_; }),
    timed<OptReal>(
        "_track_t", [](P p) -> auto& { return p.track.track_t_; }),
    timed<OptReal>(
        "_takeoff_t", [](P p) -> auto& { return p.st.takeoff_t; }),
    timed<OptReal>(
        "_first_t", [](P p) -> auto& { return p.st.first_t; }),
    // start marks
    timed<Mark>(
        "_push_since", [](P p) -> auto& { return p.ground.push_since_; }),
    timed<Mark>(
        "_taxi_since", [](P p) -> auto& { return p.ground.taxi_since_; }),
    // the flight's record
    field<OptReal>(
        "fuel_start", [](P p) -> auto& { return p.st.fuel_start; }),
    field<OptReal>(
        "fuel_end", [](P p) -> auto& { return p.st.fuel_end; }),
    field<OptReal>(
        "fuel_takeoff", [](P p) -> auto& { return p.st.fuel_takeoff; }),
    field<OptReal>(
        "fuel_landing", [](P p) -> auto& { return p.st.fuel_landing; }),
    field<OptReal>(
        "fuel_roll", [](P p) -> auto& { return p.st.fuel_roll; }),
    field<OptReal>(
        "weight_takeoff", [](P p) -> auto& { return p.st.weight_takeoff; }),
    field<OptReal>(
        "weight_landing", [](P p) -> auto& { return p.st.weight_landing; }),
    field<Real>(
        "fuel_added", [](P p) -> auto& { return p.st.fuel_added; }),
    field<Real>(
        "fuel_added_air", [](P p) -> auto& { return p.st.fuel_added_air; }),
    field<OptReal>(
        "landing_rate_fpm", [](P p) -> auto& { return p.st.landing_rate_fpm; }),
    field<OptReal>(
        "landing_g", [](P p) -> auto& { return p.st.landing_g; }),
    field<OptReal>(
        "touchdown_speed_kt", [](P p) -> auto& { return p.st.touchdown_speed_kt; }),
    field<OptReal>(
        "touchdown_pitch_deg", [](P p) -> auto& { return p.st.touchdown_pitch_deg; }),
    field<Int>(
        "bounces", [](P p) -> auto& { return p.st.bounces; }),
    field<Text>(
        "landing_rate_source", [](P p) -> auto& { return p.st.landing_rate_source; }),
    field<Records<TouchdownRecord>>(
        "touchdowns", [](P p) -> auto& { return p.st.touchdowns; }),
    field<Records<ApproachGate>>(
        "approach_gates", [](P p) -> auto& { return p.st.approach_gates; }),
    field<Reals>(
        "gates", [](P p) -> auto& { return p.st.gates; }),
    field<Real>(
        "max_sink_fpm", [](P p) -> auto& { return p.st.max_sink_fpm; }),
    field<Real>(
        "min_flaps", [](P p) -> auto& { return p.st.min_flaps; }),
    field<Flag>(
        "finish_requested", [](P p) -> auto& { return p.st.finish_requested; }),
    field<Events>(
        "events", [](P p) -> auto& { return p.st.events; }),
    field<Int>(
        "events_sent", [](P p) -> auto& { return p.st.events_sent; }),
    field<Ints>(
        "messages_seen", [](P p) -> auto& { return p.st.messages_seen; }),
    field<Int>(
        "overspeed_events", [](P p) -> auto& { return p.st.overspeed_events; }),
    field<Counts>(
        "checks", [](P p) -> auto& { return p.st.checks; }),
    field<Records<TrackPoint>>(
        "track", [](P p) -> auto& { return p.st.track; }),
    field<Real>(
        "paused_seconds", [](P p) -> auto& { return p.st.paused_seconds; }),
    field<Real>(
        "paused_air_seconds", [](P p) -> auto& { return p.st.paused_air_seconds; }),
    field<Real>(
        "untracked_seconds", [](P p) -> auto& { return p.st.untracked_seconds; }),
    field<Real>(
        "untracked_air_seconds", [](P p) -> auto& { return p.st.untracked_air_seconds; }),
    field<RecordOrNull<AircraftRecord, object>>(
        "aircraft", [](P p) -> auto& { return p.watchers.aircraft_; }),
    field<Records<EngineEvent, any_value>>(
        "engine_events", [](P p) -> auto& { return p.stats.engine_events_; }),
    field<RecordOrNull<EngineStart, array>>(
        "engines_at_start", [](P p) -> auto& { return p.stats.engines_at_start_; }),
    field<KeyedMap<std::int64_t>>(
        "flaps_at", [](P p) -> auto& { return p.narration.flaps_at_; }),
    field<OptInt>(
        "flaps_positions", [](P p) -> auto& { return p.st.flaps_positions; }),
    field<OptTexts>(
        "flaps_names", [](P p) -> auto& { return p.st.flaps_names; }),
    field<KeyedMap<std::string>>(
        "flaps_labels", [](P p) -> auto& { return p.narration.flaps_labels_; }),
    field<Real>(
        "max_sim_rate", [](P p) -> auto& { return p.st.max_sim_rate; }),
    field<Real>(
        "sim_rate_seconds", [](P p) -> auto& { return p.st.sim_rate_seconds; }),
    field<OptReal>(
        "planned_level_ft", [](P p) -> auto& { return p.st.planned_level_ft; }),
    field<OptReal>(
        "landing_vref_kt", [](P p) -> auto& { return p.st.landing_vref_kt; }),
    field<OptReal>(
        "transition_alt_ft", [](P p) -> auto& { return p.st.transition_alt_ft; }),
    field<OptReal>(
        "transition_level_ft", [](P p) -> auto& { return p.st.transition_level_ft; }),
    field<ArrivalForm>(
        "arrival", [](P p) -> auto& { return p.st.arrival; }),
    field<Flag>(
        "arriving", [](P p) -> auto& { return p.st.arriving; }),
    field<Flag>(
        "cruised", [](P p) -> auto& { return p.st.cruised; }),
    field<OptReal>(
        "agl_ground_ft", [](P p) -> auto& { return p.st.agl_ground_ft; }),
    field<Facts>(
        "facts", [](P p) -> auto& { return p.stats.facts_; }),
    field<OwnMap<detail::FlightRecord>>(
        "flight_data", [](P p) -> auto& { return p.extras->flight_data; }),
    field<OwnMap<detail::ArrivalRecord>>(
        "arrival_state", [](P p) -> auto& { return p.extras->arrival_state; }),
    field<Cues>(
        "cues_played", [](P p) -> auto& { return p.st.cues_played; }),
    field<Flag>(
        "tod_paused", [](P p) -> auto& { return p.st.tod_paused; }),
    field<Flag>(
        "online_seen", [](P p) -> auto& { return p.st.online_seen; }),
    field<OptInt>(
        "phone_pause_id", [](P p) -> auto& { return p.st.phone_pause_id; }),
    // frame
    field<Walls>(
        "_wall", [](P p) -> auto& { return p.st.wall; }),
    // ground and landing
    field<Flag>(
        "_airborne_since_touchdown",
        [](P p) -> auto& { return p.ground.airborne_since_touchdown_; }),
    field<Real>(
        "_last_airborne_vs", [](P p) -> auto& { return p.st.last_airborne_vs; }),
    field<Flag>(
        "_left_ground", [](P p) -> auto& { return p.ground.left_ground_; }),
    field<Flag>(
        "_brake_ignored", [](P p) -> auto& { return p.ground.brake_ignored_; }),
    // airborne
    field<OptReal>(
        "_level_alt", [](P p) -> auto& { return p.air.level_alt_; }),
    field<Flag>(
        "_tod_logged", [](P p) -> auto& { return p.air.tod_logged_; }),
    field<Pending>(
        "_tod_pending", [](P p) -> auto& { return p.air.tod_pending_; }),
    field<OptReal>(
        "_peak_ft", [](P p) -> auto& { return p.air.peak_ft_; }),
    field<OptReal>(
        "_go_around_ground", [](P p) -> auto& { return p.st.go_around_ground; }),
    field<Airports>(
        "_airports", [](P p) -> auto& { return p.st.airports; }),
    field<Fields>(
        "_fields", [](P p) -> auto& { return p.st.fields; }),
    // narration
    field<OptFinite>(
        "_flaps_reported", [](P p) -> auto& { return p.narration.flaps_reported_; }),
    field<FlapLabel>(
        "_flap_label_reported", [](P p) -> auto& { return p.narration; }),
    field<OptFinite>(
        "_spoilers_reported", [](P p) -> auto& { return p.narration.spoilers_reported_; }),
    field<Flag>(
        "_overspeed", [](P p) -> auto& { return p.narration.overspeed_; }),
    field<Flag>(
        "_settled", [](P p) -> auto& { return p.narration.settled_; }),
    field<Switches>(
        "_switches", [](P p) -> auto& { return p.narration; }),
    field<Flag>(
        "_final_logged", [](P p) -> auto& { return p.narration.final_logged_; }),
    field<Flag>(
        "_toc_logged", [](P p) -> auto& { return p.narration.toc_logged_; }),
    // The rule checks keep a "brake seen set" flag of their own; saved as one, it means the same to
    // both.
    StateEntry{"_brake_set_seen", StateClock::kNone,
               [](P p) -> Json { return p.narration.brake_set_seen_ || p.rules.brake_seen_; },
               [](std::string_view key, const Json& v, P p) {
                 Flag::load(key, v, p.narration.brake_set_seen_);
               }},
    field<OptText>(
        "_icao", [](P p) -> auto& { return p.st.icao; }),
    // landing analysis
    field<OptReal>(
        "_sim_td_before", [](P p) -> auto& { return p.landing.sim_td_before_; }),
    field<Flag>(
        "_sim_td_taken", [](P p) -> auto& { return p.landing.sim_td_taken_; }),
    // rule checks
    field<Tripped>(
        "_tripped", [](P p) -> auto& { return p.rules.tripped_; }),
    field<WindowHalf<true>>(
        "_fast_taxi_kt", [](P p) -> auto& { return p.rules.taxi_window_; }),
    field<OptFinite>(
        "_fuel_low", [](P p) -> auto& { return p.rules.fuel_low_; }),
    field<OptFinite>(
        "_sim_rate_top", [](P p) -> auto& { return p.rules.sim_rate_memory_; }),
    field<Pair>(
        "_fuel_ground_rise", [](P p) -> auto& { return p.rules.ground_rise_; }),
    field<Flag>(
        "_taxi_in_slow", [](P p) -> auto& { return p.rules.taxi_in_judged_; }),
    // take-off roll
    field<Flag>(
        "_roll_logged", [](P p) -> auto& { return p.watchers.roll_logged_; }),
    // statistics
    field<Burn>(
        "_burn", [](P p) -> auto& { return p.stats; }),

    // the further keys
    field<PhaseForm>(
        "phase", [](P p) -> auto& { return p.st.phase; }),
    timed<Sample>(
        "last", [](P p) -> auto& { return p.st.last; }),
    // The last sample in the air is often the last sample itself: each is moved once.
    timed<Sample>(
        "_last_airborne", [](P p) -> auto& { return p.st.last_airborne; }),
    field<OptReal>(
        "last_wall", [](P p) -> auto& { return p.st.last_wall; }),
    field<Motion>(
        "motion_check", [](P p) -> auto& { return p.extras->motion; }),
    field<ReadingsSeen>(
        "readings_seen", [](P p) -> auto& { return p.extras->readings_seen; }),
};

// ---------------------------------------------------------------- copy and JSON form

namespace {
StateParts holders(TrackerState& st, SavedParts& q, StateExtras* extras) {
  return StateParts{st,      q.ground, q.air,   q.narration, q.landing,
                    q.rules, q.stats,  q.track, q.watchers,  extras};
}
StateParts parts_of_copy(StateCopy& c) { return holders(c.st, c.parts, &c.extras); }
}  // namespace

StateParts StateTable::parts_of(FlightTracker& tr, StateExtras* extras) {
  return holders(tr.st_, tr.parts_, extras);
}

StateCopy StateTable::copy(const FlightTracker& tr, double wall_now) {
  StateCopy c{tr.st_, tr.parts_, StateExtras{}};
  if (!c.st.last_wall) c.st.last_wall = wall_now;
  c.extras.flight_data = tr.parts_.recorder->record();
  c.extras.arrival_state = tr.parts_.watch->record();
  if (tr.parts_.readings.motion_) c.extras.motion = *tr.parts_.readings.motion_;
  c.extras.readings_seen.assign(tr.parts_.readings.readings_seen_.begin(),
                                tr.parts_.readings.readings_seen_.end());
  return c;
}

Json StateTable::to_json(StateCopy&& c) {
  // Every key is written once, so entries go straight to the end. Reserved up front: a
  // growing object copies (not moves) its entries, the whole event log and track with them.
  Json j = Json::object();
  auto& out = j.get_ref<Json::object_t&>();
  out.reserve(kEntries.size());
  const StateParts p = parts_of_copy(c);
  for (const StateEntry& e : kEntries) {
    Json value = e.save(p);
    if (!value.is_discarded()) out.emplace_back(e.key, std::move(value));
  }
  return j;
}

void StateTable::write(StateCopy&& c, JsonWriter& out) {
  const StateParts p = parts_of_copy(c);
  out.begin_object();
  for (const StateEntry& e : kEntries) {
    if (e.write) {
      out.key(e.key);
      e.write(p, out);
      continue;
    }
    const Json value = e.save(p);
    if (value.is_discarded()) continue;
    out.key(e.key);
    out.value(value);
  }
  out.end_object();
}

std::string StateTable::to_text(StateCopy&& copy, const DumpOptions& opts) {
  std::string out;
  JsonWriter w(out, opts);
  write(std::move(copy), w);
  return out;
}

StateCopy StateTable::take(const FlightTracker& tr) {
  std::lock_guard lk(tr.mu_);
  return copy(tr, tr.st_.last_wall ? *tr.st_.last_wall : tr.wallclock());
}

Json FlightTracker::to_state() const { return StateTable::to_json(StateTable::take(*this)); }

// ---------------------------------------------------------------- rebuild

std::unique_ptr<FlightTracker> StateTable::rebuild(const Json& state, WallClock clock) {
  if (!state.is_object())
    throw WrongType(std::string("a saved tracker must be a map, not ") + state.type_name());
  // The phase first: a record without one is no saved tracker.
  auto it_phase = state.find("phase");
  if (it_phase == state.end()) throw MissingKey("phase");
  Phase phase = Phase::kPreflight;
  PhaseForm::load("phase", *it_phase, phase);

  auto made = std::make_unique<FlightTracker>(std::move(clock));
  FlightTracker& tr = *made;
  StateExtras extras;
  const StateParts p = parts_of(tr, &extras);
  for (const StateEntry& e : kEntries) {
    if (auto it = state.find(e.key); it != state.end())
      e.load(e.key, *it, p);
    else if (e.absent)
      e.absent(p);
  }

  // Values kept by two parts, or read in two halves.
  auto& window = tr.parts_.rules.taxi_window_;
  if (window && !(std::isfinite(window->first) && std::isfinite(window->second))) window.reset();
  // The taxi-in judgement belongs to the last touchdown; the checks keep the two in step.
  tr.parts_.rules.taxi_touchdown_t_ = detail::finite_or_empty(tr.st_.touchdown_t);
  tr.parts_.rules.brake_seen_ = tr.parts_.narration.brake_set_seen_;

  // The tracker's own objects over the restored values.
  if (extras.motion)
    tr.parts_.readings.motion_ = std::make_shared<MotionCheck>(std::move(*extras.motion));
  for (const std::string& name : extras.readings_seen) {
    tr.parts_.readings.readings_seen_.emplace(name);
    tr.parts_.readings.seen_ids_.set(static_cast<std::size_t>(*field_id(name)));
  }
  tr.parts_.watch = std::make_shared<ArrivalWatch>(std::move(extras.arrival_state));
  tr.parts_.recorder = std::make_shared<FlightData>(std::move(extras.flight_data));

  // A rebase waits for the next sample.
  const std::optional<double> last_wall = tr.st_.last_wall;
  tr.st_.last_wall.reset();
  if (tr.st_.last) {
    const double wall = last_wall && *last_wall != 0 ? *last_wall : tr.wallclock();
    tr.parts_.resume.after_restart(tr.st_.last->t, wall);
    // The wall time of the last sample, so that a state saved again before the next sample
    // still counts the break from that sample.
    tr.st_.last_wall = wall;
  }
  return made;
}

std::unique_ptr<FlightTracker> FlightTracker::from_state(const Json& state, WallClock clock) {
  return StateTable::rebuild(state, std::move(clock));
}

// ---------------------------------------------------------------- clock shift of a resume

void StateTable::shift_clock(FlightTracker& tr, double shift_s) {
  const StateParts p = parts_of(tr, nullptr);
  for (const StateEntry& e : kEntries)
    if (e.shift) e.shift(p, shift_s);
  // Working times that are not saved fields of the table (the narration's pending switches
  // are inside its own saved form).
  tr.parts_.ground.shift_times(shift_s);
  tr.parts_.air.shift_times(shift_s);
  tr.parts_.narration.shift_times(shift_s);
  tr.parts_.rules.shift_times(shift_s);
  // The aircraft watchers keep sample times too (alive across a hold after a gap).
  tr.parts_.watchers.shift_times(shift_s);
}

}  // namespace acars::tracking
