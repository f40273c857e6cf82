#include "platform/crypto/LegacyDigest.hpp"

#include <cstdio>
#include <cstdlib>

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace qx::crypto {
namespace {

[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "qx crypto: %s failed\n", what);
  std::abort();
}

}  // namespace

Sha1Mac hmacSha1(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  Sha1Mac out{};
  unsigned int length = 0;
  static const std::uint8_t empty = 0;
  const std::uint8_t* keyBytes = key.empty() ? &empty : key.data();
  const std::uint8_t* dataBytes = data.empty() ? &empty : data.data();
  if (HMAC(EVP_sha1(), keyBytes, static_cast<int>(key.size()), dataBytes, data.size(), out.data(), &length) ==
          nullptr ||
      length != out.size())
    fatal("HMAC-SHA1");
  return out;
}

Md5Digest md5(std::span<const std::uint8_t> data) {
  Md5Digest out{};
  unsigned int length = 0;
  static const std::uint8_t empty = 0;
  if (EVP_Digest(data.empty() ? &empty : data.data(), data.size(), out.data(), &length, EVP_md5(), nullptr) != 1 ||
      length != out.size())
    fatal("MD5");
  return out;
}

}  // namespace qx::crypto
