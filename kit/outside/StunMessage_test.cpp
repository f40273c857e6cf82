/*
 * Tests the message codec with sample vectors read from JSON, hand-written byte strings and round
 * trips. Many cases start from a message that parses and change one thing, fixing up the length
 * field where needed so that the intended check is the one reached. Parsing and integrity are
 * asserted separately, because a message can pass one and fail the other. The CRC is compared with
 * a table-free reference.
 */
#include "kit/outside/StunMessage.hpp"

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kit/protocol/Hex.hpp"

namespace qx {
namespace {
using Type = StunMessage::Type;

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Spaces are removed so that literals can be grouped by attribute. Bad hex records a failure and
// yields empty bytes, without stopping the test.
Bytes hex(std::string text) {
  std::erase(text, ' ');
  auto b = hexData(text);
  EXPECT_TRUE(b) << text;
  return b.value_or(Bytes{});
}

nlohmann::json vectors() {
  // The path is joined by literal concatenation, so the macro must expand to a string literal.
  std::ifstream in(QX_OUTSIDE_TESTDATA "/stun-rfc5769.json");
  std::stringstream text;
  text << in.rdbuf();
  // The false turns off exceptions, so a missing or broken file shows up as a discarded document
  // and a failed expectation.
  auto doc = nlohmann::json::parse(text.str(), nullptr, false);
  EXPECT_FALSE(doc.is_discarded());
  return doc["vectors"];
}

TEST(StunMessage, Rfc5769SamplesParseVerifyAndDecode) {
  const auto all = vectors();
  // Without the count, an empty list would pass the loop below without testing anything.
  ASSERT_EQ(all.size(), 4u);
  for (const auto& v : all) {
    const std::string section = v["section"];
    SCOPED_TRACE(section);
    const Bytes raw = hex(v["hex"]);
    ASSERT_EQ(raw.size(), v["length_bytes"].get<std::size_t>());
    Bytes key;
    // This section uses long-term credentials, with an MD5 key; the others use the password bytes
    // themselves as the HMAC key.
    if (section == "2.4") {
      const auto k = StunMessage::longTermKey(v["username"].get<std::string>(), v["realm"].get<std::string>(),
                                              v["password_before_saslprep"].get<std::string>());
      key.assign(k.begin(), k.end());
      EXPECT_EQ(hexString(key), v["long_term_key_md5"].get<std::string>());
      // The prepared password is checked apart from the key, so a failure shows whether the
      // preparation or the hashing went wrong.
      EXPECT_EQ(StunMessage::saslPrepared(v["password_before_saslprep"].get<std::string>()),
                v["password_after_saslprep"].get<std::string>());
    } else {
      key = bytesOf(v["password"].get<std::string>());
    }

    const auto message = StunMessage::parse(raw);
    ASSERT_TRUE(message);
    EXPECT_EQ(hexString(message->transactionID), v["transaction_id"].get<std::string>());
    EXPECT_TRUE(StunMessage::verifyIntegrity(raw, key));
    if (v.contains("mapped_address")) {
      EXPECT_EQ(message->cls, StunMessage::Class::success);
      const auto mapped = message->value(Type::xorMappedAddress);
      ASSERT_TRUE(mapped);
      const auto address = StunMessage::xorAddress(*mapped, message->transactionID);
      ASSERT_TRUE(address);
      // Comparing whole addresses covers the family, the IP bytes and the port at once.
      EXPECT_EQ(*address, *PeerAddress::fromHost(v["mapped_address"].get<std::string>(), v["mapped_port"].get<std::uint16_t>()));
    }

    // One flipped byte before MESSAGE-INTEGRITY (inside the first attribute's value).
    Bytes flipped = raw;
    // Byte 24 is 20 of header plus 4 of attribute header. Changing a value and not a length lets
    // the walk still find MESSAGE-INTEGRITY, so it is the HMAC comparison that fails.
    flipped[24] ^= 0x01;
    EXPECT_FALSE(StunMessage::verifyIntegrity(flipped, key));

    if (v.contains("fingerprint")) {
      Bytes changed = raw;
      // The last byte belongs to the CRC. parse must refuse the message, while the HMAC still
      // holds because it covers only what comes before its own attribute.
      changed.back() ^= 0x01;
      EXPECT_EQ(StunMessage::parse(changed).error(), QXError::malformed());
      EXPECT_TRUE(StunMessage::verifyIntegrity(changed, key));
    }
  }
}

TEST(StunMessage, LongTermRequestReencodesByteForByte) {
  const Bytes raw = hex(
      "000100602112a44278ad3433c6ad72c029da412e 00060012e3839ee38388e383aae38383e382afe382b90000 "
      "0015001c662f2f3439396b39353464364f4c33346f4c39465354767936347341 0014000b6578616d706c652e6f726700 "
      "00080014f67024656dd64a3e02b8e0712e85c9a28ca89666");
  // Six characters of three UTF-8 bytes each make 18 bytes, the 0x0012 in the raw message,
  // followed by two bytes of padding.
  const std::string user = "\u30DE\u30C8\u30EA\u30C3\u30AF\u30B9";
  // Exercises both halves of the preparation: the soft hyphen is dropped, and NFKC folds the
  // ordinal indicator and the Roman numeral to plain letters.
  const std::string password = "The\u00ADM\u00AAtr\u2168";
  const auto key = StunMessage::longTermKey(user, "example.org", password);
  EXPECT_EQ(hexString(key), "e8ca7ad59d5eb0518e312911d2dab2a9");
  // encode writes attributes in list order, so username, nonce, realm must stay in this order to
  // match the raw bytes.
  const StunMessage m{StunMessage::Method::binding, StunMessage::Class::request, hex("78ad3433c6ad72c029da412e"),
                      {{Type::username, bytesOf(user)},
                       {Type::nonce, bytesOf("f//499k954d6OL34oL9FSTvy64sA")},
                       {Type::realm, bytesOf("example.org")}}};
  // Comparing hex strings makes a mismatch readable in the failure output.
  EXPECT_EQ(hexString(m.encode(key)), hexString(raw));
  // Parsing keeps MESSAGE-INTEGRITY as the last attribute.
  auto parsed = StunMessage::parse(raw);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->attributes.size(), 4u);
  // m has no MESSAGE-INTEGRITY in its list, since encode appends it from the key, so it is removed
  // before comparing.
  parsed->attributes.pop_back();
  EXPECT_EQ(*parsed, m);
}

// A message of the given attributes with a fixed ID, without integrity or fingerprint.
Bytes message(std::initializer_list<StunMessage::Attribute> attributes, StunMessage::Method method = StunMessage::Method::binding) {
  return StunMessage{method, StunMessage::Class::request, Bytes(12, 0x42), attributes}.encode();
}

TEST(StunMessage, ParseRefusesBrokenMessages) {
  // 28 bytes: the header, a 4-byte attribute header and 4 bytes of value, so the length field is
  // 8. parse keeps types it has no name for, which makes this a valid base.
  const Bytes good = message({{0x8022, bytesOf("abcd")}});
  auto with = [&](std::size_t at, std::uint8_t value) {
    Bytes b = good;
    b[at] = value;
    return b;
  };
  auto plus = [](Bytes b, std::initializer_list<std::uint8_t> more) {
    b.insert(b.end(), more);
    return b;
  };
  // Length 8, one attribute header claiming 8 value bytes where 4 follow.
  Bytes claimsEight = good;
  // Byte 23 is the low byte of the attribute's length. The message length still matches the
  // buffer, so the shape test passes and the walk reports truncation.
  claimsEight[23] = 8;
  // A 5-byte value whose padding is cut off: the length field says 9.
  Bytes noPadding = message({{0x8022, bytesOf("abcde")}});
  // The encoded message is 32 bytes; without its three padding bytes it is 29, which agrees with a
  // length of 9. It is refused because 9 is not a multiple of four.
  noPadding.resize(noPadding.size() - 3);
  noPadding[3] = 9;
  // 0x002 and 0x005 lie in the gaps between known methods, so the type field is well formed and
  // only the method lookup refuses it.
  Bytes method2 = with(1, 0x02);
  Bytes method5 = with(1, 0x05);
  // FINGERPRINT followed by another attribute, and one whose CRC is wrong.
  StunMessage fpFirst{StunMessage::Method::binding, StunMessage::Class::request, Bytes(12, 0x42), {}};
  Bytes fingerprinted = fpFirst.encode(std::nullopt, true);
  Bytes notLast = fingerprinted;
  notLast.insert(notLast.end(), {0x80, 0x22, 0x00, 0x00});
  // Raised from 8 to 12 to cover the added empty attribute; otherwise the size check would refuse
  // the message before the FINGERPRINT's position was looked at.
  notLast[3] = 12;
  Bytes wrongCrc = fingerprinted;
  wrongCrc.back() ^= 0xFF;
  // Two bytes of value and two of padding still fill exactly the last eight bytes, so the position
  // is right and the length alone is wrong.
  Bytes shortFingerprint = message({{Type::fingerprint, bytesOf("ab")}});

  struct Case {
    const char* what;
    Bytes bytes;
    QXError error;
  } cases[] = {
      {"19 bytes", Bytes(good.begin(), good.begin() + 19), QXError::malformed()},
      {"cookie byte 4 = 0x22", with(4, 0x22), QXError::malformed()},
      {"length 6", with(3, 6), QXError::malformed()},
      {"size = length + 24", plus(good, {0, 0, 0, 0}), QXError::malformed()},
      {"top bits of the type set", with(0, 0x40), QXError::malformed()},
      {"attribute claims 8 of 4", claimsEight, QXError::truncated()},
      {"method 0x002", method2, QXError::malformed()},
      {"method 0x005", method5, QXError::malformed()},
      {"missing last padding", noPadding, QXError::malformed()},
      {"fingerprint not last", notLast, QXError::malformed()},
      {"fingerprint wrong", wrongCrc, QXError::malformed()},
      {"fingerprint of 2 bytes", shortFingerprint, QXError::malformed()},
  };
  for (const auto& c : cases) {
    const auto parsed = StunMessage::parse(c.bytes);
    // Must be an ASSERT: calling error() on a result that holds a message is undefined.
    ASSERT_FALSE(parsed) << c.what;
    EXPECT_EQ(parsed.error(), c.error) << c.what;
  }
  // The two unmodified bases parse, which shows that the changes made to them caused the refusals
  // above.
  EXPECT_TRUE(StunMessage::parse(good));
  EXPECT_TRUE(StunMessage::parse(fingerprinted));
}

TEST(StunMessage, AttributesAfterIntegrityAreNotKept) {
  const Bytes key = bytesOf("secret");
  const PeerAddress outside = *PeerAddress::parse("198.51.100.9:2000");
  const Bytes id(12, 7);
  StunMessage m{StunMessage::Method::binding, StunMessage::Class::success, id, {}};
  Bytes raw = m.encode(Bytes(key));
  // Append an XOR-MAPPED-ADDRESS after MESSAGE-INTEGRITY, then a correct FINGERPRINT.
  const auto extra = StunMessage::xorAddressAttribute(Type::xorMappedAddress, outside, id);
  // Written by hand because encode puts MESSAGE-INTEGRITY after the whole attribute list and so
  // cannot produce this order.
  raw.insert(raw.end(), {0x00, 0x20, 0x00, 0x08});
  raw.insert(raw.end(), extra.value.begin(), extra.value.end());
  // The buffer holds 20 + 24 + 12 = 56 bytes, so with the 8 of the FINGERPRINT to come the length
  // is 44. The high byte stays 0. This has to be set before the CRC, which covers the header.
  raw[3] = static_cast<std::uint8_t>(raw.size() - 20 + 8);
  const std::uint32_t crc = StunMessage::crc32(raw) ^ StunMessage::fingerprintXor;
  raw.insert(raw.end(), {0x80, 0x28, 0x00, 0x04, static_cast<std::uint8_t>(crc >> 24), static_cast<std::uint8_t>(crc >> 16),
                         static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc)});
  const auto parsed = StunMessage::parse(raw);
  ASSERT_TRUE(parsed);
  // The correct CRC does not rescue the attribute: it needs no key, so anyone able to append bytes
  // could compute it.
  EXPECT_FALSE(parsed->value(Type::xorMappedAddress));
  ASSERT_EQ(parsed->attributes.size(), 2u);
  EXPECT_EQ(parsed->attributes[0].type, Type::messageIntegrity);
  EXPECT_EQ(parsed->attributes[1].type, Type::fingerprint);
  // The integrity check reads the bytes and still holds.
  EXPECT_TRUE(StunMessage::verifyIntegrity(raw, key));
}

