// Feeds outside texts to the cockpit message check; whatever it keeps must write out and
// read back to the very same record and text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "acars/shared_cockpit/protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (std::size_t switches : {std::size_t{3}, acars::cockpit::kMaxSwitches}) {
    auto m = acars::cockpit::parse(text, switches);
    if (!m) continue;
    std::string once = acars::cockpit::dumps(*m);
    auto back = acars::cockpit::parse(once, switches);
    if (!back || *back != *m || acars::cockpit::dumps(*back) != once) __builtin_trap();
  }
  return 0;
}
