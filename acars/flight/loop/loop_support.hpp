#pragma once
// What the flight loop is built from besides the tracker: its constants, the waits before
// tracking starts, the glitch filter, stopping, the checks before a saved flight is offered
// again, the position backlog that survives a restart, the ground track, the live position
// report, a co-pilot's silent sender and the log tee.
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "acars/common/clock.hpp"
#include "acars/common/json.hpp"
#include "acars/sim/sources.hpp"
#include "acars/tracking/snapshot.hpp"
#include "acars/tracking/tracker.hpp"

namespace acars::crewcentre {
class CrewCentre;
class FlightLog;
class PositionSender;
class Store;
}  // namespace acars::crewcentre

namespace acars::flight {

using tracking::FlightTracker;
using tracking::Snapshot;

// Takes one line of text for the pilot (and the flight log once it is open).
using Log = std::function<void(const std::string& line)>;
// Waits a number of seconds.
using Sleep = std::function<void(double seconds)>;
// Gives true when the pilot or the program asks to stop.
using ShouldStop = std::function<bool()>;

// ---------------------------------------------------------------- constants

// Within this many nm of the departure (or arrival) the aircraft counts as there.
inline constexpr double kStartRadiusNm = 5;
// Seconds between saves of the in-flight state (twice that during fast sampling).
inline constexpr double kSaveInterval = 30;
// A change of ground track in degrees that sends a position report early.
inline constexpr double kTurnReportDeg = 10;
// Fewest seconds between an early report and the one before it.
inline constexpr double kReportMinS = 4;
// The window in seconds over which the ground track is measured.
inline constexpr double kTrackBaseS = 4;
// Shortest distance in nm over which a ground track is measured.
inline constexpr double kTrackMinNm = 0.05;
// Base radius in nm around the last position of a resumed or reappearing aircraft.
inline constexpr double kResumeRadiusNm = 30;
// Knots by which that radius grows per hour of absence.
inline constexpr double kResumeMaxSpeedKt = 600;
// Above this altitude a sample is a glitch.
inline constexpr double kCeilingFt = 65000;
// Most heard switch events kept for the PIREP.
inline constexpr std::size_t kMaxHeard = 60;
// Most saved position reports taken back on resume, and the oldest one in seconds.
inline constexpr std::size_t kBacklogMax = 299;
inline constexpr double kBacklogMaxAge = 21600;

// ---------------------------------------------------------------- places

// Great-circle distance in nm between two points in degrees (the tracker's haversine).
double distance_nm(double lat1, double lon1, double lat2, double lon2) noexcept;

// Latitude and longitude both exactly 0, or the altitude (missing counts as 0) above kCeilingFt.
bool glitch(const Snapshot& sample) noexcept;
// Within kStartRadiusNm of the booked arrival and farther than that from the departure;
// false when the arrival has no numeric lat or lon.
bool at_arrival(const Snapshot& sample, const tracking::Booking& booking);
// On the ground before block off, the tracker not done, and farther than kStartRadiusNm
// from the departure; false when the departure has no numeric lat or lon.
bool away_from_departure(const FlightTracker& tracker, const Snapshot& sample,
                         const tracking::Booking& booking);
// After a gap longer than kDisconnectS in the air: the sample lies beyond the reach of
// the last sample, or stands still on the ground while the last sample was airborne.
bool came_back_elsewhere(const FlightTracker& tracker, const Snapshot& sample, double gap_s);
// The radius in nm within which an aircraft absent for `seconds` counts as near its last position.
double resume_radius_nm(double seconds) noexcept;

// ---------------------------------------------------------------- waits

// Reads the source until the aircraft stands on the ground within kStartRadiusNm of the
// departure (engines off unless the booking's start_checks.engines_off is false); true then,
// false once should_stop gives true. Failures of the source's read pass up unchanged.
bool wait_at_departure(sim::Source& source, const tracking::Booking& booking, const Sleep& sleep,
                       const Log& log, const ShouldStop& should_stop, double poll_interval_s);
// The first ready, unglitched sample that is airborne at 60 kt or more, on the ground at the
// departure or at the arrival; nothing once should_stop gives true.
std::optional<Snapshot> wait_to_join(sim::Source& source, const tracking::Booking& booking,
                                     const Sleep& sleep, const Log& log,
                                     const ShouldStop& should_stop, double poll_interval_s);

// Where a resumed flight was left: the last position and the wall seconds since it.
using ResumePoint = tracking::ResumePoint;
// Reads the source until a sample lies within resume_radius_nm of `point`; true then (and at
// once without a point), false once should_stop gives true.
bool wait_near_last_position(sim::Source& source, const std::optional<ResumePoint>& point,
                             const Sleep& sleep, const Log& log, const ShouldStop& should_stop,
                             double poll_interval_s);
// The same at the tracker's resume point.
bool wait_near_last_position(sim::Source& source, const FlightTracker& tracker, const Sleep& sleep,
                             const Log& log, const ShouldStop& should_stop, double poll_interval_s);

// ---------------------------------------------------------------- stopping and resuming

// A position report waiting to be delivered: (monotonic time, report).
using BacklogItem = std::pair<double, Json>;
using Backlog = std::vector<BacklogItem>;

namespace detail {
// With keep, saves the flight for resuming under the client's base address (empty without a
// client) with `backlog`, else clears the saved flight; logs what became of it. The store
// swallows its own write failures; `tracker_state` is asked only with keep.
void stopped(crewcentre::Store& store, const tracking::Booking& booking,
             const crewcentre::CrewCentre* client, const std::function<Json()>& tracker_state,
             bool keep, const Log& log, const std::optional<Json>& backlog = std::nullopt);
// The same with the tracker's saved state.
void stopped(crewcentre::Store& store, const tracking::Booking& booking,
             const crewcentre::CrewCentre* client, const FlightTracker& tracker, bool keep,
             const Log& log, const std::optional<Json>& backlog = std::nullopt);
}  // namespace detail

// Rebuilds a tracker from a saved state; throws MissingKey, WrongType or BadValue when it cannot.
// An empty check is FlightTracker::from_state.
using StateCheck = std::function<void(const Json& tracker_state)>;
// Whether `address` is this crew centre (its base address or a former one).
using SameServer = std::function<bool(std::string_view address)>;

// The saved flight of the current booking (null: none) when it may be resumed now, else
// nothing. A flight of another crew-centre address is kept; one whose booking is known to be
// closed, or whose tracker state does not rebuild, is deleted.
std::optional<Json> resumable_flight(crewcentre::Store& store, const SameServer& same_server,
                                     const tracking::Booking* booking,
                                     const std::optional<std::vector<Json>>& open_booking_ids,
                                     const StateCheck& rebuild = {});
std::optional<Json> resumable_flight(crewcentre::Store& store, const crewcentre::CrewCentre& client,
                                     const tracking::Booking* booking,
                                     const std::optional<std::vector<Json>>& open_booking_ids,
                                     const StateCheck& rebuild = {});

// The saved backlog of this booking for the sender: items aged 0..kBacklogMaxAge s on the
// wall clock, moved onto the monotonic clock, the last kBacklogMax of them. Unreadable items
// are skipped; never throws for bad saved data.
Backlog saved_backlog(const std::optional<Json>& saved, const tracking::Booking& booking,
                      double wall_now, double mono_now);
namespace detail {
// The backlog for saving: each item as [wall time, report].
Json wall_backlog(const Backlog& backlog, double wall_now, double mono_now);
}  // namespace detail

// ---------------------------------------------------------------- reports

// The record of one live position: lat, lon, altitude_ft, groundspeed_kt, heading, vs_fpm,
// ias_kt, fuel_kg, phase, track, paused, sim_rate, in this order.
using PositionReport = Json;
namespace detail {
// The position report of one sample; halves round to even, non-finite values count as unknown.
PositionReport report(const Snapshot& sample, std::string_view phase_word,
                      std::optional<double> track);
}  // namespace detail

// The ground track over the last few seconds of samples.
class GroundTrack {
 public:
  // Adds the sample's point; the track in degrees (0 <= track < 360), or nothing when the
  // aircraft moved less than kTrackMinNm or over less than half of kTrackBaseS.
  std::optional<double> update(const Snapshot& sample);

