/*
 * Checks how for_aircraft merges a simulator's generic switch table with an aircraft's own profile
 * into one SwitchList. Own rows come first, the generic rows they replace drop out, and the rest
 * of the table follows in its order. The list also carries a Profile with an item for each switch,
 * whose key stands for the whole list, so two computers with the same profile must arrive at the
 * same key. Most tests write a profile as JSON, read it through profile_of and compare names,
 * counts, ranges and write methods with the plain table.
 */
#include "acars/shared_cockpit/switches.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "acars/common/json.hpp"
#include "acars/common/text.hpp"

namespace acars::cockpit {
namespace {

// The profile as the crew centre's record reads.
aircraft::AircraftProfile profile_of(std::string_view text) {
  // EXPECT is used because ASSERT needs a function that returns void. A profile that cannot be
  // read is reported with its text, and the test goes on with an empty one.
  auto p = aircraft::read_profile(parse_json(text));
  EXPECT_TRUE(p.has_value()) << text;
  return p.value_or(aircraft::AircraftProfile{});
}

std::vector<std::string> names(const SwitchList& list) {
  std::vector<std::string> out;
  for (const auto& s : list.switches) out.push_back(s.name);
  return out;
}

// Keeps the table's order, so the result can be compared directly with the names of a built list.
std::vector<std::string> names(std::span<const GenericRow> rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.emplace_back(r.name);
  return out;
}

// The result points into `list`, so the list has to outlive it, and a temporary must not be passed
// if the pointer is kept. Null means that no switch has the name.
const Switch* find(const SwitchList& list, std::string_view name) {
  for (const auto& s : list.switches)
    if (s.name == name) return &s;
  return nullptr;
}

TEST(SwitchTables, WithoutAProfileTheListIsTheGenericTable) {
  for (const char* sim : {"msfs", "xplane"}) {
    SCOPED_TRACE(sim);
    const SwitchList list = for_aircraft(sim, "Cub Deluxe", nullptr);
    EXPECT_EQ(names(list), names(generic(sim)));
    EXPECT_EQ(list.profile.aircraft(), std::string(sim) + ":Cub Deluxe");
    // Items and switches are matched by index below, so unequal sizes have to end the test here.
    ASSERT_EQ(list.profile.items().size(), list.switches.size());
    for (std::size_t i = 0; i < list.switches.size(); ++i) {
      const Item& item = list.profile.items()[i];
      EXPECT_EQ(item.name, list.switches[i].name);
      EXPECT_EQ(item.label, list.switches[i].label);
      EXPECT_EQ(item.low, list.switches[i].low);
      EXPECT_EQ(item.high, list.switches[i].high);
    }
  }
  EXPECT_EQ(for_aircraft("msfs", "A", nullptr).switches.size(), 39u);
  EXPECT_EQ(for_aircraft("xplane", "A", nullptr).switches.size(), 28u);
  // A simulator without a table gives an empty list, not an error.
  EXPECT_TRUE(for_aircraft("p3d", "A", nullptr).switches.empty());
}

TEST(SwitchTables, GenericRowsCarryTheirWriteAndWholeTolerances) {
  const SwitchList msfs = for_aircraft("msfs", "A", nullptr);
  const Switch* spoilers = find(msfs, "SPOILERS HANDLE POSITION");
  ASSERT_NE(spoilers, nullptr);
  EXPECT_EQ(spoilers->write, (Write{Method::kEvent, "SPOILERS_SET", "", 16383}));
  EXPECT_EQ(spoilers->unit, "Percent Over 100");
  const Switch* ap = find(msfs, "AUTOPILOT MASTER");
  ASSERT_NE(ap, nullptr);
  EXPECT_EQ(ap->write, (Write{Method::kOnOff, "AUTOPILOT_ON", "AUTOPILOT_OFF", 1}));
  const Switch* squawk = find(msfs, "TRANSPONDER CODE:1");
  ASSERT_NE(squawk, nullptr);
  EXPECT_EQ(squawk->high, 30583.0);
  // Only the two whole tolerances are keyed as whole numbers.
  for (const auto& list : {msfs, for_aircraft("xplane", "A", nullptr)}) {
    for (const auto& item : list.profile.items()) {
      const bool whole = item.label == "Altitude" || item.label == "Vertical speed";
      // The copy with the flag cleared shows how the same tolerance reads as a real. A row with
      // the flag must read 10 without a decimal point, and the other rows must read the same as
      // their copy.
      Item real = item;
      real.tol_whole = false;
      EXPECT_EQ(tolerance_text(item), whole ? "10" : tolerance_text(real)) << item.name;
      EXPECT_EQ(item.tol_whole, whole) << item.name;
    }
  }
  const SwitchList xp = for_aircraft("xplane", "A", nullptr);
  EXPECT_EQ(xp.switches.back().write,
            (Write{Method::kCommand, "sim/autopilot/servos_on", "sim/autopilot/servos_off", 1}));
  EXPECT_EQ(xp.switches.front().write.method, Method::kDataref);
  EXPECT_EQ(xp.switches.front().unit, "");
}

TEST(SwitchTables, AnOwnBeaconReadingComesFirstAndReplacesTheGenericRow) {
  const auto own = profile_of(
      R"({"title":"Jet","pattern":"jet","lvars":{"beacon":{"name":"BCN_SW","off":0,"on":1}}})");
  const SwitchList list = for_aircraft("msfs", "Jet", &own);
  // One own row comes in and one generic row goes out, so the count stays at 39.
  ASSERT_EQ(list.switches.size(), 39u);
  const Switch& first = list.switches.front();
  EXPECT_EQ(first.name, "L:BCN_SW");
  EXPECT_EQ(first.label, "Beacon");
  EXPECT_EQ(first.unit, "Number");
  EXPECT_EQ(first.write, (Write{Method::kSimvar, "", "", 1}));
  EXPECT_EQ(first.tol, 0.0);
  EXPECT_FALSE(first.tol_whole);
  // The range reaches one off-to-on span beyond each end: 0 and 1 are 1 apart, which gives 0 - 1 =
  // -1 and 1 + 1 = 2.
  EXPECT_EQ(first.low, -1.0);
  EXPECT_EQ(first.high, 2.0);
  EXPECT_EQ(find(list, "LIGHT BEACON"), nullptr);
  const std::vector<std::string> all = names(list);
  const std::vector<std::string> rest(all.begin() + 1, all.end());
  std::vector<std::string> expected = names(generic("msfs"));
  // LIGHT BEACON is the first generic row, so without it the names are what must follow the own
  // reading, in unchanged order.
  expected.erase(expected.begin());
  EXPECT_EQ(rest, expected);
}

// The JSON names strobes first, yet the rows come out as beacon, nav_lights, strobes. Sorting by
// key makes the list independent of how the profile was written down. X-Plane names also stay as
// they are, without the L: prefix that MSFS readings get.
TEST(SwitchTables, OwnReadingsComeInTheOrderOfTheirKeys) {
  const auto own = profile_of(R"({"title":"Jet","pattern":"jet","lvars":{
      "strobes":{"name":"STROBE","off":0,"on":2,"auto":1},
      "nav_lights":{"name":"NAV","off":0,"on":1},
      "beacon":{"name":"BCN","off":0,"on":1}}})");
  const SwitchList list = for_aircraft("xplane", "Jet", &own);
  ASSERT_GE(list.switches.size(), 3u);
  EXPECT_EQ(list.switches[0].name, "BCN");
  EXPECT_EQ(list.switches[1].name, "NAV");
  EXPECT_EQ(list.switches[1].label, "Nav lights");
  EXPECT_EQ(list.switches[2].name, "STROBE");
  // The auto value lies between off and on, so the range is that of 0 and 2.
  EXPECT_EQ(list.switches[2].low, -2.0);
  EXPECT_EQ(list.switches[2].high, 4.0);
  EXPECT_EQ(list.switches[2].write.method, Method::kDataref);
  // Three own rows stand in for three generic ones, so the total is that of the table.
  EXPECT_EQ(list.switches.size(), 28u);
  EXPECT_EQ(find(list, "sim/cockpit/electrical/beacon_lights_on"), nullptr);
  EXPECT_EQ(find(list, "sim/cockpit/electrical/nav_lights_on"), nullptr);
  EXPECT_EQ(find(list, "sim/cockpit/electrical/strobe_lights_on"), nullptr);
}

