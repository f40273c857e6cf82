/*
 * Encodes, parses and authenticates STUN messages held as plain values. encode sizes its buffer
 * first, writes header and attributes, then appends the HMAC and last the CRC, since each covers
 * what precedes it. parse screens the bytes with looksLikeStun and walks the attributes in one
 * pass, checking the CRC but not the HMAC. Authentication is a separate call, verifyIntegrity, on
 * the same raw bytes. The address codec masks with the cookie and, for IPv6, the transaction ID,
 * so renewing a transaction means decoding and encoding again.
 */
#include "kit/outside/StunMessage.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "kit/protocol/Hex.hpp"
#include "kit/protocol/Text.hpp"
#include "platform/crypto/Crypto.hpp"
#include "platform/crypto/LegacyDigest.hpp"

namespace qx {
namespace {

// The magic cookie in wire order, so it can be compared and XORed byte by byte on either
// endianness.
constexpr std::array<std::uint8_t, 4> cookieBytes{0x21, 0x12, 0xA4, 0x42};

// memcpy allows any alignment. There is no bounds check: the caller must know that at + 2 lies
// within b.
std::uint16_t read16(std::span<const std::uint8_t> b, std::size_t at) {
  std::uint16_t value;
  std::memcpy(&value, b.data() + at, 2);
  if constexpr (std::endian::native == std::endian::little) value = std::byteswap(value);
  return value;
}

void put16(Bytes& out, std::size_t at, std::size_t value) {
  out[at] = static_cast<std::uint8_t>(value >> 8);
  out[at + 1] = static_cast<std::uint8_t>(value);
}

void storeBig32(std::uint8_t* at, std::uint32_t value) {
  if constexpr (std::endian::native == std::endian::little) value = std::byteswap(value);
  std::memcpy(at, &value, 4);
}

void storeBig64(std::uint8_t* at, std::uint64_t value) {
  if constexpr (std::endian::native == std::endian::little) value = std::byteswap(value);
  std::memcpy(at, &value, 8);
}

// Bytes needed to reach a multiple of four. Length 5 gives 4 - 1 = 3; length 8 gives 4 - 0, which
// the outer mask turns into 0.
constexpr std::size_t padding(std::size_t length) { return (4 - (length & 3)) & 3; }

// Slicing by sixteen: table[k][b] is the CRC of byte b followed by k zero bytes.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 16>;
// Row 0 is the bytewise table for the reflected polynomial, hence the right shifts. It must be
// complete before the second loop, which makes each row from the one before by pushing one more
// zero byte through row 0.
constexpr CrcTables makeCrcTables() {
  CrcTables t{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][n] = c;
  }
  for (std::size_t k = 1; k < t.size(); ++k)
    for (std::size_t n = 0; n < 256; ++n) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
  return t;
}
constexpr CrcTables crcTables = makeCrcTables();

// The default arm takes the sixteen variation selectors as a range; the other code points are
// listed singly.
bool mappedToNothing(char32_t cp) {
  switch (cp) {
    case 0x00AD: case 0x034F: case 0x1806: case 0x180B: case 0x180C: case 0x180D:
    case 0x200B: case 0x200C: case 0x200D: case 0x2060: case 0xFEFF:
      return true;
    default:
      return cp >= 0xFE00 && cp <= 0xFE0F;
  }
}

}  // namespace

// The gate in front of the cast: codes in the gaps, such as 0x002 and 0x005, are refused, so
// parsing cannot yield a Method without a named enumerator.
std::optional<StunMessage::Method> StunMessage::methodFromRaw(std::uint16_t code) {
  switch (code) {
    case 0x001: case 0x003: case 0x004: case 0x006: case 0x007: case 0x008: case 0x009:
      return static_cast<Method>(code);
    default:
      return std::nullopt;
  }
}

StunMessage StunMessage::make(Method method, Class cls, std::vector<Attribute> attributes) {
  return StunMessage{method, cls, randomBytes(transactionIDSize), std::move(attributes)};
}

