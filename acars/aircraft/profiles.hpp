#pragma once
// Aircraft profiles: the written forms of an add-on variable name, which pick the channel
// that reads a variable, and the seam through which the flight loop matches a profile to
// the aircraft and applies it to every sample.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acars/common/json.hpp"
#include "acars/tracking/snapshot.hpp"

namespace acars::aircraft {

// A profile is a string-keyed record, used as the crew centre sends it.
using AircraftProfile = Json;
// Add-on variable values by variable name.
using AddonValues = std::map<std::string, double, std::less<>>;

// ---------------------------------------------------------------- name forms

// An FSUIPC offset: "0x", four hexadecimal digits, ":" and a type letter.
inline constexpr std::string_view OFFSET = R"(0x[0-9A-Fa-f]{4}:[bcHhud])";
// An MSFS input event: "IE:" and 1 to 63 letters, digits, "_", "." or "-".
inline constexpr std::string_view INPUT_EVENT = R"(IE:[A-Za-z0-9_.\-]{1,63})";
// An X-Plane dataref path, optionally one element of an array dataref.
inline constexpr std::string_view DATAREF =
    R"([A-Za-z0-9_.\-]{1,40}(?:/[A-Za-z0-9_.\-]{1,60}){1,6}(?:\[[0-9]{1,3}\])?)";
// The rule every variable name of a profile passes: a plain name or a dataref.
inline constexpr std::string_view LVAR_NAME = R"([A-Za-z0-9_:. \-]{1,120})";

// Where an FSUIPC offset name points and how it is read.
struct OffsetSpec {
  int offset = 0;
  // One of b (u8), c (s8), h (s16), H (u16), d (s32), u (u32).
  char type = 0;
  friend bool operator==(const OffsetSpec&, const OffsetSpec&) = default;
};

// Every test below takes any bytes; a missing name counts as empty text, which is no form.

// The offset and type letter when the whole name is an FSUIPC offset, else nothing.
std::optional<OffsetSpec> offset_spec(std::optional<std::string_view> name) noexcept;
// The event's name after "IE:" when the whole name is an input event, else nothing.
std::optional<std::string> input_event(std::optional<std::string_view> name);
// True when the whole name is an X-Plane dataref path.
bool is_dataref(std::optional<std::string_view> name);
// True when the name passes the general rule (a plain name of 1 to 120 characters or a dataref).
bool is_lvar_name(std::optional<std::string_view> name);

// The sorted variable names of a profile, without repeats: its `lvars` entries and its
// `flap_lvar`; empty for anything that is not a profile record.
std::vector<std::string> lvar_names(const Json& profile);
std::vector<std::string> lvar_names(const AircraftProfile* profile);
// True when any variable of the profile is an FSUIPC offset.
bool reads_offsets(const AircraftProfile* profile);
// True when any variable of the profile is an input event.
bool reads_inputs(const AircraftProfile* profile);

// ---------------------------------------------------------------- matching and application

// What the flight loop's source wrapper asks of the profiles on every sample. Every
// operation answers; none throws for outside data.
class ProfileRules {
 public:
  virtual ~ProfileRules() = default;

  // The profile for this aircraft among `profiles` (a list), or nothing.
  virtual std::optional<AircraftProfile> match(const Json& profiles, std::string_view title,
                                               std::string_view icao, std::string_view sim_code,
                                               bool input_events) const = 0;
  // The best match completed by every further match and the built-in one, or nothing.
  virtual std::optional<AircraftProfile> complete(const Json& profiles, std::string_view title,
                                                  std::string_view icao, std::string_view sim_code,
                                                  bool input_events) const = 0;
  // The sample with the readings of aircraft that keep their own switch logic blanked.
  virtual tracking::Snapshot untaught(const tracking::Snapshot& sample,
                                      std::string_view title) const = 0;
  // The sample with the profile's switch rules and add-on values applied.
  virtual tracking::Snapshot apply(const tracking::Snapshot& sample, const AircraftProfile* profile,
                                   const AddonValues* values) const = 0;
  // The sample with the readings this aircraft does not report blanked.
  virtual tracking::Snapshot unmeasured(const tracking::Snapshot& sample, std::string_view title,
                                        const AircraftProfile* approved, std::string_view sim_code,
                                        std::string_view icao) const = 0;
};

// Profile rules that know no profiles: nothing matches and every sample passes unchanged.
class NoProfileRules final : public ProfileRules {
 public:
  std::optional<AircraftProfile> match(const Json&, std::string_view, std::string_view,
                                       std::string_view, bool) const override {
    return std::nullopt;
  }
  std::optional<AircraftProfile> complete(const Json&, std::string_view, std::string_view,
                                          std::string_view, bool) const override {
    return std::nullopt;
  }
  tracking::Snapshot untaught(const tracking::Snapshot& sample, std::string_view) const override {
    return sample;
  }
  tracking::Snapshot apply(const tracking::Snapshot& sample, const AircraftProfile*,
                           const AddonValues*) const override {
    return sample;
  }
  tracking::Snapshot unmeasured(const tracking::Snapshot& sample, std::string_view,
                                const AircraftProfile*, std::string_view,
                                std::string_view) const override {
    return sample;
  }
};

}  // namespace acars::aircraft
