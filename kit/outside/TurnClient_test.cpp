/*
 * Checks TurnClient without a network or a real clock: the Script fixture captures each datagram
 * the client sends, and the tests hand back answers built for it and pass the time in as plain
 * numbers. Most tests first call allocateAt, which plays the challenge and the success, and then
 * drive one feature through tick and receive. Answers are built from the captured request, because
 * they must repeat its transaction ID and, for a success, be signed with the fixture's key. The
 * final tests have the owner close or drop the client from inside its own callbacks.
 */
#include "kit/outside/TurnClient.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qx {
namespace {
using Method = StunMessage::Method;
using Class = StunMessage::Class;
using Type = StunMessage::Type;

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }
// Network byte order, as STUN integers are sent: 600 is 0x258 and becomes 0, 0, 2, 0x58.
Bytes be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}
// The key depends on the realm as well as the password, so a test that changes either has to
// derive a new one.
Bytes keyOf(std::string_view user, std::string_view realm, std::string_view password) {
  const auto k = StunMessage::longTermKey(user, realm, password);
  return Bytes(k.begin(), k.end());
}

// Three different addresses, so that a client mixing up the relayed, mapped and peer roles fails
// the comparisons.
const PeerAddress relayed = *PeerAddress::parse("198.51.100.1:50000");
const PeerAddress mapped = *PeerAddress::parse("203.0.113.4:41000");
const PeerAddress peer = *PeerAddress::parse("192.0.2.5:7000");

// A scripted server: every datagram the client sends is captured and parsed; answers are built
// with the same encoder.
class Script : public ::testing::Test {
 protected:
  // Shared by all clients a test makes, so tests that switch clients clear it first to keep their
  // counts and last() meaningful.
  std::vector<Bytes> sent;
  std::vector<TurnClient::State> states;
  // Runs inside send, as an owner reacting to the datagram would.
  std::function<void(const Bytes&)> onSend;
  // Declared after sent, states and onSend because its callbacks use them: members are built in
  // order and destroyed in reverse, so the three exist for as long as this reference does.
  std::shared_ptr<TurnClient> client = makeClient("user", "pass");
  Bytes realm = bytesOf("qx.test");
  Bytes key = keyOf("user", "qx.test", "pass");

  std::shared_ptr<TurnClient> makeClient(std::string user, std::string password) {
    auto c = TurnClient::make(std::move(user), std::move(password),
                              [this](std::span<const std::uint8_t> b) {
                                // Stored before the hook runs, so whatever the hook makes the
                                // client send lands behind this datagram in sent.
                                sent.emplace_back(b.begin(), b.end());
                                // The hook gets a copy of its own, independent of sent, which a
                                // nested send may reallocate.
                                if (onSend) onSend(Bytes(b.begin(), b.end()));
                              });
    c->onState = [this](const TurnClient::State& s) { states.push_back(s); };
    return c;
  }

  // Needs at least one captured datagram, since back() on an empty vector is undefined. A datagram
  // that does not parse fails the test but still returns an empty message, so the test runs on.
  StunMessage last() const {
    auto m = StunMessage::parse(sent.back());
    EXPECT_TRUE(m);
    return m.value_or(StunMessage{});
  }

