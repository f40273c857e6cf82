// Outside reach's entry points with hooks of the test's own: away and mailbox peers, punching,
// the path a session answers through, pairing that stays at home; and the limits on peers and
// sessions, whatever road they come by.
#include <map>

#include <gtest/gtest.h>

#include "kit/security/PayloadParts.hpp"
#include "testing/service/ServiceFixture.hpp"

namespace qx::testing {
namespace {

PeerAddress address(std::string_view text) { return *PeerAddress::parse(text); }

Bytes ticketFor(std::uint32_t id) {
  return Bytes{'T', static_cast<std::uint8_t>(id >> 24), static_cast<std::uint8_t>(id >> 16),
               static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id)};
}

// The hooks outside reach would install; everything they are asked to send is recorded.
class FakeOutside {
 public:
  struct Sent {
    Bytes datagram;
    PeerAddress to;
  };
  std::vector<Candidate> candidates{{Candidate::Kind::relay, address("192.0.2.50:3478")},
                                    {Candidate::Kind::stun, address("198.51.100.1:4000")}};

  HostService::Outside hooks() const {
    HostService::Outside h;
    h.candidates = [list = candidates] { return list; };
    h.ticket = [](std::uint32_t id) { return std::optional<Bytes>(ticketFor(id)); };
    h.send = [state = state_](ByteView datagram, const PeerAddress& to) {
      std::lock_guard lock(state->mutex);
      state->sent.push_back({Bytes(datagram.begin(), datagram.end()), to});
    };
    return h;
  }
  std::function<void(ByteView)> reply(std::uint32_t mailbox) const {
    return [state = state_, mailbox](ByteView datagram) {
      std::lock_guard lock(state->mutex);
      state->mailbox[mailbox].emplace_back(datagram.begin(), datagram.end());
    };
  }
  // Everything sent since the last call, in order.
  std::vector<Sent> take() {
    std::lock_guard lock(state_->mutex);
    return std::exchange(state_->sent, {});
  }
  std::vector<Bytes> takeMailbox(std::uint32_t mailbox) {
    std::lock_guard lock(state_->mutex);
    return std::exchange(state_->mailbox[mailbox], {});
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<Sent> sent;
    std::map<std::uint32_t, std::vector<Bytes>> mailbox;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A listener that binds nothing and reports a port at once: all traffic then comes through the
// hooks.
ListenerFactory noListener() {
  return [](Queue& queue, const ListenerOptions&, ListenerHandlers handlers)
             -> std::expected<std::unique_ptr<ServiceListener>, std::string> {
    queue.async([ready = handlers.ready] { ready(40000); });
    struct Quiet final : ServiceListener {
      void cancel() override {}
    };
    return std::unique_ptr<ServiceListener>(new Quiet);
  };
}

template <class T>
std::size_t countOf(const std::vector<Packet>& packets) {
  return static_cast<std::size_t>(
      std::count_if(packets.begin(), packets.end(), [](const Packet& p) { return std::holds_alternative<T>(p); }));
}

class Outside : public ServiceFixture {
 public:
  FakeOutside outside;

  // A service reached only through the hooks.
  void startAway(HostService::Config c) {
    c.makeListener = noListener();
    service = HostService::create(std::move(c));
    service->start();
    ASSERT_TRUE(waitEvent<HostService::Ready>());
    install();
    service->setAccess(HostService::Access::outside);
    (void)service->port();
  }
  void install() {
    HostService* s = service.get();
    service->queue().async([s, hooks = outside.hooks()] { s->setOutsideOnQueue(hooks); });
    (void)service->port();
  }

  // Hands a datagram to the service as outside reach does, and waits until it was handled.
  void away(ByteView datagram, const PeerAddress& from) {
    HostService* s = service.get();
    service->queue().async([s, bytes = Bytes(datagram.begin(), datagram.end()), from] {
      s->receiveAway(bytes, from.ip(), from.port());
    });
    (void)service->port();
  }
  void mailbox(ByteView datagram, std::uint32_t number) {
    HostService* s = service.get();
    service->queue().async([s, bytes = Bytes(datagram.begin(), datagram.end()), number, reply = outside.reply(number)] {
      s->receiveMailbox(bytes, number, reply);
    });
    (void)service->port();
  }
  void away(Link& link, const Packet& packet, const PeerAddress& from) { away(*link.channel.seal(packet), from); }
  void mailbox(Link& link, const Packet& packet, std::uint32_t number) { mailbox(*link.channel.seal(packet), number); }

  // What the hooks sent since the last call, opened with the link, by destination.
  std::map<std::string, std::vector<Packet>> sentThrough(Link& link) {
    std::map<std::string, std::vector<Packet>> out;
    for (auto& s : outside.take()) {
      if (auto packet = link.channel.open(s.datagram)) out[s.to.description()].push_back(std::move(*packet));
    }
    return out;
  }
  std::vector<Packet> mailboxSent(Link& link, std::uint32_t number) {
    std::vector<Packet> out;
    for (auto& bytes : outside.takeMailbox(number)) {
      if (auto packet = link.channel.open(bytes)) out.push_back(std::move(*packet));
    }
    return out;
  }

  // A session hello through an away peer, finished from the reply the hooks sent back; then one
  // ping, so that the session is authenticated.
  std::optional<Link> connectAway(const KnownDevice& device, const PeerAddress& from, HelloOptions options = {}) {
    auto hello = makeSessionHello(device.id, device.key, options);
    away(hello.datagram, from);
    for (auto& s : outside.take()) {
      if (s.to != from) continue;
      if (auto link = finishHello(hello, s.datagram)) {
        away(*link, Packet{Ping{1}}, from);
        return link;
      }
    }
    return std::nullopt;
  }
  std::optional<Link> connectMailbox(const KnownDevice& device, std::uint32_t number) {
    auto hello = makeSessionHello(device.id, device.key);
    mailbox(hello.datagram, number);
    for (auto& bytes : outside.takeMailbox(number)) {
      if (auto link = finishHello(hello, bytes)) {
        mailbox(*link, Packet{Ping{1}}, number);
        return link;
      }
    }
    return std::nullopt;
  }
};

// A controller reached from outside gets the hooks' candidates and ticket, and its own candidates
// are punched at once and on every tick until a pong; loopback candidates only with loopbackOnly.
TEST_F(Outside, AnAwayHelloCarriesCandidatesAndTicketAndPunchesTheControllersCandidates) {
  const std::vector<Candidate> offered{
      {Candidate::Kind::lan, address("127.0.0.1:5000")},     {Candidate::Kind::ipv6, address("[::1]:5001")},
      {Candidate::Kind::lan, address("127.9.9.9:5002")},     {Candidate::Kind::stun, address("203.0.113.9:6000")},
      {Candidate::Kind::ipv6, address("[2001:db8::5]:6001")},
  };
  const struct {
    bool loopbackOnly;
    std::vector<std::string> punched;
  } cases[] = {
      {false, {"203.0.113.9:6000", "[2001:db8::5]:6001"}},
      {true, {"127.0.0.1:5000", "[::1]:5001", "127.9.9.9:5002", "203.0.113.9:6000", "[2001:db8::5]:6001"}},
  };
  const PeerAddress from = address("198.51.100.7:40000");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.loopbackOnly);
    auto cfg = config();
    cfg.loopbackOnly = c.loopbackOnly;
    startAway(std::move(cfg));
    auto hello = makeSessionHello(phone.id, phone.key, HelloOptions{offered, std::nullopt});
    away(hello.datagram, from);
    auto sent = outside.take();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].to, from) << "the reply goes first, to where the hello came from";
    auto link = finishHello(hello, sent[0].datagram);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->accept.candidates, outside.candidates);
    EXPECT_EQ(link->accept.ticket, ticketFor(link->accept.sessionID));

    std::vector<std::string> punched;
    for (std::size_t i = 1; i < sent.size(); ++i) {
      auto packet = link->channel.open(sent[i].datagram);
      ASSERT_TRUE(packet);
      EXPECT_TRUE(std::holds_alternative<Ping>(*packet));
      punched.push_back(sent[i].to.description());
    }
    EXPECT_EQ(punched, c.punched);

    // The next tick punches again; a pong from the controller ends it.
    advance(0.5);
    auto again = sentThrough(*link);
    EXPECT_EQ(again.size(), c.punched.size());
    for (const auto& target : c.punched) EXPECT_EQ(countOf<Ping>(again[target]), 1u) << target;
    away(*link, Packet{Pong{1}}, from);
    advance(1.0);
    for (const auto& [to, packets] : sentThrough(*link)) {
      EXPECT_EQ(countOf<Ping>(packets), 0u) << to;
      EXPECT_EQ(to, from.description()) << "only the session's own path hears from the host";
    }
    service.reset();
  }
}

