// The X-Plane source against a scripted X-Plane on loopback, with a fake clock for its timing.
#include "acars/sim/xplane_source.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "acars/common/errors.hpp"
#include "tests/sim/scripted_xplane.hpp"

namespace acars::sim {
namespace {

using testing::reply;
using testing::Request;
using testing::ScriptedXplane;

// Gives the position of `key` in kDatarefs, which is also the index its subscription carries, so
// tests can build replies by key. An unknown key throws instead of giving a number, so a renamed
// key fails its test loudly.
std::int32_t idx(std::string_view key) {
  for (std::size_t i = 0; i < kDatarefs.size(); ++i) {
    if (kDatarefs[i].key == key) return static_cast<std::int32_t>(i);
  }
  throw std::logic_error("no key " + std::string(key));
}

using Records = std::vector<std::pair<std::int32_t, float>>;

// A position, so that a sample is given.
Records position() {
  // All three readings are needed before read() gives a sample. The values are exact as floats, so
  // a test can compare them as doubles without a tolerance.
  return {{idx("lat"), 50.0f}, {idx("lon"), 8.5f}, {idx("elevation_m"), 100.0f}};
}

// Joins one source to a scripted X-Plane and a fake clock. The source subscribes while it is being
// built, so the requests are already on their way when the constructor returns. The log callback
// holds `this`, so a Rig must stay where it was built.
struct Rig {
  explicit Rig(double first_wait_s = 5.0, int drain_max = kDrainMaxDatagrams,
               double drain_s = kDrainMaxS)
      : clock(std::make_shared<FakeClock>()) {
    XplaneOptions o;
    // The source and the test share this clock, so advancing it in a test ages the source's
    // readings without sleeping.
    o.clock = clock;
    o.first_wait_s = first_wait_s;
    o.drain_max_datagrams = drain_max;
    o.drain_max_s = drain_s;
    o.log = [this](const std::string& line) { logged.push_back(line); };
    source = std::make_unique<XPlaneSource>("127.0.0.1", xp.port(), o);
  }
  // Sends one reply and reads once.
  std::optional<Snapshot> feed(const Records& records) {
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value. The reply is sent before the read so that it is there to be taken.
    EXPECT_TRUE(xp.send(source->sock(), reply(records)));
    return source->read();
  }

  ScriptedXplane xp;
  std::shared_ptr<FakeClock> clock;
  std::vector<std::string> logged;
  // Declared last so that it is destroyed first, while `logged` and `xp`, which it may still use,
  // are alive.
  std::unique_ptr<XPlaneSource> source;
};

TEST(XplaneSource, SubscribesTheWholeTableAtItsRates) {
  Rig rig;
  const auto got = rig.xp.requests(kDatarefCount);
  // Fatal, because the loop and the later lookups by idx() index into `got`.
  ASSERT_EQ(got.size(), kDatarefCount);
  int fast = 0, slow = 0, base = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].size, kRrefSize);
    // Request i must carry index i: idx() and every reply built with it rest on this.
    EXPECT_EQ(got[i].index, static_cast<std::int32_t>(i));
    EXPECT_EQ(got[i].name, kDatarefs[i].dataref);
    fast += got[i].rate == 50;
    slow += got[i].rate == 1;
    base += got[i].rate == 10;
  }
  // These counts follow the table, so adding a dataref or changing its rate means changing them
  // too.
  EXPECT_EQ(fast, 6);
  EXPECT_EQ(slow, 112);
  EXPECT_EQ(base, 68);
  EXPECT_EQ(got[idx("vs_fpm")].rate, 50);
  EXPECT_EQ(got[idx("name47")].name, "sim/aircraft/view/acf_ui_name[47]");
  EXPECT_EQ(rig.source->simulator_code(), "xplane");
  EXPECT_EQ(rig.source->capabilities(),
            (Capabilities{"addon_variables", "profile_variables", "xplane_link"}));
}

