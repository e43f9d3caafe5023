/*
 * Exercises the helpers around the flight loop, from finding the aircraft at the departure to
 * holding, stopping and resuming a flight. Waits run on WaitRig, whose sleep only records its
 * argument and whose stop ends them after a set number of rounds, so they take no real time. Clock
 * tests move a FakeClock by hand and check what is asked of the server and when. Distances are
 * given in nautical miles and turned into latitude, which keeps each limit readable. The closing
 * tests run some of the same helpers through a client against the development crew centre.
 */
#include "acars/flight/loop/loop_support.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "acars/common/errors.hpp"
#include "acars/common/thread.hpp"
#include "acars/crewcentre/crew_centre.hpp"
#include "acars/crewcentre/sender.hpp"
#include "acars/crewcentre/store.hpp"
#include "acars/flight/loop/gate_hold.hpp"
#include "acars/flight/loop/server_clock.hpp"
#include "tests/crewcentre/devcrew_fixture.hpp"
#include "tests/crewcentre/key_test_support.hpp"
#include "tests/tracking/tracker_probe.hpp"

namespace acars::flight {
namespace {

using crewcentre::test::plain_system;
using crewcentre::test::TempDir;

// One degree of latitude comes to 3440.065 * pi / 180, about 60.04 nm. The 4.999 and 5.001 nm
// cases below leave 0.02 % of room, so this radius has to agree closely with the one the tested
// code measures by.
constexpr double kEarthNm = 3440.065;
constexpr double kPi = 3.14159265358979323846;

// Degrees of latitude that make `nm` along a meridian.
double north_deg(double nm) { return nm / kEarthNm * 180.0 / kPi; }

// The ground flag also picks height and speed: 300 ft and 0 kt on the ground, 20000 ft and 300 kt
// in the air. Tests that turn on one of these set it afterwards.
Snapshot sample(double lat, double lon, bool on_ground = true) {
  Snapshot s;
  s.lat = lat;
  s.lon = lon;
  s.on_ground = on_ground;
  s.altitude_ft = on_ground ? 300 : 20000;
  s.groundspeed_kt = on_ground ? 0 : 300;
  return s;
}

// The distance cases are measured from these coordinates, and saved flights, backlogs and
// checklists are matched by the id, so changing either changes what the tests prove.
Json booking(int id = 7) {
  return Json{{"id", id},
              {"flight_number", "NVA7"},
              {"departure", {{"icao", "EFHK"}, {"lat", 60.0}, {"lon", 25.0}}},
              {"arrival", {{"icao", "ESSA"}, {"lat", 59.65}, {"lon", 17.92}}}};
}

// The same booking as the flight reads it.
tracking::Booking booked(int id = 7) { return tracking::Booking(booking(id)); }

// A source that gives the scripted samples in turn, then nothing.
class Scripted final : public sim::Source {
 public:
  // An empty entry in the script is a read that yields nothing while later samples still follow.
  explicit Scripted(std::vector<std::optional<Snapshot>> samples)
      : samples_(samples.begin(), samples.end()) {}
  std::optional<Snapshot> read() override {
    // Counts reads that give nothing as well, so a test can prove that a source was left alone.
    ++reads;
    if (samples_.empty()) return std::nullopt;
    auto s = samples_.front();
    samples_.pop_front();
    return s;
  }
  void close() override {}
  std::string simulator_code() const override { return "xplane"; }
  int reads = 0;

