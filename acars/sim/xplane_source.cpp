// The X-Plane source: subscriptions, draining, touchdown capture and the sample mapping.
#include "acars/sim/xplane_source.hpp"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <utility>

#include <boost/asio/ip/address_v4.hpp>
#include <spdlog/spdlog.h>

#include "acars/aircraft/profiles.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/numbers.hpp"

namespace acars::sim {

namespace {

constexpr std::array<DatarefEntry, DATAREF_COUNT> kDatarefs{{
    {"lat", "sim/flightmodel/position/latitude", Rate::BASE},  // 0
    {"lon", "sim/flightmodel/position/longitude", Rate::BASE},  // 1
    {"elevation_m", "sim/flightmodel/position/elevation", Rate::BASE},  // 2
    {"pressure_alt_ft", "sim/flightmodel2/position/pressure_altitude", Rate::BASE},  // 3
    {"groundspeed_ms", "sim/flightmodel/position/groundspeed", Rate::BASE},  // 4
    {"heading", "sim/flightmodel/position/psi", Rate::BASE},  // 5
    {"vs_fpm", "sim/flightmodel/position/vh_ind_fpm", Rate::FAST},  // 6
    {"on_ground", "sim/flightmodel/failures/onground_any", Rate::FAST},  // 7
    {"fuel_kg", "sim/flightmodel/weight/m_fuel_total", Rate::BASE},  // 8
    {"engine_running", "sim/flightmodel/engine/ENGN_running[0]", Rate::BASE},  // 9
    {"parking_brake", "sim/cockpit2/controls/parking_brake_ratio", Rate::BASE},  // 10
    {"g_force", "sim/flightmodel2/misc/gforce_normal", Rate::FAST},  // 11
    {"pitch", "sim/flightmodel/position/theta", Rate::FAST},  // 12
    {"ias_kt", "sim/flightmodel/position/indicated_airspeed", Rate::BASE},  // 13
    {"gear_down", "sim/cockpit2/controls/gear_handle_down", Rate::BASE},  // 14
    {"flaps", "sim/cockpit2/controls/flap_ratio", Rate::BASE},  // 15
    {"flaps_te", "sim/flightmodel/controls/flaprat", Rate::BASE},  // 16
    {"landing_lights", "sim/cockpit2/switches/landing_lights_on", Rate::BASE},  // 17
    {"landing_lights_0", "sim/cockpit2/switches/landing_lights_switch[0]", Rate::BASE},  // 18
    {"landing_lights_1", "sim/cockpit2/switches/landing_lights_switch[1]", Rate::BASE},  // 19
    {"landing_lights_2", "sim/cockpit2/switches/landing_lights_switch[2]", Rate::BASE},  // 20
    {"landing_lights_3", "sim/cockpit2/switches/landing_lights_switch[3]", Rate::BASE},  // 21
    {"landing_lights_4", "sim/cockpit2/switches/landing_lights_switch[4]", Rate::BASE},  // 22
    {"landing_lights_5", "sim/cockpit2/switches/landing_lights_switch[5]", Rate::BASE},  // 23
    {"landing_lights_6", "sim/cockpit2/switches/landing_lights_switch[6]", Rate::BASE},  // 24
    {"landing_lights_7", "sim/cockpit2/switches/landing_lights_switch[7]", Rate::BASE},  // 25
    {"landing_lights_8", "sim/cockpit2/switches/landing_lights_switch[8]", Rate::BASE},  // 26
    {"landing_lights_9", "sim/cockpit2/switches/landing_lights_switch[9]", Rate::BASE},  // 27
    {"landing_lights_10", "sim/cockpit2/switches/landing_lights_switch[10]", Rate::BASE},  // 28
    {"landing_lights_11", "sim/cockpit2/switches/landing_lights_switch[11]", Rate::BASE},  // 29
    {"landing_lights_12", "sim/cockpit2/switches/landing_lights_switch[12]", Rate::BASE},  // 30
    {"landing_lights_13", "sim/cockpit2/switches/landing_lights_switch[13]", Rate::BASE},  // 31
    {"landing_lights_14", "sim/cockpit2/switches/landing_lights_switch[14]", Rate::BASE},  // 32
    {"landing_lights_15", "sim/cockpit2/switches/landing_lights_switch[15]", Rate::BASE},  // 33
    {"beacon", "sim/cockpit2/switches/beacon_on", Rate::BASE},  // 34
    {"strobes", "sim/cockpit2/switches/strobe_lights_on", Rate::BASE},  // 35
    {"seatbelts", "sim/cockpit2/switches/fasten_seat_belts", Rate::BASE},  // 36
    {"agl_m", "sim/flightmodel/position/y_agl", Rate::FAST},  // 37
    {"stall", "sim/cockpit2/annunciators/stall_warning", Rate::BASE},  // 38
    {"stall_fm", "sim/flightmodel/failures/stallwarning", Rate::BASE},  // 39
    {"over_vne", "sim/flightmodel/failures/over_vne", Rate::BASE},  // 40
    {"over_vfe", "sim/flightmodel/failures/over_vfe", Rate::BASE},  // 41
    {"over_vle", "sim/flightmodel/failures/over_vle", Rate::BASE},  // 42
    {"bank", "sim/flightmodel/position/phi", Rate::BASE},  // 43
    {"sim_speed", "sim/time/sim_speed", Rate::BASE},  // 44
    {"ground_speed_mult", "sim/time/ground_speed", Rate::BASE},  // 45
    {"paused", "sim/time/paused", Rate::BASE},  // 46
    {"speedbrake", "sim/cockpit2/controls/speedbrake_ratio", Rate::BASE},  // 47
    {"crashed", "sim/flightmodel2/misc/has_crashed", Rate::BASE},  // 48
    {"engine_running2", "sim/flightmodel/engine/ENGN_running[1]", Rate::BASE},  // 49
    {"engine_running3", "sim/flightmodel/engine/ENGN_running[2]", Rate::BASE},  // 50
    {"engine_running4", "sim/flightmodel/engine/ENGN_running[3]", Rate::BASE},  // 51
    {"num_engines", "sim/aircraft/engine/acf_num_engines", Rate::SLOW},  // 52
    {"flap_detents", "sim/aircraft/controls/acf_flap_detents", Rate::SLOW},  // 53
    {"nav_lights", "sim/cockpit2/switches/navigation_lights_on", Rate::SLOW},  // 54
    {"taxi_lights", "sim/cockpit2/switches/taxi_light_on", Rate::SLOW},  // 55
    {"pitot_heat", "sim/cockpit2/ice/ice_pitot_heat_on_pilot", Rate::SLOW},  // 56
    {"xpdr_mode", "sim/cockpit2/radios/actuators/transponder_mode", Rate::SLOW},  // 57
    {"xpdr_code", "sim/cockpit/radios/transponder_code", Rate::SLOW},  // 58
    {"replay", "sim/time/is_in_replay", Rate::BASE},  // 59
    {"heading_mag", "sim/flightmodel/position/mag_psi", Rate::BASE},  // 60
    {"weight_kg", "sim/flightmodel/weight/m_total", Rate::BASE},  // 61
    {"apu_running", "sim/cockpit2/electrical/APU_running", Rate::SLOW},  // 62
    {"toliss_park_brake", "AirbusFBW/ParkBrake", Rate::BASE},  // 63
    {"toliss_seatbelts", "AirbusFBW/SeatBeltSignsOn", Rate::BASE},  // 64
    {"b738_seatbelts", "laminar/B738/toggle_switch/seatbelt_sign_pos", Rate::BASE},  // 65
    {"md82_navstrobe", "laminar/md82/switches/navstrobe_lights_switch", Rate::BASE},  // 66
    {"wind_dir12", "sim/weather/aircraft/wind_now_direction_degt", Rate::SLOW},  // 67
    {"wind_ms12", "sim/weather/aircraft/wind_now_speed_msc", Rate::SLOW},  // 68
    {"wind_dir11", "sim/weather/wind_direction_degt", Rate::SLOW},  // 69
    {"wind_ms11", "sim/weather/wind_speed_kt", Rate::SLOW},  // 70
    {"gear_retract", "sim/aircraft/gear/acf_gear_retract", Rate::SLOW},  // 71
    {"gear_force", "sim/flightmodel/forces/fnrml_gear", Rate::FAST},  // 72
    {"icao0", "sim/aircraft/view/acf_ICAO[0]", Rate::SLOW},  // 73
    {"icao1", "sim/aircraft/view/acf_ICAO[1]", Rate::SLOW},  // 74
    {"icao2", "sim/aircraft/view/acf_ICAO[2]", Rate::SLOW},  // 75
    {"icao3", "sim/aircraft/view/acf_ICAO[3]", Rate::SLOW},  // 76
    {"icao4", "sim/aircraft/view/acf_ICAO[4]", Rate::SLOW},  // 77
    {"icao5", "sim/aircraft/view/acf_ICAO[5]", Rate::SLOW},  // 78
    {"icao6", "sim/aircraft/view/acf_ICAO[6]", Rate::SLOW},  // 79
    {"icao7", "sim/aircraft/view/acf_ICAO[7]", Rate::SLOW},  // 80
    {"tas_ms", "sim/flightmodel/position/true_airspeed", Rate::BASE},  // 81
    {"mach", "sim/flightmodel/misc/machno", Rate::BASE},  // 82
    {"oat12", "sim/weather/aircraft/temperature_ambient_deg_c", Rate::SLOW},  // 83
    {"oat11", "sim/weather/temperature_ambient_c", Rate::SLOW},  // 84
    {"vis_m", "sim/weather/visibility_reported_m", Rate::SLOW},  // 85
    {"rain11", "sim/weather/rain_percent", Rate::SLOW},  // 86
    {"rain12", "sim/weather/aircraft/precipitation_on_aircraft_ratio", Rate::SLOW},  // 87
    {"ice", "sim/flightmodel/failures/frm_ice", Rate::SLOW},  // 88
    {"ice_inlet", "sim/cockpit2/ice/ice_inlet_heat_on_per_engine[0]", Rate::SLOW},  // 89
    {"ice_wing", "sim/cockpit2/ice/ice_surfce_heat_on", Rate::SLOW},  // 90
    {"ice_window", "sim/cockpit2/ice/ice_window_heat_on", Rate::SLOW},  // 91
    {"zulu_s", "sim/time/zulu_time_sec", Rate::SLOW},  // 92
    {"date_days", "sim/time/local_date_days", Rate::SLOW},  // 93
    {"autobrake", "sim/cockpit2/switches/auto_brake_level", Rate::SLOW},  // 94
    {"ap_servos", "sim/cockpit2/autopilot/servos_on", Rate::BASE},  // 95
    {"at_on", "sim/cockpit2/autopilot/autothrottle_on", Rate::BASE},  // 96
    {"ap_alt", "sim/cockpit2/autopilot/altitude_dial_ft", Rate::SLOW},  // 97
    {"ap_hdg", "sim/cockpit2/autopilot/heading_dial_deg_mag_pilot", Rate::SLOW},  // 98
    {"ap_spd", "sim/cockpit2/autopilot/airspeed_dial_kts_mach", Rate::SLOW},  // 99
    {"ap_vs", "sim/cockpit2/autopilot/vvi_dial_fpm", Rate::SLOW},  // 100
    {"trim", "sim/cockpit2/controls/elevator_trim", Rate::SLOW},  // 101
    {"nav1_hz", "sim/cockpit/radios/nav1_freq_hz", Rate::SLOW},  // 102
    {"nav1_h", "sim/cockpit2/radios/indicators/nav1_hdef_dots_pilot", Rate::BASE},  // 103
    {"nav1_v", "sim/cockpit2/radios/indicators/nav1_vdef_dots_pilot", Rate::BASE},  // 104
    {"nav1_vshown", "sim/cockpit2/radios/indicators/nav1_display_vertical", Rate::SLOW},  // 105
    {"cabin_alt", "sim/cockpit2/pressurization/indicators/cabin_altitude_ft", Rate::SLOW},  // 106
    {"cabin_vvi", "sim/cockpit2/pressurization/indicators/cabin_vvi_fpm", Rate::SLOW},  // 107
    {"door", "sim/flightmodel2/misc/door_open_ratio[0]", Rate::SLOW},  // 108
    {"no_smoking", "sim/cockpit2/switches/no_smoking", Rate::SLOW},  // 109
    {"battery", "sim/cockpit2/electrical/battery_on[0]", Rate::SLOW},  // 110
    {"hydraulics", "sim/cockpit2/hydraulics/indicators/hydraulic_pressure_1", Rate::SLOW},  // 111
    {"com1_khz", "sim/cockpit2/radios/actuators/com1_frequency_hz_833", Rate::SLOW},  // 112
    {"com2_khz", "sim/cockpit2/radios/actuators/com2_frequency_hz_833", Rate::SLOW},  // 113
    {"n1_0", "sim/flightmodel/engine/ENGN_N1_[0]", Rate::BASE},  // 114
    {"egt_0", "sim/flightmodel/engine/ENGN_EGT_c[0]", Rate::SLOW},  // 115
    {"rev_0", "sim/flightmodel2/engines/thrust_reverser_deploy_ratio[0]", Rate::BASE},  // 116
    {"n1_1", "sim/flightmodel/engine/ENGN_N1_[1]", Rate::BASE},  // 117
    {"egt_1", "sim/flightmodel/engine/ENGN_EGT_c[1]", Rate::SLOW},  // 118
    {"rev_1", "sim/flightmodel2/engines/thrust_reverser_deploy_ratio[1]", Rate::BASE},  // 119
    {"n1_2", "sim/flightmodel/engine/ENGN_N1_[2]", Rate::BASE},  // 120
    {"egt_2", "sim/flightmodel/engine/ENGN_EGT_c[2]", Rate::SLOW},  // 121
    {"rev_2", "sim/flightmodel2/engines/thrust_reverser_deploy_ratio[2]", Rate::BASE},  // 122
    {"n1_3", "sim/flightmodel/engine/ENGN_N1_[3]", Rate::BASE},  // 123
    {"egt_3", "sim/flightmodel/engine/ENGN_EGT_c[3]", Rate::SLOW},  // 124
    {"rev_3", "sim/flightmodel2/engines/thrust_reverser_deploy_ratio[3]", Rate::BASE},  // 125
    {"name0", "sim/aircraft/view/acf_ui_name[0]", Rate::SLOW},  // 126
    {"name1", "sim/aircraft/view/acf_ui_name[1]", Rate::SLOW},  // 127
    {"name2", "sim/aircraft/view/acf_ui_name[2]", Rate::SLOW},  // 128
    {"name3", "sim/aircraft/view/acf_ui_name[3]", Rate::SLOW},  // 129
    {"name4", "sim/aircraft/view/acf_ui_name[4]", Rate::SLOW},  // 130
    {"name5", "sim/aircraft/view/acf_ui_name[5]", Rate::SLOW},  // 131
    {"name6", "sim/aircraft/view/acf_ui_name[6]", Rate::SLOW},  // 132
    {"name7", "sim/aircraft/view/acf_ui_name[7]", Rate::SLOW},  // 133
    {"name8", "sim/aircraft/view/acf_ui_name[8]", Rate::SLOW},  // 134
    {"name9", "sim/aircraft/view/acf_ui_name[9]", Rate::SLOW},  // 135
    {"name10", "sim/aircraft/view/acf_ui_name[10]", Rate::SLOW},  // 136
    {"name11", "sim/aircraft/view/acf_ui_name[11]", Rate::SLOW},  // 137
    {"name12", "sim/aircraft/view/acf_ui_name[12]", Rate::SLOW},  // 138
    {"name13", "sim/aircraft/view/acf_ui_name[13]", Rate::SLOW},  // 139
    {"name14", "sim/aircraft/view/acf_ui_name[14]", Rate::SLOW},  // 140
    {"name15", "sim/aircraft/view/acf_ui_name[15]", Rate::SLOW},  // 141
    {"name16", "sim/aircraft/view/acf_ui_name[16]", Rate::SLOW},  // 142
    {"name17", "sim/aircraft/view/acf_ui_name[17]", Rate::SLOW},  // 143
    {"name18", "sim/aircraft/view/acf_ui_name[18]", Rate::SLOW},  // 144
    {"name19", "sim/aircraft/view/acf_ui_name[19]", Rate::SLOW},  // 145
    {"name20", "sim/aircraft/view/acf_ui_name[20]", Rate::SLOW},  // 146
    {"name21", "sim/aircraft/view/acf_ui_name[21]", Rate::SLOW},  // 147
    {"name22", "sim/aircraft/view/acf_ui_name[22]", Rate::SLOW},  // 148
    {"name23", "sim/aircraft/view/acf_ui_name[23]", Rate::SLOW},  // 149
    {"name24", "sim/aircraft/view/acf_ui_name[24]", Rate::SLOW},  // 150
    {"name25", "sim/aircraft/view/acf_ui_name[25]", Rate::SLOW},  // 151
    {"name26", "sim/aircraft/view/acf_ui_name[26]", Rate::SLOW},  // 152
    {"name27", "sim/aircraft/view/acf_ui_name[27]", Rate::SLOW},  // 153
    {"name28", "sim/aircraft/view/acf_ui_name[28]", Rate::SLOW},  // 154
    {"name29", "sim/aircraft/view/acf_ui_name[29]", Rate::SLOW},  // 155
    {"name30", "sim/aircraft/view/acf_ui_name[30]", Rate::SLOW},  // 156
    {"name31", "sim/aircraft/view/acf_ui_name[31]", Rate::SLOW},  // 157
    {"name32", "sim/aircraft/view/acf_ui_name[32]", Rate::SLOW},  // 158
    {"name33", "sim/aircraft/view/acf_ui_name[33]", Rate::SLOW},  // 159
    {"name34", "sim/aircraft/view/acf_ui_name[34]", Rate::SLOW},  // 160
    {"name35", "sim/aircraft/view/acf_ui_name[35]", Rate::SLOW},  // 161
    {"name36", "sim/aircraft/view/acf_ui_name[36]", Rate::SLOW},  // 162
    {"name37", "sim/aircraft/view/acf_ui_name[37]", Rate::SLOW},  // 163
    {"name38", "sim/aircraft/view/acf_ui_name[38]", Rate::SLOW},  // 164
    {"name39", "sim/aircraft/view/acf_ui_name[39]", Rate::SLOW},  // 165
    {"name40", "sim/aircraft/view/acf_ui_name[40]", Rate::SLOW},  // 166
    {"name41", "sim/aircraft/view/acf_ui_name[41]", Rate::SLOW},  // 167
    {"name42", "sim/aircraft/view/acf_ui_name[42]", Rate::SLOW},  // 168
    {"name43", "sim/aircraft/view/acf_ui_name[43]", Rate::SLOW},  // 169
    {"name44", "sim/aircraft/view/acf_ui_name[44]", Rate::SLOW},  // 170
    {"name45", "sim/aircraft/view/acf_ui_name[45]", Rate::SLOW},  // 171
    {"name46", "sim/aircraft/view/acf_ui_name[46]", Rate::SLOW},  // 172
    {"name47", "sim/aircraft/view/acf_ui_name[47]", Rate::SLOW},  // 173
    {"tail0", "sim/aircraft/view/acf_tailnum[0]", Rate::SLOW},  // 174
    {"tail1", "sim/aircraft/view/acf_tailnum[1]", Rate::SLOW},  // 175
    {"tail2", "sim/aircraft/view/acf_tailnum[2]", Rate::SLOW},  // 176
    {"tail3", "sim/aircraft/view/acf_tailnum[3]", Rate::SLOW},  // 177
    {"tail4", "sim/aircraft/view/acf_tailnum[4]", Rate::SLOW},  // 178
    {"tail5", "sim/aircraft/view/acf_tailnum[5]", Rate::SLOW},  // 179
    {"tail6", "sim/aircraft/view/acf_tailnum[6]", Rate::SLOW},  // 180
    {"tail7", "sim/aircraft/view/acf_tailnum[7]", Rate::SLOW},  // 181
    {"tail8", "sim/aircraft/view/acf_tailnum[8]", Rate::SLOW},  // 182
    {"tail9", "sim/aircraft/view/acf_tailnum[9]", Rate::SLOW},  // 183
    {"tail10", "sim/aircraft/view/acf_tailnum[10]", Rate::SLOW},  // 184
    {"tail11", "sim/aircraft/view/acf_tailnum[11]", Rate::SLOW},  // 185
}};

constexpr std::size_t count_of(Rate rate) {
  std::size_t n = 0;
  for (const auto& e : kDatarefs) n += e.rate == rate ? 1 : 0;
  return n;
}
static_assert(count_of(Rate::FAST) == 6 && count_of(Rate::SLOW) == 112 && count_of(Rate::BASE) == 68);

}  // namespace

const std::array<DatarefEntry, DATAREF_COUNT> DATAREFS = kDatarefs;

namespace {

namespace asio = boost::asio;
using asio::ip::udp;

// The RREF index of `key`; a key missing from the table does not compile.
consteval std::size_t at(std::string_view key) {
  for (std::size_t i = 0; i < kDatarefs.size(); ++i) {
    if (kDatarefs[i].key == key) return i;
  }
  throw "unknown dataref key";
}

// The sample's switches that are each one dataref's flag.
constexpr std::array<std::pair<std::size_t, std::optional<bool> Snapshot::*>, 16> kSwitches{{
    {at("beacon"), &Snapshot::beacon},
    {at("nav_lights"), &Snapshot::nav_lights},
    {at("taxi_lights"), &Snapshot::taxi_lights},
    {at("pitot_heat"), &Snapshot::pitot_heat},
    {at("apu_running"), &Snapshot::apu_running},
    {at("paused"), &Snapshot::paused},
    {at("crashed"), &Snapshot::crashed},
    {at("over_vne"), &Snapshot::overspeed_warning},
    {at("over_vfe"), &Snapshot::flaps_overspeed},
    {at("over_vle"), &Snapshot::gear_overspeed},
    {at("ice_window"), &Snapshot::windshield_heat},
    {at("ap_servos"), &Snapshot::ap_on},
    {at("at_on"), &Snapshot::at_on},
    {at("nav1_vshown"), &Snapshot::nav1_gs},
    {at("no_smoking"), &Snapshot::no_smoking},
    {at("battery"), &Snapshot::battery},
}};

constexpr double FT_PER_M = 3.28084;
constexpr double KT_PER_MS = 1.94384;
// Room for a burst of replies while the flight loop sleeps between reads.
constexpr int kReceiveBuffer = 1 << 20;

double mod360(double x) {
  const double r = std::fmod(x, 360.0);
  return r < 0 ? r + 360.0 : r;
}

std::optional<double> nonzero(std::optional<double> x) {
  if (x && *x != 0) return x;
  return std::nullopt;
}

double or0(std::optional<double> x) { return x.value_or(0.0); }

bool at_least_half(std::optional<double> x) { return x.value_or(0.0) >= 0.5; }

std::optional<double> largest(std::initializer_list<std::optional<double>> xs) {
  std::optional<double> best;
  for (const auto& x : xs) {
    if (x && (!best || *x > *best)) best = x;
  }
  return best;
}

// A whole number of engines the table can read (1 to 4), else nothing.
std::optional<std::size_t> engine_count(std::optional<double> n) {
  if (!n) return std::nullopt;
  const auto k = round_to_int64(*n);
  if (!k || *k < 1 || *k > 4) return std::nullopt;
  return static_cast<std::size_t>(*k);
}

udp::endpoint resolve(const std::string& host, std::uint16_t port) {
  boost::system::error_code ec;
  auto found = resolve_v4(host, port, ec);
  if (!found) throw ConnectionError("X-Plane's address " + host + " could not be found: " + ec.message(), ec.value());
  return *found;
}

int current_utc_year() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  return tm.tm_year + 1900;
}

}  // namespace

