// Update checks, offers and installs, the Store copy and the EFB window launch, driven the
// way a window drives them, against the development crew centre's signed build lists.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "acars/base/app.hpp"
#include "acars/common/crypto.hpp"
#include "tests/crewcentre/update_test_support.hpp"
#include "tests/flight/headless_controller.hpp"

namespace acars::flight::test {
namespace {

namespace up = crewcentre::updater;
using crewcentre::test::CrewTest;
using crewcentre::test::seconds_since;
using crewcentre::test::slurp;
using crewcentre::test::spit;
using crewcentre::test::TempDir;
using crewcentre::test::test_identity;
using crewcentre::test::TestSigner;

// The tests compare the exact list of events seen against this selection. Adding a kind here can
// make those lists longer and break comparisons in tests that have nothing to do with it.
const KindSet kUpdateKinds = kinds_of<event::Log, event::UpdateAnswer, event::UpdateChecked,
                                      event::StoreOffer, event::StoreUpdate, event::UpdateProgress,
                                      event::UpdateFailed, event::UpdateReady, event::EfbStarted>();

// Fields in extra are written last, so they also replace the address or the key. Without a channel
// among them the record counts as stable.
Json signed_in(Json extra = Json::object()) {
  Json record{{"url", std::string(base::kDefaultUrl)}, {"key", "dev-token"}};
  for (auto& [k, v] : extra.items()) record[k] = v;
  return record;
}

// A packaged Linux copy of the program in a temporary folder: the only program ever replaced here.
struct CopyFolder {
  TempDir dir;
  up::RunningCopy copy;
  CopyFolder() {
    copy.executable = dir.path() / "NorvaneACARS";
    // A real program that ends at once with success, so it can be run and replaced without any
    // effect. It is copied because an install writes over the file that running_copy names.
    fs::copy_file("/bin/true", copy.executable);
    copy.packaged = true;
    copy.system = "linux";
  }
};

// The digest is made up and fits no file the tests serve, so downloading such a build ends in a
// checksum mismatch. Tests that only look at texts or at the taking of answers are not affected by
// that.
up::BuildInfo build_of(const std::string& version, const std::string& channel = "stable") {
  return up::BuildInfo{version, channel, std::string(64, 'a'), 10, "/acars/builds/0/x"};
}

class ControllerUpdates : public CrewTest {
 protected:
  // The base set-up has to run first, since crew() is used right after it. The server signs with
  // the key file of signer_, and services() gives the controller the keys of the same signer; if
  // the two differed, the lists would not be accepted. The stable number 4 set here comes back in
  // the answers below.
  void SetUp() override {
    CrewTest::SetUp();
    crew().set_state(
        {{"manifest_key", signer_.pem().string()}, {"manifest_seq", {{"stable", 4}, {"beta", 6}}}});
  }
  // The crew centre offers these builds for Linux.
  void releases(const Json& list) { crew().set_state({{"releases", list}}); }
  // Each call makes a new set of services around the same rig, copy folder and signer, so
  // controllers made one after another share one config file and one program file.
  ControllerServices services() {
    ControllerServices s = rig_.services(test_identity());
    s.running_copy = copy_.copy;
    s.manifest_keys = signer_.keys();
    return s;
  }
  // The record is read when the controller is made, so a test that needs a signed-in pilot has to
  // call rig_.settings() first.
  std::unique_ptr<HeadlessController> front_end() {
    return std::make_unique<HeadlessController>(services(), false, kUpdateKinds);
  }

