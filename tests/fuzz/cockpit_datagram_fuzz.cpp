// Feeds outside datagrams to the direct path's check and to the STUN answer reader: a
// datagram that opens must carry a counter never accepted before, so the same bytes never
// open twice.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "acars/shared_cockpit/direct.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  using namespace acars::cockpit;
  static const std::string kOwn(32, 'a');
  static const std::string kTheirs(32, 'b');
  PathSeal mine(path_key(kOwn, kTheirs), 0);
  if (mine.open(bytes) && mine.open(bytes)) __builtin_trap();
  // The same payload sealed by the other side opens once.
  PathSeal theirs(path_key(kTheirs, kOwn), 1);
  std::string sealed = theirs.seal(bytes.substr(0, 64));
  auto opened = mine.open(sealed);
  (void)opened;
  if (mine.open(sealed)) __builtin_trap();
  (void)stun_answer(bytes, bytes.size() >= 20 ? bytes.substr(8, 12) : std::string_view{});
  return 0;
}
