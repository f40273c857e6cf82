// The host's outside presence on a real service: its socket, hooks, probe, mapping and the
// rendezvous connection (scripted), started, stopped and dropped.
#include "kit/outside/AwayHost.hpp"

#include <gtest/gtest.h>

#include "kit/outside/FakeRendezvousSocket_test.hpp"
#include "kit/outside/RendezvousWire.hpp"
#include "kit/outside/StunMessage.hpp"
#include "testing/service/ServiceFixture.hpp"
#include "testing/UdpEndpoint.hpp"

namespace qx::testing {
namespace {

using State = AwayHost::State;
using Type = StunMessage::Type;

// Records each call and reports a fixed public address with the port unchanged: mapping port 5000
// yields port 5000 there. The report is posted to the queue, so it arrives after the start that
// asked for it has finished, not in the middle of it.
class FakePortMapper final : public PortMapper {
 public:
  void map(std::uint16_t port, Queue& queue, OnMapped onMapped) override {
    std::lock_guard lock(mutex);
    ports.push_back(port);
    queue.async([onMapped = std::move(onMapped), port] { onMapped(PeerAddress::parse("198.51.100.40:" + std::to_string(port))); });
  }
  void unmap() override {
    std::lock_guard lock(mutex);
    ++unmaps;
  }
  std::mutex mutex;
  std::vector<std::uint16_t> ports;
  int unmaps = 0;
};

// Runs an AwayHost against a real service with a scripted rendezvous and a local UDP socket as
// STUN server. The bare calls to service->port() are made for their wait on the service's queue:
// steps posted earlier have run once they return.
class AwayHostTest : public ServiceFixture {
 protected:
  void SetUp() override {
    startService();
    service->setAccess(HostService::Access::outside);
  }
  void TearDown() override {
    if (away) {
      // The host's observer points at this fixture, so the stop is posted here and the wait below
      // lets it run before the members it writes to go away.
      away->stop();
      away.reset();
    }
    (void)service->port();
    ServiceFixture::TearDown();
  }
  AwayConfig awayConfig(std::optional<std::string> stun, std::optional<PeerAddress> bind = PeerAddress::parse("127.0.0.1:0")) {
    // The connection is scripted, so this URL is never dialled; it only shows up in the address
    // the fake socket is asked for. Port 0 in the default bind lets the system pick a free one.
    return AwayConfig(*http::Url::parse("http://127.0.0.1:1/rv"), std::move(stun), bind, true, false, {}, std::nullopt);
  }
  std::shared_ptr<AwayHost> makeAway(const AwayConfig& c) {
    AwayHost::Options options;
    options.connect = rendezvous.connect();
    auto host = AwayHost::make(service, identity, c, mapper, options);
    // Set before any test calls start(), so the first change is recorded as well. It runs on the
    // service's queue while tests read from their own thread, hence the lock.
    host->setOnState([this](State s) {
      std::lock_guard lock(statesMutex);
      states.push_back(s);
    });
    return host;
  }
  std::vector<State> seen() {
    (void)service->port();
    std::lock_guard lock(statesMutex);
    return states;
  }
  FakeRendezvousSocket& socket() {
    (void)service->port();
    return rendezvous.last();
  }
  // Answers the probe's next request from the responder: the sender as the service saw it.
  PeerAddress answerProbe() {
    (void)service->port();
    // One tickInterval on the fixture's clock, enough for the timer to send a request that is due.
    advance(0.1);
    auto request = stunServer.receive(std::chrono::seconds(2));
    EXPECT_TRUE(request);
    // ASSERT macros need a void function, so a missing request is recorded by the EXPECT above and
    // a placeholder address is returned.
    if (!request) return *PeerAddress::parse("0.0.0.0:0");
    const auto message = StunMessage::parse(request->first);
    EXPECT_TRUE(message);
    // The answer repeats the request's transaction ID and carries the sender's address as the
    // server saw it, which is what the host should then offer.
    StunMessage success{StunMessage::Method::binding, StunMessage::Class::success, message->transactionID,
                        {StunMessage::xorAddressAttribute(Type::xorMappedAddress, request->second, message->transactionID)}};
    stunServer.send(success.encode(std::nullopt, true), request->second);
    return request->second;
  }

