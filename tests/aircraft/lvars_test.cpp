#include "acars/aircraft/lvars.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "acars/base/app.hpp"
#include "acars/common/clock.hpp"
#include "acars/common/errors.hpp"
#include "acars/sim/fsuipc_lvars.hpp"
#include "tools/fsuipc/fake_fsuipc.hpp"

namespace acars::aircraft {
namespace {

using sim::fake::FakeFsuipcState;
using Bytes = std::vector<std::uint8_t>;
using Item = FakeFsuipcState::Item;

Bytes f64(double v) {
  Bytes b(8);
  std::memcpy(b.data(), &v, 8);
  return b;
}

Bytes u32(std::uint32_t v) {
  Bytes b(4);
  std::memcpy(b.data(), &v, 4);
  return b;
}

Bytes field(const std::string& text) {
  Bytes b(text.begin(), text.end());
  b.resize(40, 0);
  return b;
}

// A connection to the fake FSUIPC through the program's own client, on a fake clock.
struct LvarsOverFake : ::testing::Test {
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<FakeFsuipcState> fsuipc = std::make_shared<FakeFsuipcState>();
  std::shared_ptr<LvarRequests> requests = std::make_shared<LvarRequests>(clock);
  sim::Connector connector{sim::fake::links_to(fsuipc, clock), {}};
  std::unique_ptr<LvarLink> link;

  void SetUp() override {
    link = sim::open_lvar_link(connector).link;
    fsuipc->record = true;
  }

  std::optional<double> read(const std::string& name) { return requests->read(*link, name); }

