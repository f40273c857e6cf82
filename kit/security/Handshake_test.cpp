/*
 * Runs both ends of the handshake in one process and carries the message bytes between them by
 * hand. In the usual flow the initiator writes message 1, the responder reads it and writes
 * message 2, and the initiator reads that; only then do splitKeys and split give results. Several
 * refusal tests record step and handshakeHash before a bad call and compare them afterwards, which
 * is how they show that a failed call changes nothing.
 */
#include "kit/security/Handshake.hpp"

#include <string>

#include <gtest/gtest.h>

#include "kit/protocol/Wire.hpp"
#include "kit/security/SecureChannel.hpp"
#include "platform/crypto/Crypto.hpp"

namespace qx {
namespace {

using Role = Handshake::Role;

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes filled(std::size_t n, std::uint8_t v) { return Bytes(n, v); }

const Bytes psk = filled(32, 0x42);
const Bytes deviceID = {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe, 0, 1, 2, 3, 4, 5, 6, 7};

// For inputs that must be accepted: a refusal is recorded as a test failure here, so the test of
// refused keys calls Handshake::make directly. With the defaults both ends get the same psk and
// prologue and therefore match.
Handshake make(Role role, const Bytes& key = psk, const Bytes& prologue = Handshake::sessionPrologue(deviceID)) {
  auto h = Handshake::make(role, key, prologue);
  EXPECT_TRUE(h.has_value());
  return std::move(*h);
}

TEST(Handshake, TwoEndsAgree) {
  auto i = make(Role::initiator);
  auto r = make(Role::responder);
  auto m1 = i.writeMessage(text("first payload"));
  ASSERT_TRUE(m1.has_value());
  // The ephemeral public key takes 32 bytes, the text "first payload" 13 and the tag 16, so
  // message 1 has 61.
  EXPECT_EQ(m1->size(), 32 + 13 + 16u);
  auto p1 = r.readMessage(*m1);
  ASSERT_TRUE(p1.has_value());
  EXPECT_EQ(*p1, text("first payload"));
  EXPECT_FALSE(r.isComplete());

  auto m2 = r.writeMessage({});
  ASSERT_TRUE(m2.has_value());
  EXPECT_EQ(m2->size(), Handshake::minMessageLength);  // empty payload: key and tag only
  auto p2 = i.readMessage(*m2);
  ASSERT_TRUE(p2.has_value());
  EXPECT_TRUE(p2->empty());

  EXPECT_TRUE(i.isComplete() && r.isComplete());
  // Equal hashes mean that both ends mixed in the same prologue, psk, keys and ciphertexts in the
  // same order. splitKeys then gives both the same pair in the same order, and the role alone
  // decides who sends with which key.
  EXPECT_TRUE(i.handshakeHash() == r.handshakeHash());
  auto ik = i.splitKeys();
  auto rk = r.splitKeys();
  ASSERT_TRUE(ik && rk);
  EXPECT_TRUE(ik->first == rk->first);
  EXPECT_TRUE(ik->second == rk->second);
  EXPECT_FALSE(ik->first == ik->second);
  // Ephemeral keys are fresh per attempt.
  auto again = make(Role::initiator);
  const Bytes other = *again.writeMessage(text("first payload"));
  EXPECT_FALSE(Bytes(m1->begin(), m1->begin() + 32) == Bytes(other.begin(), other.begin() + 32));
}

TEST(Handshake, SplitGivesCrossedChannels) {
  auto i = make(Role::initiator);
  auto r = make(Role::responder);
  EXPECT_EQ(i.split(5).error(), QXError::handshakeOrder());
  (void)r.readMessage(*i.writeMessage({}));
  (void)i.readMessage(*r.writeMessage({}));
  auto controller = i.split(77);
  auto host = r.split(77);
  ASSERT_TRUE(controller && host);
  EXPECT_EQ(controller->sendDirection(), 0u);
  EXPECT_EQ(host->sendDirection(), 1u);
  EXPECT_EQ(host->sessionID(), 77u);
  EXPECT_EQ(host->sendCounter(), 0u);
  EXPECT_EQ(host->lastCounter(), 0u);
  const Packet ping(std::in_place_index<3>, Ping{9});
  EXPECT_TRUE(host->open(*controller->seal(ping)).has_value());
  EXPECT_TRUE(controller->open(*host->seal(ping)).has_value());
  // A channel does not open its own packets.
  EXPECT_EQ(controller->open(*controller->seal(ping)).error(), QXError::authenticationFailed());
}

TEST(Handshake, PrologueBytesAreExact) {
  Bytes session = text("QX remote");
  // The label "QX remote" fills indices 0 to 8, so the version lands at 9, the mode byte at 10 and
  // the rest from 11 on. With an empty device ID 11 bytes remain, as the last check expects.
  session.push_back(0x01);
  session.push_back(0x00);
  session.insert(session.end(), {0xaa, 0x00, 0xbb});
  EXPECT_EQ(Handshake::sessionPrologue(Bytes{0xaa, 0x00, 0xbb}), session);

  Bytes pairing = text("QX remote");
  pairing.push_back(0x01);
  pairing.push_back(0x01);
  const Bytes mac = text("0f1e2d3c4b5a6978");
  pairing.insert(pairing.end(), mac.begin(), mac.end());
  EXPECT_EQ(Handshake::pairingPrologue("0f1e2d3c4b5a6978"), pairing);
  EXPECT_EQ(Handshake::sessionPrologue({}).size(), 11u);
}

TEST(Handshake, AnySingleDifferenceFailsAuthentication) {
  const std::string mac = "0f1e2d3c4b5a6978";
  Bytes otherDevice = deviceID;
  otherDevice[15] ^= 1;
  Bytes modeFlipped = Handshake::sessionPrologue(deviceID);
  modeFlipped[10] = 0x01;  // the pairing byte in a session prologue
  Bytes otherPsk = psk;
  otherPsk[0] ^= 0x80;
  struct Case {
    const char* what;
    Bytes initiatorPsk, initiatorPrologue, responderPsk, responderPrologue;
  };
  // Each row changes one input of the responder and leaves the others equal. The last row passes
  // the same 16 characters once as macID and once as device ID, so only the mode byte at index 10
  // differs, 1 against 0.
  const Case cases[] = {
      {"psk", psk, Handshake::sessionPrologue(deviceID), otherPsk, Handshake::sessionPrologue(deviceID)},
      {"device id byte", psk, Handshake::sessionPrologue(deviceID), psk, Handshake::sessionPrologue(otherDevice)},
      {"mode byte", psk, Handshake::sessionPrologue(deviceID), psk, modeFlipped},
      {"macID", psk, Handshake::pairingPrologue(mac), psk, Handshake::pairingPrologue("0f1e2d3c4b5a6979")},
      {"pairing vs session", psk, Handshake::pairingPrologue(mac), psk, Handshake::sessionPrologue(text(mac))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto i = make(Role::initiator, c.initiatorPsk, c.initiatorPrologue);
    auto r = make(Role::responder, c.responderPsk, c.responderPrologue);
    // handshakeHash returns a reference into r, so this must be a copy; with auto& the check after
    // the read would compare the hash with itself.
    const auto hashBefore = r.handshakeHash();
    auto m1 = i.writeMessage(text("payload"));
    ASSERT_TRUE(m1.has_value());
    auto read = r.readMessage(*m1);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), QXError::authenticationFailed());
    EXPECT_EQ(r.step(), 0);
    EXPECT_TRUE(r.handshakeHash() == hashBefore);
  }
}

TEST(Handshake, PskMustBe32Bytes) {
  for (std::size_t n : {0u, 16u, 31u, 33u, 64u}) {
    auto h = Handshake::make(Role::initiator, filled(n, 1), {});
    ASSERT_FALSE(h.has_value()) << n;
    EXPECT_EQ(h.error(), QXError::invalidKey());
  }
  EXPECT_TRUE(Handshake::make(Role::responder, filled(32, 0), {}).has_value());
}

TEST(Handshake, CallsOutOfOrderAreRefusedWithoutChange) {
  auto fresh = [] { return std::make_pair(make(Role::initiator), make(Role::responder)); };
  // Exactly minMessageLength bytes: the length is checked before the step, so a shorter message
  // would come back as malformed and never show handshakeOrder.
  const Bytes message(48, 0x33);
  struct Case {
    const char* what;
    int steps;  // messages exchanged before the call: 0, 1 or 2
    std::function<std::optional<QXError>(Handshake& i, Handshake& r)> call;
    bool onInitiator;
  };
  const Case cases[] = {
      {"initiator reads first", 0, [&](Handshake& i, Handshake&) { return i.readMessage(message).error(); }, true},
      {"responder writes first", 0, [&](Handshake&, Handshake& r) { return r.writeMessage({}).error(); }, false},
      {"split before anything", 0, [&](Handshake& i, Handshake&) { return i.splitKeys().error(); }, true},
      {"initiator writes twice", 1, [&](Handshake& i, Handshake&) { return i.writeMessage({}).error(); }, true},
      {"responder reads twice", 1, [&](Handshake&, Handshake& r) { return r.readMessage(message).error(); }, false},
      {"split after one message", 1, [&](Handshake& i, Handshake&) { return i.splitKeys().error(); }, true},
      {"responder split after one", 1, [&](Handshake&, Handshake& r) { return r.splitKeys().error(); }, false},
      {"initiator writes after the end", 2, [&](Handshake& i, Handshake&) { return i.writeMessage({}).error(); }, true},
      {"initiator reads after the end", 2, [&](Handshake& i, Handshake&) { return i.readMessage(message).error(); }, true},
      {"responder writes after the end", 2, [&](Handshake&, Handshake& r) { return r.writeMessage({}).error(); }, false},
      {"responder reads after the end", 2, [&](Handshake&, Handshake& r) { return r.readMessage(message).error(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row gets its own pair, since the exchange below advances both ends.
    auto [i, r] = fresh();
    if (c.steps >= 1) {
      ASSERT_TRUE(r.readMessage(*i.writeMessage({})).has_value());
    }
    if (c.steps >= 2) {
      ASSERT_TRUE(i.readMessage(*r.writeMessage({})).has_value());
    }
    Handshake& target = c.onInitiator ? i : r;
    const int step = target.step();
    const auto hash = target.handshakeHash();
    EXPECT_EQ(c.call(i, r), QXError::handshakeOrder());
    EXPECT_EQ(target.step(), step);
    EXPECT_TRUE(target.handshakeHash() == hash);
  }
}

TEST(Handshake, LengthIsCheckedFirst) {
  auto i = make(Role::initiator);
  auto r = make(Role::responder);
  // 47 bytes is malformed even where the step would refuse the call.
  for (Handshake* h : {&i, &r}) {
    // 47 is one byte under the minimum. The initiator may not read at step 0 at all, yet it
    // reports malformed and not handshakeOrder, which fixes the order of the two checks.
    auto read = h->readMessage(filled(47, 1));
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), QXError::malformed());
    EXPECT_EQ(h->step(), 0);
  }
  auto tooShort = r.readMessage({});
  EXPECT_EQ(tooShort.error(), QXError::malformed());
  // 48 bytes gets past the length check and fails on the tag.
  auto garbage = r.readMessage(filled(48, 1));
  ASSERT_FALSE(garbage.has_value());
  EXPECT_EQ(garbage.error(), QXError::authenticationFailed());
  EXPECT_EQ(r.step(), 0);
  // The genuine message still works afterwards.
  auto m1 = i.writeMessage({});
  ASSERT_TRUE(m1.has_value());
  EXPECT_TRUE(r.readMessage(*m1).has_value());
}

TEST(Handshake, ForgedRepliesDoNotSpoilTheGenuineOne) {
  auto i = make(Role::initiator);
  auto r = make(Role::responder);
  auto m1 = *i.writeMessage(text("hi"));
  ASSERT_TRUE(r.readMessage(m1).has_value());
  // The reply is held back until the forgeries have been tried. It has 32 + 7 + 16 = 55 bytes, so
  // back() lies in the tag and index 5 in the ephemeral key.
  auto m2 = *r.writeMessage(text("welcome"));

  // A reply of another responder that saw the same message 1 with another psk.
  auto stranger = make(Role::responder, filled(32, 0x99));
  Bytes flipped = m2;
  flipped.back() ^= 1;
  Bytes zeroKey = m2;
  std::fill(zeroKey.begin(), zeroKey.begin() + 32, 0);  // all-zero key: the agreement fails
  Bytes badKey = m2;
  badKey[5] ^= 0x20;
  struct Case { const char* what; Bytes message; };
  // All five have at least 48 bytes (message 1 has 32 + 2 + 16 = 50), so none stops at the length
  // check. A failed key agreement and a failed tag give the same error, so the caller cannot tell
  // them apart by it.
  const Case forged[] = {
      {"flipped tag bit", flipped},
      {"all-zero ephemeral key", zeroKey},
      {"changed ephemeral key", badKey},
      {"random 48 bytes", crypto::randomBytes(48)},
      {"replayed message 1", m1},
  };
  const auto hash = i.handshakeHash();
  for (const auto& c : forged) {
    SCOPED_TRACE(c.what);
    auto read = i.readMessage(c.message);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), QXError::authenticationFailed());
    EXPECT_EQ(i.step(), 1);
    EXPECT_TRUE(i.handshakeHash() == hash);
  }
  // The same object reads the genuine reply after five failures; had one of them mixed anything
  // into the state, the tag would no longer match.
  auto payload = i.readMessage(m2);
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ(*payload, text("welcome"));
  EXPECT_TRUE(i.handshakeHash() == r.handshakeHash());
}

