/*
 * Keeps a table of the latest dataref values and turns it into positions, controls, flight data
 * and names for the shared cockpit. Each subscription carries an index that is also its slot in
 * got_: the fixed datarefs come first, the switches after them. poll() moves waiting UDP answers
 * into the slots, and the readers convert units from there without touching the network, so they
 * are as fresh as the last poll(). Actions go the other way, from apply() through dref(), cmnd()
 * or a placement to send(). Placements and loads take effect only between follow(true) and
 * follow(false).
 */
#include "acars/shared_cockpit/xplane_side.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <numbers>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/ip/address_v4.hpp>

#include "acars/common/errors.hpp"
#include "acars/common/numbers.hpp"
#include "acars/common/text.hpp"
#include "acars/shared_cockpit/link.hpp"
#include "acars/sim/xplane_udp.hpp"

namespace acars::cockpit {

namespace {

namespace asio = boost::asio;
using asio::ip::udp;

constexpr std::size_t kDatagramMax = 8192;
// One past the last Unicode code point, U+10FFFF; text() and answered() take a value from here up
// as the end of a name.
constexpr char32_t kBeyondUnicode = 1114112;
constexpr std::string_view kPlanePath = "sim/operation/override/override_planepath[0]";
constexpr std::string_view kJoystick = "sim/operation/override/override_joystick";
// In the order of earth_speeds(), east, up, south, since place() pairs the two by index.
constexpr std::array<std::string_view, 3> kEarthSpeeds{"sim/flightmodel/position/local_vx",
                                                       "sim/flightmodel/position/local_vy",
                                                       "sim/flightmodel/position/local_vz"};

// An RREF subscription delivers one float, so each array element needs a name of its own: a count
// of 4 gives base[0] to base[3].
std::vector<std::string> indexed(const std::string& base, std::size_t count) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(base + "[" + std::to_string(i) + "]");
  return out;
}

// fmod keeps the sign of x, so a negative remainder is moved up by one turn: -10 on a circle of
// 360 becomes 350.
double positive_circle(double x, double m) {
  const double r = std::fmod(x, m);
  return r < 0 ? r + m : r;
}

// The year in UTC by this computer's clock; sky() needs it because the subscribed date is a day
// count without a year.
int this_year() {
  const auto days = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  return static_cast<int>(std::chrono::year_month_day(days).year());
}

}  // namespace

// The order is a contract with the xp_at offsets: 12 position values, 9 controls from 12, 9 tanks
// from 21, payload at 30, 4 engines from 31, 6 flight values from 35, 6 sky values from 41, paused
// at 47, then the letters of the two names. Adding or moving an entry shifts every later group, so
// xp_at and kFixedCount must change with it. Groundspeed appears twice because the position and
// the flight group are each read as one unbroken run.
const std::vector<std::string>& fixed_datarefs() {
  static const std::vector<std::string> kNames = [] {
    std::vector<std::string> v{
        "sim/flightmodel/position/latitude",
        "sim/flightmodel/position/longitude",
        "sim/flightmodel/position/elevation",
        "sim/flightmodel/position/theta",
        "sim/flightmodel/position/phi",
        "sim/flightmodel/position/psi",
        "sim/flightmodel/position/groundspeed",
        "sim/flightmodel/position/vh_ind",
        "sim/flightmodel/position/Q",
        "sim/flightmodel/position/P",
        "sim/flightmodel/position/R",
        "sim/flightmodel/failures/onground_any",
        "sim/cockpit2/controls/yoke_pitch_ratio",
        "sim/cockpit2/controls/yoke_roll_ratio",
        "sim/cockpit2/controls/yoke_heading_ratio",
    };
    for (auto& n : indexed("sim/cockpit2/engine/actuators/throttle_ratio", 4)) v.push_back(n);
    v.push_back("sim/cockpit2/controls/left_brake_ratio");
    v.push_back("sim/cockpit2/controls/right_brake_ratio");
    for (auto& n : indexed("sim/flightmodel/weight/m_fuel", 9)) v.push_back(n);
    v.push_back("sim/flightmodel/weight/m_fixed");
    for (auto& n : indexed("sim/flightmodel/engine/ENGN_running", 4)) v.push_back(n);
    for (const char* n :
         {"sim/flightmodel/position/vh_ind_fpm", "sim/flightmodel/position/indicated_airspeed",
          "sim/flightmodel/position/groundspeed", "sim/flightmodel/forces/g_nrml",
          "sim/flightmodel/position/y_agl", "sim/flightmodel2/position/pressure_altitude",
          "sim/time/zulu_time_sec", "sim/time/local_date_days", "sim/time/sim_speed",
          "sim/weather/barometer_sealevel_inhg", "sim/weather/wind_direction_degt[0]",
          "sim/weather/wind_speed_kt[0]", "sim/time/paused"})
      v.emplace_back(n);
    // Names arrive one character code per element, so each letter takes a subscription.
    for (auto& n : indexed("sim/aircraft/view/acf_ui_name", kNameLetters)) v.push_back(n);
    for (auto& n : indexed("sim/aircraft/view/acf_ICAO", 8)) v.push_back(n);
    return v;
  }();
  return kNames;
}

