/*
 * Checks how Rect reads negative sizes and which points it contains, through one fixed rectangle
 * and a table of rectangle and point pairs.
 */
#include "kit/protocol/Geometry.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace qx {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Rect, NegativeSizesExtendBackFromTheOrigin) {
  // The x range is 100 - 40 = 60 to 100 and the y range 50 - 20 = 30 to 50, so the middle is (80,
  // 40).
  const Rect r{{100, 50}, {-40, -20}};
  EXPECT_EQ(r.width(), 40);
  EXPECT_EQ(r.height(), 20);
  EXPECT_EQ(r.minX(), 60);
  EXPECT_EQ(r.maxX(), 100);
  EXPECT_EQ(r.minY(), 30);
  EXPECT_EQ(r.maxY(), 50);
  EXPECT_EQ(r.middle(), (Point{80, 40}));
  EXPECT_EQ(r.standardized(), (Rect{{60, 30}, {40, 20}}));
  EXPECT_EQ((Rect{{0, 0}, {1000, 500}}).middle(), (Point{500, 250}));
}

TEST(Rect, ContainmentIsHalfOpen) {
  struct Case {
    Rect rect;
    Point point;
    bool inside;
  };
  const Rect r{{10, 20}, {30, 40}};
  // A NaN width makes isEmpty true at once, while a NaN origin or point gets past it and then
  // fails the comparisons with the edges.
  const Case cases[] = {
      {r, {10, 20}, true},          // top-left corner belongs
      {r, {39.999, 59.999}, true},
      {r, {40, 30}, false},         // right edge does not
      {r, {20, 60}, false},         // bottom edge does not
      {r, {9.999, 30}, false},
      {{{40, 60}, {-30, -40}}, {10, 20}, true},  // same area written from the other corner
      {{{40, 60}, {-30, -40}}, {40, 60}, false},
      {{{0, 0}, {0, 10}}, {0, 0}, false},        // empty contains nothing
      {{{0, 0}, {10, 0}}, {0, 0}, false},
      {r, {kNaN, 30}, false},
      {r, {20, kNaN}, false},
      {{{kNaN, 0}, {10, 10}}, {5, 5}, false},
      {{{0, 0}, {kNaN, 10}}, {5, 5}, false},
  };
  for (const Case& c : cases) {
    // The streamed numbers identify the failing row, since the loop reports the same source line
    // for all rows.
    EXPECT_EQ(c.rect.contains(c.point), c.inside)
        << c.rect.origin.x << "," << c.rect.origin.y << " " << c.rect.size.width << "x"
        << c.rect.size.height << " / " << c.point.x << "," << c.point.y;
  }
}

}  // namespace
}  // namespace qx
