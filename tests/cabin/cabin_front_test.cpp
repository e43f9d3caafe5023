/*
 * Follows a cabin sound pack from the block in a booking, through download, to the announcements
 * played in a flight. PackSync supplies a scripted server, a fake clock, a log and a temporary
 * folder; CabinFront adds a settings record in memory and a back-end that notes plays instead of
 * making sound. The order of calls matters: sync puts a pack on disk, prepare_flight fixes what
 * the flight will use, and on_cue works from that. Plays may arrive after the call that caused
 * them, so the tests wait for the recorder before they count.
 */
#include "acars/cabin/cabin_front.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <fstream>

#include "acars/cabin/chime.hpp"
#include "acars/common/crypto.hpp"
#include "acars/common/files.hpp"
#include "acars/common/text.hpp"
#include "acars/tracking/tracker.hpp"
#include "tests/crewcentre/devcrew_fixture.hpp"
#include "tests/crewcentre/key_test_support.hpp"

namespace acars::cabin {
namespace {

namespace fs = std::filesystem;
using crewcentre::test::TempDir;
using V = std::vector<std::string>;

// The second airline's slug has capitals and a space and is there to be passed over. The tests
// rely only on nva and its name.
const Json kPilot = Json::parse(R"({"memberships": [
  {"airline": {"slug": "nva", "icao": "NVA", "name": "Norvane Air"}},
  {"airline": {"slug": "Bad Slug", "name": "Ignored"}}]})");

// A pack archive with a boarding announcement (the chime as its recording).
std::string pack_archive(const fs::path& out) {
  // The two cues differ on purpose. Boarding has a caption and no delay, while doors_closed has a
  // delay of 5 and no caption, so later tests can check the delay table and the caption made from
  // the cue's name.
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"manifest.json",
       R"({"format": 1, "name": "Test air", "languages": ["en"], "cues": [
          {"cue": "boarding", "files": {"en": ["boarding.wav"]}, "text": {"en": "Welcome aboard"}},
          {"cue": "doors_closed", "files": {"en": ["doors.wav"]}, "delay": 5}]})"},
      {"boarding.wav", chime::wav_bytes()},
      {"doors.wav", chime::wav_bytes()}};
  int err = 0;
  zip_t* z = zip_open(out.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  EXPECT_NE(z, nullptr);
  for (const auto& [name, data] : entries) {
    // The final 0 tells libzip not to free the buffer, and it does not copy it either. The bytes
    // are read only in zip_close, so entries must live until then.
    zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
    zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE);
  }
  // Nothing is complete on disk before this call, so the file can only be read back after it.
  EXPECT_EQ(zip_close(z), 0);
  return read_text(out);
}

// Size and digest are computed from the given bytes, so a block made from the served archive
// matches its download. The id 7 and version 3 are also the ones in the path that serve scripts.
Json block_of_bytes(const std::string& bytes, int version = 3) {
  return {{"id", 7},
          {"version", version},
          {"size", bytes.size()},
          {"sha256", hex_encode(sha256(bytes))},
          {"name", "Test air"}};
}

// A null block is stored as a key holding null. A booking without the key needs an erase
// afterwards, as one test below does.
Json booking_with(const Json& block) {
  Json b = Json::parse(R"({"id": 1, "airline": {"slug": "nva", "icao": "NVA"},
                          "aircraft": {"type": "A320"}})");
  b["sound_pack_v4"] = block;
  return b;
}

// Gives each test its own folder, clock and log. The log callback captures the fixture, so the
// packs built with it have to be gone before the fixture is.
class PackSync : public crewcentre::test::CrewTest {
 protected:
  TempDir dir;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::mutex mu;
  V logs;
  SoundPacks::Log log = [this](const std::string& l) {
    std::lock_guard lock(mu);
    logs.push_back(l);
  };
  V logged() {
    std::lock_guard lock(mu);
    return logs;
  }
  // Returns the archive's bytes so that the caller can build a block whose size and digest agree
  // with what the server sends.
  std::string serve() {
    const std::string bytes = pack_archive(dir.path() / "served.zip");
    crew().script({{"path", "/api/v1/acars/sound-pack/7/3"}}, {{"body_b64", base64_encode(bytes)}},
                  -1);
    return bytes;
  }
  // Counts by path prefix, so requests for any pack and version are included and other traffic is
  // not.
  std::size_t pack_requests() {
    std::size_t n = 0;
    for (const auto& r : crew().requests())
      if (r.value("path", "").starts_with("/api/v1/acars/sound-pack/")) ++n;
    return n;
  }
};

