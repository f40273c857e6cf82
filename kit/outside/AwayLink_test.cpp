/*
 * Drives a real AwayLink through its injected options: an in-memory socket, a scripted rendezvous
 * service, a hand-set clock and a settings folder of its own. Credential and name requests are
 * recorded with their callbacks, and the test answers by calling one when it suits the case. Time
 * stands still between clock->set calls and the link advances on tick(), so the usual order is to
 * set the clock, tick and then look at what was sent or reported. Link calls go through on(),
 * which runs them on the link's queue and returns when they are done, so results can be read right
 * after.
 */
#include "kit/outside/AwayLink.hpp"

#include <gtest/gtest.h>

#include <set>

#include "kit/outside/FakeRendezvousSocket_test.hpp"
#include "kit/outside/OutsideLog.hpp"
#include "kit/outside/StunMessage.hpp"
#include "kit/protocol/Wire.hpp"
#include "platform/dispatch/Clock.hpp"
#include "testing/ScratchDir.hpp"
#include "testing/UdpEndpoint.hpp"

namespace qx {
namespace {

using Path = PathRace::Path;
using Credential = RendezvousVisit::Credential;
using Type = StunMessage::Type;

// The public addresses come from ranges reserved for documentation. hostLan is a private one, and
// the permission check depends on that difference between it and hostDirect.
const PeerAddress stunServer = *PeerAddress::parse("192.0.2.50:3478");
const PeerAddress turnServer = *PeerAddress::parse("192.0.2.60:3478");
const PeerAddress relayed = *PeerAddress::parse("192.0.2.61:50000");
const PeerAddress hostDirect = *PeerAddress::parse("203.0.113.5:6000");
const PeerAddress hostLan = *PeerAddress::parse("192.168.1.20:5000");
const PeerAddress stranger = *PeerAddress::parse("198.51.100.9:999");

// The outside socket, in memory: what the link sends, and datagrams from any sender.
class FakeSocket final : public AwayLink::Socket {
 public:
  explicit FakeSocket(std::uint16_t port) : port_(port) {}
  std::uint16_t port() const override { return port_; }
  void setOnDatagram(UDPSocket::DatagramHandler handler) override { handler_ = std::move(handler); }
  void send(ByteView datagram, const PeerAddress& to) override {
    // A closed socket records nothing, so bytes sent after close() do not show up in a test's
    // counts. deliver() drops datagrams the same way.
    if (!closed) sent.push_back({Bytes(datagram.begin(), datagram.end()), to});
  }
  void close() override { closed = true; }
  // Calls the link's handler on the calling thread before returning, which is why tests wrap it in
  // on().
  void deliver(const Bytes& datagram, const PeerAddress& from) {
    if (handler_ && !closed) handler_(datagram, from);
  }
  // Keeps the order of sending, so back() is the latest datagram to that address.
  std::vector<Bytes> sentTo(const PeerAddress& to) const {
    std::vector<Bytes> out;
    for (const auto& [bytes, where] : sent)
      if (where == to) out.push_back(bytes);
    return out;
  }

  std::vector<std::pair<Bytes, PeerAddress>> sent;
  bool closed = false;

 private:
  std::uint16_t port_;
  UDPSocket::DatagramHandler handler_;
};

// Packets the link seals itself, readable by the test: a marker byte, then the plain encoding.
std::optional<Bytes> testSeal(const Packet& packet) {
  // 0xEE has its two top bits set, while a STUN message starts with two zero bits, so a sealed
  // packet cannot be mistaken for STUN.
  Bytes out{0xEE};
  const Bytes body = Wire::encode(packet);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}
std::optional<Packet> unseal(const Bytes& bytes) {
  // Raw bytes such as a test's own payload lack the marker and give nothing, so isPing() can be
  // asked about whatever was sent.
  if (bytes.empty() || bytes[0] != 0xEE) return std::nullopt;
  auto packet = Wire::decode(ByteView(bytes).subspan(1));
  if (!packet) return std::nullopt;
  return *packet;
}
bool isPing(const Bytes& bytes) {
  const auto packet = unseal(bytes);
  return packet && std::holds_alternative<Ping>(*packet);
}

class AwayLinkTest : public ::testing::Test {
 protected:
  // A credential request that stays open until the test calls done, with a credential or with
  // nothing for a failed request.
  struct FetchCall {
    std::map<std::string, std::string> body;
    Credential::Done done;
  };

  AwayConfig config(bool forceRelay = false, std::optional<std::string> stun = std::nullopt) {
    // Without a stun value the link has no probe to wait for. The suite name in the last argument
    // must match the one storedFairUse() opens, or the test would read another record than the
    // link writes.
    return AwayConfig(*http::Url::parse("https://rendezvous.test/rv"), std::move(stun), std::nullopt, false,
                      forceRelay, {}, std::string("fairuse"));
  }

