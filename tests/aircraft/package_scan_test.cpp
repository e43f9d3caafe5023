/*
 * Checks two jobs on small folder trees written to a temporary directory: finding the package that
 * holds an aircraft title, and collecting variable names from a package's files. A title is looked
 * up in the cfg files below SimObjects, and a livery leads on to the package of its base
 * container. package_name() and version_for() answer from that search, the first from a cache that
 * outlives each test, so titles must not be reused carelessly. The scanning tests compare chunked
 * reads with a read of the whole text, then try the limits on size and count.
 */
#include "acars/aircraft/package_scan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace acars::aircraft::package_scan {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  // Binary mode keeps line ends and zero bytes as given; the temporary stream closes at the end of
  // the statement, so the file is complete on return.
  std::ofstream(path, std::ios::binary) << bytes;
}

// The names of `bytes` read `chunk` bytes at a time.
std::vector<std::string> scanned(const std::string& bytes, bool module, std::size_t chunk,
                                 const SwitchLike& switch_like = {}) {
  std::size_t at = 0;
  std::vector<std::string> out;
  // The reader hands out at most size bytes a call and returns 0 once bytes is used up, which ends
  // the scan. The limit of 3000 names is far above what the tests hold.
  scan_stream(
      [&](char* into, std::size_t size) {
        const std::size_t n = std::min(size, bytes.size() - at);
        std::copy_n(bytes.data() + at, n, into);
        at += n;
        return n;
      },
      module, switch_like, out, 3000, chunk);
  return out;
}

// ---------------------------------------------------------------- finding the package

// Two Community folders: liveries in the first, the aircraft they build on in the second.
struct CommunityTree : ::testing::Test {
  // Declared before the paths because they are built from it; the directory has to exist first.
  test::TempDir dir{"acars-scan"};
  fs::path first = dir.path() / "Community";
  fs::path second = dir.path() / "Other Community";
  std::vector<fs::path> folders{first, second};

  void SetUp() override {
    // Combines a quoted title, a double space, a trailing comment and CRLF line ends, plus a base
    // path that ends in a backslash; all of it has to be read past to reach Base_A320.
    write(first / "livery-pack" / "SimObjects" / "Airplanes" / "Livery_X" / "livery.cfg",
          "[FLTSIM.0]\r\n"
          "Title = \"Norvane  Air A320\" ; the livery's name\r\n"
          "base_container = \"..\\Base_A320\\\"\r\n");
    // The file name is in upper case, so it is found only if case is ignored.
    write(first / "orphan-livery" / "SimObjects" / "Airplanes" / "L2" / "LIVERY.CFG",
          "title=Orphan Livery\nbase_container = ..\\Missing_Base\n");
    write(first / "dots-livery" / "SimObjects" / "Airplanes" / "L3" / "aircraft.cfg",
          "title=Dots Livery\nbase_container = \"..\\..\"\n");
    // Two traps: title_extra is a different key from title, and Base_A320_Other merely begins with
    // the name of the base the livery asks for.
    write(first / "aaa-lookalike" / "SimObjects" / "Airplanes" / "Base_A320_Other" / "aircraft.cfg",
          "title_extra = Norvane Air A320\ntitle=Someone Else\n");
    // One file with two titles, and both have to lead to this package.
    write(second / "base-pack" / "SimObjects" / "Airplanes" / "Base_A320" / "aircraft.cfg",
          "[FLTSIM.0]\ntitle = Base A320\n[FLTSIM.1]\ntitle = Base A320 Sharklets\n");
    write(second / "base-pack" / "manifest.json",
          R"({"title": "Base", "package_version": "1.2.3"})");
  }
};

