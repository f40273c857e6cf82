#include "kit/service/EventStream.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace qx {
namespace {

TEST(EventStream, KeepsEveryValueOrOnlyTheNewestUnread) {
  EventStream<int> all;
  EventStream<int> newest(StreamPolicy::newestOnly);
  for (int i = 1; i <= 3; ++i) {
    all.push(i);
    newest.push(i);
  }
  EXPECT_EQ(all.pending(), 3u);
  EXPECT_EQ(newest.pending(), 1u);
  EXPECT_EQ(newest.poll(), 3);
  EXPECT_EQ(newest.poll(), std::nullopt);
  newest.push(4);
  EXPECT_EQ(newest.next(), 4);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(all.poll(), i);
}

TEST(EventStream, FinishingWakesAWaitingReaderAndEndsTheStream) {
  EventStream<int> newest(StreamPolicy::newestOnly);
  newest.push(1);
  std::thread finisher([&] { newest.finish(); });
  finisher.join();
  EXPECT_EQ(newest.next(), 1);  // an unread value stays readable
  EXPECT_EQ(newest.next(), std::nullopt);
  newest.push(2);
  EXPECT_EQ(newest.poll(), std::nullopt);
  EXPECT_TRUE(newest.finished());
}

}  // namespace
}  // namespace qx