  // The callbacks capture the fixture by pointer, so a link must not call them after the fixture
  // is gone.
  AwayLink::Options options() {
    AwayLink::Options o;
    o.makeSocket = [this](std::optional<PeerAddress>,
                          Queue&) -> std::expected<std::shared_ptr<AwayLink::Socket>, std::error_code> {
      if (failSockets) return std::unexpected(std::make_error_code(std::errc::address_in_use));
      // The first socket gets port 40000, the second 40001 and so on. A migration therefore shows
      // as one more entry at the end of sockets.
      sockets.push_back(std::make_shared<FakeSocket>(static_cast<std::uint16_t>(40000 + sockets.size())));
      return sockets.back();
    };
    o.connect = service.connect();
    o.fetch = [this](const http::Url&, const std::map<std::string, std::string>& body, Queue&, Credential::Done done) {
      fetches.push_back({body, std::move(done)});
    };
    o.reportUsed = [this](const http::Url&, const std::string& user, Queue&) { reported.push_back(user); };
    // Holds the lookup open, so a test decides when a name resolves.
    o.resolve = [this](const std::string& host, std::uint16_t, Queue&, ServerAddress::Done done) {
      resolving.emplace_back(host, std::move(done));
    };
    o.interfaces = [] { return std::vector<Net::Interface>{{"eth0", "192.168.1.30", 24, false}}; };
    // Reads wall at the time of the call, so a test can move an existing fixture into another
    // month.
    o.wallClock = [this] { return wall; };
    o.settingsFolder = scratch.path();
    return o;
  }

  std::shared_ptr<AwayLink> make(const AwayConfig& c) {
    auto link = queue.sync([&] { return AwayLink::create(c, "00112233445566778899aabbccddeeff", queue, options()); });
    EXPECT_TRUE(link.has_value());
    auto l = *link;
    queue.sync([&] {
      // Links made by one fixture share this list, so a test with several links clears it in
      // between or looks at the last entry.
      l->setOnEvent([this](const AwayLinkPort::Event& e) { events.push_back(e); });
    });
    return l;
  }
  void TearDown() override {
    // The link belongs to the queue, so the fixture lets go of its references there, while the
    // clock, the sockets and the service still exist.
    queue.sync([&] { links.clear(); });
  }
  template <class F>
  auto on(F fn) {
    return queue.sync(fn);
  }
  // The newest socket, which after make() is that link's and after a successful migrate() is its
  // replacement. With several links in a test, the older ones are reached through sockets.
  FakeSocket& socket() { return *sockets.back(); }

  // A race with the host's candidates, sealed, on a link kept by the fixture.
  std::shared_ptr<AwayLink> racing(const AwayConfig& c, std::optional<Bytes> ticket = Bytes(120, 7)) {
    auto link = make(c);
    links.push_back(link);
    on([&] {
      // The order counts: without a seal the race sends no probes, and without an open visit the
      // relayed address has no way to the host.
      link->setSeal(testSeal);
      link->openVisit(Bytes{'h'});
      link->startRace({{Candidate::Kind::lan, hostLan}, {Candidate::Kind::stun, hostDirect}}, ticket);
    });
    return link;
  }