// A comma-separated list of lever positions, with the range expected for it.
struct RangeRow {
  const char* flap_values;
  double low;
  double high;
};

TEST(SwitchTables, AnOwnFlapLeverIsWidenedAroundItsPositions) {
  // The range is widened on both sides by the distance between the lowest and highest position,
  // but by at least 1. For 0 and 0.5 the distance is only 0.5, so 1 is used: -1 to 1.5. For 3, 2,
  // 1 the ends are 1 and 3 whatever the order, so 2 is used: -1 to 5.
  const RangeRow rows[] = {
      {"0,100", -100, 200},
      {"0,0.5", -1, 1.5},
      {"3,2,1", -1, 5},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.flap_values);
    std::string positions;
    // Makes a JSON position object of each number. The label is the same throughout, as the range
    // depends on the values alone.
    for (const auto& v : split(row.flap_values, ",")) {
      if (!positions.empty()) positions += ",";
      positions += R"({"value":)" + v + R"(,"label":"F"})";
    }
    const auto own = profile_of(R"({"title":"Jet","pattern":"jet","flap_lvar":{"name":"FLAPS",
        "positions":[)" + positions +
                                "]}}");
    for (const char* sim : {"msfs", "xplane"}) {
      const SwitchList list = for_aircraft(sim, "Jet", &own);
      ASSERT_FALSE(list.switches.empty());
      EXPECT_EQ(list.switches[0].label, "Flaps lever");
      EXPECT_EQ(list.switches[0].low, row.low);
      EXPECT_EQ(list.switches[0].high, row.high);
      // Starts at 1 because the own lever at 0 has this label as well; another one would be the
      // generic row left in.
      for (std::size_t i = 1; i < list.switches.size(); ++i)
        EXPECT_NE(list.switches[i].label, "Flaps lever") << list.switches[i].name;
    }
  }
}

