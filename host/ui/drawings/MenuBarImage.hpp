#pragma once
// The tray icon's two pictures. Trays here take no template images, so the idle picture is
// stroked in the appearance's ink and redrawn when it changes; the live one keeps its colours.
#include <QIcon>
#include <QImage>

#include "host/core/views/Palette.hpp"

namespace qx {

class MenuBarImage {
 public:
  // One picture at side points and pixel ratio.
  static QImage image(bool live, Appearance appearance, int side = 18, double ratio = 1);
  // 18 at ratios 1 and 2, 22 and 24 for trays that ask.
  static QIcon icon(bool live, Appearance appearance);
};

// The first run's hint: the idle picture in ink, 18 x 18.
class MenuBarPointerImage {
 public:
  static void paint(QPainter& painter, const QColor& ink);
};

}  // namespace qx
