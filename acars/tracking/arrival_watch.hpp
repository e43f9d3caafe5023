#pragma once
// The booked arrival airport as the tracker's arrival watch uses it.
#include <optional>
#include <string>

#include "acars/common/json.hpp"

namespace acars::tracking {

// The booked arrival: ICAO code (at most 8 characters, "" when missing) and position.
struct Arrival {
  std::string icao;
  double lat = 0;
  double lon = 0;
  friend bool operator==(const Arrival&, const Arrival&) = default;
};

// The booking's arrival record; empty when it is missing, or its latitude or longitude
// is not a finite number (flags are no numbers), or |lat| > 90. Never throws on odd input.
std::optional<Arrival> arrival_of(const Json& booking);

// The arrival record as a JSON object: icao, lat, lon.
Json arrival_to_json(const Arrival& a);

}  // namespace acars::tracking