Bytes StunMessage::encode(std::optional<std::span<const std::uint8_t>> key, bool fingerprint) const {
  // The ID is copied whole into a fixed twelve-byte slot, so a longer one would run into the
  // attributes or past the buffer.
  if (transactionID.size() != transactionIDSize) return {};
  std::size_t bodySize = 0;
  for (const auto& a : attributes) {
    if (a.value.size() > 0xFFFF) return {};
    bodySize += 4 + a.value.size() + padding(a.value.size());
  }
  // 24 is a 4-byte attribute header plus the 20-byte HMAC-SHA1, and 8 is a header plus the CRC. A
  // body of 65532 fits alone, but not with a key: 65556.
  if (bodySize + (key ? 24 : 0) + (fingerprint ? 8 : 0) > 0xFFFF) return {};

  // Sized once and written in place, a word at a time; padding stays zero. The length field is
  // written once for what the first MESSAGE-INTEGRITY or FINGERPRINT covers.
  Bytes out(headerSize + bodySize + (key ? 24 : 0) + (fingerprint ? 8 : 0));
  std::uint8_t* p = out.data();
  const auto code = static_cast<std::uint16_t>(method);
  const auto c = static_cast<std::uint16_t>(cls);
  // The class bits sit inside the method bits, at positions 4 and 8, so the method is split into
  // three groups shifted by 0, 1 and 2. Method 0x003 with class 3 gives 0x003 | 0x010 | 0x100 =
  // 0x0113.
  const std::uint64_t type = (code & 0x000F) | ((code & 0x0070) << 1) | ((code & 0x0F80) << 2) | ((c & 1) << 4) |
                             ((c & 2) << 7);
  const std::uint64_t length = bodySize + (key ? 24 : fingerprint ? 8 : 0);
  storeBig64(p, (type << 48) | (length << 32) | magicCookie);
  std::copy(transactionID.begin(), transactionID.end(), p + 8);
  std::size_t at = headerSize;
  for (const auto& a : attributes) {
    storeBig32(p + at, (std::uint32_t{a.type} << 16) | static_cast<std::uint32_t>(a.value.size()));
    std::copy(a.value.begin(), a.value.end(), p + at + 4);
    at += 4 + a.value.size() + padding(a.value.size());
  }
  if (key) {
    // at is now the end of the padded attributes, so the HMAC covers the header and all of them
    // but not its own attribute header.
    const auto mac = crypto::hmacSha1(*key, std::span(out).first(at));
    storeBig32(p + at, (std::uint32_t{Type::messageIntegrity} << 16) | static_cast<std::uint32_t>(mac.size()));
    std::copy(mac.begin(), mac.end(), p + at + 4);
    at += 24;
  }
  if (fingerprint) {
    // The HMAC was taken over a length that ends with its own attribute, so the field can grow
    // only now, and must do so before the CRC, which covers it. A 12-byte body goes from 36 to 44.
    if (key) put16(out, 2, at - headerSize + 8);
    storeBig32(p + at + 4, crc32(std::span(out).first(at)) ^ fingerprintXor);
    storeBig32(p + at, (std::uint32_t{Type::fingerprint} << 16) | 4);
  }
  return out;
}

bool StunMessage::looksLikeStun(std::span<const std::uint8_t> bytes) {
  // Must come first, because the reads below reach byte 7 unchecked.
  if (bytes.size() < headerSize) return false;
  if (bytes[0] > 0x3F) return false;
  if (!std::equal(cookieBytes.begin(), cookieBytes.end(), bytes.begin() + 4)) return false;
  const std::size_t length = read16(bytes, 2);
  // Equality, not a minimum: a 28-byte buffer must declare 8, so trailing bytes are refused as
  // well as missing ones.
  return length % 4 == 0 && bytes.size() == length + headerSize;
}

std::expected<StunMessage, QXError> StunMessage::parse(std::span<const std::uint8_t> bytes) {
  // Built in place, member by member: a message moved out of a local, or members moved in from
  // temporaries, would be copied again in pieces wider than they were written.
  std::expected<StunMessage, QXError> result(std::in_place, Method::binding, Class::request);
  // parseInto may fail after filling some members; replacing the whole result keeps a partial
  // message from reaching the caller.
  if (const auto error = parseInto(bytes, *result)) result = std::unexpected(*error);
  return result;
}

