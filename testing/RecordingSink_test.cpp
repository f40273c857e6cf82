/*
 * Checks the recording sink on one thread for order, times and clipboard answers, then with four
 * writer threads for locking, the bounded wait and the hook.
 */
#include "testing/RecordingSink.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace qx::testing {
namespace {

TEST(RecordingSink, RecordsCallsInOrderWithTimes) {
  RecordingSink sink;
  const auto before = std::chrono::steady_clock::now();
  sink.move(1, 2);
  sink.apply(ButtonEvent{MouseButton::left, true});
  sink.setClipboard("x");
  EXPECT_EQ(sink.clipboardText(), "x");
  sink.setClipboardContent(std::nullopt);
  EXPECT_EQ(sink.clipboardText(), std::nullopt);
  const auto records = sink.records();
  // One move, one apply, one setClipboard and two clipboardText reads; setClipboardContent() adds
  // no record.
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[0].call, (RecordingSink::Call{RecordingSink::Move{1, 2}}));
  EXPECT_EQ(records[3].call, RecordingSink::Call{RecordingSink::ClipboardText{}});
  EXPECT_GE(records[0].at, before);
  // Equal times are allowed, as two calls can fall on the same clock tick.
  for (std::size_t i = 1; i < records.size(); ++i) EXPECT_GE(records[i].at, records[i - 1].at);
  EXPECT_EQ(sink.events(), (std::vector<InputEvent>{ButtonEvent{MouseButton::left, true}}));
  sink.clear();
  EXPECT_EQ(sink.count(), 0u);
}

TEST(RecordingSink, WaitsForCallsFromOtherThreadsWithinTheBound) {
  RecordingSink sink;
  std::atomic<int> hooked{0};
  sink.setHook([&](const RecordingSink::Call&) { ++hooked; });
  EXPECT_FALSE(sink.waitForCount(1, std::chrono::milliseconds(20)));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&sink] {
      for (int i = 0; i < 250; ++i) sink.scroll(0, i, ScrollPhase::changed);
    });
  }
  // Reads while the writers run.
  while (sink.count() < 1000) {
    const auto snapshot = sink.calls();
    ASSERT_LE(snapshot.size(), 1000u);
    // The short wait lets the loop take more snapshots while the four threads make their 250 calls
    // each.
    if (sink.waitForCount(1000, std::chrono::milliseconds(1))) break;
  }
  EXPECT_TRUE(sink.waitForCount(1000));
  // The join must precede the hook check: a call is counted before its hook runs, so 1000 records
  // do not yet mean 1000 hook runs.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(sink.count(), 1000u);
  EXPECT_EQ(hooked.load(), 1000);
}

}  // namespace
}  // namespace qx::testing
