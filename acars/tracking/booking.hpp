#pragma once
// The crew centre's record of the booked flight, read once where it enters the program:
// typed fields for what the program reads, and the record itself for where it leaves.
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "acars/common/json.hpp"

namespace acars::tracking {

// The whole number an id names: a whole number as is, an integral real or a decimal text
// converted; nothing for anything else (booleans and fractions included).
std::optional<std::int64_t> whole_id_of(const Json& id);

// A booking's id as the crew centre gave it: a whole number or a text, kept as it came so that
// the saved flight and the outbox write it back unchanged, with the whole number it names for
// the crew centre's paths and bodies. Default: none.
class BookingId {
 public:
  BookingId() = default;
  // A whole number, as tests and the panel hold it.
  BookingId(std::int64_t id) : value_(id), whole_(id) {}  // NOLINT(google-explicit-constructor)
  // A value as it came from a record (null: none).
  template <typename J>
  requires std::same_as<std::remove_cvref_t<J>, Json>
  explicit BookingId(J&& value) : value_(std::forward<J>(value)), whole_(whole_id_of(value_)) {}

  // The value as it came; null for none.
  const Json& json() const noexcept { return value_; }
  bool none() const noexcept { return value_.is_null(); }
  // The whole number it names, or nothing when it names none.
  std::optional<std::int64_t> whole() const noexcept { return whole_; }
  friend bool operator==(const BookingId& a, const BookingId& b) { return a.value_ == b.value_; }

 private:
  Json value_;
  std::optional<std::int64_t> whole_;
};

// One runway threshold of a booked airport. A runway entry is kept only when its lat, lon and
// heading are finite numbers and |lat| <= 90; its elevation only when a finite number.
struct Runway {
  double lat = 0;
  double lon = 0;
  // Degrees, 0 <= heading < 360.
  double heading = 0;
  std::optional<double> elevation_ft;
  friend bool operator==(const Runway&, const Runway&) = default;
};

// A booked airport. Each value is there only when it has its type (a text; a finite number,
// flags are no numbers); a runway entry missing one of its three numbers is left out.
struct BookedAirport {
  std::optional<std::string> icao;
  std::optional<double> lat;
  std::optional<double> lon;
  std::optional<double> elevation_ft;
  std::vector<Runway> runways;
  // Both lat and lon are there.
  bool placed() const noexcept { return lat.has_value() && lon.has_value(); }
  // Placed, with |lat| <= 90.
  bool on_globe() const noexcept;
  friend bool operator==(const BookedAirport&, const BookedAirport&) = default;
};

// The booked aircraft: each value only when it is a text.
struct BookedAircraft {
  std::optional<std::string> registration;
  std::optional<std::string> icao;
  std::optional<std::string> type;
  friend bool operator==(const BookedAircraft&, const BookedAircraft&) = default;
};

// The booked flight. Made from the crew centre's record, which it keeps unchanged (json()
// gives it back byte for byte); every typed field is read with its own rule, and a value of
// the wrong type or out of range is left empty without touching the others. Never throws on
// odd input: a record that is not an object gives an empty booking. Copies share the record.
class Booking {
 public:
  // No booking: a null record, every field empty.
  Booking();
  // A template, so that a braced list is never read as a booking where a function also takes a
  // Json.
  template <typename J>
  requires std::same_as<std::remove_cvref_t<J>, Json>
  explicit Booking(J&& record) : Booking(Json(std::forward<J>(record)), Read{}) {}

  // The record as it came, for the crew centre, the saved flight and the outbox.
  const Json& json() const noexcept { return *record_; }

  // Whether the record has an `id` (null counts), and its value (none when missing).
  bool has_id() const noexcept { return has_id_; }
  const BookingId& id() const noexcept { return id_; }

  // `flight_number` when a text.
  const std::optional<std::string>& flight_number() const noexcept { return flight_number_; }
  // `departure` and `arrival` when records.
  const std::optional<BookedAirport>& departure() const noexcept { return departure_; }
  const std::optional<BookedAirport>& arrival() const noexcept { return arrival_; }
  // `aircraft` when a record.
  const std::optional<BookedAircraft>& aircraft() const noexcept { return aircraft_; }

  // The flight plan's `cruise_ft` (the booking's own `cruise_ft` when the plan has none or a
  // null), from 1,000 to 60,000 ft.
  std::optional<double> planned_level_ft() const noexcept { return planned_level_ft_; }
  // The flight plan's `landing_vref_kt`, from 80 to 200 kt.
  std::optional<double> landing_vref_kt() const noexcept { return landing_vref_kt_; }
  // The flight plan's `transition_alt_ft` and `transition_level_ft`, each from 1,000 to 25,000 ft.
  std::optional<double> transition_alt_ft() const noexcept { return transition_alt_ft_; }
  std::optional<double> transition_level_ft() const noexcept { return transition_level_ft_; }

  // Whether the record has `approach_rules`, and that record (null when missing), read by the
  // tracker's approach checks.
  bool has_approach_rules() const noexcept { return has_approach_rules_; }
  const Json& approach_rules() const noexcept;

  // The start check `engines_off` read as a truth value, when `start_checks` is a record holding
  // it.
  std::optional<bool> engines_off() const noexcept { return engines_off_; }
  // Whether that start check is the flag false: the controller's departure probe lets the engines
  // run only then, while the flight loop's wait goes by engines_off (a 0 also lets them run).
  bool engines_allowed() const noexcept { return engines_allowed_; }
  // `network` when a text.
  const std::optional<std::string>& network() const noexcept { return network_; }
  // `distance_nm` and `block_minutes` when finite numbers.
  std::optional<double> distance_nm() const noexcept { return distance_nm_; }
  std::optional<double> block_minutes() const noexcept { return block_minutes_; }

  // Whether the record names a `copilot` (any value but null).
  bool has_copilot() const noexcept { return has_copilot_; }
  // The captain the pilot flies with as co-pilot, when `copilot` is a record whose `captain` is
  // not null: a text as it is, a record's text `name`, any other value as its JSON text.
  const std::optional<std::string>& captain() const noexcept { return captain_; }
  // Whether `cockpit` has a true value (a shared cockpit is set up for the booking).
  bool shared_cockpit() const noexcept { return shared_cockpit_; }
  // The airline's `slug` when a non-empty text.
  const std::optional<std::string>& airline_slug() const noexcept { return airline_slug_; }

 private:
  struct Read {};
  Booking(Json record, Read);

  std::shared_ptr<const Json> record_;
  bool has_id_ = false;
  BookingId id_;
  std::optional<std::string> flight_number_;
  std::optional<BookedAirport> departure_;
  std::optional<BookedAirport> arrival_;
  std::optional<BookedAircraft> aircraft_;
  std::optional<double> planned_level_ft_;
  std::optional<double> landing_vref_kt_;
  std::optional<double> transition_alt_ft_;
  std::optional<double> transition_level_ft_;
  bool has_approach_rules_ = false;
  std::optional<bool> engines_off_;
  bool engines_allowed_ = false;
  std::optional<std::string> network_;
  std::optional<double> distance_nm_;
  std::optional<double> block_minutes_;
  bool has_copilot_ = false;
  std::optional<std::string> captain_;
  bool shared_cockpit_ = false;
  std::optional<std::string> airline_slug_;
};

}  // namespace acars::tracking
