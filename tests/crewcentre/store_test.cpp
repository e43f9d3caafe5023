/*
 * Exercises the on-disk store of PIREPs and of the flight in progress against a temporary folder,
 * a settable clock and a fake crew centre. Queued reports go to an outbox, sealed when a key can
 * be had; a flush files them in order of modification time and then deletes them, moves them to
 * the failed folder or leaves them waiting. The key tests reopen the same folder with the keystore
 * or key file changed, since what can be read depends on the key found then. The last test kills a
 * writing process again and again and checks that each report it announced is still there.
 */
#include "acars/crewcentre/store.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <gtest/gtest.h>

#include "acars/common/files.hpp"
#include "acars/crewcentre/seal.hpp"
#include "acars/tracking/tracker_state.hpp"
#include "key_test_support.hpp"

namespace acars::crewcentre {
namespace {

namespace fs = std::filesystem;
using test::mode_of;
using test::plain_system;
using test::set_mtime;
using test::slurp;
using test::spit;
using test::TempDir;
using test::TestClock;

// Slug nva with pilot id 9 is the pair that FakeFiler lists as a membership, so a default booking
// belongs to the pilot who is filing. Another slug makes it someone else's.
Json booking(int id, const std::string& url_slug = "nva") {
  return Json{{"id", id},
              {"flight_number", "NVA" + std::to_string(id)},
              {"departure", {{"icao", "EFHK"}}},
              {"arrival", {{"icao", "ESSA"}}},
              {"airline", {{"slug", url_slug}}},
              {"pilot_id", 9}};
}

// The number makes each report's content distinct: pirep(11) has 111 kg of fuel and the notes
// "flight 11", so a test can tell which version was kept.
Json pirep(int n) {
  return Json{{"fuel_used_kg", 100 + n}, {"notes", "flight " + std::to_string(n)}};
}

// Each make() opens another Store on the same folder, as a restart of the program would. It reads
// sys at that moment, so a test that needs another keystore must set sys before calling it.
class StoreTest : public ::testing::Test {
 protected:
  std::shared_ptr<TestClock> clock = std::make_shared<TestClock>(1765782000.0);
  TempDir dir;
  VaultSystem sys = plain_system();
  Store make() { return Store(dir.path(), clock, sys); }
};

TEST(StoreHelpers, FlightName) {
  EXPECT_EQ(flight_name(booking(77)), "NVA77 (EFHK\u2192ESSA)");
  Json b = booking(77);
  b.erase("departure");
  EXPECT_EQ(flight_name(b), "booking #77");
  // Departure is still missing and arrival is now text instead of a record; the name must fall
  // back to the booking id and not throw.
  b["arrival"] = "ESSA";
  EXPECT_EQ(flight_name(b), "booking #77");
  EXPECT_EQ(flight_name(Json{{"flight_number", "X"}}), "booking #?");
}

// A refusal is final and takes the PIREP out of the outbox, so it must be told apart from answers
// worth a retry. 413 counts even without a body; 400, 404 and 422 count only when the body has a
// "detail", since a bare 404 may not come from the crew centre's own code.
TEST(StoreHelpers, IsRefusal) {
  const Json body = {{"detail", "no"}};
  struct Case {
    int status;
    Json data;
    bool refusal;
  };
  const std::vector<Case> cases = {
      {413, nullptr, true},
      {400, body, true},
      {404, body, true},
      {422, body, true},
      {404, nullptr, false},
      {401, body, false},
      {403, body, false},
      {408, body, false},
      {429, body, false},
      {500, body, false},
      {400, Json{{"error", "x"}}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_refusal(ApiError(c.status, "m", c.data)), c.refusal) << c.status;
  // The same status and body would be a refusal as an ApiError; as a Blocked they are not, so the
  // type of the error decides before its status.
  EXPECT_FALSE(is_refusal(Blocked(400, "firewall", body)));
  EXPECT_FALSE(is_refusal(ConnectionFailure("refused", ECONNREFUSED)));
}

TEST_F(StoreTest, QueuedPirepsAreSealedOwnerOnlyAndReadBackOldestFirst) {
  Store store = make();
  fs::path a = store.queue_pirep(booking(1), "https://crew.example", pirep(1));
  clock->sleep(5);
  fs::path b = store.queue_pirep(booking(2), "https://crew.example", pirep(2));
  // Both files were written within moments of each other, so their times are set 100 seconds apart
  // to give the order by modification time a definite answer.
  set_mtime(a, 1700000000);
  set_mtime(b, 1700000100);
  EXPECT_EQ(a, dir.path() / "outbox" / "1.json");
  EXPECT_EQ(slurp(a).substr(0, 14), kStoreMagic);
  EXPECT_EQ(mode_of(a), 0600u);
  auto entries = store.pending();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].path, a);
  const Json& e = entries[0].record;
  EXPECT_EQ(e["booking_id"], 1);
  EXPECT_EQ(e["url"], "https://crew.example");
  EXPECT_EQ(e["flight"], "NVA1 (EFHK\u2192ESSA)");
  EXPECT_EQ(e["pirep"], pirep(1));
  // The owner is kept as a two-element array of slug and pilot id, taken from the booking when it
  // is queued. The flush later compares this pair with the pilot's memberships.
  EXPECT_EQ(e["pilot"], (Json{"nva", 9}));
  EXPECT_EQ(e["saved_at"], "2025-12-15T07:00:00+00:00");
  // A second PIREP of one booking replaces the first in the outbox.
  store.queue_pirep(booking(1), "https://crew.example", pirep(11));
  entries = store.pending();
  ASSERT_EQ(entries.size(), 2u);
  // Replacing the file gave it a current modification time, later than the one set on booking 2,
  // so booking 1 has moved from first to last.
  EXPECT_EQ(entries[1].record["pirep"], pirep(11));
}

TEST_F(StoreTest, RemovingAnEntryTakesWhatAKilledWriteOfItLeftBeside) {
  Store store = make();
  fs::path a = store.queue_pirep(booking(1), "u", pirep(1));
  fs::path b = store.queue_pirep(booking(2), "u", pirep(2));
  // A temporary file is named after its target, then ".tmp-" and a suffix. That lets a removal
  // find the leftovers of one entry without touching those of 2.json.
  const fs::path left_a = a.parent_path() / "1.json.tmp-6099-12-1b84ea14";
  const fs::path left_b = b.parent_path() / "2.json.tmp-6099-13-0000beef";
  std::ofstream(left_a) << "half";
  std::ofstream(left_b) << "half";
  Store::remove(a);
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::exists(left_a));
  EXPECT_TRUE(fs::exists(b));
  EXPECT_TRUE(fs::exists(left_b)) << "another entry's write is not touched";
  ASSERT_EQ(store.pending().size(), 1u);
}

