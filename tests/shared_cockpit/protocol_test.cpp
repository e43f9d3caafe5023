/*
 * Pins the text form of the shared cockpit messages: what parse() accepts, repairs or drops, and
 * what dumps() writes. Most parse cases sit in one table, where each row is parsed, written out
 * again and compared as text, so a row checks both directions at once. Separate tests cover the
 * limits counted in characters, exact number and escape forms, and a full round trip. The last
 * tests cover mismatch(), which compares two Hello records, and the Profile key, a digest that
 * depends on the exact text of every tolerance.
 */
#include "acars/shared_cockpit/protocol.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "acars/common/crypto.hpp"

namespace acars::cockpit {
namespace {

// Thirteen entries, all within bounds, so that a row using it can fail only through its other
// fields. The whole numbers come back as reals, 1200 as 1200.0.
const std::string kPos13 = "[50.1,8.6,1200,2.5,-1,270,0,0,120,0,0,0,0]";

// A received text and what parse makes of it: the compact text of the cleaned
// record, or "" when it is dropped.
struct ParseRow {
  // Also becomes the name of the generated test, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  std::string text;
  std::string cleaned;
  // Limits the indices and the number of pairs in a set, and fixes the length of a full. Rows that
  // test these pass a small count of their own.
  std::size_t switches = kMaxSwitches;
};

class ParseTable : public ::testing::TestWithParam<ParseRow> {};

TEST_P(ParseTable, CleansOrDrops) {
  const ParseRow& row = GetParam();
  auto m = parse(row.text, row.switches);
  if (row.cleaned.empty()) {
    // dumps(*m) is evaluated only when the expectation fails, that is, when m holds a value; on a
    // pass the empty optional is not touched.
    EXPECT_FALSE(m.has_value()) << dumps(*m);
  } else {
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(dumps(*m), row.cleaned);
  }
}

// The rows separate two outcomes. Some bad fields are replaced and the message survives: a hello
// epoch of -1 or 2147483648 becomes 0, an unknown seat becomes "", a rate of 200 becomes null.
// Others drop the whole message: a latitude of 90.5, a set index equal to the switch count, a
// fifth direct candidate. A boolean counts as an integer in "n" and "v", but not as a reading or a
// user number. In SetTooManyPairs both indices are below 2, so only the third pair causes the
// drop.
INSTANTIATE_TEST_SUITE_P(
    Messages, ParseTable,
    ::testing::Values(
        ParseRow{"NotJson", "{\"t\":", ""}, ParseRow{"NotAnObject", "[1]", ""},
        ParseRow{"UnknownKind", R"({"t":"fly"})", ""},
        ParseRow{"UnwatchIsNotReceived", R"({"t":"unwatch","u":3})", ""},
        ParseRow{"PunchIsNotReceived", R"({"t":"punch","h":1})", ""},
        ParseRow{"ByeDropsExtras", R"({"t":"bye","why":"x","n":3})", R"({"t":"bye"})"},
        ParseRow{"SyncDropsExtras", R"({"t":"sync","x":[1]})", R"({"t":"sync"})"},
        ParseRow{
            "HelloKeptWhateverItsNonTextFields",
            R"({"t":"hello","v":"4","sim":"5","aircraft":null,"host":"pilot","e":2147483648})",
            R"({"t":"hello","v":0,"sim":"5","aircraft":"","version":"","profile":"","ofp":"","host":"","control":"","e":0})"},
        ParseRow{"HelloTextGivenAsZero", R"({"t":"hello","v":4,"sim":0,"e":7})", ""},
        ParseRow{"HelloTextGivenAsNumber", R"({"t":"hello","v":4,"aircraft":5,"e":7})", ""},
        ParseRow{"HelloTextGivenAsList", R"({"t":"hello","v":4,"ofp":["x"],"e":7})", ""},
        ParseRow{"HelloTextGivenAsObject", R"({"t":"hello","v":4,"profile":{},"e":7})", ""},
        ParseRow{
            "HelloEpochTrueBecomesZero", R"({"t":"hello","v":true,"e":true})",
            R"({"t":"hello","v":1,"sim":"","aircraft":"","version":"","profile":"","ofp":"","host":"","control":"","e":0})"},
        ParseRow{
            "HelloEpochNegativeBecomesZero",
            R"({"t":"hello","v":4,"host":"captain","control":"first_officer","e":-1})",
            R"({"t":"hello","v":4,"sim":"","aircraft":"","version":"","profile":"","ofp":"","host":"captain","control":"first_officer","e":0})"},
        ParseRow{"HelloTextGivenAsFalse", R"({"t":"hello","v":4,"version":false,"e":7})", ""},
        ParseRow{"RolesNeedSeats", R"({"t":"roles","n":1,"host":"x","control":"captain","e":2})",
                 ""},
        ParseRow{"Roles", R"({"t":"roles","n":1,"host":"captain","control":"captain","e":2})",
                 R"({"t":"roles","n":1,"host":"captain","control":"captain","e":2})"},
        ParseRow{"AskWhat", R"({"t":"ask","n":3,"what":"fly"})",
                 R"({"t":"ask","n":3,"what":"fly"})"},
        ParseRow{"AskUnknownWhat", R"({"t":"ask","n":3,"what":"seat"})", ""},
        ParseRow{"OfferIntegerWithFraction", R"({"t":"offer","n":3.0,"what":"host"})", ""},
        ParseRow{"NoTrueIsOne", R"({"t":"no","n":true})", R"({"t":"no","n":1})"},
        ParseRow{"SetEmpty", R"({"t":"set","i":[]})", R"({"t":"set","i":[]})"},
        ParseRow{"SetValuesBecomeReals", R"({"t":"set","i":[[0,1],[4,0.5]]})",
                 R"({"t":"set","i":[[0,1.0],[4,0.5]]})", 5},
        ParseRow{"SetIndexAtCountDropsAll", R"({"t":"set","i":[[0,1],[5,1]]})", "", 5},
        ParseRow{"SetBooleanValue", R"({"t":"set","i":[[0,true]]})", "", 5},
        ParseRow{"SetTooManyPairs", R"({"t":"set","i":[[0,1],[1,1],[0,2]]})", "", 2},
        ParseRow{"FullNullsKept", R"({"t":"full","v":[null,2,null],"e":5})",
                 R"({"t":"full","v":[null,2.0,null],"e":5})", 3},
        ParseRow{"FullOneShort", R"({"t":"full","v":[1,2],"e":5})", "", 3},
        ParseRow{
            "PosFlightOfSixIsNull",
            R"({"t":"pos","k":7,"ts":1.5,"p":)" + kPos13 + R"(,"f":[1,2,3,4,5,6]})",
            R"({"t":"pos","k":7,"ts":1.5,"p":[50.1,8.6,1200.0,2.5,-1.0,270.0,0.0,0.0,120.0,0.0,0.0,0.0,0.0],"f":null})"},
        ParseRow{"PosLatitudeOutOfBounds",
                 R"({"t":"pos","k":7,"ts":1.5,"p":[90.5,8.6,1200,2.5,-1,270,0,0,120,0,0,0,0]})",
                 ""},
        ParseRow{"PosNonFinite", R"({"t":"pos","k":7,"ts":NaN,"p":)" + kPos13 + "}", ""},
        ParseRow{"PosBooleanEntry",
                 R"({"t":"pos","k":7,"ts":1,"p":[50.1,8.6,1200,2.5,-1,270,0,0,120,0,0,0,true]})",
                 ""},
        ParseRow{"StWithoutFuel", R"({"t":"st","pl":[],"en":[]})", ""},
        ParseRow{
            "StBadRateIsNull",
            R"({"t":"st","fu":[100,null],"pl":[],"en":[1],"sr":200,"tm":[3600,12,2026]})",
            R"({"t":"st","fu":[100.0,null],"pl":[],"en":[1.0],"th":null,"tm":[3600.0,12.0,2026.0],"sr":null,"wx":null})"},
        ParseRow{"StEngineAboveOne", R"({"t":"st","fu":[],"pl":[],"en":[2]})", ""},
        ParseRow{"CtlBrakeBelowZero", R"({"t":"ctl","a":[0,0,0,0,0,0,0,-0.1,0]})", ""},
        ParseRow{"Ctl", R"({"t":"ctl","a":[0,0.5,0,1,1,-1,-1,0,1]})",
                 R"({"t":"ctl","a":[0.0,0.5,0.0,1.0,1.0,-1.0,-1.0,0.0,1.0]})"},
        ParseRow{"PauseEmptyListIsRunning", R"({"t":"pz","p":[]})", R"({"t":"pz","p":0})"},
        ParseRow{"PauseTextIsPaused", R"({"t":"pz","p":"yes"})", R"({"t":"pz","p":1})"},
        ParseRow{"PingNeedsInteger", R"({"t":"ping","k":"1"})", ""},
        ParseRow{"PeerOtherRoleIsEmpty", R"({"t":"peer","present":1,"name":"Sam","role":"pilot"})",
                 R"({"t":"peer","present":true,"name":"Sam","role":""})"},
        ParseRow{"WatchUserTrueDropped", R"({"t":"watch","u":true,"name":"Sam","present":true})",
                 ""},
        ParseRow{"WatchNameMustBeText", R"({"t":"watch","u":3,"name":5,"present":true})", ""},
        ParseRow{"DirectUpperCaseNonce",
                 R"({"t":"direct","k":"0123456789ABCDEF0123456789abcdef","c":[]})", ""},
        ParseRow{"DirectNoCandidates",
                 R"({"t":"direct","k":"0123456789abcdef0123456789abcdef","c":[]})",
                 R"({"t":"direct","k":"0123456789abcdef0123456789abcdef","c":[]})"},
        ParseRow{
            "DirectFiveCandidates",
            R"({"t":"direct","k":"0123456789abcdef0123456789abcdef","c":[["8.8.8.8",5000],["8.8.8.8",5001],["8.8.8.8",5002],["8.8.8.8",5003],["8.8.8.8",5004]]})",
            ""},
        ParseRow{"DirectShortNonce",
                 R"({"t":"direct","k":"0123456789abcdef0123456789abcde","c":[]})", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The padding sits in "x", a key the pz message does not have, so it counts towards the length
// without affecting the record.
TEST(Parse, CountsCharactersUpToTheLimit) {
  // A pz padded to exactly the limit with a two-byte character: characters count, not bytes.
  std::string head = R"({"t":"pz","p":1,"x":")";
  std::string tail = "\"}";
  // The 1 leaves room for the two-byte character, which counts once. Head, fill, that character
  // and tail then make exactly kMaxMessage characters.
  std::string fill(kMaxMessage - head.size() - tail.size() - 1, 'a');
  std::string at_limit = head + fill + "\xc3\xa9" + tail;
  ASSERT_EQ(at_limit.size(), kMaxMessage + 1);  // bytes
  EXPECT_TRUE(parse(at_limit).has_value());
  // One more "a" gives kMaxMessage + 1 characters, the shortest text that must be refused.
  std::string over = head + fill + "a\xc3\xa9" + tail;
  EXPECT_FALSE(parse(over).has_value());
}

TEST(Parse, CutsHelloTextsByCharacters) {
  std::string long_name;
  // 130 characters of two bytes each, 260 bytes in all, which is over the limit whichever way it
  // is counted.
  for (int i = 0; i < 130; ++i) long_name += "\xc3\xa9";
  auto m = parse(R"({"t":"hello","aircraft":")" + long_name + "\"}");
  ASSERT_TRUE(m.has_value());
  const auto& hello = std::get<Hello>(*m);
  // 240 bytes are 120 characters. A cut at 120 bytes would leave 60 characters, and a cut at an
  // odd byte would split one.
  EXPECT_EQ(hello.aircraft.size(), 240U);
  // The first escape must follow directly after the opening quote of "aircraft". This also shows
  // that missing fields are written with their defaults and that text outside ASCII goes out as
  // escapes.
  EXPECT_EQ(dumps(*m).find("\\u00e9"),
            std::string(R"({"t":"hello","v":0,"sim":"","aircraft":")").size());
}

TEST(Dumps, WritesGoldenForms) {
  // Reals keep a fraction even when whole (1200 becomes 1200.0), the integer k does not, and the
  // absent flight record is written as null rather than left out.
  Pos pos{12, 1700000000.125, {50.1, 8.6, 1200, 2.5, -1, 270, 0, 0, 120, 0, 0, 0, 1}, std::nullopt};
  EXPECT_EQ(
      dumps(pos),
      R"({"t":"pos","k":12,"ts":1700000000.125,"p":[50.1,8.6,1200.0,2.5,-1.0,270.0,0.0,0.0,120.0,0.0,0.0,0.0,1.0],"f":null})");
  // The second symbol lies above U+FFFF, so its four UTF-8 bytes become a pair of surrogate
  // escapes, while the two-byte letter needs just one escape.
  EXPECT_EQ(dumps(Peer{true, "Zo\xc3\xab \xf0\x9f\x9b\xa9", Seat::kFirstOfficer}),
            R"({"t":"peer","present":true,"name":"Zo\u00eb \ud83d\udee9","role":"first_officer"})");
  // Very small and very large reals use an exponent with a sign and at least two digits, and no
  // ".0" is added: 1e-05 and 1e+16.
  EXPECT_EQ(dumps(Set{{{3, 1e-05}, {4, 1e16}}}), R"({"t":"set","i":[[3,1e-05],[4,1e+16]]})");
  EXPECT_EQ(dumps(DirectOffer{"0123456789abcdef0123456789abcdef", {{"203.0.113.9", 40000}}}),
            R"({"t":"direct","k":"0123456789abcdef0123456789abcdef","c":[["203.0.113.9",40000]]})");
}

TEST(Dumps, ReadsBackToTheSameRecord) {
  // Every optional field is filled, and one tank is left empty to show that a null inside a list
  // survives. All values lie within the bounds parse() enforces, since otherwise a field would
  // come back as null and the records would differ.
  St st{{100.5, std::nullopt},
        {80},
        {1, 0},
        std::vector<Slot>{0.25},
        std::array<double, 3>{3600, 12, 2026},
        4.0,
        std::array<double, 3>{1013.25, 270, 15}};
  auto back = parse(dumps(st));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(std::get<St>(*back), st);
}

TEST(Mismatch, NamesTheReasonsInOrder) {
  Hello own{4, "msfs", "A320", "1", "abc", "OFP1", Seat::kCaptain, Seat::kCaptain, 1};
  Hello other = own;
  EXPECT_TRUE(mismatch(own, other).empty());
  // Both the aircraft and its version differ, but only the aircraft is named: versions of two
  // different aircraft say nothing useful when compared.
  other.aircraft = "A321";
  other.version = "2";
  EXPECT_EQ(mismatch(own, other), std::vector<std::string>{"aircraft"});
  // Starting again from a copy makes the aircraft equal once more, which is what lets the version
  // difference be reported this time.
  other = own;
  other.version = "2";
  other.v = 3;
  other.sim = "xplane";
  other.profile = "abd";
  other.ofp = "OFP2";
  // The reasons come in a fixed order that does not depend on the order of the assignments above;
  // the simulator is named before the aircraft version.
  EXPECT_EQ(mismatch(own, other),
            (std::vector<std::string>{"ACARS version", "simulator", "aircraft version",
                                      "switch list", "flight plan"}));
  other = own;
  // An empty flight plan on one side is not a difference; only two plans that are both given and
  // unlike count.
  other.ofp = "";
  EXPECT_TRUE(mismatch(own, other).empty());
}

TEST(ProfileKey, EmptyListDigestsTheAircraftAndOneLineFeed) {
  Profile p("msfs:A320", {});
  // The key is the first 16 hex digits of the SHA-256, that is, 8 of its 32 bytes. The line feed
  // after the aircraft stays even when no item follows it.
  EXPECT_EQ(p.key(), hex_encode(sha256("msfs:A320\n")).substr(0, 16));
}

TEST(ProfileKey, DigestsNamesAndToleranceTexts) {
  // The two differ only in the last flag, which decides whether the tolerance is written as "10"
  // or as "10.0".
  Item whole{"ALT", "Altitude", 10, true};
  Item real{"ALT", "Altitude", 10, false};
  Item tiny{"FLAPS", "", 0.00001, false};
  Profile a("xplane:C172", {whole, tiny});
  // Each item adds a line of its name, a bar and its tolerance, with no line feed after the last.
  // The label "Altitude" is not digested, so changing a label keeps the key.
  EXPECT_EQ(a.key(), hex_encode(sha256("xplane:C172\nALT|10\nFLAPS|1e-05")).substr(0, 16));
  // Equal numbers are not enough: "ALT|10" and "ALT|10.0" are different texts and so give
  // different keys. Any change to how tolerances are written therefore changes the keys.
  EXPECT_NE(a.key(), Profile("xplane:C172", {real, tiny}).key());
  EXPECT_EQ(tolerance_text(real), "10.0");
  // With the flag left out, the item counts as real, so zero is written as "0.0" and not "0".
  EXPECT_EQ(tolerance_text(Item{"x", "", 0.0}), "0.0");
  EXPECT_EQ(tolerance_text(Item{"x", "", 0.02}), "0.02");
  EXPECT_EQ(tolerance_text(Item{"x", "", 1e16}), "1e+16");
}

}  // namespace
}  // namespace acars::cockpit
