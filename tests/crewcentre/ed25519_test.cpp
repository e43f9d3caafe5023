// Ed25519 verification: the RFC 8032 test vectors and the strict decoding rules.
#include "acars/crewcentre/ed25519.hpp"

#include <string>

#include <gtest/gtest.h>

#include "acars/common/crypto.hpp"

namespace acars::crewcentre::test {
namespace {

// Bad hex fails the test but does not stop it: the caller goes on with an empty string.
std::string unhex(std::string_view h) {
  auto bytes = hex_decode(h);
  EXPECT_TRUE(bytes.has_value()) << h;
  return bytes.value_or("");
}

// Key, message and signature are hex text; decoded, a signature is R in its first 32 bytes and S
// in the last 32.
struct Vector {
  const char* name;
  const char* key;
  const char* message;
  const char* signature;
};

// RFC 8032, section 7.1, tests 1 to 3.
const Vector kRfc8032[] = {
    {"test 1", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b"
     "46bd25bf5f0595bbe24"
     "655141438e7a100b"},
    {"test 2", "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11"
     "d8c387b2eaeb4302aee"
     "b00d291612bb0c00"},
    {"test 3", "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc"
     "6594a7c15e9716ed28d"
     "c027beceea1ec40a"},
};

// S + L, as 32 little-endian bytes (S below L, so no carry leaves the top byte).
std::string plus_order(std::string s) {
  static const unsigned char kL[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                       0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                       0,    0,    0,    0,    0,    0,    0,    0,
                                       0,    0,    0,    0,    0,    0,    0,    0x10};
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    // The cast keeps bytes above 0x7f from turning negative. With s[0] = 0xff the sum is 0xff +
    // 0xed = 0x1ec: byte 0xec, carry 1.
    unsigned sum = static_cast<unsigned char>(s[i]) + kL[i] + carry;
    s[i] = static_cast<char>(sum & 0xff);
    carry = sum >> 8;
  }
  return s;
}

// Each vector has to pass as it stands and fail after one change to message, signature or key, so
// a verifier that accepts too much shows up as well as one that accepts too little.
TEST(Ed25519Verify, Rfc8032VectorsAndAnyChangeToThem) {
  for (const auto& v : kRfc8032) {
    const std::string key = unhex(v.key), msg = unhex(v.message), sig = unhex(v.signature);
    EXPECT_TRUE(ed25519::verify(key, msg, sig)) << v.name;
    std::string other_msg = msg + "x";
    EXPECT_FALSE(ed25519::verify(key, other_msg, sig)) << v.name << ": message";
    // First and last byte of R, then first and last byte of S.
    for (std::size_t at : {0u, 31u, 32u, 63u}) {
      std::string bad = sig;
      bad[at] = static_cast<char>(bad[at] ^ 0x01);
      EXPECT_FALSE(ed25519::verify(key, msg, bad)) << v.name << ": signature byte " << at;
    }
    std::string bad_key = key;
    // The changed key either is no point at all or is another point; both must give false.
    bad_key[5] = static_cast<char>(bad_key[5] ^ 0x40);
    EXPECT_FALSE(ed25519::verify(bad_key, msg, sig)) << v.name << ": key";
    // One byte too few or too many is refused, not padded or cut: keys are 32 bytes, signatures
    // 64.
    EXPECT_FALSE(ed25519::verify(key.substr(0, 31), msg, sig)) << v.name << ": short key";
    EXPECT_FALSE(ed25519::verify(key + "x", msg, sig)) << v.name << ": long key";
    EXPECT_FALSE(ed25519::verify(key, msg, sig.substr(0, 63))) << v.name << ": short signature";
    EXPECT_FALSE(ed25519::verify(key, msg, sig + "x")) << v.name << ": long signature";
    // [S+L]B is the same point as [S]B: only the range check refuses it.
    EXPECT_FALSE(ed25519::verify(key, msg, sig.substr(0, 32) + plus_order(sig.substr(32))))
        << v.name << ": S + L";
  }
  // A signature that is good under the first key is refused under the second.
  EXPECT_FALSE(ed25519::verify(unhex(kRfc8032[1].key), unhex(kRfc8032[0].message),
                               unhex(kRfc8032[0].signature)));
}

TEST(Ed25519Verify, StrictDecodingOfTheKeyAndR) {
  // Under the identity key A = O, R + [k]A = R for every message: a signature is R = [S]B
  // with any S. Such pairs are valid by the plain algorithm; their other encodings are not.
  const std::string identity =
      unhex("0100000000000000000000000000000000000000000000000000000000000000");
  // The top bit of the last byte holds the sign of x. Here x is 0, which has no negative, so this
  // is a second spelling of the identity.
  const std::string identity_signed_x =
      unhex("0100000000000000000000000000000000000000000000000000000000000080");
  // y = p + 1 equals 1 modulo p, so a decoder that reduced y would take this for the identity too.
  const std::string identity_big_y =
      unhex("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  const std::string base =
      unhex("5866666666666666666666666666666666666666666666666666666666666666");
  const std::string s_one =
      unhex("0100000000000000000000000000000000000000000000000000000000000000");
  // [0]B is the identity, so S = 0 goes with R = O, as S = 1 goes with R = B.
  const std::string s_zero(32, '\0');
  struct Case {
    const char* why;
    std::string key;
    std::string signature;
    bool valid;
  };
  // The two valid rows are the controls: each refused row differs from one of them in the encoding
  // of the key or of R alone.
  const Case cases[] = {
      {"identity key, R = B, S = 1", identity, base + s_one, true},
      {"key x = 0 with the sign bit set", identity_signed_x, base + s_one, false},
      {"key y = p + 1", identity_big_y, base + s_one, false},
      {"identity key, R = O, S = 0", identity, identity + s_zero, true},
      {"R x = 0 with the sign bit set", identity, identity_signed_x + s_zero, false},
      {"R y = p + 1", identity, identity_big_y + s_zero, false},
      {"R without x", identity,
       unhex("0200000000000000000000000000000000000000000000000000000000000000") + s_zero, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ed25519::verify(c.key, "any message", c.signature), c.valid) << c.why;
  }
}

}  // namespace
}  // namespace acars::crewcentre::test