std::optional<QXError> StunMessage::parseInto(std::span<const std::uint8_t> bytes, StunMessage& message) {
  if (!looksLikeStun(bytes)) return QXError::malformed();
  const std::uint8_t b0 = bytes[0], b1 = bytes[1];
  // The inverse of the packing in encode. For 0x0113, b0 is 0x01 and b1 is 0x13: the method bits
  // give 3, and the two class bits give 2 | 1 = 3.
  const auto code = static_cast<std::uint16_t>((b1 & 0x0F) | ((b1 >> 1) & 0x70) | ((b0 & 0x3E) << 6));
  const auto cls = static_cast<std::uint8_t>(((b0 & 1) << 1) | ((b1 >> 4) & 1));
  const auto method = methodFromRaw(code);
  if (!method) return QXError::malformed();

  message.method = *method;
  message.cls = static_cast<Class>(cls);
  message.transactionID.assign(bytes.subspan(8, transactionIDSize));
  const std::size_t size = bytes.size();
  // Room for the usual few at once; counting them first would walk the lengths twice, and each
  // step of that walk waits for the load before it.
  message.attributes.reserve(std::min<std::size_t>((size - headerSize) / 4, 8));
  // A FINGERPRINT can only be the last eight bytes; its CRC is started before the walk so the two
  // chains of loads overlap.
  const bool fingerprintLast = size >= headerSize + 8 && read16(bytes, size - 8) == Type::fingerprint;
  // The last eight bytes may turn out to be the tail of a longer value, so a match here rejects
  // nothing; the result counts only if the walk arrives at a FINGERPRINT there.
  const std::uint32_t fingerprintExpected = fingerprintLast ? crc32(bytes.first(size - 8)) ^ fingerprintXor : 0;
  const auto keep = [&](std::uint16_t type, std::span<const std::uint8_t> value) {
    auto& a = message.attributes.emplace_back();
    a.type = type;
    a.value.assign(value);
  };
  bool afterIntegrity = false;
  std::size_t offset = headerSize;
  while (offset < size) {
    if (size - offset < 4) return QXError::truncated();
    const std::uint16_t type = read16(bytes, offset);
    const std::size_t length = read16(bytes, offset + 2);
    // Subtracting from what is left, after the 4-byte check, cannot wrap. With 8 bytes left and a
    // claimed length of 8, 4 < 8 reports truncation.
    if (size - offset - 4 < length) return QXError::truncated();
    const auto value = bytes.subspan(offset + 4, length);
    if (type == Type::fingerprint) {
      // Only as the last attribute, and only when it matches what came before it.
      if (length != 4 || offset + 8 != size) return QXError::malformed();
      // The position check above puts this attribute at size - 8, the same place fingerprintLast
      // looked, so the CRC has been computed and is not the placeholder 0.
      const std::uint32_t expected = fingerprintExpected;
      const std::uint32_t found = (std::uint32_t{value[0]} << 24) | (std::uint32_t{value[1]} << 16) |
                                  (std::uint32_t{value[2]} << 8) | value[3];
      if (expected != found) return QXError::malformed();
      keep(type, value);
    } else if (!afterIntegrity) {
      keep(type, value);
      if (type == Type::messageIntegrity) afterIntegrity = true;
    }
    // Padding is skipped whatever it contains and is not stored, so encoding the message again
    // writes zeros there.
    offset += 4 + length + padding(length);
  }
  if (offset != size) return QXError::malformed();
  return std::nullopt;
}

// The span views this message's own attribute, so it must not outlive the message or a change to
// its attributes. An attribute of length zero gives an empty span, which differs from nullopt for
// an absent one.
std::optional<std::span<const std::uint8_t>> StunMessage::value(std::uint16_t type) const {
  for (const auto& a : attributes)
    if (a.type == type) return std::span<const std::uint8_t>(a.value);
  return std::nullopt;
}