// ---------------------------------------------------------------- opening and closing

XPlaneSource::XPlaneSource(std::optional<std::string> host, std::uint16_t port, XplaneOptions options)
    : options_(std::move(options)), sock_(io_) {
  if (!options_.clock) throw ValueError("the X-Plane source needs a clock");
  locate(host, port);
  boost::system::error_code ec;
  sock_.open(udp::v4(), ec);
  if (!ec) sock_.bind(udp::endpoint(asio::ip::address_v4::any(), 0), ec);
  if (!ec) sock_.non_blocking(true, ec);
  if (ec) throw ConnectionError("cannot open a UDP socket for X-Plane: " + ec.message(), ec.value());
  boost::system::error_code ignored;
  sock_.set_option(asio::socket_base::receive_buffer_size(kReceiveBuffer), ignored);
  last_subscribe_ = options_.clock->monotonic();
  subscribe_all();
}

XPlaneSource::~XPlaneSource() {
  boost::system::error_code ignored;
  sock_.close(ignored);
}

void XPlaneSource::locate(const std::optional<std::string>& host, std::uint16_t port) {
  if (host) {
    addr_ = {*host, port};
    target_ = resolve(*host, port);
    return;
  }
  if (auto found = find_xplane(options_.beacon_timeout_s, options_.beacon)) {
    addr_ = {found->address, found->port};
    computer_ = found->computer;
    by_beacon_ = true;
  } else {
    addr_ = {std::string(XPLANE_HOST), XPLANE_PORT};
  }
  target_ = resolve(addr_.host, addr_.port);
}

