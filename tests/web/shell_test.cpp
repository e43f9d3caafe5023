// The web window's choices before any window: the front end, the page port, the sizes and the
// page files.
#include "acars/web/shell.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "acars/common/errors.hpp"
#include "acars/common/fd.hpp"
#include "tests/support/env_var.hpp"
#include "tests/support/temp_dir.hpp"

namespace acars::web {
namespace {

namespace fs = std::filesystem;

// One row of the decision table. In `classic_variable`, nullopt means the variable is unset, which
// is kept apart from a variable set to an empty text.
struct WantedCase {
  std::vector<std::string> args;
  std::optional<std::string> classic_variable;
  bool available;
  bool index_html;
  bool wanted;
};

TEST(WebWanted, ClassicFlagOrVariableWinsAndOtherwiseTheBrowserAndIndexHtmlDecide) {
  const std::vector<WantedCase> cases = {
      {{}, std::nullopt, true, true, true},
      {{"--classic"}, std::nullopt, true, true, false},
      {{"--after-update", "--classic"}, std::nullopt, true, true, false},
      {{"--classic=1"}, std::nullopt, true, true, true},  // only the exact flag counts
      {{}, "1", true, true, false},
      {{}, "no", true, true, false},  // any non-empty value
      {{}, "", true, true, true},     // an empty value does not
      {{}, std::nullopt, false, true, false},
      {{}, std::nullopt, true, false, false},  // no index.html
  };
  for (const WantedCase& c : cases) {
    // Each row gets a new folder, so an index.html written for one row can't decide the next.
    acars::test::TempDir dir;
    if (c.index_html) std::ofstream(dir.path() / "index.html") << "<!DOCTYPE html>";
    acars::test::EnvVar classic(kClassicVariable, c.classic_variable);
    EXPECT_EQ(wanted(c.args, c.available, dir.path()), c.wanted)
        << testing::PrintToString(c.args) << " " << c.classic_variable.value_or("(unset)");
  }
}

// The argument says whether the browser is built in, and the variable is the switch. Both are
// needed: an unset or empty variable gives false even when it is built, and "1" gives false when
// it is not.
TEST(WebWanted, OnLinuxTheBrowserCountsOnlyWithTheSwitchAndOnlyWhereItIsBuilt) {
  {
    acars::test::EnvVar web(kWebWindowVariable, std::nullopt);
    EXPECT_FALSE(available(true));
  }
  {
    acars::test::EnvVar web(kWebWindowVariable, "");
    EXPECT_FALSE(available(true));
  }
  acars::test::EnvVar web(kWebWindowVariable, "1");
  EXPECT_TRUE(available(true));
  EXPECT_FALSE(available(false));
}

TEST(WebWanted, WithoutTheSwitchThisBuildRunsTheClassicWindow) {
  acars::test::EnvVar web(kWebWindowVariable, std::nullopt);
  // Cleared as well, since a value left in the caller's environment would make the answer false
  // for another reason than the missing switch.
  acars::test::EnvVar classic(kClassicVariable, std::nullopt);
  EXPECT_FALSE(wanted({}));
}

// Offsets keep the rows independent of the build's first port: taken {0, 1, 2} with answer 3 means
// 42579 to 42581 are held and 42582 is expected.
struct PortCase {
  std::set<int> taken;  // offsets from the first candidate
  int answer;           // offset of the answer
};

TEST(WebPagePort, FirstOfTwentyCandidatesThatBindsAndTheFirstWhenNoneDoes) {
  // CRC-32 of "abc" is 0x352441C2 = 891568578, so the first candidate is 42001 + 578.
  constexpr int kFirst = 42579;
  std::set<int> all;
  for (int i = 0; i < 20; ++i) all.insert(i);
  // With only offset 19 free, all twenty candidates must be tried and 42598 is the answer. With
  // none free the answer falls back to 42579.
  std::set<int> all_but_last = all;
  all_but_last.erase(19);
  const std::vector<PortCase> cases = {{{}, 0},  {{0}, 1},           {{0, 1, 2}, 3},
                                       {{1}, 0}, {all_but_last, 19}, {all, 0}};
  for (const PortCase& c : cases) {
    std::vector<int> tried;
    // The probe stands in for a real bind: it notes each port in the order asked and returns true
    // for a free one.
    const int port = page_port("abc", [&](int p) {
      tried.push_back(p);
      return c.taken.count(p - kFirst) == 0;
    });
    EXPECT_EQ(port, kFirst + c.answer);
    // An assertion that ends the test, because front() on an empty vector is undefined.
    ASSERT_FALSE(tried.empty());
    EXPECT_EQ(tried.front(), kFirst);
    for (std::size_t i = 1; i < tried.size(); ++i) EXPECT_EQ(tried[i], tried[i - 1] + 1);
    EXPECT_LE(tried.size(), 20U);
  }
}

TEST(WebPagePort, TheCandidatesAreTwentyInARowFromTheBuildsFirst) {
  // As in the probe above: "abc" starts at 42579.
  const std::vector<int> ports = page_ports("abc");
  ASSERT_EQ(ports.size(), 20U);
  for (std::size_t i = 0; i < ports.size(); ++i) EXPECT_EQ(ports[i], 42579 + static_cast<int>(i));
  // The list and the probing search must start at the same port. A probe that accepts everything
  // makes page_port return its first candidate.
  EXPECT_EQ(page_ports("build-x").front(), page_port("build-x", [](int) { return true; }));
}

TEST(WebPagePort, APortASocketHoldsIsPassedOver) {
  const int first = page_port("build-x", [](int) { return true; });
  // The first candidate is 42001 plus a remainder from 0 to 999, so it lies from 42001 to 43000.
  ASSERT_GE(first, 42001);
  ASSERT_LT(first, 43001);
  UniqueFd held(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(first));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Without this bind the test can't hold the port itself, so it is skipped rather than failed
  // when the port is already in use.
  if (::bind(held.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    GTEST_SKIP() << "another program holds the port";
  ASSERT_EQ(::listen(held.get(), 1), 0);
  EXPECT_FALSE(loopback_binds(first));
  // The next candidates are ports other programs may hold for a moment, so any later one counts.
  const int port = page_port("build-x");
  EXPECT_GT(port, first);
  // The last candidate is first + 19. If all twenty were taken, page_port would return `first` and
  // the check above would fail.
  EXPECT_LT(port, first + 20);
}

// Width and height are both scaled from 1000 by 680. In doubles 680 * 1.15 comes out just under
// 782, so the result has to be rounded: cutting off the fraction would give 781.
TEST(WebSizes, TextSizeScalesTheFullWindow) {
  EXPECT_EQ(full_size(1.0), (Size{1000, 680}));
  EXPECT_EQ(full_size(1.15), (Size{1150, 782}));
  EXPECT_EQ(full_size(1.3), (Size{1300, 884}));
  EXPECT_EQ(kCompactSize, (Size{420, 96}));
}

TEST(WebFiles, MissingFilesAreNamedInListOrder) {
  acars::test::TempDir dir;
  // The files are made from kPackaged itself, so the folder is complete by definition. The count
  // of 19 below has to change with that list.
  for (const std::string_view name : kPackaged) {
    const fs::path file = dir.path() / fs::path(name);
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
  }
  EXPECT_TRUE(missing_files(dir.path()).empty());
  EXPECT_EQ(files_check(dir.path()), "web window: ok (19 files)");
  fs::remove(dir.path() / "app.js");
  fs::remove(dir.path() / "fonts" / "OFL-Inter.txt");
  // The order comes from the list and not from a directory scan, and names keep their "fonts/"
  // prefix.
  EXPECT_EQ(missing_files(dir.path()), (std::vector<std::string>{"app.js", "fonts/OFL-Inter.txt"}));
  try {
    files_check(dir.path());
    // Reached only when files_check returns normally, which would otherwise let the test pass
    // without checking the message.
    ADD_FAILURE() << "no failure";
  } catch (const Failure& e) {
    EXPECT_STREQ(e.what(), "web window files missing: app.js, fonts/OFL-Inter.txt");
  }
}

}  // namespace
}  // namespace acars::web