  // Answers the credential request; the TURN server then allocates.
  void giveCredential(AwayLink& link, double ttl = 600, std::string user = "u1", std::optional<std::string> renew = "t1") {
    ASSERT_FALSE(fetches.empty());
    // Takes the request out of the list before answering, so a later check that fetches is empty
    // speaks of new requests alone.
    auto call = std::move(fetches.back());
    fetches.pop_back();
    // The server is given as a numeric address, so no name lookup stands between the answer and
    // the allocation request that allocate() expects to find already sent.
    on([&] { call.done(Credential{user, "pw", turnServer.description(), ttl, renew}); });
    allocate(link, user);
  }
  void allocate(AwayLink& link, const std::string& user) {
    // Plays the server's two steps: the first request is refused with a challenge, and the
    // client's repeat with credentials is granted. It copies the method of the latest request, so
    // it can also answer a later request of another kind.
    auto request = lastTurnRequest();
    ASSERT_TRUE(request);
    // The error code is stored as hundreds and remainder: 4 and 1 make 401, unauthorized. The
    // nonce and realm that come with it are what the client needs for its second attempt.
    StunMessage challenge{request->method, StunMessage::Class::error, request->transactionID,
                          {{Type::errorCode, {0, 0, 4, 1}}, {Type::nonce, {'n'}}, {Type::realm, {'r'}}}};
    on([&] { socket().deliver(challenge.encode(std::nullopt, true), turnServer); });
    // Read again, because the answer has to echo the transaction ID of the repeated request and
    // not that of the refused one.
    request = lastTurnRequest();
    ASSERT_TRUE(request);
    // User, realm and password must match what the client holds: the realm is the one from the
    // challenge and the password the one from giveCredential(). With another key the signed
    // success would not verify.
    const auto key = StunMessage::longTermKey(user, "r", "pw");
    // The lifetime is a big-endian number of seconds: 2 * 256 + 0x58 = 512 + 88 = 600.
    StunMessage success{request->method, StunMessage::Class::success, request->transactionID,
                        {StunMessage::xorAddressAttribute(Type::xorRelayedAddress, relayed, request->transactionID),
                         {Type::lifetime, {0, 0, 2, 0x58}}}};
    on([&] { socket().deliver(success.encode(std::span<const std::uint8_t>(key), true), turnServer); });
    ASSERT_TRUE(on([&] { return link.turn() && std::holds_alternative<TurnClient::Allocated>(link.turn()->state()); }));
  }
  std::optional<StunMessage> lastTurnRequest() {
    const auto sent = on([&] { return socket().sentTo(turnServer); });
    if (sent.empty()) return std::nullopt;
    // Gives nothing when the latest datagram to the server is not STUN, as with channel data.
    auto m = StunMessage::parse(sent.back());
    if (!m) return std::nullopt;
    return *m;
  }
  std::vector<StunMessage> turnRequests(StunMessage::Method method) {
    std::vector<StunMessage> out;
    for (const auto& bytes : on([&] { return socket().sentTo(turnServer); })) {
      auto m = StunMessage::parse(bytes);
      // Counts requests alone; indications and channel data to the same server are left out.
      if (m && m->method == method && m->cls == StunMessage::Class::request) out.push_back(*m);
    }
    return out;
  }
  // The relay hands the controller data from the host's side.
  Bytes relayedData(const PeerAddress& from, const Bytes& payload) {
    // An indication answers no request, so a fixed ID will do. The same ID must go into the
    // address attribute and the message, since the address encoding may use it.
    const Bytes id(12, 9);
    StunMessage data{StunMessage::Method::data, StunMessage::Class::indication, id,
                     {StunMessage::xorAddressAttribute(Type::xorPeerAddress, from, id), {Type::data, payload}}};
    return data.encode(std::nullopt, false);
  }
  std::int64_t storedFairUse() {
    // Reads the saved record and not the link's counter, so bytes the link still holds in memory
    // are missing from it.
    auto store = FairUse::openStore(std::string("fairuse"), scratch.path());
    return FairUse::load(*store, wall).bytes;
  }

