// The flight-data recorder's saved records and their saved maps.
#include "acars/tracking/flight_data_record.hpp"

#include <utility>

namespace acars::tracking {

namespace detail {

namespace {

constexpr SavedKind kDataReal = SavedKind::real, kDataFlag = SavedKind::flag, kDataOther = SavedKind::other;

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
  if (!owner.own(k)) rec = Rec{};
  owner.put(k);
  return rec;
}

}  // namespace

const CruiseSums::Names CruiseSums::names = {"s", "level", "tas", "mach", "oat"};
const CruiseSums::Kinds CruiseSums::kinds = {kDataReal, kDataOther, kDataOther, kDataOther, kDataOther};

void CruiseSums::add_weighted(Key k, double x, double step) {
  Sum& sum = sums[k - 1];
  sum = Sum{sum.weighted.value_or(0) + x * step, sum.seconds.value_or(0) + step};
  put(k);
}

std::optional<double> CruiseSums::average(Key k) const {
  const Sum& sum = sums[k - 1];
  if (!sum.weighted || !sum.seconds || *sum.seconds < CRUISE_MIN_S) return std::nullopt;
  return *sum.weighted / *sum.seconds;
}

CruiseSums CruiseSums::from_json(const Json& map) {
  CruiseSums c;
  c.read(names, kinds, map, [&](std::size_t k, const Json& v) {
    if (!v.is_array() || v.size() != 2) return false;
    Sum& sum = c.sums[k - 1];
    sum = Sum{finite_number(v[0]), finite_number(v[1])};
    return sum.weighted && sum.seconds && v[0].is_number_float() && v[1].is_number_float();
  });
  return c;
}

Json CruiseSums::to_json() const {
  return write(names, kinds, [&](std::size_t k) {
    const Sum& sum = sums[k - 1];
    return Json::array({sum.weighted.value_or(0), sum.seconds.value_or(0)});
  });
}

const TakeoffData::Names TakeoffData::names = {"weight_kg", "fuel_kg", "cg_pct", "trim",
                                               "oat_c", "visibility_m", "autobrake", "n1_pct"};
const TakeoffData::Kinds TakeoffData::kinds = {kDataReal, kDataReal, kDataReal, kDataReal, kDataReal, kDataReal, kDataOther, kDataReal};

void TakeoffData::set_autobrake(std::int64_t setting) {
  autobrake_setting = setting;
  put(autobrake);
}

TakeoffData TakeoffData::from_json(const Json& map) {
  TakeoffData t;
  t.read(names, kinds, map, [&](std::size_t, const Json& v) {
    t.autobrake_setting = int_value(v);
    return t.autobrake_setting.has_value();
  });
  return t;
}

Json TakeoffData::to_json() const {
  return write(names, kinds, [&](std::size_t) { return Json(autobrake_setting.value_or(0)); });
}

const Switches::Names Switches::names = {"ap_on", "at_on", "com1_mhz", "com2_mhz"};
const Switches::Kinds Switches::kinds = {kDataFlag, kDataFlag, kDataReal, kDataReal};

Switches Switches::from_json(const Json& map) { return plain_record<Switches>(map); }
Json Switches::to_json() const { return plain_json(*this); }

const LandingData::Names LandingData::names = {"ap_off_ft", "autobrake", "reversers"};
const LandingData::Kinds LandingData::kinds = {kDataOther, kDataOther, kDataFlag};

void LandingData::set_ap_off(double ft, bool whole) {
  ap_off = ft;
  ap_off_whole = whole;
  put(ap_off_ft);
}

void LandingData::set_autobrake(std::int64_t setting) {
  autobrake_setting = setting;
  put(autobrake);
}

LandingData LandingData::from_json(const Json& map) {
  LandingData l;
  l.read(names, kinds, map, [&](std::size_t k, const Json& v) {
    if (k == autobrake) {
      l.autobrake_setting = int_value(v);
      return l.autobrake_setting.has_value();
    }
    l.ap_off = finite_number(v);
    return l.ap_off.has_value() && v.is_number_float();
  });
  return l;
}

Json LandingData::to_json() const {
  return write(names, kinds, [&](std::size_t k) {
    if (k == autobrake) return Json(autobrake_setting.value_or(0));
    const double ft = ap_off.value_or(0);
    // The whole number only the program writes is 0, well inside int64.
    return ap_off_whole ? Json(static_cast<std::int64_t>(ft)) : Json(ft);
  });
}

const IlsData::Names IlsData::names = {"tuned", "mhz", "loc_1000", "gs_1000", "max_loc", "max_gs"};
const IlsData::Kinds IlsData::kinds = {kDataFlag, kDataReal, kDataReal, kDataReal, kDataReal, kDataReal};

IlsData IlsData::from_json(const Json& map) { return plain_record<IlsData>(map); }
Json IlsData::to_json() const { return plain_json(*this); }

const CabinData::Names CabinData::names = {"max_alt_ft", "max_climb_fpm", "max_descent_fpm"};
const CabinData::Kinds CabinData::kinds = {kDataReal, kDataReal, kDataReal};

CabinData CabinData::from_json(const Json& map) { return plain_record<CabinData>(map); }
Json CabinData::to_json() const { return plain_json(*this); }

const FlightRecord::Names FlightRecord::names = {
    "air_s",     "clock",     "night_s",  "imc_read", "imc_s",    "ap_read_s",        "ap_s",       "max_tas_kt",
    "max_mach",  "min_oat_c", "max_egt_c", "cruise_sum", "roll_n1", "takeoff",        "switches",   "landing",
    "ap_alt",    "ils",       "cabin_dead", "cabin_live", "cabin",  "door_closed_seen", "max_ice_pct",
};
const FlightRecord::Kinds FlightRecord::kinds = {kDataReal, kDataOther, kDataReal, kDataFlag, kDataReal, kDataReal, kDataReal, kDataReal, kDataReal, kDataReal, kDataReal, kDataOther,
                                                 kDataReal, kDataOther, kDataOther, kDataOther, kDataReal, kDataOther, kDataFlag, kDataFlag, kDataOther, kDataFlag, kDataReal};

void FlightRecord::set_clock(const char* name) {
  clock_name = name;
  put(clock);
}

CruiseSums& FlightRecord::cruise_at() { return saved_map_at(*this, cruise_sum, cruise); }
Switches& FlightRecord::switches_at() { return saved_map_at(*this, switches, switch_data); }
LandingData& FlightRecord::landing_at() { return saved_map_at(*this, landing, landing_data); }
IlsData& FlightRecord::ils_at() { return saved_map_at(*this, ils, ils_data); }
CabinData& FlightRecord::cabin_at() { return saved_map_at(*this, cabin, cabin_data); }

FlightRecord FlightRecord::from_json(const Json& map) {
  FlightRecord r;
  r.read(names, kinds, map, [&](std::size_t k, const Json& v) {
    switch (k) {
      case clock:
        if (!v.is_string()) return false;
        r.clock_name = v.get<std::string>();
        return true;
      case cruise_sum: return take_saved_map(r.cruise, v);
      case takeoff: return take_saved_map(r.takeoff_data, v);
      case switches: return take_saved_map(r.switch_data, v);
      case landing: return take_saved_map(r.landing_data, v);
      case ils: return take_saved_map(r.ils_data, v);
      case cabin: return take_saved_map(r.cabin_data, v);
      default: return false;
    }
  });
  return r;
}

Json FlightRecord::to_json() const {
  return write(names, kinds, [&](std::size_t k) -> Json {
    switch (k) {
      case clock: return clock_name;
      case cruise_sum: return cruise.to_json();
      case takeoff: return takeoff_data.to_json();
      case switches: return switch_data.to_json();
      case landing: return landing_data.to_json();
      case ils: return ils_data.to_json();
      case cabin: return cabin_data.to_json();
      default: return nullptr;
    }
  });
}

}  // namespace detail

}  // namespace acars::tracking
