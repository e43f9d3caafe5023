/*
 * Checks the layers around a simulator connection: one matches an aircraft profile and corrects
 * samples, one records them as lines of JSON, and a replay plays them back. A read on the
 * outermost layer goes inwards to the connection, and the sample is changed or written on its way
 * out. Inner supplies queued samples, and MarkingRules leaves marks in them that tell which rule
 * ran. Add-on readers depend on the matched profile, so a titled sample has to be read before they
 * can be built. Recording is switched on by an environment variable, which the tests set for one
 * block at a time.
 */
#include "acars/flight/loop/source_wrappers.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "acars/common/errors.hpp"
#include "acars/flight/loop/cockpit_seam.hpp"
#include "tests/crewcentre/key_test_support.hpp"
#include "tests/support/env_var.hpp"

namespace acars::flight {
namespace {

namespace fs = std::filesystem;
using crewcentre::test::TempDir;

// The nested braces matter: a list of key and value pairs becomes a JSON object, so the aircraft
// needs double braces even for its single entry.
Json a20n_booking() {
  return Json{{"id", 4711},
              {"departure", {{"icao", "EGLL"}, {"lat", 51.47}, {"lon", -0.45}}},
              {"arrival", {{"icao", "EDDF"}, {"lat", 50.03}, {"lon", 8.57}}},
              {"distance_nm", 300},
              {"block_minutes", 75},
              {"aircraft", {{"type", "a20n"}}}};
}

// A plain simulator connection with a settable code and an add-on variable channel.
class Inner final : public sim::Source, public sim::AddonVariables {
 public:
  // The flag only decides whether addon_variables offers the channel; the class implements it in
  // either case.
  explicit Inner(std::string code, bool addons = false) : code_(std::move(code)), addons_(addons) {}
  // The last queued sample is never used up: with {a, b} queued, the reads give a, b, b, b. An
  // empty queue gives nothing, but the read is still counted.
  std::optional<Snapshot> read() override {
    ++reads;
    if (next.empty()) return std::nullopt;
    Snapshot s = next.front();
    if (next.size() > 1) next.erase(next.begin());
    return s;
  }
  void close() override { ++closes; }
  std::string simulator_code() const override { return code_; }
  sim::AddonVariables* addon_variables() override { return addons_ ? this : nullptr; }

  // The names are kept before the refusal is thrown, so a test can see what was asked for even
  // when the watch fails.
  bool watch_lvars(const std::vector<std::string>& names) override {
    watched = names;
    if (refuse) throw ConnectionFailure("SimConnect went away");
    return !names.empty();
  }
  std::map<std::string, double> lvar_values() override { return {}; }
  std::map<std::string, double> addon_values() override { return {}; }
  bool reads_lvars() override { return true; }
  std::vector<std::string> lvars_refused() override { return {}; }
  std::vector<std::string> addon() override { return watched; }

  std::vector<Snapshot> next;
  std::vector<std::string> watched;
  bool refuse = false;
  int reads = 0;
  int closes = 0;

