// Development X-Plane: a UDP program on loopback that answers RREF subscriptions with a flight
// flown from a booking by the demo flight's model, honours rate 0, records DREF, CMND and VEHX
// packets and can send BECN beacons. A written dataref answers with the value written from then
// on; while the flight path is overridden (override_planepath[0]) a VEHX places the aircraft,
// and the pause commands pause it. One line per event goes to standard output:
//   {"address": "127.0.0.1", "port": 49000}   first, once bound
//   RREF <index> <rate> <dataref>              a subscription (rate 0 stops it)
//   DREF <dataref> <value>                     a dataref written
//   CMND <command>                             a command run
//   VEHX <lat> <lon> <elevation_m> <heading> <pitch> <roll>   a placement
//   touchdown <fpm>                            the vertical speed of the last airborne reply
//   parked                                     the flight is at the gate with engines off
// With --record FILE the DREF, CMND and VEHX lines also go to FILE. The flight starts at the first
// subscription, or with --start-on DATAREF once that dataref is written 0.5 or more (a pilot's
// switch), so that it can wait at the gate with the engines off. With --web-port the web API's
// dataref routes are served on 127.0.0.1 too (tools/xplane_web.hpp; --datarefs FILE replaces
// the development aircraft's datarefs), and the first line names its port as "web_port"; the
// aircraft's own datarefs among them also answer subscriptions, its light switches following
// the flight.
#include <poll.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>

#include "acars/common/files.hpp"
#include "acars/common/json.hpp"
#include "acars/sim/sources.hpp"
#include "tools/xplane_web.hpp"

