#pragma once
// Ed25519 signatures (RFC 8032).
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace qx::crypto::ed25519 {

using Seed = std::array<std::uint8_t, 32>;
using PublicKey = std::array<std::uint8_t, 32>;
using Signature = std::array<std::uint8_t, 64>;

// An Ed25519 signing key, kept by the library; its stored form is the 32-byte seed.
class PrivateKey {
 public:
  static PrivateKey generate();
  static std::optional<PrivateKey> fromSeed(const Seed& seed);

  // The seed; the caller must wipe it after use.
  Seed seed() const;
  const PublicKey& publicKey() const { return public_; }
  // Absent only if the library fails.
  std::optional<Signature> sign(std::span<const std::uint8_t> message) const;

  struct Handle;

 private:
  explicit PrivateKey(std::shared_ptr<Handle> handle);
  std::shared_ptr<Handle> handle_;
  PublicKey public_{};
};

// False for an unusable public key, a signature of the wrong length or one that does not verify.
bool verify(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> message,
            std::span<const std::uint8_t> signature);

}  // namespace qx::crypto::ed25519
