/*
 * Drives the host through scripted sockets and a hand-moved clock, so delays of up to three hours
 * are checked without waiting. Calls into the host go through the queue, while the tests play the
 * service's part on the fake sockets. Each connection attempt adds a socket to the service, so the
 * socket count tells whether the host has reconnected. What the host reports collects in states
 * and messages, which the tests compare with the expected sequence.
 */
#include "kit/outside/RendezvousHost.hpp"

#include <gtest/gtest.h>

#include "kit/outside/FakeRendezvousSocket_test.hpp"
#include "kit/outside/OutsideLog.hpp"
#include "kit/outside/RendezvousWire.hpp"
#include "kit/protocol/Hex.hpp"
#include "kit/security/Json.hpp"
#include "platform/crypto/Ed25519.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/encoding/Base64.hpp"

namespace qx {
namespace {

using testing::FakeRendezvousService;
using State = RendezvousHost::State;

class RendezvousHostTest : public ::testing::Test {
 protected:
  // Leaves the host unstarted, so a test can still change settings such as pingInterval, which
  // must be set before start.
  void SetUp() override {
    host = queue.sync([&] {
      auto h = RendezvousHost::make(*http::Url::parse(base), identity, queue, service.connect());
      h->onState = [this](const State& s) { states.push_back(s); };
      h->onMessage = [this](std::uint32_t mailbox, Bytes message) { messages.emplace_back(mailbox, message); };
      return h;
    });
  }
  void TearDown() override {
    queue.sync([&] { host.reset(); });
  }
  template <class F>
  auto onQueue(F fn) {
    return queue.sync(fn);
  }
  State state() {
    return onQueue([&] { return host->state(); });
  }
  // Opens the newest socket and has the service accept it.
  void accept() {
    auto& socket = service.last();
    socket.open();
    socket.text(R"({"t":"ok"})");
  }
  // Ends the newest socket as a failure rather than a close by the peer; the host answers with a
  // backoff.
  void loseLast() { service.last().end(RendezvousSocket::Failed{}); }

  std::string base = "http://127.0.0.1:8700/rv";
  // Handed to the queue below, so the host's ping, ok and reconnect timers fire only when a test
  // advances it.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(100);
  Queue queue{"test.rv", clock};
  HostIdentity identity = HostIdentity::generate();
  FakeRendezvousService service;
  std::shared_ptr<RendezvousHost> host;
  std::vector<State> states;
  std::vector<std::pair<std::uint32_t, Bytes>> messages;
};

TEST_F(RendezvousHostTest, AnswersTheChallengeAndGoesOnlineOnOk) {
  onQueue([&] { host->start(); });
  // A second start while running must not open a second socket.
  onQueue([&] { host->start(); });
  ASSERT_EQ(service.sockets.size(), 1u);
  // The scheme turns from http to ws, and the base's own path, /rv, stays in front of the
  // service's path.
  EXPECT_EQ(service.last().url.text(), "ws://127.0.0.1:8700/rv/v1/host/" + hexString(identity.hostID()));
  EXPECT_EQ(state(), State{RendezvousHost::Connecting{}});

  auto& socket = service.last();
  socket.open();
  const Bytes nonce(32, 0x5A);
  socket.text(R"({"t":"challenge","nonce":")" + base64Encode(nonce) + R"("})");
  ASSERT_EQ(socket.texts.size(), 1u);
  const auto answer = json::parse(Bytes(socket.texts[0].begin(), socket.texts[0].end()));
  ASSERT_TRUE(answer);
  const auto sig = base64Decode(json::string(*answer, "sig").value_or(""));
  ASSERT_TRUE(sig);
  // The signature covers the label, the host ID and the raw nonce, in this order. The nonce goes
  // in decoded, not as the base64 text of the challenge.
  Bytes signedBytes(HostIdentity::rendezvousLabel.begin(), HostIdentity::rendezvousLabel.end());
  signedBytes.insert(signedBytes.end(), identity.hostID().begin(), identity.hostID().end());
  signedBytes.insert(signedBytes.end(), nonce.begin(), nonce.end());
  EXPECT_TRUE(crypto::ed25519::verify(identity.publicKey(), signedBytes, *sig));

  // Unreadable nonces and other texts get no answer and change nothing.
  socket.text(R"({"t":"challenge","nonce":"%%"})");
  socket.text(R"({"t":"welcome"})");
  socket.text("[1]");
  EXPECT_EQ(socket.texts.size(), 1u);
  EXPECT_EQ(state(), State{RendezvousHost::Connecting{}});

  socket.text(R"({"t":"ok"})");
  EXPECT_EQ(state(), State{RendezvousHost::Online{}});
  EXPECT_EQ(states, (std::vector<State>{RendezvousHost::Connecting{}, RendezvousHost::Online{}}));
}

TEST_F(RendezvousHostTest, CarriesMailboxMessagesBothWays) {
  onQueue([&] { host->start(); });
  auto& socket = service.last();
  socket.open();
  // Delivered in every state, replies only while online.
  socket.binary(Bytes{0, 0, 1, 2, 'x'});
  // A mailbox number with no bytes after it is not delivered, so only the frame before it counts
  // in messages.
  socket.binary(Bytes{0, 0, 1, 2});
  // Sent before the ok, this reply is dropped rather than queued: after the ok, only 'y' appears
  // among the frames.
  onQueue([&] { host->send(258, Bytes{'n'}); });
  EXPECT_TRUE(socket.binaries.empty());
  socket.text(R"({"t":"ok"})");
  onQueue([&] { host->send(258, Bytes{'y'}); });
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], (std::pair<std::uint32_t, Bytes>{258, Bytes{'x'}}));
  EXPECT_EQ(socket.binaries, (std::vector<Bytes>{Bytes{0, 0, 1, 2, 'y'}}));
}