void XPlaneSource::subscribe_all() {
  if (!target_) return;
  for (std::size_t i = 0; i < kDatarefs.size(); ++i) {
    send_packet(sock_, *target_, rref(static_cast<std::int32_t>(i), kDatarefs[i].dataref, hz_of(kDatarefs[i].rate)));
  }
  for (std::size_t i = 0; i < addon_.size(); ++i) subscribe_addon(i);
}

void XPlaneSource::subscribe_addon(std::size_t position) {
  if (!target_) return;
  send_packet(sock_, *target_, rref(addon_base_ + static_cast<std::int32_t>(position), addon_[position], ADDON_HZ));
}

void XPlaneSource::close() {
  if (!sock_.is_open()) return;
  std::optional<ConnectionError> failure;
  auto stop = [&](std::int32_t index, std::string_view name) {
    if (failure || !target_) return;
    boost::system::error_code ec;
    const auto packet = rref(index, name, 0);
    sock_.send_to(asio::buffer(packet), *target_, 0, ec);
    if (ec) failure.emplace("cannot stop X-Plane's subscriptions: " + ec.message(), ec.value());
  };
  for (std::size_t i = 0; i < kDatarefs.size(); ++i) stop(static_cast<std::int32_t>(i), kDatarefs[i].dataref);
  for (std::size_t i = 0; i < addon_.size(); ++i) stop(addon_base_ + static_cast<std::int32_t>(i), addon_[i]);
  boost::system::error_code ignored;
  sock_.close(ignored);
  if (failure) throw *failure;
}

