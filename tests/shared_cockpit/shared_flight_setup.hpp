#pragma once
// The set-up of a shared flight on loopback, for the facades' test and the web window's: the
// booking each seat sees, the development crew centre's three crew members, the development
// X-Plane's leg, and a facade's parts that reach one development X-Plane and the relay alone.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "acars/common/errors.hpp"
#include "acars/common/json.hpp"
#include "acars/crewcentre/crew_centre.hpp"
#include "acars/shared_cockpit/channel.hpp"
#include "acars/shared_cockpit/cockpit.hpp"
#include "acars/shared_cockpit/runner.hpp"
#include "acars/shared_cockpit/xplane_side.hpp"
#include "acars/sim/xplane_link.hpp"
#include "tests/crewcentre/devcrew_fixture.hpp"

namespace acars::cockpit::test {

// The captain turns the beacon on before he starts the engines; the development X-Planes wait
// for it at the gate.
inline const std::string kBeacon = "sim/cockpit/electrical/beacon_lights_on";

// EDDF to EDDK: a short booking that the development X-Plane flies in about a minute.
inline Json booking_for(const char* seat) {
  return Json{{"id", 4711},
              {"flight_number", "NVA123"},
              {"departure", {{"icao", "EDDF"}, {"lat", 50.0333}, {"lon", 8.5706}}},
              {"arrival", {{"icao", "EDDK"}, {"lat", 50.8659}, {"lon", 7.1427}}},
              {"distance_nm", 75},
              {"block_minutes", 24},
              {"aircraft", {{"type", "A320"}, {"registration", "D-ANVA"}}},
              {"cockpit", {{"seat", seat}, {"other", "the other pilot"}, {"extras", true}}}};
}

// The crew centre's captain ("dev-token"), first officer ("fo-token") and observer
// ("obs-token").
inline Json crew_of_three() {
  return Json{
      {"tokens", {"dev-token", "fo-token", "obs-token"}},
      {"cockpit_seats", {{"fo-token", {{"role", "first_officer"}, {"name", "Fay Officer"}}}}},
      {"cockpit_watchers", {{"obs-token", {{"user", 7}, {"name", "Olga Observer"}}}}}};
}

// A leg through the development X-Plane: taxi and the flight's low parts (the first and last
// `low_seconds` of the air) at ten times real time or more, the rest faster.
inline std::vector<std::string> leg_args(int landing_rate_fpm, int low_seconds = 150,
                                         int air_speedup = 100) {
  return {"--speedup",        std::to_string(air_speedup),
          "--ground-speedup", "10",
          "--taxi-speedup",   "30",
          "--low-seconds",    std::to_string(low_seconds),
          "--landing-rate",   std::to_string(landing_rate_fpm)};
}

// A facade's parts on the development X-Plane at `port`, linked by the development crew
// centre's relay alone.
inline CockpitParts relay_only_parts(std::uint16_t port) {
  CockpitParts parts;
  parts.platform = "linux";
  parts.open_side = [port](const std::string&) -> std::unique_ptr<SimSide> {
    return std::make_unique<XPlaneSide>(xplane_socket("127.0.0.1"), std::vector<Switch>{},
                                        sim::XplaneAddress{"127.0.0.1", port});
  };
  auto trust = crewcentre::Tls::with_bundle(crewcentre::test::devcrew().ca_file());
  parts.channel = [trust](Channel::GetUrl get_url) {
    return relay_path(
        std::make_shared<Channel>(std::move(get_url), Channel::Connect{}, nullptr, trust));
  };
  parts.direct = []() -> std::unique_ptr<DirectPath> { throw SystemFailure("relay only"); };
  return parts;
}

}  // namespace acars::cockpit::test