TEST_F(RendezvousHostTest, BacksOffOnAGrowingDelayOrTheOneAskedFor) {
  onQueue([&] { host->start(); });
  std::vector<double> delays;
  auto delay = [&] { return std::get<RendezvousHost::BackingOff>(state()).seconds; };
  for (int i = 0; i < 8; ++i) {
    loseLast();
    delays.push_back(delay());
    const auto made = service.sockets.size();
    // Stops just short of the delay to show that no attempt comes early; the remaining 0.01 then
    // triggers exactly one.
    clock->advance(delays.back() - 0.01);
    EXPECT_EQ(service.sockets.size(), made);
    clock->advance(0.01);
    ASSERT_EQ(service.sockets.size(), made + 1);
    EXPECT_EQ(state(), State{RendezvousHost::Connecting{}});
  }
  // The delay doubles with each loss until maxRetry caps it: after 32 comes 60, not 64.
  EXPECT_EQ(delays, (std::vector<double>{1, 2, 4, 8, 16, 32, 60, 60}));

  // ok resets the count; the asked-for delay applies to the next loss only.
  accept();
  service.last().text(R"({"t":"backoff","seconds":30})");
  EXPECT_EQ(state(), State{RendezvousHost::Online{}});
  loseLast();
  EXPECT_EQ(delay(), 30);
  clock->advance(30);
  // The loss that used the asked-for 30 still counted as the first failure, so this second one
  // gets the computed 2 instead of 1.
  loseLast();
  EXPECT_EQ(delay(), 2);
  clock->advance(2);
  // Without seconds the request stands for 10800, which also shows that maxRetry does not cap an
  // asked-for delay.
  service.last().text(R"({"t":"backoff"})");
  loseLast();
  EXPECT_EQ(delay(), 10800);
  clock->advance(10800);
  // A negative delay is ignored. This is the fourth loss since the ok, so the computed delay is 8
  // (1, 2, 4, 8).
  service.last().text(R"({"t":"backoff","seconds":-5})");
  loseLast();
  EXPECT_EQ(delay(), 8);
}