  static Bytes error(const StunMessage& request, int code, std::vector<StunMessage::Attribute> extra = {}) {
    // ERROR-CODE holds two zero bytes, the hundreds and the remainder: 438 becomes 0, 0, 4, 38.
    // The message is encoded with a fingerprint but without a key, so it carries no
    // MESSAGE-INTEGRITY.
    StunMessage e{request.method, Class::error, request.transactionID,
                  {{Type::errorCode, {0, 0, static_cast<std::uint8_t>(code / 100), static_cast<std::uint8_t>(code % 100)}}}};
    for (auto& a : extra) e.attributes.push_back(std::move(a));
    return e.encode(std::nullopt, true);
  }
  Bytes challenge(const StunMessage& request, int code = 401, Bytes nonce = bytesOf("nonce-1")) const {
    // NONCE before REALM, as coturn sends them.
    return error(request, code, {{Type::nonce, std::move(nonce)}, {Type::realm, realm}});
  }
  // Signed with the fixture's key unless withKey is given, which lets a test sign with a key the
  // client must reject.
  Bytes success(const StunMessage& request, std::vector<StunMessage::Attribute> attributes = {},
                std::optional<Bytes> withKey = std::nullopt) const {
    StunMessage s{request.method, Class::success, request.transactionID, std::move(attributes)};
    // Both branches are spelled out as the same optional span type. The span only views the bytes,
    // which outlive the encode call as a parameter or a member.
    return s.encode(withKey ? std::optional<std::span<const std::uint8_t>>(*withKey)
                            : std::optional<std::span<const std::uint8_t>>(key),
                    true);
  }
  Bytes allocateSuccess(const StunMessage& request, std::optional<std::uint32_t> lifetime = 600) const {
    // XOR address attributes are encoded with the transaction ID, so they have to be built from
    // the very request being answered.
    std::vector<StunMessage::Attribute> a{
        StunMessage::xorAddressAttribute(Type::xorRelayedAddress, relayed, request.transactionID),
        StunMessage::xorAddressAttribute(Type::xorMappedAddress, mapped, request.transactionID)};
    // Passing nullopt leaves LIFETIME out altogether, which makes the client fall back to its
    // default; that differs from granting 0.
    if (lifetime) a.push_back({Type::lifetime, be32(*lifetime)});
    return success(request, std::move(a));
  }

  void allocateAt(double now, std::optional<std::uint32_t> lifetime = 600) {
    client->allocate(now);
    // Each last() is a different request: here the one without credentials, on the next line the
    // authenticated retry that this challenge provoked. Both answers use the same now, so the
    // lifetime counts from exactly that time.
    client->receive(challenge(last()), now);
    client->receive(allocateSuccess(last(), lifetime), now);
    // An ASSERT in a helper leaves only the helper; the calling test carries on with the failure
    // recorded.
    ASSERT_TRUE(std::holds_alternative<TurnClient::Allocated>(client->state()));
  }

  // Requests of a method among the sent datagrams, one per transaction.
  std::vector<StunMessage> requests(Method method) const {
    std::vector<StunMessage> out;
    // A retransmission repeats the bytes and with them the transaction ID, so remembering the IDs
    // counts it once and keeps the first sending, in order.
    std::set<Bytes> seen;
    for (const auto& b : sent) {
      auto m = StunMessage::parse(b);
      if (m && m->method == method && m->cls == Class::request && seen.insert(Bytes(m->transactionID.begin(), m->transactionID.end())).second)
        out.push_back(*m);
    }
    return out;
  }

  static std::vector<PeerAddress> peersOf(const StunMessage& m) {
    std::vector<PeerAddress> out;
    // Dereferenced without a check, so it is only for messages whose peer addresses decode, as the
    // client's own do.
    for (const auto& a : m.attributes)
      if (a.type == Type::xorPeerAddress) out.push_back(*StunMessage::xorAddress(a.value, m.transactionID));
    return out;
  }
};

Bytes valueOf(const StunMessage& m, std::uint16_t type) {
  // A missing attribute and an empty one both come back as empty bytes; comparing with a non-empty
  // value catches either.
  const auto v = m.value(type);
  return v ? Bytes(v->begin(), v->end()) : Bytes{};
}

std::vector<std::uint16_t> typesOf(const StunMessage& m) {
  // Keeps the order on the wire, so the comparisons also fix the position of each attribute, such
  // as MESSAGE-INTEGRITY after the ones it covers.
  std::vector<std::uint16_t> t;
  for (const auto& a : m.attributes) t.push_back(a.type);
  return t;
}

