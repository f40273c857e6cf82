// The service on a real link: listening and advertising inside a host namespace, found with
// avahi-browse, reached by a controller in a peer namespace, and refusing a peer that comes in
// over a tunnel while access is home.
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/protocol/State.hpp"
#include "testing/service/ServiceFixture.hpp"
#include "testing/Require.hpp"
#include "testing/service/ServiceTopology.hpp"

namespace qx::testing {
namespace {

using Found = AvahiDaemon::Found;
const std::string kType(QX::serviceType);

std::optional<Found> listed(const std::vector<Found>& found, const std::string& name) {
  auto it = std::find_if(found.begin(), found.end(), [&](const Found& f) { return f.name == name && f.type == kType; });
  if (it == found.end()) return std::nullopt;
  return *it;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// One topology with its four daemons for the whole suite (their start and probing dominate the
// time); every test makes its own service under its own name.
class HostServiceNetwork : public ServiceFixture {
 protected:
  static void TearDownTestSuite() {
    net_.reset();
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }

  void SetUp() override {
    QX_REQUIRE_OR_SKIP(ServiceTopology::available(), ServiceTopology::unavailableReason());
    if (!net_) {
      net_ = std::make_unique<ServiceTopology>();
      // The service's advertiser finds the host's bus through the environment.
      ::setenv("DBUS_SYSTEM_BUS_ADDRESS", net_->hostBus().address().c_str(), 1);
    }
  }

  // Listening on every address, advertising, access home, real time (the advertiser's waits
  // run on the queue's clock).
  HostService::Config networkConfig(const std::string& name) {
    HostService::Config c = config();
    c.name = name;
    c.advertise = true;
    c.loopbackOnly = false;
    c.clock = nullptr;
    return c;
  }

  void startInHost(HostService::Config c) {
    service = net_->createService(std::move(c));
    service->start();
    auto ready = waitEvent<HostService::Ready>(5s);
    ASSERT_TRUE(ready);
    port = ready->port;
  }

  std::vector<Found> browseUntilListed(const AvahiDaemon& mdns, const std::string& name, std::uint16_t atPort) {
    return mdns.browseUntil(kType, [&](const auto& found) {
      auto f = listed(found, name);
      return f && f->port == atPort;
    });
  }
  std::vector<Found> browseUntilGone(const AvahiDaemon& mdns, const std::string& name) {
    return mdns.browseUntil(kType, [&](const auto& found) { return !listed(found, name); });
  }

  bool advertiseErrors() const {
    const auto all = lines->all();
    return std::any_of(all.begin(), all.end(),
                       [](const std::string& l) { return l.find("\"advertise\"") != std::string::npos; });
  }

  static std::unique_ptr<ServiceTopology> net_;
};

std::unique_ptr<ServiceTopology> HostServiceNetwork::net_;

TEST_F(HostServiceNetwork, AdvertisesTheReadyPortOnTheLinkAndWithdrawsOnStop) {
  const std::string name = "QX Network \xc3\xa9 Host";
  startInHost(networkConfig(name));
  const std::vector<std::string> txt = {"id=" + service->macID(), "v=1"};

  // On the host's own bus.
  auto here = listed(browseUntilListed(net_->hostMdns(), name, port), name);
  ASSERT_TRUE(here) << net_->hostMdns().log();
  EXPECT_EQ(here->port, port);
  EXPECT_EQ(here->interface, "en0");
  EXPECT_EQ(sorted(here->txt), txt);

  // Across the link, at the host's address on it.
  auto there = listed(browseUntilListed(net_->controllerMdns(), name, port), name);
  ASSERT_TRUE(there) << net_->controllerMdns().log();
  EXPECT_EQ(there->port, port);
  EXPECT_EQ(there->address, ServiceTopology::hostIp);
  EXPECT_EQ(sorted(there->txt), txt);

  service->stop(ByeReason::endedByHost);
  EXPECT_EQ(service->port(), std::nullopt);
  EXPECT_FALSE(listed(browseUntilGone(net_->hostMdns(), name), name));
  EXPECT_FALSE(listed(browseUntilGone(net_->controllerMdns(), name), name));

  // Started again on a fresh port, the new port is what the link sees.
  const std::uint16_t first = port;
  service->start();
  auto ready = waitEvent<HostService::Ready>(5s);
  ASSERT_TRUE(ready);
  port = ready->port;
  auto again = listed(browseUntilListed(net_->controllerMdns(), name, port), name);
  ASSERT_TRUE(again) << "first port " << first << ", now " << port;
  EXPECT_EQ(again->port, port);
  EXPECT_FALSE(advertiseErrors());
}

TEST_F(HostServiceNetwork, AControllerOnTheLinkConnectsToWhatItResolved) {
  const std::string name = "QX Network Connect";
  startInHost(networkConfig(name));
  auto there = listed(browseUntilListed(net_->controllerMdns(), name, port), name);
  ASSERT_TRUE(there) << net_->controllerMdns().log();
  const auto host = PeerAddress::fromHost(there->address, there->port);
  ASSERT_TRUE(host) << there->address;
  controller = ServiceTopology::controllerIn(net_->controller(), ServiceTopology::controllerIp, *host);

  auto link = controller->connect(phone.id, phone.key);
  ASSERT_TRUE(link);
  EXPECT_NE(link->accept.sessionID, 0u);
  EXPECT_EQ(link->accept.macName, name);
  ASSERT_TRUE(controller->send(*link, Packet{Ping{7}}));
  EXPECT_TRUE(controller->waitFor<Pong>(*link, 3s));
  auto connected = waitEvent<HostService::Connected>();
  ASSERT_TRUE(connected);
  EXPECT_EQ(connected->device.id, phone.idText());
  EXPECT_TRUE(service->isAtHome(phone.idText()));

  // A home peer is told the version spoken here.
  const auto other = net_->controller().runHere([&] { return controller->openSocket(); });
  Bytes future = makeSessionHello(tablet.id, tablet.key).datagram;
  future[0] = 2;
  controller->sendRaw(future, other);
  EXPECT_EQ(controller->socket(other).receiveRaw(2s), (Bytes{0x01, 0x06, 0x00}));
}

// A peer behind the host's tun0 is never at home, whatever its source address: with access home
// its hellos go unanswered and make no event; with access outside it may connect, but as a
// visitor from outside, and it is not told the version.
TEST_F(HostServiceNetwork, APeerOverTheTunnelIsNotAtHome) {
  struct Case {
    const char* what;
    const char* source;  // the remote's address
  } cases[] = {
      {"from the tunnel's own block", ServiceTopology::remoteIp},
      // Passes the source test; only the arrival interface gives it away.
      {"from an address of the home block", ServiceTopology::remoteHomeBlockIp},
  };
  startInHost(networkConfig("QX Network Tunnel"));
  const auto host = PeerAddress::fromHost(ServiceTopology::hostTunnelIp, port);
  ASSERT_TRUE(host);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    service->setAccess(HostService::Access::home);
    controller = ServiceTopology::controllerIn(net_->remote(), c.source, *host);
    drainEvents();

    controller->sendRaw(makeSessionHello(phone.id, phone.key).datagram);
    Bytes future = makeSessionHello(tablet.id, tablet.key).datagram;
    future[0] = 2;
    controller->sendRaw(future);
    EXPECT_TRUE(controller->expectNothing(500ms));
    EXPECT_TRUE(drainEvents().empty());

    // The datagrams do reach the service: with access outside the same socket connects.
    service->setAccess(HostService::Access::outside);
    auto link = controller->connect(phone.id, phone.key);
    ASSERT_TRUE(link);
    ASSERT_TRUE(controller->send(*link, Packet{Ping{1}}));
    ASSERT_TRUE(controller->waitFor<Pong>(*link, 3s));
    ASSERT_TRUE(waitEvent<HostService::Connected>());
    EXPECT_FALSE(service->isAtHome(phone.idText()));
    const auto other = net_->remote().runHere([&] { return controller->openSocket(); });
    controller->sendRaw(future, other);
    EXPECT_TRUE(controller->expectNothing(300ms, other));

    // Back to home, the visitor from outside is sent away.
    service->setAccess(HostService::Access::home);
    EXPECT_EQ(controller->waitFor<ByeReason>(*link, 2s), ByeReason::endedByHost);
    EXPECT_TRUE(waitEvent<HostService::Disconnected>());
  }
}

}  // namespace
}  // namespace qx::testing
