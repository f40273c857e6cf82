// Start, stop, the listener and the answer to every kind of hello, through the real listener on
// loopback and a test controller.
#include "kit/service/HostService.hpp"

#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "kit/protocol/Wire.hpp"
#include "testing/service/ServiceFixture.hpp"

namespace qx::testing {
namespace {

using Event = HostService::Event;

TEST_F(ServiceFixture, NewServiceHasItsDefaultsAndYieldsNothingBeforeStart) {
  service = HostService::create(config());
  EXPECT_EQ(service->access(), HostService::Access::home);
  EXPECT_FALSE(service->askFirst());
  EXPECT_FALSE(service->autoApprove());
  EXPECT_FALSE(service->paused());
  EXPECT_EQ(service->quality(), Quality::balanced);
  EXPECT_FALSE(service->port().has_value());
  EXPECT_TRUE(service->devices().empty());
  EXPECT_FALSE(service->events().nextFor(50ms).has_value());
  EXPECT_EQ(store->loads(), 0);
}

TEST_F(ServiceFixture, OutsideReachAccessorsStopACallerOffTheQueue) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  service = HostService::create(config());
  EXPECT_DEBUG_DEATH((void)service->boundPortOnQueue(), "on the service queue");
  EXPECT_DEBUG_DEATH(service->setOutsideOnQueue(std::nullopt), "on the service queue");
  EXPECT_FALSE(service->queue().sync([&] {
    service->setOutsideOnQueue(std::nullopt);
    return service->boundPortOnQueue();
  }));
}

TEST(HostServiceValues, RawValuesAndRequestEquality) {
  for (auto access : {HostService::Access::off, HostService::Access::home, HostService::Access::outside}) {
    EXPECT_EQ(HostService::accessFromRaw(HostService::rawValue(access)), access);
  }
  EXPECT_FALSE(HostService::accessFromRaw("Home"));
  EXPECT_FALSE(HostService::accessFromRaw(""));
  EXPECT_EQ(HostService::rawValue(HostService::Failure::listen), "listen");
  EXPECT_EQ(HostService::rawValue(HostService::Failure::loadDevices), "loadDevices");
  EXPECT_EQ(HostService::rawValue(HostService::Failure::saveDevices), "saveDevices");
  EXPECT_NE((HostService::PairingRequest{7, "a"}), (HostService::PairingRequest{7, "b"}));
}

TEST_F(ServiceFixture, ReadyCarriesTheBoundPortAndLoadsTheStoreOnce) {
  startService();
  EXPECT_NE(port, 0);
  EXPECT_EQ(service->port(), port);
  service->start();  // a running listener: nothing happens, no second read
  (void)service->port();
  EXPECT_EQ(store->loads(), 1);
  ASSERT_EQ(service->devices().size(), 2u);
  EXPECT_EQ(service->devices()[0].id, phone.idText());  // oldest first
}

TEST_F(ServiceFixture, AnUnreadableStoreIsReportedAndTheListenerStillStarts) {
  store->failLoad(true);
  service = HostService::create(config());
  service->start();
  auto first = nextEvent();
  auto second = nextEvent();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, Event{HostService::Failed{HostService::Failure::loadDevices}});
  EXPECT_TRUE(std::holds_alternative<HostService::Ready>(*second));
  const auto written = lines->all();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_NE(written[0].find("\"failure\":\"loadDevices\""), std::string::npos);
  EXPECT_NE(written[0].find("\"t\":\"error\""), std::string::npos);
}