TEST_F(Script, FullExchangeAllocatesWithCredentials) {
  // Before an allocation exists these three calls must send nothing, and the payload must not be
  // counted.
  const std::vector<PeerAddress> one{peer};
  client->relayData(bytesOf("early"), peer);
  client->permit(one, 0);
  client->bindChannel(peer, 0);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(client->relayedBytes(), 0);

  client->allocate(0);
  client->allocate(0);
  // The second allocate found the client already allocating and sent nothing.
  ASSERT_EQ(sent.size(), 1u);
  const StunMessage first = last();
  EXPECT_EQ(first.method, Method::allocate);
  EXPECT_EQ(typesOf(first), std::vector<std::uint16_t>{Type::requestedTransport});
  // Protocol number 17 (0x11) is UDP; the other three bytes are reserved and zero.
  EXPECT_EQ(valueOf(first, Type::requestedTransport), (Bytes{0x11, 0, 0, 0}));

  // A 401 to a request without credentials is the normal challenge. The client repeats the request
  // under a new transaction ID, now with the realm and nonce it was given.
  client->receive(challenge(first), 0.1);
  ASSERT_EQ(sent.size(), 2u);
  const StunMessage second = last();
  EXPECT_NE(second.transactionID, first.transactionID);
  EXPECT_EQ(typesOf(second), (std::vector<std::uint16_t>{Type::requestedTransport, Type::username, Type::realm,
                                                          Type::nonce, Type::messageIntegrity}));
  EXPECT_EQ(second.string(Type::username), "user");
  EXPECT_EQ(second.string(Type::nonce), "nonce-1");
  EXPECT_TRUE(StunMessage::verifyIntegrity(sent.back(), key));

  client->receive(allocateSuccess(second), 0.2);
  EXPECT_EQ(client->state(), TurnClient::State(TurnClient::Allocated{relayed, mapped}));
  // Allocating and Allocated only: the challenge and the retry do not show up as a change of
  // state.
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0], TurnClient::State(TurnClient::Allocating{}));
  EXPECT_EQ(client->lifetime(), 600);
  EXPECT_EQ(client->pendingCount(), 0u);
}

TEST_F(Script, ErrorsToTheAuthenticatedAllocate) {
  // Wrong password: a 401 to the request that carried credentials ends it.
  client->allocate(0);
  client->receive(challenge(last()), 0);
  // By now last() is the authenticated request, so the same kind of answer as one line earlier has
  // the opposite effect. The count of two below shows there was no third attempt.
  client->receive(challenge(last()), 0);
  EXPECT_EQ(client->state(), TurnClient::State(TurnClient::Failed{401}));
  EXPECT_EQ(sent.size(), 2u);

  // A stale nonce: again with the new one.
  sent.clear();
  // A fresh client, since the first one has ended in Failed. It writes to the same sent, which was
  // just cleared, so the three requests counted below are its own.
  auto other = makeClient("user", "pass");
  other->allocate(0);
  other->receive(challenge(last()), 0);
  const StunMessage authenticated = last();
  other->receive(challenge(authenticated, 438, bytesOf("nonce-2")), 0);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_NE(last().transactionID, authenticated.transactionID);
  EXPECT_EQ(last().string(Type::nonce), "nonce-2");
  EXPECT_TRUE(std::holds_alternative<TurnClient::Allocating>(other->state()));
  // 401 or 438 without a nonce, and other codes, end the allocation.
  other->receive(error(last(), 438, {{Type::realm, realm}}), 0);
  // The 438 carried a realm but no nonce, so there was nothing to retry with, although the
  // previous 438 had led to a new request.
  EXPECT_EQ(other->state(), TurnClient::State(TurnClient::Failed{438}));
}