  TestSigner signer_;
  CopyFolder copy_;
  Rig rig_;
};

// A script can serve as a Linux program. It ends with 0, which the install accepts as a working
// start; a build that ends with 3 is put back in a later test.
const std::string kNewBuild = "#!/bin/sh\nexit 0\n";

// ---------------------------------------------------------------- a check by hand, then the
// install

TEST_F(ControllerUpdates, AManualCheckOffersTheNewerBuildAndInstallsIt) {
  releases({{{"kind", "linux"}, {"version", "2.9.0"}, {"data", kNewBuild}}});
  rig_.settings(signed_in());
  auto c = front_end();

  EXPECT_TRUE(c->updates().check_for_update());
  // The check stays open until the window calls update_checked(), not just until the answer
  // arrives. Until then a second check by hand is refused.
  EXPECT_TRUE(c->updates().update_checking());
  EXPECT_FALSE(c->updates().check_for_update()) << "one check by hand at a time";
  ASSERT_TRUE(drain_until<event::UpdateChecked>(*c));
  EXPECT_EQ(c->kinds(), (names<event::UpdateAnswer, event::UpdateChecked>()));

  const auto answer = last_of<event::UpdateAnswer>(*c);
  ASSERT_TRUE(answer && answer->build);
  EXPECT_EQ(answer->channel, "stable");
  EXPECT_EQ(answer->build->version, "2.9.0");
  EXPECT_EQ(answer->build->sha256, hex_encode(sha256(kNewBuild)));
  // Only the number of the list that was asked for is in the answer: the beta number 6 from the
  // set-up does not appear.
  EXPECT_EQ(answer->seq, (up::SeqMap{{"stable", 4}}));

  // Taking the answer stores its sequence number and hands the build back. It does not make the
  // build the offered one; the window does that with set_new_build().
  const AnswerTaken taken = c->updates().update_answer(*answer);
  EXPECT_FALSE(taken.stale);
  ASSERT_TRUE(taken.build);
  EXPECT_EQ(rig_.saved()["manifest_seq"], (Json{{"stable", 4}}));
  c->updates().set_new_build(taken.build);
  // This has to come after set_new_build(). With an offer in place it gives no text, while without
  // one it would tell the pilot that the version is the latest.
  EXPECT_EQ(c->updates().update_checked(last_of<event::UpdateChecked>(*c)->problem), std::nullopt)
      << "the offer is shown instead";
  EXPECT_FALSE(c->updates().update_checking());

  const OfferText offer = c->updates().update_offer(*taken.build);
  EXPECT_EQ(offer.text, "Version 2.9.0 is available (you have 2.8.98).");
  EXPECT_EQ(offer.button, "Update now");
  EXPECT_EQ(c->updates().update_question(*taken.build),
            "Install the Stable version 2.9.0? ACARS restarts by itself in a moment; your sign-in "
            "and saved flights "
            "stay.");
  // No text means that the install may go ahead; otherwise the text is the reason to show.
  EXPECT_EQ(c->updates().update_blocked(), std::nullopt);

  // Emptied so that the checks below look at the events of the install only.
  c->seen.clear();
  c->updates().start_update(*taken.build);
  ASSERT_TRUE(drain_until<event::UpdateReady>(*c));
  // The text after << is read only when the check fails, so the empty optional is not dereferenced
  // when all went well.
  EXPECT_FALSE(last_text<event::UpdateFailed>(*c)) << *last_text<event::UpdateFailed>(*c);
  const auto progress = last_of<event::UpdateProgress>(*c);
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->received, static_cast<std::int64_t>(kNewBuild.size()));
  EXPECT_EQ(progress->total, static_cast<std::int64_t>(kNewBuild.size()));
  // The version in the text comes from the build set with set_new_build(); the event has only the
  // two sizes. Here 17 of 17 bytes give 100%.
  EXPECT_EQ(c->updates().update_progress_text(*progress), "Downloading version 2.9.0… 100%");

  // The new build is in place of the program, and the record says what is being installed.
  EXPECT_EQ(slurp(copy_.copy.executable), kNewBuild);
  EXPECT_EQ(rig_.saved()["installing"], (Json{{"version", "2.9.0"},
                                              {"channel", "stable"},
                                              {"sha256", hex_encode(sha256(kNewBuild))}}));
}

TEST_F(ControllerUpdates, NoNewerBuildAnswersTheLatestVersionText) {
  // The list offers the same version that is running, so there is an answer, but without a build
  // in it.
  releases({{{"kind", "linux"}, {"version", "2.8.98"}, {"data", kNewBuild}}});
  rig_.settings(signed_in());
  auto c = front_end();
  ASSERT_TRUE(c->updates().check_for_update());
  ASSERT_TRUE(drain_until<event::UpdateChecked>(*c));
  const auto answer = last_of<event::UpdateAnswer>(*c);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->build);
  const AnswerTaken taken = c->updates().update_answer(*answer);
  EXPECT_FALSE(taken.stale);
  // The window has to hand an empty build on as well, so that an offer from an earlier check goes
  // away.
  EXPECT_FALSE(taken.build) << "withdraws a shown offer";
  EXPECT_EQ(c->updates().update_checked(std::nullopt), "You have the latest version (2.8.98).");
  EXPECT_TRUE(c->updates().check_for_update()) << "update_checked ended the check by hand";
  // The first UpdateChecked is still among the events seen, so the wait has to ask for a second
  // one.
  ASSERT_TRUE(drain_until<event::UpdateChecked>(*c, 20, 2));
}

TEST_F(ControllerUpdates, TheCheckAsksWithTheRecordsChannelsAndDigest) {
  const std::string beta_build = "#!/bin/sh\necho beta\n";
  releases({{{"kind", "linux"}, {"channel", "beta"}, {"version", "2.8.98"}, {"data", beta_build}}});
  const std::string digest = hex_encode(sha256(beta_build));
  struct Case {
    const char* why;
    Json record;
    bool offered;
  };
  // The version is 2.8.98 in each case, the same as the running one, so it cannot decide. In the
  // first case the digest differs and the build is a switch; in the second the digest is equal, so
  // the build is already running although the recorded channel differs; in the third the stable
  // list holds no build at all.
  const Case cases[] = {
      {"another build of the same version on another channel is a switch",
       signed_in({{"channel", "beta"},
                  {"installed_channel", "stable"},
                  {"installed_sha256", std::string(64, 'b')}}),
       true},
      {"the build already running",
       signed_in(
           {{"channel", "beta"}, {"installed_channel", "stable"}, {"installed_sha256", digest}}),
       false},
      {"a stable pilot is not offered beta", signed_in(), false},
  };
  for (const auto& k : cases) {
    // The record is replaced before each new controller, so a case starts with its own channel and
    // digest and takes nothing from the one before.
    rig_.settings(k.record);
    auto c = front_end();
    // False means the check was not asked for by hand. It still posts the answer, but no
    // UpdateChecked, so the answer is what the test waits for.
    c->updates().ask_for_update(false);
    ASSERT_TRUE(drain_until<event::UpdateAnswer>(*c)) << k.why;
    const auto answer = last_of<event::UpdateAnswer>(*c);
    EXPECT_EQ(answer->channel, base::AppSettings(k.record).channel()) << k.why;
    EXPECT_EQ(answer->build.has_value(), k.offered) << k.why;
    if (answer->build) {
      EXPECT_EQ(c->updates().update_offer(*answer->build).text,
                "Switch to the Beta build of version 2.8.98?");
    }
  }
  // The stable request goes out without a channel in its target. This relies on the stable case
  // being the last one in the table.
  EXPECT_EQ(crew().last_request()["target"], "/api/v1/acars/latest")
      << "the last case asked for stable";
}

