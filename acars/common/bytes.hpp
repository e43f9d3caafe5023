#pragma once
// Little-endian numbers in byte buffers, the same on any machine's own byte order; short
// byte comparisons.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

namespace acars {

namespace detail {
// The unsigned integer as wide as T (of 1, 2, 4 or 8 bytes).
template <class T>
using BitsOf = std::conditional_t<
    sizeof(T) == 1, std::uint8_t,
    std::conditional_t<sizeof(T) == 2, std::uint16_t,
                       std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
}  // namespace detail

// Appends `v` (an integer, float or double) as its little-endian bytes.
template <class T>
requires std::is_arithmetic_v<T>
void put_le(std::vector<std::uint8_t>& out, T v) {
  const auto bits = std::bit_cast<detail::BitsOf<T>>(v);
  for (std::size_t i = 0; i < sizeof(T); ++i)
    out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

// The T whose little-endian bytes start at `at`; the caller has checked that they are there.
template <class T>
requires std::is_arithmetic_v<T> T get_le(std::span<const std::uint8_t> bytes, std::size_t at) {
  using Bits = detail::BitsOf<T>;
  Bits bits = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i)
    bits = static_cast<Bits>(bits | static_cast<Bits>(Bits{bytes[at + i]} << (8 * i)));
  return std::bit_cast<T>(bits);
}

// The same `n` bytes, eight at a time: a sample's texts and lists are short, and a call of
// the library's memcmp for each costs more than the comparison.
inline bool same_bytes(const void* a, const void* b, std::size_t n) noexcept {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  std::uint64_t u = 0, v = 0;
  for (; n >= 8; n -= 8, x += 8, y += 8) {
    std::memcpy(&u, x, 8);
    std::memcpy(&v, y, 8);
    if (u != v) return false;
  }
  for (; n > 0; --n, ++x, ++y)
    if (*x != *y) return false;
  return true;
}

// Equal texts, by same_bytes.
inline bool same_text(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && same_bytes(a.data(), b.data(), a.size());
}

}  // namespace acars
