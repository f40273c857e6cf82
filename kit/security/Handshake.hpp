#pragma once
// One attempt of the two-message handshake Noise_NNpsk0_25519_ChaChaPoly_SHA256: the controller
// initiates (psk, e), the host responds (e, ee). Every call is transactional: a failed call
// leaves the object exactly as it was, so a forged reply does not spoil the genuine one.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "kit/protocol/Bytes.hpp"
#include "kit/protocol/QXError.hpp"
#include "kit/security/SymmetricState.hpp"
#include "platform/crypto/X25519.hpp"

namespace qx {

class SecureChannel;

class Handshake {
 public:
  enum class Role : std::uint8_t { initiator, responder };
  using Key = std::array<std::uint8_t, 32>;
  // Supplies the ephemeral key; tests inject fixed keys, everyone else takes the default.
  using EphemeralSource = std::function<crypto::x25519::PrivateKey()>;

  static constexpr std::string_view protocolName = "Noise_NNpsk0_25519_ChaChaPoly_SHA256";
  static constexpr std::size_t minMessageLength = 48;  // key + tag of an empty payload
  static constexpr std::size_t maxMessageLength = 512;  // the hello's noise field
  static constexpr std::size_t maxPayload = maxMessageLength - minMessageLength;  // 464

  // invalidKey unless psk is exactly 32 bytes.
  static std::expected<Handshake, QXError> make(Role role, ByteView psk, ByteView prologue,
                                                EphemeralSource ephemeral = {});

  Handshake(Handshake&&) noexcept = default;
  Handshake& operator=(Handshake&&) noexcept = default;
  Handshake(const Handshake&) = delete;
  Handshake& operator=(const Handshake&) = delete;
  ~Handshake();

  std::expected<Bytes, QXError> writeMessage(ByteView payload);
  std::expected<Bytes, QXError> readMessage(ByteView message);

  // The channel of the session; handshakeOrder before both messages are through.
  std::expected<SecureChannel, QXError> split(std::uint32_t sessionID) const;
  // (k1, k2): the initiator sends with k1, the responder with k2.
  std::expected<std::pair<Key, Key>, QXError> splitKeys() const;

  bool isComplete() const { return step_ == 2; }
  int step() const { return step_; }
  Role role() const { return role_; }
  const Key& handshakeHash() const { return state_.handshakeHash(); }

  // "QX remote" || version || mode byte || the rest, with no length prefixes.
  static Bytes sessionPrologue(ByteView deviceID);
  static Bytes pairingPrologue(std::string_view macID);

 private:
  Handshake(Role role, const Key& psk, ByteView prologue, EphemeralSource ephemeral);

  Role role_;
  SymmetricState state_;
  Key psk_{};
  std::optional<crypto::x25519::PrivateKey> e_;
  std::optional<crypto::x25519::PublicKey> re_;
  int step_ = 0;
  EphemeralSource ephemeral_;
};

}  // namespace qx
