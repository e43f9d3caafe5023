/*
 * Checks how broken readings are mended, blanked or refused, from single JSON numbers up to
 * snapshots, reports and whole PIREPs, and how the locations in an error answer lead to the items
 * to leave out. Many tests are tables of cases run in one loop, with the case name traced so that
 * a failure tells which row broke. Snapshot tests damage one good sample, and the repair tests cut
 * pieces out of one well-formed PIREP whose list items carry their own index. Several tests also
 * compare the caller's input afterwards, since cleaning and repairing must work on a copy.
 */
#include "acars/tracking/readings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "acars/common/errors.hpp"
#include "acars/common/json.hpp"
#include "tests/tracking/non_finite.hpp"

namespace acars::tracking {
namespace {

using testing::kInf;
using testing::kNaN;

// All required readings are finite here, so whatever a test breaks is the sole reason for the
// outcome. `ias_kt` and `oat_c` are set as well, which lets a test see them become unreported;
// `agl_ft`, `pitch_deg` and `n1` start out absent.
Snapshot cruising() {
  return Snapshot{.t = 100,
                  .lat = 50.1,
                  .lon = 8.6,
                  .altitude_ft = 35000,
                  .groundspeed_kt = 450,
                  .heading = 270,
                  .vs_fpm = 0,
                  .on_ground = false,
                  .fuel_kg = 8000,
                  .engines_running = true,
                  .parking_brake = false,
                  .ias_kt = 280,
                  .oat_c = -50};
}

// A record in, the record expected out.
struct JsonCase {
  const char* name;
  Json input;
  Json expected;
};

// The body of a 422 answer naming `locs`.
Json refusal(const Json& locs) {
  // Starts as an array so that an empty `locs` still gives `{"detail": []}`, the answer without
  // locations that the repair tests need. Each location becomes one entry, in the order given.
  Json detail = Json::array();
  for (const Json& loc : locs) {
    detail.push_back(
        {{"loc", loc}, {"msg", "Input should be a finite number"}, {"type", "finite_number"}});
  }
  return Json{{"detail", detail}};
}

// ---- finite and rnd ----

TEST(ReadingsFinite, OnlyFiniteNumbersCount) {
  // `value` is JSON, not a double, because the question covers types too: a flag, a text and a
  // list have to be told apart from numbers.
  struct Case {
    Json value;
    bool finite;
  };
  // The unsigned row is 2^63, one more than a signed 64-bit integer can hold, so a check that
  // looks at signed integers alone would miss it. Flags count as no number, and the text "1" is
  // not parsed into one.
  const std::vector<Case> cases = {
      {1, true},
      {-2.5, true},
      {Json(std::uint64_t{1} << 63), true},
      {kNaN, false},
      {kInf, false},
      {-kInf, false},
      {true, false},
      {false, false},
      {"1", false},
      {nullptr, false},
      {Json::array({1}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(finite(c.value), c.finite) << c.value.dump();
  EXPECT_TRUE(finite(0.0));
  EXPECT_FALSE(finite(kNaN));
}

TEST(ReadingsRnd, HalvesToEvenAndWholeAtZeroDigits) {
  struct Case {
    Json value;
    int digits;
    Json expected;
  };
  // Ties go to the even neighbour: 2.5 gives 2, 3.5 gives 4, and 1250 at -2 digits is 12.5
  // hundreds, hence 1200. 2.675 is no tie, since the nearest double lies slightly below it, so it
  // gives 2.67; 0.125 is exact and does tie, to 0.12. Whatever is not a finite number gives null.
  const std::vector<Case> cases = {
      {2.5, 0, 2},        {3.5, 0, 4},           {-2.5, 0, -2},
      {0.125, 2, 0.12},   {2.675, 2, 2.67},      {12.34567, 4, 12.3457},
      {7, 2, 7},          {1250.0, -2, 1200},    {1350, -2, 1400},
      {kNaN, 0, nullptr}, {kInf, 2, nullptr},    {true, 0, nullptr},
      {"3", 0, nullptr},  {nullptr, 0, nullptr},
  };
  for (const Case& c : cases) {
    const Json r = rnd(c.value, c.digits);
    EXPECT_EQ(r, c.expected) << c.value.dump() << " at " << c.digits;
    // JSON numbers compare by value, so 2 equals 2.0 and the check above can't tell them apart.
    // The written text would differ, so the integer type is checked separately for zero and
    // negative digits.
    if (c.digits <= 0 && !c.expected.is_null()) {
      EXPECT_TRUE(r.is_number_integer()) << r.dump();
    }
  }
  // Without a digits argument the result is rounded at zero digits and is therefore an integer,
  // not 2.0. An absent optional gives null just as a NaN does, and a present one is rounded like a
  // plain number.
  EXPECT_TRUE(rnd(2.5).is_number_integer());
  EXPECT_EQ(rnd(std::optional<double>{}), Json(nullptr));
  EXPECT_EQ(rnd(std::optional<double>{0.125}, 2), Json(0.12));
  // Far beyond int64 the value stays a (whole) real instead of overflowing.
  EXPECT_EQ(rnd(1e300), Json(1e300));
}

// ---- usable ----

TEST(ReadingsUsable, MendsOrRefusesSamples) {
  // `change` damages a fresh cruising sample, `last` is the sample before it, if there was one,
  // and `check` judges the result. The check is a function because some rows expect a refusal and
  // others look at several fields.
  struct Case {
    const char* name;
    std::function<void(Snapshot&)> change;
    std::optional<Snapshot> last;
    std::function<void(const std::optional<Snapshot>&)> check;
  };
  // Fuel, ground speed and vertical speed differ from those of `cruising`, so a value taken from
  // here is recognisable. The heading is the same 270 in both, which still proves the carry
  // because the rows concerned overwrite the new heading with NaN first.
  Snapshot before = cruising();
  before.heading = 270;
  before.fuel_kg = 7990;
  before.groundspeed_kt = 449;
  before.vs_fpm = -300;
  // A last sample that is itself broken has nothing to lend: with a NaN heading on both sides the
  // new sample is refused instead of passing the NaN on.
  Snapshot before_nan_heading = before;
  before_nan_heading.heading = kNaN;
  auto refused = [](const std::optional<Snapshot>& r) { EXPECT_FALSE(r.has_value()); };

  // Three groups of readings behave differently. Heading, ground speed, vertical speed and fuel
  // are borrowed from the last sample; time, position and altitude can't be borrowed, so a bad one
  // refuses the sample; optional readings are just cleared.
  const std::vector<Case> cases = {
      {"NaN heading takes the last heading", [](Snapshot& s) { s.heading = kNaN; }, before,
       [](const std::optional<Snapshot>& r) {
         // An ASSERT leaves the lambda at once, which keeps the lines below from reading an empty
         // optional. The loop over the cases still goes on.
         ASSERT_TRUE(r);
         EXPECT_EQ(r->heading, 270);
         EXPECT_EQ(r->fuel_kg, 8000);  // finite carried readings stay their own
       }},
      {"NaN heading on the first sample", [](Snapshot& s) { s.heading = kNaN; }, std::nullopt,
       refused},
      {"NaN heading when the last had none either", [](Snapshot& s) { s.heading = kNaN; },
       before_nan_heading, refused},
      {"every carried reading taken from the last",
       [](Snapshot& s) {
         // Infinity of either sign is treated like NaN, and all three readings are replaced in the
         // same call.
         s.groundspeed_kt = kInf;
         s.vs_fpm = kNaN;
         s.fuel_kg = -kInf;
       },
       before,
       [](const std::optional<Snapshot>& r) {
         ASSERT_TRUE(r);
         EXPECT_EQ(r->groundspeed_kt, 449);
         EXPECT_EQ(r->vs_fpm, -300);
         EXPECT_EQ(r->fuel_kg, 7990);
       }},
      {"NaN latitude whatever the last holds", [](Snapshot& s) { s.lat = kNaN; }, before, refused},
      {"infinite longitude", [](Snapshot& s) { s.lon = kInf; }, before, refused},
      {"NaN altitude", [](Snapshot& s) { s.altitude_ft = kNaN; }, before, refused},
      {"NaN sample time", [](Snapshot& s) { s.t = kNaN; }, before, refused},
      {"NaN ias and infinite oat become not reported, NaN inside n1 stays",
       [](Snapshot& s) {
         // There is no last sample in this row, yet the result is accepted: clearing an optional
         // reading needs nothing to borrow from. `pitch_deg` is finite and stays, which shows that
         // the clearing goes field by field.
         s.ias_kt = kNaN;
         s.oat_c = kInf;
         s.agl_ft = -kInf;
         s.pitch_deg = 2.5;
         s.n1 = std::vector<double>{85.0, kNaN};
       },
       std::nullopt,
       [](const std::optional<Snapshot>& r) {
         ASSERT_TRUE(r);
         EXPECT_FALSE(r->ias_kt.has_value());
         EXPECT_FALSE(r->oat_c.has_value());
         EXPECT_FALSE(r->agl_ft.has_value());
         EXPECT_EQ(r->pitch_deg, 2.5);
         ASSERT_TRUE(r->n1);
         ASSERT_EQ(r->n1->size(), 2u);
         // NaN compares unequal to itself, so the kept entry has to be tested with `isnan`.
         EXPECT_TRUE(std::isnan((*r->n1)[1]));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Snapshot s = cruising();
    c.change(s);
    c.check(usable(s, c.last));
  }
}

TEST(ReadingsUsable, NoSampleGivesNothing) {
  // A good last sample is not a substitute for a missing new one; it can lend readings but doesn't
  // become the result.
  EXPECT_FALSE(usable(std::nullopt, cruising()).has_value());
}

TEST(ReadingsUsable, UnchangedSampleComesBackItselfNotACopy) {
  std::optional<Snapshot> s = cruising();
  // Longer than any small-string buffer, so a copy would own new storage.
  s->aircraft_title = std::string(100, 'A');
  const Snapshot expected = *s;
  // Taken before the move, because the address is the evidence: comparing with `expected` would
  // pass for a copy as well, while the same address means the text's buffer was handed through.
  const char* storage = s->aircraft_title->data();
  auto r = usable(std::move(s), std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, expected);
  EXPECT_EQ(r->aircraft_title->data(), storage);
}

TEST(ReadingsUsable, MendingLeavesTheCallersSampleAlone) {
  Snapshot s = cruising();
  // One reading that gets borrowed and one that gets cleared are broken together, so writing to
  // the caller's sample on either path would show up below. `s` is passed without a move for the
  // same reason.
  s.heading = kNaN;
  s.ias_kt = kNaN;
  auto r = usable(s, cruising());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->heading, 270);
  EXPECT_TRUE(std::isnan(s.heading));
  ASSERT_TRUE(s.ias_kt);
  EXPECT_TRUE(std::isnan(*s.ias_kt));
}

// ---- clean_report ----

TEST(ReadingsCleanReport, BlanksValuesOutsideTheLimits) {
  // Out of range means null for the table's keys, with ground speed as the exception: a negative
  // one becomes 0. The bounds themselves pass, so -20000 fpm and 1000 kt stay while 20000.5 and
  // 1000.01 go. Keys the table does not list pass whatever they hold, even a NaN heading.
  const std::vector<JsonCase> cases = {
      {"the listed case",
       {{"lat", 50.0}, {"vs_fpm", 25000}, {"ias_kt", -3}, {"groundspeed_kt", -1}},
       {{"lat", 50.0}, {"vs_fpm", nullptr}, {"ias_kt", nullptr}, {"groundspeed_kt", 0}}},
      {"limits are inclusive",
       {{"vs_fpm", -20000}, {"ias_kt", 1000}, {"fuel_kg", 0}},
       {{"vs_fpm", -20000}, {"ias_kt", 1000}, {"fuel_kg", 0}}},
      {"just past the limits",
       {{"vs_fpm", 20000.5}, {"ias_kt", 1000.01}, {"fuel_kg", 1000001}},
       {{"vs_fpm", nullptr}, {"ias_kt", nullptr}, {"fuel_kg", nullptr}}},
      {"non-numbers and non-finite become null",
       {{"vs_fpm", true}, {"ias_kt", "250"}, {"fuel_kg", kNaN}},
       {{"vs_fpm", nullptr}, {"ias_kt", nullptr}, {"fuel_kg", nullptr}}},
      {"keys outside the table pass, missing keys stay missing",
       {{"altitude_ft", 9e9}, {"phase", "cruise"}, {"groundspeed_kt", 3.5}, {"heading", kNaN}},
       {{"altitude_ft", 9e9}, {"phase", "cruise"}, {"groundspeed_kt", 3.5}, {"heading", kNaN}}},
      {"a non-finite ground speed is left alone",
       {{"groundspeed_kt", -kInf}},
       {{"groundspeed_kt", -kInf}}},
      {"not an object", Json::array({1, 2}), Json::array({1, 2})},
  };
  for (const JsonCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Compared as text: NaN never equals itself.
    EXPECT_EQ(to_text(clean_report(c.input)), to_text(c.expected));
  }
}

// ---- clean_pirep ----

TEST(ReadingsCleanPirep, TrackPoints) {
  // Six entries go in and two come out. A point without a finite `lat` and `lon` is dropped whole,
  // as is an entry that is no object, since a point without a place is of no use in a track. Bad
  // values in a point that has its place cost it just those values.
  const Json pirep = {{"track", Json::array({
                                    {{"lat", nullptr}, {"lon", 8.0}},
                                    {{"lat", 50.0}, {"lon", 8.0}, {"flaps", 1.2}, {"gear", 1}},
                                    "not a point",
                                    {{"lat", 50.1}, {"lon", kNaN}},
                                    {{"lon", 8.2}},
                                    {{"lat", 50.3},
                                     {"lon", 8.3},
                                     {"vs_fpm", -30000},
                                     {"agl_ft", -2001},
                                     {"pitch", 91},
                                     {"bank", -180},
                                     {"groundspeed_kt", -0.5}},
                                })}};
  // Keys are kept with null, not removed: 1.2 for `flaps`, -2001 for `agl_ft` and 91 for `pitch`
  // are out of range, while a `bank` of -180 is still in. The -30000 fpm stays, because the
  // vertical speed limit of a report is not applied to track points.
  const Json expected = {
      {"track", Json::array({
                    {{"lat", 50.0}, {"lon", 8.0}, {"flaps", nullptr}, {"gear", 1}},
                    {{"lat", 50.3},
                     {"lon", 8.3},
                     {"vs_fpm", -30000},
                     {"agl_ft", nullptr},
                     {"pitch", nullptr},
                     {"bank", -180},
                     {"groundspeed_kt", 0}},
                })}};
  EXPECT_EQ(clean_pirep(pirep), expected);
}

TEST(ReadingsCleanPirep, TouchdownsFuelAndLandingRate) {
  // Vertical speeds at touchdown are clamped, not blanked, so -25000 becomes -20000, and then made
  // whole with halves to even: -123.5 gives -124 and -122.5 gives -122. The bare 7 is no object
  // and is dropped. Fuel amounts and weights have separate ceilings: 1500000 is blanked for `in`
  // but passes for `weight_on`. A `burn` of -5 is left as it is.
  const std::vector<JsonCase> cases = {
      {"touchdown rate clamped and whole, limits blank",
       {{"touchdowns", Json::array({{{"vs_fpm", -25000}, {"g", 11}, {"speed_kt", 140}},
                                    {{"vs_fpm", -123.5}, {"pitch", 4.5}, {"bank", 181}},
                                    {{"vs_fpm", -122.5}},
                                    7})}},
       {{"touchdowns", Json::array({{{"vs_fpm", -20000}, {"g", nullptr}, {"speed_kt", 140}},
                                    {{"vs_fpm", -124}, {"pitch", 4.5}, {"bank", nullptr}},
                                    {{"vs_fpm", -122}}})}}},
      {"landing rate", {{"landing_rate_fpm", -25000.6}}, {{"landing_rate_fpm", -20000}}},
      {"landing rate rounded", {{"landing_rate_fpm", -180.5}}, {{"landing_rate_fpm", -180}}},
      {"landing rate that is text passes",
       {{"landing_rate_fpm", "x"}},
       {{"landing_rate_fpm", "x"}}},
      {"fuel",
       {{"fuel",
         {{"out", -1},
          {"off", 1000000},
          {"in", 1500000},
          {"weight_on", 1500000},
          {"weight_off", 2000001},
          {"burn", -5}}}},
       {{"fuel",
         {{"out", nullptr},
          {"off", 1000000},
          {"in", nullptr},
          {"weight_on", 1500000},
          {"weight_off", nullptr},
          {"burn", -5}}}}},
      {"setup and telemetry pass unchanged",
       {{"setup", {{"vs_fpm", 99999}}},
        {"telemetry", {{"fuel_kg", -4}}},
        {"fuel", "none"},
        {"track", "none"}},
       {{"setup", {{"vs_fpm", 99999}}},
        {"telemetry", {{"fuel_kg", -4}}},
        {"fuel", "none"},
        {"track", "none"}}},
      {"not an object", "pirep", "pirep"},
  };
  for (const JsonCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clean_pirep(c.input), c.expected);
  }
}

TEST(ReadingsCleanPirep, LeavesTheCallersRecordAlone) {
  const Json pirep = {{"track", Json::array({{{"lat", nullptr}, {"lon", 1.0}}})},
                      {"landing_rate_fpm", -30000}};
  // `mine` is handed over as a named object and compared with the constant `pirep` afterwards. The
  // record holds a point that gets dropped and a rate that gets clamped, so editing in place would
  // change it in two spots.
  Json mine = pirep;
  static_cast<void>(clean_pirep(mine));
  EXPECT_EQ(mine, pirep);
}

// ---- refused_items and names_events ----

TEST(ReadingsRefusedItems, ReadsTheLocationsOfTheAnswer) {
  // Each answer is read by two functions: `items` is what `refused_items` finds for `list`, and
  // `events` is what `names_events` says about the same body.
  struct Case {
    const char* name;
    Json body;
    std::string list;
    std::vector<std::int64_t> items;
    bool events;
  };
  auto detail = [](const Json& locs) {
    Json d = Json::array();
    for (const Json& l : locs) d.push_back({{"loc", l}, {"msg", "bad"}, {"type", "value_error"}});
    return Json{{"detail", d}};
  };
  // A location counts when it reads body, the list name, then an integer; "1", 1.0 and true are
  // not taken as an index. Indexes come back in the order of the answer, 3 before 0, not sorted.
  // `names_events` also sees events nested inside a position, and an answer of another shape gives
  // an empty list instead of an error.
  const std::vector<Case> cases = {
      {"positions by index",
       detail(Json::array({Json::array({"body", "positions", 3, "vs_fpm"}),
                           Json::array({"body", "positions", 0})})),
       "positions",
       {3, 0},
       false},
      {"events of one position",
       detail(Json::array({Json::array({"body", "positions", 2, "events", 0, "text"})})),
       "positions",
       {2},
       true},
      {"events of a single report",
       detail(Json::array({Json::array({"body", "events", 4})})),
       "positions",
       {},
       true},
      {"another list name",
       detail(
           Json::array({Json::array({"body", "events", 4}), Json::array({"body", "events", 9})})),
       "events",
       {4, 9},
       true},
      {"not under body, not whole, a flag, too short",
       detail(Json::array(
           {Json::array({"query", "positions", 1}), Json::array({"body", "positions", "1"}),
            Json::array({"body", "positions", 1.0}), Json::array({"body", "positions", true}),
            Json::array({"body", "positions"})})),
       "positions",
       {},
       false},
      {"entries that are no objects or lack a loc list",
       {{"detail", Json::array({"text",
                                {{"loc", "body"}},
                                {{"msg", "x"}},
                                {{"loc", Json::array({"body", "positions", 5})}}})}},
       "positions",
       {5},
       false},
      {"a text detail", {{"detail", "positions 3 events is bad"}}, "positions", {}, false},
      {"no detail", Json::object(), "positions", {}, false},
      {"not an object", Json::array({Json::array({"body", "events", 1})}), "events", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json& error = c.body;
    EXPECT_EQ(refused_items(error, c.list), c.items);
    EXPECT_EQ(names_events(error), c.events);
  }
  // The list name defaults to the batch of positions.
  EXPECT_EQ(refused_items(refusal(Json::array({Json::array({"body", "positions", 7, "lat"})}))),
            std::vector<std::int64_t>{7});
}

// ---- repair_pirep ----

Json sent_pirep() {
  // Each track point holds its index in `i` and each event in `t`, so after a repair the survivors
  // tell which items were removed, not merely how many.
  Json track = Json::array();
  for (int i = 0; i < 20; ++i) track.push_back({{"lat", 50.0 + i / 100.0}, {"lon", 8.0}, {"i", i}});
  Json events = Json::array();
  for (int i = 0; i < 10; ++i) events.push_back({{"t", i}, {"text", "event " + std::to_string(i)}});
  return {{"booking_id", 42},
          {"landing_rate_fpm", -180},
          {"fuel", {{"out", 5000}, {"off", 4800}, {"on", 2100}, {"in", 2000}}},
          {"track", track},
          {"events", events},
          {"telemetry",
           {{"data", {{"x", 1}}},
            {"samples", Json::array({{{"a", 1}, {"b", 2}}, {{"a", 3}, {"b", 4}}})}}},
          {"setup", {{"readings", {{"missing", Json::array()}}}}}};
}

// The `i` members left in a list, to see which items went.
std::vector<int> left(const Json& list, const char* key) {
  std::vector<int> out;
  // `at` throws when an item has lost its key, so damage to an item that should have stayed whole
  // fails the test too.
  for (const Json& item : list) out.push_back(item.at(key).get<int>());
  return out;
}

TEST(ReadingsRepairPirep, RealValidationErrorRemovesTrackPointAndFuelValue) {
  // The two locations are treated differently: `track`, 12, `lat` takes out the whole point 12,
  // because a point without a latitude is of no use, whereas `fuel`, `out` removes that one key
  // and leaves the other fuel values.
  const Json body = parse_json(
      R"({"detail":[{"loc":["body","track",12,"lat"],"msg":"Input should be a finite number","type":"finite_number"},)"
      R"({"loc":["body","fuel","out"],"msg":"Input should be greater than or equal to 0","type":"greater_than_equal"}]})");
  const Json& error = body;
  const Json pirep = sent_pirep();
  auto repaired = repair_pirep(pirep, error);
  ASSERT_TRUE(repaired);
  std::vector<int> expected;
  for (int i = 0; i < 20; ++i) {
    if (i != 12) expected.push_back(i);
  }
  EXPECT_EQ(left(repaired->at("track"), "i"), expected);
  EXPECT_FALSE(repaired->at("fuel").contains("out"));
  EXPECT_EQ(repaired->at("fuel").at("off"), 4800);
  // Everything else is as sent, and the caller's PIREP is untouched.
  Json rest = *repaired;
  rest.erase("track");
  rest.erase("fuel");
  Json sent_rest = pirep;
  sent_rest.erase("track");
  sent_rest.erase("fuel");
  EXPECT_EQ(rest, sent_rest);
  // `sent_pirep` builds an equal record on each call, so a fresh one serves as the reference for
  // what the caller passed in.
  EXPECT_EQ(pirep, sent_pirep());
}

TEST(ReadingsRepairPirep, RemovesSeveralItemsByTheirIndexesAsSent) {
  const Json error = refusal(Json::array({
      Json::array({"body", "events", 3}),
      Json::array({"body", "events", 7, "text"}),
      Json::array({"body", "events", 4}),
      Json::array({"body", "track", 0, "lon"}),
      Json::array({"body", "track", 19}),
      Json::array({"body", "track", 18, "lat"}),
  }));
  // The indexes refer to the lists as they were sent. Removing event 3 first would move event 7 to
  // place 6, so a removal one by one in the order of the answer would hit the wrong items.
  // Expected gone are events 3, 4 and 7 and points 0, 18 and 19, whether the location names the
  // item or something inside it.
  auto repaired = repair_pirep(sent_pirep(), error);
  ASSERT_TRUE(repaired);
  EXPECT_EQ(left(repaired->at("events"), "t"), (std::vector<int>{0, 1, 2, 5, 6, 8, 9}));
  std::vector<int> track;
  for (int i = 1; i < 18; ++i) track.push_back(i);
  EXPECT_EQ(left(repaired->at("track"), "i"), track);
}

TEST(ReadingsRepairPirep, GivesNothingWhenTheAnswerCannotBeApplied) {
  struct Case {
    const char* name;
    Json locs;
  };
  // A repair is all or nothing: the first row names two places that exist and one that does not,
  // and the good two are not applied alone. An index must lie in the list, so 10 fails for ten
  // events and 2 for two samples. A location that ends in an index is refused for the nested
  // `samples`, though it works for `track` and `events`.
  const std::vector<Case> cases = {
      {"a place the PIREP does not have",
       Json::array({Json::array({"body", "track", 12, "lat"}), Json::array({"body", "fuel", "out"}),
                    Json::array({"body", "telemetry", "data", "nope"})})},
      {"an unknown top-level key", Json::array({Json::array({"body", "weather", "wind"})})},
      {"a list index past the list as sent", Json::array({Json::array({"body", "events", 10})})},
      {"a negative list index", Json::array({Json::array({"body", "events", -1, "text"})})},
      {"a nested index past its list",
       Json::array({Json::array({"body", "telemetry", "samples", 2, "a"})})},
      {"a name step into a list",
       Json::array({Json::array({"body", "telemetry", "samples", "a", "b"})})},
      {"a last step that is an index",
       Json::array({Json::array({"body", "telemetry", "samples", 1})})},
      {"a step below a plain value", Json::array({Json::array({"body", "fuel", "out", "kg"})})},
      {"a key step into a plain value", Json::array({Json::array({"body", "booking_id", "x"})})},
      {"only top-level values", Json::array({Json::array({"body", "landing_rate_fpm"})})},
      {"not under body", Json::array({Json::array({"query", "fuel", "out"})})},
      {"no locations", Json::array()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(repair_pirep(sent_pirep(), refusal(c.locs)).has_value());
  }
  // These answers hold no usable location at all: a text as detail, then a null body. The last
  // check turns it round, with a good location but a PIREP that is a list and so has no `fuel` to
  // look into.
  EXPECT_FALSE(repair_pirep(sent_pirep(), Json{{"detail", "value is not valid"}}).has_value());
  EXPECT_FALSE(repair_pirep(sent_pirep(), Json()).has_value());
  EXPECT_FALSE(
      repair_pirep(Json::array(), refusal(Json::array({Json::array({"body", "fuel", "out"})})))
          .has_value());
}

TEST(ReadingsRepairPirep, NestedValuesAndRepeatedLocations) {
  // One place named twice (two broken rules), a value inside a nested list item, and a
  // top-level value that is left for the crew centre to judge.
  const Json error = refusal(Json::array({
      Json::array({"body", "fuel", "out"}),
      Json::array({"body", "fuel", "out"}),
      Json::array({"body", "telemetry", "samples", 1, "b"}),
      Json::array({"body", "landing_rate_fpm"}),
  }));
  // The second `fuel`, `out` finds its key already gone, which must not be mistaken for a place
  // the PIREP lacks, or the whole repair would be given up.
  auto repaired = repair_pirep(sent_pirep(), error);
  ASSERT_TRUE(repaired);
  EXPECT_FALSE(repaired->at("fuel").contains("out"));
  // Only the named key leaves the second sample; the sample itself stays in the list, unlike a
  // track point or an event.
  EXPECT_EQ(repaired->at("telemetry").at("samples"),
            Json::array({{{"a", 1}, {"b", 2}}, {{"a", 3}}}));
  // A top-level value is skipped here without spoiling the other removals. When it is the sole
  // location, nothing gets removed and the repair gives nothing, as the table above shows.
  EXPECT_EQ(repaired->at("landing_rate_fpm"), -180);
  EXPECT_EQ(repaired->at("track").size(), 20u);
}

}  // namespace
}  // namespace acars::tracking