TEST_F(ControllerUpdates, ACheckWorksSignedOut) {
  releases({{{"kind", "linux"}, {"version", "2.9.0"}, {"data", kNewBuild}}});
  auto c = front_end();
  ASSERT_TRUE(c->updates().check_for_update());
  ASSERT_TRUE(drain_until<event::UpdateChecked>(*c));
  const auto answer = last_of<event::UpdateAnswer>(*c);
  ASSERT_TRUE(answer && answer->build);
  EXPECT_EQ(answer->build->version, "2.9.0");
  // Without a record the channel counts as stable, so a stable answer is not stale.
  EXPECT_FALSE(c->updates().update_answer(*answer).stale);
  EXPECT_FALSE(fs::exists(rig_.dir.path() / "config.json")) << "nothing is stored signed out";
  // A signed-out pilot can learn about a new version but cannot install it; the sign-in is asked
  // for only at that point.
  EXPECT_EQ(c->updates().update_blocked(), "Sign in first, then press Update now.");
}

TEST_F(ControllerUpdates, AFailedCheckIsToldOnlyWhenAskedByHand) {
  rig_.settings(signed_in());
  auto c = front_end();
  // Two checks ask for the list in this test, so the scripted failure has to last for more than
  // one request.
  crew().script({{"path", "/api/v1/acars/latest"}},
                {{"status", 500}, {"json", {{"detail", "down"}}}}, -1);
  c->updates().ask_for_update(false);
  // The automatic check already under way does not count as a check by hand, so this one is
  // accepted.
  ASSERT_TRUE(c->updates().check_for_update());
  ASSERT_TRUE(drain_until<event::UpdateChecked>(*c));
  const auto checked = last_of<event::UpdateChecked>(*c);
  ASSERT_TRUE(checked && checked->problem);
  const std::string problem = *checked->problem;
  EXPECT_EQ(problem.rfind("Couldn't check for updates: HTTP 500", 0), 0u) << problem;
  EXPECT_EQ(c->updates().update_checked(problem), problem);
  // Both checks asked; neither posted an answer, and the automatic one posted nothing at all.
  const auto t0 = std::chrono::steady_clock::now();
  // The event of the check by hand can arrive before the automatic check has even asked. Waiting
  // for two requests and then 200 ms more gives a wrong event of the automatic check the time to
  // show up in the final list.
  while (crew().requests().size() < 2 && seconds_since(t0) < 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  c->drain();
  EXPECT_EQ(c->kinds(), names<event::UpdateChecked>());
}

// ---------------------------------------------------------------- taking answers

TEST_F(ControllerUpdates, AStaleChannelIsDroppedButItsSequenceNumbersAreKeptAndOnlyGrow) {
  rig_.settings(signed_in({{"channel", "stable"}, {"manifest_seq", {{"stable", 7}, {"beta", 5}}}}));
  auto c = front_end();
  // A beta check that ended after the pilot went back to stable.
  const AnswerTaken stale = c->updates().update_answer(
      event::UpdateAnswer{"beta", build_of("2.9.1", "beta"), {{"stable", 3}, {"beta", 9}}});
  EXPECT_TRUE(stale.stale);
  EXPECT_FALSE(stale.build);
  // Each channel keeps the larger number: stable stays 7 against 3, beta rises from 5 to 9. The
  // numbers are kept although the build is dropped, because they are what lets an older signed
  // list be refused later.
  EXPECT_EQ(rig_.saved()["manifest_seq"], (Json{{"beta", 9}, {"stable", 7}}))
      << "the lower stable number is not taken";

  // An answer that raises nothing is not saved again.
  fs::remove(rig_.dir.path() / "config.json");
  // The file was removed so that a save becomes visible: it would make the file again. Stable 7
  // equals the stored number and beta 2 is below the stored 9, so there is nothing to write.
  EXPECT_FALSE(
      c->updates()
          .update_answer(event::UpdateAnswer{"stable", std::nullopt, {{"stable", 7}, {"beta", 2}}})
          .stale);
  EXPECT_FALSE(fs::exists(rig_.dir.path() / "config.json"));
  const AnswerTaken fresh =
      c->updates().update_answer(event::UpdateAnswer{"stable", build_of("2.9.0"), {{"dev", 1}}});
  EXPECT_FALSE(fresh.stale);
  EXPECT_EQ(fresh.build, build_of("2.9.0"));
  // The dev number is new, so this answer does cause a save. The whole record is written from
  // memory, which is why beta 9 and stable 7 are back in the file that was removed.
  EXPECT_EQ(rig_.saved()["manifest_seq"], (Json{{"beta", 9}, {"dev", 1}, {"stable", 7}}));
}

TEST_F(ControllerUpdates, AnOlderListIsRefusedAfterASignOutAndInAgain) {
  releases({{{"kind", "linux"}, {"version", "2.9.0"}, {"data", kNewBuild}}});
  crew().set_state({{"manifest_seq", {{"stable", 9}}}});
  rig_.settings(signed_in());
  auto c = front_end();
  // Runs one check by hand and closes it with update_checked(), so that the next one is allowed.
  // It returns the answer without taking it; only the caller's update_answer() stores the sequence
  // number.
  auto check = [&] {
    c->seen.clear();
    EXPECT_TRUE(c->updates().check_for_update());
    EXPECT_TRUE(drain_until<event::UpdateChecked>(*c));
    c->updates().update_checked(std::nullopt);
    return last_of<event::UpdateAnswer>(*c);
  };
  const auto first = check();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->build);
  // From here on 9 is the stored stable number, the mark that the later list has to reach.
  c->updates().update_answer(*first);

  // The new record is made from an address and a key alone. The number 9 therefore has to be
  // carried across the sign-out and the sign-in by the controller, or the older list would be
  // accepted.
  c->account().signed_out_core();
  c->account().apply_sign_in(
      base::AppSettings::signed_in(std::string(base::kDefaultUrl), "dev-token"));
  crew().set_state({{"manifest_seq", {{"stable", 7}}}});  // an older signed list, replayed
  const auto again = check();
  ASSERT_TRUE(again);
  // The list is numbered 7, below the kept 9, so its build is not used even though the signature
  // is from the right signer. The answer goes on reporting 9.
  EXPECT_FALSE(again->build) << "the older list was taken";
  EXPECT_EQ(again->seq, (up::SeqMap{{"stable", 9}}));
}