TEST(StunMessage, EncodingLayout) {
  const Bytes id = hex("b7e7a701bc34d686fa87dfae");
  const StunMessage binding{StunMessage::Method::binding, StunMessage::Class::request, id, {}};
  const Bytes request = binding.encode(std::nullopt, true);
  ASSERT_EQ(request.size(), 28u);
  // Stops at 24 because the last four bytes are the CRC, which the parse on the next line checks.
  EXPECT_EQ(hexString(std::span(request).first(24)), "000100082112a442b7e7a701bc34d686fa87dfae80280004");
  EXPECT_TRUE(StunMessage::parse(request));

  const StunMessage five{StunMessage::Method::send, StunMessage::Class::indication, id, {{Type::data, bytesOf("hello")}}};
  const Bytes fiveBytes = five.encode();
  ASSERT_EQ(fiveBytes.size(), 32u);
  // The length field holds the true 5, and three zero bytes follow the value.
  EXPECT_EQ(hexString(std::span(fiveBytes).subspan(20)), "0013000568656c6c6f000000");
  // The message length does count padding: 4 + 5 + 3 = 12. The type is method 0x006 with the
  // indication bit 0x0010.
  EXPECT_EQ(hexString(std::span(fiveBytes).first(4)), "0016000c");

  // Types of every class the client meets.
  struct TypeCase {
    StunMessage::Method method;
    StunMessage::Class cls;
    std::uint16_t type;
  } types[] = {
      {StunMessage::Method::binding, StunMessage::Class::success, 0x0101},
      {StunMessage::Method::allocate, StunMessage::Class::error, 0x0113},
      {StunMessage::Method::refresh, StunMessage::Class::success, 0x0104},
      {StunMessage::Method::createPermission, StunMessage::Class::success, 0x0108},
      {StunMessage::Method::channelBind, StunMessage::Class::success, 0x0109},
      {StunMessage::Method::send, StunMessage::Class::indication, 0x0016},
      {StunMessage::Method::data, StunMessage::Class::indication, 0x0017},
  };
  for (const auto& t : types) {
    const Bytes b = StunMessage{t.method, t.cls, id, {}}.encode();
    // The wire value is checked before the round trip, since matching mistakes in encode and parse
    // would cancel out there.
    EXPECT_EQ((b[0] << 8) | b[1], t.type);
    const auto back = StunMessage::parse(b);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->method, t.method);
    EXPECT_EQ(back->cls, t.cls);
  }

  // Keyed and fingerprinted: length = body + 32; integrity survives a changed fingerprint only.
  const Bytes key = bytesOf("key");
  const Bytes both = five.encode(Bytes(key), true);
  // 12 of body, 24 of MESSAGE-INTEGRITY and 8 of FINGERPRINT.
  EXPECT_EQ((both[2] << 8) | both[3], 12 + 32);
  EXPECT_TRUE(StunMessage::parse(both));
  EXPECT_TRUE(StunMessage::verifyIntegrity(both, key));
  EXPECT_FALSE(StunMessage::verifyIntegrity(both, bytesOf("other")));
  Bytes changed = both;
  // Byte 25 is the second letter of the value, inside what the HMAC covers.
  changed[25] ^= 1;
  EXPECT_FALSE(StunMessage::verifyIntegrity(changed, key));
  // With no MESSAGE-INTEGRITY to find, the answer is false and not a pass by default.
  EXPECT_FALSE(StunMessage::verifyIntegrity(five.encode(), key));

  // Lengths that cannot be written give nothing instead of a wrapped field.
  const StunMessage tooLong{StunMessage::Method::send, StunMessage::Class::indication, id, {{Type::data, Bytes(65536, 1)}}};
  EXPECT_TRUE(tooLong.encode().empty());
  // Each value fits its own field, but the body is 65004 + 1004 = 66008, so the total is what
  // fails.
  const StunMessage bodyTooLong{StunMessage::Method::send, StunMessage::Class::indication, id,
                                {{Type::data, Bytes(65000, 1)}, {Type::data, Bytes(1000, 1)}}};
  EXPECT_TRUE(bodyTooLong.encode().empty());
  // 65528 + 4 = 65532 is the largest multiple of four that the length field can hold. The 24 bytes
  // a key adds no longer fit.
  const StunMessage nearlyFull{StunMessage::Method::send, StunMessage::Class::indication, id, {{Type::data, Bytes(65528, 1)}}};
  EXPECT_EQ(nearlyFull.encode().size(), 20u + 65532u);
  EXPECT_TRUE(nearlyFull.encode(Bytes(key)).empty());
}

