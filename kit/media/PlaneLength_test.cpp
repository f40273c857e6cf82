#include "kit/media/PlaneLength.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace qx {
namespace {

TEST(PlaneLengthTest, AgreesWithHypotWithoutOverflowOrUnderflow) {
  struct Row {
    double dx, dy, length;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Row rows[] = {
      {3, 4, 5},
      {-6, 8, 10},
      {0, 0, 0},
      {-0.0, 7, 7},
      {1e200, 1e200, std::hypot(1e200, 1e200)},      // squares overflow
      {1e-200, 1e-200, std::hypot(1e-200, 1e-200)},  // squares underflow to 0
      {1.5e308, 1.5e308, inf},                       // longer than any double
      {inf, 1, inf},
      {5e-324, 0, 5e-324},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(planeLength(r.dx, r.dy), r.length) << r.dx << ", " << r.dy;
  }
  EXPECT_TRUE(std::isnan(planeLength(std::nan(""), 1)));

  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> exponent(-300, 300);
  std::uniform_real_distribution<double> mantissa(-1, 1);
  for (int i = 0; i < 20000; ++i) {
    const double dx = mantissa(rng) * std::pow(10, exponent(rng));
    const double dy = mantissa(rng) * std::pow(10, i % 2 ? exponent(rng) : std::log10(std::fabs(dx) + 1e-300));
    const double expected = std::hypot(dx, dy);
    EXPECT_NEAR(planeLength(dx, dy), expected, 4e-16 * expected) << dx << ", " << dy;
  }
}

}  // namespace
}  // namespace qx