  // Starts at 1000 s, so a time such as 1001.5 in a test means 1.5 s after the start.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1000);
  Queue queue{"test.away", clock};
  testing::ScratchDir scratch;
  testing::FakeRendezvousService service;
  std::vector<std::shared_ptr<FakeSocket>> sockets;
  bool failSockets = false;
  std::vector<FetchCall> fetches;
  std::vector<std::string> reported;
  std::vector<std::pair<std::string, ServerAddress::Done>> resolving;
  // A date in December, so that the following month also changes the year.
  FairUse::TimePoint wall = std::chrono::sys_days{std::chrono::year{2026} / 12 / 15};
  std::vector<AwayLinkPort::Event> events;
  std::vector<std::shared_ptr<AwayLink>> links;
};

TEST_F(AwayLinkTest, MakeFitsTheFactoryAndFailsWithTheSocketsError) {
  const AwayLinkPort::Factory factory = AwayLink::make;
  // Holds a real loopback port for the whole test. The link made by the real factory is told to
  // bind the same address and must fail.
  testing::UdpEndpoint taken = testing::UdpEndpoint::loopback();
  AwayConfig c = config();
  c.bind = taken.address();
  const auto made = on([&] { return factory(c, "00112233445566778899aabbccddeeff", queue); });
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(), std::make_error_code(std::errc::address_in_use));
}

TEST_F(AwayLinkTest, GathersAtOnceWithoutAProbeAtTheDeadlineOrOnTheAnswer) {
  auto link = make(config());
  std::optional<std::vector<Candidate>> got;
  on([&] { link->gather([&](std::vector<Candidate> c) { got = std::move(c); }); });
  // With no STUN server there is nothing to wait for, so the callback has run before gather()
  // returns and no tick is needed.
  ASSERT_TRUE(got);
  for (const auto& c : *got) EXPECT_NE(c.kind, Candidate::Kind::stun);

  // A probe that never hears back: the first tick at or after 0.5 s.
  auto silent = make(config(false, stunServer.description()));
  got.reset();
  on([&] { silent->gather([&](std::vector<Candidate> c) { got = std::move(c); }); });
  EXPECT_FALSE(got);
  clock->set(1000.49);
  on([&] { silent->tick(); });
  EXPECT_FALSE(got);
  clock->set(1000.5);
  on([&] { silent->tick(); });
  ASSERT_TRUE(got);
  // Two requests: an unanswered probe is repeated before the deadline. socket() is this link's
  // because it was made last.
  EXPECT_EQ(socket().sentTo(stunServer).size(), 2u);

  // An answer after 0.2 s: at the next tick, with the answered address.
  auto answered = make(config(false, stunServer.description()));
  got.reset();
  on([&] { answered->gather([&](std::vector<Candidate> c) { got = std::move(c); }); });
  // The answer must carry the transaction ID of the request, so the request is read back from the
  // socket first.
  const auto request = StunMessage::parse(socket().sentTo(stunServer).at(0));
  ASSERT_TRUE(request);
  const PeerAddress seen = *PeerAddress::parse("198.51.100.77:41000");
  StunMessage success{StunMessage::Method::binding, StunMessage::Class::success, request->transactionID,
                      {StunMessage::xorAddressAttribute(Type::xorMappedAddress, seen, request->transactionID)}};
  // This gathering began at 1000.5 and would run out at 1001.0, so ending at 1000.7 is due to the
  // answer and not to the deadline.
  clock->set(1000.7);
  on([&] { socket().deliver(success.encode(std::nullopt, true), stunServer); });
  // The answer is just stored when it arrives; the callback waits for the next tick.
  EXPECT_FALSE(got);
  on([&] { answered->tick(); });
  ASSERT_TRUE(got);
  EXPECT_EQ(got->back(), (Candidate{Candidate::Kind::stun, seen}));
}

TEST_F(AwayLinkTest, AStunNameIsResolvedOffTheQueueAndGatheringWaitsForIt) {
  auto link = make(config(false, "stun.rendezvous.test:3478"));
  // The lookup starts when the link is made, before gathering is asked for.
  ASSERT_EQ(resolving.size(), 1u);
  EXPECT_EQ(resolving[0].first, "stun.rendezvous.test");
  std::optional<std::vector<Candidate>> got;
  on([&] { link->gather([&](std::vector<Candidate> c) { got = std::move(c); }); });
  // A pending lookup must hold gathering open. Treating it like a missing server would finish at
  // once and lose the public address.
  EXPECT_FALSE(got);
  on([&] { resolving[0].second(stunServer); });
  on([&] { link->tick(); });
  EXPECT_EQ(socket().sentTo(stunServer).size(), 1u);
  clock->set(1000.5);
  on([&] { link->tick(); });
  EXPECT_TRUE(got);
}

TEST_F(AwayLinkTest, TheRaceKeepsNoLoopbackCandidateAndProbesOnlyOnceSealed) {
  auto link = make(config());
  links.push_back(link);
  on([&] {
    link->startRace({{Candidate::Kind::lan, *PeerAddress::parse("127.0.0.1:5000")}, {Candidate::Kind::stun, hostDirect}},
                    std::nullopt);
  });
  ASSERT_TRUE(link->race());
  // The loopback candidate is dropped, since on the controller it would lead to its own machine
  // and not to the host.
  EXPECT_EQ(link->race()->candidates(), (std::vector<Candidate>{{Candidate::Kind::stun, hostDirect}}));
  clock->set(1003);
  on([&] { link->tick(); });
  EXPECT_TRUE(socket().sent.empty());
  // Same clock time as the silent tick before it, so the missing seal alone had held the probe
  // back.
  on([&] { link->setSeal(testSeal); link->tick(); });
  const auto probes = socket().sentTo(hostDirect);
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_TRUE(isPing(probes[0]));
  EXPECT_TRUE(fetches.empty());  // no ticket: no relay asked
}

TEST_F(AwayLinkTest, ChoosingAPathClosesTheVisitAndSendsOnIt) {
  auto link = racing(config());
  auto& visit = service.last();
  EXPECT_EQ(visit.binaries, (std::vector<Bytes>{Bytes{'h'}}));
  // No current path: nothing beyond the race's first probes.
  const auto probes = socket().sent.size();
  on([&] { link->send(Bytes{1}); });
  EXPECT_EQ(socket().sent.size(), probes);

  on([&] { link->pathAnswered(Path::direct(hostLan), 20); });
  EXPECT_EQ(events, (std::vector<AwayLinkPort::Event>{AwayLinkPort::Chosen{Path::direct(hostLan)}}));
  // 1000 is the web socket code for a normal closure: once a path is chosen the visit has done its
  // work.
  EXPECT_EQ(visit.closedWith, std::optional<std::uint16_t>(1000));
  EXPECT_FALSE(link->visit());
  // A path of lower rank answering later changes nothing.
  on([&] { link->pathAnswered(Path::direct(hostDirect), 5); });
  // Rank decides before speed: 5 ms on the lower path does not displace 20 ms on the home-network
  // path, and no second Chosen is reported.
  EXPECT_EQ(events.size(), 1u);
  EXPECT_EQ(link->currentPath(), Path::direct(hostLan));

  on([&] { link->send(Bytes{1}); });
  EXPECT_EQ(socket().sentTo(hostLan).back(), Bytes{1});
  const auto sentBefore = socket().sent.size();
  // The clock stands at 1000, so a block until 1010 is in force. It covers the current path and an
  // explicitly named one alike.
  on([&] {
    link->setDirectBlockedUntil(1010);
    link->send(Bytes{2});
    link->send(Bytes{3}, Path::direct(hostDirect));
  });
  EXPECT_EQ(socket().sent.size(), sentBefore);
}

TEST_F(AwayLinkTest, ForceRelayIgnoresDirectAnswersAndAsksAtOnce) {
  auto link = racing(config(true));
  // With the relay forced, the race sends no direct probes, not even those due when it starts.
  EXPECT_TRUE(socket().sentTo(hostDirect).empty());
  // Asked inside startRace(), without the delay an ordinary race gives its direct paths. The first
  // request names the ticket; renewals send a token instead.
  ASSERT_EQ(fetches.size(), 1u);
  EXPECT_EQ(fetches[0].body.size(), 1u);
  EXPECT_TRUE(fetches[0].body.contains("ticket"));
  on([&] { link->pathAnswered(Path::direct(hostDirect), 5); });
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(link->currentPath());
  // Naming a direct path explicitly does not get round the forced relay either.
  on([&] { link->send(Bytes{1}, Path::direct(hostDirect)); });
  EXPECT_TRUE(socket().sentTo(hostDirect).empty());
}

TEST_F(AwayLinkTest, DatagramsGoToTheProbeTheRelayOrTheOwner) {
  auto link = racing(config(true, stunServer.description()));
  giveCredential(*link);
  // A well-formed STUN success whose transaction ID belongs to no request, so whoever receives it
  // has nothing to match it with.
  const Bytes stray = [&] {
    StunMessage m{StunMessage::Method::refresh, StunMessage::Class::success, Bytes(12, 1), {}};
    return m.encode(std::nullopt, true);
  }();
  events.clear();
  // A STUN-looking answer from the TURN server's exact address is the relay's business.
  on([&] { socket().deliver(stray, turnServer); });
  // Same server address but another port: the relay is recognised by address and port together.
  // STUN-shaped datagrams from elsewhere are dropped and do not reach the owner.
  on([&] { socket().deliver(stray, *PeerAddress::parse("192.0.2.60:3479")); });
  on([&] { socket().deliver(stray, stranger); });
  EXPECT_TRUE(events.empty());
  // Bytes that are not STUN go up from an unknown sender too, even with the relay forced. The link
  // does not judge them and only names the path they came by.
  on([&] { socket().deliver(Bytes{1, 2}, stranger); });
  on([&] { socket().deliver(relayedData(hostDirect, Bytes{5}), turnServer); });
  EXPECT_EQ(events, (std::vector<AwayLinkPort::Event>{AwayLinkPort::Datagram{Bytes{1, 2}, Path::direct(stranger)},
                                                      AwayLinkPort::Datagram{Bytes{5}, Path::relay(hostDirect)}}));
  // relayReceive() adds the sender of relayed data to the race, so the relay path back to it can
  // be probed.
  EXPECT_EQ(link->race()->relayPeers(), (std::vector<PeerAddress>{hostDirect}));
}

TEST_F(AwayLinkTest, CloseBeforeTheRaceReportsRefusedAndAfterItNothing) {
  auto early = make(config());
  on([&] {
    early->openVisit(Bytes{'h'});
    early->close();
  });
  // The owner closed the link itself, so the refusal carries no reason.
  EXPECT_EQ(events, (std::vector<AwayLinkPort::Event>{AwayLinkPort::Refused{}}));
  EXPECT_TRUE(sockets.back()->closed);

  events.clear();
  auto late = racing(config());
  on([&] { late->close(); });
  // Once a race exists the visit's end is no longer a refusal, so closing is silent.
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(socket().closed);

  // A refused visit before any race: the refusal reaches the owner.
  auto refused = make(config());
  on([&] { refused->openVisit(Bytes{'h'}); });
  service.last().open();
  // The 30 seconds in this message must come out unchanged in the Busy refusal the owner receives.
  service.last().text(R"({"t":"busy","retryAfter":30})");
  service.last().end(RendezvousSocket::ClosedByPeer{1000});
  EXPECT_EQ(events.back(), AwayLinkPort::Event{AwayLinkPort::Refused{RendezvousVisit::Refusal{RendezvousVisit::Busy{30}}}});
}

TEST_F(AwayLinkTest, TheRelayIsAskedAfterTheDelayAllocatedAnnouncedOnceAndChosen) {
  auto link = racing(config());
  // The race began at 1000 and leaves direct paths 1.5 s to answer, so no credential is requested
  // before 1001.5.
  EXPECT_TRUE(fetches.empty());
  clock->set(1001.5);
  on([&] { link->tick(); });
  ASSERT_EQ(fetches.size(), 1u);
  const auto& visit = service.last();
  giveCredential(*link);

  // Permission for IPv4 candidates the relay can reach: the home-network one left out.
  const auto permissions = turnRequests(StunMessage::Method::createPermission);
  ASSERT_FALSE(permissions.empty());
  std::vector<PeerAddress> permitted;
  for (const auto& a : permissions.back().attributes)
    if (a.type == Type::xorPeerAddress) permitted.push_back(*StunMessage::xorAddress(a.value, permissions.back().transactionID));
  // Of the host's two candidates one remains: a server may refuse the whole request for a single
  // private address, which would cost the usable one its permission.
  ASSERT_EQ(permitted.size(), 1u);
  // Compares the IP alone, because a TURN permission covers an address whatever the port.
  EXPECT_TRUE(std::equal(permitted[0].ip().begin(), permitted[0].ip().end(), hostDirect.ip().begin()));

  // The relayed address goes to the host once, through the visit.
  ASSERT_EQ(visit.binaries.size(), 2u);
  const auto announced = unseal(visit.binaries[1]);
  ASSERT_TRUE(announced);
  EXPECT_EQ(std::get<ControlMessage>(*announced), ControlMessage{relayed});
  // The allocation is already granted, so this answers whichever request was sent last. Even if
  // the client reports its state again, relayAnnounced_ keeps the address from going out twice.
  allocate(*link, "u1");
  EXPECT_EQ(visit.binaries.size(), 2u);

  // Relay paths are probed once allocated; choosing one binds a channel and reports once.
  on([&] { socket().deliver(relayedData(hostDirect, Bytes{5}), turnServer); });
  const auto before = socket().sentTo(turnServer).size();
  clock->set(1001.7);
  on([&] { link->tick(); });
  EXPECT_GT(socket().sentTo(turnServer).size(), before);
  on([&] { link->pathAnswered(Path::relay(hostDirect), 40); });
  EXPECT_EQ(events.back(), AwayLinkPort::Event{AwayLinkPort::Chosen{Path::relay(hostDirect)}});
  EXPECT_EQ(turnRequests(StunMessage::Method::channelBind).size(), 1u);
  // relayChosen() clears the user name after reporting it, so choosing a relay path again does not
  // report this credential twice.
  EXPECT_EQ(reported, (std::vector<std::string>{"u1"}));
  EXPECT_EQ(visit.closedWith, std::optional<std::uint16_t>(1000));
}

// Chooses the relay path on a freshly allocated link at 1000 s.
class AwayLinkRelayTest : public AwayLinkTest {
 protected:
  std::shared_ptr<AwayLink> relaying(double ttl, std::string user = "u1", std::optional<std::string> renew = "t1") {
    // Forcing the relay makes the credential request go out at once, so the clock need not move
    // and renewal times count from the current time.
    auto link = racing(config(true));
    giveCredential(*link, ttl, user, renew);
    on([&] {
      // The relayed datagram makes hostDirect a known relay peer before the answer on that path is
      // reported.
      socket().deliver(relayedData(hostDirect, Bytes{5}), turnServer);
      link->pathAnswered(Path::relay(hostDirect), 40);
    });
    return link;
  }
};

TEST_F(AwayLinkRelayTest, RenewsAtTtlLessTheLeadAndRetriesWithoutAnAnswer) {
  // Each pair is a lifetime and the wait until renewal, ttl − min(ttl / 2, 120): 600 − 120 = 480,
  // 120 − 60 = 60 and 300 − 120 = 180. The half keeps a short credential from being renewed the
  // moment it arrives.
  for (const auto& [ttl, after] : std::vector<std::pair<double, double>>{{600, 480}, {120, 60}, {300, 180}}) {
    SCOPED_TRACE(ttl);
    fetches.clear();
    // Set back for each round, so the expected times are all 1000 plus the wait.
    clock->set(1000);
    auto link = relaying(ttl);
    EXPECT_EQ(link->renewAt(), 1000 + after);
    clock->set(1000 + after - 0.1);
    on([&] { link->tick(); });
    EXPECT_TRUE(fetches.empty());
    clock->set(1000 + after);
    on([&] { link->tick(); });
    ASSERT_EQ(fetches.size(), 1u);
    EXPECT_EQ(fetches[0].body, (std::map<std::string, std::string>{{"renew", "t1"}}));
    EXPECT_TRUE(link->renewing());
    // The time is still due, but renewing() holds back a second request while the first is open.
    on([&] { link->tick(); });
    EXPECT_EQ(fetches.size(), 1u);
    on([&] { fetches[0].done(std::nullopt); });
    EXPECT_FALSE(link->renewing());
    // A failed renewal leaves the credential in use and moves the next attempt to 15 s after the
    // failure.
    EXPECT_EQ(link->renewAt(), 1000 + after + 15);
    on([&] { link->close(); });
  }
}

TEST_F(AwayLinkRelayTest, ARenewalKeepsTheUserNameOrIsNotSent) {
  auto link = relaying(600);
  reported.clear();
  // A 600 s credential from 1000 is due at 1000 + 480.
  clock->set(1480);
  on([&] { link->tick(); });
  ASSERT_EQ(fetches.size(), 1u);
  on([&] { fetches[0].done(Credential{"u1", "pw2", "192.0.2.99:3478", 300, "t2"}); });
  EXPECT_EQ(link->credential()->password, "pw2");
  EXPECT_EQ(link->turnServer(), turnServer);  // the renewed server is not looked at
  // The new lifetime of 300 s counts from the answer: 1480 + 300 − 120 = 1660.
  EXPECT_EQ(link->renewAt(), 1480 + 180);
  EXPECT_EQ(reported, (std::vector<std::string>{"u1"}));

  // Another user name would make the server refuse the allocation's refresh.
  std::vector<std::string> lines;
  // Catches the log lines of the refused renewal, to check below that neither secrets nor the
  // foreign user name are written. The earlier writer is put back right after the answer.
  auto previous = setOutsideLogWriter([&](const std::string& line) { lines.push_back(line); });
  clock->set(1660);
  on([&] { link->tick(); });
  ASSERT_EQ(fetches.size(), 2u);
  const auto refreshes = turnRequests(StunMessage::Method::refresh).size();
  on([&] { fetches[1].done(Credential{"u9", "SECRETPW", turnServer.description(), 300, "SECRETTOKEN"}); });
  setOutsideLogWriter(previous);
  EXPECT_EQ(link->credential()->username, "u1");
  EXPECT_EQ(link->credential()->password, "pw2");
  // The token is taken over although the rest of the answer is dropped, so the next attempt does
  // not reuse the spent one.
  EXPECT_TRUE(link->credential()->renew == std::optional<std::string>("SECRETTOKEN"));
  EXPECT_TRUE(std::holds_alternative<TurnClient::Allocated>(link->turn()->state()));
  // No refresh goes out under the foreign name, so the running allocation is left alone.
  EXPECT_EQ(turnRequests(StunMessage::Method::refresh).size(), refreshes);
  EXPECT_EQ(link->renewAt(), 1660 + 15);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find("SECRET"), std::string::npos);
  EXPECT_EQ(lines[0].find("u9"), std::string::npos);

