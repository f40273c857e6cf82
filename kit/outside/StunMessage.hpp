#pragma once
// STUN messages (RFC 5389) with the TURN methods and attributes (RFC 5766): a strict parser,
// an encoder with MESSAGE-INTEGRITY and FINGERPRINT, the XOR address codec and the long-term
// credential key. Plain values; every function is pure apart from fresh transaction IDs.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kit/outside/InlineBytes.hpp"
#include "kit/protocol/Bytes.hpp"
#include "kit/protocol/Enum.hpp"
#include "kit/protocol/PeerAddress.hpp"
#include "kit/protocol/QXError.hpp"

namespace qx {

class StunMessage {
 public:
  // Raw values are the 12-bit method codes.
  enum class Method : std::uint16_t {
    binding = 0x001,
    allocate = 0x003,
    refresh = 0x004,
    send = 0x006,
    data = 0x007,
    createPermission = 0x008,
    channelBind = 0x009,
  };
  // Raw value is the 2-bit class C1C0.
  enum class Class : std::uint8_t { request, indication, success, error };

  struct Attribute {
    std::uint16_t type = 0;
    InlineBytes value;
    friend bool operator==(const Attribute&, const Attribute&) = default;
  };

  // The attribute types this system writes or reads.
  struct Type {
    static constexpr std::uint16_t username = 0x0006;
    static constexpr std::uint16_t messageIntegrity = 0x0008;
    static constexpr std::uint16_t errorCode = 0x0009;
    static constexpr std::uint16_t channelNumber = 0x000C;
    static constexpr std::uint16_t lifetime = 0x000D;
    static constexpr std::uint16_t xorPeerAddress = 0x0012;
    static constexpr std::uint16_t data = 0x0013;
    static constexpr std::uint16_t realm = 0x0014;
    static constexpr std::uint16_t nonce = 0x0015;
    static constexpr std::uint16_t xorRelayedAddress = 0x0016;
    static constexpr std::uint16_t requestedTransport = 0x0019;
    static constexpr std::uint16_t xorMappedAddress = 0x0020;
    static constexpr std::uint16_t fingerprint = 0x8028;
  };

  static constexpr std::uint32_t magicCookie = 0x2112A442;
  static constexpr std::size_t headerSize = 20;
  static constexpr std::size_t transactionIDSize = 12;
  static constexpr std::uint32_t fingerprintXor = 0x5354554E;

  Method method = Method::binding;
  Class cls = Class::request;
  InlineBytes transactionID;
  std::vector<Attribute> attributes;

  static std::optional<Method> methodFromRaw(std::uint16_t code);

  // A message with a fresh random transaction ID.
  static StunMessage make(Method method, Class cls, std::vector<Attribute> attributes = {});

  // MESSAGE-INTEGRITY with key when given, then FINGERPRINT when asked. Empty bytes when an
  // attribute value or the body would not fit the 16-bit length fields.
  Bytes encode(std::optional<std::span<const std::uint8_t>> key = std::nullopt, bool fingerprint = false) const;

  // Strict: malformed for data failing looksLikeStun, an unknown method, a missing last padding
  // or a FINGERPRINT that is not last, not 4 bytes or not the CRC of what precedes it;
  // truncated for an attribute header or value cut short. Attributes after MESSAGE-INTEGRITY
  // (other than a FINGERPRINT) are checked but not kept: no integrity covers them.
  static std::expected<StunMessage, QXError> parse(std::span<const std::uint8_t> bytes);

  // The first-pass test: header shape, cookie, length a multiple of 4 and the exact size.
  static bool looksLikeStun(std::span<const std::uint8_t> bytes);

  // Lookups take the first attribute of the type.
  std::optional<std::span<const std::uint8_t>> value(std::uint16_t type) const;
  // The value decoded as UTF-8, ill-formed parts replaced by U+FFFD.
  std::optional<std::string> string(std::uint16_t type) const;
  // A big-endian 32-bit value of exactly 4 bytes.
  std::optional<std::uint32_t> uint32(std::uint16_t type) const;
  // (class & 7) × 100 + number of the first ERROR-CODE of at least 4 bytes.
  std::optional<int> errorCode() const;

  // XOR address codec: exactly 8 bytes for family 1, 20 for family 2, reserved byte ignored.
  static std::optional<PeerAddress> xorAddress(std::span<const std::uint8_t> value,
                                               std::span<const std::uint8_t> transactionID);
  static Attribute xorAddressAttribute(std::uint16_t type, const PeerAddress& address,
                                       std::span<const std::uint8_t> transactionID);

  // A copy with a fresh transaction ID; its XOR-PEER, XOR-RELAYED and XOR-MAPPED addresses are
  // re-encoded for it (values that do not decode are copied).
  StunMessage renewedTransaction() const;

  // Whether the first MESSAGE-INTEGRITY of the received bytes is the HMAC-SHA1 with key of the
  // bytes before it. Constant-time compare.
  static bool verifyIntegrity(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> key);

  // MD5(username ":" realm ":" saslPrepared(password)); username and realm as given (bytes).
  static std::array<std::uint8_t, 16> longTermKey(std::string_view username, std::string_view realm,
                                                  std::string_view password);
  // Characters commonly mapped to nothing dropped, space separators to U+0020, then NFKC.
  // Ill-formed UTF-8 becomes U+FFFD first.
  static std::string saslPrepared(std::string_view text);

  // CRC-32 (ISO-HDLC).
  static std::uint32_t crc32(std::span<const std::uint8_t> bytes);

  friend bool operator==(const StunMessage&, const StunMessage&) = default;

 private:
  static std::optional<QXError> parseInto(std::span<const std::uint8_t> bytes, StunMessage& message);
};

template <>
inline constexpr std::size_t caseCount<StunMessage::Class> = 4;

}  // namespace qx
