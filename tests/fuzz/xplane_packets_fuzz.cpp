// Feeds outside bytes to the RREF reply and BECN beacon parsers and the beacon choice.
#include <cstddef>
#include <cstdint>
#include <span>

#include "acars/sim/xplane_udp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> datagram(data, size);
  if (auto records = acars::sim::parse_rref(datagram)) {
    if (records->size() != (size - 5) / 8) __builtin_trap();
  }
  if (auto beacon = acars::sim::parse_beacon(datagram)) {
    if (beacon->computer.size() > 3 * 500) __builtin_trap();
  }
  acars::sim::BeaconChooser chooser(acars::sim::ThisComputer{{"127.0.0.1"}, "pc"});
  chooser.offer("10.0.0.1", datagram);
  (void)chooser.result();
  return 0;
}
