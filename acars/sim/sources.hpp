#pragma once
// The contract every simulator source keeps, its optional capability groups, the
// simulator codes, the value conversions all sources share, and the demo flight.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "acars/common/clock.hpp"
#include "acars/common/json.hpp"
#include "acars/sim/kind.hpp"
#include "acars/tracking/booking.hpp"
#include "acars/tracking/snapshot.hpp"

namespace acars::sim {

using tracking::Snapshot;

// ---- capabilities ----

// The most add-on variables a source watches at once.
inline constexpr std::size_t kMaxAddon = 64;

// The names `capabilities` answers with.
namespace capability {
inline constexpr std::string_view kAddonVariables = "addon_variables";
inline constexpr std::string_view kProfileVariables = "profile_variables";
inline constexpr std::string_view kInputEventListing = "input_event_listing";
inline constexpr std::string_view kXplaneLink = "xplane_link";
inline constexpr std::string_view kFsuipcLink = "fsuipc_link";
inline constexpr std::string_view kSimconnectLink = "simconnect_link";
}  // namespace capability

using Capabilities = std::set<std::string, std::less<>>;

// Add-on variables (L-vars, datarefs, offsets, input events) a source can watch.
class AddonVariables {
 public:
  virtual ~AddonVariables() = default;
  // Watches `names` (forms the source cannot read are ignored); true when any are watched.
  virtual bool watch_lvars(const std::vector<std::string>& names) = 0;
  // The watched names whose value has been non-zero at least once, with their values.
  virtual std::map<std::string, double> lvar_values() = 0;
  // The latest value of every watched name that has answered.
  virtual std::map<std::string, double> addon_values() = 0;
  // Whether this source can read add-on variables at all.
  virtual bool reads_lvars() = 0;
  // The names the simulator turned down.
  virtual std::vector<std::string> lvars_refused() = 0;
  // The watched names in subscription order (X-Plane and FSUIPC; empty elsewhere).
  virtual std::vector<std::string> addon() = 0;
};

// Watching an aircraft profile's names ahead of the others.
class ProfileVariables {
 public:
  virtual ~ProfileVariables() = default;
  // Watches `names` first, keeping other watched names behind them; true when any are watched.
  virtual bool watch_profile(const std::vector<std::string>& names) = 0;
};

// Listing and learning the simulator's input events.
class InputEventListing {
 public:
  virtual ~InputEventListing() = default;
  // Adds `names` to the names to learn; gives those that will be read.
  virtual std::vector<std::string> learn_inputs(const std::vector<std::string>& names) = 0;
  // Asks for a listing of the input events (answered later through input_events).
  virtual void list_input_events() = 0;
  // The listed input events as "IE:" names; nullopt while no listing is complete.
  virtual std::optional<std::vector<std::string>> input_events() = 0;
};

// The X-Plane source's socket and address (xplane_link.hpp).
class XplaneLink;

// Declared by the FSUIPC and SimConnect units.
class FsuipcClient;
class Health;
class Block;

// The FSUIPC source's open link.
class FsuipcLink {
 public:
  virtual ~FsuipcLink() = default;
  // The open FSUIPC client (with `fs_version` and `write`).
  virtual FsuipcClient& ipc() = 0;
  // The second client compared with it; nullptr when there is none.
  virtual FsuipcClient* backup() = 0;
  // The link's statistics, kept across reconnections.
  virtual Health& health() = 0;
};

// The MSFS source's SimConnect view of the user aircraft.
class SimconnectView {
 public:
  virtual ~SimconnectView() = default;
  // `aq`: the SimConnect block.
  virtual Block& aq() = 0;
};

// ---- the source contract ----

// One simulator connection (or a wrapper around one), opened by its constructor, read by
// one thread at a time and closed once. A source offers a capability exactly when its
// accessor gives an object; `capabilities` is derived from the accessors, so the two agree.
class Source {
 public:
  virtual ~Source() = default;
  // One sample of the simulator now; nullopt when there is no usable sample this tick.
  // May throw ConnectionFailure with a message for the pilot.
  virtual std::optional<Snapshot> read() = 0;
  // Ends the connection and releases its resources; callers call it once and ignore failures.
  virtual void close() = 0;
  // Which simulator this reads: a kSimNames code.
  virtual std::string simulator_code() const = 0;

