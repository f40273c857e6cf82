#pragma once
// X25519 key agreement (RFC 7748).
#include <array>
#include <cstdint>
#include <memory>
#include <optional>

namespace qx::crypto::x25519 {

using PublicKey = std::array<std::uint8_t, 32>;
using SharedSecret = std::array<std::uint8_t, 32>;

// An X25519 private key. Copies share one immutable key object.
class PrivateKey {
 public:
  // A fresh key from the secure random source.
  static PrivateKey generate();
  // A key from its 32 raw bytes (clamped as RFC 7748 says); absent only if the library fails.
  static std::optional<PrivateKey> fromRaw(const std::array<std::uint8_t, 32>& raw);

  const PublicKey& publicKey() const { return public_; }
  std::array<std::uint8_t, 32> raw() const;

  // The shared secret with a peer's raw public key; absent when the library refuses the
  // agreement (an all-zero result, as a small-order peer key gives).
  std::optional<SharedSecret> agree(const PublicKey& peer) const;

  struct Handle;

 private:
  explicit PrivateKey(std::shared_ptr<Handle> handle);
  std::shared_ptr<Handle> handle_;
  PublicKey public_{};
};

}  // namespace qx::crypto::x25519
