#include "kit/media/RateController.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace qx {
namespace {

struct Step {
  std::uint32_t received;
  std::uint32_t missing;
  std::uint16_t queueMs;
  double now;
  std::int64_t target;
};

struct Scenario {
  const char* name;
  std::int64_t start;
  std::int64_t minRate;
  std::int64_t maxRate;
  std::vector<Step> steps;
};

TEST(RateController, FollowsTheControlLaw) {
  const Scenario scenarios[] = {
      {"first report only sets the baseline", 10'000'000, 300'000, 40'000'000,
       {{5000, 4000, 500, 0, 10'000'000}}},
      {"20% loss cuts, hold-off, then cuts again", 10'000'000, 300'000, 40'000'000,
       {{0, 0, 5, 0, 10'000'000}, {80, 20, 5, 1.0, 8'000'000}, {160, 40, 5, 1.2, 8'000'000},
        {240, 60, 5, 1.4, 6'400'000}}},
      {"30% loss cuts harder", 10'000'000, 300'000, 40'000'000, {{0, 0, 5, 0, 10'000'000}, {70, 30, 5, 1.0, 6'000'000}}},
      {"a cut stops at the floor", 350'000, 300'000, 40'000'000, {{0, 0, 5, 0, 350'000}, {80, 20, 5, 1.0, 300'000}}},
      {"raise only a second after a cut, then on every clean report", 1'250'000, 300'000, 40'000'000,
       {{0, 0, 5, 0, 1'250'000}, {80, 20, 5, 1.0, 1'000'000}, {180, 20, 5, 1.9, 1'000'000},
        {280, 20, 5, 2.1, 1'100'000}, {380, 20, 5, 2.2, 1'205'000}}},
      {"a raise stops at the ceiling", 39'900'000, 300'000, 40'000'000,
       {{0, 0, 5, 0, 39'900'000}, {100, 0, 5, 1.0, 40'000'000}, {200, 0, 5, 2.0, 40'000'000}}},
      {"queueing delay 61 ms is congestion", 10'000'000, 300'000, 40'000'000,
       {{0, 0, 5, 0, 10'000'000}, {100, 0, 61, 1.0, 8'000'000}}},
      {"60 ms neither cuts nor raises", 10'000'000, 300'000, 40'000'000,
       {{0, 0, 5, 0, 10'000'000}, {100, 0, 60, 1.0, 10'000'000}}},
      {"19 ms raises, 20 ms does not", 10'000'000, 300'000, 40'000'000,
       {{0, 0, 5, 0, 10'000'000}, {100, 0, 20, 1.0, 10'000'000}, {200, 0, 19, 2.0, 10'550'000}}},
      {"loss of exactly 0.1 neither cuts nor raises", 10'000'000, 300'000, 40'000'000,
       {{0, 0, 5, 0, 10'000'000}, {90, 10, 5, 1.0, 10'000'000}}},
      {"loss just under 0.02 raises", 10'000'000, 300'000, 40'000'000,
       {{0, 0, 5, 0, 10'000'000}, {4901, 99, 5, 1.0, 10'550'000}}},
      {"nothing new and a short queue changes nothing", 10'000'000, 300'000, 40'000'000,
       {{50, 5, 5, 0, 10'000'000}, {50, 5, 60, 1.0, 10'000'000}, {50, 5, 0, 2.0, 10'000'000}}},
      {"nothing new and a long queue cuts", 10'000'000, 300'000, 40'000'000,
       {{50, 5, 5, 0, 10'000'000}, {50, 5, 61, 1.0, 8'000'000}}},
      {"counters wrapping around 2^32 read as small steps", 10'000'000, 300'000, 40'000'000,
       {{0xFFFFFFF0u, 0xFFFFFFFFu, 5, 0, 10'000'000}, {0x10, 0xFFFFFFFFu, 5, 1.0, 10'550'000},
        {0x30, 0x5, 5, 2.0, 8'440'000}}},
      {"a received counter going back reads as a huge clean step", 10'000'000, 300'000, 40'000'000,
       {{1000, 0, 5, 0, 10'000'000}, {900, 0, 5, 1.0, 10'550'000}}},
      {"a missing counter going back reads as heavy loss", 10'000'000, 300'000, 40'000'000,
       {{1000, 10, 5, 0, 10'000'000}, {1100, 5, 5, 1.0, 6'000'000}}},
  };
  for (const Scenario& s : scenarios) {
    RateController rc(s.start, s.minRate, s.maxRate);
    int i = 0;
    for (const Step& step : s.steps) {
      const ReceiverReport report{step.received, step.missing, step.queueMs};
      EXPECT_EQ(rc.update(report, step.now), step.target) << s.name << ", step " << i;
      EXPECT_EQ(rc.target(), step.target) << s.name << ", step " << i;
      EXPECT_EQ(rc.last(), report) << s.name << ", step " << i;
      ++i;
    }
  }
}

TEST(RateController, RaisesKeepTheLastDecreaseAndCutsSetIt) {
  RateController rc(1'000'000, 300'000, 40'000'000);
  EXPECT_TRUE(std::isinf(rc.lastDecrease()) && rc.lastDecrease() < 0);
  rc.update({0, 0, 0}, 0);
  rc.update({100, 0, 0}, 5.0);
  EXPECT_EQ(rc.target(), 1'100'000);
  EXPECT_TRUE(std::isinf(rc.lastDecrease()));
  rc.update({100, 100, 0}, 7.5);
  EXPECT_EQ(rc.target(), 660'000);
  EXPECT_EQ(rc.lastDecrease(), 7.5);
  EXPECT_EQ(rc.minRate(), 300'000);
  EXPECT_EQ(rc.maxRate(), 40'000'000);
  RateController same(1'000'000, 300'000, 40'000'000);
  EXPECT_NE(rc, same);
  same.update({0, 0, 0}, 0);
  same.update({100, 0, 0}, 5.0);
  same.update({100, 100, 0}, 7.5);
  EXPECT_EQ(rc, same);
}

}  // namespace
}  // namespace qx
