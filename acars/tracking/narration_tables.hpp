#pragma once
// The fixed word tables of the event narration: the switches and states it follows,
// the transponder and seat belt mode words and the emergency squawk codes.
#include <array>
#include <optional>
#include <string_view>

#include "acars/tracking/snapshot.hpp"

namespace acars::tracking {

// One narrated on/off reading: its sample field, the label the pilot reads and the
// event kind its lines are logged with.
struct SwitchName {
  std::string_view field;
  std::string_view label;
  std::string_view kind;
  std::optional<bool> Snapshot::*member;
};

// The switches, in the order of the "Aircraft ready" line and of the narration.
inline constexpr std::array<SwitchName, 28> kSwitchNames = {{
    {"beacon", "Beacon", "lights", &Snapshot::beacon},
    {"strobes", "Strobes", "lights", &Snapshot::strobes},
    {"landing_lights", "Landing lights", "lights", &Snapshot::landing_lights},
    {"nav_lights", "Nav lights", "lights", &Snapshot::nav_lights},
    {"taxi_lights", "Taxi lights", "lights", &Snapshot::taxi_lights},
    {"pitot_heat", "Pitot heat", "systems", &Snapshot::pitot_heat},
    {"transponder", "Transponder", "systems", &Snapshot::transponder},
    {"seatbelts", "Seat belt sign", "systems", &Snapshot::seatbelts},
    {"apu_running", "APU", "systems", &Snapshot::apu_running},
    {"logo_lights", "Logo lights", "lights", &Snapshot::logo_lights},
    {"wing_lights", "Wing lights", "lights", &Snapshot::wing_lights},
    {"turnoff_lights", "Runway turnoff lights", "lights", &Snapshot::turnoff_lights},
    {"recog_lights", "Recognition lights", "lights", &Snapshot::recog_lights},
    {"panel_lights", "Panel lights", "lights", &Snapshot::panel_lights},
    {"cabin_lights", "Cabin lights", "lights", &Snapshot::cabin_lights},
    {"no_smoking", "No smoking sign", "systems", &Snapshot::no_smoking},
    {"battery", "Battery", "systems", &Snapshot::battery},
    {"windshield_heat", "Windshield heat", "systems", &Snapshot::windshield_heat},
    {"anti_ice", "Anti-ice", "systems", &Snapshot::anti_ice},
    {"hydraulics", "Hydraulic pressure", "systems", &Snapshot::hydraulics},
    {"eng_anti_ice", "Engine anti-ice", "systems", &Snapshot::eng_anti_ice},
    {"wing_anti_ice", "Wing anti-ice", "systems", &Snapshot::wing_anti_ice},
    {"autobrake_on", "Autobrake", "systems", &Snapshot::autobrake_on},
    {"apu_bleed", "APU bleed", "systems", &Snapshot::apu_bleed},
    {"packs", "Packs", "systems", &Snapshot::packs},
    {"fuel_pumps", "Fuel pumps", "systems", &Snapshot::fuel_pumps},
    {"eng_start", "Engine start switches", "systems", &Snapshot::eng_start},
    {"tcas_on", "TCAS", "systems", &Snapshot::tcas_on},
}};

// The states narrated after the switches.
inline constexpr std::array<SwitchName, 2> kStateNames = {{
    {"doors_open", "Doors", "systems", &Snapshot::doors_open},
    {"altimeter_std", "Altimeter", "systems", &Snapshot::altimeter_std},
}};

// A mode value and the word the narration writes for it.
struct ModeWord {
  std::string_view mode;
  std::string_view word;
};

inline constexpr std::array<ModeWord, 8> kTransponderModes = {{
    {"off", "OFF"},
    {"standby", "STBY"},
    {"test", "TEST"},
    {"on", "ON"},
    {"alt", "ALT"},
    {"ground", "GND"},
    {"ta", "TA"},
    {"tara", "TA/RA"},
}};

inline constexpr std::array<ModeWord, 3> kSeatbeltModes = {{
    {"off", "OFF"},
    {"auto", "AUTO"},
    {"on", "ON"},
}};

// Squawk codes with a meaning of their own.
inline constexpr std::array<ModeWord, 2> kEmergencySquawks = {{
    {"7600", "radio failure"},
    {"7700", "emergency"},
}};

// The word of `value` in a mode table; empty when the value is not in it.
template <std::size_t N>
constexpr std::string_view mode_word(const std::array<ModeWord, N>& table,
                                     std::string_view value) noexcept {
  for (const auto& m : table)
    if (m.mode == value) return m.word;
  return {};
}

// Where in kSwitchNames a field is; kSwitchNames.size() when it is not there.
constexpr std::size_t switch_index(std::string_view field) noexcept {
  for (std::size_t i = 0; i < kSwitchNames.size(); ++i)
    if (kSwitchNames[i].field == field) return i;
  return kSwitchNames.size();
}

static_assert(switch_index("transponder") == 6 && switch_index("seatbelts") == 7);
static_assert(mode_word(kTransponderModes, "tara") == "TA/RA" &&
              mode_word(kSeatbeltModes, "x").empty());

}  // namespace acars::tracking
