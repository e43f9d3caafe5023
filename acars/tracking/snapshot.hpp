#pragma once
// The record of one simulator sample. Every field is declared once, in the list
// below; the struct, the JSON form, the saved state and the recording all follow it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acars/common/json.hpp"

namespace acars::tracking {

// X(name, type, presence), in the declared order.
// type: REAL double, FLAG bool, TEXT string, INT int64, FLAGS/TEXTS/REALS lists of those.
// presence: REQ always holds a value, OPT empty when not reported, DEF a flag defaulting to false.
// fuel_kg is the exception among REQ: not-a-number when not reported, null or absent in JSON.
#define ACARS_SNAPSHOT_FIELDS(X)   \
  X(t, REAL, REQ)                  \
  X(lat, REAL, REQ)                \
  X(lon, REAL, REQ)                \
  X(altitude_ft, REAL, REQ)        \
  X(groundspeed_kt, REAL, REQ)     \
  X(heading, REAL, REQ)            \
  X(vs_fpm, REAL, REQ)             \
  X(on_ground, FLAG, REQ)          \
  X(fuel_kg, REAL, REQ)            \
  X(engines_running, FLAG, REQ)    \
  X(parking_brake, FLAG, REQ)      \
  X(g_force, REAL, OPT)            \
  X(pitch_deg, REAL, OPT)          \
  X(ias_kt, REAL, OPT)             \
  X(gear_down, FLAG, OPT)          \
  X(flaps, REAL, OPT)              \
  X(landing_lights, FLAG, OPT)     \
  X(beacon, FLAG, OPT)             \
  X(strobes, FLAG, OPT)            \
  X(strobes_mode, TEXT, OPT)       \
  X(seatbelts, FLAG, OPT)          \
  X(seatbelts_mode, TEXT, OPT)     \
  X(touchdown_vs_fpm, REAL, OPT)   \
  X(touchdown_vs_exact, FLAG, DEF) \
  X(pressure_alt_ft, REAL, OPT)    \
  X(agl_ft, REAL, OPT)             \
  X(stall_warning, FLAG, OPT)      \
  X(overspeed_warning, FLAG, OPT)  \
  X(flaps_overspeed, FLAG, OPT)    \
  X(gear_overspeed, FLAG, OPT)     \
  X(bank_deg, REAL, OPT)           \
  X(sim_rate, REAL, OPT)           \
  X(slew, FLAG, OPT)               \
  X(paused, FLAG, OPT)             \
  X(placed, FLAG, DEF)             \
  X(crashed, FLAG, OPT)            \
  X(spoilers_armed, FLAG, OPT)     \
  X(spoilers_arm_heard, FLAG, OPT) \
  X(spoilers, REAL, OPT)           \
  X(unlimited_fuel, FLAG, OPT)     \
  X(aircraft_title, TEXT, OPT)     \
  X(aircraft_icao, TEXT, OPT)      \
  X(aircraft_reg, TEXT, OPT)       \
  X(aircraft_livery, TEXT, OPT)    \
  X(engines, FLAGS, OPT)           \
  X(flaps_index, INT, OPT)         \
  X(flaps_positions, INT, OPT)     \
  X(flaps_names, TEXTS, OPT)       \
  X(flaps_te, REAL, OPT)           \
  X(nav_lights, FLAG, OPT)         \
  X(taxi_lights, FLAG, OPT)        \
  X(pitot_heat, FLAG, OPT)         \
  X(transponder, FLAG, OPT)        \
  X(squawk, TEXT, OPT)             \
  X(transponder_mode, TEXT, OPT)   \
  X(ready, FLAG, OPT)              \
  X(weight_kg, REAL, OPT)          \
  X(heading_mag, REAL, OPT)        \
  X(apu_running, FLAG, OPT)        \
  X(vs_unsure, FLAG, DEF)          \
  X(sim_td_pitch_deg, REAL, OPT)   \
  X(sim_td_bank_deg, REAL, OPT)    \
  X(sim_td_lat, REAL, OPT)         \
  X(sim_td_lon, REAL, OPT)         \
  X(sim_td_g, REAL, OPT)           \
  X(wind_dir, REAL, OPT)           \
  X(wind_kt, REAL, OPT)            \
  X(altimeter_hpa, REAL, OPT)      \
  X(altimeter_std, FLAG, OPT)      \
  X(tas_kt, REAL, OPT)             \
  X(mach, REAL, OPT)               \
  X(oat_c, REAL, OPT)              \
  X(visibility_m, REAL, OPT)       \
  X(in_cloud, FLAG, OPT)           \
  X(precip, TEXT, OPT)             \
  X(ice, REAL, OPT)                \
  X(anti_ice, FLAG, OPT)           \
  X(windshield_heat, FLAG, OPT)    \
  X(sim_utc, REAL, OPT)            \
  X(n1, REALS, OPT)                \
  X(egt_c, REALS, OPT)             \
  X(reversers, FLAG, OPT)          \
  X(autobrake, INT, OPT)           \
  X(ap_on, FLAG, OPT)              \
  X(at_on, FLAG, OPT)              \
  X(ap_alt_ft, REAL, OPT)          \
  X(ap_hdg, REAL, OPT)             \
  X(ap_spd_kt, REAL, OPT)          \
  X(ap_vs_fpm, REAL, OPT)          \
  X(cg_pct, REAL, OPT)             \
  X(trim, REAL, OPT)               \
  X(nav1_mhz, REAL, OPT)           \
  X(nav1_loc, FLAG, OPT)           \
  X(nav1_gs, FLAG, OPT)            \
  X(loc_dots, REAL, OPT)           \
  X(gs_dots, REAL, OPT)            \
  X(cabin_alt_ft, REAL, OPT)       \
  X(cabin_vs_fpm, REAL, OPT)       \
  X(door_open, FLAG, OPT)          \
  X(logo_lights, FLAG, OPT)        \
  X(wing_lights, FLAG, OPT)        \
  X(turnoff_lights, FLAG, OPT)     \
  X(recog_lights, FLAG, OPT)       \
  X(panel_lights, FLAG, OPT)       \
  X(cabin_lights, FLAG, OPT)       \
  X(no_smoking, FLAG, OPT)         \
  X(battery, FLAG, OPT)            \
  X(hydraulics, FLAG, OPT)         \
  X(com1_mhz, REAL, OPT)           \
  X(com2_mhz, REAL, OPT)           \
  X(eng_anti_ice, FLAG, OPT)       \
  X(wing_anti_ice, FLAG, OPT)      \
  X(autobrake_on, FLAG, OPT)       \
  X(apu_bleed, FLAG, OPT)          \
  X(packs, FLAG, OPT)              \
  X(fuel_pumps, FLAG, OPT)         \
  X(doors_open, FLAG, OPT)         \
  X(eng_start, FLAG, OPT)          \
  X(tcas_on, FLAG, OPT)

#define ACARS_SNAP_TYPE_REAL double
#define ACARS_SNAP_TYPE_FLAG bool
#define ACARS_SNAP_TYPE_TEXT std::string
#define ACARS_SNAP_TYPE_INT std::int64_t
#define ACARS_SNAP_TYPE_FLAGS std::vector<bool>
#define ACARS_SNAP_TYPE_TEXTS std::vector<std::string>
#define ACARS_SNAP_TYPE_REALS std::vector<double>

#define ACARS_SNAP_MEMBER_REQ(type, name) ACARS_SNAP_TYPE_##type name{};
#define ACARS_SNAP_MEMBER_OPT(type, name) std::optional<ACARS_SNAP_TYPE_##type> name{};
#define ACARS_SNAP_MEMBER_DEF(type, name) bool name = false;
#define ACARS_SNAP_MEMBER(name, type, presence) ACARS_SNAP_MEMBER_##presence(type, name)

// One simulator sample; a plain value, copied freely. `t` is seconds on the
// producing source's monotonic clock. An empty optional means "not reported".
struct Snapshot {
  ACARS_SNAPSHOT_FIELDS(ACARS_SNAP_MEMBER)

  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

#undef ACARS_SNAP_MEMBER
#undef ACARS_SNAP_MEMBER_REQ
#undef ACARS_SNAP_MEMBER_OPT
#undef ACARS_SNAP_MEMBER_DEF

// The index of every field, in declared order.
enum class FieldId : std::uint8_t {
#define ACARS_SNAP_ID(name, type, presence) name,
  ACARS_SNAPSHOT_FIELDS(ACARS_SNAP_ID)
#undef ACARS_SNAP_ID
};

enum class FieldType : std::uint8_t { REAL = 1, FLAG, TEXT, INT, FLAGS, TEXTS, REALS };
enum class Presence : std::uint8_t { REQ = 1, OPT, DEF };

// What the field list says about one field.
struct FieldInfo {
  std::string_view name;
  FieldType type;
  Presence presence;
  // An optional reading of the readings report: optional, and not one of
  // `ready`, `flaps_names`, `strobes_mode`, `seatbelts_mode`.
  bool reading;
};

namespace detail {
constexpr bool is_reading(std::string_view name, Presence p) {
  return p == Presence::OPT && name != "ready" && name != "flaps_names" && name != "strobes_mode" &&
         name != "seatbelts_mode";
}
}  // namespace detail

// Every field in declared order.
inline constexpr std::array kSnapshotFields = {
#define ACARS_SNAP_INFO(name, type, presence)           \
  FieldInfo{#name, FieldType::type, Presence::presence, \
            detail::is_reading(#name, Presence::presence)},
    ACARS_SNAPSHOT_FIELDS(ACARS_SNAP_INFO)
#undef ACARS_SNAP_INFO
};

namespace detail {
constexpr std::size_t count_fields(Presence p) {
  std::size_t n = 0;
  for (const auto& f : kSnapshotFields) n += f.presence == p ? 1 : 0;
  return n;
}
constexpr std::size_t count_readings() {
  std::size_t n = 0;
  for (const auto& f : kSnapshotFields) n += f.reading ? 1 : 0;
  return n;
}
}  // namespace detail

inline constexpr std::size_t kSnapshotFieldCount = kSnapshotFields.size();
static_assert(kSnapshotFieldCount == 119, "a sample has 119 fields");
static_assert(detail::count_fields(Presence::REQ) == 11, "eleven required fields");
static_assert(detail::count_fields(Presence::DEF) == 3, "three flags default to false");
static_assert(detail::count_readings() == 101, "101 optional readings");

// The info of field `id`.
constexpr const FieldInfo& field_info(FieldId id) {
  return kSnapshotFields[static_cast<std::size_t>(id)];
}
// The id of the field called `name`; nullopt for a name that is no field.
std::optional<FieldId> field_id(std::string_view name) noexcept;

// Calls f(const FieldInfo&, member) for every field in declared order; the member
// is a reference into `s` (const when `s` is const).
template <class S, class F>
void for_each_field(S& s, F&& f) {
#define ACARS_SNAP_VISIT(name, type, presence) f(field_info(FieldId::name), s.name);
  ACARS_SNAPSHOT_FIELDS(ACARS_SNAP_VISIT)
#undef ACARS_SNAP_VISIT
}

// Whether field `id` holds a value in `s` (required and defaulted fields always do).
bool field_present(const Snapshot& s, FieldId id) noexcept;

// `to = from`, leaving alone the texts and lists `to` already holds equal: the tracker copies
// each sample onto the one before it, and their texts and lists rarely change.
void assign_sample(Snapshot& to, const Snapshot& from);
// The same onto a kept sample, which takes a fresh copy when empty.
void assign_sample(std::optional<Snapshot>& to, const Snapshot& from);

// The JSON value of one field: null when empty, numbers, flags, texts, arrays.
Json get_field(const Snapshot& s, FieldId id);
// Same by name; throws MissingKey for a name that is no field.
Json get_field(const Snapshot& s, std::string_view name);
// Sets one field from a JSON value; null empties an optional field (a defaulted flag
// becomes false). Throws WrongType for a value of the wrong type (a flag is never a
// number, an integer field takes only whole numbers) or null for a required field.
void set_field(Snapshot& s, FieldId id, const Json& value);
// Same by name; throws MissingKey for a name that is no field.
void set_field(Snapshot& s, std::string_view name, const Json& value);

// The JSON object of all 119 fields in declared order; empty fields are null.
Json snapshot_to_json(const Snapshot& s);
// A sample from a JSON object: unknown keys are ignored, absent or null optional fields
// stay empty. Throws WrongType when `j` is not an object, a required field is missing or
// null, or any value has the wrong type.
Snapshot snapshot_from_json(const Json& j);

// nlohmann hooks, so `Json j = s;` and `j.get<Snapshot>()` work.
void to_json(Json& j, const Snapshot& s);
void from_json(const Json& j, Snapshot& s);

}  // namespace acars::tracking