 private:
  std::string code_;
  bool addons_;
};

// Carries no title or aircraft code, so on its own it can't lead to a profile match. Tests that
// replay or parse use t to tell samples apart.
Snapshot plain(double t = 0) {
  Snapshot s;
  s.t = t;
  s.lat = 50;
  s.lon = 8;
  s.on_ground = true;
  return s;
}

// ---------------------------------------------------------------- unwrapping and codes

TEST(FlightSources, SimulatorUnwrapsFiveLayers) {
  TempDir dir;
  auto xplane = std::make_shared<Inner>("xplane");
  auto recording = std::make_shared<RecordingSource>(xplane, dir.path() / "rec.jsonl");
  auto following = std::make_shared<FollowingSource>(recording, nullptr);
  auto plain_wrap = std::make_shared<sim::SourceWrapper>(following);
  auto also = std::make_shared<sim::SourceWrapper>(plain_wrap);
  auto profiled = std::make_shared<ProfiledSource>(also, Json::array());
  // The walk takes at most five steps inwards: profiled, also, plain_wrap, following and recording
  // are peeled off, which leaves xplane.
  EXPECT_EQ(&simulator(*profiled), xplane.get()) << "five wrappers unwrap to the connection";
  EXPECT_EQ(&simulator(*following), xplane.get());
  EXPECT_EQ(&simulator(*xplane), xplane.get());
  // In contrast to simulator, wraps gives just the next layer.
  EXPECT_EQ(&following->wraps(), recording.get());

  // The same chain with one layer more: the five steps are spent when the recording layer is
  // reached, so that is the answer, not the connection.
  auto sixth = std::make_shared<sim::SourceWrapper>(profiled);
  EXPECT_EQ(&simulator(*sixth), recording.get()) << "a sixth layer stays wrapped";

  // Every layer answers with the connection's code and capabilities.
  EXPECT_EQ(profiled->simulator_code(), "xplane");
  EXPECT_EQ(profile_sim(*profiled), "xplane");
  auto addons = std::make_shared<Inner>("msfs", true);
  auto rec2 = std::make_shared<RecordingSource>(addons, dir.path() / "rec2.jsonl");
  ProfiledSource over(std::make_shared<FollowingSource>(rec2, nullptr), Json::array());
  // The channel must be the connection's own object, passed out through three layers. The cast
  // picks the base that Inner hands out as its channel.
  EXPECT_EQ(over.addon_variables(), static_cast<sim::AddonVariables*>(addons.get()));
  EXPECT_TRUE(over.has(sim::capability::kAddonVariables));

  // Closing goes all the way in.
  over.close();
  // Exactly 1: each layer passes the close on once.
  EXPECT_EQ(addons->closes, 1);
}

TEST(FlightSources, SimulatorCodesOfFsuipcVersions) {
  struct Case {
    std::string code;
    int version;
    // rules is the answer expected from sim_code_for, matching the one from profile_sim_for. They
    // differ in one row: fsuipc with version 12 keeps its own code for the rules but is matched as
    // p3d. From 13 on both give msfs. For the other codes the version changes nothing, so "other"
    // with 13 still gives an empty code.
    std::string rules, matching;
  } cases[] = {
      {"fsuipc", 13, "msfs", "msfs"},
      {"fsuipc", 14, "msfs", "msfs"},
      {"fsuipc", 12, "fsuipc", "p3d"},
      {"fsuipc", 0, "fsuipc", "fsuipc"},
      {"msfs", 0, "msfs", "msfs"},
      {"xplane", 0, "xplane", "xplane"},
      {"infinite", 0, "infinite", "infinite"},
      {"demo", 0, "", ""},
      {"other", 13, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sim_code_for(c.code, c.version), c.rules) << c.code << " " << c.version;
    EXPECT_EQ(profile_sim_for(c.code, c.version), c.matching) << c.code << " " << c.version;
  }
  sim::DemoSource demo(a20n_booking());
  EXPECT_EQ(sim_code(demo), "");
  EXPECT_EQ(profile_sim(demo), "");
}

TEST(FlightSources, SetupBlock) {
  sim::DemoSource demo(a20n_booking());
  Json info = setup_info(demo);
  std::vector<std::string> keys;
  // The order of the keys is compared as well, so Json has to keep the order of insertion; sorted
  // by name, connection would come before os.
  for (const auto& [k, v] : info.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"acars", "os", "sim", "connection"}));
  EXPECT_EQ(info["sim"], "Demo flight");
  EXPECT_EQ(info["connection"], "none");
  // The text depends on the machine, so only its upper bound can be checked.
  EXPECT_LE(info["os"].get<std::string>().size(), 40u);