TEST_F(Script, UnverifiedSuccessIsIgnoredUntilTheRequestIsAbandoned) {
  client->allocate(0);
  client->receive(challenge(last()), 0);
  const Bytes request = sent.back();
  const StunMessage authenticated = last();
  // A well-formed success for the right transaction, wrong only in its key. It must leave the
  // request pending, so that a genuine answer can still complete it.
  client->receive(success(authenticated, {StunMessage::xorAddressAttribute(Type::xorRelayedAddress, relayed,
                                                                           authenticated.transactionID)},
                          bytesOf("wrong key")),
                  0.1);
  // No integrity at all.
  StunMessage bare{Method::allocate, Class::success, authenticated.transactionID,
                   {StunMessage::xorAddressAttribute(Type::xorRelayedAddress, relayed, authenticated.transactionID)}};
  client->receive(bare.encode(), 0.1);
  // Another method with the same transaction.
  StunMessage refresh = authenticated;
  // Signed with the right key, so only the method differs from the request that is waiting under
  // this transaction ID.
  refresh.method = Method::refresh;
  client->receive(success(refresh), 0.1);
  EXPECT_TRUE(std::holds_alternative<TurnClient::Allocating>(client->state()));
  EXPECT_EQ(client->pendingCount(), 1u);

  std::vector<double> sentAt;
  // Steps of 10 ms up to 16 s, just past the point where the client gives up. The tolerance of
  // 0.011 used below allows for one step.
  for (int i = 0; i < 1600; ++i) {
    const double t = i * 0.01;
    const std::size_t before = sent.size();
    client->tick(t);
    if (sent.size() > before) sentAt.push_back(t);
    if (std::holds_alternative<TurnClient::Failed>(client->state())) {
      EXPECT_NEAR(t, 15.5, 0.011);
      break;
    }
  }
  ASSERT_EQ(sentAt.size(), 4u);
  // The waits double: 0.5, 1, 2, 4 and 8 s. The first sending at 0 and these four make
  // maxTransmissions (5), and the last wait ends at 15.5 s, where the request is abandoned.
  for (std::size_t i = 0; i < sentAt.size(); ++i) EXPECT_NEAR(sentAt[i], (std::array{0.5, 1.5, 3.5, 7.5})[i], 0.011);
  // Retransmissions must be byte for byte the authenticated request. The rejected answers neither
  // changed it nor caused a new one.
  for (std::size_t i = sent.size() - 4; i < sent.size(); ++i) EXPECT_EQ(sent[i], request);
  // Giving up on silence leaves the code empty, unlike a refusal by the server.
  EXPECT_EQ(client->state(), TurnClient::State(TurnClient::Failed{}));
  EXPECT_EQ(client->pendingCount(), 0u);
}

TEST_F(Script, RealmAndNonceAreEchoedByteForByte) {
  // Not valid UTF-8, so a client that passed the realm through text conversion would echo other
  // bytes and derive another key.
  realm = Bytes{'r', 0xE9, 'a', 'l', 'm'};
  const Bytes nonce{0x66, 0xFF, 0xC0, 0x41};
  // The key is derived from the raw realm bytes, and the member is replaced because
  // allocateSuccess signs with it further down.
  key = keyOf("user", std::string_view(reinterpret_cast<const char*>(realm.data()), realm.size()), "pass");
  client->allocate(0);
  client->receive(challenge(last(), 401, nonce), 0);
  const StunMessage authenticated = last();
  EXPECT_EQ(valueOf(authenticated, Type::nonce), nonce);
  EXPECT_EQ(valueOf(authenticated, Type::realm), realm);
  EXPECT_TRUE(StunMessage::verifyIntegrity(sent.back(), key));
  client->receive(allocateSuccess(authenticated), 0);
  EXPECT_TRUE(std::holds_alternative<TurnClient::Allocated>(client->state()));
}

TEST_F(Script, RefreshThresholdsFollowTheGrantedLifetime) {
  // Expected times are in seconds after the grant. Lifetimes of 600 and 3600 refresh 60 s before
  // they end, 30 and 2 at half their length, and 120 gives 60 either way. Without a LIFETIME the
  // default of 600 applies.
  struct Case {
    std::optional<std::uint32_t> lifetime;
    double firstRefresh;
  } cases[] = {{600, 540}, {std::nullopt, 540}, {3600, 3540}, {120, 60}, {30, 15}, {2, 1}};
  for (const auto& c : cases) {
    sent.clear();
    client = makeClient("user", "pass");
    // Starting at 100 rather than 0 shows that the threshold counts from the allocation and not
    // from the clock's zero.
    allocateAt(100, c.lifetime);
    const double step = 0.25;
    // Stays negative if no refresh is seen, which fails the comparison after the loop.
    double refreshedAt = -1;
    for (double t = 100; t < 100 + c.firstRefresh + 2; t += step) {
      client->tick(t);
      if (!requests(Method::refresh).empty()) {
        refreshedAt = t;
        break;
      }
    }
    EXPECT_NEAR(refreshedAt - 100, c.firstRefresh, step + 1e-9) << c.lifetime.value_or(0);
    // The client asks for 600 again whatever was granted: in the 30 s case the request still says
    // 600.
    EXPECT_EQ(*requests(Method::refresh).front().uint32(Type::lifetime), 600u);
    EXPECT_TRUE(StunMessage::verifyIntegrity(sent.back(), key));
  }

  // A zero lifetime refreshes at most once a second, not on every tick.
  sent.clear();
  client = makeClient("user", "pass");
  allocateAt(0, 0);
  // Roughly 500 ticks over 10 s with no refresh ever answered. Retransmissions go out as well, but
  // requests counts each transaction once, leaving about one new refresh per second.
  for (double t = 0; t < 10; t += 0.02) client->tick(t);
  const auto refreshes = requests(Method::refresh);
  EXPECT_GE(refreshes.size(), 9u);
  EXPECT_LE(refreshes.size(), 10u);
}

