#pragma once
// The sealed form of every packet after the handshake: a clear 14-byte header (version, type,
// session id LE, counter LE) used as associated data, then the packet body under
// ChaCha20-Poly1305 with the nonce direction (LE32) || counter (LE64). One per session.
#include <array>
#include <cstdint>
#include <expected>

#include "kit/protocol/Bytes.hpp"
#include "kit/protocol/Packet.hpp"
#include "kit/protocol/QXError.hpp"
#include "kit/security/ReplayWindow.hpp"
#include "platform/crypto/Aead.hpp"

namespace qx {

class SecureChannel {
 public:
  using Key = std::array<std::uint8_t, 32>;
  static constexpr std::size_t sealedHeaderLength = 14;
  static constexpr std::size_t tagLength = 16;
  static constexpr std::size_t overhead = sealedHeaderLength + tagLength;

  // sendDirection: 0 on the initiator, 1 on the responder. Counters start at 0 and the window
  // empty. Handshake::split builds this.
  SecureChannel(const Key& sendKey, const Key& receiveKey, std::uint32_t sendDirection, std::uint32_t sessionID);

  SecureChannel(SecureChannel&&) noexcept = default;
  SecureChannel& operator=(SecureChannel&&) noexcept = default;
  SecureChannel(const SecureChannel&) = delete;
  SecureChannel& operator=(const SecureChannel&) = delete;

  // notSealable for a hello or hello-reply (nothing used up); replay once the counter space is
  // spent. The counter is taken before anything else can fail and is never reused.
  std::expected<Bytes, QXError> seal(const Packet& packet);

  // Checks in a fixed order, each failure leaving the channel unchanged: truncated header,
  // versionMismatch, unknownType, replay (pre-check), authenticationFailed, the body decoder's
  // error, malformed for bytes left over. Only a packet that passed all of them moves the window.
  //
  // The session id in the header is not compared: the caller found this channel by that id, and
  // the id is covered by the tag as part of the associated data.
  std::expected<Packet, QXError> open(ByteView datagram);

  std::uint32_t sessionID() const { return sessionID_; }
  std::uint32_t sendDirection() const { return sendDirection_; }
  std::uint64_t sendCounter() const { return sendCounter_; }
  std::uint64_t lastCounter() const { return lastCounter_; }
  const ReplayWindow& window() const { return window_; }

  // Tests only: the counter space runs out after 2^64 - 1 packets, far beyond any test.
  void setSendCounterForTesting(std::uint64_t counter) { sendCounter_ = counter; }

 private:
  crypto::Aead send_;
  crypto::Aead receive_;
  std::uint32_t sendDirection_;
  std::uint32_t sessionID_;
  std::uint64_t sendCounter_ = 0;
  std::uint64_t lastCounter_ = 0;
  ReplayWindow window_;
};

}  // namespace qx