// ---------------------------------------------------------------- draining

void XPlaneSource::drain() {
  using Steady = std::chrono::steady_clock;
  const auto deadline = Steady::now() + std::chrono::duration_cast<Steady::duration>(
                                            std::chrono::duration<double>(std::max(0.0, options_.first_wait_s)));
  std::array<std::uint8_t, REPLY_READ_MAX> buf{};
  int resets = 0;
  while (sock_.is_open()) {
    udp::endpoint from;
    boost::system::error_code ec;
    const std::size_t n = sock_.receive_from(asio::buffer(buf), from, 0, ec);
    if (!ec) {
      take(from.address(), std::span<const std::uint8_t>(buf.data(), std::min(n, buf.size())));
      continue;
    }
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      // Only the very first reply is waited for; once data flows nothing blocks.
      if (last_reply_) break;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
      if (left <= 0) break;
      pollfd p{sock_.native_handle(), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
      continue;
    }
    if (ec == asio::error::connection_reset || ec == asio::error::connection_refused) {
      // The echo of a datagram that found no listener: it says nothing about X-Plane.
      if (++resets >= MAX_RESETS_PER_READ) break;
      continue;
    }
    throw ConnectionError("X-Plane's socket failed: " + ec.message(), ec.value());
  }
  if (!last_reply_) throw ConnectionError(std::string(NO_XPLANE_DATA));
}

