/*
 * Runs TurnClient and StunProbe against a live coturn server on loopback, so the client's view of
 * the protocol is checked by a real peer. Harness plays the owner: it sends for the client, feeds
 * it what the server sends and ticks it from pump until a condition holds or time runs out.
 * AllocationLifecycle takes one client from allocation to release, each block relying on the state
 * and clock offset the block before left behind, then uses fresh clients for two failures.
 * CoturnDenied starts its own server with a denied address range.
 */
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/outside/StunProbe.hpp"
#include "kit/outside/TurnClient.hpp"
#include "testing/CoturnServer.hpp"
#include "testing/Require.hpp"
#include "testing/UdpEndpoint.hpp"

namespace qx {
namespace {
using testing::CoturnServer;
using testing::UdpEndpoint;
using namespace std::chrono_literals;

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

// steady_clock does not step backwards, so a change of the system time cannot disturb the client's
// timers.
double monotonic() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Drives one client from the test thread: datagrams from the server's address go to receive,
// tick runs every loop, and offset shifts the client's clock forward.
struct Harness {
  UdpEndpoint socket = UdpEndpoint::loopback();
  PeerAddress server;
  std::shared_ptr<TurnClient> client;
  std::vector<std::pair<Bytes, PeerAddress>> relayed;
  std::vector<Bytes> fromServer;
  double offset = 0;

  // The send callback keeps this, so a Harness must stay where it was built. Inside the callback
  // this->server names the member, since the parameter of the same name is not captured.
  Harness(const PeerAddress& server, const std::string& user, const std::string& password) : server(server) {
    client = TurnClient::make(user, password, [this](std::span<const std::uint8_t> b) { socket.send(b, this->server); });
  }
  double now() const { return monotonic() + offset; }

  // The condition is checked before each wait of up to 5 ms, so one that already holds returns
  // without reading anything. Datagrams from other senders are dropped. tick runs whether or not
  // something arrived, which keeps retransmissions going through silence. The check after the
  // deadline catches what the final round brought in.
  bool pump(const std::function<bool()>& until, std::chrono::milliseconds limit = 2000ms) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (until()) return true;
      if (auto d = socket.receive(5ms); d && d->second == server) {
        // Recorded before the client sees it, so the raw traffic can be examined even when receive
        // yields nothing.
        fromServer.push_back(d->first);
        if (auto r = client->receive(d->first, now())) relayed.push_back(std::move(*r));
      }
      client->tick(now());
    }
    return until();
  }
  bool allocated() const { return std::holds_alternative<TurnClient::Allocated>(client->state()); }
  const TurnClient::Allocated& allocation() const { return std::get<TurnClient::Allocated>(client->state()); }
  // Whether the server answered a request of this method with this class since index from.
  bool answered(StunMessage::Method method, StunMessage::Class cls, std::size_t from = 0) const {
    // A caller notes fromServer.size() before acting and passes it as from, so answers to earlier
    // steps do not count. Datagrams that do not parse as STUN are passed over.
    for (std::size_t i = from; i < fromServer.size(); ++i) {
      const auto m = StunMessage::parse(fromServer[i]);
      if (m && m->method == method && m->cls == cls) return true;
    }
    return false;
  }
  bool allocate() {
    client->allocate(now());
    return pump([&] { return allocated(); });
  }
};

std::optional<std::pair<Bytes, PeerAddress>> receiveWithin(UdpEndpoint& socket, std::chrono::milliseconds limit) {
  return socket.receive(limit);
}

// One server is shared by the whole suite, as gtest calls SetUpTestSuite once before the first
// test. An exception there is kept as text so that SetUp can fail each test with the reason; a
// turnserver that is not installed is dealt with first, apart from a failed start.
class Coturn : public ::testing::Test {
 protected:
  static inline std::unique_ptr<CoturnServer> server;
  static inline std::string startError;

  static void SetUpTestSuite() {
    if (!CoturnServer::available()) return;
    try {
      server = std::make_unique<CoturnServer>();
    } catch (const std::exception& e) {
      startError = e.what();
    }
  }
  static void TearDownTestSuite() { server.reset(); }
  void SetUp() override {
    QX_REQUIRE_OR_SKIP(CoturnServer::available(), "turnserver is not installed");
    ASSERT_TRUE(server) << startError;
  }
};