TEST(XplaneSource, AHostWithAPortTalksToThatPort) {
  ScriptedXplane xp;
  XplaneOptions o;
  o.clock = std::make_shared<FakeClock>();
  // The port argument is 1 on purpose: the port written in the host text must win over it.
  XPlaneSource source("127.0.0.1:" + std::to_string(xp.port()), 1, o);
  EXPECT_EQ(source.addr(), (XplaneAddress{"127.0.0.1", xp.port()}));
  EXPECT_EQ(xp.requests(kDatarefCount).size(), kDatarefCount);
  source.close();
}

TEST(XplaneSource, FirstReadFailsWithoutAReplyAndAForeignSenderDoesNotEndTheWait) {
  Rig rig(1.0);
  ScriptedXplane foreign("127.0.0.2");
  // A complete position waits in the socket before the read, so a source that didn't check the
  // sender would give a sample at once.
  ASSERT_TRUE(foreign.send(rig.source->sock(), reply(position())));
  const auto t0 = std::chrono::steady_clock::now();
  try {
    rig.source->read();
    FAIL() << "read gave a sample without X-Plane";
  } catch (const ConnectionFailure& e) {
    EXPECT_EQ(std::string(e.what()), kNoXplaneData);
  }
  // Measured in real time, as nothing here advances the fake clock. The wait is 1.0 s; 0.9 leaves
  // room for timer rounding but still catches a wait cut short by the foreign datagram.
  EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 0.9);
}

TEST(XplaneSource, FirstWaitEndsOnTheFirstReply) {
  Rig rig(10.0);
  // Declared after `rig`, so it is joined before the sockets it uses are destroyed, even when an
  // assertion leaves the test early.
  std::jthread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    rig.xp.send(rig.source->sock(), reply(position()));
  });
  const auto t0 = std::chrono::steady_clock::now();
  auto s = rig.source->read();
  ASSERT_TRUE(s);
  EXPECT_DOUBLE_EQ(s->lat, 50.0);
  // The reply comes after about 0.3 s and the full wait is 10 s, so anything below 9 s shows that
  // the reply ended it, even on a slow machine.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 9.0);
}

TEST(XplaneSource, NoSampleUntilThePositionHasArrived) {
  Rig rig;
  // A first burst of the fast group alone.
  EXPECT_FALSE(
      rig.feed({{idx("vs_fpm"), -500.0f}, {idx("on_ground"), 0.0f}, {idx("g_force"), 1.1f}}));
  // Two of the three position readings are still not enough.
  EXPECT_FALSE(rig.feed({{idx("lat"), 50.0f}, {idx("lon"), 8.5f}}));
  // Only the missing reading is sent: values add up over several replies. An elevation of 0 counts
  // as arrived, so the check can't be a test for non-zero.
  auto s = rig.feed({{idx("elevation_m"), 0.0f}});
  ASSERT_TRUE(s);
  EXPECT_DOUBLE_EQ(s->altitude_ft, 0.0);
  // Came with the first burst and was kept although that read gave no sample.
  EXPECT_DOUBLE_EQ(s->vs_fpm, -500.0);
  EXPECT_FALSE(s->on_ground);
}

TEST(XplaneSource, IgnoresASenderOnAnotherAddressOrPort) {
  // Another computer, and another program on X-Plane's own computer.
  for (const char* address : {"127.0.0.2", "127.0.0.1"}) {
    Rig rig;
    // The genuine position comes first, so the later read does give a sample and shows which
    // values it holds.
    ASSERT_TRUE(rig.feed(position()));
    ScriptedXplane foreign(address);
    ASSERT_NE(foreign.port(), rig.xp.port());
    ASSERT_TRUE(
        foreign.send(rig.source->sock(), reply({{idx("lat"), 10.0f}, {idx("fuel_kg"), 999.0f}})));
    auto s = rig.source->read();
    ASSERT_TRUE(s) << address;
    EXPECT_DOUBLE_EQ(s->lat, 50.0) << address;
    EXPECT_DOUBLE_EQ(s->fuel_kg, 0.0) << address;
  }
}

