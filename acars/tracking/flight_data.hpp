#pragma once
// The flight-data recorder: air, night, cloud and autopilot time, extremes, cruise averages,
// take-off, landing, ILS and cabin records, the narration of autopilot, selected altitude and
// radios, and the cabin_climb, door_moving and icing checks.
#include <optional>
#include <string>

#include "acars/common/json.hpp"
#include "acars/tracking/flight_data_record.hpp"
#include "acars/tracking/snapshot.hpp"
#include "acars/tracking/tracker_fwd.hpp"
#include "acars/tracking/tracker_types.hpp"

namespace acars::tracking {

// Night: the sun more than this far below the horizon (degrees).
inline constexpr double kNightSunDeg = -6;
// Instrument conditions below this visibility (m).
inline constexpr double kImcVisibilityM = 5000;
// A step longer than this is a gap in the data and counts nothing (s).
inline constexpr double kMaxStepS = 60;
// Debounce times: autopilot and autothrottle, selected altitude, radios (s).
inline constexpr double kApSteadyS = 2;
inline constexpr double kAltSteadyS = 3;
inline constexpr double kComSteadyS = 3;
// A selected altitude is shown anew from this change (ft).
inline constexpr double kAltChangeFt = 100;
// Take-off roll N1: taken from this speed, forgotten below the second (kt); raised in flight
// for this long after the lift-off (s).
inline constexpr double kRollN1Kt = 30;
inline constexpr double kRollN1ForgetKt = 20;
inline constexpr double kLiftoffN1S = 60;
// Reverse thrust counts for this long after the touchdown (s).
inline constexpr double kReversersS = 90;
// Autopilot narration by height above the runway below this; the landing notes a switch-off below
// the second (ft).
inline constexpr double kApHeightTextFt = 2500;
inline constexpr double kApOffNoteFt = 5000;
// Selected values shown from these magnitudes: speed (kt), vertical speed (fpm).
inline constexpr double kApSpdMinKt = 40;
inline constexpr double kApVsMinFpm = 50;
// The ILS window (ft above the runway) and the height above which an approach is forgotten.
inline constexpr double kIlsTopFt = 1000;
inline constexpr double kIlsBottomFt = 200;
inline constexpr double kIlsForgetFt = 1500;
// Localizer frequencies (MHz).
inline constexpr double kLocMinMhz = 108.05;
inline constexpr double kLocMaxMhz = 111.96;
// COM frequencies: from the first up to, not including, the second (MHz).
inline constexpr double kComMinMhz = 118;
inline constexpr double kComMaxMhz = 137;
// Cabin: a reading above this magnitude is live (ft); above the altitude a cabin within the margin
// of the aircraft's altitude is no real cabin reading (ft).
inline constexpr double kCabinLiveFt = 1;
inline constexpr double kCabinDeadAboveFt = 12000;
inline constexpr double kCabinDeadMarginFt = 500;
// cabin_climb: above this rate (fpm) for this long (s).
inline constexpr double kCabinClimbFpm = 2000;
inline constexpr double kCabinClimbS = 10;
// door_moving: open for this long (s) while flying or above this ground speed (kt).
inline constexpr double kDoorOpenS = 3;
inline constexpr double kDoorMovingKt = 5;
// icing: airframe ice from this percentage with the anti-ice off, for this long (s).
inline constexpr double kIcingPct = 10;
inline constexpr double kIcingS = 30;

// Degrees of the sun above the horizon (negative below) at a position and a UTC time in seconds
// since 1970 (NOAA's general solar position approximation); empty when the position or the time is
// not a finite number or the time falls outside the years 1 to 9999.
std::optional<double> sun_elevation(double lat_deg, double lon_deg, double utc_s) noexcept;

// Whether `mhz` is a localizer frequency: finite, 108.05 to 111.96 MHz, odd tenths digit.
bool is_ils(double mhz) noexcept;

// Records the flight data from block-off to arrival. Its lasting values are saved with the
// tracker, so a resumed flight keeps them; the hold timers of the debounced readings and the
// check timers start empty.
class FlightData {
 public:
  FlightData() = default;
  // A recorder that goes on from saved values (anything but an object: none).
  explicit FlightData(const Json& saved);
  explicit FlightData(detail::FlightRecord saved) : rec_(std::move(saved)) {}

  // One sample: `before` is the phase before this sample's transitions, `airborne` the phases
  // that count as flying. Reads the tracker's last sample, phase and times; writes events and
  // counts the three checks through the tracker. Odd values in the map are taken as absent.
  void feed(TrackerCore& core, Parts& parts, Phase before, const Snapshot& s, PhaseSet airborne);

  // The flight-data summary (the PIREP telemetry's `data`); keys only where they have a value.
  Json out() const;
  // The lasting values, and their saved form.
  const detail::FlightRecord& record() const noexcept { return rec_; }
  Json saved() const { return rec_.to_json(); }

 private:
  // One debounced reading: the value waiting to hold, since when, and where it began.
  struct Pending {
    std::optional<double> value;
    double since = 0;
    // Where the change began: the place text, the gate height in flight, and whether the
    // aircraft was flying in descent or approach.
    std::string at;
    std::optional<double> gate_ft;
    bool in_approach = false;
    // The selected values shown when the autopilot goes on ("" when none).
    std::string selected;
  };

  void times(TrackerCore& core, const Snapshot& s, bool flying, double step);
  void extremes(TrackerCore& core, Parts& parts, const Snapshot& s, bool flying, double step);
  void takeoff(TrackerCore& core, Phase before, const Snapshot& s, bool flying, PhaseSet airborne);
  void autopilot(TrackerCore& core, Parts& parts, const Snapshot& s, bool flying);
  void selected_altitude(TrackerCore& core, Parts& parts, const Snapshot& s);
  void landing(TrackerCore& core, Phase before, const Snapshot& s, PhaseSet airborne);
  void ils(TrackerCore& core, const Snapshot& s, bool flying);
  void cabin(Parts& parts, const Snapshot& s, bool flying);
  void checks(TrackerCore& core, Parts& parts, const Snapshot& s, bool flying);
  void radios(TrackerCore& core, Parts& parts, const Snapshot& s);

  // Starts `p` on `value` at sample time `t` unless it already waits with that value; answers
  // whether it started (the caller then notes where).
  static bool restart(Pending& p, double value, double t);

  detail::FlightRecord rec_;
  Pending ap_, at_, alt_, com1_, com2_;
  // The ILS window of this approach has begun its record.
  bool ils_open_ = false;
  // Sample times the cabin climb, open door and icing conditions began.
  std::optional<double> cabin_since_, door_since_, ice_since_;
};

}  // namespace acars::tracking