TEST_F(StoreTest, SecondRefusalOfABookingKeepsTheFirst) {
  Store store = make();
  // The fourth argument is the reason for a refusal; with it the report goes to the failed folder
  // and not to the outbox.
  fs::path first = store.queue_pirep(booking(5), "u", pirep(1), std::string("too late"));
  fs::path second = store.queue_pirep(booking(5), "u", pirep(2), std::string("still too late"));
  EXPECT_NE(first, second);
  auto refused = store.failed();
  ASSERT_EQ(refused.size(), 2u);
  std::set<std::string> reasons;
  // Collected into a set, so the test does not depend on the order in which two files written
  // almost together come back.
  for (const auto& r : refused) reasons.insert(r.record["refused"].get<std::string>());
  EXPECT_EQ(reasons, (std::set<std::string>{"too late", "still too late"}));
}

TEST_F(StoreTest, BookingIdsThatAreNotFileNamesAreRefused) {
  Store store = make();
  Json b = booking(1);
  // The id becomes the file name, so one with dots and slashes would lead out of the outbox. It
  // has to throw before a path is built from it.
  b["id"] = "../../escape";
  EXPECT_THROW(store.queue_pirep(b, "u", pirep(1)), BadValue);
  // Letters, digits, a dash and an underscore are accepted and used unchanged in the name.
  b["id"] = "AB-12_c";
  EXPECT_EQ(store.queue_pirep(b, "u", pirep(1)).filename(), "AB-12_c.json");
}

TEST_F(StoreTest, PlainFilesWithoutAKeyThenSealedWhenOlderThanTheKey) {
  spit(dir.path() / ".seal", std::string(31, 's'));  // damaged: no key can be had
  fs::path older, newer;
  {
    // This store lives in its own scope because it found no key. The one made further down starts
    // afresh, after the damaged file is gone, and can get a key.
    Store store = make();
    EXPECT_FALSE(store.seal_key().has_value());
    older = store.queue_pirep(booking(1), "u", pirep(1));
    newer = store.queue_pirep(booking(2), "u", pirep(2));
    // Without a key the report is still saved, as indented JSON text, and is still readable by its
    // owner only.
    EXPECT_EQ(slurp(older).substr(0, 2), "{\n");
    EXPECT_EQ(mode_of(older), 0600u);
    EXPECT_EQ(store.pending().size(), 2u);
  }
  fs::remove(dir.path() / ".seal");
  // The key is made while the clock stands at wall(), so one plain file is 100 seconds older than
  // the key and the other a second newer. A plain file from before the key is expected and gets
  // sealed; one from after it is not accepted and counts as unreadable.
  set_mtime(older, clock->wall() - 100);
  set_mtime(newer, clock->wall() + 1);
  Store store = make();
  ASSERT_TRUE(store.seal_key().has_value());
  auto entries = store.pending();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].path, older);
  EXPECT_EQ(slurp(older).substr(0, 14), kStoreMagic);
  struct stat st {};
  ::stat(older.c_str(), &st);
  // Sealing rewrites the file but must keep its modification time, because the outbox is ordered
  // by that time.
  EXPECT_EQ(st.st_mtime, static_cast<time_t>(clock->wall() - 100));
  EXPECT_EQ(store.unreadable(), 1);
  EXPECT_EQ(store.unreadable_files(), std::vector<fs::path>{newer});
  EXPECT_TRUE(fs::exists(newer));  // never deleted by a read
}

