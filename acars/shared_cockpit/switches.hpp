#pragma once
// The cockpit items two linked pilots keep in step: the built-in tables of MSFS and
// X-Plane, the airline's own readings that replace or add to them, and the switch list
// with its `Profile` that both computers build alike from the same inputs. Everything
// here is constant or a plain function, so any thread may call it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "acars/aircraft/profiles.hpp"
#include "acars/shared_cockpit/protocol.hpp"

namespace acars::cockpit {

// How a value is put into the simulator.
enum class Method {
  kSimvar = 1,   // MSFS: the variable itself
  kEvent = 2,    // MSFS: `first` with the value times `scale`
  kOnOff = 3,    // MSFS: `first` for 0.5 and above, else `second`
  kToggle = 4,   // MSFS: `first`, only when the reading is on the other side of 0.5
  kDataref = 5,  // X-Plane: the dataref itself
  kCommand = 6,  // X-Plane: `first` for 0.5 and above, else `second`
};
// "simvar", "event", "onoff", "toggle", "dataref", "command".
std::string_view method_name(Method method) noexcept;

struct Write {
  Method method = Method::kSimvar;
  // The event or command (the "on" one for kOnOff and kCommand); empty when unused.
  std::string first;
  // The "off" event or command; empty when unused.
  std::string second;
  std::int64_t scale = 1;
  bool operator==(const Write&) const = default;
};

// One synchronised item as a simulator side reads and writes it.
struct Switch {
  // MSFS: a simulation variable (maybe with ":index") or "L:" and a name; X-Plane: a dataref.
  std::string name;
  // The SimConnect unit; empty for X-Plane.
  std::string unit;
  Write write;
  std::string label;
  double tol = 0.0;
  // The tolerance is a whole number, keyed as "10" rather than "10.0".
  bool tol_whole = false;
  double low = -1000000000.0;
  double high = 1000000000.0;
  bool operator==(const Switch&) const = default;
  // The item of the profile (name, label, tolerance, range).
  Item item() const;
};

// One row of a built-in table, in constant form.
struct GenericRow {
  std::string_view name;
  std::string_view unit;
  Method method = Method::kSimvar;
  std::string_view first;
  std::string_view second;
  std::int64_t scale = 1;
  std::string_view label;
  double tol = 0.0;
  bool tol_whole = false;
  double low = -1000000000.0;
  double high = 1000000000.0;
  Switch to_switch() const;
};

// The 39 items of every MSFS aircraft and the 28 of every X-Plane aircraft, in list order.
extern const std::array<GenericRow, 39> kMsfsGeneric;
extern const std::array<GenericRow, 28> kXplaneGeneric;
// The built-in table of a simulator code ("msfs", "xplane"); empty for any other code.
std::span<const GenericRow> generic(std::string_view sim) noexcept;

// A standard switch key of aircraft profiles and the generic row, by name, that an
// airline's own reading of it replaces in each simulator (empty: none).
struct StandardRow {
  tracking::FieldId key;
  std::string_view msfs;
  std::string_view xplane;
};
extern const std::array<StandardRow, 12> kStandard;
// The generic row that an own reading of `key` replaces for `sim`; empty when none.
std::string_view standard(std::string_view sim, tracking::FieldId key) noexcept;

// The most own items taken from a profile's cockpit entries.
inline constexpr std::size_t kMaxOwn = 300;
// The label of a cockpit entry is cut to this many characters.
inline constexpr std::size_t kMaxLabel = 60;

// The switch list of one aircraft, in item order, and its `Profile`.
struct SwitchList {
  std::vector<Switch> switches;
  Profile profile;
};

// The list for `sim` ("msfs" or "xplane"), the aircraft name chosen, and the airline's
// matching profile (nullptr for none): its own readings first, in key order with widened
// ranges, then the generic rows it does not replace. The profile's aircraft is
// "<sim>:<aircraft>". Never touches anything outside.
SwitchList for_aircraft(std::string_view sim, std::string_view aircraft,
                        const aircraft::AircraftProfile* own);

}  // namespace acars::cockpit
