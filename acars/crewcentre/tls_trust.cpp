// The crew-centre requests' trust decision for a chain another TLS client of the program was
// shown: the same store (the system's plus the bundle) and OpenSSL's checks as libcurl makes them.
#include "acars/crewcentre/tls_trust.hpp"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace acars::crewcentre {

namespace {

// One deleter for the OpenSSL types used here; the pointer's type picks the overload. Freeing a
// stack also frees the certificates in it, so a certificate must never be held by a stack and by
// its own owner at once.
struct TrustFree {
  void operator()(X509* x) const noexcept { X509_free(x); }
  void operator()(X509_STORE* s) const noexcept { X509_STORE_free(s); }
  void operator()(X509_STORE_CTX* c) const noexcept { X509_STORE_CTX_free(c); }
  void operator()(BIO* b) const noexcept { BIO_free(b); }
  void operator()(STACK_OF(X509) * s) const noexcept { sk_X509_pop_free(s, X509_free); }
};
template <class T>
using TrustOwned = std::unique_ptr<T, TrustFree>;

// Every certificate of a PEM text, in order.
std::vector<TrustOwned<X509>> trust_read(std::string_view pem) {
  // Stays empty for a text without a readable certificate, which tls_trusts answers with false
  // when it is the server's chain.
  std::vector<TrustOwned<X509>> out;
  TrustOwned<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return out;
  while (X509* x = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) out.emplace_back(x);
  return out;
}

bool trust_ip_literal(std::string_view host) {
  // Copied because inet_pton needs a terminated string, which a string_view does not promise.
  const std::string h(host);
  unsigned char buf[16];
  return ::inet_pton(AF_INET, h.c_str(), buf) == 1 || ::inet_pton(AF_INET6, h.c_str(), buf) == 1;
}

}  // namespace

// Each failed step answers false, so a setup error can never count as trust.
bool tls_trusts(const Tls& tls, std::string_view chain_pem, std::string_view host) {
  if (host.empty()) return false;
  std::vector<TrustOwned<X509>> chain = trust_read(chain_pem);
  if (chain.empty()) return false;
  TrustOwned<X509_STORE> store(X509_STORE_new());
  if (!store) return false;
  if (tls.pem().empty()) {
    if (X509_STORE_load_file(store.get(), system_store_path().c_str()) != 1) return false;
  } else {
    // The store takes its own reference to each certificate, so the list read here may be freed
    // after the loop.
    for (const auto& x : trust_read(tls.pem())) X509_STORE_add_cert(store.get(), x.get());
  }
  TrustOwned<STACK_OF(X509)> untrusted(sk_X509_new_null());
  if (!untrusted) return false;
  // Starts at 1 because chain[0] is the certificate being judged. The others only help to build a
  // path and are not trusted for being sent.
  for (std::size_t i = 1; i < chain.size(); ++i) {
    if (sk_X509_push(untrusted.get(), chain[i].get()) <= 0) return false;
    // The stack owns the certificate only once the push has worked; releasing it earlier would
    // leak it on failure, and not releasing it would free it twice.
    chain[i].release();
  }
  // Declared last and so freed first: the context borrows the store, the server's certificate and
  // the stack.
  TrustOwned<X509_STORE_CTX> ctx(X509_STORE_CTX_new());
  if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), chain[0].get(), untrusted.get()) != 1)
    return false;
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
  // As libcurl sets them: a trusted certificate ends the chain, wherever it stands.
  X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_TRUSTED_FIRST);
  const std::string name(host);
  // An IP address is compared with the certificate's address entries, a name with its DNS names,
  // so the host has to be sorted first.
  const int named = trust_ip_literal(host)
                        ? X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str())
                        : X509_VERIFY_PARAM_set1_host(param, name.data(), name.size());
  if (named != 1) return false;
  return X509_verify_cert(ctx.get()) == 1;
}

}  // namespace acars::crewcentre
