#include "acars/crewcentre/ed25519.hpp"

#include <array>
#include <cstddef>

#include "acars/common/crypto.hpp"

namespace acars::crewcentre::ed25519 {

namespace {

// The group order L = 2^252 + 27742317777372353535851937790883648493, little-endian.
constexpr std::array<unsigned char, 32> kOrderL = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};

bool below_order(std::string_view s) {
  for (std::size_t i = kOrderL.size(); i-- > 0;) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b != kOrderL[i]) return b < kOrderL[i];
  }
  return false;
}

}  // namespace

bool verify(std::string_view public_key, std::string_view message,
            std::string_view signature) noexcept {
  if (public_key.size() != kEd25519KeySize || signature.size() != kEd25519SignatureSize)
    return false;
  try {
    // The decoding and range rules come first, so that no library leniency can widen them.
    if (!ed25519_point_decodes(public_key) || !ed25519_point_decodes(signature.substr(0, 32)))
      return false;
    if (!below_order(signature.substr(32))) return false;
    return ed25519_verify(public_key, message, signature);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace acars::crewcentre::ed25519
