// Flight rule checks: every code absent, passed and breached, and the rule sequences.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "acars/common/errors.hpp"
#include "acars/tracking/tracker.hpp"
#include "tests/tracking/scripted_flight.hpp"
#include "tests/tracking/tracker_probe.hpp"

namespace acars::tracking {
namespace {

using testing::ahead;
using testing::count_of;
using testing::Field;
using testing::kFrom;
using testing::Replay;
using testing::ScriptedFlight;
using testing::to_runway;

const Field kChecksTo = ahead(kFrom, 90, 20, 1000);

using Tweak = std::function<void(Snapshot&)>;

// A flight from kFrom with `tweak` applied to every sample.
ScriptedFlight flight(const Tweak& tweak = {}) {
  ScriptedFlight f(kFrom, 90);
  if (tweak) f.with(tweak);
  return f;
}
// Off the runway and up to `ft`.
ScriptedFlight& to_air(ScriptedFlight& f, double ft = 5000) {
  return to_runway(f).takeoff().climb_to(ft);
}
// From the air: a final to kChecksTo, the touchdown and the roll-out.
ScriptedFlight& to_landing(ScriptedFlight& f) { return f.final_to(kChecksTo).land().roll_out(); }

Json checks_booking() {
  return Json{{"departure",
               {{"icao", "EDDF"},
                {"lat", kFrom.lat},
                {"lon", kFrom.lon},
                {"elevation_ft", kFrom.elevation_ft}}},
              {"arrival",
               {{"icao", "EDDS"},
                {"lat", kChecksTo.lat},
                {"lon", kChecksTo.lon},
                {"elevation_ft", kChecksTo.elevation_ft}}}};
}

// A tracker with the booking, fed the flight.
std::unique_ptr<Replay> fly(const ScriptedFlight& f,
                            const std::function<void(FlightTracker&)>& setup = {}) {
  auto r = std::make_unique<Replay>();
  r->tr.use_booking(checks_booking());
  if (setup) setup(r->tr);
  r->feed_all(f.samples());
  return r;
}

std::vector<std::string> check_texts(const FlightTracker& tr) {
  std::vector<std::string> out;
  for (const auto& e : tr.event_log())
    if (e.kind == "check") out.push_back(e.text);
  return out;
}

std::size_t alerts_of(const FlightTracker& tr, std::string_view code) {
  return static_cast<std::size_t>(
      std::count(core_of(tr).alerts().begin(), core_of(tr).alerts().end(), code));
}

// ---- scenarios: each builds a tracker from a sample sequence

using Scenario = std::function<std::unique_ptr<Replay>()>;

// A flight built by `script` on samples tweaked by `tweak`.
Scenario scripted(Tweak tweak, std::function<void(ScriptedFlight&)> script,
                  std::function<void(FlightTracker&)> setup = {}) {
  return [=] {
    ScriptedFlight f = flight(tweak);
    script(f);
    return fly(f, setup);
  };
}

// Sets one optional flag reading on every sample.
template <class M>
Tweak flag(M member, bool on) {
  return [member, on](Snapshot& s) { s.*member = on; };
}

Tweak both(Tweak a, Tweak b) {
  return [a, b](Snapshot& s) {
    if (a) a(s);
    if (b) b(s);
  };
}

Tweak type(std::string icao) {
  return [icao](Snapshot& s) { s.aircraft_icao = icao; };
}

// A tweak whose effect starts at a sample time known only once the script ran: the script
// stores the time in `*at`.
struct Later {
  std::shared_ptr<double> at = std::make_shared<double>(1e18);
  std::shared_ptr<double> until = std::make_shared<double>(1e18);
  Tweak tweak;
  Tweak operator()() const {
    return [at = at, until = until, tweak = tweak](Snapshot& s) {
      if (s.t > *at && s.t <= *until) tweak(s);
    };
  }
};

// A stretch of `seconds` in the air (or on the ground) in which `tweak` applies.
std::function<void(ScriptedFlight&)> during(const Later& l, double seconds) {
  return [l, seconds](ScriptedFlight& f) {
    *l.at = f.state().t;
    f.level(seconds);
    *l.until = f.state().t;
    f.level(10);
  };
}

Scenario in_air(Tweak tweak, double ft = 5000) {
  return scripted(std::move(tweak), [ft](ScriptedFlight& f) { to_air(f, ft).level(20); });
}

// In the air with a reading `tweak_all` throughout, and `breach` for 10 s in level flight at `ft`.
Scenario air_breach(Tweak tweak_all, Tweak breach, double ft = 5000,
                    std::function<void(FlightTracker&)> setup = {}) {
  Later l{.tweak = breach};
  return scripted(
      both(tweak_all, l()), [l, ft](ScriptedFlight& f) { during(l, 10)(to_air(f, ft)); }, setup);
}

// To the runway, then a take-off.
Scenario takeoff_with(Tweak tweak) {
  return scripted(std::move(tweak), [](ScriptedFlight& f) { to_air(f, 2000); });
}

// A whole approach and landing.
Scenario landing_with(Tweak tweak) {
  return scripted(std::move(tweak), [](ScriptedFlight& f) { to_landing(to_air(f, 4000)); });
}

// On the ground after block off, with `breach` for 10 s while standing.
Scenario ground_breach(Tweak tweak_all, Tweak breach) {
  Later l{.tweak = breach};
  return scripted(both(tweak_all, l()), [l](ScriptedFlight& f) {
    to_runway(f);
    *l.at = f.state().t;
    f.wait(10);
    *l.until = f.state().t;
    f.wait(5);
  });
}

// On the ground after block off, with `tweak` from a sample on.
Scenario ground_from(Tweak tweak) {
  Later l{.tweak = tweak};
  return scripted(l(), [l](ScriptedFlight& f) {
    to_runway(f);
    *l.at = f.state().t;
    f.wait(10);
  });
}

// A tracker on which `drive` plays the part of the tracker that owns the rule.
Scenario driven(std::function<void(FlightTracker&)> drive) {
  return [drive] {
    ScriptedFlight f = flight();
    to_runway(f);
    auto r = fly(f);
    drive(r->tr);
    return r;
  };
}

// The touchdown checks on a figures sample, with the type and the last airborne sample set.
Scenario touchdown(std::optional<std::string> icao, Tweak figures_tweak,
                   Tweak airborne_tweak = {}) {
  return [=] {
    auto r = std::make_unique<Replay>();
    Snapshot air{};
    air.gear_down = true;
    if (airborne_tweak) airborne_tweak(air);
    Snapshot fig{};
    fig.on_ground = true;
    fig.groundspeed_kt = 130;
    if (figures_tweak) figures_tweak(fig);
    state_of(r->tr).icao = icao;
    state_of(r->tr).last_airborne = air;
    state_of(r->tr).touchdown_speed_kt = fig.ias_kt ? *fig.ias_kt : fig.groundspeed_kt;
    state_of(r->tr).touchdown_pitch_deg = fig.pitch_deg;
    touchdown_tail_strike_check(r->tr, fig);
    touchdown_checks(r->tr, fig);
    return r;
  };
}

Tweak none() { return {}; }
Tweak set_real(std::optional<double> Snapshot::*m, double v) {
  return [m, v](Snapshot& s) { s.*m = v; };
}
Tweak clear_real(std::optional<double> Snapshot::*m) {
  return [m](Snapshot& s) { s.*m = std::nullopt; };
}

struct Row {
  std::string_view code;
  Scenario absent, passed, breached;
  // Breaches expected in the breached case.
  std::int64_t breaches = 1;
  // Whether the code appears in `checks` in the passed case (aircraft_change never does).
  bool passed_present = true;
};

std::vector<Row> rows() {
  using S = Snapshot;
  const Tweak a320 = type("A320");
  std::vector<Row> r;
  r.push_back({"stall", in_air(none()), in_air(flag(&S::stall_warning, false)),
               air_breach(flag(&S::stall_warning, false), flag(&S::stall_warning, true))});
  r.push_back({"unlimited_fuel", scripted(none(), to_runway),
               scripted(flag(&S::unlimited_fuel, false), to_runway),
               scripted(flag(&S::unlimited_fuel, true), to_runway)});
  r.push_back({"overspeed", in_air(none()), in_air(flag(&S::overspeed_warning, false)),
               air_breach(flag(&S::overspeed_warning, false), flag(&S::overspeed_warning, true))});
  // Without a type no placard is known; A320 flaps 1 (VFE 230 kt) at 250 kt for 10 s.
  r.push_back({"flaps_overspeed", in_air(none()), in_air(a320), air_breach(a320, [](S& s) {
                 s.flaps = 0.25;
                 s.ias_kt = 250;
               })});
  // A320 VLE 280 kt: gear down at 290 kt for 10 s.
  r.push_back({"gear_overspeed", in_air(none()), in_air(a320), air_breach(a320, [](S& s) {
                 s.gear_down = true;
                 s.ias_kt = 290;
               })});
  r.push_back({"bank", in_air(clear_real(&S::bank_deg)), in_air(none()),
               air_breach(none(), set_real(&S::bank_deg, -40))});
  // The take-off roll of an A320 (lift-off limit 13.5 degrees) with the nose at 14 degrees from 60
  // kt.
  r.push_back({"tailstrike", scripted(clear_real(&S::pitch_deg), to_runway), takeoff_with(a320),
               takeoff_with(both(a320, [](S& s) {
                 if (s.on_ground && s.groundspeed_kt > 60) s.pitch_deg = 14;
               }))});
  r.push_back({"taxi_speed", scripted(none(), [](ScriptedFlight& f) { f.wait(30); }),
               scripted(none(), to_runway),
               scripted(none(), [](ScriptedFlight& f) { to_runway(f).taxi(12, 35).taxi(5, 15); })});
  r.push_back({"speedbrakes_low", landing_with(none()), landing_with(set_real(&S::spoilers, 0)),
               landing_with([](S& s) {
                 s.spoilers = !s.on_ground && s.agl_ft && *s.agl_ft < 800 ? 0.5 : 0.0;
               })});
  r.push_back({"beacon_start", scripted(none(), to_runway),
               scripted(flag(&S::beacon, true), to_runway),
               scripted(flag(&S::beacon, false), to_runway)});
  r.push_back({"beacon_off_engines", scripted(none(), to_runway),
               scripted(flag(&S::beacon, true), to_runway),
               ground_breach(flag(&S::beacon, true), flag(&S::beacon, false))});
  // Shutdowns after block off: a brake read set only from the first sample (never seen being
  // set), a shutdown with the brake set, and one without after the brake was once set.
  r.push_back(
      {"shutdown_brake",
       scripted(none(), [](ScriptedFlight& f) { to_runway(f).wait(3).engines(false).wait(5); }),
       scripted(none(), [](ScriptedFlight& f) { to_runway(f).park(5); }),
       scripted(none(), [](ScriptedFlight& f) {
         f.brake(false).wait(5).brake(true).wait(5);
         to_runway(f).wait(3).engines(false).wait(5);
       })});
  r.push_back({"landing_lights_takeoff", takeoff_with(none()),
               takeoff_with(flag(&S::landing_lights, true)),
               takeoff_with(flag(&S::landing_lights, false))});
  r.push_back({"strobes_takeoff", takeoff_with(none()), takeoff_with(flag(&S::strobes, true)),
               takeoff_with(flag(&S::strobes, false))});
  r.push_back({"nav_lights_takeoff", takeoff_with(none()), takeoff_with(flag(&S::nav_lights, true)),
               takeoff_with(flag(&S::nav_lights, false))});
  r.push_back({"pitot_heat_takeoff", takeoff_with(none()), takeoff_with(flag(&S::pitot_heat, true)),
               takeoff_with(flag(&S::pitot_heat, false))});
  r.push_back({"transponder_takeoff", takeoff_with(none()),
               takeoff_with([](S& s) { s.transponder_mode = "alt"; }), takeoff_with([](S& s) {
                 s.transponder_mode = "standby";
                 s.transponder = true;
               })});
  r.push_back({"landing_lights_landing", landing_with(none()),
               landing_with(flag(&S::landing_lights, true)),
               landing_with([](S& s) { s.landing_lights = !s.on_ground && s.agl_ft > 1000.0; })});
  // On at 8,000 ft is fine; on at 14,000 ft is not.
  r.push_back({"landing_lights_high", in_air(none(), 14000),
               in_air(flag(&S::landing_lights, true), 8000),
               in_air(flag(&S::landing_lights, true), 14000)});
  r.push_back({"crash", in_air(none()), in_air(flag(&S::crashed, false)),
               air_breach(flag(&S::crashed, false), flag(&S::crashed, true))});
  r.push_back({"slew", scripted(none(), to_runway), scripted(flag(&S::slew, false), to_runway),
               ground_breach(flag(&S::slew, false), flag(&S::slew, true))});
  r.push_back({"sim_rate", in_air(none()), in_air(set_real(&S::sim_rate, 1)),
               air_breach(set_real(&S::sim_rate, 1), set_real(&S::sim_rate, 4))});
  // A pause at the gate after block off is noted, not counted; a pause in the air counts.
  r.push_back({"pause", in_air(none()),
               ground_breach(flag(&S::paused, false), flag(&S::paused, true)),
               air_breach(flag(&S::paused, false), flag(&S::paused, true))});
  r.push_back({"teleport",
               scripted(none(), to_runway, [](FlightTracker& tr) { tr.set_jump_check(false); }),
               scripted(none(), to_runway), ground_from([](S& s) { s.lat += 0.5; })});
  // 300 kg appearing in level flight.
  r.push_back({"refuel", scripted(none(), to_runway), in_air(none()),
               air_breach(none(), [](S& s) { s.fuel_kg += 300; })});
  // The take-off roll watcher and the aircraft record belong to other parts: they drive the
  // check functions as below.
  r.push_back({"rejected_takeoff", driven([](FlightTracker&) {}),
               driven([](FlightTracker& tr) { measurable(tr, Check::kRejectedTakeoff, true); }),
               driven([](FlightTracker& tr) {
                 measurable(tr, Check::kRejectedTakeoff, true);
                 trip(tr, Check::kRejectedTakeoff,
                      Said("Rejected take-off: stopped from {speed} kt", {{"speed", 120}}));
               })});
  // A320 touchdown limit: 140 + 25 kt. Without a type there is no limit.
  auto final_at = [](double kt) {
    return [kt](ScriptedFlight& f) { to_air(f, 4000).final_to(kChecksTo, kt).land().roll_out(); };
  };
  r.push_back({"touchdown_speed", scripted(none(), final_at(175)), scripted(a320, final_at(140)),
               scripted(a320, final_at(175))});
  r.push_back(
      {"aircraft_change", driven([](FlightTracker&) {}), driven([](FlightTracker& tr) {
         EXPECT_FALSE(measurable(tr, Check::kAircraftChange, false));
       }),
       driven([](FlightTracker& tr) {
         trip(tr, Check::kAircraftChange,
              Said("Aircraft changed during the flight to {aircraft}", {{"aircraft", "B738"}}));
       }),
       1, false});
  // The recorder's three rules on edge: readings feed a breach flag per sample.
  for (Check c : {Check::kCabinClimb, Check::kDoorMoving, Check::kIcing}) {
    auto run = [c](std::vector<std::optional<bool>> breach) {
      return driven([c, breach](FlightTracker& tr) {
        for (const auto& b : breach)
          edge(tr, c, b.has_value(), b == true, [] { return Said("breach"); });
      });
    };
    r.push_back({check_code(c), run({std::nullopt, std::nullopt}),
                 run({false, std::nullopt, false}),
                 run({false, true, std::nullopt, true, false, true})});
    r.back().breaches = 2;
  }
  return r;
}

TEST(Checks, EveryCodeAbsentPassedAndBreached) {
  const auto table = rows();
  std::vector<std::string_view> covered;
  for (const Row& row : table) {
    SCOPED_TRACE(std::string(row.code));
    covered.push_back(row.code);
    {
      auto r = row.absent();
      EXPECT_EQ(count_of(r->tr, row.code), std::nullopt) << "absent";
      EXPECT_EQ(alerts_of(r->tr, row.code), 0u);
    }
    {
      auto r = row.passed();
      EXPECT_EQ(count_of(r->tr, row.code),
                row.passed_present ? std::optional<std::int64_t>(0) : std::nullopt)
          << "passed";
      EXPECT_EQ(alerts_of(r->tr, row.code), 0u);
    }
    {
      auto r = row.breached();
      EXPECT_EQ(count_of(r->tr, row.code), row.breaches) << "breached";
      EXPECT_EQ(alerts_of(r->tr, row.code),
                row.code == "aircraft_change" ? 0u : static_cast<std::size_t>(row.breaches));
      EXPECT_GE(check_texts(r->tr).size(), static_cast<std::size_t>(row.breaches));
    }
  }
  // One row per code.
  std::sort(covered.begin(), covered.end());
  std::vector<std::string_view> all(kCheckCodes.begin(), kCheckCodes.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(covered, all);
}

// ---- rule sequences

// Level flight at 5,000 ft with a reading that follows `steps` (value, seconds).
template <class T>
std::unique_ptr<Replay> air_steps(T Snapshot::*member,
                                  std::vector<std::pair<typename T::value_type, double>> steps,
                                  Tweak all = {}, double ft = 5000) {
  ScriptedFlight f = flight(all);
  to_air(f, ft).level(10);
  for (const auto& [v, seconds] : steps)
    f.set([member, v = v](Snapshot& s) { s.*member = v; }).level(seconds);
  return fly(f);
}

// The first check event whose English text starts with `head`, or null.
const FlightEvent* check_event(const FlightTracker& tr, std::string_view head) {
  for (const auto& e : tr.event_log())
    if (e.kind == "check" && std::string_view(e.text).starts_with(head)) return &e;
  return nullptr;
}

TEST(Checks, CheckTextsStoreTheirFragmentsForTranslation) {
  auto stall =
      air_breach(flag(&Snapshot::stall_warning, false), flag(&Snapshot::stall_warning, true))();
  const FlightEvent* e = check_event(stall->tr, "Stall warning");
  ASSERT_TRUE(e && e->said);
  const Json& said = *e->said;
  EXPECT_EQ(said[0], "Stall warning {where} ({detail})");
  EXPECT_EQ(said[1]["where"], Json::parse(R"(["at {altitude}",{"altitude":"5,000 ft"}])"));
  const Json& detail = said[1]["detail"];
  ASSERT_TRUE(detail.is_array() && detail.size() == 2) << said.dump();
  bool pitch = false;
  for (const auto& part : detail[1])
    pitch = pitch || (part.is_array() && part[0] == "pitch {degrees}°");
  EXPECT_TRUE(pitch) << said.dump();

  auto lights = takeoff_with(flag(&Snapshot::landing_lights, false))();
  e = check_event(lights->tr, "Took off with");
  ASSERT_TRUE(e && e->said);
  EXPECT_EQ(e->said->dump(), R"(["Took off with {what}",{"what":["the landing lights off",{}]}])");

  auto flaps = air_steps(&Snapshot::flaps, {{0.25, 5}, {0, 5}}, [](Snapshot& s) {
    s.aircraft_icao = "A320";
    if (s.flaps == 0.25) s.ias_kt = 250;
  });
  e = check_event(flaps->tr, "Flaps overspeed");
  ASSERT_TRUE(e && e->said);
  EXPECT_EQ(
      (*e->said)[1]["info"].dump(),
      R"x([": {detail} at {speed} kt (limit {limit} kt)",{"detail":["flaps {setting}",{"setting":"1"}],)x"
      R"x("speed":"250","limit":230}])x");
}

TEST(Checks, ShutdownWithABrakeNeverReadSetIsUnmeasured) {
  auto r = scripted(none(), [](ScriptedFlight& f) {
    f.brake(false).wait(5).push(20).engines(true).wait(10).taxi(30).wait(3).engines(false).wait(5);
  })();
  EXPECT_EQ(count_of(r->tr, "shutdown_brake"), std::nullopt);
}

TEST(Checks, BankHoldsAboveThirtyDegrees) {
  EXPECT_EQ(count_of(air_steps(&Snapshot::bank_deg, {{40, 60}, {32, 5}, {36, 5}})->tr, "bank"), 1);
  EXPECT_EQ(count_of(air_steps(&Snapshot::bank_deg, {{40, 60}, {29, 5}, {36, 5}})->tr, "bank"), 2);
  // A missing reading neither trips nor ends the breach.
  {
    ScriptedFlight f = flight();
    to_air(f).level(10);
    f.set([](Snapshot& s) { s.bank_deg = 40; }).level(5);
    f.set([](Snapshot& s) { s.bank_deg = std::nullopt; }).level(5);
    f.set([](Snapshot& s) { s.bank_deg = 38; }).level(5);
    auto r = fly(f);
    EXPECT_EQ(count_of(r->tr, "bank"), 1);
    const auto texts = check_texts(r->tr);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Bank 40° at 5,000 ft"), texts.end());
  }
}

TEST(Checks, GearPlacardHoldsThreeSecondsAboveLimitPlusMargin) {
  const Tweak a320 = type("A320");  // VLE 280 kt
  auto run = [&](double kt, double seconds) {
    ScriptedFlight f = flight(a320);
    to_air(f).level(10);
    f.set([kt](Snapshot& s) {
       s.gear_down = true;
       s.groundspeed_kt = kt;
     }).level(seconds);
    return fly(f);
  };
  EXPECT_EQ(count_of(run(284, 30)->tr, "gear_overspeed"), 0);
  EXPECT_EQ(count_of(run(286, 2.5)->tr, "gear_overspeed"), 0);
  auto r = run(286, 4);
  EXPECT_EQ(count_of(r->tr, "gear_overspeed"), 1);
  const auto texts = check_texts(r->tr);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), "Gear overspeed: gear down at 286 kt (limit 280 kt) at 5,000 ft");
  // The simulator's own warning is a breach at once, without detail.
  auto w = air_steps(&Snapshot::gear_overspeed, {{true, 0.5}, {false, 5}});
  EXPECT_EQ(count_of(w->tr, "gear_overspeed"), 1);
  EXPECT_EQ(check_texts(w->tr).back(), "Gear overspeed at 5,000 ft");
}

TEST(Checks, FlapPlacardNamesTheLeverSetting) {
  auto r = air_steps(&Snapshot::flaps, {{0.25, 5}, {0, 5}}, [](Snapshot& s) {
    s.aircraft_icao = "A320";
    if (s.flaps == 0.25) s.ias_kt = 250;
  });
  EXPECT_EQ(count_of(r->tr, "flaps_overspeed"), 1);
  EXPECT_EQ(check_texts(r->tr).back(),
            "Flaps overspeed: flaps 1 at 250 kt (limit 230 kt) at 5,000 ft");
}

TEST(Checks, TaxiSpeedWindow) {
  auto run = [](const std::function<void(ScriptedFlight&)>& taxi) {
    ScriptedFlight f = flight();
    to_runway(f);
    taxi(f);
    f.taxi(5, 15);
    return fly(f);
  };
  // 35 kt for 7 s, then 36 kt for 2 s: one breach once 8 s have passed.
  auto r = run([](ScriptedFlight& f) { f.taxi(7, 35).taxi(2, 36); });
  EXPECT_EQ(count_of(r->tr, "taxi_speed"), 1);
  EXPECT_EQ(check_texts(r->tr).back(), "Taxiing at 36 kt");
  EXPECT_EQ(count_of(run([](ScriptedFlight& f) { f.taxi(7, 35); })->tr, "taxi_speed"), 0);
  // Speeding up from 31 to 45 kt keeps restarting the window.
  auto accel = run([](ScriptedFlight& f) {
    for (double kt = 31; kt <= 45; kt += 1) f.taxi(0.5, kt);
  });
  EXPECT_EQ(count_of(accel->tr, "taxi_speed"), 0);
}

TEST(Checks, StrobesOnAutoTripEvenWhenOn) {
  auto r = takeoff_with([](Snapshot& s) {
    s.strobes = true;
    s.strobes_mode = "auto";
  })();
  EXPECT_EQ(count_of(r->tr, "strobes_takeoff"), 1);
  const auto texts = check_texts(r->tr);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Strobes on AUTO, not ON, for take-off"),
            texts.end());
}

