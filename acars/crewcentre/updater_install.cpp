// Replacing the running copy: whether it can, the checked download beside it, the
// swap and restart with the start check, and the leftovers. Only the Linux swap is
// built; the Windows and macOS swaps need their own systems to be written and run.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "acars/common/crypto.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/fd.hpp"
#include "acars/crewcentre/update_settings.hpp"
#include "acars/crewcentre/updater.hpp"

namespace acars::crewcentre::updater {

namespace fs = std::filesystem;

const std::string_view kStoreApp = "ms-windows-store://pdp/?productid=" ACARS_STORE_ID;

namespace {

[[noreturn]] void throw_os(const std::string& what, int code) {
  throw SystemFailure(system_text(what, code), code);
}

void rename_or_throw(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0)
    throw_os("cannot rename '" + from.string() + "' to '" + to.string() + "'", errno);
}

fs::path old_name(const fs::path& exe) {
  fs::path old = exe;
  old += kOldSuffix;
  return old;
}

bool is_download_name(const std::string& name) {
  return name.size() >= kDownloadPrefix.size() + kDownloadSuffix.size() &&
         name.rfind(kDownloadPrefix, 0) == 0 &&
         name.compare(name.size() - kDownloadSuffix.size(), kDownloadSuffix.size(),
                      kDownloadSuffix) == 0;
}

// The folder of the program: the executable's, or on macOS the one holding the bundle.
fs::path program_folder(const RunningCopy& copy) {
  if (copy.system == "mac") {
    if (auto bundle = mac_bundle(copy.executable)) return bundle->parent_path();
  }
  return copy.executable.parent_path();
}

bool beside_executable(const RunningCopy& copy) {
  return copy.system == "windows" || copy.system == "linux";
}

// Creates `path` exclusively with owner-only permissions; false when the name is taken.
bool create_new(const fs::path& path) {
  const UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) {
    if (errno == EEXIST) return false;
    throw_os("cannot create '" + path.string() + "'", errno);
  }
  return true;
}

// Copies `from` into `to`, made here exclusively and owner-only: never written through a
// link or into a file someone else made first.
void copy_new(const fs::path& from, const fs::path& to) {
  std::ifstream in(from, std::ios::binary);
  if (!in) throw_os("cannot read '" + from.string() + "'", errno != 0 ? errno : EIO);
  UniqueFd fd(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) throw_os("cannot create '" + to.string() + "'", errno);
  std::string block(kHashBlock, '\0');
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
    const char* at = block.data();
    auto left = static_cast<std::size_t>(in.gcount());
    while (left > 0) {
      const ssize_t n = ::write(fd.get(), at, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw_os("cannot write '" + to.string() + "'", n < 0 ? errno : EIO);
      at += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  if (in.bad()) throw_os("cannot read '" + from.string() + "'", EIO);
  if (fd.close() != 0) throw_os("cannot write '" + to.string() + "'", errno);
}

// A rename, or a copy and removal when the two lie on different file systems.
void move_file(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return;
  if (errno != EXDEV)
    throw_os("cannot move '" + from.string() + "' to '" + to.string() + "'", errno);
  std::error_code ec;
  fs::remove(to, ec);
  copy_new(from, to);
  fs::remove(from);
}

int install_linux(const fs::path& file, const std::vector<std::string>& args,
                  const RunningCopy& copy) {
  const fs::path exe = copy.executable;
  const fs::path old = old_name(exe);
  if (::chmod(file.c_str(), 0755) != 0)
    throw_os("cannot make '" + file.string() + "' executable", errno);
  rename_or_throw(exe, old);
  // Gives 0, or the errno of a failed rename back.
  auto put_back = [&] { return ::rename(old.c_str(), exe.c_str()) == 0 ? 0 : errno; };
  try {
    rename_or_throw(file, exe);
  } catch (...) {
    put_back();
    throw;
  }
  std::vector<std::string> argv{exe.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.emplace_back("--after-update");
  std::optional<DetachedChild> child;
  try {
    child.emplace(
        start_detached(DetachedSpec{argv, detail::clean_env(), exe.parent_path().string()}));
  } catch (...) {
    // A build that cannot even start must not stay in place of the working one.
    put_back();
    throw;
  }
  if (const auto code = detail::started(*child)) {
    const std::string closed =
        "the new version closed at once (exit " + std::to_string(*code) + ").";
    if (const int error = put_back())
      throw UpdateError(closed + " This version couldn't be put back (" + std::strerror(error) +
                        ").");
    throw UpdateError(closed + " This version was put back.");
  }
  return child->pid();
}

}  // namespace

RunningCopy RunningCopy::current() {
  RunningCopy c;
#if defined(__linux__)
  std::error_code ec;
  c.executable = fs::read_symlink("/proc/self/exe", ec);
  c.system = "linux";
#elif defined(__APPLE__)
  c.system = "mac";
#else
  c.system = "windows";
#endif
  c.packaged = ACARS_PACKAGED != 0;
  c.store = store_copy();
  return c;
}

bool store_copy() {
  // The package-identity call exists on Windows only; every other system has no Store copies.
  return false;
}

std::optional<fs::path> mac_bundle(const fs::path& executable) {
  const fs::path macos = executable.parent_path();
  const fs::path contents = macos.parent_path();
  const fs::path bundle = contents.parent_path();
  const std::string name = bundle.filename().string();
  if (macos.filename() != "MacOS" || contents.filename() != "Contents") return std::nullopt;
  if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".app") != 0) return std::nullopt;
  return bundle;
}

