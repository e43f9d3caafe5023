// A recorded flight of an add-on aircraft whose simulator readings are wrong, replayed through
// the profile wrapper: the built-in profile and the aircraft's own variables correct every
// sample, so the rule checks count no breach the pilot never made.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "acars/flight/loop/source_wrappers.hpp"
#include "tests/tracking/scripted_flight.hpp"

namespace acars::flight {
namespace {

using tracking::testing::ahead;
using tracking::testing::Field;
using tracking::testing::Replay;
using tracking::testing::ScriptedFlight;

const Field kFrom{50.0333, 8.5706, 364};
const Field kTo = ahead(kFrom, 90, 20, 1000);

// The recorded samples one after another, as an MSFS connection.
class Playback final : public sim::Source {
 public:
  explicit Playback(Recording samples) : samples_(std::move(samples)) {}
  std::optional<Snapshot> read() override {
    if (next_ >= samples_.size()) return std::nullopt;
    return samples_[next_++].second;
  }
  void close() override {}
  std::string simulator_code() const override { return "msfs"; }

 private:
  Recording samples_;
  std::size_t next_ = 0;
};

// The aircraft's own variables as a reader set would give them: every light on, the
// transponder on.
class AllLightsOnReaders final : public aircraft::Readers {
 public:
  std::vector<std::string> names() const override { return {}; }
  void add(std::unique_ptr<aircraft::AddonReader>) override {}
  void refresh(bool) override {}
  aircraft::AddonValues values() override {
    return {{"S_OH_EXT_LT_BEACON", 1},   {"S_OH_EXT_LT_STROBE", 2}, {"S_OH_EXT_LT_LANDING_L", 2},
            {"S_OH_EXT_LT_NAV_LOGO", 1}, {"S_OH_EXT_LT_NOSE", 1},   {"S_XPDR_OPERATION", 2},
            {"A_FC_SPEEDBRAKE", 2},      {"S_FC_FLAPS", 0}};
  }
  std::optional<std::string> notice() override { return std::nullopt; }
  Json report() const override { return Json::object(); }
  void close() override {}
};

Json stuttgart_booking() {
  return Json{
      {"departure",
       {{"icao", "EDDF"},
        {"lat", kFrom.lat},
        {"lon", kFrom.lon},
        {"elevation_ft", kFrom.elevation_ft}}},
      {"arrival",
       {{"icao", "EDDS"}, {"lat", kTo.lat}, {"lon", kTo.lon}, {"elevation_ft", kTo.elevation_ft}}}};
}

std::int64_t breaches(const tracking::FlightTracker& tr, std::string_view code) {
  return tr.checks().count(code).value_or(0);
}

TEST(ProfiledFlight, ABuiltInProfileCorrectsAReplayedFenixFlight) {
  // The simulator reports every exterior light and the transponder of this aircraft as off.
  ScriptedFlight f(kFrom, 90);
  f.with([](Snapshot& s) {
    s.aircraft_title = "FenixA320 Airbus A320 CFM";
    s.aircraft_icao = "A320";
    s.beacon = false;
    s.strobes = false;
    s.landing_lights = false;
    s.nav_lights = false;
    s.taxi_lights = false;
    s.transponder = false;
    s.pitot_heat = false;
  });
  f.wait(5)
      .brake(false)
      .push(20)
      .engines(true)
      .wait(10)
      .taxi(30)
      .takeoff()
      .climb_to(5000)
      .level(60)
      .final_to(kTo)
      .land()
      .roll_out()
      .taxi(30)
      .park();
  const Recording recording = parse_recording(f.recording());

  Replay raw, corrected;
  raw.tr.use_booking(stuttgart_booking());
  corrected.tr.use_booking(stuttgart_booking());
  for (const auto& [t, s] : recording) raw.feed(s);

  ProfiledSource src(std::make_shared<Playback>(recording), Json::array());
  src.hidden = std::make_shared<AllLightsOnReaders>();
  std::optional<Snapshot> last;
  while (auto s = src.read()) {
    corrected.feed(*s);
    last = s;
  }
  ASSERT_TRUE(src.profile());
  EXPECT_EQ(src.profile()->title, "Fenix A319/A320/A321");
  EXPECT_TRUE(raw.tr.done());
  EXPECT_TRUE(corrected.tr.done());

  // Without the profile the uncorrected readings count breaches...
  for (std::string_view code : {"beacon_start", "strobes_takeoff", "landing_lights_takeoff",
                                "nav_lights_takeoff", "transponder_takeoff", "pitot_heat_takeoff"})
    EXPECT_GT(breaches(raw.tr, code), 0) << code;
  // ...and with it none.
  for (std::string_view code : {"beacon_start", "strobes_takeoff", "landing_lights_takeoff",
                                "nav_lights_takeoff", "transponder_takeoff", "pitot_heat_takeoff"})
    EXPECT_EQ(breaches(corrected.tr, code), 0) << code;

  ASSERT_TRUE(last);
  EXPECT_EQ(last->beacon, true);
  EXPECT_EQ(last->landing_lights, true);
  EXPECT_EQ(last->nav_lights, true);
  EXPECT_EQ(last->taxi_lights, true);
  EXPECT_EQ(last->transponder, true);
  EXPECT_FALSE(last->transponder_mode);
  EXPECT_EQ(last->strobes, true);
  EXPECT_EQ(last->strobes_mode, "on");
  EXPECT_FALSE(last->pitot_heat) << "pitot heat of this aircraft is not measured";
  EXPECT_FALSE(last->ap_on);
  EXPECT_EQ(last->flaps_names, (std::vector<std::string>{"0", "1", "2", "3", "FULL"}));
  EXPECT_EQ(last->flaps_index, 0);
}

// One sample through the wrapper with the crew centre's profiles and the real rules.
Snapshot through(const Json& known, Snapshot s,
                 std::shared_ptr<aircraft::Readers> readers = nullptr) {
  Recording one = {{0.0, std::move(s)}};
  ProfiledSource src(std::make_shared<Playback>(one), known);
  src.hidden = std::move(readers);
  auto out = src.read();
  if (!out) throw std::runtime_error("no sample");
  return *out;
}

TEST(ProfiledFlight, CrewCentreProfilesApproveWhatTheyRead) {
  Snapshot s;
  s.on_ground = true;
  s.parking_brake = true;
  s.beacon = true;
  s.pitot_heat = true;
  s.transponder = true;
  s.transponder_mode = "alt";
  s.seatbelts = true;

  // A crew-centre list that does not cover this aircraft: the untaught rule, then the
  // built-in profile without variable values (its unread switches are not reported).
  const Json other = Json::parse(
      R"([{"title": "Cessna", "pattern": "cessna 172", "switches": {"beacon": true}}])");
  s.aircraft_title = "Fenix A320 CFM";
  const Snapshot fenix = through(other, s);
  EXPECT_FALSE(fenix.beacon);
  EXPECT_FALSE(fenix.transponder);
  EXPECT_FALSE(fenix.transponder_mode);
  EXPECT_FALSE(fenix.pitot_heat);
  EXPECT_EQ(fenix.seatbelts, true);
  EXPECT_TRUE(fenix.parking_brake);
  // With the variables at hand the built-in profile reads them.
  EXPECT_EQ(through(other, s, std::make_shared<AllLightsOnReaders>()).beacon, true);

  // An approved crew-centre profile keeps the beacon of a type whose simulator reading is
  // otherwise not measured; without one it is not reported.
  s.aircraft_title = "Diamond DA40 NG";
  const Json da40 =
      Json::parse(R"([{"title": "DA40", "pattern": "da40", "switches": {"beacon": true}}])");
  EXPECT_EQ(through(da40, s).beacon, true);
  EXPECT_FALSE(through(other, s).beacon);
  EXPECT_FALSE(through(Json::array(), s).beacon);
}

}  // namespace
}  // namespace acars::flight