// A relay address from a device session starts punching towards it alone, for 3 s or until a
// pong; a pairing session's is ignored. A home session's acceptance carries no candidates.
TEST_F(Outside, ARelayAddressPunchesForThreeSecondsOrUntilAPong) {
  startService();
  install();
  auto link = connectDevice(phone);
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->accept.candidates.empty());
  EXPECT_FALSE(link->accept.ticket.has_value());

  const PeerAddress first = address("203.0.113.20:7000");
  const PeerAddress second = address("203.0.113.21:7001");
  const auto pingsTo = [&](const PeerAddress& target) {
    (void)service->port();
    return countOf<Ping>(sentThrough(*link)[target.description()]);
  };
  const auto relay = [&](const PeerAddress& target) {
    controller->send(*link, Packet{ControlMessage{target}});
    controller->send(*link, Packet{Ping{2}});  // its pong shows the relay address was handled
    ASSERT_TRUE(controller->waitFor<Pong>(*link, 2s));
  };
  relay(first);
  EXPECT_EQ(pingsTo(first), 1u) << "one pass at once";
  relay(second);
  auto now = sentThrough(*link);
  EXPECT_EQ(countOf<Ping>(now[second.description()]), 1u);
  EXPECT_TRUE(now[first.description()].empty()) << "the list is replaced";
  // Ticks at 0.5, 1.0, ... 2.5 s punch; at 3.0 s the window has closed.
  advance(4.0);
  now = sentThrough(*link);
  EXPECT_EQ(now.size(), 1u);
  EXPECT_EQ(countOf<Ping>(now[second.description()]), 5u);

  relay(first);
  EXPECT_EQ(pingsTo(first), 1u) << "a new relay address opens a new window";
  controller->send(*link, Packet{Pong{1}});
  controller->send(*link, Packet{Ping{3}});
  ASSERT_TRUE(controller->waitFor<Pong>(*link, 2s));
  advance(1.0);
  EXPECT_EQ(pingsTo(first), 0u) << "the pong ended it";

  // A pairing session's relay address is ignored.
  const PairingCode code = service->openPairing("127.0.0.1");
  const auto pairSocket = controller->openSocket();
  auto pairing = controller->pair(code, "Pad", 3s, pairSocket);
  ASSERT_TRUE(pairing);
  controller->send(*pairing, Packet{ControlMessage{second}}, pairSocket);
  controller->send(*pairing, Packet{Ping{1}}, pairSocket);
  ASSERT_TRUE(controller->waitFor<Pong>(*pairing, 2s, pairSocket));
  EXPECT_TRUE(outside.take().empty());
}