TEST(SwitchTables, ASwitchThatDoesNotWorkDropsItsRowAndAddsNothing) {
  const auto own =
      profile_of(R"({"title":"Jet","pattern":"jet","switches":{"gear_down":false,"beacon":true}})");
  for (const char* sim : {"msfs", "xplane"}) {
    SCOPED_TRACE(sim);
    const SwitchList list = for_aircraft(sim, "Jet", &own);
    // gear_down set to false removes one row, while beacon set to true neither removes nor adds
    // one.
    EXPECT_EQ(list.switches.size(), generic(sim).size() - 1);
    for (const auto& s : list.switches) EXPECT_NE(s.label, "Gear lever");
    // This is the generic label; an own reading would be called Beacon, so the row still comes
    // from the table.
    EXPECT_EQ(list.switches[0].label, "Beacon light");
  }
}

TEST(SwitchTables, AReadingWithoutAStandardRowIsAddedAndRemovesNothing) {
  const auto own = profile_of(
      R"({"title":"Jet","pattern":"jet","lvars":{"logo_lights":{"name":"LOGO","off":0,"on":1},
          "spoilers_armed":{"name":"ARM","off":0,"on":1}}})");
  const SwitchList msfs = for_aircraft("msfs", "Jet", &own);
  // The own spoilers_armed reading replaces a generic row and logo_lights does not: 39 - 1 + 2 =
  // 40.
  EXPECT_EQ(msfs.switches.size(), 39u + 1u);
  EXPECT_EQ(msfs.switches[0].name, "L:LOGO");
  // A key that has no standard row serves as its own label.
  EXPECT_EQ(msfs.switches[0].label, "logo_lights");
  EXPECT_NE(find(msfs, "LIGHT LOGO"), nullptr);
  EXPECT_EQ(find(msfs, "SPOILERS ARMED"), nullptr);
  // X-Plane has no generic row for armed spoilers, so both readings are simply added.
  EXPECT_EQ(for_aircraft("xplane", "Jet", &own).switches.size(), 28u + 2u);
}

// A write entry as the profile's JSON has it, and the Write it must become on that simulator.
struct MethodRow {
  const char* sim;
  const char* write;
  Write expected;
};

