#include "acars/base/settings.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "acars/base/app.hpp"

namespace acars::base {
namespace {

TEST(SettingsKeys, KeptListMatchesTheKeyTable) {
  EXPECT_EQ(KEPT_KEYS.size(), 20u);
  for (const char* k : {"sim", "panel_hotkey", "text_size", "seen_version", "wizard_offers", "teach_pending",
                        "teach_progress", "was_on_asked", "gate_fault_live", "system_fault_live", "url", "key"}) {
    EXPECT_FALSE(is_kept_key(k)) << k;
  }
  const Json rec = {{"url", "u"}, {"key", "k"}, {"channel", "beta"}, {"sim", "msfs"}, {"manifest_seq", Json::object()}};
  EXPECT_EQ(kept_part(rec), (Json{{"channel", "beta"}, {"manifest_seq", Json::object()}}));
  EXPECT_EQ(kept_part(std::nullopt), Json::object());
  EXPECT_EQ(without_updater_keys(rec), (Json{{"url", "u"}, {"key", "k"}, {"channel", "beta"}, {"sim", "msfs"}}));
}

// Each reader: a good value, and a wrong-typed or unknown value that reads as the default.
TEST(SettingsReaders, TextChoices) {
  struct Case {
    std::string (*reader)(const Json&);
    const char* key;
    Json value;
    std::string expect;
  };
  const std::vector<Case> cases = {
      {settings::channel, "channel", "beta", "beta"},
      {settings::channel, "channel", "dev", "dev"},
      {settings::channel, "channel", "nightly", "stable"},
      {settings::channel, "channel", 3, "stable"},
      {settings::channel, "channel", nullptr, "stable"},
      {settings::sim, "sim", "xplane", "xplane"},
      {settings::sim, "sim", "demo", "auto"},
      {settings::sim, "sim", true, "auto"},
      {settings::url, "url", "https://a.example/", "https://a.example"},
      {settings::url, "url", "", std::string(DEFAULT_URL)},
      {settings::url, "url", 7, std::string(DEFAULT_URL)},
      {settings::installed_channel, "installed_channel", "beta", "beta"},
  };
  for (const auto& c : cases) {
    Json rec = Json::object();
    if (!c.value.is_null()) rec[c.key] = c.value;
    EXPECT_EQ(c.reader(rec), c.expect) << c.key << " = " << c.value.dump();
  }
  EXPECT_EQ(settings::installed_channel(Json{{"channel", "beta"}}), "beta");
  EXPECT_EQ(settings::url(Json::array()), std::string(DEFAULT_URL));
}

TEST(SettingsReaders, Flags) {
  using Reader = bool (*)(const Json&);
  const std::vector<std::pair<const char*, Reader>> flags = {
      {"error_reports", settings::error_reports}, {"stream_overlay", settings::stream_overlay},
      {"gate_faults", settings::gate_faults},     {"system_faults", settings::system_faults},
      {"tod_pause", settings::tod_pause},         {"phone_pause", settings::phone_pause},
      {"voice_told", settings::voice_told},       {"discord_status", settings::discord_status},
      {"store_offer_seen", settings::store_offer_seen}};
  for (const auto& [key, reader] : flags) {
    EXPECT_FALSE(reader(Json::object())) << key;
    EXPECT_TRUE(reader(Json{{key, true}})) << key;
    EXPECT_FALSE(reader(Json{{key, 1}})) << key << ": a number is not a flag";
    EXPECT_FALSE(reader(Json{{key, "true"}})) << key;
  }
}

TEST(SettingsReaders, OptionalTexts) {
  EXPECT_EQ(settings::panel_hotkey(Json{{"panel_hotkey", "ctrl+shift+f12"}}), "ctrl+shift+f12");
  EXPECT_EQ(settings::panel_hotkey(Json{{"panel_hotkey", "alt+f4"}}), std::nullopt);
  EXPECT_EQ(settings::lang(Json{{"lang", "fi"}}), "fi");
  EXPECT_EQ(settings::lang(Json{{"lang", 1}}), std::nullopt);
  EXPECT_EQ(settings::key(Json{{"key", ""}}), std::nullopt);
  EXPECT_EQ(settings::text_scale(Json{{"text_size", "large"}}), 1.15);
  EXPECT_EQ(settings::text_scale(Json{{"text_size", "larger"}}), 1.3);
  EXPECT_EQ(settings::text_scale(Json{{"text_size", "huge"}}), 1.0);
  EXPECT_EQ(settings::declined_keys(Json{{"declined_keys", {"a", 1, "b"}}}), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(settings::declined_keys(Json{{"declined_keys", "a"}}).empty());
}

TEST(SettingsReaders, Blocks) {
  EXPECT_EQ(settings::sounds(Json::object()), settings::SoundSettings{});
  const auto s = settings::sounds(Json{{"sounds", {{"on", false}, {"volume", 101}, {"lang", "EN"}, {"told", true}}}});
  EXPECT_FALSE(s.on);
  EXPECT_EQ(s.volume, 70) << "out of range reads as the default";
  EXPECT_EQ(s.lang, "") << "upper case is not a stored language";
  EXPECT_TRUE(s.told);
  EXPECT_EQ(settings::sounds(Json{{"sounds", {{"volume", 0}, {"lang", "fin"}}}}).volume, 0);
  EXPECT_EQ(settings::sounds(Json{{"sounds", {{"lang", "fin"}}}}).lang, "fin");
  EXPECT_EQ(settings::sounds(Json{{"sounds", settings::to_json(s)}}), s);
  const auto v = settings::voice(Json{{"voice", {{"volume", 20.5}, {"captain", true}}}});
  EXPECT_EQ(v.volume, 80) << "a real is not a whole number";
  EXPECT_TRUE(v.captain);
  EXPECT_EQ(settings::voice(Json{{"voice", settings::to_json(v)}}), v);
  EXPECT_EQ(settings::installing(Json{{"installing", {{"version", "2.9"}, {"channel", "beta"}, {"sha256", "ab"}}}}),
            (settings::Installing{"2.9", "beta", "ab"}));
  EXPECT_EQ(settings::installing(Json{{"installing", {{"version", "2.9"}}}}), std::nullopt);
  EXPECT_EQ(settings::manifest_seq(Json{{"manifest_seq", {{"stable", 4}, {"beta", "x"}, {"dev", 2.5}}}}),
            (std::map<std::string, std::int64_t>{{"stable", 4}}));
  EXPECT_EQ(settings::was_on_asked(Json{{"was_on_asked", {{"a|b", 1700000000}, {"c", true}}}}),
            (std::map<std::string, std::int64_t>{{"a|b", 1700000000}}));
  EXPECT_EQ(settings::wizard_offers(Json{{"wizard_offers", {{"a320", 17.5}, {"b", "x"}}}}),
            (std::map<std::string, double>{{"a320", 17.5}}));
  EXPECT_EQ(settings::teach_pending(Json{{"teach_pending", {Json::object(), 3}}}).size(), 1u);
  EXPECT_EQ(settings::gate_fault_live(Json{{"gate_fault_live", {{"booking", 7}, {"code", "apu"}}}}),
            (settings::LiveFault{7, "apu"}));
  EXPECT_EQ(settings::system_fault_live(Json{{"system_fault_live", {{"booking", "7"}, {"code", "apu"}}}}), std::nullopt);
}

TEST(SettingsStoreTest, SignedOutStoreIgnoresPreferences) {
  int saves = 0;
  SettingsStore store(std::nullopt, [&](const AppSettings&) { ++saves; });
  EXPECT_FALSE(store.set("channel", "beta"));
  EXPECT_FALSE(store.get("channel"));
  store.save();
  EXPECT_EQ(saves, 0);
  store.replace(Json{{"url", "u"}, {"key", "k"}});
  EXPECT_EQ(saves, 1);
  EXPECT_TRUE(store.set("channel", "beta"));
  EXPECT_EQ(store.get("channel"), Json("beta"));
  EXPECT_TRUE(store.erase("channel"));
  EXPECT_FALSE(store.erase("channel"));
  EXPECT_EQ(saves, 3);
  store.replace(std::nullopt);
  EXPECT_FALSE(store.signed_in());
}

// Saves run under the lock, so the last save always carries every change before it.
TEST(SettingsStoreTest, ConcurrentChangesAllReachTheLastSave) {
  std::mutex saved_mu;
  Json last;
  int order_faults = 0;
  std::int64_t last_total = -1;
  SettingsStore store(Json{{"url", "u"}, {"key", "k"}}, [&](const AppSettings& r) {
    std::lock_guard lock(saved_mu);
    std::int64_t total = 0;
    for (int t = 0; t < 4; ++t) total += get_int(r, "n" + std::to_string(t), 0);
    if (total < last_total) ++order_faults;
    last_total = total;
    last = r;
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&store, t] {
      const std::string key = "n" + std::to_string(t);
      for (int i = 1; i <= 200; ++i) {
        store.update([&](AppSettings& r) {
          r[key] = i;
          return true;
        });
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(order_faults, 0);
  for (int t = 0; t < 4; ++t) EXPECT_EQ(last["n" + std::to_string(t)], 200);
  EXPECT_EQ(store.snapshot(), last);
}

}  // namespace
}  // namespace acars::base
