// Matching a profile to the aircraft in use, and correcting every sample with it.
#include <algorithm>
#include <cmath>

#include "acars/aircraft/profiles.hpp"
#include "acars/common/regex.hpp"
#include "acars/common/text.hpp"

namespace acars::aircraft {

namespace {

using F = FieldId;

// Plain text: the brackets, bars and plus signs of a title taught as a pattern mean themselves.
bool pattern_found(const std::string& pattern, const std::string& title) {
  return title.find(pattern) != std::string::npos;
}

std::string same_type(std::string code) {
  for (const auto& s : kSameType)
    if (code == s.code) return std::string(s.as);
  return code;
}

// The code trimmed and in upper case, nothing for none or empty.
std::optional<std::string> code_of(std::optional<std::string_view> code) {
  if (!code) return std::nullopt;
  std::string c = ascii_upper(strip(*code));
  if (c.empty()) return std::nullopt;
  return c;
}

// Whether a profile for `profile_sim` serves the simulator `code`.
bool serves(std::string_view profile_sim, std::string_view code) {
  const std::string p = ascii_lower(profile_sim), c = ascii_lower(code);
  if (p == "msfs" && c == "p3d") return false;
  if (p.empty() || c.empty()) return true;
  return (p == "xplane") == (c == "xplane");
}

// What every candidate test of one match call needs.
struct Wanted {
  std::string title;
  std::optional<std::string> type;
  std::optional<std::string> sim;
  bool inputs = false;
};

Wanted wanted(std::optional<std::string_view> title, std::optional<std::string_view> icao,
              std::optional<std::string_view> sim, std::optional<bool> inputs) {
  Wanted w;
  w.title = title ? normal_title(*title) : std::string();
  if (sim) w.sim = std::string(*sim);
  w.inputs = inputs ? *inputs : sim.value_or("msfs") == "msfs";
  auto type = code_of(icao);
  if (!type && !w.title.empty()) {
    if (auto guessed = tracking::guess_type(*title)) type = std::string(*guessed);
  }
  if (type) w.type = same_type(*type);
  return w;
}

bool candidate(const AircraftProfile& p, const Wanted& w) {
  if (p.pattern.empty() || !serves(p.sim, w.sim.value_or(""))) return false;
  if (w.type && !p.icao.empty() && same_type(ascii_upper(p.icao)) != *w.type) return false;
  if (reads_offsets(&p) && w.sim && *w.sim != "fsuipc" && *w.sim != "p3d") return false;
  if (reads_inputs(&p) && !w.inputs) return false;
  return pattern_found(p.pattern, w.title);
}

// Every candidate, longest pattern first, ties in list order.
std::vector<const AircraftProfile*> candidates(const std::vector<AircraftProfile>& profiles,
                                               const Wanted& w) {
  std::vector<const AircraftProfile*> out;
  if (w.title.empty()) return out;
  for (const auto& p : profiles)
    if (candidate(p, w)) out.push_back(&p);
  std::ranges::stable_sort(out, std::greater<>{},
                           [](const AircraftProfile* p) { return p->pattern.size(); });
  return out;
}

// The flag field of a reading key; parking_brake, the one reading that is always there, is
// not among them.
std::optional<bool>* flag(Snapshot& s, FieldId key) noexcept {
  switch (key) {
    case F::beacon:
      return &s.beacon;
    case F::strobes:
      return &s.strobes;
    case F::landing_lights:
      return &s.landing_lights;
    case F::nav_lights:
      return &s.nav_lights;
    case F::taxi_lights:
      return &s.taxi_lights;
    case F::pitot_heat:
      return &s.pitot_heat;
    case F::seatbelts:
      return &s.seatbelts;
    case F::transponder:
      return &s.transponder;
    case F::spoilers_armed:
      return &s.spoilers_armed;
    case F::gear_down:
      return &s.gear_down;
    case F::ap_on:
      return &s.ap_on;
    case F::at_on:
      return &s.at_on;
    case F::apu_running:
      return &s.apu_running;
    case F::logo_lights:
      return &s.logo_lights;
    case F::wing_lights:
      return &s.wing_lights;
    case F::turnoff_lights:
      return &s.turnoff_lights;
    case F::eng_anti_ice:
      return &s.eng_anti_ice;
    case F::wing_anti_ice:
      return &s.wing_anti_ice;
    case F::autobrake_on:
      return &s.autobrake_on;
    case F::apu_bleed:
      return &s.apu_bleed;
    case F::packs:
      return &s.packs;
    case F::fuel_pumps:
      return &s.fuel_pumps;
    case F::doors_open:
      return &s.doors_open;
    case F::eng_start:
      return &s.eng_start;
    case F::altimeter_std:
      return &s.altimeter_std;
    case F::tcas_on:
      return &s.tcas_on;
    case F::no_smoking:
      return &s.no_smoking;
    default:
      return nullptr;
  }
}

// Empties any optional field; required fields are left alone.
void blank(Snapshot& s, FieldId key) {
  if (auto* f = flag(s, key)) {
    f->reset();
  } else if (tracking::field_info(key).presence == tracking::Presence::OPT &&
             tracking::field_present(s, key)) {
    tracking::set_field(s, key, Json());
  }
}

template <class Set, class T>
bool has(const Set& set, const T& key) noexcept {
  return std::ranges::find(set, key) != set.end();
}

std::optional<double> value_of(const AddonValues* values, const std::string& name) {
  if (values == nullptr) return std::nullopt;
  auto it = values->find(name);
  if (it == values->end()) return std::nullopt;
  return it->second;
}

// One variable reading: the reading key and what it says (nothing: unknown).
struct VariableReading {
  FieldId key;
  std::optional<bool> value;
};

std::optional<bool> switch_value(FieldId key, std::string_view position,
                                 std::optional<bool> on_ground) {
  if (position == "on") return true;
  if (position == "off") return false;
  if (key == F::transponder && on_ground == true) return std::nullopt;
  if (key == F::seatbelts || !on_ground) return true;
  return !*on_ground;
}

template <class Out>
void read_variables(const AircraftProfile& p, const AddonValues* values,
                    std::optional<bool> on_ground, Out out) {
  for (const auto& [key, entry] : p.lvars) {
    auto v = value_of(values, entry.name);
    if (!lvar_plausible(entry, v)) continue;
    out(VariableReading{key, switch_value(key, lvar_position(entry, *v, key), on_ground)});
  }
}

bool reads(const AircraftProfile* p, FieldId key) {
  if (p == nullptr) return false;
  if (key == kFlapLever) return !p->flaps.empty() || p->flap_lvar.has_value();
  auto mark = p->switches.find(key);
  return p->lvars.contains(key) || (mark != p->switches.end() && mark->second);
}

// The title-word patterns of the not-measured rules, built once.
const std::vector<Regex>& rule_patterns() {
  static const std::vector<Regex> kRes = [] {
    std::vector<Regex> out;
    for (const auto& rule : not_measured_rules())
      out.emplace_back(title_words_pattern(rule.titles));
    return out;
  }();
  return kRes;
}

std::string regex_escape(std::string_view word) {
  std::string out;
  for (char c : word) {
    if (std::string_view("\\^$.|?*+()[]{}-/#").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------- not-measured tables

const std::array<std::string_view, 29> kNoBeaconTitles = {"da40",           "da 40",
                                                          "da42",           "da 42",
                                                          "da62",           "da 62",
                                                          "vl-3",           "vl3",
                                                          "tbm 930",        "tbm 940",
                                                          "tbm 960",        "tbm930",
                                                          "tbm940",         "tbm960",
                                                          "sr22",           "sr 22",
                                                          "vision jet",     "sf50",
                                                          "j-3 cub",        "j3 cub",
                                                          "glider",         "bae 146",
                                                          "bae146",         "arrow iii",
                                                          "turbo arrow iv", "citation longitude",
                                                          "dv20",           "optica",
                                                          "icon a5"};
const std::array<std::string_view, 17> kNoBeaconTypes = {
    "A5",   "J3",   "VL3",  "B461", "B462", "B463", "C700", "DA40", "DA42",
    "DA62", "DV20", "GLID", "P28R", "S22T", "SF50", "SR22", "TBM9"};
const std::array<std::string_view, 30> kOwnSystems = {
    "pmdg",          "fenix",         "flybywire",     "a32nx",         "headwind",
    "toliss",        "inibuilds",     "fslabs",        "ixeg",          "zibo",
    "ifly",          "maddog",        "leonardo",      "qualitywings",  "aerosoft a318",
    "aerosoft a319", "aerosoft a320", "aerosoft a321", "aerosoft a330", "aerosoft a333",
    "flightfactor",  "felis",         "rotate md",     "jardesign",     "fjs 722",
    "fjs 727",       "fjs 732",       "flyjsim",       "prosim",        "tfdi"};

namespace {

template <class A>
std::vector<std::string_view> list(const A& a) {
  return {a.begin(), a.end()};
}

std::vector<NotMeasuredRule> make_rules() {
  const std::vector<FieldId> beacon_lights = {F::beacon, F::landing_lights, F::strobes,
                                              F::nav_lights, F::taxi_lights};
  std::vector<FieldId> own = {kAutopilot.begin(), kAutopilot.end()};
  own.insert(own.end(), {F::autobrake, F::cg_pct, F::anti_ice, F::windshield_heat, F::cabin_alt_ft,
                         F::cabin_vs_fpm});
  return {
      {{F::beacon}, list(kNoBeaconTitles), list(kNoBeaconTypes), {}},
      {{F::landing_lights, F::strobes, F::nav_lights, F::taxi_lights, F::pitot_heat,
        F::transponder},
       {"j-3 cub", "j3 cub", "glider"},
       {"J3", "GLID"},
       {}},
      {{kFlapLever},
       {"j-3 cub", "j3 cub", "glider", "extra 300", "extra 330", "pitts", "trimotor"},
       {"J3", "E300", "GLID", "PTS1", "PTS2"},
       {}},
      {beacon_lights,
       {"high fidelity system", "toliss", "a330-941", "flightfactor a320", "jardesign",
        "airbus a300", "airbus a310", "rotate md-80", "rotate md-11", "fjs 722", "fjs 732",
        "flyjsim 727", "flyjsim 732", "boeing 737-300 x-aviation", "ixeg"},
       {},
       {"xplane"}},
      {{kFlapLever}, {"rotate md-11"}, {}, {"xplane"}},
      {{F::landing_lights, F::taxi_lights}, {"boeing 757", "boeing 747-200"}, {}, {"xplane"}},
      {beacon_lights,
       {"aerosoft a318", "aerosoft a319", "aerosoft a320", "aerosoft a321", "aerosoft a330",
        "aerosoft a333", "fslabs", "qualitywings", "tfdi"},
       {},
       {"fsuipc"}},
      {beacon_lights, {"prosim"}, {}, {}},
      {{F::spoilers, F::seatbelts, F::pitot_heat},
       {"atr 42-600", "atr 42-600s", "atr 72-600", "atr 72-600f"},
       {"AT46", "AT76"},
       {"msfs"}},
      {{F::beacon, F::taxi_lights, F::transponder}, {"mu2-2b", "mu-2"}, {"MU2"}, {"msfs"}},
      {{F::seatbelts}, {"king air c90"}, {"BE9L"}, {"msfs"}},
      {{F::transponder}, {"pc-12", "pc12"}, {"PC12"}, {"msfs"}},
      {{F::seatbelts}, {"c208b", "grand caravan"}, {"C208"}, {"msfs"}},
      {{F::strobes}, {"flight design ct"}, {}, {"msfs"}},
      {{F::landing_lights, F::strobes}, {"ifly 737"}, {}, {"msfs", "fsuipc"}},
      {own, list(kOwnSystems), {}, {}},
      {{F::pitot_heat},
       {"fenix", "flybywire", "a32nx", "a320neo", "a321neo", "a330",    "a350",  "a380",
        "a310",  "a300-600",  "777",   "787",     "747-8",   "737 max", "e170",  "e175",
        "e190",  "e195",      "e-jet", "erj-170", "erj-190", "a220",    "cs100", "cs300"},
       {"A19N", "A20N", "A21N", "A306", "A310", "A318", "A319", "A320", "A321", "A332", "A333",
        "A337", "A338", "A339", "A342", "A343", "A345", "A346", "A359", "A35K", "A388", "A3ST",
        "B37M", "B38M", "B39M", "B3XM", "B748", "B772", "B773", "B77F", "B77L", "B77W", "B788",
        "B789", "B78X", "BCS1", "BCS3", "E170", "E190", "E195", "E290", "E295", "E75L", "E75S"},
       {}},
      {{kNav1.begin(), kNav1.end()},
       {"fenix", "flybywire", "a32nx", "headwind", "toliss", "inibuilds", "fslabs"},
       {},
       {}},
  };
}

}  // namespace

const std::vector<NotMeasuredRule>& not_measured_rules() {
  static const std::vector<NotMeasuredRule> kRules = [] {
    auto r = make_rules();
    return r;
  }();
  return kRules;
}

// ---------------------------------------------------------------- matching

std::string normal_title(std::string_view title) {
  return join(split_whitespace(ascii_lower(title)), " ");
}

const AircraftProfile* match(const std::vector<AircraftProfile>& profiles,
                             std::optional<std::string_view> title,
                             std::optional<std::string_view> icao,
                             std::optional<std::string_view> sim, std::optional<bool> inputs) {
  const Wanted w = wanted(title, icao, sim, inputs);
  if (w.title.empty()) return nullptr;
  const AircraftProfile* best = nullptr;
  for (const auto& p : profiles) {
    if ((best == nullptr || p.pattern.size() > best->pattern.size()) && candidate(p, w)) best = &p;
  }
  return best;
}

std::optional<AircraftProfile> complete(const std::vector<AircraftProfile>& profiles,
                                        std::optional<std::string_view> title,
                                        std::optional<std::string_view> icao,
                                        std::optional<std::string_view> sim,
                                        std::optional<bool> inputs) {
  const Wanted w = wanted(title, icao, sim, inputs);
  auto found = candidates(profiles, w);
  auto own = candidates(built_in_profiles(), w);
  if (!own.empty()) found.push_back(own.front());
  if (found.empty()) return std::nullopt;
  AircraftProfile out = *found.front();
  for (std::size_t i = 1; i < found.size(); ++i) {
    const AircraftProfile& more = *found[i];
    const std::set<FieldId> known = covered(&out);
    for (const auto& [key, entry] : more.lvars)
      if (!known.contains(key)) out.lvars.emplace(key, entry);
    for (const auto& [key, mark] : more.switches)
      if (!known.contains(key)) out.switches.emplace(key, mark);
    if (!known.contains(kFlapLever) && (!more.flaps.empty() || more.flap_lvar)) {
      out.flaps = more.flaps;
      out.flap_lvar = more.flap_lvar;
    }
  }
  return out;
}

std::set<FieldId> covered(const AircraftProfile* profile) {
  std::set<FieldId> out;
  if (profile == nullptr) return out;
  for (const auto& [key, entry] : profile->lvars) out.insert(key);
  for (const auto& [key, mark] : profile->switches) out.insert(key);
  if (!profile->flaps.empty() || profile->flap_lvar) out.insert(kFlapLever);
  return out;
}

bool missing(const AircraftProfile* profile, std::optional<std::string_view> title,
             std::optional<std::string_view> icao) {
  const std::set<FieldId> known = covered(profile);
  for (const auto& s : kSwitches)
    if (!known.contains(s.key)) return true;
  if (known.contains(kFlapLever)) return false;
  std::optional<std::string> type = code_of(icao);
  if (!type) {
    if (auto guessed = tracking::guess_type(title)) type = std::string(*guessed);
  }
  return !type || !tracking::flap_names(*type).has_value();
}

// ---------------------------------------------------------------- application

bool lvar_plausible(const VariableEntry& entry, std::optional<double> value) noexcept {
  if (!value || !std::isfinite(*value)) return false;
  double low = std::min(entry.off, entry.on), high = std::max(entry.off, entry.on);
  if (entry.auto_value) {
    low = std::min(low, *entry.auto_value);
    high = std::max(high, *entry.auto_value);
  }
  const double span = std::max(high - low, 1.0);
  return *value >= low - span && *value <= high + span;
}

bool lvar_plausible(const FlapVariable& entry, std::optional<double> value) noexcept {
  if (!value || !std::isfinite(*value)) return false;
  if (entry.positions.empty()) return true;
  double low = entry.positions.front().value, high = low;
  for (const auto& p : entry.positions) {
    low = std::min(low, p.value);
    high = std::max(high, p.value);
  }
  const double span = std::max(high - low, 1.0);
  return *value >= low - span && *value <= high + span;
}

std::string_view lvar_position(const VariableEntry& entry, double value,
                               std::optional<FieldId> key) noexcept {
  const double to_off = std::fabs(value - entry.off), to_on = std::fabs(value - entry.on);
  if (!entry.auto_value && key && has(kOnInTheAir, *key) &&
      std::fabs(to_off - to_on) <= 1e-9 * std::max(to_off, to_on)) {
    return *key == F::strobes || *key == F::transponder ? "auto" : "on";
  }
  std::string_view best = "off";
  double nearest = to_off;
  if (to_on < nearest) {
    best = "on";
    nearest = to_on;
  }
  if (entry.auto_value && std::fabs(value - *entry.auto_value) < nearest) best = "auto";
  return best;
}

std::map<FieldId, std::optional<bool>> lvar_switches(const AircraftProfile& profile,
                                                     const AddonValues& values,
                                                     std::optional<bool> on_ground) {
  std::map<FieldId, std::optional<bool>> out;
  read_variables(profile, &values, on_ground,
                 [&](const VariableReading& r) { out[r.key] = r.value; });
  return out;
}

std::optional<std::size_t> flap_detent(const std::vector<FlapPosition>& positions,
                                       std::optional<double> ratio) noexcept {
  if (!ratio || !std::isfinite(*ratio) || positions.size() < 2) return std::nullopt;
  std::size_t best = 0;
  for (std::size_t i = 1; i < positions.size(); ++i)
    if (std::fabs(positions[i].at - *ratio) < std::fabs(positions[best].at - *ratio)) best = i;
  return best;
}

Snapshot apply(Snapshot s, const AircraftProfile* p, const AddonValues* values) {
  if (p == nullptr) return s;
  const auto given_index = s.flaps_index;
  const auto given_positions = s.flaps_positions;

  std::array<VariableReading, 32> found{};
  std::size_t count = 0;
  read_variables(*p, values, s.on_ground, [&](const VariableReading& r) {
    if (count < found.size()) found[count++] = r;
  });
  auto read = [&](FieldId key) {
    return std::any_of(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(count),
                       [key](const VariableReading& r) { return r.key == key; });
  };

  // The profile's own readings of the transponder and the seat-belt sign make the
  // simulator's mode of that switch meaningless.
  bool transponder = false, seatbelts = false;
  auto touch = [&](FieldId key) {
    transponder = transponder || key == F::transponder;
    seatbelts = seatbelts || key == F::seatbelts;
  };
  for (const auto& [key, mark] : p->switches) {
    if (mark || key == F::parking_brake) continue;
    if (auto* f = flag(s, key)) f->reset();
    touch(key);
  }
  for (const auto& [key, entry] : p->lvars) {
    if (key == F::parking_brake || read(key)) continue;
    auto mark = p->switches.find(key);
    if (mark != p->switches.end() && mark->second) continue;
    if (auto* f = flag(s, key)) f->reset();
    touch(key);
  }
  for (std::size_t i = 0; i < count; ++i) {
    const VariableReading& r = found[i];
    if (r.key == F::parking_brake) {
      if (r.value) s.parking_brake = *r.value;
    } else if (auto* f = flag(s, r.key)) {
      *f = r.value;
    }
    touch(r.key);
  }
  if (transponder) s.transponder_mode.reset();
  if (seatbelts) s.seatbelts_mode.reset();

  if (auto it = p->lvars.find(F::seatbelts); it != p->lvars.end() && it->second.auto_value) {
    auto v = value_of(values, it->second.name);
    if (lvar_plausible(it->second, v))
      s.seatbelts_mode = std::string(lvar_position(it->second, *v));
  }
  if (auto it = p->lvars.find(F::strobes); it != p->lvars.end()) {
    auto v = value_of(values, it->second.name);
    if (lvar_plausible(it->second, v))
      s.strobes_mode = std::string(lvar_position(it->second, *v, F::strobes));
  }

  auto set_lever = [&](std::size_t index, const auto& stops) {
    s.flaps_index = static_cast<std::int64_t>(index);
    s.flaps_positions = static_cast<std::int64_t>(stops.size()) - 1;
    std::vector<std::string> names;
    names.reserve(stops.size());
    for (const auto& stop : stops) names.push_back(stop.label);
    if (s.flaps_names != names) s.flaps_names = std::move(names);
  };
  if (auto index = flap_detent(p->flaps, s.flaps)) set_lever(*index, p->flaps);
  if (p->flap_lvar) {
    const FlapVariable& lever = *p->flap_lvar;
    auto v = value_of(values, lever.name);
    if (lvar_plausible(lever, v) && !lever.positions.empty()) {
      std::size_t best = 0;
      for (std::size_t i = 1; i < lever.positions.size(); ++i)
        if (std::fabs(lever.positions[i].value - *v) < std::fabs(lever.positions[best].value - *v))
          best = i;
      // The lever variable cannot tell 1 from 1+F; the simulator's six-position reading can.
      const auto given = given_index.value_or(0);
      if (lever.positions[best].label == "1" && given_positions == 5 &&
          (given == 1 || given == 2)) {
        s.flaps_index = given_index;
        s.flaps_positions = 5;
        s.flaps_names =
            std::vector<std::string>(tracking::kAirbusSix.begin(), tracking::kAirbusSix.end());
      } else {
        set_lever(best, lever.positions);
      }
    }
  }
  return s;
}

Snapshot untaught(Snapshot s, std::optional<std::string_view> title) {
  if (!title) return s;
  const std::string text = normal_title(*title);
  if (std::ranges::none_of(kReadsOwnSwitches,
                           [&](std::string_view w) { return text.find(w) != std::string::npos; }))
    return s;
  for (FieldId key : kUntaughtUnknown) {
    bool right = std::ranges::any_of(kSimReadsRight, [&](const ReadsRight& r) {
      return text.find(r.word) != std::string::npos && has(r.fields, key);
    });
    if (!right) blank(s, key);
  }
  return s;
}

// ---------------------------------------------------------------- not-measured readings

std::string title_words_pattern(const std::vector<std::string_view>& words) {
  std::vector<std::string> escaped;
  for (std::string_view w : words) escaped.push_back(regex_escape(w));
  if (escaped.empty()) return "(?!)";
  return "\\b(?:" + join(escaped, "|") + ")(?!\\d)";
}

std::set<FieldId> not_measured(std::optional<std::string_view> title,
                               std::optional<std::string_view> icao,
                               std::optional<std::string_view> sim) {
  const std::string code = same_type(code_of(icao).value_or(""));
  const bool real = tracking::real_type(code);
  const std::string text = title ? normal_title(*title) : std::string();
  const std::string_view sim_code = sim.value_or("");
  std::set<FieldId> out;
  const auto& res = rule_patterns();
  for (std::size_t i = 0; i < not_measured_rules().size(); ++i) {
    const NotMeasuredRule& rule = not_measured_rules()[i];
    if (!rule.sims.empty() && !has(rule.sims, sim_code)) continue;
    const bool by_type = !code.empty() && has(rule.types, std::string_view(code));
    const bool by_title = !text.empty() && !(!rule.types.empty() && real) && res[i].contains(text);
    if (by_type || by_title) out.insert(rule.readings.begin(), rule.readings.end());
  }
  return out;
}

Snapshot unmeasured(Snapshot s, std::optional<std::string_view> title,
                    const AircraftProfile* approved, std::optional<std::string_view> sim,
                    std::optional<std::string_view> icao) {
  std::optional<std::string_view> code = icao;
  if (s.aircraft_icao && !s.aircraft_icao->empty()) code = *s.aircraft_icao;
  // The rules depend only on the title, the type and the simulator, which stay the same
  // sample after sample: the last answer of this thread is kept.
  struct Last {
    std::string title, code, sim;
    std::set<FieldId> readings;
    bool valid = false;
  };
  thread_local Last last;
  const std::string_view t = title.value_or(""), c = code.value_or(""), m = sim.value_or("");
  if (!last.valid || last.title != t || last.code != c || last.sim != m) {
    last.readings = not_measured(title, code, sim);
    last.title = t;
    last.code = c;
    last.sim = m;
    last.valid = true;
  }
  for (FieldId key : last.readings) {
    if (reads(approved, key)) continue;
    if (key == kFlapLever) {
      s.flaps.reset();
      s.flaps_index.reset();
      s.flaps_positions.reset();
      continue;
    }
    if (key == F::transponder && s.transponder) s.transponder_mode.reset();
    blank(s, key);
  }
  return s;
}

// ---------------------------------------------------------------- the rules as a seam

namespace {

std::optional<std::string_view> some(std::string_view code) {
  if (code.empty()) return std::nullopt;
  return code;
}

}  // namespace

std::optional<AircraftProfile> StandardRules::match(const std::vector<AircraftProfile>& profiles,
                                                    std::string_view title, std::string_view icao,
                                                    std::string_view sim_code,
                                                    bool input_events) const {
  const AircraftProfile* p = aircraft::match(profiles, title, some(icao), sim_code, input_events);
  if (p == nullptr) return std::nullopt;
  return *p;
}

std::optional<AircraftProfile> StandardRules::complete(const std::vector<AircraftProfile>& profiles,
                                                       std::string_view title,
                                                       std::string_view icao,
                                                       std::string_view sim_code,
                                                       bool input_events) const {
  return aircraft::complete(profiles, title, some(icao), sim_code, input_events);
}

Snapshot StandardRules::untaught(Snapshot sample, std::string_view title) const {
  return aircraft::untaught(std::move(sample), title);
}

Snapshot StandardRules::apply(Snapshot sample, const AircraftProfile* profile,
                              const AddonValues* values) const {
  return aircraft::apply(std::move(sample), profile, values);
}

Snapshot StandardRules::unmeasured(Snapshot sample, std::string_view title,
                                   const AircraftProfile* approved, std::string_view sim_code,
                                   std::string_view icao) const {
  return aircraft::unmeasured(std::move(sample), title, approved, sim_code, some(icao));
}

}  // namespace acars::aircraft
