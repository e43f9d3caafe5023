#include "acars/crewcentre/flightlog.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "acars/common/errors.hpp"
#include "acars/common/fd.hpp"
#include "acars/common/files.hpp"
#include "acars/common/numbers.hpp"
#include "acars/common/text.hpp"
#include "acars/crewcentre/seal.hpp"
#include "acars/crewcentre/store.hpp"

namespace acars::crewcentre {

namespace fs = std::filesystem;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_slug_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Date "_" slug "_" digits ["-" digits] `ext`, the whole name.
bool is_log_name(std::string_view name, std::string_view ext) {
  if (!ends_with(name, ext)) return false;
  name.remove_suffix(ext.size());
  if (name.size() < 11) return false;
  for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
    if (!is_digit(name[i])) return false;
  if (name[4] != '-' || name[7] != '-' || name[10] != '_') return false;
  name.remove_prefix(11);
  auto last = name.rfind('_');
  if (last == std::string_view::npos || last == 0) return false;
  std::string_view slug = name.substr(0, last), tail = name.substr(last + 1);
  if (!std::all_of(slug.begin(), slug.end(), is_slug_char)) return false;
  auto dash = tail.find('-');
  std::string_view id = tail.substr(0, dash);
  if (id.empty() || !std::all_of(id.begin(), id.end(), is_digit)) return false;
  if (dash != std::string_view::npos) {
    std::string_view seq = tail.substr(dash + 1);
    if (seq.empty() || !std::all_of(seq.begin(), seq.end(), is_digit)) return false;
  }
  return true;
}

std::string utc_stamp(double epoch_s, const char* format) {
  std::time_t t = static_cast<std::time_t>(std::floor(epoch_s));
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

// The lines of `text`, split at "\n", "\r" and "\r\n"; a last line without an end kept when not
// empty.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::string current;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(std::move(current));
      current.clear();
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      current += c;
    }
  }
  if (!current.empty()) lines.push_back(std::move(current));
  return lines;
}

void append_bytes(const fs::path& path, std::string_view bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  if (!fd) throw SystemFailure("cannot open the flight log", errno);
  while (!bytes.empty()) {
    ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw SystemFailure("cannot write the flight log", errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (fd.close() != 0) throw SystemFailure("cannot write the flight log", errno);
}

std::uintmax_t size_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) throw SystemFailure("cannot read the flight log", errno);
  return static_cast<std::uintmax_t>(st.st_size);
}

std::vector<std::string_view> rows_after_magic(std::string_view bytes, std::size_t magic) {
  std::vector<std::string_view> rows;
  std::string_view rest = bytes.substr(magic);
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    rows.push_back(rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return rows;
}

bool blank(std::string_view s) { return strip(s).empty(); }

}  // namespace

bool is_plain_log_name(std::string_view name) { return is_log_name(name, kPlainExt); }

std::string flight_slug(const tracking::Booking& booking) {
  std::string slug;
  for (char c : booking.flight_number().value_or(""))
    if (is_slug_char(c) && slug.size() < 20) slug += c;
  return slug.empty() ? "flight" : slug;
}

std::string flight_slug(const Json& booking) { return flight_slug(tracking::Booking(booking)); }

FlightLog::FlightLog(fs::path folder, const Json& booking, std::shared_ptr<const Clock> clock,
                     std::optional<SecretBytes> key, std::optional<std::string> support,
                     std::string version)
    : FlightLog(std::move(folder), tracking::Booking(booking), std::move(clock), std::move(key),
                std::move(support), std::move(version)) {}

