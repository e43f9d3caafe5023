// The command-line client's options: defaults from the environment, the option errors that
// end with exit code 2, and the source the options open.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "acars/base/app.hpp"
#include "acars/common/errors.hpp"
#include "acars/flight/cli/cli_options.hpp"
#include "acars/sim/replay.hpp"
#include "acars/sim/xplane_link.hpp"
#include "tests/support/env_var.hpp"
#include "tests/support/temp_dir.hpp"
#include "tools/fsuipc/fake_fsuipc.hpp"

namespace acars::flight {
namespace {

using Vars = std::map<std::string, std::optional<std::string>>;

// Sets (or unsets, for nullopt) the client's environment variables for one test.
class Env {
 public:
  explicit Env(const Vars& values) {
    Vars all = values;
    for (const char* name : kNames) all.try_emplace(name, std::nullopt);
    for (const auto& [name, value] : all) vars_.emplace_back(name, value);
  }

 private:
  static constexpr const char* kNames[] = {"NORVANE_ACARS_RECORD", "NORVANE_URL", "QUORVANT_URL",
                                           "NORVANE_API_KEY", "QUORVANT_API_KEY"};
  std::deque<acars::test::EnvVar> vars_;
};

TEST(CliEnv, FirstSetAndNonEmptyVariableWins) {
  {
    Env env(Vars{{"NORVANE_URL", ""}, {"QUORVANT_URL", "https://old.example"}});
    EXPECT_EQ(detail::env("NORVANE_URL", "QUORVANT_URL"), "https://old.example");
  }
  {
    Env env(Vars{{"NORVANE_URL", "https://new.example"}, {"QUORVANT_URL", "https://old.example"}});
    EXPECT_EQ(detail::env("NORVANE_URL", "QUORVANT_URL"), "https://new.example");
  }
  {
    Env env(Vars{{"NORVANE_URL", ""}, {"QUORVANT_URL", ""}});
    EXPECT_EQ(detail::env("NORVANE_URL", "QUORVANT_URL"), std::nullopt);
  }
}

TEST(CliOptions, DefaultsWithAKeyOnly) {
  Env env(Vars{});
  CliParse p = parse_options({"--key", "k1"});
  ASSERT_TRUE(p.options) << p.err;
  EXPECT_EQ(p.exit_code, 0);
  EXPECT_EQ(p.options->url, "http://localhost:8000");
  EXPECT_EQ(p.options->key, "k1");
  EXPECT_EQ(p.options->sim, "xplane");
  EXPECT_EQ(p.options->xplane_host, "auto");
  EXPECT_EQ(p.options->interval_s, 10);
  EXPECT_EQ(p.options->speedup, 60);
  EXPECT_EQ(p.options->landing_rate_fpm, -160);
  EXPECT_TRUE(p.options->lvar_check.empty());
}

TEST(CliOptions, EnvironmentGivesAddressAndKeyAndOptionsOverrideIt) {
  Env env(Vars{{"QUORVANT_URL", "https://crew.example/"},
               {"QUORVANT_API_KEY", "old-key"},
               {"NORVANE_API_KEY", "new-key"}});
  CliParse p = parse_options({});
  ASSERT_TRUE(p.options) << p.err;
  EXPECT_EQ(p.options->url, "https://crew.example/");
  EXPECT_EQ(p.options->key, "new-key");

  p = parse_options({"--url", "https://other.example", "--key=given"});
  ASSERT_TRUE(p.options) << p.err;
  EXPECT_EQ(p.options->url, "https://other.example");
  EXPECT_EQ(p.options->key, "given");
}

TEST(CliOptions, AcceptedValues) {
  Env env(Vars{{"NORVANE_API_KEY", "k"}});
  struct Case {
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {{"--url", "http://127.0.0.1:8123"}},
      {{"--url", "http://localhost:8000/"}},
      {{"--url", "https://crew.example.org"}},
      {{"--sim", "demo", "--speedup", "120", "--landing-rate", "-250"}},
      {{"--sim", "msfs"}},
      {{"--sim", "fsuipc"}},
      {{"--interval", "2.5"}},
      {{"--landing-rate", "300"}},
      {{"--sim", "demo", "--speedup", "600"}},
      {{"--xplane-host", "192.168.1.20"}},
  };
  for (const auto& c : cases) {
    CliParse p = parse_options(c.args);
    EXPECT_TRUE(p.options) << c.args.front() << ": " << p.err;
  }
  CliParse p = parse_options(
      {"--sim", "demo", "--speedup", "120", "--landing-rate", "-250", "--interval", "2.5"});
  ASSERT_TRUE(p.options);
  EXPECT_EQ(p.options->speedup, 120);
  EXPECT_EQ(p.options->landing_rate_fpm, -250);
  EXPECT_EQ(p.options->interval_s, 2.5);
}

TEST(CliOptions, OptionErrorsEndWithUsageAndExitTwo) {
  Env env(Vars{{"NORVANE_API_KEY", "k"}});
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const std::vector<Case> cases = {
      {{"--sim", "p3d"}, "--sim"},
      {{"--interval", "ten"}, "--interval"},
      {{"--interval", "nan"}, "--interval"},
      {{"--interval", "inf"}, "--interval"},
      {{"--interval", "1e999"}, "--interval"},
      {{"--interval", "0"}, "--interval"},
      {{"--interval", "-5"}, "--interval"},
      {{"--speedup", "0"}, "--speedup"},
      {{"--speedup", "-60"}, "--speedup"},
      {{"--speedup", "inf"}, "--speedup"},
      {{"--speedup", "fast"}, "--speedup"},
      {{"--speedup", "1e6"}, "--speedup must be at most 600"},
      {{"--speedup", "600.5"}, "--speedup must be at most 600"},
      {{"--landing-rate", "soft"}, "--landing-rate"},
      {{"--landing-rate", "nan"}, "--landing-rate"},
      {{"--url", "http://crew.example.org"}, "--url"},
      {{"--url", "http://user:pw@127.0.0.1:8000"}, "--url"},
      {{"--url", "ftp://crew.example.org"}, "--url"},
      {{"--no-such-option"}, "no-such-option"},
      {{"stray"}, "stray"},
      {{"--interval"}, "--interval"},
  };
  for (const auto& c : cases) {
    CliParse p = parse_options(c.args);
    EXPECT_FALSE(p.options) << c.args.front();
    EXPECT_EQ(p.exit_code, 2) << c.args.front();
    EXPECT_EQ(p.err.rfind("Usage: acars", 0), 0u) << p.err;
    EXPECT_NE(p.err.find("acars: error: "), std::string::npos) << p.err;
    EXPECT_NE(p.err.find(c.says), std::string::npos) << c.args.front() << ": " << p.err;
    EXPECT_TRUE(p.out.empty());
  }
}

TEST(CliOptions, WithoutAKeyTheErrorNamesBothWaysToGiveOne) {
  Env env(Vars{{"NORVANE_API_KEY", ""}});
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"--key", ""}, {"--sim", "demo"}}) {
    CliParse p = parse_options(args);
    EXPECT_FALSE(p.options);
    EXPECT_EQ(p.exit_code, 2);
    EXPECT_NE(p.err.find("acars: error: an API key is required (--key or NORVANE_API_KEY)"),
              std::string::npos)
        << p.err;
  }
}

