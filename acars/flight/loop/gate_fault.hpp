#pragma once
// The airline's fault drills: a harmless fault to find at the gate and a system fault in
// cruise, failed in X-Plane, remembered in the settings until repaired.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "acars/base/settings.hpp"
#include "acars/common/json.hpp"
#include "acars/sim/sources.hpp"
#include "acars/tracking/booking.hpp"

namespace acars::flight::gate_fault {

// Fault code to the X-Plane failure dataref that fails it.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kXplane{{
    {"taxi_light", "sim/operation/failures/rel_lites_taxi"},
    {"landing_lights", "sim/operation/failures/rel_lites_land"},
    {"beacon", "sim/operation/failures/rel_lites_beac"},
    {"strobes", "sim/operation/failures/rel_lites_strobe"},
    {"nav_lights", "sim/operation/failures/rel_lites_nav"},
    {"gen_2", "sim/operation/failures/rel_genera1"},
    {"bleed_2", "sim/operation/failures/rel_bleed_air_rgt"},
    {"apu", "sim/operation/failures/rel_apu"},
    {"window_heat", "sim/operation/failures/rel_ice_window_heat"},
    {"probe_heat_2", "sim/operation/failures/rel_ice_pitot_heat2"},
    {"wx_radar", "sim/operation/failures/rel_wxr_radar"},
    {"slats", "sim/operation/failures/rel_fc_slt"},
}};
// X-Plane failure modes: fail at once, and work again.
inline constexpr float kFailNow = 6.0f;
inline constexpr float kWorks = 0.0f;
// Faults during which the approach speed check is off.
inline constexpr std::array<std::string_view, 1> kFasterApproach{"slats"};
// The drills whose live fault the settings remember ({booking, code}): the gate fault and the
// system fault.
inline constexpr base::settings::Drill kLive = base::settings::Drill::kGate;
inline constexpr base::settings::Drill kSystemLive = base::settings::Drill::kSystem;

// The dataref of a fault code; empty for a code the program cannot apply.
std::optional<std::string_view> dataref_of(std::string_view code);

// Asks the crew centre for a fault of a booking (its `id`); the answer's `fault` record or
// nothing. May throw; every caller here turns a throw into "no fault".
using AskFault = std::function<std::optional<Json>(const tracking::BookingId& booking_id)>;
// Writes one line to the flight's log.
using Log = std::function<void(const std::string& line)>;
// Shows a dispatch message {from, text} to the pilot.
using Show = std::function<void(const Json& message)>;
// Saves the settings record after a change.
using Save = std::function<void()>;

namespace detail {
// Sends `value` to the fault's dataref; true only for an X-Plane connection, a known code
// and a packet that left. Never throws.
bool send(sim::Source& source, std::string_view code, float value);
}  // namespace detail

// The gate fault of the crew centre, shown to the pilot (logged, and shown when `show` is
// set); its code only when it was applied in the simulator.
std::optional<std::string> ask(const AskFault& gate_fault, const tracking::Booking& booking,
                               sim::Source& source, const Log& log, const Show& show);

// The live gate fault of this flight: a left-over one kept for a resumed flight, else a new
// one when `ask_now` (remembered under LIVE once applied). Without a settings record nothing
// is remembered.
std::optional<std::string> start(base::AppSettings* settings, const Save& save,
                                 const AskFault& gate_fault, const tracking::Booking& booking,
                                 sim::Source& source, const Log& log, const Show& show,
                                 bool ask_now, bool resume);

// The fault remembered for `drill`: re-applied and kept when a resumed flight of the same
// booking has it; otherwise repaired and forgotten (kept remembered when the repair could not
// reach the simulator, so a later flight repairs it).
std::optional<std::string> left_over(base::AppSettings* settings, const Save& save,
                                     base::settings::Drill drill, const tracking::Booking& booking,
                                     sim::Source& source, bool resume);

// The system fault of the crew centre, shown and logged; its code when applied (remembered
// under kSystemLive when there is a settings record).
std::optional<std::string> in_flight(base::AppSettings* settings, const Save& save,
                                     const AskFault& system_fault, const tracking::Booking& booking,
                                     sim::Source& source, const Log& log, const Show& show);

// Forgets the drill's fault when the settings hold a value for it, and saves.
void forget(base::AppSettings* settings, const Save& save, base::settings::Drill drill = kLive);

// Repairs the system of `code`; true when the repair reached the simulator (false without a
// code).
bool clear(sim::Source& source, const std::optional<std::string>& code);

// Repairs and forgets the drill's fault; a fault whose repair could not reach the simulator
// stays remembered. True when nothing is left remembered for the drill.
bool clear_and_forget(base::AppSettings* settings, const Save& save, base::settings::Drill drill,
                      sim::Source& source);

}  // namespace acars::flight::gate_fault
