/*
 * Computes the coordinates of the pointer motif and of the drawings around it. One seven-corner
 * outline is the source for both the general pointer and the tray pointer, each scaling and
 * shifting it. The layout functions derive their measures from the size passed in and keep no
 * state, so a resize just means calling them again.
 */
#include "host/core/views/PointerGeometry.hpp"

#include <algorithm>
#include <cmath>

namespace qx {

namespace {
constexpr std::array<PointF, 7> designCorners{{
    {0, 0}, {0, 300}, {72, 232}, {118, 340}, {170, 318}, {124, 212}, {222, 212}}};
}

const std::array<PointF, 7>& PointerShape::design() { return designCorners; }

// The smaller ratio wins, so the outline keeps its proportions: a rect of 111 x 340 gives 0.5 and
// leaves the lower half empty.
std::array<PointF, 7> PointerShape::corners(RectF rect) {
  const double s = std::min(rect.w / 222.0, rect.h / 340.0);
  std::array<PointF, 7> out{};
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = PointF{rect.x + designCorners[i].x * s, rect.y + designCorners[i].y * s};
  return out;
}

// The scaled outline is 13 high, so it runs from 2.5 to 15.5 within the 18-point side.
std::array<PointF, 7> TrayGeometry::pointer() {
  std::array<PointF, 7> out{};
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = PointF{4 + designCorners[i].x * scale, 2.5 + designCorners[i].y * scale};
  return out;
}

// Leaves half a point free at the right and bottom: in the 18-point square it spans 10.5 to 17.5.
RectF TrayGeometry::dot(RectF bounds) { return RectF{bounds.maxX() - 7.5, bounds.maxY() - 7.5, 7, 7}; }

AppGlyphLayout AppGlyphLayout::forSize(double size) {
  AppGlyphLayout g{};
  g.tileRadius = 0.22 * size;
  g.ring = RectF{0, 0, size, size}.inset(0.04 * size);
  g.ringRadius = 0.2 * size;
  // Below a size of 18.75 the ring stops thinning and stays 1.5 wide; the radius below is kept
  // from going negative at tiny sizes.
  g.ringWidth = std::max(0.08 * size, 1.5);
  g.ringStroke = g.ring.inset(g.ringWidth / 2);
  g.ringStrokeRadius = std::max(0.0, g.ringRadius - g.ringWidth / 2);
  const double fw = 0.34 * size, fh = 0.5 * size;
  g.pointerFrame = RectF{(size - fw) / 2 + 0.03 * size, (size - fh) / 2 + 0.01 * size, fw, fh};
  return g;
}

RectF RosetteLayout::pointerRect(double cell) { return RectF{0, 0, 0.15 * cell, 0.23 * cell}; }

std::vector<RosetteCell> RosetteLayout::cells(double width, double height, double cell) {
  std::vector<RosetteCell> out;
  // Written as !(cell > 0) so that NaN is refused along with zero and negatives.
  if (!(cell > 0) || !std::isfinite(width) || !std::isfinite(height) || width < 0 || height < 0) return out;
  const double rowsD = std::floor(height / cell) + 1, colsD = std::floor(width / cell) + 1;
  // A degenerate cell against a huge canvas would ask for billions of cells: nothing to draw.
  if (rowsD * colsD > 1e6) return out;
  // The casts come after the limit check, since converting a double too large for int is
  // undefined.
  const int rows = static_cast<int>(rowsD), cols = static_cast<int>(colsD);
  out.reserve(static_cast<std::size_t>((rows + 1) * (cols + 1)));
  // Both bounds are inclusive, which adds the extra row and column: 100 x 50 with cell 40 gives
  // rows 2 and cols 3, hence 3 x 4 = 12 cells.
  for (int r = 0; r <= rows; ++r)
    for (int k = 0; k <= cols; ++k)
      out.push_back(RosetteCell{r, k, PointF{(k + 0.5) * cell, (r + 0.5) * cell}, PointF{k * cell, r * cell}});
  return out;
}

// Display and laptop come first because the other parts are placed relative to them.
LinkDrawingLayout LinkDrawingLayout::forSize(double w, double h) {
  LinkDrawingLayout d{};
  d.display = RectF{0.3 * w, 4, 0.66 * w, 0.36 * h};
  d.displayScreen = d.display.inset(6);
  const RectF& m = d.display;
  d.stand = {SegmentF{{m.midX() - 8, m.maxY()}, {m.midX() - 12, m.maxY() + 14}},
             SegmentF{{m.midX() + 8, m.maxY()}, {m.midX() + 12, m.maxY() + 14}},
             SegmentF{{m.midX() - 20, m.maxY() + 14}, {m.midX() + 20, m.maxY() + 14}}};
  d.pointer = RectF{m.midX() + 4, m.midY() - 12, 16, 25};
  d.laptop = RectF{4, 0.64 * h, 0.46 * w, 0.24 * h};
  d.laptopScreen = d.laptop.inset(5);
  const RectF& t = d.laptop;
  d.base = SegmentF{{t.minX() - 4, t.maxY() + 4}, {t.maxX() + 4, t.maxY() + 4}};
  d.start = PointF{t.midX(), t.minY() - 8};
  d.end = PointF{m.minX() - 8, m.midY() + 6};
  d.control = PointF{6, (d.start.y + d.end.y) / 2};
  // The weights 1/4, 1/2, 1/4 give the midpoint of the quadratic Bézier curve from start to end
  // with this control point, which is not the control point itself.
  d.badgeCentre = PointF{0.25 * d.start.x + 0.5 * d.control.x + 0.25 * d.end.x,
                         0.25 * d.start.y + 0.5 * d.control.y + 0.25 * d.end.y};
  d.badge = RectF{d.badgeCentre.x - 13, d.badgeCentre.y - 13, 26, 26};
  return d;
}

}  // namespace qx