// No host id, or one of the wrong size: no load, no listener, one failure line; with an id
// set afterwards the next start serves.
TEST_F(ServiceFixture, WithoutAHostIdTheServiceDoesNotStart) {
  for (const std::optional<Bytes>& id : {std::optional<Bytes>(), std::optional<Bytes>(Bytes(15, 1))}) {
    SCOPED_TRACE(id ? "wrong size" : "none");
    auto c = config();
    c.hostID = id;
    service = HostService::create(std::move(c));
    const int loads = store->loads();
    service->start();
    EXPECT_EQ(nextEvent(), Event{HostService::Failed{HostService::Failure::identity}});
    EXPECT_FALSE(nextEvent(200ms)) << "nothing listens";
    EXPECT_FALSE(service->port());
    EXPECT_EQ(store->loads(), loads);
  }
  const auto written = lines->all();
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(written.back(), R"({"error":"The host has no identity","failure":"identity","t":"error"})");
  service->setHostID(Bytes(17, 2));
  service->start();
  EXPECT_EQ(nextEvent(), Event{HostService::Failed{HostService::Failure::identity}});
  service->setHostID(Bytes(16, 2));
  service->start();
  EXPECT_TRUE(waitEvent<HostService::Ready>());
}

TEST_F(ServiceFixture, ATakenPortFailsWithTheListenLine) {
  startService();
  auto c = config();
  c.port = port;
  auto second = HostService::create(std::move(c));
  second->start();
  auto event = second->events().nextFor(3s);
  ASSERT_TRUE(event);
  EXPECT_EQ(*event, Event{HostService::Failed{HostService::Failure::listen}});
  EXPECT_FALSE(second->port().has_value());
  const auto written = lines->all();
  ASSERT_FALSE(written.empty());
  const std::string& line = written.back();
  EXPECT_EQ(line.rfind("{\"error\":\"", 0), 0u) << line;
  EXPECT_NE(line.find("\",\"failure\":\"listen\",\"t\":\"error\"}"), std::string::npos) << line;
}

TEST_F(ServiceFixture, AccessOffHoldsTheListenerBackUntilHome) {
  service = HostService::create(config());
  service->setAccess(HostService::Access::off);
  service->start();
  EXPECT_FALSE(service->port().has_value());
  EXPECT_EQ(store->loads(), 1);
  EXPECT_FALSE(service->events().nextFor(100ms));
  service->setAccess(HostService::Access::home);
  auto ready = nextEvent();
  ASSERT_TRUE(ready);
  EXPECT_TRUE(std::holds_alternative<HostService::Ready>(*ready));
  EXPECT_TRUE(service->port().has_value());
}

TEST_F(ServiceFixture, StopEndsLiveDevicesAndTheWindowAndOldSecretsGetAnEndedBye) {
  startService();
  const auto tabletSocket = controller->openSocket();
  auto a = connectDevice(phone);
  auto b = connectDevice(tablet, {}, tabletSocket);
  ASSERT_TRUE(a && b);
  auto secretA = controller->waitForControl<Resume>(*a, 2s);
  ASSERT_TRUE(secretA);
  (void)service->openPairing("127.0.0.1");
  drainEvents();

  service->stop(ByeReason::endedByHost);
  // Three copies each, sealed one by one: a copy sealed once and sent again would not open twice.
  for (int copy = 0; copy < 3; ++copy) {
    EXPECT_EQ(controller->waitFor<ByeReason>(*a, 2s), ByeReason::endedByHost) << copy;
    EXPECT_EQ(controller->waitFor<ByeReason>(*b, 2s, tabletSocket), ByeReason::endedByHost) << copy;
  }
  EXPECT_FALSE(service->port().has_value());
  int disconnected = 0;
  bool closed = false;
  for (const auto& e : drainEvents()) {
    disconnected += std::holds_alternative<HostService::Disconnected>(e);
    closed |= std::holds_alternative<HostService::PairingClosed>(e);
  }
  EXPECT_EQ(disconnected, 2);
  EXPECT_TRUE(closed);

  // After a restart the old secret is refused with a bye, and no session is made.
  service->start();
  auto ready = waitEvent<HostService::Ready>();
  ASSERT_TRUE(ready);
  const std::uint8_t loopback[4] = {127, 0, 0, 1};
  TestController again(*PeerAddress::make(loopback, ready->port));
  auto resumed = again.connect(phone.id, phone.key, HelloOptions{std::nullopt, secretA->secret});
  ASSERT_TRUE(resumed);
  EXPECT_EQ(again.waitFor<ByeReason>(*resumed, 2s), ByeReason::endedByHost);
  again.send(*resumed, Packet{Ping{5}});
  EXPECT_TRUE(again.expectNothing(200ms));
}

