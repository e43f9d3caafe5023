/*
 * Checks the FSUIPC source from raw offset values to finished samples, against an in-memory FSUIPC
 * instead of a running simulator. A test writes raw units into the fake image by table name, opens
 * a source on it and compares the converted Snapshot. The fixture holds two such images, one
 * behind the source's own client and one behind the package that serves as backup, and both start
 * out identical. The source remembers things between reads, such as switches seen on, the aircraft
 * identity and the link's health, so the order of writes, reads and clock steps is part of each
 * test.
 */
#include "acars/sim/fsuipc_source.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "acars/common/clock.hpp"
#include "acars/common/errors.hpp"
#include "tools/fsuipc/fake_fsuipc.hpp"

namespace acars::sim {
namespace {

using fake::FakeFsuipcState;
using fake::FakePackageState;

// The raw latitude that stands for 90 degrees; half of it converts to 45.
constexpr double kLatScale = 10001750.0 * 4294967296.0;

const OffsetEntry& entry(std::string_view name) {
  for (const auto& e : kOffsets)
    if (e.name == name) return e;
  // A misspelt name stops the test here instead of writing to a wrong offset.
  throw std::out_of_range(std::string(name));
}

// Sets a table offset of `image` by name, in raw units.
void put(FakeFsuipcState& image, std::string_view name, double raw) {
  // Takes offset and type from the same table the source reads with, so the fake image and the
  // source cannot disagree about the layout.
  const auto& e = entry(name);
  image.set(e.offset, e.type, raw);
}

// An aircraft standing at Frankfurt with one engine type set up, in raw units.
void parked(FakeFsuipcState& image) {
  // The position has to differ from 0,0, or the source would give no sample at all. A full circle
  // of longitude is 2 to the power of 64 raw units.
  put(image, "lat", 50.0379 * kLatScale / 90);
  put(image, "lon", 8.5622 / 360 * 18446744073709551616.0);
  put(image, "on_ground", 1);
  put(image, "num_engines", 2);
  put(image, "flap_detents", 5);
  image.set_bytes(0x3D00, "Airbus A320 Norvane");
  // The source has to extract the bare type from this text; the tests expect "A320".
  image.set_bytes(0x3500, "ATCCOM.AC_MODEL_A320.0.TEXT");
  image.set_bytes(0x313C, "D-ANRV");
}

class FsuipcSourceTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<FakeFsuipcState> fsuipc = std::make_shared<FakeFsuipcState>();
  std::shared_ptr<FakePackageState> package = std::make_shared<FakePackageState>();

  void SetUp() override {
    parked(*fsuipc);
    // The same values as on the own side, so a comparison finds a difference only where a test
    // creates one.
    parked(*package->fsuipc);
  }

  std::unique_ptr<FsuipcSource> open(bool with_package = false) {
    // Without a package the second connector is null and the source has no backup to compare with.
    // Link and source share the fake clock, so one advance moves both.
    Connector via{fake::links_to(fsuipc, clock),
                  with_package ? fake::package_of(package) : nullptr};
    return std::make_unique<FsuipcSource>(via, clock);
  }

