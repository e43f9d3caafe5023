#include "acars/tracking/snapshot.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "acars/common/errors.hpp"
#include "acars/common/json.hpp"

namespace acars::tracking {
namespace {

Snapshot required_only() {
  return Snapshot{.t = 12.5,
                  .lat = 50.1,
                  .lon = 8.6,
                  .altitude_ft = 364,
                  .groundspeed_kt = 0,
                  .heading = 250,
                  .vs_fpm = 0,
                  .on_ground = true,
                  .fuel_kg = 4000,
                  .engines_running = false,
                  .parking_brake = true};
}

// Every optional field present, with a value of its own type.
Snapshot everything() {
  Snapshot s = required_only();
  for_each_field(s, [](const FieldInfo&, auto& m) {
    using M = std::decay_t<decltype(m)>;
    if constexpr (std::is_same_v<M, std::optional<double>>)
      m = 1.25;
    else if constexpr (std::is_same_v<M, std::optional<bool>>)
      m = true;
    else if constexpr (std::is_same_v<M, std::optional<std::string>>)
      m = "on";
    else if constexpr (std::is_same_v<M, std::optional<std::int64_t>>)
      m = 3;
    else if constexpr (std::is_same_v<M, std::optional<std::vector<bool>>>)
      m = std::vector<bool>{true, false};
    else if constexpr (std::is_same_v<M, std::optional<std::vector<std::string>>>)
      m = std::vector<std::string>{"UP", "1"};
    else if constexpr (std::is_same_v<M, std::optional<std::vector<double>>>)
      m = std::vector<double>{80.5, 81};
  });
  s.touchdown_vs_exact = true;
  s.placed = true;
  s.vs_unsure = true;
  return s;
}

TEST(Snapshot, FieldTableMatchesTheRecord) {
  EXPECT_EQ(kSnapshotFieldCount, 119u);
  EXPECT_EQ(kSnapshotFields.front().name, "t");
  EXPECT_EQ(kSnapshotFields[10].name, "parking_brake");
  EXPECT_EQ(kSnapshotFields.back().name, "tcas_on");
  EXPECT_EQ(field_info(FieldId::touchdown_vs_exact).presence, Presence::DEF);
  EXPECT_EQ(field_info(FieldId::engines).type, FieldType::FLAGS);
  EXPECT_FALSE(field_info(FieldId::ready).reading);
  EXPECT_TRUE(field_info(FieldId::g_force).reading);
  EXPECT_EQ(field_id("squawk"), FieldId::squawk);
  EXPECT_FALSE(field_id("Squawk"));
  std::size_t visited = 0;
  const Snapshot s;
  for_each_field(s, [&](const FieldInfo& info, const auto&) {
    EXPECT_EQ(info.name, kSnapshotFields[visited].name);
    ++visited;
  });
  EXPECT_EQ(visited, 119u);
}

TEST(Snapshot, RequiredOnlySampleIsCompleteWithEverythingElseEmpty) {
  Snapshot s = required_only();
  for (std::size_t i = 0; i < kSnapshotFieldCount; ++i) {
    auto id = static_cast<FieldId>(i);
    const auto& info = field_info(id);
    if (info.presence == Presence::OPT)
      EXPECT_FALSE(field_present(s, id)) << info.name;
    else
      EXPECT_TRUE(field_present(s, id)) << info.name;
  }
  EXPECT_FALSE(s.touchdown_vs_exact);
  EXPECT_FALSE(s.placed);
  EXPECT_FALSE(s.vs_unsure);
  Json j = snapshot_to_json(s);
  EXPECT_EQ(j.size(), 119u);
  EXPECT_TRUE(j["g_force"].is_null());
  EXPECT_EQ(j["placed"], false);
  EXPECT_EQ(snapshot_from_json(j), s);
}

TEST(Snapshot, JsonRoundTripInDeclaredOrder) {
  Snapshot s = everything();
  Json j = snapshot_to_json(s);
  std::size_t i = 0;
  for (auto it = j.begin(); it != j.end(); ++it, ++i) EXPECT_EQ(it.key(), kSnapshotFields[i].name);
  EXPECT_EQ(i, 119u);
  EXPECT_EQ(j["engines"].dump(), "[true,false]");
  EXPECT_EQ(j["flaps_index"].dump(), "3");
  EXPECT_EQ(snapshot_from_json(j), s);
  Json via = s;
  EXPECT_EQ(via.get<Snapshot>(), s);
}

// assign_sample skips the texts and lists already equal: whatever differs, the copy must end
// up as the source, to the sign of a zero in a list.
TEST(Snapshot, AssignSampleEndsEqualToTheSource) {
  struct Case {
    const char* name;
    std::function<void(Snapshot& to, Snapshot& from)> make;
  };
  const std::vector<Case> cases = {
      {"the same sample", [](Snapshot&, Snapshot&) {}},
      {"a text changed", [](Snapshot&, Snapshot& from) { from.aircraft_title = "A320 neo"; }},
      {"a text gone", [](Snapshot&, Snapshot& from) { from.squawk.reset(); }},
      {"a text where none was", [](Snapshot& to, Snapshot&) { to.precip.reset(); }},
      {"a list of texts longer",
       [](Snapshot&, Snapshot& from) { from.flaps_names->push_back("FULL"); }},
      {"a flag in a list",
       [](Snapshot&, Snapshot& from) {
         from.engines = {true, true};
       }},
      {"a negative zero in a list",
       [](Snapshot& to, Snapshot& from) {
         to.n1 = std::vector<double>{0.0, 81};
         from.n1 = std::vector<double>{-0.0, 81};
       }},
      {"a NaN in a list",
       [](Snapshot&, Snapshot& from) {
         from.egt_c = std::vector<double>{std::numeric_limits<double>::quiet_NaN()};
       }},
      {"every optional field gone", [](Snapshot&, Snapshot& from) { from = required_only(); }},
      {"every optional field new", [](Snapshot& to, Snapshot&) { to = required_only(); }},
  };
  for (const auto& c : cases) {
    Snapshot to = everything(), from = everything();
    from.t += 0.5;
    c.make(to, from);
    assign_sample(to, from);
    EXPECT_EQ(to_text(snapshot_to_json(to)), to_text(snapshot_to_json(from))) << c.name;
  }
  std::optional<Snapshot> kept;
  assign_sample(kept, everything());
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, everything());
}

TEST(Snapshot, NonFiniteValuesSurvive) {
  Snapshot s = required_only();
  s.heading = std::numeric_limits<double>::quiet_NaN();
  s.oat_c = std::numeric_limits<double>::infinity();
  Snapshot back = snapshot_from_json(snapshot_to_json(s));
  EXPECT_TRUE(std::isnan(back.heading));
  EXPECT_EQ(back.oat_c, std::numeric_limits<double>::infinity());
}

TEST(Snapshot, FromJsonIgnoresForeignKeysAndRefusesBadInput) {
  Json j = snapshot_to_json(required_only());
  j["not_a_field"] = "x";
  j.erase("g_force");
  EXPECT_EQ(snapshot_from_json(j), required_only());

  // A sample saved without fuel reads back as no fuel reported.
  Json no_fuel = j;
  no_fuel.erase("fuel_kg");
  EXPECT_TRUE(std::isnan(snapshot_from_json(no_fuel).fuel_kg));
  Json no_heading = j;
  no_heading.erase("heading");
  EXPECT_THROW(snapshot_from_json(no_heading), WrongType);
  Json null_lat = j;
  null_lat["lat"] = nullptr;
  EXPECT_THROW(snapshot_from_json(null_lat), WrongType);
  EXPECT_THROW(snapshot_from_json(Json::array()), WrongType);

  struct Bad {
    const char* field;
    Json value;
  };
  const Bad bad[] = {{"on_ground", 1},     {"fuel_kg", true},
                     {"gear_down", "yes"}, {"flaps_index", 1.5},
                     {"squawk", 7000},     {"engines", Json::array({1, 0})},
                     {"n1", "80"},         {"flaps_names", {"UP", nullptr}}};
  for (const auto& b : bad) {
    Json k = j;
    k[b.field] = b.value;
    EXPECT_THROW(snapshot_from_json(k), WrongType) << b.field;
  }
}

TEST(Snapshot, FieldLookupByName) {
  Snapshot s = required_only();
  set_field(s, "gear_down", true);
  set_field(s, "flaps_index", 2.0);  // whole-valued real from a reader
  set_field(s, "ias_kt", 140);
  set_field(s, "n1", Json::array({22.5, 23}));
  EXPECT_EQ(s.gear_down, true);
  EXPECT_EQ(s.flaps_index, 2);
  EXPECT_EQ(s.ias_kt, 140.0);
  EXPECT_EQ(s.n1, (std::vector<double>{22.5, 23}));
  EXPECT_EQ(get_field(s, "ias_kt"), 140.0);
  EXPECT_EQ(get_field(s, "fuel_kg"), 4000.0);
  EXPECT_TRUE(get_field(s, "beacon").is_null());

  set_field(s, "gear_down", nullptr);
  EXPECT_FALSE(s.gear_down);
  set_field(s, "placed", true);
  set_field(s, "placed", nullptr);
  EXPECT_FALSE(s.placed);
  // Fuel is the one required reading a source may lack: null is not reported, not refused.
  set_field(s, "fuel_kg", nullptr);
  EXPECT_TRUE(std::isnan(s.fuel_kg));
  EXPECT_THROW(set_field(s, "heading", nullptr), WrongType);
  EXPECT_THROW(set_field(s, "gear_down", 1), WrongType);
  EXPECT_THROW(set_field(s, "no_such_field", 1), MissingKey);
  EXPECT_THROW(get_field(s, "no_such_field"), MissingKey);
}

}  // namespace
}  // namespace acars::tracking