  HostIdentity identity = HostIdentity::generate();
  FakeRendezvousService rendezvous;
  std::shared_ptr<FakePortMapper> mapper = std::make_shared<FakePortMapper>();
  UdpEndpoint stunServer = UdpEndpoint::loopback();
  std::shared_ptr<AwayHost> away;
  std::mutex statesMutex;
  std::vector<State> states;
};

TEST_F(AwayHostTest, StartsOnceFollowsTheConnectionAndStopsInOrder) {
  away = makeAway(awayConfig(stunServer.address().description()));
  EXPECT_EQ(away->state(), State::off);
  // Stopping a host that is off changes no state, but it does call unmap(). The count is therefore
  // taken afterwards and compared as a difference.
  away->stop();
  EXPECT_TRUE(seen().empty());
  (void)service->port();
  const int unmapsBefore = mapper->unmaps;

  away->start();
  // The second start finds the socket in place, so there is still one connection and one mapping.
  away->start();
  (void)service->port();
  ASSERT_EQ(rendezvous.sockets.size(), 1u);
  EXPECT_EQ(rendezvous.last().url.text(),
            "ws://127.0.0.1:1/rv/v1/host/" + hexString(identity.hostID()));
  EXPECT_EQ(mapper->ports.size(), 1u);
  socket().open();
  socket().text(R"({"t":"ok"})");
  EXPECT_EQ(away->state(), State::online);
  // Every loss and back-off shows as one offline.
  socket().end(RendezvousSocket::Failed{});
  // Moves the clock past the back-off, so a second connection is tried and also fails. That gives
  // connecting and offline once more, and two sockets in total.
  advance(1);
  socket().end(RendezvousSocket::Failed{});
  EXPECT_EQ(seen(), (std::vector<State>{State::connecting, State::online, State::offline, State::connecting,
                                        State::offline}));
  away->stop();
  EXPECT_EQ(away->state(), State::off);
  EXPECT_EQ(mapper->unmaps, unmapsBefore + 1);
  // Ten further seconds bring no third connection, so the stop has ended the retries too.
  advance(10);
  EXPECT_EQ(rendezvous.sockets.size(), 2u);

  // A new start makes everything again.
  away->start();
  EXPECT_EQ(away->state(), State::connecting);
  EXPECT_EQ(rendezvous.sockets.size(), 3u);
  EXPECT_EQ(mapper->ports.size(), 2u);
  EXPECT_NE(mapper->ports[0], mapper->ports[1]);
}

TEST_F(AwayHostTest, ASocketThatCannotBindShowsOfflineOnce) {
  // Holding this port makes the host's own bind fail.
  UdpEndpoint taken = UdpEndpoint::loopback();
  away = makeAway(awayConfig(std::nullopt, taken.address()));
  away->start();
  // Both starts try to bind and both fail, but setState() drops the repeat, so one offline is
  // seen. The failure comes before the rendezvous and the mapper, hence the empty lists.
  away->start();
  EXPECT_EQ(seen(), (std::vector<State>{State::offline}));
  EXPECT_TRUE(rendezvous.sockets.empty());
  EXPECT_TRUE(mapper->ports.empty());
}

TEST_F(AwayHostTest, OffersItsObservedAddressAndAnswersAnAwaySessionWithATicket) {
  away = makeAway(awayConfig(stunServer.address().description()));
  away->start();
  (void)service->port();
  EXPECT_TRUE(away->candidates().empty());  // loopback only: no home candidate
  const PeerAddress outside = answerProbe();
  // The STUN answer travels over a real UDP socket, so this waits in real time instead of moving
  // the fixture's clock.
  ASSERT_TRUE(waitFor([&] { return !away->candidates().empty(); }, std::chrono::seconds(2)));
  const auto candidates = away->candidates();
  ASSERT_FALSE(candidates.empty());
  EXPECT_EQ(candidates.back(), (Candidate{Candidate::Kind::stun, outside}));
  for (const auto& c : candidates) EXPECT_NE(c.kind, Candidate::Kind::lan);

  // A session from outside reaches the service through the outside socket and the hooks.
  TestController remote(outside);
  auto link = remote.connect(phone.id, phone.key);
  ASSERT_TRUE(link);
  // The service fills its accept through the candidates hook, so it must match the list read
  // directly.
  EXPECT_EQ(link->accept.candidates, candidates);
  ASSERT_TRUE(link->accept.ticket);
  const auto ticket = RelayTicket::fromBytes(*link->accept.ticket);
  ASSERT_TRUE(ticket);
  EXPECT_EQ(ticket->hostID, identity.hostID());
  EXPECT_EQ(ticket->sessionID, link->accept.sessionID);
  // makeAway() leaves unixNow empty, so the ticket was stamped by the system clock and is checked
  // against that, not the fixture's.
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_TRUE(ticket->isValid(now));

  // Stopped: the hooks are gone, so nothing answers on that address any more.
  away->stop();
  (void)service->port();
  TestController late(outside);
  EXPECT_FALSE(late.connect(phone.id, phone.key, {}, std::chrono::milliseconds(600)));
}

TEST_F(AwayHostTest, StunLookingDatagramsGoToTheProbeWhenThereIsOne) {
  // With a probe, a foreign STUN-looking hello never reaches the service.
  away = makeAway(awayConfig(stunServer.address().description()));
  away->start();
  const PeerAddress outside = answerProbe();
  // A well-formed request, not an answer to the probe: receive() uses it up without passing it on,
  // and the silence below shows it.
  StunMessage foreign{StunMessage::Method::binding, StunMessage::Class::request, Bytes(12, 3), {}};
  UdpEndpoint stranger = UdpEndpoint::loopback();
  stranger.send(foreign.encode(std::nullopt, true), outside);
  EXPECT_FALSE(stranger.receive(std::chrono::milliseconds(300)));

  // The mailbox works meanwhile: a hello left there is answered there once online.
  socket().open();
  socket().text(R"({"t":"ok"})");
  auto hello = makeSessionHello(phone.id, phone.key);
  // The number 77 must survive the whole way: split off on arrival, held by the reply closure and
  // joined to the answer again.
  socket().binary(RendezvousWire::joinMailbox(77, hello.datagram));
  ASSERT_TRUE(waitFor([&] {
    (void)service->port();
    return !socket().binaries.empty();
  }, std::chrono::seconds(2)));
  const auto reply = RendezvousWire::splitMailbox(socket().binaries[0]);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->mailbox, 77u);
  EXPECT_TRUE(finishHello(hello, reply->message));
}

TEST_F(AwayHostTest, StopAndDropAtOnceStillRemovesEverything) {
  away = makeAway(awayConfig(std::nullopt));
  away->start();
  // Both steps may still be queued when the last reference here is dropped; the pointers they hold
  // keep the host alive. One socket made and then closed, and one unmap, show that the start ran
  // in full and the stop undid it.
  away->stop();
  away.reset();
  (void)service->port();
  EXPECT_EQ(mapper->unmaps, 1);
  ASSERT_EQ(rendezvous.sockets.size(), 1u);
  EXPECT_EQ(rendezvous.last().closedWith, std::optional<std::uint16_t>(1001));
}

}  // namespace
}  // namespace qx::testing
