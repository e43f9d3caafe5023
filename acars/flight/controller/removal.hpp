#pragma once
// Removing the program's data from this computer: what blocks it (PIREPs that would be
// lost), and the removal of the user folders and the simulator packages. Texts here are
// English only.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "acars/common/errors.hpp"
#include "acars/crewcentre/store.hpp"

namespace acars::flight::removal {

// Problem texts are cut to this many characters.
inline constexpr std::size_t kProblemChars = 120;

// Removal refused: the text is the reason.
class PirepsWaiting : public Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "PirepsWaiting"; }
};

// What one uninstaller removed and what it could not.
struct Uninstalled {
  int removed = 0;
  std::vector<std::string> problems;
};

// The program's toolbar panel packages and MobiFlight module copies, removed from the
// Community folders this process's environment leads to.
Uninstalled uninstall_panels();
Uninstalled uninstall_mobiflight();

// What removal reaches outside the store; a part left empty has nothing to do.
struct Parts {
  // The simulator panel packages and the MobiFlight module copies the program installed.
  std::function<Uninstalled()> panels = uninstall_panels;
  std::function<Uninstalled()> mobiflight = uninstall_mobiflight;
  // Gives up the single-instance lock, so that the user folder can go.
  std::function<void()> release_lock;
  // The user folder of the current and of the former name; empty: this system's.
  std::filesystem::path current_folder;
  std::filesystem::path former_folder;
};

// The removal answer.
struct Answer {
  // Simulator panel packages removed.
  int panels = 0;
  // Each at most kProblemChars characters.
  std::vector<std::string> problems;
};

// The reason that blocks removal (waiting, refused or unreadable PIREPs), or empty text.
std::string blocking(crewcentre::Store& store);

// Removes the packages and the user folders; PirepsWaiting while blocking gives a reason.
// A folder is deleted only when its last name is one of the program's own and it is not a
// link; links inside it are removed, never followed. Failures become problems.
Answer remove(crewcentre::Store& store, const Parts& parts);

namespace detail {
// The folders to delete, in order: the store's, then the other user folder when the
// store's is one of the two.
std::vector<std::filesystem::path> folders(const crewcentre::Store& store, const Parts& parts);
// The saved PIREPs in `folder` written after its move note (all of them without a note).
int unsent_elsewhere(const std::filesystem::path& folder);
// "1 PIREP", "2 PIREPs".
std::string pireps(std::size_t count);
}  // namespace detail

}  // namespace acars::flight::removal