namespace {

namespace asio = boost::asio;
using acars::Json;
using acars::tracking::Snapshot;
using asio::ip::udp;
using Steady = std::chrono::steady_clock;

constexpr double kFtPerM = 3.28084;
constexpr double kKtPerMs = 1.94384;
constexpr std::size_t kRecordsPerReply = 200;
constexpr int kEngines = 2;
constexpr int kFlapDetents = 4;
// The demo flight slows from touchdown to taxi speed within this many simulated seconds.
constexpr double kRollOutS = 60;

struct Options {
  std::string bind = "127.0.0.1";
  std::uint16_t port = 49000;
  std::string booking;
  double speedup = 100;
  // Time runs slower on the ground and near it, where the tracker times what it sees in
  // real seconds (taxi, take-off roll, flare, parking).
  double ground_speedup = 10;
  // At the gate, on the taxi out and on the taxi in after the roll-out; the ground rate when unset.
  std::optional<double> taxi_speedup;
  // Simulated seconds after take-off and before touchdown flown at the ground rate.
  double low_s = 300;
  double landing_rate_fpm = -160;
  double sample_interval_s = 0.5;
  std::string beacon_group;
  std::uint16_t beacon_port = 49707;
  std::string beacon_interface = "127.0.0.1";
  std::string computer = "xplane-peer";
  std::string record;
  std::string start_on;
  std::optional<std::uint16_t> web_port;
  std::string datarefs;
};

// The state of the aircraft the readings come from.
struct Aircraft {
  Snapshot s;
  // Datarefs written by DREF, answered as written.
  std::map<std::string, double, std::less<>> written;
  // The web API's datarefs that are no X-Plane ones (array elements as "name[i]"), answered
  // with their listed value; the light switches among them follow the flight.
  std::map<std::string, double, std::less<>> own;
  bool paused = false;
  std::string icao;
  std::string title;
  std::string tail;
  double rate = 1;
};

double utc_seconds_of_day() {
  const auto now = std::chrono::system_clock::now();
  const auto day = std::chrono::floor<std::chrono::days>(now);
  return std::chrono::duration<double>(now - day).count();
}

double utc_day_of_year() {
  const auto day = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  const std::chrono::year_month_day ymd(day);
  const auto first = std::chrono::sys_days(ymd.year() / std::chrono::January / 1);
  return static_cast<double>((day - first).count() + 1);
}

double letter(const std::string& text, std::size_t i) {
  return i < text.size() ? static_cast<unsigned char>(text[i]) : 0.0;
}

// The reading of `name`, or nothing for a dataref this peer does not simulate (X-Plane would
// not answer it either).
std::optional<double> reading(const std::string& name, const Aircraft& a) {
  const Snapshot& s = a.s;
  if (auto it = a.written.find(name); it != a.written.end()) return it->second;
  auto flag = [](std::optional<bool> b) { return b.value_or(false) ? 1.0 : 0.0; };
  static const std::map<std::string, std::function<double(const Aircraft&)>, std::less<>> kTable = {
      {"sim/flightmodel/position/latitude", [](const Aircraft& x) { return x.s.lat; }},
      {"sim/flightmodel/position/longitude", [](const Aircraft& x) { return x.s.lon; }},
      {"sim/flightmodel/position/elevation",
       [](const Aircraft& x) { return x.s.altitude_ft / kFtPerM; }},
      {"sim/flightmodel/position/y_agl",
       [](const Aircraft& x) { return x.s.agl_ft.value_or(0) / kFtPerM; }},
      {"sim/flightmodel/position/groundspeed",
       [](const Aircraft& x) { return x.s.groundspeed_kt / kKtPerMs; }},
      {"sim/flightmodel/position/psi", [](const Aircraft& x) { return x.s.heading; }},
      {"sim/flightmodel/position/mag_psi", [](const Aircraft& x) { return x.s.heading; }},
      {"sim/flightmodel/position/vh_ind_fpm", [](const Aircraft& x) { return x.s.vs_fpm; }},
      {"sim/flightmodel/failures/onground_any",
       [](const Aircraft& x) { return x.s.on_ground ? 1.0 : 0.0; }},
      {"sim/flightmodel/forces/fnrml_gear",
       [](const Aircraft& x) { return x.s.on_ground ? 600000.0 : 0.0; }},
      {"sim/flightmodel/weight/m_fuel_total", [](const Aircraft& x) { return x.s.fuel_kg; }},
      {"sim/flightmodel/weight/m_total", [](const Aircraft& x) { return 52000 + x.s.fuel_kg; }},
      {"sim/aircraft/engine/acf_num_engines", [](const Aircraft&) { return double(kEngines); }},
      {"sim/cockpit2/controls/parking_brake_ratio",
       [](const Aircraft& x) { return x.s.parking_brake ? 1.0 : 0.0; }},
      {"sim/flightmodel2/misc/gforce_normal",
       [](const Aircraft& x) { return x.s.g_force.value_or(1.0); }},
      {"sim/flightmodel/position/theta",
       [](const Aircraft& x) { return x.s.pitch_deg.value_or(0); }},
      {"sim/flightmodel/position/phi", [](const Aircraft& x) { return x.s.bank_deg.value_or(0); }},
      {"sim/flightmodel/position/indicated_airspeed",
       [](const Aircraft& x) { return x.s.ias_kt.value_or(0); }},
      {"sim/aircraft/gear/acf_gear_retract", [](const Aircraft&) { return 1.0; }},
      {"sim/aircraft/controls/acf_flap_detents",
       [](const Aircraft&) { return double(kFlapDetents); }},
      {"sim/cockpit2/controls/flap_ratio", [](const Aircraft& x) { return x.s.flaps.value_or(0); }},
      {"sim/flightmodel/controls/flaprat", [](const Aircraft& x) { return x.s.flaps.value_or(0); }},
      {"sim/time/sim_speed", [](const Aircraft&) { return 1.0; }},
      {"sim/time/paused", [](const Aircraft& x) { return x.paused ? 1.0 : 0.0; }},
      {"sim/flightmodel/position/vh_ind",
       [](const Aircraft& x) { return x.s.vs_fpm / 60 / kFtPerM; }},
      {"sim/flightmodel/position/Q", [](const Aircraft&) { return 0.0; }},
      {"sim/flightmodel/position/P", [](const Aircraft&) { return 0.0; }},
      {"sim/flightmodel/position/R", [](const Aircraft&) { return 0.0; }},
      {"sim/cockpit2/controls/yoke_pitch_ratio", [](const Aircraft&) { return 0.0; }},
      {"sim/cockpit2/controls/yoke_roll_ratio", [](const Aircraft&) { return 0.0; }},
      {"sim/cockpit2/controls/yoke_heading_ratio", [](const Aircraft&) { return 0.0; }},
      {"sim/cockpit2/controls/left_brake_ratio", [](const Aircraft&) { return 0.0; }},
      {"sim/cockpit2/controls/right_brake_ratio", [](const Aircraft&) { return 0.0; }},
      {"sim/flightmodel/weight/m_fixed", [](const Aircraft&) { return 1500.0; }},
      {"sim/flightmodel/forces/g_nrml",
       [](const Aircraft& x) { return x.s.g_force.value_or(1.0); }},
      {"sim/flightmodel2/position/pressure_altitude",
       [](const Aircraft& x) { return x.s.altitude_ft; }},
      {"sim/weather/barometer_sealevel_inhg", [](const Aircraft&) { return 29.92; }},
      {"sim/weather/wind_direction_degt[0]", [](const Aircraft&) { return 270.0; }},
      {"sim/weather/wind_speed_kt[0]", [](const Aircraft&) { return 8.0; }},
      {"sim/time/zulu_time_sec", [](const Aircraft&) { return utc_seconds_of_day(); }},
      {"sim/time/local_date_days", [](const Aircraft&) { return utc_day_of_year() - 1.0; }},
      {"sim/time/is_in_replay", [](const Aircraft&) { return 0.0; }},
      {"sim/flightmodel2/misc/has_crashed", [](const Aircraft&) { return 0.0; }},
      {"sim/cockpit2/annunciators/stall_warning", [](const Aircraft&) { return 0.0; }},
      {"sim/flightmodel/failures/over_vne", [](const Aircraft&) { return 0.0; }},
      {"sim/flightmodel/failures/over_vfe", [](const Aircraft&) { return 0.0; }},
      {"sim/flightmodel/failures/over_vle", [](const Aircraft&) { return 0.0; }},
      {"sim/cockpit2/switches/navigation_lights_on", [](const Aircraft&) { return 1.0; }},
  };
  if (auto it = kTable.find(name); it != kTable.end()) return it->second(a);
  // The flight runs compressed, as X-Plane's time acceleration would run it.
  if (name == "sim/time/ground_speed") return a.rate;
  if (name == "sim/cockpit2/controls/gear_handle_down") return flag(s.gear_down);
  if (name == "sim/cockpit2/switches/landing_lights_on") return flag(s.landing_lights);
  if (name == "sim/cockpit2/switches/beacon_on") return flag(s.beacon);
  if (name == "sim/cockpit2/switches/strobe_lights_on") return flag(s.strobes);
  // Four engine slots, as X-Plane's arrays have more than the aircraft's engines.
  for (int e = 0; e < 4; ++e) {
    const std::string at = "[" + std::to_string(e) + "]";
    const double on = e < kEngines && s.engines_running ? 1.0 : 0.0;
    if (name == "sim/flightmodel/engine/ENGN_running" + at) return on;
    if (name == "sim/cockpit2/engine/actuators/throttle_ratio" + at)
      return on * (s.on_ground ? 0.2 : 0.8);
  }
  if (auto it = a.own.find(name); it != a.own.end()) {
    static const std::map<std::string, std::function<bool(const Snapshot&)>, std::less<>> kLights =
        {{"dev/cockpit/lights/beacon_sw",
          [](const Snapshot& x) { return x.beacon.value_or(false); }},
         {"dev/cockpit/lights/strobe_sw",
          [](const Snapshot& x) { return x.strobes.value_or(false); }},
         {"dev/cockpit/lights/landing_light_sw[0]",
          [](const Snapshot& x) { return x.landing_lights.value_or(false); }}};
    if (auto light = kLights.find(name); light != kLights.end()) return light->second(s) ? 1 : 0;
    return it->second;
  }
  // The fuel in the first three of nine tanks.
  for (int tank = 0; tank < 9; ++tank) {
    if (name == "sim/flightmodel/weight/m_fuel[" + std::to_string(tank) + "]")
      return tank < 3 ? s.fuel_kg / 3 : 0.0;
  }
  // Texts come one letter per dataref.
  const std::pair<const char*, const std::string*> texts[] = {
      {"sim/aircraft/view/acf_ICAO[", &a.icao},
      {"sim/aircraft/view/acf_ui_name[", &a.title},
      {"sim/aircraft/view/acf_tailnum[", &a.tail},
  };
  for (const auto& [prefix, text] : texts) {
    const std::string p(prefix);
    if (name.rfind(p, 0) == 0 && name.back() == ']') {
      try {
        return letter(*text, static_cast<std::size_t>(std::stoul(name.substr(p.size()))));
      } catch (const std::exception&) {
        return std::nullopt;
      }
    }
  }
  return std::nullopt;
}

std::int32_t i32_at(const std::uint8_t* p) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
  return static_cast<std::int32_t>(v);
}

