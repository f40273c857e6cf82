/*
 * Seals outgoing packets and opens incoming ones for a single session. seal() draws the next
 * counter, writes the clear header and the body into one buffer and encrypts the body in place.
 * open() parses the header, asks the replay window, decrypts, decodes, and only then records the
 * counter.
 */
#include "kit/security/SecureChannel.hpp"

#include <limits>
#include <variant>

#include "kit/protocol/State.hpp"
#include "kit/protocol/Wire.hpp"

namespace qx {
namespace {

// Direction 1 with counter 3 gives 01 00 00 00 03 and seven zero bytes. ChaCha20-Poly1305 must not
// see the same nonce twice under one key.
crypto::Aead::Nonce sealedNonce(std::uint32_t direction, std::uint64_t counter) {
  crypto::Aead::Nonce nonce{};
  for (int i = 0; i < 4; ++i) nonce[i] = static_cast<std::uint8_t>(direction >> (8 * i));
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
  return nonce;
}

}  // namespace

SecureChannel::SecureChannel(const Key& sendKey, const Key& receiveKey, std::uint32_t sendDirection,
                             std::uint32_t sessionID)
    : send_(sendKey), receive_(receiveKey), sendDirection_(sendDirection), sessionID_(sessionID) {}

std::expected<Bytes, QXError> SecureChannel::seal(const Packet& packet) {
  const std::size_t kind = packet.index();
  if (kind <= 1) return std::unexpected(QXError::notSealable());
  if (sendCounter_ == std::numeric_limits<std::uint64_t>::max()) return std::unexpected(QXError::replay());
  // Incrementing first makes 1 the first counter on the wire; the receiver's window refuses 0.
  const std::uint64_t counter = ++sendCounter_;

  // Room for the whole datagram at once: a video fragment carries up to a datagram's payload.
  std::size_t expected = 64;
  if (const auto* fragment = std::get_if<VideoFragment>(&packet)) expected += fragment->payload.size();
  Bytes out;
  out.reserve(sealedHeaderLength + expected + tagLength);
  Wire::putU8(out, QX::version);
  Wire::putU8(out, static_cast<std::uint8_t>(kind + 1));
  Wire::putU32(out, sessionID_);
  Wire::putU64(out, counter);
  Wire::encodeBody(packet, out);
  const std::size_t bodyLength = out.size() - sealedHeaderLength;
  out.resize(out.size() + tagLength);
  // Take the span only after the resize, which may move the buffer. Input and output start at the
  // same byte, and the output runs 16 bytes longer to hold the tag.
  const std::span<std::uint8_t> all(out);
  if (!send_.seal(sealedNonce(sendDirection_, counter), all.first(sealedHeaderLength),
                  all.subspan(sealedHeaderLength, bodyLength), all.subspan(sealedHeaderLength))) {
    return std::unexpected(QXError::authenticationFailed());
  }
  return out;
}

std::expected<Packet, QXError> SecureChannel::open(ByteView datagram) {
  WireReader header(datagram);
  auto version = header.readU8();
  if (!version) return std::unexpected(QXError::truncated());
  if (*version != QX::version) return std::unexpected(QXError::versionMismatch(*version));
  auto type = header.readU8();
  if (!type) return std::unexpected(QXError::truncated());
  const std::uint8_t kind = Wire::kind(*type);
  if (kind == Wire::noKind || kind <= 1) return std::unexpected(QXError::unknownType(*type));
  if (!header.readU32()) return std::unexpected(QXError::truncated());
  auto counter = header.readU64();
  if (!counter) return std::unexpected(QXError::truncated());
  if (!window_.check(*counter)) return std::unexpected(QXError::replay());

  // The reads above consumed 1 + 1 + 4 + 8 = 14 bytes, so this offset is in range; the size check
  // below keeps the subtraction from wrapping.
  const ByteView sealed = datagram.subspan(sealedHeaderLength);
  if (sealed.size() < tagLength) return std::unexpected(QXError::authenticationFailed());
  Bytes plain(sealed.size() - tagLength);
  // The peer seals with the opposite direction: 1 if this side sends with 0.
  if (!receive_.open(sealedNonce(1 - sendDirection_, *counter), datagram.first(sealedHeaderLength), sealed, plain)) {
    return std::unexpected(QXError::authenticationFailed());
  }
  WireReader body(plain);
  auto packet = Wire::decodeBody(kind, body);
  if (!packet) return std::unexpected(packet.error());
  if (!body.atEnd()) return std::unexpected(QXError::malformed());

  window_.accept(*counter);
  // This is the latest packet opened, not the highest: after 5, 3, 4, 1 it is 1 while
  // window_.highest is 5.
  lastCounter_ = *counter;
  return packet;
}

}  // namespace qx