 private:
  std::deque<std::optional<Snapshot>> samples_;
};

// The functions it hands out hold a pointer to the rig, so it must outlive the wait and stay where
// it is.
struct WaitRig {
  std::vector<std::string> lines;
  std::vector<double> waits;
  int rounds_left = 10;
  Log log() {
    return [this](const std::string& l) { lines.push_back(l); };
  }
  Sleep sleep() {
    return [this](double s) { waits.push_back(s); };
  }
  ShouldStop stop() {
    // The count is compared before it drops: with 3 rounds left the calls give false three times,
    // then true.
    return [this] { return rounds_left-- <= 0; };
  }
};

// ---------------------------------------------------------------- places

TEST(FlightPlaces, Glitch) {
  // Only both coordinates at zero together make a glitch; one zero alone is a real place on the
  // equator or the prime meridian. A height of 65000 ft still passes and 65001 does not, while
  // -1000 ft is accepted.
  struct Case {
    double lat, lon, alt;
    bool glitch;
  } cases[] = {
      {0, 0, 1000, true},   {0, 10, 1000, false},  {10, 0, 1000, false}, {50, 8, 65000, false},
      {50, 8, 65001, true}, {50, 8, -1000, false}, {0, 0, 0, true},
  };
  for (const auto& c : cases) {
    Snapshot s = sample(c.lat, c.lon);
    s.altitude_ft = c.alt;
    EXPECT_EQ(glitch(s), c.glitch) << c.lat << "," << c.lon << " at " << c.alt;
  }
}

TEST(FlightPlaces, AtArrivalAndAwayFromDeparture) {
  const tracking::Booking b = booked();
  // The limit is 5 nm, tried from 4.9 and 5.1 nm north of the arrival.
  EXPECT_TRUE(at_arrival(sample(59.65 + north_deg(4.9), 17.92), b));
  EXPECT_FALSE(at_arrival(sample(59.65 + north_deg(5.1), 17.92), b));
  Json no_pos = booking();
  // A booking without the arrival's latitude gives false, even with the aircraft right there,
  // instead of throwing.
  no_pos["arrival"].erase("lat");
  EXPECT_FALSE(at_arrival(sample(59.65, 17.92), tracking::Booking(no_pos)));

  FlightTracker tr;
  EXPECT_FALSE(away_from_departure(tr, sample(60.0 + north_deg(4.999), 25.0), b));
  EXPECT_TRUE(away_from_departure(tr, sample(60.0 + north_deg(5.001), 25.0), b));
  EXPECT_FALSE(away_from_departure(tr, sample(61.0, 25.0, false), b))
      << "airborne never counts as away";
  Json no_dep = booking();
  // A longitude given as text is not read as a number, so the departure counts as having no
  // position and nothing can be away from it.
  no_dep["departure"]["lon"] = "25";
  EXPECT_FALSE(away_from_departure(tr, sample(61.0, 25.0), tracking::Booking(no_dep)));
  // Once the tracker has a block-off time, being 60 nm from the departure is simply the flight
  // under way.
  state_of(tr).block_off = 100.0;
  EXPECT_FALSE(away_from_departure(tr, sample(61.0, 25.0), b));
}

TEST(FlightPlaces, ResumeRadiusGrowsWithTheGap) {
  EXPECT_DOUBLE_EQ(resume_radius_nm(0), 30);
  // The radius is 30 nm plus 600 nm for each hour of the gap: 7200 s gives 30 + 1200.
  EXPECT_DOUBLE_EQ(resume_radius_nm(7200), 1230);

  // A flight resumed after 2 hours takes the aircraft within 1230 nm of its last position.
  ResumePoint point{10.0, 20.0, 7200};
  struct Case {
    double nm;
    bool accepted;
  } cases[] = {{1229.0, true}, {1231.0, false}, {0.0, true}};
  for (const auto& c : cases) {
    // The rejected case runs three rounds on two samples, so its last round reads nothing. That
    // round still waits, and the asked 0.5 s is raised to 1 s in each.
    Scripted src({sample(10.0 + north_deg(c.nm), 20.0), sample(10.0 + north_deg(c.nm), 20.0)});
    WaitRig rig;
    rig.rounds_left = 3;
    bool ok = wait_near_last_position(src, point, rig.sleep(), rig.log(), rig.stop(), 0.5);
    EXPECT_EQ(ok, c.accepted) << c.nm;
    if (!c.accepted) {
      ASSERT_EQ(rig.lines.size(), 1u) << "the waiting line is logged once";
      EXPECT_EQ(rig.lines[0],
                "Waiting for your aircraft where the flight was left off. Load it there and "
                "tracking carries on.");
      EXPECT_EQ(rig.waits, (std::vector<double>{1.0, 1.0, 1.0}))
          << "every round waits at least 1 s";
    }
  }
  Scripted none({});
  WaitRig rig;
  // Without a point to return to the wait succeeds at once, before the source is read.
  EXPECT_TRUE(wait_near_last_position(none, std::nullopt, rig.sleep(), rig.log(), rig.stop(), 0.5));
  EXPECT_EQ(none.reads, 0);
}

TEST(FlightPlaces, CameBackElsewhere) {
  FlightTracker tr;
  state_of(tr).phase = tracking::Phase::kCruise;
  // The last known sample is airborne in cruise, which is what makes standing still on the ground
  // afterwards suspicious.
  state_of(tr).last = sample(50.0, 10.0, false);
  // The gap must exceed 20 s before anything counts. The radius grows as above, so 21 s allows
  // 33.5 nm and an hour 630 nm. The last two rows have not moved at all, so only the speed
  // decides: 0.5 kt is stopped, 5 kt is still rolling.
  struct Case {
    double gap_s;
    double nm;
    bool on_ground;
    double gs;
    bool elsewhere;
  } cases[] = {
      {20, 500, false, 300, false},    // not longer than the disconnect time
      {21, 29, false, 300, false},     // within 30 nm plus the little growth
      {3600, 629, false, 300, false},  // 30 + 600 nm after an hour
      {3600, 631, false, 300, true},
      {60, 0, true, 0.5, true},  // stopped on the ground after flying
      {60, 0, true, 5, false},
  };
  for (const auto& c : cases) {
    Snapshot s = sample(50.0 + north_deg(c.nm), 10.0, c.on_ground);
    s.groundspeed_kt = c.gs;
    EXPECT_EQ(came_back_elsewhere(tr, s, c.gap_s), c.elsewhere)
        << c.gap_s << " s, " << c.nm << " nm";
  }
  // In taxi-in the check no longer applies, even to an aircraft thousands of miles away and
  // standing still.
  state_of(tr).phase = tracking::Phase::kTaxiIn;
  EXPECT_FALSE(came_back_elsewhere(tr, sample(0, 50), 3600));
}

// ---------------------------------------------------------------- waits

TEST(FlightWaits, AtDepartureTellsWhatIsMissingOnce) {
  Snapshot far = sample(61.0, 25.0);
  Snapshot airborne = sample(60.0, 25.0, false);
  Snapshot running = sample(60.0, 25.0);
  running.engines_running = true;
  Snapshot ready = running;
  ready.engines_running = false;
  // Each sample but the last fails for a different reason, or repeats one. The second far sample
  // must add no line, and the empty read neither logs nor ends the wait.
  Scripted src({far, far, std::nullopt, airborne, running, ready});
  WaitRig rig;
  EXPECT_TRUE(wait_at_departure(src, booked(), rig.sleep(), rig.log(), rig.stop(), 2.0));
  EXPECT_EQ(
      rig.lines,
      (std::vector<std::string>{
          "You're not at EFHK. Load the flight there, on the ground, and tracking starts by "
          "itself.",
          "Waiting for your aircraft to be on the ground at EFHK.",
          "Shut down the engines to start the flight. Tracking starts by itself once they are off.",
      }));
  // Five rounds are not ready and wait the asked 2 s each; the sixth sample returns without a
  // wait.
  EXPECT_EQ(rig.waits, (std::vector<double>{2.0, 2.0, 2.0, 2.0, 2.0}));

  Json lenient = booking();
  // The booking can switch the engine check off, and then the very sample that was refused above
  // is accepted at once.
  lenient["start_checks"] = {{"engines_off", false}};
  Scripted src2({running});
  WaitRig rig2;
  EXPECT_TRUE(wait_at_departure(src2, tracking::Booking(lenient), rig2.sleep(), rig2.log(),
                                rig2.stop(), 0.5));

  Scripted src3({running, running});
  WaitRig rig3;
  // Both rounds see running engines, so the stop ends the wait and the result is false.
  rig3.rounds_left = 2;
  EXPECT_FALSE(wait_at_departure(src3, booked(), rig3.sleep(), rig3.log(), rig3.stop(), 0.5));
}

TEST(FlightWaits, ToJoinSkipsUnreadyAndGlitchedSamples) {
  // Airborne at 300 kt over a plausible place, so only the ready flag can reject it.
  Snapshot unready = sample(45.0, 10.0, false);
  unready.ready = false;
  // Fast enough to join, so only its position at 0, 0 can reject it.
  Snapshot zero = sample(0, 0, false);
  Snapshot slow = sample(45.0, 10.0, false);
  // One knot under the limit: joining in the air needs 60 kt or more.
  slow.groundspeed_kt = 59;
  Snapshot flying = slow;
  flying.groundspeed_kt = 60;
  Scripted src({unready, zero, slow, flying});
  WaitRig rig;
  auto got = wait_to_join(src, booked(), rig.sleep(), rig.log(), rig.stop(), 0.5);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->groundspeed_kt, 60);
  EXPECT_EQ(rig.lines, (std::vector<std::string>{
                           "Waiting for the captain's flight: load the aircraft at EFHK on "
                           "the ground, or join it in the air."}));