  // The link column tells whether the health report is expected in the block. The connection text
  // is cut to 20 characters, so "FSUIPC (shared memory)" loses its last two. An empty transport
  // name drops both the brackets and the report. An unknown code is shown as the connection, with
  // "simulator" as the name.
  struct Case {
    std::string code;
    std::optional<LinkHealth> health;
    std::string sim, connection;
    bool link;
  } cases[] = {
      {"fsuipc", LinkHealth{"package", Json{{"ok", 3}}}, "FSUIPC simulator", "FSUIPC (package)",
       true},
      {"fsuipc", LinkHealth{"shared memory", Json{{"ok", 1}}}, "FSUIPC simulator",
       "FSUIPC (shared memor", true},
      {"fsuipc", LinkHealth{"", Json{{"ok", 1}}}, "FSUIPC simulator", "FSUIPC", false},
      {"msfs", std::nullopt, "MSFS", "SimConnect", false},
      {"xplane", std::nullopt, "X-Plane", "X-Plane UDP", false},
      {"infinite", std::nullopt, "Infinite Flight", "Connect API", false},
      {"strange", std::nullopt, "simulator", "strange", false},
  };
  for (const auto& c : cases) {
    Json b = detail::setup_block(c.code, c.health, std::nullopt);
    EXPECT_EQ(b["sim"], c.sim) << c.code;
    EXPECT_EQ(b["connection"], c.connection) << c.code;
    EXPECT_EQ(b.contains("link"), c.link) << c.code;
    if (c.link) {
      // The report goes into the block as it came, without being shortened or renamed.
      EXPECT_EQ(b["link"], c.health->report);
    }
  }

  // A crew profile is named by its pattern, cut from 90 to 80 characters. A built-in profile and
  // one with an empty pattern leave the key out altogether.
  aircraft::AircraftProfile crew_profile;
  crew_profile.pattern = std::string(90, 'a');
  aircraft::AircraftProfile built_in;
  built_in.pattern = "a320";
  built_in.built_in = true;
  EXPECT_EQ(detail::setup_block("msfs", std::nullopt, crew_profile)["profile"],
            std::string(80, 'a'));
  EXPECT_FALSE(detail::setup_block("msfs", std::nullopt, built_in).contains("profile"));
  EXPECT_FALSE(
      detail::setup_block("msfs", std::nullopt, aircraft::AircraftProfile{}).contains("profile"));
}

// ---------------------------------------------------------------- the profile wrapper

// Profile rules that record what they were asked and mark what they did.
class MarkingRules final : public aircraft::ProfileRules {
 public:
  // Only counts its calls and finds nothing: the profile wrapper is expected to go through
  // complete, and a test checks that this count stays 0.
  std::optional<aircraft::AircraftProfile> match(const std::vector<aircraft::AircraftProfile>&,
                                                 std::string_view, std::string_view,
                                                 std::string_view, bool) const override {
    ++matches;
    return std::nullopt;
  }
  std::optional<aircraft::AircraftProfile> complete(
      const std::vector<aircraft::AircraftProfile>& profiles, std::string_view title,
      std::string_view, std::string_view sim, bool inputs) const override {
    // One text per call, as in "Airbus A320 pkg-a320|msfs|ie": the title as passed in, the
    // simulator code, and "ie" when inputs is true or "-" when it isn't.
    completes.push_back(std::string(title) + "|" + std::string(sim) + "|" + (inputs ? "ie" : "-"));
    if (profiles.empty()) return std::nullopt;
    // The first profile wins without a look at the title, so the tests depend on when matching
    // happens and not on how patterns are compared.
    return profiles[0];
  }
  Snapshot untaught(Snapshot s, std::string_view) const override {
    Snapshot out = s;
    // Clearing the beacon is the mark: a beacon still set after a read shows that this rule was
    // skipped.
    out.beacon.reset();
    ++untaughts;
    return out;
  }
  Snapshot apply(Snapshot s, const aircraft::AircraftProfile* profile,
                 const aircraft::AddonValues* values) const override {
    Snapshot out = s;
    // The mark tells both whether a profile was passed and whether add-on values came with it. A
    // sample whose strobes_mode is unset never went through here.
    out.strobes_mode = std::string(profile ? "profile" : "none") + (values ? "+values" : "");
    return out;
  }
  Snapshot unmeasured(Snapshot s, std::string_view, const aircraft::AircraftProfile* approved,
                      std::string_view, std::string_view) const override {
    Snapshot out = s;
    out.seatbelts_mode = approved ? "approved" : "unapproved";
    return out;
  }
  // Mutable because the rules are const methods and yet have to note their calls.
  mutable int matches = 0;
  mutable int untaughts = 0;
  mutable std::vector<std::string> completes;
};

