#pragma once
// The key order of a saved map that a typed record holds: SavedOrder and SavedRecord for a fixed
// table of keys, SavedMap for values under free names.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "acars/common/json.hpp"
#include "acars/tracking/tracker_types.hpp"

namespace acars::tracking {

// The keys of a saved map whose values a typed record holds, in the order they were first
// written (a key erased and written again goes to the end). What a saved map brought that the
// record cannot hold in its own form stays as it came, in its place: keys the record does not
// know, and values of its own keys of another type or number form, kept until the record writes
// that key. So a map read back is written out unchanged. Keys are indices into the record's
// table of `N` names.
template <std::size_t N>
class SavedOrder {
 public:
  using Names = std::array<std::string_view, N>;

  bool has(std::size_t k) const noexcept { return at_[k] != kAbsent; }
  // No key at all, own or kept.
  bool empty() const noexcept { return slots_.empty(); }
  // The saved value of `k` the record could not take in its own form (its own value is then
  // empty or a reading of it), or null.
  const Json* kept(std::size_t k) const noexcept {
    return has(k) && slots_[at_[k]].kept ? &*slots_[at_[k]].kept : nullptr;
  }
  // `k` holds the record's own value from now on: added at the end when new.
  void put(std::size_t k) {
    if (has(k)) {
      slots_[at_[k]].kept.reset();
      return;
    }
    at_[k] = static_cast<std::uint16_t>(slots_.size());
    slots_.push_back(Slot{static_cast<std::uint16_t>(k), {}, std::nullopt});
  }
  void erase(std::size_t k) {
    if (!has(k)) return;
    const std::size_t pos = at_[k];
    slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(pos));
    at_[k] = kAbsent;
    for (std::size_t i = pos; i < slots_.size(); ++i)
      if (slots_[i].key != kOther) at_[slots_[i].key] = static_cast<std::uint16_t>(i);
  }

  // Reads a saved object: `take(k, value)` for each own key answers whether the record now holds
  // the value in its own form; what it does not is kept.
  template <typename Take>
  void read(const Names& names, const Json& map, Take&& take) {
    for (auto it = map.begin(); it != map.end(); ++it) {
      const std::string& key = it.key();
      const Json& value = it.value();
      std::size_t k = 0;
      while (k < N && names[k] != key) ++k;
      if (k == N) {
        slots_.push_back(Slot{kOther, key, value});
        continue;
      }
      at_[k] = static_cast<std::uint16_t>(slots_.size());
      const bool own = take(k, value);
      slots_.push_back(
          Slot{static_cast<std::uint16_t>(k), {}, own ? std::nullopt : std::optional<Json>(value)});
    }
  }
  // The saved object: every key in its order, the record's own values as `give(k)` makes them.
  template <typename Give>
  Json write(const Names& names, Give&& give) const {
    Json j = Json::object();
    auto& out = j.get_ref<Json::object_t&>();
    out.reserve(slots_.size());
    for (const Slot& s : slots_) {
      if (s.key == kOther)
        out.emplace_back(s.other_key, *s.kept);
      else
        out.emplace_back(std::string(names[s.key]), s.kept ? *s.kept : give(s.key));
    }
    return j;
  }

  friend bool operator==(const SavedOrder&, const SavedOrder&) = default;

 private:
  static constexpr std::uint16_t kAbsent = 0xFFFF, kOther = 0xFFFF;
  struct Slot {
    std::uint16_t key;
    // A key the record does not know, with its value in `kept`.
    std::string other_key;
    std::optional<Json> kept;
    friend bool operator==(const Slot&, const Slot&) = default;
  };
  std::vector<Slot> slots_;
  std::array<std::uint16_t, N> at_ = filled();

  static constexpr std::array<std::uint16_t, N> filled() {
    std::array<std::uint16_t, N> a{};
    a.fill(kAbsent);
    return a;
  }
};

// A saved map of reals and flags under named keys, beside values of other kinds that its owner
// holds (texts, whole numbers, nested maps), in one key order. A real is read as any finite
// number and held in its own form when the map had a finite real there; a flag is held when the
// map had a flag.
// What a key of a SavedRecord holds: a real, a flag, or a value its owner holds itself.
enum class SavedKind : std::uint8_t { kReal, kFlag, kOther };

template <std::size_t N>
class SavedRecord {
 public:
  using Kind = SavedKind;
  using Names = typename SavedOrder<N>::Names;
  using Kinds = std::array<Kind, N>;

  bool has(std::size_t k) const noexcept { return order_.has(k); }
  bool empty() const noexcept { return order_.empty(); }
  const Json* kept(std::size_t k) const noexcept { return order_.kept(k); }
  // Present in the record's own form (a flag that is a flag, a map that is a map).
  bool own(std::size_t k) const noexcept { return has(k) && !kept(k); }

  // The real under `k`; empty when absent or no finite number.
  std::optional<double> real(std::size_t k) const noexcept {
    return real_[k] && std::isfinite(*real_[k]) ? real_[k] : std::nullopt;
  }
  void set_real(std::size_t k, double x) {
    real_[k] = x;
    order_.put(k);
  }
  void add(std::size_t k, double x) { set_real(k, real(k).value_or(0) + x); }
  void keep_max(std::size_t k, double x) {
    if (auto old = real(k); !old || x > *old) set_real(k, x);
  }
  void keep_min(std::size_t k, double x) {
    if (auto old = real(k); !old || x < *old) set_real(k, x);
  }
  // The flag under `k`: true only for a flag that is true.
  bool flag(std::size_t k) const noexcept { return flag_[k]; }
  void set_flag(std::size_t k, bool on) {
    flag_[k] = on;
    order_.put(k);
  }
  // A value of another kind is now the owner's own.
  void put(std::size_t k) { order_.put(k); }
  void erase(std::size_t k) {
    order_.erase(k);
    real_[k].reset();
    flag_[k] = false;
  }

