// The X-Plane source: subscriptions, draining, touchdown capture and the sample mapping.
#include "acars/sim/xplane_source.hpp"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <utility>

#include <spdlog/spdlog.h>
#include <boost/asio/ip/address_v4.hpp>

#include "acars/aircraft/profiles.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/numbers.hpp"

namespace acars::sim {

namespace {

namespace asio = boost::asio;
using asio::ip::udp;

// The RREF index of `key`; a key missing from the table does not compile.
consteval std::size_t dataref_at(std::string_view key) {
  for (std::size_t i = 0; i < kDatarefs.size(); ++i) {
    if (kDatarefs[i].key == key) return i;
  }
  throw "unknown dataref key";
}

// The sample's switches that are each one dataref's flag.
constexpr std::array<std::pair<std::size_t, std::optional<bool> Snapshot::*>, 16> kSwitches{{
    {dataref_at("beacon"), &Snapshot::beacon},
    {dataref_at("nav_lights"), &Snapshot::nav_lights},
    {dataref_at("taxi_lights"), &Snapshot::taxi_lights},
    {dataref_at("pitot_heat"), &Snapshot::pitot_heat},
    {dataref_at("apu_running"), &Snapshot::apu_running},
    {dataref_at("paused"), &Snapshot::paused},
    {dataref_at("crashed"), &Snapshot::crashed},
    {dataref_at("over_vne"), &Snapshot::overspeed_warning},
    {dataref_at("over_vfe"), &Snapshot::flaps_overspeed},
    {dataref_at("over_vle"), &Snapshot::gear_overspeed},
    {dataref_at("ice_window"), &Snapshot::windshield_heat},
    {dataref_at("ap_servos"), &Snapshot::ap_on},
    {dataref_at("at_on"), &Snapshot::at_on},
    {dataref_at("nav1_vshown"), &Snapshot::nav1_gs},
    {dataref_at("no_smoking"), &Snapshot::no_smoking},
    {dataref_at("battery"), &Snapshot::battery},
}};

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
  if (!found)
    throw ConnectionFailure("X-Plane's address " + host + " could not be found: " + ec.message(),
                            ec.value());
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

XPlaneSource::XPlaneSource(const std::optional<std::string>& host, std::uint16_t port,
                           XplaneOptions options)
    : options_(std::move(options)), sock_(io_) {
  if (!options_.clock) throw BadValue("the X-Plane source needs a clock");
  locate(host, port);
  boost::system::error_code ec;
  sock_.open(udp::v4(), ec);
  if (!ec) sock_.bind(udp::endpoint(asio::ip::address_v4::any(), 0), ec);
  if (!ec) sock_.non_blocking(true, ec);
  if (ec)
    throw ConnectionFailure("cannot open a UDP socket for X-Plane: " + ec.message(), ec.value());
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
    addr_ = xplane_address(*host, port);
    target_ = resolve(addr_.host, addr_.port);
    return;
  }
  if (auto found = find_xplane(options_.beacon_timeout_s, options_.beacon)) {
    addr_ = {found->address, found->port};
    computer_ = found->computer;
    by_beacon_ = true;
  } else {
    addr_ = {std::string(kXplaneHost), kXplanePort};
  }
  target_ = resolve(addr_.host, addr_.port);
}

void XPlaneSource::subscribe_all() {
  if (!target_) return;
  heard_.fill(options_.clock->monotonic());
  for (std::size_t i = 0; i < kDatarefs.size(); ++i) {
    send_packet(sock_, *target_,
                rref(static_cast<std::int32_t>(i), kDatarefs[i].dataref, hz_of(kDatarefs[i].rate)));
  }
  for (std::size_t i = 0; i < addon_.size(); ++i) subscribe_addon(i);
}

// X-Plane may drop one subscription and keep the rest: a reading every sample needs that has
// gone quiet is asked for again on its own.
void XPlaneSource::ask_again(double now) {
  static constexpr std::array<std::size_t, 7> kNeeded{
      dataref_at("lat"),         dataref_at("lon"),
      dataref_at("elevation_m"), dataref_at("groundspeed_ms"),
      dataref_at("heading"),     dataref_at("vs_fpm"),
      dataref_at("on_ground")};
  if (!target_) return;
  for (std::size_t i : kNeeded) {
    if (now - heard_[i] <= kReaskS) continue;
    heard_[i] = now;
    send_packet(sock_, *target_,
                rref(static_cast<std::int32_t>(i), kDatarefs[i].dataref, hz_of(kDatarefs[i].rate)));
  }
}

void XPlaneSource::subscribe_addon(std::size_t position) {
  if (!target_) return;
  send_packet(sock_, *target_,
              rref(addon_base_ + static_cast<std::int32_t>(position), addon_[position], kAddonHz));
}

void XPlaneSource::close() {
  if (!sock_.is_open()) return;
  std::optional<ConnectionFailure> failure;
  auto stop = [&](std::int32_t index, std::string_view name) {
    if (failure || !target_) return;
    boost::system::error_code ec;
    const auto packet = rref(index, name, 0);
    sock_.send_to(asio::buffer(packet), *target_, 0, ec);
    if (ec) failure.emplace("cannot stop X-Plane's subscriptions: " + ec.message(), ec.value());
  };
  for (std::size_t i = 0; i < kDatarefs.size(); ++i)
    stop(static_cast<std::int32_t>(i), kDatarefs[i].dataref);
  for (std::size_t i = 0; i < addon_.size(); ++i)
    stop(addon_base_ + static_cast<std::int32_t>(i), addon_[i]);
  boost::system::error_code ignored;
  sock_.close(ignored);
  if (failure) throw ConnectionFailure(std::move(*failure));
}

// ---------------------------------------------------------------- draining

void XPlaneSource::drain() {
  using Steady = std::chrono::steady_clock;
  const auto deadline =
      Steady::now() + std::chrono::duration_cast<Steady::duration>(
                          std::chrono::duration<double>(std::max(0.0, options_.first_wait_s)));
  // A flood of datagrams, X-Plane's or another program's, must not hold the flight loop's tick.
  const auto budget_end =
      Steady::now() + std::chrono::duration_cast<Steady::duration>(
                          std::chrono::duration<double>(std::max(0.0, options_.drain_max_s)));
  std::array<std::uint8_t, kReplyReadMax> buf{};
  int resets = 0;
  int taken = 0;
  while (sock_.is_open()) {
    if (last_reply_ && taken > 0 &&
        (taken >= options_.drain_max_datagrams || Steady::now() >= budget_end))
      break;
    udp::endpoint from;
    boost::system::error_code ec;
    const std::size_t n = sock_.receive_from(asio::buffer(buf), from, 0, ec);
    if (!ec) {
      ++taken;
      take(from, std::span<const std::uint8_t>(buf.data(), std::min(n, buf.size())));
      continue;
    }
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      // Only the very first reply is waited for; once data flows nothing blocks.
      if (last_reply_) break;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
      if (left <= 0) break;
      pollfd p{sock_.native_handle(), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
      continue;
    }
    if (ec == asio::error::connection_reset || ec == asio::error::connection_refused) {
      // The echo of a datagram that found no listener: it says nothing about X-Plane.
      if (++resets >= kMaxResetsPerRead) break;
      continue;
    }
    throw ConnectionFailure("X-Plane's socket failed: " + ec.message(), ec.value());
  }
  if (!last_reply_) throw ConnectionFailure(std::string(kNoXplaneData));
}

bool XPlaneSource::take(const udp::endpoint& sender, std::span<const std::uint8_t> datagram) {
  if (!target_ || sender != *target_) return false;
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
    } else if (index >= 0 && index < static_cast<std::int64_t>(kDatarefCount)) {
      values_[static_cast<std::size_t>(index)] = value;
      heard_[static_cast<std::size_t>(index)] = *last_reply_;
      if (index == static_cast<std::int64_t>(dataref_at("g_force")))
        peak_g_ = peak_g_ ? std::max(*peak_g_, value) : value;
    }
  }
}