TEST(StunMessage, XorAddresses) {
  const Bytes id = hex("b7e7a701bc34d686fa87dfae");
  // Port 0xA147 ^ 0x2112 = 0x8055 = 32853, and the IP bytes E1 12 A6 43 XOR the cookie 21 12 A4 42
  // give C0 00 02 01.
  EXPECT_EQ(StunMessage::xorAddress(hex("0001a147e112a643"), id), PeerAddress::parse("192.0.2.1:32853"));
  // The reserved byte is ignored.
  EXPECT_EQ(StunMessage::xorAddress(hex("ff01a147e112a643"), id), PeerAddress::parse("192.0.2.1:32853"));
  struct Refused {
    const char* what;
    Bytes value;
  } refused[] = {
      {"family 1 with 12 bytes", hex("0001a147e112a64300000000")},
      {"family 2 with 16 bytes", hex("0002a1470113a9faa5d3f179bc25f4b5")},
      {"family 3", hex("0003a147e112a643")},
      {"7 bytes", hex("0001a147e112a6")},
  };
  // The ID is a full twelve bytes, so each refusal comes from the value's family or size.
  for (const auto& r : refused) EXPECT_FALSE(StunMessage::xorAddress(r.value, id)) << r.what;
  // Both families, with port 0, port 65535 and an all-zero address as the edges.
  for (std::string_view text : {"192.0.2.1:32853", "[2001:db8:1234:5678:11:2233:4455:6677]:32853", "0.0.0.0:0",
                                "[::1]:65535"}) {
    const auto a = *PeerAddress::parse(text);
    const auto attribute = StunMessage::xorAddressAttribute(Type::xorPeerAddress, a, id);
    EXPECT_EQ(attribute.value.size(), a.isIPv4() ? 8u : 20u);
    EXPECT_EQ(StunMessage::xorAddress(attribute.value, id), a) << text;
  }
  // An IPv6 value needs the transaction ID it was made for.
  const auto v6 = *PeerAddress::parse("[2001:db8::1]:3478");
  const auto attribute = StunMessage::xorAddressAttribute(Type::xorPeerAddress, v6, id);
  // The value still has a valid shape under the wrong ID, and its first four IP bytes come out
  // right because the cookie masks them; the other twelve differ.
  EXPECT_NE(StunMessage::xorAddress(attribute.value, Bytes(12, 0)), v6);
}