TEST_F(StoreTest, SpareKeyServesAndItsFilesOpenOnceTheRealKeyReturns) {
  test::FakeKeystore ks;
  // Must come before the first make(), which takes sys as it is then.
  sys = ks.linux_system();
  {
    Store store = make();
    store.queue_pirep(booking(1), "u", pirep(1));
  }
  // Keeps the real key aside so that it can be put back later; clearing the entries makes it
  // unavailable without destroying it.
  auto saved = ks.entries;
  ks.entries.clear();  // the keyring is locked or gone: the install key is unavailable
  {
    Store spare_store = make();
    ASSERT_TRUE(spare_store.seal_key().has_value());
    EXPECT_TRUE(spare_store.pending().empty());
    EXPECT_EQ(spare_store.unreadable(), 1);
    // The entry cannot be read now, but its key may come back. So it is not removable, and
    // discarding moves nothing and returns 0.
    EXPECT_FALSE(spare_store.removable());
    EXPECT_EQ(spare_store.discard_unreadable(), 0);
    EXPECT_TRUE(fs::exists(dir.path() / "outbox" / "1.json"));
    spare_store.queue_pirep(booking(2), "u", pirep(2));
  }
  // One spare key file is expected after the session; its random part is unknown to the test, so
  // it is found by its prefix.
  int spares = 0;
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.path().filename().string().rfind(".key.spare-", 0) == 0) {
      ++spares;
      EXPECT_EQ(mode_of(e.path()), 0600u);
    }
  EXPECT_EQ(spares, 1);
  ks.entries = saved;  // the real key reads again
  // A new store finds the real key again. Reading the outbox opens booking 1 with that key and
  // booking 2 with the spare.
  Store store = make();
  auto entries = store.pending();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(store.unreadable(), 0);
  // The spare's file is sealed again under the real key.
  auto real = store.seal_key();
  ASSERT_TRUE(real.has_value());
  // Decrypting with the real key alone proves that the read resealed the file, so it no longer
  // depends on the spare.
  EXPECT_TRUE(decrypt_store(slurp(dir.path() / "outbox" / "2.json"), real->view()).has_value());
}

TEST_F(StoreTest, LostKeyFilesAreCountedAndDiscardedIntoRemoved) {
  {
    Store store = make();
    store.queue_pirep(booking(1), "u", pirep(1));
    store.queue_pirep(booking(2), "u", pirep(2), std::string("no"));
  }
  // The key now belongs to a keychain of another system: it can never open here.
  spit(dir.path() / ".key", std::string(kKeyMagic) +
                                "{\"since\": 1.0, \"how\": \"keychain\", \"key\": \"" +
                                base64_encode("install-0123456789abcdef") + "\"}\n");
  // Unlike a missing keyring entry, this key counts as lost for good. That is what makes the
  // unreadable files removable, where the spare key test expects them to stay.
  Store store = make();
  ASSERT_TRUE(store.seal_key().has_value());
  EXPECT_TRUE(store.key_lost());
  EXPECT_TRUE(store.pending().empty());
  EXPECT_TRUE(store.failed().empty());
  EXPECT_EQ(store.unreadable(), 2);
  EXPECT_TRUE(store.removable());
  // Two files are discarded: booking 1 from the outbox and booking 2, queued with a reason, from
  // the failed folder.
  EXPECT_EQ(store.discard_unreadable(), 2);
  EXPECT_EQ(store.unreadable(), 0);
  std::vector<std::string> removed;
  for (const auto& e : fs::directory_iterator(dir.path() / "outbox" / "removed"))
    removed.push_back(e.path().filename().string());
  // Directory iteration has no fixed order. Each name holds the folder the file came from, the
  // clock's seconds and the old file name, so 2.json from the failed folder becomes
  // failed-1765782000-2.json.
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed,
            (std::vector<std::string>{"failed-1765782000-2.json", "outbox-1765782000-1.json"}));
}