void XPlaneSource::capture_touchdown() {
  const auto on_ground = v(dataref_at("on_ground"));
  if (!on_ground) return;
  if (at_least_half(v(dataref_at("replay")))) {
    was_airborne_.reset();
    return;
  }
  const bool airborne = *on_ground < 0.5 && or0(v(dataref_at("gear_force"))) <= kGearLoadN;
  const double now = options_.clock->monotonic();
  if (airborne) {
    airborne_vs_ = v(dataref_at("vs_fpm"));
    if (airborne_vs_ && *airborne_vs_ < 0) last_sink_ = std::pair{now, *airborne_vs_};
  } else if (was_airborne_ == true && airborne_vs_) {
    if (*airborne_vs_ < 0) {
      touchdown_ = -std::fabs(*airborne_vs_);
    } else if (last_sink_ && now - last_sink_->first <= kTouchdownVsWindow) {
      touchdown_ = -std::fabs(last_sink_->second);
    }
  }
  was_airborne_ = airborne;
}

// ---------------------------------------------------------------- reading

std::optional<Snapshot> XPlaneSource::read() {
  drain();
  const double now = options_.clock->monotonic();
  if (now - *last_reply_ > kSilenceS) {
    if (now - last_subscribe_ > kResubscribeS) {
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
  ask_again(now);
  const auto peak = peak_g_;
  peak_g_.reset();
  if (at_least_half(v(dataref_at("replay")))) return std::nullopt;
  // A first burst may carry only the fast readings: no sample at 0°N 0°E at 0 ft.
  if (!v(dataref_at("lat")) || !v(dataref_at("lon")) || !v(dataref_at("elevation_m")))
    return std::nullopt;
  return build(now, peak);
}

std::optional<std::string> XPlaneSource::steady(Texts& seen, std::size_t first, int letters,
                                                double now) {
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
  if (!text || now - seen.since < kNameSteadyS) return std::nullopt;
  return text;
}

Snapshot XPlaneSource::build(double now, std::optional<double> peak_g) {
  Snapshot s;
  s.t = now;
  motion_fields(s);
  const auto engines = engine_count(v(dataref_at("num_engines")));
  engines_running(s, engines);
  control_fields(s, peak_g);
  light_fields(s);
  warning_fields(s);
  identity_fields(s, now);
  air_fields(s);
  engine_readings(s, engines);
  system_fields(s);
  return s;
}

// Position, speeds, heading and fuel.
void XPlaneSource::motion_fields(Snapshot& s) const {
  s.lat = or0(v(dataref_at("lat")));
  s.lon = or0(v(dataref_at("lon")));
  s.altitude_ft = or0(v(dataref_at("elevation_m"))) * kFtPerM;
  s.pressure_alt_ft = v(dataref_at("pressure_alt_ft"));
  s.groundspeed_kt = or0(v(dataref_at("groundspeed_ms"))) * kKtPerMs;
  s.heading = mod360(or0(v(dataref_at("heading"))));
  const auto on_ground = v(dataref_at("on_ground"));
  s.on_ground = !on_ground || *on_ground >= 0.5;
  s.vs_fpm = s.on_ground ? 0.0 : or0(v(dataref_at("vs_fpm")));
  s.fuel_kg = or0(v(dataref_at("fuel_kg")));
}

// Each engine's running flag, and whether any runs.
void XPlaneSource::engines_running(Snapshot& s, std::optional<std::size_t> engines) const {
  if (engines) {
    const std::array<std::size_t, 4> running{
        dataref_at("engine_running"), dataref_at("engine_running2"), dataref_at("engine_running3"),
        dataref_at("engine_running4")};
    std::vector<bool> list;
    for (std::size_t i = 0; i < *engines; ++i) list.push_back(at_least_half(v(running[i])));
    s.engines = list;
  }
  if (s.engines && !s.engines->empty()) {
    s.engines_running = std::any_of(s.engines->begin(), s.engines->end(), [](bool b) { return b; });
  } else {
    s.engines_running = at_least_half(v(dataref_at("engine_running")));
  }
}

// Brakes, load, attitude, flaps and gear.
void XPlaneSource::control_fields(Snapshot& s, std::optional<double> peak_g) const {
  s.parking_brake = at_least_half(v(dataref_at("parking_brake"))) ||
                    at_least_half(v(dataref_at("toliss_park_brake")));
  s.g_force = peak_g ? peak_g : v(dataref_at("g_force"));
  s.pitch_deg = v(dataref_at("pitch"));
  s.ias_kt = v(dataref_at("ias_kt"));
  s.bank_deg = v(dataref_at("bank"));
  s.flaps = v(dataref_at("flaps"));
  s.flaps_te = v(dataref_at("flaps_te"));
  if (const auto detents = v(dataref_at("flap_detents")); detents && s.flaps) {
    const auto d = round_to_int64(*detents);
    const auto index = round_to_int64(*s.flaps * *detents);
    if (d && *d > 0 && index) {
      s.flaps_index = *index;
      s.flaps_positions = *d;
    }
  }
  if (const auto retract = v(dataref_at("gear_retract")); !(retract && *retract == 0))
    s.gear_down = detail::flag(v(dataref_at("gear_down")));
}

// Lights, switches and the seat-belt sign.
void XPlaneSource::light_fields(Snapshot& s) const {
  std::map<std::string, double> lights;
  for (std::size_t i = dataref_at("landing_lights"); i <= dataref_at("landing_lights_15"); ++i) {
    if (v(i)) lights[std::string(kDatarefs[i].key)] = *v(i);
  }
  s.landing_lights = detail::landing_lights(lights);
  for (const auto& [index, field] : kSwitches) s.*field = detail::flag(v(index));
  const auto navstrobe = v(dataref_at("md82_navstrobe"));
  s.strobes = detail::flag(navstrobe && *navstrobe >= 1.5 ? std::optional<double>(1.0)
                                                          : v(dataref_at("strobes")));

  const auto toliss = v(dataref_at("toliss_seatbelts"));
  const auto belts =
      largest({v(dataref_at("seatbelts")), v(dataref_at("b738_seatbelts")),
               toliss ? std::optional<double>(*toliss >= 0.5 ? 2.0 : 0.0) : std::nullopt});
  s.seatbelts = detail::flag(belts);
  if (const auto mode = xpdr_mode(belts, kSeatbeltModes)) s.seatbelts_mode = std::string(*mode);
}

// The touchdown, height, warnings, speed brakes and the transponder.
void XPlaneSource::warning_fields(Snapshot& s) const {
  s.touchdown_vs_fpm = touchdown_;
  if (const auto agl = v(dataref_at("agl_m"))) s.agl_ft = *agl * kFtPerM;
  const auto stall = v(dataref_at("stall")), stall_fm = v(dataref_at("stall_fm"));
  if (stall || stall_fm) s.stall_warning = std::max(or0(stall), or0(stall_fm)) >= 0.5;
  s.sim_rate = largest({v(dataref_at("sim_speed")), v(dataref_at("ground_speed_mult"))});
  if (const auto brake = v(dataref_at("speedbrake"))) {
    s.spoilers_armed = *brake < -0.25;
    s.spoilers = std::clamp(*brake, 0.0, 1.0);
  }
  if (const auto mode = v(dataref_at("xpdr_mode"))) {
    const auto m = round_to_int64(*mode);
    if (m && *m != kXplaneXpdrUnjudged) {
      s.transponder =
          std::find(kXplaneXpdrOn.begin(), kXplaneXpdrOn.end(), *m) != kXplaneXpdrOn.end();
    }
    if (const auto word = xpdr_mode(mode, kXplaneXpdrModes))
      s.transponder_mode = std::string(*word);
  }
  s.squawk = squawk_digits(v(dataref_at("xpdr_code")));
}

// The aircraft's names once steady, and the magnetic heading.
void XPlaneSource::identity_fields(Snapshot& s, double now) {
  if (const auto icao = steady(icao_, dataref_at("icao0"), kIcaoLetters, now))
    s.aircraft_icao = aircraft_icao(*icao);
  s.aircraft_title = steady(name_, dataref_at("name0"), kNameLetters, now);
  if (auto tail = steady(tail_, dataref_at("tail0"), kTailLetters, now))
    s.aircraft_reg = tail->substr(0, kTailLetters);
  if (const auto mag = v(dataref_at("heading_mag"))) s.heading_mag = mod360(*mag);
}

// Wind, weight, air data, weather and the simulator's clock.
void XPlaneSource::air_fields(Snapshot& s) const {
  // Both wind pairs are read as metres per second; the 12 pair wins unless it is calm.
  const std::array<std::pair<std::size_t, std::size_t>, 2> winds{
      {{dataref_at("wind_dir12"), dataref_at("wind_ms12")},
       {dataref_at("wind_dir11"), dataref_at("wind_ms11")}}};
  bool wind = false;
  for (const auto& [dir, speed] : winds) {
    if (v(dir) && v(speed) && !(*v(dir) == 0 && *v(speed) == 0)) {
      s.wind_dir = mod360(*v(dir));
      s.wind_kt = *v(speed) * kKtPerMs;
      wind = true;
      break;
    }
  }
  if (!wind && (v(dataref_at("wind_ms11")) || v(dataref_at("wind_ms12")))) {
    s.wind_dir = 0.0;
    s.wind_kt = 0.0;
  }
  if (const auto weight = v(dataref_at("weight_kg")); weight && *weight > 0)
    s.weight_kg = round_half_even(*weight);
  if (const auto tas = nonzero(v(dataref_at("tas_ms")))) s.tas_kt = *tas * kKtPerMs;
  s.mach = v(dataref_at("mach"));
  s.ice = v(dataref_at("ice"));
  if (const auto oat =
          nonzero(v(dataref_at("oat12"))) ? v(dataref_at("oat12")) : v(dataref_at("oat11"));
      oat && *oat != 0)
    s.oat_c = oat;
  s.visibility_m = nonzero(v(dataref_at("vis_m")));
  if (std::max(or0(v(dataref_at("rain11"))), or0(v(dataref_at("rain12")))) > 0.05)
    s.precip = "rain";
  const auto inlet = v(dataref_at("ice_inlet")), wing = v(dataref_at("ice_wing"));
  if (inlet || wing) s.anti_ice = (inlet && *inlet >= 0.5) || (wing && *wing >= 0.5);
  if (const auto days = v(dataref_at("date_days")), zulu = v(dataref_at("zulu_s"));
      days && zulu && *zulu != 0) {
    s.sim_utc = sim_utc(current_utc_year(), std::floor(*days) + 1, *zulu);
  }
}

// N1, EGT and reversers of each engine.
void XPlaneSource::engine_readings(Snapshot& s, std::optional<std::size_t> engines) const {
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
    s.n1 = series(dataref_at("n1_0"));
    s.egt_c = series(dataref_at("egt_0"));
    if (const auto rev = series(dataref_at("rev_0")))
      s.reversers = std::any_of(rev->begin(), rev->end(), [](double r) { return r > 0.1; });
  }
}

// Autobrake, autopilot, trim, the ILS needles and nav radio, cabin, doors, hydraulics, radios.
void XPlaneSource::system_fields(Snapshot& s) const {
  if (const auto brake = v(dataref_at("autobrake"))) s.autobrake = round_to_int64(*brake);
  s.ap_hdg = v(dataref_at("ap_hdg"));
  s.ap_vs_fpm = v(dataref_at("ap_vs"));
  s.trim = v(dataref_at("trim"));
  s.loc_dots = v(dataref_at("nav1_h"));
  s.gs_dots = v(dataref_at("nav1_v"));
  s.ap_alt_ft = nonzero(v(dataref_at("ap_alt")));
  s.ap_spd_kt = nonzero(v(dataref_at("ap_spd")));
  if (const auto hz = nonzero(v(dataref_at("nav1_hz")))) s.nav1_mhz = *hz / 100;
  if (const auto cabin = nonzero(v(dataref_at("cabin_alt")))) {
    s.cabin_alt_ft = cabin;
    s.cabin_vs_fpm = v(dataref_at("cabin_vvi"));
  }
  if (const auto door = v(dataref_at("door"))) s.door_open = *door > kDoorOpen;
  if (const auto psi = v(dataref_at("hydraulics"))) s.hydraulics = *psi >= kHydraulicsUpPsi;
  if (const auto com1 = nonzero(v(dataref_at("com1_khz")))) s.com1_mhz = *com1 * 0.001;
  if (const auto com2 = nonzero(v(dataref_at("com2_khz")))) s.com2_mhz = *com2 * 0.001;
}

// ---------------------------------------------------------------- add-on datarefs

std::vector<std::string> XPlaneSource::usable(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& name : names) {
    // A name from outside reaches a subscription only whole: a cut one would read another dataref.
    if (!aircraft::is_dataref(name) || name.size() >= kRrefNameField) {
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
    if (addon_.size() + fresh.size() >= kMaxAddon) break;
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
    const bool in_old =
        std::find(profile_names_.begin(), profile_names_.end(), name) != profile_names_.end();
    if (!in_new && !in_old) wanted.push_back(name);
  }
  profile_names_ = profile;
  if (wanted.size() > kMaxAddon) wanted.resize(kMaxAddon);

  const bool prefix =
      addon_.size() <= wanted.size() && std::equal(addon_.begin(), addon_.end(), wanted.begin());
  if (!prefix) {
    if (target_) {
      for (std::size_t i = 0; i < addon_.size(); ++i) {
        send_packet(sock_, *target_,
                    rref(addon_base_ + static_cast<std::int32_t>(i), addon_[i], 0));
      }
    }
    // Old and new index ranges never overlap, so a late reply of a stopped one is not misread.
    addon_base_ += static_cast<std::int32_t>(kMaxAddon);
    addon_.clear();
    std::erase_if(addon_values_, [&](const auto& kv) {
      return std::find(wanted.begin(), wanted.end(), kv.first) == wanted.end();
    });
    std::erase_if(moved_, [&](const auto& name) {
      return std::find(wanted.begin(), wanted.end(), name) == wanted.end();
    });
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
