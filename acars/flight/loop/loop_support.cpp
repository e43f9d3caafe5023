/*
 * Gives the flight loop its position tests, the waits before tracking, the saving and resuming of
 * a flight, and the reports to the crew centre. The waits share one pattern: ask `should_stop`,
 * read the source, test the snapshot, log a hint, sleep. A stopped flight goes to the store with
 * its unsent positions under wall-clock times; `resumable_flight` checks that record before it is
 * used, and `saved_backlog` turns the times back to the monotonic clock. The free functions keep
 * no state between calls, while `GroundTrack` holds its recent points.
 */
#include "acars/flight/loop/loop_support.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "acars/base/lang.hpp"
#include "acars/common/numbers.hpp"
#include "acars/crewcentre/crew_centre.hpp"
#include "acars/crewcentre/flightlog.hpp"
#include "acars/crewcentre/sender.hpp"
#include "acars/crewcentre/store.hpp"
#include "acars/tracking/tracker_types.hpp"

namespace acars::flight {

namespace {

struct Place {
  double lat, lon;
};

// The booked airport's position; nothing without numeric lat and lon.
std::optional<Place> airport(const std::optional<tracking::BookedAirport>& a) {
  if (!a || !a->placed()) return std::nullopt;
  return Place{*a->lat, *a->lon};
}

std::string airport_icao(const std::optional<tracking::BookedAirport>& a) {
  return a ? a->icao.value_or("") : "";
}

double from(const Snapshot& s, const Place& p) noexcept {
  return distance_nm(s.lat, s.lon, p.lat, p.lon);
}

// Keeps at least a second between reads: a poll interval of 0.2 s waits 1 s, one of 5 s stays 5 s.
double round_wait(double poll_interval_s) { return std::max(poll_interval_s, 1.0); }

// Logs `line` unless it is the one this wait logged last.
void log_changed(const Log& log, std::string& last, std::string line) {
  if (line == last) return;
  last = line;
  if (log) log(line);
}

}  // namespace

// ---------------------------------------------------------------- places

double distance_nm(double lat1, double lon1, double lat2, double lon2) noexcept {
  return tracking::distance_nm(lat1, lon1, lat2, lon2);
}

bool glitch(const Snapshot& s) noexcept {
  // Both must be exactly zero: a flight crossing the equator or the zero meridian has only one of
  // them at zero and passes.
  if (s.lat == 0.0 && s.lon == 0.0) return true;
  return s.altitude_ft > kCeilingFt;
}

bool at_arrival(const Snapshot& s, const tracking::Booking& booking) {
  auto arr = airport(booking.arrival());
  if (!arr) return false;
  if (from(s, *arr) > kStartRadiusNm) return false;
  auto dep = airport(booking.departure());
  // On a flight back to its own departure airport the aircraft is near both, and the answer is
  // false. A departure without a position does not stand in the way.
  return !dep || from(s, *dep) > kStartRadiusNm;
}

bool away_from_departure(const FlightTracker& tracker, const Snapshot& s,
                         const tracking::Booking& booking) {
  // Applies only before block-off: once the flight has left its stand, distance from the departure
  // is expected.
  if (tracker.block_off() || tracker.done() || !s.on_ground) return false;
  auto dep = airport(booking.departure());
  if (!dep) return false;
  return from(s, *dep) > kStartRadiusNm;
}

double resume_radius_nm(double seconds) noexcept {
  // Allows for movement while nothing was recorded: half an hour adds half of `kResumeMaxSpeedKt`,
  // in nautical miles, to the fixed radius.
  return kResumeRadiusNm + seconds / 3600.0 * kResumeMaxSpeedKt;
}

bool came_back_elsewhere(const FlightTracker& tracker, const Snapshot& s, double gap_s) {
  if (!(gap_s > tracking::kDisconnectS) || !tracker.last() ||
      !tracking::kAirborne.contains(tracker.phase())) {
    return false;
  }
  const Snapshot& last = *tracker.last();
  double reach = resume_radius_nm(gap_s);
  if (distance_nm(s.lat, s.lon, last.lat, last.lon) > reach) return true;
  // Even within reach, an aircraft that was in the air in its last snapshot and now stands still
  // on the ground counts as elsewhere. One still rolling at 1 kt or more does not.
  return s.on_ground && s.groundspeed_kt < 1 && !last.on_ground;
}

// ---------------------------------------------------------------- waits

bool wait_at_departure(sim::Source& source, const tracking::Booking& booking, const Sleep& sleep,
                       const Log& log, const ShouldStop& should_stop, double poll_interval_s) {
  // A booking that says nothing about engines gets the strict rule: they must be off.
  const bool engines_rule = booking.engines_off().value_or(true);
  const auto dep = airport(booking.departure());
  const std::string icao = airport_icao(booking.departure());
  std::string last_line;
  while (!(should_stop && should_stop())) {
    if (auto s = source.read()) {
      bool near = dep && from(*s, *dep) <= kStartRadiusNm;
      if (near && s->on_ground && !(engines_rule && s->engines_running)) return true;
      // The hints follow the order of the test: place, then ground, then engines. The pilot sees
      // the first thing still missing, and a new line is logged only when that changes.
      std::string line;
      if (!near) {
        line = base::t(
            "You're not at {icao}. Load the flight there, on the ground, and tracking starts by "
            "itself.",
            {{"icao", icao}});
      } else if (!s->on_ground) {
        line =
            base::t("Waiting for your aircraft to be on the ground at {icao}.", {{"icao", icao}});
      } else {
        line = base::t(
            "Shut down the engines to start the flight. Tracking starts by itself once they are "
            "off.");
      }
      log_changed(log, last_line, std::move(line));
    }
    sleep(round_wait(poll_interval_s));
  }
  return false;
}

std::optional<Snapshot> wait_to_join(sim::Source& source, const tracking::Booking& booking,
                                     const Sleep& sleep, const Log& log,
                                     const ShouldStop& should_stop, double poll_interval_s) {
  const auto dep = airport(booking.departure());
  const std::string icao = airport_icao(booking.departure());
  std::string last_line;
  while (!(should_stop && should_stop())) {
    auto s = source.read();
    // An unknown `ready` counts as ready; only an explicit false skips the snapshot.
    if (s && !(s->ready && !*s->ready) && !glitch(*s)) {
      // An aircraft reported off the ground but slower than 60 kt is not taken as flying, so the
      // wait goes on.
      if (!s->on_ground && s->groundspeed_kt >= 60) return s;
      if (s->on_ground && dep && from(*s, *dep) <= kStartRadiusNm) return s;
      if (s->on_ground && at_arrival(*s, booking)) return s;
      log_changed(log, last_line,
                  base::t("Waiting for the captain's flight: load the aircraft at {icao} on the "
                          "ground, or join it "
                          "in the air.",
                          {{"icao", icao}}));
    }
    sleep(round_wait(poll_interval_s));
  }
  return std::nullopt;
}

bool wait_near_last_position(sim::Source& source, const std::optional<ResumePoint>& point,
                             const Sleep& sleep, const Log& log, const ShouldStop& should_stop,
                             double poll_interval_s) {
  if (!point) return true;
  // Fixed when the wait begins: the radius comes from the point's own `seconds` and does not grow
  // while waiting.
  const double radius = resume_radius_nm(point->seconds);
  bool told = false;
  while (!(should_stop && should_stop())) {
    auto s = source.read();
    if (s && distance_nm(s->lat, s->lon, point->lat, point->lon) <= radius) return true;
    if (!told) {
      told = true;
      if (log)
        log("Waiting for your aircraft where the flight was left off. Load it there and tracking "
            "carries on.");
    }
    sleep(round_wait(poll_interval_s));
  }
  return false;
}

bool wait_near_last_position(sim::Source& source, const FlightTracker& tracker, const Sleep& sleep,
                             const Log& log, const ShouldStop& should_stop,
                             double poll_interval_s) {
  return wait_near_last_position(source, tracker.resume_point(), sleep, log, should_stop,
                                 poll_interval_s);
}

// ---------------------------------------------------------------- stopping and resuming

void detail::stopped(crewcentre::Store& store, const tracking::Booking& booking,
                     const crewcentre::CrewCentre* client,
                     const std::function<Json()>& tracker_state, bool keep, const Log& log,
                     const std::optional<Json>& backlog) {
  // `tracker_state` is called only when the flight is kept, so dropping a flight builds no state.
  if (keep) {
    std::string url = client ? client->base_url() : std::string();
    const bool saved =
        store.save_flight(booking, url, tracker_state(), backlog ? *backlog : Json::array());
    if (log && saved)
      log("Tracking stopped. The flight is saved on this computer: start it again to continue it.");
    else if (log)
      log("Tracking stopped. The flight could not be saved on this computer (its folder cannot be "
          "written); your booking is still open.");
  } else {
    store.clear_flight();
    if (log) log("Tracking stopped. Your booking is still open.");
  }
}

void detail::stopped(crewcentre::Store& store, const tracking::Booking& booking,
                     const crewcentre::CrewCentre* client, const FlightTracker& tracker, bool keep,
                     const Log& log, const std::optional<Json>& backlog) {
  detail::stopped(
      store, booking, client, [&tracker] { return tracker.to_state(); }, keep, log, backlog);
}

std::optional<Json> resumable_flight(crewcentre::Store& store, const SameServer& same_server,
                                     const tracking::Booking* booking,
                                     const std::optional<std::vector<Json>>& open_booking_ids,
                                     const StateCheck& rebuild) {
  auto saved = store.load_flight();
  if (!saved || !saved->is_object()) return std::nullopt;
  auto url = opt_string(*saved, "url");
  // A flight saved for another server, or without an address, stays on disk untouched.
  if (!url || !same_server || !same_server(*url)) return std::nullopt;
  const Json saved_id = saved->contains("booking_id") ? (*saved)["booking_id"] : Json();
  const bool ours = booking && booking->has_id() && booking->id().json() == saved_id;
  if (!ours) {
    // Another booking's flight is cleared only when the list of open bookings is given and does
    // not contain it. Without a list it cannot be told whether that booking is still open, so the
    // file stays.
    if (open_booking_ids && std::find(open_booking_ids->begin(), open_booking_ids->end(),
                                      saved_id) == open_booking_ids->end()) {
      store.clear_flight();
    }
    return std::nullopt;
  }
  // A trial run: what is built is not used here, only whether the state can be read matters. The
  // four exceptions caught below are taken as an unreadable record, which is cleared; any other
  // goes to the caller with the file kept.
  try {
    const Json state = saved->contains("tracker") ? (*saved)["tracker"] : Json();
    if (rebuild) {
      rebuild(state);
    } else {
      FlightTracker::from_state(state);
    }
  } catch (const MissingKey&) {
    store.clear_flight();
    return std::nullopt;
  } catch (const WrongType&) {
    store.clear_flight();
    return std::nullopt;
  } catch (const BadValue&) {
    store.clear_flight();
    return std::nullopt;
  } catch (const nlohmann::json::exception&) {
    store.clear_flight();
    return std::nullopt;
  }
  return saved;
}

std::optional<Json> resumable_flight(crewcentre::Store& store, const crewcentre::CrewCentre& client,
                                     const tracking::Booking* booking,
                                     const std::optional<std::vector<Json>>& open_booking_ids,
                                     const StateCheck& rebuild) {
  return resumable_flight(
      store, [&client](std::string_view address) { return client.same_server(address); }, booking,
      open_booking_ids, rebuild);
}

Backlog saved_backlog(const std::optional<Json>& saved, const tracking::Booking& booking,
                      double wall_now, double mono_now) {
  Backlog kept;
  if (!saved || !saved->is_object() || !booking.has_id()) return kept;
  if (!saved->contains("booking_id") || (*saved)["booking_id"] != booking.id().json()) return kept;
  auto it = saved->find("backlog");
  if (it == saved->end() || !it->is_array()) return kept;
  for (const Json& item : *it) {
    if (!item.is_array() || item.size() < 2 || !item[1].is_object()) continue;
    auto stamp = tracking::finite_number(item[0]);
    if (!stamp) continue;
    // Stored stamps are wall-clock times, since monotonic readings cannot be compared across a
    // restart of the computer. A stamp of 1000 read at wall time 1060 is 60 s old; with the
    // monotonic clock at 500 it becomes 440.
    double age = wall_now - *stamp;
    // A negative age means that the wall clock now reads earlier than the stamp; such an entry is
    // dropped like one that is too old.
    if (!(age >= 0 && age <= kBacklogMaxAge)) continue;
    kept.emplace_back(mono_now - age, item[1]);
  }
  if (kept.size() > kBacklogMax)
    kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(kBacklogMax));
  return kept;
}