std::unique_ptr<XplaneSocket> xplane_socket(const std::string& xplane_host) {
  auto s = std::make_unique<XplaneSocket>();
  boost::system::error_code ec;
  const auto local =
      xplane_host == "127.0.0.1" ? asio::ip::address_v4::loopback() : asio::ip::address_v4::any();
  // Each step runs only if the one before it succeeded, so ec holds the first failure. Port 0 lets
  // the system choose a free port, and non-blocking mode is what lets the loop in poll() end when
  // nothing is waiting.
  s->sock.open(udp::v4(), ec);
  if (!ec) s->sock.bind(udp::endpoint(local, 0), ec);
  if (!ec) s->sock.non_blocking(true, ec);
  if (ec) throw SystemFailure("cannot open a UDP socket for X-Plane: " + ec.message());
  return s;
}

// Turns the forward and right speeds by the heading, then changes feet to metres. At heading 90
// with 100 ft/s forward, north is 0 and east is 100, giving about {30.48, 0, 0}. The last value is
// negated because X-Plane's z axis points south.
std::array<double, 3> earth_speeds(const Position& p) {
  const double h = p[pos_index::kHeading] * std::numbers::pi / 180.0;
  const double right = p[pos_index::kVx];
  const double up = p[pos_index::kVy];
  const double forward = p[pos_index::kVz];
  const double north = forward * std::cos(h) - right * std::sin(h);
  const double east = forward * std::sin(h) + right * std::cos(h);
  return {east / kFeetPerMetre, up / kFeetPerMetre, -north / kFeetPerMetre};
}

XPlaneSide::XPlaneSide(std::unique_ptr<XplaneSocket> socket, const std::vector<Switch>& switches,
                       const sim::XplaneAddress& address)
    : socket_(std::move(socket)), got_(kFixedCount) {
  boost::system::error_code ec;
  auto to = sim::resolve_v4(address.host, address.port, ec);
  if (!to) throw ConnectionFailure("X-Plane's address " + address.host + " is unknown");
  xplane_ = *to;
  // got_ already has its fixed slots here, and use() finds switches_ still empty, so it cancels
  // nothing on this first call.
  for (std::size_t i = 0; i < kFixedCount; ++i) subscribe(i, fixed_datarefs()[i], kXpSideRate);
  use(switches);
}

// Throws boost::system::system_error after close(), as a closed socket has no local endpoint.
std::uint16_t XPlaneSide::port() const { return socket_->sock.local_endpoint().port(); }

// Success means the datagram was handed to the network, not that X-Plane received it. The socket
// is non-blocking, so a full send buffer also ends in SystemFailure instead of a wait.
void XPlaneSide::send(const std::vector<std::uint8_t>& packet) {
  boost::system::error_code ec;
  socket_->sock.send_to(asio::buffer(packet), xplane_, 0, ec);
  if (ec) throw SystemFailure("cannot send to X-Plane: " + ec.message());
}

void XPlaneSide::dref(std::string_view name, double value) {
  send(sim::dref(name, static_cast<float>(value)));
}

void XPlaneSide::cmnd(std::string_view path) { send(sim::cmnd(path)); }

// X-Plane repeats the index in each answer, which is how poll() finds the slot. The rate is in
// answers per second, and 0 ends the subscription.
void XPlaneSide::subscribe(std::size_t index, const std::string& name, std::int32_t rate) {
  send(sim::rref(static_cast<std::int32_t>(index), name, rate));
}