TEST(XplaneSource, AReadTakesAtMostItsShareOfWaitingReplies) {
  // All 25 replies are queued before the first read, and reply i carries fuel i, so each sample's
  // fuel names the last datagram that read took. With a limit of 10 the reads take 1-10, 11-20 and
  // 21-25, giving 10, 20, 25. With a time limit of 0 each read still takes one datagram, giving 1,
  // 2, 3.
  const struct {
    int datagrams;
    double seconds;
    std::vector<double> fuel;
  } cases[] = {
      {10, 60.0, {10, 20, 25}},
      // No time left after the first datagram.
      {kDrainMaxDatagrams, 0.0, {1, 2, 3}},
  };
  for (const auto& c : cases) {
    Rig rig(5.0, c.datagrams, c.seconds);
    for (int i = 1; i <= 25; ++i) {
      // Each reply carries the position, so even a read that takes a single datagram gives a
      // sample.
      Records r = position();
      r.emplace_back(idx("fuel_kg"), static_cast<float>(i));
      ASSERT_TRUE(rig.xp.send(rig.source->sock(), reply(r)));
    }
    std::vector<double> fuel;
    for (int i = 0; i < 3; ++i) {
      auto s = rig.source->read();
      ASSERT_TRUE(s);
      fuel.push_back(s->fuel_kg);
    }
    EXPECT_EQ(fuel, c.fuel) << c.datagrams << " datagrams, " << c.seconds << " s";
  }
}

TEST(XplaneSource, AReadingThatStopsAnsweringIsAskedForAgain) {
  Rig rig;
  // Drops the initial subscription, so that later calls to requests() show only what is asked
  // again.
  rig.xp.clear();
  // Every reading a sample needs but on_ground, which X-Plane lost.
  Records most = position();
  for (const char* key : {"groundspeed_ms", "heading", "vs_fpm"}) most.emplace_back(idx(key), 1);
  ASSERT_TRUE(rig.feed(most));
  // Exactly kReaskS is not yet too long; the request goes out only once the wait is exceeded, 0.1
  // s later.
  rig.clock->advance(kReaskS);
  ASSERT_TRUE(rig.feed(most));
  EXPECT_TRUE(rig.xp.requests(1, 0.3).empty());
  rig.clock->advance(0.1);
  ASSERT_TRUE(rig.feed(most));
  // Asks for two although one is expected, so that a surplus request would be seen.
  auto asked = rig.xp.requests(2, 1.0);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].index, idx("on_ground"));
  EXPECT_EQ(asked[0].rate, kFastHz);
  EXPECT_EQ(asked[0].name, "sim/flightmodel/failures/onground_any");
  // Asked once per wait, and no more once it answers.
  rig.clock->advance(1.0);
  ASSERT_TRUE(rig.feed(most));
  EXPECT_TRUE(rig.xp.requests(1, 0.3).empty());
  // Now 1.0 s + kReaskS after the last request, so a reading that stays silent is asked for a
  // second time.
  rig.clock->advance(kReaskS);
  ASSERT_TRUE(rig.feed(most));
  EXPECT_EQ(rig.xp.requests(2, 1.0).size(), 1u);
  Records all = most;
  all.emplace_back(idx("on_ground"), 0);
  ASSERT_TRUE(rig.feed(all));
  for (int i = 0; i < 3; ++i) {
    // Three half steps make 1.5 waits since on_ground first answered. Each reply restarts its
    // wait, so no request follows.
    rig.clock->advance(kReaskS / 2);
    auto s = rig.feed(all);
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->on_ground);
  }
  EXPECT_TRUE(rig.xp.requests(1, 0.3).empty());
}

