#pragma once
// A fresh folder for one test, removed with all it holds when the test ends.
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace acars::test {

class TempDir {
 public:
  // A new folder named <stem>-XXXXXX inside `parent` (made if missing), by default the system's
  // temporary folder. Throws std::runtime_error when it cannot be made.
  explicit TempDir(std::string_view stem = "acars-test", const std::filesystem::path& parent = {}) {
    namespace fs = std::filesystem;
    const fs::path where = parent.empty() ? fs::temp_directory_path() : parent;
    fs::create_directories(where);
    std::string pattern = (where / (std::string(stem) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("mkdtemp failed: " + pattern);
    path_ = pattern;
  }
  // A test that took the owner's rights away still leaves nothing behind.
  ~TempDir() {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
      }
    }
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace acars::test