TEST_F(Coturn, ProbeLearnsTheSocketsOwnAddress) {
  UdpEndpoint socket = UdpEndpoint::loopback();
  StunProbe probe(server->address());
  std::optional<PeerAddress> learnt;
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (!learnt && std::chrono::steady_clock::now() < deadline) {
    // The probe decides whether a request is due; the loop only offers it the time.
    if (auto request = probe.request(monotonic())) socket.send(*request, server->address());
    if (auto d = socket.receive(10ms)) learnt = probe.answer(d->first, d->second, monotonic());
  }
  ASSERT_TRUE(learnt);
  // Loopback has no address translation, so the address the server reports is the socket's own.
  EXPECT_EQ(*learnt, socket.address());
}

TEST_F(Coturn, AllocationLifecycle) {
  UdpEndpoint peer = UdpEndpoint::loopback();
  Harness a(server->address(), server->user().name, server->user().password);

  {
    SCOPED_TRACE("allocate");
    ASSERT_TRUE(a.allocate()) << server->logTail();
    const auto& allocation = a.allocation();
    EXPECT_EQ(allocation.relayed.ipText(), "127.0.0.1");
    EXPECT_GE(allocation.relayed.port(), server->minRelayPort());
    EXPECT_LE(allocation.relayed.port(), server->maxRelayPort());
    EXPECT_EQ(allocation.mapped, a.socket.address());
  }
  // A copy, because allocation() refers into the client's state, which a later change of state
  // replaces.
  const PeerAddress relayedAddress = a.allocation().relayed;
  {
    SCOPED_TRACE("permission and Send indication");
    a.client->permit(std::vector{peer.address()}, a.now());
    // The relay discards data for a peer without a permission, so the request has to be settled
    // before the payload leaves.
    ASSERT_TRUE(a.pump([&] { return a.client->pendingCount() == 0; }));
    a.client->relayData(bytesOf("ping"), peer.address());
    const auto got = receiveWithin(peer, 2000ms);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first, bytesOf("ping"));
    EXPECT_EQ(got->second, relayedAddress);
    peer.send(bytesOf("pong"), relayedAddress);
    ASSERT_TRUE(a.pump([&] { return !a.relayed.empty(); }));
    EXPECT_EQ(a.relayed.back(), std::pair(bytesOf("pong"), peer.address()));
  }
  {
    SCOPED_TRACE("channel");
    a.client->bindChannel(peer.address(), a.now());
    // The optional is dereferenced straight away: bindChannel records the channel before the
    // server answers, and only confirmed has to be waited for.
    ASSERT_TRUE(a.pump([&] { return a.client->channel(peer.address())->confirmed; }));
    a.client->relayData(bytesOf("over the channel"), peer.address());
    const auto got = receiveWithin(peer, 2000ms);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first, bytesOf("over the channel"));
    const std::size_t seen = a.fromServer.size();
    peer.send(bytesOf("and back"), relayedAddress);
    ASSERT_TRUE(a.pump([&] { return a.relayed.size() == 2; }));
    EXPECT_EQ(a.relayed.back(), std::pair(bytesOf("and back"), peer.address()));
    // Without a new datagram, back() below would be looking at an older one.
    ASSERT_GT(a.fromServer.size(), seen);
    // Channel numbers 0x4000 to 0x4FFF give a first byte of 0x40 to 0x4F, while a STUN message
    // starts with two zero bits, so the high nibble tells them apart.
    EXPECT_EQ(a.fromServer.back()[0] & 0xF0, 0x40);  // ChannelData, not a Data indication
  }
  {
    SCOPED_TRACE("refresh");
    const std::size_t seen = a.fromServer.size();
    // Only the client's clock jumps; the server keeps real time and still holds the allocation.
    // With a 600 s lifetime the refresh is due at 540 s. The permission (240 s) and the channel
    // (480 s) are overdue too, so the wait below has to filter by method.
    a.offset = 541;
    ASSERT_TRUE(a.pump([&] { return a.answered(StunMessage::Method::refresh, StunMessage::Class::success, seen); }));
    EXPECT_TRUE(a.allocated());
  }
  {
    SCOPED_TRACE("same credentials again");
    const std::size_t seen = a.fromServer.size();
    a.client->updateCredentials(server->user().name, server->user().password, a.now());
    ASSERT_TRUE(a.pump([&] { return a.answered(StunMessage::Method::refresh, StunMessage::Class::success, seen); }));
    EXPECT_TRUE(a.allocated());
  }
  {
    SCOPED_TRACE("release");
    const std::size_t seen = a.fromServer.size();
    // Idle is set before the server has answered the release. The late success must then leave the
    // state alone, hence the second check after the pump.
    a.client->close(a.now());
    EXPECT_TRUE(std::holds_alternative<TurnClient::Idle>(a.client->state()));
    ASSERT_TRUE(a.pump([&] { return a.answered(StunMessage::Method::refresh, StunMessage::Class::success, seen); }));
    EXPECT_TRUE(std::holds_alternative<TurnClient::Idle>(a.client->state()));
  }
  {
    SCOPED_TRACE("another user on the allocation");
    Harness b(server->address(), server->user().name, server->user().password);
    ASSERT_TRUE(b.allocate());
    // An allocation belongs to the username that made it, so a Refresh from another user is
    // answered with 441 although that user's own password is right.
    b.client->updateCredentials(server->secondUser().name, server->secondUser().password, b.now());
    ASSERT_TRUE(b.pump([&] { return std::holds_alternative<TurnClient::Failed>(b.client->state()); }));
    EXPECT_EQ(b.client->state(), TurnClient::State(TurnClient::Failed{441}));
  }
  {
    SCOPED_TRACE("wrong password");
    Harness c(server->address(), server->user().name, "not-the-password");
    // The first 401 is the ordinary challenge; the second answers the request that carried
    // credentials and ends in Failed.
    c.client->allocate(c.now());
    ASSERT_TRUE(c.pump([&] { return std::holds_alternative<TurnClient::Failed>(c.client->state()); }));
    EXPECT_EQ(c.client->state(), TurnClient::State(TurnClient::Failed{401}));
  }
}

