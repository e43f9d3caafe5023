// The flight loop in-process: a fake clock, scripted simulators and the development crew
// centre over HTTPS. The sleep hook advances the fake clock, so the sender posts on the
// loop's own thread and every test flies in fake time.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "acars/cabin/cues.hpp"
#include "acars/common/clock.hpp"
#include "acars/common/errors.hpp"
#include "acars/crewcentre/crew_centre.hpp"
#include "acars/crewcentre/store.hpp"
#include "acars/flight/cli/cli.hpp"
#include "acars/sim/sources.hpp"
#include "tests/crewcentre/devcrew_fixture.hpp"
#include "tests/crewcentre/key_test_support.hpp"
#include "tests/tracking/tracker_probe.hpp"

namespace acars::flight {
namespace {

namespace fs = std::filesystem;
using crewcentre::Store;
using crewcentre::test::CrewTest;
using crewcentre::test::plain_system;
using crewcentre::test::TempDir;
using tracking::Phase;

// elapsed() subtracts kMono0, so fresh() has to start the fake clock at this reading.
constexpr double kMono0 = 1000.0;
constexpr double kWall0 = 1.7e9;
constexpr double kDepLat = 50.0333, kDepLon = 8.5706;
constexpr double kArrLat = 50.8659, kArrLon = 7.1427;
const std::string kFlight = "NVA123 (EDDF\u2192EDDK)";

// Booking 4711 of the development crew centre, flown Frankfurt to Cologne.
Json booking() {
  return Json::parse(R"({"id": 4711, "flight_number": "NVA123",
    "departure": {"icao": "EDDF", "lat": 50.0333, "lon": 8.5706},
    "arrival": {"icao": "EDDK", "lat": 50.8659, "lon": 7.1427},
    "distance_nm": 75, "block_minutes": 24, "aircraft": {"type": "A320"}})");
}

// An aircraft standing with engines off and the parking brake set.
Snapshot parked(double t, double lat = kDepLat, double lon = kDepLon) {
  Snapshot s;
  s.t = t;
  s.lat = lat;
  s.lon = lon;
  s.altitude_ft = 350;
  s.agl_ft = 0;
  s.heading = 250;
  s.on_ground = true;
  s.fuel_kg = 5000;
  s.parking_brake = true;
  s.engines = std::vector<bool>{false, false};
  s.paused = false;
  s.sim_rate = 1;
  return s;
}

// An aircraft taxiing at `gs` knots with the engines running.
Snapshot taxiing(double t, double lat, double lon, double gs) {
  Snapshot s = parked(t, lat, lon);
  s.groundspeed_kt = gs;
  s.ias_kt = gs;
  s.parking_brake = false;
  s.engines_running = true;
  s.engines = std::vector<bool>{true, true};
  return s;
}

// An aircraft in the air, engines running.
Snapshot flying(double t, double lat, double lon, double alt_ft, double vs_fpm, double gs_kt,
                double agl_ft) {
  // Built on taxiing(), which is built on parked(), so the fuel, the pause state and the
  // simulation rate carry over and just the values that differ in the air are set here.
  Snapshot s = taxiing(t, lat, lon, gs_kt);
  s.on_ground = false;
  s.altitude_ft = alt_ft;
  s.agl_ft = agl_ft;
  s.vs_fpm = vs_fpm;
  s.heading = 300;
  return s;
}

// Level at FL300, 450 kt, moving west-north-west from a point between the airports.
Snapshot cruising(double t) {
  // The height above ground is the 30,000 ft less the 350 ft that parked() gives as the altitude
  // on the ground.
  return flying(t, 50.4 + t * 0.00005, 7.9 - t * 0.0001, 30000, 0, 450, 29650);
}

// A simulator that plays a timeline: what it gives depends on the fake seconds since it was made.
class Timeline final : public sim::Source {
 public:
  using Script = std::function<std::optional<Snapshot>(double elapsed_s)>;
  Timeline(std::shared_ptr<FakeClock> clock, Script script, std::string code)
      : clock_(std::move(clock)),
        start_(clock_->monotonic()),
        script_(std::move(script)),
        code_(std::move(code)) {}
  std::optional<Snapshot> read() override {
    // Calls that give no sample count too, so a test can show that the simulator was not read at
    // all.
    ++reads;
    return script_(clock_->monotonic() - start_);
  }
  void close() override {}
  std::string simulator_code() const override { return code_; }
  int reads = 0;

 private:
  // Must stay declared before start_: the initialiser of start_ reads this member, as the
  // constructor's parameter has been moved from by then.
  std::shared_ptr<FakeClock> clock_;
  double start_;
  Script script_;
  std::string code_;
};

// Gives one cue of `action` on the tick the tracker is first seen landed.
class LandingCue final : public cabin::CueScheduler {
 public:
  LandingCue(FlightTracker& tracker, std::optional<cabin::CueAction> action)
      : tracker_(tracker), action_(action) {}
  std::vector<cabin::Cue> update(const Snapshot&, const std::vector<std::string>&) override {
    // given_ limits the scheduler to one cue. The phase stays landed for many ticks, and without
    // the flag each of them would give another. Without an action it stays silent, which is the
    // plain case of the test's table.
    if (!action_ || given_ || tracker_.phase() != Phase::kLanded) return {};
    given_ = true;
    cabin::Cue cue;
    cue.action = *action_;
    if (*action_ == cabin::CueAction::kPlay) cue.name = "landing";
    return {cue};
  }

 private:
  FlightTracker& tracker_;
  std::optional<cabin::CueAction> action_;
  bool given_ = false;
};

// A scheduler that fails on every call, counting them.
class FailingCues final : public cabin::CueScheduler {
 public:
  explicit FailingCues(int* calls) : calls_(calls) {}
  std::vector<cabin::Cue> update(const Snapshot&, const std::vector<std::string>&) override {
    ++*calls_;
    throw Failure("no cue table");
  }

 private:
  // Points at a counter in the test, which is still there after the loop has dropped the
  // scheduler.
  int* calls_;
};

// One unfinished phase is enough to hold a parked flight at the gate. Its title is the one quoted
// in the "Parked. Finish your checklist" line.
Json open_checklist() {
  return Json::parse(R"({"state": "ok", "filed": false,
    "phases": [{"key": "after_landing", "title": "After landing", "done": false}]})");
}