TEST(Checks, SwitchesJudgedByReadingAndSteadyState) {
  // Turned on 1 s before lift-off, turned off 1 s before: neither trips.
  for (bool on_late : {true, false}) {
    SCOPED_TRACE(on_late);
    // The take-off sample of the same flight without the switch.
    auto liftoff = std::make_shared<double>(0);
    auto probe = takeoff_with(none())();
    ASSERT_TRUE(probe->entered(Phase::kTakeoff));
    *liftoff = *probe->entered(Phase::kTakeoff);
    auto r = scripted(
        [liftoff, on_late](Snapshot& s) {
          const bool late = s.t >= *liftoff - 1;
          s.landing_lights = on_late ? late : !late;
        },
        [](ScriptedFlight& f) { to_air(f, 2000); })();
    EXPECT_EQ(count_of(r->tr, "landing_lights_takeoff"), 0);
  }
}

TEST(Checks, LandingLightsHighUsesTheHighFieldClearance) {
  // A booked field at 9,500 ft within 40 nm lifts the limit to 12,500 ft.
  ScriptedFlight f = flight([](Snapshot& s) { s.landing_lights = true; });
  to_air(f, 12000).level(20);
  auto r = std::make_unique<Replay>();
  Json b = checks_booking();
  b["departure"]["elevation_ft"] = 9500;
  r->tr.use_booking(b);
  r->feed_all(f.samples());
  EXPECT_EQ(count_of(r->tr, "landing_lights_high"), 0);

  ScriptedFlight g = flight([](Snapshot& s) { s.landing_lights = true; });
  to_air(g, 14000).level(20);
  auto r2 = std::make_unique<Replay>();
  r2->tr.use_booking(b);
  r2->feed_all(g.samples());
  EXPECT_EQ(count_of(r2->tr, "landing_lights_high"), 1);
  EXPECT_EQ(check_texts(r2->tr).back(), "Landing lights still on above FL125");
  // Without the high field the text names FL115.
  auto r3 = in_air([](Snapshot& s) { s.landing_lights = true; }, 14000)();
  EXPECT_EQ(check_texts(r3->tr).back(), "Landing lights still on above FL115");
}

