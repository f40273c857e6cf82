// Approval and resume, device operations, pause, outside reach and session traffic.
#include <thread>

#include <gtest/gtest.h>

#include "testing/service/ServiceFixture.hpp"
#include "testing/UdpEndpoint.hpp"

namespace qx::testing {
namespace {

using Event = HostService::Event;

std::size_t count(const std::vector<Event>& events, std::size_t kind) {
  return static_cast<std::size_t>(
      std::count_if(events.begin(), events.end(), [&](const Event& e) { return e.index() == kind; }));
}
std::ptrdiff_t indexOf(const std::vector<Event>& events, std::size_t kind) {
  return std::find_if(events.begin(), events.end(), [&](const Event& e) { return e.index() == kind; }) -
         events.begin();
}
const std::size_t connectRequest = Event(HostService::ConnectRequest{}).index();
const std::size_t connected = Event(HostService::Connected{}).index();
const std::size_t disconnected = Event(HostService::Disconnected{}).index();
const std::size_t linkLost = Event(HostService::LinkLost{}).index();
const std::size_t resumed = Event(HostService::Resumed{}).index();

TEST_F(ServiceFixture, AskingFirstWaitsForYesThenSendsStateDisplaysSecretAndAKeyframe) {
  startService();
  service->setAskFirst(true);
  (void)service->port();
  service->setSource(screen);
  (void)service->port();
  auto link = connectDevice(phone);
  ASSERT_TRUE(link);
  auto request = waitEvent<HostService::ConnectRequest>();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->device.id, phone.idText());
  EXPECT_TRUE(request->device.lastSeen.has_value());
  auto state = controller->waitFor<MacState>(*link, 2s);
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->contains(MacState::waitingForYes));
  EXPECT_FALSE(screen->running());
  // Input of an unapproved session is neither applied nor acknowledged.
  controller->send(*link, Packet{textInput(1, "x")});
  EXPECT_FALSE(controller->waitFor<DataBody>(*link, 200ms));
  EXPECT_EQ(sink->count(), 0u);

