#include "acars/shared_cockpit/msfs_side.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>

#include "acars/common/bytes.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/numbers.hpp"
#include "acars/common/text.hpp"
#include "acars/shared_cockpit/link.hpp"

namespace acars::cockpit {

namespace {

constexpr std::uint32_t kAsFloat64 = sim::kFloat64;

std::vector<SimVar> numbered(const std::string& form, int from, int to, const std::string& unit) {
  std::vector<SimVar> out;
  for (int n = from; n <= to; ++n) out.push_back({form + std::to_string(n), unit});
  return out;
}

bool finite_all(std::span<const double> v) {
  return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
}

template <std::size_t N>
std::array<double, N> first_of(const std::vector<double>& v) {
  std::array<double, N> out{};
  std::copy_n(v.begin(), N, out.begin());
  return out;
}

// The text of one 256-byte slot: up to its first zero byte, bad UTF-8 replaced, trimmed.
std::string slot_text(std::span<const std::uint8_t> bytes, std::size_t at) {
  if (at >= bytes.size()) return {};
  const std::size_t end = std::min(bytes.size(), at + sim::kStringBytes);
  std::string raw(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                  bytes.begin() + static_cast<std::ptrdiff_t>(end));
  raw = raw.substr(0, raw.find('\0'));
  return std::string(strip(utf8_replace_invalid(raw)));
}

std::vector<std::uint8_t> packed(std::span<const double> values) {
  std::vector<std::uint8_t> out;
  for (double v : values) put_le(out, v);
  return out;
}

}  // namespace

const std::vector<SimVar>& position_vars() {
  static const std::vector<SimVar> kVars{{"PLANE LATITUDE", "Degrees"},
                                         {"PLANE LONGITUDE", "Degrees"},
                                         {"PLANE ALTITUDE", "Feet"},
                                         {"PLANE PITCH DEGREES", "Degrees"},
                                         {"PLANE BANK DEGREES", "Degrees"},
                                         {"PLANE HEADING DEGREES TRUE", "Degrees"},
                                         {"VELOCITY BODY X", "Feet per second"},
                                         {"VELOCITY BODY Y", "Feet per second"},
                                         {"VELOCITY BODY Z", "Feet per second"},
                                         {"ROTATION VELOCITY BODY X", "Degrees per second"},
                                         {"ROTATION VELOCITY BODY Y", "Degrees per second"},
                                         {"ROTATION VELOCITY BODY Z", "Degrees per second"},
                                         {"SIM ON GROUND", "Bool"}};
  return kVars;
}

const std::vector<SimVar>& control_vars() {
  static const std::vector<SimVar> kVars = [] {
    std::vector<SimVar> v{{"ELEVATOR POSITION", "Position"},
                          {"AILERON POSITION", "Position"},
                          {"RUDDER POSITION", "Position"}};
    for (auto& t : numbered("GENERAL ENG THROTTLE LEVER POSITION:", 1, 4, "Percent Over 100"))
      v.push_back(t);
    v.push_back({"BRAKE LEFT POSITION", "Percent Over 100"});
    v.push_back({"BRAKE RIGHT POSITION", "Percent Over 100"});
    return v;
  }();
  return kVars;
}

const std::vector<SimVar>& flight_vars() {
  static const std::vector<SimVar> kVars{
      {"VERTICAL SPEED", "Feet per minute"}, {"AIRSPEED INDICATED", "Knots"},
      {"GROUND VELOCITY", "Knots"},          {"G FORCE", "GForce"},
      {"PLANE ALT ABOVE GROUND", "Feet"},    {"PLANE TOUCHDOWN NORMAL VELOCITY", "Feet per second"},
      {"PRESSURE ALTITUDE", "Feet"}};
  return kVars;
}

const std::vector<SimVar>& state_vars() {
  static const std::vector<SimVar> kVars = [] {
    std::vector<SimVar> v;
    for (const char* tank : {"CENTER", "LEFT MAIN", "RIGHT MAIN", "LEFT AUX", "RIGHT AUX",
                             "CENTER2", "CENTER3", "LEFT TIP", "RIGHT TIP"})
      v.push_back({std::string("FUEL TANK ") + tank + " QUANTITY", "Gallons"});
    for (auto& s : numbered("PAYLOAD STATION WEIGHT:", 1, 20, "Pounds")) v.push_back(s);
    for (auto& e : numbered("GENERAL ENG COMBUSTION:", 1, 4, "Bool")) v.push_back(e);
    return v;
  }();
  return kVars;
}

const std::vector<SimVar>& sky_vars() {
  static const std::vector<SimVar> kVars{{"ZULU TIME", "Seconds"},
                                         {"ZULU DAY OF YEAR", "Number"},
                                         {"ZULU YEAR", "Number"},
                                         {"SIMULATION RATE", "Number"},
                                         {"SEA LEVEL PRESSURE", "Millibars"},
                                         {"AMBIENT WIND DIRECTION", "Degrees"},
                                         {"AMBIENT WIND VELOCITY", "Knots"}};
  return kVars;
}

const std::vector<std::string>& control_events() {
  static const std::vector<std::string> kEvents{
      "AXIS_ELEVATOR_SET", "AXIS_AILERONS_SET",   "AXIS_RUDDER_SET",
      "THROTTLE1_SET",     "THROTTLE2_SET",       "THROTTLE3_SET",
      "THROTTLE4_SET",     "AXIS_LEFT_BRAKE_SET", "AXIS_RIGHT_BRAKE_SET"};
  return kEvents;
}

const std::vector<std::string>& freeze_events() {
  static const std::vector<std::string> kEvents{"FREEZE_LATITUDE_LONGITUDE_SET",
                                                "FREEZE_ALTITUDE_SET", "FREEZE_ATTITUDE_SET"};
  return kEvents;
}

std::shared_ptr<MsfsLink> windows_msfs_link() {
  // The connection over the library's exports exists only for Windows; opening the block's
  // own link already fails here with the loader's text, and nothing past it is built.
  (void)sim::windows_link(std::string(kCockpitClient));
  throw ConnectionFailure("MSFS isn't running");
}

std::uint32_t event_bits(std::int64_t value) noexcept {
  // Through the signed integer, so a negative number keeps its two's complement bits.
  return static_cast<std::uint32_t>(value);
}

std::int64_t axis_value(std::size_t index, double value) {
  const double v = std::isfinite(value) ? std::clamp(value, -1.0, 1.0) : 0.0;
  const auto full = static_cast<double>(kFullAxis);
  double raw = v * full;
  if (index == 7 || index == 8) {
    raw = v * 2 * full - full;
  } else if (index >= 3 && index <= 6) {
    raw = std::max(v, 0.0) * full;
  }
  return round_to_int64(raw).value_or(0);
}

std::optional<std::uint32_t> event_value(const Switch& sw, double value) {
  const auto scale = static_cast<double>(sw.write.scale == 0 ? 1 : sw.write.scale);
  const auto whole = round_to_int64(value * scale);
  if (!whole) return std::nullopt;
  return event_bits(*whole);
}

MsfsSide::MsfsSide(std::shared_ptr<MsfsLink> link, const std::vector<Switch>& switches)
    : link_(std::move(link)), state_(state_vars().size()), sky_(sky_vars().size()) {
  if (link_->offers(sim::LinkOp::kSubscribe)) {
    try {
      link_->subscribe(kPauseId, std::string(sim::kPauseEvent));
    } catch (const std::exception&) {
      // Without the notification the pause stays unknown; the rest works.
    }
  }
  define_aircraft();
  use(switches);
}

void MsfsSide::define_aircraft() {
  const std::pair<std::uint32_t, const std::vector<SimVar>*> frames[] = {
      {kPositionId, &position_vars()}, {kControlsId, &control_vars()}, {kFlightId, &flight_vars()}};
  for (const auto& [id, vars] : frames) {
    link_->clear(id);
    for (const auto& v : *vars) link_->add(id, v.name, v.unit, kAsFloat64);
    link_->request(id, sim::kPeriodVisualFrame);
  }
  link_->clear(kStateId);
  state_defined_.clear();
  for (std::size_t i = 0; i < state_vars().size(); ++i) {
    const SimVar& v = state_vars()[i];
    if (refused_.contains(v.name)) continue;
    packets_[link_->add(kStateId, v.name, v.unit, kAsFloat64)] = v.name;
    state_defined_.push_back(i);
    if (i < kStateWritable) {
      const auto write = kStateWriteBase + static_cast<std::uint32_t>(i);
      link_->clear(write);
      link_->add(write, v.name, v.unit, kAsFloat64);
    }
  }
  link_->request(kStateId, sim::kPeriodSecond);
  link_->clear(kSkyId);
  sky_defined_.clear();
  for (std::size_t i = 0; i < sky_vars().size(); ++i) {
    const SimVar& v = sky_vars()[i];
    if (refused_.contains(v.name)) continue;
    packets_[link_->add(kSkyId, v.name, v.unit, kAsFloat64)] = v.name;
    sky_defined_.push_back(i);
  }
  link_->request(kSkyId, sim::kPeriodSecond);
  link_->clear(kTitleId);
  link_->add(kTitleId, "TITLE", "", sim::kString256);
  link_->add(kTitleId, "ATC MODEL", "", sim::kString256);
  link_->request(kTitleId, sim::kPeriodSecond);
}

void MsfsSide::use(const std::vector<Switch>& switches) {
  switches_ = switches;
  values_.assign(switches_.size(), std::nullopt);
  define_switches();
}

void MsfsSide::define_switches() {
  link_->clear(kSwitchesId);
  switch_defined_.clear();
  for (std::size_t i = 0; i < switches_.size(); ++i) {
    const Switch& sw = switches_[i];
    if (refused_.contains(sw.name)) continue;
    packets_[link_->add(kSwitchesId, sw.name, sw.unit, kAsFloat64)] = sw.name;
    switch_defined_.push_back(i);
  }
  if (!switch_defined_.empty()) link_->request(kSwitchesId, sim::kPeriodVisualFrame);
  for (std::size_t i = 0; i < switches_.size(); ++i) {
    const Switch& sw = switches_[i];
    if (sw.write.method != Method::kSimvar || refused_.contains(sw.name)) continue;
    const auto write = kWriteBase + static_cast<std::uint32_t>(i);
    link_->clear(write);
    link_->add(write, sw.name, sw.unit, kAsFloat64);
  }
}

void MsfsSide::poll() {
  bool refusal = false;
  for (const auto& message : link_->messages()) {
    if (const auto* data = std::get_if<sim::DataMessage>(&message)) {
      if (data->request_id == kTitleId) {
        on_title(*data);
      } else {
        on_data(*data);
      }
    } else if (const auto* event = std::get_if<sim::EventMessage>(&message)) {
      if (event->id == kPauseId) paused_ = (event->data & 1U) != 0 || (event->data & 4U) != 0;
    } else if (const auto* ex = std::get_if<sim::ExceptionMessage>(&message)) {
      if (auto it = packets_.find(ex->send_id); it != packets_.end())
        refusal = refused_.insert(it->second).second || refusal;
    }
  }
  if (!refusal) return;
  for (std::size_t i = 0; i < switches_.size(); ++i) {
    if (refused_.contains(switches_[i].name)) values_[i] = std::nullopt;
  }
  define_aircraft();
  define_switches();
}

void MsfsSide::on_title(const sim::DataMessage& data) {
  title_ = utf8_cut(slot_text(data.payload, 0), kTitleMax);
  model_ = utf8_cut(slot_text(data.payload, sim::kStringBytes), kMsfsModelMax);
}

void MsfsSide::on_data(const sim::DataMessage& data) {
  const std::size_t count = data.items;
  if (data.payload.size() < 8 * count) return;
  std::vector<double> v(count);
  for (std::size_t i = 0; i < count; ++i) v[i] = get_le<double>(data.payload, 8 * i);
  auto into = [&](const std::vector<std::size_t>& defined, std::vector<Slot>& slots,
                  bool raise_negative) {
    if (count != defined.size()) return;
    for (std::size_t j = 0; j < count; ++j) {
      double x = v[j];
      if (raise_negative && x < 0) x = 0;
      slots[defined[j]] = std::isfinite(x) ? Slot(x) : std::nullopt;
    }
  };
  switch (data.request_id) {
    case kSwitchesId:
      into(switch_defined_, values_, false);
      break;
    case kPositionId:
      // A position the simulator could not give whole is left out: the peer would refuse it.
      if (count == std::tuple_size_v<Position> && finite_all(v)) {
        v[pos_index::kHeading] = std::fmod(v[pos_index::kHeading], 360.0);
        if (v[pos_index::kHeading] < 0) v[pos_index::kHeading] += 360.0;
        pos_ = clamp_position(first_of<13>(v));
      }
      break;
    case kControlsId:
      if (count == std::tuple_size_v<Controls> && finite_all(v))
        ctl_ = clamp_controls(first_of<9>(v));
      break;
    case kFlightId:
      if (count == std::tuple_size_v<Flight>) {
        v[5] = -std::abs(v[5]) * 60.0;
        for (double& x : v) x = std::isfinite(x) ? x : 0.0;
        flight_ = clamp_flight(first_of<7>(v));
      }
      break;
    case kStateId:
      into(state_defined_, state_, true);
      break;
    case kSkyId:
      into(sky_defined_, sky_, false);
      break;
    default:
      break;
  }
}

std::vector<Slot> MsfsSide::engines() const {
  return {state_.begin() + kStateWritable, state_.end()};
}

std::optional<AircraftState> MsfsSide::state() const {
  if (std::none_of(state_.begin(), state_.end(), [](const Slot& s) { return s.has_value(); }))
    return std::nullopt;
  std::vector<Slot> rounded;
  for (const Slot& s : state_) rounded.push_back(s ? Slot(round_half_even(*s, 2)) : std::nullopt);
  return split_state(rounded);
}

Sky MsfsSide::sky() const {
  std::array<std::optional<double>, 7> raw{};
  std::copy_n(sky_.begin(), raw.size(), raw.begin());
  return sky_parts(raw);
}

std::uint32_t MsfsSide::event_id(std::string_view name) {
  if (name.starts_with("K:")) name.remove_prefix(2);
  if (auto it = events_.find(name); it != events_.end()) return it->second;
  const auto id = kEventBase + static_cast<std::uint32_t>(events_.size());
  events_.emplace(std::string(name), id);
  link_->map_event(id, std::string(name));
  return id;
}

void MsfsSide::send(std::string_view event, std::uint32_t data) {
  link_->transmit(event_id(event), data);
}

void MsfsSide::write(std::uint32_t definition, double value) {
  const double one[] = {value};
  link_->set_data(definition, packed(one));
}

void MsfsSide::set_switch(std::size_t item, double value) {
  if (item >= switches_.size() || !std::isfinite(value)) return;
  const Switch& sw = switches_[item];
  switch (sw.write.method) {
    case Method::kSimvar:
      if (!refused_.contains(sw.name)) write(kWriteBase + static_cast<std::uint32_t>(item), value);
      break;
    case Method::kEvent:
      if (auto data = event_value(sw, value)) send(sw.write.first, *data);
      break;
    case Method::kOnOff:
      send(value >= 0.5 ? sw.write.first : sw.write.second, 0);
      break;
    case Method::kToggle: {
      const Slot& now = values_[item];
      if (!now || ((*now >= 0.5) != (value >= 0.5))) send(sw.write.first, 0);
      break;
    }
    default:
      break;
  }
}

void MsfsSide::follow(bool on) {
  following_ = on;
  for (const auto& e : freeze_events()) send(e, on ? 1 : 0);
}

void MsfsSide::place(const Position& p) {
  if (following_) link_->set_data(kPositionId, packed(p));
}

void MsfsSide::load(const side::Load& l) {
  if (!following_) return;
  std::vector<Slot> wanted(
      l.fu.begin(), l.fu.begin() + static_cast<std::ptrdiff_t>(std::min(l.fu.size(), kSideTanks)));
  wanted.resize(kSideTanks);
  wanted.insert(wanted.end(), l.pl.begin(),
                l.pl.begin() + static_cast<std::ptrdiff_t>(std::min(l.pl.size(), kSideStations)));
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (!wanted[i] || !std::isfinite(*wanted[i]) || refused_.contains(state_vars()[i].name))
      continue;
    const double tol = i < kSideTanks ? kFuelTol : kPayloadTol;
    if (state_[i] && std::abs(*state_[i] - *wanted[i]) <= tol) continue;
    write(kStateWriteBase + static_cast<std::uint32_t>(i), *wanted[i]);
  }
}