// What the flight loop tells the pilot before a flight, and what a save says it did.
TEST_F(StoreTest, AFolderThatCannotBeWrittenIsKnownBeforeAnythingIsSaved) {
  Store store = make();
  // The check also creates the outbox, which is why the folder exists on the next line although
  // nothing has been queued.
  EXPECT_EQ(store.write_problem(), std::nullopt);
  EXPECT_TRUE(fs::is_directory(store.outbox()));
  EXPECT_TRUE(fs::is_empty(store.outbox())) << "the check leaves nothing behind";
  EXPECT_TRUE(store.save_flight(booking(3), "u", Json{{"phase", "cruise"}}));

  // Below a file no folder can be made, whoever runs the test.
  std::ofstream(dir.path() / "a-file") << "x";
  Store below_a_file(dir.path() / "a-file" / "norvane-acars", clock, sys);
  const auto problem = below_a_file.write_problem();
  ASSERT_TRUE(problem);
  EXPECT_NE(problem->find("a-file"), std::string::npos) << *problem;
  EXPECT_FALSE(below_a_file.save_flight(booking(3), "u", Json{{"phase", "cruise"}}));

  // A full disk fails the check too.
  test_hooks::set_write_fn([](int, const void*, std::size_t) -> ssize_t {
    errno = ENOSPC;
    return -1;
  });
  // Results are kept in variables and the hook is reset before anything is asserted, so a failure
  // here cannot leave later writes in this process failing with ENOSPC.
  const auto full = store.write_problem();
  const bool saved = store.save_flight(booking(3), "u", Json{{"phase", "descent"}});
  test_hooks::set_write_fn({});
  EXPECT_TRUE(full);
  EXPECT_FALSE(saved);
  // The failed save left the earlier record whole: the phase is still cruise, not descent, so a
  // new record replaces the old one only once it is fully written.
  EXPECT_EQ((*store.load_flight())["tracker"]["phase"], "cruise");
}

TEST_F(StoreTest, InflightStateAgesOutAfterADay) {
  Store store = make();
  Json tracker = {{"phase", "cruise"}};
  // The backlog is a list of pairs, each a time and the values to go with it.
  Json backlog = Json::array({Json::array({1765781990.5, {{"lat", 1}}})});
  store.save_flight(booking(3), "u", tracker, backlog);
  EXPECT_EQ(slurp(store.inflight_path()).substr(0, 14), kStoreMagic);
  EXPECT_EQ(mode_of(store.inflight_path()), 0600u);
  auto loaded = store.load_flight();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ((*loaded)["tracker"], tracker);
  EXPECT_EQ((*loaded)["backlog"], backlog);
  EXPECT_EQ((*loaded)["saved_at"], clock->wall());
  // The limit is inclusive: at exactly 86400 seconds the flight still loads, and one second later
  // it does not. Loading an expired flight also deletes its file.
  clock->set_wall(1765782000.0 + 86400);
  EXPECT_TRUE(store.load_flight().has_value());
  clock->set_wall(1765782000.0 + 86401);
  EXPECT_FALSE(store.load_flight().has_value());
  EXPECT_FALSE(fs::exists(store.inflight_path()));
  store.save_flight(booking(3), "u", tracker);
  store.clear_flight();
  EXPECT_FALSE(fs::exists(store.inflight_path()));
}

// A tracker with events and track points, texts beyond ASCII among them.
std::unique_ptr<tracking::FlightTracker> tracked_flight() {
  // A fixed clock keeps the tracker's state identical between runs and between the original and
  // the rebuilt tracker.
  const auto clock = [] { return 1765782000.0; };
  tracking::FlightTracker tr(clock);
  Json track = Json::array();
  for (int i = 0; i < 40; ++i) {
    // The texts alternate so that a degree sign, quotes and a line break all have to be escaped
    // the same way by both writers.
    tr.log("check", i % 2 ? "Bank 31\u00b0 \"beyond\" the limit\n" : "Squawk 2000",
           1765780000.0 + i);
    // Several values are easy to write differently: negative zero, null, a tiny exponent, and 0.0
    // beside the integer 0. A direct writer that treats one of them otherwise than the Json writer
    // fails the comparison.
    track.push_back({{"at", "2026-05-01T10:00:00Z"},
                     {"lat", 50.0 + i * 1e-5},
                     {"lon", -0.0},
                     {"altitude_ft", 35000},
                     {"groundspeed_kt", 460},
                     {"vs_fpm", nullptr},
                     {"ias_kt", 270},
                     {"fuel_kg", 20000 - i},
                     {"phase", "cruise"},
                     {"pitch", 2.5},
                     {"bank", 1e-7},
                     {"flaps", 0.0},
                     {"gear", 0},
                     {"agl_ft", 34000},
                     {"heading", 135}});
  }
  // The track is placed in the saved state and the tracker rebuilt from it, which gives 40 points
  // without flying them through the tracker.
  Json state = tr.to_state();
  state["track"] = std::move(track);
  return tracking::FlightTracker::from_state(state, clock);
}

