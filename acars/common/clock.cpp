#include "acars/common/clock.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <thread>

#include "acars/common/errors.hpp"

namespace acars {

double SystemClock::monotonic() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double SystemClock::wall() const {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void SystemClock::sleep(double seconds) {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

std::shared_ptr<SystemClock> SystemClock::shared() {
  static const auto kClock = std::make_shared<SystemClock>();
  return kClock;
}

FakeClock::FakeClock(double monotonic_s, double wall_s) : mono_(monotonic_s), wall_(wall_s) {}

double FakeClock::monotonic() const {
  std::lock_guard lock(mu_);
  return mono_;
}

double FakeClock::wall() const {
  std::lock_guard lock(mu_);
  return wall_;
}

void FakeClock::sleep(double seconds) { advance(seconds); }

void FakeClock::advance(double seconds) {
  if (!(seconds > 0)) return;
  std::lock_guard lock(mu_);
  mono_ += seconds;
  wall_ += seconds;
}

void FakeClock::set_wall(double wall_s) {
  std::lock_guard lock(mu_);
  wall_ = wall_s;
}

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

constexpr double kMinEpoch = -62135596800.0;  // 0001-01-01T00:00:00Z
constexpr double kEndEpoch = 253402300800.0;  // 10000-01-01T00:00:00Z

}  // namespace

std::string time_of_day(double epoch_s, DayTimeForm form) {
  if (!std::isfinite(epoch_s) || epoch_s < kMinEpoch || epoch_s >= kEndEpoch) return {};
  const auto t = static_cast<std::time_t>(std::floor(epoch_s));
  std::tm tm{};
  if ((form.utc ? ::gmtime_r(&t, &tm) : ::localtime_r(&t, &tm)) == nullptr) return {};
  char out[16];
  if (std::strftime(out, sizeof out, form.seconds ? "%H:%M:%S" : "%H:%M", &tm) == 0) return {};
  return out;
}

std::string iso_utc(double epoch_s) {
  if (!std::isfinite(epoch_s) || epoch_s < kMinEpoch || epoch_s >= kEndEpoch)
    throw BadValue("time stamp out of range");
  auto t = static_cast<std::int64_t>(std::floor(epoch_s));
  std::int64_t days = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
  std::int64_t secs = t - days * 86400;
  std::int64_t y = 0;
  unsigned m = 0, d = 0;
  civil_from_days(days, y, m, d);
  auto hms = static_cast<unsigned>(secs);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02uT%02u:%02u:%02uZ", static_cast<unsigned>(y), m, d,
                hms / 3600, hms / 60 % 60, hms % 60);
  return buf;
}

std::string iso_utc_now(const Clock& clock) { return iso_utc(clock.wall()); }

std::optional<double> parse_iso_utc(std::string_view s) {
  std::size_t i = 0;
  auto num = [&](std::size_t width, int& out) {
    if (i + width > s.size()) return false;
    int v = 0;
    for (std::size_t k = 0; k < width; ++k) {
      char c = s[i + k];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    out = v;
    i += width;
    return true;
  };
  auto lit = [&](char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  };
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  if (!num(4, y) || !lit('-') || !num(2, mo) || !lit('-') || !num(2, d)) return std::nullopt;
  if (!(lit('T') || lit(' '))) return std::nullopt;
  if (!num(2, h) || !lit(':') || !num(2, mi) || !lit(':') || !num(2, se)) return std::nullopt;
  double frac = 0;
  if (lit('.')) {
    std::size_t start = i;
    double scale = 0.1;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      frac += (s[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == start) return std::nullopt;
  }
  int offset_s = 0;
  if (lit('Z') || lit('z')) {
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int sign = s[i] == '-' ? -1 : 1;
    ++i;
    int oh = 0, om = 0;
    if (!num(2, oh) || !lit(':') || !num(2, om) || oh > 23 || om > 59) return std::nullopt;
    offset_s = sign * (oh * 3600 + om * 60);
  }
  if (i != s.size()) return std::nullopt;
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] || (mo == 2 && d == 29 && !leap))
    return std::nullopt;
  if (h > 23 || mi > 59 || se > 59) return std::nullopt;
  std::int64_t days = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  const std::int64_t within_day = std::int64_t{h} * 3600 + std::int64_t{mi} * 60 + se;
  return static_cast<double>(days * 86400 + within_day - offset_s) + frac;
}

StopFlag::StopFlag(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

void StopFlag::set() {
  {
    std::lock_guard lock(mu_);
    set_ = true;
  }
  cv_.notify_all();
}

void StopFlag::clear() {
  std::lock_guard lock(mu_);
  set_ = false;
}

bool StopFlag::is_set() const {
  std::lock_guard lock(mu_);
  return set_;
}

bool StopFlag::wait_for(double seconds) {
  if (auto* fake = dynamic_cast<FakeClock*>(clock_.get())) {
    // Fake time: the wait passes at once unless the flag is already set.
    if (is_set()) return true;
    fake->advance(seconds);
    return is_set();
  }
  std::unique_lock lock(mu_);
  if (!(seconds > 0)) return set_;
  // Capped so that a huge value cannot overflow the deadline arithmetic.
  auto span = std::chrono::duration<double>(std::min(seconds, 1e9));
  cv_.wait_for(lock, std::chrono::duration_cast<std::chrono::nanoseconds>(span),
               [&] { return set_; });
  return set_;
}

void StopFlag::wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return set_; });
}

}  // namespace acars
