// Candidate names, the name tests, the learning's records and the input-event listing (through
// the MSFS source over the fake SimConnect link).
#include "acars/aircraft/xplane_learning.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "acars/aircraft/mobiflight.hpp"
#include "acars/common/clock.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/text.hpp"
#include "acars/sim/addon_links.hpp"
#include "acars/sim/sources_msfs.hpp"
#include "tests/sim/simconnect_fake_link.hpp"

namespace acars::aircraft {
namespace {

using Names = std::vector<std::string>;
using Values = std::map<std::string, double>;

TEST(SwitchLike, TakesAddOnSwitchesAndLeavesNoiseAndXplanesOwn) {
  // The prefix has 18 characters, so 103 more make 121, one over the longest name accepted. The
  // same name cut to 120 is taken in the last case, which shows that only the length was wrong.
  const std::string long_name = "dev/lights/beacon_" + std::string(103, 'x');
  ASSERT_EQ(long_name.size(), 121u);
  const struct {
    std::string name;
    bool taken;
  } cases[] = {
      {"dev/cockpit/lights/beacon_sw", true},
      {"dev/cockpit/overhead/pack_left", true},  // a shown-watch word
      {"sim/cockpit2/switches/beacon_on", false},
      {"dev/cockpit/lights/beacon_brightness", false},
      {"dev/cockpit/fmc/page", false},  // no watch word
      // "anim" goes before the noise test, so its other words decide.
      {"dev/anim/gear_lever", true},
      {"dev/cockpit/flashlight_beacon", false},
      // A soft-noise word is noise unless a switch word is present too.
      {"dev/lights/ovhd_dim_1", false},
      {"dev/lights/land_dim_1", true},
      {long_name, false},
      {long_name.substr(0, 120), true},
  };
  for (const auto& c : cases) EXPECT_EQ(switch_like(c.name), c.taken) << c.name;
}

// A name is worth watching when it has a watch word and is not noise. Noise wins over a watch
// word, as "CAMERA" does over "BEACON" and "LATCH" over "DOOR". "DIM" alone is noise, but "LAND"
// beside it rescues the name.
TEST(NameTests, NoiseAndWorthWatching) {
  EXPECT_TRUE(noise("A32NX_LIGHT_ANIM"));
  EXPECT_TRUE(noise("S_OH_DIM"));
  EXPECT_FALSE(noise("S_OH_LAND_DIM"));
  EXPECT_TRUE(worth_watching("S_OH_EXT_LT_BEACON"));
  EXPECT_TRUE(worth_watching("DOOR_1"));
  EXPECT_FALSE(worth_watching("DOOR_LATCH_1"));
  EXPECT_FALSE(worth_watching("S_OH_CAMERA_BEACON"));
  EXPECT_FALSE(worth_watching("FMC_PAGE"));
}

TEST(NamesFor, TakesTheNamesOfEveryEntryWhoseWordsAllOccurInTheTitle) {
  const Json candidates = Json::parse(R"([
    {"words": ["737"], "names": ["dev/b737/beacon", "dev/b737/strobe"]},
    {"words": [], "names": ["dev/any/nothing"]},
    {"words": ["737", "max"], "names": ["dev/max/only"]},
    {"words": ["  DEV  ", 800], "names": ["dev/b737/strobe", "no dataref", "dev/b800/taxi"]},
    "not an entry",
    {"words": ["737"], "names": "not a list"}
  ])");
  // The title is compared as "dev 737-800 sky". Words are trimmed and lowercased too, and the
  // number 800 is matched as text. The entry asking for "max" fails as a whole, an entry without
  // words matches nothing, and the strobe name given twice is taken once. "no dataref" fails the
  // default form rule but passes the custom one below.
  EXPECT_EQ(names_for(candidates, "  Dev   737-800  Sky ", {}),
            (Names{"dev/b737/beacon", "dev/b737/strobe", "dev/b800/taxi"}));
  // Another form rule: every name it takes.
  EXPECT_EQ(names_for(candidates, "dev 737-800", [](std::string_view n) { return n.size() > 8; }),
            (Names{"dev/b737/beacon", "dev/b737/strobe", "no dataref", "dev/b800/taxi"}));
  EXPECT_TRUE(names_for(candidates, "   ", {}).empty());
  // An object in place of the list of entries gives no names and no error.
  EXPECT_TRUE(names_for(Json::object(), "dev 737", {}).empty());
}

// The cut keeps the first names in their given order: of v0 to v69, v63 is the last one kept.
TEST(NamesFor, StopsAtSixtyFour) {
  Json names = Json::array();
  for (int i = 0; i < 70; ++i) names.push_back("dev/n/v" + std::to_string(i));
  const Names got = names_for(Json::array({{{"words", {"dev"}}, {"names", names}}}), "Dev", {});
  ASSERT_EQ(got.size(), kMaxWatch);
  EXPECT_EQ(got.back(), "dev/n/v63");
}

TEST(HostOf, OnlyThisComputerIsAsked) {
  EXPECT_EQ(host_of("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(host_of("localhost"), "localhost");
  EXPECT_EQ(host_of("::1"), "::1");
  // Another address on the local network is refused just like a missing host. nullopt tells the
  // caller not to ask at all.
  EXPECT_EQ(host_of("192.168.1.20"), std::nullopt);
  EXPECT_EQ(host_of(std::nullopt), std::nullopt);
}

TEST(Axes, EveryAssignedKindOnceSortedByName) {
  // Counts each request before it is answered, so one that ends in an exception is counted as
  // well.
  int asked = 0;
  WebGetter get = [&](const std::string& path) -> Json {
    ++asked;
    if (path == "datarefs?filter[name]=sim/joystick/joystick_axis_assignments")
      return Json::array({{{"id", 7}, {"name", "sim/joystick/joystick_axis_assignments"}}});
    if (path == "datarefs/7/value") return Json::array({1, 2, 3, 4, 0, 23, 1.5, 99});
    throw std::runtime_error("no route " + path);
  };
  // Two requests are enough: the first turns the dataref's name into id 7, the second reads its
  // value. The eight entries give only four names, so entries without a known axis kind, such as
  // the fraction 1.5, are left out.
  EXPECT_EQ(axes("127.0.0.1", get), (Names{"pitch", "roll", "throttle", "yaw"}));
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(axes("10.0.0.2", get).empty());
  EXPECT_EQ(asked, 2) << "another computer's X-Plane is never asked";
}

// The id becomes part of the next request's path, so a string or a fraction is dropped together
// with its dataref. Only id 3 is followed, and its two-element value gives one name per element,
// [0] and [1].
TEST(Listed, AnIdThatIsNoWholeNumberNeverGoesIntoAPath) {
  std::vector<std::string> paths;
  WebGetter get = [&](const std::string& path) -> Json {
    paths.push_back(path);
    if (path == "datarefs")
      return Json::parse(R"([
        {"id": "1/../../flightinit", "name": "dev/a/beacon_sw", "value_type": "int_array"},
        {"id": 2.5, "name": "dev/b/beacon_sw", "value_type": "float_array"},
        {"id": 3, "name": "dev/c/beacon_sw", "value_type": "int_array"}
      ])");
    return Json::array({1, 0});
  };
  EXPECT_EQ(listed("localhost", get), (Names{"dev/c/beacon_sw[0]", "dev/c/beacon_sw[1]"}));
  // The recorded paths show that no value was requested for the two dropped ids, not merely that
  // their names are missing from the result.
  EXPECT_EQ(paths, (Names{"datarefs", "datarefs/3/value"}));
}

// ---------------------------------------------------------------- learning

// A simulator's add-on variables: what a test sets is what it reads.
class ScriptedSource final : public LearningSource {
 public:
  // What the source accepted, in order. It can be shorter than what was asked for once `limit` is
  // set.
  Names subscribed;
  // Set: the source keeps an add-on list and subscribes at most this many.
  std::optional<std::size_t> limit;
  Values values;
  // Each flag makes one of the calls throw: subscribing, reading the current values, or asking
  // which variables answered.
  bool fail_watch = false, fail_values = false, fail_answered = false;

  void watch_lvars(const Names& names) override {
    // Longer than the learning keeps of an error, so the failure test can check the cut.
    if (fail_watch) throw ConnectionFailure(std::string(200, 'x'));
    for (const auto& n : names) {
      if (limit && subscribed.size() >= *limit) break;
      subscribed.push_back(n);
    }
  }
  Values addon_values() override {
    if (fail_values) throw ConnectionFailure("gone");
    return values;
  }
  // Leaves out variables at 0, so the answer holds only names with a value. finish() takes its
  // "listed" count from such an answer when no listing has added names.
  Values lvar_values() override {
    if (fail_answered) throw ConnectionFailure("gone");
    Values out;
    for (const auto& [k, v] : values) {
      if (v != 0) out.emplace(k, v);
    }
    return out;
  }
  std::optional<Names> addon() override {
    // Without a limit the source says it keeps no add-on list, and the learning has to assume that
    // every name it asked for was taken.
    if (!limit) return std::nullopt;
    return subscribed;
  }
};

// A listing whose names come when the test says so.
class HeldListing final : public NameListing {
 public:
  // While this is empty the listing is still running. An empty list would instead mean finished
  // with nothing found.
  std::optional<Names> given;
  Names kinds;
  // Counts the calls to names(), which shows whether the learning still asks after it has its
  // answer.
  int asked = 0;
  std::optional<Names> names() override {
    ++asked;
    return given;
  }
  Names axes() override { return kinds; }
};

TEST(VariableLearning, RecordsTheFirstValueAndEachChangeByPhaseKeepingEight) {
  auto src = std::make_shared<ScriptedSource>();
  VariableLearning learning(src, "Dev 737", {"dev/a", "dev/b", "dev/a", "dev/c"});
  EXPECT_EQ(src->subscribed, (Names{"dev/a", "dev/b", "dev/c"}));
  EXPECT_EQ(learning.watched(), (Names{"dev/a", "dev/b", "dev/c"}));

  src->values = {{"dev/a", 0.12345}, {"dev/b", 1}};
  learning.update();                                              // no phase known yet
  // Values are rounded to three decimals before they are compared: 0.12345 and 0.1234 both become
  // 0.123, so dev/a has no change to record.
  src->values = {{"dev/a", 0.1234}, {"dev/b", 2}, {"dev/c", 5}};  // a: the same at 3 decimals
  learning.update("taxi out");
  // dev/b has two steps already, 1 and 2. The values 10 to 15 bring it to eight, and 16 to 19 are
  // no longer recorded, although values() goes on to 19. From i = 5 the phase is empty, so 15 is
  // still filed under "climb".
  for (int i = 0; i < 10; ++i) {
    src->values["dev/b"] = 10 + i;
    learning.update(i < 5 ? "climb" : "");
  }
  EXPECT_EQ(learning.values().at("dev/b"), 19) << "the latest value stays current";
  EXPECT_EQ(learning.values().at("dev/a"), 0.123);

  const Json block = learning.finish();
  EXPECT_EQ(block["aircraft"], "Dev 737");
  EXPECT_EQ(block["sim"], "xplane");
  EXPECT_EQ(block["listed"], 3);
  EXPECT_EQ(block["watched"], 3);
  const Json& b = block["changed"]["dev/b"];
  ASSERT_EQ(b.size(), kMaxSteps);
  // "start" stands in for the phase because the first update came before any phase was given.
  EXPECT_EQ(b[0], Json::array({"start", 1.0}));
  EXPECT_EQ(b[1], Json::array({"taxi out", 2.0}));
  EXPECT_EQ(b[2], Json::array({"climb", 10.0}));
  EXPECT_EQ(b[7], Json::array({"climb", 15.0})) << "after five climbs the phase stays";
  EXPECT_FALSE(block["changed"].contains("dev/a"));
  EXPECT_FALSE(block["changed"].contains("dev/c")) << "a first value is no change";
  EXPECT_FALSE(block.contains("from_xplane"));
  EXPECT_FALSE(block.contains("error"));
}

TEST(VariableLearning, ChangedListsTheLeastChangingFirstThenByName) {
  auto src = std::make_shared<ScriptedSource>();
  VariableLearning learning(src, "T", {"z/one", "a/three", "m/one"});
  src->values = {{"z/one", 0}, {"a/three", 0}, {"m/one", 0}};
  learning.update("boarding");
  // All three change once here and a/three changes again below. The two with a single change
  // therefore come first, m/one before z/one by name, and a/three last.
  src->values = {{"z/one", 1}, {"a/three", 1}, {"m/one", 1}};
  learning.update();
  src->values["a/three"] = 2;
  learning.update();
  Names order;
  const Json block = learning.finish();
  // This check relies on the Json object keeping its insertion order. One sorted by key would put
  // a/three first whatever finish() did.
  for (auto it = block["changed"].begin(); it != block["changed"].end(); ++it)
    order.push_back(it.key());
  EXPECT_EQ(order, (Names{"m/one", "z/one", "a/three"}));
}

TEST(VariableLearning, TakesTheListingOnceWithOnlyTheNamesTheSourceSubscribed) {
  auto src = std::make_shared<ScriptedSource>();
  // Setting a limit also makes addon() report what was subscribed. The learning then goes by that
  // list instead of by what it asked for.
  src->limit = 64;
  auto listing = std::make_shared<HeldListing>();
  Names initial;
  for (int i = 0; i < 60; ++i) initial.push_back("dev/c/v" + std::to_string(i));
  VariableLearning learning(src, "T", initial, listing);
  learning.update("boarding");
  EXPECT_EQ(learning.watched().size(), 60u) << "the listing still runs";

  // Room for four below 64; a name watched already is no new name.
  listing->given = Names{"dev/c/v0", "dev/l/a", "dev/l/b", "dev/l/c", "dev/l/d", "dev/l/e"};
  listing->kinds = {"pitch", "yaw"};
  src->limit = 62;  // the source's own limit takes two of them
  learning.update();
  EXPECT_EQ(learning.watched().size(), 62u);
  EXPECT_EQ(learning.watched().back(), "dev/l/b");
  // Counts the names the source took from the listing, not the six it was given.
  EXPECT_EQ(learning.listed(), 2u);
  const int asked = listing->asked;
  learning.update();
  EXPECT_EQ(listing->asked, asked) << "taken once, then dropped";

  const Json block = learning.finish();
  EXPECT_EQ(block["from_xplane"], 2);
  EXPECT_EQ(block["axes"], Json::array({"pitch", "yaw"}));
  EXPECT_EQ(block["watched"], 62);
}

TEST(VariableLearning, FailuresAreKeptOrSkippedButNeverThrown) {
  auto src = std::make_shared<ScriptedSource>();
  src->fail_watch = true;
  VariableLearning learning(src, std::string(140, 'T'), {"dev/a"}, nullptr, "fsuipc");
  // A subscription that fails in the constructor doesn't throw. The exception's type and message
  // are kept as text, and the 200-character message shows that it is cut to kErrorChars.
  ASSERT_EQ(utf8_length(learning.error()), kErrorChars);
  EXPECT_TRUE(learning.error().starts_with("ConnectionFailure: xxx"));

  src->values = {{"dev/a", 1}};
  src->fail_values = true;
  learning.update("climb");
  EXPECT_TRUE(learning.values().empty()) << "a failed read skips the update";
  // The failed subscription did not end the learning: once reading works again, the value comes
  // through.
  src->fail_values = false;
  learning.update();
  EXPECT_EQ(learning.values().at("dev/a"), 1);

  // finish() asks the source once more, and that call fails here. The block is still built, with
  // "listed" at 0, the title cut to kTitleChars and the earlier error included.
  src->fail_answered = true;
  const Json block = learning.finish();
  EXPECT_EQ(block["aircraft"].get<std::string>().size(), kTitleChars);
  EXPECT_EQ(block["sim"], "fsuipc");
  EXPECT_EQ(block["listed"], 0) << "no answered names when asking fails";
  EXPECT_EQ(block["error"], learning.error());
}

// The first subscription worked and only the listing's names fail. dev/a stays watched, the error
// is kept, and the report has no "from_xplane" because nothing was taken from the listing.
TEST(VariableLearning, ALaterFailingSubscriptionAddsNothing) {
  auto src = std::make_shared<ScriptedSource>();
  auto listing = std::make_shared<HeldListing>();
  listing->given = Names{"dev/l/a"};
  VariableLearning learning(src, "T", {"dev/a"}, listing);
  src->fail_watch = true;
  learning.update();
  EXPECT_EQ(learning.watched(), Names{"dev/a"});
  EXPECT_FALSE(learning.error().empty());
  EXPECT_FALSE(learning.finish().contains("from_xplane"));
}

// ---------------------------------------------------------------- MSFS input events

using sim::InputDescriptor;
using sim::InputsMessage;
using sim::testing::FakeLink;

// A real MsfsSource on a fake link and a fake clock. The source calls link_maker to get its link,
// so `link` is null until then. The maker captures `this`, so a rig must stay where it was
// constructed.
struct MsfsRig {
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<FakeLink> link;
  std::unique_ptr<sim::MsfsSource> source;
  MsfsRig() {
    sim::MsfsOptions options;
    options.clock = clock;
    options.link_maker = [this]() -> std::shared_ptr<sim::SimConnectLink> {
      link = std::make_shared<FakeLink>();
      return link;
    };
    source = std::make_unique<sim::MsfsSource>(options);
  }
  // Queues one set of aircraft numbers and then lets the source read. Messages a test has pushed
  // before this call are taken in by the same read.
  void read() {
    link->push(link->numbers({{"PLANE_LATITUDE", 50.1},
                              {"PLANE_LONGITUDE", 8.6},
                              {"PLANE_ALTITUDE", 300},
                              {"GROUND_VELOCITY", 0},
                              {"SIM_ON_GROUND", 1},
                              {"GENERAL_ENG_COMBUSTION:1", 0}}));
    source->read();
  }
  // Answers the source's request for its input events. Hashes start at 1 and follow the order of
  // the names, so the first event has hash 1 in every call; the learning test uses this to choose
  // which event gets which value.
  void list(const std::vector<std::string>& events) {
    std::vector<InputDescriptor> listed;
    std::uint64_t hash = 1;
    for (const auto& e : events) listed.push_back({e, hash++, 0});
    link->push(InputsMessage{sim::kInputsListId, 0, 1, listed});
    read();
  }
};

TEST(InputListing, TheWorthyEventsInTheirOrderOfInterestFromTheMsfsSource) {
  MsfsRig rig;
  InputListing listing(sim::input_source(*rig.source));
  rig.read();
  EXPECT_EQ(rig.link->of("enumerate_inputs").size(), 1u) << "asked at construction";
  EXPECT_EQ(listing.names(), std::nullopt) << "the listing is not complete";

  // Seven of the nine events survive. "FMC_PAGE" has no watch word and "OVHD_LIGHT_ANIM" is noise.
  // The rest get the prefix "IE:", which marks them as input events.
  rig.list({"FMC_PAGE", "OVHD_DOOR_COVER", "PED_RADAR_SYS", "OVHD_LIGHT_DOME", "OVHD_STROBE_SW",
            "OVHD_LT_BEACON", "OVHD_ENG_START", "OVHD_LIGHT_ANIM", "OVHD_PACK"});
  const auto names = listing.names();
  ASSERT_TRUE(names);
  // Watch words first; of those the last-kind (cover, dome) go behind; the first-kind
  // (strobe, beacon) lead; a switch-like ending breaks their tie; then the name.
  EXPECT_EQ(*names, (Names{"IE:OVHD_STROBE_SW", "IE:OVHD_LT_BEACON", "IE:OVHD_ENG_START",
                           "IE:PED_RADAR_SYS", "IE:OVHD_LIGHT_DOME", "IE:OVHD_PACK",
                           "IE:OVHD_DOOR_COVER"}));
  EXPECT_TRUE(listing.axes().empty());

  // A second answer from the simulator doesn't change the names, so a learning can't have them
  // change while it watches.
  rig.list({"OVHD_LT_TAXI"});
  EXPECT_EQ(listing.names(), names) << "fixed once known";
}

TEST(InputListing, KeepsFortyAndASourceThatCannotListGivesNoneAtOnce) {
  MsfsRig rig;
  InputListing listing(sim::input_source(*rig.source));
  std::vector<std::string> many;
  // Numbers from 100 up keep all names at the same length, so sorting by name matches counting.
  // The forty kept are 100 to 139.
  for (int i = 0; i < 50; ++i) many.push_back("LT_TAXI_" + std::to_string(100 + i));
  rig.list(many);
  ASSERT_TRUE(listing.names());
  EXPECT_EQ(listing.names()->size(), kMaxListed);
  EXPECT_EQ(listing.names()->back(), "IE:LT_TAXI_139");

  // Its listing request throws, although input_events() would offer a name. names() must then give
  // an empty list rather than nullopt, so that a learning sees the listing as finished and stops
  // waiting for it.
  class Refusing final : public InputEventSource {
   public:
    void list_input_events() override { throw ConnectionFailure("MSFS closed"); }
    std::optional<Names> input_events() override { return Names{"IE:OVHD_LT_TAXI"}; }
    Names learn_inputs(const Names&) override { return {}; }
    Values addon_values() override { return {}; }
  };
  InputListing none(std::make_shared<Refusing>());
  EXPECT_EQ(none.names(), Names{});
}

TEST(InputLearning, AMsfsLearningWatchesTheListedEventsTheSourceTook) {
  MsfsRig rig;
  auto inputs = std::make_shared<InputLearning>(sim::input_source(*rig.source));
  auto listing = std::make_shared<InputListing>(sim::input_source(*rig.source));
  // The learning starts without any names of its own, so everything it watches has to come through
  // the listing. Source and listing both use the same MsfsSource.
  VariableLearning learning(inputs, "Dev MSFS", {}, listing, "msfs");
  learning.update("boarding");
  EXPECT_TRUE(learning.watched().empty()) << "a listing that never completes adds nothing";

  rig.list({"OVHD_LT_BEACON", "OVHD_LT_TAXI"});
  learning.update();
  EXPECT_EQ(learning.watched(), (Names{"IE:OVHD_LT_BEACON", "IE:OVHD_LT_TAXI"}));
  // The learning watches exactly what the source agreed to learn, in the same order.
  EXPECT_EQ(inputs->learned(), learning.watched());

  // The source reads the learned events; their values answer per hash.
  rig.read();
  const auto gets = rig.link->of("get_input");
  ASSERT_FALSE(gets.empty());
  // Hash 1 is the beacon, the first name listed, and it reads 1; the taxi light reads 0. This
  // update gives no phase, so the first values are filed under "boarding" from the update before.
  for (const auto& g : gets)
    rig.link->push(sim::InputMessage{g.id, g.hash, 0, g.hash == 1 ? 1.0 : 0.0});
  rig.read();
  learning.update();
  // The second round answers 0 for both. The beacon goes from 1 to 0 under "taxi out" and is
  // reported as changed, while the taxi light stays at 0.
  for (const auto& g : rig.link->of("get_input"))
    rig.link->push(sim::InputMessage{g.id, g.hash, 0, 0.0});
  rig.read();
  learning.update("taxi out");

  const Json block = learning.finish();
  EXPECT_EQ(block["sim"], "msfs");
  EXPECT_EQ(block["watched"], 2);
  EXPECT_EQ(block["input_events"], 2);
  EXPECT_FALSE(block.contains("from_xplane"));
  EXPECT_EQ(block["changed"]["IE:OVHD_LT_BEACON"],
            Json::parse(R"([["boarding", 1.0], ["taxi out", 0.0]])"))
      << to_text(block);

  // Joined into a MobiFlight report.
  const Json mobiflight = Json::parse(R"({"aircraft": "Dev MSFS", "listed": 900, "watched": 64,
                                          "changed": {"L:X": [["start", 0.0], ["climb", 1.0]]}})");
  // merged() adds up the counts, so 64 and 2 watched make 66, and puts the changes side by side:
  // L:X and the beacon make two. The input event count is carried over from the block.
  const Json joined = merged(mobiflight, block);
  EXPECT_EQ(joined["listed"], 900 + block["listed"].get<int>());
  EXPECT_EQ(joined["watched"], 66);
  EXPECT_EQ(joined["input_events"], 2);
  EXPECT_EQ(joined["changed"].size(), 2u);
}

}  // namespace
}  // namespace acars::aircraft
