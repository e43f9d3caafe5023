/*
 * Checks how aircraft profiles are named, built in, cleaned, read from JSON and applied. Two
 * routes lead from JSON to an AircraftProfile: clean takes a proposal and throws BadValue when too
 * little of it is usable, while read_profile takes a stored or outside record and drops the parts
 * it can't use. Both rest on the name forms tested first, which decide whether a string can be an
 * offset, an input event, a dataref or a plain variable name. Most tests are tables of input and
 * expected result, with rows placed on either side of a limit. The tests share no state and can
 * run in any order.
 */
#include "acars/aircraft/profiles.hpp"

#include <gtest/gtest.h>

#include <string>

#include "acars/common/errors.hpp"

namespace acars::aircraft {
namespace {

using namespace std::string_literals;
using Name = std::optional<std::string_view>;

// An offset name is a lower-case 0x, exactly four hex digits, a colon and a type letter. The
// digits may be in either case, so 0x0D0C and 0x0d0c both give 13 * 256 + 12 = 3340. The type
// letter keeps its case, so H and h are different specs, and an unlisted letter such as x refuses
// the whole name. Spaces are not trimmed.
TEST(NameForms, OffsetSpec) {
  struct Case {
    Name name;
    std::optional<OffsetSpec> spec;
  } cases[] = {
      {"0x0D0C:H", OffsetSpec{3340, 'H'}},
      {"0x0d0c:h", OffsetSpec{3340, 'h'}},
      {"0xFFFF:u", OffsetSpec{65535, 'u'}},
      {"0x0000:b", OffsetSpec{0, 'b'}},
      {"0x12aB:c", OffsetSpec{0x12AB, 'c'}},
      {"0x0D0C:d", OffsetSpec{3340, 'd'}},
      {"0x0D0C:x", std::nullopt},
      {"0x0D0:H", std::nullopt},
      {" 0x0D0C:H", std::nullopt},
      {"0x0D0C:H ", std::nullopt},
      {"0X0D0C:H", std::nullopt},
      {"0x0G0C:H", std::nullopt},
      {"0x0D0C;H", std::nullopt},
      {"0x0D0C:H\0"s, std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(offset_spec(c.name), c.spec) << (c.name ? std::string(*c.name) : "<none>");
}

// The limit of 63 characters applies to the part after the IE: prefix, so a full name may be 66
// long. The prefix is case-sensitive and must be the very first thing in the name. A second colon
// is refused here, although the general variable rule accepts colons.
TEST(NameForms, InputEvent) {
  struct Case {
    std::string name;
    std::optional<std::string> event;
  } cases[] = {
      {"IE:AIRLINER_LT_TAXI", "AIRLINER_LT_TAXI"},
      {"IE:a.b-c_9", "a.b-c_9"},
      {"IE:" + std::string(63, 'X'), std::string(63, 'X')},
      {"IE:" + std::string(64, 'X'), std::nullopt},
      {"IE:", std::nullopt},
      {"ie:X", std::nullopt},
      {"IE:A B", std::nullopt},
      {"IE:A\n", std::nullopt},
      {"IE:A:B", std::nullopt},
      {"IE:\xff", std::nullopt},
      {" IE:A", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(input_event(c.name), c.event) << c.name;
  // The table holds plain strings, so the case of no name at all is checked on its own.
  EXPECT_EQ(input_event(std::nullopt), std::nullopt);
}

// A dataref is a first segment of up to 40 characters, then one to six more of up to 60 each, with
// an optional index of one to three digits. is_lvar_name accepts any dataref, or else a plain name
// of up to 120 characters. A slash is allowed only in the dataref form, which is why "a/" fails
// both checks while "a" passes the second.
TEST(NameForms, DatarefAndGeneralRule) {
  // These lengths sit exactly on and one past each segment limit. The longest row built from them
  // has 40 + 3 * 61 = 223 characters and still passes as a variable name, because the limit of 120
  // doesn't apply to datarefs.
  const std::string s40(40, 'a'), s41(41, 'a'), s60(60, 'b'), s61(61, 'b');
  struct Case {
    std::string name;
    bool dataref, lvar;
  } cases[] = {
      {"sim/cockpit/electrical/beacon_lights_on", true, true},
      {"a/b[3]", true, true},
      {"a/b[123]", true, true},
      {"a/b[1234]", false, false},
      {"a/b[]", false, false},
      {"a/b/c/d/e/f/g", true, true},      // six segments after the first
      {"a/b/c/d/e/f/g/h", false, false},  // seven
      {"a", false, true},
      {"a/", false, false},
      {"/a", false, false},
      {s40 + "/x", true, true},
      {s41 + "/x", false, false},
      {"x/" + s60, true, true},
      {"x/" + s61, false, false},
      {s40 + "/" + s60 + "/" + s60 + "/" + s60, true, true},  // past 120 characters, but a dataref
      {"a/b\n", false, false},
      {std::string(120, 'A'), false, true},
      {std::string(121, 'A'), false, false},
      {"A32NX FLAPS:HANDLE.1-2", false, true},
      {"A32NX#FLAPS", false, false},
      {"\xc3\xa9", false, false},
      {"\xff", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_dataref(c.name), c.dataref) << c.name;
    EXPECT_EQ(is_lvar_name(c.name), c.lvar) << c.name;
  }
  EXPECT_FALSE(is_dataref(std::nullopt));
  EXPECT_FALSE(is_lvar_name(std::nullopt));
}

// The names come from the entries under lvars and from the flap variable together, sorted and
// without repeats. Here beacon and logo_lights share one name, so it is listed once, and the two
// malformed entries add nothing without spoiling the rest.
TEST(NameForms, LvarNamesOfAProfile) {
  const auto profile = read_profile(Json::parse(R"({
    "lvars": {
      "beacon": {"name": "S_OH_EXT_LT_BEACON", "off": 0, "on": 1},
      "nav_lights": {"name": "IE:AIRLINER_NAV", "off": 0, "on": 1},
      "logo_lights": {"name": "S_OH_EXT_LT_BEACON", "off": 0, "on": 1},
      "strobes": {"name": 5},
      "taxi_lights": "not an entry"
    },
    "flap_lvar": {"name": "0x0BDC:u", "positions": [{"value": 0, "label": "UP"}, {"value": 1, "label": "5"}]}
  })"));
  ASSERT_TRUE(profile);
  EXPECT_EQ(lvar_names(*profile),
            (std::vector<std::string>{"0x0BDC:u", "IE:AIRLINER_NAV", "S_OH_EXT_LT_BEACON"}));
  // The pointer overload has to agree with the reference one. It exists beside it so that callers
  // without a profile can pass null, which the last checks show to mean no names, no offsets and
  // no inputs.
  EXPECT_EQ(lvar_names(&*profile), lvar_names(*profile));
  EXPECT_TRUE(reads_offsets(&*profile));
  EXPECT_TRUE(reads_inputs(&*profile));

  // Neither special form occurs here, so both questions must be answered no. The flap variable is
  // a bare string instead of a record and is dropped, leaving B as the only name.
  const auto plain = read_profile(
      Json::parse(R"({"lvars": {"beacon": {"name": "B", "off": 0, "on": 1}}, "flap_lvar": "x"})"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(lvar_names(*plain), std::vector<std::string>{"B"});
  EXPECT_FALSE(reads_offsets(&*plain));
  EXPECT_FALSE(reads_inputs(&*plain));

  EXPECT_TRUE(lvar_names(*read_profile(Json::parse(R"({"lvars": [1]})"))).empty());
  EXPECT_TRUE(lvar_names(nullptr).empty());
  EXPECT_FALSE(reads_offsets(nullptr));
  EXPECT_FALSE(reads_inputs(nullptr));
}

// The order is part of what is tested: the checks further down pick profiles by index, so
// inserting or moving one shifts what they look at.
TEST(BuiltIn, FifteenProfilesInTheirOrder) {
  std::vector<std::string> titles;
  for (const auto& p : built_in_profiles()) {
    titles.push_back(p.title);
    EXPECT_EQ(p.sim, "msfs") << p.title;
    EXPECT_TRUE(p.built_in) << p.title;
    EXPECT_TRUE(p.flaps.empty()) << p.title;
    // Built-in names have to pass the same rule as outside ones. A name that failed it would also
    // be lost in the round trip below, since read_profile drops such names.
    for (const auto& name : lvar_names(p)) EXPECT_TRUE(is_lvar_name(name)) << name;
    // Read back from its record form, a built-in profile is the same profile.
    EXPECT_EQ(read_profile(to_json(p)), p) << p.title;
  }
  EXPECT_EQ(titles, (std::vector<std::string>{
                        "Fenix A319/A320/A321", "A320neo V2", "A321", "A330-200", "A330-300",
                        "BelugaXL", "A400M", "A310", "FlyByWire A380X", "FlyByWire A320neo/A380",
                        "PC-24", "707", "A350", "737 MAX 8 Passengers", "737 MAX 8 BBJ"}));
  const AircraftProfile& fenix = built_in_profiles()[0];
  EXPECT_EQ(fenix.lvars.size(), 11u);
  // The numbers are off, on and auto, in that order. The next entry shows that on may be the
  // smaller value (off 2, on 0) and that auto is optional.
  EXPECT_EQ(fenix.lvars.at(FieldId::strobes), (VariableEntry{"S_OH_EXT_LT_STROBE", 0, 2, 1}));
  EXPECT_EQ(fenix.lvars.at(FieldId::spoilers_armed),
            (VariableEntry{"A_FC_SPEEDBRAKE", 2, 0, std::nullopt}));
  // Readings whose simulator value is wrong carry no mark.
  EXPECT_EQ(fenix.switches, (std::map<FieldId, bool>{{FieldId::parking_brake, true},
                                                     {FieldId::apu_running, true},
                                                     {FieldId::logo_lights, true}}));
  ASSERT_TRUE(fenix.flap_lvar);
  EXPECT_EQ(fenix.flap_lvar->name, "S_FC_FLAPS");
  EXPECT_EQ(fenix.flap_lvar->positions.back(), (FlapStop{4, "FULL"}));
  const AircraftProfile& a321 = built_in_profiles()[2];
  EXPECT_FALSE(a321.lvars.contains(FieldId::beacon));
  EXPECT_EQ(a321.lvars.size(), 5u);
  // A false mark is stored as such and is not the same as having no mark; at() would throw if the
  // key were absent.
  EXPECT_EQ(a321.switches.at(FieldId::spoilers_armed), false);
  EXPECT_EQ(built_in_profiles()[13].pattern, "737 max 8 passengers");
  EXPECT_EQ(built_in_profiles()[13].switches.size(), 9u);
  EXPECT_TRUE(built_in_profiles()[10].switches.empty()) << "PC-24: the simulator's beacon is wrong";
}

// Switches are a narrower set than readings: apu_running is a reading key but not a switch.
// switch_label falls back to the key's own name when a field has no label, as ap_on shows. Key
// names are matched exactly, so door_open doesn't pass for doors_open.
TEST(Keys, SwitchesLearnedReadingsAndLabels) {
  EXPECT_EQ(key_name(kSwitches[0].key), "beacon");
  EXPECT_EQ(key_name(kSwitches[10].key), "gear_down");
  EXPECT_EQ(switch_label(FieldId::transponder), "Transponder (standby, then on)");
  EXPECT_EQ(switch_label(FieldId::ap_on), "ap_on");
  EXPECT_EQ(reading_key("doors_open"), FieldId::doors_open);
  EXPECT_EQ(reading_key("door_open"), std::nullopt) << "a sample field that no profile reads";
  EXPECT_EQ(reading_key("flaps"), std::nullopt);
  EXPECT_TRUE(is_switch(FieldId::parking_brake));
  EXPECT_FALSE(is_switch(FieldId::apu_running));
  EXPECT_TRUE(is_reading_key(FieldId::apu_running));
}

// ---------------------------------------------------------------- clean

std::string failure(const Json& proposal) {
  // Turns the outcome of clean into text, so that one table can hold refused and accepted
  // proposals: an empty string means it was accepted. Only BadValue is caught, so any other
  // exception still fails the test.
  try {
    clean(proposal);
  } catch (const BadValue& e) {
    return e.what();
  }
  return "";
}

// A pattern of two characters gives the same message as a blank title. In the rows about content,
// 1 is not taken for true, and wing_lights doesn't count as a switch. A single flap position is
// not enough by itself, but it does no harm beside a switch, and one usable variable entry is
// enough without either.
TEST(Clean, Messages) {
  const Json one_switch = {{"beacon", true}};
  struct Case {
    Json proposal;
    std::string message;
  } cases[] = {
      {Json::array(), "not a profile"},
      {Json("Fenix"), "not a profile"},
      {Json{{"title", "   "}, {"switches", one_switch}}, "the aircraft's name is missing"},
      {Json{{"title", "Fenix A320"}, {"pattern", "ab"}, {"switches", one_switch}},
       "the aircraft's name is missing"},
      {Json{{"title", "Fenix A320"}, {"flaps", {{{"at", 0}, {"label", "0"}}}}},
       "record at least two flap positions or one switch"},
      {Json{{"title", "Fenix A320"}, {"switches", {{"beacon", 1}, {"wing_lights", true}}}},
       "record at least two flap positions or one switch"},
      {Json{{"title", "Fenix A320"},
            {"flaps", {{{"at", 0}, {"label", "0"}}}},
            {"switches", one_switch}},
       ""},
      {Json{{"title", "Fenix A320"},
            {"lvars", {{"beacon", {{"name", "B"}, {"off", 0}, {"on", 1}}}}}},
       ""},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(c.proposal), c.message) << c.proposal.dump();
}

// One proposal carries many flaws at once, and clean has to keep the good parts. Spaces in the
// title collapse and the pattern is derived from it in lower case. built_in and cockpit are
// ignored, so a proposal can't claim either for itself.
TEST(Clean, Fields) {
  const Json proposal = Json::parse(R"({
    "title": "  Fenix \t A320   CFM ", "icao": " a320x", "sim": "MSFS",
    "flaps": [{"at": 0.5, "label": "2"}, {"at": 0.505, "label": "X"}, {"at": 1.7, "label": "FULL"},
              {"at": "0.25", "label": " 1 +F "}, {"at": "up", "label": "0"}, {"label": "0"},
              {"at": 0, "label": "ZERO ZERO"}, {"at": 0.0004, "label": "0"}],
    "switches": {"beacon": true, "strobes": false, "gear_down": "yes", "ap_on": true},
    "flap_lvar": {"name": "FLAPS", "positions": [{"value": 3, "label": "0"}, {"value": 2, "label": "1"},
                                                 {"value": 1, "label": "2"}]},
    "built_in": true, "cockpit": [{"name": "X"}]
  })");
  const AircraftProfile p = clean(proposal);
  EXPECT_EQ(p.title, "Fenix A320 CFM");
  EXPECT_EQ(p.pattern, "fenix a320 cfm");
  EXPECT_EQ(p.icao, "A320");
  EXPECT_EQ(p.sim, "msfs");
  // The result is sorted by position, not by order of entry. 1.7 is clamped to 1, the text "0.25"
  // is read as a number, and 0.0004 rounds to 0. The entry at 0.505 does not survive beside 0.5,
  // and those without a numeric position are skipped.
  EXPECT_EQ(p.flaps,
            (std::vector<FlapPosition>{{0, "0"}, {0.25, "1 +F"}, {0.5, "2"}, {1.0, "FULL"}}));
  // gear_down is lost because "yes" is not a boolean, and ap_on because it is not a switch.
  EXPECT_EQ(p.switches,
            (std::map<FieldId, bool>{{FieldId::beacon, true}, {FieldId::strobes, false}}));
  ASSERT_TRUE(p.flap_lvar);
  EXPECT_EQ(p.flap_lvar->positions.size(), 3u);
  EXPECT_FALSE(p.built_in);
  EXPECT_TRUE(p.cockpit.empty());
  // Empty parts are left out of the record: there is no lvars, cockpit or built_in key here.
  EXPECT_EQ(to_json(p),
            Json::parse(R"({"title": "Fenix A320 CFM", "pattern": "fenix a320 cfm", "icao": "A320",
    "sim": "msfs", "flaps": [{"at": 0.0, "label": "0"}, {"at": 0.25, "label": "1 +F"}, {"at": 0.5, "label": "2"},
    {"at": 1.0, "label": "FULL"}], "switches": {"beacon": true, "strobes": false},
    "flap_lvar": {"name": "FLAPS", "positions": [{"value": 3.0, "label": "0"}, {"value": 2.0, "label": "1"},
    {"value": 1.0, "label": "2"}]}})"));

  // The code is trimmed, put in upper case and cut to four characters, so a320x becomes A320. One
  // that doesn't fit the form becomes empty and doesn't fail the proposal. The input is Json so
  // that a number can be tried too.
  struct Code {
    Json icao;
    std::string kept;
  } codes[] = {{"a320x", "A320"},  {"320", ""}, {"A", ""},
               {" b38m ", "B38M"}, {5, ""},     {"A3-4", ""}};
  for (const auto& c : codes)
    EXPECT_EQ(
        clean(Json{{"title", "Some aircraft"}, {"icao", c.icao}, {"switches", {{"beacon", true}}}})
            .icao,
        c.kept)
        << c.icao.dump();
  // The switch makes this proposal acceptable, but the lone flap position is still dropped. An
  // unknown simulator becomes an empty string, again without an error.
  const AircraftProfile one = clean(Json{{"title", "Cub"},
                                         {"flaps", {{{"at", 0}, {"label", "0"}}}},
                                         {"switches", {{"beacon", true}}},
                                         {"sim", "p3d"}});
  EXPECT_TRUE(one.flaps.empty());
  EXPECT_EQ(one.sim, "");
  EXPECT_EQ(clean_pattern(Json("  A320   NEO  ")), "a320 neo");
  // Patterns are cut at 80 characters, not refused. The next two checks show null giving an empty
  // pattern and a number being turned into its digits.
  EXPECT_EQ(clean_pattern(Json(std::string(100, 'x'))), std::string(80, 'x'));
  EXPECT_EQ(clean_pattern(Json()), "");
  EXPECT_EQ(clean_pattern(Json(12345)), "12345");
}

TEST(Clean, VariableEntries) {
  // parse_json is used because the text contains Infinity, which standard JSON doesn't allow. Off
  // and on must be finite and still differ after rounding: 0.0001 and 0.0002 both become 0, so
  // taxi_lights is dropped. A bad auto costs only the auto value, as with transponder, where it
  // equals on, and seatbelts, where it is no number.
  const Json lvars = parse_json(R"({
    "beacon": {"name": " B ", "off": 0, "on": 1, "auto": 2},
    "strobes": {"name": "S", "off": "0", "on": 2.00049, "auto": 1},
    "transponder": {"name": "T", "off": 0, "on": 2, "auto": 2},
    "seatbelts": {"name": "SB", "off": 0, "on": 1, "auto": "middle"},
    "nav_lights": {"name": "N", "off": 1, "on": 1},
    "taxi_lights": {"name": "TX", "off": 0.0001, "on": 0.0002},
    "landing_lights": {"name": "L", "off": 0},
    "pitot_heat": {"name": "bad#name", "off": 0, "on": 1},
    "gear_down": {"name": "G", "off": 0, "on": Infinity},
    "spoilers_armed": {"name": 7, "off": 0, "on": 1},
    "wing_lights": {"name": "W", "off": -1, "on": 1},
    "flaps": {"name": "F", "off": 0, "on": 1},
    "parking_brake": [0, 1]
  })");
  const auto out = clean_lvars(lvars);
  EXPECT_EQ(out, (std::map<FieldId, VariableEntry>{
                     {FieldId::beacon, {"B", 0, 1, std::nullopt}},
                     {FieldId::strobes, {"S", 0, 2.0, 1.0}},
                     {FieldId::transponder, {"T", 0, 2, std::nullopt}},
                     {FieldId::seatbelts, {"SB", 0, 1, std::nullopt}},
                     {FieldId::wing_lights, {"W", -1, 1, std::nullopt}},
                 }));
  EXPECT_TRUE(clean_lvars(Json::array({1})).empty());

  // Values must run strictly one way, up or down: 3, 2, 1 is kept, while 0, 2, 1 turns back and 0,
  // 1, 1 repeats, and either refuses the whole variable. The positions are kept as text so that
  // NaN can be written in them.
  struct Flap {
    std::string positions;
    bool kept;
  } flaps[] = {
      {R"([{"value": 0, "label": "0"}, {"value": 1, "label": "1"}, {"value": 1, "label": "2"}])",
       false},
      {R"([{"value": 3, "label": "0"}, {"value": 2, "label": "1"}, {"value": 1, "label": "2"}])",
       true},
      {R"([{"value": 0, "label": "0"}, {"value": 2, "label": "1"}, {"value": 1, "label": "2"}])",
       false},
      {R"([{"value": 0, "label": "0"}])", false},
      {R"([{"value": 0, "label": "0"}, {"value": 1, "label": "TOOLONG99"}])", false},
      {R"([{"value": 0, "label": "0"}, {"value": NaN, "label": "1"}])", false},
      {R"([{"value": 0, "label": "0"}, {"label": "1"}])", false},
      {R"([{"value": 0, "label": "UP"}, {"value": "1", "label": "1+F"}])", true},
  };
  for (const auto& f : flaps) {
    const Json v = parse_json(R"({"name": "FLAPS", "positions": )" + f.positions + "}");
    EXPECT_EQ(clean_flap_lvar(v).has_value(), f.kept) << f.positions;
  }
  EXPECT_FALSE(
      clean_flap_lvar(parse_json(R"({"name": "a/b[1234]", "positions": [{"value": 0, "label": "0"},
                                         {"value": 1, "label": "1"}]})")));
  EXPECT_FALSE(clean_flap_lvar(Json("FLAPS")));
  // Only the first twelve positions count.
  Json many = Json::array();
  // Fourteen valid positions, two past the limit. The surplus is cut off and doesn't cause a
  // refusal.
  for (int i = 0; i < 14; ++i) many.push_back({{"value", i}, {"label", std::to_string(i)}});
  auto twelve = clean_flap_lvar(Json{{"name", "F"}, {"positions", many}});
  ASSERT_TRUE(twelve);
  EXPECT_EQ(twelve->positions.size(), 12u);
}

// Names are case-sensitive, so "a" and "A" are two entries, and of two equal names the first wins.
// A bad write, tolerance or range drops the entire entry; it doesn't fall back to defaults.
// Defaults apply only to what is absent: the label becomes the name, write becomes simvar, and a
// low of -5 alone gets a high of 1000000000. The event value 2.7 is cut to 2, not rounded.
TEST(Clean, CockpitEntries) {
  const Json list = Json::parse(R"([
    {"name": "a"}, {"name": "A", "label": "  Big   A ", "tol": 0.5},
    {"name": "a", "label": "second"},
    {"name": "E1", "write": ["event", "PAUSE_TOGGLE"]},
    {"name": "sim/operation/quit", "write": ["dataref"]},
    {"name": "E2", "write": ["event", "AP_ALT_VAR_SET", 2.7]},
    {"name": "E3", "write": ["toggle", "X"]},
    {"name": "E4", "low": -5},
    {"name": "E5", "write": ["onoff", "LIGHT_ON", "LIGHT_OFF", "extra"]},
    {"name": "E6", "write": ["command", "sim/lights/beacon_on", "sim/lights/beacon_off"]},
    {"name": "E7", "write": ["simvar", "ignored"]},
    {"name": "E8", "tol": -1}, {"name": "E9", "low": 5, "high": 5}, {"name": "E10", "write": ["teleport"]},
    {"name": "E11", "write": "simvar"}, {"name": "E12", "write": ["event", "A_B", "many"]},
    {"label": "no name"}, {"name": "bad#name"}, "not a record",
    {"name": "E13", "write": ["command", "sim/operation/quit", "sim/a/b"]}
  ])");
  const auto out = clean_cockpit(list);
  std::vector<Json> got;
  for (const auto& c : out) {
    // to_json takes a whole profile, so each entry is wrapped in an empty one and its record form
    // is taken out again. This lets the expected list be written as JSON.
    AircraftProfile holder;
    holder.cockpit = {c};
    got.push_back(to_json(holder)["cockpit"][0]);
  }
  EXPECT_EQ(Json(got), Json::parse(R"([
    {"name": "a", "label": "a", "tol": 0.0, "write": ["simvar"]},
    {"name": "A", "label": "Big A", "tol": 0.5, "write": ["simvar"]},
    {"name": "E2", "label": "E2", "tol": 0.0, "write": ["event", "AP_ALT_VAR_SET", 2]},
    {"name": "E4", "label": "E4", "tol": 0.0, "write": ["simvar"], "low": -5.0, "high": 1000000000.0},
    {"name": "E6", "label": "E6", "tol": 0.0, "write": ["command", "sim/lights/beacon_on", "sim/lights/beacon_off"]},
    {"name": "E7", "label": "E7", "tol": 0.0, "write": ["simvar"]}
  ])"));
  Json many = Json::array();
  // The names are all different, so only the limit can shorten the list, not the removal of
  // repeats.
  for (int i = 0; i < 310; ++i) many.push_back({{"name", "V" + std::to_string(i)}});
  EXPECT_EQ(clean_cockpit(many).size(), kMaxCockpit);
  EXPECT_TRUE(clean_cockpit(Json::object()).empty());
}

// Unlike clean, read_profile doesn't refuse a record without a usable title. It also lets cockpit
// entries through and leaves the pattern as it was sent. Each flawed element is dropped by itself:
// the flap at "x" goes and its neighbours stay. sim/operation/quit has the form of a dataref and
// is still removed.
TEST(ReadProfile, OutsideRecordsKeepOnlyWhatIsSound) {
  const Json record = Json::parse(R"({
    "title": 5, "pattern": "a3(2|3)0", "icao": "A320", "sim": "msfs",
    "flaps": [{"at": 0, "label": "0"}, {"at": "x", "label": "1"}, {"at": 1, "label": "FULL"}],
    "switches": {"beacon": true, "apu_running": false, "flaps": true, "strobes": "yes"},
    "lvars": {"beacon": {"name": "L:BEACON; DROP", "off": 0, "on": 1},
              "strobes": {"name": "L:STROBE", "off": 0, "on": 1}},
    "flap_lvar": {"name": "F", "positions": "none"},
    "cockpit": [{"name": "sim/operation/quit"}, {"name": "X"}]
  })");
  const auto p = read_profile(record);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->title, "");
  EXPECT_EQ(p->pattern, "a3(2|3)0") << "a crew-centre pattern is used as sent";
  EXPECT_EQ(p->flaps, (std::vector<FlapPosition>{{0, "0"}, {1, "FULL"}}));
  // apu_running is kept although it is not a switch, since any reading key may be marked here;
  // flaps is not one.
  EXPECT_EQ(p->switches,
            (std::map<FieldId, bool>{{FieldId::beacon, true}, {FieldId::apu_running, false}}));
  EXPECT_EQ(lvar_names(*p), std::vector<std::string>{"L:STROBE"})
      << "a name outside its form never reaches a simulator";
  EXPECT_FALSE(p->flap_lvar);
  ASSERT_EQ(p->cockpit.size(), 1u);
  EXPECT_EQ(p->cockpit[0].name, "X");
  EXPECT_EQ(read_profile(Json::array()), std::nullopt);
  // Only the object is taken from the list; the number, the string and null are passed over.
  EXPECT_EQ(read_profiles(Json::parse(R"([{"pattern": "x"}, 3, "y", null])")).size(), 1u);
  EXPECT_TRUE(read_profiles(Json::object()).empty());
}

// These rules stand for having no rules at all. match and complete find nothing even though the
// pattern "fenix" occurs in the title, and the other calls return the snapshot unchanged.
TEST(NoProfileRules, MatchesNothingAndPassesSamplesThrough) {
  const NoProfileRules rules;
  // The calls go through the ProfileRules reference, so the test covers what code that knows only
  // this type would get.
  const ProfileRules& r = rules;
  const auto profiles = read_profiles(Json::parse(R"([{"pattern": "fenix", "title": "Fenix"}])"));
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_EQ(r.match(profiles, "Fenix A320", "A320", "msfs", true), std::nullopt);
  EXPECT_EQ(r.complete(profiles, "Fenix A320", "A320", "msfs", true), std::nullopt);
  EXPECT_EQ(r.match({}, "", "", "", false), std::nullopt);

  // Fields of several kinds are set, so that comparing whole snapshots would show a value that was
  // cleared or replaced on the way.
  tracking::Snapshot s;
  s.t = 12.5;
  s.beacon = true;
  s.flaps = 0.5;
  s.aircraft_title = "Fenix A320";
  const AircraftProfile& profile = profiles[0];
  const AddonValues values = {{"S_OH_EXT_LT_BEACON", 0.0}};
  EXPECT_EQ(r.untaught(s, "Fenix A320"), s);
  // The result must be the same with a profile and values as with null for both, so callers need
  // no special case when they have neither.
  EXPECT_EQ(r.apply(s, &profile, &values), s);
  EXPECT_EQ(r.apply(s, nullptr, nullptr), s);
  EXPECT_EQ(r.unmeasured(s, "Fenix A320", &profile, "msfs", "A320"), s);
  EXPECT_EQ(r.unmeasured(s, "", nullptr, "", ""), s);
}

}  // namespace
}  // namespace acars::aircraft
