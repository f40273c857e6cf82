/*
 * Seals and opens messages with ChaCha20-Poly1305 through OpenSSL's EVP interface. The constructor
 * keys two contexts; each message then sets its nonce, feeds the associated data, then the text,
 * and ends with the tag. These calls change the contexts, so one object must not be used by two
 * threads at once, and the caller must bring a new nonce for each message sealed under a key. A
 * failure in setup or in the one-shot seal aborts the process, while other failures are returned
 * to the caller.
 */
#include "platform/crypto/Aead.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <openssl/evp.h>

#include "platform/crypto/Crypto.hpp"

namespace qx::crypto {
namespace {

// Fetched on first use and kept until the process ends. Initialising a local static is
// thread-safe, so racing first calls fetch it once.
const EVP_CIPHER* chachaPoly() {
  static EVP_CIPHER* cipher = [] {
    EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
    if (c == nullptr) {
      std::fprintf(stderr, "qx crypto: fetching ChaCha20-Poly1305 failed\n");
      std::abort();
    }
    return c;
  }();
  return cipher;
}

}  // namespace

// One context per direction of use, each keyed once; per message only the nonce is set.
struct Aead::State {
  EVP_CIPHER_CTX* encrypt = nullptr;
  EVP_CIPHER_CTX* decrypt = nullptr;
  ~State() {
    EVP_CIPHER_CTX_free(encrypt);
    EVP_CIPHER_CTX_free(decrypt);
  }
};

Aead::Aead(const Key& key) : state_(std::make_unique<State>()) {
  state_->encrypt = EVP_CIPHER_CTX_new();
  state_->decrypt = EVP_CIPHER_CTX_new();
  // Cipher and key are set here with a null nonce; seal() and open() later pass just the nonce,
  // which keeps the key in place.
  if (state_->encrypt == nullptr || state_->decrypt == nullptr ||
      EVP_EncryptInit_ex2(state_->encrypt, chachaPoly(), key.data(), nullptr, nullptr) != 1 ||
      EVP_DecryptInit_ex2(state_->decrypt, chachaPoly(), key.data(), nullptr, nullptr) != 1) {
    std::fprintf(stderr, "qx crypto: setting up ChaCha20-Poly1305 failed\n");
    std::abort();
  }
}

// Defaulted here because unique_ptr needs the complete State to delete it. A moved-from object
// holds null, which seal() and open() answer with false.
Aead::~Aead() = default;
Aead::Aead(Aead&&) noexcept = default;
Aead& Aead::operator=(Aead&&) noexcept = default;

bool Aead::seal(const Nonce& nonce, std::span<const std::uint8_t> ad,
                std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out) {
  if (!state_ || out.size() != plaintext.size() + tagLength) return false;
  EVP_CIPHER_CTX* ctx = state_->encrypt;
  int length = 0;
  if (EVP_EncryptInit_ex2(ctx, nullptr, nullptr, nonce.data(), nullptr) != 1) return false;
  // A null output marks the input as associated data, which has to go in before the text.
  if (!ad.empty() &&
      EVP_EncryptUpdate(ctx, nullptr, &length, ad.data(), static_cast<int>(ad.size())) != 1) {
    return false;
  }
  if (!plaintext.empty() &&
      EVP_EncryptUpdate(ctx, out.data(), &length, plaintext.data(),
                        static_cast<int>(plaintext.size())) != 1) {
    return false;
  }
  int finalLength = 0;
  // Adds no bytes for this cipher, but the tag can be fetched only after it.
  if (EVP_EncryptFinal_ex(ctx, out.data() + plaintext.size(), &finalLength) != 1) return false;
  return EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(tagLength),
                             out.data() + plaintext.size()) == 1;
}

bool Aead::open(const Nonce& nonce, std::span<const std::uint8_t> ad,
                std::span<const std::uint8_t> sealed, std::span<std::uint8_t> out) {
  // The length test comes before the subtraction, which would wrap for short input. 20 sealed
  // bytes need an out of 4.
  if (!state_ || sealed.size() < tagLength || out.size() != sealed.size() - tagLength) return false;
  EVP_CIPHER_CTX* ctx = state_->decrypt;
  const std::size_t textLength = sealed.size() - tagLength;
  // Copy the tag first: out may alias sealed.
  std::array<std::uint8_t, tagLength> tag{};
  std::copy(sealed.begin() + static_cast<std::ptrdiff_t>(textLength), sealed.end(), tag.begin());
  int length = 0;
  bool ok = EVP_DecryptInit_ex2(ctx, nullptr, nullptr, nonce.data(), nullptr) == 1;
  if (ok && !ad.empty()) {
    ok = EVP_DecryptUpdate(ctx, nullptr, &length, ad.data(), static_cast<int>(ad.size())) == 1;
  }
  // Decrypted bytes reach out before the tag is checked, so they mean nothing until the final call
  // succeeds.
  if (ok && textLength != 0) {
    ok = EVP_DecryptUpdate(ctx, out.data(), &length, sealed.data(),
                           static_cast<int>(textLength)) == 1;
  }
  if (ok) {
    ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(tagLength), tag.data()) == 1;
  }
  int finalLength = 0;
  // The library checks the tag; never compare tags here.
  if (ok) ok = EVP_DecryptFinal_ex(ctx, out.data() + textLength, &finalLength) == 1;
  // When out aliases sealed, this wipes the ciphertext too.
  if (!ok && !out.empty()) cleanse(out.data(), out.size());
  return ok;
}

std::vector<std::uint8_t> Aead::seal(const Key& key, const Nonce& nonce,
                                     std::span<const std::uint8_t> ad,
                                     std::span<const std::uint8_t> plaintext) {
  Aead aead(key);
  std::vector<std::uint8_t> out(plaintext.size() + tagLength);
  if (!aead.seal(nonce, ad, plaintext, out)) {
    std::fprintf(stderr, "qx crypto: ChaCha20-Poly1305 seal failed\n");
    std::abort();
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> Aead::open(const Key& key, const Nonce& nonce,
                                                    std::span<const std::uint8_t> ad,
                                                    std::span<const std::uint8_t> sealed) {
  // Must precede the subtraction that sizes the vector.
  if (sealed.size() < tagLength) return std::nullopt;
  Aead aead(key);
  std::vector<std::uint8_t> out(sealed.size() - tagLength);
  if (!aead.open(nonce, ad, sealed, out)) return std::nullopt;
  return out;
}

}  // namespace qx::crypto