// A server that refuses private peers refuses a whole CreatePermission that names one, and the
// client records the permission anyway: the owner must not mix private addresses in.
TEST(CoturnDenied, OnePrivatePeerSpoilsTheWholePermission) {
  QX_REQUIRE_OR_SKIP(CoturnServer::available(), "turnserver is not installed");
  CoturnServer denying({"--denied-peer-ip=10.0.0.0-10.255.255.255"});
  UdpEndpoint peer = UdpEndpoint::loopback();
  const auto privatePeer = *PeerAddress::parse("10.1.2.3:5000");

  Harness mixed(denying.address(), denying.user().name, denying.user().password);
  ASSERT_TRUE(mixed.allocate()) << denying.logTail();
  const std::size_t seen = mixed.fromServer.size();
  mixed.client->permit(std::vector{privatePeer, peer.address()}, mixed.now());
  ASSERT_TRUE(mixed.pump([&] {
    return mixed.answered(StunMessage::Method::createPermission, StunMessage::Class::error, seen);
  }));
  // The pump has already seen at least one such error, so this loop cannot pass without checking a
  // code.
  for (std::size_t i = seen; i < mixed.fromServer.size(); ++i) {
    const auto m = StunMessage::parse(mixed.fromServer[i]);
    if (m && m->method == StunMessage::Method::createPermission) {
      EXPECT_EQ(m->errorCode(), 403);
    }
  }
  mixed.client->relayData(bytesOf("lost"), peer.address());
  EXPECT_FALSE(receiveWithin(peer, 1000ms));
  // Already recorded, so asking again sends nothing.
  const std::size_t pending = mixed.client->pendingCount();
  mixed.client->permit(std::vector{peer.address()}, mixed.now());
  EXPECT_EQ(mixed.client->pendingCount(), pending);

  // The control case: same server and peer, but a client that has not recorded the permission yet,
  // so its request really goes out. Its success ties the earlier loss to the private address.
  Harness clean(denying.address(), denying.user().name, denying.user().password);
  ASSERT_TRUE(clean.allocate());
  clean.client->permit(std::vector{peer.address()}, clean.now());
  ASSERT_TRUE(clean.pump([&] { return clean.client->pendingCount() == 0; }));
  clean.client->relayData(bytesOf("arrives"), peer.address());
  const auto got = receiveWithin(peer, 2000ms);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first, bytesOf("arrives"));
}

}  // namespace
}  // namespace qx
