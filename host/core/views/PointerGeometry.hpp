#pragma once
// Geometry of the pointer motif and of the drawings built on it, in points with the origin at
// the top left and y downwards. The widgets only stroke and fill what these return.
#include <array>
#include <vector>

namespace qx {

struct PointF {
  double x = 0, y = 0;
  friend bool operator==(const PointF&, const PointF&) = default;
};

struct RectF {
  double x = 0, y = 0, w = 0, h = 0;
  double minX() const { return x; }
  double minY() const { return y; }
  double maxX() const { return x + w; }
  double maxY() const { return y + h; }
  double midX() const { return x + w / 2; }
  double midY() const { return y + h / 2; }
  RectF inset(double d) const { return RectF{x + d, y + d, w - 2 * d, h - 2 * d}; }
  friend bool operator==(const RectF&, const RectF&) = default;
};

struct SegmentF {
  PointF from, to;
  friend bool operator==(const SegmentF&, const SegmentF&) = default;
};

class PointerShape {
 public:
  // The design outline in its 222 x 340 box, tip first.
  static const std::array<PointF, 7>& design();
  // The outline scaled uniformly to fit rect, the tip at its top-left corner.
  static std::array<PointF, 7> corners(RectF rect);
};

// The tray image: an 18 x 18 drawing.
struct TrayGeometry {
  static constexpr double side = 18;
  static constexpr double scale = 13.0 / 340.0;
  static constexpr double idleStroke = 1.4;
  static constexpr double liveStroke = 1.2;
  static std::array<PointF, 7> pointer();
  // The live dot, inscribed in this square of the bounds.
  static RectF dot(RectF bounds = RectF{0, 0, side, side});
};

struct AppGlyphLayout {
  double tileRadius;   // white tile, the whole square
  RectF ring;          // the ring's rectangle (before the inside stroke)
  double ringRadius;
  double ringWidth;
  RectF ringStroke;    // ring inset by half the line width: where a centred pen draws it
  double ringStrokeRadius;
  RectF pointerFrame;  // the pointer hugs this frame's top-left corner
  static AppGlyphLayout forSize(double size);
};

struct RosetteCell {
  int row = 0;
  int column = 0;
  PointF centre;
  PointF ringCentre;
};

struct RosetteLayout {
  static constexpr double ringRadiusPerCell = 0.13;
  static constexpr double lineWidth = 1.5;
  static constexpr double tipOffsetPerCell = 0.05;
  // The pointer of every pinwheel arm before it is turned and placed.
  static RectF pointerRect(double cell);
  // Cells over a canvas, rows outer, one beyond the right and bottom edges.
  static std::vector<RosetteCell> cells(double width, double height, double cell);
};

struct LinkDrawingLayout {
  RectF display;        // M
  RectF displayScreen;  // M inset 6
  std::array<SegmentF, 3> stand;
  RectF pointer;
  RectF laptop;        // T
  RectF laptopScreen;  // T inset 5
  SegmentF base;
  PointF start;    // S
  PointF end;      // E
  PointF control;  // C
  PointF badgeCentre;
  RectF badge;
  static LinkDrawingLayout forSize(double width, double height);

  static constexpr double displayRadius = 7;
  static constexpr double displayScreenRadius = 3;
  static constexpr double laptopRadius = 5;
  static constexpr double laptopScreenRadius = 2;
  static constexpr double lineWidth = 2.5;
  static constexpr double screenLineWidth = 1.2;
  static constexpr double baseWidth = 3;
  static constexpr double badgeLineWidth = 2;
};

}  // namespace qx
