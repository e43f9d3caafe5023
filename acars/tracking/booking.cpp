/*
 * Turns the crew centre's JSON record of a booked flight into typed fields and reads the whole
 * numbers that ids stand for. The reading constructor first stores the record behind a shared
 * pointer, then fills the fields from that stored copy through the helpers below. The helpers
 * answer a value of the wrong type or range with an empty optional, so one bad value leaves the
 * other fields intact. After construction no code here changes the fields or the record.
 */
#include "acars/tracking/booking.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "acars/common/text.hpp"

#include "acars/tracking/tracker_types.hpp"

namespace acars::tracking {

// placed() must come first, since it guards the dereference of lat; longitude has no limit here.
bool BookedAirport::on_globe() const noexcept { return placed() && std::fabs(*lat) <= 90; }

namespace {

// One lasting null, so that approach_rules() can return a reference even when the record lacks the
// key.
const Json& null_json() {
  static const Json kNull = nullptr;
  return kNull;
}

// A finite number within [lo, hi] (flags and non-finite values refused).
std::optional<double> in_range(const Json& v, double lo, double hi) {
  auto x = finite_number(v);
  if (!x || *x < lo || *x > hi) return std::nullopt;
  return x;
}

std::optional<Runway> runway_of(const Json& r) {
  if (!r.is_object()) return std::nullopt;
  auto lat = finite_number(member(r, "lat"));
  auto lon = finite_number(member(r, "lon"));
  auto hdg = finite_number(member(r, "heading"));
  if (!lat || !lon || !hdg || std::fabs(*lat) > 90) return std::nullopt;
  // The heading wraps into 0 to below 360: -90 becomes 270 and 360 becomes 0. A missing elevation
  // does not drop the runway.
  return Runway{*lat, *lon, floored_mod(*hdg, 360.0), finite_number(member(r, "elevation_ft"))};
}

std::optional<BookedAirport> airport_of(const Json& rec) {
  if (!rec.is_object()) return std::nullopt;
  BookedAirport a;
  a.icao = opt_string(rec, "icao");
  a.lat = finite_number(member(rec, "lat"));
  a.lon = finite_number(member(rec, "lon"));
  a.elevation_ft = finite_number(member(rec, "elevation_ft"));
  if (const Json& runways = member(rec, "runways"); runways.is_array()) {
    // Refused entries are skipped, so an index in runways may differ from the index in the record.
    for (const auto& r : runways) {
      if (auto rw = runway_of(r)) a.runways.push_back(*rw);
    }
  }
  return a;
}

std::optional<std::string> captain_of(const Json& copilot) {
  if (!copilot.is_object()) return std::nullopt;
  const Json& captain = member(copilot, "captain");
  if (captain.is_null()) return std::nullopt;
  if (captain.is_string()) return captain.get<std::string>();
  if (auto name = opt_string(captain, "name")) return name;
  return to_text(captain);
}

std::optional<BookedAircraft> aircraft_of(const Json& rec) {
  if (!rec.is_object()) return std::nullopt;
  return BookedAircraft{opt_string(rec, "registration"), opt_string(rec, "icao"),
                        opt_string(rec, "type")};
}

}  // namespace

// Holds a null record rather than a null pointer, because json() dereferences record_ unchecked.
Booking::Booking() : record_(std::make_shared<const Json>()) {}

Booking::Booking(Json record, Read) : record_(std::make_shared<const Json>(std::move(record))) {
  const Json& b = *record_;
  if (!b.is_object()) return;
  has_id_ = b.contains("id");
  if (has_id_) id_ = BookingId(b["id"]);
  flight_number_ = opt_string(b, "flight_number");
  departure_ = airport_of(member(b, "departure"));
  arrival_ = airport_of(member(b, "arrival"));
  aircraft_ = aircraft_of(member(b, "aircraft"));
  network_ = opt_string(b, "network");
  distance_nm_ = finite_number(member(b, "distance_nm"));
  block_minutes_ = finite_number(member(b, "block_minutes"));
  has_approach_rules_ = b.contains("approach_rules");
  const Json& checks = member(b, "start_checks");
  if (checks.is_object() && checks.contains("engines_off"))
    engines_off_ = truthy(checks["engines_off"]);
  const Json& engines = member(checks, "engines_off");
  // A flag false gives engines_off_ false and engines_allowed_ true; a missing check leaves
  // engines_off_ empty and engines_allowed_ false.
  engines_allowed_ = engines.is_boolean() && !engines.get<bool>();
  const Json& copilot = member(b, "copilot");
  has_copilot_ = !copilot.is_null();
  captain_ = captain_of(copilot);
  shared_cockpit_ = truthy(member(b, "cockpit"));
  if (auto slug = opt_string(member(b, "airline"), "slug"); slug && !slug->empty())
    airline_slug_ = std::move(slug);

  const Json& plan = member(b, "flight_plan");
  const Json& plan_level = member(plan, "cruise_ft");
  // Only a missing or null plan level falls back to the booking's own: a plan with 500 gives no
  // level, even if the booking says 35000.
  planned_level_ft_ =
      in_range(plan_level.is_null() ? member(b, "cruise_ft") : plan_level, 1000, 60000);
  landing_vref_kt_ = in_range(member(plan, "landing_vref_kt"), 80, 200);
  transition_alt_ft_ = in_range(member(plan, "transition_alt_ft"), 1000, 25000);
  transition_level_ft_ = in_range(member(plan, "transition_level_ft"), 1000, 25000);
}

std::optional<std::int64_t> whole_id_of(const Json& id) {
  if (id.is_number_integer()) {
    // Such a value does not fit the signed result and would come out as another number.
    if (id.is_number_unsigned() && id.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
      return std::nullopt;
    return id.get<std::int64_t>();
  }
  if (id.is_number_float()) {
    const double v = id.get<double>();
    // Below 9.0e15, under 2^53, a double holds every whole number exactly, and the cast cannot
    // overflow.
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9.0e15)
      return static_cast<std::int64_t>(v);
    return std::nullopt;
  }
  if (id.is_string()) {
    const std::string_view s = strip(id.get_ref<const std::string&>());
    std::string_view digits = s;
    // One sign is set aside for the digit test only; stoll still reads it from s, so "-42" gives
    // -42 while "+-5" is refused.
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
    // Eighteen digits always fit in 64 bits, so stoll cannot throw; leading zeros count towards
    // the limit.
    if (!digits.empty() && digits.size() <= 18 &&
        std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::stoll(std::string(s));
  }
  return std::nullopt;
}

// NOLINTNEXTLINE(bugprone-exception-escape): the flag is set only when the record holds the key.
const Json& Booking::approach_rules() const noexcept {
  // The reference points into the shared record, so it stays valid only while some copy of the
  // booking holds that record.
  return has_approach_rules_ ? (*record_)["approach_rules"] : null_json();
}

}  // namespace acars::tracking