std::optional<std::string> StunMessage::string(std::uint16_t type) const {
  const auto v = value(type);
  if (!v) return std::nullopt;
  return decodeUTF8(*v);
}

std::optional<std::uint32_t> StunMessage::uint32(std::uint16_t type) const {
  const auto v = value(type);
  if (!v || v->size() != 4) return std::nullopt;
  const auto& b = *v;
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

std::optional<int> StunMessage::errorCode() const {
  const auto v = value(Type::errorCode);
  if (!v || v->size() < 4) return std::nullopt;
  // Bytes 00 00 04 26 give 4 * 100 + 0x26 = 438. The number is not limited to 99.
  return ((*v)[2] & 7) * 100 + (*v)[3];
}

std::optional<PeerAddress> StunMessage::xorAddress(std::span<const std::uint8_t> value,
                                                   std::span<const std::uint8_t> transactionID) {
  if (value.size() < 8) return std::nullopt;
  // The port is masked with the upper half of the cookie: 0xA147 ^ 0x2112 = 0x8055, port 32853.
  const auto port = static_cast<std::uint16_t>(read16(value, 2) ^ 0x2112);
  std::array<std::uint8_t, 16> ip{};
  if (value[1] == 1) {
    if (value.size() != 8) return std::nullopt;
    for (std::size_t i = 0; i < 4; ++i) ip[i] = value[4 + i] ^ cookieBytes[i];
    return PeerAddress::make(std::span(ip).first(4), port);
  }
  if (value[1] == 2) {
    // The ID length is checked because the loop below indexes all twelve of its bytes. IPv4 does
    // not use the ID and so accepts any.
    if (value.size() != 20 || transactionID.size() != transactionIDSize) return std::nullopt;
    for (std::size_t i = 0; i < 16; ++i)
      ip[i] = value[4 + i] ^ (i < 4 ? cookieBytes[i] : transactionID[i - 4]);
    return PeerAddress::make(ip, port);
  }
  return std::nullopt;
}

StunMessage::Attribute StunMessage::xorAddressAttribute(std::uint16_t type, const PeerAddress& address,
                                                        std::span<const std::uint8_t> transactionID) {
  const auto ip = address.ip();
  std::array<std::uint8_t, 20> value{};
  value[1] = ip.size() == 4 ? 1 : 2;
  const auto port = static_cast<std::uint16_t>(address.port() ^ 0x2112);
  value[2] = static_cast<std::uint8_t>(port >> 8);
  value[3] = static_cast<std::uint8_t>(port);
  const std::size_t length = std::min<std::size_t>(ip.size(), 16);
  for (std::size_t i = 0; i < length; ++i) {
    // Past the end of a short ID the mask is 0, which avoids reading out of range; xorAddress then
    // refuses to decode an IPv6 value with that ID.
    std::uint8_t mask = i < 4 ? cookieBytes[i] : (i - 4 < transactionID.size() ? transactionID[i - 4] : 0);
    value[4 + i] = ip[i] ^ mask;
  }
  return {type, InlineBytes(std::span(value).first(4 + length))};
}

StunMessage StunMessage::renewedTransaction() const {
  StunMessage copy = *this;
  copy.transactionID = randomBytes(transactionIDSize);
  for (auto& a : copy.attributes) {
    if (a.type != Type::xorPeerAddress && a.type != Type::xorMappedAddress && a.type != Type::xorRelayedAddress)
      continue;
    // The unqualified transactionID is still the old one, which the value was masked with; the
    // copy's new ID is used only for encoding. Swapping them would yield a different IPv6 address.
    if (const auto address = xorAddress(a.value, transactionID))
      a = xorAddressAttribute(a.type, *address, copy.transactionID);
  }
  return copy;
}

bool StunMessage::verifyIntegrity(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> key) {
  if (bytes.size() < headerSize) return false;
  std::size_t offset = headerSize;
  // Walks the raw bytes without requiring parse first. A length that reaches past the end just
  // ends the loop, and the answer is false.
  while (offset + 4 <= bytes.size()) {
    const std::uint16_t type = read16(bytes, offset);
    const std::size_t length = read16(bytes, offset + 2);
    if (type == Type::messageIntegrity) {
      if (bytes.size() - offset < 24) return false;
      // The bytes before it, with the length field as if MESSAGE-INTEGRITY ended the message.
      const std::size_t length = offset - headerSize + 24;
      const std::array<std::uint8_t, 2> lengthField{static_cast<std::uint8_t>(length >> 8),
                                                    static_cast<std::uint8_t>(length)};
      // Three pieces stand in for one patched copy: the type, the recomputed length, then
      // everything from the cookie up to this attribute. With a 12-byte body and a FINGERPRINT
      // behind, the received length is 44 but 36 is hashed.
      const auto mac = crypto::hmacSha1(key, {bytes.first(2), lengthField, bytes.subspan(4, offset - 4)});
      return crypto::constantTimeEqual(mac, bytes.subspan(offset + 4, 20));
    }
    offset += 4 + length + padding(length);
  }
  return false;
}

std::array<std::uint8_t, 16> StunMessage::longTermKey(std::string_view username, std::string_view realm,
                                                      std::string_view password) {
  std::string input;
  // Only the password is prepared; the caller must pass username and realm in the exact bytes the
  // other side hashes.
  const std::string prepared = saslPrepared(password);
  input.reserve(username.size() + realm.size() + prepared.size() + 2);
  input.append(username).append(":").append(realm).append(":").append(prepared);
  const auto* data = reinterpret_cast<const std::uint8_t*>(input.data());
  return crypto::md5(std::span(data, input.size()));
}

std::string StunMessage::saslPrepared(std::string_view text) {
  std::string mapped;
  mapped.reserve(text.size());
  for (char32_t cp : scalars(text)) {
    // Dropping comes before normalising: a soft hyphen left between a letter and its combining
    // mark would stop the two from composing.
    if (mappedToNothing(cp)) continue;
    appendUTF8(mapped, generalCategory(cp) == GeneralCategory::spaceSeparator ? U' ' : cp);
  }
  return nfkc(mapped);
}

std::uint32_t StunMessage::crc32(std::span<const std::uint8_t> bytes) {
  const auto& t = crcTables;
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  // The running CRC meets the next four bytes as a little-endian word.
  const auto first = [](std::uint32_t crc, const std::uint8_t* at) {
    std::uint32_t w;
    std::memcpy(&w, at, 4);
    if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
    return crc ^ w;
  };
  // Word w then `zeros` more bytes, one lookup per byte of w.
  const auto word = [&](std::uint32_t w, std::size_t zeros) {
    // The low byte of w is the earliest in the message, so it has the most bytes after it and
    // takes the highest table.
    return t[zeros + 3][w & 0xFF] ^ t[zeros + 2][(w >> 8) & 0xFF] ^ t[zeros + 1][(w >> 16) & 0xFF] ^ t[zeros][w >> 24];
  };
  std::uint32_t c = 0xFFFFFFFFu;
  for (; n >= 16; p += 16, n -= 16) {
    // Twelve bytes follow the first word, hence 12; each later byte uses the table for the number
    // of bytes after it in the block, down to t[0] for the last.
    c = word(first(c, p), 12) ^ t[11][p[4]] ^ t[10][p[5]] ^ t[9][p[6]] ^ t[8][p[7]] ^ t[7][p[8]] ^ t[6][p[9]] ^
        t[5][p[10]] ^ t[4][p[11]] ^ t[3][p[12]] ^ t[2][p[13]] ^ t[1][p[14]] ^ t[0][p[15]];
  }
  // Fewer than 16 bytes remain, so a single test is enough here, as it is for the word step below.
  if (n >= 8) {
    c = word(first(c, p), 4) ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    p += 8;
    n -= 8;
  }
  // STUN lengths are multiples of four: one step for the last word, not four.
  if (n >= 4) {
    c = word(first(c, p), 0);
    p += 4;
    n -= 4;
  }
  for (; n > 0; ++p, --n) c = t[0][(c ^ *p) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

}  // namespace qx