TEST_F(ServiceFixture, DestructionEndsTheEventStream) {
  startService();
  auto events = service->eventStream();
  std::optional<Event> seen{HostService::PairingClosed{}};
  std::thread consumer([&] { seen = events->next(); });
  std::this_thread::sleep_for(50ms);
  service.reset();
  consumer.join();
  EXPECT_FALSE(seen.has_value());
  EXPECT_TRUE(events->finished());
}

TEST_F(ServiceFixture, AFailedLoadAfterARestartRefusesEverySave) {
  auto c = config();
  c.autoApprove = true;
  startService(std::move(c));
  service->stop(ByeReason::endedByHost);
  (void)service->port();
  store->failLoad(true);
  service->start();
  ASSERT_TRUE(waitEvent<HostService::Failed>());
  auto ready = waitEvent<HostService::Ready>();
  ASSERT_TRUE(ready);
  aimController(ready->port);
  const int before = store->saves();
  service->forget(phone.idText());
  (void)service->port();
  EXPECT_EQ(store->saves(), before);
  const PairingCode code = service->openPairing("127.0.0.1");
  auto link = controller->pair(code, "Pad");
  ASSERT_TRUE(link);
  EXPECT_TRUE(waitEvent<HostService::PairingFailed>()) << "a pairing that cannot be kept is refused";
  EXPECT_EQ(store->saves(), before);
  EXPECT_EQ(store->devices().size(), 2u);
}

// A listener that the test drives by hand.
struct ManualListener {
  ListenerHandlers handlers;
  int made = 0;
  ListenerFactory factory() {
    return [this](Queue&, const ListenerOptions&, ListenerHandlers h)
               -> std::expected<std::unique_ptr<ServiceListener>, std::string> {
      handlers = std::move(h);
      made++;
      struct Dead final : ServiceListener {
        void cancel() override {}
      };
      return std::unique_ptr<ServiceListener>(new Dead);
    };
  }
};

TEST_F(ServiceFixture, AListenerFailureAfterReadyForgetsTheDeadPort) {
  ManualListener manual;
  auto c = config();
  c.makeListener = manual.factory();
  service = HostService::create(std::move(c));
  service->start();
  (void)service->port();
  service->queue().async([&] { manual.handlers.ready(40000); });
  ASSERT_TRUE(waitEvent<HostService::Ready>());
  EXPECT_EQ(service->openPairing("192.0.2.7").host, "192.0.2.7:40000");
  service->queue().async([&] { manual.handlers.failed("socket closed"); });
  auto failed = waitEvent<HostService::Failed>();
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->failure, HostService::Failure::listen);
  EXPECT_FALSE(service->port().has_value());
  EXPECT_FALSE(service->openPairing("192.0.2.7").host.has_value());
  EXPECT_EQ(lines->all().back(), R"({"error":"socket closed","failure":"listen","t":"error"})");
}

// The answer to each kind of hello.
struct HelloCase {
  const char* name;
  std::function<void(ServiceFixture&)> prepare;  // may be empty
  // Sends and checks what comes back.
  std::function<void(ServiceFixture&)> run;
};

Bytes damaged(Bytes datagram) {
  datagram[datagram.size() - 3] ^= 0x40;
  return datagram;
}