TEST_F(CommunityTree, TitlesAndLiveriesResolveToTheirPackages) {
  struct Case {
    std::string title;
    std::optional<fs::path> package;
  };
  const std::vector<Case> cases{
      {"Base A320", second / "base-pack"},         {"base a320   SHARKLETS", second / "base-pack"},
      {"NORVANE AIR\tA320", second / "base-pack"},  // the livery's base
      {"Orphan Livery", first / "orphan-livery"},   // no package has its base
      {"Dots Livery", first / "dots-livery"},       // ".." names no folder
      {"Someone Else", first / "aaa-lookalike"},   {"Unknown", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_package(c.title, folders), c.package) << c.title;
  // A folder that does not exist is passed over and the search goes on to the next.
  EXPECT_EQ(find_package("Base A320", {dir.path() / "missing", second}), second / "base-pack");
}

TEST_F(CommunityTree, NoLinkInsideAPackageIsFollowed) {
  const fs::path elsewhere = dir.path() / "elsewhere";
  write(elsewhere / "Linked_Base" / "aircraft.cfg", "title = Linked Aircraft\n");
  fs::create_directories(first / "linking-pack" / "SimObjects" / "Airplanes");
  // The target has a valid title, so it would be found if the search went through the link.
  fs::create_directory_symlink(elsewhere / "Linked_Base",
                               first / "linking-pack" / "SimObjects" / "Airplanes" / "Linked_Base");
  write(first / "linked-livery" / "SimObjects" / "Airplanes" / "L" / "livery.cfg",
        "title = Linked Livery\nbase_container = ..\\Linked_Base\n");
  EXPECT_EQ(find_package("Linked Aircraft", folders), std::nullopt);
  EXPECT_EQ(find_package("Linked Livery", folders), first / "linked-livery")
      << "a linked folder is no base";
  // A package that is itself a link is a package all the same.
  write(elsewhere / "pack" / "SimObjects" / "Airplanes" / "P" / "aircraft.cfg", "title = Far\n");
  fs::create_directory_symlink(elsewhere / "pack", first / "far-pack");
  EXPECT_EQ(find_package("Far", folders), first / "far-pack");
}

TEST_F(CommunityTree, TheCachedAnswersAskForTheFoldersOncePerTitle) {
  int asked = 0;
  const FolderSource source = [&] {
    ++asked;
    return folders;
  };
  // Titles of their own: the caches live as long as the test program.
  EXPECT_EQ(package_name("Base A320 Sharklets", source), "base-pack");
  // The second call is answered from the cache, so asked stays at 1.
  EXPECT_EQ(package_name("Base A320 Sharklets", source), "base-pack");
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(package_name("Cached Unknown", source), "");
  EXPECT_EQ(package_name("Cached Unknown", source), "");
  EXPECT_EQ(asked, 2) << "an empty answer is kept too";
  // An empty title gets an empty answer without the folders being asked for.
  EXPECT_EQ(package_name("", source), "");
  EXPECT_EQ(asked, 2);
  // The return type has to be spelled out, since a body that only throws would give a lambda
  // returning void.
  const FolderSource failing = []() -> std::vector<fs::path> {
    throw std::runtime_error("no Community folder");
  };
  EXPECT_EQ(package_name("Failing Search", failing), "");
  // This source works, yet the empty answer stored by the failure is returned and asked stays at
  // 2.
  EXPECT_EQ(package_name("Failing Search", source), "") << "a failed search is not repeated";
  EXPECT_EQ(asked, 2);
}

TEST_F(CommunityTree, TheVersionComesFromTheManifestCutToForty) {
  const FolderSource source = [&] { return folders; };
  EXPECT_EQ(version_for("Base A320", source), "1.2.3");
  write(first / "long-version" / "SimObjects" / "A" / "B" / "aircraft.cfg", "title=Long V\n");
  // Fifty digits, of which the first forty are kept.
  write(first / "long-version" / "manifest.json",
        R"({"package_version": ")" + std::string(50, '9') + "\"}");
  EXPECT_EQ(version_for("Long V", source), std::string(40, '9'));
  write(first / "list-manifest" / "SimObjects" / "A" / "B" / "aircraft.cfg", "title=List M\n");
  // Valid JSON, but an array and not an object, so it has no version to give.
  write(first / "list-manifest" / "manifest.json", R"(["package_version", "1.0"])");
  EXPECT_EQ(version_for("List M", source), "");
  EXPECT_EQ(version_for("Orphan Livery", source), "") << "no manifest";
}

// ---------------------------------------------------------------- names

TEST(PackageNames, TextNamesThenModuleWordsEachOnce) {
  test::TempDir dir{"acars-scan"};
  const fs::path package = dir.path() / "pack";
  // Written first but scanned after a.xml, so FIRST_NAME leads the result; the upper-case
  // extension still counts as a script. A32NX_X ends at the hyphen, 1BAD starts with a digit, the
  // single letter X is too short, and the dot inside _UNDER.SCORE is kept.
  write(package / "html_ui" / "b.JS",
        "SimVar.GetSimVarValue(\"L:MY_LIGHT\", \"bool\"); see L:MY_LIGHT. Also L:A32NX_X-. "
        "L:1BAD L:_UNDER.SCORE L:X");
  write(package / "a.xml", "<Value>(L:FIRST_NAME, bool)</Value>");
  // The length of 33 keeps the zero bytes that would otherwise end the string. The literals are
  // split after the hex escapes, because one would swallow the first letters of ab_cd. MY_LIGHT is
  // already known from the text and is not added twice.
  write(package / "model" / "panel.wasm", std::string("\0\0A32NX_OVHD_BEACON\0nounderscore\0", 33) +
                                              "REFUSE_ME\x01"
                                              "MY_LIGHT\x01"
                                              "ab_cd\x02");
  write(package / "notes.txt", "L:NOT_SCANNED");
  const SwitchLike no_refuse = [](std::string_view w) { return w != "REFUSE_ME"; };
  EXPECT_EQ(names(package, no_refuse),
            (std::vector<std::string>{"FIRST_NAME", "MY_LIGHT", "A32NX_X", "_UNDER.SCORE",
                                      "A32NX_OVHD_BEACON"}));
  // With every word taken the refused one comes too; a word of five is too short.
  const auto all = names(package);
  // The five names from before and REFUSE_ME, which comes last because module words follow the
  // text names.
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(all[5], "REFUSE_ME");
}

