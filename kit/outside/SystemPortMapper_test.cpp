#include "kit/outside/SystemPortMapper.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/Queue.hpp"
#include "testing/FakeNatPmpGateway.hpp"
#include "testing/UdpEndpoint.hpp"
#include "testing/Wait.hpp"

namespace qx {
namespace {
using namespace std::chrono_literals;
using testing::FakeNatPmpGateway;
using Request = FakeNatPmpGateway::Request;

struct Result {
  std::optional<PeerAddress> address;
  bool onQueue = false;
  bool afterMap = false;
  int which = 0;
};

class PortMapping : public ::testing::Test {
 protected:
  FakeNatPmpGateway gateway;
  Queue queue{"portmap-test"};
  std::mutex mutex;
  std::vector<Result> results;
  bool mapReturned = false;
  std::unique_ptr<SystemPortMapper> mapper;

  void make(portmap::NatPmpClient::Options options = {0.05, 3, 7200, 600}) {
    mapper = std::make_unique<SystemPortMapper>(gateway.address(), options);
  }
  PortMapper::OnMapped recorder(int which) {
    return [this, which](std::optional<PeerAddress> a) {
      std::lock_guard lock(mutex);
      results.push_back({a, queue.isCurrent(), mapReturned, which});
    };
  }
  void map(std::uint16_t port, int which = 1) {
    queue.sync([&] {
      mapper->map(port, queue, recorder(which));
      mapReturned = true;
    });
  }
  std::vector<Result> snapshot() {
    std::lock_guard lock(mutex);
    return results;
  }
  bool waitResults(std::size_t n, std::chrono::milliseconds timeout = 2000ms) {
    return testing::waitFor([&] { return snapshot().size() >= n; }, timeout);
  }
  void TearDown() override {
    if (mapper) queue.sync([&] { mapper.reset(); });
  }
  static std::vector<Request> mappings(const std::vector<Request>& all) {
    std::vector<Request> out;
    for (const auto& r : all)
      if (r.isMapping()) out.push_back(r);
    return out;
  }
};

TEST_F(PortMapping, SuccessIsReportedOnceOnTheQueueAfterMapReturned) {
  make();
  map(5000);
  ASSERT_TRUE(waitResults(1));
  std::this_thread::sleep_for(200ms);
  const auto r = snapshot();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].address, PeerAddress::parse("203.0.113.7:5000"));
  EXPECT_TRUE(r[0].onQueue);
  EXPECT_TRUE(r[0].afterMap);
  const auto requests = gateway.requests();
  ASSERT_FALSE(mappings(requests).empty());
  EXPECT_EQ(mappings(requests)[0].internalPort(), 5000);
  EXPECT_EQ(mappings(requests)[0].lifetime(), 7200u);
}

TEST_F(PortMapping, RefusalsAndSilenceGiveNoAddress) {
  struct Case {
    const char* what;
    FakeNatPmpGateway::Behaviour behaviour;
    std::size_t mappingRequests;  // 0: do not count
  } cases[] = {
      {"result 2", {2, {203, 0, 113, 7}, {}, false, 100000}, 0},
      {"zero external address", {0, {0, 0, 0, 0}, {}, false, 100000}, 0},
      {"zero lifetime granted", {0, {203, 0, 113, 7}, 0, false, 100000}, 0},
      {"silence", {0, {203, 0, 113, 7}, {}, true, 100000}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeNatPmpGateway own;
    own.setBehaviour(c.behaviour);
    Queue q("portmap-case");
    auto m = std::make_unique<SystemPortMapper>(own.address(), portmap::NatPmpClient::Options{0.05, 3, 7200, 600});
    std::mutex mu;
    std::vector<std::optional<PeerAddress>> got;
    q.sync([&] {
      m->map(5000, q, [&](std::optional<PeerAddress> a) {
        std::lock_guard lock(mu);
        got.push_back(a);
      });
    });
    ASSERT_TRUE(testing::waitFor([&] {
      std::lock_guard lock(mu);
      return !got.empty();
    }, 3000ms));
    std::this_thread::sleep_for(100ms);
    {
      std::lock_guard lock(mu);
      ASSERT_EQ(got.size(), 1u);
      EXPECT_FALSE(got[0]);
    }
    if (c.mappingRequests) {
      EXPECT_EQ(own.count(&Request::isMapping), c.mappingRequests);
      EXPECT_EQ(own.count(&Request::isExternalAddress), c.mappingRequests);
    }
    q.sync([&] { m.reset(); });
  }
}

TEST_F(PortMapping, AnswersFromElsewhereOrForAnotherPortAreIgnored) {
  gateway.setBehaviour({0, {203, 0, 113, 7}, {}, true, 100000});
  make({5.0, 9, 7200, 600});
  map(5000);
  ASSERT_TRUE(gateway.waitFor([](const auto& r) { return r.size() >= 2; }, 2000ms));
  const PeerAddress client = gateway.requests()[0].from;
  const Bytes external{0, 128, 0, 0, 0, 1, 0x86, 0xA0, 198, 51, 100, 9};
  const Bytes mapping{0, 129, 0, 0, 0, 1, 0x86, 0xA0, 0x13, 0x88, 0x13, 0x88, 0, 0, 0x1C, 0x20};
  Bytes otherPort = mapping;
  otherPort[9] = 0x89;
  testing::UdpEndpoint stranger = testing::UdpEndpoint::loopback();
  stranger.send(external, client);
  stranger.send(mapping, client);
  gateway.sendFromGateway(external, client);
  gateway.sendFromGateway(otherPort, client);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(snapshot().empty());
  // The same answer from the gateway for our port completes the mapping.
  gateway.sendFromGateway(mapping, client);
  ASSERT_TRUE(waitResults(1));
  EXPECT_EQ(snapshot()[0].address, PeerAddress::parse("198.51.100.9:5000"));
}

TEST_F(PortMapping, RenewsAtHalfTheLeaseAndMapsAgainAfterAGatewayRestart) {
  gateway.setBehaviour({0, {203, 0, 113, 7}, 2, false, 100000});
  make();
  map(5000);
  ASSERT_TRUE(gateway.waitFor([](const auto& r) { return mappings(r).size() >= 2; }, 3000ms));
  auto m = mappings(gateway.requests());
  const double gap = std::chrono::duration<double>(m[1].at - m[0].at).count();
  EXPECT_GT(gap, 0.8);
  EXPECT_LT(gap, 1.6);
  ASSERT_TRUE(waitResults(2));
  EXPECT_EQ(snapshot()[1].address, PeerAddress::parse("203.0.113.7:5000"));

  // The epoch goes back: the next answer makes the client map again at once.
  gateway.setBehaviour({0, {203, 0, 113, 7}, 2, false, 10});
  const std::size_t before = mappings(gateway.requests()).size();
  ASSERT_TRUE(gateway.waitFor([&](const auto& r) { return mappings(r).size() >= before + 2; }, 3000ms));
  m = mappings(gateway.requests());
  const double again = std::chrono::duration<double>(m[before + 1].at - m[before].at).count();
  EXPECT_LT(again, 0.5);
}

TEST_F(PortMapping, MappingAgainEndsTheFirstRequest) {
  make();
  queue.sync([&] {
    mapper->map(5000, queue, recorder(1));
    mapper->map(5001, queue, recorder(2));
    mapReturned = true;
  });
  ASSERT_TRUE(waitResults(1));
  std::this_thread::sleep_for(200ms);
  const auto r = snapshot();
  for (const auto& result : r) EXPECT_EQ(result.which, 2);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].address, PeerAddress::parse("203.0.113.7:5001"));
  const auto requests = gateway.requests();
  std::size_t deletion = requests.size(), second = requests.size();
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (requests[i].isDeletion() && requests[i].internalPort() == 5000 && deletion == requests.size()) deletion = i;
    if (requests[i].isMapping() && requests[i].internalPort() == 5001 && second == requests.size()) second = i;
  }
  ASSERT_LT(deletion, requests.size());
  EXPECT_LT(deletion, second);
}

