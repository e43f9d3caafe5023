/*
 * Converts a Snapshot to and from JSON, whole or one field at a time, and copies one sample over
 * another. ACARS_SNAPSHOT_FIELDS expands into the switch cases and assignments, while
 * for_each_field drives the whole-sample conversions. On the way in, set_member decides what null
 * means and passes other values to the value_from overload for the member's type; on the way out,
 * value_json does the reverse. A value that does not fit throws WrongType, and a field name that
 * does not exist throws MissingKey.
 */
#include "acars/tracking/snapshot.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>
#include <unordered_map>

#include "acars/common/bytes.hpp"
#include "acars/common/errors.hpp"

namespace acars::tracking {
namespace {

// ---- one value to JSON ----
Json value_json(double v) { return Json(v); }
Json value_json(bool v) { return Json(v); }
Json value_json(const std::string& v) { return Json(v); }
Json value_json(std::int64_t v) { return Json(v); }
// The overloads for numbers and flags must stay above the templates: argument-dependent lookup
// finds nothing for built-in types, so a template sees just those declared before it.
template <class T>
Json value_json(const std::vector<T>& v) {
  Json out = Json::array();
  for (const auto& x : v) out.push_back(value_json(static_cast<T>(x)));
  return out;
}
template <class T>
Json value_json(const std::optional<T>& v) {
  // An empty optional becomes null, which set_member reads back as empty.
  return v ? value_json(*v) : Json(nullptr);
}

[[noreturn]] void wrong_type(std::string_view field, const char* wanted, const Json& got) {
  throw WrongType("field " + std::string(field) + " wants " + wanted + ", got " + got.type_name());
}

// ---- one value from JSON (never null here) ----
void value_from(const Json& j, double& out, std::string_view field) {
  if (!is_number(j)) wrong_type(field, "a number", j);
  out = j.get<double>();
}
void value_from(const Json& j, bool& out, std::string_view field) {
  if (!j.is_boolean()) wrong_type(field, "a flag", j);
  out = j.get<bool>();
}
void value_from(const Json& j, std::string& out, std::string_view field) {
  if (!j.is_string()) wrong_type(field, "a text", j);
  out = j.get<std::string>();
}
void value_from(const Json& j, std::int64_t& out, std::string_view field) {
  if (j.is_number_integer()) {
    // Refuses what a signed number cannot hold instead of letting it wrap negative:
    // 9223372036854775807 passes, 9223372036854775808 throws.
    if (j.is_number_unsigned() && j.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
      wrong_type(field, "a whole number in range", j);
    out = j.get<std::int64_t>();
    return;
  }
  // A whole-valued real (2.0) written by a reader that only has doubles.
  if (j.is_number_float()) {
    double d = j.get<double>();
    // The bound lies just under 2^63 (about 9.223e18), so the cast cannot overflow; 2.5,
    // infinities and not-a-number fall through to the error.
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18) {
      out = static_cast<std::int64_t>(d);
      return;
    }
  }
  wrong_type(field, "a whole number", j);
}
template <class T>
void value_from(const Json& j, std::vector<T>& out, std::string_view field) {
  if (!j.is_array()) wrong_type(field, "a list", j);
  // Items are gathered apart, so a bad one throws while the target list is still as it was.
  std::vector<T> items;
  items.reserve(j.size());
  for (const auto& e : j) {
    if (e.is_null()) wrong_type(field, "list items", e);
    T x{};
    value_from(e, x, field);
    items.push_back(x);
  }
  out = std::move(items);
}

// The one required reading a source may lack: not-a-number when not reported.
bool may_be_unreported(const FieldInfo& info) { return info.name == "fuel_kg"; }

// Required: null refused.
template <class T>
void set_member(T& member, const Json& j, const FieldInfo& info) {
  if (j.is_null()) {
    // Null turns a DEF flag to false and leaves a DEF member of another type at the value it had.
    if (info.presence == Presence::DEF) {
      if constexpr (std::is_same_v<T, bool>) member = false;
      return;
    }
    // Decided at compile time, since a not-a-number can be stored only in a real; snapshot_to_json
    // writes it back as null.
    if constexpr (std::is_same_v<T, double>) {
      if (may_be_unreported(info)) {
        member = std::numeric_limits<double>::quiet_NaN();
        return;
      }
    }
    throw WrongType("field " + std::string(info.name) + " is required");
  }
  value_from(j, member, info.name);
}
template <class T>
void set_member(std::optional<T>& member, const Json& j, const FieldInfo& info) {
  if (j.is_null()) {
    member.reset();
    return;
  }
  // Read into a local first, so a wrong type throws before the member's old value is touched.
  T v{};
  value_from(j, v, info.name);
  member = std::move(v);
}

// A plain member counts as present whatever it holds, even a not-a-number; the overload for
// optionals is more specialised and wins for them.
template <class T>
bool present(const T&) {
  return true;
}
template <class T>
bool present(const std::optional<T>& v) {
  return v.has_value();
}

const std::unordered_map<std::string_view, FieldId>& name_index() {
  // Never destroyed, so lookups still work while other static objects are torn down at exit.
  static const auto* kIndex = [] {
    auto* m = new std::unordered_map<std::string_view, FieldId>();
    // The table position becomes the FieldId, so the enumerators must keep the same order as
    // kSnapshotFields.
    for (std::size_t i = 0; i < kSnapshotFields.size(); ++i)
      m->emplace(kSnapshotFields[i].name, static_cast<FieldId>(i));
    return m;
  }();
  return *kIndex;
}

FieldId id_or_throw(std::string_view name) {
  auto id = field_id(name);
  if (!id) throw MissingKey("no sample field " + std::string(name));
  return *id;
}

}  // namespace

std::optional<FieldId> field_id(std::string_view name) noexcept {
  const auto& m = name_index();
  auto it = m.find(name);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

bool field_present(const Snapshot& s, FieldId id) noexcept {
  switch (id) {
#define ACARS_SNAP_CASE(name, type, presence) \
  case FieldId::name:                         \
    return present(s.name);
    ACARS_SNAPSHOT_FIELDS(ACARS_SNAP_CASE)
#undef ACARS_SNAP_CASE
  }
  // Reached only when id matches no listed field.
  return false;
}

namespace {
// Fallback for contents without an overload of their own below; the non-template overloads win on
// an exact match.
template <class T>
bool same(const T& a, const T& b) {
  return a == b;
}
bool same(const std::string& a, const std::string& b) noexcept {
  return a.size() == b.size() && same_bytes(a.data(), b.data(), a.size());
}
bool same(const std::vector<std::string>& a, const std::vector<std::string>& b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!same(a[i], b[i])) return false;
  return true;
}
// Bit for bit: 0.0 and -0.0 compare equal but are written apart.
bool same(const std::vector<double>& a, const std::vector<double>& b) noexcept {
  // Comparing bits also makes a not-a-number equal to itself, so an unchanged list holding one is
  // not copied again.
  return a.size() == b.size() && same_bytes(a.data(), b.data(), a.size() * sizeof(double));
}

// Numbers and flags are copied; a text or list is compared first, which costs less than a copy
// (and an empty one is only emptied).
template <class T>
void assign_changed(T& to, const T& from) {
  // This branch treats T as an optional, so a plain text or list member added to Snapshot would
  // not compile here.
  if constexpr (!std::is_trivially_copyable_v<T>) {
    if (!from) {
      if (to) to.reset();
      return;
    }
    if (to && same(*to, *from)) return;
  }
  to = from;
}
}  // namespace

void assign_sample(Snapshot& to, const Snapshot& from) {
  if (&to == &from) return;
#define ACARS_SNAP_ASSIGN(name, type, presence) assign_changed(to.name, from.name);
  ACARS_SNAPSHOT_FIELDS(ACARS_SNAP_ASSIGN)
#undef ACARS_SNAP_ASSIGN
}

void assign_sample(std::optional<Snapshot>& to, const Snapshot& from) {
  // A sample already held is updated field by field, so unchanged texts and lists keep their
  // storage; an empty target takes a full copy.
  if (to)
    assign_sample(*to, from);
  else
    to = from;
}

// An empty optional gives null, but an unreported fuel_kg comes out as a not-a-number real, since
// only snapshot_to_json swaps it for null.
Json get_field(const Snapshot& s, FieldId id) {
  switch (id) {
#define ACARS_SNAP_CASE(name, type, presence) \
  case FieldId::name:                         \
    return value_json(s.name);
    ACARS_SNAPSHOT_FIELDS(ACARS_SNAP_CASE)
#undef ACARS_SNAP_CASE
  }
  return nullptr;
}

Json get_field(const Snapshot& s, std::string_view name) { return get_field(s, id_or_throw(name)); }

// A refused value throws before the member changes, so the sample keeps its previous reading.
void set_field(Snapshot& s, FieldId id, const Json& value) {
  switch (id) {
#define ACARS_SNAP_CASE(name, type, presence)             \
  case FieldId::name:                                     \
    set_member(s.name, value, field_info(FieldId::name)); \
    return;
    ACARS_SNAPSHOT_FIELDS(ACARS_SNAP_CASE)
#undef ACARS_SNAP_CASE
  }
}

void set_field(Snapshot& s, std::string_view name, const Json& value) {
  set_field(s, id_or_throw(name), value);
}

Json snapshot_to_json(const Snapshot& s) {
  Json out = Json::object();
  for_each_field(s, [&](const FieldInfo& info, const auto& member) {
    Json v = value_json(member);
    // Applies to fuel_kg alone; other fields go out as value_json made them.
    if (may_be_unreported(info) && v.is_number_float() && !std::isfinite(v.get<double>()))
      v = nullptr;
    out.emplace(std::string(info.name), std::move(v));
  });
  return out;
}

Snapshot snapshot_from_json(const Json& j) {
  if (!j.is_object())
    throw WrongType(std::string("a sample must be an object, got ") + j.type_name());
  Snapshot s;
  // Walks the fields and not the keys of j, so keys that name no field are ignored.
  for_each_field(s, [&](const FieldInfo& info, auto& member) {
    auto it = j.find(info.name);
    if (it == j.end()) {
      // Of the absent keys, fuel_kg becomes not-a-number, another REQ field throws, and the rest
      // keep what a new Snapshot holds. A key present with null goes through set_member instead.
      if (may_be_unreported(info)) {
        set_member(member, Json(nullptr), info);
      } else if (info.presence == Presence::REQ) {
        throw WrongType("sample lacks required field " + std::string(info.name));
      }
      return;
    }
    set_member(member, *it, info);
  });
  return s;
}

// With from_json, the hook the JSON library finds by argument-dependent lookup to convert a
// Snapshot.
void to_json(Json& j, const Snapshot& s) { j = snapshot_to_json(s); }
// Assigned only once the whole sample has been read, so a throw leaves s unchanged.
void from_json(const Json& j, Snapshot& s) { s = snapshot_from_json(j); }

}  // namespace acars::tracking
