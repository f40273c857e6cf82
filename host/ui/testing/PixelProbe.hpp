#pragma once
// Looks at a rendered image as a user would: colours at points, ink in a rectangle.
#include <QColor>
#include <QImage>
#include <QRect>

namespace qx {

class PixelProbe {
 public:
  explicit PixelProbe(QImage image);
  const QImage& image() const { return image_; }
  QColor at(int x, int y) const;
  // Every channel within tolerance (alpha ignored).
  static bool near(const QColor& a, const QColor& b, int tolerance = 2);
  bool near(int x, int y, const QColor& want, int tolerance = 2) const { return near(at(x, y), want, tolerance); }
  // Pixels that differ from the fill by more than threshold in some channel.
  int inkPixels(const QRect& rect, const QColor& fill, int threshold = 64) const;
  // Pixels within tolerance of a colour.
  int pixelsNear(const QRect& rect, const QColor& color, int tolerance = 32) const;

 private:
  QImage image_;
};

}  // namespace qx