// A pasted key loses the white space around it; one with a control character inside would
// break its request header, so it is refused before anything is sent.
TEST(CliOptions, TheKeyIsTrimmedAndControlCharactersAreRefused) {
  struct Case {
    const char* name;
    std::optional<std::string> env_key;
    std::vector<std::string> args;
    std::optional<std::string> want_key;  // empty: an option error saying `says`
    const char* says;
  };
  const Case cases[] = {
      {"trailing newline on the command line", std::nullopt, {"--key", "k1\n"}, "k1", ""},
      {"blanks and CR LF in the environment", " k2 \r\n", {}, "k2", ""},
      {"CR LF inside",
       std::nullopt,
       {"--key", "k3\r\nX-Extra: 1"},
       std::nullopt,
       "control character"},
      {"tab inside", "k\t4", {}, std::nullopt, "control character"},
      {"DEL inside",
       std::nullopt,
       {"--key", std::string("k5\x7f")},
       std::nullopt,
       "control character"},
      {"white space only", std::nullopt, {"--key", " \n "}, std::nullopt, "an API key is required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Env env(Vars{{"NORVANE_API_KEY", c.env_key}});
    CliParse p = parse_options(c.args);
    if (c.want_key) {
      ASSERT_TRUE(p.options) << p.err;
      EXPECT_EQ(p.options->key, c.want_key);
      continue;
    }
    EXPECT_FALSE(p.options);
    EXPECT_EQ(p.exit_code, 2);
    EXPECT_NE(p.err.find("acars: error: "), std::string::npos) << p.err;
    EXPECT_NE(p.err.find(c.says), std::string::npos) << p.err;
    // The refused key is never echoed.
    EXPECT_EQ(p.err.find("X-Extra"), std::string::npos) << p.err;
  }
}

TEST(CliOptions, LvarCheckNeedsNoKeyAndCollectsEveryName) {
  Env env(Vars{{"NORVANE_URL", "http://crew.example.org"}});
  CliParse p = parse_options({"--lvar-check", "L:A32NX_A", "--lvar-check", "L:XMLVAR_B"});
  ASSERT_TRUE(p.options) << p.err;
  EXPECT_EQ(p.options->lvar_check, (std::vector<std::string>{"L:A32NX_A", "L:XMLVAR_B"}));
  EXPECT_FALSE(p.options->key);
  // One name per --lvar-check: a second word is not taken as a name.
  p = parse_options({"--lvar-check", "L:A", "L:B"});
  EXPECT_FALSE(p.options);
  EXPECT_EQ(p.exit_code, 2);
}

TEST(CliOptions, HelpShowsTheHelpTextsAndEndsWithZero) {
  Env env(Vars{{"NORVANE_API_KEY", "secret-key-value"}});
  CliParse p = parse_options({"--help"});
  EXPECT_FALSE(p.options);
  EXPECT_EQ(p.exit_code, 0);
  EXPECT_TRUE(p.err.empty());
  for (const char* text :
       {"Norvane ACARS client", "Crew centre URL", "Your API key (from the dashboard)",
        "X-Plane's address; auto finds it on this computer or the network",
        "Seconds between position reports", "Demo mode time compression",
        "Demo mode landing rate (fpm)",
        "Ask FSUIPC7 for an add-on's L-var and print it (a check; nothing is sent)", "NAME"}) {
    EXPECT_NE(p.out.find(text), std::string::npos) << text;
  }
  // Where the defaults come from, the recording file, the version and how the program ends.
  for (const char* text :
       {"default: NORVANE_URL, else http://localhost:8000", "default: NORVANE_API_KEY",
        "\n  NORVANE_URL ", "\n  NORVANE_API_KEY ", "\n  NORVANE_ACARS_RECORD ", "--version",
        "Exit codes:", "\n  0 ", "\n  1 ", "\n  2 ", "\n  130 "}) {
    EXPECT_NE(p.out.find(text), std::string::npos) << text << "\n" << p.out;
  }
  // The key from the environment is never shown.
  EXPECT_EQ(p.out.find("secret-key-value"), std::string::npos);
  // The simulator choices once, and the defaults of the options that have one.
  const std::string choices = "{xplane,msfs,fsuipc,demo}";
  const auto first = p.out.find(choices);
  ASSERT_NE(first, std::string::npos) << p.out;
  EXPECT_EQ(p.out.find(choices, first + 1), std::string::npos) << p.out;
  for (const char* shown :
       {"}=xplane", "XPLANE_HOST=auto", "INTERVAL=10", "SPEEDUP=60", "LANDING_RATE=-160"}) {
    EXPECT_NE(p.out.find(shown), std::string::npos) << shown << "\n" << p.out;
  }
}

TEST(CliOptions, VersionShowsTheVersionAndEndsWithZero) {
  Env env(Vars{});
  CliParse p = parse_options({"--version"});
  EXPECT_FALSE(p.options);
  EXPECT_EQ(p.exit_code, 0);
  EXPECT_TRUE(p.err.empty()) << p.err;
  EXPECT_EQ(p.out, "acars (Norvane ACARS) " + std::string(base::kAppVersion) + "\n");
}

Json demo_booking() {
  return {{"id", 4711},
          {"departure", {{"icao", "EDDF"}, {"lat", 50.03}, {"lon", 8.57}}},
          {"arrival", {{"icao", "EGLL"}, {"lat", 51.47}, {"lon", -0.46}}},
          {"distance_nm", 355},
          {"block_minutes", 95}};
}

TEST(CliSource, DemoFliesTheBooking) {
  CliOptions o;
  o.sim = "demo";
  o.speedup = 100;
  o.landing_rate_fpm = -200;
  auto source = open_source(o, tracking::Booking(demo_booking()));
  ASSERT_TRUE(source);
  EXPECT_EQ(source->simulator_code(), "demo");
  auto* demo = dynamic_cast<sim::DemoSource*>(source.get());
  ASSERT_NE(demo, nullptr);
  EXPECT_EQ(demo->plan().landing_rate_fpm, -200);
  EXPECT_EQ(demo->plan().distance_nm, 355);
}

TEST(CliSource, RecordsTheSamplesWhenAFileIsNamed) {
  acars::test::TempDir dir{"cli-record"};
  const auto file = dir.path() / "flight.jsonl";
  Env env(Vars{{"NORVANE_ACARS_RECORD", file.string()}});
  CliOptions o;
  o.sim = "demo";
  auto source = open_source(o, tracking::Booking(demo_booking()));
  ASSERT_TRUE(source);
  EXPECT_EQ(source->simulator_code(), "demo");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(source->read());
  source->close();
  EXPECT_EQ(sim::load_recording(file).size(), 3u);
}

TEST(CliSource, FsuipcOffWindowsIsNotRunning) {
  CliOptions o;
  o.sim = "fsuipc";
  try {
    open_source(o, tracking::Booking(demo_booking()));
    ADD_FAILURE() << "FSUIPC opened";
  } catch (const ConnectionFailure& e) {
    EXPECT_STREQ(e.what(),
                 "FSUIPC isn't running (FSUIPC runs on Windows only). Start the simulator with "
                 "FSUIPC or XPUIPC.");
  }
}

TEST(CliSource, MsfsFailsHereWithTheLoadersText) {
  CliOptions o;
  o.sim = "msfs";
  try {
    open_source(o, tracking::Booking(demo_booking()));
    ADD_FAILURE() << "msfs opened";
  } catch (const ConnectionFailure& e) {
    EXPECT_STREQ(e.what(), "SimConnect.dll not found (SimConnect needs Windows)");
  }
}

TEST(CliSource, XplaneHostIsAnAddressOrANameResolvedOnce) {
  CliOptions o;
  o.sim = "xplane";
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    o.xplane_host = host;
    auto source = open_source(o, tracking::Booking(demo_booking()));
    ASSERT_TRUE(source);
    EXPECT_EQ(source->simulator_code(), "xplane");
    auto* link = source->xplane_link();
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->addr(), (sim::XplaneAddress{host, 49000}));
    ASSERT_TRUE(link->endpoint());
    EXPECT_EQ(link->endpoint()->address().to_string(), "127.0.0.1");
    source->close();
  }
  o.xplane_host = "no-such-host.invalid";
  EXPECT_THROW(open_source(o, tracking::Booking(demo_booking())), ConnectionFailure);
}

