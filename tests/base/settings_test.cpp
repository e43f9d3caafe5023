/*
 * Checks a settings record in three layers: typed readers over a JSON object, setters that edit it
 * and report whether they wrote anything, and a store that holds one optional record behind a
 * lock. Many tests are tables in which each row builds a fresh record, so one row cannot influence
 * the next. Bad input is expected to read as a default or as nothing, not to throw. The setters'
 * result matters to the store, which saves only when a change reports a write. The last test runs
 * the store from several threads and checks the order of its saves.
 */
#include "acars/base/settings.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "acars/base/app.hpp"

namespace acars::base {
namespace {

TEST(SettingsKeys, KeptListMatchesTheKeyTable) {
  // Pins the size of the kept list, so adding or removing a kept key fails here until the number
  // is changed on purpose.
  EXPECT_EQ(kKeptKeys.size(), 20u);
  // These names must stay off the kept list. A key that slipped onto it would survive kept_part,
  // as channel does below, while url, key and sim are dropped.
  for (const char* k :
       {"sim", "panel_hotkey", "text_size", "seen_version", "wizard_offers", "teach_pending",
        "teach_progress", "was_on_asked", "gate_fault_live", "system_fault_live", "url", "key"}) {
    EXPECT_FALSE(is_kept_key(k)) << k;
  }
  // One record serves both filters. kept_part leaves channel and manifest_seq, while
  // without_updater_keys takes out manifest_seq alone. The empty object under manifest_seq still
  // counts as a present key and is carried over.
  const AppSettings rec(Json{{"url", "u"},
                             {"key", "k"},
                             {"channel", "beta"},
                             {"sim", "msfs"},
                             {"manifest_seq", Json::object()}});
  EXPECT_EQ(AppSettings::kept_part(rec).json(),
            (Json{{"channel", "beta"}, {"manifest_seq", Json::object()}}));
  // No record at all gives an empty record, not a null one.
  EXPECT_EQ(AppSettings::kept_part(std::nullopt).json(), Json::object());
  EXPECT_EQ(rec.without_updater_keys().json(),
            (Json{{"url", "u"}, {"key", "k"}, {"channel", "beta"}, {"sim", "msfs"}}));
}

// Each reader: a good value, and a wrong-typed or unknown value that reads as the default.
TEST(SettingsReaders, TextChoices) {
  // The pointer to member lets one table cover readers with the same signature. Since null stands
  // for a missing key, a stored null cannot be expressed in this table.
  struct Case {
    std::string (AppSettings::*reader)() const;
    const char* key;
    Json value;
    std::string expect;
  };
  // A value of the right type can still be refused: "nightly" reads as stable and "demo" as auto,
  // just as 3 and true do. The URL reader also drops a trailing slash, and takes an empty text for
  // an unset one.
  const std::vector<Case> cases = {
      {&AppSettings::channel, "channel", "beta", "beta"},
      {&AppSettings::channel, "channel", "dev", "dev"},
      {&AppSettings::channel, "channel", "nightly", "stable"},
      {&AppSettings::channel, "channel", 3, "stable"},
      {&AppSettings::channel, "channel", nullptr, "stable"},
      {&AppSettings::sim, "sim", "xplane", "xplane"},
      {&AppSettings::sim, "sim", "demo", "auto"},
      {&AppSettings::sim, "sim", true, "auto"},
      {&AppSettings::url, "url", "https://a.example/", "https://a.example"},
      {&AppSettings::url, "url", "", std::string(kDefaultUrl)},
      {&AppSettings::url, "url", 7, std::string(kDefaultUrl)},
      {&AppSettings::installed_channel, "installed_channel", "beta", "beta"},
  };
  for (const auto& c : cases) {
    Json rec = Json::object();
    if (!c.value.is_null()) rec[c.key] = c.value;
    // The inner parentheses are required, because a call binds tighter than the .* operator.
    EXPECT_EQ((AppSettings(rec).*c.reader)(), c.expect) << c.key << " = " << c.value.dump();
  }
  // With no installed_channel stored, the reader falls back to the chosen channel, here beta, and
  // not straight to stable.
  EXPECT_EQ(AppSettings(Json{{"channel", "beta"}}).installed_channel(), "beta");
  // The constructor turns an array into an empty record, so readers need no check of their own for
  // the outer type.
  EXPECT_EQ(AppSettings(Json::array()).url(), std::string(kDefaultUrl));
  EXPECT_EQ(AppSettings(Json::array()).json(), Json::object())
      << "a value that is not a record reads as empty";
}

TEST(SettingsReaders, Flags) {
  using Reader = bool (AppSettings::*)() const;
  // Flags are off unless the stored value is a JSON true. A new flag reader with this signature
  // needs only a row here to get the four checks below.
  const std::vector<std::pair<const char*, Reader>> flags = {
      {"error_reports", &AppSettings::error_reports},
      {"stream_overlay", &AppSettings::stream_overlay},
      {"gate_faults", &AppSettings::gate_faults},
      {"system_faults", &AppSettings::system_faults},
      {"tod_pause", &AppSettings::tod_pause},
      {"phone_pause", &AppSettings::phone_pause},
      {"voice_told", &AppSettings::voice_told},
      {"discord_status", &AppSettings::discord_status},
      {"store_offer_seen", &AppSettings::store_offer_seen}};
  const auto read = [](Reader reader, const Json& record) {
    return (AppSettings(record).*reader)();
  };
  for (const auto& [key, reader] : flags) {
    EXPECT_FALSE(read(reader, Json::object())) << key;
    EXPECT_TRUE(read(reader, Json{{key, true}})) << key;
    EXPECT_FALSE(read(reader, Json{{key, 1}})) << key << ": a number is not a flag";
    EXPECT_FALSE(read(reader, Json{{key, "true"}})) << key;
  }
}

TEST(SettingsReaders, OptionalTexts) {
  EXPECT_EQ(AppSettings(Json{{"panel_hotkey", "ctrl+shift+f12"}}).panel_hotkey(), "ctrl+shift+f12");
  // The right type is not enough here either: a well-formed text naming a combination that is not
  // accepted reads as no hotkey.
  EXPECT_EQ(AppSettings(Json{{"panel_hotkey", "alt+f4"}}).panel_hotkey(), std::nullopt);
  EXPECT_EQ(AppSettings(Json{{"lang", "fi"}}).lang(), "fi");
  EXPECT_EQ(AppSettings(Json{{"lang", 1}}).lang(), std::nullopt);
  // An empty key counts as no key, so callers do not have to test for an empty text.
  EXPECT_EQ(AppSettings(Json{{"key", ""}}).key(), std::nullopt);
  // EXPECT_EQ compares doubles exactly, so the reader has to return these very values and not a
  // computed near match. An unknown size reads as 1.0.
  EXPECT_EQ(AppSettings(Json{{"text_size", "large"}}).text_scale(), 1.15);
  EXPECT_EQ(AppSettings(Json{{"text_size", "larger"}}).text_scale(), 1.3);
  EXPECT_EQ(AppSettings(Json{{"text_size", "huge"}}).text_scale(), 1.0);
  // The number in the middle is skipped, and the texts around it keep their order. One bad entry
  // does not discard the list.
  EXPECT_EQ(AppSettings(Json{{"declined_keys", {"a", 1, "b"}}}).declined_keys(),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(AppSettings(Json{{"declined_keys", "a"}}).declined_keys().empty());
}

TEST(SettingsReaders, Blocks) {
  // A missing block must equal a default-constructed one, so the defaults have a single source.
  EXPECT_EQ(AppSettings(Json::object()).sounds(), settings::SoundSettings{});
  const auto s =
      AppSettings(
          Json{{"sounds", {{"on", false}, {"volume", 101}, {"lang", "EN"}, {"told", true}}}})
          .sounds();
  EXPECT_FALSE(s.on);
  EXPECT_EQ(s.volume, 100) << "clamped";
  EXPECT_EQ(s.lang, "en") << "lower-cased";
  EXPECT_TRUE(s.told);
  // Zero is a real volume and must not be mistaken for an unset one.
  EXPECT_EQ(AppSettings(Json{{"sounds", {{"volume", 0}, {"lang", "fin"}}}}).sounds().volume, 0);
  EXPECT_EQ(AppSettings(Json{{"sounds", {{"lang", "fin"}}}}).sounds().lang, "fin");
  // Writing a block and reading it back has to give an equal value. A field added to the struct
  // but forgotten in to_json breaks this as soon as it holds something other than its default.
  EXPECT_EQ(AppSettings(Json{{"sounds", settings::to_json(s)}}).sounds(), s);
  const auto v = AppSettings(Json{{"voice", {{"volume", 20.5}, {"captain", true}}}}).voice();
  EXPECT_EQ(v.volume, 20) << "truncated, as the cabin's volume";
  EXPECT_TRUE(v.captain);
  EXPECT_EQ(AppSettings(Json{{"voice", settings::to_json(v)}}).voice(), v);
  EXPECT_EQ(
      AppSettings(Json{{"installing", {{"version", "2.9"}, {"channel", "beta"}, {"sha256", "ab"}}}})
          .installing(),
      (settings::Installing{"2.9", "beta", "ab"}));
  // An installing entry is all or nothing: a version without its channel and digest gives no
  // value, not a half-filled one.
  EXPECT_EQ(AppSettings(Json{{"installing", {{"version", "2.9"}}}}).installing(), std::nullopt);
  // Sequence numbers must be whole. Here 2.5 is dropped, unlike the volume above, where 20.5 is
  // cut to 20.
  EXPECT_EQ(AppSettings(Json{{"manifest_seq", {{"stable", 4}, {"beta", "x"}, {"dev", 2.5}}}})
                .manifest_seq(),
            (std::map<std::string, std::int64_t>{{"stable", 4}}));
  // A JSON true is not taken for the number 1, so only the first entry remains.
  EXPECT_EQ(AppSettings(Json{{"was_on_asked", {{"a|b", 1700000000}, {"c", true}}}}).was_on_asked(),
            (std::map<std::string, std::int64_t>{{"a|b", 1700000000}}));
  // These values are doubles, so 17.5 keeps its fraction.
  EXPECT_EQ(AppSettings(Json{{"wizard_offers", {{"a320", 17.5}, {"b", "x"}}}}).wizard_offers(),
            (std::map<std::string, double>{{"a320", 17.5}}));
  // Only the object counts as an entry; the bare 3 is left out.
  EXPECT_EQ(AppSettings(Json{{"teach_pending", {Json::object(), 3}}}).teach_pending().size(), 1u);
}

// A drill's entry as the drills read it: absent and null are nothing, any other value is
// there (a record or not), a record gives its booking as stored and its code when a text.
TEST(SettingsReaders, LiveFaults) {
  using settings::Drill;
  using settings::LiveFault;
  struct Case {
    Json value;  // null: absent
    std::optional<LiveFault> want;
  };
  // LiveFault's first field tells whether the entry was a record. A booking stored as null gives
  // Json(nullptr), while a record without a booking gives nullopt, and the two must stay distinct.
  // The bare text "apu" is present but no record, so its first field is false and its text is not
  // taken as the code.
  const std::vector<Case> cases = {
      {{{"booking", 7}, {"code", "apu"}}, LiveFault{true, Json(7), "apu"}},
      {{{"booking", "B-7"}, {"code", "apu"}}, LiveFault{true, Json("B-7"), "apu"}},
      {{{"booking", nullptr}, {"code", 3}}, LiveFault{true, Json(nullptr), std::nullopt}},
      {{{"code", "apu"}}, LiveFault{true, std::nullopt, "apu"}},
      {"apu", LiveFault{false, std::nullopt, std::nullopt}},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    // Each row runs for both drills, so the two keys are held to the same reading rules.
    for (const auto& [drill, key] :
         {std::pair{Drill::kGate, "gate_fault_live"}, {Drill::kSystem, "system_fault_live"}}) {
      Json rec = Json::object();
      if (!c.value.is_null()) rec[key] = c.value;
      EXPECT_EQ(AppSettings(rec).live_fault(drill), c.want) << key << " = " << c.value.dump();
    }
  }
  // The table leaves the key out for null, so a key that is present and holds null is checked
  // here.
  EXPECT_EQ(AppSettings(Json{{"gate_fault_live", nullptr}}).live_fault(Drill::kGate), std::nullopt);
  EXPECT_EQ(AppSettings(Json{{"gate_fault_live", {{"code", "apu"}}}}).live_fault(Drill::kSystem),
            std::nullopt)
      << "each drill has its own key";
}

// ---------------------------------------------------------------- setters

TEST(SettingsSetters, DeclinedKeysKeepTheTenNewestTexts) {
  struct Case {
    Json stored;  // null: absent
    std::vector<std::string> want;
  };
  // Lists one below the limit, at it and one above it. The last can only come from a stored
  // record, since decline_key itself trims to the limit.
  std::vector<std::string> nine, ten, eleven;
  for (int i = 0; i < 11; ++i) {
    const std::string fp = "fp" + std::to_string(i);
    if (i < 9) nine.push_back(fp);
    if (i < 10) ten.push_back(fp);
    eleven.push_back(fp);
  }
  // Takes its list by value, so nine can be extended for the expected result without changing the
  // original.
  auto plus_new = [](std::vector<std::string> v) {
    v.push_back("new");
    return v;
  };
  // With ten stored, fp0 makes room for the new text. With eleven, fp0 and fp1 both go, leaving
  // fp2 to fp10 plus the new one, which is ten again. A stored value that is no list counts as
  // empty.
  const std::vector<Case> cases = {
      {nullptr, {"new"}},
      {"not a list", {"new"}},
      {Json(nine), plus_new(nine)},
      {Json(ten), plus_new({ten.begin() + 1, ten.end()})},
      {Json(eleven), plus_new({eleven.begin() + 2, eleven.end()})},
      {Json{"a", 1, "b"}, {"a", "b", "new"}},
  };
  for (const auto& c : cases) {
    Json rec = {{"url", "u"}, {"key", "k"}};
    if (!c.stored.is_null()) rec["declined_keys"] = c.stored;
    AppSettings r(rec);
    r.decline_key("new");
    EXPECT_EQ(r.declined_keys(), c.want) << c.stored.dump();
    // Looks at the raw JSON, because the reader skips entries that are not texts and would hide a
    // leftover number.
    EXPECT_EQ(r.json()["declined_keys"], Json(c.want)) << "stored as a list of texts only";
    EXPECT_LE(r.declined_keys().size(), kMaxDeclined);
  }
}

TEST(SettingsSetters, ManifestSequencesOnlyRise) {
  struct Case {
    const char* why;
    Json stored;  // null: absent
    std::map<std::string, std::int64_t> seen;
    bool changed;
    Json after;  // null: absent
  };
  // Channels are compared one by one, and a single rise is enough for true: stable 1 against a
  // stored 4 is ignored while dev 9 is added beside it. Unreadable entries disappear only when
  // something rises, because the block is then written anew. With nothing seen, the stored
  // {"beta": "x"} stays as it is.
  const std::vector<Case> cases = {
      {"first numbers", nullptr, {{"stable", 4}}, true, {{"stable", 4}}},
      {"a higher number",
       {{"stable", 4}, {"beta", 2}},
       {{"stable", 5}},
       true,
       {{"beta", 2}, {"stable", 5}}},
      {"a lower number never replaces", {{"stable", 4}}, {{"stable", 3}}, false, {{"stable", 4}}},
      {"the same numbers", {{"stable", 4}}, {{"stable", 4}}, false, {{"stable", 4}}},
      {"a new channel beside a lower one",
       {{"stable", 4}},
       {{"stable", 1}, {"dev", 9}},
       true,
       {{"dev", 9}, {"stable", 4}}},
      {"entries that are no whole numbers are dropped when written",
       {{"stable", 4}, {"beta", "x"}},
       {{"dev", 1}},
       true,
       {{"dev", 1}, {"stable", 4}}},
      {"nothing seen", {{"beta", "x"}}, {}, false, {{"beta", "x"}}},
  };
  for (const auto& c : cases) {
    Json rec = {{"url", "u"}};
    if (!c.stored.is_null()) rec["manifest_seq"] = c.stored;
    AppSettings r(rec);
    EXPECT_EQ(r.raise_manifest_seq(c.seen), c.changed) << c.why;
    // Comparing the dumped text is stricter than comparing values: 4 and 4.0 are equal as Json but
    // print differently.
    EXPECT_EQ(r.json()["manifest_seq"].dump(), c.after.dump()) << c.why;
  }
}

// Each setter with a rule: what it stores, and whether it reports a write.
TEST(SettingsSetters, ChoicesAndTheirRemovals) {
  // before and after are whole records, so a setter that leaves a stray key behind fails its row
  // as surely as one that stores a wrong value.
  struct Case {
    const char* why;
    Json before;
    std::function<bool(AppSettings&)> set;
    bool wrote;
    Json after;
  };
  using O = std::optional<std::string>;
  // The setters differ in what counts as a write. set_lang reports one even for the same text,
  // while set_sim and set_site_lang stay quiet. The automatic simulator and an empty language are
  // stored as no key at all, so choosing them removes the key, and removing an absent key is no
  // write.
  const std::vector<Case> cases = {
      {"sim chosen",
       Json::object(),
       [](AppSettings& r) { return r.set_sim("xplane"); },
       true,
       {{"sim", "xplane"}}},
      {"sim unchanged",
       {{"sim", "xplane"}},
       [](AppSettings& r) { return r.set_sim("xplane"); },
       false,
       {{"sim", "xplane"}}},
      {"demo means automatic",
       {{"sim", "msfs"}},
       [](AppSettings& r) { return r.set_sim("demo"); },
       true,
       Json::object()},
      {"automatic when absent", Json::object(), [](AppSettings& r) { return r.set_sim("auto"); },
       false, Json::object()},
      {"a stored non-text is replaced",
       {{"sim", 3}},
       [](AppSettings& r) { return r.set_sim("msfs"); },
       true,
       {{"sim", "msfs"}}},
      {"a stored non-text goes for automatic",
       {{"sim", 3}},
       [](AppSettings& r) { return r.set_sim("auto"); },
       true,
       Json::object()},
      {"lang set again is written",
       {{"lang", "fi"}},
       [](AppSettings& r) { return r.set_lang(O("fi")); },
       true,
       {{"lang", "fi"}}},
      {"lang emptied",
       {{"lang", "fi"}},
       [](AppSettings& r) { return r.set_lang(O("")); },
       true,
       Json::object()},
      {"lang absent stays absent", Json::object(),
       [](AppSettings& r) { return r.set_lang(std::nullopt); }, false, Json::object()},
      {"site language the same",
       {{"site_lang", "de"}},
       [](AppSettings& r) { return r.set_site_lang(O("de")); },
       false,
       {{"site_lang", "de"}}},
      {"site language of another type",
       {{"site_lang", 7}},
       [](AppSettings& r) { return r.set_site_lang(O("de")); },
       true,
       {{"site_lang", "de"}}},
      {"site language gone",
       {{"site_lang", 7}},
       [](AppSettings& r) { return r.set_site_lang(std::nullopt); },
       true,
       Json::object()},
      {"site language absent", Json::object(),
       [](AppSettings& r) { return r.set_site_lang(O("")); }, false, Json::object()},
      {"unknown channel stored as stable",
       Json::object(),
       [](AppSettings& r) {
         // This row returns true itself, so its wrote column says nothing about set_options; only
         // the stored record is tested.
         r.set_options("nightly", true);
         return true;
       },
       true,
       {{"channel", "stable"}, {"error_reports", true}}},
      {"store update seen once",
       {{"store_update_seen", "2.9"}},
       [](AppSettings& r) { return r.set_store_update_seen("2.9"); },
       false,
       {{"store_update_seen", "2.9"}}},
      {"store update of a new version",
       {{"store_update_seen", "2.9"}},
       [](AppSettings& r) { return r.set_store_update_seen("3.0"); },
       true,
       {{"store_update_seen", "3.0"}}},
      {"store offer once",
       {{"store_offer_seen", true}},
       [](AppSettings& r) { return r.set_store_offer_seen(); },
       false,
       {{"store_offer_seen", true}}},
      {"store offer over a non-flag",
       {{"store_offer_seen", 1}},
       [](AppSettings& r) { return r.set_store_offer_seen(); },
       true,
       {{"store_offer_seen", true}}},
  };
  for (const auto& c : cases) {
    AppSettings r(c.before);
    // The setter runs inside this check, so the comparison of the record has to follow it.
    EXPECT_EQ(c.set(r), c.wrote) << c.why;
    EXPECT_EQ(r.json(), c.after) << c.why;
  }
}

TEST(SettingsSetters, LiveFaultsAreRememberedTakenAndForgotten) {
  using settings::Drill;
  // A record changed apart from the store's own. It holds a system fault but no gate fault, and
  // the store below has the opposite, so both directions of take_live_fault are covered.
  AppSettings copy(Json{{"url", "u"}});
  copy.set_live_fault(Drill::kSystem, Json("B-7"), "gen_2");
  EXPECT_EQ(copy.json()["system_fault_live"], (Json{{"booking", "B-7"}, {"code", "gen_2"}}));
  EXPECT_FALSE(copy.live_fault(Drill::kGate));

  AppSettings store(Json{{"url", "u"}, {"gate_fault_live", {{"booking", 1}, {"code", "apu"}}}});
  // Taking brings over one drill's entry exactly as the copy has it, and an entry missing from the
  // copy is removed. The result tells whether the store's record changed.
  EXPECT_TRUE(store.take_live_fault(Drill::kSystem, copy));
  EXPECT_EQ(store.json()["system_fault_live"], copy.json()["system_fault_live"]);
  EXPECT_TRUE(store.take_live_fault(Drill::kGate, copy)) << "the copy has none: removed";
  EXPECT_FALSE(store.json().contains("gate_fault_live"));
  EXPECT_FALSE(store.take_live_fault(Drill::kGate, copy)) << "nothing to take or remove";

  // A null entry reads as no fault, yet its key is in the record. Forgetting must therefore go by
  // the key and not by the reader, or the entry would never be removed.
  AppSettings held_null(Json{{"gate_fault_live", nullptr}});
  EXPECT_FALSE(held_null.live_fault(Drill::kGate));
  EXPECT_TRUE(held_null.forget_live_fault(Drill::kGate)) << "a null entry is still removed";
  EXPECT_FALSE(held_null.forget_live_fault(Drill::kGate));
  EXPECT_EQ(held_null.json(), Json::object());
}

// ---------------------------------------------------------------- the store

TEST(SettingsStoreTest, SignedOutStoreIgnoresPreferences) {
  int saves = 0;
  SettingsStore store(std::nullopt, [&](const AppSettings&) { ++saves; });
  // This change always reports a write, so a false from update can only mean that there is no
  // record.
  const auto beta = [](AppSettings& r) {
    r.set_options("beta", false);
    return true;
  };
  EXPECT_FALSE(store.update(beta));
  // "none" is a value the channel reader would not return. It shows that the fallback was used and
  // not the reader's own default, stable.
  EXPECT_EQ(store.read_or(&AppSettings::channel, std::string("none")), "none");
  store.save();
  EXPECT_EQ(saves, 0);
  // Putting a record in saves it at once, with no separate call to save.
  store.replace(AppSettings::signed_in("u", "k"));
  EXPECT_EQ(saves, 1);
  EXPECT_TRUE(store.update(beta));
  EXPECT_EQ(store.read_or(&AppSettings::channel, std::string("none")), "beta");
  EXPECT_TRUE(store.update([](AppSettings& r) { return r.set_sim("msfs"); }));
  EXPECT_TRUE(store.update([](AppSettings& r) { return r.set_sim("auto"); }));
  EXPECT_TRUE(store.update([](AppSettings& r) { return r.set_sim("auto"); }))
      << "signed in, nothing written";
  // One save from replace, one for beta, one for msfs and one for the first auto make four. The
  // second auto finds no key to remove, so it adds none, though update still returns true.
  EXPECT_EQ(saves, 4);
  store.replace(std::nullopt);
  EXPECT_FALSE(store.signed_in());
}

// Saves run under the lock, so the last save always carries every change before it.
TEST(SettingsStoreTest, ConcurrentChangesAllReachTheLastSave) {
  // Guards the variables below even if two saves should overlap, so a broken order shows up as a
  // count and not as a data race.
  std::mutex saved_mu;
  AppSettings last;
  int order_faults = 0;
  // Starts below any possible sum, so the first save is not counted as a fault.
  std::int64_t last_total = -1;
  SettingsStore store(AppSettings::signed_in("u", "k"), [&](const AppSettings& r) {
    std::lock_guard lock(saved_mu);
    // No channel's number ever falls, so the sum over all channels cannot fall between one save
    // and the next. A smaller total means that an older record was saved after a newer one.
    std::int64_t total = 0;
    for (const auto& [channel, n] : r.manifest_seq()) total += n;
    if (total < last_total) ++order_faults;
    last_total = total;
    last = r;
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is copied because the loop goes on changing it while the thread runs. The store can be
    // captured by reference, as the threads are joined before it is destroyed.
    threads.emplace_back([&store, t] {
      // With a channel of its own, no thread hides another's work. Each of its 200 updates is a
      // rise and so a save, 800 over the four threads.
      const std::string channel = "n" + std::to_string(t);
      for (int i = 1; i <= 200; ++i) {
        store.update([&](AppSettings& r) { return r.raise_manifest_seq({{channel, i}}); });
      }
    });
  }
  // Joining comes first, because the checks below read last and order_faults without taking the
  // lock.
  for (auto& th : threads) th.join();
  EXPECT_EQ(order_faults, 0);
  for (int t = 0; t < 4; ++t) EXPECT_EQ(last.manifest_seq()["n" + std::to_string(t)], 200);
  EXPECT_EQ(store.snapshot(), last);
}

}  // namespace
}  // namespace acars::base