TEST(Checks, SimulationRateChangesAreNarrated) {
  auto r = air_steps(&Snapshot::sim_rate, {{1, 5}, {4, 20}, {8, 20}, {1, 5}}, {}, 35000);
  EXPECT_EQ(count_of(r->tr, "sim_rate"), 1);
  const auto texts = check_texts(r->tr);
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], "Simulation rate 4× at FL350");
  EXPECT_EQ(texts[1], "Simulation rate raised to 8× at FL350");
  EXPECT_EQ(texts[2], "Simulation rate back to 1× at FL350");
  EXPECT_DOUBLE_EQ(core_of(r->tr).max_sim_rate(), 8);
  EXPECT_NEAR(core_of(r->tr).sim_rate_seconds(), 40, 1);
}

TEST(Checks, PauseNotedOnTheGroundCountedInFlight) {
  auto ground = ground_breach(flag(&Snapshot::paused, false), flag(&Snapshot::paused, true))();
  const auto texts = check_texts(ground->tr);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].rfind("Paused at ", 0), 0u);
  EXPECT_EQ(texts[1].rfind("Resumed after the pause at ", 0), 0u);
  EXPECT_TRUE(core_of(ground->tr).alerts().empty());
}

TEST(Checks, FuelRiseInFlightAndAfterLanding) {
  auto air = air_breach(none(), [](Snapshot& s) { s.fuel_kg += 200; })();
  EXPECT_EQ(count_of(air->tr, "refuel"), 1);
  EXPECT_NEAR(core_of(air->tr).fuel_added_air(), 200, 10);
  // A one-sample spike counts nothing.
  {
    ScriptedFlight f = flight();
    to_air(f).level(10);
    const double t = f.state().t;
    f.with([t](Snapshot& s) {
      if (s.t > t && s.t <= t + 0.5) s.fuel_kg += 2000;
    });
    f.level(10);
    auto r = fly(f);
    EXPECT_EQ(count_of(r->tr, "refuel"), 0);
  }
  // The same on the ground after landing: an English fuel event and no breach.
  {
    Later l{.tweak = [](Snapshot& s) { s.fuel_kg += 200; }};
    *l.until = 1e18;
    ScriptedFlight f = flight(l());
    to_landing(to_air(f, 4000)).taxi(20);
    *l.at = f.state().t;
    f.taxi(10);
    auto r = fly(f);
    EXPECT_EQ(count_of(r->tr, "refuel"), 0);
    const bool noted =
        std::any_of(r->tr.event_log().begin(), r->tr.event_log().end(), [](const FlightEvent& e) {
          return e.kind == "fuel" && e.text.find("after landing") != std::string::npos;
        });
    EXPECT_TRUE(noted);
    // A touch-and-go lift-off then counts it.
    refuel_at_lift_off(r->tr);
    EXPECT_EQ(count_of(r->tr, "refuel"), 1);
    EXPECT_NEAR(core_of(r->tr).fuel_added_air(), 200, 10);
  }
}

