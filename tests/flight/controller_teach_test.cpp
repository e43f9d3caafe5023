// A refresh that loads a booking sends the taught aircraft the crew centre could not take yet.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/crewcentre/devcrew_fixture.hpp"
#include "tests/flight/headless_controller.hpp"

namespace acars::flight::test {
namespace teach_test {

using crewcentre::test::devcrew;
using crewcentre::test::test_identity;

// The same builder makes the saved setting and the expected post, so the comparison with
// posts()[0] checks that a proposal arrives unchanged, field for field.
Json kept(const std::string& title) {
  return Json{{"title", title},
              {"icao", "A320"},
              {"sim", "msfs"},
              {"flaps", Json::array()},
              {"switches", {{"beacon", true}}}};
}

// Falls back to an empty array, so its size can be asked before any post was recorded.
Json posts() { return devcrew().state().value("profile_posts", Json::array()); }

TEST(ControllerTeach, ALoadedBookingPostsTheKeptProposalsAndATakenOneIsForgotten) {
  devcrew().reset();
  Rig rig;
  rig.settings(Json{{"url", devcrew().https_base()},
                    {"key", "dev-token"},
                    {"teach_pending", {kept("Airbus A320 Test")}}});
  SimFrontEnd c(rig.services(test_identity()), kinds_of<event::Loaded, event::Error>());
  c.bookings().load();
  c.drain();
  ASSERT_EQ(c.kinds(), names<event::Loaded>());
  // What a window does with the answer.
  const auto loaded = c.data_of<event::Loaded>()[0];
  ASSERT_TRUE(loaded.booking);
  c.bookings().apply_loaded(loaded.pilot, loaded.booking);
  // The saved list is polled for up to 500 rounds of 20 ms, about ten seconds. Running out of
  // rounds is not reported here; the checks below fail instead.
  for (int i = 0; i < 500 && rig.saved().value("teach_pending", Json::array()).size() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(posts().size(), 1u);
  EXPECT_EQ(posts()[0], kept("Airbus A320 Test"));
  EXPECT_EQ(rig.saved()["teach_pending"], Json::array());

  // Without a booking nothing goes out.
  devcrew().set_state({{"current", nullptr}});
  // Another title waits in the settings now, so a proposal sent by mistake would raise the count
  // of posts from 1 to 2.
  rig.settings(Json{{"url", devcrew().https_base()},
                    {"key", "dev-token"},
                    {"teach_pending", {kept("Boeing 737 Test")}}});
  SimFrontEnd idle(rig.services(test_identity()), kinds_of<event::Loaded, event::Error>());
  idle.bookings().load();
  idle.drain();
  const auto none = idle.data_of<event::Loaded>()[0];
  ASSERT_FALSE(none.booking);
  idle.bookings().apply_loaded(none.pilot, none.booking);
  // There is no event to wait for when nothing should happen, so a fixed half second gives a wrong
  // post the time to arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(posts().size(), 1u);
}

}  // namespace teach_test
}  // namespace acars::flight::test