TEST_F(PackSync, ABookedPackIsFetchedShownReadyAndRememberedAsTheLastAirline) {
  const std::string bytes = serve();
  SoundPacks packs(log, clock, dir.path() / "packs");
  int changes = 0;
  // Set before sync, because the first change is reported while the download is still under way.
  packs.set_on_change([&] { ++changes; });
  auto c = client();
  const Json block = block_of_bytes(bytes);
  packs.sync(*c, kPilot, booking_with(block));

  ASSERT_TRUE(packs.status_of("nva"));
  const std::string ready =
      "Test air, version 3, " + std::to_string(bytes.size() / 1024) + " KB, ready";
  EXPECT_EQ(packs.status_of("nva")->str(), ready);
  EXPECT_EQ(packs.lines(), (V{"Using the sound pack of Norvane Air.", "Norvane Air: " + ready}));
  EXPECT_EQ(logged(), V{"Cabin sound pack for Norvane Air downloaded (" + ready + ")."});
  EXPECT_EQ(changes, 2) << "downloading, then the end of the sync";
  ASSERT_TRUE(packs.in_use());
  EXPECT_EQ(packs.in_use()->languages(), V{"en"});

  const Json last = Json::parse(read_text(dir.path() / "packs" / "last-airline.json"));
  EXPECT_EQ(last["slug"], "nva");
  EXPECT_FALSE(last["pack"].contains("url")) << "the link is never stored";
  EXPECT_EQ(last["pack"]["sha256"], block["sha256"]);

  // Signed out, nothing booked: the last booked airline's pack, without a download.
  SoundPacks later(log, clock, dir.path() / "packs");
  const auto asked = pack_requests();
  later.sync(*c, Json::object(), Json());
  EXPECT_EQ(pack_requests(), asked);
  // The empty pilot record has no membership to take a name from, so the line shows the slug nva
  // where it said Norvane Air before.
  EXPECT_EQ(later.in_use_line(), "Using the sound pack of nva, your last booked airline.");
  EXPECT_EQ(later.status_of("nva")->str(), ready);
}

TEST_F(PackSync, FailuresWaitSixHundredSecondsAndAreLoggedOnce) {
  SoundPacks packs(log, clock, dir.path() / "packs");
  auto c = client();
  crew().script({{"path", "/api/v1/acars/sound-pack/7/3"}}, {{"status", 500}}, -1);
  const Json block = block_of_bytes(std::string(5000, 'x'));
  packs.sync(*c, kPilot, booking_with(block));
  ASSERT_TRUE(packs.status_of("nva"));
  EXPECT_TRUE(packs.status_of("nva")->str().starts_with("Download failed: "))
      << packs.status_of("nva")->str();
  // text() gives the message with its placeholder and str() the finished sentence, so the two must
  // be compared separately.
  EXPECT_EQ(packs.status_of("nva")->text(), "Download failed: {reason}");
  ASSERT_EQ(logged().size(), 1u);
  EXPECT_TRUE(logged()[0].ends_with("). Flights go on without it.")) << logged()[0];
  const auto asked = pack_requests();
  // One sync may send more than one request, so only a minimum is fixed. The later checks compare
  // with this count and not with a number written here.
  EXPECT_GE(asked, 1u);

  clock->advance(60);
  packs.sync(*c, kPilot, booking_with(block));
  EXPECT_EQ(pack_requests(), asked) << "not tried again within 600 s";
  // 60 and 541 make 601 seconds since the failure, just past the wait of 600.
  clock->advance(541);
  packs.sync(*c, kPilot, booking_with(block));
  EXPECT_GT(pack_requests(), asked) << "tried again after 600 s";
  EXPECT_EQ(logged().size(), 1u) << "the same failure is logged once";
  EXPECT_EQ(packs.lines()[0], "No sound pack in use: none from Norvane Air on this computer.");
}