const HelloCase helloCases[] = {
    {"known device gets a reply with the acceptance", nullptr,
     [](ServiceFixture& f) {
       auto hello = makeSessionHello(f.phone.id, f.phone.key);
       auto reply = f.controller->helloReply(hello, 2s);
       ASSERT_TRUE(reply);
       auto link = finishHello(hello, *reply);
       ASSERT_TRUE(link);
       EXPECT_EQ(link->accept.macName, "Test Host");
       EXPECT_NE(link->accept.sessionID, 0u);
     }},
    {"unknown device gets nothing", nullptr,
     [](ServiceFixture& f) {
       KnownDevice stranger;
       f.controller->sendRaw(makeSessionHello(stranger.id, stranger.key).datagram);
       EXPECT_TRUE(f.controller->expectNothing(200ms));
     }},
    {"wrong key gets nothing", nullptr,
     [](ServiceFixture& f) {
       f.controller->sendRaw(makeSessionHello(f.phone.id, randomBytes(32)).datagram);
       EXPECT_TRUE(f.controller->expectNothing(200ms));
     }},
    {"damaged handshake gets nothing", nullptr,
     [](ServiceFixture& f) {
       f.controller->sendRaw(damaged(makeSessionHello(f.phone.id, f.phone.key).datagram));
       EXPECT_TRUE(f.controller->expectNothing(200ms));
     }},
    {"another version gets exactly 01 06 00", nullptr,
     [](ServiceFixture& f) {
       Bytes hello = makeSessionHello(f.phone.id, f.phone.key).datagram;
       hello[0] = 2;
       f.controller->sendRaw(hello);
       auto got = f.controller->socket().receiveRaw(2s);
       ASSERT_TRUE(got);
       EXPECT_EQ(*got, (Bytes{0x01, 0x06, 0x00}));
     }},
    {"an exact repeat gets the same reply bytes", nullptr,
     [](ServiceFixture& f) {
       auto hello = makeSessionHello(f.phone.id, f.phone.key);
       auto first = f.controller->helloReply(hello, 2s);
       auto second = f.controller->helloReply(hello, 2s);
       ASSERT_TRUE(first && second);
       EXPECT_EQ(*first, *second);
       EXPECT_TRUE(f.controller->expectNothing(100ms));
     }},
    {"the same hello from another socket gets nothing", nullptr,
     [](ServiceFixture& f) {
       auto hello = makeSessionHello(f.phone.id, f.phone.key);
       ASSERT_TRUE(f.controller->helloReply(hello, 2s));
       const auto other = f.controller->openSocket();
       f.controller->sendRaw(hello.datagram, other);
       EXPECT_TRUE(f.controller->expectNothing(200ms, other));
     }},
    {"a pairing hello without a window gets nothing", nullptr,
     [](ServiceFixture& f) {
       const PairingCode code = PairingCode::make("00112233445566778899aabbccddeeff");
       f.controller->sendRaw(makePairingHello(code, "Pad").datagram);
       EXPECT_TRUE(f.controller->expectNothing(200ms));
     }},
    {"a pairing hello with the wrong code gets nothing",
     [](ServiceFixture& f) { (void)f.service->openPairing("127.0.0.1"); },
     [](ServiceFixture& f) {
       const PairingCode wrong = PairingCode::make("00112233445566778899aabbccddeeff");
       f.controller->sendRaw(makePairingHello(wrong, "Pad").datagram);
       EXPECT_TRUE(f.controller->expectNothing(200ms));
     }},
    {"access off answers nothing", [](ServiceFixture& f) { f.service->setAccess(HostService::Access::off); },
     [](ServiceFixture& f) {
       f.controller->sendRaw(makeSessionHello(f.phone.id, f.phone.key).datagram);
       EXPECT_TRUE(f.controller->expectNothing(200ms));
     }},
};

TEST_F(ServiceFixture, EveryKindOfHelloGetsItsAnswer) {
  for (const auto& c : helloCases) {
    SCOPED_TRACE(c.name);
    startService();
    if (c.prepare) c.prepare(*this);
    (void)service->port();
    c.run(*this);
    controller.reset();
    (void)service->port();
    service.reset();
  }
}

