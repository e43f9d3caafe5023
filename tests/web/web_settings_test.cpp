// The page's sound, voice and chat-presence settings through the bridge, over the program's own
// cabin, voice and presence (silent): each value shows in the settings block and is kept in the
// settings record, and each name's bad value is taken as its rule says or refused.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "acars/cabin/cabin_front.hpp"
#include "acars/cabin/voice_front.hpp"
#include "acars/panel/discord_status.hpp"
#include "tests/web/web_test_support.hpp"

namespace acars::web {
namespace {

using test::WebRig;

// A signed-in app whose cabin, voice and presence change their settings through its record.
struct PartsRig {
  PartsRig() {
    w.rig.settings({{"url", "https://127.0.0.1:9"}, {"key", "k"}});
    auto services = w.rig.services();
    const auto change = [this](const std::function<bool(base::AppSettings&)>& fn) {
      return w.app->cfg().update(fn);
    };
    services.make_cabin = [this, change](const flight::SettingsGetter& read,
                                         const flight::LogFn& log, const flight::SettingsSave&) {
      cabin =
          std::make_shared<cabin::PackCabin>(read, change, log, std::make_shared<cabin::Backend>(),
                                             nullptr, w.rig.dir.path() / "packs");
      return cabin;
    };
    services.make_voice = [change](const flight::SettingsGetter& read, const flight::SettingsSave&,
                                   const flight::LogFn& log) {
      auto speaker = std::make_shared<cabin::Speaker>(cabin::EngineSearch{}, 80, nullptr,
                                                      base::Platform::kOther, log);
      return std::make_shared<cabin::SpokenVoice>(read, change, speaker, log,
                                                  base::Platform::kOther);
    };
    services.make_discord = [change](const flight::SettingsGetter& read,
                                     const flight::SettingsSave&) {
      return std::make_shared<panel::DiscordPresence>(
          read, change,
          panel::DiscordPresence::Options{
              "1", [] { return std::unique_ptr<panel::StatusChannel>(); }, nullptr});
    };
    bridge.emplace(w.open(std::move(services)));
  }
  WebRig w;
  std::shared_ptr<cabin::PackCabin> cabin;
  std::optional<Bridge> bridge;
};

TEST(WebSettings, SoundVoiceAndPresenceSettingsRoundTripAndTheirBadValuesFollowTheirRules) {
  PartsRig r;
  struct Case {
    std::string name;
    Json value;
    // Where the settings block shows it, and what; or, with `refused`, what stays.
    std::string shown_at;
    Json shown;
    bool refused = false;
    // The cabin player's volume after it, when the case is about it.
    std::optional<int> player = std::nullopt;
  };
  // Each name with a value it takes and a bad one, the outcomes different, so a name that
  // changed nothing fails one of them.
  const std::vector<Case> cases = {
      {"sounds_on", "yes", "/sounds/on", true},
      {"sounds_on", 0, "/sounds/on", false},
      {"volume", 150, "/sounds/volume", 100},
      {"volume", -5, "/sounds/volume", 0},
      {"volume", 35, "/sounds/volume", 35},
      {"volume", "loud", "/sounds/volume", 35, true},
      {"volume_preview", 120, "/sounds/volume", 35, false, 100},
      {"volume_preview", 20, "/sounds/volume", 35, false, 20},
      {"volume_preview", "quiet", "/sounds/volume", 35, true, 20},
      {"sound_lang", "DE", "/sounds/lang", "de"},
      {"sound_lang", "deutsch", "/sounds/lang", ""},
      {"sound_chime", true, "/sounds/chime", true},
      {"sound_chime", "", "/sounds/chime", false},
      {"voice_on", 1, "/voice/on", true},
      {"voice_on", Json::array(), "/voice/on", false},
      {"voice_captain", true, "/voice/captain", true},
      {"voice_captain", nullptr, "/voice/captain", false},
      {"voice_weather_chime", "on", "/voice/weather_chime", true},
      {"voice_weather_chime", 0.0, "/voice/weather_chime", false},
      {"voice_volume", 101, "/voice/volume", 100},
      {"voice_volume", 40, "/voice/volume", 40},
      {"voice_volume", true, "/voice/volume", 40, true},
      {"voice_volume", 12.5, "/voice/volume", 40, true},
      {"discord_status", "", "/discord", false},
      {"discord_status", 2, "/discord", true},
  };
  for (const Case& c : cases) {
    const Json answer = r.bridge->run("set_setting", Json::array({c.name, c.value}));
    if (c.refused) {
      EXPECT_EQ(answer["ok"], false) << c.name << " " << c.value;
      EXPECT_TRUE(answer["error"].get<std::string>().starts_with("WrongType: ")) << answer;
    } else {
      EXPECT_EQ(answer, (Json{{"ok", true}})) << c.name << " " << c.value;
    }
    const Json block = r.bridge->run("state", Json::array())["settings"];
    EXPECT_EQ(block.at(Json::json_pointer(c.shown_at)), c.shown) << c.name << " " << c.value;
    if (c.player) {
      EXPECT_EQ(r.cabin->player().volume(), *c.player) << c.name << " " << c.value;
    }
  }
  // The record keeps what the block showed; the preview was never saved.
  const Json saved = r.w.rig.saved();
  EXPECT_EQ(saved["sounds"]["volume"], 35);
  EXPECT_EQ(saved["sounds"]["on"], false);
  EXPECT_EQ(saved["voice"]["volume"], 40);
  EXPECT_EQ(saved["voice"]["captain"], false);
  EXPECT_EQ(saved["discord_status"], true);
}

}  // namespace
}  // namespace acars::web
