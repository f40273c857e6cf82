// Pairing by code and by link: the user's answer, automatic approval, the attempt limit, expiry
// and the grant.
#include <gtest/gtest.h>

#include "kit/protocol/Hex.hpp"
#include "testing/service/ServiceFixture.hpp"

namespace qx::testing {
namespace {

using Event = HostService::Event;

class Pairing : public ServiceFixture {
 public:
  PairingCode code;
  void SetUp() override {
    startService();
    service->setHostID(Bytes(16, 0xAB));
    code = service->openPairing("127.0.0.1");
  }
  std::optional<PairingGrant> grantFor(Link& link) {
    controller->send(link, Packet{Ping{9}});
    return controller->waitFor<PairingGrant>(link, 3s);
  }
};

TEST_F(Pairing, TheCodeCarriesTheMacAndTheBoundPort) {
  EXPECT_EQ(code.macID, "00112233445566778899aabbccddeeff");
  EXPECT_EQ(code.host, "127.0.0.1:" + std::to_string(port));
  const auto fromLink = PairingCode::fromURL(code.url());
  ASSERT_TRUE(fromLink);
  EXPECT_EQ(fromLink->pairingKey(), code.pairingKey());
}

TEST_F(Pairing, AYesGrantsStoresAndLetsTheDeviceConnect) {
  auto link = controller->pair(*PairingCode::fromURL(code.url()), "Pad");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->accept.macName, "Test Host");
  auto asked = waitEvent<HostService::PairingRequest>();
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->name, "Pad");
  EXPECT_EQ(nextEvent(), Event{HostService::PairingClosed{}});
  EXPECT_FALSE(grantFor(*link)) << "no grant before the user's answer";

  service->answerPairing(asked->id, true);
  auto grant = grantFor(*link);
  ASSERT_TRUE(grant);
  EXPECT_EQ(grant->macName, "Test Host");
  EXPECT_EQ(grant->hostID, Bytes(16, 0xAB));
  auto paired = waitEvent<HostService::Paired>();
  ASSERT_TRUE(paired);
  EXPECT_EQ(paired->device.id, hexString(grant->deviceID));
  EXPECT_EQ(paired->device.name, "Pad");
  const auto saved = store->devices();
  EXPECT_TRUE(std::any_of(saved.begin(), saved.end(), [&](const PairedDevice& d) {
    return d.id == paired->device.id && d.key == Bytes(grant->key.begin(), grant->key.end());
  }));
  // A second answer changes nothing.
  service->answerPairing(asked->id, false);
  EXPECT_TRUE(drainEvents().empty());

  auto session = controller->connect(grant->deviceID, grant->key, {}, 3s, controller->openSocket());
  EXPECT_TRUE(session);
}

TEST_F(Pairing, ANoSendsDeniedAndStoresNothing) {
  auto link = controller->pair(code, "Pad");
  ASSERT_TRUE(link);
  auto asked = waitEvent<HostService::PairingRequest>();
  ASSERT_TRUE(asked);
  const int saves = store->saves();
  service->answerPairing(asked->id, false);
  EXPECT_EQ(controller->waitFor<ByeReason>(*link, 2s), ByeReason::denied);
  (void)service->port();
  EXPECT_EQ(store->saves(), saves);
  EXPECT_EQ(service->devices().size(), 2u);
}

