#pragma once
// Little-endian numbers in byte buffers, the same on any machine's own byte order.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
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

}  // namespace acars