  // The result slot of each request the fake received, in order.
  std::vector<int> slots() const {
    std::vector<int> out;
    for (const auto& r : fsuipc->lvar_requests) out.push_back(static_cast<int>(r.word));
    return out;
  }
};

TEST_F(LvarsOverFake, OneReadIsTheMarkerTheRequestAndThePolls) {
  fsuipc->set_lvar("A32NX_BEACON", 1.0);
  EXPECT_EQ(read("L:A32NX_BEACON"), 1.0);
  const std::vector<std::vector<Item>> expected{
      {{true, 0x67F8, f64(-123456.789)}},
      {{true, 0x0D6C, u32(0x67F8)}, {true, 0x0D70, field(":A32NX_BEACON")}},
      {{false, 0x67F8, f64(1.0)}},
  };
  ASSERT_EQ(fsuipc->exchanges.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(fsuipc->exchanges[i].size(), expected[i].size()) << "exchange " << i;
    for (std::size_t j = 0; j < expected[i].size(); ++j) {
      EXPECT_EQ(fsuipc->exchanges[i][j].write, expected[i][j].write) << i << "/" << j;
      EXPECT_EQ(fsuipc->exchanges[i][j].offset, expected[i][j].offset) << i << "/" << j;
      EXPECT_EQ(fsuipc->exchanges[i][j].bytes, expected[i][j].bytes) << i << "/" << j;
    }
  }
}

TEST_F(LvarsOverFake, TheNameFieldIsAColonTheBareNameAndAtLeastOneZero) {
  const std::string longest(38, 'N');
  fsuipc->set_lvar(longest, 2.5);
  fsuipc->set_lvar("XMLVAR_LT", 4);
  EXPECT_EQ(read("L:" + longest), 2.5);
  EXPECT_EQ(read("L:XMLVAR_LT"), 4);
  EXPECT_EQ(read("  XMLVAR_LT "), 4);
  std::vector<Bytes> fields;
  for (const auto& exchange : fsuipc->exchanges)
    for (const auto& item : exchange)
      if (item.write && item.offset == 0x0D70) fields.push_back(item.bytes);
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[0], field(":" + longest));
  EXPECT_EQ(fields[0][39], 0);
  EXPECT_EQ(fields[1], field(":XMLVAR_LT"));
  EXPECT_EQ(fields[2], fields[1]) << "with and without L: the same request";
}

TEST_F(LvarsOverFake, ARefusedNameIsAnErrorAndSendsNothing) {
  try {
    read("L:NO-HYPHENS");
    FAIL() << "no error";
  } catch (const BadValue& e) {
    EXPECT_STREQ(e.what(), "not an L-var name: 'L:NO-HYPHENS'");
  }
  EXPECT_TRUE(fsuipc->exchanges.empty());
}

TEST_F(LvarsOverFake, NoAnswerPollsForTheWaitAndGivesNothing) {
  const double start = clock->monotonic();
  EXPECT_EQ(read("L:NOT_THERE"), std::nullopt);
  EXPECT_NEAR(clock->monotonic() - start, 0.3, 1e-9);
  // The marker, the request, then a read at once and one every 20 ms up to the wait.
  ASSERT_GE(fsuipc->exchanges.size(), 2u + 16u);
  EXPECT_LE(fsuipc->exchanges.size(), 2u + 17u);
  for (std::size_t i = 2; i < fsuipc->exchanges.size(); ++i) {
    ASSERT_EQ(fsuipc->exchanges[i].size(), 1u);
    EXPECT_FALSE(fsuipc->exchanges[i][0].write);
    EXPECT_EQ(fsuipc->exchanges[i][0].offset, 0x67F8);
  }
}

TEST_F(LvarsOverFake, SlotsTakeTurnsAndAnUnansweredOneRestsFiveSeconds) {
  fsuipc->set_lvar("ON", 1);
  EXPECT_EQ(read("SILENT"), std::nullopt);  // 67F8 now rests
  for (int i = 0; i < 4; ++i) EXPECT_EQ(read("ON"), 1);
  clock->advance(4.9);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(read("ON"), 1);
  clock->advance(0.2);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(read("ON"), 1);
  EXPECT_EQ(slots(), (std::vector<int>{0x67F8, 0x67F0, 0x67E8, 0x67E0, 0x67F0, 0x67E8, 0x67E0,
                                       0x67F0, 0x67E8, 0x67E0, 0x67F8}));
}

TEST_F(LvarsOverFake, WhenAllFourRestTheOneStampedEarliestIsReused) {
  fsuipc->set_lvar("ON", 1);
  EXPECT_EQ(read("SILENT"), std::nullopt);  // 67F8
  EXPECT_EQ(read("ON"), 1);                 // 67F0
  EXPECT_EQ(read("SILENT"), std::nullopt);  // 67E8
  EXPECT_EQ(read("SILENT"), std::nullopt);  // 67E0
  EXPECT_EQ(read("SILENT"), std::nullopt);  // 67F8 rests: 67F0
  // Every slot rests; 67E8 is the turn's, but 67F8 went unanswered first.
  EXPECT_EQ(read("ON"), 1);
  EXPECT_EQ(read("ON"), 1);  // 67F8 lost its stamp; the others still rest
  EXPECT_EQ(slots(), (std::vector<int>{0x67F8, 0x67F0, 0x67E8, 0x67E0, 0x67F0, 0x67F8, 0x67F8}));
}

TEST_F(LvarsOverFake, ALateAnswerLandsInASlotNoCurrentRequestWaitsOn) {
  fsuipc->set_lvar("LATE", 7, 30);
  fsuipc->set_lvar("NOW", 3);
  EXPECT_EQ(read("LATE"), std::nullopt);
  std::vector<std::optional<double>> now;
  for (int i = 0; i < 8; ++i) now.push_back(read("NOW"));
  EXPECT_EQ(now, std::vector<std::optional<double>>(8, 3.0));
  // The late answer arrived meanwhile, in the slot that was left to rest.
  double late = 0;
  std::memcpy(&late, fsuipc->image.data() + 0x67F8, 8);
  EXPECT_EQ(late, 7);
  const std::vector<int> used = slots();
  ASSERT_EQ(used.size(), 9u);
  for (std::size_t i = 1; i < used.size(); ++i) EXPECT_NE(used[i], 0x67F8) << i;
}

TEST_F(LvarsOverFake, ConnectionErrorsPassUpUnchanged) {
  fsuipc->mode = FakeFsuipcState::kFail;
  EXPECT_THROW(read("L:A"), sim::UIPCError);
}

TEST(LvarsClean, TheNameRule) {
  struct Case {
    std::string name;
    std::optional<std::string> clean;
  };
  const std::string n38(38, 'a');
  const std::vector<Case> cases{
      {"L:A32NX_ELEC_AC_1", "A32NX_ELEC_AC_1"},
      {"A32NX_ELEC_AC_1", "A32NX_ELEC_AC_1"},
      {"  L:Light Panel 1.2:x  ", "Light Panel 1.2:x"},
      {"L:" + n38, n38},
      {n38, n38},
      {n38 + "a", std::nullopt},
      {"L:" + n38 + "a", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"L:", std::nullopt},
      {"A-B", std::nullopt},
      {"A\tB", std::nullopt},
      {"L:caf\xc3\xa9", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(lvars::clean(c.name), c.clean) << "'" << c.name << "'";
}

TEST(LvarsProbes, PatternsInTheTitlePickCleanNamesUpToTwenty) {
  Json many = Json::array();
  for (int i = 0; i < 25; ++i) many.push_back("L:N" + std::to_string(i));
  const Json probes = Json::array({
      "not a record",
      Json{{"pattern", ""}, {"names", {"L:EMPTY_PATTERN"}}},
      Json{{"pattern", "a320"}, {"names", "L:NOT_A_LIST"}},
      Json{{"pattern", "A320"}, {"names", {"L:BEACON", "bad-name", 5, "BEACON", "L:STROBE"}}},
      Json{{"pattern", "boeing"}, {"names", {"L:OTHER"}}},
      Json{{"pattern", "neo"}, {"names", many}},
  });
  const std::vector<std::string> got = lvars::probes_for(probes, "FlyByWire A320neo");
  ASSERT_EQ(got.size(), 20u);
  EXPECT_EQ(got[0], "BEACON");
  EXPECT_EQ(got[1], "STROBE");
  EXPECT_EQ(got[2], "N0");
  EXPECT_EQ(got[19], "N17");
  EXPECT_TRUE(lvars::probes_for(probes, "").empty());
  EXPECT_TRUE(lvars::probes_for(Json{{"pattern", "a320"}}, "A320").empty());
}

// ---- the check ----

struct LvarCheck : LvarsOverFake {
  std::vector<std::string> lines;
  int run(const std::vector<std::string>& names, const LvarOpener& open) {
    return lvars::check(
        names, open, [&](const std::string& line) { lines.push_back(line); }, *requests);
  }
  std::string heading(const std::string& transport = "direct",
                      const std::string& version = "7.022e") const {
    return "Norvane ACARS " + std::string(base::kAppVersion) + " \u00b7 FSUIPC " + version + " (" +
           transport + ")";
  }
};

const std::string kSendThis =
    " Send this to the Norvane team, and say whether your FSUIPC7 is registered.";

TEST_F(LvarCheck, OneAnsweredAndOneSilentNameIsFourLinesAndCodeOne) {
  fsuipc->set_lvar("A32NX_BEACON", 0.1234567);
  EXPECT_EQ(run({"L:A32NX_BEACON", "L:SILENT"}, sim::lvar_opener(connector)), 1);
  EXPECT_EQ(lines,
            (std::vector<std::string>{heading(), "L:A32NX_BEACON: 0.123457", "L:SILENT: no answer",
                                      "1 of 2 answered." + kSendThis}));
}

TEST_F(LvarCheck, EveryNameAnsweredIsCodeZeroAndARefusedNameIsALine) {
  fsuipc->set_lvar("A", 1e7);
  fsuipc->set_lvar("B", -2);
  EXPECT_EQ(run({"L:A", "B"}, sim::lvar_opener(connector)), 0);
  EXPECT_EQ(lines[1], "L:A: 1e+07");
  EXPECT_EQ(lines[2], "B: -2");
  lines.clear();
  EXPECT_EQ(run({"bad-name"}, sim::lvar_opener(connector)), 1);
  EXPECT_EQ(lines, (std::vector<std::string>{heading(), "bad-name: not an L-var name: 'bad-name'",
                                             "0 of 1 answered." + kSendThis}));
}

TEST_F(LvarCheck, AFailingConnectionIsALinePerNameAndTheLinkIsClosed) {
  const int closes = fsuipc->closes;
  const LvarOpener failing_after_open = [&] {
    OpenedLvarLink opened = sim::open_lvar_link(connector);
    fsuipc->mode = FakeFsuipcState::kFail;
    return opened;
  };
  EXPECT_EQ(run({"L:A", "L:B"}, failing_after_open), 1);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "L:A: FSUIPC refused the request (FSUIPC stopped answering (error 5))");
  EXPECT_EQ(lines[3], "0 of 2 answered." + kSendThis);
  EXPECT_EQ(fsuipc->closes, closes + 1);
}

TEST_F(LvarCheck, FsuipcNotRunningIsOneLine) {
  fsuipc->mode = FakeFsuipcState::kFail;
  EXPECT_EQ(run({"L:A"}, sim::lvar_opener(connector)), 1);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "FSUIPC isn't running (FSUIPC stopped answering (error 5)). Start the "
                       "simulator with FSUIPC7 first."}));
  lines.clear();
  // This build's own link: FSUIPC exists only on Windows.
  EXPECT_EQ(run({"L:A"}, sim::lvar_opener()), 1);
  EXPECT_EQ(lines, (std::vector<std::string>{"FSUIPC isn't running (FSUIPC runs on Windows only). "
                                             "Start the simulator with FSUIPC7 first."}));
}

TEST_F(LvarCheck, TheBackupIsClosedAtOnceAndThePackageAloneSaysPackage) {
  auto package = std::make_shared<sim::fake::FakePackageState>();
  package->fsuipc = fsuipc;
  sim::Connector both{sim::fake::links_to(fsuipc, clock), sim::fake::package_of(package)};
  fsuipc->set_lvar("A", 1);
  EXPECT_EQ(run({"L:A"}, sim::lvar_opener(both)), 0);
  EXPECT_EQ(lines[0], heading("direct"));
  EXPECT_EQ(package->opens, 1);
  EXPECT_EQ(package->closes, 1);
  EXPECT_EQ(package->writes, 0) << "the backup takes no request";

  lines.clear();
  sim::Connector package_only{
      []() -> std::unique_ptr<sim::Transport> { throw sim::UIPCError("no window"); },
      sim::fake::package_of(package)};
  EXPECT_EQ(run({"L:A"}, sim::lvar_opener(package_only)), 0);
  EXPECT_EQ(lines[0], heading("package", "unknown"));
  EXPECT_EQ(lines[1], "L:A: 1");
}

}  // namespace
}  // namespace acars::aircraft
