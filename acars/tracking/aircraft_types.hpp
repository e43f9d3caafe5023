#pragma once
// Fixed reference data about aircraft types, keyed by the ICAO type designator, and the
// pure lookups over it: real types, the type named by a simulator title, approach and
// touchdown speeds, tail-strike pitch, flap and gear placards, flap lever names, the
// Airbus CONF 1 / 1+F decision and the types that fly approaches with speed brakes out.
// Every table is constant and every lookup may be called from any thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace acars::tracking {

// A type code that may be missing; a missing code behaves like a code in no table.
using TypeCode = std::optional<std::string_view>;
// A flap lever's detent names from fully up to fully down; index 0 is the first name.
using Lever = std::span<const std::string_view>;

// One type's flap lever.
struct FlapLever {
  std::string_view type;
  Lever names;
};

// One type's placard speeds: VFE for lever index 1, 2, ... (flaps up has none) and VLE.
struct SpeedLimit {
  std::string_view type;
  std::span<const int> vfe_kt;
  int vle_kt;
};

// One type's typical approach speed.
struct ApproachSpeed {
  std::string_view type;
  int kt;
};

// One type's tail-strike pitch limit, degrees nose up.
struct PitchLimit {
  std::string_view type;
  double deg;
};

// A regular expression searched in the compacted title and the type it names.
struct TitlePattern {
  std::string_view pattern;
  std::string_view type;
};

// The real ICAO type designators, sorted.
extern const std::array<std::string_view, 268> kRealTypes;

// The Airbus lever as most simulators report it.
inline constexpr std::array<std::string_view, 5> kAirbusFive = {"0", "1", "2", "3", "FULL"};
// The Airbus lever when the simulator or add-on counts 1+F as a detent of its own.
inline constexpr std::array<std::string_view, 6> kAirbusSix = {"0", "1", "1+F", "2", "3", "FULL"};
// The types whose lever is the Airbus five (and so has a 1+F setting).
extern const std::array<std::string_view, 18> kAirbus1F;
// Every type's flap lever (105 types in 28 layouts).
extern const std::array<FlapLever, 105> kFlapLevers;
// Flap and gear placard speeds.
extern const std::array<SpeedLimit, 42> kSpeedLimits;
// Typical approach speeds.
extern const std::array<ApproachSpeed, 138> kApproachSpeeds;

// Tail-strike limits at the touchdown, and the limit for every other type.
extern const std::array<PitchLimit, 15> kTailPitch;
inline constexpr double kTailPitchDefaultDeg = 11.0;
// Tail-strike limits at the lift-off.
extern const std::array<PitchLimit, 11> kTailPitchLiftoff;

// A booking's landing Vref counts only inside this range (inclusive).
inline constexpr double kVrefMinKt = 80.0;
inline constexpr double kVrefMaxKt = 200.0;
// Vref + this gives the target approach speed.
inline constexpr int kVrefMarginKt = 5;
// Target + these give the approach and touchdown speed limits.
inline constexpr int kVappLimitMarginKt = 20;
inline constexpr int kTouchdownLimitMarginKt = 25;

// Types that fly approaches with speed brakes out, and the title words that name them.
extern const std::array<std::string_view, 7> kSpeedbrakeTypes;
extern const std::array<std::string_view, 7> kSpeedbrakeWords;

// The title patterns: the extended list is searched first, then the main list.
extern const std::array<TitlePattern, 120> kTitlePatternsExtended;
extern const std::array<TitlePattern, 52> kTitlePatterns;
// A registration word, matched against a whole word of the upper-cased title.
inline constexpr std::string_view kRegistration =
    R"((?:N\d{1,5}[A-Z]{0,2}|\d[A-Z]-[A-Z0-9]{2,5}|[A-Z][A-Z0-9]?-(?=[A-Z0-9]*[A-Z])[A-Z0-9]{3,5}|[A-Z][A-Z0-9]?-\d{4,5}))";
// A sub-model suffix ("-600" in "72-600"), removed for the second search.
inline constexpr std::string_view kSubModel = R"((?<=\d)-\d{1,3}(?![0-9]))";
// Titles longer than this many code points are cut before any lookup looks at them.
inline constexpr std::size_t kTitleMaxChars = 512;

// True when the code, stripped and upper-cased, is a real type.
bool real_type(TypeCode code) noexcept;
// The ICAO type named by a simulator title; nothing for an empty or unknown title.
// Any bytes are accepted (invalid UTF-8 is replaced, long titles are cut); answers are
// remembered per title in a small cache shared by all threads.
std::optional<std::string_view> guess_type(std::optional<std::string_view> title);

// The target approach speed in whole knots: Vref (80 to 200 kt) rounded + 5, else the
// type's typical approach speed; nothing when neither is known.
std::optional<int> vapp(TypeCode code, std::optional<double> vref_kt);
// The approach speed limit (target + 20 kt), or nothing.
std::optional<int> vapp_limit(TypeCode code, std::optional<double> vref_kt);
// The touchdown speed limit (target + 25 kt), or nothing.
std::optional<int> touchdown_limit(TypeCode code, std::optional<double> vref_kt);

// The tail-strike pitch limit in degrees; at the lift-off nothing for a type whose take-off
// roll is not judged (a touchdown limit but no lift-off limit).
std::optional<double> tail_pitch(TypeCode code, bool liftoff = false);

// The flap placard speed for a lever index; nothing for flaps up, an index off the list or a
// type without placards. With the Airbus six names, 1 and 1+F share the CONF 1 limit.
std::optional<int> vfe(TypeCode code, std::optional<std::int64_t> index);
std::optional<int> vfe(TypeCode code, std::optional<std::int64_t> index, Lever names);
std::optional<int> vfe(TypeCode code, std::optional<std::int64_t> index,
                       const std::vector<std::string>& names);
// The gear placard speed, or nothing.
std::optional<int> vle(TypeCode code);

// The type's lever names; the Airbus six when an Airbus-five type reports 5 positions;
// nothing when the type has no lever or the layout does not fit the reported positions.
std::optional<Lever> flap_names(TypeCode code,
                                std::optional<std::int64_t> positions = std::nullopt);
// The lever index a flap ratio stands at (within 0.03 of a detent); nothing between
// detents, with fewer than two names or without a finite ratio.
std::optional<int> lever_index(Lever names, std::optional<double> ratio);
std::optional<int> lever_index(const std::vector<std::string>& names, std::optional<double> ratio);
// True when the names are exactly the Airbus six.
bool is_airbus_six(Lever names) noexcept;
bool is_airbus_six(const std::vector<std::string>& names) noexcept;

// The label with 1 and 1+F decided by the trailing-edge flaps for Airbus types; any other
// label, type or a missing ratio gives the label unchanged.
std::string airbus_config(TypeCode code, std::string_view label, std::optional<double> te_ratio);

// True for types that fly approaches with speed brakes out (by code, else by title words
// when the code is not a real type). Any bytes are accepted.
bool speedbrakes_on_approach(std::optional<std::string_view> title, TypeCode code);

}  // namespace acars::tracking
