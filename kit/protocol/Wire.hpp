#pragma once
// The byte form of packets: plain encode and decode, the bodies, the data and control bodies,
// and the session-id peek. Integers are little-endian; decoders are strict and report the first
// problem met front to back; encoders cut over-long values to their field's limit.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>

#include "kit/protocol/Bytes.hpp"
#include "kit/protocol/ControlMessage.hpp"
#include "kit/protocol/Packet.hpp"
#include "kit/protocol/QXError.hpp"

namespace qx {

// A read position over borrowed datagram bytes; every read goes through take() and never moves
// the position on failure.
class WireReader {
 public:
  explicit WireReader(ByteView bytes) : bytes_(bytes) {}

  std::expected<ByteView, QXError> take(std::size_t n) {
    if (n > remaining()) return std::unexpected(QXError::truncated());
    ByteView out = bytes_.subspan(position_, n);
    position_ += n;
    return out;
  }
  std::expected<std::uint8_t, QXError> readU8() { return read<std::uint8_t>(); }
  std::expected<std::uint16_t, QXError> readU16() { return read<std::uint16_t>(); }
  std::expected<std::uint32_t, QXError> readU32() { return read<std::uint32_t>(); }
  std::expected<std::uint64_t, QXError> readU64() { return read<std::uint64_t>(); }
  // Every byte left, possibly none.
  ByteView rest() {
    ByteView out = bytes_.subspan(position_);
    position_ = bytes_.size();
    return out;
  }

  std::size_t position() const { return position_; }
  std::size_t remaining() const { return bytes_.size() - position_; }
  bool atEnd() const { return position_ == bytes_.size(); }

 private:
  template <class T>
  std::expected<T, QXError> read() {
    if (sizeof(T) > remaining()) return std::unexpected(QXError::truncated());
    T v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>(v | static_cast<T>(bytes_[position_ + i]) << (8 * i));
    position_ += sizeof(T);
    return v;
  }

  ByteView bytes_;
  std::size_t position_ = 0;
};

namespace Wire {

inline constexpr std::size_t deviceIDLimit = 32;
inline constexpr std::size_t deviceIDEncodeLimit = 255;
inline constexpr std::size_t noiseMin = 48;
inline constexpr std::size_t noiseMax = 512;
inline constexpr std::size_t videoPayloadLimit = 1100;
inline constexpr std::size_t fragmentCountLimit = 4096;
inline constexpr std::size_t grantMin = 64;
inline constexpr std::size_t grantMax = 128;
inline constexpr std::size_t maxEvents = 64;
inline constexpr std::size_t maxTextBytes = 1024;
inline constexpr std::size_t maxShortcutBytes = 16;
inline constexpr std::size_t maxNackIndices = 256;
inline constexpr std::size_t maxDisplays = 8;
inline constexpr std::size_t maxDisplayNameBytes = 64;
inline constexpr std::size_t maxClipBytes = 1000;
inline constexpr std::size_t resumeSecretBytes = 32;
inline constexpr std::size_t eventHeaderBytes = 21;     // seq, motion, tag
inline constexpr std::size_t dataBodyHeaderBytes = 21;  // ack, motion, count
inline constexpr std::uint8_t noKind = 10;

// Writer primitives.
void putU8(Bytes& out, std::uint8_t v);
void putU16(Bytes& out, std::uint16_t v);
void putU32(Bytes& out, std::uint32_t v);
void putU64(Bytes& out, std::uint64_t v);
void putMotion(Bytes& out, const MotionTotals& m);
// A 16-bit length, then the bytes; longer values are cut to their first 65535 bytes.
void putShortBytes(Bytes& out, ByteView bytes);

// Plain form: version, type byte, body.
Bytes encode(const Packet& packet);
std::expected<Packet, QXError> decode(ByteView datagram);

// The body alone (what follows the type byte), as sealing needs it.
void encodeBody(const Packet& packet, Bytes& out);
void encodeBody(const DataBody& body, Bytes& out);
// Reads the body of the packet at case position `kind` (0–9). Bytes left after it are the
// caller's to refuse.
std::expected<Packet, QXError> decodeBody(std::uint8_t kind, WireReader& reader);
std::expected<DataBody, QXError> decodeDataBody(WireReader& reader);

// Case position of a type byte: type − 1 for 1–10, noKind for every other byte.
constexpr std::uint8_t kind(std::uint8_t type) {
  return type >= 1 && type <= 10 ? static_cast<std::uint8_t>(type - 1) : noKind;
}

// The session id of a sealed datagram, read before it is opened: none for 13 bytes or fewer or
// a type byte outside 3–10.
std::optional<std::uint32_t> sessionID(ByteView datagram);

void encodeEvent(const SequencedEvent& event, Bytes& out);
std::expected<SequencedEvent, QXError> decodeEvent(WireReader& reader);
// Bytes encodeEvent writes for this event, computed without encoding.
std::size_t encodedSize(const SequencedEvent& event);

void encodeControl(const ControlMessage& message, Bytes& out);
std::expected<ControlMessage, QXError> decodeControl(WireReader& reader);

}  // namespace Wire
}  // namespace qx