// Mapping the same port again: the gateway's answer to the deletion of the first request names
// that port too, and must not be read as the answer to the second.
TEST_F(PortMapping, MappingTheSamePortAgainReportsTheNewMapping) {
  struct Case {
    const char* what;
    bool waitForFirst;
  } cases[] = {{"at once", false}, {"after the first answer", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeNatPmpGateway own;
    Queue q("portmap-again");
    auto m = std::make_unique<SystemPortMapper>(own.address(), portmap::NatPmpClient::Options{5.0, 9, 7200, 600});
    std::mutex mu;
    std::vector<std::pair<int, std::optional<PeerAddress>>> got;
    auto recordAs = [&](int which) {
      return [&, which](std::optional<PeerAddress> a) {
        std::lock_guard lock(mu);
        got.emplace_back(which, a);
      };
    };
    auto count = [&] {
      std::lock_guard lock(mu);
      return got.size();
    };
    if (c.waitForFirst) {
      q.sync([&] { m->map(5000, q, recordAs(1)); });
      ASSERT_TRUE(testing::waitFor([&] { return count() == 1; }, 2000ms));
      q.sync([&] { m->map(5000, q, recordAs(2)); });
    } else {
      q.sync([&] {
        m->map(5000, q, recordAs(1));
        m->map(5000, q, recordAs(2));
      });
    }
    ASSERT_TRUE(testing::waitFor([&] {
      std::lock_guard lock(mu);
      return !got.empty() && got.back().first == 2;
    }, 2000ms));
    // Its answers are all in: the deletion's answer and both of the second request's.
    ASSERT_TRUE(own.waitFor([](const auto& r) { return r.size() >= 5; }, 2000ms));
    std::this_thread::sleep_for(200ms);
    q.sync([&] { m.reset(); });
    std::lock_guard lock(mu);
    ASSERT_EQ(got.size(), c.waitForFirst ? 2u : 1u);
    EXPECT_EQ(got.back(), std::pair(2, PeerAddress::parse("203.0.113.7:5000")));
  }
}

TEST_F(PortMapping, UnmapBeforeAnyReplyCallsNothingAndDeletesOnce) {
  gateway.setBehaviour({0, {203, 0, 113, 7}, {}, true, 100000});
  make({5.0, 9, 7200, 600});
  map(5000);
  ASSERT_TRUE(gateway.waitFor([](const auto& r) { return r.size() >= 2; }, 2000ms));
  gateway.setBehaviour({0, {203, 0, 113, 7}, {}, false, 100000});
  queue.sync([&] { mapper->unmap(); });
  ASSERT_TRUE(gateway.waitFor([](const auto& r) {
    return std::ranges::any_of(r, [](const Request& q) { return q.isDeletion(); });
  }, 2000ms));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(snapshot().empty());
  EXPECT_EQ(gateway.count(&Request::isDeletion), 1u);
  queue.sync([&] { mapper.reset(); });
  EXPECT_EQ(gateway.count(&Request::isDeletion), 1u);
}

}  // namespace
}  // namespace qx