TEST_F(Script, PermissionsAreGroupedByAddressAndRefreshedTogether) {
  allocateAt(0);
  const auto other = *PeerAddress::parse("192.0.2.6:3000");
  // The first two share an IP address and differ only in port. A permission covers an address
  // whatever the port, so three peers make two entries.
  const std::vector<PeerAddress> peers{peer, *PeerAddress::parse("192.0.2.5:9999"), other};
  client->permit(peers, 10);
  auto permissions = requests(Method::createPermission);
  ASSERT_EQ(permissions.size(), 1u);
  auto addresses = peersOf(permissions[0]);
  // Sorted because the order of addresses within the request is not part of what is being checked.
  std::ranges::sort(addresses, {}, [](const PeerAddress& a) { return a.description(); });
  EXPECT_EQ(addresses, (std::vector{peer, other}));
  EXPECT_TRUE(StunMessage::verifyIntegrity(sent.back(), key));
  const std::size_t before = sent.size();
  // Both addresses are already recorded, so nothing is sent. Their time stays at 10 too: the
  // refresh below comes at 10 + 240 = 250, not at 260.
  client->permit(std::vector{other, peer}, 20);
  EXPECT_EQ(sent.size(), before);
  EXPECT_EQ(client->permissionCount(), 2u);

  client->tick(249.9);
  EXPECT_EQ(requests(Method::createPermission).size(), 1u);
  client->tick(250);
  permissions = requests(Method::createPermission);
  ASSERT_EQ(permissions.size(), 2u);
  addresses = peersOf(permissions[1]);
  std::ranges::sort(addresses, {}, [](const PeerAddress& a) { return a.description(); });
  // Permissions are stored by address alone, so the refresh has no port to give and sends 0, while
  // the first request carried the peer's own.
  EXPECT_EQ(addresses, (std::vector{*PeerAddress::parse("192.0.2.5:0"), *PeerAddress::parse("192.0.2.6:0")}));
}