TEST_F(PackSync, AWebPageIsNotFetchedAgainButANewVersionIs) {
  int fetches = 0;
  // The fourth argument replaces the real fetch, so this test needs no server and can count the
  // attempts itself.
  SoundPacks packs(log, clock, dir.path() / "packs",
                   [&](crewcentre::CrewCentre&, std::string_view, const Json&,
                       const std::optional<fs::path>&) -> fs::path {
                     ++fetches;
                     throw WebPageNotFile(415, "the link opens a web page, not the file");
                   });
  auto c = client();
  Json block = block_of_bytes("abc");
  block["url"] = "https://drive.example/pack";
  packs.sync(*c, kPilot, booking_with(block));
  EXPECT_EQ(packs.status_of("nva")->str(),
            "Download failed: the link opens a web page, not the file");
  EXPECT_EQ(logged(), V{"Cabin sound pack for Norvane Air: The sound pack link opens a web page, "
                        "not the file; ask your airline's staff to check its sharing settings. "
                        "Flights go on without it."});
  // 7,200 seconds is twelve times the ordinary wait. If the block is still not fetched, the reason
  // is the kind of failure and not the clock.
  clock->advance(7200);
  packs.sync(*c, kPilot, booking_with(block));
  EXPECT_EQ(fetches, 1);
  packs.sync(*c, kPilot, booking_with(block_of_bytes("abcd", 4)));
  EXPECT_EQ(fetches, 2) << "a new version with a new digest is tried";
}

