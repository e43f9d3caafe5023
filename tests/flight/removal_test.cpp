// Removing the program's data: what blocks it, and what it deletes and leaves, in a temporary
// folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "acars/base/config.hpp"
#include "acars/flight/controller/removal.hpp"
#include "acars/panel/sim_panel.hpp"
#include "acars/panel/wasm_module.hpp"
#include "tests/crewcentre/key_test_support.hpp"
#include "tests/support/env_var.hpp"

namespace acars::flight::removal {
namespace {

namespace fs = std::filesystem;
using crewcentre::Store;
using crewcentre::test::plain_system;
using crewcentre::test::set_mtime;
using crewcentre::test::spit;
using crewcentre::test::TempDir;

// The flight number follows from the id, so booking(100) flies as NVA100. A queued PIREP is filed
// under the id, which is why booking(1) is later looked for as 1.json in the outbox.
Json booking(int id) { return Json{{"id", id}, {"flight_number", "NVA" + std::to_string(id)}}; }

// A user folder of the current name with a former one beside it.
struct Folders {
  // Must stay the first member: members are initialised in the order they are declared, and both
  // paths below are built from it.
  TempDir dir;
  // Only the last part of the real user folder's path is used. The test folders thus carry the
  // names that removal accepts as its own while they lie inside the temporary folder.
  fs::path current = dir.path() / base::new_user_folder().filename();
  fs::path former = dir.path() / base::old_user_folder().filename();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();

