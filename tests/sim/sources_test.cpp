#include "acars/sim/sources.hpp"
#include "acars/sim/xplane_link.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "acars/common/clock.hpp"
#include "acars/common/errors.hpp"
#include "acars/tracking/constants.hpp"
#include "acars/tracking/tracker.hpp"

namespace acars::sim {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---- the contract and capabilities ----

class FakeAddons final : public AddonVariables {
 public:
  bool watch_lvars(const std::vector<std::string>& names) override {
    watched = names;
    return !names.empty();
  }
  std::map<std::string, double> lvar_values() override { return {{"L:A", 1.0}}; }
  std::map<std::string, double> addon_values() override { return {{"L:A", 1.0}, {"L:B", 0.0}}; }
  bool reads_lvars() override { return true; }
  std::vector<std::string> lvars_refused() override { return {}; }
  std::vector<std::string> addon() override { return watched; }
  std::vector<std::string> watched;
};

class FakeXplaneLink final : public XplaneLink {
 public:
  boost::asio::ip::udp::socket& sock() override { return socket; }
  XplaneAddress addr() override { return {"192.168.1.5", 49001}; }
  std::optional<std::string> computer() override { return std::string("rig"); }
  boost::asio::io_context io;
  boost::asio::ip::udp::socket socket{io};
};

// A simulator connection offering two groups.
class FakeXplane final : public Source {
 public:
  std::optional<Snapshot> read() override {
    ++reads;
    Snapshot s;
    s.t = reads;
    return s;
  }
  void close() override { ++closes; }
  std::string simulator_code() const override { return "xplane"; }
  AddonVariables* addon_variables() override { return &addons; }
  XplaneLink* xplane_link() override { return &link; }
  int reads = 0;
  int closes = 0;
  FakeAddons addons;
  FakeXplaneLink link;
};

// A wrapper that changes only `read`, as the recording and profile wrappers do.
class Doubling final : public SourceWrapper {
 public:
  using SourceWrapper::SourceWrapper;
  std::optional<Snapshot> read() override {
    auto s = SourceWrapper::read();
    if (s) s->t *= 2;
    return s;
  }
};

TEST(SourceContract, CapabilitiesFollowTheAccessors) {
  FakeXplane xp;
  EXPECT_EQ(xp.capabilities(), (Capabilities{"addon_variables", "xplane_link"}));
  EXPECT_TRUE(xp.has(capability::kXplaneLink));
  EXPECT_FALSE(xp.has(capability::kFsuipcLink));
  EXPECT_EQ(xp.wrapped(), nullptr);

  auto demo = DemoSource(Json{{"departure", {{"lat", 0}, {"lon", 0}}},
                              {"arrival", {{"lat", 1}, {"lon", 1}}},
                              {"distance_nm", 60},
                              {"block_minutes", 30}});
  EXPECT_TRUE(demo.capabilities().empty());
  EXPECT_EQ(demo.simulator_code(), "demo");
}

TEST(SourceContract, WrappersForwardEverythingTheyDoNotOverride) {
  auto inner = std::make_shared<FakeXplane>();
  auto middle = std::make_shared<SourceWrapper>(inner);
  Doubling outer(middle);

  EXPECT_EQ(outer.simulator_code(), "xplane");
  EXPECT_EQ(outer.capabilities(), inner->capabilities());
  EXPECT_EQ(outer.addon_variables(), &inner->addons);
  EXPECT_EQ(outer.xplane_link(), &inner->link);
  EXPECT_EQ(outer.profile_variables(), nullptr);
  EXPECT_EQ(outer.input_event_listing(), nullptr);
  EXPECT_EQ(outer.fsuipc_link(), nullptr);
  EXPECT_EQ(outer.simconnect_view(), nullptr);
  EXPECT_EQ(outer.xplane_link()->addr(), (XplaneAddress{"192.168.1.5", 49001}));

  ASSERT_TRUE(outer.addon_variables()->watch_lvars({"sim/a", "sim/b"}));
  EXPECT_EQ(inner->addons.addon(), (std::vector<std::string>{"sim/a", "sim/b"}));

  auto s = outer.read();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->t, 2.0);
  EXPECT_EQ(inner->reads, 1);
  outer.close();
  EXPECT_EQ(inner->closes, 1);

  // Unwrapping walks to the simulator connection.
  EXPECT_EQ(outer.wrapped(), middle.get());
  EXPECT_EQ(outer.wrapped()->wrapped(), inner.get());
  EXPECT_THROW(SourceWrapper(nullptr), BadValue);
}

