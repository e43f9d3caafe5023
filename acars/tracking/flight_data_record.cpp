// The flight-data recorder's saved records and their saved maps.
#include "acars/tracking/flight_data_record.hpp"

#include <utility>

namespace acars::tracking {

namespace detail {

namespace {

// Holds the recorder's values between samples and turns them into and out of their saved maps.
// Each record has a table of key names and a matching table of kinds, and the callbacks passed to
// read and write handle the keys of kind kOther. FlightRecord is the outermost map: its from_json
// and to_json call those of the records nested in it. A setter stores its value in a member and
// then calls put with the key, so value and key have to change together.
constexpr SavedKind kDataReal = SavedKind::kReal, kDataFlag = SavedKind::kFlag,
                    kDataOther = SavedKind::kOther;

// A record read from a saved value that is a map; any other value leaves it empty.
template <typename Rec>
bool take_saved_map(Rec& rec, const Json& v) {
  if (!v.is_object()) return false;
  rec = Rec::from_json(v);
  return true;
}

// The record `rec` under `k` of `owner` as a map of its own: a fresh one in place of a value
// that is no map, at the end when absent.
template <typename Owner, typename Rec>
Rec& saved_map_at(Owner& owner, std::size_t k, Rec& rec) {
  // Asked before put enters the key. The reset drops whatever the member still holds from earlier,
  // so a new map starts empty. The returned reference points at the owner's own member and lives
  // only as long as the owner.
  if (!owner.own(k)) rec = Rec{};
  owner.put(k);
  return rec;
}

}  // namespace

const CruiseSums::Names CruiseSums::kNames = {"s", "level", "tas", "mach", "oat"};
// Indexed by Key like the names, so both tables must follow the enum's order. The last four are
// kOther because each is saved as a pair, not as one number.
const CruiseSums::Kinds CruiseSums::kKinds = {kDataReal, kDataOther, kDataOther, kDataOther,
                                              kDataOther};

// `k` must not be kS: that key is 0 and has no entry in sums, so k - 1 would wrap round.
void CruiseSums::add_weighted(Key k, double x, double step) {
  Sum& sum = sums[k - 1];
  sum = Sum{sum.weighted.value_or(0) + x * step, sum.seconds.value_or(0) + step};
  put(k);
}

// Each reading carries its own seconds, so time without it does not dilute the average. With 450
// for 40 s and 480 for 20 s the sum is 18000 + 9600 = 27600 over 60 s, giving 460. Exactly
// kCruiseMinS is enough, and the same test keeps the division away from zero.
std::optional<double> CruiseSums::average(Key k) const {
  const Sum& sum = sums[k - 1];
  if (!sum.weighted || !sum.seconds || *sum.seconds < kCruiseMinS) return std::nullopt;
  return *sum.weighted / *sum.seconds;
}

CruiseSums CruiseSums::from_json(const Json& map) {
  CruiseSums c;
  c.read(kNames, kKinds, map, [&](std::size_t k, const Json& v) {
    // The shape is tested first because the lines below index both elements.
    if (!v.is_array() || v.size() != 2) return false;
    Sum& sum = c.sums[k - 1];
    // Stored before the answer is known: a pair not written as two floating-point numbers answers
    // false, yet what finite_number gave for it stays in sums, where average and add_weighted use
    // it.
    sum = Sum{finite_number(v[0]), finite_number(v[1])};
    return sum.weighted && sum.seconds && v[0].is_number_float() && v[1].is_number_float();
  });
  return c;
}

Json CruiseSums::to_json() const {
  return write(kNames, kKinds, [&](std::size_t k) {
    const Sum& sum = sums[k - 1];
    return Json::array({sum.weighted.value_or(0), sum.seconds.value_or(0)});
  });
}

const TakeoffData::Names TakeoffData::kNames = {"weight_kg", "fuel_kg",      "cg_pct",    "trim",
                                                "oat_c",     "visibility_m", "autobrake", "n1_pct"};
const TakeoffData::Kinds TakeoffData::kKinds = {kDataReal, kDataReal, kDataReal,  kDataReal,
                                                kDataReal, kDataReal, kDataOther, kDataReal};

void TakeoffData::set_autobrake(std::int64_t setting) {
  autobrake_setting = setting;
  put(kAutobrake);
}

TakeoffData TakeoffData::from_json(const Json& map) {
  TakeoffData t;
  // The index is ignored because autobrake is the only kOther key here; a second one would need a
  // choice by key in both from_json and to_json.
  t.read(kNames, kKinds, map, [&](std::size_t, const Json& v) {
    t.autobrake_setting = int_value(v);
    return t.autobrake_setting.has_value();
  });
  return t;
}

Json TakeoffData::to_json() const {
  return write(kNames, kKinds, [&](std::size_t) { return Json(autobrake_setting.value_or(0)); });
}

const Switches::Names Switches::kNames = {"ap_on", "at_on", "com1_mhz", "com2_mhz"};
// With only flags and real numbers, the plain helpers are enough and no callback is needed.
const Switches::Kinds Switches::kKinds = {kDataFlag, kDataFlag, kDataReal, kDataReal};

Switches Switches::from_json(const Json& map) { return plain_record<Switches>(map); }
Json Switches::to_json() const { return plain_json(*this); }

const LandingData::Names LandingData::kNames = {"ap_off_ft", "autobrake", "reversers"};
const LandingData::Kinds LandingData::kKinds = {kDataOther, kDataOther, kDataFlag};

// `whole` is kept beside the height so that to_json can write 0 instead of 0.0.
void LandingData::set_ap_off(double ft, bool whole) {
  ap_off = ft;
  ap_off_whole = whole;
  put(kApOffFt);
}

void LandingData::set_autobrake(std::int64_t setting) {
  autobrake_setting = setting;
  put(kAutobrake);
}

LandingData LandingData::from_json(const Json& map) {
  LandingData l;
  l.read(kNames, kKinds, map, [&](std::size_t k, const Json& v) {
    if (k == kAutobrake) {
      l.autobrake_setting = int_value(v);
      return l.autobrake_setting.has_value();
    }
    l.ap_off = finite_number(v);
    // A whole number answers false but still leaves its value in ap_off, with ap_off_whole
    // unchanged at false.
    return l.ap_off.has_value() && v.is_number_float();
  });
  return l;
}

Json LandingData::to_json() const {
  return write(kNames, kKinds, [&](std::size_t k) {
    if (k == kAutobrake) return Json(autobrake_setting.value_or(0));
    const double ft = ap_off.value_or(0);
    // The whole number only the program writes is 0, well inside int64.
    return ap_off_whole ? Json(static_cast<std::int64_t>(ft)) : Json(ft);
  });
}

const IlsData::Names IlsData::kNames = {"tuned", "mhz", "loc_1000", "gs_1000", "max_loc", "max_gs"};
const IlsData::Kinds IlsData::kKinds = {kDataFlag, kDataReal, kDataReal,
                                        kDataReal, kDataReal, kDataReal};

IlsData IlsData::from_json(const Json& map) { return plain_record<IlsData>(map); }
Json IlsData::to_json() const { return plain_json(*this); }

const CabinData::Names CabinData::kNames = {"max_alt_ft", "max_climb_fpm", "max_descent_fpm"};
const CabinData::Kinds CabinData::kKinds = {kDataReal, kDataReal, kDataReal};

CabinData CabinData::from_json(const Json& map) { return plain_record<CabinData>(map); }
Json CabinData::to_json() const { return plain_json(*this); }

const FlightRecord::Names FlightRecord::kNames = {
    "air_s",      "clock",      "night_s",  "imc_read",         "imc_s",       "ap_read_s",
    "ap_s",       "max_tas_kt", "max_mach", "min_oat_c",        "max_egt_c",   "cruise_sum",
    "roll_n1",    "takeoff",    "switches", "landing",          "ap_alt",      "ils",
    "cabin_dead", "cabin_live", "cabin",    "door_closed_seen", "max_ice_pct",
};
// A key of kind kOther also needs its own case in both from_json and to_json, or it falls to their
// defaults, false and null.
const FlightRecord::Kinds FlightRecord::kKinds = {
    kDataReal, kDataOther, kDataReal, kDataFlag,  kDataReal,  kDataReal,  kDataReal,  kDataReal,
    kDataReal, kDataReal,  kDataReal, kDataOther, kDataReal,  kDataOther, kDataOther, kDataOther,
    kDataReal, kDataOther, kDataFlag, kDataFlag,  kDataOther, kDataFlag,  kDataReal};

// `name` must not be null, since it is assigned to a std::string.
void FlightRecord::set_clock(const char* name) {
  clock_name = name;
  put(kClock);
}

// Calling one of these five enters its key even if nothing is then written, so code that only
// looks should read the member itself.
CruiseSums& FlightRecord::cruise_at() { return saved_map_at(*this, kCruiseSum, cruise); }
Switches& FlightRecord::switches_at() { return saved_map_at(*this, kSwitches, switch_data); }
LandingData& FlightRecord::landing_at() { return saved_map_at(*this, kLanding, landing_data); }
IlsData& FlightRecord::ils_at() { return saved_map_at(*this, kIls, ils_data); }
CabinData& FlightRecord::cabin_at() { return saved_map_at(*this, kCabin, cabin_data); }

FlightRecord FlightRecord::from_json(const Json& map) {
  FlightRecord r;
  r.read(kNames, kKinds, map, [&](std::size_t k, const Json& v) {
    switch (k) {
      case kClock:
        if (!v.is_string()) return false;
        r.clock_name = v.get<std::string>();
        return true;
      case kCruiseSum:
        return take_saved_map(r.cruise, v);
      case kTakeoff:
        return take_saved_map(r.takeoff_data, v);
      case kSwitches:
        return take_saved_map(r.switch_data, v);
      case kLanding:
        return take_saved_map(r.landing_data, v);
      case kIls:
        return take_saved_map(r.ils_data, v);
      case kCabin:
        return take_saved_map(r.cabin_data, v);
      default:
        return false;
    }
  });
  return r;
}

Json FlightRecord::to_json() const {
  // The return type is spelled out because the cases return a string, a Json and a null pointer,
  // from which no single type could be deduced.
  return write(kNames, kKinds, [&](std::size_t k) -> Json {
    switch (k) {
      case kClock:
        return clock_name;
      case kCruiseSum:
        return cruise.to_json();
      case kTakeoff:
        return takeoff_data.to_json();
      case kSwitches:
        return switch_data.to_json();
      case kLanding:
        return landing_data.to_json();
      case kIls:
        return ils_data.to_json();
      case kCabin:
        return cabin_data.to_json();
      default:
        return nullptr;
    }
  });
}

}  // namespace detail

}  // namespace acars::tracking
