#pragma once
// The vocabulary of flight tracking: phases, structured message texts, the shared
// geometry and number functions and the altitude texts. Pure values, no state.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "acars/common/json.hpp"
#include "acars/tracking/booking.hpp"
#include "acars/tracking/constants.hpp"
#include "acars/tracking/snapshot.hpp"

namespace acars::tracking {

// ---------------------------------------------------------------- phases

// The flight phases in flight order; 0 is never a phase.
enum class Phase : std::uint8_t {
  kPreflight = 1,
  kBoarding,
  kPushback,
  kTaxiOut,
  kTakeoff,
  kClimb,
  kCruise,
  kDescent,
  kApproach,
  kLanded,
  kTaxiIn,
  kArrived,
};

inline constexpr std::array<Phase, 12> kPhases = {
    Phase::kPreflight, Phase::kBoarding, Phase::kPushback, Phase::kTaxiOut,
    Phase::kTakeoff,   Phase::kClimb,    Phase::kCruise,   Phase::kDescent,
    Phase::kApproach,  Phase::kLanded,   Phase::kTaxiIn,   Phase::kArrived,
};

// The text value of a phase ("taxi out" with a blank); "" for a value that is no phase.
std::string_view phase_text(Phase p) noexcept;
// The phase of a text value; nullopt for any other text.
std::optional<Phase> phase_from_text(std::string_view text) noexcept;
// The phase of a text value; throws BadValue for any other text.
Phase parse_phase(std::string_view text);

// A set of phases, usable in constant expressions.
class PhaseSet {
 public:
  constexpr PhaseSet() = default;
  constexpr PhaseSet(std::initializer_list<Phase> phases) {
    for (Phase p : phases) bits_ |= bit(p);
  }
  constexpr bool contains(Phase p) const noexcept { return (bits_ & bit(p)) != 0; }
  // By text value; false for a text that is no phase.
  bool contains(std::string_view text) const noexcept {
    auto p = phase_from_text(text);
    return p && contains(*p);
  }
  constexpr std::size_t size() const noexcept {
    std::size_t n = 0;
    for (Phase p : kPhases) n += contains(p) ? 1 : 0;
    return n;
  }
  constexpr PhaseSet without(Phase p) const noexcept {
    PhaseSet s = *this;
    s.bits_ &= static_cast<std::uint16_t>(~bit(p));
    return s;
  }
  friend constexpr bool operator==(PhaseSet, PhaseSet) = default;

 private:
  static constexpr std::uint16_t bit(Phase p) noexcept {
    return static_cast<std::uint16_t>(1u << static_cast<unsigned>(p));
  }
  std::uint16_t bits_ = 0;
};

inline constexpr PhaseSet kAirborne = {Phase::kTakeoff, Phase::kClimb, Phase::kCruise,
                                       Phase::kDescent, Phase::kApproach};
inline constexpr PhaseSet kArriving = {Phase::kDescent, Phase::kApproach, Phase::kLanded,
                                       Phase::kTaxiIn, Phase::kArrived};
inline constexpr PhaseSet kArrivingAlways = {Phase::kApproach, Phase::kLanded, Phase::kTaxiIn,
                                             Phase::kArrived};
inline constexpr PhaseSet kBeforeTaxi = {Phase::kPreflight, Phase::kBoarding, Phase::kPushback};
static_assert(kAirborne.size() == 5 && kArriving.size() == 5 && kArrivingAlways.size() == 4 &&
              kBeforeTaxi.size() == 3);
static_assert(kArrivingAlways == kArriving.without(Phase::kDescent));

// The part of the flight whose fuel burn a phase counts.
inline constexpr std::array<std::pair<Phase, std::string_view>, 9> kFuelParts = {{
    {Phase::kPushback, "taxi_out"},
    {Phase::kTaxiOut, "taxi_out"},
    {Phase::kTakeoff, "climb"},
    {Phase::kClimb, "climb"},
    {Phase::kCruise, "cruise"},
    {Phase::kDescent, "descent"},
    {Phase::kApproach, "descent"},
    {Phase::kLanded, "taxi_in"},
    {Phase::kTaxiIn, "taxi_in"},
}};
// The fuel part of a phase; nullopt for preflight, boarding and arrived.
constexpr std::optional<std::string_view> fuel_part(Phase p) noexcept {
  for (const auto& [phase, part] : kFuelParts)
    if (phase == p) return part;
  return std::nullopt;
}

// Whether the flight counts as arriving: already latched, or the phase is in
// kArrivingAlways, or it is descent after the cruise.
constexpr bool begun_arrival(bool arriving, Phase phase, bool cruised) noexcept {
  return arriving || kArrivingAlways.contains(phase) || (phase == Phase::kDescent && cruised);
}
// Same with the phase's text value (a text that is no phase counts as no arrival phase).
bool begun_arrival(bool arriving, std::string_view phase, bool cruised) noexcept;

// The moments the tracker raises for the cues, the voice and the data cross-check.
inline constexpr std::array<std::string_view, 13> kMoments = {
    "engines_started", "boarding",     "pushback",       "taxi_out", "takeoff_roll",
    "liftoff",         "top_of_climb", "top_of_descent", "approach", "go_around",
    "touchdown",       "vacated",      "parked",
};
// Alert codes raised besides the rule-check codes.
inline constexpr std::array<std::string_view, 3> kExtraAlerts = {"speed_limit", "rejected_takeoff",
                                                                 "unstable_approach"};

// ---------------------------------------------------------------- Said

// A message text that keeps its English template and values, so it can be shown
// later in the pilot's language. Reads as its rendered text wherever a text is wanted.
class Said {
 public:
  // A value: a text, a whole number, a real, or a nested message.
  class Value {
   public:
    Value(std::string text) : v_(std::move(text)) {}
    Value(const char* text) : v_(std::string(text)) {}
    Value(std::string_view text) : v_(std::string(text)) {}
    Value(int n) : v_(static_cast<std::int64_t>(n)) {}
    Value(long n) : v_(static_cast<std::int64_t>(n)) {}
    Value(long long n) : v_(static_cast<std::int64_t>(n)) {}
    Value(double x) : v_(x) {}
    // A flag is no message value; say what it means in words instead.
    Value(bool) = delete;
    Value(Said said) : v_(std::make_shared<const Said>(std::move(said))) {}