  Snapshot sample(FsuipcSource& source) {
    auto s = source.read();
    // An expectation rather than an assertion, because a fatal assertion cannot be used in a
    // function that returns a value; the empty Snapshot lets the test go on.
    EXPECT_TRUE(s.has_value());
    return s.value_or(Snapshot{});
  }
};

TEST(FsuipcTable, OneBlockOfTheDocumentedSize) {
  std::vector<Record> records;
  for (const auto& f : offsets_request()) records.push_back({f.offset, f.kind, std::nullopt});
  EXPECT_EQ(records.size(), 91u);
  EXPECT_EQ(build_block(records, 16).block.size(), 1730u);
  // The larger record form costs 8 more bytes for each of the 91 records: 91 * 8 = 728, and 1730 +
  // 728 = 2458.
  EXPECT_EQ(build_block(records, 24).block.size(), 2458u);
  EXPECT_EQ(offset_names().front(), "lat");
  EXPECT_EQ(offset_names().back(), "fs_version");
}

TEST_F(FsuipcSourceTest, OffTheWindowsSystemOpeningFailsWithThePilotsText) {
  try {
    FsuipcSource source;
    ADD_FAILURE() << "opened";
  } catch (const ConnectionFailure& e) {
    EXPECT_STREQ(e.what(),
                 "FSUIPC isn't running (FSUIPC runs on Windows only). Start the simulator with "
                 "FSUIPC or XPUIPC.");
  }
  // Without the mark both record forms, 16 and 24, are tried and refused, and the message lists
  // the reason for each.
  fsuipc->mark = false;
  try {
    open();
    ADD_FAILURE() << "opened";
  } catch (const ConnectionFailure& e) {
    EXPECT_STREQ(e.what(),
                 "FSUIPC isn't running (FSUIPC didn't understand the requests (16: no FSUIPC mark; "
                 "24: no FSUIPC "
                 "mark)). Start the simulator with FSUIPC or XPUIPC.");
  }
  // Unlike the constructor, this reports an unreachable FSUIPC as null and does not throw.
  EXPECT_EQ(open_fsuipc(), nullptr);
}

TEST_F(FsuipcSourceTest, ConvertsTheTable) {
  put(*fsuipc, "lat", 10001750.0 * 4294967296.0 * 0.5);
  put(*fsuipc, "lon", -0.25 * 18446744073709551616.0);
  put(*fsuipc, "on_ground", 0);
  // Raw vertical speed is in 1/256 m/s: -1300 / 256 * 196.8504 gives about -999.6 fpm.
  put(*fsuipc, "vs", -1300);
  put(*fsuipc, "alt", 10000 / 3.28084 * 4294967296.0);
  put(*fsuipc, "heading", 90 * 4294967296.0 / 360);
  // Variation is subtracted from the true heading: 90 - (-3) = 93. The raw value has only 65536
  // steps to the circle, hence the wider tolerance of 0.01 below.
  put(*fsuipc, "magvar", -3 * 65536.0 / 360);
  put(*fsuipc, "gs", 250 / 1.94384 * 65536);
  put(*fsuipc, "ias", 180 * 128);
  // The sign turns over: a raw pitch of -5 degrees is reported as +5.
  put(*fsuipc, "pitch", -5 * 4294967296.0 / 360);
  put(*fsuipc, "fuel_lb", 10000);
  put(*fsuipc, "eng2", 1);
  put(*fsuipc, "gear", 16383);
  put(*fsuipc, "flaps", 8192);
  put(*fsuipc, "radio_alt", 0);
  // Beyond the full travel of 16383, to show that the result is limited to 1.0.
  put(*fsuipc, "spoiler_left", 30000);
  // The digits are stored one per hexadecimal place, so 0x7000 reads as "7000". The radio
  // frequency below works the same way with its leading 1 left out: 0x2345 is 123.45.
  put(*fsuipc, "squawk", 0x7000);
  put(*fsuipc, "kohlsman", 1013.25 * 16);
  put(*fsuipc, "com1", 0x2345);
  // 256 stands for normal speed, so 512 is a rate of 2.
  put(*fsuipc, "sim_rate", 512);
  put(*fsuipc, "zulu_year", 2026);
  put(*fsuipc, "zulu_day", 1);
  put(*fsuipc, "zulu_h", 1);
  put(*fsuipc, "n1_1", 85.5);
  put(*fsuipc, "n1_2", 86);
  put(*fsuipc, "egt1", 16384);
  // A negative throttle on a single engine is enough to report reverse thrust.
  put(*fsuipc, "thr2", -100);
  put(*fsuipc, "loading", 1);
  auto source = open();
  const Snapshot s = sample(*source);
  EXPECT_DOUBLE_EQ(s.lat, 45);
  EXPECT_DOUBLE_EQ(s.lon, -90);
  EXPECT_NEAR(s.vs_fpm, -999.6, 0.05);
  EXPECT_NEAR(s.altitude_ft, 10000, 1e-6);
  EXPECT_NEAR(s.heading, 90, 1e-9);
  EXPECT_NEAR(*s.heading_mag, 93, 0.01);
  EXPECT_NEAR(s.groundspeed_kt, 250, 1e-3);
  EXPECT_EQ(s.ias_kt, 180);
  EXPECT_NEAR(*s.pitch_deg, 5, 1e-6);
  EXPECT_DOUBLE_EQ(s.fuel_kg, 4535.9237);
  EXPECT_TRUE(s.engines_running);
  EXPECT_EQ(s.engines, (std::vector<bool>{false, true}));
  EXPECT_TRUE(*s.gear_down);
  EXPECT_NEAR(*s.flaps, 0.5, 1e-4);
  EXPECT_EQ(s.flaps_index, 3);
  EXPECT_EQ(s.flaps_positions, 5);
  EXPECT_FALSE(s.agl_ft.has_value()) << "no radio height in the air";
  EXPECT_EQ(s.spoilers, 1.0) << "the spoiler surfaces never report more than full";
  EXPECT_EQ(s.squawk, "7000");
  EXPECT_EQ(s.altimeter_hpa, 1013.2);
  EXPECT_EQ(s.com1_mhz, 123.45);
  EXPECT_EQ(s.sim_rate, 2);
  EXPECT_EQ(s.sim_utc, 1767229200.0);
  EXPECT_EQ(s.n1, (std::vector<double>{85.5, 86}));
  EXPECT_EQ(s.egt_c, (std::vector<double>{860, 0}));
  EXPECT_TRUE(*s.reversers);
  EXPECT_FALSE(*s.ready);
  EXPECT_FALSE(s.g_force.has_value());
  EXPECT_FALSE(s.touchdown_vs_fpm.has_value());
  EXPECT_EQ(s.aircraft_title, "Airbus A320 Norvane");
  EXPECT_EQ(s.aircraft_icao, "A320");
  EXPECT_EQ(s.aircraft_reg, "D-ANRV");

  // The raw vertical speed is still -1300, yet on the ground the sample gives 0. A radio height of
  // 0 is now a real height, while in the air it meant that none was available.
  put(*fsuipc, "on_ground", 1);
  put(*fsuipc, "radio_alt", 0);
  const Snapshot ground = sample(*source);
  EXPECT_EQ(ground.vs_fpm, 0);
  EXPECT_EQ(ground.agl_ft, 0.0);
}

TEST_F(FsuipcSourceTest, TouchdownRateExactOnlyFromMsfs) {
  struct Case {
    int fs_version;
    double td_nv;
    double td_vs_raw;
    std::optional<double> rate;
    bool exact;
  };
  // The inverse of the conversion in the source, so that the plain rate comes back as -120.
  const double slow = -120 / 196.8504 * 256;  // -120 fpm in the table's units
  // The exact rate is td_nv in feet per second times 60: 2.5 * 60 = 150, made negative whichever
  // sign it has. It is used only with versions 13 and 14 here; a zero, an implausible 150 or a NaN
  // falls back to the inexact td_vs, as does version 10. With both at zero there is no rate.
  const std::vector<Case> cases = {
      {13, -2.5, slow, -150, true},
      {14, 2.5, slow, -150, true},
      {13, 0, slow, -120, false},
      {13, 150, slow, -120, false},
      {13, std::nan(""), slow, -120, false},
      {10, -2.5, slow, -120, false},
      {13, 0, 0, std::nullopt, false},
  };
  for (const auto& c : cases) {
    fsuipc->fs_version = static_cast<std::uint16_t>(c.fs_version);
    put(*fsuipc, "td_nv", c.td_nv);
    put(*fsuipc, "td_vs", c.td_vs_raw);
    auto source = open();
    const Snapshot s = sample(*source);
    if (c.rate) {
      ASSERT_TRUE(s.touchdown_vs_fpm.has_value()) << c.fs_version << " " << c.td_nv;
      EXPECT_NEAR(*s.touchdown_vs_fpm, *c.rate, 0.1) << c.fs_version << " " << c.td_nv;
    } else {
      EXPECT_FALSE(s.touchdown_vs_fpm.has_value());
    }
    EXPECT_EQ(s.touchdown_vs_exact, c.exact) << c.fs_version << " " << c.td_nv;
  }
}

TEST_F(FsuipcSourceTest, SwitchesAreReportedOnlyOnceSeenOn) {
  auto source = open();
  Snapshot s = sample(*source);
  EXPECT_FALSE(s.battery.has_value());
  EXPECT_FALSE(s.anti_ice.has_value());
  EXPECT_FALSE(s.transponder.has_value());
  EXPECT_FALSE(s.transponder_mode.has_value());

  // The same source is kept for the whole test, because what it has seen on before decides whether
  // an off is reported later.
  put(*fsuipc, "battery", 1);
  put(*fsuipc, "deice", 1);
  put(*fsuipc, "xpdr", 4);
  s = sample(*source);
  EXPECT_EQ(s.battery, true);
  EXPECT_EQ(s.anti_ice, true);
  EXPECT_EQ(s.transponder, true);
  EXPECT_EQ(s.transponder_mode, "alt");

  put(*fsuipc, "battery", 0);
  put(*fsuipc, "deice", 0);
  put(*fsuipc, "xpdr", 5);
  s = sample(*source);
  EXPECT_EQ(s.battery, false);
  EXPECT_EQ(s.anti_ice, false);
  EXPECT_FALSE(s.transponder.has_value()) << "ground mode is neither on nor off";
  EXPECT_EQ(s.transponder_mode, "ground");
  EXPECT_FALSE(s.pitot_heat.has_value()) << "never on, so never off";

  put(*fsuipc, "xpdr", 0);
  s = sample(*source);
  EXPECT_EQ(s.transponder, false);
  EXPECT_EQ(s.transponder_mode, "off");
}

TEST_F(FsuipcSourceTest, LightsJumpingManyBitsAtOnceWaitForASecondRead) {
  auto source = open();
  auto lights = [&](double raw) {
    put(*fsuipc, "lights", raw);
    const Snapshot s = sample(*source);
    // Packs the ten lights into the bit order of the raw value, or gives -1 when there are none.
    // Only nav_lights is tested, as the ten are given together or not at all.
    if (!s.nav_lights) return -1;
    return (*s.nav_lights ? 1 : 0) | (*s.beacon ? 2 : 0) | (*s.landing_lights ? 4 : 0) |
           (*s.taxi_lights ? 8 : 0) | (*s.strobes ? 16 : 0) | (*s.panel_lights ? 32 : 0) |
           (*s.recog_lights ? 64 : 0) | (*s.wing_lights ? 128 : 0) | (*s.logo_lights ? 256 : 0) |
           (*s.cabin_lights ? 512 : 0);
  };
  EXPECT_EQ(lights(2000), -1) << "nothing before a valid value";
  EXPECT_EQ(lights(0b0000000111), 0b0000000111) << "the first valid value is taken";
  EXPECT_EQ(lights(0b0000111000), 0b0000000111) << "a six-bit jump is held once";
  EXPECT_EQ(lights(0b0000111000), 0b0000111000);
  EXPECT_EQ(lights(0b0000111001), 0b0000111001) << "a one-bit change at once";
  EXPECT_EQ(lights(1024), 0b0000111001) << "bits beyond the ten are ignored";
  // Differs from the accepted value in seven bits, so it is held back, and the small change that
  // follows discards it.
  EXPECT_EQ(lights(0b1111000001), 0b0000111001);
  EXPECT_EQ(lights(0b0000111011), 0b0000111011) << "a small change clears the held jump";
  EXPECT_EQ(lights(0b1111000001), 0b0000111011) << "the jump starts over";
}

TEST_F(FsuipcSourceTest, HeavyA320IsTheStretchedTypeWhileTheTitleStays) {
  // Converted to pounds here and back to 81500 kg by the source. Together with the 80900 kg
  // further down this places the limit for the stretched type between the two.
  put(*fsuipc, "weight_lb", 81500 / kKgPerLb);
  auto source = open();
  Snapshot s = sample(*source);
  EXPECT_EQ(s.aircraft_icao, "A321");
  EXPECT_EQ(s.weight_kg, 81500);

  put(*fsuipc, "weight_lb", 0);
  clock->advance(kAircraftEvery);
  s = sample(*source);
  EXPECT_EQ(s.aircraft_icao, "A321") << "the same title without a weight keeps the stretched type";
  EXPECT_FALSE(s.weight_kg.has_value());

  // The length of 18 keeps the zero byte after the 17 letters, which ends the new title before the
  // remaining letters of the longer old one.
  fsuipc->set_bytes(0x3D00, std::string("Airbus A320 Other\0", 18));
  s = sample(*source);
  EXPECT_EQ(s.aircraft_title, "Airbus A320 Norvane") << "the identity is read at most every 10 s";
  clock->advance(kAircraftEvery);
  s = sample(*source);
  EXPECT_EQ(s.aircraft_title, "Airbus A320 Other");
  // The weight is still 0, so the new title starts again as a plain A320: the stretched type is
  // remembered for one title only.
  EXPECT_EQ(s.aircraft_icao, "A320");

  put(*fsuipc, "weight_lb", 80900 / kKgPerLb);
  clock->advance(kAircraftEvery);
  EXPECT_EQ(sample(*source).aircraft_icao, "A320") << "below the limit";
}

TEST_F(FsuipcSourceTest, APositionOfExactlyZeroGivesNothing) {
  put(*fsuipc, "lat", 0);
  put(*fsuipc, "lon", 0);
  auto source = open();
  EXPECT_FALSE(source->read().has_value());
  // The link answered properly, so an empty sample due to the position is not counted as a
  // failure.
  EXPECT_EQ(source->health().failures(), 0);
  EXPECT_EQ(open_fsuipc({fake::links_to(fsuipc, clock), nullptr}, clock), nullptr);
  const int closes = fsuipc->closes;
  // About 2 degrees of latitude with the longitude still 0: a zero in one coordinate alone does
  // not reject the position.
  put(*fsuipc, "lat", 1e15);
  auto found = open_fsuipc({fake::links_to(fsuipc, clock), nullptr}, clock);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->simulator_code(), "fsuipc");
  EXPECT_EQ(fsuipc->closes, closes) << "the found source stays open";
}