TEST_F(ControllerUpdates, SignedOutNothingIsStoredAndTheChannelIsStable) {
  auto c = front_end();
  EXPECT_FALSE(c->updates()
                   .update_answer(event::UpdateAnswer{"stable", std::nullopt, {{"stable", 3}}})
                   .stale);
  EXPECT_TRUE(
      c->updates().update_answer(event::UpdateAnswer{"beta", std::nullopt, {{"stable", 3}}}).stale);
  // For a signed-in pilot a number like the 3 above would be stored. Here it must not create a
  // record, since a config file without a key would be left behind.
  EXPECT_FALSE(fs::exists(rig_.dir.path() / "config.json"));
  EXPECT_FALSE(c->cfg().signed_in());
}

// ---------------------------------------------------------------- texts

TEST_F(ControllerUpdates, OfferAndQuestionTexts) {
  auto c = front_end();  // runs 2.8.98
  struct Case {
    up::BuildInfo build;
    const char* offer;
    const char* button;
    const char* question;
  };
  // The version picks the offer: newer is an update, while older and equal are a switch. Only an
  // older build adds the sentence about going back to the question. The channel gives the name,
  // and one that is not known, such as "nightly" or an empty one, is called Stable.
  const Case cases[] = {
      {build_of("2.9.0", "beta"), "Version 2.9.0 is available (you have 2.8.98).", "Update now",
       "Install the Beta version 2.9.0? ACARS restarts by itself in a moment; your sign-in and "
       "saved flights stay."},
      {build_of("2.8.90", "beta"),
       "Beta is version 2.8.90, older than yours (2.8.98). Switch back to it?", "Switch",
       "Install the Beta version 2.8.90? This is an older version than yours (2.8.98): you go back "
       "to it. ACARS "
       "restarts by itself in a moment; your sign-in and saved flights stay."},
      {build_of("2.8.98", "dev"), "Switch to the Development build of version 2.8.98?", "Switch",
       "Install the Development version 2.8.98? ACARS restarts by itself in a moment; your sign-in "
       "and saved "
       "flights stay."},
      {build_of("2.8.98", "nightly"), "Switch to the Stable build of version 2.8.98?", "Switch",
       "Install the Stable version 2.8.98? ACARS restarts by itself in a moment; your sign-in and "
       "saved flights "
       "stay."},
      {build_of("2.8.98", ""), "Switch to the Stable build of version 2.8.98?", "Switch",
       "Install the Stable version 2.8.98? ACARS restarts by itself in a moment; your sign-in and "
       "saved flights "
       "stay."},
  };
  for (const auto& k : cases) {
    const OfferText offer = c->updates().update_offer(k.build);
    EXPECT_EQ(offer.text, k.offer) << k.build.version << " " << k.build.channel;
    EXPECT_EQ(offer.button, k.button) << k.build.version << " " << k.build.channel;
    EXPECT_EQ(c->updates().update_question(k.build), k.question)
        << k.build.version << " " << k.build.channel;
  }
}