  // A late answer for a replaced token changes only renewing.
  clock->set(1675);
  // 1675 is the retry time, 1660 + 15, so this tick sends the third request.
  on([&] { link->tick(); });
  ASSERT_EQ(fetches.size(), 3u);
  // Drops the credential while its renewal is open. The answer that follows finds no token to
  // match, so it clears renewing and adopts nothing.
  on([&] { link->migrate(); });
  on([&] { fetches[2].done(Credential{"u1", "pw3", turnServer.description(), 300, "t4"}); });
  EXPECT_FALSE(link->renewing());
  EXPECT_FALSE(link->credential());
}

TEST_F(AwayLinkRelayTest, ACredentialWithoutATokenIsNeverRenewed) {
  auto link = relaying(600, "u1", std::nullopt);
  // The time at which a renewal would be due. Lacking a token, the link moves the time to
  // infinity, so later ticks do not come back to it.
  clock->set(1480);
  on([&] { link->tick(); });
  EXPECT_TRUE(fetches.empty());
  EXPECT_EQ(link->renewAt(), std::numeric_limits<double>::infinity());
}

TEST_F(AwayLinkRelayTest, RelayedBytesAreCountedOnceAlsoAcrossAMigrationAndAcrossLinks) {
  auto link = relaying(600);
  const Bytes payload(1500, 0x42);
  // Setting up the path may already have relayed bytes, so the payload is measured as a
  // difference.
  const auto counted = link->turn()->relayedBytes();
  on([&] { link->send(payload); });
  const auto relayedNow = link->turn()->relayedBytes() - counted;
  ASSERT_GE(relayedNow, 1500);
  const auto start = storedFairUse();
  // This link has not saved before, so the first tick writes at once, without waiting for the
  // interval. It writes the whole counter, setup included, hence the comparison with the total.
  on([&] { link->tick(); });
  EXPECT_EQ(storedFairUse(), start + (link->turn()->relayedBytes()));
  // A tick without new traffic adds nothing, because relayedCounted_ remembers how far the counter
  // was read.
  on([&] { link->tick(); });
  EXPECT_EQ(storedFairUse(), start + (link->turn()->relayedBytes()));
  // Within a second the count waits in memory, then reaches the record.
  on([&] {
    link->send(payload);
    link->tick();
  });
  EXPECT_LT(storedFairUse(), start + link->turn()->relayedBytes());
  clock->set(clock->now() + 1);
  on([&] { link->tick(); });
  EXPECT_EQ(storedFairUse(), start + link->turn()->relayedBytes());

  // The last bytes before a migration are counted, and the counter starts again.
  const auto beforeMigration = storedFairUse();
  on([&] { link->send(payload); });
  // What the relay has carried beyond the last count, and so what the migration still has to save.
  const auto last = link->turn()->relayedBytes() - link->relayedCounted();
  on([&] { link->migrate(); });
  // Written although no time has passed since the last save: dropping the relay forces it, or
  // these bytes would be lost with the TURN client's counter.
  EXPECT_EQ(storedFairUse(), beforeMigration + last);
  EXPECT_EQ(link->relayedCounted(), 0);
  EXPECT_FALSE(link->turn());

  // Two links of this process add to the same record.
  auto other = relaying(600);
  const auto shared = storedFairUse();
  // The save interval is kept per link, so this one writes on its first tick. It rereads the
  // record and adds to it, which keeps the first link's bytes.
  on([&] {
    other->send(payload);
    other->tick();
  });
  EXPECT_EQ(storedFairUse(), shared + other->turn()->relayedBytes());
}

