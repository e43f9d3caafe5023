/*
 * Checks how two aircraft samples taken together, one from SimConnect and one from FSUIPC, are
 * compared reading by reading. The first tests cover the parts: agree() with its tolerances and
 * value() with its absent fields. The later ones feed pairs of samples into a CrossCheck and
 * inspect the JSON it returns. A CrossCheck carries state from one feed to the next, such as a
 * disagreement that is still open, so the times and order of the pairs in a script matter as much
 * as their values.
 */
#include "acars/sim/crosscheck.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace acars::sim::crosscheck {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// An aircraft rolling out at Frankfurt, as one connection reads it.
Snapshot rolling() {
  // Both sides of a pair start from this same sample, so a reading differs only where a test
  // changes it. Fields not set here, such as ias_kt, count as absent and give the source "none".
  Snapshot s;
  s.lat = 50.0333;
  s.lon = 8.5706;
  s.altitude_ft = 364;
  s.groundspeed_kt = 200;
  s.vs_fpm = 0;
  s.on_ground = true;
  s.fuel_kg = 5000;
  return s;
}

struct AgreeCase {
  const char* reading;
  Value a, b;
  bool agrees;
};

TEST(CrossCheckAgree, EachReadingByItsKindAndTolerance) {
  // One degree of latitude is 60 nautical miles of 1852 m, so 40.0 / 1852 / 60 is 40 m expressed
  // in degrees. The two points put the position tolerance between 40 m and 60 m.
  const Position here{50.0, 8.0};
  const Position north40{50.0 + 40.0 / 1852 / 60, 8.0};
  const Position north60{50.0 + 60.0 / 1852 / 60, 8.0};
  const std::vector<AgreeCase> cases{
      {"wind_dir", 358.0, 6.0, true},   // 8 degrees apart across north
      {"wind_dir", 350.0, 5.0, false},  // 15 apart
      {"wind_dir", 355.0, 5.0, true},   // exactly the tolerance
      {"wind_dir", 5.0, 355.0, true},
      {"wind_dir", 180.0, 170.0, true},
      {"wind_dir", 180.0, 169.0, false},
      {"fuel_kg", 10000.0, 10090.0, true},  // 1 % of the larger value is 100.9 kg
      {"fuel_kg", 10000.0, 10110.0, false},
      {"fuel_kg", 1000.0, 1025.0, false},  // the 20 kg floor applies
      {"fuel_kg", 1000.0, 1020.0, true},
      {"groundspeed_kt", 200.0, 204.0, false},
      {"groundspeed_kt", 200.0, 203.0, true},
      {"vs_fpm", -700.0, -600.0, true},
      {"touchdown_vs_fpm", -150.0, -176.0, false},
      {"g_force", 1.0, 1.04, true},
      {"sim_rate", 1.0, 1.02, false},
      {"position", here, north40, true},
      {"position", here, north60, false},
      {"position", here, 50.0, false},  // a number is no position
      {"on_ground", true, true, true},
      {"on_ground", false, false, true},
      {"beacon", true, false, false},
      {"no_such_reading", 1.0, 1.0, false},
  };
  for (const AgreeCase& c : cases)
    EXPECT_EQ(agree(c.reading, c.a, c.b), c.agrees)
        << c.reading << " " << shown(c.a) << " " << shown(c.b);
}

