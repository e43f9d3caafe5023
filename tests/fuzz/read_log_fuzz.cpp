// Feeds outside bytes to the flight log reader, through the local and the
// support key; it must never throw and its counts must stay sane.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "acars/crewcentre/seal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The seeds are written under these keys, so the fuzzer starts past the header.
  static const std::string kStoreKey(32, 'K');
  static const std::string kSupportPrivate(32, 'S');
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (int way = 0; way < 2; ++way) {
    auto log = way == 0 ? acars::crewcentre::read_log(bytes, std::string_view(kStoreKey))
                        : acars::crewcentre::read_log(bytes, std::nullopt,
                                                      std::string_view(kSupportPrivate));
    if (!log) continue;
    if (log->problems < 0) std::abort();
    for (const auto& line : log->lines)
      if (line == acars::crewcentre::kEndMark) std::abort();
  }
  return 0;
}
