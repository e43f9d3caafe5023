#pragma once
// Cryptographic primitives on top of OpenSSL 3 libcrypto. Byte buffers are
// std::string (any byte value); inputs are std::string_view.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <openssl/types.h>

#include "acars/common/errors.hpp"

namespace acars {

// A cryptographic operation failed: a key of the wrong size, a peer key that
// OpenSSL refuses, or a failure inside OpenSSL.
class CryptoError : public Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "CryptoError"; }
};

// Owning handles for the OpenSSL objects used here; each frees its object.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const noexcept;
};
struct PkeyFree {
  void operator()(EVP_PKEY* p) const noexcept;
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const noexcept;
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const noexcept;
};
struct KdfFree {
  void operator()(EVP_KDF* p) const noexcept;
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* p) const noexcept;
};
struct MacFree {
  void operator()(EVP_MAC* p) const noexcept;
};
struct MacCtxFree {
  void operator()(EVP_MAC_CTX* p) const noexcept;
};
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using KdfPtr = std::unique_ptr<EVP_KDF, KdfFree>;
using KdfCtxPtr = std::unique_ptr<EVP_KDF_CTX, KdfCtxFree>;
using MacPtr = std::unique_ptr<EVP_MAC, MacFree>;
using MacCtxPtr = std::unique_ptr<EVP_MAC_CTX, MacCtxFree>;

inline constexpr std::size_t kSha256Size = 32;
inline constexpr std::size_t kAes256KeySize = 32;
inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;
inline constexpr std::size_t kX25519KeySize = 32;
inline constexpr std::size_t kEd25519KeySize = 32;
inline constexpr std::size_t kEd25519SignatureSize = 64;

// The 32-byte SHA-256 digest of `data`; CryptoError only if OpenSSL fails.
std::string sha256(std::string_view data);

inline constexpr std::size_t kSha1Size = 20;
// The 20-byte SHA-1 digest, only for protocols that fix it (the WebSocket accept key).
std::string sha1(std::string_view data);

// SHA-256 fed piece by piece, for files too large to hold at once.
class Sha256 {
 public:
  // CryptoError if OpenSSL fails.
  Sha256();
  void update(std::string_view data);
  // The 32-byte digest; the hasher takes no more input afterwards (CryptoError).
  std::string finish();

 private:
  MdCtxPtr ctx_;
  bool done_ = false;
};

// The 32-byte SHA-256 digest of a file's bytes, read piece by piece. SystemFailure
// ("cannot read '<path>'", with the errno) when it cannot be opened or read.
std::string sha256_file(const std::filesystem::path& path);

// HMAC-SHA256 of `data` under `key` (any length); CryptoError only if OpenSSL fails.
std::string hmac_sha256(std::string_view key, std::string_view data);

// HKDF-SHA256 (extract and expand) giving `length` bytes; an empty salt means
// the hash-length zero salt. CryptoError when `length` is 0 or above 255 * 32.
std::string hkdf_sha256(std::string_view ikm, std::string_view salt, std::string_view info,
                        std::size_t length);

// AES-256-GCM encryption: the ciphertext followed by the 16-byte tag.
// CryptoError for a key that is not 32 bytes or an empty nonce.
std::string aes256gcm_seal(std::string_view key, std::string_view nonce, std::string_view plaintext,
                           std::string_view aad = {});

// AES-256-GCM decryption of ciphertext-and-tag; nullopt when the tag does not
// verify, the input is shorter than a tag, or the key or nonce has a bad size.
std::optional<std::string> aes256gcm_open(std::string_view key, std::string_view nonce,
                                          std::string_view sealed, std::string_view aad = {});

// A raw X25519 key pair, 32 bytes each.
struct X25519KeyPair {
  std::string private_key;
  std::string public_key;
};

// A new X25519 key pair from OpenSSL's random source; CryptoError if OpenSSL fails.
X25519KeyPair x25519_generate();

// The raw public key of a raw 32-byte private key; CryptoError for another size.
std::string x25519_public_from_private(std::string_view private_key);

// The 32-byte X25519 shared secret; CryptoError for keys of the wrong size and
// for a peer key that OpenSSL refuses (a low-order point, giving all zeros).
std::string x25519_shared(std::string_view private_key, std::string_view peer_public);

// OpenSSL's pure Ed25519 verification (RFC 8032: no pre-hash, no context); false for a
// key or signature of the wrong size and for a key that OpenSSL refuses. OpenSSL does not
// refuse every non-canonical key encoding: callers that must be strict check
// ed25519_point_decodes on the key first.
bool ed25519_verify(std::string_view public_key, std::string_view message,
                    std::string_view signature);

// Whether 32 bytes decode as an Ed25519 point the strict way (RFC 8032, 5.1.3): false for
// y not below 2^255 - 19, for a y without a square root for x, and for x = 0 with the sign
// bit set. Only the curve equation is checked, not the point's order.
bool ed25519_point_decodes(std::string_view encoded);

// `n` bytes from OpenSSL's secure random source; CryptoError if it is not seeded.
std::string random_bytes(std::size_t n);

// Standard base64 (RFC 4648) with "=" padding and no line breaks.
std::string base64_encode(std::string_view data);

// Strict base64 decoding: nullopt for any character outside the alphabet
// (white space included), a length not a multiple of 4, misplaced or missing
// padding, or non-zero bits in the padding.
std::optional<std::string> base64_decode(std::string_view text);

// Lower-case hexadecimal.
std::string hex_encode(std::string_view data);

// Hexadecimal (either case) to bytes; nullopt for an odd length or a non-hex digit.
std::optional<std::string> hex_decode(std::string_view text);

// True when both hold the same bytes; time depends only on the lengths.
bool constant_time_equal(std::string_view a, std::string_view b) noexcept;

// Overwrites memory in a way the compiler cannot drop.
void secure_zero(void* data, std::size_t size) noexcept;
// Overwrites the whole buffer of `secret` (capacity included), then empties it.
void secure_zero(std::string& secret) noexcept;

// A secret buffer that is wiped when it goes out of scope.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::string bytes) : bytes_(std::move(bytes)) {}
  SecretBytes(const SecretBytes&) = default;
  SecretBytes& operator=(const SecretBytes& other) {
    if (this != &other) {
      secure_zero(bytes_);
      bytes_ = other.bytes_;
    }
    return *this;
  }
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {
    secure_zero(other.bytes_);
  }
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
      secure_zero(bytes_);
      bytes_ = std::move(other.bytes_);
      secure_zero(other.bytes_);
    }
    return *this;
  }
  ~SecretBytes() { secure_zero(bytes_); }

  const std::string& bytes() const noexcept { return bytes_; }
  std::string_view view() const noexcept { return bytes_; }
  std::size_t size() const noexcept { return bytes_.size(); }
  bool empty() const noexcept { return bytes_.empty(); }

 private:
  std::string bytes_;
};

}  // namespace acars
