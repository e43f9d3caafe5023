// The outbox sent to the development crew centre, whose pilot record is the real shape.
#include <gtest/gtest.h>

#include "acars/crewcentre/store.hpp"
#include "key_test_support.hpp"
#include "tests/crewcentre/devcrew_fixture.hpp"

namespace acars::crewcentre {
namespace {

using test::plain_system;
using test::TempDir;
using test::TestClock;

class StoreCrewTest : public test::CrewTest {};

// The slug and pilot id are both parameters because together they tell whose booking it is when
// the crew centre does not know the booking. The pilot id is text here, such as NVA001.
Json booking(int id, const std::string& slug, const std::string& pilot_id) {
  return Json{{"id", id},
              {"flight_number", "NVA" + std::to_string(id)},
              {"departure", {{"icao", "EDDF"}}},
              {"arrival", {{"icao", "EGLL"}}},
              {"airline", {{"slug", slug}}},
              {"pilot_id", pilot_id}};
}

TEST_F(StoreCrewTest, FlushSetsAsideOnlyThisPilotsUnknownBookings) {
  TempDir dir;
  Store store(dir.path(), std::make_shared<TestClock>(1765782000.0), plain_system());
  auto api = client();
  const std::string url = crew().https_base();
  store.queue_pirep(booking(4711, "norvane-air", "NVA001"), url, Json{{"fuel_used_kg", 1}});
  // The crew centre knows neither booking: one is this pilot's, one another account's.
  store.queue_pirep(booking(5001, "norvane-air", "NVA001"), url, Json{{"fuel_used_kg", 2}});
  // Slug and pilot id both differ from the two entries above, so this entry cannot be matched to
  // the pilot who is filing.
  store.queue_pirep(booking(5002, "other-air", "OTH7"), url, Json{{"fuel_used_kg", 3}});
  auto filer = filer_for(*api);
  std::vector<std::string> log;
  FlushReport r =
      store.flush(*filer, PirepCleaning{}, [&](const std::string& l) { log.push_back(l); });
  // Three entries, three outcomes: 4711 is accepted and leaves the outbox, 5001 is not found and
  // moves to the refused ones, and 5002 is not found either but waits.
  ASSERT_EQ(r.sent.size(), 1u);
  EXPECT_EQ(r.sent[0].first.record["booking_id"], 4711);
  ASSERT_EQ(r.refused.size(), 1u);
  EXPECT_EQ(r.refused[0].record["booking_id"], 5001);
  EXPECT_EQ(r.refused[0].record["refused"], "Booking not found");
  EXPECT_EQ(r.waiting, 1);
  auto waiting = store.pending();
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0].record["booking_id"], 5002);
  EXPECT_EQ(store.failed().size(), 1u);
  // The crew centre's own state confirms that neither unknown booking was recorded there.
  EXPECT_EQ(crew().state()["pireps"].size(), 1u);
}

}  // namespace
}  // namespace acars::crewcentre
