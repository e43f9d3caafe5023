// The MobiFlight module installer on temporary Community folders: what counts as ours and
// unchanged, what is replaced or left, the marker, the kept times and the rollback.
#include "acars/panel/wasm_module.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "acars/common/files.hpp"
#include "acars/common/json.hpp"
#include "tests/support/temp_dir.hpp"

namespace acars::panel::wasm_module {
namespace {

namespace fs = std::filesystem;

// The nine digits below the second are all filled, so a copy that kept its times only to the
// second, or to the microsecond, would not compare equal.
constexpr std::int64_t kStampNs = 1600000000123456789;

// The stream is a temporary that closes at the end of its statement, so a time set afterwards is
// not overwritten by a late flush.
void write_file(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

void set_mtime_ns(const fs::path& file, std::int64_t ns) {
  // The first entry is the access time, which UTIME_OMIT leaves alone. The second splits the count
  // into whole seconds and the rest: kStampNs becomes 1600000000 s and 123456789 ns.
  const struct timespec t[2] = {{0, UTIME_OMIT}, {ns / 1'000'000'000, ns % 1'000'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), t, 0), 0);
}

std::int64_t mtime_ns(const fs::path& file) {
  struct stat st {};
  // A failed stat marks the test as failed but goes on, and the zeroed struct then gives 0.
  EXPECT_EQ(::stat(file.c_str(), &st), 0);
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// A carried package of `version`, a licence beside it, and one simulator whose settings file
// names a Community folder.
struct Module {
  // Declared first because the paths and the environment below are built from it. It is also
  // destroyed last.
  test::TempDir dir;
  fs::path vendor = dir.path() / "vendor";
  fs::path community = dir.path() / "msfs" / "Community";
  Environment env{{"APPDATA", (dir.path() / "roaming").string()}};

  explicit Module(std::string_view version = "1.0.2") {
    carry(version);
    write_file(vendor / kLicense, "licence text");
    fs::create_directories(community);
    // The settings file names the folder above Community, so the installer has to add that last
    // part itself.
    write_file(dir.path() / "roaming" / "Microsoft Flight Simulator" / "UserCfg.opt",
               "InstalledPackagesPath \"" + community.parent_path().string() + "\"\n");
  }
  // Replaces the whole carried package, so nothing of the earlier version stays in it. The licence
  // lies outside the package folder and is kept.
  void carry(std::string_view version) {
    const fs::path pkg = vendor / kPackage;
    fs::remove_all(pkg);
    write_file(pkg / "manifest.json", R"({"package_version": ")" + std::string(version) + "\"}");
    write_file(pkg / "layout.json", R"({"content": []})");
    // The length is given because the text starts with a NUL, at which a plain C string would end.
    write_file(pkg / "modules" / "StandaloneModule.wasm",
               std::string("\0asm", 4) + " module " + std::string(version));
    write_file(pkg / "ContentInfo" / "Thumbnail.jpg", "jpeg");
    // The times are set once everything is written, since a later write would give its file the
    // current time again.
    for (const auto& e : fs::recursive_directory_iterator(pkg))
      if (e.is_regular_file()) set_mtime_ns(e.path(), kStampNs);
  }
  fs::path copy() const { return community / kPackage; }
};

TEST(MobiFlightModule, AnEmptyCommunityFolderGetsACopyWithItsTimesLicenceAndMarker) {
  Module m;
  EXPECT_TRUE(install(m.env, m.vendor).empty());
  const fs::path copy = m.copy();
  EXPECT_EQ(read_text(copy / "modules" / "StandaloneModule.wasm"),
            read_text(m.vendor / kPackage / "modules" / "StandaloneModule.wasm"));
  EXPECT_EQ(mtime_ns(copy / "modules" / "StandaloneModule.wasm"), kStampNs);
  EXPECT_EQ(read_text(copy / kLicense), "licence text");

  const Json marker = parse_json(read_text(copy / kMarker));
  // The keys are gathered in the order they are read. The expected order is not alphabetical, so
  // this also checks that the marker's own order is kept.
  std::vector<std::string> keys;
  for (const auto& [k, v] : marker.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"by", "version", "files"}));
  EXPECT_EQ(marker["by"], "Norvane");
  EXPECT_EQ(marker["version"], "1.0.2");
  std::vector<std::string> listed;
  for (const auto& [path, pair] : marker["files"].items()) {
    listed.push_back(path);
    EXPECT_EQ(pair[0].get<std::string>().size(), 64u);
    // The second value of each pair is the file's modification time as whole nanoseconds, the same
    // number that was set on the carried file.
    EXPECT_EQ(pair[1], kStampNs);
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"ContentInfo/Thumbnail.jpg", "layout.json",
                                              "manifest.json", "modules/StandaloneModule.wasm"}))
      << "neither the marker nor the licence";
  // The licence and the marker lie in the copy without being listed, and the copy must still count
  // as unchanged.
  EXPECT_EQ(ours_unchanged(copy), "1.0.2");
  // The new copy is built beside the Community folder, not in it, and nothing of that may remain
  // after a good install.
  EXPECT_FALSE(fs::exists(m.community.parent_path() / ".mobiflight-event-module.norvane-new"));
}

TEST(MobiFlightModule, OursOfAnotherVersionIsReplacedAndOfThisVersionLeft) {
  Module m("1.0.1");
  ASSERT_TRUE(install(m.env, m.vendor).empty());
  // Builds the same version afresh with the same bytes and times, so the next install has nothing
  // newer to offer.
  m.carry("1.0.1");
  // An install that copied again would write a new marker, so the marker's time shows whether the
  // folder was left alone.
  const auto before = fs::last_write_time(m.copy() / kMarker);
  ASSERT_TRUE(install(m.env, m.vendor).empty());
  EXPECT_EQ(fs::last_write_time(m.copy() / kMarker), before) << "the carried version stays";

  m.carry("1.0.2");
  ASSERT_TRUE(install(m.env, m.vendor).empty());
  EXPECT_EQ(ours_unchanged(m.copy()), "1.0.2");
  EXPECT_EQ(read_text(m.copy() / "modules" / "StandaloneModule.wasm"),
            std::string("\0asm", 4) + " module 1.0.2");
  EXPECT_FALSE(fs::exists(m.community.parent_path() / ".mobiflight-event-module.norvane-old"));
}

TEST(MobiFlightModule, AChangedOrForeignCopyIsNeitherReplacedNorRemoved) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> change;
  };
  // Each change is made to a good install and is enough by itself. In "touched" the bytes stay the
  // same and the time moves by one nanosecond, so equal content alone does not make a copy
  // unchanged.
  const std::vector<Case> cases{
      {"edited", [](const fs::path& c) { write_file(c / "layout.json", R"({"content": [1]})"); }},
      {"added", [](const fs::path& c) { write_file(c / "modules" / "extra.wasm", "x"); }},
      {"deleted", [](const fs::path& c) { fs::remove(c / "ContentInfo" / "Thumbnail.jpg"); }},
      {"touched", [](const fs::path& c) { set_mtime_ns(c / "layout.json", kStampNs + 1); }},
      {"no marker", [](const fs::path& c) { fs::remove(c / kMarker); }},
      {"another writer",
       [](const fs::path& c) {
         std::string marker = read_text(c / kMarker);
         // Only the writer's name changes. Both names have seven letters, and the marker stays
         // valid JSON with its file list intact.
         marker.replace(marker.find("Norvane"), 7, "Someone");
         write_file(c / kMarker, marker);
       }},
  };
  for (const auto& c : cases) {
    Module m("1.0.1");
    ASSERT_TRUE(install(m.env, m.vendor).empty());
    c.change(m.copy());
    // A newer version gives the installer a reason to replace the copy, so finding 1.0.1
    // afterwards shows that it held back.
    m.carry("1.0.2");
    // Leaving such a copy is not reported as a problem.
    EXPECT_TRUE(install(m.env, m.vendor).empty()) << c.name;
    EXPECT_EQ(read_text(m.copy() / "manifest.json"), R"({"package_version": "1.0.1"})") << c.name;
    const auto removed = uninstall(m.env);
    EXPECT_EQ(removed.removed, 0) << c.name;
    EXPECT_TRUE(fs::exists(m.copy() / "manifest.json")) << c.name;
  }
  // The pilot's own module, in any letter case, whatever its version.
  Module m;
  write_file(m.community / "MobiFlight-Event-Module" / "manifest.json",
             R"({"package_version": "0.9"})");
  EXPECT_TRUE(install(m.env, m.vendor).empty());
  // The folder above is spelt with capitals, so on a case-sensitive file system a second package
  // could have appeared beside it.
  EXPECT_FALSE(fs::exists(m.copy()));
  EXPECT_EQ(uninstall(m.env).removed, 0);
  EXPECT_TRUE(fs::exists(m.community / "MobiFlight-Event-Module" / "manifest.json"));
}

