/*
 * Runs the rules that decide which profile serves an aircraft and what that profile does to a
 * sample. A title, with a type and a simulator where known, first picks the profiles. Several
 * matches are merged, and the result, together with the add-on's variable values, then replaces or
 * blanks readings in a Snapshot. Further rules blank readings by title or type, whether a profile
 * was found or not. Profiles are mostly written as JSON so that they pass through read_profile. In
 * a sample an empty optional means unknown, which is not the same as a reading of false.
 */
#include <gtest/gtest.h>

#include <string>

#include "acars/aircraft/profiles.hpp"
#include "acars/common/regex.hpp"

namespace acars::aircraft {
namespace {

using F = FieldId;

// read_profile gives nothing for a text it doesn't accept as a profile. That becomes an exception
// here, so a slip in a test's JSON ends the test instead of reaching an empty optional.
AircraftProfile profile(const std::string& json) {
  auto p = read_profile(Json::parse(json));
  if (!p) throw std::runtime_error("not a profile: " + json);
  return *p;
}

// Gives a missing match a text of its own, so that the tables can expect it just like a title.
std::string title_of(const AircraftProfile* p) { return p == nullptr ? "<none>" : p->title; }

// ---------------------------------------------------------------- match

TEST(Match, TitleWordsTypesAndSimulators) {
  // The order of the list decides between equals. The pattern fenix a320 beats the earlier a320
  // because it is longer, while the two b737 patterns tie and the first one wins.
  const std::vector<AircraftProfile> list = {
      profile(R"({"title": "short", "pattern": "a320"})"),
      profile(R"({"title": "fenix", "pattern": "fenix a320"})"),
      profile(R"({"title": "equal first", "pattern": "b737"})"),
      profile(R"({"title": "equal second", "pattern": "b737"})"),
      profile(R"({"title": "a380x", "pattern": "flybywire", "icao": "A388"})"),
      profile(R"({"title": "for msfs", "pattern": "cessna", "sim": "msfs"})"),
      profile(R"({"title": "for fsuipc", "pattern": "beech", "sim": "fsuipc"})"),
      profile(R"({"title": "any sim", "pattern": "piper"})"),
      profile(R"({"title": "for xplane", "pattern": "zibo", "sim": "xplane"})"),
      profile(R"({"title": "inputs", "pattern": "inibuilds",
                  "lvars": {"beacon": {"name": "IE:BEACON", "off": 0, "on": 1}}})"),
      profile(
          R"({"title": "offsets", "pattern": "pmdg", "lvars": {"beacon": {"name": "0x0D0C:H", "off": 0, "on": 1}}})"),
      profile(R"j({"title": "bracketed", "pattern": "cessna 172 (g1000)"})j"),
      profile(R"({"title": "barred", "pattern": "a320 | lufthansa"})"),
  };
  using O = std::optional<std::string_view>;
  // An empty type, simulator or inputs flag means not known. A profile for msfs and one for fsuipc
  // serve each other's simulator, but the msfs one is refused for p3d and xplane. A profile that
  // names no simulator is accepted for xplane too.
  struct Case {
    std::string_view title;
    O icao, sim;
    std::optional<bool> inputs;
    std::string want;
  } cases[] = {
      {"Fenix A320 CFM", {}, {}, {}, "fenix"},
      {"  FENIX   a320  ", {}, {}, {}, "fenix"},
      {"Airbus A320", {}, {}, {}, "short"},
      {"Boeing B737-800", {}, {}, {}, "equal first"},
      {"FlyByWire A320neo", {}, {}, {}, "short"},  // the title names the A20N: not the A388 profile
      {"FlyByWire Airliner", {}, {}, {}, "a380x"},  // no type known
      {"FlyByWire Airliner", "A380", {}, {}, "a380x"},
      {"FlyByWire Airliner", "a388 ", {}, {}, "a380x"},
      {"FlyByWire Airliner", "A20N", {}, {}, "<none>"},
      {"Cessna 172", {}, "p3d", {}, "<none>"},
      {"Cessna 172", {}, "fsuipc", {}, "for msfs"},
      {"Beech Baron", {}, "msfs", {}, "for fsuipc"},
      {"Piper Cub", {}, "xplane", {}, "any sim"},
      {"Zibo 738", {}, "msfs", {}, "<none>"},
      {"Zibo 738", {}, "xplane", {}, "for xplane"},
      {"Cessna 172", {}, "xplane", {}, "<none>"},
      {"iniBuilds A310", {}, {}, {}, "inputs"},
      {"iniBuilds A310", {}, "xplane", {}, "<none>"},
      {"iniBuilds A310", {}, "msfs", false, "<none>"},
      {"iniBuilds A310", {}, "fsuipc", true, "inputs"},
      {"PMDG 737", {}, "msfs", {}, "<none>"},
      {"PMDG 737", {}, "fsuipc", {}, "offsets"},
      {"PMDG 737", {}, "p3d", {}, "offsets"},
      {"PMDG 737", {}, {}, {}, "offsets"},
      {"Cessna 172 (G1000)", {}, {}, {}, "bracketed"},
      {"Cessna 172 G1000", {}, {}, {}, "for msfs"},
      {"Airbus A320 | Lufthansa", {}, {}, {}, "barred"},
      {"Boeing 747-8 Lufthansa", {}, {}, {}, "<none>"},
      {"", {}, {}, {}, "<none>"},
      {"   ", {}, {}, {}, "<none>"},
  };
  // Variable names limit a profile as well. The input event IE:BEACON is refused for xplane and
  // where inputs is false. The offset 0x0D0C:H is refused for msfs and accepted for fsuipc, p3d
  // and an unknown simulator. In the type column A380 counts as A388, and case and outer blanks
  // are ignored.
  for (const auto& c : cases)
    EXPECT_EQ(title_of(match(list, c.title, c.icao, c.sim, c.inputs)), c.want) << c.title;
  // A missing title is a case apart from an empty one, and it gives no profile either.
  EXPECT_EQ(match(list, std::nullopt), nullptr);
}

TEST(Match, BuiltInProfilesAndSubModels) {
  using O = std::optional<std::string_view>;
  // These cases run against the built-in table, so they depend on its patterns and types. A type
  // that is given has to fit: A321 is refused where A21N, or no type at all, is accepted. A
  // sub-model such as the MAX 9 doesn't fall back to a profile for the MAX 8.
  struct Case {
    std::string_view title;
    O icao, sim;
    std::string want;
  } cases[] = {
      {"Airbus A320neo V2 Lufthansa", "A20N", "msfs", "A320neo V2"},
      {"Airbus A321neo LR", "A21N", "msfs", "A321"},
      {"Airbus A321neo LR", {}, "msfs", "A321"},
      {"Airbus A321 CEO", "A321", "msfs", "<none>"},  // another type than the profile's A21N
      {"Boeing 737 MAX 8 BBJ", "B38M", "msfs", "737 MAX 8 BBJ"},
      {"Boeing 737 MAX 8 Passengers Air Canada", {}, "msfs", "737 MAX 8 Passengers"},
      {"Boeing 737 MAX 9 Passengers", {}, "msfs", "<none>"},
      {"FlyByWire A380X", "A388", "msfs", "FlyByWire A380X"},
      {"FlyByWire A320neo", {}, "msfs", "FlyByWire A320neo/A380"},
      {"Airbus A330-300 Iberia", {}, "msfs", "A330-300"},
      {"Fenix A320 CFM", {}, "xplane", "<none>"},
      {"Fenix A320 CFM", {}, "p3d", "<none>"},
      {"Fenix A320 CFM", {}, "fsuipc", "Fenix A319/A320/A321"},
      {"A330-200 Freighter", {}, "fsuipc", "<none>"},  // input events need SimConnect
  };
  for (const auto& c : cases)
    EXPECT_EQ(title_of(match(built_in_profiles(), c.title, c.icao, c.sim)), c.want) << c.title;
}

TEST(Match, PatternsAreTextAsTheyStand) {
  // Brackets, bars, dots and plus signs stand for themselves. As regular expressions, a3.0 would
  // find A330 and the pattern with nested repeats would match its title, so a match there would
  // mean that patterns get compiled. The title is made lower case and its runs of blanks single
  // before the search; the pattern's case is left as it is.
  struct Case {
    std::string pattern, title;
    bool found;
  } cases[] = {
      {"c++ test jet", "C++ Test Jet", true},
      {"cessna 172 (g1000)", "  CESSNA  172 (G1000) ", true},
      {"a320 | lufthansa", "Boeing 747-8 Lufthansa", false},
      {"^md-?8[0-8]", "MD-82 Classic", false},
      {"md-82", "MD-82 Classic", true},
      {"a3.0", "Airbus A330", false},
      {"a320(", "Airbus A320(neo)", true},
      {"(a|aa)+(b|bb)+c$", std::string(40, 'a') + std::string(40, 'b') + "c", false},
      // The title is lower case: a pattern sent in capitals finds nothing.
      {"Fenix", "Fenix A320", false},
  };
  for (const auto& c : cases) {
    // The pattern goes through Json so that it is escaped as JSON needs, which pasting it into a
    // text would not do.
    const std::vector<AircraftProfile> list = {
        profile(Json{{"title", "p"}, {"pattern", c.pattern}}.dump())};
    EXPECT_EQ(match(list, c.title) != nullptr, c.found) << c.pattern << " in " << c.title;
  }
}

// ---------------------------------------------------------------- complete, covered, missing

TEST(Complete, MergesWhatEarlierProfilesLack) {
  // Matches are merged from the longest pattern down, and what an earlier one covers stays. For
  // the Fenix title the order is long, short, then the built-in profile; other doesn't match.
  // Long's beacon mark of false therefore beats short's true.
  const std::vector<AircraftProfile> list = {
      profile(
          R"({"title": "short", "pattern": "a320", "switches": {"beacon": true, "strobes": false},
                  "lvars": {"nav_lights": {"name": "N1", "off": 0, "on": 1}}})"),
      profile(R"({"title": "long", "pattern": "fenix a320", "switches": {"beacon": false},
                  "flaps": [{"at": 0, "label": "0"}, {"at": 1, "label": "FULL"}]})"),
      profile(R"({"title": "other", "pattern": "boeing"})"),
  };
  const auto merged = complete(list, "Fenix A320 CFM", std::nullopt, "msfs", true);
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->title, "long");
  EXPECT_FALSE(merged->built_in);
  // The crew centre's beacon mark stays; the built-in profile's beacon variable is left out.
  EXPECT_EQ(merged->switches.at(F::beacon), false);
  // Long says nothing about strobes, so short's mark is taken. A mark and a variable cover the
  // same reading, which is why the built-in strobe variable stays out of the result.
  EXPECT_EQ(merged->switches.at(F::strobes), false);
  EXPECT_EQ(merged->switches.at(F::parking_brake), true) << "the built-in Fenix mark";
  EXPECT_FALSE(merged->lvars.contains(F::beacon));
  EXPECT_FALSE(merged->lvars.contains(F::strobes));
  // N1 comes from short and is in place before the built-in profile is reached. Neither crew
  // profile covers the landing lights, so the built-in variable fills them.
  EXPECT_EQ(merged->lvars.at(F::nav_lights).name, "N1");
  EXPECT_EQ(merged->lvars.at(F::landing_lights).name, "S_OH_EXT_LT_LANDING_L");
  EXPECT_EQ(merged->flaps.size(), 2u);
  EXPECT_FALSE(merged->flap_lvar) << "the flap lever was covered before the built-in profile";

  // Alone, a match is itself; a built-in match alone stays built-in.
  const auto one = complete(list, "Boeing 747", std::nullopt, "msfs", true);
  ASSERT_TRUE(one);
  // No built-in profile matches this title, so nothing is merged in and the result equals the
  // profile in the list.
  EXPECT_EQ(*one, list[2]);
  const auto own = complete({}, "Fenix A321 IAE", std::nullopt, "msfs", true);
  ASSERT_TRUE(own);
  // The Fenix profile is the first of the built-in ones. Tests further down take it by this index
  // too, so they depend on the order of that table.
  EXPECT_EQ(*own, built_in_profiles()[0]);
  EXPECT_FALSE(complete(list, "Cessna 172", std::nullopt, "msfs", true));

  // A built-in profile's flap variable fills a lever nobody covered.
  const auto lever =
      complete({profile(R"({"title": "marks", "pattern": "fenix", "switches": {"beacon": true}})")},
               "Fenix A320", std::nullopt, "msfs", true);
  ASSERT_TRUE(lever && lever->flap_lvar);
  EXPECT_EQ(lever->flap_lvar->name, "S_FC_FLAPS");
}

