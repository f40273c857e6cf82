/*
 * Checks the grant's byte layout, its handling of odd input and its text form. One helper builds a
 * grant in memory while two others spell out the matching bytes by hand, so encoding and decoding
 * are each held to a fixed layout before the round trip runs them together. The helpers share
 * their byte patterns and must change together.
 */
#include "kit/protocol/PairingGrant.hpp"

#include <gtest/gtest.h>

namespace qx {
namespace {

PairingGrant sample(Bytes hostID, std::string name) {
  PairingGrant g;
  // deviceID runs from 0xD0 to 0xDF and key from 0x00 to 0x1F; with no value in common, swapped or
  // shifted fields cannot compare equal.
  for (std::size_t i = 0; i < g.deviceID.size(); ++i) g.deviceID[i] = static_cast<std::uint8_t>(0xD0 + i);
  for (std::size_t i = 0; i < g.key.size(); ++i) g.key[i] = static_cast<std::uint8_t>(i);
  g.hostID = std::move(hostID);
  g.macName = std::move(name);
  return g;
}

Bytes head(std::uint8_t hostByte) {
  Bytes b;
  for (std::uint8_t i = 0; i < 16; ++i) b.push_back(static_cast<std::uint8_t>(0xD0 + i));
  for (std::uint8_t i = 0; i < 32; ++i) b.push_back(i);
  // Completes the 64 bytes: 16 + 32 + 16, with hostByte filling offsets 48 to 63.
  b.insert(b.end(), 16, hostByte);
  return b;
}

Bytes withName(Bytes b, std::string_view name) {
  b.insert(b.end(), name.begin(), name.end());
  return b;
}

TEST(PairingGrantCodec, EncodesTheFixedHeadThenTheName) {
  EXPECT_EQ(sample(Bytes(16, 0x11), "Desk").encoded(), withName(head(0x11), "Desk"));
  // A host id that is not exactly 16 bytes travels as zeros.
  EXPECT_EQ(sample(Bytes(8, 0x11), "").encoded(), head(0));
  EXPECT_EQ(sample({}, "").encoded(), head(0));
  EXPECT_EQ(sample(Bytes(17, 0x11), "").encoded(), head(0));
  // The name is cut to 64 bytes at a character boundary: 63 letters and a 2-byte letter keep 63.
  EXPECT_EQ(sample(Bytes(16, 1), std::string(63, 'm') + "\xC3\xA9").encoded().size(), 64 + 63u);
  // 70 letters are cut to 64, which gives the longest encoding: 64 + 64 = 128.
  EXPECT_EQ(sample(Bytes(16, 1), std::string(70, 'm')).encoded().size(), 128u);
}

TEST(PairingGrantCodec, DecodesLengthsAndCleansTheName) {
  // One byte short of the fixed head, the longest input that decode must still refuse.
  Bytes short63 = head(1);
  short63.pop_back();
  struct Case {
    const char* label;
    Bytes bytes;
    std::optional<PairingGrant> want;
  } cases[] = {
      {"63 bytes", short63, std::nullopt},
      {"empty", {}, std::nullopt},
      {"64 bytes, empty name", head(1), sample(Bytes(16, 1), "")},
      {"128 bytes", withName(head(1), std::string(64, 'n')), sample(Bytes(16, 1), std::string(64, 'n'))},
      {"control character between words", withName(head(1), "Big\nDesk"), sample(Bytes(16, 1), "Big Desk")},
      {"controls at the ends trimmed", withName(head(1), "\tDesk\r\n"), sample(Bytes(16, 1), "Desk")},
      {"direction override dropped", withName(head(1), "\xE2\x80\xAE" "Desk"), sample(Bytes(16, 1), "Desk")},
      {"invalid UTF-8 replaced", withName(head(1), "A\xFF"), sample(Bytes(16, 1), "A\xEF\xBF\xBD")},
      {"longer than a packet holds, cut to 64", withName(head(1), std::string(100, 'n')),
       sample(Bytes(16, 1), std::string(64, 'n'))},
  };
  for (const auto& c : cases) EXPECT_EQ(PairingGrant::decode(c.bytes), c.want) << c.label;
}

TEST(PairingGrantCodec, RoundTripAndHostIDText) {
  // The id begins with a zero byte and is mostly zeros, yet counts as an identity because two
  // bytes differ from zero. The dash in the name takes three bytes and must pass through cutting
  // and cleaning unchanged.
  const PairingGrant g = sample(Bytes{0x00, 0xAB, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF}, "Mac \xE2\x80\x94 Studio");
  EXPECT_EQ(PairingGrant::decode(g.encoded()), g);
  EXPECT_EQ(g.hostIDText(), "00ab10000000000000000000000000ff");

  EXPECT_EQ(sample(Bytes(16, 0), "").hostIDText(), std::nullopt);
  EXPECT_EQ(sample({}, "").hostIDText(), std::nullopt);
  // An 8-byte id is still a host id in memory; only its wire form is zeros.
  EXPECT_EQ(sample(Bytes(8, 0xAA), "").hostIDText(), "aaaaaaaaaaaaaaaa");
  // The eight 0xAA bytes went out as sixteen zeros, so the receiver sees no identity.
  EXPECT_EQ(PairingGrant::decode(sample(Bytes(8, 0xAA), "").encoded())->hostIDText(), std::nullopt);
}

}  // namespace
}  // namespace qx
