/*
 * Wraps X25519 key agreement: keys are generated or loaded from 32 raw bytes, the public half is
 * cached on construction, and agree combines the private key with a peer's public key. A key or
 * peer the library refuses gives nullopt, while failures to generate or export a key abort the
 * process.
 */
#include "platform/crypto/X25519.hpp"

#include <cstdio>
#include <cstdlib>

#include <openssl/evp.h>

#include "platform/crypto/Crypto.hpp"

namespace qx::crypto::x25519 {

struct PrivateKey::Handle {
  EVP_PKEY* key = nullptr;  // freed (and wiped) by the library
  ~Handle() { EVP_PKEY_free(key); }
};

namespace {

[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "qx crypto: X25519 %s failed\n", what);
  std::abort();
}

struct CtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

// Succeeds only when exactly 32 bytes were written; the caller decides what a failure means.
bool exportPublic(EVP_PKEY* key, PublicKey& out) {
  std::size_t length = out.size();
  return EVP_PKEY_get_raw_public_key(key, out.data(), &length) == 1 && length == out.size();
}

}  // namespace

PrivateKey::PrivateKey(std::shared_ptr<Handle> handle) : handle_(std::move(handle)) {
  // Uses handle_ because the parameter has already been moved from.
  if (!exportPublic(handle_->key, public_)) fatal("public key export");
}

PrivateKey PrivateKey::generate() {
  std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr));
  auto handle = std::make_shared<Handle>();
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &handle->key) != 1) {
    fatal("key generation");
  }
  return PrivateKey(std::move(handle));
}

std::optional<PrivateKey> PrivateKey::fromRaw(const std::array<std::uint8_t, 32>& raw) {
  auto handle = std::make_shared<Handle>();
  handle->key = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, raw.data(), raw.size());
  if (handle->key == nullptr) return std::nullopt;
  return PrivateKey(std::move(handle));
}

std::array<std::uint8_t, 32> PrivateKey::raw() const {
  std::array<std::uint8_t, 32> out{};
  std::size_t length = out.size();
  if (EVP_PKEY_get_raw_private_key(handle_->key, out.data(), &length) != 1 || length != out.size()) {
    fatal("private key export");
  }
  return out;
}

// Both sides reach the same secret, each from its own private key and the other's public key. Peer
// keys come from outside, so a refused one is an ordinary result here, not a fatal one.
std::optional<SharedSecret> PrivateKey::agree(const PublicKey& peer) const {
  // RFC 7748 section 5: the top bit of the u coordinate is ignored.
  PublicKey masked = peer;
  // The coordinate is little-endian, so its top bit sits in the last byte: 0x89 becomes 0x09. The
  // copy leaves the caller's key unchanged.
  masked[31] &= 0x7f;
  std::unique_ptr<EVP_PKEY, KeyFree> peerKey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, masked.data(), masked.size()));
  if (!peerKey) return std::nullopt;
  std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new(handle_->key, nullptr));
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer(ctx.get(), peerKey.get()) != 1) {
    return std::nullopt;
  }
  SharedSecret secret{};
  std::size_t length = secret.size();
  // The library refuses an all-zero result (a small-order peer key).
  if (EVP_PKEY_derive(ctx.get(), secret.data(), &length) != 1 || length != secret.size()) {
    // The buffer may hold part of a secret after a failure, so it is wiped before returning.
    cleanse(secret.data(), secret.size());
    return std::nullopt;
  }
  return secret;
}

}  // namespace qx::crypto::x25519