TEST(Covered, ReadingsAndTheFlapLever) {
  // A null profile is allowed and covers nothing.
  EXPECT_TRUE(covered(nullptr).empty());
  EXPECT_EQ(covered(&built_in_profiles()[0]).size(), 12u)
      << "11 readings with variables (the marks among them), the lever";
  EXPECT_TRUE(covered(&built_in_profiles()[0]).contains(kFlapLever));
  EXPECT_FALSE(covered(&built_in_profiles()[1]).contains(kFlapLever));

  // Built by hand with a mark for each of kSwitches, so that the flap lever is the one thing left
  // open.
  AircraftProfile all;
  for (const auto& s : kSwitches) all.switches[s.key] = true;
  EXPECT_TRUE(missing(&all, "Some Aircraft"));
  EXPECT_FALSE(missing(&all, "Some Aircraft", "A320")) << "the type's own lever is known";
  EXPECT_FALSE(missing(&all, "Airbus A320neo")) << "the type comes from the title";
  all.flaps = {{0, "0"}, {1, "1"}};
  EXPECT_FALSE(missing(&all, "Some Aircraft"));
  // A known type helps with the lever only. With one switch gone the profile is incomplete again,
  // even for an A320 and with flap positions in place.
  all.switches.erase(F::gear_down);
  EXPECT_TRUE(missing(&all, "Some Aircraft", "A320"));
  EXPECT_TRUE(missing(nullptr, "Airbus A320", "A320"));
}

