#include "platform/crypto/Crypto.hpp"

#include <algorithm>
#include <cstdlib>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "platform/crypto/OpenSslCommon.hpp"

namespace qx::crypto {
namespace {

using openssl::fatal;
using openssl::ptr;

// Queue threads can still be running when the process exits (a queue released on its own thread
// detaches). OpenSSL's exit-time cleanup would free state those threads may still use, so the
// library is kept alive until the process is gone.
[[maybe_unused]] const bool openSslKeptAlive = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

// Fetched once: fetching by name on every call costs more than hashing a small buffer.
const EVP_MD* sha256Md() {
  static EVP_MD* md = [] {
    EVP_MD* m = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (m == nullptr) fatal("fetching SHA256");
    return m;
  }();
  return md;
}

EVP_MAC_CTX* hmacContext() {
  thread_local const openssl::MacCtx ctx = openssl::newHmacContext("SHA256");
  return ctx.get();
}

}  // namespace

Digest sha256(View data) { return sha256({data}); }

Digest sha256(std::initializer_list<View> parts) {
  EVP_MD_CTX* ctx = openssl::threadDigestContext();
  if (EVP_DigestInit_ex2(ctx, sha256Md(), nullptr) != 1) fatal("SHA-256 init");
  for (View part : parts) {
    if (EVP_DigestUpdate(ctx, ptr(part), part.size()) != 1) fatal("SHA-256 update");
  }
  Digest out{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx, out.data(), &length) != 1 || length != out.size()) {
    fatal("SHA-256 final");
  }
  return out;
}

Digest hmacSha256(View key, View data) { return hmacSha256(key, {data}); }

Digest hmacSha256(View key, std::initializer_list<View> parts) {
  EVP_MAC_CTX* ctx = hmacContext();
  if (EVP_MAC_init(ctx, ptr(key), key.size(), nullptr) != 1) fatal("HMAC init");
  for (View part : parts) {
    if (EVP_MAC_update(ctx, ptr(part), part.size()) != 1) fatal("HMAC update");
  }
  Digest out{};
  std::size_t length = 0;
  if (EVP_MAC_final(ctx, out.data(), &length, out.size()) != 1 || length != out.size()) {
    fatal("HMAC final");
  }
  return out;
}

std::vector<Digest> noiseHkdf(View chainingKey, View input, int count) {
  if (count < 1 || count > 255) std::abort();  // a programming fault, never peer input
  Digest temp = hmacSha256(chainingKey, input);
  std::vector<Digest> outputs;
  outputs.reserve(static_cast<std::size_t>(count));
  for (int i = 1; i <= count; ++i) {
    const std::uint8_t counter = static_cast<std::uint8_t>(i);
    if (i == 1) {
      outputs.push_back(hmacSha256(temp, View(&counter, 1)));
    } else {
      outputs.push_back(hmacSha256(temp, {View(outputs.back()), View(&counter, 1)}));
    }
  }
  cleanse(temp.data(), temp.size());
  return outputs;
}

void randomBytes(std::span<std::uint8_t> out) {
  // RAND_bytes takes an int length; fill in chunks so any size works.
  while (!out.empty()) {
    const std::size_t chunk = std::min<std::size_t>(out.size(), 1u << 20);
    if (RAND_bytes(out.data(), static_cast<int>(chunk)) != 1) fatal("the secure random source");
    out = out.subspan(chunk);
  }
}

Bytes randomBytes(std::size_t count) {
  Bytes out(count);
  randomBytes(std::span<std::uint8_t>(out));
  return out;
}

bool constantTimeEqual(View a, View b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void cleanse(void* data, std::size_t size) {
  if (data != nullptr && size != 0) OPENSSL_cleanse(data, size);
}

}  // namespace qx::crypto
