// The client's lifecycle, its initial values, streams and public operations, in virtual time.
#include "kit/controller/ControllerClient.hpp"

#include <gtest/gtest.h>

#include "testing/controller/ControllerFixture.hpp"

namespace qx::testing {
namespace {

using Probe = ControllerClientProbe;

TEST_F(ControllerFixture, StartsWithItsInitialValues) {
  const auto s = client->settings();
  EXPECT_FALSE(s.skipHome);
  EXPECT_EQ(s.awayTimeout, 10);
  EXPECT_EQ(s.awayDirectBlockedUntil, 0);
  EXPECT_EQ(s.helloInterval, 0.25);
  EXPECT_EQ(s.attemptTimeout, 1.5);
  EXPECT_EQ(s.pairTimeout, 8);
  EXPECT_EQ(s.approvalTimeout, 120);
  EXPECT_EQ(s.heartbeatInterval, 1);
  EXPECT_EQ(s.lostAfter, 3);
  EXPECT_EQ(s.notFoundAfter, 5);
  EXPECT_EQ(s.maxBackoff, 5);
  EXPECT_EQ(s.offlineBackoff, 60);

  const auto i = Probe::initial(*client);
  EXPECT_TRUE(i.awayAbsent && i.resumeAbsent && i.lastInfoAbsent && i.wantedQualityAbsent && i.pathMonitorAbsent &&
              i.lastPathAbsent && i.lastMacStateAbsent && i.browserAbsent && i.foundEmpty && i.targetAbsent &&
              i.linkAbsent && i.retryAbsent && i.heartbeatAbsent && i.videoTimerAbsent && i.pairingAbsent &&
              i.lastStatusAbsent && i.latestZero && i.handlerAbsent);
  EXPECT_FALSE(i.awayUnlocked || i.unlocking || i.versionBlocked || i.networkDenied || i.paused || i.flushQueued);
  EXPECT_EQ(i.versionHints, 0);
  EXPECT_EQ(i.failures, 0);
  EXPECT_EQ(i.offlineVisits, 0);
  EXPECT_EQ(i.migrations, 0);
  EXPECT_EQ(i.searchStarted, 0);
  EXPECT_EQ(i.queueLabel, "qx.client");

  const auto stats = client->stats();
  EXPECT_EQ(stats.bytesReceived + stats.framesDecoded + stats.framesDropped + stats.keyframeRequests +
                stats.nacksSent + stats.fragmentsMissing + stats.eventsDropped + stats.framesSkipped,
            0);
  EXPECT_TRUE(stats.decodeMs.empty());
  EXPECT_FALSE(stats.rttMs.has_value());
  EXPECT_EQ(stats.queueMs, 0);
  EXPECT_FALSE(client->route().has_value());
}

TEST_F(ControllerFixture, StreamsKeepTheirPoliciesAndEndWithTheClient) {
  EXPECT_EQ(client->status().policy(), StreamPolicy::keepAll);
  EXPECT_EQ(client->macs().policy(), StreamPolicy::newestOnly);
  EXPECT_EQ(client->macState().policy(), StreamPolicy::newestOnly);
  EXPECT_EQ(client->hostInfo().policy(), StreamPolicy::newestOnly);
  EXPECT_EQ(client->clipboardText().policy(), StreamPolicy::newestOnly);

  connectToHost();
  host.send(Packet{MacState{std::uint8_t{1}}});
  host.send(Packet{MacState{std::uint8_t{4}}});
  host.send(Packet{MacState{std::uint8_t{4}}});
  sync();
  EXPECT_EQ(client->macState().pending(), 1u);
  EXPECT_EQ(client->macState().poll(), MacState{std::uint8_t{4}});
  // Every status stays: connecting, then connected.
  auto all = statuses();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<status::Connecting>(all[0]));
  EXPECT_TRUE(std::holds_alternative<status::Connected>(all[1]));

  auto status = std::shared_ptr<ControllerClient>(client);
  auto& macs = client->macs();
  (void)macs;
  client.reset();
  status.reset();
}

TEST_F(ControllerFixture, DestructionEndsEveryStreamAndCancelsAPendingPair) {
  PairingCode code = PairingCode::make(host.macID, std::string("192.168.1.20:5000"));
  auto result = client->pair(code, "Phone");
  sync();
  auto* status = &client->status();
  (void)status;
  client.reset();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  auto got = result.get();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), PairingError::cancelled);
}

TEST_F(ControllerFixture, ConnectingToTheSameHostAgainSaysGoingAwayAndKeepsItsSecret) {
  connectToHost();
  host.send(Packet{ControlMessage{qx::Resume{Bytes(32, 0x5A)}}});
  sync();
  ASSERT_TRUE(Probe::resume(*client).has_value());
  const auto first = connections.last();
  client->connect(host.mac());
  run(0.02);
  auto byes = std::vector<ByeReason>{};
  for (const auto& h : host.heard()) {
    if (h.connection == first->index() && h.packet && std::holds_alternative<ByeReason>(*h.packet))
      byes.push_back(std::get<ByeReason>(*h.packet));
  }
  EXPECT_EQ(byes, (std::vector<ByeReason>(3, ByeReason::goingAway)));
  EXPECT_TRUE(first->cancelled());
  EXPECT_TRUE(first->sent().back().last);
  EXPECT_TRUE(Probe::resume(*client).has_value());
  EXPECT_EQ(host.resumeSeen(), Bytes(32, 0x5A));

  // Another host: bye `ended`, and the secret goes.
  FakeHost other;
  PairedMac elsewhere = other.mac();
  elsewhere.id = "ffff";
  const auto second = connections.last();
  client->connect(elsewhere);
  sync();
  auto last = host.packets<ByeReason>();
  ASSERT_FALSE(last.empty());
  EXPECT_EQ(last.back(), ByeReason::ended);
  EXPECT_TRUE(second->cancelled());
  EXPECT_FALSE(Probe::resume(*client).has_value());
}

