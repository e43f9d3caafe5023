#pragma once
// Injectable clocks, UTC stamps and interruptible waits.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace acars {

// A source of time; passed in so tests can drive it.
class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds on a monotonic clock (arbitrary origin), only compared within one run.
  virtual double monotonic() const = 0;
  // Seconds since the Unix epoch (UTC), with fractions.
  virtual double wall() const = 0;
  // Sleeps `seconds` (a fake clock advances instead and returns at once).
  virtual void sleep(double seconds) = 0;
};

// The real clocks: steady_clock and system_clock.
class SystemClock final : public Clock {
 public:
  double monotonic() const override;
  double wall() const override;
  void sleep(double seconds) override;
  // One shared instance for callers that need no fake.
  static std::shared_ptr<SystemClock> shared();
};

// A clock for tests: time moves only by advance(), sleep() or a wait on it; thread-safe.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(double monotonic_s = 1000.0, double wall_s = 1.7e9);
  double monotonic() const override;
  double wall() const override;
  // Advances both clocks by `seconds` at once.
  void sleep(double seconds) override;
  // Advances both clocks by `seconds` (negative values ignored).
  void advance(double seconds);
  // Sets the wall clock alone (the monotonic clock never goes back).
  void set_wall(double wall_s);

 private:
  mutable std::mutex mu_;
  double mono_;
  double wall_;
};

// "YYYY-MM-DDTHH:MM:SSZ" in UTC, fractions dropped (floor), e.g. "2026-12-15T07:03:52Z";
// throws BadValue for a non-finite value or a year outside 1..9999.
std::string iso_utc(double epoch_s);
// How time_of_day writes: with the seconds, and in UTC rather than the computer's zone.
struct DayTimeForm {
  bool seconds = false;
  bool utc = false;
};
// A wall time's time of day, "HH:MM" or "HH:MM:SS"; empty outside the calendar.
std::string time_of_day(double epoch_s, DayTimeForm form = {});
// The current wall time of `clock` as iso_utc.
std::string iso_utc_now(const Clock& clock);
// Seconds since the epoch of a "YYYY-MM-DDTHH:MM:SS" stamp with optional fraction and a
// "Z" or "+HH:MM"/"-HH:MM" offset (none means UTC); nullopt when malformed.
std::optional<double> parse_iso_utc(std::string_view text);

// A flag that one thread sets and others wait on; waits end early when set.
// With a clock given, wait_for on a FakeClock advances the fake time instead of sleeping.
class StopFlag {
 public:
  StopFlag() = default;
  explicit StopFlag(std::shared_ptr<Clock> clock);
  StopFlag(const StopFlag&) = delete;
  StopFlag& operator=(const StopFlag&) = delete;

  // Sets the flag and wakes every waiter.
  void set();
  // Clears the flag.
  void clear();
  // Whether the flag is set.
  bool is_set() const;
  // Waits up to `seconds` for the flag; returns is_set() at the end (true: woken by set).
  bool wait_for(double seconds);
  // Waits until the flag is set.
  void wait();

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
  std::shared_ptr<Clock> clock_;
};

// The same flag, named for its use as a wake-up of a worker loop.
using Waker = StopFlag;

}  // namespace acars