    // The text that fills a placeholder: integers without a decimal point, reals
    // in their shortest round-trip form ("2.5", "3.0"), a message rendered.
    std::string text() const;
    // The stored form: a text or number as is, a message as its own stored form.
    Json saved() const;
    // The nested message, or nullptr.
    const Said* said() const noexcept;

    friend bool operator==(const Value& a, const Value& b);

   private:
    std::variant<std::string, std::int64_t, double, std::shared_ptr<const Said>> v_;
  };
  using Values = std::vector<std::pair<std::string, Value>>;

  // The template alone renders unchanged, braces and all; with values every
  // "{name}" that has a value is filled once (values are not searched again).
  explicit Said(std::string tmpl, Values values = {});

  // A message of numbered placeholders {p0}{sep}{p1}... over `parts`; each part keeps
  // its structure. An empty list gives an empty template.
  static Said join(const std::vector<Value>& parts, std::string_view separator = ", ");

  const std::string& str() const noexcept { return rendered_; }
  operator const std::string&() const noexcept { return rendered_; }
  // The English template.
  const std::string& text() const noexcept { return text_; }
  const Values& values() const noexcept { return values_; }
  // [template, {name: value...}] with nested messages in their own stored form.
  Json saved() const;

  friend bool operator==(const Said& a, const Said& b) {
    return a.text_ == b.text_ && a.values_ == b.values_;
  }

 private:
  std::string text_;
  Values values_;
  std::string rendered_;
};

// ---------------------------------------------------------------- geometry and numbers

// Great-circle distance in nm (haversine, earth radius 3440.065 nm); x 1852 for metres.
double distance_nm(double lat1, double lon1, double lat2, double lon2) noexcept;
// The same with cos(lat1 * kDeg) and cos(lat2 * kDeg) given, for callers that keep them.
double distance_nm(double lat1, double lon1, double lat2, double lon2, double cos1,
                   double cos2) noexcept;
// Initial great-circle bearing from point 1 to point 2, 0 <= result < 360.
double bearing(double lat1, double lon1, double lat2, double lon2) noexcept;
// Absolute difference of two angles, 0..180.
double off_by(double a, double b) noexcept;
// x modulo m taking the divisor's sign (floored modulo): floored_mod(-1, 360) == 359.
double floored_mod(double x, double m) noexcept;

// Empty for an empty or non-finite value; else rounded half-even to `digits` decimals.
std::optional<double> rounded(std::optional<double> value, int digits = 0) noexcept;
// rounded as a JSON value: null when empty, a whole number at 0 digits, else a real.
Json rounded_json(std::optional<double> value, int digits = 0);
// The value as a real when it is a finite whole number or real and not a flag; else empty.
std::optional<double> finite_number(const Json& value) noexcept;

// ---------------------------------------------------------------- altitude texts

// Whether the pressure altitude is usable and high enough for flight levels
// (from 10,000 ft, or 9,500 ft while `was_on`).
bool pressure_levels(const Snapshot& s, bool was_on) noexcept;

// (transition altitude, transition level) from the booking's flight plan; each only
// when a number (not a flag) from 1,000 to 25,000 inclusive.
std::pair<std::optional<double>, std::optional<double>> transitions_of(const Booking& booking);
std::pair<std::optional<double>, std::optional<double>> transitions_of(const Json& booking);

// Whether altitudes are shown as flight levels now; the caller passes its previous answer as
// `was_on`.
bool shows_flight_level(const Snapshot& s, bool was_on, bool arriving,
                        std::optional<double> transition_alt_ft,
                        std::optional<double> transition_level_ft) noexcept;

// The altitude text of narrated messages: "FL350" from 10,000 ft, else "5,000 ft" (to 100 ft).
std::string fl_text(double feet);

}  // namespace acars::tracking