TEST_F(PackSync, TheReadyLineGivesKilobytesBelowOneMebibyteAndRoundedMegabytesAbove) {
  // Kilobytes are cut off, with 1 as the least: 700,000 / 1024 is 683.6 and shows 683, while 500
  // shows 1. The unit changes at exactly 1,048,576 bytes. 2,621,440 bytes are 2.5 MB and must show
  // as 2, so rounding halves up would fail.
  const std::pair<std::int64_t, std::string> cases[] = {
      {700'000, "683 KB"}, {12'900'000, "12 MB"}, {1'048'575, "1023 KB"},
      {1'048'576, "1 MB"}, {500, "1 KB"},         {2'621'440, "2 MB"}};
  auto c = client();
  for (const auto& [size, shown] : cases) {
    // Builds a minimal pack in place instead of downloading. The size shown comes from the block,
    // so no large file is needed to test the larger cases.
    SoundPacks packs(log, clock, dir.path() / "packs",
                     [](crewcentre::CrewCentre&, std::string_view slug, const Json& block,
                        const std::optional<fs::path>& base) {
                       const fs::path folder = soundpack::pack_path(slug, block, base);
                       fs::create_directories(folder);
                       // The stream is a temporary and closes at the end of this statement, so the
                       // manifest is complete on disk before the folder is returned.
                       std::ofstream(folder / "manifest.json") << R"({"format": 1, "cues": []})";
                       return folder;
                     });
    Json block = block_of_bytes("abc");
    block["size"] = size;
    packs.sync(*c, kPilot, booking_with(block));
    EXPECT_EQ(packs.status_of("nva")->str(), "Test air, version 3, " + shown + ", ready");
    // Slug, version and digest are the same in each round and only the size differs, so a folder
    // left behind could be taken for the next round's pack.
    fs::remove_all(dir.path() / "packs");
  }
}

TEST_F(PackSync, AnEmptyBlockClearsThePackAndForgetsTheLastAirline) {
  const std::string bytes = serve();
  SoundPacks packs(log, clock, dir.path() / "packs");
  auto c = client();
  packs.sync(*c, kPilot, booking_with(block_of_bytes(bytes)));
  ASSERT_TRUE(fs::exists(dir.path() / "packs" / "last-airline.json"));

  // No block key: the block learnt before stays.
  Json keyless = booking_with(nullptr);
  // A missing key and an empty object mean different things: the first says nothing about the
  // pack, the second says that the airline has none.
  keyless.erase("sound_pack_v4");
  packs.sync(*c, kPilot, keyless);
  EXPECT_TRUE(packs.in_use());

  packs.sync(*c, kPilot, booking_with(Json::object()));
  EXPECT_EQ(packs.status_of("nva")->str(), "No sound pack for this airline");
  EXPECT_FALSE(fs::exists(dir.path() / "packs" / "last-airline.json"));
  EXPECT_FALSE(packs.in_use());
}

TEST_F(PackSync, OnlyARegularLastAirlineFileIsRead) {
  const fs::path folder = dir.path() / "packs";
  fs::create_directories(folder);
  const Json good = {{"slug", "nva"}, {"pack", block_of_bytes("abc")}};
  auto c = client();
  // make creates the file in one particular form, and read tells whether sync should accept it.
  struct Case {
    std::string what;
    std::function<void(const fs::path&)> make;
    bool read;
  };
  // Several refused files hold valid content, so only the property under test can cause the
  // refusal: the large one is good JSON followed by spaces, and the link leads to a good file.
  // Opening a FIFO for reading normally blocks until a writer comes, so a reader that does not
  // check the file's kind could hang here.
  const Case cases[] = {
      {"a regular file", [&](const fs::path& f) { std::ofstream(f) << good.dump(); }, true},
      {"too large",
       [&](const fs::path& f) { std::ofstream(f) << good.dump() << std::string(4096, ' '); },
       false},
      {"a link",
       [&](const fs::path& f) {
         std::ofstream(folder / "real.json") << good.dump();
         fs::create_symlink(folder / "real.json", f);
       },
       false},
      {"a FIFO", [&](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, false},
      {"not JSON", [&](const fs::path& f) { std::ofstream(f) << "{"; }, false},
      {"a bad slug",
       [&](const fs::path& f) {
         std::ofstream(f) << Json{{"slug", "A"}, {"pack", good["pack"]}}.dump();
       },
       false},
  };
  for (const auto& c2 : cases) {
    const fs::path file = folder / "last-airline.json";
    // Removes the entry itself and not a link's target. Otherwise the row after the link would
    // write through it into real.json, and the row after the FIFO would block on opening it.
    fs::remove(file);
    c2.make(file);
    SoundPacks packs(log, clock, folder);
    packs.sync(*c, Json::object(), Json());
    // With no pilot data and no booking, the file is the only source that can name nva, so having
    // a status at all shows that it was read.
    EXPECT_EQ(packs.status_of("nva").has_value(), c2.read) << c2.what;
  }
}

Cue play(std::string name) {
  Cue c;
  c.name = std::move(name);
  return c;
}

// A back-end that records what it plays and returns at once.
class Recorder final : public Backend {
 public:
  void play(const fs::path& file, int volume, StopFlag&) override {
    std::lock_guard lock(mu);
    // Keeps only the file name, since the temporary folder differs from run to run.
    plays.emplace_back(file.filename().string(), volume);
  }
  // Hands out a copy made under the lock, so the caller can inspect it while further plays are
  // recorded.
  std::vector<std::pair<std::string, int>> seen() {
    std::lock_guard lock(mu);
    return plays;
  }

 private:
  std::mutex mu;
  std::vector<std::pair<std::string, int>> plays;
};

// Adds a player's side to the pack tests. An empty record stands for being signed out.
class CabinFront : public PackSync {
 protected:
  // The chime is off so that the recorder sees announcements only. With it on, the counts and the
  // first file name checked below could not be relied on.
  std::optional<base::AppSettings> record =
      base::AppSettings(Json::parse(R"({"key": "k", "sounds": {"chime": false}})"));
  int saves = 0;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::unique_ptr<PackCabin> make() {
    // The two callbacks imitate the settings store: reading gives a copy of the record, and
    // updating returns false when there is none and counts a save only if the change reports a
    // write.
    return std::make_unique<PackCabin>([this] { return record; },
                                       [this](const std::function<bool(base::AppSettings&)>& fn) {
                                         if (!record) return false;
                                         if (fn(*record)) ++saves;
                                         return true;
                                       },
                                       log, recorder, clock, dir.path() / "packs");
  }
  // Polls every 5 ms for up to 2,000 rounds, about ten seconds, and stops as soon as n plays are
  // there. It does not prove that no more will follow.
  bool played(std::size_t n) {
    for (int i = 0; i < 2000 && recorder->seen().size() < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return recorder->seen().size() >= n;
  }
};

TEST_F(CabinFront, AFlightPlaysItsPacksCuesUnlessMutedAndTellsOnce) {
  const std::string bytes = serve();
  auto cabin = make();
  auto c = client();
  const Json booking = booking_with(block_of_bytes(bytes));

  // A flight started while the pack is not yet on disk has no announcements.
  EXPECT_EQ(cabin->prepare_flight(&booking), CueDelays{});
  // The pack arrives only after the flight was prepared. The flight must stay without it, so the
  // cue below adds nothing to the one log line from the download.
  cabin->packs().sync(*c, kPilot, booking);
  tracking::FlightTracker tracker;
  cabin->on_cue(play("boarding"), tracker);
  EXPECT_EQ(logged().size(), 1u) << "no pack for this flight: not even the caption";

  // The next flight has them.
  EXPECT_EQ(cabin->prepare_flight(&booking), (CueDelays{{"doors_closed", 5}}));
  EXPECT_TRUE(record->sounds().told);
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(cabin->prepare_flight(&booking), (CueDelays{{"doors_closed", 5}}));
  EXPECT_EQ(saves, 1) << "the notice is given once";

  cabin->on_cue(play("boarding"), tracker);
  ASSERT_TRUE(played(1));
  EXPECT_EQ(recorder->seen()[0].first, "boarding.wav");
  EXPECT_EQ(logged().back(), "Cabin: Welcome aboard");
  EXPECT_EQ(tracker.events_from(0).back().text, "Cabin announcement: boarding");

  cabin->mute(true);
  // Taken after muting, so that any event added by the muted cue shows as a difference.
  const auto events = tracker.event_count();
  cabin->on_cue(play("doors_closed"), tracker);
  EXPECT_EQ(logged().back(), "Cabin: Doors closed") << "captions are logged while muted";
  EXPECT_EQ(tracker.event_count(), events) << "no cabin event while muted";
  cabin->prepare_flight(&booking);
  EXPECT_FALSE(cabin->muted()) << "a flight start clears the mute";

  EXPECT_EQ(cabin->test(), "Playing the boarding announcement of Test air.");
  ASSERT_TRUE(played(2));
  // One boarding cue and one test play make two. Waiting for the second first matters, because a
  // doors recording queued earlier would have been played by then.
  EXPECT_EQ(recorder->seen().size(), 2u) << "the muted cue was never queued";

  record.reset();
  // The update callback refuses without a record, so the volume of 10 is not kept and the defaults
  // come back.
  EXPECT_EQ(cabin->change(Json{{"volume", 10}}), SoundSettings{}) << "signed out: the defaults";
}

TEST_F(CabinFront, SettingsChangesReachThePlayerAndTheRecord) {
  auto cabin = make();
  // The record has the chime off, so the player is given no folder for it until the change below
  // turns it on.
  EXPECT_EQ(cabin->player().chime_dir(), std::nullopt);
  // One change has to reach three places, each checked below: the returned settings, the stored
  // record and the running player. Both fields go in together and cost a single save.
  const SoundSettings now = cabin->change(Json{{"volume", 35}, {"chime", true}});
  EXPECT_EQ(now.volume, 35);
  EXPECT_EQ(record->sounds().volume, 35);
  EXPECT_EQ(cabin->player().volume(), 35);
  EXPECT_EQ(cabin->player().chime_dir(), dir.path() / "packs" / ".chime");
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(cabin->test(), "No sound pack on this computer yet.");
}

}  // namespace
}  // namespace acars::cabin
