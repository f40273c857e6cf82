#pragma once
// Plane geometry in points or pixels, read the usual screen way: a rectangle with a negative
// width or height extends left of or above its origin; width and height are read as magnitudes.
#include <cmath>
#include <cstdint>

namespace qx {

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  Point origin;
  Size size;

  bool operator==(const Rect&) const = default;

  double width() const { return std::fabs(size.width); }
  double height() const { return std::fabs(size.height); }

  double minX() const { return size.width < 0 ? origin.x + size.width : origin.x; }
  double minY() const { return size.height < 0 ? origin.y + size.height : origin.y; }
  double maxX() const { return minX() + width(); }
  double maxY() const { return minY() + height(); }
  double midX() const { return minX() + width() * 0.5; }
  double midY() const { return minY() + height() * 0.5; }
  Point middle() const { return {midX(), midY()}; }

  // The same rectangle with a non-negative width and height.
  Rect standardized() const { return {{minX(), minY()}, {width(), height()}}; }

  // No area (a NaN field counts as none).
  bool isEmpty() const { return !(width() > 0) || !(height() > 0); }

  // Half-open: the left and top edges belong to the rectangle, the right and bottom ones do
  // not. An empty rectangle and a NaN point contain nothing (every comparison is false).
  bool contains(Point p) const {
    if (isEmpty()) return false;
    return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
  }
};

// Absolute pointer position on a display: 0 is the first pixel, 65535 the last.
struct PointerCoordinates {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  bool operator==(const PointerCoordinates&) const = default;
};

}  // namespace qx
