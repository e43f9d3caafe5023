/*
 * Exercises Booking, which keeps the crew centre's JSON record whole and reads typed fields out of
 * it. One large record goes through the round trip and the field reading, then small records
 * isolate the rule of each field. A bad value empties its own field and leaves the rest of the
 * booking usable, and it stays untouched in the kept record. The booking id gets separate tests
 * because it has two forms: the value as it came and the whole number read from it.
 */
#include "acars/tracking/booking.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>

namespace acars::tracking {
namespace {

// A record the crew centre could send: keys out of alphabetical order, reals with and
// without fractions, a big whole number, non-ASCII text and fields the program never reads.
constexpr const char* kRecord =
    R"({"id": 18446744073709551615, "flight_number": "NVA 12", "zeta": [1.0, 1e-05, 1e+16, -0.0], )"
    R"("departure": {"icao": "EFHK", "lat": 60.3172, "lon": 24.9633, "elevation_ft": 179.0, )"
    R"("runways": [{"lat": 60.3, "lon": 24.9, "heading": -30, "elevation_ft": 150}, "x", )"
    R"({"lat": 91, "lon": 24.9, "heading": 40}, {"lat": 60.3, "lon": 24.9}]}, )"
    R"("arrival": {"icao": "ESSA", "lat": 59.6519, "lon": 17.9186, "name": "Arlanda \u00e5"}, )"
    R"("aircraft": {"registration": "OH-LXA", "icao": 7, "type": "A320"}, "network": "offline", )"
    R"("flight_plan": {"cruise_ft": 35000.0, "landing_vref_kt": 137, "transition_alt_ft": 5000, )"
    R"("transition_level_ft": 6000.5}, "approach_rules": {"gates": []}, "start_checks": {"engines_off": 0}})";

TEST(Booking, KeepsItsRecordByteForByte) {
  const Json record = parse_json(kRecord);
  const Booking b(record);
  // Compared as text, because equal JSON values could still differ in key order or number form:
  // 1e-05, 1e+16, -0.0 and the escaped letter must all come back as written.
  EXPECT_EQ(to_text(b.json()), kRecord);
  // Copies share the record and keep its fields.
  const Booking copy = b;
  // The same address shows that the copy holds no second record.
  EXPECT_EQ(&copy.json(), &b.json());
  EXPECT_EQ(copy.departure(), b.departure());
  EXPECT_EQ(to_text(Booking(b.json()).json()), kRecord);
}

TEST(Booking, ReadsTheFieldsOfAWholeRecord) {
  const Booking b(parse_json(kRecord));
  EXPECT_TRUE(b.has_id());
  EXPECT_EQ(to_text(b.id().json()), "18446744073709551615");
  EXPECT_EQ(b.id().whole(), std::nullopt);  // past the largest whole number sent
  EXPECT_EQ(b.flight_number(), "NVA 12");
  ASSERT_TRUE(b.departure());
  EXPECT_EQ(b.departure()->icao, "EFHK");
  EXPECT_EQ(b.departure()->elevation_ft, 179.0);
  // Bad runway entries are left out one by one; headings come into [0, 360).
  ASSERT_EQ(b.departure()->runways.size(), 1u);
  // Of four entries only the first survives: "x" is no record, latitude 91 is out of range and the
  // last has no heading. Its heading of -30 becomes 330.
  EXPECT_EQ(b.departure()->runways[0], (Runway{60.3, 24.9, 330, 150.0}));
  ASSERT_TRUE(b.arrival());
  EXPECT_TRUE(b.arrival()->on_globe());
  EXPECT_EQ(b.arrival()->elevation_ft, std::nullopt);
  // The numeric icao is dropped alone; registration and type beside it are kept.
  EXPECT_EQ(b.aircraft(), (BookedAircraft{"OH-LXA", std::nullopt, "A320"}));
  EXPECT_EQ(b.planned_level_ft(), 35000.0);
  EXPECT_EQ(b.landing_vref_kt(), 137.0);
  EXPECT_EQ(b.transition_alt_ft(), 5000.0);
  EXPECT_EQ(b.transition_level_ft(), 6000.5);
  EXPECT_TRUE(b.has_approach_rules());
  EXPECT_EQ(to_text(b.approach_rules()), R"({"gates": []})");
  // The record holds 0 here, which reads as a rule that is present and false, not as a missing
  // one.
  EXPECT_EQ(b.engines_off(), false);
  EXPECT_EQ(b.network(), "offline");
}

// The id goes back as it came and names the whole number the crew centre's paths take.
TEST(BookingId, KeepsTheValueAndReadsItsWholeNumber) {
  // The id column is JSON text, so the quoted entries are strings. A number without a fraction or
  // a string holding just a whole number qualifies, with blanks around it allowed. The 19-digit
  // string would fit 64 bits and is refused all the same, so the accepted range is narrower than
  // the type.
  const struct {
    const char* id;
    std::optional<std::int64_t> whole;
  } cases[] = {
      {"4711", 4711},
      {"4711.0", 4711},
      {R"(" 12 ")", 12},
      {R"("-3")", -3},
      {"4711.5", {}},
      {"true", {}},
      {R"("4711/../me")", {}},
      {"null", {}},
      {"[1]", {}},
      {R"("")", {}},
      {R"("1234567890123456789")", {}},
  };
  for (const auto& k : cases) {
    const Booking b(parse_json(std::string(R"({"id": )") + k.id + "}"));
    // Holds for each case, including those with no whole number: the id is returned unchanged,
    // never normalised.
    EXPECT_EQ(to_text(b.id().json()), k.id);
    EXPECT_EQ(b.id().whole(), k.whole) << k.id;
  }
  EXPECT_TRUE(BookingId().none());
  EXPECT_EQ(BookingId(4711), Booking(parse_json(R"({"id": 4711})")).id());
  EXPECT_FALSE(BookingId(4711) == BookingId(Json("4711")));  // compared as they came
}

TEST(Booking, ARecordThatIsNoObjectIsAnEmptyBooking) {
  // An empty object is in the list as well: it is a proper record but must read just like the
  // values that are none.
  for (const Json& record : {Json(), Json(7), Json("x"), Json::array({1}), Json::object()}) {
    const Booking b(record);
    // The odd value itself is still kept, although no field is read from it.
    EXPECT_EQ(b.json(), record);
    EXPECT_FALSE(b.has_id());
    EXPECT_TRUE(b.id().none());
    EXPECT_FALSE(b.departure() || b.arrival() || b.aircraft() || b.flight_number() || b.network());
    EXPECT_FALSE(b.planned_level_ft() || b.landing_vref_kt() || b.transition_alt_ft() ||
                 b.transition_level_ft());
    EXPECT_FALSE(b.has_approach_rules() || b.engines_off() || b.engines_allowed());
    EXPECT_FALSE(b.has_copilot() || b.captain() || b.shared_cockpit() || b.airline_slug());
    EXPECT_TRUE(b.approach_rules().is_null());
  }
  // A booking made from nothing holds null, not an empty object.
  EXPECT_TRUE(Booking().json().is_null());
}

// Each case sets one field; `read` gives what the booking made of it as text ("-" for empty).
struct FieldCase {
  const char* what;
  Json record;
  std::string want;
};

// std::to_string writes six decimals, which is why the wanted texts look like "1000.000000".
std::string shown(std::optional<double> x) { return x ? std::to_string(*x) : "-"; }
std::string shown(const std::optional<std::string>& x) { return x ? *x : "-"; }

TEST(Booking, EachFieldHasItsOwnRule) {
  // JSON text has no form for NaN, so it is put into the record directly.
  const Json nan = std::numeric_limits<double>::quiet_NaN();
  using Read = std::function<std::string(const Booking&)>;
  // The plan's level comes first, up to 60000. A null or absent one falls back to the booking's
  // own cruise_ft, but a bad one does not: 70000 in the plan hides a good 24000.
  const Read level = [](const Booking& b) { return shown(b.planned_level_ft()); };
  // 80 is the lowest speed accepted; 79.9 is refused.
  const Read vref = [](const Booking& b) { return shown(b.landing_vref_kt()); };
  // Read from the plan alone, up to 25000: the same key at the top of the record is ignored.
  const Read ta = [](const Booking& b) { return shown(b.transition_alt_ft()); };
  // "none" means no airport at all and "-" an airport without a usable latitude. The value is not
  // range-checked here, so -95.5 comes through.
  const Read dep_lat = [](const Booking& b) {
    return b.departure() ? shown(b.departure()->lat) : "none";
  };
  const Read dep_icao = [](const Booking& b) {
    return b.departure() ? shown(b.departure()->icao) : "none";
  };
  // Latitude must lie within -90 to 90, ends included. Longitude has to be present, but 500 is
  // accepted.
  const Read globe = [](const Booking& b) {
    return b.arrival() && b.arrival()->on_globe() ? "yes" : "no";
  };
  // The value is judged by its truth, so the text "yes" gives 1 and null gives 0; only a missing
  // key gives "-". std::to_string turns the bool into a digit.
  const Read engines = [](const Booking& b) {
    return b.engines_off() ? std::to_string(*b.engines_off()) : "-";
  };
  // Written as JSON, so a text id shows its quotes and a null id counts as present.
  const Read id = [](const Booking& b) { return b.has_id() ? to_text(b.id().json()) : "-"; };
  // Stricter than engines_off(): 0 and null read as false there, yet only a real false allows
  // running engines.
  const Read allowed = [](const Booking& b) { return b.engines_allowed() ? "yes" : "no"; };
  // Presence decides, not truth: even false counts as a co-pilot, and only null does not.
  const Read copilot = [](const Booking& b) { return b.has_copilot() ? "yes" : "no"; };
  // A text is taken as it is and a record gives its name. Without a text name the whole value is
  // written as JSON, so {"name": 3} and 12 still show something.
  const Read captain = [](const Booking& b) { return shown(b.captain()); };
  // Here an empty record counts as none, unlike the co-pilot.
  const Read cockpit = [](const Booking& b) { return b.shared_cockpit() ? "yes" : "no"; };
  const Read slug = [](const Booking& b) { return shown(b.airline_slug()); };
  // Nested braces build JSON objects when each inner list is a pair starting with a text. An empty
  // pair of braces would not give an object, hence Json::object() for the empty records.
  const struct {
    FieldCase c;
    Read read;
  } cases[] = {
      {{"level from the plan", {{"flight_plan", {{"cruise_ft", 1000}}}}, "1000.000000"}, level},
      {{"level at its top", {{"flight_plan", {{"cruise_ft", 60000}}}}, "60000.000000"}, level},
      {{"level too high", {{"flight_plan", {{"cruise_ft", 60001}}}}, "-"}, level},
      {{"level a flag", {{"flight_plan", {{"cruise_ft", true}}}}, "-"}, level},
      {{"level a text", {{"flight_plan", {{"cruise_ft", "35000"}}}}, "-"}, level},
      {{"level from the booking", {{"cruise_ft", 24000}}, "24000.000000"}, level},
      {{"null plan level falls back",
        {{"cruise_ft", 24000}, {"flight_plan", {{"cruise_ft", nullptr}}}},
        "24000.000000"},
       level},
      {{"bad plan level does not",
        {{"cruise_ft", 24000}, {"flight_plan", {{"cruise_ft", 70000}}}},
        "-"},
       level},
      {{"plan not a record", {{"cruise_ft", 24000}, {"flight_plan", 5}}, "24000.000000"}, level},
      {{"vref", {{"flight_plan", {{"landing_vref_kt", 80}}}}, "80.000000"}, vref},
      {{"vref too low", {{"flight_plan", {{"landing_vref_kt", 79.9}}}}, "-"}, vref},
      {{"vref not finite", {{"flight_plan", {{"landing_vref_kt", nan}}}}, "-"}, vref},
      {{"transition", {{"flight_plan", {{"transition_alt_ft", 25000}}}}, "25000.000000"}, ta},
      {{"transition too high", {{"flight_plan", {{"transition_alt_ft", 25001}}}}, "-"}, ta},
      {{"transition outside the plan", {{"transition_alt_ft", 5000}}, "-"}, ta},
      {{"lat", {{"departure", {{"lat", -95.5}}}}, "-95.500000"}, dep_lat},
      {{"lat a text", {{"departure", {{"lat", "60"}}}}, "-"}, dep_lat},
      {{"lat a flag", {{"departure", {{"lat", false}}}}, "-"}, dep_lat},
      {{"airport not a record", {{"departure", "EFHK"}}, "none"}, dep_lat},
      {{"icao", {{"departure", {{"icao", "EFHK"}}}}, "EFHK"}, dep_icao},
      {{"icao a number", {{"departure", {{"icao", 7}}}}, "-"}, dep_icao},
      {{"on the globe", {{"arrival", {{"lat", -90}, {"lon", 500}}}}, "yes"}, globe},
      {{"off the globe", {{"arrival", {{"lat", 90.01}, {"lon", 0}}}}, "no"}, globe},
      {{"without lon", {{"arrival", {{"lat", 10}}}}, "no"}, globe},
      {{"engines rule off", {{"start_checks", {{"engines_off", false}}}}, "0"}, engines},
      {{"engines rule a text", {{"start_checks", {{"engines_off", "yes"}}}}, "1"}, engines},
      {{"engines rule null", {{"start_checks", {{"engines_off", nullptr}}}}, "0"}, engines},
      {{"engines rule missing", {{"start_checks", Json::object()}}, "-"}, engines},
      {{"id a text", {{"id", "B-7"}}, "\"B-7\""}, id},
      {{"id null", {{"id", nullptr}}, "null"}, id},
      {{"engines allowed by the flag", {{"start_checks", {{"engines_off", false}}}}, "yes"},
       allowed},
      {{"engines not allowed by a 0", {{"start_checks", {{"engines_off", 0}}}}, "no"}, allowed},
      {{"engines not allowed by null", {{"start_checks", {{"engines_off", nullptr}}}}, "no"},
       allowed},
      {{"a co-pilot of any value", {{"copilot", false}}, "yes"}, copilot},
      {{"a null co-pilot", {{"copilot", nullptr}}, "no"}, copilot},
      {{"captain a text", {{"copilot", {{"captain", "Kim Lee"}}}}, "Kim Lee"}, captain},
      {{"captain a record", {{"copilot", {{"captain", {{"id", 3}, {"name", "Kim"}}}}}}, "Kim"},
       captain},
      {{"captain without a name", {{"copilot", {{"captain", {{"name", 3}}}}}}, "{\"name\": 3}"},
       captain},
      {{"captain a number", {{"copilot", {{"captain", 12}}}}, "12"}, captain},
      {{"captain null", {{"copilot", {{"captain", nullptr}}}}, "-"}, captain},
      {{"co-pilot not a record", {{"copilot", "Kim"}}, "-"}, captain},
      {{"a cockpit record", {{"cockpit", {{"role", "captain"}}}}, "yes"}, cockpit},
      {{"an empty cockpit", {{"cockpit", Json::object()}}, "no"}, cockpit},
      {{"slug", {{"airline", {{"slug", "blue sky"}}}}, "blue sky"}, slug},
      {{"slug empty", {{"airline", {{"slug", ""}}}}, "-"}, slug},
      {{"slug a number", {{"airline", {{"slug", 7}}}}, "-"}, slug},
  };
  for (const auto& [c, read] : cases) EXPECT_EQ(read(Booking(c.record)), c.want) << c.what;
}

TEST(Booking, TruthOfRecordValues) {
  // Zero, empty and null values are false in whatever type they come.
  for (const Json& v :
       {Json(), Json(false), Json(0), Json(0.0), Json(""), Json::array(), Json::object()})
    EXPECT_FALSE(truthy(v)) << v.dump();
  // Only emptiness matters for texts and containers: "0" and [0] are true although what they hold
  // is zero.
  for (const Json& v :
       {Json(true), Json(-1), Json(0.5), Json("0"), Json::array({0}), Json{{"a", 0}}})
    EXPECT_TRUE(truthy(v)) << v.dump();
}

}  // namespace
}  // namespace acars::tracking
