#include "acars/common/crypto.hpp"

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include "acars/common/errors.hpp"
#include "acars/common/fd.hpp"
#include "acars/common/text.hpp"

namespace acars {

void CipherCtxFree::operator()(EVP_CIPHER_CTX* p) const noexcept { EVP_CIPHER_CTX_free(p); }
void PkeyFree::operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }
void PkeyCtxFree::operator()(EVP_PKEY_CTX* p) const noexcept { EVP_PKEY_CTX_free(p); }
void MdCtxFree::operator()(EVP_MD_CTX* p) const noexcept { EVP_MD_CTX_free(p); }
void KdfFree::operator()(EVP_KDF* p) const noexcept { EVP_KDF_free(p); }
void KdfCtxFree::operator()(EVP_KDF_CTX* p) const noexcept { EVP_KDF_CTX_free(p); }
void MacFree::operator()(EVP_MAC* p) const noexcept { EVP_MAC_free(p); }
void MacCtxFree::operator()(EVP_MAC_CTX* p) const noexcept { EVP_MAC_CTX_free(p); }

namespace {

const unsigned char* u8(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
unsigned char* u8(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// Throws with OpenSSL's first queued reason, clearing the queue so that a later
// failure does not report a stale one.
[[noreturn]] void fail(const std::string& what) {
  unsigned long code = ERR_get_error();
  std::string text = what;
  if (code != 0) {
    std::array<char, 256> buf{};
    ERR_error_string_n(code, buf.data(), buf.size());
    text += ": ";
    text += buf.data();
  }
  ERR_clear_error();
  throw CryptoError(text);
}

int as_int(std::size_t n, const char* what) {
  if (n > static_cast<std::size_t>(INT_MAX))
    throw CryptoError(std::string(what) + ": input too large");
  return static_cast<int>(n);
}

// OSSL_PARAM octet strings take a non-const pointer but only read from it.
void* param_bytes(std::string_view s) {
  static char empty = 0;
  return s.empty() ? &empty : const_cast<char*>(s.data());
}

PkeyPtr x25519_private(std::string_view raw) {
  if (raw.size() != kX25519KeySize) throw CryptoError("an X25519 private key has 32 bytes");
  PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, u8(raw), raw.size()));
  if (!key) fail("X25519 private key refused");
  return key;
}

PkeyPtr x25519_public(std::string_view raw) {
  if (raw.size() != kX25519KeySize) throw CryptoError("an X25519 public key has 32 bytes");
  PkeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, u8(raw), raw.size()));
  if (!key) fail("X25519 public key refused");
  return key;
}

std::string raw_public(EVP_PKEY* key) {
  std::string out(kX25519KeySize, '\0');
  std::size_t len = out.size();
  if (EVP_PKEY_get_raw_public_key(key, u8(out), &len) != 1 || len != kX25519KeySize)
    fail("X25519 public key");
  return out;
}

struct BnFree {
  void operator()(BIGNUM* p) const noexcept { BN_free(p); }
};
struct BnCtxFree {
  void operator()(BN_CTX* p) const noexcept { BN_CTX_free(p); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;
using BnCtxPtr = std::unique_ptr<BN_CTX, BnCtxFree>;

BnPtr bn_new() {
  BnPtr n(BN_new());
  if (!n) fail("big number");
  return n;
}

constexpr std::string_view kB64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<signed char, 256> b64_table() {
  std::array<signed char, 256> t{};
  for (auto& v : t) v = -1;
  for (std::size_t i = 0; i < kB64Alphabet.size(); ++i)
    t[static_cast<unsigned char>(kB64Alphabet[i])] = static_cast<signed char>(i);
  return t;
}
constexpr auto kB64Table = b64_table();
static_assert(kB64Alphabet.size() == 64);

}  // namespace

std::string sha256(std::string_view data) {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx) fail("SHA-256 context");
  std::string out(kSha256Size, '\0');
  unsigned int len = 0;
  if (EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), u8(out), &len) != 1 || len != kSha256Size)
    fail("SHA-256");
  return out;
}

namespace {
[[noreturn]] void cannot_read(const std::filesystem::path& path, int code) {
  throw SystemFailure(system_text("cannot read '" + path.string() + "'", code), code);
}
}  // namespace