TEST(XplaneSource, TouchdownTakesAnAirborneSinkUpToOneSecondOld) {
  const struct {
    double sink_age_s;
    std::optional<double> touchdown;
  } cases[] = {
      {0.8, -300.0},
      // Too old: the previous touchdown (-200) stays.
      {1.2, -200.0},
  };
  for (const auto& c : cases) {
    Rig rig;
    ASSERT_TRUE(rig.feed(position()));
    // A plain touchdown first: the last airborne reply was sinking.
    rig.feed({{idx("on_ground"), 0.0f}, {idx("vs_fpm"), -200.0f}});
    // The landing reply itself says 0 fpm; the touchdown takes the -200 of the last airborne
    // reply.
    auto s = rig.feed({{idx("on_ground"), 1.0f}, {idx("vs_fpm"), 0.0f}});
    ASSERT_TRUE(s && s->touchdown_vs_fpm);
    EXPECT_DOUBLE_EQ(*s->touchdown_vs_fpm, -200.0);
    // Airborne again, sinking, then floating up just before the wheels touch.
    rig.feed({{idx("on_ground"), 0.0f}, {idx("gear_force"), 0.0f}, {idx("vs_fpm"), -300.0f}});
    // Ages the -300 reading. The +40 that follows is the newest airborne value but no sink, so the
    // source must look back: at 0.8 s it finds -300, at 1.2 s that is past the one-second limit.
    rig.clock->advance(c.sink_age_s);
    rig.feed({{idx("vs_fpm"), 40.0f}});
    s = rig.feed({{idx("on_ground"), 1.0f}, {idx("gear_force"), 5000.0f}});
    ASSERT_TRUE(s) << c.sink_age_s;
    EXPECT_EQ(s->touchdown_vs_fpm, c.touchdown) << c.sink_age_s;
  }
}

TEST(XplaneSource, GearLoadMeansOnTheWheels) {
  Rig rig;
  ASSERT_TRUE(rig.feed(position()));
  // on_ground stays 0 to the end of this test, so only the gear load can report the landing.
  rig.feed({{idx("on_ground"), 0.0f}, {idx("vs_fpm"), -150.0f}});
  // The gear carries weight before onground_any says so.
  auto s = rig.feed({{idx("gear_force"), 800.0f}, {idx("vs_fpm"), -90.0f}});
  ASSERT_TRUE(s);
  // Taken from the last reply before the load appeared, not the -90 that came with it.
  EXPECT_EQ(s->touchdown_vs_fpm, -150.0);
}

TEST(XplaneSource, SilenceGivesNothingAndResubscribesEveryFiveSeconds) {
  Rig rig;
  // Takes the initial subscription out of the queue, so the later checks see only new requests.
  ASSERT_EQ(rig.xp.requests(kDatarefCount).size(), kDatarefCount);
  ASSERT_TRUE(rig.feed(position()));
  // No new reply here: up to 3 s of silence the last values still make a sample.
  rig.clock->advance(2.9);
  EXPECT_TRUE(rig.source->read());
  rig.clock->advance(0.2);  // 3.1 s without a reply
  EXPECT_FALSE(rig.source->read());
  EXPECT_TRUE(rig.xp.requests(1, 0.3).empty());
  rig.clock->advance(2.0);  // 5.1 s since the subscription
  EXPECT_FALSE(rig.source->read());
  const auto again = rig.xp.requests(kDatarefCount);
  ASSERT_EQ(again.size(), kDatarefCount);
  // A rate above 0 shows that these are subscriptions and not stops.
  EXPECT_EQ(again.front().rate, 10);
  // Only 1 s after the renewal, which restarted the five-second count, so nothing is sent.
  rig.clock->advance(1.0);
  EXPECT_FALSE(rig.source->read());
  EXPECT_TRUE(rig.xp.requests(1, 0.3).empty());
  // Replies return: the values kept from before are still there.
  auto s = rig.feed({{idx("fuel_kg"), 4000.0f}});
  ASSERT_TRUE(s);
  EXPECT_DOUBLE_EQ(s->lat, 50.0);
  EXPECT_DOUBLE_EQ(s->fuel_kg, 4000.0);
}

// Spells `text` as one reading per character, filled up with zeros to `size`. `size` must exceed
// the text length to include the terminator: "Cessna 172" has 10 letters, so 11 gives one zero.
Records letters(std::string_view key, std::string_view text, int size) {
  Records out;
  for (int i = 0; i < size; ++i) {
    // The cast keeps a character above 127 from becoming a negative float where char is signed.
    const float c = i < static_cast<int>(text.size()) ? static_cast<unsigned char>(text[i]) : 0.0f;
    out.emplace_back(idx(std::string(key) + std::to_string(i)), c);
  }
  return out;
}