TEST_F(FsuipcSourceTest, AFailedReadReconnectsAtMostEveryFiveSeconds) {
  auto source = open();
  sample(*source);
  EXPECT_EQ(source->health().opens(), 1);
  fsuipc->mode = FakeFsuipcState::kFail;
  EXPECT_FALSE(source->read().has_value());
  EXPECT_EQ(source->health().failures(), 1);
  EXPECT_EQ(source->health().opens(), 1) << "the handshake failed, so no opening was counted";
  // The handshakes so far; an unchanged number after the next read proves that no reconnection was
  // tried, even though that read fails as well.
  const int rings = fsuipc->rings;
  clock->advance(4.9);
  EXPECT_FALSE(source->read().has_value());
  EXPECT_EQ(fsuipc->rings, rings) << "no new handshake within 5 s";

  fsuipc->mode = FakeFsuipcState::kAnswer;
  clock->advance(0.2);
  EXPECT_FALSE(source->read().has_value()) << "the old link is closed; this read reconnects";
  EXPECT_EQ(source->health().opens(), 2);
  EXPECT_EQ(source->health().reconnects(), 1);
  EXPECT_TRUE(source->read().has_value());
  // The read that broke the link, the one inside the 5 s pause and the one that reconnected
  // without giving a sample.
  EXPECT_EQ(source->health().report()["failures"], 3);
}

