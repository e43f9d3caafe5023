/*
 * Tests the settings store on real files in a temporary home: where the user folder lies, which
 * addresses count, how load() picks among the saved file, files beside the program and downloads,
 * how a save replaces the file, and how a former folder moves to the new one. State passes between
 * calls through the disk and through the offer that load() leaves for other_sign_in(), so load()
 * has to run before an offer can be declined or adopted. The FolderMove tests fill the former
 * folder first; one migrate_user_folder() call copies it and a later one may empty it.
 */
#include "acars/base/config.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <random>
#include <thread>

#include "acars/base/app.hpp"
#include "acars/base/instance.hpp"
#include "acars/base/settings.hpp"
#include "acars/common/files.hpp"
#include "acars/common/process.hpp"
#include "base_fixture.hpp"

namespace acars::base {
namespace {

using test::BaseEnv;
using test::EnvVar;
namespace fs = std::filesystem;

const std::string kUrl(kDefaultUrl);

std::string settings_text(const std::string& url, const std::string& key,
                          const Json& extra = Json::object()) {
  // The url and key arguments are set last, so they win over entries of the same name in `extra`.
  Json j = extra;
  j["url"] = url;
  j["key"] = key;
  return j.dump();
}

mode_t mode_of(const fs::path& p) {
  // The struct starts zeroed, so a failed stat() gives mode 0 besides the failed check. The mask
  // drops the file type and keeps the nine permission bits.
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// ---- user folder ----

TEST_F(BaseEnv, UserFolderPerSystem) {
  // nullopt stands for an unset variable and "" for one set to nothing. On kOther both lead to the
  // .config folder under the home, and an empty APPDATA likewise falls back to the home; macOS
  // does not look at XDG_CONFIG_HOME.
  struct Case {
    Platform system;
    std::optional<std::string> xdg;
    std::optional<std::string> appdata;
    fs::path expect_new;
    fs::path expect_old;
  };
  const std::vector<Case> cases = {
      {Platform::kOther, "/x/cfg", std::nullopt, "/x/cfg/norvane-acars", "/x/cfg/quorvant-acars"},
      {Platform::kOther, "", std::nullopt, home_ / ".config/norvane-acars",
       home_ / ".config/quorvant-acars"},
      {Platform::kOther, std::nullopt, std::nullopt, home_ / ".config/norvane-acars",
       home_ / ".config/quorvant-acars"},
      {Platform::kWindows, std::nullopt, "C:/Users/p/AppData/Roaming",
       "C:/Users/p/AppData/Roaming/NorvaneACARS", "C:/Users/p/AppData/Roaming/QuorvantACARS"},
      {Platform::kWindows, std::nullopt, "", home_ / "AppData/Roaming/NorvaneACARS",
       home_ / "AppData/Roaming/QuorvantACARS"},
      {Platform::kMacos, "/ignored", std::nullopt,
       home_ / "Library/Application Support/NorvaneACARS",
       home_ / "Library/Application Support/QuorvantACARS"},
  };
  for (const auto& c : cases) {
    // The system is an argument, so the folders of each platform are checked on whichever one runs
    // the test. The two variables last for one case.
    EnvVar xdg("XDG_CONFIG_HOME", c.xdg);
    EnvVar appdata("APPDATA", c.appdata);
    EXPECT_EQ(new_user_folder(c.system), c.expect_new);
    EXPECT_EQ(old_user_folder(c.system), c.expect_old);
  }
}

TEST_F(BaseEnv, UserFolderReadsEnvironmentEachCall) {
  EXPECT_EQ(user_folder(), xdg_ / "norvane-acars");
  // This variable ends with the test body, before TearDown drops the fixture's own, so the two
  // settings of XDG_CONFIG_HOME come off in reverse order.
  EnvVar other("XDG_CONFIG_HOME", (root_ / "other").string());
  EXPECT_EQ(user_folder(), root_ / "other" / "norvane-acars");
  EXPECT_EQ(user_config_path(), root_ / "other" / "norvane-acars" / "config.json");
}

// ---- addresses ----

TEST(Addresses, LocalOrHttps) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://crew.example.com", true},
      {"HTTPS://Crew.Example.com/path", true},
      {"https://user:pw@crew.example.com", true},
      {"https://crew.example.com:8443/x?y#z", false},
      {"http://[::1]:8000", true},
      {"https://[::1]:8443", true},
      {"https://", false},
      {"https:crew.example.com", false},
      {"http://127.0.0.1:8080", true},
      {"http://localhost/api", true},
      {"http://LOCALHOST", true},
      {"http://example.com", false},
      {"http://user@localhost", false},
      {"http://user:pw@127.0.0.1", false},
      {"http://@localhost", false},
      {"http://localhost.example.com", false},
      {"ftp://crew.example.com", false},
      {"crew.example.com", false},
      {"", false},
      {"https://[::1", false},
      {"https://crew.example.com\r\nX: y", false},
      {"https://crew example.com", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(local_or_https(url), ok) << url;
}

TEST(Addresses, CurrentUrl) {
  const std::string old0(kOldUrls[0]);
  std::string upper = old0;
  // toupper() is undefined for negative values, which a plain char can hold, hence the step
  // through unsigned char.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Outer spaces and trailing slashes go, while the letter case of an unknown address stays. A
  // former address becomes the default in any letter case, but only when nothing else follows it:
  // with /more added it is left alone.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  https://Crew.Example.com///  ", "https://Crew.Example.com"},
      {old0, kUrl},
      {upper + "/", kUrl},
      {std::string(kOldUrls[1]) + "//", kUrl},
      {old0 + "/more", old0 + "/more"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(current_url(in), out) << in;
}

TEST(Addresses, KeyFingerprintMatchesSha256sum) {
  ProcessSpec spec;
  // An independent tool computes the expected value. printf '%s' adds no newline, so the key's
  // bytes alone are hashed, and cut keeps the first 32 of the 64 hex digits.
  spec.argv = {"sh", "-c", "printf '%s' 'pilot-key-ÄÖ' | sha256sum | cut -c1-32"};
  const auto r = run_process(spec);
  ASSERT_EQ(r.exit_code, 0);
  // cut ends its output with a newline that the fingerprint does not have.
  EXPECT_EQ(key_fingerprint("pilot-key-ÄÖ") + "\n", r.stdout_data);
}

// ---- load ----

TEST_F(BaseEnv, SettingsFileThatDoesNotCountIsAbsent) {
  // The texts are, in order: no JSON, no object, http to another computer, no key, an empty key,
  // an empty address, an address that is a number, and a key that is not valid UTF-8.
  const std::vector<std::string> bad = {
      "not json",
      "[1, 2]",
      settings_text("http://example.com", "k"),
      R"({"url": "https://crew.example.com"})",
      R"({"url": "https://crew.example.com", "key": ""})",
      R"({"url": "", "key": "k"})",
      R"({"url": 5, "key": "k"})",
      "{\"url\": \"https://crew.example.com\", \"key\": \"\xff\"}",
  };
  for (const auto& text : bad) {
    write(user_config_path(), text);
    // The same SettingsFiles object serves each turn, so load() has to read the disk again every
    // time.
    EXPECT_FALSE(files().load().has_value()) << text;
  }
  // A good file in the same place shows that the refusals came from the contents and not from the
  // path. Its trailing slash is gone after loading.
  write(user_config_path(), settings_text("https://crew.example.com/", "k"));
  const auto ok = files().load();
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->url_as_stored(), "https://crew.example.com");
}

TEST_F(BaseEnv, FormerAddressReadsAsDefault) {
  std::string upper(kOldUrls[1]);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Reading a file applies the same clean-up as current_url(): upper case and a trailing slash do
  // not hide a former address.
  write(user_config_path(), settings_text(upper + "/", "k"));
  const auto r = files().load();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->url_as_stored(), kUrl);
}

TEST_F(BaseEnv, SettingsFileOverOneMebibyteIsIgnored) {
  // The padding alone is as long as the limit, so the other text takes the file over it. The
  // contents are otherwise valid, which leaves the size as the reason for refusing it.
  write(user_config_path(),
        settings_text(kUrl, "k", Json{{"pad", std::string(kSettingsMaxBytes, 'a')}}));
  EXPECT_FALSE(files().load().has_value());
}

TEST_F(BaseEnv, AFifoNamedLikeASettingsFileIsPassedOverWithoutWaiting) {
  fs::create_directories(home_ / "Downloads");
  fs::create_directories(home_ / "Desktop" / "sub");
  fs::create_directories(user_config_path().parent_path());
  // Opening a FIFO for reading normally blocks until someone opens it for writing. Nobody does
  // here, so a search that opened one in the usual way would hang the test.
  for (const fs::path& p : {home_ / "Downloads" / kConfigName,
                            home_ / "Desktop" / "sub" / kOldConfigName, user_config_path()})
    ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0) << p;
  write(prog_ / kConfigName, settings_text(kUrl, "beside"));
  const auto r = files().load();
  ASSERT_TRUE(r);
  // The search goes on past the FIFOs and finds the one regular file.
  EXPECT_EQ(r->key(), "beside");
  EXPECT_FALSE(files().other_sign_in());
}

TEST_F(BaseEnv, ShippedFileBesideProgramWinsOverOlderDownload) {
  write(prog_ / kConfigName, settings_text("https://airline.example", "beside"));
  write(home_ / "Downloads" / kConfigName, settings_text(kUrl, "download"));
  // The file beside the program is now the newer by 100 seconds.
  age(home_ / "Downloads" / kConfigName, -100);
  const auto r = files().load();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->key(), "beside");
  // The chosen file is also saved in the user folder, so later starts have a record of their own.
  EXPECT_EQ(AppSettings(Json::parse(read(user_config_path()))).key(), "beside");
  EXPECT_FALSE(files().other_sign_in());
}