TEST_F(Script, ChannelsCarryDataOnceConfirmed) {
  allocateAt(0);
  client->bindChannel(peer, 1);
  // A peer that already has a channel is left alone: no second request and no second number, even
  // while the first is unanswered.
  client->bindChannel(peer, 1);
  const auto binds = requests(Method::channelBind);
  ASSERT_EQ(binds.size(), 1u);
  // The first channel number, 0x4000, followed by two reserved zero bytes.
  EXPECT_EQ(valueOf(binds[0], Type::channelNumber), (Bytes{0x40, 0x00, 0, 0}));
  EXPECT_EQ(peersOf(binds[0]), std::vector{peer});
  ASSERT_TRUE(client->channel(peer));
  EXPECT_FALSE(client->channel(peer)->confirmed);

  // Until the server confirms the binding it may not know the number, so the payload has to travel
  // as a Send indication naming the peer.
  client->relayData(bytesOf("hello"), peer);
  const auto indication = last();
  EXPECT_EQ(indication.method, Method::send);
  EXPECT_EQ(indication.cls, Class::indication);
  EXPECT_EQ(typesOf(indication), (std::vector<std::uint16_t>{Type::xorPeerAddress, Type::data}));
  EXPECT_EQ(peersOf(indication), std::vector{peer});
  EXPECT_EQ(valueOf(indication, Type::data), bytesOf("hello"));

  client->receive(success(binds[0]), 2);
  EXPECT_TRUE(client->channel(peer)->confirmed);
  client->relayData(bytesOf("hello"), peer);
  // The four-byte header holds the number 0x4000 and the length 5; the payload follows without
  // padding.
  EXPECT_EQ(sent.back(), (Bytes{0x40, 0x00, 0x00, 0x05, 'h', 'e', 'l', 'l', 'o'}));
  // Only payload bytes count: 5 by indication and 5 by channel, without headers.
  EXPECT_EQ(client->relayedBytes(), 10);

  // Payloads that no framing can carry are dropped uncounted.
  const std::size_t before = sent.size();
  // One byte more than the 16-bit length field of ChannelData can express.
  client->relayData(Bytes(65536, 1), peer);
  // This peer has no channel, so the limit is the STUN length. The address attribute takes 12
  // bytes, DATA 4 + 65530 + 2 of padding, together 65548, which is over 65535.
  client->relayData(Bytes(65530, 1), *PeerAddress::parse("192.0.2.77:1"));
  EXPECT_EQ(sent.size(), before);
  EXPECT_EQ(client->relayedBytes(), 10);

  // Refreshed every 480 s, each by its own request.
  client->bindChannel(*PeerAddress::parse("192.0.2.8:1"), 100);
  // The first channel was bound at 1 and is due at 481. The second bind was never answered and may
  // be sent again here, but under its old transaction ID, so the count stays at 2.
  client->tick(480.9);
  EXPECT_EQ(requests(Method::channelBind).size(), 2u);
  client->tick(481);
  EXPECT_EQ(requests(Method::channelBind).size(), 3u);
  // A refresh in flight must not clear confirmed, or data would fall back to Send indications
  // until the answer came.
  EXPECT_TRUE(client->channel(peer)->confirmed);
  // The second channel follows its own time, 100 + 480, independently of the first, which was
  // refreshed at 481.
  client->tick(580);
  EXPECT_EQ(requests(Method::channelBind).size(), 4u);
}

TEST_F(Script, ReceiveUnwrapsRelayedDataOnly) {
  allocateAt(0);
  client->bindChannel(peer, 0);  // unconfirmed channels are accepted inbound
  const Bytes eight{1, 2, 3, 4, 5, 6, 7, 8};
  // Puts a header in front of eight fixed bytes, so the length in the header can be set below or
  // above what is really there.
  auto frame = [&](std::initializer_list<std::uint8_t> header) {
    Bytes b(header);
    b.insert(b.end(), eight.begin(), eight.end());
    return b;
  };
  StunMessage data = StunMessage::make(Method::data, Class::indication);
  data.attributes = {StunMessage::xorAddressAttribute(Type::xorPeerAddress, peer, data.transactionID),
                     {Type::data, bytesOf("abc")}};
  StunMessage noData = data;
  noData.attributes.pop_back();
  StunMessage badPeer = data;
  // Family 3 is neither IPv4 (1) nor IPv6 (2), so the address cannot be decoded.
  badPeer.attributes[0].value = {0, 3, 0, 0, 0, 0, 0, 0};
  // An expected value of nullopt means the datagram relays nothing, and then relayedBytes must
  // stand still as well. The first case claims 5 of 8 bytes and loses the trailing three; the
  // second claims 9 of 8 and is refused whole.
  struct Case {
    const char* what;
    Bytes datagram;
    std::optional<std::pair<Bytes, PeerAddress>> expected;
  } cases[] = {
      {"ChannelData, 5 of 8 bytes", frame({0x40, 0x00, 0x00, 0x05}), std::pair{Bytes{1, 2, 3, 4, 5}, peer}},
      {"ChannelData longer than the datagram", frame({0x40, 0x00, 0x00, 0x09}), std::nullopt},
      {"ChannelData for an unknown channel", frame({0x40, 0x01, 0x00, 0x05}), std::nullopt},
      {"three bytes", Bytes{0x40, 0x00, 0x00}, std::nullopt},
      {"Data indication", data.encode(), std::pair{bytesOf("abc"), peer}},
      {"Data indication with a fingerprint", data.encode(std::nullopt, true), std::pair{bytesOf("abc"), peer}},
      {"Data indication without DATA", noData.encode(), std::nullopt},
      {"Data indication with an undecodable peer", badPeer.encode(), std::nullopt},
      {"a response to nothing", success(data), std::nullopt},
      {"garbage", bytesOf("not a datagram of ours"), std::nullopt},
  };
  // A running total over the cases: 5 from the ChannelData frame and 3 from each of the two valid
  // indications, 11 at the end.
  std::int64_t expected = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(client->receive(c.datagram, 1), c.expected) << c.what;
    if (c.expected) expected += static_cast<std::int64_t>(c.expected->first.size());
    EXPECT_EQ(client->relayedBytes(), expected) << c.what;
  }
}

