#include "platform/crypto/LegacyDigest.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

namespace qx::crypto {
namespace {

[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "qx crypto: %s failed\n", what);
  std::abort();
}

const unsigned char* ptr(std::span<const std::uint8_t> v) {
  static const unsigned char empty = 0;
  return v.empty() ? &empty : v.data();
}

struct MacCtxFree {
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Fetched once and one context per thread: fetching by name on every call costs more than the
// MAC of a STUN message.
EVP_MAC_CTX* sha1HmacContext() {
  static EVP_MAC* mac = [] {
    EVP_MAC* m = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (m == nullptr) fatal("fetching HMAC");
    return m;
  }();
  thread_local std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx = [] {
    EVP_MAC_CTX* c = EVP_MAC_CTX_new(mac);
    if (c == nullptr) fatal("allocating an HMAC context");
    char digest[] = "SHA1";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    if (EVP_MAC_CTX_set_params(c, params) != 1) fatal("setting the HMAC digest");
    return std::unique_ptr<EVP_MAC_CTX, MacCtxFree>(c);
  }();
  return ctx.get();
}

const EVP_MD* md5Md() {
  static EVP_MD* md = [] {
    EVP_MD* m = EVP_MD_fetch(nullptr, "MD5", nullptr);
    if (m == nullptr) fatal("fetching MD5");
    return m;
  }();
  return md;
}

}  // namespace

Sha1Mac hmacSha1(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  return hmacSha1(key, {data});
}

Sha1Mac hmacSha1(std::span<const std::uint8_t> key, std::initializer_list<std::span<const std::uint8_t>> parts) {
  EVP_MAC_CTX* ctx = sha1HmacContext();
  if (EVP_MAC_init(ctx, ptr(key), key.size(), nullptr) != 1) fatal("HMAC-SHA1 init");
  for (auto part : parts)
    if (EVP_MAC_update(ctx, ptr(part), part.size()) != 1) fatal("HMAC-SHA1 update");
  Sha1Mac out{};
  std::size_t length = 0;
  if (EVP_MAC_final(ctx, out.data(), &length, out.size()) != 1 || length != out.size()) fatal("HMAC-SHA1 final");
  return out;
}

Md5Digest md5(std::span<const std::uint8_t> data) {
  thread_local std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx) fatal("allocating a digest context");
  Md5Digest out{};
  unsigned int length = 0;
  if (EVP_DigestInit_ex2(ctx.get(), md5Md(), nullptr) != 1 || EVP_DigestUpdate(ctx.get(), ptr(data), data.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), out.data(), &length) != 1 || length != out.size())
    fatal("MD5");
  return out;
}

}  // namespace qx::crypto
