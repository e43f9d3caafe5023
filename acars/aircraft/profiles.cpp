#include "acars/aircraft/profiles.hpp"

#include <algorithm>

#include "acars/common/regex.hpp"

namespace acars::aircraft {

namespace {

const Regex& input_event_re() {
  static const Regex re{INPUT_EVENT};
  return re;
}

const Regex& dataref_re() {
  static const Regex re{DATAREF};
  return re;
}

const Regex& plain_name_re() {
  static const Regex re{LVAR_NAME};
  return re;
}

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The `name` of a variable entry, when it is text.
void add_name(const Json& entry, std::vector<std::string>& out) {
  if (!entry.is_object()) return;
  auto it = entry.find("name");
  if (it != entry.end() && it->is_string()) out.push_back(it->get<std::string>());
}

template <class Pred>
bool any_name(const AircraftProfile* profile, Pred pred) {
  auto names = lvar_names(profile);
  return std::ranges::any_of(names, pred);
}

}  // namespace

std::optional<OffsetSpec> offset_spec(std::optional<std::string_view> name) noexcept {
  // Written out rather than through OFFSET: eight fixed characters, no allocation.
  if (!name || name->size() != 8) return std::nullopt;
  std::string_view n = *name;
  if (n[0] != '0' || n[1] != 'x' || n[6] != ':') return std::nullopt;
  int offset = 0;
  for (std::size_t i = 2; i < 6; ++i) {
    int v = hex_value(n[i]);
    if (v < 0) return std::nullopt;
    offset = offset * 16 + v;
  }
  constexpr std::string_view kTypes = "bcHhud";
  if (kTypes.find(n[7]) == std::string_view::npos) return std::nullopt;
  return OffsetSpec{offset, n[7]};
}

std::optional<std::string> input_event(std::optional<std::string_view> name) {
  if (!name || !input_event_re().fullmatch(*name)) return std::nullopt;
  return std::string(name->substr(3));
}

bool is_dataref(std::optional<std::string_view> name) {
  return name && dataref_re().fullmatch(*name).has_value();
}

bool is_lvar_name(std::optional<std::string_view> name) {
  return name && (plain_name_re().fullmatch(*name).has_value() || is_dataref(name));
}

std::vector<std::string> lvar_names(const Json& profile) {
  std::vector<std::string> names;
  if (!profile.is_object()) return names;
  if (auto it = profile.find("lvars"); it != profile.end() && it->is_object())
    for (const auto& entry : *it) add_name(entry, names);
  if (auto it = profile.find("flap_lvar"); it != profile.end()) add_name(*it, names);
  std::ranges::sort(names);
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::vector<std::string> lvar_names(const AircraftProfile* profile) {
  if (profile == nullptr) return {};
  return lvar_names(*profile);
}

bool reads_offsets(const AircraftProfile* profile) {
  return any_name(profile, [](const std::string& n) { return offset_spec(n).has_value(); });
}

bool reads_inputs(const AircraftProfile* profile) {
  return any_name(profile, [](const std::string& n) { return input_event(n).has_value(); });
}

}  // namespace acars::aircraft