// Away paths: a packet that opens moves the session to a new direct path unless it is a ping
// or a pong; one that does not open changes nothing; every pong leaves through the peer that
// delivered the ping.
TEST_F(Outside, ASessionMovesToANewAwayPathOnlyOnAnOpenedPacketOtherThanPing) {
  startAway(config());
  const PeerAddress a = address("198.51.100.7:40000");
  const PeerAddress b = address("198.51.100.8:40001");
  auto link = connectAway(phone, a);
  ASSERT_TRUE(link);
  auto out = sentThrough(*link);
  EXPECT_EQ(out.size(), 1u);
  EXPECT_EQ(countOf<Pong>(out[a.description()]), 1u);

  const auto pingFrom = [&](const PeerAddress& from, std::uint64_t value) {
    away(*link, Packet{Ping{value}}, from);
    return sentThrough(*link);
  };
  // A damaged packet from b: nothing answered, no switch.
  Bytes damaged = *link->channel.seal(Packet{textInput(1, "x")});
  damaged.back() ^= 0x01;
  away(damaged, b);
  EXPECT_TRUE(sentThrough(*link).empty());
  EXPECT_EQ(sink->count(), 0u);
  out = pingFrom(a, 2);
  EXPECT_EQ(countOf<MacState>(out[a.description()]), 1u) << "a is still the session's path";

  // A ping from b is answered through b; the session stays on a.
  out = pingFrom(b, 3);
  EXPECT_EQ(countOf<Pong>(out[b.description()]), 1u);
  EXPECT_EQ(countOf<MacState>(out[b.description()]), 0u) << "no refresh over a second path";
  out = pingFrom(a, 4);
  EXPECT_EQ(countOf<MacState>(out[a.description()]), 1u);

  // Input from b moves the session there: the ack and the refresh go to b.
  away(*link, Packet{textInput(1, "hi")}, b);
  out = sentThrough(*link);
  EXPECT_EQ(out.size(), 1u);
  EXPECT_EQ(countOf<DataBody>(out[b.description()]), 1u);
  EXPECT_EQ(sink->events(), std::vector<InputEvent>{InputEvent{TextEvent{"hi"}}});
  out = pingFrom(a, 5);
  EXPECT_EQ(countOf<Pong>(out[a.description()]), 1u);
  EXPECT_EQ(countOf<MacState>(out[a.description()]), 0u);
  out = pingFrom(b, 6);
  EXPECT_EQ(countOf<Pong>(out[b.description()]), 1u);
  EXPECT_EQ(countOf<MacState>(out[b.description()]), 1u);
}