TEST_F(AwayLinkRelayTest, TheAllowanceStopsTheRelayUntilNextMonth) {
  {
    auto store = FairUse::openStore(std::string("fairuse"), scratch.path());
    // Stores the current month, 2026-12, with its allowance fully used, before the link reads it.
    FairUse("2026-12", FairUse::allowance).save(*store);
  }
  auto link = racing(config());
  clock->set(1001.5);
  on([&] { link->tick(); });
  EXPECT_TRUE(fetches.empty());
  // The relay became due at 1001.5, but the owner hears of the limit and no credential is
  // requested.
  EXPECT_EQ(events, (std::vector<AwayLinkPort::Event>{AwayLinkPort::RelayLimit{}}));
  on([&] { link->close(); });

  // The stored record still says 2026-12. In January it no longer counts against the allowance, so
  // the relay is requested again without anything being reset by hand.
  wall = std::chrono::sys_days{std::chrono::year{2027} / 1 / 2};
  events.clear();
  // Set back so the new race gets its full 1.5 s of delay.
  clock->set(1000);
  auto next = racing(config());
  clock->set(1001.5);
  on([&] { next->tick(); });
  EXPECT_EQ(fetches.size(), 1u);
  EXPECT_TRUE(events.empty());
}

TEST_F(AwayLinkRelayTest, MigrationDropsTheRelayAndKeepsTheOldSocketWhenNoNewOne) {
  auto link = relaying(600);
  ASSERT_TRUE(link->currentPath());
  failSockets = true;
  const auto count = sockets.size();
  on([&] { link->migrate(); });
  EXPECT_EQ(sockets.size(), count);
  // The race starts over even on the old socket, so the chosen path is gone while the relay stays
  // usable.
  EXPECT_FALSE(link->currentPath());
  EXPECT_TRUE(link->turn());  // nothing else changed on the old socket

  failSockets = false;
  // The kept relay can be chosen again, which gives the successful migration a current path to
  // drop.
  on([&] { link->pathAnswered(Path::relay(hostDirect), 40); });
  on([&] { link->migrate(); });
  EXPECT_EQ(sockets.size(), count + 1);
  // The old socket is closed once its replacement has been made, so a failed attempt does not
  // leave the link without one.
  EXPECT_TRUE(sockets[count - 1]->closed);
  EXPECT_FALSE(link->turn());
  EXPECT_FALSE(link->credential());
  EXPECT_FALSE(link->currentPath());
  // Only direct paths are probed again, and no relay is asked for in this race.
  clock->set(1010);
  on([&] { link->tick(); });
  // Ten seconds is well past the relay delay, so silence towards the server and an empty request
  // list are not just a matter of waiting.
  EXPECT_TRUE(socket().sentTo(turnServer).empty());
  EXPECT_TRUE(fetches.empty());
}

}  // namespace
}  // namespace qx