// Drives run() through its hooks. on_update marks that a sample was fed, and the next call of the
// sleep hook runs after_tick once and then moves the fake clock on. A test therefore looks at a
// finished tick, with its reports and saves done, at the very time the tick happened. Tests end a
// flight by setting stop, keep chooses what a stop does with the saved flight, and limit_s ends a
// flight that would otherwise go on for ever.
class FlightLoop : public CrewTest {
 protected:
  void SetUp() override {
    CrewTest::SetUp();
    // The crew centre asks for no phone pause unless a test says so.
    crew().set_state({{"pause", nullptr}});
    fresh();
    hooks.sleep = [this](double s) {
      sleeps.push_back(s);
      // The flag is cleared before after_tick runs, so several sleeps after one sample still give
      // one call. The clock moves last: a test notes elapsed() in on_tick and expects the same
      // value again in after_tick.
      if (fed) {
        fed = false;
        if (after_tick) after_tick();
      }
      clock->advance(s);
    };
    hooks.pilot.log = [this](const std::string& l) { lines.push_back(l); };
    hooks.pilot.on_update = [this](const Snapshot& s, FlightTracker& tr) {
      ++ticks;
      fed = true;
      samples.push_back(s);
      // Refers to the tracker of the flight under way. Tests use it from after_tick, while run()
      // is still going.
      live = &tr;
      // Takes the report count before this tick reports, so exchanges minus this value gives the
      // reports sent in the same tick.
      reports_before_save = exchanges;
      if (on_tick) on_tick(s, tr);
    };
    hooks.flags.should_stop = [this] {
      // Kept in hit_limit so that a test can tell a flight that ran out of time from one that it
      // stopped itself.
      if (elapsed() > limit_s) hit_limit = true;
      return stop || hit_limit;
    };
    hooks.flags.keep_on_stop = [this] { return keep; };
    hooks.pilot.on_report = [this](bool delivered, const std::string&) {
      // Failed exchanges count here as well, so a test that expects no reporting at all can check
      // this one number.
      ++exchanges;
      if (delivered) ++delivered_reports;
    };
  }

  // A new fake clock, user folder and store, for a flight that must start from scratch.
  void fresh() {
    // The clock, the folder, the store and the two hooks are replaced together. A store left over
    // from before would stay on the old clock and the old folder while the loop ran on the new
    // ones.
    clock = std::make_shared<FakeClock>(kMono0, kWall0);
    dir = std::make_unique<TempDir>();
    store = std::make_shared<Store>(dir->path(), clock, plain_system());
    hooks.clock = clock;
    hooks.store = store;
  }

  // A new case of a table: the crew centre back to its defaults merged with `state`, a fresh
  // clock and store, and the counters cleared.
  void restart(const Json& state = Json{{"pause", nullptr}}) {
    // after_tick, on_tick, keep, limit_s and the hooks beyond clock and store are left alone, so a
    // table test has to set or restore them itself. Sources and trackers have to be made after
    // this call, because they hold on to the clock of the moment.
    crew().reset();
    crew().set_state(state);
    fresh();
    lines.clear();
    samples.clear();
    ticks = exchanges = delivered_reports = 0;
    stop = hit_limit = false;
  }

  // Gives the crew centre's answer when a PIREP was filed, and nothing when the flight ended
  // without a filing.
  std::optional<Json> fly(std::shared_ptr<sim::Source> source) {
    return run(std::shared_ptr<crewcentre::CrewCentre>(client(10)), tracking::Booking(booking()),
               std::move(source), hooks);
  }
  std::shared_ptr<Timeline> timeline(Timeline::Script script, std::string code = "demo") {
    return std::make_shared<Timeline>(clock, std::move(script), std::move(code));
  }
  // A tracker on the fake wall clock, for `resume`.
  std::shared_ptr<FlightTracker> tracker() {
    // The clock pointer is copied into the lambda, so the tracker keeps its own clock even after
    // fresh() has put in another.
    auto tr = std::make_shared<FlightTracker>([c = clock] { return c->wall(); });
    tr->use_booking(booking());
    return tr;
  }
  // The phase comes from the sample that is joined on: flare(0), at 95 ft and sinking, gives
  // approach.
  std::shared_ptr<FlightTracker> joined_in_air(const Snapshot& s) {
    auto tr = tracker();
    tr->join_in_flight(s);
    return tr;
  }
  std::shared_ptr<FlightTracker> joined_on_arrival(const Snapshot& s) {
    auto tr = tracker();
    tr->join_on_arrival(s);
    return tr;
  }

  double elapsed() const { return clock->monotonic() - kMono0; }
  int count(const std::string& line) const {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
  }
  int count_prefix(const std::string& prefix) const {
    return static_cast<int>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
  }
  std::string all_lines() const {
    std::string out;
    for (const auto& l : lines) out += "  " + l + "\n";
    return out;
  }
  Json positions() { return crew().state()["positions"]; }
  Json pireps() { return crew().state()["pireps"]; }
  static bool has_event(const FlightTracker& tr, const std::string& text) {
    return std::any_of(tr.event_log().begin(), tr.event_log().end(),
                       [&](const auto& e) { return e.text == text; });
  }

  std::shared_ptr<FakeClock> clock;
  std::unique_ptr<TempDir> dir;
  std::shared_ptr<Store> store;
  RunHooks hooks;
  std::vector<std::string> lines;
  std::vector<double> sleeps;
  std::vector<Snapshot> samples;
  FlightTracker* live = nullptr;
  std::function<void()> after_tick;
  std::function<void(const Snapshot&, FlightTracker&)> on_tick;
  bool fed = false;
  int ticks = 0;
  int exchanges = 0, delivered_reports = 0, reports_before_save = 0;
  bool stop = false, keep = false, hit_limit = false;
  // Fake seconds since fresh() and not since the start of a run, so a flight flown in two parts on
  // one clock shares one limit.
  double limit_s = 4000;
};

// ---------------------------------------------------------------- the first tick and stopping

TEST_F(FlightLoop, FirstUsableTickReportsAndSavesThenAStopKeepsOrClears) {
  struct Case {
    bool keep;
    std::string last_line;
    bool saved_after;
  } cases[] = {
      {false, "Tracking stopped. Your booking is still open.", false},
      {true,
       "Tracking stopped. The flight is saved on this computer: start it again to continue it.",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keep ? "keep" : "no keep");
    restart();
    keep = c.keep;
    std::optional<Json> saved_at_first;
    int reports_at_first = -1;
    // Runs in the pause after the first tick, so the save and the report must both be done within
    // that tick; they cannot come from a later tick or from the stop.
    after_tick = [&] {
      if (ticks == 1) {
        saved_at_first = store->load_flight();
        reports_at_first = delivered_reports;
        stop = true;
      }
    };
    auto src = timeline([](double e) { return parked(e); });
    EXPECT_FALSE(fly(src));
    EXPECT_EQ(ticks, 1);
    ASSERT_TRUE(saved_at_first) << "the first tick saves";
    EXPECT_EQ((*saved_at_first)["booking_id"], 4711);
    EXPECT_EQ((*saved_at_first)["url"], crew().https_base());
    // Standing at the gate with the engines off, the first sample already means boarding.
    EXPECT_EQ((*saved_at_first)["tracker"]["phase"], "boarding");
    EXPECT_EQ(reports_at_first, 1) << "the first tick reports";
    Json pos = positions();
    ASSERT_EQ(pos.size(), 1u);
    EXPECT_EQ(pos[0]["lat"], 50.0333);
    EXPECT_EQ(pos[0]["lon"], 8.5706);
    EXPECT_EQ(pos[0]["phase"], "boarding");
    EXPECT_EQ(count("Aircraft is at EDDF. Tracking your flight."), 1) << all_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.last_line);
    EXPECT_EQ(store->load_flight().has_value(), c.saved_after);
    EXPECT_TRUE(pireps().empty());
  }
}

// ---------------------------------------------------------------- saving while sampling fast