// ---------------------------------------------------------------- variable readings

TEST(Variables, PlausibleValuesAndPositions) {
  // The fields are name, off, on and auto. A value is plausible up to one span beyond either end,
  // limits included: for 0 and 1 that is -1 to 2, and for 0 and 10 it is -10 to 20, so 19.5
  // passes.
  const VariableEntry plain{"V", 0, 1, std::nullopt};
  struct Plausible {
    std::optional<double> value;
    bool ok;
  } values[] = {{-1, true},   {2, true},        {1.9, true},
                {2.5, false}, {-1.01, false},   {std::nullopt, false},
                {NAN, false}, {INFINITY, false}};
  for (const auto& v : values)
    EXPECT_EQ(lvar_plausible(plain, v.value), v.ok) << (v.value ? *v.value : -999);
  EXPECT_TRUE(lvar_plausible(VariableEntry{"V", 0, 10, std::nullopt}, 19.5))
      << "the span is the range";
  // Without positions there is no span to judge by, so even a huge value passes. With positions 0
  // and 4 the limit is 4 + 4 = 8, which 8.5 exceeds.
  EXPECT_TRUE(lvar_plausible(FlapVariable{"F", {}}, 1e9));
  EXPECT_FALSE(lvar_plausible(FlapVariable{"F", {{0, "0"}, {4, "FULL"}}}, 8.5));

  const VariableEntry strobe{"S", 0, 2, std::nullopt}, strobe_auto{"S", 0, 2, 1};
  // The nearest position wins: 1.2 is 0.8 from on and 1.2 from off. Exactly half-way with no auto
  // value, the key decides: auto for strobes and transponder, on for beacon and navigation lights,
  // off for landing lights or no key. With auto at 1, the value 1.5 lies 0.5 from both auto and
  // on, and on wins.
  struct Position {
    VariableEntry entry;
    double value;
    std::optional<FieldId> key;
    std::string_view want;
  } positions[] = {
      {strobe, 1.0, F::strobes, "auto"},
      {strobe, 1.0, F::beacon, "on"},
      {strobe, 1.0, F::nav_lights, "on"},
      {strobe, 1.0, F::transponder, "auto"},
      {strobe, 1.0, F::landing_lights, "off"},  // a tie: the first of off, on
      {strobe, 1.0, std::nullopt, "off"},
      {strobe, 1.2, F::strobes, "on"},
      {strobe_auto, 1.1, F::strobes, "auto"},
      {strobe_auto, 1.5, F::strobes, "on"},  // on and auto tie
      {strobe_auto, 1.6, F::strobes, "on"},
      {VariableEntry{"R", 2, 0, std::nullopt}, 0.2, {}, "on"},
  };
  // The last case has off at 2 and on at 0. Distance is what counts, so an entry may run
  // downwards.
  for (const auto& p : positions)
    EXPECT_EQ(lvar_position(p.entry, p.value, p.key), p.want)
        << p.value << " " << (p.key ? key_name(*p.key) : "-");
}