// A message 1 whose ephemeral key is all zeros, built with the psk as only a peer holding it can.
TEST(Handshake, ResponderRefusesToAgreeWithAZeroKey) {
  const Bytes prologue = Handshake::sessionPrologue(deviceID);
  // Repeats by hand what an initiator does for message 1: the prologue, then the psk, then the
  // ephemeral key into both hash and key, then the sealed payload. The order must match the
  // responder's own, or its tag check fails before the test reaches its point.
  SymmetricState forger(Handshake::protocolName);
  forger.mixHash(prologue);
  forger.mixKeyAndHash(psk);
  const Bytes zero(32, 0);
  forger.mixHash(zero);
  forger.mixKey(zero);
  Bytes m1 = zero;
  Bytes sealed = forger.encryptAndHash(text("x"));
  m1.insert(m1.end(), sealed.begin(), sealed.end());

  auto r = make(Role::responder, psk, prologue);
  // Reading succeeds because message 1 involves no key agreement; the responder first combines its
  // key with the peer's when it writes message 2. That is why the refusal appears in writeMessage,
  // and why step stays at 1.
  ASSERT_TRUE(r.readMessage(m1).has_value());
  const auto hash = r.handshakeHash();
  auto reply = r.writeMessage({});
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(), QXError::authenticationFailed());
  EXPECT_EQ(r.step(), 1);
  EXPECT_TRUE(r.handshakeHash() == hash);
}

