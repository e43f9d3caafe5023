/*
 * Checks a tracker's start values, the marks a feed sets, its log and queues, the finish rules,
 * and which booking and approach values it takes. Tests feed gate() samples or set the phase
 * through the probe, then read the outcome from the tracker or its core. Wall time comes from a
 * lambda, so a test moves it by hand and apart from the sample's own t. Tables that need a tracker
 * build a new one for each row, because start fuel, log lines and the once-only warning would
 * carry over.
 */
#include "acars/tracking/tracker.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <utility>

#include "acars/common/errors.hpp"
#include "tests/tracking/scripted_flight.hpp"
#include "tests/tracking/tracker_probe.hpp"

namespace acars::tracking {
namespace {

// 2026-05-01T12:34:56Z
using testing::kWall;

using testing::gate;
using testing::of_kind;

// The lambda reads wall at each call, so a test changes the time by assigning to it. wall stands
// before tr because members are initialised in that order and the clock must have a value before a
// tracker can ask for it.
struct TrackerTest : ::testing::Test {
  double wall = kWall;
  FlightTracker tr{[this] { return wall; }};
};

// The remembered cosines give distance_nm's result to the bit, also after a slot was reused:
// a sample walking south against two fields, then more latitudes than there are slots.
TEST(TrackerDistances, RememberedCosinesGiveDistanceNmToTheBit) {
  FlightTracker tr;
  TrackerCore& core = core_of(tr);
  // Compares bit patterns because == would let 0.0 pass for -0.0.
  const auto same_bits = [](double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
  };
  // Twenty steps of 0.00005 degrees bring the latitude from 49.5 to 49.499, then steps of 1.7 take
  // it to about 17.2 at the last pass. Both the near-equal and the far-apart latitudes must get a
  // cosine of their own.
  double lat = 49.5, prev = 49.5;
  for (int i = 0; i < 40; ++i) {
    for (const auto& [flat, flon] : {std::pair{50.0333, 8.5706}, std::pair{48.3538, 11.7861}})
      EXPECT_TRUE(
          same_bits(core.distance_between(lat, 9.8, flat, flon), distance_nm(lat, 9.8, flat, flon)))
          << i;
    // The leg from the previous sample uses a latitude seen one pass earlier. On the first pass
    // both ends are the same point, which covers zero distance.
    EXPECT_TRUE(
        same_bits(core.distance_between(prev, 9.8, lat, 9.8), distance_nm(prev, 9.8, lat, 9.8)))
        << i;
    prev = lat;
    lat -= i < 20 ? 0.00005 : 1.7;
  }
  // 0.0, 89.9 and -0.0 come back after other latitudes have been asked for, so a value left over
  // in a reused slot would show. 0.0 and -0.0 are next to each other because they compare equal
  // but differ in their bits.
  for (const double a : {0.0, -0.0, 89.9, -89.9, 0.0, 12.25, -33.5, 60.1, 61.2, 62.3, 89.9, -0.0})
    for (const double b : {-0.0, 45.5, 89.9, 12.25})
      EXPECT_TRUE(same_bits(core.distance_between(a, 1, b, 2), distance_nm(a, 1, b, 2)))
          << a << " " << b;
}

TEST_F(TrackerTest, StartsInPreflightWithTheInitialValues) {
  EXPECT_EQ(tr.phase(), Phase::kPreflight);
  EXPECT_FALSE(tr.done());
  EXPECT_EQ(core_of(tr).gates(), (std::vector<double>{1000, 500}));
  EXPECT_EQ(core_of(tr).max_sink_fpm(), 1000);
  EXPECT_EQ(core_of(tr).min_flaps(), 0.3);
  EXPECT_EQ(core_of(tr).landing_rate_source(), "samples");
  EXPECT_EQ(core_of(tr).max_sim_rate(), 1.0);
  EXPECT_TRUE(core_of(tr).jump_check());
  // ASSERT, not EXPECT: the next line dereferences the optional, which must not happen when it is
  // empty.
  ASSERT_TRUE(tr.cues_played().has_value());
  EXPECT_TRUE(tr.cues_played()->empty());
}

// ready has three states and only false drops the sample. A dropped sample must leave no start
// mark, wall time, reading or last sample behind, so that the first one that counts still sets
// them.
TEST_F(TrackerTest, SampleNotReadyChangesNothing) {
  Snapshot s = gate(5);
  s.ready = false;
  EXPECT_EQ(tr.feed(s), std::nullopt);
  EXPECT_FALSE(tr.last());
  EXPECT_FALSE(core_of(tr).first_t());
  EXPECT_FALSE(core_of(tr).last_wall());
  EXPECT_FALSE(core_of(tr).fuel_start());
  EXPECT_TRUE(core_of(tr).wall_times().empty());
  EXPECT_TRUE(tr.readings_seen().empty());
  EXPECT_TRUE(tr.event_log().empty());

  s.ready = std::nullopt;  // not reported: processed
  tr.feed(s);
  ASSERT_TRUE(tr.last());
  EXPECT_EQ(tr.last()->t, 5);
  s.ready = true;
  // The time moves on so that the check below can tell this sample from the one before; with t
  // still 5 it would pass even if the sample were dropped.
  s.t = 6;
  tr.feed(s);
  EXPECT_EQ(tr.last()->t, 6);
}

TEST_F(TrackerTest, FirstSampleSetsStartMarks) {
  Snapshot s = gate(100);
  s.beacon = true;
  tr.feed(s);
  EXPECT_EQ(core_of(tr).first_t(), 100);
  EXPECT_EQ(core_of(tr).wall_times().at(WallMark::kStart), kWall);
  EXPECT_EQ(core_of(tr).last_wall(), kWall);
  EXPECT_EQ(core_of(tr).fuel_start(), 4000);
  EXPECT_EQ(tr.readings_seen(), (std::set<std::string, std::less<>>{"beacon"}));
  // Wall time moves by 7 while the sample time moves by 1. The start marks must stay at the first
  // sample, and only last_wall follows the clock.
  wall += 7;
  tr.feed(gate(101));
  EXPECT_EQ(core_of(tr).first_t(), 100);
  EXPECT_EQ(core_of(tr).wall_times().at(WallMark::kStart), kWall);
  EXPECT_EQ(core_of(tr).last_wall(), kWall + 7);
}

// 1e300 seconds has no calendar date. The event is kept with an empty time instead of being lost
// to an exception, both for a direct log call and inside feed.
TEST_F(TrackerTest, AClockOutsideTheCalendarStillLogsEvents) {
  wall = 1e300;
  EXPECT_NO_THROW(tr.log("note", "kept"));
  ASSERT_EQ(tr.event_log().size(), 1u);
  EXPECT_EQ(tr.event_log()[0].at, "");
  EXPECT_EQ(tr.event_log()[0].text, "kept");
  Snapshot s = gate(1);
  s.beacon = false;
  EXPECT_NO_THROW(tr.feed(s));
  s = gate(2);
  // The beacon goes from off to on between the two samples to give feed a change to write about.
  s.beacon = true;
  EXPECT_NO_THROW(tr.feed(s));
  EXPECT_GT(tr.event_log().size(), 1u) << "feed's own lines are kept too";
  for (const auto& e : tr.event_log()) EXPECT_EQ(e.at, "") << e.text;
}

// The limit must be exceeded, not just reached, and counts in both directions: from 1,000 kg a
// change of 100 is not logged but 101 is, and 4,000 to 3,870 is logged as a drop of 130. At 40,000
// kg the 3 % is 1,200, so 1,000 more stays silent.
TEST_F(TrackerTest, FuelChangesAtTheGate) {
  struct Case {
    double from, to;
    bool logged;
  };
  // Threshold max(100 kg, 3 %): 120 kg at 4,000 kg, 100 kg at 1,000 kg.
  const Case cases[] = {{4000, 4150, true}, {4000, 4110, false}, {4000, 3870, true},
                        {1000, 1101, true}, {1000, 1100, false}, {40000, 41000, false}};
  for (const auto& c : cases) {
    FlightTracker t([] { return kWall; });
    t.feed(gate(1, c.from));
    t.feed(gate(2, c.to));
    EXPECT_EQ(of_kind(t, "fuel").size(), c.logged ? 1u : 0u) << c.from << " -> " << c.to;
    // The start fuel follows the latest gate sample even when the change is too small for a log
    // line, as with 4,110.
    EXPECT_EQ(core_of(t).fuel_start(), c.to);
  }
  tr.feed(gate(1, 4000));
  tr.feed(gate(2, 4150));
  auto fuel = of_kind(tr, "fuel");
  ASSERT_EQ(fuel.size(), 1u);
  EXPECT_EQ(fuel[0].text, "Fuel on board changed at the gate from 4,000 to 4,150 kg");
  EXPECT_EQ(fuel[0].at, "2026-05-01T12:34:56Z");
  EXPECT_FALSE(fuel[0].said);
}

TEST_F(TrackerTest, FuelStartStopsFollowingAtBlockOff) {
  tr.feed(gate(1, 4000));
  core_of(tr).mark_block_off(gate(2, 3990));
  EXPECT_EQ(tr.block_off(), 2);
  EXPECT_EQ(core_of(tr).fuel_start(), 3990);
  EXPECT_EQ(core_of(tr).wall_times().at(WallMark::kBlockOff), kWall);
  // A drop of 990 kg is far over the limit at the gate, yet after block-off it neither moves the
  // start fuel nor logs a line.
  tr.feed(gate(3, 3000));
  EXPECT_EQ(core_of(tr).fuel_start(), 3990);
  EXPECT_TRUE(of_kind(tr, "fuel").empty());

  // The optional arguments win over the sample's t and the clock: 8 is stored, not 9, and 123 as
  // the wall time. A second call replaces the earlier mark.
  core_of(tr).mark_block_off(gate(9, 2900), 8.0, 123.0);
  EXPECT_EQ(tr.block_off(), 8);
  EXPECT_EQ(core_of(tr).wall_times().at(WallMark::kBlockOff), 123.0);
}

// The phase is set directly, so the log holds nothing but what request_finish writes. The second
// refusal adds no line and leaves no request pending.
TEST_F(TrackerTest, RefusedFinishWarnsOncePerFlight) {
  state_of(tr).phase = Phase::kCruise;
  tr.request_finish();
  tr.request_finish();
  ASSERT_EQ(tr.event_log().size(), 1u);
  EXPECT_EQ(tr.event_log()[0].kind, "warning");
  EXPECT_EQ(tr.event_log()[0].text,
            "Finish flight works once you have landed and are on the ground");
  EXPECT_FALSE(core_of(tr).finish_requested());
  EXPECT_EQ(tr.phase(), Phase::kCruise);

  // An accepted request moves a landed flight straight to taxi-in, without queueing a moment or
  // adding a log line.
  state_of(tr).phase = Phase::kLanded;
  tr.request_finish();
  EXPECT_TRUE(core_of(tr).finish_requested());
  EXPECT_EQ(tr.phase(), Phase::kTaxiIn);
  EXPECT_TRUE(tr.take_moments().empty());
  EXPECT_EQ(tr.event_log().size(), 1u);
}

TEST_F(TrackerTest, CanFinish) {
  struct Case {
    Phase phase;
    bool touched_down;
    std::optional<bool> last_on_ground;
    bool want;
  };
  // Landed and taxi-in can finish with nothing else known. Taxi-out and takeoff need both a
  // touchdown and a last sample on the ground, and no last sample counts as not on the ground.
  // Approach, arrived and preflight refuse whatever the marks say.
  const Case cases[] = {
      {Phase::kLanded, false, std::nullopt, true},  {Phase::kTaxiIn, false, std::nullopt, true},
      {Phase::kTaxiOut, true, true, true},          {Phase::kTakeoff, true, true, true},
      {Phase::kTakeoff, true, false, false},        {Phase::kTaxiOut, false, true, false},
      {Phase::kTaxiOut, true, std::nullopt, false}, {Phase::kApproach, true, true, false},
      {Phase::kArrived, true, true, false},         {Phase::kPreflight, false, true, false},
  };
  for (const auto& c : cases) {
    FlightTracker t([] { return kWall; });
    state_of(t).phase = c.phase;
    if (c.touched_down) state_of(t).touchdown_t = 50;
    if (c.last_on_ground) {
      state_of(t).last = gate(60);
      state_of(t).last->on_ground = *c.last_on_ground;
    }
    EXPECT_EQ(t.can_finish(), c.want) << phase_text(c.phase);
  }
}

TEST_F(TrackerTest, FinishParkedNeedsWaitRequestAndLastSample) {
  struct Case {
    bool waiting, requested, has_last;
  };
  // Each row takes away one of the three conditions, so each is shown to be needed by itself. A
  // refusal must leave the phase and block_on untouched.
  const Case refused[] = {{false, true, true}, {true, false, true}, {true, true, false}};
  for (const auto& c : refused) {
    FlightTracker t([] { return kWall; });
    state_of(t).phase = Phase::kTaxiIn;
    TrackerProbe::waiting_for_finish(t) = c.waiting;
    state_of(t).finish_requested = c.requested;
    if (c.has_last) state_of(t).last = gate(60);
    EXPECT_FALSE(t.finish_parked());
    EXPECT_EQ(t.phase(), Phase::kTaxiIn);
    EXPECT_FALSE(core_of(t).block_on());
  }

  // The sample is fed before the phase is set, as it supplies the time and fuel that the arrival
  // takes over: block_on becomes 10 and the end fuel 5,000.
  tr.feed(gate(10, 5000));
  state_of(tr).phase = Phase::kLanded;
  tr.request_finish();
  TrackerProbe::waiting_for_finish(tr) = true;
  wall += 100;  // no data for a while: the arrival keeps the last sample's wall time
  EXPECT_TRUE(tr.finish_parked());
  EXPECT_TRUE(tr.done());
  EXPECT_EQ(core_of(tr).block_on(), 10);
  EXPECT_EQ(tr.fuel_end(), 5000);
  EXPECT_EQ(core_of(tr).wall_times().at(WallMark::kBlockOn), kWall);
  EXPECT_FALSE(tr.finish_parked());  // already done
}

// Taking empties the queue and keeps the order of entry. Moments and alerts are separate, so
// taking one leaves the other waiting.
TEST_F(TrackerTest, QueuesHandOutOnce) {
  core_of(tr).moment("pushback");
  core_of(tr).moment("taxi_out");
  core_of(tr).alert("speed_limit");
  EXPECT_EQ(tr.take_moments(), (std::vector<std::string>{"pushback", "taxi_out"}));
  EXPECT_TRUE(tr.take_moments().empty());
  EXPECT_EQ(tr.take_alerts(), (std::vector<std::string>{"speed_limit"}));
  EXPECT_TRUE(tr.take_alerts().empty());
}

TEST_F(TrackerTest, LogStoresStructuredTextsAndDropsFractions) {
  tr.log("check",
         Said("No data from the simulator for {time}: counted as paused", {{"time", "2:05"}}));
  // The explicit time ends in .999 to show that the fraction is cut: rounding would give second
  // 57, not 56.
  tr.log("phase", "Taxi out", 1777638896.999);
  ASSERT_EQ(tr.event_log().size(), 2u);
  EXPECT_EQ(tr.event_log()[0].text, "No data from the simulator for 2:05: counted as paused");
  ASSERT_TRUE(tr.event_log()[0].said);
  EXPECT_EQ(tr.event_log()[0].said->dump(),
            R"(["No data from the simulator for {time}: counted as paused",{"time":"2:05"}])");
  EXPECT_EQ(tr.event_log()[1].at, "2026-05-01T12:34:56Z");

  Json j = tr.event_log()[0];
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // The keys must come in this order, with text before said; a Json type that sorted its keys
  // would swap the two.
  EXPECT_EQ(keys, (std::vector<std::string>{"at", "kind", "text", "said"}));
  EXPECT_EQ(j.get<FlightEvent>(), tr.event_log()[0]);
  Json plain = tr.event_log()[1];
  EXPECT_FALSE(plain.contains("said"));
  // A number as kind is refused, not turned into text.
  EXPECT_THROW(event_from_json(Json{{"at", "x"}, {"kind", 1}, {"text", "y"}}), WrongType);
}

TEST_F(TrackerTest, BookingLevelsAndSpeeds) {
  struct Case {
    Json booking;
    std::optional<double> level, vref;
  };
  // Each value is judged alone, so a landing speed of 79.5 is dropped while the level beside it
  // stays. Levels of 800 and 70,000 are refused and 1,000 is taken; 80 and 200 are taken as
  // speeds. The flight plan's level goes before the booking's own, 36,000 over 24,000, which
  // serves when the plan has none. Flags and texts do not count as numbers.
  const Case cases[] = {
      {{{"flight_plan", {{"cruise_ft", 800}}}}, std::nullopt, std::nullopt},
      {{{"flight_plan", {{"cruise_ft", 70000}}}}, std::nullopt, std::nullopt},
      {{{"flight_plan", {{"cruise_ft", 35000}, {"landing_vref_kt", 79.5}}}}, 35000.0, std::nullopt},
      {{{"cruise_ft", 24000}, {"flight_plan", {{"landing_vref_kt", 200}}}}, 24000.0, 200.0},
      {{{"cruise_ft", 24000}, {"flight_plan", {{"cruise_ft", 36000}, {"landing_vref_kt", true}}}},
       36000.0,
       std::nullopt},
      {{{"cruise_ft", "FL350"}, {"flight_plan", "none"}}, std::nullopt, std::nullopt},
      {Json(nullptr), std::nullopt, std::nullopt},
      {{{"flight_plan", {{"cruise_ft", 1000}, {"landing_vref_kt", 80}}}}, 1000.0, 80.0},
  };
  for (const auto& c : cases) {
    FlightTracker t([] { return kWall; });
    t.use_booking(c.booking);
    EXPECT_EQ(core_of(t).planned_level_ft(), c.level) << c.booking.dump();
    EXPECT_EQ(core_of(t).landing_vref_kt(), c.vref) << c.booking.dump();
  }
}

TEST_F(TrackerTest, BookingTransitionsStayWhenALaterBookingLacksThem) {
  tr.use_booking({{"flight_plan", {{"transition_alt_ft", 5000}, {"transition_level_ft", 7000}}}});
  tr.use_booking({{"flight_plan", {{"transition_alt_ft", 6000}}}});
  EXPECT_EQ(core_of(tr).transition_alt_ft(), 6000);
  EXPECT_EQ(core_of(tr).transition_level_ft(), 7000);
}

// heading is a Json so that a test can also pass a value that is no number.
Json runway(double lat, double lon, Json heading) {
  return {{"lat", lat}, {"lon", lon}, {"heading", heading}, {"elevation_ft", 100}};
}

TEST_F(TrackerTest, BookingAirportsAndRunways) {
  Json runways = Json::array();
  runways.push_back("not a record");
  runways.push_back(runway(95, 8, 70));    // bad latitude
  runways.push_back(runway(50, 8, true));  // flag heading
  // 45 usable runways follow three bad entries and 40 are kept. The bad ones must not use up
  // places: the first kept is i = 0 with heading 70, the last i = 39 with 469 - 360 = 109.
  for (int i = 0; i < 45; ++i) runways.push_back(runway(50, 8 + i * 0.001, 430 + i));
  Json booking = {{"departure", {{"icao", "EDDF"}, {"lat", true}, {"lon", 8.57}}},
                  {"arrival",
                   {{"icao", "EGLLXXXXXX"},
                    {"lat", 51.47},
                    {"lon", -0.45},
                    {"elevation_ft", 83},
                    {"runways", runways}}}};
  tr.use_booking(booking);
  // The departure's latitude is a flag, so that airport is left out and the arrival takes the
  // first place in the list.
  ASSERT_EQ(core_of(tr).airports().size(), 1u);
  EXPECT_EQ(core_of(tr).airports()[0], (AirportPos{51.47, -0.45}));
  ASSERT_EQ(core_of(tr).fields().size(), 1u);
  EXPECT_EQ(core_of(tr).fields()[0].elev, 83);
  ASSERT_EQ(core_of(tr).fields()[0].runways.size(), 40u);
  EXPECT_EQ(core_of(tr).fields()[0].runways[0].heading, 70);  // 430 mod 360
  EXPECT_EQ(core_of(tr).fields()[0].runways[39].heading, 109);
  EXPECT_EQ(core_of(tr).fields()[0].runways[0].elevation_ft, 100);
  ASSERT_TRUE(tr.arrival());
  // The ten-character code is cut to eight and the airport is kept.
  EXPECT_EQ(tr.arrival()->icao, "EGLLXXXX");
  EXPECT_EQ(tr.arrival()->lat, 51.47);

  // A booking without any usable airport keeps what was there.
  tr.use_booking({{"departure", {{"lat", "x"}, {"lon", 1}}}});
  EXPECT_EQ(core_of(tr).airports().size(), 1u);
  EXPECT_TRUE(tr.arrival());

  // Both airports, departure first; a field without elevation has none.
  tr.use_booking({{"departure", {{"lat", 50.03}, {"lon", 8.57}}},
                  {"arrival", {{"lat", 48.35}, {"lon", 11.78}}}});
  ASSERT_EQ(core_of(tr).airports().size(), 2u);
  EXPECT_EQ(core_of(tr).airports()[0], (AirportPos{50.03, 8.57}));
  EXPECT_FALSE(core_of(tr).fields()[1].elev);
  // The new arrival has no code, and the old one must not linger beside the new position.
  EXPECT_EQ(tr.arrival()->icao, "");
}

TEST(ArrivalOf, Cases) {
  struct Case {
    Json booking;
    bool present;
  };
  // Both coordinates must be numbers in range: -90 is still a latitude and 91 is not. NaN needs a
  // row of its own because it compares false with any bound. A code that is not text does not cost
  // the airport its place; it comes out empty.
  const Case cases[] = {
      {Json(nullptr), false},
      {{{"arrival", "EGLL"}}, false},
      {{{"arrival", {{"lat", 51.0}}}}, false},
      {{{"arrival", {{"lat", 91.0}, {"lon", 0}}}}, false},
      {{{"arrival", {{"lat", false}, {"lon", 0}}}}, false},
      {{{"arrival", {{"lat", std::numeric_limits<double>::quiet_NaN()}, {"lon", 0}}}}, false},
      {{{"arrival", {{"lat", -90}, {"lon", 179.9}, {"icao", 7}}}}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(arrival_of(Booking(c.booking)).has_value(), c.present) << c.booking.dump();
  EXPECT_EQ(
      arrival_of(Booking(Json{{"arrival", {{"lat", -90}, {"lon", 179.9}, {"icao", 7}}}}))->icao,
      "");
}

TEST_F(TrackerTest, ApproachRules) {
  // 1500.7 loses its fraction, and 800.2 becomes a second 800 that is kept once. 0, 3001 and the
  // flag are refused. The sink rate of 200 is refused too, so 1000 stays while min_flaps from the
  // same rules is taken.
  tr.use_approach_rules({{"gates", {1500.7, 0, 3001, 800, 800.2, true, 200, 100}},
                         {"max_sink_fpm", 200},
                         {"min_flaps", 0.5}});
  EXPECT_EQ(core_of(tr).gates(), (std::vector<double>{1500, 800, 200}));
  EXPECT_EQ(core_of(tr).max_sink_fpm(), 1000);
  EXPECT_EQ(core_of(tr).min_flaps(), 0.5);
  // With no usable gate in the list the earlier gates stay. 3000 is accepted as a sink rate, and
  // 1.5 leaves min_flaps at 0.5.
  tr.use_approach_rules({{"gates", {-5, "1000"}}, {"max_sink_fpm", 3000}, {"min_flaps", 1.5}});
  EXPECT_EQ(core_of(tr).gates(), (std::vector<double>{1500, 800, 200}));
  EXPECT_EQ(core_of(tr).max_sink_fpm(), 3000);
  EXPECT_EQ(core_of(tr).min_flaps(), 0.5);
  // Rules that are an array instead of an object change nothing and do not throw.
  tr.use_approach_rules(Json::array());
  EXPECT_EQ(core_of(tr).max_sink_fpm(), 3000);
}

}  // namespace
}  // namespace acars::tracking