FlightLog::FlightLog(fs::path folder, const tracking::Booking& booking,
                     std::shared_ptr<const Clock> clock, std::optional<SecretBytes> key,
                     std::optional<std::string> support, std::string version)
    : folder_(std::move(folder)),
      clock_(std::move(clock)),
      key_(std::move(key)),
      support_(std::move(support)),
      version_(std::move(version)) {
  try {
    if (booking.id().none()) return;
    const std::string ext(key_ ? kSealedExt : kPlainExt);
    fs::create_directories(folder_);
    const std::string stem = flight_slug(booking) + "_" + id_stem(booking.id().json());
    std::vector<std::string> exact, numbered;
    for (const auto& e : fs::directory_iterator(folder_)) {
      std::string name = e.path().filename().string();
      if (ends_with(name, "_" + stem + ext)) {
        exact.push_back(name);
      } else if (ends_with(name, ext)) {
        auto pos = name.rfind("_" + stem + "-");
        if (pos != std::string::npos && pos + stem.size() + 2 <= name.size() - ext.size())
          numbered.push_back(name);
      }
    }
    std::sort(exact.begin(), exact.end());
    std::sort(numbered.begin(), numbered.end());
    std::vector<std::string> earlier = exact;
    earlier.insert(earlier.end(), numbered.begin(), numbered.end());
    for (auto it = earlier.rbegin(); it != earlier.rend(); ++it) {
      if (carry_on(folder_ / *it)) {
        path_ = folder_ / *it;
        return;
      }
      if (!key_) break;  // only the last plain log is ever continued
    }
    // Pruned first, so the new log is never among the files removed.
    std::vector<std::pair<fs::file_time_type, fs::path>> logs;
    for (const auto& e : fs::directory_iterator(folder_)) {
      std::string name = e.path().filename().string();
      if (e.is_regular_file() && (is_log_name(name, kPlainExt) || is_log_name(name, kSealedExt)))
        logs.emplace_back(e.last_write_time(), e.path());
    }
    std::sort(logs.begin(), logs.end());
    const std::size_t keep = kFlightLogKeep - 1;
    for (std::size_t i = 0; i + keep < logs.size(); ++i) {
      std::error_code ec;
      fs::remove(logs[i].second, ec);
    }
    const std::string date = utc_stamp(clock_->wall(), "%Y-%m-%d");
    for (std::size_t n = earlier.empty() ? 1 : earlier.size() + 1; n < earlier.size() + 1000; ++n) {
      std::string name = date + "_" + stem + (n == 1 ? "" : "-" + std::to_string(n)) + ext;
      fs::path candidate = folder_ / name;
      if (UniqueFd(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600))) {
        path_ = candidate;
        next_number_ = 0;
        return;
      }
      if (errno != EEXIST) return;
    }
  } catch (const std::exception&) {
    path_.reset();
  }
}

bool FlightLog::carry_on(const fs::path& candidate) {
  std::string bytes = read_text(candidate);
  if (!key_) {
    if (!bytes.empty() && bytes.back() != '\n') append_bytes(candidate, "\n");
    return true;
  }
  if (bytes.substr(0, kLogMagic.size()) == kLogMagic) {
    auto rows = rows_after_magic(bytes, kLogMagic.size());
    if (rows.empty()) return false;
    auto header = open_header_local(rows.front(), key_->view());
    if (!header) return false;
    std::uint32_t count = 0;
    for (std::size_t i = 1; i < rows.size(); ++i)
      if (!blank(rows[i])) ++count;
    // A torn last row is ended first, so the next line never joins it.
    if (bytes.back() != '\n') append_bytes(candidate, "\n");
    file_id_ = header->file_id;
    file_key_ = std::move(header->file_key);
    next_number_ = count;
    return true;
  }
  if (bytes.substr(0, kSealMagic.size()) == kSealMagic) {
    std::vector<std::string> lines = read_legacy_log(bytes, key_->view());
    SecretBytes file_key(random_bytes(kFileKeySize));
    LogHeader header =
        log_header(file_key.view(), key_->view(),
                   support_ ? std::optional<std::string_view>(*support_) : std::nullopt);
    std::string out = std::string(kLogMagic) + header.line;
    std::uint32_t n = 0;
    for (const auto& line : lines) out += encrypt_line(line, file_key.view(), header.file_id, n++);
    atomic_write(candidate, out, AtomicWriteOptions{true, true});
    file_id_ = header.file_id;
    file_key_ = std::move(file_key);
    next_number_ = n;
    return true;
  }
  return blank(bytes);
}

std::optional<fs::path> FlightLog::path() const {
  std::lock_guard lock(mu_);
  return path_;
}

void FlightLog::append_locked(const std::vector<std::string>& texts) {
  if (!path_) return;
  try {
    const std::string stamp = utc_stamp(clock_->wall(), "%Y-%m-%d %H:%M:%SZ");
    std::string out;
    if (!key_) {
      for (const auto& t : texts) out += stamp + "  " + t + "\n";
      append_bytes(*path_, out);
      return;
    }
    if (size_of(*path_) == 0) {
      SecretBytes file_key(random_bytes(kFileKeySize));
      LogHeader header =
          log_header(file_key.view(), key_->view(),
                     support_ ? std::optional<std::string_view>(*support_) : std::nullopt);
      out = std::string(kLogMagic) + header.line;
      file_id_ = header.file_id;
      file_key_ = std::move(file_key);
      next_number_ = 0;
    } else if (!file_key_) {
      throw SystemFailure("the flight log belongs to another key");
    }
    std::uint32_t n = next_number_;
    for (const auto& t : texts) {
      std::string line = t == kEndMark ? std::string(kEndMark) : stamp + "  " + t;
      out += encrypt_line(line, file_key_->view(), *file_id_, n++);
    }
    append_bytes(*path_, out);
    next_number_ = n;
  } catch (const std::exception&) {
    path_.reset();
  }
}