TEST(XplaneSource, TextsAreReportedAfterTwoAndAHalfSecondsUnchanged) {
  Rig rig;
  ASSERT_TRUE(rig.feed(position()));
  auto s = rig.feed(letters("name", "Boeing 737-800", 15));
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->aircraft_title);
  rig.clock->advance(2.4);
  EXPECT_FALSE(rig.feed(position())->aircraft_title);
  rig.clock->advance(0.2);
  EXPECT_EQ(rig.feed(position())->aircraft_title, "Boeing 737-800");
  // Another aircraft: its letters arrive and the wait starts again.
  rig.feed(letters("name", "Cessna 172", 11));
  rig.clock->advance(2.0);
  // While the new letters settle there is no title at all, not the old one. The stale "800" of the
  // longer first name stays behind the new terminator and must not show.
  EXPECT_FALSE(rig.feed(position())->aircraft_title);
  rig.clock->advance(0.6);
  EXPECT_EQ(rig.feed(position())->aircraft_title, "Cessna 172");
}

TEST(XplaneSource, TextsNeedEveryLetterUpToTheEnd) {
  Rig rig;
  ASSERT_TRUE(rig.feed(position()));
  // "B7" and a gap before the terminator: nothing yet.
  rig.feed({{idx("icao0"), 'B'}, {idx("icao1"), '7'}, {idx("icao3"), 0.0f}});
  // Longer than the settling time, so only the missing icao2 can hold the text back.
  rig.clock->advance(3);
  EXPECT_FALSE(rig.feed(position())->aircraft_icao);
  rig.feed({{idx("icao2"), '3'},
            {idx("icao3"), '8'},
            {idx("icao4"), 0.0f},
            {idx("tail0"), 200.0f},
            {idx("tail1"), 0}});
  rig.clock->advance(3);
  auto s = rig.feed(position());
  EXPECT_EQ(s->aircraft_icao, "B738");
  // A code outside 32..126 is a question mark.
  EXPECT_EQ(s->aircraft_reg, "?");
}

TEST(XplaneSource, CloseStopsEverySubscriptionThenTheSocket) {
  Rig rig;
  rig.xp.clear();
  rig.source->watch_lvars({"laminar/B738/one", "laminar/B738/two"});
  ASSERT_EQ(rig.xp.requests(2).size(), 2u);
  rig.source->close();
  // Stops come in table order, then the add-ons from kAddonBase on.
  const auto stops = rig.xp.requests(kDatarefCount + 2);
  ASSERT_EQ(stops.size(), kDatarefCount + 2);
  for (const auto& r : stops) EXPECT_EQ(r.rate, 0) << r.name;
  EXPECT_EQ(stops[kDatarefCount].index, kAddonBase);
  EXPECT_EQ(stops[kDatarefCount + 1].name, "laminar/B738/two");
  EXPECT_FALSE(rig.source->sock().is_open());
}

