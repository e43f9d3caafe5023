// Feeds outside bytes, split at a point the input chooses, to the WebSocket frame reader:
// it may refuse with its faults, never crash, and never hand out more than it may: no
// payload over the limit, no control payload over 125 bytes, no continuation or reserved
// opcode, and after a fault nothing more.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "acars/shared_cockpit/websocket.hpp"

namespace {

bool handed_out_opcode(int op) {
  using namespace acars::cockpit;
  return op == kOpText || op == 2 || op == kOpClose || op == kOpPing || op == kOpPong;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace acars::cockpit;
  if (size == 0) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::size_t cut = data[0] % (bytes.size() + 1);
  Reader reader;
  for (std::string_view piece : {bytes.substr(0, cut), bytes.substr(cut), std::string_view()}) {
    bool failed_before = reader.failed();
    try {
      for (const auto& f : reader.feed(piece)) {
        if (failed_before || f.payload.size() > kMaxFrame) __builtin_trap();
        if (!handed_out_opcode(f.opcode)) __builtin_trap();
        if (f.opcode >= kOpClose && f.payload.size() > kMaxControl) __builtin_trap();
      }
    } catch (const FrameFault& e) {
      if (!reader.failed() || reader.close_status() != e.status()) __builtin_trap();
      if (e.status() != kCloseProtocol && e.status() != kCloseTooBig) __builtin_trap();
    }
  }
  return 0;
}
