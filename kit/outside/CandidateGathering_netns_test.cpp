/*
 * Runs gatherCandidates on the interfaces read inside a real network namespace, and is skipped
 * where namespaces or the tun device are unavailable.
 */
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "kit/outside/CandidateGathering.hpp"
#include "testing/outside/NetTopology.hpp"
#include "testing/Require.hpp"

namespace qx {
namespace {
using testing::NetNamespace;

TEST(CandidateGatheringNetns, GathersOnlyHomeInterfacesOfARealNamespace) {
  QX_REQUIRE_OR_SKIP(NetNamespace::available(), NetNamespace::unavailableReason());
  QX_REQUIRE_OR_SKIP(NetNamespace::tunAvailable(), "no /dev/net/tun for the point-to-point device");
  testing::GatherTopology topology;
  const auto interfaces = topology.ns().runHere([] { return Net::interfaces(); });
  const auto list = gatherCandidates(interfaces, 5000, 6000, std::nullopt, std::nullopt, false);
  // The set makes the check independent of interface order; the size check below catches a
  // repeated description that the set would merge.
  std::set<std::string> got;
  for (const auto& c : list) got.insert(c.description());
  EXPECT_EQ(got, (std::set<std::string>{"lan:203.0.113.10:5000", "lan:192.168.50.2:5000", "ipv6:[2001:db8:1::10]:6000"}));
  EXPECT_EQ(list.size(), 3u);
}

}  // namespace
}  // namespace qx