  // Standing on the ground at the arrival is accepted too, although the aircraft is neither at the
  // departure nor in the air.
  Scripted at_arr({sample(59.65, 17.92)});
  WaitRig rig2;
  EXPECT_TRUE(wait_to_join(at_arr, booked(), rig2.sleep(), rig2.log(), rig2.stop(), 0.5));
}

// ---------------------------------------------------------------- backlog

TEST(FlightBacklog, SavedBacklogTakesSixHoursAndTheLast299) {
  // The two clocks are unrelated, so a stamp is carried over by its age: saved 21600 s ago it
  // becomes 5000 - 21600 = -16600 on the monotonic clock. A negative time is valid there.
  const double wall = 1.8e9, mono = 5000.0;
  Json report = {{"lat", 1.0}};
  struct Case {
    std::string what;
    // A usable item is a pair of wall-clock time and report record. Anything else is dropped
    // without an error.
    Json item;
    std::optional<double> mono_time;
  } cases[] = {
      {"6 h old", Json::array({wall - 21600, report}), mono - 21600},
      {"6 h and a second", Json::array({wall - 21601, report}), std::nullopt},
      {"future", Json::array({wall + 1, report}), std::nullopt},
      {"now", Json::array({wall, report}), mono},
      {"no record", Json::array({wall, 5}), std::nullopt},
      {"text time", Json::array({"soon", report}), std::nullopt},
      {"flag time", Json::array({true, report}), std::nullopt},
      {"short", Json::array({wall}), std::nullopt},
      {"not a list", report, std::nullopt},
  };
  for (const auto& c : cases) {
    // Each item is loaded alone, so an empty result can only mean that this item was refused.
    Json saved = {{"booking_id", 7}, {"backlog", Json::array({c.item})}};
    Backlog got = saved_backlog(saved, booked(7), wall, mono);
    if (c.mono_time) {
      ASSERT_EQ(got.size(), 1u) << c.what;
      EXPECT_DOUBLE_EQ(got[0].first, *c.mono_time) << c.what;
      EXPECT_EQ(got[0].second, report);
    } else {
      EXPECT_TRUE(got.empty()) << c.what;
    }
  }

  Json many = Json::array();
  // The stamps lie within the last 400 s, so age drops none of them and only the size limit cuts.
  for (int i = 0; i < 400; ++i) many.push_back(Json::array({wall - 400 + i, Json{{"n", i}}}));
  Json saved = {{"booking_id", 7}, {"backlog", many}};
  Backlog got = saved_backlog(saved, booked(7), wall, mono);
  // The oldest go first: of 400 entries the first 101, numbered 0 to 100, are lost and 299 remain.
  ASSERT_EQ(got.size(), kBacklogMax);
  EXPECT_EQ(got.front().second["n"], 101);
  EXPECT_EQ(got.back().second["n"], 399);

  EXPECT_TRUE(saved_backlog(saved, booked(8), wall, mono).empty()) << "another booking's backlog";
  EXPECT_TRUE(saved_backlog(std::nullopt, booked(7), wall, mono).empty());
  EXPECT_TRUE(
      saved_backlog(Json{{"booking_id", 7}, {"backlog", "x"}}, booked(7), wall, mono).empty());

  // Back to wall-clock stamps for saving.
  Json walls = detail::wall_backlog({{mono - 30, report}}, wall, mono);
  // The reverse of loading: 30 s before the monotonic now becomes 30 s before the wall-clock now.
  EXPECT_EQ(walls, Json::array({Json::array({wall - 30, report})}));
}

// ---------------------------------------------------------------- reports

TEST(FlightReports, PositionReportRoundsHalfToEven) {
  // Rounding comes before the wrap, so 359.6 becomes 360 and then 0. Halves go to the even
  // neighbour, 0.5 to 0 and 1.5 to 2, and -0.4 must give 0 and not 360.
  struct Case {
    double heading;
    std::int64_t reported;
  } headings[] = {{359.6, 0}, {-5, 355}, {359.4, 359}, {0.5, 0}, {1.5, 2}, {720.2, 0}, {-0.4, 0}};
  for (const auto& c : headings) {
    Snapshot s = sample(1, 2, false);
    s.heading = c.heading;
    EXPECT_EQ(detail::report(s, "cruise", std::nullopt)["heading"], c.reported) << c.heading;
  }

  // Positions keep five decimals, so 24.000015 becomes 24.00002. The figures ending in .5 are
  // chosen on both sides of even: 35000.5 goes down to 35000, while 281.5 goes up to 282.
  Snapshot s = sample(60.123456, 24.000015, false);
  s.altitude_ft = 35000.5;
  s.groundspeed_kt = 450.5;
  s.vs_fpm = -1200.5;
  s.fuel_kg = 5000.5;
  s.ias_kt = 281.5;
  s.heading = 90;
  s.paused = false;
  s.sim_rate = 1.005;
  Json r = detail::report(s, "cruise", 271.5);
  // Comparing the text instead of the record also pins the order of the keys and how numbers are
  // written.
  EXPECT_EQ(
      to_text(r),
      R"({"lat": 60.12346, "lon": 24.00002, "altitude_ft": 35000, "groundspeed_kt": 450, "heading": 90, )"
      R"("vs_fpm": -1200, "ias_kt": 282, "fuel_kg": 5000, "phase": "cruise", "track": 272, "paused": false, )"
      R"("sim_rate": 1.0})");

  // Values that are not finite are treated by field: height and heading are left out, while
  // vertical speed and fuel are sent as null, as is the airspeed that was never set. Track, pause
  // and rate are missing because nothing was given for them.
  Snapshot bare = sample(1, 2, false);
  bare.altitude_ft = NAN;
  bare.heading = INFINITY;
  bare.vs_fpm = NAN;
  bare.fuel_kg = NAN;
  Json b = detail::report(bare, "climb", std::nullopt);
  EXPECT_EQ(to_text(b),
            R"({"lat": 1.0, "lon": 2.0, "groundspeed_kt": 300, "vs_fpm": null, "ias_kt": null, )"
            R"("fuel_kg": null, "phase": "climb"})");

  // A rate is sent only when above 0 and below 256; zero, negative and NaN rates leave the key
  // out. A sent rate is rounded to two decimals, 0.255 to 0.26.
  struct Rate {
    double rate;
    std::optional<double> sent;
  } rates[] = {{0, std::nullopt},  {256, std::nullopt}, {128, 128.0},
               {-1, std::nullopt}, {NAN, std::nullopt}, {0.255, 0.26}};
  for (const auto& c : rates) {
    Snapshot x = sample(1, 2, false);
    x.sim_rate = c.rate;
    Json got = detail::report(x, "cruise", std::nullopt);
    if (c.sent) {
      ASSERT_TRUE(got.contains("sim_rate")) << c.rate;
      EXPECT_DOUBLE_EQ(got["sim_rate"].get<double>(), *c.sent) << c.rate;
    } else {
      EXPECT_FALSE(got.contains("sim_rate")) << c.rate;
    }
  }
}

TEST(FlightReports, GroundTrackNeedsTwoSecondsAndMovement) {
  GroundTrack still;
  // Ten seconds is time enough, so only the lack of movement can withhold the track.
  for (int i = 0; i < 10; ++i) {
    Snapshot s = sample(50, 10);
    s.t = i;
    EXPECT_FALSE(still.update(s)) << "a stationary aircraft has no track";
  }

  GroundTrack east;
  const double step = north_deg(0.1);  // 0.1 nm a second, as degrees of longitude at the equator
  std::vector<std::optional<double>> got;
  for (int i = 0; i < 8; ++i) {
    // Moves along the equator, where a degree of longitude is as long as one of latitude, so the
    // step from north_deg holds eastwards too.
    Snapshot s = sample(0.0, 10.0 + i * step, false);
    s.t = 100 + i;
    got.push_back(east.update(s));
  }
  EXPECT_FALSE(got[0]);
  EXPECT_FALSE(got[1]) << "1 s is less than half the window";
  // The first answer comes 2 s after the first sample, over a base of 0.2 nm.
  ASSERT_TRUE(got[2]);
  EXPECT_NEAR(*got[2], 90.0, 1e-6);
  ASSERT_TRUE(got[7]);
  EXPECT_NEAR(*got[7], 90.0, 1e-6);

  GroundTrack creep;
  Snapshot a = sample(0, 10);
  a.t = 0;
  Snapshot b = sample(north_deg(0.04), 10);
  // Three seconds apart is long enough, which leaves the distance as the only reason to refuse.
  b.t = 3;
  creep.update(a);
  EXPECT_FALSE(creep.update(b)) << "0.04 nm is too short a base";
}

// ---------------------------------------------------------------- server clock

TEST(FlightServerClock, OffsetFromTheMeanAndKeptThroughFailures) {
  // The first figure is the monotonic time, the second the wall clock.
  auto clock = std::make_shared<FakeClock>(1000.0, 1.8e9);
  std::vector<std::function<double()>> answers = {
      [&] {
        clock->advance(
            2.0);  // the request takes 2 s: the mean of the readings is 1 s after the first
        // The wall clock reads 1.8e9 before and 1.8e9 + 2 after the request. The answer is 30 s
        // above their mean of 1.8e9 + 1, and that is the offset.
        return 1.8e9 + 1.0 + 30.0;
      },
      []() -> double { throw ConnectionFailure("refused"); },
      [] { return 1.8e9 + 86401.0 + 100.0; },  // more than a day off
      []() -> double { throw ApiError(500, "HTTP 500: down"); },
      []() -> double { throw MissingKey("now"); },
  };
  std::size_t next = 0;
  // Each synchronisation takes the next answer, so the sc.sync() calls below must match the list
  // in number and order.
  ServerClock sc([&] { return answers.at(next++)(); }, clock, false);
  EXPECT_FALSE(sc.synced_at());
  EXPECT_DOUBLE_EQ(sc.offset(), 0.0);
  sc.sync();
  EXPECT_NEAR(sc.offset(), 30.0, 1e-6);
  EXPECT_EQ(sc.synced_at(), 1000.0) << "taken before asking";
  // A refused connection, an absurd time, a server error and a missing key all have to leave the
  // good offset alone and throw nothing.
  for (int i = 0; i < 4; ++i) {
    sc.sync();
    EXPECT_NEAR(sc.offset(), 30.0, 1e-6) << "attempt " << i;
  }
  EXPECT_NEAR(sc.now(), clock->wall() + 30.0, 1e-6);

  // With no function to ask, the clock counts as synchronised from the start and gives the plain
  // wall time.
  ServerClock none(ServerTimeFn{}, clock, false);
  EXPECT_DOUBLE_EQ(none.now(), clock->wall());
  EXPECT_TRUE(none.synced_at());
}

TEST(FlightServerClock, AtMostOneRenewalThreadAnHourWhenTheServerNeverAnswers) {
  for (bool background : {true, false}) {
    auto clock = std::make_shared<FakeClock>(1000.0, 1.8e9);
    // These are held by shared pointers copied into the function, so a renewal on another thread
    // keeps them alive for itself.
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto threads = std::make_shared<std::vector<std::string>>();
    auto mu = std::make_shared<std::mutex>();
    ServerClock sc(
        [calls, threads, mu]() -> double {
          ++*calls;
          // The names may be added from the renewal thread while this test reads them, so both
          // sides take the lock.
          std::lock_guard lock(*mu);
          threads->push_back(current_thread_name());
          throw ConnectionFailure("no answer");
        },
        clock, background);
    // Two and a half hours of calls, one a second.
    for (int s = 0; s <= 9000; ++s) {
      sc.now();
      // Lets a running renewal finish before the clock moves, for at most 60000 rounds of 1 ms.
      // Otherwise the count would depend on how the threads are scheduled.
      for (int spin = 0; spin < 60000 && sc.renewing(); ++spin)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      clock->advance(1.0);
    }
    // The calls fall at 0, 3600 and 7200 s; the next would be due at 10800, after the 9000 s of
    // the loop. A failed attempt therefore uses up its hour like a good one.
    EXPECT_EQ(calls->load(), 3) << (background ? "background" : "foreground");
    std::lock_guard lock(*mu);
    ASSERT_EQ(threads->size(), 3u);
    EXPECT_EQ((*threads)[0], "MainThread")
        << "the first synchronisation runs on the caller's thread";
    for (std::size_t i = 1; i < threads->size(); ++i) {
      // Only renewals move to the named thread, and only in background mode.
      EXPECT_EQ((*threads)[i], background ? "acars-time" : "MainThread");
    }
  }
}

TEST(FlightServerClock, TheTrackersClockNeverAsksTheCrewCentreWithoutABackgroundThread) {
  // The tracker reads its clock under its own lock; only `renew`, between ticks, may wait on
  // the network.
  auto clock = std::make_shared<FakeClock>(1000.0, 1.8e9);
  int calls = 0;
  double answer_offset = 20.0;
  // The answer follows answer_offset at the time of asking, so a changed offset shows that the
  // server was really asked.
  ServerClock sc([&] { return ++calls, clock->wall() + answer_offset; }, clock, false);
  sc.sync();
  ASSERT_EQ(calls, 1);
  auto wallclock = sc.wallclock();
  // Two refresh periods on, a renewal is well overdue.
  clock->advance(2 * ServerClock::kRefreshS);
  answer_offset = 40.0;
  // Still the old 20 s, although the server would now answer 40.
  EXPECT_NEAR(wallclock(), clock->wall() + 20.0, 1e-6);
  EXPECT_EQ(calls, 1) << "a due renewal waits for renew";
  sc.renew();
  EXPECT_EQ(calls, 2);
  EXPECT_NEAR(wallclock(), clock->wall() + 40.0, 1e-6) << "it shares the renewed offset";
  sc.renew();
  EXPECT_EQ(calls, 2) << "not due again for an hour";
}

TEST(FlightServerClock, NoSecondThreadWhileOneRuns) {
  auto clock = std::make_shared<FakeClock>(1000.0, 1.8e9);
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto calls = std::make_shared<std::atomic<int>>(0);
  ServerClock sc(
      [calls, release, clock]() -> double {
        const int n = ++*calls;
        // The first call comes from the first now() and answers at once with an offset of 5 s. The
        // second is the renewal, which hangs until it is released.
        if (n == 1) return clock->wall() + 5.0;
        // A renewal due again after the hours this test skips keeps the same offset.
        if (n >= 3) return clock->wall() + 7.0;
        while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Asked at 1.8e9 + 3600 and answered three hours later: the mean is 1.8e9 + 9000.
        return 1.8e9 + 9000 + 7.0;
      },
      clock, true);
  sc.now();
  clock->advance(3600);
  sc.now();  // starts the renewal, which hangs
  // The renewal must have taken its first clock reading before the time is moved on. Otherwise the
  // mean worked out in the answer above would not hold.
  for (int spin = 0; spin < 60000 && calls->load() < 2; ++spin)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Three hours pass in 180 steps of a minute. Further renewals fall due, yet the one still
  // hanging must keep another from starting.
  for (int i = 0; i < 3 * 3600; i += 60) {
    clock->advance(60);
    sc.now();
  }
  EXPECT_EQ(calls->load(), 2);
  EXPECT_TRUE(sc.renewing());
  EXPECT_NEAR(sc.now(), clock->wall() + 5.0, 1e-6) << "the offset as it stands meanwhile";
  *release = true;
  for (int spin = 0; spin < 60000 && sc.renewing(); ++spin)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(sc.renewing());
  // The renewal's readings are 3600 and 14400 s after the start, with their mean at 9000, so the
  // late answer still gives exactly 7 s.
  EXPECT_NEAR(sc.offset(), 7.0, 1e-6);
  // The wallclock function shares the clock's state.
  auto wallclock = sc.wallclock();
  EXPECT_NEAR(wallclock(), clock->wall() + 7.0, 1e-6);
}

// ---------------------------------------------------------------- gate hold

struct HoldRig {
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(0.0, 1.8e9);
  std::vector<std::string> lines;
  // The answers are used in turn and the last one repeats. At least one must be pushed before the
  // hold first asks, because back() needs an element.
  std::deque<std::function<std::optional<Json>()>> answers;
  bool file_now = false;
  int asked = 0;
  // The hold gets functions that point into this rig, so the rig must outlive it. It also means
  // that file_now can be changed while the hold is running.
  GateHold make() {
    return GateHold(
        [this](const tracking::BookingId& id) -> std::optional<Json> {
          ++asked;
          EXPECT_EQ(id, tracking::BookingId(7));
          // Copied out before the pop, which would destroy the function in the queue.
          auto next = answers.size() > 1 ? answers.front() : answers.back();
          if (answers.size() > 1) answers.pop_front();
          return next();
        },
        booked(7), clock, [this](const std::string& l) { lines.push_back(l); },
        [this] { return file_now; });
  }
};

Json checklist(Json phases, bool filed = false, int booking_id = 7) {
  return Json{{"booking_id", booking_id},
              {"checklist", {{"state", "ok"}, {"phases", phases}, {"filed", filed}}}};
}

// Each entry tests one rule: before_start is open but does not hold the flight at the gate,
// shutdown has no title and is shown by its key, secure is already done, and the text is skipped.
Json open_phases() {
  return Json::array({
      {{"key", "before_start"}, {"title", "Before start"}, {"done", false}},
      {{"key", "after_landing"}, {"title", "After landing"}, {"done", false}},
      {{"key", "shutdown"}, {"done", false}},
      {{"key", "secure"}, {"title", "Secure"}, {"done", true}},
      "not a record",
  });
}

TEST(FlightGateHold, OpenPhasesInChecklistOrder) {
  HoldRig rig;
  rig.answers.push_back([] { return checklist(open_phases()); });
  GateHold hold = rig.make();
  EXPECT_EQ(hold.open_phases(), (std::vector<std::string>{"After landing", "shutdown"}));

  // Each of these leaves nothing to wait for, so the hold ends silently at the first question.
  struct Case {
    std::string what;
    std::function<std::optional<Json>()> answer;
  } empty_cases[] = {
      {"fails", []() -> std::optional<Json> { throw ConnectionFailure("down"); }},
      {"nothing", [] { return std::optional<Json>(); }},
      {"filed", [] { return checklist(open_phases(), true); }},
      {"other booking", [] { return checklist(open_phases(), false, 8); }},
      {"no checklist record",
       [] {
         return Json{{"booking_id", 7}, {"checklist", "x"}};
       }},
  };
  for (const auto& c : empty_cases) {
    HoldRig r;
    r.answers.push_back(c.answer);
    GateHold h = r.make();
    EXPECT_FALSE(h.waiting()) << c.what;
    EXPECT_FALSE(h.enabled()) << c.what;
    EXPECT_FALSE(h.active()) << c.what;
    EXPECT_TRUE(r.lines.empty()) << c.what;
    EXPECT_FALSE(h.waiting()) << "a stopped hold never starts again";
    // The second waiting() above must not ask the crew centre again, so the count stays at one.
    EXPECT_EQ(r.asked, 1) << c.what;
  }
}

TEST(FlightGateHold, EndsAfterTenMinutes) {
  HoldRig rig;
  rig.answers.push_back([] { return checklist(open_phases()); });
  GateHold hold = rig.make();
  // The first call asks for the checklist and logs the parked line; the ten minutes run from here.
  EXPECT_TRUE(hold.waiting());
  EXPECT_TRUE(hold.active());
  ASSERT_EQ(rig.lines.size(), 1u);
  EXPECT_EQ(rig.lines[0],
            "Parked. Finish your checklist (After landing, shutdown) and your PIREP is filed, or "
            "press File PIREP now.");
  int rounds = 0;
  while (hold.waiting()) {
    rig.clock->advance(1.0);
    ++rounds;
  }
  // The clock moves 1 s after each round that still waits, so the call at exactly 600 s is the one
  // that ends the hold.
  EXPECT_EQ(rounds, 600);
  EXPECT_EQ(rig.lines.back(), "10 minutes at the gate: filing your PIREP now.");
  // One question at the start and 39 more from 15 to 585 s make 40. At 600 s the time limit is met
  // first and no check is made.
  EXPECT_EQ(rig.asked, 1 + 600 / 15 - 1) << "one check every 15 s";
  EXPECT_FALSE(hold.active());
}

TEST(FlightGateHold, ChecklistDoneOrFileNow) {
  HoldRig rig;
  // The first answer starts the hold, the second serves the check at 15 s and the third fails the
  // one at 30 s.
  rig.answers.push_back([] { return checklist(open_phases()); });
  rig.answers.push_back([] { return checklist(open_phases()); });
  rig.answers.push_back([]() -> std::optional<Json> { throw ConnectionFailure("down"); });
  GateHold hold = rig.make();
  EXPECT_TRUE(hold.waiting());
  rig.clock->advance(14);
  // At 14 s no check is due, so this call must not use up an answer. If it did, the failure would
  // arrive one step early.
  EXPECT_TRUE(hold.waiting());
  rig.clock->advance(1);
  EXPECT_TRUE(hold.waiting()) << "still open at the first check";
  rig.clock->advance(15);
  EXPECT_FALSE(hold.waiting()) << "a failed check counts as done";
  EXPECT_EQ(rig.lines.back(), "Checklist done. Filing your PIREP.");

  HoldRig rig2;
  rig2.answers.push_back([] { return checklist(open_phases()); });
  GateHold hold2 = rig2.make();
  EXPECT_TRUE(hold2.waiting());
  rig2.file_now = true;
  // The pilot's request ends the hold at once, without the clock moving or a check falling due.
  EXPECT_FALSE(hold2.waiting());
  EXPECT_EQ(rig2.lines.back(), "Filing your PIREP now.");
  EXPECT_FALSE(hold2.enabled());
}

// ---------------------------------------------------------------- resume and stop

class FlightResume : public ::testing::Test {
 protected:
  TempDir dir;
  std::shared_ptr<crewcentre::test::TestClock> clock =
      std::make_shared<crewcentre::test::TestClock>(1.8e9);
  // Built from the folder and the clock above, so it must stay declared after them; it is also
  // destroyed before the folder.
  crewcentre::Store store{dir.path(), clock, plain_system()};
  // Either address counts as this crew centre, so a flight saved under one can be resumed under
  // the other.
  SameServer ours = [](std::string_view url) {
    return url == "https://crew.example" || url == "https://old.example";
  };
  // Accepts any state, which lets the tests store a state with no more than a phase. Tests of real
  // states leave this check out.
  StateCheck good = [](const Json&) {};
  std::vector<std::string> lines;
  Log log = [this](const std::string& l) { lines.push_back(l); };
  Json state = Json{{"phase", "cruise"}};
  const tracking::Booking booked_7 = booked(7);
  const tracking::Booking booked_8 = booked(8);