  // The optional operation groups; nullptr when the source does not offer one.
  virtual AddonVariables* addon_variables() { return nullptr; }
  virtual ProfileVariables* profile_variables() { return nullptr; }
  virtual InputEventListing* input_event_listing() { return nullptr; }
  virtual XplaneLink* xplane_link() { return nullptr; }
  virtual FsuipcLink* fsuipc_link() { return nullptr; }
  virtual SimconnectView* simconnect_view() { return nullptr; }

  // The source this one wraps; nullptr for a simulator connection itself.
  virtual Source* wrapped() { return nullptr; }

  // The names of the capability groups whose accessor gives an object.
  Capabilities capabilities();
  // Whether `capabilities` holds `name`.
  bool has(std::string_view name);
};

// A source around another one: every operation and capability is the inner source's
// until a subclass overrides it (typically `read`, sometimes `close`).
class SourceWrapper : public Source {
 public:
  // Takes the inner source; throws BadValue when it is null.
  explicit SourceWrapper(std::shared_ptr<Source> inner);

  std::optional<Snapshot> read() override;
  void close() override;
  std::string simulator_code() const override;
  AddonVariables* addon_variables() override;
  ProfileVariables* profile_variables() override;
  InputEventListing* input_event_listing() override;
  XplaneLink* xplane_link() override;
  FsuipcLink* fsuipc_link() override;
  SimconnectView* simconnect_view() override;
  Source* wrapped() override;

  // The wrapped source.
  Source& inner() const { return *inner_; }
  const std::shared_ptr<Source>& inner_ptr() const { return inner_; }

 private:
  std::shared_ptr<Source> inner_;
};

// ---- simulator codes ----

// The simulators and the names the pilot sees (shown as they stand, never translated); a
// simulator's code is its sim_text.
inline constexpr std::array<std::pair<SimKind, std::string_view>, 5> kSimNames{{
    {SimKind::kFsuipc, "FSUIPC"},
    {SimKind::kMsfs, "MSFS"},
    {SimKind::kXplane, "X-Plane"},
    {SimKind::kInfinite, "Infinite Flight"},
    {SimKind::kDemo, "Demo flight"},
}};
// The display name of `code`; nullopt for an unknown code.
std::optional<std::string_view> sim_name(std::string_view code) noexcept;
// The code of display name `name`; nullopt for an unknown name.
std::optional<std::string_view> sim_code_of_name(std::string_view name) noexcept;

// ---- shared constants ----

inline constexpr double kKgPerLb = 0.45359237;
// APU rpm fraction counted as running.
inline constexpr double kApuRunning = 0.95;
// Reverser deployment in percent counted as out.
inline constexpr double kReverseOutPct = 10.0;
// Door open ratio above which a door counts as open.
inline constexpr double kDoorOpen = 0.1;
inline constexpr double kHydraulicsUpPsi = 1000.0;
// Full-scale localiser and glide-slope deflection in dots.
inline constexpr double kNeedleDots = 2.0;
// Seconds between reads of the aircraft's title, model and registration.
inline constexpr double kAircraftEvery = 10;
// The most characters of an aircraft title a source gives.
inline constexpr std::size_t kTitleChars = 128;
// The MSFS camera state of a replay.
inline constexpr int kMsfsReplayCamera = 15;
// Types that a heavy airframe turns into the stretched type.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kA321Sized{{
    {"A20N", "A21N"},
    {"A320", "A321"},
}};
// Maximum weight above which by_size gives the stretched type.
inline constexpr double kA321MinKg = 82000;
// Gross weight above which the FSUIPC source gives the stretched type.
inline constexpr double kA320MaxKg = 81000;

// ---- transponder modes ----

using ModeEntry = std::pair<int, std::string_view>;
using ModeTable = std::span<const ModeEntry>;