TEST(Checks, TouchdownTailStrikeAndCrash) {
  // A touchdown pitch above the A320's 11.7 degrees trips once while the flag is clear.
  auto r = touchdown("A320", set_real(&Snapshot::pitch_deg, 12.5))();
  EXPECT_EQ(count_of(r->tr, "tailstrike"), 1);
  EXPECT_EQ(check_texts(r->tr).front(), "Pitch 12.5° at the touchdown: tail strike risk");
  touchdown_tail_strike_check(r->tr, Snapshot{});
  EXPECT_EQ(count_of(r->tr, "tailstrike"), 1);
  // Gear up on the last airborne sample, or faster than 250 kt, is a crash.
  auto gear = touchdown(std::nullopt, {}, [](Snapshot& s) { s.gear_down = false; })();
  EXPECT_EQ(count_of(gear->tr, "crash"), 1);
  EXPECT_EQ(check_texts(gear->tr).back(), "Touched down with the gear up: counted as a crash");
  auto fast = touchdown(std::nullopt, set_real(&Snapshot::ias_kt, 260))();
  EXPECT_EQ(check_texts(fast->tr).back(), "Touched down at 260 kt: counted as a crash");
  // A missed touchdown measured no speed: the figures' stale 260 kt is no crash.
  auto missed = std::make_unique<Replay>();
  state_of(missed->tr).last_airborne = Snapshot{};
  state_of(missed->tr).last_airborne->gear_down = true;
  Snapshot stale{};
  stale.ias_kt = 260;
  stale.groundspeed_kt = 270;
  touchdown_checks(missed->tr, stale);
  EXPECT_EQ(count_of(missed->tr, "crash").value_or(0), 0);
  // The speed checks switched off leave touchdown_speed unmeasured.
  auto off = std::make_unique<Replay>();
  state_of(off->tr).icao = "A320";
  off->tr.set_speed_check_off(true);
  Snapshot fig{};
  fig.ias_kt = 200;
  touchdown_checks(off->tr, fig);
  EXPECT_EQ(count_of(off->tr, "touchdown_speed"), std::nullopt);
}