  void save(const std::string& url, int id = 7) {
    store.save_flight(booking(id), url, state, Json::array());
    // A failed ASSERT returns from this helper only, and the calling test would carry on.
    ASSERT_TRUE(store.load_flight());
  }
};

TEST_F(FlightResume, ResumableFlight) {
  save("https://old.example");
  // A missing list of open bookings means that it is unknown, which is no obstacle when the saved
  // booking is the current one.
  auto got = resumable_flight(store, ours, &booked_7, std::nullopt, good);
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["tracker"], state);

  // Another crew centre's flight is kept for that crew centre.
  save("https://elsewhere.example");
  // The empty list says that booking 7 is not open here, but it has no say over a flight of
  // another crew centre, so that flight is kept.
  EXPECT_FALSE(resumable_flight(store, ours, &booked_7, std::vector<Json>{}, good));
  EXPECT_TRUE(store.load_flight());

  // Another booking: kept while its booking is open or unknown, deleted once known closed.
  save("https://crew.example");
  EXPECT_FALSE(resumable_flight(store, ours, &booked_8, std::nullopt, good));
  // With no current booking there is nothing to resume, but 7 is still listed as open, so the
  // saved flight stays.
  EXPECT_FALSE(resumable_flight(store, ours, nullptr, std::vector<Json>{7, 8}, good));
  EXPECT_TRUE(store.load_flight());
  // Now the list is known and lacks 7, and only this deletes the flight.
  EXPECT_FALSE(resumable_flight(store, ours, &booked_8, std::vector<Json>{8}, good));
  EXPECT_FALSE(store.load_flight());

