#pragma once
// The booked arrival airport as the tracker's arrival watch uses it.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "acars/common/json.hpp"
#include "acars/tracking/booking.hpp"
#include "acars/tracking/saved_order.hpp"
#include "acars/tracking/snapshot.hpp"
#include "acars/tracking/tracker_fwd.hpp"
#include "acars/tracking/tracker_types.hpp"

namespace acars::tracking {

// The booked arrival: ICAO code (at most 8 characters, "" when missing) and position.
struct Arrival {
  std::string icao;
  double lat = 0;
  double lon = 0;
  friend bool operator==(const Arrival&, const Arrival&) = default;
};

// The booking's arrival; empty when it is missing, or its latitude or longitude is not a
// finite number (flags are no numbers), or |lat| > 90. The code is the first 8 characters.
std::optional<Arrival> arrival_of(const Booking& booking);

// The arrival record as a JSON object: icao, lat, lon.
Json arrival_to_json(const Arrival& a);

// Degrees of turn within the window that make a hold, the window, and the least turning time (s).
inline constexpr double kHoldTurnDeg = 340;
inline constexpr double kHoldWindowS = 420;
inline constexpr double kHoldMinS = 200;
// Largest altitude spread in the window; every entry within this of the first one.
inline constexpr double kHoldLevelFt = 300;
inline constexpr double kHoldRadiusNm = 12;
// No holds below this height above ground.
inline constexpr double kHoldMinAglFt = 2000;
// Leaving the hold: farther from its centre, farther from its level, or flying straight this long.
inline constexpr double kHoldLeaveNm = 15;
inline constexpr double kHoldLeaveFt = 500;
inline constexpr double kHoldStraightS = 300;
// A completed step of turn that restarts the straight-leg timer.
inline constexpr double kHoldTurnStepDeg = 45;
// Turning: at least this many degrees a second.
inline constexpr double kTurningDegS = 0.5;
// A longer gap between samples breaks the window.
inline constexpr double kMaxGapS = 10;
inline constexpr std::size_t kMaxHolds = 10;
// An approach farther than this from the arrival is away from it, below this height, coming down.
inline constexpr double kCueNm = 15;
inline constexpr double kCueAglFt = 3000;
inline constexpr double kCueDescentFpm = -300;
// A landing farther than this from the arrival is a diversion.
inline constexpr double kDiversionNm = 5;

// The signed turn from heading a to heading b, -180 <= turn < 180; positive turns right.
double turn(double a, double b) noexcept;

// A finished hold as the PIREP carries it: level, whole minutes and laps, centre to 4 decimals.
struct HoldRecord {
  std::int64_t level_ft = 0, minutes = 0, laps = 0;
  double lat = 0, lon = 0;
  // A saved record of another shape (an older file, a hand-made state), kept and written back as it
  // came.
  std::optional<Json> other;

  // {level_ft, minutes, laps, lat, lon}.
  Json to_json() const;
  // The record of a value in that shape; any other value is kept in `other`.
  static HoldRecord from_json(const Json& j);
  friend bool operator==(const HoldRecord&, const HoldRecord&) = default;
};

// A notice of the arrival being away: its ICAO code and the distance in whole nm.
struct ArrivalNotice {
  std::string icao;
  std::int64_t nm = 0;
  // A saved map of another shape, kept and written back as it came.
  std::optional<Json> other;

