// The update check: version order, signed build lists and their sequence numbers,
// the offer over HTTPS from the development crew centre, and settling an install.
#include "acars/crewcentre/updater.hpp"

#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acars/common/clock.hpp"
#include "tests/crewcentre/devcrew_fixture.hpp"
#include "tests/crewcentre/update_test_support.hpp"

namespace acars::crewcentre::test {
namespace {

using namespace updater;

// Checks how the updater decides on an offer, from single rules up to a whole check. The first
// tests call the version, channel, signature and freshness functions directly, with lists that a
// TestSigner signs. UpdateCheck then runs find_update and store_page against the development crew
// centre, which signs its lists with the same test key. A SeqMap carries the highest sequence
// number seen for a channel from one call to the next, so the order of calls matters where a test
// reuses one. UpdaterConfirm covers the step after the restart, when the settings record is
// brought up to date.
const std::string kShaA = std::string(63, 'a') + "1";
// Both values have 64 characters like a SHA-256 digest in hex, but belong to no data. They serve
// where digests are only compared.
const std::string kShaB = std::string(63, 'b') + "2";

TEST(UpdaterVersions, Order) {
  struct Case {
    const char* a;
    const char* b;
    bool a_newer;
  };
  // Versions are compared part by part as numbers, after blanks and leading v's are dropped. With
  // equal parts the longer version wins, so 2.8.0 is newer than 2.8, while 2.08 equals 2.8. The
  // parts with 26 digits don't fit a 64-bit integer and must still differ in their last digit.
  const Case cases[] = {
      {"2.8.10", "2.8.9", true},
      {"2.8.9", "2.8.10", false},
      {"v2.9", "2.8.98", true},
      {" vv2.9 ", "2.9", false},
      {"2.8.0", "2.8", true},
      {"2.8", "2.8.0", false},
      {"2.8.9b1", "2.8.90", true},  // 9b1 counts as 91
      {"2.8.98", "2.8.98", false},
      {"2.08", "2.8", false},
      {"2.010", "2.9", true},
      {"", "0", false},
      {"1", "", true},
      {"2.99999999999999999999999999", "2.99999999999999999999999998", true},
      {"3", "2.99999999999999999999999999", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_newer(c.a, c.b), c.a_newer) << c.a << " vs " << c.b;
  // A part keeps just its digits, so "9b1" becomes "91". The parts stay texts, which is how they
  // can have any length.
  EXPECT_EQ(version_key(" v2.8.9b1 "), (std::vector<std::string>{"2", "8", "91"}));
  // A part without digits counts as "0", and leading zeros are dropped.
  EXPECT_EQ(version_key("x.007"), (std::vector<std::string>{"0", "7"}));
}

TEST(UpdaterChannels, WhatEachChannelTakesAndTheTrustedServer) {
  EXPECT_EQ(channel_gets("stable"), (std::vector<std::string_view>{"stable"}));
  EXPECT_EQ(channel_gets("beta"), (std::vector<std::string_view>{"stable", "beta"}));
  EXPECT_EQ(channel_gets("dev"), (std::vector<std::string_view>{"stable", "beta", "dev"}));
  // An unknown channel name falls back to stable builds only.
  EXPECT_EQ(channel_gets("nightly"), (std::vector<std::string_view>{"stable"}));
  EXPECT_TRUE(trusted_server("https://crew.norvane.app"));
  // Slashes at the end don't matter. A longer host name that merely begins with the right one, or
  // plain http, is refused below.
  EXPECT_TRUE(trusted_server("https://crew.norvane.app//"));
  EXPECT_FALSE(trusted_server("https://crew.norvane.app.example"));
  EXPECT_FALSE(trusted_server("http://crew.norvane.app"));
  EXPECT_FALSE(trusted_server("https://127.0.0.1:8443"));
}

// The "windows" entry is malformed on purpose, to show that it is left out without spoiling the
// list. The issue date is fixed, so tests that go by the real clock must replace it.
Json stable_list(std::int64_t seq = 3) {
  return Json{
      {"channel", "stable"},
      {"seq", seq},
      {"issued", "2026-12-15T07:00:00+01:00"},
      {"builds", {{"linux", {{"version", "2.9.0"}, {"sha256", kShaA}}}, {"windows", "junk"}}}};
}

TEST(UpdaterSignedList, OnlyAVerifiedObjectOfTheAskedChannel) {
  TestSigner signer, other;
  const Json good = signer.entry(stable_list());
  // Wraps an entry as the crew centre answers: under "manifests", keyed by channel. The key is
  // always "stable" here, whatever the entry says inside.
  auto answer_with = [](const Json& entry) { return Json{{"manifests", {{"stable", entry}}}}; };

  const auto m = signed_manifest(answer_with(good), "stable", signer.keys());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->channel, "stable");
  EXPECT_EQ(m->seq, 3);
  // 07:00 at an offset of +01:00 is 06:00 UTC, so the offset has to be applied.
  EXPECT_EQ(m->issued, parse_iso_utc("2026-12-15T06:00:00Z"));
  ASSERT_EQ(m->builds.size(), 1u);  // the malformed entry is left out
  EXPECT_EQ(m->builds.at("linux").sha256, kShaA);
  // Any of several keys may verify it.
  EXPECT_TRUE(
      signed_manifest(answer_with(good), "stable", {other.public_b64(), signer.public_b64()}));

  Json tampered = good;
  // Changes one digit inside the signed text and keeps the old signature. The position found in
  // one temporary copy fits the other because both hold the same text.
  tampered["manifest"] = std::string(good["manifest"])
                             .replace(std::string(good["manifest"]).find("2.9.0"), 5, "2.9.1");
  Json bad_b64 = good;
  bad_b64["signature"] = "not base64!";
  Json sig_number = good;
  sig_number["signature"] = 12;
  Json array_text = signer.entry(Json::array({stable_list()}));
  // The signature over this broken text is valid, so the refusal must come from parsing it.
  Json not_json = Json{{"manifest", "{not json"}, {"signature", signer.sign("{not json")}};
  // Correctly signed, but for beta. Placed under "stable" it must be refused, because the channel
  // inside the signed text counts, not the key it was filed under.
  Json beta_inside = signer.entry(Json{{"channel", "beta"}, {"seq", 1}});
  struct Case {
    const char* why;
    Json answer;
    std::vector<std::string> keys;
  };
  const Case refused[] = {
      {"signed by another key", answer_with(good), other.keys()},
      {"the built-in key did not sign it", answer_with(good), manifest_keys()},
      {"text changed after signing", answer_with(tampered), signer.keys()},
      {"signature not base64", answer_with(bad_b64), signer.keys()},
      {"signature not a text", answer_with(sig_number), signer.keys()},
      {"signed text not JSON", answer_with(not_json), signer.keys()},
      {"signed JSON not an object", answer_with(array_text), signer.keys()},
      {"list of another channel", answer_with(beta_inside), signer.keys()},
      {"no entry for the channel", Json{{"manifests", {{"beta", good}}}}, signer.keys()},
      {"manifests not a map", Json{{"manifests", Json::array({good})}}, signer.keys()},
      {"no manifests", Json::object(), signer.keys()},
  };
  for (const auto& c : refused) EXPECT_FALSE(signed_manifest(c.answer, "stable", c.keys)) << c.why;

  // Fields of the wrong kind count as missing.
  Json odd = stable_list();
  // A number with a fraction part is not taken as a sequence number, even when it is whole. The
  // list is still accepted, just without one.
  odd["seq"] = 7.0;
  odd["issued"] = "yesterday";
  const auto m2 = signed_manifest(answer_with(signer.entry(odd)), "stable", signer.keys());
  ASSERT_TRUE(m2);
  EXPECT_FALSE(m2->seq);
  EXPECT_FALSE(m2->issued);
  // A JSON boolean must not be read as the number 1.
  odd["seq"] = true;
  EXPECT_FALSE(signed_manifest(answer_with(signer.entry(odd)), "stable", signer.keys())->seq);
}

TEST(UpdaterFreshness, SequenceNeverGoesDownAndIssuedAtMostADayAheadAndAMonthBehind) {
  // A fixed time lets the cases hit the limits to the second.
  const double now = 1765782000;
  struct Case {
    const char* why;
    std::optional<std::int64_t> seq;
    std::optional<double> issued;
    std::optional<std::int64_t> stored;
    bool fresh;
    std::optional<std::int64_t> stored_after;
  };
  // With a number stored, a list needs a number at least as high and an issue time from 30 days
  // back to 86400 seconds ahead, both limits included. With 9 stored, seq 10 issued at now + 86400
  // passes and stores 10; one second later it is refused and 9 stays. With nothing stored, neither
  // a missing nor a far-off issue time matters.
  const Case cases[] = {
      {"lower than seen", 7, now, 9, false, 9},
      {"the same again", 9, now, 9, true, 9},
      {"higher, a day ahead", 10, now + 86400, 9, true, 10},
      {"higher, more than a day ahead", 10, now + 86401, 9, false, 9},
      {"stored number, no issued", 10, std::nullopt, 9, false, 9},
      {"first list ever, no issued", 5, std::nullopt, std::nullopt, true, 5},
      {"first list ever, far ahead", 5, now + 1e6, std::nullopt, true, 5},
      {"no seq, nothing stored", std::nullopt, now, std::nullopt, true, std::nullopt},
      {"no seq, a number stored", std::nullopt, now, 3, false, 3},
      {"issued 30 days ago", 12, now - 30 * 86400, 9, true, 12},
      {"issued longer ago than 30 days", 12, now - 30 * 86400 - 1, 9, false, 9},
  };
  for (const auto& c : cases) {
    UpdateManifest m;
    m.channel = "stable";
    m.seq = c.seq;
    m.issued = c.issued;
    // The beta number is higher than any stable one in the table. It must neither influence the
    // stable decision nor be changed by it.
    SeqMap seq{{"beta", 40}};
    if (c.stored) seq["stable"] = *c.stored;
    EXPECT_EQ(manifest_fresh(m, "stable", &seq, now), c.fresh) << c.why;
    auto it = seq.find("stable");
    // A missing entry is turned into an empty optional, so "nothing stored" can be told from a
    // stored number.
    EXPECT_EQ(it == seq.end() ? std::nullopt : std::optional(it->second), c.stored_after) << c.why;
    EXPECT_EQ(seq.at("beta"), 40) << c.why;
    // Without a map there is no history to compare with, and even the lists refused above are
    // accepted.
    EXPECT_TRUE(manifest_fresh(m, "stable", nullptr, now)) << c.why << ": without a map";
  }
}

TEST(UpdaterManifestOk, TheSignedListMustNameThisVeryBuild) {
  TestSigner signer;
  Json list = stable_list(4);
  // manifest_ok takes no time argument, so the list needs a current issue time to be fresh.
  list["issued"] = iso_utc(static_cast<double>(std::time(nullptr)));
  const Json answer{{"manifests", {{"stable", signer.entry(list)}}}};
  const BuildInfo build{"2.9.0", "stable", kShaA, 10, "/f"};
  // The stored number equals the list's own 4, which is allowed, so the same map serves the
  // repeated calls below.
  SeqMap seq{{"stable", 4}};
  EXPECT_TRUE(manifest_ok(answer, build, "linux", &seq, signer.keys()));

  BuildInfo one_char = build;
  one_char.sha256.back() = '2';
  BuildInfo other_version = build;
  // Here the version must match as text: "2.9" is refused although the list names 2.9.0.
  other_version.version = "2.9";
  BuildInfo beta = build;
  beta.channel = "beta";
  // The list has number 4, so a stored 5 makes it an older one.
  SeqMap higher{{"stable", 5}};
  EXPECT_FALSE(manifest_ok(answer, one_char, "linux", &seq, signer.keys()))
      << "digest one character off";
  EXPECT_FALSE(manifest_ok(answer, other_version, "linux", &seq, signer.keys()))
      << "another version";
  EXPECT_FALSE(manifest_ok(answer, build, "windows", &seq, signer.keys()))
      << "no entry for the system";
  EXPECT_FALSE(manifest_ok(answer, beta, "linux", &seq, signer.keys()))
      << "no list for the build's channel";
  EXPECT_FALSE(manifest_ok(answer, build, "linux", &higher, signer.keys())) << "an older list";
  EXPECT_FALSE(manifest_ok(answer, build, "linux", &seq, manifest_keys()))
      << "not signed by a built-in key";
}

// The development crew centre offering builds, with lists signed by the test's key.
class UpdateCheck : public CrewTest {
 protected:
  void SetUp() override {
    CrewTest::SetUp();
    // manifest_key makes the crew centre sign with the test's key, which check() passes as the
    // accepted one. The Windows release has the highest version, so a mix-up of systems would show
    // as an offer of 3.0.0.
    crew().set_state(
        {{"manifest_key", signer_.pem().string()},
         {"releases",
          {{{"kind", "linux"},
            {"channel", "stable"},
            {"version", "2.9.0"},
            {"data", "stable build"}},
           {{"kind", "windows"}, {"channel", "stable"}, {"version", "3.0.0"}, {"data", "win"}},
           {{"kind", "linux"},
            {"channel", "beta"},
            {"version", "2.9.5"},
            {"data", "beta build"}}}}});
  }
  // `channel` is the one the pilot wants now and `installed` the one the running build came from;
  // when they differ, an older build may be offered. A new client is made for each call, so
  // between calls only `seq` and the crew centre's state carry over.
  std::optional<BuildInfo> check(std::string_view running, std::string_view channel,
                                 std::string_view installed, SeqMap* seq,
                                 const std::optional<std::string>& sha = std::nullopt) {
    auto api = default_client();
    return find_update(*api, running, channel, installed, sha, seq, signer_.keys());
  }
  TestSigner signer_;
};

TEST_F(UpdateCheck, OffersTheSignedBuildOverHttps) {
  SeqMap seq;
  const auto b = check("2.8.98", "stable", "stable", &seq);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->version, "2.9.0");
  EXPECT_EQ(b->channel, "stable");
  EXPECT_EQ(b->sha256, hex_encode(sha256("stable build")));
  // "stable build" has 12 characters.
  EXPECT_EQ(b->size, 12);
  EXPECT_EQ(b->path.rfind("/acars/builds/", 0), 0u);
  // The map began empty, so the 1 was recorded by this check.
  EXPECT_EQ(seq, (SeqMap{{"stable", 1}}));
  EXPECT_EQ(crew().last_request()["target"], "/api/v1/acars/latest");
  // A beta pilot's check records both lists it reads.
  SeqMap both;
  const auto beta = check("2.8.98", "beta", "beta", &both);
  ASSERT_TRUE(beta);
  EXPECT_EQ(beta->version, "2.9.5");
  EXPECT_EQ(both, (SeqMap{{"stable", 1}, {"beta", 1}}));
  EXPECT_EQ(crew().last_request()["target"], "/api/v1/acars/latest?channel=beta");
  // Nothing newer: no offer.
  EXPECT_FALSE(check("2.9.0", "stable", "stable", &seq));
}

TEST_F(UpdateCheck, OnlyTheDefaultCrewCentreIsAsked) {
  // The address decides, not the server behind it: the loopback address reaches the same crew
  // centre but is not the trusted one. The empty request list shows that the refusal comes before
  // anything is sent.
  auto api = client();  // the same crew centre under its loopback address
  SeqMap seq;
  EXPECT_FALSE(find_update(*api, "2.8.98", "stable", "stable", std::nullopt, &seq, signer_.keys()));
  EXPECT_TRUE(crew().requests().empty());
}

TEST_F(UpdateCheck, ChannelMovesAndNoStepBackInsideOnesChannel) {
  SeqMap seq;
  // Leaving beta for stable offers the older stable build.
  const auto back = check("2.9.5", "stable", "beta", &seq);
  // 2.9.0 is lower than the running 2.9.5 and is offered only because the channel changes.
  ASSERT_TRUE(back);
  EXPECT_EQ(back->version, "2.9.0");
  // A pilot who stays on beta gets no older build.
  crew().set_state(
      {{"releases",
        {{{"kind", "linux"}, {"channel", "stable"}, {"version", "2.9.0"}, {"data", "s"}}}}});
  // The new state has no beta release left, so the best build for beta is the stable 2.9.0, which
  // is older than 2.9.5.
  EXPECT_FALSE(check("2.9.5", "beta", "beta", &seq));
  // Same version, another file: a move from beta to stable is offered by its digest.
  EXPECT_TRUE(check("2.9.0", "stable", "beta", &seq, kShaB));
  // The running file already has the digest of the offered one, so the move to stable needs no
  // download.
  EXPECT_FALSE(check("2.9.0", "stable", "beta", &seq, hex_encode(sha256("s"))));
}

TEST_F(UpdateCheck, RefusedLists) {
  TestSigner other;
  // Two days ahead is beyond the one day that is allowed.
  const std::string ahead = iso_utc(static_cast<double>(std::time(nullptr)) + 2 * 86400);
  struct Case {
    const char* why;
    Json state;
    SeqMap seq;
    SeqMap seq_after;
  };
  // In the first three cases the refused list leaves the map as it was. In the last the map starts
  // empty and ends with 1: the number is recorded although no build is offered, so the next check
  // has something to compare with.
  const Case cases[] = {
      {"signed by another key", {{"manifest_key", other.pem().string()}}, {}, {}},
      {"lower seq than seen",
       {{"manifest_seq", {{"stable", 7}}}},
       {{"stable", 9}},
       {{"stable", 9}}},
      {"issued more than a day ahead",
       {{"manifest_issued", ahead}},
       {{"stable", 1}},
       {{"stable", 1}}},
      {"first check, no issued: refused, seq kept",
       {{"manifest_issued", false}},
       {},
       {{"stable", 1}}},
  };
  for (const auto& c : cases) {
    // The framework calls SetUp once for a test, but here many cases share one. Resetting and
    // calling it by hand brings back the releases and the signing key, and the case's own state is
    // then laid over them.
    crew().reset();
    SetUp();
    crew().set_state(c.state);
    SeqMap seq = c.seq;
    EXPECT_FALSE(check("2.8.98", "stable", "stable", &seq)) << c.why;
    EXPECT_EQ(seq, c.seq_after) << c.why;
  }
  // The same seq again, issued now, is taken.
  SeqMap seen{{"stable", 9}};
  // The last case left the issue time switched off, so it has to be set again along with the
  // number. Number 9 equals the stored one.
  crew().set_state({{"manifest_seq", {{"stable", 9}}}, {"manifest_issued", nullptr}});
  EXPECT_TRUE(check("2.8.98", "stable", "stable", &seen));
}

TEST_F(UpdateCheck, MalformedOffersAreNeverMade) {
  Json list = stable_list(1);
  list["issued"] = iso_utc(static_cast<double>(std::time(nullptr)));
  // The signed beta list has no builds. The build that claims the beta channel below therefore
  // finds no support there either.
  const Json manifests{{"stable", signer_.entry(list)},
                       {"beta", signer_.entry(Json{{"channel", "beta"}})}};
  // Version, channel and digest agree with the signed list, so an altered copy is refused for its
  // one changed field.
  const Json good{{"version", "2.9.0"},
                  {"channel", "stable"},
                  {"sha256", kShaA},
                  {"size", 3},
                  {"path", "/f/x"}};
  // A null value removes the field instead of storing a JSON null.
  auto with = [&](const char* key, const Json& value) {
    Json b = good;
    if (value.is_null()) {
      b.erase(key);
    } else {
      b[key] = value;
    }
    return b;
  };
  struct Case {
    const char* why;
    Json build;
    bool offered;
  };
  const Case cases[] = {
      {"the good one", good, true},
      {"path starting //", with("path", "//elsewhere/x"), false},
      {"path with a blank", with("path", "/f/a b"), false},
      {"path with a control character", with("path", "/f/a\tb"), false},
      {"path not a crew-centre path", with("path", "https://elsewhere/x"), false},
      {"no path", with("path", nullptr), false},
      {"no digest", with("sha256", nullptr), false},
      {"a channel the pilot does not take", with("channel", "beta"), false},
      {"version not a text", with("version", 290), false},
  };
  for (const auto& c : cases) {
    crew().reset();
    // The scripted answer replaces the crew centre's own, which lets a malformed build arrive
    // beside correctly signed lists.
    crew().script({{"path", "/api/v1/acars/latest"}},
                  {{"json", {{"builds", {{"linux", c.build}}}, {"manifests", manifests}}}});
    // A new map for each case keeps the number recorded by one from affecting the next.
    SeqMap seq;
    EXPECT_EQ(check("2.8.98", "stable", "stable", &seq).has_value(), c.offered) << c.why;
  }
}

TEST(UpdaterConfirm, SettlesTheInstallAfterTheRestart) {
  struct Case {
    const char* why;
    Json before;
    bool changed;
    Json after;
  };
  // This version equals the one passed to confirm_installed below, which is what marks the install
  // as successful.
  const Json installing{{"version", "2.8.98"}, {"channel", "beta"}, {"sha256", kShaA}};
  // If the running version matches "installing", its channel and digest become the installed ones;
  // if not, the entry is dropped and the old channel stays. An unknown channel such as "nightly"
  // gives way to the channel setting. With no install pending and no installed channel, the
  // setting is taken, or "stable" if it is no usable text, as with 5.
  const Case cases[] = {
      {"the build that was installed",
       {{"url", "u"},
        {"installing", installing},
        {"installed_channel", "stable"},
        {"installed_sha256", kShaB}},
       true,
       {{"url", "u"}, {"installed_channel", "beta"}, {"installed_sha256", kShaA}}},
      {"another version came up",
       {{"installing", {{"version", "2.9.0"}, {"channel", "beta"}, {"sha256", kShaA}}},
        {"installed_channel", "dev"}},
       true,
       {{"installed_channel", "dev"}}},
      {"an unknown channel",
       {{"installing", {{"version", "2.8.98"}, {"channel", "nightly"}}}, {"channel", "beta"}},
       true,
       {{"channel", "beta"}, {"installed_channel", "beta"}}},
      {"no digest removes the stored one",
       {{"installing", {{"version", "2.8.98"}, {"channel", "dev"}}}, {"installed_sha256", kShaB}},
       true,
       {{"installed_channel", "dev"}}},
      {"first start: the channel setting",
       {{"channel", "beta"}},
       true,
       {{"channel", "beta"}, {"installed_channel", "beta"}}},
      {"first start, odd channel",
       {{"channel", 5}},
       true,
       {{"channel", 5}, {"installed_channel", "stable"}}},
      {"nothing to do", {{"installed_channel", "beta"}}, false, {{"installed_channel", "beta"}}},
  };
  for (const auto& c : cases) {
    base::AppSettings record(c.before);
    // The result tells whether the record was altered; it is false only for the case with nothing
    // to settle.
    EXPECT_EQ(record.confirm_installed("2.8.98"), c.changed) << c.why;
    // The whole record is compared, so unrelated settings such as "url" must survive and
    // "installing" must be gone.
    EXPECT_EQ(record.json(), c.after) << c.why;
  }
}

TEST_F(UpdateCheck, StorePageOnlyForAPackagedWindowsCopyNotFromTheStore) {
  const std::string page = "https://apps.microsoft.com/detail/9nvrnacars01";
  crew().set_state({{"windows_store", page}});
  RunningCopy windows{"C:/Norvane/NorvaneACARS.exe", true, false, "windows"};
  auto api = default_client();
  EXPECT_EQ(store_page(*api, windows), page);
  EXPECT_EQ(crew().last_request()["target"], "/api/v1/acars/latest");
  RunningCopy store = windows;
  store.store = true;
  RunningCopy linux_copy{"/opt/norvane/acars", true, false, "linux"};
  RunningCopy unpackaged = windows;
  unpackaged.packaged = false;
  // Each of these copies differs from the accepted one in a single respect: the Store flag, the
  // system or the packaged flag.
  for (const auto* copy : {&store, &linux_copy, &unpackaged}) EXPECT_FALSE(store_page(*api, *copy));
  EXPECT_FALSE(store_page(*client(), windows)) << "not the default crew centre";
  // The page comes from the crew centre's answer and is checked before use: another host, an
  // overlong address and an empty text all give no page.
  for (const std::string& bad : std::vector<std::string>{
           "https://example.com/detail/9nv", page + std::string(200, 'x'), std::string()}) {
    crew().set_state({{"windows_store", bad}});
    EXPECT_FALSE(store_page(*api, windows)) << bad;
  }
}

}  // namespace
}  // namespace acars::crewcentre::test
