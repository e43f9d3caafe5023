// Feeds outside bytes, split at a point the input chooses, to the WebSocket frame reader:
// it may refuse with its size errors, never crash, and never hand out more than it may.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "acars/common/errors.hpp"
#include "acars/shared_cockpit/websocket.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::size_t cut = data[0] % (bytes.size() + 1);
  acars::cockpit::Reader reader;
  try {
    for (std::string_view piece : {bytes.substr(0, cut), bytes.substr(cut)}) {
      for (const auto& f : reader.feed(piece)) {
        if (f.payload.size() > acars::cockpit::kMaxFrame) __builtin_trap();
      }
    }
  } catch (const acars::BadValue&) {
  }
  return 0;
}