TEST(StunMessage, LookupsTakeTheFirstOfAType) {
  StunMessage m{StunMessage::Method::allocate, StunMessage::Class::error, Bytes(12, 1),
                {{Type::errorCode, hex("00000401")}, {Type::errorCode, hex("00000426")},
                 {Type::lifetime, hex("00000258")}, {Type::nonce, hex("61ff62")}, {Type::realm, hex("010203")}}};
  // The second ERROR-CODE would give 438, so 401 shows that the first one is taken.
  EXPECT_EQ(m.errorCode(), 401);
  EXPECT_EQ(m.uint32(Type::lifetime), 600u);
  // Three bytes are not widened to a number: the lookup needs exactly four.
  EXPECT_FALSE(m.uint32(Type::realm));
  // The ill-formed 0xFF becomes the three bytes of U+FFFD. The literal is split because the b
  // would otherwise be read as part of the hex escape.
  EXPECT_EQ(m.string(Type::nonce), "a\xEF\xBF\xBD" "b");
  EXPECT_FALSE(m.value(Type::data));
  struct Code {
    Bytes value;
    std::optional<int> code;
  } codes[] = {{hex("00000426"), 438}, {hex("00000401"), 401}, {hex("000004"), std::nullopt},
               {hex("0000ff14"), 720}, {hex("00000514"), 520}};
  // In 0000ff14, only the low three bits of 0xFF count: 7 * 100 + 20 = 720. The three-byte value
  // ends before the number and gives nothing.
  for (const auto& c : codes) {
    const StunMessage e{StunMessage::Method::allocate, StunMessage::Class::error, Bytes(12, 1), {{Type::errorCode, c.value}}};
    EXPECT_EQ(e.errorCode(), c.code) << hexString(c.value);
  }
}