TEST(PackageNames, AChunkedScanFindsWhatTheWholeScanFinds) {
  // Names at the start, at the 64-byte boundaries, across them and at the very end.
  std::string text = "L:START_NAME ";
  // Fills up to 58 characters, so the name starts at 61 and the boundary at 64 falls after its
  // first three letters.
  text += std::string(64 - text.size() - 6, '.') + "(L:SPLIT_ACROSS_64, bool) ";
  while (text.size() < 127) text += ' ';
  // The padding ends at 127, so x is the last byte of one 64-byte block and L the first of the
  // next. The letter before L: does not prevent a match.
  text += "xL:TAIL_OF_WORD ";
  // 122 letters in a row, of which the first 120 become the name.
  text += std::string(200, ' ') + "L:" + std::string(119, 'Q') + "QQQ ";
  // Nothing follows the last name, and its closing dot is not part of it.
  text += "L:LAST.";
  const std::vector<std::string> expected{"START_NAME", "SPLIT_ACROSS_64", "TAIL_OF_WORD",
                                          std::string(120, 'Q'), "LAST"};
  ASSERT_EQ(scanned(text, false, text.size()), expected);

  std::string module = "\x01PARK_BRAKE_SET\x01";
  // Fills up to 60 bytes, so the boundary at 64 cuts the word after its fourth letter.
  module += std::string(60 - module.size(), '\x02') + "SPLIT_WORD_HERE\x03";
  // A word cannot start with a digit, so the run begins at d and has 12 + 85 + 2 = 99 characters:
  // 81 make the first word (12 and 69 Z), the other 18 the second (16 Z and _x).
  module += std::string(100, '\x04') + "9digits_first" + std::string(85, 'Z') + "_x";
  const std::vector<std::string> whole = scanned(module, true, module.size());
  // A run longer than a word is a word of 81 and a word of the rest.
  ASSERT_EQ(whole, (std::vector<std::string>{"PARK_BRAKE_SET", "SPLIT_WORD_HERE",
                                             "digits_first" + std::string(69, 'Z'),
                                             std::string(16, 'Z') + "_x"}));

  // A chunk of 1 splits names at every byte, the sizes around 64 and 128 shift the cuts by one,
  // and 4096 takes the whole input at once.
  for (const std::size_t chunk : {1u, 2u, 7u, 63u, 64u, 65u, 127u, 128u, 129u, 200u, 4096u}) {
    EXPECT_EQ(scanned(text, false, chunk), expected) << "text, chunk " << chunk;
    EXPECT_EQ(scanned(module, true, chunk), whole) << "module, chunk " << chunk;
  }
}

TEST(PackageNames, LimitsSkipLargeFilesKeepTheBudgetAndStopAtTheMostNames) {
  test::TempDir dir{"acars-scan"};
  const fs::path package = dir.path() / "pack";
  const auto padded = [](const std::string& name, std::size_t size) {
    std::string s = "L:" + name + " ";
    s.resize(size, ' ');
    return s;
  };
  write(package / "a.js", padded("IN_A", 100));
  write(package / "b.js", padded("TOO_BIG_FOR_WHAT_IS_LEFT", 160));
  write(package / "c.js", padded("IN_C", 100));
  write(package / "d.js", padded("OVER_THE_FILE_LIMIT", 180));
  ScanLimits limits;
  // a.js uses 100 of the 250 bytes, and b.js with 160 does not fit in the 150 left. It is skipped
  // without ending the scan, so c.js still gets in; d.js with 180 is over the file limit.
  limits.max_bytes = 250;
  limits.max_file = 170;
  limits.chunk = 64;
  EXPECT_EQ(names(package, {}, limits), (std::vector<std::string>{"IN_A", "IN_C"}));
  // Now the budget has room for b.js, and the scan stops at the second name.
  limits.max_bytes = 1000;
  limits.max_names = 2;
  EXPECT_EQ(names(package, {}, limits),
            (std::vector<std::string>{"IN_A", "TOO_BIG_FOR_WHAT_IS_LEFT"}));

  // A file over 160 MiB is skipped unread (a sparse file costs no disk).
  const fs::path big = package / "e.js";
  // The name stands at the very front, so reading even the first chunk would find it.
  write(big, "L:IN_THE_BIG_FILE ");
  fs::resize_file(big, std::uintmax_t{170} << 20);
  const auto found = names(package);
  EXPECT_EQ(std::count(found.begin(), found.end(), "IN_THE_BIG_FILE"), 0);
  // The default limits let in all four small files, including the two passed over above.
  EXPECT_EQ(found.size(), 4u);
}

}  // namespace
}  // namespace acars::aircraft::package_scan