void XPlaneSide::use(const std::vector<Switch>& switches) {
  // Cancelling needs the old names, so it must come before switches_ is replaced.
  for (std::size_t i = 0; i < switches_.size(); ++i)
    subscribe(kFixedCount + i, switches_[i].name, 0);
  switches_ = switches;
  // Shrinking first empties the switch slots; a single resize would leave the old switches' values
  // standing under the new ones.
  got_.resize(kFixedCount);
  got_.resize(kFixedCount + switches_.size());
  for (std::size_t i = 0; i < switches_.size(); ++i)
    subscribe(kFixedCount + i, switches_[i].name, kXpSideRate);
}

// Drains all waiting datagrams without blocking, so a later value for the same index replaces an
// earlier one.
void XPlaneSide::poll() {
  std::array<std::uint8_t, kDatagramMax> buf{};
  for (;;) {
    udp::endpoint from;
    boost::system::error_code ec;
    const std::size_t n = socket_->sock.receive_from(asio::buffer(buf), from, 0, ec);
    // An empty queue shows up as an error on a non-blocking socket and is the normal way out.
    // Other receive errors end the round too, without an exception.
    if (ec) break;
    if (from.address() != xplane_.address()) continue;
    const auto records = sim::parse_rref(std::span<const std::uint8_t>(buf.data(), n));
    if (!records) continue;
    for (const auto& r : *records) {
      // An index past the end can still arrive for a switch that use() has since removed.
      if (r.index < 0 || static_cast<std::size_t>(r.index) >= got_.size()) continue;
      // A NaN or infinity leaves the last finite value in place, so the readers never meet one.
      if (!std::isfinite(r.value)) continue;
      got_[static_cast<std::size_t>(r.index)] = static_cast<double>(r.value);
    }
  }
}

// Element i belongs to switch i of the last use(), and is empty until X-Plane has answered for it.
std::vector<Slot> XPlaneSide::values() const {
  return {got_.begin() + static_cast<std::ptrdiff_t>(kFixedCount), got_.end()};
}

// All or nothing: one unanswered slot gives nullopt, so no caller mixes real values with gaps. The
// range must lie within the fixed slots, which got_ always keeps.
std::optional<std::vector<double>> XPlaneSide::group(std::size_t from, std::size_t count) const {
  std::vector<double> out;
  for (std::size_t i = from; i < from + count; ++i) {
    if (!got_[i]) return std::nullopt;
    out.push_back(*got_[i]);
  }
  return out;
}

std::optional<Position> XPlaneSide::pos() const {
  const auto g = group(xp_at::kPosition, 12);
  if (!g) return std::nullopt;
  const auto& v = *g;
  // Reorders as well as converts: metres become feet, so 1000 m of elevation gives 3280.84, and
  // the vertical speed goes before the groundspeed, which stands in as the forward speed. The
  // sideways speed is set to 0. The rates were subscribed as Q, P, R but go out as Q, R, P.
  return clamp_position({v[0], v[1], v[2] * kFeetPerMetre, v[3], v[4], positive_circle(v[5], 360),
                         0.0, v[7] * kFeetPerMetre, v[6] * kFeetPerMetre, v[8], v[10], v[9],
                         v[11] != 0 ? 1.0 : 0.0});
}

std::optional<Controls> XPlaneSide::ctl() const {
  const auto g = group(xp_at::kControls, 9);
  if (!g) return std::nullopt;
  Controls c{};
  std::copy(g->begin(), g->end(), c.begin());
  return clamp_controls(c);
}

std::optional<Flight> XPlaneSide::flight() const {
  const auto g = group(xp_at::kFlight, 6);
  if (!g) return std::nullopt;
  // Groundspeed comes in metres per second, so 10 becomes 19.43844 knots, and the height above
  // ground goes from metres to feet.
  const auto& v = *g;
  // X-Plane gives no touchdown rate.
  return clamp_flight({v[0], v[1], v[2] * kKnotsPerMps, v[3], v[4] * kFeetPerMetre, 0.0, v[5]});
}

