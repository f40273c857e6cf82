#include "kit/media/Ladder.hpp"

#include <gtest/gtest.h>

namespace qx {
namespace {

TEST(Ladder, RungsByBitrate) {
  struct Case {
    std::int64_t bitrate;
    int fps;
    Ladder expected;
  } cases[] = {
      {12'000'000, 60, {12'000'000, 60, 1.0}},
      {2'000'000, 60, {2'000'000, 60, 1.0}},
      {1'999'999, 60, {1'999'999, 30, 1.0}},
      {1'000'000, 60, {1'000'000, 30, 1.0}},
      {999'999, 60, {999'999, 30, 0.5}},
      {1'500'000, 24, {1'500'000, 24, 1.0}},
      {300'000, 15, {300'000, 15, 0.5}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Ladder::forBitrate(c.bitrate, c.fps), c.expected) << c.bitrate << " at " << c.fps;
  }
  EXPECT_EQ(Ladder(), Ladder(12'000'000, 60, 1.0));
}

}  // namespace
}  // namespace qx