TEST(Variables, SwitchReadingsOnTheGroundAndInTheAir) {
  // The strobes have no auto value, so their reading of 1 is auto for being half-way between 0 and
  // 2. Transponder and seat belts name 1 as auto.
  const AircraftProfile p = profile(R"({"lvars": {
    "strobes": {"name": "S", "off": 0, "on": 2},
    "transponder": {"name": "T", "off": 0, "on": 2, "auto": 1},
    "seatbelts": {"name": "B", "off": 0, "on": 2, "auto": 1},
    "beacon": {"name": "BC", "off": 0, "on": 1},
    "nav_lights": {"name": "N", "off": 0, "on": 1}}})");
  // BC at 2.5 is beyond the limit of 2 for an entry from 0 to 1, so the beacon gets no entry in
  // the results at all. N at 0.1 is nearest to off.
  const AddonValues values = {{"S", 1}, {"T", 1}, {"B", 1}, {"BC", 2.5}, {"N", 0.1}};
  using M = std::map<FieldId, std::optional<bool>>;
  // On the ground auto means strobes off, seat-belt sign on and transponder unknown. Unknown is an
  // entry with an empty value, unlike the beacon, which has no entry.
  EXPECT_EQ(lvar_switches(p, values, true), (M{{F::strobes, false},
                                               {F::transponder, std::nullopt},
                                               {F::seatbelts, true},
                                               {F::nav_lights, false}}));
  EXPECT_EQ(lvar_switches(p, values, false), (M{{F::strobes, true},
                                                {F::transponder, true},
                                                {F::seatbelts, true},
                                                {F::nav_lights, false}}));
  // When it isn't known whether the aircraft is on the ground, auto is read as it is in the air.
  EXPECT_EQ(lvar_switches(p, values), (M{{F::strobes, true},
                                         {F::transponder, true},
                                         {F::seatbelts, true},
                                         {F::nav_lights, false}}));
  EXPECT_TRUE(lvar_switches(p, {}).empty());
}

