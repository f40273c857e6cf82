/*
 * Checks the pointer outline, and the layouts that place it, against worked coordinates. Each test
 * computes a layout from plain numbers and compares the result through two helpers that allow 1e-9
 * of rounding error. The expected values fix proportions as well as positions, so a changed ratio
 * fails here.
 */
#include "host/core/views/PointerGeometry.hpp"

#include <gtest/gtest.h>

namespace qx {
namespace {

void expectPoint(PointF got, double x, double y) {
  EXPECT_NEAR(got.x, x, 1e-9);
  EXPECT_NEAR(got.y, y, 1e-9);
}

void expectRect(RectF got, double x, double y, double w, double h) {
  EXPECT_NEAR(got.x, x, 1e-9);
  EXPECT_NEAR(got.y, y, 1e-9);
  EXPECT_NEAR(got.w, w, 1e-9);
  EXPECT_NEAR(got.h, h, 1e-9);
}

TEST(PointerShape, DesignBoxAndHeightBoundBox) {
  // The design box is 222 by 340 and the smaller side ratio sets the scale. A box of 444 by 340
  // gives min(2, 1) = 1, and the shape stays at the left instead of being centred.
  const auto same = PointerShape::corners(RectF{0, 0, 222, 340});
  const auto wide = PointerShape::corners(RectF{0, 0, 444, 340});
  for (std::size_t i = 0; i < 7; ++i) {
    expectPoint(same[i], PointerShape::design()[i].x, PointerShape::design()[i].y);
    expectPoint(wide[i], PointerShape::design()[i].x, PointerShape::design()[i].y);
  }
  // Here the width decides: min(111/222, 500/340) = 0.5, so the last design corner (222, 212)
  // lands 111 and 106 from the box's origin.
  const auto moved = PointerShape::corners(RectF{10, 20, 111, 500});
  expectPoint(moved[0], 10, 20);
  expectPoint(moved[6], 10 + 111, 20 + 106);
}

TEST(TrayGeometry, CornersAndDot) {
  // These are the design corners times 13/340, moved by (4, 2.5); the last x is 4 + 222 * 13/340 =
  // 12.488.
  const double want[7][2] = {{4, 2.5},
                             {4, 13.970588235294118},
                             {6.752941176470588, 11.370588235294118},
                             {8.511764705882353, 15.5},
                             {10.5, 14.658823529411766},
                             {8.741176470588236, 10.605882352941178},
                             {12.488235294117647, 10.605882352941178}};
  const auto got = TrayGeometry::pointer();
  for (std::size_t i = 0; i < 7; ++i) expectPoint(got[i], want[i][0], want[i][1]);
  expectRect(TrayGeometry::dot(), 10.5, 10.5, 7, 7);
}

TEST(AppGlyphLayout, RingHasAFloorAndScalesAbove) {
  // At size 10 the 8 percent rule would give 0.8, so the floor of 1.5 applies; at 30 it gives 2.4.
  EXPECT_DOUBLE_EQ(AppGlyphLayout::forSize(10).ringWidth, 1.5);
  EXPECT_DOUBLE_EQ(AppGlyphLayout::forSize(30).ringWidth, 0.08 * 30);
  const auto g = AppGlyphLayout::forSize(100);
  EXPECT_DOUBLE_EQ(g.tileRadius, 22);
  expectRect(g.ring, 4, 4, 92, 92);
  expectRect(g.ringStroke, 8, 8, 84, 84);
  EXPECT_DOUBLE_EQ(g.ringRadius, 20);
  expectRect(g.pointerFrame, 36, 26, 34, 50);
}

TEST(RosetteLayout, CellsCoverOneBeyondEachEdgeRowsOuter) {
  // Each direction gets the whole cells that fit plus two: 20/58 gives 0 + 2 columns, and 400/58
  // in the pane below gives 6 + 2 rows.
  const auto small = RosetteLayout::cells(20, 30, 58);
  ASSERT_EQ(small.size(), 4u);
  EXPECT_EQ(small[0].row, 0);
  EXPECT_EQ(small[1].row, 0);
  EXPECT_EQ(small[1].column, 1);
  EXPECT_EQ(small[2].row, 1);
  EXPECT_EQ(small[3].column, 1);
  expectPoint(small[3].centre, 1.5 * 58, 1.5 * 58);
  expectPoint(small[3].ringCentre, 58, 58);
  // The first-run pane: 232 wide, 400 high.
  const auto pane = RosetteLayout::cells(232, 400, 58);
  EXPECT_EQ(pane.size(), std::size_t{(6 + 2) * (4 + 2)});
  EXPECT_EQ(pane.back().row, 7);
  EXPECT_EQ(pane.back().column, 5);
  expectRect(RosetteLayout::pointerRect(58), 0, 0, 8.7, 13.34);
  EXPECT_TRUE(RosetteLayout::cells(100, 100, 0).empty());
}

TEST(LinkDrawingLayout, FirstRunSize) {
  const auto d = LinkDrawingLayout::forSize(176, 200);
  expectRect(d.display, 52.8, 4, 116.16, 72);
  expectRect(d.displayScreen, 58.8, 10, 104.16, 60);
  expectPoint(d.stand[0].from, 102.88, 76);
  expectPoint(d.stand[0].to, 98.88, 90);
  expectPoint(d.stand[1].to, 122.88, 90);
  expectPoint(d.stand[2].from, 90.88, 90);
  expectPoint(d.stand[2].to, 130.88, 90);
  expectRect(d.pointer, 114.88, 28, 16, 25);
  expectRect(d.laptop, 4, 128, 80.96, 48);
  expectRect(d.laptopScreen, 9, 133, 70.96, 38);
  expectPoint(d.base.from, 0, 180);
  expectPoint(d.base.to, 88.96, 180);
  expectPoint(d.start, 44.48, 120);
  expectPoint(d.end, 44.8, 46);
  expectPoint(d.control, 6, 83);
  // The badge sits at the middle of the quadratic curve: 44.48/4 + 6/2 + 44.8/4 = 25.32.
  expectPoint(d.badgeCentre, 25.32, 83);
  expectRect(d.badge, 12.32, 70, 26, 26);
  // The control point's x stays at 6 whatever the width.
  EXPECT_DOUBLE_EQ(LinkDrawingLayout::forSize(400, 200).control.x, 6);
}

}  // namespace
}  // namespace qx
