/*
 * Runs a forced-relay race against a real TURN server on this machine: probes leave one loopback
 * socket, pass through the server and come back from an echo. The test is skipped where turnserver
 * is not installed.
 */
#include <algorithm>
#include <chrono>

#include <gtest/gtest.h>

#include "kit/outside/PathRace.hpp"
#include "kit/outside/TurnClient.hpp"
#include "testing/CoturnServer.hpp"
#include "testing/outside/RaceDriver.hpp"
#include "testing/Require.hpp"

namespace qx {
namespace {
using namespace std::chrono_literals;
using testing::CoturnServer;
using testing::UdpEndpoint;

TEST(PathRaceCoturn, ForcedRelayBecomesCurrentThroughTheServer) {
  QX_REQUIRE_OR_SKIP(CoturnServer::available(), "turnserver is not installed");
  CoturnServer server;
  testing::Echo echo(UdpEndpoint::loopback());
  UdpEndpoint socket = UdpEndpoint::loopback();
  const PeerAddress serverAddress = server.address();
  // The lambda refers to socket and serverAddress, so both are declared before the client and
  // destroyed after it.
  auto client = TurnClient::make(server.user().name, server.user().password,
                                 [&](std::span<const std::uint8_t> b) { socket.send(b, serverAddress); });
  // The echo is listed as stun because probesDue builds no relayed path from a lan candidate.
  testing::RaceDriver driver(socket, {{Candidate::Kind::stun, echo.address()}}, true,
                             testing::RaceDriver::Relay{client, serverAddress}, 0.005);
  const auto outcome = driver.run(5000ms, true);
  ASSERT_TRUE(outcome.firstCurrentAfter) << server.logTail();
  // The one-element list also shows that no direct path was current at any time.
  EXPECT_EQ(outcome.becameCurrent, std::vector{PathRace::Path::relay(echo.address())});
  EXPECT_EQ(driver.race().relayPeers(), std::vector{echo.address()});
  EXPECT_TRUE(driver.race().relayAsked());
}

}  // namespace
}  // namespace qx
