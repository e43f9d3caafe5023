// Arbitrary report text through every reader of the spoken weather: none may throw, hang or
// read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "acars/cabin/voice_weather.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace acars::cabin::weather;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The first line is the earlier report of a comparison, the rest the later one.
  const auto cut = text.find('\n');
  const std::string_view first = text.substr(0, cut);
  const std::string_view rest =
      cut == std::string_view::npos ? std::string_view{} : text.substr(cut + 1);
  (void)metar_speech(text, first);
  (void)cabin_weather(text);
  (void)weather_changes(first, rest);
  const acars::Json answer = {
      {"metar", std::string(text)}, {"runway", std::string(first)}, {"name", std::string(rest)}};
  (void)arrival_text(answer, {"EDDK", std::string(first)});
  (void)captain_text(answer, {"EDDK", ""}, static_cast<double>(size) * 97.0, size / 3.0);
  (void)short_name(text);
  (void)runway_words(first);
  return 0;
}
