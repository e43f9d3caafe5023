/*
 * Checks which cabin announcements are due, and when, by feeding a scheduler hand-made simulator
 * samples on a scripted clock. The plain tests cover the catch-up list, the action words, the
 * captions and the scheduler that stays silent. The scripted ones write phase, block-off and
 * played cues straight into a FlightTracker, build a CueTracker over it and compare the whole list
 * that each sample returns. Order matters there: state that the scheduler reads when built must be
 * set before `start()`, and replacing the tracker calls for a new `start()` before the next
 * sample.
 */
#include "acars/cabin/cues.hpp"

#include <gtest/gtest.h>

#include "acars/tracking/tracker.hpp"
#include "tests/tracking/tracker_probe.hpp"

namespace acars::cabin {
namespace {

using tracking::FlightTracker;
using tracking::Phase;
using tracking::Snapshot;
using V = std::vector<std::string>;

// A phase brings in the cues of the phases before it, not its own: boarding gives an empty list,
// pushback gives just "boarding". The arrived row has eleven cues and still lacks "gate", which
// belongs to parking itself.
TEST(Cues, BackfillTakesTheCuesOfEarlierPhases) {
  struct Case {
    Phase phase;
    V cues;
  } cases[] = {
      {Phase::kPreflight, {}},
      {Phase::kBoarding, {}},
      {Phase::kPushback, {"boarding"}},
      {Phase::kTaxiOut, {"boarding", "doors_closed", "pushback"}},
      {Phase::kClimb, {"boarding", "doors_closed", "pushback", "safety", "takeoff_seats"}},
      {Phase::kApproach,
       {"boarding", "doors_closed", "pushback", "safety", "takeoff_seats", "after_takeoff",
        "cruise", "top_of_descent", "descent_10k"}},
      {Phase::kLanded,
       {"boarding", "doors_closed", "pushback", "safety", "takeoff_seats", "after_takeoff",
        "cruise", "top_of_descent", "descent_10k", "approach"}},
      {Phase::kArrived,
       {"boarding", "doors_closed", "pushback", "safety", "takeoff_seats", "after_takeoff",
        "cruise", "top_of_descent", "descent_10k", "approach", "arrival"}},
  };
  for (const auto& c : cases) EXPECT_EQ(backfill(c.phase), c.cues) << tracking::phase_text(c.phase);
  // A value that is no phase still answers.
  EXPECT_EQ(backfill(static_cast<Phase>(0)), V{});
  // A value above the known phases counts as later than all of them, so the eleven cues of the
  // arrived row and "gate" make twelve.
  EXPECT_EQ(backfill(static_cast<Phase>(200)).size(), 12u);  // every cue but the go-around
}

TEST(Cues, ActionWords) {
  EXPECT_EQ(cue_action_text(CueAction::kPlay), "play");
  EXPECT_EQ(cue_action_text(CueAction::kCancel), "cancel");
  EXPECT_EQ(cue_action_text(CueAction::kHold), "hold");
  EXPECT_EQ(cue_action_text(CueAction::kRelease), "release");
  EXPECT_EQ(cue_action_text(static_cast<CueAction>(0)), "");
}

Cue named(std::string name) {
  Cue c;
  c.name = std::move(name);
  return c;
}

// Known cues have wording of their own. Any other name is turned into a sentence: underscores
// become spaces, the first letter a capital and the rest small, so a new cue without a caption
// still shows something readable. An empty name must survive that without a first letter.
TEST(Cues, Captions) {
  EXPECT_EQ(named("takeoff_seats").caption(), "Cabin crew, seats for take-off");
  EXPECT_EQ(named("gate").caption(), "Disembarking");
  EXPECT_EQ(named("extra_Crew_call").caption(), "Extra crew call");
  EXPECT_EQ(named("").caption(), "");
}

TEST(NoCueScheduler, NoCueIsEverDue) {
  NoCueScheduler none;
  CueScheduler& cues = none;
  tracking::Snapshot s;
  for (const V& moments : {V{}, V{"block_off", "takeoff_roll"}, V{"touchdown", "go_around"}})
    EXPECT_TRUE(cues.update(s, moments).empty());
}

// ---------------------------------------------------------------- scripted flights

Cue play(std::string name, double ttl, bool interrupt = false) {
  // The third value is the number of seconds the cue still has to start in, so a cue that had to
  // wait can be expected with less than its full time.
  return Cue{CueAction::kPlay, std::move(name), ttl, interrupt, false};
}
Cue cancel(std::string name, bool stop) {
  // `stop` is compared too. Block-off cancels boarding with true, while the approach cancels
  // descent_10k with false, so a wrong flag fails a test even when the name is right.
  return Cue{CueAction::kCancel, std::move(name), std::nullopt, false, stop};
}
Cue blocking(CueAction a) {
  // Holds and releases keep the default of every field but the action, so comparing with them also
  // proves that they carry no name or time.
  Cue c;
  c.action = a;
  return c;
}
const Cue kHold = blocking(CueAction::kHold);
const Cue kRelease = blocking(CueAction::kRelease);
using Cues = std::vector<Cue>;

// A tracker whose phase and block-off the script sets by hand, and a scheduler over it.
class Scripted : public ::testing::Test {
 protected:
  // Declared before `cues`, so it is destroyed after the scheduler that works on it.
  std::unique_ptr<FlightTracker> tracker = std::make_unique<FlightTracker>();
  std::unique_ptr<CueTracker> cues;
  // Starts well above zero, so that `block_off = 1` in the tests lies in the past for every
  // sample.
  double now = 100;