TEST_F(ServiceFixture, TheSixthHelloOfAnInstantIsDroppedAndTokensRefill) {
  auto c = config();
  c.helloBurst = 5;
  startService(std::move(c));
  for (int i = 0; i < 5; ++i) {
    auto hello = makeSessionHello(phone.id, phone.key);
    EXPECT_TRUE(controller->helloReply(hello, 2s)) << i;
  }
  EXPECT_FALSE(controller->helloReply(makeSessionHello(phone.id, phone.key), 200ms));
  advance(1.0);
  EXPECT_TRUE(controller->helloReply(makeSessionHello(phone.id, phone.key), 2s));
  EXPECT_TRUE(controller->helloReply(makeSessionHello(phone.id, phone.key), 2s));
  EXPECT_FALSE(controller->helloReply(makeSessionHello(phone.id, phone.key), 200ms));
}

TEST_F(ServiceFixture, HalfOpenSessionsAreLimitedPerSource) {
  auto c = config();
  c.maxPendingPerSource = 4;
  startService(std::move(c));
  std::vector<KnownDevice> many(4);
  // Four half-open sessions of four devices in the store.
  std::vector<PairedDevice> records;
  for (std::size_t i = 0; i < many.size(); ++i) records.push_back(many[i].record(300 + static_cast<double>(i)));
  records.push_back(phone.record());
  store->save(records);
  service->stop(ByeReason::goingAway);
  service->start();
  auto ready = waitEvent<HostService::Ready>();
  ASSERT_TRUE(ready);
  const std::uint8_t loopback[4] = {127, 0, 0, 1};
  controller = std::make_unique<TestController>(*PeerAddress::make(loopback, ready->port));
  for (auto& d : many) EXPECT_TRUE(controller->helloReply(makeSessionHello(d.id, d.key), 2s));
  EXPECT_FALSE(controller->helloReply(makeSessionHello(phone.id, phone.key), 200ms));
}

// Datagrams the service cannot use get nothing, call no sink and yield no event.
TEST_F(ServiceFixture, UnusableDatagramsAreDroppedWithoutATrace) {
  startService();
  auto link = connectDevice(phone);
  ASSERT_TRUE(link);
  ASSERT_TRUE(controller->send(*link, Packet{textInput(1, "a")}));
  ASSERT_TRUE(controller->waitFor<DataBody>(*link, 2s));
  ASSERT_TRUE(sink->waitForCount(1, 2s));
  const std::size_t sinkCalls = sink->count();
  // A sealed data packet to replay, and its bytes with another session id.
  auto sealedData = link->channel.seal(Packet{textInput(2, "b")});
  ASSERT_TRUE(sealedData);
  controller->sendRaw(*sealedData);
  ASSERT_TRUE(controller->waitFor<DataBody>(*link, 2s));
  ASSERT_TRUE(sink->waitForCount(sinkCalls + 1, 2s));
  drainEvents();
  const std::size_t afterGood = sink->count();
  Bytes wrongSession = *sealedData;
  wrongSession[2] ^= 0x5A;
  auto hello = makeSessionHello(phone.id, phone.key);
  ASSERT_TRUE(controller->helloReply(hello, 2s));
  (void)service->openPairing("127.0.0.1");
  const PairingCode code = PairingCode::make("00112233445566778899aabbccddeeff");
  const Bytes truncatedHello = Bytes(hello.datagram.begin(), hello.datagram.begin() + 20);
  Bytes unknownType = *sealedData;
  unknownType[1] = 0x4F;
  const Bytes randomDatagram = randomBytes(77);
  const auto other = controller->openSocket();
  const struct {
    const char* name;
    Bytes datagram;
    std::size_t socket;
  } cases[] = {
      {"random bytes", randomDatagram, 0},
      {"one byte", Bytes{0x01}, 0},
      {"truncated hello", truncatedHello, 0},
      {"unknown type", unknownType, 0},
      {"wrong session id", wrongSession, 0},
      {"replayed sealed data", *sealedData, 0},
      {"hello replayed from another socket", hello.datagram, other},
  };
  for (const auto& c : cases) {
    controller->sendRaw(c.datagram, c.socket);
    EXPECT_TRUE(controller->expectNothing(150ms, c.socket)) << c.name;
  }
  EXPECT_EQ(sink->count(), afterGood);
  EXPECT_TRUE(drainEvents().empty());
  (void)code;
}

}  // namespace
}  // namespace qx::testing