TEST(MobiFlightModule, ALeftoverStagingFolderIsRemovedFirst) {
  Module m;
  const fs::path staging = m.community.parent_path() / ".mobiflight-event-module.norvane-new";
  // Without the removal this file would be carried into the finished copy along with the new ones.
  write_file(staging / "half-written.wasm", "junk");
  ASSERT_TRUE(install(m.env, m.vendor).empty());
  EXPECT_FALSE(fs::exists(m.copy() / "half-written.wasm"));
  EXPECT_FALSE(fs::exists(staging));
}

TEST(MobiFlightModule, AFailedMoveIntoPlacePutsThePreviousCopyBack) {
  Module m("1.0.1");
  ASSERT_TRUE(install(m.env, m.vendor).empty());
  m.carry("1.0.2");
  int moves = 0;
  // The first move takes the previous copy out of the way and the second brings the new one in.
  // Only the second throws, so a later call that puts the old copy back would go through.
  const Rename failing_second = [&](const fs::path& from, const fs::path& to) {
    if (++moves == 2)
      throw fs::filesystem_error("rename", from, to,
                                 std::make_error_code(std::errc::permission_denied));
    fs::rename(from, to);
  };
  const auto problems = install(m.env, m.vendor, failing_second);
  // The problem gives the Community folder and the bare reason, without the two paths handed to
  // the exception.
  ASSERT_EQ(problems, std::vector<std::string>{m.community.string() + ": permission denied"});
  EXPECT_EQ(ours_unchanged(m.copy()), "1.0.1") << "the previous copy, unchanged, in its place";
  EXPECT_FALSE(fs::exists(m.community.parent_path() / ".mobiflight-event-module.norvane-new"));
  EXPECT_FALSE(fs::exists(m.community.parent_path() / ".mobiflight-event-module.norvane-old"));

  // A failure before the previous copy moved leaves it where it was.
  const Rename failing_first = [](const fs::path& from, const fs::path& to) {
    // Throws on each call, so not even the first move happens.
    throw fs::filesystem_error("rename", from, to, std::make_error_code(std::errc::io_error));
  };
  EXPECT_EQ(install(m.env, m.vendor, failing_first).size(), 1u);
  EXPECT_EQ(ours_unchanged(m.copy()), "1.0.1");
}

