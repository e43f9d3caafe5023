// The tracker's keyed records (wall times, aircraft, engines, flaps, facts): the program's own
// forms are typed, any other stored form comes back byte for byte, and the program's changes to
// a kept record land where the JSON map would put them.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "acars/common/errors.hpp"
#include "acars/common/json.hpp"
#include "acars/tracking/tracker.hpp"
#include "tests/support/test_paths.hpp"
#include "tests/tracking/scripted_flight.hpp"
#include "tests/tracking/state_flight.hpp"

namespace acars::tracking {
namespace {

using testing::kFrom;
using testing::Replay;
using testing::ScriptedFlight;

// The saved state of a short flight parked at the gate.
Json records_parked_state() {
  // Flies one complete flight and returns its state, which the tests below use as a valid base and
  // spoil one key at a time.
  ScriptedFlight f(kFrom, 90);
  testing::to_runway(f)
      .takeoff()
      .climb_to(3000)
      .level(30)
      .descend_to(1500)
      .final_to(kFrom)
      .land()
      .roll_out()
      .taxi(20)
      .park();
  Replay r;
  r.feed_all(f.samples());
  // EXPECT and not ASSERT, because an ASSERT can't be used in a function that returns a value.
  EXPECT_TRUE(r.tr.done());
  // Going through text and back gives the state the form it has after loading from storage, not
  // the one the tracker built in memory.
  return parse_json(to_text(r.tr.to_state()));
}

// The long flight with a listed pair of engines (the second one stopping for a while), a flap
// index with labels, a livery read before the registration and another aircraft at the gate.
std::vector<Snapshot> records_rich_flight() {
  std::vector<Snapshot> samples = testing::long_flight().samples();
  for (auto& s : samples) {
    const double t = s.t;
    // The second engine is off from 1160 to 1200, both ends included, while the first follows the
    // flight. That gives the engine events a stop and a restart of one engine alone.
    s.engines = std::vector<bool>{s.engines_running, s.engines_running && (t > 1200 || t < 1160)};
    if (s.flaps) {
      // Adding 0.5 before the cast rounds to the nearest step: flaps of 0.5 become 2.5 and then
      // index 2. Flaps from 0 to 1 thus give 0 to 4, the five positions set below.
      s.flaps_index = static_cast<std::int64_t>(*s.flaps * 4 + 0.5);
      s.flaps_positions = 5;
    }
    if (t < 1030) s.aircraft_title = "Airbus A319 Other";
    s.aircraft_livery = "Lufthansa";
    if (t > 1100) s.aircraft_reg = "D-AIAB";
    s.wind_dir = 270;
    s.wind_kt = 12.4;
    // Cycles from 1.00 to 1.06 with the whole seconds, so the extremes in the facts have something
    // to follow, yet each run gives the same values.
    s.g_force = 1.0 + 0.01 * static_cast<double>(static_cast<int>(t) % 7);
    s.bank_deg = static_cast<double>(static_cast<int>(t) % 25);
  }
  return samples;
}

// A take-off that ends on the ground again straight away, a second one, a bounce, and an
// engine that flickers more often than the events keep.
std::vector<Snapshot> records_hop_flight() {
  ScriptedFlight f(kFrom, 250);
  f.with([](Snapshot& s) {
    s.aircraft_reg = "N123";
    s.aircraft_icao = "B738";
  });
  f.engines(true).wait(5).brake(false).taxi(30).takeoff();
  const double up = f.at("liftoff");
  // The time already flown since lift-off is taken off the 50, so the aircraft is put back on the
  // ground 50 seconds after lift-off however long the take-off step took. The `set` then places it
  // there directly, without a landing.
  f.level(50 - (f.state().t - up)).set([](Snapshot& s) {
    s.on_ground = true;
    s.altitude_ft = kFrom.elevation_ft;
    s.vs_fpm = 0;
  });
  f.taxi(20, 60)
      .roll_out(20)
      .taxi(10)
      .takeoff()
      .climb_to(6000)
      .level(60)
      .descend_to(3000)
      .final_to(testing::ahead(kFrom, 250, 20, 400))
      .land(700)
      .hop(1.5, 5)
      .taxi(6, 130)
      .roll_out(20)
      .taxi(30)
      .park();
  std::vector<Snapshot> samples = f.samples();
  int k = 0;
  for (auto& s : samples) {
    ++k;
    // `k` starts at 1, so the first engine reads as off in samples 9, 18, 27 and so on, while the
    // second keeps running.
    s.engines = std::vector<bool>{s.engines_running && (k % 9 != 0), s.engines_running};
    s.flaps_index = 1;
    s.flaps_positions = 3;
    s.flaps_names = std::vector<std::string>{"UP", "1", "FULL"};
  }
  return samples;
}

// The records' keys of a flight's saved state match those the program wrote while it kept them
// as JSON maps (tests/tracking/data/state_records.json): key order, number forms and all.
TEST(SavedRecords, FlownRecordsMatchTheirGolden) {
  // Opened as binary so that no line-end translation touches the stored bytes.
  std::ifstream in(std::string(ACARS_TEST_DATA) + "/state_records.json", std::ios::binary);
  ASSERT_TRUE(in);
  std::stringstream text;
  text << in.rdbuf();
  const Json golden = parse_json(text.str());
  const std::vector<std::pair<const char*, std::vector<Snapshot>>> flights = {
      {"rich", records_rich_flight()}, {"hop", records_hop_flight()}};
  for (const auto& [name, samples] : flights) {
    // The tracker's clock reads this variable by reference, so it has to outlive the tracker and
    // be set before each `feed`. Wall times then depend on the script alone and can be compared
    // with stored ones.
    double wall = testing::kScriptWall;
    FlightTracker tr([&wall] { return wall; });
    tr.use_booking(testing::state_booking());
    for (const Snapshot& s : samples) {
      wall = testing::kScriptWall + s.t;
      tr.feed(s);
    }
    ASSERT_TRUE(tr.done()) << name;
    const Json state = tr.to_state();
    // The loop runs over the golden's keys, so other keys of the state are not compared here. Text
    // is compared because JSON equality would let 1 pass for 1.0.
    for (const auto& [key, want] : golden.at(name).items())
      EXPECT_EQ(to_text(state.at(key)), to_text(want)) << name << " " << key;
  }
}

TEST(SavedRecords, StoredFormsComeBackByteForByte) {
  struct Case {
    const char* key;
    const char* stored;
  };
  // Beside the program's own forms the rows hold what a typed record could lose: swapped or
  // unknown keys, nulls, integers where reals are usual, entries of the wrong type, and
  // 18446744073709551615, which is 2^64 - 1 and does not fit a signed 64-bit integer.
  const std::vector<Case> cases = {
      {"_wall", R"({"start": 1777636800.5, "block_off": 1777636900.25, "takeoff": 1777637000.0})"},
      {"_wall", R"({"block_off": 1.5, "start": 0.5})"},
      {"_wall",
       R"({"start": 1777636800, "odd": 3, "taxi": 1e+300, "touchdown": 18446744073709551615})"},
      {"_wall", "{}"},
      {"aircraft", "null"},
      {"aircraft", R"({"title": "A320", "icao": null})"},
      {"aircraft", R"({"title": "A320", "icao": "A20N", "livery": "L", "registration": "R"})"},
      {"aircraft", R"({"title": "A320", "icao": "A20N", "registration": "R", "livery": "L"})"},
      {"aircraft", R"({"icao": "A20N", "title": "A320"})"},
      {"aircraft", R"({"title": 5, "icao": "A20N", "extra": [1]})"},
      {"aircraft", R"({"title": "A320", "icao": "A20N", "livery": "L", "livery2": "M"})"},
      {"aircraft", "{}"},
      {"engine_events", R"([[1, "on", 1777636800.5], [2, "off", 3.0]])"},
      {"engine_events",
       R"([[1, "sideways", 1.0], "junk", [18446744073709551615, "on", 1.0], [1, "on", 2], [-1, "off", 2.5, 4]])"},
      {"engines_at_start", "null"},
      {"engines_at_start", "[true, false]"},
      {"engines_at_start", "[true, 1, null]"},
      {"engines_at_start", "[]"},
      {"flaps_at", R"({"landing": 3, "takeoff": 1})"},
      {"flaps_at", R"({"landing": 1.0, "x": "y", "parked": 18446744073709551615})"},
      {"flaps_labels", R"({"takeoff": "1+F", "parked": "UP"})"},
      {"flaps_labels", R"({"parked": 5, "landing": null})"},
      {"facts",
       R"({"min_fuel_kg": 1752, "takeoff_wind": {"wind_dir": 270, "wind_kt": 12, "crosswind_kt": 9, "headwind_kt": -9},)"
       R"( "max_alt_ft": 35015, "max_g": 1.06, "min_g": 1.0, "burn_kg": {"taxi_out": 39, "climb": 907}, "landing_rate_samples_fpm": -212})"},
      {"facts",
       R"({"max_alt_ft": "high", "burn_kg": [1], "max_g": 2, "min_fuel_kg": 4000.5, "other": null,)"
       R"( "takeoff_wind": {"wind_kt": 3, "wind_dir": 1}, "landing_rate_samples_fpm": null})"},
      {"facts",
       R"({"burn_kg": {"climb": 10.5, "cruise": "x", "descent": 5}, "takeoff_wind": {"wind_dir": 1.5, "wind_kt": 3, "crosswind_kt": 0, "headwind_kt": 3}})"},
      {"facts", "{}"},
  };
  const Json parked = records_parked_state();
  for (const Case& c : cases) {
    Json state = parked;
    state[c.key] = parse_json(c.stored);
    const auto tr = FlightTracker::from_state(state);
    // The stored text is parsed and written again before comparing, so both sides have passed the
    // same writer and spacing plays no part.
    EXPECT_EQ(to_text(tr->to_state()[c.key]), to_text(parse_json(c.stored)))
        << c.key << " " << c.stored;
    // Keeping an odd form is not enough; a PIREP must still be built from a state that holds it.
    EXPECT_NO_THROW((void)tr->pirep()) << c.key << " " << c.stored;
  }
}

TEST(SavedRecords, WrongTypesAreRefusedByName) {
  // Apart from the text in `_wall`, the container itself has the wrong type in these rows. Null is
  // refused for `flaps_labels`, though `aircraft` and `engines_at_start` accept it in the test
  // above.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"_wall", R"({"start": "noon"})"},
      {"_wall", "[]"},
      {"aircraft", "[]"},
      {"engine_events", "{}"},
      {"engines_at_start", "{}"},
      {"flaps_at", "[1]"},
      {"flaps_labels", "null"},
      {"facts", "[]"},
  };
  const Json parked = records_parked_state();
  for (const auto& [key, stored] : cases) {
    Json state = parked;
    state[key] = parse_json(stored);
    // Only `WrongType` is caught, so any other exception also fails the test. The message has to
    // name the key, which tells the reader of a saved state which field is broken.
    try {
      (void)FlightTracker::from_state(state);
      ADD_FAILURE() << key << " " << stored << " was taken";
    } catch (const WrongType& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("saved field ") + key + " must be"),
                std::string::npos)
          << e.what();
    }
  }
}

