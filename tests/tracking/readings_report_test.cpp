#include "acars/tracking/readings_report.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "acars/common/json.hpp"

namespace acars::tracking {
namespace {

// Every field holds zero or false: no optional reading is reported.
Snapshot zeroed() { return Snapshot{}; }

std::vector<std::string> all_but(const std::set<std::string>& left_out) {
  std::vector<std::string> out;
  for (std::string_view name : optional_readings()) {
    if (!left_out.contains(std::string(name))) out.emplace_back(name);
  }
  return out;
}

// ---- the optional readings and Seen ----

TEST(ReadingsReportSeen, OptionalReadingsFollowTheRecord) {
  const auto& names = optional_readings();
  ASSERT_EQ(names.size(), 101u);
  EXPECT_EQ(names.front(), "g_force");
  EXPECT_EQ(names[1], "pitch_deg");
  EXPECT_EQ(names.back(), "tcas_on");
  for (std::string_view not_one : {"ready", "flaps_names", "strobes_mode", "seatbelts_mode", "t",
                                   "placed", "touchdown_vs_exact", "lat"}) {
    EXPECT_EQ(std::find(names.begin(), names.end(), not_one), names.end()) << not_one;
  }
}

TEST(ReadingsReportSeen, BuiltFromASavedListKeepsOnlyOptionalReadings) {
  const Seen seen(
      Json::array({"beacon", "ready", "no_such", 7, "g_force", "lat", "beacon", "tcas_on"}));
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen.names(), (std::vector<std::string>{"beacon", "g_force", "tcas_on"}));
  EXPECT_TRUE(seen.contains("beacon"));
  EXPECT_FALSE(seen.contains("ready"));
  EXPECT_EQ(seen.missing(), all_but({"beacon", "g_force", "tcas_on"}));

  for (const Json& not_a_list : {Json(nullptr), Json("beacon"), Json{{"beacon", true}}, Json(3)}) {
    EXPECT_EQ(Seen(not_a_list).size(), 0u) << not_a_list.dump();
  }
  const Seen from_set(std::set<std::string, std::less<>>{"wind_kt", "ready", "paused"});
  EXPECT_EQ(from_set.names(), (std::vector<std::string>{"paused", "wind_kt"}));
}

TEST(ReadingsReportSeen, FeedAddsWhatASampleReports) {
  Seen seen;
  seen.feed(zeroed());  // required fields and default flags are no optional readings
  EXPECT_EQ(seen.size(), 0u);
  EXPECT_EQ(seen.missing().size(), 101u);

  Snapshot s = zeroed();
  s.beacon = false;  // a present false counts: the simulator reports it
  s.n1 = std::vector<double>{};
  s.ready = true;
  s.strobes_mode = "auto";
  s.placed = true;
  seen.feed(s);
  EXPECT_EQ(seen.names(), (std::vector<std::string>{"beacon", "n1"}));

  Snapshot later = zeroed();
  later.tcas_on = true;
  seen.feed(later);
  seen.feed(zeroed());  // a reading once seen stays seen
  EXPECT_EQ(seen.names(), (std::vector<std::string>{"beacon", "n1", "tcas_on"}));
  EXPECT_EQ(seen.missing(), all_but({"beacon", "n1", "tcas_on"}));
}

TEST(ReadingsReportSeen, FeedingEverythingLeavesNothingMissing) {
  // One value of the right type for every optional field.
  Snapshot s = zeroed();
  for (const FieldInfo& info : kSnapshotFields) {
    if (info.presence != Presence::OPT) continue;
    switch (info.type) {
      case FieldType::REAL:
        set_field(s, info.name, 1.5);
        break;
      case FieldType::FLAG:
        set_field(s, info.name, false);
        break;
      case FieldType::TEXT:
        set_field(s, info.name, "on");
        break;
      case FieldType::INT:
        set_field(s, info.name, 2);
        break;
      case FieldType::FLAGS:
        set_field(s, info.name, Json::array({true}));
        break;
      case FieldType::TEXTS:
        set_field(s, info.name, Json::array({"UP"}));
        break;
      case FieldType::REALS:
        set_field(s, info.name, Json::array({80.5}));
        break;
    }
  }
  Seen seen;
  seen.feed(s);
  EXPECT_EQ(seen.size(), 101u);
  EXPECT_TRUE(seen.missing().empty());
  seen.feed(s);
  EXPECT_EQ(seen.size(), 101u);
}

// ---- connection names and refused variables ----

TEST(ReadingsReportSource, ConnectionNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"msfs", "simconnect"},   {"fsuipc", "fsuipc"},  {"xplane", "xplane"},
      {"infinite", "infinite"}, {"demo", "demo"},      {"following", "simulator"},
      {"", "simulator"},        {"MSFS", "simulator"},
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(connection_name(code), name) << code;
}

TEST(ReadingsReportSource, RefusedNamesSortedWithoutLvarsAndCutAt40) {
  SourceReadings msfs{"msfs",
                      BlockReadings{{"TRANSPONDER_STATE:1", "L:A32NX_BEACON", "APU_PCT_RPM", "L:X"},
                                    {"WING_LIGHT", "CABIN_ALT"}}};
  EXPECT_EQ(refused(msfs), (std::vector<std::string>{"APU_PCT_RPM", "TRANSPONDER_STATE:1",
                                                     "CABIN_ALT", "WING_LIGHT"}));

  BlockReadings many;
  for (int i = 0; i < 30; ++i) many.unknown.push_back("R" + std::to_string(100 + i));
  for (int i = 0; i < 30; ++i) many.unitless.push_back("U" + std::to_string(100 + i));
  const auto cut = refused(SourceReadings{"msfs", many});
  ASSERT_EQ(cut.size(), 40u);
  EXPECT_EQ(cut[29], "R129");
  EXPECT_EQ(cut[30], "U100");
  EXPECT_EQ(cut[39], "U109");

  EXPECT_TRUE(refused(SourceReadings{"xplane", std::nullopt}).empty());
}