TEST(Handshake, FixedEphemeralKeysGiveFixedMessages) {
  const auto ei = *crypto::x25519::PrivateKey::fromRaw(std::array<std::uint8_t, 32>{1});
  const auto er = *crypto::x25519::PrivateKey::fromRaw(std::array<std::uint8_t, 32>{2});
  auto run = [&] {
    // Dereferencing the temporary expected yields an rvalue, so the move-only Handshake can be
    // taken out without std::move. The lambda hands out a copy of the fixed key.
    auto i = *Handshake::make(Role::initiator, psk, {}, [&] { return ei; });
    auto r = *Handshake::make(Role::responder, psk, {}, [&] { return er; });
    Bytes m1 = *i.writeMessage(text("a"));
    (void)r.readMessage(m1);
    Bytes m2 = *r.writeMessage(text("b"));
    (void)i.readMessage(m2);
    EXPECT_TRUE(Bytes(m1.begin(), m1.begin() + 32) == Bytes(ei.publicKey().begin(), ei.publicKey().end()));
    EXPECT_TRUE(Bytes(m2.begin(), m2.begin() + 32) == Bytes(er.publicKey().begin(), er.publicKey().end()));
    return std::make_pair(m1, m2);
  };
  // The ephemeral keys are the one source of randomness, so with both fixed two runs give the same
  // bytes.
  EXPECT_TRUE(run() == run());
}

}  // namespace
}  // namespace qx
