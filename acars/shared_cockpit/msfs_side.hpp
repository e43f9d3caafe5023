#pragma once
// The MSFS side: the own aircraft read and moved through one SimConnect connection of the
// shared cockpit's own, with the conversions of its axis and switch events.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "acars/shared_cockpit/sides.hpp"
#include "acars/sim/simconnect_block.hpp"

namespace acars::cockpit {

inline constexpr std::uint32_t kSwitchesId = 101;
inline constexpr std::uint32_t kPositionId = 102;
inline constexpr std::uint32_t kControlsId = 103;
inline constexpr std::uint32_t kStateId = 104;
inline constexpr std::uint32_t kFlightId = 105;
inline constexpr std::uint32_t kTitleId = 106;
inline constexpr std::uint32_t kSkyId = 107;
inline constexpr std::uint32_t kWriteBase = 1000;
inline constexpr std::uint32_t kStateWriteBase = 3000;
inline constexpr std::uint32_t kEventBase = 500;
inline constexpr std::uint32_t kPauseId = 90000;
// The full deflection of an axis event.
inline constexpr std::int64_t kFullAxis = 16383;
// Event group 1 with the flag "group number is a priority".
inline constexpr std::uint32_t kEventGroup = 1;
inline constexpr std::uint32_t kGroupIsPriority = 16;
inline constexpr std::string_view kCockpitClient = "Norvane shared cockpit";
inline constexpr std::size_t kTitleMax = 128;
inline constexpr std::size_t kMsfsModelMax = 32;

// A simulation variable and its unit.
struct SimVar {
  std::string name;
  std::string unit;
};
const std::vector<SimVar>& position_vars();
const std::vector<SimVar>& control_vars();
const std::vector<SimVar>& flight_vars();
// Fuel (9), payload (20) and engines (4), in this order.
const std::vector<SimVar>& state_vars();
const std::vector<SimVar>& sky_vars();
inline constexpr std::size_t kStateWritable = kSideTanks + kSideStations;
const std::vector<std::string>& control_events();
const std::vector<std::string>& freeze_events();

// The shared cockpit's SimConnect connection: the block's calls plus writing data and
// sending mapped events. Results of the three calls of its own are not checked.
class MsfsLink : public sim::SimConnectLink {
 public:
  // Writes packed bytes into a definition of the user aircraft.
  virtual void set_data(std::uint32_t definition, const std::vector<std::uint8_t>& bytes) = 0;
  virtual void map_event(std::uint32_t event_id, const std::string& name) = 0;
  // Sends a mapped event to the user aircraft with group 1 and flag 16.
  virtual void transmit(std::uint32_t event_id, std::uint32_t data) = 0;
};

// The library's own connection. This build has no SimConnect library, so it fails with the
// loader's ConnectionFailure.
std::shared_ptr<MsfsLink> windows_msfs_link();

// The event data of controls entry `index` (0..8) at `value`, as a signed number.
std::int64_t axis_value(std::size_t index, double value);
// The event data of a switch write: the value times the write's scale, rounded half-even, in
// its unsigned 32-bit form (two's complement for negative results); nullopt when not finite
// or out of range.
std::optional<std::uint32_t> event_value(const Switch& sw, double value);
// A signed event number in the unsigned 32-bit form SimConnect takes.
std::uint32_t event_bits(std::int64_t value) noexcept;

class MsfsSide final : public SimSide {
 public:
  // Subscribes the pause notification (a failure leaves `paused` unknown), sets up the
  // aircraft definitions and uses `switches`. A failing definition call passes on.
  explicit MsfsSide(std::shared_ptr<MsfsLink> link, const std::vector<Switch>& switches = {});

  std::string_view sim() const override { return "msfs"; }
  void poll() override;
  void use(const std::vector<Switch>& switches) override;
  std::vector<Slot> values() const override { return values_; }
  std::optional<Position> pos() const override { return pos_; }
  std::optional<Controls> ctl() const override { return ctl_; }
  std::optional<Flight> flight() const override { return flight_; }
  std::vector<Slot> engines() const override;
  std::optional<AircraftState> state() const override;
  Sky sky() const override;
  std::optional<bool> paused() const override { return paused_; }
  std::string title() const override { return title_; }
  std::string model() const override { return model_; }
  void apply(const SideAction& action) override;
  void close() override;

  bool following() const noexcept { return following_; }
  const std::set<std::string, std::less<>>& refused() const noexcept { return refused_; }

 private:
  void define_aircraft();
  void define_switches();
  void on_data(const sim::DataMessage& data);
  void on_title(const sim::DataMessage& data);
  std::uint32_t event_id(std::string_view name);
  void send(std::string_view event, std::uint32_t data);
  void write(std::uint32_t definition, double value);
  void set_switch(std::size_t item, double value);
  void follow(bool on);
  void place(const Position& p);
  void load(const side::Load& l);
  void time(const side::Time& t);

  std::shared_ptr<MsfsLink> link_;
  std::vector<Switch> switches_;
  std::vector<Slot> values_;
  std::optional<Position> pos_;
  std::optional<Controls> ctl_;
  std::optional<Flight> flight_;
  std::vector<Slot> state_;
  std::vector<Slot> sky_;
  std::string title_;
  std::string model_;
  std::optional<bool> paused_;
  bool following_ = false;
  std::set<std::string, std::less<>> refused_;
  std::map<std::uint32_t, std::string> packets_;
  std::map<std::string, std::uint32_t, std::less<>> events_;
  std::vector<std::size_t> switch_defined_;
  std::vector<std::size_t> state_defined_;
  std::vector<std::size_t> sky_defined_;
};

}  // namespace acars::cockpit