  // Reads a saved object; `take(k, value)` reads a value of another kind and answers whether the
  // owner holds it in its own form.
  template <typename Take>
  void read(const Names& names, const Kinds& kinds, const Json& map, Take&& take) {
    order_.read(names, map, [&](std::size_t k, const Json& v) {
      switch (kinds[k]) {
        case Kind::kReal:
          real_[k] = finite_number(v);
          return real_[k].has_value() && v.is_number_float();
        case Kind::kFlag:
          flag_[k] = v.is_boolean() && v.get<bool>();
          return v.is_boolean();
        case Kind::kOther:
          break;
      }
      return take(k, v);
    });
  }
  // The saved object; `give(k)` makes a value of another kind.
  template <typename Give>
  Json write(const Names& names, const Kinds& kinds, Give&& give) const {
    return order_.write(names, [&](std::size_t k) -> Json {
      switch (kinds[k]) {
        case Kind::kReal:
          return real_[k] ? Json(*real_[k]) : Json(nullptr);
        case Kind::kFlag:
          return flag_[k];
        case Kind::kOther:
          break;
      }
      return give(k);
    });
  }

  friend bool operator==(const SavedRecord&, const SavedRecord&) = default;

 private:
  SavedOrder<N> order_;
  std::array<std::optional<double>, N> real_{};
  std::array<bool, N> flag_{};
};

// A record (a SavedRecord with its `kNames` and `kKinds`) of reals and flags only, from its saved
// map, and its saved map.
template <class Rec>
Rec plain_record(const Json& map) {
  Rec r;
  r.read(Rec::kNames, Rec::kKinds, map, [](std::size_t, const Json&) { return false; });
  return r;
}
template <class Rec>
Json plain_json(const Rec& r) {
  return r.write(Rec::kNames, Rec::kKinds, [](std::size_t) { return Json(nullptr); });
}

// Values under free names (wall times by mark, flaps per moment, the burn per flight part), in
// the order the saved map holds them; the fixed-key records above use SavedOrder instead.
// Setting a name that is there keeps its place and a new name goes last, as in the JSON map it
// is written to. A stored value in another form than the record's own (an older file, a
// hand-made state) is kept as it came and written back unchanged until the program sets it.
template <class T>
class SavedMap {
 public:
  using Value = std::variant<T, Json>;
  struct Entry {
    std::string key;
    Value value;
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  const std::vector<Entry>& entries() const noexcept { return entries_; }
  bool empty() const noexcept { return entries_.empty(); }
  bool contains(std::string_view key) const noexcept { return find(key) != nullptr; }
  const Value* find(std::string_view key) const noexcept {
    for (const Entry& e : entries_)
      if (e.key == key) return &e.value;
    return nullptr;
  }
  Value* find(std::string_view key) noexcept {
    for (Entry& e : entries_)
      if (e.key == key) return &e.value;
    return nullptr;
  }
  // As find, looking at position `hint` first; on a hit `hint` is left one past it, where a
  // caller that visits the keys in their saved order finds the next one.
  Value* find(std::string_view key, std::size_t& hint) noexcept {
    // Keys are unique, so the scan from `hint` round to it finds what find finds.
    const std::size_t n = entries_.size();
    const std::size_t from = hint < n ? hint : 0;
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t i = from + k < n ? from + k : from + k - n;
      if (entries_[i].key == key) {
        hint = i + 1;
        return &entries_[i].value;
      }
    }
    return nullptr;
  }
  // The value in the record's own form; null when absent or kept in another form.
  const T* get(std::string_view key) const noexcept {
    const Value* v = find(key);
    return v ? std::get_if<0>(v) : nullptr;
  }
  void set(std::string_view key, T value) {
    if (Value* v = find(key))
      v->template emplace<0>(std::move(value));
    else
      entries_.push_back(Entry{std::string(key), Value(std::in_place_index<0>, std::move(value))});
  }
  void erase(std::string_view key) {
    std::erase_if(entries_, [key](const Entry& e) { return e.key == key; });
  }

  // The map, own values written by `write(const T&) -> Json`.
  template <class Write>
  Json to_json(Write write) const {
    Json j = Json::object();
    auto& out = j.get_ref<Json::object_t&>();
    out.reserve(entries_.size());
    for (const Entry& e : entries_)
      out.emplace_back(
          e.key, e.value.index() == 0 ? Json(write(std::get<0>(e.value))) : std::get<1>(e.value));
    return j;
  }
  // The record of a JSON map (anything else gives an empty one): `read(key, value)` gives the
  // value in the record's own form, or empty to keep it as it came.
  template <class Read>
  static SavedMap from_json(const Json& j, Read read) {
    SavedMap m;
    if (!j.is_object()) return m;
    m.entries_.reserve(j.size());
    for (const auto& [key, value] : j.items()) {
      auto own = read(key, value);
      m.entries_.push_back(Entry{key, own ? Value(std::in_place_index<0>, std::move(*own))
                                          : Value(std::in_place_index<1>, value)});
    }
    return m;
  }

  friend bool operator==(const SavedMap&, const SavedMap&) = default;

 private:
  std::vector<Entry> entries_;
};

}  // namespace acars::tracking
