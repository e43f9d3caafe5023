/*
 * Checks hashing, key derivation, encryption, key agreement and text coding against published
 * vectors and by round trips. Raw bytes travel in std::string, so inputs with zero bytes need an
 * explicit length; unhex and range_bytes build many of them. The tests also fix how failure is
 * reported: bad sizes in sealing, key derivation and X25519 throw CryptoError, an unreadable file
 * throws SystemFailure, and a message that does not open or text that does not decode gives an
 * empty optional.
 */
#include "acars/common/crypto.hpp"

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace acars {
namespace {

// Malformed hex is recorded as a failure, but the fallback value lets the caller run on, so later
// mismatches in the same test may only follow from it.
std::string unhex(std::string_view h) {
  auto bytes = hex_decode(h);
  EXPECT_TRUE(bytes.has_value()) << h;
  return bytes.value_or("");
}

// The end is left out, so (0x60, 0xb0) gives 80 bytes. The counter is an int because a char could
// not reach 256, the end needed for the full set of byte values.
std::string range_bytes(int from, int to_exclusive) {
  std::string out;
  for (int i = from; i < to_exclusive; ++i) out += static_cast<char>(i);
  return out;
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(hex_encode(sha256("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex_encode(sha256("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, AFileIsHashedPieceByPieceAndAMissingOneNamesItsPath) {
  const test::TempDir dir("acars-hash");
  std::string big;
  // The pattern repeats every 251 bytes, a prime, so it does not line up with power-of-two blocks
  // and a swapped or repeated piece shows.
  for (int i = 0; i < 200'000; ++i) big += static_cast<char>(i * 7 % 251);
  for (const std::string& bytes : {std::string(), std::string("abc"), big}) {
    const auto file = dir.path() / "f.bin";
    // The temporary stream closes at the end of this statement, which flushes the bytes before
    // sha256_file opens the file.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_EQ(sha256_file(file), sha256(bytes)) << bytes.size() << " bytes";
  }
  try {
    (void)sha256_file(dir.path() / "gone.bin");
    ADD_FAILURE() << "a missing file hashed";
  } catch (const SystemFailure& e) {
    EXPECT_EQ(e.code(), ENOENT);
    EXPECT_NE(
        std::string(e.what()).find("cannot read '" + (dir.path() / "gone.bin").string() + "'"),
        std::string::npos)
        << e.what();
  }
  EXPECT_THROW((void)sha256_file(dir.path()), SystemFailure) << "a folder is not a file";
}

// One HMAC vector: key and data are raw bytes, the expected MAC is hex. The number is the RFC's
// own and shows in failure messages.
struct HmacCase {
  int number;
  std::string key;
  std::string data;
  std::string mac_hex;
};

// The 131-byte keys of cases 6 and 7 exceed SHA-256's 64-byte block, so HMAC must hash them first;
// the shorter keys are only padded.
TEST(HmacSha256, Rfc4231) {
  const std::vector<HmacCase> cases = {
      {1, std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {2, "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {3, std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {4, range_bytes(1, 26), std::string(50, '\xcd'),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {6, std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {7, std::string(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. The "
       "key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hex_encode(hmac_sha256(c.key, c.data)), c.mac_hex) << "case " << c.number;
}

// One HKDF vector, with length in bytes. Output comes in 32-byte blocks, so 42 bytes take two
// blocks and 82 take three, the last one cut short.
struct HkdfCase {
  int number;
  std::string ikm, salt, info;
  std::size_t length;
  std::string okm_hex;
};

TEST(HkdfSha256, Rfc5869) {
  const std::vector<HkdfCase> cases = {
      {1, std::string(22, '\x0b'), unhex("000102030405060708090a0b0c"),
       unhex("f0f1f2f3f4f5f6f7f8f9"), 42,
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {2, range_bytes(0x00, 0x50), range_bytes(0x60, 0xb0), range_bytes(0xb0, 0x100), 82,
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e5"
       "90e09da3275600c2f"
       "09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {3, std::string(22, '\x0b'), "", "", 42,
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hex_encode(hkdf_sha256(c.ikm, c.salt, c.info, c.length)), c.okm_hex)
        << "case " << c.number;
}

TEST(HkdfSha256, RefusesImpossibleLengths) {
  EXPECT_THROW(hkdf_sha256("k", "", "", 0), CryptoError);
  // HKDF numbers its blocks with one byte, from 1 to 255, so 255 * 32 = 8160 bytes is the most it
  // can give; 8161 must be refused and 8160 must still work.
  EXPECT_THROW(hkdf_sha256("k", "", "", std::size_t{255} * 32 + 1), CryptoError);
  EXPECT_EQ(hkdf_sha256("k", "", "", std::size_t{255} * 32).size(), 255u * 32u);
}

// One AES-256-GCM vector in hex. The tag is kept apart here, while aes256gcm_seal returns it
// joined to the end of the ciphertext.
struct GcmCase {
  int number;
  std::string key_hex, iv_hex, pt_hex, aad_hex, ct_hex, tag_hex;
};

// Case 16 reuses these texts cut to 120 digits, or 60 bytes, which leaves the last 16-byte block
// partly filled. They must stay above kGcmCases: globals in one file are initialised in order of
// definition, and the table copies from them.
const std::string kK15 = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";
const std::string kP15 =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b5"
    "25b16aedf5aa0de657"
    "ba637b391aafd255";
const std::string kC15 =
    "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b10568288"
    "38c5f61e6393ba7a0a"
    "bcc9f662898015ad";

// The AES-256 cases (13 to 16) of the original GCM test vectors.
const std::vector<GcmCase> kGcmCases = {
    {13, std::string(64, '0'), std::string(24, '0'), "", "", "",
     "530f8afbc74536b9a963b4f1c4cb738b"},
    {14, std::string(64, '0'), std::string(24, '0'), std::string(32, '0'), "",
     "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    {15, kK15, "cafebabefacedbaddecaf888", kP15, "", kC15, "b094dac5d93471bdec1a502270e3cc6c"},
    {16, kK15, "cafebabefacedbaddecaf888", kP15.substr(0, 120),
     "feedfacedeadbeeffeedfacedeadbeefabaddad2", kC15.substr(0, 120),
     "76fc6ece0f4e1768cddf8853bb2d551b"},
};

TEST(Aes256Gcm, PublishedVectorsSealAndOpen) {
  for (const auto& c : kGcmCases) {
    std::string key = unhex(c.key_hex), iv = unhex(c.iv_hex), pt = unhex(c.pt_hex),
                aad = unhex(c.aad_hex);
    std::string sealed = aes256gcm_seal(key, iv, pt, aad);
    EXPECT_EQ(hex_encode(sealed), c.ct_hex + c.tag_hex) << "case " << c.number;
    auto opened = aes256gcm_open(key, iv, sealed, aad);
    ASSERT_TRUE(opened.has_value()) << "case " << c.number;
    EXPECT_EQ(*opened, pt) << "case " << c.number;
  }
}

TEST(Aes256Gcm, OpenFailsOnAnyChange) {
  const auto& c = kGcmCases[3];
  std::string key = unhex(c.key_hex), iv = unhex(c.iv_hex), aad = unhex(c.aad_hex);
  std::string sealed = unhex(c.ct_hex + c.tag_hex);
  // This is case 16, the one with associated data: 60 bytes of ciphertext and a 16-byte tag. Steps
  // of 7 flip a bit at 0, 7 and so on to 56 in the ciphertext, then at 63 and 70 in the tag, so
  // both parts are covered.
  for (std::size_t i = 0; i < sealed.size(); i += 7) {
    std::string bad = sealed;
    bad[i] = static_cast<char>(bad[i] ^ 0x01);
    EXPECT_FALSE(aes256gcm_open(key, iv, bad, aad).has_value()) << "byte " << i;
  }
  std::string other_aad = aad;
  other_aad[0] = static_cast<char>(other_aad[0] ^ 0x80);
  EXPECT_FALSE(aes256gcm_open(key, iv, sealed, other_aad).has_value());
  EXPECT_FALSE(aes256gcm_open(key, iv, sealed, "").has_value());
  std::string other_key = key;
  other_key[31] = static_cast<char>(other_key[31] ^ 0x01);
  EXPECT_FALSE(aes256gcm_open(other_key, iv, sealed, aad).has_value());
  // 15 bytes are too few to hold a tag. Dropping the first byte instead keeps the tag whole but
  // shifts the ciphertext. A 31-byte key gives an empty optional here, where sealing throws.
  EXPECT_FALSE(aes256gcm_open(key, iv, sealed.substr(0, 15), aad).has_value());
  EXPECT_FALSE(aes256gcm_open(key, iv, sealed.substr(1), aad).has_value());
  EXPECT_FALSE(aes256gcm_open(key.substr(1), iv, sealed, aad).has_value());
}

// The first call pairs a 31-byte key with a 12-byte nonce, so only the key can be at fault; the
// second has a full 32-byte key, which leaves the nonce.
TEST(Aes256Gcm, RefusesBadKeySizeOnSeal) {
  EXPECT_THROW(aes256gcm_seal(std::string(31, 'k'), std::string(12, 'n'), "x"), CryptoError);
  EXPECT_THROW(aes256gcm_seal(std::string(32, 'k'), "", "x"), CryptoError);
}

TEST(X25519, Rfc7748Section52) {
  EXPECT_EQ(hex_encode(x25519_shared(
                unhex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"),
                unhex("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c"))),
            "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");
  // Its u-coordinate has the top bit set, which must be masked.
  EXPECT_EQ(hex_encode(x25519_shared(
                unhex("4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d"),
                unhex("e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493"))),
            "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957");
}

// Both values start as the base point's u = 9, low byte first. The result becomes the next k and
// the old k the next u, so r must be computed before either is overwritten. Each round feeds the
// next, so the check at 1000 covers those before it.
TEST(X25519, Rfc7748Section52Iterated) {
  std::string k = unhex("0900000000000000000000000000000000000000000000000000000000000000");
  std::string u = k;
  for (int i = 1; i <= 1000; ++i) {
    std::string r = x25519_shared(k, u);
    u = k;
    k = r;
    if (i == 1) {
      EXPECT_EQ(hex_encode(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
    }
  }
  EXPECT_EQ(hex_encode(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

TEST(X25519, Rfc7748Section61) {
  std::string alice = unhex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  std::string bob = unhex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  std::string alice_pub = x25519_public_from_private(alice);
  std::string bob_pub = x25519_public_from_private(bob);
  EXPECT_EQ(hex_encode(alice_pub),
            "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(hex_encode(bob_pub),
            "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const std::string shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  EXPECT_EQ(hex_encode(x25519_shared(alice, bob_pub)), shared);
  EXPECT_EQ(hex_encode(x25519_shared(bob, alice_pub)), shared);
}

TEST(X25519, GeneratedPairsAgree) {
  X25519KeyPair a = x25519_generate();
  X25519KeyPair b = x25519_generate();
  ASSERT_EQ(a.private_key.size(), 32u);
  ASSERT_EQ(a.public_key.size(), 32u);
  EXPECT_EQ(x25519_public_from_private(a.private_key), a.public_key);
  EXPECT_NE(a.public_key, b.public_key);
  EXPECT_EQ(x25519_shared(a.private_key, b.public_key), x25519_shared(b.private_key, a.public_key));
}

// A clamped X25519 scalar is a multiple of 8, so points of such low order lead to an all-zero
// secret whatever the private key is. The peer could thus fix the result, so x25519_shared must
// throw and not return it.
TEST(X25519, LowOrderPeerKeysAreErrors) {
  X25519KeyPair own = x25519_generate();
  const std::vector<std::string> low_order = {
      std::string(64, '0'),
      "0100000000000000000000000000000000000000000000000000000000000000",
      "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
      "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
  };
  for (const auto& p : low_order)
    EXPECT_THROW(x25519_shared(own.private_key, unhex(p)), CryptoError) << p;
  EXPECT_THROW(x25519_shared(own.private_key, std::string(31, 'x')), CryptoError);
  EXPECT_THROW(x25519_public_from_private(std::string(33, 'x')), CryptoError);
}

TEST(RandomBytes, SizesAndVariety) {
  EXPECT_EQ(random_bytes(0), "");
  std::string a = random_bytes(32), b = random_bytes(32);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
}

// The lengths run through the remainders of 3, which decide the padding. For f, 0x66, the bits
// 011001 10 are filled up with four zeros to give 25 and 32, that is Z and g, and two pad
// characters complete the group.
TEST(Base64, Rfc4648Section10BothWays) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, coded] : cases) {
    EXPECT_EQ(base64_encode(plain), coded);
    EXPECT_EQ(base64_decode(coded), std::optional<std::string>(plain)) << coded;
  }
}

TEST(Base64, AllByteValuesRoundTrip) {
  std::string all = range_bytes(0, 256);
  std::string coded = base64_encode(all);
  EXPECT_NE(coded.find('+'), std::string::npos);
  EXPECT_NE(coded.find('/'), std::string::npos);
  EXPECT_EQ(base64_decode(coded), std::optional<std::string>(all));
}

// One byte string has one accepted coding. In Zh== the h is 33, binary 100001, whose low four bits
// belong to no byte; ignoring them would make it a second spelling of Zg==. The last entry states
// its length to keep the zero bytes, as it would otherwise end after Zm9v, which is valid.
TEST(Base64, StrictDecodingRefuses) {
  const std::vector<std::string> bad = {
      "Zg",        // padding missing
      "Zg=",       // padding short
      "Zg===",     // too much padding
      "Z===",      // three pad characters
      "====",      // nothing but padding
      "Zm9v\n",    // line feed
      " Zm9v",     // leading blank
      "Zm9 v",     // blank inside
      "Zm9v\r\n",  // line break
      "Zm=v",      // padding inside a group
      "Zg==Zm9v",  // padding before the end
      "Zm9v*A==",  // outside the alphabet
      "Zm9v-_==",  // URL-safe alphabet
      "Zh==",      // non-zero bits in the padding
      "Zm9=",      // non-zero bits in the padding
      std::string("Zm9v\0\0\0\0", 8),
  };
  for (const auto& text : bad) EXPECT_FALSE(base64_decode(text).has_value()) << "[" << text << "]";
}

TEST(Hex, BothWays) {
  EXPECT_EQ(hex_encode(std::string("\x00\x7f\x80\xff", 4)), "007f80ff");
  EXPECT_EQ(hex_decode("007F80ff"), std::optional<std::string>(std::string("\x00\x7f\x80\xff", 4)));
  EXPECT_EQ(hex_decode(""), std::optional<std::string>(""));
  EXPECT_FALSE(hex_decode("abc").has_value());
  EXPECT_FALSE(hex_decode("zz").has_value());
  EXPECT_FALSE(hex_decode("0x").has_value());
}

TEST(ConstantTimeEqual, ComparesBytesAndLengths) {
  EXPECT_TRUE(constant_time_equal("", ""));
  EXPECT_TRUE(constant_time_equal(std::string("a\0b", 3), std::string("a\0b", 3)));
  // The difference lies after a zero byte, so a comparison that stops there, as strcmp does, would
  // call them equal.
  EXPECT_FALSE(constant_time_equal(std::string("a\0b", 3), std::string("a\0c", 3)));
  EXPECT_FALSE(constant_time_equal("abc", "ab"));
  EXPECT_FALSE(constant_time_equal("", "a"));
}

TEST(SecureZero, WipesTheWholeBuffer) {
  std::string secret(100, 's');
  // Shrinking keeps the capacity and leaves most of the secret past size(), so secure_zero must
  // clear up to the capacity, not just the 10 characters in use.
  secret.resize(10);
  const char* buffer = secret.data();
  std::size_t capacity = secret.capacity();
  secure_zero(secret);
  EXPECT_TRUE(secret.empty());
  ASSERT_EQ(secret.data(), buffer);
  for (std::size_t i = 0; i < capacity; ++i) ASSERT_EQ(buffer[i], '\0') << i;

  unsigned char raw[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  secure_zero(raw, sizeof raw);
  for (unsigned char b : raw) EXPECT_EQ(b, 0);
}

TEST(SecretBytes, MovedFromIsWiped) {
  SecretBytes a(std::string(40, 'k'));
  SecretBytes b(std::move(a));
  EXPECT_EQ(b.bytes(), std::string(40, 'k'));
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): the wipe is what is tested
}

TEST(Sha256, PiecesGiveTheOneShotDigest) {
  const std::string data = range_bytes(0, 256) + std::string(100000, 'z');
  Sha256 h;
  // 4099 is 64 * 64 + 3, so the pieces end at changing places within the 64-byte hash block and
  // leftover bytes must carry over between calls. The last substr is cut to the 1880 bytes left.
  for (std::size_t at = 0; at < data.size(); at += 4099)
    h.update(std::string_view(data).substr(at, 4099));
  EXPECT_EQ(h.finish(), sha256(data));
  EXPECT_THROW(h.update("more"), CryptoError);
  Sha256 empty;
  EXPECT_EQ(hex_encode(empty.finish()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// A point is 32 bytes, low byte first: y in 255 bits and the sign of x in the top bit. Strict
// decoding wants y below p = 2^255 - 19, so that one point has one encoding; p + 1 would otherwise
// stand for 1 again. When x is 0 the sign bit must be clear, for the same reason.
TEST(Ed25519, StrictPointDecoding) {
  struct Case {
    const char* hex;
    bool ok;
    const char* why;
  };
  const Case cases[] = {
      {"5866666666666666666666666666666666666666666666666666666666666666", true, "the base point"},
      {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", true,
       "an RFC 8032 public key"},
      {"0100000000000000000000000000000000000000000000000000000000000000", true,
       "the identity, x = 0"},
      {"0100000000000000000000000000000000000000000000000000000000000080", false,
       "x = 0 with the sign bit"},
      {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", true,
       "y = p - 1, x = 0"},
      {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false, "y = p"},
      {"eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false,
       "y = p + 1 (the identity again)"},
      {"0200000000000000000000000000000000000000000000000000000000000000", false, "y = 2 has no x"},
      {"58666666666666666666666666666666666666666666666666666666666666", false, "31 bytes"},
  };
  for (const auto& c : cases) EXPECT_EQ(ed25519_point_decodes(unhex(c.hex)), c.ok) << c.why;
}

}  // namespace
}  // namespace acars