  service->approve(phone.idText(), true);
  state = controller->waitFor<MacState>(*link, 2s);
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->contains(MacState::waitingForYes));
  auto displays = controller->waitForControl<Displays>(*link, 2s);
  ASSERT_TRUE(displays);
  EXPECT_EQ(displays->current, 1u);
  EXPECT_EQ(displays->all.size(), 2u);
  EXPECT_TRUE(controller->waitForControl<Resume>(*link, 2s));
  EXPECT_TRUE(waitEvent<HostService::Connected>());
  ASSERT_TRUE(waitFor([&] { return screen->running(); }, 2s));
  ASSERT_TRUE(screen->push(1'000'000'000));
  auto fragment = controller->waitFor<VideoFragment>(*link, 3s);
  ASSERT_TRUE(fragment);
  EXPECT_TRUE(fragment->keyframe);
}

TEST_F(ServiceFixture, AResumeSecretSkipsTheQuestionAndAMissingOneAsksAgain) {
  startService();
  service->setAskFirst(true);
  (void)service->port();
  auto first = connectDevice(phone);
  ASSERT_TRUE(first);
  ASSERT_TRUE(waitEvent<HostService::ConnectRequest>());
  service->approve(phone.idText(), true);
  auto secret = controller->waitForControl<Resume>(*first, 2s);
  ASSERT_TRUE(secret);
  controller->send(*first, Packet{ByeReason::goingAway});
  (void)service->port();
  auto events = drainEvents();
  EXPECT_EQ(count(events, linkLost), 1u);

  auto back = connectDevice(phone, HelloOptions{std::nullopt, secret->secret}, controller->openSocket());
  ASSERT_TRUE(back);
  events = drainEvents();
  EXPECT_EQ(count(events, connectRequest), 0u);
  EXPECT_EQ(count(events, resumed), 1u);
  controller->send(*back, Packet{ByeReason::goingAway}, 1);

  // Without the secret: asked again, and the old secret is dead from then on.
  auto fresh = connectDevice(phone, {}, controller->openSocket());
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(waitEvent<HostService::ConnectRequest>());
  controller->send(*fresh, Packet{ByeReason::goingAway}, 2);
  (void)service->port();
  drainEvents();
  auto stale = connectDevice(phone, HelloOptions{std::nullopt, secret->secret}, controller->openSocket());
  ASSERT_TRUE(stale);
  EXPECT_TRUE(waitEvent<HostService::ConnectRequest>());
}

TEST_F(ServiceFixture, ComingBackWithoutTheSecretIsANewConnectionNotAResume) {
  // Asking first off: the new session is approved from its hello, yet without the secret it did
  // not resume the lost link.
  startService();
  auto first = connectDevice(phone);
  ASSERT_TRUE(first);
  ASSERT_TRUE(controller->waitForControl<Resume>(*first, 2s));
  controller->send(*first, Packet{ByeReason::goingAway});
  (void)service->port();
  auto events = drainEvents();
  ASSERT_EQ(count(events, linkLost), 1u);

  auto fresh = connectDevice(phone, {}, controller->openSocket());
  ASSERT_TRUE(fresh);
  (void)service->port();
  events = drainEvents();
  EXPECT_EQ(count(events, resumed), 0u);
  EXPECT_EQ(count(events, disconnected), 1u);
  EXPECT_EQ(count(events, connected), 1u);
  EXPECT_LT(indexOf(events, disconnected), indexOf(events, connected));
}

TEST_F(ServiceFixture, ANewerSessionReplacesTheOlderAndReleasesItsKeys) {
  startService();
  auto first = connectDevice(phone);
  ASSERT_TRUE(first);
  controller->send(*first, Packet{textInput(1, "a")});
  ASSERT_TRUE(controller->waitFor<DataBody>(*first, 2s));
  sink->clear();
  auto second = connectDevice(phone, {}, controller->openSocket());
  ASSERT_TRUE(second);
  ASSERT_TRUE(sink->waitForCount(1, 2s));
  EXPECT_EQ(sink->calls().front(), RecordingSink::Call{RecordingSink::ReleaseAll{}});
  // The replaced session is gone: its packets are not answered.
  controller->send(*first, Packet{Ping{3}});
  EXPECT_FALSE(controller->waitFor<Pong>(*first, 200ms));
  EXPECT_EQ(count(drainEvents(), disconnected), 0u);
}

TEST_F(ServiceFixture, NoEndsEveryWaitingSessionOfTheDevice) {
  startService();
  service->setAskFirst(true);
  (void)service->port();
  const auto other = controller->openSocket();
  auto a = controller->connect(phone.id, phone.key);
  auto b = controller->connect(phone.id, phone.key, {}, 3s, other);
  ASSERT_TRUE(a && b);
  (void)service->port();
  service->approve(phone.idText(), false);
  EXPECT_EQ(controller->waitFor<ByeReason>(*a, 2s), ByeReason::denied);
  EXPECT_EQ(controller->waitFor<ByeReason>(*b, 2s, other), ByeReason::denied);
}

TEST_F(ServiceFixture, DisconnectRefusesTheOldSecretButNotAFreshHello) {
  startService();
  auto link = connectDevice(phone);
  ASSERT_TRUE(link);
  auto secret = controller->waitForControl<Resume>(*link, 2s);
  ASSERT_TRUE(secret);
  service->disconnect(phone.idText());
  EXPECT_EQ(controller->waitFor<ByeReason>(*link, 2s), ByeReason::endedByHost);
  EXPECT_EQ(count(drainEvents(), disconnected), 1u);

  auto again = controller->connect(phone.id, phone.key, HelloOptions{std::nullopt, secret->secret}, 3s,
                                   controller->openSocket());
  ASSERT_TRUE(again);
  EXPECT_EQ(controller->waitFor<ByeReason>(*again, 2s, 1), ByeReason::endedByHost);
  EXPECT_TRUE(connectDevice(phone, {}, controller->openSocket()));
  EXPECT_EQ(service->devices().size(), 2u);
}

TEST_F(ServiceFixture, ForgetEndsTheDeviceAndItsHellosGoUnanswered) {
  startService();
  auto link = connectDevice(phone);
  ASSERT_TRUE(link);
  drainEvents();
  service->forget(phone.idText());
  EXPECT_EQ(controller->waitFor<ByeReason>(*link, 2s), ByeReason::endedByHost);
  (void)service->port();
  EXPECT_EQ(count(drainEvents(), disconnected), 1u);
  const auto saved = store->devices();
  EXPECT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved.front().id, tablet.idText());
  const auto other = controller->openSocket();
  controller->sendRaw(makeSessionHello(phone.id, phone.key).datagram, other);
  EXPECT_TRUE(controller->expectNothing(200ms, other));
}

