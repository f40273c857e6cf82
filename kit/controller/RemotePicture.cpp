#include "kit/controller/RemotePicture.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qx {

namespace {

std::uint16_t axisCoordinate(double position, double size) {
  if (!(size > 1) || !std::isfinite(size)) return 0;
  const double f = position / (size - 1);
  if (!(f > 0)) return 0;  // NaN lands here, never in the conversion
  return static_cast<std::uint16_t>(std::round(std::min(f, 1.0) * 65535));
}

}  // namespace

Rect RemotePicture::fitted(Size size, Rect view) {
  const double w = size.width;
  const double h = size.height;
  if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h)) return view;
  const double scale = std::min(view.height() / h, view.width() / w);
  const double width = w * scale;
  const double height = h * scale;
  // A picture so small that its scale overflows has no drawable rectangle of its own.
  if (!std::isfinite(width) || !std::isfinite(height)) return view;
  return {{view.midX() - width * 0.5, view.midY() - height * 0.5}, {width, height}};
}

PointerCoordinates RemotePicture::pointerCoordinates(Point position, Size size) {
  return {axisCoordinate(position.x, size.width), axisCoordinate(position.y, size.height)};
}

}  // namespace qx
