/*
 * Converts an image to 32-bit ARGB once and then answers questions about its colours. Both
 * counters clip their rectangle to the image, read each pixel through at() and compare it with
 * near().
 */
#include "host/ui/testing/PixelProbe.hpp"

#include <cstdlib>

namespace qx {

PixelProbe::PixelProbe(QImage image) : image_(image.convertToFormat(QImage::Format_ARGB32)) {}

QColor PixelProbe::at(int x, int y) const {
  // Outside the image the result is an invalid QColor, whose channels read as 0, so near()
  // compares it like black.
  if (!image_.valid(x, y)) return QColor();
  return QColor::fromRgba(image_.pixel(x, y));
}

bool PixelProbe::near(const QColor& a, const QColor& b, int tolerance) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

int PixelProbe::inkPixels(const QRect& rect, const QColor& fill, int threshold) const {
  int n = 0;
  // A rectangle wholly outside the image becomes empty, with bottom above top, and the count is 0.
  const QRect r = rect.intersected(image_.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (!near(at(x, y), fill, threshold)) ++n;
  return n;
}

int PixelProbe::pixelsNear(const QRect& rect, const QColor& color, int tolerance) const {
  int n = 0;
  const QRect r = rect.intersected(image_.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (near(at(x, y), color, tolerance)) ++n;
  return n;
}

}  // namespace qx