TEST_F(ServiceFixture, AFailedSaveIsReportedAndKeepsTheList) {
  startService();
  store->failSave(true);
  auto link = connectDevice(phone);  // the first packet saves lastSeen
  ASSERT_TRUE(link);
  auto failed = waitEvent<HostService::Failed>();
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->failure, HostService::Failure::saveDevices);
  const auto written = lines->all();
  ASSERT_FALSE(written.empty());
  EXPECT_NE(written.back().find(R"("failure":"saveDevices")"), std::string::npos);
  EXPECT_EQ(service->devices().size(), 2u);
}

TEST_F(ServiceFixture, StateChangesAreSentOnceWithoutThePauseBit) {
  startService();
  service->setAskFirst(true);
  (void)service->port();
  auto waiting = connectDevice(phone);
  ASSERT_TRUE(waiting);
  ASSERT_TRUE(controller->waitFor<MacState>(*waiting, 2s));
  service->setState(MacState{MacState::locked, MacState::paused});
  auto state = controller->waitFor<MacState>(*waiting, 2s);
  ASSERT_TRUE(state);
  EXPECT_EQ(*state, (MacState{MacState::locked, MacState::waitingForYes}));
  service->setState(MacState{MacState::locked});
  EXPECT_FALSE(controller->waitFor<MacState>(*waiting, 200ms)) << "an equal state sends nothing";
}

TEST_F(ServiceFixture, PausingReleasesInputStopsTheScreenAndForgetsSecrets) {
  startService();
  service->setSource(screen);
  (void)service->port();
  auto link = connectDevice(phone);
  ASSERT_TRUE(link);
  ASSERT_TRUE(controller->waitForControl<Resume>(*link, 2s));
  ASSERT_TRUE(waitFor([&] { return screen->running(); }, 2s));
  sink->clear();
  service->setPaused(true);
  auto state = controller->waitFor<MacState>(*link, 2s);
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->contains(MacState::paused));
  (void)service->port();
  EXPECT_EQ(sink->calls(), std::vector<RecordingSink::Call>{RecordingSink::ReleaseAll{}});
  EXPECT_FALSE(screen->running());
  // Input while paused is acknowledged but never reaches the sink.
  controller->send(*link, Packet{textInput(1, "x")});
  ASSERT_TRUE(controller->waitFor<DataBody>(*link, 2s));
  EXPECT_EQ(sink->count(), 1u);
  // The link lost while paused cannot come back.
  controller->send(*link, Packet{ByeReason::goingAway});
  (void)service->port();
  EXPECT_EQ(count(drainEvents(), disconnected), 1u);
  service->setPaused(false);
  EXPECT_FALSE(service->paused());
}

TEST_F(ServiceFixture, ByeReasonsDecideWhetherTheLinkMayComeBack) {
  const struct {
    ByeReason reason;
    std::size_t kind;
  } cases[] = {{ByeReason::goingAway, linkLost}, {ByeReason::ended, disconnected}, {ByeReason::denied, disconnected}};
  for (const auto& c : cases) {
    startService();
    auto link = connectDevice(phone);
    ASSERT_TRUE(link);
    ASSERT_TRUE(controller->waitForControl<Resume>(*link, 2s));
    drainEvents();
    controller->send(*link, Packet{c.reason});
    (void)service->port();
    const auto events = drainEvents();
    ASSERT_EQ(events.size(), 1u) << static_cast<int>(c.reason);
    EXPECT_EQ(events.front().index(), c.kind) << static_cast<int>(c.reason);
    controller.reset();
    (void)service->port();
    service.reset();
  }
}

TEST_F(ServiceFixture, InputIsAppliedOnceAndAcknowledgedOnlyWithEvents) {
  startService();
  auto link = connectDevice(phone);
  ASSERT_TRUE(link);
  controller->send(*link, Packet{DataBody{}});
  EXPECT_FALSE(controller->waitFor<DataBody>(*link, 200ms)) << "an empty body gets no ack";
  const DataBody body = textInput(1, "hi");
  controller->send(*link, Packet{body});
  auto ack = controller->waitFor<DataBody>(*link, 2s);
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->ack, 1u);
  controller->send(*link, Packet{body});  // resent, as the outbox does until acked
  ASSERT_TRUE(controller->waitFor<DataBody>(*link, 2s));
  EXPECT_EQ(sink->events(), std::vector<InputEvent>{InputEvent{TextEvent{"hi"}}});
}

