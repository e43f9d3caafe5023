// Completing the PIREP of a parked flight: the setup block, the demo mark, cleaning and notes.
#include <gtest/gtest.h>

#include <limits>

#include "acars/flight/loop/pirep_filing.hpp"

namespace acars::flight {
namespace {

using tracking::FlightTracker;

// Runs demo flights to the gate and checks the PIREP record that complete_pirep builds from them.
// ParkedDemo flies the flight in its constructor, feeding each sample of the demo source to the
// tracker while a fake clock moves on. The tests then hand tracker, source and a CompletionParts
// to complete_pirep and look at the JSON and the logged line. Fake readers, runner and learning
// return fixed data and note being closed or finished. The last test calls aircraft::merged
// directly, the joining of two learning results that the discovery block also shows.
const Json kBooking =
    Json::parse(R"({"id": 4711, "departure": {"icao": "EGLL", "lat": 51.47, "lon": -0.45},
  "arrival": {"icao": "EDDF", "lat": 50.03, "lon": 8.57}, "distance_nm": 300, "block_minutes": 75,
  "aircraft": {"type": "a20n"}})");

// A demo flight flown to the gate on a fake clock.
struct ParkedDemo {
  // `fuel`: false flies it with a source that never reports the fuel.
  explicit ParkedDemo(bool fuel = true)
      : demo(kBooking, 60, -160, 0.5, clock), tr([this] { return clock->wall(); }) {
    tr.use_booking(kBooking);
    const double end = demo.plan().parked_s + 120;
    // The limit counts fake-clock seconds, two ticks to a second, so a flight that never completes
    // still ends the loop. With end at 6120 it is 6120 / 60 + 600 = 702 s, or 1404 ticks. Tests
    // that need a finished flight assert done() themselves.
    for (int tick = 0; tick * 0.5 < end / 60 + 600 && !tr.done(); ++tick) {
      if (auto s = demo.read()) {
        // NaN stands for a reading the source doesn't have; the sample is still fed, so the flight
        // itself runs on as usual.
        if (!fuel) s->fuel_kg = std::numeric_limits<double>::quiet_NaN();
        tr.feed(*s);
      }
      clock->advance(0.5);
    }
  }
  // Has to stay declared before demo and tr: members are built in declaration order, and demo is
  // given this clock in its constructor.
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(1000.0, 1.8e9);
  sim::DemoSource demo;
  FlightTracker tr;
};

// Readers and learnings that record being asked.
struct FakeReaders final : aircraft::Readers {
  std::vector<std::string> names() const override { return {"fake"}; }
  void add(std::unique_ptr<aircraft::AddonReader>) override {}
  void refresh(bool) override {}
  aircraft::AddonValues values() override { return {}; }
  std::optional<std::string> notice() override { return std::nullopt; }
  Json report() const override { return {{"switches", {{"beacon", "fake"}}}}; }
  void close() override { closed = true; }
  bool closed = false;
};
struct FakeRunner final : aircraft::Runner {
  void phase(std::string_view) override {}
  aircraft::AddonValues values() const override { return {}; }
  Json finish() override {
    return {{"aircraft", "Fenix A320"}, {"listed", 10}, {"watched", 4}, {"changed", {{"a", 1}}}};
  }
  void close() override {}
};
// The watched names decide whether completion asks for a result at all, and the finished count
// shows how often it did.
struct FakeLearning final : aircraft::Learning {
  explicit FakeLearning(std::vector<std::string> w) : names(std::move(w)) {}
  std::vector<std::string> watched() const override { return names; }
  Json finish() override {
    ++finished;
    return {{"aircraft", "Fenix A320"},
            {"listed", 2},
            {"watched", 1},
            {"changed", {{"b", 2}}},
            {"input_events", {"X"}}};
  }
  std::vector<std::string> names;
  int finished = 0;
};

TEST(Completion, DemoFlightIsMarkedAndCarriesNoReadingsBlocks) {
  ParkedDemo f;
  ASSERT_TRUE(f.tr.done());
  CompletionParts parts;
  // The 2504 characters must come out as 2000. Cutting before trimming would keep the two leading
  // spaces, trim them afterwards and leave only 1998.
  parts.notes = [] { return "  " + std::string(2500, 'n') + "  "; };
  std::vector<std::string> lines;
  Json pirep =
      complete_pirep(f.tr, f.demo, parts, [&](const std::string& l) { lines.push_back(l); });
  EXPECT_EQ(pirep["demo"], true);
  EXPECT_EQ(pirep["setup"]["sim"], "Demo flight");
  EXPECT_EQ(pirep["setup"]["connection"], "none");
  EXPECT_FALSE(pirep["setup"].contains("readings"));
  EXPECT_FALSE(pirep["setup"].contains("readings_check"));
  EXPECT_EQ(pirep["notes"].get<std::string>().size(), 2000u);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("Arrived. Block time ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" kg). Filing PIREP...")) << lines[0];
  // Completion reads the tracker only: the same flight completes to the same record.
  EXPECT_EQ(complete_pirep(f.tr, f.demo, parts, {}), pirep);
}

TEST(Completion, FuelNobodyMeasuredShowsAsUnknownInTheArrivalLine) {
  ParkedDemo f(false);
  ASSERT_TRUE(f.tr.done());
  CompletionParts parts;
  std::vector<std::string> lines;
  Json pirep =
      complete_pirep(f.tr, f.demo, parts, [&](const std::string& l) { lines.push_back(l); });
  // A number holding NaN is not null to the JSON library, even though it prints as null, so the
  // field itself must be set to null.
  EXPECT_TRUE(pirep["fuel_used_kg"].is_null());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" fpm, fuel used ? kg"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("null"), std::string::npos) << lines[0];
}

