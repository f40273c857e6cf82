#include "testing/UdpImpairProxy.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "testing/UdpEndpoint.hpp"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;
using Direction = UdpImpairProxy::Direction;

Bytes numbered(int n) {
  const std::string text = std::to_string(n);
  return Bytes(text.begin(), text.end());
}

int numberOf(const Bytes& b) { return std::stoi(std::string(b.begin(), b.end())); }

// Sends count numbered datagrams in batches, reading what arrives after each.
std::vector<int> sendAndCollect(UdpEndpoint& from, const PeerAddress& to, UdpEndpoint& at, int count,
                                std::chrono::milliseconds settle = 100ms) {
  std::vector<int> got;
  for (int i = 0; i < count; ++i) {
    from.send(numbered(i), to);
    if (i % 100 == 99 || i + 1 == count) {
      while (auto d = at.receive(settle)) got.push_back(numberOf(d->first));
    }
  }
  return got;
}

TEST(UdpImpairProxy, CarriesBothWaysWithAnUpstreamSourcePerClient) {
  UdpEndpoint host = UdpEndpoint::loopback();
  UdpImpairProxy proxy(host.address());
  UdpEndpoint first = UdpEndpoint::loopback(), second = UdpEndpoint::loopback();
  first.send(numbered(1), proxy.address());
  auto a = host.receive(2s);
  ASSERT_TRUE(a);
  EXPECT_EQ(numberOf(a->first), 1);
  second.send(numbered(2), proxy.address());
  auto b = host.receive(2s);
  ASSERT_TRUE(b);
  EXPECT_NE(a->second, b->second) << "each client socket is its own source at the host";
  EXPECT_NE(a->second, first.address());

  host.send(numbered(3), b->second);
  auto reply = second.receive(2s);
  ASSERT_TRUE(reply);
  EXPECT_EQ(numberOf(reply->first), 3);
  EXPECT_EQ(reply->second, proxy.address());
  EXPECT_FALSE(first.receive(100ms));
  const auto counts = proxy.counts();
  EXPECT_EQ(counts.forwarded[0], 2u);
  EXPECT_EQ(counts.forwarded[1], 1u);
}

TEST(UdpImpairProxy, LosesAboutTheShareAsked) {
  UdpEndpoint host = UdpEndpoint::loopback();
  UdpImpairProxy proxy(host.address(), 7);
  proxy.set(Direction::toHost, {.loss = 0.2, .delay = 0, .jitter = 0});
  UdpEndpoint client = UdpEndpoint::loopback();
  const auto got = sendAndCollect(client, proxy.address(), host, 2000);
  EXPECT_GT(got.size(), 1400u);
  EXPECT_LT(got.size(), 1800u);
  const auto counts = proxy.counts();
  EXPECT_EQ(counts.forwarded[0], got.size());
  EXPECT_EQ(counts.forwarded[0] + counts.dropped[0], 2000u);
}

TEST(UdpImpairProxy, JitterReordersWithoutLoss) {
  UdpEndpoint host = UdpEndpoint::loopback();
  UdpImpairProxy proxy(host.address());
  proxy.set(UdpImpairProxy::both, {.loss = 0, .delay = 0.002, .jitter = 0.02});
  UdpEndpoint client = UdpEndpoint::loopback();
  const auto got = sendAndCollect(client, proxy.address(), host, 300, 200ms);
  ASSERT_EQ(got.size(), 300u);
  EXPECT_EQ(std::set<int>(got.begin(), got.end()).size(), 300u);
  EXPECT_FALSE(std::is_sorted(got.begin(), got.end()));
}

TEST(UdpImpairProxy, BlackholeAndFilter) {
  UdpEndpoint host = UdpEndpoint::loopback();
  UdpImpairProxy proxy(host.address());
  UdpEndpoint client = UdpEndpoint::loopback();
  client.send(numbered(0), proxy.address());
  auto first = host.receive(2s);
  ASSERT_TRUE(first);

  // Held datagrams are lost too when the hole opens.
  proxy.set(UdpImpairProxy::both, {.loss = 0, .delay = 0.2, .jitter = 0});
  client.send(numbered(1), proxy.address());
  proxy.setBlackhole(true);
  host.send(numbered(2), first->second);
  client.send(numbered(3), proxy.address());
  EXPECT_FALSE(host.receive(400ms));
  EXPECT_FALSE(client.receive(100ms));

  proxy.setBlackhole(false);
  proxy.set(UdpImpairProxy::both, {});
  // Datagrams starting with "5" to the host are filtered; the rest pass.
  proxy.setFilter([](Direction d, std::span<const std::uint8_t> b) { return d == Direction::toHost && b[0] == '5'; });
  for (int n : {4, 5, 6}) client.send(numbered(n), proxy.address());
  host.send(numbered(5), first->second);
  std::vector<int> atHost;
  while (auto d = host.receive(200ms)) atHost.push_back(numberOf(d->first));
  EXPECT_EQ(atHost, (std::vector<int>{4, 6}));
  auto back = client.receive(1s);
  ASSERT_TRUE(back);
  EXPECT_EQ(numberOf(back->first), 5);
  const auto counts = proxy.counts();
  EXPECT_EQ(counts.dropped[0], 3u);  // 1, 3, and the filtered 5
  EXPECT_EQ(counts.dropped[1], 1u);  // 2
}

}  // namespace
}  // namespace qx::testing
