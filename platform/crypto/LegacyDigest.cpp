/*
 * Computes HMAC-SHA1 and MD5 on contexts that each thread keeps and reuses, so calls on different
 * threads share no running state. A library failure aborts the process, so callers always get a
 * full result.
 */
#include "platform/crypto/LegacyDigest.hpp"

#include <openssl/evp.h>

#include "platform/crypto/OpenSslCommon.hpp"

namespace qx::crypto {
namespace {

using openssl::fatal;
using openssl::ptr;

EVP_MAC_CTX* sha1HmacContext() {
  thread_local const openssl::MacCtx ctx = openssl::newHmacContext("SHA1");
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
  // The braces select the overload taking parts; a bare data would call this function again.
  return hmacSha1(key, {data});
}

Sha1Mac hmacSha1(std::span<const std::uint8_t> key, std::initializer_list<std::span<const std::uint8_t>> parts) {
  EVP_MAC_CTX* ctx = sha1HmacContext();
  // Each init drops the previous message and sets the new key. A null key would mean keeping the
  // old one, so an empty key also needs ptr.
  if (EVP_MAC_init(ctx, ptr(key), key.size(), nullptr) != 1) fatal("HMAC-SHA1 init");
  for (auto part : parts)
    if (EVP_MAC_update(ctx, ptr(part), part.size()) != 1) fatal("HMAC-SHA1 update");
  Sha1Mac out{};
  std::size_t length = 0;
  if (EVP_MAC_final(ctx, out.data(), &length, out.size()) != 1 || length != out.size()) fatal("HMAC-SHA1 final");
  return out;
}

Md5Digest md5(std::span<const std::uint8_t> data) {
  EVP_MD_CTX* ctx = openssl::threadDigestContext();
  Md5Digest out{};
  unsigned int length = 0;
  if (EVP_DigestInit_ex2(ctx, md5Md(), nullptr) != 1 || EVP_DigestUpdate(ctx, ptr(data), data.size()) != 1 ||
      EVP_DigestFinal_ex(ctx, out.data(), &length) != 1 || length != out.size())
    fatal("MD5");
  return out;
}

}  // namespace qx::crypto