TEST_F(FsuipcSourceTest, ThreeHeadingMismatchesInARowSwitchToThePackage) {
  auto source = open(true);
  ASSERT_NE(source->backup(), nullptr);
  // The own image leaves its heading at 0, so the two sides differ by 10 degrees in each
  // comparison.
  put(*package->fsuipc, "heading", 10 * 4294967296.0 / 360);
  sample(*source);
  EXPECT_EQ(source->health().compared(), 1);
  sample(*source);
  EXPECT_EQ(source->health().compared(), 1) << "compared every 30 s only";
  // Comparisons fall at 0, 30 and 60 s; the second read at 0 s was not compared and so does not
  // count towards the three.
  clock->advance(kCompareEvery);
  sample(*source);
  EXPECT_FALSE(source->health().switched());
  clock->advance(kCompareEvery);
  sample(*source);
  EXPECT_TRUE(source->health().switched());
  EXPECT_EQ(source->health().transport(), "package");
  // The package has become the main link, which leaves nothing to compare it with.
  EXPECT_EQ(source->backup(), nullptr);
  EXPECT_EQ(dynamic_cast<UIPC*>(&source->ipc()), nullptr);
  EXPECT_EQ(fsuipc->closes, 1) << "the own client is closed";
  EXPECT_EQ(source->health().report()["fields"], (Json{{"heading", 3}}));
  const int own_blocks = fsuipc->blocks;
  EXPECT_NEAR(sample(*source).heading, 10, 1e-6) << "reads come from the package now";

  // A reconnection after the switch opens the package alone.
  package->fsuipc->mode = FakeFsuipcState::kFail;
  EXPECT_FALSE(source->read().has_value());
  package->fsuipc->mode = FakeFsuipcState::kAnswer;
  clock->advance(kReconnectS);
  // This read only reconnects and gives no sample; the next one delivers it.
  source->read();
  EXPECT_TRUE(source->read().has_value());
  EXPECT_EQ(source->health().transport(), "package");
  EXPECT_EQ(fsuipc->blocks, own_blocks) << "the own FSUIPC is not asked again";
}