TEST(FlightProfiledSource, MatchesOncePerTitleAndCorrectsEverySample) {
  auto rules = std::make_shared<MarkingRules>();
  AddonKit kit;
  kit.rules = rules;
  kit.package_name = [](std::string_view) { return std::string("pkg-a320"); };
  auto inner = std::make_shared<Inner>("msfs");
  Snapshot titled = plain();
  titled.aircraft_title = "Airbus A320";
  titled.aircraft_icao = "A320";
  titled.beacon = true;
  Snapshot untitled = plain();
  untitled.beacon = true;
  // The third sample has no title, as between two good readings. It must still get the profile
  // found earlier, and the title coming back afterwards must not start a second match.
  inner->next = {titled, titled, untitled, titled};
  Json profiles =
      Json::array({Json{{"pattern", "a320"}, {"lvars", Json::array({"L:X"})}}, "not a record"});
  ProfiledSource src(inner, profiles, kit);
  EXPECT_EQ(src.known().size(), 1u) << "entries that are not records are dropped";

  for (int i = 0; i < 4; ++i) {
    auto s = src.read();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->strobes_mode, "profile");
    EXPECT_EQ(s->seatbelts_mode, "approved");
    EXPECT_TRUE(s->beacon) << "an approved profile skips the untaught rule";
  }
  // A single entry for four reads shows that the match is kept. The package name is appended to
  // the title before matching.
  EXPECT_EQ(rules->completes, (std::vector<std::string>{"Airbus A320 pkg-a320|msfs|ie"}));
  EXPECT_EQ(src.title(), "Airbus A320");
  EXPECT_EQ(src.icao(), "A320");
  ASSERT_TRUE(src.profile());
  EXPECT_EQ(setup_info(src)["profile"], "a320");

  // Without crew-centre profiles: no approval, no untaught rule, and apply without a profile.
  auto rules2 = std::make_shared<MarkingRules>();
  AddonKit kit2;
  kit2.rules = rules2;
  auto xp = std::make_shared<Inner>("xplane");
  xp->next = {titled};
  // With no profiles complete is still asked but finds nothing, so apply is left out, while
  // unmeasured runs and marks the sample as unapproved.
  ProfiledSource bare(xp, Json::array(), kit2);
  auto s = bare.read();
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->strobes_mode) << "apply runs only with profiles or a match";
  EXPECT_EQ(s->seatbelts_mode, "unapproved");
  // For X-Plane the title is passed on without a package name and inputs is false, hence the "-".
  EXPECT_EQ(rules2->completes, (std::vector<std::string>{"Airbus A320|xplane|-"}))
      << "no package name off MSFS";
  EXPECT_EQ(rules2->matches, 0);

  // A source that gives nothing gives nothing.
  auto empty = std::make_shared<Inner>("msfs");
  ProfiledSource none(empty, profiles, kit);
  EXPECT_FALSE(none.read());
}

