#include "acars/aircraft/profiles.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "acars/base/lang.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/numbers.hpp"
#include "acars/common/regex.hpp"
#include "acars/common/text.hpp"

namespace acars::aircraft {

namespace {

// A name-form pattern compiled once, on first use.
template <const std::string_view& Pattern>
const Regex& compiled() {
  static const Regex kRe{Pattern};
  return kRe;
}

constexpr std::string_view kIcao = "[A-Z][A-Z0-9]{1,3}";

template <class Pred>
bool any_name(const AircraftProfile* profile, Pred pred) {
  auto names = lvar_names(profile);
  return std::ranges::any_of(names, pred);
}

template <std::size_t N>
bool in(const std::array<FieldId, N>& set, FieldId key) noexcept {
  return std::ranges::find(set, key) != set.end();
}

// A value read as a number: a JSON number, or text that is one number from end to end.
// Booleans are not numbers here.
std::optional<double> read_number(const Json& v) {
  if (is_number(v)) return v.get<double>();
  if (!v.is_string()) return std::nullopt;
  std::string_view text = strip(v.get_ref<const std::string&>());
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double out = 0.0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return out;
}

// A value as text: texts as they are, numbers and flags in their JSON form, nothing empty.
std::string as_text(const Json& v) {
  try {
    return plain_text(v);
  } catch (const Error&) {
    return {};
  }
}

// Runs of white space made one space, ends trimmed.
std::string single_spaced(std::string_view s) { return join(split_whitespace(s), " "); }

const Json* member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

double round3(double x) { return round_half_even(x, 3); }

bool blocked(std::string_view text) {
  const std::string lower = ascii_lower(text);
  return std::ranges::any_of(kBlocked, [&](std::string_view p) { return lower.starts_with(p); });
}

// One cockpit element, or nothing when it fails its checks.
std::optional<CockpitEntry> cockpit_entry(const Json& element) {
  if (!element.is_object()) return std::nullopt;
  CockpitEntry out;
  const Json* name = member(element, "name");
  if (name == nullptr || name->is_null()) return std::nullopt;
  out.name = std::string(strip(as_text(*name)));
  if (!is_lvar_name(out.name)) return std::nullopt;
  const Json* label = member(element, "label");
  std::string given = label != nullptr && !label->is_null() ? as_text(*label) : std::string();
  if (given.empty()) given = out.name;
  out.label = utf8_cut(single_spaced(given), 60);

  const Json* tol = member(element, "tol");
  if (tol != nullptr && !tol->is_null() &&
      !(tol->is_string() && tol->get_ref<const std::string&>().empty())) {
    auto v = read_number(*tol);
    if (!v) return std::nullopt;
    out.tol = *v;
  }
  double low = -1e9, high = 1e9;
  if (const Json* l = member(element, "low"); l != nullptr && !l->is_null()) {
    auto v = read_number(*l);
    if (!v) return std::nullopt;
    low = *v;
  }
  if (const Json* h = member(element, "high"); h != nullptr && !h->is_null()) {
    auto v = read_number(*h);
    if (!v) return std::nullopt;
    high = *v;
  }
  if (!std::isfinite(out.tol) || out.tol < 0 || !std::isfinite(low) || !std::isfinite(high) ||
      !(low < high))
    return std::nullopt;
  if (low != -1e9 || high != 1e9) {
    out.low = low;
    out.high = high;
  }

  std::vector<std::string> write;
  if (const Json* w = member(element, "write"); w != nullptr && !w->is_null()) {
    if (!w->is_array()) return std::nullopt;
    for (const Json& part : *w) write.push_back(as_text(part));
  }
  if (write.empty()) write = {"simvar"};
  const std::string& method = write[0];
  std::vector<std::string> args;
  if (method == "simvar" || method == "dataref") {
    // Further elements mean nothing to these methods.
  } else if (method == "event") {
    if (write.size() != 2 && write.size() != 3) return std::nullopt;
    if (!compiled<kEventName>().fullmatch(write[1])) return std::nullopt;
    std::int64_t scale = 1;
    if (write.size() == 3) {
      auto v = read_number(Json(write[2]));
      auto whole = v ? to_int64_checked(*v) : std::nullopt;
      if (!whole) return std::nullopt;
      scale = *whole;
    }
    args = {write[1], std::to_string(scale)};
  } else if (method == "toggle") {
    if (write.size() != 2 || !compiled<kEventName>().fullmatch(write[1])) return std::nullopt;
    args = {write[1]};
  } else if (method == "onoff" || method == "command") {
    const Regex& re = method == "onoff" ? compiled<kEventName>() : compiled<kCommandName>();
    if (write.size() != 3 || !re.fullmatch(write[1]) || !re.fullmatch(write[2]))
      return std::nullopt;
    args = {write[1], write[2]};
  } else {
    return std::nullopt;
  }
  if (blocked(out.name) || std::ranges::any_of(args, blocked)) return std::nullopt;
  out.write = {method};
  out.write.insert(out.write.end(), args.begin(), args.end());
  return out;
}

Json flap_lvar_json(const FlapVariable& f) {
  Json positions = Json::array();
  for (const auto& p : f.positions) positions.push_back({{"value", p.value}, {"label", p.label}});
  return {{"name", f.name}, {"positions", positions}};
}

Json cockpit_json(const CockpitEntry& c) {
  Json write = Json::array();
  for (std::size_t i = 0; i < c.write.size(); ++i) {
    // The scale of an event write is a whole number in the record.
    if (c.write[0] == "event" && i == 2) {
      write.push_back(std::stoll(c.write[i]));
    } else {
      write.push_back(c.write[i]);
    }
  }
  Json j = {{"name", c.name}, {"label", c.label}, {"tol", c.tol}, {"write", write}};
  if (c.low && c.high) {
    j["low"] = *c.low;
    j["high"] = *c.high;
  }
  return j;
}

}  // namespace

Json entry_json(const VariableEntry& e) {
  Json j = {{"name", e.name}, {"off", e.off}, {"on", e.on}};
  if (e.auto_value) j["auto"] = *e.auto_value;
  return j;
}

// ---------------------------------------------------------------- name forms

std::optional<OffsetSpec> offset_spec(std::optional<std::string_view> name) noexcept {
  // Written out rather than through OFFSET: eight fixed characters, no allocation.
  if (!name || name->size() != 8) return std::nullopt;
  std::string_view n = *name;
  if (n[0] != '0' || n[1] != 'x' || n[6] != ':') return std::nullopt;
  int offset = 0;
  for (std::size_t i = 2; i < 6; ++i) {
    int v = hex_digit(n[i]);
    if (v < 0) return std::nullopt;
    offset = offset * 16 + v;
  }
  constexpr std::string_view kTypes = "bcHhud";
  if (kTypes.find(n[7]) == std::string_view::npos) return std::nullopt;
  return OffsetSpec{offset, n[7]};
}

std::optional<std::string> input_event(std::optional<std::string_view> name) {
  if (!name || !compiled<kInputEvent>().fullmatch(*name)) return std::nullopt;
  return std::string(name->substr(3));
}

bool is_dataref(std::optional<std::string_view> name) {
  return name && compiled<kDataref>().fullmatch(*name).has_value();
}

bool is_lvar_name(std::optional<std::string_view> name) {
  return name && (compiled<kLvarName>().fullmatch(*name).has_value() || is_dataref(name));
}

// ---------------------------------------------------------------- keys

bool is_switch(FieldId key) noexcept {
  return std::ranges::any_of(kSwitches, [key](const SwitchKey& s) { return s.key == key; });
}

bool is_reading_key(FieldId key) noexcept { return is_switch(key) || in(kLearnedReadings, key); }

std::optional<FieldId> reading_key(std::string_view name) noexcept {
  auto id = tracking::field_id(name);
  if (!id || !is_reading_key(*id)) return std::nullopt;
  return id;
}

std::string_view key_name(FieldId key) noexcept { return tracking::field_info(key).name; }

std::string switch_label(FieldId key) {
  for (const auto& s : kSwitches)
    if (s.key == key) return base::t(s.label);
  return std::string(key_name(key));
}

// ---------------------------------------------------------------- record form

Json to_json(const AircraftProfile& p) {
  Json flaps = Json::array();
  for (const auto& f : p.flaps) flaps.push_back({{"at", f.at}, {"label", f.label}});
  Json switches = Json::object();
  for (const auto& [key, mark] : p.switches) switches[std::string(key_name(key))] = mark;
  Json j = {{"title", p.title}, {"pattern", p.pattern}, {"icao", p.icao},
            {"sim", p.sim},     {"flaps", flaps},       {"switches", switches}};
  if (!p.lvars.empty()) {
    Json lvars = Json::object();
    for (const auto& [key, entry] : p.lvars) lvars[std::string(key_name(key))] = entry_json(entry);
    j["lvars"] = lvars;
  }
  if (p.flap_lvar) j["flap_lvar"] = flap_lvar_json(*p.flap_lvar);
  if (p.built_in) j["built_in"] = true;
  if (!p.cockpit.empty()) {
    Json cockpit = Json::array();
    for (const auto& c : p.cockpit) cockpit.push_back(cockpit_json(c));
    j["cockpit"] = cockpit;
  }
  return j;
}

std::optional<AircraftProfile> read_profile(const Json& record) {
  if (!record.is_object()) return std::nullopt;
  AircraftProfile p;
  p.title = get_string(record, "title", "");
  p.pattern = get_string(record, "pattern", "");
  p.icao = get_string(record, "icao", "");
  p.sim = get_string(record, "sim", "");
  if (const Json* flaps = member(record, "flaps"); flaps != nullptr && flaps->is_array()) {
    for (const Json& f : *flaps) {
      auto at = opt_real(f, "at");
      auto label = opt_string(f, "label");
      if (at && std::isfinite(*at) && label) p.flaps.push_back({*at, *label});
    }
    // A single position is no lever.
    if (p.flaps.size() < 2) p.flaps.clear();
  }
  if (const Json* switches = member(record, "switches");
      switches != nullptr && switches->is_object()) {
    for (const auto& [name, mark] : switches->items()) {
      auto key = reading_key(name);
      if (key && mark.is_boolean()) p.switches[*key] = mark.get<bool>();
    }
  }
  if (const Json* lvars = member(record, "lvars")) p.lvars = clean_lvars(*lvars);
  if (const Json* flap = member(record, "flap_lvar")) p.flap_lvar = clean_flap_lvar(*flap);
  p.built_in = get_bool(record, "built_in", false);
  if (const Json* cockpit = member(record, "cockpit")) p.cockpit = clean_cockpit(*cockpit);
  return p;
}

std::vector<AircraftProfile> read_profiles(const Json& list) {
  std::vector<AircraftProfile> out;
  if (!list.is_array()) return out;
  for (const Json& item : list)
    if (auto p = read_profile(item)) out.push_back(std::move(*p));
  return out;
}

// ---------------------------------------------------------------- built-in profiles

namespace {

struct Var {
  FieldId key;
  std::string_view name;
  double off, on;
  std::optional<double> auto_value = std::nullopt;
};

AircraftProfile built(std::string_view title, std::string_view pattern, std::string_view icao,
                      std::initializer_list<Var> vars, std::initializer_list<FieldId> trusted,
                      std::initializer_list<FieldId> absent,
                      std::optional<FlapVariable> flap = std::nullopt) {
  AircraftProfile p;
  p.title = title;
  p.pattern = pattern;
  p.icao = icao;
  p.sim = "msfs";
  p.built_in = true;
  for (const Var& v : vars) p.lvars[v.key] = {std::string(v.name), v.off, v.on, v.auto_value};
  for (FieldId k : trusted) p.switches[k] = true;
  for (FieldId k : absent) p.switches[k] = false;
  p.flap_lvar = std::move(flap);
  return p;
}

FlapVariable airbus_lever(std::string_view name) {
  return {std::string(name), {{0, "0"}, {1, "1"}, {2, "2"}, {3, "3"}, {4, "FULL"}}};
}

std::vector<AircraftProfile> make_built_in() {
  using F = FieldId;
  const std::initializer_list<Var> a320neo = {
      {F::landing_lights, "IE:AIRLINER_LT_LDG_L", 1, 0},
      {F::nav_lights, "IE:AIRLINER_LT_NAVLOGO", 2, 0},
      {F::taxi_lights, "IE:AIRLINER_LT_TAXI", 2, 1},
      {F::strobes, "IE:AIRLINER_LT_STROBE", 2, 0, 1},
      {F::seatbelts, "IE:AIRLINER_LT_SIGN_SEATBELTS", 2, 0, 1},
      {F::beacon, "IE:INSTRUMENT_LT_BEACON_IE_ID", 0, 1},
  };
  const std::vector<Var> a321(a320neo.begin(), a320neo.begin() + 5);
  const std::initializer_list<Var> a330 = {
      {F::landing_lights, "IE:AIRLINER_LDGLIGHT_TOGGLE", 0, 1},
      {F::nav_lights, "IE:AIRLINER_NAVLOGO_TOGGLE", 2, 0},
      {F::taxi_lights, "IE:AIRLINER_TAXILIGHT_TOGGLE", 2, 1},
      {F::seatbelts, "IE:AIRLINER_SEATBELTS_TOGGLE", 0, 1},
  };
  const std::vector<Var> beluga(a330.begin(), a330.begin() + 3);
  const std::initializer_list<FieldId> max8 = {F::beacon,         F::nav_lights,     F::strobes,
                                               F::landing_lights, F::taxi_lights,    F::seatbelts,
                                               F::parking_brake,  F::spoilers_armed, F::pitot_heat};
  std::vector<AircraftProfile> out;
  out.push_back(built("Fenix A319/A320/A321", "fenix", "",
                      {{F::parking_brake, "S_MIP_PARKING_BRAKE", 0, 1},
                       {F::beacon, "S_OH_EXT_LT_BEACON", 0, 1},
                       {F::nav_lights, "S_OH_EXT_LT_NAV_LOGO", 0, 1},
                       {F::landing_lights, "S_OH_EXT_LT_LANDING_L", 1, 2},
                       {F::taxi_lights, "S_OH_EXT_LT_NOSE", 0, 1},
                       {F::strobes, "S_OH_EXT_LT_STROBE", 0, 2, 1},
                       {F::spoilers_armed, "A_FC_SPEEDBRAKE", 2, 0},
                       {F::turnoff_lights, "S_OH_EXT_LT_RWY_TURNOFF", 0, 1},
                       {F::transponder, "S_XPDR_OPERATION", 0, 2, 1},
                       {F::apu_running, "I_OH_ELEC_APU_START_U", 0, 1},
                       {F::logo_lights, "S_OH_EXT_LT_NAV_LOGO", 0, 1}},
                      {F::parking_brake, F::apu_running, F::logo_lights}, {},
                      airbus_lever("S_FC_FLAPS")));
  out.push_back(
      built("A320neo V2", "a320neo v2", "A20N", a320neo,
            {F::landing_lights, F::nav_lights, F::taxi_lights, F::strobes, F::seatbelts, F::beacon},
            {F::spoilers_armed}));
  AircraftProfile p321 =
      built("A321", "a321", "A21N", {},
            {F::landing_lights, F::nav_lights, F::taxi_lights, F::strobes, F::seatbelts},
            {F::spoilers_armed});
  for (const Var& v : a321) p321.lvars[v.key] = {std::string(v.name), v.off, v.on, v.auto_value};
  out.push_back(std::move(p321));
  const std::initializer_list<FieldId> a330_marks = {F::landing_lights, F::nav_lights,
                                                     F::taxi_lights, F::seatbelts};
  out.push_back(built("A330-200", "a330-200", "", a330, a330_marks, {F::spoilers_armed}));
  out.push_back(built("A330-300", "a330-300", "", a330, a330_marks, {F::spoilers_armed}));
  AircraftProfile pbeluga =
      built("BelugaXL", "belugaxl", "", {}, {F::landing_lights, F::nav_lights, F::taxi_lights},
            {F::spoilers_armed});
  for (const Var& v : beluga)
    pbeluga.lvars[v.key] = {std::string(v.name), v.off, v.on, v.auto_value};
  out.push_back(std::move(pbeluga));
  out.push_back(built("A400M", "a400m", "",
                      {{F::beacon, "IE:AIRLINER_OVH_BEACON", 2, 1},
                       {F::nav_lights, "IE:INSTRUMENT_OVH_NAV_IE_ID", 1, 0},
                       {F::strobes, "IE:AIRLINER_OVH_STROBE", 2, 1},
                       {F::landing_lights, "IE:INSTRUMENT_OVH_LDG_LIGHT_IE_ID", 0, 1},
                       {F::taxi_lights, "IE:INSTRUMENT_OVH_TAXI_IE_ID", 0, 1}},
                      {F::beacon, F::nav_lights, F::strobes, F::landing_lights, F::taxi_lights},
                      {F::pitot_heat, F::spoilers_armed}));
  out.push_back(built("A310", "a310", "A310",
                      {{F::landing_lights, "IE:AIRLINER_LANDINGLEFTSWITCH", 1, 0},
                       {F::nav_lights, "IE:AIRLINER_NAVLIGHT_SWITCH", 2, 0},
                       {F::seatbelts, "A310_SEATBELTS_SWITCH", 0, 1}},
                      {F::landing_lights, F::nav_lights, F::seatbelts, F::beacon},
                      {F::spoilers_armed, F::pitot_heat}));
  out.push_back(built("FlyByWire A380X", "flybywire", "A388",
                      {{F::parking_brake, "A32NX_PARK_BRAKE_LEVER_POS", 0, 1},
                       {F::spoilers_armed, "A32NX_SPOILERS_ARMED", 0, 1},
                       {F::landing_lights, "LIGHTING_LANDING_2", 0, 1},
                       {F::taxi_lights, "LIGHTING_LANDING_1", 2, 1}},
                      {F::parking_brake, F::landing_lights, F::taxi_lights}, {},
                      airbus_lever("A32NX_FLAPS_HANDLE_INDEX")));
  out.push_back(built("FlyByWire A320neo/A380", "flybywire", "",
                      {{F::parking_brake, "A32NX_PARK_BRAKE_LEVER_POS", 0, 1},
                       {F::spoilers_armed, "A32NX_SPOILERS_ARMED", 0, 1}},
                      {F::parking_brake}, {}, airbus_lever("A32NX_FLAPS_HANDLE_INDEX")));
  out.push_back(built("PC-24", "pc-24", "PC24",
                      {{F::beacon, "IE:INSTRUMENT_LIGHTING_SWITCH_STROBE_BEACON", 2, 1}}, {}, {}));
  out.push_back(built("707", "707-320", "B703",
                      {{F::beacon, "IE:INSTRUMENT_LIGHTING_SWITCH_LIGHT_BEACON_1", 0, 1}}, {}, {}));
  out.push_back(built("A350", "a350", "",
                      {{F::landing_lights, "IE:AIRLINER_LIGHTS_EXT_LANDING", 0, 1},
                       {F::nav_lights, "IE:AIRLINER_LIGHTS_EXT_NAV", 2, 0},
                       {F::strobes, "IE:AIRLINER_LIGHTS_EXT_STROBE", 2, 0, 1},
                       {F::seatbelts, "IE:AIRLINER_SIGNS_SEAT_BELTS", 2, 0, 1}},
                      {F::landing_lights, F::nav_lights, F::strobes, F::seatbelts, F::taxi_lights},
                      {F::spoilers_armed}));
  for (std::string_view model : {"Passengers", "BBJ"}) {
    const std::string title = "737 MAX 8 " + std::string(model);
    out.push_back(built(title, ascii_lower(title), "B38M", {}, max8, {}));
  }
  return out;
}

}  // namespace

const std::vector<AircraftProfile>& built_in_profiles() {
  static const std::vector<AircraftProfile> kProfiles = make_built_in();
  return kProfiles;
}

// ---------------------------------------------------------------- variable names of a profile

std::vector<std::string> lvar_names(const AircraftProfile& profile) {
  std::vector<std::string> names;
  for (const auto& [key, entry] : profile.lvars) names.push_back(entry.name);
  if (profile.flap_lvar) names.push_back(profile.flap_lvar->name);
  std::ranges::sort(names);
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::vector<std::string> lvar_names(const AircraftProfile* profile) {
  if (profile == nullptr) return {};
  return lvar_names(*profile);
}

bool reads_offsets(const AircraftProfile* profile) {
  return any_name(profile, [](const std::string& n) { return offset_spec(n).has_value(); });
}

bool reads_inputs(const AircraftProfile* profile) {
  return any_name(profile, [](const std::string& n) { return input_event(n).has_value(); });
}

// ---------------------------------------------------------------- cleaning

std::string clean_pattern(const Json& value) {
  std::string text = utf8_cut(single_spaced(ascii_lower(as_text(value))), 80);
  if (utf8_length(text) < 3) return {};
  return text;
}

std::map<FieldId, VariableEntry> clean_lvars(const Json& value) {
  std::map<FieldId, VariableEntry> out;
  if (!value.is_object()) return out;
  for (const auto& [key_text, entry] : value.items()) {
    auto key = reading_key(key_text);
    if (!key || !entry.is_object()) continue;
    const Json* name = member(entry, "name");
    const Json* off = member(entry, "off");
    const Json* on = member(entry, "on");
    if (name == nullptr || !name->is_string() || off == nullptr || on == nullptr) continue;
    auto off_v = read_number(*off);
    auto on_v = read_number(*on);
    std::string n(strip(name->get_ref<const std::string&>()));
    if (!off_v || !on_v || !is_lvar_name(n) || !std::isfinite(*off_v) || !std::isfinite(*on_v))
      continue;
    VariableEntry e{n, round3(*off_v), round3(*on_v), std::nullopt};
    // Compared after rounding: two values that round alike could not be told apart.
    if (e.off == e.on) continue;
    if (in(kAutoSwitches, *key)) {
      if (const Json* a = member(entry, "auto")) {
        if (auto v = read_number(*a)) {
          double r = round3(*v);
          if (std::isfinite(r) && r != e.off && r != e.on) e.auto_value = r;
        }
      }
    }
    out[*key] = std::move(e);
  }
  return out;
}

std::optional<FlapVariable> clean_flap_lvar(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  FlapVariable out;
  const Json* name = member(value, "name");
  if (name == nullptr || !name->is_string()) return std::nullopt;
  out.name = std::string(strip(name->get_ref<const std::string&>()));
  if (const Json* positions = member(value, "positions");
      positions != nullptr && positions->is_array()) {
    for (std::size_t i = 0; i < positions->size() && i < kMaxFlaps; ++i) {
      const Json& p = (*positions)[i];
      const Json* v = member(p, "value");
      // A missing value reads as NaN, which is refused with the values that are not finite.
      const double number = (v != nullptr ? read_number(*v) : std::nullopt).value_or(NAN);
      const Json* label = member(p, "label");
      std::string text = label != nullptr ? single_spaced(as_text(*label)) : std::string();
      if (!std::isfinite(number) || !compiled<kLabel>().fullmatch(text)) return std::nullopt;
      out.positions.push_back({round3(number), text});
    }
  }
  if (!is_lvar_name(out.name) || out.positions.size() < 2) return std::nullopt;
  bool up = true, down = true;
  for (std::size_t i = 1; i < out.positions.size(); ++i) {
    up = up && out.positions[i].value > out.positions[i - 1].value;
    down = down && out.positions[i].value < out.positions[i - 1].value;
  }
  if (!up && !down) return std::nullopt;
  return out;
}

std::vector<CockpitEntry> clean_cockpit(const Json& value) {
  std::vector<CockpitEntry> out;
  if (!value.is_array()) return out;
  for (std::size_t i = 0; i < value.size() && i < kMaxCockpit; ++i) {
    auto entry = cockpit_entry(value[i]);
    if (!entry) continue;
    if (std::ranges::any_of(out, [&](const CockpitEntry& c) { return c.name == entry->name; }))
      continue;
    out.push_back(std::move(*entry));
  }
  return out;
}

AircraftProfile clean(const Json& proposal) {
  if (!proposal.is_object()) throw BadValue("not a profile");
  AircraftProfile out;
  const Json* title = member(proposal, "title");
  out.title = utf8_cut(single_spaced(title != nullptr ? as_text(*title) : std::string()), 128);
  const Json* pattern = member(proposal, "pattern");
  const bool given = pattern != nullptr && !pattern->is_null() &&
                     !(pattern->is_string() && pattern->get_ref<const std::string&>().empty());
  out.pattern = clean_pattern(given ? *pattern : Json(out.title));
  if (out.pattern.empty()) throw BadValue("the aircraft's name is missing");

  const Json* icao = member(proposal, "icao");
  std::string code =
      utf8_cut(ascii_upper(strip(icao != nullptr ? as_text(*icao) : std::string())), 4);
  if (compiled<kIcao>().fullmatch(code)) out.icao = code;
  const Json* sim = member(proposal, "sim");
  std::string sim_code = ascii_lower(sim != nullptr ? as_text(*sim) : std::string());
  if (std::ranges::find(kSims, sim_code) != kSims.end()) out.sim = sim_code;

  if (const Json* flaps = member(proposal, "flaps"); flaps != nullptr && flaps->is_array()) {
    for (std::size_t i = 0; i < flaps->size() && i < kMaxFlaps; ++i) {
      const Json* at = member((*flaps)[i], "at");
      // A ratio that is missing or no finite number tells no lever position.
      const double v = (at != nullptr ? read_number(*at) : std::nullopt).value_or(NAN);
      if (!std::isfinite(v)) continue;
      double ratio = round3(std::clamp(v, 0.0, 1.0));
      const Json* label = member((*flaps)[i], "label");
      std::string text = label != nullptr ? single_spaced(as_text(*label)) : std::string();
      if (!compiled<kLabel>().fullmatch(text)) continue;
      if (std::ranges::any_of(
              out.flaps, [&](const FlapPosition& f) { return std::fabs(f.at - ratio) <= 0.01; }))
        continue;
      out.flaps.push_back({ratio, text});
    }
    std::ranges::stable_sort(out.flaps, {}, &FlapPosition::at);
  }
  if (const Json* switches = member(proposal, "switches");
      switches != nullptr && switches->is_object()) {
    for (const auto& [name, mark] : switches->items()) {
      auto key = tracking::field_id(name);
      if (key && is_switch(*key) && mark.is_boolean()) out.switches[*key] = mark.get<bool>();
    }
  }
  if (const Json* lvars = member(proposal, "lvars")) out.lvars = clean_lvars(*lvars);
  if (const Json* flap = member(proposal, "flap_lvar")) out.flap_lvar = clean_flap_lvar(*flap);
  if (out.flaps.size() < 2 && out.switches.empty() && out.lvars.empty() && !out.flap_lvar)
    throw BadValue("record at least two flap positions or one switch");
  if (out.flaps.size() < 2) out.flaps.clear();
  return out;
}

}  // namespace acars::aircraft
