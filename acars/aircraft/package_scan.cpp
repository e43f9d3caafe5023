#include "acars/aircraft/package_scan.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "acars/common/fd.hpp"
#include "acars/common/files.hpp"
#include "acars/common/json.hpp"
#include "acars/common/text.hpp"

namespace acars::aircraft::package_scan {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kVersionChars = 40;
constexpr std::size_t kLvarMaxTail = 119;
constexpr std::size_t kWordMin = 6;
constexpr std::size_t kWordMax = 81;

// Character classes of the two name rules, as one table.
enum ScanClass : std::uint8_t {
  kScanStart = 1,  // a letter or underscore
  kScanWord = 2,   // a letter, digit or underscore
  kScanName = 4,   // a letter, digit, underscore, dot or hyphen
};

constexpr std::array<std::uint8_t, 256> make_scan_classes() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    std::uint8_t v = 0;
    if (alpha || c == '_') v |= kScanStart;
    if (alpha || digit || c == '_') v |= kScanWord | kScanName;
    if (c == '.' || c == '-') v |= kScanName;
    t[static_cast<std::size_t>(c)] = v;
  }
  return t;
}
constexpr std::array<std::uint8_t, 256> kScanClasses = make_scan_classes();

bool has_class(char c, ScanClass k) {
  return (kScanClasses[static_cast<unsigned char>(c)] & k) != 0;
}

// The names taken so far, each once.
class TakenNames {
 public:
  TakenNames(std::vector<std::string>& out, std::size_t max) : out_(out), max_(max) {
    seen_.insert(out.begin(), out.end());
  }
  bool full() const { return out_.size() >= max_; }
  void add(std::string_view name) {
    if (full() || seen_.find(name) != seen_.end()) return;
    seen_.emplace(name);
    out_.emplace_back(name);
  }

 private:
  std::vector<std::string>& out_;
  std::size_t max_;
  // Looked up by view: most words a module holds are met many times.
  struct ViewHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
      return std::hash<std::string_view>{}(s);
    }
  };
  std::unordered_set<std::string, ViewHash, std::equal_to<>> seen_;
};

// The "L:" names whose match starts in [from, limit) of `buf`; gives where the search ends.
std::size_t scan_text(std::string_view buf, std::size_t from, std::size_t limit,
                      TakenNames& taken) {
  std::size_t i = from;
  while (i < limit && !taken.full()) {
    const void* hit =
        i + 1 < buf.size() ? std::memchr(buf.data() + i + 1, ':', buf.size() - i - 1) : nullptr;
    if (hit == nullptr) return std::max(limit, i);
    const auto colon = static_cast<std::size_t>(static_cast<const char*>(hit) - buf.data());
    const std::size_t start = colon - 1;
    if (start >= limit) return limit;
    if (buf[start] != 'L' || colon + 1 >= buf.size() || !has_class(buf[colon + 1], kScanStart)) {
      i = colon;
      continue;
    }
    std::size_t end = colon + 2;
    while (end < buf.size() && end - (colon + 2) < kLvarMaxTail && has_class(buf[end], kScanName))
      ++end;
    if (end == colon + 2) {
      i = colon;
      continue;
    }
    std::string_view name = buf.substr(colon + 1, end - colon - 1);
    while (name.back() == '.' || name.back() == '-') name.remove_suffix(1);
    taken.add(name);
    i = end;
  }
  return std::max(i, limit);
}

// The module words whose match starts in [from, limit) of `buf`; gives where the search ends.
std::size_t scan_module(std::string_view buf, std::size_t from, std::size_t limit,
                        const SwitchLike& switch_like, TakenNames& taken) {
  std::size_t i = from;
  while (i < limit && !taken.full()) {
    if (!has_class(buf[i], kScanStart)) {
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < buf.size() && end - i < kWordMax && has_class(buf[end], kScanWord)) ++end;
    if (end - i < kWordMin) {
      // No shorter start inside this run is long enough either.
      i = end;
      continue;
    }
    const std::string_view word = buf.substr(i, end - i);
    if (word.find('_') != std::string_view::npos && (!switch_like || switch_like(word)))
      taken.add(word);
    i = end;
  }
  return std::max(i, limit);
}

// Fills `into` from `read` until it is full or the stream ends.
std::size_t read_chunk(const std::function<std::size_t(char*, std::size_t)>& read,
                       std::string& into, std::size_t size) {
  into.resize(size);
  std::size_t got = 0;
  while (got < size) {
    const std::size_t n = read(into.data() + got, size - got);
    if (n == 0) break;
    got += n;
  }
  into.resize(got);
  return got;
}

std::string lower_suffix(const fs::path& p) { return ascii_lower(p.extension().string()); }

template <std::size_t N>
bool suffix_in(std::string_view s, const std::string_view (&list)[N]) {
  return std::find(std::begin(list), std::end(list), s) != std::end(list);
}

// The entries of `dir` sorted by name, none of them a symbolic link; empty when it cannot be
// listed.
std::vector<fs::directory_entry> listed_entries(const fs::path& dir) {
  std::vector<fs::directory_entry> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (it->is_symlink(ec) || ec) continue;
    out.push_back(*it);
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.path().filename().string() < b.path().filename().string();
  });
  return out;
}

