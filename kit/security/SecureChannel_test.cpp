/*
 * Exercises sealing and opening between two channels that come out of a real handshake. The
 * session helper also hands back the raw keys, so tests can open datagrams with the bare AEAD or
 * forge ones with a valid tag. The nonce and header helpers build their layouts separately from
 * the channel, so a change to the channel's layout shows up as a failure. Refusals are checked
 * along with the window and counters they must leave alone.
 */
#include "kit/security/SecureChannel.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "kit/protocol/Wire.hpp"
#include "kit/security/Handshake.hpp"
#include "platform/crypto/Aead.hpp"

namespace qx {
namespace {

constexpr std::uint32_t sessionID = 0x01020304;

struct Session {
  SecureChannel controller;  // initiator, direction 0
  SecureChannel host;        // responder, direction 1
  Handshake::Key k1, k2;     // k1: the controller's send key
};

// The messages run initiator first, then responder. The keys are taken from the initiator's side,
// so keys.first is what the controller sends with.
Session makeSession() {
  const Bytes psk(32, 9);
  auto i = *Handshake::make(Handshake::Role::initiator, psk, {});
  auto r = *Handshake::make(Handshake::Role::responder, psk, {});
  (void)r.readMessage(*i.writeMessage({}));
  (void)i.readMessage(*r.writeMessage({}));
  auto keys = *i.splitKeys();
  return Session{*i.split(sessionID), *r.split(sessionID), keys.first, keys.second};
}

crypto::Aead::Nonce nonce(std::uint32_t direction, std::uint64_t counter) {
  crypto::Aead::Nonce n{};
  for (int b = 0; b < 4; ++b) n[b] = static_cast<std::uint8_t>(direction >> (8 * b));
  for (int b = 0; b < 8; ++b) n[4 + b] = static_cast<std::uint8_t>(counter >> (8 * b));
  return n;
}

Bytes header(std::uint8_t version, std::uint8_t type, std::uint64_t counter) {
  Bytes h;
  Wire::putU8(h, version);
  Wire::putU8(h, type);
  Wire::putU32(h, sessionID);
  Wire::putU64(h, counter);
  return h;
}

// A datagram sealed by hand, to reach the checks behind the tag.
Bytes sealRaw(const Handshake::Key& key, std::uint32_t direction, std::uint8_t type, std::uint64_t counter,
              const Bytes& body) {
  // The header goes in as associated data before the sealed body is appended. No channel is
  // involved, so the counter can be any value, even 0 or one already used.
  Bytes out = header(1, type, counter);
  const Bytes sealed = crypto::Aead::seal(key, nonce(direction, counter), out, body);
  out.insert(out.end(), sealed.begin(), sealed.end());
  return out;
}

// in_place_index picks the alternative by position, and the type byte is that position plus 1:
// indices 2 to 9 become types 3 to 10. The 1100-byte fragment also takes the path in seal() that
// reserves extra room.
std::vector<Packet> sealablePackets() {
  PairingGrant grant;
  grant.deviceID.fill(1);
  grant.key.fill(2);
  grant.hostID = Bytes(16, 3);
  grant.macName = "Studio";
  VideoFragment fragment{7, 0, 1, true, 123456789, Bytes(1100, 0x5a)};
  return {
      Packet(std::in_place_index<2>, DataBody{}),
      Packet(std::in_place_index<3>, Ping{42}),
      Packet(std::in_place_index<4>, Pong{43}),
      Packet(std::in_place_index<5>, ByeReason::denied),
      Packet(std::in_place_index<6>, MacState::paused),
      Packet(std::in_place_index<7>, fragment),
      Packet(std::in_place_index<8>, ControlMessage(ReceiverReport{5, 1, 20})),
      Packet(std::in_place_index<9>, grant),
  };
}

TEST(SecureChannel, EverySealableTypeRoundTripsBothWays) {
  auto s = makeSession();
  std::uint64_t counter = 0;
  for (const Packet& p : sealablePackets()) {
    SCOPED_TRACE(p.index());
    ++counter;
    // Both directions use the same counter number without a clash, because each has its own key
    // and nonce prefix. So the expected counter goes up once per packet type, not once per seal.
    for (auto [from, to] : {std::pair{&s.controller, &s.host}, std::pair{&s.host, &s.controller}}) {
      auto sealed = from->seal(p);
      ASSERT_TRUE(sealed.has_value());
      Bytes body;
      Wire::encodeBody(p, body);
      EXPECT_EQ(sealed->size(), body.size() + SecureChannel::overhead);
      EXPECT_EQ(Bytes(sealed->begin(), sealed->begin() + 14), header(1, static_cast<std::uint8_t>(p.index() + 1), counter));
      EXPECT_EQ(Wire::sessionID(*sealed), sessionID);
      auto opened = to->open(*sealed);
      ASSERT_TRUE(opened.has_value());
      EXPECT_TRUE(*opened == p);
      EXPECT_EQ(to->lastCounter(), counter);
      EXPECT_EQ(from->sendCounter(), counter);
    }
  }
}

TEST(SecureChannel, NonceIsDirectionThenCounter) {
  auto s = makeSession();
  const Packet ping(std::in_place_index<3>, Ping{1});
  (void)s.host.seal(ping);
  (void)s.host.seal(ping);
  const Bytes sealed = *s.host.seal(ping);  // counter 3, direction 1, key k2
  const ByteView all(sealed);
  auto plain = crypto::Aead::open(s.k2, nonce(1, 3), all.first(14), all.subspan(14));
  ASSERT_TRUE(plain.has_value());
  Bytes body;
  Wire::encodeBody(ping, body);
  EXPECT_EQ(*plain, body);
  // Key, header and ciphertext stay the same in both refusals; only the nonce differs. 3 << 32
  // moves the 3 from nonce byte 4 to byte 8.
  EXPECT_FALSE(crypto::Aead::open(s.k2, nonce(0, 3), all.first(14), all.subspan(14)).has_value());
  // The handshake's nonce layout (zeros, then the counter) would not open it either.
  EXPECT_FALSE(crypto::Aead::open(s.k2, nonce(0, 3ull << 32), all.first(14), all.subspan(14)).has_value());

  const Bytes fromController = *s.controller.seal(ping);
  EXPECT_TRUE(crypto::Aead::open(s.k1, nonce(0, 1), ByteView(fromController).first(14),
                                 ByteView(fromController).subspan(14)).has_value());
}

TEST(SecureChannel, OpenRefusesInItsOrderAndChangesNothing) {
  auto s = makeSession();
  const Packet ping(std::in_place_index<3>, Ping{1});
  Bytes pingBody;
  Wire::encodeBody(ping, pingBody);
  const Bytes good = *s.controller.seal(ping);  // counter 1
  Bytes flipped = good;
  // Byte 20 lies past the 14-byte header, so this damages the sealed part.
  flipped[20] ^= 0x04;
  Bytes flippedHeader = good;
  flippedHeader[5] ^= 0x01;  // the session id is authenticated too
  Bytes version2 = good;
  version2[0] = 2;
  Bytes withType = good;
  Bytes leftover = pingBody;
  leftover.push_back(0);
  struct Case {
    const char* what;
    Bytes datagram;
    QXError error;
  };
  // All cases run against the same host. Those forged with counter 1 get their expected error only
  // if earlier ones left the window alone; a recorded counter 1 would turn the rest into replays.
  // The 14-byte case has a full header and nothing after it, and the 29-byte one has 15 sealed
  // bytes, one short of a tag. {1, 1, 0, 0} is too short as well, but the type is judged before
  // the session id is read.
  const std::vector<Case> cases = {
      {"empty", {}, QXError::truncated()},
      {"version only", {1}, QXError::truncated()},
      {"13 bytes", Bytes(good.begin(), good.begin() + 13), QXError::truncated()},
      {"14 bytes", Bytes(good.begin(), good.begin() + 14), QXError::authenticationFailed()},
      {"29 bytes", Bytes(good.begin(), good.begin() + 29), QXError::authenticationFailed()},
      {"version 2", version2, QXError::versionMismatch(2)},
      {"version 2 before a short header", {2}, QXError::versionMismatch(2)},
      {"type 0", {1, 0}, QXError::unknownType(0)},
      {"type 1 (hello)", {1, 1, 0, 0}, QXError::unknownType(1)},
      {"type 2 (hello-reply)", header(1, 2, 1), QXError::unknownType(2)},
      {"type 11", header(1, 11, 1), QXError::unknownType(11)},
      {"counter 0", sealRaw(s.k1, 0, 4, 0, pingBody), QXError::replay()},
      {"a flipped body bit", flipped, QXError::authenticationFailed()},
      {"a flipped header bit", flippedHeader, QXError::authenticationFailed()},
      {"sealed with the other direction's nonce", sealRaw(s.k1, 1, 4, 1, pingBody), QXError::authenticationFailed()},
      {"sealed with the other key", sealRaw(s.k2, 0, 4, 1, pingBody), QXError::authenticationFailed()},
      {"a body that does not decode", sealRaw(s.k1, 0, 4, 1, Bytes{1, 2, 3}), QXError::truncated()},
      {"bytes after the body", sealRaw(s.k1, 0, 4, 1, leftover), QXError::malformed()},
      {"a bye reason out of range", sealRaw(s.k1, 0, 6, 1, Bytes{9}), QXError::malformed()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ReplayWindow window = s.host.window();
    auto r = s.host.open(c.datagram);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(s.host.window(), window);
    EXPECT_EQ(s.host.lastCounter(), 0u);
  }
  // The untouched datagram still opens with counter 1, which shows that none of the refused ones
  // used it up.
  ASSERT_TRUE(s.host.open(good).has_value());
  // Replayed byte for byte: refused before the tag is even checked, nothing moves.
  const ReplayWindow after = s.host.window();
  auto replay = s.host.open(good);
  ASSERT_FALSE(replay.has_value());
  EXPECT_EQ(replay.error(), QXError::replay());
  EXPECT_EQ(s.host.window(), after);
  EXPECT_EQ(s.host.lastCounter(), 1u);
}

TEST(SecureChannel, OnlyAuthenticPacketsMoveTheWindow) {
  auto s = makeSession();
  const Packet ping(std::in_place_index<3>, Ping{1});
  // The largest counter passes the pre-check, so it is the tag that stops this one. Had it moved
  // the window, the low counters of real packets would be refused as too old. The 24 added bytes
  // stand for an 8-byte body and a 16-byte tag.
  Bytes forged = header(1, 4, std::numeric_limits<std::uint64_t>::max());
  forged.resize(forged.size() + 8 + 16, 0xee);
  auto r = s.host.open(forged);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), QXError::authenticationFailed());
  EXPECT_EQ(s.host.window().highest, 0u);

