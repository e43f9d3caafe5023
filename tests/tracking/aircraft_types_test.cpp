/*
 * Pins the aircraft tables and the lookups built on them, mostly through lists of cases run in a
 * loop. The tests move from the tables themselves to recognising a type from a code or title, then
 * to the speeds, pitch limits and flap levers that follow from the type. Throughout, an unknown
 * type or an unusable number must give an empty result or a stated default, never a wrong entry.
 * Changing a table row therefore often means changing the expected numbers here too.
 */
#include "acars/tracking/aircraft_types.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace acars::tracking {
namespace {

using namespace std::string_literals;

// A missing lever becomes an empty list, so comparing it with expected names fails the test
// instead of dereferencing nothing.
std::vector<std::string> names_of(std::optional<Lever> lever) {
  if (!lever) return {};
  return {lever->begin(), lever->end()};
}

TEST(AircraftTypes, TableSizes) {
  EXPECT_EQ(kRealTypes.size(), 268u);
  EXPECT_EQ(kFlapLevers.size(), 105u);
  EXPECT_EQ(kAirbus1F.size(), 18u);
  EXPECT_EQ(kSpeedLimits.size(), 42u);
  EXPECT_EQ(kApproachSpeeds.size(), 138u);
  EXPECT_EQ(kTitlePatternsExtended.size(), 120u);
  EXPECT_EQ(kTitlePatterns.size(), 52u);
  // Layouts are told apart by the address of their names, not by content: types sharing one array
  // count once, while two arrays with equal names would count twice.
  std::set<const std::string_view*> layouts;
  for (const auto& f : kFlapLevers) layouts.insert(f.names.data());
  EXPECT_EQ(layouts.size(), 28u);
  // Every Airbus-five type shares that one layout.
  for (auto t : kAirbus1F)
    EXPECT_EQ(names_of(flap_names(t)), (std::vector<std::string>{"0", "1", "2", "3", "FULL"}));
}

TEST(AircraftTypes, EveryPlacardFitsItsLever) {
  // The first lever position has no flap speed, so a five-name lever needs four speeds. A row of
  // another length would pair speeds with the wrong settings.
  for (const auto& s : kSpeedLimits) {
    auto lever = flap_names(s.type);
    // Must stop here on a missing lever, as the next line dereferences it.
    ASSERT_TRUE(lever) << s.type;
    EXPECT_EQ(lever->size(), s.vfe_kt.size() + 1) << s.type;
  }
}

// Case and surrounding spaces are ignored, but the rest must match a table entry exactly. The last
// case passes its length explicitly, because a plain literal would end at the NUL and test "A3"
// instead.
TEST(AircraftTypes, RealType) {
  struct Case {
    std::optional<std::string_view> code;
    bool real;
  } cases[] = {
      {"A320", true},        {" a320 ", true}, {"b77w", true},
      {"GL7T", false},       {"ZZZZ", false},  {"", false},
      {std::nullopt, false}, {"A3200", false}, {std::string_view("A3\0", 3), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(real_type(c.code), c.real) << (c.code ? std::string(*c.code) : "<none>");
}

TEST(AircraftTypes, GuessTypeFromTitle) {
  struct Case {
    std::string title;
    std::optional<std::string_view> type;
  } cases[] = {
      {"Airbus A320neo D-AXYZ", "A20N"},
      {"Boeing 737-800 N12345", "B738"},
      {"PMDG 777-300ER", "B77W"},
      {"Airbus A340-600", "A346"},
      // Found only once the sub-model suffix is dropped.
      {"A350-900", "A359"},
      {"ATR 72-600", "AT76"},
      // The registration would otherwise name an earlier type of the lists.
      {"Cessna 172 N747SP", "C172"},
      {"Cessna 172 Skyhawk (9H-MD11)", "C172"},
      {"Cessna 172 G-MD11,", "C172"},
      // All digits after the hyphen: not a registration, so the word stays.
      {"Airbus A-320", "A320"},
      {"airbus a320neo", "A20N"},
      {"737 MAX 8", "B38M"},
      {"TBM 930", "TBM9"},
      {"Dash 8 Q400", "DH8D"},
      {"Hot air balloon", std::nullopt},
      {"N12345", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  // The label on failure is the title itself. Where a title names a variant, the variant's code is
  // wanted: "A320neo" gives A20N, not A320.
  for (const auto& c : cases) EXPECT_EQ(guess_type(c.title), c.type) << c.title;
  EXPECT_EQ(guess_type(std::nullopt), std::nullopt);
}

// Only the start of a title is searched: A321 is found ahead of 100,000 letters but not behind
// 100,000 spaces, so leading blanks use up the allowance too.
TEST(AircraftTypes, GuessTypeHostileTitles) {
  // The embedded NUL literal is split in two because "\021" would be read as one octal character.
  // The s suffix keeps the NUL, giving the five bytes A, 3, NUL, 2, 1, and the NUL must not hide
  // the type.
  struct Case {
    std::string label, title;
    std::optional<std::string_view> type;
  } cases[] = {
      {"invalid UTF-8 around the type", "\xff\xfe A320 \xc3", "A320"},
      {"lone continuation bytes", std::string(100'000, '\x80'), std::nullopt},
      {"100 kB of letters", std::string(100'000, 'A'), std::nullopt},
      {"type at the start of 100 kB", "Airbus A321 " + std::string(100'000, 'x'), "A321"},
      {"type beyond the cut", std::string(100'000, ' ') + "A321", std::nullopt},
      {"embedded NUL",
       "A3\0"s
       "21",
       "A321"},
      {"multi-byte text", "\xe2\x9c\x88 Boeing 787-9 \xe6\x97\xa5\xe6\x9c\xac", "B789"},
  };
  for (const auto& c : cases) EXPECT_EQ(guess_type(c.title), c.type) << c.label;
  // A stray byte straight after "146" is no digit, so the name still counts as complete; a title
  // of stray bytes alone matches nothing.
  EXPECT_TRUE(speedbrakes_on_approach("BAe 146\xff"s + std::string(100'000, '\xc3'), std::nullopt));
  EXPECT_FALSE(speedbrakes_on_approach(std::string(100'000, '\xe2'), std::nullopt));
}

TEST(AircraftTypes, GuessTypeStaysRightPastTheCache) {
  // Far more titles than the cache holds, asked twice each.
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < 200; ++i) {
      // Found and unfound titles alternate, so an entry handed out for the wrong title would show
      // up, and an empty answer has to survive the cache as well. Each round asks 400 different
      // titles.
      EXPECT_EQ(guess_type("Boeing 737-800 livery " + std::to_string(i) + "X"), "B738");
      EXPECT_EQ(guess_type("Livery " + std::to_string(i) + " balloon"), std::nullopt);
    }
}

// The reference speed is rounded before 5 kt is added: 132.5 becomes 132 and then 137, whereas
// rounding the sum 137.5 would give 138. The two limits lie 20 and 25 kt above the result. Speeds
// from 80 to 200 are accepted with both ends included; otherwise the type's typical speed steps
// in, 140 for the A320. An unknown type uses a given speed but has no typical one, and no code at
// all gives nothing.
TEST(AircraftTypes, ApproachSpeeds) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::optional<std::string_view> code;
    std::optional<double> vref;
    std::optional<int> vapp, limit, touchdown;
  } cases[] = {
      {"A320", 132.5, 137, 157, 162},  // half to even
      {"A320", 133.5, 139, 159, 164},
      {"A320", 70.0, 140, 160, 165},  // out of range: typical speed
      {"a320", nan, 140, 160, 165},
      {"A320", 80.0, 85, 105, 110},
      {"A320", 200.0, 205, 225, 230},
      {"A320", 200.5, 140, 160, 165},
      {"ZZZZ", 120.0, 125, 145, 150},
      {"ZZZZ", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, 250.0, std::nullopt, std::nullopt, std::nullopt},
      {"MD11", std::nullopt, 165, 185, 190},
      {"DHC6", std::nullopt, 85, 105, 110},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vapp(c.code, c.vref), c.vapp);
    EXPECT_EQ(vapp_limit(c.code, c.vref), c.limit);
    EXPECT_EQ(touchdown_limit(c.code, c.vref), c.touchdown);
  }
}

// An empty result and the 11.0 default mean different things. B773 is known but has no lift-off
// limit, so it gives nothing there and 8.5 at touchdown; an empty or missing code falls back to
// 11.0.
TEST(AircraftTypes, TailPitch) {
  struct Case {
    std::string_view code;
    bool liftoff;
    std::optional<double> deg;
  } cases[] = {
      {"B738", true, 11.0},  {"B773", true, std::nullopt}, {"C172", true, 11.0},
      {"B744", true, 12.5},  {"B744", false, 11.0},        {"B773", false, 8.5},
      {"a319", false, 13.9}, {"A19N", true, 15.5},         {"A346", true, std::nullopt},
      {"", false, 11.0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tail_pitch(c.code, c.liftoff), c.deg) << c.code << " " << c.liftoff;
  EXPECT_EQ(tail_pitch(std::nullopt), 11.0);
}

TEST(AircraftTypes, FlapPlacards) {
  const std::vector<std::string> six = {"0", "1", "1+F", "2", "3", "FULL"};
  const std::vector<std::string> five = {"0", "1", "2", "3", "FULL"};
  // The index is read against the names passed in, so the same number can mean different settings:
  // index 2 is "1+F" on the six-name lever (230 kt) but "2" on the five-name one (200 kt).
  EXPECT_EQ(vfe("A320", 2, six), 230);
  EXPECT_EQ(vfe("A320", 1, six), 230);
  EXPECT_EQ(vfe("A320", 3, six), 200);
  EXPECT_EQ(vfe("A320", 5, six), 177);
  EXPECT_EQ(vfe("A320", 0, six), std::nullopt);
  EXPECT_EQ(vfe("A320", 2, Lever(kAirbusSix)), 230);
  EXPECT_EQ(vfe("A320", 2, five), 200);
  // Without names the type's own five-position lever applies, so 4 is the last valid index and 5
  // gives nothing.
  EXPECT_EQ(vfe("A320", 4), 177);
  EXPECT_EQ(vfe("A320", 5), std::nullopt);
  EXPECT_EQ(vfe("b738", 8), 162);
  EXPECT_EQ(vfe("C172", 1), std::nullopt);
  EXPECT_EQ(vfe("A320", std::nullopt, six), std::nullopt);
  EXPECT_EQ(vfe("A320", -1), std::nullopt);
  // The extreme indexes must be refused before any narrowing or arithmetic could turn them into a
  // valid position.
  EXPECT_EQ(vfe("A320", std::numeric_limits<std::int64_t>::max(), six), std::nullopt);
  EXPECT_EQ(vfe("A320", std::numeric_limits<std::int64_t>::min()), std::nullopt);
  EXPECT_EQ(vle("A320"), 280);
  EXPECT_EQ(vle("B744"), 320);
  EXPECT_EQ(vle("C172"), std::nullopt);
  EXPECT_EQ(vle(std::nullopt), std::nullopt);
}

TEST(AircraftTypes, FlapNames) {
  using V = std::vector<std::string>;
  const V five = {"0", "1", "2", "3", "FULL"};
  const V six = {"0", "1", "1+F", "2", "3", "FULL"};
  // The number is the highest lever index, not the count of names: 5 asks for six names and 4 for
  // five.
  EXPECT_EQ(names_of(flap_names("A320", 5)), six);
  EXPECT_EQ(names_of(flap_names("A320", 4)), five);
  EXPECT_EQ(flap_names("A320", 6), std::nullopt);
  EXPECT_EQ(names_of(flap_names("a320")), five);
  EXPECT_EQ(names_of(flap_names("C172", 3)), (V{"UP", "10", "20", "30"}));
  EXPECT_EQ(names_of(flap_names("MD11")), (V{"UP", "0/EXT", "T/O", "28", "35", "50"}));
  EXPECT_EQ(flap_names("B738", 5), std::nullopt);  // the six names are for Airbus levers only
  EXPECT_EQ(flap_names("A320", -1), std::nullopt);
  EXPECT_EQ(flap_names("A320", std::numeric_limits<std::int64_t>::max()), std::nullopt);
  EXPECT_EQ(flap_names("ZZZZ"), std::nullopt);
  EXPECT_EQ(flap_names(std::nullopt, 4), std::nullopt);
  // Judged by the names themselves, whether they come as strings or as a Lever.
  EXPECT_TRUE(is_airbus_six(six));
  EXPECT_FALSE(is_airbus_six(five));
  EXPECT_TRUE(is_airbus_six(Lever(kAirbusSix)));
}

// On five evenly spaced positions 0.26 lies at 0.26 × 4 = 1.04, near enough to 1, while 0.37 lies
// at 1.48, too far from either neighbour. Slight overshoot is forgiven (1.02 gives 4.08, so 4),
// but 1.2 gives 4.8 and is refused. Huge and non-finite ratios must be rejected before conversion
// to an integer.
TEST(AircraftTypes, LeverIndex) {
  const double inf = std::numeric_limits<double>::infinity();
  const Lever five(kAirbusFive);
  struct Case {
    std::optional<double> ratio;
    std::optional<int> index;
  } cases[] = {
      {0.26, 1},
      {0.37, std::nullopt},
      {0.0, 0},
      {1.0, 4},
      {1.02, 4},
      {-0.02, 0},
      {1.2, std::nullopt},
      {-0.5, std::nullopt},
      {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
      {inf, std::nullopt},
      {-inf, std::nullopt},
      {1e300, std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lever_index(five, c.ratio), c.index) << (c.ratio ? *c.ratio : -999);
  EXPECT_EQ(lever_index(std::vector<std::string>{"UP", "DN"}, 0.99), 1);
  // A lever with fewer than two positions has no travel to measure, so even 0.0 has no index.
  EXPECT_EQ(lever_index(std::vector<std::string>{"UP"}, 0.0), std::nullopt);
  EXPECT_EQ(lever_index(Lever{}, 0.0), std::nullopt);
}

TEST(AircraftTypes, AirbusConfig) {
  struct Case {
    std::optional<std::string_view> code;
    std::string_view label;
    std::optional<double> te;
    std::string result;
  } cases[] = {
      {"A321", "1", 0.08, "1+F"},
      {"A321", "1+F", 0.0, "1"},
      {"a320", "1", 0.05, "1"},
      {"B738", "1", 0.08, "1"},
      {"A320", "2", 0.5, "2"},
      {"A320", "1", std::nullopt, "1"},
      {"A320", "1+F", std::numeric_limits<double>::quiet_NaN(), "1+F"},
      {std::nullopt, "1", 0.3, "1"},
  };
  for (const auto& c : cases) EXPECT_EQ(airbus_config(c.code, c.label, c.te), c.result);
}

// Either the title or the code is enough: "RJ85" wins over a Cessna title. "Glider" in a title
// counts only while the code names no real type, so C172 cancels it but ZZZZ does not.
TEST(AircraftTypes, SpeedBrakesOnApproach) {
  struct Case {
    std::optional<std::string_view> title, code;
    bool result;
  } cases[] = {
      {"BAe 146-200", std::nullopt, true},
      {"Glider", "C172", false},  // a real type
      {"Cessna 172", "RJ85", true},
      {std::nullopt, " rj85 ", true},
      {"Avro   RJ100 Hamburg", std::nullopt, true},
      {"Avro RJ1000", std::nullopt, false},  // followed by a digit
      {"xbae 146", std::nullopt, false},     // no word boundary
      {"Glider", std::nullopt, true},
      {"Glider", "ZZZZ", true},
      {"", std::nullopt, false},
      {std::nullopt, std::nullopt, false},
      {"Airbus A320", "A320", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(speedbrakes_on_approach(c.title, c.code), c.result)
        << (c.title ? std::string(*c.title) : "<none>");
}

}  // namespace
}  // namespace acars::tracking