TEST(MobiFlightModule, NothingCarriedNothingInstalled) {
  Module m;
  // A package that lacks its layout file does not count as carried, and installing it does nothing
  // and reports nothing.
  fs::remove(m.vendor / kPackage / "layout.json");
  EXPECT_FALSE(carried(m.vendor));
  EXPECT_TRUE(install(m.env, m.vendor).empty());
  EXPECT_TRUE(fs::is_empty(m.community));
  // The layout is put back, so the manifest is now the only thing wrong.
  write_file(m.vendor / kPackage / "layout.json", "{}");
  write_file(m.vendor / kPackage / "manifest.json", "[1]");
  EXPECT_FALSE(carried(m.vendor)) << "a manifest that is not an object";
  EXPECT_TRUE(install(m.env, m.vendor).empty());
  EXPECT_TRUE(fs::is_empty(m.community));
  // An empty environment has no APPDATA to look for settings under, and that gives no problem
  // either.
  EXPECT_TRUE(install({}, m.vendor).empty());
}

TEST(MobiFlightModule, UninstallRemovesOursUnchanged) {
  Module m;
  ASSERT_TRUE(install(m.env, m.vendor).empty());
  const auto removed = uninstall(m.env);
  EXPECT_EQ(removed.removed, 1);
  EXPECT_TRUE(removed.problems.empty());
  EXPECT_FALSE(fs::exists(m.copy()));
  // Only the package goes; the Community folder itself stays, though it is now empty.
  EXPECT_TRUE(fs::exists(m.community));
}

}  // namespace
}  // namespace acars::panel::wasm_module