  // A state that does not rebuild is deleted, whatever the kind of its fault.
  std::vector<std::function<void()>> faults = {[] { throw MissingKey("phase"); },
                                               [] { throw WrongType("lat"); },
                                               [] { throw BadValue("phase"); }};
  for (const auto& fault : faults) {
    // Saved anew in each round, because the round before has deleted it.
    save("https://crew.example");
    EXPECT_FALSE(
        resumable_flight(store, ours, &booked_7, std::nullopt, [&](const Json&) { fault(); }));
    EXPECT_FALSE(store.load_flight());
  }
}

TEST_F(FlightResume, RealTrackerStatesRebuildOrAreDeleted) {
  FlightTracker tr;
  tr.feed(sample(60.0, 25.0));
  // Saves by way of a stop without a crew centre, which stores an empty address.
  detail::stopped(store, booked(7), nullptr, tr, true, log);
  ASSERT_TRUE(store.load_flight());
  EXPECT_EQ((*store.load_flight())["tracker"], tr.to_state());
  // Saved again with an address that `ours` accepts, since the empty one would not match.
  store.save_flight(booking(7), "https://crew.example", tr.to_state());
  // No check is passed, so the default one has to rebuild the tracker's real state.
  auto got = resumable_flight(store, ours, &booked_7, std::nullopt);
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["tracker"], tr.to_state());

  // The rebuilt tracker waits where the flight was left.
  auto back = FlightTracker::from_state((*got)["tracker"]);
  // Fifty degrees of latitude from where the flight was left, about 3000 nm, and so out of reach
  // after a gap of moments.
  Scripted far({sample(10.0, 25.0)});
  WaitRig rig;
  rig.rounds_left = 1;
  ASSERT_TRUE(back->resume_point());
  EXPECT_FALSE(wait_near_last_position(far, *back, rig.sleep(), rig.log(), rig.stop(), 0.5));

  Json broken = tr.to_state();
  broken.erase("phase");
  store.save_flight(booking(7), "https://crew.example", broken);
  EXPECT_FALSE(resumable_flight(store, ours, &booked_7, std::nullopt));
  EXPECT_FALSE(store.load_flight()) << "a state without a phase never rebuilds";
}

