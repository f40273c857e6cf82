/*
 * Checks the nft helper by its effect on real traffic: a one-byte UDP datagram sent inside a test
 * namespace arrives or is dropped as the loaded rules say. Each test first requires nft, then
 * makes its own namespace, so rules from one test cannot affect another. The traffic tests also
 * create the receiver inside that namespace, because sender and receiver must share its loopback.
 * Refused input must surface as an exception.
 */
#include "testing/Nftables.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "testing/Require.hpp"
#include "testing/UdpEndpoint.hpp"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;

// The accept policy lets datagrams through by default, so a drop can only come from a rule that a
// test inserts.
constexpr const char* kFilter = R"(table inet filter {
  chain output {
    type filter hook output priority 0; policy accept;
  }
})";

// Sends one datagram to the receiver from inside ns and says whether it arrived.
bool delivered(const NetNamespace& ns, UdpEndpoint& receiver) {
  return ns.runIn([&] {
    auto sender = UdpEndpoint::loopback();
    const std::uint8_t byte = 7;
    sender.send({&byte, 1}, receiver.address());
    // A dropped datagram gives the sender no dependable error, so silence for 300 ms counts as not
    // delivered.
    return receiver.receive(300ms).has_value();
  });
}

TEST(Nftables, InsertedRuleDropsUntilDeletedByHandle) {
  QX_REQUIRE_OR_SKIP(Nftables::available(), Nftables::unavailableReason());
  NetNamespace ns("nft");
  Nftables::load(ns, kFilter);
  auto receiver = ns.runIn([] { return UdpEndpoint::loopback(); });
  // Proves that traffic flows before the rule exists; otherwise the later drop could have another
  // cause.
  ASSERT_TRUE(delivered(ns, receiver)) << Nftables::ruleset(ns);

  const auto port = std::to_string(receiver.address().port());
  const auto handle = Nftables::insertRule(ns, "inet filter output", "udp dport " + port + " drop");
  EXPECT_NE(Nftables::ruleset(ns).find("udp dport " + port + " drop"), std::string::npos);
  EXPECT_FALSE(delivered(ns, receiver)) << Nftables::ruleset(ns);

  Nftables::deleteRule(ns, "inet filter output", handle);
  EXPECT_EQ(Nftables::ruleset(ns).find("udp dport " + port), std::string::npos);
  EXPECT_TRUE(delivered(ns, receiver)) << Nftables::ruleset(ns);
}

TEST(Nftables, InsertGoesToTheTopOfTheChain) {
  QX_REQUIRE_OR_SKIP(Nftables::available(), Nftables::unavailableReason());
  NetNamespace ns("nft");
  // The drop rule covers every port, and a drop verdict is final. The accept inserted below can
  // therefore work only if it lands above it.
  Nftables::load(ns, R"(table inet filter {
  chain output {
    type filter hook output priority 0; policy accept;
    udp dport 1-65535 drop
  }
})");
  auto receiver = ns.runIn([] { return UdpEndpoint::loopback(); });
  EXPECT_FALSE(delivered(ns, receiver));
  Nftables::insertRule(ns, "inet filter output", "udp dport " + std::to_string(receiver.address().port()) + " accept");
  EXPECT_TRUE(delivered(ns, receiver)) << Nftables::ruleset(ns);
}

TEST(Nftables, RefusalsThrowWithNftsMessage) {
  QX_REQUIRE_OR_SKIP(Nftables::available(), Nftables::unavailableReason());
  NetNamespace ns("nft");
  EXPECT_THROW(Nftables::load(ns, "table inet filter { chain x { bogus } }"), std::runtime_error);
  // Nothing has been loaded yet, so the named table does not exist.
  EXPECT_THROW(Nftables::insertRule(ns, "inet nosuch output", "accept"), std::runtime_error);
  Nftables::load(ns, kFilter);
  EXPECT_THROW(Nftables::deleteRule(ns, "inet filter output", 999999), std::runtime_error);
  // A namespace without rules lists nothing; one with rules lists its table.
  NetNamespace empty("nft-empty");
  EXPECT_EQ(Nftables::ruleset(empty).find("table"), std::string::npos);
  EXPECT_NE(Nftables::ruleset(ns).find("table inet filter"), std::string::npos);
}

}  // namespace
}  // namespace qx::testing
