/*
 * Lists, in a table built at compile time, every simulator value the X-Plane source asks for,
 * giving each one a short key, the simulator's own name for it and a rate class. Nothing here
 * runs: code that includes the header walks the table to subscribe, and can use the index of an
 * incoming value to get back to the row and its key. Row order is therefore part of the contract
 * between request and reply. The table size, the rows and the per-rate totals are three separate
 * statements of the same content, and an edit to the rows has to be carried through all of them.
 */
#pragma once
// The X-Plane source's fixed table of datarefs: what it subscribes with RREF, at which rate.
#include <array>
#include <cstddef>
#include <string_view>

namespace acars::sim {

// Numbering starts at 1 so that 0 is not a named rate; a value-initialized DatarefEntry gets rate
// 0 and so cannot pass for a kBase row. The values are 1, 2 and 3 in order of declaration, not of
// speed: kFast sits between kBase and kSlow, so comparing two rates with < says nothing about
// which is quicker. No frequency is attached here, only the class. The numbers also serve as array
// indexes in the static_assert below, so a fourth enumerator with value 4 would need a larger
// counter array there.
enum class Rate { kBase = 1, kFast, kSlow };

// One subscribed reading: the key it is kept under, its dataref and its rate class. Its
// position in kDatarefs is its RREF index.
struct DatarefEntry {
  // Short name that stays independent of the simulator's path. The keys in the table are distinct,
  // and a new one must be too, or two rows would claim the same reading. Numeric suffixes do not
  // share one convention: engine_running, engine_running2, engine_running3 and engine_running4
  // read elements [0] to [3], while n1_0 to n1_3 and landing_lights_0 to landing_lights_15 carry
  // the element number itself. Among the weather keys, the suffix 12 marks the path under
  // sim/weather/aircraft/ and 11 the one directly under sim/weather/; both are subscribed side by
  // side.
  std::string_view key;
  // Path as the simulator knows it, with [n] picking one element of an array, because an RREF
  // subscription delivers a single number per index. That is why text such as the aircraft name
  // takes one row per character. The view points at a string literal, so it stays valid for the
  // whole run and nobody has to free it. Rows 63 to 66 do not start with sim/; they belong to
  // particular aircraft models and mean something only with such an aircraft loaded. This member
  // has the same type as key, so a swapped pair in a row still compiles.
  std::string_view dataref;
  // Chosen per row, not per group: for each of the four engines, n1 and rev are kBase while egt
  // between them is kSlow. The six kFast rows are vertical speed, ground contact, g-force, pitch,
  // height above ground and gear force. Text and most cockpit settings are kSlow. Moving a row to
  // another class leaves its index alone but changes two totals in the static_assert; for example,
  // turning one kSlow row into kBase makes them 111 and 69.
  Rate rate;
};

// Written out by hand and used as the array size, so it must move together with the rows. More
// rows than this number do not compile. With fewer rows, the remaining elements at the end are
// value-initialized: two empty views and a rate of 0. Dropping one row while leaving 186 therefore
// lowers one of the per-rate totals and stops the build. Adding one kSlow row means 187 here and
// 113 instead of 112 in the static_assert. Valid indexes run from 0 to 185.
inline constexpr std::size_t kDatarefCount = 186;

// Append new rows at the end: inserting one in the middle shifts the index of every later row, and
// the trailing number comments, which the compiler does not read, go stale. Several blocks are
// laid out so that an index can be computed: landing_lights_k is at 18 + k, icao k at 73 + k, name
// k at 126 + k and tail k at 174 + k, so name47 is at 173 and tail0 follows at 174. Engine e holds
// n1, egt and rev at 114 + 3e, 115 + 3e and 116 + 3e; for e = 3 that gives 123, 124 and 125.
inline constexpr std::array<DatarefEntry, kDatarefCount> kDatarefs{{
    {"lat", "sim/flightmodel/position/latitude", Rate::kBase},                               // 0
    {"lon", "sim/flightmodel/position/longitude", Rate::kBase},                              // 1
    {"elevation_m", "sim/flightmodel/position/elevation", Rate::kBase},                      // 2
    {"pressure_alt_ft", "sim/flightmodel2/position/pressure_altitude", Rate::kBase},         // 3
    {"groundspeed_ms", "sim/flightmodel/position/groundspeed", Rate::kBase},                 // 4
    {"heading", "sim/flightmodel/position/psi", Rate::kBase},                                // 5
    {"vs_fpm", "sim/flightmodel/position/vh_ind_fpm", Rate::kFast},                          // 6
    {"on_ground", "sim/flightmodel/failures/onground_any", Rate::kFast},                     // 7
    {"fuel_kg", "sim/flightmodel/weight/m_fuel_total", Rate::kBase},                         // 8
    {"engine_running", "sim/flightmodel/engine/ENGN_running[0]", Rate::kBase},               // 9
    {"parking_brake", "sim/cockpit2/controls/parking_brake_ratio", Rate::kBase},             // 10
    {"g_force", "sim/flightmodel2/misc/gforce_normal", Rate::kFast},                         // 11
    {"pitch", "sim/flightmodel/position/theta", Rate::kFast},                                // 12
    {"ias_kt", "sim/flightmodel/position/indicated_airspeed", Rate::kBase},                  // 13
    {"gear_down", "sim/cockpit2/controls/gear_handle_down", Rate::kBase},                    // 14
    {"flaps", "sim/cockpit2/controls/flap_ratio", Rate::kBase},                              // 15
    {"flaps_te", "sim/flightmodel/controls/flaprat", Rate::kBase},                           // 16
    {"landing_lights", "sim/cockpit2/switches/landing_lights_on", Rate::kBase},              // 17
    {"landing_lights_0", "sim/cockpit2/switches/landing_lights_switch[0]", Rate::kBase},     // 18
    {"landing_lights_1", "sim/cockpit2/switches/landing_lights_switch[1]", Rate::kBase},     // 19
    {"landing_lights_2", "sim/cockpit2/switches/landing_lights_switch[2]", Rate::kBase},     // 20
    {"landing_lights_3", "sim/cockpit2/switches/landing_lights_switch[3]", Rate::kBase},     // 21
    {"landing_lights_4", "sim/cockpit2/switches/landing_lights_switch[4]", Rate::kBase},     // 22
    {"landing_lights_5", "sim/cockpit2/switches/landing_lights_switch[5]", Rate::kBase},     // 23
    {"landing_lights_6", "sim/cockpit2/switches/landing_lights_switch[6]", Rate::kBase},     // 24
    {"landing_lights_7", "sim/cockpit2/switches/landing_lights_switch[7]", Rate::kBase},     // 25
    {"landing_lights_8", "sim/cockpit2/switches/landing_lights_switch[8]", Rate::kBase},     // 26
    {"landing_lights_9", "sim/cockpit2/switches/landing_lights_switch[9]", Rate::kBase},     // 27
    {"landing_lights_10", "sim/cockpit2/switches/landing_lights_switch[10]", Rate::kBase},   // 28
    {"landing_lights_11", "sim/cockpit2/switches/landing_lights_switch[11]", Rate::kBase},   // 29
    {"landing_lights_12", "sim/cockpit2/switches/landing_lights_switch[12]", Rate::kBase},   // 30
    {"landing_lights_13", "sim/cockpit2/switches/landing_lights_switch[13]", Rate::kBase},   // 31
    {"landing_lights_14", "sim/cockpit2/switches/landing_lights_switch[14]", Rate::kBase},   // 32
    {"landing_lights_15", "sim/cockpit2/switches/landing_lights_switch[15]", Rate::kBase},   // 33
    {"beacon", "sim/cockpit2/switches/beacon_on", Rate::kBase},                              // 34
    {"strobes", "sim/cockpit2/switches/strobe_lights_on", Rate::kBase},                      // 35
    {"seatbelts", "sim/cockpit2/switches/fasten_seat_belts", Rate::kBase},                   // 36
    {"agl_m", "sim/flightmodel/position/y_agl", Rate::kFast},                                // 37
    {"stall", "sim/cockpit2/annunciators/stall_warning", Rate::kBase},                       // 38
    {"stall_fm", "sim/flightmodel/failures/stallwarning", Rate::kBase},                      // 39
    {"over_vne", "sim/flightmodel/failures/over_vne", Rate::kBase},                          // 40
    {"over_vfe", "sim/flightmodel/failures/over_vfe", Rate::kBase},                          // 41
    {"over_vle", "sim/flightmodel/failures/over_vle", Rate::kBase},                          // 42
    {"bank", "sim/flightmodel/position/phi", Rate::kBase},                                   // 43
    {"sim_speed", "sim/time/sim_speed", Rate::kBase},                                        // 44
    {"ground_speed_mult", "sim/time/ground_speed", Rate::kBase},                             // 45
    {"paused", "sim/time/paused", Rate::kBase},                                              // 46
    {"speedbrake", "sim/cockpit2/controls/speedbrake_ratio", Rate::kBase},                   // 47
    {"crashed", "sim/flightmodel2/misc/has_crashed", Rate::kBase},                           // 48
    {"engine_running2", "sim/flightmodel/engine/ENGN_running[1]", Rate::kBase},              // 49
    {"engine_running3", "sim/flightmodel/engine/ENGN_running[2]", Rate::kBase},              // 50
    {"engine_running4", "sim/flightmodel/engine/ENGN_running[3]", Rate::kBase},              // 51
    {"num_engines", "sim/aircraft/engine/acf_num_engines", Rate::kSlow},                     // 52
    {"flap_detents", "sim/aircraft/controls/acf_flap_detents", Rate::kSlow},                 // 53
    {"nav_lights", "sim/cockpit2/switches/navigation_lights_on", Rate::kSlow},               // 54
    {"taxi_lights", "sim/cockpit2/switches/taxi_light_on", Rate::kSlow},                     // 55
    {"pitot_heat", "sim/cockpit2/ice/ice_pitot_heat_on_pilot", Rate::kSlow},                 // 56
    {"xpdr_mode", "sim/cockpit2/radios/actuators/transponder_mode", Rate::kSlow},            // 57
    {"xpdr_code", "sim/cockpit/radios/transponder_code", Rate::kSlow},                       // 58
    {"replay", "sim/time/is_in_replay", Rate::kBase},                                        // 59
    {"heading_mag", "sim/flightmodel/position/mag_psi", Rate::kBase},                        // 60
    {"weight_kg", "sim/flightmodel/weight/m_total", Rate::kBase},                            // 61
    {"apu_running", "sim/cockpit2/electrical/APU_running", Rate::kSlow},                     // 62
    {"toliss_park_brake", "AirbusFBW/ParkBrake", Rate::kBase},                               // 63
    {"toliss_seatbelts", "AirbusFBW/SeatBeltSignsOn", Rate::kBase},                          // 64
    {"b738_seatbelts", "laminar/B738/toggle_switch/seatbelt_sign_pos", Rate::kBase},         // 65
    {"md82_navstrobe", "laminar/md82/switches/navstrobe_lights_switch", Rate::kBase},        // 66
    {"wind_dir12", "sim/weather/aircraft/wind_now_direction_degt", Rate::kSlow},             // 67
    {"wind_ms12", "sim/weather/aircraft/wind_now_speed_msc", Rate::kSlow},                   // 68
    {"wind_dir11", "sim/weather/wind_direction_degt", Rate::kSlow},                          // 69
    {"wind_ms11", "sim/weather/wind_speed_kt", Rate::kSlow},                                 // 70
    {"gear_retract", "sim/aircraft/gear/acf_gear_retract", Rate::kSlow},                     // 71
    {"gear_force", "sim/flightmodel/forces/fnrml_gear", Rate::kFast},                        // 72
    {"icao0", "sim/aircraft/view/acf_ICAO[0]", Rate::kSlow},                                 // 73
    {"icao1", "sim/aircraft/view/acf_ICAO[1]", Rate::kSlow},                                 // 74
    {"icao2", "sim/aircraft/view/acf_ICAO[2]", Rate::kSlow},                                 // 75
    {"icao3", "sim/aircraft/view/acf_ICAO[3]", Rate::kSlow},                                 // 76
    {"icao4", "sim/aircraft/view/acf_ICAO[4]", Rate::kSlow},                                 // 77
    {"icao5", "sim/aircraft/view/acf_ICAO[5]", Rate::kSlow},                                 // 78
    {"icao6", "sim/aircraft/view/acf_ICAO[6]", Rate::kSlow},                                 // 79
    {"icao7", "sim/aircraft/view/acf_ICAO[7]", Rate::kSlow},                                 // 80
    {"tas_ms", "sim/flightmodel/position/true_airspeed", Rate::kBase},                       // 81
    {"mach", "sim/flightmodel/misc/machno", Rate::kBase},                                    // 82
    {"oat12", "sim/weather/aircraft/temperature_ambient_deg_c", Rate::kSlow},                // 83
    {"oat11", "sim/weather/temperature_ambient_c", Rate::kSlow},                             // 84
    {"vis_m", "sim/weather/visibility_reported_m", Rate::kSlow},                             // 85
    {"rain11", "sim/weather/rain_percent", Rate::kSlow},                                     // 86
    {"rain12", "sim/weather/aircraft/precipitation_on_aircraft_ratio", Rate::kSlow},         // 87
    {"ice", "sim/flightmodel/failures/frm_ice", Rate::kSlow},                                // 88
    {"ice_inlet", "sim/cockpit2/ice/ice_inlet_heat_on_per_engine[0]", Rate::kSlow},          // 89
    {"ice_wing", "sim/cockpit2/ice/ice_surfce_heat_on", Rate::kSlow},                        // 90
    {"ice_window", "sim/cockpit2/ice/ice_window_heat_on", Rate::kSlow},                      // 91
    {"zulu_s", "sim/time/zulu_time_sec", Rate::kSlow},                                       // 92
    {"date_days", "sim/time/local_date_days", Rate::kSlow},                                  // 93
    {"autobrake", "sim/cockpit2/switches/auto_brake_level", Rate::kSlow},                    // 94
    {"ap_servos", "sim/cockpit2/autopilot/servos_on", Rate::kBase},                          // 95
    {"at_on", "sim/cockpit2/autopilot/autothrottle_on", Rate::kBase},                        // 96
    {"ap_alt", "sim/cockpit2/autopilot/altitude_dial_ft", Rate::kSlow},                      // 97
    {"ap_hdg", "sim/cockpit2/autopilot/heading_dial_deg_mag_pilot", Rate::kSlow},            // 98
    {"ap_spd", "sim/cockpit2/autopilot/airspeed_dial_kts_mach", Rate::kSlow},                // 99
    {"ap_vs", "sim/cockpit2/autopilot/vvi_dial_fpm", Rate::kSlow},                           // 100
    {"trim", "sim/cockpit2/controls/elevator_trim", Rate::kSlow},                            // 101
    {"nav1_hz", "sim/cockpit/radios/nav1_freq_hz", Rate::kSlow},                             // 102
    {"nav1_h", "sim/cockpit2/radios/indicators/nav1_hdef_dots_pilot", Rate::kBase},          // 103
    {"nav1_v", "sim/cockpit2/radios/indicators/nav1_vdef_dots_pilot", Rate::kBase},          // 104
    {"nav1_vshown", "sim/cockpit2/radios/indicators/nav1_display_vertical", Rate::kSlow},    // 105
    {"cabin_alt", "sim/cockpit2/pressurization/indicators/cabin_altitude_ft", Rate::kSlow},  // 106
    {"cabin_vvi", "sim/cockpit2/pressurization/indicators/cabin_vvi_fpm", Rate::kSlow},      // 107
    {"door", "sim/flightmodel2/misc/door_open_ratio[0]", Rate::kSlow},                       // 108
    {"no_smoking", "sim/cockpit2/switches/no_smoking", Rate::kSlow},                         // 109
    {"battery", "sim/cockpit2/electrical/battery_on[0]", Rate::kSlow},                       // 110
    {"hydraulics", "sim/cockpit2/hydraulics/indicators/hydraulic_pressure_1", Rate::kSlow},  // 111
    {"com1_khz", "sim/cockpit2/radios/actuators/com1_frequency_hz_833", Rate::kSlow},        // 112
    {"com2_khz", "sim/cockpit2/radios/actuators/com2_frequency_hz_833", Rate::kSlow},        // 113
    {"n1_0", "sim/flightmodel/engine/ENGN_N1_[0]", Rate::kBase},                             // 114
    {"egt_0", "sim/flightmodel/engine/ENGN_EGT_c[0]", Rate::kSlow},                          // 115
    {"rev_0", "sim/flightmodel2/engines/thrust_reverser_deploy_ratio[0]", Rate::kBase},      // 116
    {"n1_1", "sim/flightmodel/engine/ENGN_N1_[1]", Rate::kBase},                             // 117
    {"egt_1", "sim/flightmodel/engine/ENGN_EGT_c[1]", Rate::kSlow},                          // 118
    {"rev_1", "sim/flightmodel2/engines/thrust_reverser_deploy_ratio[1]", Rate::kBase},      // 119
    {"n1_2", "sim/flightmodel/engine/ENGN_N1_[2]", Rate::kBase},                             // 120
    {"egt_2", "sim/flightmodel/engine/ENGN_EGT_c[2]", Rate::kSlow},                          // 121
    {"rev_2", "sim/flightmodel2/engines/thrust_reverser_deploy_ratio[2]", Rate::kBase},      // 122
    {"n1_3", "sim/flightmodel/engine/ENGN_N1_[3]", Rate::kBase},                             // 123
    {"egt_3", "sim/flightmodel/engine/ENGN_EGT_c[3]", Rate::kSlow},                          // 124
    {"rev_3", "sim/flightmodel2/engines/thrust_reverser_deploy_ratio[3]", Rate::kBase},      // 125
    {"name0", "sim/aircraft/view/acf_ui_name[0]", Rate::kSlow},                              // 126
    {"name1", "sim/aircraft/view/acf_ui_name[1]", Rate::kSlow},                              // 127
    {"name2", "sim/aircraft/view/acf_ui_name[2]", Rate::kSlow},                              // 128
    {"name3", "sim/aircraft/view/acf_ui_name[3]", Rate::kSlow},                              // 129
    {"name4", "sim/aircraft/view/acf_ui_name[4]", Rate::kSlow},                              // 130
    {"name5", "sim/aircraft/view/acf_ui_name[5]", Rate::kSlow},                              // 131
    {"name6", "sim/aircraft/view/acf_ui_name[6]", Rate::kSlow},                              // 132
    {"name7", "sim/aircraft/view/acf_ui_name[7]", Rate::kSlow},                              // 133
    {"name8", "sim/aircraft/view/acf_ui_name[8]", Rate::kSlow},                              // 134
    {"name9", "sim/aircraft/view/acf_ui_name[9]", Rate::kSlow},                              // 135
    {"name10", "sim/aircraft/view/acf_ui_name[10]", Rate::kSlow},                            // 136
    {"name11", "sim/aircraft/view/acf_ui_name[11]", Rate::kSlow},                            // 137
    {"name12", "sim/aircraft/view/acf_ui_name[12]", Rate::kSlow},                            // 138
    {"name13", "sim/aircraft/view/acf_ui_name[13]", Rate::kSlow},                            // 139
    {"name14", "sim/aircraft/view/acf_ui_name[14]", Rate::kSlow},                            // 140
    {"name15", "sim/aircraft/view/acf_ui_name[15]", Rate::kSlow},                            // 141
    {"name16", "sim/aircraft/view/acf_ui_name[16]", Rate::kSlow},                            // 142
    {"name17", "sim/aircraft/view/acf_ui_name[17]", Rate::kSlow},                            // 143
    {"name18", "sim/aircraft/view/acf_ui_name[18]", Rate::kSlow},                            // 144
    {"name19", "sim/aircraft/view/acf_ui_name[19]", Rate::kSlow},                            // 145
    {"name20", "sim/aircraft/view/acf_ui_name[20]", Rate::kSlow},                            // 146
    {"name21", "sim/aircraft/view/acf_ui_name[21]", Rate::kSlow},                            // 147
    {"name22", "sim/aircraft/view/acf_ui_name[22]", Rate::kSlow},                            // 148
    {"name23", "sim/aircraft/view/acf_ui_name[23]", Rate::kSlow},                            // 149
    {"name24", "sim/aircraft/view/acf_ui_name[24]", Rate::kSlow},                            // 150
    {"name25", "sim/aircraft/view/acf_ui_name[25]", Rate::kSlow},                            // 151
    {"name26", "sim/aircraft/view/acf_ui_name[26]", Rate::kSlow},                            // 152
    {"name27", "sim/aircraft/view/acf_ui_name[27]", Rate::kSlow},                            // 153
    {"name28", "sim/aircraft/view/acf_ui_name[28]", Rate::kSlow},                            // 154
    {"name29", "sim/aircraft/view/acf_ui_name[29]", Rate::kSlow},                            // 155
    {"name30", "sim/aircraft/view/acf_ui_name[30]", Rate::kSlow},                            // 156
    {"name31", "sim/aircraft/view/acf_ui_name[31]", Rate::kSlow},                            // 157
    {"name32", "sim/aircraft/view/acf_ui_name[32]", Rate::kSlow},                            // 158
    {"name33", "sim/aircraft/view/acf_ui_name[33]", Rate::kSlow},                            // 159
    {"name34", "sim/aircraft/view/acf_ui_name[34]", Rate::kSlow},                            // 160
    {"name35", "sim/aircraft/view/acf_ui_name[35]", Rate::kSlow},                            // 161
    {"name36", "sim/aircraft/view/acf_ui_name[36]", Rate::kSlow},                            // 162
    {"name37", "sim/aircraft/view/acf_ui_name[37]", Rate::kSlow},                            // 163
    {"name38", "sim/aircraft/view/acf_ui_name[38]", Rate::kSlow},                            // 164
    {"name39", "sim/aircraft/view/acf_ui_name[39]", Rate::kSlow},                            // 165
    {"name40", "sim/aircraft/view/acf_ui_name[40]", Rate::kSlow},                            // 166
    {"name41", "sim/aircraft/view/acf_ui_name[41]", Rate::kSlow},                            // 167
    {"name42", "sim/aircraft/view/acf_ui_name[42]", Rate::kSlow},                            // 168
    {"name43", "sim/aircraft/view/acf_ui_name[43]", Rate::kSlow},                            // 169
    {"name44", "sim/aircraft/view/acf_ui_name[44]", Rate::kSlow},                            // 170
    {"name45", "sim/aircraft/view/acf_ui_name[45]", Rate::kSlow},                            // 171
    {"name46", "sim/aircraft/view/acf_ui_name[46]", Rate::kSlow},                            // 172
    {"name47", "sim/aircraft/view/acf_ui_name[47]", Rate::kSlow},                            // 173
    {"tail0", "sim/aircraft/view/acf_tailnum[0]", Rate::kSlow},                              // 174
    {"tail1", "sim/aircraft/view/acf_tailnum[1]", Rate::kSlow},                              // 175
    {"tail2", "sim/aircraft/view/acf_tailnum[2]", Rate::kSlow},                              // 176
    {"tail3", "sim/aircraft/view/acf_tailnum[3]", Rate::kSlow},                              // 177
    {"tail4", "sim/aircraft/view/acf_tailnum[4]", Rate::kSlow},                              // 178
    {"tail5", "sim/aircraft/view/acf_tailnum[5]", Rate::kSlow},                              // 179
    {"tail6", "sim/aircraft/view/acf_tailnum[6]", Rate::kSlow},                              // 180
    {"tail7", "sim/aircraft/view/acf_tailnum[7]", Rate::kSlow},                              // 181
    {"tail8", "sim/aircraft/view/acf_tailnum[8]", Rate::kSlow},                              // 182
    {"tail9", "sim/aircraft/view/acf_tailnum[9]", Rate::kSlow},                              // 183
    {"tail10", "sim/aircraft/view/acf_tailnum[10]", Rate::kSlow},                            // 184
    {"tail11", "sim/aircraft/view/acf_tailnum[11]", Rate::kSlow},                            // 185
}};

// Counts the rows of each rate while compiling, so an accidental change of class, or a lost row,
// breaks the build instead of altering the subscription load unnoticed. The lambda is called on
// the spot and needs no capture, since kDatarefs is a constexpr variable at namespace scope. It
// looks at rates alone: keys, paths and row order do not enter into it, so two rows of the same
// rate can trade places, and with that their indexes, without affecting the result.
static_assert([] {
  // Four slots for three rates, because the enumerators run from 1 to 3 and are used as indexes
  // unshifted. Slot 0 collects elements whose rate was left value-initialized. The empty braces
  // matter: they set the counters to zero, and reading an uninitialized counter would not be
  // allowed in a constant expression.
  std::array<std::size_t, 4> per_rate{};
  // Rate is a scoped enum and does not convert to an integer by itself, hence the cast. A rate
  // value of 4 or more would index past the end of the counters, which is not permitted during
  // constant evaluation, so it ends in a compile error and not in a wrong count.
  for (const auto& e : kDatarefs) ++per_rate[static_cast<std::size_t>(e.rate)];
  // Slot 0 is not compared directly. With the present size it has to be zero, since 6 + 112 + 68 =
  // 186 already accounts for each element of the table. Of the 112 kSlow rows, 68 are single
  // characters: 8 for icao, 48 for name and 12 for tail. Lengthening one of those texts by a
  // character therefore raises this total and kDatarefCount by one each.
  return per_rate[static_cast<std::size_t>(Rate::kFast)] == 6 &&
         per_rate[static_cast<std::size_t>(Rate::kSlow)] == 112 &&
         per_rate[static_cast<std::size_t>(Rate::kBase)] == 68;
}());

}  // namespace acars::sim