TEST_F(FsuipcSourceTest, BackupFailuresNeverStopASample) {
  auto source = open(true);
  ASSERT_NE(source->backup(), nullptr);
  package->fsuipc->mode = FakeFsuipcState::kFail;
  // The first read compares at once and meets the failing package. That is counted as a backup
  // error, apart from the mismatches that lead to a switch.
  EXPECT_TRUE(source->read().has_value());
  EXPECT_EQ(source->health().backup_errors(), 1);
  EXPECT_FALSE(source->health().switched());
}

TEST_F(FsuipcSourceTest, AddonOffsetsAreTheOffsetNamesOnly) {
  auto source = open();
  EXPECT_EQ(source->capabilities(),
            (Capabilities{"addon_variables", "fsuipc_link", "profile_variables"}));
  // None of these has the form of an offset with a type letter, so nothing is taken on and the
  // answer is false.
  EXPECT_FALSE(
      source->watch_lvars({"L:A32NX_BEACON", "sim/cockpit/lights/beacon", "IE:LIGHT_BEACON"}));
  // One usable name is enough for true; the others are skipped and the repeated offset is kept
  // once.
  EXPECT_TRUE(source->watch_profile(
      {"0x66C0:b", "L:A32NX_BEACON", "sim/cockpit2/switches/beacon_on", "0x66C0:b"}));
  EXPECT_EQ(source->addon(), (std::vector<std::string>{"0x66C0:b"}));
  EXPECT_TRUE(source->watch_lvars({"0x66C1:H", "0x66C0:b"}));
  EXPECT_EQ(source->addon(), (std::vector<std::string>{"0x66C0:b", "0x66C1:H"}));

  fsuipc->set_int(0x66C0, 'b', 1);
  sample(*source);
  EXPECT_EQ(source->addon_values(),
            (std::map<std::string, double>{{"0x66C0:b", 1}, {"0x66C1:H", 0}}));
  // addon_values() lists each watched offset, while lvar_values() leaves out 0x66C1:H because it
  // has stayed at 0.
  EXPECT_EQ(source->lvar_values(), (std::map<std::string, double>{{"0x66C0:b", 1}}));
  fsuipc->set_int(0x66C0, 'b', 0);
  sample(*source);
  EXPECT_EQ(source->lvar_values(), (std::map<std::string, double>{{"0x66C0:b", 0}}))
      << "once moved, always given";

  // A new profile drops the old profile's names but keeps other watched ones.
  EXPECT_TRUE(source->watch_profile({"0x7000:u"}));
  // 0x66C0:b goes with the old profile although watch_lvars() named it too, and the names of the
  // new profile come first.
  EXPECT_EQ(source->addon(), (std::vector<std::string>{"0x7000:u", "0x66C1:H"}));
  EXPECT_TRUE(source->lvar_values().empty());

  std::vector<std::string> many;
  for (int i = 0; i < 80; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "0x%04X:b", 0x5000 + i);
    many.emplace_back(name);
  }
  // Far more names than fit: the list is cut at kMaxAddon, and the read below shows that the
  // request still works at that size.
  EXPECT_TRUE(source->watch_lvars(many));
  EXPECT_EQ(source->addon().size(), kMaxAddon);
  EXPECT_TRUE(source->read().has_value());
}

}  // namespace
}  // namespace acars::sim
