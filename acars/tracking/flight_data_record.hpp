#pragma once
// The flight-data recorder's saved values, one record per map of its saved form (the saved
// state's `flight_data`), each in the key order of that map.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "acars/common/json.hpp"
#include "acars/tracking/saved_order.hpp"

namespace acars::tracking {

// Cruise averages need this much time (s).
inline constexpr double kCruiseMinS = 60;

namespace detail {

// The cruise sums: seconds, and [value times seconds, seconds] of each averaged reading.
struct CruiseSums : SavedRecord<5> {
  enum Key : std::size_t { kS, kLevel, kTas, kMach, kOat };
  static const Names kNames;
  static const Kinds kKinds;
  struct Sum {
    std::optional<double> weighted, seconds;
    friend bool operator==(const Sum&, const Sum&) = default;
  };
  // Of level, tas, mach and oat (index: key - 1).
  std::array<Sum, 4> sums{};
  // Adds `x` for `step` seconds to the sum under `k`.
  void add_weighted(Key k, double x, double step);
  // The time-weighted average under `k` when its reading was present for kCruiseMinS.
  std::optional<double> average(Key k) const;
  static CruiseSums from_json(const Json& map);
  Json to_json() const;
  friend bool operator==(const CruiseSums&, const CruiseSums&) = default;
};

// The take-off: what was read at the start of the roll, and the roll's highest N1.
struct TakeoffData : SavedRecord<8> {
  enum Key : std::size_t {
    kWeightKg,
    kFuelKg,
    kCgPct,
    kTrim,
    kOatC,
    kVisibilityM,
    kAutobrake,
    kN1Pct
  };
  static const Names kNames;
  static const Kinds kKinds;
  std::optional<std::int64_t> autobrake_setting;
  void set_autobrake(std::int64_t setting);
  static TakeoffData from_json(const Json& map);
  Json to_json() const;
  friend bool operator==(const TakeoffData&, const TakeoffData&) = default;
};

// The switch positions and frequencies last narrated.
struct Switches : SavedRecord<4> {
  enum Key : std::size_t { kApOn, kAtOn, kCom1Mhz, kCom2Mhz };
  static const Names kNames;
  static const Kinds kKinds;
  static Switches from_json(const Json& map);
  Json to_json() const;
  friend bool operator==(const Switches&, const Switches&) = default;
};

// The landing: the autopilot's switch-off height, the autobrake and the reversers.
struct LandingData : SavedRecord<3> {
  enum Key : std::size_t { kApOffFt, kAutobrake, kReversers };
  static const Names kNames;
  static const Kinds kKinds;
  // The switch-off height; a whole number when the autopilot was still on at the landing.
  std::optional<double> ap_off;
  bool ap_off_whole = false;
  std::optional<std::int64_t> autobrake_setting;
  void set_ap_off(double ft, bool whole);
  void set_autobrake(std::int64_t setting);
  static LandingData from_json(const Json& map);
  Json to_json() const;
  friend bool operator==(const LandingData&, const LandingData&) = default;
};

// The ILS window of the approach: tuned, the frequency, the first and the largest deviations.
struct IlsData : SavedRecord<6> {
  enum Key : std::size_t { kTuned, kMhz, kLoc1000, kGs1000, kMaxLoc, kMaxGs };
  static const Names kNames;
  static const Kinds kKinds;
  static IlsData from_json(const Json& map);
  Json to_json() const;
  friend bool operator==(const IlsData&, const IlsData&) = default;
};

// The cabin's highest altitude and climb and descent rates.
struct CabinData : SavedRecord<3> {
  enum Key : std::size_t { kMaxAltFt, kMaxClimbFpm, kMaxDescentFpm };
  static const Names kNames;
  static const Kinds kKinds;
  static CabinData from_json(const Json& map);
  Json to_json() const;
  friend bool operator==(const CabinData&, const CabinData&) = default;
};

// The whole map: times, extremes, the flags of what was read, and the records above.
struct FlightRecord : SavedRecord<23> {
  enum Key : std::size_t {
    kAirS,
    kClock,
    kNightS,
    kImcRead,
    kImcS,
    kApReadS,
    kApS,
    kMaxTasKt,
    kMaxMach,
    kMinOatC,
    kMaxEgtC,
    kCruiseSum,
    kRollN1,
    kTakeoff,
    kSwitches,
    kLanding,
    kApAlt,
    kIls,
    kCabinDead,
    kCabinLive,
    kCabin,
    kDoorClosedSeen,
    kMaxIcePct,
  };
  static const Names kNames;
  static const Kinds kKinds;
  // Whose clock timed the night: "sim" or "computer".
  std::string clock_name;
  CruiseSums cruise;
  TakeoffData takeoff_data;
  Switches switch_data;
  LandingData landing_data;
  IlsData ils_data;
  CabinData cabin_data;
  void set_clock(const char* name);
  // The record under `k` as a map of its own, made one (empty) when it is absent or no map.
  CruiseSums& cruise_at();
  Switches& switches_at();
  LandingData& landing_at();
  IlsData& ils_at();
  CabinData& cabin_at();
  static FlightRecord from_json(const Json& map);
  Json to_json() const;
  friend bool operator==(const FlightRecord&, const FlightRecord&) = default;
};

}  // namespace detail

}  // namespace acars::tracking
