#pragma once
// Aircraft profiles: which switch readings of an aircraft are trusted, where an add-on
// aircraft keeps its switches and flap lever, the written forms of an add-on variable name
// (which pick the channel that reads it), the built-in profiles, the cleaning of a proposal,
// and the matching of a profile to the aircraft in use with its application to every sample.
// Everything here is constant or a plain function without state, so any thread may call it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "acars/common/json.hpp"
#include "acars/tracking/aircraft_types.hpp"
#include "acars/tracking/snapshot.hpp"

namespace acars::aircraft {

using tracking::FieldId;
using tracking::Snapshot;

// Add-on variable values by variable name.
using AddonValues = std::map<std::string, double, std::less<>>;

// ---------------------------------------------------------------- name forms

// An FSUIPC offset: "0x", four hexadecimal digits, ":" and a type letter.
inline constexpr std::string_view kOffset = R"(0x[0-9A-Fa-f]{4}:[bcHhud])";
// An MSFS input event: "IE:" and 1 to 63 letters, digits, "_", "." or "-".
inline constexpr std::string_view kInputEvent = R"(IE:[A-Za-z0-9_.\-]{1,63})";
// An X-Plane dataref path, optionally one element of an array dataref.
inline constexpr std::string_view kDataref =
    R"([A-Za-z0-9_.\-]{1,40}(?:/[A-Za-z0-9_.\-]{1,60}){1,6}(?:\[[0-9]{1,3}\])?)";
// The rule every variable name of a profile passes: a plain name or a dataref.
inline constexpr std::string_view kLvarName = R"([A-Za-z0-9_:. \-]{1,120})";

// Where an FSUIPC offset name points and how it is read.
struct OffsetSpec {
  int offset = 0;
  // One of b (u8), c (s8), h (s16), H (u16), d (s32), u (u32).
  char type = 0;
  friend bool operator==(const OffsetSpec&, const OffsetSpec&) = default;
};

// Every test below takes any bytes; a missing name counts as empty text, which is no form.

// The offset and type letter when the whole name is an FSUIPC offset, else nothing.
std::optional<OffsetSpec> offset_spec(std::optional<std::string_view> name) noexcept;
// The event's name after "IE:" when the whole name is an input event, else nothing.
std::optional<std::string> input_event(std::optional<std::string_view> name);
// True when the whole name is an X-Plane dataref path.
bool is_dataref(std::optional<std::string_view> name);
// True when the name passes the general rule (a plain name of 1 to 120 characters or a dataref).
bool is_lvar_name(std::optional<std::string_view> name);

// The general rule tests of a flap position name, an event name and an X-Plane command path.
inline constexpr std::string_view kLabel = R"([A-Za-z0-9+/ .\-]{1,8})";
inline constexpr std::string_view kEventName = R"([A-Za-z0-9_.:#\-]{2,80})";
inline constexpr std::string_view kCommandName =
    R"([A-Za-z0-9_.\-]{1,40}(?:/[A-Za-z0-9_.\-]{1,80}){1,6})";

// ---------------------------------------------------------------- the record

// One switch that teaching covers: its key (the sample field of the simulator's own
// reading) and its label in English.
struct SwitchKey {
  FieldId key;
  std::string_view label;
};
// The 11 switches, in the order of every list shown to the pilot.
inline constexpr std::array<SwitchKey, 11> kSwitches = {{
    {FieldId::beacon, "Beacon"},
    {FieldId::strobes, "Strobe lights"},
    {FieldId::landing_lights, "Landing lights"},
    {FieldId::nav_lights, "Nav lights"},
    {FieldId::taxi_lights, "Taxi lights"},
    {FieldId::pitot_heat, "Pitot heat"},
    {FieldId::seatbelts, "Seat belt sign"},
    {FieldId::transponder, "Transponder (standby, then on)"},
    {FieldId::parking_brake, "Parking brake"},
    {FieldId::spoilers_armed, "Ground spoilers (arm, then disarm)"},
    {FieldId::gear_down, "Gear lever (only on the ground with the gear pinned, or skip)"},
}};
// Switches with a third position, "auto", between off and on.
inline constexpr std::array<FieldId, 3> kAutoSwitches = {FieldId::strobes, FieldId::seatbelts,
                                                         FieldId::transponder};
// Readings a profile may read but teaching never searches for.
inline constexpr std::array<FieldId, 11> kShownOnly = {
    FieldId::eng_anti_ice,  FieldId::wing_anti_ice, FieldId::autobrake_on, FieldId::apu_bleed,
    FieldId::packs,         FieldId::fuel_pumps,    FieldId::doors_open,   FieldId::eng_start,
    FieldId::altimeter_std, FieldId::tcas_on,       FieldId::no_smoking};
// Readings a profile may read beside the 11 switches.
inline constexpr std::array<FieldId, 17> kLearnedReadings = {
    FieldId::ap_on,        FieldId::at_on,          FieldId::apu_running,   FieldId::logo_lights,
    FieldId::wing_lights,  FieldId::turnoff_lights, FieldId::eng_anti_ice,  FieldId::wing_anti_ice,
    FieldId::autobrake_on, FieldId::apu_bleed,      FieldId::packs,         FieldId::fuel_pumps,
    FieldId::doors_open,   FieldId::eng_start,      FieldId::altimeter_std, FieldId::tcas_on,
    FieldId::no_smoking};
// In a set of covered readings: the flap lever is known.
inline constexpr std::string_view kFlapsKnown = "flaps";
inline constexpr FieldId kFlapLever = FieldId::flaps;
// The simulator codes a profile may be bound to.
inline constexpr std::array<std::string_view, 3> kSims = {"msfs", "fsuipc", "xplane"};
// The most flap positions kept.
inline constexpr std::size_t kMaxFlaps = 12;
// The most cockpit entries looked at.
inline constexpr std::size_t kMaxCockpit = 300;
// Prefixes (lower case) no cockpit name or write argument may begin with.
inline constexpr std::array<std::string_view, 12> kBlocked = {
    "sim/operation/", "sim/replay/", "sim/version/", "exit",      "quit",        "pause",
    "sim_rate",       "slew",        "reload",       "situation", "flight_load", "flight_save"};

// True for one of the 11 switch keys.
bool is_switch(FieldId key) noexcept;
// True for a switch key or a learned reading: the keys a variable entry may have.
bool is_reading_key(FieldId key) noexcept;
// The reading key of a record key; nothing for a name that is neither.
std::optional<FieldId> reading_key(std::string_view name) noexcept;
// The record key of a reading ("beacon").
std::string_view key_name(FieldId key) noexcept;
// A switch's label in the current language; the key's name for anything else.
std::string switch_label(FieldId key);

// An add-on variable that reads one switch or learned reading.
struct VariableEntry {
  std::string name;
  double off = 0.0;
  double on = 1.0;
  // The value in the auto position (auto switches only).
  std::optional<double> auto_value;
  friend bool operator==(const VariableEntry&, const VariableEntry&) = default;
};
// The entry as the profile file and the proposals write it.
Json entry_json(const VariableEntry& e);

// A flap lever position: the simulator's lever ratio there and the name printed on it.
struct FlapPosition {
  double at = 0.0;
  std::string label;
  friend bool operator==(const FlapPosition&, const FlapPosition&) = default;
};

// One position of a flap variable: the variable's value there and its name.
struct FlapStop {
  double value = 0.0;
  std::string label;
  friend bool operator==(const FlapStop&, const FlapStop&) = default;
};

// An add-on variable that tells the flap lever position; its values run strictly up or down.
struct FlapVariable {
  std::string name;
  std::vector<FlapStop> positions;
  friend bool operator==(const FlapVariable&, const FlapVariable&) = default;
};

// One extra item the shared cockpit keeps in step.
struct CockpitEntry {
  std::string name;
  std::string label;
  double tol = 0.0;
  // The write method and its arguments ("simvar", "dataref", "event", "toggle", ...).
  std::vector<std::string> write;
  // Both set when the entry gives a bound; a bound not given is -1e9 or 1e9.
  std::optional<double> low;
  std::optional<double> high;
  friend bool operator==(const CockpitEntry&, const CockpitEntry&) = default;
};

// How to read the switches and flap lever of one aircraft.
struct AircraftProfile {
  std::string title;
  // Lower-case text looked for, as it stands, in the normalised aircraft title.
  std::string pattern;
  // The ICAO type the profile is for; empty for any type.
  std::string icao;
  // "msfs", "fsuipc", "xplane", or empty for any simulator.
  std::string sim;
  // Empty, or at least 2 positions ascending by `at`.
  std::vector<FlapPosition> flaps;
  // true: the simulator's own reading is right; false: it is wrong or absent.
  std::map<FieldId, bool> switches;
  std::map<FieldId, VariableEntry> lvars;
  std::optional<FlapVariable> flap_lvar;
  bool built_in = false;
  std::vector<CockpitEntry> cockpit;
  friend bool operator==(const AircraftProfile&, const AircraftProfile&) = default;
};

// The record form: title, pattern, icao, sim, flaps, switches, then lvars and flap_lvar
// when set, built_in when true and cockpit when not empty.
Json to_json(const AircraftProfile& profile);
// A profile as the crew centre sends it: fields of the wrong kind count as absent, variable
// entries, the flap variable and cockpit entries that fail their checks (names included) are
// left out. Anything that is not a record gives nothing.
std::optional<AircraftProfile> read_profile(const Json& record);
// read_profile of every element of a list; what is not a profile is dropped.
std::vector<AircraftProfile> read_profiles(const Json& list);

// The 15 profiles built into the program.
const std::vector<AircraftProfile>& built_in_profiles();

// ---------------------------------------------------------------- variable names of a profile

// The sorted variable names of a profile, without repeats: its `lvars` entries and its
// `flap_lvar`; empty for nothing.
std::vector<std::string> lvar_names(const AircraftProfile& profile);
std::vector<std::string> lvar_names(const AircraftProfile* profile);
// True when any variable of the profile is an FSUIPC offset.
bool reads_offsets(const AircraftProfile* profile);
// True when any variable of the profile is an input event.
bool reads_inputs(const AircraftProfile* profile);

// ---------------------------------------------------------------- cleaning

// The value as text, lower case, white space made single, trimmed, cut to 80 characters;
// empty when fewer than 3 characters are left.
std::string clean_pattern(const Json& value);
// A proposal checked before it is sent; throws BadValue "not a profile", "the aircraft's
// name is missing" or "record at least two flap positions or one switch".
AircraftProfile clean(const Json& proposal);
// The valid variable entries of a map; anything else gives none.
std::map<FieldId, VariableEntry> clean_lvars(const Json& value);
// A valid flap variable, or nothing.
std::optional<FlapVariable> clean_flap_lvar(const Json& value);
// The valid cockpit entries among the first 300 elements of a list (the first of a name wins).
std::vector<CockpitEntry> clean_cockpit(const Json& value);

// ---------------------------------------------------------------- matching

// An ICAO code that counts as another (A380 as A388).
struct SameType {
  std::string_view code;
  std::string_view as;
};
inline constexpr std::array<SameType, 1> kSameType = {{{"A380", "A388"}}};
// Switches that are on in flight: a value exactly between off and on reads as on (or auto).
inline constexpr std::array<FieldId, 4> kOnInTheAir = {FieldId::beacon, FieldId::strobes,
                                                       FieldId::nav_lights, FieldId::transponder};

// `title` lower case with runs of white space made one space, ends trimmed.
std::string normal_title(std::string_view title);

// The best matching profile of the list (longest pattern, the first on a tie), or nothing.
// `sim`: the simulator code ("msfs", "fsuipc", "p3d", "xplane", "infinite" or empty);
// nothing means unknown. `inputs`: whether the source reads input events; unknown means
// "the code is msfs". A pattern is plain text that must occur in the normalised title.
const AircraftProfile* match(const std::vector<AircraftProfile>& profiles,
                             std::optional<std::string_view> title,
                             std::optional<std::string_view> icao = std::nullopt,
                             std::optional<std::string_view> sim = std::nullopt,
                             std::optional<bool> inputs = std::nullopt);
// The best matching crew-centre profile merged with every other match and the best
// built-in profile, each adding only what the ones before lack; nothing when none fits.
std::optional<AircraftProfile> complete(const std::vector<AircraftProfile>& profiles,
                                        std::optional<std::string_view> title,
                                        std::optional<std::string_view> icao = std::nullopt,
                                        std::optional<std::string_view> sim = std::nullopt,
                                        std::optional<bool> inputs = std::nullopt);
// The readings the profile has a variable or a mark for, plus the flap lever when it has
// flap positions or a flap variable; empty for nothing.
std::set<FieldId> covered(const AircraftProfile* profile);
// True when a switch or the flap lever is still unknown (the type's own lever counts).
bool missing(const AircraftProfile* profile, std::optional<std::string_view> title = std::nullopt,
             std::optional<std::string_view> icao = std::nullopt);

// ---------------------------------------------------------------- application

// Whether the value may belong to the variable (within one span of its known values).
bool lvar_plausible(const VariableEntry& entry, std::optional<double> value) noexcept;
bool lvar_plausible(const FlapVariable& entry, std::optional<double> value) noexcept;
// "off", "on" or "auto": the nearest known value; a value exactly between off and on of an
// entry without auto reads as on (auto for the auto switches) for kOnInTheAir switches.
std::string_view lvar_position(const VariableEntry& entry, double value,
                               std::optional<FieldId> key = std::nullopt) noexcept;
// Reading key to true, false or nothing (a transponder in auto on the ground), for every
// variable entry whose variable has a plausible value.
std::map<FieldId, std::optional<bool>> lvar_switches(const AircraftProfile& profile,
                                                     const AddonValues& values,
                                                     std::optional<bool> on_ground = std::nullopt);
// The index of the position nearest the lever ratio (the lower on a tie); nothing without a
// ratio or with fewer than 2 positions.
std::optional<std::size_t> flap_detent(const std::vector<FlapPosition>& positions,
                                       std::optional<double> ratio) noexcept;
// The sample corrected by the profile and the add-on values; unchanged without a profile.
Snapshot apply(Snapshot sample, const AircraftProfile* profile,
               const AddonValues* values = nullptr);

// Fields blanked by `untaught`, title words of aircraft whose simulator reports them
// falsely, and the fields the simulator reads right for some of those.
inline constexpr std::array<FieldId, 8> kUntaughtUnknown = {
    FieldId::beacon,      FieldId::strobes,    FieldId::landing_lights, FieldId::nav_lights,
    FieldId::taxi_lights, FieldId::pitot_heat, FieldId::transponder,    FieldId::transponder_mode};
inline constexpr std::array<std::string_view, 2> kReadsOwnSwitches = {"a320neo v2", "fenix"};
struct ReadsRight {
  std::string_view word;
  std::array<FieldId, 2> fields;
};
inline constexpr std::array<ReadsRight, 1> kSimReadsRight = {
    {{"a320neo v2", {FieldId::transponder, FieldId::transponder_mode}}}};
// The sample with the switch readings of aircraft that report them falsely blanked.
Snapshot untaught(Snapshot sample, std::optional<std::string_view> title);

// ---------------------------------------------------------------- not-measured readings

inline constexpr std::array<FieldId, 4> kLights = {FieldId::landing_lights, FieldId::strobes,
                                                   FieldId::nav_lights, FieldId::taxi_lights};
inline constexpr std::array<FieldId, 6> kAutopilot = {FieldId::ap_on,     FieldId::at_on,
                                                      FieldId::ap_alt_ft, FieldId::ap_hdg,
                                                      FieldId::ap_spd_kt, FieldId::ap_vs_fpm};
inline constexpr std::array<FieldId, 5> kNav1 = {
    FieldId::nav1_mhz, FieldId::nav1_loc, FieldId::nav1_gs, FieldId::loc_dots, FieldId::gs_dots};
extern const std::array<std::string_view, 29> kNoBeaconTitles;
extern const std::array<std::string_view, 17> kNoBeaconTypes;
extern const std::array<std::string_view, 30> kOwnSystems;

// One rule of readings that an aircraft and simulator do not measure.
struct NotMeasuredRule {
  std::vector<FieldId> readings;
  std::vector<std::string_view> titles;
  std::vector<std::string_view> types;
  // Empty: every simulator.
  std::vector<std::string_view> sims;
};
// The 18 rules.
const std::vector<NotMeasuredRule>& not_measured_rules();

// The speedbrake approach tables (the tracker reads them).
inline constexpr const auto& kSpeedbrakeApproachTypes = tracking::kSpeedbrakeTypes;
inline constexpr const auto& kSpeedbrakeApproachTitles = tracking::kSpeedbrakeWords;

// The pattern that finds any of the words (literally) at a word boundary, not followed by a
// digit, in a normalised title.
std::string title_words_pattern(const std::vector<std::string_view>& words);

// The readings the rules say are not measured for this title, type and simulator.
std::set<FieldId> not_measured(std::optional<std::string_view> title,
                               std::optional<std::string_view> icao = std::nullopt,
                               std::optional<std::string_view> sim = std::nullopt);
// The sample with the not-measured readings blanked, unless the approved profile reads them.
Snapshot unmeasured(Snapshot sample, std::optional<std::string_view> title,
                    const AircraftProfile* approved = nullptr,
                    std::optional<std::string_view> sim = std::nullopt,
                    std::optional<std::string_view> icao = std::nullopt);

// ---------------------------------------------------------------- the flight loop's seam

// What the flight loop's source wrapper asks of the profiles on every sample; a test may
// put its own in. Every operation answers; none throws for outside data.
class ProfileRules {
 public:
  virtual ~ProfileRules() = default;