// A source shaped as the simulator sources are, with or without a SimConnect block.
struct FakeBlock {
  std::set<std::string> unknown;
  std::map<std::string, std::optional<std::pair<std::string, std::string>>> known;
};
struct FakeLink {
  FakeBlock block;
  FakeBlock& aq() { return block; }
};
struct FakeSource {
  std::string code;
  FakeLink* link = nullptr;
  std::string simulator_code() const { return code; }
  FakeLink* simconnect_view() { return link; }
};

TEST(ReadingsReportSource, ReadsTheSourcesBlock) {
  FakeLink link{FakeBlock{{"L:B", "ZED", "ALPHA"},
                          {{"ALPHA", std::pair<std::string, std::string>{"ALPHA", "feet"}},
                           {"NO_UNIT", std::nullopt},
                           {"ZED", std::pair<std::string, std::string>{"ZED", "bool"}}}}};
  FakeSource msfs{"msfs", &link};
  EXPECT_EQ(refused(msfs), (std::vector<std::string>{"ALPHA", "ZED", "NO_UNIT"}));

  FakeSource xplane{"xplane"};
  const SourceReadings view = source_readings(xplane);
  EXPECT_EQ(view.simulator_code, "xplane");
  EXPECT_FALSE(view.block.has_value());

  Seen seen(Json::array({"beacon"}));
  const Json r = report(seen, msfs);
  EXPECT_EQ(r.at("refused"), Json::array({"ALPHA", "ZED", "NO_UNIT"}));
  EXPECT_EQ(r.at("source"), (Json{{"simconnect", Json::array({"beacon"})}}));
}

// ---- the report ----

TEST(ReadingsReport, AddonReadersOverrideTheConnection) {
  const Seen seen(Json::array({"g_force", "beacon", "nav_lights", "strobes", "landing_lights",
                               "taxi_lights", "logo_lights", "pitot_heat"}));
  const Json addon = {{"on", true},
                      {"readers", {{"MobiFlight", "ok"}}},
                      {"switches",
                       {{"beacon", "FSUIPC+MobiFlight"},
                        {"landing_lights", "simulator"},
                        {"taxi_lights", "not reported"},
                        {"logo_lights", ""},
                        {"nav_lights", "SimConnect+MobiFlight+FSUIPC offsets"},
                        {"strobes", "FSUIPC+MobiFlight"},
                        {"pitot_heat", true},
                        {"wing_lights", "MobiFlight"}}}};
  const Json r = report(seen, SourceReadings{"fsuipc", std::nullopt}, &addon);
  // Labels in order of first appearance, readings in field order under each.
  const Json expected_source = {
      {"fsuipc",
       Json::array({"g_force", "landing_lights", "taxi_lights", "pitot_heat", "logo_lights"})},
      {"FSUIPC+MobiFlight", Json::array({"beacon", "strobes"})},
      {"SimConnect+MobiFligh", Json::array({"nav_lights"})},
  };
  EXPECT_EQ(to_text(r.at("source")), to_text(expected_source));
  EXPECT_EQ(r.at("refused"), Json::array());
  EXPECT_EQ(r.at("missing").size(), 101u - 8u);
  EXPECT_EQ(r.at("missing")[0], "pitch_deg");
  // wing_lights was never seen: listed missing, never under its reader.
  EXPECT_NE(std::find(r.at("missing").begin(), r.at("missing").end(), "wing_lights"),
            r.at("missing").end());
}

TEST(ReadingsReport, ReaderLabelsAreCutByCharacters) {
  const Seen seen(Json::array({"beacon"}));
  const Json addon = {{"switches",
                       {{"beacon",
                         "\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4"
                         "\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4"
                         "\u00c4\u00c4"}}}};
  const Json r = report(seen, SourceReadings{"xplane", std::nullopt}, &addon);
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += "\u00c4";
  EXPECT_EQ(r.at("source"), (Json{{twenty, Json::array({"beacon"})}}));
}

TEST(ReadingsReport, KeysInOrderAndMissingPartsChangeNothing) {
  const Seen seen(Json::array({"beacon", "g_force"}));
  const SourceReadings source{"msfs", BlockReadings{{"WING_LIGHT"}, {}}};
  const Json plain = report(seen, source);
  EXPECT_EQ(to_text(plain),
            to_text(Json{{"missing", all_but({"beacon", "g_force"})},
                         {"refused", Json::array({"WING_LIGHT"})},
                         {"source", {{"simconnect", Json::array({"g_force", "beacon"})}}}}));
  for (const Json& addon : {Json(nullptr), Json("off"), Json{{"on", false}},
                            Json{{"switches", "none"}}, Json{{"switches", Json::object()}}}) {
    EXPECT_EQ(report(seen, source, &addon), plain) << addon.dump();
  }

  const Json empty = report(Seen(), SourceReadings{"", std::nullopt});
  EXPECT_EQ(empty.at("missing").size(), 101u);
  EXPECT_EQ(empty.at("source"), Json::object());
}

}  // namespace
}  // namespace acars::tracking
