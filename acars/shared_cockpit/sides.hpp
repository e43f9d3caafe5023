#pragma once
// What every simulator side offers the shared cockpit's runners: the readings of the own
// aircraft and the actions that move it, set its switches, apply the other pilot's inputs,
// pause it and set its clock. A side has no lock and no thread: one runner drives it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "acars/shared_cockpit/protocol.hpp"
#include "acars/shared_cockpit/switches.hpp"

namespace acars::cockpit {

inline constexpr std::size_t kSideTanks = 9;
inline constexpr std::size_t kSideStations = 20;

// Time and weather as one side reads them.
struct Sky {
  // UTC seconds of the day, day of the year, year.
  std::optional<std::array<double, 3>> tm;
  // Simulation rate.
  std::optional<double> sr;
  // Sea-level pressure hPa, wind direction degrees, wind speed knots.
  std::optional<std::array<double, 3>> wx;
  bool operator==(const Sky&) const = default;
};

// Time, day, year, rate, pressure, wind direction, wind speed, each unknown or a number.
Sky sky_parts(const std::array<std::optional<double>, 7>& raw);

// Fuel per tank, payload per station, engine running per engine.
struct AircraftState {
  std::vector<Slot> fu;
  std::vector<Slot> pl;
  std::vector<Slot> en;
  bool operator==(const AircraftState&) const = default;
};

// The MSFS state readings (9 tanks, 20 stations, 4 engines) as one record.
AircraftState split_state(const std::vector<Slot>& readings);

// The actions a runner asks of a side.
namespace side {
// Put a value into switch `item`.
struct Set {
  std::size_t item = 0;
  double value = 0;
  bool operator==(const Set&) const = default;
};
// Start or stop following: moved from outside, frozen in the simulator.
struct Follow {
  bool on = false;
  bool operator==(const Follow&) const = default;
};
// While following, place the aircraft.
struct Place {
  Position p{};
  bool operator==(const Place&) const = default;
};
// Hand the controls back to the own pilot.
struct Release {
  bool operator==(const Release&) const = default;
};
// Apply the other pilot's inputs.
struct Inputs {
  Controls c{};
  bool operator==(const Inputs&) const = default;
};
// While following, set fuel and payload where they differ.
struct Load {
  std::vector<Slot> fu;
  std::vector<Slot> pl;
  bool operator==(const Load&) const = default;
};
struct Pause {
  bool operator==(const Pause&) const = default;
};
struct Unpause {
  bool operator==(const Unpause&) const = default;
};
// Set the UTC clock.
struct Time {
  double seconds = 0;
  std::int64_t day = 1;
  std::int64_t year = 2000;
  bool operator==(const Time&) const = default;
};
// Move the simulation rate towards `rate`; `direction` +1 or -1.
struct Rate {
  int direction = 1;
  double rate = 1;
  bool operator==(const Rate&) const = default;
};
// Start (true) or shut down all engines automatically.
struct Engines {
  bool on = false;
  bool operator==(const Engines&) const = default;
};
}  // namespace side

using SideAction =
    std::variant<side::Set, side::Follow, side::Place, side::Release, side::Inputs, side::Load,
                 side::Pause, side::Unpause, side::Time, side::Rate, side::Engines>;

// One pilot's or observer's own simulator.
class SimSide {
 public:
  virtual ~SimSide() = default;
  // "msfs" or "xplane".
  virtual std::string_view sim() const = 0;
  // Takes in what the simulator sent since the last call; never waits.
  virtual void poll() = 0;
  // Makes `switches` the list read and written; every reading unknown until answered.
  virtual void use(const std::vector<Switch>& switches) = 0;
  // One reading per switch, in list order.
  virtual std::vector<Slot> values() const = 0;
  virtual std::optional<Position> pos() const = 0;
  virtual std::optional<Controls> ctl() const = 0;
  virtual std::optional<Flight> flight() const = 0;
  // One entry per engine, 0.5 or above running; may be empty.
  virtual std::vector<Slot> engines() const = 0;
  // Nullopt while nothing of it is known.
  virtual std::optional<AircraftState> state() const = 0;
  virtual Sky sky() const = 0;
  virtual std::optional<bool> paused() const = 0;
  // At most 128 characters; empty until known.
  virtual std::string title() const = 0;
  virtual std::string model() const = 0;
  // Whether the title and the model are whole: a side prepares once, from both.
  virtual bool names_whole() const { return true; }
  // Carries out one action.
  virtual void apply(const SideAction& action) = 0;
  // Stops following when it follows and releases the connection.
  virtual void close() = 0;
};

// Resumes the simulator when `resume`, then closes the side; a failure of either is logged.
void close_side(SimSide& side, bool resume);

// `x` within the bounds of its position, controls or flight entry.
Position clamp_position(const Position& p);
Controls clamp_controls(const Controls& c);
Flight clamp_flight(const Flight& f);

}  // namespace acars::cockpit