TEST_F(ControllerUpdates, ProgressAndFailureTexts) {
  auto c = front_end();
  // A total of 0 means that the size is not known, so the text gives whole megabytes, rounded
  // down: 5 MB and 1000 bytes show as 5, and 1048575 bytes, one short of a megabyte, as 0 further
  // down. Without an offered build the place of the version stays empty.
  EXPECT_EQ(c->updates().update_progress_text({5 * 1048576 + 1000, 0}),
            "Downloading version … 5 MB")
      << "no offered build";
  c->updates().set_new_build(build_of("2.9.0"));
  EXPECT_EQ(c->updates().update_progress_text({512, 1024}), "Downloading version 2.9.0… 50%");
  // 1023 of 1024 is 99.9 percent. Rounding up would show 100% while a byte is still to come.
  EXPECT_EQ(c->updates().update_progress_text({1023, 1024}), "Downloading version 2.9.0… 99%")
      << "rounded down";
  EXPECT_EQ(c->updates().update_progress_text({1048575, 0}), "Downloading version 2.9.0… 0 MB");

  std::string long_failure;
  // Twenty words of five characters with gaps of three or two characters come to 147, and 53 times
  // x fills up to 200. With each gap folded to a single space 173 would be left, so the reason
  // still has to be cut.
  for (int i = 0; i < 20; ++i)
    long_failure += "word" + std::to_string(i % 10) + (i % 3 == 0 ? "\r\n\t" : "  ");
  long_failure += std::string(200 - long_failure.size(), 'x');
  ASSERT_EQ(long_failure.size(), 200u);
  const std::string text = Updates::update_failed_text(long_failure);
  const std::string prefix = "The update didn't finish (";
  const std::string suffix = "). Try again, or download it from the crew centre.";
  ASSERT_EQ(text.rfind(prefix, 0), 0u);
  const std::string reason =
      text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
  // The cut at 90 is made after the gaps are folded: it leaves fifteen words with one space after
  // each, the last space included.
  EXPECT_EQ(reason.size(), 90u);
  EXPECT_EQ(reason.find_first_of("\r\n\t"), std::string::npos);
  EXPECT_EQ(reason.find("  "), std::string::npos);
  EXPECT_EQ(reason.rfind("word0 word1 word2 word3", 0), 0u);
  EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);
  // A reason of nothing but white space is dropped together with its brackets.
  EXPECT_EQ(Updates::update_failed_text(" \n "),
            "The update didn't finish. Try again, or download it from the crew centre.");
}

TEST_F(ControllerUpdates, BlocksInTheirOrder) {
  auto unpackaged = services();
  // The change is made to a copy of the services, so the front end made at the end of the test is
  // a packaged one again.
  unpackaged.running_copy->packaged = false;
  rig_.settings(signed_in());
  {
    HeadlessController c(unpackaged, false, kUpdateKinds);
    auto release = std::make_shared<StopFlag>();
    ASSERT_TRUE(c.worker().launch([release] { release->wait(); }));
    EXPECT_EQ(c.updates().update_blocked(), "Finish or stop your flight first, then update.");
    // Nothing was opened yet: a running flight is answered first, before the unpackaged copy is
    // dealt with.
    EXPECT_TRUE(rig_.opened->empty());
    release->set();
    // The worker has to be over before the next question, because a running flight would give the
    // first answer again.
    ASSERT_TRUE(c.worker().wait(5));
    EXPECT_EQ(c.updates().update_blocked(),
              "This copy can't update itself. Download the new version from the ACARS page of the "
              "crew centre.");
    // update_blocked() does more than answer here: for a copy that cannot replace itself it also
    // opens the download page. A window should call it when the pilot presses the button and not
    // to keep a display up to date.
    EXPECT_EQ(*rig_.opened, std::vector<std::string>{"https://crew.norvane.app/acars"});
  }
  // Without the file the next controller starts signed out. It is packaged and has no flight, so
  // only the sign-in is left to stop the update.
  fs::remove(rig_.dir.path() / "config.json");
  auto c = front_end();
  EXPECT_EQ(c->updates().update_blocked(), "Sign in first, then press Update now.");
}

// ---------------------------------------------------------------- installing

TEST_F(ControllerUpdates, ADamagedDownloadFailsAndLeavesTheProgram) {
  releases({{{"kind", "linux"}, {"version", "2.9.0"}, {"data", kNewBuild}}});
  rig_.settings(signed_in());
  auto c = front_end();
  // The build as offered earlier, before the crew centre's list changed to another file.
  up::BuildInfo offered = build_of("2.9.0");
  offered.path = "/acars/builds/0/NorvaneACARS-linux-2.9.0";
  // Path and size fit the file the server has. Only the digest is wrong, so it takes the checksum
  // and not the length to refuse the download.
  offered.size = static_cast<std::int64_t>(kNewBuild.size());
  // An install looks at the list again before it downloads. This look gets a 503, so the install
  // has to go on with the build it was given, whose digest does not match.
  crew().script({{"path", "/api/v1/acars/latest"}},
                {{"status", 503}, {"json", {{"detail", "busy"}}}});
  c->updates().start_update(offered);
  ASSERT_TRUE(drain_until<event::UpdateFailed>(*c));
  EXPECT_EQ(last_text<event::UpdateFailed>(*c),
            "the download was damaged on the way (checksum mismatch)")
      << "a failed fresh look keeps the given build";
  EXPECT_FALSE(last_of<event::UpdateReady>(*c));
  // The download is checked before the program is touched, and the record gets its installing
  // entry later still, so neither shows a trace of the failed attempt.
  EXPECT_EQ(slurp(copy_.copy.executable), slurp("/bin/true"));
  EXPECT_FALSE(rig_.saved().contains("installing"));
  EXPECT_EQ(Updates::update_failed_text(*last_text<event::UpdateFailed>(*c)),
            "The update didn't finish (the download was damaged on the way (checksum mismatch)). "
            "Try again, or "
            "download it from the crew centre.");
}