  Store store(const fs::path& base) const { return Store(base, clock, plain_system()); }
  // Sets just the two folders. A test that wants to watch a step replaces panels, mobiflight or
  // release_lock itself; the test with installed packages relies on the default steps.
  Parts parts() const {
    Parts p;
    p.current_folder = current;
    p.former_folder = former;
    return p;
  }
};

TEST(RemovalBlocking, NamesWhatWouldBeLost) {
  struct Case {
    int waiting, refused, unreadable;
    std::string reason;
  };
  // One reason is given at a time: waiting PIREPs come before refused ones, and refused before
  // unreadable ones. So {2, 1, 1} speaks only of the 2 waiting, and {0, 1, 3} only of the 1
  // refused. At most five unreadable files are named; with 7 the list ends in "...".
  const std::vector<Case> cases{
      {0, 0, 0, ""},
      {1, 0, 0, "1 PIREP not sent yet. Send them first (Send now), then remove the app."},
      {2, 1, 1, "2 PIREPs not sent yet. Send them first (Send now), then remove the app."},
      {0, 1, 3,
       "1 PIREP the crew centre refused is still on this computer. File them by hand on the "
       "website or discard "
       "them first (Details shows them), then remove the app."},
      {0, 2, 0,
       "2 PIREPs the crew centre refused are still on this computer. File them by hand on the "
       "website or discard "
       "them first (Details shows them), then remove the app."},
      {0, 0, 1,
       "1 PIREP on this computer can't be opened (bad-1.json); removing the app would delete them. "
       "Remove them "
       "first (Details shows them), then remove the app."},
      {0, 0, 7,
       "7 PIREPs on this computer can't be opened (bad-1.json, bad-2.json, bad-3.json, bad-4.json, "
       "bad-5.json, "
       "...); removing the app would delete them. Remove them first (Details shows them), then "
       "remove the app."},
  };
  for (const Case& c : cases) {
    // Fresh folders for each case, so that files of an earlier case don't add to the counts.
    Folders f;
    Store store = f.store(f.current);
    for (int i = 0; i < c.waiting; ++i)
      store.queue_pirep(booking(100 + i), "https://crew.example", Json::object());
    // The extra text argument is what makes a queued PIREP count as refused. Ids from 200 keep
    // these files apart from the waiting ones, which start at 100.
    for (int i = 0; i < c.refused; ++i)
      store.queue_pirep(booking(200 + i), "https://crew.example", Json::object(),
                        "HTTP 422: refused");
    // Cases without a queued PIREP may have no outbox yet, and the unreadable files are written
    // straight into it.
    fs::create_directories(store.outbox());
    for (int i = 1; i <= c.unreadable; ++i) {
      const fs::path bad = store.outbox() / ("bad-" + std::to_string(i) + ".json");
      spit(bad, "not a PIREP");
      // One second between the files fixes the order in which the reason names them, bad-1 first,
      // whatever order the directory lists them in.
      set_mtime(bad, 1.6e9 + i);  // read oldest first
    }
    EXPECT_EQ(blocking(store), c.reason) << c.waiting << " " << c.refused << " " << c.unreadable;
  }
}

TEST(Removal, RefusesWhilePirepsWaitAndTouchesNothing) {
  Folders f;
  Store store = f.store(f.current);
  store.queue_pirep(booking(1), "https://crew.example", Json::object());
  int calls = 0;
  Parts parts = f.parts();
  // Both steps raise the same counter, so the single check for 0 below shows that neither ran
  // before the refusal.
  parts.panels = [&] { return Uninstalled{++calls, {}}; };
  parts.release_lock = [&] { ++calls; };
  try {
    remove(store, parts);
    // Reached only when remove returns normally, which would mean that the waiting PIREP did not
    // stop it.
    FAIL() << "removed while a PIREP waits";
  } catch (const PirepsWaiting& e) {
    EXPECT_EQ(std::string(e.what()),
              "1 PIREP not sent yet. Send them first (Send now), then remove the app.");
  }
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(fs::exists(store.outbox() / "1.json"));
}

TEST(Removal, UninstallsThePanelAndTheModuleTheProgramInstalled) {
  Folders f;
  const fs::path community = f.dir.path() / "msfs" / "Community";
  fs::create_directories(community);
  fs::create_directories(f.dir.path() / "roaming" / "Microsoft Flight Simulator");
  // The simulator's settings name the parent of Community, not Community itself. The install steps
  // find the packages folder through this line, so it has to be written before they run.
  spit(f.dir.path() / "roaming" / "Microsoft Flight Simulator" / "UserCfg.opt",
       "InstalledPackagesPath \"" + community.parent_path().string() + "\"\n");
  // Both variables hold until the test ends, because remove has to find the same Community folder
  // as the installs did. LOCALAPPDATA is unset so that the machine's own value plays no part.
  const acars::test::EnvVar appdata("APPDATA", (f.dir.path() / "roaming").string());
  const acars::test::EnvVar local("LOCALAPPDATA", std::nullopt);
  const fs::path vendor = f.dir.path() / "vendor";
  fs::create_directories(vendor / panel::wasm_module::kPackage);
  spit(vendor / panel::wasm_module::kPackage / "manifest.json", R"({"package_version": "1"})");
  spit(vendor / panel::wasm_module::kPackage / "layout.json", "{}");
  ASSERT_TRUE(panel::sim_panel::install(panel::sim_panel::process_environment(), {}).empty());
  ASSERT_TRUE(panel::wasm_module::install(panel::sim_panel::process_environment(), vendor).empty());
  // Without this check the absence tested after the removal would prove nothing.
  ASSERT_TRUE(fs::exists(community / panel::wasm_module::kPackage));

  Store store = f.store(f.current);
  const Answer a = remove(store, f.parts());
  // The count is 1 although two packages go: removing the module does not raise it.
  EXPECT_EQ(a.panels, 1);
  EXPECT_TRUE(a.problems.empty());
  EXPECT_FALSE(fs::exists(community / panel::sim_panel::kPackage));
  EXPECT_FALSE(fs::exists(community / panel::wasm_module::kPackage));
}

TEST(Removal, DeletesBothUserFoldersAfterThePackagesAndTheLock) {
  Folders f;
  fs::create_directories(f.current / "logs");
  spit(f.current / "config.json", "{}");
  fs::create_directories(f.former / "outbox");
  spit(f.former / "config.json", "{}");
  std::vector<std::string> order;
  Parts parts = f.parts();
  parts.panels = [&] {
    order.push_back("panels");
    // The long problem text shows the cut: of 200 characters 120 are left in the answer.
    return Uninstalled{2, {std::string(200, 'p')}};
  };
  parts.mobiflight = [&] {
    order.push_back("mobiflight");
    return Uninstalled{1, {"C:/Community/mobiflight: permission denied"}};
  };
  // The check sits inside the step because only at this moment does the folder's presence show the
  // order; once remove has returned, the folder is gone either way.
  parts.release_lock = [&] {
    order.push_back("lock");
    EXPECT_TRUE(fs::exists(f.current));  // released before the folder goes
  };
  Store store = f.store(f.current);
  const Answer a = remove(store, parts);
  EXPECT_EQ(order, (std::vector<std::string>{"panels", "mobiflight", "lock"}));
  // Only the panels step feeds this number; the 1 from the mobiflight step is not added.
  EXPECT_EQ(a.panels, 2);
  // Problems are listed in the order of the steps, and they don't keep the folders from being
  // deleted afterwards.
  EXPECT_EQ(a.problems, (std::vector<std::string>{std::string(120, 'p'),
                                                  "C:/Community/mobiflight: permission denied"}));
  EXPECT_FALSE(fs::exists(f.current));
  EXPECT_FALSE(fs::exists(f.former));
  EXPECT_TRUE(fs::exists(f.dir.path()));
}

TEST(Removal, AStoreInTheFormerFolderTakesTheCurrentOneAlong) {
  Folders f;
  fs::create_directories(f.former);
  fs::create_directories(f.current);
  Store store = f.store(f.former);
  // The store's own folder comes first, followed by the other of the two.
  EXPECT_EQ(detail::folders(store, f.parts()), (std::vector<fs::path>{f.former, f.current}));
  EXPECT_TRUE(remove(store, f.parts()).problems.empty());
  EXPECT_FALSE(fs::exists(f.former));
  EXPECT_FALSE(fs::exists(f.current));
}

TEST(Removal, KeepsAFormerFolderWithPirepsSavedAfterTheMove) {
  struct Case {
    // Seconds from the note's file time to the PIREP's; negative means the PIREP is older than the
    // note. A PIREP 1 s younger still counts as part of the move, one 5 s younger as saved later.
    double saved_after_note_s;
    bool kept;
  };
  for (const Case c : {Case{5, true}, Case{1, false}, Case{-30, false}}) {
    Folders f;
    fs::create_directories(f.current);
    fs::create_directories(f.former / "outbox" / "failed");
    spit(f.former / base::kMovedNote, "moved");
    // Set after the write, since writing stamps the file with the present time.
    set_mtime(f.former / base::kMovedNote, 1.7e9);
    // Placed in the failed subfolder to show that the search for unsent PIREPs reaches there too.
    spit(f.former / "outbox" / "failed" / "7.json", "{}");
    set_mtime(f.former / "outbox" / "failed" / "7.json", 1.7e9 + c.saved_after_note_s);
    // Must not be counted: the expected problem speaks of 1 PIREP, and this file would make it 2.
    spit(f.former / "outbox" / "notes.txt", "not a PIREP");
    Store store = f.store(f.current);
    const Answer a = remove(store, f.parts());
    EXPECT_FALSE(fs::exists(f.current));
    EXPECT_EQ(fs::exists(f.former), c.kept) << c.saved_after_note_s;
    if (c.kept) {
      EXPECT_EQ(a.problems,
                std::vector<std::string>{f.former.string() + " kept: 1 PIREP not sent yet"});
    } else {
      EXPECT_TRUE(a.problems.empty());
    }
  }
}

// With no note there is no time to compare with, so both files count, however old they are.
TEST(Removal, WithoutAMoveNoteEverySavedPirepKeepsTheFormerFolder) {
  Folders f;
  fs::create_directories(f.former / "outbox");
  spit(f.former / "outbox" / "1.json", "{}");
  spit(f.former / "outbox" / "2.json", "{}");
  Store store = f.store(f.current);
  const Answer a = remove(store, f.parts());
  // Counted after remove has run, so 2 also shows that no file was taken from the outbox.
  EXPECT_EQ(detail::unsent_elsewhere(f.former), 2);
  EXPECT_EQ(a.problems,
            std::vector<std::string>{f.former.string() + " kept: 2 PIREPs not sent yet"});
  EXPECT_TRUE(fs::exists(f.former / "outbox" / "2.json"));
}

TEST(Removal, NeverDeletesAForeignFolderOrThroughALink) {
  // A store whose folder has another name (a wrong setting pointing at the pilot's documents).
  {
    Folders f;
    const fs::path documents = f.dir.path() / "Documents";
    fs::create_directories(documents);
    spit(documents / "thesis.txt", "years of work");
    // The folder's name is neither of the two user folder names, and that alone must stop the
    // deletion, although the store really uses it.
    Store store = f.store(documents);
    const Answer a = remove(store, f.parts());
    EXPECT_TRUE(fs::exists(documents / "thesis.txt"));
    EXPECT_EQ(a.problems,
              std::vector<std::string>{documents.string() +
                                       ": left in place (not this program's own folder)"});
  }
  // The user folder itself a link to the pilot's files.
  {
    Folders f;
    const fs::path elsewhere = f.dir.path() / "elsewhere";
    fs::create_directories(elsewhere);
    spit(elsewhere / "photo.jpg", "x");
    // The link carries the right name, so a check of the name would let it pass; the link itself
    // has to be noticed.
    fs::create_directory_symlink(elsewhere, f.current);
    Store store = f.store(f.current);
    const Answer a = remove(store, f.parts());
    EXPECT_TRUE(fs::exists(elsewhere / "photo.jpg"));
    // Unlike exists, is_symlink does not follow the link, so this shows that the link was left
    // too.
    EXPECT_TRUE(fs::is_symlink(f.current));
    EXPECT_EQ(a.problems,
              std::vector<std::string>{f.current.string() +
                                       ": left in place (not this program's own folder)"});
  }
  // A link inside the user folder goes, what it points at stays.
  {
    Folders f;
    const fs::path elsewhere = f.dir.path() / "elsewhere";
    fs::create_directories(elsewhere);
    spit(elsewhere / "photo.jpg", "x");
    fs::create_directories(f.current / "logs");
    // Deleting the tree has to treat this as an entry to unlink, not as a folder to enter.
    fs::create_directory_symlink(elsewhere, f.current / "logs" / "linked");
    Store store = f.store(f.current);
    EXPECT_TRUE(remove(store, f.parts()).problems.empty());
    EXPECT_FALSE(fs::exists(f.current));
    EXPECT_TRUE(fs::exists(elsewhere / "photo.jpg"));
  }
}

// Makes `folder` refuse changes even to root; false where the file system cannot.
bool set_immutable(const fs::path& folder, bool on) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  // The present flags are read first so that only the immutable bit changes. If this fails,
  // nothing is written back.
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return ok;
}

TEST(Removal, AFolderThatCannotBeDeletedIsAProblem) {
  Folders f;
  const fs::path logs = f.current / "logs";
  fs::create_directories(logs);
  spit(logs / "app.log", "x");
  // Root deletes past permissions, not past the immutable flag.
  const bool root = ::geteuid() == 0;
  if (root && !set_immutable(logs, true)) GTEST_SKIP() << "this file system has no immutable flag";
  // Without write permission on logs its entries can be listed but not removed, so app.log stops
  // the deletion of the whole tree.
  if (!root) fs::permissions(logs, fs::perms::owner_read | fs::perms::owner_exec);
  Store store = f.store(f.current);
  const Answer a = remove(store, f.parts());
  // Undone before the checks, so a failed check can't leave a locked folder behind. The flag goes
  // first because an immutable folder also refuses the change of permissions below.
  if (root) set_immutable(logs, false);
  fs::permissions(logs, fs::perms::owner_all);
  // The problem names the user folder, not the file inside that resisted, and its wording is the
  // same for the flag and for the permissions.
  EXPECT_EQ(a.problems, std::vector<std::string>{f.current.string() + ": permission denied"});
  EXPECT_TRUE(fs::exists(f.current / "logs" / "app.log"));
}

}  // namespace
}  // namespace acars::flight::removal