// The saved flight's text from the tracker's copy is the text of the record save_flight builds.
TEST(StoreHelpers, FlightRecordTextIsTheRecordsText) {
  const auto tr = tracked_flight();
  Json b = booking(5);
  b["flight_number"] = "NV\u00c5 5";
  const tracking::Booking with_unicode(b);
  // The second backlog is text and not a list, so the direct writer must also reproduce a value of
  // an unexpected kind.
  for (const Json& backlog :
       {Json::array({Json::array({1765781990.5, {{"lat", 1}}})}), Json("not a list")}) {
    // Both the store's own form and the default one are compared, since layout and escaping can
    // depend on the options.
    for (const DumpOptions& form : {kStoreTextForm, DumpOptions{}}) {
      const std::string direct =
          flight_record_text(with_unicode, "https://crew.example", 1765782000.25,
                             tracking::StateTable::take(*tr), backlog, form);
      EXPECT_EQ(direct, to_text(flight_record(with_unicode, "https://crew.example", 1765782000.25,
                                              tr->to_state(), backlog),
                                form));
    }
  }
}

// Both ways of saving the flight leave a file that reads back the same, sealed or plain.
TEST_F(StoreTest, FlightSavedFromTheTrackersCopyIsTheSameFile) {
  const auto tr = tracked_flight();
  const Json backlog = Json::array({Json::array({1765781990.5, {{"lat", 1}}})});
  for (const bool keyed : {true, false}) {
    const fs::path base = dir.path() / (keyed ? "sealed" : "plain");
    fs::create_directories(base);
    if (!keyed) spit(base / ".seal", std::string(31, 's'));  // damaged: no key can be had
    Store store(base, clock, sys);
    ASSERT_EQ(store.seal_key().has_value(), keyed);
    ASSERT_TRUE(store.save_flight(tracking::Booking(booking(3)), "u", tr->to_state(), backlog));
    // Read before the second save, which writes to the same path and would replace these bytes.
    const std::string by_record = slurp(store.inflight_path());
    const auto loaded = store.load_flight();
    ASSERT_TRUE(store.save_flight_state(tracking::Booking(booking(3)), "u",
                                        tracking::StateTable::take(*tr), backlog));
    const std::string by_copy = slurp(store.inflight_path());
    EXPECT_EQ(by_copy.substr(0, 14) == kStoreMagic, keyed);
    // A sealed file differs in its nonce only; a plain one is the same bytes.
    if (!keyed) {
      EXPECT_EQ(by_copy, by_record);
    }
    ASSERT_TRUE(loaded);
    // With a key the bytes cannot be compared, so equality of the loaded records is what shows
    // that both ways saved the same flight.
    EXPECT_EQ(store.load_flight(), loaded);
    EXPECT_EQ(to_text((*loaded)["tracker"]), to_text(tr->to_state()));
  }
}

// Stands in for the crew centre with scripted answers. Each filing takes the next answer by the
// number of reports already filed, so a test that flushes twice must clear filed before giving new
// answers. A filing beyond the script throws from at().
struct FakeFiler : PirepFiler {
  std::vector<std::function<Json(const Json&)>> answers;  // per filing call, in order
  std::vector<Json> filed;                                // what went out, after `on_wire`
  // What the client does to a PIREP on its way out (the size budget, say).
  std::function<Json(const Json&)> on_wire = [](const Json& p) { return p; };
  // The crew centre's PilotInfo: memberships with the airline's slug and the pilot's id there.
  Json me_record =
      Json{{"pilot_id", "X1"},
           {"memberships",
            Json::array({Json{{"airline", {{"slug", "nva"}, {"icao", "NVA"}}}, {"pilot_id", 9}}})}};
  int me_calls = 0;
  std::function<std::optional<Json>()> support = [] { return std::nullopt; };
  bool same_server(std::string_view url) const override { return url == "https://crew.example"; }
  Json file_pirep(const tracking::BookingId&, const Json& p, Json* sent) override {
    filed.push_back(on_wire(p));
    // Set before the answer runs, because the answer may throw and the repair then needs the copy
    // that went out. For the same reason a failed filing still counts in filed.
    if (sent) *sent = filed.back();
    auto f = answers.at(filed.size() - 1);
    return f(filed.back());
  }
  Pilot me() override {
    // Counted so that tests can check that the pilot is asked for once per flush and not once per
    // unknown booking.
    ++me_calls;
    return Pilot(me_record);
  }
  std::optional<Json> support_key() override { return support(); }
};