bool XPlaneSource::take(const asio::ip::address& sender, std::span<const std::uint8_t> datagram) {
  if (!target_ || sender != target_->address()) return false;
  const auto records = parse_rref(datagram);
  if (!records) return false;
  last_reply_ = options_.clock->monotonic();
  apply(*records);
  capture_touchdown();
  return true;
}

void XPlaneSource::apply(std::span<const RrefValue> records) {
  const auto addons = static_cast<std::int64_t>(addon_.size());
  for (const auto& r : records) {
    const double value = r.value;
    if (!std::isfinite(value)) continue;
    const std::int64_t index = r.index;
    if (index >= addon_base_ && index < addon_base_ + addons) {
      const std::string& name = addon_[static_cast<std::size_t>(index - addon_base_)];
      addon_values_[name] = round_half_even(value, 3);
      if (value != 0) moved_.insert(name);
    } else if (index >= 0 && index < static_cast<std::int64_t>(DATAREF_COUNT)) {
      values_[static_cast<std::size_t>(index)] = value;
      if (index == static_cast<std::int64_t>(at("g_force"))) peak_g_ = peak_g_ ? std::max(*peak_g_, value) : value;
    }
  }
}

void XPlaneSource::capture_touchdown() {
  const auto on_ground = v(at("on_ground"));
  if (!on_ground) return;
  if (at_least_half(v(at("replay")))) {
    was_airborne_.reset();
    return;
  }
  const bool airborne = *on_ground < 0.5 && or0(v(at("gear_force"))) <= GEAR_LOAD_N;
  const double now = options_.clock->monotonic();
  if (airborne) {
    airborne_vs_ = v(at("vs_fpm"));
    if (airborne_vs_ && *airborne_vs_ < 0) last_sink_ = std::pair{now, *airborne_vs_};
  } else if (was_airborne_ == true && airborne_vs_) {
    if (*airborne_vs_ < 0) {
      touchdown_ = -std::fabs(*airborne_vs_);
    } else if (last_sink_ && now - last_sink_->first <= TOUCHDOWN_VS_WINDOW) {
      touchdown_ = -std::fabs(last_sink_->second);
    }
  }
  was_airborne_ = airborne;
}

