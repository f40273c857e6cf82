/*
 * Drives the replay window through fixed sequences and random walks. Both tests call check before
 * accept for every counter and expect the same answer from each; the fixed ones also compare whole
 * windows to show that refusals leave no trace.
 */
#include "kit/security/ReplayWindow.hpp"

#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

namespace qx {
namespace {

constexpr std::uint64_t maxCounter = std::numeric_limits<std::uint64_t>::max();

struct Step {
  std::uint64_t counter;
  bool accepted;
};

TEST(ReplayWindow, Sequences) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  // In the ring case 476 and 1500 share word 7, bit 28, because they are 1024 apart. Moving from
  // 1000 to 1501 must clear that bit, or 1500 would look already seen. 478 is 1023 behind 1501 and
  // still fits; 477 is 1024 behind and does not.
  const Case cases[] = {
      {"zero is never accepted", {{0, false}, {1, true}, {0, false}}},
      {"first counter at highest 0", {{1, true}, {1, false}}},
      {"reordered 5, 3, 4 once each", {{5, true}, {3, true}, {4, true}, {3, false}, {5, false}, {4, false}}},
      {"1023 behind accepted, 1024 refused", {{2000, true}, {977, true}, {977, false}, {976, false}}},
      {"a jump of 1024 clears everything",
       {{10, true}, {11, true}, {1035, true}, {1034, true}, {1034, false}, {12, true}, {11, false},
        {1035, false}}},
      {"a jump of 1023 keeps what is still in range",
       {{10, true}, {11, true}, {1034, true}, {11, false}, {12, true}, {10, false}}},
      {"a small jump across the ring clears the positions it passes",
       {{476, true}, {1000, true}, {1501, true}, {1500, true}, {1500, false}, {1000, false}, {478, true},
        {477, false}}},
      {"the largest counter", {{maxCounter, true}, {maxCounter, false}, {maxCounter - 1023, true},
                               {maxCounter - 1024, false}, {1, false}}},
      {"the largest counter after a small one", {{3, true}, {maxCounter, true}, {3, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ReplayWindow w;
    for (const auto& s : c.steps) {
      SCOPED_TRACE(s.counter);
      const ReplayWindow before = w;
      EXPECT_EQ(w.check(s.counter), s.accepted);
      EXPECT_EQ(w, before);  // the pre-check changes nothing
      EXPECT_EQ(w.accept(s.counter), s.accepted);
      if (!s.accepted) {
        EXPECT_EQ(w, before);
      }
    }
  }
}

// Against a plain set of accepted counters, over random walks with small and large steps.
TEST(ReplayWindow, MatchesASetOfSeenCounters) {
  // A fixed seed gives the same walks on every run.
  std::mt19937_64 random(7);
  for (int walk = 0; walk < 50; ++walk) {
    ReplayWindow w;
    std::set<std::uint64_t> seen;
    std::uint64_t highest = 0;
    for (int i = 0; i < 2000; ++i) {
      std::uint64_t c;
      // The steps are 1 to 3 ahead, 0 to 1499 ahead, up to 1099 back, and 900 to 1199 ahead, so
      // repeats, counter 0, stale counters and jumps on both sides of 1024 can occur.
      switch (random() % 4) {
        case 0: c = highest + 1 + random() % 3; break;
        case 1: c = highest + random() % 1500; break;
        case 2: c = highest > 1100 ? highest - random() % 1100 : random() % 1100; break;
        default: c = highest + 900 + random() % 300; break;
      }
      // seen is never pruned; the distance test refuses old counters that were never taken.
      const bool expected = c != 0 && !seen.count(c) && (c > highest || highest - c < 1024);
      ASSERT_EQ(w.check(c), expected) << c;
      ASSERT_EQ(w.accept(c), expected) << c;
      if (expected) {
        seen.insert(c);
        if (c > highest) highest = c;
      }
      ASSERT_EQ(w.highest, highest);
    }
  }
}

}  // namespace
}  // namespace qx
