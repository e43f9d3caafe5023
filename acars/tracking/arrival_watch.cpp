#include "acars/tracking/arrival_watch.hpp"

#include <cmath>

#include "acars/common/text.hpp"
#include "acars/tracking/tracker_types.hpp"

namespace acars::tracking {

std::optional<Arrival> arrival_of(const Json& booking) {
  if (!booking.is_object()) return std::nullopt;
  auto it = booking.find("arrival");
  if (it == booking.end() || !it->is_object()) return std::nullopt;
  const Json& rec = *it;
  auto lat_it = rec.find("lat");
  auto lon_it = rec.find("lon");
  if (lat_it == rec.end() || lon_it == rec.end()) return std::nullopt;
  const std::optional<double> lat = _num(*lat_it), lon = _num(*lon_it);
  if (!lat.has_value() || !lon.has_value() || std::fabs(lat.value()) > 90) return std::nullopt;
  Arrival a;
  a.lat = lat.value();
  a.lon = lon.value();
  if (auto c = rec.find("icao"); c != rec.end() && c->is_string()) a.icao = utf8_cut(c->get<std::string>(), 8);
  return a;
}

Json arrival_to_json(const Arrival& a) { return Json{{"icao", a.icao}, {"lat", a.lat}, {"lon", a.lon}}; }

}  // namespace acars::tracking