TEST(CrossCheckValue, ReadsTheSampleFieldOrNothing) {
  Snapshot s = rolling();
  s.beacon = false;
  s.ias_kt = 150;
  // An infinite number is treated like an absent one, so wind_dir gives nothing below although the
  // field is set.
  s.wind_dir = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(value(nullptr, "ias_kt"));
  EXPECT_EQ(value(&s, "position"), Value(Position{50.0333, 8.5706}));
  EXPECT_EQ(value(&s, "ias_kt"), Value(150.0));
  EXPECT_EQ(value(&s, "beacon"), Value(false));
  EXPECT_EQ(value(&s, "on_ground"), Value(true));
  EXPECT_FALSE(value(&s, "strobes"));
  EXPECT_FALSE(value(&s, "wind_dir"));
  EXPECT_FALSE(value(&s, "heading")) << "not a compared reading";
  // One unusable coordinate is enough to lose the whole position; the latitude is still valid
  // here.
  s.lon = kNaN;
  EXPECT_FALSE(value(&s, "position"));
  s.fuel_kg = kNaN;
  EXPECT_FALSE(value(&s, "fuel_kg"));
}

TEST(CrossCheckResult, ARecordShowsRoundedValuesAndTheKeysComeInTableOrder) {
  CrossCheck check;
  Snapshot a = rolling(), b = rolling();
  // About 0.00102 degrees north of the other sample, roughly 114 m, so the position disagrees too
  // and leaves a record with its coordinates rounded to six decimals.
  b.lat = 50.0343217891;
  b.groundspeed_kt = 190.12345;
  // The touchdown flag makes the disagreements record on this first pair, without waiting for the
  // hold. The time 12.345 comes out as 12.3 and the speed 190.12345 as 190.123.
  check.feed(12.345, &a, &b, true, std::string("landed"));
  const Json result = check.result();
  EXPECT_EQ(result["pairs"], 1);
  EXPECT_EQ(result["mismatch"], true);
  std::vector<std::string> names;
  for (const auto& [name, entry] : result["readings"].items()) names.push_back(name);
  ASSERT_EQ(names.size(), kReadings.size());
  for (std::size_t i = 0; i < kReadings.size(); ++i) EXPECT_EQ(names[i], kReadings[i].name);
  const Json& gs = result["readings"]["groundspeed_kt"];
  EXPECT_EQ(to_text(gs),
            R"({"source": "mismatch", "compared": 1, "confirmed": 0, "mismatches": [{"t": 12.3, )"
            R"("phase": "landed", "touchdown": true, "simconnect": 200.0, "fsuipc": 190.123}]})");
  EXPECT_EQ(result["readings"]["position"]["mismatches"][0]["fsuipc"],
            Json::parse("[50.034322, 8.5706]"));
  // A reading without a recorded disagreement has no "mismatches" key at all, rather than an empty
  // list.
  EXPECT_EQ(to_text(result["readings"]["on_ground"]),
            R"({"source": "both", "compared": 1, "confirmed": 1})");
  EXPECT_EQ(to_text(result["readings"]["ias_kt"]),
            R"({"source": "none", "compared": 0, "confirmed": 0})");
}

TEST(CrossCheckResult, NothingHappensWhenBothSidesAreMissing) {
  CrossCheck check;
  Snapshot a = rolling();
  check.feed(0, nullptr, nullptr, false, std::nullopt);
  EXPECT_EQ(check.pairs(), 0);
  // One missing side still counts as a pair, but there is nothing to compare, so the source is the
  // side that answered and no mismatch arises.
  check.feed(0, &a, nullptr, false, std::nullopt);
  EXPECT_EQ(check.pairs(), 1);
  EXPECT_EQ(check.result()["readings"]["groundspeed_kt"]["source"], "simconnect");
  EXPECT_FALSE(check.mismatch());
}

// One scripted run of pairs and what it leaves for one reading.
struct FeedCase {
  const char* name;
  const char* reading;
  std::function<void(CrossCheck&)> script;
  const char* source;
  std::int64_t compared, confirmed;
  // The times of the records kept, the dropped count, the filled count.
  std::vector<double> records;
  // Zero by default, so that a case names them only when it expects a value; the check reads an
  // absent JSON key as 0 as well.
  std::int64_t more = 0, filled = 0;
};