TEST_F(FlightResume, StoppedKeepsOrClears) {
  // The state is handed over as a function, so it is worked out only if the flight is really kept.
  // The next call checks the other side.
  detail::stopped(
      store, booked(7), nullptr, [this] { return state; }, true, log,
      Json::array({Json::array({1.8e9 - 5, Json{{"lat", 1}}})}));
  auto saved = store.load_flight();
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["url"], "");
  EXPECT_EQ((*saved)["backlog"].size(), 1u);
  EXPECT_EQ(
      lines.back(),
      "Tracking stopped. The flight is saved on this computer: start it again to continue it.");

  // Clearing the flight must not ask for the state at all.
  bool asked = false;
  detail::stopped(
      store, booked(7), nullptr,
      [&] {
        asked = true;
        return state;
      },
      false, log);
  EXPECT_FALSE(store.load_flight());
  EXPECT_FALSE(asked);
  EXPECT_EQ(lines.back(), "Tracking stopped. Your booking is still open.");
}

// ---------------------------------------------------------------- senders and the tee

TEST(FlightSenders, NoReportsOnlyCarriesTheCount) {
  detail::NoReports quiet(12);
  quiet.offer(Json{{"lat", 1}});
  // The offered report is dropped, so the count stays at the 12 it was made with. It only carries
  // the number on.
  EXPECT_EQ(quiet.events_sent(), 12);
  EXPECT_TRUE(quiet.saved_backlog().empty());
  EXPECT_FALSE(quiet.online());
  EXPECT_FALSE(quiet.pause_asked());
  quiet.close(5);
}

