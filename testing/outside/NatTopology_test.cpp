#include "testing/outside/NatTopology.hpp"

#include <gtest/gtest.h>

#include "kit/protocol/PeerAddress.hpp"
#include "testing/Nftables.hpp"
#include "testing/Require.hpp"
#include "testing/UdpEndpoint.hpp"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;
using Mode = NatTopology::Mode;

// One datagram from a socket in `from` to address:port in `to`; whether it arrived.
bool reaches(NetNamespace& from, NetNamespace& to, const std::string& address) {
  auto receiver = to.runIn([&] { return UdpEndpoint(*PeerAddress::fromHost(address, 0)); });
  auto sender = from.runIn([] { return UdpEndpoint(*PeerAddress::fromHost("0.0.0.0", 0)); });
  const Bytes ping{1};
  sender.send(ping, receiver.address());
  return receiver.receive(500ms).has_value();
}

TEST(NatTopology, EveryModeBuildsAndPassesItsSelfCheck) {
  QX_REQUIRE_OR_SKIP(Nftables::available(), Nftables::unavailableReason());
  struct Case {
    Mode host, controller;
  } cases[] = {{Mode::open, Mode::open}, {Mode::cone, Mode::cone}, {Mode::symmetric, Mode::symmetric},
               {Mode::cone, Mode::open}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.host) * 10 + static_cast<int>(c.controller));
    NatTopology net(c.host, c.controller);  // throws when its self-check fails
    EXPECT_EQ(net.rtrH() != nullptr, c.host != Mode::open);
    EXPECT_EQ(net.rtrC() != nullptr, c.controller != Mode::open);
    EXPECT_EQ(&net.hostNeighbour(), c.host == Mode::open ? &net.wan() : net.rtrH());
    // Both sides reach the services in wan.
    EXPECT_TRUE(reaches(net.home(), net.wan(), NatTopology::servicesIp)) << net.rulesets();
    EXPECT_TRUE(reaches(net.ctl(), net.wan(), NatTopology::servicesCtlIp)) << net.rulesets();
    // The host's neighbour reaches the host on its own link, as a home peer would.
    EXPECT_TRUE(reaches(net.hostNeighbour(), net.home(), net.hostIp())) << net.rulesets();
    // Without a router nothing stands between the controller and the host.
    EXPECT_EQ(reaches(net.ctl(), net.home(), net.hostIp()), c.host == Mode::open) << net.rulesets();
  }
}

}  // namespace
}  // namespace qx::testing