TEST_F(Script, ChannelNumbersRunOutAndAreNeverReused) {
  allocateAt(0);
  // 0x4000 to 0x4FFF holds 4096 numbers, so this uses up all of them. The index is spread over two
  // octets to make each peer distinct; the last, 4095, gives 15 and 255, the peer looked up after
  // the loop.
  for (int i = 0; i < 4096; ++i) {
    const std::uint8_t ip[] = {10, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i), 1};
    client->bindChannel(*PeerAddress::make(ip, 1000), 1);
  }
  EXPECT_EQ(client->channel(*PeerAddress::parse("10.15.255.1:1000"))->number, 0x4FFF);
  std::size_t before = sent.size();
  // The 4097th peer gets no request and no entry, so channel() stays empty for it and a caller
  // must not count on having one.
  client->bindChannel(peer, 1);
  EXPECT_EQ(sent.size(), before);
  EXPECT_FALSE(client->channel(peer));

  client->close(2);
  EXPECT_EQ(client->state(), TurnClient::State(TurnClient::Idle{}));
  // Releasing an allocation is a Refresh that asks for a lifetime of 0.
  EXPECT_EQ(*requests(Method::refresh).back().uint32(Type::lifetime), 0u);
  EXPECT_FALSE(client->channel(*PeerAddress::parse("10.0.0.1:1000")));
  EXPECT_EQ(client->permissionCount(), 0u);
  // A new allocation on the same client still has no numbers left.
  client->allocate(3);
  // The 401 leads on to success here, so the request after close went out without credentials; had
  // it carried any, this answer would have ended in Failed.
  client->receive(challenge(last()), 3);
  client->receive(allocateSuccess(last()), 3);
  ASSERT_TRUE(std::holds_alternative<TurnClient::Allocated>(client->state()));
  before = sent.size();
  client->bindChannel(peer, 4);
  // close dropped the channels but not the position in the number range.
  EXPECT_EQ(sent.size(), before);
}

TEST_F(Script, CloseAndCredentials) {
  client->allocate(0);
  sent.clear();
  // No allocation has been granted yet, so there is nothing to release and closing sends nothing.
  client->close(0);
  EXPECT_EQ(client->state(), TurnClient::State(TurnClient::Idle{}));
  EXPECT_TRUE(sent.empty());

  // While idle the new credentials are only stored; there is no allocation to refresh with them.
  client->updateCredentials("user", "pass", 1);
  EXPECT_TRUE(sent.empty());
  sent.clear();
  client = makeClient("user", "pass");
  allocateAt(10);
  client->updateCredentials("user", "newpass", 20);
  // The time moves when the refresh is sent, without waiting for the answer, so the next one is
  // counted from 20.
  EXPECT_EQ(client->allocatedAt(), 20);
  const auto refresh = requests(Method::refresh);
  ASSERT_EQ(refresh.size(), 1u);
  EXPECT_EQ(refresh[0].string(Type::username), "user");
  // The realm from the first challenge is kept and combined with the new password, so no new
  // challenge is needed before signing.
  EXPECT_TRUE(StunMessage::verifyIntegrity(sent.back(), keyOf("user", "qx.test", "newpass")));
  EXPECT_FALSE(StunMessage::verifyIntegrity(sent.back(), key));
}