double f64_at(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return std::bit_cast<double>(v);
}

// Where the last VEHX put the aircraft.
struct Placed {
  double lat = 0;
  double lon = 0;
  double elevation_m = 0;
  float heading = 0;
  float pitch = 0;
  float roll = 0;
};

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::vector<std::uint8_t> beacon_packet(std::uint16_t port, const std::string& computer) {
  std::vector<std::uint8_t> out{'B', 'E', 'C', 'N', 0, 1, 2};
  put_u32(out, 1);       // host id
  put_u32(out, 120000);  // version
  put_u32(out, 1);       // master
  out.push_back(static_cast<std::uint8_t>(port & 0xff));
  out.push_back(static_cast<std::uint8_t>(port >> 8));
  out.insert(out.end(), computer.begin(), computer.end());
  out.push_back(0);
  return out;
}

std::string field_text(const std::uint8_t* p, std::size_t size) {
  std::size_t n = 0;
  while (n < size && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

struct Subscription {
  std::string name;
  int rate = 0;
  Steady::time_point due;
};

class Peer {
 public:
  Peer(Options o, Json booking, std::optional<std::uint16_t> web_port,
       const std::vector<acars::tools::WebDataref>& own = {})
      : o_(std::move(o)),
        web_port_(web_port),
        demo_(booking, o_.ground_speedup, o_.landing_rate_fpm, o_.sample_interval_s),
        sock_(io_) {
    if (auto ac = booking.find("aircraft"); ac != booking.end() && ac->is_object()) {
      if (auto reg = ac->find("registration"); reg != ac->end() && reg->is_string())
        a_.tail = reg->get<std::string>();
    }
    if (demo_.plan().type) {
      a_.icao = *demo_.plan().type;
      a_.title = "Development " + a_.icao;
    }
    for (const auto& d : own) {
      if (d.name.rfind("sim/", 0) == 0) continue;
      if (d.value.is_number()) a_.own[d.name] = d.value.get<double>();
      if (d.value.is_array())
        for (std::size_t i = 0; i < d.value.size(); ++i)
          if (d.value[i].is_number())
            a_.own[d.name + "[" + std::to_string(i) + "]"] = d.value[i].get<double>();
    }
    bind();
  }

  void run() {
    std::array<std::uint8_t, 2048> buf{};
    auto next_beacon = Steady::now();
    for (;;) {
      const auto now = Steady::now();
      if (!o_.beacon_group.empty() && now >= next_beacon) {
        send_beacon();
        next_beacon = now + std::chrono::seconds(1);
      }
      pollfd p{sock_.native_handle(), POLLIN, 0};
      ::poll(&p, 1, 5);
      for (;;) {
        udp::endpoint from;
        boost::system::error_code ec;
        const std::size_t n = sock_.receive_from(asio::buffer(buf), from, 0, ec);
        if (ec) break;
        request(from, buf.data(), n);
      }
      answer();
    }
  }

 private:
  void bind() {
    boost::system::error_code ec;
    std::vector<std::string> tries;
    if (o_.bind == "auto" || o_.bind == "auto-spare") {
      // The first loopback address whose port is free, so several peers can use port 49000.
      // auto-spare leaves 127.0.0.1 alone: programs that look for X-Plane at the default address
      // (and find nobody there) would otherwise send it their subscriptions and stops.
      for (int last = o_.bind == "auto" ? 1 : 2; last <= 60; ++last)
        tries.push_back("127.0.0." + std::to_string(last));
    } else {
      tries.push_back(o_.bind);
    }
    for (const auto& host : tries) {
      const auto address = asio::ip::make_address_v4(host, ec);
      if (ec) break;
      sock_.close(ec);
      sock_.open(udp::v4());
      sock_.bind(udp::endpoint(address, o_.port), ec);
      if (!ec) break;
    }
    if (ec)
      throw std::runtime_error("cannot bind UDP " + o_.bind + ":" + std::to_string(o_.port) + ": " +
                               ec.message());
    sock_.non_blocking(true);
    // The program subscribes and unsubscribes its whole table in one burst of datagrams, more
    // than the default buffer holds while this loop is busy answering.
    sock_.set_option(asio::socket_base::receive_buffer_size(1 << 20), ec);
    const auto local = sock_.local_endpoint();
    Json bound{{"address", local.address().to_string()}, {"port", local.port()}};
    if (web_port_) bound["web_port"] = *web_port_;
    say(bound.dump());
  }

  void send_beacon() {
    boost::system::error_code ec;
    sock_.set_option(
        asio::ip::multicast::outbound_interface(asio::ip::make_address_v4(o_.beacon_interface)),
        ec);
    sock_.set_option(asio::ip::multicast::enable_loopback(true), ec);
    const auto packet = beacon_packet(sock_.local_endpoint().port(), o_.computer);
    sock_.send_to(asio::buffer(packet),
                  udp::endpoint(asio::ip::make_address_v4(o_.beacon_group), o_.beacon_port), 0, ec);
  }

  void say(const std::string& line) { std::cout << line << std::endl; }

  void record(const std::string& line) {
    say(line);
    if (o_.record.empty()) return;
    std::ofstream out(o_.record, std::ios::app);
    out << line << '\n';
  }

  void request(const udp::endpoint& from, const std::uint8_t* d, std::size_t n) {
    auto tagged = [&](const char* tag) {
      return n >= 5 && std::equal(tag, tag + 4, d) && d[4] == 0;
    };
    if (tagged("RREF") && n >= 13) {
      const int rate = i32_at(d + 5);
      const int index = i32_at(d + 9);
      const std::string name = field_text(d + 13, n - 13);
      say("RREF " + std::to_string(index) + " " + std::to_string(rate) + " " + name);
      auto& subs = subs_[from];
      if (rate <= 0) {
        subs.erase(index);
        if (subs.empty()) subs_.erase(from);
        return;
      }
      subs[index] = Subscription{name, rate, Steady::now()};
      if (!start_ && o_.start_on.empty()) start_ = Steady::now();
    } else if (tagged("DREF") && n >= 9) {
      const float value = std::bit_cast<float>(static_cast<std::uint32_t>(i32_at(d + 5)));
      const std::string name = field_text(d + 9, n - 9);
      record("DREF " + name + " " + acars::Json(value).dump());
      if (std::isfinite(value)) a_.written[name] = value;
      if (!start_ && !o_.start_on.empty() && name == o_.start_on && value >= 0.5)
        start_ = Steady::now();
    } else if (tagged("CMND")) {
      const std::string command(reinterpret_cast<const char*>(d + 5), n - 5);
      record("CMND " + command);
      if (command == "sim/operation/pause_on") a_.paused = true;
      if (command == "sim/operation/pause_off") a_.paused = false;
    } else if (tagged("VEHX") && n >= 45) {
      Placed at;
      at.lat = f64_at(d + 9);
      at.lon = f64_at(d + 17);
      at.elevation_m = f64_at(d + 25);
      at.heading = std::bit_cast<float>(static_cast<std::uint32_t>(i32_at(d + 33)));
      at.pitch = std::bit_cast<float>(static_cast<std::uint32_t>(i32_at(d + 37)));
      at.roll = std::bit_cast<float>(static_cast<std::uint32_t>(i32_at(d + 41)));
      record("VEHX " + acars::Json(at.lat).dump() + " " + acars::Json(at.lon).dump() + " " +
             acars::Json(at.elevation_m).dump() + " " + acars::Json(at.heading).dump() + " " +
             acars::Json(at.pitch).dump() + " " + acars::Json(at.roll).dump());
      if (std::isfinite(at.lat) && std::isfinite(at.lon) && std::isfinite(at.elevation_m))
        placed_ = at;
    }
  }

  // Simulated time advances by the rate of the part of the flight it is in.
  double rate_at(double t) const {
    const auto& p = demo_.plan();
    if (t < p.takeoff_s || t >= p.landing_s + kRollOutS)
      return o_.taxi_speedup.value_or(o_.ground_speedup);
    const bool low = t < p.takeoff_s + o_.low_s || t > p.landing_s - o_.low_s;
    return low ? o_.ground_speedup : o_.speedup;
  }

  void fly(Steady::time_point now) {
    if (start_) {
      const double real = std::chrono::duration<double>(now - last_fly_).count();
      t_ += real * rate_at(t_);
    }
    last_fly_ = now;
    const double t = t_;
    a_.rate = rate_at(t);
    const Snapshot s = demo_.at(t);
    if (!s.on_ground) airborne_vs_ = s.vs_fpm;
    if (s.on_ground && was_airborne_ && airborne_vs_)
      say("touchdown " + Json(*airborne_vs_).dump());
    was_airborne_ = !s.on_ground;
    if (!parked_ && t > demo_.plan().parked_s) {
      parked_ = true;
      say("parked");
    }
    a_.s = s;
    // While the flight path is overridden the aircraft stands where it was placed.
    const auto path = a_.written.find("sim/operation/override/override_planepath[0]");
    if (placed_ && path != a_.written.end() && path->second >= 0.5) {
      a_.s.lat = placed_->lat;
      a_.s.lon = placed_->lon;
      a_.s.altitude_ft = placed_->elevation_m * kFtPerM;
      a_.s.heading = placed_->heading;
      a_.s.pitch_deg = placed_->pitch;
      a_.s.bank_deg = placed_->roll;
    }
  }

  void answer() {
    const auto now = Steady::now();
    fly(now);
    for (auto& entry : subs_) {
      const udp::endpoint& to = entry.first;
      auto& subs = entry.second;
      std::vector<std::uint8_t> out;
      auto flush = [&] {
        if (out.size() <= 5) return;
        boost::system::error_code ec;
        sock_.send_to(asio::buffer(out), to, 0, ec);
        out.clear();
      };
      for (auto& [index, sub] : subs) {
        if (now < sub.due) continue;
        sub.due = now + std::chrono::duration_cast<Steady::duration>(
                            std::chrono::duration<double>(1.0 / sub.rate));
        const auto value = reading(sub.name, a_);
        if (!value) continue;
        if (out.empty()) out = {'R', 'R', 'E', 'F', ','};
        put_u32(out, static_cast<std::uint32_t>(index));
        put_u32(out, std::bit_cast<std::uint32_t>(static_cast<float>(*value)));
        if ((out.size() - 5) / 8 >= kRecordsPerReply) flush();
      }
      flush();
    }
  }

  Options o_;
  std::optional<std::uint16_t> web_port_;
  acars::sim::DemoSource demo_;
  asio::io_context io_;
  udp::socket sock_;
  Aircraft a_;
  std::map<udp::endpoint, std::map<int, Subscription>> subs_;
  std::optional<Steady::time_point> start_;
  Steady::time_point last_fly_ = Steady::now();
  double t_ = 0;
  std::optional<double> airborne_vs_;
  std::optional<Placed> placed_;
  bool was_airborne_ = false;
  bool parked_ = false;
};

}  // namespace

namespace {

int run(int argc, char** argv) {
  Options o;
  CLI::App app{"Development X-Plane: answers RREF subscriptions with a demo flight over UDP",
               "xplane_peer"};
  app.add_option("--bind", o.bind,
                 "Address to bind, auto for the first free 127.0.0.x, or auto-spare for the first "
                 "free from 127.0.0.2 (default 127.0.0.1)");
  app.add_option("--port", o.port, "UDP port (default 49000; 0 lets the system choose)");
  app.add_option("--booking", o.booking, "The booking to fly, a JSON file")->required();
  app.add_option("--speedup", o.speedup,
                 "Simulated seconds per real second in the air (default 100)");
  app.add_option("--ground-speedup", o.ground_speedup,
                 "Simulated seconds per real second on and near the ground (default 10)");
  app.add_option(
         "--taxi-speedup", o.taxi_speedup,
         "Simulated seconds per real second at the gate and taxiing (default: the ground rate)")
      ->check(CLI::PositiveNumber);
  app.add_option("--low-seconds", o.low_s,
                 "Simulated seconds after take-off and before touchdown flown at the ground rate "
                 "(default 300)");
  app.add_option("--landing-rate", o.landing_rate_fpm, "Touchdown rate in fpm (default -160)");
  app.add_option("--beacon", o.beacon_group,
                 "Send a BECN beacon every second to this multicast group");
  app.add_option("--beacon-port", o.beacon_port, "The beacon's port (default 49707)");
  app.add_option("--beacon-interface", o.beacon_interface,
                 "Interface address the beacon leaves by (default 127.0.0.1)");
  app.add_option("--computer", o.computer, "Computer name in the beacon");
  app.add_option("--record", o.record,
                 "Append the DREF, CMND and VEHX packets received to this file");
  app.add_option("--start-on", o.start_on,
                 "Hold the flight at the gate until this dataref is written 0.5 or more");
  app.add_option(
      "--web-port", o.web_port,
      "Serve the web API's dataref routes on 127.0.0.1 at this TCP port (0: a free one)");
  app.add_option("--datarefs", o.datarefs,
                 "The web API's datarefs, a JSON list of {name, value_type, value[, id]}");
  CLI11_PARSE(app, argc, argv);
  try {
    Json booking = acars::parse_json(acars::read_text(o.booking));
    if (booking.is_object() && booking.contains("booking") && booking["booking"].is_object()) {
      booking = booking["booking"];
    }
    std::unique_ptr<acars::tools::WebApi> web;
    std::vector<acars::tools::WebDataref> datarefs;
    if (o.web_port) {
      datarefs = o.datarefs.empty()
                     ? acars::tools::default_datarefs()
                     : acars::tools::datarefs_from(acars::parse_json(acars::read_text(o.datarefs)));
      web = std::make_unique<acars::tools::WebApi>(datarefs, *o.web_port);
    }
    Peer peer(o, booking, web ? std::optional<std::uint16_t>(web->port()) : std::nullopt, datarefs);
    peer.run();
  } catch (const std::exception& e) {
    std::cerr << "xplane_peer: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (...) {
    return 1;
  }
}
