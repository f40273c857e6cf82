/*
 * Supplies the shared pieces of the digest wrappers: a reusable digest context per thread, HMAC
 * contexts with their digest already set, and a fatal exit for library failures.
 */
#include "platform/crypto/OpenSslCommon.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <openssl/core_names.h>
#include <openssl/params.h>

namespace qx::crypto::openssl {

void fatal(const char* what) {
  std::fprintf(stderr, "qx crypto: %s failed\n", what);
  std::abort();
}

const unsigned char* ptr(std::span<const std::uint8_t> v) {
  static const unsigned char empty = 0;
  return v.empty() ? &empty : v.data();
}

// The thread owns the context and frees it on exit, so callers must not free it, and must finish
// one digest before starting another.
EVP_MD_CTX* threadDigestContext() {
  struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  thread_local std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx) fatal("allocating a digest context");
  return ctx.get();
}

MacCtx newHmacContext(const char* digest) {
  static EVP_MAC* mac = [] {
    EVP_MAC* m = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (m == nullptr) fatal("fetching HMAC");
    return m;
  }();
  MacCtx c(EVP_MAC_CTX_new(mac));
  if (!c) fatal("allocating an HMAC context");
  // OSSL_PARAM takes a non-const pointer, so the name is copied; size 0 makes the library measure
  // it.
  std::string name(digest);
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, name.data(), 0),
                         OSSL_PARAM_construct_end()};
  if (EVP_MAC_CTX_set_params(c.get(), params) != 1) fatal("setting the HMAC digest");
  return c;
}

}  // namespace qx::crypto::openssl