// Unlike group(), this accepts gaps: each missing tank, payload or engine stays an empty slot, and
// nullopt is returned only when none of the 14 has been answered.
std::optional<AircraftState> XPlaneSide::state() const {
  AircraftState s;
  bool any = false;
  auto amount = [&](std::size_t i) -> Slot {
    if (!got_[i]) return std::nullopt;
    any = true;
    // A negative weight counts as 0.
    return round_half_even(std::max(*got_[i], 0.0), 2);
  };
  for (std::size_t i = 0; i < 9; ++i) s.fu.push_back(amount(xp_at::kFuel + i));
  s.pl.push_back(amount(xp_at::kPayload));
  for (std::size_t i = 0; i < 4; ++i) {
    const Slot& e = got_[xp_at::kEngines + i];
    if (e) any = true;
    s.en.push_back(e ? Slot(*e >= 0.5 ? 1.0 : 0.0) : std::nullopt);
  }
  if (!any) return std::nullopt;
  return s;
}

// Empty when state() has nothing at all; if just fuel has arrived, four empty slots come back
// instead.
std::vector<Slot> XPlaneSide::engines() const {
  auto s = state();
  return s ? s->en : std::vector<Slot>{};
}

Sky XPlaneSide::sky() const {
  auto at = [&](std::size_t i) { return got_[xp_at::kSky + i]; };
  std::array<std::optional<double>, 7> raw{};
  raw[0] = at(0);
  // X-Plane counts days from 0 while the sky counts from 1, so January 1 goes from 0 to 1. The
  // Time action in apply() takes the 1 off again.
  if (at(1)) raw[1] = *at(1) + 1;
  raw[2] = this_year();
  raw[3] = at(2);
  // Inches of mercury to hectopascals: 29.92 gives about 1013.2.
  if (at(3)) raw[4] = *at(3) * kHpaPerInhg;
  raw[5] = at(4);
  // Taken as knots as it comes; both pilots read it alike.
  raw[6] = at(5);
  return sky_parts(raw);
}

std::optional<bool> XPlaneSide::paused() const {
  const Slot& p = got_[xp_at::kPaused];
  if (!p) return std::nullopt;
  return *p >= 0.5;
}

std::string XPlaneSide::text(std::size_t from, std::size_t count) const {
  std::string out;
  for (std::size_t i = from; i < from + count; ++i) {
    const Slot& s = got_[i];
    // A letter not yet answered: the text so far may be the start of another name.
    if (!s) return "";
    // This range test must precede the cast, since converting a double that char32_t cannot hold
    // is undefined. A fraction such as 0.5 passes it but truncates to 0, which ends the name
    // below.
    if (*s <= 0 || *s >= static_cast<double>(kBeyondUnicode)) break;
    const auto code = static_cast<char32_t>(std::trunc(*s));
    if (code == 0) break;
    utf8_append(out, code);
  }
  return std::string(strip(out));
}

// Every letter up to the name's end has come (an empty name ends at its first letter).
bool XPlaneSide::answered(std::size_t from, std::size_t count) const {
  for (std::size_t i = from; i < from + count; ++i) {
    const Slot& s = got_[i];
    if (!s) return false;
    // The same end-of-name tests as in text(); the two must stay alike, or a name could be
    // reported whole while text() still waits for a letter.
    if (*s <= 0 || *s >= static_cast<double>(kBeyondUnicode) || std::trunc(*s) == 0) return true;
  }
  return true;
}

// text() returns "" both for an empty name and for one still arriving; this tells the two apart.
bool XPlaneSide::names_whole() const {
  return answered(xp_at::kTitle, kNameLetters) && answered(xp_at::kIcao, 8);
}

std::string XPlaneSide::title() const { return utf8_cut(text(xp_at::kTitle, kNameLetters), 128); }

std::string XPlaneSide::model() const { return utf8_cut(text(xp_at::kIcao, 8), kXplaneModelMax); }

// The flag is set before the write, so if taking over fails in send(), close() still tries to give
// the aircraft back.
void XPlaneSide::follow(bool on) {
  following_ = on;
  dref(kPlanePath, on ? 1.0 : 0.0);
}