TEST(StunMessage, SaslPreparedMapsSpacesDropsInvisiblesAndNormalises) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"a\u00A0b", "a b"},     {"a\u00ADb", "ab"},          {"a\u200Bb", "ab"},     {"\uFB01", "fi"},
      {"\u2168", "IX"},        {"a\u3000b\u2003c", "a b c"}, {"x\uFE0Fy\uFEFF", "xy"}, {"", ""},
      {"pass word", "pass word"}, {"a\xFF" "b", "a\uFFFD" "b"}, {"\xE2\x82", "\uFFFD"},
  };
  // The cases include an unfinished three-byte sequence, which collapses to one U+FFFD, and an
  // ordinary space, which stays as it is.
  for (const auto& c : cases) EXPECT_EQ(StunMessage::saslPrepared(c.in), c.out) << c.in;
}

TEST(StunMessage, Crc32CheckValue) {
  // The standard check value of this CRC. Nine bytes go through the eight-byte step and then one
  // single byte.
  EXPECT_EQ(StunMessage::crc32(bytesOf("123456789")), 0xCBF43926u);
  // With no input, the all-ones start value is simply inverted to 0.
  EXPECT_EQ(StunMessage::crc32({}), 0u);
}

// Every length up to a few blocks, against the bit-at-a-time definition: each of the block,
// word and byte steps, and every way they follow one another.
TEST(StunMessage, Crc32MatchesBitwiseAtEveryLength) {
  // Uses no tables, so a wrong table entry cannot affect both sides.
  const auto bitwise = [](std::span<const std::uint8_t> bytes) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::uint8_t b : bytes) {
      c ^= b;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
  };
  // 80 bytes make five 16-byte blocks, so with offset 0 the block loop runs from zero to five
  // times.
  Bytes data(80);
  // 37 is odd, so all 80 values differ modulo 256, and mixing up the tables or the byte order
  // would change the result.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
  // Offsets 1 and 3 shift the start relative to offset 0, so the word loads are also tried at
  // other alignments.
  for (std::size_t offset : {0u, 1u, 3u})
    for (std::size_t n = 0; n + offset <= data.size(); ++n) {
      const auto part = std::span(data).subspan(offset, n);
      EXPECT_EQ(StunMessage::crc32(part), bitwise(part)) << "offset " << offset << " length " << n;
    }
}

