#pragma once
// The shared development crew centre of the test binary and the base of its tests.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acars/common/json.hpp"
#include "acars/crewcentre/crew_centre.hpp"
#include "tests/crewcentre/devcrew_process.hpp"

namespace acars::crewcentre::test {

// One crew centre for the whole test binary; each test resets it.
inline DevCrew& devcrew() {
  static DevCrew* crew = new DevCrew();  // ended by the exit handler below
  static bool registered = [] {
    std::atexit([] { delete crew; });
    return true;
  }();
  (void)registered;
  return *crew;
}

// Seconds on the steady clock since `t0`.
inline double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The development crew centre's first booking, made short enough for a demo flight of seconds.
inline Json short_demo_booking() {
  Json booking = devcrew().state()["bookings"][0];
  booking["arrival"] = {{"icao", "EDDK"}, {"name", "Cologne"},   {"lat", 50.8659},
                        {"lon", 7.1427},  {"elevation_ft", 302}, {"runways", Json::array()}};
  booking["distance_nm"] = 75;
  booking["block_minutes"] = 24;
  return booking;
}

inline std::string machine_fingerprint() { return std::string(64, 'a'); }

// A client identity that trusts the test CA; `traces` (when given) collects every request.
inline ClientIdentity test_identity(std::vector<RequestTrace>* traces = nullptr) {
  ClientIdentity id;
  id.version = "2.8.98";
  id.machine = [] { return machine_fingerprint(); };
  id.tls = Tls::with_bundle(devcrew().ca_file());
  // The test host name of a moved crew centre, any port, goes to the HTTPS port.
  id.connect_to = {"crew.norvane.app::127.0.0.1:" + std::to_string(devcrew().https_port())};
  if (traces) id.trace = [traces](const RequestTrace& t) { traces->push_back(t); };
  return id;
}

class CrewTest : public ::testing::Test {
 protected:
  void SetUp() override { devcrew().reset(); }
  DevCrew& crew() { return devcrew(); }
  std::unique_ptr<CrewCentre> client(double timeout_s = 15,
                                     std::vector<RequestTrace>* traces = nullptr,
                                     std::string token = "dev-token") {
    return std::make_unique<CrewCentre>(crew().https_base(), token, test_identity(traces),
                                        timeout_s);
  }
};

}  // namespace acars::crewcentre::test