bool entry_is_dir(const fs::directory_entry& e) {
  std::error_code ec;
  return e.is_directory(ec) && !ec;
}

bool entry_is_file(const fs::directory_entry& e) {
  std::error_code ec;
  return e.is_regular_file(ec) && !ec;
}

// Every regular file under `dir` that `keep` takes, in walk order (each folder's entries by name).
template <class Keep>
void walk_files(const fs::path& dir, const Keep& keep, std::vector<fs::path>& out, int depth = 0) {
  // Deeper than any package nests; a guard against a runaway tree, not a rule.
  if (depth > 64) return;
  for (const auto& e : listed_entries(dir)) {
    if (entry_is_dir(e)) {
      walk_files(e.path(), keep, out, depth + 1);
    } else if (entry_is_file(e) && keep(e.path())) {
      out.push_back(e.path());
    }
  }
}

// The listed sub-folder of `dir` named `name` (any case), without following links.
std::optional<fs::path> child_folder_named(const fs::path& dir, std::string_view name) {
  for (const auto& e : listed_entries(dir))
    if (entry_is_dir(e) && iequals(e.path().filename().string(), name)) return e.path();
  return std::nullopt;
}

// The text lower-cased with runs of white space made single blanks.
std::string normal_title(std::string_view s) { return ascii_lower(join(split_whitespace(s), " ")); }

// The value of a `key = value ; comment` line, or nothing when the line has another key.
std::optional<std::string_view> cfg_value(std::string_view line, std::string_view key) {
  std::string_view s = lstrip(line);
  if (s.size() < key.size() || !iequals(s.substr(0, key.size()), key)) return std::nullopt;
  s = lstrip(s.substr(key.size()));
  if (s.empty() || s.front() != '=') return std::nullopt;
  s.remove_prefix(1);
  if (const auto semi = s.find(';'); semi != std::string_view::npos) s = s.substr(0, semi);
  s = strip(s);
  if (!s.empty() && s.front() == '"') s.remove_prefix(1);
  if (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

// The base aircraft folder a `base_container` value names: its last path part, or nothing for
// an empty part, "." or "..".
std::optional<std::string> base_folder(std::string_view value) {
  std::string v(value);
  std::replace(v.begin(), v.end(), '\\', '/');
  while (!v.empty() && v.back() == '/') v.pop_back();
  const std::size_t slash = v.rfind('/');
  std::string last = slash == std::string::npos ? v : v.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  return last;
}

// Whether `package` has a folder named `name` one level below its SimObjects folder.
bool holds_base(const fs::path& package, std::string_view name) {
  const auto sim_objects = child_folder_named(package, "SimObjects");
  if (!sim_objects) return false;
  for (const auto& kind : listed_entries(*sim_objects))
    if (entry_is_dir(kind) && child_folder_named(kind.path(), name)) return true;
  return false;
}

template <class T>
struct TitleCache {
  std::mutex mu;
  std::map<std::string, T, std::less<>> by_title;
};

// The cached answer for `title`, searched with `search` on a miss (outside the lock); an
// error of the search gives the empty answer, which is kept too.
template <class T, class Search>
T cached_for_title(TitleCache<T>& cache, std::string_view title, const Search& search) {
  if (title.empty()) return T{};
  {
    const std::lock_guard lock(cache.mu);
    if (const auto it = cache.by_title.find(title); it != cache.by_title.end()) return it->second;
  }
  T found{};
  try {
    found = search();
  } catch (const std::exception&) {
    found = T{};
  }
  const std::lock_guard lock(cache.mu);
  cache.by_title.insert_or_assign(std::string(title), found);
  return found;
}

struct NameCache : TitleCache<std::vector<std::string>> {};
struct VersionCache : TitleCache<std::string> {};
struct PackageCache : TitleCache<std::string> {};

template <class C>
C& scan_cache() {
  static auto* const kCache = new C();
  return *kCache;
}

std::optional<fs::path> package_holding(std::string_view title, const FolderSource& folders) {
  if (!folders) return std::nullopt;
  return find_package(title, folders());
}

}  // namespace

// ---------------------------------------------------------------- finding the package

std::optional<fs::path> find_package(std::string_view title, const std::vector<fs::path>& folders) {
  std::vector<fs::path> packages;
  for (const fs::path& folder : folders) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) continue;
    std::vector<fs::path> here;
    // A package itself may be a link into another drive, as simulators allow.
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      if (it->is_directory(ec) && !ec) here.push_back(it->path());
    }
    std::sort(here.begin(), here.end(), [](const fs::path& a, const fs::path& b) {
      return a.filename().string() < b.filename().string();
    });
    packages.insert(packages.end(), here.begin(), here.end());
  }
  const std::string wanted = normal_title(title);
  for (const fs::path& package : packages) {
    const auto sim_objects = child_folder_named(package, "SimObjects");
    if (!sim_objects) continue;
    std::vector<fs::path> configs;
    walk_files(
        *sim_objects,
        [](const fs::path& p) {
          return suffix_in(ascii_lower(p.filename().string()), kScanConfigs);
        },
        configs);
    for (const fs::path& config : configs) {
      std::string text;
      try {
        text = utf8_replace_invalid(read_text(config));
      } catch (const std::exception&) {
        continue;
      }
      bool named = false;
      std::optional<std::string> base;
      bool base_seen = false;
      for (std::string_view line : split(text, "\n")) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (const auto v = cfg_value(line, "title"); v && normal_title(*v) == wanted) named = true;
        if (!base_seen) {
          if (const auto v = cfg_value(line, "base_container")) {
            base_seen = true;
            base = base_folder(*v);
          }
        }
      }
      if (!named) continue;
      if (base) {
        for (const fs::path& other : packages)
          if (other != package && holds_base(other, *base)) return other;
      }
      return package;
    }
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- names

