// Feeds damaged and random crew-centre profile lists to the profile reader, and what it keeps
// to matching and to the correction of a sample: nothing here may fail, hang or keep a
// variable name outside its form; a proposal is either cleaned or refused with a BadValue.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "acars/aircraft/profiles.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace a = acars::aircraft;
  acars::Json list;
  try {
    list = acars::parse_json(std::string_view(reinterpret_cast<const char*>(data), size), 64);
  } catch (const acars::BadValue&) {
    return 0;
  }
  const auto profiles = a::read_profiles(list.is_array() ? list : acars::Json::array({list}));
  acars::tracking::Snapshot s;
  s.parking_brake = true;
  s.flaps = 0.5;
  s.flaps_index = 2;
  s.flaps_positions = 5;
  s.beacon = true;
  s.transponder = true;
  a::AddonValues values;
  for (const auto& p : profiles) {
    for (const auto& name : a::lvar_names(p)) {
      if (!a::is_lvar_name(name)) std::abort();
      values[name] = static_cast<double>(name.size() % 5);
    }
    (void)acars::to_text(a::to_json(p));
    for (const char* title :
         {"Fenix A320", "FlyByWire A380X", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}) {
      (void)a::match(profiles, title, std::nullopt, "msfs");
    }
    const std::string title = p.pattern.substr(0, 40);
    auto merged = a::complete(profiles, title, p.icao, p.sim);
    const a::AircraftProfile* use = merged ? &*merged : &p;
    s = a::apply(s, use, &values);
    s = a::unmeasured(s, title, use, p.sim, p.icao);
    (void)a::missing(use, title, p.icao);
  }
  try {
    (void)a::clean(list.is_array() && !list.empty() ? list[0] : list);
  } catch (const acars::BadValue&) {
  }
  return 0;
}