// A mailbox never takes a session over; a session that began over a mailbox leaves it for the
// first direct path that delivers anything, a ping included; a pong over the mailbox still ends
// punching.
TEST_F(Outside, AMailboxNeverTakesASessionOverButIsLeftForADirectPath) {
  startAway(config());
  const PeerAddress a = address("198.51.100.7:40000");
  auto link = connectAway(phone, a);
  ASSERT_TRUE(link);
  (void)sentThrough(*link);

  mailbox(*link, Packet{textInput(1, "hi")}, 7);
  EXPECT_EQ(sink->events(), std::vector<InputEvent>{InputEvent{TextEvent{"hi"}}});
  EXPECT_TRUE(mailboxSent(*link, 7).empty());
  auto out = sentThrough(*link);
  EXPECT_EQ(countOf<DataBody>(out[a.description()]), 1u) << "the ack goes to the session's path";
  mailbox(*link, Packet{Ping{2}}, 7);
  const auto viaMailbox = mailboxSent(*link, 7);
  ASSERT_EQ(viaMailbox.size(), 1u) << "the pong only";
  EXPECT_EQ(viaMailbox[0], Packet{Pong{2}});
  EXPECT_TRUE(sentThrough(*link).empty());

  // A session that starts over a mailbox.
  auto pad = connectMailbox(tablet, 9);
  ASSERT_TRUE(pad);
  auto boxed = mailboxSent(*pad, 9);
  EXPECT_EQ(countOf<Pong>(boxed), 1u);
  EXPECT_EQ(countOf<MacState>(boxed), 2u) << "first packet and refresh: the mailbox is its path for now";
  const PeerAddress c = address("203.0.113.30:41000");
  away(*pad, Packet{Ping{3}}, c);
  out = sentThrough(*pad);
  EXPECT_EQ(countOf<Pong>(out[c.description()]), 1u);
  EXPECT_EQ(countOf<MacState>(out[c.description()]), 1u) << "a ping moves it off the mailbox";
  mailbox(*pad, Packet{textInput(1, "yo")}, 9);
  EXPECT_TRUE(mailboxSent(*pad, 9).empty());
  EXPECT_EQ(countOf<DataBody>(sentThrough(*pad)[c.description()]), 1u);

  // Punching towards a relay address stops on a pong that comes over the mailbox.
  const PeerAddress relay = address("192.0.2.99:3478");
  away(*pad, Packet{ControlMessage{relay}}, c);
  EXPECT_EQ(countOf<Ping>(sentThrough(*pad)[relay.description()]), 1u);
  mailbox(*pad, Packet{Pong{1}}, 9);
  advance(1.0);
  EXPECT_EQ(countOf<Ping>(sentThrough(*pad)[relay.description()]), 0u);
}