TEST(FlightProfiledSource, ReadAddonBuildsReadersForTheProfile) {
  auto rules = std::make_shared<MarkingRules>();
  std::vector<std::string> made;
  class Reader final : public aircraft::AddonReader {
   public:
    // The label is all that tells the readers apart; the other methods do nothing.
    explicit Reader(std::string label) : label_(std::move(label)) {}
    std::string_view label() const override { return label_; }
    void refresh(bool) override {}
    aircraft::ReadingState state(std::string_view) const override { return {}; }
    std::string problem() const override { return {}; }
    void close() override {}

   private:
    std::string label_;
  };
  class Collecting final : public aircraft::Readers {
   public:
    explicit Collecting(std::vector<std::string> names) : names_(std::move(names)) {}
    std::vector<std::string> names() const override { return names_; }
    // The reader is destroyed when this returns, so its label is copied into a string of its own
    // rather than kept as a view.
    void add(std::unique_ptr<aircraft::AddonReader> r) override { labels.emplace_back(r->label()); }
    void refresh(bool) override {}
    aircraft::AddonValues values() override { return {}; }
    std::optional<std::string> notice() override { return std::nullopt; }
    Json report() const override { return Json::object(); }
    void close() override {}
    std::vector<std::string> labels;

   private:
    std::vector<std::string> names_;
  };
  AddonKit kit;
  kit.rules = rules;
  // The names come from the profile, and read_addon asks the connection to watch them.
  kit.readers = [](const aircraft::AircraftProfile& p, bool) {
    return std::make_shared<Collecting>(aircraft::lvar_names(p));
  };
  kit.source_reader = [&made](std::string_view code, sim::Source&) {
    made.emplace_back(code);
    return std::make_unique<Reader>("SimConnect");
  };
  kit.fsuipc_reader = [](const std::vector<std::string>&, std::string_view) {
    return std::make_unique<Reader>("FSUIPC");
  };

  Snapshot titled = plain();
  titled.aircraft_title = "Airbus A320";
  Json profiles =
      Json::array({Json{{"pattern", "a320"},
                        {"lvars", {{"beacon", {{"name", "L:BEACON"}, {"off", 0}, {"on", 1}}}}}}});

  // Code fsuipc together with an add-on channel makes both kinds of reader apply, so one test can
  // see that they are added and in which order.
  auto inner = std::make_shared<Inner>("fsuipc", true);
  inner->next = {titled};
  ProfiledSource src(inner, profiles, kit);
  std::vector<std::string> lines;
  Log log = [&](const std::string& l) { lines.push_back(l); };
  EXPECT_FALSE(detail::read_addon(src, true, nullptr, log))
      << "no profile before the first titled sample";
  ASSERT_TRUE(src.read());
  auto readers = detail::read_addon(src, true, nullptr, log);
  ASSERT_TRUE(readers);
  // The same object is returned and kept in the wrapper, not a second set of readers.
  EXPECT_EQ(src.hidden, readers);
  EXPECT_EQ(inner->watched, std::vector<std::string>{"L:BEACON"});
  EXPECT_EQ(std::dynamic_pointer_cast<Collecting>(readers)->labels,
            (std::vector<std::string>{"SimConnect", "FSUIPC"}));
  EXPECT_EQ(made, (std::vector<std::string>{"fsuipc"}));

  // A watch that fails is logged and the other readers still come.
  inner->refuse = true;
  auto again = detail::read_addon(src, true, nullptr, log);
  ASSERT_TRUE(again);
  // The reader on the connection depends on the watch, so it is left out; the FSUIPC one doesn't
  // and stays.
  EXPECT_EQ(std::dynamic_pointer_cast<Collecting>(again)->labels,
            (std::vector<std::string>{"FSUIPC"}));
  // The line gives the type of the exception and not its message. Being the only line, it also
  // shows that the calls before it logged nothing.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Add-on variables can't be read through SimConnect (ConnectionFailure)."}));

  // Switched off: readers without any reader.
  auto off = detail::read_addon(src, false, nullptr, log);
  // Switched off is not the same as having no profile: here there is an answer without readers in
  // it, there no answer at all.
  ASSERT_TRUE(off);
  EXPECT_TRUE(std::dynamic_pointer_cast<Collecting>(off)->labels.empty());

  // Only the profile wrapper gets readers.
  EXPECT_FALSE(detail::read_addon(*inner, true, nullptr, log));
}

TEST(FlightProfiledSource, ReadersThatReadNothingStillSayWhetherReadingWasOn) {
  AddonKit kit;
  // No readers factory is set, unlike in the test before, so read_addon has to supply readers of
  // its own. Their report must still tell on from off, although they read nothing in either case.
  kit.rules = std::make_shared<MarkingRules>();
  Snapshot titled = plain();
  titled.aircraft_title = "Airbus A320";
  const Json profiles =
      Json::array({Json{{"pattern", "a320"},
                        {"lvars", {{"beacon", {{"name", "L:BEACON"}, {"off", 0}, {"on", 1}}}}}}});
  auto inner = std::make_shared<Inner>("fsuipc", true);
  inner->next = {titled};
  ProfiledSource src(inner, profiles, kit);
  ASSERT_TRUE(src.read());
  for (bool on : {true, false}) {
    auto readers = detail::read_addon(src, on, nullptr, {});
    ASSERT_TRUE(readers) << on;
    EXPECT_EQ(readers->report()["on"], on);
  }
}

