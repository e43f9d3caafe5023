#pragma once
// The long flight of the saved-state tests: gate to gate with a hold and a go-around.
#include "acars/common/json.hpp"
#include "tests/tracking/scripted_flight.hpp"

namespace acars::tracking::testing {

// The field the long flight lands at.
inline Field state_to() { return ahead(kFrom, 135, 215, 1487); }

inline Json state_booking() {
  return Json{
      {"departure",
       {{"icao", "EDDF"}, {"lat", kFrom.lat}, {"lon", kFrom.lon}, {"elevation_ft", 364}}},
      {"arrival",
       {{"icao", "LSZH"},
        {"lat", state_to().lat},
        {"lon", state_to().lon},
        {"elevation_ft", 1487},
        {"runways",
         Json::array({{{"lat", state_to().lat}, {"lon", state_to().lon}, {"heading", 135}}})}}},
      {"flight_plan", {{"cruise_ft", 35000}, {"landing_vref_kt", 140}}}};
}

// Gate to gate with a hold and a go-around; the mark "save" lies in the cruise.
inline ScriptedFlight long_flight() {
  ScriptedFlight f(kFrom, 135);
  f.with([](Snapshot& s) {
     s.aircraft_title = "Airbus A320 Test";
     s.aircraft_icao = "A320";
     s.beacon = true;
     s.nav_lights = true;
     s.strobes = false;
   })
      .wait(60)
      .brake(false)
      .push(40)
      .engines(true)
      .wait(30)
      .taxi(60)
      .mark("taxiing")
      .taxi(60)
      .flaps(0.25)
      .takeoff()
      .gear(false)
      .flaps(0)
      .climb_to(35000)
      .level(300)
      .mark("save")
      .level(300)
      .hold(2)
      .descend_to(4000)
      .gear(true)
      .flaps(0.5)
      .final_to(state_to())
      .go_around(1500)
      .final_to(state_to())
      .land()
      .roll_out()
      .taxi(90)
      .park(30);
  return f;
}

}  // namespace acars::tracking::testing
