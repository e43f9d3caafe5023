// The command-line client's options: defaults from the environment, the option errors that
// end with exit code 2, and the source the options open.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "acars/common/errors.hpp"
#include "acars/flight/client_options.hpp"

namespace acars::flight {
namespace {

using Vars = std::map<std::string, std::optional<std::string>>;

// Sets (or unsets, for nullopt) the client's environment variables for one test.
class Env {
 public:
  explicit Env(const Vars& values) {
    for (const char* name : kNames) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      ::unsetenv(name);
    }
    for (const auto& [name, value] : values) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
    }
  }
  ~Env() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  static constexpr const char* kNames[] = {"NORVANE_URL", "QUORVANT_URL", "NORVANE_API_KEY", "QUORVANT_API_KEY"};
  std::map<std::string, std::optional<std::string>> saved_;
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
  Env env(Vars{{"QUORVANT_URL", "https://crew.example/"}, {"QUORVANT_API_KEY", "old-key"}, {"NORVANE_API_KEY", "new-key"}});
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
      {{"--xplane-host", "192.168.1.20"}},
  };
  for (const auto& c : cases) {
    CliParse p = parse_options(c.args);
    EXPECT_TRUE(p.options) << c.args.front() << ": " << p.err;
  }
  CliParse p = parse_options({"--sim", "demo", "--speedup", "120", "--landing-rate", "-250", "--interval", "2.5"});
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

TEST(CliOptions, WithoutAKeyTheKeyErrorNamesBothWays) {
  Env env(Vars{{"NORVANE_API_KEY", ""}});
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--key", ""}, {"--sim", "demo"}}) {
    CliParse p = parse_options(args);
    EXPECT_FALSE(p.options);
    EXPECT_EQ(p.exit_code, 2);
    EXPECT_NE(p.err.find("acars: error: an API key is required (--key or NORVANE_API_KEY)"), std::string::npos)
        << p.err;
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
  for (const char* text : {"Norvane ACARS client", "Crew centre URL", "Your API key (from the dashboard)",
                           "X-Plane's address; auto finds it on this computer or the network",
                           "Seconds between position reports", "Demo mode time compression",
                           "Demo mode landing rate (fpm)",
                           "Ask FSUIPC7 for an add-on's L-var and print it (a check; nothing is sent)", "NAME"}) {
    EXPECT_NE(p.out.find(text), std::string::npos) << text;
  }
  // The key from the environment is never shown.
  EXPECT_EQ(p.out.find("secret-key-value"), std::string::npos);
  // The simulator choices once, and the defaults of the options that have one.
  const std::string choices = "{xplane,msfs,fsuipc,demo}";
  const auto first = p.out.find(choices);
  ASSERT_NE(first, std::string::npos) << p.out;
  EXPECT_EQ(p.out.find(choices, first + 1), std::string::npos) << p.out;
  for (const char* shown : {"}=xplane", "XPLANE_HOST=auto", "INTERVAL=10", "SPEEDUP=60", "LANDING_RATE=-160"}) {
    EXPECT_NE(p.out.find(shown), std::string::npos) << shown << "\n" << p.out;
  }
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

TEST(CliSource, FsuipcOffWindowsIsNotRunning) {
  CliOptions o;
  o.sim = "fsuipc";
  try {
    open_source(o, tracking::Booking(demo_booking()));
    ADD_FAILURE() << "FSUIPC opened";
  } catch (const ConnectionError& e) {
    EXPECT_STREQ(e.what(), "FSUIPC isn't running (FSUIPC runs on Windows only). Start the simulator with FSUIPC or XPUIPC.");
  }
}

TEST(CliSource, MsfsFailsHereWithTheLoadersText) {
  CliOptions o;
  o.sim = "msfs";
  try {
    open_source(o, tracking::Booking(demo_booking()));
    ADD_FAILURE() << "msfs opened";
  } catch (const ConnectionError& e) {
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
  EXPECT_THROW(open_source(o, tracking::Booking(demo_booking())), ConnectionError);
}

TEST(CliSource, ABookingTheDemoCannotFlyIsAnError) {
  CliOptions o;
  o.sim = "demo";
  Json booking = demo_booking();
  booking.erase("distance_nm");
  EXPECT_THROW(open_source(o, tracking::Booking(booking)), KeyError);
}

}  // namespace
}  // namespace acars::flight
