#pragma once
// Values under names in the order a saved map holds them (tracking-internal): the tracker's
// small keyed records (wall times, flaps per moment, the facts, the burn per flight part).
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "acars/common/json.hpp"

namespace acars::tracking {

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
      out.emplace_back(e.key, e.value.index() == 0 ? Json(write(std::get<0>(e.value))) : std::get<1>(e.value));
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
      m.entries_.push_back(Entry{key, own ? Value(std::in_place_index<0>, std::move(*own)) : Value(std::in_place_index<1>, value)});
    }
    return m;
  }

  friend bool operator==(const SavedMap&, const SavedMap&) = default;

 private:
  std::vector<Entry> entries_;
};

}  // namespace acars::tracking