std::function<Json(const Json&)> ok(int id) {
  return [id](const Json&) { return Json{{"id", id}, {"status", "accepted"}, {"points", 10}}; };
}
// The default body has a "detail", which makes 400, 404 and 422 final refusals. Pass nullptr to
// test a status that comes without a body.
std::function<Json(const Json&)> fail(int status, const Json& data = Json{{"detail", "bad"}}) {
  return [status, data](const Json&) -> Json {
    throw ApiError(status, "refused " + std::to_string(status), data);
  };
}
std::function<Json(const Json&)> offline() {
  return [](const Json&) -> Json { throw ConnectionFailure("network down", ENETUNREACH); };
}

// The store is built from the base class's clock, folder and system, which are ready before this
// class's own members.
class FlushTest : public StoreTest {
 protected:
  void queue(int n, const std::string& url = "https://crew.example",
             const std::string& slug = "nva") {
    fs::path p = store.queue_pirep(booking(n, slug), url, pirep(n));
    // One second per booking number makes filing order follow the numbers, however quickly the
    // files were written.
    set_mtime(p, 1700000000 + n);
  }
  FlushReport run() {
    return store.flush(filer, cleaning, [this](const std::string& l) { log.push_back(l); });
  }
  Store store = make();
  FakeFiler filer;
  // Reports pass through unchanged and there is no repair; tests that need one set cleaning.repair
  // before calling run().
  PirepCleaning cleaning{[](const Json& p) { return p; }, nullptr};
  std::vector<std::string> log;
};

TEST_F(FlushTest, FilesInOrderAndDeletesOnlyAccepted) {
  queue(1);
  queue(2, "https://elsewhere.example");
  queue(3);
  // Two answers for three entries: booking 2 belongs to another server, so it is never offered to
  // this one and simply waits.
  filer.answers = {ok(101), ok(103)};
  FlushReport r = run();
  ASSERT_EQ(r.sent.size(), 2u);
  EXPECT_EQ(r.sent[0].first.record["booking_id"], 1);
  EXPECT_EQ(r.sent[1].second["id"], 103);
  EXPECT_EQ(r.waiting, 1);
  EXPECT_EQ(store.pending().size(), 1u);
  EXPECT_EQ(log[0], "Saved PIREP for NVA1 (EFHK\u2192ESSA) filed: accepted, 10 points.");
}

TEST_F(FlushTest, TheFiledLineShowsTheAnswersValuesAsThePilotReadsThem) {
  const struct {
    Json answer;
    std::string shown;
  } cases[] = {
      {Json{{"status", "accepted"}, {"points", 12.5}}, "accepted, 12.5 points."},
      {Json{{"status", "Zürich"}, {"points", "7"}}, "Zürich, 7 points."},
      {Json{{"status", nullptr}, {"points", true}}, ", true points."},
      {Json{{"id", 1}}, ",  points."},
      {Json("not a record"), ",  points."},
  };
  for (const auto& c : cases) {
    // The accepted entry was deleted in the previous round, so booking 1 is queued afresh for each
    // answer.
    queue(1);
    filer.answers = {[&c](const Json&) { return c.answer; }};
    filer.filed.clear();
    log.clear();
    run();
    ASSERT_EQ(log.size(), 1u) << c.answer.dump();
    EXPECT_EQ(log[0], "Saved PIREP for NVA1 (EFHK\u2192ESSA) filed: " + c.shown) << c.answer.dump();
  }
}

TEST_F(FlushTest, NetworkErrorLeavesEverythingWaiting) {
  queue(1);
  queue(2);
  queue(3);
  // A single answer is enough, since a lost connection ends the flush. Bookings 2 and 3 are not
  // tried, yet all three count as waiting.
  filer.answers = {offline()};
  FlushReport r = run();
  EXPECT_EQ(r.waiting, 3);
  EXPECT_EQ(filer.filed.size(), 1u);
  EXPECT_EQ(store.pending().size(), 3u);
}

TEST_F(FlushTest, ServerErrorSkipsOneEntry) {
  queue(1);
  queue(2);
  queue(3);
  // A server error concerns only its own entry: booking 2 stays and booking 3 is still filed,
  // unlike after a network failure.
  filer.answers = {ok(1), fail(500), ok(3)};
  FlushReport r = run();
  EXPECT_EQ(r.sent.size(), 2u);
  EXPECT_EQ(r.waiting, 1);
  ASSERT_EQ(store.pending().size(), 1u);
  EXPECT_EQ(store.pending()[0].record["booking_id"], 2);
}

