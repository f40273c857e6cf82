// Outside reach end to end on loopback, in one process: a host service with its away host, a
// controller's away link driven by the away controller, coturn for STUN and TURN, and the test
// rendezvous server between them (web sockets and the credential POSTs).
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "kit/outside/AwayHost.hpp"
#include "kit/outside/RendezvousWire.hpp"
#include "kit/protocol/Hex.hpp"
#include "kit/security/Json.hpp"
#include "testing/service/ServiceFixture.hpp"
#include "platform/crypto/Ed25519.hpp"
#include "platform/encoding/Base64.hpp"
#include "testing/CoturnServer.hpp"
#include "testing/Require.hpp"
#include "testing/ScratchDir.hpp"
#include "testing/outside/AwayController.hpp"
#include "testing/outside/RendezvousServer.hpp"

namespace qx::testing {
namespace {


class AwayEndToEnd : public ServiceFixture {
 protected:
  void start(std::vector<std::string> coturnArgs = {}) {
    coturn = std::make_unique<CoturnServer>(std::move(coturnArgs));
    RendezvousServer::Options o;
    o.turnUrls = {rendezvous::turnUrl("127.0.0.1", coturn->address().port())};
    o.turnUser = coturn->user().name;
    o.turnPassword = coturn->user().password;
    server = std::make_unique<RendezvousServer>(o);
    auto c = config();
    c.clock.reset();  // real time: the link, the relay and coturn all run on it
    startService(std::move(c));
    service->setAccess(HostService::Access::outside);
    away = AwayHost::make(service, identity, awayConfig(false), nullptr);
    away->start();
    ASSERT_TRUE(waitFor([&] { return server->isRegistered(hexString(identity.hostID())); }, std::chrono::seconds(10)));
  }
  void TearDown() override {
    controller.reset();
    if (away) away->stop();
    away.reset();
    ServiceFixture::TearDown();
    server.reset();
  }
  AwayConfig awayConfig(bool forceRelay) {
    return AwayConfig(*http::Url::parse(server->baseUrl()), coturn->address().description(),
                      PeerAddress::parse("127.0.0.1:0"), true, forceRelay, {}, std::string("qx-e2e"));
  }
  std::unique_ptr<AwayController> controllerFor(bool forceRelay, std::vector<Candidate> extra = {}) {
    AwayController::Options options;
    options.extraCandidates = std::move(extra);
    options.link.settingsFolder = scratch.path();
    return std::make_unique<AwayController>(awayConfig(forceRelay), hexString(identity.hostID()), options);
  }
  // Input over the chosen path reaches the host's sink.
  void expectInputArrives() {
    const std::size_t before = sink->events().size();
    for (int i = 0; i < 20 && sink->events().size() == before; ++i) {
      controller->send(Packet{textInput(1, "hi")});
      sink->waitForCount(before + 1, std::chrono::milliseconds(100));
    }
    EXPECT_GT(sink->events().size(), before);
  }

  HostIdentity identity = HostIdentity::generate();
  std::unique_ptr<CoturnServer> coturn;
  std::unique_ptr<RendezvousServer> server;
  std::shared_ptr<AwayHost> away;
  std::unique_ptr<AwayController> controller;
  ScratchDir scratch;
};

TEST_F(AwayEndToEnd, ADirectPathWithoutACredential) {
  QX_REQUIRE_OR_SKIP(CoturnServer::available(), "turnserver is not installed");
  start();
  controller = controllerFor(false);
  const auto path = controller->connect(phone.id, phone.key);
  ASSERT_TRUE(path) << controller->why() << coturn->logTail();
  EXPECT_FALSE(path->isRelay());
  EXPECT_EQ(path->address().ipText(), "127.0.0.1");
  expectInputArrives();
  EXPECT_EQ(server->count("turn answered"), 0);
  // The visit was closed once the path was chosen.
  ASSERT_TRUE(waitFor([&] {
    const auto codes = server->closeCodesReceived();
    return std::find(codes.begin(), codes.end(), 1000) != codes.end();
  }, std::chrono::seconds(3)));
}

TEST_F(AwayEndToEnd, TheRelayWhenForcedAlsoPastADenyingServersPrivateAddress) {
  QX_REQUIRE_OR_SKIP(CoturnServer::available(), "turnserver is not installed");
  start({"--denied-peer-ip=10.0.0.0-10.255.255.255"});
  controller = controllerFor(true, {{Candidate::Kind::lan, *PeerAddress::parse("10.1.2.3:5000")}});
  const auto path = controller->connect(phone.id, phone.key);
  ASSERT_TRUE(path) << controller->why() << coturn->logTail();
  EXPECT_TRUE(path->isRelay());
  expectInputArrives();
  EXPECT_EQ(server->count("turn answered"), 1);
  ASSERT_TRUE(waitFor([&] { return !server->reportedUsers().empty(); }, std::chrono::seconds(3)));
  EXPECT_EQ(server->reportedUsers(), (std::vector<std::string>{coturn->user().name}));
  // No secret in what the server logged.
  for (const auto& line : server->logLines()) EXPECT_EQ(line.find(coturn->user().password), std::string::npos);
}

}  // namespace
}  // namespace qx::testing
