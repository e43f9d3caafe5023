// The PIREP content: a scripted flight and a demo flight give complete records, a golden
// record compared key by key, null-versus-absent keys, fuel used, facts and engines.
//
// The golden record is tests/tracking/data/pirep_scripted.json. After a deliberate change of
// the record, write it afresh with
//   ACARS_REGEN_GOLDEN=1 build/<dir>/tests/tracking/test_tracking --gtest_filter='Pirep.Golden*'
// and review the diff before committing it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "acars/common/errors.hpp"
#include "acars/common/json.hpp"
#include "acars/common/process.hpp"
#include "acars/common/text.hpp"
#include "acars/tracking/readings.hpp"
#include "tests/support/test_paths.hpp"
#include "tests/tracking/non_finite.hpp"
#include "tests/tracking/scripted_flight.hpp"
#include "tests/tracking/tracker_probe.hpp"

namespace acars::tracking {
namespace {

using testing::ahead;
using testing::Field;
using testing::kFrom;
using testing::Replay;
using testing::ScriptedFlight;

// Lies on the course of 135 degrees that scripted_flight() sets out on.
const Field kTo = ahead(kFrom, 135, 120, 1487);

// The planned cruise of 24,000 ft is the level scripted_flight() climbs to, and the arrival is the
// field it lands on, so plan and flight agree.
Json booking() {
  return Json{
      {"departure",
       {{"icao", "EDDF"}, {"lat", kFrom.lat}, {"lon", kFrom.lon}, {"elevation_ft", 364}}},
      {"arrival", {{"icao", "LSZH"}, {"lat", kTo.lat}, {"lon", kTo.lon}, {"elevation_ft", 1487}}},
      {"flight_plan", {{"cruise_ft", 24000}}}};
}

// Derives the single running flag from the list, so the two cannot contradict each other in a
// sample. An empty list gives false.
void set_engines(Snapshot& s, std::vector<bool> on) {
  s.engines = std::move(on);
  s.engines_running = false;
  for (bool e : *s.engines) s.engines_running = s.engines_running || e;
}

// Gate to gate with both engines started one after the other before the push, a wind, an aircraft
// name, a refuel of 500 kg in cruise and, later in the cruise, a fuel reading that dips by 3,000 kg
// for one sample (below any real reading of the flight).
ScriptedFlight scripted_flight() {
  ScriptedFlight f(kFrom, 135);
  f.with([](Snapshot& s) {
     s.wind_dir = 180;
     s.wind_kt = 12;
     s.aircraft_title = "Airbus A320neo Norvane";
     s.aircraft_icao = "A20N";
     // The value differs between ground and air, so the record shows which samples its g extremes
     // were taken from.
     s.g_force = s.on_ground ? 1.0 : 1.05;
   })
      .set([](Snapshot& s) {
        // Both engines are listed as stopped from the first sample. That makes the state at the
        // start [false, false] and turns the two later starts into events.
        set_engines(s, {false, false});
      })
      .wait(20)
      .set([](Snapshot& s) {
        set_engines(s, {true, false});
      })
      .mark("engine1")
      .wait(15)
      .set([](Snapshot& s) {
        set_engines(s, {true, true});
      })
      .mark("engine2")
      .wait(20)
      .brake(false)
      .push(40)
      .wait(10)
      .taxi(120)
      .takeoff()
      .climb_to(24000)
      .level(300)
      .set([](Snapshot& s) { s.fuel_kg += 500; })
      .level(150)
      .mark("dip")
      .level(150)
      .descend_to(4000)
      .final_to(kTo)
      .land()
      .roll_out()
      .taxi(90)
      .park(30);
  return f;
}

// Shared by fly_pirep(), which takes it off one sample, and the cruise burn check, which adds it
// back.
constexpr double kDipKg = 3000;

// The fuel is the reading as fed, so the sample marked as the dip carries 3,000 kg too little.
struct Fed {
  Phase phase;
  double fuel_kg;
  bool dip;
};

struct Flown {
  Replay r;
  // Every sample fed, with the phase after it.
  std::vector<Fed> fed;
};

// Flies the script into out. The callback it leaves in the Replay refers to out, so the Flown has
// to stay at its address for as long as the callback may run.
void fly_pirep(Flown& out, const ScriptedFlight& f) {
  std::vector<Snapshot> samples = f.samples();
  // The first sample strictly after the mark is inside the second level leg, with normal readings
  // on both sides. The script has to go on past the mark, because the result is used directly.
  auto dip = std::find_if(samples.begin(), samples.end(),
                          [&f](const Snapshot& s) { return s.t > f.at("dip"); });
  dip->fuel_kg -= kDipKg;
  // Copied out because the callback outlives the local list of samples. It is the unchanged time
  // of one sample, so the exact comparison in the callback finds that sample again.
  const double dip_t = dip->t;
  out.r.tr.use_booking(booking());
  out.r.after_feed = [&out, dip_t](FlightTracker& tr, Phase, const Snapshot& s) {
    out.fed.push_back(Fed{tr.phase(), s.fuel_kg, s.t == dip_t});
  };
  out.r.feed_all(samples);
}

// The keys the record always carries.
const std::set<std::string> kAlwaysKeys = {"flight_minutes",
                                           "landing_rate_fpm",
                                           "fuel_used_kg",
                                           "landing_g",
                                           "touchdown_speed_kt",
                                           "touchdown_pitch_deg",
                                           "bounces",
                                           "overspeed_10k",
                                           "landing_rate_source",
                                           "approach",
                                           "checks",
                                           "events",
                                           "track",
                                           "touchdowns",
                                           "fuel",
                                           "times",
                                           "aircraft",
                                           "telemetry"};

// Being a set, it ignores the order of the keys. It needs an object: on an array with entries the
// iterator's key() throws.
std::set<std::string> keys_of(const Json& obj) {
  std::set<std::string> out;
  for (auto it = obj.begin(); it != obj.end(); ++it) out.insert(it.key());
  return out;
}

// The record written and read back through the strict writer (valid UTF-8, no NaN).
Json round_trip(const Json& p) {
  DumpOptions strict;
  strict.allow_nan = false;
  return parse_json(to_text(p, strict));
}

// The top-level keys must match exactly, so an additional key fails as well as a missing one.
// Inside fuel and times a null is enough, since contains() asks for the key and not for a value.
void expect_complete(const Json& p) {
  EXPECT_EQ(keys_of(p), kAlwaysKeys);
  for (const char* k : {"out", "off", "on", "in"}) EXPECT_TRUE(p["fuel"].contains(k)) << k;
  for (const char* k : {"taxi_out", "air", "taxi_in", "paused", "paused_air"})
    EXPECT_TRUE(p["times"].contains(k)) << k;
  EXPECT_EQ(p["telemetry"]["v"], 1);
  EXPECT_EQ(round_trip(p), p);
}

// The flight is flown once for the whole suite, and the tests reach the tracker through a const
// reference. None can change what the next one sees, so their order does not matter.
class PirepFlight : public ::testing::Test {
 protected:
  // The Flown is created on the heap before it is filled, as its callback keeps a reference to it.
  static void SetUpTestSuite() {
    flight_ = new ScriptedFlight(scripted_flight());
    flown_ = new Flown;
    fly_pirep(*flown_, *flight_);
  }
  static void TearDownTestSuite() {
    delete flown_;
    delete flight_;
  }
  static const FlightTracker& tr() { return flown_->r.tr; }
  static ScriptedFlight* flight_;
  static Flown* flown_;
};
ScriptedFlight* PirepFlight::flight_ = nullptr;
Flown* PirepFlight::flown_ = nullptr;

TEST_F(PirepFlight, ScriptedFlightGivesACompleteRecord) {
  ASSERT_TRUE(tr().done());
  const Json p = tr().pirep();
  expect_complete(p);

  // Both times are sample times in seconds. llround rounds halves away from zero while the record
  // rounds them to even, so the two agree as long as the block time is not exactly half a minute
  // over.
  const double block_s = *core_of(tr()).block_on() - *tr().block_off();
  EXPECT_EQ(p["flight_minutes"], std::llround(block_s / 60));
  EXPECT_LT(p["landing_rate_fpm"].get<int>(), 0);
  EXPECT_EQ(p["landing_rate_source"], "samples");
  EXPECT_EQ(p["touchdowns"].size(), 1u);
  EXPECT_FALSE(p["approach"].is_null());
  EXPECT_EQ(p["aircraft"]["icao"], "A20N");
  EXPECT_FALSE(p["events"].empty());
  // The record carries the newest 5,000 points at most; equal sizes show that nothing of this
  // track was cut.
  EXPECT_EQ(p["track"].size(), tr().track().size());

  // Every fuel figure of the flight is known; the refuel in the air is not burnt fuel.
  const Json& fuel = p["fuel"];
  // A null would pass expect_complete(), so the type is checked here as well.
  for (const char* k : {"out", "off", "on", "in"}) EXPECT_TRUE(fuel[k].is_number_integer()) << k;
  EXPECT_NEAR(fuel["added_air"].get<double>(), 500, 2);
  // The trip burn, rounded once (the figures above are rounded one by one).
  EXPECT_NEAR(p["fuel_used_kg"].get<double>(),
              *tr().fuel_takeoff() + core_of(tr()).fuel_added_air() - *tr().fuel_landing(), 0.5);

  const Json& times = p["times"];
  // The record gives whole seconds, so rounding may move a leg by up to half a second.
  EXPECT_NEAR(times["taxi_out"].get<double>(), *core_of(tr()).takeoff_t() - *tr().block_off(), 0.5);
  EXPECT_NEAR(times["air"].get<double>(), *core_of(tr()).touchdown_t() - *core_of(tr()).takeoff_t(),
              0.5);
  EXPECT_NEAR(times["taxi_in"].get<double>(),
              *core_of(tr()).block_on() - *core_of(tr()).touchdown_t(), 0.5);
  EXPECT_EQ(times["paused"], 0);
  EXPECT_FALSE(times.contains("untracked"));
}

TEST_F(PirepFlight, TelemetryTimesAndEnginesAreRelativeToBlockOff) {
  const Json tel = tr().pirep()["telemetry"];
  // Telemetry times count from the wall time of block off. The script's wall time cancels out, and
  // the expected start is simply the first sample's time minus block off, a negative number.
  const double off_wall = testing::kScriptWall + *tr().block_off();
  ASSERT_TRUE(tel.contains("times"));
  EXPECT_EQ(tel["times"]["start"],
            std::llround(testing::kScriptWall + flight_->samples().front().t - off_wall));
  EXPECT_LT(tel["times"]["start"].get<int>(), 0);
  EXPECT_GT(tel["times"]["takeoff"].get<int>(), 0);
  EXPECT_GT(tel["times"]["block_on"].get<int>(), tel["times"]["touchdown"].get<int>());
  EXPECT_FALSE(tel.contains("max_sim_rate"));

  // Both engines were started one after the other before the push: negative times 15 s apart.
  ASSERT_TRUE(tel.contains("engines"));
  // An event is a row of engine number counted from 1, "on" or "off", and seconds from block off.
  const Json& eng = tel["engines"];
  EXPECT_EQ(eng["count"], 2);
  EXPECT_EQ(eng["running_at_start"], Json::array({false, false}));
  ASSERT_GE(eng["events"].size(), 2u);
  EXPECT_EQ(eng["events"][0][0], 1);
  EXPECT_EQ(eng["events"][0][1], "on");
  EXPECT_EQ(eng["events"][1][0], 2);
  EXPECT_EQ(eng["events"][1][1], "on");
  const int t1 = eng["events"][0][2].get<int>(), t2 = eng["events"][1][2].get<int>();
  EXPECT_LT(t1, 0);
  EXPECT_LT(t2, 0);
  // Two times rounded to whole seconds can be off by half a second each, hence the tolerance of 1.
  EXPECT_NEAR(t2 - t1, flight_->at("engine2") - flight_->at("engine1"), 1);
}

TEST_F(PirepFlight, FactsKeepExtremesAndBurnPerPart) {
  const Json facts = tr().pirep()["telemetry"]["facts"];
  // The climb's last sample may pass the level by one step (17 ft at 2,000 ft/min).
  EXPECT_NEAR(facts["max_alt_ft"].get<double>(), 24000, 17);
  EXPECT_EQ(facts["max_climb_fpm"], 2000);
  EXPECT_LE(facts["max_descent_fpm"].get<int>(), -1800);
  // Both extremes are 1.05 although the samples on the ground carry 1.0, so the ground does not
  // count towards them.
  EXPECT_EQ(facts["max_g"], 1.05);
  EXPECT_EQ(facts["min_g"], 1.05);
  EXPECT_EQ(facts["max_bank_deg"], 0);
  ASSERT_TRUE(facts.contains("takeoff_wind"));
  EXPECT_EQ(facts["takeoff_wind"]["wind_kt"], 12);

  // The one-sample dip never lowers the lowest fuel: the lowest real reading after block off does.
  double lowest = 1e9;
  // Facts begin at block off. The flag is set at the first pushback sample and stays set, so
  // readings from the gate are left out of the expected minimum.
  bool off = false;
  for (const Fed& x : flown_->fed) {
    off = off || x.phase == Phase::kPushback;
    if (off && !x.dip && x.phase != Phase::kArrived) lowest = std::min(lowest, x.fuel_kg);
  }
  EXPECT_NEAR(facts["min_fuel_kg"].get<double>(), lowest, 1);

  // The cruise burn is the sum of both segments around the refuel: what the samples burnt in
  // cruise.
  double cruise_burn = 0;
  // Adds up the drops between neighbouring cruise samples. At the refuel the fuel rises, so that
  // pair adds nothing, and the pairs before and after it form the two segments.
  for (std::size_t i = 1; i < flown_->fed.size(); ++i) {
    const Fed& a = flown_->fed[i - 1];
    const Fed& b = flown_->fed[i];
    if (a.phase != Phase::kCruise || b.phase != Phase::kCruise) continue;
    // The dip is undone on whichever side of the pair it falls. Without this the fall of 3,000 kg
    // would count as burn, while the rise after it would be ignored.
    const double before = a.fuel_kg + (a.dip ? kDipKg : 0),
                 after = b.fuel_kg + (b.dip ? kDipKg : 0);
    if (after < before) cruise_burn += before - after;
  }
  // Shows that the expected figure is a real amount, so agreement within 2 kg means something.
  ASSERT_GT(cruise_burn, 300);
  const Json& burn = facts["burn_kg"];
  EXPECT_NEAR(burn["cruise"].get<double>(), cruise_burn, 2);
  for (const char* part : {"taxi_out", "climb", "cruise", "descent", "taxi_in"})
    EXPECT_TRUE(burn.contains(part)) << part;
}

// The record adds the burn segment still open to the saved sums. Were that done in the tracker's
// own facts, a second call would add it again, so facts, open segment and event log are compared
// with their state before.
TEST_F(PirepFlight, TwoCallsGiveTheSameRecordAndChangeNothing) {
  const Json facts_before = tr().facts().to_json();
  const auto burn_before = tr().stats_work().burn();
  const std::size_t events_before = tr().event_log().size();
  const Json a = tr().pirep();
  const Json b = tr().pirep();
  EXPECT_EQ(a, b);
  EXPECT_EQ(tr().facts().to_json(), facts_before);
  EXPECT_EQ(tr().stats_work().burn(), burn_before);
  EXPECT_EQ(tr().event_log().size(), events_before);
}

// ---------------------------------------------------------------- golden record

// Compared exactly except where another part of the tracker owns the detail: the event texts
// (narration), the track's sampling, the rule-check codes and the flight-data summary change
// with those parts and are tested there; here they are compared by shape only.
const std::set<std::string> kShapeOnly = {"/events", "/track", "/checks", "/telemetry/data"};

// Walks both values together and collects the differences instead of stopping at the first. The
// path is built like a JSON pointer, which is how kShapeOnly names its entries.
void compare(const Json& want, const Json& got, const std::string& path,
             std::vector<std::string>& diffs) {
  if (kShapeOnly.count(path)) {
    // For these keys it is enough that the kind agrees, that lists are both empty or both filled,
    // and that the first entries have the same keys.
    if (want.type() != got.type())
      diffs.push_back(path + ": type " + got.type_name() + " instead of " + want.type_name());
    if (want.is_array() && want.empty() != got.empty())
      diffs.push_back(path + ": emptiness differs");
    if (want.is_array() && !want.empty() && !got.empty() && keys_of(want[0]) != keys_of(got[0]))
      diffs.push_back(path + ": entries have other keys");
    return;
  }
  // Handled before the type check, because a whole number and a real have different types: 4
  // against 4.0 is compared by value.
  if (want.is_number() && got.is_number() && (want.is_number_float() || got.is_number_float())) {
    if (std::fabs(want.get<double>() - got.get<double>()) > 1e-9)
      diffs.push_back(path + ": " + got.dump() + " instead of " + want.dump());
    return;
  }
  // The parser stores a whole number that is not negative as unsigned, while the record may hold
  // it as signed. They are different types to the library, so the values are compared before the
  // type check could report them.
  if (want.is_number_integer() && got.is_number_integer()) {
    if (want.get<std::int64_t>() != got.get<std::int64_t>())
      diffs.push_back(path + ": " + got.dump() + " instead of " + want.dump());
    return;
  }
  if (want.type() != got.type()) {
    diffs.push_back(path + ": " + got.dump() + " instead of " + want.dump());
    return;
  }
  if (want.is_object()) {
    // Goes through the golden record's keys first and then through the new record's, so both a
    // lost key and an added one are reported.
    for (auto it = want.begin(); it != want.end(); ++it) {
      if (!got.contains(it.key()))
        diffs.push_back(path + "/" + it.key() + ": missing");
      else
        compare(it.value(), got[it.key()], path + "/" + it.key(), diffs);
    }
    for (auto it = got.begin(); it != got.end(); ++it)
      if (!want.contains(it.key()))
        diffs.push_back(path + "/" + it.key() + ": not in the golden record");
    return;
  }
  if (want.is_array()) {
    // With different lengths the entries no longer pair up, so one line about the sizes replaces a
    // list of follow-up differences.
    if (want.size() != got.size()) {
      diffs.push_back(path + ": " + std::to_string(got.size()) + " entries instead of " +
                      std::to_string(want.size()));
      return;
    }
    for (std::size_t i = 0; i < want.size(); ++i)
      compare(want[i], got[i], path + "/" + std::to_string(i), diffs);
    return;
  }
  // What gets here are strings, booleans and nulls of the same type.
  if (want != got) diffs.push_back(path + ": " + got.dump() + " instead of " + want.dump());
}

TEST_F(PirepFlight, GoldenRecord) {
  const std::string path = std::string(ACARS_TEST_DATA) + "/pirep_scripted.json";
  const Json got = tr().pirep();
  // Writing happens only when the variable is exactly "1". The run ends as skipped, so writing the
  // file never looks like a passed comparison.
  if (const char* regen = std::getenv("ACARS_REGEN_GOLDEN"); regen && std::string(regen) == "1") {
    std::filesystem::create_directories(ACARS_TEST_DATA);
    // Only the shape of those keys is compared: one entry of each list is kept.
    Json trimmed = got;
    // One entry per list is enough because compare() looks at the first entry and at whether the
    // list is empty. It keeps the file short and free of details that belong to other tests.
    for (const auto& key : kShapeOnly) {
      Json& v = trimmed.at(Json::json_pointer(key));
      if (v.is_array() && v.size() > 1) v.erase(v.begin() + 1, v.end());
    }
    std::ofstream out(path, std::ios::binary);
    out << trimmed.dump(1) << '\n';
    ASSERT_TRUE(out.flush()) << "cannot write " << path;
    GTEST_SKIP() << "wrote " << path;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "no golden record at " << path << " (ACARS_REGEN_GOLDEN=1 writes it)";
  std::stringstream text;
  text << in.rdbuf();
  const Json want = parse_json(text.str());
  std::vector<std::string> diffs;
  // Starts with an empty path, so the first level becomes "/events" or "/track" and matches the
  // names in kShapeOnly.
  compare(want, got, "", diffs);
  // Joined into one message, so a single run shows the full list of differences.
  std::string all;
  for (const auto& d : diffs) all += d + "\n";
  EXPECT_TRUE(diffs.empty()) << all;
}

// ---------------------------------------------------------------- null versus absent

// A tracker parked without ever flying: every figure comes from the fields set by `setup`.
Json parked_pirep(const std::function<void(FlightTracker&)>& setup) {
  // The clock stands still, so no figure depends on when the test runs. The phase is set to
  // arrived because pirep() fails for a flight that is not finished.
  FlightTracker tr([] { return testing::kScriptWall; });
  state_of(tr).phase = Phase::kArrived;
  setup(tr);
  return tr.pirep();
}

struct KeyCase {
  const char* name;
  std::function<void(FlightTracker&)> setup;
  const char* pointer;
  // "absent", "null", or the JSON text of the expected value.
  const char* want;
};

using testing::kNaN;

// A figure that belongs to each flight is null when unknown, such as fuel out or air time. An
// optional one is left out when there is nothing to tell, such as fuel added or untracked time.
// Ties again go to the even number: 5,000.5 gives 5,000 and 12.5 gives 12.
TEST(Pirep, NullVersusAbsentKeys) {
  auto none = [](FlightTracker&) {};
  // Without the wall time of block off the telemetry holds nothing but its version. Cases that
  // look at other telemetry keys therefore set this mark first.
  auto with_block_off_wall = [](FlightTracker& t) {
    state_of(t).wall.set(WallMark::kBlockOff, testing::kScriptWall);
  };
  const std::vector<KeyCase> cases = {
      {"fuel out missing", none, "/fuel/out", "null"},
      {"fuel off missing", none, "/fuel/off", "null"},
      {"fuel on missing", none, "/fuel/on", "null"},
      {"fuel in missing", none, "/fuel/in", "null"},
      {"fuel out rounded", [](FlightTracker& t) { state_of(t).fuel_start = 5000.5; }, "/fuel/out",
       "5000"},
      {"fuel off from the roll",
       [](FlightTracker& t) {
         // With both readings known, the one from the start of the roll wins over the one from
         // lift-off: 4,900, not 4,890.
         state_of(t).fuel_roll = 4900.0;
         state_of(t).fuel_takeoff = 4890.0;
       },
       "/fuel/off", "4900"},
      {"fuel off from lift-off", [](FlightTracker& t) { state_of(t).fuel_takeoff = 4890.0; },
       "/fuel/off", "4890"},
      {"added zero", none, "/fuel/added", "absent"},
      {"added rounding to zero", [](FlightTracker& t) { state_of(t).fuel_added = 0.4; },
       "/fuel/added", "absent"},
      {"added", [](FlightTracker& t) { state_of(t).fuel_added = 200; }, "/fuel/added", "200"},
      {"added in the air", [](FlightTracker& t) { state_of(t).fuel_added_air = 350.2; },
       "/fuel/added_air", "350"},
      {"weight off unknown", none, "/fuel/weight_off", "absent"},
      {"weight off zero", [](FlightTracker& t) { state_of(t).weight_takeoff = 0.0; },
       "/fuel/weight_off", "absent"},
      {"weight on", [](FlightTracker& t) { state_of(t).weight_landing = 61000.4; },
       "/fuel/weight_on", "61000"},
      {"weight not finite", [](FlightTracker& t) { state_of(t).weight_landing = kNaN; },
       "/fuel/weight_on", "absent"},
      {"taxi out missing", none, "/times/taxi_out", "null"},
      {"taxi out negative",
       [](FlightTracker& t) {
         // Lift-off 10 s before block off would make a taxi of -10 s. Such a time is given as
         // unknown.
         state_of(t).block_off = 100.0;
         state_of(t).takeoff_t = 90.0;
       },
       "/times/taxi_out", "null"},
      {"taxi out",
       [](FlightTracker& t) {
         // 400.5 - 100 = 300.5 s, a tie that goes to the even 300.
         state_of(t).block_off = 100.0;
         state_of(t).takeoff_t = 400.5;
       },
       "/times/taxi_out", "300"},
      {"air missing", none, "/times/air", "null"},
      {"taxi in missing", none, "/times/taxi_in", "null"},
      {"paused", none, "/times/paused", "0"},
      {"paused in the air", [](FlightTracker& t) { state_of(t).paused_air_seconds = 12.5; },
       "/times/paused_air", "12"},
      {"untracked none", none, "/times/untracked", "absent"},
      {"untracked air none", none, "/times/untracked_air", "absent"},
      {"untracked", [](FlightTracker& t) { state_of(t).untracked_seconds = 120; },
       "/times/untracked", "120"},
      {"untracked air with untracked",
       [](FlightTracker& t) { state_of(t).untracked_seconds = 120; }, "/times/untracked_air", "0"},
      {"landing g missing", none, "/landing_g", "null"},
      {"landing g", [](FlightTracker& t) { state_of(t).landing_g = 1.235; }, "/landing_g", "1.24"},
      {"touchdown speed missing", none, "/touchdown_speed_kt", "null"},
      {"touchdown speed huge", [](FlightTracker& t) { state_of(t).touchdown_speed_kt = 1e300; },
       "/touchdown_speed_kt", "null"},
      {"touchdown speed NaN", [](FlightTracker& t) { state_of(t).touchdown_speed_kt = kNaN; },
       "/touchdown_speed_kt", "null"},
      {"touchdown pitch", [](FlightTracker& t) { state_of(t).touchdown_pitch_deg = 4.25; },
       "/touchdown_pitch_deg", "4.2"},
      {"landing rate not measured", none, "/landing_rate_fpm", "0"},
      {"approach without gates", none, "/approach", "null"},
      {"aircraft never named", none, "/aircraft", "null"},
      {"telemetry without block-off wall", none, "/telemetry", R"({"v": 1})"},
      {"telemetry times", with_block_off_wall, "/telemetry/times", "{}"},
      {"telemetry times relative",
       [](FlightTracker& t) {
         // 400.4 - 1,000 = -599.6 gives -600. A mark that is set but not a number becomes null,
         // while a mark never set has no key at all, as in the case before.
         state_of(t).wall.set(WallMark::kBlockOff, 1000.0);
         state_of(t).wall.set(WallMark::kStart, 400.4);
         state_of(t).wall.set(WallMark::kTakeoff, kNaN);
       },
       "/telemetry/times", R"({"start": -600, "takeoff": null})"},
      {"sim rate at 1.05",
       [](FlightTracker& t) {
         // 1.05 is the limit itself and still counts as normal speed, so the rate is left out.
         state_of(t).wall.set(WallMark::kBlockOff, 1.0);
         state_of(t).max_sim_rate = 1.05;
       },
       "/telemetry/max_sim_rate", "absent"},
      {"sim rate seconds at 1.05",
       [](FlightTracker& t) {
         state_of(t).wall.set(WallMark::kBlockOff, 1.0);
         // The seconds at a raised rate follow the same limit and disappear together with the
         // rate.
         state_of(t).max_sim_rate = 1.05;
       },
       "/telemetry/sim_rate_seconds", "absent"},
      {"sim rate 4",
       [](FlightTracker& t) {
         state_of(t).wall.set(WallMark::kBlockOff, 1.0);
         state_of(t).max_sim_rate = 4;
       },
       "/telemetry/max_sim_rate", "4.0"},
      {"sim rate seconds",
       [](FlightTracker& t) {
         state_of(t).wall.set(WallMark::kBlockOff, 1.0);
         state_of(t).max_sim_rate = 4;
         state_of(t).sim_rate_seconds = 600.4;
       },
       "/telemetry/sim_rate_seconds", "600"},
      {"engines not listed", with_block_off_wall, "/telemetry/engines", "absent"},
      {"engines",
       [](FlightTracker& t) {
         // The first event lies 990 - 1,000 = -10 s from block off. The second came from a saved
         // row without a time and keeps null there.
         state_of(t).wall.set(WallMark::kBlockOff, 1000.0);
         TrackerProbe::stats(t).engines_at_start = EngineStart{{false, true}, std::nullopt};
         TrackerProbe::stats(t).engine_events = {
             EngineEvent{1, true, 990.0, std::nullopt},
             EngineEvent::from_json(Json::array({2, "off", nullptr}))};
       },
       "/telemetry/engines",
       R"({"count": 2, "running_at_start": [false, true], "events": [[1, "on", -10], [2, "off", null]]})"},
      {"flaps never recorded", with_block_off_wall, "/telemetry/flaps", "absent"},
      {"flaps",
       [](FlightTracker& t) {
         // The flap setting is stored under the name of its moment, and the number of positions
         // joins the same object.
         state_of(t).wall.set(WallMark::kBlockOff, 1.0);
         TrackerProbe::narration(t).flaps_at.set("takeoff", 1);
         state_of(t).flaps_positions = 4;
       },
       "/telemetry/flaps", R"({"takeoff": 1, "positions": 4})"},
      {"facts empty", with_block_off_wall, "/telemetry/facts", "absent"},
      {"facts with the open burn",
       [](FlightTracker& t) {
         // The saved 100 kg and the open segment's 4,000 - 3,799.6 = 200.4 kg make 300.4, rounded
         // once to 300.
         state_of(t).wall.set(WallMark::kBlockOff, 1.0);
         TrackerProbe::stats(t).facts = FlightFacts::from_json(Json{{"burn_kg", {{"climb", 100}}}});
         TrackerProbe::stats(t).burn = BurnSegment{"climb", 4000.0, 3799.6};
       },
       "/telemetry/facts", R"({"burn_kg": {"climb": 300}})"},
      {"no flight data", with_block_off_wall, "/telemetry/data", "absent"},
      {"holds",
       [](FlightTracker& t) {
         state_of(t).wall.set(WallMark::kBlockOff, 1.0);
         // The watch is built from its saved form, which supplies a finished hold without flying
         // one.
         TrackerProbe::watch(t) = std::make_shared<ArrivalWatch>(
             Json{{"holds", Json::array({{{"level_ft", 9000}, {"minutes", 8}}})}});
       },
       "/telemetry/data/holds", R"([{"level_ft": 9000, "minutes": 8}])"},
  };
  // A missing key and a null are told apart here: "absent" demands that the pointer leads nowhere,
  // whereas "null" demands a key with a null value.
  for (const auto& c : cases) {
    const Json p = parked_pirep(c.setup);
    const Json::json_pointer ptr(c.pointer);
    const std::string want = c.want;
    if (want == "absent") {
      EXPECT_FALSE(p.contains(ptr)) << c.name << ": " << p.value(ptr, Json()).dump();
    } else {
      ASSERT_TRUE(p.contains(ptr)) << c.name;
      EXPECT_EQ(p.at(ptr), want == "null" ? Json(nullptr) : parse_json(want))
          << c.name << ": " << p.at(ptr).dump();
    }
    // Whatever a case sets, the top level keeps its full set of keys; the absent ones are found
    // further down.
    EXPECT_EQ(keys_of(p), kAlwaysKeys) << c.name;
  }
}

// 90 s is 1.5 minutes and gives 2, while 150 s is 2.5 and also gives 2. 29 s would round to 0 and
// is raised to 1, and so are a negative block time and one that is not a number.
TEST(Pirep, FlightMinutesRoundHalfEvenAndAreAtLeastOne) {
  const std::vector<std::pair<double, int>> cases = {{29, 1},   {90, 2},   {150, 2},  {0, 1},
                                                     {-300, 1}, {kNaN, 1}, {3600, 60}};
  for (const auto& [seconds, minutes] : cases) {
    const Json p = parked_pirep([s = seconds](FlightTracker& t) {
      state_of(t).block_off = 1000.0;
      state_of(t).block_on = 1000.0 + s;
    });
    EXPECT_EQ(p["flight_minutes"], minutes) << seconds;
  }
}

TEST(Pirep, BeforeArrivalFailsAndChangesNothing) {
  for (Phase phase : {Phase::kPreflight, Phase::kCruise, Phase::kLanded, Phase::kTaxiIn}) {
    FlightTracker tr([] { return testing::kScriptWall; });
    state_of(tr).phase = phase;
    // One fact is put in beforehand, so that a call which cleared or extended the facts before
    // failing would be noticed below.
    TrackerProbe::stats(tr).facts = FlightFacts::from_json(Json{{"max_alt_ft", 1000}});
    try {
      (void)tr.pirep();
      ADD_FAILURE() << "no failure in " << phase_text(phase);
    } catch (const Failure& e) {
      EXPECT_EQ(e.shown(), "Failure: Flight not finished");
    }
    EXPECT_EQ(tr.phase(), phase);
    EXPECT_TRUE(tr.event_log().empty());
    EXPECT_EQ(tr.facts().to_json(), (Json{{"max_alt_ft", 1000}}));
  }
}

TEST(Pirep, TextsAreValidUtf8AndNumbersFinite) {
  const Json p = parked_pirep([](FlightTracker& t) {
    // The title has two bytes that are never valid in UTF-8 and is far too long. The record cuts
    // it to 128 characters, and the type code to 8.
    TrackerProbe::aircraft(t) =
        AircraftRecord(std::string("Cessna \xff\xfe 172 ") + std::string(200, 'x'), "C172SKYHAWK");
    // The byte c3 announces a second byte, but 28 is no continuation byte. The check name below
    // ends in the middle of a three-byte character instead.
    t.log("aircraft", std::string("Loaded \xc3\x28 aircraft"));
    state_of(t).checks.set(std::string("bad\xe2\x82"), 1);
    state_of(t).track.push_back(TrackPoint::from_json(
        Json{{"at", "2026-05-01T12:00:00Z"}, {"lat", kNaN}, {"phase", "arrived"}}));
    // Points of the program's own shape with a real that is not finite or a time that is not
    // UTF-8, as a saved state may bring them.
    const double inf = std::numeric_limits<double>::infinity();
    // Six changes to one field each. Together with the point pushed above they make the seven
    // entries counted below, with the changes at indices 1 to 6 in this order.
    const std::vector<std::function<void(TrackPoint&)>> spoil = {
        [](TrackPoint& q) { q.lat = kNaN; },   [=](TrackPoint& q) { q.lon = inf; },
        [](TrackPoint& q) { q.pitch = kNaN; }, [=](TrackPoint& q) { q.bank = -inf; },
        [](TrackPoint& q) { q.flaps = kNaN; }, [](TrackPoint& q) { q.at = "12:00\xff"; },
    };
    for (const auto& f : spoil) {
      // A fresh, complete point per change, so a null in the record can be traced to the field
      // that was spoiled.
      TrackPoint q;
      q.at = "2026-05-01T12:00:00Z";
      q.lat = 50;
      q.lon = 8;
      q.pitch = 1.5;
      q.bank = 0.5;
      q.flaps = 0.25;
      f(q);
      // The point must still count as one of the program's own shape, because a record kept as it
      // came is written from its stored copy and not from these fields.
      ASSERT_FALSE(q.other);
      state_of(t).track.push_back(q);
    }
  });
  DumpOptions strict;
  strict.allow_nan = false;
  std::string text;
  ASSERT_NO_THROW(text = to_text(p, strict));
  const Json back = parse_json(text);
  // Counts characters and not bytes, since a replaced byte takes up three bytes.
  EXPECT_EQ(utf8_length(back["aircraft"]["title"].get<std::string>()), 128u);
  EXPECT_EQ(back["aircraft"]["icao"], "C172SKYH");
  EXPECT_TRUE(back["track"][0]["lat"].is_null());
  ASSERT_EQ(back["track"].size(), 7u);
  for (auto [i, key] : {std::pair{1, "lat"}, std::pair{2, "lon"}, std::pair{3, "pitch"},
                        std::pair{4, "bank"}, std::pair{5, "flaps"}})
    EXPECT_TRUE(back["track"][i][key].is_null()) << key;
  // The invalid byte becomes the replacement character U+FFFD, written as ef bf bd, and the rest
  // of the text and the point's other readings survive.
  EXPECT_EQ(back["track"][6]["at"], "12:00\xef\xbf\xbd");
  EXPECT_EQ(back["track"][6]["pitch"], 1.5);
  EXPECT_EQ(back["checks"].size(), 1u);
}

TEST(Pirep, SlicesEventsTrackAndTouchdowns) {
  const Json p = parked_pirep([](FlightTracker& t) {
    // Of 1,205 entries the newest 1,000 are kept, so the first one left is number 205.
    for (int i = 0; i < 1205; ++i) t.log("check", "entry " + std::to_string(i));
    // Written past the tracker's own thinning, which would otherwise hold the list down. The
    // record drops the oldest three, so it begins with n = 3.
    for (int i = 0; i < 5003; ++i)
      state_of(t).track.push_back(TrackPoint::from_json(Json{{"n", i}}));
    // Of 23 landings the record takes the first and the newest 19, numbers 4 to 22.
    for (int i = 0; i < 23; ++i)
      state_of(t).touchdowns.push_back(TouchdownRecord::from_json(Json{{"n", i}}));
    // The count of a check is kept apart from the event list and is not reduced when old events
    // are cut.
    state_of(t).checks.set("overspeed", 1205);
  });
  ASSERT_EQ(p["events"].size(), 1000u);
  EXPECT_EQ(p["events"][0]["text"], "entry 205");
  EXPECT_EQ(p["events"][999]["text"], "entry 1204");
  ASSERT_EQ(p["track"].size(), 5000u);
  EXPECT_EQ(p["track"][0]["n"], 3);
  // The first landing stays; the newest 19 follow it.
  ASSERT_EQ(p["touchdowns"].size(), 20u);
  EXPECT_EQ(p["touchdowns"][0]["n"], 0);
  EXPECT_EQ(p["touchdowns"][1]["n"], 4);
  EXPECT_EQ(p["checks"]["overspeed"], 1205);
}

// ---------------------------------------------------------------- fuel used

struct FuelCase {
  const char* name;
  std::function<void(FlightTracker&)> setup;
  Json want;
};

// Block off at 0 with 5,000 kg, lift-off after 10 minutes, touchdown an hour later, block on 5
// minutes after: 400 kg for taxi out, 3,000 kg in the air, 100 kg taxi in.
void normal_flight(FlightTracker& t) {
  // Cases call this first and then change single fields, so what they set wins over these values.
  state_of(t).block_off = 0.0;
  state_of(t).takeoff_t = 600.0;
  state_of(t).touchdown_t = 4200.0;
  state_of(t).block_on = 4500.0;
  state_of(t).fuel_start = 5000.0;
  state_of(t).fuel_takeoff = 4600.0;
  state_of(t).fuel_landing = 1600.0;
  state_of(t).fuel_end = 1500.0;
}

// Normally the trip burn counts: 4,600 - 1,600 = 3,000 kg. When a figure for it is missing or a
// taxi leg burns implausibly much, the block burn takes its place, start fuel minus end fuel. With
// no fuel figure at all the result is null, not 0.
TEST(Pirep, FuelUsed) {
  const std::vector<FuelCase> cases = {
      {"trip burn", normal_flight, 3000},
      {"block burn without a landing fuel",
       [](FlightTracker& t) {
         normal_flight(t);
         // Without the landing fuel there is no trip burn, which leaves the block burn of 5,000 -
         // 1,500 = 3,500 kg.
         state_of(t).fuel_landing.reset();
       },
       3500},
      {"no fuel ever reported", [](FlightTracker&) {}, nullptr},
      {"only the start fuel known", [](FlightTracker& t) { state_of(t).fuel_start = 800.0; }, 800},
      {"refuel at the gate after landing never negative",
       [](FlightTracker& t) {
         // 1,000 - 3,000 would be a burn of -2,000 kg; the result stops at 0.
         state_of(t).fuel_start = 1000.0;
         state_of(t).fuel_end = 3000.0;
       },
       0},
      {"added on the ground counts into the taxi-out leg",
       [](FlightTracker& t) {
         normal_flight(t);
         // The added fuel raises what was on board before the taxi: 5,000 + 200 - 4,800 is again
         // 400 kg, a believable leg. So the trip burn stands, 4,800 - 1,800 = 3,000.
         state_of(t).fuel_added = 200;
         state_of(t).fuel_takeoff = 4800.0;
         state_of(t).fuel_landing = 1800.0;
         state_of(t).fuel_end = 1700.0;
       },
       3000},
      {"taxi out of 10 minutes burning 1,400 kg looks wrong",
       [](FlightTracker& t) {
         normal_flight(t);
         // 5,000 - 3,600 = 1,400 kg in 10 minutes of taxi is too much, so the lift-off figure is
         // not used. The block burn is 5,000 - 500 = 4,500.
         state_of(t).fuel_takeoff = 3600.0;
         state_of(t).fuel_landing = 600.0;
         state_of(t).fuel_end = 500.0;
       },
       4500},
      {"a fast simulation allows more per minute",
       [](FlightTracker& t) {
         normal_flight(t);
         state_of(t).fuel_takeoff = 3600.0;
         state_of(t).fuel_landing = 600.0;
         state_of(t).fuel_end = 500.0;
         // The figures are those of the case before, but at four times the speed 1,400 kg in 10
         // minutes is accepted. The trip burn of 3,600 - 600 = 3,000 is used.
         state_of(t).max_sim_rate = 4;
       },
       3000},
      {"taxi in looks wrong",
       [](FlightTracker& t) {
         normal_flight(t);
         // 1,600 - 100 = 1,500 kg in 5 minutes of taxi in is too much, which leaves the block burn
         // of 5,000 - 100 = 4,900.
         state_of(t).fuel_end = 100.0;
       },
       4900},
      {"fuel added in the air",
       [](FlightTracker& t) {
         normal_flight(t);
         // Fuel taken on in flight is added to the lift-off figure: 4,600 + 1,000 - 2,600 = 3,000.
         state_of(t).fuel_added_air = 1000;
         state_of(t).fuel_landing = 2600.0;
         state_of(t).fuel_end = 2500.0;
       },
       3000},
      {"not a number counts as missing",
       [](FlightTracker& t) {
         normal_flight(t);
         state_of(t).fuel_landing = kNaN;
       },
       3500},
      {"huge values stay in range", [](FlightTracker& t) { state_of(t).fuel_start = 1e300; }, 0},
  };
  for (const auto& c : cases) {
    const Json p = parked_pirep(c.setup);
    EXPECT_EQ(p["fuel_used_kg"], c.want) << c.name;
  }
}

// A source that never reports fuel: the record, the saved state and a restored tracker carry
// no fuel figure at all, where a 0 would read as measured.
TEST(Pirep, FlightWithoutFuelReadingsInventsNoFuel) {
  Replay r;
  r.tr.use_booking(booking());
  std::optional<Snapshot> last;
  const ScriptedFlight f = scripted_flight();
  // Taken by copy, so the reading can be blanked without touching the script.
  for (Snapshot s : f.samples()) {
    s.fuel_kg = kNaN;
    // The samples pass through usable() before they are fed, with the previous accepted sample
    // beside them. What goes to the tracker is its result and not the raw sample.
    auto ok = usable(s, last);
    ASSERT_TRUE(ok) << "at " << s.t;
    r.feed(*ok);
    last = ok;
  }
  ASSERT_TRUE(r.tr.done());
  const Json p = r.tr.pirep();
  expect_complete(p);
  EXPECT_TRUE(p["fuel_used_kg"].is_null());
  for (const char* k : {"out", "off", "on", "in"}) EXPECT_TRUE(p["fuel"][k].is_null()) << k;
  EXPECT_EQ(testing::fuel_figures(p), std::vector<std::string>{});
  EXPECT_EQ(r.tr.fuel_used(), std::nullopt);

  const Json state = parse_json(to_text(r.tr.to_state()));
  // Only the running sums of fuel added, which start at 0 (the record leaves them out then).
  EXPECT_EQ(testing::fuel_figures(state),
            (std::vector<std::string>{"/fuel_added", "/fuel_added_air"}));
  EXPECT_EQ(state["fuel_added"], 0);
  // A restored tracker must give the same record. If saving had turned an unknown figure into a
  // number, the nulls would be gone here.
  EXPECT_EQ(FlightTracker::from_state(state)->pirep(), p);
}

TEST(Pirep, JoinedOnArrivalAndParked) {
  // Landed already when tracking began: nothing of the landing is known.
  const Json p = parked_pirep([](FlightTracker& t) {
    // 20 s of block time round to 0 minutes, and the record raises that to its least value of 1.
    state_of(t).block_off = 0.0;
    state_of(t).block_on = 20.0;
  });
  EXPECT_TRUE(p["touchdowns"].empty());
  EXPECT_EQ(p["landing_rate_fpm"], 0);
  EXPECT_TRUE(p["approach"].is_null());
  EXPECT_TRUE(p["times"]["air"].is_null());
  EXPECT_EQ(p["flight_minutes"], 1);
}

// ---------------------------------------------------------------- engines and facts per sample

TEST(Pirep, EngineEventsStopAtSixty) {
  Replay r;
  ScriptedFlight f(kFrom, 135);
  // Starting with all four engines stopped makes the first toggle below a change for each of them.
  f.set([](Snapshot& s) { set_engines(s, {false, false, false, false}); }).wait(1);
  // Forty toggles of all four engines: 160 changes, of which the first 60 are kept.
  for (int i = 0; i < 40; ++i) {
    const bool on = i % 2 == 0;
    f.set([on](Snapshot& s) { s.engines = std::vector<bool>(4, on); }).wait(1);
  }
  r.feed_all(f.samples());
  ASSERT_TRUE(r.tr.engines_at_start());
  EXPECT_EQ(r.tr.engines_at_start()->to_json(), Json::array({false, false, false, false}));
  ASSERT_EQ(r.tr.engine_events().size(), kMaxEngineEvents);
  // The event's time is wall time, taken from the first sample after the first toggle. The first
  // four events are engines 1 to 4 starting, so index 4 belongs to the second toggle and is a
  // stop.
  EXPECT_EQ(r.tr.engine_events()[0].to_json(),
            Json::array({1, "on", testing::kScriptWall + f.samples()[2].t}));
  EXPECT_FALSE(r.tr.engine_events()[4].on);
}

TEST(Pirep, NoFactsBeforeBlockOff) {
  Replay r;
  ScriptedFlight f(kFrom, 135);
  // The fuel falls to 3,000 kg while the aircraft is still parked. Were facts kept before block
  // off, this would appear as burn or as the lowest fuel.
  f.wait(30).set([](Snapshot& s) { s.fuel_kg = 3000; }).wait(30);
  r.feed_all(f.samples());
  EXPECT_TRUE(r.tr.facts().empty());
  EXPECT_FALSE(r.tr.stats_work().burn());
}

// In the saved state this part is a row of flight part, fuel at the start and latest fuel, or null
// when no segment is open.
TEST(Pirep, SavedBurnSegmentRoundTrips) {
  StatsPart w;
  TrackerProbe::fields(w).burn = BurnSegment{"cruise", 4000.5, 3500.25};
  Json j = w;
  EXPECT_EQ(j, Json::array({"cruise", 4000.5, 3500.25}));
  StatsPart back;
  from_json(j, back);
  EXPECT_EQ(back.burn(), w.burn());
  for (const Json& bad :
       {Json(nullptr), Json::array({"cruise", "x", 1}), Json::array({1, 2, 3}), Json::object()}) {
    StatsPart b;
    // A segment is put in first, so the check shows that an unreadable row clears it and does not
    // leave the old one standing.
    TrackerProbe::fields(b).burn = BurnSegment{"climb", 1, 1};
    from_json(bad, b);
    EXPECT_FALSE(b.burn()) << bad.dump();
  }
  EXPECT_TRUE(Json(StatsPart{}).is_null());
}

// ---------------------------------------------------------------- the demo flight, through the
// tool

// Runs tools/replay with the demo booking and `args`.
ProcessResult run_replay(std::vector<std::string> args) {
  const std::string tool = acars::test_paths::built("replay");
  // Stops with a plain message when the tool has not been built, before an attempt to start it
  // could fail less clearly.
  if (!std::filesystem::exists(tool)) throw std::runtime_error(tool + " is not built");
  ProcessSpec spec;
  spec.argv = {tool, "--booking", std::string(ACARS_SOURCE_DIR) + "/tools/demo/booking.json"};
  // The test's own arguments follow the booking, so a recording's path ends up last on the command
  // line.
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.timeout_s = 120;
  return run_process(spec);
}

TEST(Pirep, DemoFlightThroughReplayToolIsValidJson) {
  const ProcessResult run = run_replay({"--demo", "--pirep"});
  ASSERT_EQ(run.exit_code, 0) << run.stderr_data;

  ProcessSpec check;
  // A second JSON reader, independent of the program's own parser, has to accept the output.
  check.argv = {"/usr/bin/python3", "-m", "json.tool"};
  check.stdin_data = run.stdout_data;
  const ProcessResult checked = run_process(check);
  EXPECT_EQ(checked.exit_code, 0) << checked.stderr_data;

  Json p = parse_json(run.stdout_data);
  // The flight loop's completion: the setup block, the demo mark, a measured landing.
  EXPECT_EQ(p["demo"], true);
  EXPECT_TRUE(p["setup"].is_object()) << p["setup"].dump();
  EXPECT_EQ(p["landing_rate_fpm"], -160);
  EXPECT_EQ(p["landing_g"], 1.18);  // a landing not seen has none
  // The messages of the flight go to the error stream, which leaves the standard output to the
  // record alone.
  EXPECT_NE(run.stderr_data.find("Arrived. Block time "), std::string::npos) << run.stderr_data;
  // These two keys are added after the tracker has made its record. expect_complete() compares the
  // set of keys exactly, so they have to go first.
  p.erase("demo");
  p.erase("setup");
  expect_complete(p);
  EXPECT_GT(p["fuel_used_kg"].get<int>(), 0);
  EXPECT_GT(p["flight_minutes"].get<int>(), 1);
  EXPECT_FALSE(p["track"].empty());
  EXPECT_FALSE(p["events"].empty());
  EXPECT_TRUE(p["telemetry"].contains("facts"));
  EXPECT_TRUE(p["times"]["air"].is_number_integer());
}

TEST(Pirep, ReplayToolReportsAnUnfinishedFlight) {
  const std::string dir = ::testing::TempDir();
  const std::string samples = dir + "/pirep_unfinished.jsonl";
  ScriptedFlight f(kFrom, 135);
  // The script ends during the taxi, so the flight never reaches the arrived phase that a record
  // needs.
  f.wait(10).engines(true).brake(false).taxi(30);
  f.write_recording(samples);
  const ProcessResult run = run_replay({"--pirep", samples});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.stderr_data.find("Failure: Flight not finished"), std::string::npos)
      << run.stderr_data;
  // A failed run prints nothing to standard output, so whoever reads it cannot mistake a partial
  // text for a record.
  EXPECT_TRUE(run.stdout_data.empty());
}

}  // namespace
}  // namespace acars::tracking
