#include "acars/shared_cockpit/switches.hpp"

#include <algorithm>
#include <charconv>
#include <set>
#include <tuple>

#include "acars/common/text.hpp"

namespace acars::cockpit {

namespace {

using tracking::FieldId;

constexpr double kNoLow = -1000000000.0;
constexpr double kNoHigh = 1000000000.0;

constexpr GenericRow event_row(std::string_view name, std::string_view unit, std::string_view event,
                               std::int64_t scale, std::string_view label, double tol = 0.0,
                               double low = kNoLow, double high = kNoHigh, bool whole = false) {
  return {name, unit, Method::kEvent, event, {}, scale, label, tol, whole, low, high};
}
constexpr GenericRow bool_event(std::string_view name, std::string_view event,
                                std::string_view label) {
  return event_row(name, "Bool", event, 1, label);
}
constexpr GenericRow toggle_row(std::string_view name, std::string_view event,
                                std::string_view label) {
  return {name, "Bool", Method::kToggle, event, {}, 1, label};
}
constexpr GenericRow onoff_row(std::string_view name, std::string_view on, std::string_view off,
                               std::string_view label) {
  return {name, "Bool", Method::kOnOff, on, off, 1, label};
}
constexpr GenericRow simvar_row(std::string_view name, std::string_view unit,
                                std::string_view label, double low, double high) {
  return {name, unit, Method::kSimvar, {}, {}, 1, label, 0.0, false, low, high};
}
constexpr GenericRow dataref_row(std::string_view name, std::string_view label, double tol = 0.0,
                                 double low = kNoLow, double high = kNoHigh, bool whole = false) {
  return {name, {}, Method::kDataref, {}, {}, 1, label, tol, whole, low, high};
}

// "Transponder (standby, then on)" is shown as "Transponder".
std::string standard_label(FieldId key) {
  for (const auto& s : aircraft::kSwitches) {
    if (s.key != key) continue;
    const std::size_t cut = s.label.find(" (");
    return std::string(s.label.substr(0, cut));
  }
  return std::string(aircraft::key_name(key));
}

// The room around the values an own reading may take, so a value slightly beyond them
// is still carried.
std::pair<double, double> widened(const std::vector<double>& values) {
  if (values.empty()) return {kNoLow, kNoHigh};
  const auto [lo, hi] = std::ranges::minmax(values);
  const double room = std::max(hi - lo, 1.0);
  return {lo - room, hi + room};
}

Write own_write(bool msfs, const std::vector<std::string>& given) {
  const std::string method = given.empty() ? std::string() : given[0];
  auto arg = [&](std::size_t i) { return i < given.size() ? given[i] : std::string(); };
  if (msfs) {
    if (method == "event") {
      std::int64_t scale = 1;
      const std::string text = arg(2);
      std::int64_t parsed = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
      if (ec == std::errc() && end == text.data() + text.size() && !text.empty()) scale = parsed;
      return {Method::kEvent, arg(1), {}, scale};
    }
    if (method == "onoff") return {Method::kOnOff, arg(1), arg(2), 1};
    if (method == "toggle") return {Method::kToggle, arg(1), {}, 1};
    return {Method::kSimvar, {}, {}, 1};
  }
  if (method == "command") return {Method::kCommand, arg(1), arg(2), 1};
  return {Method::kDataref, {}, {}, 1};
}

Switch own_item(bool msfs, const std::string& name, std::string label, double tol,
                const std::vector<std::string>& write, const std::vector<double>& values) {
  Switch out;
  out.name = msfs && name.find(':') == std::string::npos ? "L:" + name : name;
  out.unit = msfs ? "Number" : "";
  out.write = own_write(msfs, write);
  out.label = std::move(label);
  out.tol = tol;
  std::tie(out.low, out.high) = widened(values);
  return out;
}

}  // namespace

std::string_view method_name(Method method) noexcept {
  switch (method) {
    case Method::kSimvar:
      return "simvar";
    case Method::kEvent:
      return "event";
    case Method::kOnOff:
      return "onoff";
    case Method::kToggle:
      return "toggle";
    case Method::kDataref:
      return "dataref";
    case Method::kCommand:
      return "command";
  }
  return "simvar";
}

Item Switch::item() const { return {name, label, tol, tol_whole, low, high}; }

Switch GenericRow::to_switch() const {
  return {std::string(name),
          std::string(unit),
          {method, std::string(first), std::string(second), scale},
          std::string(label),
          tol,
          tol_whole,
          low,
          high};
}

const std::array<GenericRow, 39> kMsfsGeneric = {{
    bool_event("LIGHT BEACON", "BEACON_LIGHTS_SET", "Beacon light"),
    bool_event("LIGHT STROBE", "STROBES_SET", "Strobe lights"),
    bool_event("LIGHT NAV", "NAV_LIGHTS_SET", "Navigation lights"),
    bool_event("LIGHT LANDING", "LANDING_LIGHTS_SET", "Landing lights"),
    bool_event("LIGHT TAXI", "TAXI_LIGHTS_SET", "Taxi light"),
    bool_event("LIGHT LOGO", "LOGO_LIGHTS_SET", "Logo lights"),
    bool_event("LIGHT WING", "WING_LIGHTS_SET", "Wing lights"),
    toggle_row("LIGHT RECOGNITION", "TOGGLE_RECOGNITION_LIGHTS", "Runway turn-off lights"),
    toggle_row("CABIN SEATBELTS ALERT SWITCH", "CABIN_SEATBELTS_ALERT_SWITCH_TOGGLE",
               "Seat belt signs"),
    toggle_row("CABIN NO SMOKING ALERT SWITCH", "CABIN_NO_SMOKING_ALERT_SWITCH_TOGGLE",
               "No smoking signs"),
    bool_event("PITOT HEAT", "PITOT_HEAT_SET", "Probe heat"),
    bool_event("ELECTRICAL MASTER BATTERY", "MASTER_BATTERY_SET", "Battery"),
    bool_event("GEAR HANDLE POSITION", "GEAR_SET", "Gear lever"),
    simvar_row("FLAPS HANDLE INDEX", "Number", "Flaps lever", 0, 10),
    bool_event("SPOILERS ARMED", "SPOILERS_ARM_SET", "Ground spoilers armed"),
    event_row("SPOILERS HANDLE POSITION", "Percent Over 100", "SPOILERS_SET", 16383,
              "Speed brake lever", 0.02, 0, 1),
    bool_event("BRAKE PARKING POSITION", "PARKING_BRAKE_SET", "Parking brake"),
    event_row("GENERAL ENG MIXTURE LEVER POSITION:1", "Percent Over 100", "MIXTURE1_SET", 16383,
              "Mixture 1", 0.02, 0, 1),
    event_row("GENERAL ENG MIXTURE LEVER POSITION:2", "Percent Over 100", "MIXTURE2_SET", 16383,
              "Mixture 2", 0.02, 0, 1),
    event_row("GENERAL ENG PROPELLER LEVER POSITION:1", "Percent Over 100", "PROP_PITCH1_SET",
              16383, "Propeller 1", 0.02, 0, 1),
    event_row("GENERAL ENG PROPELLER LEVER POSITION:2", "Percent Over 100", "PROP_PITCH2_SET",
              16383, "Propeller 2", 0.02, 0, 1),
    event_row("AUTO BRAKE SWITCH CB", "Number", "SET_AUTOBRAKE_CONTROL", 1, "Auto brake", 0.0, 0,
              6),
    event_row("ELEVATOR TRIM PCT", "Percent Over 100", "ELEVATOR_TRIM_SET", 16383, "Pitch trim",
              0.005, -1, 1),
    event_row("RUDDER TRIM PCT", "Percent Over 100", "RUDDER_TRIM_SET", 16383, "Rudder trim", 0.005,
              -1, 1),
    // 30583 is the code 7777 read as BCD.
    event_row("TRANSPONDER CODE:1", "BCO16", "XPNDR_SET", 1, "Squawk", 0.0, 0, 30583),
    simvar_row("TRANSPONDER STATE:1", "Enum", "Transponder mode", 0, 5),
    event_row("COM ACTIVE FREQUENCY:1", "Hz", "COM_RADIO_SET_HZ", 1, "COM 1", 0.0, 0, 200000000),
    event_row("COM STANDBY FREQUENCY:1", "Hz", "COM_STBY_RADIO_SET_HZ", 1, "COM 1 standby", 0.0, 0,
              200000000),
    event_row("NAV ACTIVE FREQUENCY:1", "Hz", "NAV1_RADIO_SET_HZ", 1, "NAV 1", 0.0, 0, 200000000),
    event_row("KOHLSMAN SETTING MB:1", "Millibars", "KOHLSMAN_SET", 16, "Altimeter", 0.05, 800,
              1100),
    onoff_row("AUTOPILOT MASTER", "AUTOPILOT_ON", "AUTOPILOT_OFF", "Autopilot"),
    onoff_row("AUTOPILOT HEADING LOCK", "AP_HDG_HOLD_ON", "AP_HDG_HOLD_OFF", "Heading mode"),
    onoff_row("AUTOPILOT ALTITUDE LOCK", "AP_ALT_HOLD_ON", "AP_ALT_HOLD_OFF", "Altitude hold"),
    onoff_row("AUTOPILOT NAV1 LOCK", "AP_NAV1_HOLD_ON", "AP_NAV1_HOLD_OFF", "NAV mode"),
    onoff_row("AUTOPILOT APPROACH HOLD", "AP_APR_HOLD_ON", "AP_APR_HOLD_OFF", "Approach mode"),
    event_row("AUTOPILOT HEADING LOCK DIR", "Degrees", "HEADING_BUG_SET", 1, "Heading", 0.5, 0,
              360),
    event_row("AUTOPILOT ALTITUDE LOCK VAR", "Feet", "AP_ALT_VAR_SET_ENGLISH", 1, "Altitude", 10,
              -2000, 60000, true),
    event_row("AUTOPILOT AIRSPEED HOLD VAR", "Knots", "AP_SPD_VAR_SET", 1, "Speed", 0.5, 0, 600),
    event_row("AUTOPILOT VERTICAL HOLD VAR", "Feet/minute", "AP_VS_VAR_SET_ENGLISH", 1,
              "Vertical speed", 10, -10000, 10000, true),
}};

const std::array<GenericRow, 28> kXplaneGeneric = {{
    dataref_row("sim/cockpit/electrical/beacon_lights_on", "Beacon light"),
    dataref_row("sim/cockpit/electrical/strobe_lights_on", "Strobe lights"),
    dataref_row("sim/cockpit/electrical/nav_lights_on", "Navigation lights"),
    dataref_row("sim/cockpit/electrical/landing_lights_on", "Landing lights"),
    dataref_row("sim/cockpit/electrical/taxi_light_on", "Taxi light"),
    dataref_row("sim/cockpit2/switches/fasten_seat_belts", "Seat belt signs", 0.0, 0, 2),
    dataref_row("sim/cockpit2/switches/no_smoking", "No smoking signs", 0.0, 0, 2),
    dataref_row("sim/cockpit2/ice/ice_pitot_heat_on_pilot", "Probe heat"),
    dataref_row("sim/cockpit2/controls/gear_handle_down", "Gear lever"),
    dataref_row("sim/cockpit2/controls/flap_ratio", "Flaps lever", 0.01, 0, 1),
    dataref_row("sim/cockpit2/controls/speedbrake_ratio", "Speed brake lever", 0.02, -0.5, 1.5),
    dataref_row("sim/cockpit2/controls/parking_brake_ratio", "Parking brake", 0.05, 0, 1),
    dataref_row("sim/cockpit2/engine/actuators/mixture_ratio_all", "Mixture", 0.02, 0, 1),
    dataref_row("sim/cockpit2/engine/actuators/prop_ratio_all", "Propeller", 0.02, 0, 1),
    dataref_row("sim/cockpit2/switches/auto_brake_level", "Auto brake", 0.0, 0, 6),
    dataref_row("sim/cockpit2/controls/elevator_trim", "Pitch trim", 0.005, -1, 1),
    dataref_row("sim/cockpit2/controls/rudder_trim", "Rudder trim", 0.005, -1, 1),
    dataref_row("sim/cockpit2/radios/actuators/transponder_code", "Squawk", 0.0, 0, 7777),
    dataref_row("sim/cockpit2/radios/actuators/transponder_mode", "Transponder mode", 0.0, 0, 5),
    dataref_row("sim/cockpit2/radios/actuators/com1_frequency_hz_833", "COM 1", 0.0, 0, 200000),
    dataref_row("sim/cockpit2/radios/actuators/com1_standby_frequency_hz_833", "COM 1 standby", 0.0,
                0, 200000),
    dataref_row("sim/cockpit2/radios/actuators/nav1_frequency_hz", "NAV 1", 0.0, 0, 20000),
    dataref_row("sim/cockpit2/gauges/actuators/barometer_setting_in_hg_pilot", "Altimeter", 0.002,
                25, 33),
    dataref_row("sim/cockpit2/autopilot/heading_dial_deg_mag_pilot", "Heading", 0.5, 0, 360),
    dataref_row("sim/cockpit2/autopilot/altitude_dial_ft", "Altitude", 10, -2000, 60000, true),
    dataref_row("sim/cockpit2/autopilot/airspeed_dial_kts_mach", "Speed", 0.005, 0, 600),
    dataref_row("sim/cockpit2/autopilot/vvi_dial_fpm", "Vertical speed", 10, -10000, 10000, true),
    {"sim/cockpit2/autopilot/servos_on",
     {},
     Method::kCommand,
     "sim/autopilot/servos_on",
     "sim/autopilot/servos_off",
     1,
     "Autopilot"},
}};

const std::array<StandardRow, 12> kStandard = {{
    {FieldId::beacon, "LIGHT BEACON", "sim/cockpit/electrical/beacon_lights_on"},
    {FieldId::strobes, "LIGHT STROBE", "sim/cockpit/electrical/strobe_lights_on"},
    {FieldId::landing_lights, "LIGHT LANDING", "sim/cockpit/electrical/landing_lights_on"},
    {FieldId::nav_lights, "LIGHT NAV", "sim/cockpit/electrical/nav_lights_on"},
    {FieldId::taxi_lights, "LIGHT TAXI", "sim/cockpit/electrical/taxi_light_on"},
    {FieldId::pitot_heat, "PITOT HEAT", "sim/cockpit2/ice/ice_pitot_heat_on_pilot"},
    {FieldId::seatbelts, "CABIN SEATBELTS ALERT SWITCH", "sim/cockpit2/switches/fasten_seat_belts"},
    {FieldId::transponder, "TRANSPONDER STATE:1", "sim/cockpit2/radios/actuators/transponder_mode"},
    {FieldId::parking_brake, "BRAKE PARKING POSITION", "sim/cockpit2/controls/parking_brake_ratio"},
    {FieldId::spoilers_armed, "SPOILERS ARMED", ""},
    {FieldId::gear_down, "GEAR HANDLE POSITION", "sim/cockpit2/controls/gear_handle_down"},
    {FieldId::flaps, "FLAPS HANDLE INDEX", "sim/cockpit2/controls/flap_ratio"},
}};

std::span<const GenericRow> generic(std::string_view sim) noexcept {
  if (sim == "msfs") return kMsfsGeneric;
  if (sim == "xplane") return kXplaneGeneric;
  return {};
}

std::string_view standard(std::string_view sim, FieldId key) noexcept {
  for (const auto& row : kStandard) {
    if (row.key != key) continue;
    if (sim == "msfs") return row.msfs;
    if (sim == "xplane") return row.xplane;
  }
  return {};
}

SwitchList for_aircraft(std::string_view sim, std::string_view aircraft,
                        const aircraft::AircraftProfile* own) {
  const bool msfs = sim == "msfs";
  std::vector<Switch> mine;
  std::set<std::string, std::less<>> replaced;
  auto replace = [&](FieldId key) {
    if (auto row = standard(sim, key); !row.empty()) replaced.emplace(row);
  };

  if (own != nullptr) {
    // The profile's map is ordered by reading, not by name; both computers sort by name.
    std::vector<std::pair<std::string_view, FieldId>> keys;
    for (const auto& [key, entry] : own->lvars) keys.emplace_back(aircraft::key_name(key), key);
    std::ranges::sort(keys);
    for (const auto& [key_text, key] : keys) {
      const aircraft::VariableEntry& entry = own->lvars.at(key);
      if (entry.name.empty()) continue;
      std::vector<double> values = {entry.off, entry.on};
      if (entry.auto_value) values.push_back(*entry.auto_value);
      mine.push_back(own_item(msfs, entry.name, standard_label(key), 0.0, {}, values));
      replace(key);
    }
    if (own->flap_lvar && !own->flap_lvar->name.empty()) {
      std::vector<double> values;
      for (const auto& stop : own->flap_lvar->positions) values.push_back(stop.value);
      mine.push_back(own_item(msfs, own->flap_lvar->name, "Flaps lever", 0.0, {}, values));
      replace(FieldId::flaps);
    }
    for (const auto& [key, works] : own->switches)
      if (!works) replace(key);
    const std::size_t count = std::min(own->cockpit.size(), kMaxOwn);
    for (std::size_t i = 0; i < count; ++i) {
      const aircraft::CockpitEntry& entry = own->cockpit[i];
      std::string label = utf8_cut(entry.label.empty() ? entry.name : entry.label, kMaxLabel);
      Switch item = own_item(msfs, entry.name, std::move(label), entry.tol, entry.write, {});
      if (entry.low) item.low = *entry.low;
      if (entry.high) item.high = *entry.high;
      mine.push_back(std::move(item));
    }
  }

  std::vector<Switch> joined;
  std::set<std::string, std::less<>> names;
  auto add = [&](Switch s) {
    if (names.insert(s.name).second) joined.push_back(std::move(s));
  };
  for (auto& s : mine) add(std::move(s));
  for (const auto& row : generic(sim))
    if (!replaced.contains(row.name)) add(row.to_switch());

  std::vector<Item> items;
  items.reserve(joined.size());
  for (const auto& s : joined) items.push_back(s.item());
  Profile profile(std::string(sim) + ":" + std::string(aircraft), std::move(items));
  return {std::move(joined), std::move(profile)};
}

}  // namespace acars::cockpit