TEST(XplaneSource, TwinDatarefsOfBothVersionsFillTheSameField) {
  // Speeds are in m/s and expected in knots: 10 * 1.94384 = 19.4384. Where the 12 readings are all
  // zero, non-zero 11 readings win. A calm wind is reported as 0, but a temperature of 0 alone
  // gives no value.
  const struct {
    const char* what;
    Records records;
    std::optional<double> wind_dir, wind_kt, oat;
  } cases[] = {
      {"X-Plane 12",
       {{idx("wind_dir12"), 270}, {idx("wind_ms12"), 10}, {idx("oat12"), -5}},
       270,
       19.4384,
       -5},
      {"X-Plane 11",
       {{idx("wind_dir11"), 90}, {idx("wind_ms11"), 5}, {idx("oat11"), 12}},
       90,
       9.7192,
       12},
      {"12 calm, 11 blowing",
       {{idx("wind_dir12"), 0},
        {idx("wind_ms12"), 0},
        {idx("wind_dir11"), 180},
        {idx("wind_ms11"), 2},
        {idx("oat12"), 0},
        {idx("oat11"), 7}},
       180,
       3.88768,
       7},
      {"both calm",
       {{idx("wind_dir12"), 0}, {idx("wind_ms12"), 0}, {idx("oat11"), 0}},
       0,
       0,
       std::nullopt},
      {"neither", {}, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // A new source for each case, since values are kept from reply to reply.
    Rig rig;
    Records all = position();
    all.insert(all.end(), c.records.begin(), c.records.end());
    auto s = rig.feed(all);
    ASSERT_TRUE(s) << c.what;
    EXPECT_EQ(s->wind_dir, c.wind_dir) << c.what;
    ASSERT_EQ(s->wind_kt.has_value(), c.wind_kt.has_value()) << c.what;
    if (c.wind_kt) {
      EXPECT_NEAR(*s->wind_kt, *c.wind_kt, 1e-4) << c.what;
    }
    EXPECT_EQ(s->oat_c, c.oat) << c.what;
  }
}

TEST(XplaneSource, MapsAircraftReadings) {
  Rig rig;
  Records r = position();
  Records more = {
      {idx("num_engines"), 2},  {idx("engine_running"), 0}, {idx("engine_running2"), 1},
      {idx("gear_retract"), 0}, {idx("gear_down"), 1},      {idx("toliss_seatbelts"), 1},
      {idx("flaps"), 0.5f},     {idx("flap_detents"), 4},   {idx("groundspeed_ms"), 100},
      {idx("heading"), -90},    {idx("xpdr_mode"), 3},      {idx("xpdr_code"), 7000},
      {idx("n1_0"), 80},        {idx("n1_1"), 81},          {idx("speedbrake"), -0.5f}};
  r.insert(r.end(), more.begin(), more.end());
  // Worked values: flaps 0.5 of 4 detents is index 2, heading -90 wraps to 270, and 100 m/s is
  // 194.384 kt. A negative speedbrake means armed with 0 deployed, and one running engine is
  // enough for engines_running.
  auto s = rig.feed(r);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->engines, (std::vector<bool>{false, true}));
  EXPECT_TRUE(s->engines_running);
  EXPECT_FALSE(s->gear_down);  // fixed gear
  EXPECT_EQ(s->seatbelts, true);
  EXPECT_EQ(s->seatbelts_mode, "on");
  EXPECT_EQ(s->flaps_index, 2);
  EXPECT_EQ(s->flaps_positions, 4);
  EXPECT_NEAR(s->groundspeed_kt, 194.384, 1e-3);
  EXPECT_DOUBLE_EQ(s->heading, 270.0);
  EXPECT_EQ(s->transponder, true);
  EXPECT_EQ(s->transponder_mode, "alt");
  EXPECT_EQ(s->squawk, "7000");
  EXPECT_EQ(s->n1, (std::vector<double>{80, 81}));
  EXPECT_FALSE(s->egt_c);
  EXPECT_EQ(s->spoilers_armed, true);
  EXPECT_EQ(s->spoilers, 0.0);
  EXPECT_TRUE(s->on_ground);  // no on_ground reading yet

  // Five engines: no engine list, the first engine alone decides.
  s = rig.feed({{idx("num_engines"), 5}, {idx("engine_running"), 1}, {idx("engine_running2"), 0}});
  EXPECT_FALSE(s->engines);
  // The N1 readings sent earlier are still held, yet five engines leave the list out.
  EXPECT_FALSE(s->n1);
  EXPECT_TRUE(s->engines_running);
}

TEST(XplaneSource, ReplayGivesNothingAndNonFiniteValuesAreSkipped) {
  Rig rig;
  ASSERT_TRUE(rig.feed(position()));
  EXPECT_FALSE(rig.feed({{idx("replay"), 1}}));
  // Leaving replay brings samples back. The NaN and infinite values leave fuel at its default 0
  // and latitude at 50, and index 9999 belongs to no subscription.
  auto s = rig.feed(
      {{idx("replay"), 0}, {idx("fuel_kg"), std::nanf("")}, {idx("lat"), INFINITY}, {9999, 1.0f}});
  ASSERT_TRUE(s);
  EXPECT_DOUBLE_EQ(s->lat, 50.0);
  EXPECT_DOUBLE_EQ(s->fuel_kg, 0.0);
}

