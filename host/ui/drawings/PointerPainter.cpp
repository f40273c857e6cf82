/*
 * Turns corner lists into closed Qt paths and strokes or fills them for the tray. Both tray
 * painters draw in the geometry's own units, so callers scale the painter first, and both restore
 * its state.
 */
#include "host/ui/drawings/PointerPainter.hpp"

#include <QPainter>

#include "host/ui/theme/Theme.hpp"

namespace qx {

namespace {
// Reads c[0] unconditionally, so the list needs at least one corner.
template <class Corners>
QPainterPath closed(const Corners& c) {
  QPainterPath p(QPointF(c[0].x, c[0].y));
  for (std::size_t i = 1; i < c.size(); ++i) p.lineTo(c[i].x, c[i].y);
  p.closeSubpath();
  // Winding fill keeps areas the outline circles twice solid, where Qt's default odd-even rule
  // would leave holes.
  p.setFillRule(Qt::WindingFill);
  return p;
}
}  // namespace

QPainterPath PointerPainter::pointer(const QRectF& r) {
  return closed(PointerShape::corners(RectF{r.x(), r.y(), r.width(), r.height()}));
}

QPainterPath PointerPainter::tray() { return closed(TrayGeometry::pointer()); }

void PointerPainter::paintTrayOutline(QPainter& p, const QColor& color) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(color, TrayGeometry::idleStroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawPath(tray());
  p.restore();
}

void PointerPainter::paintTrayLive(QPainter& p) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const QColor white = Theme::toQColor(Palette::white);
  // The stroke is centred on the outline. The blue fill drawn next covers its inner half, leaving
  // a white edge outside; the dot below works the same way.
  p.setPen(QPen(white, TrayGeometry::liveStroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawPath(tray());
  p.setPen(Qt::NoPen);
  p.setBrush(Theme::toQColor(Palette::brandBlue));
  p.drawPath(tray());
  const QRectF dot = toQt(TrayGeometry::dot());
  p.setPen(QPen(white, TrayGeometry::liveStroke));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(dot);
  p.setPen(Qt::NoPen);
  p.setBrush(Theme::toQColor(Palette::alarmRed));
  p.drawEllipse(dot);
  p.restore();
}

}  // namespace qx