// Outside peers get no plain answer to another version and can never pair, even with access
// `outside`; their attempts do not use up the window's five.
TEST_F(Outside, OutsidePeersGetNoVersionAnswerAndCannotPair) {
  startService();
  install();
  service->setAccess(HostService::Access::outside);
  Bytes other = makeSessionHello(phone.id, phone.key).datagram;
  other[0] = 2;
  away(other, address("198.51.100.7:40000"));
  mailbox(other, 3);
  EXPECT_TRUE(outside.take().empty());
  EXPECT_TRUE(outside.takeMailbox(3).empty());

  const PairingCode code = service->openPairing("127.0.0.1");
  for (std::uint16_t i = 0; i < 6; ++i) {
    away(makePairingHello(code, "Pad").datagram, *PeerAddress::make(address("198.51.100.7:1").ip(), static_cast<std::uint16_t>(40000 + i)));
    mailbox(makePairingHello(code, "Pad").datagram, 10u + i);
  }
  EXPECT_TRUE(outside.take().empty());
  for (std::uint32_t i = 0; i < 6; ++i) EXPECT_TRUE(outside.takeMailbox(10 + i).empty());
  EXPECT_TRUE(drainEvents().empty());
  // At home the same window still pairs.
  EXPECT_TRUE(controller->pair(code, "Pad"));
  EXPECT_TRUE(waitEvent<HostService::PairingRequest>());
}

// 64 peers at most, counted over every road and source: the 65th is refused even though its
// own source has room, and admitted again once silent peers are gone.
TEST_F(Outside, The65thPeerIsRefusedWhateverItsSource) {
  startService();
  install();
  service->setAccess(HostService::Access::outside);
  for (int i = 0; i < 60; ++i) {
    const std::uint8_t ip[4] = {198, 51, 100, static_cast<std::uint8_t>(i + 1)};
    away(Bytes{0x01, 0x03}, *PeerAddress::make(ip, 40000));
  }
  Bytes other = makeSessionHello(phone.id, phone.key).datagram;
  other[0] = 2;  // answered with 01 06 00 by admitted home peers
  std::vector<std::size_t> sockets{0};
  for (int i = 0; i < 4; ++i) sockets.push_back(controller->openSocket());
  for (std::size_t i = 0; i < 4; ++i) {
    controller->sendRaw(other, sockets[i]);
    auto answer = controller->socket(sockets[i]).receiveRaw(2s);
    EXPECT_TRUE(answer && *answer == (Bytes{0x01, 0x06, 0x00})) << i;
  }
  controller->sendRaw(other, sockets[4]);
  EXPECT_TRUE(controller->expectNothing(300ms, sockets[4])) << "the 65th peer";

  advance(10.5);  // every peer silent for more than 10 s, none with a session, is dropped
  controller->sendRaw(other, sockets[4]);
  auto answer = controller->socket(sockets[4]).receiveRaw(2s);
  EXPECT_TRUE(answer && *answer == (Bytes{0x01, 0x06, 0x00}));
}

// Away peers count by their address alone, and all mailboxes share one source: the 17th of
// either is refused. With access home neither kind is ever answered.
TEST_F(Outside, AwayPortsOfOneAddressAndMailboxesShareTheirSourceLimit) {
  startService();
  install();
  service->setAccess(HostService::Access::outside);
  auto link = connectDevice(phone);
  ASSERT_TRUE(link);
  // A ping of the session through a new peer is answered through that peer once it is admitted.
  const auto awayAnswers = [&](std::uint16_t port) {
    const std::uint8_t ip[4] = {203, 0, 113, 5};
    const PeerAddress from = *PeerAddress::make(ip, port);
    away(*link, Packet{Ping{port}}, from);
    return countOf<Pong>(sentThrough(*link)[from.description()]) == 1;
  };
  const auto mailboxAnswers = [&](std::uint16_t number) {
    mailbox(*link, Packet{Ping{number}}, number);
    return countOf<Pong>(mailboxSent(*link, number)) == 1;
  };
  const struct {
    const char* name;
    std::function<bool(std::uint16_t)> answers;
  } roads[] = {{"away", awayAnswers}, {"mailbox", mailboxAnswers}};
  for (const auto& road : roads) {
    for (std::uint16_t i = 0; i < 17; ++i) {
      EXPECT_EQ(road.answers(static_cast<std::uint16_t>(50000 + i)), i < 16) << road.name << " " << i;
    }
  }

  service->setAccess(HostService::Access::home);
  for (const auto& road : roads) {
    EXPECT_FALSE(road.answers(50000)) << road.name << ": a peer filed earlier";
    EXPECT_FALSE(road.answers(60000)) << road.name << ": a new peer";
  }
  controller->send(*link, Packet{Ping{1}});
  EXPECT_TRUE(controller->waitFor<Pong>(*link, 2s)) << "the home session goes on";
}

