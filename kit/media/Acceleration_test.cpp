#include "kit/media/Acceleration.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace qx {
namespace {

constexpr double tolerance = 1e-12;
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// sensitivity 1, acceleration 2, between 0.2 and 1.2 points per millisecond.
constexpr Acceleration checkSettings{1, 2, 0.2, 1.2};

TEST(AccelerationTest, GainFollowsTheSmoothstepBetweenTheTwoSpeeds) {
  struct Row {
    Acceleration settings;
    double speed;
    double gain;
  };
  const Row rows[] = {
      {checkSettings, 0.1, 1},
      {checkSettings, 0.2, 1},
      {checkSettings, 0.5, 1.432},  // s = 0.3
      {checkSettings, 0.7, 2},      // s = 0.5
      {checkSettings, 1.2, 3},
      {checkSettings, 5, 3},
      {checkSettings, -4, 1},
      {checkSettings, nan, 1},  // NaN speed: base gain, never NaN
      {checkSettings, inf, 3},
      // Below lowSpeed the extra gain plays no part, even when it is not a number.
      {{1.5, inf, 0.2, 1.2}, nan, 1.5},
      {{1.5, nan, 0.2, 1.2}, 0.1, 1.5},
      // lowSpeed = highSpeed: a step just above lowSpeed.
      {{1, 2, 0.5, 0.5}, 0.5, 1},
      {{1, 2, 0.5, 0.5}, 0.4, 1},
      {{1, 2, 0.5, 0.5}, 0.5000001, 3},
      // An inverted span reads the same way as an empty one.
      {{2, 1, 0.5, 0.3}, 0.5, 2},
      {{2, 1, 0.5, 0.3}, 0.6, 4},
      {{2, 1, 0.5, 0.3}, 0.4, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "speed " << r.speed << " low " << r.settings.lowSpeed << " high "
                                    << r.settings.highSpeed);
    EXPECT_NEAR(r.settings.gain(r.speed), r.gain, tolerance);
  }
}

TEST(AccelerationTest, ApplyScalesByTheGainOfTheSpeedInPointsPerMillisecond) {
  struct Row {
    const char* name;
    Acceleration settings;
    double dx, dy, dt;
    double outX, outY;
  };
  const Row rows[] = {
      {"5 points in 10 ms", checkSettings, 3, 4, 0.01, 4.296, 5.728},
      {"slow motion keeps the base gain", checkSettings, 3, 4, 0.05, 3, 4},
      {"dt 0 uses 1/240 s", checkSettings, 3, 4, 0, 9, 12},
      {"dt 1 ms uses 1/240 s", checkSettings, 3, 4, 0.001, 9, 12},
      {"negative dt uses 1/240 s", checkSettings, 3, 4, -1, 9, 12},
      {"NaN dt uses 1/240 s", checkSettings, 3, 4, nan, 9, 12},
      {"infinite dt is speed 0", checkSettings, 3, 4, inf, 3, 4},
      {"zero movement", checkSettings, 0, 0, 0.01, 0, 0},
      {"negative direction kept", checkSettings, -3, -4, 0.01, -4.296, -5.728},
      {"identity default", Acceleration{}, 7, -2, 0.001, 7, -2},
      // Nothing that is not finite reaches the pointer.
      {"NaN dx", checkSettings, nan, 4, 0.01, 0, 0},
      {"infinite dy", checkSettings, 3, inf, 0.01, 0, 0},
      {"NaN sensitivity", {nan, 2, 0.2, 1.2}, 3, 4, 0.01, 0, 0},
      {"infinite acceleration", {1, inf, 0.2, 1.2}, 3, 4, 0.01, 0, 0},
      {"NaN lowSpeed is the base gain", {1, 2, nan, 1.2}, 3, 4, 0.01, 3, 4},
      {"NaN highSpeed is the base gain", {1, 2, 0.2, nan}, 3, 4, 0.01, 3, 4},
      {"overflowing product", {1e300, 2, 0.2, 1.2}, 1e10, 1e10, 0.01, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const auto m = r.settings.apply(r.dx, r.dy, r.dt);
    EXPECT_NEAR(m.dx, r.outX, tolerance);
    EXPECT_NEAR(m.dy, r.outY, tolerance);
  }
}

class AccelerationPropertyTest : public testing::TestWithParam<std::uint64_t> {};

TEST_P(AccelerationPropertyTest, GainIsAMonotoneContinuousStepBetweenItsTwoLevels) {
  std::mt19937_64 rng(GetParam());
  std::uniform_real_distribution<double> unit(0, 1);
  for (int round = 0; round < 200; ++round) {
    Acceleration a;
    a.sensitivity = unit(rng) * 4;
    a.acceleration = unit(rng) * 5;
    a.lowSpeed = unit(rng) * 2;
    a.highSpeed = a.lowSpeed + (round % 10 == 0 ? 0.0 : unit(rng) * 3);
    const double span = a.highSpeed - a.lowSpeed;
    const double top = a.sensitivity * (1 + a.acceleration);
    SCOPED_TRACE(testing::Message() << "seed " << GetParam() << " round " << round << " settings {"
                                    << a.sensitivity << ", " << a.acceleration << ", " << a.lowSpeed << ", "
                                    << a.highSpeed << "}");
    const double slack = 1e-12 * top;
    EXPECT_NEAR(a.gain(a.lowSpeed), a.sensitivity, slack);
    EXPECT_NEAR(a.gain(a.lowSpeed * unit(rng)), a.sensitivity, slack);
    EXPECT_NEAR(a.gain(a.highSpeed + 1e-9), top, slack);
    EXPECT_NEAR(a.gain(a.highSpeed + unit(rng) * 10), top, slack);
    if (span > 0) {
      EXPECT_NEAR(a.gain(a.highSpeed), top, slack);
    }

    double previousSpeed = 0;
    double previousGain = a.gain(0);
    for (int i = 1; i <= 100; ++i) {
      const double speed = previousSpeed + unit(rng) * (a.highSpeed + 0.5) / 30;
      const double g = a.gain(speed);
      EXPECT_GE(g, previousGain - slack) << "speed " << speed;
      if (span > 1e-9) {
        const double bound = 1.5 * a.sensitivity * a.acceleration * (speed - previousSpeed) / span;
        EXPECT_LE(std::fabs(g - previousGain), bound + slack) << "speed " << speed;
      }
      previousSpeed = speed;
      previousGain = g;
    }
  }
}

TEST_P(AccelerationPropertyTest, ApplyKeepsDirectionAndGrowsWithTheMovement) {
  std::mt19937_64 rng(GetParam());
  std::uniform_real_distribution<double> unit(0, 1);
  for (int round = 0; round < 200; ++round) {
    Acceleration a{unit(rng) * 3, unit(rng) * 4, unit(rng), 0};
    a.highSpeed = a.lowSpeed + unit(rng) * 2;
    const double angle = unit(rng) * 6.283185307179586;
    const double ux = std::cos(angle);
    const double uy = std::sin(angle);
    const double dt = 0.001 + unit(rng) * 0.05;
    SCOPED_TRACE(testing::Message() << "seed " << GetParam() << " round " << round << " dt " << dt);
    double previousLength = 0;
    for (double length = 0.05; length < 60; length *= 1.1 + unit(rng)) {
      const double dx = ux * length;
      const double dy = uy * length;
      const auto m = a.apply(dx, dy, dt);
      const double scale = std::max(1.0, std::fabs(m.dx) + std::fabs(m.dy)) * length;
      EXPECT_NEAR(m.dx * dy, m.dy * dx, 1e-12 * scale) << "length " << length;
      EXPECT_GE(m.dx * dx + m.dy * dy, 0) << "length " << length;
      const double outLength = std::hypot(m.dx, m.dy);
      EXPECT_GE(outLength, previousLength * (1 - 1e-12)) << "length " << length;
      previousLength = outLength;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, AccelerationPropertyTest, testing::Values(1u, 42u, 20260101u));

}  // namespace
}  // namespace qx