  // Reordered within the window: each accepted once.
  std::vector<Bytes> sealed;
  for (int i = 0; i < 5; ++i) sealed.push_back(*s.controller.seal(ping));
  // These carry counters 5, 3, 4 and 1, leaving 2 for the end. lastCounter follows the order of
  // arrival, so it is 1 while highest stays 5.
  for (int index : {4, 2, 3, 0}) EXPECT_TRUE(s.host.open(sealed[index]).has_value()) << index;
  EXPECT_EQ(s.host.lastCounter(), 1u);
  EXPECT_EQ(s.host.window().highest, 5u);
  EXPECT_EQ(s.host.open(sealed[2]).error(), QXError::replay());
  EXPECT_TRUE(s.host.open(sealed[1]).has_value());
}

TEST(SecureChannel, SealRefusals) {
  auto s = makeSession();
  const Packet hello(std::in_place_index<0>, HelloBody{HelloBody::Mode::session, Bytes(16, 1), Bytes(48, 2)});
  const Packet reply(std::in_place_index<1>, HelloReplyBody{Bytes(48, 2)});
  for (const Packet& p : {hello, reply}) {
    auto r = s.controller.seal(p);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), QXError::notSealable());
    EXPECT_EQ(s.controller.sendCounter(), 0u);
  }
  const Packet ping(std::in_place_index<3>, Ping{1});
  // Version, type and session id take 1 + 1 + 4 bytes, so byte 6 is the low byte of the counter.
  EXPECT_EQ((*s.controller.seal(ping))[6], 1);  // the first counter is 1

  // The next seal takes the largest counter, which is still usable; the one after is refused
  // because another increment would wrap to 0 and start repeating nonces. The host has opened
  // nothing yet, so its window jumps from 0 to the maximum in one step.
  s.controller.setSendCounterForTesting(std::numeric_limits<std::uint64_t>::max() - 1);
  auto last = s.controller.seal(ping);
  ASSERT_TRUE(last.has_value());
  EXPECT_TRUE(s.host.open(*last).has_value());
  auto spent = s.controller.seal(ping);
  ASSERT_FALSE(spent.has_value());
  EXPECT_EQ(spent.error(), QXError::replay());
  EXPECT_EQ(s.controller.sendCounter(), std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace qx