std::optional<std::string> kind(const RunningCopy& copy) {
  if (!copy.packaged || copy.store) return std::nullopt;
  if (copy.system == "windows" || copy.system == "linux") return copy.system;
  if (copy.system == "mac" && mac_bundle(copy.executable)) return std::string("mac");
  return std::nullopt;
}

std::optional<std::string> blocked_reason(const RunningCopy& copy) {
  if (copy.store) return std::string(kStoreText);
  if (!kind(copy)) {
    return std::string(
        "This copy can't update itself. Download the new version from the ACARS page of the crew "
        "centre.");
  }
  const fs::path folder = program_folder(copy);
  if (copy.system == "mac" &&
      mac_bundle(copy.executable)->string().find("/AppTranslocation/") != std::string::npos) {
    return std::string(
        "macOS is running the app from a temporary copy. Move Norvane to your Applications folder, "
        "open it from "
        "there, then update.");
  }
  bool writable = false;
  try {
    const fs::path probe = folder / (".norvane-" + hex_encode(random_bytes(8)));
    writable = create_new(probe);
    ::unlink(probe.c_str());
  } catch (const std::exception&) {
    writable = false;
  }
  if (!writable) {
    return "The app's folder (" + fs::absolute(folder).string() +
           ") can't be written to. Download the new version from the crew centre.";
  }
  return std::nullopt;
}

fs::path download(CrewCentre& api, const BuildInfo& build, const Progress& progress,
                  const RunningCopy& copy) {
  // The signed size bounds the download: without one, nothing could be checked.
  if (!build.size || *build.size <= 0)
    throw UpdateError("the download was damaged on the way (checksum mismatch)");
  const fs::path folder =
      beside_executable(copy) ? copy.executable.parent_path() : fs::temp_directory_path();
  fs::path file;
  for (int attempt = 0; attempt < 16 && file.empty(); ++attempt) {
    fs::path candidate = folder / (std::string(kDownloadPrefix) + hex_encode(random_bytes(8)) +
                                   std::string(kDownloadSuffix));
    if (create_new(candidate)) file = candidate;
  }
  if (file.empty()) throw_os("cannot create a download in '" + folder.string() + "'", EEXIST);
  try {
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      if (!out) throw_os("cannot write '" + file.string() + "'", errno != 0 ? errno : EIO);
      api.download(build.path, out, progress, kDownloadChunk, *build.size);
      out.close();
      if (!out) throw_os("cannot write '" + file.string() + "'", EIO);
    }
    const auto size = static_cast<std::int64_t>(fs::file_size(file));
    if (!build.size || size != *build.size || hex_encode(sha256_file(file)) != build.sha256)
      throw UpdateError("the download was damaged on the way (checksum mismatch)");
  } catch (...) {
    ::unlink(file.c_str());
    throw;
  }
  return file;
}

int install(const fs::path& file, const std::vector<std::string>& extra_args,
            const RunningCopy& copy) {
  const auto k = kind(copy);
  if (!k || *k != "linux") throw UpdateError("this copy can't install updates by itself");
  return install_linux(file, extra_args, copy);
}

void cleanup(const RunningCopy& copy) {
  const auto k = kind(copy);
  if (!k) return;
  if (*k == "mac") {
    std::error_code ec;
    fs::remove_all(program_folder(copy) / kStaging, ec);
    return;
  }
  // Windows may still hold the old executable open at the first try: every leftover is
  // tried there. Elsewhere the first failure ends the clean-up.
  const bool go_on = *k == "windows";
  std::vector<fs::path> leftovers{old_name(copy.executable)};
  std::error_code ec;
  for (fs::directory_iterator it(copy.executable.parent_path(), ec), end; !ec && it != end;
       it.increment(ec)) {
    if (is_download_name(it->path().filename().string())) leftovers.push_back(it->path());
  }
  if (ec && !go_on) return;
  for (const auto& p : leftovers) {
    std::error_code rm;
    fs::remove(p, rm);
    if (rm && !go_on) return;
  }
}

int selftest_install(const fs::path& new_build, const fs::path& report, const RunningCopy& copy) {
  // A private folder of its own: a fixed name in the shared temporary folder may be taken, or
  // be a link someone planted there.
  std::string tmpl = (fs::temp_directory_path() / "norvane-selftest-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw_os("cannot create a temporary folder", errno);
  struct Private {
    fs::path folder;
    // Nothing else would ever remove what is left in the temporary folder.
    ~Private() {
      std::error_code ec;
      fs::remove_all(folder, ec);
    }
  } own{tmpl};
  const std::string name =
      "NorvaneACARS-selftest" + new_build.extension().string() + std::string(kDownloadSuffix);
  fs::path staged = own.folder / name;
  copy_new(new_build, staged);
  if (auto reason = blocked_reason(copy)) throw UpdateError(*reason);
  if (beside_executable(copy)) {
    const fs::path target = copy.executable.parent_path() / name;
    move_file(staged, target);
    staged = target;
  }
  return install(staged, {"--selftest", report.string()}, copy);
}

namespace detail {

std::map<std::string, std::string> clean_env() { return inherited_env(); }

std::optional<int> started(DetachedChild& child, double seconds) {
  const auto status = child.wait_for(seconds);
  if (!status || *status == 0) return std::nullopt;
  return status;
}

}  // namespace detail

}  // namespace acars::crewcentre::updater