// ---------------------------------------------------------------- reading

std::optional<Snapshot> XPlaneSource::read() {
  drain();
  const double now = options_.clock->monotonic();
  if (now - *last_reply_ > SILENCE_S) {
    if (now - last_subscribe_ > RESUBSCRIBE_S) {
      last_subscribe_ = now;
      if (by_beacon_) {
        if (auto found = find_xplane(options_.beacon_timeout_s, options_.beacon)) {
          boost::system::error_code ec;
          const auto address = asio::ip::make_address_v4(found->address, ec);
          if (!ec) {
            addr_ = {found->address, found->port};
            computer_ = found->computer;
            target_ = udp::endpoint(address, found->port);
          }
        }
      }
      subscribe_all();
    }
    return std::nullopt;
  }
  const auto peak = peak_g_;
  peak_g_.reset();
  if (at_least_half(v(at("replay")))) return std::nullopt;
  // A first burst may carry only the fast readings: no sample at 0°N 0°E at 0 ft.
  if (!v(at("lat")) || !v(at("lon")) || !v(at("elevation_m"))) return std::nullopt;
  return build(now, peak);
}

std::optional<std::string> XPlaneSource::steady(Texts& seen, std::size_t first, int letters, double now) {
  std::optional<std::string> text;
  {
    std::string raw;
    bool whole = true;
    for (int i = 0; i < letters; ++i) {
      const auto code = v(first + static_cast<std::size_t>(i));
      if (!code) {
        whole = false;
        break;
      }
      const double c = *code;
      if (c == 0) break;
      raw.push_back(c >= 32 && c <= 126 && c == std::floor(c) ? static_cast<char>(c) : '?');
    }
    if (whole) text = detail::text(std::optional<std::string>(raw));
  }
  if (text != seen.last) {
    seen.last = text;
    seen.since = now;
  }
  if (!text || now - seen.since < NAME_STEADY_SECONDS) return std::nullopt;
  return text;
}

