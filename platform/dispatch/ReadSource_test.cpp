/*
 * Runs a ReadSource against a real socket pair: the test sends on fds[1] from its own thread, and
 * the source reads fds[0] on the queue into a list guarded by a mutex. Handlers run
 * asynchronously, so results are polled with waitFor. Each test's cancel handler closes fds[0],
 * which leaves only the other end for TearDown.
 */
#include "platform/dispatch/ReadSource.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/Queue.hpp"
#include "testing/Wait.hpp"

namespace qx {
namespace {
using namespace std::chrono_literals;

// A connected packet socket pair: messages keep their boundaries, and a closed end shows
// as end-of-file at the other.
class SocketPair : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
  }
  void TearDown() override {
    if (fds[1] >= 0) ::close(fds[1]);
  }
  void send(const std::string& text) { ASSERT_EQ(::send(fds[1], text.data(), text.size(), 0), ssize_t(text.size())); }

  // Reads until EAGAIN, as an edge-triggered source requires.
  void drain() {
    std::array<char, 256> buffer;
    for (;;) {
      const ssize_t n = ::recv(fds[0], buffer.data(), buffer.size(), 0);
      if (n < 0) break;
      std::lock_guard lock(mutex);
      // One recv takes one packet, so each entry corresponds to one send().
      received.emplace_back(buffer.data(), size_t(n));
    }
  }
  std::vector<std::string> messages() {
    std::lock_guard lock(mutex);
    return received;
  }

  int fds[2] = {-1, -1};
  Queue queue{"qx.test.read"};
  std::mutex mutex;
  std::vector<std::string> received;
};

TEST_F(SocketPair, ReportsDataWaitingBeforeStartAndEachLaterArrival) {
  std::atomic<int> calls{0};
  ReadSource source(queue, fds[0], [&] {
    EXPECT_TRUE(queue.isCurrent());
    ++calls;
    drain();
  }, [&] { ::close(fds[0]); });
  send("one");
  send("two");
  // Both messages are already waiting, so this passes only if readiness from before the watch is
  // reported too.
  source.start();
  ASSERT_TRUE(testing::waitFor([&] { return messages().size() == 2; }));
  // With two messages already in, round i expects 3 + i: 3 after m0 and 52 after m49.
  for (int i = 0; i < 50; ++i) {
    send("m" + std::to_string(i));
    // Each arrival after a full drain is reported again.
    ASSERT_TRUE(testing::waitFor([&] { return messages().size() == size_t(3 + i); })) << i;
  }
  EXPECT_EQ(messages().front(), "one");
  EXPECT_EQ(messages().back(), "m49");
  // One call may drain both early messages, but each later one is awaited before the next is sent,
  // so the least is 1 + 50.
  EXPECT_GE(calls.load(), 51);
}

TEST_F(SocketPair, CancelRunsTheCancelHandlerOnceWhichClosesTheDescriptor) {
  std::atomic<int> cancels{0};
  std::atomic<int> reads{0};
  ReadSource source(queue, fds[0], [&] {
    ++reads;
    drain();
  }, [&] {
    EXPECT_TRUE(queue.isCurrent());
    ++cancels;
    ::close(fds[0]);
  });
  source.start();
  send("before");
  ASSERT_TRUE(testing::waitFor([&] { return messages().size() == 1; }));
  source.cancel();
  // The second call finds the flag already set and must not post another finish().
  source.cancel();
  ASSERT_TRUE(testing::waitFor([&] { return cancels.load() == 1; }));

  // The other end now sees end-of-file, so the descriptor really was closed.
  char byte;
  ssize_t n = -1;
  ASSERT_TRUE(testing::waitFor([&] {
    // The socket is non-blocking, so this gives -1 while the other end is open and 0 once it is
    // closed.
    n = ::recv(fds[1], &byte, 1, 0);
    return n == 0;
  }));
  // An empty sync waits behind everything already posted, so a second cancel handler would have
  // been counted by now.
  queue.sync([] {});
  EXPECT_EQ(cancels.load(), 1);
  EXPECT_EQ(reads.load(), 1);
}

TEST_F(SocketPair, DestroyingTheSourceCancelsIt) {
  std::atomic<int> cancels{0};
  {
    ReadSource source(queue, fds[0], [&] { drain(); }, [&] {
      ++cancels;
      ::close(fds[0]);
    });
    // Leaving the scope right after this may cancel before the posted begin() has run; the cancel
    // handler must run either way.
    source.start();
  }
  EXPECT_TRUE(testing::waitFor([&] { return cancels.load() == 1; }));
}

TEST_F(SocketPair, CancelBeforeStartNeverWatches) {
  std::atomic<int> reads{0};
  std::atomic<int> cancels{0};
  ReadSource source(queue, fds[0], [&] { ++reads; }, [&] {
    ++cancels;
    ::close(fds[0]);
  });
  // Data is waiting, so a watch started by mistake would have something to report.
  send("ignored");
  source.cancel();
  source.start();
  ASSERT_TRUE(testing::waitFor([&] { return cancels.load() == 1; }));
  queue.sync([] {});
  EXPECT_EQ(reads.load(), 0);
}
}  // namespace
}  // namespace qx