// SimConnect and FSUIPC transponder modes.
inline constexpr std::array<ModeEntry, 6> kXpdrModes{{
    {0, "off"},
    {1, "standby"},
    {2, "test"},
    {3, "on"},
    {4, "alt"},
    {5, "ground"},
}};
// X-Plane transponder modes.
inline constexpr std::array<ModeEntry, 8> kXplaneXpdrModes{{
    {0, "off"},
    {1, "standby"},
    {2, "on"},
    {3, "alt"},
    {4, "test"},
    {5, "ground"},
    {6, "ta"},
    {7, "tara"},
}};
// X-Plane modes in which the transponder counts as on.
inline constexpr std::array<int, 4> kXplaneXpdrOn{2, 3, 6, 7};
// The X-Plane mode reported as neither on nor off (ground).
inline constexpr int kXplaneXpdrUnjudged = 5;

// ---- value conversions (pure; bad input gives nullopt, never an exception) ----

// Radians as degrees.
double degrees(double radians) noexcept;
// Degrees reduced to 0 up to 360, exclusive.
double compass(double deg) noexcept;
// Seconds since 1970-01-01 UTC of the simulator's clock; nullopt unless all three are given,
// 1900 <= year <= 2200, 1 <= day of year <= 366 and 0 <= seconds < 86401.
std::optional<double> sim_utc(std::optional<double> year, std::optional<double> day_of_year,
                              std::optional<double> seconds_of_day) noexcept;
// A radio frequency in MHz from a 16-bit BCD word over `base_mhz` (2345 hex over 100 gives
// 123.45); nullopt when missing, not above 0 or not decimal digits.
std::optional<double> bcd_mhz(std::optional<double> value, double base_mhz) noexcept;
// The squawk from a 16-bit BCD word (7000 hex gives "7000"); nullopt when missing, 0 or
// any digit outside 0-7.
std::optional<std::string> squawk_bcd(std::optional<double> value);
// The mode word of a transponder mode number, rounded half to even, from `table`.
std::optional<std::string_view> xpdr_mode(std::optional<double> value,
                                          ModeTable table = kXpdrModes) noexcept;
// The squawk from a plain decimal number (57 gives "0057"); nullopt when missing, 0, not four
// characters or any digit outside 0-7.
std::optional<std::string> squawk_digits(std::optional<double> value);
// The ICAO type designator in a model string, ATC type or title ("ATCCOM.AC_MODEL_A320.0.TEXT"
// gives A320, "$$:B738" gives B738, "b38m" gives B38M); nullopt when none is found.
std::optional<std::string> aircraft_icao(std::optional<std::string_view> text);
// The stretched type of kA321Sized for A20N or A320 when the maximum weight is above
// kA321MinKg; else `type` unchanged.
std::string by_size(std::string_view type, std::optional<double> max_weight_kg);

// The conversions the sources share among themselves.
namespace detail {

// On at 0.5 or more, off below; nothing stays nothing.
std::optional<bool> flag(std::optional<double> value) noexcept;
// A finite number; nullopt when missing, infinite or not a number.
std::optional<double> number(std::optional<double> value) noexcept;
std::optional<double> number(double value) noexcept;
// A finite number from a record value: a number, a flag (1 or 0) or a text that reads as
// a number (blanks around it allowed); nullopt for anything else.
std::optional<double> number(const Json& value) noexcept;
// The number rounded to one decimal when it lies within 800..1100 hPa inclusive.
std::optional<double> hpa(std::optional<double> value) noexcept;
// Text from a simulator string: trimmed of white space, an empty text gives nullopt.
std::optional<std::string> text(const std::optional<std::string>& text);
// Text from a simulator byte string: cut at the first NUL, read as Latin-1, trimmed;
// an empty text gives nullopt.
std::optional<std::string> text(std::span<const std::uint8_t> bytes);

// Landing lights from X-Plane readings `landing_lights` and `landing_lights_0` to
// `landing_lights_15`: on when any present value is 0.5 or more, off when some are present and none
// is, else nullopt.
template <class Map>
std::optional<bool> landing_lights(const Map& readings) {
  bool present = false;
  auto look = [&](const std::string& key) {
    auto it = readings.find(key);
    if (it == readings.end()) return false;
    present = true;
    return static_cast<double>(it->second) >= 0.5;
  };
  bool on = look("landing_lights");
  for (int i = 0; i < 16; ++i) on = look("landing_lights_" + std::to_string(i)) || on;
  if (!present) return std::nullopt;
  return on;
}

}  // namespace detail