TEST(SavedRecords, WallTimesKeepTheirPlaceAndKeptNumbersAreRead) {
  // The stored integer 5 is read as 5.0. Overwriting `start` later keeps it first, ahead of the
  // unknown `odd`, while `takeoff` loses its place when erased and so ends up behind `touchdown`.
  WallTimes w = WallTimes::from_json(parse_json(R"({"start": 5, "odd": 1.5})"));
  EXPECT_EQ(w.at(WallMark::kStart), 5.0);
  EXPECT_FALSE(w.at(WallMark::kTaxi));
  w.set(WallMark::kBlockOff, 2.5);
  w.set(WallMark::kStart, 7.5);
  w.set(WallMark::kTakeoff, 9.5);
  w.erase(WallMark::kTakeoff);
  w.set(WallMark::kTouchdown, 10.5);
  w.set(WallMark::kTakeoff, 11.5);
  EXPECT_EQ(to_text(w.to_json()),
            R"({"start": 7.5, "odd": 1.5, "block_off": 2.5, "touchdown": 10.5, "takeoff": 11.5})");
}

TEST(SavedRecords, AircraftRecordWritesItsKeysInTheOrderTheyCame) {
  // Title and icao come first whatever the order of the calls, so the icao set last is still
  // written second. Livery and registration follow in the order in which they were first set;
  // setting the livery again, as below, does not move it.
  AircraftRecord livery_first("A320", std::nullopt);
  livery_first.set_livery("L");
  livery_first.set_registration("R");
  livery_first.set_icao("A20N");
  EXPECT_EQ(to_text(livery_first.to_json()),
            R"({"title": "A320", "icao": "A20N", "livery": "L", "registration": "R"})");
  EXPECT_EQ(AircraftRecord::from_json(livery_first.to_json()), livery_first)
      << "the program's own form is typed";

  AircraftRecord registration_first(std::nullopt, "A20N");
  registration_first.set_registration("R");
  registration_first.set_livery("L");
  registration_first.set_livery("M");
  EXPECT_EQ(to_text(registration_first.to_json()),
            R"({"title": null, "icao": "A20N", "registration": "R", "livery": "M"})");

  // A kept record is read and written in place.
  AircraftRecord kept = AircraftRecord::from_json(parse_json(R"({"icao": "A20N", "title": 5})"));
  // The 5 is no text, so the title reads as absent, yet it holds its place: `set_title` replaces
  // it there, after the icao.
  EXPECT_FALSE(kept.title());
  ASSERT_TRUE(kept.icao());
  EXPECT_EQ(*kept.icao(), "A20N");
  kept.set_title("A320");
  kept.set_registration("R");
  EXPECT_EQ(to_text(kept.to_json()), R"({"icao": "A20N", "title": "A320", "registration": "R"})");
}