TEST(FlapDetent, NearestPosition) {
  const std::vector<FlapPosition> lever = {{0, "0"}, {0.25, "1"}, {0.5, "2"}, {1, "FULL"}};
  // 0.3 is 0.05 from position 1 and 0.2 from position 2. A value beyond the end, such as 2.0,
  // still takes the last position.
  EXPECT_EQ(flap_detent(lever, 0.3), 1u);
  EXPECT_EQ(flap_detent(lever, 0.375), 1u) << "the lower index on a tie";
  EXPECT_EQ(flap_detent(lever, 2.0), 3u);
  EXPECT_EQ(flap_detent(lever, std::nullopt), std::nullopt);
  EXPECT_EQ(flap_detent(lever, NAN), std::nullopt);
  // A lever with a single position gives no index, even when the value hits it exactly.
  EXPECT_EQ(flap_detent({{0, "0"}}, 0.0), std::nullopt);
}

// ---------------------------------------------------------------- apply

Snapshot base_sample() {
  // An aircraft on the ground with values in the readings that the Apply and Untaught tests expect
  // to be blanked, so that a blanked one can be told from one never set. The modes are set beside
  // their switches because the two have to be blanked together.
  Snapshot s;
  s.t = 100;
  s.on_ground = true;
  s.parking_brake = true;
  s.beacon = false;
  s.strobes = false;
  s.landing_lights = false;
  s.nav_lights = true;
  s.taxi_lights = true;
  s.pitot_heat = true;
  s.seatbelts = false;
  s.seatbelts_mode = "off";
  s.transponder = true;
  s.transponder_mode = "alt";
  s.spoilers_armed = false;
  s.flaps = 0.5;
  return s;
}

TEST(Apply, SwitchMarksAndVariables) {
  // A mark of true says that the simulator's reading can be trusted, false that it can't. Landing
  // lights, taxi lights and spoilers have both a mark and a variable, which brings out which of
  // the two wins.
  const AircraftProfile p = profile(R"({
    "switches": {"parking_brake": false, "spoilers_armed": false, "pitot_heat": false, "landing_lights": true,
                 "taxi_lights": true},
    "lvars": {
      "beacon": {"name": "BEACON", "off": 0, "on": 1},
      "landing_lights": {"name": "LDG", "off": 0, "on": 1},
      "taxi_lights": {"name": "TAXI", "off": 0, "on": 1},
      "spoilers_armed": {"name": "SPL", "off": 0, "on": 1},
      "transponder": {"name": "XPDR", "off": 0, "on": 2, "auto": 1},
      "seatbelts": {"name": "BELTS", "off": 0, "on": 2, "auto": 1},
      "strobes": {"name": "STROBE", "off": 0, "on": 2}}})");
  const Snapshot s = base_sample();
  // Without a profile the sample passes through unchanged.
  EXPECT_EQ(apply(s, nullptr, nullptr), s);

  // No values at all: marked-false switches and unread variables are blanked, trusted ones stay.
  const Snapshot bare = apply(s, &p, nullptr);
  EXPECT_TRUE(bare.parking_brake) << "the parking brake is never blanked";
  // EXPECT_FALSE on an optional asks whether it is empty, while EXPECT_EQ with false asks for a
  // reading of false. The difference matters here: the beacon was false in the sample and must now
  // be unknown.
  EXPECT_FALSE(bare.pitot_heat);
  EXPECT_FALSE(bare.beacon);
  EXPECT_EQ(bare.landing_lights, false) << "trusted: the simulator's reading serves";
  EXPECT_EQ(bare.taxi_lights, true);
  EXPECT_FALSE(bare.spoilers_armed);
  EXPECT_FALSE(bare.transponder);
  EXPECT_FALSE(bare.transponder_mode);
  EXPECT_FALSE(bare.seatbelts);
  EXPECT_FALSE(bare.seatbelts_mode);
  EXPECT_EQ(bare.nav_lights, true) << "no variable, no mark";
  EXPECT_FALSE(bare.strobes_mode);

  // Values: a variable overrides a false mark; implausible values never turn a switch off.
  const AddonValues values = {{"BEACON", 1}, {"LDG", 2.5}, {"TAXI", 0},  {"SPL", 1},
                              {"XPDR", 1},   {"BELTS", 1}, {"STROBE", 1}};
  const Snapshot read = apply(s, &p, &values);
  // The beacon has no mark, so its variable decides: 1 is on, although the sample says off.
  EXPECT_EQ(read.beacon, true);
  EXPECT_EQ(read.landing_lights, false)
      << "2.5 is implausible: the trusted simulator reading stays";
  // TAXI reads 0, which is plausible, so it wins over the trusted simulator reading of on.
  EXPECT_EQ(read.taxi_lights, false);
  EXPECT_EQ(read.spoilers_armed, true) << "a variable reading overrides the false mark";
  EXPECT_FALSE(read.transponder) << "auto on the ground is unknown";
  EXPECT_FALSE(read.transponder_mode);
  EXPECT_EQ(read.seatbelts, true) << "a seat-belt sign in auto is on";
  EXPECT_EQ(read.seatbelts_mode, "auto");
  EXPECT_EQ(read.strobes, false) << "a strobe between off and on is auto: off on the ground";
  EXPECT_EQ(read.strobes_mode, "auto");

  // The same values in the air: auto now means on for both the strobes and the transponder.
  Snapshot air = s;
  air.on_ground = false;
  const Snapshot flying = apply(air, &p, &values);
  EXPECT_EQ(flying.strobes, true);
  EXPECT_EQ(flying.transponder, true);

  // A variable that reads the parking brake sets it.
  const AircraftProfile brake =
      profile(R"({"lvars": {"parking_brake": {"name": "PB", "off": 0, "on": 1}}})");
  // Zero is the off position, so the brake is released although the sample has it set. Without
  // values the sample's own reading stays.
  const AddonValues released = {{"PB", 0}};
  EXPECT_FALSE(apply(s, &brake, &released).parking_brake);
  EXPECT_TRUE(apply(s, &brake, nullptr).parking_brake);

  // A profile that changes nothing gives the sample back as it was.
  const AircraftProfile trusting = profile(R"({"switches": {"beacon": true}})");
  EXPECT_EQ(apply(s, &trusting, nullptr), s);
}