// Ignored unless following, because without the path override X-Plane's own flight model moves the
// aircraft. The placement packet carries no speeds, so they follow as three dataref writes.
void XPlaneSide::place(const Position& p) {
  if (!following_) return;
  send(sim::vehx(p[pos_index::kLat], p[pos_index::kLon], p[pos_index::kAlt] / kFeetPerMetre,
                 static_cast<float>(p[pos_index::kHeading]),
                 static_cast<float>(p[pos_index::kPitch]),
                 static_cast<float>(p[pos_index::kBank])));
  const auto speeds = earth_speeds(p);
  for (std::size_t i = 0; i < speeds.size(); ++i) dref(kEarthSpeeds[i], speeds[i]);
}

void XPlaneSide::load(const side::Load& l) {
  if (!following_) return;
  auto take = [&](const std::vector<Slot>& wanted, std::size_t at, std::size_t count, double tol) {
    for (std::size_t i = 0; i < count && i < wanted.size(); ++i) {
      if (!wanted[i] || !std::isfinite(*wanted[i])) continue;
      const Slot& own = got_[at + i];
      // A value already within tolerance is not written again; one X-Plane has not reported yet is
      // always written.
      if (own && std::abs(*own - *wanted[i]) <= tol) continue;
      // One index serves both the slot and the name: tank 2 is 21 + 2 = 23, which is m_fuel[2].
      dref(fixed_datarefs()[at + i], *wanted[i]);
    }
  };
  take(l.fu, xp_at::kFuel, 9, kFuelTol);
  take(l.pl, xp_at::kPayload, 1, kPayloadTol);
}

void XPlaneSide::apply(const SideAction& action) {
  std::visit(
      [this](const auto& a) {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, side::Set>) {
          // The item is an index into the switches of the last use(); one past the end is dropped,
          // as is a value that is not finite.
          if (a.item >= switches_.size() || !std::isfinite(a.value)) return;
          const Switch& sw = switches_[a.item];
          if (sw.write.method == Method::kDataref) {
            dref(sw.name, a.value);
          } else if (sw.write.method == Method::kCommand) {
            cmnd(a.value >= 0.5 ? sw.write.first : sw.write.second);
          }
        } else if constexpr (std::is_same_v<A, side::Follow>) {
          follow(a.on);
        } else if constexpr (std::is_same_v<A, side::Place>) {
          place(a.p);
        } else if constexpr (std::is_same_v<A, side::Release>) {
          dref(kJoystick, 0.0);
        } else if constexpr (std::is_same_v<A, side::Inputs>) {
          // The joystick override goes first, as X-Plane's own joystick input would otherwise
          // overwrite the axes written next. It stays on until a Release action or close().
          dref(kJoystick, 1.0);
          for (std::size_t i = 0; i < a.c.size(); ++i)
            dref(fixed_datarefs()[xp_at::kControls + i], a.c[i]);
        } else if constexpr (std::is_same_v<A, side::Load>) {
          load(a);
        } else if constexpr (std::is_same_v<A, side::Pause>) {
          cmnd("sim/operation/pause_on");
        } else if constexpr (std::is_same_v<A, side::Unpause>) {
          cmnd("sim/operation/pause_off");
        } else if constexpr (std::is_same_v<A, side::Time>) {
          // The day is counted from 1 and X-Plane's from 0, so day 32, February 1, is written as
          // 31.
          dref("sim/time/local_date_days", static_cast<double>(a.day - 1));
          dref("sim/time/zulu_time_sec", a.seconds);
        } else if constexpr (std::is_same_v<A, side::Rate>) {
          dref("sim/time/sim_speed", a.rate);
        } else if constexpr (std::is_same_v<A, side::Engines>) {
          cmnd(a.on ? "sim/operation/auto_start" : "sim/engines/mixture_min");
        }
      },
      action);
}

// The overrides are released and the subscriptions cancelled while the socket is still open, as
// each of these is a send. The joystick override is cleared every time because no flag records
// whether Inputs set it.
void XPlaneSide::close() {
  if (following_) follow(false);
  dref(kJoystick, 0.0);
  for (std::size_t i = 0; i < kFixedCount; ++i) subscribe(i, fixed_datarefs()[i], 0);
  for (std::size_t i = 0; i < switches_.size(); ++i)
    subscribe(kFixedCount + i, switches_[i].name, 0);
  boost::system::error_code ec;
  socket_->sock.close(ec);
}

}  // namespace acars::cockpit