  virtual std::optional<AircraftProfile> match(const std::vector<AircraftProfile>& profiles,
                                               std::string_view title, std::string_view icao,
                                               std::string_view sim_code,
                                               bool input_events) const = 0;
  virtual std::optional<AircraftProfile> complete(const std::vector<AircraftProfile>& profiles,
                                                  std::string_view title, std::string_view icao,
                                                  std::string_view sim_code,
                                                  bool input_events) const = 0;
  virtual Snapshot untaught(Snapshot sample, std::string_view title) const = 0;
  virtual Snapshot apply(Snapshot sample, const AircraftProfile* profile,
                         const AddonValues* values) const = 0;
  virtual Snapshot unmeasured(Snapshot sample, std::string_view title,
                              const AircraftProfile* approved, std::string_view sim_code,
                              std::string_view icao) const = 0;
};

// The rules of this module; an empty ICAO code counts as none.
class StandardRules final : public ProfileRules {
 public:
  std::optional<AircraftProfile> match(const std::vector<AircraftProfile>& profiles,
                                       std::string_view title, std::string_view icao,
                                       std::string_view sim_code, bool input_events) const override;
  std::optional<AircraftProfile> complete(const std::vector<AircraftProfile>& profiles,
                                          std::string_view title, std::string_view icao,
                                          std::string_view sim_code,
                                          bool input_events) const override;
  Snapshot untaught(Snapshot sample, std::string_view title) const override;
  Snapshot apply(Snapshot sample, const AircraftProfile* profile,
                 const AddonValues* values) const override;
  Snapshot unmeasured(Snapshot sample, std::string_view title, const AircraftProfile* approved,
                      std::string_view sim_code, std::string_view icao) const override;
};

// Profile rules that know no profiles: nothing matches and every sample passes unchanged.
class NoProfileRules final : public ProfileRules {
 public:
  std::optional<AircraftProfile> match(const std::vector<AircraftProfile>&, std::string_view,
                                       std::string_view, std::string_view, bool) const override {
    return std::nullopt;
  }
  std::optional<AircraftProfile> complete(const std::vector<AircraftProfile>&, std::string_view,
                                          std::string_view, std::string_view, bool) const override {
    return std::nullopt;
  }
  Snapshot untaught(Snapshot sample, std::string_view) const override { return sample; }
  Snapshot apply(Snapshot sample, const AircraftProfile*, const AddonValues*) const override {
    return sample;
  }
  Snapshot unmeasured(Snapshot sample, std::string_view, const AircraftProfile*, std::string_view,
                      std::string_view) const override {
    return sample;
  }
};

}  // namespace acars::aircraft