TEST(SwitchTables, AnOwnEntryKeepsOnlyAWriteMethodOfItsSimulator) {
  // A method that belongs to the other simulator falls back to the plain one, kDataref for X-Plane
  // and kSimvar for MSFS, and its names are dropped. The third text of an event is read as a
  // number, so "16383" gives 16383; without it the value is 1.
  const MethodRow rows[] = {
      {"xplane", R"(["event","SOME_EVENT"])", {Method::kDataref, "", "", 1}},
      {"xplane", R"(["command","a/on","a/off"])", {Method::kCommand, "a/on", "a/off", 1}},
      {"xplane", R"(["dataref"])", {Method::kDataref, "", "", 1}},
      {"msfs", R"(["command","a/on","a/off"])", {Method::kSimvar, "", "", 1}},
      {"msfs", R"(["event","MY_EVENT","16383"])", {Method::kEvent, "MY_EVENT", "", 16383}},
      {"msfs", R"(["event","MY_EVENT"])", {Method::kEvent, "MY_EVENT", "", 1}},
      {"msfs", R"(["onoff","ON_EV","OFF_EV"])", {Method::kOnOff, "ON_EV", "OFF_EV", 1}},
      {"msfs", R"(["toggle","TOG_EV"])", {Method::kToggle, "TOG_EV", "", 1}},
      {"msfs", R"(["dataref"])", {Method::kSimvar, "", "", 1}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.sim) + " " + row.write);
    const auto own = profile_of(std::string(R"({"title":"Jet","pattern":"jet","cockpit":[
        {"name":"my/own/item","label":"Own","tol":0.5,"write":)") +
                                row.write + "}]}");
    const SwitchList list = for_aircraft(row.sim, "Jet", &own);
    ASSERT_FALSE(list.switches.empty());
    EXPECT_EQ(list.switches[0].write, row.expected);
    // The tolerance is kept even where the write method was replaced.
    EXPECT_EQ(list.switches[0].tol, 0.5);
  }
}

TEST(SwitchTables, AnOwnEntryNamingAGenericRowStandsInItsOwnPlace) {
  const auto xp = profile_of(R"({"title":"Jet","pattern":"jet","cockpit":[
      {"name":"sim/cockpit2/autopilot/altitude_dial_ft","label":"Alt","tol":100}]})");
  const SwitchList xl = for_aircraft("xplane", "Jet", &xp);
  // The own entry moves to the front and the generic row of the same name goes, so the count does
  // not change.
  EXPECT_EQ(xl.switches.size(), 28u);
  EXPECT_EQ(xl.switches[0].name, "sim/cockpit2/autopilot/altitude_dial_ft");
  EXPECT_EQ(xl.switches[0].label, "Alt");
  EXPECT_EQ(xl.switches[0].tol, 100.0);

  // A plain MSFS name becomes an L-var, so only a name with a colon meets a generic row.
  const auto ms = profile_of(R"({"title":"Jet","pattern":"jet","cockpit":[
      {"name":"TRANSPONDER CODE:1","label":"Code","write":["event","XPNDR_SET"]},
      {"name":"LIGHT BEACON","label":"Own beacon"}]})");
  const SwitchList ml = for_aircraft("msfs", "Jet", &ms);
  // TRANSPONDER CODE:1 replaces its generic row, while L:LIGHT BEACON matches none and stands
  // beside LIGHT BEACON: 39 - 1 + 2 = 40.
  EXPECT_EQ(ml.switches.size(), 39u + 1u);
  EXPECT_EQ(ml.switches[0].name, "TRANSPONDER CODE:1");
  EXPECT_EQ(ml.switches[0].label, "Code");
  EXPECT_EQ(ml.switches[0].unit, "Number");
  EXPECT_EQ(ml.switches[1].name, "L:LIGHT BEACON");
  EXPECT_NE(find(ml, "LIGHT BEACON"), nullptr);
}

TEST(SwitchTables, AnOwnEntrysBoundsReplaceTheDefaults) {
  const auto own = profile_of(R"({"title":"Jet","pattern":"jet","cockpit":[
      {"name":"A:ONE","low":-5,"high":5},{"name":"B:TWO","label":""}]})");
  const SwitchList list = for_aircraft("msfs", "Jet", &own);
  ASSERT_GE(list.switches.size(), 2u);
  EXPECT_EQ(list.switches[0].low, -5.0);
  EXPECT_EQ(list.switches[0].high, 5.0);
  EXPECT_EQ(list.switches[1].label, "B:TWO");
  // An entry without bounds gets a range of a billion either way, not one widened around known
  // values as for a reading with off and on.
  EXPECT_EQ(list.switches[1].low, -1000000000.0);
  EXPECT_EQ(list.switches[1].high, 1000000000.0);
}