TEST_F(ControllerUpdates, TheFreshLookReplacesTheOfferedBuildAndABrokenBuildIsPutBack) {
  // The list moved on to a build that ends at once: the old program is put back.
  const std::string broken = "#!/bin/sh\nexit 3\n";
  releases({{{"kind", "linux"}, {"version", "2.9.0"}, {"data", kNewBuild}},
            {{"kind", "linux"}, {"version", "2.9.1"}, {"data", broken}}});
  rig_.settings(signed_in());
  auto c = front_end();
  // The build handed in has a made-up digest and would end in a checksum mismatch. That the
  // failure below is about exit 3 shows that 2.9.1 from the fresh list was installed instead.
  c->updates().start_update(build_of("2.9.0"));
  ASSERT_TRUE(drain_until<event::UpdateFailed>(*c));
  EXPECT_EQ(last_text<event::UpdateFailed>(*c),
            "the new version closed at once (exit 3). This version was put back.");
  // The new build ended with 3 as soon as it was started, so the replaced program had to be kept
  // until then to be put back.
  EXPECT_EQ(slurp(copy_.copy.executable), slurp("/bin/true"));
  EXPECT_EQ(rig_.saved()["installing"]["version"], "2.9.1") << "written just before installing";
}

// ---------------------------------------------------------------- the Store copy

class ControllerStoreCopy : public ControllerUpdates {
 protected:
  ControllerServices services() {
    ControllerServices s = ControllerUpdates::services();
    // The third value marks a copy from the Store. The downloaded Windows copy in a later test has
    // false in that place.
    s.running_copy = up::RunningCopy{"C:/Apps/NorvaneACARS.exe", true, true, "windows"};
    return s;
  }
  // Looks the same as the one in the base class but is needed: services() is not virtual, so the
  // inherited front_end() would go on calling the base class's services and make a Linux copy.
  std::unique_ptr<HeadlessController> front_end() {
    return std::make_unique<HeadlessController>(services(), false, kUpdateKinds);
  }
};

TEST_F(ControllerStoreCopy, AManualCheckWithoutANewerVersionSaysTheStoreBringsThem) {
  releases({{{"kind", "linux"}, {"version", "2.8.98"}, {"data", kNewBuild}}});
  // The record asks for beta, yet the request below goes out for stable: for a Store copy the
  // channel of the record has no say.
  rig_.settings(signed_in({{"channel", "beta"}}));
  auto c = front_end();
  ASSERT_TRUE(c->updates().check_for_update());
  ASSERT_TRUE(drain_until<event::StoreUpdate>(*c));
  // There is no UpdateAnswer for a Store copy. The StoreUpdate comes in its place and carries the
  // sequence numbers that the answer would have carried.
  EXPECT_EQ(c->kinds(), (names<event::UpdateChecked, event::StoreUpdate>()));
  EXPECT_EQ(crew().last_request()["target"], "/api/v1/acars/latest")
      << "a Store copy asks the stable list only";
  const auto update = last_of<event::StoreUpdate>(*c);
  ASSERT_TRUE(update);
  EXPECT_FALSE(update->version);
  EXPECT_TRUE(update->by_hand);
  EXPECT_EQ(update->seq, (up::SeqMap{{"stable", 4}}));
  EXPECT_EQ(c->updates().update_checked(std::nullopt),
            "You have the latest version (2.8.98). The Microsoft Store brings the new versions of "
            "this copy.");
  // There is no version to announce, but the event still has to be handed in, because this is the
  // call that stores the sequence number 4.
  EXPECT_EQ(c->updates().store_update(*update), std::nullopt);
  EXPECT_EQ(rig_.saved()["manifest_seq"], (Json{{"stable", 4}}));
}

TEST_F(ControllerStoreCopy, ANewerStoreVersionIsAnnouncedOnceUnlessThePilotAsks) {
  releases({{{"kind", "linux"}, {"version", "2.9.0"}, {"data", kNewBuild}}});
  rig_.settings(signed_in());
  auto c = front_end();
  c->updates().ask_for_update(false);
  ASSERT_TRUE(drain_until<event::StoreUpdate>(*c));
  const auto update = last_of<event::StoreUpdate>(*c);
  ASSERT_TRUE(update);
  EXPECT_EQ(update->version, "2.9.0");
  EXPECT_FALSE(update->by_hand);
  EXPECT_EQ(c->kinds(), names<event::StoreUpdate>()) << "no update_checked when not asked";

  // The returned version is the one to announce. The call also records it as seen, so it cannot be
  // used just to ask whether there is something to tell.
  EXPECT_EQ(c->updates().store_update(*update), "2.9.0");
  EXPECT_EQ(rig_.saved()["store_update_seen"], "2.9.0");
  EXPECT_EQ(c->updates().store_update(*update), std::nullopt) << "announced once";
  event::StoreUpdate asked = *update;
  asked.by_hand = true;
  // Opens a check by hand, so that there is one for store_update() to end. An event marked by_hand
  // closes the check and is answered with the version even though 2.9.0 was announced before.
  ASSERT_TRUE(c->updates().check_for_update());
  EXPECT_EQ(c->updates().store_update(asked), "2.9.0");
  EXPECT_FALSE(c->updates().update_checking());
  event::StoreUpdate newer = *update;
  newer.version = "2.9.1";
  auto release = std::make_shared<StopFlag>();
  ASSERT_TRUE(c->worker().launch([release] { release->wait(); }));
  // An announcement held back by a flight is not recorded as seen: after the worker has ended the
  // same event gives 2.9.1.
  EXPECT_EQ(c->updates().store_update(newer), std::nullopt) << "never during a flight";
  release->set();
  ASSERT_TRUE(c->worker().wait(5));
  EXPECT_EQ(c->updates().store_update(newer), "2.9.1");

  EXPECT_EQ(c->updates().store_update_text("2.9.1"),
            "Version 2.9.1 is out (you have 2.8.98). This copy came from the Microsoft Store: "
            "update it there. If the "
            "Store doesn't show it yet, Microsoft is still checking it; try again later.");
  EXPECT_TRUE(c->updates().open_store_app());
  EXPECT_EQ(*rig_.opened, std::vector<std::string>{std::string(up::kStoreApp)});
  EXPECT_EQ(c->updates().update_blocked(), std::string(up::kStoreText));

  // Signed out a Store version is not announced.
  c->cfg().replace(std::nullopt, false);
  // 2.9.2 is newer than any version seen so far and no flight is running, so the lack of a sign-in
  // is the only reason left for silence.
  EXPECT_EQ(c->updates().store_update(event::StoreUpdate{"2.9.2", {}, false}), std::nullopt);
}