std::string sha256_file(const std::filesystem::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) cannot_read(path, errno);
  Sha256 hash;
  std::string block(std::size_t{1} << 16, '\0');
  for (;;) {
    const ssize_t n = ::read(fd.get(), block.data(), block.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      cannot_read(path, errno);
    }
    hash.update(std::string_view(block.data(), static_cast<std::size_t>(n)));
  }
  return hash.finish();
}

std::string sha1(std::string_view data) {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx) fail("SHA-1 context");
  std::string out(kSha1Size, '\0');
  unsigned int len = 0;
  if (EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), u8(out), &len) != 1 || len != kSha1Size)
    fail("SHA-1");
  return out;
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) fail("SHA-256 context");
}

void Sha256::update(std::string_view data) {
  if (done_) throw CryptoError("SHA-256 already finished");
  if (EVP_DigestUpdate(ctx_.get(), data.data(), data.size()) != 1) fail("SHA-256");
}

std::string Sha256::finish() {
  if (done_) throw CryptoError("SHA-256 already finished");
  done_ = true;
  std::string out(kSha256Size, '\0');
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx_.get(), u8(out), &len) != 1 || len != kSha256Size) fail("SHA-256");
  return out;
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
  MacPtr mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  if (!mac) fail("HMAC unavailable");
  MacCtxPtr ctx(EVP_MAC_CTX_new(mac.get()));
  if (!ctx) fail("HMAC context");
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                         OSSL_PARAM_construct_end()};
  std::string out(kSha256Size, '\0');
  std::size_t len = 0;
  if (EVP_MAC_init(ctx.get(), u8(key), key.size(), params) != 1 ||
      EVP_MAC_update(ctx.get(), u8(data), data.size()) != 1 ||
      EVP_MAC_final(ctx.get(), u8(out), &len, out.size()) != 1 || len != kSha256Size)
    fail("HMAC-SHA256");
  return out;
}

std::string hkdf_sha256(std::string_view ikm, std::string_view salt, std::string_view info,
                        std::size_t length) {
  if (length == 0 || length > 255 * kSha256Size)
    throw CryptoError("HKDF-SHA256 gives 1 to 8160 bytes");
  KdfPtr kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  if (!kdf) fail("HKDF unavailable");
  KdfCtxPtr ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) fail("HKDF context");
  char digest[] = "SHA256";
  OSSL_PARAM params[5];
  std::size_t n = 0;
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, param_bytes(ikm), ikm.size());
  // An absent salt is HKDF's zero salt; OpenSSL treats a missing parameter that way.
  if (!salt.empty())
    params[n++] =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, param_bytes(salt), salt.size());
  if (!info.empty())
    params[n++] =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, param_bytes(info), info.size());
  params[n] = OSSL_PARAM_construct_end();
  std::string out(length, '\0');
  if (EVP_KDF_derive(ctx.get(), u8(out), out.size(), params) != 1) {
    secure_zero(out);
    fail("HKDF-SHA256");
  }
  return out;
}

std::string aes256gcm_seal(std::string_view key, std::string_view nonce, std::string_view plaintext,
                           std::string_view aad) {
  if (key.size() != kAes256KeySize) throw CryptoError("an AES-256 key has 32 bytes");
  if (nonce.empty()) throw CryptoError("an AES-GCM nonce cannot be empty");
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx) fail("AES-GCM context");
  int pt_len = as_int(plaintext.size(), "AES-GCM");
  int aad_len = as_int(aad.size(), "AES-GCM");
  std::string out(plaintext.size() + kGcmTagSize, '\0');
  int len = 0;
  int total = 0;
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, as_int(nonce.size(), "AES-GCM"),
                          nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, u8(key), u8(nonce)) != 1)
    fail("AES-GCM set-up");
  if (aad_len > 0 && EVP_EncryptUpdate(ctx.get(), nullptr, &len, u8(aad), aad_len) != 1)
    fail("AES-GCM data");
  if (pt_len > 0) {
    if (EVP_EncryptUpdate(ctx.get(), u8(out), &len, u8(plaintext), pt_len) != 1)
      fail("AES-GCM encryption");
    total = len;
  }
  if (EVP_EncryptFinal_ex(ctx.get(), u8(out) + total, &len) != 1) fail("AES-GCM encryption");
  total += len;
  if (static_cast<std::size_t>(total) != plaintext.size() ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagSize),
                          u8(out) + total) != 1)
    fail("AES-GCM tag");
  return out;
}