// ---- the demo flight ----

// The flight plan a DemoSource fixes at construction (simulated seconds, feet, ft/min).
struct DemoPlan {
  double distance_nm = 0;
  double air_s = 0;  // from lift-off to touchdown
  double cruise_ft = 0;
  double fuel_start_kg = 0;  // at the gate before departure
  double burn_kg_s = 0;
  double flare_s = 0;           // the last seconds before touchdown, sunk at the landing rate
  double landing_rate_fpm = 0;  // negative
  double takeoff_s = 0;         // lift-off, from the start
  double landing_s = 0;         // touchdown, from the start
  double parked_s = 0;          // parked at the gate, from the start
  double groundspeed_kt = 0;
  double heading = 0;
  double dep_lat = 0, dep_lon = 0, arr_lat = 0, arr_lon = 0;
  std::optional<std::string> type;
  // Around the lift-off and the touchdown (takeoff_s and landing_s ± slow_half_s) simulated time
  // runs at slow_rate seconds per real second, so that samples of the caller's interval meet the
  // touchdown within the tracker's freshness limit, and the lift-off while the fuel read still
  // is the take-off fuel, whatever the speed-up and however late a tick comes.
  double slow_rate = 0;
  double slow_half_s = 0;
  // The most real seconds one read moves the flight on: a reader back later than that (a stall,
  // a long set-up between two reads) finds the flight where it left it, not phases further on.
  double longest_tick_s = 0;
};

inline constexpr double kDemoPreflightS = 120;
inline constexpr double kDemoTaxiOutS = 300;
inline constexpr double kDemoTaxiInS = 240;
inline constexpr double kDemoClimbFpm = 2200;
inline constexpr double kDemoDescentFpm = 1800;
inline constexpr double kDemoFuelAtGateKg = 2000;
// The largest speed-up a demo flight is flown at: up to it, samples half a second apart always
// meet the taxi out (300 simulated seconds); beyond it whole phases can pass unseen.
inline constexpr double kDemoSpeedupMax = 600;

// A source that flies the booked route by itself in compressed time; needs no simulator.
class DemoSource final : public Source {
 public:
  // Plans the flight of `booking` (uses `departure` and `arrival` with `lat` and `lon`,
  // `distance_nm`, `block_minutes` and the optional `aircraft` `type`). `speedup` is simulated
  // seconds per real second, `landing_rate_fpm` the touchdown rate (always a descent),
  // `sample_interval_s` the caller's sampling interval (it only widens the flare). Throws
  // MissingKey when a used key is missing and WrongType when one is not a number.
  explicit DemoSource(const tracking::Booking& booking, double speedup = 60,
                      double landing_rate_fpm = -160, double sample_interval_s = 0.5,
                      std::shared_ptr<Clock> clock = SystemClock::shared());
  explicit DemoSource(const Json& booking, double speedup = 60, double landing_rate_fpm = -160,
                      double sample_interval_s = 0.5,
                      std::shared_ptr<Clock> clock = SystemClock::shared());

  // The aircraft now; never nullopt. The flight starts at the first read, so a high speed-up
  // never skips the gate, and runs with the clock between reads up to the plan's longest tick.
  // After parking it keeps giving the parked aircraft.
  std::optional<Snapshot> read() override;
  // Does nothing.
  void close() override {}
  std::string simulator_code() const override { return "demo"; }

  // The plan fixed at construction.
  const DemoPlan& plan() const noexcept { return plan_; }
  // The sample at simulated time `t_s` (what read gives when that much simulated time passed).
  Snapshot at(double t_s) const;
  // The simulated seconds `real_s` real seconds of reading after the first read.
  double simulated_s(double real_s) const noexcept;

 private:
  // Writes the sample at `t_s` into a default-made `s`.
  void fill(Snapshot& s, double t_s) const;

  DemoPlan plan_;
  double speedup_;
  std::shared_ptr<Clock> clock_;
  std::optional<double> last_read_;
  double flown_s_ = 0;  // real seconds of reading, each read's share capped
};

}  // namespace acars::sim
