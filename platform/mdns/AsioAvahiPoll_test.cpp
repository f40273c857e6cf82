/*
 * Drives the poll's function table as Avahi would, with a real pipe for watches and short timers
 * for timeouts. Each test creates and frees objects on the queue through sync, acts from its own
 * thread, then waits for a count. The short sleeps that follow give an unwanted extra callback
 * time to show up. Record and Fired are the userdata that the two callbacks fill in, and they must
 * outlive the watch or timeout that points at them.
 */
#include "platform/mdns/AsioAvahiPoll.hpp"

#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "platform/dispatch/Queue.hpp"
#include "testing/Wait.hpp"

namespace qx::mdns {
namespace {

using namespace std::chrono_literals;

// An absolute wall-clock time, ms from now, as Avahi passes it. With 995,000 us on the clock,
// inMs(10) gives 1,005,000, carried over to one more second and 5,000 us.
timeval inMs(int ms) {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  tv.tv_usec += ms * 1000;
  tv.tv_sec += tv.tv_usec / 1'000'000;
  tv.tv_usec %= 1'000'000;
  return tv;
}

// What one watch saw, touched only on the queue.
struct Record {
  std::vector<AvahiWatchEvent> events;
  int fd = -1;
  // 0 leaves the data in the pipe, so the descriptor stays readable.
  int readEach = 0;  // bytes to read per callback (0: none)
  bool freeInCallback = false;
  const AvahiPoll* api = nullptr;
};

// Also checks that watch_get_events agrees with the event passed in, which holds only during the
// callback. The free comes last, since w must not be used after it.
void onWatch(AvahiWatch* w, int fd, AvahiWatchEvent event, void* userdata) {
  auto* r = static_cast<Record*>(userdata);
  r->events.push_back(event);
  EXPECT_EQ(fd, r->fd);
  EXPECT_EQ(r->api->watch_get_events(w), event);
  if (r->readEach > 0) {
    char buffer[16];
    ASSERT_EQ(::read(fd, buffer, static_cast<std::size_t>(r->readEach)), r->readEach);
  }
  if (r->freeInCallback) r->api->watch_free(w);
}

class PollTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe(ends_), 0);
    poll_ = queue_.sync([&] { return std::make_unique<AsioAvahiPoll>(queue_); });
  }
  // The poll goes first, on its queue, so no watch still refers to the pipe ends when they are
  // closed.
  void TearDown() override {
    queue_.sync([&] { poll_.reset(); });
    ::close(ends_[0]);
    ::close(ends_[1]);
  }
  // Reads on the queue, where onWatch writes, so the vector needs no lock.
  std::size_t eventCount(const Record& r) {
    return queue_.sync([&] { return r.events.size(); });
  }

  int ends_[2] = {-1, -1};
  Queue queue_{"avahi-poll"};
  std::unique_ptr<AsioAvahiPoll> poll_;
};

TEST_F(PollTest, AWatchRepeatsWhileTheDescriptorStaysReadable) {
  // Avahi reads less than is waiting: the watch must call again without a new edge.
  Record r{.events = {}, .fd = ends_[0], .readEach = 1, .freeInCallback = false, .api = poll_->api()};
  // The watch exists before anything is written: its first posted dispatch normally finds nothing
  // and the write then supplies the edge.
  AvahiWatch* w = queue_.sync([&] { return poll_->api()->watch_new(poll_->api(), ends_[0], AVAHI_WATCH_IN, onWatch, &r); });
  ASSERT_EQ(::write(ends_[1], "abc", 3), 3);
  // One edge, three callbacks: each reads one byte of "abc", and the poll after the first and
  // second still finds data.
  ASSERT_TRUE(qx::testing::waitFor([&] { return eventCount(r) == 3; }, 2s));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(eventCount(r), 3u);  // drained: no more calls
  queue_.sync([&] {
    for (auto e : r.events) EXPECT_EQ(e, AVAHI_WATCH_IN);
  });

  // Not interested in reading any more: data waits, no calls.
  queue_.sync([&] { poll_->api()->watch_update(w, static_cast<AvahiWatchEvent>(0)); });
  ASSERT_EQ(::write(ends_[1], "d", 1), 1);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(eventCount(r), 3u);
  // Interested again: the waiting byte is reported at once.
  queue_.sync([&] { poll_->api()->watch_update(w, AVAHI_WATCH_IN); });
  ASSERT_TRUE(qx::testing::waitFor([&] { return eventCount(r) == 4; }, 2s));
  queue_.sync([&] { poll_->api()->watch_free(w); });
}