void pair(CrossCheck& check, double t, const std::function<void(Snapshot&)>& main,
          const std::function<void(Snapshot&)>& other, bool touchdown = false) {
  // Fresh samples on every call: a change made by `main` or `other` lasts for this pair only and
  // must be repeated in the next one.
  Snapshot a = rolling(), b = rolling();
  main(a);
  other(b);
  check.feed(t, &a, &b, touchdown, std::string("landed"));
}

auto gs(double kt) {
  return [kt](Snapshot& s) { s.groundspeed_kt = kt; };
}
auto td(double fpm) {
  return [fpm](Snapshot& s) { s.touchdown_vs_fpm = fpm; };
}
auto nothing() {
  return [](Snapshot&) {};
}

TEST(CrossCheckFeed, EdgeCases) {
  const std::vector<FeedCase> cases{
      {"a disagreement is recorded once it lasted more than the hold, once, until an agreement "
       "closes it",
       "groundspeed_kt",
       [](CrossCheck& c) {
         pair(c, 10.0, gs(200), gs(204));
         pair(c, 12.0, gs(200), gs(204));  // 2.0 s: not yet
         pair(c, 12.5, gs(200), gs(204));  // the record
         pair(c, 14.0, gs(200), gs(204));
         pair(c, 20.0, gs(200), gs(204));
         pair(c, 21.0, gs(200), gs(201));  // agrees: closed
         pair(c, 22.0, gs(200), gs(210));
         pair(c, 24.5, gs(200), gs(210));  // a new disagreement, a new record
       },
       "mismatch",
       8,
       1,
       {12.5, 24.5}},
      {"a short disagreement leaves no record",
       "groundspeed_kt",
       [](CrossCheck& c) {
         // Two disagreements, neither long enough: the first is closed by the agreement at 2.5 s,
         // and the second runs from 3.0 to 5.0, exactly 2.0 s, which is not yet more than the
         // hold. The source still reads "mismatch", though mismatch() stays false.
         pair(c, 0.0, gs(200), gs(204));
         pair(c, 1.5, gs(200), gs(204));
         pair(c, 2.5, gs(200), gs(200));
         pair(c, 3.0, gs(200), gs(204));
         pair(c, 5.0, gs(200), gs(204));
       },
       "mismatch",
       5,
       1,
       {}},
      {"a touchdown rate that stays the same is compared once",
       "touchdown_vs_fpm",
       [](CrossCheck& c) {
         // Forty pairs count as one comparison, because a touchdown rate stands still after the
         // landing and repeating it would only inflate the counts.
         for (int i = 0; i < 40; ++i) pair(c, i * 0.5, td(-150), td(-152));
       },
       "both",
       1,
       1,
       {}},
      {"a held disagreement is compared once and recorded once",
       "touchdown_vs_fpm",
       [](CrossCheck& c) {
         // The pairs come every 0.5 s from 0, so 2.5 is the first time past the 2 s hold even
         // though the unchanged values are compared only once.
         for (int i = 0; i < 40; ++i) pair(c, i * 0.5, td(-150), td(-190));
       },
       "mismatch",
       1,
       0,
       {2.5}},
      {"a touchdown comparison records at once",
       "touchdown_vs_fpm",
       [](CrossCheck& c) { pair(c, 7.0, td(-150), td(-190), true); },
       "mismatch",
       1,
       0,
       {7.0}},
      {"the 21st mismatch is counted, not kept",
       "groundspeed_kt",
       [](CrossCheck& c) {
         // The touchdown flag records each disagreement at once and the agreement one second later
         // closes it, so every round makes a new record. Rounds 0 to 19 are kept with the times 0
         // to 38; the last, at 40, only raises the count of dropped ones.
         for (int i = 0; i < 21; ++i) {
           pair(c, i * 2.0, gs(200), gs(220), true);
           pair(c, i * 2.0 + 1, gs(200), gs(200));
         }
       },
       "mismatch",
       42,
       21,
       {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34, 36, 38},
       1},
      {"a touchdown g only FSUIPC gives is filled",
       "sim_td_g",
       [](CrossCheck& c) {
         // Filling is counted per pair, 30 in all, and does not count as a comparison.
         for (int i = 0; i < 30; ++i)
           pair(c, i * 0.5, nothing(), [](Snapshot& s) { s.sim_td_g = 1.3; });
       },
       "fsuipc",
       0,
       0,
       {},
       0,
       30},
      {"a reading only SimConnect gives",
       "ias_kt",
       [](CrossCheck& c) {
         pair(
             c, 0, [](Snapshot& s) { s.ias_kt = 140; }, nothing());
       },
       "simconnect",
       0,
       0,
       {}},
      {"a position FSUIPC lacks is not filled",
       "position",
       [](CrossCheck& c) { pair(c, 0, nothing(), [](Snapshot& s) { s.lat = kNaN; }); },
       "simconnect",
       0,
       0,
       {}},
      {"wind from 358 and from 6 agree",
       "wind_dir",
       [](CrossCheck& c) {
         for (int i = 0; i < 8; ++i)
           pair(
               c, i, [](Snapshot& s) { s.wind_dir = 358; }, [](Snapshot& s) { s.wind_dir = 6; });
       },
       "both",
       8,
       8,
       {}},
      {"wind from 350 and from 5 do not",
       "wind_dir",
       [](CrossCheck& c) {
         // The disagreement starts at 0; at 2 it has lasted exactly the hold, so the record comes
         // at 3.
         for (int i = 0; i < 4; ++i)
           pair(
               c, i, [](Snapshot& s) { s.wind_dir = 350; }, [](Snapshot& s) { s.wind_dir = 5; });
       },
       "mismatch",
       4,
       0,
       {3}},
      {"ten tonnes of fuel 90 kg apart agree",
       "fuel_kg",
       [](CrossCheck& c) {
         // One percent of 10000 is 100 kg, which is above the 20 kg floor and covers the 90 kg
         // difference.
         for (int i = 0; i < 4; ++i)
           pair(
               c, i, [](Snapshot& s) { s.fuel_kg = 10000; }, [](Snapshot& s) { s.fuel_kg = 9910; });
       },
       "both",
       4,
       4,
       {}},
      {"one tonne of fuel 25 kg apart does not",
       "fuel_kg",
       [](CrossCheck& c) {
         // One percent of 1025 is only 10.25 kg, so the 20 kg floor decides, and 25 kg exceeds it.
         for (int i = 0; i < 4; ++i)
           pair(
               c, i, [](Snapshot& s) { s.fuel_kg = 1000; }, [](Snapshot& s) { s.fuel_kg = 1025; });
       },
       "mismatch",
       4,
       0,
       {3}},
  };
  for (const FeedCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new check for each case, so that no open disagreement or count carries over from the case
    // before.
    CrossCheck check;
    c.script(check);
    const Json result = check.result();
    const Json& r = result["readings"][c.reading];
    EXPECT_EQ(r["source"], c.source);
    EXPECT_EQ(r["compared"], c.compared);
    EXPECT_EQ(r["confirmed"], c.confirmed);
    std::vector<double> times;
    if (r.contains("mismatches"))
      for (const Json& m : r["mismatches"]) times.push_back(m["t"].get<double>());
    EXPECT_EQ(times, c.records);
    EXPECT_EQ(r.value("more_mismatches", 0), c.more);
    EXPECT_EQ(r.value("filled_from_fsuipc", 0), c.filled);
    EXPECT_EQ(result["mismatch"].get<bool>(), check.mismatch());
    // The overall flag follows the records, kept or dropped, and not the source: a short
    // disagreement has the source "mismatch" and must still leave this false.
    EXPECT_EQ(check.mismatch(), !c.records.empty() || c.more > 0) << to_text(result);
  }
}

}  // namespace
}  // namespace acars::sim::crosscheck
