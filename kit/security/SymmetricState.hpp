#pragma once
// The Noise symmetric state (chaining key, handshake hash, cipher key and its nonce) with the
// operations of the Noise framework's SymmetricState and CipherState, on SHA-256 and
// ChaCha20-Poly1305.
#include <array>
#include <cstdint>
#include <expected>
#include <string_view>
#include <utility>

#include "kit/protocol/Bytes.hpp"
#include "kit/protocol/QXError.hpp"

namespace qx {

class SymmetricState {
 public:
  using Key = std::array<std::uint8_t, 32>;

  // h = ck = the name zero-padded to 32 bytes, or SHA-256 of it when longer; no key yet.
  explicit SymmetricState(std::string_view protocolName);
  SymmetricState(const SymmetricState&) = default;
  SymmetricState& operator=(const SymmetricState&) = default;
  SymmetricState(SymmetricState&&) = default;
  SymmetricState& operator=(SymmetricState&&) = default;
  ~SymmetricState();

  void mixHash(ByteView data);
  void mixKey(ByteView input);
  void mixKeyAndHash(ByteView input);
  // Without a key: mixes the plaintext into h and returns it. With one: ciphertext || tag under
  // the nonce 0^4 || n (LE) and AD h, then n += 1 and h mixes the result.
  Bytes encryptAndHash(ByteView plaintext);
  // The reverse; a failure to verify (or fewer than 16 bytes) is authenticationFailed and leaves
  // the state unchanged.
  std::expected<Bytes, QXError> decryptAndHash(ByteView data);
  // (k1, k2) = HKDF(ck, empty, 2).
  std::pair<Key, Key> split() const;

  const Key& handshakeHash() const { return h_; }
  const Key& chainingKey() const { return ck_; }
  bool hasKey() const { return hasKey_; }
  std::uint64_t nonce() const { return n_; }

 private:
  Key ck_{};
  Key h_{};
  Key k_{};
  bool hasKey_ = false;
  std::uint64_t n_ = 0;
};

}  // namespace qx