TEST_F(BaseEnv, EqualTimesGoToTheFirstInSearchOrder) {
  // The files are written in an order other than the expected one, so the order of creation cannot
  // decide.
  write(prog_ / kOldConfigName, settings_text(kUrl, "old-name"));
  write(home_ / "Downloads" / "sub" / kConfigName, settings_text(kUrl, "download"));
  write(prog_ / kConfigName, settings_text(kUrl, "new-name"));
  // All three get exactly the same time. The new name beside the program then comes before the old
  // name there, and before the download.
  const auto t = fs::last_write_time(prog_ / kConfigName);
  fs::last_write_time(prog_ / kOldConfigName, t);
  fs::last_write_time(home_ / "Downloads" / "sub" / kConfigName, t);
  const auto r = files().load();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->key(), "new-name");
}

TEST_F(BaseEnv, NewerDownloadIsUsedWhenNothingIsSaved) {
  write(home_ / "Desktop" / kOldConfigName, settings_text(kUrl, "desktop"));
  write(home_ / "Downloads" / "x" / kConfigName, settings_text(kUrl, "older"));
  // The desktop file wins by being 50 seconds newer, although it carries the old file name.
  age(home_ / "Downloads" / "x" / kConfigName, -50);
  const auto r = files().load();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->key(), "desktop");
}