// ---------------------------------------------------------------- recording and replay

// The demo flight with one reading that is not a number and one that is infinite.
class OddReadings final : public sim::SourceWrapper {
 public:
  using SourceWrapper::SourceWrapper;
  std::optional<Snapshot> read() override {
    auto s = SourceWrapper::read();
    if (s) {
      // Standard JSON has no such numbers. The recording must write them in the form that Python's
      // json module reads, and reading back must restore them.
      s->g_force = NAN;
      s->mach = INFINITY;
      s->ice = -INFINITY;
    }
    return s;
  }
};

// Opened in binary mode so that line ends arrive unchanged. A file that can't be opened gives an
// empty text, just as an empty file does.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs python3 on `script` with the file as its argument; gives its standard output.
std::string python(const std::string& script, const fs::path& file) {
  fs::path code = file.parent_path() / "check.py";
  // The unnamed stream closes at the end of this statement, so the script is complete on disk
  // before python3 starts.
  std::ofstream(code) << script;
  // Error output is merged into standard output, so the traceback of a failed assert ends up in
  // the text shown with the failure.
  std::string cmd = "/usr/bin/python3 '" + code.string() + "' '" + file.string() + "' 2>&1";
  std::FILE* pipe = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  // Waits for the script to end and gives its wait status, which is why the exit code has to be
  // taken out with the macros below.
  int status = ::pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  return out;
}

using acars::test::EnvVar;

TEST(FlightRecording, DemoFlightRecordedAndReadBack) {
  TempDir dir;
  const fs::path file = dir.path() / "flight.jsonl";
  auto clock = std::make_shared<FakeClock>();
  // Time in the demo flight moves only when the test advances the clock, so the samples don't
  // depend on how fast the test runs.
  auto demo = std::make_shared<OddReadings>(
      std::make_shared<sim::DemoSource>(a20n_booking(), 60, -160, 0.5, clock));
  std::vector<Snapshot> given;
  {
    // The blanks around the path must be trimmed, or the file read back below would not exist.
    EnvVar env(kRecordEnv, "  " + file.string() + " ");
    auto source = maybe_record(demo);
    ASSERT_NE(source, demo);
    ASSERT_TRUE(dynamic_cast<RecordingSource*>(source.get()));
    for (int i = 0; i < 40; ++i) {
      auto s = source->read();
      ASSERT_TRUE(s);
      given.push_back(*s);
      clock->advance(30);
    }
    // Closed before the file is opened by Python, so that all 40 lines are there.
    source->close();
  }

  // The expected field names joined by commas, in the order of the snapshot's field table. The
  // script prints the keys of the first row in the same form, so a missing, extra or moved field
  // shows up.
  std::string names;
  for (const auto& f : tracking::kSnapshotFields)
    names += std::string(names.empty() ? "" : ",") + std::string(f.name);
  // Python serves as an independent reader. Its dumps must give back each line character for
  // character, which fixes the blanks, the order of the keys and the way numbers are written.
  std::string out = python(R"(
import json, math, sys
lines = open(sys.argv[1], encoding="utf-8").read().split("\n")
assert lines[-1] == "", "every line ends with a line feed"
rows = [json.loads(l) for l in lines[:-1]]
assert all(list(r.keys()) == ["t", "s"] for r in rows)
assert math.isnan(rows[0]["s"]["g_force"]) and rows[0]["s"]["mach"] == math.inf and rows[0]["s"]["ice"] == -math.inf
assert all(json.dumps(r) == l for r, l in zip(rows, lines)), "blank after every comma and colon"
print(len(rows))
print(",".join(rows[0]["s"].keys()))
)",
                           file);
  EXPECT_EQ(out, "40\n" + names + "\n");

  Recording back = load_recording(file);
  ASSERT_EQ(back.size(), given.size());
  for (std::size_t i = 0; i < back.size(); ++i) {
    // Compared as text because g_force is not a number, and such a value is never equal to itself;
    // comparing the snapshots directly would fail on every sample.
    EXPECT_EQ(to_text(tracking::snapshot_to_json(back[i].second)),
              to_text(tracking::snapshot_to_json(given[i])))
        << "sample " << i;
    // maybe_record was given no clock, so the recorded times follow no clock the test controls and
    // can only be checked for not being negative.
    EXPECT_GE(back[i].first, 0.0);
  }

  // A second recording appends to the same file.
  {
    EnvVar env(kRecordEnv, file.string());
    auto again =
        maybe_record(std::make_shared<sim::DemoSource>(a20n_booking(), 60, -160, 0.5, clock));
    again->read();
  }
  // 40 lines from the first recording and 1 from the second. A file cut to nothing on opening
  // would leave just 1.
  EXPECT_EQ(load_recording(file).size(), 41u);
}

