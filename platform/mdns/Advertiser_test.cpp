/*
 * Checks how names are cut and then runs the advertiser against real Avahi daemons in two linked
 * network namespaces. The fixture starts a bus and a daemon on both sides and points this process
 * at the host's bus; the tests publish on the queue, wait for the confirmed name, and browse from
 * one side or the other to see what is really announced. Advertisers live on the queue, so
 * creating, using and destroying them goes through queue_.sync, while error texts are collected
 * under a lock.
 */
#include "platform/mdns/Advertiser.hpp"

#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <mutex>

#include "platform/dispatch/Queue.hpp"
#include "testing/AvahiDaemon.hpp"
#include "testing/DbusDaemon.hpp"
#include "testing/NetNamespace.hpp"
#include "testing/Require.hpp"
#include "testing/Wait.hpp"

namespace qx::mdns {
namespace {

using namespace std::chrono_literals;
using qx::testing::AvahiDaemon;
using qx::testing::DbusDaemon;
using qx::testing::NetNamespace;
using Found = AvahiDaemon::Found;

constexpr const char* kType = "_qxremote._udp";

TEST(AdvertiserName, CutsAtACharacterBoundary) {
  const std::string e = "\xc3\xa9";          // 2 bytes
  const std::string smile = "\xf0\x9f\x98\x80";  // 4 bytes
  // The limit is on bytes, not characters. For two four-byte characters and a limit of 5, byte 5
  // lies inside the second one, so the cut moves back to 4 and keeps the first. With one such
  // character and a limit of 3 it moves back to 0, leaving an empty name. When the byte at the
  // limit starts a character, as with the trailing "b" and "z", nothing more is lost.
  struct Case {
    std::string name;
    std::size_t max;
    std::string expected;
  } cases[] = {
      {"short", 63, "short"},
      {std::string(63, 'a'), 63, std::string(63, 'a')},
      {std::string(64, 'a'), 63, std::string(63, 'a')},
      {std::string(62, 'a') + e, 63, std::string(62, 'a')},       // é would straddle byte 63
      {std::string(61, 'a') + e + "b", 63, std::string(61, 'a') + e},
      {std::string(60, 'a') + smile, 63, std::string(60, 'a')},
      {std::string(59, 'a') + smile + "z", 63, std::string(59, 'a') + smile},
      {smile + smile, 5, smile},
      {smile, 3, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Advertiser::cutName(c.name, c.max), c.expected) << c.name.size();
  }
}

bool hasService(const std::vector<Found>& found, const std::string& name) {
  return std::any_of(found.begin(), found.end(), [&](const Found& f) { return f.name == name && f.type == kType; });
}

// Two namespaces joined by en0, each with its own bus and daemon; the advertiser of the test
// process uses the host namespace's bus.
class AdvertiserTest : public ::testing::Test {
 protected:
  // The order follows the dependencies: namespaces, then the link and its addresses, then a bus on
  // either side, then the daemons that use them. Multicast is switched on because mDNS depends on
  // it.
  void SetUp() override {
    QX_REQUIRE_OR_SKIP(NetNamespace::available(), NetNamespace::unavailableReason());
    QX_REQUIRE_OR_SKIP(DbusDaemon::available(), DbusDaemon::unavailableReason());
    QX_REQUIRE_OR_SKIP(AvahiDaemon::available(), AvahiDaemon::unavailableReason());
    host_.emplace("mdns-host");
    peer_.emplace("mdns-peer");
    host_->addVeth("en0", {&*peer_, "en0"});
    host_->ip({"link", "set", "en0", "multicast", "on"});
    peer_->ip({"link", "set", "en0", "multicast", "on"});
    host_->addAddress("en0", "10.78.0.1/24");
    peer_->addAddress("en0", "10.78.0.2/24");
    hostBus_.emplace(DbusDaemon::Options{&*host_});
    peerBus_.emplace(DbusDaemon::Options{&*peer_});
    hostAvahi_.emplace(*host_, *hostBus_);
    peerAvahi_.emplace(*peer_, *peerBus_);
    // The Avahi client finds the system bus through the environment.
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", hostBus_->address().c_str(), 1);
  }

