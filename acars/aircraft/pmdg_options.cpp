// The options files of the PMDG aircraft and the switch of their data broadcast.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <system_error>

#include "acars/aircraft/pmdg.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/fd.hpp"
#include "acars/common/files.hpp"
#include "acars/common/text.hpp"

namespace acars::aircraft::pmdg {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::size_t kProblemChars = 80;
// An options file is a few kilobytes; anything near this is not one.
constexpr std::size_t kMaxOptionsBytes = std::size_t{4} << 20;

// The subfolders of a root, each root given as its successive folders.
struct Root {
  std::string_view variable;
  std::array<std::string_view, 5> folders;
};
constexpr std::array<Root, 4> kRoots{{
    {"LOCALAPPDATA",
     {"Packages", "Microsoft.FlightSimulator_8wekyb3d8bbwe", "LocalState", "packages", ""}},
    {"LOCALAPPDATA",
     {"Packages", "Microsoft.Limitless_8wekyb3d8bbwe", "LocalState", "WASM", "MSFS2024"}},
    {"APPDATA", {"Microsoft Flight Simulator", "Packages", "", "", ""}},
    {"APPDATA", {"Microsoft Flight Simulator 2024", "WASM", "MSFS2024", "", ""}},
}};

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// The package folders of the family under one root, sorted by name.
std::vector<fs::path> packages_in(const fs::path& root, const Model& model) {
  std::vector<fs::path> out;
  if (!is_folder(root)) return out;
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (ascii_lower(name).starts_with(model.packages) && is_folder(it->path()))
      out.push_back(it->path());
  }
  std::sort(out.begin(), out.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
  return out;
}

std::string trimmed(std::string_view s) { return std::string(strip(s)); }

std::string problem(const fs::path& file, std::string_view what) {
  return utf8_cut(file.filename().string() + ": " + std::string(what), kProblemChars);
}

// The plain words of a failure on a file.
std::string failure_words(const std::exception& e) {
  if (const auto* sys = dynamic_cast<const SystemFailure*>(&e); sys && sys->code() != 0)
    return os_error_kind(sys->code());
  if (const auto* fs_error = dynamic_cast<const fs::filesystem_error*>(&e))
    return os_error_kind(fs_error->code().value());
  return error_kind(e);
}

// Writes the bytes to `path` unless it exists, which only the first change of a file finds;
// a backup that cannot be written whole is removed again.
void keep_backup(const fs::path& path, std::string_view bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd) {
    if (errno == EEXIST) return;
    throw SystemFailure("cannot create " + path.string(), errno);
  }
  std::size_t done = 0;
  int failed = 0;
  while (done < bytes.size() && failed == 0) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      failed = n < 0 ? errno : EIO;
    else
      done += static_cast<std::size_t>(n);
  }
  if (failed == 0 && ::fsync(fd.get()) != 0) failed = errno;
  if (failed == 0 && fd.close() != 0) failed = errno;
  if (failed != 0) {
    fd.reset();
    ::unlink(path.c_str());
    throw SystemFailure("cannot write " + path.string(), failed);
  }
}

// The text of an options file's bytes: without a byte-order mark, read as Latin-1 (every byte
// one character, so the bytes themselves serve).
std::string_view options_text(std::string_view bytes) {
  return bytes.starts_with(kBom) ? bytes.substr(kBom.size()) : bytes;
}

}  // namespace

Environment process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

std::vector<fs::path> package_roots(const Environment& env) {
  std::vector<fs::path> out;
  for (const Root& root : kRoots) {
    const std::optional<std::string> base = env ? env(root.variable) : std::nullopt;
    if (!base || base->empty()) continue;
    fs::path p(*base);
    for (std::string_view folder : root.folders) {
      if (!folder.empty()) p /= folder;
    }
    out.push_back(std::move(p));
  }
  return out;
}

bool installed(const Model& model, const Environment& env) {
  for (const fs::path& root : package_roots(env)) {
    if (!packages_in(root, model).empty()) return true;
  }
  return false;
}

std::vector<fs::path> options_files(const Model& model, const Environment& env) {
  std::vector<fs::path> out;
  for (const fs::path& root : package_roots(env)) {
    for (const fs::path& package : packages_in(root, model)) {
      for (std::string_view name : model.options) {
        const fs::path file = package / "work" / name;
        std::error_code ec;
        if (fs::is_regular_file(file, ec)) out.push_back(file);
      }
    }
  }
  return out;
}

std::optional<std::string> turn_on(std::string_view text) {
  const std::string_view nl = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  std::vector<std::string> lines = split(text, nl);
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  // Stray carriage returns ending the file would become CR LF once a line break follows them,
  // and the next reading would split the text another way.
  while (nl == "\n" && !lines.empty() && lines.back().ends_with('\r')) lines.back().pop_back();
  const std::string on = std::string(kBroadcastKey) + "=1";
  auto joined = [&] { return join(lines, nl) + std::string(nl); };

  std::optional<std::size_t> sdk;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string t = trimmed(lines[i]);
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
      if (sdk) break;
      if (ascii_upper(strip(std::string_view(t).substr(1, t.size() - 2))) == "SDK") sdk = i;
      continue;
    }
    if (!sdk) continue;
    const std::size_t eq = lines[i].find('=');
    if (eq == std::string::npos) continue;
    if (!iequals(strip(std::string_view(lines[i]).substr(0, eq)), kBroadcastKey)) continue;
    if (strip(std::string_view(lines[i]).substr(eq + 1)) == "1") return std::nullopt;
    lines[i] = on;
    return joined();
  }
  if (sdk) {
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*sdk + 1), on);
    return joined();
  }
  std::string body(rstrip(join(lines, nl)));
  if (!body.empty()) body += std::string(nl) + std::string(nl);
  return body + "[SDK]" + std::string(nl) + on + std::string(nl) + std::string(nl);
}

Enabled enable(const Model& model, const Environment& env) {
  Enabled out;
  for (const fs::path& file : options_files(model, env)) {
    std::string original;
    bool written = false;
    try {
      original = read_text(file, kMaxOptionsBytes);
      const std::string_view bytes(original);
      const std::string_view mark = bytes.starts_with(kBom) ? kBom : std::string_view();
      const std::optional<std::string> changed = turn_on(options_text(bytes));
      if (!changed) continue;
      keep_backup(file.string() + std::string(kBackup), original);
      atomic_write(file, std::string(mark) + *changed);
      written = true;
      const std::string again = read_text(file, kMaxOptionsBytes);
      if (turn_on(options_text(again))) {
        atomic_write(file, original);
        out.problems.push_back(problem(file, "not saved"));
        continue;
      }
      ++out.turned_on;
    } catch (const std::exception& e) {
      // A file changed but not confirmed gets its own bytes back.
      if (written) {
        try {
          atomic_write(file, original);
        } catch (const std::exception&) {
          // The problem below names the file all the same.
        }
      }
      out.problems.push_back(problem(file, failure_words(e)));
    }
  }
  return out;
}

}  // namespace acars::aircraft::pmdg