TEST(SavedRecords, FactsChangeKeptValuesInPlace) {
  FlightFacts f = FlightFacts::from_json(
      parse_json(R"({"max_alt_ft": "high", "max_g": 2, "burn_kg": [1], "min_fuel_kg": 4000.5})"));
  EXPECT_FALSE(f.number("max_alt_ft"));
  EXPECT_EQ(f.number("max_g"), 2.0);
  f.keep_extreme("max_alt_ft", 1000.4, 0, true);  // a text is no reading: replaced
  f.keep_extreme("max_g", 1.5, 2, true);          // below the kept 2: stays
  f.keep_extreme("min_fuel_kg", 4000.7, 0, false);
  // 3999.6 rounds to 4000, which is below the kept 4000.5 and replaces it. The 4000.7 before it
  // was no new minimum.
  f.keep_extreme("min_fuel_kg", 3999.6, 0, false);
  // A NaN leaves no trace: `max_ias_kt` does not appear in the expected text, not even as null.
  f.keep_extreme("max_ias_kt", std::numeric_limits<double>::quiet_NaN(), 0, true);
  f.keep_extreme("min_g", 0.987, 2, false);
  // The kept `burn_kg` is a list and can't take parts, so an object replaces it in the same place.
  // The two climb burns are 60.4 and 1.0, together 61 in whole kilograms.
  f.add_burn(BurnSegment{"climb", 100.0, 39.6});
  f.add_burn(BurnSegment{"climb", 50.0, 49.0});
  f.set_samples_rate(-212);
  f.set_takeoff_wind(TouchdownWind{270, 12, 9, -9});
  // Dropping the rate gives up its place, so the -180 set next lands after `takeoff_wind`,
  // although the first rate was written before the wind.
  f.drop_samples_rate();
  f.set_samples_rate(-180);
  EXPECT_EQ(
      to_text(f.to_json()),
      R"({"max_alt_ft": 1000, "max_g": 2, "burn_kg": {"climb": 61}, "min_fuel_kg": 4000, "min_g": 0.99,)"
      R"( "takeoff_wind": {"wind_dir": 270, "wind_kt": 12, "crosswind_kt": 9, "headwind_kt": -9}, "landing_rate_samples_fpm": -180})");

  // A kept burn per part adds to a kept number and replaces a text.
  FlightFacts burn =
      FlightFacts::from_json(parse_json(R"({"burn_kg": {"climb": 10.5, "cruise": "x"}})"));
  burn.add_burn(BurnSegment{"cruise", 20.0, 10.0});
  // 10.5 and 10 make 20.5, and the half goes to the even 20. `climb` stays ahead of `cruise`
  // although its burn is added second.
  burn.add_burn(BurnSegment{"climb", 20.0, 10.0});
  EXPECT_EQ(to_text(burn.to_json()), R"({"burn_kg": {"climb": 20, "cruise": 10}})");
}

