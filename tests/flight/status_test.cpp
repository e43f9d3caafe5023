// The status board: its rows, headline, start warnings and the aircraft verdict.
#include "acars/flight/controller/status.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "acars/base/lang.hpp"

namespace acars::flight {

// Readable failures; found by argument-dependent lookup, so outside the unnamed namespace.
void PrintTo(Level level, std::ostream* os) { *os << level_name(level); }
void PrintTo(Verdict verdict, std::ostream* os) { *os << verdict_name(verdict); }
void PrintTo(const StatusRow& row, std::ostream* os) {
  *os << "{" << row.label << ", " << level_name(row.level) << ", \"" << row.text << "\"}";
}
void PrintTo(const Readiness& r, std::ostream* os) {
  *os << "{" << level_name(r.level) << ", \"" << r.headline << "\"}";
}

namespace {

using base::Platform;

constexpr double kNow = 10'000.0;

// The row with `label`, or nothing.
std::optional<StatusRow> row(const std::vector<StatusRow>& rows, std::string_view label) {
  for (const auto& r : rows)
    if (r.label == label) return r;
  return std::nullopt;
}

std::string text_of(const std::vector<StatusRow>& rows, std::string_view label) {
  auto r = row(rows, label);
  return r ? r->text : "<no " + std::string(label) + " row>";
}

StatusRow row_of(const State& s, std::string_view label, Platform platform = Platform::kOther) {
  auto r = row(lines(s, kNow, platform), label);
  EXPECT_TRUE(r) << "no " << label << " row";
  return r.value_or(StatusRow{});
}

// Signed in and tracking with a sample just now.
State flying() {
  State s;
  s.signed_in = true;
  s.name = "Ann";
  s.server_ok = true;
  s.server_at = kNow - 3;
  s.tracking = true;
  s.sim_name = "X-Plane";
  s.sim_connected_at = kNow - 600;
  s.sim_seen = kNow - 1;
  s.booking = "NV101 (EDDF→EGLL)";
  s.booked_type = "A320";
  s.aircraft_title = "Airbus A320neo";
  s.aircraft_icao = "A20N";
  s.phase = tracking::Phase::kCruise;
  s.points = 1234;
  return s;
}

TEST(StatusSpan, CutsToWholeSecondsThenMinutes) {
  struct Case {
    double seconds;
    std::string span;
  } cases[] = {
      {0, "0 s"},       {-5, "0 s"},       {std::numeric_limits<double>::quiet_NaN(), "0 s"},
      {29.99, "29 s"},  {119.9, "119 s"},  {120, "2 min"},
      {179.9, "2 min"}, {7199, "119 min"},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::span(c.seconds), c.span) << c.seconds;
  EXPECT_EQ(detail::span(std::numeric_limits<double>::infinity()).substr(0, 3), "166")
      << "capped, not undefined";
  EXPECT_EQ(detail::ago(61.5), "61 s ago");
  EXPECT_EQ(detail::ago(-1), "0 s ago");
}

TEST(StatusLines, AccountAndCrewCentre) {
  struct Case {
    std::string label;
    bool signed_in;
    std::string name;
    std::optional<bool> server_ok;
    bool tracking;
    Level account;
    std::string account_text;
    Level server;
    std::string server_text;
  } cases[] = {
      {"before any exchange", true, "Ann", std::nullopt, false, Level::kOk, "Signed in as Ann",
       Level::kIdle, "Connecting…"},
      {"no name", true, "", true, false, Level::kOk, "Signed in", Level::kOk,
       "Connected · last contact 42 s ago"},
      {"signed out", false, "Ann", std::nullopt, false, Level::kBad,
       "Not signed in: sign in so your flights are logged", Level::kIdle,
       "Connects once you sign in"},
      {"unreachable while tracking", true, "Ann", false, true, Level::kOk, "Signed in as Ann",
       Level::kWarn,
       "Can't reach it: the flight is recorded on this computer and sent when the connection is "
       "back"},
      {"unreachable at the gate", true, "Ann", false, false, Level::kOk, "Signed in as Ann",
       Level::kBad, "Can't reach it: check your internet connection"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    State s;
    s.signed_in = c.signed_in;
    s.name = c.name;
    s.server_ok = c.server_ok;
    s.server_at = kNow - 42.7;
    s.server_detail = "HTTP 503";
    s.tracking = c.tracking;
    EXPECT_EQ(row_of(s, "Account"), (StatusRow{"Account", c.account, c.account_text}));
    EXPECT_EQ(row_of(s, "Crew centre"), (StatusRow{"Crew centre", c.server, c.server_text}));
  }
  State s;
  s.server_ok = true;
  s.server_at = kNow - 7199;
  EXPECT_EQ(row_of(s, "Crew centre").text, "Connected · last contact 119 min ago");
}

TEST(StatusLines, SimulatorWhileTracking) {
  struct Case {
    std::string label;
    std::optional<std::string> name;
    std::optional<double> seen_ago, connected_ago;
    bool paused;
    Level level;
    std::string text;
  } cases[] = {
      {"connected 60 s, no sample", "MSFS", std::nullopt, 60, false, Level::kWarn,
       "Connected to MSFS, but no data yet. Load into the cockpit; if it stays empty, end and load "
       "the flight "
       "again in MSFS, or restart Norvane."},
      {"connected 59 s, no sample", "MSFS", std::nullopt, 59.9, false, Level::kWarn,
       "Connected to MSFS, waiting for data…"},
      {"no connection time", "MSFS", std::nullopt, std::nullopt, false, Level::kWarn,
       "Connected to MSFS, waiting for data…"},
      {"no name", std::nullopt, std::nullopt, 1, false, Level::kWarn,
       "Connected to simulator, waiting for data…"},
      {"quiet 29 s", "MSFS", 29.9, 600, false, Level::kWarn,
       "No data from MSFS for 29 s (loading or paused?)"},
      {"quiet 30 s", "MSFS", 30, 600, false, Level::kBad,
       "No data from MSFS for 30 s: is it running? Nothing is recorded until it's back"},
      {"quiet 5 min", "MSFS", 300, 600, true, Level::kBad,
       "No data from MSFS for 5 min: is it running? Nothing is recorded until it's back"},
      {"quiet 5 s", "MSFS", 5, 600, false, Level::kWarn,
       "No data from MSFS for 5 s (loading or paused?)"},
      {"quiet beats paused", "MSFS", 6, 600, true, Level::kWarn,
       "No data from MSFS for 6 s (loading or paused?)"},
      {"paused", "MSFS", 4.9, 600, true, Level::kWarn, "MSFS is paused"},
      {"receiving", "MSFS", 4.9, 600, false, Level::kOk, "Receiving data from MSFS"},
      {"receiving, no name", std::nullopt, 0, 600, false, Level::kOk,
       "Receiving data from simulator"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    State s;
    s.tracking = true;
    s.sim_name = c.name;
    if (c.seen_ago) s.sim_seen = kNow - *c.seen_ago;
    if (c.connected_ago) s.sim_connected_at = kNow - *c.connected_ago;
    s.sim_paused = c.paused;
    EXPECT_EQ(row_of(s, "Simulator"), (StatusRow{"Simulator", c.level, c.text}));
  }
}

TEST(StatusLines, SimulatorAtTheGate) {
  const std::string other =
      "Not found: start the simulator (and FSUIPC or XPUIPC if you use them). Run ACARS, FSUIPC "
      "and the simulator "
      "all normally, or all as administrator";
  struct Case {
    std::string label;
    std::optional<std::string> name;
    bool checking;
    Platform platform;
    Level level;
    std::string text;
  } cases[] = {
      {"found", "X-Plane", true, Platform::kOther, Level::kOk, "X-Plane found: ready"},
      {"looking", std::nullopt, true, Platform::kMacos, Level::kIdle, "Looking for the simulator…"},
      {"not found on Linux", std::nullopt, false, Platform::kOther, Level::kWarn,
       "Not found: start X-Plane. ACARS reads it on this computer (127.0.0.1, UDP port 49000) or "
       "finds it on the network by its beacon; let UDP port 49000 through the firewall"},
      {"not found on Windows", std::nullopt, false, Platform::kWindows, Level::kWarn, other},
      {"not found on macOS", std::nullopt, false, Platform::kMacos, Level::kWarn,
       "Not found: start X-Plane"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    State s;
    s.sim_name = c.name;
    s.sim_checking = c.checking;
    // Left from a past flight; only tracking reads them.
    s.sim_connected_at = kNow - 600;
    s.sim_paused = true;
    EXPECT_EQ(row_of(s, "Simulator", c.platform), (StatusRow{"Simulator", c.level, c.text}));
  }
}

TEST(StatusLines, AircraftAgainstTheBooking) {
  struct Case {
    std::string label;
    bool tracking;
    std::optional<std::string> title, icao;
    std::optional<StatusRow> row;
  } cases[] = {
      {"same family", true, "Airbus A320neo", "A20N",
       StatusRow{"Aircraft", Level::kOk, "Airbus A320neo"}},
      {"type alone", true, std::nullopt, "A20N", StatusRow{"Aircraft", Level::kOk, "A20N"}},
      {"other type with title", true, "Boeing 737-800", "B738",
       StatusRow{"Aircraft", Level::kWarn, "Boeing 737-800 (B738) is loaded, but A320 is booked"}},
      {"other type alone", true, std::nullopt, "B738",
       StatusRow{"Aircraft", Level::kWarn, "B738 is loaded, but A320 is booked"}},
      {"title guessed other", true, "Boeing 737-800", std::nullopt,
       StatusRow{"Aircraft", Level::kWarn, "Boeing 737-800 is loaded, but A320 is booked"}},
      {"empty type, guessed other", true, "Boeing 737-800", "",
       StatusRow{"Aircraft", Level::kWarn, "Boeing 737-800 is loaded, but A320 is booked"}},
      {"unknown reads ok", true, "Hot air balloon", std::nullopt,
       StatusRow{"Aircraft", Level::kOk, "Hot air balloon"}},
      {"nothing known", true, std::nullopt, std::nullopt, std::nullopt},
      {"empty texts", true, "", "", std::nullopt},
      {"not tracking", false, "Boeing 737-800", "B738", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    State s;
    s.tracking = c.tracking;
    s.booked_type = "A320";
    s.aircraft_title = c.title;
    s.aircraft_icao = c.icao;
    EXPECT_EQ(row(lines(s, kNow), "Aircraft"), c.row);
  }
  State s = flying();
  s.aircraft_icao = "ZZZZ";
  s.aircraft_title = "Stubby jet";
  s.aliases = {{"stubby", "B738"}};
  EXPECT_EQ(row_of(s, "Aircraft").text, "Stubby jet (ZZZZ) is loaded, but A320 is booked")
      << "the booking's aliases";
}

TEST(StatusLines, FlightAndSaved) {
  struct Case {
    std::string label;
    bool signed_in, tracking, start_flight;
    std::string booking, phase;
    Level level;
    std::string text;
  } cases[] = {
      {"tracking", true, true, true, "NV101", "taxi out", Level::kOk,
       "Recording NV101 · taxi out · 7 track points"},
      {"no phase yet", true, true, true, "NV101", "", Level::kOk,
       "Recording NV101 · waiting · 7 track points"},
      {"start flight", true, false, true, "NV101", "", Level::kOk,
       "NV101 booked: press Start flight"},
      {"start tracking", true, false, false, "NV101", "", Level::kOk,
       "NV101 booked: press Start tracking"},
      {"no booking", true, false, true, "", "", Level::kWarn,
       "No booking: book a flight on the crew centre"},
      {"signed out", false, false, true, "", "", Level::kIdle, "—"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    State s;
    s.signed_in = c.signed_in;
    s.tracking = c.tracking;
    s.start_flight = c.start_flight;
    s.booking = c.booking;
    s.phase = tracking::phase_from_text(c.phase);
    s.points = 7;
    EXPECT_EQ(row_of(s, "Flight"), (StatusRow{"Flight", c.level, c.text}));
  }
  struct Saved {
    long long n;
    std::optional<StatusRow> row;
  } saved[] = {
      {0, std::nullopt},
      {1, StatusRow{"Saved", Level::kWarn, "1 PIREP waiting to be sent from this computer"}},
      {2, StatusRow{"Saved", Level::kWarn, "2 PIREPs waiting to be sent from this computer"}},
  };
  for (const auto& c : saved) {
    State s;
    s.saved_pireps = c.n;
    EXPECT_EQ(row(lines(s, kNow), "Saved"), c.row) << c.n;
  }
}

TEST(StatusLines, RowsComeInTheirOrder) {
  auto labels = [](const State& s) {
    std::vector<std::string> out;
    for (const auto& r : lines(s, kNow)) out.push_back(r.label);
    return out;
  };
  State s = flying();
  s.saved_pireps = 3;
  EXPECT_EQ(labels(s), (std::vector<std::string>{"Account", "Crew centre", "Simulator", "Aircraft",
                                                 "Flight", "Saved"}));
  EXPECT_EQ(labels(State{}),
            (std::vector<std::string>{"Account", "Crew centre", "Simulator", "Flight"}));
  const auto rows = lines(flying(), kNow);
  for (const auto& r : rows) EXPECT_EQ(r.level, Level::kOk) << r.label << ": " << r.text;
  EXPECT_EQ(readiness(rows, true), (Readiness{Level::kOk, "All working: recording your flight"}));
}

TEST(StatusReadiness, CountsEveryRowButSaved) {
  using L = Level;
  auto board = [](std::initializer_list<std::pair<const char*, Level>> levels) {
    std::vector<StatusRow> rows;
    for (const auto& [label, level] : levels) rows.push_back({label, level, "x"});
    return rows;
  };
  struct Case {
    std::string label;
    std::vector<StatusRow> rows;
    bool flying;
    Readiness want;
  } cases[] = {
      {"one bad at the gate",
       board({{"Account", L::kBad}, {"Simulator", L::kWarn}}),
       false,
       {L::kBad, "1 thing to fix before you fly"}},
      {"two bad at the gate",
       board({{"Account", L::kBad}, {"Crew centre", L::kBad}}),
       false,
       {L::kBad, "2 things to fix before you fly"}},
      {"one bad flying",
       board({{"Simulator", L::kBad}, {"Flight", L::kOk}}),
       true,
       {L::kBad, "1 thing needs a look"}},
      {"three bad flying",
       board({{"Simulator", L::kBad}, {"Crew centre", L::kBad}, {"Aircraft", L::kBad}}),
       true,
       {L::kBad, "3 things need a look"}},
      {"one warn",
       board({{"Simulator", L::kWarn}, {"Crew centre", L::kIdle}}),
       false,
       {L::kWarn, "Almost ready: 1 thing to check"}},
      {"two warn flying",
       board({{"Simulator", L::kWarn}, {"Aircraft", L::kWarn}}),
       true,
       {L::kWarn, "Almost ready: 2 things to check"}},
      {"idle",
       board({{"Account", L::kOk}, {"Crew centre", L::kIdle}}),
       true,
       {L::kIdle, "Checking…"}},
      {"all ok",
       board({{"Account", L::kOk}, {"Flight", L::kOk}}),
       false,
       {L::kOk, "All set: ready to fly"}},
      {"saved warns alone",
       board({{"Account", L::kOk}, {"Saved", L::kWarn}}),
       false,
       {L::kOk, "All set: ready to fly"}},
      {"saved never counts",
       board({{"Simulator", L::kWarn}, {"Saved", L::kBad}}),
       false,
       {L::kWarn, "Almost ready: 1 thing to check"}},
  };
  for (const auto& c : cases) EXPECT_EQ(readiness(c.rows, c.flying), c.want) << c.label;

  State s = flying();
  s.tracking = false;
  s.saved_pireps = 4;
  EXPECT_EQ(readiness(lines(s, kNow)), (Readiness{Level::kOk, "All set: ready to fly"}));
}

TEST(StatusReadyToStart, WarnsOnlyAboutWhatFailed) {
  struct Case {
    std::string label;
    std::optional<std::string> sim;
    std::optional<bool> server_ok;
    std::vector<std::string> warnings;
  } cases[] = {
      {"before any exchange", "MSFS", std::nullopt, {}},
      {"all found", "MSFS", true, {}},
      {"no simulator", std::nullopt, std::nullopt, {"The simulator wasn't found yet."}},
      {"both",
       std::nullopt,
       false,
       {"The simulator wasn't found yet.",
        "The crew centre can't be reached (the flight will be recorded on this computer and sent "
        "later)."}},
  };
  for (const auto& c : cases) {
    State s;
    s.sim_name = c.sim;
    s.server_ok = c.server_ok;
    EXPECT_EQ(ready_to_start(s), c.warnings) << c.label;
  }
}

TEST(StatusVerdict, TypesFamiliesAliasesAndTitles) {
  using V = Verdict;
  using A = std::vector<AircraftAlias>;
  using O = std::optional<std::string_view>;
  struct Case {
    std::string label;
    O icao, title;
    std::string booked;
    A aliases;
    Verdict want;
  } cases[] = {
      {"same type", "A320", O{}, "A320", {}, V::kMatch},
      {"one family", "A20N", O{}, "A320", {}, V::kMatch},
      {"family the other way", "B77W", O{}, "b773", {}, V::kMatch},
      {"trimmed and raised", " a20n\t", O{}, "A320", {}, V::kMatch},
      {"real type of another family", "B738", O{}, "B737", {}, V::kDifferent},
      {"real type beats alias and title",
       "B738",
       "Airbus A320",
       "A320",
       {{"airbus", "A320"}},
       V::kDifferent},
      {"no booked type", "A320", "Airbus A320", "", {}, V::kUnknown},
      {"neither real nor family", "ZZZZ", O{}, "A320", {{"boeing", "B738"}}, V::kUnknown},
      {"nothing loaded", O{}, O{}, "A320", {}, V::kUnknown},
      {"guessed from title", "ZZZZ", "Airbus A320neo D-AXYZ", "A320", {}, V::kMatch},
      {"guessed other", O{}, "Boeing 737-800", "A320", {}, V::kDifferent},
      {"booked type in title", O{}, "Hot air balloon xq9 special", "XQ9", {}, V::kMatch},
      {"booked type not in title", O{}, "Hot air balloon", "XQ9", {}, V::kUnknown},
      {"alias on title", "ZZZZ", "Stubby Jet", "A320", {{"stubby jet", "A20N"}}, V::kMatch},
      {"alias on loaded type", "ZZZZ", O{}, "A320", {{"zzzz", "A20N"}}, V::kMatch},
      {"alias across title and type", "ZZ", "Stubby", "A320", {{"stubby zz", "A20N"}}, V::kMatch},
      {"alias beats guess", O{}, "Boeing 737-800 stubby", "A320", {{"stubby", "A320"}}, V::kMatch},
      {"white space runs",
       O{},
       "Stubby\t\t Jet  ",
       "A320",
       {{"stubby jet", "B738"}},
       V::kDifferent},
      {"upper-case alias never matches",
       O{},
       "Stubby Jet",
       "A320",
       {{"Stubby", "B738"}},
       V::kUnknown},
      {"empty pattern is no hit", O{}, "Hot air balloon", "XQ9", {{"", "B738"}}, V::kUnknown},
      {"pattern is no regex",
       O{},
       "Hot air balloon a320",
       "A320",
       {{"a3.0", "B738"}, {"balloon.*", "B738"}},
       V::kMatch},
      {"pattern as given", O{}, "Stubby (Jet)", "A320", {{"(jet)", "B738"}}, V::kDifferent},
      {"longest pattern wins",
       O{},
       "Stubby jet 800",
       "A320",
       {{"stubby", "A320"}, {"stubby jet 8", "B738"}},
       V::kDifferent},
      {"longest pattern wins wherever listed",
       O{},
       "Stubby jet 800",
       "A320",
       {{"stubby jet 8", "A20N"}, {"stubby", "B738"}},
       V::kMatch},
      // Equal lengths: the type raised to upper case that sorts last.
      {"tie",
       O{},
       "Stubby jet",
       "A320",
       {{"stubby", "a320"}, {"jet", "X"}, {"by jet", "B738"}},
       V::kDifferent},
      {"tie in the other order",
       O{},
       "Stubby jet",
       "A320",
       {{"by jet", "B738"}, {"stubby", "a320"}},
       V::kDifferent},
      {"tie: A20N after A20",
       O{},
       "Stubby jet",
       "A320",
       {{"stubby", "A20"}, {"by jet", "a20n"}},
       V::kMatch},
      {"alias type of the family", O{}, "Stubby", "a320", {{"stubby", "a20n"}}, V::kMatch},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(aircraft_verdict(c.icao, c.title, c.booked, &c.aliases), c.want) << c.label;
  }
  EXPECT_EQ(aircraft_verdict("ZZZZ", "Boeing 737-800", "A320", nullptr), Verdict::kDifferent);
  EXPECT_EQ(aircraft_verdict("ZZZZ", "Hot air balloon", "A320", nullptr), Verdict::kUnknown);
}

TEST(StatusVerdict, TwoHundredAliases) {
  std::vector<AircraftAlias> aliases;
  for (int i = 0; i < 199; ++i) aliases.push_back({"livery " + std::to_string(i) + "x", "B738"});
  // No hit among 200: the title decides.
  aliases.push_back({"livery 999x", "B738"});
  ASSERT_EQ(aliases.size(), kMaxAliases);
  EXPECT_EQ(aircraft_verdict(std::nullopt, "Airbus A320neo livery 12", "A320", &aliases),
            Verdict::kMatch);
  // The last one hits.
  aliases.back() = {"livery 12", "B738"};
  EXPECT_EQ(aircraft_verdict(std::nullopt, "Airbus A320neo livery 12", "A320", &aliases),
            Verdict::kDifferent);
  // A longer hit earlier in the list still wins.
  aliases.front() = {"a320neo livery 12", "A20N"};
  EXPECT_EQ(aircraft_verdict(std::nullopt, "Airbus A320neo livery 12", "A320", &aliases),
            Verdict::kMatch);
}

TEST(StatusVerdict, FamiliesAreDisjoint) {
  std::vector<std::string_view> seen;
  for (const auto& family : kFamilies) {
    EXPECT_GE(family.size(), 2u);
    for (auto type : family) {
      EXPECT_EQ(std::count(seen.begin(), seen.end(), type), 0) << type;
      seen.push_back(type);
      EXPECT_EQ(aircraft_verdict(type, std::nullopt, family.front(), nullptr), Verdict::kMatch)
          << type;
    }
  }
  EXPECT_EQ(seen.size(), 46u);
}

TEST(StatusLines, OutsideTextsAreValuesNeverFormats) {
  State s = flying();
  s.name = "{name} }{ {";
  s.booking = "{booking} {phase}";
  s.sim_name = "Sim {name}{span}";
  s.sim_seen.reset();
  s.sim_connected_at = kNow - 61;
  s.aircraft_title = "{booked} {shown}";
  s.aircraft_icao = "B738";
  const auto rows = lines(s, kNow);
  EXPECT_EQ(text_of(rows, "Account"), "Signed in as {name} }{ {");
  EXPECT_EQ(text_of(rows, "Simulator"),
            "Connected to Sim {name}{span}, but no data yet. Load into the cockpit; if it stays "
            "empty, end and load "
            "the flight again in Sim {name}{span}, or restart Norvane.");
  EXPECT_EQ(text_of(rows, "Aircraft"), "{booked} {shown} (B738) is loaded, but A320 is booked");
  EXPECT_EQ(text_of(rows, "Flight"), "Recording {booking} {phase} · cruise · 1234 track points");
  s.tracking = false;
  s.booked_type = "{booked";
  EXPECT_EQ(text_of(lines(s, kNow), "Simulator"), "Sim {name}{span} found: ready");
  EXPECT_EQ(text_of(lines(s, kNow), "Flight"), "{booking} {phase} booked: press Start tracking");
}

class StatusTranslated : public ::testing::Test {
 protected:
  void SetUp() override { base::use("de"); }
  void TearDown() override { base::use("en"); }
};

TEST_F(StatusTranslated, RowsAndPhaseWordFollowTheLanguage) {
  if (base::current() != "de") GTEST_SKIP() << "German is not compiled in";
  State s = flying();
  s.name = "Jörg {n}";
  const auto rows = lines(s, kNow);
  EXPECT_EQ(text_of(rows, "Account"), "Angemeldet als Jörg {n}");
  EXPECT_EQ(text_of(rows, "Flight"),
            "Aufzeichnung NV101 (EDDF→EGLL) · Reiseflug · 1234 Trackpunkte");
  EXPECT_TRUE(row(rows, "Crew centre")) << "labels stay English keys";
}

}  // namespace
}  // namespace acars::flight