TEST(FlightRecording, NothingRecordedWithoutAPath) {
  auto demo = std::make_shared<sim::DemoSource>(a20n_booking());
  // The cast gives the list one element type; a bare nullptr beside the texts would not compile.
  // Null stands for a variable that is not set at all.
  for (const char* value : {static_cast<const char*>(nullptr), "", "   \t "}) {
    EnvVar env(kRecordEnv, value ? std::optional<std::string>(value) : std::nullopt);
    // The very same source is returned, not a wrapper that happens to write nothing.
    EXPECT_EQ(maybe_record(demo), demo);
  }
}

TEST(FlightRecording, HomeFolderExpanded) {
  TempDir dir;
  // Set before maybe_record runs, since the "~" is replaced by the value HOME has at that moment.
  EnvVar home("HOME", dir.path().string());
  {
    EnvVar env(kRecordEnv, "~/rec.jsonl");
    auto rec = maybe_record(std::make_shared<sim::DemoSource>(a20n_booking()));
    auto* r = dynamic_cast<RecordingSource*>(rec.get());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->path(), dir.path() / "rec.jsonl");
    rec->read();
  }
  EXPECT_TRUE(fs::exists(dir.path() / "rec.jsonl"));
}

TEST(FlightRecording, AnUnwritableRecordingIsLoggedOnceAndTheFlightGoesOn) {
  auto inner = std::make_shared<Inner>("xplane");
  inner->next = {plain(1), plain(2)};
  std::vector<std::string> lines;
  Log log = [&](const std::string& l) { lines.push_back(l); };
  // A full disk: every write fails.
  RecordingSource full(inner, "/dev/full", SystemClock::shared(), log);
  // /dev/full can be opened but refuses each write, so the failure first shows during a read. The
  // samples are 1, 2, 2, 2, 2, because Inner repeats its last one.
  for (int i = 0; i < 5; ++i) {
    auto s = full.read();
    ASSERT_TRUE(s) << "samples keep coming";
    EXPECT_EQ(s->t, i == 0 ? 1 : 2);
  }
  EXPECT_FALSE(full.recording());
  // Five reads and one line: after the first failure recording is off and no further complaint
  // follows.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("/dev/full can't be written"), std::string::npos) << lines[0];

  // A folder that is not there: no recording, the source as it was, one line.
  TempDir dir;
  lines.clear();
  {
    EnvVar env(kRecordEnv, (dir.path() / "gone" / "rec.jsonl").string());
    // Here the file can't even be opened. maybe_record turns that into a log line and returns the
    // source unwrapped, while the constructor used directly below throws.
    EXPECT_EQ(maybe_record(inner, log), inner);
  }
  EXPECT_EQ(lines.size(), 1u);
  EXPECT_THROW(RecordingSource(inner, dir.path() / "gone" / "x", SystemClock::shared(), log),
               SystemFailure);

  // A sample that is nothing writes no line.
  auto quiet = std::make_shared<Inner>("xplane");
  {
    // Kept in a block so that the recorder is gone before the file's content is checked.
    RecordingSource rec(quiet, dir.path() / "quiet.jsonl");
    EXPECT_FALSE(rec.read());
  }
  EXPECT_EQ(slurp(dir.path() / "quiet.jsonl"), "");
}