TEST_F(ControllerUpdates, TheStoreCopyIsOfferedOnceToADownloadedWindowsCopy) {
  const std::string page = "https://apps.microsoft.com/detail/9NVRNACARS01";
  crew().set_state({{"windows_store", page}});
  rig_.settings(signed_in());
  ControllerServices s = services();
  // Packaged for Windows but not from the Store, which is the kind of copy that can be pointed to
  // the Store page.
  s.running_copy = up::RunningCopy{"C:/Norvane/NorvaneACARS.exe", true, false, "windows"};
  HeadlessController c(s, false, kUpdateKinds);
  c.updates().ask_for_update(false);
  ASSERT_TRUE(drain_until<event::StoreOffer>(c));
  EXPECT_EQ(last_text<event::StoreOffer>(c), page);
  EXPECT_EQ(c.kinds(), (names<event::UpdateAnswer, event::StoreOffer>()));

  auto release = std::make_shared<StopFlag>();
  ASSERT_TRUE(c.worker().launch([release] { release->wait(); }));
  // The refusal during a flight does not use the offer up: the same question is answered with true
  // once the worker has ended.
  EXPECT_FALSE(c.updates().store_offer_due()) << "never during a flight";
  release->set();
  ASSERT_TRUE(c.worker().wait(5));
  // Asking is also what marks the offer as made. The call that returns true saves
  // store_offer_seen, so the window has to show the question then and there.
  EXPECT_TRUE(c.updates().store_offer_due());
  EXPECT_EQ(rig_.saved()["store_offer_seen"], true);
  EXPECT_FALSE(c.updates().store_offer_due()) << "at most once";

  c.cfg().replace(std::nullopt, false);
  EXPECT_FALSE(c.updates().store_offer_due()) << "never signed out";
  EXPECT_NE(std::string(Updates::kStoreQuestion)
                .find("Open the Store page now?\n\nThis copy keeps working"),
            std::string::npos);
}

// ---------------------------------------------------------------- the EFB window

// An EFB window that can run here, started from a script of the test's own.
class ScriptedEfbWindow final : public panel::EfbWindow {
 public:
  explicit ScriptedEfbWindow(fs::path program) : EfbWindow(std::move(program)) {}
  // Only the question whether the window can run here is answered differently. Starting the
  // program and talking to it stay with the base class, so the tests below go through its own
  // code.
  bool available() const override { return true; }
};

class ControllerEfb : public ControllerUpdates {
 protected:
  // A front end whose EFB program is `script`.
  std::unique_ptr<HeadlessController> with_efb(const std::string& script) {
    // The program has one fixed path, so a second call in the same test would write over the first
    // script.
    const fs::path program = efb_dir_.path() / "efb";
    spit(program, script);
    // A newly written file is not executable as a rule, and without this permission the script
    // could not be started.
    fs::permissions(program, fs::perms::owner_all);
    ControllerServices s = services();
    s.efb_window = std::make_shared<ScriptedEfbWindow>(program);
    return std::make_unique<HeadlessController>(s, false, kUpdateKinds);
  }
  void airline_booking(HeadlessController& c) {
    // The space in the slug makes the encoding visible: it has to come out as "blue%20sky" in each
    // address.
    c.set_booking(booked(Json{{"id", 7}, {"airline", {{"slug", "blue sky"}}}}));
  }
  TempDir efb_dir_;
};

TEST_F(ControllerEfb, TheAddressAndTheOneTimeLink) {
  auto c = front_end();
  EXPECT_EQ(c->updates().efb_address(), "https://crew.norvane.app/efb");
  // Without a record there is nobody to ask a link for, so the address handed in comes back as it
  // is.
  EXPECT_EQ(c->updates().efb_link(std::nullopt, "plain"), "plain") << "signed out";

  rig_.settings(signed_in());
  auto in = front_end();
  airline_booking(*in);
  EXPECT_EQ(in->updates().efb_address(), "https://crew.norvane.app/efb?airline=blue%20sky");
  crew().script({{"path", "/api/v1/efb/app-link"}}, {{"json", {{"path", "/efb/app?t=one-time"}}}});
  const auto record = in->cfg().snapshot();
  // The path from the server already has a query, so the airline is joined with "&", while the
  // plain address above has none and takes "?".
  EXPECT_EQ(in->updates().efb_link(record, "plain"),
            "https://crew.norvane.app/efb/app?t=one-time&airline=blue%20sky");
  EXPECT_EQ(crew().last_request()["method"], "POST");

  // Any failure gives the plain address: a refusal, an address outside the EFB, a record without a
  // key.
  crew().script({{"path", "/api/v1/efb/app-link"}},
                {{"status", 500}, {"json", {{"detail", "no"}}}});
  EXPECT_EQ(in->updates().efb_link(record, "plain"), "plain");
  // The request succeeds this time, but the path does not lead to the EFB. It is checked before
  // use, so that an answer cannot send the pilot to some other page.
  crew().script({{"path", "/api/v1/efb/app-link"}}, {{"json", {{"path", "/elsewhere"}}}});
  EXPECT_EQ(in->updates().efb_link(record, "plain"), "plain");
  EXPECT_EQ(in->updates().efb_link(base::AppSettings(Json{{"url", std::string(base::kDefaultUrl)}}),
                                   "plain"),
            "plain");
}

