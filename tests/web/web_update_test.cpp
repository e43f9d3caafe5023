// The self-update through the page alone, against the development crew centre's signed build
// lists: the offer in the page's update bar, the install into a copy of the program in a
// temporary folder and the window's forced close, and the refusals that leave that copy alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "acars/base/app.hpp"
#include "acars/common/crypto.hpp"
#include "tests/crewcentre/update_test_support.hpp"
#include "tests/web/web_test_support.hpp"

namespace acars::web {
namespace {

namespace fs = std::filesystem;
using crewcentre::test::slurp;
using crewcentre::test::TempDir;
using crewcentre::test::TestSigner;
using test::OpenPage;
using test::WebRig;

// The new build notes how it was started beside itself, then ends well.
const std::string kNewBuild = "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/started\"\n";

class WebUpdate : public crewcentre::test::CrewTest {
 protected:
  void SetUp() override {
    CrewTest::SetUp();
    crew().set_state(
        {{"manifest_key", signer_.pem().string()},
         {"releases", {{{"kind", "linux"}, {"version", "2.9.0"}, {"data", kNewBuild}}}}});
    // A packaged Linux copy in a temporary folder: the only program these tests replace.
    copy_.executable = folder_.path() / "NorvaneACARS";
    fs::copy_file("/bin/true", copy_.executable);
    copy_.packaged = true;
    copy_.system = "linux";
    w_.rig.settings({{"url", std::string(base::kDefaultUrl)}, {"key", "dev-token"}});
  }

  // The app trusting `keys`, its page open.
  OpenPage& open(std::vector<std::string> keys) {
    auto services = w_.rig.services(crewcentre::test::test_identity());
    services.running_copy = copy_;
    services.manifest_keys = std::move(keys);
    page_.emplace(w_.open(std::move(services)));
    return *page_;
  }

  // The pilot checks by hand and sees the offer in the bar, then waves the question away.
  void offered(OpenPage& page) {
    ASSERT_EQ(page.call("check_update")["ok"], true);
    const Json asked = page.prompt_saying("Version 2.9.0 is available", 30);
    ASSERT_TRUE(asked.is_object()) << page.state()["prompt"] << page.state()["log"];
    EXPECT_EQ(page.state()["update"],
              (Json{{"text", "Version 2.9.0 is available (you have 2.8.98)."},
                    {"button", "Update now"},
                    {"busy", false}}));
    page.answer(asked, "no");
  }

  // The files in the copy's folder, by name.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder_.path()))
      out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  TestSigner signer_;
  TempDir folder_;
  crewcentre::updater::RunningCopy copy_;
  WebRig w_;
  // Declared last: the loop ends before the app goes.
  std::optional<OpenPage> page_;
};

TEST_F(WebUpdate, TheSignedOfferInstallsIntoTheCopyAndTheWindowClosesByForce) {
  OpenPage& page = open(signer_.keys());
  offered(page);

  ASSERT_EQ(page.call("update_now")["ok"], true);
  const Json install = page.prompt_saying("Install the Stable version 2.9.0?", 10);
  ASSERT_TRUE(install.is_object()) << page.state()["prompt"];
  page.answer(install, "yes");
  ASSERT_TRUE(page.state_until([&](const Json&) { return w_.window->destroyed.load() > 0; }, 60))
      << page.state()["update"] << page.state()["log"];

  EXPECT_TRUE(w_.app->close_forced());
  EXPECT_EQ(w_.window->under_lock.load(), 0) << "the close waited until the lock was released";
  EXPECT_EQ(page.state()["update"], (Json{{"text", "Downloading version 2.9.0… 100%"},
                                          {"button", "Update now"},
                                          {"busy", true}}));
  // The new build stands in place of the program and was started as the update's new copy;
  // the old program waits beside it for the next start's clean-up.
  EXPECT_EQ(slurp(copy_.executable), kNewBuild);
  EXPECT_NE(fs::status(copy_.executable).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(slurp(folder_.path() / "started"), "--after-update\n");
  EXPECT_EQ(slurp(folder_.path() / "NorvaneACARS.old"), slurp("/bin/true"));
  EXPECT_EQ(names(), (std::vector<std::string>{"NorvaneACARS", "NorvaneACARS.old", "started"}));
  EXPECT_EQ(w_.rig.saved()["installing"], (Json{{"version", "2.9.0"},
                                                {"channel", "stable"},
                                                {"sha256", hex_encode(sha256(kNewBuild))}}));
}

TEST_F(WebUpdate, ABuildThatIsNotTheSignedOneIsRefusedAndTheCopyStaysAsItWas) {
  // Someone on the way swaps the file for one of the same size.
  std::string swapped = kNewBuild;
  swapped.back() = ';';
  crew().script({{"path_prefix", "/acars/builds/"}},
                {{"body", swapped}, {"content_type", "application/octet-stream"}}, -1);
  OpenPage& page = open(signer_.keys());
  offered(page);

  page.call("update_now");
  const Json install = page.prompt_saying("Install the Stable version 2.9.0?", 10);
  ASSERT_TRUE(install.is_object()) << page.state()["prompt"];
  page.answer(install, "yes");
  const std::string failure =
      "The update didn't finish (the download was damaged on the way (checksum mismatch)). Try "
      "again, or download it from the crew centre.";
  ASSERT_TRUE(page.state_until(
      [&](const Json& s) { return s["update"].is_object() && s["update"]["text"] == failure; }, 60))
      << page.state()["update"];

  const Json state = page.state();
  EXPECT_EQ(state["update"]["busy"], false);
  EXPECT_TRUE(std::any_of(state["log"].begin(), state["log"].end(), [](const Json& line) {
    return line[1] == "Update failed: the download was damaged on the way (checksum mismatch)";
  })) << state["log"];
  EXPECT_EQ(slurp(copy_.executable), slurp("/bin/true"));
  EXPECT_EQ(names(), std::vector<std::string>{"NorvaneACARS"}) << "no download is left behind";
  EXPECT_FALSE(w_.rig.saved().contains("installing"));
  EXPECT_EQ(w_.window->destroyed.load(), 0);
  EXPECT_FALSE(w_.app->close_forced());
  // The bar offers the install again.
  page.call("update_now");
  EXPECT_TRUE(page.prompt_saying("Install the Stable version 2.9.0?", 10).is_object());
}

TEST_F(WebUpdate, AListSignedWithAnotherKeyOffersNothing) {
  const TestSigner stranger;
  OpenPage& page = open(stranger.keys());
  page.call("check_update");
  const Json told = page.prompt_saying("You have the latest version (2.8.98).", 30);
  ASSERT_TRUE(told.is_object()) << page.state()["prompt"] << page.state()["log"];
  EXPECT_TRUE(page.state()["update"].is_null());
  bool asked = false;
  for (const Json& r : crew().requests()) asked = asked || r["path"] == "/api/v1/acars/latest";
  EXPECT_TRUE(asked) << "the list was fetched and its signature refused";
  page.answer(told, "ok");
  page.call("update_now");
  EXPECT_TRUE(page.state()["prompt"].is_null()) << page.state()["prompt"];
  EXPECT_EQ(names(), std::vector<std::string>{"NorvaneACARS"});
  EXPECT_EQ(slurp(copy_.executable), slurp("/bin/true"));
}

}  // namespace
}  // namespace acars::web