Snapshot XPlaneSource::build(double now, std::optional<double> peak_g) {
  Snapshot s;
  s.t = now;
  s.lat = or0(v(at("lat")));
  s.lon = or0(v(at("lon")));
  s.altitude_ft = or0(v(at("elevation_m"))) * FT_PER_M;
  s.pressure_alt_ft = v(at("pressure_alt_ft"));
  s.groundspeed_kt = or0(v(at("groundspeed_ms"))) * KT_PER_MS;
  s.heading = mod360(or0(v(at("heading"))));
  const auto on_ground = v(at("on_ground"));
  s.on_ground = !on_ground || *on_ground >= 0.5;
  s.vs_fpm = s.on_ground ? 0.0 : or0(v(at("vs_fpm")));
  s.fuel_kg = or0(v(at("fuel_kg")));

  const auto engines = engine_count(v(at("num_engines")));
  if (engines) {
    const std::array<std::size_t, 4> running{at("engine_running"), at("engine_running2"), at("engine_running3"),
                                             at("engine_running4")};
    std::vector<bool> list;
    for (std::size_t i = 0; i < *engines; ++i) list.push_back(at_least_half(v(running[i])));
    s.engines = list;
  }
  if (s.engines && !s.engines->empty()) {
    s.engines_running = std::any_of(s.engines->begin(), s.engines->end(), [](bool b) { return b; });
  } else {
    s.engines_running = at_least_half(v(at("engine_running")));
  }
  s.parking_brake = at_least_half(v(at("parking_brake"))) || at_least_half(v(at("toliss_park_brake")));
  s.g_force = peak_g ? peak_g : v(at("g_force"));
  s.pitch_deg = v(at("pitch"));
  s.ias_kt = v(at("ias_kt"));
  s.bank_deg = v(at("bank"));
  s.flaps = v(at("flaps"));
  s.flaps_te = v(at("flaps_te"));
  if (const auto detents = v(at("flap_detents")); detents && s.flaps) {
    const auto d = round_to_int64(*detents);
    const auto index = round_to_int64(*s.flaps * *detents);
    if (d && *d > 0 && index) {
      s.flaps_index = *index;
      s.flaps_positions = *d;
    }
  }
  if (const auto retract = v(at("gear_retract")); !(retract && *retract == 0)) s.gear_down = detail::flag(v(at("gear_down")));

  std::map<std::string, double> lights;
  for (std::size_t i = at("landing_lights"); i <= at("landing_lights_15"); ++i) {
    if (v(i)) lights[std::string(kDatarefs[i].key)] = *v(i);
  }
  s.landing_lights = detail::landing_lights(lights);
  for (const auto& [index, field] : kSwitches) s.*field = detail::flag(v(index));
  const auto navstrobe = v(at("md82_navstrobe"));
  s.strobes = detail::flag(navstrobe && *navstrobe >= 1.5 ? std::optional<double>(1.0) : v(at("strobes")));

  const auto toliss = v(at("toliss_seatbelts"));
  const auto belts = largest({v(at("seatbelts")), v(at("b738_seatbelts")),
                              toliss ? std::optional<double>(*toliss >= 0.5 ? 2.0 : 0.0) : std::nullopt});
  s.seatbelts = detail::flag(belts);
  if (const auto mode = xpdr_mode(belts, SEATBELT_MODES)) s.seatbelts_mode = std::string(*mode);

  s.touchdown_vs_fpm = touchdown_;
  if (const auto agl = v(at("agl_m"))) s.agl_ft = *agl * FT_PER_M;
  const auto stall = v(at("stall")), stall_fm = v(at("stall_fm"));
  if (stall || stall_fm) s.stall_warning = std::max(or0(stall), or0(stall_fm)) >= 0.5;
  s.sim_rate = largest({v(at("sim_speed")), v(at("ground_speed_mult"))});
  if (const auto brake = v(at("speedbrake"))) {
    s.spoilers_armed = *brake < -0.25;
    s.spoilers = std::clamp(*brake, 0.0, 1.0);
  }
  if (const auto mode = v(at("xpdr_mode"))) {
    const auto m = round_to_int64(*mode);
    if (m && *m != XPLANE_XPDR_UNJUDGED) {
      s.transponder = std::find(XPLANE_XPDR_ON.begin(), XPLANE_XPDR_ON.end(), *m) != XPLANE_XPDR_ON.end();
    }
    if (const auto word = xpdr_mode(mode, XPLANE_XPDR_MODES)) s.transponder_mode = std::string(*word);
  }
  s.squawk = squawk_digits(v(at("xpdr_code")));

  if (const auto icao = steady(icao_, at("icao0"), ICAO_LETTERS, now)) s.aircraft_icao = aircraft_icao(*icao);
  s.aircraft_title = steady(name_, at("name0"), NAME_LETTERS, now);
  if (auto tail = steady(tail_, at("tail0"), TAIL_LETTERS, now)) s.aircraft_reg = tail->substr(0, TAIL_LETTERS);
  if (const auto mag = v(at("heading_mag"))) s.heading_mag = mod360(*mag);

  // Both wind pairs are read as metres per second; the 12 pair wins unless it is calm.
  const std::array<std::pair<std::size_t, std::size_t>, 2> winds{
      {{at("wind_dir12"), at("wind_ms12")}, {at("wind_dir11"), at("wind_ms11")}}};
  bool wind = false;
  for (const auto& [dir, speed] : winds) {
    if (v(dir) && v(speed) && !(*v(dir) == 0 && *v(speed) == 0)) {
      s.wind_dir = mod360(*v(dir));
      s.wind_kt = *v(speed) * KT_PER_MS;
      wind = true;
      break;
    }
  }
  if (!wind && (v(at("wind_ms11")) || v(at("wind_ms12")))) {
    s.wind_dir = 0.0;
    s.wind_kt = 0.0;
  }
  if (const auto weight = v(at("weight_kg")); weight && *weight > 0) s.weight_kg = round_half_even(*weight);
  if (const auto tas = nonzero(v(at("tas_ms")))) s.tas_kt = *tas * KT_PER_MS;
  s.mach = v(at("mach"));
  s.ice = v(at("ice"));
  s.ap_hdg = v(at("ap_hdg"));
  s.ap_vs_fpm = v(at("ap_vs"));
  s.trim = v(at("trim"));
  s.loc_dots = v(at("nav1_h"));
  s.gs_dots = v(at("nav1_v"));
  if (const auto oat = nonzero(v(at("oat12"))) ? v(at("oat12")) : v(at("oat11")); oat && *oat != 0) s.oat_c = oat;
  s.visibility_m = nonzero(v(at("vis_m")));
  if (std::max(or0(v(at("rain11"))), or0(v(at("rain12")))) > 0.05) s.precip = "rain";
  const auto inlet = v(at("ice_inlet")), wing = v(at("ice_wing"));
  if (inlet || wing) s.anti_ice = (inlet && *inlet >= 0.5) || (wing && *wing >= 0.5);
  if (const auto days = v(at("date_days")), zulu = v(at("zulu_s")); days && zulu && *zulu != 0) {
    s.sim_utc = sim_utc(current_utc_year(), std::floor(*days) + 1, *zulu);
  }
  if (engines) {
    // The engines' readings follow each other in steps of three (n1, egt, reverser).
    auto series = [&](std::size_t first) -> std::optional<std::vector<double>> {
      std::vector<double> out;
      for (std::size_t n = 0; n < *engines; ++n) {
        const auto x = v(first + 3 * n);
        if (!x) return std::nullopt;
        out.push_back(*x);
      }
      return out;
    };
    s.n1 = series(at("n1_0"));
    s.egt_c = series(at("egt_0"));
    if (const auto rev = series(at("rev_0"))) s.reversers = std::any_of(rev->begin(), rev->end(), [](double r) { return r > 0.1; });
  }
  if (const auto brake = v(at("autobrake"))) s.autobrake = round_to_int64(*brake);
  s.ap_alt_ft = nonzero(v(at("ap_alt")));
  s.ap_spd_kt = nonzero(v(at("ap_spd")));
  if (const auto hz = nonzero(v(at("nav1_hz")))) s.nav1_mhz = *hz / 100;
  if (const auto cabin = nonzero(v(at("cabin_alt")))) {
    s.cabin_alt_ft = cabin;
    s.cabin_vs_fpm = v(at("cabin_vvi"));
  }
  if (const auto door = v(at("door"))) s.door_open = *door > DOOR_OPEN;
  if (const auto psi = v(at("hydraulics"))) s.hydraulics = *psi >= HYDRAULICS_UP_PSI;
  if (const auto com1 = nonzero(v(at("com1_khz")))) s.com1_mhz = *com1 * 0.001;
  if (const auto com2 = nonzero(v(at("com2_khz")))) s.com2_mhz = *com2 * 0.001;
  return s;
}

