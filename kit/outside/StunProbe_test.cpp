#include "kit/outside/StunProbe.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "kit/outside/StunMessage.hpp"

namespace qx {
namespace {
using Type = StunMessage::Type;

const PeerAddress server = *PeerAddress::parse("192.0.2.50:3478");
const PeerAddress mapped = *PeerAddress::parse("203.0.113.7:41000");

Bytes transactionOf(const Bytes& request) { return Bytes(request.begin() + 8, request.begin() + 20); }

Bytes success(const Bytes& id, std::vector<StunMessage::Attribute> extra = {}, bool withMapped = true) {
  StunMessage m{StunMessage::Method::binding, StunMessage::Class::success, id, std::move(extra)};
  if (withMapped) m.attributes.push_back(StunMessage::xorAddressAttribute(Type::xorMappedAddress, mapped, id));
  return m.encode(std::nullopt, true);
}

TEST(StunProbe, PacesRequestsAndRenewsTheTransactionAfterAnAnswer) {
  StunProbe probe(server);
  const auto first = probe.request(0.0);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 28u);
  const auto parsed = StunMessage::parse(*first);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->method, StunMessage::Method::binding);
  EXPECT_EQ(parsed->cls, StunMessage::Class::request);
  const Bytes id = transactionOf(*first);
  EXPECT_EQ(id, probe.transaction);

  EXPECT_FALSE(probe.request(0.29));
  const auto again = probe.request(0.3);
  ASSERT_TRUE(again);
  EXPECT_EQ(transactionOf(*again), id);

  EXPECT_EQ(probe.answer(success(id), server, 0.4), mapped);
  EXPECT_EQ(probe.answeredAt, 0.4);
  // A second copy is taken again and moves the answer time.
  EXPECT_EQ(probe.answer(success(id), server, 0.5), mapped);
  EXPECT_EQ(probe.answeredAt, 0.5);

  // Quiet until 25 s after the last request (0.3), not after the answer.
  EXPECT_FALSE(probe.request(25.29));
  const auto renewed = probe.request(25.3);
  ASSERT_TRUE(renewed);
  EXPECT_NE(transactionOf(*renewed), id);
  EXPECT_FALSE(probe.answeredAt);
  EXPECT_FALSE(probe.answer(success(id), server, 25.4));
  EXPECT_EQ(probe.answer(success(transactionOf(*renewed)), server, 25.4), mapped);
}

TEST(StunProbe, RefusedAnswersLeaveTheProbeUnchanged) {
  StunProbe probe(server);
  const Bytes id = transactionOf(*probe.request(1.0));
  const Bytes good = success(id);
  StunMessage onlyMapped{StunMessage::Method::binding, StunMessage::Class::success, id,
                         {{0x0001, {0x00, 0x01, 0xA0, 0x28, 203, 0, 113, 7}}}};
  StunMessage error{StunMessage::Method::binding, StunMessage::Class::error, id,
                    {StunMessage::xorAddressAttribute(Type::xorMappedAddress, mapped, id)}};
  StunMessage allocate{StunMessage::Method::allocate, StunMessage::Class::success, id,
                       {StunMessage::xorAddressAttribute(Type::xorMappedAddress, mapped, id)}};
  Bytes broken = good;
  broken.back() ^= 1;
  struct Case {
    const char* what;
    Bytes datagram;
    PeerAddress from;
  } cases[] = {
      {"another port", good, *PeerAddress::parse("192.0.2.50:3479")},
      {"another address", good, *PeerAddress::parse("192.0.2.51:3478")},
      {"error response", error.encode(), server},
      {"another method", allocate.encode(), server},
      {"older transaction", success(Bytes(12, 9)), server},
      {"MAPPED-ADDRESS only", onlyMapped.encode(), server},
      {"no address at all", success(id, {}, false), server},
      {"undecodable address", success(id, {{Type::xorMappedAddress, {0, 3, 0, 0, 0, 0, 0, 0}}}, false), server},
      {"bad fingerprint", broken, server},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(probe.answer(c.datagram, c.from, 1.1)) << c.what;
    EXPECT_FALSE(probe.answeredAt) << c.what;
    EXPECT_EQ(probe.transaction, id) << c.what;
  }
  // Still waiting: the next retransmission keeps the transaction.
  EXPECT_EQ(transactionOf(*probe.request(1.3)), id);
}

TEST(StunProbe, NonFiniteTimesChangeNothing) {
  StunProbe probe(server);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(probe.request(nan));
  EXPECT_FALSE(probe.request(inf));
  EXPECT_TRUE(std::isinf(probe.sentAt));
  const Bytes id = transactionOf(*probe.request(2.0));
  EXPECT_FALSE(probe.answer(success(id), server, nan));
  EXPECT_FALSE(probe.answeredAt);
  EXPECT_FALSE(probe.request(2.1));
  EXPECT_TRUE(probe.request(2.5));
}

}  // namespace
}  // namespace qx