TEST(Apply, FlapDetentsAndTheAirbusOnePlusF) {
  Snapshot s = base_sample();
  s.flaps = 0.3;
  const AircraftProfile lever =
      profile(R"({"flaps": [{"at": 0, "label": "UP"}, {"at": 0.25, "label": "5"},
                                                      {"at": 0.5, "label": "15"}, {"at": 1, "label": "40"}]})");
  // The sample's 0.3 is nearest to 0.25, hence index 1. flaps_positions is the highest index, 3,
  // and not the number of names, 4.
  const Snapshot a = apply(s, &lever, nullptr);
  EXPECT_EQ(a.flaps_index, 1);
  EXPECT_EQ(a.flaps_positions, 3);
  EXPECT_EQ(a.flaps_names, (std::vector<std::string>{"UP", "5", "15", "40"}));

  const AircraftProfile& fenix = built_in_profiles()[0];
  // Index and positions are what the simulator reports, followed by what is wanted. A lever
  // variable at 1 can't tell 1 from 1+F. Where the simulator counts positions up to 5 and is
  // itself at 1 or 2, its index is kept and six names are given. Otherwise the variable decides:
  // 1.2 with positions up to 4 gives 1, and 3 against a simulator index of 4 gives 3.
  struct Case {
    double value;
    std::optional<std::int64_t> index, positions;
    std::int64_t want_index, want_positions;
    std::vector<std::string> want_names;
  } cases[] = {
      // The simulator shows six positions at 1+F; the lever variable says "1": the simulator's
      // index stays.
      {1, 2, 5, 2, 5, {"0", "1", "1+F", "2", "3", "FULL"}},
      {1, 1, 5, 1, 5, {"0", "1", "1+F", "2", "3", "FULL"}},
      {1.2, 2, 4, 1, 4, {"0", "1", "2", "3", "FULL"}},
      {1, std::nullopt, std::nullopt, 1, 4, {"0", "1", "2", "3", "FULL"}},
      {3, 4, 5, 3, 4, {"0", "1", "2", "3", "FULL"}},
      {4.4, 0, 5, 4, 4, {"0", "1", "2", "3", "FULL"}},
  };
  for (const auto& c : cases) {
    Snapshot in = base_sample();
    in.flaps_index = c.index;
    in.flaps_positions = c.positions;
    const AddonValues values = {{"S_FC_FLAPS", c.value}};
    const Snapshot out = apply(in, &fenix, &values);
    EXPECT_EQ(out.flaps_index, c.want_index) << c.value;
    EXPECT_EQ(out.flaps_positions, c.want_positions) << c.value;
    EXPECT_EQ(out.flaps_names, c.want_names) << c.value;
  }
  Snapshot in = base_sample();
  in.flaps_index = 3;
  const AddonValues far = {{"S_FC_FLAPS", 9.0}};
  EXPECT_EQ(apply(in, &fenix, &far).flaps_index, 3)
      << "an implausible lever value leaves the lever alone";
}

