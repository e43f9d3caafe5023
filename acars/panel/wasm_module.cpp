#include "acars/panel/wasm_module.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "acars/base/config.hpp"
#include "acars/common/crypto.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/files.hpp"
#include "acars/common/json.hpp"
#include "acars/common/text.hpp"

namespace acars::panel::wasm_module {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kModuleProblemChars = 120;
constexpr std::size_t kModuleJsonMaxBytes = 4 << 20;

std::optional<Json> read_module_json(const fs::path& file) {
  try {
    auto text = read_bounded(file, kModuleJsonMaxBytes);
    if (!text) return std::nullopt;
    Json v = parse_json(*text);
    if (!v.is_object()) return std::nullopt;
    return v;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A package_version as text; empty when missing.
std::string version_text(const Json& manifest) {
  return plain_text(member(manifest, "package_version"));
}

struct timespec mtime_of(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) throw SystemFailure("can't stat " + file.string(), errno);
  return st.st_mtim;
}

bool left_out(const fs::path& name) { return name == kMarker || name == kLicense; }

// Copies a file and gives the copy the original's modification time.
void copy_with_time(const fs::path& from, const fs::path& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  const struct timespec times[2] = {{0, UTIME_OMIT}, mtime_of(from)};
  if (::utimensat(AT_FDCWD, to.c_str(), times, 0) != 0)
    throw SystemFailure("can't set the time of " + to.string(), errno);
}

void copy_tree(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path target = to / fs::relative(it->path(), from);
    if (it->is_directory()) {
      fs::create_directories(target);
    } else if (it->is_regular_file()) {
      copy_with_time(it->path(), target);
    }
  }
}

Json marker_json(const std::string& version, const FileList& files) {
  Json list = Json::object();
  for (const auto& [path, stamp] : files) list[path] = Json::array({stamp.sha256, stamp.mtime_ns});
  Json m = Json::object();
  m["by"] = std::string(kBy);
  m["version"] = version;
  m["files"] = std::move(list);
  return m;
}

std::optional<FileList> marker_files(const Json& marker) {
  const Json& files = member(marker, "files");
  if (!files.is_object()) return std::nullopt;
  FileList out;
  for (const auto& [path, pair] : files.items()) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string()) return std::nullopt;
    const auto ns = int_value(pair[1]);
    if (!ns) return std::nullopt;
    out[path] = FileStamp{pair[0].get<std::string>(), *ns};
  }
  return out;
}

std::string module_problem(const fs::path& community, int code) {
  return utf8_cut(community.string() + ": " + os_error_kind(code), kModuleProblemChars);
}

int code_of(const std::exception& e) {
  if (const auto* fe = dynamic_cast<const fs::filesystem_error*>(&e)) return fe->code().value();
  if (const auto* sys = dynamic_cast<const SystemFailure*>(&e)) return sys->code();
  return 0;
}

void plain_rename(const fs::path& from, const fs::path& to) { fs::rename(from, to); }

bool exists_here(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

}  // namespace

fs::path vendor_dir() { return base::program_dir() / "acars" / "vendor"; }

std::optional<Carried> carried(const fs::path& vendor) {
  const fs::path folder = vendor / kPackage;
  const auto manifest = read_module_json(folder / "manifest.json");
  std::error_code ec;
  if (!manifest || !fs::is_regular_file(folder / "layout.json", ec)) return std::nullopt;
  return Carried{folder, version_text(*manifest)};
}

FileList file_list(const fs::path& folder) {
  FileList out;
  try {
    for (auto it = fs::recursive_directory_iterator(folder);
         it != fs::recursive_directory_iterator(); ++it) {
      if (!it->is_regular_file() || left_out(it->path().filename())) continue;
      const struct timespec t = mtime_of(it->path());
      out[fs::relative(it->path(), folder).generic_string()] =
          FileStamp{hex_encode(sha256_file(it->path())),
                    static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec};
    }
  } catch (const fs::filesystem_error& e) {
    throw SystemFailure(e.what(), e.code().value());
  }
  return out;
}

std::optional<fs::path> find_copy(const fs::path& community) {
  std::error_code ec;
  fs::directory_iterator it(community, ec);
  if (ec) return std::nullopt;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    std::error_code de;
    if (it->is_directory(de) && ascii_lower(it->path().filename().string()) == kPackage)
      return it->path();
  }
  return std::nullopt;
}

std::optional<std::string> ours_unchanged(const fs::path& copy) {
  const auto marker = read_module_json(copy / kMarker);
  const auto manifest = read_module_json(copy / "manifest.json");
  if (!marker || !manifest || opt_string(*marker, "by") != std::optional<std::string>(kBy))
    return std::nullopt;
  auto version = opt_string(*marker, "version");
  if (!version || version_text(*manifest) != *version) return std::nullopt;
  const auto files = marker_files(*marker);
  try {
    if (!files || file_list(copy) != *files) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return version;
}

std::vector<std::string> install(const Environment& env, const fs::path& vendor,
                                 const Rename& rename) {
  const auto package = carried(vendor);
  if (!package) return {};
  const Rename move = rename ? rename : Rename(plain_rename);
  std::vector<std::string> problems;
  for (const fs::path& community : sim_panel::community_folders(env)) {
    const auto copy = find_copy(community);
    if (copy) {
      // The pilot's own module, or ours changed since, is never touched.
      const auto ours = ours_unchanged(*copy);
      if (!ours || *ours == package->version) continue;
    }
    std::error_code ec;
    fs::path real = fs::canonical(community, ec);
    if (ec) real = community;
    const fs::path place = real / kPackage;
    const fs::path previous = copy ? real / copy->filename() : fs::path();
    // Staged beside the Community folder: the simulator never sees half a package, and every
    // move stays on one volume.
    const fs::path staging = real.parent_path() / ("." + std::string(kPackage) + ".norvane-new");
    const fs::path old = real.parent_path() / ("." + std::string(kPackage) + ".norvane-old");
    bool moved_away = false;
    try {
      fs::remove_all(staging);
      copy_tree(package->folder, staging);
      const fs::path license = package->folder.parent_path() / kLicense;
      if (fs::is_regular_file(license)) copy_with_time(license, staging / kLicense);
      atomic_write(staging / kMarker, to_text(marker_json(package->version, file_list(staging))),
                   {.sync = false});
      if (copy) {
        std::error_code ignored;
        fs::remove_all(old, ignored);
        move(previous, old);
        moved_away = true;
      }
      move(staging, place);
      if (copy) {
        std::error_code ignored;
        fs::remove_all(old, ignored);
      }
    } catch (const std::exception& e) {
      problems.push_back(module_problem(community, code_of(e)));
      std::error_code ignored;
      fs::remove_all(staging, ignored);
      if (moved_away && !exists_here(previous)) fs::rename(old, previous, ignored);
    }
  }
  return problems;
}

sim_panel::Removed uninstall(const Environment& env) {
  sim_panel::Removed out;
  for (const fs::path& community : sim_panel::community_folders(env)) {
    const auto copy = find_copy(community);
    if (!copy || !ours_unchanged(*copy)) continue;
    std::error_code ec;
    fs::remove_all(*copy, ec);
    if (ec) {
      out.problems.push_back(module_problem(community, ec.value()));
      continue;
    }
    ++out.removed;
  }
  return out;
}

}  // namespace acars::panel::wasm_module
