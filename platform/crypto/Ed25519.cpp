/*
 * Wraps OpenSSL's Ed25519 keys: a private key is generated or rebuilt from its seed, and both ways
 * end in the constructor, which derives and caches the public key. Signing reports failure as
 * nullopt, and verify turns both bad input and library errors into false. Failures in key
 * generation or export abort the process.
 */
#include "platform/crypto/Ed25519.hpp"

#include <cstdio>
#include <cstdlib>

#include <openssl/evp.h>

#include "platform/crypto/Crypto.hpp"

namespace qx::crypto::ed25519 {

struct PrivateKey::Handle {
  EVP_PKEY* key = nullptr;  // freed (and wiped) by the library
  ~Handle() { EVP_PKEY_free(key); }
};

namespace {

[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "qx crypto: Ed25519 %s failed\n", what);
  std::abort();
}

struct CtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

const unsigned char* ptr(std::span<const std::uint8_t> v) {
  static const unsigned char empty = 0;
  return v.empty() ? &empty : v.data();
}

}  // namespace

// Reads through handle_, since the parameter is null once moved from.
PrivateKey::PrivateKey(std::shared_ptr<Handle> handle) : handle_(std::move(handle)) {
  std::size_t length = public_.size();
  // length goes in as the buffer size and comes back as the bytes written, hence the second check.
  if (EVP_PKEY_get_raw_public_key(handle_->key, public_.data(), &length) != 1 ||
      length != public_.size()) {
    fatal("public key export");
  }
}

PrivateKey PrivateKey::generate() {
  std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
  auto handle = std::make_shared<Handle>();
  // Keygen allocates the key because handle->key starts out null; the Handle then owns it.
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &handle->key) != 1) {
    fatal("key generation");
  }
  return PrivateKey(std::move(handle));
}

// The same seed gives the same key pair each time, so a stored seed is enough to restore the key.
std::optional<PrivateKey> PrivateKey::fromSeed(const Seed& seed) {
  auto handle = std::make_shared<Handle>();
  handle->key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
  if (handle->key == nullptr) return std::nullopt;
  return PrivateKey(std::move(handle));
}

Seed PrivateKey::seed() const {
  Seed out{};
  std::size_t length = out.size();
  if (EVP_PKEY_get_raw_private_key(handle_->key, out.data(), &length) != 1 || length != out.size()) {
    fatal("seed export");
  }
  return out;
}

std::optional<Signature> PrivateKey::sign(std::span<const std::uint8_t> message) const {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // No digest is named because Ed25519 does its own hashing, and the library refuses one given
  // here. The message must also go in whole, through the one-shot EVP_DigestSign rather than
  // update calls.
  if (!ctx || EVP_DigestSignInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, handle_->key,
                                    nullptr) != 1) {
    return std::nullopt;
  }
  Signature signature{};
  std::size_t length = signature.size();
  if (EVP_DigestSign(ctx.get(), signature.data(), &length, ptr(message), message.size()) != 1 ||
      length != signature.size()) {
    return std::nullopt;
  }
  return signature;
}

bool verify(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> message,
            std::span<const std::uint8_t> signature) {
  // The sizes are checked first, so the key and signature pointers below are never those of empty
  // spans; only the message needs ptr.
  if (publicKey.size() != 32 || signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, KeyFree> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, key.get(),
                                      nullptr) != 1) {
    return false;
  }
  // A mismatch gives 0 and an error may give a negative value, so only 1 counts as valid.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), ptr(message),
                          message.size()) == 1;
}

}  // namespace qx::crypto::ed25519