TEST(SourceContract, SimNames) {
  const std::pair<const char*, const char*> expected[] = {{"fsuipc", "FSUIPC"},
                                                          {"msfs", "MSFS"},
                                                          {"xplane", "X-Plane"},
                                                          {"infinite", "Infinite Flight"},
                                                          {"demo", "Demo flight"}};
  for (const auto& [code, name] : expected) {
    EXPECT_EQ(sim_name(code), name);
    EXPECT_EQ(sim_code_of_name(name), code);
  }
  EXPECT_FALSE(sim_name("p3d"));
  EXPECT_FALSE(sim_code_of_name("Demo"));
}

// ---- value conversions ----

TEST(SourceValues, FlagAndNumber) {
  EXPECT_FALSE(detail::flag(std::nullopt));
  EXPECT_EQ(detail::flag(0.5), true);
  EXPECT_EQ(detail::flag(0.4999), false);
  EXPECT_EQ(detail::flag(-1.0), false);
  EXPECT_EQ(detail::flag(kNaN), false);

  EXPECT_EQ(detail::number(3.5), 3.5);
  EXPECT_FALSE(detail::number(kNaN));
  EXPECT_FALSE(detail::number(kInf));
  EXPECT_FALSE(detail::number(std::nullopt));

  struct Case {
    Json in;
    std::optional<double> out;
  };
  const Case cases[] = {
      {Json(2), 2.0},
      {Json(-2.5), -2.5},
      {Json(true), 1.0},
      {Json(false), 0.0},
      {Json(" 12.5\n"), 12.5},
      {Json("+3"), 3.0},
      {Json("1e3"), 1000.0},
      {Json("abc"), std::nullopt},
      {Json(""), std::nullopt},
      {Json("1.5x"), std::nullopt},
      {Json("nan"), std::nullopt},
      {Json("inf"), std::nullopt},
      {Json("1e400"), std::nullopt},
      {Json(nullptr), std::nullopt},
      {Json::array({1}), std::nullopt},
      {Json::object(), std::nullopt},
      {Json(kNaN), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::number(c.in), c.out) << c.in.dump();
}

TEST(SourceValues, Hpa) {
  EXPECT_EQ(detail::hpa(1013.25), 1013.2);  // half to even
  EXPECT_EQ(detail::hpa(800.0), 800.0);
  EXPECT_EQ(detail::hpa(1100.0), 1100.0);
  EXPECT_FALSE(detail::hpa(799.99));
  EXPECT_FALSE(detail::hpa(1100.01));
  EXPECT_FALSE(detail::hpa(29.92));
  EXPECT_FALSE(detail::hpa(kNaN));
  EXPECT_FALSE(detail::hpa(std::nullopt));
}

TEST(SourceValues, SimUtc) {
  // 31 December 2024 00:00 UTC, and the same day with fractional seconds.
  EXPECT_EQ(sim_utc(2024, 366, 0), 1735603200.0);
  EXPECT_EQ(sim_utc(2024, 366, 3600.5), 1735603200.0 + 3600.5);
  EXPECT_EQ(sim_utc(1970, 1, 0), 0.0);
  EXPECT_EQ(sim_utc(2000.7, 60.9, 10), 951782400.0 + 10);  // 29 February 2000
  EXPECT_EQ(sim_utc(1900, 1, 0), -2208988800.0);
  EXPECT_FALSE(sim_utc(2024, 1, 86401));
  EXPECT_TRUE(sim_utc(2024, 1, 86400.9));
  EXPECT_FALSE(sim_utc(1899, 1, 0));
  EXPECT_FALSE(sim_utc(2201, 1, 0));
  EXPECT_FALSE(sim_utc(2024, 0, 0));
  EXPECT_FALSE(sim_utc(2024, 367, 0));
  EXPECT_FALSE(sim_utc(2024, 1, -1));
  EXPECT_FALSE(sim_utc(std::nullopt, 1, 0));
  EXPECT_FALSE(sim_utc(2024, kNaN, 0));
  EXPECT_FALSE(sim_utc(2024, 1, kInf));
}

TEST(SourceValues, BcdFrequencies) {
  EXPECT_DOUBLE_EQ(*bcd_mhz(0x2345, 100), 123.45);
  EXPECT_DOUBLE_EQ(*bcd_mhz(0x1030, 100), 110.30);
  EXPECT_DOUBLE_EQ(*bcd_mhz(0x0800, 100), 108.0);  // padded to four digits
  EXPECT_DOUBLE_EQ(*bcd_mhz(0x1030 + 0.9, 100), 110.30);
  EXPECT_FALSE(bcd_mhz(0x12AB, 100));
  EXPECT_FALSE(bcd_mhz(0, 100));
  EXPECT_FALSE(bcd_mhz(-0x1030, 100));
  EXPECT_FALSE(bcd_mhz(std::nullopt, 100));
  EXPECT_FALSE(bcd_mhz(kInf, 100));
  EXPECT_FALSE(bcd_mhz(kNaN, 100));
}

TEST(SourceValues, Squawks) {
  EXPECT_EQ(squawk_bcd(0x7000), "7000");
  EXPECT_EQ(squawk_bcd(0x0012), "0012");
  EXPECT_EQ(squawk_bcd(0x17000), "7000");  // low 16 bits only
  EXPECT_FALSE(squawk_bcd(0x1288));
  EXPECT_FALSE(squawk_bcd(0));
  EXPECT_FALSE(squawk_bcd(std::nullopt));
  EXPECT_FALSE(squawk_bcd(kNaN));

  EXPECT_EQ(squawk_digits(7000), "7000");
  EXPECT_EQ(squawk_digits(1200), "1200");
  EXPECT_EQ(squawk_digits(57), "0057");
  EXPECT_EQ(squawk_digits(7000.9), "7000");
  EXPECT_FALSE(squawk_digits(12345));
  EXPECT_FALSE(squawk_digits(0));
  EXPECT_FALSE(squawk_digits(8));
  EXPECT_FALSE(squawk_digits(-57));
  EXPECT_FALSE(squawk_digits(std::nullopt));
  EXPECT_FALSE(squawk_digits(kInf));
}

TEST(SourceValues, TransponderModes) {
  EXPECT_EQ(xpdr_mode(2.5), "test");  // 2.5 goes to 2
  EXPECT_EQ(xpdr_mode(3.5), "alt");   // 3.5 goes to 4
  EXPECT_EQ(xpdr_mode(0), "off");
  EXPECT_EQ(xpdr_mode(5), "ground");
  EXPECT_FALSE(xpdr_mode(6));
  EXPECT_FALSE(xpdr_mode(-1));
  EXPECT_FALSE(xpdr_mode(kNaN));
  EXPECT_FALSE(xpdr_mode(kInf));
  EXPECT_FALSE(xpdr_mode(std::nullopt));
  EXPECT_EQ(xpdr_mode(2, kXplaneXpdrModes), "on");
  EXPECT_EQ(xpdr_mode(7, kXplaneXpdrModes), "tara");
  EXPECT_FALSE(xpdr_mode(8, kXplaneXpdrModes));
  for (int mode : kXplaneXpdrOn) {
    auto word = xpdr_mode(mode, kXplaneXpdrModes);
    ASSERT_TRUE(word);
    EXPECT_NE(*word, "standby");
    EXPECT_NE(*word, "off");
  }
  EXPECT_EQ(xpdr_mode(kXplaneXpdrUnjudged, kXplaneXpdrModes), "ground");
}

TEST(SourceValues, LandingLights) {
  using Values = std::map<std::string, double>;
  EXPECT_FALSE(detail::landing_lights(Values{{"beacon", 1}}));
  EXPECT_EQ(detail::landing_lights(Values{{"landing_lights", 0.0}}), false);
  EXPECT_EQ(detail::landing_lights(Values{{"landing_lights", 0.0}, {"landing_lights_15", 0.5}}),
            true);
  EXPECT_EQ(detail::landing_lights(Values{{"landing_lights_3", 1.0}}), true);
  EXPECT_EQ(detail::landing_lights(Values{{"landing_lights_16", 1.0}}), std::nullopt);
  EXPECT_EQ(
      detail::landing_lights(std::unordered_map<std::string, double>{{"landing_lights_0", 0.2}}),
      false);
}

TEST(SourceValues, Texts) {
  EXPECT_FALSE(detail::text(std::optional<std::string>()));
  EXPECT_EQ(detail::text(std::optional<std::string>("  Boeing 737 \t")), "Boeing 737");
  EXPECT_FALSE(detail::text(std::optional<std::string>(" \n ")));
  EXPECT_EQ(detail::text(std::optional<std::string>("\xC2\xA0"
                                                    "A320\xE2\x80\x83")),
            "A320");

  auto bytes = [](std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  EXPECT_EQ(detail::text(bytes(std::string_view("A320 Neo\0garbage", 16))), "A320 Neo");
  EXPECT_EQ(detail::text(bytes("Caf\xE9 ")), "Caf\xC3\xA9");  // Latin-1
  EXPECT_EQ(detail::text(bytes("\xA0"
                               "B738\xA0")),
            "B738");  // Latin-1 no-break spaces trimmed
  EXPECT_FALSE(detail::text(bytes(std::string_view("\0title", 6))));
  EXPECT_FALSE(detail::text(bytes("")));
}

TEST(SourceValues, AircraftIcao) {
  struct Case {
    std::optional<std::string_view> in;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {"ATCCOM.AC_MODEL_A320.0.TEXT", "A320"},
      {"atccom.ac_model b738.0.text", "B738"},
      {"AC_MODELC172", "C172"},
      {"AC_MODEL_A3200", std::nullopt},  // no word boundary after 2 to 4 characters
      {"x AC_MODEL_ABCDE AC_MODEL_E190 y", "E190"},
      {"$$:B738", "B738"},
      {"$$: A20N", "A20N"},
      {"$$:7", std::nullopt},
      {"b38m", "B38M"},
      {"  a320 ", "A320"},
      {"C1", "C1"},
      {"A", std::nullopt},
      {"A32NX", std::nullopt},
      {"737", std::nullopt},
      {"Boeing 737-800", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(aircraft_icao(c.in), c.out) << c.in.value_or("<none>");
}

TEST(SourceValues, BySize) {
  EXPECT_EQ(by_size("A320", 82000.0), "A320");
  EXPECT_EQ(by_size("A320", 82000.5), "A321");
  EXPECT_EQ(by_size("A20N", 90000.0), "A21N");
  EXPECT_EQ(by_size("A20N", std::nullopt), "A20N");
  EXPECT_EQ(by_size("B738", 90000.0), "B738");
  EXPECT_EQ(by_size("A321", 90000.0), "A321");
}

// ---- the demo flight ----

Json booking(double distance_nm, double block_minutes) {
  return Json{{"id", 7},
              {"departure", {{"icao", "EGLL"}, {"lat", 51.47}, {"lon", -0.45}}},
              {"arrival", {{"icao", "EDDF"}, {"lat", 50.03}, {"lon", 8.57}}},
              {"distance_nm", distance_nm},
              {"block_minutes", block_minutes},
              {"aircraft", {{"type", "a20n"}, {"registration", "G-TEST"}}}};
}

TEST(DemoSource, WorkedExampleOf300NmIn75Minutes) {
  auto clock = std::make_shared<FakeClock>();
  DemoSource demo(booking(300, 75), 60, -160, 0.5, clock);
  const auto& p = demo.plan();
  EXPECT_DOUBLE_EQ(p.air_s, 3960);
  EXPECT_DOUBLE_EQ(p.cruise_ft, 21000);
  EXPECT_NEAR(p.groundspeed_kt, 272.73, 0.005);
  EXPECT_DOUBLE_EQ(p.fuel_start_kg, 6100);
  EXPECT_NEAR(p.burn_kg_s, 0.9111, 0.0001);
  EXPECT_DOUBLE_EQ(p.takeoff_s, 420);
  EXPECT_DOUBLE_EQ(p.landing_s, 4380);
  EXPECT_DOUBLE_EQ(p.parked_s, 4620);
  EXPECT_NEAR(demo.at(p.parked_s).fuel_kg, 2000, 1e-9);
  EXPECT_NEAR(demo.at(p.parked_s + 1000).fuel_kg, 2000, 1e-9);
  EXPECT_DOUBLE_EQ(demo.at(0).fuel_kg, 6100);
  EXPECT_DOUBLE_EQ(demo.at(p.landing_s + 1).g_force.value(), 1.18);
  EXPECT_DOUBLE_EQ(demo.at(p.landing_s + 121).g_force.value(), 1.0);  // after two real seconds
  EXPECT_EQ(demo.at(2000).aircraft_icao, "A20N");
  EXPECT_EQ(demo.at(2000).aircraft_title, "Demo A20N");
}

TEST(DemoSource, PlanTable) {
  struct Case {
    double distance_nm, block_minutes, speedup, interval;
    double air_s, cruise_ft, flare_s;
  };
  const Case cases[] = {
      {1000, 40, 60, 0.5, 1860, 35000 * 0.789171, 60},  // scaled down
      {300, 5, 60, 0.5, 600, 8910, 60},  // a 5-minute booking still flies 600 s, lower
      {300, 75, 120, 0.5, 3960, 21000, 120},
      {300, 75, 60, 2.0, 3960, 21000, 240},
      {10, 60, 60, 0.5, 3060, 3600, 60},
  };
  for (const auto& c : cases) {
    DemoSource demo(booking(c.distance_nm, c.block_minutes), c.speedup, -160, c.interval,
                    std::make_shared<FakeClock>());
    EXPECT_DOUBLE_EQ(demo.plan().air_s, c.air_s) << c.distance_nm << "/" << c.block_minutes;
    EXPECT_NEAR(demo.plan().cruise_ft, c.cruise_ft, 1.0) << c.distance_nm << "/" << c.block_minutes;
    EXPECT_DOUBLE_EQ(demo.plan().flare_s, c.flare_s) << c.speedup << "x" << c.interval;
  }
  DemoSource far(booking(1000, 40), 60, -160, 0.5, std::make_shared<FakeClock>());
  EXPECT_NEAR(far.plan().cruise_ft, 27621, 1);
}

TEST(DemoSource, FlareStartsWithAStep) {
  DemoSource demo(booking(300, 75), 120, -160, 0.5, std::make_shared<FakeClock>());
  const double t2 = demo.plan().landing_s;
  auto before = demo.at(t2 - 120.0);
  auto inside = demo.at(t2 - 119.999);
  EXPECT_NEAR(before.altitude_ft, 3600, 1e-6);
  EXPECT_EQ(before.vs_fpm, -1800);
  EXPECT_EQ(before.pitch_deg, 2.0);
  EXPECT_NEAR(inside.altitude_ft, 320, 0.01);
  EXPECT_EQ(inside.vs_fpm, -160);
  EXPECT_EQ(inside.pitch_deg, 4.5);
  EXPECT_FALSE(inside.on_ground);
}

TEST(DemoSource, LandingRateIsAlwaysADescent) {
  DemoSource demo(booking(300, 75), 60, 300, 0.5, std::make_shared<FakeClock>());
  const double t2 = demo.plan().landing_s;
  EXPECT_EQ(demo.at(t2 - 10).vs_fpm, -300);
  EXPECT_EQ(demo.at(t2 + 1).touchdown_vs_fpm, -300);
  EXPECT_DOUBLE_EQ(demo.at(t2 + 1).g_force.value(), 1.33);
  EXPECT_FALSE(demo.at(t2 - 1).touchdown_vs_fpm);
}

TEST(DemoSource, MissingKeysFailAsMissingKeys) {
  for (const char* key : {"departure", "arrival", "distance_nm", "block_minutes"}) {
    Json b = booking(300, 75);
    b.erase(key);
    EXPECT_THROW(DemoSource(b, 60, -160, 0.5, std::make_shared<FakeClock>()), MissingKey) << key;
  }
  Json no_lat = booking(300, 75);
  no_lat["arrival"].erase("lat");
  EXPECT_THROW(DemoSource(no_lat, 60, -160, 0.5, std::make_shared<FakeClock>()), MissingKey);
  Json text_distance = booking(300, 75);
  text_distance["distance_nm"] = "300";
  EXPECT_THROW(DemoSource(text_distance, 60, -160, 0.5, std::make_shared<FakeClock>()), WrongType);
  EXPECT_THROW(DemoSource(Json::array(), 60, -160, 0.5, std::make_shared<FakeClock>()), WrongType);
}

TEST(DemoSource, NoAircraftMeansNoType) {
  Json b = booking(300, 75);
  b.erase("aircraft");
  DemoSource demo(b, 60, -160, 0.5, std::make_shared<FakeClock>());
  auto s = demo.read();
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->aircraft_icao);
  EXPECT_FALSE(s->aircraft_title);
  b["aircraft"] = Json{{"type", "Boeing 737-800"}};
  EXPECT_FALSE(DemoSource(b, 60, -160, 0.5, std::make_shared<FakeClock>()).read()->aircraft_icao);
}

TEST(DemoSource, ReadsTheInjectedClockWithTheSpeedup) {
  auto clock = std::make_shared<FakeClock>(5000.0);
  DemoSource demo(booking(300, 75), 60, -160, 0.5, clock);
  // However long the caller takes to start reading, the flight starts at the gate.
  clock->advance(30.0);
  EXPECT_EQ(demo.read()->t, 0.0);
  clock->advance(2.0);
  auto s = demo.read();
  EXPECT_DOUBLE_EQ(s->t, 120.0);
  EXPECT_EQ(*s, demo.at(120.0));
  demo.close();  // nothing to release; reading goes on
  EXPECT_TRUE(demo.read());
  // A reader back after a long stall finds the flight one longest tick on, not at the arrival.
  clock->advance(600.0);
  EXPECT_DOUBLE_EQ(demo.read()->t, 120.0 + 60 * demo.plan().longest_tick_s);
  EXPECT_DOUBLE_EQ(demo.plan().longest_tick_s, 2.0);
}

// Flies a whole 300 nm / 75 min booking from the gate to parked, one sample per half second.
TEST(DemoSource, FliesTheWholeBookingFromGateToParked) {
  auto clock = std::make_shared<FakeClock>();
  DemoSource demo(booking(300, 75), 60, -160, 0.5, clock);
  const auto& p = demo.plan();
  const double heading =
      std::fmod(std::atan2(8.57 - -0.45, 50.03 - 51.47) * 180 / std::numbers::pi + 360, 360);

  // The flight starts at the first read; later samples fall between whole simulated seconds,
  // as a real clock's do.
  std::vector<Snapshot> samples{*demo.read()};
  clock->advance(0.513);
  for (int i = 0; i < 100000; ++i) {
    auto s = demo.read();
    ASSERT_TRUE(s) << "the demo always gives a sample";
    samples.push_back(*s);
    if (s->parking_brake && !s->engines_running) break;
    clock->advance(0.5);
  }
  const Snapshot& last = samples.back();
  ASSERT_TRUE(last.parking_brake);
  EXPECT_FALSE(last.engines_running);
  EXPECT_NEAR(last.t, p.parked_s + 30, 30);

  int ground_changes = 0;
  double max_alt = 0;
  double prev_fuel = samples.front().fuel_kg;
  bool saw_touchdown_g = false, saw_cruise = false, gear_up = false;
  int flare_samples = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto& s = samples[i];
    if (i > 0) {
      EXPECT_GT(s.t, samples[i - 1].t);
      if (s.on_ground != samples[i - 1].on_ground) ++ground_changes;
    }
    EXPECT_LE(s.fuel_kg, prev_fuel + 1e-9);
    prev_fuel = s.fuel_kg;
    EXPECT_DOUBLE_EQ(s.heading, heading);
    EXPECT_GE(s.altitude_ft, 0);
    EXPECT_EQ(s.agl_ft, s.altitude_ft);
    EXPECT_EQ(s.beacon, s.engines_running);
    EXPECT_EQ(s.engines, (std::vector<bool>{s.engines_running, s.engines_running}));
    EXPECT_EQ(s.flaps_positions, 4);
    max_alt = std::max(max_alt, s.altitude_ft);
    if (s.on_ground) {
      EXPECT_EQ(s.vs_fpm, 0);
      EXPECT_EQ(s.pitch_deg, 0.0);
    } else {
      if (s.altitude_ft >= 10000)
        EXPECT_GT(s.groundspeed_kt, 272.7);
      else
        EXPECT_EQ(s.groundspeed_kt, s.ias_kt.value());  // slows with the indicated speed
      if (s.altitude_ft == p.cruise_ft) {
        saw_cruise = true;
        EXPECT_EQ(s.vs_fpm, 0);
        EXPECT_EQ(s.ias_kt, s.groundspeed_kt);  // above 10,000 ft
        EXPECT_FALSE(s.landing_lights.value());
      }
      if (s.gear_down == false) gear_up = true;
      if (s.vs_fpm == -160) ++flare_samples;
      if (s.altitude_ft < 10000) {
        EXPECT_LE(s.ias_kt.value(), 250);
      }
    }
    if (s.g_force == 1.18) {
      saw_touchdown_g = true;
      EXPECT_TRUE(s.on_ground);
      EXPECT_LE(s.ias_kt.value(), 140);
    }
    EXPECT_EQ(s.touchdown_vs_fpm.has_value(), s.t >= p.landing_s);
    EXPECT_FALSE(s.paused.value());
    EXPECT_FALSE(s.slew.value());
    EXPECT_EQ(s.sim_rate, 1.0);
  }
  EXPECT_EQ(ground_changes, 2) << "one take-off and one landing";
  EXPECT_DOUBLE_EQ(max_alt, 21000);
  EXPECT_TRUE(saw_cruise);
  EXPECT_TRUE(gear_up);
  EXPECT_TRUE(saw_touchdown_g);
  EXPECT_GE(flare_samples, 2);
  EXPECT_NEAR(last.fuel_kg, 2000, 1e-9);
  EXPECT_NEAR(last.lat, 50.03, 1e-9);
  EXPECT_NEAR(last.lon, 8.57, 1e-9);
  EXPECT_EQ(last.groundspeed_kt, 0);
  EXPECT_EQ(last.flaps, 0.0);
  EXPECT_EQ(last.touchdown_vs_fpm, -160);
  EXPECT_DOUBLE_EQ(samples.front().lat, 51.47);

  // Engines start at half the preflight and stop 30 s after parking; the parked aircraft stays.
  EXPECT_FALSE(demo.at(59.9).engines_running);
  EXPECT_TRUE(demo.at(60).engines_running);
  EXPECT_TRUE(demo.at(p.parked_s + 29.9).engines_running);
  clock->advance(3600);
  auto later = demo.read();
  EXPECT_TRUE(later->parking_brake);
  EXPECT_EQ(later->groundspeed_kt, 0);
  EXPECT_DOUBLE_EQ(later->fuel_kg, last.fuel_kg);
}

// Around the touchdown the demo slows down, so that a sample every half second (also when each
// tick takes longer) gives a last airborne sample and a first ground sample close enough
// together for the landing to be measured.
TEST(DemoSource, EverySpeedupMeetsTheTouchdownWithFreshSamples) {
  for (double speedup : {1.0, 60.0, 100.0, 120.0, kDemoSpeedupMax}) {
    for (double tick_s : {0.5, 0.513, 0.77, 1.4}) {
      SCOPED_TRACE(::testing::Message() << "speed-up " << speedup << ", a tick every " << tick_s);
      auto clock = std::make_shared<FakeClock>();
      DemoSource demo(booking(355, 95), speedup, -160, 0.5, clock);
      std::optional<Snapshot> before;
      std::optional<Snapshot> after;
      for (int i = 0; i < 200000 && !after; ++i) {
        Snapshot s = *demo.read();
        if (s.on_ground && before && !before->on_ground) after = s;
        if (!after) before = s;
        clock->advance(tick_s);
      }
      ASSERT_TRUE(after);
      EXPECT_LE(after->t - before->t, std::min(speedup, 2.0) * tick_s + 1e-9);
      EXPECT_LE(after->t - before->t, 3.0);
      EXPECT_EQ(before->vs_fpm, -160);
      EXPECT_EQ(after->touchdown_vs_fpm, -160);
    }
  }
  // Away from the lift-off and the touchdown the speed-up holds, and simulated time never runs
  // backwards.
  DemoSource demo(booking(355, 95), 100, -160, 0.5, std::make_shared<FakeClock>());
  const DemoPlan& p = demo.plan();
  const double slow_real = 2 * p.slow_half_s / p.slow_rate;
  EXPECT_DOUBLE_EQ(demo.simulated_s(1), 100);
  const double lift_from = (p.takeoff_s - p.slow_half_s) / 100;
  EXPECT_DOUBLE_EQ(demo.simulated_s(lift_from), p.takeoff_s - p.slow_half_s);
  EXPECT_DOUBLE_EQ(demo.simulated_s(lift_from + slow_real / 2), p.takeoff_s);
  EXPECT_DOUBLE_EQ(demo.simulated_s(lift_from + slow_real), p.takeoff_s + p.slow_half_s);
  EXPECT_DOUBLE_EQ(demo.simulated_s(lift_from + slow_real + 1), p.takeoff_s + p.slow_half_s + 100);
  const double slow_from = lift_from + slow_real + (p.air_s - 2 * p.slow_half_s) / 100;
  EXPECT_DOUBLE_EQ(demo.simulated_s(slow_from), p.landing_s - p.slow_half_s);
  const double slow_to = slow_from + slow_real;
  EXPECT_DOUBLE_EQ(demo.simulated_s(slow_to), p.landing_s + p.slow_half_s);
  EXPECT_DOUBLE_EQ(demo.simulated_s(slow_to + 1), p.landing_s + p.slow_half_s + 100);
  for (int step = 0; step * 0.25 < slow_to + 10; ++step) {
    const double r = step * 0.25;
    EXPECT_LT(demo.simulated_s(r), demo.simulated_s(r + 0.25)) << r;
  }
}

// At a high speed-up a tick is minutes of simulated time. Ticks come half a second apart, as
// the flight loop reads, one of them late as on a loaded machine: the first airborne sample
// still reads the fuel at the lift-off and the first ground sample the fuel at the touchdown, so
// the trip fuel is what the plan burns in the air, not less by the minutes a late tick skipped.
// A stall longer than the slow stretch (a loaded machine's seconds) moves the flight on by one
// longest tick only, so it cannot carry the flight past the lift-off or the touchdown either.
TEST(DemoSource, ALateTickBeforeTheLiftOffOrTheTouchdownStillGivesTheTripFuel) {
  const Json b = booking(355, 95);
  struct Case {
    double late_at_s, late_by_s;  // real seconds from the first read
  };
  // The lift-off comes about 2.1 real seconds after the first read, the touchdown about 33.8.
  const Case cases[] = {{0, 0},      {1, 1},    {1.5, 1.5}, {2, 1},     {2.2, 1.5}, {3, 1},
                        {31.5, 1.5}, {31.8, 5}, {33.5, 2},  {33.7, 30}, {1.5, 5},   {1.9, 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "a tick " << c.late_by_s << " s late at " << c.late_at_s);
    auto clock = std::make_shared<FakeClock>(1000.0, 1.8e9);
    DemoSource demo(b, 200, -210, 0.5, clock);
    tracking::FlightTracker tr([clock] { return clock->wall(); });
    tr.use_booking(b);
    tr.set_jump_check(false);
    bool late = c.late_by_s == 0;
    for (int i = 0; i < 10000 && !tr.done(); ++i) {
      tr.feed(*demo.read());
      double tick = tr.wants_fast_samples() ? tracking::kFastSampleS : 0.5;
      if (!late && clock->monotonic() - 1000.0 >= c.late_at_s) {
        tick += c.late_by_s;
        late = true;
      }
      clock->advance(tick);
    }
    ASSERT_TRUE(tr.done());
    const DemoPlan& p = demo.plan();
    // Within a dozen simulated seconds of burn.
    EXPECT_NEAR(static_cast<double>(tr.fuel_used().value()), p.burn_kg_s * p.air_s,
                12 * p.burn_kg_s);
    EXPECT_NEAR(tr.landing_rate_fpm().value_or(0), -210, 25);
  }
}

TEST(DemoSource, GroundAndLightSchedule) {
  DemoSource demo(booking(300, 75), 60, -160, 0.5, std::make_shared<FakeClock>());
  const double t1 = demo.plan().takeoff_s, t2 = demo.plan().landing_s, t3 = demo.plan().parked_s;
  struct Case {
    double t;
    double gs, flaps;
    bool gear, landing_lights, strobes;
  };
  const Case cases[] = {
      {0, 0, 0, true, false, false},          {200, 15, 0.25, true, false, false},
      {t1 - 30, 15, 0.25, true, true, true},  {t1 + 21, 140, 0.25, false, true, true},
      {t1 + 61, 250, 0, false, true, true},   {t2 - 299, 180, 0.5, false, true, true},
      {t2 - 149, 180, 1.0, true, true, true}, {t2 + 10, 110, 1.0, true, true, true},
      {t2 + 40, 35, 0, true, true, true},     {t2 + 100, 12, 0, true, false, false},
      {t3 - 4, 0, 0, true, false, false},
  };
  for (const auto& c : cases) {
    auto s = demo.at(c.t);
    EXPECT_NEAR(s.groundspeed_kt, c.gs, 0.001) << c.t;
    EXPECT_EQ(s.flaps, c.flaps) << c.t;
    EXPECT_EQ(s.flaps_index, static_cast<std::int64_t>(c.flaps * 4)) << c.t;
    EXPECT_EQ(s.gear_down, c.gear) << c.t;
    EXPECT_EQ(s.landing_lights, c.landing_lights) << c.t;
    EXPECT_EQ(s.strobes, c.strobes) << c.t;
  }
  // Indicated speed below 10,000 ft: 250 with flaps up, 180 with flaps out, 140 low with flaps out.
  EXPECT_EQ(demo.at(t1 + 100).ias_kt, 250);
  EXPECT_EQ(demo.at(t2 - 250).ias_kt, 180);
  EXPECT_EQ(demo.at(t2 - 40).ias_kt, 140);
}

}  // namespace
}  // namespace acars::sim