  // {icao, nm}.
  Json to_json() const;
  // The notice of a map in that shape; any other map is kept in `other`.
  static ArrivalNotice from_json(const Json& j);
  friend bool operator==(const ArrivalNotice&, const ArrivalNotice&) = default;
};

namespace detail {

// The hold in progress: when it began (sample and wall time), its level, how far it has turned
// and which way, the last completed turn step, its centre, and the last sample it followed.
struct HoldProgress : SavedRecord<11> {
  enum Key : std::size_t {
    kStart,
    kWall,
    kLevel,
    kTurned,
    kRight,
    kLastTurn,
    kStep,
    kLat,
    kLon,
    kHeading,
    kT
  };
  static const Names kNames;
  static const Kinds kKinds;
  // Turning right (also when the saved record does not say).
  bool turns_right() const noexcept { return own(kRight) ? flag(kRight) : true; }
  static HoldProgress from_json(const Json& map);
  Json to_json() const;
  friend bool operator==(const HoldProgress&, const HoldProgress&) = default;
};

// The watch's saved values (the saved state's `arrival_state`), in the key order of that map.
struct ArrivalRecord : SavedRecord<5> {
  enum Key : std::size_t { kHold, kHolds, kCue, kAway, kLanded };
  static const Names kNames;
  static const Kinds kKinds;
  HoldProgress hold_progress;
  std::vector<HoldRecord> hold_list;
  ArrivalNotice cue_notice, away_notice;
  // The `at` of the landing last judged: its text, or null for a landing without a time.
  std::optional<std::string> landed_at;
  // The `at` of a kept landing record of another form, as it is there.
  std::optional<Json> landed_other;
  // The landed key's value as the saved map holds it.
  Json landed_json() const;
  static ArrivalRecord from_json(const Json& map);
  Json to_json() const;
  friend bool operator==(const ArrivalRecord&, const ArrivalRecord&) = default;
};

}  // namespace detail

// Finds holds and a flight ending away from the booked arrival. Its lasting values (hold, holds,
// cue, away, landed) are saved with the tracker, so a resumed flight keeps them; the detection
// window starts empty.
class ArrivalWatch {
 public:
  ArrivalWatch() = default;
  // A watch that goes on from saved values (anything but an object: none).
  explicit ArrivalWatch(const Json& saved);
  explicit ArrivalWatch(detail::ArrivalRecord saved) : rec_(std::move(saved)) {}

  // One sample with the tracker (`before`, the phase before this sample's transitions, is unused).
  void feed(TrackerCore& core, Parts& parts, Phase before, const Snapshot& s, PhaseSet airborne);

  // The approach-away notice, or empty.
  std::optional<ArrivalNotice> cue() const;
  // The landed-away notice, or empty.
  std::optional<ArrivalNotice> away() const;
  // The hold in progress, or empty.
  std::optional<detail::HoldProgress> hold() const;
  // The `at` of the landing last judged, as the saved state holds it; empty before one.
  std::optional<Json> landed() const;
  // The finished holds, and as the PIREP carries them.
  const std::vector<HoldRecord>& holds() const noexcept { return rec_.hold_list; }
  Json holds_json() const;
  // The lasting values, and their saved form.
  const detail::ArrivalRecord& record() const noexcept { return rec_; }
  Json saved() const { return rec_.to_json(); }

 private:
  struct Entry {
    double t, heading, alt, lat, lon;
    std::uint64_t seq;
  };
  void arrival_check(TrackerCore& core, const Snapshot& s, bool flying, std::optional<double> agl);
  void look_for_hold(TrackerCore& core, Parts& parts, const Snapshot& s);
  void follow_hold(TrackerCore& core, Parts& parts, const Snapshot& s);
  void leave_hold(TrackerCore& core);
  void clear_window() noexcept;
  void pop_front();
  // Every window entry lies within kHoldRadiusNm of the first one.
  bool within_radius() const;

  detail::ArrivalRecord rec_;
  // The detection window and its running figures: the signed turn between consecutive
  // entries, the extremes of the altitudes, and the entries that begin a turning pair.
  std::deque<Entry> window_;
  double turned_ = 0;
  std::deque<Entry> min_q_, max_q_;
  // The entries of the southern-, northern-, western- and easternmost positions, so that the
  // radius test rarely needs the whole window.
  std::deque<Entry> lat_lo_, lat_hi_, lon_lo_, lon_hi_;
  // Entries whose position is no number.
  std::size_t unplaced_ = 0;
  std::deque<Entry> turning_starts_;
  std::uint64_t next_seq_ = 0;
};

}  // namespace acars::tracking