TEST_F(ServiceFixture, ClipboardPiecesAreAppliedAndAcknowledgedAndRequestsAnswered) {
  startService();
  auto link = connectDevice(phone);
  ASSERT_TRUE(link);
  const std::string text = "copied text";
  controller->send(*link, Packet{ControlMessage{ClipPiece{77, 0, 1, Bytes(text.begin(), text.end())}}});
  EXPECT_EQ(controller->waitForControl<ClipAck>(*link, 2s), ClipAck{77});
  ASSERT_TRUE(sink->waitForCount(1, 2s));
  EXPECT_EQ(sink->calls().back(), RecordingSink::Call{RecordingSink::SetClipboard{text}});

  sink->setClipboardContent("host text");
  controller->send(*link, Packet{ControlMessage{ClipRequest{}}});
  auto piece = controller->waitForControl<ClipPiece>(*link, 2s);
  ASSERT_TRUE(piece);
  EXPECT_EQ(std::string(piece->bytes.begin(), piece->bytes.end()), "host text");

  service->setPaused(true);
  (void)service->port();  // the command is in before the request is sent
  controller->send(*link, Packet{ControlMessage{ClipRequest{}}});
  auto empty = controller->waitForControl<ClipPiece>(*link, 2s);
  ASSERT_TRUE(empty);
  EXPECT_NE(empty->id, piece->id);
  EXPECT_TRUE(empty->bytes.empty());
}

TEST_F(ServiceFixture, AnUnacknowledgedClipIsSentFiveTimesInAll) {
  startService();
  auto link = connectDevice(phone);
  ASSERT_TRUE(link);
  sink->setClipboardContent("again");
  controller->send(*link, Packet{ControlMessage{ClipRequest{}}});
  ASSERT_TRUE(controller->waitForControl<ClipPiece>(*link, 2s));
  int repeats = 0;
  for (int i = 0; i < 8; ++i) {
    advance(0.5);
    // Keep the session alive: a ping each tick.
    controller->send(*link, Packet{Ping{static_cast<std::uint64_t>(i)}});
    while (auto got = controller->receive(*link, 150ms)) {
      if (!got->packet) continue;
      if (const auto* c = std::get_if<ControlMessage>(&*got->packet); c && std::holds_alternative<ClipPiece>(*c)) {
        repeats++;
      }
    }
  }
  EXPECT_EQ(repeats, 4);
}

// Outside reach's entry points with hooks of the test's own.
TEST_F(ServiceFixture, OutsideToHomeEndsOnlyTheSessionFromOutside) {
  startService();
  std::vector<std::pair<Bytes, PeerAddress>> sentOutside;
  std::mutex sentMutex;
  HostService::Outside hooks;
  hooks.candidates = [] { return std::vector<Candidate>{}; };
  hooks.ticket = [](std::uint32_t) { return std::optional<Bytes>(); };
  hooks.send = [&](ByteView datagram, const PeerAddress& to) {
    std::lock_guard l(sentMutex);
    sentOutside.emplace_back(Bytes(datagram.begin(), datagram.end()), to);
  };
  service->queue().async([&] { service->setOutsideOnQueue(hooks); });
  service->setAccess(HostService::Access::outside);
  (void)service->port();
  auto home = connectDevice(phone);
  ASSERT_TRUE(home);

  const std::uint8_t away[4] = {198, 51, 100, 7};
  auto hello = makeSessionHello(tablet.id, tablet.key);
  service->queue().async([&] { service->receiveAway(hello.datagram, ByteView(away, 4), 40000); });
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard l(sentMutex);
    return !sentOutside.empty();
  }, 2s));
  Bytes reply;
  {
    std::lock_guard l(sentMutex);
    reply = sentOutside.front().first;
    EXPECT_EQ(sentOutside.front().second.ipText(), "198.51.100.7");
  }
  auto awayLink = finishHello(hello, reply);
  ASSERT_TRUE(awayLink);
  auto ping = awayLink->channel.seal(Packet{Ping{1}});
  service->queue().async([&] { service->receiveAway(*ping, ByteView(away, 4), 40000); });
  (void)service->port();
  drainEvents();
  EXPECT_FALSE(service->isAtHome(tablet.idText()));
  EXPECT_TRUE(service->isAtHome(phone.idText()));

  service->setAccess(HostService::Access::home);
  (void)service->port();
  const auto events = drainEvents();
  ASSERT_EQ(count(events, disconnected), 1u);
  for (const auto& e : events) {
    if (const auto* d = std::get_if<HostService::Disconnected>(&e)) {
      EXPECT_EQ(d->device.id, tablet.idText());
    }
  }
  controller->send(*home, Packet{Ping{2}});
  EXPECT_TRUE(controller->waitFor<Pong>(*home, 2s));
  // With access home, away datagrams are not even looked at.
  std::size_t before = 0;
  {
    std::lock_guard l(sentMutex);
    before = sentOutside.size();
  }
  service->queue().async([&] { service->receiveAway(makeSessionHello(tablet.id, tablet.key).datagram, ByteView(away, 4), 40001); });
  (void)service->port();
  std::lock_guard l(sentMutex);
  EXPECT_EQ(sentOutside.size(), before);
}

