#pragma once
// Readings plausibility: compares the vertical speed, ground speed and fuel a simulator reports
// with what the samples themselves show (height gained, distance flown, weight lost), and names
// the unit factor that explains a reading which keeps disagreeing by the same ratio.
// Runs on the thread that feeds the tracker; changes nothing in the tracking.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acars/common/json.hpp"
#include "acars/tracking/snapshot.hpp"

namespace acars::tracking {

// The compared readings, in the order of the result.
inline constexpr std::array<std::string_view, 4> kMotionReadings = {"vs_fpm", "groundspeed_kt",
                                                                    "fuel_kg", "engines_running"};
// The readings that keep ratios (the first three of kMotionReadings).
inline constexpr std::size_t kRatioReadings = 3;
// At most this many ratios are kept per reading.
inline constexpr std::size_t kMaxRatios = 200;

// One factor by which a reading in another unit differs from ours.
struct UnitFactor {
  std::string_view reading;
  std::string_view label;
  double factor;
};
// The unit factors, in the order unit_of tries them.
inline constexpr std::array<UnitFactor, 10> kUnits = {{
    {"vs_fpm", "60", 60},
    {"vs_fpm", "196.85", 196.85},
    {"vs_fpm", "3.28", 3.28084},
    {"vs_fpm", "100", 100},
    {"groundspeed_kt", "1.94", 1.94384},
    {"groundspeed_kt", "1.85", 1.852},
    {"groundspeed_kt", "1.15", 1.15078},
    {"groundspeed_kt", "1.69", 1.68781},
    {"groundspeed_kt", "3.28", 3.28084},
    {"fuel_kg", "2.2", 2.20462},
}};

// Reported and measured agree when they differ by at most max(margin, 0.3 x the larger magnitude).
// Non-finite values never agree.
bool agree(double reported, double measured, double margin) noexcept;
// The unit a ratio reported / measured points at: "x60" (that many times too large), "/1.94"
// (too small), "-1" (wrong sign); nothing for no ratio, 0, a non-finite ratio or no factor within
// 0.04 in log distance. A later factor at an equal distance wins.
std::optional<std::string> unit_of(std::string_view reading, std::optional<double> ratio);
// The median (mean of the middle two for an even count); nothing for no values. NaNs are left out.
std::optional<double> median(std::vector<double> values);

// The check over one flight. Copyable; a fresh one has compared nothing.
class MotionCheck {
 public:
  // [compared, disagreed] of one reading.
  struct Count {
    std::int64_t compared = 0;
    std::int64_t disagreed = 0;
    friend bool operator==(const Count&, const Count&) = default;
  };

  // A fresh check.
  MotionCheck() = default;

  // One step with the next sample. Never throws on odd values: a sample with a non-finite time,
  // position, altitude, speed or fuel breaks the chain of steady samples like a jump does.
  void feed(const Snapshot& s);

  // {breaks, readings: {name: {compared, disagreed[, ratio, unit]}}} for the readings compared at
  // least once; nothing when none was.
  std::optional<Json> result() const;

  // The saved form {counts: {name: [compared, disagreed]}, ratios: {name: [...]}, breaks}; kept in
  // the tracker's saved state as `motion_check`.
  Json to_state() const;
  // A check rebuilt from a saved form: a non-object gives a fresh check, parts of the wrong shape
  // are dropped one by one (never throws on bad input).
  static MotionCheck from_state(const Json& state);

  // ---- read by tests and the result
  const Count& count(std::size_t reading) const noexcept { return counts_[reading]; }
  const std::vector<double>& ratios(std::size_t reading) const noexcept { return ratios_[reading]; }
  std::int64_t breaks() const noexcept { return breaks_; }

 private:
  // What the comparisons need of a sample.
  struct Point {
    double t = 0, lat = 0, lon = 0, alt = 0, gs = 0, vs = 0, fuel = 0, rate = 1;
    std::optional<double> weight;
    bool on_ground = false, engines = false, unsteady_flags = false, unlimited_fuel = false;
    // Every number the comparisons use is finite.
    bool finite = true;
  };
  struct VsWindow {
    double elapsed = 0, start_alt = 0, height = 0;
  };
  struct GsWindow {
    double elapsed = 0, path = 0, integrated = 0;
  };
  struct FuelWindow {
    double elapsed = 0, start_fuel = 0;
    std::optional<double> start_weight;
    bool engines = false, airborne = false;
  };

  static Point point_of(const Snapshot& s) noexcept;
  // The distance from a to b (nm) when the pair is steady, else nothing.
  std::optional<double> steady(const Point& a, const Point& b);
  void open(const Point& p);
  void reset_at(const Point& p);
  void step_vs(const Point& a, const Point& b, double dt, double sim_s);
  void step_gs(const Point& a, const Point& b, double path_nm, double dt, double sim_s);
  void step_fuel(const Point& a, const Point& b, double dt);
  void count_result(std::size_t reading, bool agreed) noexcept;
  void judge(std::size_t reading, double reported, double measured, double margin, double floor);

  // ---- saved
  std::array<Count, kMotionReadings.size()> counts_{};
  std::array<std::vector<double>, kRatioReadings> ratios_{};
  std::int64_t breaks_ = 0;

  // ---- not saved
  std::optional<Point> prev_;
  std::optional<double> frozen_since_;
  bool unsteady_ = false;
  std::optional<VsWindow> vs_;
  std::optional<GsWindow> gs_;
  std::optional<FuelWindow> fuel_;
};

}  // namespace acars::tracking