// Gives one recorded line without its line feed, so callers can place it in the middle or leave it
// unfinished at the end.
std::string line_of(double t, const Snapshot& s) {
  return to_text(Json{{"t", t}, {"s", tracking::snapshot_to_json(s)}});
}

TEST(FlightRecording, ParseKeepsFieldsAndFailsOnABadLine) {
  Snapshot s = plain(3);
  s.engines = std::vector<bool>{true, false};
  Json record = {{"t", 1.5}, {"s", tracking::snapshot_to_json(s)}};
  // Unknown keys, both inside the sample and beside it, have to be ignored; the comparison with s
  // below shows that they leave no trace.
  record["s"]["no_such_field"] = 5;
  record["extra"] = true;
  // The empty first line and the one of blanks must be skipped, which leaves two samples.
  std::string text = "\n" + to_text(record) + "\n   \n" + line_of(2.0, plain(4)) + "\n";
  Recording got = parse_recording(text);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first, 1.5);
  EXPECT_EQ(got[0].second, s);
  EXPECT_EQ(got[0].second.engines, (std::vector<bool>{true, false}));
  EXPECT_EQ(got[1].second.t, 4);
  EXPECT_EQ(parse_recording(line_of(0, plain())).size(), 1u) << "a last line without a line feed";

  // Leaving out lat makes the line bad: a sample without it is not filled up with a default.
  Json missing = tracking::snapshot_to_json(plain());
  missing.erase("lat");
  std::string bad_lines[] = {
      "{not json",
      "[1, 2]",
      R"({"s": {}})",
      to_text(Json{{"t", "1"}, {"s", tracking::snapshot_to_json(plain())}}),
      to_text(Json{{"t", 1}, {"s", missing}}),
      to_text(Json{{"t", 1}, {"s", 5}}),
  };
  for (const auto& bad : bad_lines) {
    std::string whole = line_of(0, plain()) + "\n" + bad + "\n" + line_of(1, plain()) + "\n";
    try {
      parse_recording(whole);
      ADD_FAILURE() << "parsed: " << bad;
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find("line 2"), std::string::npos) << e.what();
    }
  }
  // A file that can't be opened is a failure of the system, reported by another type than a line
  // that can't be parsed.
  EXPECT_THROW(load_recording("/nonexistent/recording.jsonl"), SystemFailure);
}

TEST(FlightReplay, PlaysBackInTime) {
  auto clock = std::make_shared<FakeClock>();
  Recording rec;
  // Four samples recorded at 0, 5, 10 and 15 s, with t from 100 to 115, so the sample's own time
  // can't be mistaken for its time in the recording.
  for (int i = 0; i <= 3; ++i) rec.emplace_back(i * 5.0, plain(100 + i * 5.0));
  // At double speed a sample is due after half its recorded time: the one at 5 s after 2.5 s, the
  // last one, at 15 s, after 7.5 s.
  ReplaySource replay(rec, 2.0, clock);
  // The advances add up. After 2 s the replay stands at 4 s and still gives 100; after 2.5 s it
  // reaches 5 s and gives 105. At 7 s it stands at 14 s and repeats 110, and at 7.5 s comes the
  // last sample.
  struct Step {
    double advance;
    double sample_t;
    bool finished;
  } steps[] = {{0, 100, false}, {2, 100, false},  {0.5, 105, false}, {2.5, 110, false},
               {2, 110, false}, {0.5, 115, true}, {100, 115, true}};
  for (const auto& st : steps) {
    clock->advance(st.advance);
    auto s = replay.read();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->t, st.sample_t) << "after " << clock->monotonic() - 1000;
    // finished turns true with the read that gives the last sample. Later reads keep giving that
    // sample, even 100 s on.
    EXPECT_EQ(replay.finished(), st.finished);
  }
  // An empty recording is refused when the source is made, not at the first read.
  EXPECT_THROW(ReplaySource({}, 1.0, clock), BadValue);
}

}  // namespace
}  // namespace acars::flight