std::optional<std::string> aes256gcm_open(std::string_view key, std::string_view nonce,
                                          std::string_view sealed, std::string_view aad) {
  if (key.size() != kAes256KeySize || nonce.empty() || sealed.size() < kGcmTagSize)
    return std::nullopt;
  if (sealed.size() > static_cast<std::size_t>(INT_MAX) ||
      aad.size() > static_cast<std::size_t>(INT_MAX) ||
      nonce.size() > static_cast<std::size_t>(INT_MAX))
    return std::nullopt;
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx) fail("AES-GCM context");
  std::string_view body = sealed.substr(0, sealed.size() - kGcmTagSize);
  std::string tag(sealed.substr(body.size()));
  std::string out(body.size(), '\0');
  int len = 0;
  int total = 0;
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                          nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, u8(key), u8(nonce)) != 1)
    fail("AES-GCM set-up");
  if (!aad.empty() &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, u8(aad), static_cast<int>(aad.size())) != 1)
    fail("AES-GCM data");
  if (!body.empty()) {
    if (EVP_DecryptUpdate(ctx.get(), u8(out), &len, u8(body), static_cast<int>(body.size())) != 1)
      fail("AES-GCM decryption");
    total = len;
  }
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagSize),
                          u8(tag)) != 1)
    fail("AES-GCM tag");
  if (EVP_DecryptFinal_ex(ctx.get(), u8(out) + total, &len) != 1) {
    // A tag mismatch: the plaintext must not leave this function.
    ERR_clear_error();
    secure_zero(out);
    return std::nullopt;
  }
  return out;
}

X25519KeyPair x25519_generate() {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr));
  if (!ctx) fail("X25519 context");
  EVP_PKEY* raw = nullptr;
  if (EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1)
    fail("X25519 key generation");
  PkeyPtr key(raw);
  X25519KeyPair pair;
  pair.private_key.assign(kX25519KeySize, '\0');
  std::size_t len = pair.private_key.size();
  if (EVP_PKEY_get_raw_private_key(key.get(), u8(pair.private_key), &len) != 1 ||
      len != kX25519KeySize)
    fail("X25519 private key");
  pair.public_key = raw_public(key.get());
  return pair;
}

std::string x25519_public_from_private(std::string_view private_key) {
  PkeyPtr key = x25519_private(private_key);
  return raw_public(key.get());
}

std::string x25519_shared(std::string_view private_key, std::string_view peer_public) {
  PkeyPtr own = x25519_private(private_key);
  PkeyPtr peer = x25519_public(peer_public);
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
  if (!ctx) fail("X25519 context");
  std::string out(kX25519KeySize, '\0');
  std::size_t len = out.size();
  // OpenSSL refuses a peer key whose result is all zeros (a low-order point).
  if (EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), u8(out), &len) != 1 || len != kX25519KeySize) {
    secure_zero(out);
    fail("X25519 peer key refused");
  }
  return out;
}

bool ed25519_verify(std::string_view public_key, std::string_view message,
                    std::string_view signature) {
  if (public_key.size() != kEd25519KeySize || signature.size() != kEd25519SignatureSize)
    return false;
  PkeyPtr key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, u8(public_key), public_key.size()));
  MdCtxPtr ctx(EVP_MD_CTX_new());
  const bool ok =
      key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
      EVP_DigestVerify(ctx.get(), u8(signature), signature.size(), u8(message), message.size()) ==
          1;
  // A refused signature leaves a reason queued; it must not show up in a later failure.
  ERR_clear_error();
  return ok;
}