// Floating just above the runway for 70 s (fast sampling all the time), then down at 78 s.
std::optional<Snapshot> flare(double e) {
  const double lon = kArrLon + 0.05 - e * 0.0006;
  // For 70 s the height falls from 95 to 85 ft, which is 10 ft in 70 s or about 8.6 fpm, so the
  // aircraft stays close to the ground without landing. The 300 ft are the runway's altitude,
  // added to the height above it.
  if (e < 70)
    return flying(e, kArrLat, lon, 300 + 95 - e * (10.0 / 70), -8.6, 140, 95 - e * (10.0 / 70));
  if (e < 78) {
    // The last 85 ft in 8 s are about 10.6 ft a second, or 637 fpm. Both branches give 85 ft at 70
    // s, so the path has no jump there.
    const double agl = 85 - (e - 70) * (85.0 / 8);
    return flying(e, kArrLat, lon, 300 + agl, -637, 140, agl);
  }
  // Slows by 5 kt each second from 140 kt and would stand still at 106 s. The test stops at 100 s,
  // with the aircraft still rolling at 30 kt.
  Snapshot s = taxiing(e, kArrLat, lon, std::max(0.0, 140 - 5 * (e - 78)));
  s.altitude_ft = 300;
  s.vs_fpm = -600;
  return s;
}

