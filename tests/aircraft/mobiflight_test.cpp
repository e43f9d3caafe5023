// The MobiFlight discovery against a stand-in module behind the SimConnect calls: the name
// choosers, the command bytes, registration, the list, batched adds, values and the runner.
#include "acars/aircraft/mobiflight.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "acars/common/errors.hpp"
#include "acars/sim/addon_links.hpp"
#include "tests/support/fake_mobiflight.hpp"

namespace acars::aircraft {
namespace {

using testing::FakeModule;
using testing::module_links;

TEST(MobiflightNames, NoiseAndWorthWatching) {
  struct Case {
    const char* name;
    bool noise;
    bool worth;
  };
  const Case cases[] = {
      {"S_OH_EXT_LT_BEACON", false, true},
      {"LIGHT_ANIM_BEACON", true, false},  // a noise word beats a switch word
      {"A_DIM_1", true, false},            // soft noise alone
      {"LAND_DIM_1", false, true},         // soft noise with a switch word
      {"door_latch_1", false, false},      // the lookahead keeps latches out
      {"CABIN_DOOR_1", false, true},
      {"xpdr_mode", false, true},  // any case
      {"FUEL_QTY", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(noise(c.name), c.noise) << c.name;
    EXPECT_EQ(worth_watching(c.name), c.worth) << c.name;
  }
  // The name is 110 + 11 = 121 characters long; LIGHT in it would otherwise make it worth
  // watching, so its length alone rules it out.
  EXPECT_FALSE(worth_watching(std::string(110, 'X') + "_LIGHT_ABCD"));
}

TEST(MobiflightNames, FlightChoiceOrdersExtrasThenWatchThenShownAndCaps) {
  const std::vector<std::string> listed{"PACK_1", "BEACON", "NOISE_ANIM_LT", "EXTRA_B", "STROBE"};
  // The empty extra, the repeated one and the one not listed fall away. BEACON and STROBE follow
  // in list order, PACK_1 comes after them, and NOISE_ANIM_LT is left out although LT is a switch
  // word.
  EXPECT_EQ(for_flight(listed, {"EXTRA_B", "", "EXTRA_B", "MISSING"}),
            (std::vector<std::string>{"EXTRA_B", "BEACON", "STROBE", "PACK_1"}));
  // Absence says nothing: every extra name goes first.
  EXPECT_EQ(for_flight(listed, {"MISSING"}, false).front(), "MISSING");
  std::vector<std::string> many;
  // All of these are worth watching, so nothing but the cap can shorten the result.
  for (int i = 0; i < 100; ++i) many.push_back("LIGHT_" + std::to_string(i));
  EXPECT_EQ(for_flight(many).size(), kMaxWatch);
}

TEST(MobiflightNames, TeachingChoiceAndDroppedAndKnown) {
  const std::vector<std::string> listed{"PACK_1",  "BEACON",   "FLAPS_HANDLE",
                                        "WING_LT", "FX_SOUND", "GEAR_ANIM"};
  // FLAPS_HANDLE moves ahead of BEACON although it is listed later. FX_SOUND and GEAR_ANIM are
  // both left out, yet dropped() below names GEAR_ANIM alone.
  EXPECT_EQ(for_teaching(listed),
            (std::vector<std::string>{"FLAPS_HANDLE", "BEACON", "WING_LT", "PACK_1"}));
  EXPECT_EQ(dropped(listed), (std::vector<std::string>{"GEAR_ANIM"}));
  // Upper case and repeated spaces in the title make no difference to the match.
  const std::vector<std::string> fenix = known_names("FENIX   a320  CFM");
  ASSERT_EQ(fenix.size(), 23u);
  EXPECT_EQ(fenix.front(), "S_OH_EXT_LT_BEACON");
  EXPECT_TRUE(known_names("Airbus A320").empty());
  // With no folder to scan, the result is just the names known for the title.
  EXPECT_EQ(package_names("Fenix A320", [] { return std::vector<std::filesystem::path>{}; }),
            fenix);
}

TEST(MobiflightProtocol, CommandBytesAreLatin1CutAndPadded) {
  // The text takes 11 bytes, so index 11 is the first byte of padding and index 255 the last byte
  // of the command.
  const auto dummy = command("MF.DummyCmd");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(dummy.data())), "MF.DummyCmd");
  EXPECT_EQ(dummy[11], 0);
  EXPECT_EQ(dummy[255], 0);
  // C3 A9 is U+00E9, which fits in one Latin-1 byte; the euro sign, U+20AC, does not and becomes a
  // question mark.
  const auto accent = command("\xC3\xA9\xE2\x82\xAC");  // e acute, euro sign
  EXPECT_EQ(accent[0], 0xE9);
  EXPECT_EQ(accent[1], '?');
  // Of 300 characters 255 are kept, so the last byte stays zero and still ends the string.
  const auto longer = command(std::string(300, 'A'));
  EXPECT_EQ(longer[254], 'A');
  EXPECT_EQ(longer[255], 0);
  // Reading stops at the zero, so X is lost; the outer spaces are trimmed and E9 turns back into
  // the two UTF-8 bytes C3 A9.
  const std::vector<std::uint8_t> reply{' ', 'O', 'K', 0xE9, ' ', 0, 'X'};
  EXPECT_EQ(text(reply), "OK\xC3\xA9");
}

// A discovery over a fresh module on a fake clock, with its own list cache.
struct Conversation {
  explicit Conversation(std::vector<std::string> names, DiscoveryOptions o = {})
      : module(std::make_shared<FakeModule>(std::move(names), clock)) {
    o.clock = clock;
    o.cache = cache;
    // The title is the key of the list cache, so tests that look there use this same default.
    if (o.title.empty()) o.title = "Dev Aircraft";
    discovery = std::make_unique<Discovery>(module_links(module)(), std::move(o));
  }
  // Members are built in the order declared here, whatever the initializer list says: clock has to
  // precede module, which takes it. They are destroyed in reverse, so the discovery goes before
  // the module it talks to.
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<ListCache> cache = std::make_shared<ListCache>();
  std::shared_ptr<FakeModule> module;
  std::unique_ptr<Discovery> discovery;
};

TEST(MobiflightDiscovery, RegistersListsSubscribesAndRecordsChanges) {
  // The MF. name and the empty one never reach listed(); FUEL_QTY is listed but not watched, as it
  // has no switch word.
  Conversation c({"BEACON", "STROBE", "FUEL_QTY", "MF.Internal", ""});
  c.discovery->start();
  ASSERT_TRUE(c.discovery->ready()) << c.discovery->error();
  const std::vector<std::string> commands = c.module->commands();
  // Registration comes first, then the clear, so the adds start from an empty set; the list has to
  // come before the adds because they are chosen from it.
  EXPECT_EQ(commands,
            (std::vector<std::string>{"MF.DummyCmd", "MF.Clients.Add.NorvaneACARS", "MF.DummyCmd",
                                      "MF.SimVars.Clear", "MF.LVars.List",
                                      "MF.SimVars.Add.(L:BEACON)", "MF.SimVars.Add.(L:STROBE)"}));
  EXPECT_EQ(
      c.module->mapped(),
      (std::vector<std::string>{"MobiFlight.Command", "MobiFlight.Response", "NorvaneACARS.Command",
                                "NorvaneACARS.Response", "NorvaneACARS.LVars"}));
  // Two watched names at four bytes for each float.
  EXPECT_EQ(c.module->values_bytes(), 8u);
  EXPECT_EQ(c.discovery->listed(), (std::vector<std::string>{"BEACON", "STROBE", "FUEL_QTY"}));

  // The phase is set before any value arrives. The empty phase passed below leaves it in force,
  // which is why the first step of BEACON is recorded under taxi out.
  c.discovery->update("taxi out");
  c.module->push_values({{"BEACON", 0.0f}, {"STROBE", 0.33333f}});
  c.discovery->update("");
  // Values are rounded to three decimals, so 0.33333 reads as 0.333.
  EXPECT_EQ(c.discovery->values(), (AddonValues{{"BEACON", 0.0}, {"STROBE", 0.333}}));
  // BEACON takes ten different values, 0 and then 1 to 9. The report stops at kMaxSteps of them,
  // counted from the first, while values() goes on to 9.
  for (int i = 1; i <= 9; ++i) {
    c.module->push_values({{"BEACON", static_cast<float>(i)}, {"STROBE", 0.33333f}});
    c.discovery->update("climb");
  }
  EXPECT_EQ(c.discovery->values().at("BEACON"), 9.0);
  const Json report = c.discovery->report("Dev Aircraft");
  EXPECT_EQ(report["listed"], 3);
  EXPECT_EQ(report["watched"], 2);
  const Json& beacon = report["changed"]["BEACON"];
  ASSERT_EQ(beacon.size(), kMaxSteps);
  EXPECT_EQ(beacon[0], Json::array({"taxi out", 0.0}));
  EXPECT_EQ(beacon[1], Json::array({"climb", 1.0}));
  // STROBE kept the same value throughout, and a name with no change after its first value is not
  // reported.
  EXPECT_FALSE(report["changed"].contains("STROBE"));
  EXPECT_FALSE(report.contains("capped"));

  c.discovery->close();
  // The clear goes out while the link is still open, so the module does not keep the watched
  // names.
  EXPECT_EQ(c.module->commands().back(), "MF.SimVars.Clear");
  EXPECT_TRUE(c.module->closed());
}

TEST(MobiflightDiscovery, ACappedListAddsScannedNamesAndBatchesTheAdds) {
  std::vector<std::string> names;
  // A list of 1000 names counts as cut short; ListOf999IsNotCapped covers the other side of that
  // limit.
  for (int i = 0; i < 1000; ++i) names.push_back("SYS_" + std::to_string(i) + "_LIGHT");
  DiscoveryOptions o;
  o.extra = {"PROFILE_BEACON"};  // not listed, watched all the same
  o.more = [](std::string_view) {
    return std::vector<std::string>{"SYS_1_LIGHT", "PKG_STROBE", "BAD)(L:X_LIGHT"};
  };
  Conversation c(names, o);
  c.discovery->start();
  ASSERT_TRUE(c.discovery->ready()) << c.discovery->error();
  const Json report = c.discovery->report("Dev Aircraft");
  EXPECT_EQ(report["capped"], true);
  EXPECT_EQ(report["scanned"], 2);
  const std::vector<std::string> adds = c.module->adds();
  ASSERT_EQ(adds.size(), kMaxWatch);
  EXPECT_EQ(adds.front(), "PROFILE_BEACON");
  const std::vector<double> at = c.module->add_times();
  // The fake clock stands still within a batch, so adds 0 to 15 share one time. Add 16 opens the
  // second batch one pause later and add 32 the third.
  EXPECT_EQ(at[15], at[0]);
  EXPECT_NEAR(at[16] - at[15], kAddPauseS, 1e-9);
  EXPECT_NEAR(at[32] - at[16], kAddPauseS, 1e-9);
  // A list without the flight's extra name is not kept for the next flight.
  EXPECT_FALSE(c.cache->find("Dev Aircraft"));
}

TEST(MobiflightDiscovery, AListedNameThatCouldEndTheCommandIsNeverSent) {
  // A name is sent inside (L:...), so its closing bracket would end the reference early and the
  // rest would be read as a second one.
  Conversation c({"BAD_LIGHT)(L:X", "BEACON"});
  c.discovery->start();
  EXPECT_EQ(c.module->adds(), (std::vector<std::string>{"BEACON"}));
}

TEST(MobiflightDiscovery, TheListIsKeptPerTitleForTheNextDiscovery) {
  Conversation c({"BEACON"});
  c.discovery->start();
  // This module offers a different name, so BEACON in the result can only have come from the
  // cache; lists() confirms that it was not asked.
  auto module = std::make_shared<FakeModule>(std::vector<std::string>{"OTHER_LIGHT"});
  DiscoveryOptions o;
  o.clock = c.clock;
  o.cache = c.cache;
  o.title = "Dev Aircraft";
  Discovery second(module_links(module)(), o);
  second.start();
  EXPECT_TRUE(second.ready());
  EXPECT_EQ(module->lists(), 0);
  EXPECT_EQ(second.listed(), (std::vector<std::string>{"BEACON"}));
}

TEST(MobiflightDiscovery, ListOf999IsNotCapped) {
  // One short of the limit, so the list counts as complete and the report has no capped entry.
  std::vector<std::string> names(999, "X_LIGHT");
  DiscoveryOptions o;
  o.more = [](std::string_view) { return std::vector<std::string>{"PKG_STROBE"}; };
  Conversation c(names, o);
  c.discovery->start();
  EXPECT_FALSE(c.discovery->report("t").contains("capped"));
}

TEST(MobiflightDiscovery, Failures) {
  {
    Conversation c({"BEACON"});
    // The name arrives but the end of the list does not, so start() gives up, and the error quotes
    // the name it did receive.
    c.module->end_list = false;
    c.module->confirm = false;  // not an error by itself
    c.discovery->start();
    EXPECT_FALSE(c.discovery->ready());
    EXPECT_EQ(c.discovery->error(),
              "ConnectionFailure: no answer from the MobiFlight module (BEACON)");
    EXPECT_TRUE(c.discovery->registered());
  }
  {
    DiscoveryOptions o;
    // Stopped from the outset, which gives an error of its own kind and not the one for a silent
    // module.
    o.stopped = [] { return true; };
    Conversation c({"BEACON"}, o);
    c.discovery->start();
    EXPECT_EQ(c.discovery->error(),
              "Failure: the flight ended before the MobiFlight module answered");
  }
  {
    Conversation c({"BEACON"});
    c.discovery->start();
    ASSERT_TRUE(c.discovery->ready());
    // Short records and records whose size field overruns them are passed over.
    c.module->push_raw(std::vector<std::uint8_t>(12, 0));
    std::vector<std::uint8_t> overrun =
        FakeModule::record(kAreaValues, std::vector<std::uint8_t>(4, 0x7F));
    // The record begins with its size, low byte first, so it now claims at least 255 bytes, far
    // more than it holds. If it were read all the same, BEACON would get a value and values()
    // would not be empty.
    overrun[0] = 0xFF;
    c.module->push_raw(overrun);
    c.discovery->update("cruise");
    EXPECT_TRUE(c.discovery->ready());
    EXPECT_TRUE(c.discovery->values().empty());
    std::vector<std::uint8_t> quit(16, 0);
    // The size at byte 0 matches the buffer, so the record is accepted; its kind stands at byte 8,
    // after the size and version words.
    quit[0] = 16;
    quit[8] = kRecordQuit;
    c.module->push_raw(quit);
    c.discovery->update("cruise");
    EXPECT_FALSE(c.discovery->ready());
    EXPECT_EQ(c.discovery->error(), "ConnectionFailure: MSFS closed");
  }
}

// Waits in real time for a condition the runner's thread brings about.
template <class F>
bool runner_soon(F f) {
  // At most 500 waits of 10 ms, about 5 s; the condition is tested again on return, so it has to
  // be cheap and repeatable.
  for (int i = 0; i < 500 && !f(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return f();
}

TEST(MobiflightRunner, EndsAfterFiveQuietMinutesAndFinishReportsWhatItHad) {
  auto clock = std::make_shared<FakeClock>();
  auto module = std::make_shared<FakeModule>(std::vector<std::string>{"BEACON"}, clock);
  std::shared_ptr<ListCache> cache = std::make_shared<ListCache>();
  RunnerOptions o;
  o.make_link = module_links(module);
  // The runner and the module share the fake clock, so the quiet minutes pass without a real wait
  // of that length. No values are pushed, which keeps the module quiet.
  o.clock = clock;
  o.cache = cache;
  const double begun = clock->monotonic();
  ModuleRunner runner("Dev Aircraft", o);
  ASSERT_TRUE(runner_soon([&] { return runner.ended(); }));
  EXPECT_GT(clock->monotonic() - begun, kQuietS);
  EXPECT_LT(clock->monotonic() - begun, kQuietS + 5);
  EXPECT_EQ(module->commands().back(), "MF.SimVars.Clear");
  EXPECT_TRUE(module->closed());
  // finish() still has the counts after the runner ended by itself, and a quiet end is not
  // reported as an error.
  const Json block = runner.finish();
  EXPECT_EQ(block["listed"], 1);
  EXPECT_EQ(block["watched"], 1);
  EXPECT_FALSE(block.contains("error"));
}

TEST(MobiflightRunner, ValuesFlowWhileThePhaseIsSet) {
  auto module = std::make_shared<FakeModule>(std::vector<std::string>{"BEACON"});
  std::shared_ptr<ListCache> cache = std::make_shared<ListCache>();
  RunnerOptions o;
  o.make_link = module_links(module);
  // No fake clock is handed over here, so a short period keeps the wait for each update small.
  o.period_s = 0.01;
  o.cache = cache;
  ModuleRunner runner("Dev Aircraft", o);
  runner.phase("taxi out");
  // discovery() can be null until the runner's thread has made one, so it is tested before
  // ready(). Values are pushed only after that, when BEACON has been added.
  ASSERT_TRUE(runner_soon([&] { return runner.discovery() && runner.discovery()->ready(); }));
  module->push_values({{"BEACON", 1.0f}});
  EXPECT_TRUE(runner_soon([&] { return runner.values() == AddonValues{{"BEACON", 1.0}}; }));
  EXPECT_EQ(runner.phase(), "taxi out");
  const Json block = runner.finish();
  // True without polling: finish() returns only once the runner has ended.
  EXPECT_TRUE(runner.ended());
  EXPECT_EQ(block["aircraft"], "Dev Aircraft");
}

TEST(MobiflightRunner, WithoutALinkHereTheSimconnectTextIsTheError) {
  RunnerOptions o;
  o.make_link = sim::mobiflight_links();
  ModuleRunner runner("Dev Aircraft", o);
  ASSERT_TRUE(runner_soon([&] { return runner.ended(); }));
  const Json block = runner.finish();
  EXPECT_EQ(block["listed"], 0);
  EXPECT_EQ(block["changed"], Json::object());
  // Only the word is looked for, so the rest of the message may change freely.
  EXPECT_NE(block["error"].get<std::string>().find("SimConnect"), std::string::npos) << block;
  // With no make_link there is nothing to start, and finish() says so in place of a report.
  ModuleRunner none("Dev Aircraft", RunnerOptions{});
  EXPECT_EQ(none.finish()["error"], "not started");
}

}  // namespace
}  // namespace acars::aircraft