  void TearDown() override {
    // Advertisers go first and on their queue, while the bus and the daemon still run, since
    // destroying them frees the Avahi client. The bus library must not be shut down while a client
    // still uses it.
    queue_.sync([&] { advertisers_.clear(); });
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    // The bus library reads the system bus address once per process; starting it over lets
    // the next test of this process find its own bus.
    dbus_shutdown();
  }

  // The vector owns the advertiser through a unique_ptr, so the returned reference stays valid
  // when a later make() makes the vector grow.
  Advertiser& make() {
    return *queue_.sync([&] {
      advertisers_.push_back(std::make_unique<Advertiser>(queue_, [this](const std::string& e) {
        // The handler runs on the queue while the test thread may read errors_, hence the lock.
        std::lock_guard g(lock_);
        errors_.push_back(e);
      }));
      return advertisers_.back().get();
    });
  }

  // Hops onto the queue because the name changes there. It must not be called from the queue
  // itself, as sync would then wait for its own caller.
  std::optional<std::string> established(Advertiser& a) {
    return queue_.sync([&] { return a.establishedName(); });
  }

  Advertiser::Service service(const std::string& name, std::uint16_t port) {
    return {name, kType, port, {"v=1", "id=6B1F0C2E"}};
  }

  // Members are destroyed in reverse order: the queue, then the daemons, then their buses, then
  // the namespaces they ran in.
  std::optional<NetNamespace> host_, peer_;
  std::optional<DbusDaemon> hostBus_, peerBus_;
  std::optional<AvahiDaemon> hostAvahi_, peerAvahi_;
  std::mutex lock_;
  std::vector<std::string> errors_;
  Queue queue_{"mdns-test"};
  std::vector<std::unique_ptr<Advertiser>> advertisers_;
};

TEST_F(AdvertiserTest, PublishesOnTheLinkAndWithdraws) {
  Advertiser& a = make();
  const std::string name = "QX Test \xc3\xa9 Host";
  queue_.sync([&] { a.publish(service(name, 45123)); });

  // Seen on the same bus, with the port and the TXT entries.
  auto here = hostAvahi_->browseUntil(kType, [&](const auto& f) { return hasService(f, name); });
  ASSERT_TRUE(hasService(here, name)) << hostAvahi_->log();
  const auto it = std::find_if(here.begin(), here.end(), [&](const Found& f) { return f.name == name; });
  EXPECT_EQ(it->port, 45123);
  EXPECT_EQ(it->interface, "en0");
  // Sorted because the test cares which TXT entries arrive, not in what order.
  auto txt = it->txt;
  std::sort(txt.begin(), txt.end());
  EXPECT_EQ(txt, (std::vector<std::string>{"id=6B1F0C2E", "v=1"}));
  // Polled, since browsing can show the service before the group callback has recorded the name.
  EXPECT_TRUE(qx::testing::waitFor([&] { return established(a) == name; }, 5s));

  // Seen from the other namespace over the link, at the host's address.
  auto there = peerAvahi_->browseUntil(kType, [&](const auto& f) { return hasService(f, name); });
  ASSERT_TRUE(hasService(there, name)) << peerAvahi_->log();
  EXPECT_EQ(std::find_if(there.begin(), there.end(), [&](const Found& f) { return f.name == name; })->address,
            "10.78.0.1");

  queue_.sync([&] { a.withdraw(); });
  auto after = hostAvahi_->browseUntil(kType, [&](const auto& f) { return !hasService(f, name); });
  EXPECT_FALSE(hasService(after, name));
  // No waiting is needed: withdraw() clears the name before sync returns.
  EXPECT_EQ(established(a), std::nullopt);
  std::lock_guard g(lock_);
  EXPECT_TRUE(errors_.empty());
}

// Both advertisers use the same daemon, so the second one meets the collision directly while
// adding its service and retries with an alternative name.
TEST_F(AdvertiserTest, ATakenNameIsReplacedByAnAlternative) {
  Advertiser& first = make();
  Advertiser& second = make();
  queue_.sync([&] { first.publish(service("Shared Name", 40001)); });
  // The first name has to be confirmed before the second is asked for; otherwise it would not be
  // certain which of the two keeps it.
  ASSERT_TRUE(qx::testing::waitFor([&] { return established(first).has_value(); }, 10s));
  queue_.sync([&] { second.publish(service("Shared Name", 40002)); });
  ASSERT_TRUE(qx::testing::waitFor([&] { return established(second).has_value(); }, 10s));
  const std::string renamed = *established(second);
  EXPECT_EQ(established(first), "Shared Name");
  EXPECT_NE(renamed, "Shared Name");
  // rfind at position 0 is a prefix test: the alternative extends the asked name instead of
  // replacing it.
  EXPECT_EQ(renamed.rfind("Shared Name", 0), 0u);

  auto found = hostAvahi_->browseUntil(kType, [&](const auto& f) {
    return hasService(f, "Shared Name") && hasService(f, renamed);
  });
  EXPECT_TRUE(hasService(found, "Shared Name"));
  EXPECT_TRUE(hasService(found, renamed));
}

// Here the collision is found by probing the network, so it arrives later through the group
// callback rather than from the call that adds the service.
TEST_F(AdvertiserTest, ANameTakenOnTheLinkIsReplacedToo) {
  // The peer's daemon announces the name first; our daemon's probe finds it taken.
  Advertiser& a = make();
  qx::testing::ProcessOptions publisher;
  publisher.argv = {"avahi-publish-service", "Linked Name", kType, "40003"};
  // Points the tool at the peer's bus; the variable set in SetUp would lead it to the host's
  // daemon instead.
  publisher.setEnv = {{"DBUS_SYSTEM_BUS_ADDRESS", peerBus_->address()}};
  auto peerPublish = peer_->spawn(publisher);
  // Waits until the peer's name is really announced, so that the probe has something to collide
  // with.
  ASSERT_TRUE(hasService(peerAvahi_->browseUntil(kType, [](const auto& f) { return hasService(f, "Linked Name"); }),
                         "Linked Name"));
  queue_.sync([&] { a.publish(service("Linked Name", 40004)); });
  ASSERT_TRUE(qx::testing::waitFor([&] { return established(a).has_value(); }, 10s));
  EXPECT_NE(*established(a), "Linked Name");
  peerPublish.stop();
}

TEST_F(AdvertiserTest, PublishesAgainWhenTheDaemonComesBack) {
  Advertiser& a = make();
  queue_.sync([&] { a.publish(service("Comeback", 40005)); });
  ASSERT_TRUE(qx::testing::waitFor([&] { return established(a).has_value(); }, 10s));
  // Stops just the daemon; its bus stays up, so the client notices that the daemon left and
  // reconnects over the same bus.
  hostAvahi_.reset();
  // Seeing the name cleared first matters: otherwise the wait after the restart could succeed on
  // the old value.
  ASSERT_TRUE(qx::testing::waitFor([&] { return !established(a).has_value(); }, 5s));
  hostAvahi_.emplace(*host_, *hostBus_);
  ASSERT_TRUE(qx::testing::waitFor([&] { return established(a) == "Comeback"; }, 15s));
  // The confirmed name alone is the advertiser's own view; browsing shows that the new daemon
  // really carries the service.
  EXPECT_TRUE(hasService(hostAvahi_->browseUntil(kType, [](const auto& f) { return hasService(f, "Comeback"); }),
                         "Comeback"));
}

// publish() comes before any daemon, so the service is merely stored. The client's RUNNING
// callback adds it once the daemon appears.
TEST_F(AdvertiserTest, WaitsForADaemonThatIsNotThereYet) {
  hostAvahi_.reset();
  Advertiser& a = make();
  queue_.sync([&] { a.publish(service("Late Daemon", 40006)); });
  // A short pause gives a wrong early confirmation the chance to show up before the check.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(established(a), std::nullopt);
  hostAvahi_.emplace(*host_, *hostBus_);
  EXPECT_TRUE(qx::testing::waitFor([&] { return established(a) == "Late Daemon"; }, 15s));
}

}  // namespace
}  // namespace qx::mdns
