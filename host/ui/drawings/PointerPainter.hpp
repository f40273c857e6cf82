#pragma once
// The pointer motif as Qt paths, and the drawings' shared pieces.
#include <QPainterPath>

#include "host/core/views/PointerGeometry.hpp"

namespace qx {

class PointerPainter {
 public:
  static QPainterPath pointer(const QRectF& rect);
  static QPainterPath tray();
  static QRectF toQt(RectF r) { return QRectF(r.x, r.y, r.w, r.h); }
  static QPointF toQt(PointF p) { return QPointF(p.x, p.y); }
  // The tray image's pointer stroked (not live) in a colour, as the first run's hint draws it.
  static void paintTrayOutline(QPainter& painter, const QColor& color);
  // The live tray image: white-edged brand-blue pointer and the red dot.
  static void paintTrayLive(QPainter& painter);
};

}  // namespace qx
