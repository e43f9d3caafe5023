// Feeds arbitrary answers to the FSUIPC block decoder, and arbitrary offset images to the
// FSUIPC source's conversions.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "acars/common/clock.hpp"
#include "acars/sim/fsuipc_source.hpp"
#include "tools/fsuipc/fake_fsuipc.hpp"

namespace {

using namespace acars::sim;

// Builds each layout once, on first use, from the offsets the source itself requests, so later
// inputs reuse it. Any header other than 16 gets the 24-byte layout.
const Layout& table_layout(int header) {
  static const auto kMake = [](int h) {
    std::vector<Record> records;
    for (const auto& f : offsets_request()) records.push_back({f.offset, f.kind, std::nullopt});
    return build_block(records, h);
  };
  static const Layout kWith16 = kMake(16);
  static const Layout kWith24 = kMake(24);
  return header == 16 ? kWith16 : kWith24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> answer(data, size);
  for (const int header : kHeaders) {
    const Layout& layout = table_layout(header);
    try {
      const auto values = decode(answer, layout);
      // A decode that returns must give one value per offset in the table, never a partial set.
      if (values.size() != kOffsets.size()) __builtin_trap();
    } catch (const UIPCError&) {
      // Only an answer shorter than the layout's block may be refused; at full length or more, it
      // must decode whatever its bytes.
      if (size >= layout.block.size()) __builtin_trap();
    }
  }
  // An empty input would make the modulo below divide by zero and leave no first byte to read.
  if (size == 0) return 0;

  // The same bytes as the simulator's state: every offset the source reads comes from them.
  auto fsuipc = std::make_shared<fake::FakeFsuipcState>();
  // Short inputs repeat to fill the image: with 3 bytes, offset 4 gets data[1].
  for (std::size_t i = 0; i < 0x3E00; ++i) fsuipc->image[i] = data[i % size];
  fsuipc->fs_version = data[0] % 16;
  auto clock = std::make_shared<acars::FakeClock>();
  try {
    FsuipcSource source({fake::links_to(fsuipc, clock), nullptr}, clock);
    // The same source reads twice with the clock moved on between, so the second read also runs on
    // what the first left behind.
    for (int i = 0; i < 2; ++i) {
      if (auto s = source.read()) {
        if (s->spoilers && (*s->spoilers < 0 || *s->spoilers > 1)) __builtin_trap();
        if (s->aircraft_title && s->aircraft_title->size() > 4 * 128) __builtin_trap();
      }
      clock->advance(10);
    }
  } catch (const acars::ConnectionFailure&) {
  }
  return 0;
}