TEST_F(FlushTest, RefusalsMoveToFailedAndRetryableStatusesWait) {
  queue(1);
  queue(2);
  // 413 is final even without a body, so booking 1 moves to the failed folder; 429 asks for a
  // later try, so booking 2 stays in the outbox.
  filer.answers = {fail(413, nullptr), fail(429)};
  FlushReport r = run();
  ASSERT_EQ(r.refused.size(), 1u);
  EXPECT_EQ(r.refused[0].path, store.failed_dir() / "1.json");
  EXPECT_EQ(r.refused[0].record["refused"], "refused 413");
  EXPECT_EQ(r.waiting, 1);
  EXPECT_EQ(log.back(),
            "The crew centre refused the saved PIREP for NVA1 (EFHK\u2192ESSA): refused 413");
  // The same booking refused again later: both refused copies are kept.
  queue(1);
  filer.filed.clear();
  filer.answers = {fail(400), fail(429)};
  run();
  EXPECT_EQ(store.failed().size(), 2u);
  EXPECT_EQ(store.pending().size(), 1u);
}

TEST_F(FlushTest, RepairAfter422AndPilotCheckOn404) {
  queue(1);
  queue(2, "https://crew.example", "other-airline");
  queue(3);
  cleaning.repair = [](const Json& p, const ApiError&) -> std::optional<Json> {
    Json mended = p;
    mended.erase("notes");
    return mended;
  };
  // Booking 1 takes the first two answers, a 422 and then success for the mended report. Bookings
  // 2 and 3 each get a 404, but only booking 3 has the pilot's own pair, nva and 9, so only it is
  // refused.
  filer.answers = {fail(422), ok(1), fail(404), fail(404)};
  FlushReport r = run();
  ASSERT_EQ(r.sent.size(), 1u);
  EXPECT_FALSE(filer.filed[1].contains("notes"));
  EXPECT_EQ(r.waiting, 1);  // booking 2 belongs to another pilot account
  ASSERT_EQ(r.refused.size(), 1u);
  EXPECT_EQ(r.refused[0].record["booking_id"], 3);
  EXPECT_EQ(filer.me_calls, 1);
}

TEST_F(FlushTest, PilotPairsComeFromTheMemberships) {
  queue(1);
  queue(2, "https://crew.example", "other-airline");
  // The old shape of the record: an `airlines` list with slugs does not make a membership.
  filer.me_record["airlines"] = Json::array({Json{{"slug", "other-airline"}, {"pilot_id", 9}}});
  filer.answers = {fail(404), fail(404)};
  FlushReport r = run();
  // Booking 1 matches the nva membership and is refused. Booking 2 has the same pilot id under
  // another slug, so the id alone is not enough and it waits.
  ASSERT_EQ(r.refused.size(), 1u);
  EXPECT_EQ(r.refused[0].record["booking_id"], 1);
  EXPECT_EQ(r.waiting, 1);
  ASSERT_EQ(store.pending().size(), 1u);
  EXPECT_EQ(store.pending()[0].record["booking_id"], 2);
  EXPECT_EQ(filer.me_calls, 1);
}

TEST_F(FlushTest, RepairWorksOnTheCopyThatWasSent) {
  fs::path p = store.queue_pirep(booking(1), "https://crew.example",
                                 Json{{"track", Json::array({"a", "b", "c", "d"})}});
  set_mtime(p, 1700000001);
  // The client drops the first point on the way out; the crew centre names index 1 of what it got.
  filer.on_wire = [](const Json& pirep) {
    Json out = pirep;
    // The size check limits the drop to the first filing; the mended report goes out as it is.
    if (out["track"].size() == 4) out["track"].erase(Json::size_type{0});
    return out;
  };
  cleaning.repair = [](const Json& sent, const ApiError&) -> std::optional<Json> {
    Json mended = sent;
    mended["track"].erase(Json::size_type{1});
    return mended;
  };
  filer.answers = {fail(422), ok(1)};
  FlushReport r = run();
  ASSERT_EQ(r.sent.size(), 1u);
  ASSERT_EQ(filer.filed.size(), 2u);
  // The stored track a, b, c, d goes out as b, c, d, and removing index 1 of that leaves b, d. A
  // repair of the stored copy would have removed b and filed a, c, d.
  EXPECT_EQ(filer.filed[1]["track"], Json::array({"b", "d"}));
}

TEST_F(StoreTest, SupportKeyNeverThrowsAndMendsAnOversizedCache) {
  Store store = make();
  FakeFiler filer;
  const std::string key(32, 'k');
  filer.support = [&] { return Json{{"public", base64_encode(key)}}; };
  // A key is 32 bytes, so a cache of 100 cannot be one. The fetched key is returned and also
  // replaces the bad cache, as raw bytes and not as base64.
  spit(dir.path() / kSupportKeyName, std::string(100, 'x'));
  std::optional<std::string> got;
  EXPECT_NO_THROW(got = store.support_public(&filer));
  EXPECT_EQ(got, key);
  EXPECT_EQ(slurp(dir.path() / kSupportKeyName), key);

  // Without an answer, an unreadable cache gives nothing rather than an error.
  Store other(dir.path() / "other", clock, sys);
  // A folder in the cache's place makes reading it as a file fail, whoever runs the test.
  fs::create_directories(dir.path() / "other" / kSupportKeyName);
  FakeFiler silent;
  EXPECT_NO_THROW(got = other.support_public(&silent));
  EXPECT_FALSE(got.has_value());
}