TEST(Untaught, AircraftThatReportTheirOwnSwitchesFalsely) {
  const Snapshot s = base_sample();
  const Snapshot fenix = untaught(s, "FENIX A320 IAE");
  using Flag = std::optional<bool> Snapshot::*;
  // Pointers to members let one check run over seven readings. The sample had set each of them, so
  // an empty one was blanked by untaught.
  for (Flag f :
       {&Snapshot::beacon, &Snapshot::strobes, &Snapshot::landing_lights, &Snapshot::nav_lights,
        &Snapshot::taxi_lights, &Snapshot::pitot_heat, &Snapshot::transponder})
    EXPECT_FALSE(fenix.*f);
  EXPECT_FALSE(fenix.transponder_mode);
  EXPECT_EQ(fenix.seatbelts, false) << "not among the blanked readings";
  // Another aircraft has another set of readings: here the transponder and its mode stay. The
  // double blank in the title doesn't prevent the match.
  const Snapshot neo = untaught(s, "Airbus  A320neo V2 Lufthansa");
  EXPECT_FALSE(neo.beacon);
  EXPECT_EQ(neo.transponder, true);
  EXPECT_EQ(neo.transponder_mode, "alt");
  // A title that no rule names, or no title at all, leaves the sample as it is.
  EXPECT_EQ(untaught(s, "Cessna 172"), s);
  EXPECT_EQ(untaught(s, std::nullopt), s);
}

// ---------------------------------------------------------------- not measured

TEST(NotMeasured, TitlesTypesAndSimulators) {
  using O = std::optional<std::string_view>;
  // A known type decides alone, so C172 overrides a title that says DA40, while an unknown code
  // such as XX12 leaves the decision to the title. Some rules hold for one simulator: the ATR's
  // spoilers are not measured for msfs, but count as measured when the simulator is unknown.
  struct Case {
    O title, icao, sim;
    FieldId reading;
    bool not_measured;
  } cases[] = {
      {"Diamond DA40 NG", {}, {}, F::beacon, true},
      {"Diamond DA40 NG", "C172", {}, F::beacon, false},  // a real type: the types alone decide
      {"Diamond DA40 NG", "XX12", {}, F::beacon, true},
      {"Diamond DA400", {}, {}, F::beacon, false},  // a word followed by a digit
      {"Cessna", "DA40", {}, F::beacon, true},
      {"Cessna", " da40 ", {}, F::beacon, true},
      {"ATR 72-600", {}, "msfs", F::spoilers, true},
      {"ATR 72-600", {}, "xplane", F::spoilers, false},
      {"ATR 72-600", {}, {}, F::spoilers, false},
      {"Rotate MD-11", {}, "xplane", kFlapLever, true},
      {"Rotate MD-11", {}, "msfs", kFlapLever, false},
      {"iFly 737 MAX", {}, "fsuipc", F::strobes, true},
      {"PMDG 737-800", {}, {}, F::ap_alt_ft, true},
      {"Airbus A330-300", {}, {}, F::pitot_heat, true},
      {"Generic jet", "A380", {}, F::pitot_heat, true},  // counted as A388
      {"Fenix A320", {}, {}, F::nav1_mhz, true},
      {"Boeing B777", {}, {}, F::pitot_heat, false},
      {"Boeing 777-300ER", {}, {}, F::pitot_heat, true},
      {std::nullopt, std::nullopt, std::nullopt, F::beacon, false},
  };
  // Words in a title have to stand alone. B777 doesn't hold the word 777, so pitot heat counts as
  // measured there, while 777-300ER does hold it because the hyphen ends the word.
  for (const auto& c : cases)
    EXPECT_EQ(not_measured(c.title, c.icao, c.sim).contains(c.reading), c.not_measured)
        << (c.title ? *c.title : "-") << " / " << (c.icao ? *c.icao : "-") << " / "
        << key_name(c.reading);
  // These counts pin the tables: a rule or type added or removed has to be entered here too.
  EXPECT_EQ(not_measured_rules().size(), 18u);
  EXPECT_EQ(not_measured_rules()[16].types.size(), 44u);
}