void scan_stream(const std::function<std::size_t(char* into, std::size_t size)>& read, bool module,
                 const SwitchLike& switch_like, std::vector<std::string>& out, std::size_t max,
                 std::size_t chunk, std::size_t overlap) {
  TakenNames taken(out, max);
  if (chunk == 0 || taken.full()) return;
  std::string buf;   // the carried bytes, then the chunk
  std::string next;  // the chunk after it, read ahead to know whether one follows
  std::string cur;
  read_chunk(read, cur, chunk);
  // Where the search goes on, counted from buf's first byte.
  std::size_t resume = 0;
  while (!cur.empty() && !taken.full()) {
    read_chunk(read, next, chunk);
    const bool more = !next.empty();
    buf += cur;
    // Matches that start in the carried tail are left to the next chunk, which sees them whole.
    const std::size_t limit = more ? (buf.size() > overlap ? buf.size() - overlap : 0) : buf.size();
    const std::size_t ended = module ? scan_module(buf, resume, limit, switch_like, taken)
                                     : scan_text(buf, resume, limit, taken);
    const std::size_t keep = std::min(overlap, buf.size());
    const std::size_t dropped = buf.size() - keep;
    buf.erase(0, dropped);
    // A match that ran into the carried part is not searched again.
    resume = ended - dropped;
    cur.swap(next);
  }
}

std::vector<std::string> names(const fs::path& package, const SwitchLike& switch_like,
                               const ScanLimits& limits) {
  std::vector<fs::path> text, modules;
  walk_files(
      package, [](const fs::path& p) { return suffix_in(lower_suffix(p), kScanTextFiles); }, text);
  walk_files(
      package, [](const fs::path& p) { return suffix_in(lower_suffix(p), kScanModuleFiles); },
      modules);
  const auto by_path = [](const fs::path& a, const fs::path& b) {
    return a.generic_string() < b.generic_string();
  };
  std::sort(text.begin(), text.end(), by_path);
  std::sort(modules.begin(), modules.end(), by_path);

  std::vector<std::string> out;
  std::uintmax_t budget = limits.max_bytes;
  for (const bool module : {false, true}) {
    for (const fs::path& file : module ? modules : text) {
      if (out.size() >= limits.max_names) return out;
      std::error_code ec;
      const std::uintmax_t size = fs::file_size(file, ec);
      if (ec || size > limits.max_file || size > budget) continue;
      UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
      if (!fd) continue;
      budget -= size;
      std::uintmax_t left = size;
      const auto read = [&](char* into, std::size_t want) -> std::size_t {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uintmax_t>(want, left));
        for (;;) {
          if (n == 0) return 0;
          const ssize_t got = ::read(fd.get(), into, n);
          if (got < 0 && errno == EINTR) continue;
          if (got <= 0) return 0;
          left -= static_cast<std::uintmax_t>(got);
          return static_cast<std::size_t>(got);
        }
      };
      scan_stream(read, module, switch_like, out, limits.max_names, limits.chunk, limits.overlap);
    }
  }
  return out;
}

// ---------------------------------------------------------------- the cached answers

std::string package_name(std::string_view title, const FolderSource& folders) {
  return cached_for_title(scan_cache<PackageCache>(), title, [&] {
    const auto package = package_holding(title, folders);
    return package ? package->filename().string() : std::string();
  });
}

std::vector<std::string> names_for(std::string_view title, const FolderSource& folders,
                                   const SwitchLike& switch_like) {
  return cached_for_title(scan_cache<NameCache>(), title, [&] {
    const auto package = package_holding(title, folders);
    return package ? names(*package, switch_like) : std::vector<std::string>{};
  });
}

std::string version_for(std::string_view title, const FolderSource& folders) {
  return cached_for_title(scan_cache<VersionCache>(), title, [&]() -> std::string {
    const auto package = package_holding(title, folders);
    if (!package) return {};
    Json manifest;
    try {
      manifest = parse_json(utf8_replace_invalid(read_text(*package / "manifest.json")));
    } catch (const std::exception&) {
      return {};
    }
    if (!manifest.is_object()) return {};
    return utf8_cut(plain_text(member(manifest, "package_version")), kVersionChars);
  });
}

}  // namespace acars::aircraft::package_scan
