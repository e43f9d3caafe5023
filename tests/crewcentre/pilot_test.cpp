/*
 * Checks that a pilot record with odd types or absent fields still reads as plain values instead
 * of failing.
 */
#include "acars/crewcentre/pilot.hpp"

#include <gtest/gtest.h>

#include <string>

namespace acars::crewcentre {
namespace {

// Text is shown as it is, a number or boolean as its JSON text, null or no name as empty.
TEST(Pilot, NameAsShownWhateverItsType) {
  const struct {
    Json name;
    std::string shown;
  } cases[] = {{Json("Dana"), "Dana"}, {Json(42), "42"}, {Json(true), "true"}, {Json(), ""}};
  for (const auto& c : cases)
    EXPECT_EQ(Pilot(Json{{"name", c.name}}).name(), c.shown) << c.name.dump();
  EXPECT_EQ(Pilot(Json::object()).name(), "");
}

TEST(Pilot, MembershipsCarryTheAirlinesCodeAndName) {
  const Pilot pilot(
      Json{{"airline", {{"icao", "OWN"}}},
           {"acars_channels", Json::array({"stable", "beta"})},
           {"memberships",
            Json::array({{{"airline", {{"slug", "nva"}, {"icao", "NVA"}, {"name", "Norvane Air"}}}},
                         "not a record",
                         {{"airline", {{"slug", "x"}, {"icao", 7}}}},
                         {{"pilot_id", "P1"}}})}});
  // Four entries, three memberships: the string is skipped, while a record without an airline
  // stays, with empty fields.
  ASSERT_EQ(pilot.memberships().size(), 3u);
  EXPECT_EQ(pilot.memberships()[0].airline_icao, "NVA");
  EXPECT_EQ(pilot.memberships()[0].airline_name, "Norvane Air");
  EXPECT_EQ(pilot.memberships()[1].airline_icao, "7");
  EXPECT_EQ(pilot.memberships()[1].airline_name, "");
  EXPECT_EQ(pilot.memberships()[2].airline_icao, "");
  // Comes from the pilot's own airline field, not from a membership.
  EXPECT_EQ(pilot.own_airline_icao(), "OWN");
  EXPECT_EQ(pilot.acars_channels(), Json::array({"stable", "beta"}));
  // An absent field gives null, not an empty list.
  EXPECT_TRUE(Pilot(Json::object()).acars_channels().is_null());
}

}  // namespace
}  // namespace acars::crewcentre