TEST_F(PollTest, AWatchFreedInItsCallbackIsNeverCalledAgain) {
  Record r{.events = {}, .fd = ends_[0], .readEach = 0, .freeInCallback = true, .api = poll_->api()};
  // The byte stays unread, so without the alive check after the callback dispatch would find the
  // pipe readable and call again.
  queue_.sync([&] { poll_->api()->watch_new(poll_->api(), ends_[0], AVAHI_WATCH_IN, onWatch, &r); });
  ASSERT_EQ(::write(ends_[1], "x", 1), 1);  // never read: stays readable
  ASSERT_TRUE(qx::testing::waitFor([&] { return eventCount(r) == 1; }, 2s));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(eventCount(r), 1u);
  // The descriptor belongs to the caller still.
  char byte;
  EXPECT_EQ(::read(ends_[0], &byte, 1), 1);
}

TEST_F(PollTest, AWritableDescriptorIsReported) {
  Record r{.events = {}, .fd = ends_[1], .readEach = 0, .freeInCallback = true, .api = poll_->api()};
  // The write end of an empty pipe is writable from the start, so the first posted dispatch can
  // report it. The watch frees itself, or it would go on repeating.
  queue_.sync([&] { poll_->api()->watch_new(poll_->api(), ends_[1], AVAHI_WATCH_OUT, onWatch, &r); });
  ASSERT_TRUE(qx::testing::waitFor([&] { return eventCount(r) == 1; }, 2s));
  queue_.sync([&] { EXPECT_EQ(r.events[0], AVAHI_WATCH_OUT); });
}

struct Fired {
  // Atomic because the test's thread reads it directly while the queue increments it.
  std::atomic<int> count{0};
  const AvahiPoll* api = nullptr;
  bool freeInCallback = false;
  bool rearm = false;
};

// rearm is tried before freeInCallback and clears itself, so with both set the first call arms
// again in 10 ms and the second frees the timeout.
void onTimeout(AvahiTimeout* t, void* userdata) {
  auto* f = static_cast<Fired*>(userdata);
  ++f->count;
  if (f->rearm) {
    f->rearm = false;
    const timeval tv = inMs(10);
    f->api->timeout_update(t, &tv);
  } else if (f->freeInCallback) {
    f->api->timeout_free(t);
  }
}

TEST_F(PollTest, TimeoutsFireDisableRearmAndFreeThemselves) {
  const AvahiPoll* api = poll_->api();
  Fired once{.count = {}, .api = api, .freeInCallback = true, .rearm = true};  // fires twice, then frees
  Fired disabled{.count = {}, .api = api, .freeInCallback = false, .rearm = false};
  Fired past{.count = {}, .api = api, .freeInCallback = true, .rearm = false};
  AvahiTimeout* off = nullptr;
  queue_.sync([&] {
    const timeval soon = inMs(20);
    api->timeout_new(api, &soon, onTimeout, &once);
    off = api->timeout_new(api, &soon, onTimeout, &disabled);
    // Disabled in the same queue turn that created it, before its timer handler can run.
    api->timeout_update(off, nullptr);
    // One second back: the computed delay is about -1,000,000 us and is raised to 0.
    const timeval before = inMs(-1000);
    api->timeout_new(api, &before, onTimeout, &past);  // already due: fires at once
  });
  ASSERT_TRUE(qx::testing::waitFor([&] { return once.count == 2 && past.count == 1; }, 2s));
  // Longer than the 20 ms of the disabled timeout, which would have fired by now had the update
  // not stopped it.
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(once.count, 2);
  EXPECT_EQ(disabled.count, 0);
  // A null time at creation is a disabled timeout too; freeing it is quiet.
  queue_.sync([&] {
    api->timeout_free(off);
    AvahiTimeout* idle = api->timeout_new(api, nullptr, onTimeout, &disabled);
    api->timeout_free(idle);
  });
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(disabled.count, 0);
}

TEST_F(PollTest, DestroyingThePollStopsWhatAvahiLeftBehind) {
  const AvahiPoll* api = poll_->api();
  Fired late{.count = {}, .api = api, .freeInCallback = false, .rearm = false};
  Record r{.events = {}, .fd = ends_[0], .readEach = 0, .freeInCallback = false, .api = api};
  queue_.sync([&] {
    const timeval soon = inMs(30);
    api->timeout_new(api, &soon, onTimeout, &late);
    api->watch_new(api, ends_[0], AVAHI_WATCH_IN, onWatch, &r);
    // Destroyed in the turn that made the watch, so the watch's first dispatch is still queued and
    // must find alive false.
    poll_.reset();
  });
  ASSERT_EQ(::write(ends_[1], "x", 1), 1);
  // Outlasts the 30 ms timer; the byte written above would likewise have woken a live watch.
  std::this_thread::sleep_for(80ms);
  EXPECT_EQ(late.count, 0);
  EXPECT_EQ(eventCount(r), 0u);
}

}  // namespace
}  // namespace qx::mdns