// The demo flight's tracker with a source that claims another simulator.
class OtherSim final : public sim::SourceWrapper {
 public:
  using SourceWrapper::SourceWrapper;
  std::string simulator_code() const override { return "msfs"; }
  // Gives no inner source, so a caller asking for one doesn't reach the demo source underneath.
  sim::Source* wrapped() override { return nullptr; }
};

TEST(Completion, SetupBlocksInOrderAndReadersClosed) {
  ParkedDemo f;
  ASSERT_TRUE(f.tr.done());
  // The deleter does nothing because f owns the demo source; f is declared first and so outlives
  // this wrapper.
  OtherSim msfs(std::shared_ptr<sim::Source>(&f.demo, [](sim::Source*) {}));
  FakeReaders readers;
  FakeRunner runner;
  FakeLearning inputs({"A32NX_BEACON"});
  CompletionParts parts;
  parts.readers = &readers;
  parts.runner = &runner;
  parts.input_learning = &inputs;
  parts.version_for = [](const std::string& title) { return title == "Fenix A320" ? "1.2.3" : ""; };
  // Ten more entries than the record keeps: 70 go in, 60 are expected below.
  for (int i = 0; i < 70; ++i) parts.heard.push_back(Json::array({"beacon", "on", "taxi_out"}));
  parts.datacheck = Json{{"compared", 3}};
  // Notes of nothing but white space count as none, so the key is left out instead of holding an
  // empty text.
  parts.notes = [] { return std::string(" \n "); };
  Json pirep = complete_pirep(f.tr, msfs, parts, {});
  const Json& setup = pirep["setup"];
  EXPECT_FALSE(pirep.contains("demo"));
  EXPECT_FALSE(pirep.contains("notes"));
  std::vector<std::string> keys;
  for (auto it = setup.begin(); it != setup.end(); ++it) keys.push_back(it.key());
  // The demo taxies without moving and climbs faster over the ground than its speed tells; its
  // samples a second apart around the lift-off show that to the readings check.
  const std::vector<std::string> tail{"discovery", "heard",          "addon",
                                      "datacheck", "readings_check", "readings"};
  // Without this stop a shorter block would make keys.end() minus six point before the start of
  // the vector.
  ASSERT_GE(keys.size(), tail.size());
  EXPECT_EQ(
      std::vector<std::string>(keys.end() - static_cast<std::ptrdiff_t>(tail.size()), keys.end()),
      tail);
  // Runner and learning are merged into one block: 10 + 2 listed, 4 + 1 watched, and the changes
  // of both.
  EXPECT_EQ(setup["discovery"]["listed"], 12);
  EXPECT_EQ(setup["discovery"]["watched"], 5);
  EXPECT_EQ(setup["discovery"]["changed"], (Json{{"a", 1}, {"b", 2}}));
  EXPECT_EQ(setup["discovery"]["version"], "1.2.3");
  EXPECT_EQ(setup["heard"].size(), 60u);
  EXPECT_TRUE(readers.closed);
  EXPECT_EQ(inputs.finished, 1);
  EXPECT_TRUE(setup["readings"].is_object());
}

TEST(Completion, LearningWithoutWatchedNamesGivesNoDiscovery) {
  ParkedDemo f;
  FakeLearning idle({});
  CompletionParts parts;
  parts.learning = &idle;
  Json pirep = complete_pirep(f.tr, f.demo, parts, {});
  EXPECT_FALSE(pirep["setup"].contains("discovery"));
  // An empty watch list means finish() isn't even called, so no block with zero counts appears.
  EXPECT_EQ(idle.finished, 0);
}

TEST(Merged, JoinsChangesAndAddsCounts) {
  const Json d = {{"aircraft", "x"}, {"listed", 3}, {"watched", 2}, {"changed", {{"a", 1}}}};
  const Json i = {{"listed", 1}, {"watched", 1}, {"changed", {{"b", 2}}}, {"input_events", {"E"}}};
  EXPECT_EQ(aircraft::merged(d, i), (Json{{"aircraft", "x"},
                                          {"listed", 4},
                                          {"watched", 3},
                                          {"changed", {{"a", 1}, {"b", 2}}},
                                          {"input_events", {"E"}}}));
  // A null second part leaves the first one's counts as they were.
  EXPECT_EQ(aircraft::merged(d, nullptr)["listed"], 3);
  const struct {
    Json given;
    // No value means the key must be missing from the result, as for zero, false and null.
    std::optional<Json> kept;
  } counts[] = {
      {3, Json(3)},          {0, std::nullopt},
      {0.0, std::nullopt},   {nullptr, std::nullopt},
      {false, std::nullopt}, {Json::array({"IE:A"}), Json::array({"IE:A"})},
  };
  for (const auto& c : counts) {
    const Json got = aircraft::merged(d, Json{{"input_events", c.given}});
    if (c.kept) {
      // The null default turns a missing key into a failed comparison that names the case, not an
      // exception.
      EXPECT_EQ(got.value("input_events", Json()), *c.kept) << c.given;
    } else {
      EXPECT_FALSE(got.contains("input_events")) << c.given;
    }
  }
}

}  // namespace
}  // namespace acars::flight