TEST(SwitchTables, AtMostMaxOwnCockpitEntriesAreTaken) {
  // Filled in directly and not through read_profile, so the limits seen here are those
  // for_aircraft applies itself.
  aircraft::AircraftProfile own;
  for (std::size_t i = 0; i < kMaxOwn + 5; ++i)
    own.cockpit.push_back({"ITEM_" + std::to_string(i), "Item", 0.0, {"simvar"}, {}, {}});
  own.cockpit[0].label = std::string(70, 'x');
  const SwitchList list = for_aircraft("msfs", "Jet", &own);
  EXPECT_EQ(list.switches.size(), kMaxOwn + 39u);
  // Items are numbered from 0 and ITEM_299 is the last one kept, so the five after it, ITEM_300 to
  // ITEM_304, are dropped. The limit counts own entries only: the generic table still follows in
  // full.
  EXPECT_EQ(list.switches[kMaxOwn - 1].name, "L:ITEM_299");
  EXPECT_EQ(list.switches[kMaxOwn].name, "LIGHT BEACON");
  // The label of 70 characters is cut to kMaxLabel, not refused.
  EXPECT_EQ(list.switches[0].label, std::string(kMaxLabel, 'x'));
}

TEST(SwitchTables, AnOwnTenIsARealAndChangesTheKey) {
  const auto own = profile_of(R"({"title":"Jet","pattern":"jet","cockpit":[
      {"name":"sim/cockpit2/autopilot/altitude_dial_ft","label":"Altitude","tol":10}]})");
  const SwitchList mine = for_aircraft("xplane", "Jet", &own);
  const SwitchList generic_only = for_aircraft("xplane", "Jet", nullptr);
  // A ten from a profile is written as a real, 10.0, while the generic altitude row is written as
  // 10. The key has to tell these two apart.
  EXPECT_EQ(tolerance_text(mine.profile.items()[0]), "10.0");
  // Same name and value in another place would differ anyway; compare the same order.
  std::vector<Item> reordered = generic_only.profile.items();
  // Moves the row at index 24 to the front and shifts the 24 rows before it back by one, which is
  // the order an own entry produces. If the generic table is reordered, 24 has to change with it;
  // the ASSERT below catches that.
  std::rotate(reordered.begin(), reordered.begin() + 24, reordered.begin() + 25);
  const Profile same_order("xplane:Jet", reordered);
  ASSERT_EQ(same_order.items()[0].name, mine.profile.items()[0].name);
  EXPECT_NE(mine.profile.key(), same_order.key());
}

TEST(SwitchTables, BothComputersBuildTheSameListAndKey) {
  // Each pair is one profile as two computers may receive it: members in another order.
  const std::pair<const char*, const char*> profiles[] = {
      {R"({"title":"Jet","pattern":"jet","lvars":{"beacon":{"name":"B","off":0,"on":1},
          "taxi_lights":{"name":"T","off":1,"on":0}}})",
       R"({"lvars":{"taxi_lights":{"on":0,"off":1,"name":"T"},
          "beacon":{"on":1,"name":"B","off":0}},"pattern":"jet","title":"Jet"})"},
      {R"({"title":"Jet","pattern":"jet","switches":{"gear_down":false,"flaps":false},
          "flap_lvar":{"name":"F","positions":[{"value":0,"label":"UP"},{"value":2,"label":"2"}]}})",
       R"({"flap_lvar":{"positions":[{"label":"UP","value":0},{"label":"2","value":2}],"name":"F"},
          "switches":{"flaps":false,"gear_down":false},"title":"Jet","pattern":"jet"})"},
      {R"({"title":"Jet","pattern":"jet","cockpit":[{"name":"X:1","tol":0.5},{"name":"Y"}]})",
       R"({"pattern":"jet","cockpit":[{"tol":0.5,"name":"X:1"},{"name":"Y"}],"title":"Jet"})"},
  };
  for (const auto& [a, b] : profiles) {
    const auto pa = profile_of(a);
    const auto pb = profile_of(b);
    for (const char* sim : {"msfs", "xplane"}) {
      SCOPED_TRACE(std::string(sim) + " " + a);
      const SwitchList la = for_aircraft(sim, "Jet", &pa);
      const SwitchList lb = for_aircraft(sim, "Jet", &pb);
      // Compares whole switches, with their ranges and write methods, so a difference the key
      // might not show is found too.
      EXPECT_EQ(la.switches, lb.switches);
      EXPECT_EQ(la.profile.key(), lb.profile.key());
      // Guards against a key that ignores the profile, which would make the two computers agree
      // for the wrong reason.
      EXPECT_NE(la.profile.key(), for_aircraft(sim, "Jet", nullptr).profile.key());
    }
  }
}

}  // namespace
}  // namespace acars::cockpit