// ---------------------------------------------------------------- add-on datarefs

std::vector<std::string> XPlaneSource::usable(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& name : names) {
    // A name from outside reaches a subscription only whole: a cut one would read another dataref.
    if (!aircraft::is_dataref(name) || name.size() >= RREF_NAME_FIELD) {
      if (skipped_.insert(name).second) {
        const std::string line = "X-Plane: skipped the add-on name \"" + name.substr(0, 80) +
                                 "\", which is not a dataref this source can subscribe";
        if (options_.log) {
          options_.log(line);
        } else {
          spdlog::warn("{}", line);
        }
      }
      continue;
    }
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
  }
  return out;
}

bool XPlaneSource::watch_lvars(const std::vector<std::string>& names) {
  std::vector<std::string> fresh;
  for (auto& name : usable(names)) {
    if (std::find(addon_.begin(), addon_.end(), name) != addon_.end()) continue;
    if (addon_.size() + fresh.size() >= MAX_ADDON) break;
    fresh.push_back(std::move(name));
  }
  if (!fresh.empty() && addon_.empty()) {
    addon_values_.clear();
    moved_.clear();
  }
  for (auto& name : fresh) {
    addon_.push_back(std::move(name));
    subscribe_addon(addon_.size() - 1);
  }
  return true;
}

bool XPlaneSource::watch_profile(const std::vector<std::string>& names) {
  const std::vector<std::string> profile = usable(names);
  std::vector<std::string> wanted = profile;
  for (const auto& name : addon_) {
    const bool in_new = std::find(profile.begin(), profile.end(), name) != profile.end();
    const bool in_old = std::find(profile_names_.begin(), profile_names_.end(), name) != profile_names_.end();
    if (!in_new && !in_old) wanted.push_back(name);
  }
  profile_names_ = profile;
  if (wanted.size() > MAX_ADDON) wanted.resize(MAX_ADDON);

  const bool prefix = addon_.size() <= wanted.size() && std::equal(addon_.begin(), addon_.end(), wanted.begin());
  if (!prefix) {
    if (target_) {
      for (std::size_t i = 0; i < addon_.size(); ++i) {
        send_packet(sock_, *target_, rref(addon_base_ + static_cast<std::int32_t>(i), addon_[i], 0));
      }
    }
    // Old and new index ranges never overlap, so a late reply of a stopped one is not misread.
    addon_base_ += static_cast<std::int32_t>(MAX_ADDON);
    addon_.clear();
    std::erase_if(addon_values_, [&](const auto& kv) {
      return std::find(wanted.begin(), wanted.end(), kv.first) == wanted.end();
    });
    std::erase_if(moved_, [&](const auto& name) { return std::find(wanted.begin(), wanted.end(), name) == wanted.end(); });
  }
  for (std::size_t i = addon_.size(); i < wanted.size(); ++i) {
    addon_.push_back(wanted[i]);
    subscribe_addon(addon_.size() - 1);
  }
  return true;
}

std::map<std::string, double> XPlaneSource::lvar_values() {
  std::map<std::string, double> out;
  for (const auto& [name, value] : addon_values_) {
    if (moved_.count(name)) out[name] = value;
  }
  return out;
}

std::map<std::string, double> XPlaneSource::addon_values() { return addon_values_; }

}  // namespace acars::sim