void MsfsSide::time(const side::Time& t) {
  if (!std::isfinite(t.seconds)) return;
  const auto hours = static_cast<std::int64_t>(std::floor(t.seconds / 3600.0));
  const auto minutes = static_cast<std::int64_t>(std::floor(std::fmod(t.seconds, 3600.0) / 60.0));
  send("ZULU_YEAR_SET", event_bits(t.year));
  send("ZULU_DAY_SET", event_bits(t.day));
  send("ZULU_HOURS_SET", event_bits(hours));
  send("ZULU_MINUTES_SET", event_bits(minutes));
}

void MsfsSide::apply(const SideAction& action) {
  std::visit(
      [this](const auto& a) {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, side::Set>) {
          set_switch(a.item, a.value);
        } else if constexpr (std::is_same_v<A, side::Follow>) {
          follow(a.on);
        } else if constexpr (std::is_same_v<A, side::Place>) {
          place(a.p);
        } else if constexpr (std::is_same_v<A, side::Inputs>) {
          for (std::size_t i = 0; i < a.c.size(); ++i)
            send(control_events()[i], event_bits(axis_value(i, a.c[i])));
        } else if constexpr (std::is_same_v<A, side::Load>) {
          load(a);
        } else if constexpr (std::is_same_v<A, side::Pause>) {
          send("PAUSE_SET", 1);
        } else if constexpr (std::is_same_v<A, side::Unpause>) {
          send("PAUSE_SET", 0);
        } else if constexpr (std::is_same_v<A, side::Time>) {
          time(a);
        } else if constexpr (std::is_same_v<A, side::Rate>) {
          send(a.direction > 0 ? "SIM_RATE_INCR" : "SIM_RATE_DECR", 0);
        } else if constexpr (std::is_same_v<A, side::Engines>) {
          send(a.on ? "ENGINE_AUTO_START" : "ENGINE_AUTO_SHUTDOWN", 0);
        }
        // The controls stay with the pilot on MSFS: a release has nothing to undo.
      },
      action);
}

void MsfsSide::close() {
  if (following_) follow(false);
  link_->close();
}

}  // namespace acars::cockpit
