// Replacing the program: only copies in temporary folders are ever swapped here,
// with small scripts standing in for the new build.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acars/crewcentre/update_settings.hpp"
#include "acars/crewcentre/updater.hpp"
#include "tests/crewcentre/devcrew_fixture.hpp"
#include "tests/crewcentre/update_test_support.hpp"

namespace acars::crewcentre::test {
namespace {

using namespace updater;
namespace fs = std::filesystem;

// Runs the updater's download, install, clean-up and self-test install on real files. A CopyFolder
// puts a copy of /bin/true in a temporary folder and describes it as a packaged Linux program. The
// install tests write a shell script as the new build, pass it to the updater with that
// description, then compare file bytes and folder listings with the expected result. The download
// tests also need the development crew centre, which UpdateDownload gives a release before the
// test body runs. kOldBytes holds the old program's content, to tell a swap that was kept from one
// that was undone.
const std::string kOldBytes = slurp("/bin/true");

// A copy of an executable in its own temporary folder, described as an installed Linux copy.
struct CopyFolder {
  // What the updater writes beside the program lands in this folder, so names() shows leftovers as
  // extra entries.
  TempDir dir;
  RunningCopy copy;
  CopyFolder() {
    copy.executable = dir.path() / "NorvaneACARS";
    fs::copy_file("/bin/true", copy.executable);
    // Without this flag the copy has no update kind, and install, cleanup and selftest_install
    // refuse or do nothing. Tests of refusal clear it on a copy.
    copy.packaged = true;
    copy.system = "linux";
  }
  fs::path exe() const { return copy.executable; }
  // The suffix is added to the full file name, giving NorvaneACARS.old. A script standing in for
  // the new build reaches the same file as "$0.old".
  fs::path old() const { return fs::path(exe().string() + ".old"); }
  // A downloaded build holding `script`.
  fs::path download(const std::string& script,
                    const std::string& name = "NorvaneACARS-test.download") const {
    const fs::path p = dir.path() / name;
    spit(p, script);
    return p;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir.path()))
      out.push_back(e.path().filename().string());
    // A directory iterator gives entries in no fixed order, so sorting is what makes comparison
    // with a literal list possible.
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Ends a new copy that was left running, with everything it started.
void end_group(int pid) {
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

TEST(UpdaterKind, WhichCopiesCanUpdateThemselves) {
  struct Case {
    const char* why;
    RunningCopy copy;
    std::optional<std::string> kind;
  };
  // The values after the path are the packaged flag, the Store flag and the system. A kind needs a
  // packaged copy that is not from the Store, and on macOS also an executable inside a named .app
  // bundle.
  const Case cases[] = {
      {"installed on Linux", {"/opt/norvane/acars", true, false, "linux"}, "linux"},
      {"run from the build tree", {"/src/build/acars", false, false, "linux"}, std::nullopt},
      {"installed on Windows", {"C:/Norvane/NorvaneACARS.exe", true, false, "windows"}, "windows"},
      {"a Store copy", {"C:/Apps/NorvaneACARS.exe", true, true, "windows"}, std::nullopt},
      {"in an app bundle",
       {"/Applications/Norvane.app/Contents/MacOS/Norvane", true, false, "mac"},
       "mac"},
      {"macOS, not in a bundle", {"/usr/local/bin/norvane", true, false, "mac"}, std::nullopt},
      {"a folder named .app is no bundle",
       {"/Applications/.app/Contents/MacOS/Norvane", true, false, "mac"},
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(kind(c.copy), c.kind) << c.why;
  // The bundle is found by going up from Contents/MacOS, so the same depth under
  // Contents/Resources gives nothing.
  EXPECT_EQ(mac_bundle("/A/Norvane.app/Contents/MacOS/Norvane"), fs::path("/A/Norvane.app"));
  EXPECT_FALSE(mac_bundle("/A/Norvane.app/Contents/Resources/Norvane"));
  EXPECT_FALSE(store_copy());
  // kind() without an argument judges the running test program itself, so the expectation holds
  // only where the build is not marked as packaged.
  if (ACARS_PACKAGED == 0) {
    EXPECT_FALSE(kind()) << "a development build runs from its build tree";
  }
}

TEST(UpdaterBlocked, ReasonsInOrder) {
  CopyFolder f;
  EXPECT_EQ(blocked_reason(f.copy), std::nullopt);
  EXPECT_EQ(f.names(), std::vector<std::string>{"NorvaneACARS"}) << "the write probe is removed";

  RunningCopy store = f.copy;
  // The copy stays packaged and its folder writable, so the Store flag alone decides the text.
  store.store = true;
  EXPECT_EQ(blocked_reason(store), std::string(kStoreText));
  RunningCopy unpackaged = f.copy;
  unpackaged.packaged = false;
  EXPECT_EQ(blocked_reason(unpackaged),
            "This copy can't update itself. Download the new version from the ACARS page of the "
            "crew centre.");
  RunningCopy gone = f.copy;
  // The folder "missing" is not created, so the write check fails. The message names the folder,
  // not the program file.
  gone.executable = f.dir.path() / "missing" / "NorvaneACARS";
  EXPECT_EQ(blocked_reason(gone),
            "The app's folder (" + (f.dir.path() / "missing").string() +
                ") can't be written to. Download the new version from the crew centre.");
  // The test does not create this path either. Getting the translocation text shows that this
  // reason is found before the one about a folder that can't be written to.
  RunningCopy translocated{
      "/private/var/folders/x/AppTranslocation/ABC/d/Norvane.app/Contents/MacOS/Norvane", true,
      false, "mac"};
  EXPECT_EQ(blocked_reason(translocated),
            "macOS is running the app from a temporary copy. Move Norvane to your Applications "
            "folder, open it from "
            "there, then update.");
}

class UpdateDownload : public CrewTest {
 protected:
  void SetUp() override {
    CrewTest::SetUp();
    // This is the first release, so it has index 0, which build() repeats in its download path.
    crew().set_state({{"releases", {{{"kind", "linux"}, {"version", "2.9.0"}, {"data", data_}}}}});
  }
  // Digest and size come from the same bytes the crew centre serves, so an unchanged BuildInfo
  // must pass. Tests spoil one field of a copy to cause a refusal.
  BuildInfo build() const {
    return BuildInfo{"2.9.0", "stable", hex_encode(sha256(data_)),
                     static_cast<std::int64_t>(data_.size()),
                     "/acars/builds/0/NorvaneACARS-linux-2.9.0"};
  }
  // The length is 3 * 1048576 + 17 + 3 = 3145748 bytes, no round number, and the different ending
  // makes a lost tail show up in the comparison.
  const std::string data_ = std::string(3 * 1048576 + 17, 'b') + "end";
  CopyFolder f_;
};

TEST_F(UpdateDownload, ChecksTheFileBesideTheProgram) {
  std::vector<std::pair<std::int64_t, std::int64_t>> seen;
  auto api = default_client();
  const fs::path got = download(
      *api, build(), [&](std::int64_t done, std::int64_t total) { seen.emplace_back(done, total); },
      f_.copy);
  EXPECT_EQ(got.parent_path(), f_.dir.path());
  const std::string name = got.filename().string();
  EXPECT_EQ(name.rfind("NorvaneACARS-", 0), 0u);
  // ".download" has nine characters, hence the 9.
  EXPECT_EQ(name.substr(name.size() - 9), ".download");
  // Until it is installed, the file can be read and written by its owner only and can't be
  // executed.
  EXPECT_EQ(mode_of(got), 0600u);
  EXPECT_EQ(slurp(got), data_);
  // The test must stop here if no progress was reported, because back() on an empty vector is
  // undefined.
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), std::make_pair(static_cast<std::int64_t>(data_.size()),
                                        static_cast<std::int64_t>(data_.size())));
  EXPECT_EQ(crew().last_request()["headers"]["authorization"], "Bearer dev-token");
}

TEST_F(UpdateDownload, AnyMismatchOrFailureDeletesTheFile) {
  BuildInfo longer = build();
  *longer.size += 1;  // the file is one byte shorter than announced
  BuildInfo digest = build();
  // The changed character is still a hex digit and the length stays the same, so only the digest's
  // value is wrong.
  digest.sha256[10] = digest.sha256[10] == '0' ? '1' : '0';
  BuildInfo upper = build();
  // The digest is compared as lower-case text, so the same value in capitals counts as a mismatch.
  // The cast is needed because toupper is undefined for negative char values.
  for (auto& c : upper.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  BuildInfo no_size = build();
  // A missing size is refused like a wrong one; it does not mean that any length will do.
  no_size.size.reset();
  struct Case {
    const char* why;
    BuildInfo build;
  };
  const Case mismatches[] = {{"size one more", longer},
                             {"digest", digest},
                             {"upper-case digest", upper},
                             {"no size", no_size}};
  auto api = default_client();
  for (const auto& c : mismatches) {
    try {
      download(*api, c.build, {}, f_.copy);
      ADD_FAILURE() << c.why;
    } catch (const UpdateError& e) {
      EXPECT_STREQ(e.what(), "the download was damaged on the way (checksum mismatch)") << c.why;
    }
    EXPECT_EQ(f_.names(), std::vector<std::string>{"NorvaneACARS"}) << c.why;
  }
  BuildInfo missing = build();
  // Only release 0 exists. A request the crew centre can't serve ends in ApiError, not in the
  // checksum text.
  missing.path = "/acars/builds/7/none";
  EXPECT_THROW(download(*api, missing, {}, f_.copy), ApiError);
  // The pilot cancelling through the progress callback.
  EXPECT_THROW(download(
                   *api, build(),
                   [](std::int64_t, std::int64_t) { throw std::runtime_error("stop"); }, f_.copy),
               std::runtime_error);
  // This one listing covers both failures above: neither the refused request nor the exception
  // thrown by the callback may leave a partial file.
  EXPECT_EQ(f_.names(), std::vector<std::string>{"NorvaneACARS"});
}

TEST_F(UpdateDownload, StopsAtTheSignedSize) {
  BuildInfo shorter = build();
  *shorter.size = 1048576;  // the crew centre serves three times as much
  std::int64_t most = 0;
  auto api = default_client();
  try {
    download(
        *api, shorter, [&](std::int64_t done, std::int64_t) { most = std::max(most, done); },
        f_.copy);
    ADD_FAILURE() << "downloaded";
  } catch (const ApiError& e) {
    // Too much data is reported with status 413 instead of running on to a checksum mismatch.
    EXPECT_EQ(e.status(), 413) << e.what();
  }
  // Progress may reach 1048576 but must not pass it, although the served file has 3145748 bytes.
  EXPECT_LE(most, *shorter.size);
  EXPECT_EQ(f_.names(), std::vector<std::string>{"NorvaneACARS"});
}

TEST(UpdaterInstall, ANewCopyThatClosesAtOnceIsReplacedByTheOldOne) {
  const std::string closed = "the new version closed at once (exit ";
  // An exit code is reported as it is and a signal as its negative number, so SIGTERM reads "exit
  // -15". The third script deletes the kept old program before it ends, so there is nothing to put
  // back and the new script stays in place.
  struct Case {
    const char* ending;
    std::string error;
    bool put_back;
  } cases[] = {
      {"exit 1", closed + "1). This version was put back.", true},
      {"kill -TERM $$", closed + std::to_string(-SIGTERM) + "). This version was put back.", true},
      {"rm -f \"$0.old\"; exit 1",
       closed + "1). This version couldn't be put back (No such file or directory).", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ending);
    CopyFolder f;
    const std::string script = std::string("#!/bin/sh\n") + c.ending + "\n";
    const fs::path file = f.download(script);
    const auto t0 = std::chrono::steady_clock::now();
    try {
      install(file, {}, f.copy);
      ADD_FAILURE() << "installed";
    } catch (const UpdateError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
    // An early end must cut the waiting short; the full start check is only for a copy that keeps
    // running.
    EXPECT_LT(seconds_since(t0), kStartCheckS);
    EXPECT_EQ(slurp(f.exe()), c.put_back ? kOldBytes : script);
    EXPECT_EQ(f.names(), std::vector<std::string>{"NorvaneACARS"});
  }
}

TEST(UpdaterInstall, ACopyStillRunningAfterFiveSecondsIsInstalled) {
  CopyFolder f;
  // The new copy notes how it was started, then keeps running.
  const std::string script =
      "#!/bin/sh\n"
      "read -r pid comm state ppid pgrp sess rest < /proc/self/stat\n"
      "echo \"$$ $sess\" > started.session\n"
      "printf '%s|' \"$@\" > started.args\n"
      "[ -e /proc/$$/fd/58 ] && echo leaked > started.fd\n"
      "exec sleep 60\n";
  const fs::path file = f.download(script);
  // dup2 leaves close-on-exec unset on the new descriptor, so a plain fork and exec would pass 58
  // on. The script writes started.fd if it finds it open.
  const int leak = ::dup2(2, 58);  // an inheritable descriptor of this process
  const auto t0 = std::chrono::steady_clock::now();
  const int pid = install(file, {"--selftest", "report path"}, f.copy);
  ::close(leak);
  const double took = seconds_since(t0);
  // A tenth of a second is allowed for differences between the two time measurements.
  EXPECT_GE(took, kStartCheckS - 0.1);
  EXPECT_EQ(slurp(f.exe()), script);
  EXPECT_EQ(mode_of(f.exe()), 0755u);
  EXPECT_EQ(slurp(f.old()), kOldBytes);
  // The argument with a blank arrives in one piece, and install adds --after-update last. The
  // script writes to relative names, so finding the files here also shows that it was started in
  // the program's folder.
  EXPECT_EQ(slurp(f.dir.path() / "started.args"), "--selftest|report path|--after-update|");
  std::istringstream session(slurp(f.dir.path() / "started.session"));
  // The starting values differ from each other and from a real pid, so an empty session file can't
  // pass.
  long started_pid = 0, sid = -1;
  session >> started_pid >> sid;
  // exec keeps the process id, so the shell's $$ is still the id of the sleep that install
  // returned.
  EXPECT_EQ(started_pid, pid);
  EXPECT_EQ(sid, pid) << "its own session";
  EXPECT_FALSE(fs::exists(f.dir.path() / "started.fd")) << "no descriptor inherited";
  // The script sleeps for 60 seconds. Leading its own session it also leads its process group,
  // which is what lets the group kill work.
  end_group(pid);
}

TEST(UpdaterInstall, QuickCleanEndIsASuccessAndAnUnstartableFileIsPutBack) {
  CopyFolder ok;
  // Exit code 0 inside the waiting time counts as a good start, unlike the exit 1 above, and the
  // old program is still kept.
  const int pid = install(ok.download("#!/bin/sh\nexit 0\n"), {}, ok.copy);
  EXPECT_GT(pid, 0);
  EXPECT_EQ(slurp(ok.exe()), "#!/bin/sh\nexit 0\n");
  EXPECT_EQ(slurp(ok.old()), kOldBytes);

  CopyFolder broken;
  // Text without a #! line can't be executed, so the start itself fails. That gives SystemFailure,
  // while a program that starts and then ends badly gives UpdateError.
  EXPECT_THROW(install(broken.download("not a program"), {}, broken.copy), SystemFailure);
  EXPECT_EQ(slurp(broken.exe()), kOldBytes);
  EXPECT_EQ(broken.names(), std::vector<std::string>{"NorvaneACARS"});

  CopyFolder unpackaged;
  unpackaged.copy.packaged = false;
  const fs::path file = unpackaged.download("#!/bin/sh\nexit 0\n");
  EXPECT_THROW(install(file, {}, unpackaged.copy), UpdateError);
  EXPECT_EQ(slurp(unpackaged.exe()), kOldBytes);
}

TEST(UpdaterCleanup, RemovesTheOldProgramAndDownloadsOnly) {
  CopyFolder f;
  spit(f.old(), "old");
  f.download("a", "NorvaneACARS-1a2b.download");
  f.download("b", "NorvaneACARS-selftest.exe.download");
  // These are near misses: the first has only the prefix of a download's name, the second only its
  // ending, the third neither.
  for (const char* keep : {"NorvaneACARS-notes.txt", "other.download", "settings.json"})
    spit(f.dir.path() / keep, "k");
  RunningCopy unpackaged = f.copy;
  unpackaged.packaged = false;
  cleanup(unpackaged);
  // Seven are the program, its .old file, two downloads and the three files to keep.
  EXPECT_EQ(f.names().size(), 7u) << "a copy that cannot update itself leaves everything";
  cleanup(f.copy);
  EXPECT_EQ(f.names(), (std::vector<std::string>{"NorvaneACARS", "NorvaneACARS-notes.txt",
                                                 "other.download", "settings.json"}));
  cleanup(f.copy);  // nothing left to do
  EXPECT_EQ(f.names().size(), 4u);
}

TEST(UpdaterSelftest, InstallsTheGivenBuildWithTheSelftestArguments) {
  CopyFolder f;
  TempDir elsewhere;
  const fs::path build = elsewhere.path() / "new-build";
  const std::string script = "#!/bin/sh\nprintf '%s|' \"$@\" > selftest.args\nexit 0\n";
  spit(build, script);
  EXPECT_GT(selftest_install(build, "/tmp/report.txt", f.copy), 0);
  EXPECT_EQ(slurp(f.exe()), script);
  // selftest_install supplies the first two arguments and the install step adds the last.
  EXPECT_EQ(slurp(f.dir.path() / "selftest.args"), "--selftest|/tmp/report.txt|--after-update|");
  EXPECT_TRUE(fs::exists(build)) << "the given build is copied, not moved";

  CopyFolder blocked;
  blocked.copy.packaged = false;
  EXPECT_THROW(selftest_install(build, "/tmp/report.txt", blocked.copy), UpdateError);
  EXPECT_EQ(slurp(blocked.exe()), kOldBytes);
  EXPECT_FALSE(fs::exists(fs::temp_directory_path() / "NorvaneACARS-selftest.download"));
}

// Points the temporary folder of this process elsewhere while it lives.
class TemporaryFolderAt {
 public:
  explicit TemporaryFolderAt(const fs::path& folder) {
    // The value is copied because setenv may invalidate the pointer from getenv. An empty before_
    // means the variable was not set, and the destructor then removes it instead of setting it to
    // an empty text.
    if (const char* was = std::getenv("TMPDIR")) before_ = was;
    ::setenv("TMPDIR", folder.c_str(), 1);
  }
  ~TemporaryFolderAt() {
    if (before_)
      ::setenv("TMPDIR", before_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }

 private:
  std::optional<std::string> before_;
};

TEST(UpdaterSelftest, StagesInAPrivateFolderAndNeverThroughALinkPlantedThere) {
  CopyFolder f;
  // These folders are made before TMPDIR is changed, so none of them lies inside `shared` and
  // disturbs the listing at the end.
  TempDir shared, elsewhere;
  const fs::path victim = elsewhere.path() / "victim";
  spit(victim, "someone else's file");
  const fs::path planted = shared.path() / "NorvaneACARS-selftest.download";
  // Writing the staged build to this fixed name would follow the link and overwrite the victim
  // file.
  fs::create_symlink(victim, planted);
  const fs::path build = elsewhere.path() / "new-build";
  const std::string script = "#!/bin/sh\nexit 0\n";
  spit(build, script);
  {
    TemporaryFolderAt tmp(shared.path());
    EXPECT_GT(selftest_install(build, "/tmp/report.txt", f.copy), 0);
  }
  EXPECT_EQ(slurp(victim), "someone else's file");
  // Had the planted link itself been moved into place, the program would now be a link.
  EXPECT_FALSE(fs::is_symlink(f.exe()));
  EXPECT_EQ(slurp(f.exe()), script);
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(shared.path())) left.push_back(e.path());
  EXPECT_EQ(left, std::vector<fs::path>{planted}) << "the private folder is removed";
}

TEST(UpdaterChildEnvironment, IsTheProgramsOwn) {
  const auto env = detail::clean_env();
  // Comparing a string with a null pointer is undefined, so the test stops here if PATH is not
  // set.
  ASSERT_NE(std::getenv("PATH"), nullptr);
  EXPECT_EQ(env.at("PATH"), std::getenv("PATH"));
}

}  // namespace
}  // namespace acars::crewcentre::test
