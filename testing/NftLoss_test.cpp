/*
 * Sends datagrams between two namespaces joined by a veth pair and counts arrivals with no loss,
 * full loss, a 20 percent share and after the table is gone. The fixture opens one UDP endpoint in
 * each namespace, and the loss sits in only one of them, so both its input and its output chain
 * are exercised.
 */
#include "testing/NftLoss.hpp"

#include <gtest/gtest.h>

#include "testing/Nftables.hpp"
#include "testing/Require.hpp"
#include "testing/UdpEndpoint.hpp"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;

// home (with the loss) 192.0.2.1 ── en0 ── 192.0.2.2 far
class NftLossTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QX_REQUIRE_OR_SKIP(NftLoss::available(), NftLoss::unavailableReason());
    home_.emplace("loss-home");
    far_.emplace("loss-far");
    home_->addVeth("en0", {&*far_, "en0"});
    home_->addAddress("en0", "192.0.2.1/24");
    far_->addAddress("en0", "192.0.2.2/24");
    atHome_.emplace(home_->runIn([] { return UdpEndpoint(*PeerAddress::fromHost("192.0.2.1", 0)); }));
    atFar_.emplace(far_->runIn([] { return UdpEndpoint(*PeerAddress::fromHost("192.0.2.2", 0)); }));
  }

  // How many of count datagrams arrive, sent in batches that are read before the next.
  int carried(UdpEndpoint& from, UdpEndpoint& to, int count) {
    int got = 0;
    const std::uint8_t byte = 1;
    for (int i = 0; i < count; ++i) {
      from.send({&byte, 1}, to.address());
      // Reads after every 100th datagram and after the last, so at most 100 wait in the receiver's
      // queue. A batch ends when nothing arrives for 100 ms.
      if (i % 100 == 99 || i + 1 == count) {
        while (to.receive(100ms)) ++got;
      }
    }
    return got;
  }

  // Members are destroyed in reverse order, so the endpoints go before their namespaces.
  std::optional<NetNamespace> home_, far_;
  std::optional<UdpEndpoint> atHome_, atFar_;
};

TEST_F(NftLossTest, DropsAllThenAShareThenNothing) {
  std::optional<NftLoss> loss(std::in_place, *home_);
  EXPECT_EQ(carried(*atFar_, *atHome_, 10), 10) << loss->ruleset();

  loss->dropAllUdp();
  EXPECT_EQ(carried(*atFar_, *atHome_, 10), 0) << loss->ruleset();
  EXPECT_EQ(carried(*atHome_, *atFar_, 10), 0) << loss->ruleset();

  loss->clear();
  EXPECT_EQ(carried(*atFar_, *atHome_, 10), 10) << loss->ruleset();
  EXPECT_EQ(carried(*atHome_, *atFar_, 10), 10) << loss->ruleset();

  loss->dropRandomUdp(20);
  const int in = carried(*atFar_, *atHome_, 1000);
  const int out = carried(*atHome_, *atFar_, 1000);
  // About 800 of 1000 should arrive, with a standard deviation near 13, so chance alone hardly
  // leaves this range.
  EXPECT_TRUE(in > 700 && in < 900) << in << "\n" << loss->ruleset();
  EXPECT_TRUE(out > 700 && out < 900) << out << "\n" << loss->ruleset();

  const std::string table = loss->table();
  loss.reset();
  EXPECT_EQ(Nftables::ruleset(*home_).find(table), std::string::npos);
  EXPECT_EQ(carried(*atFar_, *atHome_, 10), 10);
}

}  // namespace
}  // namespace qx::testing
