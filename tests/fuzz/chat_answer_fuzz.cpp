// Outside bytes as the chat client's answers, frame after frame: each frame taken keeps to the
// length its head gives and the body limit, and its body is a record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "acars/common/errors.hpp"
#include "acars/panel/discord_status.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace acars::panel;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    while (const auto answer = status_answer(bytes)) {
      const std::size_t announced =
          static_cast<std::size_t>(static_cast<std::uint8_t>(bytes[4])) |
          static_cast<std::size_t>(static_cast<std::uint8_t>(bytes[5])) << 8 |
          static_cast<std::size_t>(static_cast<std::uint8_t>(bytes[6])) << 16 |
          static_cast<std::size_t>(static_cast<std::uint8_t>(bytes[7])) << 24;
      if (answer->size != 8 + announced || answer->size > bytes.size() ||
          announced > kStatusReadLimit || !answer->body.is_object())
        __builtin_trap();
      bytes.remove_prefix(answer->size);
    }
  } catch (const acars::BadValue&) {
  }
  return 0;
}