// ---------------------------------------------------------------- against the development crew
// centre

class FlightCrew : public crewcentre::test::CrewTest {
 protected:
  std::shared_ptr<crewcentre::CrewCentre> shared_client(double timeout_s = 5) {
    return std::shared_ptr<crewcentre::CrewCentre>(client(timeout_s));
  }
};

TEST_F(FlightCrew, ServerClockKeepsItsOffsetWhenTheCrewCentreFails) {
  auto clock = std::make_shared<FakeClock>(1000.0, tracking::system_wall_time() - 1000.0);
  ServerClock sc(shared_client(), clock, false);
  sc.sync();
  // The tolerance of 5 s covers the real time that passes, since the fake clock stands still while
  // the server's runs on.
  EXPECT_NEAR(sc.offset(), 1000.0, 5.0) << "the fake wall clock runs 1000 s behind";
  const double good = sc.offset();

  // Besides an error status, an answer can arrive and still be unusable: no time in it, text for a
  // time, a time near 1970, or no proper reply at all.
  struct Case {
    std::string what;
    Json action;
  } failures[] = {
      {"server error", Json{{"status", 500}, {"json", {{"detail", "down"}}}}},
      {"no now", Json{{"json", Json::object()}}},
      {"text now", Json{{"json", {{"now", "soon"}}}}},
      {"more than a day off", Json{{"json", {{"now", 1.0}}}}},
      {"cut off", Json{{"garbage", true}}},
  };
  for (const auto& f : failures) {
    crew().script(Json{{"path", "/api/v1/time"}}, f.action);
    EXPECT_NO_THROW(sc.sync()) << f.what;
    // Compared with the offset measured first, so any drift over the five failures would show.
    EXPECT_DOUBLE_EQ(sc.offset(), good) << f.what;
  }
  EXPECT_EQ(sc.synced_at(), 1000.0);
}

