#pragma once
// ChaCha20-Poly1305 (RFC 8439): 32-byte key, 12-byte nonce, 16-byte tag.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace qx::crypto {

class Aead {
 public:
  static constexpr std::size_t keyLength = 32;
  static constexpr std::size_t nonceLength = 12;
  static constexpr std::size_t tagLength = 16;
  using Key = std::array<std::uint8_t, keyLength>;
  using Nonce = std::array<std::uint8_t, nonceLength>;

  // A context bound to one key, set up once and reused for every message under that key.
  explicit Aead(const Key& key);
  ~Aead();
  Aead(Aead&&) noexcept;
  Aead& operator=(Aead&&) noexcept;
  Aead(const Aead&) = delete;
  Aead& operator=(const Aead&) = delete;

  // Writes ciphertext followed by the tag into out, which must hold plaintext.size() + tagLength
  // bytes (it may alias plaintext exactly). False only if the library fails.
  bool seal(const Nonce& nonce, std::span<const std::uint8_t> ad,
            std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out);
  // Opens ciphertext || tag into out (sealed.size() - tagLength bytes, may alias exactly).
  // False when sealed is shorter than the tag or the tag does not verify; out is then wiped.
  bool open(const Nonce& nonce, std::span<const std::uint8_t> ad,
            std::span<const std::uint8_t> sealed, std::span<std::uint8_t> out);

  // One-shot forms.
  static std::vector<std::uint8_t> seal(const Key& key, const Nonce& nonce,
                                        std::span<const std::uint8_t> ad,
                                        std::span<const std::uint8_t> plaintext);
  static std::optional<std::vector<std::uint8_t>> open(const Key& key, const Nonce& nonce,
                                                       std::span<const std::uint8_t> ad,
                                                       std::span<const std::uint8_t> sealed);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qx::crypto
