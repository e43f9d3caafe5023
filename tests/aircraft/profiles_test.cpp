#include "acars/aircraft/profiles.hpp"

#include <gtest/gtest.h>

#include <string>

namespace acars::aircraft {
namespace {

using namespace std::string_literals;
using Name = std::optional<std::string_view>;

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
  EXPECT_EQ(input_event(std::nullopt), std::nullopt);
}

TEST(NameForms, DatarefAndGeneralRule) {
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

TEST(NameForms, LvarNamesOfAProfile) {
  const Json profile = Json::parse(R"({
    "lvars": {
      "beacon": {"name": "S_OH_EXT_LT_BEACON", "off": 0, "on": 1},
      "nav_lights": {"name": "IE:AIRLINER_NAV", "off": 0, "on": 1},
      "logo_lights": {"name": "S_OH_EXT_LT_BEACON", "off": 0, "on": 1},
      "strobes": {"name": 5},
      "taxi_lights": "not an entry"
    },
    "flap_lvar": {"name": "0x0BDC:u", "positions": []}
  })");
  EXPECT_EQ(lvar_names(profile),
            (std::vector<std::string>{"0x0BDC:u", "IE:AIRLINER_NAV", "S_OH_EXT_LT_BEACON"}));
  EXPECT_EQ(lvar_names(&profile), lvar_names(profile));
  EXPECT_TRUE(reads_offsets(&profile));
  EXPECT_TRUE(reads_inputs(&profile));

  const Json plain = Json::parse(R"({"lvars": {"beacon": {"name": "B"}}, "flap_lvar": "x"})");
  EXPECT_EQ(lvar_names(plain), std::vector<std::string>{"B"});
  EXPECT_FALSE(reads_offsets(&plain));
  EXPECT_FALSE(reads_inputs(&plain));

  for (const Json& nothing :
       {Json(), Json::array({1}), Json("profile"), Json::parse(R"({"lvars": [1]})")})
    EXPECT_TRUE(lvar_names(nothing).empty()) << nothing.dump();
  EXPECT_TRUE(lvar_names(nullptr).empty());
  EXPECT_FALSE(reads_offsets(nullptr));
  EXPECT_FALSE(reads_inputs(nullptr));
}

TEST(NoProfileRules, MatchesNothingAndPassesSamplesThrough) {
  const NoProfileRules rules;
  const ProfileRules& r = rules;
  const Json profiles = Json::parse(R"([{"pattern": "fenix", "title": "Fenix"}])");
  EXPECT_EQ(r.match(profiles, "Fenix A320", "A320", "msfs", true), std::nullopt);
  EXPECT_EQ(r.complete(profiles, "Fenix A320", "A320", "msfs", true), std::nullopt);
  EXPECT_EQ(r.match(Json(), "", "", "", false), std::nullopt);

  tracking::Snapshot s;
  s.t = 12.5;
  s.beacon = true;
  s.flaps = 0.5;
  s.aircraft_title = "Fenix A320";
  const AircraftProfile profile = profiles[0];
  const AddonValues values = {{"S_OH_EXT_LT_BEACON", 0.0}};
  EXPECT_EQ(r.untaught(s, "Fenix A320"), s);
  EXPECT_EQ(r.apply(s, &profile, &values), s);
  EXPECT_EQ(r.apply(s, nullptr, nullptr), s);
  EXPECT_EQ(r.unmeasured(s, "Fenix A320", &profile, "msfs", "A320"), s);
  EXPECT_EQ(r.unmeasured(s, "", nullptr, "", ""), s);
}

}  // namespace
}  // namespace acars::aircraft