TEST_F(FlightCrew, GateHoldReadsTheChecklist) {
  crew().set_state(
      Json{{"checklist", {{"state", "ok"}, {"filed", false}, {"phases", open_phases()}}}});
  auto clock = std::make_shared<FakeClock>(0.0, 1.8e9);
  std::vector<std::string> lines;
  GateHold hold(
      shared_client(), booked(4711), clock, [&](const std::string& l) { lines.push_back(l); },
      [] { return false; });
  EXPECT_EQ(hold.open_phases(), (std::vector<std::string>{"After landing", "shutdown"}));
  EXPECT_TRUE(hold.waiting());
  // The phases are still open in this answer; the filed flag alone ends the hold.
  crew().set_state(
      Json{{"checklist", {{"state", "ok"}, {"filed", true}, {"phases", open_phases()}}}});
  // The new state is seen only at the next check, which is due 15 s after the first.
  clock->advance(15);
  EXPECT_FALSE(hold.waiting());
  EXPECT_EQ(lines.back(), "Checklist done. Filing your PIREP.");
}

TEST_F(FlightCrew, SenderReportsDeliverThroughThePositionSender) {
  crewcentre::SenderOptions opts;
  // Without a background thread the report has to be delivered within the offer, because the crew
  // centre's state is read straight after it.
  opts.background = false;
  auto sender = std::make_shared<crewcentre::PositionSender>(shared_client(), 4711, nullptr, opts);
  SenderReports reports(sender);
  reports.offer(detail::report(sample(51.47, -0.45), "boarding", std::nullopt));
  Json got = crew().state()["positions"];
  ASSERT_TRUE(got.is_array());
  ASSERT_FALSE(got.empty());
  // The report went through, so nothing is left over to be saved for later.
  EXPECT_TRUE(reports.saved_backlog().empty());
  reports.close(0);
  // A missing sender is refused when the object is made, not at the first report.
  EXPECT_THROW(SenderReports(nullptr), BadValue);
}

}  // namespace
}  // namespace acars::flight