 private:
  struct Point {
    double t, lat, lon;
  };
  std::deque<Point> points_;
};

// ---------------------------------------------------------------- senders and the log tee

// What the flight loop asks of the position sender.
class PositionReports {
 public:
  virtual ~PositionReports() = default;
  // Leading tracker events already delivered.
  virtual std::int64_t events_sent() const = 0;
  // Hands one report over; never blocks on the network.
  virtual void offer(const PositionReport& report) = 0;
  // The reports not yet delivered.
  virtual Backlog saved_backlog() = 0;
  // Ends the sender, waiting up to `wait_s` for its last exchange.
  virtual void close(double wait_s) = 0;
  // Whether the crew centre answered lately; nothing when the sender does not tell.
  virtual std::optional<bool> online() const { return std::nullopt; }
  // The id of a pause asked from the pilot's phone; nothing when none (or not told).
  virtual std::optional<std::int64_t> pause_asked() const { return std::nullopt; }
};

namespace detail {
// The sender of a co-pilot's flight: reports nothing and only carries events_sent.
class NoReports final : public PositionReports {
 public:
  explicit NoReports(std::int64_t events_sent = 0) : events_sent_(events_sent) {}
  std::int64_t events_sent() const override { return events_sent_; }
  void offer(const PositionReport&) override {}
  Backlog saved_backlog() override { return {}; }
  void close(double) override {}

 private:
  std::int64_t events_sent_;
};
}  // namespace detail

// The live position sender behind the flight loop's interface.
class SenderReports final : public PositionReports {
 public:
  // Throws BadValue when `sender` is null.
  explicit SenderReports(std::shared_ptr<crewcentre::PositionSender> sender);
  std::int64_t events_sent() const override;
  void offer(const PositionReport& report) override;
  Backlog saved_backlog() override;
  void close(double wait_s) override;
  std::optional<bool> online() const override;
  std::optional<std::int64_t> pause_asked() const override;

 private:
  std::shared_ptr<crewcentre::PositionSender> sender_;
};

namespace detail {
// A log that passes each line to `log` first and then to the flight log; safe from any thread
// as far as `log` is (the flight log serialises its writes).
Log also_to(Log log, std::shared_ptr<crewcentre::FlightLog> flight_log);
}  // namespace detail

}  // namespace acars::flight