TEST_F(ControllerEfb, NoEfbWindowOnThisSystem) {
  auto c = front_end();
  // False is the whole answer: no event follows, so a front end that waited for EfbStarted here
  // would wait for ever.
  EXPECT_FALSE(c->updates().start_efb())
      << "the front end opens the address in the browser instead";
  EXPECT_TRUE(c->updates().open_efb_in_browser(c->updates().efb_address()));
  EXPECT_EQ(*rig_.opened, std::vector<std::string>{"https://crew.norvane.app/efb"});
  // Gives a wrong event a moment to arrive before the queue is checked to be empty.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(c->drain(), 0u);
}

TEST_F(ControllerEfb, AWindowThatEndsAtOnceWithAnErrorGivesTheAddress) {
  auto c = with_efb("#!/bin/sh\nexit 1\n");
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(c->updates().start_efb());
  ASSERT_TRUE(drain_until<event::EfbStarted>(*c));
  // The four seconds are a limit for a window that stays open. One that ends with an error is
  // reported as soon as it ends.
  EXPECT_LT(seconds_since(t0), 4);
  // A text in EfbStarted is the address to open in the browser instead; an empty text, as in the
  // next two tests, means that the window is running or ended well.
  EXPECT_EQ(last_text<event::EfbStarted>(*c), "https://crew.norvane.app/efb");
}

TEST_F(ControllerEfb, TheLinkGoesOnStandardInputAndACleanEndCountsAsStarted) {
  rig_.settings(signed_in());
  const fs::path got = efb_dir_.path() / "got";
  // The script writes its arguments to one file, each followed by "|", and copies its standard
  // input to another, so the test can see what came in by which way.
  auto c = with_efb("#!/bin/sh\nprintf '%s|' \"$@\" > '" + efb_dir_.path().string() +
                    "/args'\ncat > '" + got.string() + "'\nexit 0\n");
  airline_booking(*c);
  crew().script({{"path", "/api/v1/efb/app-link"}}, {{"json", {{"path", "/efb/app?t=secret"}}}});
  ASSERT_TRUE(c->updates().start_efb());
  ASSERT_TRUE(drain_until<event::EfbStarted>(*c));
  EXPECT_EQ(last_text<event::EfbStarted>(*c), "");
  // Other programs on the computer can often read a command line, and the one-time link lets its
  // holder in. So it goes through standard input, and the arguments hold just the option.
  EXPECT_EQ(slurp(efb_dir_.path() / "args"), "--efb|")
      << "nothing but the option on the command line";
  // The program gets two lines: the address to open, then a JSON object with the plain address to
  // fall back on and the language.
  EXPECT_EQ(
      slurp(got),
      "https://crew.norvane.app/efb/app?t=secret&airline=blue%20sky\n"
      "{\"fallback\": \"https://crew.norvane.app/efb?airline=blue%20sky\", \"lang\": \"en\"}\n");
}

TEST_F(ControllerEfb, AWindowStillOpenAfterFourSecondsCountsAsStarted) {
  const fs::path pid_file = efb_dir_.path() / "pid";
  // exec puts sleep in the place of the shell under the same process number, so the number written
  // before it is the one to kill at the end. Otherwise sleep would outlive the test.
  auto c = with_efb("#!/bin/sh\necho $$ > '" + pid_file.string() + "'\nexec sleep 30\n");
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(c->updates().start_efb());
  ASSERT_TRUE(drain_until<event::EfbStarted>(*c));
  // The program is still running, so the event can only come from the four-second limit. The 0.1 s
  // allows for small differences in timing.
  EXPECT_GE(seconds_since(t0), 3.9);
  EXPECT_EQ(last_text<event::EfbStarted>(*c), "");
  ::kill(std::stoi(slurp(pid_file)), SIGKILL);
}

TEST_F(ControllerEfb, AProgramThatCannotStartGivesTheAddress) {
  ControllerServices s = services();
  s.efb_window = std::make_shared<ScriptedEfbWindow>(efb_dir_.path() / "missing");
  HeadlessController c(s, false, kUpdateKinds);
  // True only says that the attempt has begun. That the program is not there turns up later and
  // comes as the event with the address for the browser.
  ASSERT_TRUE(c.updates().start_efb());
  ASSERT_TRUE(drain_until<event::EfbStarted>(c));
  EXPECT_EQ(last_text<event::EfbStarted>(c), "https://crew.norvane.app/efb");
}

}  // namespace
}  // namespace acars::flight::test