  void start(std::optional<CueDelays> delays = std::nullopt) {
    cues = std::make_unique<CueTracker>(*tracker, delays);
  }
  static Snapshot ground(double gs = 0) {
    Snapshot s;
    s.on_ground = true;
    s.paused = false;
    s.groundspeed_kt = gs;
    s.altitude_ft = 100;
    return s;
  }
  // The longitude follows the altitude, so samples at different heights also differ in position,
  // while two at the same height are identical. The pause state is set to a known false, which
  // keeps such repeats from being taken for a frozen simulator.
  static Snapshot air(double alt, double vs = 0) {
    Snapshot s;
    s.on_ground = false;
    s.paused = false;
    s.altitude_ft = alt;
    s.vs_fpm = vs;
    s.groundspeed_kt = 250;
    s.lon = alt / 1000;  // moving
    s.agl_ft = alt;
    s.gear_down = false;
    return s;
  }
  // One sample at `now` + `after` seconds.
  Cues at(double after, Snapshot s, const V& moments = {}) {
    // The clock moves first, so `after` is the time since the previous sample. The tracker's last
    // sample is replaced after the update, so during it the tracker still holds the one before.
    now += after;
    s.t = now;
    Cues out = cues->update(s, moments);
    state_of(*tracker).last = s;
    return out;
  }
  const V& played() const { return cues->played(); }
};

TEST_F(Scripted, BoardingPlaysOnTheFirstReadySampleAndIsCutAtBlockOff) {
  start();
  Snapshot waiting = ground();
  waiting.ready = false;
  EXPECT_EQ(at(0, waiting), Cues{});
  EXPECT_EQ(at(1, ground()), (Cues{play("boarding", 900)}));
  EXPECT_EQ(played(), V{"boarding"});
  EXPECT_EQ(at(1, ground()), Cues{});
  // The clock stands at 102 here, so block-off is 132, exactly the time of the next sample.
  state_of(*tracker).block_off = now + 30;
  EXPECT_EQ(at(30, ground(3)), (Cues{cancel("boarding", true)}));
  EXPECT_EQ(at(30, ground(3)), Cues{}) << "block-off is seen once";
}

TEST_F(Scripted, NoBoardingForAMovingOrAlreadyStartedFlight) {
  struct Case {
    const char* name;
    Snapshot first;
    bool block_off;
  } cases[] = {{"rolling", ground(5), false},
               {"airborne", air(5000), false},
               {"after block-off", ground(), true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tracker = std::make_unique<FlightTracker>();
    if (c.block_off) state_of(*tracker).block_off = 1;
    start();
    EXPECT_EQ(at(1, c.first), Cues{});
    EXPECT_EQ(played(), V{});
  }
}

TEST_F(Scripted, PushbackDelayWaitsForItsDueTimeAndTheGap) {
  // Of the three delays just the 20 s is within range; 601 and -1 lie right outside it on either
  // side.
  start(CueDelays{{"pushback", 20}, {"safety", 601}, {"takeoff_seats", -1}});
  state_of(*tracker).block_off = 1;  // no boarding
  EXPECT_EQ(at(0, ground(), {"pushback"}), (Cues{play("doors_closed", 900)}));
  EXPECT_EQ(at(19.5, ground()), Cues{});
  EXPECT_EQ(at(0.5, ground()), (Cues{play("pushback", 120)}));
  // Delays outside 0..600 s are no delays.
  EXPECT_EQ(at(30, ground(), {"taxi_out"}), (Cues{play("safety", 900)}));
  // Ten seconds after safety started is exactly the smallest gap, so the cut and the next cue come
  // in one sample.
  EXPECT_EQ(at(10, ground(), {"takeoff_roll"}),
            (Cues{cancel("safety", true), play("takeoff_seats", 900)}));
}

TEST_F(Scripted, APushbackLateByMoreThanItsDeadlineNeverSounds) {
  start(CueDelays{{"pushback", 20}});
  state_of(*tracker).block_off = 1;
  EXPECT_EQ(at(0, ground(), {"pushback"}), (Cues{play("doors_closed", 900)}));
  Snapshot paused = ground();
  paused.paused = true;
  EXPECT_EQ(at(1, paused), Cues{kHold});
  // This sample is 201 s after the pushback moment. The expired cue still enters the played list,
  // so it can't come back later in the flight.
  EXPECT_EQ(at(200, ground()), Cues{kRelease}) << "due at 20 s, deadline 140 s";
  EXPECT_EQ(played(), (V{"doors_closed", "pushback"}));
}

TEST_F(Scripted, TwoCuesDueTogetherPlayTenSecondsApartInTableOrder) {
  start();
  state_of(*tracker).phase = Phase::kClimb;
  // The climb ended below 10,000 ft, so the top of climb has to bring after_takeoff as well as
  // cruise. The ten seconds cruise then waits don't shorten its 900 s.
  EXPECT_EQ(at(0, air(8000), {"top_of_climb"}), (Cues{play("after_takeoff", 600)}));
  EXPECT_EQ(at(9.9, air(8000)), Cues{});
  EXPECT_EQ(at(0.1, air(8000)), (Cues{play("cruise", 900)}));
}

TEST_F(Scripted, AfterTakeoffAtTenThousandFeetThenCruiseAtTheTop) {
  start();
  state_of(*tracker).phase = Phase::kClimb;
  EXPECT_EQ(at(0, air(9800, 2000)), Cues{}) << "not armed without being below 9,700 ft";
  EXPECT_EQ(at(1, air(10100, 2000)), Cues{});
  tracker = std::make_unique<FlightTracker>();
  state_of(*tracker).phase = Phase::kClimb;
  start();
  EXPECT_EQ(at(1, air(9600, 2000)), Cues{});
  // Reaching exactly 10,000 ft is enough once a sample below 9,700 ft has armed the cue, and a
  // slight sink of 200 fpm doesn't block it.
  EXPECT_EQ(at(5, air(10000, -200)), (Cues{play("after_takeoff", 600)}));
  EXPECT_EQ(at(5, air(10200, 2000)), Cues{}) << "fires once";
  state_of(*tracker).phase = Phase::kCruise;
  EXPECT_EQ(at(600, air(35000), {"top_of_climb"}), (Cues{play("cruise", 900)}));
}

TEST_F(Scripted, TheDescentCrossingNeedsTheHysteresisAndNoClimb) {
  start();
  state_of(*tracker).phase = Phase::kDescent;
  state_of(*tracker).cues_played = V{"top_of_descent"};
  EXPECT_EQ(at(0, air(10250, -1500)), Cues{});
  EXPECT_EQ(at(5, air(9900, -1500)), Cues{}) << "never above 10,300 ft";
  EXPECT_EQ(at(5, air(10400, 500)), Cues{});
  EXPECT_EQ(at(5, air(10000, 400)), Cues{}) << "climbing at 400 fpm";
  // The sample at 10,400 ft armed the crossing and the refused one at 10,000 ft didn't disarm it.
  // A climb of 100 fpm is small enough to pass as level.
  EXPECT_EQ(at(5, air(9950, 100)), (Cues{play("descent_10k", 900)}));
  state_of(*tracker).phase = Phase::kTaxiIn;
  EXPECT_EQ(at(5, air(10400, -100)), Cues{});
}

TEST_F(Scripted, TopOfDescentCutsTheCruiseMusicAndPlaysAfterTheGap) {
  start();
  state_of(*tracker).phase = Phase::kCruise;
  EXPECT_EQ(at(0, air(35000), {"top_of_climb"}), (Cues{play("cruise", 900)}));
  state_of(*tracker).phase = Phase::kDescent;
  // The cut is immediate but the new cue still keeps ten seconds from the start of cruise. It
  // plays 5 s after it was due, with 595 of its 600 s left.
  EXPECT_EQ(at(5, air(35000), {"top_of_descent"}), (Cues{cancel("cruise", true)}));
  EXPECT_EQ(at(5, air(34000)), (Cues{play("top_of_descent", 595)}));
  // Top of descent below 10,000 ft brings the landing preparation too.
  tracker = std::make_unique<FlightTracker>();
  state_of(*tracker).phase = Phase::kDescent;
  start();
  EXPECT_EQ(at(5, air(9000), {"top_of_descent"}), (Cues{play("top_of_descent", 600)}));
  EXPECT_EQ(at(10, air(8000)), (Cues{play("descent_10k", 900)}));
}

// The approach moment arms the cue, and a later sample fires it at 2,000 ft or less above ground
// or with the gear down. With both unknown it plays, so a simulator that reports neither still
// gets the call.
TEST_F(Scripted, SeatsForLandingAtTwoThousandFeetOrGearDown) {
  struct Case {
    const char* name;
    std::optional<double> agl;
    std::optional<bool> gear;
    bool plays;
  } cases[] = {
      {"high, gear up", 2500, false, false},
      {"low", 2000, false, true},
      {"gear down", 4000, true, true},
      {"height unknown", std::nullopt, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tracker = std::make_unique<FlightTracker>();
    state_of(*tracker).phase = Phase::kApproach;
    start();
    EXPECT_EQ(at(0, air(5000), {"approach"}), Cues{});
    Snapshot s = air(3000);
    s.agl_ft = c.agl;
    s.gear_down = c.gear;
    EXPECT_EQ(at(1, s), c.plays ? Cues{play("approach", 900)} : Cues{});
  }
  // A touchdown disarms it; the touchdown also drops a waiting copy.
  tracker = std::make_unique<FlightTracker>();
  // The delay keeps the cue waiting when the touchdown comes: armed at 0 s, queued at 1 s, dropped
  // at 2 s. The low sample a minute later finds nothing armed.
  start(CueDelays{{"approach", 30}});
  EXPECT_EQ(at(0, air(5000), {"approach"}), Cues{});
  Snapshot low = air(1500);
  low.agl_ft = 1500;
  EXPECT_EQ(at(1, low), Cues{});
  EXPECT_EQ(at(1, ground(120), {"touchdown"}), Cues{});
  EXPECT_EQ(at(60, low), Cues{});
  EXPECT_EQ(played(), V{});
}

TEST_F(Scripted, GoAroundGoesFirstAndTwoAtMost) {
  start(CueDelays{{"approach", 30}});
  state_of(*tracker).phase = Phase::kApproach;
  Snapshot low = air(1500);
  low.agl_ft = 1500;
  EXPECT_EQ(at(0, air(5000), {"approach"}), Cues{});
  EXPECT_EQ(at(1, low), Cues{}) << "approach waits for its delay";
  EXPECT_EQ(at(1, low, {"go_around"}), (Cues{play("go_around", 180, true)}));
  EXPECT_EQ(at(60, low), Cues{}) << "the waiting approach went with the go-around";
  // The next approach arms again and plays; a go-around 2 s later still cuts in at once.
  EXPECT_EQ(at(1, air(5000), {"approach"}), Cues{});
  EXPECT_EQ(at(30, low), Cues{});
  EXPECT_EQ(at(30, low), (Cues{play("approach", 900)}));
  // The go-around ignores the ten-second gap that other cues keep, and its interrupt flag is set.
  EXPECT_EQ(at(2, low, {"go_around"}), (Cues{play("go_around", 180, true)}));
  EXPECT_EQ(at(60, low, {"go_around"}), Cues{}) << "a third go-around is silent";
  EXPECT_EQ(played(), (V{"go_around", "approach", "go_around"}));
}

TEST_F(Scripted, APauseHoldsTheQueueAndALongOneLetsTheCueExpire) {
  start(CueDelays{{"top_of_descent", 5}});
  state_of(*tracker).phase = Phase::kDescent;
  EXPECT_EQ(at(0, air(36000), {"top_of_descent"}), Cues{});
  Snapshot paused = air(36000);
  paused.paused = true;
  EXPECT_EQ(at(1, paused), Cues{kHold});
  // Five steps of 180 s run far past the deadline at 605 s (5 s delay and 600 s to start). The
  // hold is announced once, not on each paused sample.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(at(180, paused), Cues{});
  EXPECT_EQ(played(), V{}) << "nothing expires while paused";
  EXPECT_EQ(at(1, air(35900)), Cues{kRelease});
  EXPECT_EQ(played(), V{"top_of_descent"}) << "counted, never heard";
  // A short pause only delays it.
  tracker = std::make_unique<FlightTracker>();
  state_of(*tracker).phase = Phase::kDescent;
  start(CueDelays{{"top_of_descent", 5}});
  EXPECT_EQ(at(0, air(36000), {"top_of_descent"}), Cues{});
  EXPECT_EQ(at(1, paused), Cues{kHold});
  EXPECT_EQ(at(60, paused), Cues{});
  // Time spent paused still counts against the deadline: 62 s have passed since the moment, and
  // 605 - 62 leaves 543.
  EXPECT_EQ(at(1, air(35900)), (Cues{kRelease, play("top_of_descent", 543)}));
}

TEST_F(Scripted, SlewHoldsLikeAPause) {
  start();
  Snapshot slewing = ground();
  slewing.slew = true;
  EXPECT_EQ(at(0, slewing), (Cues{kHold}));
  EXPECT_EQ(played(), V{}) << "boarding waits";
  EXPECT_EQ(at(1, ground()), (Cues{kRelease, play("boarding", 900)}));
}

// At a raised simulation rate waiting cues are marked as played at once instead of being kept, so
// normal speed doesn't bring a burst of old announcements.
TEST_F(Scripted, TimeSkippingCountsEveryCueAsPlayed) {
  start(CueDelays{{"cruise", 60}});
  state_of(*tracker).phase = Phase::kCruise;
  EXPECT_EQ(at(0, air(35000), {"top_of_climb"}), Cues{});
  Snapshot fast = air(35000);
  fast.sim_rate = 4;
  EXPECT_EQ(at(1, fast), Cues{kHold});
  EXPECT_EQ(played(), V{"cruise"});
  state_of(*tracker).phase = Phase::kDescent;
  // A moment during the skip still sends its cancel, even though cruise was counted and not heard.
  EXPECT_EQ(at(1, fast, {"top_of_descent"}), (Cues{cancel("cruise", true)}));
  EXPECT_EQ(played(), (V{"cruise", "top_of_descent"}));
  Snapshot normal = air(20000);
  // A rate slightly off 1 counts as normal speed.
  normal.sim_rate = 1.01;
  EXPECT_EQ(at(1, normal), Cues{kRelease});
  EXPECT_EQ(at(600, air(9000)), (Cues{play("descent_10k", 900)})) << "only later cues play";
  state_of(*tracker).phase = Phase::kApproach;
  EXPECT_EQ(at(1, air(5000), {"approach"}), (Cues{cancel("descent_10k", false)}));
  EXPECT_EQ(at(1, air(1500)), Cues{}) << "within the gap";
  // Ten seconds after descent_10k started: 1 + 1 + 8.
  EXPECT_EQ(at(8, air(1000)), (Cues{play("approach", 900)}));
}

TEST_F(Scripted, AFrozenAirborneSimulatorHoldsOnTheFourthIdenticalSample) {
  start();
  state_of(*tracker).phase = Phase::kCruise;
  Snapshot still = air(35000);
  // With the pause state unknown, unchanged samples are the sign of a stopped simulator. The
  // moment that arrives with the fourth one is kept and plays on release.
  still.paused.reset();
  EXPECT_EQ(at(0, still), Cues{});
  for (int i = 0; i < 2; ++i) EXPECT_EQ(at(1, still), Cues{}) << i;
  EXPECT_EQ(at(1, still, {"top_of_climb"}), Cues{kHold});
  EXPECT_EQ(at(1, still), Cues{});
  Snapshot moving = still;
  moving.lat += 0.01;
  EXPECT_EQ(at(1, moving), (Cues{kRelease, play("cruise", 900)}));
  // A simulator that reports its pause state is never frozen.
  Snapshot known = still;
  known.paused = false;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(at(1, known), Cues{});
}

TEST_F(Scripted, ParkingFlushesTheWaitingCuesInOrder) {
  start();
  state_of(*tracker).block_off = 1;
  state_of(*tracker).phase = Phase::kTaxiIn;
  EXPECT_EQ(at(0, ground(120), {"touchdown"}), Cues{});
  state_of(*tracker).cues_played->push_back("approach");
  EXPECT_EQ(at(0, ground(10), {"vacated"}), (Cues{play("arrival", 900)}));
  tracker = std::make_unique<FlightTracker>();
  state_of(*tracker).block_off = 1;
  state_of(*tracker).phase = Phase::kApproach;
  start();
  EXPECT_EQ(at(0, air(1500)), Cues{});
  EXPECT_EQ(at(0, air(1500), {"go_around"}), (Cues{play("go_around", 180, true)}));
  state_of(*tracker).phase = Phase::kTaxiIn;
  EXPECT_EQ(at(3, ground(10), {"vacated"}), Cues{}) << "within the gap";
  state_of(*tracker).phase = Phase::kArrived;
  // Parking lifts the gap: 5 s after the go-around both waiting cues come out in one sample, and
  // arrival gets 60 s to start instead of 900.
  EXPECT_EQ(at(2, ground(), {"parked"}), (Cues{play("arrival", 60), play("gate", 300)}));
}

// Parked at 10 s, so arrival must start by 70 s. A delay of 30 s makes it due at 30 with 40 s
// left; one of 100 s makes it due too late, and it is counted without sounding.
TEST_F(Scripted, ADelayedArrivalMustStartWithinAMinuteOfParking) {
  for (double delay : {30.0, 100.0}) {
    SCOPED_TRACE(delay);
    tracker = std::make_unique<FlightTracker>();
    state_of(*tracker).block_off = 1;
    state_of(*tracker).phase = Phase::kTaxiIn;
    start(CueDelays{{"arrival", delay}});
    EXPECT_EQ(at(0, ground(10), {"vacated"}), Cues{});
    state_of(*tracker).phase = Phase::kArrived;
    EXPECT_EQ(at(10, ground(), {"parked"}), (Cues{play("gate", 300)}));
    Cues later = at(delay - 10, ground());
    if (delay < 70)
      EXPECT_EQ(later, (Cues{play("arrival", 40)}));
    else
      EXPECT_EQ(later, Cues{});
    EXPECT_EQ(played(), (V{"gate", "arrival"}));
  }
}

// Taxi-out at 1 s moves the deadline of doors_closed to 61 s, before its due time of 120 s, so it
// has expired at 62 s. Liftoff at 132 s does the same to takeoff_seats, due at 222 s: it is gone
// at 193 s.
TEST_F(Scripted, WaitingCuesGetAMinuteAfterTaxiOutAndLiftoff) {
  start(CueDelays{{"doors_closed", 120}, {"takeoff_seats", 100}});
  state_of(*tracker).block_off = 1;
  EXPECT_EQ(at(0, ground(), {"engines_started"}), Cues{});
  EXPECT_EQ(at(1, ground(5), {"taxi_out"}), (Cues{play("safety", 900)}));
  EXPECT_EQ(at(61, ground(10)), Cues{});
  EXPECT_EQ(played(), (V{"safety", "doors_closed"}));
  EXPECT_EQ(at(60, ground(100), {"takeoff_roll"}), (Cues{cancel("safety", true)}));
  // The cancel for safety is sent again although the takeoff roll already sent one.
  EXPECT_EQ(at(10, air(300), {"liftoff"}), (Cues{cancel("safety", true)}));
  EXPECT_EQ(at(61, air(3000)), Cues{});
  EXPECT_EQ(played(), (V{"safety", "doors_closed", "takeoff_seats"}));
}

TEST_F(Scripted, AFlightJoinedInCruiseStartsAtTheCruise) {
  state_of(*tracker).phase = Phase::kCruise;
  // Without a played list the scheduler fills one in from the phase when it is built, so this must
  // come before `start()`. The late moments for boarding and taxi-out then find their cues already
  // counted.
  state_of(*tracker).cues_played.reset();
  state_of(*tracker).last = air(35000);
  start();
  EXPECT_EQ(played(), (V{"boarding", "doors_closed", "pushback", "safety", "takeoff_seats",
                         "after_takeoff"}));
  EXPECT_EQ(at(1, air(35000), {"boarding", "taxi_out"}), Cues{});
  EXPECT_EQ(at(1, air(35000), {"top_of_climb"}), (Cues{play("cruise", 900)}));
}

TEST_F(Scripted, ASavedAndResumedFlightReplaysNoCue) {
  start();
  EXPECT_EQ(at(0, ground()), (Cues{play("boarding", 900)}));
  state_of(*tracker).block_off = now + 5;
  EXPECT_EQ(at(5, ground(2)), (Cues{cancel("boarding", true)}));
  EXPECT_EQ(at(10, ground(2), {"pushback"}), (Cues{play("doors_closed", 900)}));
  EXPECT_EQ(at(5, ground(2)), Cues{}) << "pushback waits for the gap";
  const Json saved = tracker->to_state();

  auto resumed = FlightTracker::from_state(saved);
  ASSERT_TRUE(resumed->last());
  CueTracker again(*resumed, std::nullopt);
  EXPECT_EQ(again.played(), (V{"boarding", "doors_closed"}));
  Snapshot s = ground();
  // Late enough that the gap after doors_closed can't be what keeps a cue back.
  s.t = now + 600;
  // The waiting pushback was not saved; it comes from no new moment, and nothing repeats.
  EXPECT_EQ(again.update(s, {"boarding", "engines_started", "pushback"}),
            (Cues{play("pushback", 120)}));
  EXPECT_EQ(again.played(), (V{"boarding", "doors_closed", "pushback"}));

  // A saved flight without a list counts the phases flown before.
  Json old = saved;
  old["cues_played"] = nullptr;
  old["phase"] = "taxi out";
  auto restored = FlightTracker::from_state(old);
  CueTracker late(*restored, std::nullopt);
  EXPECT_EQ(late.played(), (V{"boarding", "doors_closed", "pushback"}));
  // The filled-in list is written to the tracker itself, not kept just in the scheduler.
  EXPECT_EQ(restored->cues_played(), late.played());
}

}  // namespace
}  // namespace acars::cabin
