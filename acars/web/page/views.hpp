// The records the page shows, shaped from the booking, the crew centre's answers and the
// flight: numbers checked for finite values and rounded half to even, outside texts cut.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "acars/common/json.hpp"
#include "acars/tracking/arrival_watch.hpp"
#include "acars/tracking/booking.hpp"
#include "acars/tracking/tracker_types.hpp"

namespace acars::web {

// NOTAM kinds passed on; any other is `info`.
inline constexpr std::array<std::string_view, 3> kNotamKinds{"info", "caution", "closed"};
// NOTAM roles passed on; any other is "Departure".
inline constexpr std::array<std::string_view, 3> kNotamRoles{"Departure", "Arrival", "Alternate"};
// A departure within this many minutes either way is due now.
inline constexpr std::int64_t kDueMinutes = 5;
// At most this many NOTAM rows and live-map flights.
inline constexpr std::size_t kMaxNotams = 60;
inline constexpr std::size_t kMaxLiveFlights = 300;

// One step of the phase strip: its label (a page text) and the tracker phases it covers.
struct PhaseStep {
  int step;
  std::string_view label;
  tracking::PhaseSet phases;
};
extern const std::array<PhaseStep, 8> kPhaseSteps;

// Each word with a capital and the rest small, as the page texts name phases ("Taxi Out").
std::string capitalised(std::string_view text);

// A value as a finite number: numbers, truth values (1 and 0) and number texts convert.
std::optional<double> to_number(const Json& value);
// to_number rounded half to even: to `digits` decimals when above 0, else to a whole value.
std::optional<double> num(const Json& value, int digits = 0);
// num as the page's number: a whole number for digits 0, null when it does not convert.
Json num_json(const Json& value, int digits = 0);

// Great-circle distance in nautical miles (haversine, earth radius 3440.065 nm); nothing when a
// coordinate is missing.
std::optional<double> miles(std::optional<double> lat1, std::optional<double> lon1,
                            std::optional<double> lat2, std::optional<double> lon2);

// A text or a whole number (never a truth value) with its white-space runs as single blanks,
// trimmed and cut to `size` characters; '' for anything else.
std::string short_text(const Json& value, std::size_t size = 40);

// The NOTAM rows of a booking's `notams` value: at most 60, from the entries that are records.
Json notams(const Json& rows);

// Seconds since 1970 of a UTC time written "YYYY-MM-DDTHH:MM:SS" with a final "Z" (or exactly
// those 19 characters); nothing for anything else, a numeric offset included.
std::optional<double> utc_seconds(const Json& value);

// The next-departure record {state, minutes, local, utc} of a booking record at wall time
// `now`; nothing without a `scheduled_off` key.
std::optional<Json> next_departure(const Json& booking, double now);

// Up to two capital letters: the first letters of the first two words that begin with a
// letter; "·" when none does.
std::string initials(std::string_view name);

// The phase strip's step of a tracker phase, -1 for any other.
int phase_step(std::optional<tracking::Phase> phase) noexcept;

// Whether a map-file address is one the page may load: https, no blanks, quotes or angle
// brackets, ending ".pmtiles".
bool map_file_ok(const Json& address);

// The airport map {file, places} of a booking record, or nothing.
std::optional<Json> airport_map(const Json& booking);

// The diversion warning for the arrival watch's approach-away notice, '' without one.
std::string away(const std::optional<tracking::ArrivalNotice>& notice);

// The airline live view {airline, flights, map} of the crew centre's answer, or nothing.
std::optional<Json> live_view(const Json& answer);

// live_view of the answer last asked for, made again only for another answer or language. The
// answer is kept, so that no later answer can take its address.
class LiveViews {
 public:
  const std::optional<Json>& of(const std::shared_ptr<const Json>& answer);
  // The view's compact JSON text, made once per view; null when there is no view.
  const std::string* text_of(const std::shared_ptr<const Json>& answer);

 private:
  std::shared_ptr<const Json> answer_;
  std::string lang_;
  std::optional<Json> view_;
  std::optional<std::string> text_;
};

// The booking view of the page state; `now` is wall seconds for the next departure.
Json booking_view(const tracking::Booking& booking, double now);

}  // namespace acars::web