// The inverse of `saved_backlog`: an entry at 440, with the monotonic clock at 500 and the wall
// clock at 1060, is written as 1000.
Json detail::wall_backlog(const Backlog& backlog, double wall_now, double mono_now) {
  Json out = Json::array();
  for (const auto& [t, report] : backlog)
    out.push_back(Json::array({wall_now - (mono_now - t), report}));
  return out;
}

// ---------------------------------------------------------------- reports

namespace {

// A whole degree value in 0..359, or nothing for an unknown value.
std::optional<std::int64_t> whole_degrees(double value) {
  auto r = round_to_int64(value);
  if (!r) return std::nullopt;
  std::int64_t m = *r % 360;
  // The C++ remainder takes the sign of the left side: -10 stays -10 and becomes 350 here, while
  // 359.6 rounds to 360 and gives 0.
  return m < 0 ? m + 360 : m;
}

Json whole_or_null(std::optional<double> value) { return tracking::rounded_json(value, 0); }

}  // namespace

PositionReport detail::report(const Snapshot& s, std::string_view phase_word,
                              std::optional<double> track) {
  Json r = Json::object();
  r["lat"] = tracking::rounded_json(s.lat, 5);
  r["lon"] = tracking::rounded_json(s.lon, 5);
  // Altitude, ground speed, heading and track are left out when not known, whereas vertical speed,
  // air speed and fuel always keep their keys.
  if (std::isfinite(s.altitude_ft)) r["altitude_ft"] = whole_or_null(s.altitude_ft);
  if (std::isfinite(s.groundspeed_kt)) r["groundspeed_kt"] = whole_or_null(s.groundspeed_kt);
  if (auto h = whole_degrees(s.heading)) r["heading"] = *h;
  r["vs_fpm"] = whole_or_null(s.vs_fpm);
  r["ias_kt"] = whole_or_null(s.ias_kt);
  r["fuel_kg"] = whole_or_null(s.fuel_kg);
  r["phase"] = std::string(phase_word);
  if (track) {
    if (auto tr = whole_degrees(*track)) r["track"] = *tr;
  }
  if (s.paused) r["paused"] = *s.paused;
  // A rate of zero or below, or above 128, is left out rather than clamped.
  if (s.sim_rate && std::isfinite(*s.sim_rate) && *s.sim_rate > 0 && *s.sim_rate <= 128) {
    r["sim_rate"] = tracking::rounded_json(s.sim_rate, 2);
  }
  return r;
}