TEST(StunMessage, RenewedTransactionReencodesXorAddresses) {
  const Bytes id(12, 0x11);
  // An IPv4 and an IPv6 address, because the transaction ID masks only the latter.
  const auto peer = *PeerAddress::parse("192.0.2.5:4000");
  const auto relayed = *PeerAddress::parse("[2001:db8::77]:50000");
  StunMessage m{StunMessage::Method::channelBind, StunMessage::Class::request, id,
                {{Type::channelNumber, hex("40000000")},
                 StunMessage::xorAddressAttribute(Type::xorPeerAddress, peer, id),
                 StunMessage::xorAddressAttribute(Type::xorRelayedAddress, relayed, id),
                 {Type::xorMappedAddress, hex("0003000000000000")}}};
  const auto renewed = m.renewedTransaction();
  ASSERT_EQ(renewed.transactionID.size(), 12u);
  EXPECT_NE(renewed.transactionID, id);
  EXPECT_EQ(renewed.method, m.method);
  EXPECT_EQ(renewed.cls, m.cls);
  ASSERT_EQ(renewed.attributes.size(), 4u);
  EXPECT_EQ(renewed.attributes[0], m.attributes[0]);
  EXPECT_EQ(renewed.attributes[1].type, Type::xorPeerAddress);
  // Decoded with the new ID, each address must equal the original.
  EXPECT_EQ(StunMessage::xorAddress(renewed.attributes[1].value, renewed.transactionID), peer);
  EXPECT_EQ(StunMessage::xorAddress(renewed.attributes[2].value, renewed.transactionID), relayed);
  // The IPv6 bytes themselves must change with the ID. The IPv4 attribute has no such check, since
  // its mask is the cookie alone and its bytes stay the same.
  EXPECT_NE(renewed.attributes[2].value, m.attributes[2].value);
  // Family 3 does not decode, so the value is carried over unchanged instead of being dropped.
  EXPECT_EQ(renewed.attributes[3], m.attributes[3]);
}

}  // namespace
}  // namespace qx