TEST_F(BaseEnv, ShippedFilesNeverBringUpdaterState) {
  const Json updater = {
      {"installing", {{"version", "9.9.9"}, {"channel", "dev"}, {"sha256", "ab"}}},
      {"installed_channel", "dev"},
      {"installed_sha256", "cd"},
      {"manifest_seq", {{"stable", 99999}}},
      {"channel", "beta"}};
  // The channel is a preference and may come with a shipped file. The other keys describe what
  // this computer has installed or seen, which a file from elsewhere cannot know.
  write(prog_ / kConfigName, settings_text(kUrl, "k", updater));
  const auto r = files().load();
  ASSERT_TRUE(r);
  for (const auto k : kUpdaterKeys) EXPECT_FALSE(r->json().contains(std::string(k))) << k;
  EXPECT_EQ(r->channel(), "beta");
}

TEST_F(BaseEnv, NewerShippedFileKeepsKeptKeysAndDropsTheRest) {
  Json saved = {{"url", "https://before.example"},
                {"key", "old"},
                {"channel", "beta"},
                {"sounds", {{"volume", 30}}},
                {"sim", "xplane"},
                {"panel_hotkey", "ctrl+alt+v"},
                {"text_size", "large"},
                {"seen_version", "1.0"},
                {"teach_pending", Json::array()},
                {"was_on_asked", Json::object()},
                {"gate_fault_live", {{"booking", 1}, {"code", "x"}}},
                {"system_fault_live", {{"booking", 1}, {"code", "y"}}},
                {"installed_sha256", "ee"}};
  write(user_config_path(), saved.dump());
  // The saved file is made 100 seconds older than the shipped one, which is what lets the shipped
  // sign-in replace it.
  age(user_config_path(), -100);
  write(prog_ / kConfigName,
        settings_text("https://airline.example", "new", Json{{"installed_sha256", "ff"}}));
  const auto r = files().load();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->url_as_stored(), "https://airline.example");
  EXPECT_EQ(r->key(), "new");
  // The sign-in comes from the shipped file, while channel and sounds are carried over from the
  // saved one.
  EXPECT_EQ(r->channel(), "beta");
  EXPECT_EQ(r->sounds().volume, 30);
  // The saved value "ee" stays and the shipped "ff" is dropped, as updater state is not taken from
  // a shipped file.
  EXPECT_EQ(r->installed_sha256(), "ee");
  for (const char* k : {"sim", "panel_hotkey", "text_size", "seen_version", "teach_pending",
                        "was_on_asked", "gate_fault_live", "system_fault_live"}) {
    EXPECT_FALSE(r->json().contains(k)) << k;
  }
  // Saved now, so the same file is not applied again.
  auto again = Json::parse(read(user_config_path()));
  again["channel"] = "dev";
  write(user_config_path(), again.dump());
  const auto r2 = files().load();
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->channel(), "dev");
}

TEST_F(BaseEnv, DownloadedFileRaisesOfferUntilDeclined) {
  write(user_config_path(), settings_text(kUrl, "mine"));
  // The address differs from the saved one, so this file raises no offer, although it is newer.
  write(home_ / "Downloads" / "other-crew" / kConfigName,
        settings_text("https://elsewhere.example", "x"));
  EXPECT_TRUE(files().load());
  EXPECT_FALSE(files().other_sign_in()) << "a file for another crew centre is ignored";

  write(home_ / "Downloads" / "airline" / kConfigName, settings_text(kUrl, "theirs"));
  // Unlike a newer file beside the program, a download does not replace a saved sign-in. load()
  // only notes it as an offer, so load() has to run before other_sign_in() can report it.
  auto current = files().load();
  ASSERT_TRUE(current);
  auto offer = files().other_sign_in();
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->path, home_ / "Downloads" / "airline" / kConfigName);
  // decline_other() returns the record with the declined key added, and the caller goes on with
  // that one.
  current = files().decline_other(current);
  EXPECT_FALSE(files().other_sign_in());
  ASSERT_TRUE(current);
  // The record keeps the fingerprint of the declined key, not the key itself.
  EXPECT_EQ(current->declined_keys(), std::vector<std::string>{key_fingerprint("theirs")});
  // This load() reads the disk again and still raises no offer, so the decline was saved and not
  // just held in memory.
  EXPECT_TRUE(files().load());
  EXPECT_FALSE(files().other_sign_in()) << "a declined key is never offered again";
}

