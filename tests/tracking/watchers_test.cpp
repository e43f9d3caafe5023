// Impact, take-off roll and aircraft watchers: whole scripted flights and the recorder's rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "acars/common/clock.hpp"
#include "acars/common/numbers.hpp"
#include "acars/tracking/tracker.hpp"
#include "tests/tracking/scripted_flight.hpp"
#include "tests/tracking/tracker_probe.hpp"

namespace acars::tracking {
namespace {

using testing::ahead;
using testing::count_of;
using testing::Field;
using testing::kFrom;
using testing::Replay;
using testing::ScriptedFlight;
using testing::to_runway;

// Serves as the booked arrival and as the target of the whole flight further down, so the flown
// path ends where the booking says.
const Field kWatchTo = ahead(kFrom, 90, 20, 1000);

// The aircraft record as the saved state writes it; null before one is named.
Json watched_aircraft(const FlightTracker& tr) {
  return tr.aircraft() ? tr.aircraft()->to_json() : Json(nullptr);
}

// Holds just the two airports, with no flight plan and no aircraft, so what the tests see about
// aircraft comes from the samples.
Json watch_booking() {
  return Json{{"departure",
               {{"icao", "EDDF"},
                {"lat", kFrom.lat},
                {"lon", kFrom.lon},
                {"elevation_ft", kFrom.elevation_ft}}},
              {"arrival",
               {{"icao", "EDDS"},
                {"lat", kWatchTo.lat},
                {"lon", kWatchTo.lon},
                {"elevation_ft", kWatchTo.elevation_ft}}}};
}

// The booking is loaded before the first sample. Tests keep a reference to the tracker inside the
// returned Replay, so the pointer must outlive that reference.
std::unique_ptr<Replay> fly_samples(const std::vector<Snapshot>& samples) {
  auto r = std::make_unique<Replay>();
  r->tr.use_booking(watch_booking());
  r->feed_all(samples);
  return r;
}

// Returns the event texts of one kind in log order, so tests can compare whole lists.
std::vector<std::string> texts(const FlightTracker& tr, std::string_view kind) {
  std::vector<std::string> out;
  for (const auto& e : tr.event_log())
    if (e.kind == kind) out.push_back(e.text);
  return out;
}

// rfind with position 0 can match only at the start of the text, which makes it a prefix test that
// does not search the rest.
std::vector<std::string> texts_starting(const FlightTracker& tr, std::string_view prefix) {
  std::vector<std::string> out;
  for (const auto& e : tr.event_log())
    if (e.text.rfind(prefix, 0) == 0) out.push_back(e.text);
  return out;
}

std::size_t count_in(const std::vector<std::string>& list, std::string_view name) {
  // std::count returns a signed number; the cast lets the result be compared with unsigned
  // literals such as 1u.
  return static_cast<std::size_t>(std::count(list.begin(), list.end(), name));
}

// Speeds up on the runway from the current speed to `kt` at `kt_s` knots a second.
ScriptedFlight& speed_up(ScriptedFlight& f, double kt, double kt_s = 3) {
  double v = f.state().groundspeed_kt;
  while (v < kt) {
    // The cap makes the last step land exactly on the wanted speed: from 79 kt at 3 kt/s the next
    // half second would give 80.5, but 80 is used. Expected texts such as "stopped from 80 kt"
    // rely on that.
    v = std::min(kt, v + kt_s * 0.5);
    f.taxi(0.5, v);
  }
  return f;
}
// Brakes on the runway to 10 kt and stands.
ScriptedFlight& stop(ScriptedFlight& f) { return f.roll_out(10).taxi(5, 10).taxi(2, 0); }

// ---------------------------------------------------------------- take-off roll

struct RollCase {
  const char* name;
  // Highest speed before braking; the expected event text is built from it.
  double top_kt;
  // Expected: the roll was confirmed; the count of rejected_takeoff (empty: not measured);
  // a warning instead of a count.
  bool confirmed;
  std::optional<std::int64_t> rejected;
  bool warning;
};

// gtest prints the case by its name, not as raw bytes.
void PrintTo(const RollCase& c, std::ostream* os) { *os << c.name; }

class RollTest : public ::testing::TestWithParam<RollCase> {};

// Flies one roll to the top speed, brakes to a stand and checks that moments, counts, event lines
// and alerts agree on how the stop was judged.
TEST_P(RollTest, JudgesTheStop) {
  const RollCase& c = GetParam();
  ScriptedFlight f(kFrom, 90);
  to_runway(f);
  speed_up(f, c.top_kt);
  stop(f);
  const auto r = fly_samples(f.samples());
  const FlightTracker& tr = r->tr;
  // After the stop the flight must still be taxiing out; otherwise the checks below would be
  // judging something else.
  ASSERT_EQ(tr.phase(), Phase::kTaxiOut);

  const auto roll_lines = texts_starting(tr, "Take-off roll, fuel ");
  EXPECT_EQ(roll_lines.size(), c.confirmed ? 1u : 0u);
  EXPECT_EQ(count_in(core_of(tr).moments(), "takeoff_roll"), c.confirmed ? 1u : 0u);
  // Compares optionals, so a count of 0 (a roll was confirmed, nothing rejected) differs from an
  // empty one (no roll confirmed).
  EXPECT_EQ(count_of(tr, "rejected_takeoff"), c.rejected);
  // Warning and counted stop share this wording; the event kind tells them apart. The cast drops
  // decimals, which the whole-number speeds of the cases do not have.
  const std::string line =
      "Rejected take-off: stopped from " + std::to_string(static_cast<int>(c.top_kt)) + " kt";
  EXPECT_EQ(count_in(texts(tr, "warning"), line), c.warning ? 1u : 0u);
  EXPECT_EQ(count_in(texts(tr, "check"), line), c.rejected.value_or(0) > 0 ? 1u : 0u);
  // Both outcomes raise the same alert, so a stop from 80 kt alerts although its count stays 0.
  const bool alerted = c.warning || c.rejected.value_or(0) > 0;
  EXPECT_EQ(count_in(core_of(tr).alerts(), "rejected_takeoff"), alerted ? 1u : 0u);
  // The roll state ended with the stop.
  EXPECT_FALSE(tr.watchers_work().roll_logged());
  EXPECT_FALSE(roll_start_fuel(tr));
}

// The rows step through the outcomes by speed: 45 kt confirms no roll, 55 confirms one without a
// remark, 80 gives a warning, 100 and 120 are counted. The lambda turns the row name into the test
// name, so names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Watchers, RollTest,
                         ::testing::Values(RollCase{"Stop80", 80, true, 0, true},
                                           RollCase{"Stop120", 120, true, 1, false},
                                           RollCase{"Stop100", 100, true, 1, false},
                                           RollCase{"Stop55", 55, true, 0, false},
                                           RollCase{"Never50", 45, false, std::nullopt, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The roll line carries the fuel and weight at 30 kt, and that fuel becomes the take-off fuel.
TEST(Watchers, TakeOffRollNotesFuelAndWeight) {
  ScriptedFlight f(kFrom, 90);
  to_runway(f);
  // Ends just short of 30 kt, so the state copied next is the last one before the roll's fuel is
  // noted.
  speed_up(f, 29.5);
  const Snapshot at30_before = f.state();
  f.takeoff().climb_to(3000);
  const auto r = fly_samples(f.samples());
  const FlightTracker& tr = r->tr;
  // Ends the test here if the value is missing, because reading an empty optional is undefined.
  ASSERT_TRUE(core_of(tr).fuel_roll());
  // The first sample at 30 kt or more burnt 0.1 kg more than the state before it.
  EXPECT_NEAR(*core_of(tr).fuel_roll(), at30_before.fuel_kg - 0.1, 1e-9);
  ASSERT_TRUE(tr.fuel_takeoff());
  // Exact equality is meant: the take-off fuel is the noted roll fuel itself, not a second reading
  // taken at lift-off.
  EXPECT_EQ(*tr.fuel_takeoff(), *core_of(tr).fuel_roll());
  const auto lines = texts_starting(tr, "Take-off roll, fuel ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Take-off roll, fuel " + fmt_number(*core_of(tr).fuel_roll()) +
                          " kg, weight 60,000 kg");
  // Zero, not empty: the roll was confirmed and did not end in a stop.
  EXPECT_EQ(count_of(tr, "rejected_takeoff"), 0);
  EXPECT_TRUE(tr.watchers_work().roll_logged()) << "the roll ended in the air, not in a stop";
}

TEST(Watchers, RollLineWithoutWeight) {
  ScriptedFlight f(kFrom, 90);
  // Removes the weight before the first movement, so no sample of the roll carries one.
  f.with([](Snapshot& s) { s.weight_kg.reset(); });
  to_runway(f);
  speed_up(f, 60);
  const auto r = fly_samples(f.samples());
  const auto lines = texts_starting(r->tr, "Take-off roll, fuel ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find("weight"), std::string::npos) << lines[0];
  // Without a weight the line must end right after the fuel. The matched prefix guarantees more
  // than three characters, so the subtraction cannot wrap around.
  EXPECT_EQ(lines[0].substr(lines[0].size() - 3), " kg");
}

// ---------------------------------------------------------------- impact

struct ImpactCase {
  const char* name;
  // The abrupt stop: from 140 kt to `to_kt`, then `next_kt` (samples every second).
  double to_kt;
  // Speed one second after the drop. It decides whether the stop lasts: 55 after 60 confirms it,
  // 90 after 60 cancels it.
  double next_kt;
  double rate;
  // Sideways shift put in just before the drop, in nautical miles; 0 leaves the position alone.
  double jump_nm;
  std::int64_t crash;
};

// gtest finds this overload through the namespace of ImpactCase, so it has to stay in the same
// namespace.
void PrintTo(const ImpactCase& c, std::ostream* os) { *os << c.name; }

class ImpactTest : public ::testing::TestWithParam<ImpactCase> {};

// Reaches 140 kt, holds it for three seconds, then drops to two scripted speeds one second apart
// and brakes to a stand. The case decides whether the drop counts as a crash.
TEST_P(ImpactTest, CountsAbruptStops) {
  const ImpactCase& c = GetParam();
  ScriptedFlight f(kFrom, 90);
  // One sample a second puts the whole drop between two neighbouring samples, which gives the "in
  // 1 s" of the expected line.
  f.interval(1);
  if (c.rate != 1) f.with([rate = c.rate](Snapshot& s) { s.sim_rate = rate; });
  to_runway(f);
  speed_up(f, 140, 6).taxi(3, 140);
  // A minute of latitude is about one nautical mile, so 20 nm become 20 / 60 = 0.33 degrees. The
  // jump comes before the drop, so both fall into the same pair of samples.
  if (c.jump_nm > 0) f.set([nm = c.jump_nm](Snapshot& s) { s.lat += nm / 60; });
  f.taxi(1, c.to_kt).taxi(1, c.next_kt);
  stop(f);
  const auto r = fly_samples(f.samples());
  const FlightTracker& tr = r->tr;
  // An empty count is read as 0 here, because the cases without a crash need not have a measured
  // value.
  EXPECT_EQ(count_of(tr, "crash").value_or(0), c.crash);
  const auto lines = texts_starting(tr, "Stopped from ");
  if (c.crash) {
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Stopped from 140 kt in 1 s: counted as a crash");
    EXPECT_EQ(count_in(core_of(tr).alerts(), "crash"), 1u);
  } else {
    EXPECT_TRUE(lines.empty());
  }
  // A crash or a jump is no rejected take-off; a plain hard stop from 140 kt is one.
  const bool rto = !c.crash && c.jump_nm == 0;
  EXPECT_EQ(count_of(tr, "rejected_takeoff"), rto ? 1 : 0);
}

// The first row loses 80 kt in one second and stays low. The next three have the same drop but
// rebound, jump in position or run at four times the speed, and the last loses just 20 kt a
// second; none of these four is a crash.
INSTANTIATE_TEST_SUITE_P(Watchers, ImpactTest,
                         ::testing::Values(ImpactCase{"StopIn1s", 60, 55, 1, 0, 1},
                                           ImpactCase{"ReboundIsNoImpact", 60, 90, 1, 0, 0},
                                           ImpactCase{"PositionJump", 60, 55, 1, 20, 0},
                                           ImpactCase{"SimRate4", 60, 55, 4, 0, 0},
                                           ImpactCase{"Braking20KtPerSecond", 120, 100, 1, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A stop in the air or before block off is never an impact, and one crash is counted per flight.
TEST(Watchers, ImpactOncePerFlightAndOnlyAfterBlockOff) {
  ScriptedFlight f(kFrom, 90);
  f.interval(1);
  to_runway(f);
  // Repeats the same abrupt stop; the second round must add neither a count nor an event line.
  for (int i = 0; i < 2; ++i) {
    speed_up(f, 140, 6).taxi(3, 140);
    f.taxi(1, 60).taxi(1, 55);
    stop(f);
  }
  const auto r = fly_samples(f.samples());
  EXPECT_EQ(count_of(r->tr, "crash"), 1);
  EXPECT_EQ(texts_starting(r->tr, "Stopped from ").size(), 1u);

  // From here note_impact is called directly on a fresh tracker whose block off is not set.
  FlightTracker tr([] { return testing::kScriptWall; });
  Snapshot a{};
  a.t = 10;
  a.on_ground = true;
  a.groundspeed_kt = 140;
  a.engines_running = true;
  Snapshot b = a;
  b.t = 11;
  // 140 to 20 kt in one second, with the next sample still at 20: a lasting drop, so block off is
  // what is missing for a crash.
  b.groundspeed_kt = 20;
  Snapshot c = b;
  c.t = 12;
  // The caller hands over the previous sample, and the first call has none. The calls must follow
  // time order, since the watcher builds its ground run from them.
  note_impact(tr, a, nullptr);
  note_impact(tr, b, &a);
  note_impact(tr, c, &b);
  EXPECT_FALSE(tr.watchers_work().impact());
  EXPECT_FALSE(count_of(tr, "crash")) << "no block off yet";
}

// A paused pair or a time step over 5 s restarts the ground run.
TEST(Watchers, ImpactNeedsSteadySamples) {
  // The rows are a paused sample, a step of 6 s and a step of 0 s. In the last one no time passes,
  // so no rate of slowing can be formed.
  for (const auto& [paused, gap] :
       {std::pair{true, 1.0}, std::pair{false, 6.0}, std::pair{false, 0.0}}) {
    FlightTracker tr([] { return testing::kScriptWall; });
    // Block off is set so that the absent impact below comes from the broken run and not from the
    // rule tested above.
    state_of(tr).block_off = 0.0;
    Snapshot a{};
    a.t = 10;
    a.on_ground = true;
    a.groundspeed_kt = 140;
    Snapshot a2 = a;
    a2.t = 11;
    Snapshot b = a2;
    b.t = 11 + gap;
    b.groundspeed_kt = 10;
    if (paused) b.paused = true;
    note_impact(tr, a, nullptr);
    note_impact(tr, a2, &a);
    note_impact(tr, b, &a2);
    EXPECT_FALSE(tr.watchers_work().impact()) << paused << " " << gap;
    // The earlier samples are dropped and the newest starts the run again. With a step of 0 s its
    // time equals that of the sample before, so there the size is the check that tells.
    ASSERT_EQ(tr.watchers_work().ground_run().size(), 1u);
    EXPECT_EQ(tr.watchers_work().ground_run().front().t, b.t);
  }
}

// Readings that are no numbers never reach the arithmetic.
TEST(Watchers, NonFiniteSpeedsAreIgnored) {
  FlightTracker tr([] { return testing::kScriptWall; });
  // Block off and phase are set by hand because these samples go straight to the watchers and not
  // through feed.
  state_of(tr).block_off = 0.0;
  state_of(tr).phase = Phase::kTaxiOut;
  Snapshot a{};
  a.t = 10;
  a.on_ground = true;
  a.engines_running = true;
  a.fuel_kg = 5000;
  a.groundspeed_kt = 140;
  Snapshot b = a;
  b.t = 11;
  b.groundspeed_kt = std::numeric_limits<double>::infinity();
  Snapshot c = a;
  c.t = 12;
  c.groundspeed_kt = std::numeric_limits<double>::quiet_NaN();
  // Fuel is unreadable in the same sample, which must not overwrite the 5000 kg noted at the start
  // of the roll.
  c.fuel_kg = std::numeric_limits<double>::quiet_NaN();
  using Step = std::pair<const Snapshot*, const Snapshot*>;
  // Pointers are used so that the first step can have no previous sample. Both watchers see each
  // step in time order, as the bad speed of one step is the previous speed of the next.
  for (const auto& [s, p] : {Step{&a, nullptr}, Step{&b, &a}, Step{&c, &b}}) {
    note_impact(tr, *s, p);
    note_roll(tr, *s, p);
  }
  EXPECT_FALSE(tr.watchers_work().impact());
  EXPECT_FALSE(count_of(tr, "crash"));
  EXPECT_FALSE(tr.watchers_work().roll_logged());
  // The 140 kt sample started the roll; the others added nothing.
  ASSERT_TRUE(roll_start_fuel(tr));
  EXPECT_EQ(*roll_start_fuel(tr), 5000);
}

// ---------------------------------------------------------------- aircraft record

Snapshot named(double t, std::optional<std::string> title,
               std::optional<std::string> icao = std::nullopt,
               std::optional<std::string> reg = std::nullopt,
               std::optional<std::string> livery = std::nullopt) {
  // Builds a sample on the ground that carries names and a time. A name left out stays empty,
  // which differs from passing "", and the tests use both.
  Snapshot s{};
  s.t = t;
  s.on_ground = true;
  s.aircraft_title = std::move(title);
  s.aircraft_icao = std::move(icao);
  s.aircraft_reg = std::move(reg);
  s.aircraft_livery = std::move(livery);
  return s;
}

TEST(Watchers, FirstAircraftIsRecordedAndLogged) {
  struct Case {
    Snapshot s;
    Json record;
    std::string line;
  };
  // Title and icao are present in every record, as null when not given, while registration and
  // livery appear only when recorded. Long texts are cut, title and livery to 128 characters and
  // icao to 8, so "ABCDEFGHIJ" becomes "ABCDEFGH". The event line falls back to the icao when
  // there is no title.
  const std::vector<Case> cases = {
      {named(1, "Airbus A320 Neo", "A20N", "D-AINA", "Lufthansa"),
       {{"title", "Airbus A320 Neo"},
        {"icao", "A20N"},
        {"registration", "D-AINA"},
        {"livery", "Lufthansa"}},
       "Aircraft: Airbus A320 Neo, Lufthansa (D-AINA)"},
      {named(1, std::nullopt, "B738"), {{"title", nullptr}, {"icao", "B738"}}, "Aircraft: B738"},
      // A livery equal to the title, and empty texts, are not recorded.
      {named(1, "Cessna 172", "", "", "Cessna 172"),
       {{"title", "Cessna 172"}, {"icao", nullptr}},
       "Aircraft: Cessna 172"},
      {named(1, std::string(200, 'T'), "ABCDEFGHIJ"),
       {{"title", std::string(128, 'T')}, {"icao", "ABCDEFGH"}},
       "Aircraft: " + std::string(128, 'T')},
      // Outside bytes become valid UTF-8, so the record and the event can be written as JSON.
      {named(1,
             "\xff"
             "A320",
             "A\xc3", "R\xfe", std::string(300, 'L')),
       {{"title",
         "\xef\xbf\xbd"
         "A320"},
        {"icao", "A\xef\xbf\xbd"},
        {"registration", "R\xef\xbf\xbd"},
        {"livery", std::string(128, 'L')}},
       "Aircraft: \xef\xbf\xbd"
       "A320, " +
           std::string(128, 'L') + " (R\xef\xbf\xbd)"},
  };
  for (const Case& c : cases) {
    FlightTracker tr([] { return testing::kScriptWall; });
    note_aircraft(tr, c.s);
    EXPECT_EQ(watched_aircraft(tr), c.record);
    EXPECT_EQ(texts(tr, "aircraft"), std::vector<std::string>{c.line});
    EXPECT_NO_THROW((void)watched_aircraft(tr).dump());
    for (const auto& e : tr.event_log()) EXPECT_NO_THROW((void)event_to_json(e).dump());
  }
  // A sample that names no aircraft changes nothing.
  FlightTracker tr([] { return testing::kScriptWall; });
  // Registration and livery alone do not name an aircraft; a title or an icao is needed. The empty
  // texts in the next call count as missing.
  note_aircraft(tr, named(1, std::nullopt, std::nullopt, "D-AINA", "Lufthansa"));
  note_aircraft(tr, named(2, "", ""));
  EXPECT_FALSE(tr.aircraft());
  EXPECT_TRUE(tr.event_log().empty());
}

TEST(Watchers, AircraftRecordIsCompletedNotReplacedByTheSameAircraft) {
  FlightTracker tr([] { return testing::kScriptWall; });
  note_aircraft(tr, named(1, "Airbus A320 Neo"));
  state_of(tr).block_off = 2.0;
  // This read fills the icao and the registration. Its livery equals the title already on record,
  // so it is left out and the field stays open.
  note_aircraft(tr, named(3, std::nullopt, "A20N", "D-AINA", "Airbus A320 Neo"));
  // Fills the open livery with "Lufthansa". The different registration does not replace D-AINA, as
  // fields already set are kept.
  note_aircraft(tr, named(4, "Airbus A320 Neo", "A20N", "D-AINB", "Lufthansa"));
  EXPECT_EQ(watched_aircraft(tr), (Json{{"title", "Airbus A320 Neo"},
                                        {"icao", "A20N"},
                                        {"registration", "D-AINA"},
                                        {"livery", "Lufthansa"}}));
  EXPECT_EQ(texts(tr, "aircraft").size(), 1u);
  EXPECT_FALSE(count_of(tr, "aircraft_change"));
}

TEST(Watchers, ChangeAtTheGateReplacesTheRecord) {
  FlightTracker tr([] { return testing::kScriptWall; });
  note_aircraft(tr, named(1, "Airbus A320 Neo", "A20N"));
  // Gives the tracker a type from the first aircraft, so the check below shows it being replaced
  // and not merely filled in.
  state_of(tr).icao = "A20N";
  note_aircraft(tr, named(2, "Boeing 737-800"));
  // The new sample names no icao, so the record holds null; the A20N of the old aircraft must not
  // survive the swap.
  EXPECT_EQ(watched_aircraft(tr), (Json{{"title", "Boeing 737-800"}, {"icao", nullptr}}));
  EXPECT_EQ(texts(tr, "aircraft"),
            (std::vector<std::string>{"Aircraft: Airbus A320 Neo", "Aircraft: Boeing 737-800"}));
  EXPECT_EQ(core_of(tr).icao(), std::optional<std::string>("B738")) << "guessed from the new title";
  // Before block off a swap is a new choice of aircraft, so it is logged again but neither counted
  // nor alerted.
  EXPECT_FALSE(count_of(tr, "aircraft_change"));
  EXPECT_TRUE(core_of(tr).alerts().empty());
}

TEST(Watchers, LastingChangeAfterBlockOffCountsOnce) {
  struct Read {
    double t;
    const char* title;
  };
  struct Case {
    const char* name;
    std::vector<Read> reads;
    std::optional<std::int64_t> count;
  };
  const char* booked = "Airbus A320 Neo";
  const char* other = "Boeing 737-800";
  // A change counts after at least three differing reads in a row that span 20 s or more. 10, 22,
  // 35 spans 25 s and counts; 10, 15, 29 spans 19 s and does not; 10, 40 has just two reads. The
  // booked title at 25 restarts the run, so 26, 40, 45 is 19 s again. Once a change has counted,
  // the later Cessna reads add nothing.
  const std::vector<Case> cases = {
      {"TwoReadsThenBack", {{10, other}, {20, other}, {31, booked}, {40, other}}, std::nullopt},
      {"ThreeReadsOver25s", {{10, other}, {22, other}, {35, other}}, 1},
      {"ThreeReadsIn19s", {{10, other}, {15, other}, {29, other}}, std::nullopt},
      {"TwentySecondsTwoReads", {{10, other}, {40, other}}, std::nullopt},
      {"InterruptedRestarts",
       {{10, other}, {20, other}, {25, booked}, {26, other}, {40, other}, {45, other}},
       std::nullopt},
      {"SecondChangeCountsNothing",
       {{10, other},
        {22, other},
        {35, other},
        {40, booked},
        {50, "Cessna 172"},
        {60, "Cessna 172"},
        {90, "Cessna 172"}},
       1},
  };
  for (const Case& c : cases) {
    FlightTracker tr([] { return testing::kScriptWall; });
    note_aircraft(tr, named(1, booked, "A20N"));
    state_of(tr).block_off = 5.0;
    // These reads carry a title and no icao, so the title alone decides whether the aircraft
    // differs.
    for (const Read& r : c.reads) note_aircraft(tr, named(r.t, r.title));
    EXPECT_EQ(count_of(tr, "aircraft_change"), c.count) << c.name;
    const auto lines = texts(tr, "check");
    EXPECT_EQ(lines.size(), c.count ? 1u : 0u) << c.name;
    // The second condition keeps a missing line from being indexed; the size check above has
    // already reported it.
    if (c.count && !lines.empty()) {
      EXPECT_EQ(lines[0], std::string("Aircraft changed during the flight to ") + other) << c.name;
    }
    EXPECT_TRUE(core_of(tr).alerts().empty()) << c.name;
    EXPECT_EQ(watched_aircraft(tr)["title"], booked)
        << c.name << ": the record keeps the booked aircraft";
  }
}

TEST(Watchers, ChangeOfTypeNamesTheTypeAndNothingHappensAfterArrival) {
  FlightTracker tr([] { return testing::kScriptWall; });
  note_aircraft(tr, named(1, std::nullopt, "A20N"));
  state_of(tr).block_off = 5.0;
  // Three reads over 21 s, just enough to count. With no title in the samples the line names the
  // icao.
  for (double t : {10, 20, 31}) note_aircraft(tr, named(t, std::nullopt, "B738"));
  EXPECT_EQ(texts(tr, "check"),
            std::vector<std::string>{"Aircraft changed during the flight to B738"});

  FlightTracker done([] { return testing::kScriptWall; });
  note_aircraft(done, named(1, "Airbus A320 Neo"));
  state_of(done).block_off = 5.0;
  // Block off stays set, so the phase is what stops the watcher here: four reads over 30 s would
  // count in flight.
  state_of(done).phase = Phase::kArrived;
  for (double t : {10, 20, 31, 40}) note_aircraft(done, named(t, "Boeing 737-800"));
  EXPECT_FALSE(count_of(done, "aircraft_change"));
  EXPECT_EQ(watched_aircraft(done)["title"], "Airbus A320 Neo");
}

// A whole flight in which the simulator names another aircraft from the cruise on.
TEST(Watchers, AircraftSwapInFlight) {
  ScriptedFlight f(kFrom, 90);
  // Every sample is given the first aircraft's names; the later ones are renamed after the flight
  // has been scripted.
  f.with([](Snapshot& s) {
    s.aircraft_title = "Airbus A320 Neo";
    s.aircraft_icao = "A20N";
  });
  to_runway(f);
  f.takeoff()
      .climb_to(5000)
      .mark("swap")
      .level(120)
      .final_to(kWatchTo)
      .land()
      .roll_out()
      .taxi(20)
      .park();
  std::vector<Snapshot> samples = f.samples();
  for (Snapshot& s : samples) {
    // The sample at the mark itself already carries the new names, so the waiting time starts
    // exactly there.
    if (s.t < f.at("swap")) continue;
    s.aircraft_title = "Boeing 737-800";
    s.aircraft_icao = "B738";
  }
  const auto r = fly_samples(samples);
  const FlightTracker& tr = r->tr;
  // The swap must not keep the flight from being followed to its end.
  EXPECT_TRUE(tr.done());
  EXPECT_EQ(count_of(tr, "aircraft_change"), 1);
  // The change is counted and logged as a check, but it raises no alert.
  EXPECT_EQ(count_in(core_of(tr).alerts(), "aircraft_change"), 0u);
  const auto lines = texts_starting(tr, "Aircraft changed during the flight to ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Aircraft changed during the flight to Boeing 737-800");
  // Counted once 20 s have passed since the first differing read.
  for (const auto& e : tr.event_log()) {
    if (e.text != lines[0]) continue;
    // ISO times of the same form sort as text in time order, so strings can be compared. The event
    // may not come before the 20 s are over, and the upper limit leaves 2 s for the spacing of the
    // samples.
    EXPECT_GE(e.at, iso_utc(testing::kScriptWall + f.at("swap") + 20));
    EXPECT_LE(e.at, iso_utc(testing::kScriptWall + f.at("swap") + 22));
  }
  EXPECT_EQ(watched_aircraft(tr)["title"], "Airbus A320 Neo");
  // The swap in flight writes no second "Aircraft:" line, unlike a change at the gate.
  EXPECT_EQ(texts(tr, "aircraft").size(), 1u);
}

}  // namespace
}  // namespace acars::tracking