TEST(CliSource, ABookingTheDemoCannotFlyIsAnError) {
  CliOptions o;
  o.sim = "demo";
  Json booking = demo_booking();
  booking.erase("distance_nm");
  EXPECT_THROW(open_source(o, tracking::Booking(booking)), MissingKey);
}

// ---------------------------------------------------------------- the L-var check

TEST(CliLvarCheck, ReadsTheNamesThroughTheFakeFsuipcAndPrintsEveryLine) {
  auto fsuipc = std::make_shared<sim::fake::FakeFsuipcState>();
  fsuipc->set_lvar("A32NX_BEACON", 1);
  fsuipc->set_lvar("XMLVAR_LATE", 2, std::nullopt);
  std::ostringstream out;
  EXPECT_EQ(lvar_check({"L:A32NX_BEACON", "L:XMLVAR_LATE"},
                       sim::Connector{sim::fake::links_to(fsuipc), {}}, out),
            1);
  EXPECT_EQ(out.str(), "Norvane ACARS " + std::string(base::kAppVersion) +
                           " \u00b7 FSUIPC 7.022e (direct)\n"
                           "L:A32NX_BEACON: 1\n"
                           "L:XMLVAR_LATE: no answer\n"
                           "1 of 2 answered. Send this to the Norvane team, and say whether your "
                           "FSUIPC7 is registered.\n");
  EXPECT_EQ(fsuipc->lvar_requests.size(), 2u);
}

TEST(CliLvarCheck, OffWindowsFsuipcIsNotRunning) {
  std::ostringstream out;
  EXPECT_EQ(lvar_check({"L:A32NX_BEACON"}, {}, out), 1);
  EXPECT_EQ(out.str(),
            "FSUIPC isn't running (FSUIPC runs on Windows only). Start the simulator with FSUIPC7 "
            "first.\n");
}

}  // namespace
}  // namespace acars::flight
