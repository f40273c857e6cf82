/*
 * Paints the matrix from qrCode into a square image and passes on the absence of a code.
 */
#include "host/platform/QrImage.hpp"

#include "host/platform/QrCode.hpp"

namespace qx {

std::optional<QImage> qrImage(std::string_view text) {
  const auto matrix = qrCode(text);
  if (!matrix) return std::nullopt;
  QImage image(matrix->width, matrix->width, QImage::Format_RGB32);
  const QRgb dark = qRgb(19, 40, 107);
  const QRgb light = qRgb(255, 255, 255);
  for (int y = 0; y < matrix->width; ++y) {
    // Format_RGB32 keeps one 32-bit QRgb per pixel, so a row can be written as an array.
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < matrix->width; ++x) line[x] = matrix->at(x, y) ? dark : light;
  }
  return image;
}

}  // namespace qx
