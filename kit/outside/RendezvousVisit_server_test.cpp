// A controller's visit against the test rendezvous server over real web sockets: the service's
// refusals as the visit reports them, and the hello queued before the socket opened.
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "kit/outside/RendezvousHost.hpp"
#include "kit/outside/RendezvousVisit.hpp"
#include "kit/protocol/Hex.hpp"
#include "platform/dispatch/Queue.hpp"
#include "testing/Wait.hpp"
#include "testing/outside/RendezvousServer.hpp"

namespace qx {
namespace {

using testing::RendezvousServer;
using testing::waitFor;
using V = RendezvousVisit;
using namespace std::chrono_literals;

// Runs one visit from make to onClose and returns what onClose was given; an empty result is an
// end without a refusal. It blocks, so it must be called from outside the queue.
std::optional<V::Refusal> visitEnd(Queue& queue, const std::string& base, const std::string& id) {
  std::promise<std::optional<V::Refusal>> ended;
  std::shared_ptr<V> visit;
  queue.sync([&] {
    visit = V::make(*http::Url::parse(base), id, queue);
    // Set in the same queue task as make, so an end delivered on the queue cannot come before its
    // handler is there.
    visit->onClose = [&](std::optional<V::Refusal> r) { ended.set_value(r); };
  });
  auto future = ended.get_future();
  EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
  auto result = future.valid() ? future.get() : std::nullopt;
  // The visit is let go on its own queue, while the promise its handler refers to still exists.
  queue.sync([&] { visit.reset(); });
  return result;
}

TEST(RendezvousVisitServer, EachRefusalModeEndsTheVisitWithItsReason) {
  RendezvousServer server({});
  Queue queue("test.visit");
  const std::string id = "00112233445566778899aabbccddeeff";
  // Nobody registered under the id: the service closes with 4404.
  EXPECT_EQ(visitEnd(queue, server.baseUrl(), id), std::optional<V::Refusal>(V::Offline{}));
  struct Case {
    RendezvousServer::VisitScript script;
    V::Refusal expected;
  };
  // Each script is the texts to send and a close code. "busy" names no retryAfter and gets the
  // default of 60, "slow-down" carries its own 5, and 1011 without any text says nothing more than
  // Other.
  const std::vector<Case> cases = {
      {{{R"({"t":"busy"})"}, 1000}, V::Busy{60}},
      {{{R"({"t":"slow-down","retryAfter":5})"}, 0}, V::Busy{5}},
      {{{R"({"t":"offline"})"}, 1000}, V::Offline{}},
      {{{}, 1011}, V::Other{}},
  };
  for (const auto& c : cases) {
    // Must come before visitEnd, which connects at once.
    server.setVisitScript(c.script);
    EXPECT_EQ(visitEnd(queue, server.baseUrl(), id), std::optional<V::Refusal>(c.expected));
  }
}

TEST(RendezvousVisitServer, TheHelloQueuedBeforeTheSocketOpenedReachesTheHostFirst) {
  RendezvousServer server({});
  Queue queue("test.visit");
  const HostIdentity identity = HostIdentity::generate();
  // Guards both lists of messages: the handlers fill them on the queue while the test thread polls
  // them.
  std::mutex mutex;
  std::vector<std::pair<std::uint32_t, Bytes>> atHost;
  std::shared_ptr<RendezvousHost> host;
  queue.sync([&] {
    host = RendezvousHost::make(*http::Url::parse(server.baseUrl()), identity, queue);
    host->onMessage = [&](std::uint32_t mailbox, Bytes message) {
      std::lock_guard lock(mutex);
      atHost.emplace_back(mailbox, std::move(message));
    };
    host->start();
  });
  // A visit to an id that is not registered ends as Offline, so the host has to be known to the
  // service before the visitor connects.
  ASSERT_TRUE(waitFor([&] { return server.isRegistered(hexString(identity.hostID())); }, 5s));

  std::shared_ptr<V> visit;
  std::vector<Bytes> atVisitor;
  queue.sync([&] {
    visit = V::make(*http::Url::parse(server.baseUrl()), hexString(identity.hostID()), queue);
    visit->onMessage = [&](Bytes m) {
      std::lock_guard lock(mutex);
      atVisitor.push_back(std::move(m));
    };
    // Sent in the same queue task as make, before any event of the socket can be handled there.
    // Two messages show that the order is kept as well.
    visit->task()->sendBinary(Bytes{'h', 'e', 'l', 'l', 'o'});
    visit->task()->sendBinary(Bytes{'2'});
  });
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard lock(mutex);
    return atHost.size() == 2;
  }, 5s));
  std::uint32_t mailbox = 0;
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(atHost[0].second, (Bytes{'h', 'e', 'l', 'l', 'o'}));
    EXPECT_EQ(atHost[1].second, (Bytes{'2'}));
    // The host's answer has to name the mailbox the hello came in on.
    mailbox = atHost[0].first;
  }
  queue.sync([&] { host->send(mailbox, Bytes{'r'}); });
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard lock(mutex);
    return !atVisitor.empty();
  }, 5s));
  // Both objects are released on their queue, before the locals that their handlers hold by
  // reference go away.
  queue.sync([&] {
    visit.reset();
    host->stop();
    host.reset();
  });
}

}  // namespace
}  // namespace qx
