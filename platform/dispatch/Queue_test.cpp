#include "platform/dispatch/Queue.hpp"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/Wait.hpp"

namespace qx {
namespace {
using namespace std::chrono_literals;

TEST(Queue, SyncRunsInlineOnItsOwnQueueAndReturnsTheResult) {
  Queue queue("qx.test.sync");
  EXPECT_FALSE(queue.isCurrent());
  // A nested sync would deadlock if it posted and waited.
  const int result = queue.sync([&] {
    EXPECT_TRUE(queue.isCurrent());
    return queue.sync([&] { return queue.isCurrent() ? 42 : -1; });
  });
  EXPECT_EQ(result, 42);

  std::atomic<bool> nested{false};
  queue.async([&] { nested = queue.sync([] { return true; }); });
  EXPECT_TRUE(testing::waitFor([&] { return nested.load(); }));
}

TEST(Queue, SyncGivesTheHandlersExceptionToTheCaller) {
  Queue queue("qx.test.throw");
  EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("refused"); }), std::runtime_error);
  // The queue still works afterwards.
  EXPECT_EQ(queue.sync([] { return 7; }), 7);
}

TEST(Queue, RunsWorkOneAtATimeInPostingOrder) {
  Queue queue("qx.test.order");
  std::vector<int> seen;
  std::atomic<int> running{0};
  bool overlapped = false;
  constexpr int count = 2000;
  // Two posting threads: each one's items keep their order, and nothing overlaps.
  std::vector<int> fromA, fromB;
  auto poster = [&](int base) {
    for (int i = 0; i < count; ++i) {
      queue.async([&, i, base] {
        if (running.fetch_add(1) != 0) overlapped = true;
        seen.push_back(base + i);
        running.fetch_sub(1);
      });
    }
  };
  std::thread a(poster, 0), b(poster, 100000);
  a.join();
  b.join();
  queue.sync([] {});
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(seen.size(), 2u * count);
  for (int v : seen) (v < 100000 ? fromA : fromB).push_back(v);
  for (int i = 0; i < count; ++i) {
    ASSERT_EQ(fromA[i], i);
    ASSERT_EQ(fromB[i], 100000 + i);
  }
}

TEST(Queue, WorkPostedByAHandlerRunsBeforeWorkPostedAfterThatHandlerAnswered) {
  // A caller that learns, through sync, what a handler did may rely on the handler's own posts
  // running before anything it posts next.
  Queue queue("qx.test.handoff");
  std::vector<int> seen;
  int misordered = 0;
  for (int round = 0; round < 2000; ++round) {
    seen.clear();
    queue.sync([&] {
      queue.async([&] { seen.push_back(1); });
      return 0;
    });
    queue.async([&] { seen.push_back(2); });
    queue.sync([] {});
    if (seen != std::vector<int>{1, 2}) ++misordered;
  }
  EXPECT_EQ(misordered, 0);
}

TEST(Queue, ThreadIsNamedFromTheFirstFifteenCharactersOfTheLabel) {
  Queue queue("qx.service.very-long-label");
  const std::string name = queue.sync([] {
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    return std::string(buffer);
  });
  EXPECT_EQ(name, "qx.service.very");
}

TEST(Queue, DestructionDropsWorkNotYetRun) {
  std::atomic<int> ran{0};
  {
    Queue queue("qx.test.drop");
    std::atomic<bool> started{false};
    queue.async([&] {
      started = true;
      std::this_thread::sleep_for(50ms);
      ++ran;
    });
    for (int i = 0; i < 100; ++i) queue.async([&] { ran += 100; });
    ASSERT_TRUE(testing::waitFor([&] { return started.load(); }));
  }
  // The running item finishes; the queued ones never start.
  EXPECT_EQ(ran.load(), 1);
}

TEST(Queue, CanBeDestroyedFromItsOwnThread) {
  auto queue = std::make_unique<Queue>("qx.test.self");
  Queue* raw = queue.get();
  std::atomic<bool> posted{false};
  std::atomic<bool> done{false};
  // The owner lets go only once async() has returned, as a service released on its own
  // queue would.
  raw->async([&, q = std::move(queue)]() mutable {
    testing::waitFor([&] { return posted.load(); });
    q.reset();  // joining here would deadlock
    done = true;
  });
  posted = true;
  EXPECT_TRUE(testing::waitFor([&] { return done.load(); }));
}

}  // namespace
}  // namespace qx