// Routine saves are held back while samples come fast: the one due at 30 s waits for 60 s. The
// touchdown at about 78 s is reported in its own tick, but of the three cases the played cue alone
// also puts the flight on disk in that tick.
TEST_F(FlightLoop,
       WhileSamplingFastAPhaseChangeReportsAtOnceAndSavesOnlyAfterAMinuteUnlessACuePlayed) {
  struct Case {
    const char* name;
    std::optional<cabin::CueAction> cue;
    bool saved_at_touchdown;
  } cases[] = {
      {"no cue", std::nullopt, false},
      {"a held cue", cabin::CueAction::kHold, false},
      {"a played cue", cabin::CueAction::kPlay, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    std::vector<double> saves;  // fake seconds of each save
    double last_stamp = -1;
    std::optional<double> touchdown_e;
    std::optional<std::string> saved_phase_at_touchdown;
    int reports_in_touchdown_tick = -1;
    bool fast_at_touchdown = false;
    Json report_at_touchdown;
    Phase before = Phase::kApproach;
    // Notes the time of the first landed tick. It runs before after_tick with the clock unmoved in
    // between, which is why the exact comparison of the two times further down holds.
    on_tick = [&](const Snapshot&, FlightTracker& tr) {
      if (tr.phase() == Phase::kLanded && before != Phase::kLanded && !touchdown_e)
        touchdown_e = elapsed();
      before = tr.phase();
    };
    std::optional<fs::file_time_type> written;
    std::optional<Json> saved;
    after_tick = [&] {
      std::error_code ec;
      const auto mtime = fs::last_write_time(store->inflight_path(), ec);
      // The saved flight is loaded again when the file's time has changed, which spares a load on
      // the many fast ticks. The saved_at stamp then decides whether it counts as a new save.
      if (!ec && mtime != written) {
        written = mtime;
        saved = store->load_flight();
      }
      if (saved && (*saved)["saved_at"].get<double>() != last_stamp) {
        last_stamp = (*saved)["saved_at"].get<double>();
        saves.push_back(elapsed());
      }
      if (touchdown_e && *touchdown_e == elapsed()) {
        // Without a save in this tick the value is still the phase from the save made at about 60
        // s. The "approach" check relies on that.
        saved_phase_at_touchdown = saved ? (*saved)["tracker"]["phase"].get<std::string>() : "";
        reports_in_touchdown_tick = exchanges - reports_before_save;
        fast_at_touchdown = live->wants_fast_samples();
        report_at_touchdown = positions().back();
      }
      // Leaves more than 20 s after the touchdown at about 78 s, enough to see the delayed save,
      // which has to come within 10 s.
      if (elapsed() >= 100) stop = true;
    };
    hooks.pilot.on_cue = [](const cabin::Cue&, FlightTracker&) {};
    // The loop calls this factory with its own tracker, so the scheduler watches the phase of the
    // flight being flown. The case's action is copied in because the call comes later, inside
    // run().
    hooks.parts.cues = [cue = c.cue](FlightTracker& tr, const std::optional<cabin::CueDelays>&) {
      return std::make_unique<LandingCue>(tr, cue);
    };
    hooks.resume = joined_in_air(*flare(0));
    ASSERT_EQ(hooks.resume->phase(), Phase::kApproach);
    keep = true;
    EXPECT_FALSE(fly(timeline(flare)));
    hooks.resume.reset();
    ASSERT_TRUE(touchdown_e) << all_lines();
    EXPECT_TRUE(fast_at_touchdown);
    ASSERT_GE(saves.size(), 3u);
    EXPECT_EQ(saves[0], 0) << "the first tick saves";
    // The 30 s save falls due while sampling fast and waits for the minute.
    EXPECT_GE(saves[1], 60);
    EXPECT_LT(saves[1], 60.1);
    EXPECT_EQ(reports_in_touchdown_tick, 1) << "the phase change reports at once";
    EXPECT_EQ(report_at_touchdown["phase"], "landed");
    if (c.saved_at_touchdown) {
      EXPECT_EQ(saved_phase_at_touchdown, "landed");
      // The same fake time as the touchdown means that the save belongs to that tick and not to
      // the next one.
      EXPECT_EQ(saves[2], *touchdown_e);
    } else {
      EXPECT_EQ(saved_phase_at_touchdown, "approach");
      EXPECT_GT(saves[2], *touchdown_e);
      // Once the touchdown's fast window is over the due save follows.
      EXPECT_LT(saves[2], *touchdown_e + 10);
    }
  }
}

// ---------------------------------------------------------------- the gate hold

// Taxiing in at Cologne for 5 s, then stopped with engines off and the brake set.
std::optional<Snapshot> taxi_in_and_park(double e) {
  if (e < 5) return taxiing(e, kArrLat, kArrLon + 0.01 - e * 0.00005, 10);
  // Repeats the taxi formula at 5 s, so the aircraft parks where it stopped and makes no jump.
  return parked(e, kArrLat, kArrLon + 0.01 - 5 * 0.00005);
}

// The open checklist holds the parked flight at the gate. A stop during the hold meets a flight
// that is already complete: with keep it is filed, and without keep the saved flight is cleared
// and the booking stays open.
TEST_F(FlightLoop, AStopDuringTheGateHoldFilesWithKeepAndClearsWithout) {
  const std::string parked_line =
      "Parked. Finish your checklist (After landing) and your PIREP is filed, or press File PIREP "
      "now.";
  struct Case {
    bool keep;
    bool filed;
  } cases[] = {{true, true}, {false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keep ? "keep" : "no keep");
    restart({{"pause", nullptr}, {"checklist", open_checklist()}});
    keep = c.keep;
    int held_ticks = 0;
    after_tick = [&] {
      // The && skips the count while there is no hold, so held_ticks counts ticks in the hold
      // alone. The stop comes on the third, and the later check for exactly 3 shows that no
      // further sample was fed during the hold.
      if (live->gate_hold() && ++held_ticks == 3) stop = true;
    };
    hooks.resume = joined_on_arrival(*taxi_in_and_park(0));
    std::optional<Json> answer = fly(timeline(taxi_in_and_park));
    EXPECT_EQ(held_ticks, 3) << all_lines();
    EXPECT_EQ(count(parked_line), 1) << all_lines();
    EXPECT_EQ(answer.has_value(), c.filed);
    EXPECT_EQ(pireps().size(), c.filed ? 1u : 0u);
    EXPECT_FALSE(store->load_flight()) << "filed, or cleared by the stop";
    EXPECT_TRUE(store->pending().empty());
    if (c.filed) {
      EXPECT_FALSE(hooks.resume->gate_hold()) << "a normal end clears the hold flag";
      EXPECT_EQ((*answer)["id"], 9001);
      EXPECT_EQ(count("Tracking stopped. Your booking is still open."), 0);
    } else {
      EXPECT_EQ(lines.back(), "Tracking stopped. Your booking is still open.");
    }
    hooks.resume.reset();
  }
}

TEST_F(FlightLoop, WhenTheSimulatorStopsAnsweringAtTheGateTheHoldEndsAndThePirepIsFiled) {
  crew().set_state({{"checklist", open_checklist()}});
  hooks.resume = joined_on_arrival(*taxi_in_and_park(0));
  auto src = timeline([](double e) -> std::optional<Snapshot> {
    if (e >= 30) return std::nullopt;
    return taxi_in_and_park(e);
  });
  std::optional<Json> answer = fly(src);
  ASSERT_TRUE(answer) << all_lines();
  EXPECT_EQ((*answer)["id"], 9001);
  EXPECT_EQ(pireps().size(), 1u);
  EXPECT_EQ(count("Parked. Finish your checklist (After landing) and your PIREP is filed, or press "
                  "File PIREP now."),
            1)
      << all_lines();
  EXPECT_EQ(count("10 minutes at the gate: filing your PIREP now."), 0);
  // The hold ends within a second of the data stopping at 30 s, so it is the missing data and not
  // the 10-minute limit that gets the PIREP filed.
  EXPECT_LT(elapsed(), 31);
  EXPECT_FALSE(hit_limit);
}

TEST_F(FlightLoop, AResumedTrackerAlreadyDoneNeverReadsAndFilesAtOnce) {
  crew().set_state({{"checklist", open_checklist()}});
  auto done = joined_on_arrival(*taxi_in_and_park(0));
  // Feeds the tracker by hand in half-second steps until it is done, so the flight is complete
  // before run() sees it. The 30 s bound ends the loop if that does not happen, and the next check
  // then fails.
  for (double e = 0; e < 30 && !done->done(); e += 0.5) done->feed(*taxi_in_and_park(e));
  ASSERT_TRUE(done->done());
  hooks.resume = done;
  auto src = timeline(taxi_in_and_park);
  std::optional<Json> answer = fly(src);
  ASSERT_TRUE(answer) << all_lines();
  EXPECT_EQ((*answer)["id"], 9001);
  // Nothing is left to track, so no sample is read and no tick comes. The clock has not moved
  // either, so the loop did not sleep before filing.
  EXPECT_EQ(src->reads, 0);
  EXPECT_EQ(ticks, 0);
  EXPECT_EQ(pireps().size(), 1u);
  EXPECT_EQ(count("Resuming flight " + kFlight + " (arrived)."), 1) << all_lines();
  EXPECT_EQ(count_prefix("Parked. Finish your checklist"), 0)
      << "a resumed parked flight never holds";
  EXPECT_EQ(elapsed(), 0);
}

// ---------------------------------------------------------------- finishing without data

TEST_F(FlightLoop, FinishFlightWithoutSamplesEndsTheFlightOnTheLastSample) {
  // Stopped with the parking brake off: the tracker waits for Finish flight, then data stops.
  auto script = [](double e) -> std::optional<Snapshot> {
    // Samples come at half-second steps, so the last one before the data ends is the one at 19.5
    // s.
    if (e >= 20) return std::nullopt;
    if (e < 5) return taxiing(e, kArrLat, kArrLon + 0.01 - e * 0.00005, 10);
    Snapshot s = parked(e, kArrLat, kArrLon + 0.01 - 5 * 0.00005);
    s.parking_brake = false;
    return s;
  };
  struct Case {
    bool press;
  } cases[] = {{true}, {false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.press ? "Finish flight pressed" : "never pressed");
    restart();
    keep = true;
    // Ends the case in which nothing is pressed; with neither the brake nor the button it would
    // wait on to the fixture's 4,000 s.
    limit_s = 60;
    hooks.manual_finish = true;
    // The press comes at 25 s, 5 s after the data ended, so it has no fresh sample to go with and
    // must act on the one the tracker still holds.
    hooks.flags.finish_requested = [this, press = c.press] { return press && elapsed() >= 25; };
    auto tr = joined_on_arrival(*script(0));
    hooks.resume = tr;
    std::optional<Json> answer = fly(timeline(script));
    EXPECT_EQ(count("Parked. Set the parking brake or press Finish flight to send your PIREP."), 1)
        << all_lines();
    ASSERT_FALSE(samples.empty());
    EXPECT_EQ(samples.back().t, 19.5);
    if (c.press) {
      ASSERT_TRUE(answer) << all_lines();
      EXPECT_EQ((*answer)["id"], 9001);
      EXPECT_TRUE(tr->done());
      ASSERT_TRUE(tr->last());
      EXPECT_EQ(tr->last()->t, 19.5) << "the flight ends on the last sample";
      EXPECT_LT(elapsed(), 26);
      EXPECT_FALSE(hit_limit);
    } else {
      EXPECT_FALSE(answer);
      EXPECT_TRUE(hit_limit);
      EXPECT_FALSE(tr->done());
      // keep is set, so the stop at the limit leaves the flight on disk for another start.
      EXPECT_TRUE(store->load_flight());
    }
    // restart() leaves these settings alone, so each case puts them back before the next.
    hooks.resume.reset();
    hooks.flags.finish_requested = {};
    hooks.manual_finish = false;
    limit_s = 4000;
  }
}

// ---------------------------------------------------------------- glitches and data gaps

TEST_F(FlightLoop, GlitchedSamplesAreDroppedAndKeepADataGapRunning) {
  // The height limit itself still passes: 65,000 ft is fed and 65,001 ft is dropped. A dropped
  // sample does not end the data gap and a fed one does, so the paused time shows which of the two
  // happened.
  struct Case {
    const char* name;
    std::function<Snapshot(double)> odd;
    bool glitch;
  } cases[] = {
      {"at 0/0",
       [](double e) {
         Snapshot s = cruising(e);
         s.lat = 0;
         s.lon = 0;
         return s;
       },
       true},
      {"above 65,000 ft",
       [](double e) {
         Snapshot s = cruising(e);
         s.altitude_ft = 65001;
         return s;
       },
       true},
      {"at 65,000 ft",
       [](double e) {
         Snapshot s = cruising(e);
         s.altitude_ft = 65000;
         return s;
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    keep = true;
    after_tick = [this] {
      // Leaves 5 s of good data after the odd samples, so the gap has been closed and counted
      // before the flight stops.
      if (elapsed() >= 35) stop = true;
    };
    auto tr = joined_in_air(cruising(0));
    hooks.resume = tr;
    // Data for 5 s, nothing for 15 s, odd samples for 10 s, then data again.
    auto src = timeline([odd = c.odd](double e) -> std::optional<Snapshot> {
      if (e < 5) return cruising(e);
      if (e < 20) return std::nullopt;
      if (e < 30) return odd(e);
      return cruising(e);
    });
    EXPECT_FALSE(fly(src));
    // cruising() stays at 30,000 ft and well away from 0/0, so a match here can only be an odd
    // sample that reached the tracker.
    const bool odd_fed = std::any_of(samples.begin(), samples.end(), [](const Snapshot& s) {
      return (s.lat == 0 && s.lon == 0) || s.altitude_ft >= 65000;
    });
    EXPECT_EQ(odd_fed, !c.glitch);
    if (c.glitch) {
      // The gap ran from 5 s to 30 s: counted as paused.
      EXPECT_DOUBLE_EQ(core_of(*tr).paused_seconds(), 25);
      EXPECT_TRUE(has_event(*tr, "No data from the simulator for 0:25: counted as paused"))
          << all_lines();
    } else {
      // The sample at 20 s ended a gap of 15 s, too short to count.
      EXPECT_DOUBLE_EQ(core_of(*tr).paused_seconds(), 0);
    }
    hooks.resume.reset();
  }
}

TEST_F(FlightLoop, AfterAGapInTheAirASampleElsewhereWaitsNearTheLastPositionAndIsNotFed) {
  const std::string elsewhere =
      "The simulator came back somewhere else. Load your aircraft where the flight was and "
      "tracking carries on.";
  const std::string waiting =
      "Waiting for your aircraft where the flight was left off. Load it there and tracking carries "
      "on.";
  // The aircraft's last position before the gap.
  const Snapshot last = cruising(4.5);
  struct Case {
    const char* name;
    // What comes at 30 s, after 25 s without data; near samples follow it.
    std::function<Snapshot(double)> comeback;
    double comeback_until;  // fake seconds the comeback sample keeps coming
    bool held;
    bool wait_logged;
    double paused;
  } cases[] = {
      {"1,000 nm away",
       [](double e) {
         Snapshot s = cruising(e);
         // A degree of latitude is 60 nm, so 16.7 degrees put the aircraft about 1,002 nm north of
         // where it was.
         s.lat += 16.7;
         return s;
       },
       40, true, true, 25 + 10},
      {"stopped on the ground there",
       [last](double e) {
         // The right place but the wrong state: standing on the ground after cruising at 30,000
         // ft. The sample is held back although the distance is next to nothing.
         Snapshot s = parked(e, last.lat, last.lon);
         s.altitude_ft = 350;
         return s;
       },
       0, true, false, 25},
      {"within reach",
       [](double e) {
         Snapshot s = cruising(e);
         // Half a degree is 30 nm, near enough for the sample to be fed at once and the flight to
         // go on.
         s.lat += 0.5;
         return s;
       },
       0, false, false, 25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    keep = true;
    after_tick = [this] {
      if (elapsed() >= 50) stop = true;
    };
    auto tr = joined_in_air(cruising(0));
    hooks.resume = tr;
    // The comeback sample is given once at 30 s, or over and over until comeback_until.
    bool given = false;
    auto src = timeline([&, c](double e) -> std::optional<Snapshot> {
      if (e < 5) return cruising(e);
      if (e < 30) return std::nullopt;
      // The first read from 30 s on gives the comeback sample whatever comeback_until says. With 0
      // the near samples follow at the next read. With 40 the far sample repeats for 10 s, which
      // is the extra 10 s of paused time in the table.
      if (!given || e < c.comeback_until) {
        given = true;
        return c.comeback(e);
      }
      return cruising(e);
    });
    EXPECT_FALSE(fly(src));
    // Makes the sample given at 30 s once more, so that the check can find it among the fed ones
    // by its time, latitude and ground state.
    const Snapshot trigger = c.comeback(30);
    const bool trigger_fed = std::any_of(samples.begin(), samples.end(), [&](const Snapshot& s) {
      return s.t == 30 && s.lat == trigger.lat && s.on_ground == trigger.on_ground;
    });
    EXPECT_EQ(trigger_fed, !c.held);
    EXPECT_EQ(count(elsewhere), c.held ? 1 : 0) << all_lines();
    // Logged in the far case, where the wrong position keeps coming. The single ground sample is
    // followed by a near one at the next read, so that case goes on without the line.
    EXPECT_EQ(count(waiting), c.wait_logged ? 1 : 0) << all_lines();
    EXPECT_EQ(
        has_event(*tr,
                  "The simulator came back somewhere else: waiting for the aircraft where it was"),
        c.held);
    EXPECT_DOUBLE_EQ(core_of(*tr).paused_seconds(), c.paused);
    // The time spent waiting for the aircraft counts as paused, not as untracked.
    EXPECT_DOUBLE_EQ(core_of(*tr).untracked_seconds(), 0);
    EXPECT_TRUE(std::none_of(samples.begin(), samples.end(),
                             [](const Snapshot& s) { return s.on_ground; }));
    hooks.resume.reset();
  }
}

// ---------------------------------------------------------------- a co-pilot

TEST_F(FlightLoop, ACoPilotReportsNothingSavesNothingAndFilesNothing) {
  struct Case {
    const char* name;
    double start_s;  // simulated seconds into the demo flight when joining
    std::string joined_prefix;
  } cases[] = {
      {"from the gate", 0, ""},
      {"in the air", 1200, "Joined " + kFlight + " in flight ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The pause request and the open checklist are there to be ignored. A recording flight would
    // log a line for each of them, so their absence further down shows that the co-pilot's loop
    // acts on neither.
    restart({{"pause", 7}, {"checklist", open_checklist()}});
    bool ever_saved = false;
    // Looks after each tick, because a save that was cleared again at the end would leave no sign
    // afterwards.
    after_tick = [&] { ever_saved = ever_saved || fs::exists(store->inflight_path()); };
    hooks.record = false;
    Json b = booking();
    // Longer than the fixture's 75 nm and 24 minutes, so that 1,200 s, or 20 minutes, into the
    // flight the aircraft is still in the air.
    b["distance_nm"] = 200;
    b["block_minutes"] = 50;
    auto demo = std::make_shared<sim::DemoSource>(b, 60, -160, 0.5, clock);
    // Reads the demo by simulated time, 60 simulated seconds for each fake one. Joined at 1,200 s,
    // the flight stands at 1,320 s after 2 fake seconds.
    auto src = timeline([demo, c](double e) { return demo->at(c.start_s + e * 60); });
    EXPECT_FALSE(fly(src));
    hooks.record = true;
    EXPECT_FALSE(hit_limit);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(
        lines.back(),
        "At the gate. The captain's ACARS files the PIREP; your copy goes on your record with it.")
        << all_lines();
    if (!c.joined_prefix.empty()) {
      EXPECT_EQ(count_prefix(c.joined_prefix), 1) << all_lines();
    }
    EXPECT_EQ(count_prefix("Parked. Finish your checklist"), 0);
    EXPECT_EQ(count("Your phone asked to pause the simulator. Tick it in Settings to allow it."),
              0);
    EXPECT_FALSE(ever_saved);
    EXPECT_FALSE(store->load_flight());
    EXPECT_TRUE(store->pending().empty());
    EXPECT_EQ(exchanges, 0);
    EXPECT_TRUE(positions().empty());
    EXPECT_TRUE(pireps().empty());
    // Goes through the requests themselves, so a report or PIREP that was sent but not taken would
    // be noticed too.
    for (const Json& r : crew().requests())
      EXPECT_FALSE(r["path"].get<std::string>().starts_with("/api/v1/bookings/4711/")) << r["path"];
  }
}

// ---------------------------------------------------------------- away from the departure

TEST_F(FlightLoop, AStopBeforeTheAircraftReachesTheDepartureLeavesTheBookingOpen) {
  limit_s = 30;
  // One degree north is 60 nm from the departure, and the aircraft stays there. No sample is fed
  // to the tracker, so there is nothing to save, and the limit ends the wait after 30 s.
  auto src = timeline([](double e) { return parked(e, kDepLat + 1, kDepLon); }, "xplane");
  EXPECT_FALSE(fly(src));
  EXPECT_EQ(ticks, 0);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Tracking stopped. Your booking is still open.") << all_lines();
  EXPECT_FALSE(store->load_flight());
}

TEST_F(FlightLoop, NotAtTheDepartureIsToldOnceEachTimeTheAircraftIsFoundAway) {
  const double away_lat = kDepLat + 10.0 / 60;  // 10 nm north
  auto src = timeline(
      [away_lat](double e) {
        // Two trips away of 5 s each. The line is logged once for each trip, and at two samples a
        // second the trips make up the 20 away ticks counted at the end.
        const bool away = (e >= 5 && e < 10) || (e >= 15 && e < 20);
        return parked(e, away ? away_lat : kDepLat, kDepLon);
      },
      "xplane");
  std::vector<std::pair<bool, bool>> seen;  // (away, hold_block_off) per tick
  on_tick = [&](const Snapshot& s, FlightTracker& tr) {
    // Pairs the place with the hold tick by tick, so the check can show that block-off is held
    // while the aircraft is away and let go as soon as it is back.
    seen.emplace_back(s.lat == away_lat, core_of(tr).hold_block_off());
  };
  after_tick = [this] {
    if (elapsed() >= 22) stop = true;
  };
  EXPECT_FALSE(fly(src));
  EXPECT_EQ(count("You're not at EDDF. Load the flight there, on the ground, and tracking starts "
                  "by itself."),
            2)
      << all_lines();
  ASSERT_FALSE(seen.empty());
  int away_ticks = 0;
  for (const auto& [away, held] : seen) {
    EXPECT_EQ(held, away);
    away_ticks += away ? 1 : 0;
  }
  EXPECT_EQ(away_ticks, 20);
}

// ---------------------------------------------------------------- a pause asked from the phone

TEST_F(FlightLoop, APhonePauseWithANewIdSavesAtOnceEvenWhenNotApplied) {
  const std::string asked_line =
      "Your phone asked to pause the simulator. Tick it in Settings to allow it.";
  struct Case {
    const char* name;
    Json pause;
    bool allowed;
    bool saved_at_second;
    int asked_lines;
  } cases[] = {
      {"not allowed", 5, false, true, 1},
      {"allowed, but the flight is online", 5, true, true, 0},
      {"no request", nullptr, false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restart({{"pause", c.pause}});
    std::vector<double> stamps;
    std::vector<Json> pause_ids;
    // Three ticks are enough. The first saves in any case, the second shows whether a new pause id
    // made the loop save again, and the third shows that the same id does not do so twice.
    after_tick = [&] {
      auto saved = store->load_flight();
      // On failure this leaves the lambda and not the test, so the flight goes on; the check for
      // three stamps after it then fails.
      ASSERT_TRUE(saved);
      stamps.push_back((*saved)["saved_at"].get<double>());
      pause_ids.push_back((*saved)["tracker"]["phone_pause_id"]);
      if (ticks == 3) stop = true;
    };
    hooks.flags.phone_pause = [allowed = c.allowed] { return allowed; };
    EXPECT_FALSE(fly(timeline([](double e) { return parked(e); })));
    ASSERT_EQ(stamps.size(), 3u);
    EXPECT_EQ(stamps[1] != stamps[0], c.saved_at_second);
    EXPECT_EQ(stamps[2], stamps[1]) << "the same id does not save again";
    if (c.saved_at_second) {
      // The id is on disk in both pause cases, although neither of them pauses the simulator.
      EXPECT_EQ(pause_ids[1], 5);
    }
    EXPECT_EQ(count(asked_line), c.asked_lines) << all_lines();
    EXPECT_EQ(count("Paused from your phone."), 0);
    hooks.flags.phone_pause = {};
  }
}

// ---------------------------------------------------------------- failing cabin sounds and voice

TEST_F(FlightLoop, AFailingCueSchedulerOrVoiceIsDroppedAndTrackingGoesOn) {
  struct Case {
    const char* name;
    bool cues;
    // The type of the exception stands in brackets and not its text: Failure from the scheduler,
    // BadValue from the voice.
    std::string line;
  } cases[] = {
      {"cabin sounds", true, "Cabin sounds stopped for this flight (Failure)."},
      {"voice", false, "The voice stopped for this flight (BadValue)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    int calls = 0;
    if (c.cues) {
      hooks.pilot.on_cue = [](const cabin::Cue&, FlightTracker&) {};
      // Schedulers made here share the test's counter. If the loop made another one after the
      // failure, its call would be counted too and the check for 1 would fail.
      hooks.parts.cues = [&calls](FlightTracker&, const std::optional<cabin::CueDelays>&) {
        return std::make_unique<FailingCues>(&calls);
      };
    } else {
      hooks.pilot.on_voice = [&calls](const Snapshot&, const std::vector<std::string>&,
                                      const std::vector<std::string>&, FlightTracker&) {
        ++calls;
        throw BadValue("no voice");
      };
    }
    after_tick = [this] {
      // Five ticks against one call show that the part failed once and the later ticks ran without
      // it.
      if (ticks == 5) stop = true;
    };
    EXPECT_FALSE(fly(timeline([](double e) { return parked(e); })));
    EXPECT_EQ(ticks, 5) << "tracking went on";
    EXPECT_EQ(calls, 1) << "dropped after its failure";
    EXPECT_EQ(count(c.line), 1) << all_lines();
    hooks.pilot.on_cue = {};
    hooks.parts.cues = {};
    hooks.pilot.on_voice = {};
  }
}

// parts.cues is not set here, so the loop brings its own scheduler. The cues already played are
// part of the tracker's saved state; if they were lost on the way through the store, the boarding
// cue would sound again at the gate.
TEST_F(FlightLoop, TheCabinsOwnSchedulerSavesItsPlayedCuesAndAResumeRepeatsNone) {
  std::vector<cabin::Cue> heard;
  hooks.pilot.on_cue = [&heard](const cabin::Cue& cue, FlightTracker&) { heard.push_back(cue); };
  std::optional<Json> saved_at_first;
  after_tick = [&] {
    if (ticks == 1) saved_at_first = store->load_flight();
    if (ticks == 3) stop = true;
  };
  keep = true;
  EXPECT_FALSE(fly(timeline([](double e) { return parked(e); })));
  ASSERT_EQ(heard.size(), 1u) << all_lines();
  EXPECT_EQ(heard[0].action, cabin::CueAction::kPlay);
  EXPECT_EQ(heard[0].name, "boarding");
  ASSERT_TRUE(saved_at_first);
  EXPECT_EQ((*saved_at_first)["tracker"]["cues_played"], Json::parse(R"(["boarding"])"));

  auto saved = store->load_flight();
  ASSERT_TRUE(saved);
  hooks.resume = FlightTracker::from_state((*saved)["tracker"], [c = clock] { return c->wall(); });
  heard.clear();
  // Cleared by hand, because restart() would put in a new clock and store, and the second run is
  // to go on with the ones the flight was saved with.
  ticks = 0;
  stop = false;
  EXPECT_FALSE(fly(timeline([](double e) { return parked(e); })));
  EXPECT_GE(ticks, 3);
  // The text after << is evaluated only when the check fails, so heard.front() is not called on an
  // empty list.
  EXPECT_TRUE(heard.empty()) << heard.front().name;
  EXPECT_EQ(hooks.resume->cues_played(), std::vector<std::string>{"boarding"});
  hooks.resume.reset();
  hooks.pilot.on_cue = {};
}

// ---------------------------------------------------------------- the simulator going away

TEST_F(FlightLoop, AFailingReadLeavesRunUnchangedAndTheSavedFlightStays) {
  struct Case {
    const char* name;
    std::function<void()> fail;
    // typeid gives an object that lasts for the whole program, so holding a reference to it is
    // enough.
    const std::type_info& type;
    std::string text;
    int code;
  } cases[] = {
      {"connection", [] { throw ConnectionFailure("X-Plane stopped sending data.", 104); },
       typeid(ConnectionFailure), "X-Plane stopped sending data.", 104},
      {"operating system", [] { throw SystemFailure("pipe gone", 32); }, typeid(SystemFailure),
       "pipe gone", 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    auto src = timeline([fail = c.fail](double e) -> std::optional<Snapshot> {
      // Good samples for the first 3 s make sure that a flight has been saved before the read
      // fails.
      if (e >= 3) fail();
      return parked(e);
    });
    try {
      fly(src);
      ADD_FAILURE() << "run gave a result";
    } catch (const SystemFailure& e) {
      // typeid on the caught reference gives the type that was really thrown. This handler takes a
      // ConnectionFailure as well, so without the check one turned into a plain SystemFailure on
      // the way would go unnoticed.
      EXPECT_EQ(typeid(e), c.type);
      EXPECT_EQ(std::string(e.what()), c.text);
      EXPECT_EQ(e.code(), c.code);
    }
    // keep is false here, and an ordinary stop would have cleared the saved flight. A failed read
    // leaves run() by the exception instead, so the file stays and no stop line is logged.
    auto saved = store->load_flight();
    ASSERT_TRUE(saved) << "the flight saved last stays for resuming";
    EXPECT_EQ((*saved)["booking_id"], 4711);
    EXPECT_EQ((*saved)["tracker"]["phase"], "boarding");
    EXPECT_TRUE(pireps().empty());
    EXPECT_EQ(count_prefix("Tracking stopped."), 0) << all_lines();
  }
}

// ---------------------------------------------------------------- the demo's landing

// The demo flights of scripts/demo (100x), of the window (120x) and at the fastest allowed,
// with ticks that take longer than asked: every one measures its landing from the samples.
TEST_F(FlightLoop, EveryDemoFlightMeasuresItsLanding) {
  limit_s = 900;
  for (double speedup : {100.0, 120.0, sim::kDemoSpeedupMax}) {
    for (double tick_cost_s : {0.0, 0.004, 0.011, 0.03, 0.2}) {
      SCOPED_TRACE(testing::Message() << speedup << "x, " << tick_cost_s << " s a tick");
      restart();
      // Adds to the time the sleep itself passes, so the next sample comes later than the loop
      // asked for. At 100x a cost of 0.2 s means 20 more simulated seconds between two samples.
      after_tick = [&] { clock->advance(tick_cost_s); };
      auto demo = std::make_shared<sim::DemoSource>(booking(), speedup, -160, 0.5, clock);
      EXPECT_TRUE(fly(demo)) << all_lines();
      EXPECT_FALSE(hit_limit);
      EXPECT_EQ(count_prefix("Landing not seen"), 0) << all_lines();
      const Json all = pireps();
      ASSERT_EQ(all.size(), 1u) << all_lines();
      // A landing not seen has no load factor; the demo's rate also comes as the simulator's.
      EXPECT_EQ(all[0]["pirep"]["landing_g"], 1.18);
      EXPECT_EQ(all[0]["pirep"]["landing_rate_fpm"], -160);
      EXPECT_EQ(all[0]["pirep"]["landing_rate_source"], "simulator");
    }
  }
  // The hook refers to tick_cost_s, a loop variable that no longer exists here, so it has to go
  // before the next flight.
  after_tick = nullptr;

  // A rate beyond any whole number is filed at the limit, not as a soft 0 fpm landing.
  restart();
  EXPECT_TRUE(fly(std::make_shared<sim::DemoSource>(booking(), 100, 1e300, 0.5, clock)))
      << all_lines();
  const Json all = pireps();
  ASSERT_EQ(all.size(), 1u) << all_lines();
  EXPECT_EQ(all[0]["pirep"]["landing_rate_fpm"], -20000);
}

// ---------------------------------------------------------------- a folder that cannot be written

// Told before the flight; at the end nothing claims a save, and the PIREP is printed in full.
TEST_F(FlightLoop, AnUnwritableFolderIsToldAtOnceAndThePirepIsPrintedForFilingByHand) {
  // A file where the user folder's parent should be: nobody, not even root, writes below it.
  const fs::path blocker = dir->path() / "not-a-folder";
  std::ofstream(blocker) << "x";
  store = std::make_shared<Store>(blocker / "norvane-acars", clock, plain_system());
  hooks.store = store;
  StopFlag filing_stop{clock};  // the filing's waits pass on the fake clock
  hooks.flags.filing_stop = &filing_stop;
  // The crew centre stays busy for good, so the filing has to fall back on the disk, and that
  // fails as well. Only with both ways closed is the PIREP printed.
  crew().script({{"method", "POST"}, {"path", "/api/v1/bookings/4711/pirep"}},
                {{"status", 503}, {"json", {{"detail", "down"}}}}, -1);
  auto demo = std::make_shared<sim::DemoSource>(booking(), 100, -160, 0.5, clock);
  try {
    fly(demo);
    ADD_FAILURE() << "the flight ended without an error\n" << all_lines();
  } catch (const Failure& e) {
    const std::string text = e.what();
    EXPECT_TRUE(text.starts_with("Could not file the PIREP or save it on this computer (")) << text;
    EXPECT_NE(text.find("Nothing of it could be saved"), std::string::npos) << text;
    EXPECT_EQ(text.find("stays saved"), std::string::npos) << text;
  }
  // The hook points at a local of this test, so it must not keep the address after the test
  // returns.
  hooks.flags.filing_stop = nullptr;
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.front().starts_with("Your user folder " + store->base().string() +
                                        " cannot be written ("))
      << all_lines();
  const std::string printed = "The PIREP, to file by hand on the crew centre website: ";
  const auto line = std::find_if(lines.begin(), lines.end(),
                                 [&](const std::string& l) { return l.starts_with(printed); });
  ASSERT_NE(line, lines.end()) << all_lines();
  // Parsing the rest of the line shows that the printed PIREP is whole, since JSON that was cut
  // short would not parse.
  const Json pirep = parse_json(line->substr(printed.size()));
  EXPECT_EQ(pirep["landing_rate_fpm"], -160);
  EXPECT_EQ(pirep["landing_g"], 1.18);
  EXPECT_FALSE(pirep["track"].empty());
  EXPECT_TRUE(pireps().empty());
}

// ---------------------------------------------------------------- resuming in the air

// The PIREP of a demo flight on this fixture's fresh clock; with `split` the flight is stopped
// with keep 60 s into the cruise, read back from the store and resumed on the same simulator.
class FlightLoopResume : public FlightLoop {
 protected:
  Json demo_pirep(bool split, std::vector<std::string>* notes);
};

// Flies the booking once and gives the PIREP it filed, or null after a recorded failure, which the
// caller's is_object() checks catch. With split, the same demo object serves both parts and stays
// on the same clock, so the simulated flight goes on where the stop left it. The texts of the
// resume events are added to notes, which may be null.
Json FlightLoopResume::demo_pirep(bool split, std::vector<std::string>* notes) {
  auto& f = *this;
  f.fresh();
  f.stop = false;
  f.keep = split;
  // Sampled at 1x so that the resumed flight's sample clock needs no rebase shift.
  auto demo = std::make_shared<sim::DemoSource>(booking(), 1, -160, 0.5, f.clock);
  std::optional<double> cruise_since;
  f.on_tick = [&](const Snapshot&, FlightTracker& tr) {
    if (!split || tr.phase() != Phase::kCruise) return;
    if (!cruise_since) cruise_since = f.elapsed();
    if (f.elapsed() - *cruise_since >= 60) f.stop = true;
  };
  // fresh() leaves the crew centre alone, so the PIREP of an earlier call is still there. The
  // flight must add exactly one to this count, and the last entry is then its own.
  const std::size_t before = f.pireps().size();
  std::optional<Json> answer = f.fly(demo);
  // Has to go before the second part. cruise_since is at least 60 s back by then, so the hook
  // would stop the resumed flight again on its first cruise tick.
  f.on_tick = nullptr;
  if (split) {
    EXPECT_FALSE(answer);
    EXPECT_TRUE(cruise_since) << f.all_lines();
    EXPECT_EQ(
        f.lines.back(),
        "Tracking stopped. The flight is saved on this computer: start it again to continue it.");
    auto saved = f.store->load_flight();
    if (!saved) {
      ADD_FAILURE() << "nothing saved at the stop";
      return nullptr;
    }
    EXPECT_EQ((*saved)["tracker"]["phase"], "cruise");
    std::shared_ptr<FlightTracker> resumed =
        FlightTracker::from_state((*saved)["tracker"], [c = f.clock] { return c->wall(); });
    f.hooks.resume = resumed;
    f.stop = false;
    answer = f.fly(demo);
    // Lets go of the hook's share of the tracker. `resumed` still holds it, so the event log can
    // be read below.
    f.hooks.resume.reset();
    EXPECT_EQ(f.count("Resuming flight " + kFlight + " (cruise)."), 1) << f.all_lines();
    EXPECT_EQ(f.count_prefix("Waiting for your aircraft where the flight was left off"), 0);
    for (const auto& e : resumed->event_log())
      if (e.kind == "resume" && notes) notes->push_back(e.text);
  }
  EXPECT_FALSE(f.hit_limit);
  EXPECT_TRUE(answer) << f.all_lines();
  Json all = f.pireps();
  if (all.size() != before + 1) {
    ADD_FAILURE() << "no PIREP filed";
    return nullptr;
  }
  return all.back()["pirep"];
}

TEST_F(FlightLoopResume, AFlightResumedInTheAirFilesTheSamePirepAsAStraightFlight) {
  Json straight = demo_pirep(false, nullptr);
  std::vector<std::string> resume_events;
  Json resumed = demo_pirep(true, &resume_events);
  ASSERT_TRUE(straight.is_object());
  ASSERT_TRUE(resumed.is_object());
  // Fake time stands still between the two runs, so the break comes out as 0 min. One text in the
  // list also means that the flight was resumed once.
  ASSERT_EQ(resume_events, std::vector<std::string>{"Tracking resumed after 0 min without ACARS"});

  // Fields the resume changes by design:
  //  events: the resumed flight adds its one "resume" event.
  //  track:  the first sample after the resume may add one point.
  // Everything else, times included, must match: the break lasted one poll interval
  // (no untracked time) and the sample clock ran on at 1x (no rebase shift).
  for (auto it = straight.begin(); it != straight.end(); ++it) {
    const std::string& key = it.key();
    ASSERT_TRUE(resumed.contains(key)) << key;
    const Json& a = it.value();
    const Json& b = resumed[key];
    if (key == "events") {
      Json without = Json::array();
      for (const Json& e : b)
        if (e["kind"] != "resume") without.push_back(e);
      EXPECT_EQ(a, without) << "events";
    } else if (key == "track") {
      ASSERT_TRUE(a.is_array() && b.is_array());
      if (b.size() == a.size() + 1) {
        Json fewer = Json::array();
        bool dropped = false;
        for (std::size_t i = 0; i < b.size(); ++i) {
          // Drops the first point that differs from the straight track and keeps the rest. With a
          // = p, q, r and b = p, x, q, r, the x goes at index 1 and p, q, r is left. If the extra
          // point is the last one, i reaches a.size(), and testing that first keeps a[i] from
          // being read past the end.
          if (!dropped && (i == a.size() || b[i] != a[i])) {
            dropped = true;
            continue;
          }
          fewer.push_back(b[i]);
        }
        EXPECT_EQ(a, fewer) << "track beyond its one extra point";
      } else {
        EXPECT_EQ(a, b) << "track";
      }
    } else {
      EXPECT_EQ(a, b) << key;
    }
  }
  // The loop above walks the fields of the straight flight; this one finds a field that the
  // resumed flight alone would have.
  for (auto it = resumed.begin(); it != resumed.end(); ++it)
    EXPECT_TRUE(straight.contains(it.key())) << it.key();
}

}  // namespace
}  // namespace acars::flight