TEST_F(ServiceFixture, The17thPeerFromOneSourceIsRefused) {
  auto c = config();
  c.maxPeersPerSource = 16;
  startService(std::move(c));
  std::vector<std::size_t> sockets;
  for (int i = 0; i < 17; ++i) sockets.push_back(controller->openSocket());
  std::size_t answered = 0;
  for (auto s : sockets) {
    Bytes hello = makeSessionHello(phone.id, phone.key).datagram;
    hello[0] = 2;  // answered with 01 06 00 by admitted peers only
    controller->sendRaw(hello, s);
    if (controller->socket(s).receiveRaw(300ms)) answered++;
  }
  EXPECT_EQ(answered, 16u);
}

// Peers that fill the table, or a source's share, without ever sending anything that decodes
// give their places to real hellos, oldest first; peers whose datagrams decoded keep theirs.
TEST_F(ServiceFixture, JunkPeersGiveTheirPlacesToRealHellos) {
  const struct {
    const char* what;
    std::vector<std::uint8_t> sources;  // last byte of 127.0.0.x, 16 peers each
    bool decodes;
    std::uint8_t probe;  // a new peer from here finds no place
    bool connects;
  } cases[] = {
      {"64 junk peers from four other addresses", {2, 3, 4, 5}, false, 6, true},
      {"16 junk peers filling the controller's own share", {1}, false, 1, true},
      {"64 peers whose hellos decode", {2, 3, 4, 5}, true, 6, false},
  };
  auto from = [](std::uint8_t last) {
    const std::uint8_t ip[4] = {127, 0, 0, last};
    return *PeerAddress::make(ip, 0);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    startService();
    const PeerAddress host = controller->host();
    std::vector<std::unique_ptr<UdpEndpoint>> junk;
    for (const std::uint8_t source : c.sources) {
      for (int i = 0; i < 16; ++i) {
        junk.push_back(std::make_unique<UdpEndpoint>(from(source)));
        KnownDevice stranger;
        const Bytes datagram = c.decodes ? makeSessionHello(stranger.id, stranger.key).datagram : Bytes{0x01, 0x00};
        ASSERT_TRUE(junk.back()->send(datagram, host));
      }
    }
    std::this_thread::sleep_for(200ms);
    (void)service->port();
    Bytes otherVersion = makeSessionHello(phone.id, phone.key).datagram;
    otherVersion[0] = 2;  // answered with 01 06 00 by an admitted peer only
    auto probe = [&] {
      UdpEndpoint late(from(c.probe));
      late.send(otherVersion, host);
      return late.receive(300ms).has_value();
    };
    EXPECT_FALSE(probe()) << "the junk holds every place";

    int connected = 0;
    for (int i = 0; i < 5; ++i) {
      const auto socket = controller->openSocket();
      auto hello = makeSessionHello(phone.id, phone.key);
      auto reply = controller->helloReply(hello, c.connects ? 1000ms : 300ms, socket);  // sent once
      if (!reply) continue;
      auto link = finishHello(hello, *reply);
      if (!link) continue;
      controller->send(*link, Packet{Ping{1}}, socket);
      if (controller->waitFor<Pong>(*link, 2s, socket)) connected++;
    }
    EXPECT_EQ(connected, c.connects ? 5 : 0);
    EXPECT_FALSE(probe()) << "the places are still taken";
  }
}

}  // namespace
}  // namespace qx::testing
