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
    v = acars::loads(text, 64);
  } catch (const acars::ValueError&) {
    return 0;
  }
  for (bool compact : {false, true}) {
    std::string once = acars::dumps(v, {.compact = compact});
    std::string twice = acars::dumps(acars::loads(once, 64), {.compact = compact});
    if (once != twice) __builtin_trap();
  }
  (void)acars::dumps(v, {.ensure_ascii = false});
  return 0;
}
