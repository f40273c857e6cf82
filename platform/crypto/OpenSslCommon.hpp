#pragma once
// Internal to platform/crypto: the OpenSSL handles the digest and MAC wrappers share.
#include <cstdint>
#include <memory>
#include <span>

#include <openssl/evp.h>

namespace qx::crypto::openssl {

[[noreturn]] void fatal(const char* what);

// OpenSSL wants a non-null pointer even for empty input.
const unsigned char* ptr(std::span<const std::uint8_t> v);

struct MacCtxFree {
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};
using MacCtx = std::unique_ptr<EVP_MAC_CTX, MacCtxFree>;

// This thread's digest context, reset by each EVP_DigestInit_ex2 to the digest it names.
EVP_MD_CTX* threadDigestContext();

// An HMAC context over the named digest ("SHA256", "SHA1"). The HMAC algorithm is fetched once:
// fetching by name on every call costs more than the MAC of a small buffer. Callers keep one
// context per thread and digest.
MacCtx newHmacContext(const char* digest);

}  // namespace qx::crypto::openssl
