// A demo flight through the headless front end with the real cabin front, pack sync and panel
// server: the pack of the booked airline comes from the development crew centre, the cues the
// scheduler releases reach the player, and the panel server tells the flight while it flies.
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "acars/cabin/cabin_front.hpp"
#include "acars/cabin/chime.hpp"
#include "acars/common/crypto.hpp"
#include "acars/common/files.hpp"
#include "tests/crewcentre/devcrew_fixture.hpp"
#include "tests/flight/headless_controller.hpp"
#include "tests/panel/http_client.hpp"

namespace acars::flight::test {
namespace {

using crewcentre::test::devcrew;
using crewcentre::test::test_identity;

// Notes every recording the player is given and returns at once.
class NotedPlays final : public cabin::Backend {
 public:
  void play(const fs::path& file, int, StopFlag&) override {
    std::lock_guard lock(mu);
    files.push_back(file.filename().string());
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mu);
    return files;
  }

 private:
  std::mutex mu;
  std::vector<std::string> files;
};

// A pack whose every cue plays the chime under the cue's own name.
std::string cabin_pack_bytes(const fs::path& out) {
  Json cues = Json::array();
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& rule : cabin::kCaptions) {
    const std::string name(rule.cue);
    cues.push_back({{"cue", name}, {"files", {{"en", {name + ".wav"}}}}});
    entries.emplace_back(name + ".wav", cabin::chime::wav_bytes());
  }
  entries.emplace_back("manifest.json",
                       Json{{"format", 1}, {"name", "Norvane cabin"}, {"cues", cues}}.dump());
  int err = 0;
  zip_t* z = zip_open(out.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  for (const auto& [name, data] : entries)
    zip_file_add(z, name.c_str(), zip_source_buffer(z, data.data(), data.size(), 0),
                 ZIP_FL_OVERWRITE);
  zip_close(z);
  return read_text(out);
}

TEST(ControllerCabin, ADemoFlightPlaysThePacksAnnouncementsAndThePanelTellsTheFlight) {
  devcrew().reset();
  Rig rig;
  rig.settings(Json{{"url", devcrew().https_base()}, {"key", "dev-token"}});
  const std::string bytes = cabin_pack_bytes(rig.dir.path() / "served.zip");
  devcrew().script({{"path", "/api/v1/acars/sound-pack/7/3"}}, {{"body_b64", base64_encode(bytes)}},
                   -1);
  const Json block = {
      {"id", 7}, {"version", 3}, {"size", bytes.size()}, {"sha256", hex_encode(sha256(bytes))}};
  Json booking = Json::parse(R"({"id": 4711, "flight_number": "NVA123",
    "airline": {"slug": "nva", "name": "Norvane Air"},
    "departure": {"icao": "EDDF", "lat": 50.0333, "lon": 8.5706},
    "arrival": {"icao": "EDDK", "lat": 50.8659, "lon": 7.1427},
    "distance_nm": 75, "block_minutes": 24, "aircraft": {"type": "A320"}})");
  booking["sound_pack_v4"] = block;

  auto plays = std::make_shared<NotedPlays>();
  std::shared_ptr<cabin::PackCabin> cabin;
  auto feed = std::make_shared<panel::PanelFeed>(0);
  ControllerServices services = rig.services(test_identity());
  services.clock = SystemClock::shared();
  const fs::path packs = rig.dir.path() / "packs";
  services.make_cabin = [&](const SettingsGetter& getter, const LogFn& log, const SettingsSave&) {
    cabin = std::make_shared<cabin::PackCabin>(getter, nullptr, log, plays, nullptr, packs);
    return cabin;
  };
  services.make_feed = [feed] { return feed; };
  SimController c(std::move(services), {});
  ASSERT_TRUE(cabin);
  ASSERT_TRUE(feed->port());

  // The refresh's sync, as the controller starts it after loading the booking.
  auto client = std::make_shared<crewcentre::CrewCentre>(devcrew().https_base(), "dev-token",
                                                         test_identity(), 15);
  cabin->packs().sync(*client, Json::object(), booking);
  ASSERT_TRUE(cabin->packs().status_of("nva"));
  EXPECT_TRUE(cabin->packs().status_of("nva")->str().ends_with(", ready"))
      << cabin->packs().status_of("nva")->str();

  c.set_booking(booked(booking));
  ASSERT_TRUE(c.worker().start(sim::SimKind::kDemo));
  bool flying_seen = false;
  // Well inside the test's own time limit, so that a flight that never ends fails here with what
  // it logged instead of being cut off without a word.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  while (c.worker().tracking() && std::chrono::steady_clock::now() < until) {
    c.drain();
    const auto reply = panel::test::call(
        *feed->port(), panel::test::request("GET /status HTTP/1.0",
                                            {"Host: 127.0.0.1:" + std::to_string(*feed->port())}));
    if (reply.status == 200) {
      const Json status = Json::parse(reply.body);
      if (status.value("state", "") == "flying" && !status.value("phase", "").empty())
        flying_seen = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  c.drain();
  ASSERT_FALSE(c.worker().tracking())
      << "the flight did not end; it logged " << testing::PrintToString(c.texts<event::Log>());
  ASSERT_TRUE(c.worker().wait(10));
  c.drain();
  EXPECT_TRUE(flying_seen) << "the panel tells the flight while it flies";
  const auto after = panel::test::call(
      *feed->port(), panel::test::request("GET /status HTTP/1.0",
                                          {"Host: 127.0.0.1:" + std::to_string(*feed->port())}));
  EXPECT_EQ(Json::parse(after.body).value("state", ""), "idle");

  // Which announcements a slow machine hears depends on timing (block-off cuts the boarding
  // one short); that the pack's announcements reach the player in the flight's order does not.
  const auto seen = plays->seen();
  std::vector<std::string> announced;
  for (const auto& file : seen) {
    if (file.starts_with("chime")) continue;
    EXPECT_TRUE(std::ranges::any_of(
        cabin::kCaptions, [&](const auto& rule) { return file == std::string(rule.cue) + ".wav"; }))
        << file << " is not one of the pack's recordings";
    announced.push_back(file);
  }
  EXPECT_GE(std::set<std::string>(announced.begin(), announced.end()).size(), 5u)
      << testing::PrintToString(seen);
  const std::vector<std::string> order = {"safety.wav", "takeoff_seats.wav", "cruise.wav",
                                          "approach.wav", "gate.wav"};
  std::vector<std::string> in_order;
  for (const auto& file : announced)
    if (std::ranges::find(order, file) != order.end()) in_order.push_back(file);
  EXPECT_TRUE(std::ranges::is_sorted(in_order, {}, [&](const std::string& f) {
    return std::ranges::find(order, f) - order.begin();
  })) << testing::PrintToString(seen);
}

}  // namespace
}  // namespace acars::flight::test
