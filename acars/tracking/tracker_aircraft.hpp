#pragma once
// Working fields of the impact, take-off roll and aircraft watchers; the tracker holds one as
// `parts.watchers`.
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "acars/common/json.hpp"
#include "acars/tracking/snapshot.hpp"
#include "acars/tracking/tracker_fwd.hpp"
#include "acars/tracking/tracker_types.hpp"

namespace acars::tracking {

// The aircraft the simulator named, as the saved state and the PIREP carry it: title and ICAO
// type (null when not read), then the registration and the livery when read, in the order they
// were first set.
class AircraftRecord {
 public:
  AircraftRecord(std::optional<std::string> title, std::optional<std::string> icao)
      : title_(std::move(title)), icao_(std::move(icao)) {}
  // The text under each key; null when absent or not a text.
  const std::string* title() const noexcept { return text("title", title_); }
  const std::string* icao() const noexcept { return text("icao", icao_); }
  const std::string* registration() const noexcept { return text("registration", registration_); }
  const std::string* livery() const noexcept { return text("livery", livery_); }
  void set_title(std::string v);
  void set_icao(std::string v);
  void set_registration(std::string v);
  void set_livery(std::string v);
  // {title, icao[, registration][, livery]}.
  Json to_json() const;
  // The record of a map in that shape; any other map is kept as it came (the setters write
  // into it).
  static AircraftRecord from_json(const Json& j);
  friend bool operator==(const AircraftRecord&, const AircraftRecord&) = default;

 private:
  AircraftRecord() = default;
  const std::string* text(const char* key, const std::optional<std::string>& own) const noexcept;

  std::optional<std::string> title_, icao_, registration_, livery_;
  // The livery came before the registration.
  bool livery_first_ = false;
  std::optional<Json> other_;
};

class AircraftPart {
 public:
  // ---- not saved: empty after a resume
  // An abrupt stop on the ground, confirmed or dropped on the next sample.
  struct Impact {
    double from_kt = 0;
    double seconds = 0;
    double to_kt = 0;
  };
  // One sample of the ground run the impact watcher looks back on.
  struct RunPoint {
    double t = 0;
    double kt = 0;
    double lat = 0;
    double lon = 0;
    bool on_ground = false;
  };
  // Fuel and weight (kg) noted when the roll passed 30 kt.
  struct RollStart {
    double fuel_kg = 0;
    std::optional<double> weight_kg;
  };

  // The loaded aircraft and a change of aircraft (a step of feed).
  void step(TrackerCore& core, Parts& parts, const Snapshot& s);
  // The impact watcher: an abrupt stop on the ground (over 25 kt/s from 40 kt or more), confirmed
  // by the next sample, counts as one crash per flight. `prev` is the previous sample, or nullptr.
  void note_impact(TrackerCore& core, const Snapshot& s, const Snapshot* prev);
  // The take-off roll watcher: confirms a roll in taxi out, notes its fuel, and judges a stop
  // from 60 kt or more as a rejected take-off. Run after note_impact on the same sample.
  void note_roll(TrackerCore& core, const Snapshot& s, const Snapshot* prev);
  // Moves the sample times kept across a hold after a gap onto a new sample clock.
  void shift_times(double shift_s) noexcept;
  // The aircraft recorder: keeps `aircraft` and counts a lasting change after block off once.
  void note_aircraft(TrackerCore& core, Parts& parts, const Snapshot& s);
  // The fuel noted at the start of the take-off roll (30 kt in taxi out); empty when none.
  std::optional<double> roll_start_fuel() const;

  // ---- read by the other parts, the tracker and the tests
  // Empty until the simulator names an aircraft.
  const std::optional<AircraftRecord>& aircraft() const noexcept { return aircraft_; }
  bool roll_logged() const noexcept { return roll_logged_; }
  const std::optional<Impact>& impact() const noexcept { return impact_; }
  const std::deque<RunPoint>& ground_run() const noexcept { return ground_run_; }

 private:
  friend struct StateTable;
  friend class FlightTracker;
  friend struct TrackerProbe;

  // ---- saved with the tracker (state keys `aircraft`, `_roll_logged`)
  std::optional<AircraftRecord> aircraft_;
  // A take-off roll was confirmed (50 kt and accelerating in taxi out) and not yet ended.
  bool roll_logged_ = false;
  std::optional<Impact> impact_;
  // The last 5 s of steady samples.
  std::deque<RunPoint> ground_run_;
  // The last hard stop was a position jump, not a stop of the aircraft.
  bool jump_stop_ = false;
  std::optional<RollStart> roll_start_;
  // The highest ground speed of the confirmed roll.
  double roll_top_kt_ = 0;
  // A differing aircraft seen after block off: sample time of its first read and reads so far.
  std::optional<double> change_since_;
  int change_reads_ = 0;

  // ---- not saved: a name as the simulator gave it and cleaned, kept while it stays the same
  struct CleanName {
    std::optional<std::string> read, clean;
  };
  CleanName title_, icao_;
};

}  // namespace acars::tracking