// Told it is paired only once the device is stored: otherwise refused as by a no, with the
// reason in an event, and the stored list as it was.
TEST_F(ServiceFixture, APairingThatCannotBeStoredIsRefused) {
  const struct {
    const char* what;
    bool unreadable;
    bool autoApprove;
    std::string reason;
    bool withdrawnID = false;
  } cases[] = {
      {"host id withdrawn", false, true, "The host has no identity, so no device can be paired", true},
      {"store unread, asked", true, false, "The allowed devices could not be read, so no new device can be kept"},
      {"save fails, asked", false, false, "The allowed devices could not be saved: No space left on device"},
      {"save fails, approved at once", false, true,
       "The allowed devices could not be saved: No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    store = std::make_shared<MemoryDeviceStore>(std::vector<PairedDevice>{phone.record(100), tablet.record(200)});
    store->failLoad(c.unreadable);
    auto config = this->config();
    config.autoApprove = c.autoApprove;
    service = HostService::create(std::move(config));
    service->setHostID(Bytes(16, 0xAB));
    service->start();
    auto ready = waitEvent<HostService::Ready>();
    ASSERT_TRUE(ready);
    aimController(ready->port);
    store->failSave(!c.unreadable && !c.withdrawnID);
    if (c.withdrawnID) service->setHostID(std::nullopt);
    const int saves = store->saves();
    drainEvents();

    auto link = controller->pair(service->openPairing("127.0.0.1"), "Pad");
    ASSERT_TRUE(link);
    if (!c.autoApprove) {
      auto asked = waitEvent<HostService::PairingRequest>();
      ASSERT_TRUE(asked);
      service->answerPairing(asked->id, true);
    }
    EXPECT_EQ(controller->waitFor<ByeReason>(*link, 2s), ByeReason::denied);
    controller->send(*link, Packet{Ping{9}});
    EXPECT_FALSE(controller->waitFor<PairingGrant>(*link, 300ms)) << "no grant afterwards either";
    const auto events = drainEvents();
    std::optional<HostService::PairingFailed> failed;
    for (const auto& e : events) {
      EXPECT_FALSE(std::holds_alternative<HostService::Paired>(e));
      if (const auto* f = std::get_if<HostService::PairingFailed>(&e)) failed = *f;
    }
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->name, "Pad");
    EXPECT_EQ(failed->reason, c.reason);
    EXPECT_EQ(store->saves(), saves + (c.unreadable || c.withdrawnID ? 0 : 1)) << "one refused write at most";
    EXPECT_EQ(store->devices(), (std::vector<PairedDevice>{phone.record(100), tablet.record(200)}));
    EXPECT_EQ(service->devices().size(), c.unreadable ? 0u : 2u) << "the refused device is not kept in memory";
  }
}

TEST_F(Pairing, AutoApprovalGrantsWithoutAsking) {
  service->setAutoApprove(true);
  (void)service->port();
  auto link = controller->pair(code, "Pad");
  ASSERT_TRUE(link);
  ASSERT_TRUE(grantFor(*link));
  std::vector<std::size_t> kinds;
  for (const auto& e : drainEvents()) kinds.push_back(e.index());
  EXPECT_EQ(kinds, (std::vector<std::size_t>{Event(HostService::Paired{}).index(),
                                             Event(HostService::PairingClosed{}).index()}));
}

TEST_F(Pairing, TheWindowServesOnePairing) {
  ASSERT_TRUE(controller->pair(code, "First"));
  const auto other = controller->openSocket();
  controller->sendRaw(makePairingHello(code, "Second").datagram, other);
  EXPECT_TRUE(controller->expectNothing(200ms, other));
}

TEST_F(Pairing, ANameOfControlCharactersBecomesMac) {
  ASSERT_TRUE(controller->pair(code, "\x01\x02\x7f"));
  auto asked = waitEvent<HostService::PairingRequest>();
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->name, "Mac");
}

TEST_F(Pairing, FiveWrongCodesLockTheWindowFor60Seconds) {
  for (int i = 0; i < 5; ++i) {
    const PairingCode wrong = PairingCode::make(code.macID);
    controller->sendRaw(makePairingHello(wrong, "Guess").datagram);
  }
  EXPECT_TRUE(controller->expectNothing(200ms));
  EXPECT_EQ(drainEvents(), std::vector<Event>{HostService::PairingPaused{60}}) << "said once, with the time left";
  EXPECT_FALSE(controller->pair(code, "Owner", 600ms)) << "the right code is locked out too";
  EXPECT_TRUE(drainEvents().empty());
  advance(59.0);
  EXPECT_FALSE(controller->pair(code, "Owner", 600ms));
  advance(2.0);
  EXPECT_TRUE(controller->pair(code, "Owner"));
}

TEST_F(Pairing, AnExpiredWindowAnswersNothingEvenBeforeTheTimerCloses) {
  clock->set(clock->now() + 120.0);  // no timer has run yet
  EXPECT_FALSE(controller->pair(code, "Late", 600ms));
  drainEvents();
  advance(0.5);
  EXPECT_EQ(drainEvents(), std::vector<Event>{HostService::PairingClosed{}});
}

TEST_F(Pairing, ReopeningReplacesTheCodeWithoutAnEvent) {
  const PairingCode second = service->openPairing("127.0.0.1");
  EXPECT_NE(second.secret, code.secret);
  EXPECT_TRUE(drainEvents().empty());
  EXPECT_FALSE(controller->pair(code, "Old code", 600ms));
  EXPECT_TRUE(controller->pair(second, "New code"));
}

}  // namespace
}  // namespace qx::testing