bool ed25519_point_decodes(std::string_view encoded) {
  if (encoded.size() != kEd25519KeySize) return false;
  std::array<unsigned char, kEd25519KeySize> le{};
  std::memcpy(le.data(), encoded.data(), le.size());
  const bool x_sign = (le[31] & 0x80) != 0;
  le[31] &= 0x7f;

  BnCtxPtr ctx(BN_CTX_new());
  if (!ctx) fail("big number context");
  BnPtr p = bn_new(), y = bn_new(), y2 = bn_new(), u = bn_new(), v = bn_new(), d = bn_new(),
        t = bn_new(), w = bn_new(), e = bn_new();
  // p = 2^255 - 19; d = -121665 / 121666 mod p.
  if (BN_set_bit(p.get(), 255) != 1 || BN_sub_word(p.get(), 19) != 1) fail("Ed25519 field");
  if (!BN_lebin2bn(le.data(), static_cast<int>(le.size()), y.get())) fail("Ed25519 point");
  if (BN_cmp(y.get(), p.get()) >= 0) return false;
  if (BN_set_word(t.get(), 121666) != 1 || !BN_mod_inverse(d.get(), t.get(), p.get(), ctx.get()) ||
      BN_mul_word(d.get(), 121665) != 1 || BN_nnmod(d.get(), d.get(), p.get(), ctx.get()) != 1 ||
      BN_sub(d.get(), p.get(), d.get()) != 1)
    fail("Ed25519 field");
  // x^2 = (y^2 - 1) / (d y^2 + 1); v is never 0 because d is not a square.
  if (BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get()) != 1 ||
      BN_mod_sub(u.get(), y2.get(), BN_value_one(), p.get(), ctx.get()) != 1 ||
      BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get()) != 1 ||
      BN_mod_add(v.get(), v.get(), BN_value_one(), p.get(), ctx.get()) != 1 ||
      !BN_mod_inverse(t.get(), v.get(), p.get(), ctx.get()) ||
      BN_mod_mul(w.get(), u.get(), t.get(), p.get(), ctx.get()) != 1)
    fail("Ed25519 field");
  if (BN_is_zero(w.get())) return !x_sign;
  // Euler's criterion: w is a square exactly when w^((p-1)/2) = 1.
  if (BN_sub(e.get(), p.get(), BN_value_one()) != 1 || BN_rshift1(e.get(), e.get()) != 1 ||
      BN_mod_exp(t.get(), w.get(), e.get(), p.get(), ctx.get()) != 1)
    fail("Ed25519 field");
  return BN_is_one(t.get()) == 1;
}

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  if (n > 0 && RAND_bytes(u8(out), as_int(n, "random bytes")) != 1) fail("random bytes");
  return out;
}

std::string base64_encode(std::string_view data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto at = [&](std::size_t k) {
    return static_cast<unsigned>(static_cast<unsigned char>(data[k]));
  };
  for (; i + 3 <= data.size(); i += 3) {
    unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += kB64Alphabet[(v >> 18) & 63];
    out += kB64Alphabet[(v >> 12) & 63];
    out += kB64Alphabet[(v >> 6) & 63];
    out += kB64Alphabet[v & 63];
  }
  std::size_t rest = data.size() - i;
  if (rest == 1) {
    unsigned v = at(i) << 16;
    out += kB64Alphabet[(v >> 18) & 63];
    out += kB64Alphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    unsigned v = (at(i) << 16) | (at(i + 1) << 8);
    out += kB64Alphabet[(v >> 18) & 63];
    out += kB64Alphabet[(v >> 12) & 63];
    out += kB64Alphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=')
    pad = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    std::size_t pads_here = last ? pad : 0;
    unsigned v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      unsigned char c = static_cast<unsigned char>(text[i + k]);
      if (k >= 4 - pads_here) {
        if (c != '=') return std::nullopt;
        v <<= 6;
        continue;
      }
      signed char entry = kB64Table[c];
      if (entry < 0) return std::nullopt;
      v = (v << 6) | static_cast<unsigned char>(entry);
    }
    out += static_cast<char>((v >> 16) & 0xff);
    if (pads_here < 2) out += static_cast<char>((v >> 8) & 0xff);
    if (pads_here < 1) out += static_cast<char>(v & 0xff);
    // Canonical form only: bits that the padding drops must be zero.
    if ((pads_here == 1 && (v & 0xff) != 0) || (pads_here == 2 && (v & 0xffff) != 0))
      return std::nullopt;
  }
  return out;
}

std::string hex_encode(std::string_view data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (char c : data) {
    auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::optional<std::string> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = hex_digit(text[i]);
    int lo = hex_digit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>((hi << 4) | lo);
  }
  return out;
}

bool constant_time_equal(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void secure_zero(void* data, std::size_t size) noexcept {
  if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

void secure_zero(std::string& secret) noexcept {
  // Growing to the capacity never reallocates, so the whole buffer is reached.
  secret.resize(secret.capacity());
  secure_zero(secret.data(), secret.size());
  secret.clear();
}

}  // namespace acars