void FlightLog::write(std::string_view text) {
  std::lock_guard lock(mu_);
  if (!path_) return;
  std::vector<std::string> lines = split_lines(text);
  if (lines.empty()) lines.emplace_back();
  // Messages and names from outside are kept as plain text, never as terminal controls.
  for (auto& line : lines) line = plain_line(line);
  append_locked(lines);
}

void FlightLog::start(const Json& booking, bool resumed) {
  start(tracking::Booking(booking), resumed);
}

void FlightLog::start(const tracking::Booking& booking, bool resumed) {
  auto code = [](const std::optional<tracking::BookedAirport>& a) -> std::string {
    return a && a->icao ? *a->icao : "?";
  };
  std::string aircraft;
  if (const auto& a = booking.aircraft()) {
    if (a->registration && !a->registration->empty()) {
      aircraft = ", " + *a->registration;
    } else if (a->icao && !a->icao->empty()) {
      aircraft = ", " + *a->icao;
    }
  }
  std::string id = booking.has_id() ? plain_text(booking.id().json(), {.null_text = "?"}) : "?";
  write("--- " + std::string(resumed ? "Resumed" : "Started") + ": " +
        booking.flight_number().value_or("") + " " + code(booking.departure()) + "-" +
        code(booking.arrival()) + aircraft + " (booking " + id + ", ACARS " + version_ + ") ---");
}

void FlightLog::position(const tracking::Snapshot& s, std::string_view phase) {
  double now = clock_->monotonic();
  {
    std::lock_guard lock(mu_);
    if (next_position_ && now < *next_position_) return;
    next_position_ = now + kPositionEveryS;
  }
  std::string line = "[" + std::string(phase) + "] " + fmt_fixed(s.lat, 4) + " " +
                     fmt_fixed(s.lon, 4) + "  " + fmt_fixed(s.altitude_ft, 0) + " ft  GS " +
                     fmt_fixed(s.groundspeed_kt, 0) + " kt  VS " + fmt_fixed(s.vs_fpm, 0) +
                     " fpm  HDG " + fmt_fixed(s.heading, 0) + "  fuel " + fmt_fixed(s.fuel_kg, 0) +
                     " kg";
  if (s.on_ground) line += "  on ground";
  write(line);
}

void FlightLog::close() {
  std::lock_guard lock(mu_);
  if (!path_ || !key_ || !file_key_) return;
  append_locked({std::string(kEndMark)});
}

std::vector<std::string> FlightLog::read(const fs::path& path,
                                         std::optional<std::string_view> key) {
  std::string bytes;
  try {
    bytes = read_text(path);
  } catch (const Error&) {
    return {};
  }
  if (bytes.substr(0, kLogMagic.size()) == kLogMagic) {
    if (!key) return {};
    auto log = read_log(bytes, key);
    return log ? log->lines : std::vector<std::string>{};
  }
  if (bytes.substr(0, kSealMagic.size()) == kSealMagic)
    return key ? read_legacy_log(bytes, *key) : std::vector<std::string>{};
  return split_lines(utf8_replace_invalid(bytes));
}

fs::path FlightLog::folder(const Store& store) { return store.base() / "logs"; }

int FlightLog::remove_plain_logs(Store& store) {
  try {
    const fs::path marker = store.base() / kPlainRemoved;
    std::error_code ec;
    if (fs::exists(marker, ec) || !store.seal_key()) return 0;
    int removed = 0;
    bool all = true;
    const fs::path logs = folder(store);
    if (fs::exists(logs, ec)) {
      for (const auto& e : fs::directory_iterator(logs)) {
        std::string name = e.path().filename().string();
        if (!is_plain_log_name(name)) continue;
        if (::unlink(e.path().c_str()) == 0) {
          ++removed;
        } else {
          all = false;
        }
      }
    }
    // With a plain log left behind, the next start tries again.
    if (!all) return removed;
    std::string line = utc_stamp(SystemClock().wall(), "%Y-%m-%d %H:%M:%SZ") + " " +
                       std::to_string(removed) + " removed\n";
    atomic_write(marker, line);
    return removed;
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace acars::crewcentre
