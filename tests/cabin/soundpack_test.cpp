#include "acars/cabin/soundpack.hpp"

#include <gtest/gtest.h>

#include "acars/tracking/tracker.hpp"

namespace acars::cabin {
namespace {

TEST(NoCabin, AcceptsEveryCallInSilence) {
  NoCabin none;
  Cabin& cabin = none;
  bool changed = false;
  cabin.on_packs_change([&changed] { changed = true; });
  const Json pilot = Json::parse(R"({"id": 7, "airline": {"slug": "nva"}})");
  const Json booking = Json::parse(R"({"id": 42, "flight_number": "NV12"})");
  cabin.start_packs(nullptr, pilot, &booking);
  cabin.start_packs(nullptr, Json(), nullptr);
  cabin.use_config();
  EXPECT_EQ(cabin.packs_root(), std::nullopt);
  EXPECT_EQ(cabin.chime_dir(), std::nullopt);
  EXPECT_FALSE(cabin.busy());
  EXPECT_EQ(cabin.prepare_flight(&booking), CueDelays{});
  EXPECT_EQ(cabin.prepare_flight(nullptr), CueDelays{});
  EXPECT_EQ(cabin.pack_delays(), std::nullopt);
  EXPECT_EQ(cabin.flight_booking(), std::nullopt);

  tracking::FlightTracker tracker;
  for (CueAction a : {CueAction::kPlay, CueAction::kCancel, CueAction::kHold, CueAction::kRelease})
    cabin.on_cue(Cue{a, "boarding", 60.0, false, true}, tracker);
  EXPECT_EQ(tracker.cues_played(), std::vector<std::string>{});
  EXPECT_FALSE(cabin.busy());
  cabin.close();
  cabin.close();
  EXPECT_FALSE(changed);  // no packs ever change
}

}  // namespace
}  // namespace acars::cabin