// What fills the limits: datagrams under 2 bytes are never looked at (no peer is filed for them
// and a connection goes on reading), and a peer stays while it talks, whatever it sends, but
// goes once silent for more than 10 s.
TEST_F(Outside, ShortDatagramsFileNoPeerAndTalkingKeepsOne) {
  startService();
  install();
  service->setAccess(HostService::Access::outside);
  auto link = connectDevice(phone);
  ASSERT_TRUE(link);
  const std::uint8_t ip[4] = {203, 0, 113, 5};
  const auto from = [&](std::uint16_t port) { return *PeerAddress::make(ip, port); };
  const auto answers = [&](std::uint16_t port) {
    away(*link, Packet{Ping{port}}, from(port));
    return countOf<Pong>(sentThrough(*link)[from(port).description()]) == 1;
  };

  controller->sendRaw(Bytes{0x01});
  controller->send(*link, Packet{Ping{2}});
  EXPECT_TRUE(controller->waitFor<Pong>(*link, 2s)) << "the connection still reads";
  for (std::uint16_t port = 1; port <= 16; ++port) {
    away(Bytes{0x01}, from(port));
    mailbox(Bytes{0x01}, port);
  }
  EXPECT_TRUE(answers(17)) << "no away peer was filed for a short datagram";
  mailbox(*link, Packet{Ping{3}}, 17);
  EXPECT_EQ(countOf<Pong>(mailboxSent(*link, 17)), 1u) << "no mailbox peer either";

  // Sixteen peers of one address; all but the last keep sending what nobody can use.
  const auto keepSession = [&] {
    controller->send(*link, Packet{Ping{4}});
    ASSERT_TRUE(controller->waitFor<Pong>(*link, 2s));
  };
  advance(5.0);
  keepSession();
  advance(5.5);  // the probes above go
  keepSession();
  for (std::uint16_t port = 1; port <= 16; ++port) away(Bytes{0x01, 0x03}, from(port));
  for (int round = 0; round < 3; ++round) {
    for (std::uint16_t port = 1; port <= 15; ++port) away(Bytes{0x01, 0x03}, from(port));
    advance(4.0);
    keepSession();
  }
  EXPECT_TRUE(answers(100)) << "the silent one went";
  EXPECT_FALSE(answers(101)) << "the talking ones stayed";
}

// 32 sessions at most, pairing included; a hello first removes all but the newest of its
// device's half-open sessions, and only then counts.
TEST_F(Outside, ThirtyTwoSessionsAtMost) {
  std::vector<KnownDevice> many(32);
  std::vector<PairedDevice> records;
  for (std::size_t i = 0; i < many.size(); ++i) records.push_back(many[i].record(300 + static_cast<double>(i)));
  store = std::make_shared<MemoryDeviceStore>(records);
  auto c = config();
  c.maxPeersPerSource = 64;
  c.helloBurst = 200;
  startService(std::move(c));
  std::vector<Link> links;
  for (std::size_t i = 0; i < 30; ++i) {
    auto link = connectDevice(many[i], {}, i == 0 ? 0 : controller->openSocket());
    ASSERT_TRUE(link) << i;
    links.push_back(std::move(*link));
  }
  const auto answered = [&](const KnownDevice& device) {
    return controller->helloReply(makeSessionHello(device.id, device.key), 1s, controller->openSocket()).has_value();
  };
  const KnownDevice& halfOpen = many[30];
  EXPECT_TRUE(answered(halfOpen));
  EXPECT_TRUE(answered(halfOpen)) << "the 32nd session: its older half-open one is the newest kept";
  EXPECT_FALSE(answered(many[31])) << "a 33rd";
  const PairingCode code = service->openPairing("127.0.0.1");
  EXPECT_FALSE(controller->helloReply(makePairingHello(code, "Pad"), 1s, controller->openSocket()))
      << "pairing counts too";
  EXPECT_TRUE(answered(halfOpen)) << "the oldest half-open one goes before the count";

  controller->send(links[0], Packet{ByeReason::goingAway});
  controller->send(links[1], Packet{Ping{1}}, 1);
  ASSERT_TRUE(controller->waitFor<Pong>(links[1], 2s, 1));
  EXPECT_TRUE(answered(many[31])) << "a session left";
}

}  // namespace
}  // namespace qx::testing
