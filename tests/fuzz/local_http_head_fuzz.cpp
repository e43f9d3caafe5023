// Outside bytes, in pieces the input chooses, through the local servers' head reader, then the
// tick route's length and body rules: a head is taken only up to its first blank line and within
// 8 KiB, a longer one is refused, and a tick taken keeps to its length and its key form.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "acars/panel/local_http.hpp"
#include "acars/panel/panel_feed.hpp"

namespace {

bool key_form(std::string_view key) {
  const auto colon = key.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon > 32) return false;
  for (const char c : key.substr(0, colon))
    if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
  const std::string_view number = key.substr(colon + 1);
  return !number.empty() && number.size() <= 3 &&
         number.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace acars::panel;
  if (size == 0) return 0;
  const std::size_t piece = data[0] % 64 + 1;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  HeadReader head;
  std::size_t fed = 0;
  while (!head.done() && fed < bytes.size()) {
    head.feed(bytes.substr(fed, piece));
    fed = std::min(fed + piece, bytes.size());
  }
  const std::size_t end = bytes.find("\r\n\r\n");
  if (!head.done()) {
    // Waiting for more: no blank line yet, and less than the most.
    if (end != std::string_view::npos || bytes.size() >= kHeadMaxBytes) __builtin_trap();
    return 0;
  }
  const bool fits = end != std::string_view::npos && end + 4 <= kHeadMaxBytes;
  if (head.too_big() == fits) __builtin_trap();
  if (head.request() && !fits) __builtin_trap();
  if (!fits) return 0;
  // What follows the head is kept whole.
  if (bytes.substr(end + 4, fed - end - 4) != head.rest()) __builtin_trap();
  if (!head.request()) return 0;

  const auto length = tick_length(*head.request());
  if (const int* refused = std::get_if<int>(&length)) {
    if (*refused != 411 && *refused != 413) __builtin_trap();
    return 0;
  }
  const long long n = std::get<long long>(length);
  if (n < 0 || n > kTickMaxBytes) __builtin_trap();
  const std::string body = head.rest().substr(0, static_cast<std::size_t>(n));
  if (const auto tick = parse_tick(body)) {
    if (tick->keys.empty() || tick->keys.size() > kTickKeysMax) __builtin_trap();
    for (const std::string& key : tick->keys)
      if (!key_form(key)) __builtin_trap();
  }
  return 0;
}