TEST_F(Script, NonFiniteTimesChangeNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  client->allocate(nan);
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(std::holds_alternative<TurnClient::Idle>(client->state()));
  allocateAt(0);
  // A Data indication that would be unwrapped at a finite time, so the refusal below can only come
  // from the time.
  const Bytes good = [&] {
    StunMessage d = StunMessage::make(Method::data, Class::indication);
    d.attributes = {StunMessage::xorAddressAttribute(Type::xorPeerAddress, peer, d.transactionID), {Type::data, {1}}};
    return d.encode();
  }();
  EXPECT_FALSE(client->receive(good, nan));
  const std::size_t before = sent.size();
  client->permit(std::vector{peer}, nan);
  client->bindChannel(peer, nan);
  client->tick(nan);
  // Infinity lies past every deadline, so without the check this tick would fire all timers at
  // once.
  client->tick(std::numeric_limits<double>::infinity());
  client->updateCredentials("user", "x", nan);
  client->close(nan);
  EXPECT_EQ(sent.size(), before);
  EXPECT_TRUE(std::holds_alternative<TurnClient::Allocated>(client->state()));
  EXPECT_EQ(client->allocatedAt(), 0);
  // The ordinary refresh still comes at 540 and is the only one. A stored NaN would have upset the
  // comparison, and the rejected updateCredentials and close would have added to the count.
  client->tick(540);
  EXPECT_EQ(requests(Method::refresh).size(), 1u);
}

TEST_F(Script, ClosingFromSendStopsTheRemainingRefreshes) {
  allocateAt(0);
  const auto other = *PeerAddress::parse("192.0.2.9:7000");
  client->bindChannel(peer, 1);
  client->bindChannel(other, 1);
  // Answering both binds leaves nothing to retransmit, so a ChannelBind sent at 481 can only be a
  // refresh.
  for (const auto& bind : requests(Method::channelBind)) client->receive(success(bind), 2);
  ASSERT_EQ(client->pendingCount(), 0u);
  bool closeOnBind = true;
  onSend = [&](const Bytes& datagram) {
    const auto m = StunMessage::parse(datagram);
    if (closeOnBind && m && m->method == Method::channelBind) {
      // Cleared before close, because close sends its own Refresh and so re-enters this hook
      // before the outer call has returned.
      closeOnBind = false;
      // Runs while tick is partway through its refreshes and takes all channels away, so tick must
      // notice the change and not carry on with the list it started on.
      client->close(481);
    }
  };
  client->tick(481);
  // One refreshed ChannelBind went out before the owner closed; none for the other channel.
  EXPECT_EQ(requests(Method::channelBind).size(), 3u);
  // The release is the last datagram of all, so nothing followed the close. The three binds are
  // the two original ones and a single refresh.
  EXPECT_EQ(*last().uint32(Type::lifetime), 0u);
  EXPECT_EQ(client->state(), TurnClient::State(TurnClient::Idle{}));
}

TEST_F(Script, OwnerMayDropTheClientInsideOnState) {
  struct Owner {
    std::shared_ptr<TurnClient> client;
  };
  auto owner = std::make_unique<Owner>();
  owner->client = makeClient("user", "pass");
  std::weak_ptr<TurnClient> weak = owner->client;
  // Replaces the recorder set by makeClient, so states stays out of this test.
  owner->client->onState = [&owner](const TurnClient::State& s) {
    if (std::holds_alternative<TurnClient::Allocated>(s)) {
      // The state is already Allocated when onState runs, otherwise permit would do nothing and
      // the count at the end would be 0.
      owner->client->permit(std::vector{peer}, 0);
      // From here the client lives only through a reference held inside receive. Without that, it
      // and the callback now running would be destroyed in the middle of the call.
      owner->client.reset();
    }
  };
  owner->client->allocate(0);
  owner->client->receive(challenge(last()), 0);
  const Bytes answer = allocateSuccess(last());
  // The owner holds the only reference and lets it go inside onState.
  TurnClient* client = owner->client.get();
  // Called through a plain pointer so that the test holds no reference of its own. The pointer is
  // dangling once this returns and must not be used again.
  client->receive(answer, 0);
  // Nothing inside the client keeps it alive either, even with the CreatePermission still
  // unanswered.
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(requests(Method::createPermission).size(), 1u);
}

}  // namespace
}  // namespace qx