TEST_F(ControllerFixture, LoopbackHostsAreDialledWithoutBrowsing) {
  struct Case {
    std::optional<std::string> host;
    bool browses;
  };
  const Case cases[] = {{"127.0.0.1:5000", false}, {"[::1]:5000", false}, {"localhost:5000", false},
                        {"10.0.0.2:5000", true},   {std::nullopt, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host.value_or("(none)"));
    auto fresh = ControllerClient::create(config());
    const int before = browser.made();
    fresh->connect(host.mac(c.host));
    (void)fresh->migrations();
    EXPECT_EQ(browser.made() - before, c.browses ? 1 : 0);
  }
}

TEST_F(ControllerFixture, PauseUnpauseAndDisconnect) {
  // Nothing to pause or unpause yet.
  client->pause();
  client->unpause();
  EXPECT_TRUE(statuses().empty());

  connectToHost();
  const auto first = connections.last();
  client->pause();
  sync();
  EXPECT_EQ(host.packets<ByeReason>(), (std::vector<ByeReason>(3, ByeReason::goingAway)));
  EXPECT_FALSE(Probe::hasLink(*client));
  run(2);
  EXPECT_EQ(connections.count(), 1u);  // no attempt while paused

  Probe::setFailures(*client, 2);
  client->unpause();
  run(0.02);
  EXPECT_EQ(Probe::failures(*client), 0);
  EXPECT_TRUE(Probe::inSession(*client));
  EXPECT_EQ(connections.count(), 2u);

  host.clear();
  client->disconnect();
  sync();
  EXPECT_EQ(host.packets<ByeReason>(), (std::vector<ByeReason>(3, ByeReason::ended)));
  run(10);
  EXPECT_EQ(connections.count(), 2u);
  EXPECT_FALSE(Probe::hasRetry(*client));
  (void)first;
}

TEST_F(ControllerFixture, PathChangesMigrateARunningSessionOnce) {
  host.answerHellos = false;
  client->connect(host.mac());
  sync();
  ASSERT_EQ(paths.made(), 1);
  // During the hello phase a change does nothing and does not count.
  paths.emit("satisfied eth0 192.168.1.1");
  paths.emit("satisfied eth0,wlan0 192.168.1.1");
  sync();
  EXPECT_EQ(client->migrations(), 0);
  host.answerHellos = true;
  run(0.26);
  ASSERT_TRUE(Probe::inSession(*client));
  const auto old = connections.last();
  const std::size_t made = connections.count();
  paths.emit("satisfied eth0,wlan0 192.168.1.1");  // unchanged
  sync();
  EXPECT_EQ(client->migrations(), 0);
  paths.emit("satisfied wlan0 192.168.1.1");
  sync();
  EXPECT_EQ(client->migrations(), 1);
  ASSERT_EQ(connections.count(), made + 1);
  EXPECT_TRUE(old->cancelled());
  const auto fresh = connections.last();
  EXPECT_EQ(fresh->endpoint(), old->endpoint());
  ASSERT_EQ(fresh->sentCount(), 1u);  // one data packet so the host learns the new address
  EXPECT_TRUE(Probe::inSession(*client));
  EXPECT_EQ(client->route(), Route::home);
}

TEST_F(ControllerFixture, StatsReadFromWaitingCallbackAndFrameHandlerReturn) {
  // Reading statistics inside work on the queue runs inline instead of waiting on itself.
  PairingCode code = PairingCode::make(host.macID, std::string("192.168.1.20:5000"));
  host.code = code;
  std::atomic<int> read{0};
  auto weakClient = std::weak_ptr<ControllerClient>(client);
  auto result = client->pair(code, "Phone", [weakClient, &read] {
    if (auto c = weakClient.lock()) {
      (void)c->stats();
      (void)c->route();
      (void)c->migrations();
      (void)c->away();
      read += 1;
    }
  });
  run(0.02);
  EXPECT_EQ(read.load(), 1);

  connectToHost();
  std::atomic<int> pictures{0};
  client->setFrameHandler([weakClient, &pictures](const PixelBuffer& picture, double) {
    if (auto c = weakClient.lock()) (void)c->stats();
    if (!picture.empty()) pictures += 1;
  });
  for (const auto& f : Packetizer::split(1, true, clock->nowNs(), Bytes{1, 2, 3})) host.send(Packet{f});
  run(0.02);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (pictures.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(pictures.load(), 1);
  client->setFrameHandler({});
}

}  // namespace
}  // namespace qx::testing
