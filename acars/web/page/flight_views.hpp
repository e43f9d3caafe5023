// The flight view while a flight is tracked and the summary made when it ends.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "acars/common/json.hpp"
#include "acars/flight/controller/status.hpp"
#include "acars/tracking/arrival_watch.hpp"
#include "acars/tracking/booking.hpp"
#include "acars/tracking/tracker.hpp"

namespace acars::web {

// What the flight view reads of the tracker while the flight loop writes it, copied at once.
struct TrackerFigures {
  std::optional<double> block_off;
  std::optional<double> fuel_start;
  double fuel_added = 0, fuel_added_air = 0;
  std::optional<tracking::ArrivalNotice> cue;
  friend bool operator==(const TrackerFigures&, const TrackerFigures&) = default;
};

// The figures of a running tracker, under the tracker's lock (which its feed also holds).
TrackerFigures figures_of(const tracking::FlightTracker& tracker);

// Everything the flight view is made of; the window fills it from the controller and its own
// fields.
struct FlightInput {
  std::optional<tracking::Phase> phase;  // the status board's, nothing before the first sample
  long long points = 0;
  bool paused = false;
  std::optional<flight::StatusRow> sim_row;  // the board's Simulator row
  Json live;                                 // the live values record, null before a sample
  std::optional<double> lat, lon, fuel_kg;   // of the last sample
  std::optional<tracking::Booking> booking;
  std::optional<TrackerFigures> figures;
  std::optional<double> started_wall;  // wall seconds when tracking started
  double elapsed_s = 0;                // monotonic seconds since then
  std::string weather_note;
  bool finish_allowed = false, finishing = false, holding = false, muted = false;
  std::string notes;
  std::vector<std::pair<double, double>> profile;  // (seconds since start, feet)
};

// The page state's `flight` record.
Json flight_view(const FlightInput& in);

// Adds one point to an altitude profile; a profile that then holds more than `max` points keeps
// every other one, from its first on, so a long flight stays drawn whole.
void profile_add(std::vector<std::pair<double, double>>& profile, std::pair<double, double> point,
                 std::size_t max);

// What the summary of an ended flight is made of.
struct SummaryInput {
  std::string kind;            // `filed` or `queued`
  std::optional<Json> result;  // the crew centre's answer
  std::string text;            // the explanation of `queued`
  std::optional<tracking::Booking> booking;
  const tracking::FlightTracker* tracker = nullptr;  // the worker has ended
  std::string site;                                  // the crew-centre address
  std::string notes;
  double now_wall = 0;
};

// The page state's `summary` record.
Json summary(const SummaryInput& in);

}  // namespace acars::web