TEST(Checks, SavedFormRoundTrips) {
  ChecksPart w;
  const TrackerProbe::ChecksFields f = TrackerProbe::fields(w);
  f.tripped[check_index(Check::kBank)] = true;
  f.fuel_low = 4800;
  f.ground_rise = std::pair{4700.0, 4900.0};
  f.taxi_window = std::pair{12.5, 33.0};
  f.taxi_in_judged = true;
  f.sim_rate_memory = 4;
  Json j = w;
  ChecksPart back;
  from_json(j, back);
  EXPECT_EQ(back.tripped(), w.tripped());
  EXPECT_EQ(back.fuel_low(), w.fuel_low());
  EXPECT_EQ(back.ground_rise(), w.ground_rise());
  EXPECT_EQ(back.taxi_window(), w.taxi_window());
  EXPECT_TRUE(back.taxi_in_judged());
  EXPECT_EQ(back.sim_rate_memory(), 4);
  EXPECT_EQ(j["tripped"], (Json{{"bank", true}}));
}

TEST(Checks, MeasurableFollowsAReplacedMap) {
  FlightTracker tr;
  EXPECT_TRUE(measurable(tr, Check::kStall, true));
  EXPECT_EQ(tr.checks().to_json(), (Json{{"stall", 0}}));
  // A restored map replaces the counts: the code must be written again.
  state_of(tr).checks = CheckCounts::from_json(Json{{"bank", 2}, {"lights", 0}});
  EXPECT_TRUE(measurable(tr, Check::kStall, true));
  EXPECT_EQ(tr.checks().to_json().dump(), R"({"bank":2,"lights":0,"stall":0})");
  trip(tr, Check::kBank, Said("x"));
  EXPECT_EQ(tr.checks().count("bank"), 3);
  EXPECT_EQ(tr.checks().count("lights"), 0);
  EXPECT_FALSE(measurable(tr, Check::kSlew, false));
  EXPECT_FALSE(tr.checks().contains("slew"));
  EXPECT_THROW(CheckCounts::from_json(Json{{"bank", 1.5}}), WrongType);
  EXPECT_THROW(CheckCounts::from_json(Json::array()), WrongType);
}

}  // namespace
}  // namespace acars::tracking
