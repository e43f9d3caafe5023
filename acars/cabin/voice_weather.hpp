#pragma once
// Numbers, runways and METAR weather reports as English text for the voice: the arrival
// briefing in aviation phrasing, the passengers' weather, the captain's announcement and the
// texts that report a change of the arrival weather. Pure functions: no state, never a throw
// for any text.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acars/common/json.hpp"

namespace acars::cabin::weather {

inline constexpr double kSmMetres = 1'609.344;
inline constexpr int kMaxVis = 9'999;
inline constexpr int kWindTurnDeg = 30;
inline constexpr int kWindChangeKt = 5;

// The booked arrival's names, for when the crew centre's answer lacks them.
struct ArrivalNames {
  std::string icao;
  std::string name;
};

// Every digit of `text` as its word ("niner" for 9), joined by blanks; other characters ignored.
std::string digits(std::string_view text);
// A whole number in words without "and" or hyphens ("one thousand thirteen"); from 1,000,000
// on, digit by digit.
std::string words(std::int64_t n);
// The answer's `runway`, trimmed and upper-cased, when it is a runway ("09", "27L"); else none.
std::optional<std::string> runway_of(const Json& answer);
// "zero niner", "three six center"; empty for anything that is no runway.
std::string runway_words(std::string_view runway);
// The name without its trailing "International", "Airport" and the like, one word at least.
std::string short_name(std::string_view name);
// The briefing sentences of a METAR, titled by `name` (else the station's letters); empty for
// NIL or a report with nothing to read.
std::string metar_speech(std::string_view metar, std::string_view name = {});
// One sentence of the weather for the passengers, or empty.
std::string cabin_weather(std::string_view metar);
// The captain's cruise announcement.
std::string captain_text(const Json& answer, const ArrivalNames& arrival, double altitude_ft,
                         std::optional<double> minutes_left);
// The changes from one METAR to the next: wind, pressure, visibility, weather, in that order.
std::vector<std::string> weather_changes(std::string_view old_metar, std::string_view new_metar);
// The arrival briefing of the crew centre's arrival weather, or empty.
std::string arrival_text(const Json& answer, const ArrivalNames& arrival);

}  // namespace acars::cabin::weather