TEST(SavedRecords, EngineEntriesOfTheProgramAreTypedAndOthersKept) {
  struct Case {
    const char* stored;
    bool typed;
  };
  // Typed means exactly three items: an integer that fits, "on" or "off", and a real time. A time
  // stored as 2 is kept as it came, because the typed form would write it back as 2.0 and change
  // the bytes.
  const std::vector<Case> cases = {
      {R"([1, "on", 1777636800.5])", true},
      {R"([2, "off", 0.0])", true},
      {R"([1, "on", 2])", false},
      {R"([1, "sideways", 1.0])", false},
      {R"([1.0, "on", 1.0])", false},
      {R"([1, "on", 1.0, 2])", false},
      {R"("junk")", false},
      {R"([18446744073709551615, "on", 1.0])", false},
  };
  for (const Case& c : cases) {
    const EngineEvent e = EngineEvent::from_json(parse_json(c.stored));
    EXPECT_EQ(!e.other, c.typed) << c.stored;
    EXPECT_EQ(to_text(e.to_json()), to_text(parse_json(c.stored))) << c.stored;
  }
  EXPECT_FALSE(EngineStart::from_json(parse_json("[true, false]")).other);
  // A list with entries that are no flags is still counted in full, so the 1 and the null each
  // count as an engine.
  EXPECT_EQ(EngineStart::from_json(parse_json("[true, 1, null]")).count(), 3u);
}

}  // namespace
}  // namespace acars::tracking
