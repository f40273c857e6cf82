/*
 * Races two dead lan candidates against a working stun one between two network namespaces, to show
 * that a better kind wins nothing until it answers. It needs an environment that can create
 * namespaces and is skipped elsewhere.
 */
#include <chrono>

#include <gtest/gtest.h>

#include "kit/outside/PathRace.hpp"
#include "testing/outside/NetTopology.hpp"
#include "testing/outside/RaceDriver.hpp"
#include "testing/Require.hpp"

namespace qx {
namespace {
using namespace std::chrono_literals;
using testing::NetNamespace;
using testing::TwoHostTopology;
using testing::UdpEndpoint;
using Kind = Candidate::Kind;

TEST(PathRaceNetns, TheWorkingCandidateWinsOverDeadBetterOnes) {
  QX_REQUIRE_OR_SKIP(NetNamespace::available(), NetNamespace::unavailableReason());
  TwoHostTopology topology;
  // A socket stays in the namespace it was created in, so only its creation has to run there. Port
  // 0 lets the system choose; the real port is read back below.
  testing::Echo echo(topology.host().runHere(
      [] { return UdpEndpoint(*PeerAddress::fromHost(TwoHostTopology::hostIp, 0)); }));
  UdpEndpoint socket = topology.controller().runHere(
      [] { return UdpEndpoint(*PeerAddress::fromHost(TwoHostTopology::controllerIp, 0)); });
  const std::uint16_t port = echo.address().port();
  const auto working = *PeerAddress::fromHost(TwoHostTopology::hostIp, port);
  // Both lan entries rank ahead of stun and are therefore probed first, yet neither has an echo
  // behind it.
  const std::vector<Candidate> candidates{{Kind::lan, *PeerAddress::fromHost("10.9.0.1", port)},
                                          {Kind::lan, *PeerAddress::fromHost("203.0.113.99", port)},
                                          {Kind::stun, working}};
  testing::RaceDriver driver(socket, candidates, false, std::nullopt, 0.005);
  const auto outcome = driver.run(1500ms, false);
  ASSERT_TRUE(outcome.firstCurrentAfter);
  EXPECT_LT(*outcome.firstCurrentAfter, 1.0);
  // Exactly one change of current path: the dead candidates did not become current even briefly.
  EXPECT_EQ(outcome.becameCurrent, std::vector{PathRace::Path::direct(working)});
  EXPECT_EQ(driver.race().current(), PathRace::Path::direct(working));
  // The unroutable one fails at send time; the error changes nothing.
  EXPECT_GT(outcome.sendErrors, 0);
}

}  // namespace
}  // namespace qx