TEST_F(StoreTest, SupportKeyRequestDoesNotHoldTheStore) {
  Store store = make();
  FakeFiler filer;
  bool served_meanwhile = false;
  // Kept past the call: a thread still waiting for the store must not be joined under its lock.
  std::future<std::string> other;
  filer.support = [&]() -> std::optional<Json> {
    // Runs in the middle of support_public, from another thread. If the store's lock were held
    // during the request, this call could not finish and the wait would end after five seconds
    // with the flag false, not with a deadlock.
    other = std::async(std::launch::async, [&] { return store.keep_problem(); });
    served_meanwhile = other.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    return std::nullopt;
  };
  store.support_public(&filer);
  EXPECT_TRUE(served_meanwhile);
}

// Kills a writer at many points: every outbox file is whole, none reported is missing.
TEST(StoreFault, KilledWriterLosesNothingReported) {
  TempDir dir;
  auto clock = std::make_shared<TestClock>(1765782000.0);
  std::set<int> reported;
  for (int round = 0; round < 40; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Round 2 starts at 2000001, for example. Distinct ids matter because a second report of one
    // booking would replace the first and hide a loss.
    const int first = round * 1000000 + 1;  // ids of one round never meet another's
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      Store store(dir.path(), clock, plain_system());
      // The child never leaves this loop by itself; it runs until it is killed or cannot report an
      // id.
      for (int id = first;; ++id) {
        store.save_flight(booking(id), "u", Json{{"phase", "cruise"}, {"n", id}});
        store.queue_pirep(booking(id), "u", pirep(id));
        // The id is sent only after queue_pirep has returned, so each id in the pipe stands for a
        // report that must survive. Leaving through _exit skips destructors, so the child does not
        // delete the temporary folder it shares with the parent.
        if (::write(fds[1], &id, sizeof id) != static_cast<ssize_t>(sizeof id)) ::_exit(3);
      }
    }
    ::close(fds[1]);
    // Kill after a few reported PIREPs plus a varying delay, so that the kill lands
    // at many points of the writes whatever the speed of the disk.
    int id = 0;
    // Rounds 0, 1 and 2 wait for that many ids, and round 3 starts again at none. The 20 second
    // limit on poll keeps a stuck child from hanging the test.
    for (int k = 0; k < round % 3; ++k) {
      struct pollfd p {
        fds[0], POLLIN, 0
      };
      if (::poll(&p, 1, 20000) <= 0 ||
          ::read(fds[0], &id, sizeof id) != static_cast<ssize_t>(sizeof id))
        break;
      reported.insert(id);
    }
    ::usleep(static_cast<useconds_t>((round * 7919) % 40000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Collects the ids that were sent but not yet read when the child died. The loop ends because
    // no process holds the write end any more.
    while (::read(fds[0], &id, sizeof id) == static_cast<ssize_t>(sizeof id)) {
      reported.insert(id);
    }
    ::close(fds[0]);
  }
  // Without this, a writer that never reported anything would let the loss check pass with nothing
  // to compare.
  ASSERT_FALSE(reported.empty());
  Store store(dir.path(), clock, plain_system());
  auto entries = store.pending();
  // Has to follow pending(), which does the reading; a half-written outbox file would show up in
  // this count.
  EXPECT_EQ(store.unreadable(), 0);
  std::set<int> present;
  for (const auto& e : entries) present.insert(e.record["booking_id"].get<int>());
  // Only one direction is checked: a report may be on disk without having been announced, when the
  // kill fell between the save and the write to the pipe.
  for (int id : reported) EXPECT_TRUE(present.count(id)) << "lost PIREP " << id;
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
    if (e.is_regular_file()) {
      // Covers temporary files left by killed writes too, so they must be closed to group and
      // others from the moment they are created.
      EXPECT_EQ(mode_of(e.path()) & 077u, 0u) << e.path();
    }
  }
  // The flight file is rewritten for each id, so kills land in its writes as well. If it exists it
  // must load whole.
  auto flight = store.load_flight();
  if (fs::exists(store.inflight_path())) {
    EXPECT_TRUE(flight.has_value());
  }
}

}  // namespace
}  // namespace acars::crewcentre
