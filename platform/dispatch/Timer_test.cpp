/*
 * Tests after() and Timer, chiefly on a virtual clock that starts at 100.0, so firing times can be
 * compared as exact numbers. Nothing fires until advance() is called, and it returns only when the
 * due firings have run, so results can be checked straight away without polling. The last test
 * uses real time and therefore checks bounds instead of exact times.
 */
#include "platform/dispatch/Timer.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/Queue.hpp"
#include "testing/Wait.hpp"

namespace qx {
namespace {
using namespace std::chrono_literals;

// A queue on virtual time, and a record of the virtual times at which work ran.
class VirtualTime : public ::testing::Test {
 protected:
  // Declared before queue because members are initialised in order and the queue takes this clock.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(100.0);
  Queue queue{"qx.test.virtual", clock};
  std::mutex mutex;
  std::vector<double> fired;

  std::function<void()> record() {
    return [this] {
      EXPECT_TRUE(queue.isCurrent());
      std::lock_guard lock(mutex);
      // During a firing the virtual time stands at its deadline, so this records when the work was
      // due, not where the advance ends.
      fired.push_back(clock->now());
    };
  }
  std::vector<double> firings() {
    std::lock_guard lock(mutex);
    return fired;
  }
};

TEST_F(VirtualTime, AfterFiresOnlyWhenTheClockReachesItsDeadlineInDeadlineOrder) {
  std::vector<int> order;
  queue.after(2.0, [&] { order.push_back(2); });
  queue.after(0.5, [&] { order.push_back(1); });
  queue.after(2.0, [&] { order.push_back(3); });  // same deadline: posting order
  queue.after(5.0, [&] { order.push_back(4); });
  auto f = record();
  queue.after(2.0, f);

  clock->advance(0.49);
  // The vector is touched only on the queue, so it is read through sync as well.
  EXPECT_TRUE(queue.sync([&] { return order.empty(); }));
  clock->advance(0.01);
  EXPECT_EQ(queue.sync([&] { return order; }), (std::vector<int>{1}));
  // Goes from 100.5 to 103.5, past the three deadlines at 102.0 but short of the one at 105.0.
  clock->advance(3.0);
  EXPECT_EQ(queue.sync([&] { return order; }), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(firings(), (std::vector<double>{102.0}));  // ran at its deadline, not at 103.5
  EXPECT_DOUBLE_EQ(clock->now(), 103.5);
  // Ends exactly on 105.0; a deadline equal to the target counts as due.
  clock->advance(1.5);
  EXPECT_EQ(queue.sync([&] { return order; }), (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(VirtualTime, WorkScheduledDuringAnAdvanceTakesPartInIt) {
  // The outer work runs at 101.0 and schedules the inner for 102.0, which is still within the
  // advance under way.
  queue.after(1.0, [&] { queue.after(1.0, record()); });
  clock->advance(2.0);
  EXPECT_EQ(firings(), (std::vector<double>{102.0}));
}

TEST_F(VirtualTime, TimerFiresAtEachDeadlineExactlyOnce) {
  Timer timer(queue, 0.5, 0.5, 0.1, record());
  timer.start();
  clock->advance(0.499);
  EXPECT_TRUE(firings().empty());
  clock->advance(0.001);
  EXPECT_EQ(firings().size(), 1u);
  // From 100.5 to 102.5 there are four more firings, each armed by the one before it during this
  // same call. Halves are exact in binary, so the doubles can be compared with ==.
  clock->advance(2.0);
  EXPECT_EQ(firings(), (std::vector<double>{100.5, 101.0, 101.5, 102.0, 102.5}));
}

TEST_F(VirtualTime, FirstDeadlineNowFiresOnTheNextAdvance) {
  Timer timer(queue, 0.0, 0.1, 0.02, record());
  timer.start();
  // A zero advance still fires what is due at the present time. The repeat is set for 100.1,
  // beyond the target, so there is just one firing.
  clock->advance(0.0);
  EXPECT_EQ(firings(), (std::vector<double>{100.0}));
}

TEST_F(VirtualTime, LateFiringResumesFromNowWithoutABurst) {
  Timer timer(queue, 1.0, 1.0, 0.0, record());
  timer.start();
  clock->advance(1.0);
  // The process was away for ten intervals.
  clock->set(111.0);
  // The pending deadline is 102.0 but the time is 111.0. Being 9 late exceeds the interval of 1,
  // so the next deadline is 111.0 + 1.0 and not 103.0.
  clock->advance(0.0);
  clock->advance(1.0);
  EXPECT_EQ(firings(), (std::vector<double>{101.0, 111.0, 112.0}));
}

TEST_F(VirtualTime, NothingFiresAfterCancel) {
  std::atomic<int> count{0};
  Timer timer(queue, 1.0, 1.0, 0.0, [&] { ++count; });
  timer.start();
  // Fires at 101.0, 102.0 and 103.0, leaving 104.0 pending for cancel() to withdraw.
  clock->advance(3.0);
  EXPECT_EQ(count.load(), 3);
  timer.cancel();
  timer.cancel();  // idempotent
  clock->advance(10.0);
  EXPECT_EQ(count.load(), 3);
}

TEST_F(VirtualTime, CancelFromItsOwnHandlerStopsTheNextFiring) {
  std::atomic<int> count{0};
  std::unique_ptr<Timer> timer;
  timer = std::make_unique<Timer>(queue, 1.0, 1.0, 0.0, [&] {
    // The handler runs before the timer arms its next wait. Cancelling here changes the
    // generation, so the arm() that follows finds its own out of date and does nothing.
    if (++count == 2) timer->cancel();
  });
  timer->start();
  clock->advance(10.0);
  EXPECT_EQ(count.load(), 2);
}

TEST_F(VirtualTime, RestartReplacesTheOldScheduleWhetherCancelledOrNot) {
  Timer timer(queue, 1.0, 1.0, 0.0, record());
  timer.start();
  clock->advance(0.5);
  timer.cancel();
  timer.start();  // new schedule from 100.5; the old 101.0 deadline must not fire
  // Reaches 101.1, past the old deadline of 101.0 and before the new one at 101.5.
  clock->advance(0.6);
  EXPECT_TRUE(firings().empty());
  clock->advance(0.4);
  EXPECT_EQ(firings(), (std::vector<double>{101.5}));

  timer.start();  // restart while running: one schedule, not two
  // The restart at 101.5 replaces a wait for 102.5 with another for the same time; were both
  // alive, each time would be recorded twice.
  clock->advance(2.0);
  EXPECT_EQ(firings(), (std::vector<double>{101.5, 102.5, 103.5}));
}

TEST_F(VirtualTime, DestroyedTimerNeverFires) {
  std::atomic<int> count{0};
  {
    Timer timer(queue, 1.0, 1.0, 0.0, [&] { ++count; });
    timer.start();
    clock->advance(1.0);
  }
  // The destructor withdrew the wait for 102.0, so this passes it with nothing to run.
  clock->advance(5.0);
  EXPECT_EQ(count.load(), 1);
}

TEST_F(VirtualTime, RestartFromItsOwnHandlerKeepsOneSchedule) {
  std::atomic<int> count{0};
  std::unique_ptr<Timer> timer;
  timer = std::make_unique<Timer>(queue, 1.0, 1.0, 0.0, [&] {
    // start() arms 102.0 under a new generation; the firing still in progress then fails to arm
    // its own repeat, which leaves firings at 101.0, 102.0 and 103.0.
    if (++count == 1) timer->start();  // next firing one interval after this one
  });
  timer->start();
  clock->advance(3.0);
  EXPECT_EQ(count.load(), 3);
}

TEST(RealTimeTimer, OneMillisecondIntervalRepeatsWithoutCatchUpAfterAStall) {
  Queue queue("qx.test.pace");
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> times;
  Timer timer(queue, 0.001, 0.001, 0.0002, [&] {
    std::lock_guard lock(mutex);
    times.push_back(std::chrono::steady_clock::now());
  });
  auto count = [&] {
    std::lock_guard lock(mutex);
    return times.size();
  };
  timer.start();
  // The interval repeats at all (generous: 20 firings of 1 ms within 5 s).
  ASSERT_TRUE(testing::waitFor([&] { return count() >= 20; }, 5s));

  // Stall the queue for 100 intervals; the timer must not then fire them back to back.
  const auto stallEnd = queue.sync([] {
    std::this_thread::sleep_for(100ms);
    return std::chrono::steady_clock::now();
  });
  // Leaves room for about 30 intervals after the stall.
  std::this_thread::sleep_for(30ms);
  timer.cancel();
  const auto stoppedAt = std::chrono::steady_clock::now();
  // cancel() posted its work from this thread, so once this returns no handler is still adding to
  // times.
  queue.sync([] {});
  std::lock_guard lock(mutex);
  const auto burst = std::count_if(times.begin(), times.end(), [&](auto t) {
    return t >= stallEnd && t < stallEnd + 5ms;
  });
  // At 1 ms apart about five firings fit into these 5 ms, while catching up could put about 100
  // there; 15 leaves slack for jitter.
  EXPECT_LE(burst, 15) << "missed firings were caught up";
  // Without catch-up at most one firing per interval, plus one right after the stall.
  const auto after = std::count_if(times.begin(), times.end(), [&](auto t) { return t >= stallEnd; });
  const auto windowMs = std::chrono::duration_cast<std::chrono::milliseconds>(stoppedAt - stallEnd).count();
  // windowMs is rounded down, so 30.9 ms counts as 30; the extra 3 covers that and the firing
  // right after the stall.
  EXPECT_LE(after, windowMs + 3);
  EXPECT_GE(after, 1);
}
}  // namespace
}  // namespace qx