TEST_F(BaseEnv, EleventhDeclineDropsTheOldest) {
  std::vector<std::string> fps;
  Json record = {{"url", kUrl}, {"key", "mine"}};
  // Ten fingerprints, k0 to k9, fill the list to its limit.
  for (int i = 0; i < 10; ++i) fps.push_back(key_fingerprint("k" + std::to_string(i)));
  record["declined_keys"] = fps;
  write(user_config_path(), record.dump());
  write(home_ / "Downloads" / kConfigName, settings_text(kUrl, "eleventh"));
  auto current = files().load();
  ASSERT_TRUE(files().other_sign_in());
  current = files().decline_other(current);
  const auto got = current->declined_keys();
  ASSERT_EQ(got.size(), 10u);
  // k0 was dropped from the front and the new fingerprint went to the end, so the list now starts
  // with k1.
  EXPECT_EQ(got.front(), fps[1]);
  EXPECT_EQ(got.back(), key_fingerprint("eleventh"));
  EXPECT_EQ(AppSettings(Json::parse(read(user_config_path()))).declined_keys(), got);
}

TEST_F(BaseEnv, AdoptOtherKeepsPreferencesAndTakesTheSignIn) {
  write(user_config_path(),
        settings_text(kUrl, "mine", Json{{"channel", "beta"}, {"sim", "msfs"}}));
  write(home_ / "Desktop" / kConfigName,
        settings_text(kUrl, "theirs", Json{{"manifest_seq", {{"stable", 5}}}}));
  auto current = files().load();
  ASSERT_TRUE(files().other_sign_in());
  current = files().adopt_other(current);
  ASSERT_TRUE(current);
  // The key comes from the offered file and the channel from the record in use. sim is not among
  // the kept keys, and the offered manifest_seq is updater state, so both are missing.
  EXPECT_EQ(current->key(), "theirs");
  EXPECT_EQ(current->channel(), "beta");
  EXPECT_FALSE(current->json().contains("sim"));
  EXPECT_FALSE(current->json().contains("manifest_seq"));
  EXPECT_EQ(files().adopt_other(current), current) << "no offer: unchanged";
  EXPECT_EQ(AppSettings(Json::parse(read(user_config_path()))).key(), "theirs");
}

// ---- save, forget, move_to ----

TEST_F(BaseEnv, SaveIsOwnerOnlyIndentedAndAscii) {
  // The accented letter shows whether text outside ASCII is written as an escape.
  files().save(AppSettings(Json{{"url", kUrl}, {"key", "k"}, {"lang", "fr"}, {"note", "é"}}));
  const fs::path p = user_config_path();
  EXPECT_EQ(mode_of(p), 0600u);
  const std::string text = read(p);
  EXPECT_NE(text.find("\n  \"url\""), std::string::npos) << text;
  EXPECT_NE(text.find("\\u00e9"), std::string::npos) << text;
  // A save goes through a temporary file in the same folder, so a missed rename or removal would
  // show up here as a second name.
  for (const auto& e : fs::directory_iterator(p.parent_path())) {
    EXPECT_EQ(e.path().filename(), "config.json") << "no temporary left behind";
  }
}

// What the settings file held reads back the same after a save: numbers out of range and
// the NaN / Infinity literals the reader accepts included.
TEST_F(BaseEnv, SaveKeepsEveryNumberTheFileHeld) {
  write(user_config_path(),
        R"({"url": "https://a.example", "key": "k", "sounds": {"volume": 1e999},)"
        R"( "odd": [NaN, -Infinity, -1e999, 1e-400, 0.1, 1e16, -9223372036854775809, 2]})");
  const auto before = files().load();
  ASSERT_TRUE(before);
  files().save(*before);
  const auto after = files().load();
  ASSERT_TRUE(after);
  // The text form tells NaN from null and 1.0 from 1.
  EXPECT_EQ(to_text(after->json()), to_text(before->json())) << read(user_config_path());
  // 1e999 is too large for a double and reads as Infinity; 1e-400 is too small and becomes 0.0.
  // -9223372036854775809 is one below the smallest 64-bit integer, so it turns into a
  // floating-point number, while 2 stays an integer.
  EXPECT_EQ(to_text(after->json()),
            R"({"url": "https://a.example", "key": "k", "sounds": {"volume": Infinity},)"
            R"( "odd": [NaN, -Infinity, -Infinity, 0.0, 0.1, 1e+16, -9.223372036854776e+18, 2]})");
}

