// Feeds outside bytes to the JSON reader; whatever it accepts must write out and read
// back to the very same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "acars/common/errors.hpp"
#include "acars/common/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  acars::Json v;
  try {
    v = acars::parse_json(text, 64);
  } catch (const acars::BadValue&) {
    return 0;
  }
  for (bool compact : {false, true}) {
    std::string once = acars::to_text(v, {.compact = compact});
    std::string twice = acars::to_text(acars::parse_json(once, 64), {.compact = compact});
    if (once != twice) __builtin_trap();
  }
  (void)acars::to_text(v, {.ensure_ascii = false});
  return 0;
}