TEST_F(RendezvousHostTest, StopClosesWithGoingAwayAndCancelsTheReconnect) {
  onQueue([&] { host->start(); });
  accept();
  loseLast();
  clock->advance(1);
  ASSERT_EQ(service.sockets.size(), 2u);
  loseLast();
  onQueue([&] { host->stop(); });
  EXPECT_EQ(state(), State{RendezvousHost::Offline{}});
  // Twice the largest computed delay, so a reconnect that survived stop would have fired by now.
  clock->advance(120);
  EXPECT_EQ(service.sockets.size(), 2u);

  // A stopped host can be started again and connects at once, without serving out the earlier
  // backoff.
  onQueue([&] { host->start(); });
  ASSERT_EQ(service.sockets.size(), 3u);
  onQueue([&] { host->stop(); });
  EXPECT_EQ(service.last().closedWith, std::optional<std::uint16_t>(1001));
  EXPECT_EQ(states.back(), State{RendezvousHost::Offline{}});
}

TEST_F(RendezvousHostTest, AnUnansweredPingOrAMissingOkIsALoss) {
  onQueue([&] {
    host->pingInterval = 0.5;
    host->start();
  });
  accept();
  auto& socket = service.last();
  clock->advance(0.5);
  ASSERT_EQ(socket.pings.size(), 1u);
  // Answers the first ping; otherwise the next firing would count as a loss instead of sending a
  // second ping.
  socket.pong(true);
  clock->advance(0.5);
  ASSERT_EQ(socket.pings.size(), 2u);
  EXPECT_EQ(state(), State{RendezvousHost::Online{}});
  // The path goes silent: the next firing finds the ping unanswered.
  clock->advance(0.5);
  EXPECT_EQ(state(), State{RendezvousHost::BackingOff{1}});
  // The peer has said nothing, so the host itself closes the silent socket.
  EXPECT_EQ(socket.closedWith, std::optional<std::uint16_t>(1001));

  clock->advance(1);
  ASSERT_EQ(service.sockets.size(), 2u);
  service.last().open();
  // The socket is open but no ok arrives. The deadline is 30 s from opening: 29.9 is still within
  // it, and the next 0.1 reaches it.
  clock->advance(29.9);
  EXPECT_EQ(state(), State{RendezvousHost::Connecting{}});
  clock->advance(0.1);
  // No ok came between the two losses, so the count went on from 1 to 2. The accept below resets
  // it, hence the delay of 1 at the end.
  EXPECT_EQ(state(), State{RendezvousHost::BackingOff{2}});

  // A failed pong is a loss at once.
  clock->advance(2);
  accept();
  clock->advance(0.5);
  service.last().pong(false);
  EXPECT_EQ(state(), State{RendezvousHost::BackingOff{1}});
}

TEST_F(RendezvousHostTest, EventsOfAReplacedConnectionChangeNothing) {
  onQueue([&] { host->start(); });
  auto& first = *service.sockets[0];
  loseLast();
  clock->advance(1);
  accept();
  const auto before = states;
  first.end(RendezvousSocket::ClosedByPeer{4000});
  // Had the old socket's request been taken, the next loss would wait 999; the delay of 1 at the
  // end shows that it was not.
  first.text(R"({"t":"backoff","seconds":999})");
  EXPECT_EQ(state(), State{RendezvousHost::Online{}});
  EXPECT_EQ(states, before);
  loseLast();
  EXPECT_EQ(state(), State{RendezvousHost::BackingOff{1}});
}

TEST_F(RendezvousHostTest, ARefusedBaseStaysOfflineWithOneLineWithoutItsQuery) {
  std::vector<std::string> lines;
  auto previous = setOutsideLogWriter([&](const std::string& line) { lines.push_back(line); });
  // One base for each reason to refuse: plain http to a host that is not loopback, and a scheme
  // that is neither http nor ws.
  for (const std::string refused : {"http://203.0.113.1:8700/?key=SECRETQUERY", "ftp://127.0.0.1/?key=SECRETQUERY"}) {
    SCOPED_TRACE(refused);
    lines.clear();
    auto other = onQueue([&] { return RendezvousHost::make(*http::Url::parse(refused), identity, queue, service.connect()); });
    onQueue([&] { other->start(); });
    EXPECT_TRUE(service.sockets.empty());
    EXPECT_EQ(onQueue([&] { return other->state(); }), State{RendezvousHost::Offline{}});
    // Counted after both make and start, so starting a refused host must not log a second line.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("SECRETQUERY"), std::string::npos);
    onQueue([&] { other.reset(); });
  }
  setOutsideLogWriter(previous);
}

}  // namespace
}  // namespace qx