// A file written by an older build (its own key order, keys this build does not know, number
// forms) comes back byte for byte after a load and a save, and a typed change only changes its
// own value in place or adds its key at the end.
TEST_F(BaseEnv, UnknownKeysAndTheKeyOrderSurviveALoadATypedSetAndASave) {
  // This text has to match the writer's own form exactly: two-space indent, escaped non-ASCII and
  // no newline at the end. The value of "big" exceeds a signed 64-bit integer but fits an unsigned
  // one, so it must not pass through a signed number or a double.
  const std::string older = R"({
  "sim": "msfs",
  "future_key": {
    "nested": [
      1,
      2.5,
      "\u00e9"
    ]
  },
  "key": "k",
  "manifest_seq": {
    "stable": 4
  },
  "url": "https://crew.example.com",
  "big": 12345678901234567890,
  "channel": "beta"
})";
  write(user_config_path(), older);
  auto record = files().load();
  ASSERT_TRUE(record);
  files().save(*record);
  EXPECT_EQ(read(user_config_path()), older) << "loaded and saved unchanged";

  record = files().load();
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->set_sim("xplane"));
  // 5 is above the stored 4, so the number rises; the result tells the caller that it did.
  EXPECT_TRUE(record->raise_manifest_seq({{"stable", 5}}));
  record->decline_key("fp");
  files().save(*record);
  // The expected text is the old one with three edits, so a moved key or a changed number form
  // anywhere else fails the comparison.
  std::string want = older;
  // The lengths 6 and 11 cover "msfs" with its quotes and "stable": 4 as a whole.
  want.replace(want.find("\"msfs\""), 6, "\"xplane\"");
  want.replace(want.find("\"stable\": 4"), 11, "\"stable\": 5");
  // Inner closing braces are indented, so a newline directly followed by a brace is the end of the
  // outermost object. The new key goes in front of it, after a comma.
  want.replace(want.rfind("\n}"), 2, ",\n  \"declined_keys\": [\n    \"fp\"\n  ]\n}");
  EXPECT_EQ(read(user_config_path()), want);
  const auto again = files().load();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->json()["future_key"], record->json()["future_key"]);
  EXPECT_EQ(again->sim(), "xplane");
}

TEST_F(BaseEnv, FailedSaveKeepsPreviousFileAndDoesNotThrow) {
  files().save(AppSettings(Json{{"url", kUrl}, {"key", "first"}}));
  // Every write now fails as on a full disk. The old file can survive only if the new text goes to
  // a temporary first and replaces the file after all of it is written.
  acars::test_hooks::set_write_fn([](int, const void*, std::size_t) -> ssize_t {
    errno = ENOSPC;
    return -1;
  });
  EXPECT_NO_THROW(files().save(AppSettings(Json{{"url", kUrl}, {"key", "second"}})));
  // The hook is shared by the whole process. It is taken out before the checks, because later
  // saves would fail as well if it stayed.
  acars::test_hooks::set_write_fn({});
  EXPECT_EQ(AppSettings(Json::parse(read(user_config_path()))).key(), "first");
  for (const auto& e : fs::directory_iterator(user_folder())) {
    EXPECT_EQ(e.path().filename(), "config.json") << "the temporary is removed";
  }
}

TEST_F(BaseEnv, SaveIntoAFolderThatCannotBeMadeIsSwallowed) {
  // A regular file has the folder's name, so the folder cannot be created.
  write(xdg_ / "norvane-acars", "a file where the folder should be");
  EXPECT_NO_THROW(files().save(AppSettings(Json{{"url", kUrl}, {"key", "k"}})));
  // The file in the way is left as it was, neither replaced nor emptied.
  EXPECT_EQ(read(xdg_ / "norvane-acars"), "a file where the folder should be");
}

TEST_F(BaseEnv, MoveToRewritesUrlOnly) {
  // Without a settings file there is nothing to rewrite, and no file holding just an address may
  // appear.
  files().move_to("https://new.example");
  EXPECT_FALSE(fs::exists(user_config_path())) << "no file, no change";
  write(user_config_path(), settings_text("https://crew.example/", "k", Json{{"channel", "beta"}}));
  files().move_to("https://new.example");
  const auto j = Json::parse(read(user_config_path()));
  EXPECT_EQ(j["url"], "https://new.example");
  EXPECT_EQ(j["channel"], "beta");
}

TEST_F(BaseEnv, SaveMakesTheUserFolderPrivate) {
  fs::create_directories(user_folder());
  // The folder already exists and others can read it, so the save has to tighten it and not merely
  // create new folders with the right mode.
  fs::permissions(user_folder(), fs::perms(0755));
  files().save(AppSettings(Json{{"url", kUrl}, {"key", "k"}}));
  EXPECT_EQ(mode_of(user_folder()) & 0777u, 0700u);
}

TEST_F(BaseEnv, LeftoverSaveTemporariesGoAtStartAndAtSignOut) {
  const std::string leftover = "config.json.tmp-4242-1-0badf00d";
  write(user_config_path(), settings_text(kUrl, "k"));
  // A leftover temporary can hold a complete sign-in, so it must not outlive a start or a
  // sign-out.
  write(user_folder() / leftover, settings_text(kUrl, "the-token"));
  write(user_folder() / "config.json.bak", "kept");
  ASSERT_TRUE(files().load());
  // load() removes the leftover but leaves config.json.bak, whose name lacks the .tmp- part.
  EXPECT_FALSE(fs::exists(user_folder() / leftover));
  EXPECT_TRUE(fs::exists(user_folder() / "config.json.bak"));
  // forget() clears temporaries from both folders, the former one as well, though the settings in
  // use lie in the new one.
  write(new_user_folder() / leftover, "{}");
  write(old_user_folder() / leftover, "{}");
  files().forget();
  EXPECT_FALSE(fs::exists(new_user_folder() / leftover));
  EXPECT_FALSE(fs::exists(old_user_folder() / leftover));
  EXPECT_TRUE(fs::exists(user_folder() / "config.json.bak"));
}

