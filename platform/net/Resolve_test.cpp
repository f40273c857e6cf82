/*
 * Checks that resolveAsync answers literals and a local name on the queue and not inline, and that
 * the queue can be destroyed with a lookup under way. The resolve helper turns the callback into a
 * blocking call.
 */
#include "platform/net/Resolve.hpp"

#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "platform/dispatch/Queue.hpp"

namespace qx::net {
namespace {

struct Answer {
  std::optional<ResolvedAddress> result;
  bool onQueue = false;
};

Answer resolve(Queue& queue, const std::string& host, std::uint16_t port) {
  std::promise<Answer> promise;
  // Still true if the callback runs inside resolveAsync, which then makes onQueue false. Both uses
  // are on the queue, so it needs no lock.
  bool inline_ = true;
  queue.sync([&] {
    resolveAsync(host, port, queue, [&](std::optional<ResolvedAddress> result) {
      promise.set_value(Answer{std::move(result), queue.isCurrent() && !inline_});
    });
    inline_ = false;
  });
  auto future = promise.get_future();
  // Ten seconds without an answer fails the test, but get still waits, as the callback refers to
  // this frame's locals.
  EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  return future.get();
}

TEST(ResolveAsync, LiteralsAndLocalNamesComeBackOnTheQueue) {
  Queue queue("resolve");
  struct Case {
    std::string host;
    std::vector<std::uint8_t> ip;
  };
  const std::vector<std::uint8_t> v6loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  for (const auto& c : {Case{"127.0.0.1", {127, 0, 0, 1}}, Case{"203.0.113.7", {203, 0, 113, 7}},
                        Case{"::1", v6loopback}, Case{"[::1]", v6loopback}}) {
    auto answer = resolve(queue, c.host, 3478);
    ASSERT_TRUE(answer.result) << c.host;
    EXPECT_EQ(answer.result->ip, c.ip) << c.host;
    EXPECT_EQ(answer.result->port, 3478);
    EXPECT_TRUE(answer.onQueue) << c.host;
  }
  // A name from the hosts file goes through the resolver thread.
  auto local = resolve(queue, "localhost", 80);
  ASSERT_TRUE(local.result);
  EXPECT_TRUE(local.onQueue);
  // The system decides whether localhost is IPv4 or IPv6 first.
  EXPECT_TRUE(local.result->ip.size() == 4 || local.result->ip.size() == 16);
}

// The queue may go while the resolver thread still works; its answer then goes nowhere.
TEST(ResolveAsync, QueueGoingFirstIsSafe) {
  // Repeated because the lookup and the queue's end race differently each time.
  for (int i = 0; i < 20; ++i) {
    Queue queue("resolve-gone");
    queue.sync([&] { resolveAsync("localhost", 80, queue, [](auto) {}); });
  }
}

}  // namespace
}  // namespace qx::net
