// Feeds damaged options files to the broadcast switch and damaged blocks to the decoder:
// nothing may fail or hang, a switched text needs no second switch, and only a block of the
// model's size decodes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "acars/aircraft/pmdg.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace p = acars::aircraft::pmdg;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto once = p::turn_on(text)) {
    if (p::turn_on(*once)) std::abort();
  }
  const std::span<const std::uint8_t> block(data, size);
  for (const p::Model* model : {&p::k737, &p::k777}) {
    const p::Decoded d = p::decode(*model, block);
    if (d.empty() != (size < model->size)) std::abort();
    (void)d.json(p::apply_keys(*model));
  }
  return 0;
}