// Equal arguments give equal lists, and a shorter list is the start of a longer one; the add-on
// test relies on names(64) being the first 64 of names(70).
std::vector<std::string> names(int n, const std::string& stem = "addon/value_") {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(stem + std::to_string(i));
  return out;
}

TEST(XplaneSource, AddonNamesMustBeWholeDatarefs) {
  Rig rig;
  rig.xp.clear();
  // The dataref form allows 411 characters; an RREF field holds 399.
  std::string long_name(40, 'a');
  for (int i = 0; i < 6; ++i) long_name += "/" + std::string(60, 'b');
  // 40 + 6 * 61 + 5 = 411 characters: a valid dataref form that is still too long to request.
  long_name += "[123]";
  rig.source->watch_lvars(
      {"L:A32NX_SWITCH", "0x0BC8:H", "IE:LIGHT", "good/one", long_name, "good/one", "bad name/x"});
  rig.source->watch_lvars({"L:A32NX_SWITCH"});
  EXPECT_EQ(rig.source->addon(), (std::vector<std::string>{"good/one"}));
  const auto got = rig.xp.requests(2, 1.0);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].index, kAddonBase);
  EXPECT_EQ(got[0].rate, kAddonHz);
  // Each skipped name is logged once.
  EXPECT_EQ(rig.logged.size(), 5u);
}

TEST(XplaneSource, AddonSubscriptionsAndValues) {
  Rig rig;
  rig.xp.clear();
  // Only the first kMaxAddon of the 70 names are taken; once full, further names are ignored.
  rig.source->watch_lvars(names(70));
  EXPECT_EQ(rig.source->addon().size(), kMaxAddon);
  EXPECT_EQ(rig.xp.requests(kMaxAddon).size(), kMaxAddon);
  rig.source->watch_lvars({"addon/more"});
  EXPECT_EQ(rig.source->addon().size(), kMaxAddon);

  ASSERT_TRUE(rig.feed(position()));
  // 1.23456 is rounded to 1.235. Index kAddonBase + 64 lies one past the last add-on and is
  // ignored. The zero appears in addon_values() but not in lvar_values().
  rig.feed({{kAddonBase, 1.23456f}, {kAddonBase + 1, 0.0f}, {kAddonBase + 64, 5.0f}});
  EXPECT_EQ(rig.source->addon_values(),
            (std::map<std::string, double>{{"addon/value_0", 1.235}, {"addon/value_1", 0}}));
  EXPECT_EQ(rig.source->lvar_values(), (std::map<std::string, double>{{"addon/value_0", 1.235}}));

  // The same profile names twice: no new subscriptions.
  rig.xp.clear();
  rig.source->watch_profile(names(64));
  EXPECT_TRUE(rig.xp.requests(1, 0.3).empty());
  EXPECT_EQ(rig.source->addon_base(), kAddonBase);
  // Another first name: every add-on subscription stops and they start again at 10064.
  std::vector<std::string> other = {"addon/first"};
  // 64 stops and one new subscription make 65 requests. Moving the base by 64 keeps a late reply
  // to an old index from being read as a value of the new name.
  rig.source->watch_profile(other);
  const auto got = rig.xp.requests(64 + 1);
  ASSERT_EQ(got.size(), 65u);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(got[i].rate, 0);
  EXPECT_EQ(got[64].index, kAddonBase + 64);
  EXPECT_EQ(got[64].name, "addon/first");
  EXPECT_EQ(rig.source->addon_base(), kAddonBase + 64);
  // Values of names no longer wanted are dropped; a late reply at an old index is ignored.
  EXPECT_TRUE(rig.source->addon_values().empty());
  rig.feed({{kAddonBase, 9.0f}, {kAddonBase + 64, 2.0f}});
  EXPECT_EQ(rig.source->addon_values(), (std::map<std::string, double>{{"addon/first", 2.0}}));
}

}  // namespace
}  // namespace acars::sim
