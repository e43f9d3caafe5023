#pragma once
// Ed25519 signature verification of the update lists: pure Ed25519 with strict
// decoding, so that a signature has exactly one accepted form.
#include <string_view>

namespace acars::crewcentre::ed25519 {

// Whether `signature` (64 bytes: R then S) signs `message` under `public_key` (32 bytes).
// Invalid besides a failed check: a key or signature of another size, a key or R that is
// not a strictly encoded point (y not below p, no x, x = 0 with the sign bit set), and an
// S not below the group order L. Never throws.
bool verify(std::string_view public_key, std::string_view message,
            std::string_view signature) noexcept;

}  // namespace acars::crewcentre::ed25519