std::optional<double> GroundTrack::update(const Snapshot& s) {
  // The loop below drops the front while the second point is also at least `kTrackBaseS` old, so
  // the base is the newest point of that age. If `kTrackBaseS` were 10, points at 0, 4, 9 and 14 s
  // would lose the one at 0 and measure from the one at 4.
  points_.push_back(Point{s.t, s.lat, s.lon});
  while (points_.size() > 2 && s.t - points_[1].t >= kTrackBaseS) points_.pop_front();
  const Point& base = points_.front();
  // Too short a base in time or distance gives no track, since the bearing between two nearly
  // equal positions is mostly noise.
  if (s.t - base.t < kTrackBaseS / 2) return std::nullopt;
  if (!(distance_nm(base.lat, base.lon, s.lat, s.lon) >= kTrackMinNm)) return std::nullopt;
  return tracking::bearing(base.lat, base.lon, s.lat, s.lon);
}

// ---------------------------------------------------------------- senders and the log tee

SenderReports::SenderReports(std::shared_ptr<crewcentre::PositionSender> sender)
    : sender_(std::move(sender)) {
  // Refusing a null sender here lets the forwarding methods use `sender_` without a check.
  if (!sender_) throw BadValue("no position sender");
}
std::int64_t SenderReports::events_sent() const { return sender_->events_sent(); }
void SenderReports::offer(const PositionReport& report) { sender_->offer(report); }
Backlog SenderReports::saved_backlog() { return sender_->saved_backlog(); }
void SenderReports::close(double wait_s) { sender_->close(wait_s); }
std::optional<bool> SenderReports::online() const { return sender_->online(); }
std::optional<std::int64_t> SenderReports::pause_asked() const { return sender_->pause_asked(); }

Log detail::also_to(Log log, std::shared_ptr<crewcentre::FlightLog> flight_log) {
  // The returned function shares ownership of the flight log, which therefore lives at least as
  // long as any copy of that function. Either target may be missing.
  return [log = std::move(log), flight_log = std::move(flight_log)](const std::string& line) {
    if (log) log(line);
    if (flight_log) flight_log->write(line);
  };
}

}  // namespace acars::flight