TEST_F(BaseEnv, ForgetDeletesBothSettingsFiles) {
  write(new_user_folder() / "config.json", "{}");
  write(old_user_folder() / "config.json", "{}");
  // With the new folder in use, the former folder's file goes too. Left behind, it could bring the
  // sign-in back.
  files().forget();
  EXPECT_FALSE(fs::exists(new_user_folder() / "config.json"));
  EXPECT_FALSE(fs::exists(old_user_folder() / "config.json"));
}

TEST_F(BaseEnv, TheSequenceNumbersSeenOutliveASignOutAndOnlyRise) {
  using Seq = std::map<std::string, std::int64_t>;
  const fs::path file = user_folder() / "update-seq.json";
  // A missing file reads as no numbers, not as an error.
  EXPECT_EQ(files().seq_seen(), Seq{});
  files().raise_seq_seen({{"stable", 9}, {"beta", 3}});
  // stable stays at 9, since 7 is lower; dev was not known and is added. Each channel is compared
  // by itself.
  files().raise_seq_seen({{"stable", 7}, {"dev", 1}});
  EXPECT_EQ(files().seq_seen(), (Seq{{"beta", 3}, {"dev", 1}, {"stable", 9}}));
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  write(user_folder() / "config.json", R"({"url": "https://crew.example", "key": "k"})");
  files().forget();
  EXPECT_FALSE(fs::exists(user_folder() / "config.json"));
  // The numbers lie in a file of their own, so signing out removes the sign-in but not what was
  // already seen.
  EXPECT_EQ(files().seq_seen(), (Seq{{"beta", 3}, {"dev", 1}, {"stable", 9}}));

  fs::remove(file);
  files().raise_seq_seen({});
  EXPECT_FALSE(fs::exists(file)) << "nothing rose, nothing written";
  // Text that is not a complete JSON object gives nothing. In a valid object each entry is judged
  // alone: 2.5 and true are no whole numbers and are skipped, while dev keeps its 6.
  const std::pair<const char*, Seq> unreadable[] = {
      {"[1, 2]", {}},
      {"{\"stable\": 4", {}},
      {"{\"stable\": 2.5, \"beta\": true, \"dev\": 6}", {{"dev", 6}}},
  };
  for (const auto& [text, seen] : unreadable) {
    write(file, text);
    EXPECT_EQ(files().seq_seen(), seen) << text;
  }
  // This starts from the last text of the loop: dev 6 is carried over, and stable counts as unseen
  // because its 2.5 did not count.
  files().raise_seq_seen({{"stable", 5}});
  EXPECT_EQ(files().seq_seen(), (Seq{{"dev", 6}, {"stable", 5}}));
}

// A child saving in a loop, killed at random moments, never leaves a torn or readable file.
TEST_F(BaseEnv, KilledSavesNeverTearTheFile) {
  // The fixed seed gives the same delays of 2 to 40 milliseconds on every run; where in a save the
  // kill lands still varies with the machine.
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> delay_us(2000, 40000);
  int checked = 0;
  for (int round = 0; round < 25; ++round) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::execl(acars::base::test::base_probe(), acars::base::test::base_probe(), "save-loop",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // The wait lasts at most 1000 times 10 milliseconds. Later rounds need none, because the file
    // from the first round is still there.
    if (round == 0) {
      // The first kill waits for a first save, however slowly the probe starts.
      for (int i = 0; i < 1000 && !fs::exists(user_config_path()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ::kill(pid, SIGKILL);
    // Waiting for the child makes sure that it is gone before the file is read, so no write can
    // still be under way.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The probe saves without end, so only the kill may finish it. A failed exec leaves with code
    // 127 and is caught here.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the probe ended early: " << status;
    const fs::path p = user_config_path();
    if (!fs::exists(p)) continue;
    EXPECT_EQ(mode_of(p), 0600u);
    const std::string text = read(p);
    Json j;
    // The file must be either the previous save or the new one in full; a half-written one would
    // not parse.
    ASSERT_NO_THROW(j = Json::parse(text)) << "torn file after round " << round;
    EXPECT_TRUE(AppSettings(j).key().has_value());
    ++checked;
  }
  // A round without a file is skipped above and not counted, so this also fails if a kill ever
  // left the folder without its settings file.
  EXPECT_EQ(checked, 25);
}

// ---- the one-time move ----

class FolderMove : public BaseEnv {
 protected:
  void SetUp() override {
    // The base set-up comes first, because the two folder paths below are worked out from the
    // environment it sets.
    BaseEnv::SetUp();
    old_ = old_user_folder();
    new_ = new_user_folder();
    write(old_ / "config.json", settings_text(kUrl, "k"));
    write(old_ / "outbox" / "pirep-1.json", "{\"id\": 1}");
    write(old_ / "acars.lock", "123\n");
    // The file is made five hours old, so a copy that took the current time instead of the
    // original one would be noticed.
    fs::last_write_time(old_ / "outbox" / "pirep-1.json",
                        fs::file_time_type::clock::now() - std::chrono::hours(5));
  }
  fs::path old_, new_;
};

TEST_F(FolderMove, CopiesWithTimesAndLeavesTheNote) {
  const auto t = fs::last_write_time(old_ / "outbox" / "pirep-1.json");
  // The first start copies the former folder and leaves it in place with a note; only a later
  // start may empty it.
  const FolderInUse in_use = migrate_user_folder();
  EXPECT_EQ(in_use.note, "Your ACARS settings moved to the norvane-acars folder.");
  EXPECT_EQ(in_use.path, new_);
  EXPECT_EQ(read(new_ / "outbox" / "pirep-1.json"), "{\"id\": 1}");
  EXPECT_EQ(fs::last_write_time(new_ / "outbox" / "pirep-1.json"), t);
  const std::string text = read(old_ / kMovedNote);
  // Searching backwards from position 0 can match only at the very start, so this tests that the
  // note begins with the text. The date that follows changes and is left out.
  EXPECT_EQ(text.rfind("Norvane now keeps its settings in " + new_.string() +
                           ".\nThis folder was copied there on ",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find(" and is deleted the next time ACARS starts,\nunless something in it has "
                      "changed since.\n"),
            std::string::npos);
  // The copy is built under a name with .moving in it and gets its final name when it is complete.
  // Apart from the lock file, no such name may remain.
  for (const auto& e : fs::directory_iterator(new_.parent_path())) {
    const std::string name = e.path().filename().string();
    if (name != "norvane-acars.moving.lock") {
      EXPECT_EQ(name.find(".moving"), std::string::npos) << name;
    }
  }
  EXPECT_TRUE(fs::exists(new_.string() + ".moving.lock")) << "the move lock file is never deleted";
}

TEST_F(FolderMove, NextStartEmptiesUnchangedFormerFolderButKeepsItsLock) {
  ASSERT_FALSE(migrate_user_folder().note.empty());
  // The note now carries the current time, so nothing in the folder is newer than it and the
  // folder counts as unchanged.
  age(old_ / kMovedNote, 0);
  EXPECT_EQ(migrate_user_folder().note, "");
  EXPECT_FALSE(fs::exists(old_ / "outbox"));
  EXPECT_FALSE(fs::exists(old_ / "config.json"));
  // The lock file stays. If it were deleted, another process could create and lock a new file of
  // that name while the old one was still held.
  EXPECT_TRUE(fs::exists(old_ / "acars.lock"));
  EXPECT_TRUE(fs::exists(new_ / "outbox" / "pirep-1.json"));
}

TEST_F(FolderMove, FormerFolderChangedAfterTheNoteIsKept) {
  ASSERT_FALSE(migrate_user_folder().note.empty());
  // With the note set back 10 seconds, the file written next is newer than it. That marks the
  // folder as changed, and it is kept whole.
  age(old_ / kMovedNote, -10);
  write(old_ / "outbox" / "pirep-2.json", "{}");
  EXPECT_EQ(migrate_user_folder().note, "");
  EXPECT_TRUE(fs::exists(old_ / "outbox" / "pirep-2.json"));
}

TEST_F(FolderMove, FormerFolderInUseByAnotherCopyIsNotTouched) {
  ASSERT_FALSE(migrate_user_folder().note.empty());
  // The test holds this lock in the same process that runs the move, so it relies on a lock that
  // also conflicts between two separate opens within one process.
  FileLock other;
  ASSERT_TRUE(other.open(old_ / "acars.lock"));
  ASSERT_TRUE(other.try_lock());
  // The note is made fresh so that the folder would count as unchanged; the held lock is then the
  // only reason left to keep it.
  age(old_ / kMovedNote, 0);
  EXPECT_EQ(migrate_user_folder().note, "");
  EXPECT_TRUE(fs::exists(old_ / "outbox" / "pirep-1.json"));
}

TEST_F(FolderMove, CopyKeepsModesCopiesLinksAsLinksAndLeavesOutFifos) {
  fs::create_directories(root_ / "elsewhere");
  write(root_ / "elsewhere" / "big.bin", "not part of the settings");
  // One link leads to a folder outside the settings and one to nothing. Following the first would
  // copy foreign files, and following the second would fail.
  fs::create_symlink(root_ / "elsewhere", old_ / "linked-folder");
  fs::create_symlink(root_ / "nowhere", old_ / "dangling");
  // Reading a FIFO would wait for a writer, so the copy has to leave it out.
  ASSERT_EQ(::mkfifo((old_ / "pipe").c_str(), 0600), 0);
  fs::create_directories(old_ / "keys");
  write(old_ / "keys" / "k", "x");
  // chmod() sets the modes exactly, whereas those given at creation depend on the umask of whoever
  // runs the tests.
  ASSERT_EQ(::chmod((old_ / "keys").c_str(), 0700), 0);
  ASSERT_EQ(::chmod((old_ / "outbox").c_str(), 0750), 0);
  ASSERT_EQ(::chmod(old_.c_str(), 0700), 0);

  const FolderInUse in_use = migrate_user_folder();
  EXPECT_EQ(in_use.note, "Your ACARS settings moved to the norvane-acars folder.");
  ASSERT_EQ(in_use.path, new_);
  EXPECT_EQ(mode_of(new_), 0700u);
  EXPECT_EQ(mode_of(new_ / "keys"), 0700u);
  EXPECT_EQ(mode_of(new_ / "outbox"), 0750u);
  EXPECT_EQ(read(new_ / "keys" / "k"), "x");
  ASSERT_TRUE(fs::is_symlink(new_ / "linked-folder"));
  EXPECT_EQ(fs::read_symlink(new_ / "linked-folder"), root_ / "elsewhere");
  ASSERT_TRUE(fs::is_symlink(new_ / "dangling"));
  EXPECT_EQ(fs::read_symlink(new_ / "dangling"), root_ / "nowhere");
  // symlink_status() looks at the entry itself, so a link left at this path would be noticed as
  // well.
  EXPECT_FALSE(fs::exists(fs::symlink_status(new_ / "pipe")));

  // The next start empties the former folder through its links, never behind them.
  age(old_ / kMovedNote, 0);
  EXPECT_EQ(migrate_user_folder().note, "");
  // A plain exists() follows the link and would answer false for a dangling one even if it were
  // still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(old_ / "dangling")));
  EXPECT_EQ(read(root_ / "elsewhere" / "big.bin"), "not part of the settings");
}

TEST_F(FolderMove, FailedCopyKeepsFormerFolderInUse) {
  // A file whose path still fits in the former folder but no longer in the copy folder, whose
  // name is longer: its copy fails.
  fs::path deep = old_;
  // On Linux PATH_MAX is 4096 with the ending zero byte, so 4095 characters can be used. This path
  // has 4093 and fits. In the copy folder, norvane-acars.moving is at least 6 characters longer
  // than quorvant-acars, which makes 4099 and is too long.
  const std::size_t want = PATH_MAX - 3;
  while (deep.string().size() + 1 + 200 + 10 < want) deep /= std::string(200, 'd');
  // The last name takes up what remains after one slash. The loop stops in time to leave it
  // between 10 and 210 characters, below the usual limit of 255 for one name.
  deep /= std::string(want - deep.string().size() - 1, 'f');
  ASSERT_EQ(deep.string().size(), want);
  write(deep, "x");
  ASSERT_EQ(read(deep), "x");
  const FolderInUse in_use = migrate_user_folder();
  EXPECT_EQ(in_use.note,
            "Couldn't move your ACARS settings to the norvane-acars folder (name too long); "
            "still using "
            "quorvant-acars.");
  // A failed move leaves neither a new folder nor a note. With a note, a later start could take
  // the former folder for copied and empty it.
  EXPECT_FALSE(fs::exists(new_));
  EXPECT_FALSE(fs::exists(old_ / kMovedNote));
  EXPECT_EQ(in_use.path, old_);
  for (const auto& e : fs::directory_iterator(new_.parent_path())) {
    const std::string name = e.path().filename().string();
    if (name != "norvane-acars.moving.lock") {
      EXPECT_EQ(name.find(".moving"), std::string::npos) << "partial copy";
    }
  }
  // forget while the former folder is in use deletes only its config.json.
  write(new_ / "config.json", "{}");
  // This object is built on the folder that the failed move left in use; the fixture's files()
  // would take the path from user_folder().
  SettingsFiles(in_use.path, prog_).forget();
  EXPECT_FALSE(fs::exists(old_ / "config.json"));
  EXPECT_TRUE(fs::exists(new_ / "config.json"));
}

TEST_F(FolderMove, CopyOfTheProgramRunningInFormerFolderStopsTheMove) {
  FileLock other;
  ASSERT_TRUE(other.open(old_ / "acars.lock"));
  ASSERT_TRUE(other.try_lock());
  const FolderInUse in_use = migrate_user_folder();
  // Only the end of the message is compared, as this test does not depend on how the reason is
  // worded.
  EXPECT_NE(in_use.note.find("still using quorvant-acars."), std::string::npos) << in_use.note;
  EXPECT_FALSE(fs::exists(new_));
  EXPECT_EQ(in_use.path, old_);
}

TEST_F(FolderMove, NothingToMove) {
  fs::remove_all(old_);
  const FolderInUse in_use = migrate_user_folder();
  // A first installation has no former folder: there is nothing to tell the user, and the new
  // folder is named but not created yet.
  EXPECT_EQ(in_use.note, "");
  EXPECT_FALSE(fs::exists(new_));
  EXPECT_EQ(in_use.path, new_);
}

TEST_F(FolderMove, LeftOverCopiesAreRemovedUnderTheLock) {
  // These stand for copies cut short in earlier moves, one with a number after .moving and one
  // without.
  write(fs::path(new_.string() + ".moving") / "stale", "x");
  write(fs::path(new_.string() + ".moving.99999999") / "stale", "x");
  EXPECT_FALSE(migrate_user_folder().note.empty());
  EXPECT_FALSE(fs::exists(new_.string() + ".moving"));
  EXPECT_FALSE(fs::exists(new_.string() + ".moving.99999999"));
  // The new copy starts from an empty folder, so nothing from a broken earlier one gets into the
  // settings.
  EXPECT_FALSE(fs::exists(new_ / "stale"));
}

}  // namespace
}  // namespace acars::base