TEST(Unmeasured, BlanksWhatNoApprovedProfileReads) {
  Snapshot s = base_sample();
  s.beacon = true;
  s.flaps_index = 2;
  s.flaps_positions = 4;
  s.flaps_names = std::vector<std::string>{"a", "b"};
  const Snapshot da40 = unmeasured(s, "Diamond DA40 NG", nullptr, "msfs");
  EXPECT_FALSE(da40.beacon);
  const AircraftProfile approved = profile(R"({"switches": {"beacon": true}})");
  // A true mark keeps the simulator's reading. A mark of false doesn't vouch for it, so the beacon
  // is blanked just as it is without a profile.
  EXPECT_EQ(unmeasured(s, "Diamond DA40 NG", &approved, "msfs").beacon, true);
  const AircraftProfile marked_false = profile(R"({"switches": {"beacon": false}})");
  EXPECT_FALSE(unmeasured(s, "Diamond DA40 NG", &marked_false, "msfs").beacon);

  // The sample's own type wins over the one given.
  Snapshot typed = s;
  typed.aircraft_icao = "C172";
  EXPECT_EQ(unmeasured(typed, "Diamond DA40 NG", nullptr, "msfs", "DA40").beacon, true);
  // This sample has no type of its own, so the one given is used. The title Cessna says nothing
  // here; the code DA40 is what blanks the beacon.
  EXPECT_FALSE(unmeasured(s, "Cessna", nullptr, "msfs", "DA40").beacon);

  // A glider: no flap lever, no lights, no transponder (and so no mode).
  Snapshot g = s;
  // The glider's sample has no flap reading. Its index and number of positions are blanked, but
  // the names stay as they were.
  g.flaps.reset();
  const Snapshot glider = unmeasured(g, "ASK 21 Glider", nullptr, "");
  EXPECT_FALSE(glider.flaps_index);
  EXPECT_FALSE(glider.flaps_positions);
  EXPECT_EQ(glider.flaps_names, s.flaps_names);
  EXPECT_FALSE(glider.transponder);
  EXPECT_FALSE(glider.transponder_mode);
  EXPECT_FALSE(glider.nav_lights);
  const AircraftProfile lever =
      profile(R"({"flap_lvar": {"name": "F", "positions": [{"value": 0, "label": "0"},
                                           {"value": 1, "label": "1"}]}})");
  // A profile that reads the lever covers it, so the sample's index of 2 stays even for a glider.
  EXPECT_EQ(unmeasured(g, "ASK 21 Glider", &lever, "").flaps_index, 2);

  EXPECT_EQ(unmeasured(s, "Cessna 172", nullptr, "msfs"), s);
}

TEST(Speedbrakes, TheTrackerReadsTheSameTables) {
  std::vector<std::string_view> words(kSpeedbrakeApproachTitles.begin(),
                                      kSpeedbrakeApproachTitles.end());
  // The expected answers are worked out from the title table with the same word pattern and not
  // written down, so the test needs no change when titles are added. A difference means that the
  // tracker reads other words or prepares the title in another way.
  const Regex re(title_words_pattern(words));
  for (std::string_view title :
       {"BAe 146-300", "Avro RJ85 QW", "avro rj850", "Glider ASK21", "Bae146", "b737"}) {
    const bool words_found = re.contains(normal_title(title));
    EXPECT_EQ(tracking::speedbrakes_on_approach(title, std::nullopt), words_found) << title;
  }
  // A listed type is enough by itself when the title says nothing.
  EXPECT_TRUE(tracking::speedbrakes_on_approach("Some jet", kSpeedbrakeApproachTypes[0]));
  // Title words are taken literally.
  EXPECT_FALSE(Regex(title_words_pattern({"a.b"})).contains("axb"));
  EXPECT_TRUE(Regex(title_words_pattern({"a.b"})).contains("an a.b here"));
  // An empty list must match nothing. An alternation without words would otherwise find the empty
  // text that any string contains.
  EXPECT_FALSE(Regex(title_words_pattern({})).contains("anything"));
}

// ---------------------------------------------------------------- the seam

TEST(StandardRules, AnEmptyCodeIsNone) {
  // Here a missing type is handed over as an empty text instead of an empty optional. Were it
  // taken as a code, it would differ from the profile's A388 and the match could be refused.
  const StandardRules rules;
  const auto p = rules.match(built_in_profiles(), "FlyByWire A380X", "", "msfs", true);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->title, "FlyByWire A380X");
  EXPECT_FALSE(rules.match(built_in_profiles(), "FlyByWire A380X", "A20N", "msfs", true)->icao ==
               "A388");
  // With no crew profiles in the list, the built-in ones still serve to complete from.
  const auto c = rules.complete({}, "Fenix A320", "", "msfs", true);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->title, "Fenix A319/A320/A321");
  Snapshot s = base_sample();
  s.beacon = true;
  // DA40 in the title has to be enough. If the empty code counted as a known type, that type would
  // decide alone and the beacon would stay.
  EXPECT_FALSE(rules.unmeasured(s, "DA40", nullptr, "msfs", "").beacon);
  EXPECT_FALSE(rules.untaught(s, "Fenix").beacon);
}

}  // namespace
}  // namespace acars::aircraft
